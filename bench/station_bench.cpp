// The station's parallelism: the time the road of one simulated phone takes (AT probe, BFB
// pre-check, update, final test) beside four phones on four ptys at once, each on its own update
// slot, with the simulator's wire throttling at 115200 baud. The library serialises only the
// connect step of its slots, so four phones should take hardly longer than one (target: 1.1 times
// at most).
//
// The software is a development .xbi made by xbimake for the simulated default phone, with an
// image of the given size; its package reader is not what is measured. The run is in-process on
// the station's own road, at the highest priority the OS allows (the threads inherit it).
//
//   station_bench [--trace] [image bytes, default 262144] [rounds, default 1]
//
// --trace writes each port's steps with their time on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/serial_map.h"
#include "platform/os/thread.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"
#include "tools/vqstation/ports.h"
#include "tools/vqstation/software.h"
#include "tools/vqstation/station.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhones = 4;
constexpr std::uint32_t kLoadAddress = 0x200000;
constexpr std::uint32_t kEraseBlock = 0x10000;

// Says nothing, or with --trace each port's steps on standard error with the seconds of the run.
class Trace final : public station::StationOutput {
public:
    explicit Trace(bool on) : m_on(on) {}
    void Event(const station::PortJob& job, const station::StationEvent& event) override {
        if (!m_on || !event.line) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        std::fprintf(stderr, "%6.1f  %s: %s\n", seconds, job.given.c_str(), event.text.c_str());
    }
    void Finished(const station::PortResult&) override {}
    void Totals(const station::WatchTotals&) override {}
    void Notice(const std::string&) override {}

private:
    const bool m_on;
    const Clock::time_point m_start = Clock::now();
};

// The newer software of the default phone with an image of imageBytes, as phone_update.desc.
bool MakeXbi(const fs::path& dir, std::uint32_t imageBytes, const fs::path& xbi) {
    const std::uint32_t eraseEnd =
        kLoadAddress + (imageBytes + kEraseBlock - 1) / kEraseBlock * kEraseBlock - 1;
    char erase[64];
    std::snprintf(erase, sizeof erase, "0x%X, 0x%X", kLoadAddress, eraseEnd);
    const fs::path desc = dir / "bench.desc";
    std::ofstream(desc)
        << "[header]\nproject_name = VQ20PRJ\nformat_version = 95\nlibrary_version = 230\n"
        << "compile = 01.07.05 10:00:00\nsvn = 0x23\nproduct_type = VQ20\nproject_class = 5\n"
        << "erase = " << erase << "\nsw_type = 0\n\n[data]\nload_address = 0x200000\n"
        << "image_pattern = " << imageBytes << "\n\n[hash_area]\npresent = 1\n\n[signature]\n"
        << "key_id = 0x5A4D0001\nprivate_key = " VQ_SOURCE_DIR "/sim/keys/phone-key-5a4d0001.pem\n";
    const std::string command =
        std::string(XBIMAKE_PATH) + " " + desc.string() + " " + xbi.string() + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

fs::path PortPath(const fs::path& dir, int n) {
    return dir / ("port" + std::to_string(n));
}

// Seconds for the first count ports at once, each with a throttled phone of its own; 0 when any
// port failed.
double TimeRun(const fs::path& dir, int count, const sim::Scenario& base, bool trace) {
    std::vector<std::unique_ptr<sim::PtyLink>> links;
    std::vector<std::unique_ptr<sim::Phone>> phones;
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
        sim::Scenario scenario = base;
        scenario.imei = "35123456789000" + std::to_string(n);
        links.push_back(std::make_unique<sim::PtyLink>(PortPath(dir, n).string()));
        phones.push_back(std::make_unique<sim::Phone>(scenario));
        phones.back()->setWireThrottle(true);
        phones.back()->start(*links.back());
        names.push_back("COM" + std::to_string(n));
    }
    std::string problem;
    const auto jobs = station::ResolvePorts(names, &problem);
    if (!jobs) {
        std::fprintf(stderr, "station_bench: %s\n", problem.c_str());
        return 0;
    }
    Trace output(trace);
    station::Station station({}, output);
    const auto start = Clock::now();
    const std::vector<station::PortResult> results = station.Update(*jobs);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool success = true;
    for (const station::PortResult& result : results) {
        if (!result.success) {
            std::fprintf(stderr, "station_bench: %s failed: %s\n", result.port.c_str(),
                         result.result.c_str());
            success = false;
        }
    }
    for (auto& phone : phones) phone->stop();
    return success ? seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trace") {
            trace = true;
        } else {
            numbers.emplace_back(argv[i]);
        }
    }
    const std::uint32_t imageBytes =
        numbers.size() > 0
            ? static_cast<std::uint32_t>(std::strtoul(numbers[0].c_str(), nullptr, 0))
            : 262144;
    const int rounds = numbers.size() > 1 ? std::atoi(numbers[1].c_str()) : 1;
    const fs::path dir =
        fs::temp_directory_path() / ("station_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string map;
    for (int n = 1; n <= kPhones; ++n)
        map += (n == 1 ? "" : ",") + ("COM" + std::to_string(n)) + "=" + PortPath(dir, n).string();
    ::setenv("VQ_COMPORTS", map.c_str(), 1);  // before any thread starts

    const fs::path xbi = dir / "bench.xbi";
    station::LoadedSoftware software;
    std::string problem;
    if (!MakeXbi(dir, imageBytes, xbi) || !software.Load(xbi.string(), true, &problem)) {
        std::fprintf(stderr, "station_bench: no software: %s\n", problem.c_str());
        return 1;
    }
    os::OpenSerialDeviceMap();
    const sim::Scenario scenario =
        sim::loadScenario(VQ_SOURCE_DIR "/sim/scenarios/default.scn").scenario.value();
    os::SetCurrentThreadPriority(os::ThreadPriority::TimeCritical);

    std::printf("station_bench: %u bytes of software, wire throttled at 115200 baud, %d round(s)\n",
                imageBytes, rounds);
    int status = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double one = TimeRun(dir, 1, scenario, trace);
        const double four = TimeRun(dir, kPhones, scenario, trace);
        if (one <= 0 || four <= 0) {
            status = 1;
            continue;
        }
        std::printf(
            "  one phone %6.1f s   four phones at once %6.1f s   ratio %.3f (target: 1.1 at "
            "most)\n",
            one, four, four / one);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return status;
}
