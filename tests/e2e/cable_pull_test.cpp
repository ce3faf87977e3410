// A USB serial adapter pulled out while the updater works: the real wizard offscreen, its workers
// and the library against a simulated phone behind an adapter that can be pulled and put back.
// The pull must end the run with one failure outcome within 2 s, and after the re-plug a second
// start of the updater must complete the update.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/wizard_globals.h"
#include "platform/gui/testing.h"
#include "tests/e2e/wizard_on_sim.h"
#include "ui/catalogue.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace {
namespace gt = gui::testing;
using Clock = std::chrono::steady_clock;

constexpr int kRunTimeout = 90000;
// Waits for steps that take a fraction of a second on a quiet machine (the package read and
// checked, a screen changed, the adapter put back): room for a loaded machine and the sanitizers.
constexpr int kStepTimeout = 30000;
constexpr auto kPullToOutcome = std::chrono::seconds(2);

struct PullCase {
    const char* name;
    const char* fault;  // the scenario's fault line: where the adapter is pulled
    int outcomeState;   // the screen the failure ends on
};

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << c.name;
}

class CablePull : public e2etest::WizardOnSimulator,
                  public ::testing::WithParamInterface<PullCase> {
protected:
    void SetUp() override {
        WizardOnSimulator::SetUp();
        AddPort("COM1", LoadScenario("default", GetParam().fault), true);
    }

    // One start of the updater: the wizard, its initialisation with the package, language,
    // agreement, connect, Continue.
    void StartUpdater() {
        OpenWizard(Shots());
        m_walk->StartAndAgree();
        ASSERT_TRUE(m_walk->WaitForState(STATE_CONNECT, kStepTimeout));
        m_walk->ClickContinue();
    }

    std::string Shots() const {
        return std::string(VQ_BINARY_DIR) + "/screenshots/e2e/pull_" + GetParam().name;
    }

    bool Unplugged() {
        const auto phases = Phone().state().phases;
        return std::find(phases.begin(), phases.end(), "unplugged") != phases.end();
    }
};

}  // namespace

TEST_P(CablePull, EndsWithinTwoSecondsAndASecondStartUpdatesAfterTheReplug) {
    const PullCase& c = GetParam();
    StartUpdater();
    // The moment of the pull, noted by a thread of its own as the phone pulls the adapter: the loop
    // below runs the wizard and sees the phone only between its events.
    std::atomic<Clock::rep> pulledAt{0};
    std::thread watcher([&] {
        if (Phone().waitPhase("unplugged", kRunTimeout))
            pulledAt = Clock::now().time_since_epoch().count();
    });
    struct Join {
        std::thread& thread;
        ~Join() { thread.join(); }
    } join{watcher};
    std::optional<Clock::time_point> ended;
    ASSERT_TRUE(gt::WaitUntil(
        [&] {
            if (pulledAt != 0 &&
                (g_nWizardState == STATE_RESULT || g_nWizardState == STATE_NOT_FOUND))
                ended = Clock::now();
            return ended.has_value();
        },
        kRunTimeout))
        << demo::StateName(g_nWizardState);
    const Clock::time_point pulled{Clock::duration(pulledAt.load())};
    EXPECT_LT(*ended - pulled, kPullToOutcome)
        << std::chrono::duration_cast<std::chrono::milliseconds>(*ended - pulled).count() << " ms";
    EXPECT_EQ(g_nWizardState, c.outcomeState);
    gt::ProcessEvents(300);
    EXPECT_EQ(g_nWizardState, c.outcomeState) << "one outcome, and it stays";
    if (c.outcomeState == STATE_RESULT) {
        const updlib::ErrorTableRow* row =
            updlib::FindErrorTableRow(updlib::GetLastSlotError(0).code);
        ASSERT_NE(row, nullptr);
        const std::string* classTexts[] = {&g_strErrClass0, &g_strErrClass1, &g_strErrClass2,
                                           &g_strErrClass3, &g_strErrClass4, &g_strErrClass5,
                                           &g_strErrClass6, &g_strErrClass7};
        ASSERT_LT(row->errorClass - 0x0F00, 8u) << std::hex << row->code;
        EXPECT_EQ(g_strErrorLine1.Get(), *classTexts[row->errorClass - 0x0F00]);
    }
    CloseWizard();
    ASSERT_TRUE(gt::WaitUntil([] { return !updlib::IsUpdateSlotRunning(0); }, 20000));
    xbi::ReleaseSoftwareFile();

    Phone().repair();  // the adapter is put back, at the same path
    ASSERT_TRUE(Phone().waitPhase("repaired", kStepTimeout));
    StartUpdater();
    // A phone left in BFB mode or in its loader does not answer the AT probe: the user starts it by
    // hand on its port, as the not-found screen offers.
    ASSERT_TRUE(gt::WaitUntil(
        [] { return g_nWizardState == STATE_RESULT || g_nWizardState == STATE_NOT_FOUND; },
        kRunTimeout));
    if (g_nWizardState == STATE_NOT_FOUND) {
        ASSERT_TRUE(m_walk->ChoosePortAndContinue("COM1"));
    }
    ASSERT_TRUE(m_walk->FollowToResult(kRunTimeout)) << demo::StateName(g_nWizardState);
    EXPECT_EQ(g_strErrorLine1.Get(), "");
    ASSERT_TRUE(Phone().waitPhase("off", kStepTimeout));
    const sim::PhoneState state = Phone().state();
    EXPECT_TRUE(state.updated);
    EXPECT_EQ(state.hashCheck, "passed");
}

INSTANTIATE_TEST_SUITE_P(
    Points, CablePull,
    ::testing::Values(PullCase{"DuringTheProbe", "fault at unplug", STATE_NOT_FOUND},
                      PullCase{"DuringThePrecheck", "fault bfb.precheck unplug", STATE_RESULT},
                      PullCase{"DuringTheTransfer", "fault loader.block:40 unplug", STATE_RESULT}),
    [](const auto& info) { return std::string(info.param.name); });
