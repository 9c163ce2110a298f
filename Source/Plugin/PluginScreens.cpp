#include "Plugin/PluginScreens.h"

#include "Engine/ITransport.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/Main/MainPages.h"
#include "UI/Main/WaitOverlays.h"

namespace td
{
namespace
{
// The idea page in the main window's idea slot.
class IdeaPageSlot : public IdeaPage, private IdeaComponent::Listener
{
public:
    IdeaPageSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
        // Before a bounce the window stops a take and shows the transport
        // as stopped.
        m_page.m_transportStop = [this] {
            if (auto* owner = dynamic_cast<ITransport::Listener*>(getParentComponent()))
                owner->TransportStop();
        };
        m_page.m_makeWaitOverlay = [] {
            auto overlay = std::make_unique<CloudSyncWaitComponent>(nullptr);
            overlay->AllowCancel(false);
            return std::unique_ptr<juce::Component>(std::move(overlay));
        };
    }

    ~IdeaPageSlot() override { m_page.removeListener(this); }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce) override
    {
        m_page.addButtons(fx, mixer, metronome, bounce);
    }
    void OnModelLoaded() override { m_page.OnModelLoaded(); }
    void UnloadModel() override { m_page.UnloadModel(); }
    void FocusTrackChanged(int newFocus, int oldFocus) override { m_page.FocusTrackChanged(newFocus, oldFocus); }
    void SetIsRecording(bool recording) override { m_page.SetIsRecording(recording); }
    void ShowWaitScreen(bool show) override { m_page.ShowWaitScreen(show); }
    void SetLandscapeMode(bool landscape) override { m_page.SetLandscapeMode(landscape); }
    bool IsLandscapeMode() const override { return m_page.IsLandscapeMode(); }
    void SetPosition(const Time& position, bool animate) override { m_page.SetPosition(position, animate); }
    void SetisPlaying(bool playing) override { m_page.SetisPlaying(playing); }
    void RefreshState() override { m_page.RefreshState(nullptr); }
    void CloseSettingsPages() override { m_page.CloseSettingsPages(); }
    void SetTrackFxVisible(bool visible) override { m_page.SetTrackFxVisible(visible); }
    int DefaultsRestored() override { return m_page.DefaultsRestored(); }

    void resized() override { m_page.setBounds(getLocalBounds()); }

private:
    void OpenTrack(int track) override { m_listeners.callListeners([track](IdeaPage::Listener& l) { l.OpenTrack(track); }); }
    void TrackDisplayChanged() override { m_listeners.callListeners([](IdeaPage::Listener& l) { l.TrackDisplayChanged(); }); }
    void TrackControlResized() override { m_listeners.callListeners([](IdeaPage::Listener& l) { l.TrackControlResized(); }); }

    IdeaComponent m_page;
};
} // namespace

void InstallScreens()
{
    auto& parts = MainWindowParts::Get();
    if (!parts.idea)
        parts.idea = [] { return std::unique_ptr<IdeaPage>(std::make_unique<IdeaPageSlot>()); };
}
} // namespace td
