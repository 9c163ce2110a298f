// Building a waveform peak cache against only decoding the same file, so
// that the pair reads as the cost of the envelope on top of the decoding it
// cannot avoid; and opening an existing cache, which is what every later
// load of the file costs. Input: a 60 s stereo 16-bit 44.1 kHz WAV file.
// The counter "audio_s_per_s" is seconds of audio handled per second.

#include "DSP/WaveEnvelope.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kSeconds = 60;
// The test file has 44100 × 60 = 2,646,000 frames per channel.
constexpr int kFrames = static_cast<int>(kRate) * kSeconds;

class Input
{
public:
    // The input is built on first use by whichever benchmark runs first. It is destroyed at
    // program exit, which deletes its folder recursively.
    static Input& Get()
    {
        static Input input;
        return input;
    }

    const juce::File& GetAudio() const { return m_audio; }
    juce::File GetPeakFile() const { return td::WaveEnvelope::GetPeakFileFor(m_audio); }

    std::unique_ptr<juce::AudioFormatReader> Open() const
    {
        juce::WavAudioFormat wav;
        // The reader owns the stream. With deleteStreamIfOpeningFails set to true, the stream is
        // also freed when opening fails.
        return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(new juce::FileInputStream(m_audio), true));
    }

    ~Input() { m_folder.deleteRecursively(); }

private:
    Input()
        : m_folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("tidemark-peak-bench-" + juce::String(juce::Random::getSystemRandom().nextInt64()))),
          m_audio(m_folder.getChildFile("take.wav"))
    {
        m_folder.createDirectory();
        juce::AudioBuffer<float> audio(2, kFrames);
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (int i = 0; i < kFrames; ++i)
        {
            // Both channels carry a 220 Hz sine at 0.4, inverted on the right. Each channel gets
            // its own Gaussian noise (σ 0.05), drawn alternately from one generator with seed 5.
            const float tone = 0.4f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * i / kRate));
            audio.setSample(0, i, tone + noise(random));
            audio.setSample(1, i, -tone + noise(random));
        }
        auto* stream = new juce::FileOutputStream(m_audio);
        juce::WavAudioFormat wav;
        // The file is 16-bit with no metadata. The writer takes ownership of the stream only when
        // it is created; otherwise the stream is deleted below. The writer is destroyed at the end
        // of the constructor, which completes the file before any benchmark opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, kRate, 2, 16, {}, 0));
        if (writer == nullptr)
            delete stream;
        else
            writer->writeFromAudioSampleBuffer(audio, 0, kFrames);
    }

    juce::File m_folder;
    juce::File m_audio;
};

void SetCounters(benchmark::State& state)
{
    // kIsRate divides the summed value by the elapsed time; for example, 10 iterations in 2 s give
    // 60 × 10 / 2 = 300 audio seconds per second.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void DecodeOnly(benchmark::State& state)
{
    auto& input = Input::Get();
    // The file is read in chunks of 65536 frames: 40 full chunks and a last one of 24,560 frames,
    // which the min below yields.
    juce::AudioBuffer<float> buffer(2, 1 << 16);
    for (auto _ : state)
    {
        // The file is reopened each iteration, as in BuildCache, so both timings include opening
        // and the pair differs only in the envelope work.
        auto reader = input.Open();
        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += buffer.getNumSamples())
        {
            const int n = static_cast<int>(std::min<juce::int64>(buffer.getNumSamples(), reader->lengthInSamples - pos));
            reader->read(&buffer, 0, n, pos, true, true);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }
    SetCounters(state);
}

void BuildCache(benchmark::State& state)
{
    auto& input = Input::Get();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Deleting the cache while paused makes every timed call build it afresh rather than open
        // it.
        input.GetPeakFile().deleteFile();
        state.ResumeTiming();
        auto reader = input.Open();
        td::WaveEnvelope envelope;
        const auto frames = envelope.ReadEnvelopeForAudioFile(reader.get(), input.GetAudio());
        // The call must return the file's frame count. Any other value marks the run as failed.
        if (frames != kFrames)
            state.SkipWithError("no cache");
        benchmark::DoNotOptimize(frames);
    }
    SetCounters(state);
}

void OpenExistingCache(benchmark::State& state)
{
    auto& input = Input::Get();
    {
        auto reader = input.Open();
        td::WaveEnvelope envelope;
        envelope.ReadEnvelopeForAudioFile(reader.get(), input.GetAudio());
    }
    for (auto _ : state)
    {
        auto reader = input.Open();
        td::WaveEnvelope envelope;
        benchmark::DoNotOptimize(envelope.ReadEnvelopeForAudioFile(reader.get(), input.GetAudio()));
    }
    SetCounters(state);
}

BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildCache)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenExistingCache)->Unit(benchmark::kMicrosecond);
} // namespace
