/*
 * Turns the update library's progress and status calls into log text and shared wizard values. The
 * erase and transfer callbacks switch g_nWizardState on their first call and raise g_bRedraw so
 * the timer repaints. They also store the counters the view turns into a percentage. A finished
 * transfer moves the wizard to STATE_TEST, success or failure sets g_bUpdateDone or
 * g_bUpdateFailed, and the consistency callback decides whether a mismatch may be ignored.
 * InstallProcedureCallbacks passes ten of these to the library in the order of its parameters.
 */
#include "app/callbacks.h"

#include <cstring>
#include <string>
#include <string_view>

#include "app/diag_log.h"
#include "app/road/road_log.h"
#include "app/wizard_globals.h"
#include "ui/catalogue.h"

namespace {

// Header at step 1, a dot per step, the line end at the last step.
void LogSteps(const char* header, int steps, int step) {
    // Example: with steps 3, calls for steps 1, 2 and 3 log the header, three dots and one line
    // end.
    if (step == 1) LogText(header);
    LogText(".");
    if (step == steps) LogText("\r\n");
}

// The record read as text up to its first zero byte holds sixteen 0xFF bytes in a row.
bool IsBlankProductType(const updlib::SwInfo& phone) {
    // The record is scanned as raw bytes, so only what comes before its first zero byte counts;
    // strnlen keeps the scan inside the record when it holds no zero.
    const auto* bytes = reinterpret_cast<const char*>(&phone);
    const std::string_view text(bytes, strnlen(bytes, sizeof phone));
    return text.find(std::string(16, '\xFF')) != std::string_view::npos;
}

}  // namespace

int OnPrecheckProgress(int, int steps, int) {
    // Logs nothing and answers with the step count it was given.
    return steps;
}

int OnTestProgress(int, int steps, int step) {
    LogSteps("Testing new Mobile-SW\r\n", steps, step);
    return 0;
}

int OnConnectProgress(int, int steps, int step) {
    LogSteps("Connecting to Mobile\r\n", static_cast<std::uint16_t>(steps),
             static_cast<std::uint16_t>(step));
    return 0;
}

int OnTransmitStart(int, std::uint32_t) {
    LogText("Start Transmitting Update-SW");
    return 0;
}

int OnTransmitProgress(int, std::uint32_t) {
    LogText(".");
    return 0;
}

int OnFlashCode(int, std::uint16_t flashCode, const char* text) {
    // A null text is logged as empty after the four-digit hex code; code 0x1A prints as 001A.
    if (g_bLogEnabled)
        AppendLog("Flash-Code %04X %s\r\n\r\n", flashCode, text != nullptr ? text : "");
    return 0;
}

int OnEraseProgress(int, std::uint16_t total, std::uint16_t done) {
    // The counters are stored on every call, before the state test, so the timer's percentage
    // always uses the newest pair.
    g_wEraseTotal = total;
    g_wEraseDone = done;
    // Only the first call of an erase run switches the state, sets phase 2 and writes the header;
    // later calls add just a dot.
    if (g_nWizardState != STATE_ERASE) {
        g_nWizardState = STATE_ERASE;
        g_bRedraw = 1;
        g_nProgressPhase = 2;
        LogText("Erasing Flashblocks\r\n");
    }
    LogText(".");
    if (total == done) {
        LogText("\r\n");
        // At the end of an erase the phase advances, capped so it never goes past 7.
        if (g_nProgressPhase <= 6) ++g_nProgressPhase;
        g_bRedraw = 1;
    }
    return 0;
}

int OnTransferTotal(int, std::uint32_t totalBytes) {
    g_dwTransferTotal = totalBytes;
    return 0;
}

int OnTransferProgress(int, std::uint32_t bytesSent) {
    g_dwTransferDone = bytesSent;
    if (g_nWizardState != STATE_TRANSFER) {
        g_nWizardState = STATE_TRANSFER;
        g_bRedraw = 1;
        // A transfer with no erase before it (phase 0) takes phase 1; after an erase it takes
        // phase 7.
        g_nProgressPhase = g_nProgressPhase == 0 ? 1 : 7;
        LogText("Transferring new Mobile-SW\r\n");
    }
    LogText(".");
    // The end is detected by equality with the total stored by OnTransferTotal, so that callback
    // must have run first.
    if (bytesSent == g_dwTransferTotal) {
        g_nWizardState = STATE_TEST;
        g_bRedraw = 1;
        LogText("\r\n");
    }
    return 0;
}

int OnUpdateSuccess(int) {
    // 99 rather than 100; the view sets 100 when it draws the result state.
    g_fProgress = 99;
    LogText("Update was successful.\r\n");
    g_bUpdateDone = 1;
    return 0;
}

int OnUpdateFailure(int) {
    LogText("update error occurred.\r\n");
    // Replaces any first error line with the general text; the second line is left as it is.
    g_strErrorLine1 = kUnknownUpdateError;
    g_bUpdateFailed = 1;
    return 0;
}

int OnConsistencyProblem(int, const updlib::SwInfo* phone, const updlib::SwInfo* file,
                         std::uint16_t reason) {
    // Without both records nothing is logged and the mismatch is refused.
    if (phone == nullptr || file == nullptr) return 0;
    if (g_bLogEnabled) AppendLogText(road::ConsistencyLog(*phone, *file, reason));
    // Example: reason 1 in manual mode with a phone product type of sixteen 0xFF bytes returns 1;
    // reason 2, or the same phone found by the automatic search, returns 0.
    return reason == 1 && g_bManualMode && IsBlankProductType(*phone) ? 1 : 0;
}

int OnSoftwareInfo(int, const updlib::SwInfo* phone, const updlib::SwInfo* file) {
    if (g_bLogEnabled) AppendLogText(road::SoftwareInfoLog(phone, file));
    return 1;
}

void InstallProcedureCallbacks() {
    updlib::InstallCallbacks(OnConnectProgress, OnTransmitStart, OnTransmitProgress, OnFlashCode,
                             OnEraseProgress, OnTransferTotal, OnTransferProgress, OnUpdateSuccess,
                             OnUpdateFailure, OnConsistencyProblem);
}
