#pragma once

#include "Persist/IBasicStream.h"
#include "Persist/KPSChunk.h"
#include "Persist/TDGuid.h"

#include <cstdint>
#include <string>

namespace td
{
class KPSNullWriteStream;
class KPSPersistStream;

// When true, a failed transfer step is reported and the transfer goes on with
// the next step; when false (always, in the product) the first failure ends
// the transfer and travels up to the caller that started the save or load.
extern bool g_bPersistErrorRecoveryMode;

// Prints "<file>(<line>) PersistDDX error <code>" and a CR LF on standard
// output. Returns true when the caller is to stop and return `code` (recovery
// mode off); in recovery mode it also prints that the failure is ignored and
// returns false.
bool KPSReportPersistError(const char* file, int line, Result code);

// The field-transfer object: one Xfer per field type, called in the same order
// for saving and loading. Encodings are little-endian with fixed widths:
//   char, signed char, unsigned char, bool    1 byte (bool loads true when not 0)
//   short, unsigned short                     2
//   int, unsigned int, float                  4
//   long, unsigned long (LP64), long long,
//   unsigned long long, double                8
//   TD_GUID                                   16 bytes in memory order
//   std::string    uint32 L = length + 1, then the text and a NUL
//   nested object  the object's own chunk
class KPSPersistDDX
{
public:
    KPSPersistDDX(IBasicStream* stream, bool storing, bool clearDirty) noexcept;
    // Counting form: the counter is both the stream and the size counter.
    KPSPersistDDX(KPSNullWriteStream* counter, bool storing, bool clearDirty) noexcept;
    ~KPSPersistDDX();

    KPSPersistDDX(const KPSPersistDDX&) = delete;
    KPSPersistDDX& operator=(const KPSPersistDDX&) = delete;

    bool IsStoring() const noexcept { return m_storing; }
    bool IsLoading() const noexcept { return !m_storing; }
    bool GetClearDirty() const noexcept { return m_clearDirty; }
    IBasicStream* GetStream() const noexcept { return m_stream; }
    KPSNullWriteStream* GetSizeCounter() const noexcept { return m_sizeCounter; }

    // Raw bytes.
    Result XferBuf(uint64_t bytes, void* buffer);

    Result Xfer(char* field);
    Result Xfer(signed char* field);
    Result Xfer(unsigned char* field);
    Result Xfer(bool* field);
    Result Xfer(short* field);
    Result Xfer(unsigned short* field);
    Result Xfer(int* field);
    Result Xfer(unsigned int* field);
    Result Xfer(float* field);
    Result Xfer(long* field);
    Result Xfer(unsigned long* field);
    Result Xfer(long long* field);
    Result Xfer(unsigned long long* field);
    Result Xfer(double* field);
    Result Xfer(TD_GUID* field);
    Result Xfer(std::string* text);
    // A nested saved object, as its own chunk.
    Result Xfer(KPSPersistStream* object);

    // Loading: bytes left in the chunk being read (UINT64_MAX when unknown).
    // Storing: UINT64_MAX.
    uint64_t GetBytesLeft() const;

    // Loading: Ok when `count` items of at least `minBytesEach` bytes can still
    // be in the chunk being read, else Failed. Call it on every count read
    // from a file before allocating or looping over it; a nested object takes
    // at least kChunkHeaderBytes. Storing: always Ok.
    Result CheckCount(uint64_t count, uint64_t minBytesEach) const;
    // Loading: moves the stream to the end of the chunk being read, so that
    // after a failed field the object's owner reads on after its chunk.
    // Nothing happens while storing or outside a chunk.
    void SkipToChunkEnd();

private:
    IBasicStream* m_stream = nullptr;
    KPSNullWriteStream* m_sizeCounter = nullptr;
    bool m_storing = false;
    bool m_clearDirty = false;
};
} // namespace td

// Runs one transfer step of a Persist operation with the error convention: on
// failure it prints the error line and returns the code from the enclosing
// function (unless recovery mode is on).
#define TD_PERSIST_XFER(expr)                                                                      \
    do                                                                                             \
    {                                                                                              \
        const ::td::Result td_persist_result_ = (expr);                                            \
        if (td_persist_result_ != ::td::Ok                                                         \
            && ::td::KPSReportPersistError(__FILE__, __LINE__, td_persist_result_))                \
            return td_persist_result_;                                                             \
    } while (false)
