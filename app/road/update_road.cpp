#include "app/road/update_road.h"

#include <cstdio>

#include "app/road/at_probe.h"
#include "platform/os/clock.h"
#include "updlib/libif.h"

namespace road {

namespace {

constexpr std::uint32_t kOutcomePoll = 500;  // ms
// The longest the library's update may take: the loader's 500 s erase and a whole flash of 2 MB at
// 115200 baud with every block's retries stay well inside an hour. Past it the update has hung.
constexpr std::uint32_t kOutcomeLimitMs = 60u * 60u * 1000u;

}  // namespace

int UpdateBaud(int port) {
    return updlib::TestPortSpeed(port, kUpdateBaud) != 0 ? kUpdateBaud : kProbeBaud;
}

std::string VoltageText(std::uint16_t mV) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d V", mV / 1000, mV % 1000);
    return text;
}

UpdateOutcome AwaitUpdateOutcome(std::uint32_t slot, OutcomeFlags flags) {
    const std::uint32_t start = os::TickCount();
    for (;;) {
        // The outcome callback runs before the slot's thread ends: read the flags after the check.
        const bool running = updlib::IsUpdateSlotRunning(slot);
        if (flags.failed != 0) return UpdateOutcome::kFailed;
        if (flags.done != 0) return UpdateOutcome::kDone;
        if (!running) return UpdateOutcome::kEndedWithout;
        if (os::TickCount() - start >= kOutcomeLimitMs) return UpdateOutcome::kHung;
        os::Sleep(kOutcomePoll);
    }
}

}  // namespace road
