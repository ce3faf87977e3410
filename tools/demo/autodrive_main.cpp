// The demo updater driven by itself: the real wizard (application object, frame, view, workers,
// library) runs, and this program clicks through it as a user would, printing each screen's texts
// and the percentage and saving a picture of each screen. Its own file carries the update package,
// like the updater's.
//
//   vqupdate-autodrive [--shots DIR] [--offscreen]
//
// Exit status 0 when the wizard ended on the success screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wizard_globals.h"
#include "platform/gui/testing.h"
#include "tools/demo/drive.h"
#include "tools/demo/wizard_walk.h"
#include "ui/catalogue.h"

namespace gt = gui::testing;

namespace {

constexpr int kSearchTimeout = 120000;  // every port probed, the pre-check, the reboot
constexpr int kUpdateTimeout = 600000;

int Fail(const char* what) {
    std::fprintf(stderr, "vqupdate-autodrive: %s (screen %s)\n", what,
                 demo::StateName(g_nWizardState));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc)
            shots = argv[++i];
        else if (std::strcmp(argv[i], "--offscreen") == 0)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const char* failure = nullptr;
    const auto walk = demo::StartToSearch(shots, demo::PrintLine, &failure);
    if (!walk) return Fail(failure);
    if (!walk->WaitForState(STATE_FOUND, kSearchTimeout)) {
        walk->FollowToResult(1000);
        return Fail("no phone was found");
    }
    if (!walk->FollowToResult(kUpdateTimeout)) return Fail("the update did not end");
    gt::ProcessEvents(800);  // the result screen's percentage
    walk->ReportScreen();
    const bool success = g_strErrorLine1.IsEmpty();
    demo::PrintLine(success ? "[done] update successful"
                            : "[done] update failed: " + g_strErrorLine1.Get());
    walk->ClickContinue();  // Continue on the result screen ends the program
    gt::ProcessEvents(200);
    return success ? 0 : 1;
}
