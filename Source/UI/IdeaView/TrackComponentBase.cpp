/*
 * Shared track-view machinery: the per-track volume and pan knobs, mute buttons and handles, plus
 * the focus track's time-option flyout with delete and loop buttons. It also covers timers for
 * fling, playhead, smooth scroll and focus zoom, fade animations and audio file drops. AddTrack
 * grows the per-track vectors in step with m_trackCount, and OnModelLoaded binds them by index to
 * the controller's track parameters. Controls faded out with AnimateTo are kept in m_closing until
 * the desktop animator reports the fade done, then hidden. Listeners hear of position changes and
 * the end of focus zooms.
 */
#include "UI/IdeaView/TrackComponentBase.h"

#include "Core/IAppConfig.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "UI/IdeaView/IdeaViewGeometry.h"
#include "UI/IdeaView/ViewportPanels.h"
#include "UI/Main/UiResources.h"

namespace td
{
namespace
{
// The images are rescaled with the button and keep their proportions. Keyboard focus is refused so
// that clicks leave the focus where it was.
std::unique_ptr<juce::ImageButton> MakeImageButton(const juce::String& name, const char* normal, const char* over,
                                                   const char* down)
{
    auto b = std::make_unique<juce::ImageButton>(name);
    b->setImages(false, true, true, ui::GetResourceImage(normal), 1.0f, juce::Colours::transparentWhite,
                 ui::GetResourceImage(over), 1.0f, juce::Colours::transparentWhite, ui::GetResourceImage(down), 1.0f,
                 juce::Colours::transparentWhite, 0.0f);
    b->setWantsKeyboardFocus(false);
    return b;
}

// Resource names are built from the stem plus a state suffix, so every stem needs all five
// variants. The "down" image also serves the pressed-on state.
void SetToggleImages(juce::DrawableButton& b, const char* stem)
{
    const juce::String s(stem);
    auto n = ui::GetResourceDrawable((s + "_normal_png").toRawUTF8());
    auto o = ui::GetResourceDrawable((s + "_hover_png").toRawUTF8());
    auto d = ui::GetResourceDrawable((s + "_down_png").toRawUTF8());
    auto on = ui::GetResourceDrawable((s + "_on_png").toRawUTF8());
    auto oo = ui::GetResourceDrawable((s + "_hover_on_png").toRawUTF8());
    b.setImages(n.get(), o.get(), d.get(), nullptr, on.get(), oo.get(), d.get(), nullptr);
    b.setClickingTogglesState(true);
    b.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    b.setWantsKeyboardFocus(false);
}

juce::StringArray ReadExtensions()
{
    auto* config = IAppConfig::GetInstance();
    // Without an app config the list falls back to a fixed set; either way entries are separated
    // by semicolons.
    return juce::StringArray::fromTokens(config != nullptr ? config->GetSupportedAudioFileExts() : "wav;flac;ogg;mp3",
                                         ";", "");
}
} // namespace

TrackComponentBase::TrackComponentBase(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity)
    : m_trackCapacity(trackCapacity), m_playheadCallback(std::move(playhead)), m_waveformCallback(std::move(waveform))
{
    // The options button starts hidden and disabled; FocusTrackChanged and OnModelLoaded show it
    // only while a track has focus.
    m_options = std::make_unique<FlyOutButton>("OptionsButton", juce::DrawableButton::ImageFitted);
    SetToggleImages(*m_options, "now_time_actions");
    m_options->setColour(juce::DrawableButton::textColourOnId, juce::Colours::grey);
    addChildComponent(*m_options);
    m_options->setEnabled(false);
    m_options->addListener(this);

    m_loopStart = MakeImageButton("FlyoutChild", "loop_start_normal_png", "loop_start_hover_png", "loop_start_down_png");
    m_loopEnd = MakeImageButton("FlyoutChild", "loop_end_normal_png", "loop_end_hover_png", "loop_end_down_png");
    m_trimStart = MakeImageButton("FlyoutChild", "trim_beginning_v1_normal_png", "trim_beginning_v1_hover_png",
                                  "trim_beginning_v1_down_png");
    m_trimEnd = MakeImageButton("FlyoutChild", "trim_end_v1_normal_png", "trim_end_v1_hover_png", "trim_end_v1_down_png");
    // The four time actions become children of this view and are also handed to the flyout, which
    // positions them.
    for (auto* b : {m_trimEnd.get(), m_loopEnd.get(), m_loopStart.get(), m_trimStart.get()})
    {
        addAndMakeVisible(*b);
        b->addListener(this);
        m_options->AddButton(b);
    }
    m_delete = MakeImageButton("Delete", "track_delete_normal_png", "track_delete_hover_png", "track_delete_down_png");
    // Delete and loop toggle start hidden; addChildComponent does not make them visible.
    addChildComponent(*m_delete);
    m_delete->addListener(this);
    m_loopToggle = std::make_unique<juce::DrawableButton>("Toggle Looping", juce::DrawableButton::ImageFitted);
    SetToggleImages(*m_loopToggle, "track_loop_toggle");
    addChildComponent(*m_loopToggle);
    m_loopToggle->addListener(this);
    m_options->PositionButtons(false);
    // Every finished animation on the shared desktop animator reaches changeListenerCallback, not
    // only this view's.
    juce::Desktop::getInstance().getAnimator().addChangeListener(this);
}

TrackComponentBase::~TrackComponentBase()
{
    // Timers stop first so that no callback runs while the view is being torn down.
    for (int id : {kFlingTimer, kPlayheadTimer, kScrollTimer, kFocusTimer})
        stopTimer(id);
    // Unbinding removes the widgets from the parameters' listener lists before the widgets go.
    UnbindAll();
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.removeChangeListener(this);
    for (auto* c : getChildren())
        animator.cancelAnimation(c, false);
}

void TrackComponentBase::UnbindAll()
{
    // The three vectors hold one entry per track at the same index.
    for (auto& k : m_volumeKnobs)
        k->setParameter(nullptr);
    for (auto& k : m_panKnobs)
        k->setParameter(nullptr);
    for (auto& m : m_muteButtons)
        m->setParameter(nullptr);
}

int TrackComponentBase::GetFocus() const
{
    // −1 stands for the overview, including when there is no controller.
    return m_controller != nullptr ? m_controller->GetFocusTrack() : -1;
}

void TrackComponentBase::AddTrack()
{
    // Tracks beyond the capacity given at construction are ignored.
    if (m_trackCount >= m_trackCapacity)
        return;
    ++m_trackCount;
    auto handle = MakeImageButton("Track Handle", "track_zoom_normal_png", "track_zoom_hover_png", "track_zoom_down_png");
    addAndMakeVisible(*handle);
    handle->addListener(this);
    m_handles.push_back(std::move(handle));

    // Knobs are created hidden and without a text box; the component ID tells the drawing code
    // whether the knob is unipolar or bipolar.
    auto makeKnob = [this](const char* name, const char* id) {
        auto k = std::make_unique<ParameterSlider>();
        k->setName(name);
        k->setComponentID(id);
        k->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        k->setRotaryParameters(juce::MathConstants<float>::pi * 1.28f, juce::MathConstants<float>::pi * 2.72f, true);
        k->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        k->setWantsKeyboardFocus(false);
        addChildComponent(*k);
        return k;
    };
    // Volume, pan and mute are pushed together, so index i in each vector belongs to track i.
    m_volumeKnobs.push_back(makeKnob("Volume", "unipolar"));
    m_panKnobs.push_back(makeKnob("Pan", "bipolar"));
    auto mute = std::make_unique<ParameterToggleButton>("Mute", juce::DrawableButton::ImageFitted);
    SetToggleImages(*mute, "track_mute");
    addChildComponent(*mute);
    mute->addListener(this);
    m_muteButtons.push_back(std::move(mute));
    // A new track changes the geometry, so layout is redone before repainting.
    HandleResize();
    repaint();
}

void TrackComponentBase::OnModelLoaded()
{
    if (m_controller == nullptr)
    {
        // With no controller every binding is dropped, so no knob stays tied to an old model.
        UnbindAll();
    }
    else
    {
        for (int i = 0; i < m_trackCount; ++i)
        {
            IProcessorParameter* p = nullptr;
            // Parameter ids 0, 1 and 2 select what goes to the volume knob, the pan knob and the
            // mute button. A lookup that fails leaves that control's binding as it was.
            if (m_controller->GetTrackParameter(i, {ParamSource::Processor, 0, 0}, &p) == Ok)
                m_volumeKnobs[size_t(i)]->setParameter(p);
            if (m_controller->GetTrackParameter(i, {ParamSource::Processor, 1, 0}, &p) == Ok)
                m_panKnobs[size_t(i)]->setParameter(p);
            if (m_controller->GetTrackParameter(i, {ParamSource::Processor, 2, 0}, &p) == Ok)
                m_muteButtons[size_t(i)]->setParameter(p);
        }
    }
    // The options flyout is usable only while some track has focus.
    const bool focus = GetFocus() >= 0;
    m_options->setVisible(focus);
    m_options->setEnabled(focus);
}

void TrackComponentBase::UnloadModel()
{
    UnbindAll();
    m_options->setVisible(false);
}

void TrackComponentBase::addListener(Listener* listener)
{
    // Null and duplicate listeners are ignored.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void TrackComponentBase::removeListener(Listener* listener)
{
    m_listeners.removeAllInstancesOf(listener);
}

void TrackComponentBase::TellPositionChanged()
{
    // Listeners are called from the last to the first, so one that removes itself during the call
    // does not make the loop skip another.
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners[i]->PositionChanged(m_position);
}

void TrackComponentBase::TellFocusAnimationFinished()
{
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners[i]->FocusAnimationFinished();
}

void TrackComponentBase::EndFocusZoom()
{
    m_focusAnimating = false;
    // Ends the focus zoom before telling listeners, so a listener that starts another zoom is not
    // stopped by this call.
    stopTimer(kFocusTimer);
    TellFocusAnimationFinished();
}

void TrackComponentBase::PlaceControl(juce::Component& c, juce::Point<int> centre)
{
    // A 50 × 50 square centred on the point; the other overload takes any side.
    c.setBounds(centre.x - 25, centre.y - 25, 50, 50);
}

void TrackComponentBase::PlaceControl(juce::Component& c, juce::Point<int> centre, int side)
{
    c.setBounds(centre.x - side / 2, centre.y - side / 2, side, side);
}

void TrackComponentBase::AnimateTo(juce::Component& c, juce::Rectangle<int> bounds, float alpha)
{
    // A control that fades out is closed at once: it takes no click while
    // it fades, and it is hidden when the fade ends (see
    // changeListenerCallback), so that no click ever reaches an invisible
    // control. A control that was already hidden just moves.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    if (alpha <= 0.0f)
    {
        // Clicks are cut off at once, before the fade even starts.
        c.setInterceptsMouseClicks(false, false);
        if (!c.isVisible())
        {
            // An already hidden control jumps to its bounds with alpha 0 and leaves m_closing, so
            // it is never re-hidden by a late callback.
            animator.cancelAnimation(&c, false);
            m_closing.removeFirstMatchingValue(&c);
            c.setBounds(bounds);
            c.setAlpha(0.0f);
            return;
        }
        m_closing.addIfNotAlreadyThere(&c);
        animator.animateComponent(&c, bounds, 0.0f, ideaview::kFadeMs, false, 0.0, 0.0);
        return;
    }
    // A control that fades in is taken off the closing list, so the end of an earlier fade-out
    // cannot hide it.
    m_closing.removeFirstMatchingValue(&c);
    c.setInterceptsMouseClicks(true, true);
    animator.animateComponent(&c, bounds, alpha, ideaview::kFadeMs, false, 0.0, 0.0);
}

void TrackComponentBase::OpenControl(juce::Component& c)
{
    // Stops any fade-out and makes the control clickable again without moving it.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(&c, false);
    m_closing.removeFirstMatchingValue(&c);
    c.setInterceptsMouseClicks(true, true);
}

void TrackComponentBase::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The animator reports each fade that ended: a faded-out control goes.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // Runs backwards because entries are removed during the loop.
    for (int i = m_closing.size(); --i >= 0;)
    {
        auto* c = m_closing.getUnchecked(i);
        if (!animator.isAnimating(c))
        {
            m_closing.remove(i);
            c->setVisible(false);
        }
    }
}

double TrackComponentBase::GetSampleRate() const
{
    auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
    auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
    // 0.0 means the rate is unknown: no controller, engine or time manager.
    return time != nullptr ? double(time->GetSampleRate()) : 0.0;
}

bool TrackComponentBase::GetLoopCentiseconds(int track, double& start, double& end)
{
    if (m_controller == nullptr || !m_controller->IsTrackLoop(track))
        return false;
    auto* engine = m_controller->GetEngineController();
    auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
    // A zero rate would divide by zero below, so the loop is reported as unavailable instead.
    if (time == nullptr || time->GetSampleRate() <= 0)
        return false;
    const double rate = double(time->GetSampleRate());
    // Samples to centiseconds: samples × 100 / rate. For example, 96000 samples at 48000 Hz give
    // 200 cs.
    start = time->ToSamples(m_controller->GetTrackLoopStart(track)).GetValue() * 100.0 / rate;
    end = time->ToSamples(m_controller->GetTrackLoopEnd(track)).GetValue() * 100.0 / rate;
    return true;
}

void TrackComponentBase::SetMixMode(bool mix, bool animate)
{
    m_mixMode = mix;
    m_animateMix = animate;
    HandleResize();
}

void TrackComponentBase::SetPosition(int centiseconds, bool animate)
{
    const int diff = centiseconds - m_position;
    // Jumps no larger than the limit, or any jump without animation, are applied at once.
    if (animate && std::abs(diff) > ideaview::kScrollJumpLimit)
    {
        // The scroll timer walks the distance in kScrollSteps steps every 30 ms until ScrollStep
        // reports the target reached.
        m_scrollStep = diff / ideaview::kScrollSteps;
        m_scrollTarget = centiseconds;
        startTimer(kScrollTimer, 30);
        return;
    }
    m_position = centiseconds;
    repaint();
}

void TrackComponentBase::SetIsPlaying(bool playing)
{
    m_playing = playing;
    if (playing)
    {
        auto* config = IAppConfig::GetInstance();
        const bool low = config != nullptr && config->GetEnableLowFramerate();
        // With low frame rate enabled the playhead is polled every 300 ms instead of every 30 ms.
        startTimer(kPlayheadTimer, low ? 300 : 30);
    }
    else
    {
        // Stopping playback also ends recording, so buttons work again.
        m_recording = false;
        stopTimer(kPlayheadTimer);
        repaint();
    }
}

void TrackComponentBase::SetIsRecording(bool recording)
{
    // Recording is tracked only while a track has focus, and buttonClicked ignores every button
    // while it is set.
    if (m_controller != nullptr && m_controller->GetFocusTrack() != -1)
        m_recording = recording;
}

void TrackComponentBase::FocusTrackChanged(int newFocus, int oldFocus, bool animate)
{
    const int current = GetFocus();
    if (newFocus == -1 && current >= 0)
    {
        // The page asks for the overview while the controller still has a
        // focus track (an idea shown again in a new window, a model loaded
        // with a focus): the view zooms from the overview to that track and
        // keeps its controls, the time options among them.
        newFocus = current;
        oldFocus = -1;
        animate = true;
    }
    // A focus outside the existing tracks is ignored entirely, with no animation and no change to
    // the controls.
    if (newFocus >= m_trackCount)
        return;
    if (animate)
        InitTrackFocusAnimation(newFocus, oldFocus);
    if (newFocus < 0)
    {
        // The flyout is closed and its children folded back on every focus change, for both
        // overview and track.
        m_options->setToggleState(false, juce::dontSendNotification);
        m_options->PositionButtons(false);
        m_options->setVisible(false);
        m_options->setEnabled(false);
    }
    else
    {
        m_options->setVisible(true);
        m_options->setEnabled(true);
        m_options->setToggleState(false, juce::dontSendNotification);
        m_options->PositionButtons(false);
        if (m_controller != nullptr)
            m_loopToggle->setToggleState(m_controller->IsTrackLoop(newFocus), juce::dontSendNotification);
    }
    if (animate)
    {
        // The zoom itself advances every 30 ms in HandleTrackFocusZoom; EndFocusZoom stops it.
        m_focusAnimating = true;
        startTimer(kFocusTimer, 30);
    }
    repaint();
    HandleResize();
}

void TrackComponentBase::timerCallback(int timerId)
{
    switch (timerId)
    {
        case kFlingTimer:
        {
            ideaview::FlingState f{m_position, m_flingVelocity};
            // When the fling comes to rest, listeners hear the final position once.
            const bool going = ideaview::FlingStep(f);
            m_position = f.position;
            m_flingVelocity = f.velocity;
            repaint();
            if (!going)
            {
                stopTimer(kFlingTimer);
                TellPositionChanged();
            }
            break;
        }
        case kPlayheadTimer:
        {
            auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
            // While audio is being bounced, or when no callback was given, the playhead stays
            // where it is.
            if (engine == nullptr || engine->IsBouncingAudio() || !m_playheadCallback)
                break;
            const int p = m_playheadCallback();
            // Repaints only when the position really moved.
            if (p != m_position)
            {
                m_position = p;
                repaint();
            }
            break;
        }
        case kScrollTimer:
        {
            ideaview::ScrollState s{m_position, m_scrollStep, m_scrollTarget};
            // The position is still updated on the final step, so it lands on the target.
            if (ideaview::ScrollStep(s))
                stopTimer(kScrollTimer);
            m_position = s.position;
            repaint();
            break;
        }
        case kFocusTimer:
            HandleTrackFocusZoom();
            break;
        default:
            break;
    }
}

void TrackComponentBase::Confirm(const juce::String& text, void (TrackComponentBase::*action)())
{
    // The message box answers later. The SafePointer makes the callback do nothing if this view
    // has been deleted by then, and a non-zero answer counts as yes.
    juce::Component::SafePointer<TrackComponentBase> self(this);
    // No null check is made here; callers reach this only after buttonClicked has checked the
    // controller.
    m_controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, "Confirm Edit", text,
                                 [self, action](int answer) {
                                     if (answer != 0 && self != nullptr)
                                         (self.getComponent()->*action)();
                                 });
}

void TrackComponentBase::buttonClicked(juce::Button* button)
{
    if (m_controller == nullptr || m_recording)
        return;
    const int focus = m_controller->GetFocusTrack();
    // Handle clicks are ignored while a focus zoom runs. Clicking the focused track's handle
    // returns to the overview (−1); clicking any other handle focuses that track.
    if (!m_focusAnimating)
    {
        for (int i = 0; i < int(m_handles.size()); ++i)
            if (button == m_handles[size_t(i)].get())
                m_controller->SetFocusTrack(focus == i ? -1 : i);
    }
    // The button is tested against the others even after a handle matched, but a handle matches
    // none of them.
    if (button == m_delete.get())
    {
        Confirm("Are you sure you want to delete this track?", &TrackComponentBase::HandleDeleteTrack);
    }
    else if (button == m_loopToggle.get())
    {
        m_controller->ToggleTrackLoop(focus);
        repaint();
    }
    else if (button == m_loopStart.get() || button == m_loopEnd.get())
    {
        auto* engine = m_controller->GetEngineController();
        auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr;
        if (time != nullptr)
        {
            // Loop points are set at the timeline clock's current time, snapped to the grid first.
            Time now = time->GetTimelineClockTime();
            m_controller->SnapToGrid(&now);
            if (button == m_loopStart.get())
                m_controller->SetTrackLoopStart(focus, now);
            else
                m_controller->SetTrackLoopEnd(focus, now);
        }
        repaint();
    }
    else if (button == m_trimStart.get())
    {
        Confirm("Are you sure you want to trim the start of this track?", &TrackComponentBase::HandleTrimStart);
    }
    else if (button == m_trimEnd.get())
    {
        Confirm("Are you sure you want to trim the end of this track?", &TrackComponentBase::HandleTrimEnd);
    }
}

// Each confirmed edit acts on whichever track has focus when the answer arrives, not when the
// button was clicked.
void TrackComponentBase::HandleDeleteTrack()
{
    if (m_controller != nullptr)
        m_controller->DeleteTrack(m_controller->GetFocusTrack());
    repaint();
}

void TrackComponentBase::HandleTrimStart()
{
    if (m_controller != nullptr)
        m_controller->TrimTrackStart(m_controller->GetFocusTrack());
    repaint();
}

void TrackComponentBase::HandleTrimEnd()
{
    if (m_controller != nullptr)
        m_controller->TrimTrackEnd(m_controller->GetFocusTrack());
    repaint();
}

bool TrackComponentBase::isInterestedInFileDrag(const juce::StringArray& files)
{
    const auto exts = ReadExtensions().joinIntoString(";");
    // One supported file is enough to accept the whole drag.
    for (const auto& f : files)
        if (ideaview::HasSupportedExtension(f, exts))
            return true;
    return false;
}

void TrackComponentBase::fileDragMove(const juce::StringArray&, int x, int y)
{
    const int t = GetTrackFromPos(x, y);
    // Repaints only when the hovered track changes.
    if (t != m_dropTarget)
    {
        m_dropTarget = t;
        repaint();
    }
}

void TrackComponentBase::fileDragExit(const juce::StringArray&)
{
    m_dropTarget = -1;
    repaint();
}

void TrackComponentBase::filesDropped(const juce::StringArray& files, int, int)
{
    // A drop that does not land on a track is discarded and the highlight cleared.
    if (m_dropTarget < 0 || m_controller == nullptr)
    {
        m_dropTarget = -1;
        return;
    }
    const bool alt = m_modifiers().isAltDown();
    // The drop time stays 0 when there is no time manager.
    long long now = 0;
    auto* engine = m_controller->GetEngineController();
    if (auto* time = engine != nullptr ? engine->GetTimeManager() : nullptr)
        now = (long long) time->ToSamples(time->GetTimelineClockTime()).GetValue();
    // The target is copied because the callbacks below capture it, and m_dropTarget is reset
    // afterwards.
    const int target = m_dropTarget;
    ideaview::PlanDrop(
        files, ReadExtensions().joinIntoString(";"), target, m_trackCount, alt, now,
        [this, target] {
            juce::int64 length = 0;
            m_controller->GetTrackLength(target, length);
            return (long long) length;
        },
        [this, &files](const ideaview::DropPlacement& p) {
            // Each placement adds one file's clip; the view repaints only when the controller
            // accepts it.
            if (m_controller->AddTrackAudioClip(p.track, files[p.fileIndex], true, p.startSample) == Ok)
                repaint();
        });
    m_dropTarget = -1;
}
} // namespace td
