#pragma once

#include "Persist/IFileStream.h"

#include <cstdio>
#include <string>

namespace td
{
// A file opened for raw bytes with one position shared by reading and
// writing. A failed operation leaves the stream failed: every later operation
// returns Failed until the file is opened again.
//   kModeRead       reading only; a missing file fails
//   kModeWrite      writing only; created when missing, emptied when present
//   kModeReadWrite  existing content kept (position 0), created when missing
class KPSFileStream : public IFileStream
{
public:
    KPSFileStream() = default;
    // Opens the file; a failure shows as Failed from every later operation.
    KPSFileStream(const std::string& path, AccessMode mode);
    // Falls back on Close(); use Close() to learn whether the data reached the file.
    ~KPSFileStream() override;

    KPSFileStream(const KPSFileStream&) = delete;
    KPSFileStream& operator=(const KPSFileStream&) = delete;

    Result OpenFile(const std::string& path, AccessMode mode,
                    std::map<std::string, std::string>* options = nullptr) override;
    // Closes the file; Failed when closing failed (buffered data not written)
    // or the stream had failed before.
    Result CloseFile() override;

    Result Read(void* buffer, uint64_t bytes) override;
    Result Write(const void* buffer, uint64_t bytes) override;
    Result SetPosition(int64_t position) override;
    Result GetPosition(int64_t* position) override;
    Result GetLength(uint64_t* length) override;

    // Hands buffered data to the operating system; Failed when that fails.
    virtual Result Flush();
    // Flushes and closes; Failed when any write, the flush or the close failed.
    virtual Result Close();

    bool IsOpen() const noexcept { return m_file != nullptr; }
    bool HasFailed() const noexcept { return m_failed; }
    const std::string& GetPath() const noexcept { return m_path; }

private:
    enum class LastOp
    {
        None,
        Read,
        Write
    };
    Result fail();
    bool switchTo(LastOp op);

    std::FILE* m_file = nullptr;
    std::string m_path;
    bool m_failed = false;
    LastOp m_lastOp = LastOp::None;
};
} // namespace td
