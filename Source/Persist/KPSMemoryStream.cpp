/*
 * Holds the whole stream as a vector of bytes plus a signed position, which every read and write
 * starts from and advances. The position may move past the end of the data: reads there fail and
 * writes extend the buffer. TakeData, SetData and Clear replace the contents and put the position
 * back at 0.
 */
#include "Persist/KPSMemoryStream.h"

#include <cstring>
#include <new>

namespace td
{
KPSMemoryStream::KPSMemoryStream(const void* data, size_t bytes)
{
    if (data != nullptr && bytes > 0)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_data.assign(p, p + bytes);
    }
}

KPSMemoryStream::KPSMemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}

Result KPSMemoryStream::Read(void* buffer, uint64_t bytes)
{
    if (bytes == 0)
        return Ok;
    if (buffer == nullptr)
        return InvalidArgument;
    const auto size = static_cast<uint64_t>(m_data.size());
    const auto pos = static_cast<uint64_t>(m_position);
    // The pos > size test covers a position moved beyond the data, and comparing against size -
    // pos instead of pos + bytes cannot overflow. Example: with size 10 and position 8, reading 4
    // bytes fails and the position stays 8.
    if (pos > size || bytes > size - pos)
        return Failed;
    std::memcpy(buffer, m_data.data() + pos, static_cast<size_t>(bytes));
    m_position += static_cast<int64_t>(bytes);
    return Ok;
}

Result KPSMemoryStream::Write(const void* buffer, uint64_t bytes)
{
    if (bytes == 0)
        return Ok;
    if (buffer == nullptr)
        return InvalidArgument;
    const auto pos = static_cast<uint64_t>(m_position);
    // This uses the same overflow-free form against kMaxBytes, so the buffer never grows past
    // kMaxBytes.
    if (pos > kMaxBytes || bytes > kMaxBytes - pos)
        return OutOfMemory;
    const auto end = pos + bytes;
    const auto* bytesIn = static_cast<const uint8_t*>(buffer);
    try
    {
        if (pos == m_data.size())
        {
            // Appending, as nearly every write does: no zero fill first.
            m_data.insert(m_data.end(), bytesIn, bytesIn + bytes);
            m_position = static_cast<int64_t>(end);
            return Ok;
        }
        // For a position beyond the data, e.g. size 10, position 15 and 4 bytes, the buffer grows
        // to 19, bytes 10 to 14 become zero and the copy lands at 15. A write that ends inside the
        // data simply overwrites it.
        if (end > m_data.size())
            m_data.resize(static_cast<size_t>(end), 0);
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory;
    }
    std::memcpy(m_data.data() + pos, buffer, static_cast<size_t>(bytes));
    m_position = static_cast<int64_t>(end);
    return Ok;
}

Result KPSMemoryStream::SetPosition(int64_t position)
{
    if (position < 0)
        return Failed;
    m_position = position;
    return Ok;
}

Result KPSMemoryStream::GetPosition(int64_t* position)
{
    if (position == nullptr)
        return InvalidArgument;
    *position = m_position;
    return Ok;
}

Result KPSMemoryStream::GetLength(uint64_t* length)
{
    if (length == nullptr)
        return InvalidArgument;
    *length = m_data.size();
    return Ok;
}

std::vector<uint8_t> KPSMemoryStream::TakeData()
{
    std::vector<uint8_t> out;
    // Swapping leaves m_data empty without copying the bytes.
    out.swap(m_data);
    m_position = 0;
    return out;
}

void KPSMemoryStream::SetData(std::vector<uint8_t> data)
{
    m_data = std::move(data);
    m_position = 0;
}

void KPSMemoryStream::Clear()
{
    m_data.clear();
    m_position = 0;
}
} // namespace td
