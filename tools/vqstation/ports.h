// The ports named on the command line, resolved against the serial device map before any of them
// is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace station {

// The BFB layer reaches COM1 to COM9 only, so a phone on a higher port could never be prepared.
inline constexpr int kBfbPortCount = 9;

struct PortJob {
    std::string given;    // as the command line names it
    std::string comName;  // "COM1".."COM9"
    int index = 0;        // 0-based: the library's and the BFB layer's port number
};

// The ports in the order given; on failure none and the reason in *problem (unknown port, a port
// the BFB layer cannot reach, a port named twice).
std::optional<std::vector<PortJob>> ResolvePorts(const std::vector<std::string>& names,
                                                 std::string* problem);

// The table of `vqstation ports`: every serial device of the map with its COM name, device node,
// by-id name, driver, USB vendor:product, whether this user may open it, who holds it now, and
// whether its driver offers low-latency mode. Opens no device.
std::string PortsTable();

// Whether the driver of a device offers low-latency mode (ASYNC_LOW_LATENCY), as far as sysfs under
// root ("" for the system's own) shows it without opening the device: "on", "available", with the
// latency timer where the driver publishes one ("available (16 ms)"); "none (pty)" and
// "none (cdc_acm)" for devices without such a mode; "unknown (DRIVER)" where the driver tells only
// a port that is open; "-" without a device.
std::string LowLatencyColumn(const std::string& root, const std::string& device);

}  // namespace station
