#pragma once

#include "Core/Singleton.h"
#include "Database/IDatabaseController.h"
#include "Database/IIdeaDatabase.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace td
{
// The process-wide face of the idea library. It owns the SQLite library,
// rebuilds it from the ideas' JSON summaries, adds or updates one idea from
// its summary after a save or a duplication, works out for each record
// whether the idea's document and a cloud copy of its summary are present,
// and tells its listeners when the library has changed.
//
// Called on the message thread and on the controller's worker threads. The
// library serialises its own operations; the listener list has its own lock,
// held while listeners are told, so that a listener removed on the message
// thread is never called once removeListener has returned.
class IdeaDatabase : private Singleton<IdeaDatabase>, public IDatabaseController
{
public:
    // The process-wide instance (library file and folders from the
    // configuration store), built on first use.
    using Singleton<IdeaDatabase>::Instance;

    // Where the library lives and where the file flags are looked up.
    struct Locations
    {
        juce::File databaseFile;                       // "tidemark.db"
        std::function<juce::File()> ideasFolder;       // asked at each use
        std::function<juce::File()> ideasCacheFolder;  // asked at each use

        // "tidemark.db" in the configuration's application data folder, and
        // the configuration's ideas and ideas cache folders.
        static Locations FromAppConfig();
    };

    IdeaDatabase();
    explicit IdeaDatabase(Locations locations);
    ~IdeaDatabase() override;

    // ---- IDatabaseController ----
    Result DoFullSync(const std::set<juce::File>& summaries) override;
    Result AddOrUpdateIdea(const juce::var& summary) override;
    Result AddOrUpdateIdea(const TDDatabase::IdeaProperties& record) override;
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record) override;
    Result GetIdea(const std::string& uuid, TDDatabase::IdeaProperties& record) override;
    Result DeleteIdea(const std::string& uuid) override;
    Result GetAllIdeas(std::vector<TDDatabase::IdeaProperties>& records,
                       TDDatabase::IIdeaDatabase::SortBy sortBy,
                       const std::string& search) override;
    bool IsUniqueIdeaName(const std::string& name) override;
    Result GetTags(std::set<std::string>& names) override;
    void addListener(Listener* listener) override;
    void removeListener(Listener* listener) override;

    // False while the database cannot be opened or configured (a full disk
    // when the program started, say); every operation then answers without
    // touching SQLite, and the next full sync tries to open it again.
    bool HasLibrary() const noexcept { return Library() != nullptr; }

    // Rows written through the library's connection since it was opened
    // (0 without a library).
    int64_t GetTotalChanges() const;

    // Works out the record's isLocal (its document exists in the ideas
    // folder) and hasCloudJson (a cloud copy of its summary is cached).
    void SetIsLocal(TDDatabase::IdeaProperties& record) const;

private:
    struct LibraryDeleter
    {
        void operator()(TDDatabase::IIdeaDatabase* library) const
        {
            if (library != nullptr)
                library->Destroy();
        }
    };

    // The library once it is open (it stays open until the end).
    TDDatabase::IIdeaDatabase* Library() const noexcept { return m_open.load(std::memory_order_acquire); }
    // Opens the library when it is not open yet; false when it cannot be.
    bool OpenLibrary();
    void NotifyListeners();
    juce::File GetIdeasFolder() const;
    juce::File GetIdeasCacheFolder() const;

    std::atomic<bool> m_firstRun{true};
    std::mutex m_opening; // one opening at a time
    std::unique_ptr<TDDatabase::IIdeaDatabase, LibraryDeleter> m_library; // set once, under m_opening
    std::atomic<TDDatabase::IIdeaDatabase*> m_open{nullptr};              // m_library, once it is set
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> m_listeners;
    Locations m_locations;
};
} // namespace td
