// The initialisation worker: checks the library's interface, reads and verifies the update package
// of the program's own file, hands the software file to the library, installs the BFB and
// software-information callbacks and collects the usable serial ports. It ends by posting one
// WM_WORKER_RESULT to the view (app/worker_result.h): (kPhaseInitDone, kStepDone) on success,
// (kPhaseInitFailed, InitFailure) on a failure, with the error lines set.
#pragma once

// Thread body; viewWindowHandle is the view's HWND. Returns 0.
unsigned InitThreadProc(void* viewWindowHandle);

// The log line format of a library component's version (component types 0 to 3).
const char* VersionLogLabel(int type);
