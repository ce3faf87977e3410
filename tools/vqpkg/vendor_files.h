// Files vqpkg puts into a vendor's updater package, embedded at build time (embed_files.cmake):
// the updater's icon and its manual page template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct VendorFile {
    const char* name;  // "icon.svg", "icon-48.png", "icon-128.png", "icon-256.png", "vqupdate.1"
    const std::uint8_t* data;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const VendorFile kVendorFiles[];
extern const std::size_t kVendorFileCount;
