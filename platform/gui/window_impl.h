// Internal: what a CWnd holds on the Qt side, the handle registry and the hooks the test support
// uses. Included by the layer's own sources only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/gui/wnd.h"

class CDialog;

namespace gui::detail {

enum class WindowKind { None, Surface, Control };

struct WindowImpl {
    explicit WindowImpl(CWnd* owner) : owner(owner) {}
    ~WindowImpl();

    // Creates the handle for a widget made by the caller; the widget belongs to this window.
    void Attach(QWidget* w, WindowKind k, CWnd* parentWnd, int ctrlId, DWORD ctrlStyle);
    // Unregisters the handle, stops the timers and deletes the widget (later when inside its
    // events).
    void Destroy(bool deferWidgetDeletion);
    bool Exists() const { return !widget.isNull(); }

    // Painting of surfaces. The window's picture is drawn into `surface` by WM_PAINT, which runs
    // from the event loop like any queued message, never inside a Qt paint event: a handler may
    // then move controls, write the status bar or run a modal loop. Qt's paint event only shows
    // the surface.
    void EnsureSurfaceSize();
    void AddInvalid(const QRegion& region, bool erase);
    void QueuePaint();    // one WM_PAINT later from the event loop, when something is invalid
    void PaintPending();  // sends WM_PAINT now when something is invalid (not from inside WM_PAINT)
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    // The top-level Qt window this window is in.
    QWidget* TopLevel() const { return widget ? widget->window() : nullptr; }

    CWnd* owner;
    QPointer<QWidget> widget;
    std::unique_ptr<QObject> postTarget;  // receives queued calls; lives as long as the handle
    WindowKind kind = WindowKind::None;
    CWnd* parent = nullptr;
    int id = 0;
    DWORD style = 0;
    CFont* font = nullptr;
    HCURSOR cursor = nullptr;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
    // Controls made from a template and not (yet) bound to a member by DDX_Control.
    std::map<int, std::unique_ptr<CWnd>> templateControls;

    QImage surface;
    QRegion invalid;
    bool eraseRequested = false;
    QRegion paintRegion;  // during WM_PAINT: what is being painted
    bool inPaint = false;
    bool paintQueued = false;
    int waitCursorDepth = 0;
    std::function<void()> onResized;  // frames lay out their children
    AccessibleContent accessible;
    int accessibleGeneration = 0;  // counts changes of `accessible`
};

// The accessibility interfaces of painted windows and of the layer's buttons (accessible.cpp).
void InstallAccessibleFactory();
void AnnounceAccessibleChange(WindowImpl* impl);
// A button of the layer, marked before anyone can ask for its interface: a reader's press or
// toggle clicks it, so that its owner hears of it.
void MarkAccessibleButton(QWidget* button);

// Handle registry (thread-safe).
HWND RegisterHandle(WindowImpl* impl);
void UnregisterHandle(HWND hwnd);
WindowImpl* LookupHandle(HWND hwnd);  // window thread only
// Every window whose parent is `parent` (window thread only).
std::vector<WindowImpl*> ChildrenOf(const CWnd* parent);
// Every top-level window (window thread only).
std::vector<WindowImpl*> TopLevelWindows();
// Sends the WM_PAINT every window still waits for (window thread only; before a grab).
void PaintAllPending();

// Conversions.
QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
QRect ToQRect(const RECT& r);
CRect FromQRect(const QRect& r);
QString DecodeText(std::string_view bytes, BYTE charSet);
QString FromUtf8(std::string_view text);
QFont QtFontOf(const CFont* font);  // the layer's default font for nullptr / empty
// The text cell of a font as the program sees it: height (ascent + descent) and ascent in pixels,
// by the metrics of the face asked for (see fonts.cpp), which a substitute may not share.
struct FontCell {
    int height = 16;
    int ascent = 13;
};
FontCell CellOf(const CFont* font);
// Text as TextOut draws it: the code-page bytes in Unicode, prepared for a left-to-right base
// direction (see gdi.cpp).
QString DrawnText(std::string_view bytes, BYTE charSet);
BYTE CharSetOf(const CFont* font);

// Test hooks.
void SetModalHook(std::function<void(CDialog&)> hook);
std::function<void(CDialog&)> TakeModalHook();
using MessageBoxHook = std::function<int(std::string_view, std::string_view, UINT)>;
void SetMessageBoxHook(MessageBoxHook hook);
int ShowMessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT type);
bool AskEndSession();  // WM_QUERYENDSESSION to the main window
QCursor CursorOf(HCURSOR cursor);
HCURSOR LoadCursorResource(int id);
HCURSOR StandardCursor(int idc);
// The window whose mouse message is being handled (nullptr outside mouse handlers).
WindowImpl*& MouseWindow();

// Instance lock servers and the session guard, run while CWinApp::Run runs.
void StartInstanceServers();
void StopInstanceServers();

}  // namespace gui::detail
