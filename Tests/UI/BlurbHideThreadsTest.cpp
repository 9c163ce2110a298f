// An audio thread asks the notice bubble to hide while the message thread
// shows and hides it: no data race, and the bubble ends hidden.

#include "UI/Main/BlurbComponent.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace td::test::ui;

TEST(BlurbHideThreads, HideRequestsFromTheAudioThreadRaceNothing)
{
    auto owner = OnUi([] {
        auto o = std::make_unique<juce::Component>();
        o->setBounds(0, 0, 300, 200);
        return o;
    });
    auto blurb = OnUi([&] {
        auto b = std::make_unique<td::BlurbComponent>();
        owner->addChildComponent(*b);
        return b;
    });

    std::atomic<bool> stop { false };
    std::atomic<int> seenShown { 0 };
    std::thread audio([&] {
        while (!stop.load())
        {
            if (blurb->IsShown())
                ++seenShown;
            blurb->RequestHide();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        OnUi([&] {
            blurb->Show({ 10, 40, 200, 60 }, { 100.0f, 10.0f }, owner.get(), "Notice " + std::to_string(i));
        });
        if (i % 5 == 0)
            OnUi([&] { blurb->Hide(); });
    }
    // The last requests are carried out by the bubble's timer.
    EXPECT_TRUE(WaitFor([&] { return !blurb->IsShown() && !blurb->isVisible(); }));
    stop = true;
    audio.join();
    EXPECT_GT(seenShown.load(), 0);
    OnUi([&] {
        blurb.reset();
        owner.reset();
    });
}
} // namespace
