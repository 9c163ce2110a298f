// The layout rules of LayoutCheck.h.

#include "Gallery/LayoutCheck.h"

#include "UI/Main/BlurbComponent.h"
#include "UI/Main/KitButtons.h"
#include "UI/Main/MessageBoxWindow.h"
#include "UI/Main/OverlayComponent.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace td::gallery
{
namespace
{
constexpr float kMinimumSqueeze = 0.9f;
// The shortest track a linear slider may have.
constexpr int kMinimumSliderLength = 60;

// Visible (and not faded out) up to the root, which the gallery shows
// without making it visible itself.
bool IsShown(const juce::Component& c, const juce::Component& root)
{
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        if (!p->isVisible() || p->getAlpha() <= 0.01f)
            return false;
    return !c.getBounds().isEmpty();
}

std::string Describe(const juce::Component& c)
{
    juce::String what = c.getName().isNotEmpty() ? c.getName() : c.getComponentID();
    if (auto* label = dynamic_cast<const juce::Label*>(&c))
        what = "label \"" + label->getText() + "\"";
    else if (auto* button = dynamic_cast<const juce::Button*>(&c); button != nullptr && button->getButtonText().isNotEmpty())
        what = "button \"" + button->getButtonText() + "\"";
    juce::String type = typeid(c).name();
    std::string out = (what.isNotEmpty() ? what.toStdString() + " " : std::string()) + "(" + type.toStdString()
                      + " " + c.getBounds().toString().toStdString();
    if (auto* parent = c.getParentComponent())
        out += " in " + std::string(typeid(*parent).name());
    return out + ")";
}

// What takes clicks: buttons, sliders, combo boxes, text editors (captions
// are checked for their text only).
bool IsControl(const juce::Component& c)
{
    bool takesClicks = true, childrenTakeClicks = true;
    c.getInterceptsMouseClicks(takesClicks, childrenTakeClicks);
    return (dynamic_cast<const juce::Button*>(&c) != nullptr || dynamic_cast<const juce::Slider*>(&c) != nullptr
            || dynamic_cast<const juce::ComboBox*>(&c) != nullptr
            || dynamic_cast<const juce::TextEditor*>(&c) != nullptr)
           && takesClicks;
}

// Two controls overlap where a click could be meant for either: a point of
// both boxes that both controls' hit tests accept. A control lying wholly
// inside another and in front of it (a clear button inside a search field)
// is part of it, not in its way.
// An open fly-out button fans its buttons out on a circle around itself, in
// front of it; on the diagonals their square boxes reach over the corners of
// the fly-out button's box by design. Both draw round icons, so they are
// clear of each other when the circles inscribed in their boxes are.
bool IsFanOf(const juce::Component& fan, const juce::Component& fly)
{
    auto* flyOut = dynamic_cast<const FlyOutButton*>(&fly);
    if (flyOut == nullptr || !flyOut->getToggleState())
        return false;
    const auto& buttons = flyOut->GetButtons();
    return std::find(buttons.begin(), buttons.end(), &fan) != buttons.end();
}

bool CirclesOverlap(const juce::Component& a, const juce::Component& b)
{
    const auto ca = a.getBounds().toFloat().getCentre(), cb = b.getBounds().toFloat().getCentre();
    const float ra = 0.5f * (float) std::min(a.getWidth(), a.getHeight());
    const float rb = 0.5f * (float) std::min(b.getWidth(), b.getHeight());
    return ca.getDistanceFrom(cb) < ra + rb;
}

bool Overlap(juce::Component& a, juce::Component& b)
{
    const auto both = a.getBounds().getIntersection(b.getBounds());
    if (both.isEmpty())
        return false;
    if (IsFanOf(a, b) || IsFanOf(b, a))
        return CirclesOverlap(a, b);
    auto* parent = a.getParentComponent();
    const int ia = parent->getIndexOfChildComponent(&a), ib = parent->getIndexOfChildComponent(&b);
    if ((a.getBounds().contains(b.getBounds()) && ib > ia) || (b.getBounds().contains(a.getBounds()) && ia > ib))
        return false;
    for (int y = both.getY(); y < both.getBottom(); ++y)
        for (int x = both.getX(); x < both.getRight(); ++x)
            if (a.hitTest(x - a.getX(), y - a.getY()) && b.hitTest(x - b.getX(), y - b.getY()))
                return true;
    return false;
}

void CheckText(juce::Component& c, std::vector<std::string>& problems)
{
    if (auto* label = dynamic_cast<juce::Label*>(&c))
    {
        if (label->isBeingEdited() || label->getText().trim().isEmpty()
            || label->findColour(juce::Label::textColourId).isTransparent())
            return;
        // A label inside a slider shows its value as the slider formats it.
        // The one in a combo box shows the chosen item, which must read
        // whole like a caption.
        if (dynamic_cast<juce::Slider*>(label->getParentComponent()) != nullptr)
            return;
        const auto font = label->getLookAndFeel().getLabelFont(*label);
        const auto area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
        const int lines = std::max(1, (int) ((float) area.getHeight() / font.getHeight()));
        if (!TextFits(label->getText(), font, (float) area.getWidth(), (float) area.getHeight(), lines,
                      label->getMinimumHorizontalScale()))
            problems.push_back("text does not fit: " + Describe(c) + " at " + juce::String(font.getHeight(), 1).toStdString()
                               + " px");
        return;
    }
    if (auto* box = dynamic_cast<MessageBoxWindow*>(&c))
    {
        const auto l = box->CurrentLayout();
        if (!l.textFits)
            problems.push_back("text does not fit: message box \"" + box->GetTitle().toStdString() + "\" ("
                               + juce::String(l.textHeight, 1).toStdString() + " px of text in "
                               + l.text.toString().toStdString() + ")");
        return;
    }
    if (typeid(c) == typeid(juce::TextButton))
    {
        auto& button = static_cast<juce::TextButton&>(c);
        if (button.getButtonText().trim().isEmpty())
            return;
        // The look draws the text 5 px in, then up to 2 px and 4 px more; a
        // button too small for these margins (a title bar's) gets its text
        // on one line inside its frame, 4 px and 3 px in.
        const auto font = button.getLookAndFeel().getTextButtonFont(button, button.getHeight());
        const float w = (float) button.getWidth() - 10.0f - 2.0f * std::min(2.0f, std::round(font.getHeight() * 0.6f));
        const float h = (float) button.getHeight() - 10.0f - 2.0f * (float) std::min(4, button.proportionOfHeight(0.3f));
        const bool fits = w > 0.0f && h > 0.0f
                              ? TextFits(button.getButtonText(), font, w, h, 2, 0.9f)
                              : TextFits(button.getButtonText(), font, (float) button.getWidth() - 8.0f,
                                         (float) button.getHeight() - 6.0f, 1);
        if (!fits)
            problems.push_back("text does not fit: " + Describe(c));
        return;
    }
    if (typeid(c) == typeid(juce::ToggleButton))
    {
        auto& button = static_cast<juce::ToggleButton&>(c);
        if (button.getButtonText().trim().isEmpty())
            return;
        const float size = std::min(15.0f, (float) button.getHeight() * 0.75f);
        const int textX = (int) (size * 1.1f) + 5;
        if (!TextFits(button.getButtonText(), juce::Font(size), (float) (button.getWidth() - textX - 2),
                      (float) button.getHeight(), 10))
            problems.push_back("text does not fit: " + Describe(c));
    }
}

void Walk(juce::Component& root, juce::Component& c, std::vector<std::string>& problems)
{
    if (!IsShown(c, root))
        return;
    CheckText(c, problems);

    const auto window = root.getLocalBounds();
    if (auto* blurb = dynamic_cast<BlurbComponent*>(&c); blurb != nullptr && blurb->IsShown())
    {
        const auto bounds = root.getLocalArea(&c, c.getLocalBounds());
        if (!window.contains(bounds))
            problems.push_back("notice outside the window: " + Describe(c) + " at " + bounds.toString().toStdString());
    }
    if (auto* overlay = dynamic_cast<OverlayComponent*>(&c))
        for (const auto& h : overlay->GetCurrentHighlights())
        {
            if (!h.bubble.isEmpty() && !window.contains(root.getLocalArea(&c, h.bubble)))
                problems.push_back("tutorial bubble outside the window: \"" + h.text + "\" at "
                                   + root.getLocalArea(&c, h.bubble).toString().toStdString());
            // The exit button lies above the holes and bubbles: it must
            // leave the control a step points at, and its text, uncovered.
            const auto exit = overlay->GetExitButton().getBounds();
            if (overlay->GetExitButton().isVisible()
                && (exit.intersects(h.hole) || exit.intersects(h.bubble)))
                problems.push_back("tutorial exit button over a highlight: \"" + h.text + "\" hole "
                                   + h.hole.toString().toStdString() + " bubble " + h.bubble.toString().toStdString());
        }

    for (auto* child : c.getChildren())
        Walk(root, *child, problems);
}
} // namespace

bool TextFits(const juce::String& text, const juce::Font& font, float width, float height, int maxLines,
              float minimumScale)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return true;
    if (width <= 0.0f || height <= 0.0f)
        return false;
    // Lay the text out exactly as the drawing does, then compare what it
    // placed with the text: every character must be there (no ellipsis, no
    // line dropped) and every line at least 90 % as wide as at full size
    // (no squeeze, no smaller font).
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, trimmed, 0.0f, 0.0f, width, height, juce::Justification::centredLeft,
                         std::max(1, maxLines), minimumScale);
    juce::String placed;
    struct Line
    {
        float baseline;
        juce::String chars;
        float left, right;
    };
    std::vector<Line> lines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& g = glyphs.getGlyph(i);
        placed << juce::String::charToString(g.getCharacter());
        if (lines.empty() || std::abs(lines.back().baseline - g.getBaselineY()) > 0.5f)
            lines.push_back({ g.getBaselineY(), {}, g.getLeft(), g.getRight() });
        auto& line = lines.back();
        line.chars << juce::String::charToString(g.getCharacter());
        line.left = std::min(line.left, g.getLeft());
        line.right = std::max(line.right, g.getRight());
    }
    if (placed.removeCharacters(" \t\r\n") != trimmed.removeCharacters(" \t\r\n"))
        return false;
    // Lines break between words, never inside one ("metro" / "nome").
    {
        juce::StringArray joined;
        for (const auto& line : lines)
            joined.add(line.chars.trim());
        joined.removeEmptyStrings();
        auto words = [](const juce::String& t) {
            juce::StringArray w;
            w.addTokens(t, " \t\r\n", "");
            w.removeEmptyStrings();
            return w.joinIntoString(" ");
        };
        if (words(joined.joinIntoString(" ")) != words(trimmed))
            return false;
    }
    for (const auto& line : lines)
    {
        const auto chars = line.chars.trim();
        if (chars.isEmpty())
            continue;
        const float natural = font.getStringWidthFloat(chars);
        const float drawn = line.right - line.left;
        if (natural > 0.0f && drawn < natural * kMinimumSqueeze - 0.5f)
            return false;
        if (line.right > width + 0.5f || line.left < -0.5f)
            return false;
    }
    return true;
}

namespace
{
// Every shown component in the order it is painted (a parent before its
// children, earlier children before later ones), with its box in the root's
// coordinates, the part of the root it may draw into (its ancestors' boxes;
// a scrolling viewport's content may reach past the viewport), and the index
// after its last descendant.
struct Placed
{
    juce::Component* c;
    juce::Rectangle<int> area;
    juce::Rectangle<int> clip;
    size_t end;
};

void Collect(juce::Component& root, juce::Component& c, juce::Rectangle<int> clip, std::vector<Placed>& out)
{
    if (!IsShown(c, root))
        return;
    const auto area = root.getLocalArea(&c, c.getLocalBounds());
    const size_t index = out.size();
    out.push_back({ &c, area, clip, 0 });
    auto inside = clip.getIntersection(area);
    for (auto* child : c.getChildren())
    {
        auto childClip = inside;
        // The content of a viewport larger than its view scrolls: what lies
        // outside the view is reached by scrolling, not cut off.
        if (auto* viewport = dynamic_cast<juce::Viewport*>(c.getParentComponent());
            viewport != nullptr && viewport->getViewedComponent() == child
            && (child->getWidth() > viewport->getMaximumVisibleWidth()
                || child->getHeight() > viewport->getMaximumVisibleHeight()))
            childClip = root.getLocalArea(child, child->getLocalBounds());
        Collect(root, *child, childClip, out);
    }
    out[index].end = out.size();
}

bool HasVisibleText(juce::Component& c)
{
    if (auto* label = dynamic_cast<juce::Label*>(&c))
        return label->getText().trim().isNotEmpty() && !label->findColour(juce::Label::textColourId).isTransparent()
               && dynamic_cast<juce::Slider*>(label->getParentComponent()) == nullptr;
    return false;
}

// Whether an opaque component painted after `back` (and not part of
// `front`) covers `region`: then `back` cannot be seen or clicked there.
bool HiddenBehind(const std::vector<Placed>& all, size_t back, size_t front, juce::Rectangle<int> region)
{
    for (size_t x = all[back].end; x < all.size(); ++x)
    {
        if (x >= front && x < all[front].end)
            continue;
        const auto& p = all[x];
        if (!p.clip.getIntersection(p.area).contains(region))
            continue;
        if (p.c->isOpaque())
            return true;
        // The tutorial's overlay dims the window and takes its clicks
        // everywhere but in its holes.
        if (auto* overlay = dynamic_cast<OverlayComponent*>(p.c))
        {
            bool inHole = false;
            for (const auto& h : overlay->GetCurrentHighlights())
                inHole = inHole || h.hole.translated(p.area.getX(), p.area.getY()).intersects(region);
            if (!inHole)
                return true;
        }
    }
    return false;
}

bool HitsOverlap(const Placed& a, const Placed& b, juce::Rectangle<int> region)
{
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (a.c->hitTest(x - a.area.getX(), y - a.area.getY()) && b.c->hitTest(x - b.area.getX(), y - b.area.getY()))
                return true;
    return false;
}

void CheckOverlaps(const std::vector<Placed>& all, std::vector<std::string>& problems)
{
    std::vector<size_t> controls;
    for (size_t i = 0; i < all.size(); ++i)
        if (IsControl(*all[i].c))
            controls.push_back(i);
    for (size_t m = 0; m < controls.size(); ++m)
        for (size_t n = m + 1; n < controls.size(); ++n)
        {
            const size_t i = controls[m], j = controls[n]; // j is painted after i
            auto& a = all[i];
            auto& b = all[j];
            if (j < a.end)
                continue; // part of it
            const auto region = a.area.getIntersection(b.area).getIntersection(a.clip).getIntersection(b.clip);
            if (region.isEmpty())
                continue;
            if (a.c->getParentComponent() == b.c->getParentComponent())
            {
                if (!Overlap(*a.c, *b.c))
                    continue;
            }
            else if (IsFanOf(*a.c, *b.c) || IsFanOf(*b.c, *a.c) || a.area.contains(b.area)
                     || !HitsOverlap(a, b, region))
            {
                // A fan is checked by its round icons; a control wholly
                // inside the one behind it and in front of it is part of it.
                continue;
            }
            // Under an opaque panel the lower one is neither seen nor clicked.
            if (HiddenBehind(all, i, j, region))
                continue;
            problems.push_back("controls overlap: " + Describe(*a.c) + " and " + Describe(*b.c));
        }
}

// A combo box's item reads whole when chosen: the look shrinks the text
// to fit down to its smallest font, and the label squeezes it no further
// than a caption may be.
constexpr float kSmallestComboFont = 12.0f;

// The first item of a combo box that, chosen, could not be read whole in
// it; empty when every one reads.
juce::String ItemThatDoesNotFit(juce::ComboBox& box)
{
    juce::Label probe;
    box.getLookAndFeel().positionComboBoxText(box, probe);
    const auto area = probe.getBorderSize().subtractedFrom(probe.getLocalBounds());
    auto font = box.getLookAndFeel().getComboBoxFont(box);
    font.setHeight(std::min(font.getHeight(), kSmallestComboFont));
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        const auto text = box.getItemText(i);
        if (font.getStringWidthFloat(text) * kMinimumSqueeze > (float) area.getWidth() + 0.5f)
            return text;
    }
    return {};
}

// Every control a screen shows has room: one made visible in a shown
// parent but given no width or height cannot be reached, a linear slider
// needs a track a finger can drag along, and every item of a combo box
// reads whole when chosen.
void CheckSqueezed(juce::Component& root, juce::Component& c, std::vector<std::string>& problems)
{
    if (!IsShown(c, root))
        return;
    for (auto* child : c.getChildren())
    {
        bool takesClicks = true, childrenTakeClicks = true;
        child->getInterceptsMouseClicks(takesClicks, childrenTakeClicks);
        auto* slider = dynamic_cast<juce::Slider*>(child);
        auto* combo = dynamic_cast<juce::ComboBox*>(child);
        const bool control = dynamic_cast<juce::Button*>(child) != nullptr || slider != nullptr || combo != nullptr
                             || dynamic_cast<juce::TextEditor*>(child) != nullptr;
        const bool shown = control && takesClicks && child->isVisible() && child->getAlpha() > 0.01f;
        if (shown && child->getBounds().isEmpty())
            problems.push_back("control squeezed to nothing: " + Describe(*child));
        else if (shown && slider != nullptr && (slider->isHorizontal() || slider->isVertical())
                 && (slider->isHorizontal() ? slider->getWidth() : slider->getHeight()) < kMinimumSliderLength)
            problems.push_back("slider crushed: " + Describe(*child));
        else if (shown && combo != nullptr)
            if (const auto item = ItemThatDoesNotFit(*combo); item.isNotEmpty())
                problems.push_back("combo box crushed: item \"" + item.toStdString() + "\" does not fit "
                                   + Describe(*child));
        CheckSqueezed(root, *child, problems);
    }
}

// Every control, caption and message box lies inside the window, and
// inside what its parents show of it.
void CheckEdges(juce::Component& root, const std::vector<Placed>& all, std::vector<std::string>& problems)
{
    const auto window = root.getLocalBounds();
    for (const auto& p : all)
    {
        if (p.c == &root)
            continue;
        const bool box = dynamic_cast<juce::AlertWindow*>(p.c) != nullptr;
        if (!box && !IsControl(*p.c) && !HasVisibleText(*p.c))
            continue;
        // (The part a scrolling list's content may reach is its clip, which
        // can run past the window.)
        if (p.clip.contains(p.area))
            continue;
        if (!window.contains(p.area))
            problems.push_back("outside the window: " + Describe(*p.c) + " at " + p.area.toString().toStdString());
        else
            problems.push_back("cut off by its parent: " + Describe(*p.c) + " at " + p.area.toString().toStdString()
                               + ", shown " + p.clip.getIntersection(p.area).toString().toStdString());
    }
}
} // namespace

std::vector<std::string> CheckLayout(juce::Component& root)
{
    std::vector<std::string> problems;
    Walk(root, root, problems);
    std::vector<Placed> all;
    Collect(root, root, root.getLocalBounds(), all);
    CheckOverlaps(all, problems);
    CheckEdges(root, all, problems);
    CheckSqueezed(root, root, problems);
    return problems;
}
} // namespace td::gallery
