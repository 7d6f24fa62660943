// A simulated T417: a present two-channel, high-speed instrument that opens at once and whose
// captures hold a 1 kHz-scaled sine on channel 1 and a square wave on channel 2, with a little
// noise, moving on with every read as a free-running signal would.
#include <sys/sysinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "instrument/InstrumentLibrary.h"

namespace {

constexpr double kFrequencyHz = 100e6;
constexpr int kAnalogChannels = 2;
constexpr int kDigitalChannels = 0;
constexpr char kModel[] = "T417 (simulated)";
// The open device's handle, as removal broadcasts would name it.
const HANDLE kDeviceHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7417));

struct Instrument {
  bool open = false;
  HWND window = nullptr;
  int activeChannels = 2;
  unsigned reads = 0;
  uint32_t noise = 12345;
};
Instrument gInstrument;

unsigned char Clamp(double count) {
  return static_cast<unsigned char>(std::clamp(std::lround(count), 0L, 255L));
}

int NoiseCount() {
  gInstrument.noise = gInstrument.noise * 1103515245u + 12345u;
  return static_cast<int>((gInstrument.noise >> 16) % 3) - 1;
}

// Samples per second of each active channel: the converter's rate is shared between channels.
double ChannelRate() { return kFrequencyHz / std::max(1, gInstrument.activeChannels); }

// Channel 1: sine of 2.5 V amplitude, one period per 400 samples; channel 2: square of +-1.5 V,
// one period per 256 samples. A count step is 0.0768 V around 128.
unsigned char Sample(int channel, int index) {
  const double phase = index + gInstrument.reads * 37.0;
  if (channel == 0) return Clamp(128 + 32.55 * std::sin(2 * M_PI * phase / 400.0) + NoiseCount());
  const bool high = std::fmod(phase, 256.0) < 128.0;
  return Clamp(128 + (high ? 19.5 : -19.5) + NoiseCount());
}

bool WriteAll(std::FILE* file, const void* data, size_t size) {
  return std::fwrite(data, 1, size, file) == size;
}

bool EndsWith(const char* name, const char* suffix) {
  const size_t n = std::strlen(name), s = std::strlen(suffix);
  return n >= s && std::strcmp(name + n - s, suffix) == 0;
}

}  // namespace

extern "C" {

int USB_IsOpen(void) { return gInstrument.open ? 1 : 0; }

int USB_RegisterDevice(void) { return 0; }

int USB_Detect(int) { return 1; }

int USB_Open(HWND window, int) {
  gInstrument.open = true;
  gInstrument.window = window;
  return 1;
}

HANDLE USB_GetHandle(void) { return gInstrument.open ? kDeviceHandle : nullptr; }

int USB_Close(void) {
  const bool wasOpen = gInstrument.open;
  gInstrument.open = false;
  gInstrument.window = nullptr;
  return wasOpen ? 1 : 0;
}

int USB_IsHighSpeed(void) { return 1; }

int USB_HW_AnalogChannels(void) { return kAnalogChannels; }

int USB_HW_DigitalChannels(void) { return kDigitalChannels; }

double USB_HW_Frequency(void) { return kFrequencyHz; }

const char* USB_ModelName(void) { return kModel; }

int USB_Active_AnalogChannels(void) { return gInstrument.activeChannels; }

int USB_ADChannel2_Enable(int enable) {
  if (!gInstrument.open) return 0;
  gInstrument.activeChannels = enable != 0 ? 2 : 1;
  return 1;
}

int USB_Read(unsigned char* buffer, int length) {
  if (!gInstrument.open || buffer == nullptr || length <= 0) return 0;
  const int channels = gInstrument.activeChannels == 2 ? 2 : 1;
  for (int i = 0; i < length; ++i) buffer[i] = Sample(i % channels, i / channels);
  ++gInstrument.reads;
  return 1;
}

double UTIL_GetSampleTime(int index) { return index * 1e6 / ChannelRate(); }

uint32_t UTIL_GetFreeMemory(void) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  const unsigned long long bytes = static_cast<unsigned long long>(info.freeram) * info.mem_unit;
  return static_cast<uint32_t>(std::min<unsigned long long>(bytes, 0xFFFFFFFFull));
}

// The file forms are described in simulator/README.md.
int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  if (buffer == nullptr || length < 0 || fileName == nullptr) return 0;
  const bool packed = EndsWith(fileName, ".dsz") || EndsWith(fileName, ".DSZ");
  std::vector<unsigned char> body;
  if (packed) {
    for (int i = 0; i < length;) {
      int run = 1;
      while (i + run < length && run < 255 && buffer[i + run] == buffer[i]) ++run;
      body.push_back(static_cast<unsigned char>(run));
      body.push_back(buffer[i]);
      i += run;
    }
  } else {
    body.assign(buffer, buffer + length);
  }
  std::FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) return 0;
  const char magic[8] = {'T', '4', '1', '7', 'D', 'S', packed ? 'Z' : 'O', '\0'};
  const uint32_t header[3] = {1u, static_cast<uint32_t>(length),
                              static_cast<uint32_t>(activeChannels)};
  bool ok = WriteAll(file, magic, sizeof magic) && WriteAll(file, header, sizeof header) &&
            WriteAll(file, &frequency, sizeof frequency) &&
            WriteAll(file, body.data(), body.size());
  ok = std::fclose(file) == 0 && ok;
  return ok ? 1 : 0;
}

}  // extern "C"
