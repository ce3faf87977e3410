/*
 * Builds the text of the road's log entries. SoftwareInfoLog puts a header before each of two
 * optional software records, printing each record through RecordLines. ConsistencyLog picks one of
 * five lines by the mismatch reason. Every field is printed with a precision limit, because SwInfo
 * fields are fixed arrays.
 */
#include "app/road/road_log.h"

#include <cstdarg>
#include <cstdio>

namespace road {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts output at 511 characters. The bounded fields of each format (116 characters
    // at most in RecordLines) plus their labels stay under that.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The eight record lines; every field is a fixed array that need not end in a zero byte.
std::string RecordLines(const updlib::SwInfo& info) {
    // Each precision stops reading a field at that many characters, even when it has no zero byte.
    return Format(
        "Comment about Split Entity: %.20s\r\nCompile Date: %.9s\r\nCompile Time: %.9s\r\n"
        "New Split Identifier: %.16s\r\nProduct SVN: %.10s\r\nProduct Type: %.16s\r\n"
        "Project Name: %.16s\r\nSW Type: %.20s\r\n\r\n",
        info.splitName, info.compileDate, info.compileTime, info.splitKind, info.svn,
        info.productType, info.projectName, info.swTypeName);
}

}  // namespace

std::string SoftwareInfoLog(const updlib::SwInfo* phone, const updlib::SwInfo* file) {
    std::string text = "\r\nInformation about Mobile Software:\r\n";
    // A null record leaves only its header in the text.
    if (phone != nullptr) text += RecordLines(*phone);
    text += "Information about Software File:\r\n";
    if (file != nullptr) text += RecordLines(*file);
    return text;
}

std::string ConsistencyLog(const updlib::SwInfo& phone, const updlib::SwInfo& file,
                           std::uint16_t reason) {
    // Reason 6 prints both the version and the date of reasons 2 and 4. Any other value, such as 3
    // or 5, gets the default line.
    switch (reason) {
    case 1:
        return Format("You are trying to update a SW for a %.16s into a %.16s\r\n",
                      file.productType, phone.productType);
    case 2:
        return Format("You are trying to update a SW Version %.10s into a Mobile with %.10s\r\n",
                      file.svn, phone.svn);
    case 4:
        return Format("You are trying to update a SW with Date %.9s into a Mobile with %.9s\r\n",
                      file.compileDate, phone.compileDate);
    case 6:
        return Format(
            "You are trying to update a SW Version %.10s with Date %.9s into a Mobile with Version "
            "%.10s Date %.9s\r\n",
            file.svn, file.compileDate, phone.svn, phone.compileDate);
    default:
        return Format(
            "Default Consistence Problem :\r\nSW Type %.16s with Version %.10s; Mobile Type %.16s "
            "with Version %.10s\r\n",
            file.productType, file.svn, phone.productType, phone.svn);
    }
}

}  // namespace road
