// The few messages of our own platform layer that a user must act on (a serial port without
// permission, held by another program, busy; no serial port at all), in the 30 languages of the
// wizard. Beside the 73 catalogue texts, loaded with them in the same code page; shown as one line
// on the initialisation error screen and the not-found screen.
#pragma once

#include <string>
#include <string_view>

#include "platform/gui/types.h"
#include "platform/os/serial.h"
#include "ui/locked_text.h"

namespace ui {

enum class PlatformMessage { NoSerialPort, NoPermission, HeldByProgram, HeldByModemManager, Busy };

// Converts the messages of the language whose text resource is languageId (English for an
// unknown one) with g_nCodePage; LoadLanguageText calls it.
void LoadPlatformMessages(WORD languageId);
// The message of the loaded language with %1 replaced by port and %2 by detail.
std::string PlatformMessageText(PlatformMessage message, std::string_view port,
                                std::string_view detail);
// The message, in UTF-8, of a language (tests check every language's texts).
std::string_view PlatformMessageSource(WORD languageId, PlatformMessage message);
// The line for a port that could not be opened; empty when the cause is not one a user can fix.
std::string PlatformLineFor(const os::SerialOpenProblem& problem, std::string_view port);

}  // namespace ui

// The platform line of the screen now: set by a worker before it posts its result, drawn below
// the error or not-found lines while it is not empty.
extern CLockedText g_strPlatformLine;
