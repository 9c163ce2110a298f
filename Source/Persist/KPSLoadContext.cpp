/*
 * Keeps a per-thread stack of chunk bounds, one frame per chunk being read, so that loads can
 * check sizes and counts against what a file can still hold. KPSLoadScope pushes a frame when it
 * is built and pops it when destroyed, so scopes on one thread must end in the reverse order of
 * their creation. Frames for different streams can interleave in the one stack, and every query
 * filters by stream.
 */
#include "Persist/KPSLoadContext.h"

#include <limits>
#include <vector>

namespace td
{
namespace
{
struct Frame
{
    IBasicStream* stream;
    int64_t start;
    int64_t end;
    bool countsAsLevel;
};

std::vector<Frame>& frames()
{
    // Being thread_local, loads on other threads never see or disturb these frames.
    static thread_local std::vector<Frame> t_frames;
    return t_frames;
}

const Frame* innermost(IBasicStream* stream)
{
    auto& f = frames();
    // The search runs from the back, so the most recently pushed frame for the stream wins.
    for (auto it = f.rbegin(); it != f.rend(); ++it)
        if (it->stream == stream)
            return &*it;
    return nullptr;
}
} // namespace

KPSLoadScope::KPSLoadScope(IBasicStream* stream, int64_t start, int64_t end, bool countsAsLevel)
{
    frames().push_back(Frame{stream, start, end, countsAsLevel});
}

KPSLoadScope::~KPSLoadScope()
{
    // This pops the last frame whatever its stream, which is correct only because scopes nest
    // strictly.
    frames().pop_back();
}

namespace KPSLoadContext
{
bool GetBounds(IBasicStream* stream, int64_t* start, int64_t* end)
{
    if (stream == nullptr || start == nullptr || end == nullptr)
        return false;
    if (const Frame* f = innermost(stream))
    {
        *start = f->start;
        *end = f->end;
        return true;
    }
    // A length above INT64_MAX is clamped so that it stays a valid signed end.
    uint64_t length = 0;
    if (stream->GetLength(&length) != Ok)
        return false;
    *start = 0;
    *end = length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(length);
    return true;
}

int GetDepth(IBasicStream* stream)
{
    int depth = 0;
    // Generation sub-chunk frames are pushed with countsAsLevel false and are left out, so one
    // object counts once however many generations it has.
    for (const auto& f : frames())
        if (f.stream == stream && f.countsAsLevel)
            ++depth;
    return depth;
}

Result GetBytesLeft(IBasicStream* stream, uint64_t* bytes)
{
    if (stream == nullptr || bytes == nullptr)
        return InvalidArgument;
    int64_t start = 0;
    int64_t end = 0;
    if (!GetBounds(stream, &start, &end))
    {
        // Outside any chunk the stream's own length is the bound, when the
        // stream knows it.
        uint64_t length = 0;
        int64_t here = 0;
        if (stream->GetLength(&length) == Ok && stream->GetPosition(&here) == Ok && here >= 0)
            *bytes = static_cast<uint64_t>(here) >= length ? 0 : length - static_cast<uint64_t>(here);
        else
            *bytes = std::numeric_limits<uint64_t>::max();
        return Ok;
    }
    int64_t position = 0;
    const Result r = stream->GetPosition(&position);
    if (r != Ok)
        return r;
    *bytes = position >= end ? 0 : static_cast<uint64_t>(end - position);
    return Ok;
}
} // namespace KPSLoadContext
} // namespace td
