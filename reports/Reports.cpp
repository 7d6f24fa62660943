// Device information and free memory, each shown in one message box.
#include "reports/Reports.h"

#include <iterator>

#include "dialog/HarnessDlg.h"
#include "framework/Format.h"
#include "instrument/InstrumentLibrary.h"

std::string DeviceInfoText(const char* model, double frequencyHz, int analogChannels,
                           int digitalChannels) {
  return AfxFormat(kDeviceInfoForm, model, frequencyHz, analogChannels, digitalChannels);
}

std::string FreeMemoryText(uint32_t bytes) {
  struct Unit {
    uint32_t above;
    double factor;
  };
  // Tried from the top, beside kFreeMemoryForms; a count equal to a threshold stays in the unit
  // below.
  static constexpr Unit kUnits[] = {{1073741824u, 0x1p-30}, {1048576u, 0x1p-20}, {1024u, 0x1p-10}};
  static_assert(std::size(kUnits) + 1 == std::size(kFreeMemoryForms));
  const double count = static_cast<double>(bytes);
  for (size_t i = 0; i < std::size(kUnits); ++i)
    if (bytes > kUnits[i].above) return AfxFormat(kFreeMemoryForms[i], count * kUnits[i].factor);
  return AfxFormat(kFreeMemoryForms[std::size(kUnits)], count);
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
