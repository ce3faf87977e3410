// The road of an update from the BFB pre-check to the final test, as far as the wizard and the
// station share it: the update speed of a port, the battery threshold and its text, and the wait
// for the library's outcome of a slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace road {

inline constexpr std::uint16_t kLeastVoltage = 3650;  // mV; a battery with this much passes
inline constexpr std::uint32_t kUpdateBaud = 115200;

// 115200 when the library's driver opens the port at that speed, else 57600.
int UpdateBaud(int port);

// "%d.%03d V" of a voltage in mV.
std::string VoltageText(std::uint16_t mV);

// How the wait for the library's update outcome ended.
enum class UpdateOutcome {
    kDone,          // the library reported success
    kFailed,        // the library reported failure
    kEndedWithout,  // the slot's thread ended without a report
    kHung,          // no report within the longest time an update can take
};

// The two outcome flags of a slot, set by the host's success and failure callbacks.
struct OutcomeFlags {
    const std::atomic<int>& done;
    const std::atomic<int>& failed;
};

// Waits for the outcome of update slot slot: the success or failure report of the library, the end
// of the slot's thread, or the longest time an update can take.
UpdateOutcome AwaitUpdateOutcome(std::uint32_t slot, OutcomeFlags flags);

}  // namespace road
