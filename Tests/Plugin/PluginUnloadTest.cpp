// The release VST3 library as a host that unloads its plug-ins meets it:
// loaded, a project restored in a new instance (which opens the idea the
// project names), Record pressed in the instance's window while the host
// plays, the instance closed (which saves the idea) and the library
// unloaded, again and again. Nothing the library started may outlive it:
// after each unload its code is unmapped, and a thread of it still there
// (such as the one that syncs files while an idea is saved) would crash the
// host the moment it ran. The host is a program of its own
// (Vst3UnloadHost.cpp) under Xvfb, so that such a crash fails this test
// instead of ending the test runner.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/ProjectState.h"
#include "Support/TestSupport.h"

#include "HostProcess.h"

#include <gtest/gtest.h>

#ifdef TD_VST3_UNLOAD_HOST
namespace
{
constexpr int kRounds = 10;

TEST(PluginUnload, TheReleaseVst3SavesAnIdeaAndLeavesNothingRunningOnceUnloaded)
{
    const auto library = juce::File(TD_RELEASE_PLUGIN_ARTEFACTS)
                             .getChildFile("VST3/TidemarkPlugin.vst3/Contents/x86_64-linux/TidemarkPlugin.so");
    ASSERT_TRUE(library.existsAsFile()) << "no release build at " << library.getFullPathName()
                                        << " (./tidemark.sh test builds it)";

    // An idea in the run's ideas folder (the host inherits the run's home),
    // and the project state naming it, its window on the idea's page.
    td::ProjectState state;
    state.name = "Saved with the project";
    state.hasViewData = true;
    state.viewBounds = {0, 0, 900, 600};
    state.displayMode = 1;
    juce::File document;
    td::test::RunOnMessageThread([&] {
        td::ControllerLink link(std::make_unique<td::TDController>(nullptr, nullptr, false));
        auto& controller = link.GetController();
        controller.StartupController();
        ASSERT_EQ(controller.NewModel(true), td::Ok);
        ASSERT_EQ(controller.SaveModel(), td::Ok);
        ASSERT_EQ(controller.GetIdeaUuid(state.uuid), td::Ok);
        document = juce::File(controller.GetModelPath());
        state.fileName = document.getFileName();
        // A user who has met the product before: the window opens on the
        // idea, not on the welcome panel.
        auto* config = td::IAppConfig::GetInstance();
        config->SetIsInitialLaunch(false);
        config->Save();
        link.Quit();
    });
    if (HasFatalFailure())
        return;
    juce::MemoryBlock bytes;
    state.ToBinary(bytes);
    td::test::TempFolder temp;
    const auto stateFile = temp.GetChild("project-state.bin");
    ASSERT_TRUE(stateFile.replaceWithData(bytes.getData(), bytes.getSize()));

    const auto log = temp.GetChild("host.log");
    int status = -1;
    {
        td::test::Child host({TD_XVFB_RUN, "-a", "-s", "-screen 0 1280x800x24", TD_VST3_UNLOAD_HOST,
                              library.getFullPathName().toStdString(), stateFile.getFullPathName().toStdString(),
                              std::to_string(kRounds), document.getFullPathName().toStdString()},
                             log);
        ASSERT_TRUE(host.Started());
        status = host.Wait();
    }
    const auto output = log.loadFileAsString();
    EXPECT_EQ(status, 0) << "the host crashed or found something of the library left behind:\n" << output;
    EXPECT_TRUE(output.contains("round " + juce::String(kRounds - 1) + ": saved, unloaded, no thread left")) << output;
}
} // namespace
#endif
