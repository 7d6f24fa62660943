// Device information and free memory, each shown in one message box.
#include "reports/Reports.h"

#include "dialog/HarnessDlg.h"
#include "framework/Format.h"
#include "instrument/InstrumentLibrary.h"

std::string DeviceInfoText(const char* model, double frequencyHz, int analogChannels,
                           int digitalChannels) {
  return AfxFormat(
      "Model: %s\r\nH/W frequency: %0.f Hz\r\nAnalog Channels: %d\r\nDigital Channels: %d\r\n",
      model, frequencyHz, analogChannels, digitalChannels);
}

std::string FreeMemoryText(uint32_t bytes) {
  struct Unit {
    uint32_t above;
    double factor;
    const char* format;
  };
  // Tried from the top; a count equal to a threshold stays in the unit below.
  static constexpr Unit kUnits[] = {
      {1073741824u, 0x1p-30, "%.1f GB"},
      {1048576u, 0x1p-20, "%.1f MB"},
      {1024u, 0x1p-10, "%.1f KB"},
  };
  const double count = static_cast<double>(bytes);
  std::string text;
  for (const Unit& unit : kUnits) {
    if (bytes > unit.above) {
      text = AfxFormat(unit.format, count * unit.factor);
      break;
    }
  }
  if (text.empty()) text = AfxFormat("%.1f Bytes", count);
  return text + " free!";
}

void CHarnessDlg::OnDeviceInfo() {
  if (USB_IsOpen() == 0) return;
  const int digital = USB_HW_DigitalChannels();
  const int analog = USB_HW_AnalogChannels();
  const double frequency = USB_HW_Frequency();
  const char* model = USB_ModelName();  // the library's; read once, here
  AfxMessageBox(DeviceInfoText(model, frequency, analog, digital).c_str(), MB_OK);
}

void CHarnessDlg::OnGetFreeMem() {
  AfxMessageBox(FreeMemoryText(UTIL_GetFreeMemory()).c_str(), MB_OK);
}
