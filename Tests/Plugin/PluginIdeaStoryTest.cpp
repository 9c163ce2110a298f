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
} // namespace
