// The XBI reader: the fuzz input is the software file (signature file, header, hash area, data
// part) handed to the library's file interface as the host hands it, then released.
#include <cstdint>
#include <vector>

#include "updlib/libif.h"
#include "xbi/software_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    updlib::CheckInterfaceVersion(updlib::kInterfaceMajor, updlib::kInterfaceMinor);
    updlib::SetUpdateMode(1);  // the file is only taken in mode 1
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    // A copy of exactly the input's size, so that a read past its end is seen.
    const std::vector<std::uint8_t> file(data, data + size);
    xbi::SwInfo info{};
    if (xbi::ReadSoftwareFile(info, file.data(), static_cast<std::uint32_t>(file.size()),
                              updlib::kLibraryAnswers) != 0) {
        // What the update procedure takes from a file that was accepted.
        xbi::FillSwInfo(info);
        if (const xbi::HashList* list = xbi::GetHashList()) (void)list;
        (void)xbi::FindSignature(0);
    }
    xbi::ReleaseSoftwareFile();
    return 0;
}
