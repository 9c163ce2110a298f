/*
 * Frames saved objects as chunks on an IBasicStream: a header holding a 64-bit size, a 32-bit id
 * and a 16-bit schema, all little-endian, then the object's bytes. A chunk is written by
 * WriteHeader, then any number of write calls, then Ascend, in that order. WriteHeader records
 * where the chunk starts, write counts every byte it passes on, and Ascend checks that count
 * against the stream's position before patching the real size into the header. ReadHeader reads
 * the same three fields back in the same order.
 */
#include "Persist/KPSChunk.h"

#include "Persist/KPSPersistStream.h"

namespace td
{
namespace
{
// Lowest byte first: the uint16_t 0x1234 is written as 0x34, 0x12.
template <typename T>
Result writeLE(IBasicStream* stream, T value)
{
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return stream->Write(bytes, sizeof bytes);
}

template <typename T>
Result readLE(IBasicStream* stream, T* value)
{
    uint8_t bytes[sizeof(T)];
    // On a failed read the stream's result comes back and *value is left unchanged.
    const Result r = stream->Read(bytes, sizeof bytes);
    if (r != Ok)
        return r;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | (static_cast<T>(bytes[i]) << (8 * i)));
    *value = v;
    return Ok;
}
} // namespace

Result KPSWriteU16(IBasicStream* stream, uint16_t value) { return stream ? writeLE(stream, value) : InvalidArgument; }
Result KPSWriteU32(IBasicStream* stream, uint32_t value) { return stream ? writeLE(stream, value) : InvalidArgument; }
Result KPSWriteU64(IBasicStream* stream, uint64_t value) { return stream ? writeLE(stream, value) : InvalidArgument; }
Result KPSReadU16(IBasicStream* stream, uint16_t* value) { return stream && value ? readLE(stream, value) : InvalidArgument; }
Result KPSReadU32(IBasicStream* stream, uint32_t* value) { return stream && value ? readLE(stream, value) : InvalidArgument; }
Result KPSReadU64(IBasicStream* stream, uint64_t* value) { return stream && value ? readLE(stream, value) : InvalidArgument; }

Result KPSChunk::WriteHeader(uint16_t schema, uint32_t id)
{
    if (m_stream == nullptr)
        return InvalidArgument;
    m_id = id;
    m_schema = schema;
    Result r = m_stream->GetPosition(&m_start);
    if (r != Ok)
        return r;
    // The size stays a placeholder until Ascend patches it.
    if ((r = KPSWriteU64(m_stream, 8)) != Ok)
        return r;
    if ((r = KPSWriteU32(m_stream, id)) != Ok)
        return r;
    if ((r = KPSWriteU16(m_stream, schema)) != Ok)
        return r;
    // The count includes the header, so the size Ascend stores covers the whole chunk.
    m_byteCount = kChunkHeaderBytes;
    return Ok;
}

Result KPSChunk::ReadHeader()
{
    if (m_stream == nullptr)
        return InvalidArgument;
    Result r = KPSReadU64(m_stream, &m_byteCount);
    if (r != Ok)
        return r;
    if ((r = KPSReadU32(m_stream, &m_id)) != Ok)
        return r;
    return KPSReadU16(m_stream, &m_schema);
}

Result KPSChunk::write(const void* data, uint32_t bytes)
{
    if (m_stream == nullptr)
        return InvalidArgument;
    // Any write failure is reported as StreamEnd, and the byte count is not advanced.
    if (m_stream->Write(data, bytes) != Ok)
        return StreamEnd;
    m_byteCount += bytes;
    return Ok;
}

Result KPSChunk::Ascend()
{
    if (m_stream == nullptr)
        return InvalidArgument;
    int64_t end = 0;
    Result r = m_stream->GetPosition(&end);
    if (r != Ok)
        return r;
    // Bytes written to the stream outside write(), or a seek before it, make the count disagree
    // with the position, and the chunk is then refused.
    if (end < m_start || m_byteCount != static_cast<uint64_t>(end - m_start))
        return StreamEnd;
    if ((r = m_stream->SetPosition(m_start)) != Ok)
        return r;
    if (m_byteCount <= kChunkHeaderBytes && !KPSPersistStream::GetPersistEmptyChunks())
    {
        // The empty chunk is dropped: whatever is written next replaces it.
        m_kept = false;
        return Ok;
    }
    // The placeholder is overwritten with the real size, then the stream returns to the chunk's
    // end so writing continues after it.
    if ((r = KPSWriteU64(m_stream, m_byteCount)) != Ok)
        return r;
    return m_stream->SetPosition(end);
}
} // namespace td
