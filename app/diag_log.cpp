/*
 * Writes the diagnostic log and the per-port logs as CRLF text files that are opened, written at
 * the end and closed for each entry. Every writer, including OpenLogFile and DiagLogFile::Open,
 * takes the one process-wide mutex from LogMutex, so entries from different threads never
 * interleave. A header is the formatted local date and time followed by the version line. Entries
 * are raw text, printf-formatted text or timed lines. Callers store OpenLogFile's result in
 * g_bLogEnabled; WriteLogEntry and LogText test that flag, while the other helpers leave the test
 * to their callers.
 */
#include "app/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/os/clock.h"

// Holds OpenLogFile's result; it is atomic because worker threads read it.
std::atomic<int> g_bLogEnabled{0};

namespace {

constexpr std::string_view kHeaderVersionLine = "VQ20/VQ2X UpdateTool Version Nr. 1.05\r\n";

std::mutex& LogMutex() {
    // A function-local static is built on first use, so the lock exists for any write, whenever it
    // happens.
    static std::mutex mutex;
    return mutex;
}

// Writes to the end of a log file. mustExist: the entry never creates the file.
void WriteAtEnd(const char* path, std::string_view text, bool mustExist) {
    std::lock_guard lock(LogMutex());
    // "r+b" fails on a missing file, so entries to the main log are dropped once it is gone, while
    // "ab" creates it again. The seek is needed because "r+b" starts at offset 0.
    std::FILE* file = std::fopen(path, mustExist ? "r+b" : "ab");
    if (file == nullptr) return;
    if (std::fseek(file, 0, SEEK_END) == 0) std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

LogTime Now() {
    const os::LocalTime t = os::GetLocalTime();
    return {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second};
}

std::string Formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures: vsnprintf with a null buffer returns the length needed. It
    // consumes its va_list, hence the copy.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty or failed format gives an empty string, which the callers then skip.
    if (length <= 0) return {};
    // One extra byte for the terminator vsnprintf writes, trimmed by the resize.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::string FormatLogHeaderTime(const LogTime& time) {
    static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // Out-of-range fields print as empty names rather than indexing past the tables; dayOfWeek 0
    // is Sunday and month 1 is January.
    const char* day = time.dayOfWeek >= 0 && time.dayOfWeek < 7 ? kDays[time.dayOfWeek] : "";
    const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "";
    char buffer[96];
    // The double and triple spaces belong to the header format; 96 bytes hold the longest day and
    // month names with room to spare.
    std::snprintf(buffer, sizeof buffer, "%s, %s %02d,  %d   %02d:%02d", day, month, time.day,
                  time.year, time.hour, time.minute);
    return buffer;
}

namespace {

std::string Header() {
    return FormatLogHeaderTime(Now()) + "\r\n" + std::string(kHeaderVersionLine);
}

}  // namespace

bool OpenLogFile() {
    std::lock_guard lock(LogMutex());
    // Only an existing file switches the log on; "r+b" never creates one.
    std::FILE* existing = std::fopen(kLogFileName, "r+b");
    if (existing == nullptr) return false;
    // Reopening the same stream in "wb" mode truncates the existing file to zero length.
    std::FILE* file = std::freopen(kLogFileName, "wb", existing);  // empties it
    if (file == nullptr) return false;
    const std::string header = Header();
    std::fwrite(header.data(), 1, header.size(), file);
    std::fclose(file);
    return true;
}

void WriteTimedLogEntry(std::string_view text) {
    const LogTime t = Now();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
    // A timed entry starts with its own line break, so it stands apart from any dot-progress text
    // written before it.
    WriteAtEnd(kLogFileName, "\r\n" + std::string(stamp) + std::string(text) + "\r\n", true);
}

void WriteLogEntry(std::string_view text) {
    if (!g_bLogEnabled) return;
    WriteAtEnd(kLogFileName, std::string(text) + "\r\n", true);
}

void AppendLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    // Uses "ab", so a log file that has vanished is created again; empty formatted text writes
    // nothing.
    if (!text.empty()) WriteAtEnd(kLogFileName, text, false);
}

void AppendLogText(std::string_view text) {
    WriteAtEnd(kLogFileName, text, false);
}

void LogText(const char* text) {
    if (g_bLogEnabled) AppendLogText(text);
}

bool DiagLogFile::Open() const {
    std::lock_guard lock(LogMutex());
    // Unlike OpenLogFile, "wb" creates a missing file.
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::string header = Header();
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // Both the full write and the close must succeed; a write that fails to flush on close still
    // reports false.
    return std::fclose(file) == 0 && written;
}

void DiagLogFile::Append(std::string_view text) const {
    WriteAtEnd(m_path.c_str(), text, false);
}

void DiagLogFile::AppendFormat(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    if (!text.empty()) Append(text);
}
