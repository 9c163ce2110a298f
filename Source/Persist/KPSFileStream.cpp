/*
 * Wraps a C FILE for raw byte access with a sticky failure flag: any failed transfer, seek or tell
 * goes through fail(), after which every operation except CloseFile returns Failed until OpenFile
 * resets the flag. The direction of the last transfer is tracked so that a switch between reading
 * and writing gets the positioning call C streams need, and explicit seeks clear that tracking.
 */
#include "Persist/KPSFileStream.h"

#include <sys/types.h>

namespace td
{
KPSFileStream::KPSFileStream(const std::string& path, AccessMode mode)
{
    // The result is not kept; a failed open leaves m_file null or m_failed set, which later calls
    // report.
    OpenFile(path, mode, nullptr);
}

KPSFileStream::~KPSFileStream()
{
    if (m_file != nullptr)
        CloseFile();
}

Result KPSFileStream::fail()
{
    m_failed = true;
    return Failed;
}

bool KPSFileStream::switchTo(LastOp op)
{
    // A C stream needs a positioning call between reading and writing.
    if (m_lastOp != LastOp::None && m_lastOp != op && ::fseeko(m_file, 0, SEEK_CUR) != 0)
        return false;
    m_lastOp = op;
    return true;
}

Result KPSFileStream::OpenFile(const std::string& path, AccessMode mode, std::map<std::string, std::string>*)
{
    if (m_file != nullptr)
        CloseFile();
    m_path = path;
    // Reset here because any previous CloseFile leaves the flag set.
    m_failed = false;
    m_lastOp = LastOp::None;
    if (mode != kModeRead && mode != kModeWrite && mode != kModeReadWrite)
    {
        m_failed = true;
        return InvalidArgument;
    }

    bool exists = false;
    // A read-only probe decides existence, because "r+" needs an existing file and "w+" would
    // empty one.
    if (std::FILE* probe = std::fopen(path.c_str(), "rbe"))
    {
        exists = true;
        std::fclose(probe);
    }
    const char* how = mode == kModeRead ? "rbe" : mode == kModeWrite ? "wbe" : exists ? "r+be" : "w+be";
    m_file = std::fopen(path.c_str(), how);
    if (m_file == nullptr)
        return fail();
    return Ok;
}

Result KPSFileStream::CloseFile()
{
    if (m_file == nullptr)
        return Failed;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_lastOp = LastOp::None;
    // A stream that failed earlier reports Failed here even when fclose succeeds.
    const bool ok = closed && !m_failed;
    m_failed = true; // nothing works until the file is opened again
    return ok ? Ok : Failed;
}

Result KPSFileStream::Read(void* buffer, uint64_t bytes)
{
    if (m_file == nullptr || m_failed)
        return Failed;
    // Zero bytes succeed without touching the file or the direction state.
    if (bytes == 0)
        return Ok;
    if (buffer == nullptr || !switchTo(LastOp::Read))
        return fail();
    // A short read, including one that reaches the end of the file, counts as a failure.
    if (std::fread(buffer, 1, static_cast<size_t>(bytes), m_file) != bytes)
        return fail();
    return Ok;
}

Result KPSFileStream::Write(const void* buffer, uint64_t bytes)
{
    if (m_file == nullptr || m_failed)
        return Failed;
    if (bytes == 0)
        return Ok;
    if (buffer == nullptr || !switchTo(LastOp::Write))
        return fail();
    if (std::fwrite(buffer, 1, static_cast<size_t>(bytes), m_file) != bytes)
        return fail();
    return Ok;
}

Result KPSFileStream::SetPosition(int64_t position)
{
    if (m_file == nullptr || m_failed)
        return Failed;
    if (position < 0 || ::fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
        return fail();
    m_lastOp = LastOp::None;
    return Ok;
}

Result KPSFileStream::GetPosition(int64_t* position)
{
    if (m_file == nullptr || m_failed)
        return Failed;
    // A null argument is refused without marking the stream failed.
    if (position == nullptr)
        return InvalidArgument;
    const off_t at = ::ftello(m_file);
    if (at < 0)
        return fail();
    *position = static_cast<int64_t>(at);
    return Ok;
}

Result KPSFileStream::GetLength(uint64_t* length)
{
    if (m_file == nullptr || m_failed)
        return Failed;
    if (length == nullptr)
        return InvalidArgument;
    // Measures by seeking to the end and back to the saved position, so callers see no move.
    const off_t here = ::ftello(m_file);
    if (here < 0 || ::fseeko(m_file, 0, SEEK_END) != 0)
        return fail();
    const off_t end = ::ftello(m_file);
    if (end < 0 || ::fseeko(m_file, here, SEEK_SET) != 0)
        return fail();
    m_lastOp = LastOp::None;
    *length = static_cast<uint64_t>(end);
    return Ok;
}

Result KPSFileStream::Flush()
{
    if (m_file == nullptr || m_failed)
        return Failed;
    if (std::fflush(m_file) != 0)
        return fail();
    return Ok;
}

Result KPSFileStream::Close()
{
    if (m_file == nullptr)
        return Failed;
    // Flush must come before CloseFile, which drops the file handle; a flush failure is reported
    // in preference to the close result.
    const Result flushed = Flush();
    const Result closed = CloseFile();
    return flushed != Ok ? flushed : closed;
}
} // namespace td
