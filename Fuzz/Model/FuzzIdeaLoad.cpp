// Loads arbitrary bytes as a whole idea document (header, attributes, tags,
// idea sink, metronome, loop, tracks with their clips, regions and effect
// parameters) the two ways the product does: as a temporary document that
// summarises an idea file, and as the open idea bound to an engine. An idea
// that loads must save and load again.
//
// The idea lies in a folder of its own whose "Audio" folder holds one take,
// so that stored clips can name a real file.
//
// Seed files: TD_FUZZ_WRITE_SEEDS=<folder> fuzz_model_idea writes a few valid
// idea documents into <folder> and exits.

#include "Engine/Engine.h"
#include "Engine/IEngineOwner.h"
#include "Model/IIdeaModelHost.h"
#include "Model/TDDocument.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using namespace td;

struct Fixture : IIdeaModelHost, IEngineOwner
{
    Engine engine;
    juce::File root;
    juce::File document;
    juce::File resaved;

    IEngine* GetEngineController() override { return &engine; }
    IDatabaseController* GetDatabaseController() override { return nullptr; }
    ICloudSyncController* GetCloudSyncController() override { return nullptr; }
    void ModelChanged(bool) override {}
    std::vector<std::string> GetIdeaIconNames() override { return {"a.png"}; }
    std::vector<juce::Colour> GetIconColors() override { return {juce::Colours::red}; }
};

Fixture*& TheFixture()
{
    static Fixture* fixture = nullptr;
    return fixture;
}

void RemoveRoot()
{
    if (Fixture* f = TheFixture())
    {
        f->root.deleteRecursively();
        TheFixture() = nullptr;
        delete f;
    }
}

std::unique_ptr<TDDocument> MakeDocument(Fixture& f)
{
    auto doc = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    doc->SetController(&f);
    return doc;
}

void WriteTake(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    juce::AudioBuffer<float> audio(1, 4410);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(0, i, 0.25f * float(i % 100) / 100.0f);
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

void WriteSeeds(Fixture& f, const char* folder)
{
    const juce::File out(folder);
    out.createDirectory();
    for (int seed = 0; seed < 3; ++seed)
    {
        auto doc = MakeDocument(f);
        doc->Initialize(f.document.getFullPathName().toStdString());
        Idea& idea = *doc->GetIdea();
        for (int t = 0; t < seed * 2; ++t)
            idea.AddTrack(nullptr);
        if (seed > 0)
            idea.GetTrack(0)->AddAudioClip(f.document.getSiblingFile("Audio").getChildFile("take.wav"), false, 441, 0, -1);
        if (seed > 1)
        {
            idea.GetTrack(2)->AddAudioClip(f.document.getSiblingFile("Audio").getChildFile("take.wav"), false, 0, 441, 2000);
            idea.GetAttributes().SetTags({"rock", "demo"});
            idea.GetAttributes().SetNotes("notes");
        }
        doc->changed();
        doc->saveDocument(out.getChildFile("seed" + juce::String(seed + 1) + ".td"));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char path[] = "/tmp/fuzz_model_idea_XXXXXX";
    if (::mkdtemp(path) == nullptr)
        return 0;
    // The configuration (ideas and cache folders) lives in the fuzzer's own
    // home, never the user's.
    ::setenv("HOME", path, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(path) + "/config").c_str(), 1);

    auto* f = new Fixture();
    TheFixture() = f;
    f->engine.SetController(f);
    f->root = juce::File(path);
    const juce::String uuid = "00112233445566778899aabbccddeeff";
    const juce::File folder = f->root.getChildFile("ideas").getChildFile(uuid);
    folder.getChildFile("Audio").createDirectory();
    WriteTake(folder.getChildFile("Audio").getChildFile("take.wav"));
    f->document = folder.getChildFile(uuid + ".td");
    f->resaved = f->root.getChildFile("resaved").getChildFile("resaved.td");
    f->resaved.getParentDirectory().getChildFile("Audio").createDirectory();
    std::atexit(RemoveRoot);

    if (const char* seeds = std::getenv("TD_FUZZ_WRITE_SEEDS"))
    {
        WriteSeeds(*f, seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture* f = TheFixture();
    if (f == nullptr || !f->document.replaceWithData(data, size))
        return 0;

    // As a temporary document, summarised with its files.
    juce::String summary;
    TDDocument::LoadIdeaAttributesJSONString(f, f->document, summary);

    // As the open idea; what loads must save and load again.
    auto doc = MakeDocument(*f);
    doc->Initialize(f->document.getFullPathName().toStdString());
    if (doc->LoadFromFile(f->document) != Ok)
        return 0;
    doc->changed();
    if (!doc->saveDocument(f->resaved).wasOk())
    {
        std::fprintf(stderr, "a loaded idea failed to save\n");
        std::abort();
    }
    // The copy's clips are looked for in its own audio folder.
    f->document.getSiblingFile("Audio").copyDirectoryTo(f->resaved.getSiblingFile("Audio"));
    auto again = MakeDocument(*f);
    again->Initialize(f->resaved.getFullPathName().toStdString());
    if (again->LoadFromFile(f->resaved) != Ok)
    {
        std::fprintf(stderr, "a saved idea failed to load\n");
        std::abort();
    }
    return 0;
}
