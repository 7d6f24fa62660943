#include "trace/TraceFormat.h"

#include <zlib.h>

#include <charconv>
#include <cstring>

namespace trace {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Length of the well-formed UTF-8 sequence of a printable character at `p`, or 0.
size_t PrintableUtf8(const unsigned char* p, size_t left) {
  unsigned c = p[0];
  size_t n;
  uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool control = code >= 0x80 && code <= 0x9F;  // C1 controls: not printable either
  // Embeddings, overrides and isolates would reorder what a terminal shows of the rest of the line.
  const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  if (overlong || surrogate || control || bidi || code > 0x10FFFF) return 0;
  return n;
}

// `value` in decimal with at least `digits` digits, zeros in front.
void AppendPadded(std::string& out, long long value, int digits) {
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
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  out += '"';
  for (size_t i = 0; i < length;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t n = PrintableUtf8(p + i, length - i); n != 0) {
      out.append(text + i, n);
      i += n;
      continue;
    } else {
      out += "\\x";
      AppendHexByte(out, c);
    }
    ++i;
  }
  out += '"';
}

void AppendSummary(std::string& out, const unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) {
    out += "{length=0}";
    return;
  }
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), buffer, static_cast<uInt>(length));
  out += "{length=";
  AppendInteger(out, length);
  out += " crc32=0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(crc >> shift) & 15];
  out += " first=";
  for (int i = 0; i < length && i < 8; ++i) {
    if (i != 0) out += ' ';
    AppendHexByte(out, buffer[i]);
  }
  out += '}';
}

void AppendBytes(std::string& out, const unsigned char* buffer, int length) {
  for (int i = 0; buffer != nullptr && i < length; ++i) AppendHexByte(out, buffer[i]);
}

void AppendStamp(std::string& out, int64_t monotonicNs, pid_t tid) {
  AppendInteger(out, monotonicNs / 1000000000);
  out += '.';
  AppendPadded(out, monotonicNs % 1000000000, 9);
  out += " tid=";
  AppendInteger(out, tid);
  out += ' ';
}

void AppendDuration(std::string& out, int64_t durationNs) {
  // Whole microseconds, then three decimals, by integer arithmetic: exact and locale-free.
  out += " (";
  AppendInteger(out, durationNs / 1000);
  out += '.';
  AppendPadded(out, durationNs % 1000, 3);
  out += " us)\n";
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
  line.append(call).append(" = ").append(result);
  AppendDuration(line, durationNs);
  return line;
}

}  // namespace trace
