// The 17 functions by name, and what one call of the dialog's answered: what the forwarders keep
// of each call and the observer of a session's steps reads.
#pragma once

#include <cstdint>
#include <string>

#include "instrument/InstrumentLibrary.h"

namespace check {

// The 17 functions by name, so that a misspelt one does not compile.
enum class Function {
#define CHECK_FUNCTION_ID(result, name, parameters, arguments) name,
  INSTRUMENT_FUNCTIONS(CHECK_FUNCTION_ID)
#undef CHECK_FUNCTION_ID
};
const char* FunctionName(Function function);

// What one call answered the dialog: as a number (a count, a frequency, a result; a pointer's
// address, which is also kept whole), and as the reports show it.
struct Answer {
  Function function;
  double value = 0;
  const void* pointer = nullptr;  // a handle's or a text's, as answered
  std::string text;
  std::string call;     // the call as the channel told it, its arguments with it
  double ms = 0;        // how long it took
  uint64_t digest = 0;  // a read that answered nonzero: its capture's (FNV-1a), else 0
};

}  // namespace check
