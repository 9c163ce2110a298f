#pragma once

#include "Persist/KPSChunk.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace td
{
class IKPSPersist;

// Base of every saved object: a four-character chunk identifier, a schema
// number, a dirty flag and a recursive mutex, with load, save and skip over a
// byte stream. An object is saved as one chunk (header: size, identifier,
// schema). When GetSchemaNumber() is above GetUnchunkedSchemaNumber() the
// payload holds one sub-chunk per schema generation, so a reader skips the
// generations it does not know.
//
// Loading checks every chunk against the chunk that holds it: a size below the
// 14-byte header, a chunk reaching past its parent, a sub-chunk header that
// fails to read or nesting deeper than kMaxChunkNestingDepth fail the load
// (Failed) instead of reading on.
class KPSPersistStream
{
public:
    // Inline: every td::Time is one of these, and times are made many
    // times per audio buffer.
    explicit KPSPersistStream(uint16_t = 0) noexcept {}
    KPSPersistStream(const KPSPersistStream& other) noexcept : m_dirty(other.m_dirty.load()) {}
    // Copies only the dirty flag.
    KPSPersistStream& operator=(const KPSPersistStream& other);
    virtual ~KPSPersistStream() = default;

    // Ok (0) when the object is dirty, Failed (1) when it is clean.
    virtual Result IsDirty();
    virtual Result Load(IBasicStream* stream);
    virtual Result Save(IBasicStream* stream, bool clearDirty);
    // Payload bytes that saving the current schema takes (header excluded). In
    // the generations form: the sub-chunks, their headers included.
    virtual Result GetSizeMax(uint64_t* bytes);
    virtual Result LoadViaTOC(IBasicStream* stream, uint32_t instance, bool restorePosition);
    virtual Result SkipLoad(IBasicStream* stream);
    // 0 when the object is listed in the table of contents; 1 (default) when not.
    virtual Result NeedTOCEntry();
    virtual uint16_t GetSchemaNumber();
    virtual uint16_t GetUnchunkedSchemaNumber();
    virtual uint32_t GetPersistID();
    // The hooks run around the object's load and save; null for none.
    virtual IKPSPersist* GetPersistHooks() noexcept { return nullptr; }

    virtual Result LoadSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t payloadBytes) = 0;
    virtual Result SaveSchema(uint32_t id, uint16_t schema, IBasicStream* stream, uint64_t* bytesWritten,
                              bool clearDirty) = 0;
    virtual Result GetSizeSchema(uint32_t id, uint16_t schema, uint64_t* bytes) = 0;

    // Sets the flag; returns the previous value.
    bool SetIsDirty(bool dirty);

    std::recursive_mutex& GetPersistMutex() noexcept { return m_mutex; }

    static void SetPersistEmptyChunks(bool persist) noexcept { sm_bPersistEmptyChunks = persist; }
    static bool GetPersistEmptyChunks() noexcept { return sm_bPersistEmptyChunks; }

protected:
    Result internalLoad(IBasicStream* stream, int64_t chunkStart);
    Result internalSkipLoad(IBasicStream* stream, int64_t chunkStart);
    Result skipLoadViaTOC(IBasicStream* stream, uint32_t instance);

    static bool sm_bPersistEmptyChunks;

private:
    Result loadGenerations(IBasicStream* stream, int64_t chunkStart, const KPSChunk& outer, uint64_t payloadBytes);

    std::atomic<bool> m_dirty{false};
    std::recursive_mutex m_mutex;
};
} // namespace td
