// vqstation as a person runs it, against simulated phones on ptys: several phones at once, phones
// that fail in different ways among good ones (as JSON lines), a port without a phone, development
// software, live lines on a terminal and plain lines elsewhere, watch with phones that come,
// restart and are stopped by Ctrl-C, and command lines that must be refused before any port is
// opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/pty.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"

namespace fs = std::filesystem;

namespace {

// A directory for this test process, named after its pid and made once on first use. Every port
// path, package, log and scratch file of these tests lives in it.
fs::path WorkDir() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("vqstation-test-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// True only when the shell ran the command and it exited with status 0.
bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The newer software of the default phone as a development .xbi, made by xbimake.
fs::path Xbi() {
    // Only the path is returned. The file is written by Package(), so a caller that needs it must
    // call Package() first.
    return WorkDir() / "update.xbi";
}

// A self-contained updater made by vqpkg from that software.
fs::path Package() {
    // Built once per process. When xbimake or vqpkg fails, the EXPECT records the failure but the
    // path is still returned, so later uses fail on a missing or broken file.
    static const fs::path package = [] {
        const fs::path xbi = Xbi();
        const fs::path stub = WorkDir() / "updater-stub";
        const fs::path out = WorkDir() / "update-package";
        // Plain text stands in as the updater program that vqpkg wraps with the software.
        std::ofstream(stub, std::ios::binary) << "an updater program stands here";
        EXPECT_TRUE(Run(std::string(XBIMAKE_PATH) +
                        " " VQ_SOURCE_DIR "/tests/app/fixtures/phone_update.desc " + xbi.string() +
                        " > /dev/null 2>&1") &&
                    Run(std::string(VQPKG_PATH) + " build --updater " + stub.string() + " --xbi " +
                        xbi.string() + " --out " + out.string() + " > /dev/null"))
            << "could not build the test package";
        return out;
    }();
    return package;
}

fs::path TamperedPackage() {
    const fs::path tampered = WorkDir() / "tampered-package";
    std::ifstream in(Package(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Flips the lowest bit of the middle byte. The copy is written anew on each call, so the
    // original package is never changed.
    bytes[bytes.size() / 2] ^= 0x01;  // inside the enciphered body
    std::ofstream(tampered, std::ios::binary) << bytes;
    return tampered;
}

sim::Scenario LoadScenario(const std::string& name) {
    return sim::loadScenario(VQ_SOURCE_DIR "/sim/scenarios/" + name + ".scn").scenario.value();
}

// A simulated phone on a pty, reached as the link path.
struct PhoneOnPty {
    PhoneOnPty(const std::string& scenario, const fs::path& path)
        : PhoneOnPty(LoadScenario(scenario), path) {}
    // link is declared before phone, so it is built first and phone.start can use it. The
    // destructor stops the phone before either member is destroyed.
    PhoneOnPty(const sim::Scenario& scenario, const fs::path& path)
        : link(path.string()), phone(scenario) {
        phone.start(link);
    }
    ~PhoneOnPty() { phone.stop(); }
    sim::PtyLink link;
    sim::Phone phone;
};

// Numbers the paths from COM1 on and joins them with commas, e.g. "COM1=/tmp/a,COM2=/tmp/b", the
// form VQ_COMPORTS is given in.
std::string ComPorts(const std::vector<fs::path>& ports) {
    std::string map;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        map += (i == 0 ? "" : ",") + ("COM" + std::to_string(i + 1)) + "=" + ports[i].string();
    }
    return map;
}

struct StationRun {
    int status = -1;
    std::string output;
};

// Runs vqstation with COM1.. bound to the given paths; its standard output and exit status.
StationRun RunStation(const std::vector<fs::path>& ports, const std::string& arguments) {
    // The variable is set only for the vqstation command, and 2>&1 puts its standard error into
    // the same captured output.
    const std::string command =
        "VQ_COMPORTS='" + ComPorts(ports) + "' " VQSTATION_PATH " " + arguments + " 2>&1";
    StationRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When popen fails, the result keeps status -1 and an empty output.
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A run ended by a signal counts as -1, like a failed start.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// vqstation as a child process, its standard output and error read as they come: through a pipe,
// or on a terminal (a pty) with the given TERM.
class StationProcess {
public:
    enum class Out { kPipe, kTerminal };

    StationProcess(const std::vector<fs::path>& ports, const std::vector<std::string>& arguments,
                   Out out = Out::kPipe, const std::string& term = "xterm") {
        // The test's own VQ_COMPORTS and TERM are left out, so only the values given here reach
        // the child.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("VQ_COMPORTS=", 0) != 0 && text.rfind("TERM=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("VQ_COMPORTS=" + ComPorts(ports));
        environment.push_back("TERM=" + term);
        std::vector<std::string> argv = {VQSTATION_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int ends[2] = {-1, -1};
        if (out == Out::kTerminal) {
            m_terminal = std::make_unique<os::PtyMaster>();
            // In terminal mode the pty slave is opened as the child's standard output. O_NOCTTY
            // keeps it from becoming the child's controlling terminal.
            posix_spawn_file_actions_addopen(&actions, 1, m_terminal->slavePath().c_str(),
                                             O_RDWR | O_NOCTTY, 0);
        } else {
            // Both ends are close-on-exec, and only the dup2 copy on fd 1 stays open in the child.
            // Once the parent closes its write end, a read sees end of file when the child exits.
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            m_pipe = ends[0];
        }
        // File actions run in order, so standard error is made a copy of fd 1 after fd 1 has been
        // set up, either as the pipe or as the pty.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The pointers point into argv and environment, which must outlive the posix_spawn call.
        const std::vector<char*> args = Pointers(argv);
        const std::vector<char*> env = Pointers(environment);
        EXPECT_EQ(::posix_spawn(&m_pid, VQSTATION_PATH, &actions, nullptr, args.data(), env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        if (ends[1] >= 0) ::close(ends[1]);
    }
    // A child not yet reaped is killed and waited for, so no test leaves a running vqstation
    // behind.
    ~StationProcess() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0) ::close(m_pipe);
    }

    // Reads on until ready(output) holds (true) or timeoutMs have passed (false).
    bool WaitFor(const std::function<bool(const std::string&)>& ready, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ready(m_output)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (!ReadSome(100) && Ended()) return ready(m_output);
        }
        return true;
    }
    bool WaitForText(const std::string& text, int timeoutMs) {
        return WaitFor(
            [&text](const std::string& output) { return output.find(text) != std::string::npos; },
            timeoutMs);
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit status once the process has ended within timeoutMs; -1 when it has not (or a signal
    // ended it).
    int Wait(int timeoutMs) {
        // After the wait, any output still buffered is drained with zero-timeout reads until none
        // is left.
        WaitFor([this](const std::string&) { return Ended(); }, timeoutMs);
        while (ReadSome(0)) {
        }
        // -1 when the child has not ended within the time or a signal ended it; otherwise its exit
        // status.
        return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    const std::string& Output() const { return m_output; }

private:
    // Takes non-const strings because exec-style calls want char*. The list ends with the null
    // pointer that argv and envp need.
    static std::vector<char*> Pointers(std::vector<std::string>& texts) {
        std::vector<char*> pointers;
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        return pointers;
    }
    // The status is collected only once and then cached, since a second waitpid on a reaped child
    // would fail.
    bool Ended() {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    // Appends what came within timeoutMs; false when nothing did.
    bool ReadSome(int timeoutMs) {
        char buffer[4096];
        long got = 0;
        if (m_terminal) {
            // A failed read returns at once, as it can once the child has closed the slave.
            // Sleeping out the timeout keeps WaitFor from spinning.
            got = m_terminal->read(buffer, sizeof buffer, timeoutMs);
            if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        } else {
            pollfd wait{m_pipe, POLLIN, 0};
            // At end of file read returns 0, which counts as nothing read.
            if (::poll(&wait, 1, timeoutMs) > 0) got = ::read(m_pipe, buffer, sizeof buffer);
        }
        if (got <= 0) return false;
        m_output.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
    int m_pipe = -1;
    std::unique_ptr<os::PtyMaster> m_terminal;
    std::string m_output;
};

// Counts occurrences that do not overlap: the search goes on after the end of each match.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++count;
    return count;
}

// The result table's row of a port.
std::string RowOf(const std::string& output, const std::string& port) {
    // The last "\nPORT " header marks the final result table. Later lines are searched for one
    // starting with the port and a blank, so "COM1" does not match a "COM10" row. The line is
    // returned without its newline, or up to the end of the output when it is the last.
    const std::size_t table = output.rfind("\nPORT ");
    if (table == std::string::npos) return {};
    std::size_t at = table + 1;
    while ((at = output.find('\n', at)) != std::string::npos) {
        ++at;
        if (output.compare(at, port.size() + 1, port + " ") == 0)
            return output.substr(at, output.find('\n', at) - at);
    }
    return {};
}

// A flat JSON object (strings, numbers, true, false) as its members' texts; none when the line is
// not such an object.
std::optional<std::map<std::string, std::string>> ParseFlatObject(const std::string& line) {
    // Values are kept as text, so true stays "true" and 208 stays "208". No blanks are skipped
    // anywhere, so the line must be compact.
    std::map<std::string, std::string> members;
    std::size_t at = 0;
    const auto peek = [&]() { return at < line.size() ? line[at] : '\0'; };
    const auto string = [&](std::string& out) {
        if (peek() != '"') return false;
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                out += line[at];
            } else if (++at < line.size() && line[at] == 'u' && at + 4 < line.size()) {
                out += static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16));
                at += 4;
            } else if (at < line.size()) {
                out += line[at];
            }
        }
        // True only when a closing quote was found, and the position moves past it.
        return at++ < line.size();
    };
    if (peek() != '{') return std::nullopt;
    ++at;
    while (peek() == '"') {
        std::string name;
        std::string value;
        if (!string(name) || peek() != ':') return std::nullopt;
        ++at;
        if (peek() == '"') {
            if (!string(value)) return std::nullopt;
        } else {
            // A bare value is a run of these characters, which covers numbers such as -12.5 and
            // the letters of true and false. null starts with 'n', gives an empty value and makes
            // the line fail.
            while (at < line.size() && std::string_view("-0123456789.truefals").find(line[at]) !=
                                           std::string_view::npos) {
                value += line[at++];
            }
            if (value.empty()) return std::nullopt;
        }
        // When a name repeats, the last value wins.
        members[name] = value;
        if (peek() == ',') ++at;
    }
    // The object must end in '}' as the last character of the line.
    if (peek() != '}' || at + 1 != line.size()) return std::nullopt;
    return members;
}

std::vector<std::map<std::string, std::string>> JsonLines(const std::string& output) {
    std::vector<std::map<std::string, std::string>> objects;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') continue;  // the platform's notices on standard error
        const auto object = ParseFlatObject(line);
        // Every line that starts with '{' must parse, so a malformed JSON line fails the test
        // instead of being skipped.
        EXPECT_TRUE(object.has_value()) << "not a JSON object: " << line;
        if (object) objects.push_back(*object);
    }
    return objects;
}

// Looks the phase up in the list the simulated phone recorded, which shows how far a station got
// with it.
bool Reached(const sim::Phone& phone, const std::string& phase) {
    const std::vector<std::string> phases = phone.state().phases;
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

fs::path PortPath(int n) {
    return WorkDir() / ("port" + std::to_string(n));
}

// "update --package <package> COM1 ... COMn", one name per port from 1 to portCount.
std::string UpdateArguments(int portCount) {
    std::string arguments = "update --package " + Package().string();
    for (int n = 1; n <= portCount; ++n) arguments += " COM" + std::to_string(n);
    return arguments;
}

TEST(Station, FourPhonesAtOnceAllSucceedWithVerifiedFlashes) {
    std::vector<std::unique_ptr<PhoneOnPty>> phones;
    for (int n = 1; n <= 4; ++n) {
        phones.push_back(std::make_unique<PhoneOnPty>("default", PortPath(n)));
        phones.back()->phone.setWireThrottle(
            true);  // real line time, so that the four transfers overlap
    }
    const StationRun run =
        RunStation({PortPath(1), PortPath(2), PortPath(3), PortPath(4)}, UpdateArguments(4));
    EXPECT_EQ(run.status, 0) << run.output;
    for (int n = 1; n <= 4; ++n) {
        const std::string port = "COM" + std::to_string(n);
        // Each port's row in the final table must show the default phone's IMEI and "success".
        EXPECT_NE(RowOf(run.output, port).find("351234567890123"), std::string::npos) << run.output;
        EXPECT_NE(RowOf(run.output, port).find("success"), std::string::npos) << run.output;
        const sim::PhoneState state = phones[static_cast<std::size_t>(n - 1)]->phone.state();
        EXPECT_EQ(state.hashCheck, "passed") << port;
        EXPECT_TRUE(state.updated) << port;
        EXPECT_EQ(state.svn, 0x23) << port;
    }
    // Four at once: every port's update started before any ended.
    for (int n = 1; n <= 4; ++n) {
        const std::string start = "COM" + std::to_string(n) + ": update at";
        // find(": success") finds the first success in the whole output, so every port's "update
        // at" must come before any port ended. A missing line gives npos and fails the check.
        EXPECT_LT(run.output.find(start), run.output.find(": success")) << start << "\n"
                                                                        << run.output;
    }
}

TEST(Station, LowBatteryAndTransferErrorAmongFourFailWithTheirCodesInJson) {
    const std::vector<std::string> scenarios = {"default", "low-battery", "error-report-transfer",
                                                "default"};
    std::vector<std::unique_ptr<PhoneOnPty>> phones;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        phones.push_back(
            std::make_unique<PhoneOnPty>(scenarios[i], PortPath(static_cast<int>(i) + 1)));
    }
    const StationRun run = RunStation({PortPath(1), PortPath(2), PortPath(3), PortPath(4)},
                                      UpdateArguments(4) + " --json");
    // Exit status 1 when at least one of the ports failed.
    EXPECT_EQ(run.status, 1) << run.output;
    std::map<std::string, std::map<std::string, std::string>> results;
    std::map<std::string, std::map<std::string, std::string>> failures;
    std::map<std::string, int> lastPercent;
    // For each port, the last result object and the last failed progress object are kept, and the
    // transfer percents are followed in order.
    for (const auto& object : JsonLines(run.output)) {
        const std::string port = object.at("port");
        if (object.at("event") == "result") results[port] = object;
        if (object.at("event") == "progress" && object.at("phase") == "failed")
            failures[port] = object;
        if (object.at("event") == "progress" && object.at("phase") == "transfer") {
            const int percent = std::stoi(object.at("percent"));
            // A port's percent may never go down; lastPercent starts at 0 for a port it has not
            // seen.
            EXPECT_GE(percent, lastPercent[port]) << port;
            lastPercent[port] = percent;
            EXPECT_LE(std::stoul(object.at("bytes")), std::stoul(object.at("total"))) << port;
        }
    }
    ASSERT_EQ(results.size(), 4u) << run.output;
    EXPECT_EQ(results["COM1"]["success"], "true");
    EXPECT_EQ(results["COM4"]["success"], "true");
    EXPECT_EQ(results["COM1"]["imei"], "351234567890123");
    EXPECT_EQ(lastPercent["COM1"], 100);
    EXPECT_EQ(results["COM2"]["success"], "false");
    EXPECT_EQ(results["COM2"]["result"],
              "The mobile's battery is too low. Please charge at first! (3.649 V)");
    EXPECT_EQ(results["COM3"]["success"], "false");
    EXPECT_EQ(failures["COM3"]["error_code"], "208");
    EXPECT_EQ(failures["COM3"]["class_text"],
              "Cannot connect mobile. Check if attached correctly!");
    EXPECT_EQ(results["COM3"]["result"],
              "error 208: Cannot connect mobile. Check if attached correctly!");
    // phones[1] is on COM2, the low-battery phone; index i is on port i + 1.
    EXPECT_FALSE(Reached(phones[1]->phone, "erased")) << "a weak phone is not flashed";
    EXPECT_FALSE(Reached(phones[1]->phone, "transfer")) << "a weak phone is not flashed";
    EXPECT_TRUE(Reached(phones[2]->phone, "error_report"));
    EXPECT_TRUE(phones[0]->phone.state().updated);
    EXPECT_TRUE(phones[3]->phone.state().updated);
}

TEST(Station, PortWithoutPhoneIsReportedOnceAndFivePhonesShareFourSlots) {
    // COM3 is a line without a phone, which takes no slot; the other five hold phones, so one of
    // them waits for a slot.
    os::PtyMaster empty;
    std::vector<std::unique_ptr<PhoneOnPty>> phones;
    // No phone on port 3; its path is replaced by the empty pty below.
    for (int n : {1, 2, 4, 5, 6})
        phones.push_back(std::make_unique<PhoneOnPty>("default", PortPath(n)));
    const StationRun run = RunStation(
        {PortPath(1), PortPath(2), empty.slavePath(), PortPath(4), PortPath(5), PortPath(6)},
        UpdateArguments(6));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(RowOf(run.output, "COM3").find("no phone answered"), std::string::npos) << run.output;
    // Exactly one probe line for COM3.
    EXPECT_EQ(Count(run.output, "COM3: probe"), 1u) << "a port without a phone is not retried";
    for (const char* port : {"COM1", "COM2", "COM4", "COM5", "COM6"}) {
        EXPECT_NE(RowOf(run.output, port).find("success"), std::string::npos) << port << "\n"
                                                                              << run.output;
    }
    EXPECT_EQ(Count(run.output, ": waiting for a free slot"), 1u)
        << "one of five waits for a slot\n"
        << run.output;
    for (const auto& phone : phones) EXPECT_TRUE(phone->phone.state().updated);
}

struct UsageCase {
    const char* name;
    std::string arguments;
    const char* message;
};

TEST(Station, BadArgumentsExitTwoBeforeAnyPortIsOpened) {
    PhoneOnPty phone("default", PortPath(1));
    const std::string package = Package().string();
    const fs::path notAnXbi = WorkDir() / "not-an-xbi";
    // An ordinary file with text in it, to be passed as a bare .xbi.
    std::ofstream(notAnXbi, std::ios::binary) << "no phone software";
    // COM1 to COM10 are mapped; a phone answers on COM1.
    const std::vector<UsageCase> cases = {
        {"no command", "", "usage: vqstation update"},
        {"unknown command", "flash COM1", "unknown command flash"},
        {"no package", "update COM1", "no --package given"},
        {"no port", "update --package " + package, "no port given"},
        {"missing package", "update --package /nonexistent/updater COM1", "/nonexistent/updater"},
        {"tampered package", "update --package " + TamperedPackage().string() + " COM1",
         "is not an updater with a valid package"},
        {"unknown port", "update --package " + package + " COM11", "unknown port COM11"},
        {"beyond the BFB ports", "update --package " + package + " COM10", "COM1 to COM9 only"},
        {"unknown device path", "update --package " + package + " /dev/nonexistent-tty",
         "unknown port /dev/nonexistent-tty"},
        {"port named twice", "update --package " + package + " COM1 " + PortPath(1).string(),
         "a second time"},
        {"bad baud", "update --package " + package + " --baud 9600 COM1",
         "--baud takes 115200 or 57600"},
        {"unknown option", "update --package " + package + " --fast COM1", "unknown option --fast"},
        {"log directory missing", "update --package " + package + " --log /nonexistent/logs COM1",
         "--log: no directory /nonexistent/logs"},
        {"watch without package", "watch COM1", "no --package given"},
        {"insecure xbi that is none",
         "update --insecure-xbi --package " + notAnXbi.string() + " COM1",
         "holds no phone software"},
    };
    // All ten are mapped, so COM10 is known but lies past COM9, while COM11 is not mapped at all.
    std::vector<fs::path> tenPorts;
    for (int n = 1; n <= 10; ++n) tenPorts.push_back(PortPath(n));
    for (const UsageCase& c : cases) {
        const StationRun run = RunStation(tenPorts, c.arguments);
        EXPECT_EQ(run.status, 2) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
    }
    // The last case is run again to check that the --insecure-xbi warning is printed even though
    // the command line is refused.
    EXPECT_NE(RunStation(tenPorts, cases.back().arguments).output.find("WARNING: --insecure-xbi"),
              std::string::npos);
    // Across all the cases, the phone on COM1 never reached its identity phase.
    EXPECT_FALSE(Reached(phone.phone, "identity")) << "no port was opened";
}

TEST(Station, PortsListsTheMapWithoutOpeningAnyDevice) {
    PhoneOnPty phone("default", PortPath(1));
    // COM2 maps to a path that does not exist.
    const StationRun run = RunStation({PortPath(1), WorkDir() / "unplugged"}, "ports");
    EXPECT_EQ(run.status, 0) << run.output;
    // The text of the first line that starts with the port and a blank, or an empty string when no
    // such line exists.
    const auto line = [&run](const std::string& port) {
        const std::size_t at = run.output.find("\n" + port + " ");
        return at == std::string::npos
                   ? std::string()
                   : run.output.substr(at + 1, run.output.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(line("COM1").find(" yes "), std::string::npos) << run.output;
    EXPECT_NE(line("COM1").find(" none (pty) "), std::string::npos) << "low-latency mode\n"
                                                                    << run.output;
    EXPECT_NE(line("COM2").find((WorkDir() / "unplugged").string() + " no device"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(Reached(phone.phone, "identity")) << "listing opens no port";
}

TEST(Station, DevelopmentXbiUpdatesAPhoneAndSaysSoLoudly) {
    PhoneOnPty phone("default", PortPath(1));
    // Called for its side effect: building the package writes the .xbi this test passes.
    Package();  // makes the .xbi as well
    const StationRun run =
        RunStation({PortPath(1)}, "update --insecure-xbi --package " + Xbi().string() + " COM1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("WARNING: --insecure-xbi: " + Xbi().string() +
                              " is taken as a bare .xbi file, NOT"),
              std::string::npos)
        << run.output;
    EXPECT_NE(RowOf(run.output, "COM1").find("success"), std::string::npos) << run.output;
    const sim::PhoneState state = phone.phone.state();
    EXPECT_TRUE(state.updated);
    EXPECT_EQ(state.hashCheck, "passed");
    EXPECT_EQ(state.svn, 0x23);
}

// Live lines only on a terminal that can take them; plain lines in a pipe and on TERM=dumb.
TEST(Station, LiveLinesOnATerminalPlainLinesOtherwise) {
    struct Case {
        const char* name;
        StationProcess::Out out;
        const char* term;
        bool live;
    };
    const Case cases[] = {
        {"terminal", StationProcess::Out::kTerminal, "xterm-256color", true},
        {"dumb terminal", StationProcess::Out::kTerminal, "dumb", false},
        {"pipe", StationProcess::Out::kPipe, "xterm-256color", false},
    };
    // With no phone on the port, each run ends after the probe with exit status 1.
    os::PtyMaster empty;  // a port without a phone: a short run
    for (const Case& c : cases) {
        StationProcess station({empty.slavePath()},
                               {"update", "--package", Package().string(), "COM1"}, c.out, c.term);
        EXPECT_EQ(station.Wait(30000), 1) << c.name << "\n" << station.Output();
        const std::string& output = station.Output();
        // Any ESC byte in the output marks live lines; dumb terminals and pipes must get none.
        EXPECT_EQ(output.find('\x1b') != std::string::npos, c.live) << c.name << "\n" << output;
        EXPECT_NE(RowOf(output, "COM1").find("no phone answered"), std::string::npos)
            << c.name << "\n"
            << output;
        if (c.live) {
            // The port's line, rewritten in place, ends on its result; its notices stand above it.
            EXPECT_NE(output.find("COM1                   probe\x1b[K"), std::string::npos)
                << output;
            // The block is the single COM1 line, so the final rewrite moves up one line from under
            // it.
            EXPECT_NE(output.find("\x1b[1A\rCOM1                   failed    no phone answered ("),
                      std::string::npos)
                << output;
            // On a live terminal the plain "COM1: probe" form must not appear at all.
            EXPECT_EQ(output.find("COM1: probe"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("COM1: probe\n"), std::string::npos) << c.name << "\n" << output;
            EXPECT_NE(output.find("COM1: failed: no phone answered\n"), std::string::npos)
                << c.name << "\n"
                << output;
        }
    }
}

// JSON objects of the given event, limited to one port when port is not empty.
std::vector<std::map<std::string, std::string>> Objects(const std::string& output,
                                                        const std::string& event,
                                                        const std::string& port = {}) {
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& object : JsonLines(output)) {
        if (object.at("event") == event && (port.empty() || object.at("port") == port))
            found.push_back(object);
    }
    return found;
}

// True when a progress object of that port has the phase and its text contains the given words.
bool HasEvent(const std::string& output, const std::string& port, const std::string& phase,
              const std::string& text) {
    for (const auto& object : Objects(output, "progress", port)) {
        if (object.at("phase") == phase && object.at("text").find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// watch: a phone that appears after the start is updated; when it restarts after its update it is
// known by its IMEI and left alone; a phone with another IMEI on the other port is updated in its
// turn. Ctrl-C then ends the run; every phone has its log.
TEST(Station, WatchUpdatesEachPhoneThatAppearsOnceAndNotAgainAfterItRestarts) {
    const fs::path logs = WorkDir() / "watch-logs";
    fs::create_directories(logs);
    const fs::path first = WorkDir() / "watch1";
    const fs::path second = WorkDir() / "watch2";
    StationProcess station({first, second}, {"watch", "--json", "--log", logs.string(), "--package",
                                             Package().string(), "COM1", "COM2"});
    // Before any phone exists, COM1 reports that it is waiting for the device.
    ASSERT_TRUE(station.WaitFor(
        [](const std::string& out) {
            return HasEvent(out, "COM1", "waiting", "waiting for the device");
        },
        20000))
        << station.Output();

    // The phone's pty appears only now, after the station has started watching the path.
    PhoneOnPty phone("default", first);
    ASSERT_TRUE(station.WaitFor(
        [](const std::string& out) { return !Objects(out, "result", "COM1").empty(); }, 120000))
        << station.Output();
    // The final test leaves the phone off; its user switches it on again: the new software starts.
    phone.phone.pressPowerKey();
    // Once switched back on, the phone is known by its IMEI and not updated a second time.
    ASSERT_TRUE(station.WaitFor(
        [](const std::string& out) {
            return HasEvent(out, "COM1", "waiting", "351234567890123 was updated in this run");
        },
        30000))
        << station.Output();
    EXPECT_EQ(phone.phone.state().mode, "at") << "the phone answers again and is left alone";

    sim::Scenario other = LoadScenario("default");
    // A different IMEI, so the station treats it as a new phone.
    other.imei = "351234567890222";
    PhoneOnPty next(other, second);
    ASSERT_TRUE(station.WaitFor(
        [](const std::string& out) { return !Objects(out, "result", "COM2").empty(); }, 120000))
        << station.Output();
    // Ctrl-C with no update under way ends the run with status 0.
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(20000), 0) << station.Output();

    const std::string& output = station.Output();
    const auto results = Objects(output, "result");
    // Exactly two results, in order: COM1's first, then the second phone's.
    ASSERT_EQ(results.size(), 2u) << output;
    EXPECT_EQ(results[0].at("port"), "COM1");
    EXPECT_EQ(results[0].at("imei"), "351234567890123");
    EXPECT_EQ(results[0].at("success"), "true");
    EXPECT_EQ(results[1].at("imei"), "351234567890222");
    EXPECT_EQ(results[1].at("success"), "true");
    const auto totals = Objects(output, "totals");
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back().at("updated"), "2");
    EXPECT_EQ(totals.back().at("failed"), "0");
    EXPECT_EQ(totals.back().at("running"), "0");
    EXPECT_FALSE(Objects(output, "notice").empty()) << "Ctrl-C says what happens";
    const std::vector<std::string> phases = phone.phone.state().phases;
    // The restarted phone asked for an update only once.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "update_request"), 1) << "updated once";
    EXPECT_TRUE(phone.phone.state().updated);
    EXPECT_TRUE(next.phone.state().updated);

    // One log per port in the wizard's format: its header, the probe's answer, the update's steps.
    const std::string log1 = ReadFile(logs / "COM1.txt");
    // The log lines end in CRLF, as the checks below expect.
    EXPECT_NE(log1.find("\r\nVQ20/VQ2X UpdateTool Version Nr. 1.05\r\nAT Request with 57600 at "
                        "COM1\r\nCOM Port and Speed OK\r\n"),
              std::string::npos)
        << log1;
    for (const char* entry :
         {"IMEI: 351234567890123\r\n",
          "Mobile found at COM1 with 57600Baud.\r\nMobile Voltage: 4000mV.\r\n\r\n",
          "Begin transmission with 115200Baud.\r\n", "Erasing Flashblocks\r\n",
          "Transferring new Mobile-SW\r\n", "Update was successful.\r\n",
          "Testing new Mobile-SW\r\n.....\r\n", "Update success!!!\r\n"}) {
        // Each step appears exactly once, even though the phone restarted and was probed again.
        EXPECT_EQ(Count(log1, entry), 1u) << entry << "\n" << log1;
    }
    EXPECT_NE(ReadFile(logs / "COM2.txt").find("IMEI: 351234567890222\r\n"), std::string::npos);
}

// A phone in the middle of its transfer when Ctrl-C comes: once, the update goes on to its end;
// twice within 3 s, the station stops at once and says what that means for the phone.
TEST(Station, CtrlCLetsTheUpdateFinishAndASecondOneStopsAtOnce) {
    // Runs once with one Ctrl-C and once with two, each on its own port path.
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "once");
        const fs::path port = WorkDir() / (twice ? "ctrl-c-twice" : "ctrl-c-once");
        PhoneOnPty phone("default", port);
        phone.phone.setWireThrottle(true);  // a transfer of some seconds
        StationProcess station({port},
                               {"watch", "--json", "--package", Package().string(), "COM1"});
        ASSERT_TRUE(station.WaitFor(
            [](const std::string& out) { return HasEvent(out, "COM1", "transfer", "transfer"); },
            120000))
            << station.Output();
        // The first Ctrl-C comes while the transfer is running.
        station.Signal(SIGINT);
        ASSERT_TRUE(
            station.WaitForText("stopping: the updates under way (COM1) go on to their end", 5000))
            << station.Output();
        if (!twice) {
            // After one Ctrl-C the update completes, the hash check passes and the run exits with
            // 0.
            EXPECT_EQ(station.Wait(60000), 0) << station.Output();
            EXPECT_TRUE(phone.phone.state().updated);
            EXPECT_EQ(phone.phone.state().hashCheck, "passed");
            continue;
        }
        station.Signal(SIGINT);
        const auto start = std::chrono::steady_clock::now();
        // 130 is the exit status shells use for a process ended by SIGINT (128 + 2).
        EXPECT_EQ(station.Wait(5000), 130) << station.Output();
        // Measured from the second signal; the run must end within 3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "at once";
        EXPECT_NE(station.Output().find(
                      "vqstation: WARNING: COM1 stopped in transfer: its flash was being written"),
                  std::string::npos)
            << station.Output();
        // The transfer was cut short, so the phone is not updated.
        EXPECT_FALSE(phone.phone.state().updated);
    }
}

}  // namespace
