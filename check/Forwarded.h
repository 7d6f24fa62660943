// The harness's dialog run in this process on the offscreen platform, the 17 functions it calls
// forwarded to the library under test (each call told to the checker, the capture in guarded
// buffers): for the code that drives it, the groups on the dialog's paths and the explorer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/Answer.h"
#include "check/Child.h"
#include "driver/DialogDriver.h"
#include "instrument/InstrumentLibrary.h"

namespace check {

// Runs `drive` on a dialog of the harness's in this process, its calls going to `library`.
void WithTheDialog(Channel& channel, Library& library,
                   const std::function<void(driver::Operator&)>& drive);

// How many calls the dialog has made so far.
size_t CallsAnswered();
// Every answer since the `from`-th call, in order.
std::vector<Answer> AnswersFrom(size_t from);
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
