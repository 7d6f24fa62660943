// The descriptor layer: a descriptor closes itself, and reads, writes and waits are not cut short
// by a signal that arrives while they block (a handler installed without SA_RESTART, as a
// library under test may install one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io/Descriptor.h"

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

}  // namespace
