#pragma once

// The idea summaries a sync pass looks at, each read from disk and parsed
// once. A pass consults the same summary in several places (the tidy-up of
// ideas removed from the service, the list of latest summaries, the listing
// comparison, the download and upload decisions); with thousands of ideas,
// reading and parsing every file again each time costs more than the
// requests themselves.
//
// A remembered summary is used only while its file is the same on disk as
// when it was read (same file, size and change time, checked with one
// stat): a summary written meanwhile, by the pass or by anyone else, is read
// again, so a look never sees an older state than a fresh read would.
// Read gives callers a private copy they may change; Peek a shared one.
// A file is parsed only when its summary is asked for, and bytes already
// parsed in this pass (the device and service copies of an idea in step
// hold the same text, which is also in the listing) are not parsed again.
//
// Files are looked at through a handle on their folder, kept open until
// Clear(): each check resolves only the file's own name, not its whole path
// again. A summary that is a link (or anything but a plain file) reads as
// missing and is never followed, so nothing outside the folder is read.

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <mutex>
#include <string>
#include <string_view>

namespace td
{
// Reads one summary file as ReadIdeaJsonFile does.
using IdeaJsonReader = std::function<Result(const juce::File& file, juce::var& json)>;

class SummaryCache
{
public:
    // As ReadIdeaJsonFile: Ok with the parsed summary, NotFound when the file
    // is missing, Failed when it is too large or does not parse.
    Result Read(const juce::File& file, juce::var& json);
    // The same, but `json` shares the remembered summary: for reading only,
    // never to be changed (a pass looks at thousands only to decide).
    Result Peek(const juce::File& file, juce::var& json);
    // As GetIdeaRevision on a summary file: "Revision" (0 when missing) and
    // "Modified" (false when missing); an unreadable file reads as an empty
    // summary. NotFound when the file is missing.
    Result Revision(const juce::File& file, int& revision, bool* modified);
    // True when the file is there (a plain file, not a link).
    bool Exists(const juce::File& file);
    // True when the file holds exactly these bytes. `parsed` (when given)
    // is what those bytes parse to: a later look at the summary shares it
    // instead of parsing the file.
    bool Holds(const juce::File& file, const void* data, size_t size, const juce::var* parsed = nullptr);
    // Forgets everything (the end of a pass).
    void Clear();
    // A reader (Peek) for code that takes one and only reads.
    IdeaJsonReader Reader();

    ~SummaryCache();

private:
    struct Stamp
    {
        uint64_t device = 0, inode = 0;
        int64_t size = -1;
        int64_t changedNs = 0, modifiedNs = 0;
        bool operator==(const Stamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && changedNs == o.changedNs
                   && modifiedNs == o.modifiedNs;
        }
    };
    struct Entry
    {
        Stamp stamp;
        Result result = Failed;  // Failed: too large or unreadable, or (once parsed) not JSON
        bool parsed = false;     // json and result hold the parse of bytes
        juce::var json;          // the parsed summary (never handed out itself)
        juce::MemoryBlock bytes; // the file's bytes as read
    };

    // The handle on the folder `path` (its first `length` bytes; opened at
    // the first look); -1 when the folder cannot be opened.
    int FolderOf(const char* path, size_t length);
    static bool StampOf(int folder, const char* name, Stamp& stamp);
    static bool ReadAll(int folder, const char* name, const Stamp& stamp, juce::MemoryBlock& bytes);
    // The entry of a file as it is on disk now; null when it is missing.
    Entry* Current(const juce::File& file);
    // The same, parsed.
    const Entry* Parsed(const juce::File& file);
    // Read (copy: a deep copy) and Peek.
    Result Look(const juce::File& file, juce::var& json, bool copy);
    void CloseFolders();

    mutable std::mutex m_mutex;
    // Paths hashed and compared by their bytes.
    struct PathHash
    {
        size_t operator()(const juce::String& path) const noexcept
        {
            return std::hash<std::string_view>{}(std::string_view(path.toRawUTF8(), path.getNumBytesAsUTF8()));
        }
    };
    struct PathEqual
    {
        bool operator()(const juce::String& a, const juce::String& b) const noexcept
        {
            return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) == 0;
        }
    };
    std::unordered_map<juce::String, Entry, PathHash, PathEqual> m_entries; // by full path
    std::unordered_map<std::string, int> m_folders;              // open folder handles by path
    std::string m_lastFolder;                                    // the folder of the last look
    int m_lastFolderHandle = -1;
    // Parsed summaries by the hash of their bytes (each with those bytes).
    struct ParsedText
    {
        std::string bytes;
        juce::var json;
    };
    std::unordered_multimap<size_t, ParsedText> m_parsedTexts;
    const juce::var* FindParsed(const void* data, size_t size) const;
    void RememberParsed(const void* data, size_t size, const juce::var& json);
};
} // namespace td
