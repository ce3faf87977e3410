// The resource registry: typed binary resources, cursors and dialog templates.
#include "platform/gui/resources.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gui/docview.h"
#include "platform/gui/window_impl.h"

namespace gui {
namespace {

// Ordered by type name, then id. The type is stored upper-cased, so lookups ignore letter case.
struct Key {
    std::string type;  // upper case
    int id;
    friend bool operator<(const Key& a, const Key& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    }
};

struct Store {
    std::mutex mutex;
    std::map<Key, std::unique_ptr<std::vector<std::uint8_t>>> resources;
    // Buffers displaced by a second registration of the same key are kept here rather than freed,
    // so a pointer an earlier FindResource returned still points at live bytes.
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> replaced;  // still referenced, maybe
    std::map<int, std::pair<int, int>> cursorHotSpots;
    std::map<int, std::unique_ptr<DialogTemplate>> dialogs;
};

// Heap-allocated and never destroyed, so lookups made during static destruction still find the
// store.
Store& Resources() {
    static Store* store =
        new Store;  // lives as long as the process: resource memory is never freed
    return *store;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// a * b / c rounded half away from zero, in 64 bits so the product cannot overflow: (6 * 10 + 4) /
// 8 = 8 and (-60 - 4) / 8 = -8; c must not be zero.
int MulDivRound(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

void RegisterResource(std::string_view type, int id, std::span<const std::uint8_t> data) {
    Store& s = Resources();
    std::lock_guard lock(s.mutex);
    auto& slot = s.resources[Key{Upper(type), id}];
    if (slot) s.replaced.push_back(std::move(slot));
    slot = std::make_unique<std::vector<std::uint8_t>>(data.begin(), data.end());
}

ResourceData FindResource(std::string_view type, int id) {
    Store& s = Resources();
    std::lock_guard lock(s.mutex);
    auto it = s.resources.find(Key{Upper(type), id});
    if (it == s.resources.end()) return {};
    // An empty resource still exists: point at a valid address with size 0.
    static const std::uint8_t none = 0;
    return ResourceData{it->second->empty() ? &none : it->second->data(), it->second->size()};
}

void RegisterCursor(int id, std::span<const std::uint8_t> data, int hotX, int hotY) {
    // RegisterResource takes the mutex itself, so it runs before this function locks; std::mutex
    // is not recursive.
    RegisterResource(RT_CURSOR, id, data);
    Store& s = Resources();
    std::lock_guard lock(s.mutex);
    s.cursorHotSpots[id] = {hotX, hotY};
}

void RegisterDialogTemplate(int id, DialogTemplate dialogTemplate) {
    Store& s = Resources();
    std::lock_guard lock(s.mutex);
    s.dialogs[id] = std::make_unique<DialogTemplate>(std::move(dialogTemplate));
}

const DialogTemplate* FindDialogTemplate(int id) {
    Store& s = Resources();
    std::lock_guard lock(s.mutex);
    auto it = s.dialogs.find(id);
    return it == s.dialogs.end() ? nullptr : it->second.get();
}

CSize DialogBaseUnits(std::string_view, int pointSize) {
    // MS Sans Serif 8 measures 6 x 13; other sizes scale with the point size.
    int p = pointSize > 0 ? pointSize : 8;
    // Point size 10 gives (60 + 4) / 8 = 8 by (130 + 4) / 8 = 16; a zero or negative size counts
    // as 8, and the face is not used.
    return CSize(MulDivRound(6, p, 8), MulDivRound(13, p, 8));
}

CRect MapDialogRect(const DialogTemplate& dialogTemplate, const RECT& du) {
    CSize base = DialogBaseUnits(dialogTemplate.fontFace, dialogTemplate.fontPointSize);
    // Horizontal values scale by base.cx / 4 and vertical by base.cy / 8: with 6 x 13, left 7
    // gives (42 + 2) / 4 = 11 and top 138 gives (1794 + 4) / 8 = 224.
    return CRect(MulDivRound(du.left, base.cx, 4), MulDivRound(du.top, base.cy, 8),
                 MulDivRound(du.right, base.cx, 4), MulDivRound(du.bottom, base.cy, 8));
}

namespace detail {
namespace {

struct CursorEntry {
    QCursor cursor;
};

// The hot spot of a Windows cursor file (first image), if the data is one.
bool CurHotSpot(std::span<const std::uint8_t> d, int& x, int& y) {
    // A cursor file has a 6-byte header (reserved 0, type 2 for cursors, image count) and then
    // 16-byte directory entries; the first entry holds the hot spot at its offsets 4 and 6, read
    // little-endian. Icon files (type 1) and other images fail here.
    if (d.size() < 6 + 16) return false;
    auto word = [&](std::size_t at) { return static_cast<int>(d[at] | (d[at + 1] << 8)); };
    if (word(0) != 0 || word(2) != 2 || word(4) < 1) return false;
    x = word(6 + 4);
    y = word(6 + 6);
    return true;
}

// A handle is the address of its entry; CursorOf casts it back and shows a null handle as the
// arrow.
HCURSOR ToHandle(CursorEntry* e) {
    return reinterpret_cast<HCURSOR>(e);
}

}  // namespace

QCursor CursorOf(HCURSOR cursor) {
    return cursor ? reinterpret_cast<CursorEntry*>(cursor)->cursor : QCursor(Qt::ArrowCursor);
}

HCURSOR LoadCursorResource(int id) {
    // Loaded cursors are cached by id and never freed, so loading an id twice gives the same
    // handle.
    static auto& loaded = *new std::map<int, std::unique_ptr<CursorEntry>>;  // handles stay valid
    auto it = loaded.find(id);
    if (it != loaded.end()) return ToHandle(it->second.get());
    ResourceData data = FindResource(RT_CURSOR, id);
    if (data.empty()) return nullptr;
    QByteArray bytes(reinterpret_cast<const char*>(data.data), static_cast<qsizetype>(data.size));
    int hotX = 0;
    int hotY = 0;
    QImage image;
    // Cursor files are decoded as CUR, with the ICO reader as fallback. Other data is decoded by
    // its own format and takes the hot spot given to RegisterCursor, or 0, 0.
    if (CurHotSpot(data.bytes(), hotX, hotY)) {
        image = QImage::fromData(bytes, "CUR");
        if (image.isNull()) image = QImage::fromData(bytes, "ICO");
    } else {
        image = QImage::fromData(bytes);
        Store& s = Resources();
        std::lock_guard lock(s.mutex);
        auto spot = s.cursorHotSpots.find(id);
        if (spot != s.cursorHotSpots.end()) std::tie(hotX, hotY) = spot->second;
    }
    // Undecodable data is not cached, so a later call tries again.
    if (image.isNull()) return nullptr;
    auto entry =
        std::make_unique<CursorEntry>(CursorEntry{QCursor(QPixmap::fromImage(image), hotX, hotY)});
    HCURSOR h = ToHandle(entry.get());
    loaded[id] = std::move(entry);
    return h;
}

HCURSOR StandardCursor(int idc) {
    static auto* arrow = new CursorEntry{QCursor(Qt::ArrowCursor)};  // handles stay valid
    static auto* wait = new CursorEntry{QCursor(Qt::WaitCursor)};
    static auto* hand = new CursorEntry{QCursor(Qt::PointingHandCursor)};
    // Ids other than these three give a null handle.
    switch (idc) {
    case IDC_ARROW:
        return ToHandle(arrow);
    case IDC_WAIT:
        return ToHandle(wait);
    case IDC_HAND:
        return ToHandle(hand);
    default:
        return nullptr;
    }
}

}  // namespace detail
}  // namespace gui

HCURSOR CWinApp::LoadCursor(int nID) const {
    return gui::detail::LoadCursorResource(nID);
}
HCURSOR CWinApp::LoadStandardCursor(int nIDCursor) const {
    return gui::detail::StandardCursor(nIDCursor);
}
