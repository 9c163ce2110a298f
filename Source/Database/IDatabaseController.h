#pragma once

// The idea library as the rest of the plug-in sees it: one process-wide
// object (td::IdeaDatabase) shared by every plug-in instance.

#include "Core/Result.h"
#include "Database/IIdeaDatabase.h"
#include "Database/IdeaProperties.h"

#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <vector>

namespace td
{
class IDatabaseController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The library's records changed. Called on whatever thread made the
        // change; a listener that touches the user interface hands the work
        // to the message thread.
        virtual void DatabaseUpdated() = 0;
    };

    // Makes the library hold exactly the ideas of the given JSON summary
    // files. Files that cannot be read or fail validation are skipped (and
    // logged). Tells the listeners when anything changed, and always after
    // the first full sync of the process. 0; 1 without a library or when the
    // library could not be written (it is then left as it was).
    virtual Result DoFullSync(const std::set<juce::File>& summaries) = 0;

    // Adds or updates the idea of one parsed JSON summary. InvalidArgument
    // (and a log line) for a summary that fails validation; otherwise the
    // result of the record form.
    virtual Result AddOrUpdateIdea(const juce::var& summary) = 0;

    // Adds the idea when its uuid is not in the library, otherwise updates
    // every field but id and uuid. 0 on success, and the listeners are told.
    virtual Result AddOrUpdateIdea(const TDDatabase::IdeaProperties& record) = 0;

    // Writes an edited record of an idea that is on this computer:
    // NoDatabase without a library, NotFound when the record's isLocal is
    // false, otherwise the result of AddOrUpdateIdea(record).
    virtual Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record) = 0;

    // Reads the idea into the record (0 found, 1 not) and then works out the
    // record's isLocal and hasCloudJson flags, found or not.
    virtual Result GetIdea(const std::string& uuid, TDDatabase::IdeaProperties& record) = 0;

    // Removes the idea; 0 also when it was not there. Listeners are told on 0.
    virtual Result DeleteIdea(const std::string& uuid) = 0;

    // Appends every idea (or, with a search text, those whose name or one of
    // whose tags contains it) in the given order, then works out the file
    // flags of every record in the list. NoDatabase without a library (it
    // could not be opened: the disk was full, say).
    virtual Result GetAllIdeas(std::vector<TDDatabase::IdeaProperties>& records,
                               TDDatabase::IIdeaDatabase::SortBy sortBy,
                               const std::string& search) = 0;

    // Every name is accepted.
    virtual bool IsUniqueIdeaName(const std::string& name) = 0;

    // Inserts every tag the library knows into the set.
    virtual Result GetTags(std::set<std::string>& names) = 0;

    // Listeners are not owned. A null listener and one already registered
    // are ignored. Both are safe while another thread tells the listeners;
    // once removeListener has returned the listener is not called again.
    // Listeners are told from the most recently added to the first, and may
    // remove themselves while being told. Since removeListener waits for a
    // running notification, a listener must not wait for the message thread
    // from DatabaseUpdated (post a message instead).
    virtual void addListener(Listener* listener) = 0;
    virtual void removeListener(Listener* listener) = 0;

    virtual ~IDatabaseController() = default;
};
} // namespace td
