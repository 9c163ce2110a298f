#pragma once

#include "Persist/KPSPersistObject.h"

namespace td
{
// A 22-byte 'ptfh' chunk that records where a file's table of contents lies.
class KPSPersistTOCFileHeader : public KPSPersistObject
{
public:
    static const uint32_t mPersistChunkID; // 'ptfh'

    uint32_t GetPersistID() override { return mPersistChunkID; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;

    int64_t GetTOCOffset() const noexcept { return m_tocOffset; }
    void SetTOCOffset(int64_t offset) noexcept { m_tocOffset = offset; }

private:
    int64_t m_tocOffset = 0;
};
} // namespace td
