// td_soak_device: one device of the soak test, as close to the product as a
// test can make it. The real controller (its engine streaming on its own
// transport, a host thread pulling a known signal through it), the real
// cloud client, and a window stand-in that keeps the notices and answers
// boxes as a musician would; or no window at all (a plug-in whose editor is
// closed). Its data (settings, ideas, summaries) live under the folder it is
// given, which HOME and XDG_CONFIG_HOME point into.
//
//   td_soak_device --home DIR --service URL --device N --life L [--no-view]
//
// It reads one command a line on standard input and answers each with one
// JSON line on standard output (see Handle below). The JUCE message loop
// runs on the main thread; commands that change the idea run there, as the
// screens call the controller; waits run on the reader thread.

#include "SoakSignal.h"

#include "CloudSync/CloudDeleteQueue.h"
#include "CloudSync/CloudSync.h"
#include "Controller/IMainView.h"
#include "Controller/TDController.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Database/IDatabaseController.h"
#include "Database/IIdeaDatabase.h"
#include "Engine/IEngine.h"
#include "Engine/ITransport.h"
#include "Engine/TimeValues.h"
#include "Model/IIdeaAttributes.h"
#include "Model/TDDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace td;
using Clock = std::chrono::steady_clock;

// Bound of one call on the message thread: far beyond any step's need, it
// only tells a hang from work.
constexpr int kMessageThreadBoundMs = 120000;

// ---- A JSON answer, built as a juce::var object.
class Answer
{
public:
    Answer() : m_object(new juce::DynamicObject()), m_var(m_object.get()) {}
    Answer& Set(const char* name, const juce::var& value)
    {
        m_object->setProperty(name, value);
        return *this;
    }
    juce::String Text() const { return juce::JSON::toString(m_var, true); }
    juce::var& Var() { return m_var; }

private:
    juce::DynamicObject::Ptr m_object;
    juce::var m_var;
};

juce::var Array(const std::vector<juce::var>& items)
{
    juce::Array<juce::var> a;
    for (const auto& i : items)
        a.add(i);
    return juce::var(a);
}

// A hash of a file's bytes (FNV-1a, 64 bits) as hexadecimal text; empty
// when it cannot be read.
juce::String FileHash(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return {};
    std::uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return juce::String::toHexString(juce::int64(h)) + ":" + juce::String(juce::int64(bytes.getSize()));
}

// Runs `fn` on the message thread and waits for it, at most the bound.
bool OnMessageThread(std::function<void()> fn, int boundMs = kMessageThreadBoundMs)
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    juce::MessageManager::callAsync([state, fn = std::move(fn)] {
        fn();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->done.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return state->finished; });
}

// ---- The window stand-in --------------------------------------------------------
// Keeps every notice (title and text) and the state of the wait overlay and
// the blurb; answers each box on the message thread a moment later, as a
// musician clicks: "Slow Network" (stop syncing automatically?) No, every
// other question Yes, a plain notice OK.
class SoakView : public IMainView
{
public:
    void SetController(ITDController* c) override { m_controller = c; }
    void SetDisplayMode(int mode) override { m_displayMode = mode; }
    int GetDisplayMode() const override { return m_displayMode; }
    juce::Rectangle<int> GetViewBounds() const override { return {0, 0, 800, 600}; }
    bool IsLandscape() const override { return true; }
    std::vector<juce::Colour> GetIdeaColours() const override
    {
        return {juce::Colour(1, 2, 3), juce::Colour(40, 50, 60)};
    }
    void OnModelLoaded() override {}
    void UnloadModel() override {}
    void SelectIdea(const juce::Uuid& uuid, bool) override { m_selected = uuid; }
    void FocusTrackChanged(int, int) override {}
    void RecClicked(bool) override {}
    void SetRecordButton(bool) override {}
    void DurationUpdated() override {}
    void SetTimelineSliderPos(const Time&) override {}
    void UpdateSampleWindow(int) override {}
    void StartIdeaSync(const juce::Uuid&) override {}
    void OnDownloadIdeaEnd(const juce::Uuid&) override {}
    void OnUploadIdeaEnd(const juce::Uuid&) override {}
    void ShowIdeaSyncWait(bool show) override { m_syncWait.store(show); }
    void TranscodeStarted() override {}
    void TranscodeEnded() override {}
    void OnSetInputEcho(bool) override {}
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override
    {
        Note("box", title + ": " + message);
        int answer = 0;
        if (type != ITDController::Message)
            answer = title == "Slow Network" ? 0 : 1;
        if (callback)
            juce::MessageManager::callAsync([callback, answer] { callback(answer); });
    }
    void ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location) override
    {
        Blurb(text, location);
    }
    void ShowBlurbMessage(const std::string& text, const std::string&, const std::string&,
                          ITDController::BlurbMessageLocation location) override
    {
        Blurb(text, location);
    }
    void ShowBlurbMessage(const std::string& text, const std::string&,
                          ITDController::BlurbMessageLocation location) override
    {
        Blurb(text, location);
    }
    void HideBlurbMessage() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blurb.clear();
    }
    ITDController::BlurbMessageLocation GetBlurbLocation() const override { return m_blurbLocation; }
    void OnAccountCreated(AccountStatus) override {}
    void OnLogIn(bool ok) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logIns.push_back(ok);
        }
        m_changed.notify_all();
    }
    void UpdateLanguagesAndCountries(const std::map<int, std::string>&,
                                     const std::map<std::string, std::string>&) override
    {
    }
    void UpdateIdeaSpace(int) override {}
    juce::Uuid GetSelectedIdea() const override { return m_selected; }
    void SetTrackFxVisible(bool) override {}
    void RepaintIdeaView() override {}
    Result DefaultsRestored() override { return Ok; }

    // The notices since the last call.
    std::vector<juce::var> TakeNotices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto n = std::move(m_notices);
        m_notices.clear();
        return n;
    }
    juce::String Blurb() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blurb;
    }
    bool SyncWaitShown() const { return m_syncWait.load(); }
    size_t LogInCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logIns.size();
    }
    // Waits for the login answer after `before` answers; -1 on time-out.
    int WaitForLogIn(size_t before, int boundMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_logIns.size() > before; }))
            return -1;
        return m_logIns.back() ? 1 : 0;
    }
    void Note(const juce::String& kind, const juce::String& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* o = new juce::DynamicObject();
        o->setProperty("kind", kind);
        o->setProperty("text", text);
        m_notices.push_back(juce::var(o));
    }

private:
    void Blurb(const std::string& text, ITDController::BlurbMessageLocation location)
    {
        m_blurbLocation = location;
        Note("blurb", juce::String::fromUTF8(text.c_str()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blurb = juce::String::fromUTF8(text.c_str());
    }

    ITDController* m_controller = nullptr;
    int m_displayMode = 0;
    juce::Uuid m_selected = juce::Uuid::null();
    std::atomic<bool> m_syncWait{false};
    ITDController::BlurbMessageLocation m_blurbLocation = ITDController::PlayButton;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<juce::var> m_notices;
    juce::String m_blurb;
    std::vector<bool> m_logIns;
};

// ---- The host's audio thread ------------------------------------------------------
// Pulls blocks of the device's signal through the engine at the pace of a
// 48 kHz audio clock, under the engine's stream lock (tried, as a host's
// processor does). It holds no pointer into the idea (a take's recorder
// goes with its idea): only the engine, which lives as long as the
// controller. The count of pulled blocks goes up while the lock is held, so
// a take started or stopped under that lock begins or ends at a block that
// the counts read just before and after the call bracket.
class HostThread
{
public:
    HostThread(IEngine& engine, std::uint64_t base) : m_engine(engine), m_base(base)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~HostThread() { Stop(); }
    void Stop()
    {
        m_run.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    std::uint64_t Blocks() const { return m_blocks.load(); }

private:
    void Run()
    {
        juce::Thread::setCurrentThreadName("soak host audio");
        juce::AudioBuffer<float> in(1, soak::kBlock);
        juce::AudioBuffer<float> out(2, soak::kBlock);
        const auto period = std::chrono::microseconds(1000000LL * soak::kBlock / 48000);
        auto next = Clock::now();
        while (m_run.load())
        {
            // The audio clock: one block per period; a host that fell far
            // behind (a loaded machine) starts counting again from now.
            next += period;
            const auto now = Clock::now();
            if (next < now - std::chrono::milliseconds(200))
                next = now;
            std::this_thread::sleep_until(next);
            for (;;)
            {
                if (!m_run.load())
                    return;
                std::unique_lock<std::recursive_mutex> stream(m_engine.GetStreamMutex(), std::try_to_lock);
                if (!stream.owns_lock())
                {
                    std::this_thread::yield();
                    continue;
                }
                const std::uint64_t frame = m_blocks.load() * soak::kBlock;
                for (int i = 0; i < soak::kBlock; ++i)
                    in.setSample(0, i, soak::SignalSample(m_base, frame + std::uint64_t(i)));
                out.clear();
                m_engine.PullAudioBuffer(in, out);
                m_blocks.fetch_add(1);
                break;
            }
        }
    }

    IEngine& m_engine;
    const std::uint64_t m_base;
    std::atomic<bool> m_run{true};
    std::atomic<std::uint64_t> m_blocks{0};
    std::thread m_thread;
};

// ---- What a document holds ---------------------------------------------------------
struct DocumentInfo
{
    bool read = false;
    juce::String notes;
    juce::StringArray files; // the audio files it names (not the document)
};

// ---- The device ----------------------------------------------------------------------
class Device
{
public:
    Device(int index, int life, juce::File home, juce::String service, bool withView)
        : m_index(index), m_life(life), m_home(std::move(home)), m_service(std::move(service)),
          m_withView(withView)
    {
        m_formats.registerBasicFormats();
    }

    // Message thread.
    void Start()
    {
        // The file helpers' side thread (it syncs files beside a writer and
        // lives as long as the library) starts here, on the main thread,
        // so it carries the program's name: a thread inherits the name of
        // the one that starts it, and the check of the threads left at the
        // end tells it by that name.
        {
            AtomicFileReplacement first(m_home.getChildFile("tmp").getChildFile("side-thread-start"));
            first.WriteContent("x", 1);
            first.StartSync();
            first.Commit();
        }
        auto* config = IAppConfig::GetInstance();
        config->Initialise();
        config->SetIdeasFolder(m_home.getChildFile("Ideas").getFullPathName().toStdString());
        // A pass started by the idle timer would come at a moment no step
        // chose: the soak starts every pass itself, so runs replay.
        config->SetIdleTimerFrequency(24 * 60 * 60 * 1000);
        config->SetCloudSyncMode(IAppConfig::Always);
        config->SetFollowHostTimeline(false);
        config->SetInputEcho(false);
        config->SetAudioLatency(0);

        CloudSync::Options options;
        // Shorter than the product's, far longer than an answer of the local
        // service takes on a loaded machine: a stalled request gives up in
        // seconds, so a stall fault costs steps, not minutes.
        options.web.connectTimeoutMs = 8000;
        options.web.requestLimitMs = 20000;
        options.questionLimitMs = 10000;
        options.slowRequestMs = 60000;
        CloudSync** cloud = &m_cloud;
        CloudSyncFactory factory = [cloud, options] {
            auto client = std::make_unique<CloudSync>(nullptr, options);
            *cloud = client.get();
            return std::unique_ptr<ICloudSyncClient>(std::move(client));
        };
        TDController::SetAppShutdownHook([] { CloudSync::OnShutdownApp(); });
        m_controller = std::make_unique<TDController>(nullptr, m_withView ? &m_view : nullptr, factory);
        m_controller->SetRunsOwnTransport(true);
        m_controller->StartupController();
        auto* engine = m_controller->GetEngineController();
        AudioFormat format;
        format.m_sampleRate = soak::kRate;
        format.m_blockSize = soak::kBlock;
        format.m_inputChannels.clear();
        format.m_inputChannels.setRange(0, 1, true);
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, 2, true);
        engine->SetAudioFormat(format);
        engine->StartStreaming();
        m_controller->SetCountIn(0);
        m_host = std::make_unique<HostThread>(*engine, soak::SignalBase(m_index, m_life));
    }

    // Message thread: the controller goes as a host unloads the plug-in.
    void Stop()
    {
        if (m_host != nullptr)
            m_host->Stop();
        if (m_controller != nullptr)
        {
            const auto path = m_controller->GetModelPath();
            if (path.isNotEmpty())
                m_controller->SaveModel(path);
            m_controller->QuitRequested();
            m_controller->ShutdownController(false);
            m_controller.reset();
        }
        m_host.reset();
        IAppConfig::GetInstance()->Shutdown();
    }

    // Handles one command line; the answer's JSON text.
    juce::String Handle(const juce::String& line)
    {
        const auto words = juce::StringArray::fromTokens(line, " ", "");
        const juce::String verb = words.isEmpty() ? juce::String() : words[0];
        Answer a;
        a.Set("ok", false);
        bool messageThreadDone = true;
        auto onMessage = [&](std::function<void()> fn) {
            messageThreadDone = OnMessageThread(std::move(fn));
            if (!messageThreadDone)
                a.Set("hang", "message thread busy beyond " + juce::String(kMessageThreadBoundMs) + " ms");
        };

        if (verb == "hello")
        {
            a.Set("ok", true).Set("pid", int(getpid()));
        }
        else if (verb == "login" && words.size() == 3)
        {
            const size_t before = m_view.LogInCount();
            const std::string user = words[1].toStdString();
            const std::string password = words[2].toStdString();
            Result r = Failed;
            onMessage([&] { r = m_controller->GetCloudSyncController()->LogIn(user, password, false); });
            a.Set("result", int(r));
            if (m_withView || m_viewAttached)
            {
                const int answer = m_view.WaitForLogIn(before, 60000);
                if (answer < 0)
                    a.Set("hang", "no login answer within 60 s");
                a.Set("ok", answer == 1);
            }
            else
            {
                a.Set("ok", r == Ok);
            }
        }
        else if (verb == "logout")
        {
            // As the account page's "Log Out": the idea closes, the key goes
            // and the library shows what this device has.
            onMessage([&] {
                if (m_controller->UnloadModel() != Ok)
                {
                    a.Set("ok", false).Set("why", "the open idea could not be saved");
                    return;
                }
                IAppConfig::GetInstance()->SetApiSessionKey({});
                if (auto* cloud = m_controller->GetCloudSyncController())
                    m_controller->OnJsonCloudSyncComplete(cloud->EnumerateLatestIdeasJsonFiles());
                a.Set("ok", true);
            });
        }
        else if (verb == "view" && words.size() == 2)
        {
            const bool on = words[1] == "on";
            onMessage([&] {
                m_controller->SetView(on ? &m_view : nullptr);
                m_viewAttached = on;
                m_withView = on;
                a.Set("ok", true);
            });
        }
        else if (verb == "new")
        {
            onMessage([&] {
                const Result r = m_controller->NewModel(true);
                Result s = Failed;
                if (r == Ok)
                    s = m_controller->SaveModel();
                a.Set("result", int(r)).Set("save", int(s)).Set("ok", r == Ok && s == Ok);
            });
        }
        else if (verb == "edit" && words.size() == 2)
        {
            // Appends the token to the notes of the open idea and saves: the
            // saved revision holds the tokens of every revision before it.
            const std::string token = words[1].toStdString();
            onMessage([&] {
                juce::Uuid uuid;
                if (m_controller->GetIdeaUuid(uuid) != Ok || uuid.isNull())
                {
                    a.Set("why", "no idea open");
                    return;
                }
                // Edits come from the window, and not while it shows that the
                // idea is still on its way.
                if (!m_withView)
                {
                    a.Set("why", "no window");
                    return;
                }
                if (m_view.SyncWaitShown() || !juce::File(m_controller->GetModelPath()).existsAsFile())
                {
                    a.Set("why", "the idea is still on its way");
                    return;
                }
                const std::string notes = ReadOpenNotes() + " " + token;
                TDDatabase::IdeaProperties record;
                Result u = Failed;
                if (m_controller->GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record) == Ok)
                {
                    // As the idea's properties page changes them.
                    record.notes = notes;
                    u = m_controller->UpdateIdeaAttributes(record);
                }
                else
                {
                    // A new idea whose library record has not come yet: its
                    // model is changed directly, as the idea page does.
                    IIdeaAttributes* attributes = nullptr;
                    if (m_controller->GetIdeaAttributes(&attributes) == Ok && attributes != nullptr)
                    {
                        std::lock_guard<std::recursive_mutex> model(m_controller->GetModelMutex());
                        attributes->SetNotes(notes);
                        u = Ok;
                    }
                    m_controller->ModelChanged(true);
                }
                const Result s = u == Ok ? m_controller->SaveModel() : Failed;
                a.Set("update", int(u)).Set("save", int(s)).Set("ok", u == Ok && s == Ok);
                a.Set("notes", juce::String::fromUTF8(notes.c_str()));
            });
        }
        else if (verb == "open" && words.size() == 2)
        {
            // As a click on the idea's tile and "open": an idea not on this
            // device is not opened while the library syncs.
            const juce::Uuid uuid(words[1]);
            onMessage([&] {
                TDDatabase::IdeaProperties record;
                if (m_controller->GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record) != Ok)
                {
                    a.Set("why", "no record");
                    return;
                }
                a.Set("local", record.isLocal);
                if (!record.isLocal)
                    if (auto* cloud = m_controller->GetCloudSyncController(); cloud->IsSyncing(juce::Uuid::null()))
                    {
                        a.Set("why", "library syncing");
                        return;
                    }
                const auto document = DocumentOf(uuid);
                const Result r = m_controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, true);
                a.Set("result", int(r)).Set("ok", r == Ok);
            });
        }
        else if (verb == "close")
        {
            onMessage([&] { a.Set("ok", m_controller->UnloadModel() == Ok); });
        }
        else if (verb == "rec" && words.size() == 2)
        {
            const int track = words[1].getIntValue();
            onMessage([&] {
                if (m_controller->IsRecording())
                {
                    a.Set("why", "a take runs");
                    return;
                }
                if (m_view.SyncWaitShown() || !juce::File(m_controller->GetModelPath()).existsAsFile())
                {
                    a.Set("why", "the idea is still on its way");
                    return;
                }
                auto* transport = m_controller->GetEngineController()->GetTransport();
                m_controller->SetCountIn(0);
                if (!transport->IsRunning())
                    transport->Start(false);
                const auto before = m_host->Blocks();
                const Result r = m_controller->StartRecording(track);
                const auto after = m_host->Blocks();
                // Where on the timeline it began (about: the playhead runs).
                long long position = -1;
                transport->GetPosition(&position);
                a.Set("result", int(r)).Set("ok", r == Ok && m_controller->IsRecording());
                a.Set("b0", juce::int64(before)).Set("b1", juce::int64(after)).Set("pos", juce::int64(position));
                if (r == Ok)
                    m_recordingTrack = track;
            });
        }
        else if (verb == "stop")
        {
            onMessage([&] {
                const bool was = m_controller->IsRecording();
                const auto before = m_host->Blocks();
                long long position = -1;
                m_controller->GetEngineController()->GetTransport()->GetPosition(&position);
                Result r = Ok;
                if (was)
                    r = m_controller->StopRecording(m_recordingTrack);
                const auto after = m_host->Blocks();
                m_controller->GetEngineController()->GetTransport()->Pause();
                a.Set("was", was).Set("result", int(r)).Set("ok", true);
                a.Set("b0", juce::int64(before)).Set("b1", juce::int64(after)).Set("pos", juce::int64(position));
            });
        }
        else if (verb == "delete" && words.size() == 2)
        {
            // What this device has seen of the idea goes with the answer:
            // the driver excuses those revisions from then on.
            const juce::Uuid uuid(words[1]);
            a.Set("seen", Array(SeenTokens({uuid})));
            onMessage([&] {
                const Result r = m_controller->DeleteIdea(uuid, false, true);
                a.Set("result", int(r)).Set("ok", r == Ok);
            });
            DrainMessages();
        }
        else if (verb == "deleteall")
        {
            std::set<juce::Uuid> known;
            onMessage([&] {
                std::vector<TDDatabase::IdeaProperties> records;
                m_controller->GetDatabaseController()->GetAllIdeas(records, TDDatabase::IIdeaDatabase::ModifiedDescending,
                                                                   "");
                for (const auto& r : records)
                    known.insert(juce::Uuid(juce::String::fromUTF8(r.uuid.c_str())));
            });
            for (const auto& uuid : KnownUuids())
                known.insert(uuid);
            a.Set("seen", Array(SeenTokens(known)));
            onMessage([&] {
                const Result r = m_controller->DeleteIdea(juce::Uuid::null(), false, false);
                a.Set("result", int(r)).Set("ok", r == Ok);
            });
            DrainMessages();
            // Whether it went out at once (the single request for every idea)
            // or waits to be sent later: its first try is waited for.
            a.Set("sentAtOnce", m_cloud->GetIdeaSync().WaitForDeletes(60000));
        }
        else if (verb == "pass" && words.size() == 2)
        {
            // "resync": the IdeaSpace's button (saves the open idea, then a
            // full listing); "open": the editor opening (the last sync time).
            const bool resync = words[1] == "resync";
            onMessage([&] {
                auto* cloud = m_controller->GetCloudSyncController();
                Result r = Failed;
                if (resync)
                {
                    m_controller->SaveModel();
                    r = cloud->PromptSyncIdeasWithCloud(juce::Uuid::null(), true, 0, true);
                }
                else
                {
                    r = cloud->SyncIdeasWithCloud(juce::Uuid::null(), true, true,
                                                  IAppConfig::GetInstance()->GetLastSyncTime());
                }
                a.Set("result", int(r)).Set("ok", true);
            });
        }
        else if (verb == "idle")
        {
            // The idle timer's pass (the open idea saved if changed, then an
            // automatic sync), as it fires in a host; waited for.
            onMessage([&] {
                const Result r = m_controller->DoIdleProcessing();
                m_controller->WaitForIdleProcessing();
                a.Set("result", int(r)).Set("ok", r == Ok);
            });
        }
        else if (verb == "sync" && words.size() == 2)
        {
            const juce::Uuid uuid(words[1]);
            onMessage([&] {
                const Result r = m_controller->GetCloudSyncController()->SyncIdeasWithCloud(
                    uuid, true, true, IAppConfig::GetInstance()->GetLastSyncTime());
                a.Set("result", int(r)).Set("ok", true);
            });
        }
        else if (verb == "quiet" && words.size() == 2)
        {
            Quiet(a, words[1].getIntValue());
        }
        else if (verb == "dump")
        {
            Dump(a);
        }
        else if (verb == "findtake" && words.size() == 6)
        {
            FindTake(a, words[1].getIntValue(), words[2].getLargeIntValue(), words[3].getLargeIntValue(),
                     words[4].getLargeIntValue(), words[5].getLargeIntValue());
        }
        else
        {
            a.Set("why", "unknown command: " + line);
        }

        if (messageThreadDone && verb != "quiet" && verb != "hello")
            OnMessageThread([&] { AddOpenState(a); }, 10000);
        return a.Text();
    }

    // The threads of the process by name (for the check that nothing the
    // controller started outlives it).
    static std::vector<juce::String> ThreadNames()
    {
        std::vector<juce::String> names;
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*",
                                                               juce::File::findDirectories))
            names.push_back(entry.getFile().getChildFile("comm").loadFileAsString().trim());
        return names;
    }

    // The threads left once the controller has gone, besides the process's
    // own (this one, the main thread, JUCE's timer thread and the file
    // helpers' side thread, which lives as long as the library): a thread
    // that is still ending is given until the bound to end.
    static std::vector<juce::var> ThreadsLeft(int boundMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
        const juce::String program = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                         .getFileName()
                                         .substring(0, 15);
        for (;;)
        {
            std::vector<juce::var> left;
            int unnamed = 0;
            for (const auto& name : ThreadNames())
            {
                if (name == "soak commands" || name == "JUCE Timer")
                    continue;
                if (name == program && ++unnamed <= 2) // the main thread and the side thread
                    continue;
                left.push_back(name);
            }
            if (left.empty() || Clock::now() >= until)
                return left;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    juce::File IdeasFolder() const
    {
        return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasFolder().c_str()));
    }
    juce::File CacheFolder() const
    {
        return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    }
    juce::File DocumentOf(const juce::Uuid& uuid) const
    {
        return IdeasFolder().getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
    }

    // The notes of the open idea as its model holds them (message thread).
    std::string ReadOpenNotes()
    {
        juce::String json;
        if (m_controller->GetIdeaAttributesJSONString(json) != Ok)
            return {};
        return juce::JSON::parse(json).getProperty("Notes", "").toString().toStdString();
    }

    // Lets the message thread deliver what was posted so far (the answer
    // to a box goes through it).
    static void DrainMessages()
    {
        OnMessageThread([] {}, 30000);
        OnMessageThread([] {}, 30000);
        OnMessageThread([] {}, 30000);
    }

    // The uuids this device knows of: idea documents and summaries.
    std::set<juce::Uuid> KnownUuids() const
    {
        std::set<juce::Uuid> uuids;
        for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
        {
            const juce::Uuid u(entry.getFile().getFileName());
            if (!u.isNull() && u.toString() == entry.getFile().getFileName() && DocumentOf(u).existsAsFile())
                uuids.insert(u);
        }
        for (const auto& entry : juce::RangedDirectoryIterator(CacheFolder(), false, "*.json", juce::File::findFiles))
        {
            const auto stem = entry.getFile().getFileNameWithoutExtension().upToFirstOccurrenceOf("_", false, false);
            const juce::Uuid u(stem);
            if (!u.isNull() && u.toString() == stem)
                uuids.insert(u);
        }
        return uuids;
    }

    static std::vector<juce::String> Tokens(const juce::String& notes)
    {
        std::vector<juce::String> t;
        for (const auto& word : juce::StringArray::fromTokens(notes, " ", ""))
            if (word.startsWith("t"))
                t.push_back(word);
        return t;
    }

    // Every token the device has seen of these ideas: in the document, in
    // the device summary and in the cloud summary.
    std::vector<juce::var> SeenTokens(const std::set<juce::Uuid>& uuids)
    {
        std::set<juce::String> seen;
        OnMessageThread([&] {
            juce::Uuid open;
            if (m_controller->GetIdeaUuid(open) == Ok && uuids.count(open) != 0)
                for (const auto& t : Tokens(juce::String(ReadOpenNotes())))
                    seen.insert(t);
        });
        for (const auto& uuid : uuids)
        {
            const auto doc = ReadDocument(DocumentOf(uuid));
            for (const auto& t : Tokens(doc.notes))
                seen.insert(t);
            for (const char* suffix : {".json", "_cloud.json"})
            {
                const auto json = juce::JSON::parse(CacheFolder().getChildFile(uuid.toString() + suffix));
                for (const auto& t : Tokens(json.getProperty("Notes", "").toString()))
                    seen.insert(t);
            }
        }
        std::vector<juce::var> out;
        for (const auto& t : seen)
            out.push_back(t);
        return out;
    }

    // What a read of a file is cached under: the file itself (its inode) and
    // its size and times to the nanosecond. A file's time in whole seconds
    // (as juce::File gives it) names two versions alike: a document replaced
    // within the second by one of the same size (a clip's file name swapped
    // for another as long) would be read as the one before.
    static juce::String CacheKey(const juce::File& file)
    {
        struct stat info {};
        if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
            return file.getFullPathName() + "|missing";
        return file.getFullPathName() + "|" + juce::String(juce::int64(info.st_dev)) + ":"
               + juce::String(juce::int64(info.st_ino)) + "|" + juce::String(juce::int64(info.st_size)) + "|"
               + juce::String(juce::int64(info.st_mtim.tv_sec)) + "." + juce::String(juce::int64(info.st_mtim.tv_nsec))
               + "|" + juce::String(juce::int64(info.st_ctim.tv_sec)) + "."
               + juce::String(juce::int64(info.st_ctim.tv_nsec));
    }

    // The notes and audio files a document names, read as the product reads
    // it (cached by CacheKey: a document is read once per change).
    DocumentInfo ReadDocument(const juce::File& document)
    {
        DocumentInfo info;
        if (!document.existsAsFile())
            return info;
        const auto key = CacheKey(document);
        {
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            if (auto it = m_documents.find(key); it != m_documents.end())
                return it->second;
        }
        juce::String json;
        if (TDDocument::LoadIdeaAttributesJSONString(nullptr, document, json) == Ok)
        {
            const auto parsed = juce::JSON::parse(json);
            info.read = true;
            info.notes = parsed.getProperty("Notes", "").toString();
            if (auto* files = parsed.getProperty("Files", juce::var()).getArray())
                for (const auto& f : *files)
                    if (f.toString() != document.getFileName())
                        info.files.addIfNotAlreadyThere(f.toString());
        }
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_documents[key] = info;
        return info;
    }

    // The first channel of an audio file as 16-bit values (empty when it
    // cannot be read), cached by CacheKey.
    std::shared_ptr<const std::vector<int>> ReadAudio(const juce::File& file)
    {
        const auto key = CacheKey(file);
        {
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            if (auto it = m_audio.find(key); it != m_audio.end())
                return it->second;
        }
        auto samples = std::make_shared<std::vector<int>>();
        std::unique_ptr<juce::AudioFormatReader> reader(m_formats.createReaderFor(file));
        if (reader != nullptr && reader->lengthInSamples > 0 && reader->lengthInSamples < 48000LL * 600)
        {
            const int n = int(reader->lengthInSamples);
            juce::AudioBuffer<float> audio(int(reader->numChannels), n);
            reader->read(&audio, 0, n, 0, true, true);
            samples->reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                samples->push_back(juce::roundToInt(audio.getSample(0, i) * 32768.0f));
        }
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_audio[key] = samples;
        return samples;
    }

    // The open idea, the take and the window's state (message thread).
    void AddOpenState(Answer& a)
    {
        juce::Uuid open = juce::Uuid::null();
        if (m_controller != nullptr)
            m_controller->GetIdeaUuid(open);
        a.Set("open", open.isNull() ? juce::String() : open.toString());
        a.Set("recording", m_controller != nullptr && m_controller->IsRecording());
        a.Set("blocks", m_host != nullptr ? juce::int64(m_host->Blocks()) : juce::int64(0));
        a.Set("notices", Array(m_view.TakeNotices()));
    }

    // Waits until no pass, download, delete try or conversion runs and the
    // message thread has delivered what they posted; at most `boundMs`.
    void Quiet(Answer& a, int boundMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
        auto left = [&] {
            return int(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        };
        bool deletesLeft = false;
        bool transcodes = false;
        for (;;)
        {
            if (Clock::now() >= until)
            {
                // Work that never ends and work that keeps starting alike.
                a.Set("hang", "not quiet within " + juce::String(boundMs) + " ms ("
                                  + (m_cloud->IsSyncing(juce::Uuid::null()) ? "a pass, " : "")
                                  + juce::String(m_cloud->GetIdeaSync().GetDownloadsInFlight()) + " downloads, "
                                  + (transcodes ? "a conversion" : "no conversion") + ")");
                a.Set("syncing", m_cloud->IsSyncing(juce::Uuid::null()));
                a.Set("downloads", m_cloud->GetIdeaSync().GetDownloadsInFlight());
                return;
            }
            m_cloud->WaitForSyncCompletion(juce::Uuid::null(), left());
            deletesLeft = !m_cloud->GetIdeaSync().WaitForDeletes(left());
            transcodes = false;
            if (!OnMessageThread([&] { transcodes = m_controller->GetPendingTranscodeCount() > 0; }, left()))
                continue;
            DrainMessages();
            if (!m_cloud->IsSyncing(juce::Uuid::null()) && m_cloud->GetIdeaSync().GetDownloadsInFlight() == 0
                && !transcodes)
                break;
            // Something started meanwhile (a pass a delivered message began):
            // wait for it too. Signed out, the client's wait returns at once
            // while a pass begun before still ends its requests: the rounds
            // are paced so as not to spin. Only the bound above ends the
            // wait, however slow the machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        a.Set("ok", true).Set("deletesLeft", deletesLeft);
    }

    // The device's state for the checks.
    void Dump(Answer& a)
    {
        const auto cache = CacheFolder();
        std::vector<juce::var> ideas;
        for (const auto& uuid : KnownUuids())
        {
            auto* o = new juce::DynamicObject();
            juce::var idea(o);
            o->setProperty("uuid", uuid.toString());
            const auto document = DocumentOf(uuid);
            o->setProperty("local", document.existsAsFile());
            if (document.existsAsFile())
            {
                o->setProperty("md5", FileHash(document));
                const auto info = ReadDocument(document);
                o->setProperty("readable", info.read);
                o->setProperty("notes", info.notes);
                std::vector<juce::var> files;
                for (const auto& name : info.files)
                {
                    auto* f = new juce::DynamicObject();
                    const auto file = document.getSiblingFile("Audio").getChildFile(name);
                    f->setProperty("name", name);
                    f->setProperty("md5", file.existsAsFile() ? FileHash(file) : juce::String());
                    files.push_back(juce::var(f));
                }
                o->setProperty("files", Array(files));
            }
            for (const auto& [suffix, field] : {std::pair<const char*, const char*>{".json", "device"},
                                                {"_cloud.json", "cloud"}})
            {
                const auto file = cache.getChildFile(uuid.toString() + suffix);
                if (!file.existsAsFile())
                    continue;
                const auto json = juce::JSON::parse(file);
                auto* s = new juce::DynamicObject();
                s->setProperty("revision", json.getProperty("Revision", -1));
                s->setProperty("modified", json.getProperty("Modified", false));
                s->setProperty("notes", json.getProperty("Notes", ""));
                o->setProperty(field, juce::var(s));
            }
            o->setProperty("pending", m_cloud->IsIdeaPendingSync(uuid));
            ideas.push_back(idea);
        }
        a.Set("ideas", Array(ideas));
        std::vector<juce::var> records;
        OnMessageThread([&] {
            std::vector<TDDatabase::IdeaProperties> all;
            m_controller->GetDatabaseController()->GetAllIdeas(all, TDDatabase::IIdeaDatabase::ModifiedDescending, "");
            for (const auto& r : all)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty("uuid", juce::String::fromUTF8(r.uuid.c_str()));
                o->setProperty("local", r.isLocal);
                records.push_back(juce::var(o));
            }
            juce::Uuid open = juce::Uuid::null();
            m_controller->GetIdeaUuid(open);
            a.Set("openPath", m_controller->GetModelPath());
            a.Set("openExists", juce::File(m_controller->GetModelPath()).existsAsFile());
            a.Set("changed", m_controller->HasModelChanged());
        });
        a.Set("records", Array(records));
        a.Set("syncWait", m_view.SyncWaitShown());
        a.Set("blurb", m_view.Blurb());
        a.Set("loggedIn", !IAppConfig::GetInstance()->GetApiSessionKey().empty());
        // Deletes the device keeps until the service has answered them.
        const auto deletes = juce::JSON::parse(
            juce::File(juce::String(IAppConfig::GetInstance()->GetApplicationDataFolder(true)))
                .getChildFile(CloudDeleteQueue::kFileName));
        a.Set("deletes", deletes.isArray() ? deletes.size() : 0);
        a.Set("ok", true);
    }

    // Looks for a take of this device's signal (run `life`) that began at a
    // frame in [k0, k1] and ended in [e0, e1] (e1 < 0: anywhere after its
    // start) in the audio files the documents on this device name.
    void FindTake(Answer& a, int life, juce::int64 k0, juce::int64 k1, juce::int64 e0, juce::int64 e1)
    {
        const auto base = soak::SignalBase(m_index, life);
        std::vector<juce::var> near;
        // The ideas' documents, and the open idea as the musician has it: a
        // clip of a take whose save failed (a full disk) is in that idea,
        // and its next save writes it.
        std::vector<std::pair<juce::Uuid, juce::StringArray>> ideas;
        for (const auto& uuid : KnownUuids())
            ideas.emplace_back(uuid, ReadDocument(DocumentOf(uuid)).files);
        // Filled on the message thread, which may still get to it after
        // the bound: read only when it did in time.
        auto open = std::make_shared<std::pair<juce::Uuid, juce::StringArray>>();
        if (OnMessageThread(
                [this, open] {
                    juce::String json;
                    if (m_controller == nullptr || m_controller->GetIdeaUuid(open->first) != Ok
                        || m_controller->GetIdeaAttributesJSONString(json) != Ok)
                        return;
                    const auto attributes = juce::JSON::parse(json);
                    if (auto* listed = attributes.getProperty("Files", juce::var()).getArray())
                        for (const auto& f : *listed)
                            open->second.addIfNotAlreadyThere(f.toString());
                },
                10000)
            && !open->first.isNull())
            ideas.push_back(*open);
        for (const auto& [uuid, names] : ideas)
        {
            const auto document = DocumentOf(uuid);
            for (const auto& name : names)
            {
                const auto file = document.getSiblingFile("Audio").getChildFile(name);
                if (!file.existsAsFile())
                    continue;
                const auto samples = ReadAudio(file);
                const auto& s = *samples;
                if (s.empty())
                    continue;
                // The first frame the writer did not drop.
                size_t first = 0;
                while (first < s.size() && s[first] == 0)
                    ++first;
                if (first == s.size())
                    continue;
                for (juce::int64 k = std::max<juce::int64>(0, k0 - juce::int64(first)); k <= k1; ++k)
                {
                    bool match = true;
                    size_t zeros = first;
                    for (size_t i = first; i < s.size() && match; ++i)
                    {
                        if (s[i] == 0)
                        {
                            ++zeros;
                            continue;
                        }
                        const int want = soak::SignalValue(base, std::uint64_t(k) + i) * 32;
                        match = std::abs(s[i] - want) <= 2;
                        if (!match && i > first + 64)
                        {
                            // Starts as the take but goes astray: worth telling.
                            auto* o = new juce::DynamicObject();
                            o->setProperty("file", file.getFullPathName());
                            o->setProperty("k", k);
                            o->setProperty("goesAstrayAt", juce::int64(i));
                            near.push_back(juce::var(o));
                        }
                    }
                    if (!match)
                        continue;
                    const juce::int64 end = k + juce::int64(s.size());
                    const bool endOk = end >= e0 && (e1 < 0 || end <= e1);
                    auto* o = new juce::DynamicObject();
                    o->setProperty("file", file.getFullPathName());
                    o->setProperty("idea", uuid.toString());
                    o->setProperty("k", k);
                    o->setProperty("end", end);
                    o->setProperty("dropped", juce::int64(zeros));
                    if (endOk)
                    {
                        a.Set("ok", true).Set("found", juce::var(o));
                        return;
                    }
                    near.push_back(juce::var(o));
                }
            }
        }
        a.Set("ok", true).Set("found", juce::var()).Set("near", Array(near));
    }

    const int m_index;
    const int m_life;
    const juce::File m_home;
    const juce::String m_service;
    bool m_withView;
    bool m_viewAttached = false;
    SoakView m_view;
    std::unique_ptr<TDController> m_controller;
    CloudSync* m_cloud = nullptr;
    std::unique_ptr<HostThread> m_host;
    int m_recordingTrack = -1;
    juce::AudioFormatManager m_formats;
    std::mutex m_cacheMutex;
    std::map<juce::String, DocumentInfo> m_documents;
    std::map<juce::String, std::shared_ptr<const std::vector<int>>> m_audio;
};

// Writes the service address into the settings file before the store opens
// (the product reads "CloudServerURL" from it; nothing sets it).
bool WriteServiceSetting(const juce::File& settings, const juce::String& url)
{
    juce::XmlElement root("PROPERTIES");
    if (auto old = juce::XmlDocument::parse(settings))
        if (old->hasTagName("PROPERTIES"))
            root = *old;
    // A device started again names the same service: its settings are left
    // as they are (its disk may be full, as a musician's may be).
    if (auto* v = root.getChildByAttribute("name", "CloudServerURL"); v != nullptr && v->getStringAttribute("val") == url)
        return true;
    for (auto* v = root.getChildByAttribute("name", "CloudServerURL"); v != nullptr;
         v = root.getChildByAttribute("name", "CloudServerURL"))
        root.removeChildElement(v, true);
    auto* value = root.createNewChildElement("VALUE");
    value->setAttribute("name", "CloudServerURL");
    value->setAttribute("val", url);
    settings.getParentDirectory().createDirectory();
    return root.writeTo(settings);
}
} // namespace

int main(int argc, char** argv)
{
    juce::String home, service;
    int index = 0, life = 0;
    bool withView = true;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        auto next = [&] { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (arg == "--home")
            home = next();
        else if (arg == "--service")
            service = next();
        else if (arg == "--device")
            index = next().getIntValue();
        else if (arg == "--life")
            life = next().getIntValue();
        else if (arg == "--no-view")
            withView = false;
    }
    if (home.isEmpty() || service.isEmpty())
    {
        std::fprintf(stderr, "usage: td_soak_device --home DIR --service URL --device N --life L [--no-view]\n");
        return 2;
    }
    // Answers go to a copy of standard output of their own: whatever the
    // product prints goes to standard error with its log.
    const int answers = ::dup(1);
    ::dup2(2, 1);
    FILE* out = answers >= 0 ? ::fdopen(answers, "w") : nullptr;
    if (out == nullptr)
        return 2;
    const juce::File homeFolder(home);
    homeFolder.createDirectory();
    setenv("HOME", home.toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", homeFolder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    if (!WriteServiceSetting(homeFolder.getChildFile(".config/Tidemark/Tidemark.settings"), service))
    {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 2;
    }

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        auto* mm = juce::MessageManager::getInstance();
        auto device = std::make_unique<Device>(index, life, homeFolder, service, withView);
        // The main thread is the message thread: the device starts on it
        // before its loop runs.
        device->Start();
        std::thread reader([&] {
            juce::Thread::setCurrentThreadName("soak commands");
            std::string line;
            while (std::getline(std::cin, line))
            {
                if (line == "quit")
                    break;
                const auto answer = device->Handle(juce::String::fromUTF8(line.c_str()));
                std::fprintf(out, "%s\n", answer.toRawUTF8());
                std::fflush(out);
            }
            // Quits as a host unloads the plug-in, then tells which threads
            // are left besides the process's own.
            const bool stopped = OnMessageThread([&] { device->Stop(); });
            Answer a;
            a.Set("ok", stopped).Set("threads", Array(Device::ThreadsLeft(20000)));
            if (!stopped)
                a.Set("hang", "the controller did not stop within the bound");
            std::fprintf(out, "%s\n", a.Text().toRawUTF8());
            std::fflush(out);
            mm->stopDispatchLoop();
        });
        mm->runDispatchLoop();
        reader.join();
        device.reset();
    }
    return status;
}

// Sanitizer defaults, as the test binaries have them.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libX11.so\n"
           "leak:libasound.so\n"
           "leak:libcurl\n"
           "leak:libgnutls\n"
           "leak:libp11-kit\n"
           "leak:libdbus\n";
}
