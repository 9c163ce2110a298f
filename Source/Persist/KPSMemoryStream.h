#pragma once

#include "Persist/IBasicStream.h"

#include <cstddef>
#include <vector>

namespace td
{
// An IBasicStream over a growable byte buffer, for saving and loading objects
// in memory. Reads past the end fail (position unchanged); moving past the end
// is allowed and a later write there fills the gap with zeros.
class KPSMemoryStream : public IBasicStream
{
public:
    // Largest buffer the stream grows to; a write beyond it fails with OutOfMemory.
    static constexpr uint64_t kMaxBytes = uint64_t(1) << 31;

    KPSMemoryStream() = default;
    KPSMemoryStream(const void* data, size_t bytes);
    explicit KPSMemoryStream(std::vector<uint8_t> data);

    Result Read(void* buffer, uint64_t bytes) override;
    Result Write(const void* buffer, uint64_t bytes) override;
    Result SetPosition(int64_t position) override;
    Result GetPosition(int64_t* position) override;
    Result GetLength(uint64_t* length) override;

    const std::vector<uint8_t>& GetData() const noexcept { return m_data; }
    std::vector<uint8_t> TakeData();          // empties the stream, position 0
    void SetData(std::vector<uint8_t> data);  // position 0
    void Clear();
    size_t GetSize() const noexcept { return m_data.size(); }
    int64_t Tell() const noexcept { return m_position; }

private:
    std::vector<uint8_t> m_data;
    int64_t m_position = 0;
};
} // namespace td
