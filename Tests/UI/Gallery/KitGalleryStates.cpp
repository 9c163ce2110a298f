// Gallery states of the widget kit and the look-and-feel.

#include "Gallery/Gallery.h"
#include "UI/Main/BlurbComponent.h"
#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"
#include "UI/Main/MessageBoxWindow.h"
#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"
#include "UI/Support/KitShowcase.h"

namespace
{
using td::gallery::Framed;
using td::gallery::FramedWith;

// The whole widget kit on one sheet, registered at 1024 x 700.
std::unique_ptr<juce::Component> Showcase()
{
    return std::make_unique<td::test::ui::KitShowcase>();
}

// A message box as the main window shows one, centred over the window
// background (the box is laid out again for each size of the picture).
class MessageBoxPicture : public juce::Component
{
public:
    // Stores the box's content only; the box itself is made on the first layout.
    MessageBoxPicture(juce::MessageBoxIconType icon, juce::String title, juce::String text, int buttons)
        : m_icon(icon), m_title(std::move(title)), m_text(std::move(text)), m_buttons(buttons)
    {
    }

    // Forced fully opaque, whatever the palette colour's alpha.
    void paint(juce::Graphics& g) override { g.fillAll(td::kColorWindowBackground.withAlpha(1.0f)); }

    // The first layout only creates the box, hosted on this picture; each later layout lays the
    // same box out again within the new bounds.
    void resized() override
    {
        // Made and laid out as the main window makes its boxes.
        if (m_box == nullptr)
            m_box.reset(td::CreateMessageBox(*this, m_buttons == 2 ? td::ITDController::YesNo : td::ITDController::Message,
                                             m_icon, m_title, m_text));
        else
            m_box->LayOut(getLocalBounds());
    }

private:
    // The icon, title, text and button count are kept until the first layout needs them.
    juce::MessageBoxIconType m_icon;
    juce::String m_title, m_text;
    // A count of 2 asks for a Yes/No box; any other count gives a plain message box.
    int m_buttons;
    std::unique_ptr<td::MessageBoxWindow> m_box;
};

// state 0 leaves the button normal, 1 sets it to buttonOver and 2 to buttonDown; toggled and
// enabled are set first, without notifications.
std::unique_ptr<juce::Component> TextButton(int state, bool toggled, bool enabled)
{
    return FramedWith<juce::TextButton>(
        [=](juce::TextButton& b) {
            b.setToggleState(toggled, juce::dontSendNotification);
            b.setEnabled(enabled);
            if (state == 1)
                td::gallery::ShowHover(b);
            if (state == 2)
                td::gallery::ShowPressed(b);
        },
        "Sign in");
}

std::unique_ptr<juce::Component> TickBox(bool ticked, bool enabled)
{
    return FramedWith<juce::ToggleButton>(
        [=](juce::ToggleButton& b) {
            b.setToggleState(ticked, juce::dontSendNotification);
            b.setEnabled(enabled);
            // The tick box's text takes the palette's text colour.
            b.setColour(juce::ToggleButton::textColourId, td::kColorText);
        },
        "Keep me signed in");
}

// The label shows "120.0 BPM", centred in an outline of the palette's text colour.
std::unique_ptr<juce::Component> OutlinedLabel(bool enabled)
{
    return FramedWith<juce::Label>(
        [=](juce::Label& l) {
            l.setColour(juce::Label::outlineColourId, td::kColorText);
            l.setJustificationType(juce::Justification::centred);
            l.setEnabled(enabled);
        },
        "", "120.0 BPM");
}

// When empty is true no text is set, so the grey "Search ideas" prompt at half alpha shows
// instead.
std::unique_ptr<juce::Component> Editor(bool enabled, bool empty)
{
    return FramedWith<td::TextEditorEx>(
        [=](td::TextEditorEx& e) {
            e.setTextToShowWhenEmpty("Search ideas", td::kColorText.withAlpha(0.5f));
            if (!empty)
                e.setText("Morning riff in D minor");
            e.setEnabled(enabled);
        },
        "Search");
}

std::unique_ptr<juce::Component> Combo(bool enabled)
{
    return FramedWith<juce::ComboBox>([=](juce::ComboBox& c) {
        c.addItem("Sync Automatically", 1);
        // Item IDs 1 and 3 leave a gap; selecting 3 shows "Sync Manually".
        c.addItem("Sync Manually", 3);
        c.setSelectedId(3, juce::dontSendNotification);
        c.setEnabled(enabled);
    });
}

// Range -1 to 1 without a text box; the linear states differ only by name and value.
std::unique_ptr<juce::Component> LinearSlider(const char* name, double value)
{
    return FramedWith<juce::Slider>(
        [=](juce::Slider& s) {
            s.setName(name);
            s.setRange(-1.0, 1.0);
            s.setValue(value);
        },
        juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
}

std::unique_ptr<juce::Component> Knob(bool bipolar, double value, const char* name)
{
    return FramedWith<juce::Slider>(
        [=](juce::Slider& s) {
            // The arc runs from 1.28π to 2.72π, that is 1.44π or 259.2 degrees, centred on 2π at
            // the top; a value of 0.7 sits at 1.28π + 0.7 * 1.44π = 2.288π.
            s.setRotaryParameters(1.28f * juce::MathConstants<float>::pi, 2.72f * juce::MathConstants<float>::pi,
                                  true);
            s.setRange(0.0, 1.0);
            s.setValue(value);
            s.setName(name);
            // The ID "bipolar" is the only setting that separates the bipolar knob states from the
            // unipolar ones here.
            if (bipolar)
                s.setComponentID("bipolar");
        },
        juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
}

std::unique_ptr<juce::Component> IncDec()
{
    return FramedWith<juce::Slider>(
        [](juce::Slider& s) {
            // Whole steps from 40 to 240, showing 96 in a text box on the left.
            s.setRange(40.0, 240.0, 1.0);
            s.setValue(96.0);
        },
        juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
}

std::unique_ptr<juce::Component> Cancel(int state)
{
    return FramedWith<td::CancelButton>(
        [=](td::CancelButton& b) {
            if (state == 1)
                td::gallery::ShowHover(b);
            if (state == 2)
                td::gallery::ShowPressed(b);
        },
        "Cancel");
}

// flatEnds 0 to 3 gives the round, flat-left, flat-right and flat-both states registered below; on
// shows "Delete", off shows "Save".
std::unique_ptr<juce::Component> Lozenge(int flatEnds, bool on, int state, bool enabled)
{
    return FramedWith<td::LozengeButton>(
        [=](td::LozengeButton& b) {
            b.m_flatEnds = flatEnds;
            b.m_isOn = on;
            b.setButtonText(on ? "Delete" : "Save");
            b.setEnabled(enabled);
            if (state == 1)
                td::gallery::ShowHover(b);
            if (state == 2)
                td::gallery::ShowPressed(b);
        },
        "Lozenge");
}

std::unique_ptr<juce::Component> Sync(int state, int spinSteps)
{
    return FramedWith<td::SyncButton>([=](td::SyncButton& b) {
        // Each direct call of the spin timer advances the spin one step; the spinning state uses
        // three.
        for (int i = 0; i < spinSteps; ++i)
            b.timerCallback(td::SyncButton::kSpinTimer);
        if (state == 1)
            td::gallery::ShowHover(b);
        if (state == 2)
            td::gallery::ShowPressed(b);
    });
}

// A fly-out button with four fanned buttons, placed in the middle of a host.
class FlyOutHost : public juce::Component
{
public:
    FlyOutHost(bool open, int fanMode) : m_fly("Options", juce::DrawableButton::ImageFitted)
    {
        // Normal, hover, down, no disabled image, then the on image; DrawableButton copies each
        // drawable, so the temporaries may go after the call.
        m_fly.setImages(td::ui::GetResourceDrawable("mixer_toggle_normal_png").get(),
                        td::ui::GetResourceDrawable("mixer_toggle_hover_png").get(),
                        td::ui::GetResourceDrawable("mixer_toggle_down_png").get(), nullptr,
                        td::ui::GetResourceDrawable("mixer_toggle_on_png").get());
        m_fly.setClickingTogglesState(true);
        m_fly.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
        // Fan modes 0 and 1 each get an open picture.
        m_fly.m_fanMode = fanMode;
        int i = 0;
        for (const char* image : { "track_mute_normal_png", "track_loop_toggle_normal_png", "track_zoom_normal_png",
                                   "track_delete_normal_png" })
        {
            auto button = std::make_unique<juce::DrawableButton>("Fan " + juce::String(i++),
                                                                 juce::DrawableButton::ImageFitted);
            button->setImages(td::ui::GetResourceDrawable(image).get());
            // The fan buttons start hidden and stay owned by m_buttons; the fly-out gets raw
            // pointers only.
            addChildComponent(*button);
            m_fly.AddButton(button.get());
            m_buttons.push_back(std::move(button));
        }
        addAndMakeVisible(m_fly);
        // Set after the fan buttons are added and without notification, so no click handling runs.
        m_fly.setToggleState(open, juce::dontSendNotification);
    }
    void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
    void resized() override
    {
        // A quarter of the smaller side: a 260 x 260 host gives a 65 x 65 button in its centre.
        const int side = std::min(getWidth(), getHeight()) / 4;
        m_fly.setBounds(getLocalBounds().withSizeKeepingCentre(side, side));
        m_fly.PositionButtons(false);
    }

private:
    td::FlyOutButton m_fly;
    std::vector<std::unique_ptr<juce::DrawableButton>> m_buttons;
};

std::unique_ptr<juce::Component> ColourPicker(int count)
{
    auto colours = td::test::ui::GetIdeaColours();
    // Keeps the first count colours: 9 or 7 in the states below.
    colours.resize((size_t) count);
    auto picker = std::make_unique<td::SimpleColorPicker>(colours);
    const auto size = picker->getBounds();
    // The picker keeps its own size; the frame is sized by the gallery.
    class Host : public juce::Component
    {
    public:
        explicit Host(std::unique_ptr<td::SimpleColorPicker> p) : m_picker(std::move(p)) { addAndMakeVisible(*m_picker); }
        void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
        // The picker keeps the size it gave itself and is only moved to 10, 10, so the picture
        // shows that size.
        void resized() override { m_picker->setTopLeftPosition(10, 10); }

    private:
        std::unique_ptr<td::SimpleColorPicker> m_picker;
    };
    juce::ignoreUnused(size);
    return std::make_unique<Host>(std::move(picker));
}

std::unique_ptr<juce::Component> Spinner(bool filled)
{
    class Host : public juce::Component
    {
    public:
        explicit Host(bool fill)
        {
            m_spinner.m_fillSpokes = fill;
            addAndMakeVisible(m_spinner);
        }
        void paint(juce::Graphics& g) override
        {
            g.fillAll(td::kColorBackground);
            g.setColour(td::kColorText.withAlpha(0.4f));
            g.setFont(16.0f);
            // The text at most two lines high within an 8 pixel margin at the top; the spinner, a
            // child covering the whole host, paints over it.
            g.drawFittedText("Signing in...", getLocalBounds().reduced(8), juce::Justification::centredTop, 2);
        }
        void resized() override { m_spinner.setBounds(getLocalBounds()); }

    private:
        td::SpinnerComponent m_spinner;
    };
    return std::make_unique<Host>(filled);
}

std::unique_ptr<juce::Component> Tags(std::set<std::string> tags)
{
    // The menu offers four tags, while the picker shows the set given.
    return FramedWith<td::TagPickerComponent>([tags](td::TagPickerComponent& p) {
        p.SetTagsMenu({ "ballad", "bass", "demo", "drums" });
        p.SetTags(tags);
    });
}

// A bubble laid over a host, its arrow pointing at a "button" drawn by the host.
class BlurbHost : public juce::Component
{
public:
    BlurbHost(std::string text, bool link, bool above) : m_text(std::move(text)), m_link(link), m_above(above)
    {
        // Added hidden; Show is called on every layout.
        addChildComponent(m_blurb);
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(td::kColorBackground);
        g.setColour(td::kColorBtnNormal);
        g.drawEllipse(m_target.toFloat(), 2.0f);
    }
    void resized() override
    {
        const int w = getWidth();
        const int h = getHeight();
        // A 40 x 40 circle centred across the host, 50 pixels up from the bottom when the bubble
        // is above it, else 10 pixels from the top.
        m_target = { w / 2 - 20, m_above ? h - 50 : 10, 40, 40 };
        const int areaW = std::min(w - 20, 260);
        const int areaH = m_link ? 70 : 90;
        // The arrow tip sits 4 pixels beyond the circle, on the bubble's side.
        const juce::Point<float> tip((float) m_target.getCentreX(),
                                     (float) (m_above ? m_target.getY() - 4 : m_target.getBottom() + 4));
        // At 320 x 200 with a link above: the target is at 140, 150, the tip at 160, 146, the box
        // 260 x 70 at x 30 and y 146 - 20 - 70 - 20 = 36; below without a link the 260 x 90 box
        // starts at y 74.
        const juce::Rectangle<int> area(std::max(10, m_target.getCentreX() - areaW / 2),
                                        m_above ? (int) tip.y - 20 - areaH - (m_link ? 20 : 0) : (int) tip.y + 20,
                                        areaW, areaH);
        if (m_link)
            m_blurb.Show(area, tip, this, m_text, "Get the update", "https://example.org/update");
        else
            m_blurb.Show(area, tip, this, m_text);
    }

private:
    td::BlurbComponent m_blurb;
    std::string m_text;
    bool m_link;
    bool m_above;
    juce::Rectangle<int> m_target;
};

// The pop-up menu drawing rules, item by item.
class MenuSample : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        auto& laf = getLookAndFeel();
        laf.drawPopupMenuBackground(g, getWidth(), getHeight());
        // Rows a seventh of the height but at least 16 high: 170 high gives rows of 24, of which
        // six are drawn.
        const int rowH = std::max(16, getHeight() / 7);
        auto row = [&](int i) { return juce::Rectangle<int>(0, i * rowH, getWidth(), rowH); };
        // A null text colour lets the look-and-feel pick its own text colour for each item.
        const juce::Colour* none = nullptr;
        // Rows in turn: a plain item, a highlighted one with a shortcut, a ticked one, a
        // separator, one with a submenu and an inactive one.
        laf.drawPopupMenuItem(g, row(0), false, true, false, false, false, "Sort by name", "", nullptr, none);
        laf.drawPopupMenuItem(g, row(1), false, true, true, false, false, "Sort by date", "Ctrl+D", nullptr, none);
        laf.drawPopupMenuItem(g, row(2), false, true, false, true, false, "Newest first", "", nullptr, none);
        laf.drawPopupMenuItem(g, row(3), true, true, false, false, false, "", "", nullptr, none);
        laf.drawPopupMenuItem(g, row(4), false, true, false, false, true, "Colour", "", nullptr, none);
        laf.drawPopupMenuItem(g, row(5), false, false, false, false, false, "Unavailable", "", nullptr, none);
    }
};
} // namespace

TD_GALLERY_STATE(kShowcase, "kit_showcase", Showcase, { { 1024, 700 } });

// Two buttons give a Yes/No box, laid out both wide and as a narrow portrait window.
TD_GALLERY_STATE(kMessageBoxRemove, "message_box_remove_idea",
                 [] {
                     return std::make_unique<MessageBoxPicture>(
                         juce::MessageBoxIconType::WarningIcon, "Remove Idea",
                         "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                         "This operation is not reversible!",
                         2);
                 },
                 { { 800, 500 }, { 320, 480 } });
// A take that missed blocks while the engine was busy, as its stop tells it.
TD_GALLERY_STATE(kMessageBoxTakeIncomplete, "message_box_take_incomplete",
                 [] {
                     // One button gives a plain message box.
                     return std::make_unique<MessageBoxPicture>(
                         juce::MessageBoxIconType::WarningIcon, "Take Incomplete",
                         "The take on track 2 lost less than 0.01 seconds: the audio engine was busy and some of "
                         "the input never reached the take, which goes on without it.",
                         1);
                 },
                 { { 800, 500 }, { 320, 480 } });
TD_GALLERY_STATE(kMessageBoxInfo, "message_box_info",
                 [] {
                     return std::make_unique<MessageBoxPicture>(juce::MessageBoxIconType::QuestionIcon, "Confirm Edit",
                                                                "Replace the take on track 2?", 2);
                 },
                 { { 800, 500 } });
// Text button states use 0 for normal, 1 for hover and 2 for pressed, as do the cancel, lozenge
// and sync states below.
TD_GALLERY_STATE(kTextButton, "text_button", [] { return TextButton(0, false, true); }, { { 140, 60 }, { 260, 90 } });
TD_GALLERY_STATE(kTextButtonHover, "text_button_hover", [] { return TextButton(1, false, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kTextButtonOn, "text_button_on", [] { return TextButton(0, true, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kTextButtonOff, "text_button_disabled", [] { return TextButton(0, false, false); }, { { 140, 60 } });
TD_GALLERY_STATE(kTickOn, "tick_box_on", [] { return TickBox(true, true); }, { { 220, 44 } });
TD_GALLERY_STATE(kTickOff, "tick_box_off", [] { return TickBox(false, true); }, { { 220, 44 } });
TD_GALLERY_STATE(kTickDisabled, "tick_box_disabled", [] { return TickBox(true, false); }, { { 220, 44 } });
TD_GALLERY_STATE(kLabel, "label_outlined", [] { return OutlinedLabel(true); }, { { 160, 50 }, { 300, 60 } });
TD_GALLERY_STATE(kLabelDisabled, "label_outlined_disabled", [] { return OutlinedLabel(false); }, { { 160, 50 } });
TD_GALLERY_STATE(kEditor, "text_editor", [] { return Editor(true, false); }, { { 300, 56 } });
TD_GALLERY_STATE(kEditorEmpty, "text_editor_empty", [] { return Editor(true, true); }, { { 300, 56 } });
TD_GALLERY_STATE(kEditorDisabled, "text_editor_disabled", [] { return Editor(false, false); }, { { 300, 56 } });
TD_GALLERY_STATE(kCombo, "combo_box", [] { return Combo(true); }, { { 260, 56 }, { 160, 44 } });
TD_GALLERY_STATE(kComboDisabled, "combo_box_disabled", [] { return Combo(false); }, { { 260, 56 } });
TD_GALLERY_STATE(kSlider, "slider_linear", [] { return LinearSlider("", 0.3); }, { { 300, 44 } });
TD_GALLERY_STATE(kBipolarLeft, "slider_bipolar_left", [] { return LinearSlider("Bipolar", -0.5); }, { { 300, 44 } });
TD_GALLERY_STATE(kBipolarRight, "slider_bipolar_right", [] { return LinearSlider("Bipolar", 0.6); }, { { 300, 44 } });
TD_GALLERY_STATE(kTransport, "slider_transport", [] { return LinearSlider("Transport Slider", 0.1); },
                 { { 500, 76 }, { 320, 44 } });
// The unipolar knob at three sizes, down to 52 x 52.
TD_GALLERY_STATE(kKnob, "knob_unipolar", [] { return Knob(false, 0.7, "Volume"); }, { { 109, 109 }, { 194, 194 }, { 52, 52 } });
TD_GALLERY_STATE(kKnobMin, "knob_unipolar_min", [] { return Knob(false, 0.0, "Gain"); }, { { 109, 109 } });
TD_GALLERY_STATE(kKnobBipolar, "knob_bipolar", [] { return Knob(true, 0.25, "Pan"); }, { { 109, 109 }, { 194, 194 } });
TD_GALLERY_STATE(kKnobNoName, "knob_bipolar_unnamed", [] { return Knob(true, 0.8, ""); }, { { 109, 109 } });
TD_GALLERY_STATE(kIncDec, "slider_inc_dec", IncDec, { { 170, 60 } });
TD_GALLERY_STATE(kMenu, "popup_menu_items", [] { return std::make_unique<MenuSample>(); }, { { 240, 170 } });

TD_GALLERY_STATE(kCancel, "cancel_button", [] { return Cancel(0); }, { { 68, 68 } });
TD_GALLERY_STATE(kCancelHover, "cancel_button_hover", [] { return Cancel(1); }, { { 68, 68 } });
TD_GALLERY_STATE(kCancelDown, "cancel_button_pressed", [] { return Cancel(2); }, { { 68, 68 } });
// Fan modes 0 and 1 are shown open; the closed picture uses mode 0.
TD_GALLERY_STATE(kFlyOpen, "flyout_open_mode0", [] { return std::make_unique<FlyOutHost>(true, 0); }, { { 260, 260 } });
TD_GALLERY_STATE(kFlyOpen1, "flyout_open_mode1", [] { return std::make_unique<FlyOutHost>(true, 1); }, { { 260, 260 } });
TD_GALLERY_STATE(kFlyClosed, "flyout_closed", [] { return std::make_unique<FlyOutHost>(false, 0); }, { { 260, 260 } });
TD_GALLERY_STATE(kLozenge, "lozenge_round", [] { return Lozenge(0, false, 0, true); }, { { 140, 60 }, { 240, 70 } });
TD_GALLERY_STATE(kLozengeL, "lozenge_flat_left", [] { return Lozenge(1, false, 0, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeR, "lozenge_flat_right", [] { return Lozenge(2, false, 0, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeRect, "lozenge_flat_both", [] { return Lozenge(3, false, 0, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeHover, "lozenge_hover", [] { return Lozenge(0, false, 1, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeDown, "lozenge_pressed", [] { return Lozenge(0, false, 2, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeOn, "lozenge_on", [] { return Lozenge(0, true, 0, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeOnHover, "lozenge_on_hover", [] { return Lozenge(0, true, 1, true); }, { { 140, 60 } });
TD_GALLERY_STATE(kLozengeOnOff, "lozenge_on_disabled", [] { return Lozenge(0, true, 0, false); }, { { 140, 60 } });
TD_GALLERY_STATE(kSync, "sync_button", [] { return Sync(0, 0); }, { { 79, 79 }, { 134, 134 } });
TD_GALLERY_STATE(kSyncHover, "sync_button_hover", [] { return Sync(1, 0); }, { { 79, 79 } });
TD_GALLERY_STATE(kSyncDown, "sync_button_pressed", [] { return Sync(2, 0); }, { { 79, 79 } });
TD_GALLERY_STATE(kSyncSpin, "sync_button_spinning", [] { return Sync(0, 3); }, { { 79, 79 } });

// The same picker with nine and with seven colours.
TD_GALLERY_STATE(kColours, "color_picker_9", [] { return ColourPicker(9); }, { { 196, 196 } });
TD_GALLERY_STATE(kColours7, "color_picker_7", [] { return ColourPicker(7); }, { { 196, 196 } });
TD_GALLERY_STATE(kSpinner, "spinner", [] { return Spinner(false); }, { { 100, 50 }, { 200, 200 } });
TD_GALLERY_STATE(kSpinnerFilled, "spinner_filled", [] { return Spinner(true); }, { { 120, 120 } });
TD_GALLERY_STATE(kTags, "tag_picker", [] { return Tags({ "chorus", "demo", "guitar", "late-night", "slow", "vocals" }); },
                 { { 320, 130 }, { 200, 190 } });
// An empty tag set, in a lower frame.
TD_GALLERY_STATE(kTagsEmpty, "tag_picker_empty", [] { return Tags({}); }, { { 320, 60 } });
// The margin of 8 leaves the chip 84 x 25 inside the 100 x 41 picture.
TD_GALLERY_STATE(kTag, "tag_chip", [] { return Framed(std::make_unique<td::TagComponent>("guitar"), 8); }, { { 100, 41 } });

// The bubble below its target, without a link.
TD_GALLERY_STATE(kBlurb, "blurb_below", [] { return std::make_unique<BlurbHost>("Press Play to hear your idea.", false, false); },
                 { { 320, 200 } });
// The bubble above its target, with a link, which takes a 70-high box and 20 more pixels of room.
TD_GALLERY_STATE(kBlurbAbove, "blurb_above_link",
                 [] { return std::make_unique<BlurbHost>("A new version of Tidemark is available.", true, true); },
                 { { 320, 200 } });
// Text with blank lines and long sentences in the same 260 x 90 box as the short bubble below its
// target.
TD_GALLERY_STATE(kBlurbLong, "blurb_long_text",
                 [] {
                     return std::make_unique<BlurbHost>(
                         "Host Not Streaming\n\nTo resume play, start the transport of your host. Recording follows "
                         "the host's position while it plays, and stops when it stops.",
                         false, false);
                 },
                 { { 320, 200 } });
