// The phone software the station flashes: the package appended to a self-contained updater made by
// `vqpkg build` (read, deciphered and verified with the updater's own package reader and this
// build's keys), or a bare .xbi file taken without any check of its origin. Loaded into the update
// library's file interface once for all ports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xbi/software_file.h"

namespace station {

class LoadedSoftware {
public:
    LoadedSoftware() = default;
    ~LoadedSoftware();
    LoadedSoftware(const LoadedSoftware&) = delete;
    LoadedSoftware& operator=(const LoadedSoftware&) = delete;

    // Initialises the library and reads the file into its file interface; false with the reason in
    // *problem. insecureXbi takes file as a bare .xbi.
    bool Load(const std::string& file, bool insecureXbi, std::string* problem);

    const xbi::SwInfo& Info() const { return m_info; }

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const;
    };
    // The software bytes the library serves the data part from, until the file is released.
    std::unique_ptr<std::uint8_t, FreeDeleter> m_bytes;
    xbi::SwInfo m_info{};
    bool m_read = false;
};

}  // namespace station
