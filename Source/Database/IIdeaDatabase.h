#pragma once

// The idea library: a small SQLite database that indexes every idea on this
// computer (one row per idea, its tags in a tag table with a link table in
// between). It is a cache of the ideas' JSON summaries, rebuilt and kept
// current by the library facade (td::IdeaDatabase), its only caller.

#include "Core/Result.h"
#include "Database/IdeaProperties.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace td::TDDatabase
{
class IIdeaDatabase
{
public:
    enum SortBy : int32_t
    {
        Unsorted = 0,
        NameAscending = 1,
        ModifiedAscending = 2,
        CreatedAscending = 3,
        TempoAscending = 4,
        DurationAscending = 5,
        NameDescending = 6,
        ModifiedDescending = 7,
        CreatedDescending = 8,
        TempoDescending = 9,
        DurationDescending = 10
    };

    virtual ~IIdeaDatabase() = default;

    // Results: 0 (td::Ok) for success, 1 (td::Failed) for failure. Record
    // lists and tag sets are appended to, never cleared first. Each write
    // runs in one transaction and changes everything it was asked to or,
    // when it fails, nothing.

    // 1 when there is no schema row; otherwise 0 with the stored number. The
    // schema keeps no date: the date output receives the epoch.
    virtual Result GetSchemaVersion(int32_t& version, std::chrono::system_clock::time_point& date) = 0;
    // Deletes the library object.
    virtual void Destroy() = 0;
    // Writes one idea and relinks its tags. An idea whose uuid is stored
    // already is updated in place (its id stays); 1, changing nothing, when
    // another idea has the record's file name.
    virtual Result AddIdea(const IdeaProperties& idea, bool checkExisting) = 0;
    // Writes all ideas together as AddIdea does, then relinks the tags of
    // each.
    virtual Result AddIdeas(const std::vector<IdeaProperties>& ideas) = 0;
    // Deletes the idea of that uuid with its links; 0 also when none matched.
    virtual Result RemoveIdea(const std::string& uuid) = 0;
    // Rewrites every stored column but id and uuid of the idea with the
    // record's uuid, then relinks its tags. 1 when no idea has that uuid.
    virtual Result UpdateIdea(const IdeaProperties& idea) = 0;
    virtual Result GetAllIdeas(std::vector<IdeaProperties>& ideas, SortBy sort) = 0;
    // Fills the caller's record (tags are added to those it holds); 1 when
    // not found, the record then stays as it was.
    virtual Result GetIdea(const std::string& uuid, IdeaProperties& idea) = 0;
    // Ideas with a tag containing the text; each carries only matching tags.
    virtual Result GetIdeasForTag(const std::string& text, std::vector<IdeaProperties>& ideas) = 0;
    // Ideas whose name or one of whose tags contains the text (LIKE, ASCII
    // case ignored; '%' and '_' in the text act as wildcards).
    virtual Result GetIdeasForSearchTerm(const std::string& text, SortBy sort, std::vector<IdeaProperties>& ideas) = 0;
    virtual Result GetAllTags(std::set<std::string>& names) = 0;
    virtual Result FindTagsMatching(const std::string& text, std::set<std::string>& names) = 0;

    // Makes the library hold exactly the given ideas, in one transaction:
    // stored ideas are matched by uuid, only those whose stored content
    // differs are written, ideas not given are removed, and tags that no
    // idea uses any more are purged once at the end. `changed` says whether
    // anything had to be written (also when the writing then failed). On any
    // failure the transaction is rolled back and the result is 1.
    virtual Result SyncAllIdeas(const std::vector<IdeaProperties>& ideas, bool& changed) = 0;

    // Rows changed through this library's connection since it was opened.
    virtual int64_t GetTotalChanges() = 0;
};

// Opens (creating when missing) the library in the given database file; the
// folder is made when nothing is there. Null when the database cannot be
// opened or its schema cannot be made. The caller releases it with Destroy.
IIdeaDatabase* CreateDatabase(const juce::File& databaseFile);
} // namespace td::TDDatabase
