// What the tools print and write of untrusted text: a terminal never gets a control sequence, and
// a JUnit report is well-formed XML whatever the bytes, as an independent parser reads it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/JUnit.h"
#include "report/Text.h"

namespace {

TEST(ShownText, EscapesEveryByteATerminalWouldActOnAndKeepsTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"T417 (simulated)", "T417 (simulated)"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},  // CSI, OSC
      {"tab\tnl\ncr\r", "tab\\tnl\\ncr\\r"},
      {"A\xff"
       "B",
       "A\\xffB"},  // invalid UTF-8
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // a C1 CSI
      {"a\xe2\x80\xae"
       "b",
       "a\\xe2\\x80\\xaeb"},  // a right-to-left override
      {"5 \xc2\xb5s \xe2\x82\xac", "5 \xc2\xb5s \xe2\x82\xac"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},  // a trace's escapes read as written
      {std::string("nul\0here", 8), "nul\\x00here"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::ShownText(c.text), c.shown) << c.shown;
  EXPECT_EQ(report::ShownLines("one\x1b\ntwo\n"), "one\\x1b\ntwo\n");
  EXPECT_EQ(report::QuotedText("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\x01\"");
}

// Every name and text of a report, from an independent parser.
struct Parsed {
  bool wellFormed = false;
  std::string error;
  std::vector<std::string> names, messages;
  int suitesTimed = 0, casesTimed = 0, failures = 0, skips = 0;
};

Parsed Parse(const std::string& xml) {
  Parsed parsed;
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const auto attributes = reader.attributes();
    const QString element = reader.name().toString();
    if (attributes.hasAttribute(QStringLiteral("name")))
      parsed.names.push_back(attributes.value(QStringLiteral("name")).toString().toStdString());
    if (element == QStringLiteral("testsuite") && attributes.hasAttribute(QStringLiteral("time")))
      ++parsed.suitesTimed;
    if (element == QStringLiteral("testcase") && attributes.hasAttribute(QStringLiteral("time")))
      ++parsed.casesTimed;
    if (element == QStringLiteral("failure")) ++parsed.failures;
    if (element == QStringLiteral("skipped")) ++parsed.skips;
    if (attributes.hasAttribute(QStringLiteral("message")))
      parsed.messages.push_back(
          attributes.value(QStringLiteral("message")).toString().toStdString());
  }
  parsed.wellFormed = !reader.hasError();
  parsed.error = reader.errorString().toStdString();
  return parsed;
}

// A quoted word reaches a program through the shell as it stood, whatever it holds.
TEST(ShellQuoted, TheShellGivesTheWordBackAsItStood) {
  for (const std::string word : {"plain", "", "two words", "it's", "''", "$HOME `id` $(id)",
                                 "back\\slash", "line\nend", "*?[a]", "-n"}) {
    const std::string command = "printf '%s' " + report::ShellQuoted(word);
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char chunk[256];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, shell)) > 0;) out.append(chunk, n);
    EXPECT_EQ(pclose(shell), 0) << word;
    EXPECT_EQ(out, word);
  }
}

TEST(JUnitXml, IsWellFormedWhateverTheBytesAndTimesEverySuiteAndCase) {
  const std::string hostile[] = {
      "\x41\xff\x42",         "\xef\xbf\xbe", "\xef\xbf\xbf",    "step \xff",
      "\x01\x1b[2J",          "<&>\"'",       "\xed\xa0\x80",    "]]>",
      std::string("a\0b", 3), "\xc0\xaf",     "\xf4\x90\x80\x80"};
  std::vector<report::TestSuite> suites;
  for (const std::string& text : hostile) {
    report::TestSuite suite{text, {}, 1.5};
    suite.cases.push_back({text, text, report::TestCase::Outcome::Passed, {}, {}, text, 0.25});
    suite.cases.push_back({text, text, report::TestCase::Outcome::Failed, text, text, {}, 0});
    suite.cases.push_back({text, text, report::TestCase::Outcome::Skipped, text, {}, {}, 0});
    suites.push_back(suite);
  }
  const Parsed parsed = Parse(report::JUnitXml("runner \xff", suites));
  ASSERT_TRUE(parsed.wellFormed) << parsed.error;
  const size_t n = std::size(hostile);
  EXPECT_EQ(parsed.suitesTimed, static_cast<int>(n));
  EXPECT_EQ(parsed.casesTimed, static_cast<int>(3 * n));
  EXPECT_EQ(parsed.failures, static_cast<int>(n));
  EXPECT_EQ(parsed.skips, static_cast<int>(n));
  // What could be kept reads back as it was; the rest as its escapes.
  EXPECT_EQ(parsed.names[0], "runner \\xff");
  EXPECT_EQ(parsed.names[1], "A\\xffB");
  EXPECT_NE(std::find(parsed.names.begin(), parsed.names.end(), "<&>\"'"), parsed.names.end());
}

}  // namespace
