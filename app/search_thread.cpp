#include "app/search_thread.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/callbacks.h"
#include "app/diag_log.h"
#include "app/error_presentation.h"
#include "app/wizard_globals.h"
#include "app/worker_result.h"
#include "bfb/wbfbstat.h"
#include "platform/gui/wnd.h"
#include "platform/os/clock.h"
#include "platform/os/serial.h"
#include "ui/catalogue.h"
#include "ui/platform_messages.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace {

constexpr int kSlot = 0;
constexpr std::uint32_t kUpdateBaud = road::kUpdateBaud;
constexpr std::uint32_t kFailedOpenPause = 1000;  // ms
constexpr std::uint32_t kAfterSearchPause = 1000;
constexpr std::uint32_t kAfterManualCheck = 2000;
constexpr std::uint32_t kSuccessStep = 3333;  // three of them before the success screen
// The transfer total until OnTransferTotal reports the real one; not 0, since a progress report
// equal to the total ends the transfer screen.
constexpr std::uint32_t kPresetTransferTotal = 62000;

// The first port problem of this search that a user can fix, for the not-found screen; written and
// read by the search thread only.
std::string g_firstPortProblem;

void NotePortProblem(const std::string& line) {
    if (g_firstPortProblem.empty()) g_firstPortProblem = line;
}

// Why the port cannot be opened (tried again here: the library's driver closed its attempt),
// on standard error and, where the user can fix it, for the not-found screen.
void NoteOpenProblem(const std::string& name) {
    os::SerialPort* port = os::OpenSerialPort(name.c_str());
    if (port != nullptr) {
        os::CloseSerialPort(port);
        return;
    }
    const std::uint32_t error = os::GetLastError();
    std::fprintf(stderr, "vqupdate: %s\n",
                 os::DescribeSerialOpenFailure(name.c_str(), error).c_str());
    NotePortProblem(ui::PlatformLineFor(os::DiagnoseSerialOpenFailure(name.c_str(), error), name));
}

// A port that opened but did not answer may be shared with a program that opens without
// locking (ModemManager probing with AT commands, as root): name it when there is one.
void NoteSharedPort(const std::string& name) {
    const std::string holders = os::DescribeSerialPortHolders(name.c_str());
    if (holders.empty()) return;
    std::fprintf(stderr, "vqupdate: %s is also open in %s\n", name.c_str(), holders.c_str());
    os::SerialOpenProblem problem;
    problem.kind = holders.find("ModemManager (") != std::string::npos
                       ? os::SerialOpenProblem::Kind::HeldByModemManager
                       : os::SerialOpenProblem::Kind::HeldByProgram;
    problem.holders = holders;
    NotePortProblem(ui::PlatformLineFor(problem, name));
}

void LogAnswer(const char* header, const std::string& answer) {
    if (!g_bLogEnabled) return;
    AppendLog("%s", header);
    if (!answer.empty()) AppendLogText(answer);
}

void LogImei(std::string_view answer) {
    const std::optional<std::string> imei = road::ImeiOf(answer);
    if (imei && g_bLogEnabled) AppendLog("IMEI: %s\r\n", imei->c_str());
}

unsigned Post(void* view, WorkerPhase phase, LPARAM result) {
    ::PostMessage(static_cast<HWND>(view), WM_WORKER_RESULT, phase, result);
    return 0;
}

// A library failure: its text on the first line, the second as given, the software file given
// back.
unsigned FailWithLibraryError(void* view, WorkerPhase phase, LPARAM result,
                              const std::string& line2) {
    ShowLibraryError(kSlot);
    g_strErrorLine2 = line2;
    xbi::ReleaseSoftwareFile();
    return Post(view, phase, result);
}

}  // namespace

UpdateOutcome AwaitUpdateOutcome(std::uint32_t slot) {
    return road::AwaitUpdateOutcome(slot, {.done = g_bUpdateDone, .failed = g_bUpdateFailed});
}

namespace {

unsigned StartUpdate(void* view, bool logBaud) {
    g_nProgressPhase = 0;
    g_dwTransferTotal = kPresetTransferTotal;
    if (logBaud && g_bLogEnabled)
        AppendLog("Begin transmission with %dBaud.\r\n", g_nBaudRate.load());
    InstallProcedureCallbacks();
    if (updlib::StartUpdateSlot(kSlot, g_nPortIndex,
                                static_cast<std::uint32_t>(g_nBaudRate.load())) == 0) {
        return FailWithLibraryError(view, kPhaseSlotStart, kStepFailed, {});
    }
    const UpdateOutcome outcome = AwaitUpdateOutcome(kSlot);
    if (outcome != UpdateOutcome::kDone) {
        // Without the library's failure report the line must still not read as success.
        if (outcome != UpdateOutcome::kFailed) g_strErrorLine1 = kUnknownUpdateError;
        if (outcome != UpdateOutcome::kHung)
            return FailWithLibraryError(view, kPhaseUpdate, kStepFailed, {});
        // The slot's thread still uses the software file: it stays loaded.
        ShowLibraryError(kSlot);
        g_strErrorLine2.Clear();
        return Post(view, kPhaseUpdate, kStepFailed);
    }

    g_fProgress = 98;
    if (bfb::BfbTestNewSoftware(kSlot, g_nPortIndex) != 1) {
        return FailWithLibraryError(view, kPhaseFinalTest, kStepFailed, {});
    }
    LogText("Update success!!!\r\n");
    xbi::ReleaseSoftwareFile();
    os::Sleep(kSuccessStep);
    g_fProgress = 99;
    os::Sleep(kSuccessStep);
    g_fProgress = 100;
    os::Sleep(kSuccessStep);
    g_nWizardState = STATE_RESULT;
    return Post(view, kPhaseUpdateDone, kStepDone);
}

unsigned ManualStart(void* view) {
    g_nBaudRate = road::UpdateBaud(g_nPortIndex);
    std::uint16_t voltage = 0;
    LogText(bfb::BfbPrecheck(kSlot, g_nPortIndex, &voltage, kUpdateBaud) != 0
                ? "Pre Check Success!\r\n"
                : "Pre Check No Success!\r\n");
    os::Sleep(kAfterManualCheck);
    g_nWizardState = STATE_PRESS_ON_OFF;
    g_bRedraw = 1;
    return StartUpdate(view, true);
}

void LogSearchOutcome(bool found) {
    if (!g_bLogEnabled) return;
    if (g_wVoltage != 0) {
        AppendLog("Mobile found at COM%d with %dBaud.\r\nMobile Voltage: %dmV.\r\n\r\n",
                  g_nPortIndex + 1, g_nBaudRate.load(), g_wVoltage.load());
    } else if (found) {
        AppendLog("Mobile found at COM%d with %dBaud.\r\n", g_nPortIndex + 1, g_nBaudRate.load());
    } else {
        AppendLog("No Mobile found!\r\n");
    }
}

unsigned AutomaticStart(void* view) {
    g_firstPortProblem.clear();
    g_wVoltage = 0;
    g_fProgress = 0;
    g_wEraseTotal = 0;
    g_dwTransferTotal = 0;
    bool found = false;
    const float step = 100.0f / static_cast<float>(g_nPortCount > 0 ? g_nPortCount.load() : 1);
    LogText("Looking for mobile.\r\n");
    for (int index = 0; index < kComPortCount; ++index) {
        if (g_abPortAvailable[index] == 0 || found) continue;
        found = ProbePort(index, kProbeBaud);
        g_fProgress = g_fProgress + step;
    }
    if (found) {
        std::uint16_t voltage = 0;
        const int checked =
            bfb::BfbPrecheck(kSlot, g_nPortIndex, &voltage, road::UpdateBaud(g_nPortIndex));
        g_wVoltage = voltage;
        if (checked == 0)
            return FailWithLibraryError(view, kPhaseSearch, kSearchPrecheckFailed,
                                        road::VoltageText(voltage));
    }
    g_fProgress = 100;
    LogSearchOutcome(found);
    os::Sleep(kAfterSearchPause);
    if (g_wVoltage == 0) {
        g_strErrorLine1.Clear();
        g_strErrorLine2.Clear();
        g_strPlatformLine = g_firstPortProblem;
        return Post(view, kPhaseSearch,
                    kSearchNoPhone);  // the software file stays loaded for the manual start
    }
    if (g_wVoltage < kLeastVoltage) {
        g_strErrorLine1 = g_strErrBatteryLow;
        g_strErrorLine2 = road::VoltageText(g_wVoltage);
        xbi::ReleaseSoftwareFile();
        return Post(view, kPhaseSearch, kSearchBatteryLow);
    }
    g_nBaudRate = road::UpdateBaud(g_nPortIndex);
    g_nWizardState = STATE_FOUND;
    g_bRedraw = 1;
    return StartUpdate(view, true);
}

}  // namespace

bool ProbePort(int index, int baud) {
    g_nPortIndex = index;
    g_nBaudRate = baud;
    if (index < 0 || index >= kComPortCount) return false;
    const std::string name = "COM" + std::to_string(index + 1);
    if (g_bLogEnabled) AppendLog("AT Request with %d at %s\r\n", baud, name.c_str());
    if (updlib::TestPortSpeed(index, static_cast<std::uint32_t>(baud)) == 0) {
        NoteOpenProblem(name);
        os::Sleep(kFailedOpenPause);
        return false;
    }
    LogText("COM Port and Speed OK\r\n");
    road::ProbeLine line(name.c_str());
    if (!line.IsOpen()) {
        NoteOpenProblem(name);
        os::Sleep(kFailedOpenPause);
        return false;
    }
    line.SetLine(baud);
    std::string answer;
    if (!road::AskIdentity(line, answer, LogAnswer)) {
        NoteSharedPort(name);
        return false;
    }
    const road::Identity identity = road::CheckIdentity(answer);
    if (identity == road::Identity::kOtherMaker) return false;
    if (identity == road::Identity::kOtherModel) {
        LogText("No correct answer of AT request!!\r\n");
        return false;
    }
    LogImei(answer);
    return true;
}

unsigned SearchThreadProc(void* viewWindowHandle) {
    g_strPlatformLine.Clear();
    return g_bManualMode ? ManualStart(viewWindowHandle) : AutomaticStart(viewWindowHandle);
}
