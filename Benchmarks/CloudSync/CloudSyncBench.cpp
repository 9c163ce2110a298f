// Library sync passes against the local test service: wall time, pending
// list reads and read calls for libraries of 10 / 500 / 2,000 ideas with 0 or
// 100 ideas pending; and the longest stall of a message-thread caller of the
// Sync button (the request itself and the busy polls) while a pass runs with
// service latencies of 0, 200 ms and 2 s.
//
// A row reports only passes that ran to their end: a set-up write, a pass or
// its downloads that did not finish fail the row (SkipWithError), and the
// next pass never starts beside one still running.

#include "CloudSync/CloudPendingList.h"
#include "Model/IdeaJsonFiles.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

// How long a pass's downloads may take before the row fails; far beyond what
// a pass takes on a loaded machine, only there so that a hung pass ends the
// run with an error instead of never.
constexpr int kPassLimitMs = 10 * 60 * 1000;

void FailRow(benchmark::State& state, const std::string& what, int result)
{
    state.SkipWithError((what + " (result " + std::to_string(result) + ")").c_str());
}

long long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return 0;
}

// A device whose library of `ideas` ideas is in step with the service.
// False when a file of the device could not be written.
bool SeedLibrary(FakeCloudService& service, SyncDevice& device, int ideas, int pending)
{
    for (int i = 0; i < ideas; ++i)
    {
        const juce::Uuid uuid;
        const auto text = uuid.toString();
        auto* o = new juce::DynamicObject();
        o->setProperty("UUID", text);
        o->setProperty("Name", "Idea " + juce::String(i));
        o->setProperty("FileName", text + ".td");
        o->setProperty("Revision", 1);
        o->setProperty("Modified", 0);
        o->setProperty("UserId", "user-1");
        o->setProperty("Files", juce::Array<juce::var>{text + ".td"});
        const auto json = td::IdeaJsonToText(juce::var(o));
        FakeCloudService::StoredIdea stored;
        stored.ideaJson = json;
        stored.revision = 1;
        stored.files[(text + ".td").toStdString()] = {"doc", 1000, 1};
        service.Seed(text.toStdString(), stored);
        if (!device.DocumentOf(uuid).getParentDirectory().createDirectory()
            || !device.DocumentOf(uuid).replaceWithText("doc")
            || td::WriteIdeaJsonFile(device.CacheFolder().getChildFile(text + ".json"), json) != td::Ok
            || td::WriteIdeaJsonFile(device.CacheFolder().getChildFile(text + "_cloud.json"), json) != td::Ok)
            return false;
    }
    for (int i = 0; i < pending; ++i)
        if (device.Sync().SetIdeaPendingSync(juce::Uuid(), true) != td::Ok) // saved here, not yet uploaded
            return false;
    return true;
}

void BM_LibraryPass(benchmark::State& state)
{
    const int ideas = static_cast<int>(state.range(0));
    const int pending = static_cast<int>(state.range(1));
    td::test::TempFolder temp;
    FakeCloudService service;
    SyncDevice device(temp.GetChild("device"), service.GetBaseUrl());
    if (!SeedLibrary(service, device, ideas, pending))
    {
        state.SkipWithError("the library could not be written");
        return;
    }
    juce::int64 pendingReads = 0;
    long long readCalls = 0;
    for (auto _ : state)
    {
        td::CloudPendingList::ForgetCache();
        const auto reads = td::CloudPendingList::GetReadCount();
        const auto calls = ReadCalls();
        const auto result = device.SyncAndWait(juce::Uuid::null(), true, kPassLimitMs);
        pendingReads += td::CloudPendingList::GetReadCount() - reads;
        readCalls += ReadCalls() - calls;
        if (result != td::Ok)
        {
            FailRow(state, "the pass did not finish", result);
            break;
        }
    }
    state.counters["pendingListReads"] =
        benchmark::Counter(static_cast<double>(pendingReads), benchmark::Counter::kAvgIterations);
    state.counters["readCalls"] = benchmark::Counter(static_cast<double>(readCalls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LibraryPass)
    ->Args({10, 0})
    ->Args({10, 100})
    ->Args({500, 0})
    ->Args({500, 100})
    ->Args({2000, 0})
    ->Args({2000, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The Sync button on the message thread: the request, then the busy polls of
// the window while the pass runs. Reports the longest single call.
void BM_SyncButtonStall(benchmark::State& state)
{
    const int latencyMs = static_cast<int>(state.range(0));
    td::test::TempFolder temp;
    FakeCloudService service;
    SyncDevice device(temp.GetChild("device"), service.GetBaseUrl());
    if (!SeedLibrary(service, device, 20, 0))
    {
        state.SkipWithError("the library could not be written");
        return;
    }
    service.override = [latencyMs](const td::test::HttpRequest&, td::test::HttpResponse&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
        return false;
    };
    double longestMs = 0;
    for (auto _ : state)
    {
        auto timed = [&](auto&& call) {
            const auto start = std::chrono::steady_clock::now();
            call();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestMs = std::max(longestMs, ms);
        };
        td::Result started = td::Ok;
        timed([&] { started = device.Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0); });
        if (started != td::Ok)
        {
            FailRow(state, "the pass did not start", started);
            break;
        }
        bool busy = true;
        while (busy)
        {
            timed([&] { busy = device.Sync().IsSyncing(juce::Uuid::null()); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The next pass, or the end of the row, only once this one's downloads are done.
        if (!device.WaitForDownloads(kPassLimitMs))
        {
            FailRow(state, "the pass's downloads did not finish", td::Incomplete);
            break;
        }
    }
    state.counters["longestStallMs"] = longestMs;
}
BENCHMARK(BM_SyncButtonStall)->Arg(0)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    td::test::CreateSandboxHome();
    juce::ScopedJuceInitialiser_GUI juce; // this thread is the message thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    td::test::RemoveSandboxHome(td::test::GetSandboxHome());
    return 0;
}
