/*
 * Drives the wizard screen. The view starts the initialisation worker when it is first shown, then
 * follows g_nWizardState, which the workers, the library callbacks and its own mouse, key and list
 * handlers move on. Workers report by posting WM_WORKER_RESULT, and OnWorkerResult turns that into
 * a state change and a repaint. Between full repaints by OnDraw through ui::DrawWizardScreen, a
 * repeating timer draws the live parts: the percentage, the port line and the blinking wait text.
 * Button presses set down flags on mouse-down and take effect only when the release lands in the
 * matching button region.
 */
#include "app/q17_view.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/diag_log.h"
#include "app/init_thread.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "app/worker_result.h"
#include "package/own_path.h"
#include "package/package_reader.h"
#include "platform/gui/resources.h"
#include "ui/catalogue.h"
#include "ui/language.h"
#include "ui/license_dlg.h"
#include "ui/log.h"
#include "ui/resource_ids.h"
#include "ui/screens.h"
#include "xbi/software_file.h"

namespace {

constexpr UINT kListId = 1001;
constexpr UINT kSystemProgressId = 1005;
constexpr COLORREF kBarColour = RGB(160, 211, 26);
constexpr CRect kLanguageListRect{145, 370, 295, 450};
constexpr CRect kPortListPlace{145, 390, 295, 470};
// The port text buffer holds this many characters plus a terminator.
constexpr int kPortTextLength = 7;

void InstallLogSinks() {
    // The UI sink writes through WriteLogEntry and reports g_bLogEnabled, and the package reader
    // logs through LogText; both honour the flag, so nothing is written before OpenLogFile
    // succeeds.
    ui::SetLogSink(
        {[](std::string_view entry) { WriteLogEntry(entry); }, [] { return g_bLogEnabled != 0; }});
    SetPackageLogSink(LogText);
}

bool InRegion(int left, CPoint point) {
    return ui::InButtonPressRegion(left, point);
}

}  // namespace

// Rounds up only when the fraction reaches .99: 41.995 shows as 42, while 41.5 shows as 41.
int SearchPercentage(float progress) {
    const int whole = static_cast<int>(progress);
    const int decimals = static_cast<int>((progress - static_cast<float>(whole)) * 100);
    return decimals >= 99 ? whole + 1 : whole;
}

int PortIndexOfName(const char* name) {
    for (int port = 0; port < kComPortCount; ++port) {
        // Example: "COM3" matches at port 2; names are compared exactly, so "com3" returns -1.
        if (std::string(name) == "COM" + std::to_string(port + 1)) return port;
    }
    return -1;
}

CQ17View::CQ17View() : CFormView(ui::IDD_WIZARD_FORM) {
    // The constructor resets the shared wizard values, so the screen starts in STATE_INIT with no
    // error lines.
    g_nWizardState = STATE_INIT;
    g_bSwInfoValid = false;
    g_bBlinkOn = false;
    g_bManualMode = false;
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
}

CQ17View::~CQ17View() = default;

void CQ17View::DoDataExchange(CDataExchange* pDX) {
    CFormView::DoDataExchange(pDX);
    DDX_Control(pDX, ui::IDC_PROGRESS, m_progress);
    DDX_Control(pDX, ui::IDC_DEFAULT_BUTTON, m_defaultButton);
}

// ---- start-up ---------------------------------------------------------------------------------

void CQ17View::OnShowWindow(BOOL bShow, UINT nStatus) {
    CFormView::OnShowWindow(bShow, nStatus);
    // StartUp runs only once, on the first show, even if the window is shown again later.
    if (m_bStarted) return;
    m_bStarted = true;
    StartUp();
}

void CQ17View::StartUp() {
    InstallLogSinks();
    // The sinks are installed before this line; until it runs the flag is 0, so any sink write is
    // skipped.
    g_bLogEnabled = OpenLogFile() ? 1 : 0;
    WriteLogEntry(FillOwnPath());
    {
        CClientDC dc(this);
        // The client DC is released at the end of the block, before the timer and the worker
        // start.
        DetectLanguage(&dc);
    }
    g_fProgress = 0;
    SetTimer(kWizardTimer, kInitTimerPeriod);
    // The timer is set before the worker starts; OnWorkerResult kills it when the result arrives.
    StartWorker(InitThreadProc, GetSafeHwnd());
}

void CQ17View::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    if (CFrameWnd* frame = GetParentFrame()) {
        frame->RecalcLayout();
        ResizeParentToFit();
        m_pStatusBar = frame->GetMessageBar();
    }
    CreateControls();
}

void CQ17View::CreateControls() {
    const gui::ResourceData background = gui::FindResource(gui::RT_BITMAP, ui::IDB_BACKGROUND);
    if (!background.empty())
        m_dibBackground.AttachMemory(background.data, FALSE, nullptr, background.size);

    // When the common progress bar can be created, m_pProgress is set to it here; otherwise this
    // method does not set m_pProgress.
    m_bCommonProgress = m_systemProgress.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                                                CRect(15, 300, 315, 320), this, kSystemProgressId);
    if (m_bCommonProgress) {
        // It is moved to the same place as the dialog's progress control, and both start hidden;
        // DrawWizardScreen receives m_pProgress.
        m_systemProgress.SetWindowPos(&CWnd::wndBottom, 15, 400, 300, 20, 0);
        m_systemProgress.ShowWindow(SW_HIDE);
        m_systemProgress.SetBarColor(kBarColour);
        m_systemProgress.SetBkColor(RGB(255, 255, 255));
        m_pProgress = &m_systemProgress;
    }
    m_progress.SetWindowPos(nullptr, 15, 400, 300, 20, 0);
    m_progress.ShowWindow(SW_HIDE);

    // The same combo box serves first as the language list and later, moved by OfferPortChoice, as
    // the port list.
    m_list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_SORT | CBS_DROPDOWNLIST,
                  kLanguageListRect, this, kListId);
    FillLanguageList(m_list);
    m_defaultButton.ShowWindow(SW_HIDE);
}

// ---- worker results ---------------------------------------------------------------------------

LRESULT CQ17View::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WORKER_RESULT) {
        OnWorkerResult(wParam, lParam);
        return 0;
    }
    return CFormView::WindowProc(message, wParam, lParam);
}

void CQ17View::OnWorkerResult(WPARAM phase, LPARAM result) {
    // Every result resets the range and stops the timer, so the live drawing pauses until a new
    // timer is set.
    m_pProgress->SetRange(0, 100);
    KillTimer(kWizardTimer);
    switch (phase) {
    case kPhaseInitFailed:
        // Another result is no failure the initialisation knows: the state stays.
        if (result >= 0 && result <= kInitSoftwareFileFailed) g_nWizardState = STATE_RESULT;
        break;
    case kPhaseInitDone:
        // The phone picture and status panes depend on the package read during initialisation, so
        // they are loaded only now.
        LoadPhonePicture();
        ShowSoftwareInfo();
        if (result != kStepDone) g_nWizardState = STATE_RESULT;
        break;
    case kPhaseResetProgress:
        m_pProgress->SetPos(0);
        break;
    case kPhaseSearch:
        g_nWizardState = result == kSearchNoPhone ? STATE_NOT_FOUND : STATE_RESULT;
        break;
    case kPhaseSlotStart:
    case kPhaseErase:
    case kPhaseUpdate:
    case kPhaseFinalTest:
    case kPhaseUpdateDone:
        // A step that reports done keeps the state the callbacks have set; any other value ends on
        // the result screen.
        if (result != kStepDone) g_nWizardState = STATE_RESULT;
        break;
    default:
        // An unknown phase shows the result screen with a fixed error line.
        g_strErrorLine1 = "Default Error";
        g_strErrorLine2.Clear();
        g_nWizardState = STATE_RESULT;
        break;
    }
    Invalidate(TRUE);
}

void CQ17View::ShowSoftwareInfo() {
    // Needs both a parsed package and a status bar; before a successful initialisation nothing is
    // shown.
    if (!g_bSwInfoValid || m_pStatusBar == nullptr) return;
    ui::ShowSoftwareInfo(*m_pStatusBar, g_SwInfoPackage.productType, g_SwInfoPackage.svn,
                         g_SwInfoPackage.compileDate, g_SwInfoPackage.compileTime);
}

void CQ17View::LoadPhonePicture() {
    // A substring test on the package's product type picks one of the two phone bitmaps.
    const bool vq2x = std::strstr(g_SwInfoPackage.productType, "VQ2X") != nullptr;
    const gui::ResourceData picture =
        gui::FindResource(gui::RT_BITMAP, vq2x ? ui::IDB_PHONE_VQ2X : ui::IDB_PHONE_VQ20);
    if (!picture.empty()) m_dibPhone.AttachMemory(picture.data, FALSE, nullptr, picture.size);
}

// ---- mouse and keys ---------------------------------------------------------------------------

void CQ17View::OnLButtonDown(UINT nFlags, CPoint point) {
    const int state = g_nWizardState;
    bool pressed = false;
    // Only a button the current state shows can be pressed; its down flag lets OnLButtonUp act and
    // OnDraw draw it pressed.
    if (state == STATE_LANGUAGE && InRegion(ui::kSingleButtonLeft, point)) {
        m_bStartDown = pressed = true;
    } else if ((state == STATE_CONNECT || state == STATE_RESULT) &&
               InRegion(ui::kSingleButtonLeft, point)) {
        m_bContinueDown = pressed = true;
    } else if (state == STATE_NOT_FOUND || state == STATE_CHOOSE_PORT) {
        if (InRegion(ui::kLeftButtonLeft, point))
            m_bContinueDown = pressed = true;
        else if (InRegion(ui::kRightButtonLeft, point))
            m_bExitDown = pressed = true;
    }
    // Only the button area is repainted.
    if (pressed) InvalidateRect(&ui::kButtonRepaintRect, TRUE);
    CFormView::OnLButtonDown(nFlags, point);
}

void CQ17View::OnLButtonUp(UINT nFlags, CPoint point) {
    const bool single = InRegion(ui::kSingleButtonLeft, point);
    const bool left = InRegion(ui::kLeftButtonLeft, point);
    const bool right = InRegion(ui::kRightButtonLeft, point);
    // Each test reads the state anew: an action may have moved it on.
    if (g_nWizardState == STATE_LANGUAGE && single && m_bStartDown) {
        // A failed selection is only logged; the agreement dialog runs anyway.
        if (SelectLanguageFromList(m_list, this) == 0) WriteLogEntry("Error on Combo Box select");
        RunAgreement();
    }
    // After the agreement sets STATE_CONNECT, this same release does not start the search, because
    // the press set m_bStartDown, not m_bContinueDown.
    if (g_nWizardState == STATE_CONNECT && single && m_bContinueDown) StartSearch();
    if (g_nWizardState == STATE_RESULT && single && m_bContinueDown) CloseProgram(false);
    if (g_nWizardState == STATE_CHOOSE_PORT) {
        if (left && m_bContinueDown)
            ChoosePort();
        else if (right && m_bExitDown)
            CloseProgram(true);
    }
    if (g_nWizardState == STATE_NOT_FOUND) {
        if (left && m_bContinueDown)
            OfferPortChoice();
        else if (right && m_bExitDown)
            CloseProgram(true);
    }
    // Every release clears all down flags, so a press released outside its button does nothing.
    if (m_bStartDown || m_bContinueDown || m_bExitDown) {
        m_bStartDown = m_bContinueDown = m_bExitDown = false;
        InvalidateRect(&ui::kButtonRepaintRect, TRUE);
    }
    CFormView::OnLButtonUp(nFlags, point);
}

void CQ17View::OnMouseMove(UINT nFlags, CPoint point) {
    const int state = g_nWizardState;
    bool hand = false;
    if (state == STATE_LANGUAGE || state == STATE_CONNECT || state == STATE_RESULT) {
        hand = ui::InButtonCursorRegion(ui::kSingleButtonLeft, point);
    } else if (state == STATE_NOT_FOUND || state == STATE_CHOOSE_PORT) {
        hand = ui::InButtonCursorRegion(ui::kLeftButtonLeft, point) ||
               ui::InButtonCursorRegion(ui::kRightButtonLeft, point);
    }
    // The hand cursor is set only over an active button; elsewhere the class cursor stays.
    if (hand) ::SetCursor(AfxGetApp()->LoadCursor(ui::IDC_HAND));
    CFormView::OnMouseMove(nFlags, point);
}

BOOL CQ17View::OnCommand(WPARAM wParam, LPARAM lParam) {
    const WORD id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    // The hidden default button receives Enter, which OnEnter maps to the screen's main action.
    if (id == ui::IDC_DEFAULT_BUTTON && code == BN_CLICKED) {
        OnEnter();
        return TRUE;
    }
    if (id == kListId && code == CBN_SELCHANGE) {
        // List changes act only on the language screen; on the port screen the choice is read when
        // Continue is released.
        if (g_nWizardState == STATE_LANGUAGE && SelectLanguageFromList(m_list, this) == 0) {
            WriteLogEntry("Error on Combo Box select! (Language)");
            Invalidate(TRUE);
        }
        return TRUE;
    }
    return CFormView::OnCommand(wParam, lParam);
}

void CQ17View::OnEnter() {
    // The tests run in order on the current state: Enter on the language screen with an accepted
    // agreement moves to STATE_CONNECT, and the same Enter then starts the search.
    if (g_nWizardState == STATE_LANGUAGE) RunAgreement();
    if (g_nWizardState == STATE_CONNECT) StartSearch();
    const int state = g_nWizardState;
    // On the not-found and port screens Enter closes without releasing the software file, unlike
    // those screens' exit button.
    if (state == STATE_RESULT || state == STATE_NOT_FOUND || state == STATE_CHOOSE_PORT)
        CloseProgram(false);
}

// ---- actions ----------------------------------------------------------------------------------

bool CQ17View::RunAgreement() {
    CLicenseDlg dialog(this);
    dialog.DoModal();
    // A dialog result other than 1 leaves the language screen in place.
    if (g_nAgreementResult != 1) return false;
    g_nWizardState = STATE_CONNECT;
    WriteLogEntry("\r\nAgree with license agreements!\r\n");
    Invalidate(TRUE);
    return true;
}

void CQ17View::StartSearch() {
    if (g_nWizardState == STATE_CONNECT) {
        if (!g_strErrorLine1.IsEmpty()) {
            g_strErrorLine1.Clear();
            g_strErrorLine2.Clear();
        }
        // Only a search started from the connect screen switches to STATE_SEARCH; ChoosePort has
        // already set STATE_MANUAL_CHECK, and this keeps it.
        g_nWizardState = STATE_SEARCH;
        Invalidate(TRUE);
    }
    g_fProgress = 0;
    SetTimer(kWizardTimer, kSearchTimerPeriod);
    // Without a search hook the timer still runs, but no worker posts a result.
    if (auto search = GetWorkerHooks().searchThreadProc) StartWorker(search, GetSafeHwnd());
}

void CQ17View::ChoosePort() {
    const int selection = m_list.GetCurSel();
    if (selection == CB_ERR) {
        WriteLogEntry("Error on Combo Box select! (COM-1)");
        return;
    }
    char text[kPortTextLength + 1] = {};
    m_list.GetLBText(selection, text, sizeof text);
    g_nWizardState = STATE_MANUAL_CHECK;
    Invalidate(TRUE);
    WriteLogEntry(std::string("Manuel Update Start Select = ") + text + "!");
    const int port = PortIndexOfName(text);
    // An unknown name falls back to index 0, and the log records that COM1 was chosen.
    g_nPortIndex = port >= 0 ? port : 0;
    if (port < 0) WriteLogEntry("Default select COM1!");
    // Manual mode is what lets OnConsistencyProblem accept a blank phone's product-type mismatch.
    g_bManualMode = true;
    StartSearch();
}

void CQ17View::OfferPortChoice() {
    // The list moves from the language position to the port position before it is filled.
    m_list.SetWindowPos(&CWnd::wndBottom, kPortListPlace.left, kPortListPlace.top,
                        kPortListPlace.Width(), kPortListPlace.Height(), 0);
    m_list.ShowWindow(SW_SHOW);
    g_nWizardState = STATE_CHOOSE_PORT;
    FillPortList(m_list, AvailablePorts());
    Invalidate(TRUE);
}

void CQ17View::CloseProgram(bool releaseSoftware) {
    if (releaseSoftware) xbi::ReleaseSoftwareFile();
    // Closing goes through the frame's WM_CLOSE, so CMainFrame::OnClose applies its close rule for
    // the current state.
    if (CWnd* frame = GetParentFrame()) frame->PostMessage(WM_CLOSE);
}

// ---- timer and drawing ------------------------------------------------------------------------

void CQ17View::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kWizardTimer) {
        CClientDC dc(this);
        CFont font;
        ui::CreateWizardFont(font, 16, FW_NORMAL);
        CFont* previous = dc.SelectObject(&font);
        dc.SetTextAlign(TA_CENTER | TA_TOP);
        m_pProgress->SetRange(0, 100);
        // A full repaint is asked for only when a callback has raised g_bRedraw; OnDraw clears it.
        if (g_bRedraw) Invalidate(TRUE);
        // The live elements are drawn straight onto the client DC with the wizard font, centred
        // horizontally on each position.
        DrawTimerElements(dc, g_nWizardState);
        dc.SelectObject(previous);
    }
    CFormView::OnTimer(nIDEvent);
}

void CQ17View::DrawTimerElements(CDC& dc, int state) {
    auto drawPercent = [&](float progress) {
        dc.TextOut(ui::kPercentPosition.x, ui::kPercentPosition.y, ui::PercentText(progress));
        m_pProgress->SetPos(static_cast<int>(progress));
    };
    switch (state) {
    case STATE_SEARCH: {
        // The text shows the percentage rounded by SearchPercentage, while the bar takes the
        // truncated value.
        const float progress = g_fProgress;
        dc.TextOut(ui::kPercentPosition.x, ui::kPercentPosition.y,
                   ui::PercentText(static_cast<float>(SearchPercentage(progress))));
        g_strTemp = ui::PortLine(g_nPortIndex);
        dc.TextOut(ui::kPortLinePosition.x, ui::kPortLinePosition.y, g_strTemp);
        m_pProgress->SetPos(static_cast<int>(progress));
        break;
    }
    case STATE_FOUND:
        // The found screen keeps the progress at 0 and blinks the wait text.
        g_fProgress = 0;
        m_pProgress->SetPos(0);
        Blink(dc);
        break;
    case STATE_ERASE:
        // The percentage is recomputed each tick from the erase counters and phase and stored back
        // into g_fProgress.
        g_fProgress = ui::ErasePercentage(g_nProgressPhase, g_wEraseDone, g_wEraseTotal);
        drawPercent(g_fProgress);
        break;
    case STATE_TRANSFER:
        g_fProgress = ui::TransferPercentage(g_nProgressPhase, g_dwTransferDone, g_dwTransferTotal);
        drawPercent(g_fProgress);
        break;
    case STATE_TEST:
        // The test screen draws the stored value without recomputing it.
        drawPercent(g_fProgress);
        break;
    case STATE_RESULT:
        g_fProgress = 100;
        drawPercent(100);
        break;
    case STATE_MANUAL_CHECK:
        Blink(dc);
        break;
    default:
        break;
    }
}

void CQ17View::Blink(CDC& dc) {
    // Each tick alternates: one draws the wait text and the next erases its rectangle, so the text
    // blinks at the timer period.
    if (g_bBlinkOn) {
        g_bBlinkOn = false;
        InvalidateRect(&ui::kBlinkRect, TRUE);
    } else {
        g_bBlinkOn = true;
        dc.TextOut(ui::kBlinkPosition.x, ui::kBlinkPosition.y, g_strPleaseWait);
    }
}

void CQ17View::OnDraw(CDC* pDC) {
    ui::WizardScreenValues values;
    values.state = g_nWizardState;
    values.progress = g_fProgress;
    values.portCount = g_nPortCount;
    values.portIndex = g_nPortIndex;
    values.progressPhase = g_nProgressPhase;
    values.eraseDone = g_wEraseDone;
    values.eraseTotal = g_wEraseTotal;
    values.transferDone = g_dwTransferDone;
    values.transferTotal = g_dwTransferTotal;
    values.startDown = m_bStartDown;
    values.continueDown = m_bContinueDown;
    values.exitDown = m_bExitDown;
    ui::WizardScreenParts parts;
    parts.background = &m_dibBackground;
    parts.phone = &m_dibPhone;
    parts.progress = m_pProgress;
    parts.list = &m_list;
    ui::DrawWizardScreen(pDC, values, parts);
    // values.progress is copied back only for the erase, transfer and test screens, so the timer
    // draws the same value as the full repaint.
    if (values.state >= STATE_ERASE && values.state <= STATE_TEST) g_fProgress = values.progress;
    // With the flag cleared here, the timer asks for another repaint only after a callback raises
    // it again.
    g_bRedraw = 0;
}
