/*
 * Keeps an in-memory table from a (chunk identifier, instance) pair to a file offset, plus a
 * per-identifier counter of the next instance number, and moves the table to and from its chunk
 * through Persist. Insert and UpdateChunkInstance draw numbers from the same counter, so each call
 * to either moves it on for that identifier. Lookup, Remove and Insert work on the pairs, while
 * Persist writes the pairs in map order and on load replaces both the table and the counters.
 */
#include "Persist/KPSPersistTOC.h"

#include "Core/DebugLog.h"
#include "Persist/KPSPersistDDX.h"

#include <limits>

namespace td
{
const uint32_t KPSPersistTOC::mPersistChunkID = kChunkIdTOC;

namespace
{
// One entry on disk: identifier, instance, offset.
constexpr uint64_t kEntryBytes = 16;
} // namespace

Result KPSPersistTOC::SetAccessMode(CHUNK_ACCESSMODE mode)
{
    m_accessMode = mode;
    return Ok;
}

Result KPSPersistTOC::GetAccessMode(CHUNK_ACCESSMODE* mode)
{
    if (mode == nullptr)
        return InvalidArgument;
    *mode = m_accessMode;
    return Ok;
}

// Failed when the pair is not listed; the offset is then left as it was.
Result KPSPersistTOC::Lookup(uint32_t id, uint32_t instance, int64_t* offset)
{
    if (offset == nullptr)
        return InvalidArgument;
    const auto it = m_entries.find(TOCKey{id, instance});
    if (it == m_entries.end())
        return Failed;
    *offset = it->second;
    return Ok;
}

Result KPSPersistTOC::Insert(uint32_t id, int64_t offset, uint32_t* instance)
{
    // operator[] starts a new identifier's counter at 0, so its first insert gets instance 0.
    uint32_t& next = m_nextInstance[id];
    const TOCKey key{id, next};
    // The counter moves on only when the pair was new, so a failed insert does not use up a
    // number.
    if (!m_entries.emplace(key, offset).second)
        return Failed;
    ++next;
    if (instance != nullptr)
        *instance = key.instance;
    return Ok;
}

Result KPSPersistTOC::Remove(uint32_t id, uint32_t instance)
{
    // Keys are unique, so erase removes at most one entry.
    return m_entries.erase(TOCKey{id, instance}) != 0 ? Ok : Failed;
}

Result KPSPersistTOC::RemoveAll()
{
    m_entries.clear();
    m_nextInstance.clear();
    return Ok;
}

// Shares the counter with Insert: a number handed out here is skipped there, e.g. this returns 0
// and the next Insert for that identifier lists instance 1.
Result KPSPersistTOC::UpdateChunkInstance(uint32_t id, uint32_t* instance)
{
    if (instance == nullptr)
        return InvalidArgument;
    uint32_t& next = m_nextInstance[id];
    *instance = next++;
    return Ok;
}

// Failed for an identifier that never got a number; otherwise the next number is 0 again, and
// Insert then fails while (id, 0) is still listed.
Result KPSPersistTOC::ResetChunkInstance(uint32_t id)
{
    const auto it = m_nextInstance.find(id);
    if (it == m_nextInstance.end())
        return Failed;
    it->second = 0;
    return Ok;
}

Result KPSPersistTOC::DumpXML()
{
    return NotImplemented;
}

Result KPSPersistTOC::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // Schemas other than 0 transfer nothing and still succeed.
    if (schema != 0)
        return Ok;

    if (ddx.IsStoring())
    {
        // The count is saved as uint32, so a larger table cannot be written.
        if (m_entries.size() > std::numeric_limits<uint32_t>::max())
            TD_PERSIST_XFER(OutOfRange);
        uint32_t count = static_cast<uint32_t>(m_entries.size());
        TD_PERSIST_XFER(ddx.Xfer(&count));
        // Map order gives the saved order: by identifier, then instance.
        for (const auto& entry : m_entries)
        {
            uint32_t id = entry.first.id;
            uint32_t instance = entry.first.instance;
            int64_t offset = entry.second;
            TD_PERSIST_XFER(ddx.Xfer(&id));
            TD_PERSIST_XFER(ddx.Xfer(&instance));
            TD_PERSIST_XFER(ddx.Xfer(&offset));
        }
        return Ok;
    }

    // A load replaces the whole table and also clears the instance counters.
    RemoveAll();
    uint32_t count = 0;
    TD_PERSIST_XFER(ddx.Xfer(&count));
    // The count comes from the file: all its entries must be in the chunk.
    TD_PERSIST_XFER(ddx.CheckCount(count, kEntryBytes));
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t id = 0;
        uint32_t instance = 0;
        int64_t offset = 0;
        TD_PERSIST_XFER(ddx.Xfer(&id));
        TD_PERSIST_XFER(ddx.Xfer(&instance));
        TD_PERSIST_XFER(ddx.Xfer(&offset));
        // On a repeated pair the first offset read is kept, and the load goes on and succeeds.
        if (!m_entries.emplace(TOCKey{id, instance}, offset).second)
            TD_DBG("KPSPersistTOC::Persist - Duplicate entry detected when loading TOC! chunkID="
                   << id << ", nInstance=" << instance);
    }
    return Ok;
}
} // namespace td
