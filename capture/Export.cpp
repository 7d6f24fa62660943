// The three exports of a capture.
#include "capture/Export.h"

#include <array>
#include <cstring>
#include <string>

#include "capture/Capture.h"
#include "dialog/HarnessDlg.h"
#include "framework/Format.h"
#include "instrument/InstrumentLibrary.h"

namespace {

constexpr std::string_view kTwoChannelHeader = "Time(us)\tCH1(V)\tCH2(V)\r\n";
constexpr std::string_view kOneChannelHeader = "Time(us)\tCH1(V)\r\n";

// Room for a line of ordinary values; a line that needs more is built in `spill`.
constexpr size_t kLineRoom = 96;
// A capture's text with ordinary sample times, so that it is built without a reallocation.
constexpr size_t kTypicalTextBytes = size_t{64} * 1024;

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
      AfxAppendFixed(all[static_cast<size_t>(c)], VoltsOfCount(static_cast<unsigned char>(c)), 3);
    return all;
  }();
  return texts[count];
}

io::WriteOutcome WriteCaptureText(const char* fileName, const unsigned char* buffer,
                                  int (*activeChannels)(), double (*sampleTime)(int),
                                  io::TemporaryKind temporary) {
  io::WholeFile file;
  if (io::Status opened = file.Open(fileName, temporary); !opened)
    return {std::move(opened), file.EarlierKept(), {}};
  // The whole text is formatted before the first byte reaches the file, so the room it needs is
  // known and the library is asked once whatever the file system does.
  const bool pairs = activeChannels() == 2;
  std::string text;
  text.reserve(kTypicalTextBytes);
  text += pairs ? kTwoChannelHeader : kOneChannelHeader;
  char line[kLineRoom];
  std::string spill;
  const int lines = pairs ? kCaptureBytes / 2 : kCaptureBytes;
  for (int i = 0; i < lines; ++i) {
    const double time = sampleTime(i);
    const auto at = static_cast<size_t>(i);
    const size_t n = pairs ? FormatLine(line, spill, time, buffer[2 * at], &buffer[2 * at + 1])
                           : FormatLine(line, spill, time, buffer[at], nullptr);
    text += n != 0 ? std::string_view(line, n) : std::string_view(spill);
  }
  return file.Write(text);
}

std::string SaveFailureText(const char* fileName, const io::WriteOutcome& outcome) {
  std::string shown;
  if (outcome) {
    shown = std::string("Saved ") + fileName + ", but";
  } else {
    shown = std::string("Could not save ") + fileName + ": " + outcome.status.Problem();
    if (outcome.earlierKept) shown += std::string("; the earlier ") + fileName + " is unchanged";
    if (!outcome.leftBehind.empty()) shown += ";";
  }
  if (!outcome.leftBehind.empty())
    shown += " a temporary file was left behind, " + outcome.leftBehind;
  return shown;
}

void CHarnessDlg::OnSaveDso() { SaveScope(kDsoFileName); }

void CHarnessDlg::OnSaveDsz() { SaveScope(kDszFileName); }

void CHarnessDlg::OnSaveTxt() {
  const io::WriteOutcome outcome = WriteCaptureText(
      kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels, &UTIL_GetSampleTime);
  if (!outcome || !outcome.leftBehind.empty())
    AfxMessageBox(SaveFailureText(kTextFileName, outcome).c_str());
}
