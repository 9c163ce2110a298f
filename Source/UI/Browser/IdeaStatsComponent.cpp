/*
 * Shows an idea's statistics as five text lines in a bordered box and reports clicks to its
 * listeners; the file also holds the tags panel, which wraps a tag picker with a Close button. The
 * setters only format values into the stored strings through the browser formatting helpers and do
 * not repaint. GetRows is static, so paint and outside callers split the box into the same rows.
 */
#include "UI/Browser/IdeaStatsComponent.h"

#include "UI/Browser/BrowserModel.h"
#include "UI/Main/Palette.h"

#include <algorithm>

namespace td
{
IdeaStatsComponent::IdeaStatsComponent()
{
    // The paint is cached as an image. The height is fixed at 125, and the width is left for the
    // parent to set.
    setBufferedToImage(true);
    setSize(0, 125);
}

void IdeaStatsComponent::SetCreateTime(long long ms)
{
    m_strCreated = browser::FormatCreated(ms);
}

void IdeaStatsComponent::SetModTime(long long ms)
{
    m_strModified = browser::FormatModified(ms);
}

void IdeaStatsComponent::SetDuration(double seconds)
{
    m_strDuration = browser::FormatDuration(seconds);
}

void IdeaStatsComponent::SetIdea(long long created, long long modified, double duration, double tempo, int timesSaved)
{
    SetCreateTime(created);
    SetModTime(modified);
    SetDuration(duration);
    m_strTempo = browser::FormatTempo(tempo);
    m_strActivity = browser::FormatActivity(timesSaved);
}

void IdeaStatsComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void IdeaStatsComponent::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

std::vector<juce::Rectangle<int>> IdeaStatsComponent::GetRows(juce::Rectangle<int> bounds)
{
    auto r = bounds.reduced(2);
    // Clamps the size at zero for bounds smaller than the 2-px inset.
    r.setSize(std::max(0, r.getWidth()), std::max(0, r.getHeight()));
    std::vector<juce::Rectangle<int>> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(i < 4 ? r.removeFromTop(std::min(25, r.getHeight())) : r);
    return rows;
}

void IdeaStatsComponent::paint(juce::Graphics& g)
{
    auto r = getLocalBounds().reduced(2);
    if (m_bFilled)
    {
        g.setColour(kColorBackground);
        g.fillRect(r);
    }
    g.setColour(kColorText);
    g.drawRoundedRectangle(r.toFloat(), 1.5f, 1.5f);
    // The order matches the row index: created, modified, duration, tempo, saves.
    const juce::String* lines[] = { &m_strCreated, &m_strModified, &m_strDuration, &m_strTempo, &m_strActivity };
    const auto rows = GetRows(getLocalBounds());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto row = rows[i];
        g.drawFittedText(*lines[i], row.reduced(2, 0), juce::Justification::centred, 1, 0.0f);
        // A separator line sits under each of the first four rows, inset 8 px from each side of
        // the frame.
        if (i < 4)
            g.fillRect(r.getX() + 8, row.getBottom() - 1, std::max(0, r.getWidth() - 16), 1);
    }
}

void IdeaStatsComponent::mouseDown(const juce::MouseEvent&)
{
    // Listeners are called from a copy, newest first, so one may unregister during StatsClicked.
    const auto listeners = m_listeners;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        (*it)->StatsClicked();
}

TagsComponent::TagsComponent()
{
    m_closeButton.setButtonText("Close");
    addAndMakeVisible(m_closeButton);
    addAndMakeVisible(m_tagPicker);
    m_closeButton.addListener(this);
}

TagsComponent::~TagsComponent()
{
    m_closeButton.removeListener(this);
}

void TagsComponent::SetTagsMenu(const std::set<std::string>& tags)
{
    m_tagPicker.SetTagsMenu(tags);
}

void TagsComponent::SetTags(const std::set<std::string>& tags)
{
    m_tagPicker.SetTags(tags);
}

std::set<std::string> TagsComponent::GetTags() const
{
    // Returns a copy of the picker's current tag set.
    return m_tagPicker.m_tags;
}

void TagsComponent::buttonClicked(juce::Button* button)
{
    // Close only hides the panel; nothing is notified.
    if (button == &m_closeButton)
        setVisible(false);
}

void TagsComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
}

void TagsComponent::resized()
{
    const auto b = getLocalBounds();
    // The picker fills the panel inside a 5-px margin and leaves the bottom 60 px for the button.
    m_tagPicker.setBounds(b.getX() + 5, b.getY() + 5, std::max(0, b.getWidth() - 10), std::max(0, b.getHeight() - 60));
    const int w = std::min(b.getWidth(), 90);
    // The button is 90 px wide and centred; when the panel is narrower than 91 px, it fills the
    // width from the left edge. At width 300, x = 150 - 45 = 105.
    const int x = b.getWidth() < 91 ? b.getX() : b.getX() + b.getWidth() / 2 - 45;
    m_closeButton.setBounds(x, b.getY() + b.getHeight() - 50, w, 45);
}
} // namespace td
