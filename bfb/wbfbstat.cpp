/*
 * Runs the BFB stages of an update for one slot. The precheck opens the port at 57600 baud and
 * wakes the phone by ping, BFB mode or switch-on. It then reads the voltage and either hands the
 * phone to the update loader through an update request and a reboot, or switches it off. The test
 * of new software does a shorter wake-up and switch-off. The precheck is a Precheck object that
 * steps a state machine until Ready or Failed and always closes the port at the end. Failures set
 * an error number with the caller's line for the port and add an error code to the slot, while
 * host callbacks receive each step's progress.
 */
#include "bfb/wbfbstat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bfb/bfb_block.h"
#include "bfb/bfb_mode.h"
#include "bfb/bfb_port.h"
#include "bfb/bfb_service.h"
#include "bfb/put_count.h"
#include "bfb/update_request.h"
#include "platform/os/clock.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace bfb {
namespace {

constexpr char kModule[] = "wbfbstat";
constexpr std::uint32_t kBfbBaud = 57600;
constexpr std::uint32_t kSettleMs =
    1500;  // the phone's BFB software settles after the first answer
constexpr std::uint32_t kSwitchOffPollMs = 500;  // between pings while the phone switches off
// A phone that still answers pings this long after the switch-off request will not switch off
// (it takes a few seconds); the precheck then fails instead of pinging for ever.
constexpr std::uint32_t kSwitchOffLimitMs = 30000;
// Between the steps of the test: the new software answers BFB a moment after it was switched on or
// put into BFB mode.
constexpr std::uint32_t kTestPauseMs = 300;
constexpr int kPrecheckSteps = 7;
constexpr int kTestSteps = 5;

// Error numbers of the port record, and the codes beside them.
constexpr std::int32_t kNumCallbacksMissing = 100;
constexpr std::int32_t kNumCannotOpen = 101;
constexpr std::int32_t kNumNoPing = 102;
constexpr std::int32_t kNumSwitchOnFailed = 103;
constexpr std::int32_t kNumRequestRefused = 104;
constexpr std::int32_t kNumWrongSwType = 105;
constexpr std::int32_t kErrCallbacksMissing = 0x0500;
constexpr std::int32_t kErrCannotOpen = 0x0501;
constexpr std::int32_t kErrSwitchOnFailed = 0x0502;
constexpr std::int32_t kErrNoPing = 0x0503;
constexpr std::int32_t kErrWrongSwType = 0x0504;
constexpr std::int32_t kErrRequestRefused = 0x0505;

// The line is passed as the argument to "%s", so a percent sign in it is printed, not read as a
// format.
void Trace(int slot, const char* line) {
    updlib::TraceLog(static_cast<std::uint32_t>(slot), updlib::kTraceMainSteps, updlib::kTraceBfb,
                     "%s", line);
}

// Written at details level, unlike Trace, with the local time as day.month.year,
// hour:minute:second.
void TraceBanner(int slot) {
    constexpr char kStars[] = "********************************************************\n";
    const auto slotIndex = static_cast<std::uint32_t>(slot);
    const os::LocalTime now = os::GetLocalTime();
    updlib::TraceLog(slotIndex, updlib::kTraceDetails, updlib::kTraceBfb, "%s", kStars);
    updlib::TraceLog(slotIndex, updlib::kTraceDetails, updlib::kTraceBfb, "%s",
                     "Starting new Update \n");
    updlib::TraceLog(slotIndex, updlib::kTraceDetails, updlib::kTraceBfb,
                     "on : %02d.%02d.%04d , %02d:%02d:%02d\n", now.day, now.month, now.year,
                     now.hour, now.minute, now.second);
    updlib::TraceLog(slotIndex, updlib::kTraceDetails, updlib::kTraceBfb, "%s", kStars);
}

// The line of the caller is the place recorded with the error number (__builtin_LINE as a default
// argument is the caller's line on both g++ and clang, whose libstdc++ 12 lacks source_location).
void RecordFailure(int slot, int port, std::int32_t number, std::int32_t code,
                   int line = __builtin_LINE()) {
    updlib::SetErrorNumber(port, number, kModule, line);
    updlib::AddError(static_cast<std::uint32_t>(slot), code, "");
}

// Copies the characters of a phone answer into a field of the SW info record, cut to leave room
// for the terminator.
template <std::size_t N, std::size_t M>
void CopyIntoField(char (&field)[N], const char (&answer)[M]) {
    // N - 1 keeps room for the terminator. For example, a 10-character field takes 9 characters of
    // a 16-character answer, while a longer field takes all 16.
    const std::size_t count = std::min(N - 1, M);
    std::memcpy(field, answer, count);
    field[count] = '\0';
}

// ---- The precheck's state machine --------------------------------------------------------------

enum class State {
    Open,
    Ping,
    NextPing,
    SwitchOn,
    ThirdPing,
    Settle,
    Voltage,
    WaitOff,
    Ready,
    Failed
};

// Holds one slot's precheck: the handle opened in Open, which every later state uses and run
// closes, and the tick of the switch-off request. Each state method does its step and returns the
// next state.
class Precheck {
public:
    Precheck(int slot, int port, std::uint32_t rebootBaud, updlib::StepProgressCallback progress)
        : slot_(slot),
          slotIndex_(static_cast<std::uint32_t>(slot)),
          port_(port),
          rebootBaud_(rebootBaud),
          progress_(progress) {}

    // Runs from Open to Ready or Failed; the port is closed at the end.
    bool run(std::uint16_t& voltage) {
        State state = State::Open;
        while (state != State::Ready && state != State::Failed) state = step(state, voltage);
        Trace(slot_, "BFB : Closing comport\n");
        WComClose(handle_);
        return state == State::Ready;
    }

private:
    // Settle is handled inline and only waits 1500 ms before reading the voltage. run never passes
    // in Ready or Failed, and both map to themselves.
    State step(State state, std::uint16_t& voltage) {
        switch (state) {
        case State::Open:
            return open();
        case State::Ping:
            return ping();
        case State::NextPing:
            return nextPing();
        case State::SwitchOn:
            return switchOn();
        case State::ThirdPing:
            return thirdPing();
        case State::Settle:
            os::Sleep(kSettleMs);
            return State::Voltage;
        case State::Voltage:
            return readVoltage(voltage);
        case State::WaitOff:
            return waitOff();
        case State::Ready:
        case State::Failed:
            break;
        }
        return state;
    }

    // Reports the given step out of kPrecheckSteps (7) to the host's callback for the slot.
    void progress(int step) { progress_(slot_, kPrecheckSteps, step); }

    // The default line is taken where fail is called and then forwarded, so the recorded place is
    // the failing state's line, not the line inside RecordFailure.
    State fail(std::int32_t number, std::int32_t code, int line = __builtin_LINE()) {
        RecordFailure(slot_, port_, number, code, line);
        return State::Failed;
    }

    State open() {
        Trace(slot_, "BFB : opening comport\n");
        handle_ = WComOpen(port_, kBfbBaud);
        if (handle_ == kInvalidBfbHandle) return fail(kNumCannotOpen, kErrCannotOpen);
        progress(1);
        return State::Ping;
    }

    State ping() {
        Trace(slot_, "BFB : pinging mobile\n");
        // A phone that is already in BFB answers the first ping and goes straight to Settle.
        // Otherwise BFB mode is set and the next ping decides.
        if (BfbPing(handle_)) return State::Settle;
        Trace(slot_, "BFB : setting BFB-Mode\n");
        SetBfbMode(handle_);
        return State::NextPing;
    }

    State nextPing() {
        Trace(slot_, "BFB : next ping \n");
        progress(2);
        if (BfbPing(handle_)) return State::Settle;
        // Only slots without the update loader may be switched on. A loader slot that stays silent
        // is marked for manual handling and fails.
        if (!updlib::UsesUpdateLoader(slotIndex_)) return State::SwitchOn;
        updlib::SetSlotState(slotIndex_, updlib::SLOT_MANUAL);
        return fail(kNumNoPing, kErrNoPing);
    }

    State switchOn() {
        Trace(slot_, "BFB : switching on mobile\n");
        progress(3);
        if (WMobileOn(handle_)) return State::ThirdPing;
        updlib::SetSlotState(slotIndex_, updlib::SLOT_SWITCH_ON_FAILED);
        return fail(kNumSwitchOnFailed, kErrSwitchOnFailed);
    }

    State thirdPing() {
        Trace(slot_, "BFB : 3d ping\n");
        progress(4);
        // After switching on, a ping is tried, then BFB mode and one more ping. Silence after both
        // fails with the no-ping error.
        if (BfbPing(handle_)) return State::Settle;
        Trace(slot_, "BFB : setting BFB-Mode\n");
        SetBfbMode(handle_);
        if (BfbPing(handle_)) return State::Settle;
        return fail(kNumNoPing, kErrNoPing);
    }

    State readVoltage(std::uint16_t& voltage) {
        Trace(slot_, "BFB : getting voltage\n");
        progress(5);
        // The voltage is 0 if the phone does not answer, and that alone does not fail the
        // precheck.
        voltage = BfbGetVoltage(handle_);
        const updlib::SoftwareInfoHook hook = updlib::GetSoftwareInfoHook();
        // The host's software-info check runs here only if the host asked for it at precheck time
        // and gave a callback. If the check refuses, the precheck fails without an error number
        // recorded here.
        if (hook.timing == updlib::kSoftwareInfoAtPrecheck && hook.callback != nullptr) {
            Trace(slot_, "BFB : early consistence check\n");
            progress(6);
            if (!earlyCheck(hook.callback)) return State::Failed;
        }
        // The put count is asked for only in per-slot mode; in other modes ownLoader is true. A
        // failed request records 0x0508 even for slots that are then simply switched off.
        const bool ownLoader =
            updlib::GetUpdateMode() == updlib::kModePerSlot ? putCountCheck() : true;
        // A slot without the update loader is switched off and waited for, whatever the put count
        // said.
        if (!updlib::UsesUpdateLoader(slotIndex_)) {
            Trace(slot_, "BFB : switching mobile off\n");
            return switchOff();
        }
        // When the phone's loader may not be used, the bootstrap flag is set and the slot's loader
        // use is asked again. If the slot still reports the loader, the precheck fails as refused;
        // otherwise the phone is switched off.
        if (!ownLoader) {
            updlib::SetBootstrapFlag(slotIndex_);
            if (updlib::UsesUpdateLoader(slotIndex_))
                return fail(kNumRequestRefused, kErrRequestRefused);
            return switchOff();
        }
        Trace(slot_, "BFB : starting new Update-Concept\n");
        // The update request block must be written successfully before the reboot request is sent.
        // Either failure records kErrRequestRefused.
        if (!writeUpdateRequest()) return fail(kNumRequestRefused, kErrRequestRefused);
        if (!BfbRequestCustomerReboot(handle_, rebootBaud_))
            return fail(kNumRequestRefused, kErrRequestRefused);
        updlib::SetSlotState(slotIndex_, updlib::SLOT_READY);
        progress(7);
        updlib::ClearBootstrapFlag(slotIndex_);
        return State::Ready;
    }

    State switchOff() {
        BfbSwitchOff(handle_);
        // The time of the request starts the 30 s limit that waitOff checks.
        switchOffSince_ = os::TickCount();
        return State::WaitOff;
    }

    State waitOff() {
        Trace(slot_, "BFB : pinging and waiting for switching off\n");
        // Each answered ping means the phone is still on. After 30000 ms of answers the precheck
        // fails as refused; until then it pings again 500 ms later. The first unanswered ping
        // counts as switched off.
        if (BfbPing(handle_)) {
            if (os::TickCount() - switchOffSince_ >= kSwitchOffLimitMs) {
                return fail(kNumRequestRefused, kErrRequestRefused);
            }
            os::Sleep(kSwitchOffPollMs);
            return State::WaitOff;
        }
        Trace(slot_, "BFB : now ready\n");
        progress(7);
        updlib::SetSlotState(slotIndex_, updlib::SLOT_READY);
        return State::Ready;
    }

    // The phone's software data against the file's, judged by the host.
    bool earlyCheck(updlib::SoftwareInfoCallback check) {
        // file is filled from the loaded software file. phone starts zeroed, so a field whose
        // request fails stays empty.
        xbi::SwInfo file{};
        xbi::FillSwInfo(file);
        xbi::SwInfo phone{};
        Trace(slot_, "BFB : getting SVN\n");
        const std::uint8_t svn = BfbGetSvn(handle_);
        // SVN 0x47 is shown as "SVN: 47", and a missing answer gives "SVN: 00".
        std::snprintf(phone.svn, sizeof phone.svn, "SVN: %02X", static_cast<unsigned>(svn));
        Trace(slot_, "BFB : getting product type\n");
        char productType[kProductTypeSize];
        if (BfbGetProductType(handle_, productType)) CopyIntoField(phone.productType, productType);
        Trace(slot_, "BFB : getting compile date\n");
        char compileDate[kCompileDateSize];
        if (BfbGetCompileDate(handle_, compileDate)) CopyIntoField(phone.compileDate, compileDate);
        // A nonzero result from the host's callback passes the check.
        return check(slot_, &phone, &file) != 0;
    }

    bool putCountCheck() {
        std::uint32_t putCount = 0;
        char directory[kDirectorySize + 1] = {};
        if (!BfbGetPutCount(handle_, &putCount, directory)) return false;
        updlib::TraceLog(slotIndex_, updlib::kTraceMainSteps, updlib::kTraceBfb,
                         "BFB : Directory: %s putcount : %ld\n", directory,
                         static_cast<long>(putCount));
        // PutCountAllowsUpdateLoader decides from the directory and the count, and its result
        // becomes ownLoader in readVoltage.
        return PutCountAllowsUpdateLoader(directory, putCount);
    }

    bool writeUpdateRequest() {
        UpdateRequest previous{};
        std::uint16_t length = 0;
        std::uint8_t value = 0;
        // A previous record counts only if the block reads and passes the length, marker and
        // checksum checks. An unreadable or invalid one is simply not carried over.
        const bool valid = BfbReadBlock(handle_, kUpdateRequestBlock, &length, &value, previous) &&
                           IsValidUpdateRequest(previous, length);
        // With a valid previous record, a nonzero block status refuses the request before anything
        // is written.
        if (valid && BfbGetBlockStatus() != 0) return false;
        const UpdateRequest record =
            BuildUpdateRequest(xbi::GetXbiHeader(), valid ? &previous : nullptr);
        // record[0], which BuildUpdateRequest leaves at 0xFF, is passed as the block's value byte.
        return BfbWriteBlock(handle_, kUpdateRequestBlock, kUpdateRequestSize, record[0],
                             record.data()) != 0;
    }

    const int slot_;
    const std::uint32_t slotIndex_;
    const int port_;
    const std::uint32_t rebootBaud_;
    const updlib::StepProgressCallback progress_;
    BfbHandle handle_ = kInvalidBfbHandle;
    std::uint32_t switchOffSince_ = 0;  // tick of the switch-off request
};

// Steps 1 to 4 of the test on the open port.
bool TestOpenPort(int slot, int port, BfbHandle handle, updlib::StepProgressCallback progress) {
    progress(slot, kTestSteps, 1);
    // Slots that use the update loader skip switching on. The others fail step 1 if the phone does
    // not come on.
    if (!updlib::UsesUpdateLoader(static_cast<std::uint32_t>(slot)) && !WMobileOn(handle)) {
        RecordFailure(slot, port, kNumSwitchOnFailed, kErrSwitchOnFailed);
        return false;
    }
    os::Sleep(kTestPauseMs);
    progress(slot, kTestSteps, 2);
    // The same wake-up as the precheck: a ping, or else BFB mode and one more ping after a pause.
    if (!BfbPing(handle)) {
        SetBfbMode(handle);
        os::Sleep(kTestPauseMs);
        progress(slot, kTestSteps, 3);
        if (!BfbPing(handle)) {
            RecordFailure(slot, port, kNumNoPing, kErrNoPing);
            return false;
        }
    }
    os::Sleep(kTestPauseMs);
    progress(slot, kTestSteps, 4);
    // The switch-off answer is not checked; the test passes once a ping has been answered.
    BfbSwitchOff(handle);
    return true;
}

bool SwTypeTakesNewConcept(std::uint32_t swType) {
    // Only these two software types take the update-loader path. Other types fail in update-loader
    // mode and set the bootstrap flag in per-slot mode.
    return swType == xbi::kSwMobSw || swType == xbi::kSwCodeOnly;
}

}  // namespace

int BfbPrecheck(int slot, int port, std::uint16_t* voltage, std::uint32_t rebootBaud) {
    *voltage = 0;
    const updlib::StepProgressCallback progress = updlib::GetBfbCallbacks().onPrecheckProgress;
    // Without the host's progress callback nothing is opened, and the failure is recorded with
    // error number 100.
    if (progress == nullptr) {
        RecordFailure(slot, port, kNumCallbacksMissing, kErrCallbacksMissing);
        return 0;
    }
    const auto slotIndex = static_cast<std::uint32_t>(slot);
    updlib::SetSlotState(slotIndex, updlib::SLOT_PRECHECK);
    TraceBanner(slot);
    // The bootstrap flag is cleared before the software type may set it again, so a flag from an
    // earlier run does not remain.
    updlib::ClearBootstrapFlag(slotIndex);
    if (!SwTypeTakesNewConcept(xbi::GetXbiHeader().swType)) {
        if (updlib::GetUpdateMode() == updlib::kModeUpdateLoader) {
            RecordFailure(slot, port, kNumWrongSwType, kErrWrongSwType);
            return 0;
        }
        if (updlib::GetUpdateMode() == updlib::kModePerSlot) updlib::SetBootstrapFlag(slotIndex);
    }
    Precheck precheck(slot, port, rebootBaud, progress);
    // run closes the port whatever the outcome.
    if (precheck.run(*voltage)) {
        Trace(slot, "BFB : ready and true\n");
        return 1;
    }
    Trace(slot, "BFB : ready and false\n");
    return 0;
}

int BfbTestNewSoftware(int slot, int port) {
    const updlib::StepProgressCallback progress = updlib::GetBfbCallbacks().onTestProgress;
    if (progress == nullptr) {
        RecordFailure(slot, port, kNumCallbacksMissing, kErrCallbacksMissing);
        return 0;
    }
    const BfbHandle handle = WComOpen(port, kBfbBaud);
    bool passed = false;
    if (handle == kInvalidBfbHandle) {
        RecordFailure(slot, port, kNumCannotOpen, kErrCannotOpen);
    } else {
        passed = TestOpenPort(slot, port, handle, progress);
    }
    // Step 5 is reported even when the port could not be opened, so the host's progress always
    // reaches the last step.
    progress(slot, kTestSteps, 5);
    // Only a handle that was actually opened is closed.
    if (handle != kInvalidBfbHandle) WComClose(handle);
    return passed ? 1 : 0;
}

}  // namespace bfb
