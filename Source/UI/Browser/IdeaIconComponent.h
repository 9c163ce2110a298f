#pragma once

// One tile of the IdeaSpace browser: the idea's icon in its colour, its name,
// a badge for ideas only in the cloud or only on this device, a spinner while
// it downloads and corner brackets when selected. Clicks, long presses,
// drags and Control-drags become the browser's operations.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace td
{
class IdeaIconComponent : public juce::Component, public juce::Timer
{
public:
    enum class SyncStatus : int
    {
        InSync = 0,
        CloudOnly = 1,
        LocalOnly = 2
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaClicked(IdeaIconComponent*) = 0;
        virtual void IdeaPropsInvoked(IdeaIconComponent*) = 0;
        virtual void StartForwardMouseDragFromIcon(const juce::MouseEvent&) = 0;
        virtual void ForwardMouseDragFromIcon(const juce::MouseEvent&) = 0;
        virtual void EndMouseDragFromIcon() = 0;
    };

    // Starts an external drag of one file; true when a drag started. Tests
    // replace it; by default JUCE's external file drag.
    using ExternalDragStarter = std::function<bool(const juce::File&)>;
    static ExternalDragStarter SetExternalDragStarterForTesting(ExternalDragStarter starter);

    IdeaIconComponent(const juce::Uuid& uuid, const std::string& name, const std::string& fileName,
                      const std::string& iconFileName, const juce::Colour& colour, const int& category,
                      const SyncStatus& status);
    ~IdeaIconComponent() override;

    void SetIdea(const juce::Uuid& uuid, const std::string& name, const std::string& fileName,
                 const std::string& iconFileName, const juce::Colour& colour, const int& category,
                 const SyncStatus& status);

    int GetPreferredWidth() const noexcept { return m_nPreferredWidth; }
    void AdvanceWaitSpinner();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The shared badge images, decoded by the first tile that needs them and
    // kept for the process (every window's tiles draw the same two).
    static const juce::Image& GetCloudBadge();
    static const juce::Image& GetLocalBadge();

    // The rendered mix the Control-drag exports, and the copy it offers.
    juce::File GetExportSource() const;
    // Prepares the copy in "DragFiles" (emptied first); the copy, or a
    // non-existent file when the mix is missing or the copy failed.
    juce::File PrepareExportCopy() const;
    // Set while an export drag of the current gesture has been handled.
    bool HasExportedThisGesture() const noexcept { return m_bExportHandled; }

    void paint(juce::Graphics&) override;
    void resized() override {}
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void timerCallback() override;

    std::string m_strName;
    std::string m_strFileName;
    juce::Colour m_colour;
    int m_nCategory = 0;
    SyncStatus m_syncStatus = SyncStatus::InSync;
    juce::Uuid m_uuid;
    int m_nPreferredWidth = 8;
    juce::Image* m_pIconImage = nullptr;
    bool m_bSyncing = false;
    juce::Path m_spinnerPath;
    bool m_bSelected = false;
    bool m_bDragging = false;
    bool m_bPressed = false;
    juce::Font m_font;

private:
    template <typename Fn>
    void CallListeners(Fn&& fn);
    juce::Rectangle<float> GetIconSquare() const;

    bool m_bExportHandled = false;
    std::vector<Listener*> m_listeners;
};
} // namespace td
