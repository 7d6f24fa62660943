// varnik-sim: plugs and unplugs the simulated instrument of a running harness, reports its state,
// and decodes the capture files it writes.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Number.h"
#include "report/ExitStatus.h"
#include "report/Options.h"
#include "simulator/CaptureFile.h"
#include "simulator/Control.h"
#include "simulator/Settings.h"
#include "simulator/Signal.h"

namespace {

// Exit statuses. A harness that is absent, does not answer or answers "refused" ends as
// kNoHarness; an answer of "rejected" counts as bad input.
constexpr int kDone = 0;
constexpr int kNoHarness = 1;
constexpr int kBadInput = report::kExitBadInput;  // the testers' programs' bad usage

// The help is printed in three pieces: this text, the list made from kOptionRows, then kHelpEnd.
// This piece therefore ends with the heading of the options.
constexpr char kHelp[] =
    "usage: varnik-sim COMMAND [--pid PID]\n"
    "       varnik-sim set KEY=VALUE... [--pid PID]\n"
    "       varnik-sim inspect FILE\n"
    "\n"
    "Steers the simulated instrument (libvarnik_t417.so) of a running harness, or decodes a\n"
    "capture file that it wrote.\n"
    "\n"
    "commands:\n"
    "  plug      plug the instrument in: the harness hears that the devices changed, and with\n"
    "            Auto Connect ticked it waits for the instrument and opens it\n"
    "  unplug    pull the instrument out: reads fail, and a harness that has it open hears of\n"
    "            its removal and disconnects\n"
    "  status    the model, whether it is plugged in and open, the active channels, the reads\n"
    "            taken so far and the settings in effect\n"
    "  set KEY=VALUE...\n"
    "            change settings while the harness runs (the keys of VARNIK_SIM but control,\n"
    "            replay and channels), from the next call on; a bad key or value refuses the\n"
    "            whole command\n"
    "  inspect FILE\n"
    "            the header of a capture.dso or capture.dsz and, per channel, the sample count\n"
    "            and the minimum, maximum and mean in counts and volts\n"
    "\n"
    "options:\n";

// Every option, once: the getopt table and the help's list are made from these rows.
constexpr report::OptionRow kOptionRows[] = {
    {"pid", "PID", 'p', nullptr, nullptr,
     "the harness to steer when several run; without it the only one running,\n"
     "                     or a list of those running (also --pid=PID)"},
    report::kHelpOption,
    report::kVersionOption,
};

constexpr char kHelpEnd[] =
    "  --                 ends the options: what follows is a command or a file\n"
    "\n"
    "Each running simulator listens on a socket of its user's alone, in "
    "$XDG_RUNTIME_DIR/varnik-sim\n"
    "(or /tmp/varnik-sim-UID when XDG_RUNTIME_DIR is not set).\n"
    "\n"
    "exit status: 0 done; 1 no harness answered; 2 bad input (an unknown command or option, a\n"
    "setting refused, a file that is not a whole capture, several harnesses and no --pid)\n";

// Returns the status as well as printing, so that a caller can leave with it in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-sim: %s\nTry 'varnik-sim --help'.\n", problem.c_str());
  return kBadInput;
}

// Takes a double because it serves the mean as well as whole counts.
std::string Volts(double counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f V", sim::VoltsOfCount(counts));
  return text;
}

// Decodes one capture file and prints its header, then the figures of each channel. It talks to no
// harness, so it works with none running.
int Inspect(const char* name) {
  const auto bytes = sim::ReadCaptureFileBytes(name);
  sim::Capture capture;
  // Starts as the read's own problem. DecodeCapture runs only when there are bytes, and then has
  // the same string to fill, so one message serves both failures.
  std::string problem = bytes.Problem();
  if (!bytes || !sim::DecodeCapture(*bytes, capture, problem)) {
    std::fprintf(stderr, "varnik-sim: %s: %s\n", name, problem.c_str());
    return kBadInput;
  }
  std::printf("file: %s (%s, format version %u)\n", name,
              capture.form == sim::Form::Packed ? "zlib-packed" : "plain", capture.version);
  std::printf("sample bytes: %zu\n", capture.samples.size());
  std::printf("active channels: %d\n", capture.channels);
  std::printf("hardware frequency: %.17g Hz\n", capture.frequencyHz);
  std::printf("CRC-32: %08X (matches the samples)\n", capture.crc);
  // Used as the stride below, so it must not be 0: any channel number other than 2 is read as a
  // single channel.
  const int channels = capture.channels == 2 ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    size_t count = 0;
    // Opposite ends of the byte range, so that the first sample sets both.
    int low = 255, high = 0;
    double sum = 0;
    // Two channels alternate in the samples: channel 1 has indexes 0, 2, 4 and channel 2 has 1, 3,
    // 5. The samples 10, 200, 20, 210 give channel 1 a mean of 15 and channel 2 a mean of 205.
    for (size_t i = static_cast<size_t>(c); i < capture.samples.size();
         i += static_cast<size_t>(channels)) {
      low = std::min<int>(low, capture.samples[i]);
      high = std::max<int>(high, capture.samples[i]);
      sum += capture.samples[i];
      ++count;
    }
    // Without samples the mean would be 0 divided by 0, and low and high would still be their
    // starting values. Two channels with a single sample reach this for channel 2.
    if (count == 0) {
      std::printf("channel %d: no samples\n", c + 1);
      continue;
    }
    const double mean = sum / static_cast<double>(count);
    std::printf("channel %d: %zu samples, min %d (%s), max %d (%s), mean %.2f (%s)\n", c + 1, count,
                low, Volts(low).c_str(), high, Volts(high).c_str(), mean, Volts(mean).c_str());
  }
  return kDone;
}

// Picks the harness, sends it one command and turns its reply into output and an exit status. A
// pid of 0 means that none was given; main refuses 0 from the user, so the two cannot be confused.
int Steer(const std::string& command, long pid) {
  const auto found = sim::ControlDirectory(false);
  if (!found) {
    std::fprintf(stderr, "varnik-sim: no harness is running (%s)\n", found.Problem().c_str());
    return kNoHarness;
  }
  const std::string& directory = *found;
  const std::vector<pid_t> running = sim::ListeningProcesses(directory);
  if (pid == 0) {
    if (running.empty()) {
      std::fprintf(stderr, "varnik-sim: no harness is running\n");
      return kNoHarness;
    }
    // With several running none is picked: the list goes to standard error and nothing is sent.
    if (running.size() > 1) {
      std::fprintf(stderr, "varnik-sim: %zu harnesses are running; choose one with --pid:\n",
                   running.size());
      for (const pid_t each : running) std::fprintf(stderr, "  %d\n", static_cast<int>(each));
      return kBadInput;
    }
    pid = running.front();
  } else if (std::find(running.begin(), running.end(), static_cast<pid_t>(pid)) == running.end()) {
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM also means that it
    // does, under another user. errno is looked at only after kill has failed, so a stale value
    // cannot mislead.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
      std::fprintf(stderr,
                   "varnik-sim: process %ld runs, but no simulated instrument in it listens "
                   "(its VARNIK_SIM has control=off, or it is not a harness on the simulator)\n",
                   pid);
    else
      std::fprintf(stderr, "varnik-sim: no harness with pid %ld is running\n", pid);
    return kNoHarness;
  }
  const auto answered =
      sim::SendCommand(sim::SocketPath(directory, static_cast<pid_t>(pid)), command);
  if (!answered) {
    std::fprintf(stderr, "varnik-sim: the harness with pid %ld does not answer (%s)\n", pid,
                 answered.Problem().c_str());
    return kNoHarness;
  }
  const std::string& reply = *answered;
  // rfind with position 0 matches at the very start alone, so the word further on in a status
  // report does not count. The reply is printed as it came, with no line end added.
  if (reply.rfind("refused", 0) == 0) {
    std::fprintf(stderr, "varnik-sim: %s", reply.c_str());
    return kNoHarness;
  }
  if (reply.rfind("rejected", 0) == 0) {
    std::fprintf(stderr, "varnik-sim: %s", reply.c_str());
    return kBadInput;
  }
  // Any other reply is the answer asked for, and the only one that goes to standard output.
  std::fputs(reply.c_str(), stdout);
  return kDone;
}

// "set" with each setting as one word of the simulator's syntax, whatever blanks or commas its
// value holds.
std::string SetCommand(const std::vector<std::string>& words) {
  std::string command = "set";
  // Starts at 1, since words[0] is the "set" already in the command.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const size_t equals = word.find('=');
    // The search begins at the equals sign, so only the value decides. A word without one is
    // passed on as it stands, for the simulator to judge.
    if (equals == std::string::npos ||
        word.find_first_of(" \t,\"\\", equals) == std::string::npos) {
      command += " " + word;
      continue;
    }
    // The key and its equals sign stay bare and the value alone is quoted: for key=a b, the part
    // given to QuotedValue is "a b".
    command += " " + word.substr(0, equals + 1) + sim::QuotedValue(word.substr(equals + 1));
  }
  return command;
}

}  // namespace

// Reads the options first, then checks the command and its argument count, so that a wrong command
// line ends here before any harness is contacted.
int main(int argc, char** argv) {
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  opterr = 0;  // the messages are ours
  long pid = 0;
  // The leading colon makes getopt_long return ':' for a missing argument instead of '?', which
  // gives --pid its own message. The letter p is absent from the short options, so 'p' can come
  // from --pid alone.
  for (int option; (option = getopt_long(argc, argv, ":h", kOptions.data(), nullptr)) != -1;) {
    switch (option) {
      case 'h':
        std::fputs(kHelp, stdout);
        std::fputs(report::OptionsHelp(kOptionRows).c_str(), stdout);
        std::fputs(kHelpEnd, stdout);
        return kDone;
      case 'V':
        std::printf("varnik-sim %s\n", HARNESS_VERSION);
        return kDone;
      case 'p': {
        // The upper limit keeps the later casts to pid_t from changing the number and steering
        // another process.
        if (!io::WholeNumber(optarg, pid) || pid <= 0 || pid > INT32_MAX)
          return Usage(std::string("not a process id: ") + optarg);
        break;
      }
      case ':':
        return Usage("--pid needs a process id");
      default:
        // A short option is named by its letter (it may stand in a cluster), a long one whole.
        return Usage(report::GetoptProblem('?', argv));
    }
  }
  // getopt_long has moved the options ahead of the other words by now, so "plug --pid 42" and
  // "--pid 42 plug" leave the same single word here.
  const std::vector<std::string> words(argv + optind, argv + argc);
  if (words.empty()) return Usage("no command given");
  const std::string& command = words.front();
  if (command == "inspect") {
    if (words.size() != 2) return Usage("inspect takes one file");
    return Inspect(words[1].c_str());
  }
  if (command == "set") {
    if (words.size() < 2) return Usage("set takes KEY=VALUE settings");
    // SetCommand quotes a value for blanks, commas, quotes and backslashes but not for line
    // breaks, so these are refused before the command is built.
    for (const std::string& word : words)
      if (word.find_first_of("\r\n") != std::string::npos)
        return Usage("a setting cannot hold a line break: " + word);
    return Steer(SetCommand(words), pid);
  }
  // Only these three go out as typed; anything else stops here instead of reaching a harness.
  if (command != "plug" && command != "unplug" && command != "status")
    return Usage("unknown command " + command);
  if (words.size() != 1) return Usage(command + " takes no argument");
  return Steer(command, pid);
}
