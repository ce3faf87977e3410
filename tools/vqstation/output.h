// How a run is shown: plain lines, one JSON object per line, or live lines on a terminal.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/vqstation/station.h"

namespace station {

class RunOutput : public StationOutput {
public:
    // update's results at the end: the table, or one JSON object each.
    virtual void Results(const std::vector<PortResult>& results) = 0;
    // Draws what is pending and gives the terminal back: the live lines end, and standard error is
    // the terminal's again. Once; later calls do nothing. From any thread.
    virtual void Close() {}
};

enum class OutputKind { kPlain, kJson, kLive };

// JSON when asked for; live lines when standard output is a terminal and TERM names one that is
// not "dumb"; else plain lines.
OutputKind ChooseOutput(bool json);

// ports: the live lines' first ports (watch adds the others as they come).
std::unique_ptr<RunOutput> MakeOutput(OutputKind kind, const std::vector<std::string>& ports);

// The warning after a stop at once: what it means for each phone on its road (port, phase).
std::string StopWarning(const std::vector<std::pair<std::string, std::string>>& onTheRoad);

}  // namespace station
