/*
 * Builds the test packages, reads and matches the diagnostic log, and runs the wizard window for
 * the app tests. Packages come from the external xbimake and vqpkg tools and are written into one
 * scratch directory per test program, which is removed when the program ends. ScopedEnv and
 * ScratchDir each change one piece of process-wide state, an environment variable or the current
 * directory, and put it back when they go out of scope. ReadLog uses a relative file name, so it
 * reads the log of whatever ScratchDir is current. WizardTest::SetUp switches directory, ports and
 * locale before it opens the document, and TearDown undoes these steps in the reverse order.
 */
#include "tests/app/wizard_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "app/diag_log.h"
#include "app/init_thread.h"
#include "app/q17_doc.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "app/worker_result.h"
#include "package/own_path.h"
#include "platform/gui/dialog.h"
#include "platform/gui/testing.h"
#include "platform/os/clock.h"
#include "ui/catalogue.h"
#include "ui/license_dlg.h"
#include "ui/resources.h"
#include "ui/screens.h"
#include "xbi/software_file.h"

namespace apptest {
namespace gt = gui::testing;
namespace fs = std::filesystem;

namespace {

// The test program's scratch directory, removed when the program ends.
struct ScratchRoot {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directories.
    fs::path path = fs::temp_directory_path() / ("vq-app-test-" + std::to_string(::getpid()));
    ScratchRoot() { fs::create_directories(path); }
    ~ScratchRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path WorkDir() {
    // As a function-local static, the root is made on first use and removed at program exit;
    // errors from the removal are ignored.
    static const ScratchRoot root;
    return root.path;
}

// SaveScreenshot makes screenshots/ but not the directory of this program's pictures.
void MakeScreenshotDir() {
    const char* root = std::getenv("VQ_BINARY_DIR");
    // An empty VQ_BINARY_DIR is treated like an unset one and falls back to the current directory.
    fs::create_directories(fs::path(root && *root ? root : ".") / "screenshots" / "app" / "walk");
}

}  // namespace

// SetUp resets this to zero, so a test can count the search starts the wizard made since it began.
std::atomic<int> g_searchStarts{0};

// Installed as the search hook by SetUp: it counts each start and returns at once, so no real port
// search runs.
unsigned FakeSearchThread(void*) {
    ++g_searchStarts;
    return 0;
}

bool Run(const std::string& command) {
    // std::system returns 0 only when the shell command ran and exited with status 0.
    return std::system(command.c_str()) == 0;
}

fs::path PackagedFile(const std::string& description) {
    // Each description is built once per program and then served from this map; a failed build is
    // cached too, and it has already been reported by the EXPECT below.
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(description); it != made.end()) return it->second;
    const fs::path xbi = WorkDir() / (description + ".xbi");
    const fs::path stub = WorkDir() / "updater-stub";
    const fs::path out = WorkDir() / (description + "-package");
    // The placeholder text is exactly 30 characters long, which TamperedPackage relies on as
    // stubLength.
    std::ofstream(stub, std::ios::binary) << "an updater program stands here";
    // The && means vqpkg is not run when xbimake has failed.
    const bool ok = Run(std::string(XBIMAKE_PATH) + " " + APP_FIXTURES_DIR "/" + description +
                        ".desc " + xbi.string() + " > /dev/null") &&
                    Run(std::string(VQPKG_PATH) + " build --updater " + stub.string() + " --xbi " +
                        xbi.string() + " --out " + out.string() + " > /dev/null");
    EXPECT_TRUE(ok) << "could not build the test package " << description;
    made[description] = out;
    return out;
}

fs::path TamperedPackage() {
    const fs::path tampered = WorkDir() / "tampered-package";
    std::ifstream in(PackagedFile(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The enciphered body lies between the stub and the trailer; change a byte in its middle.
    const std::size_t stubLength = 30;
    // Flipping the lowest bit of the middle byte changes a single bit of the enciphered body while
    // leaving the stub and the trailer untouched.
    bytes[stubLength + (bytes.size() - stubLength) / 2] ^= 0x01;
    std::ofstream(tampered, std::ios::binary) << bytes;
    return tampered;
}

std::string ReadLog() {
    // The name is relative, so this opens the log in the current ScratchDir; a missing file gives
    // an empty string.
    std::ifstream in(kLogFileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A '#' in the pattern matches one ASCII digit, and every other character must match exactly, so
// "12:05" matches "##:##" but "1:205" does not; texts of different lengths never match.
bool MatchesWithDigits(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '#' ? !digit : pattern[i] != text[i]) return false;
    }
    return true;
}

bool LogEndsWithTimedEntry(std::string_view entry) {
    const std::string log = ReadLog();
    // A timed entry is a blank line followed by "hh:mm:ss entry", and the log must end with it
    // exactly, with nothing written after it.
    const std::string pattern = "\r\n##:##:## " + std::string(entry) + "\r\n";
    return log.size() >= pattern.size() &&
           MatchesWithDigits(std::string_view(log).substr(log.size() - pattern.size()), pattern);
}

// The earlier value is kept only if the variable was set; a null value unsets the variable for the
// scope.
ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Restores the earlier value, or removes the variable if it had none before.
ScopedEnv::~ScopedEnv() {
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScratchDir::ScratchDir(bool withLog) : m_previous(fs::current_path()) {
    // The counter gives every ScratchDir in the program a fresh, empty run directory.
    static int counter = 0;
    m_path = WorkDir() / ("run-" + std::to_string(++counter));
    fs::create_directories(m_path);
    fs::current_path(m_path);
    // The placeholder log makes OpenLogFile find a file, since the log is on only when the file
    // exists, and lets a test see that the old content was replaced.
    if (withLog) std::ofstream(kLogFileName) << "an old run's log";
}

// Only the current directory is restored; the run directory stays until ScratchRoot removes the
// whole tree.
ScratchDir::~ScratchDir() {
    fs::current_path(m_previous);
}

void WizardTest::SetUp() {
    gt::EnsureApplication();
    ui::RegisterResources();
    // The current directory must change before the document opens, so the wizard's log is written
    // inside this test's directory.
    m_dir = std::make_unique<ScratchDir>();
    m_ports =
        std::make_unique<ScopedEnv>("VQ_COMPORTS", "COM1=/dev/null,COM3=/dev/null,COM10=/dev/null");
    m_locale = std::make_unique<ScopedEnv>("LC_ALL", "en_US.UTF-8");  // English at start-up
    g_searchStarts = 0;
    // The fake search hook means that reaching the search step counts a start but never touches a
    // port.
    SetWorkerHooks(WorkerHooks{.searchThreadProc = FakeSearchThread});
    g_nAgreementResult = 0;
    m_template = CSingleDocTemplate::Make<CQ17Doc, CMainFrame, CQ17View>(128);
    ASSERT_TRUE(m_template->OpenNewDocument());
    frame = static_cast<CMainFrame*>(m_template->GetFrame());
    view = static_cast<CQ17View*>(frame->GetActiveView());
    AfxGetApp()->m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    // The test program carries no package: its own initialisation ends on the result screen.
    ASSERT_TRUE(gt::WaitUntil([] { return g_nWizardState == STATE_RESULT; }, 10000));
    Settle();
}

void WizardTest::TearDown() {
    // The main-window pointer is cleared first, so no stale frame pointer is left once the
    // template destroys the window.
    AfxGetApp()->m_pMainWnd = nullptr;
    m_template.reset();
    // Delivers any events still queued for the destroyed windows before the software file is
    // released.
    gt::ProcessEvents();
    xbi::ReleaseSoftwareFile();
    SetWorkerHooks(WorkerHooks{});
    m_locale.reset();
    m_ports.reset();
    m_dir.reset();
}

void WizardTest::RunInitialisation(const fs::path& package) {
    xbi::ReleaseSoftwareFile();
    // snprintf cuts a path that is too long to fit the buffer and always ends it with a
    // terminating zero.
    std::snprintf(g_szOwnPath, sizeof g_szOwnPath, "%s", package.c_str());
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
    g_nWizardState = STATE_INIT;
    // The fake clock is active only for the InitThreadProc call below, which runs on the test
    // thread; Settle then delivers the results it posted to the view.
    os::FakeClock clock;
    os::ScopedClock scope(clock);
    InitThreadProc(view->GetSafeHwnd());
    Settle();
}

void WizardTest::Post(WPARAM phase, LPARAM result) {
    // A failing ASSERT here returns from Post at once, so Settle is skipped.
    ASSERT_TRUE(::PostMessage(view->GetSafeHwnd(), WM_WORKER_RESULT, phase, result));
    Settle();
}

void WizardTest::Settle(int ms) {
    gt::ProcessEvents(ms);
}

void WizardTest::Screenshot(const std::string& name) {
    // The view is repainted and given 20 ms to draw before the frame is captured.
    view->Invalidate();
    view->UpdateWindow();
    Settle(20);
    MakeScreenshotDir();
    EXPECT_FALSE(gt::SaveScreenshot(*frame, "app/" + name).empty());
}

void AnswerNextAgreement(bool agree, const std::string& shot) {
    gt::OnNextModal([agree, shot](CDialog& dialog) {
        // In a right-to-left layout the agree and disagree labels swap sides, so the click points
        // depend on the reading direction.
        const bool rtl = ui::IsRightToLeft();
        const CPoint agreeLabel = rtl ? CPoint(375, 320) : CPoint(50, 320);
        const CPoint disagreeLabel = rtl ? CPoint(180, 320) : CPoint(255, 320);
        if (agree) {
            gt::Click(dialog, agreeLabel);
            gt::Click(dialog, agreeLabel);
        } else {
            gt::Click(dialog, disagreeLabel);
        }
        gt::ProcessEvents(10);
        if (!shot.empty()) {
            MakeScreenshotDir();
            gt::SaveScreenshot(dialog, "app/" + shot);
        }
        // This final click comes after the screenshot, so the picture shows the dialog with the
        // choice made.
        gt::Click(dialog, CPoint(210, 350));
    });
}

}  // namespace apptest
