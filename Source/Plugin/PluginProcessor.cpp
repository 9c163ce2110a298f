#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "CloudSync/CloudSync.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>

using td::IPluginController;

namespace
{
// MemoryBlock's assignment copies through a null pointer when the source is
// empty; the sanitizers rightly stop on that.
void CopyBlock(juce::MemoryBlock& dest, const juce::MemoryBlock& source)
{
    if (source.isEmpty())
        dest.reset();
    else
        dest = source;
}

bool SameBlock(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || a == b);
}

// Controllers made by the plug-in get the real cloud client; installed once
// for the process, before the first instance makes its controller.
void InstallCloudClientOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { td::CloudSync::InstallAsDefaultCloudClient(); });
}
} // namespace

// The processor's foothold on the message thread: runs work there on the
// processor's behalf, and its timer picks up what the audio thread raised.
// Posted work holds it by shared pointer; once the processor detaches, work
// that arrives later finds no processor and does nothing. It is always
// deleted on the message thread (it is a timer).
class TidemarkPluginAudioProcessor::MessageSide : public juce::Timer
{
public:
    explicit MessageSide(TidemarkPluginAudioProcessor* processor) : m_processor(processor) {}
    ~MessageSide() override { stopTimer(); }

    using Work = std::function<void(TidemarkPluginAudioProcessor&)>;

    // Runs `work` now when called on the message thread (or when there is no
    // message manager at all), otherwise posts it there.
    static void Run(const std::shared_ptr<MessageSide>& side, Work work)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread())
        {
            side->Call(work);
            return;
        }
        juce::MessageManager::callAsync([side, work = std::move(work)] { side->Call(work); });
    }

    void Call(const Work& work)
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_processor != nullptr)
            work(*m_processor);
    }

    // Waits for work that is running, then lets no more reach the processor.
    void Detach()
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_processor = nullptr;
    }

    static bool OnMessageThreadOrNone()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm == nullptr || mm->isThisTheMessageThread();
    }

private:
    void timerCallback() override
    {
        Call([](TidemarkPluginAudioProcessor& p) { p.ServiceAudioThreadRequests(); });
    }

    std::recursive_mutex m_mutex;
    TidemarkPluginAudioProcessor* m_processor;
};

TidemarkPluginAudioProcessor::TidemarkPluginAudioProcessor()
    : TidemarkPluginAudioProcessor(td::GetDefaultPluginControllerFactory())
{
    InstallCloudClientOnce();
}

TidemarkPluginAudioProcessor::TidemarkPluginAudioProcessor(td::PluginControllerFactory factory)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      m_factory(std::move(factory)),
      m_ownTransport(wrapperType == wrapperType_Standalone),
      m_messageSide(std::make_shared<MessageSide>(this))
{
    m_audioFormat.m_inputChannels.setRange(0, 2, true);
}

TidemarkPluginAudioProcessor::~TidemarkPluginAudioProcessor()
{
    m_audioController.store(nullptr);
    m_messageSide->Detach();

    // The controller saves and shuts down on the message thread: here when
    // the host destroys us there, otherwise posted, without waiting.
    std::shared_ptr<IPluginController> controller(m_controller.release());
    if (MessageSide::OnMessageThreadOrNone())
    {
        if (controller != nullptr)
            controller->Quit();
        controller.reset();
        m_messageSide->stopTimer();
        m_messageSide.reset();
        return;
    }
    juce::MessageManager::callAsync([controller, side = m_messageSide]() mutable {
        if (controller != nullptr)
            controller->Quit();
        controller.reset();
        side->stopTimer();
        side.reset();
    });
    m_messageSide.reset();
}

// --- host calls ------------------------------------------------------------------

bool TidemarkPluginAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* TidemarkPluginAudioProcessor::createEditor()
{
    return new TidemarkPluginAudioProcessorEditor(*this);
}

bool TidemarkPluginAudioProcessor::hasEditor() const
{
    return true;
}

void TidemarkPluginAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // The audio thread is not running now: size the block copy for the
    // largest buffer the host announced, so blocks never allocate.
    const int channels = std::max({2, getTotalNumInputChannels(), getTotalNumOutputChannels()});
    m_inputBuffer.setSize(channels, std::max(1, samplesPerBlock), false, true, false);
    m_outputBuffer.setSize(channels, std::max(1, samplesPerBlock), false, true, false);
    MessageSide::Run(m_messageSide, [sampleRate, samplesPerBlock](TidemarkPluginAudioProcessor& p) {
        p.PrepareOnMessageThread(sampleRate, samplesPerBlock);
    });
}

void TidemarkPluginAudioProcessor::PrepareOnMessageThread(double sampleRate, int blockSize)
{
    m_prepared = true;
    m_preparedRate = sampleRate;
    m_preparedBlockSize = blockSize;
    if (m_controller == nullptr && CreateController() == nullptr)
        return;
    StartStreaming();
}

void TidemarkPluginAudioProcessor::StartStreaming()
{
    if (m_config != nullptr)
        m_config->GetFollowHostTimeline(); // fills the value the audio thread reads

    auto* bus = getBus(true, 0);
    const int nIn = bus != nullptr ? bus->getNumberOfChannels() : 0;
    bus = getBus(false, 0);
    const int nOut = bus != nullptr ? bus->getNumberOfChannels() : 0;
    m_audioFormat.m_sampleRate = m_preparedRate;
    m_audioFormat.m_blockSize = m_preparedBlockSize;
    m_audioFormat.m_inputChannels.clear();
    m_audioFormat.m_inputChannels.setRange(0, nIn, true);
    m_audioFormat.m_outputChannels.clear();
    m_audioFormat.m_outputChannels.setRange(0, nOut, true);

    auto* engine = m_controller != nullptr ? m_controller->GetEngine() : nullptr;
    if (engine == nullptr)
        return;
    engine->SetAudioFormat(m_audioFormat);
    if (engine->IsStreaming())
        engine->StopStreaming();
    engine->StartStreaming();
}

void TidemarkPluginAudioProcessor::releaseResources()
{
    MessageSide::Run(m_messageSide, [](TidemarkPluginAudioProcessor& p) {
        p.m_prepared = false;
        if (p.m_controller != nullptr)
            if (auto* engine = p.m_controller->GetEngine())
                engine->StopStreaming();
    });
}

IPluginController* TidemarkPluginAudioProcessor::CreateController()
{
    jassert(MessageSide::OnMessageThreadOrNone());
    if (m_controller != nullptr)
    {
        // Withdraw the old one from the audio thread and wait out a block
        // that may still use it.
        m_audioController.store(nullptr);
        if (auto* engine = m_controller->GetEngine())
        {
            const std::lock_guard<std::recursive_mutex> lock(engine->GetStreamMutex());
        }
        m_controller->Quit();
        m_controller.reset();
    }
    if (!m_factory)
        return nullptr;
    auto controller = m_factory();
    if (controller == nullptr)
        return nullptr;

    m_config = td::IAppConfig::GetInstance();
    m_controller = std::move(controller);
    m_controller->SetRunsOwnTransport(m_ownTransport);
    if (auto* engine = m_controller->GetEngine())
        engine->GetAudioFormat(m_audioFormat);
    m_audioController.store(m_controller.get(), std::memory_order_release);
    if (m_messageSide != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        m_messageSide->startTimer(kServiceIntervalMs);

    // A state the host restored before there was a controller.
    bool pending = false;
    juce::MemoryBlock state;
    {
        const std::lock_guard<std::mutex> lock(m_stateMutex);
        pending = m_pendingStateToApply;
        CopyBlock(state, m_lastState);
    }
    if (pending)
        ApplyStateOnMessageThread(state);
    if (m_prepared)
        StartStreaming();
    return m_controller.get();
}

// --- project state ---------------------------------------------------------------

void TidemarkPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (MessageSide::OnMessageThreadOrNone())
    {
        WriteStateOnMessageThread(destData);
        return;
    }
    struct Request
    {
        juce::WaitableEvent done;
        juce::MemoryBlock data;
    };
    auto request = std::make_shared<Request>();
    MessageSide::Run(m_messageSide, [request](TidemarkPluginAudioProcessor& p) {
        p.WriteStateOnMessageThread(request->data);
        request->done.signal();
    });
    if (request->done.wait(kStateWaitMs))
    {
        CopyBlock(destData, request->data);
        return;
    }
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    CopyBlock(destData, m_lastState);
}

void TidemarkPluginAudioProcessor::WriteStateOnMessageThread(juce::MemoryBlock& data)
{
    {
        const std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_controller == nullptr || m_pendingStateToApply)
        {
            // Nothing opened yet: the project keeps what it had.
            CopyBlock(data, m_lastState);
            return;
        }
    }
    m_controller->SaveOpenIdea();
    if (m_awaitingProjectIdea)
    {
        if (!UserOpenedAnotherIdea())
        {
            // The idea the project names has not opened here yet: the
            // project keeps its link to it.
            const std::lock_guard<std::mutex> lock(m_stateMutex);
            CopyBlock(data, m_lastState);
            return;
        }
        m_awaitingProjectIdea = false;
    }
    td::ProjectState state;
    m_controller->WriteProjectState(state);
    state.ToBinary(data);
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    CopyBlock(m_lastState, data);
}

void TidemarkPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    juce::MemoryBlock copy;
    if (data != nullptr && sizeInBytes > 0)
        copy.append(data, static_cast<size_t>(sizeInBytes));
    {
        const std::lock_guard<std::mutex> lock(m_stateMutex);
        CopyBlock(m_lastState, copy);
        m_pendingStateToApply = true;
    }
    MessageSide::Run(m_messageSide, [copy](TidemarkPluginAudioProcessor& p) {
        if (p.m_controller != nullptr)
            p.ApplyStateOnMessageThread(copy);
    });
}

void TidemarkPluginAudioProcessor::ApplyStateOnMessageThread(const juce::MemoryBlock& data)
{
    {
        const std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_pendingStateToApply || !SameBlock(data, m_lastState))
            return; // a newer state came meanwhile; its own call applies it
        m_pendingStateToApply = false;
    }
    m_awaitingProjectIdea = false;
    if (m_controller == nullptr)
        return;
    td::ProjectState state;
    if (td::ProjectState::FromBinary(data.getData(), static_cast<int>(data.getSize()), state) != td::Ok)
        return; // no "Idea" element: nothing to open
    juce::File ideaFile;
    td::Result resolved = td::InvalidArgument;
    if (m_config != nullptr)
        resolved = state.ResolveIdeaFile(juce::File(m_config->GetIdeasFolder()), ideaFile);
    if (resolved == td::InvalidArgument)
    {
        // Names nothing this machine could ever open: only the view data.
        state.uuid = juce::Uuid::null();
        m_controller->RestoreProjectState(state, {});
        return;
    }
    m_awaitingProjectIdea = m_controller->RestoreProjectState(state, ideaFile) != td::Ok;
    m_openWhenRefused = m_awaitingProjectIdea ? m_controller->GetOpenIdea() : juce::Uuid::null();
    m_awaitedState = state;
    m_awaitedState.hasViewData = false; // applied once, now
    m_ticksToRetry = kRetryProjectIdeaTicks;
}

void TidemarkPluginAudioProcessor::RetryProjectIdea()
{
    if (!m_awaitingProjectIdea || m_controller == nullptr || --m_ticksToRetry > 0)
        return;
    m_ticksToRetry = kRetryProjectIdeaTicks;
    if (UserOpenedAnotherIdea())
    {
        m_awaitingProjectIdea = false;
        return;
    }
    // The idea that was open when the restore was refused is closed for
    // the project's idea only once that loses nothing (its changes saved,
    // no take running): until then the close would be refused again.
    if (!m_openWhenRefused.isNull() && m_controller->HasUnsavedWork())
        return;
    // Tried again once its document is here (a sync brought it) and no
    // other instance has it open.
    juce::File ideaFile;
    if (m_config == nullptr
        || m_awaitedState.ResolveIdeaFile(juce::File(m_config->GetIdeasFolder()), ideaFile) != td::Ok
        || m_controller->IsIdeaOpenElsewhere(m_awaitedState.uuid))
        return;
    if (m_controller->RestoreProjectState(m_awaitedState, ideaFile) == td::Ok)
        m_awaitingProjectIdea = false;
}

bool TidemarkPluginAudioProcessor::UserOpenedAnotherIdea()
{
    const juce::Uuid open = m_controller->GetOpenIdea();
    if (open.isNull())
        m_openWhenRefused = juce::Uuid::null(); // closed: the next idea opened here is the user's
    return !open.isNull() && open != m_openWhenRefused;
}

// --- message-thread service --------------------------------------------------------

void TidemarkPluginAudioProcessor::ServiceAudioThreadRequests()
{
    if (m_controller != nullptr)
        m_controller->ServiceMessageThread();
    RetryProjectIdea();
    if (m_adoptTempoRequested.exchange(false) && m_controller != nullptr && m_useHostTempo.load())
    {
        const auto beats = static_cast<std::uint32_t>(m_hostBeatsPerMeasure.load());
        const auto note = static_cast<std::uint32_t>(m_hostBeatNote.load());
        if (td::IsAcceptableHostSignature(static_cast<int>(beats), static_cast<int>(note))
            && td::IsAcceptableHostTempo(m_hostTempo.load()))
            m_controller->AdoptHostTempo(
                td::TempoSignature(td::TimeSignature(beats, static_cast<td::TimeSignature::NoteType>(note)),
                                   m_hostTempo.load()));
    }
    if (m_finishTakeRequested.load(std::memory_order_acquire))
    {
        if (m_controller != nullptr)
            m_controller->FinishRecording();
        m_finishTakeRequested.store(false, std::memory_order_release);
    }
    if (m_tempoQuestionRequested.exchange(false))
    {
        if (m_controller == nullptr)
        {
            m_hostTempoQuestionOpen.store(false);
            return;
        }
        std::weak_ptr<MessageSide> side = m_messageSide;
        const bool asked = m_controller->AskToAdoptHostTempo([side](bool yes) {
            if (auto alive = side.lock())
                alive->Call([yes](TidemarkPluginAudioProcessor& p) {
                    p.m_useHostTempo.store(yes);
                    p.m_mayAskHostTempo.store(false);
                    p.m_hostTempoQuestionOpen.store(false);
                });
        });
        if (!asked)
            m_hostTempoQuestionOpen.store(false);
    }
}

// --- audio thread ----------------------------------------------------------------

void TidemarkPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    auto* controller = m_audioController.load(std::memory_order_acquire);
    if (controller == nullptr)
    {
        // A host's audio passes unchanged until there is an engine. The
        // stand-alone program's block holds its own input: passed on, it
        // would reach the speakers (a feedback loop), so it plays silence.
        if (m_ownTransport)
            buffer.clear();
        return;
    }

    const auto* inBus = getBus(true, 0);
    const auto* outBus = getBus(false, 0);
    const int nIn = inBus != nullptr ? inBus->getNumberOfChannels() : 0;
    const int nOut = std::min(outBus != nullptr ? outBus->getNumberOfChannels() : 0, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    auto* engine = controller->GetEngine();
    // The open idea as it was handed to this thread: none while no idea is
    // open or while it changes (silence; nothing waits).
    if (engine == nullptr || !engine->BeginAudioPass())
    {
        buffer.clear();
        return;
    }
    struct PassEnd
    {
        td::IEngine& engine;
        ~PassEnd() { engine.EndAudioPass(); }
    } passEnd{*engine};

    auto& streamMutex = engine->GetStreamMutex();
    bool locked = false;
    for (int attempt = 0; attempt < kStreamLockAttempts && !locked; ++attempt)
        locked = streamMutex.try_lock();
    if (!locked)
    {
        if (m_hostPlayedWhileRecording)
            m_framesDroppedWhileRecording += numSamples;
        m_droppedBlocks.fetch_add(1, std::memory_order_relaxed);
        // A take that runs misses this block: the recorder counts it, and
        // the user is told when the take stops.
        engine->AddMissedFrames(numSamples);
        buffer.clear();
        return;
    }

    int engineIn = 0;
    int engineOut = 0;
    engine->GetChannelCounts(engineIn, engineOut);
    if (engineIn != nIn || engineOut != nOut)
    {
        m_audioFormat.m_inputChannels.clear();
        m_audioFormat.m_inputChannels.setRange(0, nIn, true);
        m_audioFormat.m_outputChannels.clear();
        m_audioFormat.m_outputChannels.setRange(0, nOut, true);
        engine->SetAudioFormat(m_audioFormat);
        if (engine->IsStreaming())
            engine->StopStreaming();
        engine->StartStreaming();
    }

    bool process = true;
    // Inside a host the idea follows the host's play head; the stand-alone
    // program's play head never plays, and there the idea's own transport
    // decides alone.
    if (!m_ownTransport)
        syncPlayHead(process);
    // A take the host ended stays closed until the message thread has
    // finished it: no block reaches the recorder meanwhile.
    if (m_finishTakeRequested.load(std::memory_order_acquire))
        process = false;

    m_inputBuffer.makeCopyOf(buffer, true);
    m_outputBuffer.setDataToReferTo(buffer.getArrayOfWritePointers(), nOut, numSamples);
    m_outputBuffer.clear();
    // Live, clips play what was read ahead of them; a host's offline render
    // reads every frame.
    engine->SetReadsAhead(!isNonRealtime());
    if (process)
        engine->PullAudioBuffer(m_inputBuffer, m_outputBuffer);

    streamMutex.unlock();
}

void TidemarkPluginAudioProcessor::MoveTransportTo(td::ITransport& transport, long long position) noexcept
{
    transport.Seek(td::Time::Samples(std::max(0LL, position)), false, true);
    m_lastHostPosition = position;
}

void TidemarkPluginAudioProcessor::StopRecordingFromHost(td::ITransport& transport) noexcept
{
    // Capture ends here, at once; the file work happens on the message thread.
    m_finishTakeRequested.store(true, std::memory_order_release);
    transport.Stop(false);
    m_lastHostPosition = -1;
    m_hostPlayedWhileRecording = false;
    m_framesDroppedWhileRecording = 0;
}

void TidemarkPluginAudioProcessor::syncPlayHead(bool& process) noexcept
{
    auto* controller = m_audioController.load(std::memory_order_acquire);
    if (controller == nullptr)
        return;
    auto* engine = controller->GetEngine();
    if (engine == nullptr)
        return;
    auto* transport = engine->GetTransport();
    auto* timeManager = engine->GetTimeManager();
    if (transport == nullptr || timeManager == nullptr)
        return;
    td::HostPosition host;
    if (!td::ReadHostPosition(getPlayHead(), host))
        return;

    // Some hosts give a position only in blocks where their transport
    // changed (the LV2 wrapper has a play head only when the host sent one):
    // the host's start is the stopped-to-playing edge between two positions.
    const bool hostStarted = host.playing && !m_hostWasPlaying;
    m_hostWasPlaying = host.playing;

    const bool rec = controller->IsRecording() && !m_finishTakeRequested.load(std::memory_order_acquire);
    const bool offline = isNonRealtime();
    const bool follow = offline || (m_config != nullptr && m_config->GetFollowHostTimeline());

    if (!rec)
    {
        controller->HideBlurbMessage();
        m_hostPlayedWhileRecording = false;
        m_framesDroppedWhileRecording = 0;
        if (!follow)
            return;
    }

    process = (!rec || host.playing) && host.samples >= 0;

    long long pos = 0;
    transport->GetPosition(&pos);

    if (host.playing)
    {
        if (!rec && !offline && controller->IsIdeaPageShown())
        {
            const td::TempoSignature idea(timeManager->GetTimeSignature(), timeManager->GetTempo());
            const auto wanted = td::AdoptHostTempoSignature(host, idea);
            const bool differs = wanted.GetTempo() != idea.GetTempo()
                                 || wanted.GetTimeSignature() != idea.GetTimeSignature();
            // Only an idea shorter than one second takes the host's values.
            const bool shortIdea = !differs || std::trunc(controller->GetIdeaDurationSeconds()) == 0.0;
            if (shortIdea && differs && m_mayAskHostTempo.load() && !m_useHostTempo.load()
                && !m_hostTempoQuestionOpen.load())
            {
                m_hostTempoQuestionOpen.store(true);
                m_tempoQuestionRequested.store(true);
            }
            if (shortIdea && differs && m_useHostTempo.load())
            {
                m_hostTempo.store(wanted.GetTempo());
                m_hostBeatsPerMeasure.store(static_cast<int>(wanted.GetTimeSignature().GetBeatsPerMeasure()));
                m_hostBeatNote.store(static_cast<int>(wanted.GetTimeSignature().GetBeatNote()));
                m_adoptTempoRequested.store(true, std::memory_order_release);
            }
        }

        // While the host is stopped the transport already stands at the
        // host's position, so a start from there differs in nothing but the
        // edge: it starts the transport all the same.
        const bool startHere = hostStarted && !rec && !transport->IsRunning();
        // Stopped in the window (Play, or Record ending a take) while the
        // host rolls on: the idea stays where it stopped until the host
        // starts again or the user plays it, instead of jumping to the host's
        // position at the next block.
        if (!rec && !hostStarted && !transport->IsRunning() && m_ideaRanWithHost)
            return;
        if ((pos != host.samples || startHere) && follow)
        {
            if (!rec)
            {
                transport->Stop(false);
                MoveTransportTo(*transport, host.samples);
                transport->Start(true);
            }
            else if (!m_hostPlayedWhileRecording)
            {
                MoveTransportTo(*transport, host.samples);
                m_hostPlayedWhileRecording = true;
                controller->HideBlurbMessage();
            }
            else
            {
                m_hostPlayedWhileRecording = true;
                controller->HideBlurbMessage();
                // Blocks dropped for a busy stream lock left the transport
                // behind the host by their frames: that is no jump.
                const auto jumpLimit = static_cast<long long>(1.5 * m_inputBuffer.getNumSamples());
                const long long expected = pos + m_framesDroppedWhileRecording;
                if (host.samples >= 0 && std::llabs(expected - host.samples) > jumpLimit)
                    StopRecordingFromHost(*transport);
            }
        }
        else if (rec)
        {
            m_hostPlayedWhileRecording = true;
            controller->HideBlurbMessage();
        }
        // A take this processor ended (the host jumped) is not the user's
        // stop: the idea goes on with the host.
        m_ideaRanWithHost = transport->IsRunning();
        return;
    }
    m_ideaRanWithHost = false;

    if (!transport->IsRunning() && follow && host.samples != pos && host.samples != m_lastHostPosition)
        MoveTransportTo(*transport, host.samples);

    if (transport->GetHostStartedTransport())
    {
        if (rec)
            StopRecordingFromHost(*transport);
        else
        {
            transport->Stop(false);
            m_lastHostPosition = -1;
            m_hostPlayedWhileRecording = false;
            m_framesDroppedWhileRecording = 0;
        }
    }
    else if (rec && m_hostPlayedWhileRecording)
    {
        StopRecordingFromHost(*transport);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TidemarkPluginAudioProcessor();
}
