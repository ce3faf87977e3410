/*
 * Keeps one PortLine per port and turns the station's event phases into a column word, a detail
 * text, a percentage and a transfer rate. Lines renders the block, and Frame compares it with
 * m_drawn, the lines last put on screen. Frame emits ANSI moves and rewrites only what differs.
 * Between frames the cursor rests at the start of the row under the block, and every move is
 * computed relative to that row. Notes and a width change make Frame redraw everything from the
 * block's top.
 */
#include "tools/vqstation/live_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace station {

namespace {

constexpr std::size_t kImeiWidth = 15;
constexpr std::size_t kPhaseWidth = 8;     // "transfer", "precheck"
// Keeps the first rate, taken over only a few bytes, off the screen.
constexpr double kLeastRateSeconds = 0.5;  // a rate is shown once the transfer ran this long

constexpr const char* kEraseToLineEnd = "\x1b[K";
constexpr const char* kEraseToScreenEnd = "\x1b[J";
// CR as well as LF: a terminal whose driver does not add the CR (output processing off) still
// starts the next line at its left.
constexpr const char* kNextLine = "\r\n";

// Cursor from one row of the block to another (0: its first line), the column unchanged.
std::string Move(std::size_t from, std::size_t to) {
    // Relative moves, for example Move(3, 0) gives "\x1b[3A" and Move(1, 4) gives "\x1b[3B".
    if (to == from) return {};
    return "\x1b[" + std::to_string(to < from ? from - to : to - from) + (to < from ? "A" : "B");
}

std::string Padded(const std::string& text, std::size_t width) {
    // Longer text is kept whole, not cut.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Cut(const std::string& text, int columns) {
    // The last column is left free: 80 columns keep at most 79 bytes. A width of 1 or less still
    // keeps 1.
    const std::size_t width = static_cast<std::size_t>(std::max(columns - 1, 1));
    return text.size() > width ? text.substr(0, width) : text;
}

std::string WithSeconds(const std::string& text, double seconds) {
    // A negative value means no time: "success" with 12.34 becomes "success (12.3 s)".
    if (seconds < 0) return text;
    char time[32];
    std::snprintf(time, sizeof time, " (%.1f s)", seconds);
    return text + time;
}

}  // namespace

std::string ProgressBar(int percent, int cells) {
    // 45% over 20 cells gives 45*20/100 = 9 '#' and 11 '-'; values outside 0..100 are clamped
    // first.
    const int filled = std::clamp(percent, 0, 100) * cells / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(cells - filled), '-') + "]";
}

std::string SpeedText(double bytesPerSecond, std::uint32_t bytesLeft) {
    if (bytesPerSecond <= 0) return {};
    // Seconds left are rounded up, and kB means 1000 bytes: 42,000 bytes at 11,200 B/s is 3.75, so
    // 4 s, shown as "11.2 kB/s  0:04 left".
    const long left = std::lround(std::ceil(bytesLeft / bytesPerSecond));
    char text[64];
    std::snprintf(text, sizeof text, "%.1f kB/s  %ld:%02ld left", bytesPerSecond / 1000, left / 60,
                  left % 60);
    return text;
}

LiveBoard::LiveBoard(const std::vector<std::string>& ports) {
    for (const std::string& port : ports) AddPort(port);
}

void LiveBoard::AddPort(const std::string& port) {
    const auto known = [&port](const PortLine& line) { return line.port == port; };
    // A port already present is ignored, so each port keeps the place of its first appearance.
    if (std::any_of(m_lines.begin(), m_lines.end(), known)) return;
    PortLine line;
    line.port = port;
    m_lines.push_back(line);
}

void LiveBoard::Apply(const std::string& port, const StationEvent& event, Clock::time_point now) {
    // An unknown port is appended first, so the find_if below always finds a line.
    AddPort(port);
    PortLine& line = *std::find_if(m_lines.begin(), m_lines.end(),
                                   [&port](const PortLine& l) { return l.port == port; });
    const std::string& phase = event.phase;
    // After a phone's road the port waits for the next phone: the old IMEI goes.
    if (phase == "waiting" && (line.phase == "done" || line.phase == "failed")) line.imei.clear();
    if (!event.imei.empty()) line.imei = event.imei;
    // Each event starts from an empty bar, speed and detail, so only the newest phase's details
    // show.
    line.percent = -1;
    line.speed.clear();
    line.detail.clear();
    // Leaving the transfer phase resets its timing, so a later transfer measures from its own
    // start.
    if (phase != "transfer") line.transferTimed = false;
    if (phase == "waiting") {
        line.phase.clear();
        line.detail = event.text;
    } else if (phase == "probe") {
        line.phase = "probe";
    } else if (phase == "found") {
        line.phase = "probe";
        line.detail = "phone found";
    } else if (phase == "precheck" || phase == "battery") {
        line.phase = "precheck";
        if (phase == "battery") line.detail = event.text;
    } else if (phase == "update" || phase == "flash-code" || phase == "refused") {
        line.phase = "connect";
        line.detail = event.text;
    } else if (phase == "erase") {
        line.phase = "erase";
        line.percent = event.percent;
    } else if (phase == "transfer") {
        line.phase = "transfer";
        line.percent = event.percent;
        if (!line.transferTimed) {
            line.transferTimed = true;
            // The first transfer event fixes the base time and bytes; bytes sent before it don't
            // count toward the rate.
            line.transferStart = now;
            line.transferStartBytes = event.bytes;
        }
        const double seconds = std::chrono::duration<double>(now - line.transferStart).count();
        // From 100,000 bytes at the start to 111,200 bytes 1 s later, with a total of 153,200, the
        // rate is 11,200 B/s and 42,000 bytes are left. The total >= bytes test keeps the unsigned
        // subtraction from wrapping.
        if (seconds >= kLeastRateSeconds && event.bytes > line.transferStartBytes &&
            event.total >= event.bytes) {
            line.speed = SpeedText((event.bytes - line.transferStartBytes) / seconds,
                                   event.total - event.bytes);
        }
    } else if (phase == "test") {
        line.phase = "test";
    } else if (phase == "success") {
        line.phase = "done";
        line.detail = WithSeconds("success", event.seconds);
    } else if (phase == "failed") {
        line.phase = "failed";
        const std::string prefix = "failed: ";
        // The "failed: " prefix is stripped because the phase column already says failed.
        line.detail = WithSeconds(
            event.text.rfind(prefix, 0) == 0 ? event.text.substr(prefix.size()) : event.text,
            event.seconds);
    } else {
        // A phase not named above is shown as it comes, with the event's text.
        line.phase = phase;
        line.detail = event.text;
    }
}

void LiveBoard::SetFooter(const std::string& text) {
    m_footer = text;
}

void LiveBoard::Note(const std::string& text) {
    m_notes.push_back(text);
}

std::size_t LiveBoard::PortWidth() const {
    // The port column is at least 4 wide, or as wide as the longest port, so every line's columns
    // align.
    std::size_t width = 4;
    for (const PortLine& line : m_lines) width = std::max(width, line.port.size());
    return width;
}

std::string LiveBoard::Text(const PortLine& line) const {
    std::string text = Padded(line.port, PortWidth()) + "  " + Padded(line.imei, kImeiWidth) +
                       "  " + Padded(line.phase, kPhaseWidth) + "  ";
    if (line.percent >= 0) {
        char percent[8];
        std::snprintf(percent, sizeof percent, " %3d%%", std::clamp(line.percent, 0, 100));
        text += ProgressBar(line.percent, kBarCells) + percent;
        if (!line.speed.empty()) text += "  " + line.speed;
    } else {
        text += line.detail;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> LiveBoard::Lines() const {
    std::vector<std::string> lines;
    for (const PortLine& line : m_lines) lines.push_back(Text(line));
    if (!m_footer.empty()) lines.push_back(m_footer);
    return lines;
}

std::string LiveBoard::Frame(int columns, Clock::time_point now, bool final) {
    // A first frame and a final frame always draw; otherwise frames are at least kFrameInterval
    // apart.
    if (!final && m_framed && now - m_lastFrame < kFrameInterval) return {};
    std::vector<std::string> target = Lines();
    for (std::string& line : target) line = Cut(line, columns);
    std::string out;
    // A width change counts only once a frame has been drawn.
    const bool resized = m_framed && columns != m_columns;
    if (!m_notes.empty() || resized) {
        // Notes push the block down, and a new width may have moved what is drawn: from the block's
        // top, the notes, then every line.
        out += Move(m_drawn.size(), 0) + "\r";
        // On a resize, everything below is erased too, in case old lines reflowed there.
        if (resized) out += kEraseToScreenEnd;
        for (const std::string& note : m_notes) out += note + kEraseToLineEnd + kNextLine;
        // After these line ends the cursor is again under the new block.
        for (const std::string& line : target) out += line + kEraseToLineEnd + kNextLine;
        m_notes.clear();
    } else {
        std::size_t row = m_drawn.size();  // the cursor's row: under the block
        bool atLineStart = true;
        const std::size_t common = std::min(m_drawn.size(), target.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (target[i] == m_drawn[i]) continue;
            // Only lines that differ are rewritten, and the cursor moves from the row it is on.
            out += Move(row, i) + "\r" + target[i] + kEraseToLineEnd;
            row = i;
            atLineStart = false;
        }
        if (target.size() > m_drawn.size()) {
            // New lines start at the old bottom row; their line ends also scroll the terminal when
            // needed.
            out += Move(row, m_drawn.size()) + "\r";
            for (std::size_t i = m_drawn.size(); i < target.size(); ++i)
                out += target[i] + kEraseToLineEnd + kNextLine;
            row = target.size();
            atLineStart = true;
        } else if (target.size() < m_drawn.size()) {
            // A shorter block is erased from its new bottom row down.
            out += Move(row, target.size()) + "\r" + kEraseToScreenEnd;
            row = target.size();
            atLineStart = true;
        }
        out += Move(row, target.size());
        // After a rewrite the cursor is mid-line, so a CR brings it back to the line's start.
        if (!atLineStart) out += "\r";
    }
    m_drawn = std::move(target);
    m_columns = columns;
    m_framed = true;
    // Time advances only when something was drawn, so an unchanged state doesn't delay the next
    // change.
    if (!out.empty()) m_lastFrame = now;
    return out;
}

}  // namespace station
