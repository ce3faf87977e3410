// The application object, the single-document template, the frame, views and form views.
#include "platform/gui/docview.h"

#include <QApplication>

#include <cstdio>

#include "platform/gui/resources.h"
#include "platform/gui/surface.h"
#include "platform/gui/window_impl.h"

using gui::detail::Surface;
using gui::detail::WindowImpl;
using gui::detail::WindowKind;

namespace gui::detail {
// Declared here so form views share dialog.cpp's creation of template controls.
void CreateTemplateControls(CWnd* host, const DialogTemplate& dialogTemplate);
std::shared_ptr<void> StartSessionGuard(CWinApp* app);
}  // namespace gui::detail

namespace {
// Points to the most recently constructed CWinApp that is still alive, or nullptr.
CWinApp* g_pApp = nullptr;
}

// The previous object is remembered so that destroying this one restores it.
CWinApp::CWinApp() : m_pPreviousApp(g_pApp) {
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = m_pPreviousApp;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::AddDocTemplate(std::unique_ptr<CDocTemplate> pTemplate) {
    if (pTemplate) m_templates.push_back(std::move(pTemplate));
}

// Only the first registered template is used. m_pMainWnd is set only when that template is a
// CSingleDocTemplate; for no templates or a failed open it returns FALSE.
BOOL CWinApp::OnFileNew() {
    if (m_templates.empty() || !m_templates.front()->OpenNewDocument()) return FALSE;
    if (auto* single = dynamic_cast<CSingleDocTemplate*>(m_templates.front().get()))
        m_pMainWnd = single->GetFrame();
    return m_pMainWnd != nullptr;
}

// An existing Qt application is reused, and one is created only when none exists. Quitting on the
// last closed window is turned off, so closing a dialog does not end the loop. The loop runs only
// when InitInstance succeeds and m_pMainWnd has a window. Teardown order: the session guard, then
// the templates with their documents and windows, then the instance servers. The locally created
// QApplication is destroyed last, when Run returns.
int CWinApp::Run(int argc, char** argv) {
    std::unique_ptr<QApplication> qtApp;
    if (!QCoreApplication::instance()) qtApp = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    gui::detail::StartInstanceServers();
    auto guard = gui::detail::StartSessionGuard(this);
    if (InitInstance() && m_pMainWnd && m_pMainWnd->GetSafeHwnd()) QApplication::exec();
    int code = ExitInstance();
    guard.reset();
    m_pMainWnd = nullptr;
    m_templates.clear();  // documents, frames and views go before the Qt application
    gui::detail::StopInstanceServers();
    return code;
}

CWinApp* AfxGetApp() {
    return g_pApp;
}
CWnd* AfxGetMainWnd() {
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "vqupdate: no application object\n");
        return 1;
    }
    return app->Run(argc, argv);
}

CDocTemplate::~CDocTemplate() = default;

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, DocumentFactory newDocument,
                                       FrameFactory newFrame, ViewFactory newView)
    : CDocTemplate(nIDResource),
      m_newDocument(std::move(newDocument)),
      m_newFrame(std::move(newFrame)),
      m_newView(std::move(newView)) {}

// The frame, and with it the view holding a raw document pointer, is released before the document.
CSingleDocTemplate::~CSingleDocTemplate() {
    m_frame.reset();  // the view refers to the document
    m_document.reset();
}

// Document and frame are kept only after every step has succeeded. On failure the local
// unique_ptrs delete what was built, and a second call while a frame exists returns FALSE.
BOOL CSingleDocTemplate::OpenNewDocument() {
    if (m_frame) return FALSE;  // one document at a time
    auto document = m_newDocument();
    if (!document || !document->OnNewDocument()) return FALSE;
    auto frame = m_newFrame();
    if (!frame || !frame->LoadFrame(document.get(), m_newView)) return FALSE;
    m_document = std::move(document);
    m_frame = std::move(frame);
    // The layout runs before OnInitialUpdate, so the view already has its size.
    m_frame->RecalcLayout();
    if (CView* view = m_frame->GetActiveView()) view->OnInitialUpdate();
    m_frame->ActivateFrame(-1);
    return TRUE;
}

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() {
    m_pView = nullptr;
    m_view.reset();  // the view's widget is a child of the frame's
}

BOOL CFrameWnd::LoadFrame(CDocument* pDocument, std::function<std::unique_ptr<CView>()> newView) {
    m_pDocument = pDocument;
    m_newView = std::move(newView);
    CREATESTRUCT cs;
    cs.style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE;
    cs.x = cs.y = cs.cx = cs.cy = CW_USEDEFAULT;
    if (!PreCreateWindow(cs)) return FALSE;

    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // Style bits become Qt window hints: WS_SYSMENU gives the system menu and close button, and
    // the minimise and maximise boxes map one to one.
    if (cs.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (cs.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (cs.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    auto* w = new Surface<QWidget>(Impl(), nullptr, flags);
    w->setWindowTitle(gui::detail::FromUtf8(cs.lpszName));
    // CW_USEDEFAULT sizes become 640 x 480. A position is applied only when both x and y were set.
    w->resize(cs.cx == CW_USEDEFAULT ? 640 : cs.cx, cs.cy == CW_USEDEFAULT ? 480 : cs.cy);
    if (cs.x != CW_USEDEFAULT && cs.y != CW_USEDEFAULT) w->move(cs.x, cs.y);
    // Without WS_THICKFRAME the frame is fixed at its initial size.
    if (!(cs.style & WS_THICKFRAME)) w->setFixedSize(w->size());
    Impl()->Attach(w, WindowKind::Surface, nullptr, 0, cs.style);
    Impl()->onResized = [this] { RecalcLayout(); };
    // OnCreate returning -1 removes the view and the window and makes LoadFrame fail.
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        m_pView = nullptr;
        m_view.reset();
        Impl()->Destroy(false);
        return FALSE;
    }
    return TRUE;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT&) {
    return TRUE;
}

// Without a view factory it returns 0 and the frame has no view. A factory that returns nothing,
// or a failed CreateView, gives -1.
int CFrameWnd::OnCreate(LPCREATESTRUCT) {
    if (!m_newView) return 0;
    m_view = m_newView();
    if (!m_view) return -1;
    m_view->m_pDocument = m_pDocument;
    if (!m_view->CreateView(this)) {
        m_view.reset();
        return -1;
    }
    m_pView = m_view.get();
    return 0;
}

void CFrameWnd::ActivateFrame(int nCmdShow) {
    // For -1, a hidden frame gets SW_SHOWNORMAL and a visible minimised one gets SW_RESTORE. A
    // visible normal frame is not shown again, and only the view takes focus.
    if (nCmdShow == -1) {
        if (!IsWindowVisible())
            nCmdShow = SW_SHOWNORMAL;
        else if (IsIconic())
            nCmdShow = SW_RESTORE;
    }
    if (nCmdShow != -1) ShowWindow(nCmdShow);
    if (m_pView && m_pView->Impl()->Exists()) m_pView->Impl()->widget->setFocus();
}

// The status bar keeps its own height and is pinned full width to the bottom. The view takes the
// rest, clamped to 0. For example, a 480-pixel frame with a 22-pixel bar puts the bar at y 458 and
// gives the view 458 pixels. A hidden bar is still placed but takes no space.
void CFrameWnd::RecalcLayout() {
    if (!Impl()->Exists()) return;
    QWidget* w = Impl()->widget;
    int height = w->height();
    if (m_pStatusBar && m_pStatusBar->Impl()->Exists()) {
        QWidget* bar = m_pStatusBar->Impl()->widget;
        int h = bar->height();
        bar->setGeometry(0, height - h, w->width(), h);
        if (!bar->isHidden()) height -= h;
    }
    if (m_pView && m_pView->Impl()->Exists())
        m_pView->Impl()->widget->setGeometry(0, 0, w->width(), std::max(0, height));
}

CStatusBar* CFrameWnd::GetMessageBar() const {
    return m_pStatusBar;
}

void CFrameWnd::OnClose() {
    DestroyWindow();
}
BOOL CFrameWnd::OnQueryEndSession() {
    return TRUE;
}

void CView::OnInitialUpdate() {}

void CView::OnPaint() {
    CPaintDC dc(this);
    OnDraw(&dc);
}

// The widget is attached as a child of the frame's widget before WM_CREATE, so OnCreate finds a
// window. If OnCreate returns -1, that window is destroyed and FALSE is returned.
BOOL CView::CreateView(CFrameWnd* pFrame) {
    auto* w = new Surface<QWidget>(Impl(), pFrame->Impl()->widget.data());
    Impl()->Attach(w, WindowKind::Surface, pFrame, static_cast<int>(AFX_IDW_PANE_FIRST),
                   WS_CHILD | WS_VISIBLE);
    CREATESTRUCT cs;
    cs.style = WS_CHILD | WS_VISIBLE;
    cs.hwndParent = pFrame;
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        Impl()->Destroy(false);
        return FALSE;
    }
    w->show();
    SendMessage(WM_SHOWWINDOW, TRUE, 0);
    return TRUE;
}

CFormView::CFormView(UINT nIDTemplate) : m_nIDTemplate(nIDTemplate) {}

void CFormView::OnInitialUpdate() {
    UpdateData(FALSE);
}

void CFormView::OnDraw(CDC*) {}

// Returns FALSE when the template is not registered. The view is first sized to the template. Its
// controls are created after WM_CREATE, so OnCreate cannot reach them yet, and before
// WM_SHOWWINDOW.
BOOL CFormView::CreateView(CFrameWnd* pFrame) {
    const gui::DialogTemplate* t = gui::FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (!t) return FALSE;
    auto* w = new Surface<QWidget>(Impl(), pFrame->Impl()->widget.data());
    w->dialogKeys = true;
    CRect size = gui::MapDialogRect(*t, CRect(0, 0, t->cx, t->cy));
    w->resize(size.Width(), size.Height());
    Impl()->Attach(w, WindowKind::Surface, pFrame, static_cast<int>(AFX_IDW_PANE_FIRST),
                   WS_CHILD | WS_VISIBLE);
    CREATESTRUCT cs;
    cs.style = WS_CHILD | WS_VISIBLE;
    cs.hwndParent = pFrame;
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        Impl()->Destroy(false);
        return FALSE;
    }
    gui::detail::CreateTemplateControls(this, *t);
    w->show();
    SendMessage(WM_SHOWWINDOW, TRUE, 0);
    return TRUE;
}

// The difference between the template size and the current client size is added to the frame's
// window rectangle, which keeps the frame's borders. For example, wanted 400 x 300 against a
// client of 500 x 280 with bShrinkOnly gives dx -100 and dy 0, so the frame only narrows by 100.
// With bShrinkOnly FALSE it also grows by 20.
void CFormView::ResizeParentToFit(BOOL bShrinkOnly) {
    CFrameWnd* frame = GetParentFrame();
    const gui::DialogTemplate* t = gui::FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (!frame || !t || !Impl()->Exists()) return;
    CRect wanted = gui::MapDialogRect(*t, CRect(0, 0, t->cx, t->cy));
    CRect now;
    GetClientRect(&now);
    int dx = wanted.Width() - now.Width();
    int dy = wanted.Height() - now.Height();
    if (bShrinkOnly) {
        dx = std::min(dx, 0);
        dy = std::min(dy, 0);
    }
    CRect window;
    frame->GetWindowRect(&window);
    frame->SetWindowPos(nullptr, 0, 0, window.Width() + dx, window.Height() + dy,
                        SWP_NOMOVE | SWP_NOZORDER);
    frame->RecalcLayout();
}
