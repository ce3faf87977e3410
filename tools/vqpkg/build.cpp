/*
 * Implements vqpkg build. It reads the updater executable and the software image, makes a package
 * of the image with the loaded key set, and writes it as a vendor package (--deb), as the updater
 * with the package and a trailer appended (--out), or both. The steps run in a fixed order:
 * arguments and maintainer are checked, inputs are read, the key set is loaded, and a development
 * set is refused for vendor packages unless flagged. The package is made once and shared by both
 * outputs. Failures print a message and return 1; usage errors and the development-key refusal
 * return 2.
 */
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tools/vqpkg/commands.h"
#include "tools/vqpkg/development_keys.h"
#include "tools/vqpkg/package_writer.h"
#include "tools/vqpkg/vendor_package.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "vqpkg build: %s\n", message.c_str());
    return 1;
}

// Accepts only text that stoull takes whole and that fits 32 bits. "12x" fails the used-length
// test, and "4294967296" fails the range test. Empty or non-numeric text throws inside stoull and
// gives false.
bool ParseTimeStamp(const std::string& text, std::uint32_t* value) {
    try {
        std::size_t used = 0;
        unsigned long long seconds = std::stoull(text, &used);
        if (used != text.size() || seconds > UINT32_MAX) {
            return false;
        }
        *value = static_cast<std::uint32_t>(seconds);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int RunBuild(const CommandArgs& args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {"updater", "xbi", "keys", "timestamp", "out", "deb"}, &parsed, &error,
                   {"development-keys"})) {
        return Fail(error);
    }
    auto& options = parsed.options;
    const bool deb = options.count("deb") != 0;
    // Both inputs are required, plus at least one output. --development-keys is allowed only
    // together with --deb.
    if (!parsed.positional.empty() || !options.count("updater") || !options.count("xbi") ||
        (!options.count("out") && !deb) || (parsed.flags.count("development-keys") && !deb)) {
        std::fprintf(stderr,
                     "usage: vqpkg build --updater EXE --xbi FILE [--keys DIR] [--timestamp "
                     "SECONDS] [--out FILE]"
                     " [--deb DIR [--development-keys]]\n"
                     "  (--out, --deb or both)\n");
        return 2;
    }
    VendorPackageInput vendor;
    // The maintainer is checked before any file is read, so a missing environment fails at once.
    if (deb && (vendor.maintainer = MaintainerFromEnvironment()).empty()) {
        return Fail("--deb needs the package's maintainer: set DEBFULLNAME and DEBEMAIL");
    }
    const std::string keysDir = options.count("keys") ? options["keys"] : VQPKG_DEFAULT_KEYS_DIR;
    // Without --timestamp, the current time is used, cast to 32 bits.
    std::uint32_t timeStamp = static_cast<std::uint32_t>(std::time(nullptr));
    if (options.count("timestamp") && !ParseTimeStamp(options["timestamp"], &timeStamp)) {
        return Fail("--timestamp wants seconds since 1970 that fit 32 bits");
    }

    std::vector<std::uint8_t> updater;
    std::vector<std::uint8_t> body;
    if (!ReadWholeFile(options["updater"], &updater)) {
        return Fail("cannot read " + options["updater"]);
    }
    // The trailer stores the updater's length in 32 bits, so a larger updater cannot be described.
    if (updater.size() > UINT32_MAX) {
        return Fail(options["updater"] + " is larger than 4 GiB");
    }
    if (!ReadWholeFile(options["xbi"], &body)) {
        return Fail("cannot read " + options["xbi"]);
    }
    KeySet keys;
    std::vector<std::uint8_t> package;
    if (!LoadKeySet(keysDir, &keys, &error)) {
        return Fail(error);
    }
    // Only the vendor package is refused with development keys; --out alone builds with them
    // without this check.
    if (deb && IsDevelopmentKeySet(keys) && !parsed.flags.count("development-keys")) {
        std::fprintf(
            stderr,
            "vqpkg build: %s is the public development key set: anyone can sign packages that an "
            "updater\n"
            "built with it accepts. Make your own with \"vqpkg keygen DIR\", build the updater "
            "with it\n"
            "(VQ_KEYS_DIR) and pass it with --keys; --development-keys packages it anyway.\n",
            keysDir.c_str());
        return 2;
    }
    if (!MakePackage(keys, body, timeStamp, &package, &error)) {
        return Fail(error);
    }
    // The vendor package gets the same package bytes and time stamp as the --out file.
    if (deb) {
        vendor.updaterPath = options["updater"];
        vendor.cipherKey = keys.cipherKey;
        vendor.package = package;
        vendor.body = body;
        vendor.timeStamp = timeStamp;
        std::string debPath;
        if (!WriteVendorPackage(vendor, options["deb"], &debPath, &error)) {
            return Fail(error);
        }
        std::printf("%s\n", debPath.c_str());
    }
    // With --deb only, nothing more is written.
    if (!options.count("out")) {
        return 0;
    }
    std::vector<std::uint8_t> trailer = MakeTrailer(static_cast<std::uint32_t>(updater.size()));

    const std::string& outPath = options["out"];
    std::error_code ec;
    // equivalent is asked only when the output exists. The error code keeps it from throwing, e.g.
    // when the updater path is missing.
    if (fs::exists(outPath) && fs::equivalent(outPath, options["updater"], ec)) {
        return Fail("--out must not be the updater itself");
    }
    // Written as updater, then package, then trailer. A failed open or write shows only in the
    // stream state checked after close.
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    for (const auto* part : {&updater, &package, &trailer}) {
        out.write(reinterpret_cast<const char*>(part->data()),
                  static_cast<std::streamsize>(part->size()));
    }
    out.close();
    if (!out) {
        return Fail("cannot write " + outPath);
    }
    const fs::perms executable =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Replaces the output's permissions with the updater's own plus execute for everyone and owner
    // write, so the result runs even if the updater's bits lacked them.
    fs::permissions(
        outPath, fs::status(options["updater"]).permissions() | executable | fs::perms::owner_write,
        fs::perm_options::replace, ec);
    if (ec) {
        return Fail("cannot make " + outPath + " executable: " + ec.message());
    }
    // The package size printed includes the trailer.
    std::printf("%s: application %zu bytes, package %zu bytes, body %zu bytes, time stamp %u\n",
                outPath.c_str(), updater.size(), package.size() + trailer.size(), body.size(),
                timeStamp);
    return 0;
}
