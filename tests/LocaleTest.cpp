// The library runs under the C numeric notation whatever the operator's locale: a library that
// prints a number with the C library writes a full stop, as it did under the original runtime.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/QtBridge.h"
#include "tests/DialogFixture.h"

namespace {

bool gGerman = false;

class GermanLocale : public DialogTest {};

TEST_F(GermanLocale, ALibraryPrintingFromFileSaveScopeWritesAFullStop) {
  if (!gGerman) GTEST_SKIP() << "localedef cannot build de_DE here";
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8")
      << "the operator's locale is in force for everything else";
  std::string printed;
  fake::Lib().onCall = [&](const std::string& call) {
    if (call.rfind("FILE_SaveScope", 0) != 0) return;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    printed = text;
  };
  Click(IDC_CONNECT);
  Click(IDC_READ_USB);
  Click(IDC_SAVE_DSO);
  EXPECT_EQ(printed, "2.5");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // An operator's German locale, built for this run and in force before the toolkit starts.
  char dir[] = "/tmp/harness-locale-XXXXXX";
  if (mkdtemp(dir) != nullptr) {
    const std::string command =
        std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      setenv("LOCPATH", dir, 1);
      setenv("LC_ALL", "de_DE.UTF-8", 1);
      gGerman = true;
    }
  }
  int result = 0;
  {
    AfxRuntime runtime(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return result;
}
