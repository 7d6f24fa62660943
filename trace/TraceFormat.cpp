/*
 * Turns pointers, doubles, texts, buffers and times into the text of trace lines. The Append
 * functions do the work on a string the caller owns and only add to its end, so a line grows from
 * left to right in the order of the calls. The functions that return a string wrap them around a
 * fresh one. No state is kept between calls.
 */
#include "trace/TraceFormat.h"

#include <zlib.h>

#include "report/Text.h"

#include <charconv>
#include <cstring>

namespace trace {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// `value` in decimal with at least `digits` digits, zeros in front.
void AppendPadded(std::string& out, long long value, int digits) {
  // The longest value, a minus sign and 19 digits, fits, so the error code needs no check.
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  for (auto n = end - text; n < digits; ++n) out += '0';
  out.append(text, end);
}

}  // namespace

void AppendInteger(std::string& out, long long value) { AppendPadded(out, value, 1); }

void AppendPointer(std::string& out, const void* pointer) {
  if (pointer == nullptr) {
    out += "NULL";
    return;
  }
  // Room for "0x" and two digits per byte of an address; the text is appended by its end, so no
  // terminator is needed.
  char text[2 + 2 * sizeof(uintptr_t)];
  text[0] = '0';
  text[1] = 'x';
  auto [end, ec] =
      std::to_chars(text + 2, text + sizeof text, reinterpret_cast<uintptr_t>(pointer), 16);
  out.append(text, end);
}

void AppendDouble(std::string& out, double value) {
  char text[40];
  // to_chars ignores the process locale, which the harness's toolkit may have set.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  out.append(text, end);
}

void AppendQuoted(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "NULL";
    return;
  }
  // The one escaping of untrusted text, which the tools' reports use too.
  out += '"';
  report::AppendEscaped(out, text, true);
  out += '"';
}

void AppendSummary(std::string& out, const unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) {
    out += "{length=0}";
    return;
  }
  // The inner call yields zlib's starting value; the cast keeps the length because zero and
  // negative ones have returned above.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), buffer, static_cast<uInt>(length));
  out += "{length=";
  AppendInteger(out, length);
  out += " crc32=0x";
  // From the top four bits down, always eight digits: a checksum of 0x2a is written 0000002a.
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(crc >> shift) & 15];
  out += " first=";
  for (int i = 0; i < length && i < 8; ++i) {
    if (i != 0) out += ' ';
    AppendHexByte(out, buffer[i]);
  }
  out += '}';
}

void AppendBytes(std::string& out, const unsigned char* buffer, int length) {
  // A null buffer or a length of zero or less appends nothing.
  for (int i = 0; buffer != nullptr && i < length; ++i) AppendHexByte(out, buffer[i]);
}

void AppendStamp(std::string& out, int64_t monotonicNs, pid_t tid) {
  AppendInteger(out, monotonicNs / 1000000000);
  out += '.';
  // The zeros in front carry the value: 5000000042 ns gives 5 and 42, written 5.000000042. The
  // reader insists on exactly nine decimals.
  AppendPadded(out, monotonicNs % 1000000000, 9);
  out += kThreadMark;
  AppendInteger(out, tid);
  out += ' ';
}

void AppendDuration(std::string& out, int64_t durationNs) {
  // Whole microseconds, then three decimals, by integer arithmetic: exact and locale-free.
  out += kDurationMark;
  AppendInteger(out, durationNs / 1000);
  out += '.';
  // 5007 ns becomes 5.007; without the padding it would read 5.7.
  AppendPadded(out, durationNs % 1000, 3);
  out += kMicrosecondsMark;
  out += '\n';
}

std::string PointerText(const void* pointer) {
  std::string out;
  AppendPointer(out, pointer);
  return out;
}

std::string DoubleText(double value) {
  std::string out;
  AppendDouble(out, value);
  return out;
}

std::string QuotedText(const char* text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string BufferSummary(const unsigned char* buffer, int length) {
  std::string out;
  AppendSummary(out, buffer, length);
  return out;
}

std::string BufferBytes(const unsigned char* buffer, int length) {
  std::string out;
  AppendBytes(out, buffer, length);
  return out;
}

std::string TraceLine(int64_t monotonicNs, pid_t tid, std::string_view call,
                      std::string_view result, int64_t durationNs) {
  std::string line;
  AppendStamp(line, monotonicNs, tid);
  line.append(call).append(kResultMark).append(result);
  AppendDuration(line, durationNs);
  return line;
}

std::string HeaderLine(const char* library, pid_t pid, bool buffers) {
  // Starting from a std::string makes each + a concatenation, not arithmetic on char pointers. The
  // library's name must not be null.
  return std::string(kHeaderMark) + library + kInProcessMark + std::to_string(pid) +
         (buffers ? kWithBuffersMark : "") + "\n";
}

}  // namespace trace
