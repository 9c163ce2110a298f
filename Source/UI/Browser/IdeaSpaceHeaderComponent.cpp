/*
 * Builds the header bar's buttons and search box and turns their clicks, text edits and focus
 * changes into calls on the header's own listeners. Button and editor events arrive in
 * buttonClicked and the textEditor callbacks, which pass them on through CallListeners. The sort
 * menu is shown asynchronously, and its result comes back through ApplySortChoice, which keeps
 * m_nSort. The cancel button stays hidden until the search text first becomes non-empty, and
 * CancelSearch hides it again. resized lays the bar out from both edges inward and centres the
 * search group when there is room.
 */
#include "UI/Browser/IdeaSpaceHeaderComponent.h"

#include "UI/Browser/BrowserModel.h"
#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

#include <algorithm>

namespace td
{
namespace
{
// Builds a 30 by 30 drawable: a background-coloured square under two 2-pixel diagonals,
// (10,10)-(20,20) and (20,10)-(10,20), in the given colour. The bounding box is fixed to the full
// square rather than to the lines alone.
std::unique_ptr<juce::Drawable> MakeCross(juce::Colour colour)
{
    auto group = std::make_unique<juce::DrawableComposite>();
    auto back = std::make_unique<juce::DrawablePath>();
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 30.0f, 30.0f);
    back->setPath(square);
    back->setFill(kColorBackground);
    auto cross = std::make_unique<juce::DrawablePath>();
    juce::Path lines;
    lines.addLineSegment({ 10.0f, 10.0f, 20.0f, 20.0f }, 2.0f);
    lines.addLineSegment({ 20.0f, 10.0f, 10.0f, 20.0f }, 2.0f);
    cross->setPath(lines);
    cross->setFill(colour);
    group->addAndMakeVisible(back.release());
    group->addAndMakeVisible(cross.release());
    group->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 30.0f, 30.0f)));
    return group;
}

// Loads the normal, hover and pressed drawables from resources. DrawableButton::setImages keeps
// its own copies, so the loaded ones may be freed when this returns.
void SetImages(juce::DrawableButton& button, const char* normal, const char* over, const char* down)
{
    auto n = ui::GetResourceDrawable(normal);
    auto o = ui::GetResourceDrawable(over);
    auto d = ui::GetResourceDrawable(down);
    button.setImages(n.get(), o.get(), d.get());
}
} // namespace

IdeaSpaceHeaderComponent::IdeaSpaceHeaderComponent()
{
    SetImages(m_newIdeaButton, "new_idea_normal_png", "new_idea_hover_png", "new_idea_on_png");
    SetImages(m_sortButton, "filter_normal_png", "filter_hover_png", "filter_on_png");
    {
        // The cancel button gets only a normal cross and a brightened hover cross; both
        // temporaries can end with this block because the button keeps copies.
        auto normal = MakeCross(kColorText);
        auto over = MakeCross(kColorText.brighter(0.6f));
        m_cancelSearchButton.setImages(normal.get(), over.get());
    }

    m_searchBox.setColour(juce::TextEditor::backgroundColourId, kColorBackground);
    m_searchBox.setColour(juce::TextEditor::textColourId, kColorText);
    m_searchBox.setColour(juce::TextEditor::highlightColourId, kColorText);
    m_searchBox.setColour(juce::TextEditor::highlightedTextColourId, kColorBackground);
    // The greyed "Search" placeholder shows only while the box is empty.
    m_searchBox.setTextToShowWhenEmpty("Search", kColorText.darker(0.5f));

    m_newIdeaButton.addListener(this);
    m_sortButton.addListener(this);
    m_cancelSearchButton.addListener(this);
    m_syncButton.addListener(this);
    m_searchBox.addListener(this);
    // The search box is registered twice: as a plain TextEditor listener for text, return, escape
    // and focus loss, and through addListenerEx for the FocusGained callback.
    m_searchBox.addListenerEx(this);

    addAndMakeVisible(m_searchBox);
    addAndMakeVisible(m_sortButton);
    addAndMakeVisible(m_newIdeaButton);
    addAndMakeVisible(m_syncButton);
    // Starts hidden; textEditorTextChanged shows it once there is text.
    addChildComponent(m_cancelSearchButton);

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

IdeaSpaceHeaderComponent::~IdeaSpaceHeaderComponent()
{
    // Undoes both registrations made on the search box in the constructor.
    m_searchBox.removeListener(this);
    m_searchBox.removeListenerEx(this);
}

void IdeaSpaceHeaderComponent::addListener(Listener* listener)
{
    // Null and already-registered listeners are ignored, so each listener gets each event once.
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void IdeaSpaceHeaderComponent::removeListener(Listener* listener)
{
    // Removing a listener that is not registered does nothing.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

template <typename Fn>
void IdeaSpaceHeaderComponent::CallListeners(Fn&& fn)
{
    // Iterates over a copy, newest listener first, so a listener may add or remove listeners
    // during the call without breaking the loop. A listener removed during a pass is still called
    // in that pass.
    const auto listeners = m_listeners;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        fn(*it);
}

void IdeaSpaceHeaderComponent::CancelSearch()
{
    // Clears without notification, so textEditorTextChanged does not fire; listeners get exactly
    // one SearchChanged with empty text below instead.
    m_searchBox.setText({}, false);
    m_cancelSearchButton.setVisible(false);
    CallListeners([](Listener* l) { l->SearchChanged(std::string()); });
}

juce::PopupMenu IdeaSpaceHeaderComponent::MakeSortMenu() const
{
    juce::PopupMenu menu;
    // Lists the sort ids in display order 2, 1, 4, 3, 5, 6, 7 and ticks the one equal to m_nSort;
    // each id is both the menu item id and the stored sort value.
    for (int id : { 2, 1, 4, 3, 5, 6, 7 })
        menu.addItem(id, browser::GetSortMenuText(id), true, id == m_nSort);
    return menu;
}

void IdeaSpaceHeaderComponent::ApplySortChoice(int choice)
{
    // 0 means the menu was dismissed, and re-choosing the current sort is ignored too, so
    // SortChanged fires only on a real change. For example, with m_nSort at 2, choosing 4 stores 4
    // and notifies, and choosing 4 again does nothing.
    if (choice == 0 || choice == m_nSort)
        return;
    m_nSort = choice;
    CallListeners([](Listener* l) { l->SortChanged(); });
}

void IdeaSpaceHeaderComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_newIdeaButton)
    {
        // A Control-click on New Idea, or the test flag, asks listeners to delete all ideas
        // instead of creating one.
        const bool control = m_forceControlForTesting || juce::ModifierKeys::getCurrentModifiers().isCtrlDown();
        if (control)
            CallListeners([](Listener* l) { l->DeleteAllIdeas(); });
        else
            CallListeners([](Listener* l) { l->NewButtonClicked(); });
    }
    else if (button == &m_sortButton)
    {
        // Shown without a modal loop; the choice arrives when the menu closes.
        juce::Component::SafePointer<IdeaSpaceHeaderComponent> self(this);
        // The callback checks the SafePointer, so a header destroyed while its menu is open is
        // never touched.
        MakeSortMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&m_sortButton),
                                     [self](int choice) {
                                         if (self != nullptr)
                                             self->ApplySortChoice(choice);
                                     });
    }
    else if (button == &m_cancelSearchButton)
    {
        CancelSearch();
    }
    else if (button == &m_syncButton)
    {
        CallListeners([](Listener* l) { l->ResyncIdeas(); });
    }
}

void IdeaSpaceHeaderComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor != &m_searchBox)
        return;
    const auto text = m_searchBox.getText();
    // Only ever shown here, never hidden: clearing the text by editing leaves the button visible
    // until CancelSearch runs.
    if (!m_cancelSearchButton.isVisible() && text.isNotEmpty())
        m_cancelSearchButton.setVisible(true);
    // Converted to UTF-8 once and shared by reference with every listener.
    const auto utf8 = text.toStdString();
    CallListeners([&utf8](Listener* l) { l->SearchChanged(utf8); });
}

void IdeaSpaceHeaderComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor != &m_searchBox)
        return;
    // Return resends the current text even if it has not changed.
    const auto utf8 = m_searchBox.getText().toStdString();
    CallListeners([&utf8](Listener* l) { l->SearchChanged(utf8); });
}

void IdeaSpaceHeaderComponent::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    if (&editor != &m_searchBox)
        return;
    // Clears the text, hides the cancel button and tells listeners the search is now empty.
    CancelSearch();
    // Escape leaves the box: the window lays itself out without the search
    // field in front again (the page tabs come back).
    m_searchBox.giveAwayKeyboardFocus();
}

void IdeaSpaceHeaderComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    // Focus loss comes through the plain listener and focus gain through FocusGained; both are
    // reported as SearchFocusChanged.
    if (&editor == &m_searchBox)
        CallListeners([](Listener* l) { l->SearchFocusChanged(false); });
}

void IdeaSpaceHeaderComponent::FocusGained(TextEditorEx* editor)
{
    if (editor == &m_searchBox)
        CallListeners([](Listener* l) { l->SearchFocusChanged(true); });
}

void IdeaSpaceHeaderComponent::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // A vertical gradient from light grey at the top to a darker grey at the bottom.
    g.setGradientFill(juce::ColourGradient(juce::Colour(233, 233, 233), 0.0f, b.getY(), juce::Colour(207, 207, 207), 0.0f,
                                           b.getBottom(), false));
    g.fillRect(b);
}

void IdeaSpaceHeaderComponent::resized()
{
    auto r = getLocalBounds();
    const auto full = r;
    // Each removal is clamped to the width that remains, so a very narrow bar gives zero-width
    // controls instead of negative rectangles.
    m_newIdeaButton.setBounds(r.removeFromLeft(std::min(55, r.getWidth())));
    m_syncButton.setBounds(r.removeFromRight(std::min(55, r.getWidth())));
    r.removeFromLeft(std::min(10, r.getWidth()));
    r.removeFromRight(std::min(10, r.getWidth()));
    // When more than 350 px remain, the sort button and search box share a 350-px group centred on
    // the whole bar. At width 1000, 55+55+10+10 leaves 870, so the group spans x 325 to 675.
    if (r.getWidth() > 350)
        r = juce::Rectangle<int>(full.getX() + full.getWidth() / 2 - 175, r.getY(), 350, r.getHeight());
    m_sortButton.setBounds(r.removeFromRight(std::min(55, r.getWidth())));
    // The box is 25 px high with its top 12 px above the bar's middle. At the 55-px header height
    // this gives y = 27 - 12 = 15.
    m_searchBox.setBounds(r.getX(), full.getY() + full.getHeight() / 2 - 12, r.getWidth(), 25);
    // Overlays the rightmost 25 px of the search box.
    m_cancelSearchButton.setBounds(m_searchBox.getRight() - 25, m_searchBox.getY(), 25, 25);
}
} // namespace td
