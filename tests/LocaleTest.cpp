// Under an operator's German locale: the library runs under the C numeric notation (a library
// that prints a number with the C library writes a full stop, as it did under the original
// runtime), and the formatter writes full stops too.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/Format.h"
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

// The formatter's numbers are the files' and the boxes' own: a full stop under a comma locale.
TEST(CommaLocale, TheFormatterWritesAFullStop) {
  if (!gGerman) GTEST_SKIP() << "localedef cannot build de_DE here";
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char cText[32];
  std::snprintf(cText, sizeof cText, "%.3f", 1.5);
  EXPECT_STREQ(cText, "1,500") << "the comma locale is in force";
  EXPECT_EQ(AfxFormat("%.3f\t%.1f", 1.5, 1.25), "1.500\t1.3");
  std::setlocale(LC_NUMERIC, previous.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // An operator's German locale, built once for the test run (HARNESS_GERMAN_LOCPATH), in force
  // before the toolkit starts.
  const std::string dir = HARNESS_GERMAN_LOCPATH;
  struct stat built {};
  if (stat((dir + "/de_DE.UTF-8/LC_NUMERIC").c_str(), &built) == 0) {
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    gGerman = true;
  }
  int result = 0;
  {
    AfxRuntime runtime(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
