/*
 * A fixed-size dialog that paints three notice lines and one button labelled with the Cancel text,
 * follows the button's pressed state through mouse messages, and ends with IDOK when the press is
 * released over the button. The static Paint draws on any device context with the given pressed
 * state. OnPaint also passes the visible lines and the button rectangle to the accessibility
 * layer.
 */
#include "ui/close_dlg.h"

#include <string>

#include "ui/catalogue.h"
#include "ui/language.h"
#include "ui/paint.h"
#include "ui/resource_ids.h"

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 150;
constexpr int kCentreX = 180;
constexpr CRect kButton{143, 90, 218, 113};
// Encloses kButton with a few pixels to spare on each side, so a press or release repaints the
// whole frame.
constexpr CRect kRepaint{140, 85, 220, 115};
constexpr int kLineWidth = 350;

bool InButton(CPoint p) {
    // Edges are inclusive, so the right and bottom pixel rows count as inside.
    return p.x >= kButton.left && p.x <= kButton.right && p.y >= kButton.top &&
           p.y <= kButton.bottom;
}

}  // namespace

CCloseDlg::CCloseDlg(CWnd* pParentWnd) : CDialog(ui::IDD_CLOSE, pParentWnd) {}

BOOL CCloseDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowPos(nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER);
    return TRUE;
}

void CCloseDlg::Paint(CDC* pDC, bool pressed) {
    CFont font;
    ui::CreateWizardFont(font, 16, FW_NORMAL);
    CFont* previous = pDC->SelectObject(&font);
    pDC->SetTextAlign(TA_CENTER | TA_TOP);
    pDC->SetBkMode(TRANSPARENT);
    ui::DrawFittedText(pDC, kCentreX, 10, g_strEarlyEnd1, kLineWidth);
    ui::DrawFittedText(pDC, kCentreX, 30, g_strEarlyEnd2, kLineWidth);
    ui::DrawFittedText(pDC, kCentreX, 50, g_strEarlyEnd3, kLineWidth);
    // Four pixels less than the button width keep the label inside the frame.
    ui::DrawFittedText(pDC, kCentreX, 93, g_strCancel, kButton.Width() - 4);
    ui::DrawButtonFrame(pDC, kButton, pressed);
    pDC->SelectObject(previous);
}

void CCloseDlg::OnPaint() {
    CPaintDC dc(this);
    Paint(&dc, m_bPressed);
    // Screen readers: the dialog's title, its three lines and the painted button.
    AccessibleContent content;
    content.charSet = static_cast<BYTE>(g_nCharSet);
    for (const std::string* line : {&g_strEarlyEnd1, &g_strEarlyEnd2, &g_strEarlyEnd3})
        if (!line->empty()) content.lines.push_back(*line);
    content.buttons.push_back({g_strCancel, kButton});
    SetAccessibleContent(content);
}

void CCloseDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    if (InButton(point)) {
        m_bPressed = true;
        InvalidateRect(&kRepaint);
    }
    CDialog::OnLButtonDown(nFlags, point);
}

void CCloseDlg::OnLButtonUp(UINT nFlags, CPoint point) {
    // Pressed is cleared on every release, so a release outside the button cancels the press
    // without closing.
    m_bPressed = false;
    if (InButton(point)) EndDialog(IDOK);
    InvalidateRect(&kRepaint);
    CDialog::OnLButtonUp(nFlags, point);
}
