/*
 * Checks one package file the way the updater would and reports the outcome. RunVerify takes a
 * FILE argument and an optional --keys DIR. With a key directory, it builds package constants from
 * the loaded key set; without one, it uses the built-in constants. ReadUpdatePackage runs with a
 * callback that collects every text the reader emits. The collected log is printed first, then the
 * verdict, and for an accepted package the body's length and SHA-1. Exit status: 2 for usage or
 * key problems, 1 for a refused package, 0 for an accepted one.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "package/builtin_constants.h"
#include "package/package_reader.h"
#include "tools/vqpkg/commands.h"
#include "tools/vqpkg/key_constants.h"
#include "tools/vqpkg/key_set.h"

namespace {

// Lowercase hex, two characters per digest byte, so SHA-1's 20-byte digest gives 40 characters.
std::string Sha1Hex(const std::uint8_t* data, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(data, length, digest, &digestLength, EVP_sha1(), nullptr);
    std::string hex;
    char text[3];
    for (unsigned i = 0; i < digestLength; ++i) {
        // Three bytes: two hex digits and the terminating NUL.
        std::snprintf(text, sizeof text, "%02x", digest[i]);
        hex += text;
    }
    return hex;
}

// The reader's lines as they would stand in the log, with CR LF shown as a line end.
void PrintLog(const std::string& log) {
    // A CR is dropped only when an LF follows it; a lone CR is kept as it is.
    std::string shown;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (!(log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n')) {
            shown += log[i];
        }
    }
    // A missing final line end is added so that the verdict line always starts on a line of its
    // own.
    if (!shown.empty() && shown.back() != '\n') {
        shown += '\n';
    }
    std::fputs(shown.c_str(), stdout);
}

}  // namespace

int RunVerify(const CommandArgs& args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {"keys"}, &parsed, &error) || parsed.positional.size() != 1) {
        if (!error.empty()) {
            std::fprintf(stderr, "vqpkg verify: %s\n", error.c_str());
        }
        std::fprintf(stderr, "usage: vqpkg verify FILE [--keys DIR]\n");
        return 2;
    }
    KeySet keys;
    std::unique_ptr<LoadedKeyConstants> loaded;
    const PackageConstants* constants = &kBuiltInPackageConstants;
    if (parsed.options.count("keys")) {
        if (!LoadKeySet(parsed.options["keys"], &keys, &error)) {
            std::fprintf(stderr, "vqpkg verify: %s\n", error.c_str());
            return 2;
        }
        // The constants point into `loaded`, which lives in this scope until after
        // ReadUpdatePackage, so the pointer stays valid for the whole read.
        loaded = std::make_unique<LoadedKeyConstants>(keys);
        constants = &loaded->constants;
    }

    std::string log;
    PackageSource source{parsed.positional[0].c_str(), constants,
                         [&log](const char* text) { log += text; }};
    std::uint32_t bodyLength = 0;
    std::uint8_t* body = nullptr;
    const bool accepted = ReadUpdatePackage(source, &bodyLength, &body);
    // The log is printed before the verdict, whether the package was accepted or refused.
    PrintLog(log);
    if (!accepted) {
        std::printf("verdict: refused\n");
        return 1;
    }
    std::printf("verdict: accepted\nbody length: %u\nbody sha1: %s\n", bodyLength,
                Sha1Hex(body, bodyLength).c_str());
    std::free(body);
    return 0;
}
