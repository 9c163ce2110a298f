// Transport changes, message boxes and notices reaching the main window.

#include "MainWindowFixture.h"

#include <thread>

namespace
{
using namespace td::test::ui;
using td::ITDController;

// Calls `fn` on a thread of its own (standing in for the audio thread) and waits.
template <typename Fn>
void FromOtherThread(Fn&& fn)
{
    // Joining before returning keeps every by-reference capture of the caller alive for the
    // thread's whole run, and makes the thread's writes visible to the caller's next step.
    std::thread t(std::forward<Fn>(fn));
    t.join();
}

// One row of the transport table: the fixture state set before the call, the kind of call made
// from the other thread, and whether the take is expected to end.
struct TransportCase
{
    const char* name;
    int kind;            // 0 stop, 1 start, 2 position set, 3 snapped
    bool recording;
    // The controller's focus track; -1 is the "without a focus track" row, where a jump must not
    // end the take.
    int focus;
    bool running;
    // Rows with -1 are the ones described as a take that has not yet captured audio; a jump there
    // leaves the take running.
    long long recordStart;
    // A bouncing row expects no StopRecording and the play button left on, even though its call is
    // a stop while recording.
    bool bouncing;
    bool takeEnds;       // StopRecording is called and Record released
};

// Each row sets state on the message thread, makes one transport call from a separate thread, then
// drains the window's mailbox on the message thread and checks the outcome.
TEST_F(MainWindowTest, TransportChangesFromTheAudioThreadTable)
{
    // Worked reading: "jump during a running take" is kind 2 with recording, focus 1, running and
    // recordStart 100, so the jump ends the take. Clearing running, focus or recordStart in the
    // next three rows keeps the same jump from ending it.
    const TransportCase cases[] = {
        { "stop while recording ends the take", 0, true, 1, true, 100, false, true },
        { "stop without a take", 0, false, 1, true, -1, false, false },
        { "start", 1, true, 1, true, 100, false, false },
        { "jump during a running take", 2, true, 1, true, 100, false, true },
        { "jump before the take captured audio", 2, true, 1, true, -1, false, false },
        { "jump while the transport stands", 2, true, 1, false, 100, false, false },
        { "jump without a focus track", 2, true, -1, true, 100, false, false },
        { "snap while recording", 3, true, 1, false, -1, false, true },
        { "snap without a take", 3, false, 1, true, -1, false, false },
        { "dropped during a bounce", 0, true, 1, true, 100, true, false },
    };
    for (const auto& c : cases)
    {
        // All rows share one test, so the row's name is attached to any failure.
        SCOPED_TRACE(c.name);
        OnUi([&] {
            // Clearing the log makes Count("StopRecording") count only this row's call.
            controller.log.clear();
            controller.recording = c.recording;
            controller.focusTrack = c.focus;
            controller.recordStart = c.recordStart;
            engine.transport.running = c.running;
            engine.bouncing = c.bouncing;
            window->SetRecordButton(c.recording);
            // Play starts on only for stop rows and off otherwise, so a stop must turn it off, a
            // start must turn it on, and the bounce row must leave it on.
            window->GetTransportBar().GetPlayButton().setToggleState(c.kind == 0 ? true : false,
                                                                      juce::dontSendNotification);
            // Reset so the check below sees exactly the moves made by this row.
            Idea().positionMoves = 0;
        });
        FromOtherThread([&] {
            // 48000 samples, read back through GetTruncated as 48000 in the position check.
            const auto t = td::Time::Samples(48000LL);
            switch (c.kind)
            {
                case 0: window->TransportStop(); break;
                case 1: window->TransportStart(); break;
                case 2: window->SetTransportTime(t); break;
                default: window->SnapTransportTime(t); break;
            }
        });
        OnUi([&] {
            // The checks follow the drain, so whatever the other thread's call left for the
            // message thread is applied before anything is read.
            window->DrainTransportMail();
            EXPECT_EQ(controller.Count("StopRecording"), c.takeEnds ? 1u : 0u);
            if (c.takeEnds)
                EXPECT_FALSE(window->GetTransportBar().GetRecordButton().getToggleState());
            // The bounce row ends its checks here: its play button must still be on, and the
            // per-kind checks below do not apply to it.
            if (c.bouncing)
            {
                EXPECT_TRUE(window->GetTransportBar().GetPlayButton().getToggleState());
                return;
            }
            if (c.kind == 0)
                EXPECT_FALSE(window->GetTransportBar().GetPlayButton().getToggleState());
            if (c.kind == 1)
            {
                EXPECT_TRUE(window->GetTransportBar().GetPlayButton().getToggleState());
                EXPECT_TRUE(Idea().playing);
            }
            // Set (2) and snap (3) both expect exactly one move, to 48000, made without animation.
            if (c.kind >= 2)
            {
                EXPECT_EQ(Idea().positionMoves, 1);
                EXPECT_EQ(Idea().position.GetTruncated(), 48000);
                EXPECT_FALSE(Idea().lastMoveAnimated);
            }
        });
    }
    // The last row leaves the engine bouncing; this clears it before the test ends.
    OnUi([&] { engine.bouncing = false; });
}

TEST_F(MainWindowTest, HostAlignedTakeIsNotEndedByItsOwnStartSeek)
{
    // Following the host: the first playing block of a take lines the
    // transport up with the host (a seek) before the recorder captures its
    // first sample; the window handles that seek later, when the take has
    // audio already. The take goes on.
    OnUi([&] {
        window->SetDisplayMode(1);
        controller.focusTrack = 0;
        controller.recording = true;
        // No audio captured yet when the host-follow seek is made.
        controller.recordStart = -1;
        engine.transport.running = true;
        window->SetRecordButton(true);
    });
    FromOtherThread([&] {
        window->SetTransportTime(td::Time::Samples(96000LL)); // the host-follow seek
        // Set after the seek call but before the drain, so the window handles the seek when the
        // take already has audio; the checks show that this seek still does not end the take.
        controller.recordStart = 96000;                       // the recorder's first block
    });
    OnUi([&] {
        window->DrainTransportMail();
        EXPECT_EQ(controller.Count("StopRecording"), 0u);
        EXPECT_TRUE(window->GetTransportBar().GetRecordButton().getToggleState());
        // The seek still moves the idea's position to 96000.
        EXPECT_EQ(Idea().position.GetTruncated(), 96000);
    });
    // A user's jump later in the same take does end it.
    FromOtherThread([&] { window->SetTransportTime(td::Time::Samples(0LL)); });
    // This second seek, with recordStart still 96000, ends the take: the StopRecording count goes
    // from 0 to 1.
    OnUi([&] {
        window->DrainTransportMail();
        EXPECT_EQ(controller.Count("StopRecording"), 1u);
    });
}

TEST_F(MainWindowTest, TransportChangesBetweenTwoTicksAreMergedInOrder)
{
    // Play starts off, so the first round's stop then start must end with it on.
    OnUi([&] { window->GetTransportBar().GetPlayButton().setToggleState(false, juce::dontSendNotification); });
    // stop, start: playing at the end; start, stop: stopped at the end.
    FromOtherThread([&] {
        window->TransportStop();
        window->TransportStart();
        // Fifty position sets, 100 up to 5000, before a single drain; the checks expect one move,
        // to the last value, 5000.
        for (int i = 1; i <= 50; ++i)
            window->SetTransportTime(td::Time::Samples((long long) i * 100));
    });
    OnUi([&] {
        window->DrainTransportMail();
        EXPECT_TRUE(window->GetTransportBar().GetPlayButton().getToggleState());
        EXPECT_EQ(Idea().position.GetTruncated(), 5000);
        EXPECT_EQ(Idea().positionMoves, 1);
    });
    FromOtherThread([&] {
        // The reversed order must end stopped, which shows the merge keeps the order of calls
        // rather than favouring one kind.
        window->TransportStart();
        window->TransportStop();
    });
    OnUi([&] {
        window->DrainTransportMail();
        EXPECT_FALSE(window->GetTransportBar().GetPlayButton().getToggleState());
        EXPECT_FALSE(Idea().playing);
    });
    // The window's own tick empties the mailbox without help.
    FromOtherThread([&] { window->TransportStart(); });
    // No drain here: WaitFor polls until the window's own tick applies the start.
    EXPECT_TRUE(WaitFor([&] { return window->GetTransportBar().GetPlayButton().getToggleState(); }));
}

TEST_F(MainWindowTest, TransportChangesOnTheMessageThreadRunAtOnce)
{
    // On the message thread each call has taken effect by the time it returns, with no drain in
    // between.
    OnUi([&] {
        window->TransportStart();
        EXPECT_TRUE(Idea().playing);
        window->SnapTransportTime(td::Time::Samples(1234LL));
        EXPECT_EQ(Idea().position.GetTruncated(), 1234);
        window->CountInEnded(); // nothing to do
        window->TransportStop();
        EXPECT_FALSE(Idea().playing);
    });
}

// A start is left queued from another thread; the controller is then detached and the window
// destroyed before that mail is handled.
TEST_F(MainWindowTest, MailQueuedWhenTheWindowGoesIsDropped)
{
    FromOtherThread([&] { window->TransportStart(); });
    OnUi([&] {
        window->SetController(nullptr);
        window.reset();
    });
    // Runs whatever was still queued; with the window gone it must not reach it.
    FlushMessages();
    // The destroyed window no longer listens to the transport.
    EXPECT_TRUE(engine.transport.listeners.empty());
}

//==============================================================================
TEST_F(MainWindowTest, MessageBoxAnswersReachTheCallback)
{
    // A box type paired with the answer the fixture's presenter gives for it.
    struct Case
    {
        ITDController::MessageBoxType type;
        int answer;
    };
    for (auto c : { Case { ITDController::YesNoCancel, 2 }, Case { ITDController::YesNo, 1 },
                    Case { ITDController::OkCancel, 0 }, Case { ITDController::Message, 0 } })
    {
        OnUi([&] {
            int got = -1;
            // With boxes not held, the fixture answers at once, so got is set before
            // ShowMessageBox returns and no box stays open.
            nextAnswer = c.answer;
            window->ShowMessageBox(c.type, juce::MessageBoxIconType::QuestionIcon, "Title", "Text",
                                   [&got](int a) { got = a; });
            EXPECT_EQ(got, c.answer);
            // boxes records every box presented; the last one must carry this row's type.
            EXPECT_EQ(boxes.back().type, (int) c.type);
            EXPECT_EQ(window->GetOpenMessageBoxCount(), 0);
        });
    }
}

TEST_F(MainWindowTest, BoxesStillOpenAreAnsweredZeroWhenTheWindowCloses)
{
    int got = -1;
    bool called = false;
    OnUi([&] {
        // Keeps the box open: its answer is stored in pendingAnswers rather than given.
        holdBoxes = true;
        window->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Delete?", "Sure?",
                               [&](int a) {
                                   got = a;
                                   called = true;
                               });
        EXPECT_EQ(window->GetOpenMessageBoxCount(), 1);
        EXPECT_FALSE(called);
        window->SetController(nullptr);
        // Destroying the window answers the still-open box with 0 before reset returns.
        window.reset();
        EXPECT_TRUE(called);
        EXPECT_EQ(got, 0);
        // The presenter's late answer reaches nobody.
        for (auto& answer : pendingAnswers)
            answer(1);
        EXPECT_EQ(got, 0);
    });
}

TEST_F(MainWindowTest, MessageBoxFromAWorkerIsShownOnTheMessageThread)
{
    // Atomic because the callback writes it on the message thread while this thread polls it.
    std::atomic<bool> onMessageThread { false };
    FromOtherThread([&] {
        window->ShowMessageBox(ITDController::OkCancel, juce::MessageBoxIconType::InfoIcon, "Sync", "Go on?",
                               [&](int) {
                                   onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                               });
    });
    // The box was asked for from another thread, so its callback runs later; WaitFor polls until
    // it has.
    EXPECT_TRUE(WaitFor([&] { return onMessageThread.load(); }));
    OnUi([&] { EXPECT_EQ(boxes.back().title, "Sync"); });
}

//==============================================================================
TEST(BlurbPlacement, SizeAndSideTable)
{
    // Widths below come from this font's getStringWidth, so the expected numbers follow whatever
    // font is in use.
    const juce::Font font;
    const juce::Rectangle<int> owner(0, 0, 320, 480);
    const juce::Rectangle<int> play(200, 400, 44, 44);
    {
        // A short text: as wide as the text (plus the margin), one line high.
        const auto p = td::ComputeBlurbPlacement("OK", {}, play, owner, font);
        // Width is the text width plus a 20 pixel margin; height is 25 for one line plus 14.
        EXPECT_EQ(p.area.getWidth(), font.getStringWidth("OK") + 20);
        EXPECT_EQ(p.area.getHeight(), 25 + 14);
        EXPECT_TRUE(p.above);
        // Above the anchor: the bottom sits 10 over the button's top at 400, the right edge lines
        // up with the button's right, 200 + 44 = 244, and the arrow tip is at the button's top
        // centre, x 200 + 22 = 222.
        EXPECT_EQ(p.area.getBottom(), 400 - 10);
        EXPECT_EQ(p.area.getRight(), 244);
        EXPECT_EQ(p.arrowTip, juce::Point<float>(222.0f, 400.0f));
    }
    {
        // The long "Host Not Streaming" notice: 125 wide and several lines.
        const juce::String text = td::MainContentComponent::kHostNotStreaming;
        const auto p = td::ComputeBlurbPlacement(text, {}, play, owner, font);
        // Width is capped at 125 plus the margin. Height adds 25 for each full 125 of text width
        // on top of the first line, e.g. text 300 wide gives 25 * 2 + 25 + 14 = 89.
        EXPECT_EQ(p.area.getWidth(), 125 + 20);
        EXPECT_EQ(p.area.getHeight(), 25 * (font.getStringWidth(text) / 125) + 25 + 14);
        EXPECT_TRUE(p.above);
    }
    {
        // No room above: below the anchor instead.
        const juce::Rectangle<int> top(200, 5, 44, 44);
        const auto p = td::ComputeBlurbPlacement("Syncing", {}, top, owner, font);
        EXPECT_FALSE(p.above);
        // Below: the top is the anchor's bottom, 49, plus a 10 pixel gap, 59; the arrow tip sits
        // at the anchor's bottom centre, (222, 49).
        EXPECT_EQ(p.area.getY(), 5 + 44 + 10);
        EXPECT_EQ(p.arrowTip, juce::Point<float>(222.0f, 49.0f));
    }
    {
        // A wide link makes the bubble as wide as the link, up to the
        // window's width less 3 pixels each side (this link is wider).
        const juce::String link = "Read what is new in this version of Tidemark";
        const auto p = td::ComputeBlurbPlacement("Update", link, play, owner, font);
        // The link is measured in a 16 point font; in a 320 wide owner the width is capped at 320
        // - 6 = 314.
        EXPECT_EQ(p.area.getWidth(), std::min(juce::Font(16.0f).getStringWidth(link) + 20, 320 - 6));
        // In an 800 wide owner the cap does not apply, so the width follows the link alone.
        const auto wider = td::ComputeBlurbPlacement("Update", link, play, { 0, 0, 800, 480 }, font);
        EXPECT_EQ(wider.area.getWidth(), juce::Font(16.0f).getStringWidth(link) + 20);
    }
}

// A notice anchored at a control on the window's edge (the Sync button in
// the top-right corner) stays inside the window with its outline and its
// link row, above or below the anchor, and never covers the anchor.
TEST(BlurbPlacement, BubblesStayInsideTheWindow)
{
    const juce::Font font;
    struct Case
    {
        juce::Rectangle<int> owner, anchor;
        juce::String text, link;
    };
    // Anchors at the top-right corner, on the right edge, at the bottom-left, and in a small
    // window, each pushing the bubble toward a different edge.
    const Case cases[] = {
        { { 0, 0, 320, 480 }, { 270, 5, 50, 45 }, "Updating Ideas\nPlease wait...", {} },
        { { 0, 0, 320, 480 }, { 275, 0, 45, 45 }, td::MainContentComponent::kHostNotStreaming, {} },
        { { 0, 0, 800, 500 }, { 745, 87, 55, 45 }, "A Tidemark update is available", "Version 1.1 - what is new" },
        { { 0, 0, 800, 500 }, { 0, 440, 60, 60 }, "Recording", {} },
        { { 0, 0, 240, 300 }, { 200, 250, 40, 40 }, "Read what is new in this version", "Read what is new in this version of Tidemark" },
    };
    for (const auto& c : cases)
    {
        const auto p = td::ComputeBlurbPlacement(c.text, c.link, c.anchor, c.owner, font);
        // The link row adds its fixed height below the text area, so the checks include it.
        const int linkRow = c.link.isNotEmpty() ? td::BlurbComponent::kLinkRowHeight : 0;
        // ComputeBounds gives the whole drawn bubble, outline and arrow included, which must fit
        // inside the owner less 2 pixels on each side.
        const auto bubble = td::BlurbComponent::ComputeBounds(p.area.withHeight(p.area.getHeight() + linkRow), p.arrowTip);
        EXPECT_TRUE(c.owner.reduced(2).contains(bubble)) << c.text << ": " << bubble.toString();
        EXPECT_FALSE(p.area.withHeight(p.area.getHeight() + linkRow).intersects(c.anchor)) << c.text;
        // The arrow's tip stays within the anchor's horizontal span.
        EXPECT_TRUE(p.arrowTip.x >= (float) c.anchor.getX() && p.arrowTip.x <= (float) c.anchor.getRight()) << c.text;
    }
}

TEST_F(MainWindowTest, NoticesShowHideAndKeepTheirLocation)
{
    OnUi([&] {
        window->HideBlurbMessage(); // before any notice: nothing
        EXPECT_FALSE(window->GetBlurb().IsShown());
        // Before any notice has been shown, the location reads SyncButton.
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::SyncButton);

        window->ShowBlurbMessage(td::MainContentComponent::kHostNotStreaming, ITDController::PlayButton);
        EXPECT_TRUE(window->IsBlurbShown());
        EXPECT_TRUE(window->GetBlurb().IsShown());
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::PlayButton);
        const auto play = window->getLocalArea(&window->GetTransportBar(),
                                               window->GetTransportBar().GetPlayButton().getBounds());
        // The play button's bounds are mapped from the transport bar into window coordinates; the
        // notice must start above the button.
        EXPECT_LT(window->GetBlurb().getY(), play.getY());
        EXPECT_TRUE(window->getLocalBounds().contains(window->GetBlurb().getBounds()));

        // The linked form does nothing while a notice is shown...
        window->ShowBlurbMessage("Update", "More", "https://tidemark.invalid/new", ITDController::SyncButton);
        // The earlier notice's text is unchanged.
        EXPECT_EQ(window->GetBlurb().GetText(), td::MainContentComponent::kHostNotStreaming);
        // ...the plain form replaces it.
        window->ShowBlurbMessage("Start playback in the host to begin recording", ITDController::RecordButton);
        EXPECT_EQ(window->GetBlurb().GetText(), "Start playback in the host to begin recording");
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::RecordButton);

        window->HideBlurbMessage();
        EXPECT_FALSE(window->IsBlurbShown());

        // The linked notice keeps its location too.
        window->ShowBlurbMessage("A Tidemark update is available", "Version 1.1", "https://tidemark.invalid/new",
                                 ITDController::SyncButton);
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::SyncButton);
        ASSERT_NE(window->GetBlurb().GetLinkButton(), nullptr);
        window->HideBlurbMessage();

        // The form with a second text shows both texts, unless a notice is up.
        window->ShowBlurbMessage("Updating Ideas", "Please wait...", ITDController::SyncButton);
        // The two texts are joined by a blank line.
        EXPECT_EQ(window->GetBlurb().GetText(), "Updating Ideas\n\nPlease wait...");
        window->ShowBlurbMessage("Other", "Text", ITDController::PlayButton);
        // While a notice is up, the two-text form changes nothing, so the location stays
        // SyncButton.
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::SyncButton);
    });
}

TEST_F(MainWindowTest, AudioThreadHideSparesSyncNotices)
{
    // A notice at SyncButton is left shown by HideBlurbFromAudioThread.
    OnUi([&] { window->ShowBlurbMessage("A Tidemark update is available", ITDController::SyncButton); });
    FromOtherThread([&] { window->HideBlurbFromAudioThread(); });
    OnUi([&] { EXPECT_TRUE(window->IsBlurbShown()); });

    OnUi([&] { window->ShowBlurbMessage("Start playback in the host", ITDController::RecordButton); });
    FromOtherThread([&] { window->HideBlurbFromAudioThread(); });
    // IsBlurbShown already reads false once the audio-thread hide has returned; the blurb
    // component itself is polled below.
    OnUi([&] { EXPECT_FALSE(window->IsBlurbShown()); });
    EXPECT_TRUE(WaitFor([&] { return !window->GetBlurb().IsShown(); }));

    // A hide from any thread through the view's own call also works.
    OnUi([&] { window->ShowBlurbMessage("Shown", ITDController::PlayButton); });
    // A hide made off the message thread; the blurb component is polled until it has hidden.
    FromOtherThread([&] { window->HideBlurbMessage(); });
    EXPECT_TRUE(WaitFor([&] { return !window->GetBlurb().IsShown(); }));
}
} // namespace
