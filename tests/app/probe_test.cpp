// The AT probe on a simulated phone, with a serial back end that has modem lines and records
// what the layer does with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/search_thread.h"
#include "platform/os/pty.h"
#include "platform/os/serial_control.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"

namespace {

// A device with modem lines: every open finds DTR and RTS raised, as a tty open leaves them
// (the open is the only place the layer reads the lines).
class ModemLineRecorder final : public os::SerialDeviceControl {
public:
    std::vector<std::string> calls;
    bool dtr = false;
    bool rts = false;

    os::DeviceAnswer GetModemLines(int, bool& dtrRaised, bool& rtsRaised) override {
        dtr = rts = true;
        calls.push_back("open");
        dtrRaised = dtr;
        rtsRaised = rts;
        return os::DeviceAnswer::Done;
    }
    os::DeviceAnswer SetModemLine(int, os::ModemLine line, bool raised) override {
        const bool isDtr = line == os::ModemLine::Dtr;
        (isDtr ? dtr : rts) = raised;
        calls.push_back(std::string(isDtr ? "DTR " : "RTS ") + (raised ? "up" : "down"));
        return os::DeviceAnswer::Done;
    }
    os::DeviceAnswer GetLowLatency(int, bool&) override { return os::DeviceAnswer::NotSupported; }
    os::DeviceAnswer SetLowLatency(int, bool) override { return os::DeviceAnswer::NotSupported; }
};

}  // namespace

// The probe sets 57600 8N1 and leaves the rest as the port had it: a cable powered from DTR/RTS
// keeps its power while the phone is asked. (The library's speed test before it drops DTR, as
// the flash link's own line settings say; the probe's open raises it again.)
TEST(AtProbe, KeepsTheModemLinesAsTheOpenFoundThem) {
    os::PtyMaster pty;
    ASSERT_TRUE(pty.ok());
    auto loaded = sim::loadScenario(std::string(std::getenv("VQ_SOURCE_DIR")) + "/sim/scenarios/default.scn");
    ASSERT_TRUE(loaded.scenario.has_value());
    sim::PtyLink link(pty);
    sim::Phone phone(*loaded.scenario);
    phone.start(link);
    ::setenv("VQ_COMPORTS", ("COM1=" + pty.slavePath()).c_str(), 1);
    ModemLineRecorder lines;
    os::SetSerialDeviceControl(&lines);

    const bool found = ProbePort(0, 57600);

    os::SetSerialDeviceControl(nullptr);
    phone.stop();
    ::unsetenv("VQ_COMPORTS");
    EXPECT_TRUE(found);
    const auto probeOpen = std::find(lines.calls.rbegin(), lines.calls.rend(), "open");
    ASSERT_NE(probeOpen, lines.calls.rend());
    const std::vector<std::string> probeCalls(lines.calls.rbegin(), probeOpen);
    EXPECT_EQ(std::count(probeCalls.begin(), probeCalls.end(), "DTR down"), 0) << ::testing::PrintToString(lines.calls);
    EXPECT_EQ(std::count(probeCalls.begin(), probeCalls.end(), "RTS down"), 0) << ::testing::PrintToString(lines.calls);
    EXPECT_NE(std::count(probeCalls.begin(), probeCalls.end(), "DTR up"), 0);  // written back, not left out
    EXPECT_NE(std::find(lines.calls.begin(), lines.calls.end(), "DTR down"), lines.calls.end());  // the speed test
}
