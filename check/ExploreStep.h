// One step of an explored session, as the explorer draws, replays and shrinks it: a click, a tick
// or an untick of one of the dialog's controls, a tick of its detection timer, an unplug or a
// plug. It becomes text only where it leaves the program (a report, a scenario) and on the
// channel between the session's child and the checker, where it is read back at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/Bounds.h"

namespace check {

// What a step showed the operator or what the library answered the dialog in it (check/Observe.h
// makes them): its form, which two good builds share, and its exact value.
struct Fact {
  std::string key;    // "call", "controls", "box", "file capture.txt"
  std::string form;   // what two good builds share
  std::string exact;  // the value itself
  friend bool operator==(const Fact&, const Fact&) = default;
};

struct ExploreStep {
  enum class Kind { Click, Tick, Untick, Timer, Unplug, Plug };
  Kind kind = Kind::Timer;
  int control = 0;         // the control's id (dialog/ControlIds.h), for a click, tick or untick
  bool connected = false;  // what it did: the dialog was connected after it and not before
  int polls = 0;           // then: the detection polls the library took since it was last connected
  std::vector<Fact> seen{};  // what it showed and what was answered, when the session observes

  // The same step, whatever it did.
  friend bool operator==(const ExploreStep& a, const ExploreStep& b) {
    return a.kind == b.kind && a.control == b.control;
  }
};

// The step as the scenario language writes it ("click Read USB", "tick Auto Connect", "unplug"),
// and the explorer's own "timer" for a tick of the detection timer.
std::string StepText(const ExploreStep& step);
// The step `text` names, or none.
std::optional<ExploreStep> StepOfText(std::string_view text);
// Whether the step is the click of OK, which ends the session.
bool EndsTheSession(const ExploreStep& step);

// How long the real dialog, on its own timer, is waited for to connect after a step that
// connected the explorer's: the detection polls the library took, a second apart, one more, and a
// margin for a busy machine; and after a plug whose arrival the explorer's did not see connect,
// all the polls the dialog makes. The scenario waits so, and so does the checker's own replay.
inline constexpr int kConnectMarginMs = 5000;
inline constexpr int kArrivalWaitMs = (kDetectPolls + 1) * 1000 + kConnectMarginMs;
inline int ConnectWaitMs(const ExploreStep& step) {
  return (step.polls + 1) * 1000 + kConnectMarginMs;
}

}  // namespace check
