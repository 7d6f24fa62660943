// A scenario: the steps a tester writes, one a line, that drive the dialog as an operator does and
// say what it must show. Reading a file into steps is pure; running them is Runner's.
#pragma once

#include <string>
#include <vector>

namespace scenario {

enum class Action {
  SimSettings,     // sim KEY=VALUE... (sim set KEY=VALUE... alike): at start, or while it runs
  SimPlug,         // sim plug
  SimUnplug,       // sim unplug
  Start,           // start
  Click,           // click NAME
  Tick,            // tick NAME
  Untick,          // untick NAME
  CloseBox,        // close box
  ExpectBox,       // expect box "TEXT" | expect box "CAPTION" "TEXT" | expect box like "GLOB"
  ExpectNoBox,     // expect no box
  ExpectState,     // expect enabled|disabled|ticked|unticked NAME[, NAME...]
  WaitState,       // wait enabled|disabled|ticked|unticked NAME [Ns]
  WaitBox,         // wait box [Ns]
  ExpectFile,      // expect file NAME [lines N | bytes N]
  ExpectNoFile,    // expect no file NAME
  ExpectCall,      // expect call FUNCTION
  ExpectExit,      // expect exit N [Ns]
  AllowOffRecord,  // allow off-record: a replay's calls off its record are reported, not failed
};

// Whether a step of this kind acts on the dialog or looks at it: a scenario that ran none of
// them judged nothing.
bool ActsOnTheDialog(Action action);

// The dialog's controls, by the names the accessibility tree gives them, in tab order.
const std::vector<std::string>& ControlNames();

enum class State { Enabled, Disabled, Ticked, Unticked };
const char* StateName(State state);

struct Step {
  int line = 0;
  std::string text;    // the line as written, without `try` and the comment
  bool tried = false;  // `try`: a failure is reported and the scenario goes on
  Action action = Action::Start;
  std::vector<std::string> names;  // controls, or the file, or the function
  std::string settings;            // for the sim steps: the settings as written
  std::string caption, boxText;    // expect box; caption empty: any caption
  bool pattern = false;            // expect box like: boxText is a glob pattern
  State state = State::Enabled;
  std::string measure;  // expect file: "lines", "bytes" or empty
  long count = 0;       // expect file's count, expect exit's status
  int boundMs = 5000;   // how long a wait may take
};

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

// The steps, spelled as a scenario writes them, for the manual and the help text.
const char* Grammar();

}  // namespace scenario
