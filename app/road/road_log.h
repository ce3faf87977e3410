// The road's entries in the diagnostic log that the wizard and the station both write: the
// software information of phone and file, and the line for a mismatch between them.
#pragma once

#include <cstdint>
#include <string>

#include "updlib/callbacks.h"

namespace road {

// "\r\nInformation about Mobile Software:\r\n", the phone's eight record lines, "Information about
// Software File:\r\n", the file's; a missing record leaves its lines out.
std::string SoftwareInfoLog(const updlib::SwInfo* phone, const updlib::SwInfo* file);

// The line for a mismatch of the given reason (1 product type, 2 version, 4 date, 6 version and
// date, any other: the default line).
std::string ConsistencyLog(const updlib::SwInfo& phone, const updlib::SwInfo& file,
                           std::uint16_t reason);

}  // namespace road
