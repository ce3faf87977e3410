/*
 * Derives the running program's path from its command line and keeps it in g_szOwnPath, the file
 * the default ReadUpdatePackage opens, so FillOwnPath has to run before that call.
 */
#include "package/own_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/os/command_line.h"

char g_szOwnPath[kOwnPathSize];

namespace {

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [&lower](char a, char b) { return lower(a) == lower(b); });
    return it != text.end();
}

}  // namespace

std::string OwnPathFromCommandLine(std::string_view commandLine,
                                   std::string_view executableSuffix) {
    std::string_view path = commandLine.substr(0, kOwnPathSize - 1);
    // A quoted path ends at its last quote, so "/opt/a b/up" -q gives /opt/a b/up. An unquoted
    // line is kept whole, arguments included.
    if (!path.empty() && path.front() == '"') {
        std::size_t lastQuote = path.rfind('"');
        if (lastQuote > 0) {
            path = path.substr(0, lastQuote);
        }
        path.remove_prefix(1);
    }
    std::string result(path);
    // The suffix is added only where it fits: a cut path would name another file.
    if (!executableSuffix.empty() && !ContainsIgnoringCase(result, executableSuffix) &&
        result.size() + executableSuffix.size() < kOwnPathSize) {
        result += executableSuffix;
    }
    return result;
}

const char* FillOwnPath() {
    std::string path = OwnPathFromCommandLine(os::GetCommandLine(), os::ExecutableSuffix());
    // The result is at most kOwnPathSize - 1 characters, so it fits the buffer with its
    // terminator.
    std::memcpy(g_szOwnPath, path.c_str(), path.size() + 1);
    return g_szOwnPath;
}
