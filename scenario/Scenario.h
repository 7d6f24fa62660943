// A scenario: the steps a tester writes, one a line, that drive the dialog as an operator does and
// say what it must show. Reading a file into steps is pure; running them is Runner's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// The kinds of step; the forms each takes, as a scenario writes them, are StepForms().
enum class Action {
  SimSettings,
  SimPlug,
  SimUnplug,
  Start,
  Click,
  Tick,
  Untick,
  CloseBox,
  ExpectBox,
  ExpectNoBox,
  ExpectState,
  WaitState,
  WaitBox,
  ExpectFile,
  ExpectNoFile,
  ExpectCall,
  ExpectCalls,
  ExpectExit,
  Unplug,
  Plug,
  Picture,
  WatchLibrary,
  AllowOffRecord,  // the last: a test counts the kinds by it
};

// Whether a step of this kind acts on the dialog or looks at it: a scenario that ran none of
// them judged nothing.
bool ActsOnTheDialog(Action action);

// Whether a step of this kind opens the window of calls that the expect call steps after it
// look at: it acts on the dialog or on the instrument, so the calls from its start on are its.
bool OpensCallWindow(Action action);

// The dialog's controls, by the names the accessibility tree gives them, in tab order.
const std::vector<std::string>& ControlNames();

enum class State { Enabled, Disabled, Ticked, Unticked };
const char* StateName(State state);

struct Step {
  int line = 0;
  std::string text;    // the line as written, without `try` and the comment
  bool tried = false;  // `try`: a failure is reported and the scenario goes on
  // `if box "TEXT" STEP` (and `close box if any`): the step runs only when the newest open box
  // shows this text (matches this pattern), else it is not needed.
  bool conditional = false;
  std::string ifText;
  bool ifPattern = false;
  Action action = Action::Start;
  std::vector<std::string> names;  // controls, or the file, or the function
  std::string settings;            // for the sim steps: the settings as written
  std::string caption, boxText;    // expect box (caption empty: any), or expect file's line
  bool pattern = false;            // ... like: boxText is a glob pattern
  State state = State::Enabled;
  std::string measure;  // expect file: "lines", "bytes", "line" or empty
  bool more = false;    // expect file's bytes >N: more than N, not exactly
  long count = 0;       // expect file's count or line, expect exit's status, expect calls' N
  // expect call FUNCTION(ARGUMENTS) = RESULT: the arguments and the result as the trace writes
  // them, `*` standing for any text within one; without them, any arguments or result.
  bool hasArguments = false, hasResult = false;
  std::string arguments, result;
  int boundMs = 5000;  // how long a wait may take
  int withinMs = 0;    // click, tick, untick, close box, unplug, plug: how long it may take;
                       // 0: no bound
};

// How long a bench command (unplug, plug) may take unless its step says: time for a person at
// the bench to pull or plug a cable.
constexpr int kBenchCommandBoundMs = 60000;

struct Parsed {
  std::vector<Step> steps;
  std::vector<std::string> problems;  // "line N: ..." for each line that is not a step
};

// Reads a scenario's text; a line that is not a step is a problem that names the line.
Parsed Parse(const std::string& text);

// A quoted text with its escapes undone (\n, \", \\), as the steps write texts.
std::string Unquoted(const std::string& quoted);
// A text as a step writes it: quoted, with line ends and quotes escaped.
std::string Quoted(const std::string& text);

// The line that reads back as `step`: its words, texts quoted as the reader takes them, a wait's
// bound always, another bound or duration only where it is not the default. What a program writes
// as a scenario is written through this.
std::string StepLine(const Step& step);

// Every form a step takes, in the order the help gives them: the kind of step, its words and the
// shape of its arguments as a scenario writes them, and its line in the help. The help text, the
// manual page's list and the README's table are this list (a test holds them to it); the runner
// handles each kind in a switch without a default, so a kind it does not handle does not compile.
struct StepForm {
  Action action;
  const char* form;  // "expect box like \"GLOB\""
  const char* help;
};
const std::vector<StepForm>& StepForms();

// Whether a traced call (its arguments and result as the trace writes them) is one that an expect
// call step names: each argument in turn, `*` for any text within it, numbers equal by value
// (0.06 is 0.059999999999999998).
bool CallMatches(const Step& step, std::string_view arguments, std::string_view result);

// The steps, spelled as a scenario writes them, for the manual and the help text.
std::string Grammar();

}  // namespace scenario
