// vqstation: updates up to four phones at once from the command line.
//
//   vqstation update --package FILE [options] PORT...
//   vqstation watch --package FILE [options] [PORT...]
//   vqstation ports
//
// Exit status: 0 when every port succeeded (watch: no phone failed), 1 when any failed, 2 for a
// usage error (found before any port is opened), 130 when a second Ctrl-C stopped at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/serial_map.h"
#include "tools/vqstation/interrupts.h"
#include "tools/vqstation/output.h"
#include "tools/vqstation/ports.h"
#include "tools/vqstation/software.h"
#include "tools/vqstation/station.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStoppedAtOnce =
    130;  // 128 + SIGINT, as a shell reports a process ended by Ctrl-C

// Printed to stderr after a usage error, and to stdout for help.
constexpr const char* kUsage =
    "usage: vqstation update --package FILE [--baud 115200|57600] [--insecure-xbi] [--json] [--log "
    "DIR] PORT...\n"
    "       vqstation watch --package FILE [--baud 115200|57600] [--insecure-xbi] [--json] [--log "
    "DIR] [PORT...]\n"
    "       vqstation ports\n"
    "  FILE   a self-contained updater made by `vqpkg build` (its package is deciphered and "
    "verified);\n"
    "         with --insecure-xbi a bare .xbi file, taken without any check (development only)\n"
    "  PORT   a COM name (COM1..COM9) or a device path; up to four ports are updated at once;\n"
    "         watch without PORT watches every serial device, also those that appear meanwhile\n"
    "  --json one JSON object per event and per result on standard output\n"
    "  --log  one diagnostic log per port in DIR (COM1.txt, ...), as the wizard's ZelmTest.txt\n"
    "  Ctrl-C lets the updates under way finish; a second Ctrl-C within 3 s stops at once\n";

// Always returns 2, so callers can return its value directly.
int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "vqstation: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

struct RunArguments {
    bool watch = false;
    std::string package;
    // 0 when no --baud was given.
    int baud = 0;
    bool insecureXbi = false;
    bool json = false;
    std::string logDir;
    std::vector<std::string> ports;
};

// False with the problem in *problem.
bool ParseRun(int argc, char** argv, RunArguments& args, std::string* problem) {
    // main has already checked that argv[1] is update or watch; options start at argv[2].
    args.watch = std::string(argv[1]) == "watch";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--package") {
            // The comma expression stores the problem and returns false in one statement.
            if (!hasValue) return *problem = "--package needs a file", false;
            args.package = argv[++i];
        } else if (arg == "--baud") {
            if (!hasValue) return *problem = "--baud needs 115200 or 57600", false;
            const std::string value = argv[++i];
            if (value != "115200" && value != "57600")
                return *problem = "--baud takes 115200 or 57600, not " + value, false;
            // The value is already one of the two accepted strings.
            args.baud = std::stoi(value);
        } else if (arg == "--insecure-xbi") {
            args.insecureXbi = true;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--log") {
            if (!hasValue) return *problem = "--log needs a directory", false;
            args.logDir = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return *problem = "unknown option " + arg, false;
        } else {
            args.ports.push_back(arg);
        }
    }
    // Checked after the loop, so options may come in any order; a repeated option keeps its last
    // value.
    if (args.package.empty()) return *problem = "no --package given", false;
    if (args.ports.empty() && !args.watch) return *problem = "no port given", false;
    if (!args.logDir.empty()) {
        std::error_code error;
        // The error_code overload keeps is_directory from throwing; an error counts as "no
        // directory".
        if (!std::filesystem::is_directory(args.logDir, error))
            return *problem = "--log: no directory " + args.logDir, false;
        if (::access(args.logDir.c_str(), W_OK) != 0)
            return *problem = "--log: cannot write into " + args.logDir, false;
    }
    return true;
}

// watch without ports: every port of the map; those beyond COM9 are left out, each with a notice.
std::vector<station::PortJob> EveryPort(std::vector<std::string>& notices) {
    // Each map entry is resolved on its own, so a rejected entry drops only that port, with a
    // notice.
    std::vector<station::PortJob> jobs;
    for (const os::SerialMapEntry& entry : os::CurrentSerialDeviceMap()) {
        std::string problem;
        if (const auto one = station::ResolvePorts({entry.data}, &problem)) {
            jobs.push_back(one->front());
        } else {
            notices.push_back(problem + "; not watched");
        }
    }
    return jobs;
}

int Run(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves Ctrl-C to the one that takes it.
    station::Interrupts interrupts;
    RunArguments args;
    std::string problem;
    if (!ParseRun(argc, argv, args, &problem)) return Usage(problem);
    // Ports are resolved before the software is loaded, so a bad port is a usage error found
    // without reading the package.
    const std::optional<std::vector<station::PortJob>> named =
        station::ResolvePorts(args.ports, &problem);
    if (!named) return Usage(problem);
    if (args.insecureXbi) {
        std::fprintf(
            stderr,
            "vqstation: WARNING: --insecure-xbi: %s is taken as a bare .xbi file, NOT deciphered "
            "and NOT\n"
            "vqstation: WARNING: verified as a package. Use this with development software only.\n",
            args.package.c_str());
    }
    station::LoadedSoftware software;
    // A load failure also exits with 2, but prints only the problem, not the usage text.
    if (!software.Load(args.package, args.insecureXbi, &problem)) {
        std::fprintf(stderr, "vqstation: %s\n", problem.c_str());
        return kExitUsage;
    }
    // From here the COM names stay bound to the same devices, also when an adapter re-enumerates.
    os::OpenSerialDeviceMap();
    const station::OutputKind kind = station::ChooseOutput(args.json);
    if (kind != station::OutputKind::kJson) {
        // The temporary string's c_str() remains valid until printf returns, since the temporary
        // lives to the end of the full expression.
        std::printf("software %.16s %.10s of %.9s for %s\n", software.Info().projectName,
                    software.Info().svn, software.Info().compileDate,
                    args.ports.empty() ? "every serial port"
                                       : (std::to_string(named->size()) + " port(s)").c_str());
    }
    // Flushed before any worker thread writes, so this line comes first.
    std::fflush(stdout);
    std::vector<std::string> notices;
    const std::vector<station::PortJob> jobs = args.ports.empty() ? EveryPort(notices) : *named;
    std::vector<std::string> shown;
    for (const station::PortJob& job : jobs) shown.push_back(job.given);
    const std::unique_ptr<station::RunOutput> output = station::MakeOutput(kind, shown);
    // Notices gathered before the output existed are handed to it now.
    for (const std::string& notice : notices) output->Notice(notice);

    station::Station station({.baud = args.baud, .logDir = args.logDir}, *output);
    // The first Ctrl-C asks the station to let the updates under way finish.
    interrupts.Start([&station] { station.RequestStop(); },
                     [&station, &output] {
                         const auto onTheRoad = station.PortsOnTheRoad();
                         output->Close();
                         std::fputs(station::StopWarning(onTheRoad).c_str(), stderr);
                         // Every stream is flushed because _Exit skips stdio flushing, destructors
                         // and atexit handlers; exiting normally from this thread would destroy
                         // the station and output while the main thread still uses them.
                         std::fflush(nullptr);
                         std::_Exit(kExitStoppedAtOnce);
                     });
    int status = kExitSuccess;
    if (args.watch) {
        // The second argument tells Watch whether no port was named.
        const station::WatchTotals totals = station.Watch(jobs, args.ports.empty());
        // Stop must come here because `interrupts` is declared first and so is destroyed last,
        // after `station` and `output`; without this call the callbacks could outlive what they
        // use.
        interrupts.Stop();
        output->Close();
        if (totals.failed != 0) status = kExitFailed;
    } else {
        const std::vector<station::PortResult> results = station.Update(jobs);
        interrupts.Stop();
        output->Results(results);
        for (const station::PortResult& result : results) {
            // One failed port is enough for status 1.
            if (!result.success) status = kExitFailed;
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command at all, only the usage text is printed, with no problem line.
    if (argc < 2) return Usage({});
    const std::string command = argv[1];
    if (command == "update" || command == "watch") return Run(argc, argv);
    if (command == "ports") {
        if (argc > 2) return Usage("ports takes no arguments");
        std::fputs(station::PortsTable().c_str(), stdout);
        return kExitSuccess;
    }
    // Help goes to stdout with status 0, unlike the usage errors.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    return Usage("unknown command " + command);
}
