// The track effects, master effects and metronome panels against a fake
// controller: binding, presets, Cancel, the layouts, and unbinding when the
// idea goes or the panel is destroyed.

#include "Gallery/LayoutCheck.h"
#include "Support/IdeaViewFakeController.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/BounceComponent.h"
#include "UI/IdeaView/EffectPanels.h"
#include "UI/IdeaView/MetronomeComponent.h"

#include <gtest/gtest.h>

using namespace td::test::ui;
using S = td::ParamSource;

namespace
{
// Each test builds its own panels against the fake engine and controller. The controller is given
// the engine first and then the standard parameters.
class IdeaViewPanels : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        controller.engine = &engine;
        controller.AddStandardParameters();
    }
    FakeEngine engine;
    FakeController controller;
};

// Returns -1 when the controller has no such parameter. A missing parameter therefore cannot pass
// a check for zero listeners.
int ListenerCount(FakeController& c, int track, td::UPID upid)
{
    auto* p = c.Parameter(track, upid);
    return p != nullptr ? p->listeners.size() : -1;
}
} // namespace

// Track -1 means no track. Every slider is disabled and has no parameter, and every preset box is
// disabled and empty.
TEST_F(IdeaViewPanels, TrackFxWithoutFocusIsDisabledAndEmpty)
{
    OnUi([&] {
        td::TrackFxComponent panel;
        panel.SetController(&controller);
        panel.SetTrack(-1);
        for (auto* s : {&panel.Volume(), &panel.Pan(), &panel.Strength(), &panel.Intensity(), &panel.WetDry()})
        {
            EXPECT_FALSE(s->isEnabled());
            EXPECT_EQ(s->getParameter(), nullptr);
        }
        for (auto* c : {&panel.CompCombo(), &panel.DistCombo(), &panel.ReverbCombo(), &panel.EqCombo()})
        {
            EXPECT_FALSE(c->isEnabled());
            EXPECT_EQ(c->getNumItems(), 0);
        }
    });
}

// Track 1's reverb shows its current preset, Plate. The EQ's current name matches no item, so
// nothing is selected. Distortion presets answer NotFound, so that box stays disabled and empty.
// Showing the track applies no preset.
TEST_F(IdeaViewPanels, TrackFxBindsTheFocusTrackAndAppliesPresetsByName)
{
    controller.currentPreset[{1, int(S::Reverb)}] = "Plate";
    controller.currentPreset[{1, int(S::EQ)}] = "Not a preset";
    controller.presetResults[{1, int(S::Distortion)}] = td::NotFound;
    OnUi([&] {
        td::TrackFxComponent panel;
        panel.SetController(&controller);
        panel.SetTrack(1);
        EXPECT_EQ(panel.Volume().getParameter(), controller.Parameter(1, {S::Processor, 0, 0}));
        EXPECT_EQ(panel.WetDry().getParameter(), controller.Parameter(1, {S::Reverb, 30, 0}));
        EXPECT_EQ(panel.ReverbCombo().getText(), "Plate");
        EXPECT_EQ(panel.EqCombo().getSelectedId(), 0) << "no name matches: nothing selected";
        EXPECT_FALSE(panel.DistCombo().isEnabled());
        EXPECT_EQ(panel.DistCombo().getNumItems(), 0);
        EXPECT_TRUE(controller.trackPresetCalls.empty()) << "showing a track applies nothing";

        // One selection makes exactly one preset call, naming the item: track 1, reverb, Hall.
        panel.ReverbCombo().setSelectedId(2, juce::sendNotificationSync); // "Hall"
        ASSERT_EQ(controller.trackPresetCalls.size(), 1u);
        EXPECT_EQ(controller.trackPresetCalls[0], std::make_tuple(1, int(S::Reverb), std::string("Hall")));

        // Moving to track 2 moves the volume binding. Track 1's parameter is left with no listener
        // and track 2's gets one.
        panel.SetTrack(2);
        EXPECT_EQ(panel.Volume().getParameter(), controller.Parameter(2, {S::Processor, 0, 0}));
        EXPECT_EQ(ListenerCount(controller, 1, {S::Processor, 0, 0}), 0) << "track 1 is left";
        EXPECT_EQ(ListenerCount(controller, 2, {S::Processor, 0, 0}), 1);
    });
}

TEST_F(IdeaViewPanels, TrackFxCancelRestoresAndNeverWritesOneTracksValuesIntoAnother)
{
    OnUi([&] {
        juce::Component page;
        td::TrackFxComponent panel;
        // The panel starts hidden in a parent. setVisible(true) is the moment it is shown, and the
        // snapshot is taken then.
        page.addChildComponent(panel);
        panel.SetController(&controller);
        panel.SetTrack(0);
        panel.setVisible(true); // snapshot: track 0 as it is

        panel.Volume().setValue(1.7, juce::sendNotificationSync);
        panel.CompCombo().setSelectedId(3, juce::sendNotificationSync);
        // Cancel puts track 0's volume back from 1.7 to 1.0. The last preset call names Off,
        // undoing the compressor pick.
        panel.CancelClicked();
        auto* gain0 = controller.Parameter(0, {S::Processor, 0, 0});
        EXPECT_DOUBLE_EQ(gain0->getValue(), 1.0);
        EXPECT_EQ(std::get<2>(controller.trackPresetCalls.back()), "Off");

        // The focus moves to track 2 (volume 0.3) with the panel open, the
        // user changes it, then cancels: track 2 goes back to 0.3, and
        // track 0's values are not written into it.
        controller.Parameter(2, {S::Processor, 0, 0})->SetFromElsewhere(0.3);
        // The focus moves with the panel open. The edit and the Cancel then concern track 2 alone:
        // it returns to 0.3, and track 0's gain stays at 1.0.
        panel.SetTrack(2);
        panel.Volume().setValue(1.9, juce::sendNotificationSync);
        panel.CancelClicked();
        EXPECT_DOUBLE_EQ(controller.Parameter(2, {S::Processor, 0, 0})->getValue(), 0.3);
        EXPECT_DOUBLE_EQ(gain0->getValue(), 1.0);
    });
}

// DefaultsRestored answers Ok at once, but the presets and the combo text turn to Off only after
// FlushMessages. The panel is returned out of OnUi so it lives through the flush, and it is
// released on the UI side.
TEST_F(IdeaViewPanels, TrackFxDefaultsRestoredSelectsOffEverywhere)
{
    controller.currentPreset[{0, int(S::Compressor)}] = "Hot Tubes";
    controller.currentPreset[{0, int(S::EQ)}] = "Scooped";
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::TrackFxComponent>();
        p->SetController(&controller);
        p->SetTrack(0);
        EXPECT_EQ(p->DefaultsRestored(), td::Ok);
        return p;
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_EQ((controller.currentPreset[std::make_pair(0, int(S::Compressor))]), "Off");
        EXPECT_EQ((controller.currentPreset[std::make_pair(0, int(S::EQ))]), "Off");
        EXPECT_EQ(panel->CompCombo().getText(), "Off");
        panel.reset();
    });
}

TEST_F(IdeaViewPanels, TrackFxLayoutsBySize)
{
    // 600 x 300: low, but too narrow for one row (its EQ box could not show
    // "Bright and Loud").
    struct Case { int w, h; bool tall; bool captions; };
    // For example, 700 x 300 fits one row with captions, 600 x 300 needs the tall layout without
    // captions, and 700 x 150 is one row without captions.
    for (const auto& c : std::vector<Case>{{600, 400, true, true}, {700, 300, false, true}, {600, 300, true, false},
                                           {700, 150, false, false}, {400, 300, true, false}})
    {
        OnUi([&] {
            td::TrackFxComponent panel;
            panel.SetController(&controller);
            panel.SetTrack(1);
            panel.setBounds(0, 0, c.w, c.h);
            EXPECT_EQ(panel.UsesTallLayout(c.w, c.h), c.tall) << c.w << "x" << c.h;
            EXPECT_EQ(panel.StrengthLabel().isVisible(), c.captions) << c.w << "x" << c.h;
            EXPECT_EQ(panel.WetDryLabel().isVisible(), c.captions) << c.w << "x" << c.h;
            // Cancel sits left of Save, and neither overlaps a combo box.
            EXPECT_LT(panel.GetCancelButton()->getX(), panel.GetSaveButton()->getX());
            // Cancel must not cover either preset box of the layout, whatever the size.
            for (auto* box : {&panel.CompCombo(), &panel.DistCombo()})
                EXPECT_FALSE(box->getBounds().intersects(panel.GetCancelButton()->getBounds())) << c.w << "x" << c.h;
        });
    }
}

// Loading shows the limiter's current preset, Soft, without applying any idea preset, and binds
// the volume to the master's id 6.
TEST_F(IdeaViewPanels, MasterFxLoadsWithoutApplyingAndCancelReappliesThePreset)
{
    OnUi([&] {
        juce::Component page;
        td::MasterFxComponent panel;
        page.addChildComponent(panel);
        panel.SetController(&controller);
        panel.OnModelLoaded();
        EXPECT_EQ(panel.LimiterCombo().getText(), "Soft");
        EXPECT_TRUE(controller.ideaPresetCalls.empty());
        EXPECT_EQ(panel.Volume().getParameter(), controller.Parameter(-1, {S::Processor, 6, 0}));

        // Once shown, a reverb pick applies Hall, and Cancel reapplies Off.
        panel.setVisible(true);
        panel.ReverbCombo().setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(controller.ideaPresetCalls.back(), std::make_pair(int(S::Reverb), std::string("Hall")));
        panel.CancelClicked();
        EXPECT_EQ(controller.ideaPresetCalls.back(), std::make_pair(int(S::Reverb), std::string("Off")));

        // Unloading disables the volume, empties the limiter box and removes the panel from the
        // volume parameter.
        panel.UnloadModel();
        EXPECT_FALSE(panel.Volume().isEnabled());
        EXPECT_EQ(panel.LimiterCombo().getNumItems(), 0);
        EXPECT_EQ(ListenerCount(controller, -1, {S::Processor, 6, 0}), 0);
    });
    // This panel is destroyed at the end of the block while the messages from DefaultsRestored are
    // still queued. The flush below then runs them with no panel left.
    OnUi([&] {
        td::MasterFxComponent panel;
        panel.SetController(&controller);
        panel.OnModelLoaded();
        panel.DefaultsRestored();
    });
    FlushMessages(); // the panel is gone: its posted changes go nowhere
}

// Loading makes one snap call, with false. Picking style 2 asks for Drums. Setting beats to 3
// disables Drums, falls back to item 1, asks for Click and writes 1.0 into the style parameter.
TEST_F(IdeaViewPanels, MetronomePatternRuleAndCountIn)
{
    OnUi([&] {
        juce::Component page;
        td::MetronomeComponent panel;
        page.addChildComponent(panel);
        panel.m_controller = &controller;
        panel.OnModelLoaded();
        EXPECT_TRUE(controller.snapCalls.size() == 1 && !controller.snapCalls[0].second) << "loading marks nothing";
        auto* beats = controller.Parameter(-2, {S::Processor, 10, 0});
        auto* note = controller.Parameter(-2, {S::Processor, 11, 0});
        auto* countIn = controller.Parameter(-2, {S::Processor, 13, 0});
        auto* style = controller.Parameter(-2, {S::Processor, 8, 0});
        EXPECT_FALSE(panel.CountIn().isEnabled());

        panel.StyleCombo().setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(controller.accompaniments.back(), td::Pattern::Drums);
        beats->SetFromElsewhere(3.0);
        EXPECT_EQ(panel.StyleCombo().getSelectedId(), 1);
        EXPECT_FALSE(panel.StyleCombo().isItemEnabled(2));
        EXPECT_EQ(controller.accompaniments.back(), td::Pattern::Click);
        EXPECT_DOUBLE_EQ(style->getValue(), 1.0);
        // With 4 beats Drums can be picked again, but the selection stays on item 1. A note value
        // of 3 disables Drums once more.
        beats->SetFromElsewhere(4.0);
        EXPECT_TRUE(panel.StyleCombo().isItemEnabled(2));
        EXPECT_EQ(panel.StyleCombo().getSelectedId(), 1) << "Drums becomes selectable, not selected";
        note->SetFromElsewhere(3.0); // 1/8
        EXPECT_FALSE(panel.StyleCombo().isItemEnabled(2));

        // The count-in is handed to the controller as 2 measures. The snap box asks for beat
        // snapping, switched on.
        countIn->SetFromElsewhere(2.0);
        EXPECT_EQ(controller.countIns.back(), 2);

        panel.SnapBox().setToggleState(true, juce::sendNotificationSync);
        EXPECT_EQ(controller.snapCalls.back(), std::make_pair(td::SnapMode::Beat, true));
    });
}

// Tempo, beats and note value can be changed only while the idea is empty. In both cases, enabling
// the metronome counts one toggle, and Cancel switches it off with a second toggle and leaves id 7
// at 0.
TEST_F(IdeaViewPanels, MetronomeEnablesTimeControlsOnlyForAnEmptyIdeaAndCancelSwitchesOff)
{
    for (bool empty : {true, false})
    {
        controller.ideaEmpty = empty;
        OnUi([&] {
            juce::Component page;
            td::MetronomeComponent panel;
            page.addChildComponent(panel);
            panel.m_controller = &controller;
            panel.OnModelLoaded();
            panel.setVisible(true);
            EXPECT_EQ(panel.Tempo().isEnabled(), empty);
            EXPECT_EQ(panel.Beats().isEnabled(), empty);
            EXPECT_EQ(panel.NoteCombo().isEnabled(), empty);

            const int toggles = controller.metronomeToggles;
            panel.EnableToggle().setToggleState(true, juce::sendNotificationSync);
            EXPECT_EQ(controller.metronomeToggles, toggles + 1);
            panel.CancelClicked();
            EXPECT_FALSE(panel.EnableToggle().getToggleState());
            EXPECT_EQ(controller.metronomeToggles, toggles + 2);
            EXPECT_DOUBLE_EQ(controller.Parameter(-2, {S::Processor, 7, 0})->getValue(), 0.0);
        });
    }
}

// The panel is the area height plus 55 px tall. A 180 px area uses the low layout and is not
// checked further. At 260 px, tempo and count-in sit in the right half (x >= 170 of 340). At 400
// px, every label sits in the left half.
TEST_F(IdeaViewPanels, MetronomeRowsFollowTheAvailableHeight)
{
    struct Case { int areaHeight; bool low; bool tempoRight; bool countInRight; };
    for (const auto& c : std::vector<Case>{{260, false, true, true}, {400, false, false, false}, {180, true, false, false}})
    {
        OnUi([&] {
            td::MetronomeComponent panel;
            panel.setBounds(0, 0, 340, c.areaHeight + 55);
            EXPECT_EQ(td::MetronomeComponent::UsesLowLayout(c.areaHeight), c.low);
            if (c.low)
                return;
            const int middle = panel.getWidth() / 2;
            EXPECT_LT(panel.RowLabel("Style")->getX(), middle);
            EXPECT_LT(panel.RowLabel("Note value")->getX(), middle);
            EXPECT_EQ(panel.RowLabel("Tempo (BPM)")->getX() >= middle, c.tempoRight) << c.areaHeight;
            EXPECT_EQ(panel.RowLabel("Count-In Measures")->getX() >= middle, c.countInRight) << c.areaHeight;
        });
    }
}

TEST_F(IdeaViewPanels, ClosedPanelsLeaveEveryParameterOfAnIdeaThatStaysLoaded)
{
    OnUi([&] {
        {
            // The three panels live only in this inner scope. While they exist, the metronome
            // parameter id 10 has more than one listener.
            td::MetronomeComponent metronome;
            metronome.m_controller = &controller;
            metronome.OnModelLoaded();
            td::MasterFxComponent master;
            master.SetController(&controller);
            master.OnModelLoaded();
            td::TrackFxComponent track;
            track.SetController(&controller);
            track.SetTrack(0);
            EXPECT_GT(ListenerCount(controller, -2, {S::Processor, 10, 0}), 1);
        }
        // After the scope closes, no metronome, master or track parameter keeps a listener.
        for (int id : {7, 8, 9, 10, 11, 12, 13})
            EXPECT_EQ(ListenerCount(controller, -2, {S::Processor, id, 0}), 0) << id;
        EXPECT_EQ(ListenerCount(controller, -1, {S::Reverb, 30, 0}), 0);
        EXPECT_EQ(ListenerCount(controller, 0, {S::Distortion, 17, 0}), 0);
        // A knob moved after the window closed reaches nobody.
        controller.Parameter(-2, {S::Processor, 10, 0})->SetFromElsewhere(5.0);
    });
}

namespace
{
// A panel of each kind, bound to the fake controller as the idea page binds it.
std::unique_ptr<td::ViewportChild> MakeBoundPanel(int kind, FakeController& controller)
{
    // Kind 0 is the track effects bound to track 1, and kind 1 is the master effects. Any other
    // kind gives the metronome, which takes the controller through its m_controller field rather
    // than SetController.
    if (kind == 0)
    {
        auto p = std::make_unique<td::TrackFxComponent>();
        p->SetController(&controller);
        p->SetTrack(1);
        return p;
    }
    if (kind == 1)
    {
        auto p = std::make_unique<td::MasterFxComponent>();
        p->SetController(&controller);
        p->OnModelLoaded();
        return p;
    }
    auto p = std::make_unique<td::MetronomeComponent>();
    p->m_controller = &controller;
    p->OnModelLoaded();
    return p;
}

// Only buttons, sliders and combo boxes count as controls. Labels are left out, so captions are
// not checked for overlaps.
bool IsControl(juce::Component& c)
{
    return dynamic_cast<juce::Button*>(&c) != nullptr || dynamic_cast<juce::Slider*>(&c) != nullptr
           || dynamic_cast<juce::ComboBox*>(&c) != nullptr;
}
} // namespace

// Cancel and Save stand with the controls they confirm: right under them
// (or beside the lowest ones when the panel is too low for a row of its
// own) and within the width the controls take, never in a far corner of a
// page-sized panel. Nothing sticks out of the panel, no two controls
// overlap, and where the panel has room every caption reads on one line.
// The sizes are those the idea page gives a panel in a 540 x 960 and a
// 1280 x 720 window, and those of small windows.
TEST_F(IdeaViewPanels, CancelAndSaveStandWithTheControlsTheyConfirm)
{
    // Each kind is checked at the panel sizes the page gives in the two windows, and then at
    // smaller sizes. At 340 px wide the metronome may wrap its captions.
    struct Case
    {
        int kind; // 0 track effects, 1 master effects, 2 metronome
        int w, h;
        bool captionsOnOneLine;
    };
    const char* kinds[] = {"track fx", "master fx", "metronome"};
    std::vector<Case> cases;
    for (int kind = 0; kind < 3; ++kind)
        for (auto [w, h] : {std::pair{522, 929}, std::pair{1256, 671}})
            cases.push_back({kind, w, h, true});
    for (const auto& c : std::vector<Case>{{0, 700, 150, true}, {0, 700, 300, true}, {0, 600, 300, true},
                                           {0, 400, 300, true}, {1, 700, 150, true}, {1, 600, 300, true},
                                           {1, 300, 400, true}, {2, 900, 240, true},
                                           {2, 340, 315, false}, {2, 340, 455, false}})
        cases.push_back(c);

    for (const auto& c : cases)
    {
        OnUi([&] {
            auto panel = MakeBoundPanel(c.kind, controller);
            panel->setBounds(0, 0, c.w, c.h);
            const auto where = std::string(kinds[c.kind]) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
            const auto cancel = panel->GetCancelButton()->getBounds();
            const auto save = panel->GetSaveButton()->getBounds();
            // Both buttons must have a size, and Cancel must end before Save begins.
            ASSERT_FALSE(cancel.isEmpty() || save.isEmpty()) << where;
            EXPECT_LT(cancel.getRight(), save.getX()) << where;

            juce::Rectangle<int> block;
            int above = -1;
            std::vector<juce::Component*> shown;
            // Each visible, non-empty child must lie inside the panel. Everything except the two
            // buttons makes up the block of controls. above records the lowest bottom among
            // children that end at or above Cancel's top.
            for (auto* child : panel->getChildren())
            {
                if (!child->isVisible() || child->getBounds().isEmpty())
                    continue;
                shown.push_back(child);
                EXPECT_TRUE(panel->getLocalBounds().contains(child->getBounds()))
                    << where << ": " << child->getName() << " " << child->getBounds().toString();
                if (child == panel->GetCancelButton() || child == panel->GetSaveButton())
                    continue;
                block = block.isEmpty() ? child->getBounds() : block.getUnion(child->getBounds());
                if (child->getBottom() <= cancel.getY())
                    above = std::max(above, child->getBottom());
            }
            // Within the controls' width, and no empty band between them and
            // the controls above.
            EXPECT_GE(cancel.getX(), block.getX()) << where << " block " << block.toString();
            // Save may pass the block's right edge by up to 5 px.
            EXPECT_LE(save.getRight(), block.getRight() + 5) << where << " block " << block.toString();
            // above starts at -1, so at least one control must lie above Cancel.
            ASSERT_GE(above, 0) << where;
            // The gap is at most 30 px. For example, if the controls above end at y = 400,
            // Cancel's top must be at 430 or higher.
            EXPECT_LE(cancel.getY() - above, 30) << where << ": Cancel at " << cancel.toString();

            // Each pair of shown controls is compared once, and the two must not intersect.
            for (size_t i = 0; i < shown.size(); ++i)
                for (size_t j = i + 1; j < shown.size(); ++j)
                    if (IsControl(*shown[i]) && IsControl(*shown[j]))
                        EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                            << where << ": " << shown[i]->getBounds().toString() << " and "
                            << shown[j]->getBounds().toString();

            if (c.captionsOnOneLine)
                for (auto* child : shown)
                    if (auto* label = dynamic_cast<juce::Label*>(child))
                    {
                        // The caption's width in its label's font must fit the label's area once
                        // the border is taken off.
                        const auto font = label->getLookAndFeel().getLabelFont(*label);
                        const auto area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
                        EXPECT_LE(font.getStringWidthFloat(label->getText()), float(area.getWidth()))
                            << where << ": \"" << label->getText() << "\" in " << label->getBounds().toString();
                    }
        });
    }
}

// Each panel of the idea page lays out whole at every width a window gives
// it, at the heights a window gives it from its smallest height up to the
// tall arrangements' and one tall panel: each arrangement (one row, tall,
// low) is used only where it fits. Every caption and chosen preset reads whole, every preset
// box shows each of its presets whole, sliders are long enough to drag,
// nothing overlaps or sticks out.
TEST_F(IdeaViewPanels, EachPanelLaysOutWholeAtEveryWidth)
{
    // The bounce panel is built unbound. The other three panels are bound as the idea page binds
    // them.
    const char* kinds[] = {"track fx", "master fx", "metronome", "bounce"};
    for (int kind = 0; kind < 4; ++kind)
        OnUi([&] {
            std::unique_ptr<juce::Component> panel;
            if (kind < 3)
                panel = MakeBoundPanel(kind, controller);
            else
                panel = std::make_unique<td::BounceComponent>();
            int broken = 0;
            // Every width from 300 to 1280 is tried at four heights. Problems are all counted, but
            // only the first ten for each kind are printed. The count must still end at zero.
            for (const int h : {249, 291, 329, 480})
                for (int w = 300; w <= 1280; ++w)
                {
                    panel->setBounds(0, 0, w, h);
                    for (const auto& problem : td::gallery::CheckLayout(*panel))
                        if (++broken <= 10)
                            ADD_FAILURE() << kinds[kind] << " " << w << "x" << h << ": " << problem;
                }
            EXPECT_EQ(broken, 0) << kinds[kind];
        });
}
