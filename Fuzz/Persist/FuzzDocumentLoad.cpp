// Loads arbitrary bytes as a document, from a file through its table of
// contents and from memory, with a small hierarchy of saved objects: nested
// listed objects, strings, counted vectors and schema generations. A document
// that loads must save and load again.
//
// Seed files: TD_FUZZ_WRITE_SEEDS=<folder> fuzz_persist_document writes a few
// valid documents into <folder> and exits.

#include "Persist/KPSPersist.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace td;

// The chunk id under which `FuzzValue` objects are written.
constexpr uint32_t kIdValue = KPSMakeChunkID("fval");

// Unlisted leaf: three fixed fields.
class FuzzRegion : public KPSPersistObject
{
public:
    uint32_t GetPersistID() override { return kChunkIdRegion; }
    // The same `Persist` both saves and loads, depending on the ddx, so the fields go in this
    // fixed order in both directions. Any schema other than 0 is refused.
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override
    {
        if (schema != 0)
            return Failed;
        TD_PERSIST_XFER(ddx.Xfer(&start));
        TD_PERSIST_XFER(ddx.Xfer(&end));
        TD_PERSIST_XFER(ddx.Xfer(&muted));
        return Ok;
    }
    long long start = 0;
    long end = 0;
    bool muted = false;
};

// Unlisted value with a nested copy of itself, to let inputs nest deeply.
class FuzzValue : public KPSPersistObject
{
public:
    uint32_t GetPersistID() override { return kIdValue; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override
    {
        if (schema != 0)
            return Failed;
        TD_PERSIST_XFER(ddx.Xfer(&number));
        TD_PERSIST_XFER(ddx.Xfer(&guid));
        // When saving, the flag comes from whether `inner` is set. When loading, the flag read
        // from input decides whether an inner value is created before it is transferred. Inputs
        // can therefore nest as deep as their bytes allow.
        uint8_t hasInner = inner != nullptr ? 1 : 0;
        TD_PERSIST_XFER(ddx.Xfer(&hasInner));
        if (ddx.IsLoading())
            inner = hasInner != 0 ? std::make_unique<FuzzValue>() : nullptr;
        if (inner != nullptr)
            TD_PERSIST_XFER(ddx.Xfer(inner.get()));
        return Ok;
    }
    double number = 0;
    TD_GUID guid;
    std::unique_ptr<FuzzValue> inner;
};

// Listed, with generations: 0 name and values, 1 gain and regions, 2 (only
// written by the seed maker, as a newer version would) a comment.
class FuzzTrack : public KPSPersistObject
{
public:
    // The schema given here is what `GetSchemaNumber` reports. Each case below transfers only the
    // fields its generation adds.
    explicit FuzzTrack(uint16_t schema = 1) : m_schema(schema) {}
    uint32_t GetPersistID() override { return kChunkIdTrack; }
    uint16_t GetSchemaNumber() override { return m_schema; }
    Result NeedTOCEntry() override { return Ok; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override
    {
        switch (schema)
        {
        case 0:
        {
            TD_PERSIST_XFER(ddx.Xfer(&name));
            uint32_t count = static_cast<uint32_t>(values.size());
            TD_PERSIST_XFER(ddx.Xfer(&count));
            if (ddx.IsLoading())
            {
                // The count comes from input, so it goes to `CheckCount` with the size of one
                // element before any vector of `count` elements is allocated.
                TD_PERSIST_XFER(ddx.CheckCount(count, sizeof(int)));
                values.assign(count, 0);
            }
            for (auto& v : values)
                TD_PERSIST_XFER(ddx.Xfer(&v));
            TD_PERSIST_XFER(ddx.Xfer(&value));
            return Ok;
        }
        case 1:
        {
            TD_PERSIST_XFER(ddx.Xfer(&gain));
            uint32_t count = static_cast<uint32_t>(regions.size());
            TD_PERSIST_XFER(ddx.Xfer(&count));
            if (ddx.IsLoading())
            {
                // Each region is transferred as an object, so the per-element size given here is a
                // chunk header. `clear()` keeps a reused track from appending to old regions.
                TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
                regions.clear();
                for (uint32_t i = 0; i < count; ++i)
                    regions.push_back(std::make_unique<FuzzRegion>());
            }
            for (auto& r : regions)
                TD_PERSIST_XFER(ddx.Xfer(r.get()));
            return Ok;
        }
        case 2:
            TD_PERSIST_XFER(ddx.Xfer(&comment));
            return Ok;
        default:
            // An unknown generation is reported as a failure through the same macro as a failed
            // transfer.
            TD_PERSIST_XFER(Failed);
            return Ok;
        }
    }
    std::string name;
    std::vector<int> values;
    FuzzValue value;
    float gain = 1.0f;
    std::vector<std::unique_ptr<FuzzRegion>> regions;
    std::string comment;

private:
    uint16_t m_schema;
};

// The listed root: compatibility header, a title and the tracks.
class FuzzDocument : public KPSPersistObject
{
public:
    // Every track created on load gets this schema. Defaulting it to 1 means a plain
    // `FuzzDocument` reads tracks at generation 1.
    explicit FuzzDocument(uint16_t trackSchema = 1) : m_trackSchema(trackSchema) {}
    uint32_t GetPersistID() override { return kChunkIdDocument; }
    Result NeedTOCEntry() override { return Ok; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override
    {
        if (schema != 0)
            return Failed;
        TD_PERSIST_XFER(ddx.Xfer(&compat));
        TD_PERSIST_XFER(ddx.Xfer(&title));
        TD_PERSIST_XFER(ddx.Xfer(&flags));
        // The count starts as the number of tracks for saving and is overwritten by the value read
        // on load.
        uint32_t count = static_cast<uint32_t>(tracks.size());
        TD_PERSIST_XFER(ddx.Xfer(&count));
        if (ddx.IsLoading())
        {
            TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
            tracks.clear();
            for (uint32_t i = 0; i < count; ++i)
                tracks.push_back(std::make_unique<FuzzTrack>(m_trackSchema));
        }
        for (auto& t : tracks)
            TD_PERSIST_XFER(ddx.Xfer(t.get()));
        return Ok;
    }
    KPSDocCompatibility compat;
    std::string title;
    unsigned short flags = 0;
    std::vector<std::unique_ptr<FuzzTrack>> tracks;

private:
    uint16_t m_trackSchema;
};

// This path stays empty until `mkstemp` succeeds, and while it is empty the file-based load is
// skipped.
std::string& TempPath()
{
    static std::string path;
    return path;
}

void RemoveTempFile()
{
    if (!TempPath().empty())
        ::unlink(TempPath().c_str());
}

// An empty input skips `fwrite`, so a null data pointer is never written. The file is closed in
// every case, and the result is true only if both the write and the close succeeded.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

// Saves the loaded document into memory, rewinds, and loads it into a fresh `FuzzDocument`. It
// traps if the save fails, the reload fails, or the track count or title differ.
void CheckRoundTrip(FuzzDocument& doc)
{
    KPSMemoryStream stream;
    {
        KPSPersistDDX ddx(&stream, true, true);
        if (ddx.Xfer(&doc) != Ok)
            __builtin_trap();
    }
    stream.SetPosition(0);
    FuzzDocument again;
    KPSPersistDDX ddx(&stream, false, true);
    if (ddx.Xfer(&again) != Ok || again.tracks.size() != doc.tracks.size() || again.title != doc.title)
        __builtin_trap();
}

// Writes four seed documents: one empty, one with two tracks, one whose tracks are at generation 2
// with a comment, and one with four tracks and flags 0x8001. It exits with 1 if any file cannot be
// saved, and with 0 after all are written.
void WriteSeeds(const std::string& folder)
{
    auto makeDoc = [](uint16_t trackSchema) {
        auto doc = std::make_unique<FuzzDocument>(trackSchema);
        doc->compat.Init(0x703D7464, "TidemarkPlugin", "1.0.0", "1.0", "1.0", "1.0");
        return doc;
    };
    auto addTrack = [](FuzzDocument& doc, uint16_t schema, const std::string& name, int values, int regions) {
        auto track = std::make_unique<FuzzTrack>(schema);
        track->name = name;
        // With three values, this gives -7, 993 and 1993.
        for (int i = 0; i < values; ++i)
            track->values.push_back(i * 1000 - 7);
        for (int i = 0; i < regions; ++i)
        {
            auto r = std::make_unique<FuzzRegion>();
            // Region i covers samples 44100·i to 44100·(i+1), and odd regions are muted.
            r->start = 44100LL * i;
            r->end = 44100L * (i + 1);
            r->muted = (i % 2) == 1;
            track->regions.push_back(std::move(r));
        }
        track->value.number = 0.5 * values;
        // The guid's first byte records the region count. The value is nested three levels deep:
        // value, inner, and inner's inner.
        track->value.guid.bytes[0] = static_cast<uint8_t>(regions);
        track->value.inner = std::make_unique<FuzzValue>();
        track->value.inner->inner = std::make_unique<FuzzValue>();
        track->comment = "from a newer version";
        track->gain = 0.75f;
        doc.tracks.push_back(std::move(track));
    };

    std::vector<std::unique_ptr<FuzzDocument>> seeds;
    seeds.push_back(makeDoc(1));
    seeds.back()->title = "empty";
    seeds.push_back(makeDoc(1));
    seeds.back()->title = "two tracks";
    addTrack(*seeds.back(), 1, "Track 1", 3, 2);
    addTrack(*seeds.back(), 1, "Track 2", 0, 1);
    seeds.push_back(makeDoc(2));
    seeds.back()->title = "newer generation";
    addTrack(*seeds.back(), 2, "Future", 2, 1);
    seeds.push_back(makeDoc(1));
    seeds.back()->title = "four tracks";
    seeds.back()->flags = 0x8001;
    for (int i = 0; i < 4; ++i)
        addTrack(*seeds.back(), 1, "Track " + std::to_string(i + 1), i, 4 - i);

    int index = 0;
    for (auto& doc : seeds)
    {
        const std::string path = folder + "/seed" + std::to_string(++index) + ".td";
        if (KPSSaveDocumentFile(path, *doc) != Ok)
        {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            std::exit(1);
        }
    }
    std::exit(0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Seed writing runs first and ends the process, so no temp file is made in that mode.
    if (const char* seeds = std::getenv("TD_FUZZ_WRITE_SEEDS"))
        WriteSeeds(seeds);
    char path[] = "/tmp/fuzz_persist_document_XXXXXX";
    // The temp file is created and closed at once. Only its path is kept, it is rewritten for each
    // input, and it is removed at exit.
    const int fd = ::mkstemp(path);
    if (fd >= 0)
    {
        ::close(fd);
        TempPath() = path;
        std::atexit(RemoveTempFile);
    }
    return 0;
}

// Each input is tried two ways: read from memory without a table of contents, and read from a file
// through its table. Every load that succeeds must then survive a round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // From memory, without a table.
    {
        FuzzDocument doc;
        KPSMemoryStream stream(data, size);
        KPSPersistDDX ddx(&stream, false, true);
        if (ddx.Xfer(&doc) == Ok)
            CheckRoundTrip(doc);
    }
    // From a file, through its table of contents.
    if (!TempPath().empty() && WriteFile(TempPath(), data, size))
    {
        FuzzDocument doc;
        if (KPSLoadDocumentFile(TempPath(), doc) == Ok)
            CheckRoundTrip(doc);
    }
    return 0;
}
