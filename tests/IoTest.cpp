// The descriptor layer: a descriptor closes itself, and reads, writes and waits are not cut short
// by a signal that arrives while they block (a handler installed without SA_RESTART, as a
// library under test may install one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/Descriptor.h"
#include "io/OwnFile.h"
#include "io/Process.h"
#include "io/ProcessState.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "tests/Flagged.h"
#include "tests/Scratch.h"

namespace {

void Ignore(int) {}

// Blocks in `call` while another thread first interrupts it with a signal, then lets it finish
// with `finish`.
class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = &Ignore;  // no SA_RESTART: a blocked call returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &m_previous), 0);
    ASSERT_EQ(pipe(m_pipe), 0);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &m_previous, nullptr);
    for (const int end : m_pipe) close(end);
  }
  template <typename Finish>
  std::thread InterruptThenFinish(Finish finish) {
    const pthread_t blocked = pthread_self();
    return std::thread([blocked, finish] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(blocked, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finish();
    });
  }
  int m_pipe[2] = {-1, -1};

 private:
  struct sigaction m_previous {};
};

TEST_F(Interrupted, ReadSomeGoesOnToTheData) {
  const int writer = m_pipe[1];
  std::thread other = InterruptThenFinish([writer] { (void)!write(writer, "hello", 5); });
  char buffer[16];
  const ssize_t n = io::ReadSome(m_pipe[0], buffer, sizeof buffer);
  other.join();
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST_F(Interrupted, PollWaitsOnForTheData) {
  const int writer = m_pipe[1];
  std::thread other = InterruptThenFinish([writer] { (void)!write(writer, "x", 1); });
  pollfd ready{m_pipe[0], POLLIN, 0};
  const int result = io::Poll(&ready, 1, 5000);
  other.join();
  EXPECT_EQ(result, 1);
  EXPECT_NE(ready.revents & POLLIN, 0);
}

TEST_F(Interrupted, WriteAllWritesEveryByteThroughAFullPipe) {
  const std::string bytes(1 << 20, 'b');  // far more than the pipe holds
  const int reader = m_pipe[0];
  std::string read;
  std::thread other = InterruptThenFinish([reader, &read] {
    char chunk[65536];
    for (ssize_t n; read.size() < (1u << 20) && (n = ::read(reader, chunk, sizeof chunk)) > 0;)
      read.append(chunk, static_cast<size_t>(n));
  });
  size_t done = 0;
  EXPECT_EQ(io::WriteAll(m_pipe[1], bytes, &done), 0);
  other.join();
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(read, bytes);
}

TEST(Fd, ClosesItselfAndMovesItsOwnership) {
  int held = -1;
  {
    io::Fd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first);
    held = first.Get();
    io::Fd second(std::move(first));
    EXPECT_FALSE(first) << "moved from: holds nothing";
    EXPECT_EQ(second.Get(), held);
    EXPECT_NE(fcntl(held, F_GETFD), -1) << "still open while owned";
  }
  EXPECT_EQ(fcntl(held, F_GETFD), -1) << "closed with its owner";
  EXPECT_EQ(errno, EBADF);
  io::Fd released(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = released.Release();
  released.Reset();
  EXPECT_NE(fcntl(kept, F_GETFD), -1) << "released: not closed";
  close(kept);
}

// A child starts as asked: in its folder, with its environment, its output in a file of its own
// (0600), a group of its own, and with no signal held off or ignored, whatever this process does.
TEST(Start, AChildStartsAsAskedWithSignalsAtTheirDefaults) {
  const ScratchFolder folder;
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  struct sigaction ignore {
  }, was{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &was);

  io::Child child;
  // SigBlk and SigIgn as hexadecimal masks: SIGUSR1 is bit 9, SIGPIPE bit 12.
  child.arguments = {"/bin/sh", "-c",
                     "pwd; echo \"$WHO\"; grep -E '^Sig(Blk|Ign):' /proc/self/status; "
                     "echo \" $(cut -d' ' -f5 /proc/self/stat)\"; echo to-error >&2"};
  child.environment = {"WHO=tester", "PATH=/usr/bin:/bin"};
  child.folder = folder.Path();
  child.outputFile = folder.Path() + "/out.log";
  child.ownGroup = true;
  const io::Result<pid_t> started = io::Start(child);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGPIPE, &was, nullptr);
  ASSERT_TRUE(started) << started.Problem();
  int status = -1;
  ASSERT_EQ(io::WaitFor(*started, &status), *started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  struct stat st {};
  ASSERT_EQ(stat(child.outputFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(child.outputFile);
  const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(out.rfind(std::filesystem::canonical(folder.Path()).string() + "\ntester\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" " + std::to_string(*started) + "\n"), std::string::npos)
      << "a group of its own\n"
      << out;
  EXPECT_NE(out.find("to-error"), std::string::npos) << out;

  io::Child missing;
  missing.arguments = {"/no/such/program"};
  const io::Result<pid_t> gone = io::Start(missing);
  ASSERT_TRUE(gone);
  ASSERT_EQ(io::WaitFor(*gone, &status), *gone);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

// A tool's own file in a shared folder (sticky, writable by all): another user's link or file that
// appears after the name was looked at, and before it is opened, is neither followed nor written.
class PlantedInSharedFolder : public ::testing::Test {
 protected:
  static constexpr uid_t kOther = 65534;
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
    shared = folder.Path() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    victim = folder.File("victim", "root's own\n");
    target = shared + "/report.xml";
  }
  std::string Victim() const {
    std::ifstream in(victim, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ScratchFolder folder;
  std::string shared, victim, target;
};

TEST_F(PlantedInSharedFolder, ALinkPlantedAfterTheLookIsNotFollowed) {
  // Nothing of the name is there when it is looked at; then another user plants a link to a file
  // of root's. Replaced, the name gets the tool's own file; written in place (a folder that keeps
  // every entry, where no temporary may be made), the link is not followed.
  for (const bool keepsEveryEntry : {false, true}) {
    std::optional<Flagged> flags;
    if (keepsEveryEntry) flags.emplace(shared, FS_APPEND_FL);
    if (keepsEveryEntry && !flags->Set()) {
      std::cout << "this file system keeps no append-only flag: the in-place case is not run\n";
      continue;
    }
    io::WholeFile file;
    file.OnLooked([&] {
      ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
      ASSERT_EQ(lchown(target.c_str(), kOther, kOther), 0);
    });
    const io::Status opened = file.OpenOwn(target.c_str());
    if (opened) {
      const io::WriteOutcome written = file.Write("the tool's report\n");
      EXPECT_TRUE(written) << written.status.Problem();
      struct stat entry {};
      ASSERT_EQ(lstat(target.c_str(), &entry), 0);
      EXPECT_TRUE(S_ISREG(entry.st_mode) && entry.st_uid == 0) << "the tool's own file";
    } else {
      EXPECT_EQ(opened.Problem(), "a symbolic link that appeared while it was opened")
          << "in place: " << keepsEveryEntry;
    }
    EXPECT_EQ(Victim(), "root's own\n") << "in place: " << keepsEveryEntry;
    EXPECT_EQ(opened ? 0 : 1, keepsEveryEntry ? 1 : 0);
    if (!keepsEveryEntry) unlink(target.c_str());
  }
}

TEST_F(PlantedInSharedFolder, ALinkOrFileOfAnotherUserSeenAtTheLookIsRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0); },
       "another user's symbolic link in the shared folder"},
      {"a file", [&] { std::ofstream(target) << "theirs\n"; },
       "another user's file in the shared folder"},
  };
  for (const Case& c : cases) {
    unlink(target.c_str());
    c.plant();
    ASSERT_EQ(lchown(target.c_str(), kOther, kOther), 0);
    const io::WriteOutcome written = io::WriteOwnWholeFile(target.c_str(), "the tool's report\n");
    EXPECT_FALSE(written) << c.what;
    EXPECT_NE(written.status.Problem().find(c.reason), std::string::npos)
        << c.what << ": " << written.status.Problem();
    EXPECT_EQ(Victim(), "root's own\n") << c.what;
  }
}

// A file written piece by piece: as Write writes it, whether it replaces the earlier file or is
// written where it is (through a link), with nothing of a longer earlier content after it.
TEST(WholeFilePieces, AreTheWholeContentReplacedOrInPlace) {
  const ScratchFolder folder;
  const std::string plain = folder.Path() + "/plain", real = folder.Path() + "/real",
                    link = folder.Path() + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::string& path : {plain, link}) {
    std::ofstream(path, std::ios::binary) << std::string(100, 'e');
    io::WholeFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_EQ(file.Replaces(), path == plain);
    for (const char* piece : {"one ", "", "two ", "three"}) EXPECT_TRUE(file.Append(piece));
    const io::WriteOutcome done = file.Finish();
    EXPECT_TRUE(done) << done.status.Problem();
    EXPECT_EQ(read(path), "one two three") << path;
  }
  EXPECT_FALSE(io::WholeFile().Finish()) << "nothing opened";
}

// The digest sha256sum prints, across the lengths where the padding takes one block or two.
TEST(Sha256, IsTheStandardDigestAtEveryPaddingBoundary) {
  const std::vector<std::pair<std::string, std::string>> kKnown = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, digest] : kKnown)
    EXPECT_EQ(io::Sha256Hex(bytes), digest) << bytes.size();
  // 55, 63, 64 and 65 bytes, against the system's own tool.
  for (const size_t size : {size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{119}}) {
    const std::string bytes(size, 'x');
    FILE* pipe = popen(("printf '%s' " + bytes + " | sha256sum").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(io::Sha256Hex(bytes), std::string(line).substr(0, 64)) << size;
  }
}

void OnUsr1(int /*signal*/) {}
void OnUsr1Too(int /*signal*/) {}

// The state as sigaction(2) and umask(2) tell it, one signal at a time, against what the snapshot
// reads from the kernel's status at once; and each change that a library could make is named.
TEST(ProcessState, IsWhatEachSignalsOwnQuerySaysAndNamesEachChange) {
  struct sigaction was1 {
  }, was2{}, was30{};
  sigaction(SIGUSR1, nullptr, &was1);
  sigaction(SIGUSR2, nullptr, &was2);
  sigaction(SIGPWR, nullptr, &was30);
  std::signal(SIGUSR1, &OnUsr1);
  std::signal(SIGUSR2, SIG_IGN);
  const io::ProcessState before = io::ProcessState::Now();
  ASSERT_EQ(before.dispositions.size(), static_cast<size_t>(NSIG - 1));
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action {};
    sigaction(s, nullptr, &action);
    EXPECT_EQ(before.dispositions[static_cast<size_t>(s - 1)],
              reinterpret_cast<uintptr_t>(action.sa_handler))
        << s;
  }
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(before.umask, mask);

  // The C library's own thread signals read as it tells of them, even where the kernel holds
  // one as ignored (inherited so from a parent): the C library installs its handler later.
  struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  };
  const int kSetxid = 33;
  KernelAction ignore{SIG_IGN, 0, nullptr, 0}, was{};
  ASSERT_EQ(syscall(SYS_rt_sigaction, kSetxid, &ignore, &was, sizeof was.mask), 0);
  const io::ProcessState ignored = io::ProcessState::Now();
  syscall(SYS_rt_sigaction, kSetxid, &was, nullptr, sizeof was.mask);
  EXPECT_EQ(ignored.dispositions[kSetxid - 1], before.dispositions[kSetxid - 1]);

  std::signal(SIGUSR1, &OnUsr1Too);  // caught before and after: only the handler differs
  std::signal(SIGUSR2, SIG_DFL);
  std::signal(SIGPWR, SIG_IGN);
  const mode_t old = umask(077);
  const std::string changes = io::ProcessState::Now().Changes(before);
  umask(old);
  sigaction(SIGUSR1, &was1, nullptr);
  sigaction(SIGUSR2, &was2, nullptr);
  sigaction(SIGPWR, &was30, nullptr);
  for (const int s : {SIGUSR1, SIGUSR2, SIGPWR})
    EXPECT_NE(changes.find(std::string("disposition of ") + strsignal(s)), std::string::npos)
        << changes;
  EXPECT_NE(changes.find(" -> 077"), std::string::npos) << changes;
  EXPECT_TRUE(io::ProcessState::Now().Changes(before).find("umask") == std::string::npos);
}

}  // namespace
