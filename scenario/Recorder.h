// Records the operator's session as a scenario: the harness started as a scenario starts it, the
// operator watched through the accessibility tree, and the steps that do the same written when
// the dialog ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "scenario/Driver.h"
#include "scenario/Runner.h"

namespace scenario {

// The step that expects the box with this text: `expect box "TEXT"`, or, for the two reports,
// whose figures change from run to run, `expect box like "..."` with each figure as * (their
// other parts, the model's name say, as they read).
std::string ExpectBoxStep(const std::string& text);

// The steps a change of what the dialog shows, from `before` to `after`, takes in a scenario:
// each box closed is a close box, each box opened an expect box (after a wait box when it opened
// `byItself`); when no box changed, a change the dialog made by itself (a detection ending, a
// removal) is a wait for its first changed control, bounded from `waitedMs` (how long it took
// after the step before), and expects for the others. A change an action made needs no step: the
// runner's action waits until it is handled.
std::vector<std::string> StepsForChange(const View& before, const View& after, bool byItself,
                                        long waitedMs);

// Starts the harness, records the operator's session and writes it to `file` when the dialog
// ends (or when the recording is stopped, with a comment saying so); the exit status.
int RecordSession(const std::string& file, const Options& options, Driver& driver, FILE* out);

// Stops the recording in progress at its next event: for a signal (async-signal-safe).
void StopRecording(int signal);

}  // namespace scenario
