// The texts of the two reports, as pure functions of the library's answers.
#pragma once

#include <cstdint>
#include <string>

// Four CR LF lines: model (a null name prints "(null)"), frequency rounded to whole hertz, analog
// and digital channel counts.
std::string DeviceInfoText(const char* model, double frequencyHz, int analogChannels,
                           int digitalChannels);

// The free byte count in the largest binary unit it exceeds, one decimal: "1.3 KB free!".
std::string FreeMemoryText(uint32_t bytes);
