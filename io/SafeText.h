// Text built in a fixed buffer with stores alone: what a signal handler may use (the tracer's
// fault line, the checker's child telling a touch past its buffer). Past the buffer's end the
// rest is cut, and "..." ends it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace io {

class SafeText {
 public:
  void Add(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  void Put(char c) {
    if (m_length < sizeof m_text - 5) m_text[m_length++] = c;
  }
  void Decimal(uint64_t value, bool negative = false) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (negative) Put('-');
    while (n > 0) Put(digits[--n]);
  }
  void Hex(uint64_t value, int least = 1) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0 || n < least);
    while (n > 0) Put(digits[--n]);
  }
  // The text as a line: "..." where it was cut, and a line feed; its length in `length`.
  const char* Line(size_t& length) {
    if (m_length >= sizeof m_text - 5) {
      for (const char c : {'.', '.', '.'}) m_text[m_length++] = c;
    }
    m_text[m_length++] = '\n';
    length = m_length;
    return m_text;
  }

 private:
  char m_text[4096];
  size_t m_length = 0;
};

}  // namespace io
