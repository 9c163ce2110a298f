// Ardour 7, headless through `ardour7-lua` on its dummy backend: a session
// with the release LV2 on one track and the release VST3 on another, each
// holding an idea with a take, is saved; a new Ardour process opens it (both
// plug-ins open their ideas), saves it again, and a third process opens the
// session, rolls, and both tracks play their idea (read on the meters).
//
// The LV2 instance gets its idea from a preset, as a user loads one. The
// headless tool cannot load a VST3 preset into a JUCE plug-in (Ardour waits
// in the preset load for its GUI thread, which the tool does not run), so
// the VST3 instance's state is written into the saved session, where Ardour
// keeps it as a VST3 preset stream.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/IdeaGraphRig.h"
#include "HostProcess.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/ProjectState.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace
{
using namespace td;
using namespace td::test;

constexpr int kRate = 48000;
constexpr int kTakeSeconds = 30;

struct SavedIdea
{
    juce::Uuid uuid;
    juce::MemoryBlock state;
};

// An idea with a take of a sine on track 1, saved in the run's ideas folder,
// and the project state that names it.
SavedIdea MakeIdeaWithTake(double hz)
{
    SavedIdea idea;
    RunOnMessageThread([&] {
        ControllerLink link(std::make_unique<TDController>(nullptr, nullptr, false));
        auto& controller = link.GetController();
        controller.StartupController();
        ASSERT_EQ(controller.NewModel(true), Ok);
        const auto audio = juce::File(controller.GetModelPath()).getSiblingFile("Audio");
        ASSERT_TRUE(audio.createDirectory());
        const auto take = audio.getChildFile("take.wav");
        ASSERT_TRUE(WriteSineFile(take, kRate, SineSignal {hz, 0.5f}, kRate * kTakeSeconds));
        ASSERT_EQ(controller.AddTrackAudioClip(0, take.getFullPathName(), false, 0), Ok);
        ASSERT_EQ(controller.SaveModel(), Ok);
        ProjectState state;
        link.WriteProjectState(state);
        idea.uuid = state.uuid;
        state.ToBinary(idea.state);
        link.Quit();
    });
    return idea;
}

// An LV2 preset bundle in ~/.lv2 whose preset gives the plug-in `state`,
// under the key and in the text form JUCE's LV2 wrapper keeps it.
void WriteLv2Preset(const juce::String& label, const juce::MemoryBlock& state)
{
    const auto bundle = juce::File("~/.lv2").getChildFile("tidemark-host-test-presets.lv2");
    ASSERT_TRUE(bundle.createDirectory());
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const juce::String uri = "urn:tidemark:host-test:preset";
    ASSERT_TRUE(bundle.getChildFile("manifest.ttl")
                    .replaceWithText(prefixes + "<" + uri + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" TD_LV2_URI
                                     "> ;\n\trdfs:seeAlso <preset.ttl> .\n"));
    ASSERT_TRUE(bundle.getChildFile("preset.ttl")
                    .replaceWithText(prefixes + "<" + uri + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" TD_LV2_URI
                                     "> ;\n\trdfs:label \"" + label + "\" ;\n\tstate:state [\n\t\t<" TD_LV2_URI
                                     ":StateString> \"" + state.toBase64Encoding() + "\"\n\t] .\n"));
}

// `state` as the component's state in a VST3 preset stream (the form Ardour
// keeps in its session): the header (format version 1, the component's
// class id, where the chunk list starts), the data, and the chunk list
// naming it "Comp".
juce::MemoryBlock Vst3PresetStream(const juce::MemoryBlock& state)
{
    // JUCE's component class id for manufacturer "Tdmk" and plug-in "Tdm1".
    const char* classId = "ABCDEF019182FAEB54646D6B54646D31";
    constexpr juce::int64 kHeaderSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(classId, 32);
    out.writeInt64(kHeaderSize + static_cast<juce::int64>(state.getSize()));
    out.write(state.getData(), state.getSize());
    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(kHeaderSize);
    out.writeInt64(static_cast<juce::int64>(state.getSize()));
    return out.getMemoryBlock();
}

// Puts `state` into the session's VST3 processor.
bool SetVst3StateInSession(const juce::File& session, const juce::MemoryBlock& state)
{
    auto text = session.loadFileAsString();
    const int processor = text.indexOf("type=\"vst3\"");
    const int open = processor < 0 ? -1 : text.indexOf(processor, "<chunk>");
    const int close = open < 0 ? -1 : text.indexOf(open, "</chunk>");
    if (close < 0)
        return false;
    const auto stream = Vst3PresetStream(state);
    text = text.replaceSection(open + 7, close - open - 7, juce::Base64::toBase64(stream.getData(), stream.getSize()));
    return session.replaceWithText(text);
}

// Runs a Lua session script; its output.
juce::String RunArdourScript(const juce::File& work, const juce::String& name, const juce::String& lua, int& status)
{
    const auto script = work.getChildFile(name + ".lua");
    script.replaceWithText(lua);
    const auto log = work.getChildFile(name + ".log");
    Child ardour({"ardour7-lua", script.getFullPathName().toStdString()}, log);
    status = ardour.Wait();
    return log.loadFileAsString();
}

// "LEVEL <track> <peak dB>" lines of the script's output.
std::map<juce::String, double> Levels(const juce::String& output)
{
    std::map<juce::String, double> levels;
    juce::StringArray lines;
    lines.addLines(output);
    for (const auto& line : lines)
    {
        juce::StringArray words;
        words.addTokens(line.trim(), " ", "");
        if (words.size() == 3 && words[0] == "LEVEL")
            levels[words[1]] = words[2].getDoubleValue();
    }
    return levels;
}

TEST(PluginInArdour, ASessionWithBothFormatsAndTwoIdeasReopensInANewProcessAndPlaysBoth)
{
    const juce::File artefacts(TD_RELEASE_PLUGIN_ARTEFACTS);
    const auto lv2 = artefacts.getChildFile("LV2");
    const auto vst3 = artefacts.getChildFile("VST3");
    ASSERT_TRUE(lv2.getChildFile("TidemarkPlugin.lv2/manifest.ttl").existsAsFile())
        << "no release build at " << artefacts.getFullPathName() << " (./tidemark.sh test builds it)";
    TempFolder work;

    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    config->SetFollowHostTimeline(true);
    config->SetCloudSyncMode(IAppConfig::Manual);
    config->Save();
    const auto first = MakeIdeaWithTake(440.0);
    const auto second = MakeIdeaWithTake(660.0);
    if (HasFatalFailure())
        return;
    config->Initialise();
    config->Shutdown();
    WriteLv2Preset("Idea on track one", first.state);
    if (HasFatalFailure())
        return;

    ::setenv("LV2_PATH", (lv2.getFullPathName() + ":" + juce::File("~/.lv2").getFullPathName()).toRawUTF8(), 1);
    ::setenv("VST3_PATH", vst3.getFullPathName().toRawUTF8(), 1);
    {
        // Ardour finds a VST3 plug-in once its scanner has indexed it.
        const juce::String libraryPath = "/usr/lib/ardour7";
        ::setenv("LD_LIBRARY_PATH", libraryPath.toRawUTF8(), 1);
        Child scan({"/usr/lib/ardour7/ardour-vst3-scanner", "-f",
                    vst3.getChildFile("TidemarkPlugin.vst3").getFullPathName().toStdString()},
                   work.GetChild("scan.log"));
        const int scanned = scan.Wait();
        ::unsetenv("LD_LIBRARY_PATH");
        ASSERT_EQ(scanned, 0) << work.GetChild("scan.log").loadFileAsString();
    }

    const auto sessionFolder = work.GetChild("session").getFullPathName();
    int status = -1;
    const auto made = RunArdourScript(work.GetFolder(), "make", R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(")lua" + sessionFolder + R"lua(", "tidemark", 48000), "no session")
-- A third track without the plug-in shows what the tracks carry without it.
local tracks = Session:new_audio_track(2, 2, nil, 3, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local plugins = {
  { "urn:tidemark:plugin", ARDOUR.PluginType.LV2, "Idea on track one" },
  { "TidemarkPlugin", ARDOUR.PluginType.VST3, "" },
}
local i = 1
for track in tracks:iter() do
  if i > 2 then break end
  local p = ARDOUR.LuaAPI.new_plugin(Session, plugins[i][1], plugins[i][2], plugins[i][3])
  assert(not p:isnil(), "no plug-in " .. plugins[i][1])
  assert(track:add_processor_by_index(p, 0, nil, true) == 0, "not added")
  print("PRESET " .. i .. " " .. p:to_insert():plugin(0):last_preset().label)
  i = i + 1
end
Session:save_state("", false, false, false, false, false)
close_session()
print("SAVED")
)lua",
                                      status);
    ASSERT_EQ(status, 0) << made;
    ASSERT_TRUE(made.contains("SAVED")) << made;
    EXPECT_TRUE(made.contains("PRESET 1 Idea on track one")) << made;
    const auto sessionFile = work.GetChild("session/tidemark.ardour");
    ASSERT_TRUE(SetVst3StateInSession(sessionFile, second.state));

    // A second process opens the session: both plug-ins open their ideas,
    // and the session is saved with what they keep.
    const auto reopened = RunArdourScript(work.GetFolder(), "reopen", R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(")lua" + sessionFolder + R"lua(", "tidemark"), "not loaded")
Session:save_state("", false, false, false, false, false)
close_session()
print("SAVED")
)lua",
                                          status);
    ASSERT_EQ(status, 0) << reopened;
    ASSERT_TRUE(reopened.contains("SAVED")) << reopened;

    // A third process opens the session and rolls: both tracks play.
    const auto played = RunArdourScript(work.GetFolder(), "play", R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(")lua" + sessionFolder + R"lua(", "tidemark"), "not loaded")
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local peaks = {}
-- Polls the meters (at most 30 s) until both tracks have been loud.
for round = 1, 300 do
  ARDOUR.LuaAPI.usleep(100000)
  local all = true
  local i = 1
  for track in Session:get_tracks():iter() do
    local level = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
    if not (level > -200) then level = -200 end
    if peaks[i] == nil or level > peaks[i] then peaks[i] = level end
    if i <= 2 and peaks[i] < -20 then all = false end
    i = i + 1
  end
  if all then break end
end
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for i, peak in ipairs(peaks) do print("LEVEL " .. i .. " " .. peak) end
close_session()
print("PLAYED")
)lua",
                                        status);
    ASSERT_EQ(status, 0) << played;
    ASSERT_TRUE(played.contains("PLAYED")) << played;
    const auto levels = Levels(played);
    ASSERT_EQ(levels.count("1"), 1u) << played;
    ASSERT_EQ(levels.count("2"), 1u) << played;
    EXPECT_GT(levels.at("1"), -20.0) << "the LV2 track's idea is heard\n" << played;
    EXPECT_GT(levels.at("2"), -20.0) << "the VST3 track's idea is heard\n" << played;
    ASSERT_EQ(levels.count("3"), 1u) << played;
    EXPECT_LT(levels.at("3"), -60.0) << "a track without the plug-in is silent\n" << played;
}
} // namespace
