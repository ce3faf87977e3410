/*
 * Turns the station's events, totals, notices and final results into one of three outputs: plain
 * text lines, one JSON object per line, or a live board redrawn on the terminal. ChooseOutput
 * picks the kind from the json flag, whether standard output is a terminal, and TERM. MakeOutput
 * builds the matching RunOutput. The live output runs a drawing thread that shares one mutex with
 * the event methods, and while it runs it sends standard error through a pipe into board notes.
 * Close stops both, draws a last frame and must come before anything is printed plainly.
 * StopWarning builds the text shown after an immediate stop.
 */
#include "tools/vqstation/output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "tools/vqstation/json_lines.h"
#include "tools/vqstation/live_lines.h"

namespace station {

namespace {

// Longest wait between two frames; Close wakes the drawer sooner through m_wake.
constexpr auto kDrawTick =
    std::chrono::milliseconds(50);  // the board itself keeps frames 100 ms apart
// Width used when the window-size ioctl fails or reports zero columns.
constexpr int kDefaultColumns = 80;

// With updated 3, failed 1 and running 2 this gives "totals: 3 updated, 1 failed, 2 under way".
// Both the plain lines and the live footer use it.
std::string TotalsText(const WatchTotals& totals) {
    return "totals: " + std::to_string(totals.updated) + " updated, " +
           std::to_string(totals.failed) + " failed, " + std::to_string(totals.running) +
           " under way";
}

// The flush after every line lets a reader on a pipe see each line at once, and keeps stdio's
// buffer empty before LiveOutput writes frames with raw write calls.
void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

class PlainOutput final : public RunOutput {
public:
    void Event(const PortJob& job, const StationEvent& event) override {
        // Only events flagged as a line are printed, so the percentages reported between them are
        // dropped.
        if (event.line) PrintLine(job.given + ": " + event.text);
    }
    void Finished(const PortResult&) override {}  // its final event said it
    // The comparison ignores running, so a change in the running count alone prints nothing.
    void Totals(const WatchTotals& totals) override {
        // A line when a phone's road ended, not for every start.
        if (totals.updated == m_shown.updated && totals.failed == m_shown.failed) return;
        m_shown = totals;
        PrintLine(TotalsText(totals));
    }
    void Notice(const std::string& text) override { PrintLine("vqstation: " + text); }
    void Results(const std::vector<PortResult>& results) override {
        PrintLine("\n" + ResultTable(results));
    }

private:
    // Starts default-constructed, so the first call prints only if updated or failed differs from
    // that starting value.
    WatchTotals m_shown;
};

class JsonOutput final : public RunOutput {
public:
    void Event(const PortJob& job, const StationEvent& event) override {
        if (event.line) PrintLine(EventJson(job, event));
    }
    // One object for each port as soon as it ends.
    void Finished(const PortResult& result) override { PrintLine(ResultJson(result)); }
    void Totals(const WatchTotals& totals) override { PrintLine(TotalsJson(totals)); }
    void Notice(const std::string& text) override { PrintLine(NoticeJson(text)); }
    void Results(const std::vector<PortResult>& results) override {
        for (const PortResult& result : results) PrintLine(ResultJson(result));
    }
};

// The live lines on the terminal of standard output. A thread draws the board; while it runs,
// standard error (when it is a terminal too) goes through a pipe into notes above the block, so
// that the platform's notices do not land inside the block and shift it.
class LiveOutput final : public RunOutput {
public:
    // Standard error is captured before the drawer starts, so anything written to it from then on
    // becomes a note instead of landing inside the block.
    explicit LiveOutput(const std::vector<std::string>& ports) : m_board(ports) {
        CaptureStandardError();
        m_drawer = std::thread([this] { Draw(); });
    }
    // Close is idempotent, so the destructor joins the threads and gives standard error back even
    // when Results never ran.
    ~LiveOutput() override { Close(); }

    void Event(const PortJob& job, const StationEvent& event) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_board.Apply(job.given, event, LiveBoard::Clock::now());
    }
    void Finished(const PortResult& result) override {
        // The note text is built before the lock is taken, which keeps the drawer blocked only
        // briefly. For example, 12.34 seconds becomes " (12.3 s)", and an empty IMEI is shown as
        // "-".
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char time[16];
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " (%.1f s)", result.seconds);
        const std::lock_guard<std::mutex> lock(m_lock);
        m_board.Note(std::string(time) + "  " + result.port + "  " +
                     (result.imei.empty() ? "-" : result.imei) + "  " + result.result + seconds);
    }
    void Totals(const WatchTotals& totals) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_board.SetFooter(TotalsText(totals));
    }
    void Notice(const std::string& text) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_board.Note("vqstation: " + text);
    }
    void Results(const std::vector<PortResult>& results) override {
        // Closing first makes the table appear below the final frame, where the board no longer
        // redraws.
        Close();
        PrintLine("\n" + ResultTable(results));
    }

    void Close() override {
        // This lock is separate from m_lock because Close joins the drawer, which needs m_lock to
        // finish; it also makes concurrent calls from several threads run one after another.
        const std::lock_guard<std::mutex> closing(m_closeLock);
        if (m_closed) return;
        m_closed = true;
        // Standard error is restored first so that the reader thread ends and its last lines are
        // already notes when the final frame is drawn.
        ReleaseStandardError();
        {
            // m_stop is set under m_lock so that the drawer's wait predicate reads it
            // consistently; the notify comes after the lock is released.
            const std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_drawer.join();
        const std::lock_guard<std::mutex> lock(m_lock);
        // Drawn after the join, so no other frame can follow this last one.
        Write(m_board.Frame(Columns(), LiveBoard::Clock::now(), true));
    }

private:
    // Queried for every frame, so a window resize takes effect at the next frame.
    static int Columns() {
        winsize size{};
        return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                                 : kDefaultColumns;
    }

    // Bypasses stdio: the flush puts buffered printf text ahead of the frame. The loop retries on
    // EINTR, continues after a short write, and gives up on an error or a zero-byte write.
    static void Write(const std::string& bytes) {
        std::fflush(stdout);
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            at += static_cast<std::size_t>(written);
        }
    }

    // The frame is built and written while m_lock is held. wait_for releases the lock during the
    // pause, which is when events, notes and totals get applied.
    void Draw() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            Write(m_board.Frame(Columns(), LiveBoard::Clock::now()));
            m_wake.wait_for(lock, kDrawTick, [this] { return m_stop; });
        }
    }

    // Only when standard error is a terminal; otherwise it stays as it is. Both the pipe and the
    // saved copy are close-on-exec, and on any failure every new descriptor is closed and standard
    // error is left untouched.
    void CaptureStandardError() {
        if (::isatty(STDERR_FILENO) == 0) return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        m_savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_savedError < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
            if (m_savedError >= 0) ::close(m_savedError);
            m_savedError = -1;
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        ::close(ends[1]);
        // After dup2, descriptor 2 must be the pipe's only writing end. That is why ends[1] is
        // closed just before this line: once 2 is restored, the reader sees end of file.
        m_errorPipe = ends[0];
        m_reader = std::thread([this] { ReadStandardError(); });
    }

    // Ends when standard error is given back: the pipe's last writing end closes then.
    void ReadStandardError() {
        // Holds an incomplete line from one read to the next.
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(m_errorPipe, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            // Each complete line becomes one note without its newline. For example, reading
            // "ab\ncd" notes "ab" and keeps "cd" pending.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
                 pending.erase(0, end + 1)) {
                const std::lock_guard<std::mutex> lock(m_lock);
                m_board.Note(pending.substr(0, end));
            }
        }
        // Text left without a final newline at end of file still becomes a note.
        if (!pending.empty()) {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_board.Note(pending);
        }
    }

    // The flush pushes stderr's buffered bytes into the pipe. dup2 then closes the pipe's last
    // writing end, so the reader reaches end of file and can be joined before its read end is
    // closed.
    void ReleaseStandardError() {
        if (m_savedError < 0) return;
        std::fflush(stderr);
        ::dup2(m_savedError, STDERR_FILENO);
        ::close(m_savedError);
        m_savedError = -1;
        m_reader.join();
        ::close(m_errorPipe);
    }

    // The drawer, the event methods and the reader thread all take this lock.
    std::mutex m_lock;  // guards the board and the terminal
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_lock
    LiveBoard m_board;
    std::thread m_drawer;
    // -1 means standard error was not captured, and ReleaseStandardError then does nothing.
    int m_savedError = -1;
    // The pipe's reading end, read only by m_reader.
    int m_errorPipe = -1;
    std::thread m_reader;
    std::mutex m_closeLock;
    bool m_closed = false;  // guarded by m_closeLock
};

}  // namespace

OutputKind ChooseOutput(bool json) {
    if (json) return OutputKind::kJson;
    const char* term = std::getenv("TERM");
    // An unset or empty TERM counts as no terminal, as does TERM "dumb".
    const bool terminal = ::isatty(STDOUT_FILENO) != 0 && term != nullptr && *term != '\0' &&
                          std::string(term) != "dumb";
    return terminal ? OutputKind::kLive : OutputKind::kPlain;
}

// Only the live output uses ports. kPlain, and any value the switch does not list, gives plain
// lines.
std::unique_ptr<RunOutput> MakeOutput(OutputKind kind, const std::vector<std::string>& ports) {
    switch (kind) {
    case OutputKind::kJson:
        return std::make_unique<JsonOutput>();
    case OutputKind::kLive:
        return std::make_unique<LiveOutput>(ports);
    case OutputKind::kPlain:
        break;
    }
    return std::make_unique<PlainOutput>();
}

// The phases "erase" and "transfer" mean the flash is incomplete, "test" means the software is
// complete, and any other phase, such as "precheck" or "update", gets the prepared-but-old text.
// An empty list gives a single line.
std::string StopWarning(const std::vector<std::pair<std::string, std::string>>& onTheRoad) {
    std::string warning = "vqstation: stopped at once.";
    if (onTheRoad.empty()) return warning + " No phone was on its road: none is harmed.\n";
    warning += "\n";
    for (const auto& [port, phase] : onTheRoad) {
        std::string meaning;
        if (phase == "erase" || phase == "transfer") {
            meaning = "its flash was being " +
                      std::string(phase == "erase" ? "erased" : "written") +
                      ": it now holds incomplete software and starts only into its update loader. "
                      "Update it again at once "
                      "(vqupdate's manual start on its port; the station's probe cannot reach a "
                      "phone in its loader).";
        } else if (phase == "test") {
            meaning = "its new software was complete; only the final test did not run.";
        } else {
            meaning = "it was prepared for its update (" + phase +
                      ") and may start into its update loader until it is updated: its software is "
                      "still the old one. "
                      "Update it again (vqupdate's manual start on its port when the station's "
                      "probe does not find it).";
        }
        warning += "vqstation: WARNING: " + port + " stopped in " + phase + ": " + meaning + "\n";
    }
    return warning;
}

}  // namespace station
