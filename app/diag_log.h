// The diagnostic log "ZelmTest.txt" in the current directory. It is on for the run only when the
// file exists at start-up (OpenLogFile then empties it and writes the header); every entry opens
// the file, writes and closes it, so the log is complete up to the last entry. One lock serialises
// the writers of all threads, so no entry is lost to another one holding the file.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

inline constexpr const char* kLogFileName = "ZelmTest.txt";

// Set once by OpenLogFile.
extern std::atomic<int> g_bLogEnabled;

// Opens the existing log (never creating it), empties it and writes the header: the local date and
// time, "\r\n", "VQ20/VQ2X UpdateTool Version Nr. 1.05\r\n". False when the file does not exist.
bool OpenLogFile();
// "\r\n", the local time "%H:%M:%S ", text and "\r\n" at the end of the existing file; nothing when
// it does not exist. Callers test g_bLogEnabled first.
void WriteTimedLogEntry(std::string_view text);
// Only when g_bLogEnabled: text and "\r\n" at the end of the existing file.
void WriteLogEntry(std::string_view text);
// The formatted text exactly, appended (the file is created again when it has gone). Callers test
// g_bLogEnabled first.
void AppendLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text from outside (an answer of the phone) appended as it is, never used as a format.
void AppendLogText(std::string_view text);
// Only when g_bLogEnabled: AppendLogText. Also the package reader's log sink.
void LogText(const char* text);

// A log of the same format in a file of its own: the header, then the entries as given. The
// station writes one per port. Each entry opens the file, appends and closes it, under the lock of
// the log above.
class DiagLogFile {
public:
    explicit DiagLogFile(std::string path) : m_path(std::move(path)) {}
    // Creates the file or empties it and writes the header; false when it cannot be written.
    bool Open() const;
    // The text exactly, at the end of the file (created again when it has gone).
    void Append(std::string_view text) const;
    void AppendFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The header's first line for a local time: "%A, %B %d,  %Y   %H:%M" with English names.
struct LogTime {
    int year, month, dayOfWeek, day, hour, minute, second;
};
std::string FormatLogHeaderTime(const LogTime& time);
