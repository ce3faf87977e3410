/*
 * Drives the wizard by reading its global state, texts and progress counters, which the workers
 * update, and by clicking fixed points in the view and in modal dialogs. Waiting goes through
 * WaitForState, which runs the event loop and calls Poll on each check. Poll calls ReportScreen,
 * which prints and pictures each state once when it changes, then prints the shown percentage
 * whenever it changes. A modal answer is registered with OnNextModal before the click that opens
 * the dialog. StatesSeen and SearchPercentages collect what was reported, for the caller to check
 * afterwards.
 */
#include "tools/demo/wizard_walk.h"

#include <cstdio>
#include <filesystem>

#include "app/main_frame.h"
#include "app/q17_view.h"
#include "app/wizard_globals.h"
#include "platform/gui/dialog.h"
#include "platform/gui/testing.h"
#include "ui/catalogue.h"
#include "ui/language.h"
#include "ui/screens.h"

namespace demo {
namespace gt = gui::testing;

namespace {

// Button positions in the view: kSingleButton where one button is painted, and kLeftButton for the
// left of two. The agreement points are in the dialog's own coordinates.
const CPoint kSingleButton{340, 315};
const CPoint kLeftButton{291, 315};
const CPoint kAgreeLabel{50, 320};
const CPoint kAgreementContinue{210, 350};

// The range test depends on the order of the STATE_ constants: every state numbered from erase
// through result counts, plus search.
bool HasPercentage(int state) {
    return state == STATE_SEARCH || (state >= STATE_ERASE && state <= STATE_RESULT);
}

// The percentage as the view's timer shows it.
int ShownPercent(int state) {
    // Search goes through SearchPercentage on the raw progress. Erase and transfer derive the
    // value from the phase and their done and total counters. Any other state truncates
    // g_fProgress, so 99.9 shows as 99.
    switch (state) {
    case STATE_SEARCH:
        return SearchPercentage(g_fProgress);
    case STATE_ERASE:
        return static_cast<int>(ui::ErasePercentage(g_nProgressPhase, g_wEraseDone, g_wEraseTotal));
    case STATE_TRANSFER:
        return static_cast<int>(
            ui::TransferPercentage(g_nProgressPhase, g_dwTransferDone, g_dwTransferTotal));
    default:
        return static_cast<int>(g_fProgress);
    }
}

}  // namespace

// Short names for the printed screen headers and the picture file names. A state not listed gives
// "unknown".
const char* StateName(int state) {
    switch (state) {
    case STATE_INIT:
        return "init";
    case STATE_LANGUAGE:
        return "language";
    case STATE_CONNECT:
        return "connect";
    case STATE_SEARCH:
        return "search";
    case STATE_FOUND:
        return "found";
    case STATE_ERASE:
        return "erase";
    case STATE_TRANSFER:
        return "transfer";
    case STATE_TEST:
        return "test";
    case STATE_RESULT:
        return "result";
    case STATE_NOT_FOUND:
        return "not-found";
    case STATE_CHOOSE_PORT:
        return "choose-port";
    case STATE_MANUAL_CHECK:
        return "manual-check";
    case STATE_PRESS_ON_OFF:
        return "press-on-off";
    default:
        return "unknown";
    }
}

// Reads the global texts at call time, so the lines are whatever the workers last stored. The
// result screen shows the error lines when the first one is set, and the success lines otherwise.
// An unlisted state gives an empty list, which prints nothing.
std::vector<std::string> ScreenTexts(int state) {
    switch (state) {
    case STATE_INIT:
        return {g_strInitLine1, g_strInitLine2, g_strInitLine3};
    case STATE_LANGUAGE:
        return {g_strSelectLanguage, g_strLanguageName, g_strStart};
    case STATE_CONNECT:
        return {g_strConnectLine1, g_strConnectLine2, g_strConnectLine3, g_strContinue};
    case STATE_SEARCH:
        return {g_strSearching, ui::PortsLine(g_nPortCount), ui::PortLine(g_nPortIndex)};
    case STATE_FOUND:
        return {ui::FoundLine(g_nPortIndex), g_strFoundLine2, g_strFoundLine3, g_strPleaseWait};
    case STATE_ERASE:
        return {g_strEraseLine1, g_strEraseLine2, g_strEraseLine3};
    case STATE_TRANSFER:
        return {g_strTransferLine1, g_strTransferLine2, g_strTransferLine3};
    case STATE_TEST:
        return {g_strTestLine1, g_strTestLine2, g_strTestLine3};
    case STATE_RESULT:
        if (!g_strErrorLine1.IsEmpty())
            return {g_strErrorLine1.Get(), g_strErrorLine2.Get(), g_strContinue};
        return {g_strSuccessLine1, g_strSuccessLine2, g_strSuccessLine3, g_strContinue};
    case STATE_NOT_FOUND:
        return {g_strNotFound1, g_strNotFound2, g_strContinue, g_strExit};
    case STATE_CHOOSE_PORT:
        return {g_strChoosePort1, g_strChoosePort2, g_strContinue, g_strExit};
    case STATE_MANUAL_CHECK:
        return {g_strPleaseWait};
    case STATE_PRESS_ON_OFF:
        return {g_strPressOnOff1, g_strPressOnOff2};
    default:
        return {};
    }
}

WizardWalk::WizardWalk(CMainFrame& frame, CQ17View& view, std::string shotDir, Printer print)
    : m_frame(frame), m_view(view), m_shotDir(std::move(shotDir)), m_print(std::move(print)) {
    // The directory and its parents are made up front so SavePicture can write without checking.
    // create_directories throws if it cannot make them.
    if (!m_shotDir.empty()) std::filesystem::create_directories(m_shotDir);
}

void WizardWalk::SavePicture(const std::string& name) {
    if (m_shotDir.empty()) return;
    // The forced repaint and the short run of events make the grab show the new screen's texts
    // rather than the previous paint.
    m_view.Invalidate();
    m_view.UpdateWindow();
    gt::ProcessEvents(20);
    gt::Grab(m_frame, true).SavePng(m_shotDir + "/" + name + ".png");
}

void WizardWalk::ReportScreen() {
    const int state = g_nWizardState;
    // Only a change from the last reported state is reported. A state seen earlier, but not just
    // before, is reported again and numbered anew.
    if (state == m_lastState) return;
    m_lastState = state;
    // Clearing the last percentage makes the new screen print its first percentage even when it
    // equals the last one of the previous screen.
    m_lastPercent = -1;
    m_states.push_back(state);
    m_print(std::string("[screen ") + StateName(state) + "]");
    for (const std::string& text : ScreenTexts(state)) {
        if (!text.empty()) m_print("    " + text);
    }
    char index[8];
    // The picture name starts with the count of screens reported so far in two digits, e.g. a
    // third screen, search, is saved as 03-search.png.
    std::snprintf(index, sizeof index, "%02zu", m_states.size());
    SavePicture(std::string(index) + "-" + StateName(state));
}

void WizardWalk::Poll() {
    ReportScreen();
    // The state is read again here rather than taken from ReportScreen.
    const int state = g_nWizardState;
    if (!HasPercentage(state)) return;
    const int percent = ShownPercent(state);
    if (percent == m_lastPercent) return;
    m_lastPercent = percent;
    // Only changes are recorded, so SearchPercentages holds the distinct successive values shown
    // during the search.
    if (state == STATE_SEARCH) m_searchPercentages.push_back(percent);
    m_print("    " + std::to_string(percent) + "%");
}

bool WizardWalk::WaitForState(int state, int timeoutMs) {
    const bool reached = gt::WaitUntil(
        [&] {
            // Polling inside the predicate reports every screen passed through on the way, not
            // only the target.
            Poll();
            return g_nWizardState == state;
        },
        timeoutMs);
    // This last Poll reports a state reached after the final check, and the screen on a timeout
    // too.
    Poll();
    return reached;
}

void WizardWalk::StartAndAgree() {
    // Registered before the Start click below, which is what opens the agreement dialog.
    gt::OnNextModal([this](CDialog& dialog) {
        gt::Click(dialog, kAgreeLabel);
        gt::Click(dialog, kAgreeLabel);  // the first notification after construction is absorbed
        // Lets the clicks take effect before the dialog is pictured and continued.
        gt::ProcessEvents(10);
        m_print("[agreement] agreed");
        if (!m_shotDir.empty()) gt::Grab(dialog, true).SavePng(m_shotDir + "/agreement.png");
        gt::Click(dialog, kAgreementContinue);
    });
    gt::Click(m_view, kSingleButton);
}

void WizardWalk::ClickContinue() {
    const int state = g_nWizardState;
    // The not-found and port-choice screens paint two buttons, with Continue on the left. Every
    // other screen uses the single button position.
    gt::Click(m_view,
              state == STATE_NOT_FOUND || state == STATE_CHOOSE_PORT ? kLeftButton : kSingleButton);
}

bool WizardWalk::ChoosePortAndContinue(const std::string& portName) {
    // Called on the not-found screen, this Continue leads to the port choice. False if that screen
    // does not come within 3 seconds, or no list entry equals portName exactly.
    ClickContinue();
    if (!WaitForState(STATE_CHOOSE_PORT, 3000)) return false;
    CComboBox& list = m_view.List();
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string text;
        list.GetLBText(i, text);
        if (text == portName) {
            gt::ChooseListEntry(list, i);
            m_print("[choose-port] " + portName);
            // The state is still choose-port here, so ClickContinue uses the left button.
            ClickContinue();
            return true;
        }
    }
    return false;
}

void WizardWalk::PressCloseBox() {
    gt::OnNextModal([this](CDialog& dialog) {
        // Set only if a modal dialog actually opens, which is what CloseRefusalShown reports.
        m_refusalShown = true;
        m_print("[close box] refused");
        if (!m_shotDir.empty()) gt::Grab(dialog, true).SavePng(m_shotDir + "/close-refused.png");
        dialog.EndDialog(IDOK);
    });
    gt::RequestClose(m_frame);
    // Gives the close request and any dialog it raises time to run before returning.
    gt::ProcessEvents(50);
}

bool WizardWalk::FollowToResult(int timeoutMs) {
    return WaitForState(STATE_RESULT, timeoutMs);
}

}  // namespace demo
