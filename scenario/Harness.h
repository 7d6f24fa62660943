// The harness as a scenario runs it, and as the recorder watches it: started in a folder of its
// own on the library chosen, with the toolkit's accessibility bridge on; the leader of a process
// group of its own (which a --harness wrapper's children share) that ends with the runner; how it
// ended, or whether it was stopped; what it wrote.
#pragma once

#include <sys/types.h>

#include <string>

#include "scenario/Driver.h"

namespace scenario {

struct Options;

// The process group of the harness running now, or 0: for a signal that ends the runner (it is
// read without a lock or an allocation).
pid_t RunningHarnessGroup();

// How the harness's calls of the library are seen: not at all, traced to TracePath(), or traced
// with the tracer's watch, which ends the harness where the library does what the dialog cannot
// show (HowEnded then says what it did).
enum class Tracing { Off, Traced, Watched };

// The harness of one scenario: its folder, its process (the leader of a process group of its own,
// which a --harness wrapper's children share), and how it ended or whether it was stopped.
class Harness {
 public:
  Harness(const Options& options, std::string folder);
  ~Harness() { End(); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Starts it on the options' library, the simulator with `settings`; false, with the problem,
  // when it cannot be.
  bool Start(const std::string& settings, Tracing tracing, std::string& problem);
  // Whether the harness has ended (it is reaped then) or has been stopped: either way it will
  // answer nothing more.
  bool Gone();
  bool Started() const { return m_pid > 0 || m_reaped; }
  bool Reaped() const { return m_reaped; }
  pid_t Pid() const { return m_pid; }
  int Status() const { return m_status; }
  // "ended with status 0", "was ended by Segmentation fault", "was stopped by signal 19 (...)";
  // watched, with what the watch said the library did ("ended with status 70: USB_Open changed
  // what the program owns: umask 022 -> 077").
  std::string HowEnded() const;
  // What the tracer's watch said the library did before it ended the harness, or empty.
  std::string WatchSaid() const;
  // The last lines the harness wrote (its standard error), for a start that went wrong.
  std::string LogTail() const { return LogFrom(-1, 2000); }
  // What the harness wrote since the last call, in whole lines (a line longer than the reader's
  // bound comes in pieces).
  std::string NewLog();
  // Ends the harness's process group: asked first (waiting on `driver`'s events, when given),
  // then made to.
  void End(Driver* driver = nullptr);

  std::string TracePath() const { return m_folder + "/calls.log"; }
  std::string LogPath() const { return m_folder + "/.session/harness.log"; }
  const std::string& Folder() const { return m_folder; }

 private:
  // Up to `most` bytes of the log from `at`; from the end's last `most` bytes when `at` is -1.
  std::string LogFrom(off_t at, size_t most) const;

  const Options& m_options;
  std::string m_folder;
  Tracing m_tracing = Tracing::Off;
  pid_t m_pid = 0;
  pid_t m_group = 0;
  bool m_reaped = false;
  int m_stopped = 0;  // the signal that stopped it, while it is stopped
  int m_status = 0;
  size_t m_logRead = 0;
};

}  // namespace scenario
