/*
 * Loads a language resource into the global text catalogue. The resource's UTF-16 bytes are copied
 * into a buffer from a replaceable allocator, converted to the code page in g_nCodePage, and split
 * at CR LF, so that each line fills the next entry of g_apCatalogue. The text variables and the
 * address table both expand the same list macro, which keeps declaration order and line order in
 * step. Platform messages for the same resource id are loaded only after the texts were replaced.
 */
#include "ui/catalogue.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/gui/resources.h"
#include "platform/os/codepage.h"
#include "ui/language.h"
#include "ui/log.h"
#include "ui/platform_messages.h"
#include "ui/resource_ids.h"

#define UI_DEFINE_TEXT(name) std::string name;
UI_CATALOGUE_TEXTS(UI_DEFINE_TEXT)
#undef UI_DEFINE_TEXT

#define UI_TEXT_ADDRESS(name) &name,
const std::array<std::string*, kCatalogueSize> g_apCatalogue = {
    UI_CATALOGUE_TEXTS(UI_TEXT_ADDRESS)};
#undef UI_TEXT_ADDRESS

CLockedText g_strErrorLine1;
CLockedText g_strErrorLine2;

namespace ui {
namespace {

std::unique_ptr<char[]> AllocateFromFreeStore(std::size_t bytes) {
    // A zero-byte request still gets a one-byte block, so a null result can only mean that the
    // nothrow allocation failed, never that the text is empty.
    return std::unique_ptr<char[]>(new (std::nothrow) char[bytes == 0 ? 1 : bytes]);
}

TextBufferAllocator g_allocator = AllocateFromFreeStore;

constexpr char16_t kByteOrderMark = 0xFEFF;

// Converts the resource's UTF-16 text (byte-order mark dropped) to the current code page.
std::string ConvertText(const char* bytes, std::size_t size) {
    // Halving drops an odd last byte: 7 bytes give 3 characters. The copy into the u16string gives
    // the characters proper alignment instead of reading char16_t straight from the byte buffer.
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), bytes, wide.size() * 2);
    std::u16string_view text(wide);
    if (!text.empty() && text.front() == kByteOrderMark) text.remove_prefix(1);
    std::string converted;
    // On a failed conversion the empty result makes SplitIntoCatalogue empty every text, while the
    // load still reports 1.
    if (!os::WideToCodePage(g_nCodePage, text, converted)) {
        Log("Error on convert WideChar to Multibyte - Invalid Parameter Error-");
        return {};
    }
    return converted;
}

// Text k becomes what stands before the k-th CR LF; texts without one become empty.
void SplitIntoCatalogue(std::string_view text) {
    for (std::string* entry : g_apCatalogue) {
        // For example "A\r\nB" fills the first entry with "A" and empties the second, because "B"
        // has no CR LF after it.
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            entry->clear();
            // Once one line lacks its CR LF, the view is emptied, so every later entry is cleared
            // as well.
            text = {};
            continue;
        }
        entry->assign(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
}

}  // namespace

void SetTextBufferAllocator(TextBufferAllocator allocator) {
    g_allocator = allocator ? allocator : AllocateFromFreeStore;
}

}  // namespace ui

int LoadLanguageText(WORD id) {
    ui::Log("Looking for languagedata");
    const gui::ResourceData resource = gui::FindResource(ui::kLangTextType, id);
    if (LoadLanguageTextBytes(resource.data, resource.size) == 0) return 0;
    ui::LoadPlatformMessages(id);
    return 1;
}

int LoadLanguageTextBytes(const std::uint8_t* data, std::size_t size) {
    // The resource is copied before the conversion, which reads the copy.
    std::unique_ptr<char[]> copy = ui::g_allocator(size);
    if (!copy) {
        // The catalogue texts stay as they were; only the error lines change.
        g_strErrorLine1.Set(g_strErrNoMemory);
        g_strErrorLine2.Clear();
        ui::Log("Error on loading Text(No memory for malloc).\r\n");
        return 0;
    }
    if (size > 0) std::memcpy(copy.get(), data, size);
    const std::string text = ui::ConvertText(copy.get(), size);
    ui::Log("Languagedata found");
    ui::SplitIntoCatalogue(text);
    return 1;
}
