#include "trace/TraceFormat.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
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

void AppendMicroseconds(std::string& out, int64_t ns) {
  char text[32];
  // Whole microseconds, then three decimals, by integer arithmetic: exact and locale-free.
  const int n = std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ns / 1000),
                              static_cast<long long>(ns % 1000));
  out.append(text, static_cast<size_t>(n));
}

}  // namespace

std::string PointerText(const void* pointer) {
  if (pointer == nullptr) return "NULL";
  char text[2 + 2 * sizeof(uintptr_t) + 1];
  text[0] = '0';
  text[1] = 'x';
  auto [end, ec] =
      std::to_chars(text + 2, text + sizeof text, reinterpret_cast<uintptr_t>(pointer), 16);
  return std::string(text, end);
}

std::string DoubleText(double value) {
  char text[40];
  // to_chars ignores the process locale, which the harness's toolkit may have set.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, end);
}

std::string QuotedText(const char* text) {
  if (text == nullptr) return "NULL";
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  std::string out = "\"";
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
  return out;
}

std::string BufferSummary(const unsigned char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return "{length=0}";
  char head[64];
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), buffer, static_cast<uInt>(length));
  std::snprintf(head, sizeof head, "{length=%d crc32=0x%08lx first=", length, crc);
  std::string out = head;
  for (int i = 0; i < length && i < 8; ++i) {
    if (i != 0) out += ' ';
    AppendHexByte(out, buffer[i]);
  }
  out += '}';
  return out;
}

std::string TraceLine(int64_t monotonicNs, pid_t tid, std::string_view call,
                      std::string_view result, int64_t durationNs) {
  char stamp[64];
  const int n = std::snprintf(
      stamp, sizeof stamp, "%lld.%09lld tid=%d ", static_cast<long long>(monotonicNs / 1000000000),
      static_cast<long long>(monotonicNs % 1000000000), static_cast<int>(tid));
  std::string line(stamp, static_cast<size_t>(n));
  line.append(call).append(" = ").append(result).append(" (");
  AppendMicroseconds(line, durationNs);
  line += " us)\n";
  return line;
}

}  // namespace trace
