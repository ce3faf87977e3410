// Test support: the Qt application, input at coordinates, grabs, modal runs, message boxes.
#include "platform/gui/testing.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/gui/docview.h"
#include "platform/gui/window_impl.h"

namespace gui::testing {
namespace {

// May be null when the window has no widget; the callers below check for that.
QWidget* WidgetOf(CWnd& wnd) {
    return wnd.Impl()->widget.data();
}

QPoint At(CPoint p) {
    return QPoint(p.x, p.y);
}

}  // namespace

namespace {

// Function-local: test programs set the report from their own static initialisers.
struct PaintWarningSink {
    std::mutex mutex;
    std::function<void(const std::string&)> report;
    QtMessageHandler previous = nullptr;
};

PaintWarningSink& Sink() {
    static PaintWarningSink* sink =
        new PaintWarningSink;  // lives as long as the process: late warnings
    return *sink;
}

void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    PaintWarningSink& sink = Sink();
    // Every message still goes to the handler installed before, or to standard error, so
    // installing the sink silences nothing.
    if (sink.previous)
        sink.previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // Debug and info messages are never reported.
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    const std::string text = message.toStdString();
    if (!IsPaintWarning(text)) return;
    // The report is copied under the lock and called outside it, so a report that logs or calls
    // OnPaintWarning does not deadlock.
    std::function<void(const std::string&)> report;
    {
        std::lock_guard lock(sink.mutex);
        report = sink.report;
    }
    if (report) report(text);
}

}  // namespace

bool IsPaintWarning(std::string_view message) {
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    // A message counts when it contains any of the words, letter case ignored: "QWidget::repaint:
    // Recursive repaint detected" matches through "paint".
    for (const char* word :
         {"paint", "QPainter", "backing store", "BackingStore", "QWidget::render"})
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

void OnPaintWarning(std::function<void(const std::string& message)> report) {
    PaintWarningSink& sink = Sink();
    std::lock_guard lock(sink.mutex);
    sink.report = std::move(report);
    // The handler is installed only once; a second install would record MessageHandler itself as
    // previous and forward each message to itself without end. A later call only replaces the
    // report.
    static const bool installed = [&sink] {
        sink.previous = qInstallMessageHandler(MessageHandler);
        return true;
    }();
    (void)installed;
}

void EnsureApplication() {
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "vqupdate-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        static auto* app = new QApplication(argc, argv);  // lives as long as the test program
        (void)app;
        // Closing the last test window must not quit the application that later tests reuse.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    if (!AfxGetApp()) {
        static auto* fallback = new CWinApp;  // registers itself; lives as long as the test program
        (void)fallback;
    }
}

std::string PlatformName() {
    return QGuiApplication::platformName().toStdString();
}

void ProcessEvents(int ms) {
    QElapsedTimer t;
    t.start();
    // At least one pass runs even for ms 0. DeferredDelete events are sent by hand because
    // processEvents does not deliver deleteLater's deletions; the 1 ms sleep applies only when
    // waiting.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ms > 0) QThread::msleep(1);
    } while (t.elapsed() < ms);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // done is tested before any event is processed, so a condition already true returns at once;
    // false means the timeout passed with done still false.
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

namespace {

// The top-level Qt window of a shown window and the point in its coordinates; null when the
// window is not shown (its widget then takes the event directly).
QWindow* WindowAt(QWidget* w, CPoint point, QPoint& at) {
    // Sending through the QWindow lets Qt deliver the press as a real one, to whatever child lies
    // under the point. A widget at (10, 20) in its window with point (5, 5) gives at = (15, 25).
    QWindow* window = w->window()->windowHandle();
    if (!window || !window->isVisible()) return nullptr;
    at = w->mapTo(w->window(), At(point));
    return window;
}

}  // namespace

void MouseDown(CWnd& wnd, CPoint point) {
    QWidget* w = WidgetOf(wnd);
    if (!w) return;
    QPoint at;
    if (QWindow* window = WindowAt(w, point, at))
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, At(point));
}

void MouseUp(CWnd& wnd, CPoint point) {
    QWidget* w = WidgetOf(wnd);
    if (!w) return;
    QPoint at;
    if (QWindow* window = WindowAt(w, point, at))
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, At(point));
}

void MouseMove(CWnd& wnd, CPoint point) {
    QWidget* w = WidgetOf(wnd);
    if (!w) return;
    // The move goes straight to the widget, without a QWindow, with no button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(At(point)), w->mapToGlobal(QPointF(At(point))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void Click(CWnd& wnd, CPoint point) {
    MouseDown(wnd, point);
    MouseUp(wnd, point);
}

void ChooseListEntry(CWnd& comboBox, int nIndex) {
    auto* combo = qobject_cast<QComboBox*>(WidgetOf(comboBox));
    // A control that is not a combo box, or an index outside 0..count-1, is ignored.
    if (!combo || nIndex < 0 || nIndex >= combo->count()) return;
    combo->setCurrentIndex(nIndex);
    // setCurrentIndex alone signals only currentIndexChanged; activated, which Qt emits for user
    // choices, is emitted by hand.
    emit combo->activated(nIndex);  // what a choice in the opened list reports
}

bool IsListOpen(CWnd& comboBox) {
    auto* combo = qobject_cast<QComboBox*>(WidgetOf(comboBox));
    return combo && combo->view() && combo->view()->isVisible();
}

void CloseList(CWnd& comboBox) {
    if (auto* combo = qobject_cast<QComboBox*>(WidgetOf(comboBox))) combo->hidePopup();
}

CRect ChildRect(CWnd& child) {
    QWidget* w = WidgetOf(child);
    // Geometry in the parent's coordinates; an empty rect when there is no widget.
    return w ? detail::FromQRect(w->geometry()) : CRect();
}

void ClickControl(CWnd& control) {
    // Only QAbstractButton controls react; click() emits the same signals a mouse click does.
    if (auto* button = qobject_cast<QAbstractButton*>(WidgetOf(control))) button->click();
}

void PressKey(CWnd& wnd, Key key) {
    QWidget* w = WidgetOf(wnd);
    if (!w) return;
    // Any key other than Enter, Escape and Tab presses Space.
    Qt::Key k = key == Key::Enter    ? Qt::Key_Return
                : key == Key::Escape ? Qt::Key_Escape
                : key == Key::Tab    ? Qt::Key_Tab
                                     : Qt::Key_Space;
    QTest::keyClick(w, k);
}

void RequestClose(CWnd& wnd) {
    // Closes the top-level window as a user would; a Surface turns that into WM_CLOSE and ignores
    // the close itself.
    if (QWidget* w = WidgetOf(wnd)) w->window()->close();
}

bool QueryEndSession() {
    return detail::AskEndSession();
}

HCURSOR CurrentCursor(CWnd& wnd) {
    return wnd.Impl()->cursor;
}

bool IsActiveWindow(CWnd& wnd) {
    QWidget* w = WidgetOf(wnd);
    return w && w->window()->isActiveWindow();
}

COLORREF WindowImage::Pixel(int x, int y) const {
    // Pixels are stored row by row. Outside the image the result is 0xFFFFFFFF, which no RGB
    // COLORREF has, since those keep the top byte zero.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
}

bool WindowImage::SavePng(const std::string& path) const {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            COLORREF c = Pixel(x, y);
            image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
    return image.save(QString::fromStdString(path), "PNG");
}

int WindowImage::CountDiffering(const RECT& rect, COLORREF color, int tolerance) const {
    int count = 0;
    // Right and bottom are exclusive, and pixels outside the image are skipped, not counted. A
    // pixel differs when any channel is off by more than tolerance: against (200, 200, 200) with
    // tolerance 8, (209, 200, 200) counts and (208, 195, 200) does not.
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            COLORREF c = Pixel(x, y);
            if (c == 0xFFFFFFFF) continue;
            if (std::abs(GetRValue(c) - GetRValue(color)) > tolerance ||
                std::abs(GetGValue(c) - GetGValue(color)) > tolerance ||
                std::abs(GetBValue(c) - GetBValue(color)) > tolerance)
                ++count;
        }
    return count;
}

namespace {

WindowImage ToWindowImage(QImage image, QSize logical) {
    WindowImage out;
    image = image.convertToFormat(QImage::Format_RGB32);
    // At device pixel ratio 2 a 440 x 429 widget grabs as 880 x 858; nearest-pixel scaling brings
    // it back to logical size unless devicePixels asked for the grab's own size.
    if (image.size() != logical)
        image = image.scaled(logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    out.width = image.width();
    out.height = image.height();
    out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(detail::FromQColor(image.pixelColor(x, y)));
    return out;
}

}  // namespace

WindowImage Grab(CWnd& wnd, bool devicePixels) {
    QWidget* w = WidgetOf(wnd);
    if (!w) return {};
    // Pending WM_PAINT messages run first: the widget only shows the image that handlers draw
    // into, and those paints come from the event loop, not from grab().
    detail::PaintAllPending();
    QImage image = w->grab().toImage();
    return ToWindowImage(image, devicePixels ? image.size() : w->size());
}

WindowImage GrabScreen(CWnd& wnd, bool devicePixels) {
    QWidget* w = WidgetOf(wnd);
    QScreen* screen = w ? w->screen() : nullptr;
    if (!screen) return {};
    // grabWindow(0, ...) takes screen-relative coordinates, so the widget's global origin is made
    // relative to the screen. This reads what the screen shows, overlapping windows included.
    const QPoint origin = w->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    QImage image = screen->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
    return ToWindowImage(image, devicePixels ? image.size() : w->size());
}

bool CanGrabScreen() {
    // False only on the offscreen platform at a ratio other than 1.
    return QGuiApplication::platformName() != QLatin1String("offscreen") ||
           DevicePixelRatio() == 1.0;
}

double DevicePixelRatio() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

std::string ScreenshotDir(std::string_view fallbackRoot) {
    // VQ_BINARY_DIR wins unless unset or empty; at ratio 2 the shots go to .../screenshots/2x. An
    // empty result means the directory could not be made.
    const char* root = std::getenv("VQ_BINARY_DIR");
    QString dir = (root && *root ? QString::fromUtf8(root) : detail::FromUtf8(fallbackRoot)) +
                  QStringLiteral("/screenshots");
    const double ratio = DevicePixelRatio();
    if (ratio != 1.0) dir += QLatin1Char('/') + QString::number(ratio) + QLatin1Char('x');
    return QDir().mkpath(dir) ? dir.toStdString() : std::string();
}

std::string SaveScreenshot(CWnd& wnd, std::string_view name) {
    const std::string dir = ScreenshotDir();
    if (dir.empty()) return {};
    // A name such as "wizard/start" gives .../wizard/start.png, so its directory is made too; the
    // grab keeps device pixels.
    std::string path = dir + "/" + std::string(name) + ".png";
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());  // names may hold directories
    return Grab(wnd, true).SavePng(path) ? path : std::string();
}

namespace {

std::string RoleName(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Client:
        return "client";
    case QAccessible::Window:
        return "window";
    case QAccessible::Dialog:
        return "dialog";
    case QAccessible::Button:
        return "button";
    case QAccessible::ProgressBar:
        return "progress bar";
    case QAccessible::ComboBox:
        return "combo box";
    case QAccessible::RadioButton:
        return "radio button";
    case QAccessible::StatusBar:
        return "status bar";
    case QAccessible::StaticText:
        return "text";
    default:
        return "other";
    }
}

AccessibleNode NodeOf(QAccessibleInterface* iface, int depth) {
    AccessibleNode node;
    // An invalid interface gives a node with empty role and name.
    if (!iface || !iface->isValid()) return node;
    node.role = RoleName(iface->role());
    node.name = iface->text(QAccessible::Name).toStdString();
    node.description = iface->text(QAccessible::Description).toStdString();
    if (QAccessibleValueInterface* value = iface->valueInterface())
        node.value = value->currentValue().toString().toStdString();
    const QAccessible::State state = iface->state();
    node.invisible = state.invisible;
    node.disabled = state.disabled;
    node.checkable = state.checkable;
    node.checked = state.checked;
    // Children are read only down to depth 4, so a tree has at most five levels.
    if (depth < 4)
        for (int i = 0; i < iface->childCount(); ++i)
            node.children.push_back(NodeOf(iface->child(i), depth + 1));
    return node;
}

}  // namespace

const AccessibleNode* AccessibleNode::Find(std::string_view wantedRole,
                                           std::string_view wantedName) const {
    // Depth-first, the node itself before its children; the first match wins, and an empty
    // wantedName matches any name.
    if (role == wantedRole && (wantedName.empty() || name == wantedName)) return this;
    for (const AccessibleNode& child : children)
        if (const AccessibleNode* found = child.Find(wantedRole, wantedName)) return found;
    return nullptr;
}

AccessibleNode AccessibleTree(CWnd& wnd) {
    detail::PaintAllPending();
    QWidget* w = WidgetOf(wnd);
    return w ? NodeOf(QAccessible::queryAccessibleInterface(w), 0) : AccessibleNode{};
}

bool PressAccessibleButton(CWnd& wnd, std::string_view name) {
    detail::PaintAllPending();
    QWidget* w = WidgetOf(wnd);
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    if (!iface) return false;
    // Only direct children are searched. The first Button or RadioButton named exactly name
    // decides: press is tried before toggle, and if it offers neither, false returns without
    // looking at later children.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child ||
            (child->role() != QAccessible::Button && child->role() != QAccessible::RadioButton) ||
            child->text(QAccessible::Name).toStdString() != name)
            continue;
        QAccessibleActionInterface* action = child->actionInterface();
        const QStringList offered = action ? action->actionNames() : QStringList();
        for (const QString& wanted : {QAccessibleActionInterface::pressAction(),
                                      QAccessibleActionInterface::toggleAction()}) {
            if (!offered.contains(wanted)) continue;
            action->doAction(wanted);
            return true;
        }
        return false;
    }
    return false;
}

bool SaveContactSheet(const std::vector<std::pair<std::string, std::string>>& labelledPictures,
                      const std::string& path, int columns) {
    std::vector<std::pair<QString, QImage>> tiles;
    QSize cell(1, 1);
    for (const auto& [label, file] : labelledPictures) {
        QImage image(QString::fromStdString(file));
        if (image.isNull()) continue;
        // Each cell is as wide as the widest picture and as tall as the tallest, at least 1 x 1;
        // files that do not load are skipped.
        cell = cell.expandedTo(image.size());
        tiles.emplace_back(QString::fromStdString(label), image);
    }
    if (tiles.empty() || columns <= 0) return false;
    constexpr int kLabel = 22;
    constexpr int kGap = 8;
    // 5 pictures of 440 x 429 in 2 columns give 3 rows and a sheet of (448 * 2 + 8) x (459 * 3 +
    // 8) = 904 x 1385. Picture 3 lands at column 1, row 1, at x 456, y 467, with its label in the
    // 22-pixel strip below.
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    QImage sheet((cell.width() + kGap) * columns + kGap,
                 (cell.height() + kLabel + kGap) * rows + kGap, QImage::Format_RGB32);
    sheet.fill(QColor(96, 96, 96));
    QPainter p(&sheet);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::white);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const int x =
            kGap + static_cast<int>(i % static_cast<std::size_t>(columns)) * (cell.width() + kGap);
        const int y = kGap + static_cast<int>(i / static_cast<std::size_t>(columns)) *
                                 (cell.height() + kLabel + kGap);
        p.drawImage(QPoint(x, y), tiles[i].second);
        p.drawText(QRect(x, y + cell.height(), cell.width(), kLabel), Qt::AlignCenter,
                   tiles[i].first);
    }
    // The painter is ended before saving, so the sheet holds everything drawn.
    p.end();
    return sheet.save(QString::fromStdString(path), "PNG");
}

void OnNextModal(std::function<void(CDialog&)> action) {
    detail::SetModalHook(std::move(action));
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    // The handler becomes the hook ShowMessageBox consults: while it is set, its answer is
    // returned and no dialog is shown.
    detail::SetMessageBoxHook(std::move(handler));
}

}  // namespace gui::testing
