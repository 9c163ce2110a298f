#pragma once

// The idea library's record and the names of its tables and columns.

#include <cstdint>
#include <set>
#include <string>

namespace td::TDDatabase
{
enum ETable : int32_t
{
    Ideas = 0,
    Tags = 1,
    IdeasTags = 2
};

enum EColumn : int32_t
{
    None = 0,
    Id = 1,
    Uuid = 2,
    Filename = 3,
    Name = 4,
    Notes = 5,
    Color = 6,
    TrackCount = 7,
    Duration = 8,
    Tempo = 9,
    TimeSigTop = 10,
    TimeSigBottom = 11,
    ModTime = 12,
    CreationTime = 13,
    Icon = 14,
    TimesSaved = 15,
    TagId = 16,
    TagName = 17,
    IdeaTagIdeaId = 18,
    IdeaTagTagId = 19
};

// One idea as the library and its callers exchange it. A new record holds
// id -1, empty texts, zero numbers, both flags false and no tags.
struct IdeaProperties
{
    int64_t id = -1;            // ideas.id; -1 when not read from the library
    std::string uuid;           // the key by which every operation finds the idea
    std::string filename;       // file name of the idea document
    std::string name;
    std::string notes;
    int32_t color = 0;          // red bits 0-7, green 8-15, blue 16-23
    uint32_t track_count = 0;
    double duration = 0.0;      // seconds
    double tempo = 0.0;         // beats per minute
    uint32_t time_sig_top = 0;
    uint32_t time_sig_bottom = 0;
    bool isLocal = false;       // not stored: the idea document is on this computer
    bool hasCloudJson = false;  // not stored: a cloud copy of the summary is cached
    int64_t mod_time = 0;       // milliseconds since 1970
    int64_t creation_time = 0;  // milliseconds since 1970
    std::string icon;
    int32_t times_saved = 0;
    std::set<std::string> tags; // each name once, in byte order

    // Every stored field except the id; the two flags are ignored. Doubles
    // compare as numbers (a NaN never equals anything).
    bool operator==(const IdeaProperties& other) const;
    bool operator!=(const IdeaProperties& other) const { return !(*this == other); }
};

// Like operator==, but tag names compare without regard to ASCII case, the
// way the library stores them: tags that differ only in case are one tag,
// so writing such a record again would change nothing.
bool HasSameStoredContent(const IdeaProperties& a, const IdeaProperties& b);

// The tag set with every name folded to ASCII lower case.
std::set<std::string> FoldTagCase(const std::set<std::string>& tags);
} // namespace td::TDDatabase

namespace TDDatabase = td::TDDatabase;
