// Presets, default restores, parameter changes and view notifications on
// one thread while another renders the blocks: everything that crosses
// between them (reset-pending flags, restart requests, the meter, the
// deferred log messages, parameter values) is race-free.

#include "DSP/DSPChain.h"
#include "DSP/FbxDist.h"
#include "DSP/FbxReverb.h"
#include "DSP/ParamEQ.h"
#include "DSP/Sustainer.h"

#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::ParamSource;

// Five blocks in one chain: presets, restores and parameter writes run on this thread while a
// second thread renders the chain without pause.
TEST(EffectBlocksThreads, PresetsAndRenderingOnTwoThreads)
{
    td::DSPChain chain;
    auto* distortion = new td::FbxDist();
    auto* compressor = new td::Sustainer(ParamSource::Compressor);
    auto* equaliser = new td::ParamEQ();
    auto* reverb = new td::FbxReverb();
    auto* limiter = new td::Sustainer(ParamSource::Limiter);
    for (td::DSPBlock* block : std::initializer_list<td::DSPBlock*>{distortion, compressor, equaliser, reverb, limiter})
        chain.AddDSPBlock(block);
    auto format = Format(44100, 256);
    chain.SetAudioFormat(&format);

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        // Three channels, so the compressor meets more channels than it handles; the warning
        // checked at the end depends on this.
        juce::AudioBuffer<float> buffer(3, 256);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        while (!stop.load())
        {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, uniform(random));
            // Each round is a prepare pass followed by an audio pass; flags is passed as an int
            // variable and set again before the second call.
            int flags = td::RenderPrepare;
            chain.Process(td::Time(), flags, buffer);
            flags = td::RenderAudio;
            chain.Process(td::Time(), flags, buffer);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(buffer.getSample(0, i)))
                    ADD_FAILURE() << "non-finite sample";
            rendered.fetch_add(1);
        }
    });

    std::mt19937 random(9);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int round = 0;
    double meterSum = 0;
    // Runs at least 600 ms and until 50 buffers have rendered, so both threads overlap even when
    // rendering starts late.
    while (std::chrono::steady_clock::now() < end || rendered.load() < 50)
    {
        for (int b = 0; b < chain.GetNumBlocks(); ++b)
        {
            td::DSPBlock* block = chain.GetBlock(b);
            std::vector<std::string> presets;
            block->getPresetNames(presets);
            // Cycles each block's presets by round; every seventh round also restores the defaults
            // right after the preset.
            block->setPreset(presets[static_cast<size_t>(round) % presets.size()]);
            if (round % 7 == 0)
                block->RestoreDefaultSettings();
            auto& parameters = block->GetParameterList();
            auto* parameter = parameters[static_cast<size_t>(random()) % parameters.size()];
            // Parameters with "Active" in their name are skipped, so the random writes never
            // change which blocks the presets turned on.
            if (parameter->GetInfo().m_name.find("Active") == std::string::npos)
                parameter->setValueNormalized(std::uniform_real_distribution<double>(0, 1)(random), true);
        }
        chain.notifyParamUIListeners(); // also writes the blocks' deferred messages
        // Reads both meters while the audio thread may be writing them.
        meterSum += compressor->GetMeter()->getValue() + limiter->GetMeter()->getValue();
        std::string name;
        compressor->getCurrentPreset(name);
        ++round;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(rendered.load(), 0);
    // The summed meter readings are expected to stay at or below zero.
    EXPECT_LE(meterSum, 0.0);
    // The deferred warning must have been raised and stored, with notifyParamUIListeners writing
    // it out on this thread while rendering went on.
    EXPECT_TRUE(compressor->GetDeferredLog().IsRaised(td::Sustainer::kWarnTooManyChannels));
}
} // namespace
