/*
 * Saves and loads the table-of-contents offset as the only field of schema 0; other schemas
 * transfer nothing.
 */
#include "Persist/KPSPersistTOCFileHeader.h"

#include "Persist/KPSPersistDDX.h"

namespace td
{
const uint32_t KPSPersistTOCFileHeader::mPersistChunkID = kChunkIdTOCFileHeader;

Result KPSPersistTOCFileHeader::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema == 0)
        TD_PERSIST_XFER(ddx.Xfer(&m_tocOffset));
    return Ok;
}
} // namespace td
