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

void AppendLine(std::string& line, double time, unsigned char ch1, const unsigned char* ch2) {
  line.clear();
  AfxAppendFixed(line, time, 3);
  line += '\t';
  line += VoltsText(ch1);
  if (ch2 != nullptr) {
    line += '\t';
    line += VoltsText(*ch2);
  }
  line += "\r\n";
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
  auto put = [&](std::string_view bytes) {
    if (error == 0 && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
      error = errno != 0 ? errno : EIO;
  };

  const bool pairs = activeChannels() == 2;
  put(pairs ? kTwoChannelHeader : kOneChannelHeader);
  std::string line;
  const int lines = pairs ? kCaptureBytes / 2 : kCaptureBytes;
  for (int i = 0; i < lines; ++i) {
    if (pairs) {
      const unsigned char ch1 = buffer[2 * i];
      const unsigned char ch2 = buffer[2 * i + 1];
      AppendLine(line, sampleTime(i), ch1, &ch2);
    } else {
      AppendLine(line, sampleTime(i), buffer[i], nullptr);
    }
    put(line);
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
