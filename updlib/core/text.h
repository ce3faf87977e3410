// Text helpers the library's layers share: fixed character fields of records, and names compared
// without regard to case. Header only, part of the bottom layer (updlib_core).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace updlib {

// Copies text into a field of fieldSize characters (at least 1), cut so that the terminator fits.
// The bytes behind the terminator stay as they were.
inline void CopyText(char* field, std::size_t fieldSize, std::string_view text) {
    const std::size_t length = std::min(text.size(), fieldSize - 1);
    if (length > 0) std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    CopyText(field, N, text);
}

// Whether a and b hold the same letters but for case.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace updlib
