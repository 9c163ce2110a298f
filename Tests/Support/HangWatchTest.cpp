// The hang watch of the shared test main: a test that never ends prints the
// stack of every thread, its own waiting one among them, and aborts before
// ctest would stop it without a word. The hanging test is disabled; the
// ctest entry runs it with a limit of a few seconds and reads its output.

#include <gtest/gtest.h>

#include <future>

namespace
{
void WaitsForALatchNobodyOpens()
{
    std::promise<void> never;
    never.get_future().wait();
}
} // namespace

TEST(HangWatch, DISABLED_HangsForGood)
{
    WaitsForALatchNobodyOpens();
}
