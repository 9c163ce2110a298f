// Reads arbitrary bytes as an idea summary, the way a full sync reads the
// summaries other devices leave in the ideas cache folder. Whatever the
// bytes, reading gives a result and never crashes; a summary that is
// accepted names a uuid and a safe file name, holds finite numbers, and is
// stored in and read back from a library unchanged.

#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"
#include "Database/CIdeaDatabase.h"
#include "Database/IdeaSummaryReader.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// One library for the whole run, in a folder removed at exit.
struct Library
{
    Library()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("tidemark-fuzz-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        library = std::make_unique<td::TDDatabase::CIdeaDatabase>(folder.getChildFile("tidemark.db"));
        Check(library->IsAvailable());
    }
    ~Library()
    {
        library.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<td::TDDatabase::CIdeaDatabase> library;
};

Library& GetLibrary()
{
    static Library instance;
    return instance;
}

// Tags compare like the library's tag names: without regard to ASCII case.
std::set<std::string> FoldedTags(const std::set<std::string>& tags)
{
    std::set<std::string> folded;
    for (auto tag : tags)
    {
        for (auto& c : tag)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        folded.insert(tag);
    }
    return folded;
}

void StoreAndReadBack(const td::TDDatabase::IdeaProperties& record)
{
    auto& library = *GetLibrary().library;
    Check(library.AddIdea(record, false) == td::Ok);
    td::TDDatabase::IdeaProperties stored;
    Check(library.GetIdea(record.uuid, stored) == td::Ok);
    auto expected = record;
    expected.tags.clear();
    auto got = stored;
    got.tags.clear();
    Check(got == expected);
    Check(FoldedTags(stored.tags) == FoldedTags(record.tags));
    Check(library.RemoveIdea(record.uuid) == td::Ok);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var summary;
    juce::String problem;
    const auto read = td::ReadIdeaSummaryBytes(data, size, summary, problem);
    if (read != td::Ok)
    {
        Check(summary.isVoid());
        Check(problem.isNotEmpty());
        return 0;
    }
    Check(summary.isObject() || summary.isArray());

    for (const auto defaults : {td::SummaryDefaults::FullSync, td::SummaryDefaults::AddOrUpdate})
    {
        td::TDDatabase::IdeaProperties record;
        if (td::ReadIdeaSummary(summary, defaults, record, problem) != td::Ok)
            continue;
        Check(td::IsIdeaUuidText(juce::String::fromUTF8(record.uuid.c_str())));
        Check(td::IsSafeFileName(juce::String::fromUTF8(record.filename.c_str())));
        Check(std::isfinite(record.duration) && std::isfinite(record.tempo));
        Check(record.tags.count(std::string()) == 0);
        StoreAndReadBack(record);
    }
    return 0;
}
