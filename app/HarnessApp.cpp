#include "app/HarnessApp.h"

#include "dialog/HarnessDlg.h"

// The one application object; the framework's entry point finds it.
CHarnessApp theApp;

CHarnessApp::CHarnessApp() = default;

const RouteTable& CHarnessApp::GetRoutes() const {
  static const RouteTable routes = {
      RouteCommand(ID_HELP, &CWinApp::OnHelp),
  };
  return routes;
}

BOOL CHarnessApp::InitInstance() {
  Enable3dControlsStatic();

  CHarnessDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;

  // The dialog has ended: no message loop of the framework's own, the process ends.
  return FALSE;
}
