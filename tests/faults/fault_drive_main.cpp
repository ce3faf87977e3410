// One run of the real updater against a phone with a fault, driven as a user would: the wizard
// (application object, frame, view, workers, library) offscreen, with the update package appended
// to this program as to the updater. It clicks through to the search and follows the run to its
// final screen, checks that the screen stays, and closes the program from there.
//
//   fault_drive [--manual COMn] [--limit MS]
//
// --manual: on the not-found screen take the manual start on that port (a phone left in its
// update loader). --limit: give up after this long from the start of the search.
// Prints one line "final screen=S code=C error_text=B at=T line1=TEXT" (T: steady clock, ms) and
// "closed=B". Exit status 0 when a final screen was reached and the program closed from it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wizard_globals.h"
#include "platform/gui/testing.h"
#include "tools/demo/drive.h"
#include "tools/demo/wizard_walk.h"
#include "ui/catalogue.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace gt = gui::testing;

namespace {

// A final screen must stay: nothing may move the wizard on for this long.
constexpr int kSettleMs = 2000;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsFinal(int state) {
    return state == STATE_RESULT || state == STATE_NOT_FOUND;
}

// Runs the wizard until a final screen or the deadline.
bool WaitForFinal(demo::WizardWalk& walk, long long deadline) {
    while (!IsFinal(g_nWizardState) && NowMs() < deadline) walk.WaitForState(STATE_RESULT, 100);
    return IsFinal(g_nWizardState);
}

// Whether the first error line is what the slot's newest error gives: the text of its class, or for
// an error without a class its code in hex and its message.
bool ShowsErrorText(unsigned code) {
    const updlib::ErrorTableRow* row = updlib::FindErrorTableRow(code);
    if (row == nullptr) return false;
    if (row->errorClass == 0) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%x ", code);
        const std::string message(row->message, std::strcspn(row->message, "%"));
        return g_strErrorLine1.Get().rfind(prefix + message, 0) == 0;
    }
    if (row->errorClass < 0x0F00 || row->errorClass - 0x0F00 >= 8) return false;
    const std::string* classTexts[] = {&g_strErrClass0, &g_strErrClass1, &g_strErrClass2,
                                       &g_strErrClass3, &g_strErrClass4, &g_strErrClass5,
                                       &g_strErrClass6, &g_strErrClass7};
    return g_strErrorLine1.Get() == *classTexts[row->errorClass - 0x0F00];
}

int Fail(const char* what) {
    std::fprintf(stderr, "fault_drive: %s (screen %s)\n", what, demo::StateName(g_nWizardState));
    demo::PrintLine(std::string("final screen=NONE code=0 error_text=0 at=0 line1=") + what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string manualPort;
    long long limitMs = 600000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--manual") == 0 && i + 1 < argc)
            manualPort = argv[++i];
        else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limitMs = std::atoll(argv[++i]);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* failure = nullptr;
    const auto walk = demo::StartToSearch(
        "", [](const std::string&) {}, &failure);
    if (!walk) return Fail(failure);
    const long long deadline = NowMs() + limitMs;
    if (!WaitForFinal(*walk, deadline)) return Fail("no final screen in time");
    if (g_nWizardState == STATE_NOT_FOUND && !manualPort.empty()) {
        gt::ProcessEvents(200);
        if (!walk->ChoosePortAndContinue(manualPort)) return Fail("the port could not be chosen");
        if (!WaitForFinal(*walk, deadline))
            return Fail("no final screen in time after the manual start");
    }
    const long long reached = NowMs();
    const int screen = g_nWizardState;
    gt::ProcessEvents(kSettleMs);
    if (g_nWizardState != screen) return Fail("the final screen did not stay");

    const bool failed = !g_strErrorLine1.IsEmpty();
    const unsigned code = screen == STATE_RESULT && failed ? updlib::GetLastSlotError(0).code : 0;
    char line[512];
    std::snprintf(line, sizeof line, "final screen=%s code=0x%04X error_text=%d at=%lld line1=%s",
                  screen == STATE_NOT_FOUND ? "NOT_FOUND"
                  : failed                  ? "RESULT"
                                            : "SUCCESS",
                  code, failed && ShowsErrorText(code) ? 1 : 0, reached,
                  g_strErrorLine1.Get().c_str());
    demo::PrintLine(line);

    // Close from the final screen: Continue ends the program on the result screen; the not-found
    // screen has the close box.
    if (screen == STATE_RESULT) {
        walk->ClickContinue();
    } else {
        walk->PressCloseBox();
    }
    gt::ProcessEvents(300);
    const bool refused = walk->CloseRefusalShown();
    demo::PrintLine(std::string("closed=") + (refused ? "0" : "1"));
    return refused ? 1 : 0;
}
