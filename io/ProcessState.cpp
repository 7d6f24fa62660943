#include "io/ProcessState.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace io {

ProcessState ProcessState::Now() {
  ProcessState state;
  const char* locale = std::setlocale(LC_NUMERIC, nullptr);
  state.numericLocale = locale != nullptr ? locale : "";
  char cwd[4096];
  state.directory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) state.umask = static_cast<mode_t>(mask);
    std::fclose(status);
  }
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action {};
    sigaction(s, nullptr, &action);
    state.dispositions.push_back(reinterpret_cast<uintptr_t>(action.sa_handler));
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
