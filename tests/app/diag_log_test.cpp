// The diagnostic log: on only when ZelmTest.txt exists at start, emptied and headed then; the
// entries of each writer.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/diag_log.h"
#include "tests/app/wizard_fixture.h"

namespace {

using apptest::ReadLog;
using apptest::ScratchDir;

// Each test ends with the log switch off, so a test that turns it on cannot make a later test
// write entries.
class DiagLog : public ::testing::Test {
protected:
    void TearDown() override { g_bLogEnabled = 0; }
};

// ScratchDir(false) makes a directory without a log file, so OpenLogFile reports false; even after
// that, neither writer may make the file.
TEST_F(DiagLog, WithoutTheFileNothingIsWrittenAndNoFileIsMade) {
    ScratchDir dir(false);
    EXPECT_FALSE(OpenLogFile());
    g_bLogEnabled = 0;
    WriteLogEntry("entry");
    WriteTimedLogEntry("READY!!!");
    EXPECT_FALSE(std::filesystem::exists(kLogFileName));
}

TEST_F(DiagLog, AnExistingFileIsEmptiedAndStartsWithTheHeaderOfThisRun) {
    ScratchDir dir(true);
    // The file holds the old run's placeholder before this call, so matching the whole file below
    // also shows that the file was emptied.
    ASSERT_TRUE(OpenLogFile());
    const std::string log = ReadLog();
    const std::string version = "VQ20/VQ2X UpdateTool Version Nr. 1.05\r\n";
    ASSERT_GT(log.size(), version.size() + 2);
    // The header is a date line, a line break and then the version line; everything before that
    // tail is taken as the date line.
    EXPECT_EQ(log.substr(log.size() - version.size() - 2), "\r\n" + version);
    // "Friday, December 11,  2026   06:19": the date line with English names.
    const std::string date = log.substr(0, log.size() - version.size() - 2);
    // For "Friday, December 11,  2026   06:19", comma is 6, so day is "Friday"; space is 16, so
    // month is "December" and the rest is " 11,  2026   06:19".
    const std::size_t comma = date.find(", ");
    const std::size_t space = date.find(' ', comma + 2);
    ASSERT_NE(space, std::string::npos) << date;
    const std::string day = date.substr(0, comma);
    const std::string month = date.substr(comma + 2, space - comma - 2);
    // The spaces around each name make find match whole names only, so a part of a name such as
    // "Sun" is not accepted.
    EXPECT_NE(std::string(" Sunday Monday Tuesday Wednesday Thursday Friday Saturday ")
                  .find(" " + day + " "),
              std::string::npos);
    EXPECT_NE(std::string(" January February March April May June July August September October "
                          "November December ")
                  .find(" " + month + " "),
              std::string::npos);
    // The pattern also fixes the spacing: two spaces before the year and three before the time.
    EXPECT_TRUE(apptest::MatchesWithDigits(date.substr(space), " ##,  ####   ##:##")) << date;
}

TEST_F(DiagLog, HeaderTimeHasEnglishNamesAndItsSpacing) {
    // The third field picks the weekday name, 5 giving Friday and 0 Sunday, and a day of 4 is
    // printed with a leading zero as "04".
    EXPECT_EQ(FormatLogHeaderTime({2026, 12, 5, 4, 7, 9, 0}), "Friday, December 04,  2026   07:09");
    EXPECT_EQ(FormatLogHeaderTime({2002, 1, 0, 20, 23, 59, 0}),
              "Sunday, January 20,  2002   23:59");
}

TEST_F(DiagLog, EntriesOfEachWriter) {
    ScratchDir dir(true);
    ASSERT_TRUE(OpenLogFile());
    // The header length is taken after OpenLogFile, so only the entries written below are
    // compared.
    g_bLogEnabled = 1;
    const std::size_t headerLength = ReadLog().size();
    WriteLogEntry("plain");
    // AppendLog adds no line break of its own, as the "." shows, while AppendLogText writes its
    // text as it stands, so the "%" in "100% " is not read as a format.
    AppendLog("Found %d COM-Port(s).\r\n", 2);
    AppendLog("%s", ".");
    AppendLogText("100% as the phone said\r\n");
    WriteTimedLogEntry("READY!!!");
    const std::string entries = ReadLog().substr(headerLength);
    EXPECT_TRUE(apptest::MatchesWithDigits(
        entries,
        "plain\r\nFound 2 COM-Port(s).\r\n.100% as the phone said\r\n\r\n##:##:## READY!!!\r\n"))
        << entries;
}

// After the file has been deleted, the plain and timed writers do not make it again; AppendLog
// does, and the new file holds only its own entry.
TEST_F(DiagLog, OnlyTheAppendingEntriesMakeTheFileAgainWhenItHasGone) {
    ScratchDir dir(true);
    ASSERT_TRUE(OpenLogFile());
    g_bLogEnabled = 1;
    std::filesystem::remove(kLogFileName);
    WriteLogEntry("lost");
    WriteTimedLogEntry("lost too");
    EXPECT_FALSE(std::filesystem::exists(kLogFileName));
    AppendLog("End Initialisation.\r\n");
    EXPECT_EQ(ReadLog(), "End Initialisation.\r\n");
}

TEST_F(DiagLog, PlainEntriesNeedTheLogSwitchedOn) {
    ScratchDir dir(true);
    ASSERT_TRUE(OpenLogFile());
    const std::string header = ReadLog();
    g_bLogEnabled = 0;
    WriteLogEntry("not written");
    EXPECT_EQ(ReadLog(), header);
}

}  // namespace
