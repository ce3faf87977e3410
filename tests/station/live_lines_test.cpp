// The live lines on a terminal: the bytes a frame writes (only what changed, at a bounded rate),
// and what a terminal that obeys them shows after any sequence of events, notes, new ports and a
// change of width.
#include "tools/vqstation/live_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using station::LiveBoard;
using station::StationEvent;
using namespace std::chrono_literals;

// Builds an event with only its phase and text set; every other field of StationEvent keeps its
// default, which is what the "probe", "precheck" and "waiting" cases rely on.
StationEvent Event(const std::string& phase, const std::string& text = {}) {
    StationEvent event;
    event.phase = phase;
    event.text = text;
    return event;
}

// A "transfer" event with an empty text, carrying the percent and the byte counts that the board
// turns into the bar and, from the second report on, into a rate.
StationEvent Transfer(int percent, std::uint32_t bytes, std::uint32_t total) {
    StationEvent event = Event("transfer");
    event.percent = percent;
    event.bytes = bytes;
    event.total = total;
    return event;
}

// A terminal that knows what the board sends: text, CR, LF (scrolling at the bottom), cursor up
// and down, erase to the end of the line and of the screen. Anything else fails the test. A line
// that reaches the last column wraps, as a terminal with auto-wrap does.
class FakeTerminal {
public:
    // The screen starts as one empty row, and rows are only added when a line feed or a
    // cursor-down reaches them. So Screen() holds just the rows the board's output has touched,
    // and the number of rows never exceeds the given height.
    FakeTerminal(int columns, int rows) : m_columns(columns), m_rows(rows), m_screen(1) {}

    void Feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                m_col = 0;
            } else if (c == '\n') {
                LineFeed();
            } else if (c == '\x1b') {
                // An escape is taken as ESC '[', optional decimal digits, then one command byte.
                // For "\x1b[2A" the digits start at i+2, end stops on 'A' and n is 2; for "\x1b[K"
                // there are no digits and n falls back to 1.
                std::size_t end = i + 2;
                while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                    ++end;
                // ASSERT_TRUE returns from Feed on failure, so the rest of the bytes are not fed.
                ASSERT_TRUE(end < bytes.size() && bytes[i + 1] == '[')
                    << "unknown sequence at " << i;
                const int n = end > i + 2 ? std::stoi(bytes.substr(i + 2, end - i - 2)) : 1;
                Control(bytes[end], n);
                i = end;
            } else {
                // Any control byte other than CR, LF and ESC fails here rather than being drawn as
                // text.
                ASSERT_GE(static_cast<unsigned char>(c), 0x20) << "control byte " << int(c);
                // The wrap is held back: writing the last column leaves m_col equal to m_columns,
                // and only the next printable byte moves to a new row. A line that exactly fills
                // the width and is followed by CR, an erase or a cursor move therefore does not
                // wrap.
                if (m_col == m_columns) {
                    LineFeed();
                    m_col = 0;
                }
                std::string& row = m_screen[m_row];
                // Pads with blanks when the cursor stands past the row's end, as it can after an
                // erase or a cursor move onto a shorter row.
                if (row.size() <= static_cast<std::size_t>(m_col)) row.resize(m_col + 1, ' ');
                row[m_col++] = c;
            }
        }
    }

    // The rows of the screen, trailing blanks cut.
    std::vector<std::string> Screen() const {
        std::vector<std::string> rows;
        // Each row is copied, so trimming the trailing blanks leaves m_screen unchanged.
        for (std::string row : m_screen) {
            while (!row.empty() && row.back() == ' ') row.pop_back();
            rows.push_back(row);
        }
        return rows;
    }
    int Row() const { return m_row; }
    // A narrower window; what is on the screen stays (no reflow), cut at the new width.
    void SetColumns(int columns) {
        m_columns = columns;
        for (std::string& row : m_screen) {
            if (row.size() > static_cast<std::size_t>(columns)) row.resize(columns);
        }
        // Keeps the cursor inside the narrower width, so a cursor that stood beyond it now rests
        // at the held-back wrap position.
        m_col = std::min(m_col, columns);
    }
    int Column() const { return m_col; }

private:
    // At the bottom row a line feed scrolls: the top row is dropped and an empty one is appended,
    // while m_row stays at the last row.
    void LineFeed() {
        if (m_row + 1 < m_rows) {
            ++m_row;
            if (m_screen.size() <= static_cast<std::size_t>(m_row)) m_screen.resize(m_row + 1);
        } else {
            m_screen.erase(m_screen.begin());
            m_screen.emplace_back();
        }
    }
    // 'A' moves up, stopping at row 0; 'B' moves down, stopping at the last row and creating the
    // rows it reaches; 'K' cuts the current row at the cursor; 'J' does the same and also drops
    // every row below.
    void Control(char command, int n) {
        switch (command) {
        case 'A':
            m_row = std::max(0, m_row - n);
            break;
        case 'B':
            m_row = std::min(m_rows - 1, m_row + n);
            if (m_screen.size() <= static_cast<std::size_t>(m_row)) m_screen.resize(m_row + 1);
            break;
        case 'K':
            if (m_screen[m_row].size() > static_cast<std::size_t>(m_col))
                m_screen[m_row].resize(m_col);
            break;
        case 'J':
            if (m_screen[m_row].size() > static_cast<std::size_t>(m_col))
                m_screen[m_row].resize(m_col);
            m_screen.resize(m_row + 1);
            break;
        default:
            // FAIL ends this call and marks the test as failed, so any sequence the board should
            // not send is reported.
            FAIL() << "unknown sequence ESC [ " << n << " " << command;
        }
    }

    int m_columns;
    int m_rows;
    std::vector<std::string> m_screen;
    int m_row = 0;
    int m_col = 0;
};

// A line as the screen shows it: cut before the last column, without trailing blanks.
std::string Cut(const std::string& line, int columns) {
    // The expectation assumes the board writes at most columns - 1 characters of a line, so the
    // cursor never reaches the held-back wrap. For example, on 40 columns a 60-character line
    // shows its first 39 characters.
    std::string shown =
        line.size() > static_cast<std::size_t>(columns - 1) ? line.substr(0, columns - 1) : line;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

// The block is on the screen right above the cursor, which rests at the start of its own line.
void ExpectBlockAboveCursor(const FakeTerminal& terminal, const LiveBoard& board, int columns) {
    // The block fills the rows Row() - lines.size() through Row() - 1. With the cursor on row 7
    // and three lines, those are rows 4, 5 and 6, and row 7 and any row below must be empty.
    const std::vector<std::string> lines = board.Lines();
    const std::vector<std::string> screen = terminal.Screen();
    ASSERT_EQ(terminal.Column(), 0);
    // Checked before indexing, so the subtraction below cannot step above row 0.
    ASSERT_GE(terminal.Row(), static_cast<int>(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(screen[terminal.Row() - lines.size() + i], Cut(lines[i], columns))
            << "block line " << i;
    }
    for (std::size_t row = terminal.Row(); row < screen.size(); ++row)
        EXPECT_EQ(screen[row], "") << "below the block";
}

TEST(LiveLines, AFrameRewritesOnlyTheLinesThatChangedAtMostEveryTenthOfASecond) {
    LiveBoard board({"COM1", "COM2", "COM3"});
    const auto t0 = LiveBoard::Clock::time_point{} + 1h;
    // The first frame writes every line in full, each as CR, text, erase to the end of the line
    // and CRLF. This leaves the cursor at the start of the row just under the block, the position
    // every later frame counts its moves from.
    EXPECT_EQ(board.Frame(80, t0), "\rCOM1\x1b[K\r\nCOM2\x1b[K\r\nCOM3\x1b[K\r\n");
    // When no port has changed, the frame is empty even though more than 100 ms have passed.
    EXPECT_EQ(board.Frame(80, t0 + 500ms), "") << "nothing changed";

    // The line is padded to put the phase at column 23: "COM2" and 19 blanks stand where "COM1",
    // two blanks, a 15-digit IMEI and two blanks stand once an IMEI is known.
    board.Apply("COM2", Event("probe"), t0 + 600ms);
    // Up two lines to COM2, rewrite it, back down under the block.
    EXPECT_EQ(board.Frame(80, t0 + 600ms), "\x1b[2A\rCOM2                   probe\x1b[K\x1b[2B\r");

    board.Apply("COM1", Event("precheck"), t0 + 650ms);
    board.Apply("COM3", Event("test"), t0 + 650ms);
    // Only 50 ms after the frame at 600 ms, nothing is written, but the two changes are kept for
    // the next frame.
    EXPECT_EQ(board.Frame(80, t0 + 650ms), "") << "within 100 ms of the last frame";
    // Each move counts from where the cursor is: up 3 from under the block to COM1, then down 2
    // past the unchanged COM2 to COM3, then down 1 to return under the block.
    EXPECT_EQ(board.Frame(80, t0 + 700ms),
              "\x1b[3A\rCOM1                   precheck\x1b[K\x1b[2B\rCOM3                   "
              "test\x1b[K\x1b[1B\r");
    board.Apply("COM3", Event("probe"), t0 + 710ms);
    // The third argument asks for a final frame, which is written 20 ms after the last one despite
    // the 100 ms limit.
    EXPECT_EQ(board.Frame(80, t0 + 720ms, true),
              "\x1b[1A\rCOM3                   probe\x1b[K\x1b[1B\r")
        << "a final frame comes at once";
}

TEST(LiveLines, EachPhaseShowsItsLine) {
    const auto t0 = LiveBoard::Clock::time_point{} + 1h;
    // The found event carries the IMEI in its own field; the line shows "phone found" in the text
    // column and the IMEI in the IMEI column.
    StationEvent found = Event("found", "phone found, IMEI 351234567890123");
    found.imei = "351234567890123";
    StationEvent success = Event("success", "success");
    success.seconds = 20.54;
    StationEvent failed =
        Event("failed", "failed: error 208: Cannot connect mobile. Check if attached correctly!");
    failed.seconds = 39.6;
    StationEvent erase = Event("erase", "erase");
    erase.percent = 25;
    struct Case {
        const char* name;
        // 25% of the 20-cell bar is 5 cells. 32% is 6.4 cells, which the expected line shows as 6.
        std::vector<StationEvent> events;  // 2 s apart
        std::string line;
    };
    const std::vector<Case> cases = {
        {"found", {found}, "COM1  351234567890123  probe     phone found"},
        {"battery",
         {found, Event("battery", "battery 4.000 V")},
         "COM1  351234567890123  precheck  battery 4.000 V"},
        {"connect",
         {found, Event("update", "update at 115200 baud on slot 0")},
         "COM1  351234567890123  connect   update at 115200 baud on slot 0"},
        {"erase", {found, erase}, "COM1  351234567890123  erase     [#####---------------]  25%"},
        {"transfer, first report: no rate yet",
         {found, Transfer(0, 0, 70656)},
         "COM1  351234567890123  transfer  [--------------------]   0%"},
        // 23040 bytes in 2 s: 11.5 kB/s, and 47616 bytes left take 4.1 s.
        {"transfer with rate",
         {found, Transfer(0, 0, 70656), Transfer(32, 23040, 70656)},
         "COM1  351234567890123  transfer  [######--------------]  32%  11.5 kB/s  0:05 left"},
        {"success", {found, success}, "COM1  351234567890123  done      success (20.5 s)"},
        {"failed",
         {found, failed},
         "COM1  351234567890123  failed    error 208: Cannot connect mobile. Check if attached "
         "correctly! (39.6 s)"},
        {"waiting after a phone: its IMEI goes",
         {found, success, Event("waiting", "waiting for a phone")},
         "COM1                             waiting for a phone"},
        {"waiting for a slot keeps the IMEI",
         {found, Event("waiting", "waiting for a free slot")},
         "COM1  351234567890123            waiting for a free slot"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh board and starts again at t0, so no state from an earlier case
        // carries over.
        LiveBoard board({"COM1"});
        auto t = t0;
        for (const StationEvent& event : c.events) {
            board.Apply("COM1", event, t);
            t += 2s;
        }
        // The expectations show the board dropping the "failed: " prefix of the text and adding
        // the seconds with one decimal: 39.6 stays 39.6, and 20.54 shows as 20.5.
        EXPECT_EQ(board.Lines().at(0), c.line) << c.name;
    }
}

TEST(LiveLines, ATerminalShowsTheBlockUnderItsNotesAfterAnySequence) {
    // Twelve rows hold the first line, three notes, a five-line block and the cursor row, so
    // adding the later note makes the screen scroll.
    constexpr int kRows = 12;  // small, so that the notes scroll the screen
    FakeTerminal terminal(100, kRows);
    // This line is already on the screen before the board writes anything, so the block begins on
    // row 1, not row 0.
    terminal.Feed("software VQ20PRJ SVN: 23 of 01.07.05 for 3 port(s)\r\n");
    LiveBoard board(
        {"COM1", "COM2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
    auto t = LiveBoard::Clock::time_point{} + 1h;
    int columns = 100;
    std::vector<std::string> notes;
    // Each step moves the clock on 150 ms, more than the 100 ms between frames, so every frame is
    // written. The whole block is then checked against the screen.
    const auto frame = [&](const char* step) {
        SCOPED_TRACE(step);
        t += 150ms;
        terminal.Feed(board.Frame(columns, t));
        ExpectBlockAboveCursor(terminal, board, columns);
    };
    frame("first frame");
    board.Apply("COM1", Event("probe"), t);
    board.Apply("COM2", Event("precheck"), t);
    frame("two lines");
    for (int i = 1; i <= 3; ++i) {
        notes.push_back("vqupdate: serial port COM" + std::to_string(i) + " (/dev/pts/" +
                        std::to_string(i) +
                        "): standard latency (the device has no low-latency mode)");
        // Each note is 94 characters long, which fits on 100 columns without wrapping.
        board.Note(notes.back());
    }
    board.Apply("COM1", Transfer(10, 7000, 70656), t);
    frame("notes and a change");
    // The footer is one of the lines the block must show, checked like the port lines.
    board.SetFooter("totals: 0 updated, 0 failed, 2 under way");
    frame("a footer");
    // A port added after the footer still has to leave the block right above the cursor, with the
    // footer kept in the order Lines() gives.
    board.AddPort("COM4");
    board.Apply("COM4", Event("waiting", "waiting for a phone"), t);
    frame("a port after the footer");
    board.Apply("COM2", Event("failed", "failed: no phone answered"), t);
    board.Apply("COM1", Transfer(40, 28000, 70656), t);
    frame("two changes");
    columns = 40;
    terminal.SetColumns(columns);
    // The terminal cuts what it already shows at 40 columns; the frame must then keep every line
    // at 39 characters or fewer.
    frame("narrower: every line cut, none wraps");
    // The note is 48 characters, so on 40 columns its last 8 characters go to a second row.
    const std::string wide =
        "10:41:07  COM2  -  no phone answered after 2.1 s";  // wraps on 40 columns
    board.Note(wide);
    frame("a note that wraps on the narrow screen");
    // The notes stand above the block, in their order, the last one wrapped.
    const std::vector<std::string> screen = terminal.Screen();
    // The index of the block's first row, with the cursor resting just under the block.
    const std::size_t blockTop = terminal.Row() - board.Lines().size();
    // The wrap falls at character 40, inside the word "after" (between "af" and "ter"), so
    // trimming the trailing blanks of each row loses nothing and the two rows join back to the
    // note.
    EXPECT_EQ(screen.at(blockTop - 2) + screen.at(blockTop - 1), wide);
    // Notes written at 100 columns were cut by SetColumns to 40, not 39, which is why substr(0,
    // 40) is used here rather than Cut.
    EXPECT_EQ(screen.at(blockTop - 3), notes[2].substr(0, 40));
    EXPECT_EQ(screen.at(blockTop - 4), notes[1].substr(0, 40));
}

TEST(LiveLines, BarAndSpeedAtTheirEdges) {
    // The percent is held within 0 to 100, and a width of 10 gives 10 cells between the brackets.
    EXPECT_EQ(station::ProgressBar(0, 10), "[----------]");
    EXPECT_EQ(station::ProgressBar(100, 10), "[##########]");
    EXPECT_EQ(station::ProgressBar(150, 10), "[##########]");
    EXPECT_EQ(station::ProgressBar(-5, 10), "[----------]");
    // A zero rate gives no text at all.
    EXPECT_EQ(station::SpeedText(0, 1000), "");
    // With no bytes left, the time shows as 0:00, and 11520 bytes/s shows as 11.5 kB/s, so a kB
    // here is 1000 bytes.
    EXPECT_EQ(station::SpeedText(11520, 0), "11.5 kB/s  0:00 left");
    // 125000 bytes at 1000 bytes/s take 125 s, shown as 2:05.
    EXPECT_EQ(station::SpeedText(1000, 125000), "1.0 kB/s  2:05 left");
}

}  // namespace
