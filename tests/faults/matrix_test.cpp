// The fault matrix: every line fault of the simulator at every named point of a run, against the
// real updater (fault_drive: the wizard offscreen with the update package). For every cell the
// wizard must come to exactly one final screen within the bound of the phase where the fault
// struck, showing what the newest error gives (its class text; code and message for an error
// without a class), or the not-found screen, or a success the phone confirms; close from there
// with its log ending as that close logs ("READY!!!" from the result screen), and report no
// sanitizer finding. Then the fault is repaired, the updater is started again on the phone as the
// fault left it (the manual start when it sits in its update loader) and must complete a verified
// update.
//
// Cells run in parallel, each with its own phonesim on a pty and its own working directory (up to
// FAULTS_JOBS cells at once, default 28). Only a few updaters talk to their phones at once
// (FAULTS_ACTIVE, default 8), and they start 1.5 s apart: a cell holds one of those places from
// the start of its first run until the fault strikes, and again for its second run. What comes
// after the strike is mostly waiting for time-outs and runs beside the others. So the answer waits
// before the fault point (the AT probe's 2000 ms, the BFB link's 250 ms) are not starved on two
// cores, and every cell reaches its point as a well-behaved run would. FAULTS_ONLY=TEXT runs the
// cells whose name contains TEXT. The table goes to stdout.
#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// A point of the run: where the fault strikes, and how long the updater may take from there to its
// final screen: the longest time-out its protocol gives that phase, plus a margin for the
// updater's fixed pauses (the switch-off it tries after a failure, the search thread's polls, the
// close of the port) and a loaded machine.
struct Point {
    const char* name;
    const char* where;  // the scenario's fault point
    int boundS;         // seconds from the strike to the final screen
    int slowMs;         // the delay of `slow`: above what the updater waits for an answer there
};

constexpr int kMarginS = 20;

// AT probe: 2000 ms per request, at most two more requests for a locked interpreter, 1000 ms
// after the search. BFB: 250 ms per frame, the switch into BFB mode 4 x 500 ms and a 1000 ms
// fallback, a busy "P" 5000 ms a time for at most 30 s. Flash link: 30000 ms for the ready block,
// 6000 ms for the answer to the signature, 500000 ms for the end of the erase, 5000 ms per data
// block and five attempts, 1000 ms per command block and five attempts, then 10000 ms for the
// status after the end of transmission; a busy 0x9B followed by silence ends at the updater's
// overall limit of a minute.
// A slow answer must come after every attempt has timed out, or it is taken for the answer to a
// later attempt and the run just crawls on: 5 x 5000 ms per data block.
// After the erase's 500 s the failure still takes its own steps (the attempts to switch the silent
// phone off, the end of the run): 15.5 s measured, counted into the erase's bound so that its
// margin is the same 20 s as everywhere else.
constexpr int kAfterEraseS = 16;
const Point kPoints[] = {
    {"AT probe", "at", 8 + kMarginS, 3000},
    {"BFB precheck", "bfb.precheck", 30 + kMarginS, 3000},
    {"BFB after request", "bfb.after_request", 30 + kMarginS, 3000},
    {"reboot", "bfb.reboot", 30 + kMarginS, 3000},
    {"loader ready", "loader.ready", 30 + kMarginS, 31000},
    {"signature", "loader.signature", 25 + 6 + kMarginS, 12000},
    {"erase", "loader.erase", 500 + kAfterEraseS + kMarginS, 27000},
    {"block 2", "loader.block:2", 60 + kMarginS, 27000},
    {"middle block", "loader.block:512", 60 + kMarginS, 27000},
    {"last block", "loader.block:1024", 60 + kMarginS, 27000},
    {"end of transmission", "loader.command:4", 5 + 10 + kMarginS, 12000},
    {"final BFB test", "bfb.final", 10 + kMarginS, 3000},
};

const char* const kActions[] = {"cut",  "silent", "noise", "busy_silence",
                                "slow", "storm",  "unplug"};

// The phase phonesim reports when the action strikes.
std::string StrikePhase(const std::string& action) {
    return action == "unplug" ? "unplugged" : action;
}

// The places for updaters that talk to their phones, given out at most one per startGap: a start
// (the program, its package checked, the search) is the heaviest stretch of a run, and several at
// once starve the answer waits of the runs already talking. A Place is held until released or gone.
class Gate {
public:
    Gate(int places, std::chrono::milliseconds startGap) : free_(places), startGap_(startGap) {}
    class Place {
    public:
        explicit Place(Gate& gate) : gate_(&gate) {
            std::unique_lock lock(gate.mutex_);
            for (;;) {
                if (gate.free_ == 0) {
                    gate.freed_.wait(lock);
                } else if (Clock::now() < gate.nextStart_) {
                    gate.freed_.wait_until(lock, gate.nextStart_);
                } else {
                    break;
                }
            }
            --gate.free_;
            gate.nextStart_ = Clock::now() + gate.startGap_;
        }
        ~Place() { release(); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        void release() {
            if (gate_ == nullptr) return;
            {
                std::lock_guard lock(gate_->mutex_);
                ++gate_->free_;
            }
            gate_->freed_.notify_all();
            gate_ = nullptr;
        }

    private:
        Gate* gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    const std::chrono::milliseconds startGap_;
    Clock::time_point nextStart_{};
};

struct Outcome {
    bool ran = false;
    std::string screen = "NONE";
    std::string code = "-";
    bool errorText = false;  // the first line is what the newest error gives (its class text)
    long long finalAt = 0;
    bool closed = false;
    std::string line1;
};

struct Cell {
    const Point* point;
    std::string action;
    std::string name;
    // results
    long long strikeAt = 0;
    long long wholeMs = 0;  // the cell from its phonesim's start to the end of the second run
    Outcome fault;
    Outcome again;
    std::vector<std::string> problems;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The flash after a verified update: erased whole, the image at its load address.
std::string ExpectedFlashSha1() {
    const std::string image = ReadFile(FAULTS_IMAGE);
    std::string flash(4u << 20, '\xFF');
    flash.replace(FAULTS_LOAD_ADDRESS, image.size(), image);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(flash.data()), flash.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A JSON field of phonesim's report, as its text (strings without their quotes).
std::string ReportField(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    std::size_t from = at + key.size() + 4;
    if (json[from] == '"') {
        const auto end = json.find('"', from + 1);
        return json.substr(from + 1, end - from - 1);
    }
    const auto end = json.find_first_of(",\n}", from);
    return json.substr(from, end - from);
}

// phonesim for one cell: started on the cell's link path; a thread notes when each phase came.
class Phonesim {
public:
    Phonesim(const fs::path& dir, const fs::path& scenario) : dir_(dir) {
        int err[2];
        if (::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], 2);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::close(err[0]);
            const std::string link = (dir / "ttyUSB0").string();
            const std::string report = (dir / "phone.json").string();
            ::execl(PHONESIM_PATH, "phonesim", "--link", link.c_str(), "--scenario",
                    scenario.c_str(), "--report", report.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        reader_ = std::thread([this, fd = err[0]] {
            std::ofstream copy(dir_ / "phonesim.err");
            std::string pending;
            char buffer[512];
            for (;;) {
                const long n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                copy << NowMs() << ' ';
                copy.write(buffer, n).flush();
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;
                     pending.erase(0, nl + 1)) {
                    const std::string line = pending.substr(0, nl);
                    std::lock_guard lock(mutex_);
                    if (line.rfind("phonesim: ", 0) == 0 && !phaseAt_.count(line.substr(10)))
                        phaseAt_[line.substr(10)] = NowMs();
                }
            }
            ::close(fd);
        });
    }
    ~Phonesim() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    // Whether phonesim still serves; a cell whose phone ended by itself has lost its link.
    bool alive() {
        int status = 0;
        if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
        return !ended_ && pid_ > 0;
    }
    long long phaseAt(const std::string& phase) const {
        std::lock_guard lock(mutex_);
        const auto it = phaseAt_.find(phase);
        return it == phaseAt_.end() ? 0 : it->second;
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    std::string report() const { return ReadFile(dir_ / "phone.json"); }
    bool ready() const { return fs::exists(dir_ / "ttyUSB0"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::map<std::string, long long> phaseAt_;
};

// One run of the updater in the cell's directory; killed when it has not ended a minute after its
// own limit. poll is called every 200 ms while it runs. Its output and log stay in TAG.out, TAG.err
// and TAG.log (phonesim's lines in phonesim.err, each after the steady clock's ms).
Outcome RunUpdater(const fs::path& dir, const std::string& tag, long long limitMs, bool manual,
                   std::vector<std::string>& problems, const std::function<void()>& poll) {
    Outcome o;
    const fs::path out = dir / (tag + ".out");
    const fs::path err = dir / (tag + ".err");
    std::ofstream(dir / "ZelmTest.txt") << "";  // the updater logs only into a log file that exists
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int o1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int o2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o1, 1);
        ::dup2(o2, 2);
        const std::string com = "COM1=" + (dir / "ttyUSB0").string();
        ::setenv("VQ_COMPORTS", com.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // a single-instance lock of its own
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        const std::string limit = std::to_string(limitMs);
        if (manual)
            ::execl(FAULT_DRIVE_PATH, "fault_drive", "--limit", limit.c_str(), "--manual", "COM1",
                    static_cast<char*>(nullptr));
        else
            ::execl(FAULT_DRIVE_PATH, "fault_drive", "--limit", limit.c_str(),
                    static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The updater's own limit runs from the search; give it the start-up and the close on top.
    const long long hardEnd = NowMs() + limitMs + 60000;
    int status = 0;
    bool ended = false;
    while (NowMs() < hardEnd) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        problems.push_back(tag + ": the updater did not end (killed)");
    }
    o.ran = true;
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("final ", 0) == 0) {
            auto field = [&line](const std::string& key) {
                const auto at = line.find(" " + key + "=");
                if (at == std::string::npos) return std::string();
                const auto from = at + key.size() + 2;
                return key == "line1" ? line.substr(from)
                                      : line.substr(from, line.find(' ', from) - from);
            };
            o.screen = field("screen");
            o.code = field("code");
            o.errorText = field("error_text") == "1";
            o.finalAt = std::atoll(field("at").c_str());
            o.line1 = field("line1");
        } else if (line == "closed=1") {
            o.closed = true;
        }
    }
    if (ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        problems.push_back(tag + ": exit status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    const std::string errors = ReadFile(err);
    for (const char* finding : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                                "runtime error:", "ThreadSanitizer"}) {
        if (errors.find(finding) != std::string::npos)
            problems.push_back(tag + ": sanitizer report (" + finding + ")");
    }
    // The log's last line with text.
    std::istringstream log(ReadFile(dir / "ZelmTest.txt"));
    std::string last;
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(". ") != std::string::npos) last = line;
    }
    // Closed from the result screen the log ends with "READY!!!", from the not-found screen with
    // the line of that screen's close.
    fs::copy_file(dir / "ZelmTest.txt", dir / (tag + ".log"), fs::copy_options::overwrite_existing);
    const char* lastEntry = o.screen == "NOT_FOUND" ? "BREAK at 'No Mobile Found'" : "READY!!!";
    if (last.find(lastEntry) == std::string::npos)
        problems.push_back(tag + ": log ends with \"" + last + "\"");
    if (!o.closed) problems.push_back(tag + ": the program did not close from its final screen");
    return o;
}

void RunCell(Cell& cell, const fs::path& root, const std::string& expectedFlash, Gate& gate) {
    const fs::path dir = root / cell.name;
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    const fs::path scenario = dir / "cell.scn";
    {
        std::ofstream scn(scenario);
        scn << "name = " << cell.name << "\n"
            << "fault " << cell.point->where << " " << cell.action;
        if (cell.action == "slow") scn << " ms=" << cell.point->slowMs;
        scn << "\n";
    }
    Phonesim phone(dir, scenario);
    for (int i = 0; i < 1500 && !phone.ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!phone.ready()) {
        cell.problems.push_back("phonesim did not make its link");
        return;
    }

    // The fault run: from the search to the point takes at most a few minutes (the transfer of the
    // image, the erase); then the bound of the phase. The place is given up when the fault strikes,
    // but after a burst of noise the phone goes on and so may the run.
    const std::string strike = StrikePhase(cell.action);
    const bool talksOn = cell.action == "noise";
    const long long limitMs = (cell.point->boundS + 240) * 1000LL;
    {
        Gate::Place place(gate);
        cell.fault = RunUpdater(dir, "fault", limitMs, false, cell.problems, [&] {
            if (!talksOn && phone.phaseAt(strike) != 0) place.release();
        });
    }
    cell.strikeAt = phone.phaseAt(strike);
    const long long taken = cell.fault.finalAt - cell.strikeAt;
    if (cell.strikeAt == 0)
        cell.problems.push_back("the fault never struck");
    else if (cell.fault.finalAt == 0)
        cell.problems.push_back("no final screen");
    else if (taken > cell.point->boundS * 1000LL)
        cell.problems.push_back("final screen after the bound");
    if (cell.fault.screen == "RESULT" && !cell.fault.errorText)
        cell.problems.push_back("first line is not what the newest error gives: \"" +
                                cell.fault.line1 + "\"");
    if (cell.fault.screen == "SUCCESS" && ReportField(phone.report(), "hash_check") != "passed")
        cell.problems.push_back("success shown without a verified flash");

    // The fault mended, the phone as it was left (switched on again by its user when it is off).
    Gate::Place place(gate);
    if (!phone.alive()) {
        cell.problems.push_back("phonesim ended during the fault run (phonesim.err)");
        return;
    }
    phone.signal(SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ReportField(phone.report(), "mode") == "off") {
        phone.signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    cell.again = RunUpdater(dir, "again", 300000, true, cell.problems, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string report = phone.report();
    if (cell.again.screen != "SUCCESS")
        cell.problems.push_back("the second run did not succeed: " + cell.again.screen);
    if (ReportField(report, "hash_check") != "passed" ||
        ReportField(report, "flash_sha1") != expectedFlash)
        cell.problems.push_back("the second run left no verified flash");
}

int FromEnvironment(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value ? std::max(1, std::atoi(value)) : otherwise;
}

}  // namespace

TEST(FaultMatrix, EveryFaultEndsOnOneFinalScreenAndASecondRunUpdates) {
    std::vector<Cell> cells;
    const char* only = std::getenv("FAULTS_ONLY");
    for (const Point& point : kPoints) {
        for (const char* action : kActions) {
            Cell c{&point, action, std::string(point.where) + "-" + action, 0, 0, {}, {}, {}};
            for (char& ch : c.name) {
                if (ch == ':' || ch == '.') ch = '_';
            }
            if (only && c.name.find(only) == std::string::npos) continue;
            cells.push_back(c);
        }
    }
    // The longest cells first, so that they do not finish the matrix alone.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.point->boundS > b.point->boundS;
    });

    const fs::path root = fs::temp_directory_path() / ("vq-faults-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string expectedFlash = ExpectedFlashSha1();
    const int jobs = FromEnvironment("FAULTS_JOBS", 28);
    Gate gate(FromEnvironment("FAULTS_ACTIVE", 8), std::chrono::milliseconds(1500));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const long long start = NowMs();
    for (int j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cells.size();) {
                const long long cellStart = NowMs();
                RunCell(cells[i], root, expectedFlash, gate);
                cells[i].wholeMs = NowMs() - cellStart;
            }
        });
    }
    for (std::thread& t : workers) t.join();

    std::printf("\n%-20s %-13s %7s %8s  %-10s %-7s %-8s %6s %s\n", "point", "fault", "bound s",
                "taken s", "screen", "code", "again", "cell s", "problems");
    int failed = 0;
    for (const Cell& c : cells) {
        const double taken =
            c.strikeAt && c.fault.finalAt ? (c.fault.finalAt - c.strikeAt) / 1000.0 : -1;
        std::string problems;
        for (const std::string& p : c.problems) problems += (problems.empty() ? "" : "; ") + p;
        std::printf("%-20s %-13s %7d %8.1f  %-10s %-7s %-8s %6.0f %s\n", c.point->name,
                    c.action.c_str(), c.point->boundS, taken, c.fault.screen.c_str(),
                    c.fault.code.c_str(), c.again.screen.c_str(), c.wholeMs / 1000.0,
                    problems.c_str());
        if (!c.problems.empty()) ++failed;
    }
    std::printf("%zu cells, %d failed, %.0f s\n", cells.size(), failed, (NowMs() - start) / 1000.0);
    std::fflush(stdout);
    for (const Cell& c : cells) {
        EXPECT_TRUE(c.problems.empty()) << c.name;
    }
    if (failed == 0) fs::remove_all(root);
}
