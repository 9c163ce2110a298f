// The plug-in's window on a real display (run under Xvfb): the editor of the
// plug-in's processor opened on the desktop, an idea made and a take
// recorded by mouse clicks delivered through the window's peer, while a
// host thread plays blocks with a playing play head; and the built VST3
// bundle loaded through JUCE's VST3 hosting with its editor opened.

#include "Core/IAppConfig.h"
#include "Plugin/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "Plugin/PluginScreens.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MessageBoxWindow.h"
#include "UI/Main/MainPagePlaceholders.h"
#include "UI/Main/OnboardingComponent.h"
#include "UI/Main/SettingsComponent.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace td::test::ui;

class PlayingHost : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(samples.load());
        info.setIsPlaying(playing.load());
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature { 4, 4 });
        return info;
    }
    std::atomic<long long> samples { 0 };
    std::atomic<bool> playing { true };
};

// A visible button under `root` whose name or text is one of `names`.
juce::Button* FindButton(juce::Component& root, std::initializer_list<const char*> names)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->isShowing())
            for (const char* name : names)
                if (button->getName() == name || button->getButtonText() == name)
                    return button;
        if (auto* found = FindButton(*child, names))
            return found;
    }
    return nullptr;
}

// A left click at the centre of a component, delivered through the peer of
// its window the way the windowing system delivers one.
void Click(juce::Component& target)
{
    OnUi([&] {
        auto* peer = target.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto screen = target.localPointToGlobal(target.getLocalBounds().getCentre()).toFloat();
        const auto local = peer->globalToLocal(screen);
        const auto now = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent(mouse, local, juce::ModifierKeys::leftButtonModifier,
                               juce::MouseInputSource::defaultPressure, 0.0f, now);
        peer->handleMouseEvent(mouse, local, juce::ModifierKeys::noModifiers, juce::MouseInputSource::defaultPressure,
                               0.0f, now + 60);
    });
    FlushMessages();
}

// The first size of a window: a size remembered from a window that could
// be made smaller, or a very small display, still gives the smallest size
// the screens are laid out for.
TEST(PluginWindow, TheFirstSizeIsNeverBelowTheSmallestTheScreensHold)
{
    using Rect = juce::Rectangle<int>;
    constexpr int minW = td::MainContentComponent::kMinimumWidth, minH = td::MainContentComponent::kMinimumHeight;
    struct Case
    {
        Rect remembered, display, expected;
    };
    const Case cases[] = {
        { {}, { 0, 0, 1920, 1000 }, { 0, 0, 768, 700 } },
        { { 0, 0, 900, 600 }, { 0, 0, 1920, 1000 }, { 0, 0, 900, 600 } },
        { { 0, 0, 240, 240 }, { 0, 0, 1920, 1000 }, { 0, 0, minW, minH } },
        { { 0, 0, 1000, 300 }, { 0, 0, 1920, 1000 }, { 0, 0, 1000, minH } },
        { { 0, 0, 900, 600 }, { 0, 0, 300, 400 }, { 0, 0, minW, minH } },
        { {}, {}, { 0, 0, 768, TidemarkPluginAudioProcessorEditor::kFallbackHeight } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TidemarkPluginAudioProcessorEditor::ComputeInitialSize(c.remembered, c.display), c.expected)
            << c.remembered.toString() << " on " << c.display.toString();
}

TEST(PluginWindow, ThePropertiesSlotHidesWithItsPanel)
{
    OnUi([] {
        td::InstallScreens();
        auto slot = td::MainWindowParts::Get().MakeProperties();
        slot->setSize(550, 400);
        slot->setVisible(true);
        auto* panel = dynamic_cast<td::IdeaPropertiesComponent*>(slot->getChildComponent(0));
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        // Cancel hides the panel; the slot goes with it and no longer covers the page.
        panel->buttonClicked(&panel->m_cancelButton);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(slot->isVisible());
        // Shown again, the panel shows too.
        slot->setVisible(true);
        EXPECT_TRUE(panel->isVisible());
    });
}

TEST(PluginWindow, ATakeIsRecordedByClickingRecord)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display (run under xvfb-run)";

    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    std::unique_ptr<juce::AudioProcessor> processor;
    PlayingHost host;
    OnUi([&] {
        processor.reset(createPluginFilter());
        processor->setPlayConfigDetails(2, 2, kRate, kBlock);
        processor->setPlayHead(&host);
        processor->prepareToPlay(kRate, kBlock);
    });

    // The host's audio thread: real-time blocks of a quiet sine.
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (!stop.load())
        {
            for (int i = 0; i < kBlock; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / kRate)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i, 0.25f * (float) std::sin(phase));
            processor->processBlock(buffer, midi);
            host.samples += kBlock;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    TidemarkPluginAudioProcessorEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> frame;
    OnUi([&] {
        editor = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        // A host's window holding the editor, away from the screen's origin.
        frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
        frame->setUsingNativeTitleBar(true);
        frame->setContentNonOwned(editor, true);
        frame->setTopLeftPosition(140, 90);
        frame->setVisible(true);
    });
    ASSERT_NE(editor, nullptr);
    auto& window = editor->GetMainComponent();
    auto* controller = editor->GetAppController();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(WaitFor([&] { return controller->HasControllerStarted(); }));
    OnUi([&] {
        // The window cannot be made smaller than the size every screen is
        // laid out for.
        EXPECT_GE(editor->getWidth(), td::MainContentComponent::kMinimumWidth);
        EXPECT_GE(editor->getHeight(), td::MainContentComponent::kMinimumHeight);
        ASSERT_NE(editor->getConstrainer(), nullptr);
        EXPECT_EQ(editor->getConstrainer()->getMinimumWidth(), td::MainContentComponent::kMinimumWidth);
        EXPECT_EQ(editor->getConstrainer()->getMinimumHeight(), td::MainContentComponent::kMinimumHeight);
    });
    auto snapshot = [&](const char* name) {
        OnUi([&] { WritePng(editor->createComponentSnapshot(editor->getLocalBounds()), name); });
    };

    // A fresh installation greets first: sign-in is offered; the library tab
    // leads on to a new idea.
    if (auto* welcome = OnUi([&] { return window.GetOnboardingPanel(); }))
    {
        snapshot("plugin_window_welcome");
        auto* login = OnUi([&] { return FindButton(*welcome, { "Log In" }); });
        ASSERT_NE(login, nullptr);
        Click(*login);
        ASSERT_TRUE(WaitFor([&] { return window.GetOnboardingPanel() == nullptr; }));
        Click(window.GetHeader().GetIdeaSpaceTab());
        ASSERT_TRUE(WaitFor([&] { return window.GetDisplayMode() == 0; }));
    }
    snapshot("plugin_window_ideaspace");
    auto* newIdea = OnUi([&] { return FindButton(window.GetIdeaSpacePage(), { "NewIdea", "New Idea" }); });
    ASSERT_NE(newIdea, nullptr);
    Click(*newIdea);
    ASSERT_TRUE(WaitFor([&] { return window.GetDisplayMode() == 1; }));
    OnUi([&] { WritePng(editor->createComponentSnapshot(editor->getLocalBounds()), "plugin_window_idea"); });

    auto& record = window.GetTransportBar().GetRecordButton();
    ASSERT_TRUE(OnUi([&] { return record.isShowing() && record.isEnabled(); }));
    Click(record);
    ASSERT_TRUE(WaitFor([&] { return controller->IsRecording(); }));
    // A second of audio while following the host: the take goes on.
    const long long startedAt = host.samples.load();
    ASSERT_TRUE(WaitFor([&] { return host.samples.load() > startedAt + (long long) kRate; },
                        std::chrono::milliseconds(20000)));
    EXPECT_TRUE(OnUi([&] { return controller->IsRecording(); }));
    OnUi([&] { WritePng(editor->createComponentSnapshot(editor->getLocalBounds()), "plugin_window_recording"); });

    Click(record);
    EXPECT_TRUE(WaitFor([&] { return !controller->IsRecording(); }));
    juce::int64 length = 0;
    EXPECT_TRUE(WaitFor([&] { return controller->GetTrackLength(0, length) == td::Ok && length > 0; }));
    OnUi([&] { WritePng(editor->createComponentSnapshot(editor->getLocalBounds()), "plugin_window_take"); });

    stop = true;
    audio.join();
    OnUi([&] {
        frame->clearContentComponent();
        frame.reset();
        processor->editorBeingDeleted(editor);
        delete editor;
        processor->releaseResources();
        processor.reset();
    });
}

TEST(PluginWindow, OnlyTheStandaloneProgramOffersTheTutorial)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3,
                             juce::AudioProcessor::wrapperType_LV2 })
    {
        const bool offered = OnUi([&] {
            juce::AudioProcessor::setTypeOfNextNewPlugin(type);
            std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
            auto* window = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(editor.get());
            bool shown = false;
            if (window != nullptr)
                if (auto* settings = dynamic_cast<td::SettingsComponent*>(
                        window->GetMainComponent().GetSettingsPage().getChildComponent(0)))
                    shown = settings->GetTutorialButton().isVisible();
            processor->editorBeingDeleted(editor.get());
            editor.reset();
            processor.reset();
            return shown;
        });
        FlushMessages();
        EXPECT_EQ(offered, type == juce::AudioProcessor::wrapperType_Standalone) << (int) type;
    }
}

// The welcome of a first launch points to where the tutorial is: inside a
// host to the stand-alone program, in the stand-alone program to its own
// settings page (never asking the user to start the program already open).
TEST(PluginWindow, TheWelcomePointsToTheTutorialWhereItIsOffered)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3,
                             juce::AudioProcessor::wrapperType_LV2 })
    {
        SCOPED_TRACE((int) type);
        const auto text = OnUi([&]() -> juce::String {
            juce::AudioProcessor::setTypeOfNextNewPlugin(type);
            std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            auto* config = td::IAppConfig::GetInstance();
            config->Initialise();
            config->SetIsInitialLaunch(true);
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
            auto* window = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(editor.get());
            juce::String shown = "<no welcome>";
            if (window != nullptr)
                if (auto* welcome = window->GetMainComponent().GetOnboardingPanel())
                    if (auto* panel = td::FindChildOfType<td::OnboardingComponent>(*welcome))
                        shown = panel->GetSecondParagraph();
            processor->editorBeingDeleted(editor.get());
            editor.reset();
            processor.reset();
            return shown;
        });
        FlushMessages();
        if (type == juce::AudioProcessor::wrapperType_Standalone)
        {
            EXPECT_FALSE(text.contains("run the standalone")) << text;
            EXPECT_TRUE(text.contains("\"Tutorial\" on the Settings page")) << text;
        }
        else
        {
            EXPECT_EQ(text, juce::String::fromUTF8(td::OnboardingComponent::kSecondParagraph));
        }
    }
}

// A host closes the plug-in's window (deletes the editor) while a Yes/No box
// asked through the controller is open: the box is freed with the window,
// its caller hears "cancel" (0) once, also when Yes had just been clicked
// and its answer was still on its way, and nothing of the box runs once
// the window is gone. A caller that closes the window from its own answer
// hears that answer once.
TEST(PluginWindow, AMessageBoxOpenWhenTheWindowClosesIsFreedAndAnsweredOnce)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    enum class Close
    {
        WithTheBoxOpen,        // the host closes the window, the box unanswered
        RightAfterYes,         // Yes clicked, the window closed before its answer arrives
        FromTheYesAnswer       // the caller closes the window when it hears Yes
    };
    struct Case
    {
        const char* name;
        Close close;
        int expected;
    };
    for (const auto& c : { Case { "box open", Close::WithTheBoxOpen, 0 }, Case { "right after Yes", Close::RightAfterYes, 0 },
                           Case { "from the answer", Close::FromTheYesAnswer, 1 } })
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<juce::AudioProcessor> processor;
        std::unique_ptr<juce::DocumentWindow> frame;
        TidemarkPluginAudioProcessorEditor* editor = nullptr;
        juce::Component::SafePointer<td::MessageBoxWindow> box;
        std::vector<int> answers;
        bool editorGone = false;
        auto closeWindow = [&] {
            frame->clearContentComponent();
            processor->editorBeingDeleted(editor);
            delete editor;
            editor = nullptr;
            editorGone = true;
        };
        OnUi([&] {
            processor.reset(createPluginFilter());
            editor = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(processor->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
            frame->setUsingNativeTitleBar(true);
            frame->setContentNonOwned(editor, true);
            frame->setVisible(true);
            auto* controller = editor->GetAppController();
            ASSERT_NE(controller, nullptr);
            controller->ShowMessageBox(td::ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Delete Idea",
                                       "Are you sure you wish to delete the idea from this device?",
                                       [&, close = c.close](int answer) {
                                           EXPECT_FALSE(editorGone) << "answered after the window went";
                                           answers.push_back(answer);
                                           if (close == Close::FromTheYesAnswer && editor != nullptr)
                                               closeWindow();
                                       });
            box = td::FindChildOfType<td::MessageBoxWindow>(editor->GetMainComponent());
        });
        ASSERT_NE(editor, nullptr);
        ASSERT_NE(OnUi([&] { return box.getComponent(); }), nullptr);
        ASSERT_TRUE(OnUi([&] { return box->isCurrentlyModal(); }));

        auto* yes = OnUi([&] { return FindButton(*box, { "Yes" }); });
        ASSERT_NE(yes, nullptr);
        if (c.close == Close::FromTheYesAnswer)
            Click(*yes);
        OnUi([&] {
            if (c.close == Close::RightAfterYes)
            {
                // The click and the close in one turn of the message loop:
                // the box has taken Yes, its answer is not yet delivered.
                auto* peer = yes->getPeer();
                ASSERT_NE(peer, nullptr);
                const auto at = peer->globalToLocal(yes->localPointToGlobal(yes->getLocalBounds().getCentre()).toFloat());
                const auto now = juce::Time::currentTimeMillis();
                const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
                peer->handleMouseEvent(mouse, at, juce::ModifierKeys::leftButtonModifier,
                                       juce::MouseInputSource::defaultPressure, 0.0f, now);
                peer->handleMouseEvent(mouse, at, juce::ModifierKeys::noModifiers,
                                       juce::MouseInputSource::defaultPressure, 0.0f, now + 60);
                EXPECT_FALSE(box->isCurrentlyModal()) << "Yes was not taken";
                EXPECT_TRUE(answers.empty());
            }
            if (editor != nullptr)
                closeWindow();
        });
        // Whatever the toolkit still had queued for the box runs now.
        FlushMessages();
        OnUi([&] {
            EXPECT_EQ(answers, std::vector<int> { c.expected });
            EXPECT_EQ(box.getComponent(), nullptr) << "the box outlived its window";
            EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
            // A leaked box is freed here so that the next case starts clean.
            delete box.getComponent();
            frame.reset();
            processor.reset();
        });
        FlushMessages();
    }
}

TEST(PluginWindow, TheBuiltVst3OpensItsEditorThroughJuceHosting)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    // The library lies in <bundle>/Contents/<architecture>/.
    const auto bundle = juce::File(TD_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_TRUE(bundle.exists()) << bundle.getFullPathName();
    std::unique_ptr<juce::AudioPluginInstance> instance;
    OnUi([&] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, bundle.getFullPathName());
        ASSERT_FALSE(types.isEmpty());
        juce::String error;
        instance = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(48000.0, 256);
    });
    ASSERT_NE(instance, nullptr);
    OnUi([&] {
        EXPECT_TRUE(instance->hasEditor());
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        juce::DocumentWindow frame("Host", juce::Colours::black, 0, true);
        frame.setUsingNativeTitleBar(true);
        frame.setContentNonOwned(editor.get(), true);
        frame.setTopLeftPosition(200, 120);
        frame.setVisible(true);
        EXPECT_GE(editor->getWidth(), td::MainContentComponent::kMinimumWidth);
        EXPECT_GE(editor->getHeight(), td::MainContentComponent::kMinimumHeight);
        EXPECT_TRUE(editor->isShowing());
        frame.clearContentComponent();
        instance->editorBeingDeleted(editor.get());
        editor.reset();
        instance->releaseResources();
        instance.reset();
    });
}
} // namespace
