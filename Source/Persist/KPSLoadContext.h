#pragma once

#include "Persist/IBasicStream.h"

#include <cstdint>

namespace td
{
// While objects load, the bounds of every chunk being read are kept per thread
// and per stream, innermost last. Field transfers use them to check a length
// or count read from a file against the bytes left in its chunk before they
// allocate or loop, and chunk reads use them to refuse a chunk that does not
// fit in its parent.

// Deepest nesting of chunks (objects inside objects) that a load accepts.
// Real documents nest fewer than 16 levels.
constexpr int kMaxChunkNestingDepth = 64;

class KPSLoadScope
{
public:
    // `countsAsLevel` is false for the generation sub-chunks of one object.
    KPSLoadScope(IBasicStream* stream, int64_t start, int64_t end, bool countsAsLevel);
    ~KPSLoadScope();
    KPSLoadScope(const KPSLoadScope&) = delete;
    KPSLoadScope& operator=(const KPSLoadScope&) = delete;
};

namespace KPSLoadContext
{
// Bounds [start, end) of the innermost chunk being read from `stream`. Without
// one, the whole stream when its length is known (start 0); false when
// nothing is known.
bool GetBounds(IBasicStream* stream, int64_t* start, int64_t* end);

// Object levels being read from `stream` on this thread.
int GetDepth(IBasicStream* stream);

// Bytes between the stream's position and the end of the innermost chunk
// (or of the stream); UINT64_MAX when unknown, 0 when past the end.
Result GetBytesLeft(IBasicStream* stream, uint64_t* bytes);
} // namespace KPSLoadContext
} // namespace td
