// Saving and loading a four-track idea with 200 clips, and writing the JSON
// summaries of 1,000 ideas. Each reports, beside its own time, how many times
// slower it is than its bare-file peer, the counter "x_bare":
//  - a save against bare crash-safe replaces of the two files a save writes,
//    the document and its summary, with the same bytes (for each: write a
//    temporary file, fsync it, rename it over the file, fsync its folder),
//    one pair after each save, goal 3x;
//  - a load against opening and reading the document and the 400 files of
//    its clips (audio and peak caches) whole, goal 3x;
//  - a summary write against a bare crash-safe replace of the same text.

#include "Core/IAppConfig.h"
#include "Engine/Engine.h"
#include "Engine/IEngineOwner.h"
#include "Model/ICloudSyncController.h"
#include "Model/IIdeaModelHost.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace td;
using Clock = std::chrono::steady_clock;

// The benchmarks' own home: the configuration's folders live there.
struct Home
{
    Home()
    {
        char path[] = "/tmp/bench_model_XXXXXX";
        if (::mkdtemp(path) != nullptr)
        {
            root = juce::File(path);
            ::setenv("HOME", path, 1);
            ::setenv("XDG_CONFIG_HOME", (std::string(path) + "/config").c_str(), 1);
        }
    }
    ~Home() { root.deleteRecursively(); }
    juce::File root;
};

Home& TheHome()
{
    static Home home;
    return home;
}

struct Host : IIdeaModelHost, IEngineOwner
{
    Engine engine;
    Host() { engine.SetController(this); }
    IEngine* GetEngineController() override { return &engine; }
    IDatabaseController* GetDatabaseController() override { return nullptr; }
    ICloudSyncController* GetCloudSyncController() override { return nullptr; }
    void ModelChanged(bool) override {}
    std::vector<std::string> GetIdeaIconNames() override { return {"a.png"}; }
    std::vector<juce::Colour> GetIconColors() override { return {juce::Colours::red}; }
};

std::unique_ptr<TDDocument> MakeDocument(Host& host)
{
    auto doc = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    doc->SetController(&host);
    return doc;
}

void WriteClipFile(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    juce::AudioBuffer<float> audio(1, 4410);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(0, i, 0.1f * float(i % 50) / 50.0f);
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// A four-track idea whose tracks hold 50 clips each, one after the other.
std::unique_ptr<TDDocument> MakeBigIdea(Host& host)
{
    TheHome();
    auto doc = MakeDocument(host);
    doc->Initialize({});
    Idea& idea = *doc->GetIdea();
    for (int t = 0; t < 4; ++t)
        idea.AddTrack(nullptr);
    const juce::File audio(juce::String(idea.GetAudioFolder()));
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 50; ++c)
        {
            const juce::File file = audio.getChildFile("t" + juce::String(t) + "c" + juce::String(c) + ".wav");
            WriteClipFile(file);
            idea.GetTrack(t)->AddAudioClip(file, false, (long long) c * 5000, 0, -1);
        }
    return doc;
}

// The bare crash-safe replace: what any careful program does at least.
bool BareAtomicReplace(const juce::File& target, const void* data, size_t bytes)
{
    const std::string path = target.getFullPathName().toStdString();
    const std::string temp = path + ".bare-tmp";
    const int fd = ::open(temp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, data, bytes) == static_cast<ssize_t>(bytes);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    const int dir = ::open(target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ok = ::fsync(dir) == 0 && ok;
        ::close(dir);
    }
    return ok;
}

double BareReplaceSeconds(const juce::File& target, const juce::MemoryBlock& bytes, int times)
{
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i)
        BareAtomicReplace(target, bytes.getData(), bytes.getSize());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens, sizes and reads a whole file; the bytes read.
size_t BareRead(const juce::File& file, std::vector<char>& buffer)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    size_t total = 0;
    if (::fstat(fd, &st) == 0)
    {
        buffer.resize(static_cast<size_t>(st.st_size) + 1);
        for (;;)
        {
            const auto n = ::read(fd, buffer.data() + total, buffer.size() - total);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
            if (total == buffer.size())
                break;
        }
    }
    ::close(fd);
    return total;
}

void BM_SaveFourTrackIdeaWith200Clips(benchmark::State& state)
{
    Host host;
    auto doc = MakeBigIdea(host);
    const juce::File file = doc->getFile();
    // The bytes the bare replace writes: the document as a save writes it.
    doc->changed();
    if (!doc->saveDocument(file).wasOk())
        state.SkipWithError("save failed");
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    const juce::File bareFile = file.getSiblingFile("bare.bin");
    // And the summary beside the other summaries, as the save writes it.
    const juce::File summaryFile = GetIdeaJsonFile(file, false);
    juce::MemoryBlock summaryBytes;
    if (!summaryFile.loadFileAsData(summaryBytes) || summaryBytes.getSize() == 0)
        state.SkipWithError("the save wrote no summary");
    const juce::File bareSummary = summaryFile.getSiblingFile("bare-summary.json");
    // Each save is followed by one bare replace, timed on its own, so the
    // two meet the same state of the disk and its file system (which drifts
    // as files are made and removed: timed one loop after the other, the
    // ratio of the same code ranged from 2.6x to 4.7x between repetitions).
    double seconds = 0.0;
    double bare = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        doc->changed();
        if (!doc->saveDocument(file).wasOk())
            state.SkipWithError("save failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        bare += BareReplaceSeconds(bareFile, bytes, 1);
        bare += BareReplaceSeconds(bareSummary, summaryBytes, 1);
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(bytes.getSize() + summaryBytes.getSize());
    state.counters["x_bare"] = bare > 0 ? seconds / bare : 0.0;
}
BENCHMARK(BM_SaveFourTrackIdeaWith200Clips)->Unit(benchmark::kMillisecond);

void BM_LoadFourTrackIdeaWith200Clips(benchmark::State& state)
{
    Host host;
    juce::File file;
    {
        auto doc = MakeBigIdea(host);
        doc->SaveToFile();
        file = doc->getFile();
    }
    int loads = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        auto doc = MakeDocument(host);
        doc->Initialize(file.getFullPathName().toStdString());
        if (doc->LoadFromFile(file) != Ok)
            state.SkipWithError("load failed");
        ++loads;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The document and every file of its folder's audio: clips and caches.
    std::vector<juce::File> files{file};
    for (const auto& entry : juce::RangedDirectoryIterator(file.getSiblingFile(TDDocument::kAudioFolderName), false,
                                                          "*", juce::File::findFiles))
        files.push_back(entry.getFile());
    std::vector<char> buffer;
    size_t read = 0;
    const auto bareStart = Clock::now();
    for (int i = 0; i < loads; ++i)
        for (const auto& f : files)
            read += BareRead(f, buffer);
    const double bare = std::chrono::duration<double>(Clock::now() - bareStart).count();
    benchmark::DoNotOptimize(read);
    state.counters["files"] = double(files.size());
    state.counters["x_bare"] = bare > 0 ? seconds / bare : 0.0;
}
BENCHMARK(BM_LoadFourTrackIdeaWith200Clips)->Unit(benchmark::kMillisecond);

void BM_JsonSummariesOf1000Ideas(benchmark::State& state)
{
    Host host;
    auto doc = MakeDocument(host);
    TheHome();
    doc->Initialize({});
    Idea& idea = *doc->GetIdea();
    for (int t = 0; t < 4; ++t)
        idea.AddTrack(nullptr);
    idea.GetAttributes().SetTags({"rock", "demo", "sketch"});
    idea.GetAttributes().SetNotes("verse, chorus, bridge");
    const juce::File cache(juce::String(IAppConfig::GetInstance()->GetIdeasCacheFolder()));
    const juce::File bench = cache.getChildFile("bench");
    bench.createDirectory();

    int rounds = 0;
    juce::String last;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
        {
            idea.GetAttributes().SetName("idea " + std::to_string(i));
            juce::String text;
            idea.GetAttributes().ToJSONString(text, true);
            WriteIdeaJsonFile(bench.getChildFile(juce::String(i) + ".json"), text);
            last = text;
        }
        ++rounds;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const juce::MemoryBlock bytes(last.toRawUTF8(), last.getNumBytesAsUTF8() + 1);
    const auto bareStart = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 1000; ++i)
            BareAtomicReplace(bench.getChildFile("bare" + juce::String(i) + ".json"), bytes.getData(), bytes.getSize());
    const double bare = std::chrono::duration<double>(Clock::now() - bareStart).count();
    state.counters["x_bare"] = bare > 0 ? seconds / bare : 0.0;
    bench.deleteRecursively();
}
BENCHMARK(BM_JsonSummariesOf1000Ideas)->Unit(benchmark::kMillisecond);
} // namespace
