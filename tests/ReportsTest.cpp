// The device-information and free-memory reports: their texts and their library calls.
#include "reports/Reports.h"
#include "tests/DialogFixture.h"

namespace {

using Calls = std::vector<std::string>;

// The unit changes only above a power of 1024, so 1024 is still Bytes and 1025 is the first KB
// (1025/1024 shows as 1.0). Each boundary is tried at, below or above its value to pin the strict
// comparison.
TEST(FreeMemoryText, PicksTheUnitByStrictThresholdsAndRoundsHalvesUp) {
  struct Case {
    uint32_t count;
    const char* text;
  };
  // 1280/1024 is 1.25 and 2304/1024 is 2.25, exact ties that must go up to 1.3 and 2.3; rounding
  // ties to even would give 1.2 and 2.2. The unit is chosen before rounding, so 1048575 reads
  // 1024.0 KB and not 1.0 MB.
  for (const Case& c :
       {Case{0, "0.0 Bytes free!"}, Case{1, "1.0 Bytes free!"}, Case{1023, "1023.0 Bytes free!"},
        Case{1024, "1024.0 Bytes free!"}, Case{1025, "1.0 KB free!"}, Case{1280, "1.3 KB free!"},
        Case{1536, "1.5 KB free!"}, Case{1792, "1.8 KB free!"}, Case{2304, "2.3 KB free!"},
        Case{1048575, "1024.0 KB free!"}, Case{1048576, "1024.0 KB free!"},
        Case{1048577, "1.0 MB free!"}, Case{1310720, "1.3 MB free!"},
        Case{1073741823, "1024.0 MB free!"}, Case{1073741824, "1024.0 MB free!"},
        Case{1073741825, "1.0 GB free!"}, Case{2147483648u, "2.0 GB free!"},
        Case{2684354560u, "2.5 GB free!"}, Case{4294967295u, "4.0 GB free!"}})
    EXPECT_EQ(FreeMemoryText(c.count), c.text) << c.count;
}

TEST(DeviceInfoText, FourCrLfLinesInTheirOrder) {
  struct Case {
    const char* model;
    double frequency;
    int analog, digital;
    std::string text;
  };
  // The frequency is rounded to whole hertz with halves going up: 0.5 gives 1 and 2.5 gives 3. The
  // 1e20 case is beyond a 64-bit integer, so the value can't pass through one on its way to the
  // text. Markup and the byte E9 in a model name come through unchanged.
  for (const Case& c : {Case{"T417", 100000000.0, 2, 8,
                             "Model: T417\r\nH/W frequency: 100000000 Hz\r\nAnalog Channels: "
                             "2\r\nDigital Channels: 8\r\n"},
                        Case{nullptr, 0.5, 1, 0,
                             "Model: (null)\r\nH/W frequency: 1 Hz\r\nAnalog Channels: "
                             "1\r\nDigital Channels: 0\r\n"},
                        Case{"", 2.5, -1, -2147483647 - 1,
                             "Model: \r\nH/W frequency: 3 Hz\r\nAnalog Channels: -1\r\nDigital "
                             "Channels: -2147483648\r\n"},
                        Case{"<b>T417</b> \xE9", 0.0, 2, 0,
                             "Model: <b>T417</b> \xE9\r\nH/W frequency: 0 Hz\r\nAnalog Channels: "
                             "2\r\nDigital Channels: 0\r\n"},
                        Case{"X", 1e20, 2, 0,
                             "Model: X\r\nH/W frequency: 100000000000000000000 Hz\r\nAnalog "
                             "Channels: 2\r\nDigital Channels: 0\r\n"}})
    EXPECT_EQ(DeviceInfoText(c.model, c.frequency, c.analog, c.digital), c.text);
}

using Reports = DialogTest;

TEST_F(Reports, DeviceInfoAsksInItsOrderAndShowsTheWarningIcon) {
  Click(IDC_CONNECT);
  // Forgets the calls that connecting made, so the list below holds only those of Device Info.
  fake::Lib().calls.clear();
  fake::Lib().modelName.Queue({std::nullopt});
  fake::Lib().frequency.Queue({2.5});
  Click(IDC_DEVICE_INFO);
  // Comparing whole lists pins both order and number. The model is asked for last although the
  // text shows it first.
  EXPECT_EQ(fake::Lib().calls,
            (Calls{"USB_IsOpen()", "USB_HW_DigitalChannels()", "USB_HW_AnalogChannels()",
                   "USB_HW_Frequency()", "USB_ModelName()"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0].text,
      "Model: (null)\r\nH/W frequency: 3 Hz\r\nAnalog Channels: 2\r\nDigital Channels: 8\r\n");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(EnabledControls(),
            "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect, CH2 Enable");
}

TEST_F(Reports, DeviceInfoWithNothingOpenAsksNothingMoreAndShowsNothing) {
  Click(IDC_CONNECT);
  fake::Lib().calls.clear();
  // Queued after connecting, so that the click's own check gets the 0 while the dialog still
  // counts itself connected.
  fake::Lib().isOpen.Queue({0});
  Click(IDC_DEVICE_INFO);
  EXPECT_EQ(fake::Lib().calls, (Calls{"USB_IsOpen()"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Reports, GetFreeMemWorksInEveryStateWithOneCall) {
  fake::Lib().freeMemory.SetDefault(1310720);
  // An ASSERT inside the lambda leaves only the lambda, so a state that fails doesn't keep the
  // later ones from being checked.
  auto check = [this](const char* state) {
    fake::Lib().calls.clear();
    boxes.clear();
    Click(IDC_FREE_MEM);
    EXPECT_EQ(fake::Lib().calls, (Calls{"UTIL_GetFreeMemory()"})) << state;
    ASSERT_EQ(boxes.size(), 1u) << state;
    EXPECT_EQ(boxes[0].text, "1.3 MB free!");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  };
  check("disconnected");
  // This answer to the registration leaves the dialog waiting after the click; the Tick further
  // down then takes it to connected.
  fake::Lib().registerDevice.Queue({1});
  Click(IDC_CONNECT);
  check("waiting");
  Tick();
  check("connected");
}

}  // namespace
