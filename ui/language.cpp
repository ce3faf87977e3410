/*
 * Detects the user's language at start-up and holds the character set, code page, font face and
 * language name that every font and text of the wizard reads. DetectLanguage reads the system code
 * page and user locale. It marks in g_FontTable the entry of the system's code page and the
 * character sets that have an installed font, then picks a row of g_LanguageTable from the locale,
 * with English as the fallback. It loads that row's texts and sets the font face. FillLanguageList
 * builds the list from the flags DetectLanguage set, so it must run after it, and
 * SelectLanguageFromList maps the chosen text back to a row.
 */
#include "ui/language.h"

#include <cstdio>
#include <string_view>

#include "platform/gui/sysinfo.h"
#include "platform/os/codepage.h"
#include "ui/catalogue.h"
#include "ui/log.h"

BYTE g_nCharSet = 0;
UINT g_nCodePage = 0;
std::string g_strFontFace;
std::string g_strLanguageName;

// Both flags start false. DetectLanguage sets them: bSystemCodePage in MarkSystemCodePage,
// bFontUsable in CheckFontProc and RestrictToPlatform.
std::array<FontTableEntry, kFontTableSize> g_FontTable = {{
    {ANSI_CHARSET, 1252, "Arial", false, false},
    {GB2312_CHARSET, 936, "SimSun", false, false},
    {CHINESEBIG5_CHARSET, 950, "MingLiU", false, false},
    {HEBREW_CHARSET, 1255, "Arial", false, false},
    {ARABIC_CHARSET, 1256, "Arial", false, false},
    {GREEK_CHARSET, 1253, "Arial", false, false},
    {TURKISH_CHARSET, 1254, "Arial", false, false},
    {THAI_CHARSET, 874, "Angsana New", false, false},
    {EASTEUROPE_CHARSET, 1250, "Arial", false, false},
    {RUSSIAN_CHARSET, 1251, "Arial", false, false},
}};

// Brazilian has lcid 0, so the list always shows its English name and LanguageForLocale's table
// scan skips it. The Chinese rows carry full locale ids (0x0404, 0x0804), which never equal a
// masked primary id. These three rows are therefore reached at start-up only through
// LanguageForLocale's special cases.
const std::array<LanguageRow, kLanguageCount> g_LanguageTable = {{
    {"Arabic", 0x0001, 138, ARABIC_CHARSET, 1256, "Arabic.txt", "Arabic.txt"},
    {"Bulgarian", 0x0002, 143, RUSSIAN_CHARSET, 1251, "Bulgarian.txt", "Bulgarian.txt"},
    {"Catalan", 0x0003, 144, ANSI_CHARSET, 1252, "Catalan.txt", "Catalan.txt"},
    {"Chinese Traditional", 0x0404, 145, CHINESEBIG5_CHARSET, 950, "ChineseT.txt", "ChineseT.txt"},
    {"Chinese Simplified", 0x0804, 141, GB2312_CHARSET, 936, "Chinese.txt", "ChineseS.txt"},
    {"Croatian", 0x001a, 146, EASTEUROPE_CHARSET, 1250, "Croatian.txt", "Croatian.txt"},
    {"Czech", 0x0005, 147, EASTEUROPE_CHARSET, 1250, "Czech.txt", "Czech.txt"},
    {"Danish", 0x0006, 148, ANSI_CHARSET, 1252, "Danish.txt", "Danish.txt"},
    {"Dutch", 0x0013, 149, ANSI_CHARSET, 1252, "Dutch.txt", "Dutch.txt"},
    {"English", 0x0009, 139, ANSI_CHARSET, 1252, "English.txt", "English.txt"},
    {"Finnish", 0x000b, 150, ANSI_CHARSET, 1252, "Finnish.txt", "Finnish.txt"},
    {"French", 0x000c, 151, ANSI_CHARSET, 1252, "French.txt", "French.txt"},
    {"German", 0x0007, 135, ANSI_CHARSET, 1252, "German.txt", "German.txt"},
    {"Greek", 0x0008, 152, GREEK_CHARSET, 1253, "Greek.txt", "Greek.txt"},
    {"Hebrew", 0x000d, 153, HEBREW_CHARSET, 1255, "Hebrew.txt", "Hebrew.txt"},
    {"Hungarian", 0x000e, 154, EASTEUROPE_CHARSET, 1250, "Hungarian.txt", "Hungarian.txt"},
    {"Indonesian", 0x0021, 155, ANSI_CHARSET, 1252, "Indonesian.txt", "Indonesian.txt"},
    {"Italian", 0x0010, 156, ANSI_CHARSET, 1252, "Italian.txt", "Italian.txt"},
    {"Malay", 0x003e, 157, ANSI_CHARSET, 1252, "Malay.txt", "Malay.txt"},
    {"Norwegian", 0x0014, 158, ANSI_CHARSET, 1252, "Norwegian.txt", "Norwegian.txt"},
    {"Polish", 0x0015, 159, EASTEUROPE_CHARSET, 1250, "Polish.txt", "Polish.txt"},
    {"Portuguese", 0x0016, 160, ANSI_CHARSET, 1252, "Portuguese.txt", "Portuguese.txt"},
    {"Brazilian", 0, 142, ANSI_CHARSET, 1252, "Brazilian.txt", "Brazilian.txt"},
    {"Russian", 0x0019, 140, RUSSIAN_CHARSET, 1251, "Russian.txt", "Russian.txt"},
    {"Spanish", 0x000a, 162, ANSI_CHARSET, 1252, "Spanish.txt", "Spanish.txt"},
    {"Slovak", 0x001b, 166, EASTEUROPE_CHARSET, 1250, "Slovak.txt", "Slovak.txt"},
    {"Slovenian", 0x0024, 161, EASTEUROPE_CHARSET, 1250, "Slovenian.txt", "Slovenian.txt"},
    {"Swedish", 0x001d, 163, ANSI_CHARSET, 1252, "Swedish.txt", "Swedish.txt"},
    {"Thai", 0x001e, 164, THAI_CHARSET, 874, "Thai.txt", "Thai.txt"},
    {"Turkish", 0x001f, 165, TURKISH_CHARSET, 1254, "Turkish.txt", "Turkish.txt"},
}};

namespace {

constexpr DWORD kLocaleChineseSimplified = 0x0804;
constexpr DWORD kLocaleChineseSingapore = 0x1004;
constexpr DWORD kLocaleBrazil = 0x0416;
// The native-name buffer is this size plus one byte for the terminator.
constexpr int kMaxNativeName = 17;
// The list text is read into this many characters plus a terminator; native names are already
// capped at kMaxNativeName.
constexpr int kMaxListText = 19;

// Linear search by English name; nullptr when absent. EnglishLanguage dereferences the result, so
// the "English" row must stay in the table.
const LanguageRow* FindRow(std::string_view englishName) {
    for (const LanguageRow& row : g_LanguageTable) {
        if (englishName == row.englishName) return &row;
    }
    return nullptr;
}

// First entry with this character set, or nullptr; each character set appears once in g_FontTable.
FontTableEntry* FindFontEntry(BYTE charSet) {
    for (FontTableEntry& entry : g_FontTable) {
        if (entry.charSet == charSet) return &entry;
    }
    return nullptr;
}

// The native name of a locale as the list shows it: converted with the system code page, at most
// 17 characters, first letter a..z turned to upper case. Empty when the system has none.
std::string NativeName(DWORD lcid) {
    // Rows with lcid 0 get an empty name here, so ListName falls back to their English name.
    if (lcid == 0) return {};
    char buffer[kMaxNativeName + 1] = {};
    if (os::GetNativeLanguageNameA(lcid, os::GetSystemAnsiCodePage(), buffer, sizeof buffer) == 0)
        return {};
    std::string name(buffer);
    // Only an ASCII lower-case first byte is raised; bytes of other scripts in the code page stay
    // as they are.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// The native name is used only when asked for and when the system has one; otherwise the English
// name.
std::string ListName(const LanguageRow& row, bool native) {
    std::string name = native ? NativeName(row.lcid) : std::string();
    return name.empty() ? std::string(row.englishName) : name;
}

// snprintf truncates anything past 63 characters.
std::string Format(const char* format, long value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

void LogSystemVersion() {
    OSVERSIONINFO info;
    if (!GetVersionEx(&info)) info = OSVERSIONINFO{};
    if (!ui::LogEnabled()) return;
    char buffer[400];
    std::snprintf(
        buffer, sizeof buffer, "OS Version: \t%u.%u\r\n\t\tPlatformID: %u\r\n\t\tCSDVersion: %s",
        static_cast<unsigned>(info.dwMajorVersion), static_cast<unsigned>(info.dwMinorVersion),
        static_cast<unsigned>(info.dwPlatformId), info.szCSDVersion);
    ui::Log(buffer);
    // Mapping: the 9x platform with minor 0 gives 95, a minor below 90 gives 98 (98SE when the
    // service string is "A"), and anything else gives ME. NT with major 5 gives 2000 for minor 0
    // and XP otherwise. Every other NT version stays "Win NT".
    const char* name = "OS: Win NT";
    if (info.dwPlatformId == VER_PLATFORM_WIN32s) {
        name = "OS: Win 3.1";
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (info.dwMinorVersion == 0)
            name = "OS: Win 95";
        else if (info.dwMinorVersion < 90)
            name = std::string_view(info.szCSDVersion) == "A" ? "OS: Win 98SE" : "OS: Win 98";
        else
            name = "OS: Win ME";
    } else if (info.dwMajorVersion == 5) {
        name = info.dwMinorVersion == 0 ? "OS: Win 2000" : "OS: Win XP";
    }
    ui::Log(name);
}

// Returns 0 when the query fails; 0 is not VER_PLATFORM_WIN32_NT, so RestrictToPlatform then
// applies its limits.
DWORD PlatformId() {
    OSVERSIONINFO info;
    return GetVersionEx(&info) ? info.dwPlatformId : 0;
}

// Exactly one entry ends up marked: the one whose code page equals g_nCodePage, or the Western
// entry when none does. For example, system code page 932 has no entry, so Western is marked. The
// Western entry must exist, since entry is dereferenced without a check.
void MarkSystemCodePage() {
    for (FontTableEntry& entry : g_FontTable) entry.bSystemCodePage = false;
    FontTableEntry* entry = FindFontEntry(ANSI_CHARSET);
    for (FontTableEntry& candidate : g_FontTable) {
        if (candidate.codePage == g_nCodePage) entry = &candidate;
    }
    entry->bSystemCodePage = true;
}

// Outside the NT family a system shows either the double-byte Chinese sets or the others.
void RestrictToPlatform(DWORD platformId) {
    if (platformId == VER_PLATFORM_WIN32_NT) return;
    const bool eastAsian = g_nCodePage == 936 || g_nCodePage == 950 || g_nCodePage == 932 ||
                           g_nCodePage == 949 || g_nCodePage == 1361;
    for (FontTableEntry& entry : g_FontTable) {
        const bool chinese =
            entry.charSet == GB2312_CHARSET || entry.charSet == CHINESEBIG5_CHARSET;
        const bool western = entry.charSet == ANSI_CHARSET;
        if (eastAsian ? (!chinese && !western) : chinese) entry.bFontUsable = false;
    }
}

// When the log is on: the face the DC really uses for the wizard font becomes g_strFontFace.
void LogSelectedFont(CDC* pDC) {
    if (!ui::LogEnabled() || pDC == nullptr) return;
    // The temporary font is deselected before it goes out of scope, and g_strFontFace may change
    // here to the face the system actually chose.
    CFont font;
    ui::CreateWizardFont(font, 16, FW_NORMAL);
    CFont* previous = pDC->SelectObject(&font);
    char face[256] = {};
    pDC->GetTextFace(sizeof face, face);
    pDC->SelectObject(previous);
    g_strFontFace = face;
    ui::Log("Selected Font: " + g_strFontFace);
}

// Function-static, so the font stays alive while a list uses it; each fill deletes and recreates
// it.
CFont& ListFont() {
    static CFont font;
    return font;
}

void GiveListItsFont(CComboBox& list) {
    CFont& font = ListFont();
    font.DeleteObject();
    // Built from the current g_nCharSet and g_strFontFace, so a list filled after a language
    // change gets that language's font.
    font.CreateFont(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, g_nCharSet, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, g_strFontFace.c_str());
    list.SetFont(&font, TRUE);
    // Clearing the items here means both fill functions always start from an empty list.
    list.ResetContent();
}

}  // namespace

namespace ui {

void CreateWizardFont(CFont& font, int height, int weight) {
    font.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, g_nCharSet, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                    g_strFontFace.c_str());
}

}  // namespace ui

const LanguageRow& EnglishLanguage() {
    return *FindRow("English");
}

// The primary id is taken as the low byte. For example, 0x0C0C (French, Canada) gives 0x0C, which
// maps to French. Chinese and Portuguese are split by full locale: 0x1004 maps to Chinese
// Simplified, 0x0C04 to Chinese Traditional, 0x0416 to Brazilian and 0x0816 to Portuguese.
const LanguageRow* LanguageForLocale(DWORD lcid) {
    const DWORD primary = lcid & 0xFF;
    if (primary == 0x04) {
        const bool simplified = lcid == kLocaleChineseSimplified || lcid == kLocaleChineseSingapore;
        return FindRow(simplified ? "Chinese Simplified" : "Chinese Traditional");
    }
    if (primary == 0x16) return FindRow(lcid == kLocaleBrazil ? "Brazilian" : "Portuguese");
    for (const LanguageRow& row : g_LanguageTable) {
        if (row.lcid != 0 && row.lcid == primary) return &row;
    }
    return nullptr;
}

// The face match is by substring, so "Arial Black" in the Western character set also marks the
// Arial entry. An entry counts only if its code page is valid on this system.
int CheckFontProc(const EnumeratedFont& font) {
    for (FontTableEntry& entry : g_FontTable) {
        if (entry.charSet == font.charSet && font.face.find(entry.face) != std::string::npos &&
            os::IsValidCodePage(entry.codePage)) {
            entry.bFontUsable = true;
        }
    }
    return 1;
}

// Empty when g_nCharSet has no entry, or when its entry has no usable font.
void SelectFontFace() {
    const FontTableEntry* entry = FindFontEntry(g_nCharSet);
    g_strFontFace = entry != nullptr && entry->bFontUsable ? entry->face : "";
}

// Order matters. The code page must be read before MarkSystemCodePage and RestrictToPlatform.
// bFontUsable is reset before enumeration sets it, and RestrictToPlatform only clears afterwards.
// g_nCharSet is set before SelectFontFace reads it. g_nCodePage keeps the system value here, not
// the row's.
void DetectLanguage(CDC* pDC) {
    LogSystemVersion();
    g_nCodePage = os::GetSystemAnsiCodePage();
    const DWORD lcid = os::GetUserLocaleId();
    // The list later selects this native name of the user's locale as the current language.
    g_strLanguageName = NativeName(lcid);
    if (ui::LogEnabled()) {
        ui::Log(Format("Codepage: %ld", static_cast<long>(g_nCodePage)));
        ui::Log(Format("Locale ID: %lxh", static_cast<long>(lcid)));
        ui::Log("Native Language Name: " + g_strLanguageName);
    }
    MarkSystemCodePage();
    for (FontTableEntry& entry : g_FontTable) entry.bFontUsable = false;
    // DEFAULT_CHARSET enumerates fonts of all character sets, calling CheckFontProc for each.
    EnumFontFamiliesEx(pDC, DEFAULT_CHARSET, {}, CheckFontProc);
    RestrictToPlatform(PlatformId());

    const LanguageRow* row = LanguageForLocale(lcid);
    if (row != nullptr) {
        ui::Log(std::string("Language text: ") + row->logName);
    } else {
        row = &EnglishLanguage();
        ui::Log("Default text: English.txt");
    }
    g_nCharSet = row->charSet;
    LoadLanguageText(row->resourceId);
    SelectFontFace();
    LogSelectedFont(pDC);
}

// English comes first under its native name. A font group is shown only if it is the system's code
// page or has a usable font. Rows of the system's code page show native names, which that code
// page can display, and rows of other groups show English names. For example, on a 1251 system
// Russian appears natively and German as "German". The address test keeps English from appearing
// twice.
void FillLanguageList(CComboBox& list) {
    GiveListItsFont(list);
    const LanguageRow& english = EnglishLanguage();
    list.AddString(ListName(english, true));
    for (const FontTableEntry& group : g_FontTable) {
        if (!group.bSystemCodePage && !group.bFontUsable) continue;
        for (const LanguageRow& row : g_LanguageTable) {
            if (row.charSet != group.charSet || &row == &english) continue;
            list.AddString(ListName(row, group.bSystemCodePage));
        }
    }
    list.SelectString(-1, g_strLanguageName);
}

void FillPortList(CComboBox& list, const std::array<bool, 12>& portAvailable) {
    GiveListItsFont(list);
    for (std::size_t port = 0; port < portAvailable.size(); ++port) {
        // Index 0 becomes "COM1" and index 11 becomes "COM12".
        if (portAvailable[port]) list.AddString("COM" + std::to_string(port + 1));
    }
    list.SelectString(-1, "COM");
}

int SelectLanguageFromList(CComboBox& list, CWnd* pView) {
    const int index = list.GetCurSel();
    // Returns 1 without reloading when the chosen text is already the current language.
    if (index == CB_ERR) return 0;
    char buffer[kMaxListText + 1] = {};
    list.GetLBText(index, buffer, sizeof buffer);
    const std::string chosen = buffer;
    if (chosen == g_strLanguageName) return 1;
    g_strLanguageName = chosen;

    const LanguageRow* match = nullptr;
    // The first row whose native name or English name equals the text wins. For example, a German
    // system's "Deutsch" matches the German row through its native name.
    for (const LanguageRow& row : g_LanguageTable) {
        const std::string native = NativeName(row.lcid);
        if ((!native.empty() && native == chosen) || chosen == row.englishName) {
            match = &row;
            break;
        }
    }
    if (match != nullptr) {
        // Unlike start-up, a choice also switches g_nCodePage to the row's code page.
        g_nCharSet = match->charSet;
        g_nCodePage = match->codePage;
        ui::Log(std::string("Select language text: ") + match->choiceLogName);
        LoadLanguageText(match->resourceId);
    } else {
        // An unmatched text falls back to Western, 1252 and the English texts.
        g_nCharSet = ANSI_CHARSET;
        g_nCodePage = 1252;
        ui::Log("Select default text: English.txt");
        LoadLanguageText(EnglishLanguage().resourceId);
    }
    // Runs after g_nCharSet is set, because the face is chosen from it.
    SelectFontFace();
    if (pView != nullptr) {
        // The DC check runs only when the log is on, because LogSelectedFont does nothing
        // otherwise.
        if (ui::LogEnabled()) {
            CClientDC dc(pView);
            LogSelectedFont(&dc);
        }
        pView->Invalidate();
    }
    return 1;
}
