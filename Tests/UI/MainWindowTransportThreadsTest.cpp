// The audio thread tells the main window about transport changes while the
// message thread empties its mailbox, rebinds it and finally closes it.

#include "MainWindowFixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace td::test::ui;

TEST_F(MainWindowTest, AudioThreadCallsRaceWithDrainsRebindingAndClosing)
{
    std::atomic<bool> stop { false };
    std::atomic<int> calls { 0 };
    // The audio thread reaches the window only while it is a listener of
    // the transport, under the engine's stream lock, the way the engine's
    // callback does.
    std::thread audio([&] {
        long long n = 0;
        while (!stop.load())
        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetStreamMutex());
            for (auto* listener : engine.transport.listeners)
            {
                listener->SetTransportTime(td::Time::Samples(n += 64));
                if ((n & 1023) == 0)
                    listener->TransportStart();
                if ((n & 2047) == 0)
                    listener->TransportStop();
            }
            ++calls;
        }
    });
    for (int round = 0; round < 20; ++round)
    {
        OnUi([&] {
            window->DrainTransportMail();
            window->HideBlurbMessage();
            if (round % 5 == 4)
            {
                window->SetController(nullptr);
                window->SetController(&controller);
            }
        });
    }
    EXPECT_TRUE(WaitFor([&] { return calls.load() > 50; }));
    OnUi([&] {
        window->SetController(nullptr);
        window.reset();
    });
    stop = true;
    audio.join();
    EXPECT_TRUE(engine.transport.listeners.empty());
}
} // namespace
