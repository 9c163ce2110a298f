// Library changes made on worker threads reach the browser as posted
// reloads, while it lists, scrolls and finally goes away.

#include "UI/Browser/BrowserFixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;

class BrowserLibraryThreads : public BrowserFixture
{
};

TEST_F(BrowserLibraryThreads, WorkersChangeTheLibraryWhileTheBrowserReloads)
{
    library->AddMany(20, false);
    MakeBrowser(600, 400);
    std::atomic<bool> go{ false };
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([this, w, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 15; ++i)
                library->Add("Worker " + std::to_string(w) + " idea " + std::to_string(i), i, 0, 0, false);
        });
    go = true;
    for (int i = 0; i < 10; ++i)
        OnUi([this] { browser->ScrollBy(30); });
    for (auto& t : workers)
        t.join();
    FlushMessages();
    EXPECT_TRUE(WaitFor([this] { return browser->GetListedIdeas().size() == 50u; }));

    // The browser goes while a worker keeps changing the library.
    std::atomic<bool> stop{ false };
    std::thread late([this, &stop] {
        for (int i = 0; i < 30 && !stop.load(); ++i)
            library->Add("Late " + std::to_string(i), i, 0, 0, false);
    });
    OnUi([this] { browser.reset(); });
    stop = true;
    late.join();
    FlushMessages();
}
} // namespace
