// Loads the built bundles through JUCE's own VST3 and LV2 hosting, the way a
// host does: scan, instantiate on the message thread, prepare, process audio
// on another thread, save and restore the project state into a second
// instance.

#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;

juce::File Vst3BundleOf(const juce::File& library)
{
    // <name>.vst3/Contents/x86_64-linux/<name>.so
    return library.getParentDirectory().getParentDirectory().getParentDirectory();
}

struct HostedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

// Scans `fileOrIdentifier` with `format` and creates one instance of what it
// finds. Creation runs on the message thread (posted there by JUCE).
HostedPlugin Instantiate(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    HostedPlugin hosted;
    juce::OwnedArray<juce::PluginDescription> found;
    td::test::RunOnMessageThread([&] { format.findAllTypesForFile(found, fileOrIdentifier); });
    if (found.isEmpty())
    {
        hosted.error = "nothing found in " + fileOrIdentifier;
        return hosted;
    }
    EXPECT_EQ(found[0]->name, "TidemarkPlugin");
    EXPECT_EQ(found[0]->manufacturerName, "Tidemark");
    EXPECT_FALSE(found[0]->isInstrument);
    hosted.instance = format.createInstanceFromDescription(*found[0], kSampleRate, kBlockSize, hosted.error);
    return hosted;
}

void Destroy(std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    td::test::RunOnMessageThread([&] { instance.reset(); });
}

void Prepare(juce::AudioPluginInstance& plugin)
{
    td::test::RunOnMessageThread([&] {
        plugin.setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
        plugin.prepareToPlay(kSampleRate, kBlockSize);
    });
}

// Plays `blocks` blocks of a stereo sine through the plug-in and returns the
// largest difference between what went in and what came out, and the output
// level.
struct PassResult
{
    float maxDifference = 0.0f;
    float outputPeak = 0.0f;
};

PassResult PlaySine(juce::AudioPluginInstance& plugin, int blocks)
{
    PassResult result;
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::AudioBuffer<float> expected(2, kBlockSize);
    juce::MidiBuffer midi;
    long long frame = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlockSize; ++i, ++frame)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * 440.0 * static_cast<double>(frame) / kSampleRate;
            const auto value = static_cast<float>(0.5 * std::sin(phase));
            for (int ch = 0; ch < 2; ++ch)
            {
                buffer.setSample(ch, i, ch == 0 ? value : -value);
                expected.setSample(ch, i, ch == 0 ? value : -value);
            }
        }
        plugin.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < kBlockSize; ++i)
            {
                result.maxDifference = std::max(result.maxDifference,
                                                std::abs(buffer.getSample(ch, i) - expected.getSample(ch, i)));
                result.outputPeak = std::max(result.outputPeak, std::abs(buffer.getSample(ch, i)));
            }
        }
    }
    return result;
}

juce::MemoryBlock SaveState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    td::test::RunOnMessageThread([&] { plugin.getStateInformation(state); });
    return state;
}

// The plug-in makes its controller on its own message thread; until then
// the host's audio passes unchanged. Once it streams, the engine's output
// replaces the input, and with no idea open that is silence. True when the
// engine took over (within the wait's bound) and every block before passed
// the input unchanged.
bool WaitForEngineOutput(juce::AudioPluginInstance& plugin)
{
    bool passedUnchanged = true;
    const bool engineOutput = td::test::WaitUntil([&] {
        const auto block = PlaySine(plugin, 1);
        if (block.outputPeak == 0.0f)
            return true;
        passedUnchanged = passedUnchanged && block.maxDifference < 1.0e-6f;
        return false;
    });
    EXPECT_TRUE(engineOutput) << "the engine never took over the output";
    EXPECT_TRUE(passedUnchanged) << "before the engine streams the input passes unchanged";
    return engineOutput && passedUnchanged;
}

// Runs the whole host road on one format: load, prepare, play, save the state,
// restore it into a second instance, and check that it saves the same state.
void RunHostRoad(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    auto first = Instantiate(format, fileOrIdentifier);
    ASSERT_NE(first.instance, nullptr) << first.error;
    auto& plugin = *first.instance;
    EXPECT_EQ(plugin.getName(), "TidemarkPlugin");
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);

    Prepare(plugin);
    // The plug-in makes its controller on its own message thread; until then
    // the host's audio passes unchanged. Once it streams, the engine's output
    // replaces the input, and with no idea open that is silence.
    ASSERT_TRUE(WaitForEngineOutput(plugin));
    const auto played = PlaySine(plugin, 50);
    EXPECT_EQ(played.outputPeak, 0.0f);

    // What the host keeps in its project for this instance goes into a
    // second instance, which must keep the same.
    const auto state = SaveState(plugin);

    auto second = Instantiate(format, fileOrIdentifier);
    ASSERT_NE(second.instance, nullptr) << second.error;
    td::test::RunOnMessageThread(
        [&] { second.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize())); });
    Prepare(*second.instance);
    ASSERT_TRUE(WaitForEngineOutput(*second.instance));
    EXPECT_TRUE(SaveState(*second.instance).matches(state.getData(), state.getSize()));

    td::test::RunOnMessageThread([&] {
        plugin.releaseResources();
        second.instance->releaseResources();
    });
    Destroy(second.instance);
    Destroy(first.instance);
}

TEST(PluginHostFormats, TheVst3BundleRunsInJucesVst3Host)
{
    const auto bundle = Vst3BundleOf(juce::File(TD_VST3_LIBRARY));
    ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
    juce::VST3PluginFormat format;
    RunHostRoad(format, bundle.getFullPathName());
}

#ifdef TD_RELEASE_PLUGIN_ARTEFACTS
// The LV2 bundle and the release VST3 exist only in the release build, which
// ./tidemark.sh test builds before it runs the tests.
juce::File ReleaseArtefacts()
{
    return juce::File(TD_RELEASE_PLUGIN_ARTEFACTS);
}

TEST(PluginHostFormats, TheReleaseVst3BundleRunsInJucesVst3Host)
{
    const auto bundle = ReleaseArtefacts().getChildFile("VST3/TidemarkPlugin.vst3");
    ASSERT_TRUE(bundle.isDirectory()) << "no release build at " << bundle.getFullPathName()
                                      << " (./tidemark.sh test builds it)";
    juce::VST3PluginFormat format;
    RunHostRoad(format, bundle.getFullPathName());
}

TEST(PluginHostFormats, TheLv2BundleRunsInJucesLv2Host)
{
    const auto bundle = ReleaseArtefacts().getChildFile("LV2/TidemarkPlugin.lv2");
    ASSERT_TRUE(bundle.getChildFile("manifest.ttl").existsAsFile())
        << "no release build at " << bundle.getFullPathName() << " (./tidemark.sh test builds it)";
    // Installed the way a user installs it, in ~/.lv2 (the run's own home),
    // which the LV2 host searches when it is created.
    const auto installed = juce::File("~/.lv2").getChildFile("TidemarkPlugin.lv2");
    ASSERT_TRUE(installed.getParentDirectory().createDirectory());
    if (!installed.exists())
        ASSERT_TRUE(bundle.createSymbolicLink(installed, false));

    juce::LV2PluginFormat format;
    RunHostRoad(format, TD_LV2_URI);
}
#endif
} // namespace
