/*
 * Gives database tests a raw SQLite connection beside the code under test, a holder that keeps an
 * exclusive lock for a set time, and builders of fixed idea records and their JSON summary files.
 * RawConnection runs SQL and single-value queries and reports failures with marker values rather
 * than errors. ExclusiveLockHolder opens its own RawConnection, begins an exclusive transaction
 * and commits it from a background thread after the delay. MakeIdea, SummaryJsonFor and
 * WriteSummaryFile chain together: an index n gives an idea, the idea gives JSON and the JSON goes
 * to disk.
 */
#include "DatabaseFixture.h"

#include <sqlite3.h>

#include <iomanip>
#include <sstream>

namespace td::test
{
RawConnection::RawConnection(const juce::File& file)
{
    // sqlite3_open can return a handle even when it fails, so the handle is closed and set to
    // null; every other method then sees null and fails.
    if (sqlite3_open(file.getFullPathName().toRawUTF8(), &m_db) != SQLITE_OK)
    {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

RawConnection::~RawConnection()
{
    // Closing a null handle does nothing, so a failed open needs no check here.
    sqlite3_close(m_db);
}

bool RawConnection::Exec(const std::string& sql)
{
    // Returns false when there is no connection or on any SQL error; rows a query would return are
    // ignored.
    return m_db != nullptr && sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

long long RawConnection::QueryNumber(const std::string& sql)
{
    // -1 stands for no connection, a statement that does not prepare, or no row; only the first
    // column of the first row is read.
    long long result = -1;
    sqlite3_stmt* stmt = nullptr;
    if (m_db != nullptr && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        result = sqlite3_column_int64(stmt, 0);
    // sqlite3_finalize accepts null, so this runs on every path.
    sqlite3_finalize(stmt);
    return result;
}

std::string RawConnection::QueryText(const std::string& sql)
{
    std::string result = "<none>";
    sqlite3_stmt* stmt = nullptr;
    if (m_db != nullptr && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        result = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? "<null>" : std::string(text != nullptr ? text : "");
    }
    sqlite3_finalize(stmt);
    return result;
}

ExclusiveLockHolder::ExclusiveLockHolder(const juce::File& file, std::chrono::milliseconds holdFor)
    : m_connection(file)
{
    // The lock sits on the holder's own connection and blocks other connections to the file until
    // the commit.
    m_locked = m_connection.Exec("BEGIN EXCLUSIVE;");
    if (m_locked)
        m_releaser = std::thread([this, holdFor] {
            std::this_thread::sleep_for(holdFor);
            m_connection.Exec("COMMIT;");
        });
}

ExclusiveLockHolder::~ExclusiveLockHolder()
{
    // Joining here, before the members are destroyed, keeps the releaser thread from using a
    // closed connection.
    Join();
}

void ExclusiveLockHolder::Join()
{
    // joinable is false when the lock failed or Join has already run, so calling it twice is
    // harmless.
    if (m_releaser.joinable())
        m_releaser.join();
}

std::string UuidFor(int n)
{
    std::ostringstream out;
    // n in hex, zero-padded to 32 digits: 255 gives 30 zeros followed by ff.
    out << std::hex << std::setfill('0') << std::setw(32) << n;
    return out.str();
}

TDDatabase::IdeaProperties MakeIdea(int n, const std::string& name)
{
    // Each field is derived from n, so records differ and tests can recompute them; track_count
    // cycles 1 to 4 and time_sig_top 3 to 7.
    TDDatabase::IdeaProperties idea;
    idea.uuid = UuidFor(n);
    idea.filename = idea.uuid + ".td";
    idea.name = name.empty() ? "Idea " + std::to_string(n) : name;
    idea.notes = "notes of " + std::to_string(n);
    idea.color = 0x102030 + n;
    idea.track_count = static_cast<uint32_t>(1 + n % 4);
    idea.duration = 12.25 + n;
    idea.tempo = 90.5 + n;
    idea.time_sig_top = static_cast<uint32_t>(3 + n % 5);
    idea.time_sig_bottom = 8;
    idea.mod_time = 1600000000000LL + n * 1000LL;
    idea.creation_time = 1500000000000LL + n * 1000LL;
    idea.icon = "icon" + std::to_string(n) + ".png";
    idea.times_saved = n * 2;
    idea.tags = {"tag" + std::to_string(n), "common"};
    return idea;
}

void WriteSummaryFile(const juce::File& file, const juce::String& json)
{
    juce::MemoryBlock data;
    data.append(json.toRawUTF8(), json.getNumBytesAsUTF8());
    const char zero = 0;
    // A terminating zero byte follows the JSON text in the file.
    data.append(&zero, 1);
    // The parent folder is created first so that replaceWithData can write a new file in it.
    file.getParentDirectory().createDirectory();
    file.replaceWithData(data.getData(), data.getSize());
}

juce::String SummaryJsonFor(const TDDatabase::IdeaProperties& idea)
{
    auto* object = new juce::DynamicObject();
    // The var holds a reference to the DynamicObject, so the object is freed together with
    // summary.
    juce::var summary(object);
    object->setProperty("UUID", juce::String::fromUTF8(idea.uuid.c_str()));
    // Revision is always 0.
    object->setProperty("Revision", 0);
    object->setProperty("ModificationTimeMs", static_cast<juce::int64>(idea.mod_time));
    object->setProperty("CreationTimeMs", static_cast<juce::int64>(idea.creation_time));
    object->setProperty("Name", juce::String::fromUTF8(idea.name.c_str()));
    object->setProperty("FileName", juce::String::fromUTF8(idea.filename.c_str()));
    object->setProperty("Notes", juce::String::fromUTF8(idea.notes.c_str()));
    object->setProperty("Color", idea.color);
    object->setProperty("NumTracks", static_cast<int>(idea.track_count));
    object->setProperty("Duration", idea.duration);
    object->setProperty("Tempo", idea.tempo);
    object->setProperty("TimeSigTop", static_cast<int>(idea.time_sig_top));
    object->setProperty("TimeSigBottom", static_cast<int>(idea.time_sig_bottom));
    object->setProperty("IconFileName", juce::String::fromUTF8(idea.icon.c_str()));
    object->setProperty("TimesSaved", idea.times_saved);
    juce::Array<juce::var> tags;
    for (const auto& tag : idea.tags)
        tags.add(juce::String::fromUTF8(tag.c_str()));
    object->setProperty("Tags", tags);
    // Produces multi-line JSON that keeps up to 20 decimal places.
    return juce::JSON::toString(summary, false, 20);
}
} // namespace td::test
