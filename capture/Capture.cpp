// One capture into the buffer, and the second channel on or off.
#include "capture/Capture.h"

#include "dialog/HarnessDlg.h"
#include "instrument/InstrumentLibrary.h"

unsigned char CaptureBuffer[kCaptureBytes];

namespace {
constexpr char kErrorText[] = "Error";
}

void CHarnessDlg::OnReadUsb() {
  if (USB_IsOpen() == 0) return;
  if (USB_Read(CaptureBuffer, kCaptureBytes) != 0) {
    EnableSaveButtons(TRUE);
  } else {
    // An earlier capture, if any, may still be saved.
    AfxMessageBox(kErrorText);
  }
}

void CHarnessDlg::OnCh2Enable() {
  const UINT tick = IsDlgButtonChecked(IDC_CH2_ENABLE);
  // The operator's request, kept whether the library agrees or not.
  m_bChannel2 = static_cast<BOOL>(tick);
  if (USB_ADChannel2_Enable(static_cast<int>(tick)) != 0) {
    // The held capture no longer matches the library's channel layout.
    EnableSaveButtons(FALSE);
  } else {
    AfxMessageBox(kErrorText);
  }
}
