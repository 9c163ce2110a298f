// Sync passes of the product's cloud client against the reference service
// (cloudsvc as a child process on loopback), each beside the same requests
// made directly with cpp-httplib over one kept-alive connection:
//
// - BM_InStepPass: a library pass over 2,000 ideas that are in step (the
//   full listing each time). Reports the pass, the bare requests plus the
//   reading of the summaries, and their ratio (goal: within 2x).
// - BM_UploadNewIdeas: one pass that uploads 2,000 new small ideas (summary
//   post and three files each). Reports the pass in seconds (goal: within
//   60 s on loopback), the bare requests and their ratio.
//
// A row reports only passes that ran to their end: a set-up write, a pass or
// its downloads that did not finish, or a pass that left an idea out of step
// (pending, marked modified, or without its cloud copy) fail the row
// (SkipWithError); the next pass never starts beside one still running.

#include "CloudServiceFixture.h"
#include "Model/IdeaJsonFiles.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;
using Clock = std::chrono::steady_clock;

// How long a pass's downloads may take before the row fails; far beyond what
// a pass takes on a loaded machine, only there so that a hung pass ends the
// run with an error instead of never.
constexpr int kPassLimitMs = 10 * 60 * 1000;

void FailRow(benchmark::State& state, const std::string& what, int result)
{
    state.SkipWithError((what + " (result " + std::to_string(result) + ")").c_str());
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

td::CloudSync::Options ClientOptions()
{
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 120000;
    return options;
}

std::unique_ptr<httplib::Client> BareClient(const CloudServiceProcess& service)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", service.Port());
    client->set_keep_alive(true);
    // As the product's client does: a request's body does not wait for the
    // acknowledgement of its head.
    client->set_tcp_nodelay(true);
    client->set_read_timeout(60, 0);
    return client;
}

std::string SummaryText(const juce::String& uuid, int revision, const juce::String& userId,
                        const juce::StringArray& files)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("UUID", uuid);
    o->setProperty("Name", "Idea " + uuid.substring(0, 6));
    o->setProperty("FileName", uuid + ".td");
    o->setProperty("Revision", revision);
    o->setProperty("Modified", 0);
    o->setProperty("UserId", userId);
    o->setProperty("UserName", "musician");
    juce::Array<juce::var> names;
    for (const auto& f : files)
        names.add(f);
    o->setProperty("Files", names);
    return td::IdeaJsonToText(juce::var(o)).toStdString();
}

// The summary post and the file uploads of one idea, made directly.
bool PostIdea(httplib::Client& client, const std::string& key, const std::string& summary)
{
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    body->setProperty("Idea", juce::String::fromUTF8(summary.c_str()));
    const auto text = juce::JSON::toString(juce::var(body), true).toStdString();
    const auto res = client.Post("/api/Tidemark/Idea", text, "application/json");
    return res && res->body.find("\"Result\":0") != std::string::npos;
}

bool PostFile(httplib::Client& client, const std::string& key, const std::string& uuid, const std::string& name,
              const std::string& bytes, int revision)
{
    const httplib::MultipartFormDataItems items = {{"file", bytes, name, "application/octet-stream"}};
    const auto path = "/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + uuid + "&fileName=" + name
                      + "&modificationTime=1000&revision=" + std::to_string(revision);
    const auto res = client.Post(path, items);
    return res && res->body.find("\"Result\":0") != std::string::npos;
}

// How many of `ideas` the device does not hold in step with the service
// after a pass: still pending, marked modified, or without a cloud copy of
// the summary's revision (a summary write of the pass failed).
int CountNotInStep(SyncDevice& device, const std::vector<juce::Uuid>& ideas)
{
    int count = 0;
    for (const auto& uuid : ideas)
    {
        const auto local = device.ReadSummary(uuid);
        const auto cloud = device.ReadSummary(uuid, true);
        const bool inStep = !device.Sync().IsIdeaPendingSync(uuid) && local.isObject() && cloud.isObject()
                            && !static_cast<bool>(local.getProperty("Modified", true))
                            && static_cast<int>(local.getProperty("Revision", -1))
                                   == static_cast<int>(cloud.getProperty("Revision", -2));
        count += inStep ? 0 : 1;
    }
    return count;
}

std::string FileText(const juce::File& file)
{
    const auto bytes = td::test::ReadBytes(file);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

void BM_InStepPass(benchmark::State& state)
{
    const int ideas = static_cast<int>(state.range(0));
    CloudServiceProcess service;
    if (!service.IsRunning())
    {
        state.SkipWithError("cloudsvc did not start");
        return;
    }
    std::string userId;
    const auto key = service.CreateUserAndLogOn("bench", "secret-1", &userId);
    td::test::TempFolder temp;
    SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId, ClientOptions());

    // The same library on the service and on the device, in step.
    auto bare = BareClient(service);
    std::vector<juce::Uuid> library;
    for (int i = 0; i < ideas; ++i)
    {
        const juce::Uuid uuid;
        library.push_back(uuid);
        const auto text = uuid.toString();
        const auto summary = SummaryText(text, 1, juce::String(userId), {text + ".td"});
        if (!PostIdea(*bare, key, summary) || !PostFile(*bare, key, text.toStdString(), (text + ".td").toStdString(), "doc", 1))
        {
            state.SkipWithError("seeding the service failed");
            return;
        }
        if (!device.DocumentOf(uuid).getParentDirectory().createDirectory()
            || !device.DocumentOf(uuid).replaceWithText("doc")
            || td::WriteIdeaJsonFile(device.CacheFolder().getChildFile(text + ".json"),
                                     juce::String::fromUTF8(summary.c_str()))
                   != td::Ok)
        {
            state.SkipWithError("the library could not be written");
            return;
        }
    }
    device.SetLastSyncTime(0);
    // The cloud copies arrive; the passes measured start only once they are all there.
    if (const auto result = device.SyncAndWait(juce::Uuid::null(), true, kPassLimitMs); result != td::Ok)
    {
        FailRow(state, "the first pass did not finish", result);
        return;
    }
    if (const int behind = CountNotInStep(device, library); behind != 0)
    {
        state.SkipWithError((std::to_string(behind) + " ideas not in step after the first pass").c_str());
        return;
    }

    double passSeconds = 0, bareSeconds = 0;
    for (auto _ : state)
    {
        device.SetLastSyncTime(0); // the full listing every time
        auto start = Clock::now();
        const auto result = device.SyncAndWait(juce::Uuid::null(), true, kPassLimitMs);
        passSeconds += SecondsSince(start);
        if (result != td::Ok)
        {
            FailRow(state, "the pass did not finish", result);
            break;
        }

        // The requests of the pass, made directly, and the summaries read.
        start = Clock::now();
        size_t bytes = 0;
        for (const auto& path : {std::string("/api/Tidemark/IdeaId?sessionKey=&lastSyncTime=1"),
                                 "/api/Tidemark/IdeaId?sessionKey=" + key, "/api/Tidemark/Ideas?sessionKey=" + key})
            if (auto res = bare->Get(path))
                bytes += res->body.size();
        for (const auto& file : device.CacheFolder().findChildFiles(juce::File::findFiles, false, "*.json"))
            bytes += td::test::ReadBytes(file).getSize();
        bareSeconds += SecondsSince(start);
        benchmark::DoNotOptimize(bytes);
        // A pass that left an idea behind did not do the work it is timed for.
        if (const int behind = CountNotInStep(device, library); behind != 0)
        {
            state.SkipWithError((std::to_string(behind) + " ideas not in step after a pass").c_str());
            break;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["passMs"] = passSeconds * 1000.0 / n;
    state.counters["bareMs"] = bareSeconds * 1000.0 / n;
    state.counters["ratio"] = bareSeconds > 0 ? passSeconds / bareSeconds : 0.0;
}
BENCHMARK(BM_InStepPass)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UploadNewIdeas(benchmark::State& state)
{
    const int ideas = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        CloudServiceProcess service;
        CloudServiceProcess bareService;
        if (!service.IsRunning() || !bareService.IsRunning())
        {
            state.SkipWithError("cloudsvc did not start");
            return;
        }
        std::string userId, bareUserId;
        const auto key = service.CreateUserAndLogOn("bench", "secret-1", &userId);
        const auto bareKey = bareService.CreateUserAndLogOn("bench", "secret-1", &bareUserId);
        td::test::TempFolder temp;
        SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId, ClientOptions());
        std::vector<juce::Uuid> made;
        for (int i = 0; i < ideas; ++i)
            made.push_back(device.CreateIdea("New " + juce::String(i), 440.0, 0.02));

        auto start = Clock::now();
        const auto result = device.SyncAndWait(juce::Uuid::null(), true, kPassLimitMs);
        const double passSeconds = SecondsSince(start);
        if (result != td::Ok)
        {
            FailRow(state, "the upload pass did not finish", result);
            break;
        }

        // The same uploads made directly, to a second service.
        auto bare = BareClient(bareService);
        start = Clock::now();
        int failed = 0;
        for (const auto& uuid : made)
        {
            const auto text = uuid.toString();
            const auto preview = device.AudioOf(uuid, text + ".wav");
            const auto take = device.AudioOf(uuid, "take1.wav");
            const auto summary =
                SummaryText(text, 1, juce::String(bareUserId), {text + ".flac", "take1.wav", text + ".td"});
            const auto id = text.toStdString();
            if (!PostIdea(*bare, bareKey, summary)
                || !PostFile(*bare, bareKey, id, id + ".flac", FileText(preview), 1)
                || !PostFile(*bare, bareKey, id, "take1.wav", FileText(take), 1)
                || !PostFile(*bare, bareKey, id, id + ".td", FileText(device.DocumentOf(uuid)), 1))
                ++failed;
        }
        const double bareSeconds = SecondsSince(start);

        int pending = 0;
        for (const auto& uuid : made)
            pending += device.Sync().IsIdeaPendingSync(uuid) ? 1 : 0;
        // A pass that left ideas behind did not do the work it is timed for.
        const int behind = CountNotInStep(device, made);
        if (behind != 0 || failed != 0)
        {
            state.SkipWithError((std::to_string(behind) + " of " + std::to_string(ideas)
                                 + " ideas not in step after the pass (" + std::to_string(pending)
                                 + " still pending), " + std::to_string(failed) + " bare uploads failed")
                                    .c_str());
            break;
        }
        state.counters["passSeconds"] = passSeconds;
        state.counters["bareSeconds"] = bareSeconds;
        state.counters["ratio"] = bareSeconds > 0 ? passSeconds / bareSeconds : 0.0;
        state.counters["stillPending"] = pending;
        state.counters["bareFailed"] = failed;
    }
}
BENCHMARK(BM_UploadNewIdeas)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1);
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
