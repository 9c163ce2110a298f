// Gallery states of the guided tutorial on the real main window with its
// real pages: steps 1, 10, 17, 22 and 23. Each state is reached by calling, in
// order, what the clicks of the tour call (the gallery has no message loop
// to deliver real clicks; the screen tests click through the window).

#include "Gallery/Gallery.h"
#include "Plugin/PluginScreens.h"
#include "Support/PagesFakeController.h"
#include "UI/Browser/IdeaIconCache.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/IdeaView/TrackComponentBase.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MainContentComponent.h"

namespace
{
using namespace td::test::ui;

class TutorialGalleryWindow : public juce::Component
{
public:
    explicit TutorialGalleryWindow(int step) : m_step(step), m_savedParts(td::MainWindowParts::Get())
    {
        // The real pages for this window only; the other gallery states keep
        // theirs.
        td::InstallScreens();
        config.username = "ada";
        engine.streaming = true;
        controller.engine = &engine;
        controller.config = &config;
        window = std::make_unique<td::MainContentComponent>(&config);
        controller.view = window.get();
        window->SetController(&controller);
        addAndMakeVisible(*window);
    }

    ~TutorialGalleryWindow() override
    {
        window->SetController(nullptr);
        window.reset();
        td::MainWindowParts::Get() = m_savedParts;
    }

    void resized() override
    {
        window->setBounds(getLocalBounds());
        if (!m_walked)
        {
            m_walked = true;
            Walk();
        }
        Settle();
    }

private:
    // The track view ends its zoom and the overlay its fade.
    void Settle()
    {
        if (auto* handle = window->GetIdeaPage().GetTrackHandle(0))
            if (auto* view = dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()))
                for (int i = 0; i < 60; ++i)
                    view->timerCallback(td::TrackComponentBase::kFocusTimer);
        window->resized();
        if (auto* overlay = window->GetTutorialOverlay())
            for (int i = 0; i < 40 && overlay->isTimerRunning(); ++i)
                overlay->timerCallback();
    }

    void Walk()
    {
        window->WalkthroughClicked();
        auto* tour = window->GetWalkthrough();
        if (tour == nullptr || m_step <= 1)
            return;
        auto& transport = window->GetTransportBar();
        auto press = [&](juce::Button* button) {
            if (button != nullptr)
                tour->buttonClicked(button);
        };
        auto handle = [&](int track) { return window->GetIdeaPage().GetTrackHandle(track); };

        // 1 → 10: a first take on track 1, played back, track 1 let go.
        tour->ScreenClicked();
        controller.SetFocusTrack(0);
        press(handle(0));
        for (auto* b : { &transport.GetRecordButton(), &transport.GetRecordButton(), &transport.GetRtzButton(),
                         &transport.GetPlayButton(), &transport.GetPlayButton(), &transport.GetRtzButton() })
            press(b);
        Settle();
        controller.SetFocusTrack(-1);
        press(handle(0));
        if (m_step <= 10)
            return;

        // 10 → 17: a second take, the properties panel and its icon picker.
        Settle();
        controller.SetFocusTrack(1);
        press(handle(1));
        press(&transport.GetRecordButton());
        press(&transport.GetRecordButton());
        tour->ScreenClicked();
        window->PropsClicked();
        press(&transport.GetPropertiesButton());
        tour->ScreenClicked();
        auto* panel = td::FindChildOfType<td::IdeaPropertiesComponent>(window->GetPropertiesPanel());
        if (panel == nullptr)
            return;
        panel->buttonClicked(&panel->m_iconButton);
        press(&panel->m_iconButton);
        if (m_step <= 17)
            return;

        // 17 → 23: an icon chosen and saved, the IdeaSpace, the account form.
        if (auto* picker = panel->GetIconPicker(); picker != nullptr && picker->GetNumButtons() > 1)
            picker->buttonClicked(picker->GetButton(1));
        panel->buttonClicked(&panel->m_saveButton);
        press(&panel->m_saveButton);
        window->IdeaSpaceClicked();
        press(&window->GetHeader().GetIdeaSpaceTab());
        tour->ScreenClicked();
        window->AccountClicked();
        press(&window->GetHeader().GetAccountTab());
        if (m_step <= 22)
            return;
        tour->OptionButtonClicked(0);
    }

    int m_step;
    bool m_walked = false;
    td::MainWindowParts m_savedParts;
    FakeEngine engine;
    FakeWindowConfig config;
    PagesController controller;
    std::unique_ptr<td::MainContentComponent> window;
};

template <int step>
std::unique_ptr<juce::Component> Step()
{
    return std::make_unique<TutorialGalleryWindow>(step);
}

const std::vector<td::gallery::Size> kSizes { { 320, 480 }, { 800, 500 } };
} // namespace

TD_GALLERY_STATE(kTutorialWindowStep1, "tutorial_window_step_01", Step<1>, kSizes);
TD_GALLERY_STATE(kTutorialWindowStep10, "tutorial_window_step_10", Step<10>, kSizes);
TD_GALLERY_STATE(kTutorialWindowStep17, "tutorial_window_step_17", Step<17>, kSizes);
TD_GALLERY_STATE(kTutorialWindowStep22, "tutorial_window_step_22", Step<22>, kSizes);
TD_GALLERY_STATE(kTutorialWindowStep23, "tutorial_window_step_23", Step<23>, kSizes);
