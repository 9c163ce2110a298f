// The waveform lookup a track view makes per repaint, on the real
// controller: four tracks each holding a 10-minute take (48 kHz mono),
// asked for a 1920-pixel strip's window (961 peaks) and for the wheel's
// widest window (712 peaks) at a moving position.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <stdexcept>

namespace
{
// A real controller with a new idea in a temporary ideas folder. Tracks 0 to 3 each get a
// 10-minute, 48 kHz, mono, 16-bit WAV take. GetIdea builds it once, and every run shares it.
struct RealIdea
{
    juce::ScopedJuceInitialiser_GUI init;
    juce::TemporaryFile folder;
    std::string previous;
    std::unique_ptr<td::TDController> controller;

    RealIdea()
    {
        folder.getFile().createDirectory();
        auto* config = td::IAppConfig::GetInstance();
        config->Initialise();
        // Keeps the earlier ideas folder so the destructor can restore it.
        previous = config->GetIdeasFolder();
        config->SetIdeasFolder(folder.getFile().getFullPathName().toStdString());
        controller = std::make_unique<td::TDController>(nullptr, nullptr, td::CloudSyncFactory{});
        controller->StartupController();
        // Without its idea the benchmark would measure an empty page.
        if (controller->NewModel(true) != td::Ok)
            throw std::runtime_error("the benchmark's idea could not be made");
        const auto audio = juce::File(controller->GetModelPath()).getParentDirectory().getChildFile("Audio");
        audio.createDirectory();
        constexpr int rate = 48000;
        // 48000 × 600 = 28,800,000 frames, written as 600 one-second blocks.
        constexpr int frames = rate * 600;
        for (int t = 0; t < 4; ++t)
        {
            const auto file = audio.getChildFile("take" + juce::String(t) + ".wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
            std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
            // Once the writer exists it owns the stream, so the unique_ptr lets go to avoid
            // deleting it twice.
            stream.release();
            juce::AudioBuffer<float> block(1, rate);
            for (int s = 0; s < frames; s += rate)
            {
                for (int i = 0; i < rate; ++i)
                    block.setSample(0, i, 0.5f * float(std::sin(0.01 * (s + i) * (t + 1))));
                writer->writeFromAudioSampleBuffer(block, 0, rate);
            }
            // Destroying the writer flushes and closes the file before the controller reads it as
            // a clip.
            writer.reset();
            controller->AddTrackAudioClip(t, file.getFullPathName(), false, 0);
        }
    }
    ~RealIdea()
    {
        // The controller goes before the settings are restored and shut down.
        controller.reset();
        auto* config = td::IAppConfig::GetInstance();
        config->SetIdeasFolder(previous);
        config->Shutdown();
        folder.getFile().deleteRecursively();
    }
};

RealIdea& GetIdea()
{
    static RealIdea idea;
    return idea;
}

void BM_RealWaveformLookupPerRepaint(benchmark::State& state)
{
    auto& idea = GetIdea();
    const int count = int(state.range(0));
    std::vector<float> peaks;
    int position = 1000;
    for (auto _ : state)
    {
        // Steps 3 and wraps to 1000 once the next step would reach 59000.
        position = position + 3 < 59000 ? position + 3 : 1000;
        for (int t = 0; t < 4; ++t)
            idea.controller->GetTrackWaveform(t, false, position, count, &peaks);
        benchmark::DoNotOptimize(peaks.data());
    }
}
// Peak counts: 961 for the 1920-pixel strip, 712 for the wheel's widest window.
BENCHMARK(BM_RealWaveformLookupPerRepaint)->Arg(961)->Arg(712)->Unit(benchmark::kMicrosecond);
} // namespace
