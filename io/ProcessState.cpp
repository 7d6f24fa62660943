#include "io/ProcessState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace io {

namespace {

// What /proc/self/status says of the umask and of the signals ignored and caught, in one read
// (it is taken after every call a library makes: a handful of syscalls, not one per signal).
struct Status {
  bool read = false;
  mode_t umask = 0;
  uint64_t ignored = 0, caught = 0;
};

// The value after `name` at a line's start in the status text, read in `base`.
bool Field(std::string_view text, std::string_view name, int base, uint64_t& value) {
  size_t at = 0;
  for (; (at = text.find(name, at)) != std::string_view::npos; at += name.size())
    if (at == 0 || text[at - 1] == '\n') break;
  if (at == std::string_view::npos) return false;
  at += name.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, base);
  // Its line whole: a read that ended within the value has not read all of it.
  return error == std::errc() && end != first && end != last && *end == '\n';
}

Status Parsed(std::string_view text) {
  Status status;
  uint64_t mask = 0;
  status.read = Field(text, "Umask:", 8, mask) && Field(text, "SigIgn:", 16, status.ignored) &&
                Field(text, "SigCgt:", 16, status.caught);
  status.umask = static_cast<mode_t>(mask);
  return status;
}

// The status read from `fd` from its start, until it holds the fields: the kernel makes the whole
// text anew for each read, at any offset, so a read that already holds them is the last (the
// fields come early, within the first read of any size).
Status ReadFrom(int fd, char* bytes, size_t most) {
  size_t size = 0;
  Status status;
  for (ssize_t got; size < most &&
                    (got = pread(fd, bytes + size, most - size, static_cast<off_t>(size))) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size += static_cast<size_t>(got);
    if ((status = Parsed({bytes, size})).read) break;
  }
  return status;
}

Status ReadStatus() {
  // The file stays open in the process that opened it (a child opens its own: the parent's
  // would describe the parent). A library may close or reuse the descriptor: what it then reads
  // is no status, and a fresh one is opened (the old number is left to whoever has it now).
  static int g_fd = -1;
  static pid_t g_owner = 0;
  char bytes[8192];
  if (g_fd >= 0 && g_owner == getpid())
    if (const Status status = ReadFrom(g_fd, bytes, sizeof bytes); status.read) return status;
  g_fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  g_owner = getpid();
  if (g_fd < 0) return {};
  const Status status = ReadFrom(g_fd, bytes, sizeof bytes);
  if (!status.read) {  // a status without the fields: asked of each signal instead, every time
    close(g_fd);
    g_fd = -1;
  }
  return status;
}

uintptr_t HandlerOf(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return reinterpret_cast<uintptr_t>(action.sa_handler);
}

// The signals the C library keeps for itself and will not tell of (its thread signals): each
// reads as no handler, whatever the kernel holds for them (an ignored one inherited, then the C
// library's own handler), as asking for it would tell.
bool Untold(int signal) {
  static const std::vector<bool> kUntold = [] {
    std::vector<bool> untold(NSIG, false);
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction action {};
      untold[static_cast<size_t>(s)] = sigaction(s, nullptr, &action) != 0;
    }
    return untold;
  }();
  return kUntold[static_cast<size_t>(signal)];
}

}  // namespace

ProcessState ProcessState::Now(const std::string* directory) {
  ProcessState state;
  const char* locale = std::setlocale(LC_NUMERIC, nullptr);
  state.numericLocale = locale != nullptr ? locale : "";
  char cwd[4096];
  if (directory != nullptr)
    state.directory = *directory;
  else
    state.directory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  const Status status = ReadStatus();
  state.umask = status.umask;
  state.dispositions.reserve(NSIG - 1);
  // A signal neither caught nor ignored is at its default, one ignored at SIG_IGN; only a caught
  // one's handler has to be asked for.
  for (int s = 1; s < NSIG; ++s) {
    const uint64_t bit = s <= 64 ? uint64_t{1} << static_cast<unsigned>(s - 1) : 0;
    if (Untold(s))
      state.dispositions.push_back(0);
    else if (!status.read || bit == 0 || (status.caught & bit) != 0)
      state.dispositions.push_back(HandlerOf(s));
    else
      state.dispositions.push_back(
          reinterpret_cast<uintptr_t>((status.ignored & bit) != 0 ? SIG_IGN : SIG_DFL));
  }
  sigprocmask(SIG_BLOCK, nullptr, &state.blocked);
  return state;
}

std::string ProcessState::Changes(const ProcessState& before) const {
  std::string changed;
  const auto add = [&changed](const std::string& what) {
    changed += (changed.empty() ? "" : "; ") + what;
  };
  if (numericLocale != before.numericLocale)
    add("numeric locale " + before.numericLocale + " -> " + numericLocale);
  if (directory != before.directory)
    add("working directory " + before.directory + " -> " + directory);
  if (umask != before.umask) {
    char text[64];
    std::snprintf(text, sizeof text, "umask %03o -> %03o", before.umask, umask);
    add(text);
  }
  for (size_t s = 0; s < dispositions.size() && s < before.dispositions.size(); ++s)
    if (dispositions[s] != before.dispositions[s])
      add(std::string("disposition of ") + strsignal(static_cast<int>(s) + 1));
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&blocked, s) == 1 && sigismember(&before.blocked, s) != 1)
      add(std::string("blocked ") + strsignal(s));
  return changed;
}

}  // namespace io
