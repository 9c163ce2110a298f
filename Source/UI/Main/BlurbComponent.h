#pragma once

// The speech-bubble notice laid over the pages: a white bubble with a black
// outline and black text whose arrow points at a control, optionally with a
// link row under the text. The owner decides the text area and the arrow tip
// and calls Show and Hide; the bubble only draws, places its link and fades.
//
// Threads: everything is message-thread only, except RequestHide and
// IsShown, which any thread (the audio thread too) may call: they only touch
// atomics. A requested hide is carried out on the message thread by the
// bubble's own timer, which runs only while the bubble is shown.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>

namespace td
{
// The link under a notice: looks like a hyperlink; a click opens its https
// address through td::OpenWebPage (never through a shell).
class BlurbButton : public juce::HyperlinkButton
{
public:
    BlurbButton(const juce::String& linkText, const juce::String& address);

    const juce::String& GetAddress() const noexcept { return m_address; }

protected:
    void clicked() override;

private:
    juce::String m_address;
};

class BlurbComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int kFadeMs = 500;
    static constexpr int kLinkRowHeight = 20;
    static constexpr int kMaxLines = 5;

    BlurbComponent();
    ~BlurbComponent() override;

    // `area` and `arrowTip` are in the coordinates of `reference` (the owner,
    // which is also the bubble's parent).
    void Show(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip, juce::Component* reference,
              const std::string& text);
    void Show(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip, juce::Component* reference,
              const std::string& text, const std::string& linkText, std::string url);
    // Fades the bubble out (message thread).
    void Hide();

    // Any thread, lock-free and allocation-free: asks the message thread to
    // hide the bubble soon. A later Show cancels a request not yet carried out.
    void RequestHide() noexcept { m_hideRequested.store(true, std::memory_order_release); }
    // Any thread: whether the bubble is shown (between Show and Hide).
    bool IsShown() const noexcept { return m_shown.load(std::memory_order_acquire); }

    const std::string& GetText() const noexcept { return m_text; }
    juce::Rectangle<int> GetTextArea() const noexcept { return m_textArea; }
    juce::Point<float> GetArrowTip() const noexcept { return m_arrowTip; }
    BlurbButton* GetLinkButton() const noexcept { return m_link.get(); }

    // The bounds a bubble takes in its parent for a text area (already
    // extended by the link row) and an arrow tip.
    static juce::Rectangle<int> ComputeBounds(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip);
    // How the notice text is laid out in a text area: fitted, centred, at
    // most five lines, never squeezed sideways.
    static juce::GlyphArrangement LayOutText(const juce::String& text, const juce::Font& font,
                                             const juce::Rectangle<int>& textArea);

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void Place(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip, juce::Component* reference,
               int extraHeight);
    void Reveal();

    std::string m_text;
    juce::Rectangle<int> m_textArea;
    juce::Point<float> m_arrowTip;
    std::unique_ptr<BlurbButton> m_link;
    std::atomic<bool> m_hideRequested { false };
    std::atomic<bool> m_shown { false };
};
} // namespace td
