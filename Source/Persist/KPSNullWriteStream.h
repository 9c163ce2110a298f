#pragma once

#include "Persist/IBasicStream.h"

namespace td
{
// Stores nothing and counts bytes: used to measure what a save would write.
class KPSNullWriteStream : public IBasicStream
{
public:
    KPSNullWriteStream() = default;

    Result Read(void* buffer, uint64_t bytes) override;             // NotImplemented
    Result Write(const void* buffer, uint64_t bytes) override;      // advances
    Result SetPosition(int64_t position) override;
    Result GetPosition(int64_t* position) override;
    Result GetLength(uint64_t* length) override;                    // NotImplemented

    // Advances like Write.
    void AppendBytes(uint64_t bytes);

    uint64_t GetHighestPosition() const noexcept { return m_highest; }

private:
    uint64_t m_position = 0;
    uint64_t m_highest = 0;
};
} // namespace td
