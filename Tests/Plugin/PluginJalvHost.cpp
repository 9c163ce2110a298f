// The release LV2 bundle in jalv on a private JACK server (dummy backend):
// the project jalv restores names an idea holding a take; the JACK transport
// is started ten times with `jack_transport` from where the idea stands, and
// each time the take is heard at the plug-in's output, measured by a JACK
// client of this test.
//
// jalv passes the plug-in a position only when the JACK transport changes
// (a locate, a start, a stop), so each start arrives at the position the
// plug-in already follows.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/IdeaGraphRig.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/ProjectState.h"
#include "HostProcess.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

constexpr int kRate = 48000;
constexpr int kTakeSeconds = 20;
constexpr int kStarts = 10;

// A private JACK server on the dummy backend under one of the names the host
// tests share, each held through a lock file: JACK keeps a small registry of
// names per user, freed only when the same name starts again. A name under
// which the server does not come up is given back (its jackd stopped first)
// and the next free one is tried: JACK refuses a name its registry keeps for
// a server that was killed while that pid now belongs to a live process, and
// a server this test did not start may answer under a name.
class JackServer
{
public:
    JackServer(const TempFolder& work, int rate)
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string locks = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        for (int slot = 0; slot < 6 && m_name.empty(); ++slot)
        {
            const auto name = "tdtest" + std::to_string(slot);
            m_lock = ::open((locks + "/tidemark-host-test-jack-" + std::to_string(slot) + ".lock").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0 && Start(work, name, rate))
                m_name = name;
            else
                Release();
        }
    }
    ~JackServer() { Release(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty when no name gave a running server.
    const std::string& Name() const { return m_name; }
    // What each name tried gave, with its jackd's log.
    const std::string& Attempts() const { return m_attempts; }

private:
    // Starts jackd under `name`, locked; true once a server answers under it
    // where none did before.
    bool Start(const TempFolder& work, const std::string& name, int rate)
    {
        const auto check = work.GetChild("jack_check.log");
        check.deleteFile();
        Child({"jack_wait", "-s", name, "-c"}, check).Wait();
        if (juce::StringArray::fromLines(check.loadFileAsString()).contains("running"))
        {
            m_attempts += name + ": a server this test did not start answers under this name\n";
            return false;
        }
        const auto log = work.GetChild("jackd.log");
        log.deleteFile();
        m_jackd = std::make_unique<Child>(
            std::vector<std::string> {"jackd", "-n", name, "-r", "-d", "dummy", "-r", std::to_string(rate), "-p", "256"},
            log);
        if (m_jackd->Started()
            && Child({"jack_wait", "-s", name, "-w", "-t", "20"}, work.GetChild("jack_wait.log")).Wait() == 0)
            return true;
        m_jackd.reset();
        m_attempts += name + ": jackd did not come up:\n" + log.loadFileAsString().toStdString() + "\n";
        return false;
    }

    // Stops and reaps the server, then gives its name back.
    void Release()
    {
        m_jackd.reset();
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
    }

    int m_lock = -1;
    std::unique_ptr<Child> m_jackd;
    std::string m_name;
    std::string m_attempts;
};

// A JACK client with two inputs that measures what reaches them while the
// transport rolls. The process callback only reads and stores atomics.
class Probe
{
public:
    explicit Probe(const std::string& server)
    {
        jack_status_t status {};
        m_client = jack_client_open("tdprobe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                    server.c_str());
        if (m_client == nullptr)
            return;
        m_in[0] = jack_port_register(m_client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_in[1] = jack_port_register(m_client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Probe::Process, this);
        m_active = jack_activate(m_client) == 0;
    }
    ~Probe()
    {
        if (m_client != nullptr)
        {
            if (m_active)
                jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }

    bool Ready() const { return m_client != nullptr && m_active; }
    // Connects `from` to input `input` (0 or 1); true also when connected.
    bool Connect(const char* from, int input)
    {
        const int r = jack_connect(m_client, from, jack_port_name(m_in[input]));
        return r == 0 || r == EEXIST;
    }
    bool HasPort(const char* name) { return jack_port_by_name(m_client, name) != nullptr; }

    // Starts a new measurement.
    void Reset()
    {
        m_rollingCycles.store(0);
        m_stoppedCycles.store(0);
        m_peak.store(0.0f);
    }
    int RollingCycles() const { return m_rollingCycles.load(); }
    int StoppedCycles() const { return m_stoppedCycles.load(); }
    jack_nframes_t Frame() const { return m_frame.load(); }
    // The loudest sample while rolling, past the first cycles of the roll.
    float Peak() const { return m_peak.load(); }

    static constexpr int kSettleCycles = 4;

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Probe*>(arg);
        jack_position_t position {};
        const bool rolling = jack_transport_query(self.m_client, &position) == JackTransportRolling;
        self.m_frame.store(position.frame);
        if (!rolling)
        {
            self.m_stoppedCycles.fetch_add(1);
            return 0;
        }
        const int cycle = self.m_rollingCycles.fetch_add(1);
        if (cycle < kSettleCycles)
            return 0;
        float peak = self.m_peak.load();
        for (auto* port : self.m_in)
        {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::abs(samples[i]));
        }
        self.m_peak.store(peak);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in[2] = {nullptr, nullptr};
    bool m_active = false;
    std::atomic<int> m_rollingCycles {0};
    std::atomic<int> m_stoppedCycles {0};
    std::atomic<jack_nframes_t> m_frame {0};
    std::atomic<float> m_peak {0.0f};
};

// Runs `jack_transport` with one command on its input, as a user types it.
int JackTransport(const juce::File& work, const std::string& command)
{
    const auto input = work.getChildFile("transport-command");
    input.replaceWithText(juce::String(command) + "\nquit\n");
    Child child({"sh", "-c", "exec jack_transport < \"$0\"", input.getFullPathName().toStdString()},
                work.getChildFile("jack_transport.log"));
    return child.Wait();
}

// The project jalv restores: the plug-in's state under the key JUCE's LV2
// wrapper keeps it, base64 as JUCE writes it.
void WriteJalvState(const juce::File& file, const juce::MemoryBlock& pluginState)
{
    juce::String ttl;
    ttl << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
        << "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" << TD_LV2_URI << "> ;\n"
        << "\tstate:state [\n\t\t<" << TD_LV2_URI << ":StateString> \"" << pluginState.toBase64Encoding()
        << "\"\n\t] .\n";
    file.replaceWithText(ttl);
}

TEST(PluginInJalv, EachJackTransportStartFromWhereTheIdeaStandsIsHeard)
{
    const juce::File artefacts(TD_RELEASE_PLUGIN_ARTEFACTS);
    const auto bundles = artefacts.getChildFile("LV2");
    ASSERT_TRUE(bundles.getChildFile("TidemarkPlugin.lv2/manifest.ttl").existsAsFile())
        << "no release build at " << bundles.getFullPathName() << " (./tidemark.sh test builds it)";
    TempFolder work;

    // The idea: a take of a sine on track 1, saved in the ideas folder of
    // the run's home (which jalv's plug-in reads too); following the host
    // switched on.
    juce::MemoryBlock pluginState;
    {
        auto* config = IAppConfig::GetInstance();
        config->Initialise();
        config->SetFollowHostTimeline(true);
        config->SetCloudSyncMode(IAppConfig::Manual);
        config->Save();
        ProjectState state;
        RunOnMessageThread([&] {
            ControllerLink link(std::make_unique<TDController>(nullptr, nullptr, false));
            auto& controller = link.GetController();
            controller.StartupController();
            ASSERT_EQ(controller.NewModel(true), Ok);
            const auto audio = juce::File(controller.GetModelPath()).getSiblingFile("Audio");
            ASSERT_TRUE(audio.createDirectory());
            const auto take = audio.getChildFile("take.wav");
            ASSERT_TRUE(WriteSineFile(take, kRate, SineSignal {440.0, 0.5f}, kRate * kTakeSeconds));
            ASSERT_EQ(controller.AddTrackAudioClip(0, take.getFullPathName(), false, 0), Ok);
            ASSERT_EQ(controller.SaveModel(), Ok);
            link.WriteProjectState(state);
            link.Quit();
        });
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(state.uuid.isNull());
        state.ToBinary(pluginState);
        config->Initialise();
        config->Shutdown();
    }
    const auto stateFile = work.GetChild("state.ttl");
    WriteJalvState(stateFile, pluginState);

    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("LV2_PATH", bundles.getFullPathName().toRawUTF8(), 1);
    JackServer server(work, kRate);
    ASSERT_FALSE(server.Name().empty()) << "no JACK server came up under a free name; names tried:\n"
                                        << server.Attempts();
    ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);

    Child jalv({"jalv", "-n", "tidemark", "-l", stateFile.getFullPathName().toStdString(), TD_LV2_URI},
               work.GetChild("jalv.log"), true);
    ASSERT_TRUE(jalv.Started());
    Probe probe(server.Name());
    ASSERT_TRUE(probe.Ready());
    ASSERT_TRUE(WaitUntil([&] { return probe.HasPort("tidemark:audio_out_2") || !jalv.Running(); },
                          std::chrono::milliseconds(60000)))
        << work.GetChild("jalv.log").loadFileAsString();
    ASSERT_TRUE(jalv.Running()) << work.GetChild("jalv.log").loadFileAsString();
    // jalv activates its client once its ports are there.
    ASSERT_TRUE(WaitUntil([&] { return probe.Connect("tidemark:audio_out_1", 0) && probe.Connect("tidemark:audio_out_2", 1); },
                          std::chrono::milliseconds(60000)));

    constexpr auto kBound = std::chrono::milliseconds(60000);
    int heard = 0;
    for (int start = 0; start < kStarts; ++start)
    {
        SCOPED_TRACE(testing::Message() << "start " << start + 1);
        // The user puts the host's cursor somewhere in the take, and the
        // plug-in follows while the host is stopped.
        const auto frame = static_cast<jack_nframes_t>((start + 1) * kRate / 2);
        ASSERT_EQ(JackTransport(work.GetFolder(), "locate " + std::to_string(frame)), 0);
        probe.Reset();
        ASSERT_TRUE(WaitUntil([&] { return probe.Frame() == frame && probe.StoppedCycles() > 8; }, kBound));

        // Started from there.
        probe.Reset();
        ASSERT_EQ(JackTransport(work.GetFolder(), "play"), 0);
        ASSERT_TRUE(WaitUntil([&] { return probe.RollingCycles() > 40; }, kBound));
        const float peak = probe.Peak();
        EXPECT_GT(peak, 0.1f) << "the take is not heard";
        if (peak > 0.1f)
            ++heard;

        ASSERT_EQ(JackTransport(work.GetFolder(), "stop"), 0);
        probe.Reset();
        ASSERT_TRUE(WaitUntil([&] { return probe.StoppedCycles() > 8; }, kBound));
    }
    EXPECT_EQ(heard, kStarts);
    EXPECT_TRUE(jalv.Running()) << work.GetChild("jalv.log").loadFileAsString();
}
} // namespace
