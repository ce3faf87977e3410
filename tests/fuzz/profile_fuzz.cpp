// The profile file ("addifast.ini"): the fuzz input is the file; a few lookups as the serial layer
// makes them, with output buffers of several sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os/profile.h"
#include "tests/fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::InputFile file(data, size, ".ini");

    static const char* const kSections[] = {"Com1", "com12", "", "Com 3"};
    static const char* const kKeys[] = {"ComPortType", "comporttype", "", "x"};
    static const std::uint32_t kSizes[] = {1, 2, 8, 80};
    for (const char* section : kSections) {
        for (const char* key : kKeys) {
            for (std::uint32_t bufferSize : kSizes) {
                char out[80];
                std::memset(out, 0x55, sizeof out);
                const std::uint32_t n =
                    os::GetPrivateProfileString(section, key, "none", out, bufferSize, file.path());
                // The copy is cut to the buffer and terminated.
                if (n >= bufferSize || out[n] != '\0') std::abort();
            }
        }
    }
    return 0;
}
