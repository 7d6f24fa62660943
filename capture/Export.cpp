// The three exports of a capture.
#include "capture/Export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/Capture.h"
#include "dialog/HarnessDlg.h"
#include "framework/Format.h"
#include "instrument/InstrumentLibrary.h"

namespace {

constexpr std::string_view kTwoChannelHeader = "Time(us)\tCH1(V)\tCH2(V)\r\n";
constexpr std::string_view kOneChannelHeader = "Time(us)\tCH1(V)\r\n";

// Where the text really goes: through a symbolic link to its target, as opening it would.
std::string TargetPath(const char* fileName) {
  struct stat link {};
  if (lstat(fileName, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = realpath(fileName, nullptr)) {
      std::string target = resolved;
      std::free(resolved);
      return target;
    }
  }
  return fileName;
}

// A temporary file beside `target`, with the mode the finished file should have: an existing
// file's own, otherwise what creating it would give. -1 when the file could not be written.
int CreateTemporary(const std::string& target, std::string& temporary) {
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists) {
    if (!S_ISREG(existing.st_mode)) return -1;
    // Opening without truncating tells whether the file may be written, and changes nothing.
    const int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return -1;
    close(probe);
  }
  temporary = target + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  mode_t mode = 0;
  if (exists) {
    mode = existing.st_mode & 07777;
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only a privileged process can hand a file to another owner; the mode still carries over.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  return fd;
}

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

bool WriteCaptureText(const char* fileName, const unsigned char* buffer, int (*activeChannels)(),
                      double (*sampleTime)(int)) {
  const std::string target = TargetPath(fileName);
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) return false;
  std::FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }

  const bool pairs = activeChannels() == 2;
  const std::string_view header = pairs ? kTwoChannelHeader : kOneChannelHeader;
  bool ok = std::fwrite(header.data(), 1, header.size(), stream) == header.size();
  std::string line;
  const int lines = pairs ? kCaptureBytes / 2 : kCaptureBytes;
  for (int i = 0; i < lines && ok; ++i) {
    if (pairs) {
      const unsigned char ch1 = buffer[2 * i];
      const unsigned char ch2 = buffer[2 * i + 1];
      AppendLine(line, sampleTime(i), ch1, &ch2);
    } else {
      AppendLine(line, sampleTime(i), buffer[i], nullptr);
    }
    ok = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  }
  ok = ok && std::fflush(stream) == 0 && fsync(fd) == 0;
  ok = std::fclose(stream) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

void CHarnessDlg::OnSaveDso() { SaveScope(kDsoFileName); }

void CHarnessDlg::OnSaveDsz() { SaveScope(kDszFileName); }

void CHarnessDlg::OnSaveTxt() {
  WriteCaptureText(kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels, &UTIL_GetSampleTime);
}
