// The serial device map: an ordered list of (value name, data) pairs, read like the registry key
// "Hardware\\DeviceMap\\SerialComm", where each entry names a port ("COM1".."COM12") and is bound
// to a device path.
//
// Where the entries come from:
// - VQ_COMPORTS, when set (even empty): comma-separated entries "COMn=/dev/path", in that order.
//   An entry may carry its own value name before a colon, "\Device\VCP0:COM5=/dev/pts/4", so that a
//   test can present any registry form; without one the value name is "\Device\Serial<k>", k the
//   0-based position of the entry in the map. Malformed entries are skipped.
// - Otherwise the devices found under /sys/class/tty: ttyS* that have a real UART (a non-zero
//   port type) in numeric order, then ttyUSB*, then ttyACM*, each of these two groups ordered by
//   the device's stable identity, so the same set of devices gets the same COM numbers in every
//   run whatever order they were plugged in. They become COM1, COM2, ... in that order, with the
//   value names "\Device\Serial0", "\Device\Serial1", ... so every device found is a usable port.
//
// Stable identity: a device's /dev/serial/by-id name where udev made one, else its sysfs device
// path (the USB interface it hangs on, which stays the same when the tty number changes). The
// initialisation fixes the map once (OpenSerialDeviceMap); from then on every open resolves the
// port's identity to the device node it has now, so COMn stays the same device for the whole
// run, also when a USB data cable re-enumerates as another ttyACM after the phone reboots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Enumeration statuses (the registry's numbers).
constexpr long kMapSuccess = 0;
constexpr long kMapInvalidHandle = 6;  // no map open (never opened, or the open failed)
constexpr long kMapMoreData = 234;  // name and/or data cut to the caller's sizes, both terminated
constexpr long kMapNoMoreItems = 259;  // index past the last entry

struct SerialMapEntry {
    std::string valueName;   // e.g. "\Device\Serial0"
    std::string data;        // e.g. "COM1"
    std::string devicePath;  // e.g. "/dev/ttyUSB0": the node when the map was made
    // What detection learns of the device (empty for VQ_COMPORTS entries, or when unknown):
    std::string byId;         // its /dev/serial/by-id name
    std::string sysfsDevice;  // its sysfs device path
    std::string driver;       // e.g. "ftdi_sio", "cdc_acm"
    std::string usbId;        // USB vendor:product, e.g. "0403:6001"
};

// The map as it is now (VQ_COMPORTS or detection).
std::vector<SerialMapEntry> CurrentSerialDeviceMap();
// The two sources on their own: a VQ_COMPORTS text, and detection under a root directory that
// holds sys/class/tty and dev/serial/by-id as the system has them (device paths are
// "<root>/dev/<name>"; the root of the system is "" or "/").
std::vector<SerialMapEntry> ParseComPortList(const char* text);
std::vector<SerialMapEntry> DetectSerialDevices(const char* rootDirectory);
// The root directory detection and resolution read ("" for the system's own); tests point it at a
// fake tree.
void SetSerialDeviceRoot(const char* rootDirectory);

// Fixes the map for this run and takes a snapshot of it for the enumeration below; writes the map
// (COMn, device node, by-id name, driver, USB vendor:product) to standard error. False when there
// is no map, like a missing key: VQ_COMPORTS names no entry, or (without it) no device is found;
// every enumeration then fails with kMapInvalidHandle.
bool OpenSerialDeviceMap();
void CloseSerialDeviceMap();
// Adds the devices detected now that the fixed map does not hold (known by their stable identity,
// so a device that re-enumerated is not new) at its end under the next COM numbers: the ports
// already in the map keep their numbers and devices. Writes the added entries to standard error
// as OpenSerialDeviceMap does and returns them; adds nothing without a fixed map or with
// VQ_COMPORTS set (that map is its text).
std::vector<SerialMapEntry> AddNewSerialDevices();

// Value number index of the open snapshot. On entry *nameSize and *dataSize are the buffer sizes
// in bytes, terminator included; on kMapSuccess and kMapMoreData they receive the stored lengths
// (name: characters without the terminator; data: bytes with the terminator). A null data pointer
// asks for the name only. Returns kMapSuccess, kMapMoreData, kMapNoMoreItems, kMapInvalidHandle,
// or 87 (invalid parameter) for a null name or name size.
long EnumSerialDeviceMapValue(std::uint32_t index, char* name, std::uint32_t* nameSize, char* data,
                              std::uint32_t* dataSize);

// The device path bound to a port name such as "COM3" (letter case ignored); empty when the map
// has no such port or its device is not there now. VQ_COMPORTS, when set, is read each time;
// otherwise the map fixed by OpenSerialDeviceMap resolves the port's identity to its node now
// (before any map was fixed, detection runs afresh).
std::string ResolveSerialDevice(const char* comName);

}  // namespace os
