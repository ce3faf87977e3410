// A USB serial adapter pulled out while the updater works: the real wizard offscreen, its workers
// and the library against a simulated phone behind an adapter that can be pulled and put back.
// The pull must end the run with one failure outcome within 2 s, and after the re-plug a second
// start of the updater must complete the update.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/callbacks.h"
#include "app/diag_log.h"
#include "app/error_presentation.h"
#include "app/init_thread.h"
#include "app/main_frame.h"
#include "app/q17_doc.h"
#include "app/q17_view.h"
#include "app/search_thread.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "package/own_path.h"
#include "platform/gui/testing.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"
#include "tools/demo/wizard_walk.h"
#include "ui/catalogue.h"
#include "ui/license_dlg.h"
#include "ui/resources.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace {
namespace gt = gui::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRunTimeout = 90000;
// Waits for steps that take a fraction of a second on a quiet machine (the package read and checked,
// a screen changed, the adapter put back): room for a loaded machine and the sanitizers.
constexpr int kStepTimeout = 30000;
constexpr auto kPullToOutcome = std::chrono::seconds(2);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PullCase {
  const char* name;
  const char* fault;  // the scenario's fault line: where the adapter is pulled
  int outcomeState;   // the screen the failure ends on
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class CablePull : public ::testing::TestWithParam<PullCase> {
 protected:
  void SetUp() override {
    gt::EnsureApplication();
    ui::RegisterResources();
    m_previousDir = fs::current_path();
    m_dir = fs::temp_directory_path() / ("vq-pull-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::create_directories(m_dir);
    fs::current_path(m_dir);
    std::ofstream(kLogFileName) << "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    SetWorkerHooks(WorkerHooks{.searchThreadProc = SearchThreadProc,
                               .showLibraryError = ShowLibraryErrorLine,
                               .onPrecheckProgress = OnPrecheckProgress,
                               .onTestProgress = OnTestProgress,
                               .onSoftwareInfo = OnSoftwareInfo});

    const std::string text = ReadFile(std::string(VQ_SOURCE_DIR) + "/sim/scenarios/default.scn") + GetParam().fault + "\n";
    const sim::ScenarioResult loaded = sim::parseScenario(text);
    ASSERT_TRUE(loaded.scenario.has_value()) << loaded.error;
    const std::string linkPath = (m_dir / "adapter").string();
    m_link = std::make_unique<sim::PtyLink>(linkPath);
    ASSERT_TRUE(m_link->ok());
    m_phone = std::make_unique<sim::Phone>(*loaded.scenario);
    m_phone->start(*m_link);
    ::setenv("VQ_COMPORTS", ("COM1=" + linkPath).c_str(), 1);
  }

  void TearDown() override {
    CloseWizard();
    gt::WaitUntil([] { return !updlib::IsUpdateSlotRunning(0); }, 20000);
    xbi::ReleaseSoftwareFile();
    if (m_phone) m_phone->stop();
    SetWorkerHooks(WorkerHooks{});
    fs::current_path(m_previousDir);
    ::unsetenv("VQ_COMPORTS");
  }

  // One start of the updater: the wizard, its initialisation with the package, language,
  // agreement, connect, Continue.
  void StartUpdater() {
    g_nAgreementResult = 0;
    g_bUpdateDone = 0;
    g_bUpdateFailed = 0;
    g_bManualMode = 0;
    m_template = CSingleDocTemplate::Make<CQ17Doc, CMainFrame, CQ17View>(128);
    ASSERT_TRUE(m_template->OpenNewDocument());
    m_frame = static_cast<CMainFrame*>(m_template->GetFrame());
    m_view = static_cast<CQ17View*>(m_frame->GetActiveView());
    AfxGetApp()->m_pMainWnd = m_frame;
    m_frame->ShowWindow(SW_SHOW);
    // The test program carries no package: its own start ends on the result screen; the
    // initialisation then runs again with the package, as the updater's own would.
    ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_RESULT; }, kStepTimeout));
    gt::ProcessEvents(50);
    std::snprintf(g_szOwnPath, sizeof g_szOwnPath, "%s", E2E_PACKAGE);
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
    g_nWizardState = STATE_INIT;
    InitThreadProc(m_view->GetSafeHwnd());
    m_walk = std::make_unique<demo::WizardWalk>(*m_frame, *m_view, Shots(), [](const std::string&) {});
    ASSERT_TRUE(m_walk->WaitForState(STATE_LANGUAGE, kStepTimeout));
    m_walk->StartAndAgree();
    ASSERT_TRUE(m_walk->WaitForState(STATE_CONNECT, kStepTimeout));
    m_walk->ClickContinue();
  }

  void CloseWizard() {
    AfxGetApp()->m_pMainWnd = nullptr;
    m_walk.reset();
    m_template.reset();
    gt::ProcessEvents();
  }

  std::string Shots() const { return std::string(VQ_BINARY_DIR) + "/screenshots/e2e/pull_" + GetParam().name; }

  bool Unplugged() const {
    const auto phases = m_phone->state().phases;
    return std::find(phases.begin(), phases.end(), "unplugged") != phases.end();
  }

  fs::path m_previousDir;
  fs::path m_dir;
  std::unique_ptr<sim::PtyLink> m_link;
  std::unique_ptr<sim::Phone> m_phone;
  std::unique_ptr<CSingleDocTemplate> m_template;
  CMainFrame* m_frame = nullptr;
  CQ17View* m_view = nullptr;
  std::unique_ptr<demo::WizardWalk> m_walk;
};

}  // namespace

TEST_P(CablePull, EndsWithinTwoSecondsAndASecondStartUpdatesAfterTheReplug) {
  const PullCase& c = GetParam();
  StartUpdater();
  // The moment of the pull, noted by a thread of its own as the phone pulls the adapter: the loop
  // below runs the wizard and sees the phone only between its events.
  std::atomic<Clock::rep> pulledAt{0};
  std::thread watcher([&] {
    if (m_phone->waitPhase("unplugged", kRunTimeout)) pulledAt = Clock::now().time_since_epoch().count();
  });
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } join{watcher};
  std::optional<Clock::time_point> ended;
  ASSERT_TRUE(gt::WaitUntil(
      [&] {
        if (pulledAt != 0 && (g_nWizardState == STATE_RESULT || g_nWizardState == STATE_NOT_FOUND)) ended = Clock::now();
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
    const updlib::ErrorTableRow* row = updlib::FindErrorTableRow(updlib::GetLastSlotError(0).code);
    ASSERT_NE(row, nullptr);
    const std::string* classTexts[] = {&g_strErrClass0, &g_strErrClass1, &g_strErrClass2, &g_strErrClass3,
                                       &g_strErrClass4, &g_strErrClass5, &g_strErrClass6, &g_strErrClass7};
    ASSERT_LT(row->errorClass - 0x0F00, 8u) << std::hex << row->code;
    EXPECT_EQ(g_strErrorLine1.Get(), *classTexts[row->errorClass - 0x0F00]);
  }
  CloseWizard();
  ASSERT_TRUE(gt::WaitUntil([] { return !updlib::IsUpdateSlotRunning(0); }, 20000));
  xbi::ReleaseSoftwareFile();

  m_phone->repair();  // the adapter is put back, at the same path
  ASSERT_TRUE(m_phone->waitPhase("repaired", kStepTimeout));
  StartUpdater();
  // A phone left in BFB mode or in its loader does not answer the AT probe: the user starts it by
  // hand on its port, as the not-found screen offers.
  ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_RESULT || g_nWizardState == STATE_NOT_FOUND; },
                            kRunTimeout));
  if (g_nWizardState == STATE_NOT_FOUND) {
    ASSERT_TRUE(m_walk->ChoosePortAndContinue("COM1"));
  }
  ASSERT_TRUE(m_walk->FollowToResult(kRunTimeout)) << demo::StateName(g_nWizardState);
  EXPECT_EQ(g_strErrorLine1.Get(), "");
  ASSERT_TRUE(m_phone->waitPhase("off", kStepTimeout));
  const sim::PhoneState state = m_phone->state();
  EXPECT_TRUE(state.updated);
  EXPECT_EQ(state.hashCheck, "passed");
}

INSTANTIATE_TEST_SUITE_P(
    Points, CablePull,
    ::testing::Values(PullCase{"DuringTheProbe", "fault at unplug", STATE_NOT_FOUND},
                      PullCase{"DuringThePrecheck", "fault bfb.precheck unplug", STATE_RESULT},
                      PullCase{"DuringTheTransfer", "fault loader.block:40 unplug", STATE_RESULT}),
    [](const auto& info) { return std::string(info.param.name); });
