// The printf-style formatter: the two-step rounding, signs, extremes, and its writes into a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/Format.h"
#include "tests/ExactFixed.h"

namespace {

struct FixedCase {
  const char* format;
  double value;
  std::string text;
};

class FixedFormat : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedFormat, RoundsTo17DigitsThenToTheDecimalsHalvesUp) {
  EXPECT_EQ(AfxFormat(GetParam().format, GetParam().value), GetParam().text)
      << GetParam().format << " of " << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedFormat,
    ::testing::Values(
        // Halves go away from zero, where the C library would round to even.
        FixedCase{"%.1f", 1.25, "1.3"}, FixedCase{"%0.f", 2.5, "3"}, FixedCase{"%0.f", 0.5, "1"},
        FixedCase{"%.2f", 0.125, "0.13"}, FixedCase{"%.3f", 0.0625, "0.063"},
        FixedCase{"%.3f", -0.0625, "-0.063"},
        // The double nearest 1.45 lies below it, but its 17 digits read 1.4500000000000000.
        FixedCase{"%.1f", 1.45, "1.5"}, FixedCase{"%.2f", 2.675, "2.67"},
        // Exact ties at the 17th digit round up: 1234567890123456.25 and 123456789012345.625.
        FixedCase{"%.1f", 1234567890123456.25, "1234567890123456.3"},
        FixedCase{"%.2f", 123456789012345.625, "123456789012345.63"},
        FixedCase{"%.3f", 4503599627370495.5, "4503599627370495.500"},
        // Carries into the integer part.
        FixedCase{"%.1f", 9.96, "10.0"}, FixedCase{"%.3f", 0.9995, "1.000"},
        FixedCase{"%0.f", 999.5, "1000"}, FixedCase{"%.1f", 1048575.0 / 1024, "1024.0"},
        // Zeros and signs.
        FixedCase{"%.3f", 0.0, "0.000"}, FixedCase{"%.3f", -0.0, "-0.000"},
        FixedCase{"%.3f", -0.0001, "-0.000"}, FixedCase{"%.3f", 0.0005, "0.001"},
        FixedCase{"%.3f", -9.8304, "-9.830"}, FixedCase{"%0.f", 0.0, "0"},
        FixedCase{"%0.f", 100000000.0, "100000000"}, FixedCase{"%f", 1.5, "1.500000"},
        // Tiny magnitudes vanish; huge ones keep 17 digits and then zeros.
        FixedCase{"%.3f", 5e-324, "0.000"}, FixedCase{"%.3f", 1e-300, "0.000"},
        FixedCase{"%.1f", 1e300, "10000000000000001" + std::string(284, '0') + ".0"},
        FixedCase{"%0.f", 1e17, "100000000000000000"},
        FixedCase{"%0.f", 123456789012345678.0, "123456789012345680"},
        // Not numbers.
        FixedCase{"%.3f", NAN, "nan"}, FixedCase{"%.3f", -NAN, "-nan"},
        FixedCase{"%.1f", INFINITY, "inf"}, FixedCase{"%.1f", -INFINITY, "-inf"},
        // Width and flags.
        FixedCase{"%6.1f|", 1.25, "   1.3|"}, FixedCase{"%-6.1f|", 1.25, "1.3   |"},
        FixedCase{"%06.1f", -1.25, "-001.3"}, FixedCase{"%+.1f", 1.25, "+1.3"}));

TEST(Format, LargestDoubleNeedsNoFixedBuffer) {
  const std::string text = AfxFormat("%.3f", DBL_MAX);
  EXPECT_EQ(text.size(), 309u + 4u);
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  EXPECT_EQ(text.substr(17, 292), std::string(292, '0'));
  EXPECT_EQ(text.substr(309), ".000");
}

TEST(Format, IntegersStringsAndPercent) {
  EXPECT_EQ(AfxFormat("%d %d %d", 0, -5, INT_MIN), "0 -5 -2147483648");
  EXPECT_EQ(AfxFormat("%u", 4294967295u), "4294967295");
  EXPECT_EQ(AfxFormat("Model: %s|%s|", "T417", static_cast<const char*>(nullptr)),
            "Model: T417|(null)|");
  EXPECT_EQ(AfxFormat("100%% %s", "done"), "100% done");
  EXPECT_EQ(AfxFormat("%3d|%-3d|%03d", 7, 7, -7), "  7|7  |-07");
  // A conversion without an argument prints nothing rather than reading past the list.
  EXPECT_EQ(AfxFormat("a%db"), "ab");
}

// The fast path (18 correctly rounded digits) must agree with the exact rule everywhere; the C
// library's "%.60e" gives enough exact digits to round to 17 by hand, halves up.
TEST(Format, SeventeenDigitsAgreeWithTheExactRuleOnRandomValues) {
  std::mt19937_64 random(417);
  for (int i = 0; i < 20000; ++i) {
    const double value =
        std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 100);
    char exact[128];
    std::snprintf(exact, sizeof exact, "%.60e", value);
    const char* mark = std::strchr(static_cast<const char*>(exact), 'e');
    std::string digits =
        std::string(1, exact[0]) + std::string(static_cast<const char*>(exact) + 2, mark);
    const int exponent = std::atoi(mark + 1);
    std::string expected = digits.substr(0, 17);
    if (digits[17] >= '5') {
      int k = 16;
      for (; k >= 0 && expected[k] == '9'; --k) expected[k] = '0';
      if (k < 0) {
        expected.insert(expected.begin(), '1');
        expected.pop_back();
      } else {
        ++expected[k];
      }
    }
    std::string ours;
    AfxAppendFixed(ours, value, std::max(0, 17 - exponent));
    std::string oursDigits;
    for (char c : ours)
      if (c != '.') oursDigits += c;
    oursDigits.erase(0, oursDigits.find_first_not_of('0'));
    ASSERT_EQ(oursDigits.substr(0, 17), expected) << exact << " printed as " << ours;
  }
}

// The formatter's shortcuts (the 18-digit form, the candidates that print alike, the tie test)
// must give what the exact rule gives, in every class of value where a shortcut could go wrong.
TEST(Format, AgreesWithTheExactExpansionInEveryClassOfValue) {
  std::mt19937_64 random(2417);
  std::vector<double> values = {0.0,    -0.0,    5e-324, 2.2250738585072014e-308,
                                1e-300, DBL_MAX, 1e300,  0.5,
                                2.5,    1.25,    1.45,   2.675,
                                0.0625, 9.9995,  999.5};
  for (int i = 0; i < 3000; ++i) {
    // Ordinary magnitudes, sample times and volts.
    values.push_back(
        std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 70));
    values.push_back(static_cast<double>(random() % 2048) * 0.02);
    values.push_back((static_cast<int>(random() % 256) - 128) * 0.0768);
    // Exact ties at the 17th digit: q * 2^-k, whose expansion q * 5^k has 18 digits ending in 5.
    const int k = 3 + static_cast<int>(random() % 20);
    const double low = 1e17 / std::pow(5.0, k), high = std::min(1e18 / std::pow(5.0, k), 9.0e15);
    if (low < high) {
      uint64_t q =
          static_cast<uint64_t>(low + static_cast<double>(random() % 1000000) * (high - low) / 1e6);
      q |= 1;
      if (static_cast<double>(q) >= low && static_cast<double>(q) < high)
        values.push_back(std::ldexp(static_cast<double>(q), -k));
    }
    // Near ties: 18 random digits ending in 5, read as the nearest double.
    char text[40];
    std::snprintf(text, sizeof text, "%llu5e%d",
                  static_cast<unsigned long long>(random() % 100000000000000000ull),
                  static_cast<int>(random() % 40) - 30);
    values.push_back(std::strtod(text, nullptr));
    // Ties at the last decimal: n + 0.5 at 10^-d.
    values.push_back((static_cast<double>(random() % 100000) + 0.5) / std::pow(10.0, random() % 4));
  }
  for (int i = 0; i < 200; ++i) {
    // Subnormal and huge.
    values.push_back(std::ldexp(static_cast<double>(random() >> 12), -1074));
    values.push_back(
        std::ldexp(static_cast<double>(random() >> 11), 900 + static_cast<int>(random() % 100)));
  }
  int checked = 0;
  for (const double value : values) {
    if (!std::isfinite(value)) continue;
    for (const int decimals : {0, 1, 3, 6, 17, 20}) {
      if (std::fabs(value) > 1e30 && decimals > 3) continue;  // the oracle is slow on huge values
      std::string ours;
      AfxAppendFixed(ours, value, decimals);
      ASSERT_EQ(ours, ExactFixed(value, decimals))
          << std::hexfloat << value << " with " << decimals;
      // Into a caller's buffer: the same text where it has room, with a buffer just long enough
      // as well, and nothing where it has one character less.
      char buffer[400];
      for (const size_t capacity : {sizeof buffer, ours.size()}) {
        const size_t length = AfxFixedInto(buffer, capacity, value, decimals);
        ASSERT_EQ(std::string(buffer, length), ours)
            << std::hexfloat << value << " with " << decimals << " into " << capacity;
      }
      ASSERT_EQ(AfxFixedInto(buffer, ours.size() - 1, value, decimals), 0u);
      ++checked;
    }
  }
  EXPECT_GT(checked, 50000);
}

}  // namespace
