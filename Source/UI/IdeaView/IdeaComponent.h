#pragma once

// The idea page: one track view (the wheel in portrait, the strip in
// landscape) with four tracks, the slide-in panels (track effects, master
// effects, metronome) in their host, and the bounce panel. It reacts to the
// top bar's FX, Mixer, Metronome and Bounce buttons, converts between the
// engine's samples and the views' centiseconds and turns seeks on a track
// view into transport seeks.

#include "Controller/ITDController.h"
#include "UI/IdeaView/BounceComponent.h"
#include "UI/IdeaView/EffectPanels.h"
#include "UI/IdeaView/MetronomeComponent.h"
#include "UI/IdeaView/TrackStrip.h"
#include "UI/IdeaView/TrackWheel.h"
#include "UI/IdeaView/ViewportPanels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace td
{
class IdeaComponent : public juce::Component,
                      public juce::Button::Listener,
                      public TrackComponentBase::Listener,
                      public ViewportChild::Listener,
                      public BounceComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void OpenTrack(int track) = 0;
        virtual void TrackDisplayChanged() = 0;
        virtual void TrackControlResized() = 0;
    };

    enum TrackDisplay
    {
        kTrackWheel = 0,
        kTrackStrip = 1
    };

    IdeaComponent();
    ~IdeaComponent() override;

    void addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce);
    void SetController(ITDController* controller);
    ITDController* GetController() const noexcept { return m_controller; }
    void ShowTrackComponent(int display);
    void SetLandscapeMode(bool landscape) { m_landscape = landscape; }
    bool IsLandscapeMode() const noexcept { return m_landscape; }
    void SetPosition(const Time& time, bool animate);
    void SetisPlaying(bool playing);
    void SetIsRecording(bool recording);
    void RefreshState(TrackComponentBase* view);
    void OnModelLoaded();
    void UnloadModel();
    virtual void FocusTrackChanged(int newFocus, int oldFocus);
    // Safe from any thread: the panels' preset reset runs on the message thread.
    // It ends a merge, which changed the tracks' clips: the track views draw
    // everything again (TracksChanged).
    Result DefaultsRestored();
    // The tracks' clips changed under the track views (a merge): the strip's
    // off-screen waveform layer is rebuilt and both views repaint.
    void TracksChanged();
    void ShowWaitScreen(bool show);
    void CloseSettingsPages();
    void SetTrackFxVisible(bool visible);

    void buttonClicked(juce::Button* button) override;
    void resized() override;

    int GetCurrentPlayheadTime();
    void GetWaveDataForDisplay(int track, bool live, int centre, int count, std::vector<float>* peaks);

    // TrackComponentBase::Listener
    void TrackClicked(int) override {}
    void PositionChanged(int centiseconds) override;
    void FocusAnimationFinished() override;
    // ViewportChild::Listener, BounceComponent::Listener
    void ViewClosed(ViewportChild* panel) override;
    void ViewClosed(BounceComponent* panel) override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Called before a bounce when the transport runs or records (the owner
    // stops the recording and shows the transport as stopped); without it
    // the page stops the recording itself and then the transport.
    std::function<void()> m_transportStop;
    // Makes the cloud-sync wait overlay (the owner's component); without it
    // a plain dimmed overlay is used.
    std::function<std::unique_ptr<juce::Component>()> m_makeWaitOverlay;

    TrackWheel* GetWheel() const noexcept { return m_wheel.get(); }
    TrackStrip* GetStrip() const noexcept { return m_strip.get(); }
    TrackComponentBase* GetTrackView() const;
    TDViewportComponent& GetPanelHost() noexcept { return *m_host; }
    TrackFxComponent& GetTrackFx() noexcept { return *m_trackFx; }
    MasterFxComponent& GetMasterFx() noexcept { return *m_masterFx; }
    MetronomeComponent& GetMetronome() noexcept { return *m_metronome; }
    BounceComponent& GetBounce() noexcept { return *m_bounce; }
    juce::Component* GetWaitOverlay() const noexcept { return m_wait.get(); }

private:
    void InitTrackComponent(TrackComponentBase& view);
    void ShowPanel(ViewportChild& panel);
    void CloseShownPanel();
    void SwitchOff(juce::Button* button);
    void FadeOutBounce();
    bool HostShows(ViewportChild* panel) const;
    double GetEngineSampleRate() const;

    ITDController* m_controller = nullptr;
    juce::Array<Listener*> m_listeners;
    std::unique_ptr<TrackWheel> m_wheel;
    std::unique_ptr<TrackStrip> m_strip;
    std::unique_ptr<TDViewportComponent> m_host;
    juce::Button* m_fxButton = nullptr;
    juce::Button* m_mixerButton = nullptr;
    juce::Button* m_metronomeButton = nullptr;
    juce::Button* m_bounceButton = nullptr;
    std::unique_ptr<TrackFxComponent> m_trackFx;
    std::unique_ptr<MasterFxComponent> m_masterFx;
    std::unique_ptr<MetronomeComponent> m_metronome;
    std::unique_ptr<BounceComponent> m_bounce;
    // Covers the page around the panels while one shows.
    std::unique_ptr<juce::Component> m_panelBackdrop;
    std::unique_ptr<juce::Component> m_wait;
    bool m_landscape = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(IdeaComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IdeaComponent)
};
} // namespace td
