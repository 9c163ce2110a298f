#pragma once

// Shared helpers of the persistence tests: a little-endian byte builder and a
// small saved-object hierarchy.

#include "Persist/KPSPersist.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace td::test
{
using ByteVector = std::vector<uint8_t>;

// Builds byte images in the file's little-endian layout.
class Bytes
{
public:
    Bytes& U8(uint8_t v);
    Bytes& U16(uint16_t v);
    Bytes& U32(uint32_t v);
    Bytes& U64(uint64_t v);
    Bytes& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    // A stored string: uint32 length + 1, the text, a NUL.
    Bytes& Str(const std::string& text);
    Bytes& Raw(const ByteVector& bytes);
    // A chunk header: size, identifier, schema.
    Bytes& Header(uint64_t size, uint32_t id, uint16_t schema);
    // A whole chunk whose size is 14 + payload.
    Bytes& Chunk(uint32_t id, uint16_t schema, const ByteVector& payload);

    const ByteVector& Get() const noexcept { return m_bytes; }
    operator ByteVector() const { return m_bytes; }
    size_t Size() const noexcept { return m_bytes.size(); }

private:
    ByteVector m_bytes;
};

std::string Hex(const ByteVector& bytes);
uint64_t ReadU64At(const ByteVector& bytes, size_t offset);
uint32_t ReadU32At(const ByteVector& bytes, size_t offset);
uint16_t ReadU16At(const ByteVector& bytes, size_t offset);

constexpr uint32_t kIdTestObject = KPSMakeChunkID("tobj");
constexpr uint32_t kIdTestLeaf = KPSMakeChunkID("tlef");

// A saved object with up to four generations. Generation g transfers
// gen[g].number (int32) and gen[g].text; generation 0 then transfers the
// children: a uint32 count and one nested object each (created like this one
// with the child settings when loading).
class TestObject : public KPSPersistObject
{
public:
    struct Generation
    {
        int32_t number = 0;
        std::string text;
    };

    explicit TestObject(uint32_t id = kIdTestObject, uint16_t schema = 0, bool listed = false);

    uint32_t GetPersistID() override { return m_id; }
    uint16_t GetSchemaNumber() override { return m_schema; }
    Result NeedTOCEntry() override { return m_listed ? Ok : Failed; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    Result OnPersistEnd(KPSPersistDDX& ddx) override;

    TestObject& AddChild(std::unique_ptr<TestObject> child);

    Generation gen[4];
    std::vector<std::unique_ptr<TestObject>> children;
    int persistCalls[4] = {};
    int beginCalls = 0;
    int endCalls = 0;
    // Loading: what the children are created as.
    uint32_t childId = kIdTestObject;
    uint16_t childSchema = 0;
    bool childListed = false;
    // Generation whose Persist fails with `failCode` (-1: none).
    int failAtSchema = -1;
    Result failCode = Failed;

private:
    uint32_t m_id;
    uint16_t m_schema;
    bool m_listed;
};

// A schema-0 object whose payload is exactly `payload` (loading reads as many
// bytes as `payload` holds).
class RawObject : public KPSPersistObject
{
public:
    explicit RawObject(uint32_t id = kIdTestLeaf, bool listed = false) : m_id(id), m_listed(listed) {}
    uint32_t GetPersistID() override { return m_id; }
    Result NeedTOCEntry() override { return m_listed ? Ok : Failed; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;

    ByteVector payload;

private:
    uint32_t m_id;
    bool m_listed;
};

// Saves `object` into a fresh memory stream and returns the bytes.
ByteVector SaveToBytes(KPSPersistStream& object, Result* result = nullptr);

// Captures lines written to the debug log while alive.
class DebugLogCapture
{
public:
    DebugLogCapture();
    ~DebugLogCapture();
    std::string GetText() const;

private:
    std::string m_path;
};
} // namespace td::test
