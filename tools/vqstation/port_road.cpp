/*
 * Runs one phone's update on a library slot, turns the library's progress callbacks into station
 * events and diagnostic-log text, probes a port with an AT request, and hands out slots. The
 * callbacks receive only a slot number, so RunRoad stores the port's job and log in that slot's
 * SlotReport before Road::Run, and the callbacks look them up there. Road::Run goes through the
 * pre-check, the battery check, a pause, the update (which waits for the done or failed flag set
 * by the callbacks) and the final test, and writes the outcome into the PortResult. Every event
 * reaches the output through Emit under g_eventLock. InstallStationCallbacks registers the
 * callbacks with the library.
 */
#include "tools/vqstation/port_road.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "app/road/at_probe.h"
#include "app/road/error_text.h"
#include "app/road/road_log.h"
#include "app/road/update_road.h"
#include "bfb/wbfbstat.h"
#include "platform/os/clock.h"
#include "platform/os/last_error.h"
#include "platform/os/serial.h"
#include "tools/vqstation/english_texts.h"
#include "updlib/core/error_registry.h"
#include "updlib/libif.h"

namespace station {

namespace {

constexpr std::uint32_t kAfterPrecheckPause = 1000;  // ms; the phone reboots into its update loader
constexpr std::uint32_t kLineStepPercent = 10;       // a transfer line of its own every 10 %
// How often SlotPool::Acquire checks its stop function while all slots are busy.
constexpr auto kStopPoll = std::chrono::milliseconds(200);

// What the library's callbacks report about the port on a slot; the callbacks get only the slot.
struct SlotReport {
    // Set by RunRoad and cleared by SetEventOutput(nullptr); while they are null, the callbacks
    // emit and log nothing.
    std::atomic<const PortJob*> job{nullptr};
    std::atomic<const DiagLogFile*> log{nullptr};
    // Set to 1 by the success and failure callbacks, reset by Road::Update, and watched by
    // AwaitUpdateOutcome.
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<bool> erasing{false};      // an erase pass is under way
    std::atomic<bool> eraseLogged{false};  // the erase header is in the log
    std::atomic<bool> transferring{false};
    std::atomic<std::uint32_t> transferTotal{0};
    std::atomic<int> transferStep{-1};  // the last 10 % step with a line of its own
};

// Indexed by slot number.
std::array<SlotReport, kSlotCount> g_slotReports;
StationOutput* g_output = nullptr;  // guarded by g_eventLock
std::mutex g_eventLock;

// Returns null for a slot outside 0 to kSlotCount - 1, so a callback with such a slot is ignored.
SlotReport* ReportOf(int slot) {
    return slot >= 0 && slot < static_cast<int>(kSlotCount)
               ? &g_slotReports[static_cast<std::size_t>(slot)]
               : nullptr;
}

void EmitForSlot(int slot, const StationEvent& event) {
    const SlotReport* report = ReportOf(slot);
    const PortJob* job = report != nullptr ? report->job.load() : nullptr;
    if (job != nullptr) Emit(*job, event);
}

void LogForSlot(int slot, std::string_view text) {
    const SlotReport* report = ReportOf(slot);
    const DiagLogFile* log = report != nullptr ? report->log.load() : nullptr;
    if (log != nullptr) log->Append(text);
}

// Header at step 1, a dot per step, the line end at the last step.
void LogSteps(int slot, const char* header, int steps, int step) {
    // With steps 3, step 1 writes the header and a dot, step 2 a dot, and step 3 a dot and the
    // line end.
    if (step == 1) LogForSlot(slot, header);
    LogForSlot(slot, ".");
    if (step == steps) LogForSlot(slot, "\r\n");
}

// ---- the library's callbacks -----------------------------------------------------------------

int OnPrecheckProgress(int, int steps, int) {
    // Ignores slot and step and hands back the step count it was given.
    return steps;
}

int OnTestProgress(int slot, int steps, int step) {
    LogSteps(slot, "Testing new Mobile-SW\r\n", steps, step);
    return 0;
}

int OnConnectProgress(int slot, int steps, int step) {
    // Both values are narrowed to 16 bits before logging, so counts above 65535 wrap.
    LogSteps(slot, "Connecting to Mobile\r\n", static_cast<std::uint16_t>(steps),
             static_cast<std::uint16_t>(step));
    return 0;
}

// The size is ignored; this only logs a header and emits no event.
int OnTransmitStart(int slot, std::uint32_t) {
    LogForSlot(slot, "Start Transmitting Update-SW");
    return 0;
}

int OnTransmitProgress(int slot, std::uint32_t) {
    LogForSlot(slot, ".");
    return 0;
}

// A null text is treated as empty. The event truncates the text to 60 characters, while the log
// keeps all of it. The code is four hex digits, so 0x1A2 becomes "01A2".
int OnFlashCode(int slot, std::uint16_t flashCode, const char* text) {
    const char* shown = text != nullptr ? text : "";
    char line[96];
    std::snprintf(line, sizeof line, "flash code %04X %.60s", flashCode, shown);
    EmitForSlot(slot, PlainEvent("flash-code", line));
    char code[8];
    std::snprintf(code, sizeof code, "%04X", flashCode);
    LogForSlot(slot, "Flash-Code " + std::string(code) + " " + shown + "\r\n\r\n");
    return 0;
}

int OnEraseProgress(int slot, std::uint16_t total, std::uint16_t done) {
    SlotReport* report = ReportOf(slot);
    if (report == nullptr) return 0;
    // The header appears once per update, because Road::Update resets eraseLogged.
    if (!report->eraseLogged.exchange(true)) LogForSlot(slot, "Erasing Flashblocks\r\n");
    LogForSlot(slot, ".");
    StationEvent event = PlainEvent("erase", "erase");
    // Computed in int, so with total 40 and done 10 the result is 25.
    event.percent = total == 0 ? 0 : std::min(100, done * 100 / total);
    // Only the first callback of an erase pass is a line; later ones carry just the percent. When
    // done reaches total, erasing is cleared and "erase done" is always a line, so a later pass
    // starts with a fresh line.
    event.line = !report->erasing.exchange(true);
    if (total == done) {
        LogForSlot(slot, "\r\n");
        report->erasing = false;
        event.text = "erase done";
        event.line = true;
    }
    EmitForSlot(slot, event);
    return 0;
}

int OnTransferTotal(int slot, std::uint32_t totalBytes) {
    // Kept for the percentages computed by later transfer callbacks.
    if (SlotReport* report = ReportOf(slot)) report->transferTotal = totalBytes;
    return 0;
}

int OnTransferProgress(int slot, std::uint32_t bytesSent) {
    SlotReport* report = ReportOf(slot);
    if (report == nullptr) return 0;
    if (!report->transferring.exchange(true)) LogForSlot(slot, "Transferring new Mobile-SW\r\n");
    LogForSlot(slot, ".");
    const std::uint32_t total = report->transferTotal;
    if (bytesSent == total) LogForSlot(slot, "\r\n");
    const std::uint64_t percent =
        total == 0 ? 0 : std::min<std::uint64_t>(100, std::uint64_t{bytesSent} * 100 / total);
    const int step = static_cast<int>(percent / kLineStepPercent);
    char line[96];
    std::snprintf(line, sizeof line, "transfer %3u%% (%u of %u bytes)",
                  static_cast<unsigned>(percent), bytesSent, total);
    StationEvent event = PlainEvent("transfer", line);
    // transferStep starts at -1, so the first callback is a line, and after that only the first
    // callback in each new 10 percent step is.
    event.line = report->transferStep.exchange(step) != step;
    event.percent = static_cast<int>(percent);
    event.bytes = bytesSent;
    event.total = total;
    EmitForSlot(slot, event);
    return 0;
}

int OnUpdateSuccess(int slot) {
    LogForSlot(slot, "Update was successful.\r\n");
    // One of the two flags that ends AwaitUpdateOutcome's wait.
    if (SlotReport* report = ReportOf(slot)) report->done = 1;
    return 0;
}

int OnUpdateFailure(int slot) {
    LogForSlot(slot, "update error occurred.\r\n");
    if (SlotReport* report = ReportOf(slot)) report->failed = 1;
    return 0;
}

// As the wizard's automatic start: no mismatch between phone and software is accepted.
int OnConsistencyProblem(int slot, const updlib::SwInfo* phone, const updlib::SwInfo* file,
                         std::uint16_t reason) {
    // The detailed comparison is logged only when both infos are present; the refusal event is
    // emitted in every case.
    if (phone != nullptr && file != nullptr)
        LogForSlot(slot, road::ConsistencyLog(*phone, *file, reason));
    EmitForSlot(slot, PlainEvent("refused", "phone and software do not fit (reason " +
                                                std::to_string(reason) + "): refused"));
    return 0;
}

int OnSoftwareInfo(int slot, const updlib::SwInfo* phone, const updlib::SwInfo* file) {
    LogForSlot(slot, road::SoftwareInfoLog(phone, file));
    // Always returns 1.
    return 1;
}

// ---- one port's road on its slot -------------------------------------------------------------

class Road {
public:
    // Holds references and raw pointers only, so the job, options, log and result must outlive
    // Run.
    Road(const PortJob& job, std::uint32_t slot, const StationOptions& options,
         const DiagLogFile* log, PortResult& result)
        : m_job(job), m_slot(slot), m_options(options), m_log(log), m_result(result) {}

    void Run() {
        // Recorded first so that FailWithLibraryError reports only errors raised during this road,
        // not a previous port's error on the same slot.
        m_errorsBefore = updlib::GetSlotErrorCount(m_slot);
        // A baud option of 0 means the port's own update baud is used.
        const int rebootBaud = m_options.baud != 0 ? m_options.baud : road::UpdateBaud(m_job.index);
        std::uint16_t voltage = 0;
        Event("precheck", "precheck");
        const int checked = bfb::BfbPrecheck(static_cast<int>(m_slot), m_job.index, &voltage,
                                             static_cast<std::uint32_t>(rebootBaud));
        // A return of 0 is a failure; the voltage read so far is still appended to the reason.
        if (checked == 0) return FailWithLibraryError("pre-check failed", voltage);
        if (voltage != 0) {
            // The COM number printed is the port index plus one.
            Log("Mobile found at COM%d with %dBaud.\r\nMobile Voltage: %dmV.\r\n\r\n",
                m_job.index + 1, road::kProbeBaud, voltage);
        } else {
            Log("Mobile found at COM%d with %dBaud.\r\n", m_job.index + 1, road::kProbeBaud);
        }
        Event("battery", "battery " + road::VoltageText(voltage));
        // A zero voltage fails with its own reason before the threshold check.
        if (voltage == 0) return Fail("the phone reported no battery voltage");
        if (voltage < road::kLeastVoltage)
            return Fail(EnglishBatteryLowText() + " (" + road::VoltageText(voltage) + ")");
        os::Sleep(kAfterPrecheckPause);
        // Update has already written the failure reason.
        if (!Update()) return;
        Event("test", "test");
        // Only a return of exactly 1 counts as a passed test.
        if (bfb::BfbTestNewSoftware(static_cast<int>(m_slot), m_job.index) != 1)
            return FailWithLibraryError("final test failed", 0);
        Log("Update success!!!\r\n");
        m_result.success = true;
        m_result.result = "success";
    }

private:
    void Event(const std::string& phase, const std::string& text) {
        Emit(m_job, PlainEvent(phase, text));
    }

    // The compiler checks the arguments against the format; text longer than 255 characters is cut
    // off.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_log == nullptr) return;
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_log->Append(text);
    }

    // Only sets the reason text; success stays false.
    void Fail(const std::string& why) { m_result.result = why; }

    // The newest error of the slot since this port took it, with its class text in English.
    void FailWithLibraryError(const std::string& step, std::uint16_t voltage) {
        std::string why = step;
        // An unchanged count means no new library error, and the step name alone is then the
        // reason.
        if (updlib::GetSlotErrorCount(m_slot) != m_errorsBefore) {
            const road::ErrorReport report = road::DescribeError(updlib::GetLastSlotError(m_slot));
            if (report.known) Log("Lib Error %x: %s\r\n", report.code, report.message.c_str());
            m_result.hasError = true;
            m_result.errorCode = report.code;
            // The class text line is used when the error is known and has a nonzero class;
            // otherwise the raw message is used. The reason then reads like "error 1f: text
            // (voltage)".
            m_result.errorText = report.known && report.errorClass != 0
                                     ? road::ErrorLine(report, EnglishClassTexts())
                                     : report.message;
            char code[32];
            std::snprintf(code, sizeof code, "error %x: ", report.code);
            why = code + m_result.errorText;
        }
        if (voltage != 0) why += " (" + road::VoltageText(voltage) + ")";
        Fail(why);
    }

    bool Update() {
        const int baud = m_options.baud != 0 ? m_options.baud : road::UpdateBaud(m_job.index);
        // Every flag is reset before the start so that a previous port's values on this slot do
        // not carry over; a stale done of 1 would end the wait at once.
        SlotReport& report = g_slotReports[m_slot];
        report.done = 0;
        report.failed = 0;
        report.erasing = false;
        report.eraseLogged = false;
        report.transferring = false;
        report.transferTotal = 0;
        report.transferStep = -1;
        Log("Begin transmission with %dBaud.\r\n", baud);
        Event("update",
              "update at " + std::to_string(baud) + " baud on slot " + std::to_string(m_slot));
        if (updlib::StartUpdateSlot(m_slot, m_job.index, static_cast<std::uint32_t>(baud)) == 0) {
            FailWithLibraryError("the update did not start", 0);
            return false;
        }
        switch (road::AwaitUpdateOutcome(m_slot, {.done = report.done, .failed = report.failed})) {
        case road::UpdateOutcome::kDone:
            return true;
        case road::UpdateOutcome::kFailed:
            FailWithLibraryError("update failed", 0);
            return false;
        case road::UpdateOutcome::kEndedWithout:
            FailWithLibraryError("the update ended without a result", 0);
            return false;
        case road::UpdateOutcome::kHung:
            FailWithLibraryError("the update hung", 0);
            return false;
        }
        // Reached only for an outcome value the switch does not list.
        return false;
    }

    const PortJob& m_job;
    const std::uint32_t m_slot;
    const StationOptions& m_options;
    const DiagLogFile* const m_log;
    PortResult& m_result;
    // Set at the start of Run.
    std::uint8_t m_errorsBefore = 0;
};

}  // namespace

void SetEventOutput(StationOutput* output) {
    const std::lock_guard<std::mutex> lock(g_eventLock);
    g_output = output;
    // Clearing the output also detaches every slot's job and log, so later callbacks emit and log
    // nothing.
    if (output == nullptr) {
        for (SlotReport& report : g_slotReports) {
            report.job = nullptr;
            report.log = nullptr;
        }
    }
}

void Emit(const PortJob& job, const StationEvent& event) {
    // Events from every thread reach the output one at a time, and none arrive after
    // SetEventOutput(nullptr) has returned.
    const std::lock_guard<std::mutex> lock(g_eventLock);
    if (g_output != nullptr) g_output->Event(job, event);
}

StationEvent PlainEvent(const std::string& phase, const std::string& text) {
    StationEvent event;
    event.phase = phase;
    event.text = text;
    return event;
}

void InstallStationCallbacks() {
    updlib::InstallBfbCallbacks(OnPrecheckProgress, OnTestProgress);
    updlib::InstallSoftwareInfoCallback(OnSoftwareInfo, updlib::kSoftwareInfoAtPrecheck);
    updlib::InstallCallbacks(OnConnectProgress, OnTransmitStart, OnTransmitProgress, OnFlashCode,
                             OnEraseProgress, OnTransferTotal, OnTransferProgress, OnUpdateSuccess,
                             OnUpdateFailure, OnConsistencyProblem);
}

ProbeFinding ProbePort(const PortJob& job) {
    ProbeFinding finding;
    // Collects the whole trace in finding.logText; the probe itself writes no log file.
    const auto log = [&finding](std::string_view text) { finding.logText += text; };
    log("AT Request with " + std::to_string(road::kProbeBaud) + " at " + job.comName + "\r\n");
    const auto cannotOpen = [&finding, &job] {
        finding.kind = ProbeFinding::Kind::kCannotOpen;
        // Reads the OS error right after the failed step so that it describes that failure.
        finding.problem = os::DescribeSerialOpenFailure(job.comName.c_str(), os::GetLastError());
        return finding;
    };
    if (updlib::TestPortSpeed(job.index, road::kProbeBaud) == 0) return cannotOpen();
    log("COM Port and Speed OK\r\n");
    std::string answer;
    {
        // Kept inside a block so that the line object is destroyed before the answer is examined.
        road::ProbeLine line(job.comName.c_str());
        if (!line.IsOpen()) return cannotOpen();
        line.SetLine(road::kProbeBaud);
        const auto trace = [&log](const char* header, const std::string& text) {
            log(header);
            log(text);
        };
        if (!road::AskIdentity(line, answer, trace)) {
            finding.kind = ProbeFinding::Kind::kNoAnswer;
            return finding;
        }
    }
    switch (road::CheckIdentity(answer)) {
    case road::Identity::kOtherMaker:
        finding.kind = ProbeFinding::Kind::kOtherMaker;
        return finding;
    case road::Identity::kOtherModel:
        log("No correct answer of AT request!!\r\n");
        finding.kind = ProbeFinding::Kind::kOtherModel;
        return finding;
    case road::Identity::kFound:
        break;
    }
    finding.kind = ProbeFinding::Kind::kPhone;
    // The log keeps the IMEI as it was received; the finding's copy has trailing CR and LF
    // removed.
    if (const std::optional<std::string> imei = road::ImeiOf(answer)) {
        log("IMEI: " + *imei + "\r\n");
        finding.imei = *imei;
        while (!finding.imei.empty() &&
               (finding.imei.back() == '\r' || finding.imei.back() == '\n')) {
            finding.imei.pop_back();
        }
    }
    return finding;
}

std::string NoPhoneReason(const ProbeFinding& finding) {
    switch (finding.kind) {
    case ProbeFinding::Kind::kCannotOpen:
        return "port cannot be opened: " + finding.problem;
    case ProbeFinding::Kind::kNoAnswer:
        return "no phone answered";
    case ProbeFinding::Kind::kOtherMaker:
        return "no phone answered (a device of another maker)";
    case ProbeFinding::Kind::kOtherModel:
        return "a phone of another model answered";
    case ProbeFinding::Kind::kPhone:
        break;
    }
    // A found phone has no reason, so the result is empty.
    return {};
}

std::optional<std::uint32_t> SlotPool::Acquire(const std::function<void()>& onWait,
                                               const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(m_lock);
    // onWait is called at most once, and only when the caller will really wait.
    if (FindFree() == kSlotCount && !AllLost()) onWait();
    while (FindFree() == kSlotCount && !AllLost()) {
        if (stop()) return std::nullopt;
        // Waking every 200 ms lets stop be checked even when no Release arrives.
        m_changed.wait_for(lock, kStopPoll);
    }
    const std::uint32_t slot = FindFree();
    // Reached when every slot is lost; the caller gets nullopt, just as on a stop.
    if (slot == kSlotCount) return std::nullopt;
    m_states[slot] = kUsed;
    return slot;
}

void SlotPool::Release(std::uint32_t slot, bool lost) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // A lost slot is never handed out again.
        m_states[slot] = lost ? kLost : kFree;
    }
    // Notified after unlocking; this wakes every waiting Acquire.
    m_changed.notify_all();
}

std::uint32_t SlotPool::FindFree() const {
    // Returns kSlotCount when no slot is free.
    return static_cast<std::uint32_t>(std::find(m_states.begin(), m_states.end(), kFree) -
                                      m_states.begin());
}

bool SlotPool::AllLost() const {
    return std::count(m_states.begin(), m_states.end(), kLost) == kSlotCount;
}

void RunRoad(const PortJob& job, std::uint32_t slot, const StationOptions& options,
             const DiagLogFile* log, PortResult& result) {
    // The job and log stay registered after Run returns, until the next RunRoad on this slot or
    // SetEventOutput(nullptr).
    SlotReport& report = g_slotReports[slot];
    report.job = &job;
    report.log = log;
    Road(job, slot, options, log, result).Run();
}

}  // namespace station
