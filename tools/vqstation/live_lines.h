// Live progress on a terminal: one line per port (port, IMEI, phase, a progress bar with the
// percentage, bytes per second and time left), redrawn in place. Each frame rewrites only the
// lines that changed, at most every kFrameInterval, moving the cursor with plain ANSI sequences
// (cursor up and down, carriage return, erase to the end of the line); between frames the cursor
// rests at the start of the line under the block, where anything else printed would appear.
// Lines are cut to the terminal's width, so that none wraps and the block keeps its height.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vqstation/station.h"

namespace station {

class LiveBoard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFrameInterval{100};
    static constexpr int kBarCells = 20;

    // The ports' lines, in this order; AddPort appends more.
    explicit LiveBoard(const std::vector<std::string>& ports);

    void AddPort(const std::string& port);
    void Apply(const std::string& port, const StationEvent& event, Clock::time_point now);
    // A last line under the ports (watch's totals); empty: none.
    void SetFooter(const std::string& text);
    // A line that stays above the block, in the order given.
    void Note(const std::string& text);

    // The bytes that bring the terminal from the last frame to the present state: empty when
    // nothing changed, or when the last frame is younger than kFrameInterval (unless now is a final
    // frame).
    std::string Frame(int columns, Clock::time_point now, bool final = false);

    // The block's lines as a frame now would draw them, without the cut to a width.
    std::vector<std::string> Lines() const;

private:
    struct PortLine {
        std::string port;
        std::string imei;
        std::string phase;   // the column's word
        std::string detail;  // the text after it, when there is no bar
        int percent = -1;    // a bar with this percentage
        std::string speed;   // transfer: bytes per second and time left
        // Where the transfer's rate is measured from.
        Clock::time_point transferStart{};
        std::uint32_t transferStartBytes = 0;
        bool transferTimed = false;
    };
    std::string Text(const PortLine& line) const;
    std::size_t PortWidth() const;

    std::vector<PortLine> m_lines;
    std::string m_footer;
    std::vector<std::string> m_notes;  // not yet drawn
    std::vector<std::string> m_drawn;  // on the screen, as cut
    int m_columns = 0;                 // of the last frame
    bool m_framed = false;
    Clock::time_point m_lastFrame{};
};

// "[#####---------------]" for a percentage, kBarCells wide between the brackets.
std::string ProgressBar(int percent, int cells);

// "11.2 kB/s  0:42 left" for a rate and the bytes still to go; "" without a rate yet.
std::string SpeedText(double bytesPerSecond, std::uint32_t bytesLeft);

}  // namespace station
