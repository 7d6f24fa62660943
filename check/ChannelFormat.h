// The lines a group's child writes to the checker (each behind the child's secret and a tab):
// their words in one place, for the writer (Channel in check/Child.h) and the one reader
// (ReadChannelLine, which GroupWatch takes them through).
//
//   begin  NAME                          a check, or a stage of the group (its connect)
//   call   TEXT                          a call of the library's begins
//   returned                             it returned
//   command unplug|plug                  the checker is to run the tester's command
//   step   TEXT                          a step of an explored session (check/ExploreStep.h)
//   connected POLLS                      it connected the dialog, after so many detection polls
//   seen   KEY FORM EXACT                what the step showed or was answered (escaped)
//   slow   CALL US                       a call that took longer than the slow-call bound, in us
//   changed CALL WHAT                    the group's first call after which hygiene was not kept
//   detail CHECK TEXT                    a line more for the check's report
//   check  CHECK VERDICT FIGURE REASON   a verdict
//   end                                  the group reached its end
//   + TEXT                               a piece of a longer line; the next line completes it
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace check::channel {

inline constexpr char kBegin[] = "begin";
inline constexpr char kCall[] = "call";
inline constexpr char kReturned[] = "returned";
inline constexpr char kCommand[] = "command";
inline constexpr char kStep[] = "step";
inline constexpr char kConnected[] = "connected";
inline constexpr char kSeen[] = "seen";
inline constexpr char kSlow[] = "slow";
inline constexpr char kChanged[] = "changed";
inline constexpr char kDetail[] = "detail";
inline constexpr char kCheck[] = "check";
inline constexpr char kEnd[] = "end";
inline constexpr char kContinued[] = "+";

// One line, read: its kind and its fields (a check's verdict as the word it was written with).
struct Line {
  enum class Kind {
    Begin,
    Call,
    Returned,
    Command,
    Step,
    Connected,
    Seen,
    Slow,
    Changed,
    Detail,
    Check,
    End
  };
  Kind kind = Kind::End;
  std::string name;                     // begin's, detail's and check's check; command's which
  std::string text;                     // call's, slow's, changed's and step's text, detail's line
  std::string verdict, figure, reason;  // check's; slow's microseconds, changed's what
                                        // seen's key (name), form (figure) and exact (reason)
};

// The function a call's text names ("USB_Read" of "USB_Read(buffer=..., length=2048)").
inline std::string FunctionOf(std::string_view call) {
  return std::string(call.substr(0, call.find('(')));
}

// A field's text with backslash, tab, line feed and carriage return escaped, so that it keeps its
// line and its place among the fields; and back.
inline std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\t' ? "\\t"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                                     : nullptr;
    if (escape != nullptr)
      out += escape;
    else
      out += c;
  }
  return out;
}
inline std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// The line `text` (without the secret), or none when it is no line of the channel's.
std::optional<Line> ReadLine(std::string_view text);

}  // namespace check::channel
