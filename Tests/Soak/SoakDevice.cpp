// td_soak_device: one device of the soak test, as close to the product as a
// test can make it: the plug-in as a host has it. Its processor (with the
// real controller and cloud client), prepared and handed blocks of a known
// signal by a host thread at the block rate; its own window with the real
// screens, through which the musician's actions go, its boxes answered as a
// musician would; or no window at all (a plug-in whose editor is closed).
// Its data (settings, ideas, summaries) live under the folder it is given,
// which HOME and XDG_CONFIG_HOME point into.
//
//   td_soak_device --home DIR --service URL --device N --life L [--no-view]
//                  [--clock-offset SECONDS]
//
// With --clock-offset its wall clock runs that many seconds ahead (or
// behind, negative) of the machine's (see Tests/Support/WallClock.cpp).
//
// It reads one command a line on standard input and answers each with one
// JSON line on standard output (see Handle below). The JUCE message loop
// runs on the main thread; commands that change the idea run there, as the
// screens call the controller; waits run on the reader thread.

#include "SoakSignal.h"
#include "Support/WallClock.h"

#include "CloudSync/CloudDeleteQueue.h"
#include "CloudSync/CloudSync.h"
#include "Controller/IMainView.h"
#include "Controller/TDController.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Database/IDatabaseController.h"
#include "Database/IIdeaDatabase.h"
#include "Engine/AudioClip.h"
#include "Engine/IEngine.h"
#include "Engine/ITransport.h"
#include "Engine/TimeValues.h"
#include "Model/IIdeaAttributes.h"
#include "Model/Idea.h"
#include "Model/Track.h"
#include "Model/TDDocument.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/IdeaIconComponent.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/Browser/IdeaSpaceComponent.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MainContentComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
// The idle timer's period (the shortest the controller takes).
constexpr int kIdlePeriodMs = 1500;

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

// The musician stops the playback. The transport's Pause is the play
// button: on a transport that stands still it starts the playback, and a
// take that ended by itself (cut short by a full disk, or one that could not
// start) has stopped the transport already. A playback left running would
// hold back every idle pass, and with it the save of the open idea.
void StopPlayback(ITransport& transport)
{
    if (transport.GetState() != ITransport::Stopped)
        transport.Pause();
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

// ---- The window ----------------------------------------------------------------
// The plug-in's own window (its editor, with the real screens) is what the
// musician uses: the controller's view is this stand-in in front of it,
// which hands every call on to the window and keeps every notice (title and
// text) and the state of the wait overlay. The window's boxes come to it
// through the window's box presenter and are answered on the message thread
// a moment later, as a musician clicks: "Slow Network" (stop syncing
// automatically?) and the host's tempo No, a question the driver asked to
// be answered No (once), every other question Yes, a plain notice OK.
class SoakView : public IMainView
{
public:
    // The window calls go to (null: none, the editor is closed).
    void SetWindow(MainContentComponent* window) { m_window.store(window); }
    // A box the window shows (every window's presenter comes here).
    void Present(ITDController::MessageBoxType type, const juce::String& title, const juce::String& text,
                 std::function<void(int)> done)
    {
        Note("box", title + ": " + text);
        int answer = 0;
        if (type != ITDController::Message)
        {
            const bool no = title == "Slow Network" || title == ControllerLink::kTempoQuestionTitle
                            || m_answerNo.exchange(false);
            answer = no ? 0 : 1;
            if (no)
                Note("answer", "No to \"" + title + "\"");
        }
        if (done)
            juce::MessageManager::callAsync([done, answer] { done(answer); });
    }
    MainContentComponent* Window() const { return m_window.load(); }
    // The next question is answered No.
    void AnswerNextNo(bool no) { m_answerNo.store(no); }

    void SetController(ITDController* c) override
    {
        if (auto* w = Window())
            w->SetController(c);
    }
    void SetDisplayMode(int mode) override
    {
        if (auto* w = Window())
            w->SetDisplayMode(mode);
    }
    int GetDisplayMode() const override
    {
        auto* w = Window();
        return w != nullptr ? w->GetDisplayMode() : 0;
    }
    juce::Rectangle<int> GetViewBounds() const override
    {
        auto* w = Window();
        return w != nullptr ? w->GetViewBounds() : juce::Rectangle<int>();
    }
    bool IsLandscape() const override
    {
        auto* w = Window();
        return w != nullptr && w->IsLandscape();
    }
    std::vector<juce::Colour> GetIdeaColours() const override
    {
        auto* w = Window();
        return w != nullptr ? w->GetIdeaColours() : std::vector<juce::Colour>{};
    }
    void OnModelLoaded() override { Forward([](MainContentComponent& w) { w.OnModelLoaded(); }); }
    void UnloadModel() override { Forward([](MainContentComponent& w) { w.UnloadModel(); }); }
    void SelectIdea(const juce::Uuid& uuid, bool open) override
    {
        Forward([&](MainContentComponent& w) { w.SelectIdea(uuid, open); });
    }
    void FocusTrackChanged(int a, int b) override { Forward([&](MainContentComponent& w) { w.FocusTrackChanged(a, b); }); }
    void RecClicked(bool on) override { Forward([&](MainContentComponent& w) { w.RecClicked(on); }); }
    void SetRecordButton(bool on) override { Forward([&](MainContentComponent& w) { w.SetRecordButton(on); }); }
    void DurationUpdated() override { Forward([](MainContentComponent& w) { w.DurationUpdated(); }); }
    void SetTimelineSliderPos(const Time& t) override
    {
        Forward([&](MainContentComponent& w) { w.SetTimelineSliderPos(t); });
    }
    void UpdateSampleWindow(int n) override { Forward([&](MainContentComponent& w) { w.UpdateSampleWindow(n); }); }
    void StartIdeaSync(const juce::Uuid& u) override { Forward([&](MainContentComponent& w) { w.StartIdeaSync(u); }); }
    void OnDownloadIdeaEnd(const juce::Uuid& u) override
    {
        Forward([&](MainContentComponent& w) { w.OnDownloadIdeaEnd(u); });
    }
    void OnUploadIdeaEnd(const juce::Uuid& u) override
    {
        Forward([&](MainContentComponent& w) { w.OnUploadIdeaEnd(u); });
    }
    void ShowIdeaSyncWait(bool show) override
    {
        m_syncWait.store(show);
        Forward([&](MainContentComponent& w) { w.ShowIdeaSyncWait(show); });
    }
    void TranscodeStarted() override { Forward([](MainContentComponent& w) { w.TranscodeStarted(); }); }
    void TranscodeEnded() override { Forward([](MainContentComponent& w) { w.TranscodeEnded(); }); }
    void OnSetInputEcho(bool on) override { Forward([&](MainContentComponent& w) { w.OnSetInputEcho(on); }); }
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override
    {
        if (auto* w = Window())
            w->ShowMessageBox(type, icon, title, message, std::move(callback));
    }
    void ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location) override
    {
        Blurb(text);
        Forward([&](MainContentComponent& w) { w.ShowBlurbMessage(text, location); });
    }
    void ShowBlurbMessage(const std::string& text, const std::string& a, const std::string& b,
                          ITDController::BlurbMessageLocation location) override
    {
        Blurb(text);
        Forward([&](MainContentComponent& w) { w.ShowBlurbMessage(text, a, b, location); });
    }
    void ShowBlurbMessage(const std::string& text, const std::string& a,
                          ITDController::BlurbMessageLocation location) override
    {
        Blurb(text);
        Forward([&](MainContentComponent& w) { w.ShowBlurbMessage(text, a, location); });
    }
    void HideBlurbMessage() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_blurb.clear();
        }
        Forward([](MainContentComponent& w) { w.HideBlurbMessage(); });
    }
    ITDController::BlurbMessageLocation GetBlurbLocation() const override
    {
        auto* w = Window();
        return w != nullptr ? w->GetBlurbLocation() : ITDController::SyncButton;
    }
    void OnAccountCreated(AccountStatus s) override { Forward([&](MainContentComponent& w) { w.OnAccountCreated(s); }); }
    void OnLogIn(bool ok) override
    {
        Forward([&](MainContentComponent& w) { w.OnLogIn(ok); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logIns.push_back(ok);
        }
        m_changed.notify_all();
    }
    void UpdateLanguagesAndCountries(const std::map<int, std::string>& l,
                                     const std::map<std::string, std::string>& c) override
    {
        Forward([&](MainContentComponent& w) { w.UpdateLanguagesAndCountries(l, c); });
    }
    void UpdateIdeaSpace(int refresh) override { Forward([&](MainContentComponent& w) { w.UpdateIdeaSpace(refresh); }); }
    juce::Uuid GetSelectedIdea() const override
    {
        auto* w = Window();
        return w != nullptr ? w->GetSelectedIdea() : juce::Uuid::null();
    }
    void SetTrackFxVisible(bool on) override { Forward([&](MainContentComponent& w) { w.SetTrackFxVisible(on); }); }
    void RepaintIdeaView() override { Forward([](MainContentComponent& w) { w.RepaintIdeaView(); }); }
    Result DefaultsRestored() override
    {
        auto* w = Window();
        return w != nullptr ? w->DefaultsRestored() : Ok;
    }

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
    template <typename Fn>
    void Forward(Fn&& fn)
    {
        if (auto* w = Window())
            fn(*w);
    }
    void Blurb(const std::string& text)
    {
        Note("blurb", juce::String::fromUTF8(text.c_str()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blurb = juce::String::fromUTF8(text.c_str());
    }

    std::atomic<MainContentComponent*> m_window{nullptr};
    std::atomic<bool> m_answerNo{false};
    std::atomic<bool> m_syncWait{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<juce::var> m_notices;
    juce::String m_blurb;
    std::vector<bool> m_logIns;
};

// ---- The host --------------------------------------------------------------------------
// A host's play head that rolls from the start on: the host plays, and the
// idea keeps its own time (it does not follow the host's timeline).
class RollingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(m_samples.load());
        info.setIsPlaying(true);
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        return info;
    }
    void Set(long long samples) { m_samples.store(samples); }

private:
    std::atomic<long long> m_samples{0};
};

// The host's audio thread: prepares the plug-in's processors (one per
// instance of the plug-in the host has loaded) and hands each a block of the
// device's signal at the pace of a 48 kHz audio clock, as a host's callback
// does: each instance its own stretch of it. A processor gives a block back
// as silence when it finds the stream lock busy; those blocks reach no take,
// and the host keeps their numbers (the processor's own count tells which).
class HostThread
{
public:
    explicit HostThread(std::uint64_t base) : m_base(base)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~HostThread() { Stop(); }
    void Stop()
    {
        m_run.store(false);
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& p : m_plugins)
            if (p.prepared)
                p.processor->releaseResources();
        m_plugins.clear();
    }
    // The host loads an instance in `slot`: it prepares it (prepareToPlay
    // from this thread, which it moves onto the message thread) before its
    // next block. Waits until it has been prepared.
    void Add(TidemarkPluginAudioProcessor& processor, int slot)
    {
        processor.setPlayHead(&m_playHead);
        processor.setRateAndBufferSizeDetails(soak::kRate, soak::kBlock);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_plugins.push_back({&processor, slot, false});
        m_changed.wait(lock, [&] {
            return !m_run.load()
                   || std::any_of(m_plugins.begin(), m_plugins.end(),
                                  [&](const Plugin& p) { return p.processor == &processor && p.prepared; });
        });
    }
    // The host unloads an instance: no block reaches it after this.
    void Remove(TidemarkPluginAudioProcessor& processor)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it)
            if (it->processor == &processor)
            {
                if (it->prepared)
                    processor.releaseResources();
                m_plugins.erase(it);
                return;
            }
    }
    std::uint64_t Blocks() const { return m_blocks.load(); }
    // Holds the host between two blocks (none is under way, none begins)
    // for as long as the lock given back is kept: the next block is then
    // the one Blocks() numbers.
    std::unique_lock<std::mutex> HoldBetweenBlocks() { return std::unique_lock<std::mutex>(m_mutex); }
    // The blocks the instance in `slot` dropped so far.
    std::vector<std::uint64_t> Dropped(int slot) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_dropped.find(slot);
        return it != m_dropped.end() ? it->second : std::vector<std::uint64_t>{};
    }
    // The signal of an instance.
    static std::uint64_t Base(std::uint64_t deviceBase, int slot) { return deviceBase + (std::uint64_t(slot) << 33); }

private:
    struct Plugin
    {
        TidemarkPluginAudioProcessor* processor;
        int slot;
        bool prepared;
    };

    void Run()
    {
        juce::Thread::setCurrentThreadName("soak host audio");
        juce::AudioBuffer<float> buffer(2, soak::kBlock);
        juce::MidiBuffer midi;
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
            const std::uint64_t block = m_blocks.load();
            const std::uint64_t frame = block * soak::kBlock;
            m_playHead.Set((long long) frame);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& p : m_plugins)
                {
                    if (!p.prepared)
                    {
                        p.processor->prepareToPlay(soak::kRate, soak::kBlock);
                        p.prepared = true;
                        m_changed.notify_all();
                    }
                    const auto base = Base(m_base, p.slot);
                    for (int i = 0; i < soak::kBlock; ++i)
                    {
                        const float v = soak::SignalSample(base, frame + std::uint64_t(i));
                        buffer.setSample(0, i, v);
                        buffer.setSample(1, i, v);
                    }
                    const auto droppedBefore = p.processor->GetDroppedBlockCount();
                    p.processor->processBlock(buffer, midi);
                    if (p.processor->GetDroppedBlockCount() != droppedBefore)
                        m_dropped[p.slot].push_back(block);
                }
                m_blocks.fetch_add(1);
            }
        }
        m_changed.notify_all();
    }

    const std::uint64_t m_base;
    RollingPlayHead m_playHead;
    std::atomic<bool> m_run{true};
    std::atomic<std::uint64_t> m_blocks{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Plugin> m_plugins;
    std::map<int, std::vector<std::uint64_t>> m_dropped;
    std::thread m_thread;
};

// One instance of the plug-in in the host: its processor, its window while
// open, and the controller and cloud client the processor made.
struct Instance
{
    int slot = 0;
    SoakView view;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    std::unique_ptr<TidemarkPluginAudioProcessorEditor> editor;
    TDController* controller = nullptr;
    CloudSync* cloud = nullptr;
    bool withView = false;
    int recordingTrack = -1;
    size_t droppedKept = 0;
};

// ---- What a document holds ---------------------------------------------------------
struct DocumentInfo
{
    bool read = false;
    juce::String notes;
    juce::StringArray files; // the audio files it names (not the document)
};

// ---- What a delete names as seen ----------------------------------------------------------
// The notes of every summary the product reads as known while a delete is
// asked: a pass may write a newer summary between the device's own reading
// of what it has seen and the product's, and what the product read is what
// the delete names.
class AskedSeen
{
public:
    static AskedSeen& Get()
    {
        static AskedSeen seen;
        return seen;
    }

    void Begin()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_summaries.clear();
        CloudDeleteQueue::knownHookForTests.store([](const juce::var& summary) {
            auto& self = Get();
            std::lock_guard<std::mutex> inner(self.m_mutex);
            self.m_summaries.push_back(summary);
        });
    }

    // The summaries the product read as known since Begin.
    std::vector<juce::var> End()
    {
        CloudDeleteQueue::knownHookForTests.store(nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_summaries);
    }

private:
    std::mutex m_mutex;
    std::vector<juce::var> m_summaries;
};

// ---- A copy held where its files are about to be copied ----------------------------------
// Armed by the driver, the next copy of an idea (a pass keeping this
// device's version of an idea the service no longer holds, a conflict's
// copy) stops just before its files are copied, and goes on when the driver
// releases it: the driver acts meanwhile as the musician does. The hold is
// bounded only against a driver that never comes back; quitting releases it.
class CopyHold
{
public:
    static CopyHold& Get()
    {
        static CopyHold hold;
        return hold;
    }

    void Arm()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_armed = true;
            m_held = false;
            m_released = false;
        }
        TDDocument::SetBeforeFilesCopiedHook([this] { Hold(); });
    }

    // Until a copy is held, or `stillComing` says none can come any more,
    // at most the bound. True when one is held.
    bool WaitHeld(int boundMs, const std::function<bool()>& stillComing)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (m_held)
                return true;
            if (Clock::now() >= until)
                return false;
            lock.unlock();
            const bool coming = stillComing();
            lock.lock();
            if (!coming)
                return m_held;
            m_changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_held; });
        }
    }

    // Lets a held copy go on, and disarms.
    void Release()
    {
        TDDocument::SetBeforeFilesCopiedHook({});
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_released = true;
        m_changed.notify_all();
    }

private:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed || m_held)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::minutes(3), [this] { return m_released; });
        m_armed = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
};

// ---- The device ----------------------------------------------------------------------
class Device
{
public:
    Device(int index, int life, juce::File home, juce::String service, bool withView)
        : m_index(index), m_life(life), m_home(std::move(home)), m_service(std::move(service)),
          m_startWithView(withView)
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
        // The idle timer runs, with a short period: its passes come at
        // moments no step chose, during the musician's actions too.
        config->SetIdleTimerFrequency(kIdlePeriodMs);
        config->SetCloudSyncMode(IAppConfig::Always);
        config->SetFollowHostTimeline(false);
        config->SetInputEcho(false);
        config->SetAudioLatency(0);

        // The boxes of every window go to its instance's view (also those a
        // window shows while its editor is still being made).
        MainContentComponent::SetPresenterForNewWindows(
            [this](juce::Component& owner, ITDController::MessageBoxType type, juce::MessageBoxIconType,
                   const juce::String& title, const juce::String& text, std::function<void(int)> done) {
                Instance* to = m_opening;
                for (auto& instance : m_instances)
                    if (instance->editor != nullptr && &instance->editor->GetMainComponent() == &owner)
                        to = instance.get();
                if (to == nullptr && !m_instances.empty())
                    to = m_instances.front().get();
                if (to != nullptr)
                    to->view.Present(type, title, text, std::move(done));
            });
        m_host = std::make_unique<HostThread>(soak::SignalBase(m_index, m_life));
        m_instances.push_back(std::make_unique<Instance>());
        m_cur = m_instances.back().get();
        Load(*m_cur, {}, m_startWithView);
    }

    // Message thread: the host loads an instance of the plug-in (with the
    // project state it saved, when not empty) and opens its window.
    void Load(Instance& instance, const juce::MemoryBlock& state, bool window)
    {
        CloudSync::Options options;
        // Shorter than the product's, far longer than an answer of the local
        // service takes on a loaded machine: a stalled request gives up in
        // seconds, so a stall fault costs steps, not minutes.
        options.web.connectTimeoutMs = 8000;
        options.web.requestLimitMs = 20000;
        options.questionLimitMs = 10000;
        // Under the request limit: a stalled request makes the next
        // automatic pass ask "Slow Network" (answered No).
        options.slowRequestMs = 8000;
        TDController::SetAppShutdownHook([] { CloudSync::OnShutdownApp(); });
        // The plug-in's processor, as a host makes it; its controller (with
        // the real cloud client) is made on the message thread when the
        // host prepares it or a window opens, whichever comes first.
        Instance* self = &instance;
        instance.processor = std::make_unique<TidemarkPluginAudioProcessor>([self, options] {
            CloudSync** cloud = &self->cloud;
            CloudSyncFactory factory = [cloud, options] {
                auto client = std::make_unique<CloudSync>(nullptr, options);
                *cloud = client.get();
                return std::unique_ptr<ICloudSyncClient>(std::move(client));
            };
            auto link = std::make_unique<ControllerLink>(std::make_unique<TDController>(nullptr, nullptr, factory));
            self->controller = &link->GetController();
            self->controller->SetCountIn(0);
            return std::unique_ptr<IPluginController>(std::move(link));
        });
        if (state.getSize() > 0)
            instance.processor->setStateInformation(state.getData(), int(state.getSize()));
        if (window)
            OpenWindow(instance);
        m_host->Add(*instance.processor, instance.slot);
    }

    // Message thread: the host unloads an instance (its window first), and
    // keeps the project state it asked for just before.
    juce::MemoryBlock Unload(Instance& instance)
    {
        juce::MemoryBlock state;
        if (instance.processor == nullptr)
            return state;
        instance.processor->getStateInformation(state);
        m_host->Remove(*instance.processor);
        CloseWindow(instance);
        instance.processor.reset();
        instance.controller = nullptr;
        instance.cloud = nullptr;
        instance.recordingTrack = -1;
        return state;
    }

    // Message thread: the plug-in's window opens (the host makes its
    // editor); the first one starts the controller.
    void OpenWindow(Instance& instance)
    {
        if (instance.editor != nullptr)
            return;
        m_opening = &instance;
        instance.editor.reset(
            dynamic_cast<TidemarkPluginAudioProcessorEditor*>(instance.processor->createEditorIfNeeded()));
        m_opening = nullptr;
        if (instance.editor == nullptr)
            return;
        // Tall enough that every tile of the library is laid out.
        instance.editor->setSize(1024, 6000);
        instance.view.SetWindow(&instance.editor->GetMainComponent());
        instance.controller->SetView(&instance.view);
        instance.withView = true;
    }

    // Message thread: the host closes the plug-in's window.
    void CloseWindow(Instance& instance)
    {
        instance.editor.reset();
        instance.view.SetWindow(nullptr);
        instance.withView = false;
    }

    // Message thread: the host unloads the plug-in (every instance).
    void Stop()
    {
        CopyHold::Get().Release();
        for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it)
            Unload(**it);
        if (m_host != nullptr)
            m_host->Stop();
        m_instances.clear();
        m_cur = nullptr;
        m_host.reset();
        MainContentComponent::SetPresenterForNewWindows({});
        IAppConfig::GetInstance()->Shutdown();
    }

    // Handles one command line; the answer's JSON text.
    juce::String Handle(const juce::String& fullLine)
    {
        // "@N command": the command acts on the host's instance N (0 when
        // not given).
        int slot = 0;
        juce::String line = fullLine;
        if (line.startsWithChar('@'))
        {
            slot = line.substring(1).getIntValue();
            line = line.fromFirstOccurrenceOf(" ", false, false);
        }
        const auto words = juce::StringArray::fromTokens(line, " ", "");
        const juce::String verb = words.isEmpty() ? juce::String() : words[0];
        Answer a;
        a.Set("ok", false);
        m_cur = nullptr;
        for (auto& instance : m_instances)
            if (instance->slot == slot && (instance->processor != nullptr || verb == "load"))
                m_cur = instance.get();
        if (m_cur == nullptr && verb == "load" && slot > 0)
        {
            m_instances.push_back(std::make_unique<Instance>());
            m_instances.back()->slot = slot;
            m_cur = m_instances.back().get();
        }
        if (m_cur == nullptr)
        {
            a.Set("why", "no instance " + juce::String(slot));
            return a.Text();
        }
        bool messageThreadDone = true;
        auto onMessage = [&](std::function<void()> fn) {
            messageThreadDone = OnMessageThread(std::move(fn));
            if (!messageThreadDone)
                a.Set("hang", "message thread busy beyond " + juce::String(kMessageThreadBoundMs) + " ms");
        };

        // What a host posted before this command (the processor's
        // preparation, which makes the controller) has run.
        OnMessageThread([] {});
        if (verb == "hello")
        {
            a.Set("ok", true).Set("pid", int(getpid()));
        }
        else if (verb == "clock")
        {
            ReadClocks(a);
        }
        else if (verb == "login" && words.size() == 3)
        {
            // The account page's "Sign in" with the name and password typed.
            const size_t before = m_cur->view.LogInCount();
            const juce::String user = words[1];
            const juce::String password = words[2];
            bool clicked = false;
            onMessage([&] {
                auto* account = Screen<AccountComponent>();
                if (account == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                account->m_usernameField.setText(user, true);
                account->m_passwordField.setText(password, true);
                account->DoLogin(true);
                clicked = true;
            });
            if (clicked)
            {
                const int answer = m_cur->view.WaitForLogIn(before, 60000);
                if (answer < 0)
                    a.Set("hang", "no login answer within 60 s");
                a.Set("ok", answer == 1);
            }
        }
        else if (verb == "logout")
        {
            // The account page's "Log Out": refused while a sync runs, and
            // while the open idea cannot be saved.
            onMessage([&] {
                auto* account = Screen<AccountComponent>();
                if (account == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                Window()->AccountClicked();
                account->buttonClicked(&account->m_signInButton);
                const bool out = IAppConfig::GetInstance()->GetApiSessionKey().empty();
                a.Set("ok", out);
                if (!out)
                    a.Set("why", "refused (a sync runs, or the open idea could not be saved)");
            });
            DrainMessages();
        }
        else if (verb == "view" && words.size() == 2)
        {
            const bool on = words[1] == "on";
            onMessage([&] {
                if (on)
                    OpenWindow(*m_cur);
                else
                    CloseWindow(*m_cur);
                a.Set("ok", (m_cur->editor != nullptr) == on);
            });
        }
        else if (verb == "new")
        {
            // The library's "New Idea" button (the open idea is saved first).
            onMessage([&] {
                auto* space = Screen<IdeaSpaceComponent>();
                if (space == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                juce::Uuid before = juce::Uuid::null();
                m_cur->controller->GetIdeaUuid(before);
                // What the header's button calls.
                space->NewButtonClicked();
                juce::Uuid after = juce::Uuid::null();
                m_cur->controller->GetIdeaUuid(after);
                const bool made = !after.isNull() && after != before;
                a.Set("ok", made).Set("refused", !made);
            });
        }
        else if (verb == "edit" && words.size() == 2)
        {
            // The idea's properties panel: its notes get the token, "Save
            // Changes"; the idea's document then is written as the product
            // writes it, by the idle pass (the timer's, or the musician going
            // back to the library). The saved revision holds the tokens of
            // every revision before it.
            const juce::String token = words[1];
            juce::Uuid uuid = juce::Uuid::null();
            bool saved = false;
            onMessage([&] {
                if (m_cur->controller->GetIdeaUuid(uuid) != Ok || uuid.isNull())
                {
                    a.Set("why", "no idea open");
                    return;
                }
                auto* window = Window();
                if (window == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                if (m_cur->view.SyncWaitShown() || !juce::File(m_cur->controller->GetModelPath()).existsAsFile())
                {
                    a.Set("why", "the idea is still on its way");
                    uuid = juce::Uuid::null();
                    return;
                }
                if (window->GetPropertiesPanel().isVisible())
                    window->GetPropertiesPanel().setVisible(false);
                window->ToggleProperties(uuid);
                auto* panel = Screen<IdeaPropertiesComponent>();
                if (panel == nullptr || !window->GetPropertiesPanel().isVisible() || !panel->m_notesEditor.isEnabled())
                {
                    a.Set("why", "the properties panel does not edit it");
                    window->GetPropertiesPanel().setVisible(false);
                    uuid = juce::Uuid::null();
                    return;
                }
                const auto notes = panel->m_notesEditor.getText() + " " + token;
                // Typed (the editor tells its listener of the change), then
                // the focus leaves it for the button.
                panel->m_notesEditor.setText(notes, false);
                panel->textEditorTextChanged(panel->m_notesEditor);
                panel->textEditorFocusLost(panel->m_notesEditor);
                if (!panel->m_saveButton.isEnabled())
                {
                    a.Set("why", "Save Changes is not offered");
                    panel->buttonClicked(&panel->m_cancelButton);
                    uuid = juce::Uuid::null();
                    return;
                }
                panel->buttonClicked(&panel->m_saveButton);
                // Taken when the open idea holds it now (the controller may
                // refuse it, and tell why).
                const bool applied = juce::String(ReadOpenNotes()).contains(token);
                a.Set("notes", notes).Set("applied", applied);
                if (!applied)
                {
                    a.Set("why", "the change was not taken");
                    uuid = juce::Uuid::null();
                }
            });
            // Saved by the idle pass: the musician goes back to the library
            // (or waits for the timer) until the document holds the change.
            for (int attempt = 0; attempt < 5 && !uuid.isNull() && !saved; ++attempt)
            {
                bool again = false;
                onMessage([&] {
                    juce::Uuid open = juce::Uuid::null();
                    m_cur->controller->GetIdeaUuid(open);
                    saved = ReadDocument(DocumentOf(uuid)).notes.contains(token);
                    if (saved || open != uuid)
                        return;
                    // Refused while a take or the transport runs; while
                    // another idle pass runs, that one is waited for.
                    auto* transport = m_cur->controller->GetEngineController()->GetTransport();
                    const Result r = m_cur->controller->DoIdleProcessing();
                    m_cur->controller->WaitForIdleProcessing();
                    saved = ReadDocument(DocumentOf(uuid)).notes.contains(token);
                    again = r == Ok || !(m_cur->controller->IsRecording() || transport->IsRunning());
                });
                if (!again)
                    break;
            }
            a.Set("ok", saved);
            if (!uuid.isNull() && !saved)
                a.Set("why", "the change is not in the saved document (an idle pass was refused or its save failed)");
        }
        else if ((verb == "open" || verb == "tap") && words.size() == 2)
        {
            // The library's tile: a tap selects it (an idea with a preview
            // is previewed, one on this device without a preview is opened,
            // one that is not is selected without opening); "open" taps the
            // selected tile again, which opens it.
            const juce::Uuid uuid(words[1]);
            onMessage([&] { TapTile(a, uuid, verb == "open"); });
            DrainMessages();
        }
        else if (verb == "rec" && words.size() >= 2)
        {
            const int track = words[1].getIntValue();
            const bool held = words.contains("held");
            onMessage([&] {
                if (m_cur->controller->IsRecording())
                {
                    a.Set("why", "a take runs");
                    return;
                }
                if (m_cur->view.SyncWaitShown() || !juce::File(m_cur->controller->GetModelPath()).existsAsFile())
                {
                    a.Set("why", "the idea is still on its way");
                    return;
                }
                auto* transport = m_cur->controller->GetEngineController()->GetTransport();
                m_cur->controller->SetCountIn(0);
                const bool started = !transport->IsRunning();
                if (started)
                    transport->Start(false);
                // "held": the button pressed while the host is between two
                // blocks, held there until the take has started: the take
                // begins with the very next block.
                std::unique_lock<std::mutex> between;
                if (held)
                    between = m_host->HoldBetweenBlocks();
                const auto before = m_host->Blocks();
                const Result r = m_cur->controller->StartRecording(track);
                const auto after = m_host->Blocks();
                if (between.owns_lock())
                    between.unlock();
                a.Set("held", held);
                // A take that did not start leaves the transport as it was
                // (the musician stops the playback the button started).
                if (started && !m_cur->controller->IsRecording())
                    StopPlayback(*transport);
                // Where on the timeline it began (about: the playhead runs).
                long long position = -1;
                transport->GetPosition(&position);
                a.Set("result", int(r)).Set("ok", r == Ok && m_cur->controller->IsRecording());
                a.Set("b0", juce::int64(before)).Set("b1", juce::int64(after)).Set("pos", juce::int64(position));
                if (r == Ok)
                    m_cur->recordingTrack = track;
            });
        }
        else if (verb == "stop")
        {
            onMessage([&] {
                const bool was = m_cur->controller->IsRecording();
                const auto before = m_host->Blocks();
                long long position = -1;
                m_cur->controller->GetEngineController()->GetTransport()->GetPosition(&position);
                const auto clipsBefore = ClipsOnTrack(m_cur->recordingTrack);
                Result r = Ok;
                if (was)
                    r = m_cur->controller->StopRecording(m_cur->recordingTrack);
                const auto after = m_host->Blocks();
                StopPlayback(*m_cur->controller->GetEngineController()->GetTransport());
                a.Set("was", was).Set("result", int(r)).Set("ok", true);
                a.Set("b0", juce::int64(before)).Set("b1", juce::int64(after)).Set("pos", juce::int64(position));
                // Where the take's clip lies on the timeline: the positions
                // read as the buttons are pressed run on with the host.
                for (const auto& [file, span] : ClipsOnTrack(m_cur->recordingTrack))
                    if (clipsBefore.count(file) == 0)
                        a.Set("start", juce::int64(span.first)).Set("end", juce::int64(span.second));
            });
        }
        else if (verb == "delete" && words.size() >= 2)
        {
            // The properties panel's "Delete" (or "Delete From Device"), and
            // the question it asks answered Yes (or No). What this device
            // has seen of the idea goes with the answer.
            const juce::Uuid uuid(words[1]);
            const bool deviceOnly = words.contains("device");
            const bool answerNo = words.contains("no");
            auto seen = SeenOf({uuid});
            AskedSeen::Get().Begin();
            onMessage([&] {
                auto* window = Window();
                if (window == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                if (window->GetPropertiesPanel().isVisible())
                    window->GetPropertiesPanel().setVisible(false);
                window->ToggleProperties(uuid);
                auto* panel = Screen<IdeaPropertiesComponent>();
                auto* button = panel == nullptr ? nullptr
                               : deviceOnly     ? &panel->m_deleteFromDeviceButton
                                                : &panel->m_deleteButton;
                if (button == nullptr || !window->GetPropertiesPanel().isVisible() || !button->isEnabled())
                {
                    a.Set("why", "the panel does not offer it");
                    window->GetPropertiesPanel().setVisible(false);
                    return;
                }
                m_cur->view.AnswerNextNo(answerNo);
                panel->buttonClicked(button);
                a.Set("asked", true).Set("ok", true);
            });
            DrainMessages();
            m_cur->view.AnswerNextNo(false);
            WithAskedSeen(seen);
            a.Set("seen", Array(seen.tokens)).Set("seenFiles", Array(seen.files));
        }
        else if (verb == "deleteall")
        {
            std::set<juce::Uuid> known;
            onMessage([&] {
                std::vector<TDDatabase::IdeaProperties> records;
                m_cur->controller->GetDatabaseController()->GetAllIdeas(records, TDDatabase::IIdeaDatabase::ModifiedDescending,
                                                                   "");
                for (const auto& r : records)
                    known.insert(juce::Uuid(juce::String::fromUTF8(r.uuid.c_str())));
            });
            for (const auto& uuid : KnownUuids())
                known.insert(uuid);
            auto seen = SeenOf(known);
            AskedSeen::Get().Begin();
            // A Control-click on the library's "New Idea" (what the header
            // calls then).
            onMessage([&] {
                auto* space = Screen<IdeaSpaceComponent>();
                if (space == nullptr)
                {
                    a.Set("why", "no window");
                    return;
                }
                space->DeleteAllIdeas();
                a.Set("ok", true);
            });
            DrainMessages();
            WithAskedSeen(seen);
            a.Set("seen", Array(seen.tokens)).Set("seenFiles", Array(seen.files));
            // Whether it went out at once (the single request for every idea)
            // or waits to be sent later: its first try is waited for.
            a.Set("sentAtOnce", m_cur->cloud->GetIdeaSync().WaitForDeletes(60000));
        }
        else if (verb == "pass" && words.size() == 2)
        {
            // "resync": the IdeaSpace's button (saves the open idea, then a
            // full listing); "open": the editor opening (the last sync time).
            const bool resync = words[1] == "resync";
            onMessage([&] {
                auto* cloud = m_cur->controller->GetCloudSyncController();
                Result r = Failed;
                if (resync)
                {
                    // The library's sync button.
                    auto* space = Screen<IdeaSpaceComponent>();
                    if (space == nullptr)
                    {
                        a.Set("why", "no window");
                        return;
                    }
                    space->ResyncIdeas();
                    r = Ok;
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
                const Result r = m_cur->controller->DoIdleProcessing();
                m_cur->controller->WaitForIdleProcessing();
                a.Set("result", int(r)).Set("ok", r == Ok);
            });
        }
        else if (verb == "sync" && words.size() == 2)
        {
            const juce::Uuid uuid(words[1]);
            onMessage([&] {
                const Result r = m_cur->controller->GetCloudSyncController()->SyncIdeasWithCloud(
                    uuid, true, true, IAppConfig::GetInstance()->GetLastSyncTime());
                a.Set("result", int(r)).Set("ok", true);
            });
        }
        else if (verb == "quiet" && words.size() == 2)
        {
            Quiet(a, words[1].getIntValue());
        }
        else if (verb == "stagesdone" && words.size() == 2)
        {
            // Waits until the library pass has done its stages, while its
            // downloads may still run: until then it syncs every idea, also
            // one nobody has. The bound (the quiet bound) only ends a hang;
            // polled, since the client tells no one the stages ended.
            const juce::Uuid nobodys;
            const auto until = Clock::now() + std::chrono::milliseconds(words[1].getIntValue());
            bool running = true;
            while ((running = m_cur->cloud->IsSyncing(nobodys)) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            a.Set("ok", !running).Set("downloads", m_cur->cloud->GetIdeaSync().GetDownloadsInFlight());
        }
        else if (verb == "dump")
        {
            Dump(a);
        }
        else if (verb == "findtake" && words.size() >= 7)
        {
            // "of=N": a take another device recorded (its signal, its
            // dropped blocks); "in=FOLDER": in the audio files of FOLDER's
            // folders, one per idea (the service's stored files), instead of
            // this device's ideas; "disk": only what the documents on the
            // disk name (not the open ideas' unsaved clips).
            int of = m_index;
            juce::File folder;
            bool diskOnly = false;
            for (int i = 7; i < words.size(); ++i)
            {
                if (words[i].startsWith("of="))
                    of = words[i].fromFirstOccurrenceOf("=", false, false).getIntValue();
                else if (words[i].startsWith("in="))
                    folder = juce::File(words[i].fromFirstOccurrenceOf("=", false, false));
                else if (words[i] == "disk")
                    diskOnly = true;
            }
            FindTake(a, of, words[1].getIntValue(), words[2].getIntValue(), words[3].getLargeIntValue(),
                     words[4].getLargeIntValue(), words[5].getLargeIntValue(), words[6].getLargeIntValue(), folder,
                     diskOnly);
        }
        else if (verb == "records")
        {
            // The ideas the library shows (its tiles): the database's records.
            std::vector<juce::var> records;
            onMessage([&] {
                std::vector<TDDatabase::IdeaProperties> all;
                m_cur->controller->GetDatabaseController()->GetAllIdeas(all, TDDatabase::IIdeaDatabase::ModifiedDescending,
                                                                   "");
                for (const auto& r : all)
                {
                    auto* o = new juce::DynamicObject();
                    o->setProperty("uuid", juce::String::fromUTF8(r.uuid.c_str()));
                    o->setProperty("local", r.isLocal);
                    records.push_back(juce::var(o));
                }
            });
            a.Set("records", Array(records)).Set("ok", true);
        }
        else if (verb == "clockjump" && words.size() == 2)
        {
            // The machine's clock is set while the device runs (its wall
            // clock jumps by the difference).
            const auto before = td::test::WallClockOffset();
            td::test::SetWallClockOffset(words[1].getLargeIntValue());
            a.Set("ok", true).Set("was", juce::int64(before));
        }
        else if (verb == "state")
        {
            // The host asks for the plug-in's state while it runs (an
            // autosave of its project), as a host does on its message thread.
            onMessage([&] {
                if (m_cur->processor == nullptr)
                    return;
                juce::MemoryBlock state;
                m_cur->processor->getStateInformation(state);
                a.Set("ok", state.getSize() > 0).Set("stateBytes", juce::int64(state.getSize()));
            });
        }
        else if (verb == "load")
        {
            // The host loads another instance of the plug-in (its window
            // opened), on the same data folder.
            onMessage([&] {
                if (m_cur->processor == nullptr)
                    Load(*m_cur, {}, true);
                a.Set("ok", m_cur->processor != nullptr);
            });
        }
        else if (verb == "unload")
        {
            onMessage([&] {
                Unload(*m_cur);
                a.Set("ok", true);
            });
        }
        else if (verb == "reload")
        {
            // The host unloads the instance and loads it again with the
            // project state it kept (the idea it names opens again as soon
            // as it can); its window as it was.
            juce::String before;
            onMessage([&] {
                const bool window = m_cur->editor != nullptr;
                // The idea open as the host unloads it (the one its project
                // state names).
                juce::Uuid open = juce::Uuid::null();
                if (m_cur->controller != nullptr && m_cur->controller->GetIdeaUuid(open) == Ok && !open.isNull())
                {
                    before = open.toString();
                    a.Set("before", before);
                }
                const auto state = Unload(*m_cur);
                Load(*m_cur, state, window);
                a.Set("ok", m_cur->processor != nullptr).Set("stateBytes", juce::int64(state.getSize()));
            });
            // Until the idea the state names is open again (the processor
            // tries about twice a second while its document is here). The
            // processor waits for an idea whose document is not here for as
            // long as it is loaded (a pass may bring it), so that ends the
            // wait at once; the bound, below the driver's, only ends a hang.
            // Polled, since the processor tells no one when it stops waiting.
            const auto document = IdeasFolder().getChildFile(before).getChildFile(before + ".td");
            const auto until = Clock::now() + std::chrono::minutes(2);
            bool waiting = false;
            for (;;)
            {
                onMessage([&] { waiting = m_cur->processor != nullptr && m_cur->processor->IsAwaitingProjectIdea(); });
                if (!waiting || !document.existsAsFile() || Clock::now() >= until)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            a.Set("awaiting", waiting);
        }
        else if (verb == "waitblocks" && words.size() == 2)
        {
            // Until the host has handed that many blocks (the take runs on;
            // the host thread hands them at the block rate, and the bound
            // only ends a hang).
            const auto want = std::uint64_t(words[1].getLargeIntValue());
            const auto until = Clock::now() + std::chrono::minutes(4);
            while (m_host->Blocks() < want && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            a.Set("ok", m_host->Blocks() >= want);
        }
        else if (verb == "seek" && words.size() == 2)
        {
            // The musician moves the playhead (the idea's own timeline).
            onMessage([&] {
                if (m_cur->controller->IsRecording())
                {
                    a.Set("why", "a take runs");
                    return;
                }
                auto* transport = m_cur->controller->GetEngineController()->GetTransport();
                StopPlayback(*transport);
                transport->Seek(Time::Samples(std::max(0LL, words[1].getLargeIntValue())), true, false);
                a.Set("ok", true);
            });
            // A seek asked while the transport still runs waits for the
            // audio side (the host's next block): until then the position
            // read is where it stood before. The bound only ends a hang.
            long long position = -1;
            const auto until = Clock::now() + std::chrono::seconds(60);
            for (;;)
            {
                bool pending = false;
                onMessage([&] {
                    auto* transport = m_cur->controller->GetEngineController()->GetTransport();
                    pending = transport->GetLastSeekPosition(true).GetValue() >= 0.0;
                    transport->GetPosition(&position);
                });
                if (!pending || Clock::now() >= until)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            a.Set("pos", juce::int64(position));
        }
        else if (verb == "holdcopy" && words.size() >= 2)
        {
            // "arm": the next copy of an idea is held before its files are
            // copied; "wait <ms>": until one is held, or no pass runs that
            // could make it; "release": it goes on (and nothing more is held).
            if (words[1] == "arm")
                CopyHold::Get().Arm();
            else if (words[1] == "release")
                CopyHold::Get().Release();
            else if (words[1] == "wait" && words.size() == 3)
                a.Set("held", CopyHold::Get().WaitHeld(words[2].getIntValue(), [this] {
                    return m_cur->cloud->IsSyncing(juce::Uuid::null());
                }));
            a.Set("ok", true);
        }
        else if (verb == "ideaquiet" && words.size() == 3)
        {
            // Until nothing of the idea syncs any more (its own pass, its
            // downloads and upload); the bound only ends a hang. Polled, as
            // "stagesdone". Tells the downloads still on their way then.
            const juce::Uuid uuid(words[1]);
            const auto until = Clock::now() + std::chrono::milliseconds(words[2].getIntValue());
            bool running = true;
            while ((running = m_cur->cloud->IsSyncing(uuid)) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            a.Set("ok", !running).Set("downloads", m_cur->cloud->GetIdeaSync().GetDownloadsInFlight());
        }
        else
        {
            a.Set("why", "unknown command: " + line);
        }

        if (messageThreadDone && verb != "quiet" && verb != "hello")
            OnMessageThread([&] { AddOpenState(a); }, 10000);
        KeepDroppedBlocks();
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

    // The plug-in's window (message thread); null while it is closed.
    MainContentComponent* Window() const { return m_cur->editor != nullptr ? &m_cur->editor->GetMainComponent() : nullptr; }
    // A screen of the window, by its type.
    template <typename Screen>
    Screen* Screen() const
    {
        auto* window = Window();
        return window != nullptr ? FindChildOfType<Screen>(*window) : nullptr;
    }

    // The library's tile of an idea, laid out (scrolled to); null when the
    // library does not show it.
    static IdeaIconComponent* TileOf(IdeaSpaceComponent& space, const juce::Uuid& uuid)
    {
        if (auto* tile = space.FindTile(uuid))
            return tile;
        space.UpdateIdeaSpace(IdeaSpaceComponent::Refresh::Reload);
        if (auto* tile = space.FindTile(uuid))
            return tile;
        space.ScrollBy(-100000000);
        for (int i = 0; i < 400; ++i)
        {
            if (auto* tile = space.FindTile(uuid))
                return tile;
            space.ScrollBy(std::max(1, space.GetTileArea().getHeight() / 2));
        }
        return nullptr;
    }

    // Message thread: the musician goes to the library and taps the idea's
    // tile (`open`: and taps it again once it is selected).
    void TapTile(Answer& a, const juce::Uuid& uuid, bool open)
    {
        auto* window = Window();
        if (window == nullptr)
        {
            a.Set("why", "no window");
            return;
        }
        TDDatabase::IdeaProperties record;
        if (m_cur->controller->GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record) != Ok)
        {
            a.Set("why", "no record");
            return;
        }
        a.Set("local", record.isLocal);
        juce::Uuid was = juce::Uuid::null();
        m_cur->controller->GetIdeaUuid(was);
        if (open && was == uuid)
        {
            a.Set("ok", true).Set("already", true);
            return;
        }
        if (window->GetPropertiesPanel().isVisible())
            window->GetPropertiesPanel().setVisible(false);
        if (window->GetDisplayMode() != 0)
            window->IdeaSpaceClicked();
        auto* space = Screen<IdeaSpaceComponent>();
        auto* tile = space != nullptr ? TileOf(*space, uuid) : nullptr;
        if (tile == nullptr)
        {
            a.Set("why", "no tile");
            return;
        }
        space->IdeaClicked(tile);
        a.Set("selected", space->GetSelectedIdea() == uuid);
        if (open && space->GetSelectedIdea() == uuid)
            if (auto* again = TileOf(*space, uuid))
                space->IdeaClicked(again);
        juce::Uuid now = juce::Uuid::null();
        m_cur->controller->GetIdeaUuid(now);
        a.Set("previewed", m_cur->controller->GetModelPath().isEmpty() && !now.isNull());
        // The preview plays: its model is open and its transport runs.
        a.Set("playing", !now.isNull() && m_cur->controller->GetModelPath() != DocumentOf(now).getFullPathName()
                             && m_cur->controller->GetEngineController()->GetTransport()->IsRunning());
        if (!open)
        {
            a.Set("ok", true);
            return;
        }
        // Open is the idea itself (its own folder's document, or the stand-in
        // for it while it downloads), not its preview.
        const bool opened = OpenIdea() == uuid;
        a.Set("ok", opened);
        if (!opened)
        {
            auto* cloud = m_cur->controller->GetCloudSyncController();
            a.Set("why", !record.isLocal && cloud != nullptr && cloud->IsSyncing(juce::Uuid::null())
                             ? (now == uuid ? "library syncing (its preview plays)" : "library syncing")
                             : now == uuid ? "only its preview plays" : "not opened");
        }
    }

    // Where the blocks a life of this device dropped are kept: beside the
    // device's folder (whose disk may be full).
    // (The devices' folders are siblings, "device<N>": another device's are
    // read there too.)
    juce::File DroppedFile(int index, int life, int slot) const
    {
        return m_home.getParentDirectory().getChildFile("device" + juce::String(index) + "-dropped-"
                                                        + juce::String(life) + "-" + juce::String(slot) + ".txt");
    }
    // Writes the blocks the processors dropped since the last call.
    void KeepDroppedBlocks()
    {
        if (m_host == nullptr)
            return;
        for (auto& instance : m_instances)
        {
            const auto all = m_host->Dropped(instance->slot);
            if (all.size() <= instance->droppedKept)
                continue;
            juce::String text;
            for (size_t i = instance->droppedKept; i < all.size(); ++i)
                text << juce::String(juce::int64(all[i])) << "\n";
            if (DroppedFile(m_index, m_life, instance->slot).appendText(text))
                instance->droppedKept = all.size();
        }
    }
    // The blocks the instance in `slot` of a life of this device dropped (as
    // far as they were kept).
    std::set<std::uint64_t> DroppedBlocks(int index, int life, int slot) const
    {
        std::set<std::uint64_t> blocks;
        if (index == m_index && life == m_life && m_host != nullptr)
        {
            for (const auto b : m_host->Dropped(slot))
                blocks.insert(b);
            return blocks;
        }
        juce::StringArray lines;
        DroppedFile(index, life, slot).readLines(lines);
        for (const auto& l : lines)
            if (l.trim().isNotEmpty())
                blocks.insert(std::uint64_t(l.trim().getLargeIntValue()));
        return blocks;
    }

    // The idea open in the instance (message thread): none while a
    // preview of a library's idea plays (its document is not in the idea's
    // own folder).
    juce::Uuid OpenIdea() const
    {
        juce::Uuid open = juce::Uuid::null();
        if (m_cur->controller == nullptr || m_cur->controller->GetIdeaUuid(open) != Ok || open.isNull())
            return juce::Uuid::null();
        const juce::File path(m_cur->controller->GetModelPath());
        if (path.getParentDirectory() != IdeasFolder().getChildFile(open.toString()))
            return juce::Uuid::null();
        return open;
    }

    // The notes of the open idea as its model holds them (message thread).
    std::string ReadOpenNotes()
    {
        juce::String json;
        if (m_cur->controller->GetIdeaAttributesJSONString(json) != Ok)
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

    // What a device has seen of some ideas: the tokens of the revisions,
    // and the audio files they name.
    struct Seen
    {
        std::vector<juce::var> tokens;
        std::vector<juce::var> files;
    };

    static void AddSeen(std::set<juce::String>& tokens, std::set<juce::String>& files, const juce::var& summary)
    {
        for (const auto& t : Tokens(summary.getProperty("Notes", "").toString()))
            tokens.insert(t);
        if (auto* named = summary.getProperty("Files", juce::var()).getArray())
            for (const auto& f : *named)
                files.insert(f.toString());
    }

    // `seen` with what the product read as known while the delete was
    // asked (collected since AskedSeen's Begin): the revision a delete
    // names is the newest of those.
    static void WithAskedSeen(Seen& seen)
    {
        std::set<juce::String> tokens, files;
        for (const auto& t : seen.tokens)
            tokens.insert(t.toString());
        for (const auto& f : seen.files)
            files.insert(f.toString());
        for (const auto& summary : AskedSeen::Get().End())
            AddSeen(tokens, files, summary);
        seen.tokens.assign(tokens.begin(), tokens.end());
        seen.files.assign(files.begin(), files.end());
    }

    // The clips on a track of the open idea (message thread): file name ->
    // the timeline frames from the start of its first region to the end of
    // its last.
    std::map<juce::String, std::pair<long long, long long>> ClipsOnTrack(int track) const
    {
        std::map<juce::String, std::pair<long long, long long>> clips;
        auto* idea = m_cur->controller->GetIdea();
        auto* t = idea != nullptr && track >= 0 ? idea->GetTrack(track) : nullptr;
        if (t == nullptr)
            return clips;
        const auto& v = t->GetAudioClips();
        for (int c = 0; c < v.GetNumClips(); ++c)
            if (const auto* clip = v.GetClip(unsigned(c)); clip != nullptr && clip->GetNumRegions() > 0)
                clips[juce::String(clip->GetFileName())] = {
                    std::llround(clip->GetRegionStartTime(0).GetValue() * soak::kRate),
                    std::llround(clip->GetRegionEndTime(clip->GetNumRegions() - 1).GetValue() * soak::kRate)};
        return clips;
    }

    // Everything the device has seen of these ideas: in the open idea, in
    // the document, in the device summary and in the cloud summary.
    Seen SeenOf(const std::set<juce::Uuid>& uuids)
    {
        std::set<juce::String> tokens, files;
        OnMessageThread([&] {
            juce::Uuid open;
            if (m_cur->controller->GetIdeaUuid(open) == Ok && uuids.count(open) != 0)
                for (const auto& t : Tokens(juce::String(ReadOpenNotes())))
                    tokens.insert(t);
        });
        for (const auto& uuid : uuids)
        {
            const auto doc = ReadDocument(DocumentOf(uuid));
            for (const auto& t : Tokens(doc.notes))
                tokens.insert(t);
            for (const auto& f : doc.files)
                files.insert(f);
            for (const char* suffix : {".json", "_cloud.json"})
                AddSeen(tokens, files, juce::JSON::parse(CacheFolder().getChildFile(uuid.toString() + suffix)));
        }
        return {{tokens.begin(), tokens.end()}, {files.begin(), files.end()}};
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
        a.Set("open", OpenIdea().isNull() ? juce::String() : OpenIdea().toString());
        a.Set("dropped", juce::int64(m_host != nullptr ? m_host->Dropped(m_cur->slot).size() : 0));
        a.Set("recording", m_cur->controller != nullptr && m_cur->controller->IsRecording());
        a.Set("blocks", m_host != nullptr ? juce::int64(m_host->Blocks()) : juce::int64(0));
        a.Set("notices", Array(m_cur->view.TakeNotices()));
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
                                  + (m_cur->cloud->IsSyncing(juce::Uuid::null()) ? "a pass, " : "")
                                  + juce::String(m_cur->cloud->GetIdeaSync().GetDownloadsInFlight()) + " downloads, "
                                  + (transcodes ? "a conversion" : "no conversion") + ")");
                a.Set("syncing", m_cur->cloud->IsSyncing(juce::Uuid::null()));
                a.Set("downloads", m_cur->cloud->GetIdeaSync().GetDownloadsInFlight());
                return;
            }
            m_cur->cloud->WaitForSyncCompletion(juce::Uuid::null(), left());
            deletesLeft = !m_cur->cloud->GetIdeaSync().WaitForDeletes(left());
            transcodes = false;
            if (!OnMessageThread([&] { transcodes = m_cur->controller->GetPendingTranscodeCount() > 0; }, left()))
                continue;
            DrainMessages();
            if (!m_cur->cloud->IsSyncing(juce::Uuid::null()) && m_cur->cloud->GetIdeaSync().GetDownloadsInFlight() == 0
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
            o->setProperty("pending", m_cur->cloud->IsIdeaPendingSync(uuid));
            ideas.push_back(idea);
        }
        a.Set("ideas", Array(ideas));
        std::vector<juce::var> records;
        OnMessageThread([&] {
            std::vector<TDDatabase::IdeaProperties> all;
            m_cur->controller->GetDatabaseController()->GetAllIdeas(all, TDDatabase::IIdeaDatabase::ModifiedDescending, "");
            for (const auto& r : all)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty("uuid", juce::String::fromUTF8(r.uuid.c_str()));
                o->setProperty("local", r.isLocal);
                records.push_back(juce::var(o));
            }
            juce::Uuid open = juce::Uuid::null();
            m_cur->controller->GetIdeaUuid(open);
            a.Set("openPath", m_cur->controller->GetModelPath());
            a.Set("openExists", juce::File(m_cur->controller->GetModelPath()).existsAsFile());
            a.Set("changed", m_cur->controller->HasModelChanged());
        });
        a.Set("records", Array(records));
        a.Set("syncWait", m_cur->view.SyncWaitShown());
        a.Set("blurb", m_cur->view.Blurb());
        a.Set("loggedIn", !IAppConfig::GetInstance()->GetApiSessionKey().empty());
        a.Set("key", juce::String(IAppConfig::GetInstance()->GetApiSessionKey()));
        // Deletes the device keeps until the service has answered them.
        const auto deletes = juce::JSON::parse(
            juce::File(juce::String(IAppConfig::GetInstance()->GetApplicationDataFolder(true)))
                .getChildFile(CloudDeleteQueue::kFileName));
        a.Set("deletes", deletes.isArray() ? deletes.size() : 0);
        a.Set("ok", true);
    }

    // The clocks as the product's parts read them, in milliseconds since
    // 1970 (the C library's time() in whole seconds): JUCE's time, the
    // standard library's system clock, SQLite's 'now', and the monotonic
    // clock (since the machine started), which no offset moves.
    static void ReadClocks(Answer& a)
    {
        using namespace std::chrono;
        a.Set("juce", juce::Time::currentTimeMillis());
        a.Set("chrono", juce::int64(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()));
        a.Set("time", juce::int64(std::time(nullptr)));
        a.Set("steady", juce::int64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()));
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK
            && sqlite3_prepare_v2(db, "SELECT CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)", -1,
                                  &statement, nullptr)
                   == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            a.Set("sqlite", juce::int64(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        a.Set("offset", juce::int64(td::test::WallClockOffset()));
        a.Set("ok", true);
    }

    // Looks for a take of this device's signal (run `life`) that began at a
    // frame in [k0, k1] and ended in [e0, e1] (e1 < 0: anywhere after its
    // start) in the audio files the documents on this device name.
    void FindTake(Answer& a, int of, int life, int slot, juce::int64 k0, juce::int64 k1, juce::int64 e0,
                  juce::int64 e1, const juce::File& folder, bool diskOnly)
    {
        const auto base = HostThread::Base(soak::SignalBase(of, life), slot);
        const auto dropped = DroppedBlocks(of, life, slot);
        std::vector<juce::var> near;
        // The ideas' documents, and the open idea as the musician has it: a
        // clip of a take whose save failed (a full disk) is in that idea,
        // and its next save writes it. Or the files of a folder's folders,
        // each named after its idea.
        std::vector<std::pair<juce::Uuid, std::vector<juce::File>>> ideas;
        auto named = [this](const juce::Uuid& uuid, const juce::StringArray& names) {
            std::vector<juce::File> files;
            for (const auto& name : names)
                files.push_back(DocumentOf(uuid).getSiblingFile("Audio").getChildFile(name));
            return files;
        };
        if (folder != juce::File())
        {
            for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findDirectories))
            {
                std::vector<juce::File> files;
                for (const auto& f : juce::RangedDirectoryIterator(entry.getFile(), false, "*", juce::File::findFiles))
                    files.push_back(f.getFile());
                ideas.emplace_back(juce::Uuid(entry.getFile().getFileName()), files);
            }
        }
        else
            for (const auto& uuid : KnownUuids())
                ideas.emplace_back(uuid, named(uuid, ReadDocument(DocumentOf(uuid)).files));
        // Filled on the message thread, which may still get to it after
        // the bound: read only when it did in time (every instance's).
        auto open = std::make_shared<std::vector<std::pair<juce::Uuid, juce::StringArray>>>();
        if (folder == juce::File() && !diskOnly && OnMessageThread(
                [this, open] {
                    for (auto& instance : m_instances)
                    {
                        juce::String json;
                        juce::Uuid uuid = juce::Uuid::null();
                        if (instance->controller == nullptr || instance->controller->GetIdeaUuid(uuid) != Ok
                            || uuid.isNull() || instance->controller->GetIdeaAttributesJSONString(json) != Ok)
                            continue;
                        juce::StringArray names;
                        const auto attributes = juce::JSON::parse(json);
                        if (auto* listed = attributes.getProperty("Files", juce::var()).getArray())
                            for (const auto& f : *listed)
                                names.addIfNotAlreadyThere(f.toString());
                        open->emplace_back(uuid, names);
                    }
                },
                10000))
            for (const auto& o : *open)
                ideas.emplace_back(o.first, named(o.first, o.second));
        // A take that began with a known block (started while the host was
        // held between two blocks) begins exactly there, in a take's own
        // file: an idea's preview, whose silence before the take would let
        // it begin anywhere, does not count for it.
        const bool exact = k0 == k1;
        for (const auto& [uuid, files] : ideas)
        {
            for (const auto& file : files)
            {
                if (!file.existsAsFile() || (exact && file.getFileNameWithoutExtension() == uuid.toString()))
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
                // The host frame the file's frame `i` holds, for a take that
                // began at host frame k: the blocks the processor dropped
                // reached no take, so the file skips their frames.
                auto skipDropped = [&dropped](std::uint64_t f) {
                    while (dropped.count(f / std::uint64_t(soak::kBlock)) != 0)
                        f = (f / std::uint64_t(soak::kBlock) + 1) * std::uint64_t(soak::kBlock);
                    return f;
                };
                // The frame `n` frames after `f`, past the dropped blocks: a
                // leap to the next dropped block at a time (a file with a
                // long silence first, a preview say, is `n` frames of it
                // for every frame the take may have begun at).
                auto advance = [&](std::uint64_t f, std::uint64_t n) {
                    f = skipDropped(f);
                    while (n > 0)
                    {
                        const auto next = dropped.upper_bound(f / std::uint64_t(soak::kBlock));
                        const std::uint64_t room = next == dropped.end()
                                                       ? n
                                                       : *next * std::uint64_t(soak::kBlock) - f;
                        const std::uint64_t step = std::min(n, room);
                        f = skipDropped(f + step);
                        n -= step;
                    }
                    return f;
                };
                for (juce::int64 k = exact ? k0 : std::max<juce::int64>(0, k0 - juce::int64(first)); k <= k1; ++k)
                {
                    if (dropped.count(std::uint64_t(k) / std::uint64_t(soak::kBlock)) != 0)
                        continue;
                    bool match = true;
                    size_t zeros = first;
                    std::uint64_t f = advance(std::uint64_t(k), first);
                    for (size_t i = first; i < s.size() && match; ++i, ++f)
                    {
                        f = skipDropped(f);
                        if (s[i] == 0)
                        {
                            ++zeros;
                            continue;
                        }
                        const int want = soak::SignalValue(base, f) * 32;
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
                    const juce::int64 end = juce::int64(f);
                    const bool endOk = end >= e0 && (e1 < 0 || end <= e1);
                    auto* o = new juce::DynamicObject();
                    o->setProperty("file", file.getFullPathName());
                    o->setProperty("idea", uuid.toString());
                    o->setProperty("k", k);
                    o->setProperty("end", end);
                    o->setProperty("dropped", juce::int64(zeros));
                    o->setProperty("leading", juce::int64(first));
                    // The blocks dropped from the take's start on: from the
                    // block counted as its start was asked (a block dropped
                    // while the take starts is its first), to its end.
                    const auto from = std::uint64_t(std::min(k, k0 + 2 * juce::int64(soak::kBlock)))
                                      / std::uint64_t(soak::kBlock);
                    o->setProperty("droppedBlocks",
                                   juce::int64(std::distance(dropped.lower_bound(from),
                                                             dropped.lower_bound(std::uint64_t(end) / std::uint64_t(soak::kBlock)))));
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
    const bool m_startWithView;
    std::unique_ptr<HostThread> m_host;
    // The instances the host has loaded; the one a command acts on.
    std::vector<std::unique_ptr<Instance>> m_instances;
    Instance* m_cur = nullptr;
    // The instance whose window the host is making.
    Instance* m_opening = nullptr;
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
        else if (arg == "--clock-offset")
            td::test::SetWallClockOffset(next().getLargeIntValue());
    }
    if (home.isEmpty() || service.isEmpty())
    {
        std::fprintf(stderr, "usage: td_soak_device --home DIR --service URL --device N --life L [--no-view] "
                             "[--clock-offset SECONDS]\n");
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
