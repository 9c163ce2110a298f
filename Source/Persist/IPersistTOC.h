#pragma once

#include "Core/Result.h"

#include <cstdint>

namespace td
{
// How listed objects are found when loading; 1 (read through the table) is
// the only mode in use.
using CHUNK_ACCESSMODE = int;
constexpr CHUNK_ACCESSMODE kChunkAccessViaTOC = 1;

// A table of contents: (chunk identifier, instance) -> offset of the chunk.
class IPersistTOC
{
public:
    virtual ~IPersistTOC() = default;
    virtual Result SetAccessMode(CHUNK_ACCESSMODE mode) = 0;
    virtual Result GetAccessMode(CHUNK_ACCESSMODE* mode) = 0;
    virtual Result Lookup(uint32_t id, uint32_t instance, int64_t* offset) = 0;
    virtual Result Insert(uint32_t id, int64_t offset, uint32_t* instance) = 0;
    virtual Result Remove(uint32_t id, uint32_t instance) = 0;
    virtual Result RemoveAll() = 0;
    virtual Result UpdateChunkInstance(uint32_t id, uint32_t* instance) = 0;
    virtual Result ResetChunkInstance(uint32_t id) = 0;
};
} // namespace td
