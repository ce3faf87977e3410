/*
 * Runs the station's two modes on threads of their own: Update starts one thread per port for a
 * single probe and road, and Watch starts one looping thread per port, plus newly found devices,
 * until RequestStop. Each road waits in SlotPool for one of the library's slots, so at most
 * kSlotCount updates run at once. Every event passes through the Forwarder, which serialises the
 * calls to the output and keeps each port's last phase, so RequestStop and PortsOnTheRoad can name
 * the ports still on their road. m_stopping together with m_pause wakes every Pause at once, and
 * the destructor unhooks the event output.
 */
#include "tools/vqstation/station.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/diag_log.h"
#include "platform/os/serial_map.h"
#include "tools/vqstation/port_road.h"
#include "updlib/libif.h"

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

// watch: how often a port is looked at again. A missing device costs a look at the file system;
// a port without a phone an AT probe (itself 2 s); a phone that was updated already stays there
// until it is taken off, and is asked again now and then to see when.
constexpr int kDevicePollMs = 1000;
constexpr int kNoPhonePollMs = 3000;
constexpr int kKnownPhonePollMs = 5000;
constexpr int kNewDevicePollMs = 2000;  // followNew: detection of new serial devices

// The phases in which the phone is on its road beyond the probe: stopping there leaves it prepared
// for, or in the middle of, its update.
bool OnTheRoad(const std::string& phase) {
    // Phases not listed here (waiting, probe, found, refused, success, failed) mean the phone is
    // off the road, so a port that has ended is not reported as under way.
    static const char* const kPhases[] = {"precheck", "battery",  "update", "flash-code",
                                          "erase",    "transfer", "test"};
    return std::find(std::begin(kPhases), std::end(kPhases), phase) != std::end(kPhases);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool DeviceThere(const std::string& comName) {
    // The COM name is resolved anew on each look, so a device that comes back under another node
    // is found; F_OK checks only that the node exists.
    const std::string device = os::ResolveSerialDevice(comName.c_str());
    return !device.empty() && ::access(device.c_str(), F_OK) == 0;
}

}  // namespace

// Hands the events to the run's output, one call at a time, and keeps each port's phase.
class Station::Forwarder final : public StationOutput {
public:
    // Only a reference is kept: the output must outlive the station.
    explicit Forwarder(StationOutput& output) : m_output(output) {}

    void Event(const PortJob& job, const StationEvent& event) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The phase is recorded under the same lock as the forwarding, so OnTheRoadNow agrees with
        // what the output has been told.
        m_phases[job.given] = event.phase;
        m_output.Event(job, event);
    }
    void Finished(const PortResult& result) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_output.Finished(result);
    }
    void Totals(const WatchTotals& totals) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_output.Totals(totals);
    }
    void Notice(const std::string& text) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_output.Notice(text);
    }

    std::vector<std::pair<std::string, std::string>> OnTheRoadNow() const {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The copy is made under the lock, so the caller gets a snapshot that later events do not
        // change.
        std::vector<std::pair<std::string, std::string>> ports;
        for (const auto& [port, phase] : m_phases) {
            if (OnTheRoad(phase)) ports.emplace_back(port, phase);
        }
        return ports;
    }

private:
    StationOutput& m_output;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_phases;  // by port as given
};

Station::Station(const StationOptions& options, StationOutput& output)
    : m_options(options),
      m_output(std::make_unique<Forwarder>(output)),
      m_slots(std::make_unique<SlotPool>()) {
    // Callbacks first, then the output they report to; the Forwarder already exists from the
    // initialiser list.
    InstallStationCallbacks();
    SetEventOutput(m_output.get());
}

Station::~Station() {
    // Late reports from a hung update's thread then go nowhere instead of reaching the Forwarder
    // that is destroyed with the station.
    SetEventOutput(nullptr);
}

void Station::RequestStop() {
    {
        // Setting the flag under the pause lock keeps a Pause that has just checked its predicate
        // from missing the notify_all below.
        const std::lock_guard<std::mutex> lock(m_pauseLock);
        m_stopping = true;
    }
    m_pause.notify_all();
    std::string ports;
    // With two ports under way this builds "COM1, COM3".
    for (const auto& [port, phase] : PortsOnTheRoad()) ports += (ports.empty() ? "" : ", ") + port;
    m_output->Notice(
        ports.empty()
            ? "stopping: no update is under way"
            : "stopping: the updates under way (" + ports +
                  ") go on to their end, no new one begins; Ctrl-C again within 3 s stops at once");
}

bool Station::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_pauseLock);
    // With a predicate, wait_for returns its value: true at once if already stopping, false after
    // the full ms without a stop.
    return m_pause.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return m_stopping.load(); });
}

std::vector<std::pair<std::string, std::string>> Station::PortsOnTheRoad() const {
    return m_output->OnTheRoadNow();
}

const DiagLogFile* Station::LogOf(const PortJob& job) {
    // An empty logDir means no logs: every caller then gets null.
    if (m_options.logDir.empty()) return nullptr;
    const std::lock_guard<std::mutex> lock(m_logLock);
    // One log per COM name, made at first use and kept, so the notice about a log that cannot be
    // written comes once per port.
    std::unique_ptr<DiagLogFile>& log = m_logs[job.comName];
    if (!log) {
        log = std::make_unique<DiagLogFile>(
            (std::filesystem::path(m_options.logDir) / (job.comName + ".txt")).string());
        if (!log->Open())
            m_output->Notice("cannot write the log " + log->Path() + ": " + job.comName +
                             " runs without one");
    }
    return log.get();
}

void Station::RoadOnSlot(const PortJob& job, PortResult& result) {
    // onWait emits the waiting event only when no slot is free at once; stop ends the wait.
    const std::optional<std::uint32_t> slot =
        m_slots->Acquire([&job] { Emit(job, PlainEvent("waiting", "waiting for a free slot")); },
                         [this] { return m_stopping.load(); });
    // m_stopping is read again because the stop may arrive just as a slot comes free; a slot taken
    // then is released unused.
    if (slot && !m_stopping) {
        RunRoad(job, *slot, m_options, LogOf(job), result);
    } else if (m_stopping) {
        result.result = "not updated: stopped before its update began";
    } else {
        result.result = "no update slot left: every slot holds an update that never ended";
    }
    // A hung update's thread keeps its slot, and its late lines stay with this port.
    if (slot) m_slots->Release(*slot, updlib::IsUpdateSlotRunning(*slot));
}

void Station::Final(const PortJob& job, const PortResult& result) {
    // A failed road gives, for example, "failed: no update slot left: ..." with the library's
    // error fields carried along.
    StationEvent event = PlainEvent(result.success ? "success" : "failed",
                                    result.success ? "success" : "failed: " + result.result);
    event.imei = result.imei;
    event.seconds = result.seconds;
    event.hasError = result.hasError;
    event.errorCode = result.errorCode;
    event.errorText = result.errorText;
    Emit(job, event);
}

// ---- update: every port once -----------------------------------------------------------------

void Station::UpdatePort(const PortJob& job, PortResult& result) {
    // The clock starts before the probe, so the time includes the probe and any wait for a slot.
    const auto start = Clock::now();
    result.port = job.given;
    if (m_stopping) {
        result.result = "not updated: stopped before its update began";
    } else {
        Emit(job, PlainEvent("probe", "probe"));
        const ProbeFinding finding = ProbePort(job);
        // The probe's entries go to the log whatever it found, so a port without a phone still
        // explains itself.
        if (const DiagLogFile* log = LogOf(job)) log->Append(finding.logText);
        if (finding.kind != ProbeFinding::Kind::kPhone) {
            result.result = NoPhoneReason(finding);
        } else {
            result.imei = finding.imei;
            StationEvent found = PlainEvent(
                "found", "phone found, IMEI " + (result.imei.empty() ? "unknown" : result.imei));
            found.imei = result.imei;
            Emit(job, found);
            RoadOnSlot(job, result);
        }
    }
    result.seconds = SecondsSince(start);
    Final(job, result);
}

std::vector<PortResult> Station::Update(const std::vector<PortJob>& jobs) {
    // Sized up front so each thread writes only its own element and the references stay valid
    // until the joins.
    std::vector<PortResult> results(jobs.size());
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back(&Station::UpdatePort, this, std::cref(jobs[i]), std::ref(results[i]));
    }
    // Every port's thread is joined, so the results are complete when returned.
    for (std::thread& thread : threads) thread.join();
    return results;
}

// ---- watch: phones as they come --------------------------------------------------------------

void Station::ChangeTotals(const std::function<void(WatchTotals&)>& change) {
    WatchTotals totals;
    {
        // The change and the copy happen under the lock; the output is called after it is
        // released, with the copy.
        const std::lock_guard<std::mutex> lock(m_watchLock);
        change(m_totals);
        totals = m_totals;
    }
    m_output->Totals(totals);
}

void Station::WatchPort(const PortJob& job) {
    std::string shown;  // the port's waiting line, written once until it changes
    const auto show = [&](const std::string& text) {
        // The same text is never emitted twice in a row, so a port that waits long writes one
        // line.
        if (text == shown) return;
        shown = text;
        Emit(job, PlainEvent("waiting", text));
    };
    // The phone of the last road here when it is to be taken again only after it has left the port
    // (it failed, or it gave no IMEI to know it by), and why.
    std::optional<std::string> heldBack;
    // After a failure with IMEI 123 the port shows "IMEI 123 failed; take it off ..." until a
    // probe finds no device or no phone.
    std::string heldBackWhy;
    while (!m_stopping) {
        if (!DeviceThere(job.comName)) {
            show("waiting for the device");
            // A missing device means the phone left, so the held-back phone may be taken again
            // when it returns.
            heldBack.reset();
            Pause(kDevicePollMs);
            continue;
        }
        const ProbeFinding finding = ProbePort(job);
        if (finding.kind != ProbeFinding::Kind::kPhone) {
            show(finding.kind == ProbeFinding::Kind::kNoAnswer ? "waiting for a phone"
                                                               : NoPhoneReason(finding));
            heldBack.reset();
            Pause(kNoPhonePollMs);
            continue;
        }
        bool updatedBefore = false;
        {
            const std::lock_guard<std::mutex> lock(m_watchLock);
            // An empty IMEI never counts as updated before: a phone without one cannot be
            // recognised.
            updatedBefore = !finding.imei.empty() && m_updatedImeis.count(finding.imei) != 0;
        }
        if (updatedBefore) {
            show("IMEI " + finding.imei + " was updated in this run; waiting for the next phone");
            Pause(kKnownPhonePollMs);
            continue;
        }
        // An empty heldBack matches the next phone without an IMEI too, so after such a road every
        // IMEI-less phone waits for the port to empty.
        if (heldBack && *heldBack == finding.imei) {
            show(heldBackWhy);
            Pause(kKnownPhonePollMs);
            continue;
        }
        // The probe took time, so the stop is checked again before a road begins.
        if (m_stopping) break;
        // Cleared so that after the road the first waiting line is shown even if it repeats the
        // one shown before.
        shown.clear();
        const auto start = Clock::now();
        // Written only when a road begins, so the probes between phones do not fill the log.
        if (const DiagLogFile* log = LogOf(job)) log->Append(finding.logText);
        PortResult result;
        result.port = job.given;
        result.imei = finding.imei;
        StationEvent found = PlainEvent(
            "found", "phone found, IMEI " + (result.imei.empty() ? "unknown" : result.imei));
        found.imei = result.imei;
        Emit(job, found);
        // running goes up before the road and down after it, so the totals count roads under way.
        ChangeTotals([](WatchTotals& totals) { ++totals.running; });
        RoadOnSlot(job, result);
        result.seconds = SecondsSince(start);
        Final(job, result);
        {
            const std::lock_guard<std::mutex> lock(m_watchLock);
            // A successful IMEI is kept for the whole run and caught by updatedBefore on every
            // later probe, on any port.
            if (result.success && !result.imei.empty()) m_updatedImeis.insert(result.imei);
        }
        // After a success with an IMEI, updatedBefore catches that phone first; heldBack matters
        // for a failure or an empty IMEI.
        heldBack = result.imei;
        heldBackWhy =
            result.success
                ? "a phone without IMEI was updated here; waiting for the next phone"
                : (result.imei.empty() ? std::string("the phone") : "IMEI " + result.imei) +
                      " failed; take it off and connect it again to retry";
        m_output->Finished(result);
        ChangeTotals([&result](WatchTotals& totals) {
            --totals.running;
            ++(result.success ? totals.updated : totals.failed);
        });
    }
}

WatchTotals Station::Watch(const std::vector<PortJob>& jobs, bool followNew) {
    std::vector<std::thread> threads;
    for (const PortJob& job : jobs) {
        m_watched.push_back(job);
        // The deque keeps earlier elements in place as it grows, so the reference each thread
        // holds stays valid.
        threads.emplace_back(&Station::WatchPort, this, std::cref(m_watched.back()));
    }
    // An empty change reports the starting totals.
    ChangeTotals([](WatchTotals&) {});
    // Pause returns true on the stop, which ends the loop; the joins below then wait for the roads
    // under way.
    while (!Pause(kNewDevicePollMs)) {
        if (!followNew) continue;
        for (const os::SerialMapEntry& entry : os::AddNewSerialDevices()) {
            // The digits after "COM" give the index: "COM10" gives 9, which is refused below.
            const int index = std::stoi(entry.data.substr(3)) - 1;
            if (index >= kBfbPortCount) {
                m_output->Notice("new serial device " + entry.devicePath + " is " + entry.data +
                                 ": beyond COM9, which no phone can be updated on; not watched");
                continue;
            }
            m_output->Notice("new serial device " + entry.devicePath + " is " + entry.data +
                             ": watched");
            // A new device is known only by its COM name, which serves as both given and comName.
            m_watched.push_back({entry.data, entry.data, index});
            threads.emplace_back(&Station::WatchPort, this, std::cref(m_watched.back()));
        }
    }
    for (std::thread& thread : threads) thread.join();
    // The last thread has been joined, but m_totals is still read under its lock.
    const std::lock_guard<std::mutex> lock(m_watchLock);
    return m_totals;
}

std::string ResultTable(const std::vector<PortResult>& results) {
    // At least 4 wide for the header "PORT", wider to fit the longest port as given.
    std::size_t portWidth = 4;
    for (const PortResult& r : results) portWidth = std::max(portWidth, r.port.size());
    std::string table;
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-15s  %8s  %s\n", static_cast<int>(portWidth), "PORT",
                  "IMEI", "TIME", "RESULT");
    table += line;
    for (const PortResult& r : results) {
        // %7.1f plus the "s" is 8 characters, matching the header's %8s: 83.4 seconds shows as "
        // 83.4s".
        std::snprintf(line, sizeof line, "%-*s  %-15s  %7.1fs  %s\n", static_cast<int>(portWidth),
                      r.port.c_str(), r.imei.empty() ? "-" : r.imei.c_str(), r.seconds,
                      r.result.c_str());
        table += line;
    }
    return table;
}

}  // namespace station
