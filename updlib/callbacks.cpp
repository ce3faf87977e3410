/*
 * Keeps the host's callbacks in one process-wide store built on first use. Each install function
 * replaces its whole group under one mutex, and each getter returns a copy under the same mutex,
 * so callers run callbacks without holding the lock. Installing a group again replaces the earlier
 * pointers.
 */
#include "updlib/callbacks.h"

#include <atomic>
#include <mutex>

namespace updlib {
namespace {

// Installed by the host's threads before the slot threads that read them start.
struct Installed {
    std::mutex lock;
    ProcedureCallbacks procedure;
    SoftwareInfoHook softwareInfo;
    BfbCallbacks bfb;
    // Set after the procedure callbacks are stored and never cleared here, so CallbacksInstalled
    // can read it without taking the lock.
    std::atomic<bool> procedureInstalled{false};
};

Installed& TheCallbacks() {
    // A function-local static is constructed once, on the first call, even when threads race to
    // it.
    static Installed installed;
    return installed;
}

}  // namespace

void InstallCallbacks(ConnectProgressCallback onConnectProgress,
                      TransmitStartCallback onTransmitStart,
                      TransmitProgressCallback onTransmitProgress, FlashCodeCallback onFlashCode,
                      EraseProgressCallback onEraseProgress, TransferTotalCallback onTransferTotal,
                      TransferProgressCallback onTransferProgress,
                      UpdateEndCallback onUpdateSuccess, UpdateEndCallback onUpdateFailure,
                      ConsistencyProblemCallback onConsistencyProblem) {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    installed.procedure = ProcedureCallbacks{
        onConnectProgress, onTransmitStart,     onTransmitProgress, onFlashCode,
        onEraseProgress,   onTransferTotal,     onTransferProgress, onUpdateSuccess,
        onUpdateFailure,   onConsistencyProblem};
    installed.procedureInstalled = true;
}

void InstallSoftwareInfoCallback(SoftwareInfoCallback callback, std::uint32_t timing) {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    installed.softwareInfo = SoftwareInfoHook{callback, timing};
}

void InstallBfbCallbacks(StepProgressCallback onPrecheckProgress,
                         StepProgressCallback onTestProgress) {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    installed.bfb = BfbCallbacks{onPrecheckProgress, onTestProgress};
}

// Reads only the atomic flag; the callbacks themselves must still be fetched with
// GetProcedureCallbacks.
bool CallbacksInstalled() {
    return TheCallbacks().procedureInstalled;
}

ProcedureCallbacks GetProcedureCallbacks() {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    return installed.procedure;
}

SoftwareInfoHook GetSoftwareInfoHook() {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    return installed.softwareInfo;
}

BfbCallbacks GetBfbCallbacks() {
    Installed& installed = TheCallbacks();
    const std::lock_guard guard(installed.lock);
    return installed.bfb;
}

}  // namespace updlib
