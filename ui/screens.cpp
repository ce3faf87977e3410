/*
 * Paints the wizard view's screens from the values of one paint. DrawWizardScreen draws the
 * background and phone pictures and the heading, then DrawStateScreen draws the state's text
 * block, percentage and painted buttons and returns whether the progress bar and list are shown,
 * hidden or kept. While painting, g_pDescribed points at a local AccessibleContent, so every
 * non-empty centred line and every button drawn is also recorded and then handed to the window for
 * screen readers. The percentage and port-line helpers are also used by the view's timer between
 * repaints.
 */
#include "ui/screens.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "ui/catalogue.h"
#include "ui/dib.h"
#include "ui/language.h"
#include "ui/paint.h"
#include "ui/platform_messages.h"
#include "ui/wizard_states.h"

namespace ui {
namespace {

constexpr CPoint kHeadingPosition{110, 25};
constexpr CPoint kPhonePosition{0, 209};
constexpr int kCentreX = 220;
constexpr int kButtonTop = 294;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 42;
constexpr int kButtonLabelY = 307;
constexpr DWORD kTransferStart = 64000;  // bytes of the first transfer phase

// Keep leaves a control's visibility as it is; SetVisible does nothing for it.
enum class Show { Hide, Show, Keep };

// Formats one integer into a 32-byte buffer; snprintf cuts anything longer, which no int with
// these short formats reaches.
std::string FormatNumber(const char* format, int value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Realizes the picture's palette in the DC before drawing it at its own size; an absent picture
// draws nothing.
void DrawPicture(CDC* pDC, const CDib* dib, CPoint origin) {
    if (dib == nullptr) return;
    dib->RealizePaletteIn(pDC, FALSE);
    dib->Draw(pDC, origin, dib->GetSize());
}

// What the screen being painted tells screen readers: its lines and buttons as they are drawn.
AccessibleContent* g_pDescribed = nullptr;

// Records a line only while a screen is being painted; empty lines, such as an unset error or
// platform line, are not recorded.
void Describe(std::string_view line) {
    if (g_pDescribed != nullptr && !line.empty()) g_pDescribed->lines.emplace_back(line);
}

// Records the line, then draws it fitted into the 436-pixel line width with x 220 as its middle,
// which relies on the TA_CENTER alignment DrawWizardScreen sets.
void Centred(CDC* pDC, int y, std::string_view text) {
    Describe(text);
    DrawFittedText(pDC, kCentreX, y, text, kScreenTextWidth);
}

// The platform line (a port problem the user can fix) under the block's texts.
void DrawPlatformLine(CDC* pDC) {
    const std::string line = g_strPlatformLine.Get();
    if (!line.empty()) Centred(pDC, 390, line);
}

// The error lines take the place of a block's own texts while the first is not empty.
bool DrawErrorLines(CDC* pDC) {
    const std::string line1 = g_strErrorLine1.Get();
    if (line1.empty()) return false;
    Centred(pDC, 350, line1);
    // The error lines sit at 350 and 370, between the rows of the normal block, with the platform
    // line below at 390.
    Centred(pDC, 370, g_strErrorLine2.Get());
    DrawPlatformLine(pDC);
    return true;
}

// When error lines were drawn, the block's own texts are skipped entirely, so an error replaces
// the state's instructions.
void ThreeLineBlock(CDC* pDC, std::string_view a, std::string_view b, std::string_view c) {
    if (DrawErrorLines(pDC)) return;
    Centred(pDC, 340, a);
    Centred(pDC, 360, b);
    Centred(pDC, 380, c);
}

void TwoLineBlock(CDC* pDC, std::string_view a, std::string_view b) {
    if (DrawErrorLines(pDC)) return;
    Centred(pDC, 340, a);
    Centred(pDC, 360, b);
}

void SetVisible(CWnd* control, Show show) {
    // Absent controls, controls whose window is not created yet, and Keep all leave visibility
    // untouched.
    if (control == nullptr || control->GetSafeHwnd() == nullptr || show == Show::Keep) return;
    control->ShowWindow(show == Show::Show ? SW_SHOW : SW_HIDE);
}

void SetBar(CProgressCtrl* bar, float progress) {
    // The percent is truncated toward zero, e.g. 59.9 sets position 59; a bar not yet created is
    // skipped.
    if (bar != nullptr && bar->GetSafeHwnd() != nullptr) bar->SetPos(static_cast<int>(progress));
}

void DrawPercent(CDC* pDC, float progress) {
    Describe(PercentText(progress));
    pDC->TextOut(kPercentPosition.x, kPercentPosition.y, PercentText(progress));
}

// The colour stays set in the DC for every button label drawn after it in this paint.
void WhiteButtonLabels(CDC* pDC) {
    pDC->SetTextColor(kWhite);
}

struct ScreenLayout {
    Show bar;
    Show list;
};

// Erase, transfer and test write the percentage they show into v.progress, so the caller can store
// it back. Unknown states draw nothing here and keep both controls as they are.
ScreenLayout DrawStateScreen(CDC* pDC, WizardScreenValues& v, const WizardScreenParts& parts) {
    switch (v.state) {
    case STATE_INIT:
    case STATE_MANUAL_CHECK:
        ThreeLineBlock(pDC, g_strInitLine1, g_strInitLine2, g_strInitLine3);
        return {Show::Hide, Show::Hide};
    case STATE_LANGUAGE:
        // On error, the language screen replaces only its prompt; its Start button and the list
        // are still shown.
        if (!DrawErrorLines(pDC)) Centred(pDC, 350, g_strSelectLanguage);
        WhiteButtonLabels(pDC);
        DrawButton(pDC, kSingleButtonLeft, g_strStart, v.startDown);
        return {Show::Hide, Show::Show};
    case STATE_CONNECT:
        ThreeLineBlock(pDC, g_strConnectLine1, g_strConnectLine2, g_strConnectLine3);
        WhiteButtonLabels(pDC);
        DrawButton(pDC, kSingleButtonLeft, g_strContinue, v.continueDown);
        return {Show::Hide, Show::Hide};
    case STATE_SEARCH:
        // The search screen bypasses the error-line check, so its three lines always show.
        Centred(pDC, 340, g_strSearching);
        Centred(pDC, 360, PortsLine(v.portCount));
        Centred(pDC, 380, PortLine(v.portIndex));
        DrawPercent(pDC, v.progress);
        SetBar(parts.progress, v.progress);
        return {Show::Show, Show::Hide};
    case STATE_FOUND:
        ThreeLineBlock(pDC, FoundLine(v.portIndex), g_strFoundLine2, g_strFoundLine3);
        return {Show::Hide, Show::Hide};
    case STATE_ERASE:
        ThreeLineBlock(pDC, g_strEraseLine1, g_strEraseLine2, g_strEraseLine3);
        // Erase percent runs from 2 to 20; e.g. phase 2 with 5 of 10 done gives 5*17/10+2 = 10.5,
        // shown as 10%.
        v.progress = ErasePercentage(v.progressPhase, v.eraseDone, v.eraseTotal);
        DrawPercent(pDC, v.progress);
        return {Show::Show, Show::Hide};
    case STATE_TRANSFER:
        ThreeLineBlock(pDC, g_strTransferLine1, g_strTransferLine2, g_strTransferLine3);
        v.progress = TransferPercentage(v.progressPhase, v.transferDone, v.transferTotal);
        DrawPercent(pDC, v.progress);
        return {Show::Show, Show::Hide};
    case STATE_TEST:
        ThreeLineBlock(pDC, g_strTestLine1, g_strTestLine2, g_strTestLine3);
        // Testing shows a fixed 98; Keep leaves the bar as the previous screen left it.
        v.progress = 98;
        DrawPercent(pDC, v.progress);
        SetBar(parts.progress, v.progress);
        return {Show::Keep, Show::Hide};
    case STATE_RESULT:
        ThreeLineBlock(pDC, g_strSuccessLine1, g_strSuccessLine2, g_strSuccessLine3);
        WhiteButtonLabels(pDC);
        DrawButton(pDC, kSingleButtonLeft, g_strContinue, v.continueDown);
        return {Show::Hide, Show::Hide};
    case STATE_NOT_FOUND:
    case STATE_CHOOSE_PORT:
        // Only the not-found screen adds the platform line, and only the choose-port screen shows
        // the list.
        if (v.state == STATE_NOT_FOUND) {
            TwoLineBlock(pDC, g_strNotFound1, g_strNotFound2);
            DrawPlatformLine(pDC);
        } else {
            TwoLineBlock(pDC, g_strChoosePort1, g_strChoosePort2);
        }
        WhiteButtonLabels(pDC);
        DrawButton(pDC, kLeftButtonLeft, g_strContinue, v.continueDown);
        DrawButton(pDC, kRightButtonLeft, g_strExit, v.exitDown);
        return {Show::Hide, v.state == STATE_CHOOSE_PORT ? Show::Show : Show::Hide};
    case STATE_PRESS_ON_OFF:
        TwoLineBlock(pDC, g_strPressOnOff1, g_strPressOnOff2);
        return {Show::Hide, Show::Hide};
    default:
        return {Show::Keep, Show::Keep};
    }
}

}  // namespace

bool IsRightToLeft() {
    return g_nCharSet == HEBREW_CHARSET || g_nCharSet == ARABIC_CHARSET;
}

// Phase 2 maps done/total onto 2..19, phase 3 onto 19..20, any other phase gives 20; a zero total
// yields the phase's start instead of dividing by zero.
float ErasePercentage(int phase, WORD done, WORD total) {
    if (phase == 2) return total == 0 ? 2.0f : static_cast<float>(done) * 17 / total + 2;
    if (phase == 3) return total == 0 ? 19.0f : static_cast<float>(done) * 1 / total + 19;
    return 20;
}

float TransferPercentage(int phase, DWORD done, DWORD total) {
    // The first phase spreads 0..2 percent over the first 64000 bytes, e.g. 32000 gives 1.
    // Afterwards, with total 100000 and done 114000: (114000-64000)*78/100000+20 = 59.
    if (phase == 1) return static_cast<float>(done) * 2 / kTransferStart;
    if (done < kTransferStart || total == 0) return 20;
    return static_cast<float>(done - kTransferStart) * 78 / total + 20;
}

std::string PercentText(float progress) {
    // A float outside int's range has no integer part to show; clamp to the bar's range first.
    const float shown =
        std::isfinite(progress) ? std::fmin(std::fmax(progress, 0.0f), 100.0f) : 0.0f;
    // The cast truncates, so 99.9 shows 99% and NaN or infinity shows 0%.
    return FormatNumber("%d%%", static_cast<int>(shown));
}

// The count is padded with spaces, e.g. 3 gives " 3 ", and goes before the text left-to-right,
// after it right-to-left.
std::string PortsLine(int portCount) {
    const std::string number = FormatNumber(" %d ", portCount);
    return IsRightToLeft() ? g_strPortsFound + number : number + g_strPortsFound;
}

std::string PortLine(int portIndex) {
    // Ports are shown counting from 1: portIndex 0 becomes " 1 ".
    const std::string number = FormatNumber(" %d ", portIndex + 1);
    return IsRightToLeft() ? " " + number + g_strCheckingPort : " " + g_strCheckingPort + number;
}

std::string FoundLine(int portIndex) {
    // portIndex 2 gives " COM3 ".
    const std::string port = FormatNumber(" COM%d ", portIndex + 1);
    return IsRightToLeft() ? port + g_strFoundAt : g_strFoundAt + port;
}

// Both edges count: for left 300, x 300..380 and y 294..336 press the button.
bool InButtonPressRegion(int left, CPoint p) {
    return p.x >= left && p.x <= left + kButtonWidth && p.y >= kButtonTop &&
           p.y <= kButtonTop + kButtonHeight;
}

bool InButtonCursorRegion(int left, CPoint p) {
    // The press area inset by three pixels, e.g. x 303..377 for left 300.
    return p.x >= left + 3 && p.x <= left + 77 && p.y >= 297 && p.y <= 333;
}

// Draws the 80x42 frame, records the button with that full rectangle, then fills a face inset by
// two pixels and centres the label at left+40 within 74 pixels.
void DrawButton(CDC* pDC, int left, std::string_view label, bool pressed) {
    DrawButtonFrame(pDC, CRect(left, kButtonTop, left + kButtonWidth, kButtonTop + kButtonHeight),
                    pressed);
    CBrush face(kButtonFace);
    const CRect faceRect(left + 2, kButtonTop + 2, left + 78, kButtonTop + 40);
    if (g_pDescribed != nullptr)
        g_pDescribed->buttons.push_back(
            {std::string(label),
             CRect(left, kButtonTop, left + kButtonWidth, kButtonTop + kButtonHeight)});
    pDC->FillRect(&faceRect, &face);
    DrawFittedText(pDC, left + kButtonWidth / 2, kButtonLabelY, label, faceRect.Width() - 2);
}

void DrawWizardScreen(CDC* pDC, WizardScreenValues& values, const WizardScreenParts& parts) {
    // described lives only for this call; g_pDescribed is cleared before the window gets the
    // content, so no later Describe writes into a dead object.
    AccessibleContent described;
    described.charSet = static_cast<BYTE>(g_nCharSet);
    described.name = g_strTitle;
    g_pDescribed = &described;
    {
        // The wait cursor shows only while the two bitmaps are drawn and is restored when this
        // block ends.
        CWaitCursor wait;
        DrawPicture(pDC, parts.background, CPoint(0, 0));
        DrawPicture(pDC, parts.phone, kPhonePosition);
    }
    CBrush brush(kButtonFace);
    CBrush* previousBrush = pDC->SelectObject(&brush);

    CFont bold;
    CreateWizardFont(bold, 16, FW_BOLD);
    CFont* previousFont = pDC->SelectObject(&bold);
    pDC->SetTextAlign(TA_CENTER | TA_TOP);
    pDC->SetBkMode(TRANSPARENT);
    pDC->TextOut(kHeadingPosition.x, kHeadingPosition.y, g_strTitle);

    CFont normal;
    CreateWizardFont(normal, 16, FW_NORMAL);
    // Selecting normal replaces bold; previousFont still holds the font from before bold, and that
    // is what gets restored.
    pDC->SelectObject(&normal);
    pDC->SetTextAlign(TA_CENTER | TA_TOP);
    pDC->SetBkMode(TRANSPARENT);

    // Controls are shown or hidden only after the screen is painted, as the state's layout asks.
    const ScreenLayout layout = DrawStateScreen(pDC, values, parts);
    SetVisible(parts.progress, layout.bar);
    SetVisible(parts.list, layout.list);
    g_pDescribed = nullptr;
    if (CWnd* window = pDC->GetWindow()) window->SetAccessibleContent(described);

    // The original font and brush must be reselected before the local CFont and CBrush objects are
    // destroyed at the end of this call, so the DC never keeps a deleted object selected.
    pDC->SelectObject(previousFont);
    pDC->SelectObject(previousBrush);
}

void ShowSoftwareInfo(CStatusBar& statusBar, const std::string& productType, const std::string& svn,
                      const std::string& compileDate, const std::string& compileTime) {
    const std::string panes[] = {" Software for: " + productType + " ", " " + svn + " ",
                                 " Date / Time:  " + compileDate + " / " + compileTime};
    // CommandToIndex gives a negative index for an id the bar has no pane for; such panes are
    // skipped.
    const UINT ids[] = {61204, 61205, 61206};
    for (int i = 0; i < 3; ++i) {
        const int index = statusBar.CommandToIndex(ids[i]);
        if (index >= 0) statusBar.SetPaneText(index, panes[i], TRUE);
    }
}

}  // namespace ui
