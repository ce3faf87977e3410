/*
 * Loads the phone software once for all ports: it checks that the update library initialises, sets
 * its loader mode, reads the file either through the package reader or as raw bytes, and hands
 * those bytes to the library's file interface. The bytes live in a malloc'd buffer owned by
 * m_bytes, so they stay valid while the library serves from them. m_read records that the file was
 * read, so that the destructor calls ReleaseSoftwareFile only then.
 */
#include "tools/vqstation/software.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/road/error_text.h"
#include "package/builtin_constants.h"
#include "package/package_reader.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace station {

void LoadedSoftware::FreeDeleter::operator()(std::uint8_t* p) const {
    // Uses std::free, to match the std::malloc of ReadXbi.
    std::free(p);
}

LoadedSoftware::~LoadedSoftware() {
    // m_read becomes true only once the bytes were read, so a Load that failed earlier releases
    // nothing.
    if (m_read) xbi::ReleaseSoftwareFile();
}

namespace {

bool ReadPackage(const std::string& file, std::uint8_t** body, std::uint32_t* length,
                 std::string* problem) {
    std::string lastLine;
    const PackageSource source{file.c_str(), &kBuiltInPackageConstants,
                               [&lastLine](const char* text) {
                                   // Keeps the last non-empty message of the reader, which becomes
                                   // the reason given on failure.
                                   if (text != nullptr && *text != '\0') lastLine = text;
                               }};
    if (ReadUpdatePackage(source, length, body)) return true;
    // Line ends are stripped so that the reason fits in parentheses on one line.
    while (!lastLine.empty() && (lastLine.back() == '\n' || lastLine.back() == '\r'))
        lastLine.pop_back();
    *problem = file + " is not an updater with a valid package of this build's keys" +
               (lastLine.empty() ? std::string() : " (" + lastLine + ")");
    return false;
}

bool ReadXbi(const std::string& file, std::uint8_t** body, std::uint32_t* length,
             std::string* problem) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail together, so only a stream that stopped short of the
    // end counts as a read error.
    if (!in.good() && !in.eof()) {
        *problem = "cannot read " + file;
        return false;
    }
    // The length handed on is 32-bit, so a file over 0xFFFFFFFF bytes cannot be described and is
    // refused, as is an empty one.
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
        *problem = "cannot read " + file + ", or it is empty";
        return false;
    }
    *body = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (*body == nullptr) {
        *problem = "not enough memory for " + file;
        return false;
    }
    std::memcpy(*body, bytes.data(), bytes.size());
    *length = static_cast<std::uint32_t>(bytes.size());
    return true;
}

}  // namespace

bool LoadedSoftware::Load(const std::string& file, bool insecureXbi, std::string* problem) {
    // A zero answer from the library's version check stops the load before anything is read.
    if (updlib::CheckInterfaceVersion(updlib::kInterfaceMajor, updlib::kInterfaceMinor) == 0) {
        *problem = "the update library did not initialise";
        return false;
    }
    updlib::SetUpdateMode(updlib::kModeUpdateLoader);
    std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    // Either reader fills *problem itself when it fails.
    const bool read = insecureXbi ? ReadXbi(file, &body, &length, problem)
                                  : ReadPackage(file, &body, &length, problem);
    // The buffer passes into m_bytes before read is checked, so whatever a failed reader left
    // behind is freed as well.
    m_bytes.reset(body);
    if (!read) return false;
    m_read = true;
    if (xbi::ReadSoftwareFile(m_info, m_bytes.get(), length, updlib::kLibraryAnswers) == 0) {
        // The library's reason is taken from slot 0's last error.
        const road::ErrorReport report = road::DescribeError(updlib::GetLastSlotError(0));
        *problem = file + " holds no phone software the library can read (" + report.message + ")";
        return false;
    }
    return true;
}

}  // namespace station
