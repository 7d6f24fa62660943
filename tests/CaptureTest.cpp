// Read USB and CH2 Enable: the capture buffer and the Save buttons that record a ready capture.
#include <cstring>

#include "capture/Capture.h"
#include "tests/DialogFixture.h"

namespace {

using Calls = std::vector<std::string>;

// Fixture for tests that begin connected with nothing read: each one clicks the dialog's buttons,
// then checks the Save buttons, the message boxes and the calls the fake library logged.
class Capture : public DialogTest {
 public:
  // The buffer is zeroed so that no test can pass on bytes an earlier one read. The log is cleared
  // last, after the connect, so that exact call lists hold only what the test itself caused.
  void SetUp() override {
    DialogTest::SetUp();
    std::memset(CaptureBuffer, 0, sizeof CaptureBuffer);
    Click(IDC_CONNECT);
    fake::Lib().calls.clear();
  }
  // The three Save buttons move together; "all", "none", or a fault.
  std::string Saves() const {
    const int on = Enabled(IDC_SAVE_DSO) + Enabled(IDC_SAVE_DSZ) + Enabled(IDC_SAVE_TXT);
    return on == 3 ? "all" : on == 0 ? "none" : "mixed";
  }
  // One event of a sequence: R read ok, N read with a negative result, r read fails, S switch ok,
  // s switch refused, D disconnect, C connect, V save in all three forms.
  void Run(char event) {
    // Each library answer is queued before the click, because the click makes the call that uses
    // it up.
    fake::Instrument& lib = fake::Lib();
    switch (event) {
      case 'R':
        lib.read.Queue({1});
        Click(IDC_READ_USB);
        break;
      case 'N':
        // Any nonzero result counts as a read, negative ones too: the row "N" expects all Save
        // buttons and no box. Only 0 is a failure.
        lib.read.Queue({-7});
        Click(IDC_READ_USB);
        break;
      case 'r':
        lib.read.Queue({0});
        Click(IDC_READ_USB);
        break;
      case 'S':
        lib.ch2Enable.Queue({1});
        Click(IDC_CH2_ENABLE);
        break;
      case 's':
        lib.ch2Enable.Queue({0});
        Click(IDC_CH2_ENABLE);
        break;
      case 'D':
        Click(IDC_DISCONNECT);
        break;
      case 'C':
        Click(IDC_CONNECT);
        break;
      case 'V':
        Click(IDC_SAVE_DSO);
        Click(IDC_SAVE_DSZ);
        break;
      default:
        // FAIL() returns from Run alone, so the caller's loop still goes on to the next event.
        FAIL() << "no event " << event;
    }
  }
};

// One row: the events in order, the state of the Save buttons after the last one, and the error
// boxes shown over the whole sequence.
struct Sequence {
  const char* events;
  std::string saves;
  int errorBoxes;
};

class SaveButtonRule : public Capture, public ::testing::WithParamInterface<Sequence> {};

TEST_P(SaveButtonRule, FollowsReadsSwitchesAndConnections) {
  for (const char* e = GetParam().events; *e != '\0'; ++e) Run(*e);
  EXPECT_EQ(Saves(), GetParam().saves) << GetParam().events;
  // An assertion, so that the texts are compared only when the count is right.
  ASSERT_EQ(static_cast<int>(boxes.size()), GetParam().errorBoxes);
  for (const RecordedBox& box : boxes) {
    EXPECT_EQ(box.text, "Error");
    EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
  }
}

// In "RSR" the read enables the buttons, the accepted switch disables them and the second read
// enables them again. In "Rr" the failed read adds one box but the first capture stays ready. The
// events double as the test's name, so each row needs its own string of letters and digits.
INSTANTIATE_TEST_SUITE_P(Sequences, SaveButtonRule,
                         ::testing::Values(Sequence{"R", "all", 0}, Sequence{"N", "all", 0},
                                           Sequence{"RR", "all", 0}, Sequence{"Rr", "all", 1},
                                           Sequence{"r", "none", 1}, Sequence{"S", "none", 0},
                                           Sequence{"RS", "none", 0}, Sequence{"RSR", "all", 0},
                                           Sequence{"Rs", "all", 1}, Sequence{"RD", "none", 0},
                                           Sequence{"RDC", "none", 0}, Sequence{"RDCR", "all", 0},
                                           Sequence{"RVVV", "all", 0}, Sequence{"RsV", "all", 1}),
                         [](const auto& info) { return std::string(info.param.events); });

TEST_F(Capture, AReadFillsTheWholeBufferInOneCall) {
  // Marks on the first and last byte show that the read reaches both ends of the buffer.
  fake::Lib().readData.assign(kCaptureBytes, 0);
  fake::Lib().readData[0] = 1;
  fake::Lib().readData[kCaptureBytes - 1] = 255;
  Click(IDC_READ_USB);
  EXPECT_EQ(fake::Lib().calls, (Calls{"USB_IsOpen()", "USB_Read(CaptureBuffer,2048)"}));
  EXPECT_EQ(CaptureBuffer[0], 1);
  EXPECT_EQ(CaptureBuffer[kCaptureBytes - 1], 255);
}

TEST_F(Capture, ReadWithNoDeviceOpenDoesNothingAtAll) {
  fake::Lib().isOpen.Queue({0});
  Click(IDC_READ_USB);
  // The open check comes first and its 0 ends the click: no read, no box.
  EXPECT_EQ(fake::Lib().calls, (Calls{"USB_IsOpen()"}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Saves(), "none");
}

TEST_F(Capture, TheSwitchSendsTheNewTickAndKeepsItWhenRefused) {
  Run('R');
  fake::Lib().calls.clear();
  // The answers go out in order: 0 refuses the first click, 1 accepts the second.
  fake::Lib().ch2Enable.Queue({0, 1});
  Click(IDC_CH2_ENABLE);  // unticks; refused
  EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
  EXPECT_EQ(dlg->m_bChannel2, 0);
  EXPECT_EQ(Saves(), "all") << "a refused switch leaves the capture ready";
  Click(IDC_CH2_ENABLE);  // ticks again; accepted
  EXPECT_TRUE(Checked(IDC_CH2_ENABLE));
  EXPECT_EQ(dlg->m_bChannel2, 1);
  EXPECT_EQ(Saves(), "none");
  EXPECT_EQ(fake::Lib().calls, (Calls{"USB_ADChannel2_Enable(0)", "USB_ADChannel2_Enable(1)"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error");
}

TEST_F(Capture, ASwitchLeavesTheBufferAlone) {
  fake::Lib().readData.assign(kCaptureBytes, 77);
  Run('R');
  // Were the switch to read again, byte 100 would turn from 77 to 99.
  fake::Lib().readData.assign(kCaptureBytes, 99);
  Run('S');
  EXPECT_EQ(CaptureBuffer[100], 77);
}

TEST_F(Capture, TheTickSurvivesADisconnectAndAReconnect) {
  Run('S');  // unticked
  Run('D');
  EXPECT_FALSE(Enabled(IDC_CH2_ENABLE));
  EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
  fake::Lib().calls.clear();
  Run('C');
  EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
  // The sizes are equal only if no logged call was USB_ADChannel2_Enable.
  EXPECT_EQ(fake::CallsWithout("USB_ADChannel2_Enable").size(), fake::Lib().calls.size())
      << "an open says nothing about the second channel";
}

TEST_F(Capture, DsoAndDszAskAfreshAndDifferOnlyInTheName) {
  Run('R');
  fake::Lib().calls.clear();
  // Two different answers for each query, so a save that reused the first one's values would show
  // 2 channels at 100 MHz in the second line instead of 1 at 50 MHz.
  fake::Lib().frequency.Queue({100e6, 50e6});
  fake::Lib().activeChannels.Queue({2, 1});
  Click(IDC_SAVE_DSO);
  Click(IDC_SAVE_DSZ);
  EXPECT_EQ(fake::Lib().calls,
            (Calls{"USB_HW_Frequency()", "USB_Active_AnalogChannels()",
                   "FILE_SaveScope(CaptureBuffer,2048,2,100000000.0,capture.dso)",
                   "USB_HW_Frequency()", "USB_Active_AnalogChannels()",
                   "FILE_SaveScope(CaptureBuffer,2048,1,50000000.0,capture.dsz)"}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Saves(), "all");
}

}  // namespace
