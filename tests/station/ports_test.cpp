// What `vqstation ports` says of low-latency mode, read from a fake sysfs tree as the kernel lays
// it out: ftdi_sio's latency timer, a UART's flags, a CDC ACM device, a driver that tells nothing
// without an open port, a pseudo-terminal and a device that is not there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/pty.h"
#include "tools/vqstation/ports.h"

namespace {

namespace fs = std::filesystem;

class FakeSysfs {
public:
    FakeSysfs() {
        char pattern[] = "/tmp/station_sysfs_XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_root = pattern;
        fs::create_directories(m_root / "dev");
    }
    ~FakeSysfs() { fs::remove_all(m_root); }
    std::string Root() const { return m_root.string(); }

    // A tty with its node; driver (when given) as the device's driver link; attributes of the port
    // device ("device/latency_timer") or of the tty itself ("flags").
    std::string AddTty(const std::string& name, const std::string& driver,
                       const std::vector<std::pair<std::string, std::string>>& attributes) {
        const fs::path tty = m_root / "sys/class/tty" / name;
        fs::create_directories(tty / "device");
        if (!driver.empty()) {
            fs::create_directories(m_root / "sys/bus/drivers" / driver);
            fs::create_directory_symlink(m_root / "sys/bus/drivers" / driver,
                                         tty / "device/driver");
        }
        for (const auto& [file, value] : attributes) std::ofstream(tty / file) << value << "\n";
        std::ofstream(m_root / "dev" / name) << "";
        return (m_root / "dev" / name).string();
    }

private:
    fs::path m_root;
};

TEST(StationPorts, LowLatencyColumnFromSysfsWithoutOpeningTheDevice) {
    FakeSysfs sys;
    struct Case {
        const char* name;
        std::string device;
        const char* column;
    };
    const Case cases[] = {
        {"ftdi_sio, default timer",
         sys.AddTty("ttyUSB0", "ftdi_sio", {{"device/latency_timer", "16"}}), "available (16 ms)"},
        {"ftdi_sio in low-latency mode",
         sys.AddTty("ttyUSB1", "ftdi_sio", {{"device/latency_timer", "1"}}), "on (1 ms)"},
        {"UART, flag off", sys.AddTty("ttyS0", "serial8250", {{"flags", "0x10000040"}}),
         "available"},
        {"UART, flag on", sys.AddTty("ttyS1", "serial8250", {{"flags", "0x10002040"}}), "on"},
        {"CDC ACM", sys.AddTty("ttyACM0", "cdc_acm", {}), "none (cdc_acm)"},
        {"a driver that tells only an open port", sys.AddTty("ttyUSB2", "pl2303", {}),
         "unknown (pl2303)"},
        {"no device", sys.Root() + "/dev/ttyUSB9", "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(station::LowLatencyColumn(sys.Root(), c.device), c.column) << c.name;

    os::PtyMaster pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_EQ(station::LowLatencyColumn("", pty.slavePath()), "none (pty)");
}

}  // namespace
