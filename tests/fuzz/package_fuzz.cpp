// The package container: the fuzz input is the whole executable file with its appended package,
// read with the build's own constants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "package/builtin_constants.h"
#include "package/package_reader.h"

namespace {

const std::string& FilePath() {
    static const std::string path = "/tmp/vq-fuzz-package-" + std::to_string(getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::size_t logged = 0;
    const PackageSource source{FilePath().c_str(), &kBuiltInPackageConstants,
                               [&logged](const char* text) { logged += std::string(text).size(); }};
    std::uint32_t bodyLength = 0;
    std::uint8_t* body = nullptr;
    if (ReadUpdatePackage(source, &bodyLength, &body)) {
        // A body whose signature checked out: every byte of it must be readable.
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < bodyLength; ++i) sum = static_cast<std::uint8_t>(sum + body[i]);
        (void)sum;
        std::free(body);
    }
    std::remove(FilePath().c_str());
    return 0;
}
