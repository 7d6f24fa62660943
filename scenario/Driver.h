// The harness's dialog as the accessibility tree shows it, and the operator's actions on it: the
// only way the scenario runner sees or touches the dialog.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scenario {

struct Control {
  std::string name;
  bool checkBox = false;
  bool enabled = false, checked = false, showing = false;
};

struct Box {
  std::string caption, text;
};

// What the dialog shows at one moment.
struct View {
  bool dialog = false;  // the dialog is there
  std::vector<Control> controls;
  std::vector<Box> boxes;  // the message boxes open, the newest last
  int windows = 0;         // the application's windows, the dialog's and the boxes', as counted
  const Control* Find(const std::string& name) const;
  // "enabled Connect, OK; ticked CH2 Enable; box "caption": "text"", for a failure's report.
  std::string Describe() const;
};

class Driver {
 public:
  // Connects to the accessibility bus of the desktop session; null, with the problem, when there
  // is none.
  static std::unique_ptr<Driver> Connect(std::string& problem);
  virtual ~Driver() = default;

  // Follows the dialog of process `pid` from now on, once it shows (within `boundMs`). Until
  // Detach, every wait and click ends as soon as `gone` says the process has ended or stopped,
  // since it will answer nothing more.
  virtual bool Attach(pid_t pid, int boundMs, std::function<bool()> gone, std::string& problem) = 0;
  virtual void Detach() = 0;
  virtual View Look() = 0;
  // The same with only the controls named (none: the boxes alone), asking the dialog no more than
  // a step needs.
  virtual View LookAt(const std::vector<std::string>& names) = 0;
  // Clicks a control of the dialog, or the newest box's OK (name empty; the box the last look
  // found, or the newest now when it found none), as the operator does; then waits until the
  // dialog has handled it (or shows a box), at most `boundMs`.
  virtual bool Click(const std::string& name, int boundMs, std::string& problem) = 0;
  // Waits until the application has fewer windows than `count` (a look's `windows`: a box it saw
  // has closed), asking the count as the dialog's events come; false after `boundMs`.
  virtual bool WaitForFewerWindows(int count, int boundMs) = 0;
  // Waits until `done` is true, waking on the dialog's events; false after `boundMs`.
  virtual bool WaitUntil(const std::function<bool()>& done, int boundMs) = 0;
  // Waits until the dialog answers a question: it has handled what it was doing (a click), or
  // shows the box that opened meanwhile; false, with the problem, after `boundMs`.
  virtual bool Answered(int boundMs, std::string& problem) = 0;

  // What the dialog told the tree since the last call: the clicks its controls took, by name and in
  // order (the framework tells each before the dialog handles it; a box's button is not among
  // them), and whether anything else was told (a change that may show).
  struct Told {
    std::vector<std::string> clicks;
    bool changed = false;
  };
  virtual Told TakeTold() = 0;
};

}  // namespace scenario
