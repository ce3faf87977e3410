/*
 * Runs the real wizard against simulated phones on pseudo-terminals, each test inside a scratch
 * directory of its own. SetUp enters that directory, starts an empty log there and installs the
 * worker hooks; TearDown undoes all of it in reverse. AddPort gives each COM name a pty,
 * optionally with a phone playing a scenario, and republishes the whole COM-to-device map in
 * VQ_COMPORTS. OpenWizard starts the document template twice over: once bare, ending on the result
 * screen, then with the package through the initialisation, ending on the language screen.
 */
#include "tests/e2e/wizard_on_sim.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/callbacks.h"
#include "app/diag_log.h"
#include "app/error_presentation.h"
#include "app/init_thread.h"
#include "app/q17_doc.h"
#include "app/search_thread.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "package/own_path.h"
#include "platform/gui/testing.h"
#include "ui/catalogue.h"
#include "ui/license_dlg.h"
#include "ui/resources.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace e2etest {
namespace gt = gui::testing;
namespace fs = std::filesystem;

namespace {

// Each step of the program's start takes a fraction of a second on a quiet machine (the package
// read and checked, a screen changed): room for a loaded machine and the sanitizers.
constexpr int kStartStepTimeout = 30000;

// The running test's name as one path component.
std::string TestStem() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised tests carry '/' in both names, e.g. "Phones/SearchRefusal" and
    // "EndsOnTheResultScreenWithTheReason/WrongProduct" become
    // "Phones-SearchRefusal-EndsOnTheResultScreenWithTheReason-WrongProduct".
    for (char& c : stem)
        if (c == '/') c = '-';
    return stem;
}

}  // namespace

void WizardOnSimulator::SetUp() {
    gt::EnsureApplication();
    ui::RegisterResources();
    m_previousDir = fs::current_path();
    // The process id keeps directories of test processes running at once apart.
    m_dir = fs::temp_directory_path() / ("vq-" + std::to_string(::getpid()) + "-" + TestStem());
    fs::create_directories(m_dir);
    fs::current_path(m_dir);
    // Truncates or creates the log so each test reads only its own run's lines.
    std::ofstream(kLogFileName) << "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // TearDown installs an empty WorkerHooks again, so hooks never outlive the fixture.
    SetWorkerHooks(WorkerHooks{.searchThreadProc = SearchThreadProc,
                               .showLibraryError = ShowLibraryErrorLine,
                               .onPrecheckProgress = OnPrecheckProgress,
                               .onTestProgress = OnTestProgress,
                               .onSoftwareInfo = OnSoftwareInfo});
}

void WizardOnSimulator::TearDown() {
    CloseWizard();
    // The library's update thread ends right after its outcome; a failed run may still close.
    gt::WaitUntil([] { return !updlib::IsUpdateSlotRunning(0); }, 20000);
    xbi::ReleaseSoftwareFile();
    for (Port& port : m_ports)
        if (port.phone) port.phone->stop();
    SetWorkerHooks(WorkerHooks{});
    fs::current_path(m_previousDir);
    ::unsetenv("VQ_COMPORTS");
    // A failed test keeps its scratch directory and log for inspection; otherwise removal errors
    // are swallowed.
    if (HasFailure()) {
        std::fprintf(stderr, "the run's log and files stay in %s\n", m_dir.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

std::optional<sim::Scenario> WizardOnSimulator::LoadScenario(const std::string& stem,
                                                             const std::string& moreLines) {
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/sim/scenarios/" + stem + ".scn",
                     std::ios::binary);
    if (!in.is_open()) {
        ADD_FAILURE() << "no scenario " << stem;
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The added newline ends the last of moreLines even when the caller gave none.
    const sim::ScenarioResult loaded = sim::parseScenario(text + moreLines + "\n");
    // A parse failure also yields an empty optional, as loaded.scenario is returned as is.
    if (!loaded.scenario) ADD_FAILURE() << stem << ": " << loaded.error;
    return loaded.scenario;
}

void WizardOnSimulator::AddPort(const std::string& com,
                                const std::optional<sim::Scenario>& scenario, bool adapter) {
    Port& port = m_ports.emplace_back();
    port.com = com;
    const std::string adapterPath = adapter ? (m_dir / ("adapter-" + com)).string() : std::string();
    port.link = std::make_unique<sim::PtyLink>(adapterPath);
    ASSERT_TRUE(port.link->ok()) << com;
    // The map names the fixed adapter path when one was asked for, otherwise the pty's slave
    // device.
    port.device = adapter ? adapterPath : port.link->slavePath();
    if (scenario) {
        port.phone = std::make_unique<sim::Phone>(*scenario);
        port.phone->start(*port.link);
    }
    PublishPortMap();
}

void WizardOnSimulator::PublishPortMap() const {
    std::string map;
    // Ports COM1 on device a and COM3 on device b give "COM1=a,COM3=b".
    for (const Port& port : m_ports) map += (map.empty() ? "" : ",") + port.com + "=" + port.device;
    ::setenv("VQ_COMPORTS", map.c_str(), 1);
}

sim::Phone& WizardOnSimulator::Phone(std::size_t port) {
    // at() throws for an index past the ports added.
    return *m_ports.at(port).phone;
}

void WizardOnSimulator::OpenWizard(const std::string& shots) {
    // Cleared so a second OpenWizard does not inherit the flags of an earlier run.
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
    ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_RESULT; }, kStartStepTimeout));
    gt::ProcessEvents(50);
    StartReached("result-error");

    // snprintf truncates a package path longer than g_szOwnPath instead of overrunning it.
    std::snprintf(g_szOwnPath, sizeof g_szOwnPath, "%s", E2E_PACKAGE);
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
    g_nWizardState = STATE_INIT;
    m_view->Invalidate();
    StartReached("init");
    // Runs the initialisation directly on this thread, against the view's window handle.
    InitThreadProc(m_view->GetSafeHwnd());
    m_walk =
        std::make_unique<demo::WizardWalk>(*m_frame, *m_view, shots, [](const std::string&) {});
    ASSERT_TRUE(m_walk->WaitForState(STATE_LANGUAGE, kStartStepTimeout));
    StartReached("language");
}

void WizardOnSimulator::CloseWizard() {
    // Cleared before the template is destroyed, so the application never holds a pointer to a
    // deleted frame.
    AfxGetApp()->m_pMainWnd = nullptr;
    m_walk.reset();
    m_template.reset();
    m_frame = nullptr;
    m_view = nullptr;
    gt::ProcessEvents();
}

}  // namespace e2etest
