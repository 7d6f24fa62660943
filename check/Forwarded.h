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

namespace check {

// Runs `drive` on a dialog of the harness's in this process, its calls going to `library`.
void WithTheDialog(Channel& channel, Library& library,
                   const std::function<void(driver::Operator&)>& drive);
// How many calls the dialog has made so far.
size_t CallsAnswered();
// The answers of `function` since the `from`-th call.
std::vector<std::string> AnswersSince(size_t from, const std::string& function);
// The function of the last call since the `from`-th, or empty.
std::string LastFunctionSince(size_t from);
// Above -1: the byte a read's buffer is filled with before the library writes it (else it holds
// the dialog's capture, as the dialog's own buffer would).
void FillReads(int byte);

}  // namespace check
