// The main dialog: its four fields, its routing table and the handlers that the routing table
// reaches. The handlers of each subsystem are defined in that subsystem's folder.
#pragma once

#include "dialog/ControlIds.h"
#include "framework/Afx.h"

// The detection wait polls on this timer, once a period.
inline constexpr UINT_PTR kDetectTimerId = 1;
inline constexpr UINT kDetectPeriodMs = 1000;

class CHarnessDlg : public CDialog {
 public:
  explicit CHarnessDlg(CWnd* pParent = nullptr);

  BOOL OnInitDialog() override;
  // Puts the controls into the connected (TRUE) or disconnected (FALSE) state.
  void EnableConnectedControls(BOOL connected);

  // The three flags get their first values in OnInitDialog, not here; the constructor sets the
  // icon alone.
  // A detection wait runs: timer kDetectTimerId is armed.
  BOOL m_bDetectPending;
  // The Auto Connect box as last read.
  BOOL m_bAutoConnect;
  // The CH2 Enable box as last set or read by the program.
  BOOL m_bChannel2;
  HICON m_hIcon;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  const RouteTable& GetRoutes() const override;

  void OnDestroy();

  // Connection controller
  void OnConnect();
  void OnDisconnect();
  void OnAutoConnect();
  void OnTimer(UINT_PTR nIDEvent);
  BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  void StartDetectWait();
  void OnDeviceOpened();

  // Capture and export
  void OnReadUsb();
  void OnCh2Enable();
  void OnSaveDso();
  void OnSaveDsz();
  void OnSaveTxt();

  // Reports
  void OnDeviceInfo();
  void OnGetFreeMem();

 private:
  // The three Save buttons are the record of a capture ready to export: always switched together.
  void EnableSaveButtons(BOOL enable);
};
