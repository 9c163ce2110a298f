// What the audio thread may call on the notice bubble allocates nothing.

#include "UI/Main/BlurbComponent.h"
#include "Support/AllocationCounter.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace td::test::ui;

// Shows a notice bubble on the message thread, then from a separate thread calls IsShown and
// RequestHide a thousand times inside an allocation counter. It expects no allocations there, the
// bubble seen shown at least once, and the bubble invisible soon after. OnUi runs each setup and
// teardown step on the message thread.
TEST(BlurbHideAlloc, RequestHideAndIsShownAllocateNothingOnAnyThread)
{
    auto owner = OnUi([] {
        auto o = std::make_unique<juce::Component>();
        o->setBounds(0, 0, 300, 200);
        return o;
    });
    td::BlurbComponent* blurb = OnUi([&] {
        auto* b = new td::BlurbComponent();
        owner->addChildComponent(b);
        b->Show({ 10, 40, 200, 60 }, { 100.0f, 10.0f }, owner.get(), "Start playback in the host");
        return b;
    });

    // Starts nonzero so a thread that never stores its count fails the zero check.
    std::size_t allocations = 99;
    bool shown = false;
    std::thread audio([&] {
        td::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 1000; ++i)
        {
            shown = blurb->IsShown() || shown;
            blurb->RequestHide();
        }
        allocations = counter.GetCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(WaitFor([&] { return !blurb->isVisible(); }));
    OnUi([&] {
        delete blurb;
        owner.reset();
    });
}
} // namespace
