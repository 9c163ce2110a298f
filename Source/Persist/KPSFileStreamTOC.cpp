#include "Persist/KPSFileStreamTOC.h"

#include "Core/FileHelpers.h"
#include "Persist/KPSPersistDDX.h"
#include "Persist/KPSPersistTOCFileHeader.h"

#include <limits>
#include <sys/stat.h>

namespace td
{
namespace
{
// True when `path` names something that exists but is not a regular file (a
// device, a pipe): such targets cannot be replaced by renaming.
bool isSpecialFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}
} // namespace

KPSFileStreamTOC::KPSFileStreamTOC(const std::string& path, bool write, uint32_t firstChunkId, Result* result,
                                   WriteMode writeMode)
    : m_write(write)
{
    m_toc.SetAccessMode(kChunkAccessViaTOC);
    if (write)
    {
        if (writeMode == WriteMode::InPlace || isSpecialFile(path))
        {
            OpenFile(path, kModeReadWrite, nullptr);
            return;
        }
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
        m_replacement = std::make_unique<AtomicFileReplacement>(target);
        OpenFile(m_replacement->GetTemporaryFile().getFullPathName().toStdString(), kModeReadWrite, nullptr);
        return;
    }

    OpenFile(path, kModeRead, nullptr);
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
        SetPosition(0);
        if (result != nullptr)
            *result = Failed;
        return;
    }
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

Result KPSFileStreamTOC::findTOC(uint32_t firstChunkId)
{
    for (int index = 0;; ++index)
    {
        int64_t position = 0;
        Result r = GetPosition(&position);
        if (r != Ok)
            return r;
        uint64_t size = 0;
        if ((r = KPSReadU64(this, &size)) != Ok)
        {
            SetPosition(position);
            return r;
        }
        uint32_t id = 0;
        if ((r = KPSReadU32(this, &id)) != Ok)
            return r;
        if (index == 0 && id != firstChunkId)
        {
            SetPosition(position);
            return Failed;
        }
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
    KPSPersistDDX ddx(this, true, true);
    TD_PERSIST_XFER(ddx.Xfer(&m_toc));
    m_flushed = true;
    return Ok;
}

Result KPSFileStreamTOC::Flush()
{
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

Result KPSFileStreamTOC::Close()
{
    if (m_closed)
        return m_write ? WrongState : Ok;
    m_closed = true;
    if (!m_write)
        return IsOpen() ? CloseFile() : Ok;

    Result r = IsOpen() ? Flush() : Failed;
    const Result closed = IsOpen() ? CloseFile() : Failed;
    if (r == Ok)
        r = closed;
    if (m_replacement != nullptr)
    {
        if (r == Ok)
            r = m_replacement->Commit();
        else
            m_replacement->Abandon();
    }
    return r;
}

void KPSFileStreamTOC::Abandon()
{
    if (m_closed)
        return;
    m_closed = true;
    if (IsOpen())
        CloseFile();
    if (m_replacement != nullptr)
        m_replacement->Abandon();
}

Result KPSFileStreamTOC::ReserveTOCHeader()
{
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
