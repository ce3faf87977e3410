// The package container: the fuzz input is the whole executable file with its appended package,
// read with the build's own constants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package/builtin_constants.h"
#include "package/package_reader.h"
#include "tests/fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::InputFile file(data, size);
    std::size_t logged = 0;
    const PackageSource source{file.path(), &kBuiltInPackageConstants,
                               [&logged](const char* text) { logged += std::string(text).size(); }};
    std::uint32_t bodyLength = 0;
    std::uint8_t* body = nullptr;
    if (ReadUpdatePackage(source, &bodyLength, &body)) {
        // A body whose signature checked out: every byte of it must be readable.
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < bodyLength; ++i)
            sum = static_cast<std::uint8_t>(sum + body[i]);
        (void)sum;
        std::free(body);
    }
    return 0;
}
