// "capture.txt" byte for byte, and what file faults leave behind, produced for real.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "capture/Capture.h"
#include "capture/Export.h"
#include "tests/DialogFixture.h"

namespace {

using Calls = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file ends right after a CR LF";
  return lines;
}

std::set<std::string> DirectoryEntries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.insert(entry->d_name);
    closedir(d);
  }
  return names;
}

// Each test works in a fresh directory of its own, the process's current one.
class InDirectory {
 public:
  InDirectory() {
    char pattern[] = "/tmp/harness-export-XXXXXX";
    dir_ = mkdtemp(pattern);
    previous_ = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(chdir(previous_), 0);
    std::free(previous_);
    chmod(dir_.c_str(), 0700);
    std::system(("rm -rf " + dir_).c_str());
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  char* previous_;
};

bool Write() {
  return WriteCaptureText(kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels,
                          &UTIL_GetSampleTime);
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Lib().captureBuffer = CaptureBuffer;
    for (int i = 0; i < kCaptureBytes; ++i) CaptureBuffer[i] = static_cast<unsigned char>(i * 7);
  }
  InDirectory dir;
};

TEST(Volts, OfTheTableCountsAndEveryCountAsTheCLibraryPrintsThem) {
  struct Case {
    unsigned char count;
    const char* text;
  };
  for (const Case& c : {Case{0, "-9.830"}, Case{127, "-0.077"}, Case{128, "0.000"},
                        Case{129, "0.077"}, Case{255, "9.754"}})
    EXPECT_EQ(VoltsText(c.count), c.text) << int(c.count);
  EXPECT_FALSE(std::signbit(VoltsOfCount(128)));
  // No count lies near a half, so the C library's exact rounding must agree for all of them.
  for (int c = 0; c < 256; ++c) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3f", (c - 128) * 0.0768);
    EXPECT_EQ(VoltsText(static_cast<unsigned char>(c)), expected) << c;
  }
}

TEST_F(Export, TwoChannelsGive1024PairLinesByPairIndex) {
  fake::Lib().sampleTime = [](int i) { return i == 3 ? 1.5 : i * 0.0625; };
  CaptureBuffer[6] = 129;
  CaptureBuffer[7] = 127;
  CaptureBuffer[2 * 1023] = 0;
  CaptureBuffer[2 * 1023 + 1] = 255;
  ASSERT_TRUE(Write());

  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.substr(0, 24), "Time(us)\tCH1(V)\tCH2(V)\r\n");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 1025u);
  EXPECT_EQ(lines[4], "1.500\t0.077\t-0.077");
  EXPECT_EQ(lines[2], "0.063\t" + std::string(VoltsText(CaptureBuffer[2])) + "\t" +
                          std::string(VoltsText(CaptureBuffer[3])));
  EXPECT_EQ(lines[1024], "63.938\t-9.830\t9.754");
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);

  Calls expected = {"USB_Active_AnalogChannels()"};
  for (int i = 0; i < 1024; ++i)
    expected.push_back("UTIL_GetSampleTime(" + std::to_string(i) + ")");
  EXPECT_EQ(fake::Lib().calls, expected);
}

struct LayoutCase {
  int activeChannels;
  size_t lines;
  std::string header;
};

class Layout : public Export, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, OnlyExactlyTwoChannelsGivePairs) {
  fake::Lib().activeChannels.SetDefault(GetParam().activeChannels);
  ASSERT_TRUE(Write());
  const std::vector<std::string> lines = Lines(ReadFile(kTextFileName));
  ASSERT_EQ(lines.size(), GetParam().lines);
  EXPECT_EQ(lines[0], GetParam().header);
  if (GetParam().lines == 2049) {
    EXPECT_EQ(lines[2048], "1023.500\t" + std::string(VoltsText(CaptureBuffer[2047])));
    EXPECT_EQ(fake::Lib().calls.back(), "UTIL_GetSampleTime(2047)");
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, Layout,
                         ::testing::Values(LayoutCase{2, 1025, "Time(us)\tCH1(V)\tCH2(V)"},
                                           LayoutCase{1, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{0, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{3, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{-1, 2049, "Time(us)\tCH1(V)"}));

TEST_F(Export, OneChannelHeaderIs17BytesAndZeroCountsReadZero) {
  fake::Lib().activeChannels.SetDefault(1);
  std::memset(CaptureBuffer, 128, sizeof CaptureBuffer);
  ASSERT_TRUE(Write());
  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.substr(0, 17), "Time(us)\tCH1(V)\r\n");
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].substr(lines[i].find('\t')), "\t0.000") << i;
}

TEST_F(Export, ALongerEarlierFileLeavesNoTailAndKeepsItsMode) {
  WriteFile(kTextFileName, std::string(200000, 'x'));
  chmod(kTextFileName, 0640);
  ASSERT_TRUE(Write());
  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 1025u);
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

TEST_F(Export, ANewFileGetsTheUsualModeAndALinkIsWrittenThrough) {
  const mode_t mask = umask(022);
  ASSERT_TRUE(Write());
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(std::rename(kTextFileName, "real.txt"), 0);
  ASSERT_EQ(symlink("real.txt", kTextFileName), 0);
  fake::Lib().activeChannels.SetDefault(1);
  ASSERT_TRUE(Write());
  ASSERT_EQ(lstat(kTextFileName, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Lines(ReadFile("real.txt")).size(), 2049u);
}

// Runs `body` in a child process (so limits and a dropped identity stay there) and returns its
// exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Writes as an unprivileged user, since root may write anywhere. 0: not written and the library
// was asked nothing.
int WriteAsNobody() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
  fake::Reset();
  const bool written = Write();
  return (written ? 1 : 0) | (fake::Lib().calls.empty() ? 0 : 2);
}

TEST_F(Export, AReadOnlyDirectoryMeansNoChangeAndNoLibraryCall) {
  chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(InChild(WriteAsNobody), 0) << "no file yet";
  EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
  // A writable file there cannot be replaced whole either, so it is left as it is.
  WriteFile(kTextFileName, "earlier\r\n");
  chmod(kTextFileName, 0666);
  EXPECT_EQ(InChild(WriteAsNobody), 0) << "writable file, read-only directory";
  EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

TEST_F(Export, AReadOnlyFileMeansNoChangeAndNoLibraryCall) {
  WriteFile(kTextFileName, "earlier\r\n");
  chmod(kTextFileName, 0444);
  chmod(dir.path().c_str(), 0777);  // the directory would let a replacement in
  EXPECT_EQ(InChild(WriteAsNobody), 0);
  EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

// Writes with the file size limited to well under a capture's text. 0: the write failed.
int WriteUnderSizeLimit() {
  signal(SIGXFSZ, SIG_IGN);  // so that the write fails with EFBIG instead of ending the process
  const rlimit limit{8192, 8192};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  return Write() ? 1 : 0;
}

TEST_F(Export, AFileSizeLimitHitHalfWayLeavesTheEarlierFileIntact) {
  WriteFile(kTextFileName, "earlier\r\n");
  const int status = InChild(WriteUnderSizeLimit);
  EXPECT_EQ(status, 0) << "the write must fail and say so";
  EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName})
      << "no temporary left";
}

TEST_F(Export, AFileSizeLimitWithNoEarlierFileLeavesNoFile) {
  const int status = InChild(WriteUnderSizeLimit);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

// Through the dialog: Read USB, then Save .TXT, with nothing shown in any case.
class SaveText : public DialogTest {
 protected:
  InDirectory dir;
};

TEST_F(SaveText, WritesTheReadCaptureAndShowsNothing) {
  fake::Lib().readData.assign(kCaptureBytes, 129);
  Click(IDC_CONNECT);
  Click(IDC_READ_USB);
  fake::Lib().calls.clear();
  Click(IDC_SAVE_TXT);
  const std::vector<std::string> lines = Lines(ReadFile(kTextFileName));
  ASSERT_EQ(lines.size(), 1025u);
  EXPECT_EQ(lines[1], "0.000\t0.077\t0.077");
  EXPECT_EQ(fake::Lib().calls.size(), 1025u);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(Enabled(IDC_SAVE_TXT)) << "saving keeps the capture ready";
}

TEST_F(SaveText, AnUnwritableNameShowsNothingAndAsksTheLibraryNothing) {
  ASSERT_EQ(mkdir(kTextFileName, 0755), 0);  // even root cannot open a directory for writing
  Click(IDC_CONNECT);
  Click(IDC_READ_USB);
  fake::Lib().calls.clear();
  Click(IDC_SAVE_TXT);
  EXPECT_TRUE(fake::Lib().calls.empty());
  EXPECT_TRUE(boxes.empty());
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

}  // namespace
