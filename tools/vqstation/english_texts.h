// The English texts of the updater's language catalogue that the station shows: the class texts of
// library errors and the battery line, read from the embedded res/lang/English.txt.
#pragma once

#include <string>

#include "app/road/error_text.h"

namespace station {

road::ClassTexts EnglishClassTexts();
std::string EnglishBatteryLowText();

}  // namespace station
