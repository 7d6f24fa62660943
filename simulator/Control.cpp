#include "simulator/Control.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/Number.h"

namespace sim {
namespace {

constexpr int kReplyWaitMs = 5000;
// The whole of a command must arrive within this from the connection, or it is dropped.
constexpr int kCommandWaitMs = 2000;
// Connections read at once; more are turned away until one ends.
constexpr size_t kMostConnections = 16;

bool Address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads until the peer ends its side (or, with `oneLine`, a line is complete), within the wait.
std::string ReadText(int fd, size_t most, bool oneLine) {
  std::string text;
  char chunk[512];
  while (text.size() < most) {
    pollfd ready{fd, POLLIN, 0};
    if (io::Poll(&ready, 1, kReplyWaitMs) <= 0) break;
    const ssize_t n = io::ReadSome(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (oneLine && text.find('\n') != std::string::npos) break;
  }
  return text;
}

}  // namespace

io::Result<std::string> ControlDirectory(bool create) {
  using Directory = io::Result<std::string>;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string directory = runtime != nullptr && *runtime != '\0'
                              ? std::string(runtime) + "/varnik-sim"
                              : "/tmp/varnik-sim-" + std::to_string(geteuid());
  if (create && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Directory::Failure(directory + ": " + std::strerror(errno), errno);
  struct stat st {};
  if (lstat(directory.c_str(), &st) != 0)
    return Directory::Failure(directory + ": " + std::strerror(errno), errno);
  // Only a private directory of our own: in a shared one another user could stand in for us.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return Directory::Failure(directory + " is not a directory of this user's alone (mode 0700)");
  return directory;
}

std::string SocketPath(const std::string& directory, pid_t pid) {
  return directory + "/" + std::to_string(pid) + ".sock";
}

std::vector<pid_t> ListeningProcesses(const std::string& directory) {
  std::vector<pid_t> pids;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return pids;
  while (dirent* entry = readdir(dir)) {
    // PID.sock
    const std::string_view name = entry->d_name;
    long pid = 0;
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".sock" ||
        !io::WholeNumber(name.substr(0, name.size() - 5), pid) || pid <= 0)
      continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
      pids.push_back(static_cast<pid_t>(pid));
    } else {
      unlink(SocketPath(directory, static_cast<pid_t>(pid)).c_str());  // left by a process gone
    }
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

io::Result<std::unique_ptr<ControlServer>> ControlServer::Start(Handler handler) {
  using Server = io::Result<std::unique_ptr<ControlServer>>;
  const auto directory = ControlDirectory(true);
  if (!directory) return Server::FailureOf(directory);
  const std::string path = SocketPath(*directory, getpid());
  sockaddr_un address{};
  if (!Address(path, address)) return Server::Failure(path + ": the name is too long for a socket");
  io::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return Server::Failure(std::string("socket: ") + std::strerror(errno), errno);
  const int fd = listener.Get();
  unlink(path.c_str());
  // The directory admits no one else, so the socket is private from the start; its own mode
  // says so too.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    const int error = errno;
    unlink(path.c_str());
    return Server::Failure(path + ": " + std::strerror(error), error);
  }
  return std::unique_ptr<ControlServer>(
      new ControlServer(std::move(listener), path, std::move(handler)));
}

ControlServer::ControlServer(io::Fd listener, std::string path, Handler handler)
    : m_fd(std::move(listener)), m_path(std::move(path)), m_handler(std::move(handler)) {
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wake[0].Reset(wake[0]);
    m_wake[1].Reset(wake[1]);
  }
  m_thread = std::thread([this] { Serve(); });
}

ControlServer::~ControlServer() {
  m_stopping = true;
  // Wakes the server wherever it waits; it waits for no client to finish.
  if (m_wake[1]) io::WriteAll(m_wake[1].Get(), "w");
  shutdown(m_fd.Get(), SHUT_RDWR);
  if (m_thread.joinable()) m_thread.join();
  unlink(m_path.c_str());
}

namespace {

// A connection being read: its command must be complete by its deadline, or it is dropped.
struct Connection {
  io::Fd fd;
  CommandReader reader;
  std::chrono::steady_clock::time_point deadline;
};

// A reply that cannot be sent at once is dropped: the server never waits for a client.
void SendNow(int fd, const std::string& text) { io::SendAll(fd, text, MSG_DONTWAIT); }

using Clock = std::chrono::steady_clock;

// The poll's wait: until the nearest deadline of a connection, or without end when none waits.
int UntilNearestDeadline(const std::vector<Connection>& connections, Clock::time_point now) {
  int timeoutMs = -1;
  for (const Connection& c : connections) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
    const int ms = static_cast<int>(std::clamp<long long>(left + 1, 0, kCommandWaitMs));
    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
  }
  return timeoutMs;
}

enum class Received { More, Command, Gone };

// What a connection's peer sent meanwhile: a command is complete at its line end, at the longest
// length, or when the peer ends its side after sending something.
Received ReadFrom(Connection& c, short revents) {
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return Received::More;
  char chunk[512];
  const ssize_t n = io::ReceiveSome(c.fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0)
    return c.reader.Take(std::string_view(chunk, static_cast<size_t>(n))) ? Received::Command
                                                                          : Received::More;
  if (n == 0) return c.reader.Empty() ? Received::Gone : Received::Command;
  return errno == EAGAIN ? Received::More : Received::Gone;
}

// Takes a waiting connection: kept when its peer is this user and there is room, else told why
// and closed. False when the listener itself failed.
bool Accept(int listener, std::vector<Connection>& connections, Clock::time_point deadline) {
  io::Fd client(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!client) return errno == EINTR || errno == ECONNABORTED || errno == EAGAIN;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != geteuid()) {
    SendNow(client.Get(), "refused: this instrument answers its own user only\n");
  } else if (connections.size() >= kMostConnections) {
    SendNow(client.Get(), "busy: too many connections wait for an answer\n");
  } else {
    connections.push_back({std::move(client), {}, deadline});
  }
  return true;
}

}  // namespace

bool CommandReader::Take(std::string_view piece) {
  // Nothing past the longest command is kept: a peer cannot make the server hold more.
  const size_t room = kLongestCommand + 1 - std::min(m_received.size(), kLongestCommand + 1);
  m_received.append(piece.substr(0, room));
  return m_received.find('\n') != std::string::npos || m_received.size() > kLongestCommand;
}

bool CommandReader::Overlong() const {
  return m_received.substr(0, m_received.find('\n')).size() > kLongestCommand;
}

std::string CommandReader::Command() const {
  std::string command = m_received.substr(0, m_received.find('\n'));
  if (command.size() > kLongestCommand) command.resize(kLongestCommand);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  return command;
}

void ControlServer::Serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> watched;
  while (!m_stopping) {
    watched.assign({{m_fd.Get(), POLLIN, 0}, {m_wake[0].Get(), POLLIN, 0}});
    for (const Connection& c : connections) watched.push_back({c.fd.Get(), POLLIN, 0});
    if (io::Poll(watched.data(), watched.size(), UntilNearestDeadline(connections, Clock::now())) <
        0)
      break;
    if (m_stopping) break;

    const auto after = Clock::now();
    for (size_t i = connections.size(); i-- > 0;) {
      Connection& c = connections[i];
      const Received received = ReadFrom(c, watched[2 + i].revents);
      // A command cut at the longest length is not the one sent: none of it is done.
      if (received == Received::Command)
        SendNow(c.fd.Get(), c.reader.Overlong()
                                ? "rejected: a command is at most " +
                                      std::to_string(CommandReader::kLongestCommand) +
                                      " characters\n"
                                : m_handler(c.reader.Command()));
      // Answered, gone, or silent or too slow: the others are not kept waiting for it.
      if (received != Received::More || after >= c.deadline)
        connections.erase(connections.begin() + static_cast<long>(i));
    }
    if ((watched[0].revents & POLLIN) != 0 &&
        !Accept(m_fd.Get(), connections, after + std::chrono::milliseconds(kCommandWaitMs)))
      break;
  }
}

io::Result<std::string> SendCommand(const std::string& path, const std::string& command) {
  using Reply = io::Result<std::string>;
  sockaddr_un address{};
  if (!Address(path, address)) return Reply::Failure(path + ": the name is too long for a socket");
  const io::Fd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socketFd) return Reply::SystemFailure(errno);
  int connected;
  do {
    connected = connect(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  // A connect cut short by a signal goes on by itself; asked again, it may say it is done.
  if (connected != 0 && errno != EISCONN) return Reply::SystemFailure(errno);
  // A server that refuses us answers before it reads: its reply is read even when the command
  // could not be sent whole.
  const int sendError = io::SendAll(socketFd.Get(), command + "\n", 0);
  shutdown(socketFd.Get(), SHUT_WR);
  std::string reply = ReadText(socketFd.Get(), 1 << 20, false);
  if (!reply.empty()) return reply;
  if (sendError != 0) return Reply::SystemFailure(sendError);
  return Reply::Failure("no reply within the wait");
}

}  // namespace sim
