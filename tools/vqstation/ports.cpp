/*
 * Resolves the ports named on the command line and builds the `vqstation ports` table, reading
 * only the serial device map and sysfs. ResolvePorts takes one snapshot of the map and matches
 * each name through FindEntry: first by COM name in any case, then by the file system against the
 * device node or by-id path. ComIndex turns the entry's COM name into the 0-based index, and a
 * port out of the BFB range or named twice fails the whole list. PortsTable walks the same map and
 * fills one row per device, with LowLatencyColumn reading the driver's sysfs files.
 */
#include "tools/vqstation/ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/os/serial.h"
#include "platform/os/serial_map.h"

namespace station {

namespace {

// Tested against the hex number in a serial_core port's sysfs "flags" file.
constexpr unsigned long kAsyncLowLatency = 1ul << 13;  // ASYNC_LOW_LATENCY in a serial port's flags

std::string Upper(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative
    // values, which it does not accept.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool SameDevice(const std::string& given, const std::string& path) {
    // An empty path matches nothing, so an entry without a by-id name cannot be matched through
    // it.
    if (path.empty()) return false;
    if (given == path) return true;
    std::error_code error;
    // equivalent follows symlinks, so a by-id link and the node it points to match each other; a
    // given name that does not exist sets error and gives false.
    return std::filesystem::equivalent(given, path, error) && !error;
}

const os::SerialMapEntry* FindEntry(const std::vector<os::SerialMapEntry>& map,
                                    const std::string& given) {
    // The name pass comes first, so "com3" finds COM3 without touching the file system.
    for (const os::SerialMapEntry& entry : map) {
        if (Upper(given) == Upper(entry.data)) return &entry;
    }
    for (const os::SerialMapEntry& entry : map) {
        if (SameDevice(given, entry.devicePath) || SameDevice(given, entry.byId)) return &entry;
    }
    return nullptr;
}

// The index of "COMn" (1..), or -1.
int ComIndex(const std::string& comName) {
    // "COM12" gives 11; "COM" alone or "COMX" gives -1, and "COM0" gives -1 as well (0 - 1).
    const std::string upper = Upper(comName);
    if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0) return -1;
    int number = 0;
    for (std::size_t i = 3; i < upper.size(); ++i) {
        // The check runs before the next digit is added, so number stays below about 10010 and
        // cannot overflow an int.
        if (!std::isdigit(static_cast<unsigned char>(upper[i])) || number > 1000) return -1;
        number = number * 10 + (upper[i] - '0');
    }
    return number - 1;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// "yes", "no device", or "no (group G)" when the device's group would let the user in.
std::string Access(const std::string& path) {
    if (path.empty()) return "no device";
    // access checks the process's real user and groups; when it refuses, stat tells whether the
    // node exists at all.
    if (::access(path.c_str(), R_OK | W_OK) == 0) return "yes";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return "no device";
    const struct group* owner = ::getgrgid(status.st_gid);
    return owner != nullptr ? std::string("no (group ") + owner->gr_name + ")" : "no";
}

std::string FirstLine(const std::string& path) {
    // A file that is missing or unreadable gives an empty line, which the callers take as "not
    // published".
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string LowLatencyColumn(const std::string& root, const std::string& device) {
    std::error_code error;
    // canonical resolves a by-id link to the real node, whose name is the directory under
    // /sys/class/tty; a missing device fails here and gives "-".
    const std::filesystem::path node = std::filesystem::canonical(device, error);
    if (error) return "-";
    if (node.parent_path() == "/dev/pts" || node == "/dev/ptmx") return "none (pty)";
    const std::string classTty = root + "/sys/class/tty/" + node.filename().string();
    const std::string driver =
        std::filesystem::read_symlink(classTty + "/device/driver", error).filename().string();
    // ftdi_sio publishes its latency timer; low-latency mode sets it to 1 ms.
    const std::string timer = FirstLine(classTty + "/device/latency_timer");
    // A timer of "16" gives "available (16 ms)"; only exactly "1" counts as on.
    if (!timer.empty()) return timer == "1" ? "on (1 ms)" : "available (" + timer + " ms)";
    // The UART ports of serial_core publish their flags.
    const std::string flags = FirstLine(classTty + "/flags");
    // Text that is not hex parses as 0 here and reads as "available".
    if (!flags.empty())
        return (std::strtoul(flags.c_str(), nullptr, 16) & kAsyncLowLatency) != 0 ? "on"
                                                                                  : "available";
    // A CDC ACM device hands over each USB packet as it comes: there is no timer to shorten.
    if (driver == "cdc_acm") return "none (cdc_acm)";
    return "unknown (" + (driver.empty() ? std::string("no driver") : driver) + ")";
}

std::string PortsTable() {
    std::string table =
        "PORT   DEVICE                 ACCESS          HELD BY        LOW LATENCY        DRIVER    "
        "  USB ID     BY-ID\n";
    bool unknown = false;
    for (const os::SerialMapEntry& entry : os::CurrentSerialDeviceMap()) {
        const std::string node = os::ResolveSerialDevice(entry.data.c_str());
        const std::string device = node.empty() ? entry.devicePath : node;
        // An empty root reads the system's own /sys.
        const std::string lowLatency = LowLatencyColumn("", device);
        // rfind from position 0 is a prefix test: the note below is added once if any row began
        // with "unknown".
        unknown = unknown || lowLatency.rfind("unknown", 0) == 0;
        char line[1024];
        // The field widths match the header's columns; a row longer than the buffer is cut off by
        // snprintf.
        std::snprintf(line, sizeof line, "%-6s %-22s %-15s %-14s %-18s %-11s %-10s %s\n",
                      entry.data.c_str(), OrDash(device).c_str(), Access(device).c_str(),
                      OrDash(os::DescribeSerialPortHolders(entry.data.c_str())).c_str(),
                      lowLatency.c_str(), OrDash(entry.driver).c_str(), OrDash(entry.usbId).c_str(),
                      OrDash(entry.byId).c_str());
        table += line;
    }
    if (unknown) {
        table +=
            "LOW LATENCY unknown: the driver tells only an open port; `vqstation update` reports "
            "each port's mode on "
            "standard error.\n";
    }
    return table;
}

std::optional<std::vector<PortJob>> ResolvePorts(const std::vector<std::string>& names,
                                                 std::string* problem) {
    // One snapshot of the map serves every name, so all of them are matched against the same
    // devices.
    const std::vector<os::SerialMapEntry> map = os::CurrentSerialDeviceMap();
    std::vector<PortJob> jobs;
    for (const std::string& given : names) {
        const os::SerialMapEntry* entry = FindEntry(map, given);
        if (entry == nullptr) {
            *problem = "unknown port " + given +
                       ": no serial device of that name or path (see vqstation ports)";
            return std::nullopt;
        }
        // comName and index come from the map's COM name, given stays as typed for the output.
        PortJob job{given, Upper(entry->data), ComIndex(entry->data)};
        // Admits indexes 0 to 8 only, which also refuses the -1 of a name ComIndex could not read.
        if (job.index < 0 || job.index >= kBfbPortCount) {
            *problem = given + " is " + job.comName +
                       ": the phone's service mode is reached on COM1 to COM9 only";
            return std::nullopt;
        }
        for (const PortJob& other : jobs) {
            // Duplicates are found by index, so a COM name and its device path naming the same
            // port are refused as well.
            if (other.index == job.index) {
                *problem = given + " names " + job.comName + " a second time";
                return std::nullopt;
            }
        }
        jobs.push_back(job);
    }
    return jobs;
}

}  // namespace station
