// The texts of the two reports, as pure functions of the library's answers.
#pragma once

#include <cstdint>
#include <string>

// The reports' forms, printf-style: each text is one of them with the library's answers in it (a
// recorder of scenarios reads the figures out of a box by them).
inline constexpr char kDeviceInfoForm[] =
    "Model: %s\r\nH/W frequency: %0.f Hz\r\nAnalog Channels: %d\r\nDigital Channels: %d\r\n";
// From the largest unit down: the count in the first it exceeds, else in bytes.
inline constexpr const char* kFreeMemoryForms[] = {"%.1f GB free!", "%.1f MB free!",
                                                   "%.1f KB free!", "%.1f Bytes free!"};

// Four CR LF lines: model (a null name prints "(null)"), frequency rounded to whole hertz, analog
// and digital channel counts.
std::string DeviceInfoText(const char* model, double frequencyHz, int analogChannels,
                           int digitalChannels);

// The free byte count in the largest binary unit it exceeds, one decimal: "1.3 KB free!".
std::string FreeMemoryText(uint32_t bytes);
