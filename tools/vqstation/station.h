// The station's runs: every port goes the road of the wizard's automatic start (AT probe, BFB
// pre-check, battery, update slot, outcome, final BFB test), up to four at once on the library's
// slots 0 to 3; further ports wait for a free slot. `update` takes each port once; `watch` waits
// for phones to come and updates each one once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/vqstation/ports.h"

class DiagLogFile;

namespace station {

class SlotPool;

inline constexpr std::uint32_t kSlotCount = 4;

struct PortResult {
    std::string port;  // as given
    std::string imei;  // empty until the probe read one
    bool success = false;
    std::string result;  // "success", or why not
    double seconds = 0;
    bool hasError = false;  // failed with a library error: its code and the line for it
    std::uint32_t errorCode = 0;
    std::string errorText;
};

struct StationOptions {
    int baud = 0;        // update speed; 0: 115200 when the port can take it, else 57600
    std::string logDir;  // one diagnostic log per port there ("COM1.txt", ...); empty: none
};

// One event of a port.
struct StationEvent {
    std::string phase;  // waiting, probe, found, precheck, battery, update, erase, transfer, test,
                        // flash-code, refused, success, failed
    std::string text;   // the plain line, without the port and line end
    // Worth a line of its own; the progress reports between two of them are not (transfer: every
    // 10 %; erase: its start and end).
    bool line = true;
    int percent = -1;         // erase, transfer: 0..100; -1 for other events
    std::uint32_t bytes = 0;  // transfer: bytes sent and of how many
    std::uint32_t total = 0;
    std::string imei;       // found, success, failed
    double seconds = -1;    // success, failed: the port's time
    bool hasError = false;  // failed with a library error: its code and the line for it
    std::uint32_t errorCode = 0;
    std::string errorText;
};

struct WatchTotals {
    unsigned updated = 0;
    unsigned failed = 0;
    unsigned running = 0;  // roads under way
};

// Where a run reports. Called from the ports' threads, one call at a time.
class StationOutput {
public:
    virtual ~StationOutput() = default;
    virtual void Event(const PortJob& job, const StationEvent& event) = 0;
    // watch: a phone's road ended.
    virtual void Finished(const PortResult& result) = 0;
    // watch: the totals, whenever they change.
    virtual void Totals(const WatchTotals& totals) = 0;
    // About the run as a whole: a device that appeared, the stop after Ctrl-C.
    virtual void Notice(const std::string& text) = 0;
};

class Station {
public:
    // Installs the station's callbacks into the library (the software must be loaded). One station
    // at a time in a process.
    Station(const StationOptions& options, StationOutput& output);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Every port once; the results in the order of the ports.
    std::vector<PortResult> Update(const std::vector<PortJob>& jobs);

    // Watches the ports until RequestStop and then until the roads under way have ended: a phone
    // that appears is updated once in the run (known by its IMEI when it comes again). followNew:
    // serial devices that appear meanwhile are watched too. The totals at the end.
    WatchTotals Watch(const std::vector<PortJob>& jobs, bool followNew);

    // Ctrl-C: no road begins any more; those under way go on to their end, as a notice says. From
    // any thread.
    void RequestStop();

    // The ports whose phone is on its road beyond the probe now, and the phase it is in.
    std::vector<std::pair<std::string, std::string>> PortsOnTheRoad() const;

private:
    class Forwarder;
    // update: probe, road, final event.
    void UpdatePort(const PortJob& job, PortResult& result);
    // watch: phones on one port until the stop.
    void WatchPort(const PortJob& job);
    // The road of a phone the probe found, on a slot as soon as one is free.
    void RoadOnSlot(const PortJob& job, PortResult& result);
    void Final(const PortJob& job, const PortResult& result);
    const DiagLogFile* LogOf(const PortJob& job);
    void ChangeTotals(const std::function<void(WatchTotals&)>& change);
    // Sleeps ms, or less when the stop comes; true when stopping.
    bool Pause(int ms);

    StationOptions m_options;
    std::unique_ptr<Forwarder> m_output;
    std::unique_ptr<SlotPool> m_slots;
    std::atomic<bool> m_stopping{false};
    std::mutex m_pauseLock;
    std::condition_variable m_pause;
    std::mutex m_logLock;
    std::map<std::string, std::unique_ptr<DiagLogFile>> m_logs;  // by COM name
    // watch's ports: a deque keeps the references that threads and callbacks hold while it grows;
    // it lives as long as the station, as a hung update's late reports may still name their port.
    std::deque<PortJob> m_watched;
    std::mutex m_watchLock;
    WatchTotals m_totals;                  // guarded by m_watchLock
    std::set<std::string> m_updatedImeis;  // guarded by m_watchLock
};

// The final table: port, IMEI, result, time.
std::string ResultTable(const std::vector<PortResult>& results);

}  // namespace station
