// A soak device started with a clock offset: its wall clock runs that far
// ahead of (or behind) the machine's through every part the product reads
// it with, while its monotonic clock stays the machine's.

#include "SoakProcesses.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace td::soak
{
namespace
{
juce::int64 WallMs()
{
    return juce::Time::currentTimeMillis();
}

juce::int64 SteadyMs()
{
    using namespace std::chrono;
    return juce::int64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TEST(SoakClock, ADevicesWallClockRunsAheadOrBehindByItsOffset)
{
    td::test::TempFolder folder;
    ServiceProcess service(folder.GetChild("service"), CLOUDSVC_PATH, 2);
    ASSERT_TRUE(service.Start()) << service.Errors();
    DeviceProcess::Options options;
    options.program = SOAK_DEVICE_PATH;
    options.home = folder.GetChild("device0");
    options.serviceUrl = service.BaseUrl();
    options.withView = false;
    DeviceProcess device(options);

    // Two lives of one device: three days less a few seconds ahead, then two
    // minutes behind.
    for (const long long offset : {3LL * 86400 - 7, -125LL})
    {
        SCOPED_TRACE("offset " + std::to_string(offset) + " s");
        device.SetClockOffset(offset);
        std::string error;
        ASSERT_TRUE(device.Start(error)) << error << "\n" << device.Errors();
        const auto wall0 = WallMs();
        const auto steady0 = SteadyMs();
        const auto a = device.Call("clock", 120000, error);
        const auto steady1 = SteadyMs();
        const auto wall1 = WallMs();
        ASSERT_TRUE(a.isObject() && bool(a["ok"])) << error;
        EXPECT_EQ(offset, juce::int64(a["offset"]));
        const juce::int64 shiftMs = offset * 1000;
        // Read between the two readings of this process's clock (each
        // truncated to the millisecond).
        for (const char* name : {"juce", "chrono", "sqlite"})
        {
            ASSERT_TRUE(a.hasProperty(name)) << name;
            const juce::int64 t = a[name];
            EXPECT_GE(t, wall0 + shiftMs - 1) << name;
            EXPECT_LE(t, wall1 + shiftMs + 1) << name;
        }
        const juce::int64 seconds = a["time"];
        EXPECT_GE(seconds, wall0 / 1000 + offset);
        EXPECT_LE(seconds, wall1 / 1000 + offset);
        const juce::int64 steady = a["steady"];
        EXPECT_GE(steady, steady0);
        EXPECT_LE(steady, steady1);

        juce::var last;
        EXPECT_TRUE(device.Quit(120000, last, error)) << error << "\n" << device.Errors();
    }
    EXPECT_FALSE(HasSanitizerReport(device.Errors())) << device.Errors();
}
} // namespace
} // namespace td::soak
