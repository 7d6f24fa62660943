/*
 * Turns a scenario's text into a list of steps, and writes a step back as one line of the same
 * grammar. Parse reads line by line: comment and `try` come off first, then ParseIf or ParseStep
 * picks a parser by the first word. These helpers fill one Step and return a problem as text,
 * where an empty text means success, so a bad line costs only its own step. Quoted and TakeQuoted,
 * like Duration and Bound, are pairs that must stay in agreement, or StepLine's output no longer
 * parses. CallMatches compares a traced call with what an `expect call` step wrote.
 */
#include "scenario/Scenario.h"

#include "dialog/Controls.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "instrument/InstrumentLibrary.h"
#include "io/Number.h"
#include "report/Text.h"
#include "trace/TraceRead.h"

namespace scenario {
namespace {

// The upper limit for each duration that Bound reads, in seconds. It also keeps the result, at
// most 600000 ms, well inside an int.
constexpr double kLongestWaitS = 600;

// Carriage returns count as blanks here, so a file with CRLF line ends reads like one with LF.
// Blanks inside the text stay, and a text of nothing but blanks becomes empty.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The first word and what follows it, trimmed (`rest` may be `text` itself).
std::string FirstWord(const std::string& text, std::string& rest) {
  // The order matters when `rest` is `text` itself: the first word is copied out before `rest` is
  // written, and `text` is not read after that. A text that starts with a blank gives an empty
  // first word, so callers pass trimmed text.
  const size_t blank = text.find_first_of(" \t");
  std::string first = text.substr(0, blank);
  rest = blank == std::string::npos ? "" : Trimmed(text.substr(blank));
  return first;
}

// The line without its comment: a # outside quotes starts one.
std::string WithoutComment(const std::string& line) {
  // Follows the quotes by the same escape rule as TakeQuoted, so both agree on where a text ends.
  // In `expect box "Port #1" # note` the first # is kept and the second one cuts the line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (quoted && line[i] == '\\') {
      // Skips the escaped character, so that \" inside a text does not count as its closing quote.
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Takes a quoted text from the front of `rest` (escapes undone); false, with the problem, when
// there is none or it is not closed.
bool TakeQuoted(std::string& rest, std::string& text, std::string& problem) {
  // `rest` must already be trimmed, as the quote is looked for at its very first character. `rest`
  // changes only on success; after a failure `text` may hold the part read so far.
  if (rest.empty() || rest[0] != '"') {
    problem = "a quoted text is expected (\"...\")";
    return false;
  }
  text.clear();
  for (size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      // What follows the closing quote is trimmed, so a caller can test `rest` for empty or take a
      // second quoted text right away.
      rest = Trimmed(rest.substr(i + 1));
      return true;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, and the closing quote cannot
    // follow, so this ends as a quote that is never closed.
    if (++i == rest.size()) break;
    switch (rest[i]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case '"':
      case '\\':
        text += rest[i];
        break;
      case 'x':
        // Exactly two hex digits are taken: \x41 gives the byte 0x41, and in \x412 the 2 is
        // ordinary text. The size test keeps both digits inside `rest`.
        if (i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2])) != 0) {
          unsigned char byte = 0;
          io::WholeNumber(std::string_view(rest).substr(i + 1, 2), byte, 16);
          text += static_cast<char>(byte);
          // Moves to the second digit; the loop's own step then goes past it.
          i += 2;
          break;
        }
        // An \x without two hex digits is reported as an unknown escape instead of being kept as
        // text.
        [[fallthrough]];
      default:
        problem = std::string("unknown escape \\") + rest[i] +
                  " (a text takes \\n, \\t, \\\", \\\\ and \\xNN)";
        return false;
    }
  }
  problem = "a quote that is never closed";
  return false;
}

// "5s", "0.5s": a bound in milliseconds.
bool Bound(const std::string& word, int& ms) {
  // Must be tested before the plain `s`, because "200ms" ends in s too and would be read as the
  // seconds "200m". The size test asks for at least one character before the unit.
  if (word.size() > 2 && word.compare(word.size() - 2, 2, "ms") == 0) {
    // "200ms": the same in milliseconds.
    double millis = 0;
    // `ms` is written only once the value has passed the tests, so a caller's default survives a
    // word that is no duration. The finite test is needed for a NaN, which would pass both range
    // comparisons.
    if (!io::WholeNumber(std::string_view(word).substr(0, word.size() - 2), millis) ||
        !std::isfinite(millis) || millis < 0 || millis > kLongestWaitS * 1000.0)
      return false;
    // Rounds to whole milliseconds, so a tiny value such as 0.4ms becomes 0. TakeWithin refuses
    // that 0 on its own.
    ms = static_cast<int>(std::lround(millis));
    return true;
  }
  if (word.size() < 2 || word.back() != 's') return false;
  double seconds = 0;
  if (!io::WholeNumber(std::string_view(word).substr(0, word.size() - 1), seconds) ||
      !std::isfinite(seconds) || seconds < 0 || seconds > kLongestWaitS)
    return false;
  // Rounding rather than cutting keeps decimal fractions exact: 0.2s gives 200 even if the product
  // lands just below it.
  ms = static_cast<int>(std::lround(seconds * 1000));
  return true;
}

// Takes a trailing "within DURATION" off `rest`, if there is one: false, with the problem, when it
// is there but no duration.
bool TakeWithin(std::string& rest, int& ms, std::string& problem) {
  // The last " within " counts, with a blank on both sides, so the word must have something before
  // it. Without one this succeeds and leaves `ms` at the caller's value.
  const size_t at = rest.rfind(" within ");
  if (at == std::string::npos) return true;
  // The 8 is the length of " within ". Everything after it must be one duration: "Start within 2s"
  // leaves "Start" in `rest` and 2000 in `ms`.
  if (!Bound(Trimmed(rest.substr(at + 8)), ms) || ms == 0) {
    problem = "within takes a duration above 0 (200ms, 0.2s)";
    return false;
  }
  rest = Trimmed(rest.substr(0, at));
  return true;
}

// Takes a trailing bound ("... 5s") off `rest`, if there is one.
bool TakeBound(std::string& rest, int& ms) {
  // Only the last word can be a bound. "Start 5s" becomes "Start" with 5000 ms, while "Start 5"
  // has no unit and stays whole, with `ms` untouched. Most callers ignore the result because a
  // bound is optional.
  const size_t blank = rest.find_last_of(" \t");
  const std::string last = blank == std::string::npos ? rest : rest.substr(blank + 1);
  if (!Bound(last, ms)) return false;
  rest = blank == std::string::npos ? "" : Trimmed(rest.substr(0, blank));
  return true;
}

// A count as the steps write it: zero or more. A negative number is refused only after it was
// stored, so `value` means nothing when this returns false.
bool Whole(const std::string& word, long& value) {
  return io::WholeNumber(word, value) && value >= 0;
}

// Compares with StateName's own words, so the parser and StepLine cannot drift apart. `state`
// stays as it was when the word names none, which lets ParseExpect go on to its other kinds.
bool StateNamed(const std::string& word, State& state) {
  for (const State each : {State::Enabled, State::Disabled, State::Ticked, State::Unticked})
    if (word == StateName(each)) {
      state = each;
      return true;
    }
  return false;
}

// The whole caption must match, with its letter case and inner blanks.
bool IsControl(const std::string& name) {
  const std::vector<std::string>& names = ControlNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Why `name` is no control of the dialog, or empty.
std::string ControlProblem(const std::string& name) {
  if (IsControl(name)) return {};
  std::string problem = "no control named '" + name + "'";
  // A bound written without its unit reads as part of the name.
  const size_t blank = name.find_last_of(" \t");
  // For "Start 5", TakeBound found no unit and left the 5 in the name. The last word consists of
  // digits and dots only, so the message suggests 5s.
  if (blank != std::string::npos &&
      name.find_first_not_of("0123456789.", blank + 1) == std::string::npos)
    problem += " (a bound is written with its unit: " + name.substr(blank + 1) + "s)";
  // The message ends with the full list of captions, so the writer of a scenario can pick the
  // right one without looking it up.
  std::string all;
  for (const std::string& each : ControlNames()) all += (all.empty() ? "" : ", ") + each;
  return problem + "; the controls are " + all;
}

// Splits at commas only, so a name may contain blanks. Two commas in a row give an empty name,
// which ParseExpect refuses.
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.push_back(Trimmed(name));
  return names;
}

// Checks the name against the same macro list that declares the library's functions, so a function
// added there is known here too.
bool IsFunction(const std::string& name) {
// INSTRUMENT_FUNCTIONS applies this to each of its entries; the # makes the function's name a
// string and the trailing comma separates the initializers. It is undefined right after use.
#define SCENARIO_NAME(result, function, parameters, arguments) #function,
  static const std::vector<std::string> names = {INSTRUMENT_FUNCTIONS(SCENARIO_NAME)};
#undef SCENARIO_NAME
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What is wrong with the step, or empty.
std::string ParseSim(const std::string& rest, Step& step) {
  // Plug and unplug are tested first, since all other words would be taken as settings.
  if (rest == "plug" || rest == "unplug") {
    step.action = rest == "plug" ? Action::SimPlug : Action::SimUnplug;
    return {};
  }
  std::string settings;
  const std::string first = FirstWord(rest, settings);
  step.action = Action::SimSettings;
  // `sim set KEY=VALUE` and `sim KEY=VALUE` become the same step, and StepLine writes both without
  // the `set`. A lone `set` leaves the settings empty and is refused.
  step.settings = first == "set" ? settings : rest;
  return step.settings.empty() ? "sim takes KEY=VALUE settings, plug or unplug" : "";
}

// Takes a leading `like` (a pattern follows) from `rest`: whether there was one.
bool TakeLike(std::string& rest) {
  // A blank must follow, so a word that merely begins with "like" is not taken. The size test
  // comes before rest[4] is read.
  if (rest.rfind("like", 0) != 0 || rest.size() <= 4 || (rest[4] != ' ' && rest[4] != '\t'))
    return false;
  rest = Trimmed(rest.substr(4));
  return true;
}

// One text is the box's text; with two, the first is its caption. `expect box "Error" "No device"`
// first puts Error in boxText, then moves it to the caption and reads No device as the text.
std::string ParseBox(std::string rest, Step& step) {
  std::string problem;
  step.action = Action::ExpectBox;
  step.pattern = TakeLike(rest);
  if (!TakeQuoted(rest, step.boxText, problem)) return problem;
  // A pattern takes no caption, so a second text after `like` falls through to the message about
  // leftover words.
  if (!rest.empty() && !step.pattern) {
    step.caption = step.boxText;
    if (!TakeQuoted(rest, step.boxText, problem)) return problem;
  }
  return rest.empty() ? "" : "after the box's text: " + rest;
}

// What follows `expect file NAME line`: N "TEXT", or N like "GLOB" (one line, counted from 1,
// without its line end).
std::string ParseLine(const std::string& words, Step& step) {
  std::string rest, problem;
  if (!Whole(FirstWord(words, rest), step.count) || step.count < 1)
    return "line takes a line's number, from 1";
  step.pattern = TakeLike(rest);
  if (rest.empty()) return "line N takes the line's \"TEXT\", or like \"GLOB\"";
  if (!TakeQuoted(rest, step.boxText, problem)) return problem;
  return rest.empty() ? "" : "after the line's text: " + rest;
}

// Serves both `expect file` and `expect no file`; the caller sets the action beforehand. A name
// with blanks has to be quoted, since otherwise it ends at the first blank.
std::string ParseFile(std::string rest, Step& step) {
  std::string problem;
  std::string name;
  if (!rest.empty() && rest[0] == '"') {
    if (!TakeQuoted(rest, name, problem)) return problem;
  } else {
    name = FirstWord(rest, rest);
  }
  if (name.empty()) return "expect file takes a file name";
  // Only what the harness left in its own folder is looked at.
  if (name[0] == '/')
    return "expect file takes a name in the harness's folder, not an absolute path";
  // Looks at the name one path part at a time, and only a part that is exactly `..` is refused:
  // "a/../b" fails, "log..txt" passes. The loop runs up to and including the size so that the last
  // part, which has no slash after it, is compared as well.
  for (size_t start = 0; start <= name.size();) {
    const size_t slash = std::min(name.find('/', start), name.size());
    if (name.compare(start, slash - start, "..") == 0)
      return "expect file takes a name in the harness's folder, without ..";
    start = slash + 1;
  }
  step.names = {name};
  // Without a measure the step asks only about the file itself, and `measure` stays empty;
  // StepLine relies on that.
  if (rest.empty()) return {};
  std::string count;
  step.measure = FirstWord(rest, count);
  if (step.measure == "line") return ParseLine(count, step);
  // bytes >N: a lower bound, for a file whose exact size is the library's to choose.
  if (step.measure == "bytes" && !count.empty() && count[0] == '>') {
    // The > is taken off so that Whole sees a bare number: `bytes >100` gives a count of 100 with
    // `more` set.
    step.more = true;
    count.erase(0, 1);
  }
  if ((step.measure != "lines" && step.measure != "bytes") || !Whole(count, step.count))
    return "after the file's name: lines N, bytes N, bytes >N or line N \"TEXT\"";
  return {};
}

// The step's function, or why `name` is none of the library's.
std::string FunctionProblem(const std::string& name, Step& step) {
  // The name is stored before it is checked; a step with a problem is dropped by Parse, so an
  // unknown name does not get through.
  step.names = {name};
  return IsFunction(name) ? ""
                          : "'" + name + "' is none of the library's " +
                                std::to_string(kInstrumentFunctionCount) + " functions";
}

// expect call FUNCTION, FUNCTION(ARGUMENTS), either with = RESULT.
std::string ParseCall(const std::string& rest, Step& step) {
  // `USB_Read(buffer=*, length=2048) = 1` is cut into the function USB_Read, the arguments between
  // the parentheses as one raw text, and the result 1. The arguments are split only in
  // CallMatches.
  step.action = Action::ExpectCall;
  const size_t end = rest.find_first_of("( \t=");
  std::string after = end == std::string::npos ? "" : Trimmed(rest.substr(end));
  if (std::string problem = FunctionProblem(rest.substr(0, end), step); !problem.empty())
    return problem;
  if (!after.empty() && after[0] == '(') {
    // Written as the trace writes a call.
    const size_t close = trace::ClosingParenthesis(after, 0);
    if (close == std::string::npos) return "the call's arguments are not closed with )";
    // A flag of its own, because empty parentheses differ from none: `F()` says something about
    // the arguments, while `F` accepts whatever they are.
    step.hasArguments = true;
    step.arguments = after.substr(1, close - 1);
    after = Trimmed(after.substr(close + 1));
  }
  if (after.empty()) return {};
  if (after[0] != '=' || Trimmed(after.substr(1)).empty())
    return "after the call: = RESULT (expect call USB_Read(buffer=*, length=2048) = 1)";
  step.hasResult = true;
  step.result = Trimmed(after.substr(1));
  return {};
}

// What follows `expect no`: box, file NAME or call FUNCTION.
std::string ParseExpectNo(const std::string& rest, Step& step) {
  // `expect no call F` is stored as ExpectCalls with a count of 0, so it needs no action of its
  // own. For a box nothing may follow.
  std::string name;
  const std::string kind = FirstWord(rest, name);
  if (kind == "box" && name.empty()) {
    step.action = Action::ExpectNoBox;
    return {};
  }
  if (kind == "file" && !name.empty()) {
    step.action = Action::ExpectNoFile;
    return ParseFile(name, step);
  }
  if (kind == "call" && !name.empty()) {
    step.action = Action::ExpectCalls;
    step.count = 0;
    return FunctionProblem(name, step);
  }
  return "expect no box, expect no file NAME, or expect no call FUNCTION";
}

// Sets the action and hands the remaining words to the parser of that kind. `rest` is a copy
// because the `exit` branch cuts its bound off it.
std::string ParseExpect(const std::string& what, std::string rest, Step& step) {
  if (what == "box") return ParseBox(rest, step);
  if (what == "no") return ParseExpectNo(rest, step);
  if (StateNamed(what, step.state)) {
    step.action = Action::ExpectState;
    step.names = Names(rest);
    // The first bad name ends the step, and its message names that control.
    for (const std::string& name : step.names) {
      if (name.empty()) return "expect " + what + " takes control names, separated by commas";
      if (std::string problem = ControlProblem(name); !problem.empty()) return problem;
    }
    return {};
  }
  if (what == "file") {
    step.action = Action::ExpectFile;
    return ParseFile(rest, step);
  }
  if (what == "call") return ParseCall(rest, step);
  if (what == "calls") {
    // expect calls FUNCTION N: exactly N calls.
    step.action = Action::ExpectCalls;
    // The count is the last word and the function is all that stands before it.
    const size_t blank = rest.find_last_of(" \t");
    if (blank == std::string::npos || !Whole(rest.substr(blank + 1), step.count))
      return "expect calls takes a function and a count (expect calls USB_Read 2)";
    return FunctionProblem(Trimmed(rest.substr(0, blank)), step);
  }
  if (what == "exit") {
    step.action = Action::ExpectExit;
    // The bound comes off before the status is read: `expect exit 0 10s` leaves "0" and 10000 ms.
    // In `expect exit 0` the last word has no unit, so the default bound stays.
    TakeBound(rest, step.boundMs);
    return Whole(rest, step.count) ? "" : "expect exit takes a status (expect exit 0)";
  }
  return "expect box, no box, enabled, disabled, ticked, unticked, file, no file, call, calls, "
         "no call or exit";
}

// The bound is taken off first, so `wait box 10s` leaves nothing after `box` and `wait enabled
// Start 2s` leaves just the name. A wait takes one control: a comma would count as part of its
// name.
std::string ParseWait(const std::string& what, std::string rest, Step& step) {
  TakeBound(rest, step.boundMs);
  if (what == "box" && rest.empty()) {
    step.action = Action::WaitBox;
    return {};
  }
  if (StateNamed(what, step.state) && !rest.empty()) {
    step.action = Action::WaitState;
    step.names = {rest};
    return ControlProblem(rest);
  }
  return "wait box [Ns], or wait enabled|disabled|ticked|unticked NAME [Ns]";
}

// click, tick or untick NAME [within DURATION].
std::string ParseClick(const std::string& verb, std::string rest, Step& step) {
  // `within` is removed first because all the words that remain form the control's name, blanks
  // included.
  step.action = verb == "click" ? Action::Click : verb == "tick" ? Action::Tick : Action::Untick;
  if (std::string problem; !TakeWithin(rest, step.withinMs, problem)) return problem;
  step.names = {rest};
  return rest.empty() ? verb + " takes a control's name" : ControlProblem(rest);
}

// close box [if any] [within DURATION].
std::string ParseClose(std::string rest, Step& step) {
  step.action = Action::CloseBox;
  if (std::string problem; !TakeWithin(rest, step.withinMs, problem)) return problem;
  // Stored with the same fields as `if box like "*" close box`, so whoever runs the steps needs
  // only one kind of condition. StepLine recognizes the short form by these values.
  if (rest == "box if any") {
    // Whatever box is open: the step is not needed when none is.
    step.conditional = step.ifPattern = true;
    step.ifText = "*";
    return {};
  }
  return rest == "box" ? "" : "close box, or close box if any";
}

// Reads one step; what is wrong with it, or empty.
std::string ParseStep(const std::string& text, Step& step) {
  // `text` must be trimmed and free of its `try` and `if`. The step may be half filled when a
  // problem is returned, so it must not be used then.
  std::string rest;
  const std::string verb = FirstWord(text, rest);
  if (verb == "sim") return ParseSim(rest, step);
  if (verb == "start") {
    step.action = Action::Start;
    return rest.empty() ? "" : "start takes nothing";
  }
  if (verb == "click" || verb == "tick" || verb == "untick") return ParseClick(verb, rest, step);
  if (verb == "close") return ParseClose(rest, step);
  if (verb == "picture") {
    step.action = Action::Picture;
    // A name of the run's folder: NAME.png, NAME-box.png, ...
    if (rest.empty()) return {};
    step.names = {rest};
    // Without slashes and without a leading dot, the name stays a plain file name inside the
    // folder. The first character can be read because the empty name has returned already.
    const bool plain =
        rest.size() <= 64 && rest[0] != '.' && std::all_of(rest.begin(), rest.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
                 c == '.';
        });
    return plain ? "" : "picture takes a plain name (letters, digits, - _ .; at most 64)";
  }
  if (verb == "unplug" || verb == "plug") {
    // The instrument on the bench: the tester's commands, or the simulator's own. A command
    // never ends a scenario's run by hanging: it has a bound, its own or the default.
    step.action = verb == "plug" ? Action::Plug : Action::Unplug;
    // The default goes in first, and TakeWithin replaces it only when a duration is written.
    // StepLine compares with the same constant to leave the default out.
    step.withinMs = kBenchCommandBoundMs;
    // TakeWithin looks for " within " with a blank before it, and here the word would stand at the
    // very start. The added blank makes `unplug within 2s` match.
    std::string words = " " + rest;
    if (std::string problem; !TakeWithin(words, step.withinMs, problem)) return problem;
    return Trimmed(words).empty() ? "" : verb + " takes [within DURATION]";
  }
  if (verb == "watch") {
    step.action = Action::WatchLibrary;
    return rest == "library" ? "" : "watch library";
  }
  if (verb == "allow") {
    step.action = Action::AllowOffRecord;
    return rest == "off-record" ? "" : "allow off-record";
  }
  std::string more;
  const std::string what = FirstWord(rest, more);
  if (verb == "expect") return ParseExpect(what, more, step);
  if (verb == "wait") return ParseWait(what, more, step);
  return "unknown step '" + verb + "'; the steps are sim, start, click, tick, untick, close box, " +
         "unplug, plug, picture, expect, wait, watch library, allow off-record, each of them after "
         "try "
         "or if box";
}

// What follows `if`: box "TEXT" STEP, or box like "GLOB" STEP; an `if` does not nest.
std::string ParseIf(const std::string& words, Step& step) {
  // Reads the condition into the step and then lets ParseStep fill the remaining fields of the
  // same Step. `if box "Error" close box` becomes a CloseBox step with ifText Error.
  std::string rest, problem;
  if (FirstWord(words, rest) != "box") return "if box \"TEXT\" STEP, or if box like \"GLOB\" STEP";
  step.ifPattern = TakeLike(rest);
  if (!TakeQuoted(rest, step.ifText, problem)) return problem;
  if (rest.empty()) return "if box takes a step to run after the box's text";
  std::string inner;
  const std::string verb = FirstWord(rest, inner);
  // A Step has room for one condition, and `close box if any` keeps its own in the same fields.
  if (verb == "if" || Trimmed(rest) == "close box if any") return "an if does not nest";
  if (verb == "try") return "try comes before if";
  step.conditional = true;
  return ParseStep(rest, step);
}

// A control character in a step would cut or change what the step says where it is passed on
// (a setting, a name): the first one, escaped, or empty.
std::string ControlCharacter(const std::string& text) {
  // Tabs pass because they separate words, and bytes from 0x80 up pass so that non-ASCII text is
  // possible. The escapes in a quoted text are still in their written form here, so \x07 typed as
  // four characters is accepted.
  for (const char c : text) {
    // Where char is signed, bytes above 0x7f would be negative and would wrongly count as below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      return escaped;
    }
  }
  return {};
}

}  // namespace

// Steps that only look at the dialog, such as the expects and waits on boxes and states, count as
// well. Each action is listed without a default, so that a compiler can warn when a new one is
// left out.
bool ActsOnTheDialog(Action action) {
  switch (action) {
    case Action::Click:
    case Action::Tick:
    case Action::Untick:
    case Action::CloseBox:
    case Action::ExpectBox:
    case Action::ExpectNoBox:
    case Action::ExpectState:
    case Action::WaitState:
    case Action::WaitBox:
      return true;
    case Action::SimSettings:
    case Action::SimPlug:
    case Action::SimUnplug:
    case Action::Start:
    case Action::ExpectFile:
    case Action::ExpectNoFile:
    case Action::ExpectCall:
    case Action::ExpectCalls:
    case Action::ExpectExit:
    case Action::WatchLibrary:
    case Action::AllowOffRecord:
    case Action::Unplug:
    case Action::Plug:
    case Action::Picture:
      break;
  }
  return false;
}

// True for the steps that start a new count for `expect call`, `expect calls` and `expect no
// call`. Checks and waits are false, so several expects in a row look at the same calls, and calls
// made during a `wait box` still belong to the click before it. Grammar's closing text lists these
// steps and must change along with them.
bool OpensCallWindow(Action action) {
  switch (action) {
    case Action::SimSettings:
    case Action::SimPlug:
    case Action::SimUnplug:
    case Action::Start:
    case Action::Click:
    case Action::Tick:
    case Action::Untick:
    case Action::CloseBox:
    case Action::Unplug:
    case Action::Plug:
      return true;
    case Action::ExpectBox:
    case Action::ExpectNoBox:
    case Action::ExpectState:
    case Action::WaitState:
    case Action::WaitBox:
    case Action::ExpectFile:
    case Action::ExpectNoFile:
    case Action::ExpectCall:
    case Action::ExpectCalls:
    case Action::ExpectExit:
    case Action::WatchLibrary:
    case Action::AllowOffRecord:
    case Action::Picture:
      break;
  }
  return false;
}

namespace {

// The text is copied because strtod needs a terminating zero, which a string_view does not
// promise. The whole text must be used up, and errno is cleared first since strtod sets it only on
// a range error. So "12ms", "1e999" and "inf" are no numbers, while hex such as "0x10" is 16.
bool IsNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const std::string whole(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(whole.c_str(), &end);
  return end == whole.c_str() + whole.size() && errno == 0 && std::isfinite(value);
}

// One value against what a step wrote for it: a pattern when it has * ? or [, else numbers by
// value, else the same text.
bool ValueMatches(const std::string& expected, std::string_view actual) {
  // The pattern test comes first, so a * is never compared as plain text. By value, an expected
  // 1.0 matches an actual 1, and 0x10 matches 16; text that is no number on either side must be
  // identical.
  const std::string text(actual);
  if (expected.find_first_of("*?[") != std::string::npos)
    return fnmatch(expected.c_str(), text.c_str(), 0) == 0;
  double want = 0, got = 0;
  if (IsNumber(expected, want) && IsNumber(actual, got)) return want == got;
  return expected == text;
}

// One argument, NAME=VALUE, against what a step wrote for it: the names alike, the values as
// ValueMatches says.
bool ArgumentMatches(std::string_view expected, std::string_view actual) {
  // Splits at the first =, so a value may contain further ones. `buffer=*` needs an argument named
  // buffer with whatever value, whereas a bare `*` has no = and is matched against the whole
  // NAME=VALUE text.
  const size_t want = expected.find('='), got = actual.find('=');
  if (want == std::string_view::npos || got == std::string_view::npos)
    return ValueMatches(std::string(expected), actual);
  return ValueMatches(std::string(expected.substr(0, want)), actual.substr(0, got)) &&
         ValueMatches(std::string(expected.substr(want + 1)), actual.substr(got + 1));
}

}  // namespace

bool CallMatches(const Step& step, std::string_view arguments, std::string_view result) {
  // A call without a recorded result does not match a step that asks for one, not even with `= *`.
  if (step.hasResult && (result.empty() || !ValueMatches(step.result, result))) return false;
  if (!step.hasArguments) return true;
  const std::vector<std::string_view> want = trace::SplitArguments(step.arguments);
  const std::vector<std::string_view> got = trace::SplitArguments(arguments);
  // Arguments are compared by position and their number must agree, so one * stands for a single
  // argument and not for all that follow.
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (!ArgumentMatches(want[i], got[i])) return false;
  return true;
}

// Built once from the dialog's own table, so the names a scenario may use are the captions listed
// there. The returned reference stays valid while the program runs.
const std::vector<std::string>& ControlNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const DialogControl& control : kDialogControls) all.emplace_back(control.caption);
    return all;
  }();
  return names;
}

// These words are both what the parser accepts and what StepLine writes. Unticked leaves the
// switch for the last return, which gives the function a value on every path without a default
// case.
const char* StateName(State state) {
  switch (state) {
    case State::Enabled:
      return "enabled";
    case State::Disabled:
      return "disabled";
    case State::Ticked:
      return "ticked";
    case State::Unticked:
      break;
  }
  return "unticked";
}

// A bad line adds a problem and no step, and reading goes on, so one pass reports the problems of
// all lines. The good steps are returned beside them; the caller has to look at `problems` before
// running anything.
Parsed Parse(const std::string& text) {
  Parsed parsed;
  std::stringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before empty lines are skipped, so the numbers are those of the file.
    ++number;
    std::string body = Trimmed(WithoutComment(line));
    if (body.empty()) continue;
    Step step;
    step.line = number;
    std::string rest;
    // `try` comes off before `if` is looked for, which fixes their order: `try if box ...` is
    // accepted, and ParseIf refuses the reverse.
    if (FirstWord(body, rest) == "try") {
      step.tried = true;
      body = rest;
    }
    // Kept without the `try`, which only the `tried` flag records.
    step.text = body;
    // Checked before parsing, so a raw control byte is named in the message instead of ending up
    // in a setting or a name.
    std::string problem = ControlCharacter(body);
    if (!problem.empty())
      problem = "a control character (" + problem.append(") in the step");
    else if (FirstWord(body, rest) == "if")
      problem = ParseIf(rest, step);
    else
      problem = ParseStep(body, step);
    // The watch is the harness's from its start on.
    if (problem.empty() && step.action == Action::WatchLibrary &&
        std::any_of(parsed.steps.begin(), parsed.steps.end(),
                    [](const Step& s) { return s.action == Action::Start; }))
      problem = "watch library comes before start";
    if (!problem.empty())
      parsed.problems.push_back("line " + std::to_string(number) + ": " + problem + ": " +
                                report::ShownText(body));
    else
      parsed.steps.push_back(step);
  }
  return parsed;
}

// The way back from Quoted. A text that is not quoted, or has a bad escape, is returned unchanged.
std::string Unquoted(const std::string& quoted) {
  std::string rest = quoted, text, problem;
  return TakeQuoted(rest, text, problem) ? text : quoted;
}

namespace {

// A duration as the steps write it: whole seconds as "5s", else milliseconds as "200ms".
std::string Duration(int ms) {
  // 5000 gives "5s" and 1500 gives "1500ms"; no fraction is written, so Bound reads the same
  // number back.
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// A file's name as `expect file` reads it back: quoted where a blank or a quote would cut it.
std::string FileWord(const std::string& name) {
  return name.find_first_of(" \t\"") == std::string::npos ? name : Quoted(name);
}

// The reverse of Names: the blank after each comma is trimmed off again when the line is read.
std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  return all;
}

}  // namespace

// Builds the line from the step's fields, not from its stored text, so different spellings come
// out in one form. A new field or action must be added here and in the parser together.
std::string StepLine(const Step& step) {
  std::string line = step.tried ? "try " : "";
  // A step written as `if box like "*" close box` has the same fields and therefore also comes out
  // as `close box if any`.
  const bool ifAny =
      step.action == Action::CloseBox && step.conditional && step.ifPattern && step.ifText == "*";
  if (step.conditional && !ifAny)
    line += std::string("if box ") + (step.ifPattern ? "like " : "") + Quoted(step.ifText) + " ";
  // 0 stands for no `within`; TakeWithin refuses a written 0, so the two cannot be confused.
  const std::string within = step.withinMs > 0 ? " within " + Duration(step.withinMs) : "";
  // A wait says how long it waits; an expect exit only when not the default.
  const std::string wait = " " + Duration(step.boundMs);
  // The 5000 is the default that Grammar's text gives as 5s, and the two have to change together.
  const std::string bound = step.boundMs != 5000 ? wait : "";
  // A `picture` without a name has an empty list, where front() must not be called.
  const std::string name = step.names.empty() ? std::string() : step.names.front();
  switch (step.action) {
    case Action::SimSettings:
      return line + "sim " + step.settings;
    case Action::SimPlug:
      return line + "sim plug";
    case Action::SimUnplug:
      return line + "sim unplug";
    case Action::Start:
      return line + "start";
    case Action::Click:
      return line + "click " + name + within;
    case Action::Tick:
      return line + "tick " + name + within;
    case Action::Untick:
      return line + "untick " + name + within;
    case Action::CloseBox:
      return line + "close box" + (ifAny ? " if any" : "") + within;
    case Action::ExpectBox:
      if (step.pattern) return line + "expect box like " + Quoted(step.boxText);
      return line + "expect box " + (step.caption.empty() ? "" : Quoted(step.caption) + " ") +
             Quoted(step.boxText);
    case Action::ExpectNoBox:
      return line + "expect no box";
    case Action::ExpectState:
      return line + "expect " + StateName(step.state) + " " + Joined(step.names);
    case Action::WaitState:
      return line + "wait " + StateName(step.state) + " " + name + wait;
    case Action::WaitBox:
      return line + "wait box" + wait;
    case Action::ExpectFile:
      line += "expect file " + FileWord(name);
      // For a line, `count` is its number and boxText its text or pattern; for lines and bytes,
      // `count` is the amount expected.
      if (step.measure == "line")
        return line + " line " + std::to_string(step.count) + (step.pattern ? " like " : " ") +
               Quoted(step.boxText);
      return step.measure.empty() ? line
                                  : line + " " + step.measure + " " + (step.more ? ">" : "") +
                                        std::to_string(step.count);
    case Action::ExpectNoFile:
      return line + "expect no file " + FileWord(name);
    case Action::ExpectCall:
      return line + "expect call " + name + (step.hasArguments ? "(" + step.arguments + ")" : "") +
             (step.hasResult ? " = " + step.result : "");
    case Action::ExpectCalls:
      // `expect calls F 0` is stored the same way, so it too is written as `expect no call F`.
      if (step.count == 0) return line + "expect no call " + name;
      return line + "expect calls " + name + " " + std::to_string(step.count);
    case Action::ExpectExit:
      return line + "expect exit " + std::to_string(step.count) + bound;
    case Action::Unplug:
    case Action::Plug:
      return line + (step.action == Action::Unplug ? "unplug" : "plug") +
             (step.withinMs != kBenchCommandBoundMs ? within : "");
    case Action::Picture:
      return line + "picture" + (name.empty() ? "" : " " + name);
    case Action::WatchLibrary:
      return line + "watch library";
    case Action::AllowOffRecord:
      return line + "allow off-record";
  }
  return line;
}

// Writes only escapes that TakeQuoted undoes, so a text survives being quoted and read again.
// Quotes and backslashes must be handled before the printable test, which would otherwise copy
// them bare.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    uint32_t code = 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (const size_t n = report::PrintableCharacter(bytes + i, text.size() - i, code)) {
      // What a library gave is shown as it reads, never as a terminal would take it.
      out.append(text, i, n);
      // A printable character may be several bytes long and is copied whole. The `continue` skips
      // the single step at the loop's end, which is for the one-byte cases.
      i += n;
      continue;
    } else {
      char escaped[8];
      // Two digits in every case, as TakeQuoted demands: byte 0x1b is written as \x1b.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
      out += escaped;
    }
    ++i;
  }
  return out + "\"";
}

// One row per way of writing a step, so an action may appear several times. `try` and `if` have no
// row because they wrap another step; Grammar adds them. The order here is the order in the help.
const std::vector<StepForm>& StepForms() {
  static const std::vector<StepForm> forms = {
      {Action::SimSettings, "sim KEY=VALUE...", "the simulator's settings at start; after: set"},
      {Action::SimSettings, "sim set KEY=VALUE...", "change the running simulator's settings"},
      {Action::SimPlug, "sim plug", "plug the simulated instrument in"},
      {Action::SimUnplug, "sim unplug", "pull it out"},
      {Action::Start, "start", "start the harness (in a fresh folder)"},
      {Action::Click, "click NAME [within DURATION]", "press a button or a check box"},
      {Action::Tick, "tick NAME [within DURATION]", "click a check box that is not ticked yet"},
      {Action::Untick, "untick NAME [within DURATION]", "click a check box that is ticked"},
      {Action::CloseBox, "close box [within DURATION]", "press the newest message box's OK"},
      {Action::CloseBox, "close box if any", "the same when a box is open; else not needed"},
      {Action::ExpectBox, "expect box \"TEXT\"", "the newest message box shows this text"},
      {Action::ExpectBox, "expect box \"CAPTION\" \"TEXT\"", "and this caption"},
      {Action::ExpectBox, "expect box like \"GLOB\"", "its text matches a pattern (*, ?, [...])"},
      {Action::ExpectNoBox, "expect no box", "no message box is open"},
      {Action::ExpectState, "expect enabled NAME[, NAME...]", "also disabled, ticked, unticked"},
      {Action::WaitState, "wait enabled NAME [Ns]", "until it is (also disabled, ticked, ...)"},
      {Action::WaitBox, "wait box [Ns]", "until a message box shows"},
      {Action::ExpectFile, "expect file NAME [lines N | bytes N]",
       "a file of its folder, with N lines or bytes"},
      {Action::ExpectFile, "expect file NAME bytes >N", "more than N bytes"},
      {Action::ExpectFile, "expect file NAME line N \"TEXT\"",
       "its line N (from 1, without the line end)"},
      {Action::ExpectFile, "expect file NAME line N like \"GLOB\"", "matches a pattern"},
      {Action::ExpectNoFile, "expect no file NAME", "no such file in the harness's folder"},
      {Action::Unplug, "unplug [within DURATION]",
       "pull the instrument out (--unplug-command; sim unplug)"},
      {Action::Plug, "plug [within DURATION]", "plug it in (--plug-command; sim plug)"},
      {Action::Picture, "picture [NAME]", "keep pictures of the dialog and its box"},
      {Action::ExpectCall, "expect call FUNCTION", "called since the last step that acted"},
      {Action::ExpectCall, "expect call FUNCTION(ARGUMENTS)", "with these; * is any text in one"},
      {Action::ExpectCall, "expect call FUNCTION(ARGUMENTS) = RESULT", "and returned this"},
      {Action::ExpectCalls, "expect calls FUNCTION N", "exactly N calls since then"},
      {Action::ExpectCalls, "expect no call FUNCTION", "none since then"},
      {Action::ExpectExit, "expect exit N [Ns]", "the harness ends, with this status"},
      {Action::WatchLibrary, "watch library",
       "before start: faults the dialog hides end the harness"},
      {Action::AllowOffRecord, "allow off-record", "calls off a replay's record do not fail"},
  };
  return forms;
}

std::string Grammar() {
  std::string text;
  const auto line = [&text](const std::string& form, const char* help) {
    // The column where the help texts begin. "sim plug" takes 2 + 8 places and gets 24 blanks,
    // while a form of 32 characters or more would touch its help and moves it to the next line.
    constexpr size_t kColumn = 34;
    text += "  " + form;
    // A long form has its help on the next line.
    text += form.size() + 2 < kColumn ? std::string(kColumn - form.size() - 2, ' ')
                                      : "\n" + std::string(kColumn, ' ');
    text += help;
    text += '\n';
  };
  for (const StepForm& form : StepForms()) line(form.form, form.help);
  line("try STEP", "a failure is reported; the scenario goes on");
  line("if box \"TEXT\" STEP", "only when the newest open box shows it");
  line("if box like \"GLOB\" STEP", "or matches; else the step is not needed");
  return text +
         "Texts are quoted and take \\n, \\t, \\\", \\\\ and \\xNN (a byte); # starts a comment;\n"
         "a wait's bound is 5s unless given. The calls an expect call, calls or no call counts "
         "are\n"
         "those since the start of the last step that acted (start, click, tick, untick, close\n"
         "box, sim, unplug, plug), as the trace writes them (a run with one is traced).\n";
}

}  // namespace scenario
