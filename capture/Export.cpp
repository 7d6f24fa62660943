// The three exports of a capture.
#include "capture/Export.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/Capture.h"
#include "capture/FileSave.h"
#include "dialog/HarnessDlg.h"
#include "framework/Format.h"
#include "instrument/InstrumentLibrary.h"

namespace {

constexpr std::string_view kTwoChannelHeader = "Time(us)\tCH1(V)\tCH2(V)\r\n";
constexpr std::string_view kOneChannelHeader = "Time(us)\tCH1(V)\r\n";

// Room for a line of ordinary values; a line that needs more is built in `spill`.
constexpr size_t kLineRoom = 96;

// Formats one line into `line` and returns its length, or builds it in `spill` and returns 0.
size_t FormatLine(char* line, std::string& spill, double time, unsigned char ch1,
                  const unsigned char* ch2) {
  size_t n = AfxFixedInto(line, kLineRoom - 24, time, 3);
  if (n == 0) {
    spill.clear();
    AfxAppendFixed(spill, time, 3);
    spill += '\t';
    spill += VoltsText(ch1);
    if (ch2 != nullptr) spill.append(1, '\t').append(VoltsText(*ch2));
    spill += "\r\n";
    return 0;
  }
  auto put = [&](std::string_view text) {
    std::memcpy(line + n, text.data(), text.size());
    n += text.size();
  };
  put("\t");
  put(VoltsText(ch1));
  if (ch2 != nullptr) {
    put("\t");
    put(VoltsText(*ch2));
  }
  put("\r\n");
  return n;
}

void SaveScope(const char* fileName) {
  const double frequency = USB_HW_Frequency();
  const int channels = USB_Active_AnalogChannels();
  FILE_SaveScope(CaptureBuffer, kCaptureBytes, channels, frequency, fileName);
}

}  // namespace

double VoltsOfCount(unsigned char count) {
  const int steps = static_cast<int>(count) - kZeroCount;
  return static_cast<double>(steps) * kVoltsPerCount;
}

std::string_view VoltsText(unsigned char count) {
  // Only 256 counts exist, so each text is made once.
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> all;
    for (int c = 0; c < 256; ++c)
      AfxAppendFixed(all[c], VoltsOfCount(static_cast<unsigned char>(c)), 3);
    return all;
  }();
  return texts[count];
}

int WriteCaptureText(const char* fileName, const unsigned char* buffer, int (*activeChannels)(),
                     double (*sampleTime)(int), TemporaryKind temporary) {
  FileSave file;
  if (const int error = file.Open(fileName, temporary)) return error;
  std::FILE* stream = file.Stream();
  int error = 0;
  // After a failed write nothing more is written, but the library is still asked for every line.
  // No other thread ever sees this stream, so its lock is left alone.
  auto put = [&](std::string_view bytes) {
    if (error == 0 && fwrite_unlocked(bytes.data(), 1, bytes.size(), stream) != bytes.size())
      error = errno != 0 ? errno : EIO;
  };

  const bool pairs = activeChannels() == 2;
  put(pairs ? kTwoChannelHeader : kOneChannelHeader);
  char line[kLineRoom];
  std::string spill;
  const int lines = pairs ? kCaptureBytes / 2 : kCaptureBytes;
  for (int i = 0; i < lines; ++i) {
    const double time = sampleTime(i);
    const size_t n = pairs ? FormatLine(line, spill, time, buffer[2 * i], &buffer[2 * i + 1])
                           : FormatLine(line, spill, time, buffer[i], nullptr);
    put(n != 0 ? std::string_view(line, n) : std::string_view(spill));
  }
  if (error != 0) {
    file.Abandon();
    return error;
  }
  return file.Commit();
}

std::string SaveFailureText(const char* fileName, int error) {
  char reason[256];
  // The thread-safe form: the library may be asking for messages on a thread of its own.
  const char* text = strerror_r(error, reason, sizeof reason);
  return std::string("Could not save ") + fileName + ": " + text;
}

void CHarnessDlg::OnSaveDso() { SaveScope(kDsoFileName); }

void CHarnessDlg::OnSaveDsz() { SaveScope(kDszFileName); }

void CHarnessDlg::OnSaveTxt() {
  const int error = WriteCaptureText(kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels,
                                     &UTIL_GetSampleTime);
  if (error != 0) AfxMessageBox(SaveFailureText(kTextFileName, error).c_str());
}
