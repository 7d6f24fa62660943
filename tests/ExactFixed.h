// An oracle for "%.<decimals>f" apart from the formatter, for the tests: the exact decimal
// expansion of a double by schoolbook arithmetic on a digit string, 17 digits half up, then the
// decimals half up, by hand. NaN and infinities as the C library names them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

inline std::string ExactFixed(double value, int decimals) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(value) ? "-" : "";
  value = std::fabs(value);
  std::string digits = "0";  // most significant first
  int point = 1;             // digits before the decimal point
  if (value != 0) {
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int e = exponent - 53;
    digits = std::to_string(mantissa);
    auto times = [&digits](int factor) {
      int carry = 0;
      for (size_t i = digits.size(); i-- > 0;) {
        const int d = (digits[i] - '0') * factor + carry;
        digits[i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
      }
      while (carry > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
      }
    };
    for (int i = 0; i < e; ++i) times(2);
    for (int i = 0; i < -e; ++i) times(5);
    point = static_cast<int>(digits.size()) + std::min(e, 0);
    const size_t first = digits.find_first_not_of('0');
    point -= static_cast<int>(first);
    digits.erase(0, first);
  }
  // Rounds the digit string to `keep` digits half up; a carry moves the point.
  auto round = [&digits, &point](int keep) {
    if (keep < 0) {
      digits = "0";
      point = 1;
      return;
    }
    if (static_cast<int>(digits.size()) <= keep) return;
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (!up) return;
    int i = keep - 1;
    for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i)
      digits[static_cast<size_t>(i)] = '0';
    if (i >= 0) {
      ++digits[static_cast<size_t>(i)];
    } else {
      digits.insert(digits.begin(), '1');
      ++point;
    }
  };
  if (value != 0) round(17);
  // Place the digits: integer part, then `decimals` places, rounding on the next place.
  std::string placed;
  const int integerPlaces = std::max(point, 0);
  for (int k = 0; k < integerPlaces + decimals + 1; ++k) {
    const int j = k + point - integerPlaces;
    placed += j >= 0 && j < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(j)] : '0';
  }
  digits = placed;
  point = integerPlaces;
  round(integerPlaces + decimals);
  std::string integer = digits.substr(0, static_cast<size_t>(point));
  if (integer.empty()) integer = "0";
  std::string text = sign + integer;
  if (decimals > 0) text += "." + digits.substr(static_cast<size_t>(point));
  return text;
}
