// The text of a library error, shared by the wizard (class texts in the user's language) and the
// station (in English): the message template of the error's table row filled with the entry's
// arguments, and the line a person reads for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "updlib/core/error_registry.h"

namespace road {

// Size of the message buffer, terminator included: longer messages are cut.
inline constexpr std::size_t kErrorMessageSize = 2000;

// Fills the conversions of a message template with the entry's arguments, in the order of its
// type letters: an upper-case S takes the next text argument, any other letter the next integer.
// Length modifiers are dropped (every integer argument is 32 bits), "*" widths and "%n" are
// never honoured, and a conversion without an argument letter left prints as with 0 or "".
std::string FormatErrorMessage(const char* messageTemplate, const updlib::ErrorEntry& entry);

// The texts of the error classes 0x0F00..0x0F07, then of 0x0FFF (overflow of the error list).
using ClassTexts = std::array<std::string, 9>;

struct ErrorReport {
    std::uint32_t code = 0;        // low 16 bits of the entry's code
    bool known = false;            // the error table has a row for the code
    std::uint32_t errorClass = 0;  // the row's class; 0 for none
    // The formatted message, or "Unknown Error Number %d occured" for a code without a row.
    std::string message;
};

ErrorReport DescribeError(const updlib::ErrorEntry& entry);

// The line a person reads for a known error: its class text, "Unknown Alternate Error Number %d
// occured" for a class without a text, or "%x %s" (code and message) for an error without a class.
std::string ErrorLine(const ErrorReport& report, const ClassTexts& classTexts);

}  // namespace road
