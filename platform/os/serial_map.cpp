/*
 * Builds and serves the table that maps COM names to serial device nodes: a VQ_COMPORTS list, when
 * that variable is set, otherwise a scan of sysfs and /dev under a settable root. Detection keeps
 * ttyS lines with a UART, ttyUSB and ttyACM, and orders them so that USB ports keep their places
 * when their tty numbers change. OpenSerialDeviceMap fixes the map for the run and opens an
 * enumeration snapshot; CloseSerialDeviceMap drops only the snapshot. AddNewSerialDevices appends
 * newly seen devices to both, and ResolveSerialDevice finds each entry's node as it is now.
 * rootLock guards the root and snapshotLock guards both maps.
 */
#include "platform/os/serial_map.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

namespace os {
namespace {

// Returned by EnumSerialDeviceMapValue when the name buffer or its size pointer is null.
constexpr long kMapInvalidParameter = 87;

// Position 0 gives "\Device\Serial0", so default value names count from zero while COM numbers
// count from one.
std::string DefaultValueName(std::size_t position) {
    return "\\Device\\Serial" + std::to_string(position);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// "[valueName:]data=path"; nullopt when data or path is missing.
std::optional<SerialMapEntry> ParseEntry(std::string_view entry, std::size_t position) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view head = Trim(entry.substr(0, equals));
    const std::string_view path = Trim(entry.substr(equals + 1));
    std::string valueName = DefaultValueName(position);
    if (const std::size_t colon = head.rfind(':'); colon != std::string_view::npos) {
        valueName = std::string(Trim(head.substr(0, colon)));
        head = Trim(head.substr(colon + 1));
    }
    // A colon with nothing before it, as in ":COM1=/dev/x", empties the value name and rejects the
    // entry.
    if (head.empty() || path.empty() || valueName.empty()) return std::nullopt;
    SerialMapEntry parsed;
    parsed.valueName = valueName;
    parsed.data = std::string(head);
    parsed.devicePath = std::string(path);
    return parsed;
}

std::vector<std::string> ListDirectory(const char* directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory);
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

std::mutex rootLock;
std::string root;  // guarded by rootLock; "" is the system's own

std::string Root() {
    std::lock_guard guard(rootLock);
    return root;
}

// The number after the prefix ("ttyUSB" in ttyUSB12 -> 12); nullopt when the name is not of
// that kind.
std::optional<unsigned long> NumberOfKind(const std::string& name, std::string_view prefix) {
    // The name must be longer than the prefix and end in digits only, so "ttyS" and "ttyS1a" give
    // nullopt.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string number = name.substr(prefix.size());
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(number);
}

// A ttyS line has a real UART behind it when its port type is not 0 ("unknown").
bool HasUart(const std::string& directory, const std::string& name) {
    std::ifstream in(directory + "/" + name + "/type");
    int type = 0;
    // A missing or unreadable type file fails the extraction and counts as no UART.
    return static_cast<bool>(in >> type) && type != 0;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // Empty when the path does not resolve, for instance a by-id link whose device is gone.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/dev" and "ttyS0" both give "", which ends the upward walk in UsbIdAbove.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string FirstLine(const std::string& path) {
    std::string line;
    std::ifstream in(path);
    std::getline(in, line);
    return line;
}

// The sysfs device path of a tty: the device it hangs on. A USB serial port device is named
// after its tty (.../1-1.2:1.0/ttyUSB0), so its parent, the USB interface, is the identity that
// survives a new tty number.
std::string SysfsDeviceOf(const std::string& classTty, const std::string& name) {
    const std::string device = RealPath(classTty + "/" + name + "/device");
    if (device.empty()) return {};
    // A device path ending in the tty's own name is replaced by its parent; any other device path
    // is kept as it is.
    return BaseName(device) == name ? DirName(device) : device;
}

// vendor:product of the USB device above a sysfs device path; empty when there is none.
std::string UsbIdAbove(std::string path) {
    // Checks the start path and at most seven parents. The first directory that has both idVendor
    // and idProduct supplies the id.
    for (int level = 0; level < 8 && !path.empty(); ++level, path = DirName(path)) {
        const std::string vendor = FirstLine(path + "/idVendor");
        const std::string product = FirstLine(path + "/idProduct");
        if (!vendor.empty() && !product.empty()) return vendor + ":" + product;
    }
    return {};
}

// by-id name -> the tty name its link points to.
std::vector<std::pair<std::string, std::string>> ByIdLinks(const std::string& byIdDirectory) {
    std::vector<std::pair<std::string, std::string>> links;
    for (const auto& name : ListDirectory(byIdDirectory.c_str())) {
        if (name == "." || name == "..") continue;
        const std::string target = RealPath(byIdDirectory + "/" + name);
        if (!target.empty()) links.emplace_back(name, BaseName(target));
    }
    // Sorted by link name, so when several links point to one tty, Inspect takes the
    // alphabetically first.
    std::sort(links.begin(), links.end());
    return links;
}

// One tty found by detection, with the keys DetectSerialDevices sorts on.
struct Detected {
    int group;             // 0 ttyS, 1 ttyUSB, 2 ttyACM
    std::string identity;  // by-id name or sysfs device path; empty: ordered by number
    unsigned long number;
    SerialMapEntry entry;
};

std::optional<Detected> Inspect(const std::string& rootDirectory, const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& byId) {
    const std::string classTty = rootDirectory + "/sys/class/tty";
    static constexpr std::string_view kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int group = 0; group < 3; ++group) {
        const auto number = NumberOfKind(name, kKinds[group]);
        if (!number) continue;
        // A ttyS line without a UART is not a port and is left out of the map.
        if (group == 0 && !HasUart(classTty, name)) return std::nullopt;
        Detected found{group, {}, *number, {}};
        SerialMapEntry& entry = found.entry;
        entry.devicePath = rootDirectory + "/dev/" + name;
        for (const auto& [link, tty] : byId) {
            if (tty == name) {
                entry.byId = link;
                break;
            }
        }
        entry.sysfsDevice = SysfsDeviceOf(classTty, name);
        entry.driver = BaseName(RealPath(classTty + "/" + name + "/device/driver"));
        entry.usbId = UsbIdAbove(entry.sysfsDevice);
        // ttyS entries keep an empty identity and sort by number alone. USB and ACM entries sort
        // by by-id name, else sysfs path, before number, so a replugged adapter holds its COM
        // number.
        if (group != 0) found.identity = !entry.byId.empty() ? entry.byId : entry.sysfsDevice;
        return found;
    }
    return std::nullopt;
}

// "/tmp/root//" becomes "/tmp/root", and "/" or null becomes "", which puts paths under "/dev" and
// "/sys" of the system itself.
std::string Normalised(const char* rootDirectory) {
    std::string text = rootDirectory != nullptr ? rootDirectory : "";
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The node of a fixed entry now: through its by-id link, else the tty that hangs on its sysfs
// device now; a device without either identity keeps the node it was found at.
std::string NodeNow(const SerialMapEntry& entry) {
    // Entries from VQ_COMPORTS carry neither identity and resolve to the path as written.
    if (entry.byId.empty() && entry.sysfsDevice.empty()) return entry.devicePath;
    const std::string rootDirectory = Root();
    if (!entry.byId.empty()) {
        const std::string node = RealPath(rootDirectory + "/dev/serial/by-id/" + entry.byId);
        if (!node.empty()) return node;
    }
    // A by-id link that no longer resolves, with no sysfs device to fall back on, means the device
    // is absent, so the result is empty.
    if (entry.sysfsDevice.empty()) return {};
    const std::string classTty = rootDirectory + "/sys/class/tty";
    // The first tty in directory order that hangs on the same sysfs device wins.
    for (const auto& name : ListDirectory(classTty.c_str())) {
        if (name == "." || name == "..") continue;
        if (SysfsDeviceOf(classTty, name) == entry.sysfsDevice)
            return rootDirectory + "/dev/" + name;
    }
    return {};
}

void WriteMapNotice(const std::vector<SerialMapEntry>& entries, bool fromEnvironment) {
    if (entries.empty()) {
        std::fprintf(stderr, "vqupdate: serial port map: no serial device found%s\n",
                     fromEnvironment ? " in VQ_COMPORTS" : "");
        return;
    }
    for (const auto& entry : entries) {
        std::string line = "vqupdate: serial port map: " + entry.data + " = " + entry.devicePath;
        if (fromEnvironment) line += " (VQ_COMPORTS)";
        if (!entry.byId.empty()) line += ", by-id " + entry.byId;
        if (!entry.driver.empty()) line += ", driver " + entry.driver;
        if (!entry.usbId.empty()) line += ", USB " + entry.usbId;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// snapshot is what EnumSerialDeviceMapValue walks and is dropped on close. fixedMap outlives the
// close and keeps COM numbering stable for the run; both grow together in AddNewSerialDevices.
std::mutex snapshotLock;
std::optional<std::vector<SerialMapEntry>> snapshot;  // the open map, guarded by snapshotLock
std::optional<std::vector<SerialMapEntry>>
    fixedMap;  // the map of this run, guarded by snapshotLock

// Copies text cut to a buffer of size bytes, terminated; false when it had to be cut.
bool CopyCut(const std::string& text, char* out, std::uint32_t size, std::uint32_t& stored) {
    // With text "COM12" and size 4, "COM" is stored with stored = 3 and the result is false. A
    // size of 0 stores nothing and reports false even for empty text.
    stored = 0;
    if (size == 0) return false;
    stored = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
    std::memcpy(out, text.data(), stored);
    out[stored] = '\0';
    return stored == text.size();
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The list is split at commas only, so a path cannot contain one. Rejected entries are skipped,
// and default names count only kept entries: "bad,COM1=/dev/a" gives "\Device\Serial0".
std::vector<SerialMapEntry> ParseComPortList(const char* text) {
    std::vector<SerialMapEntry> entries;
    if (text == nullptr) return entries;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (auto entry = ParseEntry(rest.substr(0, comma), entries.size()))
            entries.push_back(std::move(*entry));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return entries;
}

std::vector<SerialMapEntry> DetectSerialDevices(const char* rootDirectory) {
    const std::string rootPath = Normalised(rootDirectory);
    const auto byId = ByIdLinks(rootPath + "/dev/serial/by-id");
    std::vector<Detected> devices;
    for (const auto& name : ListDirectory((rootPath + "/sys/class/tty").c_str())) {
        if (auto found = Inspect(rootPath, name, byId)) devices.push_back(std::move(*found));
    }
    std::sort(devices.begin(), devices.end(), [](const Detected& a, const Detected& b) {
        return std::tie(a.group, a.identity, a.number) < std::tie(b.group, b.identity, b.number);
    });
    std::vector<SerialMapEntry> entries;
    for (auto& device : devices) {
        device.entry.valueName = DefaultValueName(entries.size());
        device.entry.data = "COM" + std::to_string(entries.size() + 1);
        entries.push_back(std::move(device.entry));
    }
    return entries;
}

void SetSerialDeviceRoot(const char* rootDirectory) {
    std::lock_guard guard(rootLock);
    root = Normalised(rootDirectory);
}

std::vector<SerialMapEntry> CurrentSerialDeviceMap() {
    // A set but empty VQ_COMPORTS gives an empty map instead of falling back to detection.
    if (const char* list = std::getenv("VQ_COMPORTS")) return ParseComPortList(list);
    return DetectSerialDevices(Root().c_str());
}

bool OpenSerialDeviceMap() {
    auto entries = CurrentSerialDeviceMap();
    WriteMapNotice(entries, std::getenv("VQ_COMPORTS") != nullptr);
    std::lock_guard guard(snapshotLock);
    // fixedMap is set even when empty, so AddNewSerialDevices can still grow it. snapshot stays
    // unset, so enumeration reports kMapInvalidHandle.
    fixedMap = entries;
    if (entries.empty()) {
        snapshot.reset();
        return false;
    }
    snapshot = std::move(entries);
    return true;
}

void CloseSerialDeviceMap() {
    std::lock_guard guard(snapshotLock);
    snapshot.reset();
}

namespace {

bool SameDevice(const SerialMapEntry& a, const SerialMapEntry& b) {
    if (!a.byId.empty() && a.byId == b.byId) return true;
    if (!a.sysfsDevice.empty() && a.sysfsDevice == b.sysfsDevice) return true;
    return a.byId.empty() && a.sysfsDevice.empty() && b.byId.empty() && b.sysfsDevice.empty() &&
           a.devicePath == b.devicePath;
}

}  // namespace

std::vector<SerialMapEntry> AddNewSerialDevices() {
    // A map given by the environment is never extended.
    if (std::getenv("VQ_COMPORTS") != nullptr) return {};
    const std::vector<SerialMapEntry> detected = DetectSerialDevices(Root().c_str());
    std::vector<SerialMapEntry> added;
    {
        std::lock_guard guard(snapshotLock);
        // Before the first OpenSerialDeviceMap there is no map to extend, so nothing is added.
        if (!fixedMap) return {};
        // New devices are numbered after the fixed map; with two entries the next is COM3 with
        // value name "\Device\Serial2". Entries for devices that went away stay in place.
        for (SerialMapEntry entry : detected) {
            const auto same = [&entry](const SerialMapEntry& known) {
                return SameDevice(known, entry);
            };
            if (std::any_of(fixedMap->begin(), fixedMap->end(), same)) continue;
            entry.valueName = DefaultValueName(fixedMap->size());
            entry.data = "COM" + std::to_string(fixedMap->size() + 1);
            fixedMap->push_back(entry);
            if (snapshot) snapshot->push_back(entry);
            added.push_back(std::move(entry));
        }
    }
    // The notice is written after snapshotLock is released.
    if (!added.empty()) WriteMapNotice(added, false);
    return added;
}

long EnumSerialDeviceMapValue(std::uint32_t index, char* name, std::uint32_t* nameSize, char* data,
                              std::uint32_t* dataSize) {
    std::lock_guard guard(snapshotLock);
    // The checks run in order: a closed map, then an index past the end, then null pointers.
    if (!snapshot) return kMapInvalidHandle;
    if (index >= snapshot->size()) return kMapNoMoreItems;
    if (name == nullptr || nameSize == nullptr) return kMapInvalidParameter;
    const SerialMapEntry& entry = (*snapshot)[index];
    std::uint32_t stored = 0;
    bool whole = CopyCut(entry.valueName, name, *nameSize, stored);
    *nameSize = stored;
    // The data is skipped when either its buffer or its size pointer is null, and only the name
    // then decides the result.
    if (data != nullptr && dataSize != nullptr) {
        whole = CopyCut(entry.data, data, *dataSize, stored) && whole;
        *dataSize = *dataSize == 0 ? 0 : stored + 1;
    }
    // kMapMoreData when the name or the data was cut.
    return whole ? kMapSuccess : kMapMoreData;
}

std::string ResolveSerialDevice(const char* comName) {
    if (comName == nullptr) return {};
    // The environment list is parsed again on each call, and its path is returned as written,
    // without NodeNow.
    if (const char* list = std::getenv("VQ_COMPORTS")) {
        for (const auto& entry : ParseComPortList(list))
            if (EqualIgnoringCase(entry.data, comName)) return entry.devicePath;
        return {};
    }
    std::optional<std::vector<SerialMapEntry>> fixed;
    {
        std::lock_guard guard(snapshotLock);
        // The map is copied under the lock so that the filesystem lookups in NodeNow run without
        // holding it.
        fixed = fixedMap;
    }
    // Before any OpenSerialDeviceMap, names are resolved against a fresh scan, so their numbering
    // follows the devices present right now.
    if (!fixed) fixed = DetectSerialDevices(Root().c_str());
    for (const auto& entry : *fixed)
        if (EqualIgnoringCase(entry.data, comName)) return NodeNow(entry);
    return {};
}

}  // namespace os
