#include "Engine/Engine.h"

#include "Core/DebugLog.h"
#include "Engine/Transcoder.h"

#include <algorithm>

namespace td
{
namespace
{
// Frames rendered and written per step of a bounce.
constexpr int kBounceBlockFrames = 1000;
// A bounce writes a stereo 16-bit file.
constexpr int kBounceChannels = 2;
constexpr int kBounceBitsPerSample = 16;
// Writer quality option ("VBR quality 6" for MP3; WAV ignores it).
constexpr int kBounceQualityOptionIndex = 6;
} // namespace

// Renders the open idea offline, from the start of the timeline to its audio
// end, through the same graph, time manager and transport that play it live,
// and writes the mix to `file`.
//
// The stream lock is held for the whole render, so the live callback outputs
// silence meanwhile. The engine is left as it was found (format, bouncing
// flag, stream running) except for the transport, which ends stopped at the
// snapped position it had before. The file is written beside the target and
// replaces it only when everything succeeded: a failed bounce leaves no new
// file and an existing target as it was.
//
// Ok; WrongState without a processor graph (the stream then stays stopped);
// Failed when no writer claims the file's extension or the writer cannot be
// created; WriteFailed when the file cannot be created or a write fails.
Result Engine::BounceAudio(const juce::File& file)
{
    m_transport->Stop(false);
    StopStreaming();
    if (m_graph.load() == nullptr)
        return WrongState;

    long long position = 0;
    AudioFileWriteTarget target(file);
    Result result = Ok;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamLock);
        m_bounceListeners.Call([](BounceProgressListener& l) { l.BounceStarted(); });

        m_transport->GetPosition(&position);
        m_transport->Seek(Time::Samples(0LL), true, false);
        m_transport->Start(false);
        m_bouncing.exchange(1);

        const AudioFormat savedFormat = m_audioFormat;
        AudioFormat bounceFormat;
        bounceFormat.m_sampleRate = savedFormat.m_sampleRate != 0.0 ? savedFormat.m_sampleRate : 44100.0;
        bounceFormat.m_blockSize = kBounceBlockFrames;
        bounceFormat.m_inputChannels.setRange(0, 2, true);
        bounceFormat.m_outputChannels.clear();
        bounceFormat.m_outputChannels.setRange(0, 2, true);

        juce::AudioFormat* writerFormat = GetAudioFormatForExtension(file.getFileExtension(), true);
        if (writerFormat == nullptr)
        {
            TD_DBG("ERROR: Engine::BounceAudio no writer for " << file.getFullPathName());
            result = Failed;
        }
        else
        {
            result = target.Open(*writerFormat, bounceFormat.m_sampleRate, kBounceChannels, kBounceBitsPerSample,
                                 kBounceQualityOptionIndex, kBounceBlockFrames);
        }

        if (result == Ok)
        {
            SetAudioFormat(bounceFormat);
            m_bounceBuffer.setSize(kBounceChannels, kBounceBlockFrames, false, true, false);
            m_bounceBuffer.clear();

            m_listeners.Call([](IEngine::Listener& l) { l.EngineStarting(); });

            const long long total = m_timeManager != nullptr
                                        ? m_timeManager->ToSamples(m_transport->GetAudioEnd()).GetTruncated()
                                        : 0;
            long long left = total;
            while (left > 0)
            {
                m_listeners.Call([](IEngine::Listener& l) { l.Tick(kBounceBlockFrames); });

                if (!m_bounceListeners.IsEmpty())
                {
                    const float fraction = static_cast<float>(total - left) / static_cast<float>(total);
                    m_bounceListeners.Call([fraction](BounceProgressListener& l) { l.BounceProgress(fraction); });
                }

                const int n = static_cast<int>(std::min<long long>(left, kBounceBlockFrames));
                result = target.Write(m_bounceBuffer, n);
                if (result != Ok)
                {
                    TD_DBG("ERROR: Engine::BounceAudio writing " << file.getFullPathName() << " failed at frame "
                                                                 << (total - left));
                    break;
                }

                for (int ch = 0; ch < m_bounceBuffer.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::clear(m_bounceBuffer.getWritePointer(ch), kBounceBlockFrames);
                left -= n;
            }

            // The file is complete (or gone) before anyone hears that the
            // bounce stopped.
            result = result == Ok ? target.Commit() : result;
            m_listeners.Call([](IEngine::Listener& l) { l.EngineStopped(); });
        }

        if (result != Ok)
            target.Abandon();
        m_bounceListeners.Call([](BounceProgressListener& l) { l.BounceStopped(); });

        // Restored while the stream lock is still held, so that the next
        // holder (the audio callback) never meets the bounce format or the
        // bouncing flag.
        SetAudioFormat(savedFormat);
        m_bouncing.exchange(0);
    }

    m_transport->Stop(false);
    m_transport->Seek(Time::Samples(position), true, false);
    StartStreaming();
    return result;
}

Result Engine::TranscodeFile(const juce::File& source, juce::File& destination)
{
    return Transcoder::Transcode(*this, source, destination);
}
} // namespace td
