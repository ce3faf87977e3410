// The ports named on the command line, resolved against the serial device map before any of them
// is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace station {

struct PortJob {
  std::string given;    // as the command line names it
  std::string comName;  // "COM1".."COM9"
  int index = 0;        // 0-based: the library's and the BFB layer's port number
};

// The ports in the order given; on failure none and the reason in *problem (unknown port, a port
// the BFB layer cannot reach, a port named twice).
std::optional<std::vector<PortJob>> ResolvePorts(const std::vector<std::string>& names, std::string* problem);

// The table of `vqstation ports`: every serial device of the map with its COM name, device node,
// by-id name, driver, USB vendor:product, whether this user may open it, and who holds it now.
// Opens no device.
std::string PortsTable();

}  // namespace station
