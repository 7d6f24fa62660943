// "capture.txt" byte for byte, and what file faults leave behind, produced for real.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "capture/Capture.h"
#include "capture/Export.h"
#include "tests/DialogFixture.h"
#include "tests/Flagged.h"

// Every call of umask in this process, the save's included: the process-wide mask must never be
// changed, since another thread (the library's) may be creating a file at that moment.
std::atomic<int> gUmaskCalls{0};
// A definition in the program itself is found before the C library's when calls are bound
// dynamically, so calls from linked code pass through here as well. The raw system call does the
// real work, since calling umask by name would recurse.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++gUmaskCalls;
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

using Calls = std::vector<std::string>;

// Binary mode keeps the CR LF pairs as they lie on disk. A file that cannot be opened gives an
// empty string rather than an error, so a missing file shows up in the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. An
// existing file is truncated and rewritten where it is, which keeps its inode and mode for the
// tests that compare them.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Splits at CR LF and drops the separators: "a\r\nb\r\n" gives "a" and "b", with start going 0, 3,
// 6, and 6 is the size. Text after the last CR LF is not returned as a line; it leaves start short
// of the size and fails the expectation.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file ends right after a CR LF";
  return lines;
}

// Tests compare the whole set, so a stray temporary shows whatever its name, a hidden one
// included. A directory that cannot be opened reads as an empty one.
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
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/harness-export-XXXXXX";
    dir_ = mkdtemp(pattern);
    // With a null buffer getcwd allocates the string itself; the destructor frees it after going
    // back there.
    previous_ = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  ~InDirectory() {
    // The process leaves the folder before it is removed, so that later tests do not start in a
    // directory that no longer exists.
    EXPECT_EQ(chdir(previous_), 0);
    std::free(previous_);
    // Some tests leave the folder at 0555. Its owner could then not delete the entries in it
    // unless root, so write permission comes back before the rm.
    chmod(dir_.c_str(), 0700);
    std::system(("rm -rf " + dir_).c_str());
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  char* previous_;
};

// Saves in this process, with the fake library's functions as the source of channel count and
// times. Returns the system's error number, or 0 when the file was saved, so tests can compare it
// with values such as EFBIG.
int Write(io::TemporaryKind temporary = io::TemporaryKind::Unnamed) {
  return WriteCaptureText(kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels,
                          &UTIL_GetSampleTime, temporary)
      .status.Error();
}

// stat follows symbolic links, so a link gives its target's inode. 0 stands for a name that leads
// to no file, which the in-place tests use to tell a dangling link.
ino_t Inode(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// The library calls a complete save makes: the channel count once, then one sample time for each
// data line in rising order. FullSequence(2) is the count followed by the times of 0 and 1.
Calls FullSequence(int lines) {
  Calls calls = {"USB_Active_AnalogChannels()"};
  for (int i = 0; i < lines; ++i) calls.push_back("UTIL_GetSampleTime(" + std::to_string(i) + ")");
  return calls;
}

// Used as user and as group id alike, for the dropped identity and for files that belong to
// someone else.
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process (so limits and a dropped identity stay there) and returns its
// exit status, or 100 plus the signal that ended it.
int InChild(const std::function<int()>& body) {
  // _exit ends the child without running destructors or exit handlers. The fixture's copy in the
  // child therefore does not delete the folder the parent is still testing.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit status holds eight bits, and 100 and up is kept for signals, so a body should return
  // values below 100. EFBIG (27 on Linux) comes back as 27, while death by SIGXFSZ comes back as
  // 100 + SIGXFSZ.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Drops to an unprivileged user, since root may write anywhere. False when that failed.
bool BecomeNobody() { return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0); }

// Saves as an unprivileged user. 0: saved; 1: not saved, and the library was asked nothing; 3:
// that, and the outcome says the earlier file is unchanged; 2: the library was asked.
int SaveAsNobody() {
  // 10 lies outside the outcomes 0 to 3, so a failure to drop root is not mistaken for a result of
  // the save.
  if (!BecomeNobody()) return 10;
  fake::Reset();
  const io::WriteOutcome outcome = WriteCaptureText(
      kTextFileName, CaptureBuffer, &USB_Active_AnalogChannels, &UTIL_GetSampleTime);
  // The order of the checks decides the code: success first, then whether the library was asked,
  // and earlierKept last. A 1 or a 3 therefore also proves that the library saw no call.
  if (outcome) return 0;
  if (!fake::Lib().calls.empty()) return 2;
  return outcome.earlierKept ? 3 : 1;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Lib().captureBuffer = CaptureBuffer;
    // The cast wraps at 256, so byte 2 is 14, byte 3 is 21 and byte 37 is 259 - 256 = 3. Because 7
    // is odd, 256 bytes in a row are all different, and swapped channels or an index off by one
    // change the text.
    for (int i = 0; i < kCaptureBytes; ++i) CaptureBuffer[i] = static_cast<unsigned char>(i * 7);
  }
  // Built before SetUp runs and destroyed after the test body, so the relative names used in a
  // test fall in the fresh folder.
  InDirectory dir;
};

TEST(Volts, OfTheTableCountsAndEveryCountAsTheCLibraryPrintsThem) {
  struct Case {
    unsigned char count;
    const char* text;
  };
  // Count 128 is zero volts and a step is 0.0768 V: 0 gives -128 * 0.0768 = -9.8304, shown as
  // -9.830, and 255 gives 127 * 0.0768 = 9.7536, shown as 9.754.
  for (const Case& c : {Case{0, "-9.830"}, Case{127, "-0.077"}, Case{128, "0.000"},
                        Case{129, "0.077"}, Case{255, "9.754"}})
    EXPECT_EQ(VoltsText(c.count), c.text) << int(c.count);
  // A negative zero would be printed by the C library as "-0.000", so the sign is checked apart
  // from the value.
  EXPECT_FALSE(std::signbit(VoltsOfCount(128)));
  // No count lies near a half, so the C library's exact rounding must agree for all of them.
  for (int c = 0; c < 256; ++c) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3f", (c - 128) * 0.0768);
    EXPECT_EQ(VoltsText(static_cast<unsigned char>(c)), expected) << c;
  }
}

TEST_F(Export, TwoChannelsGive1024PairLinesByPairIndex) {
  // Index 3 breaks the even spacing (1.5 instead of 0.1875). A save that worked out times from a
  // step instead of asking for each one would fail on that line.
  fake::Lib().sampleTime = [](int i) { return i == 3 ? 1.5 : i * 0.0625; };
  // Pair i lies at bytes 2i and 2i + 1, CH1 first. Bytes 6 and 7 are pair 3, which is lines[4]
  // because lines[0] is the header.
  CaptureBuffer[6] = 129;
  CaptureBuffer[7] = 127;
  CaptureBuffer[2 * 1023] = 0;
  CaptureBuffer[2 * 1023 + 1] = 255;
  ASSERT_EQ(Write(), 0);

  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.substr(0, 24), "Time(us)\tCH1(V)\tCH2(V)\r\n");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 1025u);
  EXPECT_EQ(lines[4], "1.500\t0.077\t-0.077");
  // 0.0625 lies exactly halfway between 0.062 and 0.063. The C library's printf would round this
  // tie to the even digit and give 0.062, so the expected 0.063 pins down that times round a half
  // up.
  EXPECT_EQ(lines[2], "0.063\t" + std::string(VoltsText(CaptureBuffer[2])) + "\t" +
                          std::string(VoltsText(CaptureBuffer[3])));
  // The last pair, 1023, reads bytes 2046 and 2047, the final two of the buffer; its time is 1023
  // * 0.0625 = 63.9375.
  EXPECT_EQ(lines[1024], "63.938\t-9.830\t9.754");
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // A doubled CR is what a second newline translation, on top of the CR LF already in the text,
  // would leave.
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);

  Calls expected = {"USB_Active_AnalogChannels()"};
  for (int i = 0; i < 1024; ++i)
    expected.push_back("UTIL_GetSampleTime(" + std::to_string(i) + ")");
  // Comparing the whole log shows that the channel count is asked once and first, and that no time
  // is skipped, repeated or asked out of order.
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
  ASSERT_EQ(Write(), 0);
  const std::vector<std::string> lines = Lines(ReadFile(kTextFileName));
  ASSERT_EQ(lines.size(), GetParam().lines);
  EXPECT_EQ(lines[0], GetParam().header);
  // With one column each of the 2048 bytes is a sample of its own, so the last index is 2047, and
  // 2047 * 0.5 = 1023.5 at the fake's default spacing.
  if (GetParam().lines == 2049) {
    EXPECT_EQ(lines[2048], "1023.500\t" + std::string(VoltsText(CaptureBuffer[2047])));
    EXPECT_EQ(fake::Lib().calls.back(), "UTIL_GetSampleTime(2047)");
  }
}

// Counts of 0, 3 and -1 are answers outside the one or two channels the file has layouts for; they
// must fall back to the single column, not to pairs.
INSTANTIATE_TEST_SUITE_P(Channels, Layout,
                         ::testing::Values(LayoutCase{2, 1025, "Time(us)\tCH1(V)\tCH2(V)"},
                                           LayoutCase{1, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{0, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{3, 2049, "Time(us)\tCH1(V)"},
                                           LayoutCase{-1, 2049, "Time(us)\tCH1(V)"}));

TEST_F(Export, OneChannelHeaderIs17BytesAndZeroCountsReadZero) {
  fake::Lib().activeChannels.SetDefault(1);
  std::memset(CaptureBuffer, 128, sizeof CaptureBuffer);
  ASSERT_EQ(Write(), 0);
  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.substr(0, 17), "Time(us)\tCH1(V)\r\n");
  const std::vector<std::string> lines = Lines(text);
  // The time differs from line to line, so the comparison starts at the first tab. The assertion
  // ends the test at the first bad line instead of reporting up to 2048 of them.
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].substr(lines[i].find('\t')), "\t0.000") << i;
}

TEST_F(Export, ALongerEarlierFileLeavesNoTailAndKeepsItsMode) {
  // Far longer than a capture's text, and made of a letter the format does not contain, so one
  // leftover byte is enough to be found.
  WriteFile(kTextFileName, std::string(200000, 'x'));
  chmod(kTextFileName, 0640);
  ASSERT_EQ(Write(), 0);
  const std::string text = ReadFile(kTextFileName);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 1025u);
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

TEST_F(Export, ANewFileGetsTheModeTheUmaskGivesAndTheUmaskIsNeverChanged) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    unlink(kTextFileName);
    const mode_t previous = umask(mask);
    // Taken after the test's own umask call, which the counter also sees; from here to the
    // comparison the save is the only thing that may raise it.
    const int callsBefore = gUmaskCalls;
    for (const io::TemporaryKind kind : {io::TemporaryKind::Unnamed, io::TemporaryKind::Named}) {
      unlink(kTextFileName);
      ASSERT_EQ(Write(kind), 0);
      struct stat st {};
      ASSERT_EQ(stat(kTextFileName, &st), 0);
      // A new file starts from 0666 less the mask: 022 gives 0644, 027 gives 0640 and 0 gives
      // 0666. Both kinds of temporary have to arrive at the same mode.
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "umask " << std::oct << mask;
    }
    WriteFile(kTextFileName, "earlier\r\n");
    chmod(kTextFileName, 0604);
    ASSERT_EQ(Write(), 0);  // a replacement, carrying the mode over
    EXPECT_EQ(gUmaskCalls, callsBefore) << "the save touched the process's umask";
    // Restored after the count was compared, because this call is counted too.
    umask(previous);
  }
}

TEST_F(Export, RootReplacingAnotherUsersFileKeepsItsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file for someone else";
  WriteFile(kTextFileName, "earlier\r\n");
  ASSERT_EQ(chown(kTextFileName, kNobody, kNobody), 0);
  chmod(kTextFileName, 0604);
  const ino_t before = Inode(kTextFileName);
  ASSERT_EQ(Write(), 0);
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  // A changed inode shows that a new file took the name. Without this check a rewrite in place
  // would pass too, since it keeps owner and mode without any work.
  EXPECT_NE(st.st_ino, before) << "replaced whole";
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Lines(ReadFile(kTextFileName)).size(), 1025u);
}

// A POSIX access ACL as the kernel stores it: the owner's, named users', the group's, the mask
// and everyone else's permissions.
std::string AccessAcl(unsigned owner, std::vector<std::pair<uid_t, unsigned>> users, unsigned group,
                      unsigned mask, unsigned other) {
  std::string acl;
  auto put32 = [&](uint32_t v) {
    // The low byte goes first whatever the machine's own order, so 2 becomes the bytes 2, 0, 0, 0.
    for (int i = 0; i < 4; ++i) acl += static_cast<char>(v >> (8 * i));
  };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    acl += static_cast<char>(tag & 0xFF);
    acl += static_cast<char>(tag >> 8);
    acl += static_cast<char>(perm & 0xFF);
    acl += static_cast<char>(perm >> 8);
    put32(id);
  };
  // The four-byte head is followed by entries of eight bytes: two of tag, two of permissions, four
  // of id. One named user makes five entries and 4 + 5 * 8 = 44 bytes. The kernel refuses entries
  // that are out of this order.
  put32(2);
  entry(0x01, static_cast<uint16_t>(owner), 0xFFFFFFFF);
  for (const auto& [uid, perm] : users) entry(0x02, static_cast<uint16_t>(perm), uid);
  entry(0x04, static_cast<uint16_t>(group), 0xFFFFFFFF);
  entry(0x10, static_cast<uint16_t>(mask), 0xFFFFFFFF);
  entry(0x20, static_cast<uint16_t>(other), 0xFFFFFFFF);
  return acl;
}

std::string Attribute(const char* path, const char* name) {
  char value[512];
  const ssize_t n = getxattr(path, name, value, sizeof value);
  // The value may contain zero bytes, so its length comes from the call. A failure becomes text
  // with the system's reason, which lets a test expect absence for one particular reason; a value
  // over 512 bytes would also end up there, as ERANGE.
  return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")"
               : std::string(value, static_cast<size_t>(n));
}

TEST_F(Export, AFileWithAnAclAndAttributesKeepsThemExactly) {
  for (const io::TemporaryKind kind : {io::TemporaryKind::Unnamed, io::TemporaryKind::Named}) {
    // Removing the file first gives the second round a new inode, without the ACL and attribute
    // left by the first.
    unlink(kTextFileName);
    WriteFile(kTextFileName, "earlier\r\n");
    chmod(kTextFileName, 0600);
    // user:nobody:rw on a file only its owner could read: the mode's group bits show the mask.
    const std::string acl = AccessAcl(6, {{kNobody, 6}}, 0, 6, 0);
    if (setxattr(kTextFileName, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        setxattr(kTextFileName, "user.bench", "rack 3", 6, 0) != 0)
      GTEST_SKIP() << "this file system keeps no ACL or user attributes: " << std::strerror(errno);
    struct stat before {};
    // Read after the ACL is in place, because setting it changes the mode from 0600 to 0660. A
    // save that carried over just those bits would open the file to its group and lose the named
    // user, so the ACL itself is compared below as well.
    ASSERT_EQ(stat(kTextFileName, &before), 0);
    ASSERT_EQ(Write(kind), 0);
    EXPECT_EQ(Lines(ReadFile(kTextFileName)).size(), 1025u);
    struct stat after {};
    ASSERT_EQ(stat(kTextFileName, &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << std::oct << after.st_mode;
    EXPECT_EQ(Attribute(kTextFileName, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(kTextFileName, "user.bench"), "rack 3");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
  }
}

TEST_F(Export, AFileWithoutAnAclGetsNoneFromItsDirectory) {
  WriteFile(kTextFileName, "earlier\r\n");
  chmod(kTextFileName, 0644);
  // A default ACL set on the folder after the file was made: new files get it, this one has not.
  const std::string inherited = AccessAcl(7, {{kNobody, 7}}, 5, 7, 5);
  if (setxattr(".", "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);
  ASSERT_EQ(Write(), 0);
  // ENODATA means that the attribute does not exist. A temporary made in this folder can inherit
  // the default ACL, so copying what the old file has is not enough: what it lacks must be taken
  // away.
  EXPECT_EQ(Attribute(kTextFileName, "system.posix_acl_access"),
            std::string("(none: ") + std::strerror(ENODATA) + ")");
  struct stat st {};
  ASSERT_EQ(stat(kTextFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Where a replacement would be a different file to someone else, the file is written where it is,
// as opening it for writing does: same inode, every name sees the new text.
struct InPlaceCase {
  const char* what;
  std::function<void(const std::string& dir)> prepare;
  const char* readBack;  // the name through which the new text must be seen
  bool asNobody;
};

class InPlace : public Export, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlace, WritesTheFileWhereItIs) {
  const InPlaceCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up files of other users";
  c.prepare(dir.path());
  // Looked up through the other name, where there is one, since a replacement would leave that
  // name on the old inode. For the dangling link this is 0, and the inode comparison below is
  // skipped.
  const ino_t before = Inode(c.readBack);
  if (c.asNobody) {
    ASSERT_EQ(InChild(SaveAsNobody), 0) << c.what;
  } else {
    ASSERT_EQ(Write(), 0) << c.what;
  }
  EXPECT_EQ(Lines(ReadFile(c.readBack)).size(), 1025u) << c.what;
  if (before != 0) {
    EXPECT_EQ(Inode(c.readBack), before) << c.what << ": the same file";
  }
  // A named temporary is the file's name plus a dot and a suffix; the trailing dot in the search
  // keeps capture.txt itself from matching.
  for (const std::string& name : DirectoryEntries(dir.path()))
    EXPECT_EQ(name.find("capture.txt."), std::string::npos) << c.what << ": left " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlace,
    ::testing::Values(InPlaceCase{"a second hard link",
                                  [](const std::string&) {
                                    WriteFile(kTextFileName, "earlier\r\n");
                                    // Renaming a new file over capture.txt would move just that
                                    // name, and other-name.txt would go on showing the earlier
                                    // text.
                                    ASSERT_EQ(link(kTextFileName, "other-name.txt"), 0);
                                  },
                                  "other-name.txt", false},
                      InPlaceCase{"a symbolic link",
                                  [](const std::string&) {
                                    WriteFile("real.txt", "earlier\r\n");
                                    // A rename onto the link would put a regular file in its place
                                    // and leave real.txt with the old text.
                                    ASSERT_EQ(symlink("real.txt", kTextFileName), 0);
                                  },
                                  "real.txt", false},
                      InPlaceCase{"a dangling link creates its target",
                                  [](const std::string&) {
                                    ASSERT_EQ(symlink("made.txt", kTextFileName), 0);
                                  },
                                  "made.txt", false},
                      InPlaceCase{"a writable file in a read-only directory",
                                  [](const std::string& dir) {
                                    WriteFile(kTextFileName, "earlier\r\n");
                                    chmod(kTextFileName, 0666);
                                    // The directory admits no new entry, so no replacement can be
                                    // brought in, but the file's own 0666 still lets it be opened
                                    // for writing.
                                    chmod(dir.c_str(), 0555);
                                  },
                                  kTextFileName, true},
                      InPlaceCase{"a file whose owner we could not give back",
                                  [](const std::string& dir) {
                                    WriteFile(kTextFileName, "earlier\r\n");
                                    chmod(kTextFileName, 0666);
                                    // Here a replacement could be created and renamed, but it
                                    // would belong to nobody: an unprivileged process cannot hand
                                    // a file to root.
                                    chmod(dir.c_str(), 0777);
                                  },
                                  kTextFileName, true},
                      InPlaceCase{"another user's file in a shared directory",
                                  [](const std::string& dir) {
                                    WriteFile(kTextFileName, "earlier\r\n");
                                    ASSERT_EQ(chown(kTextFileName, kNobody, kNobody), 0);
                                    chmod(kTextFileName, 0666);
                                    // This save runs as root, which could replace the file and
                                    // restore its owner; the sticky, world-writable directory is
                                    // what the case adds, and the inode must still stay the same.
                                    chmod(dir.c_str(), 01777);
                                  },
                                  kTextFileName, false}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) {
      // Test names may hold letters and digits but no spaces, so "a symbolic link" becomes
      // "asymboliclink". The descriptions must stay different from each other once stripped.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

TEST_F(Export, ALinkToADeviceIsWrittenThroughAndStaysALink) {
  ASSERT_EQ(symlink("/dev/null", kTextFileName), 0);
  ASSERT_EQ(Write(), 0);
  struct stat st {};
  // lstat looks at the link itself, where stat would report the device behind it.
  ASSERT_EQ(lstat(kTextFileName, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Run as root, a save that replaced the link's target would turn /dev/null into a regular file
  // for the whole system.
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Export, AReadOnlyFileOrDirectoryMeansNoChangeAndNoLibraryCall) {
  // The mode also binds the folder's owner, so the case holds when the tests run without root and
  // SaveAsNobody keeps the current user.
  chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(InChild(SaveAsNobody), 1) << "no file yet, read-only directory";
  EXPECT_TRUE(DirectoryEntries(dir.path()).empty());

  chmod(dir.path().c_str(), 0777);  // the directory would let a replacement in
  WriteFile(kTextFileName, "earlier\r\n");
  chmod(kTextFileName, 0444);
  // 3 rather than 1: with an earlier file present, the outcome must also say that it was kept.
  EXPECT_EQ(InChild(SaveAsNobody), 3) << "read-only file, said to be unchanged";
  EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
}

TEST_F(Export, AnAppendOnlyDirectoryIsWrittenInPlaceAndKeepsNoTemporary) {
  for (const io::TemporaryKind kind : {io::TemporaryKind::Unnamed, io::TemporaryKind::Named}) {
    SCOPED_TRACE(kind == io::TemporaryKind::Named ? "named temporary" : "unnamed temporary");
    WriteFile(kTextFileName, std::string(90000, 'e') + "\r\n");
    const ino_t before = Inode(kTextFileName);
    {
      // Such a directory lets names be added but not removed or renamed, so a temporary given a
      // name there could not be cleaned up. The inner block ends the flag before the unlink that
      // follows, which would otherwise be refused.
      Flagged appendOnly(dir.path(), FS_APPEND_FL);
      if (!appendOnly.Set()) GTEST_SKIP() << "cannot make a directory append-only here";
      ASSERT_EQ(Write(kind), 0);
      EXPECT_EQ(Lines(ReadFile(kTextFileName)).size(), 1025u) << "no tail of the earlier text";
      EXPECT_EQ(Inode(kTextFileName), before);
      EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
    }
    ASSERT_EQ(unlink(kTextFileName), 0);
    {
      Flagged appendOnly(dir.path(), FS_APPEND_FL);
      ASSERT_EQ(Write(kind), 0) << "a new file";
      EXPECT_EQ(Lines(ReadFile(kTextFileName)).size(), 1025u);
      EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});
    }
    ASSERT_EQ(unlink(kTextFileName), 0);
  }
}

TEST(SaveFailureText, NamesTheReasonTheEarlierFileAndATemporaryLeftBehind) {
  struct Case {
    io::WriteOutcome outcome;
    const char* shown;
  };
  const std::string left = "capture.txt.Ab12Cd: Operation not permitted";
  const Case cases[] = {
      {{io::Status::SystemFailure(ENOSPC), true, ""},
       "Could not save capture.txt: No space left on device; the earlier capture.txt is unchanged"},
      {{io::Status::SystemFailure(EIO), false, left},
       "Could not save capture.txt: Input/output error; a temporary file was left behind, "
       "capture.txt.Ab12Cd: Operation not permitted"},
      {{io::Done{}, false, left},
       "Saved capture.txt, but a temporary file was left behind, capture.txt.Ab12Cd: Operation "
       "not permitted"},
  };
  // The last case is a save that succeeded and still has something to tell, so success alone does
  // not mean there is no text.
  for (const Case& c : cases) EXPECT_EQ(SaveFailureText(kTextFileName, c.outcome), c.shown);
}

// Saves with the file size limited to well under a capture's text; `signals` says whether the
// limit ends the process (its default) or fails the write. Exits with the save's error number.
int SaveUnderSizeLimit(bool killed, io::TemporaryKind kind) {
  // Past the limit the kernel sends SIGXFSZ. By default that ends the process in the middle of a
  // write; when it is ignored, the write fails with EFBIG instead and the save can clean up.
  signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  // A two-channel line takes at least 5 + 1 + 5 + 1 + 5 + 2 = 19 bytes, so 1024 of them need 19456
  // or more and the limit is sure to be met.
  const rlimit limit{8192, 8192};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
  return Write(kind);
}

TEST_F(Export, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
  for (const io::TemporaryKind kind : {io::TemporaryKind::Unnamed, io::TemporaryKind::Named}) {
    WriteFile(kTextFileName, "earlier\r\n");
    // The limit would stop a rewrite in place just as well, so a save that fell back to one here
    // would damage the earlier text.
    EXPECT_EQ(InChild([kind] { return SaveUnderSizeLimit(false, kind); }), EFBIG);
    EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});

    unlink(kTextFileName);
    EXPECT_EQ(InChild([kind] { return SaveUnderSizeLimit(false, kind); }), EFBIG);
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
  }
}

TEST_F(Export, AProcessKilledMidSaveLeavesOnlyTheEarlierFile) {
  WriteFile(kTextFileName, "earlier\r\n");
  // Just the unnamed kind is tried: a killed process runs no cleanup, and the kernel frees a file
  // without a name once its last descriptor is closed.
  EXPECT_EQ(InChild([] { return SaveUnderSizeLimit(true, io::TemporaryKind::Unnamed); }),
            100 + SIGXFSZ);
  EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{kTextFileName});

  unlink(kTextFileName);
  EXPECT_EQ(InChild([] { return SaveUnderSizeLimit(true, io::TemporaryKind::Unnamed); }),
            100 + SIGXFSZ);
  EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

// Through the dialog: Read USB, then Save .TXT.
class SaveText : public DialogTest {
 protected:
  // Brings the dialog to the state in which a capture can be saved. Every byte is 129, one step
  // above zero, or 0.077 V. The log is cleared last, so that what a test finds in it was called by
  // the save.
  void ReadCapture() {
    fake::Lib().readData.assign(kCaptureBytes, 129);
    Click(IDC_CONNECT);
    Click(IDC_READ_USB);
    fake::Lib().calls.clear();
  }
  InDirectory dir;
};

TEST_F(SaveText, WritesTheReadCaptureAndShowsNothing) {
  ReadCapture();
  Click(IDC_SAVE_TXT);
  const std::vector<std::string> lines = Lines(ReadFile(kTextFileName));
  ASSERT_EQ(lines.size(), 1025u);
  EXPECT_EQ(lines[1], "0.000\t0.077\t0.077");
  EXPECT_EQ(fake::Lib().calls, FullSequence(1024));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(Enabled(IDC_SAVE_TXT)) << "saving keeps the capture ready";
}

// A name that cannot be opened for writing, even by root: one box naming the file and the
// system's reason, and no library call.
struct UnopenableCase {
  const char* what;
  std::function<void()> prepare;
  const char* shown;
  int earlierFlag = 0;  // an earlier capture.txt with this flag, which must stay as it is
};

class Unopenable : public SaveText, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(Unopenable, SaysWhyAndAsksTheLibraryNothing) {
  GetParam().prepare();
  // Declared in the test body, so the flag's holder is destroyed before the fixture removes the
  // folder; an immutable file could not be deleted.
  std::optional<Flagged> flagged;
  if (GetParam().earlierFlag != 0) {
    WriteFile(kTextFileName, "earlier\r\n");
    flagged.emplace(kTextFileName, GetParam().earlierFlag);
    if (!flagged->Set())
      GTEST_SKIP() << "cannot flag a file here (root, and a file system that keeps it)";
  }
  // Taken after the obstacle and any flagged file are in place, so that a difference later can
  // come from nothing but the save.
  const std::set<std::string> before = DirectoryEntries(dir.path());
  ReadCapture();
  Click(IDC_SAVE_TXT);
  // The name has to be tried before the first question to the library; a save that gathered its
  // text first would leave calls here.
  EXPECT_TRUE(fake::Lib().calls.empty()) << GetParam().what;
  ASSERT_EQ(boxes.size(), 1u) << GetParam().what;
  EXPECT_EQ(boxes[0].text, GetParam().shown);
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(DirectoryEntries(dir.path()), before) << GetParam().what;
  EXPECT_TRUE(Enabled(IDC_SAVE_TXT)) << "the capture can still be saved elsewhere";
  if (flagged) {
    EXPECT_EQ(ReadFile(kTextFileName), "earlier\r\n");
  }
}

// Opening a FIFO for writing without a reader gives this error when the open does not block; a
// blocking open would hang the dialog. An append-only file refuses a plain open for writing as
// well as a rename over it.
INSTANTIATE_TEST_SUITE_P(
    Names, Unopenable,
    ::testing::Values(
        UnopenableCase{"a directory", [] { ASSERT_EQ(mkdir(kTextFileName, 0755), 0); },
                       "Could not save capture.txt: Is a directory"},
        UnopenableCase{"a link loop", [] { ASSERT_EQ(symlink(kTextFileName, kTextFileName), 0); },
                       "Could not save capture.txt: Too many levels of symbolic links"},
        UnopenableCase{"a FIFO nobody reads", [] { ASSERT_EQ(mkfifo(kTextFileName, 0644), 0); },
                       "Could not save capture.txt: No such device or address"},
        UnopenableCase{"an append-only earlier file", [] {},
                       "Could not save capture.txt: Operation not permitted; the earlier "
                       "capture.txt is unchanged",
                       FS_APPEND_FL},
        UnopenableCase{"an immutable earlier file", [] {},
                       "Could not save capture.txt: Operation not permitted; the earlier "
                       "capture.txt is unchanged",
                       FS_IMMUTABLE_FL}));

// A file system of its own, nearly full: mounted over a fresh directory, the current one while it
// lives. Only root may mount, and only where the container lets it.
class SmallFileSystem {
 public:
  // The names are relative, so this relies on the fixture's fresh folder being the current one. A
  // refused mkdir or mount leaves Mounted() false, and the tests then skip.
  explicit SmallFileSystem(const char* size) {
    if (mkdir("small", 0755) != 0) return;
    const std::string options = std::string("size=") + size;
    if (mount("tmpfs", "small", "tmpfs", 0, options.c_str()) != 0) return;
    m_mounted = chdir("small") == 0;
  }
  ~SmallFileSystem() {
    if (!m_mounted) return;
    // The process steps out first, back to the fixture's folder. The detach then takes the mount
    // out of the tree, so that removing the folder does not run into it.
    EXPECT_EQ(chdir(".."), 0);
    umount2("small", MNT_DETACH);
  }
  bool Mounted() const { return m_mounted; }

 private:
  bool m_mounted = false;
};

// An earlier text of `bytes` bytes, in numbered lines.
std::string EarlierText(size_t bytes) {
  std::string earlier;
  // Whole lines are added until the size is reached, so the result may run over by part of a line:
  // asking for 10 bytes gives two lines of 9, or 18.
  for (int i = 0; earlier.size() < bytes; ++i) earlier += std::to_string(i) + "\t1.000\r\n";
  return earlier;
}

TEST_F(SaveText, NoRoomForASecondCopyRewritesTheFileInPlace) {
  SmallFileSystem small("64k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // 48 KiB of an earlier text leave no room for a second copy, but the new text fits in its place.
  WriteFile(kTextFileName, EarlierText(48 * 1024));
  const ino_t before = Inode(kTextFileName);
  ReadCapture();
  Click(IDC_SAVE_TXT);
  // The streamed message is evaluated when the expectation fails, and then there is a first box to
  // read.
  EXPECT_TRUE(boxes.empty()) << boxes[0].text;
  EXPECT_EQ(Lines(ReadFile(kTextFileName)).size(), 1025u);
  EXPECT_EQ(Inode(kTextFileName), before) << "written where it is";
  EXPECT_EQ(DirectoryEntries("."), std::set<std::string>{kTextFileName});
  // The attempt at a second copy and the rewrite in place share one text; starting over for the
  // second would double the calls.
  EXPECT_EQ(fake::Lib().calls, FullSequence(1024)) << "the library is asked once";
}

TEST_F(SaveText, NoRoomEvenInPlaceKeepsTheEarlierFileAndSaysSo) {
  SmallFileSystem small("64k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // A short earlier text, and the rest of the room taken by another file.
  const std::string earlier = EarlierText(2048);
  WriteFile(kTextFileName, earlier);
  // Of 64 KiB, 52 go to the filler and about 4 to the earlier text. The new text, some 21 KB, fits
  // neither in the 8 or so left nor in those together with the earlier file's own space.
  WriteFile("filler", std::string(52 * 1024, 'f'));
  ReadCapture();
  Click(IDC_SAVE_TXT);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Could not save capture.txt: No space left on device; the earlier capture.txt is "
            "unchanged");
  // Unchanged bytes mean that the shortage has to be noticed before the old text is overwritten,
  // not halfway through.
  EXPECT_EQ(ReadFile(kTextFileName), earlier) << "the earlier file, byte for byte";
  EXPECT_EQ(DirectoryEntries("."), (std::set<std::string>{"filler", kTextFileName}));

  // With no earlier file there is nothing to keep, and nothing is left behind.
  unlink(kTextFileName);
  boxes.clear();
  // No new read is needed: the failed save left the capture ready to be saved again.
  Click(IDC_SAVE_TXT);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not save capture.txt: No space left on device");
  EXPECT_EQ(DirectoryEntries("."), std::set<std::string>{"filler"});
}

TEST_F(SaveText, AFailedWriteShowsTheReason) {
  ReadCapture();
  const HWND dialog = dlg->GetSafeHwnd();
  // In a child, so the size limit stays there; the click goes straight to the routing table.
  const int status = InChild([this, dialog] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    // This is the message a button sends its parent when clicked, delivered directly to the
    // dialog.
    CWnd::FromHandle(dialog)->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SAVE_TXT, BN_CLICKED), 0);
    // Box and call log change in the child's copy of memory, which the parent cannot see. The
    // checks therefore run here and come back as the exit status: 1 for a wrong box, 2 for wrong
    // calls, 99 when no limit could be set.
    if (boxes.size() != 1 || boxes[0].text != "Could not save capture.txt: File too large")
      return 1;
    // Unlike a name that cannot be opened, a write that fails comes after the library has answered
    // everything, so the full sequence is expected.
    return fake::Lib().calls == FullSequence(1024) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

}  // namespace
