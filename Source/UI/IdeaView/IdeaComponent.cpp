/*
 * The idea page: it owns one track view (a wheel in portrait, a strip in landscape), a viewport
 * host that shows one of three slide-in panels (track effects, master effects, metronome), a
 * bounce panel, a backdrop behind them and an optional wait overlay. The toolbar buttons handed
 * over through addButtons drive buttonClicked, which keeps at most one of the host and the bounce
 * panel open and switches off the buttons of whatever it replaces. The controller from
 * SetController is passed on to every child, and OnModelLoaded, UnloadModel and DefaultsRestored
 * fan out to the views and panels. Playhead positions pass between engine samples and the views'
 * centiseconds at the stream's sample rate.
 */
#include "UI/IdeaView/IdeaComponent.h"

#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "UI/IdeaView/IdeaViewGeometry.h"
#include "UI/Main/Palette.h"

#include <algorithm>

namespace td
{
namespace
{
// A dimmed cover while no owner supplies the cloud-sync overlay.
class PlainWaitOverlay : public juce::Component
{
public:
    // Fills with half-transparent black and is not opaque, so the page stays visible, dimmed,
    // underneath.
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black.withAlpha(0.5f)); }
};

// Fills the page around the panels (the slide-in panel host, the bounce
// panel) while one of them shows, so that no sliver of the track view
// beneath shows (or takes clicks) in the margins they leave. It follows
// their visibility and fades in with them.
class PanelBackdrop : public juce::Component, private juce::ComponentListener
{
public:
    // The panels must outlive the backdrop, since its destructor removes its listener from each of
    // them; the page's destructor resets the backdrop before the bounce panel and the host for
    // that reason.
    explicit PanelBackdrop(std::vector<juce::Component*> panels) : m_panels(std::move(panels))
    {
        setOpaque(true);
        for (auto* panel : m_panels)
            panel->addComponentListener(this);
    }
    ~PanelBackdrop() override
    {
        for (auto* panel : m_panels)
            panel->removeComponentListener(this);
    }

    void paint(juce::Graphics& g) override { g.fillAll(kColorBackground); }

private:
    // Runs on any watched panel's visibility change: the backdrop hides once none shows, and fades
    // in only when it was hidden, so a second panel appearing does not restart the fade.
    void componentVisibilityChanged(juce::Component&) override
    {
        const bool any = std::any_of(m_panels.begin(), m_panels.end(), [](auto* p) { return p->isVisible(); });
        if (!any)
            setVisible(false);
        else if (!isVisible())
            ideaview::FadeIn(*this);
    }

    std::vector<juce::Component*> m_panels;
};
} // namespace

// The wheel is the starting view. The panels are added hidden; each is told the host as its
// parent, and the metronome and the two effect panels are made siblings of one another, though the
// two effect panels are not siblings of each other. The page listens to every panel so that
// ViewClosed can switch off its button.
IdeaComponent::IdeaComponent()
{
    ShowTrackComponent(kTrackWheel);
    m_host = std::make_unique<TDViewportComponent>();
    addChildComponent(*m_host);
    m_trackFx = std::make_unique<TrackFxComponent>();
    m_masterFx = std::make_unique<MasterFxComponent>();
    m_metronome = std::make_unique<MetronomeComponent>();
    addChildComponent(*m_trackFx);
    addChildComponent(*m_masterFx);
    addChildComponent(*m_metronome);
    for (ViewportChild* p : {static_cast<ViewportChild*>(m_trackFx.get()), static_cast<ViewportChild*>(m_masterFx.get()),
                             static_cast<ViewportChild*>(m_metronome.get())})
        p->SetParent(m_host.get());
    m_trackFx->AddSibling(m_metronome.get());
    m_masterFx->AddSibling(m_metronome.get());
    m_metronome->AddSibling(m_trackFx.get());
    m_metronome->AddSibling(m_masterFx.get());
    m_metronome->addListener(this);
    m_masterFx->addListener(this);
    m_trackFx->addListener(this);
    m_bounce = std::make_unique<BounceComponent>();
    addChildComponent(*m_bounce);
    m_bounce->addListener(this);
    // Behind the panels, in front of the track view.
    m_panelBackdrop = std::make_unique<PanelBackdrop>(std::vector<juce::Component*>{m_host.get(), m_bounce.get()});
    addChildComponent(*m_panelBackdrop);
    // The backdrop is added last, so it would sit above everything; moving it just behind the host
    // also puts it behind the bounce panel, which was added before the host's new position.
    m_panelBackdrop->toBehind(m_host.get());
}

// Buttons are detached first so that none calls back into a page being torn down. The host and its
// viewport drop their viewed component before the panels are destroyed, so neither keeps a pointer
// to a freed panel.
IdeaComponent::~IdeaComponent()
{
    addButtons(nullptr, nullptr, nullptr, nullptr);
    // Panels leave the parameters of an idea that stays loaded.
    UnloadModel();
    m_host->setViewedComponent(nullptr);
    m_host->GetViewport().setViewedComponent(nullptr, false);
    m_wait.reset();
    m_panelBackdrop.reset();
    m_bounce->SetController(nullptr);
    m_bounce.reset();
    m_metronome.reset();
    m_masterFx.reset();
    m_trackFx.reset();
    m_host.reset();
    m_strip.reset();
    m_wheel.reset();
}

// Swaps the four button slots in the order fx, mixer, metronome, bounce: each old button loses
// this listener and each new one gains it; passing nullptr only detaches.
void IdeaComponent::addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce)
{
    juce::Button** slots[] = {&m_fxButton, &m_mixerButton, &m_metronomeButton, &m_bounceButton};
    juce::Button* next[] = {fx, mixer, metronome, bounce};
    for (size_t i = 0; i < 4; ++i)
    {
        if (*slots[i] != nullptr)
            (*slots[i])->removeListener(this);
        *slots[i] = next[i];
        if (next[i] != nullptr)
            next[i]->addListener(this);
    }
}

void IdeaComponent::SetController(ITDController* controller)
{
    m_controller = controller;
    m_trackFx->SetController(controller);
    m_masterFx->SetController(controller);
    // The metronome takes its controller through its field, not a setter.
    m_metronome->m_controller = controller;
    m_bounce->SetController(controller);
    if (m_wheel != nullptr)
        m_wheel->SetController(controller);
    if (m_strip != nullptr)
        m_strip->SetController(controller);
}

// ShowTrackComponent destroys the other view whenever it builds one, so only one exists at a time;
// this returns it, checking the wheel first in portrait.
TrackComponentBase* IdeaComponent::GetTrackView() const
{
    if (!m_landscape && m_wheel != nullptr)
        return m_wheel.get();
    if (m_strip != nullptr)
        return m_strip.get();
    return m_wheel.get();
}

// Unknown display values are ignored, and nothing happens when the requested view already shows.
// Building a new view destroys the other one; listeners hear of every change that gets past the
// early returns.
void IdeaComponent::ShowTrackComponent(int display)
{
    if (display != kTrackWheel && display != kTrackStrip)
        return;
    // The views call back into the page for the playhead time and waveform peaks; the page owns
    // them, so these captures of this never outlive it.
    auto playhead = [this] { return GetCurrentPlayheadTime(); };
    auto waveform = [this](int t, bool live, int centre, int count, std::vector<float>* peaks) {
        GetWaveDataForDisplay(t, live, centre, count, peaks);
    };
    if (display == kTrackStrip)
    {
        if (m_strip != nullptr && m_strip->isVisible())
            return;
        if (m_strip != nullptr)
        {
            if (m_wheel != nullptr)
                m_wheel->setVisible(false);
            m_strip->setVisible(true);
        }
        else
        {
            m_strip = std::make_unique<TrackStrip>(playhead, waveform, 4);
            addAndMakeVisible(*m_strip);
            // Sent to the back so the panels, backdrop and overlay stay above the track view.
            m_strip->toBack();
            InitTrackComponent(*m_strip);
            m_wheel.reset();
        }
    }
    else
    {
        if (m_wheel != nullptr && m_wheel->isVisible())
            return;
        if (m_wheel != nullptr)
        {
            if (m_strip != nullptr)
                m_strip->setVisible(false);
            m_wheel->setVisible(true);
        }
        else
        {
            m_wheel = std::make_unique<TrackWheel>(playhead, waveform, 4);
            addAndMakeVisible(*m_wheel);
            m_wheel->toBack();
            InitTrackComponent(*m_wheel);
            m_strip.reset();
        }
    }
    // Walks backwards so a listener that removes itself during the callback does not make the loop
    // skip another.
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners[i]->TrackDisplayChanged();
}

// Every new view gets four tracks. Only with a controller is it bound, brought up to the
// transport's position, focus, recording and playing state, and loaded; the mix mode follows the
// mixer button without animation.
void IdeaComponent::InitTrackComponent(TrackComponentBase& view)
{
    for (int i = 0; i < 4; ++i)
        view.AddTrack();
    if (m_controller != nullptr)
    {
        view.SetController(m_controller);
        RefreshState(&view);
        view.OnModelLoaded();
    }
    if (m_mixerButton != nullptr)
        view.SetMixMode(m_mixerButton->getToggleState(), false);
    view.addListener(this);
}

double IdeaComponent::GetEngineSampleRate() const
{
    auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
    // Read without the stream lock: the playhead is drawn many times a
    // second, and the audio callback drops a block it cannot lock.
    return engine != nullptr ? engine->GetStreamSampleRate() : 0.0;
}

// The time manager turns the Time into samples, which are then converted to centiseconds at the
// stream rate; without a time manager the call does nothing.
void IdeaComponent::SetPosition(const Time& time, bool animate)
{
    auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    const auto samples = (long long) tm->ToSamples(time).GetValue();
    const int cs = ideaview::CentisecondsFromSamples(samples, GetEngineSampleRate());
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
            v->SetPosition(cs, animate);
}

void IdeaComponent::SetisPlaying(bool playing)
{
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
            v->SetIsPlaying(playing);
}

void IdeaComponent::SetIsRecording(bool recording)
{
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
            v->SetIsRecording(recording);
}

// A null view means refresh both. Only the on states are pushed: recording and playing are set
// when true and never cleared, and the focus is applied without animation with -1 as the old
// focus.
void IdeaComponent::RefreshState(TrackComponentBase* view)
{
    if (m_controller == nullptr)
        return;
    if (view == nullptr)
    {
        if (m_wheel != nullptr)
            RefreshState(m_wheel.get());
        if (m_strip != nullptr)
            RefreshState(m_strip.get());
        return;
    }
    auto* engine = m_controller->GetEngineController();
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr)
        return;
    long long samples = 0;
    transport->GetPosition(&samples);
    view->SetPosition(ideaview::CentisecondsFromSamples(samples, GetEngineSampleRate()), false);
    const int focus = m_controller->GetFocusTrack();
    if (focus >= 0)
        view->FocusTrackChanged(focus, -1, false);
    if (m_controller->IsRecording())
        view->SetIsRecording(true);
    if (transport->GetState() == ITransport::Running)
        view->SetIsPlaying(true);
}

// The closing FocusTrackChanged(-1, -1) clears the track panel's track and every view's focus, so
// a freshly loaded idea starts with no focused track; the track panel gets no other load call.
void IdeaComponent::OnModelLoaded()
{
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
        {
            v->OnModelLoaded();
            v->repaint();
        }
    m_masterFx->OnModelLoaded();
    m_metronome->OnModelLoaded();
    FocusTrackChanged(-1, -1);
}

// The track panel unloads by taking track -1.
void IdeaComponent::UnloadModel()
{
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
            v->UnloadModel();
    m_trackFx->UnloadModel();
    m_masterFx->UnloadModel();
    m_metronome->UnloadModel();
}

void IdeaComponent::FocusTrackChanged(int newFocus, int oldFocus)
{
    m_trackFx->SetTrack(newFocus);
    for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
        if (v != nullptr)
            v->FocusTrackChanged(newFocus, oldFocus, true);
}

Result IdeaComponent::DefaultsRestored()
{
    // The controller calls this at the end of a merge, on the merge worker.
    // The worker must not wait for the message thread (which may itself be
    // waiting for the worker), so the reset is posted.
    juce::WeakReference<IdeaComponent> self(this);
    // The weak reference lets a posted reset do nothing when the page is destroyed before it runs.
    // The call returns Ok at once, even when the reset has only been posted.
    auto reset = [self] {
        if (auto* page = self.get())
        {
            page->m_trackFx->DefaultsRestored();
            page->m_masterFx->DefaultsRestored();
            page->TracksChanged();
            page->repaint();
        }
    };
    if (juce::MessageManager::existsAndIsCurrentThread())
        reset();
    else
        juce::MessageManager::callAsync(reset);
    return Ok;
}

// The strip draws from a buffer, which must be invalidated or it would repaint stale tracks; the
// wheel only needs a repaint.
void IdeaComponent::TracksChanged()
{
    if (m_strip != nullptr)
    {
        m_strip->InvalidateDrawBuffer();
        m_strip->repaint();
    }
    if (m_wheel != nullptr)
        m_wheel->repaint();
}

// The overlay is built once, from the owner's factory when set and the plain dimmed cover
// otherwise, and resized() then stretches it over the page. Hiding destroys it, so the next show
// builds a fresh one.
void IdeaComponent::ShowWaitScreen(bool show)
{
    if (show)
    {
        if (m_wait == nullptr)
        {
            m_wait = m_makeWaitOverlay ? m_makeWaitOverlay() : std::make_unique<PlainWaitOverlay>();
            addAndMakeVisible(*m_wait);
            resized();
        }
    }
    else
    {
        m_wait.reset();
    }
}

// The host keeps its viewed component after it hides, so both checks are needed.
bool IdeaComponent::HostShows(ViewportChild* panel) const
{
    return m_host->isVisible() && m_host->getViewedComponent() == panel;
}

// Closing through here counts as a Cancel: the panel restores its snapshot before it hides.
void IdeaComponent::CloseShownPanel()
{
    if (m_host->isVisible())
        if (auto* shown = m_host->getViewedComponent())
        {
            shown->CancelClicked();
            shown->Hide();
        }
}

void IdeaComponent::CloseSettingsPages()
{
    CloseShownPanel();
    if (m_bounce != nullptr && m_bounce->isVisible())
    {
        m_bounce->setVisible(false);
        SwitchOff(m_bounceButton);
    }
}

void IdeaComponent::SetTrackFxVisible(bool visible)
{
    if (visible)
    {
        // The toggle is set without notification, so buttonClicked is not entered again.
        if (!HostShows(m_trackFx.get()))
            ShowPanel(*m_trackFx);
        if (m_fxButton != nullptr)
            m_fxButton->setToggleState(true, juce::dontSendNotification);
    }
    else if (HostShows(m_trackFx.get()))
    {
        m_trackFx->Hide();
    }
}

void IdeaComponent::SwitchOff(juce::Button* button)
{
    if (button != nullptr)
        button->setToggleState(false, juce::dontSendNotification);
}

void IdeaComponent::FadeOutBounce()
{
    // The bounce panel is made invisible straight after the fade call, which also lets the
    // backdrop hide through its visibility listener.
    ideaview::FadeOut(*m_bounce);
    m_bounce->setVisible(false);
}

// The host's content is swapped before it shows; the host fades in only when it was hidden, while
// the panel fades in every time, and resized() lays it out at the host's size.
void IdeaComponent::ShowPanel(ViewportChild& panel)
{
    m_host->setViewedComponent(&panel);
    if (!m_host->isVisible())
    {
        m_host->setVisible(true);
        ideaview::FadeIn(*m_host);
    }
    panel.setVisible(true);
    ideaview::FadeIn(panel);
    resized();
}

void IdeaComponent::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    if (button == m_fxButton)
    {
        // A focused track (focus not -1) opens the track panel; otherwise the master panel opens.
        // Clicking while that panel shows cancels and hides it.
        ViewportChild* target = (m_controller != nullptr && m_controller->GetFocusTrack() != -1)
                                    ? static_cast<ViewportChild*>(m_trackFx.get())
                                    : static_cast<ViewportChild*>(m_masterFx.get());
        if (HostShows(target))
        {
            target->CancelClicked();
            target->Hide();
            return;
        }
        // A metronome shown in the host is replaced without CancelClicked; only its button is
        // switched off.
        if (m_host->getViewedComponent() == m_metronome.get())
            SwitchOff(m_metronomeButton);
        if (m_bounce->isVisible())
        {
            FadeOutBounce();
            SwitchOff(m_bounceButton);
        }
        ShowPanel(*target);
    }
    else if (button == m_metronomeButton)
    {
        if (HostShows(m_metronome.get()))
        {
            m_metronome->CancelClicked();
            m_metronome->Hide();
            return;
        }
        // An effect panel shown in the host is likewise replaced without a Cancel, its button
        // switched off.
        auto* shown = m_host->getViewedComponent();
        if (shown == m_trackFx.get() || shown == m_masterFx.get())
            SwitchOff(m_fxButton);
        if (m_bounce->isVisible())
        {
            FadeOutBounce();
            SwitchOff(m_bounceButton);
        }
        ShowPanel(*m_metronome);
    }
    else if (button == m_mixerButton)
    {
        // Any shown panel is closed with a Cancel and the bounce panel is closed before the views
        // switch mode, with animation, to the mixer button's toggle state.
        CloseShownPanel();
        if (m_bounce->isVisible())
        {
            FadeOutBounce();
            SwitchOff(m_bounceButton);
        }
        for (TrackComponentBase* v : {static_cast<TrackComponentBase*>(m_wheel.get()), static_cast<TrackComponentBase*>(m_strip.get())})
            if (v != nullptr)
                v->SetMixMode(m_mixerButton->getToggleState(), true);
    }
    else if (button == m_bounceButton)
    {
        // This runs whether the click opens or closes the bounce panel. Outside a render,
        // recording or playing is stopped through the m_transportStop hook when one is set,
        // otherwise recording is stopped on the focused track directly.
        if (m_controller != nullptr)
        {
            auto* engine = m_controller->GetEngineController();
            auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
            // A bounce or merge renders through the transport: it is left
            // alone until the render ends (the button only closes the panel).
            const bool rendering = engine != nullptr && engine->IsBouncingAudio();
            if (rendering)
                transport = nullptr;
            else if (m_controller->IsRecording() || (transport != nullptr && transport->IsRunning()))
            {
                if (m_transportStop)
                    m_transportStop();
                else if (m_controller->IsRecording())
                    m_controller->StopRecording(m_controller->GetFocusTrack());
            }
            if (transport != nullptr)
            {
                // Stop tells the transport's listeners when it was priming or
                // counting in; the state is stopped in every case.
                transport->Stop(false);
                transport->SetState(ITransport::Stopped);
            }
        }
        // The host and the bounce panel never show together: opening the bounce panel closes the
        // host with a Cancel and brings the bounce panel to the front.
        CloseShownPanel();
        if (m_bounce->isVisible())
        {
            FadeOutBounce();
        }
        else
        {
            m_bounce->setVisible(true);
            m_bounce->toFront(false);
            ideaview::FadeIn(*m_bounce);
        }
    }
}

// The orientation picks the view on every layout, so a rotation swaps the wheel and the strip
// here. The view and the backdrop fill the page, the host and the bounce panel share
// ideaview::PanelBounds, and each panel is laid out again whether shown or not.
void IdeaComponent::resized()
{
    ShowTrackComponent(m_landscape ? kTrackStrip : kTrackWheel);
    if (auto* view = GetTrackView())
    {
        view->setBounds(getLocalBounds());
        view->resized();
    }
    const auto panel = ideaview::PanelBounds(getLocalBounds(), m_landscape);
    m_panelBackdrop->setBounds(getLocalBounds());
    m_host->setBounds(panel);
    m_bounce->setBounds(panel);
    if (m_wait != nullptr)
        m_wait->setBounds(getLocalBounds());
    m_trackFx->resized();
    m_masterFx->resized();
    m_metronome->resized();
}

// Returns 0 while no transport exists.
int IdeaComponent::GetCurrentPlayheadTime()
{
    auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr)
        return 0;
    long long samples = 0;
    transport->GetPosition(&samples);
    return ideaview::CentisecondsFromSamples(samples, GetEngineSampleRate());
}

void IdeaComponent::GetWaveDataForDisplay(int track, bool live, int centre, int count, std::vector<float>* peaks)
{
    if (m_controller != nullptr)
        m_controller->GetTrackWaveform(track, live, centre, count, peaks);
}

// The inverse of the playhead path: a position picked in a view, in centiseconds, becomes samples
// at the stream rate and is sought on the transport.
void IdeaComponent::PositionChanged(int centiseconds)
{
    auto* engine = m_controller != nullptr ? m_controller->GetEngineController() : nullptr;
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr)
        return;
    const auto samples = ideaview::SamplesFromCentiseconds(centiseconds, GetEngineSampleRate());
    transport->Seek(Time::Samples(samples), true, false);
}

// Backwards for the same reason as in ShowTrackComponent.
void IdeaComponent::FocusAnimationFinished()
{
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners[i]->TrackControlResized();
}

// A panel closed by itself only switches off its button here; no Cancel is sent.
void IdeaComponent::ViewClosed(ViewportChild* panel)
{
    if (panel == m_metronome.get())
        SwitchOff(m_metronomeButton);
    else if (panel == m_masterFx.get() || panel == m_trackFx.get())
        SwitchOff(m_fxButton);
}

// Only this page's own bounce panel is handled.
void IdeaComponent::ViewClosed(BounceComponent* panel)
{
    if (panel != m_bounce.get())
        return;
    FadeOutBounce();
    SwitchOff(m_bounceButton);
}

// Null listeners are ignored and each is held once; removing one that is not held does nothing.
void IdeaComponent::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void IdeaComponent::removeListener(Listener* listener)
{
    m_listeners.removeAllInstancesOf(listener);
}
} // namespace td
