/*
 * Runs one modal dialog as the program's whole life, routing ID_HELP.
 */
#pragma once

#include "framework/Afx.h"

class CHarnessApp : public CWinApp {
 public:
  CHarnessApp();
  BOOL InitInstance() override;

 protected:
  const RouteTable& GetRoutes() const override;
};
