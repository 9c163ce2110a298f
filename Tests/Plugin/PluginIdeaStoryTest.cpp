// The plug-in with its real controller, as a host uses it: an idea with a
// take is made in one instance and saved in the host's project; a second
// instance gets the project state before it is prepared, opens the same idea
// once it is, and plays the take into the host's output while following the
// host's play head.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/IdeaGraphRig.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginProcessor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(playing);
        info.setBpm(95.0);
        info.setTimeSignature(TimeSignature {4, 4});
        return info;
    }
    long long position = 0;
    bool playing = false;
};

TDController& ControllerOf(TidemarkPluginAudioProcessor& processor)
{
    return static_cast<ControllerLink*>(processor.GetController())->GetController();
}

// The plug-in's own controller without a cloud client: nobody is signed in
// here, and the story is about the host's project.
std::unique_ptr<TidemarkPluginAudioProcessor> MakeOfflineProcessor()
{
    return std::make_unique<TidemarkPluginAudioProcessor>([] {
        return std::unique_ptr<IPluginController>(
            std::make_unique<ControllerLink>(std::make_unique<TDController>(nullptr, nullptr, false)));
    });
}

TEST(PluginIdeaStory, AnIdeaSavedInTheProjectReopensInANewInstanceAndPlaysItsTake)
{
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 512;
    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    config->SetFollowHostTimeline(true);

    // First instance: the user makes an idea with a take; the host saves.
    juce::MemoryBlock project;
    juce::Uuid uuid;
    {
        auto first = MakeOfflineProcessor();
        RunOnMessageThread([&] {
            first->setRateAndBufferSizeDetails(kRate, kBlock);
            first->prepareToPlay(kRate, kBlock);
        });
        ASSERT_NE(first->GetController(), nullptr);
        auto& controller = ControllerOf(*first);
        RunOnMessageThread([&] {
            ASSERT_EQ(controller.StartupController(), Ok);
            ASSERT_EQ(controller.NewModel(true), Ok);
            // A take in the idea's audio folder, as a recording leaves it.
            const auto audio = juce::File(controller.GetModelPath()).getSiblingFile("Audio");
            ASSERT_TRUE(audio.createDirectory());
            const auto take = audio.getChildFile("take.wav");
            ASSERT_TRUE(WriteSineFile(take, kRate, SineSignal {440.0, 0.5f}, static_cast<int>(kRate) * 2));
            ASSERT_EQ(controller.AddTrackAudioClip(0, take.getFullPathName(), false, 0), Ok);
            ASSERT_EQ(controller.SaveModel(), Ok);
            first->getStateInformation(project);
        });
        ASSERT_EQ(controller.GetIdeaUuid(uuid), Ok);
        RunOnMessageThread([&] { first.reset(); });
    }
    ProjectState saved;
    ASSERT_EQ(ProjectState::FromBinary(project.getData(), static_cast<int>(project.getSize()), saved), Ok);
    EXPECT_EQ(saved.uuid, uuid);
    EXPECT_EQ(saved.fileName, uuid.toString() + ".td");

    // Second instance: the host restores the project, then prepares.
    auto second = MakeOfflineProcessor();
    PlayHead playHead;
    second->setPlayHead(&playHead);
    RunOnMessageThread([&] {
        second->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
        second->setRateAndBufferSizeDetails(kRate, kBlock);
        second->prepareToPlay(kRate, kBlock);
    });
    ASSERT_NE(second->GetController(), nullptr);
    juce::Uuid reopened;
    ASSERT_EQ(ControllerOf(*second).GetIdeaUuid(reopened), Ok);
    EXPECT_EQ(reopened, uuid);

    // The host plays from one second in: the take sounds at the output. The
    // blocks below come far faster than real time, as only an offline render
    // sends them: the host says so, and the clips read every frame.
    second->setNonRealtime(true);
    playHead.playing = true;
    playHead.position = static_cast<long long>(kRate) / 2;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        second->processBlock(buffer, midi);
        if (b > 2)
            peak = std::max(peak, buffer.getMagnitude(0, 0, kBlock));
        playHead.position += kBlock;
    }
    EXPECT_GT(peak, 0.1f) << "the take is heard";
    long long position = -1;
    ControllerOf(*second).GetEngineController()->GetTransport()->GetPosition(&position);
    EXPECT_EQ(position, playHead.position) << "the transport follows the host";

    // Saving the project again names the same idea.
    juce::MemoryBlock again;
    RunOnMessageThread([&] { second->getStateInformation(again); });
    ProjectState resaved;
    ASSERT_EQ(ProjectState::FromBinary(again.getData(), static_cast<int>(again.getSize()), resaved), Ok);
    EXPECT_EQ(resaved.uuid, uuid);

    RunOnMessageThread([&] { second.reset(); });
    config->SetFollowHostTimeline(false);
    config->Shutdown();
}

TEST(PluginIdeaStory, TheControllerOfAPluginInstanceHasTheCloudClient)
{
    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    {
        auto processor = std::make_unique<TidemarkPluginAudioProcessor>();
        RunOnMessageThread([&] {
            processor->setRateAndBufferSizeDetails(44100.0, 512);
            processor->prepareToPlay(44100.0, 512);
        });
        ASSERT_NE(processor->GetController(), nullptr);
        auto* cloud = ControllerOf(*processor).GetCloudSyncController();
        ASSERT_NE(cloud, nullptr) << "the instance can sign in and sync";
        // Nobody is signed in: starting up asks for a login and runs no pass.
        RunOnMessageThread([&] { EXPECT_EQ(ControllerOf(*processor).StartupController(), Refused); });
        EXPECT_FALSE(cloud->IsSyncing(juce::Uuid::null()));
        RunOnMessageThread([&] { processor.reset(); });
    }
    config->Shutdown();
}

// A file system of its own (tmpfs) over `folder` while it lives; needs the
// right to mount (root).
class SmallDisk
{
public:
    SmallDisk(const juce::File& folder, const char* size) : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    juce::File m_folder;
    bool m_mounted = false;
};

void FillDiskWith(const juce::File& file)
{
    juce::FileOutputStream out(file);
    const std::vector<char> block(4096, 'x');
    while (out.write(block.data(), block.size()))
        out.flush();
}

// The state as a host asks for it: from a thread of its own, or on the
// message thread. (A host thread that the message thread keeps waiting too
// long gets the last state written, which is the project's own while the
// instance waits for its idea.)
ProjectState ReadState(TidemarkPluginAudioProcessor& processor, bool fromHostThread = true)
{
    juce::MemoryBlock data;
    if (fromHostThread)
    {
        std::thread host([&] { processor.getStateInformation(data); });
        host.join();
    }
    else
    {
        RunOnMessageThread([&] { processor.getStateInformation(data); });
    }
    ProjectState state;
    EXPECT_EQ(Ok, ProjectState::FromBinary(data.getData(), static_cast<int>(data.getSize()), state));
    return state;
}

// The host restores a project naming one idea while another, whose changes
// cannot be saved (a full disk), is open in the instance: the open idea
// stays open (the close is refused). The project keeps naming its own idea,
// however often the host asks for its state and the processor's service
// ticks run, and the instance goes on waiting for it: the idea opens once
// the open one is saved, or the project names the idea the musician opens
// by hand meanwhile.
TEST(PluginIdeaStory, ARefusedRestoreKeepsTheProjectsIdea)
{
    enum class Then
    {
        RestoreGoesThrough,
        AnotherOpenedByHand
    };
    const struct
    {
        const char* what;
        Then then;
    } cases[] = {{"the open idea is saved once there is room", Then::RestoreGoesThrough},
                 {"the musician opens another idea by hand", Then::AnotherOpenedByHand}};

    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    const std::string previousIdeas = config->GetIdeasFolder();
    TempFolder ideas;
    auto disk = std::make_unique<SmallDisk>(ideas.GetFolder(), "size=2m");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        config->Shutdown();
        GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                     << std::strerror(error);
    }
    RunOnMessageThread([&] { config->SetIdeasFolder(ideas.GetFolder().getFullPathName().toStdString()); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = MakeOfflineProcessor();
        RunOnMessageThread([&] { processor->CreateController(); });
        ASSERT_NE(processor->GetController(), nullptr);
        auto& controller = ControllerOf(*processor);
        // The project's idea, an idea to open by hand, and the idea open
        // when the host restores the project, changed and not saved.
        struct Made
        {
            juce::Uuid uuid;
            juce::File document;
        };
        const auto make = [&controller](bool close) {
            Made made;
            RunOnMessageThread([&] {
                ASSERT_EQ(Ok, controller.NewModel(true));
                controller.GetIdeaUuid(made.uuid);
                made.document = juce::File(controller.GetModelPath());
                if (close)
                    ASSERT_EQ(Ok, controller.UnloadModel());
            });
            return made;
        };
        RunOnMessageThread([&] { controller.StartupController(); });
        const Made projects = make(true);
        const Made byHand = make(true);
        const Made open = make(false);
        ASSERT_TRUE(projects.document.existsAsFile());
        RunOnMessageThread([&] { controller.ModelChanged(true); });
        const juce::File filler = ideas.GetChild("filler");
        FillDiskWith(filler);

        ProjectState project;
        project.uuid = projects.uuid;
        project.name = "Project's idea";
        project.fileName = projects.document.getFileName();
        juce::MemoryBlock data;
        project.ToBinary(data);
        RunOnMessageThread([&] { processor->setStateInformation(data.getData(), static_cast<int>(data.getSize())); });
        const auto openNow = [&controller] {
            juce::Uuid uuid;
            RunOnMessageThread([&] { controller.GetIdeaUuid(uuid); });
            return uuid;
        };
        ASSERT_EQ(open.uuid, openNow()) << "an idea that cannot be saved was closed";
        const auto ticks = [&processor](int n) {
            RunOnMessageThread([&] {
                for (int i = 0; i < n; ++i)
                    processor->ServiceAudioThreadRequests();
            });
        };
        ticks(3 * TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks);
        EXPECT_EQ(projects.uuid, ReadState(*processor).uuid) << "the project was pointed at the idea open here";
        RunOnMessageThread([&] { controller.WaitForIdleProcessing(); });
        ticks(3 * TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks);
        EXPECT_TRUE(processor->IsAwaitingProjectIdea()) << "the instance no longer waits for the project's idea";
        EXPECT_EQ(projects.uuid, ReadState(*processor).uuid);
        EXPECT_EQ(open.uuid, openNow());

        ASSERT_TRUE(filler.deleteFile());
        juce::Uuid expected;
        if (c.then == Then::RestoreGoesThrough)
        {
            // The host's next request for the state saves the open idea;
            // then the next try opens the project's idea.
            ReadState(*processor);
            RunOnMessageThread([&] { controller.WaitForIdleProcessing(); });
            ticks(2 * TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks);
            expected = projects.uuid;
        }
        else
        {
            RunOnMessageThread([&] {
                ASSERT_EQ(Ok, controller.CreateOrLoadModel(byHand.document.getFullPathName(), true, byHand.uuid, false));
            });
            ticks(2 * TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks);
            expected = byHand.uuid;
        }
        EXPECT_EQ(expected, openNow());
        EXPECT_FALSE(processor->IsAwaitingProjectIdea());
        EXPECT_EQ(expected, ReadState(*processor, false).uuid);
        RunOnMessageThread([&] { controller.WaitForIdleProcessing(); });
        RunOnMessageThread([&] { processor.reset(); });
    }
    RunOnMessageThread([&] { config->SetIdeasFolder(previousIdeas); });
    disk.reset();
    config->Shutdown();
}
} // namespace
