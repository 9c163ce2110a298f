#pragma once

// The five-line statistics box of an idea (created, modified, duration,
// tempo, saves) and the tags page of the properties panel.

#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <string>
#include <vector>

namespace td
{
class IdeaStatsComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual void StatsClicked() = 0;

    protected:
        ~Listener() = default;
    };

    IdeaStatsComponent();

    void SetCreateTime(long long ms);
    void SetModTime(long long ms);
    void SetDuration(double seconds);
    void SetIdea(long long created, long long modified, double duration, double tempo, int timesSaved);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The rows the lines are drawn in, for local bounds of this size.
    static std::vector<juce::Rectangle<int>> GetRows(juce::Rectangle<int> bounds);

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

    juce::String m_strCreated;
    juce::String m_strModified;
    juce::String m_strDuration;
    juce::String m_strTempo;
    juce::String m_strActivity;
    bool m_bFilled = false;

private:
    std::vector<Listener*> m_listeners;
};

class TagsComponent : public juce::Component, public juce::Button::Listener
{
public:
    TagsComponent();
    ~TagsComponent() override;

    void SetTagsMenu(const std::set<std::string>& tags);
    void SetTags(const std::set<std::string>& tags);
    std::set<std::string> GetTags() const;

    TagPickerComponent& GetTagPicker() noexcept { return m_tagPicker; }
    juce::TextButton& GetCloseButton() noexcept { return m_closeButton; }

    void buttonClicked(juce::Button*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton m_closeButton;
    TagPickerComponent m_tagPicker;
};
} // namespace td
