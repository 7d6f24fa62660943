#include "simulator/Signal.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A well-mixed 64-bit value of its input: the noise of one sample depends on nothing but the seed,
// the read, the channel and the sample's place, so no sequence of reads can change it.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [-1, 1].
double Noise(uint64_t seed, uint64_t read, int channel, int index) {
  const uint64_t bits = Mix(seed ^ Mix(read * uint64_t{0x100000001B3} +
                                       static_cast<uint64_t>(channel) * uint64_t{0x51ED27} +
                                       static_cast<uint64_t>(index) * uint64_t{0x2545F491}));
  return static_cast<double>(bits >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

}  // namespace

double ChannelRate(const Settings& settings, int activeChannels) {
  return SampleRate(settings) / std::max(1, activeChannels);
}

double SampleTimeUs(const Settings& settings, int activeChannels, int index) {
  return index * 1e6 / ChannelRate(settings, activeChannels);
}

unsigned char CountOfVolts(double volts) {
  const double count = kZeroCount + volts / kVoltsPerCount;
  if (!(count > 0)) return 0;
  if (count >= 255) return 255;
  return static_cast<unsigned char>(std::lround(count));
}

double VoltsOfCount(double count) { return (count - kZeroCount) * kVoltsPerCount; }

double SignalVolts(const ChannelSignal& signal, double seconds) {
  // The phase in periods, kept in [0, 1) so that late reads lose no precision.
  const double cycles = signal.frequencyHz * seconds;
  const double phase = cycles - std::floor(cycles);
  double unit = 0;
  switch (signal.wave) {
    case Waveform::Sine:
      unit = std::sin(kTwoPi * phase);
      break;
    case Waveform::Square:
      unit = phase < 0.5 ? 1.0 : -1.0;
      break;
    case Waveform::Triangle:
      unit = phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
      break;
    case Waveform::Dc:
      unit = 1.0;
      break;
  }
  return signal.offsetV + signal.amplitudeV * unit;
}

void FillCapture(const Settings& settings, int activeChannels, uint64_t read, unsigned char* buffer,
                 int length) {
  const int channels = activeChannels == 2 ? 2 : 1;
  const double rate = ChannelRate(settings, channels);
  const double start = static_cast<double>(read) * kReadIntervalS;
  for (int i = 0; i < length; ++i) {
    const int channel = i % channels;
    const int index = i / channels;
    const double seconds = start + index / rate;
    const double volts = SignalVolts(settings.signals[channel], seconds) +
                         settings.noiseV * Noise(settings.seed, read, channel, index);
    buffer[i] = CountOfVolts(volts);
  }
}

}  // namespace sim
