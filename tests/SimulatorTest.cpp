// The simulated instrument as a library: its settings, its signals, its behaviours, its files and
// its control socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "instrument/InstrumentLibrary.h"
#include "simulator/CaptureFile.h"
#include "simulator/Control.h"
#include "simulator/Settings.h"
#include "simulator/Signal.h"
#include "simulator/SimulatorControl.h"

#include "simulator/Replay.h"
#include "tests/Options.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An empty result stands for a failed read, which lets the tests write success as !Read().empty().
// The bytes of a failed read are dropped, not returned.
Bytes Read(int length = 2048) {
  Bytes buffer(static_cast<size_t>(length));
  return USB_Read(buffer.data(), length) != 0 ? buffer : Bytes{};
}

// Each test starts from the settings it names, the instrument closed.
class Simulator : public ::testing::Test {
 protected:
  void TearDown() override { VarnikSimConfigure(""); }
  void Start(const char* settings) { ASSERT_EQ(VarnikSimConfigure(settings), 0) << settings; }
  // Goes the short way to an open instrument: a 0 from USB_RegisterDevice means it can be opened
  // without a detection wait, and a 1 from USB_Open means it is open. Settings that ask for a
  // wait, such as detect=3, need the longer way through USB_Detect.
  void OpenAtOnce(const char* settings = "") {
    Start(settings);
    ASSERT_EQ(USB_RegisterDevice(), 0);
    ASSERT_EQ(USB_Open(nullptr, 0), 1);
  }
};

TEST(Settings, EveryKeyTakesItsValue) {
  std::vector<std::string> problems;
  // The text mixes spaces and commas as separators, and the quoted model holds a space and a comma
  // that must not split it. slow is given twice, and both entries must be kept.
  const sim::Settings s = sim::ParseSettings(
      "model=\"T417 bench, rev B\" frequency=50e6,analog=2 digital=8 speed=full rate=2e6 "
      "channels=1 freemem=4294967295 ch1=triangle ch1.freq=1000 ch1.amp=3 ch1.offset=-1 ch2=dc "
      "ch2.amp=0.5 ch2.offset=0.25 noise=0 seed=42 device=busy detect=3 fail.every=4 fail.next=2 "
      "switch=refuse slow=USB_Read:250 slow=USB_Detect:10 control=off",
      problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(s.model, "T417 bench, rev B");
  EXPECT_EQ(s.hardwareHz, 50e6);
  EXPECT_EQ(s.digitalChannels, 8);
  EXPECT_FALSE(s.highSpeed);
  EXPECT_EQ(s.sampleRate, 2e6);
  EXPECT_EQ(s.activeChannels, 1);
  // 4294967295 is 2^32 - 1, the largest count accepted; the test of bad settings below has
  // 4294967296 refused.
  EXPECT_EQ(s.freeMemory, 4294967295u);
  EXPECT_EQ(s.signals[0].wave, sim::Waveform::Triangle);
  EXPECT_EQ(s.signals[0].frequencyHz, 1000);
  EXPECT_EQ(s.signals[0].amplitudeV, 3);
  EXPECT_EQ(s.signals[0].offsetV, -1);
  EXPECT_EQ(s.signals[1].wave, sim::Waveform::Dc);
  EXPECT_EQ(s.noiseV, 0);
  EXPECT_EQ(s.seed, 42u);
  EXPECT_EQ(s.presence, sim::Presence::Busy);
  EXPECT_EQ(s.detectPolls, 3);
  EXPECT_EQ(s.failEvery, 4);
  EXPECT_EQ(s.failNext, 2);
  EXPECT_TRUE(s.refuseSwitch);
  EXPECT_EQ(s.delayMs, (std::map<std::string, int>{{"USB_Detect", 10}, {"USB_Read", 250}}));
  EXPECT_FALSE(s.control);
  // What a status report prints reads back as the same settings.
  std::vector<std::string> again;
  // The settings are printed, parsed and printed again, and the two texts compared. A value
  // printed in a form the parser reads differently would show as a difference.
  EXPECT_EQ(sim::DescribeSettings(sim::ParseSettings(sim::DescribeSettings(s).c_str(), again)),
            sim::DescribeSettings(s));
  EXPECT_TRUE(again.empty());
}

TEST(Settings, QuotesHoldQuotesAndAnUnclosedOneIsNamed) {
  std::vector<std::string> problems;
  sim::Settings s = sim::ParseSettings("model=\"rack \\\"B\\\" \\\\ 2\" digital=2", problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(s.model, "rack \"B\" \\ 2");
  EXPECT_EQ(s.digitalChannels, 2);
  std::vector<std::string> again;
  // Printing must put the escapes back, or the quote inside the name would end the value early
  // when it is read again.
  EXPECT_EQ(sim::ParseSettings(sim::DescribeSettings(s).c_str(), again).model, s.model);
  EXPECT_TRUE(again.empty());

  // The open quote swallows everything to the end of the text, so detect=3 and analog=1 belong to
  // the broken word. They are reported with it and their keys keep the defaults, 0 and 2.
  s = sim::ParseSettings("digital=3 model=\"bench detect=3 analog=1", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "VARNIK_SIM: 'model=\"bench detect=3 analog=1' ignored: its quote is never closed "
            "(inside quotes, write \\\" for a quote and \\\\ for a backslash)");
  EXPECT_EQ(s.digitalChannels, 3) << "what came before it applies";
  EXPECT_EQ(s.model, "T417 (simulated)");
  EXPECT_EQ(s.detectPolls, 0);
  EXPECT_EQ(s.analogChannels, 2);
}

TEST(Settings, NumbersTakeTheSameFormsInEveryKey) {
  struct Case {
    const char* text;
    bool taken;
  };
  // What counts is the value and not its spelling: 3.0 and 8e0 are whole numbers and taken, 1.5 is
  // not. detect=1e7 is whole as well, but more than that key accepts.
  for (const Case& c :
       {Case{"freemem=1e9", true}, Case{"freemem=1000000000", true}, Case{"detect=3.0", true},
        Case{"digital=8e0", true}, Case{"seed=1e3", true}, Case{"fail.every=2E1", true},
        Case{"freemem=1.5", false}, Case{"detect=1e7", false}, Case{"freemem=nan", false},
        Case{"digital=0x10", true}}) {
    std::vector<std::string> problems;
    sim::ParseSettings(c.text, problems);
    EXPECT_EQ(problems.empty(), c.taken) << c.text << (problems.empty() ? "" : ": " + problems[0]);
  }
  // Being taken is not enough, so the values are checked too: 1e9 must arrive as 1000000000, and
  // not as the 1 that stopping at the letter would give.
  std::vector<std::string> problems;
  EXPECT_EQ(sim::ParseSettings("freemem=1e9", problems).freeMemory, 1000000000u);
  EXPECT_EQ(sim::ParseSettings("seed=1e3", problems).seed, 1000u);
  EXPECT_EQ(sim::ParseSettings("fail.every=2E1", problems).failEvery, 20);
}

TEST(Settings, TheConverterFollowsTheHardwareFrequencyUnlessItsRateIsSet) {
  std::vector<std::string> problems;
  // Without a rate the converter runs at the hardware frequency, 100 MHz by default; an explicit
  // rate wins over the frequency.
  EXPECT_EQ(sim::SampleRate(sim::ParseSettings("frequency=50e6", problems)), 50e6);
  EXPECT_EQ(sim::SampleRate(sim::ParseSettings("", problems)), 100e6);
  EXPECT_EQ(sim::SampleRate(sim::ParseSettings("frequency=50e6 rate=2e6", problems)), 2e6);
  // Sample 1 of two channels at 50 MHz: 40 ns, as the files' time base says.
  EXPECT_DOUBLE_EQ(sim::SampleTimeUs(sim::ParseSettings("frequency=50e6", problems), 2, 1), 0.04);
}

TEST(Settings, ABadSettingIsNamedAndIgnoredAndTheRestApply) {
  struct Case {
    const char* word;
    const char* named;  // in the one line about it
  };
  // Each row breaks one rule for one key: a value out of range, an unknown key, a word that is no
  // choice, a missing value, or text where a number belongs.
  for (const Case& c :
       {Case{"analog=3", "analog takes 1 or 2"}, Case{"colour=red", "unknown key 'colour'"},
        Case{"rate=0", "rate takes samples a second above 0"},
        Case{"ch1=sawtooth", "ch1 takes sine, square, triangle or dc"},
        Case{"ch2.freq=-5", "ch2.freq takes a frequency in Hz above 0"},
        Case{"freemem=4294967296", "freemem takes a byte count"},
        Case{"slow=USB_Fly:10", "slow takes FUNCTION:MS"},
        Case{"detect=x", "detect takes a number of polls"},
        Case{"speed", "no value; speed takes high or full"},
        Case{"seed=-1", "seed takes a whole number"}}) {
    std::vector<std::string> problems;
    // The bad word stands between two good settings, with a space before it and a comma after it.
    // Both neighbours must apply, so the parser has to go on after a bad word and find where it
    // ends.
    const std::string text = std::string("digital=4 ") + c.word + ",model=kept";
    const sim::Settings s = sim::ParseSettings(text.c_str(), problems);
    ASSERT_EQ(problems.size(), 1u) << c.word;
    EXPECT_NE(problems[0].find(std::string("'") + c.word + "' ignored"), std::string::npos)
        << problems[0];
    EXPECT_NE(problems[0].find(c.named), std::string::npos) << problems[0];
    EXPECT_EQ(s.digitalChannels, 4) << c.word;
    EXPECT_EQ(s.model, "kept") << c.word;
    // Comparing the full description with that of the two good settings alone shows that the bad
    // word changed no other setting on its way to being refused.
    EXPECT_EQ(sim::DescribeSettings(s),
              sim::DescribeSettings(sim::ParseSettings("digital=4 model=kept", problems)));
  }
}

TEST(Settings, TheLibraryNamesEachIgnoredSettingOnStandardError) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Standard error is redirected in a child process, so the test program's own output stays where
  // it was. The child passes the number of ignored settings back as its exit status.
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test program, which would otherwise print things twice.
    _exit(VarnikSimConfigure("analog=3 colour=red model=fine"));
  }
  // The parent's copy of the write end has to go first: while it is open, the read loop below
  // would not see the end of the pipe and would wait for good.
  close(pipeFds[1]);
  std::string said;
  char chunk[256];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    said.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2) << "two settings ignored";
  // One line per ignored setting, so two newlines. A message split over two lines would break this
  // count.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("VARNIK_SIM: 'analog=3' ignored: analog takes 1 or 2\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("VARNIK_SIM: 'colour=red' ignored: unknown key 'colour'"), std::string::npos)
      << said;
}

TEST(Signals, TheSameSettingsAndSeedGiveTheSameBytesForEveryRead) {
  std::vector<std::string> problems;
  const sim::Settings a = sim::ParseSettings("seed=7", problems);
  const sim::Settings b = sim::ParseSettings("seed=8", problems);
  Bytes first(2048), again(2048), other(2048);
  // The noise depends on the settings, the seed and the number of the read, not on what was
  // generated earlier. Filling the same read twice in a row must therefore give equal bytes, also
  // for read 1000 without the 999 before it.
  for (uint64_t read : {0u, 1u, 1000u}) {
    sim::FillCapture(a, 2, read, first.data(), 2048);
    sim::FillCapture(a, 2, read, again.data(), 2048);
    sim::FillCapture(b, 2, read, other.data(), 2048);
    EXPECT_EQ(first, again) << read;
    EXPECT_NE(first, other) << "another seed, other noise";
  }
}

TEST(Signals, EachWaveformAtItsLevelsClippedToTheCounts) {
  struct Case {
    const char* settings;
    int channel;
    int low, high;  // the counts the channel spans
  };
  // 0.0768 V a count around 128; no noise, so the levels are exact.
  for (const Case& c : {Case{"noise=0 ch1=dc ch1.amp=0 ch1.offset=0", 0, 128, 128},
                        Case{"noise=0 ch1=dc ch1.amp=0.768 ch1.offset=0.768", 0, 148, 148},
                        Case{"noise=0 ch2=square ch2.amp=1.536", 1, 108, 148},
                        Case{"noise=0 ch1=sine ch1.amp=2.304 ch1.freq=1e6", 0, 98, 158},
                        Case{"noise=0 ch1=triangle ch1.amp=0.768 ch1.freq=1e6", 0, 118, 138},
                        Case{"noise=0 ch1=sine ch1.amp=20 ch1.freq=1e6", 0, 0, 255}}) {
    std::vector<std::string> problems;
    const sim::Settings s = sim::ParseSettings(c.settings, problems);
    Bytes capture(2048);
    sim::FillCapture(s, 2, 0, capture.data(), 2048);
    // The bounds start inverted, so the first sample sets both of them.
    int low = 255, high = 0;
    // In a two-channel capture the bytes alternate between the channels, so a channel's samples
    // start at its index, 0 or 1, and lie two bytes apart.
    for (int i = c.channel; i < 2048; i += 2) {
      low = std::min<int>(low, capture[i]);
      high = std::max<int>(high, capture[i]);
    }
    EXPECT_EQ(low, c.low) << c.settings;
    EXPECT_EQ(high, c.high) << c.settings;
  }
  // Noise stays within its peak: 0.0768 V is one count either side.
  std::vector<std::string> problems;
  const sim::Settings noisy = sim::ParseSettings("ch1=dc ch1.amp=0 noise=0.0768", problems);
  Bytes capture(2048);
  sim::FillCapture(noisy, 1, 3, capture.data(), 2048);
  const auto [low, high] = std::minmax_element(capture.begin(), capture.end());
  // The equality asks that both extremes, 127 and 129, do occur in the 2048 samples. The seed is
  // the default one, so the outcome is the same in every run.
  EXPECT_EQ(*low, 127);
  EXPECT_EQ(*high, 129);
}

TEST_F(Simulator, ReadsFollowTheSettingsAndTheChannelMode) {
  // At 1e6 conversions a second one conversion takes 1 us. With two channels a sample needs two of
  // them, so sample 1 lies at 2 us; with one channel it lies at 1 us.
  OpenAtOnce("seed=5 rate=1e6");
  const Bytes pairs = Read();
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(1), 2.0) << "two channels share the converter";
  ASSERT_EQ(USB_ADChannel2_Enable(0), 1);
  EXPECT_EQ(USB_Active_AnalogChannels(), 1);
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(1), 1.0);
  const Bytes single = Read();

  std::vector<std::string> problems;
  const sim::Settings s = sim::ParseSettings("seed=5 rate=1e6", problems);
  Bytes expected(2048);
  // The expected bytes come straight from the generator, given the channel count and the read
  // number. This ties the library's reads to the function tested above.
  sim::FillCapture(s, 2, 0, expected.data(), 2048);
  EXPECT_EQ(pairs, expected) << "the first read is read 0 in pairs";
  // The read number goes on through a change of channel mode: the read after the switch is number
  // 1, not a new number 0.
  sim::FillCapture(s, 1, 1, expected.data(), 2048);
  EXPECT_EQ(single, expected) << "the second is read 1 of channel 1 alone";

  // Started afresh with the same settings, the same sequence of reads gives the same bytes.
  OpenAtOnce("seed=5 rate=1e6");
  // Configuring starts the count of reads again, and the channel mode is back to two, so the first
  // read repeats the first capture byte for byte.
  EXPECT_EQ(Read(), pairs);
}

TEST_F(Simulator, ReachesEveryAnswerThatTheDialogTellsApart) {
  Start("device=absent");
  EXPECT_EQ(USB_RegisterDevice(), 0);
  // USB_Open has three kinds of answer: below 0 when nothing is there, 0 when the instrument is
  // busy, and 1 when it is open. The dialog shows a box for the first and none for the second, so
  // the two must not be confused.
  EXPECT_LT(USB_Open(nullptr, 0), 0);
  Start("device=busy");
  EXPECT_EQ(USB_Open(nullptr, 0), 0);
  EXPECT_EQ(USB_IsOpen(), 0);

  Start("detect=3");
  // A result above 0 tells the caller to poll USB_Detect before opening. With detect=3 the polls
  // answer 0, 0 and 1.
  EXPECT_GT(USB_RegisterDevice(), 0);
  EXPECT_EQ(USB_Detect(0), 0);
  EXPECT_EQ(USB_Detect(0), 0);
  EXPECT_EQ(USB_Detect(0), 1) << "ready from the third poll";
  EXPECT_EQ(USB_Open(nullptr, 0), 1);

  // Several settings are given in one start and read back through the library's functions, to show
  // that they reach the caller and not just the parsed structure.
  OpenAtOnce("analog=2 channels=2 speed=full digital=3 frequency=5e7 model=X1");
  EXPECT_EQ(USB_IsHighSpeed(), 0);
  EXPECT_EQ(USB_HW_DigitalChannels(), 3);
  EXPECT_EQ(USB_HW_Frequency(), 5e7);
  EXPECT_STREQ(USB_ModelName(), "X1");

  OpenAtOnce("analog=1");
  EXPECT_EQ(USB_HW_AnalogChannels(), 1);
  EXPECT_EQ(USB_Active_AnalogChannels(), 1);
  EXPECT_EQ(USB_ADChannel2_Enable(1), 0) << "a one-channel instrument has no second channel";

  OpenAtOnce("switch=refuse");
  EXPECT_EQ(USB_ADChannel2_Enable(0), 0);
  // A refused switch leaves the channel mode alone: two channels are still active.
  EXPECT_EQ(USB_Active_AnalogChannels(), 2);

  OpenAtOnce("fail.every=3");
  std::vector<bool> read;
  for (int i = 0; i < 6; ++i) read.push_back(!Read().empty());
  // With fail.every=3 reads 3 and 6 of the six fail. The failed read is counted too, or the second
  // failure would come at another place.
  EXPECT_EQ(read, (std::vector<bool>{true, true, false, true, true, false}));
  OpenAtOnce("fail.next=2");
  read.clear();
  for (int i = 0; i < 4; ++i) read.push_back(!Read().empty());
  // With fail.next=2 the first two reads fail, and the count is then used up.
  EXPECT_EQ(read, (std::vector<bool>{false, false, true, true}));

  Start("freemem=1025");
  // 1025 is one more than a round 1024, so rounding to whole kilobytes would show.
  EXPECT_EQ(UTIL_GetFreeMemory(), 1025u);
  Start("");
  EXPECT_GT(UTIL_GetFreeMemory(), 0u) << "the host's available memory";
}

TEST_F(Simulator, ASlowFunctionBlocksItsCaller) {
  OpenAtOnce("slow=USB_Read:300");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Read().empty());
  // Only the lower bound is checked. An upper one would fail on a busy machine without saying
  // anything about the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(Simulator, AnUnplugFailsReadsUntilClosedAndAPlugGoesThroughADetectionWait) {
  OpenAtOnce();
  // The handle is kept to compare with after the unplug: it must stay the same until USB_Close,
  // although reads already fail.
  const HANDLE handle = USB_GetHandle();
  EXPECT_NE(handle, nullptr);
  VarnikSimPlug(0);
  EXPECT_TRUE(Read().empty());
  EXPECT_EQ(USB_IsOpen(), 1) << "open until closed, as a held handle";
  EXPECT_EQ(USB_GetHandle(), handle);
  EXPECT_EQ(USB_ADChannel2_Enable(0), 0);
  // Closing is what lets the absence show: until then USB_IsOpen answers 1, afterwards a new open
  // finds nothing.
  USB_Close();
  EXPECT_EQ(USB_RegisterDevice(), 0);
  EXPECT_LT(USB_Open(nullptr, 0), 0) << "nothing there";

  VarnikSimPlug(1);
  // After a plug USB_RegisterDevice asks for a wait even though no detect setting is given, and
  // the first poll ends it. Opening the instrument uses the arrival up, so the next registration
  // answers 0 again.
  EXPECT_GT(USB_RegisterDevice(), 0) << "an arrival is opened after a detection wait";
  EXPECT_EQ(USB_Detect(0), 1);
  EXPECT_EQ(USB_Open(nullptr, 0), 1);
  EXPECT_FALSE(Read().empty());
  USB_Close();
  EXPECT_EQ(USB_RegisterDevice(), 0) << "once opened, the arrival is over";
}

// "set" through the control socket, as varnik-sim and the scenario runner send it.
std::string SetLive(const std::string& settings) {
  const auto found = sim::ControlDirectory(false);
  if (!found) return "no control directory: " + found.Problem();
  const auto reply = sim::SendCommand(sim::SocketPath(*found, getpid()), "set " + settings);
  return reply ? *reply : "no answer: " + reply.Problem();
}

TEST_F(Simulator, SetChangesTheRunningInstrumentFromTheNextCallOrNothingOfIt) {
  OpenAtOnce();
  // The quotes enclose the whole word, key included, and the comma inside them must not split it.
  // The reply prints the model with the quotes around the value alone.
  const std::string changed = SetLive("fail.next=1 \"model=New, model\" ch1=dc");
  // rfind with start 0 can match at the beginning only, so comparing it with 0 asks whether the
  // reply starts with this text. The tests below use the same form.
  EXPECT_EQ(changed.rfind("settings: model=\"New, model\"", 0), 0u) << changed;
  EXPECT_TRUE(Read().empty()) << "the next read fails";
  EXPECT_FALSE(Read().empty());
  EXPECT_STREQ(USB_ModelName(), "New, model");
  EXPECT_EQ(USB_IsOpen(), 1) << "still open: a set is no new start";
  const std::string status = SetLive("noise=0");
  // The status reports what is left of the count and not what was set: 1 was set, one read failed,
  // and 0 remains.
  EXPECT_NE(status.find(" fail.next=0 "), std::string::npos) << "used up: " << status;

  // A bad value, or a key that cannot change while it runs: refused whole, with the reason.
  for (const auto& [settings, reason] :
       {std::pair{"switch=refuse fail.next=abc", "'fail.next=abc' ignored: fail.next takes"},
        std::pair{"switch=refuse control=off", "control and replay are chosen at start"},
        std::pair{"switch=refuse channels=1", "channels is the channel mode at start"},
        std::pair{"switch=refuse bogus=1", "unknown key 'bogus'"}, std::pair{"", "no KEY=VALUE"}}) {
    // All but the empty command start with switch=refuse, a valid change. If a refused command
    // were applied in part, the channel switch after the loop would be refused.
    const std::string reply = SetLive(settings);
    EXPECT_EQ(reply.rfind("rejected: ", 0), 0u) << settings << ": " << reply;
    EXPECT_NE(reply.find(reason), std::string::npos) << settings << ": " << reply;
  }
  EXPECT_EQ(USB_ADChannel2_Enable(0), 1) << "nothing of a refused set applies";
  const std::string longModel(5000, 'm');
  // 5000 letters go over the length limit of a command. A cut command would still parse, with a
  // shorter model, so it has to be rejected for its length; the model checked next is the old one.
  EXPECT_EQ(SetLive("switch=refuse model=" + longModel).rfind("rejected: a command is at most", 0),
            0u)
      << "a command cut short is not the one sent";
  EXPECT_STREQ(USB_ModelName(), "New, model");

  // Presence may change while the instrument runs. It is closed first because an open one stays
  // open until closed.
  EXPECT_EQ(SetLive("device=absent slow=USB_Open:0").rfind("settings: ", 0), 0u);
  USB_Close();
  EXPECT_LT(USB_Open(nullptr, 0), 0) << "absent from the next call on";
}

// A recorded session answered again, function by function, and what happens off the record.
TEST_F(Simulator, AReplayAnswersEachFunctionFromItsOwnRecordedCalls) {
  const std::string trace = TestFolder() + "/replayed.log";
  // The first line ends in "with buffers", and the call with a buffer is followed by a "+ bytes="
  // line that holds its content in hex. The model's result uses the escapes \" and \x01, which the
  // replay must turn back into a quote and the byte 1.
  std::ofstream(trace)
      << "# trace of /opt/vendor/libvarnik_t417.so in process 7 with buffers\n"
         "1.000000000 tid=7 USB_IsOpen() = 1 (1.000 us)\n"
         "1.100000000 tid=7 USB_ModelName() = \"Vendor \\\"X\\\"\\x01\" (1.000 us)\n"
         "1.200000000 tid=7 USB_Read(buffer=0x55aa {length=4 crc32=0xb63cfbcd first=01 02 03 04}, "
         "length=4) = 1 (9.000 us)\n"
         "+ bytes=01020304\n"
         "1.300000000 tid=7 UTIL_GetSampleTime(index=3) = 0.029999999999999999 (1.000 us)\n";
  ASSERT_EQ(VarnikSimConfigure(("replay=" + trace).c_str()), 0);
  EXPECT_EQ(USB_IsOpen(), 1) << "as recorded, though this instrument was never opened";
  EXPECT_STREQ(USB_ModelName(), "Vendor \"X\"\x01");
  // The buffer starts as zeros, so the bytes 1 to 4 can have come from the record alone.
  Bytes buffer(4, 0);
  EXPECT_EQ(USB_Read(buffer.data(), 4), 1);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4})) << "the recorded capture";
  // Beyond the recorded calls, and with other arguments: the simulator answers from then on.
  EXPECT_EQ(USB_IsOpen(), 0);
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(4), sim::SampleTimeUs(sim::Settings{}, 2, 4));
  // Index 3 is in the trace with 0.03, yet the call with index 4 did not match and ended the
  // record for this function. The simulator's own value is expected now: two channels at 100 MHz
  // give 3 * 2 / 100 = 0.06 us.
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(3), sim::SampleTimeUs(sim::Settings{}, 2, 3))
      << "off the record for good";

  const std::string bare = TestFolder() + "/bare.log";
  std::ofstream(bare)
      << "# trace of /l in process 7\n1.000000000 tid=7 USB_IsOpen() = 1 (1.000 us)\n";
  // The result counts ignored settings, so 1 means the replay was refused. The recorded
  // USB_IsOpen() = 1 must then not be answered, and the closed instrument gives 0.
  EXPECT_EQ(VarnikSimConfigure(("replay=" + bare).c_str()), 1) << "a trace without buffers";
  EXPECT_EQ(USB_IsOpen(), 0);
  EXPECT_EQ(VarnikSimConfigure("replay=/no/such/trace"), 1);
}

// A trace that cannot be answered exactly is refused whole, naming the line and what was expected
// there, never replayed in part with the simulator's own answers filling the gaps.
TEST(Replay, RefusesATraceItCannotAnswerExactly) {
  const std::string header = "# trace of /l in process 7 with buffers\n";
  const std::string read =
      "1.000000000 tid=7 USB_Read(buffer=0x55aa {length=4 crc32=0xb63cfbcd first=01 02 03 04}, "
      "length=4) = 1 (9.000 us)\n";
  const struct {
    std::string trace, expected;
  } cases[] = {
      {header + read + "+ bytes=010203\n", "line 2: the buffer's bytes, 4 of them, not 3"},
      {header + read, "line 2: the buffer's bytes on the next line"},
      {header + read + "+ bytes=01020305\n", "line 2: bytes whose crc32 is the line's"},
      {header + "1.000000000 tid=7 USB_IsOpen() = banana (1.000 us)\n",
       "line 2: a result of USB_IsOpen's type (int), not banana"},
      {header + "1.000000000 tid=7 USB_HW_Frequency() = 1e999 (1.000 us)\n",
       "line 2: a result of USB_HW_Frequency's type (double), not 1e999"},
      {header + "1.000000000 tid=7 USB_ModelName() = \"open (1.000 us)\n",
       "line 2: a result of USB_ModelName's type (const char*)"},
      {header + "1.000000000 tid=7 UTIL_GetFreeMemory() = -1 (1.000 us)\n",
       "line 2: a result of UTIL_GetFreeMemory's type (uint32_t), not -1"},
      {header + "1.000000000 tid=7 USB_GetHandle() = 7417 (1.000 us)\n",
       "line 2: a result of USB_GetHandle's type (HANDLE), not 7417"},
      {header + read + "+ bytes=01020304\n+ bytes=01020304\n", "line 4: one continuation line"},
      {header + "1.000000000 tid=7 USB_IsOpen() = 1 (1.000 us)\n+ bytes=00\n",
       "line 3: a call with a buffer"},
      {header + read + "+ bytes=0102", "is cut short at line 3"},
  };
  for (const auto& c : cases) {
    const std::string path = TestFolder() + "/unanswerable.log";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before Load reads it. Opening it again for the next case empties the file first.
    std::ofstream(path, std::ios::binary) << c.trace;
    std::string problem;
    EXPECT_EQ(sim::Replay::Load(path, problem), nullptr) << c.trace;
    EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
  }
  // The recorded values at the edges of their types are answered.
  const std::string path = TestFolder() + "/answerable.log";
  std::ofstream(path) << header + read + "+ bytes=01020304\n" +
                             "2.000000000 tid=7 USB_HW_Frequency() = -nan (1.000 us)\n"
                             "2.100000000 tid=7 UTIL_GetFreeMemory() = 4294967295 (1.000 us)\n"
                             "2.200000000 tid=7 USB_GetHandle() = NULL (1.000 us)\n"
                             "2.300000000 tid=7 USB_ModelName() = NULL (1.000 us)\n";
  std::string problem;
  EXPECT_NE(sim::Replay::Load(path, problem), nullptr) << problem;

  // Of a file the tracer appended to, only the last run is read and kept: an earlier one that
  // could not be replayed (or read at all) does not count, and the lines named are the file's.
  const std::string appended = TestFolder() + "/appended.log";
  std::ofstream(appended) << "# trace of /old in process 6\nnonsense\n" + header + read +
                                 "+ bytes=01020304\n"
                                 "2.000000000 tid=7 USB_IsOpen() = banana (1.000 us)\n";
  EXPECT_EQ(sim::Replay::Load(appended, problem), nullptr);
  EXPECT_NE(problem.find("line 6: a result of USB_IsOpen's type (int), not banana"),
            std::string::npos)
      << problem;
  std::ofstream(appended) << "# trace of /old in process 6\nnonsense\n" + header + read +
                                 "+ bytes=01020304\n";
  const auto last = sim::Replay::Load(appended, problem);
  ASSERT_NE(last, nullptr) << problem;
  // The library's path is taken from the header of the last run, "/l", and not from the "/old" of
  // the first.
  EXPECT_EQ(last->Library(), "/l");
  // /dev/zero has no end and no newline, so looking for the first line must give up after a
  // bounded amount.
  for (const auto& [input, expected] : {
           std::pair<std::string, std::string>{"/dev/zero", "is not one: line 1: a first line"},
           {"/no/such/trace", "cannot read the trace /no/such/trace: No such file"},
       }) {
    EXPECT_EQ(sim::Replay::Load(input, problem), nullptr);
    EXPECT_NE(problem.find(expected), std::string::npos) << problem;
  }
}

// A file that cannot be opened gives no bytes, just like an empty one.
Bytes FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Simulator, SavesBothFileFormsThatReadBackWhole) {
  Bytes capture(2048);
  // The first 1900 bytes are all 7 and pack well. The last 148 count upwards, so a decoder that
  // loses or shifts the end of the data is noticed.
  for (int i = 0; i < 2048; ++i) capture[i] = static_cast<unsigned char>(i < 1900 ? 7 : i);
  char dir[] = "/tmp/harness-sim-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* base : {"capture.dso", "capture.dsz"}) {
    const std::string name = std::string(dir) + "/" + base;
    // A file already stands under the name, so the save has to replace it; none of the old text
    // may remain in what is decoded.
    std::ofstream(name) << "an earlier, longer file that the save replaces whole";
    ASSERT_EQ(FILE_SaveScope(capture.data(), 2048, 2, 100e6, name.c_str()), 1);
    const Bytes file = FileBytes(name);
    sim::Capture read;
    std::string problem;
    ASSERT_TRUE(sim::DecodeCapture(file, read, problem)) << problem;
    EXPECT_EQ(read.form, std::string(base) == "capture.dsz" ? sim::Form::Packed : sim::Form::Plain);
    EXPECT_EQ(read.version, 2u);
    EXPECT_EQ(read.channels, 2);
    EXPECT_EQ(read.frequencyHz, 100e6);
    EXPECT_EQ(read.samples, capture);
    // Packing must pay off: 2048 samples come to less than 400 bytes, header and the 148 uneven
    // bytes included.
    if (read.form == sim::Form::Packed) {
      EXPECT_LT(file.size(), 400u) << "zlib packs the long run";
    }
    unlink(name.c_str());
  }
  // rmdir works on an empty folder only. The saved files were unlinked one by one, so any other
  // file that a save left behind makes this fail.
  EXPECT_EQ(rmdir(dir), 0) << "no temporary left";
  EXPECT_EQ(FILE_SaveScope(capture.data(), 2048, 2, 100e6, "/nonexistent-dir/capture.dso"), 0);
}

// In a folder other users may write (a shared group folder), a name planted beside the file is
// never written through, and an earlier file keeps its mode.
TEST_F(Simulator, ASaveNeverWritesThroughAPlantedNameAndKeepsTheFilesMode) {
  Bytes capture(2048, 99);
  char dir[] = "/tmp/harness-sim-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  // World-writable with the sticky bit, as /tmp is: others may create names here but not remove
  // ours.
  chmod(dir, 01777);
  std::ofstream(base + "/victim") << "someone else's file";
  for (const char* name : {"capture.dso", "capture.dsz"}) {
    const std::string path = base + "/" + name;
    // The name is built from the file's name and this process's pid, and it links to the victim. A
    // save that opened it for writing would change the victim's text.
    const std::string planted = path + ".tmp-" + std::to_string(getpid());
    ASSERT_EQ(symlink((base + "/victim").c_str(), planted.c_str()), 0);
    std::ofstream(path) << "earlier";
    // 0640 differs from what a new file gets under the common umask, 0644, so keeping the earlier
    // mode can be told apart from creating the file anew.
    chmod(path.c_str(), 0640);
    ASSERT_EQ(FILE_SaveScope(capture.data(), 2048, 1, 50e6, path.c_str()), 1) << name;
    sim::Capture read;
    std::string problem;
    ASSERT_TRUE(sim::DecodeCapture(FileBytes(path), read, problem)) << problem;
    EXPECT_EQ(read.samples, capture);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    // lstat looks at the link itself; stat would follow it and report the victim as a regular
    // file.
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted name is left alone";
  }
  std::ifstream victim(base + "/victim");
  const std::string left{std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()};
  EXPECT_EQ(left, "someone else's file");
  // More than a reader would take back is not written at all.
  Bytes huge(sim::kMostSamples + 1, 1);
  EXPECT_EQ(FILE_SaveScope(huge.data(), static_cast<int>(huge.size()), 1, 50e6,
                           (base + "/huge.dso").c_str()),
            0);
  EXPECT_NE(access((base + "/huge.dso").c_str(), F_OK), 0);
  std::system(("rm -rf " + base).c_str());
}

TEST(CaptureFiles, ATruncatedForeignOrCorruptedFileIsNamedAsSuch) {
  Bytes samples(2048);
  for (int i = 0; i < 2048; ++i) samples[i] = static_cast<unsigned char>(i * 13);
  for (const sim::Form form : {sim::Form::Plain, sim::Form::Packed}) {
    const Bytes good = sim::EncodeCapture(form, samples.data(), 2048, 1, 1e8);
    struct Case {
      const char* what;
      Bytes bytes;
      const char* problem;
    };
    // The flip below touches the byte at kHeaderBytes + 12, so the file must be longer than that
    // in both forms, packed included.
    ASSERT_GT(good.size(), sim::kHeaderBytes + 16);
    Bytes flipped = good;
    // One flipped bit behind the header leaves tag, version and length as they were, so it has to
    // be found in the data and reported as corrupted, not truncated.
    flipped.at(sim::kHeaderBytes + 12) ^= 0x10;
    Bytes newer = good;
    // Byte 8 holds the low part of the version, which is 2 in a file written today. Setting it to
    // 3 must be reported as another version and not as damage, although the rest is unchanged.
    newer[8] = 3;
    // A cut inside the name tag, or an empty file, counts as truncated, since what is there does
    // not contradict the tag. The foreign bytes do, so they are no capture file at all.
    for (const Case& c :
         {Case{"cut in the samples", Bytes(good.begin(), good.end() - 100), "truncated"},
          Case{"cut in the header", Bytes(good.begin(), good.begin() + 20), "truncated"},
          Case{"cut in the name tag", Bytes(good.begin(), good.begin() + 4), "truncated"},
          Case{"empty", Bytes{}, "truncated"},
          Case{"foreign", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 1, 2, 3}, "not a capture file"},
          Case{"a bit flipped", flipped, "corrupted"},
          Case{"another version", newer, "format version 3"}}) {
      sim::Capture read;
      std::string problem;
      EXPECT_FALSE(sim::DecodeCapture(c.bytes, read, problem)) << c.what;
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.what << ": " << problem;
    }
  }
}

TEST(Control, TheSocketIsPrivateAndAnswersItsOwnUserOnly) {
  const auto found = sim::ControlDirectory(false);
  ASSERT_TRUE(found) << found.Problem();
  const std::string directory = *found;
  const std::string path = sim::SocketPath(directory, getpid());
  struct stat st {};
  ASSERT_EQ(stat(directory.c_str(), &st), 0);
  // Mode 0700 on the directory and 0600 on the socket: other users can neither reach the name nor
  // connect to it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0) << "the simulator listens once loaded";
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<pid_t> listening = sim::ListeningProcesses(directory);
  EXPECT_NE(std::find(listening.begin(), listening.end(), getpid()), listening.end());

  const auto status = sim::SendCommand(path, "status");
  ASSERT_TRUE(status) << status.Problem();
  EXPECT_NE(status->find("model: T417 (simulated)\n"), std::string::npos) << *status;
  EXPECT_NE(status->find("settings: model=\"T417 (simulated)\""), std::string::npos) << *status;
  // An unknown command still gets an answer that repeats it, so the sender can tell a typing error
  // from a server that does not respond.
  const auto unknown = sim::SendCommand(path, "fly");
  ASSERT_TRUE(unknown) << unknown.Problem();
  EXPECT_EQ(*unknown, "unknown command 'fly'\n");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // A server of its own, in a directory another user can reach once it is opened to them.
  char base[] = "/tmp/harness-control-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  // 0711 lets other users pass through the folder without listing it, so what stops them below is
  // the server's own directory.
  chmod(base, 0711);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = runtime != nullptr ? runtime : "";
  // The variable is changed just for the start, because it decides where the server puts its
  // directory. It is restored, or removed if it was unset, before the assertion, so a failed start
  // does not leave it changed for later tests.
  setenv("XDG_RUNTIME_DIR", base, 1);
  int handled = 0;
  auto started = sim::ControlServer::Start([&handled](const std::string& command) {
    ++handled;
    return "did " + command + "\n";
  });
  if (runtime != nullptr) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(started) << started.Problem();
  // The server is moved into a variable of its own so that it can be stopped by reset() before its
  // folder is removed.
  auto server = std::move(*started);
  const std::string own = server->Path();
  const std::string ownDirectory = own.substr(0, own.rfind('/'));
  const auto reply = sim::SendCommand(own, "status");
  ASSERT_TRUE(reply) << reply.Problem();
  EXPECT_EQ(*reply, "did status\n");
  // Another user may not even enter the directory; let them, and the socket still refuses.
  for (const bool opened : {false, true}) {
    if (opened) {
      chmod(ownDirectory.c_str(), 0711);
      chmod(own.c_str(), 0666);
    }
    const pid_t child = fork();
    if (child == 0) {
      // The group has to be dropped before the user, since a process that is no longer root may
      // not change its group. Status 10 keeps a failure here apart from the results tested for.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      const auto answer = sim::SendCommand(own, "unplug");
      _exit(!answer ? 1 : answer->rfind("refused", 0) == 0 ? 2 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), opened ? 2 : 1) << (opened ? "opened" : "closed");
  }
  // The count is 1 for the status sent above. Neither of the child's attempts may have reached the
  // handler, whatever reply it got.
  EXPECT_EQ(handled, 1) << "only our own command was handled";
  server.reset();
  std::system((std::string("rm -rf ") + base).c_str());
}

// Connects and sends nothing, which SendCommand cannot do. Returns the open descriptor, which the
// caller closes, or -1 when the connection fails.
int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Control, ASilentOrTricklingClientHoldsUpNoOneAndIsCutOff) {
  char base[] = "/tmp/harness-control-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = runtime != nullptr ? runtime : "";
  setenv("XDG_RUNTIME_DIR", base, 1);
  auto started =
      sim::ControlServer::Start([](const std::string& command) { return "did " + command + "\n"; });
  if (runtime != nullptr) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(started) << started.Problem();
  auto server = std::move(*started);

  // This client connects before the others and stays silent to the end, so every later step runs
  // with one idle connection open.
  const int silent = ConnectTo(server->Path());
  ASSERT_GE(silent, 0);
  // A byte every 200 ms, never a line: until the server hangs up, or 10 s.
  std::atomic<bool> cutOff{false}, stop{false};
  // The thread takes its own copy of the path, and its own connection. The flags it shares with
  // the test are atomic because both threads use them.
  std::thread trickler([&, path = server->Path()] {
    const int fd = ConnectTo(path);
    for (int i = 0; fd >= 0 && i < 50 && !stop; ++i) {
      char byte = 'x';
      // MSG_NOSIGNAL turns writing to a closed connection into an error result; without it SIGPIPE
      // would end the whole test program.
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
        cutOff = true;
        break;
      }
      pollfd ready{fd, POLLIN, 0};
      // The poll is both the 200 ms pause between bytes and the watch for a hang-up: when the
      // descriptor is readable and recv gives 0 or less, the server has closed it.
      if (poll(&ready, 1, 200) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        cutOff = true;
        break;
      }
    }
    if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both are connected by now

  // Sent while both other clients are still connected: a server that handled one client to its end
  // before the next would not answer in time.
  const auto reply = sim::SendCommand(server->Path(), "status");
  EXPECT_TRUE(reply) << "held up behind the others: " << reply.Problem();
  if (reply) {
    EXPECT_EQ(*reply, "did status\n");
  }
  // The thread is joined before its flag is read and before the server stops, so a hang-up seen by
  // it comes from the server's limit and not from the shutdown below.
  trickler.join();
  EXPECT_TRUE(cutOff) << "a client that never completes its command is hung up on";
  // Stopping waits for no client: the silent one is still connected here.
  server.reset();
  char byte = 0;
  // A result of 0 is an orderly close by the other side; -1 would be an error. The descriptor was
  // open the whole time and is closed after this check.
  EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "closed by the server";
  close(silent);
  std::system((std::string("rm -rf ") + base).c_str());
}

// varnik-sim inspect, run as a tester would: a whole file decoded, anything else refused with 2.
struct ToolRun {
  int status;
  std::string output;
};

// Standard error is joined to the output, since the refusals may be written there. A run over 30
// seconds is ended by timeout with status 124, which none of the expected results equals.
ToolRun RunTool(const std::string& arguments) {
  const Ran ran =
      RunShell("timeout 30 " + std::string(VARNIK_SIM_TOOL) + " " + arguments + " 2>&1");
  return {ran.status, ran.out};
}

TEST_F(Simulator, InspectDecodesBothFormsAndRefusesAnythingElse) {
  char dir[] = "/tmp/harness-inspect-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  Bytes capture(2048);
  // Even bytes are channel 1 and run from 100 to 106, odd bytes are channel 2 and stay at 200. In
  // volts that is (100 - 128) * 0.0768 = -2.150, (106 - 128) * 0.0768 = -1.690 and (200 - 128) *
  // 0.0768 = 5.530, the figures looked for below.
  for (int i = 0; i < 2048; ++i)
    capture[i] = static_cast<unsigned char>(i % 2 == 0 ? 100 + i % 7 : 200);
  for (const char* name : {"capture.dso", "capture.dsz"}) {
    const std::string path = base + "/" + name;
    ASSERT_EQ(FILE_SaveScope(capture.data(), 2048, 2, 100e6, path.c_str()), 1);
    const ToolRun run = RunTool("inspect " + path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(RunTool("-- inspect " + path).output, run.output) << "-- ends the options";
    EXPECT_NE(run.output.find("sample bytes: 2048\nactive channels: 2\n"
                              "hardware frequency: 100000000 Hz\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("channel 1: 1024 samples, min 100 (-2.150 V), max 106 (-1.690 V)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("channel 2: 1024 samples, min 200 (5.530 V), max 200 (5.530 V), "
                              "mean 200.00 (5.530 V)"),
              std::string::npos)
        << run.output;
  }
  const Bytes whole = FileBytes(base + "/capture.dsz");
  struct Bad {
    const char* name;
    Bytes bytes;
    const char* said;
  };
  Bytes flipped = whole;
  // One bit is changed behind the header, so the file keeps its length and tag and can be refused
  // for its content alone.
  flipped.at(sim::kHeaderBytes + 12) ^= 0x01;
  for (const Bad& bad :
       {Bad{"truncated.dsz", Bytes(whole.begin(), whole.begin() + 40), "truncated"},
        Bad{"foreign.dso", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 0, 0, 0}, "not a capture"},
        Bad{"flipped.dsz", flipped, "corrupted"}}) {
    const std::string path = base + "/" + bad.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.bytes.data()),
               static_cast<long>(bad.bytes.size()));
    const ToolRun run = RunTool("inspect " + path);
    EXPECT_EQ(run.status, 2) << bad.name;
    // The message must start with the path as it was given, so that a tester who inspects several
    // files can see which one is meant.
    EXPECT_NE(run.output.find(path + ": " + bad.said), std::string::npos) << run.output;
  }
  // Inputs that would never end, never begin, or unpack without bound: refused with the reason.
  // (`timeout` turns a hang into a failure of this test instead of a stuck run.)
  ASSERT_EQ(mkfifo((base + "/fifo.dso").c_str(), 0600), 0);
  // 2^20 = 1048576 zero samples pack into a small file. Its size gives no warning, so the refusal
  // has to come from the count in the header, before that much is unpacked.
  Bytes bomb = sim::EncodeCapture(sim::Form::Packed, Bytes(1 << 20, 0).data(), 1 << 20, 1, 1e8);
  std::ofstream(base + "/bomb.dsz", std::ios::binary)
      .write(reinterpret_cast<const char*>(bomb.data()), static_cast<long>(bomb.size()));
  for (const auto& [input, said] :
       {std::pair<std::string, std::string>{"/dev/zero", "larger than any file of its kind"},
        {base + "/fifo.dso", "it is a FIFO with no writer"},
        {base + "/bomb.dsz", "corrupted: the header claims 1048576 bytes of samples"}}) {
    const ToolRun run = RunTool("inspect " + input);
    EXPECT_EQ(run.status, 2) << input << ": " << run.output;
    EXPECT_NE(run.output.find(input + ": " + said), std::string::npos) << run.output;
  }
  EXPECT_EQ(RunTool("inspect " + base + "/missing.dso").status, 2);
  // A process that runs but does not listen is told apart from one that does not run.
  const pid_t quiet = fork();
  if (quiet == 0) {
    pause();
    _exit(0);
  }
  const ToolRun notListening = RunTool("status --pid " + std::to_string(quiet));
  EXPECT_EQ(notListening.status, 1);
  EXPECT_NE(notListening.output.find("process " + std::to_string(quiet) + " runs, but"),
            std::string::npos)
      << notListening.output;
  // The option's other spellings, as getopt_long takes them: joined, and after the command.
  for (const std::string& spelled :
       {"--pid=" + std::to_string(quiet) + " status", "status --pid " + std::to_string(quiet)}) {
    // The output must equal that of the first run exactly, so each spelling has to lead to the
    // same pid and the same command.
    const ToolRun run = RunTool(spelled);
    EXPECT_EQ(run.status, 1) << spelled;
    EXPECT_EQ(run.output, notListening.output) << spelled;
  }
  kill(quiet, SIGKILL);
  // Waiting for the child removes its entry from the process table. Without it the killed child
  // would remain as a zombie, and its pid would still look like a process.
  waitpid(quiet, nullptr, 0);
  const ToolRun gone = RunTool("status --pid " + std::to_string(quiet));
  EXPECT_NE(gone.output.find("no harness with pid"), std::string::npos) << gone.output;
  // A command without its file is a usage error, status 2, the same as for a file that cannot be
  // decoded; status 1 above was for a process that does not listen.
  EXPECT_EQ(RunTool("inspect").status, 2);
  const ToolRun help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  // Its options are one table: the manual page describes the ones the help lists.
  EXPECT_EQ(OptionsOfManual(SIM_MANUAL), OptionsOfHelp(help.output)) << help.output;
  const ToolRun version = RunTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "varnik-sim " HARNESS_VERSION "\n");
  // Pid 0, a number with letters after it, a missing value and unknown options are all refused
  // with status 2, before any process is contacted.
  for (const char* bad : {"--pid=0 status", "--pid=12x status", "--pid", "--bogus status", "-x"})
    EXPECT_EQ(RunTool(bad).status, 2) << bad;
  std::system(("rm -rf " + base).c_str());
}

}  // namespace
