#pragma once

// The welcome panel shown over the pages on the first launch: a title, two
// paragraphs about the product and a "Log In" button. The main window
// listens and removes the panel when the user goes on.

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
struct OnboardingLayout
{
    juce::Rectangle<int> title;
    juce::Rectangle<int> firstParagraph;
    juce::Rectangle<int> secondParagraph;
    juce::Rectangle<int> loginButton;
};

// The paragraph boxes are 150 high while the inner width (the panel less 5
// on each side) is below 475, else 100; wider than 568 they keep a centred
// column of 568 (or 569).
OnboardingLayout ComputeOnboardingLayout(juce::Rectangle<int> bounds);

class OnboardingComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void WalkthroughClicked() = 0;
        virtual void OnboardingLoginClicked() = 0;
    };

    static const char* const kTitle;
    static const char* const kFirstParagraph;
    // Where the tutorial is offered elsewhere (inside a host) the second
    // paragraph points to the stand-alone program; where this program
    // offers it itself, to its settings page.
    static const char* const kSecondParagraph;
    static const char* const kSecondParagraphHere;

    OnboardingComponent();
    ~OnboardingComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // Whether this program offers the tutorial on its own settings page
    // (the stand-alone program): the second paragraph says so instead of
    // asking the user to start the stand-alone program.
    void SetTutorialOfferedHere(bool offered);
    juce::String GetSecondParagraph() const;

    juce::TextButton& GetLoginButton() noexcept { return m_login; }
    juce::TextButton& GetTutorialButton() noexcept { return m_tutorial; }

private:
    juce::TextButton m_login { "Log In" };
    // Not shown: the tutorial is started by the main window's own entry.
    juce::TextButton m_tutorial { "Start Tutorial" };
    juce::Array<Listener*> m_listeners;
    bool m_tutorialHere = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OnboardingComponent)
};
} // namespace td
