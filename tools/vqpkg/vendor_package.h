// vqpkg build --deb: the self-contained updater as a Debian package of its own, named after the
// phone model of the software it carries (vqupdate-MODEL), versioned by the software's compile date
// and SVN, with a desktop entry, the icon, a manual page and dependencies computed by
// dpkg-shlibdeps from the updater.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct VendorPackageInput {
    std::string updaterPath;  // the bare updater; stripped before the package is appended
    std::array<std::uint8_t, 16> cipherKey{};  // the package key, which the updater must carry
    std::vector<std::uint8_t> package;  // the package, appended as it is (with a new trailer)
    std::vector<std::uint8_t> body;     // the software file the package carries
    std::uint32_t timeStamp = 0;        // the package's time stamp, also the changelog's date
    std::string maintainer;             // "NAME <MAIL>"
};

// Writes OUT_DIR/NAME_VERSION_ARCH.deb and gives its path; false with `error` on failure, also when
// the updater was built with another key set than the package's (it would refuse the package).
bool WriteVendorPackage(const VendorPackageInput& input, const std::string& outDir,
                        std::string* debPath, std::string* error);

// The maintainer from DEBFULLNAME and DEBEMAIL (or a DEBEMAIL of the form "NAME <MAIL>"); empty
// when they do not name one.
std::string MaintainerFromEnvironment();
