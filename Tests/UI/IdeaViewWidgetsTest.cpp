// Parameter-bound widgets and the slide-in panel base: binding, writing,
// showing changes from elsewhere, unbinding (also on destruction), Cancel
// and Save, siblings and listeners.

#include "Support/IdeaViewFakeParameter.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/ParameterWidgets.h"
#include "UI/IdeaView/ViewportPanels.h"

#include <gtest/gtest.h>

using namespace td::test::ui;

namespace
{
// Builds a ParameterInfo from name, lower and upper bound, default and step, in the aggregate's
// field order; every FakeParameter below takes one together with its current value.
td::ParameterInfo Info(const char* name, double lo, double hi, double def, double step)
{
    return {name, lo, hi, def, step};
}

// Empty fixture whose only purpose is to inherit UiTest's setup and its OnUi and FlushMessages
// helpers.
class IdeaViewWidgets : public UiTest
{
};
} // namespace

TEST_F(IdeaViewWidgets, SliderTakesOverTheRangeAndBindingWritesNothing)
{
    // The current value 97.3 differs from the default 120, so the checks below can tell the live
    // value from the default.
    FakeParameter tempo({td::ParamSource::Processor, 9, 0}, Info("Tempo", 20, 300, 120, 0.1), 97.3);
    OnUi([&] {
        td::ParameterSlider s;
        // This range is set before binding, and setParameter must replace it with the parameter's
        // range of 20 to 300 in steps of 0.1.
        s.setRange(1, 10, 1);
        s.setParameter(&tempo);
        EXPECT_DOUBLE_EQ(s.getMinimum(), 20.0);
        EXPECT_DOUBLE_EQ(s.getMaximum(), 300.0);
        EXPECT_DOUBLE_EQ(s.getInterval(), 0.1);
        EXPECT_NEAR(s.getValue(), 97.3, 1e-9);
        // Binding only reads from the parameter: it records no write, and it registers exactly one
        // listener.
        EXPECT_TRUE(tempo.writes.empty());
        EXPECT_EQ(tempo.listeners.size(), 1);

        // A synchronous change on the slider is passed on as one write of the new value, with
        // notify set.
        s.setValue(150.0, juce::sendNotificationSync);
        ASSERT_EQ(tempo.writes.size(), 1u);
        EXPECT_DOUBLE_EQ(tempo.writes[0].value, 150.0);
        EXPECT_TRUE(tempo.writes[0].notify);

        // Double-click default.
        EXPECT_TRUE(s.isDoubleClickReturnEnabled());
        // The double-click return value is the parameter's default of 120, not the 97.3 the slider
        // was bound at.
        EXPECT_DOUBLE_EQ(s.getDoubleClickReturnValue(), 120.0);
        s.setValue(s.getDoubleClickReturnValue(), juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ(tempo.writes.back().value, 120.0);
    });
}

TEST_F(IdeaViewWidgets, AChangeFromElsewhereReachesEveryBoundWidgetAndEndsTheExchange)
{
    FakeParameter gain({td::ParamSource::Processor, 0, 0}, Info("Track Gain", 0, 2, 1, 0), 1.0);
    // The sliders are created on the UI thread and held across several OnUi calls. They are
    // destroyed there as well, at the end of the test.
    auto a = OnUi([] { return std::make_unique<td::ParameterSlider>(); });
    auto b = OnUi([] { return std::make_unique<td::ParameterSlider>(); });
    OnUi([&] {
        a->setParameter(&gain);
        b->setParameter(&gain);
        // Only a writes 1.5 here. b learns of the change solely through the listener call on the
        // next line.
        a->setValue(1.5, juce::sendNotificationSync); // the user moves a
        // b receives the update asynchronously, which is why FlushMessages runs before b's value
        // is checked.
        gain.notifyUIListeners();                     // the owner's timer
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_DOUBLE_EQ(b->getValue(), 1.5);
        // Showing 1.5 may have made b write it once more. After this second round nothing may be
        // pending and there may be at most two writes, so the widgets do not keep echoing the
        // change back and forth.
        gain.notifyUIListeners(); // b wrote the same value once more
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_FALSE(gain.notifyPending);
        EXPECT_LE(gain.writes.size(), 2u);
        // Both sliders are destroyed on the UI thread while gain is still alive, which leaves
        // their listeners nothing to dangle on.
        a.reset();
        b.reset();
    });
}

TEST_F(IdeaViewWidgets, DestroyedOrUnboundWidgetsLeaveTheParameter)
{
    FakeParameter p({td::ParamSource::Processor, 2, 0}, Info("Mute", 0, 1, 0, 1), 0.0);
    OnUi([&] {
        {
            // The inner scope destroys all three widget kinds while p is still alive.
            td::ParameterSlider s;
            td::ParameterComboBox c("c");
            td::ParameterToggleButton t("t", juce::DrawableButton::ImageFitted);
            s.setParameter(&p);
            c.setParameter(&p);
            t.setParameter(&p);
            EXPECT_EQ(p.listeners.size(), 3);
        }
        // The window closed while the idea stays loaded: nothing may call
        // the freed widgets when the parameter changes.
        EXPECT_EQ(p.listeners.size(), 0);
        // If any destructor had left its listener registered, this change would reach a freed
        // widget.
        p.SetFromElsewhere(1.0);

        td::ParameterSlider s;
        s.setParameter(&p);
        // Binding to nullptr unbinds the slider and removes its listener.
        s.setParameter(nullptr);
        EXPECT_EQ(p.listeners.size(), 0);
        const auto before = p.writes.size();
        s.setValue(0.7, juce::sendNotificationSync); // unbound: shows, writes nothing
        EXPECT_EQ(p.writes.size(), before);
    });
}

TEST_F(IdeaViewWidgets, ToggleButtonThresholdAndWrites)
{
    struct Case { double value; bool on; };
    // The cases sit around the threshold: 0.5 itself shows off and 0.51 shows on, so only a value
    // strictly above 0.5 counts as on.
    for (const auto& c : std::vector<Case>{{0.5, false}, {0.51, true}, {0.0, false}, {1.0, true}})
    {
        FakeParameter p({td::ParamSource::Processor, 7, 0}, Info("MetronomeOn", 0, 1, 0, 1), c.value);
        OnUi([&] {
            td::ParameterToggleButton t("t", juce::DrawableButton::ImageFitted);
            t.setClickingTogglesState(true);
            // Binding sets the toggle state from the value and names the button after the
            // parameter, without writing anything.
            t.setParameter(&p);
            EXPECT_EQ(t.getToggleState(), c.on) << c.value;
            EXPECT_EQ(t.getName(), "MetronomeOn");
            EXPECT_TRUE(p.writes.empty());
            // A click toggles the state and runs clicked().
            t.setToggleState(!t.getToggleState(), juce::sendNotificationSync);
            ASSERT_EQ(p.writes.size(), 1u);
            // The written value is the flipped state as 0 or 1. A button that showed on writes
            // 0.0, and one that showed off writes 1.0.
            EXPECT_DOUBLE_EQ(p.writes[0].value, c.on ? 0.0 : 1.0);
        });
    }
}

TEST_F(IdeaViewWidgets, ComboBoxMapsItemsToValues)
{
    FakeParameter p({td::ParamSource::Processor, 11, 0}, Info("Time Sig Note", 1, 5, 2, 1), 2.0);
    OnUi([&] {
        td::ParameterComboBox c("x");
        // The item ids equal the values 1 to 5, so the selected id follows the value; the bound
        // value 2 selects id 2.
        for (int i = 1; i <= 5; ++i)
            c.addItem(juce::String(i), i);
        c.setParameter(&p);
        EXPECT_EQ(c.getName(), "Time Sig Note");
        EXPECT_EQ(c.getSelectedId(), 2);
        EXPECT_TRUE(p.writes.empty());
        // Index 2 holds the item with id 3, so the write is 3.0.
        c.setSelectedItemIndex(2, juce::sendNotificationSync); // the third item
        ASSERT_EQ(p.writes.size(), 1u);
        EXPECT_DOUBLE_EQ(p.writes[0].value, 3.0);

        // Id 0 selects nothing. A comboBoxChanged call made by hand must then write nothing,
        // because there is no id to map to a value.
        c.setSelectedId(0, juce::dontSendNotification); // nothing selected
        c.comboBoxChanged(&c);
        EXPECT_EQ(p.writes.size(), 1u);

        // 4.4 matches no item id. Its notification is delivered when messages are flushed, and the
        // check afterwards only requires that the earlier write is still recorded.
        p.SetFromElsewhere(4.4);
    });
    FlushMessages();
    OnUi([&] { EXPECT_GE(p.writes.size(), 1u); });
}

namespace
{
// A panel that snapshots its slider's value each time it becomes visible and restores that
// snapshot on Cancel. It counts how often Cancel runs.
class TestPanel : public td::ViewportChild
{
public:
    TestPanel() { addAndMakeVisible(slider); }
    td::ParameterSlider slider;
    double stored = 0.0;
    int cancels = 0;
    void visibilityChanged() override
    {
        // The snapshot is taken only on becoming visible, so every reopening of the panel takes a
        // fresh value to return to.
        if (isVisible())
            stored = slider.getValue();
    }
    void CancelClicked() override
    {
        // The count lets the test show that Save and Hide never reach CancelClicked.
        ++cancels;
        // The restore goes through the bound slider, which writes the snapshot back to the
        // parameter.
        slider.setValue(stored, juce::sendNotificationSync);
    }
};

struct Closed : td::ViewportChild::Listener
{
    // Each panel whose closing is reported, in the order the reports arrive.
    std::vector<td::ViewportChild*> closed;
    void ViewClosed(td::ViewportChild* p) override { closed.push_back(p); }
};
} // namespace

TEST_F(IdeaViewWidgets, PanelsSaveKeepCancelRestoresAndSiblingsCloseTogether)
{
    FakeParameter gain({td::ParamSource::Processor, 0, 0}, Info("Track Gain", 0, 2, 1, 0), 1.0);
    OnUi([&] {
        td::TDViewportComponent host;
        TestPanel a, b;
        juce::Component page;
        page.addChildComponent(host);
        page.addChildComponent(a);
        page.addChildComponent(b);
        // a learns its host viewport and b as its sibling. Closing a is then expected to hide the
        // host and b as well.
        a.SetParent(&host);
        a.AddSibling(&b);
        Closed listener;
        a.addListener(&listener);
        // a second add of the same listener; the single entry in closed after the first Cancel
        // shows that a duplicate add registers only once.
        a.addListener(&listener);
        a.slider.setParameter(&gain);
        host.setVisible(true);
        b.setVisible(true);
        a.setVisible(true); // snapshot 1.0

        // Cancel without a change restores 1.0 onto a slider already at 1.0, so no write results.
        a.buttonClicked(a.GetCancelButton());
        EXPECT_TRUE(gain.writes.empty()) << "Cancel without a change writes nothing";
        EXPECT_EQ(listener.closed.size(), 1u);
        EXPECT_FALSE(a.isVisible());
        EXPECT_FALSE(b.isVisible());
        EXPECT_FALSE(host.isVisible());

        a.setVisible(true);
        a.slider.setValue(1.8, juce::sendNotificationSync);
        a.buttonClicked(a.GetCancelButton());
        // There are two writes: the user's 1.8, then Cancel's restore of the 1.0 snapshot.
        ASSERT_EQ(gain.writes.size(), 2u);
        EXPECT_DOUBLE_EQ(gain.writes.back().value, 1.0);
        EXPECT_DOUBLE_EQ(a.slider.getValue(), 1.0);

        a.setVisible(true);
        a.slider.setValue(0.4, juce::sendNotificationSync);
        // Save keeps the user's 0.4 as the last write, and the count of two shows CancelClicked
        // did not run.
        a.buttonClicked(a.GetSaveButton());
        EXPECT_DOUBLE_EQ(gain.writes.back().value, 0.4);
        EXPECT_EQ(a.cancels, 2);

        a.setVisible(true);
        a.slider.setValue(0.9, juce::sendNotificationSync);
        // Hide closes the panel too: closed now counts Cancel, Cancel, Save and Hide, four in all.
        a.Hide(); // no restore
        EXPECT_DOUBLE_EQ(a.slider.getValue(), 0.9);
        EXPECT_EQ(a.cancels, 2);
        EXPECT_EQ(listener.closed.size(), 4u);

        // A null panel leaves the viewport's content alone.
        host.setViewedComponent(&a);
        host.setViewedComponent(nullptr);
        EXPECT_EQ(host.getViewedComponent(), nullptr);
        EXPECT_EQ(host.GetViewport().getViewedComponent(), &a);
        // Detaches a from the inner viewport without deleting it, before the stack objects are
        // destroyed.
        host.GetViewport().setViewedComponent(nullptr, false);
    });
}
