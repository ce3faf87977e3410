/*
 * Sets up and tears down the shared presentation-test fixture, and offers helpers for locale and
 * text conversion. SetUp registers resources, routes every log line into m_log, re-enumerates
 * fonts, clears the error lines and loads English the way UseLanguage loads any language. TearDown
 * detaches the log sink and the text buffer allocator. ToUtf8 and FromUtf8 convert through UTF-16
 * using the os code-page routines.
 */
#include "tests/ui/support.h"

#include <cstdlib>

#include "platform/gui/recording_dc.h"
#include "platform/gui/testing.h"
#include "platform/os/codepage.h"
#include "ui/catalogue.h"
#include "ui/log.h"
#include "ui/resources.h"

namespace uitest {

UiTest::UiTest() {
    gui::testing::EnsureApplication();
}

void UiTest::SetUp() {
    ui::RegisterResources();
    ui::SetLogSink(
        {[this](std::string_view line) { m_log.emplace_back(line); }, [] { return true; }});
    // Every usable flag is cleared first, so only what this enumeration reports counts on this
    // machine.
    for (FontTableEntry& entry : g_FontTable) entry.bFontUsable = false;
    CRecordingDC dc(8, 8);
    EnumFontFamiliesEx(&dc, DEFAULT_CHARSET, {}, CheckFontProc);
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
    UseLanguage("English");
    // Cleared after loading English so lines logged during set-up never show up in a test's
    // LogLines or Logged.
    m_log.clear();
}

void UiTest::TearDown() {
    // The sink's lambda captures this, so it is detached before the fixture goes away.
    ui::SetLogSink({});
    ui::SetTextBufferAllocator(nullptr);
    g_strErrorLine1.Clear();
    g_strErrorLine2.Clear();
}

const LanguageRow& UiTest::Row(std::string_view englishName) {
    for (const LanguageRow& row : g_LanguageTable) {
        if (englishName == row.englishName) return row;
    }
    ADD_FAILURE() << "no language " << englishName;
    // The failure is already recorded, and returning the English row lets the caller carry on.
    return EnglishLanguage();
}

void UiTest::UseLanguage(std::string_view englishName) {
    const LanguageRow& row = Row(englishName);
    g_nCharSet = row.charSet;
    g_nCodePage = row.codePage;
    LoadLanguageText(row.resourceId);
    SelectFontFace();
    g_strLanguageName = row.englishName;
}

bool UiTest::Logged(std::string_view line) const {
    for (const std::string& entry : m_log) {
        if (entry == line) return true;
    }
    return false;
}

ScopedLocale::ScopedLocale(const char* name) {
    // m_old stays empty when LC_ALL was unset, so the destructor unsets it instead of restoring
    // it.
    if (const char* old = std::getenv("LC_ALL")) m_old = old;
    setenv("LC_ALL", name, 1);
}

ScopedLocale::~ScopedLocale() {
    if (m_old)
        setenv("LC_ALL", m_old->c_str(), 1);
    else
        unsetenv("LC_ALL");
}

std::string ToUtf8(UINT codePage, std::string_view text) {
    std::u16string wide;
    os::CodePageToWide(codePage, text, wide);
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
        // surrogate in the last position is written as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string FromUtf8(UINT codePage, std::string_view utf8) {
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c = b;
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // Keeps the lead byte's payload bits: for E2 82 AC, extra is 2 and the mask is 0x0F, so c
        // goes 0x2, then 0x82, then 0x20AC.
        if (extra > 0) c = b & (0x3F >> extra);
        // A sequence cut off at the end uses only the bytes present; i then passes the end and the
        // loop stops.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    std::string out;
    os::WideToCodePage(codePage, wide, out);
    return out;
}

std::string ScreenshotDir() {
    return gui::testing::ScreenshotDir(VQ_UI_BINARY_DIR);
}

}  // namespace uitest
