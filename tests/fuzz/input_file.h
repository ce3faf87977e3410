// The fuzz input as a file, for readers that take a path: written anew for each input under a name
// of this process's own, and removed again when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class InputFile {
public:
    // suffix: the file name's ending (".ini" where the reader looks at it).
    InputFile(const std::uint8_t* data, std::size_t size, const char* suffix = "");
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace fuzz
