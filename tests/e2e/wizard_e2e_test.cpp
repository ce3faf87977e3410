// The whole updater against simulated phones: the real wizard offscreen, clicked as a user
// would, its search and update workers, the library, the BFB and flash links, over
// pseudo-terminals in real time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/diag_log.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "platform/gui/testing.h"
#include "tests/e2e/wizard_on_sim.h"
#include "ui/catalogue.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace {
namespace gt = gui::testing;
namespace fs = std::filesystem;

constexpr int kSearchTimeout = 60000;
constexpr int kUpdateTimeout = 90000;

// A COM port of the run with a simulated phone of a scenario, or without a phone.
struct PortSpec {
    std::string com;
    std::string scenario;  // stem in sim/scenarios; empty: nothing answers
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log's lines without the dots of the progress and the blank lines.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(kLogFileName));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of('.') != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// Whether the entries appear in this order in the log (each inside a line).
testing::AssertionResult InOrder(const std::vector<std::string>& entries) {
    const std::vector<std::string> lines = LogLines();
    std::size_t at = 0;
    for (const std::string& entry : entries) {
        while (at < lines.size() && lines[at].find(entry) == std::string::npos) ++at;
        if (at == lines.size())
            return testing::AssertionFailure() << "missing or out of order: " << entry;
        ++at;
    }
    return testing::AssertionSuccess();
}

class EndToEnd : public e2etest::WizardOnSimulator {
protected:
    // Simulated ports, the wizard in its frame, the initialisation with the package: the language
    // screen.
    void Start(const std::vector<PortSpec>& portSpecs) {
        for (const PortSpec& port : portSpecs)
            AddPort(port.com, port.scenario.empty() ? std::nullopt : LoadScenario(port.scenario));
        OpenWizard(Shots());
    }

    std::string Shots() const {
        return std::string(VQ_BINARY_DIR) + "/screenshots/e2e/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Language, agreement, connect, Continue: the search runs.
    void StartSearch() {
        m_walk->StartAndAgree();
        ASSERT_TRUE(m_walk->WaitForState(STATE_CONNECT, 5000));
        m_walk->ClickContinue();
    }

    void ExpectSuccessScreen() {
        ASSERT_TRUE(m_walk->FollowToResult(kUpdateTimeout)) << demo::StateName(g_nWizardState);
        EXPECT_EQ(g_strErrorLine1.Get(), "");
        gt::ProcessEvents(800);
    }

    // The phone on port index holds the package's image, checked by its own hash list.
    void ExpectFlashed(std::size_t index) {
        sim::Phone& phone = Phone(index);
        ASSERT_TRUE(phone.waitPhase("off", 10000));
        const sim::PhoneState state = phone.state();
        EXPECT_EQ(state.hashCheck, "passed");
        EXPECT_TRUE(state.updated);
        const std::vector<std::uint8_t> flash = phone.flash();
        const std::string image = ReadFile(E2E_IMAGE);
        ASSERT_GE(flash.size(), E2E_LOAD_ADDRESS + image.size());
        EXPECT_TRUE(
            std::equal(image.begin(), image.end(), flash.begin() + E2E_LOAD_ADDRESS,
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    }

    // The result screen shows the class text of the slot's newest error, and the log the failure.
    void ExpectClassTextOfNewestError() {
        const updlib::ErrorEntry newest = updlib::GetLastSlotError(0);
        const updlib::ErrorTableRow* row = updlib::FindErrorTableRow(newest.code);
        ASSERT_NE(row, nullptr) << std::hex << newest.code;
        ASSERT_NE(row->errorClass, 0u);
        const std::string* classTexts[] = {&g_strErrClass0, &g_strErrClass1, &g_strErrClass2,
                                           &g_strErrClass3, &g_strErrClass4, &g_strErrClass5,
                                           &g_strErrClass6, &g_strErrClass7};
        ASSERT_LT(row->errorClass - 0x0F00, 8u);
        EXPECT_EQ(g_strErrorLine1.Get(), *classTexts[row->errorClass - 0x0F00]);
        EXPECT_EQ(g_strErrorLine2.Get(), "");
        EXPECT_TRUE(InOrder({"Transferring new Mobile-SW", "update error occurred.", "Lib Error"}));
    }

    // Closes the wizard from the result screen, as the program ends.
    void CloseFromResult() {
        gt::RequestClose(*m_frame);
        gt::ProcessEvents(100);
    }
};

TEST_F(EndToEnd, AutomaticUpdateFlashesThePhoneAndLogsEveryStep) {
    Start({{"COM1", "default"}});
    StartSearch();
    ExpectSuccessScreen();
    ExpectFlashed(0);
    EXPECT_EQ(m_walk->StatesSeen(),
              (std::vector<int>{STATE_LANGUAGE, STATE_CONNECT, STATE_SEARCH, STATE_FOUND,
                                STATE_ERASE, STATE_TRANSFER, STATE_TEST, STATE_RESULT}));
    CloseFromResult();
    EXPECT_TRUE(InOrder(
        {"Begin Initialisation.", "Found 1 COM-Port(s).", "Agree with license agreements!",
         "Looking for mobile.", "AT Request with 57600 at COM1", "IMEI: 351234567890123",
         "Mobile found at COM1 with 57600Baud.", "Mobile Voltage: 4000mV.",
         "Begin transmission with 115200Baud.", "Erasing Flashblocks", "Transferring new Mobile-SW",
         "Update was successful.", "Testing new Mobile-SW", "Update success!!!", "READY!!!"}));
    EXPECT_NE(LogLines().back().find("READY!!!"), std::string::npos);
}

TEST_F(EndToEnd, PhoneOnTheThirdOfThreePorts) {
    Start({{"COM1", ""}, {"COM2", ""}, {"COM3", "default"}});
    StartSearch();
    ASSERT_TRUE(m_walk->WaitForState(STATE_FOUND, kSearchTimeout));
    const std::vector<int>& shown = m_walk->SearchPercentages();
    for (int percent : {33, 66, 100}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), percent), shown.end()) << percent;
    }
    EXPECT_TRUE(InOrder({"AT Request with 57600 at COM1", "AT Request with 57600 at COM2",
                         "AT Request with 57600 at COM3", "Mobile found at COM3 with 57600Baud."}));
    ExpectSuccessScreen();
    ExpectFlashed(2);
}

TEST_F(EndToEnd, LockedInterpreterIsUnlockedWithTheSwitchRequest) {
    Start({{"COM1", "at-locked"}});
    StartSearch();
    ExpectSuccessScreen();
    EXPECT_TRUE(InOrder({"Answer of AT request:", "ERROR", "Answer of AT^KQWE=2 request:",
                         "Answer of AT request:", "Zelmora VQ20", "Mobile found at COM1"}));
    ExpectFlashed(0);
}

TEST_F(EndToEnd, NoPhoneFoundThenManualStartOfABlankPhone) {
    Start({{"COM1", "blank"}});
    StartSearch();
    ASSERT_TRUE(m_walk->WaitForState(STATE_NOT_FOUND, kSearchTimeout));
    EXPECT_EQ(g_strErrorLine1.Get(), "");
    EXPECT_EQ(g_strErrorLine2.Get(), "");
    ASSERT_TRUE(m_walk->ChoosePortAndContinue("COM1"));
    ASSERT_TRUE(m_walk->WaitForState(STATE_PRESS_ON_OFF, 30000));
    ExpectSuccessScreen();
    EXPECT_TRUE(InOrder({"No Mobile found!", "Manuel Update Start Select = COM1!",
                         "Pre Check No Success!", "Begin transmission with 115200Baud.",
                         "You are trying to update a SW for a VQ20 into a", "Update success!!!"}));
    const std::vector<int>& seen = m_walk->StatesSeen();
    for (int state : {STATE_CHOOSE_PORT, STATE_MANUAL_CHECK, STATE_PRESS_ON_OFF, STATE_TRANSFER}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), state), seen.end()) << demo::StateName(state);
    }
    ExpectFlashed(0);
}

TEST_F(EndToEnd, BatteryOfExactly3650mVIsAccepted) {
    Start({{"COM1", "battery-3650"}});
    StartSearch();
    ASSERT_TRUE(m_walk->WaitForState(STATE_FOUND, kSearchTimeout));
    EXPECT_TRUE(InOrder({"Mobile Voltage: 3650mV."}));
    ExpectSuccessScreen();
}

// The refusals of the search: the result screen with the line of the failure.
struct RefusalCase {
    const char* name;
    PortSpec port;
    const char* secondLine;  // nullptr: not checked
    const char* logEntry;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchRefusal : public EndToEnd, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SearchRefusal, EndsOnTheResultScreenWithTheReason) {
    Start({GetParam().port});
    StartSearch();
    ASSERT_TRUE(m_walk->FollowToResult(kUpdateTimeout)) << demo::StateName(g_nWizardState);
    gt::ProcessEvents(100);
    EXPECT_NE(g_strErrorLine1.Get(), "") << "a failure must not read as success";
    if (GetParam().secondLine != nullptr) {
        EXPECT_EQ(g_strErrorLine2.Get(), GetParam().secondLine);
    }
    EXPECT_TRUE(InOrder({GetParam().logEntry}));
}

INSTANTIATE_TEST_SUITE_P(
    Phones, SearchRefusal,
    ::testing::Values(
        RefusalCase{"WrongProduct",
                    {"COM1", "wrong-product"},
                    "",
                    "You are trying to update a SW for a VQ20 into a VQ2X"},
        RefusalCase{"PhoneOnCom10", {"COM10", "default"}, "0.000 V", "IMEI: 351234567890123"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, LowBatteryShowsTheBatteryText) {
    Start({{"COM1", "low-battery"}});
    StartSearch();
    ASSERT_TRUE(m_walk->FollowToResult(kSearchTimeout));
    EXPECT_EQ(g_strErrorLine1.Get(), g_strErrBatteryLow);
    EXPECT_EQ(g_strErrorLine2.Get(), "3.649 V");
    EXPECT_TRUE(InOrder({"Mobile Voltage: 3649mV."}));
    EXPECT_EQ(Phone(0).state().hashCheck, "none");
}

// The phone reports an error during the transfer; the library retries and records its own codes
// after the report, so the result shows the class text of the newest error of the slot.
TEST_F(EndToEnd, ErrorReportDuringTheTransferShowsTheClassTextOfTheNewestError) {
    Start({{"COM1", "error-report-transfer"}});
    StartSearch();
    ASSERT_TRUE(m_walk->FollowToResult(kUpdateTimeout));
    ExpectClassTextOfNewestError();
    const std::vector<std::string> phases = Phone(0).state().phases;
    EXPECT_NE(std::find(phases.begin(), phases.end(), "error_report"), phases.end());
}

TEST_F(EndToEnd, CloseBoxIsRefusedDuringTheTransferAndTheUpdateGoesOn) {
    Start({{"COM1", "default"}});
    Phone(0).setWireThrottle(true);  // the line's real speed: the transfer takes seconds
    StartSearch();
    ASSERT_TRUE(m_walk->WaitForState(STATE_TRANSFER, kSearchTimeout));
    m_walk->PressCloseBox();
    EXPECT_TRUE(m_walk->CloseRefusalShown());
    ASSERT_FALSE(m_frame->GetSafeHwnd() == nullptr);
    ExpectSuccessScreen();
    ExpectFlashed(0);
}

// The phone answers a block busy and never speaks again: the update ends on the result screen
// within a minute of the busy answer, not on a transfer screen that can never be left.
TEST_F(EndToEnd, BusyThenSilentPhoneEndsOnTheResultScreenWithinAMinute) {
    Start({{"COM1", "busy-then-silent"}});
    StartSearch();
    ASSERT_TRUE(m_walk->WaitForState(STATE_TRANSFER, kSearchTimeout));
    ASSERT_TRUE(gt::WaitUntil([this] { return Phone(0).state().counters.busyAnswers > 0; }, 30000));
    ASSERT_TRUE(m_walk->FollowToResult(60000)) << demo::StateName(g_nWizardState);
    ExpectClassTextOfNewestError();
    CloseFromResult();
}

// Closing the program in a state that allows it while a worker still runs: the search probing a
// silent port, the pre-check of the manual start, the update slot waiting for a phone that was
// never switched on. The program must not start destroying its static objects (the software file,
// the error lines, the texts) while the worker still uses them. Each run is a child process that
// ends as the program does, under the sanitizers of the build.
struct CloseCase {
    const char* name;
    int state;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseWhileWorking : public EndToEnd, public ::testing::WithParamInterface<CloseCase> {
protected:
    // Walks to the state, closes the window and ends as the program ends; does not return.
    [[noreturn]] void CloseInState(int state) {
        Start({{"COM1", ""}});
        StartSearch();
        if (state != STATE_SEARCH) {
            if (!m_walk->WaitForState(STATE_NOT_FOUND, kSearchTimeout) ||
                !m_walk->ChoosePortAndContinue("COM1")) {
                std::_Exit(10);
            }
        }
        if (!m_walk->WaitForState(state, 30000)) std::_Exit(11);
        if (!WorkersRunning()) std::_Exit(12);
        gt::RequestClose(*m_frame);
        if (!gt::WaitUntil([this] { return m_frame->GetSafeHwnd() == nullptr; }, 5000))
            std::_Exit(13);
        // Destroyed first of all static objects: the teardown must not begin while a worker runs.
        static const struct TeardownCheck {
            ~TeardownCheck() {
                if (WorkersRunning()) {
                    std::fputs("static objects destroyed while a worker runs\n", stderr);
                    std::_Exit(14);
                }
            }
        } check;
        std::exit(EndProgram(0));
    }
};

TEST_P(CloseWhileWorking, EndsWithoutDestroyingWhatTheWorkerUses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CloseInState(GetParam().state), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(States, CloseWhileWorking,
                         ::testing::Values(CloseCase{"Search", STATE_SEARCH},
                                           CloseCase{"ManualCheck", STATE_MANUAL_CHECK},
                                           CloseCase{"PressOnOff", STATE_PRESS_ON_OFF}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
