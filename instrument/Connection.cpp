// The connection controller: opening the instrument at once or after a detection wait, closing it,
// and following the system's device changes.
#include <cstddef>

#include "dialog/HarnessDlg.h"
#include "instrument/InstrumentLibrary.h"

namespace {

constexpr char kNotFoundText[] = "Varnik not found!";
constexpr char kFullSpeedText[] =
    "Connected at USB 1.1 12Mbps Full Speed\nVarnik requires USB 2.0 480Mbps High Speed!";

// A removal record names our device only if it is a handle record long enough to carry the
// handle; anything shorter would be read past its end.
bool IsHandleRecord(const DEV_BROADCAST_HDR* header) {
  return header != nullptr && header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
         header->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_handle) + sizeof(HANDLE);
}

}  // namespace

void CHarnessDlg::StartDetectWait() {
  // Disabled first, so that a second Connect cannot start a second wait.
  GetDlgItem(IDC_CONNECT)->EnableWindow(FALSE);
  m_bDetectPending = 1;
  SetTimer(kDetectTimerId, kDetectPeriodMs, nullptr);
}

void CHarnessDlg::OnConnect() {
  if (USB_RegisterDevice() > 0) {
    StartDetectWait();
    return;
  }
  const int opened = USB_Open(GetSafeHwnd(), 0);
  if (opened == 1) {
    OnDeviceOpened();
  } else if (opened < 0) {
    AfxMessageBox(kNotFoundText, MB_ICONINFORMATION);
  }
}

void CHarnessDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kDetectTimerId && m_bDetectPending != 0 && USB_Detect(0) == 1) {
    m_bDetectPending = 0;
    KillTimer(kDetectTimerId);
    if (USB_Open(GetSafeHwnd(), 0) == 1) {
      OnDeviceOpened();
    } else {
      // No message after a wait, whatever the result: the operator may simply connect again.
      GetDlgItem(IDC_CONNECT)->EnableWindow(TRUE);
    }
  }
  Default();
}

void CHarnessDlg::OnDeviceOpened() {
  EnableConnectedControls(TRUE);
  if (USB_HW_AnalogChannels() == 1) {
    // The box's state never reaches the library on an open.
    m_bChannel2 = 0;
    CheckDlgButton(IDC_CH2_ENABLE, BST_UNCHECKED);
    GetDlgItem(IDC_CH2_ENABLE)->EnableWindow(FALSE);
  }
  // The link is slow, but the device stays open and usable.
  if (USB_IsHighSpeed() == 0) AfxMessageBox(kFullSpeedText, MB_OK);
}

void CHarnessDlg::OnDisconnect() {
  if (USB_IsOpen() != 0) USB_Close();
  EnableConnectedControls(FALSE);
}

void CHarnessDlg::OnAutoConnect() {
  m_bAutoConnect = static_cast<BOOL>(IsDlgButtonChecked(IDC_AUTO_CONNECT));
}

BOOL CHarnessDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  switch (nEventType) {
    case DBT_DEVNODES_CHANGED:
      // Each library call only once every test before it has passed; this path never opens at once.
      if (m_bAutoConnect != 0 && m_bDetectPending == 0 && USB_IsOpen() == 0 &&
          USB_RegisterDevice() > 0)
        StartDetectWait();
      break;
    case DBT_DEVICEREMOVECOMPLETE: {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
      if (!IsHandleRecord(header) || USB_IsOpen() == 0) break;
      if (reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header)->dbch_handle != USB_GetHandle())
        break;
      USB_Close();
      EnableConnectedControls(FALSE);
      break;
    }
    default:
      break;
  }
  return TRUE;
}
