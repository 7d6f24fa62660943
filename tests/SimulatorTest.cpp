// The simulated instrument as a library: what it reports, what it captures, what it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "instrument/InstrumentLibrary.h"

namespace {

class Simulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(USB_RegisterDevice(), 0);
    ASSERT_EQ(USB_Open(nullptr, 0), 1);
  }
  void TearDown() override {
    USB_ADChannel2_Enable(1);
    if (USB_IsOpen()) USB_Close();
  }
};

TEST_F(Simulator, TellsTheTruthAboutTheOpenDevice) {
  EXPECT_EQ(USB_IsOpen(), 1);
  const HANDLE handle = USB_GetHandle();
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(USB_GetHandle(), handle) << "stable while open";
  USB_Close();
  EXPECT_EQ(USB_IsOpen(), 0);
  EXPECT_EQ(USB_GetHandle(), nullptr);
  unsigned char buffer[2048];
  EXPECT_EQ(USB_Read(buffer, 2048), 0) << "nothing to read from";
  EXPECT_EQ(USB_ADChannel2_Enable(0), 0);
  EXPECT_EQ(USB_Open(nullptr, 0), 1);
  EXPECT_EQ(USB_GetHandle(), handle);
}

TEST_F(Simulator, ReportsATwoChannelHighSpeedInstrument) {
  EXPECT_EQ(USB_HW_AnalogChannels(), 2);
  EXPECT_EQ(USB_IsHighSpeed(), 1);
  EXPECT_EQ(USB_HW_Frequency(), 100e6);
  EXPECT_STREQ(USB_ModelName(), "T417 (simulated)");
  EXPECT_EQ(USB_Active_AnalogChannels(), 2);
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(100), 2.0);
  EXPECT_EQ(USB_ADChannel2_Enable(0), 1);
  EXPECT_EQ(USB_Active_AnalogChannels(), 1);
  EXPECT_DOUBLE_EQ(UTIL_GetSampleTime(100), 1.0);
}

TEST_F(Simulator, CapturesASineOnChannelOneAndASquareOnChannelTwo) {
  unsigned char buffer[2048];
  ASSERT_NE(USB_Read(buffer, 2048), 0);
  int ch1Min = 255, ch1Max = 0;
  std::vector<int> ch2Levels;
  for (int i = 0; i < 1024; ++i) {
    ch1Min = std::min<int>(ch1Min, buffer[2 * i]);
    ch1Max = std::max<int>(ch1Max, buffer[2 * i]);
    const int ch2 = buffer[2 * i + 1];
    EXPECT_TRUE(std::abs(ch2 - 148) <= 2 || std::abs(ch2 - 108) <= 2) << "square level " << ch2;
  }
  // About +-2.5 V around 0 V: 32 or so counts either side of 128.
  EXPECT_NEAR(ch1Min, 128 - 33, 3);
  EXPECT_NEAR(ch1Max, 128 + 33, 3);
  unsigned char next[2048];
  ASSERT_NE(USB_Read(next, 2048), 0);
  EXPECT_NE(std::memcmp(buffer, next, sizeof buffer), 0) << "the signal runs on between reads";
}

std::vector<unsigned char> ReadBytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Simulator, SavesBothFileFormsAsDocumented) {
  unsigned char capture[2048];
  for (int i = 0; i < 2048; ++i) capture[i] = static_cast<unsigned char>(i < 1900 ? 7 : i);
  char dir[] = "/tmp/harness-sim-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string dso = std::string(dir) + "/capture.dso",
                    dsz = std::string(dir) + "/capture.dsz";
  ASSERT_EQ(FILE_SaveScope(capture, 2048, 2, 100e6, dso.c_str()), 1);
  ASSERT_EQ(FILE_SaveScope(capture, 2048, 2, 100e6, dsz.c_str()), 1);

  for (const std::string& name : {dso, dsz}) {
    const std::vector<unsigned char> file = ReadBytes(name.c_str());
    ASSERT_GE(file.size(), 28u);
    const bool packed = name == dsz;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data())),
              packed ? "T417DSZ" : "T417DSO");
    uint32_t header[3];
    double frequency = 0;
    std::memcpy(header, file.data() + 8, sizeof header);
    std::memcpy(&frequency, file.data() + 20, sizeof frequency);
    EXPECT_EQ(header[0], 1u);
    EXPECT_EQ(header[1], 2048u);
    EXPECT_EQ(header[2], 2u);
    EXPECT_EQ(frequency, 100e6);
    std::vector<unsigned char> samples;
    if (packed) {
      for (size_t i = 28; i + 1 < file.size(); i += 2)
        samples.insert(samples.end(), file[i], file[i + 1]);
      EXPECT_LT(file.size(), 28u + 2048u) << "the long run is packed";
    } else {
      samples.assign(file.begin() + 28, file.end());
    }
    EXPECT_EQ(samples, std::vector<unsigned char>(capture, capture + 2048)) << name;
    unlink(name.c_str());
  }
  rmdir(dir);
  EXPECT_EQ(FILE_SaveScope(capture, 2048, 2, 100e6, "/nonexistent-dir/capture.dso"), 0);
}

TEST(SimulatorMemory, ReportsSomeFreeMemory) { EXPECT_GT(UTIL_GetFreeMemory(), 0u); }

}  // namespace
