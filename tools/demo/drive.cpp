/*
 * Starts the updater's application object under the GUI test harness and walks its wizard to the
 * search screen for the demo programs. The global application object gets the real search thread
 * and the real progress, error and software-info callbacks, so the workers run as they do in the
 * updater. Call StartToSearch first. It runs InitInstance, takes the main frame and its active
 * view as the walk's targets, then clicks Start, agrees, and clicks Continue, waiting on the
 * wizard state after each step.
 */
#include "tools/demo/drive.h"

#include <cstdio>

#include "app/callbacks.h"
#include "app/error_presentation.h"
#include "app/main_frame.h"
#include "app/q17_app.h"
#include "app/q17_view.h"
#include "app/search_thread.h"
#include "app/wizard_globals.h"
#include "platform/gui/testing.h"

CQ17App theApp(WorkerHooks{.searchThreadProc = SearchThreadProc,
                           .showLibraryError = ShowLibraryErrorLine,
                           .onPrecheckProgress = OnPrecheckProgress,
                           .onTestProgress = OnTestProgress,
                           .onSoftwareInfo = OnSoftwareInfo});

namespace demo {

namespace {
// These waits are in milliseconds, as WaitForState takes them.
constexpr int kInitTimeout = 20000;  // the package read and checked, the texts loaded
constexpr int kAgreementTimeout = 5000;
}  // namespace

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushing after every line keeps output in order even when stdout is a pipe and fully
    // buffered.
    std::fflush(stdout);
}

std::unique_ptr<WizardWalk> StartToSearch(const std::string& shotDir, WizardWalk::Printer print,
                                          const char** failure) {
    gui::testing::EnsureApplication();
    if (!theApp.InitInstance()) {
        *failure = "the updater did not start";
        return nullptr;
    }
    auto* frame = static_cast<CMainFrame*>(AfxGetMainWnd());
    auto* view = static_cast<CQ17View*>(frame->GetActiveView());
    auto walk = std::make_unique<WizardWalk>(*frame, *view, shotDir, std::move(print));
    // On each early return, *failure is set and the walk built so far is destroyed, so the caller
    // gets either a walk at the search or nothing.
    if (!walk->WaitForState(STATE_LANGUAGE, kInitTimeout)) {
        *failure = "the initialisation did not end";
        return nullptr;
    }
    walk->StartAndAgree();
    if (!walk->WaitForState(STATE_CONNECT, kAgreementTimeout)) {
        *failure = "the agreement was not accepted";
        return nullptr;
    }
    // No wait follows this click: the caller waits for whatever the search leads to.
    walk->ClickContinue();
    return walk;
}

}  // namespace demo
