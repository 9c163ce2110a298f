#include "PersistFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
using namespace td;
using namespace td::test;

// A length read from the data is checked before any buffer is made for it.
TEST(StringLengthAlloc, LengthBeyondTheDataAllocatesNothing)
{
    {
        // The per-thread load bookkeeping is made on first use: not per string.
        KPSMemoryStream warm(Bytes().U32(2).Raw(ByteVector{'a', 0}));
        KPSPersistDDX ddx(&warm, false, true);
        std::string text;
        ASSERT_EQ(ddx.Xfer(&text), Ok);
    }
    for (uint32_t length : {64u, 1u << 20, 0x7FFFFFF0u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(length);
        const ByteVector image = Bytes().U32(length).Raw(ByteVector(32, 'a'));
        KPSMemoryStream stream(image);
        KPSPersistDDX ddx(&stream, false, true);
        std::string text;
        testing::internal::CaptureStdout();
        // The first write to the captured stream makes its buffer: do it
        // before counting.
        std::fputs("\n", stdout);
        Result r = Ok;
        size_t allocations = 0;
        {
            ScopedAllocationCounter counter;
            r = ddx.Xfer(&text);
            allocations = counter.GetCount();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, Failed);
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(StringLengthAlloc, CountBeyondTheChunkAllocatesNoChildren)
{
    const ByteVector image = Bytes().Chunk(kIdTestObject, 0, Bytes().U32(1).Str("").U32(50000000));
    TestObject object;
    KPSMemoryStream stream(image);
    testing::internal::CaptureStdout();
    size_t bytes = 0;
    Result r = Ok;
    {
        ScopedAllocationCounter counter;
        r = object.Load(&stream);
        bytes = counter.GetBytes();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, Failed);
    EXPECT_TRUE(object.children.empty());
    EXPECT_LT(bytes, 4096u) << "nothing sized by the count";
}
} // namespace
