// Loads the built bundles through JUCE's own VST3 and LV2 hosting, the way a
// host does: scan, instantiate on the message thread, prepare, process audio
// on another thread, save and restore the project state into a second
// instance.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/ProjectState.h"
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

// Installs the release LV2 bundle the way a user does, in ~/.lv2 (the run's
// own home), which the LV2 host searches when it is created.
void InstallLv2Bundle()
{
    const auto bundle = ReleaseArtefacts().getChildFile("LV2/TidemarkPlugin.lv2");
    ASSERT_TRUE(bundle.getChildFile("manifest.ttl").existsAsFile())
        << "no release build at " << bundle.getFullPathName() << " (./tidemark.sh test builds it)";
    const auto installed = juce::File("~/.lv2").getChildFile("TidemarkPlugin.lv2");
    ASSERT_TRUE(installed.getParentDirectory().createDirectory());
    if (!installed.exists())
        ASSERT_TRUE(bundle.createSymbolicLink(installed, false));
}

TEST(PluginHostFormats, TheLv2BundleRunsInJucesLv2Host)
{
    InstallLv2Bundle();
    if (HasFatalFailure())
        return;
    juce::LV2PluginFormat format;
    RunHostRoad(format, TD_LV2_URI);
}

// The manifest's presets are what hosts list by name.
TEST(PluginHostFormats, TheLv2BundlesPresetsHaveTheProductsName)
{
    const auto bundle = ReleaseArtefacts().getChildFile("LV2/TidemarkPlugin.lv2");
    int presets = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(bundle, false, "*.ttl"))
    {
        const auto text = entry.getFile().loadFileAsString();
        for (int at = text.indexOf("a pset:Preset"); at >= 0; at = text.indexOf(at + 1, "a pset:Preset"))
        {
            ++presets;
            // The preset's statement runs to the next " ." at a line's end.
            const int end = text.indexOf(at, " .\n");
            const auto statement = text.substring(at, end < 0 ? text.length() : end);
            EXPECT_TRUE(statement.contains("rdfs:label \"TidemarkPlugin\"")) << statement;
        }
    }
    EXPECT_LE(presets, 1);
}

constexpr const char* kProjectIdeaName = "Saved with the project";

// An idea made and saved the way the user makes one, in the run's ideas
// folder, and the project state that names it.
struct SavedIdea
{
    juce::Uuid uuid;
    juce::MemoryBlock state;
};

SavedIdea MakeSavedIdea()
{
    SavedIdea idea;
    td::test::RunOnMessageThread([&] {
        td::ControllerLink link(std::make_unique<td::TDController>(nullptr, nullptr, false));
        auto& controller = link.GetController();
        controller.StartupController();
        ASSERT_EQ(controller.NewModel(true), td::Ok);
        ASSERT_EQ(controller.SaveModel(), td::Ok);
        ASSERT_EQ(controller.GetIdeaUuid(idea.uuid), td::Ok);
        link.Quit();
    });
    td::ProjectState state;
    state.name = kProjectIdeaName;
    state.uuid = idea.uuid;
    state.fileName = idea.uuid.toString() + ".td";
    state.ToBinary(idea.state);
    return idea;
}

// The hosts wrap the plug-in's own state: JUCE's VST3 host keeps the
// component's state as base64 in an "IComponent" element, its LV2 host keeps
// the plug-in's state as Turtle, where JUCE's LV2 wrapper stores the bytes as
// base64 under "<plug-in URI>:StateString".
bool IsVst3(juce::AudioPluginInstance& plugin)
{
    return plugin.getPluginDescription().pluginFormatName == "VST3";
}

juce::Range<int> Lv2StateStringIn(const juce::String& turtle)
{
    const int key = turtle.indexOf(juce::String(TD_LV2_URI) + ":StateString>");
    const int open = key < 0 ? -1 : turtle.indexOfChar(key, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int>(open + 1, close);
}

// The plug-in's own state within what the host saved.
juce::MemoryBlock PluginStateOf(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (IsVst3(plugin))
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize())))
            if (auto* component = xml->getChildByName("IComponent"))
                bytes.fromBase64Encoding(component->getAllSubText());
        return bytes;
    }
    const auto turtle = hostState.toString();
    const auto range = Lv2StateStringIn(turtle);
    if (!range.isEmpty())
        bytes.fromBase64Encoding(turtle.substring(range.getStart(), range.getEnd()));
    return bytes;
}

// Gives the instance `pluginState` the way its host restores a project.
void RestoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState;
    if (IsVst3(plugin))
    {
        juce::XmlElement xml("VST3PluginState");
        xml.createNewChildElement("IComponent")->addTextElement(pluginState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    }
    else
    {
        auto turtle = SaveState(plugin).toString();
        const auto range = Lv2StateStringIn(turtle);
        ASSERT_FALSE(range.isEmpty()) << turtle;
        turtle = turtle.replaceSection(range.getStart(), range.getLength(), pluginState.toBase64Encoding());
        hostState.append(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    }
    td::test::RunOnMessageThread(
        [&] { plugin.setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize())); });
}

td::ProjectState SavedProjectState(juce::AudioPluginInstance& plugin)
{
    const auto bytes = PluginStateOf(plugin, SaveState(plugin));
    td::ProjectState state;
    td::ProjectState::FromBinary(bytes.getData(), static_cast<int>(bytes.getSize()), state);
    return state;
}

// The instance saves a project state of its own naming the idea (with the
// window's data), not the one the project gave it.
bool HasOpened(juce::AudioPluginInstance& plugin, const SavedIdea& idea)
{
    const auto state = SavedProjectState(plugin);
    return state.uuid == idea.uuid && state.hasViewData;
}

// The instance saves back the project state it was given.
bool SavesBackUnchanged(juce::AudioPluginInstance& plugin, const SavedIdea& idea)
{
    const auto state = SavedProjectState(plugin);
    return state.uuid == idea.uuid && state.name == kProjectIdeaName && !state.hasViewData;
}

// Both formats loaded in one process, as in a host with the plug-in on two
// tracks: an idea opens in one instance only, a state naming an idea that
// cannot be opened is saved back unchanged and opened once it can be, and
// closing every instance of one format leaves the other's configuration and
// sign-in alone.
TEST(PluginHostFormats, BothFormatsInOneProcessOpenAnIdeaOnceAndKeepEachOthersConfiguration)
{
    InstallLv2Bundle();
    if (HasFatalFailure())
        return;
    auto* config = td::IAppConfig::GetInstance();
    config->Initialise();
    config->SetCloudSyncMode(td::IAppConfig::Manual);
    config->SetApiSessionKey("session-of-the-host-test");
    config->Save();
    const juce::File ideas(config->GetIdeasFolder());
    const auto x = MakeSavedIdea();
    const auto y = MakeSavedIdea();
    if (HasFatalFailure())
        return;
    // Idea Y is not on this machine yet.
    const auto yFolder = ideas.getChildFile(y.uuid.toString());
    const auto yAway = ideas.getSiblingFile("not-synced-yet");
    ASSERT_TRUE(yFolder.moveFileTo(yAway));
    config->Initialise();
    config->Shutdown();

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    const auto vst3Bundle = ReleaseArtefacts().getChildFile("VST3/TidemarkPlugin.vst3").getFullPathName();
    auto a = Instantiate(vst3, vst3Bundle);
    auto b = Instantiate(lv2, TD_LV2_URI);
    auto c = Instantiate(lv2, TD_LV2_URI);
    ASSERT_NE(a.instance, nullptr) << a.error;
    ASSERT_NE(b.instance, nullptr) << b.error;
    ASSERT_NE(c.instance, nullptr) << c.error;
    for (auto* plugin : {a.instance.get(), b.instance.get(), c.instance.get()})
    {
        Prepare(*plugin);
        ASSERT_TRUE(WaitForEngineOutput(*plugin));
    }
    constexpr auto kWait = std::chrono::milliseconds(30000);

    // X opens in the VST3 instance; the LV2 instance of the same process
    // leaves it there and keeps the project's link to it.
    RestoreState(*a.instance, x.state);
    ASSERT_TRUE(td::test::WaitUntil([&] { return HasOpened(*a.instance, x); }, kWait));
    RestoreState(*b.instance, x.state);
    EXPECT_TRUE(SavesBackUnchanged(*b.instance, x)) << "idea X is open in the other format's instance";

    // Y is missing: kept, and opened once a sync brings it.
    RestoreState(*c.instance, y.state);
    EXPECT_TRUE(SavesBackUnchanged(*c.instance, y)) << "idea Y is not here yet";
    EXPECT_TRUE(SavesBackUnchanged(*b.instance, x)) << "idea X is still open in the other format's instance";
    ASSERT_TRUE(yAway.moveFileTo(yFolder));
    EXPECT_TRUE(td::test::WaitUntil([&] { return HasOpened(*c.instance, y); }, kWait));

    // Every VST3 instance closes: the LV2 library keeps its configuration
    // (the ideas folder, the sign-in) and opens X now that it is free.
    td::test::RunOnMessageThread([&] { a.instance->releaseResources(); });
    Destroy(a.instance);
    EXPECT_TRUE(td::test::WaitUntil([&] { return HasOpened(*b.instance, x); }, kWait));
    EXPECT_EQ(PlaySine(*b.instance, 10).outputPeak, 0.0f) << "the LV2 instances still stream";

    td::test::RunOnMessageThread([&] {
        b.instance->releaseResources();
        c.instance->releaseResources();
    });
    Destroy(b.instance);
    Destroy(c.instance);
    config->Initialise();
    EXPECT_EQ(config->GetApiSessionKey(), "session-of-the-host-test");
    config->Shutdown();
    for (const auto* idea : {&x, &y})
        EXPECT_FALSE(ideas.getChildFile(idea->uuid.toString()).getChildFile(".open.lock").exists())
            << "closed instances leave no lock file";
}
#endif
} // namespace
