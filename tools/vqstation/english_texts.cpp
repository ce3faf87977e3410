#include "tools/vqstation/english_texts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace station {

// Generated from res/lang/English.txt (UTF-16, little-endian, with byte-order mark).
extern const std::uint8_t kEnglishText[];
extern const std::size_t kEnglishTextSize;

namespace {

// Catalogue line numbers (1-based) of the texts used here.
constexpr std::size_t kBatteryLowLine = 43;
constexpr std::size_t kFirstClassLine = 45;  // class 0x0F00; the eight classes, then the overflow

// The lines of the catalogue; characters outside ASCII become "?" (the English texts have none).
std::vector<std::string> CatalogueLines() {
    std::vector<std::string> lines(1);
    std::size_t at =
        kEnglishTextSize >= 2 && kEnglishText[0] == 0xFF && kEnglishText[1] == 0xFE ? 2 : 0;
    for (; at + 1 < kEnglishTextSize; at += 2) {
        const unsigned unit = kEnglishText[at] | (kEnglishText[at + 1] << 8);
        if (unit == '\r') continue;
        if (unit == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return lines;
}

std::string Line(const std::vector<std::string>& lines, std::size_t number) {
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

}  // namespace

road::ClassTexts EnglishClassTexts() {
    const std::vector<std::string> lines = CatalogueLines();
    road::ClassTexts texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = Line(lines, kFirstClassLine + i);
    return texts;
}

std::string EnglishBatteryLowText() {
    return Line(CatalogueLines(), kBatteryLowLine);
}

}  // namespace station
