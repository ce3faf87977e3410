/*
 * Writes the input to a file in the system temporary directory, named from the process id and the
 * suffix, and aborts if opening, writing or closing fails. The destructor removes the file.
 */
#include "tests/fuzz/input_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

InputFile::InputFile(const std::uint8_t* data, std::size_t size, const char* suffix)
    : path_((std::filesystem::temp_directory_path() /
             ("vq-fuzz-input-" + std::to_string(::getpid()) + suffix))
                .string()) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

InputFile::~InputFile() {
    std::remove(path_.c_str());
}

}  // namespace fuzz
