/*
 * Tests the os layer's COM-port map. It parses VQ_COMPORTS text into ordered entries, each pairing
 * a registry-style value name and a COM name with a device path. It enumerates an opened snapshot
 * of that map, reporting sizes and cut values as a registry enumeration would. It resolves port
 * names to device paths and detects devices from a fake sysfs and /dev tree. The map is
 * process-wide state: OpenSerialDeviceMap takes the snapshot that EnumSerialDeviceMapValue reads
 * until CloseSerialDeviceMap, and SetSerialDeviceRoot points detection at a tree.
 */
#include "platform/os/serial_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SerialMapTest : public ::testing::Test {
protected:
    // Runs after every test, failed ones included, so a map left open or a VQ_COMPORTS left set
    // does not reach the next test; the device root set by SetSerialDeviceRoot is not reset here,
    // so the test that sets it clears it itself.
    void TearDown() override {
        os::CloseSerialDeviceMap();
        unsetenv("VQ_COMPORTS");
    }
};

TEST_F(SerialMapTest, ComPortListGivesEntriesInOrderWithSerialValueNames) {
    // Of the seven comma-separated items only three survive: "broken" has no '=', "=/dev/x" has no
    // port name and "COM9=" has no path. The space before "COM1" does not reach the data. The
    // first two kept items get the value names Serial0 and Serial1 in order, while a
    // "\Device\VCP0:" prefix before the COM name gives the value name itself.
    const auto entries = os::ParseComPortList(
        "COM3=/dev/pts/4, COM1=/dev/ttyUSB0,broken,=/dev/x,COM9=,"
        "\\Device\\VCP0:COM5=/dev/pts/7");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].valueName, "\\Device\\Serial0");
    EXPECT_EQ(entries[0].data, "COM3");
    EXPECT_EQ(entries[0].devicePath, "/dev/pts/4");
    EXPECT_EQ(entries[1].valueName, "\\Device\\Serial1");
    EXPECT_EQ(entries[1].data, "COM1");
    EXPECT_EQ(entries[1].devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(entries[2].valueName, "\\Device\\VCP0");
    EXPECT_EQ(entries[2].data, "COM5");
    EXPECT_EQ(entries[2].devicePath, "/dev/pts/7");
}

TEST_F(SerialMapTest, EnumerationReportsWholeValuesCutValuesAndTheEnd) {
    setenv("VQ_COMPORTS",
           "COM1=/dev/ttyS0,\\Device\\Serial_with_a_long_name:COM12_and_more=/dev/ttyUSB3", 1);
    ASSERT_TRUE(os::OpenSerialDeviceMap());

    // Deliberately small buffers: name holds at most 19 characters and a terminator, data 14 and a
    // terminator; both sizes go in as capacities and come back as lengths.
    char name[20];
    char data[15];
    std::uint32_t nameSize = sizeof name;
    std::uint32_t dataSize = sizeof data;
    EXPECT_EQ(os::EnumSerialDeviceMapValue(0, name, &nameSize, data, &dataSize), os::kMapSuccess);
    EXPECT_STREQ(name, "\\Device\\Serial0");
    // "\Device\Serial0" is 15 characters, so the name size comes back without the terminator,
    // while the data size 5 is "COM1" with its terminator.
    EXPECT_EQ(nameSize, 15u);
    EXPECT_STREQ(data, "COM1");
    EXPECT_EQ(dataSize, 5u);

    nameSize = sizeof name;
    dataSize = sizeof data;
    // The 31-character name cannot fit 20 bytes, so it is cut to 19 characters and kMapMoreData is
    // returned; the 14-character data fits its 15 bytes exactly and arrives whole.
    EXPECT_EQ(os::EnumSerialDeviceMapValue(1, name, &nameSize, data, &dataSize), os::kMapMoreData);
    EXPECT_STREQ(name, "\\Device\\Serial_with");  // 19 characters and the terminator
    EXPECT_STREQ(data, "COM12_and_more");         // 14 characters and the terminator: whole
    EXPECT_EQ(nameSize, 19u);

    char wideName[40];
    nameSize = sizeof wideName;
    // Now the name fits but only 5 data bytes are allowed, so "COM12_and_more" is cut to "COM1"
    // and the result is still kMapMoreData.
    dataSize = 5;
    EXPECT_EQ(os::EnumSerialDeviceMapValue(1, wideName, &nameSize, data, &dataSize),
              os::kMapMoreData);
    EXPECT_STREQ(wideName, "\\Device\\Serial_with_a_long_name");
    EXPECT_STREQ(data, "COM1");  // the data alone cut

    nameSize = sizeof name;
    dataSize = sizeof data;
    // Index 2 is one past the two entries; any index beyond, such as 50, gives the same end code.
    EXPECT_EQ(os::EnumSerialDeviceMapValue(2, name, &nameSize, data, &dataSize),
              os::kMapNoMoreItems);
    EXPECT_EQ(os::EnumSerialDeviceMapValue(50, name, &nameSize, data, &dataSize),
              os::kMapNoMoreItems);
}

// Before any open, and after an open that failed, every index reports an invalid handle rather
// than the end of the list; null data pointers are passed because no data is expected.
TEST_F(SerialMapTest, WithoutAMapEveryEnumerationFails) {
    char name[20];
    std::uint32_t nameSize = sizeof name;
    EXPECT_EQ(os::EnumSerialDeviceMapValue(0, name, &nameSize, nullptr, nullptr),
              os::kMapInvalidHandle);

    setenv("VQ_COMPORTS", "", 1);
    // An empty VQ_COMPORTS gives no entries, and the open fails rather than giving an empty map.
    EXPECT_FALSE(os::OpenSerialDeviceMap());
    for (std::uint32_t index = 0; index < 50; ++index)
        EXPECT_EQ(os::EnumSerialDeviceMapValue(index, name, &nameSize, nullptr, nullptr),
                  os::kMapInvalidHandle);
}

TEST_F(SerialMapTest, TheSnapshotStaysAsOpenedUntilClosed) {
    setenv("VQ_COMPORTS", "COM2=/dev/a", 1);
    ASSERT_TRUE(os::OpenSerialDeviceMap());
    // Changed after the open: the snapshot must still give COM2, not COM7.
    setenv("VQ_COMPORTS", "COM7=/dev/b", 1);
    char name[20];
    char data[15];
    std::uint32_t nameSize = sizeof name;
    std::uint32_t dataSize = sizeof data;
    ASSERT_EQ(os::EnumSerialDeviceMapValue(0, name, &nameSize, data, &dataSize), os::kMapSuccess);
    EXPECT_STREQ(data, "COM2");
    os::CloseSerialDeviceMap();
    // After the close the same call reports an invalid handle instead of reading the variable
    // afresh.
    EXPECT_EQ(os::EnumSerialDeviceMapValue(0, name, &nameSize, data, &dataSize),
              os::kMapInvalidHandle);
}

TEST_F(SerialMapTest, PortNamesResolveToTheirDevicesRegardlessOfCase) {
    // Resolution works without an open map, matching the port name regardless of case; an unknown
    // name or a null pointer gives an empty string.
    setenv("VQ_COMPORTS", "COM3=/dev/pts/4,COM10=/dev/ttyACM0", 1);
    EXPECT_EQ(os::ResolveSerialDevice("COM3"), "/dev/pts/4");
    EXPECT_EQ(os::ResolveSerialDevice("com10"), "/dev/ttyACM0");
    EXPECT_EQ(os::ResolveSerialDevice("COM1"), "");
    EXPECT_EQ(os::ResolveSerialDevice(nullptr), "");
}

// A fake system tree: sys/class/tty, sys/devices with USB devices and their interfaces, dev with
// the nodes and dev/serial/by-id, laid out as the kernel and udev make them.
class FakeTree {
public:
    FakeTree() {
        // mkdtemp replaces the XXXXXX with a unique suffix, so parallel runs get separate trees
        // that the destructor removes whole.
        char pattern[] = "/tmp/os_sysfs_XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        fs::create_directories(root_ / "sys/class/tty");
        fs::create_directories(root_ / "dev/serial/by-id");
    }
    ~FakeTree() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

    // A non-null type writes the "type" attribute that real serial ttys carry in sysfs; ttys
    // without one, such as tty0 and USB ttys, pass nullptr. The /dev entry is an empty regular
    // file standing for the node.
    void AddTty(const std::string& name, const char* type) {
        fs::create_directories(root_ / "sys/class/tty" / name);
        if (type != nullptr) std::ofstream(root_ / "sys/class/tty" / name / "type") << type << "\n";
        std::ofstream(root_ / "dev" / name) << "";
    }
    // A USB serial device on a USB port ("1-1.2"): vendor:product on the USB device, the tty on
    // its first interface (ttyUSB ports get a device of their own named after the tty).
    void AddUsb(const std::string& name, const std::string& usbPort, const std::string& vendor,
                const std::string& product, const std::string& driver, const std::string& byId) {
        const fs::path usbDevice = root_ / "sys/devices/usb1" / usbPort;
        const fs::path interface = usbDevice / (usbPort + ":1.0");
        // A ttyUSB gets a directory named after it under the interface "1-1.2:1.0"; other ttys,
        // such as ttyACM, use the interface directory itself.
        const fs::path device = name.rfind("ttyUSB", 0) == 0 ? interface / name : interface;
        fs::create_directories(device);
        std::ofstream(usbDevice / "idVendor") << vendor << "\n";
        std::ofstream(usbDevice / "idProduct") << product << "\n";
        fs::create_directories(root_ / "sys/bus/drivers" / driver);
        // The interface may already exist with a driver link when a device is plugged again on the
        // same USB port, and creating the symlink over it would throw.
        fs::remove(device / "driver");
        fs::create_directory_symlink(root_ / "sys/bus/drivers" / driver, device / "driver");
        AddTty(name, nullptr);
        // The tty's device link leads to the interface or the ttyUSB directory under it, above
        // which idVendor and idProduct sit.
        fs::create_directory_symlink(device, root_ / "sys/class/tty" / name / "device");
        // The relative target "../../ttyUSB0", taken from dev/serial/by-id, leads to dev/ttyUSB0
        // as udev makes it.
        if (!byId.empty()) fs::create_symlink("../../" + name, root_ / "dev/serial/by-id" / byId);
    }
    // The device goes: its tty, node and by-id link vanish (its USB device stays known to sysfs).
    void Unplug(const std::string& name, const std::string& byId) {
        fs::remove_all(root_ / "sys/class/tty" / name);
        fs::remove(root_ / "dev" / name);
        if (!byId.empty()) fs::remove(root_ / "dev/serial/by-id" / byId);
    }
    std::string Node(const std::string& name) const { return (root_ / "dev" / name).string(); }

private:
    fs::path root_;
};

// These two by-id names sort with FTDI before Prolific.
const char kFtdi[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const char kProlific[] = "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";

// Expected order: ttyS0 with UART type 4 first, while ttyS1 (type 0), tty0 and ttyUSBx (no device
// link) are dropped. The FTDI adapter on ttyUSB1 comes before the Prolific on ttyUSB0, so USB
// order does not follow tty numbers. ttyACM0, without a by-id name, comes last. COM numbers and
// SerialN names run on from 1 and 0.
TEST_F(SerialMapTest, DetectionTakesRealUartsThenUsbByIdentityThenAcm) {
    FakeTree tree;
    tree.AddTty("tty0", nullptr);
    tree.AddTty("ttyS1", "0");  // no UART behind it
    tree.AddTty("ttyS0", "4");
    tree.AddUsb("ttyUSB0", "1-1.4", "067b", "2303", "pl2303", kProlific);
    tree.AddUsb("ttyUSB1", "1-1.2", "0403", "6001", "ftdi_sio", kFtdi);
    tree.AddUsb("ttyACM0", "1-1.3", "1d6b", "0104", "cdc_acm", "");  // no by-id name
    tree.AddTty("ttyUSBx", nullptr);

    const auto entries = os::DetectSerialDevices(tree.root().c_str());
    struct Expected {
        const char* valueName;
        const char* com;
        std::string node;
        std::string byId;
        const char* driver;
        const char* usbId;
    };
    const Expected expected[] = {
        {"\\Device\\Serial0", "COM1", tree.Node("ttyS0"), "", "", ""},
        {"\\Device\\Serial1", "COM2", tree.Node("ttyUSB1"), kFtdi, "ftdi_sio", "0403:6001"},
        {"\\Device\\Serial2", "COM3", tree.Node("ttyUSB0"), kProlific, "pl2303", "067b:2303"},
        {"\\Device\\Serial3", "COM4", tree.Node("ttyACM0"), "", "cdc_acm", "1d6b:0104"},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].valueName, expected[i].valueName);
        EXPECT_EQ(entries[i].data, expected[i].com);
        EXPECT_EQ(entries[i].devicePath, expected[i].node);
        EXPECT_EQ(entries[i].byId, expected[i].byId);
        EXPECT_EQ(entries[i].driver, expected[i].driver);
        EXPECT_EQ(entries[i].usbId, expected[i].usbId);
    }
    // For an ACM device sysfsDevice is the interface directory itself.
    EXPECT_NE(entries[3].sysfsDevice.find("1-1.3:1.0"), std::string::npos);
}

// The same two adapters plugged in the other order get other tty numbers but the same COMs.
TEST_F(SerialMapTest, TheSameDevicesGetTheSameComNumbersWhateverTheirTtyNumbers) {
    // Both trees put the same adapters on the same USB ports and swap only the tty numbers; the
    // entries must list the by-id names in the same order.
    FakeTree first;
    first.AddUsb("ttyUSB0", "1-1.4", "067b", "2303", "pl2303", kProlific);
    first.AddUsb("ttyUSB1", "1-1.2", "0403", "6001", "ftdi_sio", kFtdi);
    FakeTree second;
    second.AddUsb("ttyUSB1", "1-1.4", "067b", "2303", "pl2303", kProlific);
    second.AddUsb("ttyUSB0", "1-1.2", "0403", "6001", "ftdi_sio", kFtdi);
    const auto a = os::DetectSerialDevices(first.root().c_str());
    const auto b = os::DetectSerialDevices(second.root().c_str());
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(a[i].byId, b[i].byId);
}

// Once the initialisation fixed the map, each COM stays its device: a data cable that comes back
// as another ttyACM is found again, and a device plugged in meanwhile shifts nothing; it joins the
// map behind the known ports when asked to.
TEST_F(SerialMapTest, AFixedMapFollowsEachDeviceToItsNodeAtEveryOpen) {
    FakeTree tree;
    tree.AddUsb("ttyUSB3", "1-1.2", "0403", "6001", "ftdi_sio", kFtdi);
    tree.AddUsb("ttyACM0", "1-1.3", "1d6b", "0104", "cdc_acm", "");
    // With VQ_COMPORTS unset by the previous TearDown, the open builds the map from detection in
    // this tree and fixes the assignment; the resolutions after the close show it outlives the
    // snapshot.
    os::SetSerialDeviceRoot(tree.root().c_str());
    ASSERT_TRUE(os::OpenSerialDeviceMap());
    os::CloseSerialDeviceMap();
    EXPECT_EQ(os::ResolveSerialDevice("COM1"), tree.Node("ttyUSB3"));
    EXPECT_EQ(os::ResolveSerialDevice("COM2"), tree.Node("ttyACM0"));

    tree.Unplug("ttyACM0", "");  // the phone reboots into its loader
    // The unplugged COM2 resolves to nothing instead of COM numbers shifting up.
    EXPECT_EQ(os::ResolveSerialDevice("COM2"), "");
    tree.AddUsb("ttyUSB0", "1-1.1", "10c4", "ea60", "cp210x", "usb-Silicon_Labs_CP2102-if00-port0");
    tree.AddUsb("ttyACM1", "1-1.3", "1d6b", "0104", "cdc_acm", "");
    EXPECT_EQ(os::ResolveSerialDevice("COM1"), tree.Node("ttyUSB3"));
    // The cable back as ttyACM1 on the same USB port 1-1.3 with the same vendor and product is
    // found again as COM2. The CP2102 plugged in meanwhile neither displaces COM1 nor gets COM3
    // until it is added.
    EXPECT_EQ(os::ResolveSerialDevice("COM2"), tree.Node("ttyACM1"));
    EXPECT_EQ(os::ResolveSerialDevice("COM3"), "");

    // A station that watches for phones adds the new device behind the known ports; the cable that
    // came back as another ttyACM is no new one.
    const auto added = os::AddNewSerialDevices();
    // Only the CP2102 is new; it gets the next COM and the next value name, Serial2. A second call
    // finds nothing more to add.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].data, "COM3");
    EXPECT_EQ(added[0].valueName, "\\Device\\Serial2");
    EXPECT_EQ(os::ResolveSerialDevice("COM3"), tree.Node("ttyUSB0"));
    EXPECT_EQ(os::ResolveSerialDevice("COM2"), tree.Node("ttyACM1"));
    EXPECT_TRUE(os::AddNewSerialDevices().empty()) << "added once";

    // With the variable set its text is returned as is, and a Prolific plugged in now is not added
    // to the map.
    setenv("VQ_COMPORTS", "COM2=/dev/pts/7", 1);  // an explicit map still wins, and is its text
    EXPECT_EQ(os::ResolveSerialDevice("COM2"), "/dev/pts/7");
    tree.AddUsb("ttyUSB1", "1-1.4", "067b", "2303", "pl2303", kProlific);
    EXPECT_TRUE(os::AddNewSerialDevices().empty());
    // Clears the root set above so later tests do not detect from this tree, which is removed when
    // the test ends.
    os::SetSerialDeviceRoot("");
}

}  // namespace
