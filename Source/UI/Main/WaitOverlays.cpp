/*
 * Draws the framed message panels of the two wait overlays, and places and drives the cloud sync
 * overlay's cancel button. Both overlays paint through DrawWaitPanel, which frames the panel from
 * GetWaitPanel and puts the text in the area from GetWaitTextArea, the top third of the panel. The
 * cloud sync overlay checks its controller on each spinner tick. It keeps turning while the cloud
 * controller reports a sync. Otherwise it stops turning and asks the controller to shut down.
 */
#include "UI/Main/WaitOverlays.h"

#include "Controller/ITDController.h"
#include "UI/Main/Palette.h"

namespace td
{
namespace
{
void DrawWaitPanel(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour fill, juce::Colour ink,
                   const juce::String& text)
{
    const auto panel = GetWaitPanel(bounds);
    g.setColour(fill);
    g.fillRect(panel);
    g.setColour(ink);
    g.drawRect(panel, 1.0f);
    g.setFont(juce::Font(30.0f));
    g.drawFittedText(text, GetWaitTextArea(bounds), juce::Justification::centred, 2);
}
} // namespace

juce::Rectangle<float> GetWaitPanel(juce::Rectangle<float> b)
{
    // Insets the panel by 5 % on each side: bounds 0,0 200x100 give a panel at 10,5 of 180x90.
    // Width and height are clamped at zero.
    return { b.getX() + 0.05f * b.getWidth(), b.getY() + 0.05f * b.getHeight(), std::max(0.0f, 0.9f * b.getWidth()),
             std::max(0.0f, 0.9f * b.getHeight()) };
}

juce::Rectangle<int> GetWaitTextArea(juce::Rectangle<float> bounds)
{
    const auto panel = GetWaitPanel(bounds);
    const int px = juce::roundToInt(panel.getX());
    const int py = juce::roundToInt(panel.getY());
    const int pw = juce::roundToInt(panel.getWidth());
    // The text gets the top third of the panel, less 3 px on each side. For the 180x90 panel at
    // 10,5, third is round(29.7) = 30, so the area is 13,8 of 174x24.
    const int third = juce::roundToInt(0.33f * panel.getHeight());
    return { px + 3, py + 3, std::max(0, pw - 6), std::max(0, third - 6) };
}

//==============================================================================
TranscodeWaitComponent::TranscodeWaitComponent(ITDController* controller) : m_controller(controller)
{
}

void TranscodeWaitComponent::DrawBackground(juce::Graphics& g)
{
    DrawWaitPanel(g, getLocalBounds().toFloat(), juce::Colours::white, juce::Colours::black, kText);
}

//==============================================================================
CloudSyncWaitComponent::CloudSyncWaitComponent(ITDController* controller) : m_controller(controller)
{
    addAndMakeVisible(m_cancel);
    m_cancel.addListener(this);
}

CloudSyncWaitComponent::~CloudSyncWaitComponent()
{
    m_cancel.removeListener(this);
}

void CloudSyncWaitComponent::AllowCancel(bool allow)
{
    m_allowCancel = allow;
    m_cancel.setVisible(allow);
}

void CloudSyncWaitComponent::resized()
{
    // The spinner lays out its spokes first, because the button is placed from their bounds.
    SpinnerComponent::resized();
    const auto b = getLocalBounds();
    const int dx = (int) (0.05f * (float) b.getWidth());
    const int dy = (int) (0.05f * (float) b.getHeight());
    const juce::Rectangle<int> r(b.getX() + dx, b.getY() + dy, std::max(0, b.getWidth() - 2 * dx),
                                 std::max(0, b.getHeight() - 2 * dy));
    const auto spokes = GetSpokes().getBounds();
    const int s = (int) (spokes.getY() + spokes.getHeight());
    const int bottom = r.getBottom();
    // q is the gap between the spokes' bottom and the inset bottom, less 10. The button is at most
    // 70 high and at most 250 wide.
    const int q = bottom - s - 10;
    const int bh = std::min(q, 70);
    const int bw = std::min((int) (0.66f * (float) r.getWidth()), 250);
    const int x = (int) ((float) (r.getX() + r.getWidth() / 2) - 0.5f * (float) bw);
    // The button starts halfway down the gap and is pulled up to end 5 px above the inset bottom
    // if it would overhang. For example, s 200 and bottom 380 give q 170, y 285 and bh 70, which
    // ends at 355 and fits.
    int y = (int) ((float) s + 0.5f * (float) q);
    if (y + bh > bottom)
        y = bottom - 5 - bh;
    m_cancel.setBounds(x, y, bw, std::max(0, bh));
}

void CloudSyncWaitComponent::timerCallback()
{
    // With no controller there is nothing to check, so the overlay keeps turning until its owner
    // removes it.
    if (m_controller == nullptr)
    {
        SpinnerComponent::timerCallback();
        return;
    }
    auto* cloud = m_controller->GetCloudSyncController();
    // A missing cloud controller is treated like a finished sync, so the overlay stops and shuts
    // down.
    if (cloud != nullptr && cloud->IsSyncing(juce::Uuid::null()))
    {
        SpinnerComponent::timerCallback();
        return;
    }
    StopTurning();
    m_controller->ShutdownController(false);
}

void CloudSyncWaitComponent::DrawBackground(juce::Graphics& g)
{
    DrawWaitPanel(g, getLocalBounds().toFloat(), kColorWindowBackground, kColorText, kText);
}

void CloudSyncWaitComponent::buttonClicked(juce::Button* button)
{
    // Clicks from any other button, or with no controller, are ignored. m_allowCancel is not read
    // here; AllowCancel only hides the button.
    if (button != &m_cancel || m_controller == nullptr)
        return;
    if (auto* cloud = m_controller->GetCloudSyncController())
        cloud->CancelIdeaSync(juce::Uuid::null());
}
} // namespace td
