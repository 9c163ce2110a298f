/*
 * Draws the first-launch welcome panel and forwards its buttons' clicks to the panel's listeners.
 * ComputeOnboardingLayout turns the panel's bounds into the rectangles used for the title, the two
 * paragraphs and the sign-in button, so paint and resized agree. SetTutorialOfferedHere chooses
 * which second paragraph paint shows. buttonClicked delivers clicks defensively, because a
 * listener may destroy the panel during the call.
 */
#include "UI/Main/OnboardingComponent.h"

#include "UI/Main/Palette.h"

#include <algorithm>

namespace td
{
const char* const OnboardingComponent::kTitle = "Welcome to tidemark!";
const char* const OnboardingComponent::kFirstParagraph =
    "tidemark is an app that will allow you to quickly and easily capture your ideas - songs, riffs, melodies, "
    "or anything else you would like to record.  You can then store your ideas in the cloud for easy access from "
    "any of your computers.  tidemark is also a VST3 and LV2 plugin, so you can quickly and easily transfer your "
    "ideas into and out of your digital audio workstation.";
const char* const OnboardingComponent::kSecondParagraph =
    "If you would like a step-by-step walk through of the basics of recording and managing your Ideas, please "
    "run the standalone Tidemark app.  From the Settings page, choose \"Tutorial\" to begin the walkthrough.";
const char* const OnboardingComponent::kSecondParagraphHere =
    "If you would like a step-by-step walk through of the basics of recording and managing your Ideas, please "
    "choose \"Tutorial\" on the Settings page to begin the walkthrough.";

// Example: a 600 × 400 panel gives a 590 × 390 inner area and a 39 px title. The paragraph area
// starts at y 49 and is trimmed 11 px on each side to 568 wide. Each paragraph is 100 px tall with
// a 5 px gap between them, and the button is placed at (250, 330).
OnboardingLayout ComputeOnboardingLayout(juce::Rectangle<int> bounds)
{
    OnboardingLayout l;
    const int x = bounds.getX();
    const int y = bounds.getY();
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();
    const int innerWidth = std::max(0, w - 10);
    const int innerHeight = std::max(0, h - 10);
    const int t = std::min(static_cast<int>(0.1 * innerHeight), innerHeight);
    l.title = { x + 5, y + 5, innerWidth, t };

    const int innerBottom = y + 5 + innerHeight;
    // The top is clamped to the inner bottom, so a very short panel gives an empty area rather
    // than an inverted one.
    auto area = juce::Rectangle<int>::leftTopRightBottom(x + 5, std::min(y + t + 10, innerBottom), x + 5 + innerWidth,
                                                         innerBottom);
    if (innerWidth > 568)
    {
        const int g = static_cast<int>(0.5 * (innerWidth - 568));
        area = area.withTrimmedLeft(g).withTrimmedRight(g);
    }
    // A narrower inner area wraps each paragraph onto more lines, so each paragraph gets 150 px
    // instead of 100.
    const int p = innerWidth < 475 ? 150 : 100;
    l.firstParagraph = area.removeFromTop(p);
    area.removeFromTop(5);
    l.secondParagraph = area.removeFromTop(p);

    // The button is 100 × 50, centred horizontally and 20 px above the panel's bottom.
    l.loginButton = { x + w / 2 - 50, y + h - 70, 100, 50 };
    return l;
}

OnboardingComponent::OnboardingComponent()
{
    setOpaque(true); // covers the whole window
    addAndMakeVisible(m_login);
    m_login.addListener(this);
    m_tutorial.addListener(this);
}

OnboardingComponent::~OnboardingComponent()
{
    m_login.removeListener(this);
    m_tutorial.removeListener(this);
}

void OnboardingComponent::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void OnboardingComponent::removeListener(Listener* listener)
{
    m_listeners.removeFirstMatchingValue(listener);
}

void OnboardingComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);

    const auto l = ComputeOnboardingLayout(getLocalBounds());
    g.setFont(juce::Font(24.0f));
    g.drawFittedText(kTitle, l.title, juce::Justification::centred, 1);
    g.setFont(juce::Font(16.0f));
    g.drawFittedText(juce::String::fromUTF8(kFirstParagraph), l.firstParagraph, juce::Justification::centredTop, 10);
    g.drawFittedText(GetSecondParagraph(), l.secondParagraph, juce::Justification::centredTop, 10);
}

void OnboardingComponent::SetTutorialOfferedHere(bool offered)
{
    // The second paragraph is chosen only in paint, so a repaint is needed only when the choice
    // actually changes.
    if (offered == m_tutorialHere)
        return;
    m_tutorialHere = offered;
    repaint();
}

juce::String OnboardingComponent::GetSecondParagraph() const
{
    return juce::String::fromUTF8(m_tutorialHere ? kSecondParagraphHere : kSecondParagraph);
}

void OnboardingComponent::resized()
{
    m_login.setBounds(ComputeOnboardingLayout(getLocalBounds()).loginButton);
}

void OnboardingComponent::buttonClicked(juce::Button* button)
{
    // The listener may delete this panel (the main window does so from a
    // message of its own): walk a copy, skipping listeners removed meanwhile,
    // and touch no member after a listener has run unless the panel lives.
    juce::Component::SafePointer<OnboardingComponent> self(this);
    const auto snapshot = m_listeners;
    // Walking the copy from the end calls the most recently added listener first, since
    // addIfNotAlreadyThere appends.
    for (int i = snapshot.size(); --i >= 0;)
    {
        if (self == nullptr)
            return;
        // A listener removed by an earlier one in this loop is skipped, even though the copy still
        // holds it.
        if (!m_listeners.contains(snapshot[i]))
            continue;
        if (button == &m_tutorial)
            snapshot[i]->WalkthroughClicked();
        else if (button == &m_login)
            snapshot[i]->OnboardingLoginClicked();
    }
}
} // namespace td
