#include "Plugin/Standalone/UiMap.h"

#include "Core/FileHelpers.h"

namespace td
{
namespace
{
juce::String Clean(const juce::String& text)
{
    return text.replaceCharacters("\t\r\n", "   ");
}

void DescribeTree(juce::Component& component, juce::String& out)
{
    if (!component.isShowing())
        return;
    juce::String kind = "Component";
    juce::String text;
    bool on = false;
    if (auto* button = dynamic_cast<juce::Button*>(&component))
    {
        kind = "Button";
        text = button->getButtonText();
        on = button->getToggleState();
    }
    else if (auto* label = dynamic_cast<juce::Label*>(&component))
    {
        kind = "Label";
        text = label->getText();
    }
    else if (auto* slider = dynamic_cast<juce::Slider*>(&component))
    {
        kind = "Slider";
        text = juce::String(slider->getValue(), 6);
    }
    else if (dynamic_cast<juce::TopLevelWindow*>(&component) != nullptr)
    {
        kind = "Window";
    }
    else if (auto* handler = component.getAccessibilityHandler();
             handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
    {
        // An item of a pop-up menu: its text is only told to accessibility.
        kind = "MenuItem";
        text = handler->getTitle();
    }
    const auto name = component.getName();
    if (name.isNotEmpty() || text.isNotEmpty())
    {
        const auto r = component.getScreenBounds();
        out << kind << '\t' << Clean(name) << '\t' << Clean(text) << '\t' << r.getX() << '\t' << r.getY() << '\t'
            << r.getWidth() << '\t' << r.getHeight() << '\t' << (on ? 1 : 0) << '\t'
            << (component.isEnabled() ? 1 : 0) << '\n';
    }
    for (auto* child : component.getChildren())
        DescribeTree(*child, out);
}
} // namespace

UiMapWriter::UiMapWriter(juce::File file, std::function<juce::String()> extra)
    : m_file(std::move(file)), m_extra(std::move(extra))
{
    startTimer(kIntervalMs);
}

UiMapWriter::~UiMapWriter()
{
    stopTimer();
}

juce::String UiMapWriter::Describe()
{
    juce::String out;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* top = desktop.getComponent(i))
        {
            // Every window on the desktop, also those without a name (a
            // pop-up menu).
            if (top->isShowing())
            {
                const auto r = top->getScreenBounds();
                out << "Desktop\t" << Clean(top->getName()) << "\t\t" << r.getX() << '\t' << r.getY() << '\t'
                    << r.getWidth() << '\t' << r.getHeight() << "\t0\t1\n";
            }
            DescribeTree(*top, out);
        }
    // Controls that slide or fade may not be where the map says, or may not
    // take a click yet, until the animations are over.
    out << "State\tanimating\t\t0\t0\t0\t0\t" << (desktop.getAnimator().isAnimating() ? 1 : 0) << "\t1\n";
    return out;
}

void UiMapWriter::timerCallback()
{
    auto text = Describe();
    if (m_extra)
        text << m_extra();
    // The tick tells a reader that the map is fresh: controls that stay
    // where they are over a few ticks have come to rest.
    text << "Tick\t" << juce::String(++m_ticks) << "\t\t0\t0\t0\t0\t0\t1\n";
    const auto utf8 = text.toStdString();
    WriteFileAtomically(m_file, utf8.data(), utf8.size());
}
} // namespace td
