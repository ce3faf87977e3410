/*
 * Turns a library error entry into text a person reads. DescribeError looks up the code's table
 * row. For a known code, FormatErrorMessage walks the row's template, copying plain characters and
 * handing each conversion to an ArgumentPrinter. The printer draws text and integer arguments from
 * the entry in the order of its type letters. ErrorLine then chooses the class text, a fallback
 * line, or the code followed by the message.
 */
#include "app/road/error_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace road {

namespace {

// These letters end a conversion and are matched without regard to case. Everything between '%'
// and one of them counts as flags, width, precision or modifiers.
constexpr std::string_view kConversionEnds = "DIOXUCSFEGPN%";

bool EndsConversion(char c) {
    return kConversionEnds.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) !=
           std::string_view::npos;
}

// The conversion without length modifiers and "*" widths: every argument is 32 bits or a text.
std::string SafeConversion(std::string_view conversion) {
    // For example, "%-8ld" becomes "%-8d" and "%*d" becomes "%d", so each conversion takes exactly
    // one argument.
    std::string safe;
    for (char c : conversion) {
        if (std::strchr("hlLqjzt*", c) == nullptr) safe += c;
    }
    return safe;
}

// One conversion printed with one argument of the entry.
class ArgumentPrinter {
public:
    explicit ArgumentPrinter(const updlib::ErrorEntry& entry) : m_entry(entry) {}

    std::string Print(std::string_view conversion) {
        const char type =
            static_cast<char>(std::tolower(static_cast<unsigned char>(conversion.back())));
        if (type == '%') return "%%";
        if (type == 'n') return {};  // never writes through an argument
        // The argument's kind comes from the entry's type letter, not from the conversion. A "%d"
        // meeting letter S uses up a text argument and prints 0, while an "%s" meeting any other
        // letter prints the integer in decimal.
        const bool takesText = NextLetter() == 'S';
        const std::string format = SafeConversion(conversion);
        const char* text = takesText ? NextText() : nullptr;
        const std::int32_t integer = takesText ? 0 : NextInteger();
        // snprintf cuts output that would not fit, so a wide field or a long text can be truncated
        // here.
        char out[updlib::kTextArgSize + 64];
        if (type == 's') {
            const std::string number = std::to_string(integer);
            std::snprintf(out, sizeof out, format.c_str(), text != nullptr ? text : number.c_str());
        } else if (type == 'f' || type == 'e' || type == 'g') {
            // Float conversions print the 32-bit integer converted to double.
            std::snprintf(out, sizeof out, format.c_str(), static_cast<double>(integer));
        } else if (type == 'p') {
            // The template's flags and width are dropped here; the value is always printed as
            // plain hex.
            std::snprintf(out, sizeof out, "%x", static_cast<unsigned>(integer));
        } else {
            std::snprintf(out, sizeof out, format.c_str(), integer);
        }
        return out;
    }

private:
    char NextLetter() {
        return m_letter < updlib::kArgTypesScanned ? m_entry.argTypes[m_letter++] : '\0';
    }
    const char* NextText() {
        return m_text < updlib::kTextArgCount ? m_entry.textArgs[m_text++] : "";
    }
    std::int32_t NextInteger() {
        return m_integer < updlib::kIntArgCount ? m_entry.intArgs[m_integer++] : 0;
    }

    const updlib::ErrorEntry& m_entry;
    std::size_t m_letter = 0;
    std::size_t m_text = 0;
    std::size_t m_integer = 0;
};

}  // namespace

std::string FormatErrorMessage(const char* messageTemplate, const updlib::ErrorEntry& entry) {
    std::string message;
    ArgumentPrinter printer(entry);
    // The size check comes before each step, so a last conversion can push past the limit; the
    // resize after the loop trims it.
    for (const char* p = messageTemplate; *p != '\0' && message.size() < kErrorMessageSize - 1;) {
        if (*p != '%') {
            message += *p++;
            continue;
        }
        const char* end = p + 1;
        while (*end != '\0' && !EndsConversion(*end)) ++end;
        // For example, "at 50%" reaches the terminator while looking for a conversion letter, so
        // the message becomes "at 50".
        if (*end == '\0') break;  // an unfinished conversion at the end prints nothing
        message += printer.Print(std::string_view(p, static_cast<std::size_t>(end - p + 1)));
        p = end + 1;
    }
    if (message.size() > kErrorMessageSize - 1) message.resize(kErrorMessageSize - 1);
    return message;
}

ErrorReport DescribeError(const updlib::ErrorEntry& entry) {
    ErrorReport report;
    // Only the shown code is masked; the row lookup uses the full code.
    report.code = static_cast<std::uint32_t>(entry.code) & 0xFFFF;
    const updlib::ErrorTableRow* row = updlib::FindErrorTableRow(entry.code);
    if (row == nullptr) {
        char unknown[64];
        std::snprintf(unknown, sizeof unknown, "Unknown Error Number %u occured", report.code);
        report.message = unknown;
        return report;
    }
    report.known = true;
    report.errorClass = row->errorClass;
    report.message = FormatErrorMessage(row->message, entry);
    return report;
}

std::string ErrorLine(const ErrorReport& report, const ClassTexts& classTexts) {
    // Class 0 also covers unknown codes, because DescribeError leaves errorClass at its default
    // for them.
    if (report.errorClass == 0) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%x ", report.code);
        return prefix + report.message;
    }
    if (report.errorClass >= 0x0F00 && report.errorClass <= 0x0F07)
        return classTexts[report.errorClass - 0x0F00];
    if (report.errorClass == 0x0FFF) return classTexts[8];
    char line[64];
    std::snprintf(line, sizeof line, "Unknown Alternate Error Number %u occured",
                  report.errorClass);
    return line;
}

}  // namespace road
