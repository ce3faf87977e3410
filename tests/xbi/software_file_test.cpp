/*
 * Reads whole software files through the library and checks what it reports: the SwInfo text
 * fields, the signature table, the hash list, the number of data bytes to send, and the errors
 * left in the error slots. Each test builds a file from the fixture's records and blocks and
 * passes it to Read, which hands over an exactly sized heap copy. SetUp releases any earlier file,
 * performs the interface handshake and sets the update mode, because a read needs all three. It
 * fills info_ with 0x5A so that fields the reader leaves alone stay recognisable. A second read is
 * refused until ReleaseSoftwareFile runs, so tests that read twice release in between or expect
 * the refusal.
 */
#include "xbi/software_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/xbi/xbi_fixture.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace {

using namespace xbitest;

// Text fields of a format-95 file are fully scrambled (pinned byte by byte in xbi_header_test).
Bytes Scrambled(std::string_view text, std::size_t size = 0) {
    // The tests expect the reader to give back plain text after descrambling these bytes, so
    // running the reader's own routine over plain text produces the stored form.
    Bytes b = Text(text);
    // Pads with zeros before scrambling, so a fixed-size field such as a 20-byte split name
    // carries scrambled padding, as a real file would.
    if (size > b.size()) b.resize(size, 0);
    xbi::DescrambleField(b, xbi::Scrambling::kFull);
    return b;
}

// A command block at 0xFFFFFF and a four-byte block at 0x200000; GetDataBytesToSend must equal the
// whole of this, so the header bytes are never counted as data.
const Bytes kData = Concat({CommandBlock({0x10, 0x20}), Block(0x200000, {1, 2, 3, 4})});

// Magic, the records every readable file needs, the caller's records, then the end record and the
// data.
Bytes File(const Bytes& records, const Bytes& data = kData) {
    return Concat({Magic(), ReadableRecords(), records, End(), data});
}

// Text copies no terminator, so the zero byte that ends each magic is appended explicitly.
const Bytes kSignatureMagic = Concat({Text("Zelmora Mobile Phones Signature File"), {0}});
const Bytes kHashMagic = Concat({Text("EXT_SIGNATURE_HASH_AREA"), {0}});

class SoftwareFile : public testing::Test {
protected:
    void SetUp() override {
        // Releasing first means a file left read by an earlier test cannot trigger the second-read
        // refusal.
        xbi::ReleaseSoftwareFile();
        // Version 1.29 is accepted; NeedsTheInterfaceHandshake shows that 1.28 makes the next read
        // fail.
        ASSERT_EQ(updlib::CheckInterfaceVersion(1, 29), 1);
        updlib::SetUpdateMode(updlib::kModeUpdateLoader);
        // Fields the reader does not write keep 0x5A in every byte, which is what the Unnamed and
        // SplitKindWithoutName tests look for.
        std::memset(&info_, 0x5A, sizeof info_);
    }
    void TearDown() override { xbi::ReleaseSoftwareFile(); }

    int Read(const Bytes& file) {
        file_ = file;
        file_.shrink_to_fit();  // a read behind the caller's data is a heap overflow
        return xbi::ReadSoftwareFile(info_, file_.data(), static_cast<std::uint32_t>(file_.size()),
                                     updlib::kLibraryAnswers);
    }

    // Slot 0 is enough here; BadFiles checks that all four slots hold the same error.
    static updlib::ErrorEntry Newest() { return updlib::GetLastSlotError(0); }

    xbi::SwInfo info_;
    Bytes file_;
};

TEST_F(SoftwareFile, ReadsAPlainFile) {
    const Bytes file = File(Concat({Record(23, Scrambled("VQ20")),
                                    Record(40, Scrambled("VQ20 Phone")), Record(29, {0x00, 0x21}),
                                    Record(18, Scrambled("18.11.02 12:34:56")), Record(64, {0})}));
    ASSERT_EQ(Read(file), 1);
    EXPECT_STREQ(info_.productType, "VQ20 Phone");
    EXPECT_STREQ(info_.projectName, "VQ20");
    // The two-byte svn 0x0021 is shown as "21" after the prefix, so the number is printed in hex.
    EXPECT_STREQ(info_.svn, "SVN: 21");
    // The single tag 18 text is split at its space into date and time.
    EXPECT_STREQ(info_.compileDate, "18.11.02");
    EXPECT_STREQ(info_.compileTime, "12:34:56");
    EXPECT_STREQ(info_.swTypeName, "MobSw");
    EXPECT_STREQ(info_.splitKind, "No Split File");
    EXPECT_STREQ(info_.splitName, "No Split File");
    EXPECT_EQ(xbi::GetDataBytesToSend(), kData.size());
    // Project class 5 comes from ReadableRecords.
    EXPECT_EQ(xbi::GetXbiHeader().projectClass, 5u);
    // Neither a signature file nor a hash area: no table, no hash list.
    EXPECT_EQ(xbi::FindSignature(0x5A4D0001), nullptr);
    EXPECT_EQ(xbi::GetHashList(), nullptr);
}

TEST_F(SoftwareFile, BuildsSignatureTableAndHashList) {
    const Bytes list(56, 0x77);
    // The header's size of 86 is the 24-byte hash magic with its zero, plus these 6 parameter
    // bytes, plus the 56-byte list. The parameter bytes are read as byte 1, a zero byte, then two
    // little-endian words, 28 and 2.
    const Bytes hashArea = Concat({kHashMagic, {1, 0, 28, 0, 2, 0}, list});
    const Bytes signature(128, 0x33);
    // A signature file ahead of the XBI file: its magic, the four-byte id 0x5A4D0001 big-endian,
    // the signature length 128 little-endian, the signature, then four zero bytes.
    const Bytes signatureFile =
        Concat({kSignatureMagic, {0x5A, 0x4D, 0x00, 0x01}, {128, 0}, signature, {0, 0, 0, 0}});
    const Bytes xbiFile =
        Concat({Magic(), ReadableRecords(), Record(86, {86, 0, 0, 0}), End(), hashArea, kData});
    ASSERT_EQ(Read(Concat({signatureFile, xbiFile})), 1);
    const xbi::SignatureEntry* entry = xbi::FindSignature(0x5A4D0001);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->signatureLength, 128);
    // The stored block is 27 bytes longer than the 128-byte signature.
    EXPECT_EQ(entry->blockBytes, 155u);
    EXPECT_EQ(entry->blocks[8], 0x33);
    const xbi::HashList* hashList = xbi::GetHashList();
    ASSERT_NE(hashList, nullptr);
    EXPECT_EQ(hashList->parameterByte1, 1);
    EXPECT_EQ(hashList->parameterWord1, 28);
    EXPECT_EQ(hashList->parameterWord2, 2);
    EXPECT_EQ(hashList->blockBytes, 56u + 9);
    EXPECT_EQ(hashList->blocks[5], 6);  // a single, last hash list part
    // The signature file and the hash area are both left out of the data count.
    EXPECT_EQ(xbi::GetDataBytesToSend(), kData.size());
}

TEST_F(SoftwareFile, NeedsTheInterfaceHandshake) {
    updlib::CheckInterfaceVersion(1, 28);
    EXPECT_EQ(Read(File({})), 0);
    EXPECT_EQ(Newest().code, 0x0800);
}

TEST_F(SoftwareFile, SecondReadWithoutReleaseFails) {
    ASSERT_EQ(Read(File({})), 1);
    EXPECT_EQ(Read(File({})), 0);
    EXPECT_EQ(Newest().code, 0x0801);
    xbi::ReleaseSoftwareFile();
    EXPECT_EQ(Read(File({})), 1);
}

// Project class 4 is refused with 0x0807, yet the file counts as read: the next read is refused as
// a second read until TearDown releases it.
TEST_F(SoftwareFile, ProjectClassFailureLeavesTheFileRead) {
    const Bytes file =
        Concat({Magic(), Record(16, {0, 95}), Record(17, {2, 30}), Record(52, {4}), End(), kData});
    EXPECT_EQ(Read(file), 0);
    EXPECT_EQ(Newest().code, 0x0807);
    EXPECT_EQ(Read(File({})), 0);
    EXPECT_EQ(Newest().code, 0x0801);
}

TEST_F(SoftwareFile, UpdateNotPossibleOutsideMode1) {
    updlib::SetUpdateMode(updlib::kModePerSlot);
    EXPECT_EQ(Read(File({})), 0);
    EXPECT_EQ(Newest().code, 0x0808);
}

struct VersionCase {
    const char* name;
    Bytes records;
    int result;
};

class RequiredVersion : public SoftwareFile, public testing::WithParamInterface<VersionCase> {};

TEST_P(RequiredVersion, DecidesTheRead) {
    const VersionCase& c = GetParam();
    // The required library version is the only thing that varies; project class 3 passes here.
    const Bytes file =
        Concat({Magic(), Record(16, {0, 95}), Record(52, {3}), c.records, End(), kData});
    EXPECT_EQ(Read(file), c.result);
    if (c.result == 0) {
        EXPECT_EQ(Newest().code, 0x080A);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequiredVersion,
                         testing::Values(VersionCase{"V230", Record(17, {2, 30}), 1},
                                         VersionCase{"V231", Record(17, {2, 31}), 0},
                                         VersionCase{"None", {}, 0}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IsLibraryVersionSufficient, UpTo230) {
    // A tag 17 record of {2, 30} gives 230, as 2 × 100 + 30, so exactly the versions up to that
    // value pass.
    EXPECT_EQ(xbi::IsLibraryVersionSufficient(230), 1);
    EXPECT_EQ(xbi::IsLibraryVersionSufficient(0), 1);
    EXPECT_EQ(xbi::IsLibraryVersionSufficient(231), 0);
    EXPECT_EQ(xbi::IsLibraryVersionSufficient(9999), 0);
}

// Files that cannot be read: each ends in its error code, and nothing is read outside the data.
struct BadFile {
    const char* name;
    Bytes file;
    std::int32_t code;
    const char* argTypes;
    std::int32_t argument;
};

class BadFiles : public SoftwareFile, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, EndInTheirErrorCode) {
    const BadFile& c = GetParam();
    EXPECT_EQ(Read(c.file), 0);
    // A failed read stores the same error, with the same argument types and first argument, in
    // every one of the four slots.
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const updlib::ErrorEntry entry = updlib::GetLastSlotError(slot);
        EXPECT_EQ(entry.code, c.code);
        EXPECT_STREQ(entry.argTypes, c.argTypes);
        EXPECT_EQ(entry.intArgs[0], c.argument);
    }
}

Bytes WithHashArea(std::uint32_t size, const Bytes& area) {
    return Concat(
        {Magic(), ReadableRecords(),
         Record(86, {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0, 0}),
         End(), area, kData});
}

Bytes WrongCheck(Bytes block) {
    // Flipping the top bit of the trailing check byte breaks its XOR over the block while leaving
    // the length intact.
    block.back() ^= 0x80;
    return block;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    testing::Values(
        BadFile{"HeaderWithoutEndRecord", Concat({Magic(), ReadableRecords()}), 0x0802, "d", 3},
        BadFile{"NotAnXbiFile", Text("MZ this is something else"), 0x0802, "d", 3},
        BadFile{"HashAreaBeyondTheData", WithHashArea(0x4000, Concat({kHashMagic, Bytes(6, 0)})),
                0x0802, "d", 3},
        BadFile{"SignatureFileWithoutXbiFile",
                Concat({kSignatureMagic, {0, 0, 0, 0}, Bytes(100, 0x20)}), 0x0802, "d", 3},
        BadFile{"SignatureBeyondTheSignatureFile",
                Concat({kSignatureMagic, {0, 0, 0, 1}, {0xFF, 0x00}, Bytes(10, 1), File({})}),
                0x0809, "d", 2},
        BadFile{"HashAreaShorterThanItsHead", WithHashArea(20, Bytes(20, 0)), 0x0809, "d", 1},
        BadFile{"HashAreaWithWrongMagic", WithHashArea(40, Bytes(40, 0)), 0x0809, "d", 1},
        BadFile{"CorruptBlock",
                File({}, Concat({Block(0x1000, {1}), WrongCheck(Block(0x1001, {2}))})), 0x0809, "d",
                1},
        BadFile{"DataEndsInsideABlock",
                File({}, Concat({Block(0x1000, {1}), Bytes{0x00, 0x10, 0x01, 0x08, 0x00}})), 0x0809,
                "d", 1},
        BadFile{"TextElementPartWithoutElement", File(Record(46, Text("x"))), 0x0806, "d", 7},
        BadFile{"SplitNameWithoutSplitElement", File(Record(84, Bytes(20, 0))), 0x0806, "d", 7}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST_F(SoftwareFile, CorruptBlockIsReportedBeforeTheReadFails) {
    EXPECT_EQ(Read(File({}, Concat({Block(0x1000, {1}), WrongCheck(Block(0x1001, {2}))}))), 0);
    const std::uint8_t count = updlib::GetSlotErrorCount(0);
    ASSERT_GE(count, 2);
    // The block error 0x0906 sits just before the entry that ends the read, so it is the
    // second-to-last entry in slot 0.
    const updlib::ErrorEntry corrupt = updlib::GetSlotErrorEntry(0, count - 2u);
    EXPECT_EQ(corrupt.code, 0x0906);
    EXPECT_EQ(corrupt.intArgs[0], 6);
}

TEST_F(SoftwareFile, SixteenCharacterProductTypeStaysTerminated) {
    ASSERT_EQ(Read(File(Concat(
                  {Record(40, Scrambled("0123456789ABCDEF")), Record(23, Scrambled("PROJECT8"))}))),
              1);
    // SwInfo keeps 15 characters and the zero, while the header itself holds all 16.
    EXPECT_STREQ(info_.productType, "0123456789ABCDE");
    EXPECT_STREQ(info_.projectName, "PROJECT8");
}

TEST_F(SoftwareFile, UnnamedSwTypeLeavesItsFieldAlone) {
    // Software type 9 has no name, so swTypeName keeps the 0x5A fill.
    ASSERT_EQ(Read(File(Record(64, {9}))), 1);
    for (const char c : info_.swTypeName) EXPECT_EQ(c, 0x5A);
}

TEST_F(SoftwareFile, FirstSplitElementNamesTheSplit) {
    const Bytes split =
        Concat({Record(83, {0, 0x10, 0, 0, 0, 0x1F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1}),
                Record(84, Scrambled("ABCDEFGHIJKLMNOPQRST")),
                Record(83, {0, 0x20, 0, 0, 0, 0x2F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
                Record(84, Scrambled("second", 20))});
    ASSERT_EQ(Read(File(split)), 1);
    EXPECT_STREQ(info_.splitKind, "Split and Rest");
    EXPECT_STREQ(info_.splitName,
                 "ABCDEFGHIJKLMNOPQRS");  // 20 characters do not leave room for the 0
}

TEST_F(SoftwareFile, SplitKindWithoutNameLeavesItsFieldAlone) {
    // Kind 5 gets no name: splitKind keeps its fill while splitName is still written empty.
    ASSERT_EQ(Read(File(Record(83, {0, 0x10, 0, 0, 0, 0x1F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5}))),
              1);
    EXPECT_STREQ(info_.splitName, "");
    for (const char c : info_.splitKind) EXPECT_EQ(c, 0x5A);
}

TEST_F(SoftwareFile, ReleaseTwiceIsHarmlessAndForgetsTheTables) {
    // A hash area of 30 bytes, the 24-byte magic plus 6 parameter bytes, has no list, so
    // blockBytes is 0 rather than the 9 extra bytes seen when a list is present.
    const Bytes hashArea = Concat({kHashMagic, {1, 0, 28, 0, 0, 0}});
    ASSERT_EQ(Read(Concat(
                  {Magic(), ReadableRecords(), Record(86, {30, 0, 0, 0}), End(), hashArea, kData})),
              1);
    EXPECT_NE(xbi::GetHashList(), nullptr);
    EXPECT_EQ(xbi::GetHashList()->blockBytes, 0u);
    EXPECT_EQ(xbi::ReleaseSoftwareFile(), 1);
    // The second release also returns 1, and afterwards the tables, the data count and the header
    // all read as empty.
    EXPECT_EQ(xbi::ReleaseSoftwareFile(), 1);
    EXPECT_EQ(xbi::GetHashList(), nullptr);
    EXPECT_EQ(xbi::GetDataBytesToSend(), 0u);
    EXPECT_EQ(xbi::GetXbiHeader().projectClass, 0u);
}

}  // namespace
