#pragma once

#include "Persist/KPSFileStream.h"
#include "Persist/KPSMemoryStream.h"
#include "Persist/KPSPersistTOC.h"

#include <string>
#include <vector>

namespace td
{
class KPSPersistStream;

// A file stream with a table of contents. Saving: every listed object records
// where its chunk starts; Flush()/Close() append the table as a 'toc1' chunk.
// Loading: the constructor reads the document into memory (regular files up
// to 256 MB), finds and loads the table, then every listed object is read
// from the chunk the table names for its identifier and instance.
//
// Saving replaces the file crash-safely: the content is gathered in memory
// (every chunk end patches its size there, not in the file), and Close()
// writes it to a temporary file in the same folder at once and renames that
// over the target, only when every write, the table, the write of the file
// and its sync succeeded. Otherwise the old file stays as it was and Close()
// reports the failure. Targets that are not regular files (devices) and the
// InPlace mode are written through the file itself.
class KPSFileStreamTOC : public KPSFileStream
{
public:
    enum class WriteMode
    {
        ReplaceAtomically, // default: in memory, then a temporary file renamed over the target by Close()
        InPlace            // open the target itself for reading and writing, keep its tail
    };

    // write: opened for saving (`result` untouched: set it to Ok beforehand;
    // a file that cannot be written shows as a failure of Close(), or of the
    // first save when it is written in place).
    // read: finds the table (the first chunk must carry `firstChunkId`), loads
    // it and returns to the start; `result` gets Failed when there is no
    // table, or the table's load result.
    KPSFileStreamTOC(const std::string& path, bool write, uint32_t firstChunkId, Result* result,
                     WriteMode writeMode = WriteMode::ReplaceAtomically);
    // Falls back on Close() (saving: commits when nothing failed).
    ~KPSFileStreamTOC() override;

    // Saving: writes the table at the current position once, then flushes
    // (in memory: nothing reaches the file before Close()).
    Result Flush() override;
    // Saving: Flush(), close, and replace the target; the first failure is
    // returned and the old file kept. Reading: closes.
    Result Close() override;
    // Saving: drops what was written; the old file stays. Use after a failed save.
    void Abandon();
    // Saving by replacement: Flush() and hand the document's bytes to the
    // caller instead of writing them; the stream is then closed and the file
    // untouched (the caller replaces it). WrongState when the stream writes
    // through the file itself (nothing is closed then); the first failure
    // otherwise.
    Result TakeBytes(std::vector<uint8_t>& bytes);

    Result Read(void* buffer, uint64_t bytes) override;
    Result Write(const void* buffer, uint64_t bytes) override;
    Result SetPosition(int64_t position) override;
    Result GetPosition(int64_t* position) override;
    Result GetLength(uint64_t* length) override;

    KPSPersistTOC& GetTOC() noexcept { return m_toc; }
    KPSPersistTOC* GetPersistTOC() noexcept override { return &m_toc; }
    bool IsWriting() const noexcept { return m_write; }

    // Header variant: a 'ptfh' chunk at the front records the table's offset.
    Result ReserveTOCHeader();
    Result FlushTOCAndHeader();
    Result LoadTOCFromHeader();

protected:
    Result findTOC(uint32_t firstChunkId);

private:
    Result writeTOC();
    // Reads the whole regular file at `path` into memory; false when it
    // cannot (the file is then read through the stream).
    bool readWhole(const std::string& path);
    Result memoryResult(Result r);

    KPSPersistTOC m_toc;
    bool m_write = false;
    bool m_flushed = false;
    bool m_closed = false;
    int64_t m_headerPosition = 0;
    // Saving by replacement: the document's bytes until Close() writes them;
    // loading: the whole document, read at once.
    bool m_inMemory = false;
    bool m_memoryFailed = false;
    KPSMemoryStream m_memory;
    std::string m_target;
};

// Saves `document` as the first chunk of the file at `path`, followed by its
// table of contents, replacing the file crash-safely. On failure the old file
// is kept and, when `clearDirty` was asked for, the document is marked dirty
// again.
Result KPSSaveDocumentFile(const std::string& path, KPSPersistStream& document, bool clearDirty = true);

// Loads `document` from a file saved by KPSSaveDocumentFile; its first chunk
// must carry the document's identifier.
Result KPSLoadDocumentFile(const std::string& path, KPSPersistStream& document);
} // namespace td
