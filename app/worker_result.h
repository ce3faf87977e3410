// The message a worker posts to the view as its last act, and the pairs it carries: wParam the
// phase the worker ended in, lParam what happened there. The view decides the next state from the
// pair alone; the worker sets the error lines before it posts.
#pragma once

#include "platform/gui/messages.h"

inline constexpr UINT WM_WORKER_RESULT = WM_USER + 5;

// wParam. A phase above kPhaseUpdateDone ends on the result screen with "Default Error".
enum WorkerPhase : WPARAM {
    kPhaseInitFailed = 0,     // initialisation failed; result an InitFailure
    kPhaseInitDone = 1,       // initialisation succeeded: kStepDone (the worker set STATE_LANGUAGE)
    kPhaseResetProgress = 2,  // the progress bar back to 0, the state stays (no worker posts it)
    kPhaseSearch = 3,         // the search ended without an update; result a SearchEnd
    kPhaseSlotStart = 4,      // starting the update slot
    kPhaseErase = 5,          // erasing (no worker posts it)
    kPhaseUpdate = 6,         // the update in the library
    kPhaseFinalTest = 7,      // the final BFB step after the update
    kPhaseUpdateDone = 8,     // result kStepDone: success (the worker set STATE_RESULT)
};

// lParam of kPhaseInitDone and of kPhaseSlotStart to kPhaseUpdateDone.
enum StepResult : LPARAM {
    kStepDone = 0,
    kStepFailed = 1,  // any value but kStepDone fails
};

// lParam of kPhaseInitFailed.
enum InitFailure : LPARAM {
    kInitLibraryFailed = 1,       // interface version not 1.29
    kInitPackageFailed = 2,       // package missing, tampered or unreadable
    kInitCopyFailed = 3,          // no memory for the copy of the package body
    kInitNoScanMemory = 4,        // no memory for the port scan
    kInitNoComPort = 5,           // no usable serial port
    kInitSoftwareFileFailed = 6,  // the library refused the software file
};

// lParam of kPhaseSearch.
enum SearchEnd : LPARAM {
    kSearchNoPhone = 1,     // no phone answered, or no voltage read: the manual start is offered
    kSearchBatteryLow = 2,  // battery below 3650 mV
    kSearchPrecheckFailed = 3,  // the BFB pre-check failed
};
