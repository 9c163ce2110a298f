/*
 * Shows scrollable information pages (acknowledgements, privacy policy and terms of use) over the
 * window, each a read-only multi-line text box with a centred Close button under it.
 * InfoPageComponent holds the layout, painting and text building. Each subclass fills the box by
 * typing bold headings and plain paragraphs at the caret in order, adds the box as a child, then
 * moves the caret back to the top. ComputeInfoPageLayout depends on the size alone, and the
 * version text comes from a macro the build must define, which the preprocessor check enforces.
 */
#include "UI/Main/InfoPages.h"

#include "UI/Main/Palette.h"

#include <algorithm>

#ifndef TD_PRODUCT_VERSION
#error "TD_PRODUCT_VERSION must come from the build"
#endif

namespace td
{
namespace
{
// The page's dark, partly transparent fill; paint passes it through OpaqueOverBackground before
// filling.
const juce::Colour kPageFill { juce::uint8(28), juce::uint8(28), juce::uint8(28), juce::uint8(201) };

juce::String Utf8(const char* text)
{
    // Reads literals as UTF-8, so non-ASCII bytes in them become the matching characters instead
    // of being read as single-byte text.
    return juce::String::fromUTF8(text);
}
} // namespace

InfoPageLayout ComputeInfoPageLayout(int width, int height)
{
    // The margins are 10 pixels on every side; a view smaller than the margins yields an empty
    // inner area instead of a negative one.
    const int w = std::max(width - 20, 0);
    const int h = std::max(height - 20, 0);
    // The Close button is 44 pixels tall, or the whole inner height when that is less.
    const int b = std::min(h, 44);
    InfoPageLayout layout;
    // For a 400 by 300 page, w is 380, h is 280 and b is 44, so Close is 88 by 44 at (156, 246).
    // The text takes (10, 10, 380, 226), which leaves a 10-pixel gap above the button.
    layout.closeButton = { 10 + (w - 88) / 2, 10 + h - b, 88, b };
    // On a shorter page the gap shrinks to whatever height is left, so the text height never drops
    // below zero; a 40-pixel-tall page gives the text no height at all.
    layout.text = { 10, 10, w, h - b - std::min(h - b, 10) };
    return layout;
}

juce::String GetProductVersionText()
{
    // The value is fixed at build time; the #error above stops any build that does not supply it.
    return TD_PRODUCT_VERSION;
}

InfoPageComponent::InfoPageComponent()
{
    setOpaque(true); // it paints its whole box over the window's pages
    addAndMakeVisible(m_closeButton);
    // The page handles its own Close button.
    m_closeButton.addListener(this);

    // The box word-wraps, is read-only, shows no caret and has no right-click menu; scroll bars
    // appear for long text.
    m_text.setMultiLine(true, true);
    m_text.setReadOnly(true);
    m_text.setCaretVisible(false);
    m_text.setScrollbarsShown(true);
    m_text.setPopupMenuEnabled(false);
}

InfoPageComponent::~InfoPageComponent()
{
    m_closeButton.removeListener(this);
}

void InfoPageComponent::AddBold(const juce::String& text)
{
    // The font is set before the insert so the new text takes it; each call continues at the
    // caret, where the last one ended.
    m_text.setFont(m_text.getFont().boldened());
    m_text.insertTextAtCaret(text);
}

void InfoPageComponent::AddPlain(const juce::String& text)
{
    // Plain is set explicitly because an earlier AddBold leaves the editor's font bold.
    m_text.setFont(m_text.getFont().withStyle(juce::Font::plain));
    m_text.insertTextAtCaret(text);
}

void InfoPageComponent::AddSection(const juce::String& heading, const juce::String& paragraph)
{
    // The heading and its paragraph are each followed by a blank line.
    AddBold(heading + "\n\n");
    AddPlain(paragraph + "\n\n");
}

void InfoPageComponent::paint(juce::Graphics& g)
{
    // The whole box is filled, which its opaque flag requires, then framed with a one-pixel border
    // in the text colour.
    g.fillAll(OpaqueOverBackground(kPageFill));
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
}

void InfoPageComponent::resized()
{
    const auto layout = ComputeInfoPageLayout(getWidth(), getHeight());
    m_closeButton.setBounds(layout.closeButton);
    m_text.setBounds(layout.text);
}

void InfoPageComponent::buttonClicked(juce::Button* button)
{
    // Close only hides the page; its text and scroll position stay as they are for the next
    // showing.
    if (button == &m_closeButton)
        setVisible(false);
}

//==============================================================================
AboutComponent::AboutComponent()
    : m_heading("Tidemark Acknowledgements\n\n"),
      m_encoderCredit(Utf8("MP3 files are written with the LAME MP3 encoder (https://lame.sourceforge.io), "
                           "used under the GNU Lesser General Public License.\n\n")),
      m_teamCredit(Utf8("Tidemark is made by the Tidemark team: the people who designed, built, tested and "
                        "recorded with it. Thank you to everyone who tried the early versions and told us "
                        "what was missing.\n\n")),
      m_rights(Utf8("Copyright \xC2\xA9 2026 the Tidemark team. All rights reserved.\n\n")),
      m_version(GetProductVersionText().toStdString())
{
    // The pieces are appended in order: the bold heading, then the credits and rights as plain
    // text.
    AddBold(m_heading);
    AddPlain(m_encoderCredit);
    AddPlain(m_teamCredit);
    AddPlain(m_rights);
    // The base class adds only the Close button; each page adds the text box once it is filled.
    addAndMakeVisible(m_text);
    // Built by typing at the caret: open the page at its beginning.
    m_text.moveCaretToTop(false);
}

void AboutComponent::paint(juce::Graphics& g)
{
    InfoPageComponent::paint(g);
    // The version line is drawn left-aligned in the strip from the text box's bottom to the page's
    // bottom, the same strip that holds the Close button.
    const auto text = m_text.getBounds();
    g.setColour(kColorText);
    g.drawText(juce::String(m_version), text.getX(), text.getBottom(), text.getWidth(),
               getHeight() - text.getBottom(), juce::Justification::centredLeft, false);
}

//==============================================================================
PrivacyComponent::PrivacyComponent()
    : m_sections {
          { "Privacy Policy",
            "Last updated 12 December 2026. This policy says what Tidemark keeps on your computer, what it "
            "sends to the Tidemark sync service, and when." },
          { "What stays on your computer",
            "Your ideas (their audio tracks and settings) are kept in the folder \"Tidemark Ideas\" in your "
            "documents folder. Your settings, the library of your ideas and the list of ideas waiting for "
            "upload are kept in the application data folder ~/.config/Tidemark. Tidemark writes a log file "
            "there only while \"Enable Logging\" is switched on in Settings; the log stays on your computer "
            "unless you send it to us yourself." },
          { "What is sent, and when",
            "Nothing is sent anywhere until you sign in with a Tidemark account. When you sign in, your user "
            "name and password are sent to the sync service; when you create an account, also your e-mail "
            "address and the language and country you choose. While you are signed in, Tidemark syncs "
            "your ideas with your account: each idea's audio files and its summary (name, notes, tags, "
            "colour, icon, dates and settings) are uploaded and downloaded, automatically or only when you "
            "ask, as chosen in Settings. Once per session it also asks whether a newer version exists, "
            "sending the product's identifier with your session." },
          { "What is not collected",
            "Tidemark does not record anything without your action, does not track how you use it and does "
            "not send the contents of your computer other than the ideas you sync." },
          { "Deleting your data",
            "\"Delete Ideas From Device\" in Settings removes the ideas from this computer only. \"Delete All "
            "Ideas\" removes them from this computer and from your account. Signing out stops all syncing." },
          { "Contact",
            "Questions about this policy: https://tidemark.invalid/support" },
      }
{
    // Sections are added in the order listed, each heading bold and each paragraph plain.
    for (const auto& [heading, paragraph] : m_sections)
        AddSection(heading, paragraph);
    addAndMakeVisible(m_text);
    // Built by typing at the caret: open the page at its beginning.
    m_text.moveCaretToTop(false);
}

//==============================================================================
TermsAndConditionsComponent::TermsAndConditionsComponent()
    : m_sections {
          { "Terms of Use",
            "Last updated 12 December 2026. By using Tidemark, as a stand-alone application or as a VST3 or "
            "LV2 plug-in, you agree to these terms." },
          { "Your recordings",
            "What you record with Tidemark is yours. Syncing an idea only stores a copy in your account so "
            "that you can reach it from your other computers; we claim no rights in it." },
          { "Your account",
            "Keep your password to yourself. You are responsible for what is stored in your account. We may "
            "close accounts that are used to store material that is not yours to store." },
          { "The sync service",
            "We try to keep the sync service running and your ideas safe, but we cannot promise that it will "
            "always be available. Keep your own copies of recordings that matter to you." },
          { "No warranty",
            "Tidemark is provided as it is, without warranty of any kind. To the extent the law allows, we "
            "are not liable for lost recordings or other damage arising from its use." },
          { "Changes and contact",
            "We may change these terms; the date above shows the last change. Questions: "
            "https://tidemark.invalid/support" },
      }
{
    // Built the same way as the privacy page: each listed section in order, then the box is added
    // and its caret moved to the start.
    for (const auto& [heading, paragraph] : m_sections)
        AddSection(heading, paragraph);
    addAndMakeVisible(m_text);
    // Built by typing at the caret: open the page at its beginning.
    m_text.moveCaretToTop(false);
}
} // namespace td
