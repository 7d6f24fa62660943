// Scenario files as a tester writes them: read into steps, or refused naming the line; pure, so
// these need no display (nor does the runner's help).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/Resources.h"
#include "scenario/Scenario.h"
#include "tests/Options.h"
#include "tests/Shell.h"

namespace {

using scenario::Action;
using scenario::Parse;
using scenario::State;

TEST(ScenarioFile, ReadsEveryKindOfStep) {
  // The first line is a comment and makes no step, so step i stands on line i + 2, and twenty
  // lines give nineteen steps.
  const scenario::Parsed parsed = Parse(
      "# a comment line\n"
      "sim device=absent model=\"a b\"\n"
      "start\n"
      "click Connect   # a comment after a step\n"
      "expect box \"Varnik not found!\"\n"
      "expect box \"varnik-dll-test\" \"two\\nlines \\\"quoted\\\" \\\\ # not a comment\"\n"
      "expect box like \"* free!\"\n"
      "close box\n"
      "expect enabled Connect, Get Free Mem, Auto Connect, OK\n"
      "try expect disabled Read USB\n"
      "tick Auto Connect\n"
      "sim set fail.next=1\n"
      "sim unplug\n"
      "wait enabled Disconnect 5s\n"
      "wait box 0.5s\n"
      "expect file capture.txt lines 1025\n"
      "expect file \"cap ture.dso\" bytes 2080\n"
      "expect no file capture.dsz\n"
      "expect call USB_Read\n"
      "expect exit 0 3s\n");
  // The streamed message is evaluated only when the assertion fails, so front() is never called on
  // an empty list.
  ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
  ASSERT_EQ(parsed.steps.size(), 19u);
  const auto& s = parsed.steps;
  EXPECT_EQ(s[0].action, Action::SimSettings);
  EXPECT_EQ(s[0].settings, "device=absent model=\"a b\"") << "as the simulator reads it";
  // Lines are counted from 1 and comment lines count too, so a problem or step points at the line
  // an editor shows.
  EXPECT_EQ(s[0].line, 2);
  // The spaces before the trailing comment go with it; otherwise the name would not match the
  // control.
  EXPECT_EQ(s[2].names, std::vector<std::string>{"Connect"});
  // A single quoted text is the box's text. With two, as in the next step, the caption comes first
  // and the text second.
  EXPECT_EQ(s[3].boxText, "Varnik not found!");
  EXPECT_TRUE(s[3].caption.empty());
  EXPECT_EQ(s[4].caption, "varnik-dll-test");
  // Inside quotes a # is part of the text, and the escapes for a newline, a quote and a backslash
  // are already resolved in what the step holds.
  EXPECT_EQ(s[4].boxText, "two\nlines \"quoted\" \\ # not a comment");
  EXPECT_TRUE(s[5].pattern);
  EXPECT_EQ(s[5].boxText, "* free!");
  EXPECT_EQ(s[6].action, Action::CloseBox);
  // Names are separated by commas, not spaces, so Get Free Mem stays one name.
  EXPECT_EQ(s[7].names,
            (std::vector<std::string>{"Connect", "Get Free Mem", "Auto Connect", "OK"}));
  EXPECT_TRUE(s[8].tried);
  EXPECT_EQ(s[8].state, State::Disabled);
  // The leading try is kept as the flag alone; the step's text starts after it.
  EXPECT_EQ(s[8].text, "expect disabled Read USB");
  EXPECT_EQ(s[9].action, Action::Tick);
  EXPECT_EQ(s[10].settings, "fail.next=1");
  EXPECT_EQ(s[11].action, Action::SimUnplug);
  EXPECT_EQ(s[12].names, std::vector<std::string>{"Disconnect"});
  // Bounds are held in milliseconds whatever the spelling: 5s is 5000 and, for the next step, 0.5s
  // is 500.
  EXPECT_EQ(s[12].boundMs, 5000);
  EXPECT_EQ(s[13].action, Action::WaitBox);
  EXPECT_EQ(s[13].boundMs, 500);
  EXPECT_EQ(s[14].measure, "lines");
  EXPECT_EQ(s[14].count, 1025);
  EXPECT_EQ(s[15].names, std::vector<std::string>{"cap ture.dso"});
  EXPECT_EQ(s[15].measure, "bytes");
  EXPECT_EQ(s[16].action, Action::ExpectNoFile);
  EXPECT_EQ(s[17].names, std::vector<std::string>{"USB_Read"});
  // For expect exit, count holds the expected status, the same field that holds the number of
  // lines or bytes for a file.
  EXPECT_EQ(s[18].count, 0);
  EXPECT_EQ(s[18].boundMs, 3000);
}

TEST(ScenarioFile, ALineThatIsNoStepIsNamedWithWhatIsWrong) {
  // Each entry pairs a line with a part of the problem it must raise; an empty problem marks a
  // line that must be accepted, such as the call with a parenthesis inside a quoted text. The line
  // holding a NUL is built with its length, 28, because a plain literal would end at the NUL and
  // lose the rest.
  const std::map<std::string, std::string> bad = {
      {"clik Connect", "unknown step 'clik'"},
      {"expect box Varnik", "a quoted text is expected"},
      {"expect box \"open", "a quote that is never closed"},
      {"expect box \"cr\\r\"", "unknown escape \\r (a text takes \\n, \\t,"},
      {"expect box \"a\" \"b\" \"c\"", "after the box's text"},
      {"wait enabled", "wait box [Ns]"},
      {"wait enabled Disconnect 5min", "no control named 'Disconnect 5min'"},
      {"wait enabled Disconnect 5",
       "no control named 'Disconnect 5' (a bound is written with its unit: 5s); the controls are "
       "OK, Connect, Disconnect,"},
      {"click Conect", "no control named 'Conect'"},
      {"expect disabled Read USB, Save", "no control named 'Save'"},
      {"expect file ../../../../etc/passwd lines 25", "in the harness's folder, without .."},
      {"expect file out/../../x", "in the harness's folder, without .."},
      {"expect file /etc/passwd", "in the harness's folder, not an absolute path"},
      {std::string("sim model=AB\0C device=absent", 28),
       "a control character (\\x00) in the step: sim model=AB\\x00C device=absent"},
      {"click \x1b[2JOK", "a control character (\\x1b)"},
      {"expect box \"a\rb\"", "a control character (\\x0d)"},
      {"allow everything", "allow off-record"},
      {"watch the library", "watch library"},
      {"watch library", "watch library comes before start"},
      {"expect call USB_Fly", "none of the library's 17 functions"},
      {"expect file capture.txt lines many", "lines N, bytes N, bytes >N or line N"},
      {"expect file capture.dso bytes >", "lines N, bytes N, bytes >N or line N"},
      {"expect file capture.txt line 3", "line N takes the line's \"TEXT\", or like \"GLOB\""},
      {"expect file capture.txt line 0 \"x\"", "line takes a line's number, from 1"},
      {"expect file capture.txt line 2 \"x\" \"y\"", "after the line's text"},
      {"expect exit", "expect exit takes a status"},
      {"start now", "start takes nothing"},
      {"expect enabled Connect,, OK", "separated by commas"},
      {"sim", "sim takes KEY=VALUE settings"},
      {"close the box", "close box"},
      {"close box if none", "close box, or close box if any"},
      {"if box \"a\" if box \"b\" close box", "an if does not nest"},
      {"if box \"a\" try close box", "try comes before if"},
      {"if box \"a\" close box if any", "an if does not nest"},
      {"if box \"a\"", "if box takes a step to run after the box's text"},
      {"if enabled OK click OK", "if box \"TEXT\" STEP, or if box like \"GLOB\" STEP"},
      {"if box \"a\" click Conect", "no control named 'Conect'"},
      {"click Read USB within", "no control named 'Read USB within'"},
      {"click Read USB within soon", "within takes a duration above 0 (200ms, 0.2s)"},
      {"close box within 0ms", "within takes a duration above 0"},
      {"expect call USB_Read(buffer=*, length=2048", "the call's arguments are not closed with )"},
      {"expect call USB_Read(\"(\") = 1", ""},
      {"expect call USB_Read() =", "after the call: = RESULT"},
      {"expect call USB_Read() 1", "after the call: = RESULT"},
      {"expect call USB_Red(length=1)", "'USB_Red' is none of the library's 17 functions"},
      {"expect calls USB_Read", "expect calls takes a function and a count"},
      {"expect calls USB_Read -1", "expect calls takes a function and a count"},
      {"expect calls USB_Reads 2", "'USB_Reads' is none of the library's"},
      {"expect no call", "expect no call FUNCTION"},
      {"expect no call USB_Fly", "none of the library's 17 functions"},
      {"unplug now", "unplug takes [within DURATION]"},
      {"unplug within forever", "within takes a duration above 0"},
      {"plug 2", "plug takes [within DURATION]"},
      {"picture ../x", "picture takes a plain name"},
      {"picture a b", "picture takes a plain name"},
      {"picture .hidden", "picture takes a plain name"},
      {"picture after-connect.2", ""},
  };
  for (const auto& [line, problem] : bad) {
    // The start put in front makes the tested line number 2. It also makes watch library wrong by
    // its position, though it is a valid step before start.
    const scenario::Parsed parsed = Parse("start\n" + line + "\n");
    if (problem.empty()) {
      EXPECT_TRUE(parsed.problems.empty()) << line;
      continue;
    }
    // Exactly one problem is wanted: a line that is wrong must not raise follow-on complaints. The
    // ASSERT also guards the indexing below.
    ASSERT_EQ(parsed.problems.size(), 1u) << line;
    EXPECT_EQ(parsed.problems[0].rfind("line 2: ", 0), 0u) << parsed.problems[0];
    // Only a part of the message is compared, so its wording can grow around that part without a
    // change here.
    EXPECT_NE(parsed.problems[0].find(problem), std::string::npos) << parsed.problems[0];
  }
}

// The steps' forms are one list: each form, written out, is read as its kind of step; every kind
// has a form; the help, the manual page and the README list the same forms.
TEST(ScenarioFile, TheFormsAreTheStepsTheReaderTakes) {
  // Each placeholder of a form as a tester fills it in.
  const std::vector<std::pair<std::string, std::string>> fillings = {
      {"KEY=VALUE...", "device=absent"},
      {"[NAME]", "end"},
      {"NAME[, NAME...]", "Connect, OK"},
      {"NAME", "Connect"},
      {"\"CAPTION\"", "\"Error\""},
      {"\"TEXT\"", "\"x\""},
      {"\"GLOB\"", "\"x*\""},
      {"[Ns]", "2s"},
      {"[within DURATION]", "within 200ms"},
      {"[lines N | bytes N]", "bytes 7"},
      {">N", ">0"},
      {"(ARGUMENTS)", "(window=*, reserved=0)"},
      {"RESULT", "1"},
      {"FUNCTION", "USB_Open"},
      {"line N", "line 1"},
      {" N", " 0"},
  };
  // A set, because several forms may share one kind of step; its size then counts the kinds and
  // not the forms.
  std::set<Action> kinds;
  std::string help;
  for (const scenario::StepForm& form : scenario::StepForms()) {
    std::string step = form.form;
    // The order of the fillings matters, as each is applied in turn to the first place it is
    // found. The longer placeholders go first: if NAME came before NAME[, NAME...], the form would
    // be left as Connect[, NAME...], and if the bare N with its space came early it would cut into
    // NAME. Keep new placeholders ahead of those they contain.
    for (const auto& [placeholder, filling] : fillings)
      if (const size_t at = step.find(placeholder); at != std::string::npos)
        step.replace(at, placeholder.size(), filling);
    // Each form is read alone, with no start before it, so rules about the order of steps don't
    // get in the way of the form itself.
    const auto parsed = Parse(step + "\n");
    ASSERT_EQ(parsed.steps.size(), 1u) << step << ": " << ::testing::PrintToString(parsed.problems);
    EXPECT_EQ(parsed.steps[0].action, form.action) << step;
    // Written out, it reads back as the same step.
    const std::string written = scenario::StepLine(parsed.steps[0]);
    const auto again = Parse(written + "\n");
    ASSERT_EQ(again.steps.size(), 1u)
        << written << ": " << ::testing::PrintToString(again.problems);
    EXPECT_EQ(again.steps[0].action, form.action) << written;
    // The second writing is compared with the first, not with the filled-in form: the writer may
    // choose its own spelling once, but from then on the line must stay the same.
    EXPECT_EQ(scenario::StepLine(again.steps[0]), written);
    kinds.insert(form.action);
    // Collects the forms, each after a newline, in the shape in which the README's rows are
    // gathered below, so the two compare as whole texts with their order.
    help += std::string("\n") + form.form;
  }
  // This takes AllowOffRecord as the last action, with the values running from 0 without gaps. A
  // kind added after it has to take its place here, or the count no longer stands for all kinds.
  EXPECT_EQ(kinds.size(), static_cast<size_t>(Action::AllowOffRecord) + 1)
      << "a form for each kind";

  // The help's lines and the manual page's list are the same text.
  const std::string grammar = scenario::Grammar();
  // The step list is the part of the grammar before the paragraph on quoting; that paragraph's
  // opening words are the cut, so changing them there means changing them here.
  const std::string steps = grammar.substr(0, grammar.find("Texts are quoted"));
  std::ifstream page(MAN_DIR "/varnik-scenario.1");
  const std::string roff{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
  // The 4 skips the .nf and its newline, so the text starts at the two spaces before sim, as the
  // grammar's list does. Searching for the request together with the first step picks this block
  // and not another unfilled one.
  const size_t from = roff.find(".nf\n  sim ") + 4;
  // The end is the start of the .fi line, which leaves the last step's newline in the text.
  std::string listed = roff.substr(from, roff.find(".fi\n", from) - from);
  // A roff page writes a backslash as \e; this turns it back before the comparison.
  for (size_t at; (at = listed.find("\\e")) != std::string::npos;) listed.replace(at, 2, "\\");
  EXPECT_EQ(listed, steps);
  // The README's table names them in the same order.
  std::ifstream readme(SCENARIO_README);
  std::string rows;
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("| `", 0) == 0) {
      // The 3 is the length of the row's opening bar, space and backquote. In a row that begins
      // with close box, the closing backquote is at 12, and 12 - 3 gives the nine characters of
      // the form.
      std::string form = line.substr(3, line.find("` |") - 3);
      // A bar inside a table cell must be escaped or it would end the cell, so the README's \| is
      // read as the plain bar of the form.
      for (size_t at; (at = form.find("\\|")) != std::string::npos;) form.replace(at, 2, "|");
      rows += "\n" + form;
    }
  // try and if wrap another step and are no kind of their own, so they are absent from the forms
  // and are added here, as the table's last three rows.
  EXPECT_EQ(rows, help + "\ntry STEP\nif box \"TEXT\" STEP\nif box like \"GLOB\" STEP");
}

TEST(ScenarioFile, NamesTheDialogsControlsAsItsTemplateDoes) {
  constexpr UINT kMainDialog = 102;  // the harness's one dialog template
  // Looks the dialog up by its number, since the names a tester may write must follow the template
  // itself; a caption changed there has to show in the scenario names as well.
  const DialogTemplate* tmpl = AfxFindDialogTemplate(kMainDialog);
  ASSERT_NE(tmpl, nullptr);
  std::vector<std::string> captions;
  for (const ControlTemplate& control : tmpl->controls) {
    std::string caption = control.caption;
    // An ampersand in a caption marks the shortcut letter and isn't seen on the button, so a
    // tester doesn't write it. Erase and remove drop all of them.
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    captions.push_back(caption);
  }
  // Whole lists are compared, so a missing control, an extra one or a different order fails.
  EXPECT_EQ(scenario::ControlNames(), captions);
  const scenario::Parsed parsed = Parse("allow off-record\n");
  ASSERT_EQ(parsed.steps.size(), 1u);
  EXPECT_EQ(parsed.steps[0].action, Action::AllowOffRecord);
}

// A traced call against what an expect call step writes of it: each argument in turn, * within
// one, numbers by value, texts as the trace writes them.
TEST(ScenarioFile, ACallMatchesByArgumentsPatternsAndNumbersByValue) {
  // The arguments and result are given as the trace has them; matches says whether the step must
  // accept them.
  struct Case {
    std::string step, arguments, result;
    bool matches;
  };
  // The braces hold spaces and equals signs of their own, yet the whole dump belongs to the one
  // argument buffer; the comma after it starts the second.
  const std::string read = "buffer=0x55d0 {length=2048 crc32=0xe1918d36 first=7f 93}, length=2048";
  // A step without parentheses leaves the arguments open, and one without = leaves the result
  // open, but parentheses with nothing in them demand a call without arguments, so USB_Open()
  // fails against two. Names count too: size=2048 does not match length=2048, while len* does. By
  // value, 0x800 equals 2048, 03 equals 3, and 0.06 and 6e-2 are the same double as the long
  // 0.059999999999999998. A quoted result must match to its end unless it has a star.
  const std::vector<Case> cases = {
      {"USB_Read", read, "1", true},
      {"USB_Read(buffer=*, length=2048) = 1", read, "1", true},
      {"USB_Read(buffer=*, length=2048) = 0", read, "1", false},
      {"USB_Read(buffer=*, length=4096)", read, "1", false},
      {"USB_Read(length=2048)", read, "1", false},  // an argument left out
      {"USB_Read(*, *)", read, "1", true},
      {"USB_Read(buffer=*, length=0x800)", read, "1", true},
      {"USB_Read(buffer=*, len*=2048)", read, "1", true},
      {"USB_Read(buffer=*, size=2048)", read, "1", false},
      {"UTIL_GetSampleTime(index=3) = 0.06", "index=3", "0.059999999999999998", true},
      {"UTIL_GetSampleTime(index=3) = 0.07", "index=3", "0.059999999999999998", false},
      {"UTIL_GetSampleTime(index=03) = 6e-2", "index=3", "0.059999999999999998", true},
      {"USB_ModelName() = \"T417*\"", "", "\"T417 (simulated)\"", true},
      {"USB_ModelName() = \"T417\"", "", "\"T417 (simulated)\"", false},
      {"USB_ModelName() = *", "", "NULL", true},
      {"USB_Open() = 1", "window=0x100, reserved=0", "1", false},
      {"USB_Close = 1", "", "", false},  // a call that never returned returned nothing
      {"USB_Close = *", "", "1", true},
  };
  for (const Case& c : cases) {
    // The step goes through the reader rather than being built by hand, so the splitting of its
    // arguments and result is tested along with the match.
    const scenario::Parsed parsed = Parse("expect call " + c.step + "\n");
    ASSERT_EQ(parsed.steps.size(), 1u) << c.step << ::testing::PrintToString(parsed.problems);
    EXPECT_EQ(scenario::CallMatches(parsed.steps[0], c.arguments, c.result), c.matches)
        << c.step << " against (" << c.arguments << ") = " << c.result;
  }
}

TEST(ScenarioFile, QuotingUndoesUnquoting) {
  // The texts include the empty one and one that ends in a backslash, which, written bare, would
  // turn the closing quote into an escaped one. The last holds a control byte and a byte that
  // isn't valid UTF-8, and both must come back unchanged.
  for (const std::string text :
       {"", "plain", "two\nlines", "a\ttab", "\"q\" and \\", "# hash", "\x01\xff"})
    EXPECT_EQ(scenario::Unquoted(scenario::Quoted(text)), text);
}

}  // namespace

// The runner's options are one table: its help lists each once, its manual page describes the
// same ones with the same values, and the README's synopsis is the help's. The help needs no
// display.
TEST(ScenarioFile, TheRunnersHelpManualAndReadmeHoldItsOptions) {
  // Both display variables are removed, as either could let a program reach a screen and hide that
  // the help needs one. The single quotes keep a path with spaces one word for the shell.
  const Ran help = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY '" VARNIK_SCENARIO "' --help");
  ASSERT_EQ(help.status, 0);
  const auto listed = OptionsOfHelp(help.out);
  // The fixed number keeps the comparison below from passing on two empty maps, which would be
  // equal. It has to change when an option is added or removed.
  EXPECT_EQ(listed.size(), 9u) << help.out;
  // The maps compare names and value names together, so an option that takes PID in one place and
  // a bare flag in the other fails.
  EXPECT_EQ(OptionsOfManual(MAN_DIR "/varnik-scenario.1"), listed);
  // Both sides are reduced to words joined by single spaces, so the README and the help may break
  // their lines at different places.
  EXPECT_EQ(SynopsisWords(SCENARIO_README, "varnik-scenario"), UsageWords(help.out));
  EXPECT_NE(help.out.find("exit status (the highest that applies):\n  0  every check"),
            std::string::npos);
}

// A step written out is its line as a tester writes it, texts quoted and escaped as the reader
// takes them, a wait's bound always and other bounds only where they are not the default.
TEST(ScenarioFile, AStepIsWrittenAsTheLineThatReadsBackAsIt) {
  // These lines are already in the writer's own spelling, which is why they can be compared
  // exactly; an equivalent line spelled another way could read correctly and still fail here. plug
  // stands without a bound, unplug with one, and wait box names its 5s.
  for (const std::string line : {"click Read USB within 200ms",
                                 "close box if any",
                                 "close box within 2s",
                                 "expect box \"Caption\" \"a \\\"b\\\"\\nc\"",
                                 "expect box like \"Model: *\"",
                                 "wait enabled Disconnect 15s",
                                 "wait box 5s",
                                 "expect enabled Connect, Read USB",
                                 "expect file \"a b.txt\" line 2 like \"x*\"",
                                 "expect file capture.txt lines 1025",
                                 "expect file capture.dso bytes >0",
                                 "expect call USB_Read(buffer=*, length=2048) = 1",
                                 "expect no call USB_Close",
                                 "expect calls USB_Read 2",
                                 "try if box \"x\" click OK",
                                 "unplug within 2s",
                                 "plug",
                                 "expect exit 0 10s",
                                 "sim device=absent model=\"a b\"",
                                 "watch library",
                                 "picture end"}) {
    const auto parsed = Parse(line + "\n");
    ASSERT_EQ(parsed.steps.size(), 1u) << line << ": " << ::testing::PrintToString(parsed.problems);
    // Compares the text written from the parsed step and not its fields, so a field that the
    // reader fills and the writer forgets shows up as a missing word.
    EXPECT_EQ(scenario::StepLine(parsed.steps[0]), line);
  }
}
