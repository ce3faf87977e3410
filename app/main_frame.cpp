/*
 * Builds the fixed-size main frame and guards the update against being interrupted. CloseRuleFor
 * maps each wizard state to whether closing is allowed and to the timed log entry that records the
 * attempt. OnClose follows that rule, while OnQueryEndSession and the suspend query in
 * DefWindowProc refuse whenever IsProtectedState holds for g_nWizardState. A refused close or
 * session end shows the close dialog. PlacementRect computes the window rectangle from the screen
 * size and the heights of the caption, borders and status bar.
 */
#include "app/main_frame.h"

#include <iterator>

#include "app/diag_log.h"
#include "app/q17_app.h"
#include "app/wizard_globals.h"
#include "ui/close_dlg.h"

namespace {

// What a close request does in a state, and the log entry it leaves.
struct CloseRule {
    bool allowed;
    const char* logEntry;
};

// A state that is not listed falls to the default, which allows the close.
CloseRule CloseRuleFor(int state) {
    switch (state) {
    case STATE_LANGUAGE:
        return {true, "BREAK at the Beginning"};
    case STATE_CONNECT:
        return {true, "BREAK after Looking for Mobile"};
    case STATE_SEARCH:
        return {true, "BREAK at Looking for Mobile"};
    case STATE_RESULT:
        return {true, "READY!!!"};
    case STATE_NOT_FOUND:
        return {true, "BREAK at 'No Mobile Found'"};
    case STATE_CHOOSE_PORT:
        return {true, "BREAK at Manuel Update Start"};
    case STATE_MANUAL_CHECK:
        return {true, "BREAK at Manuel Update Pre-Check"};
    case STATE_PRESS_ON_OFF:
        return {true, "BREAK at Manuel Update On/Off"};
    case STATE_INIT:
        // The refusing entries end with a line break of their own; the allowing ones get only the
        // one the timed entry adds.
        return {false, "Try to break at Initialisation \r\n"};
    case STATE_FOUND:
        return {false, "Try to break at Mobile Found \r\n"};
    case STATE_ERASE:
        return {false, "Try to break at Erase Flash \r\n"};
    case STATE_TRANSFER:
        return {false, "Try to break at Transfering SW \r\n"};
    case STATE_TEST:
        return {false, "Try to break at Testing SW \r\n"};
    default:
        return {true, "Impossible Break!!!"};
    }
}

void LogTimed(const char* entry) {
    if (g_bLogEnabled) WriteTimedLogEntry(entry);
}

}  // namespace

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // Only a caption and a system menu, with no sizing border and no minimise or maximise box, so
    // the size stays fixed.
    cs.style = WS_CAPTION | WS_SYSMENU;
    cs.lpszName = kMainWindowTitle;
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR))
        return -1;
    // A status bar that cannot be created or given its panes makes OnCreate fail, so the frame is
    // not created.
    if (!m_wndStatusBar.SetIndicators(kStatusPaneIds, static_cast<int>(std::size(kStatusPaneIds))))
        return -1;
    return 0;
}

CRect CMainFrame::PlacementRect(int screenWidth, int screenHeight, int nc, int sb) {
    const int cx = screenWidth / 2;
    const int cy = screenHeight / 2;
    // Example: a 1920x1080 screen with nc 30 and sb 20 gives left 735, top 294, right 1185, bottom
    // 777, which is 450 wide and 433 plus nc plus sb high.
    return CRect(cx - 225, cy - 216 - nc, cx + 225, cy + 217 + sb);
}

void CMainFrame::ActivateFrame(int nCmdShow) {
    CRect statusRect;
    m_wndStatusBar.GetWindowRect(&statusRect);
    CRect windowRect;
    CRect clientRect;
    GetWindowRect(&windowRect);
    GetClientRect(&clientRect);
    // The difference between the window and client heights is the caption and border height passed
    // as nc.
    const int nc = windowRect.Height() - clientRect.Height();

    WINDOWPLACEMENT placement;
    placement.flags = WPF_SETMINPOSITION;
    placement.showCmd = static_cast<UINT>(nCmdShow);
    placement.ptMinPosition = POINT{0, 0};
    // Puts a maximised window one border width beyond the top-left corner of the screen.
    placement.ptMaxPosition = POINT{-GetSystemMetrics(SM_CXBORDER), -GetSystemMetrics(SM_CYBORDER)};
    placement.rcNormalPosition = PlacementRect(
        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nc, statusRect.Height());
    // The placement is set before the base activation, so the window first appears at the computed
    // rectangle.
    SetWindowPlacement(&placement);
    CFrameWnd::ActivateFrame(nCmdShow);
}

LRESULT CMainFrame::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST && wParam == PBT_APMQUERYSUSPEND &&
        IsProtectedState(g_nWizardState)) {
        LogTimed("Power down Broadcast Query Deny");
        // Refuses the suspend request while a protected state holds; every other message reaches
        // the base class.
        return BROADCAST_QUERY_DENY;
    }
    return CFrameWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CMainFrame::OnQueryEndSession() {
    // The base answer is asked first; only when it agrees does the wizard state decide.
    if (!CFrameWnd::OnQueryEndSession()) return FALSE;
    if (!IsProtectedState(g_nWizardState)) return TRUE;
    CCloseDlg dialog(this);
    dialog.DoModal();
    LogTimed("Exit Windows Query Deny");
    return FALSE;
}

void CMainFrame::OnClose() {
    const CloseRule rule = CloseRuleFor(g_nWizardState);
    if (rule.allowed) {
        ReleaseInstanceLock();
        LogTimed(rule.logEntry);
        CFrameWnd::OnClose();
        return;
    }
    // A refused close only logs and shows the dialog; the frame stays open.
    LogTimed(rule.logEntry);
    CCloseDlg dialog(this);
    dialog.DoModal();
}
