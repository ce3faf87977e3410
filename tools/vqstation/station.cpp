#include "tools/vqstation/station.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "app/road/at_probe.h"
#include "app/road/error_text.h"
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
constexpr std::uint32_t kTransferStepPercent = 10;   // a transfer line every 10 %

// What the library's callbacks report about the port on a slot; the callbacks get only the slot.
struct SlotReport {
  std::atomic<const PortJob*> job{nullptr};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  std::atomic<bool> erasing{false};
  std::atomic<std::uint32_t> transferTotal{0};
  std::atomic<int> transferStep{-1};  // the last 10 % step reported
};

std::array<SlotReport, kSlotCount> g_slotReports;
// Events of the callbacks go through the run's event sink.
const EventSink* g_eventSink = nullptr;
std::mutex g_eventLock;

// A hung update's thread may still report after the run has ended: then nothing is written.
void Emit(const PortJob& job, const StationEvent& event) {
  const std::lock_guard<std::mutex> lock(g_eventLock);
  if (g_eventSink != nullptr) (*g_eventSink)(job, event);
}

StationEvent PlainEvent(const std::string& phase, const std::string& text) {
  StationEvent event;
  event.phase = phase;
  event.text = text;
  return event;
}

void Emit(const PortJob& job, const std::string& phase, const std::string& text) { Emit(job, PlainEvent(phase, text)); }

void EmitForSlot(int slot, const StationEvent& event) {
  if (slot < 0 || slot >= static_cast<int>(kSlotCount)) return;
  const PortJob* job = g_slotReports[static_cast<std::size_t>(slot)].job.load();
  if (job != nullptr) Emit(*job, event);
}

void EmitForSlot(int slot, const std::string& phase, const std::string& text) {
  EmitForSlot(slot, PlainEvent(phase, text));
}

SlotReport* ReportOf(int slot) {
  return slot >= 0 && slot < static_cast<int>(kSlotCount) ? &g_slotReports[static_cast<std::size_t>(slot)] : nullptr;
}

// ---- the library's callbacks -----------------------------------------------------------------

int OnStep(int, int steps, int) { return steps; }
int OnConnectProgress(int, int, int) { return 0; }
int OnTransmitStart(int, std::uint32_t) { return 0; }
int OnTransmitProgress(int, std::uint32_t) { return 0; }

int OnFlashCode(int slot, std::uint16_t flashCode, const char* text) {
  char line[96];
  std::snprintf(line, sizeof line, "flash code %04X %.60s", flashCode, text != nullptr ? text : "");
  EmitForSlot(slot, "flash-code", line);
  return 0;
}

int OnEraseProgress(int slot, std::uint16_t total, std::uint16_t done) {
  SlotReport* report = ReportOf(slot);
  if (report == nullptr) return 0;
  if (!report->erasing.exchange(true)) EmitForSlot(slot, "erase", "erase");
  if (total == done) {
    report->erasing = false;
    EmitForSlot(slot, "erase", "erase done");
  }
  return 0;
}

int OnTransferTotal(int slot, std::uint32_t totalBytes) {
  if (SlotReport* report = ReportOf(slot)) report->transferTotal = totalBytes;
  return 0;
}

int OnTransferProgress(int slot, std::uint32_t bytesSent) {
  SlotReport* report = ReportOf(slot);
  if (report == nullptr) return 0;
  const std::uint32_t total = report->transferTotal;
  const std::uint64_t percent = total == 0 ? 0 : std::min<std::uint64_t>(100, std::uint64_t{bytesSent} * 100 / total);
  const int step = static_cast<int>(percent / kTransferStepPercent);
  if (report->transferStep.exchange(step) != step) {
    char line[96];
    std::snprintf(line, sizeof line, "transfer %3u%% (%u of %u bytes)", static_cast<unsigned>(percent), bytesSent, total);
    StationEvent event = PlainEvent("transfer", line);
    event.percent = static_cast<int>(percent);
    event.bytes = bytesSent;
    event.total = total;
    EmitForSlot(slot, event);
  }
  return 0;
}

int OnUpdateSuccess(int slot) {
  if (SlotReport* report = ReportOf(slot)) report->done = 1;
  return 0;
}

int OnUpdateFailure(int slot) {
  if (SlotReport* report = ReportOf(slot)) report->failed = 1;
  return 0;
}

// As the wizard's automatic start: no mismatch between phone and software is accepted.
int OnConsistencyProblem(int slot, const updlib::SwInfo*, const updlib::SwInfo*, std::uint16_t reason) {
  EmitForSlot(slot, "refused", "phone and software do not fit (reason " + std::to_string(reason) + "): refused");
  return 0;
}

int OnSoftwareInfo(int, const updlib::SwInfo*, const updlib::SwInfo*) { return 1; }

void InstallStationCallbacks() {
  updlib::InstallBfbCallbacks(OnStep, OnStep);
  updlib::InstallSoftwareInfoCallback(OnSoftwareInfo, updlib::kSoftwareInfoAtPrecheck);
  updlib::InstallCallbacks(OnConnectProgress, OnTransmitStart, OnTransmitProgress, OnFlashCode, OnEraseProgress,
                           OnTransferTotal, OnTransferProgress, OnUpdateSuccess, OnUpdateFailure,
                           OnConsistencyProblem);
}

// ---- slots ----------------------------------------------------------------------------------

class SlotPool {
 public:
  // A free slot; none when every slot is lost to an update that never ended. onWait is called
  // first when no slot is free now.
  std::optional<std::uint32_t> Acquire(const std::function<void()>& onWait) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (FindFree() == kSlotCount && !AllLost()) onWait();
    m_changed.wait(lock, [this] { return FindFree() != kSlotCount || AllLost(); });
    const std::uint32_t slot = FindFree();
    if (slot == kSlotCount) return std::nullopt;
    m_states[slot] = kUsed;
    return slot;
  }
  // lost: the slot's thread still runs (a hung update) and the slot cannot be started again.
  void Release(std::uint32_t slot, bool lost) {
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      m_states[slot] = lost ? kLost : kFree;
    }
    m_changed.notify_all();
  }

 private:
  enum State { kFree, kUsed, kLost };
  // The first free slot; kSlotCount when there is none.
  std::uint32_t FindFree() const {
    return static_cast<std::uint32_t>(std::find(m_states.begin(), m_states.end(), kFree) - m_states.begin());
  }
  bool AllLost() const { return std::count(m_states.begin(), m_states.end(), kLost) == kSlotCount; }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::array<State, kSlotCount> m_states{};
};

// ---- one port's road ------------------------------------------------------------------------

class PortRoad {
 public:
  PortRoad(const PortJob& job, std::uint32_t slot, const StationOptions& options, PortResult& result)
      : m_job(job), m_slot(slot), m_options(options), m_result(result) {}

  void Run() {
    m_errorsBefore = updlib::GetSlotErrorCount(m_slot);
    if (!Probe()) return;
    const int rebootBaud = m_options.baud != 0 ? m_options.baud : road::UpdateBaud(m_job.index);
    std::uint16_t voltage = 0;
    Event("precheck", "precheck");
    const int checked =
        bfb::BfbPrecheck(static_cast<int>(m_slot), m_job.index, &voltage, static_cast<std::uint32_t>(rebootBaud));
    if (checked == 0) return FailWithLibraryError("pre-check failed", voltage);
    Event("battery", "battery " + road::VoltageText(voltage));
    if (voltage == 0) return Fail("the phone reported no battery voltage");
    if (voltage < road::kLeastVoltage) return Fail(EnglishBatteryLowText() + " (" + road::VoltageText(voltage) + ")");
    os::Sleep(kAfterPrecheckPause);
    if (!Update()) return;
    Event("test", "test");
    if (bfb::BfbTestNewSoftware(static_cast<int>(m_slot), m_job.index) != 1) return FailWithLibraryError("final test failed", 0);
    m_result.success = true;
    m_result.result = "success";
    Event("success", "success");
  }

 private:
  void Event(const std::string& phase, const std::string& text) { Emit(m_job, phase, text); }

  void Fail(const std::string& why) { Fail(PlainEvent("failed", "failed: " + why), why); }

  void Fail(const StationEvent& event, const std::string& why) {
    m_result.result = why;
    Emit(m_job, event);
  }

  // The newest error of the slot since this port took it, with its class text in English.
  void FailWithLibraryError(const std::string& step, std::uint16_t voltage) {
    StationEvent event = PlainEvent("failed", {});
    std::string why = step;
    if (updlib::GetSlotErrorCount(m_slot) != m_errorsBefore) {
      const road::ErrorReport report = road::DescribeError(updlib::GetLastSlotError(m_slot));
      event.hasError = true;
      event.errorCode = report.code;
      event.errorText =
          report.known && report.errorClass != 0 ? road::ErrorLine(report, EnglishClassTexts()) : report.message;
      char code[32];
      std::snprintf(code, sizeof code, "error %x: ", report.code);
      why = code + event.errorText;
    }
    if (voltage != 0) why += " (" + road::VoltageText(voltage) + ")";
    event.text = "failed: " + why;
    Fail(event, why);
  }

  bool Probe() {
    Event("probe", "probe");
    if (updlib::TestPortSpeed(m_job.index, road::kProbeBaud) == 0) {
      Fail("port cannot be opened: " +
           os::DescribeSerialOpenFailure(m_job.comName.c_str(), os::GetLastError()));
      return false;
    }
    std::string answer;
    {
      road::ProbeLine line(m_job.comName.c_str());
      if (!line.IsOpen()) {
        Fail("port cannot be opened: " + os::DescribeSerialOpenFailure(m_job.comName.c_str(), os::GetLastError()));
        return false;
      }
      line.SetLine(road::kProbeBaud);
      if (!road::AskIdentity(line, answer, [](const char*, const std::string&) {})) {
        Fail("no phone answered");
        return false;
      }
    }
    switch (road::CheckIdentity(answer)) {
      case road::Identity::kOtherMaker:
        Fail("no phone answered (a device of another maker)");
        return false;
      case road::Identity::kOtherModel:
        Fail("a phone of another model answered");
        return false;
      case road::Identity::kFound:
        break;
    }
    m_result.imei = road::ImeiOf(answer).value_or("");
    while (!m_result.imei.empty() && (m_result.imei.back() == '\r' || m_result.imei.back() == '\n')) {
      m_result.imei.pop_back();
    }
    Event("found", "phone found, IMEI " + (m_result.imei.empty() ? std::string("unknown") : m_result.imei));
    return true;
  }

  bool Update() {
    const int baud = m_options.baud != 0 ? m_options.baud : road::UpdateBaud(m_job.index);
    SlotReport& report = g_slotReports[m_slot];
    report.done = 0;
    report.failed = 0;
    report.erasing = false;
    report.transferTotal = 0;
    report.transferStep = -1;
    Event("update", "update at " + std::to_string(baud) + " baud on slot " + std::to_string(m_slot));
    if (updlib::StartUpdateSlot(m_slot, m_job.index, static_cast<std::uint32_t>(baud)) == 0) {
      FailWithLibraryError("the update did not start", 0);
      return false;
    }
    const road::UpdateOutcome outcome = road::AwaitUpdateOutcome(m_slot, {.done = report.done, .failed = report.failed});
    switch (outcome) {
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
    return false;
  }

  const PortJob& m_job;
  const std::uint32_t m_slot;
  const StationOptions& m_options;
  PortResult& m_result;
  std::uint8_t m_errorsBefore = 0;
};

void RunPort(const PortJob& job, SlotPool& slots, const StationOptions& options, PortResult& result) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::uint32_t> slot = slots.Acquire([&job] { Emit(job, "waiting", "waiting for a free slot"); });
  if (!slot) {
    result.result = "no update slot left: every slot holds an update that never ended";
    Emit(job, "failed", "failed: " + result.result);
  } else {
    g_slotReports[*slot].job = &job;
    PortRoad(job, *slot, options, result).Run();
    // A hung update's thread keeps its slot, and its late lines stay with this port.
    slots.Release(*slot, updlib::IsUpdateSlotRunning(*slot));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<PortResult> RunStation(const std::vector<PortJob>& jobs, const StationOptions& options,
                                   const EventSink& onEvent) {
  {
    const std::lock_guard<std::mutex> lock(g_eventLock);
    g_eventSink = &onEvent;
  }
  InstallStationCallbacks();
  std::vector<PortResult> results(jobs.size());
  SlotPool slots;
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    results[i].port = jobs[i].given;
    threads.emplace_back(RunPort, std::cref(jobs[i]), std::ref(slots), std::cref(options), std::ref(results[i]));
  }
  for (std::thread& thread : threads) thread.join();
  const std::lock_guard<std::mutex> lock(g_eventLock);
  for (SlotReport& report : g_slotReports) report.job = nullptr;
  g_eventSink = nullptr;
  return results;
}

std::string ResultTable(const std::vector<PortResult>& results) {
  std::size_t portWidth = 4;
  for (const PortResult& r : results) portWidth = std::max(portWidth, r.port.size());
  std::string table;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-15s  %8s  %s\n", static_cast<int>(portWidth), "PORT", "IMEI", "TIME", "RESULT");
  table += line;
  for (const PortResult& r : results) {
    std::snprintf(line, sizeof line, "%-*s  %-15s  %7.1fs  %s\n", static_cast<int>(portWidth), r.port.c_str(),
                  r.imei.empty() ? "-" : r.imei.c_str(), r.seconds, r.result.c_str());
    table += line;
  }
  return table;
}

}  // namespace station
