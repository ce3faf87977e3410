// CWnd and the machinery every window shares: handles, posting, timers, painting, geometry.
#include "platform/gui/wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/gui/controls.h"
#include "platform/gui/docview.h"
#include "platform/gui/surface.h"
#include "platform/gui/window_impl.h"

namespace gui::detail {
namespace {

// Handles are plain numbers drawn from `next`, never pointers to real memory: the map turns a
// handle back into its WindowImpl, and the mutex guards both the map and the counter.
struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, WindowImpl*> windows;
    std::uintptr_t next = 0x10000;
};

Registry& Handles() {
    static Registry* registry =
        new Registry;  // lives as long as the process: workers may post late
    return *registry;
}

}  // namespace

// Each call first adds 0x10 to the counter, so the first handle is 0x10010 and the next 0x10020; a
// handle is not handed out again while the counter grows.
HWND RegisterHandle(WindowImpl* impl) {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    r.next += 0x10;
    HWND h = reinterpret_cast<HWND>(r.next);
    r.windows[h] = impl;
    return h;
}

// Erasing a handle that is not in the map does nothing, so an unregister from Destroy after one
// from the widget's destroyed handler is harmless.
void UnregisterHandle(HWND hwnd) {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    r.windows.erase(hwnd);
}

// The lock covers only the search; the pointer is used after it is released, which is why callers
// must be on the window thread, where windows are destroyed.
WindowImpl* LookupHandle(HWND hwnd) {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second;
}

// Returns a copy taken under the lock, so a caller may destroy the children while walking the
// list, as DestroyWindow does. The map is unordered, so when several children match a test, which
// one comes first is not fixed.
std::vector<WindowImpl*> ChildrenOf(const CWnd* parent) {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    std::vector<WindowImpl*> out;
    for (auto& [h, impl] : r.windows)
        if (impl->parent == parent) out.push_back(impl);
    return out;
}

// `widget` is a QPointer and reads as null once Qt has deleted the widget, so windows whose widget
// is gone are left out.
std::vector<WindowImpl*> TopLevelWindows() {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    std::vector<WindowImpl*> out;
    for (auto& [h, impl] : r.windows)
        if (impl->widget && impl->widget->isWindow()) out.push_back(impl);
    return out;
}

// Posting needs the registry lock held while the call is queued, so that the receiver cannot be
// destroyed in between.
static BOOL PostToHandle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    // FALSE for a handle never registered, already unregistered, or whose postTarget was released
    // when its widget was deleted.
    if (it == r.windows.end() || !it->second->postTarget) return FALSE;
    // The call is queued on postTarget while the lock is still held, so the target cannot be
    // deleted between the search and the queueing.
    QMetaObject::invokeMethod(
        it->second->postTarget.get(),
        [hwnd, message, wParam, lParam] {
            // The handle is looked up again on delivery because the window may be destroyed
            // between post and delivery; the message is then dropped.
            if (WindowImpl* impl = LookupHandle(hwnd)) impl->Dispatch(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

WindowImpl::~WindowImpl() {
    // Deletes at once, without deferring, because the WindowImpl itself is going away.
    Destroy(false);
}

void WindowImpl::Attach(QWidget* w, WindowKind k, CWnd* parentWnd, int ctrlId, DWORD ctrlStyle) {
    widget = w;
    kind = k;
    parent = parentWnd;
    id = ctrlId;
    style = ctrlStyle;
    // postTarget exists before the handle is registered, so PostToHandle never finds a registered
    // handle without a target.
    postTarget = std::make_unique<QObject>();
    owner->m_hWnd = RegisterHandle(this);
    // The handler runs when Qt deletes the widget on its own, for instance with its parent. Timers
    // and postTarget are released with deleteLater, because the deletion may happen inside one of
    // their own calls.
    QObject::connect(w, &QObject::destroyed, postTarget.get(), [this] {
        // Deleted by Qt together with its parent widget.
        UnregisterHandle(owner->m_hWnd);
        owner->m_hWnd = nullptr;
        for (auto& [timerId, timer] : timers) timer.release()->deleteLater();
        timers.clear();
        postTarget.release()->deleteLater();
    });
    // Sizing the surface here also invalidates the whole area, which queues the first WM_PAINT.
    if (kind == WindowKind::Surface) EnsureSurfaceSize();
}

void WindowImpl::Destroy(bool deferWidgetDeletion) {
    // Deferred: the call may come from inside this window's own events or timers.
    auto dispose = [deferWidgetDeletion](QObject* object) {
        if (deferWidgetDeletion)
            object->deleteLater();
        else
            delete object;
    };
    // Timers go first so that no WM_TIMER arrives for a window that is being taken down.
    for (auto& [timerId, timer] : timers) dispose(timer.release());
    timers.clear();
    if (owner->m_hWnd) UnregisterHandle(owner->m_hWnd);
    owner->m_hWnd = nullptr;
    if (postTarget) {
        // Disconnected so that a later deletion of the widget does not run the destroyed handler
        // against this object, which may already be gone by then.
        if (widget) QObject::disconnect(widget, nullptr, postTarget.get(), nullptr);
        dispose(postTarget.release());
    }
    // A second call returns here: the widget, postTarget and timers are already gone.
    if (!widget) return;
    QWidget* w = widget;
    widget = nullptr;
    // Hidden at once, so that a deferred deletion does not leave the window on screen until the
    // event loop runs.
    w->hide();
    dispose(w);
}

void WindowImpl::EnsureSurfaceSize() {
    if (!widget) return;
    // The image is at least 1 x 1; a widget of size 0 would give a null image.
    QSize size = widget->size().expandedTo(QSize(1, 1));
    qreal ratio =
        widget->devicePixelRatioF();  // sharp on high-density screens; coordinates stay logical
    if (!surface.isNull() && surface.deviceIndependentSize().toSize() == size &&
        surface.devicePixelRatio() == ratio)
        return;
    // The image holds device pixels but carries the ratio: a 200 x 100 widget at ratio 2 gets a
    // 400 x 200 image that painters still address as 200 x 100.
    QImage grown(size * ratio, QImage::Format_RGB32);
    grown.setDevicePixelRatio(ratio);
    grown.fill(widget->palette().color(QPalette::Window));
    // The old picture is copied to the top-left corner. The whole area is then invalidated with
    // erase, so WM_PAINT redraws it all anyway.
    if (!surface.isNull()) {
        QPainter p(&grown);
        p.drawImage(QPoint(0, 0), surface);
    }
    surface = grown;
    AddInvalid(QRegion(QRect(QPoint(0, 0), size)), true);
}

void WindowImpl::AddInvalid(const QRegion& region, bool erase) {
    if (!widget) return;
    // Clipped to the client area: on a 100 x 50 window, (-10,-10)-(20,20) leaves (0,0)-(20,20).
    // Regions wholly outside add nothing and queue no paint.
    QRegion inside = region.intersected(QRect(QPoint(0, 0), widget->size()));
    if (inside.isEmpty()) return;
    invalid += inside;
    // Erase is sticky: if any request since the last paint asked for it, the next paint clears
    // every invalid rectangle.
    eraseRequested = eraseRequested || erase;
    QueuePaint();
}

void WindowImpl::QueuePaint() {
    // Many invalidations before the event loop runs give one WM_PAINT. After Destroy, with no
    // postTarget, none is queued.
    if (paintQueued || !postTarget || invalid.isEmpty()) return;
    paintQueued = true;
    QMetaObject::invokeMethod(
        postTarget.get(),
        [this] {
            paintQueued = false;
            PaintPending();
        },
        Qt::QueuedConnection);
}

void WindowImpl::PaintPending() {
    // `inPaint` stops a nested WM_PAINT, for instance from UpdateWindow called inside OnPaint.
    if (invalid.isEmpty() || !widget || inPaint) return;
    EnsureSurfaceSize();
    if (eraseRequested) {
        QPainter p(&surface);
        QColor fill = widget->palette().color(QPalette::Window);  // the window class's background
        for (const QRect& r : invalid) p.fillRect(r, fill);
    }
    // `invalid` is emptied before the handler runs. What the handler invalidates while painting
    // collects afresh and is queued after it returns.
    paintRegion = invalid;
    invalid = QRegion();
    eraseRequested = false;
    inPaint = true;
    Dispatch(WM_PAINT, 0, 0);
    inPaint = false;
    // The handler may have destroyed the window, hence the check before Qt is asked to show the
    // painted region.
    if (widget) widget->update(paintRegion);  // show what was painted
    paintRegion = QRegion();
    QueuePaint();  // what the handler invalidated while it painted
}

void PaintAllPending() {
    std::vector<WindowImpl*> surfaces;
    {
        Registry& r = Handles();
        // The list is collected under the lock and painted after it is released. WM_PAINT handlers
        // may create or destroy windows, which take this non-recursive mutex again.
        std::lock_guard lock(r.mutex);
        for (auto& [h, impl] : r.windows)
            if (impl->kind == WindowKind::Surface) surfaces.push_back(impl);
    }
    // A window is painted only while it is still registered under its own handle; an earlier
    // handler in the loop may have destroyed it.
    for (WindowImpl* impl : surfaces)
        if (LookupHandle(impl->owner->m_hWnd) == impl) impl->PaintPending();
}

void WindowImpl::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // Mouse messages are those numbered from WM_MOUSEMOVE through WM_LBUTTONUP. For them
    // MouseWindow names this window while the handler runs, so SetCursor knows whose cursor it
    // sets.
    bool mouse = message >= WM_MOUSEMOVE && message <= WM_LBUTTONUP;
    WindowImpl* outer = MouseWindow();
    if (mouse) MouseWindow() = this;
    owner->WindowProc(message, wParam, lParam);
    // The outer value is restored, so a mouse handler that dispatches another mouse message leaves
    // the right window in place afterwards.
    if (mouse) MouseWindow() = outer;
}

WindowImpl*& MouseWindow() {
    // One variable for the whole process, not per thread: it is meaningful on the window thread
    // only.
    static WindowImpl* current = nullptr;
    return current;
}

bool HandleDialogKey(WindowImpl* impl, int qtKey) {
    // Escape acts as the Cancel button, with no control handle in lParam.
    if (qtKey == Qt::Key_Escape) {
        impl->owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    // Keys other than Escape, Return and Enter return false and are left to the caller.
    if (qtKey != Qt::Key_Return && qtKey != Qt::Key_Enter) return false;
    for (WindowImpl* child : ChildrenOf(impl->owner)) {
        // The first child whose low four style bits equal BS_DEFPUSHBUTTON, that is a Qt button
        // and still has a handle, is clicked with its own id and handle. With no such child, IDOK
        // is sent with lParam 0.
        if (child->kind == WindowKind::Control && (child->style & 0xF) == BS_DEFPUSHBUTTON &&
            qobject_cast<QAbstractButton*>(child->widget.data()) && child->owner->m_hWnd) {
            impl->owner->SendMessage(WM_COMMAND,
                                     MAKEWPARAM(static_cast<WORD>(child->id), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(child->owner->m_hWnd));
            return true;
        }
    }
    impl->owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
}

LPARAM PointParam(const QPointF& p) {
    // Rounded to whole pixels, then cut to 16 signed bits per coordinate, so GET_X_LPARAM gives
    // negatives back: x = -3 is stored as 0xFFFD and read as -3.
    QPoint q = p.toPoint();
    return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(q.x())),
                      static_cast<WORD>(static_cast<std::int16_t>(q.y())));
}

WPARAM MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    // Only the left and right buttons, Shift and Control are passed on; other buttons and
    // modifiers give no flag.
    WPARAM f = 0;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (modifiers & Qt::ShiftModifier) f |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

QColor ToQColor(COLORREF c) {
    // The Qt colour comes out opaque; FromQColor drops alpha.
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
COLORREF FromQColor(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}
QRect ToQRect(const RECT& r) {
    // RECT's right edge is exclusive, so the width is right - left: (10,20)-(30,40) becomes a 20 x
    // 20 QRect at (10,20).
    return QRect(QPoint(r.left, r.top), QSize(r.right - r.left, r.bottom - r.top));
}
CRect FromQRect(const QRect& r) {
    // Built from x + width rather than QRect::right(), which is inclusive and would make the
    // rectangle one pixel smaller.
    return CRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
}
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace gui::detail

using gui::detail::WindowImpl;
using gui::detail::WindowKind;

// A marker compared only by address, in SetWindowPos, to mean "put at the bottom".
const CWnd CWnd::wndBottom;

// Every CWnd owns a WindowImpl from construction. A window exists only after Attach gives it a
// widget.
CWnd::CWnd() : m_pImpl(std::make_unique<WindowImpl>(this)) {}

CWnd::~CWnd() = default;

CWnd* CWnd::FromHandle(HWND hWnd) {
    WindowImpl* impl = gui::detail::LookupHandle(hWnd);
    return impl ? impl->owner : nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The point is decoded for every message but is meaningful only for the mouse messages that
    // use it.
    CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), pt);
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(wParam), pt);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(static_cast<UINT>(wParam), pt);
        return 0;
    case WM_COMMAND:
        // A WM_COMMAND that OnCommand does not handle goes on to DefWindowProc.
        if (OnCommand(wParam, lParam)) return 0;
        break;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_QUERYENDSESSION:
        return OnQueryEndSession();
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM) {
    switch (message) {
    // These two messages are answered TRUE, so by default power events are accepted and the
    // session may end; any other message gives 0.
    case WM_POWERBROADCAST:
    case WM_QUERYENDSESSION:
        return TRUE;
    default:
        return 0;
    }
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return gui::detail::PostToHandle(m_hWnd, message, wParam, lParam);
}

BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return gui::detail::PostToHandle(hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Calls WindowProc directly, not through Dispatch, so a mouse message sent this way does not
    // set MouseWindow. Without a window the result is 0.
    return m_pImpl->Exists() ? WindowProc(message, wParam, lParam) : 0;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    if (!m_pImpl->Exists() || !m_pImpl->postTarget) return 0;
    // A second SetTimer with the same id reuses that timer and restarts it with the new interval.
    auto& timer = m_pImpl->timers[nIDEvent];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        WindowImpl* impl = m_pImpl.get();
        // postTarget is the context object, so the connection ends when postTarget is deleted.
        QObject::connect(timer.get(), &QTimer::timeout, impl->postTarget.get(),
                         [impl, nIDEvent] { impl->Dispatch(WM_TIMER, nIDEvent, 0); });
    }
    // Intervals below 10 ms are raised to 10: SetTimer(1, 0) fires about every 10 ms.
    timer->start(static_cast<int>(std::max<UINT>(nElapse, 10)));
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    auto it = m_pImpl->timers.find(nIDEvent);
    // An unknown id gives FALSE, so killing a timer twice is harmless.
    if (it == m_pImpl->timers.end()) return FALSE;
    it->second->stop();
    it->second.release()->deleteLater();  // may be inside its own timeout
    m_pImpl->timers.erase(it);
    return TRUE;
}

void CWnd::Invalidate(BOOL bErase) {
    InvalidateRect(nullptr, bErase);
}

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) {
    if (!m_pImpl->Exists()) return;
    QRect all(QPoint(0, 0), m_pImpl->widget->size());
    // Controls are repainted by Qt alone and bErase does not matter for them; only surfaces go
    // through the invalid region and WM_PAINT.
    if (m_pImpl->kind != WindowKind::Surface) {
        m_pImpl->widget->update(lpRect ? gui::detail::ToQRect(*lpRect) : all);
        return;
    }
    m_pImpl->AddInvalid(QRegion(lpRect ? gui::detail::ToQRect(*lpRect) : all), bErase != FALSE);
}

void CWnd::UpdateWindow() {
    if (!m_pImpl->Exists()) return;
    // A surface runs its pending WM_PAINT now, and the Qt update then shows the result.
    if (m_pImpl->kind == WindowKind::Surface) m_pImpl->PaintPending();
    m_pImpl->widget->update();
}

CDC* CWnd::GetDC() {
    // The caller owns the DC and hands it back to ReleaseDC, which deletes it.
    return m_pImpl->Exists() ? new CClientDC(this) : nullptr;
}

int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC) return 0;
    delete pDC;
    return 1;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (!m_pImpl->Exists()) return FALSE;
    QWidget* w = m_pImpl->widget;
    // isHidden reflects this widget's own state only, unlike isVisible, which also needs its
    // ancestors shown.
    BOOL wasVisible = !w->isHidden();
    switch (nCmdShow) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        w->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        w->showMaximized();
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        // Restoring a minimized or maximized top-level window gives it its normal size; anything
        // else is simply shown.
        if (w->isWindow() && (w->isMinimized() || w->isMaximized()))
            w->showNormal();
        else
            w->show();
        break;
    default:
        w->show();
        break;
    }
    BOOL nowVisible = !w->isHidden();
    // WM_SHOWWINDOW is sent only when the hidden state actually changed; the return value is the
    // state before.
    if (nowVisible != wasVisible) SendMessage(WM_SHOWWINDOW, static_cast<WPARAM>(nowVisible), 0);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_pImpl->Exists() && m_pImpl->widget->isVisible();
}
BOOL CWnd::IsIconic() const {
    return m_pImpl->Exists() && m_pImpl->widget->isMinimized();
}

namespace {

// The frame of a top-level window as the original platform counts it into the window rectangle:
// what the window manager draws around the client area, but at least the width of a fixed dialog
// frame on each side, so that a 450-pixel window holds a 440-pixel client area as it does there.
// Without decorations (no window manager, or before the window is shown) the frame is that
// border alone.
constexpr int kFixedFrame = 5;

QMargins DecorationMargins(const QWidget* w) {
    // Both rectangles are in the same inclusive Qt coordinates, so the differences are the
    // decoration widths; they are 0 while there is no decoration.
    QRect frame = w->frameGeometry();
    QRect client = w->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

QMargins FrameMargins(const QWidget* w) {
    QMargins d = DecorationMargins(w);
    return QMargins(std::max(d.left(), kFixedFrame), std::max(d.top(), kFixedFrame),
                    std::max(d.right(), kFixedFrame), std::max(d.bottom(), kFixedFrame));
}

void PlaceWidget(WindowImpl* impl, int x, int y, int cx, int cy, bool move, bool size) {
    QWidget* w = impl->widget;
    if (w->isWindow()) {
        // The size given is the window rectangle, frame included. At 450 x 300 with no
        // decorations, the client becomes 440 x 290 and a move places it 5 pixels in from x and y.
        QMargins m = FrameMargins(w);
        QSize client = w->size();
        if (size) {
            client = QSize(std::max(1, cx - m.left() - m.right()),
                           std::max(1, cy - m.top() - m.bottom()));
            // Only windows with WS_THICKFRAME stay resizable; any other top-level window gets a
            // fixed size.
            if (impl->style & WS_THICKFRAME)
                w->resize(client);
            else
                w->setFixedSize(client);
        }
        if (move)
            w->setGeometry(
                QRect(QPoint(x + m.left(), y + m.top()), client));  // the client area's place
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // For a combo box the height given counts the open list, but the widget keeps its closed
        // height. With a closed height of 24, items of 16 and cy = 124, the list shows (124 - 24)
        // / 16 = 6 entries, and at least 1.
        int closed = combo->sizeHint().height();
        int item = std::max(1, combo->fontMetrics().height() + 2);
        if (size) combo->setMaxVisibleItems(std::max(1, (cy - closed) / item));
        cy = closed;
    }
    QRect g = w->geometry();
    if (move) g.moveTo(x, y);
    // Negative sizes become 0 for child windows.
    if (size) g.setSize(QSize(std::max(0, cx), std::max(0, cy)));
    w->setGeometry(g);
}

}  // namespace

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
    if (m_pImpl->Exists()) PlaceWidget(m_pImpl.get(), x, y, nWidth, nHeight, true, true);
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
    if (lpRect)
        MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                   lpRect->bottom - lpRect->top, bRepaint);
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    if (!m_pImpl->Exists()) return FALSE;
    PlaceWidget(m_pImpl.get(), x, y, cx, cy, !(nFlags & SWP_NOMOVE), !(nFlags & SWP_NOSIZE));
    // Of the z-order targets, only wndBottom is handled, by lowering the widget among its
    // siblings.
    if (!(nFlags & SWP_NOZORDER) && pWndInsertAfter == &wndBottom) m_pImpl->widget->lower();
    if (nFlags & SWP_SHOWWINDOW) ShowWindow(SW_SHOW);
    if (nFlags & SWP_HIDEWINDOW) ShowWindow(SW_HIDE);
    return TRUE;
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    if (!lpRect) return;
    *lpRect = RECT{};
    if (!m_pImpl->Exists()) return;
    QWidget* w = m_pImpl->widget;
    // A top-level window reports its client geometry grown by FrameMargins; a child reports its
    // own size at its global position, with no frame.
    if (w->isWindow()) {
        *lpRect = gui::detail::FromQRect(w->geometry().marginsAdded(FrameMargins(w)));
        return;
    }
    *lpRect = gui::detail::FromQRect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (!lpRect) return;
    *lpRect = RECT{};
    // The client rectangle always starts at (0,0); with no window it stays all zero.
    if (m_pImpl->Exists())
        *lpRect = CRect(0, 0, m_pImpl->widget->width(), m_pImpl->widget->height());
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* lpwndpl) {
    if (!lpwndpl || !m_pImpl->Exists()) return FALSE;
    const RECT& r = lpwndpl->rcNormalPosition;
    PlaceWidget(m_pImpl.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, true, true);
    // showCmd equal to (UINT)-1 leaves the show state as it is.
    if (lpwndpl->showCmd != static_cast<UINT>(-1)) ShowWindow(static_cast<int>(lpwndpl->showCmd));
    return TRUE;
}

void CWnd::BringWindowToTop() {
    if (!m_pImpl->Exists()) return;
    // Acts on the top-level window that holds this one, restoring it first if minimized.
    QWidget* w = m_pImpl->widget->window();
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
}

void CWnd::SetWindowText(std::string_view text) {
    if (!m_pImpl->Exists()) return;
    QString t = gui::detail::FromUtf8(text);
    // Buttons keep their text as the label; other widgets keep it as the Qt window title. Text
    // goes in and comes out as UTF-8.
    if (auto* button = qobject_cast<QAbstractButton*>(m_pImpl->widget.data()))
        button->setText(t);
    else
        m_pImpl->widget->setWindowTitle(t);
}

std::string CWnd::GetWindowText() const {
    if (!m_pImpl->Exists()) return {};
    if (auto* button = qobject_cast<QAbstractButton*>(m_pImpl->widget.data()))
        return button->text().toStdString();
    return m_pImpl->widget->windowTitle().toStdString();
}

void CWnd::SetFont(CFont* pFont, BOOL) {
    // The pointer is stored even when there is no window yet, and it is not owned; GetFont returns
    // it as given.
    m_pImpl->font = pFont;
    if (!m_pImpl->Exists()) return;
    m_pImpl->widget->setFont(gui::detail::QtFontOf(pFont));
    if (auto* combo =
            qobject_cast<QComboBox*>(m_pImpl->widget.data()))  // the closed list fits its font
        combo->resize(combo->width(), combo->sizeHint().height());
}

CFont* CWnd::GetFont() const {
    return m_pImpl->font;
}

void CWnd::BeginWaitCursor() {
    // Each call pushes onto Qt's application-wide override cursor stack; EndWaitCursor pops only
    // as many as this window pushed.
    ++m_pImpl->waitCursorDepth;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void CWnd::EndWaitCursor() {
    if (m_pImpl->waitCursorDepth == 0) return;
    --m_pImpl->waitCursorDepth;
    QGuiApplication::restoreOverrideCursor();
}

CWnd* CWnd::GetParent() const {
    // The parent given at Attach, not the Qt parent widget.
    return m_pImpl->parent;
}

CFrameWnd* CWnd::GetParentFrame() const {
    for (CWnd* p = GetParent(); p; p = p->GetParent())
        if (auto* frame = dynamic_cast<CFrameWnd*>(p)) return frame;
    return nullptr;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    // Only direct children are searched, and among several with the same id the first in map order
    // wins.
    for (WindowImpl* child : gui::detail::ChildrenOf(this))
        if (child->id == nID) return child->owner;
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    return m_pImpl->id;
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
    // Does nothing when no child has that id or the child is not a CButton.
    if (auto* button = dynamic_cast<CButton*>(GetDlgItem(nIDButton))) button->SetCheck(nCheck);
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
    auto* button = dynamic_cast<CButton*>(GetDlgItem(nIDButton));
    return button ? button->GetCheck() : BST_UNCHECKED;
}

void CWnd::SetAccessibleContent(const AccessibleContent& content) {
    // Content equal to the stored one changes nothing and is not announced; `accessibleGeneration`
    // counts only real changes.
    if (m_pImpl->accessible == content) return;
    m_pImpl->accessible = content;
    ++m_pImpl->accessibleGeneration;
    if (m_pImpl->kind == gui::detail::WindowKind::Control && m_pImpl->widget) {
        m_pImpl->widget->setAccessibleName(
            gui::detail::DecodeText(content.name, content.charSet));  // announces itself
        return;
    }
    gui::detail::AnnounceAccessibleChange(m_pImpl.get());
}

const AccessibleContent& CWnd::GetAccessibleContent() const {
    return m_pImpl->accessible;
}

int CWnd::MessageBox(std::string_view text, std::string_view caption, UINT nType) {
    // The box's owner is this window's top-level widget, or nullptr when the window does not
    // exist.
    return gui::detail::ShowMessageBox(m_pImpl->TopLevel(), text, caption, nType);
}

int AfxMessageBox(std::string_view text, UINT nType) {
    CWnd* main = AfxGetMainWnd();
    // Owned by the main window when it exists, else by no window; the caption is left empty.
    return gui::detail::ShowMessageBox(
        main && main->Impl()->Exists() ? main->Impl()->TopLevel() : nullptr, text, {}, nType);
}

BOOL CWnd::DestroyWindow() {
    if (!m_pImpl->Exists()) return FALSE;
    // WM_DESTROY runs while the window and its children still exist; the registered direct
    // children are then taken down, deferred, before the window itself.
    SendMessage(WM_DESTROY);
    for (WindowImpl* child : gui::detail::ChildrenOf(this)) child->Destroy(true);
    m_pImpl->Destroy(true);
    CWinApp* app = AfxGetApp();
    // Destroying the main window ends the application's event loop.
    if (app && app->m_pMainWnd == this) QCoreApplication::quit();
    return TRUE;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    // Always TRUE: this DoDataExchange reports no failure.
    return TRUE;
}

int CWnd::OnCreate(LPCREATESTRUCT) {
    return 0;
}
void CWnd::OnDestroy() {}
void CWnd::OnShowWindow(BOOL, UINT) {}
void CWnd::OnPaint() {
    CPaintDC dc(this);
}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnLButtonDown(UINT, CPoint) {}
void CWnd::OnLButtonUp(UINT, CPoint) {}
void CWnd::OnMouseMove(UINT, CPoint) {}
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
void CWnd::OnClose() {
    // By default a close destroys the window.
    DestroyWindow();
}
BOOL CWnd::OnQueryEndSession() {
    return TRUE;
}
void CWnd::DoDataExchange(CDataExchange*) {}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Nothing happens when the member already has a window or the id has no pending template
    // control.
    if (!pDX || !pDX->m_pDlgWnd || rControl.m_hWnd) return;
    auto& pending = pDX->m_pDlgWnd->m_pImpl->templateControls;
    auto it = pending.find(nIDC);
    if (it == pending.end()) return;
    CWnd& made = *it->second;
    // The WindowImpls are swapped, so the registry entry, timers and handlers move with the widget
    // to the member. Only the `owner` back pointers need to be set again.
    std::swap(rControl.m_pImpl, made.m_pImpl);
    rControl.m_pImpl->owner = &rControl;
    made.m_pImpl->owner = &made;
    rControl.m_hWnd = made.m_hWnd;
    made.m_hWnd = nullptr;
    // Erasing deletes the placeholder, which now holds the member's empty WindowImpl.
    pending.erase(it);
}

HCURSOR SetCursor(HCURSOR hCursor) {
    // The cursor belongs to the window whose mouse message is being handled, else to the window
    // under the mouse.
    WindowImpl* target = gui::detail::MouseWindow();
    QWidget* w = target ? target->widget.data() : QApplication::widgetAt(QCursor::pos());
    // Outside a mouse handler, the previous cursor is reported as nullptr and the new one is not
    // recorded on any window.
    HCURSOR before = target ? target->cursor : nullptr;
    if (target) target->cursor = hCursor;
    if (w) {
        if (hCursor)
            w->setCursor(gui::detail::CursorOf(hCursor));
        else
            w->unsetCursor();
    }
    return before;
}

int GetSystemMetrics(int nIndex) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, a 1024 x 768 screen is assumed; borders count 1 pixel and every other
    // metric is 0.
    QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    switch (nIndex) {
    case SM_CXSCREEN:
        return g.width();
    case SM_CYSCREEN:
        return g.height();
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    default:
        return 0;
    }
}

CWaitCursor::CWaitCursor() {
    // Pushes and pops the same application-wide override cursor stack as BeginWaitCursor, but is
    // not counted in any window's depth.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}
CWaitCursor::~CWaitCursor() {
    QGuiApplication::restoreOverrideCursor();
}
