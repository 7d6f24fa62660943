// What a fuzz target asserts beyond "no crash": a broken property stops the run, so libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "report/Text.h"

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Whether `text` is safe to show on a terminal as lines: every byte part of a printable
// character of well-formed UTF-8 or a line end, and the last line ended.
inline bool TerminalSafe(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (bytes[i] == '\n') {
      ++i;
      continue;
    }
    uint32_t code = 0;
    const size_t n = report::PrintableCharacter(bytes + i, text.size() - i, code);
    if (n == 0) return false;
    i += n;
  }
  return text.empty() || text.back() == '\n';
}
