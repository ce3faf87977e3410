// vqstation: updates up to four phones at once from the command line.
//
//   vqstation update --package FILE [--baud 115200|57600] [--insecure-xbi] PORT...
//
// Exit status: 0 when every port succeeded, 1 when any failed, 2 for a usage error (found before
// any port is opened).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/serial_map.h"
#include "tools/vqstation/json_lines.h"
#include "tools/vqstation/ports.h"
#include "tools/vqstation/software.h"
#include "tools/vqstation/station.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: vqstation update --package FILE [--baud 115200|57600] [--insecure-xbi] [--json] PORT...\n"
    "       vqstation ports\n"
    "  FILE   a self-contained updater made by `vqpkg build` (its package is deciphered and verified);\n"
    "         with --insecure-xbi a bare .xbi file, taken without any check (development only)\n"
    "  PORT   a COM name (COM1..COM9) or a device path; up to four ports are updated at once\n"
    "  --json one JSON object per event and per result on standard output\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "vqstation: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

struct UpdateArguments {
  std::string package;
  int baud = 0;
  bool insecureXbi = false;
  bool json = false;
  std::vector<std::string> ports;
};

// False with the problem in *problem.
bool ParseUpdate(int argc, char** argv, UpdateArguments& args, std::string* problem) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--package") {
      if (!hasValue) return *problem = "--package needs a file", false;
      args.package = argv[++i];
    } else if (arg == "--baud") {
      if (!hasValue) return *problem = "--baud needs 115200 or 57600", false;
      const std::string value = argv[++i];
      if (value != "115200" && value != "57600") return *problem = "--baud takes 115200 or 57600, not " + value, false;
      args.baud = std::stoi(value);
    } else if (arg == "--insecure-xbi") {
      args.insecureXbi = true;
    } else if (arg == "--json") {
      args.json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return *problem = "unknown option " + arg, false;
    } else {
      args.ports.push_back(arg);
    }
  }
  if (args.package.empty()) return *problem = "no --package given", false;
  if (args.ports.empty()) return *problem = "no port given", false;
  return true;
}

int Update(int argc, char** argv) {
  UpdateArguments args;
  std::string problem;
  if (!ParseUpdate(argc, argv, args, &problem)) return Usage(problem);
  const std::optional<std::vector<station::PortJob>> jobs = station::ResolvePorts(args.ports, &problem);
  if (!jobs) return Usage(problem);
  if (args.insecureXbi) {
    std::fprintf(stderr,
                 "vqstation: WARNING: --insecure-xbi: %s is taken as a bare .xbi file, NOT deciphered and NOT\n"
                 "vqstation: WARNING: verified as a package. Use this with development software only.\n",
                 args.package.c_str());
  }
  station::LoadedSoftware software;
  if (!software.Load(args.package, args.insecureXbi, &problem)) {
    std::fprintf(stderr, "vqstation: %s\n", problem.c_str());
    return kExitUsage;
  }
  // From here the COM names stay bound to the same devices, also when an adapter re-enumerates.
  os::OpenSerialDeviceMap();
  if (!args.json) {
    std::printf("software %.16s %.10s of %.9s for %zu port(s)\n", software.Info().projectName, software.Info().svn,
                software.Info().compileDate, jobs->size());
  }
  std::fflush(stdout);
  const bool json = args.json;
  const auto line = [json](const station::PortJob& job, const station::StationEvent& event) {
    if (json) {
      std::printf("%s\n", station::EventJson(job, event).c_str());
    } else {
      std::printf("%s: %s\n", job.given.c_str(), event.text.c_str());
    }
    std::fflush(stdout);
  };
  const std::vector<station::PortResult> results = station::RunStation(*jobs, {.baud = args.baud}, line);
  if (json) {
    for (const station::PortResult& result : results) std::printf("%s\n", station::ResultJson(result).c_str());
  } else {
    std::printf("\n%s", station::ResultTable(results).c_str());
  }
  std::fflush(stdout);
  for (const station::PortResult& result : results) {
    if (!result.success) return kExitFailed;
  }
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage({});
  const std::string command = argv[1];
  if (command == "update") return Update(argc, argv);
  if (command == "ports") {
    if (argc > 2) return Usage("ports takes no arguments");
    std::fputs(station::PortsTable().c_str(), stdout);
    return kExitSuccess;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  return Usage("unknown command " + command);
}
