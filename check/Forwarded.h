// The harness's dialog run in this process on the offscreen platform, the 17 functions it calls
// forwarded to the library under test (each call told to the checker, the capture in guarded
// buffers): for the code that drives it, the groups on the dialog's paths and the explorer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "check/Child.h"
#include "driver/DialogDriver.h"
#include "instrument/InstrumentLibrary.h"

namespace check {

// Runs `drive` on a dialog of the harness's in this process, its calls going to `library`.
void WithTheDialog(Channel& channel, Library& library,
                   const std::function<void(driver::Operator&)>& drive);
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
};

// How many calls the dialog has made so far.
size_t CallsAnswered();
// The answers of `function` since the `from`-th call.
std::vector<Answer> AnswersSince(size_t from, Function function);
// The function of the last call since the `from`-th, or empty.
std::string LastFunctionSince(size_t from);
// Above -1: the byte a read's buffer is filled with before the library writes it (else it holds
// the dialog's capture, as the dialog's own buffer would).
void FillReads(int byte);
// The last call's answer (there is one once CallsAnswered() is above 0).
const Answer& LastAnswer();
// Told of each forwarded call before it is made (false) and once it has answered (true); null
// for none.
void WatchCalls(std::function<void(Function function, bool answered)> watch);
// The guarded buffer the dialog's reads go through from now on; the one before.
GuardedBuffer* GuardReadsWith(GuardedBuffer* guard);

// Connect clicked, and the detection wait on the dialog's timer let run: empty once the dialog is
// connected, else why not.
std::string ConnectTheDialog(driver::Operator& dialog);
// For a group that needs the device open: the dialog connected first (the connect group judges
// how), and when it did not, every check of `group` skipped with the reason. Whether it did.
bool ConnectedOrSkipped(Channel& channel, driver::Operator& dialog, GroupId group);

}  // namespace check
