// The operating system version record.
#include "platform/gui/sysinfo.h"

#include <sys/utsname.h>

#include <QString>
#include <QSysInfo>

#include <cstdio>
#include <cstring>
#include <string>

BOOL GetVersionEx(OSVERSIONINFO* info) {
    // The record is reset before anything is read, so a failure below leaves it zeroed apart from
    // dwOSVersionInfoSize.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) return FALSE;
    *info = OSVERSIONINFO{};
    utsname names{};
    if (uname(&names) != 0) return FALSE;
    unsigned major = 0, minor = 0, build = 0;
    // At least major and minor are needed: "6.1.0-13-amd64" gives 6, 1, 0 and "6.1" gives 6, 1
    // with build 0.
    if (std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build) < 2) return FALSE;
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::string text =
        QSysInfo::prettyProductName().toStdString() + ", " + names.sysname + " " + names.release;
    // Cut to leave room for the terminator.
    std::size_t n = std::min(text.size(), sizeof(info->szCSDVersion) - 1);
    std::memcpy(info->szCSDVersion, text.data(), n);
    info->szCSDVersion[n] = '\0';
    return TRUE;
}
