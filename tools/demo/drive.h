// The start shared by the programs that drive the real updater by themselves: the application
// object as the updater's own main makes it, and the walk from the program's start to the search.
#pragma once

#include <memory>
#include <string>

#include "tools/demo/wizard_walk.h"

namespace demo {

// Writes a line to standard output at once: the output is read while the program runs.
void PrintLine(const std::string& line);

// Starts the updater (its initialisation reads the package this program carries) and walks it to
// the search: Start and the agreement on the language screen, Continue on the connect screen.
// Returns the walk, or null with *failure saying what did not come.
std::unique_ptr<WizardWalk> StartToSearch(const std::string& shotDir, WizardWalk::Printer print,
                                          const char** failure);

}  // namespace demo
