// The AT probe on a simulated phone, with a serial back end that has modem lines and records
// what the layer does with them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/search_thread.h"
#include "app/wizard_globals.h"
#include "platform/os/pty.h"
#include "platform/os/serial_control.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"
#include "ui/catalogue.h"
#include "ui/language.h"
#include "ui/platform_messages.h"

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
    auto loaded =
        sim::loadScenario(std::string(std::getenv("VQ_SOURCE_DIR")) + "/sim/scenarios/default.scn");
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
    EXPECT_EQ(std::count(probeCalls.begin(), probeCalls.end(), "DTR down"), 0)
        << ::testing::PrintToString(lines.calls);
    EXPECT_EQ(std::count(probeCalls.begin(), probeCalls.end(), "RTS down"), 0)
        << ::testing::PrintToString(lines.calls);
    EXPECT_NE(std::count(probeCalls.begin(), probeCalls.end(), "DTR up"),
              0);  // written back, not left out
    EXPECT_NE(std::find(lines.calls.begin(), lines.calls.end(), "DTR down"),
              lines.calls.end());  // the speed test
}

// A second process holds the only port: the search ends on the not-found screen with one line
// that names the holder and the way out, in the user's language.
TEST(Search, APortHeldByAnotherProgramIsNamedOnTheNotFoundScreen) {
    os::PtyMaster pty;
    ASSERT_TRUE(pty.ok());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_NAME, "port-holder");
        const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ::setenv("VQ_COMPORTS", ("COM1=" + pty.slavePath()).c_str(), 1);
    g_nCodePage = 1252;
    ui::LoadPlatformMessages(139);  // English
    g_bManualMode = 0;
    g_nPortCount = 1;
    for (auto& flag : g_abPortAvailable) flag = 0;
    g_abPortAvailable[0] = 1;

    SearchThreadProc(nullptr);  // no window: the posted pair goes nowhere

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ::unsetenv("VQ_COMPORTS");
    EXPECT_EQ(g_strErrorLine1.Get(), "");
    EXPECT_EQ(g_strPlatformLine.Get(), "COM1 is in use by port-holder (pid " +
                                           std::to_string(holder) +
                                           "): close that program and try again.");
    g_strPlatformLine.Clear();
    g_nPortCount = 0;
    g_abPortAvailable[0] = 0;
}
