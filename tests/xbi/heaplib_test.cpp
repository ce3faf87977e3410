/*
 * Tests the heap library on in-memory XBI files built with the xbitest helpers. HeapInit measures
 * the header, an optional leading signature file and a hash area, and records where the data part
 * starts and how long it is. HeapCheck then walks the data blocks, adds up their length and
 * reports a corrupt block to all four slot error lists. SkipCommandBlocks advances a position past
 * command blocks. A successful HeapInit must come first; after a failed one, both HeapCheck and
 * SkipCommandBlocks report failure.
 */
#include "xbi/heaplib.h"

#include <gtest/gtest.h>

#include "tests/xbi/xbi_fixture.h"
#include "updlib/core/error_registry.h"

namespace {

using namespace xbitest;

int Init(const Bytes& file) {
    return xbi::HeapInit(file.data(), static_cast<std::uint32_t>(file.size()));
}

// A header made of just the magic and the end record, with no hash area record.
const Bytes kHeader = Concat({Magic(), End()});

// The data length of 8 is one block carrying 3 bytes, so a block adds 5 bytes on top of its
// contents.
TEST(HeapInit, WithoutHashAreaTheDataPartStartsBehindTheHeader) {
    const Bytes file = Concat({kHeader, Block(0x001000, {1, 2, 3})});
    ASSERT_EQ(Init(file), xbi::kHeapOk);
    const xbi::HeapLibState& heap = xbi::GetHeapLibState();
    EXPECT_EQ(heap.headerBytes, kHeader.size());
    EXPECT_EQ(heap.hashAreaSize, 0u);
    EXPECT_EQ(heap.signatureFileLength, 0u);
    EXPECT_EQ(heap.dataOffset, kHeader.size());
    EXPECT_EQ(heap.dataLength, 8u);
    EXPECT_EQ(xbi::GetHeapData(), file.data() + kHeader.size());
}

// The signature file comes before the header. The record bytes 40, 0, 0, 0 give a 40-byte hash
// area, and dataOffset counts from the header's start. The 6 bytes are one block carrying a single
// byte.
TEST(HeapInit, HashAreaAndSignatureFileComeOffTheData) {
    const Bytes signatureFile =
        Concat({Text("Zelmora Mobile Phones Signature File"), {0}, {0, 0, 0, 0}});
    const Bytes header = Concat({Magic(), Record(86, {40, 0, 0, 0}), End()});
    const Bytes file = Concat({signatureFile, header, Bytes(40, 0), Block(0x000000, {9})});
    ASSERT_EQ(Init(file), xbi::kHeapOk);
    const xbi::HeapLibState& heap = xbi::GetHeapLibState();
    EXPECT_EQ(heap.signatureFileLength, signatureFile.size());
    EXPECT_EQ(heap.hashAreaSize, 40u);
    EXPECT_EQ(heap.dataOffset, header.size() + 40);
    EXPECT_EQ(heap.dataLength, 6u);
    std::uint32_t length = 0;
    xbi::GetSignatureFileLength(length);
    EXPECT_EQ(length, signatureFile.size());
}

// Without an End record the header cannot be measured, and GetHeapData then returns null.
TEST(HeapInit, FailsWhenTheHeaderCannotBeMeasured) {
    EXPECT_EQ(Init(Concat({Magic(), Record(29, {0, 1})})), xbi::kHeapNoHeader);
    EXPECT_EQ(xbi::GetHeapData(), nullptr);
}

// The bytes 0x00, 0x01, 0, 0 give a 256-byte hash area, which is more than the 255 bytes that
// follow, so initialisation fails.
TEST(HeapInit, FailsWhenTheHashAreaReachesBehindTheData) {
    const Bytes file = Concat({Magic(), Record(86, {0x00, 0x01, 0, 0}), End(), Bytes(255, 0)});
    EXPECT_EQ(Init(file), xbi::kHeapNoHeader);
}

// The signature file is followed by text instead of the magic.
TEST(HeapInit, FailsWhenNoXbiFileFollowsTheSignatureFile) {
    const Bytes file = Concat(
        {Text("Zelmora Mobile Phones Signature File"), {0}, {0, 0, 0, 0}, Text("Zelmora Mobile")});
    EXPECT_EQ(Init(file), xbi::kHeapNoHeader);
}

// 13 = 8 + 5, the 3-byte block plus the empty block.
TEST(HeapCheck, TwoBlocksOfThreeAndZeroBytesMakeThirteen) {
    const Bytes file = Concat({kHeader, Block(0x001000, {1, 2, 3}), Block(0x001003, {})});
    ASSERT_EQ(Init(file), xbi::kHeapOk);
    std::uint32_t length = 0;
    EXPECT_EQ(xbi::HeapCheck(length, file.data()), xbi::kHeapCheckOk);
    EXPECT_EQ(length, 13u);
}

// With no blocks the length is set to 0, overwriting the 7 passed in.
TEST(HeapCheck, EmptyDataPartChecks) {
    ASSERT_EQ(Init(kHeader), xbi::kHeapOk);
    std::uint32_t length = 7;
    EXPECT_EQ(xbi::HeapCheck(length, kHeader.data()), xbi::kHeapCheckOk);
    EXPECT_EQ(length, 0u);
}

// The failed HeapInit leaves the library uninitialised.
TEST(HeapCheck, NotInitialised) {
    ASSERT_EQ(Init(Text("nothing")), xbi::kHeapNoHeader);
    std::uint32_t length = 0;
    EXPECT_EQ(xbi::HeapCheck(length, nullptr), xbi::kHeapNotInitialised);
}

// A corrupt block is reported at its start, with 0x0906 and the location in every slot.
struct CorruptCase {
    const char* name;
    Bytes data;
    std::int32_t location;
};

// Flips the lowest bit of a block's last byte, so the block keeps its length but no longer passes
// its check.
Bytes WrongCheck(Bytes block) {
    block.back() ^= 0x01;
    return block;
}

class CorruptData : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptData, IsReportedAtTheStartOfTheBlock) {
    const CorruptCase& c = GetParam();
    const Bytes file = Concat({kHeader, c.data});
    // An exact copy, so that a read behind the data is a heap overflow.
    std::vector<std::uint8_t> exact(file);
    exact.shrink_to_fit();
    ASSERT_EQ(Init(exact), xbi::kHeapOk);
    std::uint32_t length = 0;
    EXPECT_EQ(xbi::HeapCheck(length, exact.data()), xbi::kHeapCorrupt);
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const updlib::ErrorEntry entry = updlib::GetLastSlotError(slot);
        EXPECT_EQ(entry.code, 0x0906);
        EXPECT_STREQ(entry.argTypes, "d");
        EXPECT_EQ(entry.intArgs[0], c.location);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptData,
    testing::Values(
        CorruptCase{"WrongCheckInSecondBlock",
                    Concat({Block(0x1000, {1, 2, 3}), WrongCheck(Block(0x1003, {}))}), 8},
        CorruptCase{"EndsInsideABlock",
                    Concat({Block(0x1000, {1, 2, 3}), Bytes{0x00, 0x10, 0x03, 0x05, 0xAA}}), 8},
        CorruptCase{"LengthReachesBehindTheData",
                    Concat({Block(0x1000, {1}), Bytes{0x00, 0x10, 0x01, 0xFF, 0xAA, 0xBB}}), 6},
        CorruptCase{"FewerBytesThanABlockHead", Concat({Block(0x1000, {1}), Bytes{0x00, 0x10}}),
                    6}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

// 19 = 12 for the two command blocks plus 7 for the 2-byte data block. After the skip, the
// position rests on that data block, whose first byte 0x12 is the top byte of its address
// 0x123456.
TEST(SkipCommandBlocks, SkipsTheCommandBlocksAtTheDataPosition) {
    const Bytes file =
        Concat({kHeader, CommandBlock({0x11, 0x22}), CommandBlock({}), Block(0x123456, {1, 2})});
    ASSERT_EQ(Init(file), xbi::kHeapOk);
    std::uint32_t remaining = 19;
    const std::uint8_t* position = xbi::GetHeapData();
    EXPECT_EQ(xbi::SkipCommandBlocks(position, remaining), 1);
    EXPECT_EQ(remaining, 7u);
    EXPECT_EQ(position, file.data() + kHeader.size() + 12);
    EXPECT_EQ(position[0], 0x12);
}

// The walk stops at the end of the 11-byte data part even though remaining allowed 1000. Only 11
// is subtracted, and the position ends exactly at the end of the exact-size copy.
TEST(SkipCommandBlocks, StopsAtTheEndOfTheDataPart) {
    const Bytes file = Concat({kHeader, CommandBlock({0x11}), CommandBlock({})});
    std::vector<std::uint8_t> exact(file);
    exact.shrink_to_fit();
    ASSERT_EQ(Init(exact), xbi::kHeapOk);
    std::uint32_t remaining = 1000;  // more than there is: the data part still bounds the walk
    const std::uint8_t* position = xbi::GetHeapData();
    EXPECT_EQ(xbi::SkipCommandBlocks(position, remaining), 1);
    EXPECT_EQ(remaining, 1000u - 11);
    EXPECT_EQ(position, exact.data() + exact.size());
}

// GetHeapData is null after the failed init. SkipCommandBlocks returns 0 and leaves remaining
// unchanged.
TEST(SkipCommandBlocks, NotInitialised) {
    ASSERT_EQ(Init(Text("nothing")), xbi::kHeapNoHeader);
    std::uint32_t remaining = 5;
    const std::uint8_t* position = xbi::GetHeapData();
    EXPECT_EQ(xbi::SkipCommandBlocks(position, remaining), 0);
    EXPECT_EQ(remaining, 5u);
}

}  // namespace
