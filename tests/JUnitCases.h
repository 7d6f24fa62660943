// A JUnit report read back as CI's reporters read it: its testcases in order (each one's name,
// whether it failed or was skipped, its failure's text and what it printed) and the properties of
// its testsuites.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <map>
#include <string>
#include <vector>

struct Case {
  std::string name;
  bool failed = false, skipped = false;
  std::string text, output;
};
using Cases = std::vector<Case>;

struct JUnitRead {
  Cases cases;
  // Each property's value, and how many testsuites carried it.
  std::map<std::string, std::string> properties;
  std::map<std::string, int> carried;
  int suites = 0;
};

inline JUnitRead ReadJUnit(const std::string& path) {
  JUnitRead read;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return read;
  QXmlStreamReader xml(&file);
  bool inCase = false;  // a testcase's own properties are not the run's
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("testcase"))
      inCase = false;
    if (token != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("testsuite")) {
      ++read.suites;
    } else if (xml.name() == QLatin1String("property") && !inCase) {
      const std::string name = xml.attributes().value("name").toString().toStdString();
      read.properties[name] = xml.attributes().value("value").toString().toStdString();
      ++read.carried[name];
    } else if (xml.name() == QLatin1String("testcase")) {
      inCase = true;
      read.cases.emplace_back();
      read.cases.back().name = xml.attributes().value("name").toString().toStdString();
    } else if (xml.name() == QLatin1String("failure") && !read.cases.empty()) {
      read.cases.back().failed = true;
      read.cases.back().text = xml.readElementText().toStdString();
    } else if (xml.name() == QLatin1String("skipped") && !read.cases.empty()) {
      read.cases.back().skipped = true;
    } else if (xml.name() == QLatin1String("system-out") && !read.cases.empty()) {
      read.cases.back().output = xml.readElementText().toStdString();
    }
  }
  EXPECT_FALSE(xml.hasError()) << path;
  return read;
}

inline Cases JUnitCases(const std::string& path) { return ReadJUnit(path).cases; }
