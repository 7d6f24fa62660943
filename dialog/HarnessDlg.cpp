/*
 * Builds the main dialog, routes its messages to handlers and keeps its buttons in step with the
 * connection. OnInitDialog puts flags and controls into the disconnected state; after that,
 * EnableConnectedControls and EnableSaveButtons are the switches for moving between states.
 * OnDestroy stops the detection timer and closes a device left open.
 */
#include "dialog/HarnessDlg.h"

#include "instrument/InstrumentLibrary.h"

CHarnessDlg::CHarnessDlg(CWnd* pParent) : CDialog(IDD_MAIN, pParent) {
  // The application object must exist before the dialog is constructed, since it supplies the
  // icon.
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CHarnessDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

const RouteTable& CHarnessDlg::GetRoutes() const {
  // Built on the first call and shared by all instances; the entries name member functions, not a
  // particular dialog.
  static const RouteTable routes = {
      RouteDestroy(&CHarnessDlg::OnDestroy),
      RouteClick(IDC_CONNECT, &CHarnessDlg::OnConnect),
      RouteClick(IDC_DISCONNECT, &CHarnessDlg::OnDisconnect),
      RouteClick(IDC_READ_USB, &CHarnessDlg::OnReadUsb),
      RouteTimer(&CHarnessDlg::OnTimer),
      RouteClick(IDC_DEVICE_INFO, &CHarnessDlg::OnDeviceInfo),
      RouteClick(IDC_FREE_MEM, &CHarnessDlg::OnGetFreeMem),
      RouteClick(IDC_SAVE_DSO, &CHarnessDlg::OnSaveDso),
      RouteClick(IDC_SAVE_DSZ, &CHarnessDlg::OnSaveDsz),
      RouteClick(IDC_SAVE_TXT, &CHarnessDlg::OnSaveTxt),
      RouteClick(IDC_AUTO_CONNECT, &CHarnessDlg::OnAutoConnect),
      RouteClick(IDC_CH2_ENABLE, &CHarnessDlg::OnCh2Enable),
      RouteDeviceChange(&CHarnessDlg::OnDeviceChange),
  };
  return routes;
}

BOOL CHarnessDlg::OnInitDialog() {
  // The base call comes first because the steps below need the window and its controls.
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  m_bDetectPending = 0;
  m_bAutoConnect = 0;
  m_bChannel2 = 1;
  // Ticking from the program raises no click, so the library hears nothing of it.
  CheckDlgButton(IDC_CH2_ENABLE, BST_CHECKED);
  EnableConnectedControls(FALSE);
  return TRUE;
}

// Connect is enabled exactly when the others here are not. Get Free Mem, Auto Connect and OK are
// left alone, so a connection change does not affect them.
void CHarnessDlg::EnableConnectedControls(BOOL connected) {
  GetDlgItem(IDC_CONNECT)->EnableWindow(!connected);
  GetDlgItem(IDC_DISCONNECT)->EnableWindow(connected);
  GetDlgItem(IDC_READ_USB)->EnableWindow(connected);
  GetDlgItem(IDC_DEVICE_INFO)->EnableWindow(connected);
  GetDlgItem(IDC_CH2_ENABLE)->EnableWindow(connected);
  // Connecting never makes a capture ready; only a read does.
  if (!connected) EnableSaveButtons(FALSE);
}

void CHarnessDlg::EnableSaveButtons(BOOL enable) {
  GetDlgItem(IDC_SAVE_DSO)->EnableWindow(enable);
  GetDlgItem(IDC_SAVE_DSZ)->EnableWindow(enable);
  GetDlgItem(IDC_SAVE_TXT)->EnableWindow(enable);
}

void CHarnessDlg::OnDestroy() {
  CWnd::OnDestroy();
  KillTimer(kDetectTimerId);
  // The library is closed only if it reports an open device, so destroying a disconnected dialog
  // makes no close call.
  if (USB_IsOpen() != 0) USB_Close();
}
