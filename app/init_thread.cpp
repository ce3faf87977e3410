/*
 * Runs the start-up checks on a worker thread in a fixed order. First come the library interface
 * check and the logging of library versions, then reading and copying the update package and
 * parsing the software file. After that it installs the host's BFB and software-information
 * callbacks and scans the serial ports. Each failure sets the error lines, posts one failure
 * result with its InitFailure code and logs a line; once the software file is parsed, later
 * failures release it. The copied package body is kept in a process-lifetime buffer because the
 * library reads from it after this thread ends.
 */
#include "app/init_thread.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/diag_log.h"
#include "app/serial_ports.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "app/worker_result.h"
#include "package/package_reader.h"
#include "platform/gui/wnd.h"
#include "platform/os/clock.h"
#include "ui/catalogue.h"
#include "ui/platform_messages.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace {

constexpr std::uint32_t kDelayBeforeSuccess = 750;  // ms; the initialisation screen stays readable

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// The copy of the package body the library reads from; it must outlive the library's use of the
// file, so it lives for the process (a new initialisation replaces it).
MallocBuffer g_softwareBuffer;

// The error lines are set before the post, so the view's handler sees them. Returning 0 lets each
// caller end the thread in one statement.
unsigned Fail(HWND view, InitFailure failure, const std::string& line1, const char* logLine) {
    g_strErrorLine1 = line1;
    g_strErrorLine2.Clear();
    ::PostMessage(view, WM_WORKER_RESULT, kPhaseInitFailed, failure);
    LogText(logLine);
    return 0;
}

void LogLibraryVersions() {
    updlib::VersionRecord record;
    // One record is reused for the four component types; its size field is filled once before the
    // queries.
    record.size = sizeof record;
    for (int type = 0; type <= 3; ++type) {
        // A component whose query returns 0 is skipped; the label's two %d take the major and
        // minor numbers.
        if (updlib::GetVersionRecord(record, type) != 0 && g_bLogEnabled) {
            AppendLog(VersionLogLabel(type), static_cast<int>(record.major),
                      static_cast<int>(record.minor));
        }
    }
}

void LogSoftwareInfo(const xbi::SwInfo& info) {
    if (!g_bLogEnabled) return;
    AppendLog(
        "\r\nInformation About Software:\r\nProjekt Name %s\r\nProduct Type %s\r\nProduct Version "
        "%s\r\n"
        "Compile Date / Time:  %s / %s\r\n",
        info.projectName, info.productType, info.svn, info.compileDate, info.compileTime);
}

void InstallHostCallbacks() {
    const WorkerHooks& hooks = GetWorkerHooks();
    updlib::InstallBfbCallbacks(hooks.onPrecheckProgress, hooks.onTestProgress);
    updlib::InstallSoftwareInfoCallback(hooks.onSoftwareInfo, updlib::kSoftwareInfoAtPrecheck);
}

}  // namespace

const char* VersionLogLabel(int type) {
    switch (type) {
    case 0:
        return "Library Version (whole wrapper)\t%d.%d\r\n";
    case 1:
        return "Library Version (serial DLL)\t%d.%d\r\n";
    case 2:
        return "Library Version (BootStrapLoader-DLL)\t%d.%d\r\n";
    default:
        return "Library Version (MobileSW-Part)\t%d.%d\r\n";
    }
}

unsigned InitThreadProc(void* viewWindowHandle) {
    const HWND view = static_cast<HWND>(viewWindowHandle);
    g_strPlatformLine.Clear();
    // Port state is reset, so a repeated initialisation starts from no ports.
    g_nPortCount = 0;
    for (auto& flag : g_abPortAvailable) flag = 0;
    LogText("\r\nBegin Initialisation.\r\n");

    // A zero answer ends the initialisation before anything is read.
    if (updlib::CheckInterfaceVersion(1, 29) == 0) {
        return Fail(view, kInitLibraryFailed, g_strErrInitLibrary,
                    "Error Initialisation (Init Library).\r\n");
    }
    updlib::SetUpdateMode(1);
    LogLibraryVersions();

    std::uint32_t packageLength = 0;
    std::uint8_t* packageBody = nullptr;
    if (!ReadUpdatePackage(&packageLength, &packageBody)) {
        // The body may have been allocated even when reading fails, so it is freed here; std::free
        // on null does nothing.
        std::free(packageBody);
        return Fail(view, kInitPackageFailed, g_strErrReadSwMemory,
                    "Error Initialisation (Decoding Update File).\r\n");
    }
    // From here the package body is freed on every return; only the copy in software is kept.
    const MallocBuffer package(packageBody);
    std::uint8_t* software = nullptr;
    std::uint32_t softwareLength = 0;
    if (CopyPackageBody(&software, &softwareLength, packageLength, package.get()) == 0) {
        return Fail(view, kInitCopyFailed, g_strErrOpenFile,
                    "Error Initialisation (MallocHeap).\r\n");
    }
    // Taking ownership before parsing keeps the copy alive for the library and frees the copy of
    // any earlier initialisation.
    g_softwareBuffer.reset(software);

    if (xbi::ReadSoftwareFile(g_SwInfoPackage, software, softwareLength, updlib::kLibraryAnswers) ==
        0) {
        // The hook is given slot 0, the slot the host uses.
        if (GetWorkerHooks().showLibraryError != nullptr) GetWorkerHooks().showLibraryError(0);
        // Without an error presentation installed the line stays empty, and an empty first line
        // would make the result screen read as success.
        if (g_strErrorLine1.IsEmpty()) g_strErrorLine1 = g_strErrReadSwMemory;
        g_strErrorLine2.Clear();
        xbi::ReleaseSoftwareFile();
        ::PostMessage(view, WM_WORKER_RESULT, kPhaseInitFailed, kInitSoftwareFileFailed);
        LogText("Error Initialisation (ReadFileFromHeap).\r\n");
        return 0;
    }
    LogSoftwareInfo(g_SwInfoPackage);
    // Set only after a successful parse; the view shows the status-bar panes only when this is
    // true.
    g_bSwInfoValid = true;
    InstallHostCallbacks();

    LogText("\r\nLooking for COM-Ports\r\n");
    // A failed scan and an empty scan have separate failure codes; both release the parsed
    // software file first.
    if (!ScanSerialPorts()) {
        xbi::ReleaseSoftwareFile();
        return Fail(view, kInitNoScanMemory, g_strErrNoMemory,
                    "could not allocate memory (59 bytes)!\r\n");
    }
    if (g_bLogEnabled) AppendLog("Found %d COM-Port(s).\r\n", g_nPortCount.load());
    if (g_nPortCount == 0) {
        xbi::ReleaseSoftwareFile();
        g_strPlatformLine = ui::PlatformMessageText(ui::PlatformMessage::NoSerialPort, {}, {});
        return Fail(view, kInitNoComPort, g_strErrNoComPort,
                    "Error Initialisation (No Com-Port in Registry).\r\n");
    }

    // The done result leaves the state alone in the view, so this assignment is what moves the
    // wizard to the language screen.
    g_nWizardState = STATE_LANGUAGE;
    os::Sleep(kDelayBeforeSuccess);
    ::PostMessage(view, WM_WORKER_RESULT, kPhaseInitDone, kStepDone);
    LogText("End Initialisation.\r\n");
    return 0;
}
