// The trace library between a caller and a library under test with odd answers: each call is
// forwarded and answered unchanged, and its line says exactly what was asked and answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/InstrumentLibrary.h"
#include "tests/Options.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"
#include "trace/TraceFormat.h"
#include "trace/TraceRead.h"
#include "trace/TraceTool.h"

namespace {

TEST(TraceFormat, QuotedTextKeepsPrintableTextAndEscapesTheRest) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"T417 (simulated)", "\"T417 (simulated)\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {"\x01\x1f\x7f", "\"\\x01\\x1f\\x7f\""},
      {"5 \xc2\xb5s \xe2\x82\xac \xf0\x9f\x94\xac",
       "\"5 \xc2\xb5s \xe2\x82\xac \xf0\x9f\x94\xac\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},                    // never UTF-8
      {"\xb5", "\"\\xb5\""},                             // a Latin-1 micro sign
      {"\xe2\x82", "\"\\xe2\\x82\""},                    // a sequence cut short at the end
      {"\xe2\x82x", "\"\\xe2\\x82x\""},                  // ... and in the middle
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong '/'
      {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},           // overlong in three bytes
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // a surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // beyond U+10FFFF
      {"\xc2\x85", "\"\\xc2\\x85\""},                    // a C1 control
      // Bidirectional controls: a right-to-left override, an isolate, their pops; a neighbour kept.
      {"a\xe2\x80\xae"
       "b",
       "\"a\\xe2\\x80\\xae"
       "b\""},
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9",
       "\"\\xe2\\x80\\xaa\\xe2\\x80\\xac\\xe2\\x81\\xa6\\xe2\\x81\\xa9\""},
      {"\xe2\x80\xa9\xe2\x81\xaa",
       "\"\xe2\x80\xa9\xe2\x81\xaa\""},  // U+2029, U+206A: not bidi controls
  };
  for (const auto& c : cases) EXPECT_EQ(trace::QuotedText(c.text), c.quoted) << c.quoted;
  EXPECT_EQ(trace::QuotedText(nullptr), "NULL");
}

TEST(TraceFormat, NumbersAndPointers) {
  const struct {
    double value;
    const char* text;
  } doubles[] = {
      {0.1, "0.10000000000000001"},
      {0.02, "0.02"},
      {100e6, "100000000"},
      {1e20, "1e+20"},
      {-0.0, "-0"},
      {2.5e-7, "2.4999999999999999e-07"},
      {NAN, "nan"},
      {-NAN, "-nan"},  // the sign bit is kept
      {-INFINITY, "-inf"},
  };
  for (const auto& d : doubles) EXPECT_EQ(trace::DoubleText(d.value), d.text);
  // Every double comes back exactly from its text.
  for (double v : {1.0 / 3, 20.46, 40.94, 1e-300, 1.7976931348623157e308})
    EXPECT_EQ(std::strtod(trace::DoubleText(v).c_str(), nullptr), v) << v;

  EXPECT_EQ(trace::PointerText(nullptr), "NULL");
  EXPECT_EQ(trace::PointerText(reinterpret_cast<void*>(0x7417)), "0x7417");
  EXPECT_EQ(trace::PointerText(reinterpret_cast<void*>(UINTPTR_MAX)), "0xffffffffffffffff");
}

TEST(TraceFormat, BufferSummaryAndLine) {
  const auto* check = reinterpret_cast<const unsigned char*>("123456789");
  // 0xcbf43926 is the CRC-32 check value of "123456789".
  EXPECT_EQ(trace::BufferSummary(check, 9),
            "{length=9 crc32=0xcbf43926 first=31 32 33 34 35 36 37 38}");
  EXPECT_EQ(trace::BufferSummary(check, 3), "{length=3 crc32=0x884863d2 first=31 32 33}");
  EXPECT_EQ(trace::BufferSummary(check, 0), "{length=0}");
  EXPECT_EQ(trace::BufferSummary(check, -5), "{length=0}");
  EXPECT_EQ(trace::BufferSummary(nullptr, 2048), "{length=0}");

  EXPECT_EQ(trace::TraceLine(9325039522658, 42, "F(x=1)", "1", 4558),
            "9325.039522658 tid=42 F(x=1) = 1 (4.558 us)\n");
  EXPECT_EQ(trace::TraceLine(1000000005, 7, "G()", "0", 1234567890),
            "1.000000005 tid=7 G() = 0 (1234567.890 us)\n");
}

// The lines the tracer wrote to its file since the fixture started, without stamp, thread and
// duration, which are checked on their own.
class Tracer : public ::testing::Test {
 protected:
  void SetUp() override { m_start = FileSize(); }

  static const char* File() { return std::getenv("VARNIK_TRACE_FILE"); }
  static off_t FileSize() {
    struct stat st {};
    return stat(File(), &st) == 0 ? st.st_size : 0;
  }
  std::vector<std::string> Calls(pid_t tid = gettid()) const {
    std::ifstream in(File());
    in.seekg(m_start);
    std::vector<std::string> calls;
    const std::regex line(R"(^\d+\.\d{9} tid=(\d+) (.*) \(\d+\.\d{3} us\)$)");
    for (std::string text; std::getline(in, text);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(text, m, line)) << text;
      if (!m.empty() && std::stoi(m[1]) == tid) calls.push_back(m[2]);
    }
    return calls;
  }

  off_t m_start = 0;
};

TEST_F(Tracer, ForwardsEveryFunctionAndWritesWhatWasAskedAndAnswered) {
  const HWND window = reinterpret_cast<HWND>(0x1234);
  unsigned char buffer[16] = {};
  EXPECT_EQ(USB_IsOpen(), -7);
  EXPECT_EQ(USB_RegisterDevice(), 2147483647);
  EXPECT_EQ(USB_Detect(0), -1);
  EXPECT_EQ(USB_Open(window, 5), 5);
  EXPECT_EQ(USB_Open(nullptr, 0), -1);
  EXPECT_EQ(USB_GetHandle(), nullptr);
  EXPECT_EQ(USB_IsHighSpeed(), 0);
  EXPECT_EQ(USB_HW_AnalogChannels(), INT32_MIN);
  EXPECT_TRUE(std::isnan(USB_HW_Frequency()));
  const char* model = USB_ModelName();
  EXPECT_STREQ(model, "T417 \"lab\"\t\xb5\xc2\xb5 \xe2\x82\xac\x01\\");
  EXPECT_EQ(USB_ADChannel2_Enable(-3), -3);
  EXPECT_EQ(USB_Read(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[5], 15);
  EXPECT_EQ(UTIL_GetSampleTime(3), 3 * 0.1);
  EXPECT_EQ(UTIL_GetFreeMemory(), 4294967295u);
  EXPECT_EQ(FILE_SaveScope(buffer, 4, 2, 0.1, "caf\xc3\xa9 \"1\".dso"), 6);
  EXPECT_EQ(FILE_SaveScope(nullptr, 0, 0, -1.5, nullptr), 0);

  const std::string read = trace::PointerText(buffer) + " {length=16 crc32=0x" + [&] {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0, buffer, 16));
    return std::string(crc);
  }() + " first=00 03 06 09 0c 0f 12 15}";
  const std::vector<std::string> expected = {
      "USB_IsOpen() = -7",
      "USB_RegisterDevice() = 2147483647",
      "USB_Detect(reserved=0) = -1",
      "USB_Open(window=0x1234, reserved=5) = 5",
      "USB_Open(window=NULL, reserved=0) = -1",
      "USB_GetHandle() = NULL",
      "USB_IsHighSpeed() = 0",
      "USB_HW_AnalogChannels() = -2147483648",
      "USB_HW_Frequency() = nan",
      R"(USB_ModelName() = "T417 \"lab\"\t\xb5)"
      "\xc2\xb5 \xe2\x82\xac"
      R"(\x01\\")",
      "USB_ADChannel2_Enable(enable=-3) = -3",
      "USB_Read(buffer=" + read + ", length=16) = 1",
      "UTIL_GetSampleTime(index=3) = 0.30000000000000004",
      "UTIL_GetFreeMemory() = 4294967295",
      "FILE_SaveScope(buffer=" + trace::PointerText(buffer) + " {length=4 crc32=0x" +
          [&] {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08lx", crc32(0, buffer, 4));
            return std::string(crc);
          }() +
          R"( first=00 03 06 09}, length=4, activeChannels=2, frequency=0.10000000000000001, )"
          "fileName=\"caf\xc3\xa9 \\\"1\\\".dso\") = 6",
      "FILE_SaveScope(buffer=NULL {length=0}, length=0, activeChannels=0, frequency=-1.5, "
      "fileName=NULL) = 0",
  };
  EXPECT_EQ(Calls(), expected);
}

TEST_F(Tracer, CallsTheLibraryMakesToItselfAreTracedInsideTheirCaller) {
  EXPECT_EQ(USB_Active_AnalogChannels(), 2);
  // The inner call returns first, so its line comes first.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"USB_HW_DigitalChannels() = 64",
                                               "USB_ADChannel2_Enable(enable=2) = 2",
                                               "USB_Active_AnalogChannels() = 2"}));
}

TEST_F(Tracer, KeepsTheLibrarysErrnoAndNamesTheCallingThread) {
  errno = 0;
  EXPECT_EQ(USB_Close(), 0);
  EXPECT_EQ(errno, ENODEV);

  pid_t other = 0;
  std::thread([&] {
    other = gettid();
    USB_IsHighSpeed();
  }).join();
  ASSERT_NE(other, gettid());
  EXPECT_EQ(Calls(), std::vector<std::string>{"USB_Close() = 0"});
  EXPECT_EQ(Calls(other), std::vector<std::string>{"USB_IsHighSpeed() = 0"});
}

// trace_call, through the tracer, on a library of the tests' choosing; its trace file's text.
struct Called {
  pid_t pid = -1;
  std::string file;
  std::string Text() const {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

Called StartCall(const std::string& library, const char* call,
                 const std::vector<std::string>& environment) {
  Called called;
  called.file = TestFolder() + "/trace-call-" + call + "-" + std::to_string(getpid());
  std::remove(called.file.c_str());
  called.pid = fork();
  if (called.pid == 0) {
    setenv("VARNIK_TRACE_LIB", library.c_str(), 1);
    setenv("VARNIK_TRACE_FILE", called.file.c_str(), 1);
    // A sanitizer's own fault handler would turn the fault into an exit of its own.
    setenv("ASAN_OPTIONS", "handle_segv=0:handle_abort=0", 1);
    for (const std::string& each : environment) putenv(const_cast<char*>(each.c_str()));
    execl(TRACE_CALL, TRACE_CALL, call, static_cast<char*>(nullptr));
    _exit(127);
  }
  return called;
}

// The last line of a trace that ends with a call that did not return.
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The tracer's last line for a read that faults.
constexpr char kReadEndedBySegv[] =
    R"(\d+\.\d{9} tid=\d+ USB_Read\(buffer=0x[0-9a-f]+, length=2048\) ended by SIGSEGV after \d+ ms)";

TEST(TracerOfAStuckCall, AHangGetsALineWhileItRunsAndACrashOneBeforeTheProcessDies) {
  std::vector<std::string> environment = {"VARNIK_TRACE_SLOW_MS=200"};
  const Called hang = StartCall(BROKEN_DIR "/hang_in_open/libvarnik_t417.so", "open", environment);
  ASSERT_GT(hang.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while ((text = hang.Text()).find("still running") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(hang.pid, SIGKILL);
  waitpid(hang.pid, nullptr, 0);
  EXPECT_TRUE(std::regex_match(
      LastLine(text),
      std::regex(
          R"(\d+\.\d{9} tid=\d+ USB_Open\(window=0x100, reserved=0\) still running after 200 ms)")))
      << text;

  const Called crash =
      StartCall(BROKEN_DIR "/crash_in_read/libvarnik_t417.so", "read", environment);
  ASSERT_GT(crash.pid, 0);
  int status = 0;
  waitpid(crash.pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
      << "the process dies as it would have: status " << status;
  const std::string crashed = crash.Text();
  EXPECT_TRUE(std::regex_match(LastLine(crashed), std::regex(kReadEndedBySegv))) << crashed;
}

int RunTool(const std::string& arguments, std::string& out);

// The traced program, with the trace where `setUp` (run in the child before exec) puts it; its
// standard error in `errors`. Returns the wait status.
int RunTraced(const char* call, const std::string& traceFile, const std::string& errors,
              const std::function<void()>& setUp) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VARNIK_TRACE_LIB", ODD_INSTRUMENT, 1);
    if (traceFile.empty())
      unsetenv("VARNIK_TRACE_FILE");
    else
      setenv("VARNIK_TRACE_FILE", traceFile.c_str(), 1);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    setUp();
    execl(TRACE_CALL, TRACE_CALL, call, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tracer's writes never change how the program ends: a reader that went away (SIGPIPE), a
// size limit (SIGXFSZ), a full disk; the trace is then said once to be incomplete, and what was
// written of it reads back line by line, the cut named.
TEST(TracerWrites, NeverEndTheProgramAndSayOnceThatTheTraceIsIncomplete) {
  ScratchFolder folder;
  const std::string errors = folder.Path() + "/errors.txt";
  int status = RunTraced("read", "", errors, [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(99);
    close(ends[0]);  // no reader
    dup2(ends[1], STDERR_FILENO);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a trace on a pipe with no reader ended the program: status " << status;

  status = RunTraced("read", "/dev/full", errors, [] {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = ReadAll(errors);
  EXPECT_EQ(said,
            "libvarnik_t417.so (trace): the trace /dev/full is incomplete from here on: No space "
            "left on device\n")
      << "once, whatever the writes that failed";

  // Standard error on a pipe, which no size limit applies to.
  const std::string limited = folder.Path() + "/limited.log";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Room for the header line and a little of the next.
  const rlim_t room = std::strlen("# trace of " ODD_INSTRUMENT " in process 4194304\n") + 20;
  status = RunTraced("read", limited, errors, [&ends, room] {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    const rlimit limit{room, room};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  close(ends[1]);
  std::string piped;
  char chunk[512];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;)
    piped.append(chunk, static_cast<size_t>(n));
  close(ends[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the size limit ended the program: status " << status;
  EXPECT_EQ(piped, "libvarnik_t417.so (trace): the trace " + limited +
                       " is incomplete from here on: File too large\n");
  std::string out;
  EXPECT_EQ(RunTool("summary '" + limited + "'", out), 0) << out;
  EXPECT_NE(out.find("cut short at line 2"), std::string::npos) << out;
}

// A trace holds the captures; in a folder that others may write, another user's link or file is
// neither followed nor written, and a new trace is the user's alone.
TEST(TracerWrites, RefuseAnotherUsersLinkOrFileInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  constexpr uid_t kNobody = 65534;
  ScratchFolder folder;
  const std::string shared = folder.Path() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string errors = folder.Path() + "/errors.txt";
  const std::string target = folder.Path() + "/roots-file";
  std::ofstream(target) << "root's\n";

  const std::string link = shared + "/link.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  int status = RunTraced("open", link, errors, [] {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  EXPECT_NE(ReadAll(errors).find("another user's symbolic link in the shared folder"),
            std::string::npos)
      << ReadAll(errors);
  EXPECT_EQ(ReadAll(target), "root's\n");

  const std::string theirs = shared + "/theirs.log";
  std::ofstream(theirs) << "nobody's\n";
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
  status = RunTraced("open", theirs, errors, [] {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  EXPECT_NE(ReadAll(errors).find("another user's file in the shared folder"), std::string::npos)
      << ReadAll(errors);
  EXPECT_EQ(ReadAll(theirs), "nobody's\n");

  const std::string own = shared + "/own.log";
  status = RunTraced("open", own, errors, [] { umask(0); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << status << ReadAll(errors);
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new trace is readable by its user alone";
  status = RunTraced("open", own, errors, [] {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << ReadAll(errors);
  std::vector<trace::Run> runs;
  std::string problem;
  EXPECT_TRUE(trace::ReadTrace(ReadAll(own), runs, problem)) << problem;
  EXPECT_EQ(runs.size(), 2u) << "one's own trace is appended to";
}

// A library that installs a fault handler of its own after load, in an earlier call and again in
// the very call that faults, still gets the tracer's line first, and its handler then runs.
TEST(TracerOfAStuckCall, ACrashLineComesBeforeTheLibrarysOwnFaultHandler) {
  const Called crash =
      StartCall(BROKEN_DIR "/own_fault_handler/libvarnik_t417.so", "open-read", {});
  ASSERT_GT(crash.pid, 0);
  int status = 0;
  waitpid(crash.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9)
      << "the library's own handler ends the process: status " << status;
  const std::string crashed = crash.Text();
  EXPECT_TRUE(std::regex_match(LastLine(crashed), std::regex(kReadEndedBySegv))) << crashed;
}

TEST(TracerOfAStuckCall, WithBuffersEachCaptureIsWrittenWholeOnTheNextLine) {
  const Called read = StartCall(ODD_INSTRUMENT, "read", {"VARNIK_TRACE_BUFFERS=1"});
  ASSERT_GT(read.pid, 0);
  int status = 0;
  waitpid(read.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  std::istringstream lines(read.Text());
  std::string header, readLine, readBytes, saveLine, saveBytes;
  std::getline(lines, header);
  std::getline(lines, readLine);
  std::getline(lines, readBytes);
  std::getline(lines, saveLine);
  std::getline(lines, saveBytes);
  EXPECT_TRUE(std::regex_match(header, std::regex(R"(# trace of .* in process \d+ with buffers)")))
      << header;
  EXPECT_NE(readLine.find(" USB_Read(buffer=0x"), std::string::npos) << readLine;
  EXPECT_NE(saveLine.find(" FILE_SaveScope(buffer=0x"), std::string::npos) << saveLine;
  // The library under test fills byte i with i * 3.
  std::string expected = "+ bytes=";
  for (int i = 0; i < 2048; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", (i * 3) & 0xff);
    expected += hex;
  }
  EXPECT_EQ(readBytes, expected) << "the capture as the read left it";
  EXPECT_EQ(saveBytes, expected) << "and as the save was given it";
}

// The traced program run as `call`, watched or not, in a folder of its own: its status as the
// shell gives it (128 + a signal), its standard error and its trace.
struct WatchedRun {
  int status = -1;
  std::string errors, trace;
};
WatchedRun RunWatched(const std::string& library, bool watched, const std::string& call) {
  ScratchFolder folder;
  const std::string trace = folder.Path() + "/calls.log", errors = folder.Path() + "/errors";
  const Ran ran =
      RunShell("cd '" + folder.Path() + "' && " + (watched ? "VARNIK_TRACE_WATCH=1 " : "") +
               "VARNIK_TRACE_LIB='" + library + "' VARNIK_TRACE_FILE='" + trace +
               "' ASAN_OPTIONS=handle_segv=0:handle_abort=0 '" TRACE_CALL "' " + call + " 2>'" +
               errors + "'; echo $?");
  WatchedRun run;
  run.status = std::atoi(ran.out.c_str());
  std::ifstream e(errors), t(trace);
  run.errors.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  run.trace.assign(std::istreambuf_iterator<char>(t), std::istreambuf_iterator<char>());
  return run;
}

// Under the watch, each fault that the program cannot see ends it in the call that made it (or,
// for a capture never written whole, at its end), with one line on standard error that says what
// the library did; the trace's last call is that call. The same run unwatched ends well.
TEST(TracerWatch, EndsTheProcessWhereALibraryDidWhatTheProgramCannotSee) {
  struct Case {
    const char* library;
    int status;
    const char* line;  // after the watch's mark, a pattern
    const char* lastCall;
    const char* call = "open-reads";
  };
  const std::vector<Case> kCases = {
      {"write_past_end", 128 + SIGSEGV,
       "USB_Read touched byte 2048 of its 2048-byte buffer, past its end", "USB_Read"},
      {"read_past_save", 128 + SIGSEGV,
       "FILE_SaveScope touched byte 2048 of its 2048-byte buffer, past its end", "FILE_SaveScope"},
      {"write_before", 70, "USB_Read wrote 1 byte before its 2048-byte buffer", "USB_Read"},
      {"half_read", 70,
       "USB_Read did not write the whole capture: byte 1024 kept the buffer's fill at every one "
       "of 6 reads that answered nonzero",
       "FILE_SaveScope"},
      {"umask_in_open", 70, R"(USB_Open changed what the program owns: umask 0[0-7]{2} -> 077)",
       "USB_Open"},
      {"own_fault_handler", 70,
       "USB_Open changed what the program owns: disposition of Segmentation fault", "USB_Open",
       "open"},
      {"prints_in_read", 70,
       "USB_Read changed what the program owns: 9 bytes written to standard output", "USB_Read"},
      {"chdir_in_read", 70, "USB_Read changed what the program owns: working directory /.* -> /.*",
       "USB_Read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.library);
    const std::string library = std::string(BROKEN_DIR "/") + c.library + "/libvarnik_t417.so";
    const WatchedRun watched = RunWatched(library, true, c.call);
    EXPECT_EQ(watched.status, c.status) << watched.errors;
    // One line of the watch's (the shell may add its own on a signal).
    const size_t mark = watched.errors.find(trace::kWatchMark);
    ASSERT_NE(mark, std::string::npos) << watched.errors;
    EXPECT_EQ(watched.errors.find(trace::kWatchMark, mark + 1), std::string::npos);
    const size_t from = mark + std::strlen(trace::kWatchMark);
    EXPECT_TRUE(std::regex_match(
        watched.errors.substr(from, watched.errors.find('\n', from) - from), std::regex(c.line)))
        << watched.errors;
    const std::string last = std::regex_replace(LastLine(watched.trace), std::regex(R"(\(.*)"), "");
    EXPECT_EQ(last.substr(last.rfind(' ') + 1), c.lastCall) << watched.trace;
    if (c.status == 70) {
      EXPECT_NE(LastLine(watched.trace).find(" = "), std::string::npos)
          << "the call returned before the watch ended the process: " << watched.trace;
    }
    const WatchedRun plain = RunWatched(library, false, c.call);
    EXPECT_EQ(plain.status, 0) << plain.errors;
    EXPECT_EQ(plain.errors, "");
  }
}

// A library that keeps the contract runs watched as it runs plain: each capture reaches the
// caller whole (the save writes what the sixth read gave), nothing is said, and the trace reads
// back as every trace does.
TEST(TracerWatch, ALibraryThatKeepsTheContractRunsAsItDoesUnwatched) {
  ScratchFolder folder;
  const std::string saved = folder.Path() + "/saved";
  const WatchedRun run = RunWatched(BROKEN_DIR "/keeps_contract/libvarnik_t417.so", true,
                                    "open-reads '" + saved + "'");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 2048u);
  // Its ramp moves on a step each read.
  for (size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(bytes[i]), 96 + (i + 6) % 64) << "byte " << i;
  std::vector<trace::Run> runs;
  std::string problem;
  EXPECT_TRUE(trace::ReadTrace(run.trace, runs, problem)) << problem;
  // A read that fails leaves the caller's earlier capture, which it may still save, as it was.
  const WatchedRun failed = RunWatched(BROKEN_DIR "/reads_fail/libvarnik_t417.so", true,
                                       "open-failed-read '" + saved + "'");
  EXPECT_EQ(failed.status, 0) << failed.errors;
  std::ifstream again(saved, std::ios::binary);
  const std::string kept{std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()};
  EXPECT_EQ(kept, std::string(2048, '\x11'));
}

// ---- Traces read back: varnik-trace and the replay ----

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES) + "/" + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<trace::Run> Runs(const std::string& name) {
  std::vector<trace::Run> runs;
  std::string problem;
  EXPECT_TRUE(trace::ReadTrace(Fixture(name), runs, problem)) << name << ": " << problem;
  return runs;
}

// What a reading that keeps no text hands on, as the kept runs would show it.
struct HandedOn : trace::EntrySink {
  struct Seen {
    int line = 0;
    std::string library;
    long pid = 0;
    bool buffers = false;
    std::vector<std::pair<int, std::string>> calls;  // line, comparable text
    int cutAt = -1;                                  // -1 until its end
  };
  std::vector<Seen> runs;
  void Begin(const trace::Run& header) override {
    runs.push_back({header.line, header.library, header.pid, header.buffers, {}, -1});
  }
  void Take(const trace::Entry& entry) override {
    runs.back().calls.emplace_back(entry.line, trace::Comparable(entry));
  }
  void End(int cutAt) override { runs.back().cutAt = cutAt; }
};

// The same runs, headers, calls and cuts as the kept runs of the same trace.
void ExpectHandedOnAsKept(const HandedOn& handed, const std::vector<trace::Run>& kept) {
  ASSERT_EQ(handed.runs.size(), kept.size());
  for (size_t r = 0; r < kept.size(); ++r) {
    const HandedOn::Seen& seen = handed.runs[r];
    EXPECT_EQ(seen.line, kept[r].line);
    EXPECT_EQ(seen.library, kept[r].library);
    EXPECT_EQ(seen.pid, kept[r].pid);
    EXPECT_EQ(seen.buffers, kept[r].buffers);
    EXPECT_EQ(seen.cutAt, kept[r].cutAt);
    ASSERT_EQ(seen.calls.size(), kept[r].size());
    for (size_t i = 0; i < kept[r].size(); ++i) {
      EXPECT_EQ(seen.calls[i].first, kept[r][i].line);
      EXPECT_EQ(seen.calls[i].second, trace::Comparable(kept[r][i]));
    }
  }
}

TEST(TraceRead, ReadsRunByRunWithEveryKindOfLine) {
  const std::vector<trace::Run> runs = Runs("trace-stuck.log");
  ASSERT_EQ(runs.size(), 2u) << "appended runs are read one by one";
  EXPECT_EQ(runs[0].library, "/opt/vendor/lib/libvarnik_t417.so");
  EXPECT_EQ(runs[0].pid, 5150);
  EXPECT_FALSE(runs[0].buffers);
  ASSERT_EQ(runs[0].size(), 5u);
  const trace::Entry& open = runs[0][1];
  EXPECT_EQ(open.function, "USB_Open");
  EXPECT_EQ(open.arguments, "window=0x100, reserved=0");
  EXPECT_EQ(open.result, "1");
  EXPECT_EQ(open.durationNs, 40000);
  EXPECT_EQ(open.stampNs, 100000100000);
  EXPECT_EQ(open.line, 3);
  EXPECT_EQ(runs[0][2].kind, trace::Entry::Kind::Post);
  EXPECT_EQ(runs[0][2].tid, 5151);
  EXPECT_EQ(runs[0][4].kind, trace::Entry::Kind::StillRunning);
  EXPECT_EQ(runs[1][3].kind, trace::Entry::Kind::Ended);
  EXPECT_EQ(runs[1][3].note, "ended by SIGSEGV after 0 ms");

  // What the tracer writes reads back exactly: a quoted text, a whole buffer.
  const std::string model = "T417 \"lab\"\t\xb5\x01\\";
  std::string text, problem;
  bool null = true;
  EXPECT_TRUE(trace::Unquote(trace::QuotedText(model.c_str()), text, null));
  EXPECT_EQ(text, model);
  EXPECT_FALSE(null);
  const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xff};
  std::vector<trace::Run> withBytes;
  ASSERT_TRUE(
      trace::ReadTrace("# trace of /l in process 1 with buffers\n" +
                           trace::TraceLine(5, 1, "USB_Read(buffer=0x1, length=4)", "1", 2) +
                           "+ bytes=" + trace::BufferBytes(bytes, 4) + "\n",
                       withBytes, problem))
      << problem;
  EXPECT_TRUE(withBytes[0].buffers);
  EXPECT_EQ(withBytes[0][0].Bytes(), std::vector<unsigned char>(bytes, bytes + 4));
}

TEST(TraceRead, ALineThatIsNoneOfTheTracersIsNamedWithWhatWasExpected) {
  const std::string header = "# trace of /l in process 1\n";
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "line 1: \"# trace of PATH in process PID\" expected"},
           {"1.000000000 tid=1 F() = 1 (1.000 us)\n", "line 1: a first line"},
           {header + "1.0 tid=1 F() = 1 (1.000 us)\n", "line 2: a time stamp"},
           {header + "1.000000000 pid=1 F() = 1 (1.000 us)\n", "line 2: tid= after"},
           {header + "1.000000000 tid=1 F(\"x) = 1 (1.000 us)\n", "closing parenthesis"},
           {header + "1.000000000 tid=1 F() = 1\n", "line 2: \" = RESULT (DURATION us)\""},
           {header + "+ bytes=00\n", "line 2: a call line before the continuation line"},
           {header + "1.000000000 tid=1 F(buffer=0x1, length=1) = 1 (1.000 us)\n+ bytes=0g\n",
            "hexadecimal"},
           // Numbers are read whole and in range: no overflow, no sign, no byte after them.
           {header + "99999999999999999999.000000000 tid=1 F() = 1 (1.000 us)\n", "time stamp"},
           {header + "9223372036.854775808 tid=1 F() = 1 (1.000 us)\n", "time stamp"},
           {header + "-9223372036.000000000 tid=1 F() = 1 (1.000 us)\n", "time stamp"},
           {header + "1.000000000 tid=1 F() = 1 (99999999999999999999.000 us)\n", "duration"},
           {header + "1.000000000 tid=1 F() = 1 (-1.000 us)\n", "duration"},
           {header + "1.000000000 tid=1 F() = 1 (1.5 us)\n", "duration"},
           {header + "1.000000000 tid=-1 F() = 1 (1.000 us)\n", "thread id"},
           {header + "1.000000000 tid=0 F() = 1 (1.000 us)\n", "thread id"},
           {header + "1.000000000 tid= 1 F() = 1 (1.000 us)\n", "thread id"},
           {std::string("# trace of /l in process 12\0junk\n", 33), "line 1"},
           {"# trace of /l in process -1\n", "line 1"},
       }) {
    std::vector<trace::Run> runs;
    std::string problem;
    EXPECT_FALSE(trace::ReadTrace(text, runs, problem)) << text;
    EXPECT_NE(problem.find(expected), std::string::npos) << problem;
    // A reading that keeps nothing refuses it at the same line, for the same reason.
    HandedOn handed;
    std::string handedProblem;
    EXPECT_FALSE(trace::HandOnTrace(text, handed, handedProblem)) << text;
    EXPECT_EQ(handedProblem, problem);
  }
}

// Every line is judged and handed on as a kept reading reads it: the fixtures' runs, a run with a
// continuation line, comments and blanks, a run cut short, and the refusals of a continuation line
// out of its place.
TEST(TraceRead, AReadingThatKeepsNothingHandsOnWhatAKeptOneReads) {
  const std::string header = "# trace of /l in process 1 with buffers\n";
  const std::string read = trace::TraceLine(5, 1, "USB_Read(buffer=0x1, length=1)", "1", 2);
  for (const std::string& text : std::vector<std::string>{
           Fixture("trace-stuck.log"),
           Fixture("trace-simulator.log"),
           "\n" + header + "# a note\n\n" + read + "+ bytes=ab\n" +
               trace::TraceLine(6, 1, "USB_IsOpen()", "1", 1) + "# trace of /m in process 2\n" +
               trace::TraceLine(7, 2, "G()", "2", 1) + "8.00000",
           header,
       }) {
    std::vector<trace::Run> kept;
    std::string problem;
    ASSERT_TRUE(trace::ReadTrace(text, kept, problem)) << problem;
    HandedOn handed;
    ASSERT_TRUE(trace::HandOnTrace(text, handed, problem)) << problem;
    ExpectHandedOnAsKept(handed, kept);
  }
  for (const std::string& text : std::vector<std::string>{
           header + read + "+ bytes=ab\n+ bytes=ab\n",
           header + trace::TraceLine(5, 1, "USB_IsOpen()", "1", 2) + "+ bytes=ab\n",
           header + read + "+ bytes=abc\n",
           header + "1.000000000 tid=1 F() still running after 1000 ms\n+ bytes=ab\n",
       }) {
    std::vector<trace::Run> kept;
    std::string keptProblem, handedProblem;
    EXPECT_FALSE(trace::ReadTrace(text, kept, keptProblem)) << text;
    HandedOn handed;
    EXPECT_FALSE(trace::HandOnTrace(text, handed, handedProblem)) << text;
    EXPECT_EQ(handedProblem, keptProblem);
  }
}

TEST(TraceRead, TheLargestNumbersAreReadAndACutLastLineIsNamed) {
  std::vector<trace::Run> runs;
  std::string problem;
  ASSERT_TRUE(
      trace::ReadTrace("# trace of /l in process 9223372036854775807\n"
                       "9223372036.854775807 tid=1 F() = 1 (9223372036854775.807 us)\n"
                       "0.000000000 tid=1 G() = 1 (0.000 us)\n",
                       runs, problem))
      << problem;
  EXPECT_EQ(runs[0][0].stampNs, INT64_MAX);
  EXPECT_EQ(runs[0][0].durationNs, INT64_MAX);
  EXPECT_EQ(runs[0].cutAt, 0);
  // A gap between the largest stamps in any order is no overflow.
  EXPECT_NE(trace::Summary(runs[0], 2).find("G: 1 call"), std::string::npos);

  ASSERT_TRUE(
      trace::ReadTrace("# trace of /l in process 1\n1.000000000 tid=1 F() = 1 (1.000 us)\n"
                       "2.000000000 tid=1 USB_Rea",
                       runs, problem))
      << problem;
  ASSERT_EQ(runs[0].size(), 1u) << "every whole line";
  EXPECT_EQ(runs[0].cutAt, 3);
  EXPECT_NE(trace::Summary(runs[0], 2).find("cut short at line 3"), std::string::npos);
}

// A file is read piece by piece: what is read is the same as from its whole text, whatever line a
// piece ends in (each line of this one crosses the reader's 64 KiB pieces somewhere).
TEST(TraceRead, AFileReadsAsItsWholeText) {
  const ScratchFolder folder;
  std::string text = "\n# trace of /l in process 3 with buffers\n# a tester's note\n";
  std::vector<unsigned char> capture(40000);
  for (size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<unsigned char>(i * 7);
  for (int i = 0; i < 6; ++i) {
    const std::string call =
        "USB_Read(buffer=0x1 " + trace::BufferSummary(capture.data(), 40000) + ", length=40000)";
    text += trace::TraceLine(i + 1, 3, call, "1", 9) +
            "+ bytes=" + trace::BufferBytes(capture.data(), 40000) + "\n";
    text += trace::TraceLine(i + 1, 3, "USB_IsOpen()", std::to_string(i), 1);
  }
  text += "# trace of /m in process 4\n" + trace::TraceLine(9, 4, "USB_IsOpen()", "1", 1) + "7.1";
  const std::string path = folder.File("pieces.log", text);

  std::vector<trace::Run> whole, pieces;
  std::string problem;
  ASSERT_TRUE(trace::ReadTrace(text, whole, problem)) << problem;
  ASSERT_EQ(trace::ReadTraceFile(path.c_str(), pieces, problem, trace::Keep::EveryRun, text.size()),
            trace::TraceFile::Read)
      << problem;
  ASSERT_EQ(pieces.size(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(pieces[r].line, whole[r].line);
    EXPECT_EQ(pieces[r].library, whole[r].library);
    EXPECT_EQ(pieces[r].cutAt, whole[r].cutAt);
    ASSERT_EQ(pieces[r].size(), whole[r].size());
    for (size_t i = 0; i < whole[r].size(); ++i) {
      EXPECT_EQ(pieces[r][i].line, whole[r][i].line);
      EXPECT_EQ(trace::Comparable(pieces[r][i]), trace::Comparable(whole[r][i]));
      EXPECT_EQ(pieces[r][i].Bytes(), whole[r][i].Bytes());
    }
  }
  EXPECT_EQ(pieces[0].size(), 12u);
  EXPECT_EQ(pieces[0][10].Bytes(), capture) << "a capture whole, across pieces";
  EXPECT_EQ(pieces[0][11].result, "5");
  EXPECT_EQ(pieces[1].line, 22);
  EXPECT_EQ(pieces[1].cutAt, 24);
  HandedOn handed;
  ASSERT_EQ(trace::HandOnTraceFile(path.c_str(), handed, problem, text.size()),
            trace::TraceFile::Read)
      << problem;
  ExpectHandedOnAsKept(handed, whole);
  // One byte less than the file is more than its kind may hold.
  EXPECT_EQ(
      trace::ReadTraceFile(path.c_str(), pieces, problem, trace::Keep::EveryRun, text.size() - 1),
      trace::TraceFile::CannotRead);
  EXPECT_EQ(problem.rfind("larger than any file of its kind", 0), 0u) << problem;
}

// Input that is no trace is refused within its first line's bound: a device that never ends, and
// a pipe whose writer goes on writing and never closes it.
TEST(TraceRead, InputThatIsNoTraceIsRefusedAtItsFirstLine) {
  std::vector<trace::Run> runs;
  std::string problem;
  EXPECT_EQ(trace::ReadTraceFile("/dev/zero", runs, problem), trace::TraceFile::NotATrace);
  EXPECT_EQ(problem.rfind("line 1: a first line \"# trace of PATH in process PID\" expected: ", 0),
            0u)
      << problem;

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string junk(size_t{16} * 1024, 'x');
  ASSERT_EQ(write(ends[1], junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  trace::TraceFile read = trace::TraceFile::Read;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read = trace::ReadTraceFile(path.c_str(), runs, problem);
    done = true;
  });
  // Were it to wait for the line's end, it would wait for good: the writer is let go only after.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool before = done;
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(before) << "it waited for the writer";
  EXPECT_EQ(read, trace::TraceFile::NotATrace);
  EXPECT_EQ(problem.rfind("line 1: a first line", 0), 0u) << problem;
}

// A replay reads only its run closely: an earlier run of the file is not judged, the last is.
TEST(TraceRead, OnlyTheLastRunIsReadClosely) {
  const std::string text =
      "# trace of /a in process 1\nnonsense\n"
      "# trace of /b in process 2\n1.000000000 tid=2 F() = 1 (1.000 us)\n"
      "# trace of /c in process 3\n# note\n2.000000000 tid=3 G() = 2 (1.000 us)\n";
  std::vector<trace::Run> runs;
  std::string problem;
  EXPECT_FALSE(trace::ReadTrace(text, runs, problem));
  EXPECT_EQ(problem.rfind("line 2: a time stamp", 0), 0u) << problem;
  ASSERT_TRUE(trace::ReadTrace(text, runs, problem, trace::Keep::LastRun)) << problem;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].library, "/c");
  EXPECT_EQ(runs[0].line, 5);
  ASSERT_EQ(runs[0].size(), 1u);
  EXPECT_EQ(runs[0][0].line, 7);
  EXPECT_EQ(runs[0][0].function, "G");
  EXPECT_FALSE(trace::ReadTrace(text + "nonsense\n", runs, problem, trace::Keep::LastRun));
  EXPECT_EQ(problem.rfind("line 8: a time stamp", 0), 0u) << problem;
}

TEST(TraceTool, SummarySaysWhatEachFunctionAnsweredAndWhatWentWrong) {
  const std::vector<trace::Run> simulator = Runs("trace-simulator.log");
  const std::string summary = trace::Summary(simulator[0], 2);
  EXPECT_NE(summary.find("  USB_IsOpen: 4 calls, median "), std::string::npos) << summary;
  EXPECT_NE(summary.find("; results 1 x3, 0 x1\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  USB_Open: 1 call, median 0.022 ms, longest 0.022 ms; results 1 x1"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("slow or crashed calls: none"), std::string::npos) << summary;

  const std::vector<trace::Run> stuck = Runs("trace-stuck.log");
  const std::string first = trace::Summary(stuck[0], 2);
  EXPECT_NE(first.find("line 6: USB_Read(buffer=0x7f10, length=2048) still running after 1000 ms"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("line 4: DevNotifyBroadcast(event=DBT_DEVNODES_CHANGED, record=NULL)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("3.0 s without a call, after line 3 (USB_Open)"), std::string::npos)
      << first;
  EXPECT_NE(trace::Summary(stuck[1], 2).find("ended by SIGSEGV"), std::string::npos);

  // A gap after a call whose name is long, with a character of two bytes near where a line of a
  // fixed size would have cut it: the line whole, ended.
  const std::string name = std::string(140, 'F') + "\xc3\xa9" + std::string(100, 'G');
  std::vector<trace::Run> runs;
  std::string problem;
  ASSERT_TRUE(trace::ReadTrace("# trace of /lib/x.so in process 7\n1.000000000 tid=7 " + name +
                                   "() = 1 (1.000 us)\n9.000000000 tid=7 USB_IsOpen() = 1 (1.000 "
                                   "us)\n",
                               runs, problem))
      << problem;
  EXPECT_NE(
      trace::Summary(runs[0], 2).find("  8.0 s without a call, after line 2 (" + name + ")\n"),
      std::string::npos)
      << trace::Summary(runs[0], 2);
}

TEST(TraceTool, DiffNamesTheFirstCallAndTheFunctionThatAnswerOtherwise) {
  const std::vector<trace::Run> simulator = Runs("trace-simulator.log");
  const std::vector<trace::Run> other = Runs("trace-other.log");
  EXPECT_EQ(trace::Difference(simulator[0], simulator[0], "a", "b"), "");
  const std::string parted = trace::Difference(simulator[0], other[0], "sim", "vendor");
  EXPECT_NE(parted.find("first difference, call 9:\n  sim line 10: USB_ModelName() = "
                        "\"T417 (simulated)\"\n  vendor line 10: USB_ModelName() = \"T417 rev B\""),
            std::string::npos)
      << parted;
  EXPECT_NE(parted.find("  USB_ModelName (1 in sim, 1 in vendor), first at its 1:"),
            std::string::npos)
      << parted;
  // A post from the library's own thread may fall anywhere among the dialog's calls.
  const std::string head = "# trace of /l in process 1\n";
  const std::string f = "1.000000000 tid=1 USB_IsOpen() = 1 (1.000 us)\n";
  const std::string g = "2.000000000 tid=1 USB_Close() = 1 (1.000 us)\n";
  const std::string post =
      "1.500000000 tid=2 DevNotifyBroadcast(event=DBT_DEVNODES_CHANGED, "
      "record=NULL) posting\n";
  std::vector<trace::Run> before, after, without;
  std::string problem;
  ASSERT_TRUE(trace::ReadTrace(head + f + post + g, before, problem)) << problem;
  ASSERT_TRUE(trace::ReadTrace(head + f + g + post, after, problem)) << problem;
  ASSERT_TRUE(trace::ReadTrace(head + f + g, without, problem)) << problem;
  EXPECT_EQ(trace::Difference(before[0], after[0], "a", "b"), "");
  EXPECT_NE(trace::Difference(before[0], without[0], "a", "b")
                .find("  DevNotifyBroadcast (1 in a, 0 in b)"),
            std::string::npos);
  EXPECT_EQ(parted.find("USB_Open ("), std::string::npos)
      << "time stamps, threads and pointers are not differences\n"
      << parted;
  // A call compared where it lies, as written, and one whose compared text is made (its buffer's
  // summary left out) compare by that text.
  std::vector<trace::Run> summarised, bare;
  ASSERT_TRUE(trace::ReadTrace(head + "1.000000000 tid=1 F(b=a {length=1}, n=1) = 1 (1.000 us)\n",
                               summarised, problem));
  ASSERT_TRUE(
      trace::ReadTrace(head + "1.000000000 tid=1 F(b=a, n=1) = 1 (1.000 us)\n", bare, problem));
  EXPECT_EQ(trace::Difference(summarised[0], bare[0], "a", "b", false), "");
  EXPECT_EQ(trace::Difference(bare[0], summarised[0], "a", "b", false), "");
  EXPECT_NE(trace::Difference(summarised[0], bare[0], "a", "b", true), "");
}

int RunTool(const std::string& arguments, std::string& out) {
  const Ran ran = RunShell("'" VARNIK_TRACE "' " + arguments + " 2>&1");
  out = ran.out;
  return ran.status;
}

// A timeline of many pieces (the program writes it as it is made): the file and the standard
// output hold exactly the timeline as one text, whole, and an earlier file is replaced.
TEST(TraceTool, ALargeTimelineIsWrittenWholeAsItIsMade) {
  std::string text = "# trace of /lib/x.so in process 7\n";
  for (int i = 0; i < 30000; ++i)
    text += trace::TraceLine(int64_t{1000000000} + i * int64_t{1000}, 7,
                             "UTIL_GetSampleTime(index=" + std::to_string(i) + ")", "0.5", 700);
  const std::string trace = TestFolder() + "/many.log", out = TestFolder() + "/many.json";
  std::ofstream(trace, std::ios::binary) << text;
  std::ofstream(out, std::ios::binary) << std::string(5 << 20, 'x');  // longer than the new
  std::vector<trace::Run> runs;
  std::string problem;
  ASSERT_TRUE(trace::ReadTrace(text, runs, problem)) << problem;
  const std::string whole = trace::Timeline(runs);
  ASSERT_GT(whole.size(), size_t{3} << 20) << "several pieces";

  std::string said;
  ASSERT_EQ(RunTool("timeline '" + trace + "' -o '" + out + "'", said), 0) << said;
  std::ifstream written(out, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(written), {}) == whole);
  const Ran piped = RunShell("'" VARNIK_TRACE "' timeline '" + trace + "' -o -");
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(piped.out == whole);
  EXPECT_EQ(
      QJsonDocument::fromJson(QByteArray::fromStdString(whole))["traceEvents"].toArray().size(),
      30001);
  std::remove(trace.c_str());
  std::remove(out.c_str());
}

// The tool's options are one table: its help lists each once with the exit statuses' rows, its
// manual page describes the same ones; each command takes its own alone, wherever it stands.
TEST(TraceTool, TheHelpAndTheManualHoldTheOptions) {
  std::string said;
  ASSERT_EQ(RunTool("--help", said), 0);
  const auto listed = OptionsOfHelp(said);
  EXPECT_EQ(listed.size(), 5u) << said;
  EXPECT_EQ(OptionsOfManual(TRACE_MANUAL), listed);
  EXPECT_NE(said.find("exit status (the highest that applies):\n  0  "), std::string::npos);
  const std::string trace = FIXTURES "/trace-simulator.log";
  EXPECT_EQ(RunTool("diff '" + trace + "' --no-buffers '" + trace + "'", said), 0) << said;
  EXPECT_EQ(RunTool("summary --no-buffers '" + trace + "'", said), 2) << said;
  EXPECT_NE(said.find("summary takes --gap SECONDS and a file"), std::string::npos) << said;
  EXPECT_EQ(RunTool("timeline --gap 3 '" + trace + "' -o -", said), 2) << said;
}

// Within a run a handle is an identity: the summary shows it and names a removal of another one;
// diff compares handles by which one they are, and can leave the captures out.
TEST(TraceTool, HandlesAreIdentitiesAndCapturesCanBeLeftOut) {
  const auto run = [](const std::string& handle, const std::string& removed,
                      const std::string& crc) {
    return "# trace of /l in process 7\n"
           "1.000000000 tid=7 USB_Open(window=0x100, reserved=0) = 1 (1.000 us)\n"
           "1.100000000 tid=7 USB_GetHandle() = " +
           handle +
           " (1.000 us)\n"
           "1.200000000 tid=7 USB_Read(buffer=0x55aa {length=4 crc32=" +
           crc +
           " first=01 02 03 04}, length=4) = 1 (9.000 us)\n"
           "1.300000000 tid=8 DevNotifyPost(window=0x100, event=DBT_DEVICEREMOVECOMPLETE, "
           "record={size=56 devicetype=DBT_DEVTYP_HANDLE handle=" +
           removed + "}) posting\n";
  };
  std::vector<trace::Run> vendor, simulator, stale, otherCapture;
  std::string problem;
  ASSERT_TRUE(trace::ReadTrace(run("0x42", "0x42", "0xb63cfbcd"), vendor, problem)) << problem;
  ASSERT_TRUE(trace::ReadTrace(run("0x7417", "0x7417", "0xb63cfbcd"), simulator, problem));
  ASSERT_TRUE(trace::ReadTrace(run("0x7417", "0x43", "0xb63cfbcd"), stale, problem));
  ASSERT_TRUE(trace::ReadTrace(run("0x42", "0x42", "0xc13bcb5b"), otherCapture, problem));

  const std::string summary = trace::Summary(stale[0], 2);
  EXPECT_NE(summary.find("USB_GetHandle: 1 call, median 0.001 ms, longest 0.001 ms; results "
                         "0x7417 x1"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("line 5: the removal names 0x43, USB_GetHandle answered 0x7417 (line 3): "
                         "the dialog ignores it"),
            std::string::npos)
      << summary;
  EXPECT_EQ(trace::Summary(vendor[0], 2).find("removals of another handle"), std::string::npos);

  EXPECT_EQ(trace::Difference(vendor[0], simulator[0], "vendor", "sim"), "")
      << "the same handle throughout, whatever its value";
  const std::string parted = trace::Difference(vendor[0], stale[0], "vendor", "stale");
  EXPECT_NE(parted.find("handle=H1}) posting"), std::string::npos) << parted;
  EXPECT_NE(parted.find("handle=H2}) posting"), std::string::npos) << parted;
  EXPECT_NE(trace::Difference(vendor[0], otherCapture[0], "a", "b"), "");
  EXPECT_EQ(trace::Difference(vendor[0], otherCapture[0], "a", "b", false), "");
}

TEST(TraceTool, TheProgramsStatusesAreDiffs) {
  const std::string fixtures = std::string("'") + FIXTURES + "/";
  std::string out;
  EXPECT_EQ(
      RunTool("diff " + fixtures + "trace-simulator.log' " + fixtures + "trace-simulator.log'",
              out),
      0)
      << out;
  EXPECT_EQ(
      RunTool("diff " + fixtures + "trace-simulator.log' " + fixtures + "trace-other.log'", out), 1)
      << out;
  EXPECT_NE(out.find("USB_ModelName"), std::string::npos) << out;
  const std::string bad = TestFolder() + "/not-a-trace.log";
  std::ofstream(bad) << "# trace of /l in process 1\nnonsense\n";
  EXPECT_EQ(RunTool("diff '" + bad + "' " + fixtures + "trace-other.log'", out), 2) << out;
  EXPECT_NE(out.find("line 2: a time stamp (seconds.nanoseconds) expected: nonsense"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunTool("summary " + fixtures + "trace-stuck.log'", out), 0) << out;
  EXPECT_NE(out.find("in process 5160"), std::string::npos) << "both runs\n" << out;
  EXPECT_EQ(RunTool("summary --gap 0 x", out), 2) << out;
  EXPECT_EQ(
      RunTool("diff " + fixtures + "trace-simulator.log' " + fixtures + "trace-simulator.log'",
              out),
      0);
  EXPECT_NE(out.find("the traces agree: 1 run, the calls and results and the buffers alike"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunTool("diff --no-buffers " + fixtures + "trace-simulator.log' " + fixtures +
                        "trace-simulator.log'",
                    out),
            0)
      << out;

  // What a file holds reaches the terminal escaped, in a summary and in a refusal alike.
  const std::string hostile = TestFolder() + "/hostile-trace.log";
  std::ofstream(hostile) << "# trace of /l\x1b]0;x\x07 in process 1\n"
                            "1.000000000 tid=1 USB_ModelName() = \"\x1b[2J\xff\" (1.000 us)\n"
                            "\x1b[31mnonsense\n";
  EXPECT_EQ(RunTool("summary '" + hostile + "'", out), 2) << out;
  EXPECT_NE(out.find("line 3: a time stamp (seconds.nanoseconds) expected: \\x1b[31mnonsense"),
            std::string::npos)
      << out;
  std::ofstream(hostile) << "# trace of /l\x1b]0;x\x07 in process 1\n"
                            "1.000000000 tid=1 USB_ModelName() = \"\x1b[2J\xff\" (1.000 us)\n";
  EXPECT_EQ(RunTool("summary '" + hostile + "'", out), 0) << out;
  EXPECT_NE(out.find("run of /l\\x1b]0;x\\x07 in process 1"), std::string::npos) << out;
  EXPECT_NE(out.find("results \"\\x1b[2J\\xff\" x1"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
  std::remove(hostile.c_str());
  EXPECT_EQ(RunTool("fly", out), 2) << out;
}

}  // namespace

// A trace as a timeline, read back by an independent JSON parser: a slice per call on its thread
// with its stamp, duration, arguments and result; posts and the calls still running or ended by
// a signal as instant events; each run a process named by its library.
TEST(TraceTool, ATimelineHoldsEveryCallAsASliceOnItsThread) {
  const std::vector<trace::Run> runs = Runs("trace-stuck.log");
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(trace::Timeline(runs)));
  ASSERT_TRUE(document.isObject());
  const QJsonArray events = document.object()["traceEvents"].toArray();
  size_t entries = 0;
  for (const trace::Run& run : runs) entries += run.size();
  ASSERT_EQ(static_cast<size_t>(events.size()), runs.size() + entries);
  qsizetype at = 0;
  for (const trace::Run& run : runs) {
    const QJsonObject process = events[at++].toObject();
    EXPECT_EQ(process["ph"].toString(), "M");
    EXPECT_EQ(process["pid"].toInteger(), run.pid);
    EXPECT_TRUE(process["args"].toObject()["name"].toString().startsWith(
        QString::fromStdString(run.library)));
    for (const trace::Entry& entry : run) {
      const QJsonObject event = events[at++].toObject();
      const QJsonObject args = event["args"].toObject();
      EXPECT_EQ(event["name"].toString().toStdString(), entry.function);
      EXPECT_EQ(event["tid"].toInteger(), entry.tid);
      EXPECT_EQ(event["pid"].toInteger(), run.pid);
      EXPECT_DOUBLE_EQ(event["ts"].toDouble(), static_cast<double>(entry.stampNs) / 1000);
      EXPECT_EQ(args["arguments"].toString().toStdString(), entry.arguments);
      EXPECT_EQ(args["line"].toInt(), entry.line);
      if (entry.kind == trace::Entry::Kind::Call) {
        EXPECT_EQ(event["ph"].toString(), "X") << entry.line;
        EXPECT_DOUBLE_EQ(event["dur"].toDouble(), static_cast<double>(entry.durationNs) / 1000);
        EXPECT_EQ(args["result"].toString().toStdString(), entry.result);
      } else {
        EXPECT_EQ(event["ph"].toString(), "i") << entry.line;
        EXPECT_EQ(args["note"].toString().toStdString(), entry.note) << entry.line;
      }
    }
  }
  EXPECT_EQ(events[5].toObject()["cat"].toString(), "still running");
  EXPECT_EQ(events[10].toObject()["cat"].toString(), "ended by a signal");
  EXPECT_EQ(events[3].toObject()["cat"].toString(), "post");

  // A library's text, quotes, backslashes and escapes included, reads back as the trace wrote it.
  std::vector<trace::Run> odd;
  std::string problem;
  ASSERT_TRUE(
      trace::ReadTrace("# trace of /lib/x.so in process 7\n"
                       "1.000000000 tid=7 USB_ModelName() = \"T417 \\\"lab\\\"\\x01\\\\\" "
                       "(1.000 us)\n",
                       odd, problem))
      << problem;
  const QJsonArray one =
      QJsonDocument::fromJson(QByteArray::fromStdString(trace::Timeline(odd)))["traceEvents"]
          .toArray();
  ASSERT_EQ(one.size(), 2);
  EXPECT_EQ(one[1].toObject()["args"].toObject()["result"].toString().toStdString(),
            "\"T417 \\\"lab\\\"\\x01\\\\\"");

  // The program writes it, and refuses what is no trace.
  const std::string out = TestFolder() + "/timeline.json";
  std::string said;
  EXPECT_EQ(RunTool("timeline '" FIXTURES "/trace-stuck.log' -o '" + out + "'", said), 0) << said;
  std::ifstream written(out);
  const std::string json{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(json)).isObject());
  EXPECT_EQ(RunTool("timeline /dev/zero -o '" + out + "'", said), 2) << said;
  EXPECT_EQ(RunTool("timeline '" FIXTURES "/trace-stuck.log'", said), 2) << said;
  std::remove(out.c_str());
}
