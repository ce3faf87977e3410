// The station's run: every port goes the road of the wizard's automatic start (AT probe, BFB
// pre-check, battery, update slot, outcome, final BFB test), up to four at once on the library's
// slots 0 to 3; further ports wait for a free slot. Each event is one plain line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vqstation/ports.h"

namespace station {

inline constexpr std::uint32_t kSlotCount = 4;

struct PortResult {
  std::string port;  // as given
  std::string imei;  // empty until the probe read one
  bool success = false;
  std::string result;  // "success", or why not
  double seconds = 0;
};

struct StationOptions {
  int baud = 0;  // update speed; 0: 115200 when the port can take it, else 57600
};

// One event of a port.
struct StationEvent {
  std::string phase;  // waiting, probe, found, precheck, battery, update, erase, transfer, test,
                      // flash-code, refused, success, failed
  std::string text;   // the plain line, without the port and line end
  int percent = -1;   // transfer: 0..100; -1 for other events
  std::uint32_t bytes = 0;  // transfer: bytes sent and of how many
  std::uint32_t total = 0;
  bool hasError = false;  // failed with a library error: its code and the line for it
  std::uint32_t errorCode = 0;
  std::string errorText;
};

// Receives the events of the ports; called from the ports' threads, one call at a time.
using EventSink = std::function<void(const PortJob& job, const StationEvent& event)>;

// Installs the station's callbacks into the library (the software must be loaded) and runs every
// port to its end. The results in the order of the ports.
std::vector<PortResult> RunStation(const std::vector<PortJob>& jobs, const StationOptions& options,
                                   const EventSink& onEvent);

// The final table: port, IMEI, result, time.
std::string ResultTable(const std::vector<PortResult>& results);

}  // namespace station
