// Our linked MP3 writer against the `lame` command-line encoder on the same
// WAV input, bit rate and quality, so that the pair reads as a ratio. Both
// read the WAV file and write an MP3 file, measured in wall-clock time (the
// command-line encoder runs in a child process).

#include "Engine/Mp3Writer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kSeconds = 20;
constexpr int kFrames = int(kSampleRate) * kSeconds;
constexpr int kCbr128Index = 18; // "128 Kb/s CBR"

// A temporary folder with a 20 s stereo 16-bit WAV file of tones and noise,
// made once and removed at exit.
class Input
{
public:
    static Input& Get()
    {
        static Input input;
        return input;
    }

    const juce::File& GetWav() const { return m_wav; }
    juce::File GetOutput(const char* name) const { return m_folder.getChildFile(name); }

    ~Input() { m_folder.deleteRecursively(); }

private:
    Input()
        : m_folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("tidemark-mp3-bench-" + juce::String(juce::Random::getSystemRandom().nextInt64()))),
          m_wav(m_folder.getChildFile("input.wav"))
    {
        m_folder.createDirectory();
        juce::AudioBuffer<float> audio(2, kFrames);
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        for (int i = 0; i < kFrames; ++i)
        {
            const double t = i / kSampleRate;
            const float tones = float(0.3 * std::sin(2.0 * 3.141592653589793 * 220.0 * t)
                                      + 0.15 * std::sin(2.0 * 3.141592653589793 * 1318.5 * t));
            audio.setSample(0, i, tones + noise(rng));
            audio.setSample(1, i, 0.8f * tones + noise(rng));
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(m_wav.createOutputStream().release(), kSampleRate, 2, 16, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer(audio, 0, kFrames);
    }

    juce::File m_folder;
    juce::File m_wav;
};

void BM_Mp3_LinkedWriter(benchmark::State& state)
{
    const Input& input = Input::Get();
    const juce::File out = input.GetOutput("linked.mp3");
    juce::WavAudioFormat wav;
    td::LinkedLameEncoderFormat mp3;

    for (auto _ : state)
    {
        out.deleteFile();
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(input.GetWav().createInputStream().release(), true));
        auto stream = out.createOutputStream();
        if (reader == nullptr || stream == nullptr)
        {
            state.SkipWithError("cannot open the input or the output");
            return;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer(
            mp3.createWriterFor(stream.get(), kSampleRate, 2, 16, {}, kCbr128Index));
        if (writer == nullptr)
        {
            state.SkipWithError("no writer");
            return;
        }
        stream.release();
        if (! writer->writeFromAudioReader(*reader, 0, -1))
        {
            state.SkipWithError("write failed");
            return;
        }
        writer.reset();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["mp3_bytes"] = double(out.getSize());
}

void BM_Mp3_LameCommandLine(benchmark::State& state)
{
    const Input& input = Input::Get();
    const juce::File out = input.GetOutput("cli.mp3");
    // Our own temporary paths, quoted for the shell (they hold no quotes).
    const std::string command = "lame --silent -q 5 --cbr -b 128 '" + input.GetWav().getFullPathName().toStdString()
                                + "' '" + out.getFullPathName().toStdString() + "'";

    for (auto _ : state)
    {
        out.deleteFile();
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("the lame command failed (is it installed?)");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["mp3_bytes"] = double(out.getSize());
}
} // namespace

BENCHMARK(BM_Mp3_LinkedWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mp3_LameCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();
