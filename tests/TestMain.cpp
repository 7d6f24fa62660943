// Tests run on the offscreen platform, so they need no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/QtBridge.h"

namespace {
// The application object that every program of the framework has; it routes the Help command.
class TestApp : public CWinApp {
 protected:
  const RouteTable& GetRoutes() const override {
    static const RouteTable routes = {RouteCommand(ID_HELP, &CWinApp::OnHelp)};
    return routes;
  }
};
TestApp gTestApp;
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  AfxRuntime runtime(argc, argv);
  return RUN_ALL_TESTS();
}
