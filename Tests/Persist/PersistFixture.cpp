/*
 * Helpers shared by the persist tests. Bytes builds expected images low byte first in the DDX
 * layout, and Hex and the ReadU*At functions inspect results. TestObject and RawObject are
 * persistable objects with call counters and injectable failures. DebugLogCapture sends the debug
 * log to a temporary file while it lives.
 */
#include "PersistFixture.h"

#include "Core/DebugLog.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace td::test
{
Bytes& Bytes::U8(uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

Bytes& Bytes::U16(uint16_t v)
{
    for (int i = 0; i < 2; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Bytes& Bytes::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Bytes& Bytes::U64(uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

// Matches the DDX string layout, with the length counting the NUL: "abc" becomes 04 00 00 00 61 62
// 63 00.
Bytes& Bytes::Str(const std::string& text)
{
    U32(static_cast<uint32_t>(text.size() + 1));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return U8(0);
}

Bytes& Bytes::Raw(const ByteVector& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// 8-byte size, 4-byte id and 2-byte schema: 14 bytes.
Bytes& Bytes::Header(uint64_t size, uint32_t id, uint16_t schema)
{
    return U64(size).U32(id).U16(schema);
}

// The stored size covers the header as well as the payload.
Bytes& Bytes::Chunk(uint32_t id, uint16_t schema, const ByteVector& payload)
{
    return Header(kChunkHeaderBytes + payload.size(), id, schema).Raw(payload);
}

std::string Hex(const ByteVector& bytes)
{
    std::string out;
    // Two hex digits and the terminator fit in four bytes.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i != 0)
            out += ' ';
        out += buf;
    }
    return out;
}

uint64_t ReadU64At(const ByteVector& bytes, size_t offset)
{
    uint64_t v = 0;
    // at() throws std::out_of_range when the offset runs past the end.
    for (size_t i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    return v;
}

uint32_t ReadU32At(const ByteVector& bytes, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return v;
}

uint16_t ReadU16At(const ByteVector& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// The child settings start as copies of this object's own id, schema and listing, and children
// made at load time take them.
TestObject::TestObject(uint32_t id, uint16_t schema, bool listed) : m_id(id), m_schema(schema), m_listed(listed)
{
    childId = id;
    childSchema = schema;
    childListed = listed;
}

TestObject& TestObject::AddChild(std::unique_ptr<TestObject> child)
{
    children.push_back(std::move(child));
    return *children.back();
}

Result TestObject::OnPersistBegin(KPSPersistDDX&)
{
    ++beginCalls;
    return Ok;
}

Result TestObject::OnPersistEnd(KPSPersistDDX&)
{
    ++endCalls;
    return Ok;
}

// Schemas above 3 fail. persistCalls counts the call even when failAtSchema then returns failCode.
// Each schema moves its own generation's number and text, and only schema 0 carries the children.
Result TestObject::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema > 3)
        return Failed;
    ++persistCalls[schema];
    if (failAtSchema == schema)
        return failCode;
    TD_PERSIST_XFER(ddx.Xfer(&gen[schema].number));
    TD_PERSIST_XFER(ddx.Xfer(&gen[schema].text));
    if (schema != 0)
        return Ok;

    uint32_t count = static_cast<uint32_t>(children.size());
    TD_PERSIST_XFER(ddx.Xfer(&count));
    if (ddx.IsLoading())
    {
        // The count comes from the file, so it must fit in the bytes left at one chunk header per
        // child before anything is allocated; a huge count fails instead of creating objects.
        TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
        children.clear();
        for (uint32_t i = 0; i < count; ++i)
        {
            auto child = std::make_unique<TestObject>(childId, childSchema, childListed);
            children.push_back(std::move(child));
        }
    }
    for (auto& child : children)
        TD_PERSIST_XFER(ddx.Xfer(child.get()));
    return Ok;
}

// An empty payload writes nothing, so XferBuf never gets an empty buffer.
Result RawObject::Persist(uint16_t, KPSPersistDDX& ddx)
{
    if (payload.empty())
        return Ok;
    return ddx.XferBuf(payload.size(), payload.data());
}

ByteVector SaveToBytes(KPSPersistStream& object, Result* result)
{
    KPSMemoryStream stream;
    const Result r = object.Save(&stream, true);
    if (result != nullptr)
        *result = r;
    return stream.GetData();
}

DebugLogCapture::DebugLogCapture()
{
    // An unused name keeps captures from clashing.
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("persist-log", ".txt", false);
    m_path = file.getFullPathName().toStdString();
    dbg_set_file_logger(m_path.c_str(), "");
}

DebugLogCapture::~DebugLogCapture()
{
    // Logging is switched off before its file is deleted.
    dbg_set_file_logger(nullptr, nullptr);
    juce::File(juce::String::fromUTF8(m_path.c_str())).deleteFile();
}

std::string DebugLogCapture::GetText() const
{
    return juce::File(juce::String::fromUTF8(m_path.c_str())).loadFileAsString().toStdString();
}
} // namespace td::test
