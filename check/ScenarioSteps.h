// The steps the checker writes into the scenarios it makes (the explorer's of a failure, the
// comparison's of a divergence), as the scenario library writes them; for check/'s own sources.
#pragma once

#include <string>

#include "scenario/Scenario.h"

namespace check {

// A step of `action` on the control or file `name`; a bench command's with its bound.
scenario::Step ScenarioStep(scenario::Action action, std::string name = {});
// `close box if any`.
scenario::Step CloseBoxIfAny();

}  // namespace check
