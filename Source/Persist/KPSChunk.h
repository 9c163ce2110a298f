#pragma once

#include "Persist/IBasicStream.h"

#include <cstdint>

namespace td
{
// A chunk identifier is four ASCII characters read as a 32-bit number from the
// most significant byte: KPSMakeChunkID("docu") == 0x646F6375. In a stream it
// is stored little-endian like every other integer.
constexpr uint32_t KPSMakeChunkID(const char (&text)[5]) noexcept
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16)
           | (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// Every chunk starts with: size (uint64, the whole chunk, header included),
// identifier (uint32), schema (uint16).
constexpr uint64_t kChunkHeaderBytes = 14;

// Chunk identifiers of the system's saved classes.
constexpr uint32_t kChunkIdDocument = KPSMakeChunkID("docu");
constexpr uint32_t kChunkIdDocCompatibility = KPSMakeChunkID("docc");
constexpr uint32_t kChunkIdIdea = KPSMakeChunkID("idea");
constexpr uint32_t kChunkIdIdeaAttributes = KPSMakeChunkID("idat");
constexpr uint32_t kChunkIdIdeaTag = KPSMakeChunkID("itag");
constexpr uint32_t kChunkIdTrack = KPSMakeChunkID("trak");
constexpr uint32_t kChunkIdClipVector = KPSMakeChunkID("aclp");
constexpr uint32_t kChunkIdClip = KPSMakeChunkID("clip");
constexpr uint32_t kChunkIdRegion = KPSMakeChunkID("regn");
constexpr uint32_t kChunkIdSink = KPSMakeChunkID("sink");
constexpr uint32_t kChunkIdProcessor = KPSMakeChunkID("proc");
constexpr uint32_t kChunkIdTime = KPSMakeChunkID("time");
constexpr uint32_t kChunkIdDSPChain = KPSMakeChunkID("dchn");
constexpr uint32_t kChunkIdDSPBlock = KPSMakeChunkID("dblk");
constexpr uint32_t kChunkIdParamDouble = KPSMakeChunkID("pdbl");
constexpr uint32_t kChunkIdParamInt = KPSMakeChunkID("pint");
constexpr uint32_t kChunkIdParamBool = KPSMakeChunkID("pbln");
constexpr uint32_t kChunkIdTOC = KPSMakeChunkID("toc1");
constexpr uint32_t kChunkIdTOCFileHeader = KPSMakeChunkID("ptfh");
constexpr uint32_t kChunkIdNull = KPSMakeChunkID("null");

// Bookkeeping for one chunk being written or read.
class KPSChunk
{
public:
    explicit KPSChunk(IBasicStream* stream) noexcept : m_stream(stream) {}

    // Records the current position as the chunk start and writes the header
    // with the size placeholder 8; the byte count becomes 14.
    Result WriteHeader(uint16_t schema, uint32_t id);
    // Reads size (into the byte count), identifier and schema.
    Result ReadHeader();
    // Writes through the stream and counts the bytes; a failure gives StreamEnd.
    Result write(const void* data, uint32_t bytes);
    // Closes a chunk being written by patching its size at the chunk start.
    Result Ascend();

    uint32_t GetID() const noexcept { return m_id; }
    uint16_t GetSchema() const noexcept { return m_schema; }
    uint64_t GetByteCount() const noexcept { return m_byteCount; }
    void AddBytes(uint64_t bytes) noexcept { m_byteCount += bytes; }
    int64_t GetStart() const noexcept { return m_start; }
    // False when Ascend dropped an empty chunk (only while empty chunks are
    // not persisted).
    bool WasKept() const noexcept { return m_kept; }

private:
    uint32_t m_id = 0;
    uint16_t m_schema = 0;
    uint64_t m_byteCount = 0;
    IBasicStream* m_stream = nullptr;
    int64_t m_start = 0;
    bool m_kept = true;
};

// Little-endian helpers for the fixed-width integers of the format.
Result KPSWriteU16(IBasicStream* stream, uint16_t value);
Result KPSWriteU32(IBasicStream* stream, uint32_t value);
Result KPSWriteU64(IBasicStream* stream, uint64_t value);
Result KPSReadU16(IBasicStream* stream, uint16_t* value);
Result KPSReadU32(IBasicStream* stream, uint32_t* value);
Result KPSReadU64(IBasicStream* stream, uint64_t* value);
} // namespace td
