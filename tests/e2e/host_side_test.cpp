// The host's side of the library without a phone: error presentation and the answers to the
// library's consistency question.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/callbacks.h"
#include "app/diag_log.h"
#include "app/error_presentation.h"
#include "app/search_thread.h"
#include "app/wizard_globals.h"
#include "platform/os/clock.h"
#include "ui/catalogue.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace {
namespace fs = std::filesystem;

class HostSide : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        // A directory per process id keeps parallel runs from sharing a log file.
        m_dir = fs::temp_directory_path() / ("vq-host-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // Log() reads kLogFileName relative to the working directory, so the test works in its own
        // directory; TearDown changes back.
        fs::current_path(m_dir);
        // Truncates the log so Log() returns only what the test itself caused.
        std::ofstream(kLogFileName, std::ios::trunc) << "";
        g_bLogEnabled = 1;
        updlib::CheckInterfaceVersion(1, 29);  // empties the slot lists
        g_strErrClass0 = "class 0 text";
        g_strErrClass1 = "class 1 text";
        g_strErrorLine1.Clear();
        // A second line set beforehand lets the tests check that showing an error leaves it alone.
        g_strErrorLine2 = "second line";
    }
    void TearDown() override {
        g_bLogEnabled = 0;
        // Manual mode is reset because the consistency test sets it per case.
        g_bManualMode = false;
        g_strErrorLine1.Clear();
        g_strErrorLine2.Clear();
        fs::current_path(m_previous);
    }
    static std::string Log() {
        // Read in binary so the \r\n line ends the expectations use arrive unchanged.
        std::ifstream in(kLogFileName, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path m_previous;
    fs::path m_dir;
};

struct ErrorCase {
    const char* name;
    std::int32_t code;
    const char* argTypes;
    std::int32_t first, second;
    const char* line;     // g_strErrorLine1 afterwards
    const char* logLine;  // nullptr: nothing logged
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownError : public HostSide, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ShownError, NewestErrorBecomesTheFirstLine) {
    const ErrorCase& c = GetParam();
    updlib::AddError(0, 0x0101, "");  // an older entry that must not be shown
    updlib::AddError(0, c.code, c.argTypes, c.first, c.second);
    // Only the newest entry, added second, decides the first line.
    ShowLibraryError(0);
    EXPECT_EQ(g_strErrorLine1.Get(), c.line);
    EXPECT_EQ(g_strErrorLine2.Get(), "second line");
    if (c.logLine != nullptr) {
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    } else {
        EXPECT_EQ(Log(), "");
    }
}

// Codes appear in the log in hex without a prefix (0x0605 as 605, 0x0200 as 200), while the
// unknown code 0x7777 is shown in decimal, 30583. A code with a class puts the class text on the
// first line; one without puts code and message there.
INSTANTIATE_TEST_SUITE_P(
    Codes, ShownError,
    ::testing::Values(ErrorCase{"ClassText", 0x0605, "", 0, 0, "class 1 text",
                                "Lib Error 605: Error on waiting for Flash-Code\r\n"},
                      ErrorCase{"NoClassShowsCodeAndMessage", 0x0200, "", 0, 0,
                                "200 No version number of Serial Low-DLL available",
                                "Lib Error 200: No version number of Serial Low-DLL available\r\n"},
                      ErrorCase{"ArgumentsFilledIntoTheLoggedMessage", 0x0A00, "dd", 4, 115200,
                                "class 0 text",
                                "Opening Comport 4 with Speed 115200 Baud not possible"},
                      // Mended: a code without a table row on an empty line would read as success.
                      ErrorCase{"UnknownCodeOnAnEmptyLine", 0x7777, "", 0, 0,
                                "Unknown Error Number 30583 occured", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// OnUpdateFailure fills the first line beforehand; ShowLibraryError still returns the
// unknown-number text but leaves that line as it was.
TEST_F(HostSide, UnknownCodeKeepsALineThatIsAlreadySet) {
    OnUpdateFailure(0);
    updlib::AddError(0, 0x7777, "");
    EXPECT_EQ(ShowLibraryError(0), "Unknown Error Number 30583 occured");
    EXPECT_EQ(g_strErrorLine1.Get(), "unknown update error occured");
}

TEST_F(HostSide, FormatTakesTextsAndIntegersApartAndNeverTrustsTheTemplate) {
    updlib::ErrorEntry entry;
    std::strcpy(entry.argTypes, "dSx");
    // Integer letters take intArgs in order: d takes 7 and x takes 0x2A, so %lX prints 2A; S takes
    // textArgs[0].
    entry.intArgs[0] = 7;
    entry.intArgs[1] = 0x2A;
    std::strcpy(entry.textArgs[0], "COM3");
    // %% is copied through as two characters. In the next template the third %d is paired with x
    // and prints 0x2A in decimal, 42.
    EXPECT_EQ(FormatErrorMessage("a %d b %s c %lX d %% e", entry), "a 7 b COM3 c 2A d %% e");
    // The letters decide what each conversion takes: a text under "%d" prints 0; more conversions
    // than letters print 0; a "*" width is dropped and "%n" writes nothing.
    EXPECT_EQ(FormatErrorMessage("%d %d %d %*d%n!", entry), "7 0 42 0!");
    // A 3000-character template is cut to kErrorMessageSize - 1 characters.
    std::string longText(3000, 'x');
    EXPECT_EQ(FormatErrorMessage(longText.c_str(), entry).size(), kErrorMessageSize - 1);
}

updlib::SwInfo Info(const char* productType) {
    updlib::SwInfo info{};
    // Copies without adding a terminator: shorter names are ended by the zero-initialised field,
    // while a name as long as the field fills it completely.
    std::memcpy(info.productType, productType,
                std::min(std::strlen(productType), sizeof info.productType));
    std::strcpy(info.svn, "SVN: 22");
    std::strcpy(info.compileDate, "15.06.05");
    return info;
}

TEST_F(HostSide, OnlyABlankPhoneInTheManualStartIsAcceptedDespiteAMismatch) {
    const updlib::SwInfo file = Info("VQ20");
    const updlib::SwInfo blank =
        Info("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    const updlib::SwInfo other = Info("VQ2X");
    // Only the first case, manual mode with a blank phone and reason 1, is accepted; leaving
    // manual mode, another product type or any other reason (2, 3, 4, 6) turns it down.
    struct {
        bool manual;
        const updlib::SwInfo* phone;
        std::uint16_t reason;
        int result;
    } cases[] = {{true, &blank, 1, 1}, {false, &blank, 1, 0}, {true, &other, 1, 0},
                 {true, &blank, 2, 0}, {true, &blank, 4, 0},  {true, &blank, 6, 0},
                 {true, &blank, 3, 0}};
    for (const auto& c : cases) {
        g_bManualMode = c.manual;
        EXPECT_EQ(OnConsistencyProblem(0, c.phone, &file, c.reason), c.result)
            << c.manual << " " << c.reason;
    }
    // The mismatch is logged with the file's product type first and the phone's second.
    EXPECT_NE(Log().find("You are trying to update a SW for a VQ20 into a VQ2X\r\n"),
              std::string::npos);
    EXPECT_NE(Log().find("Default Consistence Problem :\r\nSW Type VQ20 with Version SVN: 22;"),
              std::string::npos);
}

// The search thread's wait for the update's outcome ends on the library's report, and also when the
// slot's thread is gone without one (it would otherwise poll for ever).
TEST_F(HostSide, WaitForTheUpdateOutcomeEndsEvenWithoutAReport) {
    os::FakeClock clock;
    os::ScopedClock useClock(clock);
    // No slot is running, so with neither flag set the wait has nothing to poll for and must
    // report kEndedWithout.
    ASSERT_FALSE(updlib::IsUpdateSlotRunning(0));
    struct Case {
        int done, failed;
        UpdateOutcome outcome;
    };
    for (const Case& c : {Case{1, 0, UpdateOutcome::kDone}, Case{0, 1, UpdateOutcome::kFailed},
                          Case{0, 0, UpdateOutcome::kEndedWithout}}) {
        g_bUpdateDone = c.done;
        g_bUpdateFailed = c.failed;
        EXPECT_EQ(AwaitUpdateOutcome(0), c.outcome);
    }
    // The flags are globals and are cleared for the tests that follow.
    g_bUpdateDone = 0;
    g_bUpdateFailed = 0;
}

}  // namespace
