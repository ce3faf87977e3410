// Test support for code built on the window framework (library platform_gui_testing). Tests run
// the real widgets on the offscreen platform (QT_QPA_PLATFORM=offscreen) and act as a user would:
// they click and press keys at coordinates, run modal dialogs, and grab what a window shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gui/types.h"

class CWnd;
class CDialog;

namespace gui::testing {

// Creates the Qt application once (and a plain CWinApp when the test program has none).
void EnsureApplication();

// Qt's warnings about painting ("QWidget::repaint: Recursive repaint detected", "QPainter::begin:
// ...", "paintEngine: Should no longer be called", backing-store trouble) go to `report` as well
// as to standard error, from whichever thread issued them. Test programs pass a function that
// fails the running test; nullptr only prints them. Other messages are printed as before.
void OnPaintWarning(std::function<void(const std::string& message)> report);
// Whether a Qt message is one of those warnings.
bool IsPaintWarning(std::string_view message);
// The Qt platform the windows run on ("offscreen", "xcb", ...).
std::string PlatformName();
// Runs the event loop for about ms milliseconds (posted messages, timers, paints).
void ProcessEvents(int ms = 0);
// Runs the event loop until done() is true or timeoutMs passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Mouse input at client coordinates of the window, delivered as the window system delivers it: in
// device pixels to the top-level window, scaled back and given to the window or control under the
// point (windows a modal dialog blocks get none).
void MouseDown(CWnd& wnd, CPoint point);
void MouseUp(CWnd& wnd, CPoint point);
void MouseMove(CWnd& wnd, CPoint point);
void Click(CWnd& wnd, CPoint point);  // down and up at the same point
// The user picks entry nIndex of a drop-down list (CBN_SELCHANGE follows).
void ChooseListEntry(CWnd& comboBox, int nIndex);
// Whether the drop-down list shows its entries (a click on it opens them); CloseList closes them.
bool IsListOpen(CWnd& comboBox);
void CloseList(CWnd& comboBox);
// A click on a button or radio button control.
void ClickControl(CWnd& control);

enum class Key { Enter, Escape, Tab, Space };
void PressKey(CWnd& wnd, Key key);
// The close box (or Alt+F4) of a top-level window: WM_CLOSE through the window system.
void RequestClose(CWnd& wnd);
// The session manager asks whether the session may end; returns the answer.
bool QueryEndSession();

// The cursor the window shows now (nullptr: the standard arrow).
HCURSOR CurrentCursor(CWnd& wnd);
bool IsActiveWindow(CWnd& wnd);

// Where a child window lies in its parent's client area.
CRect ChildRect(CWnd& child);

// What a window shows, children included, in its own (logical) pixels.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;        // row by row
    COLORREF Pixel(int x, int y) const;  // 0xFFFFFFFF outside
    bool SavePng(const std::string& path) const;
    // Number of pixels in the rectangle whose colour differs from `color` by more than tolerance in
    // some channel.
    int CountDiffering(const RECT& rect, COLORREF color, int tolerance = 0) const;
};
// devicePixels: at the screen's resolution (twice the size at a scale factor of 2), for pictures
// a person looks at; otherwise in logical pixels, as the window's coordinates count.
WindowImage Grab(CWnd& wnd, bool devicePixels = false);
// What the display server shows where the window's client area is (windows above it included),
// read back from the screen; on the offscreen platform, what its backing stores hold. Unlike
// Grab it paints nothing: it shows whether what the window painted reached the screen.
WindowImage GrabScreen(CWnd& wnd, bool devicePixels = false);
// Whether GrabScreen reads what is shown: not on the offscreen platform at a scale factor other
// than 1, whose screen keeps the windows' areas in logical pixels and so reads the wrong ones.
bool CanGrabScreen();
// Device pixels per logical pixel of the screen (2 at QT_SCALE_FACTOR=2 or on a 192-dpi screen).
double DevicePixelRatio();
// Where pictures a person looks at go: <root>/screenshots, root being $VQ_BINARY_DIR or else
// `fallbackRoot`; on a screen of another ratio below that in "<ratio>x" ("2x"), so that the
// pictures of each scale lie side by side. Created; empty when it cannot be.
std::string ScreenshotDir(std::string_view fallbackRoot = ".");
// Saves Grab(wnd, true) as ScreenshotDir()/<name>.png (name may hold directories); returns the
// path, empty on failure.
std::string SaveScreenshot(CWnd& wnd, std::string_view name);

// The window's node of the accessibility tree as a screen reader reads it, with its children.
struct AccessibleNode {
    std::string
        role;  // "client", "window", "dialog", "button", "progress bar", "combo box", "other"...
    std::string name;
    std::string description;
    std::string value;  // a progress bar's position
    bool invisible = false;
    bool disabled = false;
    bool checkable = false;  // radio buttons
    bool checked = false;
    std::vector<AccessibleNode> children;
    // The first node below this one (itself included) of the role and name (any name when empty).
    const AccessibleNode* Find(std::string_view role, std::string_view name = {}) const;
};
AccessibleNode AccessibleTree(CWnd& wnd);
// Presses the window's accessible button or radio button of that name as a screen reader would
// (by its press or toggle action); false when there is none or it offers neither action.
bool PressAccessibleButton(CWnd& wnd, std::string_view name);

// Puts the pictures (PNG files) side by side, `columns` to a row, each with its label under it,
// into one PNG a person can take in at a glance. False when nothing could be read or written.
bool SaveContactSheet(const std::vector<std::pair<std::string, std::string>>& labelledPictures,
                      const std::string& path, int columns);

// Calls action once, from inside the next CDialog::DoModal loop, when the dialog is shown. The
// action may click into it, grab it, end it (message boxes: SetMessageBoxHandler).
void OnNextModal(std::function<void(CDialog&)> action);

// Message boxes: while a handler is set, no box is shown; the handler gets text, caption and type
// and returns the answer. nullptr restores real boxes.
using MessageBoxHandler =
    std::function<int(std::string_view text, std::string_view caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace gui::testing
