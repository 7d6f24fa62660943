/*
 * Turns an explored step into one line of text and reads such a line back. Both directions take
 * their words from the same constants, VerbOf and kDialogControls, so they stay in agreement. The
 * text carries only kind and control: connected, polls and seen come back at their defaults.
 */
#include "check/ExploreStep.h"

#include "dialog/Controls.h"

namespace check {
namespace {

constexpr std::string_view kTimer = "timer", kUnplug = "unplug", kPlug = "plug";

const char* VerbOf(ExploreStep::Kind kind) {
  switch (kind) {
    case ExploreStep::Kind::Click:
      return "click";
    case ExploreStep::Kind::Tick:
      return "tick";
    case ExploreStep::Kind::Untick:
      return "untick";
    default:
      // Timer, Unplug and Plug have no verb; StepText must return for them before it builds a
      // std::string from this pointer, which must not be null.
      return nullptr;
  }
}

}  // namespace

std::string StepText(const ExploreStep& step) {
  switch (step.kind) {
    case ExploreStep::Kind::Timer:
      return std::string(kTimer);
    case ExploreStep::Kind::Unplug:
      return std::string(kUnplug);
    case ExploreStep::Kind::Plug:
      return std::string(kPlug);
    default:
      break;
  }
  for (const DialogControl& control : kDialogControls)
    if (control.id == step.control) return std::string(VerbOf(step.kind)) + " " + control.caption;
  return std::string(VerbOf(step.kind)) + " ?";
}

std::optional<ExploreStep> StepOfText(std::string_view text) {
  if (text == kTimer) return ExploreStep{ExploreStep::Kind::Timer};
  if (text == kUnplug) return ExploreStep{ExploreStep::Kind::Unplug};
  if (text == kPlug) return ExploreStep{ExploreStep::Kind::Plug};
  for (const auto kind :
       {ExploreStep::Kind::Click, ExploreStep::Kind::Tick, ExploreStep::Kind::Untick}) {
    // The space ends the verb: "tick Auto Connect" leaves "Auto Connect" to match a caption
    // exactly.
    const std::string verb = std::string(VerbOf(kind)) + " ";
    if (text.substr(0, verb.size()) != verb) continue;
    for (const DialogControl& control : kDialogControls)
      if (text.substr(verb.size()) == control.caption) return ExploreStep{kind, control.id};
  }
  return std::nullopt;
}

bool EndsTheSession(const ExploreStep& step) {
  return step.kind == ExploreStep::Kind::Click && step.control == IDOK;
}

}  // namespace check
