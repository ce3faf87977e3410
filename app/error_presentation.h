// How a library failure reaches the user: the newest error of an update slot becomes the first
// error line of the result screen, as the text of its error class in the user's language or, for
// errors without a class, as the code and the formatted message.
#pragma once

#include <string>

#include "app/road/error_text.h"

using road::FormatErrorMessage;
using road::kErrorMessageSize;

// Sets g_strErrorLine1 from the newest error of the slot and logs "Lib Error %x: %s". A code the
// table does not know leaves the line as it is, unless the line is empty: then it says
// "Unknown Error Number %d occured", so that a failure never reads as success. Never touches
// g_strErrorLine2. Returns the formatted message.
std::string ShowLibraryError(int slot);

// ShowLibraryError for the worker hooks, which ignore the message.
void ShowLibraryErrorLine(int slot);
