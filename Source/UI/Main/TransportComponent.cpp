/*
 * The transport bar: the current idea's name beside a row of picture buttons (return to zero,
 * play, record, project properties), above a timeline slider with position and length labels. A 30
 * Hz timer reads the timeline clock through the controller's engine, moves the thumb while the
 * transport runs and refreshes the time labels. Play, return-to-zero and properties clicks go out
 * to Listener callbacks; Record starts or stops a take through the controller itself and then
 * tells listeners. Moving the slider snaps the transport during a drag and seeks it otherwise.
 * Paths that reach the engine do nothing when the controller, engine, transport or time manager is
 * null.
 */
#include "UI/Main/TransportComponent.h"

#include "Controller/ITDController.h"
#include "Engine/ITimeManager.h"
#include "UI/Main/HeaderComponent.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// The cyan of the time labels, the separators and the name once it has been laid out.
const juce::Colour kLabelInk { 0, 187, 204 };

// The idea's name at 60 % of its row's height, made smaller (down to 60 % of
// that) when the name would not fit the row, so that a name of usual length
// reads whole in a narrow window.
void FitNameFont(juce::Label& name)
{
    // Example: a 40 px row gives a 24 px font; a name 300 px wide in 200 px of room drops to
    // max(14.4, floor(24 * 200 / 300)) = 16 px, and in 100 px of room it stops at the 14.4 px
    // floor.
    const float full = 0.6f * (float) name.getHeight();
    juce::Font font(full, juce::Font::plain);
    const float room = (float) (name.getWidth() - name.getBorderSize().getLeftAndRight());
    const float width = font.getStringWidthFloat(name.getText());
    // With no room yet (before layout) the full size is kept.
    if (room > 0.0f && width > room)
        font.setHeight(std::max(0.6f * full, std::floor(full * room / width)));
    name.setFont(font);
}

// Null at whichever link of controller, engine and transport is missing.
ITransport* TransportOf(ITDController* controller)
{
    if (controller == nullptr)
        return nullptr;
    auto* engine = controller->GetEngineController();
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

ITimeManager* TimeManagerOf(ITDController* controller)
{
    if (controller == nullptr)
        return nullptr;
    auto* engine = controller->GetEngineController();
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}
} // namespace

TransportComponent::TransportComponent()
{
    m_name.setEditable(false);
    // A name still too long at the smallest font wraps onto a second line
    // rather than being squeezed out of shape.
    m_name.setMinimumHorizontalScale(0.9f);
    m_name.setBufferedToImage(true);
    m_name.setColour(juce::Label::textColourId, juce::Colour(42, 120, 227));
    m_name.setText("None", juce::dontSendNotification);
    addAndMakeVisible(m_name);
    // Applied only if m_name resolves to a TidemarkLookAndFeel whose m_imageEffect is set at this
    // point; the destructor clears it again.
    if (auto* effect = TidemarkLookAndFeel::GetImageEffectFor(m_name))
        m_name.setComponentEffect(effect);

    // Only Record toggles itself on click; Play's toggle state is set from outside through
    // SetPlayback.
    m_record = MakePictureButton("Record", "record_normal_png", "record_hover_png", "record_down_png",
                                 "record_on_png", "record_hover_on_png");
    m_record->setClickingTogglesState(true);
    m_play = MakePictureButton("Play", "play_normal_png", "play_hover_png", "play_down_png", "play_on_png",
                               "play_hover_on_png");
    m_rtz = MakePictureButton("Return to Zero", "rewind_normal_png", "rewind_hover_png", "rewind_down_png", nullptr,
                              nullptr);
    m_properties = MakePictureButton("ProjectProperties", "properties_normal_png", "properties_hover_png",
                                     "properties_down_png", nullptr, nullptr);
    for (auto* b : { m_record.get(), m_play.get(), m_rtz.get(), m_properties.get() })
    {
        addAndMakeVisible(*b);
        b->addListener(this);
    }
    m_properties->setEnabled(false);

    for (auto* label : { &m_position, &m_length })
    {
        label->setJustificationType(juce::Justification::centredRight);
        label->setColour(juce::Label::textColourId, kLabelInk);
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*label);
    }

    m_slider.setSliderStyle(juce::Slider::LinearHorizontal);
    m_slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    m_slider.setScrollWheelEnabled(false);
    // Fully transparent, so the bar's own painting shows behind the track.
    m_slider.setColour(juce::Slider::backgroundColourId, juce::Colour(221, 221, 221).withAlpha((juce::uint8) 0));
    // A placeholder range until DurationUpdated sets the idea's length.
    m_slider.setRange(0.0, 100.0);
    m_slider.addListener(this);
    addAndMakeVisible(m_slider);

    // Everything, the properties button included, starts disabled until EnableControls(true).
    EnableControls(false);
    startTimerHz(30);
}

TransportComponent::~TransportComponent()
{
    // The timer and listener links are cut before the members they touch are destroyed.
    stopTimer();
    m_name.setComponentEffect(nullptr);
    m_slider.removeListener(this);
    for (auto* b : { m_record.get(), m_play.get(), m_rtz.get(), m_properties.get() })
        b->removeListener(this);
}

void TransportComponent::EnableControls(bool enable)
{
    // The casts give the initializer list a single element type.
    for (juce::Component* c : { (juce::Component*) m_record.get(), (juce::Component*) m_play.get(),
                                (juce::Component*) m_rtz.get(), (juce::Component*) &m_slider,
                                (juce::Component*) m_properties.get() })
        c->setEnabled(enable);
}

void TransportComponent::SetPlayback(bool playing)
{
    m_play->setToggleState(playing, juce::dontSendNotification);
    if (!playing)
    {
        m_record->setEnabled(true);
        m_record->setToggleState(false, juce::dontSendNotification);
        // While stopped, the slider reports every step of a drag.
        m_slider.setChangeNotificationOnlyOnRelease(false);
    }
    else
    {
        // A running take stays stoppable.
        m_record->setEnabled(m_record->getToggleState());
        // While playing, the slider reports a move only when the mouse is released, so a running
        // transport is not moved on every drag step.
        m_slider.setChangeNotificationOnlyOnRelease(true);
    }
}

void TransportComponent::SetRecord(bool on)
{
    m_record->setToggleState(on, juce::dontSendNotification);
}

void TransportComponent::SetCurrentIdea(const std::string& name)
{
    m_name.setText(juce::String::fromUTF8(name.c_str()), juce::dontSendNotification);
    FitNameFont(m_name);
}

void TransportComponent::SetDisplayMode(int mode)
{
    // Modes outside 0 to 3 are ignored entirely.
    if (mode < 0 || mode > 3)
        return;
    m_slider.setSliderStyle(juce::Slider::LinearHorizontal);
    // Only mode 1 allows Record, and then only while stopped or while a take is already running.
    if (mode == 1)
        m_record->setEnabled(!m_play->getToggleState() || m_record->getToggleState());
    else
        m_record->setEnabled(false);
    // Layout is redone only on a change of mode; resized is what shows or hides Record.
    if (mode != m_displayMode)
    {
        m_displayMode = mode;
        resized();
    }
}

void TransportComponent::DurationUpdated()
{
    if (m_controller == nullptr)
        return;
    double seconds = 0.0;
    const Time duration = m_controller->GetIdeaDuration();
    // Without a time manager only a duration already in seconds counts; any other unit leaves 0,
    // which falls back to the one-second range.
    if (auto* tm = TimeManagerOf(m_controller))
        seconds = tm->ToSeconds(duration).GetValue();
    else if (duration.IsSeconds())
        seconds = duration.GetValue();
    // An empty idea has no length yet: the timeline keeps a one-second range
    // so that it always has a valid range to place the thumb in.
    m_slider.setRange(0.0, seconds > 0.0 ? seconds : 1.0, 0.0);
    UpdateSliderRange(false);
}

void TransportComponent::UpdateSampleWindow(int samples)
{
    m_sampleWindow = samples;
    UpdateSliderRange(false);
}

void TransportComponent::UpdateSliderRange(bool setValue)
{
    // Skipped while the mouse is down on the slider so the clock does not pull the thumb from
    // under the user.
    if (m_controller == nullptr || m_slider.isMouseButtonDown())
        return;
    auto* tm = TimeManagerOf(m_controller);
    if (tm == nullptr)
        return;
    UpdateSliderRange(tm->GetTimelineClockTime(), setValue);
}

void TransportComponent::UpdateSliderRange(const Time& t, bool setValue)
{
    if (m_controller == nullptr || m_slider.isMouseButtonDown() || m_dragging)
        return;
    auto* tm = TimeManagerOf(m_controller);
    if (tm == nullptr)
        return;
    const double seconds = tm->ToSeconds(t).GetValue();
    // Moved without notification so that sliderValueChanged does not seek the transport back to
    // where it already is.
    if (setValue)
        m_slider.setValue(seconds, juce::dontSendNotification);
}

juce::String TransportComponent::FormatTime(long long seconds)
{
    // Negative times show as 0:00; 125 gives "2:05" and 3725 gives "62:05", as minutes are not
    // folded into hours.
    seconds = std::max(0LL, seconds);
    return juce::String(seconds / 60) + ":" + juce::String(seconds % 60).paddedLeft('0', 2);
}

void TransportComponent::timerCallback()
{
    if (m_controller == nullptr)
        return;
    auto* engine = m_controller->GetEngineController();
    if (engine == nullptr)
        return;
    auto* transport = engine->GetTransport();
    auto* tm = engine->GetTimeManager();
    if (transport == nullptr || tm == nullptr)
        return;
    // The thumb follows the clock only while the transport is running.
    if (transport->GetState() == ITransport::Running)
        UpdateSliderRange(true);

    // Real times are shown only when IsIdeaLoaded reports true for the null Uuid; otherwise fixed
    // placeholder text.
    if (m_controller->IsIdeaLoaded(juce::Uuid::null()))
    {
        // Truncated toward zero, so 59.9 s shows as 0:59.
        const auto p = (long long) tm->ToSeconds(tm->GetTimelineClockTime()).GetValue();
        const auto d = (long long) tm->ToSeconds(m_controller->GetIdeaDuration()).GetValue();
        const auto positionText = FormatTime(p);
        m_position.setText(positionText, juce::dontSendNotification);
        // While a take runs past the idea's end (or fills an empty idea), the
        // length grows with it.
        const bool growing = m_controller->IsRecording() && p > d;
        m_length.setText(growing ? positionText : FormatTime(d), juce::dontSendNotification);
    }
    else
    {
        m_position.setText("0:00", juce::dontSendNotification);
        m_length.setText("-:--", juce::dontSendNotification);
    }
}

void TransportComponent::buttonClicked(juce::Button* button)
{
    if (button == m_play.get())
        m_listeners.callListeners([](Listener& l) { l.PlayClicked(); });
    else if (button == m_rtz.get())
        m_listeners.callListeners([](Listener& l) { l.RtzClicked(); });
    else if (button == m_properties.get())
        m_listeners.callListeners([](Listener& l) { l.PropsClicked(); });
    else if (button == m_record.get())
        RecordClicked();
}

void TransportComponent::RecordClicked()
{
    if (m_controller == nullptr)
        return;
    const int focus = m_controller->GetFocusTrack();
    // The click has already flipped the toggle, so this is the state the user asked for.
    const bool on = m_record->getToggleState();
    // A negative focus track means none; a take then goes to the first track that reports Ok with
    // length 0.
    if (on && focus >= 0)
    {
        m_controller->StartRecording(focus);
    }
    else if (on)
    {
        int chosen = -1;
        for (int i = 0; i < m_controller->GetTrackCount(); ++i)
        {
            juce::int64 length = 0;
            if (m_controller->GetTrackLength(i, length) == Ok && length == 0)
            {
                chosen = i;
                break;
            }
        }
        if (chosen < 0)
        {
            // With no empty track the button is put back off and the user is told; no listener
            // hears of it.
            m_record->setToggleState(false, juce::dontSendNotification);
            m_controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::InfoIcon,
                                         kNoEmptyTracksTitle, kNoEmptyTracksText, nullptr);
            return;
        }
        const int old = m_controller->GetFocusTrack();
        m_controller->SetFocusTrack(chosen);
        m_controller->StartRecording(chosen);
        // Listeners learn both the newly chosen track and the one that had focus before.
        m_listeners.callListeners([chosen, old](Listener& l) { l.TrackFocusedByRec(chosen, old); });
    }
    else
    {
        m_controller->StopRecording(m_controller->GetFocusTrack());
        // Releasing Record ends the take and stops a running transport; it
        // never starts a transport that already stopped (the host may have
        // ended the take first).
        if (auto* transport = TransportOf(m_controller); transport != nullptr && transport->IsRunning())
            transport->Stop(false);
    }
    // Read after the branches, so listeners see the state actually in force.
    const bool state = m_record->getToggleState();
    m_listeners.callListeners([state](Listener& l) { l.RecClicked(state); });
}

void TransportComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &m_slider || m_controller == nullptr)
        return;
    auto* transport = TransportOf(m_controller);
    auto* tm = TimeManagerOf(m_controller);
    if (transport == nullptr || tm == nullptr)
        return;
    // The slider works in seconds; the transport is given samples.
    const Time t = tm->ToSamples(Time::Seconds(m_slider.getValue()));
    if (m_dragging)
        transport->Snap(t);
    else
        transport->Seek(t, true, false);
    UpdateSliderRange(false);
}

void TransportComponent::sliderDragStarted(juce::Slider* slider)
{
    if (slider == &m_slider)
        m_dragging = true;
}

void TransportComponent::sliderDragEnded(juce::Slider* slider)
{
    if (slider == &m_slider)
        m_dragging = false;
}

void TransportComponent::PaintSeparator(juce::Graphics& g, float x, juce::Rectangle<int> button, float width)
{
    // Nothing is drawn for a button squeezed to an empty area.
    if (button.isEmpty())
        return;
    const auto top = (float) button.getY();
    const auto bottom = (float) button.getBottom();
    // Transparent at the button's top and bottom, full ink at its middle, giving a line that fades
    // at both ends.
    juce::ColourGradient gradient(juce::Colours::transparentBlack, 0.0f, top, juce::Colours::transparentBlack, 0.0f,
                                  bottom, false);
    gradient.addColour(0.5, kLabelInk);
    g.setGradientFill(gradient);
    g.fillRect(x - 0.5f * width, top, width, bottom - top);
}

void TransportComponent::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.fillAll(juce::Colour(27, 27, 27));
    // The lower half of the bar: a gradient from the bar's grey to black over its first 40 %, then
    // solid black. Example: at 80 px high, the gradient runs from y 40 to 56 and black fills 56 to
    // 80.
    const float m = 0.5f * h;
    const float top = h - m;
    const float band = std::min(m, 0.4f * m);
    g.setColour(juce::Colours::black);
    g.fillRect(0.0f, top + band, w, m - band);
    g.setGradientFill(juce::ColourGradient(juce::Colour(27, 27, 27), 0.0f, top, juce::Colours::black, 0.0f,
                                           top + band, false));
    g.fillRect(0.0f, top, w, band);
    g.setColour(juce::Colour(49, 49, 49));
    // A one-pixel lighter line along the top edge.
    g.fillRect(0.0f, 0.0f, w, 1.0f);

    // The separators scale with the width: 4 px at 1242 px wide.
    const float lw = w * 4.0f / 1242.0f;
    const auto rtz = m_rtz->getBounds();
    PaintSeparator(g, (float) rtz.getX(), rtz, lw);
    PaintSeparator(g, (float) rtz.getRight(), rtz, lw);
    const auto play = m_play->getBounds();
    PaintSeparator(g, (float) play.getRight(), play, lw);
    if (m_record->isVisible())
    {
        const auto rec = m_record->getBounds();
        PaintSeparator(g, (float) rec.getRight(), rec, lw);
    }
}

void TransportComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // About 61 % of the height below for the button row, the rest above; the slider takes about 66
    // % of that upper part at its bottom. Example: 100 px high gives hl 60, hu 40, and a slider 26
    // px high at y 14.
    const int hl = std::min((int) (0.6069652f * (float) h), h);
    const int hu = h - hl;
    const int hs = std::min((int) (0.6582279f * (float) hu), hu);
    m_slider.setBounds(0, hu - hs, w, hs);

    // At least as wide as "00:00" at the labels' font (and their borders).
    const juce::Font timeFont(0.5f * (float) hs, juce::Font::plain);
    const int labelWidth = std::max((int) ((float) w * 100.0f / 1242.0f),
                                    (int) std::ceil(timeFont.getStringWidthFloat("00:00")) + 12);
    m_position.setBounds(0, 0, std::min(labelWidth, w), hs);
    // Both labels start at the left; the length label spans the full width and, right-justified,
    // ends at the right edge while the position sits in the left-hand box.
    m_length.setBounds(m_position.getX(), 0, std::max(0, w - m_position.getX()), hs);
    for (auto* label : { &m_position, &m_length })
        label->setFont(juce::Font(0.5f * (float) hs, juce::Font::plain));

    // Square buttons 7.5 % of the width, at least 44 px, never taller than the row; 40 % of the
    // spare height is trimmed above and below. Example: a 60 px row with 44 px buttons loses 6 px
    // at each edge.
    const int bs = std::min(std::max((int) (0.075f * (float) w), 44), hl);
    const int g = (int) (0.4f * (float) (hl - bs));
    juce::Rectangle<int> row(0, hu, w, hl);
    if (g > 0)
    {
        row.removeFromTop(std::min(g, row.getHeight()));
        row.removeFromBottom(std::min(g, row.getHeight()));
    }
    row.removeFromRight(std::min(juce::roundToInt(0.1f * (float) bs), row.getWidth()));

    // Each button is taken from the right, so from left to right the row reads: name, return to
    // zero, play, record (mode 1 only), properties.
    auto place = [&row, bs](juce::Component& c) {
        c.setBounds(row.removeFromRight(std::min(bs, row.getWidth())));
    };
    place(*m_properties);
    m_record->setVisible(m_displayMode == 1);
    if (m_displayMode == 1)
        place(*m_record);
    place(*m_play);
    place(*m_rtz);
    m_name.setBounds(row);
    FitNameFont(m_name);
    // From the first layout on, the name is drawn in the label cyan rather than the blue set in
    // the constructor.
    m_name.setColour(juce::Label::textColourId, kLabelInk);
}
} // namespace td
