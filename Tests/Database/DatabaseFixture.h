#pragma once

// Helpers shared by the idea library tests.

#include "Database/IdeaProperties.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <thread>

struct sqlite3;

namespace td::test
{
// A plain second connection to a database file, for looking at what the
// library wrote and for holding locks against it.
class RawConnection
{
public:
    explicit RawConnection(const juce::File& file);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Runs every statement of the text; true when all succeed.
    bool Exec(const std::string& sql);
    // The first column of the first row as a number (-1 when no row).
    long long QueryNumber(const std::string& sql);
    // The first column of the first row as text ("<none>" when no row,
    // "<null>" for SQL NULL).
    std::string QueryText(const std::string& sql);

    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Holds an exclusive lock on a database from another connection and lets it
// go after `holdFor` on its own thread.
class ExclusiveLockHolder
{
public:
    ExclusiveLockHolder(const juce::File& file, std::chrono::milliseconds holdFor);
    ~ExclusiveLockHolder();

    bool IsLocked() const { return m_locked; }
    // Waits until the lock has been let go.
    void Join();

private:
    RawConnection m_connection;
    bool m_locked = false;
    std::thread m_releaser;
};

// A uuid text made from a number: 32 lowercase hexadecimal digits.
std::string UuidFor(int n);

// A complete record with every stored field set from `n`.
TDDatabase::IdeaProperties MakeIdea(int n, const std::string& name = {});

// Writes `json` as an idea summary file: the UTF-8 text and one zero byte.
void WriteSummaryFile(const juce::File& file, const juce::String& json);

// The JSON summary text for a record, with every key the library reads.
juce::String SummaryJsonFor(const TDDatabase::IdeaProperties& idea);
} // namespace td::test
