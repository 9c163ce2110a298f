// Gallery states of the settings page, the About, privacy and terms pages,
// the welcome panel and the tutorial overlay.

#include "Core/AppConfig.h"
#include "Gallery/Gallery.h"
#include "UI/Main/InfoPages.h"
#include "UI/Main/OnboardingComponent.h"
#include "UI/Main/OverlayComponent.h"
#include "UI/Main/Palette.h"
#include "UI/Main/SettingsComponent.h"

namespace
{
// A configuration in a folder of its own, never the user's.
td::AppConfig& GalleryConfig()
{
    // A function-local static Holder is built on the first call and destroyed at exit, so all
    // settings states share one config. folder is declared before config because the config's
    // paths come from it, and members are initialised in declaration order.
    struct Holder
    {
        juce::TemporaryFile folder { "tidemark-gallery-config" };
        td::AppConfig config { folder.getFile().getChildFile("Tidemark"), folder.getFile().getChildFile("Documents") };
        Holder()
        {
            // Initialise runs before the two setters, so each run of the gallery starts from the
            // same fixed settings.
            config.Initialise();
            config.SetFollowHostTimeline(true);
            config.SetCloudSyncMode(td::IAppConfig::Manual);
        }
        ~Holder()
        {
            // Shutdown runs in the destructor body before the folder is deleted, while the
            // config's files still exist.
            config.Shutdown();
            folder.getFile().deleteRecursively();
        }
    };
    static Holder holder;
    return holder.config;
}

std::unique_ptr<juce::Component> Settings()
{
    return std::make_unique<td::SettingsComponent>(GalleryConfig());
}

// The info pages are translucent: show them over the window background.
template <typename Page>
std::unique_ptr<juce::Component> InfoPage()
{
    // page is a member, so it exists before the constructor body adds it. The 20-pixel inset
    // leaves the background visible around it.
    struct Backdrop : juce::Component
    {
        Page page;
        Backdrop() { addAndMakeVisible(page); }
        void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
        void resized() override { page.setBounds(getLocalBounds().reduced(20)); }
    };
    return std::make_unique<Backdrop>();
}

// The overlay over a stand-in window with a few controls.
std::unique_ptr<juce::Component> OverlayOverWindow()
{
    struct Window : juce::Component
    {
        juce::TextButton record { "Record" }, play { "Play" };
        td::OverlayComponent overlay;
        Window()
        {
            addAndMakeVisible(record);
            addAndMakeVisible(play);
            addAndMakeVisible(overlay);
        }
        void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
        void resized() override
        {
            // Both 60-pixel buttons sit 70 pixels above the bottom, around the centre: at 320 x
            // 480, record is at (130, 410) and play at (200, 410).
            record.setBounds(getWidth() / 2 - 30, getHeight() - 70, 60, 60);
            play.setBounds(getWidth() / 2 + 40, getHeight() - 70, 60, 60);
            overlay.setBounds(getLocalBounds());
            const auto r = record.getBounds();
            // The highlight pairs the button's bounds with a 150 x 100 box 110 pixels above the
            // button. The box is centred on the button, but its centre is capped at width − 75 so
            // the box stays inside the window. At 320 x 480 the box is at (85, 300).
            overlay.AddHighlight({ r, { std::min(r.getCentreX(), getWidth() - 75) - 75, r.getY() - 110, 150, 100 },
                                   "When you're ready to start recording, click here.  You'll hear a four beat "
                                   "count-in and recording will start." });
            overlay.Update(false, 0.65f, td::OverlayComponent::TopLeft);
        }
    };
    return std::make_unique<Window>();
}
} // namespace

// Besides, the page in the window's smallest sizes: 320 x 338 (320 x 480),
// 480 x 324 (480 x 480), 560 x 350 (560 x 520), 600 x 324 (600 x 480).
TD_GALLERY_STATE(kSettingsPage, "settings_page", Settings,
                 { { 320, 480 }, { 800, 500 }, { 800, 300 }, { 320, 338 }, { 480, 324 }, { 560, 350 }, { 600, 324 } });
TD_GALLERY_STATE(kAboutPage, "about_page", InfoPage<td::AboutComponent>, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kPrivacyPage, "privacy_page", InfoPage<td::PrivacyComponent>, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kTermsPage, "terms_page", InfoPage<td::TermsAndConditionsComponent>, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kOnboarding, "onboarding", [] { return std::make_unique<td::OnboardingComponent>(); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kOverlayRecord, "tutorial_overlay_record", OverlayOverWindow, { { 320, 480 }, { 800, 500 } });

// Steps of the guided tutorial over the stand-in window.
#include "UI/Support/TutorialStandInWindow.h"

namespace
{
std::unique_ptr<juce::Component> TutorialStep(int step)
{
    // Frame fills the component with the window and moves it to the given step.
    struct Frame : juce::Component
    {
        td::test::ui::TutorialStandInWindow window;
        int step;
        bool walked = false;
        explicit Frame(int s) : step(s) { addAndMakeVisible(window); }
        void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
        void resized() override
        {
            window.setBounds(getLocalBounds());
            // walked makes WalkTo and the visibility changes happen only on the first resize.
            // Later resizes only lay the window out again.
            if (!walked)
            {
                walked = true;
                td::test::ui::WalkTo(window, step);
                // One page at a time, as in the real window.
                window.propsPanel.setVisible(step >= 15 && step <= 18);
                // Step 17 shows the props panel and hides the tracks. Steps 22 and 23 show the
                // account panel. Steps 1 and 10 show only the tracks.
                window.accountPanel.setVisible(step >= 21);
                for (auto* b : { &window.track1, &window.track2 })
                    b->setVisible(step < 15);
            }
            // This runs on every resize, and on the first one it runs after the visibility changes
            // above.
            window.manager.Resize();
        }
    };
    return std::make_unique<Frame>(step);
}
} // namespace

// Five steps are registered, each at the same two sizes.
TD_GALLERY_STATE(kTutorialStep1, "tutorial_standin_step_01", [] { return TutorialStep(1); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kTutorialStep10, "tutorial_standin_step_10", [] { return TutorialStep(10); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kTutorialStep17, "tutorial_standin_step_17", [] { return TutorialStep(17); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kTutorialStep22, "tutorial_standin_step_22", [] { return TutorialStep(22); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kTutorialStep23, "tutorial_standin_step_23", [] { return TutorialStep(23); }, { { 320, 480 }, { 800, 500 } });
