// The device context: drawing with the state the callers set, into a window's surface or an image.
#include "platform/gui/gdi.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <cstring>

#include "platform/gui/recording_dc.h"
#include "platform/gui/window_impl.h"

namespace gui::detail {

// Where a DC draws: an image (a window's surface or its own), optionally clipped.
struct DcTarget {
    // Called afresh each time a Paint opens, so every drawing call looks up the current surface;
    // when it returns null, or a null image, that call draws nothing.
    std::function<QImage*()> image;
    // Applied only when clipped is set, so the default empty region does not restrict a client or
    // recording DC.
    QRegion clip;
    bool clipped = false;
    // Receives, once per drawing call, the union of the rectangles that call touched; it is never
    // called when nothing was touched.
    std::function<void(const QRect&)> drawn;  // tell the window what changed
    // Backing image for a DC that draws into its own image instead of a window's surface; the
    // recording DC's image getter points here.
    QImage own;
};

// Present only on a recording DC; Record returns at once when it is absent, so other DCs keep no
// history.
struct DcRecorder {
    std::vector<DcCall> calls;
};

namespace {

// Opens a painter on the target for one call; null painter when there is nothing to draw on.
class Paint {
public:
    // The painter begins only on a real, non-null image; otherwise ok() stays false and every
    // caller skips its drawing while still returning normally.
    explicit Paint(DcTarget& t) : m_target(t), m_image(t.image ? t.image() : nullptr) {
        if (!m_image || m_image->isNull()) return;
        m_painter.begin(m_image);
        if (t.clipped) m_painter.setClipRegion(t.clip);
    }
    // Ends the painter before reporting, so the image holds the finished pixels when the window is
    // told; nothing is reported for a call that touched nothing.
    ~Paint() {
        if (m_painter.isActive()) m_painter.end();
        if (m_dirty.isValid() && m_target.drawn) m_target.drawn(m_dirty);
    }
    bool ok() const { return m_painter.isActive(); }
    QPainter& p() { return m_painter; }
    // Starting from an invalid QRect, the first union is just r, and each later one grows the
    // dirty box to cover all the rectangles.
    void Touch(const QRect& r) { m_dirty = m_dirty.united(r); }

private:
    DcTarget& m_target;
    QImage* m_image;
    QPainter m_painter;
    QRect m_dirty;
};

// Only the strong right-to-left classes count; digits, spaces and punctuation do not, so they
// never widen the phrase that DrawnText wraps.
bool IsRightToLeft(QChar c) {
    const QChar::Direction d = c.direction();
    return d == QChar::DirR || d == QChar::DirAL;
}

// One line of text laid out for a left-to-right base direction.
class TextLine {
public:
    // Forcing a left-to-right base and no wrapping gives a single line for the whole text. Placing
    // it at the origin lets Draw turn the line's own ascent into a top edge.
    TextLine(const QString& text, const QFont& font) : m_layout(text, font) {
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        if (m_line.isValid()) m_line.setPosition(QPointF(0, 0));
        m_layout.endLayout();
    }
    // Rounds the natural width up, so a 40.2-pixel line measures 41; with no valid line the width
    // is 0.
    int Width() const {
        return m_line.isValid() ? static_cast<int>(std::ceil(m_line.naturalTextWidth())) : 0;
    }
    // Draws with the base line at (left, baseline).
    void Draw(QPainter& p, int left, int baseline) const {
        // Shifts up by the Qt line's ascent, so the glyph base line falls on the base line the
        // caller computed from FontCell, even where Qt's metrics differ from the cell's.
        if (m_line.isValid()) m_layout.draw(&p, QPointF(left, baseline - m_line.ascent()));
    }

private:
    QTextLayout m_layout;
    QTextLine m_line;
};

// Marks only what was filled as dirty; a missing painter or empty rectangle leaves the dirty box
// unchanged.
void Fill(Paint& paint, const QRect& r, COLORREF color) {
    if (!paint.ok() || r.isEmpty()) return;
    paint.p().fillRect(r, ToQColor(color));
    paint.Touch(r);
}

}  // namespace

// TextOut of the original platform lays a line out left to right; the screens compose their
// right-to-left lines for that (a port number put before a Hebrew text stands left of it and is
// read last). Within such a line, the right-to-left phrase from its first to its last
// right-to-left letter, with what follows it up to a number, is kept together as one right-to-left
// unit: a Latin word inside or at the end of the phrase, such as "COM" in "Checking COM port",
// stays where its translator put it instead of drifting to the other end of the line, and a
// number composed before or after the phrase keeps its side.
QString DrawnText(std::string_view bytes, BYTE charSet) {
    // Worked case, with R standing for right-to-left letters: "12 RRR def 34" gives first 3 and
    // last 5; end walks to the digit at 11 and backs over the space to 10, so the isolate wraps
    // "RRR def" and both numbers keep their sides.
    QString text = DecodeText(bytes, charSet);
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsRightToLeft(text[i])) continue;
        if (first < 0) first = i;
        last = i;
    }
    // Text with no right-to-left letter is returned exactly as decoded.
    if (first < 0) return text;
    qsizetype end = last + 1;
    while (end < text.size() && !text[end].isDigit()) ++end;
    while (end > last + 1 && text[end - 1].isSpace()) --end;
    // Inserting at end first keeps the index first valid for the second insertion.
    text.insert(end, QChar(0x2069));    // POP DIRECTIONAL ISOLATE
    text.insert(first, QChar(0x2067));  // RIGHT-TO-LEFT ISOLATE
    return text;
}

}  // namespace gui::detail

using gui::detail::DcTarget;
using gui::detail::Paint;
using gui::detail::ToQColor;

// A brush can be created once; a second create fails until DeleteObject clears it.
BOOL CBrush::CreateSolidBrush(COLORREF color) {
    if (m_bCreated) return FALSE;
    m_bCreated = true;
    m_color = color;
    return TRUE;
}

// Reports whether the brush was created; the color stays as it was.
BOOL CBrush::DeleteObject() {
    BOOL was = m_bCreated;
    m_bCreated = false;
    return was;
}

// Copies the entries. It fails while the palette already holds any, and on a null pointer or a
// count of zero or less.
BOOL CPalette::CreatePalette(const PALETTEENTRY* entries, int count) {
    if (!entries || count <= 0 || !m_entries.empty()) return FALSE;
    m_entries.assign(entries, entries + count);
    return TRUE;
}

BOOL CPalette::DeleteObject() {
    BOOL was = !m_entries.empty();
    m_entries.clear();
    return was;
}

// The stock font and white brush are selected at the start, so m_pFont and m_pBrush are never
// null; every SelectObject falls back to them.
CDC::CDC(CWnd* pWnd, std::shared_ptr<DcTarget> target) : m_target(std::move(target)), m_pWnd(pWnd) {
    m_stockFont.CreateFont(FontSpec{});
    m_stockBrush.CreateSolidBrush(RGB(255, 255, 255));
    m_pFont = &m_stockFont;
    m_pBrush = &m_stockBrush;
    m_pPalette = &m_stockPalette;
}

CDC::~CDC() = default;

// Snapshots the selected font, colors, alignment and brush at the moment of the call, so each
// recorded call carries the state it was drawn with. TextOut's bytes are also decoded with the
// selected font's character set.
void CDC::Record(DcOp op, const RECT& rect, CPoint point, std::string_view text, COLORREF c1,
                 COLORREF c2, long long value) {
    if (!m_recorder) return;
    DcCall call;
    call.op = op;
    call.rect = rect;
    call.point = point;
    call.text = std::string(text);
    if (op == DcOp::TextOut)
        call.utf8 = gui::detail::DecodeText(text, gui::detail::CharSetOf(m_pFont)).toStdString();
    call.color = c1;
    call.color2 = c2;
    call.value = value;
    call.state.font = m_pFont->GetSpec();
    call.state.realizedFace = m_pFont->RealizedFace();
    call.state.textAlign = m_textAlign;
    call.state.bkMode = m_bkMode;
    call.state.textColor = m_textColor;
    call.state.bkColor = m_bkColor;
    call.state.brushColor = m_pBrush->GetColor();
    m_recorder->calls.push_back(std::move(call));
}

// A null font selects the stock font; the previous font is returned even when it was the stock
// one.
CFont* CDC::SelectObject(CFont* pFont) {
    CFont* before = m_pFont;
    m_pFont = pFont ? pFont : &m_stockFont;
    Record(DcOp::SelectFont, {}, {}, {}, 0, 0, 0);
    return before;
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
    CBrush* before = m_pBrush;
    m_pBrush = pBrush ? pBrush : &m_stockBrush;
    Record(DcOp::SelectBrush, {}, {}, {}, m_pBrush->GetColor(), 0, 0);
    return before;
}

std::string CDC::GetTextFace() const {
    return m_pFont->RealizedFace();
}

// Copies at most nCount - 1 bytes and always terminates: with nCount 6 and the face "Liberation
// Sans" the buffer gets "Liber" and 5 is returned.
int CDC::GetTextFace(int nCount, char* lpszFacename) const {
    if (!lpszFacename || nCount <= 0) return 0;
    std::string face = GetTextFace();
    std::size_t n = std::min(face.size(), static_cast<std::size_t>(nCount - 1));
    std::memcpy(lpszFacename, face.data(), n);
    lpszFacename[n] = '\0';
    return static_cast<int>(n);
}

UINT CDC::SetTextAlign(UINT nFlags) {
    UINT before = m_textAlign;
    m_textAlign = nFlags;
    Record(DcOp::SetTextAlign, {}, {}, {}, 0, 0, nFlags);
    return before;
}

// An unknown mode leaves the current one in place, yet the requested value is still recorded and
// the previous mode returned.
int CDC::SetBkMode(int nBkMode) {
    int before = m_bkMode;
    if (nBkMode == TRANSPARENT || nBkMode == OPAQUE) m_bkMode = nBkMode;
    Record(DcOp::SetBkMode, {}, {}, {}, 0, 0, nBkMode);
    return before;
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF before = m_textColor;
    m_textColor = color;
    Record(DcOp::SetTextColor, {}, {}, {}, color, 0, 0);
    return before;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF before = m_bkColor;
    m_bkColor = color;
    Record(DcOp::SetBkColor, {}, {}, {}, color, 0, 0);
    return before;
}

int CDC::SetStretchBltMode(int nMode) {
    int before = m_stretchMode;
    m_stretchMode = nMode;
    Record(DcOp::SetStretchBltMode, {}, {}, {}, 0, 0, nMode);
    return before;
}

// Measures with the same text preparation and layout as TextOut, so widths agree; the height is
// the cell height, not Qt's line height.
CSize CDC::GetTextExtent(std::string_view text) const {
    const gui::detail::TextLine line(gui::detail::DrawnText(text, gui::detail::CharSetOf(m_pFont)),
                                     gui::detail::QtFontOf(m_pFont));
    return CSize(line.Width(), gui::detail::CellOf(m_pFont).height);
}

BOOL CDC::TextOut(int x, int y, std::string_view text) {
    const gui::detail::FontCell m = gui::detail::CellOf(m_pFont);
    const gui::detail::TextLine line(gui::detail::DrawnText(text, gui::detail::CharSetOf(m_pFont)),
                                     gui::detail::QtFontOf(m_pFont));
    int width = line.Width();
    int left = x;
    // Masking with TA_CENTER separates the left, right and center cases. Worked case: width 41
    // centered on x = 100 gives left 80, since integer division drops the half pixel.
    switch (m_textAlign & TA_CENTER) {
    case TA_CENTER:
        left = x - width / 2;
        break;
    case TA_RIGHT:
        left = x - width;
        break;
    default:
        break;
    }
    int top = y;
    // Masking with TA_BASELINE separates top, bottom and base line. With y = 50, ascent 13 and
    // height 16, TA_BASELINE gives top 37 and TA_BOTTOM gives 34.
    switch (m_textAlign & TA_BASELINE) {
    case TA_BASELINE:
        top = y - m.ascent;
        break;
    case TA_BOTTOM:
        top = y - m.height;
        break;
    default:
        break;
    }
    QRect cell(left, top, width, m.height);
    // Recorded before any painting, so the call is kept even when there is no surface to draw on.
    Record(DcOp::TextOut, gui::detail::FromQRect(cell), CPoint(x, y), text, m_textColor, m_bkColor,
           0);
    Paint paint(*m_target);
    if (!paint.ok()) return TRUE;
    // The opaque background covers the whole cell, and that cell is what gets marked dirty.
    if (m_bkMode == OPAQUE) paint.p().fillRect(cell, ToQColor(m_bkColor));
    paint.p().setPen(ToQColor(m_textColor));
    line.Draw(paint.p(), left, top + m.ascent);
    paint.Touch(cell);
    return TRUE;
}

// Uses the given brush, or the selected one when none is passed.
void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    if (!lpRect) return;
    COLORREF color = (pBrush ? pBrush : m_pBrush)->GetColor();
    Record(DcOp::FillRect, *lpRect, {}, {}, color, 0, 0);
    Paint paint(*m_target);
    gui::detail::Fill(paint, gui::detail::ToQRect(*lpRect), color);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF color) {
    if (!lpRect) return;
    Record(DcOp::FillRect, *lpRect, {}, {}, color, 0, 0);
    Paint paint(*m_target);
    gui::detail::Fill(paint, gui::detail::ToQRect(*lpRect), color);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    CRect r(x, y, x + cx, y + cy);
    FillSolidRect(&r, color);
}

// One-pixel lines lie along the edges; Qt's right() and bottom() are the last column and row
// inside the rectangle, so the frame stays within it.
void CDC::FrameRect(LPCRECT lpRect, CBrush* pBrush) {
    if (!lpRect) return;
    COLORREF color = (pBrush ? pBrush : m_pBrush)->GetColor();
    Record(DcOp::FrameRect, *lpRect, {}, {}, color, 0, 0);
    QRect r = gui::detail::ToQRect(*lpRect);
    if (r.isEmpty()) return;
    Paint paint(*m_target);
    gui::detail::Fill(paint, QRect(r.left(), r.top(), r.width(), 1), color);
    gui::detail::Fill(paint, QRect(r.left(), r.bottom(), r.width(), 1), color);
    gui::detail::Fill(paint, QRect(r.left(), r.top(), 1, r.height()), color);
    gui::detail::Fill(paint, QRect(r.right(), r.top(), 1, r.height()), color);
}

// The top-left lines stop one pixel short, so the bottom-right color owns both far corners. With
// cx 10 and cy 5, the top row spans 9 pixels and the right column all 5 rows.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    Record(DcOp::Draw3dRect, CRect(x, y, x + cx, y + cy), {}, {}, clrTopLeft, clrBottomRight, 0);
    if (cx <= 0 || cy <= 0) return;
    Paint paint(*m_target);
    gui::detail::Fill(paint, QRect(x, y, cx - 1, 1), clrTopLeft);
    gui::detail::Fill(paint, QRect(x, y, 1, cy - 1), clrTopLeft);
    gui::detail::Fill(paint, QRect(x + cx - 1, y, 1, cy), clrBottomRight);
    gui::detail::Fill(paint, QRect(x, y + cy - 1, cx, 1), clrBottomRight);
}

void CDC::Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    if (lpRect)
        Draw3dRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                   lpRect->bottom - lpRect->top, clrTopLeft, clrBottomRight);
}

// A null palette selects the stock palette; the second argument is not used.
CPalette* CDC::SelectPalette(CPalette* pPalette, BOOL) {
    CPalette* before = m_pPalette;
    m_pPalette = pPalette ? pPalette : &m_stockPalette;
    Record(DcOp::SelectPalette, {}, {}, {}, 0, 0, m_pPalette->GetEntryCount());
    return before;
}

// The entry count of the selected palette is both recorded and returned.
UINT CDC::RealizePalette() {
    UINT n = static_cast<UINT>(m_pPalette->GetEntryCount());
    Record(DcOp::RealizePalette, {}, {}, {}, 0, 0, n);
    return n;
}

namespace {

// The source image of a DIB as a QImage (top row first), or a null image for what is not supported.
QImage DibImage(const void* bits, std::size_t bitsSize, const BITMAPINFOHEADER& h,
                const RGBQUAD* colors) {
    // Only uncompressed 8-bit and 24-bit images of positive width and non-zero height are read,
    // and an 8-bit image needs a color table.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        h.biHeight == 0)
        return {};
    if (h.biBitCount != 8 && h.biBitCount != 24) return {};
    if (h.biBitCount == 8 && !colors) return {};
    const long long width = h.biWidth;
    const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    // Rows are padded to 4 bytes: a 3-pixel 24-bit row uses 9 bytes and a stride of (72 + 31) / 32
    // * 4 = 12.
    const long long stride = ((width * h.biBitCount + 31) / 32) * 4;
    // The size cap and the check against bitsSize come before any row is copied, so the copy loop
    // stays within the given buffer length.
    if (width > 32767 || height > 32767 ||
        static_cast<unsigned long long>(stride * height) > bitsSize)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height),
                 h.biBitCount == 8 ? QImage::Format_Indexed8 : QImage::Format_BGR888);
    if (h.biBitCount == 8) {
        // A biClrUsed of zero, or above 256, means a full 256 entries are read from colors.
        int entries = h.biClrUsed != 0 && h.biClrUsed <= 256 ? static_cast<int>(h.biClrUsed) : 256;
        QList<QRgb> table(256, qRgb(0, 0, 0));  // indexes past the table show black
        for (int i = 0; i < entries; ++i)
            table[i] = qRgb(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue);
        image.setColorTable(table);
    }
    const auto* src = static_cast<const std::uint8_t*>(bits);
    // Only the pixel bytes of each row are copied, not the padding; Format_BGR888 keeps the DIB's
    // blue-green-red byte order.
    const std::size_t rowBytes = static_cast<std::size_t>(width * h.biBitCount / 8);
    for (long long row = 0; row < height; ++row) {
        long long srcRow =
            h.biHeight > 0 ? height - 1 - row : row;  // positive heights are stored bottom-up
        std::memcpy(image.scanLine(static_cast<int>(row)), src + srcRow * stride, rowBytes);
    }
    return image;
}

}  // namespace

// Accepts only DIB_RGB_COLORS with SRCCOPY and positive sizes. It returns the number of source
// rows drawn, 0 when anything is rejected, and records the call in every case.
int CDC::StretchDIBits(int xDest, int yDest, int nDestWidth, int nDestHeight, int xSrc, int ySrc,
                       int nSrcWidth, int nSrcHeight, const void* bits, std::size_t bitsSize,
                       const BITMAPINFOHEADER* header, const RGBQUAD* colors, UINT iUsage,
                       DWORD dwRop) {
    int rows = 0;
    QImage image;
    if (bits && header && iUsage == DIB_RGB_COLORS && dwRop == SRCCOPY && nSrcWidth > 0 &&
        nSrcHeight > 0 && nDestWidth > 0 && nDestHeight > 0) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, header, sizeof h);
        image = DibImage(bits, bitsSize, h, colors);
        if (!image.isNull()) {
            // The source rectangle of a bottom-up DIB is measured from its bottom row.
            int top = h.biHeight > 0 ? image.height() - ySrc - nSrcHeight : ySrc;
            // The source rectangle is clipped to the image, and the returned row count is the
            // clipped height.
            QRect source = QRect(xSrc, top, nSrcWidth, nSrcHeight).intersected(image.rect());
            if (!source.isEmpty()) {
                image = image.copy(source);
                rows = source.height();
            }
        }
    }
    Record(DcOp::StretchDIBits, CRect(xDest, yDest, xDest + nDestWidth, yDest + nDestHeight),
           CPoint(nSrcWidth, nSrcHeight), {}, 0, 0, rows);
    if (rows == 0) return 0;
    Paint paint(*m_target);
    if (paint.ok()) {
        QRect dest(xDest, yDest, nDestWidth, nDestHeight);
        // On a high-density screen every picture is enlarged: smoothly, not in blocks.
        const bool enlarged = paint.p().device() && paint.p().device()->devicePixelRatioF() > 1.0;
        paint.p().setRenderHint(QPainter::SmoothPixmapTransform,
                                m_stretchMode == HALFTONE || enlarged);
        paint.p().drawImage(dest, image);
        paint.Touch(dest);
    }
    return rows;
}

// The QPointer makes the image getter return null once the widget is destroyed. Inside a paint,
// drawing is clipped to the paint region and needs no update; outside one, the invalid region
// becomes the clip and is cleared, and each draw asks the widget to repaint what changed.
CPaintDC::CPaintDC(CWnd* pWnd) : CDC(pWnd, std::make_shared<DcTarget>()) {
    gui::detail::WindowImpl* impl = pWnd ? pWnd->Impl() : nullptr;
    if (!impl || !impl->Exists()) return;
    QPointer<QWidget> widget = impl->widget;
    m_target->image = [impl, widget]() -> QImage* { return widget ? &impl->surface : nullptr; };
    m_target->clipped = true;
    if (impl->inPaint) {
        m_target->clip = impl->paintRegion;
    } else {  // outside WM_PAINT: paint what is invalid now and validate it
        m_target->clip = impl->invalid;
        impl->invalid = QRegion();
    }
    bool inPaint = impl->inPaint;
    m_target->drawn = [widget, inPaint](const QRect& r) {
        if (widget && !inPaint) widget->update(r);
    };
}

CPaintDC::~CPaintDC() = default;

// No clip is set; the surface is sized before drawing, and each drawing call schedules a repaint
// of the rectangle it touched while the widget exists.
CClientDC::CClientDC(CWnd* pWnd) : CDC(pWnd, std::make_shared<DcTarget>()) {
    gui::detail::WindowImpl* impl = pWnd ? pWnd->Impl() : nullptr;
    if (!impl || !impl->Exists()) return;
    impl->EnsureSurfaceSize();
    QPointer<QWidget> widget = impl->widget;
    m_target->image = [impl, widget]() -> QImage* { return widget ? &impl->surface : nullptr; };
    m_target->drawn = [widget](const QRect& r) {
        if (widget) widget->update(r);
    };
}

CClientDC::~CClientDC() = default;

// Draws into a white image of its own, at least 1 by 1 pixel, and creates the recorder, so every
// call is both painted and kept.
CRecordingDC::CRecordingDC(int width, int height) : CDC(nullptr, std::make_shared<DcTarget>()) {
    m_target->own = QImage(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    m_target->own.fill(Qt::white);
    DcTarget* target = m_target.get();
    m_target->image = [target] { return &target->own; };
    m_recorder = std::make_unique<gui::detail::DcRecorder>();
}

CRecordingDC::~CRecordingDC() = default;

// Every recorded call, in the order made, since construction or the last Clear.
const std::vector<DcCall>& CRecordingDC::Calls() const {
    return m_recorder->calls;
}

std::vector<DcCall> CRecordingDC::Calls(DcOp op) const {
    std::vector<DcCall> out;
    for (const DcCall& c : m_recorder->calls)
        if (c.op == op) out.push_back(c);
    return out;
}

void CRecordingDC::Clear() {
    m_recorder->calls.clear();
}

// Points outside the image give 0xFFFFFFFF rather than a pixel read.
COLORREF CRecordingDC::GetPixel(int x, int y) const {
    const QImage& image = m_target->own;
    if (!image.rect().contains(x, y)) return 0xFFFFFFFF;
    return gui::detail::FromQColor(image.pixelColor(x, y));
}

// Saves the recording's own image; the result is that of QImage::save.
bool CRecordingDC::SavePng(const std::string& path) const {
    return m_target->own.save(QString::fromStdString(path), "PNG");
}
