// Gallery states of the idea page: both orientations with four tracks, each
// slide-in panel open, and the bounce panel before and after a bounce.

#include "Gallery/Gallery.h"
#include "Support/IdeaViewFakeController.h"
#include "UI/IdeaView/IdeaComponent.h"

#include <cmath>
#include <type_traits>

namespace
{
using td::test::ui::FakeController;
using td::test::ui::FakeEngine;

// Takes that look like music: phrases with an envelope and some texture.
std::vector<float> MakeTake(int seed, int length, int start)
{
    // One peak value per position, all zero at first, so positions before start and the gaps
    // between phrases stay silent.
    std::vector<float> peaks(size_t(length), 0.0f);
    // A fixed seed gives the same random texture on every run, so each take looks the same in
    // every picture.
    juce::Random random(seed);
    for (int i = start; i < length; ++i)
    {
        // Phrases repeat every 700 positions counted from start; positions 561 to 699 of each
        // phrase are skipped, which leaves a silent gap of 139 positions.
        const int phrase = (i - start) % 700;
        if (phrase > 560)
            continue;
        // The decay restarts every 140 positions and its length grows with the seed: seed 1 gives
        // 80, so 80 positions into a beat the envelope is e^-1, about 0.37, while seed 4 gives 140
        // and decays slowest.
        const float envelope = std::exp(-float(phrase % 140) / (60.0f + 20.0f * float(seed)));
        // The level runs from 0.25 at the end of a long decay up to 0.80 at each beat.
        const float level = 0.25f + 0.55f * envelope;
        // Texture scales the level by 0.7 to 1.0; for example envelope 1 with nextFloat 0.5 gives
        // 0.8 * 0.85 = 0.68, and jlimit keeps every peak within 0 to 1.
        peaks[size_t(i)] = juce::jlimit(0.0f, 1.0f, level * (0.7f + 0.3f * random.nextFloat()));
    }
    return peaks;
}

// An idea page built on a fake controller and engine with four tracks; resized lays it out for the
// picture's orientation and opens the chosen panel on the first layout.
class IdeaGalleryPage : public juce::Component
{
public:
    // Chooses which toggle button resized presses; kTrackFx and kMasterFx press the same FX button
    // and differ only by the focus their registrations pass.
    enum Panel { kNone, kTrackFx, kMasterFx, kMetronome, kMixer, kBounce, kBounced };

    // The fake controller is filled in before the page is given it and told the model has loaded,
    // so the page starts from the complete set of tracks.
    IdeaGalleryPage(Panel panel, int focus) : m_panel(panel)
    {
        controller.engine = &engine;
        controller.AddStandardParameters();
        // Playhead at 14 seconds at 44100 per second, that is 617400 samples.
        engine.transport.positionSamples = 44100LL * 14;
        // Offsets into each take's peaks, so the four tracks start at different places.
        const int starts[] = {0, 400, 150, 900};
        for (int t = 0; t < 4; ++t)
        {
            controller.waveforms[t] = MakeTake(t + 1, 6000, starts[t]);
            // Each track is 60 seconds at 44100 per second: 2646000 samples.
            controller.lengths[t] = 44100LL * 60;
        }
        controller.loops[2] = true;
        // Track 3 loops from 576000 to 720000 samples.
        controller.loopStart[2] = 48000LL * 12;
        controller.loopEnd[2] = 48000LL * 15;
        controller.currentPreset[{1, int(td::ParamSource::Reverb)}] = "Plate";
        controller.currentPreset[{1, int(td::ParamSource::EQ)}] = "Bright and Loud";
        m_folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("td_gallery_bounce");
        m_folder.createDirectory();
        // The fake bounce writes, for each track index, a file holding only the text "RIFF",
        // numbered from one: tracks {0, 2} give "Idea - Track 1.wav" and "Idea - Track 3.wav".
        controller.bounceToFiles = [this](std::vector<int> tracks, std::vector<juce::File>& files) {
            for (int t : tracks)
            {
                files.push_back(m_folder.getChildFile("Idea - Track " + juce::String(t + 1) + ".wav"));
                files.back().replaceWithText("RIFF");
            }
            return td::Ok;
        };
        // Clicking flips the toggle state, which is what press in resized relies on to open a
        // panel.
        for (auto* b : {&m_fx, &m_mixer, &m_metronome, &m_bounce})
            b->setClickingTogglesState(true);
        m_page.addButtons(&m_fx, &m_mixer, &m_metronome, &m_bounce);
        m_page.SetController(&controller);
        addAndMakeVisible(m_page);
        controller.focus = focus;
        m_page.OnModelLoaded();
        // A focus of -1 leaves every track unfocused; otherwise focus moves to that track from no
        // previous track.
        if (focus >= 0)
            m_page.FocusTrackChanged(focus, -1);
    }
    // Removes the files the fake bounce wrote.
    ~IdeaGalleryPage() override { m_folder.deleteRecursively(); }

    void resized() override
    {
        // Wider than tall is landscape: 1280 x 720 is landscape, 540 x 960 is portrait.
        m_page.SetLandscapeMode(getWidth() > getHeight());
        m_page.setBounds(getLocalBounds());
        m_page.RefreshState(nullptr); // as the window does when it shows the page
        if (auto* view = m_page.GetTrackView())
        {
            // Sixty direct calls of the focus timer advance whatever it animates, so the picture
            // does not wait on real time.
            for (int i = 0; i < 60; ++i)
                view->timerCallback(td::TrackComponentBase::kFocusTimer);
            if (m_panel == kMixer)
                view->SetMixMode(true, false);
        }
        // resized can run more than once; a second press would toggle the panel shut again.
        if (m_opened)
            return;
        m_opened = true;
        // Synchronous notification opens the panel before resized returns and the picture is
        // painted.
        auto press = [](juce::TextButton& b) { b.setToggleState(!b.getToggleState(), juce::sendNotificationSync); };
        switch (m_panel)
        {
            case kTrackFx:
            case kMasterFx: press(m_fx); break;
            case kMetronome: press(m_metronome); break;
            case kMixer: press(m_mixer); break;
            case kBounce: press(m_bounce); break;
            // Opens the bounce panel, clicks its bounce button, waits for the worker and then
            // delivers the pending update at once, so the picture shows the finished bounce.
            case kBounced:
            {
                press(m_bounce);
                auto& bounce = m_page.GetBounce();
                bounce.buttonClicked(&bounce.GetBounceButton());
                bounce.WaitForWorker(5000);
                bounce.handleUpdateNowIfNeeded();
                break;
            }
            case kNone: break;
        }
    }

    // Declared before m_page, so the page is destroyed first while the controller and engine it
    // points at still exist.
    FakeEngine engine;
    FakeController controller;

private:
    Panel m_panel;
    bool m_opened = false;
    juce::File m_folder;
    // Declared before m_page, so the buttons the page was given outlive it.
    juce::TextButton m_fx{"FX"}, m_mixer{"Mixer"}, m_metronome{"Metronome"}, m_bounce{"Bounce"};
    td::IdeaComponent m_page;
};

// A factory taking no arguments, with the panel and focus fixed at compile time.
template <IdeaGalleryPage::Panel panel, int focus>
std::unique_ptr<juce::Component> Page()
{
    return std::make_unique<IdeaGalleryPage>(panel, focus);
}

const std::vector<td::gallery::Size> kBoth{{540, 960}, {1280, 720}};

// One slide-in panel on its own at the small sizes a panel host gives it in
// small windows (the idea page's pictures show them at full size).
template <typename Panel>
class PanelScene : public juce::Component
{
public:
    PanelScene()
    {
        controller.engine = &engine;
        controller.AddStandardParameters();
        controller.currentPreset[{1, int(td::ParamSource::Reverb)}] = "Plate";
        controller.currentPreset[{1, int(td::ParamSource::EQ)}] = "Bright and Loud";
        if constexpr (std::is_same_v<Panel, td::MetronomeComponent>)
        {
            m_panel.m_controller = &controller;
            m_panel.OnModelLoaded();
        }
        else if constexpr (std::is_same_v<Panel, td::TrackFxComponent>)
        {
            m_panel.SetController(&controller);
            m_panel.SetTrack(1);
        }
        else
        {
            m_panel.SetController(&controller);
            m_panel.OnModelLoaded();
        }
        addAndMakeVisible(m_panel);
    }
    void resized() override { m_panel.setBounds(getLocalBounds()); }

private:
    // Declared before m_panel, so they are built before the panel and destroyed after it.
    FakeEngine engine;
    FakeController controller;
    Panel m_panel;
};

template <typename Panel>
std::unique_ptr<juce::Component> PanelOnly()
{
    return std::make_unique<PanelScene<Panel>>();
}
} // namespace

TD_GALLERY_STATE(kIdeaPage, "idea_page", Page<IdeaGalleryPage::kNone, -1>, kBoth);
TD_GALLERY_STATE(kIdeaPageFocus, "idea_page_focus", Page<IdeaGalleryPage::kNone, 1>, kBoth);
TD_GALLERY_STATE(kIdeaPageMixer, "idea_page_mixer", Page<IdeaGalleryPage::kMixer, -1>, kBoth);
TD_GALLERY_STATE(kIdeaTrackFx, "idea_track_fx", Page<IdeaGalleryPage::kTrackFx, 1>, kBoth);
TD_GALLERY_STATE(kIdeaMasterFx, "idea_master_fx", Page<IdeaGalleryPage::kMasterFx, -1>, kBoth);
TD_GALLERY_STATE(kIdeaMetronome, "idea_metronome", Page<IdeaGalleryPage::kMetronome, -1>, kBoth);
TD_GALLERY_STATE(kIdeaBounce, "idea_bounce", Page<IdeaGalleryPage::kBounce, -1>, kBoth);
namespace
{
// Besides, the sizes the panel host gives a panel in the window's smallest
// sizes: 310 x 259 (320 x 480, portrait), 432 x 249 (440 x 480, whose idea
// page is landscape) and 472 x 302 (480 x 480, landscape).
const std::vector<td::gallery::Size> kSmallestPanels{{310, 259}, {432, 249}, {472, 302}};
// Appends the three smallest panel sizes to a list: the master effects list of three sizes becomes
// six.
std::vector<td::gallery::Size> With(std::vector<td::gallery::Size> sizes)
{
    sizes.insert(sizes.end(), kSmallestPanels.begin(), kSmallestPanels.end());
    return sizes;
}
} // namespace

// A low panel 600 wide is too narrow for the effects panels' one row (the
// EQ box could not show its presets whole): it gets the tall arrangement.
TD_GALLERY_STATE(kPanelTrackFx, "panel_track_fx", PanelOnly<td::TrackFxComponent>,
                 With({{700, 150}, {700, 300}, {600, 300}, {400, 300}}));
TD_GALLERY_STATE(kPanelMasterFx, "panel_master_fx", PanelOnly<td::MasterFxComponent>,
                 With({{700, 150}, {600, 300}, {300, 400}}));
TD_GALLERY_STATE(kPanelMetronome, "panel_metronome", PanelOnly<td::MetronomeComponent>, With({{340, 315}, {340, 455}, {900, 240}}));
TD_GALLERY_STATE(kIdeaBounced, "idea_bounce_done", Page<IdeaGalleryPage::kBounced, -1>, kBoth);
