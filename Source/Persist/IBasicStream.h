#pragma once

#include "Core/Result.h"

#include <cstdint>

namespace td
{
class KPSPersistTOC;

// The byte stream through which every saved object writes and reads itself.
// Every operation returns a td::Result (Ok on success).
class IBasicStream
{
public:
    virtual ~IBasicStream() = default;

    // Reads exactly `bytes` bytes; a short read is a failure.
    virtual Result Read(void* buffer, uint64_t bytes) = 0;
    // Writes `bytes` bytes at the position.
    virtual Result Write(const void* buffer, uint64_t bytes) = 0;
    // Moves to an absolute position counted from the start of the stream.
    virtual Result SetPosition(int64_t position) = 0;
    virtual Result GetPosition(int64_t* position) = 0;
    virtual Result GetLength(uint64_t* length) = 0;
    // The table of contents the stream keeps for the objects written through
    // it; null for a stream without one.
    virtual KPSPersistTOC* GetPersistTOC() noexcept { return nullptr; }
};
} // namespace td
