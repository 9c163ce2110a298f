/*
 * Lays out and runs the settings page. ComputeSettingsLayout turns the page bounds into one
 * rectangle per control, and resized applies them. It picks one of four forms by width and height:
 * tall, compact two-column, three-column or four-column. The component loads each switch and the
 * sync mode from the IAppConfig given at construction and writes changes back to it. Input echo,
 * the delete commands and the tutorial restart act only once m_controller has started, and the
 * page buttons go to listeners. The owner can show the hidden tutorial entry and hide or show the
 * host timeline switch.
 */
#include "UI/Main/SettingsComponent.h"

#include "Controller/ITDController.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Main/UiResources.h"
#include "UI/Main/WebLinks.h"

#include <algorithm>

namespace td
{
namespace
{
constexpr const char* kHelpAddress = "https://tidemark.invalid/help";

// A column narrowed to a centred 150-pixel strip when it is wider.
juce::Rectangle<int> Narrow(juce::Rectangle<int> column)
{
    // Example: a column at x 0 and 200 wide becomes x 25 and 150 wide, with its top unchanged.
    if (column.getWidth() > 150)
        return column.withSizeKeepingCentre(150, column.getHeight()).withY(column.getY());
    return column;
}

// `r` with its height cut to what is left of `area`.
juce::Rectangle<int> CutTo(juce::Rectangle<int> r, juce::Rectangle<int> area)
{
    // Example: r from y 100 and 50 high, in an area ending at 120, keeps 20; an r starting below
    // the area gets height 0 rather than a negative one.
    const int bottom = std::min(r.getBottom(), area.getBottom());
    return r.withHeight(std::max(0, bottom - r.getY()));
}
} // namespace

SettingsLayout ComputeSettingsLayout(juce::Rectangle<int> bounds)
{
    SettingsLayout l;
    const int x = bounds.getX();
    const int y = bounds.getY();
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();
    // Tall exactly when the height is at least 370; under 10 the difference is 0, so never tall.
    l.tall = h - std::min(h, 10) >= 360;

    if (l.tall)
    {
        auto area = bounds;
        area.removeFromTop(10);
        const auto row = area.removeFromTop(50);
        // The switch (50 wide) and its label (100) form a 150-wide group centred on the page; w
        // 500 puts the switch at x + 175 and the label at x + 225.
        l.inputEcho = { x + (w - 150) / 2, row.getY(), 50, row.getHeight() };
        l.inputEchoLabel = { l.inputEcho.getRight(), row.getY(), 100, row.getHeight() };
        area.removeFromTop(20);

        auto content = area;
        if (w > 360)
        {
            // Content wider than 360 is trimmed to a centred 360, halved, and each half narrowed
            // to 150: at w 500 the trim is 70 a side and each 180 half keeps a centred 150.
            const int g = static_cast<int>(0.5 * (w - 360));
            content = content.withTrimmedLeft(g).withTrimmedRight(g);
        }
        const int rightWidth = static_cast<int>(0.5 * content.getWidth());
        auto right = Narrow(content.removeFromRight(rightWidth));
        const auto left = Narrow(content);

        const int top = left.getY();
        // Left rows sit at fixed offsets from the column top (sync mode inset 2, host timeline 35,
        // tutorial 70, help 130). CutTo clips each one to the column, so a short column yields
        // zero-height rows.
        l.syncMode = CutTo({ left.getX() + 2, top + 2, left.getWidth() - 4, 25 }, left);
        l.hostTimeline = CutTo({ left.getX(), top + 35, left.getWidth(), 25 }, left);
        l.help = CutTo({ left.getX(), top + 130, left.getWidth(), 50 }, left);
        l.tutorial = CutTo({ left.getX(), top + 70, left.getWidth(), 50 }, left);
        // Logging and low frame rate are pinned to the page's foot, 10 apart, whatever the rows
        // above use.
        l.logging = { left.getX(), bounds.getBottom() - 25, left.getWidth(), 25 };
        l.lowFramerate = { left.getX(), l.logging.getY() - 10 - 25, left.getWidth(), 25 };

        // removeFromTop never hands out more than is left, so on a short page the last buttons of
        // the right column shrink, down to zero height.
        l.deleteAll = right.removeFromTop(50);
        right.removeFromTop(10);
        l.deleteLocal = right.removeFromTop(50);
        right.removeFromTop(20);
        l.terms = right.removeFromTop(50);
        right.removeFromTop(10);
        l.privacy = right.removeFromTop(50);
        right.removeFromTop(10);
        l.about = right.removeFromTop(50);
        return l;
    }

    if (w < kCompactMaxWidth && h >= kCompactMinHeight)
    {
        // Too narrow for four columns but high enough for two: the tall
        // form's two columns with less room between the rows, so that no
        // caption or button is crushed into a quarter of a narrow page.
        auto area = bounds;
        area.removeFromTop(4);
        const auto row = area.removeFromTop(44);
        l.inputEcho = { x + (w - 150) / 2, row.getY(), 50, row.getHeight() };
        l.inputEchoLabel = { l.inputEcho.getRight(), row.getY(), 100, row.getHeight() };
        area.removeFromTop(8);
        auto content = area;
        if (w > 360)
            content = content.withSizeKeepingCentre(360, content.getHeight()).withY(content.getY());
        auto right = Narrow(content.removeFromRight(content.getWidth() / 2));
        auto left = Narrow(content);
        l.syncMode = { left.getX() + 2, left.getY() + 2, left.getWidth() - 4, 25 };
        // Skipping 31 covers the sync mode's 2-pixel inset, its 25 height and 4 spare before the
        // host timeline.
        left.removeFromTop(31);
        l.hostTimeline = left.removeFromTop(25);
        left.removeFromTop(8);
        l.tutorial = left.removeFromTop(46);
        left.removeFromTop(5);
        l.help = left.removeFromTop(46);
        l.logging = { left.getX(), bounds.getBottom() - 25, left.getWidth(), 25 };
        l.lowFramerate = { left.getX(), l.logging.getY() - 8 - 25, left.getWidth(), 25 };
        // The five buttons with 5 after each need 275 below the 56 used by the top row and its
        // gaps; a shorter page shortens the last ones.
        for (auto* button : { &l.deleteAll, &l.deleteLocal, &l.terms, &l.privacy, &l.about })
        {
            // 50 high: two lines of a long caption ("Delete Ideas From Device").
            *button = right.removeFromTop(50);
            right.removeFromTop(5);
        }
        return l;
    }

    if (w < kThreeColumnMaxWidth)
    {
        // Too narrow for four columns (the page of a landscape window at
        // its smallest height): three, the switches in the first with the
        // two at the foot one above the other, the commands in the second,
        // the pages in the third.
        const int third = w / 3;
        const int inner3 = std::max(0, third - 10);
        auto column = [&](int index) {
            return CutTo({ x + index * third + 5, y + 5, inner3, h }, bounds);
        };
        auto c1 = column(0);
        // The switch row is 50 high, or what is left of a page under 55, and never negative.
        const int switchHeight = std::max(0, std::min(h - 5, 50));
        l.inputEcho = { c1.getX(), c1.getY(), std::min(inner3, 50), switchHeight };
        l.inputEchoLabel = { l.inputEcho.getRight(), c1.getY(), std::max(0, inner3 - l.inputEcho.getWidth()),
                             switchHeight };
        c1.removeFromTop(switchHeight);
        c1.removeFromTop(8);
        const auto comboRow = c1.removeFromTop(29);
        // The combo sits 2 in on each side of its 29-high row; cutting to the row less 2 at the
        // bottom keeps it at 25 unless the row itself was shortened.
        l.syncMode = CutTo({ comboRow.getX() + 2, comboRow.getY() + 2, std::max(0, inner3 - 4), 25 },
                           comboRow.withTrimmedBottom(2));
        c1.removeFromTop(8);
        l.hostTimeline = c1.removeFromTop(25);
        l.logging = { c1.getX(), bounds.getBottom() - 25, inner3, 25 };
        // Low frame rate sits 33 above logging: its own 25 height plus an 8 gap.
        l.lowFramerate = l.logging.translated(0, -(25 + 8));

        auto c2 = column(1);
        for (auto* button : { &l.deleteAll, &l.deleteLocal, &l.help, &l.tutorial })
        {
            *button = c2.removeFromTop(50);
            // The gap is capped by what remains, so a column that runs out leaves the later
            // buttons at zero height.
            c2.removeFromTop(std::min(8, c2.getHeight()));
        }
        auto c3 = column(2);
        for (auto* button : { &l.terms, &l.privacy, &l.about })
        {
            *button = c3.removeFromTop(50);
            c3.removeFromTop(std::min(8, c3.getHeight()));
        }
        return l;
    }

    // Four columns, at most 760 wide: the widest caption ("Always Sync With
    // Cloud", "Delete Ideas From Device") reads whole in a column of 190.
    auto area = bounds;
    if (w > kShortMaxWidth)
    {
        const int g = static_cast<int>(0.5 * (w - kShortMaxWidth));
        area = area.withTrimmedLeft(g).withTrimmedRight(g);
    }
    // Example: an area 760 wide gives q 190 and inner 180. The columns start 5, 195, 385 and 575
    // in from the area and, as in the three-column form, at y + 5.
    const int q = static_cast<int>(0.25 * area.getWidth());
    const int inner = std::max(0, q - 10);
    auto column = [&](int index) {
        return CutTo({ area.getX() + index * q + 5, y + 5, inner, h }, bounds);
    };

    auto c1 = column(0);
    // The switch takes at most 50 of the column's inner width, and the label takes the rest.
    const int switchWidth = std::min(q - 10, 50);
    const int switchHeight = std::max(0, std::min(h - 5, 50));
    l.inputEcho = { c1.getX(), c1.getY(), std::max(0, switchWidth), switchHeight };
    l.inputEchoLabel = { l.inputEcho.getRight(), c1.getY(), std::max(0, inner - l.inputEcho.getWidth()), switchHeight };
    c1.removeFromTop(switchHeight);
    c1.removeFromTop(8);
    const auto comboRow = c1.removeFromTop(29);
    l.syncMode = CutTo({ comboRow.getX() + 2, comboRow.getY() + 2, std::max(0, q - 14), 25 }, comboRow.withTrimmedBottom(2));
    c1.removeFromTop(8);
    l.hostTimeline = c1.removeFromTop(25);
    l.logging = { c1.getX(), bounds.getBottom() - 25, inner, 25 };
    // Here low frame rate goes beside logging rather than above it. It has the same width and
    // starts 5 right of logging's right edge, which is 5 left of the second column.
    l.lowFramerate = l.logging.withX(l.logging.getRight() + 5);

    auto c2 = column(1);
    l.deleteAll = c2.removeFromTop(50);
    c2.removeFromTop(8);
    l.deleteLocal = c2.removeFromTop(50);

    auto c3 = column(2);
    l.help = c3.removeFromTop(50);
    c3.removeFromTop(8);
    l.tutorial = c3.removeFromTop(50);

    auto c4 = column(3);
    l.terms = c4.removeFromTop(50);
    c4.removeFromTop(8);
    l.privacy = c4.removeFromTop(50);
    c4.removeFromTop(8);
    l.about = c4.removeFromTop(50);
    return l;
}

// Dereferences IAppConfig::GetInstance(), so that instance must exist before the page is built.
SettingsComponent::SettingsComponent() : SettingsComponent(*IAppConfig::GetInstance())
{
}

SettingsComponent::SettingsComponent(IAppConfig& config) : m_config(config), m_helpAddress(kHelpAddress)
{
    setOpaque(true);

    m_inputEcho.setImages(ui::GetResourceDrawable("on_off_normal_png").get(),
                          ui::GetResourceDrawable("on_off_hover_png").get(), nullptr, nullptr,
                          ui::GetResourceDrawable("on_off_on_png").get(),
                          ui::GetResourceDrawable("on_off_hover_on_png").get(), nullptr, nullptr);
    m_inputEcho.setButtonText("Listen To Input");
    m_inputEcho.setClickingTogglesState(true);
    m_inputEcho.setWantsKeyboardFocus(false);
    m_inputEcho.setColour(juce::DrawableButton::textColourId, kColorText);
    m_inputEcho.setColour(juce::DrawableButton::textColourOnId, kColorText);
    m_inputEcho.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    // Initial states are set without notification so that buttonClicked does not write the loaded
    // values straight back to the configuration.
    m_inputEcho.setToggleState(m_config.GetInputEcho(), juce::dontSendNotification);

    m_inputEchoLabel.setJustificationType(juce::Justification::centredLeft);
    m_inputEchoLabel.setColour(juce::Label::textColourId, kColorText);

    for (auto* toggle : { &m_hostTimeline, &m_logging, &m_lowFramerate })
    {
        toggle->setColour(juce::ToggleButton::textColourId, kColorText);
        toggle->setColour(juce::ToggleButton::tickColourId, kColorText);
    }
    m_logging.setWantsKeyboardFocus(false);
    m_lowFramerate.setWantsKeyboardFocus(false);
    m_hostTimeline.setToggleState(m_config.GetFollowHostTimeline(), juce::dontSendNotification);
    m_logging.setToggleState(m_config.GetEnableDebugLog(), juce::dontSendNotification);
    m_lowFramerate.setToggleState(m_config.GetEnableLowFramerate(), juce::dontSendNotification);

    m_syncMode.addItem("Always Sync With Cloud", kSyncAlwaysId);
    m_syncMode.addItem("Sync Manually", kSyncManualId);
    m_syncMode.setColour(juce::ComboBox::textColourId, kColorText);

    for (auto* button : { &m_deleteAll, &m_deleteLocal, &m_help, &m_about, &m_privacy, &m_terms, &m_tutorial })
    {
        button->setColour(juce::TextButton::textColourOffId, kColorText);
        button->setColour(juce::TextButton::textColourOnId, kColorText);
    }

    // Every control except the tutorial button, which is added hidden further down and shown
    // through ShowTutorialEntry.
    juce::Component* const shown[] = { &m_inputEcho, &m_inputEchoLabel, &m_hostTimeline, &m_logging,
                                       &m_lowFramerate, &m_syncMode, &m_deleteAll, &m_deleteLocal,
                                       &m_help, &m_about, &m_privacy, &m_terms };
    auto* effect = TidemarkLookAndFeel::GetImageEffectFor(*this);
    for (auto* c : shown)
    {
        addAndMakeVisible(c);
        // The label is neither buffered nor given the effect. Every other shown control is cached
        // as an image and, when the look provides an effect, gets it.
        if (c == &m_inputEchoLabel)
            continue;
        c->setBufferedToImage(true);
        if (effect != nullptr)
            c->setComponentEffect(effect);
    }

    for (juce::Button* b : std::initializer_list<juce::Button*> { &m_inputEcho, &m_hostTimeline, &m_logging,
                                                                  &m_lowFramerate, &m_deleteAll, &m_deleteLocal,
                                                                  &m_help, &m_about, &m_privacy, &m_terms })
        b->addListener(this);
    // The tutorial button gets the same listener, buffering and effect as the rest, but starts
    // hidden.
    m_tutorial.addListener(this);
    addChildComponent(m_tutorial);
    m_tutorial.setBufferedToImage(true);
    if (effect != nullptr)
        m_tutorial.setComponentEffect(effect);
    // Registered before the selection below so that its asynchronous notification reaches
    // comboBoxChanged.
    m_syncMode.addListener(this);

    // The shown item is selected with the toolkit's asynchronous change
    // notification: the handler then stores the mode of the shown item once,
    // which turns a stored mode without an item into "Sync Manually".
    const bool always = m_config.GetCloudSyncMode() == IAppConfig::Always;
    m_syncMode.setSelectedId(always ? kSyncAlwaysId : kSyncManualId, juce::sendNotificationAsync);
}

SettingsComponent::~SettingsComponent()
{
    m_syncMode.removeListener(this);
    for (juce::Button* b : std::initializer_list<juce::Button*> { &m_inputEcho, &m_hostTimeline, &m_logging,
                                                                  &m_lowFramerate, &m_deleteAll, &m_deleteLocal,
                                                                  &m_help, &m_about, &m_privacy, &m_terms,
                                                                  &m_tutorial })
        b->removeListener(this);
    // Detaches the look-and-feel's effect from every child before the children are destroyed.
    for (auto* c : getChildren())
        c->setComponentEffect(nullptr);
}

void SettingsComponent::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void SettingsComponent::removeListener(Listener* listener)
{
    m_listeners.removeFirstMatchingValue(listener);
}

template <typename Callback>
void SettingsComponent::CallListeners(Callback&& callback)
{
    // The most recently added first; a listener removed meanwhile is skipped.
    const auto snapshot = m_listeners;
    for (int i = snapshot.size(); --i >= 0;)
        if (m_listeners.contains(snapshot[i]))
            callback(*snapshot[i]);
}

bool SettingsComponent::ControllerStarted() const
{
    // False without a controller as well as before it has started; the commands that check it then
    // do nothing.
    return m_controller != nullptr && m_controller->HasControllerStarted();
}

void SettingsComponent::SetInputEcho(bool on)
{
    // Without notification, so a state set from the controller is not sent back to it.
    m_inputEcho.setToggleState(on, juce::dontSendNotification);
}

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
}

void SettingsComponent::resized()
{
    const auto l = ComputeSettingsLayout(getLocalBounds());
    m_inputEcho.setBounds(l.inputEcho);
    m_inputEchoLabel.setBounds(l.inputEchoLabel);
    m_syncMode.setBounds(l.syncMode);
    m_hostTimeline.setBounds(l.hostTimeline);
    m_logging.setBounds(l.logging);
    m_lowFramerate.setBounds(l.lowFramerate);
    m_deleteAll.setBounds(l.deleteAll);
    m_deleteLocal.setBounds(l.deleteLocal);
    m_help.setBounds(l.help);
    m_about.setBounds(l.about);
    m_privacy.setBounds(l.privacy);
    m_terms.setBounds(l.terms);
    m_tutorial.setBounds(l.tutorial);
}

void SettingsComponent::ShowTutorialEntry(bool show)
{
    m_tutorial.setVisible(show);
}

void SettingsComponent::ShowHostTimelineEntry(bool show)
{
    m_hostTimeline.setVisible(show);
}

void SettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_hostTimeline)
    {
        m_config.SetFollowHostTimeline(m_hostTimeline.getToggleState());
    }
    else if (button == &m_logging)
    {
        // Installs or removes the log file too.
        m_config.SetEnableDebugLog(m_logging.getToggleState());
    }
    else if (button == &m_lowFramerate)
    {
        m_config.SetEnableLowFramerate(m_lowFramerate.getToggleState());
    }
    else if (button == &m_inputEcho)
    {
        // The click has already flipped the toggle; before the controller starts it is forced back
        // off, so the switch shows off until then.
        if (!ControllerStarted())
            m_inputEcho.setToggleState(false, juce::dontSendNotification);
        else
            m_controller->SetInputEcho(m_inputEcho.getToggleState());
    }
    else if (button == &m_deleteAll)
    {
        // The controller asks the user before it deletes anything.
        if (ControllerStarted())
            m_controller->DeleteIdea(juce::Uuid::null(), false, true);
    }
    else if (button == &m_deleteLocal)
    {
        if (ControllerStarted())
            m_controller->DeleteIdea(juce::Uuid::null(), true, true);
    }
    else if (button == &m_help)
    {
        // The help page opens only when the stored address is well formed.
        if (m_helpAddress.isWellFormed())
            OpenWebPage(m_helpAddress.toString(true));
    }
    else if (button == &m_about)
    {
        CallListeners([](Listener& l) { l.ShowAbout(); });
    }
    else if (button == &m_privacy)
    {
        CallListeners([](Listener& l) { l.ShowPrivacy(); });
    }
    else if (button == &m_terms)
    {
        CallListeners([](Listener& l) { l.ShowTerms(); });
    }
    else if (button == &m_tutorial)
    {
        // Restarting the tutorial reaches listeners only once the controller has started;
        // otherwise the click does nothing.
        if (ControllerStarted())
            CallListeners([](Listener& l) { l.WalkthroughRestarted(); });
    }
}

void SettingsComponent::comboBoxChanged(juce::ComboBox* comboBox)
{
    if (comboBox != &m_syncMode)
        return;
    // Item ids are the stored mode plus one; no selection (id 0) stores
    // "always".
    const int mode = std::max(0, m_syncMode.getSelectedId() - 1);
    // Example: selected id 2 is stored as mode 1.
    m_config.SetCloudSyncMode(static_cast<IAppConfig::CloudSyncMode>(mode));
}
} // namespace td
