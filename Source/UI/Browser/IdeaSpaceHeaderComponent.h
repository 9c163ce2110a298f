#pragma once

// The 55-pixel bar at the top of the IdeaSpace browser: New Idea, the search
// box with its cancel button, the sort menu and the library Sync button.

#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace td
{
class IdeaSpaceHeaderComponent : public juce::Component,
                                 private juce::Button::Listener,
                                 private juce::TextEditor::Listener,
                                 private TextEditorEx::ListenerEx
{
public:
    static constexpr int kHeight = 55;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void NewButtonClicked() = 0;
        virtual void SortChanged() = 0;
        virtual void DeleteAllIdeas() = 0;
        virtual void SearchFocusChanged(bool focused) = 0;
        virtual void SearchChanged(const std::string& text) = 0;
        virtual void ResyncIdeas() = 0;
    };

    IdeaSpaceHeaderComponent();
    ~IdeaSpaceHeaderComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void CancelSearch();
    // The sort menu's choice (0: dismissed); tells the listeners when it
    // differs from the current sort.
    void ApplySortChoice(int choice);
    // The sort menu as shown: (id, text, ticked) in order.
    juce::PopupMenu MakeSortMenu() const;

    void paint(juce::Graphics&) override;
    void resized() override;

    TextEditorEx m_searchBox { "Search" };
    juce::DrawableButton m_sortButton { "Sort", juce::DrawableButton::ImageFitted };
    juce::DrawableButton m_newIdeaButton { "NewIdea", juce::DrawableButton::ImageFitted };
    juce::DrawableButton m_cancelSearchButton { "CancelSearch", juce::DrawableButton::ImageFitted };
    SyncButton m_syncButton;
    int m_nSort = 2;

    // Tests stand in for the Control key of a click on New Idea.
    bool m_forceControlForTesting = false;

private:
    template <typename Fn>
    void CallListeners(Fn&& fn);

    void buttonClicked(juce::Button*) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void FocusGained(TextEditorEx*) override;

    std::vector<Listener*> m_listeners;
};
} // namespace td
