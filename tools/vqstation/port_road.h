// One port's road, as the wizard's automatic start takes it: the AT probe on its own, then on an
// update slot the BFB pre-check, the battery, the update, its outcome and the final BFB test. The
// library's callbacks report per slot; each slot knows the port, event sink and log it serves.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/diag_log.h"
#include "tools/vqstation/ports.h"
#include "tools/vqstation/station.h"

namespace station {

// Hands every event of the run to the output, one call at a time; before the first and after the
// last run (a hung update's thread may still report) events go nowhere.
void SetEventOutput(StationOutput* output);
void Emit(const PortJob& job, const StationEvent& event);
StationEvent PlainEvent(const std::string& phase, const std::string& text);

// Installs the station's callbacks into the library.
void InstallStationCallbacks();

// What the AT probe found on a port.
struct ProbeFinding {
    enum class Kind {
        kCannotOpen,  // problem says why
        kNoAnswer,
        kOtherMaker,
        kOtherModel,
        kPhone,  // imei: what the phone gave, possibly empty
    };
    Kind kind = Kind::kNoAnswer;
    std::string imei;
    std::string problem;
    std::string
        logText;  // the probe's entries for the port's diagnostic log, in the wizard's words
};

// Asks the port who is there, at the probe speed; the port is closed again in every outcome.
ProbeFinding ProbePort(const PortJob& job);

// The reason a finding without a phone gives, as a result ("no phone answered", ...).
std::string NoPhoneReason(const ProbeFinding& finding);

// The library's four update slots among the ports.
class SlotPool {
public:
    // A free slot; none when stop is set meanwhile or every slot is lost to an update that never
    // ended. onWait is called first when no slot is free now. Notices stop within kStopPoll.
    std::optional<std::uint32_t> Acquire(const std::function<void()>& onWait,
                                         const std::function<bool()>& stop);
    // lost: the slot's thread still runs (a hung update) and the slot cannot be started again.
    void Release(std::uint32_t slot, bool lost);

private:
    enum State { kFree, kUsed, kLost };
    std::uint32_t FindFree() const;
    bool AllLost() const;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::array<State, kSlotCount> m_states{};
};

// The road from the BFB pre-check to the final test on a slot for a phone the probe found; sets
// result.success and result.result. log, when not null, receives the wizard's entries.
void RunRoad(const PortJob& job, std::uint32_t slot, const StationOptions& options,
             const DiagLogFile* log, PortResult& result);

}  // namespace station
