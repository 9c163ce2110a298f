// Takes and ideas handed over to the host's audio thread: the stand-alone
// plug-in with its real controller, fed by a host thread that runs blocks of
// a known signal only when the test lets it. Hooks hold the message thread
// inside a take's start and stop, inside the transport's start and stop and
// inside the opening of an idea while the host runs blocks there, and hold
// the host's thread inside a block while a take starts on a track that was
// not armed: no block meets a lock held for them (none is dropped), a take
// holds every block from the first one after its start, and a block the
// host does drop during a take (the engine was busy) is told when the take
// stops.

#include "Controller/ControllerFixture.h"
#include "Controller/TDController.h"
#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Engine/ITransport.h"
#include "Model/Idea.h"
#include "Model/Track.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginProcessor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// Host frame `f` on the first input channel: a value of its own (every
// neighbour differs by far more than a 16-bit step), exact in 16 bits.
float Signal(long long f)
{
    return static_cast<float>((f * 37) % 1999 - 999) / 1024.0f;
}

// The host's audio thread: calls processBlock with blocks of the signal, as
// many as it has been let run (Run waits until they have run, from any
// thread, the message thread among them).
class SteppedHost
{
public:
    explicit SteppedHost(TidemarkPluginAudioProcessor& processor) : m_processor(processor)
    {
        m_thread = std::thread([this] { Loop(); });
    }
    ~SteppedHost()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Lets `blocks` more blocks run and waits until they have.
    void Run(long blocks)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_allowed += blocks;
        m_changed.notify_all();
        const long target = m_allowed;
        m_changed.wait(lock, [&] { return m_done >= target; });
    }
    // Host frames that have run.
    long long Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done * kBlock;
    }

private:
    void Loop()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (long long block = 0;; ++block)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_quit || m_done < m_allowed; });
                if (m_quit)
                    return;
            }
            for (int i = 0; i < kBlock; ++i)
            {
                buffer.setSample(0, i, Signal(block * kBlock + i));
                buffer.setSample(1, i, 0.5f);
            }
            m_processor.processBlock(buffer, midi);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_done;
            }
            m_changed.notify_all();
        }
    }

    TidemarkPluginAudioProcessor& m_processor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_allowed = 0;
    long m_done = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// A listener of the transport that lets the host run blocks while the
// transport tells it of a start or a stop, on the thread that starts or
// stops it.
class BlocksOnTransportChanges : public ITransport::Listener
{
public:
    explicit BlocksOnTransportChanges(SteppedHost& host) : m_host(host) {}
    void TransportStart() override { Changed(); }
    void TransportStop() override { Changed(); }
    std::atomic<int> changes{0};

private:
    void Changed()
    {
        // The host's own start or stop (none here) would run on its thread.
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        ++changes;
        m_host.Run(2);
    }
    SteppedHost& m_host;
};

// Holds the host's audio thread inside a block, once armed: in the engine's
// notice of a new host buffer (told before the recorder's), under the stream
// lock the block holds, until it is let go.
class BlockHold : public IEngine::Listener
{
public:
    void Tick(int) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed)
            return;
        m_armed = false;
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_inside = false;
        m_released = false;
    }
    void WaitInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_inside; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_inside = false;
    bool m_released = false;
};

class PluginTakeHandOver : public testing::Test
{
protected:
    void SetUp() override
    {
        IAppConfig::GetInstance()->Initialise();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        m_processor = std::make_unique<TidemarkPluginAudioProcessor>([this] {
            return std::unique_ptr<IPluginController>(
                std::make_unique<ControllerLink>(std::make_unique<TDController>(nullptr, &m_view, false)));
        });
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        RunOnMessageThread([this] {
            m_processor->setRateAndBufferSizeDetails(kRate, kBlock);
            m_processor->prepareToPlay(kRate, kBlock);
        });
        ASSERT_NE(m_processor->GetController(), nullptr);
        RunOnMessageThread([this] {
            ASSERT_EQ(Controller().StartupController(), Ok);
            ASSERT_EQ(Controller().NewModel(true), Ok);
            Controller().SetCountIn(0);
        });
        m_host = std::make_unique<SteppedHost>(*m_processor);
        m_host->Run(10);
    }

    void TearDown() override
    {
        Controller().SetTakeHandOverHook(nullptr);
        if (auto* engine = dynamic_cast<Engine*>(Controller().GetEngineController()))
            engine->SetInitializeHook(nullptr);
        m_host.reset();
        RunOnMessageThread([this] { m_processor.reset(); });
        IAppConfig::GetInstance()->Shutdown();
    }

    TDController& Controller() { return static_cast<ControllerLink*>(m_processor->GetController())->GetController(); }
    ITransport& Transport() { return *Controller().GetEngineController()->GetTransport(); }

    // The track's clips (message thread): their files, oldest first.
    std::vector<juce::File> ClipFiles(int track)
    {
        std::vector<juce::File> files;
        RunOnMessageThread([&] {
            Track* t = Controller().GetIdea() != nullptr ? Controller().GetIdea()->GetTrack(track) : nullptr;
            if (t == nullptr)
                return;
            for (int i = 0; i < t->GetAudioClips().GetNumClips(); ++i)
                if (AudioClip* clip = t->GetAudioClips().GetClip(static_cast<unsigned>(i)))
                    files.push_back(clip->GetAudioFile());
        });
        return files;
    }

    // The first channel of an audio file; empty when it cannot be read.
    static std::vector<float> ReadFirstChannel(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels),
                                       static_cast<int>(std::max<juce::int64>(1, reader->lengthInSamples)));
        audio.clear();
        reader->read(&audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
        return std::vector<float>(audio.getReadPointer(0), audio.getReadPointer(0) + reader->lengthInSamples);
    }

    // Where `take` first differs from the host frames in [from, to) that
    // were not dropped (`dropped`: host blocks given back unpulled); -1 when
    // it holds exactly those.
    static long long FirstDifference(const std::vector<float>& take, long long from, long long to,
                                     const std::vector<long long>& dropped = {})
    {
        long long i = 0;
        for (long long f = from; f < to; ++f)
        {
            if (std::find(dropped.begin(), dropped.end(), f / kBlock) != dropped.end())
                continue;
            if (i >= static_cast<long long>(take.size()) || std::abs(take[size_t(i)] - Signal(f)) > 2.0f / 32768.0f)
                return i;
            ++i;
        }
        return i == static_cast<long long>(take.size()) ? -1 : i;
    }

    MessageKeepingView m_view;
    std::unique_ptr<TidemarkPluginAudioProcessor> m_processor;
    std::unique_ptr<SteppedHost> m_host;
};

// The reproduction of the blocks a take's start used to drop: the message
// thread starts and stops takes, and opens new ideas, while the host runs
// blocks inside every step that used to hold the stream lock.
TEST_F(PluginTakeHandOver, StartingAndStoppingTakesAndOpeningIdeasDropsNoHostBlock)
{
    constexpr int kTakes = 100;
    int handOvers = 0;
    Controller().SetTakeHandOverHook([&](bool) {
        ++handOvers;
        m_host->Run(3);
    });
    int opens = 0;
    auto* engine = dynamic_cast<Engine*>(Controller().GetEngineController());
    ASSERT_NE(engine, nullptr);
    engine->SetInitializeHook([&](bool) {
        ++opens;
        m_host->Run(2);
    });
    BlocksOnTransportChanges transportChanges(*m_host);
    RunOnMessageThread([&] { Transport().AddListener(&transportChanges); });

    int takesInIdea = 0;
    for (int take = 0; take < kTakes; ++take)
    {
        SCOPED_TRACE(testing::Message() << "take " << take);
        Result started = Failed;
        RunOnMessageThread([&] { started = Controller().StartRecording(take % 4 == 0 ? -1 : 0); });
        ASSERT_EQ(started, Ok);
        ASSERT_TRUE(Transport().IsRunning()) << "the take started the transport";
        m_host->Run(5);
        // The musician stops the take, then the transport (where it stood,
        // so that the next take follows this one on the timeline).
        Result stopped = Failed;
        RunOnMessageThread([&] {
            stopped = Controller().StopRecording(0);
            Transport().Pause();
        });
        ASSERT_EQ(stopped, Ok);
        ++takesInIdea;
        ASSERT_EQ(static_cast<int>(ClipFiles(0).size()), takesInIdea) << "each take became a clip";
        if (take % 25 == 24)
        {
            RunOnMessageThread([&] { ASSERT_EQ(Controller().NewModel(true), Ok); });
            takesInIdea = 0;
        }
    }
    RunOnMessageThread([&] { Transport().RemoveListener(&transportChanges); });

    EXPECT_EQ(handOvers, 2 * kTakes);
    EXPECT_EQ(transportChanges.changes.load(), 2 * kTakes);
    EXPECT_GE(opens, 2 * (kTakes / 25));
    EXPECT_EQ(m_processor->GetDroppedBlockCount(), 0) << "a block met a lock held for a take or an idea";
}

// A take holds every block from the first one after its start to the last
// one before its stop, frame for frame, even while its start and stop keep
// the message thread busy.
TEST_F(PluginTakeHandOver, ATakeHoldsItsFirstBlockAndEveryBlockUntilItsStop)
{
    long long stoppedAt = -1;
    Controller().SetTakeHandOverHook([&](bool starts) {
        if (!starts)
            stoppedAt = m_host->Frames();
        m_host->Run(4);
    });
    const long long startedAt = m_host->Frames();
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StartRecording(0), Ok); });
    m_host->Run(20);
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StopRecording(0), Ok); });
    ASSERT_GT(stoppedAt, startedAt);

    const auto files = ClipFiles(0);
    ASSERT_EQ(files.size(), 1u);
    const auto take = ReadFirstChannel(files.front());
    EXPECT_EQ(static_cast<long long>(take.size()), stoppedAt - startedAt);
    EXPECT_EQ(FirstDifference(take, startedAt, stoppedAt), -1)
        << "the take is not the host's frames " << startedAt << " to " << stoppedAt;
    EXPECT_EQ(m_processor->GetDroppedBlockCount(), 0);
    EXPECT_TRUE(m_view.Texts().empty()) << m_view.Texts().front();
}

// A block the host gives back unpulled during a take (the stream lock was
// held for something else) is missing from the take, which goes on with the
// next block, and the user is told when the take stops.
TEST_F(PluginTakeHandOver, ABlockDroppedDuringATakeIsToldWhenItStops)
{
    auto& streamLock = Controller().GetEngineController()->GetStreamMutex();
    const long long startedAt = m_host->Frames();
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StartRecording(0), Ok); });
    m_host->Run(5);
    const long long droppedBlock = m_host->Frames() / kBlock;
    {
        LockHeldElsewhere held(streamLock);
        m_host->Run(1);
    }
    m_host->Run(5);
    const long long stoppedAt = m_host->Frames();
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StopRecording(0), Ok); });
    EXPECT_EQ(m_processor->GetDroppedBlockCount(), 1);

    const auto files = ClipFiles(0);
    ASSERT_EQ(files.size(), 1u);
    const auto take = ReadFirstChannel(files.front());
    EXPECT_EQ(static_cast<long long>(take.size()), stoppedAt - startedAt - kBlock);
    EXPECT_EQ(FirstDifference(take, startedAt, stoppedAt, {droppedBlock}), -1)
        << "the take is not the host's frames without the dropped block";

    const auto texts = m_view.Texts();
    ASSERT_EQ(texts.size(), 1u) << "the user was not told";
    EXPECT_TRUE(texts.front().startsWith(TDController::kTakeIncompleteTitle)) << texts.front();
    EXPECT_TRUE(texts.front().contains("The take on track 1 lost less than 0.01 seconds")) << texts.front();
    EXPECT_TRUE(texts.front().contains("never reached the take")) << texts.front();
}

// A block dropped before the take begins, or after it stops, is no part of
// it: nothing is told.
TEST_F(PluginTakeHandOver, ABlockDroppedOutsideATakeIsNotToldAsPartOfIt)
{
    auto& streamLock = Controller().GetEngineController()->GetStreamMutex();
    {
        LockHeldElsewhere held(streamLock);
        m_host->Run(1);
    }
    const long long startedAt = m_host->Frames();
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StartRecording(0), Ok); });
    m_host->Run(6);
    const long long stoppedAt = m_host->Frames();
    RunOnMessageThread([&] { ASSERT_EQ(Controller().StopRecording(0), Ok); });
    {
        LockHeldElsewhere held(streamLock);
        m_host->Run(1);
    }
    m_host->Run(2);
    EXPECT_EQ(m_processor->GetDroppedBlockCount(), 2);

    const auto files = ClipFiles(0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FirstDifference(ReadFirstChannel(files.front()), startedAt, stoppedAt), -1);
    EXPECT_TRUE(m_view.Texts().empty()) << m_view.Texts().front();
}
// A take started on a track that is not armed, or with no track focused
// (the Record button then focuses the first empty track and starts it
// there), while the host's audio thread is inside a block: the recorder is
// handed to that track without the stream lock, so the start does not wait
// for the block, no block is dropped, and the take holds every block after
// it.
TEST_F(PluginTakeHandOver, ATakeOnATrackNotArmedStartsWhileTheHostIsInsideABlock)
{
    struct Case
    {
        const char* what;
        bool noFocus;
        int track;
    };
    const Case cases[] = {{"a track not armed", false, 2}, {"no track focused", true, 1}};
    IEngine* engine = Controller().GetEngineController();
    BlockHold hold;
    RunOnMessageThread([&] { engine->AddListener(&hold); });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunOnMessageThread([&] {
            ASSERT_EQ(Controller().NewModel(true), Ok);
            Controller().SetCountIn(0);
            if (c.noFocus)
                ASSERT_EQ(Controller().SetFocusTrack(-1), Ok);
        });
        m_host->Run(2);

        hold.Arm();
        const long long heldAt = m_host->Frames();
        std::thread block([&] { m_host->Run(1); });
        hold.WaitInside();
        std::atomic<bool> started{false};
        Result result = Failed;
        juce::MessageManager::callAsync([&] {
            if (c.noFocus)
                Controller().SetFocusTrack(c.track);
            result = Controller().StartRecording(c.track);
            started.store(true);
        });
        // Started at once; the bound only keeps a start that waits for the
        // block from hanging the test.
        const bool startedWhileHeld = WaitUntil([&] { return started.load(); }, std::chrono::seconds(60));
        hold.Release();
        block.join();
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(startedWhileHeld) << "the take's start waited for the host's block: it met the stream lock";
        ASSERT_EQ(result, Ok);

        m_host->Run(5);
        const long long stoppedAt = m_host->Frames();
        RunOnMessageThread([&] {
            ASSERT_EQ(Controller().StopRecording(c.track), Ok);
            Transport().Pause();
        });
        const auto files = ClipFiles(c.track);
        ASSERT_EQ(files.size(), 1u) << "the take is a clip of its track";
        // The held block began before the take: the take begins with the
        // next one.
        EXPECT_EQ(FirstDifference(ReadFirstChannel(files.front()), heldAt + kBlock, stoppedAt), -1)
            << "the take is not the host's frames " << heldAt + kBlock << " to " << stoppedAt;
    }
    RunOnMessageThread([&] { engine->RemoveListener(&hold); });
    EXPECT_EQ(m_processor->GetDroppedBlockCount(), 0) << "a block met a lock held for a take's start";
}
} // namespace
