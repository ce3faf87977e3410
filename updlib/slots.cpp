#include "updlib/slots.h"

#include <atomic>
#include <mutex>

#include "flashlink/wseril1.h"
#include "platform/os/named_mutex.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/trace.h"
#include "updlib/failure.h"
#include "updlib/libif.h"

namespace updlib {
namespace {

// The connect step belongs to the update procedure's module.
constexpr const char* kModule = "swupwork";
constexpr const char* kUpdateMutexName = "mvx_mutex";
constexpr std::uint32_t kManualBaud = 115200;
constexpr std::uint32_t kManualWaitCode = 3;  // the phone's first message may take 30000 ms
// The manual connect did not open its port: the serial layer's number for a port that is not open.
constexpr std::int32_t kNumPortNotOpened = 1;
constexpr std::int32_t kErrCannotOpenPort = 0x0A00;

struct Slots {
    std::atomic<std::uint32_t> state[kSlotCount] = {};
    std::atomic<std::uint32_t> bootstrapFlag[kSlotCount] = {};
    std::mutex lock;  // guards the records below
    SlotStartRecord startRecords[kSlotCount];
    os::NamedMutex* updateMutex = nullptr;
    std::atomic<ConnectHook> connectHook{ManualConnect};
};

Slots& TheSlots() {
    static Slots slots;
    return slots;
}

}  // namespace

void ResetSlots() {
    Slots& slots = TheSlots();
    slots.connectHook = ManualConnect;
    for (auto& state : slots.state) state = SLOT_NONE;
}

void SetSlotState(std::uint32_t slot, std::uint32_t state) {
    if (const int index = SlotIndex(slot); index >= 0) TheSlots().state[index] = state;
}

std::uint32_t GetSlotState(std::uint32_t slot) {
    const int index = SlotIndex(slot);
    return index >= 0 ? TheSlots().state[index].load() : SLOT_NONE;
}

void SetBootstrapFlag(std::uint32_t slot) {
    if (const int index = SlotIndex(slot); index >= 0) TheSlots().bootstrapFlag[index] = 1;
}

void ClearBootstrapFlag(std::uint32_t slot) {
    if (const int index = SlotIndex(slot); index >= 0) TheSlots().bootstrapFlag[index] = 0;
}

std::uint32_t GetBootstrapFlag(std::uint32_t slot) {
    const int index = SlotIndex(slot);
    return index >= 0 ? TheSlots().bootstrapFlag[index].load() : 0;
}

int UsesUpdateLoader(std::uint32_t slot) {
    switch (GetUpdateMode()) {
    case kModeUpdateLoader:
        return 1;
    case kModePerSlot:
        return GetBootstrapFlag(slot) == 1 ? 0 : 1;
    default:
        return 0;
    }
}

void SetConnectHook(ConnectHook hook) {
    TheSlots().connectHook = hook;
}

ConnectHook GetConnectHook() {
    return TheSlots().connectHook;
}

int ManualConnect(std::uint32_t* waitCode, int slot, int port, std::uint32_t /*baud*/,
                  ConnectProgressCallback /*progress*/) {
    const auto slotIndex = static_cast<std::uint32_t>(slot);
    Failure fail(kModule, port, slotIndex);
    if (GetSlotState(slotIndex) != SLOT_MANUAL) {
        fail.Number(kNumPortNotOpened)
            .Detail("Cannot init manual update mode, precheck condition failed");
        return 0;
    }
    *waitCode = kManualWaitCode;
    TraceLog(slotIndex, kTraceDetails, kTraceSerial, "Opening Comport %d with Speed %ld\n",
             port + 1, static_cast<long>(kManualBaud));
    if (flashlink::ComOpen(port, kManualBaud, flashlink::kComNoParity) != 0) return 1;
    TraceLog(slotIndex, kTraceDetails, kTraceSerial, "Not possible to open Comport\n");
    fail.Number(kNumPortNotOpened)
        .Detail("Opening Comport %d with Speed %d Baud not possible", port + 1,
                static_cast<int>(kManualBaud))
        .Code(kErrCannotOpenPort, "dd", port + 1, kManualBaud);
    return 0;
}

SlotStartRecord* GetSlotStartRecord(std::uint32_t slot) {
    if (slot >= static_cast<std::uint32_t>(kSlotCount)) return nullptr;
    return &TheSlots().startRecords[slot];
}

os::NamedMutex* GetUpdateMutex() {
    Slots& slots = TheSlots();
    const std::lock_guard guard(slots.lock);
    if (slots.updateMutex == nullptr)
        slots.updateMutex = os::CreateNamedMutex(kUpdateMutexName, false);
    return slots.updateMutex;
}

}  // namespace updlib
