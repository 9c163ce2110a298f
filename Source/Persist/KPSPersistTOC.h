#pragma once

#include "Persist/IPersistTOC.h"
#include "Persist/KPSPersistObject.h"

#include <map>

namespace td
{
// The table of contents of a document file, saved as a 'toc1' chunk after the
// document: count (uint32), then per entry identifier (uint32), instance
// (uint32) and offset (int64), ordered by identifier, then instance.
class KPSPersistTOC : public KPSPersistObject, public IPersistTOC
{
public:
    static const uint32_t mPersistChunkID; // 'toc1'

    struct TOCKey
    {
        uint32_t id = 0;
        uint32_t instance = 0;
        friend bool operator<(const TOCKey& a, const TOCKey& b) noexcept
        {
            return a.id != b.id ? a.id < b.id : a.instance < b.instance;
        }
        friend bool operator==(const TOCKey& a, const TOCKey& b) noexcept
        {
            return a.id == b.id && a.instance == b.instance;
        }
    };
    using EntryMap = std::map<TOCKey, int64_t>;

    KPSPersistTOC() = default;

    Result SetAccessMode(CHUNK_ACCESSMODE mode) override;
    Result GetAccessMode(CHUNK_ACCESSMODE* mode) override;
    Result Lookup(uint32_t id, uint32_t instance, int64_t* offset) override;
    // Lists (id, next instance) -> offset; Failed without counting when listed.
    Result Insert(uint32_t id, int64_t offset, uint32_t* instance) override;
    Result Remove(uint32_t id, uint32_t instance) override;
    Result RemoveAll() override;
    // Hands out 0, 1, 2 ... per identifier.
    Result UpdateChunkInstance(uint32_t id, uint32_t* instance) override;
    Result ResetChunkInstance(uint32_t id) override;
    Result DumpXML(); // NotImplemented

    uint32_t GetPersistID() override { return mPersistChunkID; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;

    const EntryMap& GetEntries() const noexcept { return m_entries; }

private:
    EntryMap m_entries;
    std::map<uint32_t, uint32_t> m_nextInstance;
    CHUNK_ACCESSMODE m_accessMode = kChunkAccessViaTOC;
};
} // namespace td
