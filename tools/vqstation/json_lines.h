// The station's events and results as JSON, one object per line, for scripts and dashboards.
#pragma once

#include <string>

#include "tools/vqstation/station.h"

namespace station {

// {"event":"progress","port":..,"phase":..,"text":..[,"percent":..[,"bytes":..,"total":..]]
//  [,"imei":..][,"seconds":..][,"error_code":..,"class_text":..]}
std::string EventJson(const PortJob& job, const StationEvent& event);
// {"event":"result","port":..,"imei":..,"success":..,"result":..,"seconds":..}
std::string ResultJson(const PortResult& result);
// {"event":"totals","updated":..,"failed":..,"running":..}
std::string TotalsJson(const WatchTotals& totals);
// {"event":"notice","text":..}
std::string NoticeJson(const std::string& text);

}  // namespace station
