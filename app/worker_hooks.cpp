/*
 * Keeps the hooks set at start-up and counts running worker threads, so the program's end can tell
 * whether it must leave before static destruction.
 */
#include "app/worker_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/os/thread.h"
#include "updlib/libif.h"

namespace {
WorkerHooks g_hooks;
std::atomic<int> g_runningWorkers{0};
constexpr std::uint32_t kUpdateSlot = 0;
}  // namespace

void SetWorkerHooks(const WorkerHooks& hooks) {
    g_hooks = hooks;
}
const WorkerHooks& GetWorkerHooks() {
    return g_hooks;
}

void StartWorker(unsigned (*proc)(void*), HWND view) {
    // Counted before the thread starts, so WorkersRunning never misses a worker that has not yet
    // reached proc; undone when the thread cannot start.
    ++g_runningWorkers;
    if (!os::StartDetachedThread([proc, view] {
            proc(view);
            --g_runningWorkers;
        })) {
        --g_runningWorkers;
    }
}

bool WorkersRunning() {
    return g_runningWorkers.load() > 0 || updlib::IsUpdateSlotRunning(kUpdateSlot);
}

int EndProgram(int code) {
    if (!WorkersRunning()) return code;
    // _Exit skips static destructors and atexit handlers, so buffered output is flushed by hand
    // first.
    std::fflush(nullptr);
    std::_Exit(code);
}
