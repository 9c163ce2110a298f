#pragma once

// The three read-only text pages the settings page opens over the window:
// About (acknowledgements and the version), the privacy policy and the terms
// of use. Each is a dark translucent panel with a cyan frame, a scrolling
// read-only text and a Close button under it; Close only hides the page.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <utility>
#include <vector>

namespace td
{
// Where the text and the Close button go on a page of a given size.
struct InfoPageLayout
{
    juce::Rectangle<int> text;
    juce::Rectangle<int> closeButton;
};

InfoPageLayout ComputeInfoPageLayout(int width, int height);

// The version of this build, e.g. "0.1.0".
juce::String GetProductVersionText();

// The common page: frame, text and Close button.
class InfoPageComponent : public juce::Component, public juce::Button::Listener
{
public:
    ~InfoPageComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    juce::TextEditor& GetTextEditor() noexcept { return m_text; }
    juce::TextButton& GetCloseButton() noexcept { return m_closeButton; }

protected:
    InfoPageComponent();

    // Appends a bold heading line and a plain paragraph (each followed by an
    // empty line).
    void AddSection(const juce::String& heading, const juce::String& paragraph);
    void AddBold(const juce::String& text);
    void AddPlain(const juce::String& text);

    juce::TextButton m_closeButton { "Close" };
    juce::TextEditor m_text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoPageComponent)
};

class AboutComponent : public InfoPageComponent
{
public:
    AboutComponent();
    void paint(juce::Graphics& g) override;

    const std::string& GetVersionText() const noexcept { return m_version; }

private:
    juce::String m_heading;
    juce::String m_encoderCredit;
    juce::String m_teamCredit;
    juce::String m_rights;
    std::string m_version;
};

class PrivacyComponent : public InfoPageComponent
{
public:
    PrivacyComponent();

private:
    std::vector<std::pair<juce::String, juce::String>> m_sections;
};

class TermsAndConditionsComponent : public InfoPageComponent
{
public:
    TermsAndConditionsComponent();

private:
    std::vector<std::pair<juce::String, juce::String>> m_sections;
};
} // namespace td
