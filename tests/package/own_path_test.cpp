// The path of the program's own file from the command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "package/own_path.h"
#include "platform/os/command_line.h"

namespace {

// Each row's name becomes the test name through the lambda below; commandLine and suffix are the
// inputs and path is the expected result.
struct OwnPathCase {
    const char* name;
    const char* commandLine;
    const char* suffix;
    const char* path;
};

// gtest prints this in failure messages instead of the raw pointer fields.
void PrintTo(const OwnPathCase& c, std::ostream* out) {
    *out << "command line [" << c.commandLine << "]";
}

class OwnPath : public ::testing::TestWithParam<OwnPathCase> {};

TEST_P(OwnPath, FollowsTheQuoteAndSuffixRules) {
    EXPECT_EQ(OwnPathFromCommandLine(GetParam().commandLine, GetParam().suffix), GetParam().path);
}

// The rows require the following: a leading quote takes everything up to the last quote, or the
// rest of the line if there is no closing quote; a quoted path ending in the suffix in any letter
// case is kept as is. Unquoted text keeps its arguments and gets the suffix appended.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OwnPath,
    ::testing::Values(
        OwnPathCase{"QuotedUpperCaseExe", "\"C:\\Tools\\VQ20UPD.EXE\"", ".exe",
                    "C:\\Tools\\VQ20UPD.EXE"},
        OwnPathCase{"QuotedMixedCaseExeWithArguments", "\"C:\\Tools\\vq.eXe\" -x", ".exe",
                    "C:\\Tools\\vq.eXe"},
        OwnPathCase{"UnquotedGetsExe", "C:\\Tools\\vq20upd", ".exe", "C:\\Tools\\vq20upd.exe"},
        OwnPathCase{"UnquotedKeepsArgumentsBeforeExe", "C:\\Tools\\vq20upd -x", ".exe",
                    "C:\\Tools\\vq20upd -x.exe"},
        OwnPathCase{"QuotedWithoutSuffix", "\"/opt/vq/vqupdate\" arg", "", "/opt/vq/vqupdate"},
        OwnPathCase{"QuotesInsideThePath", "\"/opt/my \"odd\" dir/vqupdate\" a", "",
                    "/opt/my \"odd\" dir/vqupdate"},
        OwnPathCase{"LoneLeadingQuote", "\"/opt/vq/vqupdate", "", "/opt/vq/vqupdate"},
        OwnPathCase{"UnquotedWithoutSuffix", "/opt/vq/vqupdate arg", "", "/opt/vq/vqupdate arg"},
        OwnPathCase{"EmptyGetsExe", "", ".exe", ".exe"}),
    [](const ::testing::TestParamInfo<OwnPathCase>& info) { return std::string(info.param.name); });

// The buffer holds kOwnPathSize - 1 characters plus the terminator. When the suffix does not fit,
// the path is cut to that length and gets no suffix. kOwnPathSize - 5 characters plus the four of
// ".exe" fill it exactly.
TEST(OwnPathLength, StaysWithinTheBufferWhereTheSuffixDoesNotFit) {
    const std::string longPath(kOwnPathSize + 100, 'p');
    std::string path = OwnPathFromCommandLine(longPath, ".exe");
    EXPECT_EQ(path, longPath.substr(0, kOwnPathSize - 1));
    const std::string roomForSuffix(kOwnPathSize - 5, 'q');
    EXPECT_EQ(OwnPathFromCommandLine(roomForSuffix, ".exe"), roomForSuffix + ".exe");
}

// FillOwnPath hands back the global buffer itself, holding an absolute path.
TEST(OwnPathOfThisProcess, NamesTheRunningExecutable) {
    const char* path = FillOwnPath();
    EXPECT_EQ(path, g_szOwnPath);
    EXPECT_NE(std::string(path).find("package"), std::string::npos) << path;
    EXPECT_EQ(std::string(path).front(), '/');
}

}  // namespace
