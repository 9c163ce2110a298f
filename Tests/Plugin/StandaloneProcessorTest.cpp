// The processor made by the stand-alone program is its own host: its play
// head never plays, so the idea's own transport runs the engine while it
// plays, counts in or records, and the host's play head is never followed.

#include "Plugin/PluginEditor.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace td;
using namespace td::test;

constexpr int kBlock = 512;

class StandaloneProcessorTest : public ::testing::Test
{
protected:
    // Following the host is on: the stand-alone ignores it.
    void SetUp() override { SetFollowHostTimeline(true); }
    void TearDown() override
    {
        SetFollowHostTimeline(false);
        CloseConfiguration();
    }
};

TEST_F(StandaloneProcessorTest, ATakeRunsWhileThePlayHeadIsStoppedOnlyInTheStandaloneProgram)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool ownTransport;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, true },
        { juce::AudioProcessor::wrapperType_VST3, false },
        { juce::AudioProcessor::wrapperType_LV2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(c.wrapper));
        ProcessorHarness host({}, c.wrapper);
        EXPECT_EQ(host.processor->RunsOwnTransport(), c.ownTransport);
        host.Prepare(kBlock);
        ASSERT_NE(host.controller, nullptr);
        EXPECT_EQ(host.controller->ownTransport.load(), c.ownTransport) << "the controller is told who runs it";

        // The user pressed Record: the controller started the take and its
        // transport; the play head (as JUCE's stand-alone gives it) stays
        // stopped at 0.
        auto& transport = host.controller->rig.Transport();
        host.controller->recording.store(true);
        ASSERT_EQ(transport.Start(false), Ok);
        host.playHead.Set(0, false);
        for (int i = 0; i < 4; ++i)
        {
            const float peak = host.Process(kBlock);
            if (c.ownTransport)
                EXPECT_GT(peak, 0.0f) << "block " << i << " reaches the recorder";
            else
                EXPECT_EQ(peak, 0.0f) << "block " << i << " waits for the host to play";
        }
        EXPECT_EQ(host.TransportPosition(), c.ownTransport ? 4 * kBlock : 0);
        EXPECT_TRUE(transport.IsRunning());
        host.Service();
        EXPECT_EQ(host.controller->finishCount.load(), 0) << "nothing ends the take";
        EXPECT_TRUE(host.controller->recording.load());
    }
}

TEST_F(StandaloneProcessorTest, WithoutAControllerTheStandaloneProgramPlaysSilenceNotItsInput)
{
    // Inside a host the host's audio passes unchanged until the engine
    // streams; the stand-alone program's block holds its own input, which
    // must never reach the speakers unasked (a feedback loop).
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        float expected;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, 0.0f },
        { juce::AudioProcessor::wrapperType_VST3, 0.5f },
        { juce::AudioProcessor::wrapperType_LV2, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(c.wrapper));
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        TidemarkPluginAudioProcessor processor(PluginControllerFactory {});
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        RunOnMessageThread([&] { processor.prepareToPlay(44100.0, 64); });
        ASSERT_EQ(processor.GetController(), nullptr);
        juce::AudioBuffer<float> buffer(2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample(ch, i, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(buffer.getSample(ch, 0), c.expected);
            EXPECT_EQ(buffer.getSample(ch, 63), c.expected);
        }
        RunOnMessageThread([&] { processor.releaseResources(); });
    }
}

TEST_F(StandaloneProcessorTest, TheStandaloneProgramNeverFollowsNorHidesForThePlayHead)
{
    ProcessorHarness host({}, juce::AudioProcessor::wrapperType_Standalone);
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();

    // A play head that plays somewhere else moves nothing.
    host.playHead.Set(8820, true);
    EXPECT_GT(host.Process(kBlock), 0.0f);
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(host.TransportPosition(), 0);

    // The idea's own transport plays on while the play head stops and jumps.
    ASSERT_EQ(transport.Start(false), Ok);
    host.playHead.Set(100, false);
    host.Process(kBlock);
    host.playHead.Set(50000, true);
    host.Process(kBlock);
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_EQ(host.TransportPosition(), 2 * kBlock);
    EXPECT_EQ(host.controller->hideCount.load(), 0) << "no notice about the host's playback is touched";
    EXPECT_EQ(host.processor->GetLastHostPosition(), -1);
}
} // namespace

namespace
{
using namespace td;
using namespace td::test;

juce::Button* FindButton(juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = FindButton(*child, text))
            return found;
    }
    return nullptr;
}

TEST_F(StandaloneProcessorTest, FollowHostTimelineIsOfferedOnlyInsideAHost)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(wrapper));
        ProcessorHarness host({}, wrapper);
        host.Prepare(kBlock);
        bool visible = false;
        bool tutorial = false;
        RunOnMessageThread([&] {
            std::unique_ptr<juce::AudioProcessorEditor> editor(host.processor->createEditor());
            auto& main = dynamic_cast<TidemarkPluginAudioProcessorEditor&>(*editor).GetMainComponent();
            auto* follow = FindButton(main.GetSettingsPage(), "Follow Host Timeline");
            auto* entry = FindButton(main.GetSettingsPage(), "Tutorial");
            ASSERT_NE(follow, nullptr);
            ASSERT_NE(entry, nullptr);
            visible = follow->isVisible();
            tutorial = entry->isVisible();
        });
        const bool standalone = wrapper == juce::AudioProcessor::wrapperType_Standalone;
        EXPECT_EQ(visible, !standalone);
        EXPECT_EQ(tutorial, standalone);
    }
}
} // namespace
