/*
 * Holds a plain 16-byte identifier with byte-wise equality and ordering, so it can serve as a key
 * in ordered containers.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace td
{
// A 16-byte identifier, saved as its bytes in memory order.
struct TD_GUID
{
    uint8_t bytes[16] = {};

    bool IsNull() const noexcept
    {
        for (auto b : bytes)
            if (b != 0)
                return false;
        return true;
    }
    friend bool operator==(const TD_GUID& a, const TD_GUID& b) noexcept
    {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
    }
    friend bool operator!=(const TD_GUID& a, const TD_GUID& b) noexcept { return !(a == b); }
    friend bool operator<(const TD_GUID& a, const TD_GUID& b) noexcept
    {
        // memcmp compares unsigned bytes from the first on, e.g. a first byte of 0x01 sorts before
        // 0x02 whatever follows.
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
    }
};
static_assert(sizeof(TD_GUID) == 16, "TD_GUID must be 16 bytes");
} // namespace td
