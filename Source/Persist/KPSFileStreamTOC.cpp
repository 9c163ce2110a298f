/*
 * Sends each stream operation either to the inherited C file stream or to an in-memory stream with
 * its own sticky failure flag, depending on mode and target. Loading reads a regular file whole
 * when it fits, scans chunk headers from the start for the 'toc1' chunk, loads the table and
 * returns to the starting position. Saving gathers the chunks in memory, appends the table once
 * (m_flushed prevents a second copy) and on Close hands the bytes to WriteFileAtomically. The
 * header variant reserves a 'ptfh' chunk at the front and later patches in the table's offset.
 */
#include "Persist/KPSFileStreamTOC.h"

#include "Core/FileHelpers.h"
#include "Persist/KPSPersistDDX.h"
#include "Persist/KPSPersistTOCFileHeader.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace td
{
namespace
{
// True when `path` names something that exists but is not a regular file (a
// device, a pipe): such targets cannot be replaced by renaming.
bool isSpecialFile(const std::string& path)
{
    struct stat st {};
    // Directories are excluded too, so only devices, pipes and similar objects count as special.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Documents larger than this are read through the file.
constexpr uint64_t kMaxInMemoryDocumentBytes = uint64_t(256) << 20;
} // namespace

bool KPSFileStreamTOC::readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only regular files of at most 256 MiB (268,435,456 bytes) qualify; anything else is read
    // through the file stream.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0
              && static_cast<uint64_t>(st.st_size) <= kMaxInMemoryDocumentBytes;
    std::vector<uint8_t> bytes;
    if (ok)
    {
        try
        {
            // One byte more than the size: a read that fills it means the
            // file grew, and the rest is read too.
            bytes.resize(static_cast<size_t>(st.st_size) + 1);
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }
    }
    size_t used = 0;
    while (ok)
    {
        // When the spare byte filled, the file grew after fstat: the buffer doubles, until a full
        // buffer is already larger than the limit, when the in-memory read is given up.
        if (used == bytes.size())
        {
            if (bytes.size() > kMaxInMemoryDocumentBytes)
            {
                ok = false;
                break;
            }
            bytes.resize(bytes.size() * 2);
        }
        const auto n = ::read(fd, bytes.data() + used, bytes.size() - used);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
            used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok)
        return false;
    // Drops the spare byte and any unused growth so the memory stream's length is the file's.
    bytes.resize(used);
    m_memory.SetData(std::move(bytes));
    return true;
}

KPSFileStreamTOC::KPSFileStreamTOC(const std::string& path, bool write, uint32_t firstChunkId, Result* result,
                                   WriteMode writeMode)
    : m_write(write)
{
    m_toc.SetAccessMode(kChunkAccessViaTOC);
    if (write)
    {
        // InPlace and special targets open the target directly; the open's result is ignored here
        // and shows on the first write.
        if (writeMode == WriteMode::InPlace || isSpecialFile(path))
        {
            OpenFile(path, kModeReadWrite, nullptr);
            return;
        }
        // Chunk ends seek back to patch their sizes: in a file each such
        // seek would flush a few bytes. The whole document is built in memory
        // and reaches the disk in one write when the stream is closed.
        m_inMemory = true;
        m_target = path;
        return;
    }

    // A document is read whole into memory: loading moves back and forth
    // between the table and the chunks, and every move of a file stream
    // would drop its buffer and read again.
    if (!isSpecialFile(path) && readWhole(path))
        m_inMemory = true;
    else
        OpenFile(path, kModeRead, nullptr);
    // The position is remembered so that, after the scan and the table load, the document is read
    // from where it began.
    Result r = Ok;
    int64_t start = 0;
    if ((r = GetPosition(&start)) != Ok)
    {
        if (result != nullptr)
            *result = r;
        return;
    }
    if (findTOC(firstChunkId) != Ok)
    {
        // Rewinds to the beginning before reporting Failed.
        SetPosition(0);
        if (result != nullptr)
            *result = Failed;
        return;
    }
    // m_write is false here, so the transfer reads the table from the chunk findTOC left the
    // position on.
    KPSPersistDDX ddx(this, m_write, true);
    r = ddx.Xfer(&m_toc);
    if (result != nullptr)
        *result = r;
    SetPosition(start);
}

KPSFileStreamTOC::~KPSFileStreamTOC()
{
    if (!m_closed)
        Close();
}

// In memory, as through the file: a failed operation leaves the stream
// failed, and every later one fails too.
Result KPSFileStreamTOC::memoryResult(Result r)
{
    if (r == Ok)
        return Ok;
    m_memoryFailed = true;
    return Failed;
}

Result KPSFileStreamTOC::Read(void* buffer, uint64_t bytes)
{
    if (!m_inMemory)
        return KPSFileStream::Read(buffer, bytes);
    if (m_closed || m_memoryFailed)
        return Failed;
    return memoryResult(m_memory.Read(buffer, bytes));
}

Result KPSFileStreamTOC::Write(const void* buffer, uint64_t bytes)
{
    if (!m_inMemory)
        return KPSFileStream::Write(buffer, bytes);
    // A stream opened for loading refuses writes without marking itself failed.
    if (m_closed || m_memoryFailed || !m_write)
        return Failed;
    return memoryResult(m_memory.Write(buffer, bytes));
}

Result KPSFileStreamTOC::SetPosition(int64_t position)
{
    if (!m_inMemory)
        return KPSFileStream::SetPosition(position);
    if (m_closed || m_memoryFailed)
        return Failed;
    return memoryResult(m_memory.SetPosition(position));
}

Result KPSFileStreamTOC::GetPosition(int64_t* position)
{
    if (!m_inMemory)
        return KPSFileStream::GetPosition(position);
    if (m_closed || m_memoryFailed)
        return Failed;
    return m_memory.GetPosition(position);
}

Result KPSFileStreamTOC::GetLength(uint64_t* length)
{
    if (!m_inMemory)
        return KPSFileStream::GetLength(length);
    if (m_closed || m_memoryFailed)
        return Failed;
    return m_memory.GetLength(length);
}

Result KPSFileStreamTOC::findTOC(uint32_t firstChunkId)
{
    // Walks the chunks from the current position by their size fields, reading only each header's
    // size and identifier.
    for (int index = 0;; ++index)
    {
        int64_t position = 0;
        Result r = GetPosition(&position);
        if (r != Ok)
            return r;
        uint64_t size = 0;
        // A read failure here, such as reaching the end with no table, ends the scan with that
        // failure.
        if ((r = KPSReadU64(this, &size)) != Ok)
        {
            SetPosition(position);
            return r;
        }
        uint32_t id = 0;
        if ((r = KPSReadU32(this, &id)) != Ok)
            return r;
        // The first chunk's identifier must match, so a file of another kind is rejected before
        // any jump.
        if (index == 0 && id != firstChunkId)
        {
            SetPosition(position);
            return Failed;
        }
        // Rewinds to the table chunk's own start so the following transfer reads its full header.
        if (id == kChunkIdTOC)
            return SetPosition(position);
        // A size that does not carry the scan past this chunk's header would
        // visit the same chunks again.
        if (size < kChunkHeaderBytes
            || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position))
            return Failed;
        if ((r = SetPosition(position + static_cast<int64_t>(size))) != Ok)
            return r;
    }
}

Result KPSFileStreamTOC::writeTOC()
{
    // m_flushed keeps later Flush, TakeBytes and Close calls from appending a second table.
    KPSPersistDDX ddx(this, true, true);
    TD_PERSIST_XFER(ddx.Xfer(&m_toc));
    m_flushed = true;
    return Ok;
}

Result KPSFileStreamTOC::Flush()
{
    if (m_inMemory)
    {
        if (m_closed || m_memoryFailed)
            return Failed;
        // In memory a flush only appends the table; the bytes reach the disk in Close.
        return !m_write || m_flushed ? Ok : writeTOC();
    }
    if (!IsOpen())
        return Failed;
    if (m_write && !m_flushed)
    {
        const Result r = writeTOC();
        if (r != Ok)
            return r;
    }
    return m_write ? KPSFileStream::Flush() : Ok;
}

Result KPSFileStreamTOC::TakeBytes(std::vector<uint8_t>& bytes)
{
    if (!m_inMemory || !m_write || m_closed)
        return WrongState;
    const Result r = m_memoryFailed ? Failed : m_flushed ? Ok : writeTOC();
    // The stream counts as closed even when the table could not be written, so the destructor does
    // not try to save again.
    m_closed = true;
    if (r == Ok)
        bytes = m_memory.TakeData();
    m_memory.Clear();
    return r;
}

Result KPSFileStreamTOC::Close()
{
    // Closing twice gives WrongState for a saving stream and Ok for a reading one.
    if (m_closed)
        return m_write ? WrongState : Ok;
    if (m_inMemory && m_write)
    {
        Result r = m_memoryFailed ? Failed : m_flushed ? Ok : writeTOC();
        m_closed = true;
        if (r == Ok)
        {
            // A relative target is resolved against the working directory at the time of Close,
            // not of construction.
            const auto target =
                juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(m_target.c_str()));
            const auto& bytes = m_memory.GetData();
            r = WriteFileAtomically(target, bytes.data(), bytes.size());
        }
        // Cleared whatever the outcome, so no document bytes stay in memory.
        m_memory.Clear();
        return r;
    }

    m_closed = true;
    if (!m_write)
    {
        m_memory.Clear();
        return IsOpen() ? CloseFile() : Ok;
    }

    // A stream whose file never opened reports Failed; otherwise Flush writes the table before the
    // file is closed, and the first failure wins.
    Result r = IsOpen() ? Flush() : Failed;
    const Result closed = IsOpen() ? CloseFile() : Failed;
    if (r == Ok)
        r = closed;
    return r;
}

void KPSFileStreamTOC::Abandon()
{
    if (m_closed)
        return;
    // No table is written; in memory the gathered bytes are dropped, so the target is never
    // replaced.
    m_closed = true;
    if (IsOpen())
        CloseFile();
    m_memory.Clear();
}

Result KPSFileStreamTOC::ReserveTOCHeader()
{
    // Writes a header with a default offset as a placeholder and remembers where it starts for
    // FlushTOCAndHeader.
    Result r = GetPosition(&m_headerPosition);
    if (r != Ok)
        return r;
    KPSPersistTOCFileHeader header;
    KPSPersistDDX ddx(this, m_write, true);
    return ddx.Xfer(&header);
}

Result KPSFileStreamTOC::FlushTOCAndHeader()
{
    if (!m_write || m_flushed)
        return Ok;
    // The table goes at the current position and that offset is then patched into the header; the
    // stream is left just after the header.
    int64_t tocPosition = 0;
    Result r = GetPosition(&tocPosition);
    if (r != Ok)
        return r;
    KPSPersistDDX ddx(this, true, true);
    TD_PERSIST_XFER(ddx.Xfer(&m_toc));
    if ((r = SetPosition(m_headerPosition)) != Ok)
        return r;
    KPSPersistTOCFileHeader header;
    header.SetTOCOffset(tocPosition);
    TD_PERSIST_XFER(ddx.Xfer(&header));
    m_flushed = true;
    return Ok;
}

Result KPSFileStreamTOC::LoadTOCFromHeader()
{
    KPSPersistTOCFileHeader header;
    KPSPersistDDX ddx(this, false, true);
    // A missing or unreadable header is not an error: the table is left as it was.
    if (ddx.Xfer(&header) != Ok)
        return Ok;
    int64_t position = 0;
    Result r = GetPosition(&position);
    if (r != Ok)
        return r;
    if ((r = SetPosition(header.GetTOCOffset())) != Ok)
        return r;
    if ((r = ddx.Xfer(&m_toc)) != Ok)
        return r;
    return SetPosition(position);
}

Result KPSSaveDocumentFile(const std::string& path, KPSPersistStream& document, bool clearDirty)
{
    Result r = Ok;
    KPSFileStreamTOC stream(path, true, document.GetPersistID(), &r);
    KPSPersistDDX ddx(&stream, true, clearDirty);
    r = ddx.Xfer(&document);
    if (r != Ok)
        stream.Abandon();
    else
        r = stream.Close();
    // Whatever was marked saved on the way did not reach the file.
    if (r != Ok && clearDirty)
        document.SetIsDirty(true);
    return r;
}

Result KPSLoadDocumentFile(const std::string& path, KPSPersistStream& document)
{
    Result r = Ok;
    KPSFileStreamTOC stream(path, false, document.GetPersistID(), &r);
    if (r != Ok)
        return r;
    KPSPersistDDX ddx(&stream, false, true);
    return ddx.Xfer(&document);
}
} // namespace td
