// vqstation as a person runs it, against simulated phones on ptys: several phones at once, phones
// that fail in different ways among good ones (as JSON lines), a port without a phone, and command
// lines that must be refused before any port is opened.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/pty.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"

namespace fs = std::filesystem;

namespace {

fs::path WorkDir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("vqstation-test-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A self-contained updater made by vqpkg from the newer software of the default phone.
fs::path Package() {
  static const fs::path package = [] {
    const fs::path xbi = WorkDir() / "update.xbi";
    const fs::path stub = WorkDir() / "updater-stub";
    const fs::path out = WorkDir() / "update-package";
    std::ofstream(stub, std::ios::binary) << "an updater program stands here";
    EXPECT_TRUE(Run(std::string(XBIMAKE_PATH) + " " VQ_SOURCE_DIR "/tests/app/fixtures/phone_update.desc " +
                    xbi.string() + " > /dev/null 2>&1") &&
                Run(std::string(VQPKG_PATH) + " build --updater " + stub.string() + " --xbi " + xbi.string() +
                    " --out " + out.string() + " > /dev/null"))
        << "could not build the test package";
    return out;
  }();
  return package;
}

fs::path TamperedPackage() {
  const fs::path tampered = WorkDir() / "tampered-package";
  std::ifstream in(Package(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes[bytes.size() / 2] ^= 0x01;  // inside the enciphered body
  std::ofstream(tampered, std::ios::binary) << bytes;
  return tampered;
}

// A simulated phone on a pty, reached as the link path.
struct PhoneOnPty {
  explicit PhoneOnPty(const std::string& scenario, const fs::path& path)
      : link(path.string()),
        phone(sim::loadScenario(VQ_SOURCE_DIR "/sim/scenarios/" + scenario + ".scn").scenario.value()) {
    phone.start(link);
  }
  ~PhoneOnPty() { phone.stop(); }
  sim::PtyLink link;
  sim::Phone phone;
};

struct StationRun {
  int status = -1;
  std::string output;
};

// Runs vqstation with COM1.. bound to the given paths; its standard output and exit status.
StationRun RunStation(const std::vector<fs::path>& ports, const std::string& arguments) {
  std::string map;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    map += (i == 0 ? "" : ",") + ("COM" + std::to_string(i + 1)) + "=" + ports[i].string();
  }
  const std::string command = "VQ_COMPORTS='" + map + "' " VQSTATION_PATH " " + arguments + " 2>&1";
  StationRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The result table's row of a port.
std::string RowOf(const std::string& output, const std::string& port) {
  const std::size_t table = output.rfind("\nPORT ");
  if (table == std::string::npos) return {};
  std::size_t at = table + 1;
  while ((at = output.find('\n', at)) != std::string::npos) {
    ++at;
    if (output.compare(at, port.size() + 1, port + " ") == 0) return output.substr(at, output.find('\n', at) - at);
  }
  return {};
}

// A flat JSON object (strings, numbers, true, false) as its members' texts; none when the line is not
// such an object.
std::optional<std::map<std::string, std::string>> ParseFlatObject(const std::string& line) {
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
      while (at < line.size() && std::string_view("-0123456789.truefals").find(line[at]) != std::string_view::npos) {
        value += line[at++];
      }
      if (value.empty()) return std::nullopt;
    }
    members[name] = value;
    if (peek() == ',') ++at;
  }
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
    EXPECT_TRUE(object.has_value()) << "not a JSON object: " << line;
    if (object) objects.push_back(*object);
  }
  return objects;
}

bool Reached(const sim::Phone& phone, const std::string& phase) {
  const std::vector<std::string> phases = phone.state().phases;
  return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

fs::path PortPath(int n) { return WorkDir() / ("port" + std::to_string(n)); }

std::string UpdateArguments(int portCount) {
  std::string arguments = "update --package " + Package().string();
  for (int n = 1; n <= portCount; ++n) arguments += " COM" + std::to_string(n);
  return arguments;
}

TEST(Station, FourPhonesAtOnceAllSucceedWithVerifiedFlashes) {
  std::vector<std::unique_ptr<PhoneOnPty>> phones;
  for (int n = 1; n <= 4; ++n) {
    phones.push_back(std::make_unique<PhoneOnPty>("default", PortPath(n)));
    phones.back()->phone.setWireThrottle(true);  // real line time, so that the four transfers overlap
  }
  const StationRun run = RunStation({PortPath(1), PortPath(2), PortPath(3), PortPath(4)}, UpdateArguments(4));
  EXPECT_EQ(run.status, 0) << run.output;
  for (int n = 1; n <= 4; ++n) {
    const std::string port = "COM" + std::to_string(n);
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
    EXPECT_LT(run.output.find(start), run.output.find(": success")) << start << "\n" << run.output;
  }
}

TEST(Station, LowBatteryAndTransferErrorAmongFourFailWithTheirCodesInJson) {
  const std::vector<std::string> scenarios = {"default", "low-battery", "error-report-transfer", "default"};
  std::vector<std::unique_ptr<PhoneOnPty>> phones;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    phones.push_back(std::make_unique<PhoneOnPty>(scenarios[i], PortPath(static_cast<int>(i) + 1)));
  }
  const StationRun run =
      RunStation({PortPath(1), PortPath(2), PortPath(3), PortPath(4)}, UpdateArguments(4) + " --json");
  EXPECT_EQ(run.status, 1) << run.output;
  std::map<std::string, std::map<std::string, std::string>> results;
  std::map<std::string, std::map<std::string, std::string>> failures;
  std::map<std::string, int> lastPercent;
  for (const auto& object : JsonLines(run.output)) {
    const std::string port = object.at("port");
    if (object.at("event") == "result") results[port] = object;
    if (object.at("event") == "progress" && object.at("phase") == "failed") failures[port] = object;
    if (object.count("percent") != 0) {
      const int percent = std::stoi(object.at("percent"));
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
  EXPECT_EQ(results["COM2"]["result"], "The mobile's battery is too low. Please charge at first! (3.649 V)");
  EXPECT_EQ(results["COM3"]["success"], "false");
  EXPECT_EQ(failures["COM3"]["error_code"], "208");
  EXPECT_EQ(failures["COM3"]["class_text"], "Cannot connect mobile. Check if attached correctly!");
  EXPECT_EQ(results["COM3"]["result"], "error 208: Cannot connect mobile. Check if attached correctly!");
  EXPECT_FALSE(Reached(phones[1]->phone, "erased")) << "a weak phone is not flashed";
  EXPECT_FALSE(Reached(phones[1]->phone, "transfer")) << "a weak phone is not flashed";
  EXPECT_TRUE(Reached(phones[2]->phone, "error_report"));
  EXPECT_TRUE(phones[0]->phone.state().updated);
  EXPECT_TRUE(phones[3]->phone.state().updated);
}

TEST(Station, PortWithoutPhoneIsReportedOnceAndFiveShareFourSlots) {
  // COM3 is a line without a phone; the other four hold phones, so one of five waits for a slot.
  os::PtyMaster empty;
  std::vector<std::unique_ptr<PhoneOnPty>> phones;
  for (int n : {1, 2, 4, 5}) phones.push_back(std::make_unique<PhoneOnPty>("default", PortPath(n)));
  const StationRun run = RunStation({PortPath(1), PortPath(2), empty.slavePath(), PortPath(4), PortPath(5)},
                                    UpdateArguments(5));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(RowOf(run.output, "COM3").find("no phone answered"), std::string::npos) << run.output;
  std::size_t probes = 0;
  for (std::size_t at = 0; (at = run.output.find("COM3: probe", at)) != std::string::npos; ++at) ++probes;
  EXPECT_EQ(probes, 1u) << "a port without a phone is not retried";
  for (const char* port : {"COM1", "COM2", "COM4", "COM5"}) {
    EXPECT_NE(RowOf(run.output, port).find("success"), std::string::npos) << port << "\n" << run.output;
  }
  std::size_t waiting = 0;
  for (std::size_t at = 0; (at = run.output.find(": waiting for a free slot", at)) != std::string::npos; ++at) ++waiting;
  EXPECT_EQ(waiting, 1u) << "one of five waits for a slot\n" << run.output;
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
      {"unknown device path", "update --package " + package + " /dev/nonexistent-tty", "unknown port /dev/nonexistent-tty"},
      {"port named twice", "update --package " + package + " COM1 " + PortPath(1).string(), "a second time"},
      {"bad baud", "update --package " + package + " --baud 9600 COM1", "--baud takes 115200 or 57600"},
      {"unknown option", "update --package " + package + " --fast COM1", "unknown option --fast"},
      {"insecure xbi that is none", "update --insecure-xbi --package " + notAnXbi.string() + " COM1",
       "holds no phone software"},
  };
  std::vector<fs::path> tenPorts;
  for (int n = 1; n <= 10; ++n) tenPorts.push_back(PortPath(n));
  for (const UsageCase& c : cases) {
    const StationRun run = RunStation(tenPorts, c.arguments);
    EXPECT_EQ(run.status, 2) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
  }
  EXPECT_NE(RunStation(tenPorts, cases.back().arguments).output.find("WARNING: --insecure-xbi"), std::string::npos);
  EXPECT_FALSE(Reached(phone.phone, "identity")) << "no port was opened";
}

TEST(Station, PortsListsTheMapWithoutOpeningAnyDevice) {
  PhoneOnPty phone("default", PortPath(1));
  const StationRun run = RunStation({PortPath(1), WorkDir() / "unplugged"}, "ports");
  EXPECT_EQ(run.status, 0) << run.output;
  const auto line = [&run](const std::string& port) {
    const std::size_t at = run.output.find("\n" + port + " ");
    return at == std::string::npos ? std::string() : run.output.substr(at + 1, run.output.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(line("COM1").find(" yes "), std::string::npos) << run.output;
  EXPECT_NE(line("COM2").find((WorkDir() / "unplugged").string() + " no device"), std::string::npos) << run.output;
  EXPECT_FALSE(Reached(phone.phone, "identity")) << "listing opens no port";
}

}  // namespace
