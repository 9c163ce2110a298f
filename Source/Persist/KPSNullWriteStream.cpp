/*
 * Counts bytes instead of storing them. Write and AppendBytes advance a position and SetPosition
 * moves it. The highest position ever reached is kept as the size a real save would produce, and
 * it stays there even after seeking back.
 */
#include "Persist/KPSNullWriteStream.h"

#include <algorithm>

namespace td
{
Result KPSNullWriteStream::Read(void*, uint64_t)
{
    return NotImplemented;
}

Result KPSNullWriteStream::Write(const void*, uint64_t bytes)
{
    AppendBytes(bytes);
    return Ok;
}

Result KPSNullWriteStream::SetPosition(int64_t position)
{
    if (position < 0)
        return Failed;
    m_position = static_cast<uint64_t>(position);
    // Seeking back leaves the high mark where it was, so rewriting an earlier header does not
    // shrink the measured size.
    m_highest = std::max(m_highest, m_position);
    return Ok;
}

Result KPSNullWriteStream::GetPosition(int64_t* position)
{
    if (position == nullptr)
        return InvalidArgument;
    *position = static_cast<int64_t>(m_position);
    return Ok;
}

Result KPSNullWriteStream::GetLength(uint64_t*)
{
    return NotImplemented;
}

void KPSNullWriteStream::AppendBytes(uint64_t bytes)
{
    m_position += bytes;
    m_highest = std::max(m_highest, m_position);
}
} // namespace td
