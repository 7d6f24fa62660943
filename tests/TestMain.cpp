// Tests run on the offscreen platform, so they need no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/QtBridge.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  AfxRuntime runtime(argc, argv);
  return RUN_ALL_TESTS();
}
