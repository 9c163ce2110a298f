#pragma once

// The graph node that turns a clip list into audio. On every audio pass it
// finds where on the timeline the buffer starts, folds that into its own loop
// range when looping, asks each clip for the part of each region near the
// buffer (found through the clip's region order index, so the cost does not
// grow with the regions elsewhere) that falls into it (with the edge fades) and writes the result into the
// output, either replacing what is there (the track players) or mixing into
// it (the metronome). Clips are visited in list order, newest last, so in
// replace mode the newest take wins wherever it has audio - and only there: a
// region writes exactly the frames it produced, so a take that ends inside a
// buffer leaves the older take audible for the rest of it.
//
// Threads: Process runs on the audio thread; the loop settings, the mute flag,
// the output mode and the clip list binding are written on the message thread
// and read once per call without locks. The clip list and each clip are only
// tried on the audio thread (silence for the buffer, respectively the clip,
// when busy). Buffers are sized by SetAudioFormat for the announced block
// size; a longer buffer is rendered in slices of that size, so nothing on the
// audio thread allocates or writes out of bounds.

#include "Engine/AudioClipVector.h"
#include "Engine/ITransport.h"
#include "Engine/ProcessorSource.h"
#include "Engine/TimeValues.h"

#include <atomic>

namespace td
{
class ClipProcessorSource : public ProcessorSource, private ITransport::Listener
{
public:
    enum OutputMode : int
    {
        Mix = 0,
        Replace = 1
    };

    // The most channels a played file may have; files with more are skipped.
    static constexpr int kMaxFileChannels = 8;

    explicit ClipProcessorSource(IEngine* engine);
    ~ClipProcessorSource() override;

    // Renders one pass (audio thread); 0. While the transport is stopped
    // nothing plays, and the clips' read-ahead readers are told what a start
    // from the transport's position reads first.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    // The processor's; also hears from the transport (until Finalize), so
    // that a position set while stopped, or a start, is read ahead at once
    // and not only when the engine next pulls.
    Result Initialize() override;
    Result Finalize() override;
    // Sizes the temporary buffer for the format's block size, passes the
    // format to the processor, sets the fade length (3 ms, rounded half to
    // even) and prepares the bound clip list for playback; 0.
    Result SetAudioFormat(AudioFormat* format) override;

    // The clip list played (not owned); null plays nothing.
    void SetAudioClips(AudioClipVector* clips);
    AudioClipVector* GetAudioClips() const noexcept { return m_clips.load(std::memory_order_acquire); }

    // Loop flag only.
    void SetIsLoop(bool loop) noexcept { m_loop.store(loop); }
    // Loop flag and range: n < 0 loops over the clip list's range, otherwise
    // from 0 to n samples.
    void SetIsLoop(bool loop, long long n);
    bool GetIsLoop() const noexcept { return m_loop.load(); }
    // Flips the loop flag and re-applies the range through SetLoopStart and
    // SetLoopEnd.
    void ToggleLoop();
    // Set one end of the loop range, keeping the range non-empty (the other
    // end moves by a measure when needed).
    void SetLoopStart(const Time& t);
    void SetLoopEnd(const Time& t);
    Time GetLoopStart() const noexcept { return m_loopStart.Load(); }
    Time GetLoopEnd() const noexcept { return m_loopEnd.Load(); }

    void SetMute(bool mute) noexcept { m_mute.store(mute); }
    bool GetMute() const noexcept { return m_mute.load(); }
    void SetOutputMode(int mode) noexcept { m_outputMode.store(mode); }
    int GetOutputMode() const noexcept { return m_outputMode.load(); }
    void SetPlayDuringCountIn(bool play) noexcept { m_playDuringCountIn.store(play); }
    bool GetPlayDuringCountIn() const noexcept { return m_playDuringCountIn.load(); }

    // Samples of the fade at each region edge (0 before SetAudioFormat).
    int GetFadeLength() const noexcept { return m_fadeLength; }
    // Samples rendered in one slice at most (the announced block size).
    int GetSliceCapacity() const noexcept { return m_sliceCapacity; }
    // Region reads that were silence because their frames had not been read
    // ahead yet (live playback only; see IEngine::ReadsAhead).
    long long GetMissedReads() const noexcept { return m_missedReads.load(std::memory_order_relaxed); }

protected:
    // False for a node whose clips play on a timeline of their own (not the
    // transport's): a start from the transport's position tells it nothing.
    bool m_primesOnTransport = true;

    // Renders `numSamples` frames into `buffer` from `startSample` on, with
    // the clips read from position `e` of their own timeline on; when
    // `looping` (and le > ls) the read position wraps from `le` back into
    // [ls, le]. The buffer is not cleared first; audio thread only.
    Result RenderClips(long long e, bool looping, long long ls, long long le, int& flags,
                       juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

private:
    // ITransport::Listener (any thread: locks are only tried).
    void SetTransportTime(const Time& t) override;
    void SnapTransportTime(const Time& t) override;
    void TransportStart() override;
    void PrimeForStart();
    // Where a start from the stopped transport plays first.
    long long StartPosition(ITimeManager& tm, ITransport& transport) const;
    // Names to the readers of the clips near `e` what a start there reads
    // (the list lock held).
    void HintStoppedClips(AudioClipVector& clips, ITimeManager& tm, long long e) const;

    void WriteRegion(const juce::AudioBuffer<float>& source, int offset, int count,
                     juce::AudioBuffer<float>& destination, int destinationStart, bool replace) const;

    juce::AudioBuffer<float> m_temp;
    std::atomic<bool> m_mute{false};
    std::atomic<int> m_outputMode{Replace};
    std::atomic<bool> m_loop{false};
    std::atomic<AudioClipVector*> m_clips{nullptr};
    AtomicTime m_loopEnd;
    AtomicTime m_loopStart;
    std::atomic<bool> m_playDuringCountIn{false};
    std::atomic<long long> m_missedReads{0};
    int m_fadeLength = 0;
    int m_sampleRate = 0;
    int m_sliceCapacity = 0;
    double m_formatRate = 0.0;
    ITransport* m_listeningTo = nullptr; // the transport that tells us of seeks and starts
};
} // namespace td
