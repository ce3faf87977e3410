// The search and update worker: finds the phone on the usable serial ports with a short AT
// exchange (automatic start) or takes the port the user chose (manual start), has the BFB layer
// prepare it, refuses a weak battery, runs update slot 0 until the library reports its outcome,
// tests the new software and posts one WM_WORKER_RESULT (app/worker_result.h): kPhaseSearch with
// the SearchEnd when it ends before the update; kStepFailed in kPhaseSlotStart, kPhaseUpdate or
// kPhaseFinalTest; (kPhaseUpdateDone, kStepDone) on success.
#pragma once

#include <cstdint>

#include "app/road/at_probe.h"
#include "app/road/update_road.h"

using road::kLeastVoltage;
using road::kProbeBaud;
using road::UpdateOutcome;

// Thread body; viewWindowHandle is the view's HWND. Returns 0.
unsigned SearchThreadProc(void* viewWindowHandle);

// Waits for the outcome of update slot slot, with the wizard's end flags g_bUpdateDone and
// g_bUpdateFailed.
UpdateOutcome AwaitUpdateOutcome(std::uint32_t slot);

// Asks the phone on port index (0..11, "COM1".."COM12") who it is; true when a phone of the
// expected maker and model answered. Sets g_nPortIndex and g_nBaudRate first; leaves the port
// closed.
bool ProbePort(int index, int baud);
