// What a tester sets of the simulated instrument, and how the text of VARNIK_SIM becomes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Waveform { Sine, Square, Triangle, Dc };

struct ChannelSignal {
  Waveform wave;
  double frequencyHz;
  double amplitudeV;
  double offsetV;
};

// Whether a device answers USB_Open: opens (1), is there but busy (0), or is not found (-1).
enum class Presence { Present, Busy, Absent };

struct Settings {
  std::string model = "T417 (simulated)";
  double hardwareHz = 100e6;
  int analogChannels = 2;  // 1 or 2
  int digitalChannels = 0;
  bool highSpeed = true;
  // Samples a second of the converter, shared by the active channels; unset, the hardware
  // frequency, so that a capture's times and its files' time base agree.
  std::optional<double> sampleRate;
  int activeChannels = 2;              // the channel mode at start: 1 or 2
  std::optional<uint32_t> freeMemory;  // none: the host's available memory
  ChannelSignal signals[2] = {{Waveform::Sine, 250e3, 2.5, 0.0},
                              {Waveform::Square, 390625.0, 1.5, 0.0}};
  double noiseV = 0.0768;  // peak of the uniform noise added to every sample
  uint64_t seed = 1;
  Presence presence = Presence::Present;
  int detectPolls = 0;  // above 0: USB_RegisterDevice asks for a wait, ready from this poll on
  int failEvery = 0;    // every k-th read fails
  int failNext = 0;     // the next n reads fail
  bool refuseSwitch = false;
  std::map<std::string, int> delayMs;  // per function name: a delay before it answers
  bool control = true;                 // listen for varnik-sim
  std::string replay;                  // a trace with buffers to answer from
};

// How the simulator's own words about its settings begin, on standard error: "VARNIK_SIM: ..."
// for each setting it could not take at load.
inline constexpr char kSettingsOrigin[] = "VARNIK_SIM";

// Applies `text`, key=value pairs separated by commas or blanks, on top of the defaults. A value
// may be double-quoted to hold either; inside quotes \" is a quote and \\ a backslash. A quote
// that is never closed is named, and the rest of the text from it ignored. Each bad key or value
// adds one line to `problems`, naming it and what is accepted; that setting is ignored and the rest
// apply.
Settings ParseSettings(const char* text, std::vector<std::string>& problems);

// The same on top of `base`, each problem starting with `origin`; `named` gets every key that the
// text sets (a key set twice, twice).
Settings ChangeSettings(const Settings& base, const char* text, std::vector<std::string>& problems,
                        const std::string& origin, std::vector<std::string>* named = nullptr);

// The converter's rate: as set, or the hardware frequency.
double SampleRate(const Settings& settings);

// A value as the settings write one that holds blanks, commas or quotes: in double quotes, with
// \" for a quote and \\ for a backslash.
std::string QuotedValue(const std::string& value);

// The settings as one line of the same syntax, for status reports.
std::string DescribeSettings(const Settings& settings);

// The 17 function names a delay may name.
const std::vector<std::string>& FunctionNames();

}  // namespace sim
