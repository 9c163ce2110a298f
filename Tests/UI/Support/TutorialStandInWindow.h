/*
 * Builds a window of plain buttons, panels and editors at fixed places for every control the
 * guided tutorial points at, and hands them all to a WalkthroughManager together with an
 * OverlayComponent on top. Send turns one TutorialEvent into the matching manager call, and WalkTo
 * replays a fixed event path until the manager reports the wanted step. The window sits inside
 * `root`, offset from its origin, so a test can tell window, overlay and root coordinates apart.
 * Call Place first, since all layout happens in resized.
 */
#pragma once

// A stand-in main window for the guided tutorial's tests and gallery: plain
// controls at known places for everything the tutorial points at, the
// overlay over it and a manager wired to all of it. The window sits inside a
// root component, away from the origin.

#include "UI/Main/OverlayComponent.h"
#include "UI/Main/WalkthroughManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace td::test::ui
{
using Rect = juce::Rectangle<int>;
using td::OverlayComponent;
using td::WalkthroughManager;

// A window with every control the tutorial points at, inside a root that
// puts it away from the origin.
struct TutorialStandInWindow : juce::Component, td::WalkthroughHost, WalkthroughManager::Listener
{
    // The window makes itself a child of this member, so showing or snapshotting `root` shows the
    // window at its offset.
    juce::Component root;
    // The names given here stay as the component names; the constructor only shortens the captions
    // of some of them.
    juce::TextButton play { "Play" }, record { "Record" }, rewind { "Return to Zero" }, props { "ProjectProperties" };
    juce::TextButton ideaSpaceTab { "IdeaSpace" }, accountTab { "Account" };
    // Both track buttons carry the same name, so a test tells them apart only by the member.
    juce::TextButton track1 { "Track Handle" }, track2 { "Track Handle" };
    juce::Component propsPanel;
    juce::TextButton icon { "icon" }, save { "Save Changes" }, cancel { "X" };
    juce::TextEditor notes;
    // Null until the icon is pressed; the manager reads it through the lambda given in the
    // constructor, so it always sees the current picker or null.
    std::unique_ptr<juce::Component> picker;
    juce::Component accountPanel;
    juce::TextEditor password;
    juce::TextButton signIn { "Sign in" };
    juce::HyperlinkButton forgot { "Forgot password?", juce::URL() };
    // Made by ShowAccountCreateForWalkthrough; each call replaces, and so destroys, the previous
    // form.
    std::unique_ptr<juce::Component> form;
    juce::ComboBox language;
    juce::TextButton submit { "Submit" }, formClose { "X" };
    OverlayComponent overlay;
    WalkthroughManager manager;
    // Counts WalkthroughFinished calls, so a test can check that the tutorial ended exactly once.
    int finished = 0;

    TutorialStandInWindow()
    {
        // Short captions that fit the small stand-in buttons (the names stay).
        record.setButtonText("Rec");
        rewind.setButtonText("Zero");
        props.setButtonText("Info");
        track1.setButtonText("T1");
        track2.setButtonText("T2");
        // Adding the window to its own member is what places it at an offset inside `root`.
        root.addAndMakeVisible(this);
        for (auto* c : std::initializer_list<juce::Component*> { &play, &record, &rewind, &props, &ideaSpaceTab,
                                                                 &accountTab, &track1, &track2, &propsPanel,
                                                                 &accountPanel })
            addAndMakeVisible(c);
        for (auto* c : std::initializer_list<juce::Component*> { &icon, &save, &cancel, &notes })
            propsPanel.addAndMakeVisible(c);
        for (auto* c : std::initializer_list<juce::Component*> { &password, &signIn, &forgot })
            accountPanel.addAndMakeVisible(c);
        // Added after every other child, so the overlay is painted above all the controls and both
        // panels.
        addAndMakeVisible(overlay);
        manager.SetOverlayComponent(&overlay);
        manager.SetMainComponent(this, this);
        manager.SetTransportControls(&play, &record, &rewind, &props);
        manager.SetViewControls(&ideaSpaceTab, &accountTab);
        manager.SetTrackWheelControls(&track1, &track2);
        // Gives the picker as a lambda rather than a pointer because `picker` is still empty here
        // and only gets made when the icon is pressed.
        manager.SetIdeaPropsControls(&propsPanel, [this] { return picker.get(); }, &icon, &notes, &save, &cancel);
        manager.SetAccountControls(&accountPanel, &password, &signIn, &forgot);
        // Paired with the removal in the destructor, so the manager never holds a listener pointer
        // to a destroyed window.
        manager.addListener(this);
        // The panel places its picker when its icon is pressed, after the
        // tutorial has heard the press.
        icon.onClick = [this] {
            // Each press makes a fresh picker and destroys the one before; the fixed bounds put it
            // inside the props panel, under the icon.
            picker = std::make_unique<juce::Component>();
            propsPanel.addAndMakeVisible(*picker);
            picker->setBounds(20, 80, 200, 120);
        };
    }
    ~TutorialStandInWindow() override { manager.removeListener(this); }

    // Sizes `root` 100 pixels larger both ways and puts the window at (37, 23); Place(800, 600)
    // gives a 900 x 700 root with the window at (37, 23, 800, 600).
    void Place(int w, int h)
    {
        root.setBounds(0, 0, w + 100, h + 100);
        setBounds(37, 23, w, h);
    }

    // For an 800 x 600 window the transport row sits at y = 540: rewind at x = 300, play at 375,
    // record at 450 and props at 740.
    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        ideaSpaceTab.setBounds(w / 4, 0, w / 4, 60);
        accountTab.setBounds(3 * w / 4, 0, w / 4, 60);
        track1.setBounds(10, 80, 40, 60);
        track2.setBounds(10, 150, 40, 60);
        rewind.setBounds(w / 2 - 100, h - 60, 50, 50);
        play.setBounds(w / 2 - 25, h - 60, 50, 50);
        record.setBounds(w / 2 + 50, h - 60, 50, 50);
        props.setBounds(w - 60, h - 60, 50, 50);
        // The props and account panels overlap, and both stay visible.
        propsPanel.setBounds(20, 70, w - 40, h - 140);
        icon.setBounds(10, 10, 60, 60);
        notes.setBounds(10, 200, propsPanel.getWidth() - 20, 60);
        cancel.setBounds(propsPanel.getWidth() - 40, 5, 35, 35);
        save.setBounds(propsPanel.getWidth() / 2 - 50, propsPanel.getHeight() - 45, 100, 40);
        accountPanel.setBounds(30, 70, w - 60, 250);
        password.setBounds(10, 60, accountPanel.getWidth() - 20, 30);
        signIn.setBounds(10, 100, 100, 40);
        forgot.setBounds(10, 150, 150, 20);
        overlay.setBounds(getLocalBounds());
        // Runs after every control and the overlay have their bounds, so whatever the manager
        // derives from them sees the final layout.
        manager.Resize();
    }

    // Builds the account form over the pages and hands back the form and its three controls.
    td::WalkthroughAccountForm ShowAccountCreateForWalkthrough() override
    {
        // Opaque over the pages, as the real form is.
        struct Form : juce::Component
        {
            Form() { setOpaque(true); }
            void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff0a1a20)); }
        };
        form = std::make_unique<Form>();
        addAndMakeVisible(*form);
        // Lifts the overlay above the new form without taking keyboard focus, so the tutorial's
        // highlights stay visible over it.
        overlay.toFront(false);
        form->setBounds(30, 5, getWidth() - 60, getHeight() - 10);
        // The same language, submit and close controls are moved into each new form, so their
        // addresses stay the same across calls.
        form->addAndMakeVisible(language);
        form->addAndMakeVisible(submit);
        form->addAndMakeVisible(formClose);
        language.setBounds(10, 200, 150, 30);
        submit.setBounds(10, 250, 100, 40);
        formClose.setBounds(form->getWidth() - 40, 5, 35, 35);
        return { form.get(), &language, &submit, &formClose };
    }

    void WalkthroughFinished() override { ++finished; }

    // Maps a control's bounds into overlay coordinates; as the overlay fills the window, the icon
    // (10, 10, 60, 60) inside the props panel at (20, 70) comes out as (30, 80, 60, 60).
    Rect In(juce::Component& c) { return overlay.getLocalArea(&c, c.getLocalBounds()); }
};

// Every event the tutorial hears.
enum class TutorialEvent
{
    Screen, Play, Record, Rewind, Props, IdeaSpace, Account, Track1, Track2, Icon, IconSelected, Save, Cancel,
    Option0, Option1, Submit, FormClose, SignIn, Return, Exit
};

// Sends one event to the manager by the same call the real control or page would make.
inline void Send(TutorialStandInWindow& w, TutorialEvent e)
{
    auto& m = w.manager;
    switch (e)
    {
        case TutorialEvent::Screen: m.ScreenClicked(); break;
        case TutorialEvent::Play: m.buttonClicked(&w.play); break;
        case TutorialEvent::Record: m.buttonClicked(&w.record); break;
        case TutorialEvent::Rewind: m.buttonClicked(&w.rewind); break;
        case TutorialEvent::Props: m.buttonClicked(&w.props); break;
        case TutorialEvent::IdeaSpace: m.buttonClicked(&w.ideaSpaceTab); break;
        case TutorialEvent::Account: m.buttonClicked(&w.accountTab); break;
        case TutorialEvent::Track1: m.buttonClicked(&w.track1); break;
        case TutorialEvent::Track2: m.buttonClicked(&w.track2); break;
        case TutorialEvent::Icon: m.buttonClicked(&w.icon); break;
        case TutorialEvent::IconSelected: m.IconSelected(); break;
        case TutorialEvent::Save: m.buttonClicked(&w.save); break;
        case TutorialEvent::Cancel: m.buttonClicked(&w.cancel); break;
        case TutorialEvent::Option0: m.OptionButtonClicked(0); break;
        case TutorialEvent::Option1: m.OptionButtonClicked(1); break;
        case TutorialEvent::Submit: m.buttonClicked(&w.submit); break;
        case TutorialEvent::FormClose: m.buttonClicked(&w.formClose); break;
        case TutorialEvent::SignIn: m.buttonClicked(&w.signIn); break;
        // The return key is sent as pressed in the password editor.
        case TutorialEvent::Return: m.textEditorReturnKeyPressed(w.password); break;
        // Exit calls the manager's own cancel, while Cancel presses the props panel's close
        // button.
        case TutorialEvent::Exit: m.CancelClicked(); break;
    }
}


// Walks the tutorial along its main path up to `step` (22 → 24 through "log in").
inline void WalkTo(TutorialStandInWindow& w, int step)
{
    // Twenty-two events, one for each step from the start, ending on the first option after the
    // account tab.
    const TutorialEvent path[] = { TutorialEvent::Screen, TutorialEvent::Track1, TutorialEvent::Record,
                                   TutorialEvent::Record, TutorialEvent::Rewind, TutorialEvent::Play,
                                   TutorialEvent::Play, TutorialEvent::Rewind, TutorialEvent::Track1,
                                   TutorialEvent::Track2, TutorialEvent::Record, TutorialEvent::Record,
                                   TutorialEvent::Screen, TutorialEvent::Props, TutorialEvent::Screen,
                                   TutorialEvent::Icon, TutorialEvent::IconSelected, TutorialEvent::Save,
                                   TutorialEvent::IdeaSpace, TutorialEvent::Screen, TutorialEvent::Account,
                                   TutorialEvent::Option0 };
    // Starts the tutorial only if it is still at step 0, so WalkTo can also continue a walk
    // already under way.
    if (w.manager.GetStep() == 0)
        w.manager.StartWalkthorugh();
    // Stops as soon as the manager reports the wanted step, or after all 22 events; an event that
    // does not advance the tutorial still uses up its slot.
    for (int i = 0; w.manager.GetStep() < step && i < 22; ++i)
    {
        // Send only informs the manager, so the icon's click handler is run by hand to make the
        // picker the next steps need.
        if (path[i] == TutorialEvent::Icon)
            w.icon.onClick();
        // For step 24 the last event becomes the second option, so that path leads on through
        // logging in.
        Send(w, step == 24 && i == 21 ? TutorialEvent::Option1 : path[i]);
    }
}
} // namespace td::test::ui
