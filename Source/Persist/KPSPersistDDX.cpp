/*
 * Each Xfer overload writes a field to the stream when storing and reads it back when loading,
 * using fixed-width little-endian encodings, so an object's Persist method lists its fields once
 * for both directions. Failures go through KPSReportPersistError, which prints a line and, through
 * the global recovery flag, decides whether a TD_PERSIST_XFER step returns. While loading, lengths
 * and counts from the file are checked against the bytes left in the current chunk from
 * KPSLoadContext. Nested objects are handed to KPSPersistStream's Save, Load or size estimate.
 */
#include "Persist/KPSPersistDDX.h"

#include "Persist/IKPSPersist.h"
#include "Persist/KPSLoadContext.h"
#include "Persist/KPSNullWriteStream.h"
#include "Persist/KPSPersistStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace td
{
bool g_bPersistErrorRecoveryMode = false;

bool KPSReportPersistError(const char* file, int line, Result code)
{
    // Only the file name: build paths say nothing useful to a reader.
    const char* name = file != nullptr ? file : "?";
    // Only what follows the last '/' is kept, e.g. "src/Persist/X.cpp" prints as "X.cpp"; a path
    // with backslashes prints whole.
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    std::printf("%s(%d) PersistDDX error %u\r\n", name, line, static_cast<unsigned>(code));
    // Standard output is flushed on both paths so the line is visible at once.
    if (!g_bPersistErrorRecoveryMode)
    {
        std::fflush(stdout);
        return true;
    }
    std::printf("In persist error recovery mode - ignoring failure code.\r\n");
    std::fflush(stdout);
    return false;
}

namespace
{
template <typename T>
Result transferInteger(IBasicStream* stream, bool storing, T* field)
{
    static_assert(std::is_integral<T>::value, "integers only");
    if (field == nullptr || stream == nullptr)
        return Failed;
    uint8_t bytes[sizeof(T)];
    if (storing)
    {
        // Going first through the unsigned type of the same width keeps negative values from
        // sign-extending into the 64-bit value. For example, short -2 becomes 0xFFFE and is
        // written as FE FF.
        const auto value = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(*field));
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        return stream->Write(bytes, sizeof bytes);
    }
    const Result r = stream->Read(bytes, sizeof bytes);
    if (r != Ok)
        return r;
    uint64_t value = 0;
    // Bytes are reassembled low byte first, and converting back through the unsigned type restores
    // negative values, so FE FF read into a short gives -2.
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    *field = static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
    return Ok;
}

template <typename F, typename Bits>
Result transferFloat(IBasicStream* stream, bool storing, F* field)
{
    static_assert(sizeof(F) == sizeof(Bits), "width");
    if (field == nullptr || stream == nullptr)
        return Failed;
    Bits bits = 0;
    // Floating values travel as their raw bit pattern through an integer of the same width, so a
    // load restores exactly the stored bits.
    if (storing)
        std::memcpy(&bits, field, sizeof bits);
    const Result r = transferInteger(stream, storing, &bits);
    if (r == Ok && !storing)
        std::memcpy(field, &bits, sizeof bits);
    return r;
}
} // namespace

KPSPersistDDX::KPSPersistDDX(IBasicStream* stream, bool storing, bool clearDirty) noexcept
    : m_stream(stream), m_storing(storing), m_clearDirty(clearDirty)
{
}

KPSPersistDDX::KPSPersistDDX(KPSNullWriteStream* counter, bool storing, bool clearDirty) noexcept
    : m_stream(counter), m_sizeCounter(counter), m_storing(storing), m_clearDirty(clearDirty)
{
}

KPSPersistDDX::~KPSPersistDDX()
{
    // The pointers are only cleared, never deleted, so the caller keeps ownership of the stream
    // and the counter.
    m_stream = nullptr;
    m_sizeCounter = nullptr;
}

Result KPSPersistDDX::XferBuf(uint64_t bytes, void* buffer)
{
    if (m_stream == nullptr)
        return Failed;
    if (buffer == nullptr)
        return InvalidArgument;
    return m_storing ? m_stream->Write(buffer, bytes) : m_stream->Read(buffer, bytes);
}

Result KPSPersistDDX::Xfer(char* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(signed char* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(unsigned char* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(short* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(unsigned short* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(int* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(unsigned int* field) { return transferInteger(m_stream, m_storing, field); }
// `long` is 8 bytes on LP64 (where int64_t is long) and 4 bytes where long is
// 32-bit; the stored width always equals the field's width.
Result KPSPersistDDX::Xfer(long* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(unsigned long* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(long long* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(unsigned long long* field) { return transferInteger(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(float* field) { return transferFloat<float, uint32_t>(m_stream, m_storing, field); }
Result KPSPersistDDX::Xfer(double* field) { return transferFloat<double, uint64_t>(m_stream, m_storing, field); }

Result KPSPersistDDX::Xfer(bool* field)
{
    if (field == nullptr || m_stream == nullptr)
        return Failed;
    // Any true value stores as 1, and on load any nonzero byte reads as true.
    uint8_t byte = *field ? 1 : 0;
    const Result r = transferInteger(m_stream, m_storing, &byte);
    if (r == Ok && !m_storing)
        *field = byte != 0;
    return r;
}

Result KPSPersistDDX::Xfer(TD_GUID* field)
{
    if (field == nullptr || m_stream == nullptr)
        return Failed;
    // The GUID bytes go out in memory order with no byte swapping, unlike the integer fields.
    return m_storing ? m_stream->Write(field->bytes, sizeof field->bytes)
                     : m_stream->Read(field->bytes, sizeof field->bytes);
}

Result KPSPersistDDX::Xfer(std::string* text)
{
    if (m_stream == nullptr)
        return Failed;

    if (m_storing)
    {
        // A null string stores as length 0, which a load reads back as an empty string.
        uint32_t length = 0;
        if (text != nullptr)
        {
            // Rejecting a size of UINT32_MAX or more keeps size + 1 within 32 bits. For example,
            // "abc" stores L = 4 followed by 'a', 'b', 'c' and the NUL that c_str supplies.
            if (text->size() >= std::numeric_limits<uint32_t>::max())
                TD_PERSIST_XFER(InvalidArgument);
            length = static_cast<uint32_t>(text->size() + 1);
        }
        TD_PERSIST_XFER(Xfer(&length));
        if (length != 0 && text != nullptr)
            TD_PERSIST_XFER(m_stream->Write(text->c_str(), length));
        return Ok;
    }

    if (text == nullptr)
        return InvalidArgument;
    uint32_t length = 0;
    TD_PERSIST_XFER(Xfer(&length));
    if (length == 0)
    {
        text->clear();
        return Ok;
    }
    // The length comes from the file: it must fit in what is left of the chunk
    // before anything is allocated for it.
    if (CheckCount(length, 1) != Ok)
    {
        // Outside recovery mode this returns Failed. In recovery mode the bad string becomes empty
        // and the load goes on, as in the read-failure path below.
        TD_PERSIST_XFER(Failed);
        text->clear();
        return Ok;
    }

    std::string buffer;
    Result r = Ok;
    try
    {
        // Grow in steps so that a stream of unknown length cannot make one
        // bogus length allocate everything at once.
        constexpr uint32_t kStep = 1u << 20;
        uint32_t done = 0;
        while (done < length && r == Ok)
        {
            // Example: L = 2,500,000 reads in steps of 1,048,576, 1,048,576 and 402,848 bytes. A
            // stream that runs out fails on that step, having allocated at most one step beyond
            // its data.
            const uint32_t n = std::min(kStep, length - done);
            buffer.resize(static_cast<size_t>(done) + n);
            r = m_stream->Read(&buffer[done], n);
            done += n;
        }
    }
    catch (const std::bad_alloc&)
    {
        r = OutOfMemory;
    }
    if (r != Ok)
    {
        TD_PERSIST_XFER(r);
        text->clear();
        return Ok;
    }
    // strnlen stops at the first NUL, so the stored terminator and anything after an embedded NUL
    // are dropped: "abc\0" gives "abc". Data with no NUL is kept whole.
    text->assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    return Ok;
}

Result KPSPersistDDX::Xfer(KPSPersistStream* object)
{
    if (m_stream == nullptr)
        return Failed;
    if (object == nullptr)
        return InvalidArgument;
    IKPSPersist* persist = object->GetPersistHooks();

    // Storing runs OnPersistBegin, then the object's own chunked Save, then OnPersistEnd. In
    // recovery mode a failing step does not stop the later ones, and the Save result is what gets
    // returned.
    if (m_storing)
    {
        if (persist != nullptr)
            TD_PERSIST_XFER(persist->OnPersistBegin(*this));
        const Result saved = object->Save(m_stream, m_clearDirty);
        TD_PERSIST_XFER(saved);
        if (persist != nullptr)
            TD_PERSIST_XFER(persist->OnPersistEnd(*this));
        return saved;
    }

    // This is reached only when loading with a size counter: the object's estimated size is added
    // to the counter and nothing is read from the stream.
    if (m_sizeCounter != nullptr)
    {
        uint64_t bytes = 0;
        TD_PERSIST_XFER(object->GetSizeMax(&bytes));
        m_sizeCounter->AppendBytes(bytes);
        return Ok;
    }

    if (persist != nullptr)
        TD_PERSIST_XFER(persist->OnPersistBegin(*this));
    const Result loaded = object->Load(m_stream);
    TD_PERSIST_XFER(loaded);
    if (persist != nullptr)
        TD_PERSIST_XFER(persist->OnPersistEnd(*this));
    return loaded;
}

uint64_t KPSPersistDDX::GetBytesLeft() const
{
    // Storing has no chunk limit, so everything is reported as left.
    if (m_storing)
        return std::numeric_limits<uint64_t>::max();
    if (m_stream == nullptr)
        return 0;
    uint64_t left = 0;
    // A failed query reports 0, which makes CheckCount refuse any nonzero count.
    if (KPSLoadContext::GetBytesLeft(m_stream, &left) != Ok)
        return 0;
    return left;
}

Result KPSPersistDDX::CheckCount(uint64_t count, uint64_t minBytesEach) const
{
    if (m_storing || count == 0)
        return Ok;
    const uint64_t left = GetBytesLeft();
    // An unknown length leaves nothing to check against.
    if (left == std::numeric_limits<uint64_t>::max())
        return Ok;
    const uint64_t each = minBytesEach == 0 ? 1 : minBytesEach;
    // Dividing instead of multiplying cannot overflow. With 100 bytes left and 8 bytes each, up to
    // 12 items pass and 13 fail. A minimum of 0 is treated as 1.
    return count <= left / each ? Ok : Failed;
}

void KPSPersistDDX::SkipToChunkEnd()
{
    // Depth 0 means no object chunk of this stream is open on this thread, so there is no end to
    // move to.
    if (m_storing || m_stream == nullptr || KPSLoadContext::GetDepth(m_stream) == 0)
        return;
    int64_t start = 0;
    int64_t end = 0;
    // The innermost frame may be a generation sub-chunk, in which case the stream moves to that
    // generation's end rather than the object's. A failed seek is ignored.
    if (KPSLoadContext::GetBounds(m_stream, &start, &end))
        (void) m_stream->SetPosition(end);
}
} // namespace td
