// How varnik-sim reaches a running simulator: one Unix socket per process, in a directory only its
// user may enter, answering one command per connection from that same user only. Each connection
// has a bound for its whole command; the others are served meanwhile.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/Descriptor.h"
#include "io/Result.h"

namespace sim {

// $XDG_RUNTIME_DIR/varnik-sim, or /tmp/varnik-sim-UID when that is unset. With `create`, made
// 0700 when missing. A failure when it is missing or may be entered by others.
io::Result<std::string> ControlDirectory(bool create);
std::string SocketPath(const std::string& directory, pid_t pid);
// The processes with a socket in the directory whose process is still alive.
std::vector<pid_t> ListeningProcesses(const std::string& directory);

// What a control connection has sent so far, as it arrives in pieces, and the command in it.
class CommandReader {
 public:
  // The longest command taken; what follows it on its line is not read.
  static constexpr size_t kLongestCommand = 4096;  // a "set" of many settings fits
  // Takes the next piece; true once a command is complete (a line end, or past the longest
  // length).
  bool Take(std::string_view piece);
  bool Empty() const { return m_received.empty(); }
  // The first line, at most kLongestCommand characters, without its line end.
  std::string Command() const;
  // Whether the first line is longer than kLongestCommand.
  bool Overlong() const;

 private:
  std::string m_received;
};

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& command)>;
  // Listens on this process's socket, or says why it cannot.
  static io::Result<std::unique_ptr<ControlServer>> Start(Handler handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  ControlServer(io::Fd listener, std::string path, Handler handler);
  void Serve();

  io::Fd m_fd;
  io::Fd m_wake[2];  // written to when the server is to stop
  std::string m_path;
  Handler m_handler;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// The client side: sends one command and gives the reply, or why no one answered.
io::Result<std::string> SendCommand(const std::string& path, const std::string& command);

}  // namespace sim
