/*
 * Builds the shared windows and resources for the GUI tests. RegisterTestTemplates registers two
 * dialog templates and cursor 171. FrameFixture::SetUp then opens a document through a
 * single-document template, makes its frame the application's main window and shows it; TearDown
 * clears that pointer before releasing the template. TestView passes every message on to the form
 * view, recording some in `received`, and counts shows, initial updates and paints; it draws
 * `texts` and then calls `whileDrawing`. TestDialog paints its own Cancel button and ends with
 * IDOK on a click inside it, while SolidBmpFile and CursorFile build image files in memory for
 * RegisterCursor.
 */
#include "tests/gui/test_windows.h"

#include <cstring>

namespace guitest {

void RegisterTestTemplates() {
    using Kind = gui::DialogControl::Kind;
    gui::DialogTemplate view;
    view.cx = 136;
    view.cy = 106;
    // The fields are id, kind, text, x, y, width, height and an optional style, with positions in
    // dialog units like the template's cx and cy.
    view.controls = {{1000, Kind::Progress, "Progress1", 7, 7, 58, 14, PBS_SMOOTH},
                     {kDefaultButton, Kind::DefPushButton, "Button", 79, 7, 50, 14}};
    gui::RegisterDialogTemplate(kViewTemplate, view);
    gui::DialogTemplate dialog;
    dialog.caption = "Close";
    dialog.cx = 127;
    dialog.cy = 52;
    dialog.controls = {{kRadioA, Kind::AutoRadioButton, "", 7, 30, 12, 8},
                       {kRadioB, Kind::AutoRadioButton, "", 60, 30, 12, 8}};
    gui::RegisterDialogTemplate(kDialogTemplate, dialog);
    // TestView::OnInitialUpdate loads cursor 171 as handCursor.
    gui::RegisterCursor(171, SolidBmpFile(16, 16, RGB(255, 0, 0)), 3, 4);
}

void TestView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    GetParentFrame()->RecalcLayout();
    ResizeParentToFit();  // to the template's size; the frame's placement follows
    // The count rises only after the fit, so WM_SHOWWINDOW messages sent while fitting are still
    // counted as coming before the initial update.
    ++initialUpdates;
    CRect client;
    GetClientRect(&client);
    sizeAfterFit = client.Size();
    handCursor = AfxGetApp()->LoadCursor(171);
}

LRESULT TestView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TEST_POSTED:
    case WM_TIMER:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_COMMAND:
        // Each recorded message keeps the handling thread's id, and it still goes on to the base
        // handling, so recording changes no behaviour.
        received.push_back({message, wParam, lParam, std::this_thread::get_id()});
        break;
    case WM_SHOWWINDOW:
        if (initialUpdates == 0) ++showsBeforeInitialUpdate;
        break;
    default:
        break;
    }
    return CFormView::WindowProc(message, wParam, lParam);
}

void TestView::OnDraw(CDC* pDC) {
    ++paints;
    CRect client;
    GetClientRect(&client);
    // With fillBackground off, earlier pixels outside the drawn texts stay as they were.
    if (fillBackground) pDC->FillSolidRect(&client, RGB(255, 255, 255));
    CFont font;
    font.CreateFont(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, "Arial");
    CFont* old = pDC->SelectObject(&font);
    // TRANSPARENT changes only glyph pixels, which is what BoxOf measures in the tests.
    pDC->SetBkMode(TRANSPARENT);
    for (const PaintedText& t : texts) {
        // TA_TOP makes each text's y the top of its cell, whatever the horizontal alignment.
        pDC->SetTextAlign(t.align | TA_TOP);
        pDC->SetTextColor(t.color);
        pDC->TextOut(t.x, t.y, t.text);
    }
    pDC->SelectObject(old);
    // `whileDrawing` runs after the texts, still inside the paint.
    if (whileDrawing) whileDrawing();
}

void TestView::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, 1000, m_progress);
    DDX_Control(pDX, kDefaultButton, m_default);
}

void TestView::OnMouseMove(UINT nFlags, CPoint point) {
    // Outside handRegion the cursor is left to the base handling.
    if (handRegion.PtInRect(point)) ::SetCursor(handCursor);
    CFormView::OnMouseMove(nFlags, point);
}

BOOL TestFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // The style is replaced wholly, so the frame has no sizing border.
    cs.style = WS_CAPTION | WS_SYSMENU;
    cs.lpszName = kFrameTitle;
    return TRUE;
}

int TestFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    static const UINT indicators[] = {0xEF14, 0xEF15, 0xEF16};
    // A failed status bar or indicator setup refuses creation with -1.
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 3)) return -1;
    return 0;
}

void TestFrame::ActivateFrame(int nCmdShow) {
    CRect bar;
    m_wndStatusBar.GetWindowRect(&bar);
    CRect window;
    CRect client;
    GetWindowRect(&window);
    GetClientRect(&client);
    int sb = bar.Height();
    int nc = window.Height() - client.Height();
    int cx = GetSystemMetrics(SM_CXSCREEN) / 2;
    int cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    WINDOWPLACEMENT wp;
    wp.flags = WPF_SETMINPOSITION;
    wp.showCmd = static_cast<UINT>(nCmdShow);
    // nc is the non-client height and sb the status bar height, so the client above the bar is 433
    // pixels. For a 1920 x 1080 screen with nc 30 and sb 20: (735, 294, 1185, 777), 483 pixels
    // high, of which 30 + 20 + 433.
    wp.rcNormalPosition = CRect(cx - 225, cy - 216 - nc, cx + 225, cy + 217 + sb);
    SetWindowPlacement(&wp);
    // The base activation runs after the placement, so the window shows with the placement already
    // set.
    CFrameWnd::ActivateFrame(nCmdShow);
}

void TestFrame::OnClose() {
    ++closeRequests;
    if (!refuseClose) CFrameWnd::OnClose();
}

BOOL TestFrame::OnQueryEndSession() {
    // The base may refuse first; refuseEndSession can only add a refusal.
    if (!CFrameWnd::OnQueryEndSession()) return FALSE;
    return refuseEndSession ? FALSE : TRUE;
}

BOOL TestDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Resizes the window to 360 x 150; the tests expect a 350 x 140 client.
    SetWindowPos(nullptr, 0, 0, 360, 150, SWP_NOMOVE | SWP_NOZORDER);
    return TRUE;
}

void TestDialog::OnPaint() {
    CPaintDC dc(this);
    CFont font;
    font.CreateFont(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, "Arial");
    dc.SelectObject(&font);
    dc.SetTextAlign(TA_CENTER | TA_TOP);
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(180, 10, "The update is running.");
    dc.TextOut(180, 93, "Cancel");
    // The button's top-left edge turns black while pressed, and its bottom-right edge is always
    // black.
    dc.Draw3dRect(143, 90, 75, 23, pressed ? RGB(0, 0, 0) : RGB(255, 255, 255), RGB(0, 0, 0));
}

void TestDialog::OnLButtonDown(UINT nFlags, CPoint point) {
    // The hit rectangle's exclusive right and bottom (219, 114) take in the frame Draw3dRect draws
    // at 143, 90, 75 x 23.
    if (CRect(143, 90, 219, 114).PtInRect(point)) pressed = true;
    CDialog::OnLButtonDown(nFlags, point);
}

void TestDialog::OnLButtonUp(UINT nFlags, CPoint point) {
    bool wasPressed = pressed;
    pressed = false;
    // The dialog ends only if the press and the release were both inside the button; the flag is
    // cleared either way.
    if (wasPressed && CRect(143, 90, 219, 114).PtInRect(point)) EndDialog(IDOK);
    CDialog::OnLButtonUp(nFlags, point);
}

BOOL TestDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The command id is recorded before the base handling, so ids whose command ends the dialog
    // are recorded too.
    commands.push_back(LOWORD(wParam));
    return CDialog::OnCommand(wParam, lParam);
}

void FrameFixture::SetUp() {
    gui::testing::EnsureApplication();
    RegisterTestTemplates();
    m_template = CSingleDocTemplate::Make<TestDoc, TestFrame, TestView>(128);
    ASSERT_TRUE(m_template->OpenNewDocument());
    frame = static_cast<TestFrame*>(m_template->GetFrame());
    view = static_cast<TestView*>(frame->GetActiveView());
    // The fixture's frame becomes the main window so that AfxGetApp-based code sees it during the
    // test.
    AfxGetApp()->m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    // Events are processed for 50 ms so that showing, the first paint and the placement settle
    // before a test starts.
    gui::testing::ProcessEvents(50);
}

void FrameFixture::TearDown() {
    // The main window pointer is cleared before the template is released, so it never points at a
    // destroyed frame.
    AfxGetApp()->m_pMainWnd = nullptr;
    m_template.reset();
    gui::testing::ProcessEvents();
}

void FrameFixture::Repaint() {
    view->Invalidate();
    view->UpdateWindow();
    gui::testing::ProcessEvents(20);
}

std::vector<std::uint8_t> SolidBmpFile(int w, int h, COLORREF color) {
    // Rows are padded to a multiple of 4 bytes: a width of 16 gives 48, and a width of 5 gives 15,
    // rounded up to 16.
    int stride = (w * 3 + 3) / 4 * 4;
    // The pixel data starts at 54, right after the 14-byte file header and the 40-byte info
    // header.
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(54 + stride * h), 0, 0, 54};
    BITMAPINFOHEADER ih{40, w, h, 1, 24, BI_RGB, static_cast<DWORD>(stride * h), 0, 0, 0, 0};
    std::vector<std::uint8_t> out(54 + static_cast<std::size_t>(stride * h));
    std::memcpy(out.data(), &fh, 14);
    std::memcpy(out.data() + 14, &ih, 40);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + 54 + y * stride + x * 3;
            // The 24-bit pixels are stored blue, green, red.
            p[0] = GetBValue(color);
            p[1] = GetGValue(color);
            p[2] = GetRValue(color);
        }
    return out;
}

}  // namespace guitest

namespace guitest {

std::vector<std::uint8_t> CursorFile(int hotX, int hotY) {
    constexpr int kSide = 16;
    // 40 + 1024 + 64 gives 1128 bytes.
    constexpr std::size_t kImage = 40 + kSide * kSide * 4 + kSide * 4;  // header, colours, AND mask
    // A 6-byte directory header and one 16-byte entry come before the image.
    std::vector<std::uint8_t> out(6 + 16 + kImage, 0);
    auto put16 = [&](std::size_t at, int v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put16(2, 2);  // a cursor file
    put16(4, 1);  // one image
    out[6] = kSide;
    out[7] = kSide;
    put16(10, hotX);
    put16(12, hotY);
    put32(14, kImage);
    // The image starts at 22, right after the directory.
    put32(18, 22);
    // The height is twice the side because the colour image and the AND mask are counted together.
    BITMAPINFOHEADER ih{40, kSide, 2 * kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(out.data() + 22, &ih, 40);
    // The colour pixels start at 62, after the 40-byte header; the AND mask stays zero.
    for (std::size_t i = 0; i < kSide * kSide; ++i) put32(62 + 4 * i, 0xFF0000FFu);  // opaque blue
    return out;
}

}  // namespace guitest
