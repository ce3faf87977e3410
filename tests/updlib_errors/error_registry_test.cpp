// The registry is process-wide and nothing empties it, so each test owns a slot (or checks only
// what it added), and the test that fills a list runs last.
#include "updlib/core/error_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace updlib {
namespace {

// Slot use: 2 stays empty until the all-slots test, 1 takes the argument cases, 3 is filled.
constexpr std::uint32_t kEmptySlot = 2;
constexpr std::uint32_t kArgumentSlot = 1;
constexpr std::uint32_t kFilledSlot = 3;

// The table holds 147 unique codes, but not in numeric order: 0x061C sits between 0x0615 and
// 0x0616. A lookup that assumed sorted codes, such as a binary search, would miss rows.
TEST(ErrorTable, HoldsTheRowsInStoredOrder) {
    const auto table = ErrorTable();
    ASSERT_EQ(table.size(), 147u);
    EXPECT_EQ(table.front().code, 0x0100u);
    EXPECT_STREQ(table.front().message, "ComPort is alrady open");
    EXPECT_EQ(table.back().code, 0x0FFFu);
    EXPECT_STREQ(table.back().message, "Overflow on error list");

    std::vector<std::uint32_t> codes;
    for (const ErrorTableRow& row : table) codes.push_back(row.code);
    // Returns the index of a code, or codes.size() when the code is absent. A missing code then
    // makes the neighbour checks fail instead of reading out of range.
    const auto at = [&](std::uint32_t code) {
        return std::find(codes.begin(), codes.end(), code) - codes.begin();
    };
    EXPECT_EQ(at(0x061C), at(0x0615) + 1);  // stored out of numeric order
    EXPECT_EQ(at(0x0616), at(0x061C) + 1);
    // The set is as large as the vector only if no code appears twice.
    EXPECT_EQ(std::set<std::uint32_t>(codes.begin(), codes.end()).size(), codes.size());
}

// Every row with a nonzero class names a class from 0x0F00 to 0x0F07, and that class code has its
// own row, so each class can be looked up.
TEST(ErrorTable, EveryClassHasItsOwnRow) {
    for (const ErrorTableRow& row : ErrorTable()) {
        if (row.errorClass == 0) continue;
        EXPECT_GE(row.errorClass, 0x0F00u) << std::hex << row.code;
        EXPECT_LE(row.errorClass, 0x0F07u) << std::hex << row.code;
        EXPECT_NE(FindErrorTableRow(static_cast<std::int32_t>(row.errorClass)), nullptr);
    }
}

// 0x7F0103 finds the same row as 0x0103 because only the low 16 bits are compared. Codes without a
// row, including 0, give nullptr.
TEST(ErrorTable, LookupMatchesTheLow16BitsOrFindsNothing) {
    struct Case {
        std::int32_t code;
        const char* message;  // nullptr: no row
    };
    const Case cases[] = {
        {0x0103, "ComPort is not open"},
        {0x7F0103, "ComPort is not open"},
        {0x0408, "Byte-Program-Error Nr:  %d on adress %02X%02X%02X"},
        {0x0F00,
         "Cant connect mobile !\nCheck if attached correctly or switch baudrate or comport"},
        {0x0306, nullptr},
        {0x061E, nullptr},
        {0, nullptr},
    };
    for (const Case& c : cases) {
        const ErrorTableRow* row = FindErrorTableRow(c.code);
        if (c.message == nullptr) {
            EXPECT_EQ(row, nullptr) << std::hex << c.code;
        } else {
            ASSERT_NE(row, nullptr) << std::hex << c.code;
            EXPECT_STREQ(row->message, c.message);
        }
    }
}

// A slot with no entries returns a zeroed entry: code 0 and empty type letters.
TEST(SlotErrorList, EmptyListYieldsCodeZero) {
    ASSERT_EQ(GetSlotErrorCount(kEmptySlot), 0u);
    const ErrorEntry entry = GetLastSlotError(kEmptySlot);
    EXPECT_EQ(entry.code, 0);
    EXPECT_STREQ(entry.argTypes, "");
}

// Letters d, X and i fill the integer fields in order, and s and S fill the text fields. Each
// letter consumes one argument, and an argument of the wrong kind stores zero or an empty text.
// For example, "dsXS" with {1, "one", 2u, two} gives the integers {1, 2} and the texts {"one",
// "two"}. Once five integers are stored, further integer letters consume nothing. Only the first
// ten letters are read, though up to eleven are stored.
TEST(SlotErrorList, ArgumentsFollowTheirTypeLetters) {
    const std::string longText(3000, 'a');
    const std::string two = "two";
    struct Case {
        const char* name;
        const char* types;
        std::vector<ErrorArg> args;
        const char* storedTypes;
        std::vector<std::int32_t> ints;  // the five integer fields
        std::vector<std::string> texts;  // the five text fields
    };
    const std::vector<Case> cases = {
        {"no arguments", "", {}, "", {0, 0, 0, 0, 0}, {"", "", "", "", ""}},
        {"dXXX of a byte program error",
         "dXXX",
         {7, 0x12, 0x34, 0x56},
         "dXXX",
         {7, 0x12, 0x34, 0x56, 0},
         {"", "", "", "", ""}},
        {"ssss",
         "ssss",
         {"a", "bb", "ccc", "dddd"},
         "ssss",
         {0, 0, 0, 0, 0},
         {"a", "bb", "ccc", "dddd", ""}},
        {"integers and texts counted apart",
         "dsXS",
         {1, "one", 2u, two},
         "dsXS",
         {1, 2, 0, 0, 0},
         {"one", "two", "", "", ""}},
        {"a sixth integer letter takes no argument",
         "ddddddS",
         {1, 2, 3, 4, 5, "after"},
         "ddddddS",
         {1, 2, 3, 4, 5},
         {"after", "", "", "", ""}},
        {"other letters take no argument",
         "dzs",
         {5, "abc"},
         "dzs",
         {5, 0, 0, 0, 0},
         {"abc", "", "", "", ""}},
        {"unsigned value kept as 32 bits",
         "X",
         {0xFFFFFFFFu},
         "X",
         {-1, 0, 0, 0, 0},
         {"", "", "", "", ""}},
        {"missing arguments store zero", "dXs", {3}, "dXs", {3, 0, 0, 0, 0}, {"", "", "", "", ""}},
        {"an argument of the other kind stores zero",
         "ds",
         {"text", 9},
         "ds",
         {0, 0, 0, 0, 0},
         {"", "", "", "", ""}},
        {"only ten letters are looked at",
         "iiiiiiiiiis",
         {1, 2, 3, 4, 5, "late"},
         "iiiiiiiiiis",
         {1, 2, 3, 4, 5},
         {"", "", "", "", ""}},
        {"a long letter list is cut to eleven",
         "dddddddddddddddd",
         {1},
         "ddddddddddd",
         {1, 0, 0, 0, 0},
         {"", "", "", "", ""}},
        {"a long text is cut to its field",
         "ss",
         {longText, "next"},
         "ss",
         {0, 0, 0, 0, 0},
         {std::string(kTextArgSize - 1, 'a'), "next", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries pile up in this slot across cases and tests. Counting before and after checks
        // that exactly one entry was added, as long as the list is not yet full.
        const std::uint8_t before = GetSlotErrorCount(kArgumentSlot);
        AddError(kArgumentSlot, 0x0408, c.types, ErrorArgs(c.args));
        ASSERT_EQ(GetSlotErrorCount(kArgumentSlot), before + 1);
        const ErrorEntry entry = GetLastSlotError(kArgumentSlot);
        EXPECT_EQ(entry.code, 0x0408);
        EXPECT_STREQ(entry.argTypes, c.storedTypes);
        EXPECT_EQ(std::vector<std::int32_t>(entry.intArgs, entry.intArgs + kIntArgCount), c.ints);
        for (std::size_t i = 0; i < kTextArgCount; ++i) {
            // Checks that each text field ends within its size before comparing it.
            ASSERT_LT(std::strlen(entry.textArgs[i]), kTextArgSize);
            EXPECT_EQ(entry.textArgs[i], c.texts[i]) << "text " << i;
        }
    }
}

// The variadic form accepts plain integers, C strings and std::string. Slot 0x10001 reaches slot 1
// through its low 16 bits.
TEST(SlotErrorList, VariadicFormTakesTypedArguments) {
    AddError(kArgumentSlot, 0x0A00, "dd", 4, 115200);
    ErrorEntry entry = GetLastSlotError(kArgumentSlot);
    EXPECT_EQ(entry.code, 0x0A00);
    EXPECT_EQ(entry.intArgs[0], 4);
    EXPECT_EQ(entry.intArgs[1], 115200);

    AddError(0x10000u | kArgumentSlot, 0x060A, "ss", "VQ20", std::string("VQ2X"));  // low 16 bits
    entry = GetLastSlotError(kArgumentSlot);
    EXPECT_EQ(entry.code, 0x060A);
    EXPECT_STREQ(entry.textArgs[0], "VQ20");
    EXPECT_STREQ(entry.textArgs[1], "VQ2X");
}

// Slots 4 and 0xFFFF are outside the kSlotCount lists. No count changes, and reading slot 4 gives
// code 0.
TEST(SlotErrorList, SlotOutsideTheListsIsIgnored) {
    std::uint8_t before[kSlotCount];
    for (std::uint32_t s = 0; s < kSlotCount; ++s) before[s] = GetSlotErrorCount(s);
    AddError(4, 0x0103, "");
    AddError(0xFFFF, 0x0103, "");
    EXPECT_EQ(GetLastSlotError(4).code, 0);
    for (std::uint32_t s = 0; s < kSlotCount; ++s) EXPECT_EQ(GetSlotErrorCount(s), before[s]);
}

// SetErrorNumber stores the number, module and line and clears infoPresent. SetAdditionalErrorInfo
// formats printf-style and sets infoPresent without touching the number. A later SetErrorNumber
// clears the flag again, so detail text always belongs to the newest failure.
TEST(PortErrorRecord, NumberAndDetailTextOfTheNewestFailure) {
    SetErrorNumber(4, 3, "wseril1", 120);
    PortErrorRecord record = GetPortErrorRecord(4);
    EXPECT_EQ(record.errorNumber, 3);
    EXPECT_STREQ(record.sourceModule, "wseril1");
    EXPECT_EQ(record.sourceLine, 120);
    EXPECT_EQ(record.infoPresent, 0u);

    SetAdditionalErrorInfo(4, "Opening Comport %d with Speed %d Baud not possible", 5, 115200);
    record = GetPortErrorRecord(4);
    EXPECT_STREQ(record.additionalInfo, "Opening Comport 5 with Speed 115200 Baud not possible");
    EXPECT_EQ(record.infoPresent, 1u);
    EXPECT_EQ(GetErrorNumber(4), 3);

    SetErrorNumber(4, 7, "wseril2", 9);
    EXPECT_EQ(GetPortErrorRecord(4).infoPresent, 0u);
    EXPECT_EQ(GetErrorNumber(4), 7);
}

// 1500 characters are cut to kAdditionalInfoSize - 1 and still terminated.
TEST(PortErrorRecord, LongDetailTextIsCutToItsField) {
    const std::string longText(1500, 'x');
    SetAdditionalErrorInfo(5, "%s", longText.c_str());
    const PortErrorRecord record = GetPortErrorRecord(5);
    EXPECT_EQ(std::string(record.additionalInfo), std::string(kAdditionalInfoSize - 1, 'x'));
    EXPECT_EQ(record.infoPresent, 1u);
}

// For ports -1, 12 and 1000 both setters are ignored and GetErrorNumber returns 0. The in-range
// records keep 600 and no detail text.
TEST(PortErrorRecord, AllPortsAndPortsOutsideTheRange) {
    SetErrorNumberAllPorts(600);
    for (int port = 0; port < kPortCount; ++port) EXPECT_EQ(GetErrorNumber(port), 600) << port;

    for (const int port : {-1, 12, 1000}) {
        SetErrorNumber(port, 77, "test", 1);
        SetAdditionalErrorInfo(port, "ignored");
        EXPECT_EQ(GetErrorNumber(port), 0);
    }
    for (int port = 0; port < kPortCount; ++port) {
        const PortErrorRecord record = GetPortErrorRecord(port);
        EXPECT_EQ(record.errorNumber, 600) << port;
        EXPECT_EQ(record.infoPresent, 0u) << port;
    }
}

// Both entries, including the integer argument 12, land in every slot.
TEST(SlotErrorList, AllSlotsGetTheSameNewestEntry) {
    AddErrorToAllSlots(0x0617, "");
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        EXPECT_EQ(GetLastSlotError(slot).code, 0x0617) << slot;
    }
    AddErrorToAllSlots(0x0802, "d", 12);
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        const ErrorEntry entry = GetLastSlotError(slot);
        EXPECT_EQ(entry.code, 0x0802) << slot;
        EXPECT_EQ(entry.intArgs[0], 12) << slot;
    }
}

// Last in this file: leaves its slot full.
TEST(SlotErrorList, FullListKeepsItsEntriesAndMarksTheOverflow) {
    // The loop starts at the current count because earlier all-slot entries are already in this
    // slot. Each new entry gets a different code, 0x0900 plus its index.
    for (std::int32_t code = GetSlotErrorCount(kFilledSlot); code < kErrorListMaxCount; ++code) {
        AddError(kFilledSlot, 0x0900 + code, "d", code);
    }
    ASSERT_EQ(GetSlotErrorCount(kFilledSlot), 49u);
    const ErrorEntry fortyNinth = GetLastSlotError(kFilledSlot);
    // Position 49 lies behind the 49 entries and stays zero until an add overflows.
    EXPECT_EQ(GetSlotErrorEntry(kFilledSlot, 49).code, 0);

    // The 50th add leaves the count at 49 and writes kErrorListOverflow with empty letters into
    // position 49. GetLastSlotError still returns the 49th entry, so "last" follows the count and
    // not the overflow mark.
    AddError(kFilledSlot, 0x0605, "d", 1);
    EXPECT_EQ(GetSlotErrorCount(kFilledSlot), 49u);
    EXPECT_EQ(GetSlotErrorEntry(kFilledSlot, 49).code, kErrorListOverflow);
    EXPECT_STREQ(GetSlotErrorEntry(kFilledSlot, 49).argTypes, "");
    EXPECT_EQ(GetLastSlotError(kFilledSlot).code, fortyNinth.code);
    EXPECT_EQ(GetLastSlotError(kFilledSlot).intArgs[0], fortyNinth.intArgs[0]);

    // Adding to all slots does not grow a full list either.
    AddErrorToAllSlots(0x0617, "");
    EXPECT_EQ(GetSlotErrorCount(kFilledSlot), 49u);
    EXPECT_EQ(GetLastSlotError(kFilledSlot).code, fortyNinth.code);
}

}  // namespace
}  // namespace updlib
