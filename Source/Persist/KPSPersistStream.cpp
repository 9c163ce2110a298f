/*
 * Saves an object as a chunk and loads it back through the schema callbacks of derived classes. A
 * save writes a header with the object's ID and highest generation and registers the chunk in the
 * table of contents when the class is listed. It then writes either one payload or one sub-chunk
 * per generation. A load finds the chunk through the table or reads at the current position. It
 * checks the chunk's ID and size against the enclosing bounds, pushes those bounds for the nested
 * transfers, and reads each generation, skipping newer ones and resetting the position when a
 * generation reads the wrong amount. A failed load steps over the chunk so the caller can go on
 * after it.
 */
#include "Persist/KPSPersistStream.h"

#include "Core/DebugLog.h"
#include "Persist/KPSLoadContext.h"
#include "Persist/KPSPersistTOC.h"

#include <algorithm>
#include <limits>

namespace td
{
bool KPSPersistStream::sm_bPersistEmptyChunks = true;

namespace
{
// The table of a table-of-contents file stream whose listed objects load
// through it (access mode 1); null for every other stream.
KPSPersistTOC* tocForLoading(IBasicStream* stream)
{
    KPSPersistTOC* toc = stream->GetPersistTOC();
    if (toc == nullptr)
        return nullptr;
    CHUNK_ACCESSMODE mode = 0;
    if (toc->GetAccessMode(&mode) != Ok || mode != kChunkAccessViaTOC)
        return nullptr;
    return toc;
}

// True when a chunk of `size` bytes at `start` lies inside the bounds of the
// chunk (or stream) being read; `end` receives its end.
bool fitsInParent(IBasicStream* stream, int64_t start, uint64_t size, int64_t* end)
{
    int64_t parentStart = 0;
    int64_t parentEnd = std::numeric_limits<int64_t>::max();
    KPSLoadContext::GetBounds(stream, &parentStart, &parentEnd);
    // When the bounds are unknown, the defaults 0 and INT64_MAX stand. Comparing size with the
    // room left avoids overflowing start + size. Example: with a parent of [0, 100) and start 40,
    // size 60 fits and ends at 100, but size 61 does not.
    if (start < parentStart || start > parentEnd)
        return false;
    if (size > static_cast<uint64_t>(parentEnd - start))
        return false;
    *end = start + static_cast<int64_t>(size);
    return true;
}

void logInvalidHeader()
{
    dbg_message(std::string("KPSPersistStream::internalLoad: Invalid chunk header detected!"));
}
} // namespace

KPSPersistStream& KPSPersistStream::operator=(const KPSPersistStream& other)
{
    // Only the dirty flag is copied; the mutex stays this object's own.
    if (this != &other)
        m_dirty = other.m_dirty.load();
    return *this;
}


Result KPSPersistStream::IsDirty()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_dirty ? Ok : Failed;
}

bool KPSPersistStream::SetIsDirty(bool dirty)
{
    // The previous flag is returned.
    return m_dirty.exchange(dirty);
}

Result KPSPersistStream::NeedTOCEntry()
{
    // Failed means the class has no table-of-contents entry, and Ok means it has one.
    return Failed;
}

uint16_t KPSPersistStream::GetSchemaNumber()
{
    return 0;
}

uint16_t KPSPersistStream::GetUnchunkedSchemaNumber()
{
    return 0;
}

uint32_t KPSPersistStream::GetPersistID()
{
    return kChunkIdNull;
}

Result KPSPersistStream::Save(IBasicStream* stream, bool clearDirty)
{
    if (stream == nullptr)
        return InvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    const uint32_t id = GetPersistID();
    const uint16_t schema = GetSchemaNumber();
    const uint16_t unchunked = GetUnchunkedSchemaNumber();

    KPSChunk chunk(stream);
    Result r = chunk.WriteHeader(schema, id);
    if (r != Ok)
        return r;

    if (NeedTOCEntry() == Ok)
        if (KPSPersistTOC* toc = stream->GetPersistTOC())
            if ((r = toc->Insert(id, chunk.GetStart(), nullptr)) != Ok)
                return r;

    if (schema <= unchunked)
    {
        uint64_t written = 0;
        if ((r = SaveSchema(id, schema, stream, &written, clearDirty)) != Ok)
            return r;
        chunk.AddBytes(written);
    }
    else
    {
        // With unchunked 1 and schema 3, this writes sub-chunks for generations 1, 2 and 3. The
        // counter is an int so that a schema of 65535 still ends the loop.
        for (int g = unchunked; g <= schema; ++g)
        {
            KPSChunk sub(stream);
            if ((r = sub.WriteHeader(static_cast<uint16_t>(g), id)) != Ok)
                return r;
            uint64_t written = 0;
            if ((r = SaveSchema(id, static_cast<uint16_t>(g), stream, &written, clearDirty)) != Ok)
                return r;
            sub.AddBytes(written);
            if ((r = sub.Ascend()) != Ok)
                return r;
            // A sub-chunk adds its bytes to the outer chunk only when WasKept reports it as kept.
            if (sub.WasKept())
                chunk.AddBytes(sub.GetByteCount());
        }
    }

    if ((r = chunk.Ascend()) != Ok)
        return r;
    // The dirty flag is cleared only after the whole chunk has been written.
    if (clearDirty)
        SetIsDirty(false);
    return Ok;
}

Result KPSPersistStream::Load(IBasicStream* stream)
{
    if (stream == nullptr)
        return InvalidArgument;
    // The start is taken before anything is read, so a failed load can step over the chunk from
    // its first byte.
    int64_t chunkStart = 0;
    Result r = stream->GetPosition(&chunkStart);
    if (r != Ok)
        return r;

    if (NeedTOCEntry() == Ok)
    {
        if (KPSPersistTOC* toc = tocForLoading(stream))
        {
            uint32_t instance = 0;
            // The table supplies the instance number that Lookup uses to find this object's entry.
            if ((r = toc->UpdateChunkInstance(GetPersistID(), &instance)) != Ok)
                return r;
            r = LoadViaTOC(stream, instance, false);
            // On failure the chunk is stepped over through the table, or from where the load
            // started if that fails. The load error is returned either way.
            if (r != Ok && skipLoadViaTOC(stream, instance) != Ok)
                internalSkipLoad(stream, chunkStart);
            return r;
        }
    }

    r = internalLoad(stream, chunkStart);
    if (r != Ok)
        internalSkipLoad(stream, chunkStart);
    return r;
}

Result KPSPersistStream::internalLoad(IBasicStream* stream, int64_t chunkStart)
{
    if (stream == nullptr)
        return InvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    // This is checked before the header is read. Only object-level frames count, so with 64
    // objects already open on this stream a 65th is refused.
    if (KPSLoadContext::GetDepth(stream) >= kMaxChunkNestingDepth)
    {
        TD_DBG("KPSPersistStream::internalLoad: chunks nested deeper than " << kMaxChunkNestingDepth);
        return Failed;
    }

    KPSChunk chunk(stream);
    if (chunk.ReadHeader() != Ok || chunk.GetID() != GetPersistID())
    {
        logInvalidHeader();
        return Failed;
    }

    const uint64_t size = chunk.GetByteCount();
    int64_t chunkEnd = 0;
    if (size < kChunkHeaderBytes || !fitsInParent(stream, chunkStart, size, &chunkEnd))
    {
        TD_DBG("KPSPersistStream::internalLoad: chunk size " << size << " at " << chunkStart
                                                             << " does not fit its container");
        return Failed;
    }

    // The bounds stay pushed until this function returns, covering every field and nested object
    // read for this chunk.
    KPSLoadScope scope(stream, chunkStart, chunkEnd, true);
    const uint64_t payload = size - kChunkHeaderBytes;
    if (chunk.GetSchema() <= GetUnchunkedSchemaNumber())
        return LoadSchema(chunk.GetID(), chunk.GetSchema(), stream, payload);
    return loadGenerations(stream, chunkStart, chunk, payload);
}

Result KPSPersistStream::loadGenerations(IBasicStream* stream, int64_t chunkStart, const KPSChunk& outer,
                                         uint64_t payloadBytes)
{
    // This equals chunkStart plus the full chunk size that internalLoad checked.
    const int64_t chunkEnd = chunkStart + static_cast<int64_t>(kChunkHeaderBytes + payloadBytes);
    // expected is the offset from chunkStart where the current generation should end, and it
    // starts just after the outer header. remaining is the payload not yet given to a generation.
    uint64_t expected = kChunkHeaderBytes;
    uint64_t remaining = payloadBytes;
    Result r = Ok;

    for (;;)
    {
        // Every declared generation needs at least a header inside the chunk.
        int64_t subStart = 0;
        if ((r = stream->GetPosition(&subStart)) != Ok)
            return r;
        if (remaining < kChunkHeaderBytes || subStart < chunkStart
            || subStart > chunkEnd - static_cast<int64_t>(kChunkHeaderBytes))
            return Failed;

        KPSChunk sub(stream);
        if ((r = sub.ReadHeader()) != Ok)
            return r;
        // A declared size is clamped to what is left of the payload and of the chunk, so a
        // generation never claims bytes past the outer chunk.
        uint64_t length = std::min(sub.GetByteCount(), remaining);
        length = std::min(length, static_cast<uint64_t>(chunkEnd - subStart));
        if (length < kChunkHeaderBytes)
            return Failed;
        const uint64_t subPayload = length - kChunkHeaderBytes;
        expected += length;

        // Each sub-chunk must carry this class's ID and a generation no higher than the one the
        // outer header declared.
        if (sub.GetID() != GetPersistID() || sub.GetSchema() > outer.GetSchema())
            return Failed;

        if (sub.GetSchema() > GetSchemaNumber())
        {
            // A generation written by a newer version: skip it.
            int64_t position = 0;
            if ((r = stream->GetPosition(&position)) != Ok)
                return r;
            if ((r = stream->SetPosition(position + static_cast<int64_t>(subPayload))) != Ok)
                return r;
        }
        else
        {
            {
                // With countsAsLevel false, the generations of one object do not add to the
                // nesting depth.
                KPSLoadScope scope(stream, subStart, subStart + static_cast<int64_t>(length), false);
                if ((r = LoadSchema(sub.GetID(), sub.GetSchema(), stream, subPayload)) != Ok)
                    return r;
            }
            int64_t position = 0;
            if ((r = stream->GetPosition(&position)) != Ok)
                return r;
            // For an empty generation, wherever LoadSchema left the stream becomes the new
            // expected point, so no reset follows.
            if (subPayload == 0)
                expected = static_cast<uint64_t>(std::max<int64_t>(position - chunkStart, 0));
            // The reset target is clamped to the chunk end.
            const int64_t expectedPosition = chunkStart + static_cast<int64_t>(std::min<uint64_t>(
                                                              expected, static_cast<uint64_t>(chunkEnd - chunkStart)));
            // Example, with H header bytes: take a chunk at 100 with payload 2H + 20 and
            // generations of H + 8 and H + 12 bytes. After the first generation the stream should
            // be at 100 + 2H + 8, after the second at 100 + 3H + 20, and remaining reaches 0.
            if (position != chunkStart + static_cast<int64_t>(expected))
            {
                TD_DBG("Object (ID=" << sub.GetID() << ", Schema=" << sub.GetSchema()
                                     << ") read more or less than the expected amount of data. (Expected Position="
                                     << (chunkStart + static_cast<int64_t>(expected)) << ", Actual=" << position
                                     << ")");
                dbg_message(std::string("Resetting file pointer before proceeding."));
                if ((r = stream->SetPosition(expectedPosition)) != Ok)
                    return r;
            }
        }

        remaining -= length;
        // The generation equal to the outer header's ends the loop. Each pass consumes at least H
        // bytes of remaining, so a chunk without that generation fails the room check instead of
        // looping forever.
        if (sub.GetSchema() >= outer.GetSchema())
            break;
    }

    // Bytes left after the last generation mean the chunk does not match its declared size.
    if (remaining != 0)
        return Failed;
    SetIsDirty(false);
    return Ok;
}

Result KPSPersistStream::internalSkipLoad(IBasicStream* stream, int64_t chunkStart)
{
    if (stream == nullptr)
        return InvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    int64_t here = 0;
    Result r = stream->GetPosition(&here);
    if (r != Ok)
        return r;
    if ((r = stream->SetPosition(chunkStart)) != Ok)
        return r;
    uint64_t size = 0;
    // The chunk's leading 64-bit size field is read again from its start, so skipping does not
    // depend on how far the failed load got.
    if ((r = KPSReadU64(stream, &size)) != Ok)
        return r;

    Result result = Ok;
    Result moved = Ok;
    int64_t chunkEnd = 0;
    // When the chunk cannot be stepped over, the position held on entry is restored.
    if (size < kChunkHeaderBytes || !fitsInParent(stream, chunkStart, size, &chunkEnd))
    {
        // Not a chunk that can be stepped over: stay where we were.
        result = Failed;
        moved = stream->SetPosition(here);
    }
    else
    {
        moved = stream->SetPosition(chunkEnd);
    }
    if (moved != Ok)
        return moved;
    // The dirty flag is cleared whenever the seek succeeds, even when the chunk could not be
    // stepped over.
    SetIsDirty(false);
    return result;
}

Result KPSPersistStream::SkipLoad(IBasicStream* stream)
{
    if (stream == nullptr)
        return InvalidArgument;
    Result r = Ok;
    if (NeedTOCEntry() == Ok)
    {
        if (KPSPersistTOC* toc = tocForLoading(stream))
        {
            uint32_t instance = 0;
            if ((r = toc->UpdateChunkInstance(GetPersistID(), &instance)) != Ok)
                return r;
            if (skipLoadViaTOC(stream, instance) == Ok)
                return Ok;
        }
    }
    int64_t position = 0;
    if ((r = stream->GetPosition(&position)) != Ok)
        return r;
    // Without a table, or when the table cannot skip, the chunk is taken to start at the current
    // position.
    return internalSkipLoad(stream, position);
}

Result KPSPersistStream::LoadViaTOC(IBasicStream* stream, uint32_t instance, bool restorePosition)
{
    if (stream == nullptr)
        return InvalidArgument;
    KPSPersistTOC* toc = stream->GetPersistTOC();
    // A stream without a table loads nothing and reports Ok.
    if (toc == nullptr)
        return Ok;
    int64_t here = 0;
    Result r = stream->GetPosition(&here);
    if (r != Ok)
        return r;
    if (NeedTOCEntry() != Ok)
        return internalLoad(stream, here);

    int64_t start = here;
    int64_t offset = 0;
    // When the table has no entry for this instance, the chunk is read from the current position.
    if (toc->Lookup(GetPersistID(), instance, &offset) == Ok)
    {
        if ((r = stream->SetPosition(offset)) != Ok)
            return r;
        start = offset;
    }
    r = internalLoad(stream, start);
    // With restorePosition set, the stream goes back to where it was, but only after a successful
    // load.
    if (r == Ok && restorePosition)
        return stream->SetPosition(here);
    return r;
}

Result KPSPersistStream::skipLoadViaTOC(IBasicStream* stream, uint32_t instance)
{
    if (stream == nullptr)
        return InvalidArgument;
    KPSPersistTOC* toc = stream->GetPersistTOC();
    if (toc == nullptr)
        return Ok;
    // A class without an entry cannot be skipped through the table, while a missing table or entry
    // returns Ok without moving.
    if (NeedTOCEntry() != Ok)
        return Failed;
    int64_t offset = 0;
    if (toc->Lookup(GetPersistID(), instance, &offset) == Ok)
        return internalSkipLoad(stream, offset);
    return Ok;
}

Result KPSPersistStream::GetSizeMax(uint64_t* bytes)
{
    if (bytes == nullptr)
        return InvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint32_t id = GetPersistID();
    const uint16_t schema = GetSchemaNumber();
    const uint16_t unchunked = GetUnchunkedSchemaNumber();
    // In the unchunked case this is the size of the single payload, without the outer header.
    if (schema <= unchunked)
        return GetSizeSchema(id, schema, bytes);

    uint64_t total = 0;
    for (int g = unchunked; g <= schema; ++g)
    {
        uint64_t n = 0;
        const Result r = GetSizeSchema(id, static_cast<uint16_t>(g), &n);
        if (r != Ok)
            return r;
        // Each generation adds its own sub-chunk header, so generations of 4, 10 and 0 bytes give
        // 3H + 14. The outer header is not counted here either.
        total += kChunkHeaderBytes + n;
    }
    *bytes = total;
    return Ok;
}
} // namespace td
