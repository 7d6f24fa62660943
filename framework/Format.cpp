#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

long long FormatArg::AsSigned() const {
  switch (m_kind) {
    case Kind::Signed:
      return m_signed;
    case Kind::Unsigned:
      return static_cast<long long>(m_unsigned);
    case Kind::Double:
      return std::isfinite(m_double) ? static_cast<long long>(m_double) : 0;
    case Kind::String:
      break;
  }
  return 0;
}

unsigned long long FormatArg::AsUnsigned() const {
  switch (m_kind) {
    case Kind::Signed:
      return static_cast<unsigned long long>(m_signed);
    case Kind::Unsigned:
      return m_unsigned;
    case Kind::Double:
      return std::isfinite(m_double) && m_double >= 0 ? static_cast<unsigned long long>(m_double)
                                                      : 0;
    case Kind::String:
      break;
  }
  return 0;
}

double FormatArg::AsDouble() const {
  switch (m_kind) {
    case Kind::Signed:
      return static_cast<double>(m_signed);
    case Kind::Unsigned:
      return static_cast<double>(m_unsigned);
    case Kind::Double:
      return m_double;
    case Kind::String:
      break;
  }
  return 0;
}

namespace {

constexpr int kSignificant = 17;

// A positive decimal number: the significant digits (first one nonzero) and how many of them
// stand before the decimal point (zero or negative for values below 1).
struct Decimal {
  std::string digits;
  int point = 0;
};

// The exact decimal expansion of a positive finite double, by big-integer arithmetic in base 1e9:
// value = m * 2^e = m * 5^-e / 10^-e for e < 0.
Decimal ExactDecimal(double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int e = exponent - 53;
  while (mantissa % 2 == 0 && e < 0) {
    mantissa /= 2;
    ++e;
  }
  std::vector<uint32_t> limbs;  // little-endian, base 1e9
  for (uint64_t m = mantissa; m != 0; m /= 1000000000u)
    limbs.push_back(static_cast<uint32_t>(m % 1000000000u));
  auto multiply = [&limbs](uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(product % 1000000000u);
      carry = product / 1000000000u;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  };
  // Powers of 2 and 5 in the largest steps that keep a limb product below 2^64.
  for (int left = e; left > 0; left -= 29) multiply(1u << std::min(left, 29));
  for (int left = -e; left > 0; left -= 12) {
    uint32_t factor = 1;
    for (int i = 0; i < std::min(left, 12); ++i) factor *= 5;
    multiply(factor);
  }
  Decimal result;
  result.digits = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char chunk[10];
    std::snprintf(chunk, sizeof chunk, "%09u", limbs[i]);
    result.digits += chunk;
  }
  result.point = static_cast<int>(result.digits.size()) + std::min(e, 0);
  return result;
}

// Keeps the first `count` digits, rounding half up on the next one.
void RoundHalfUp(Decimal& number, size_t count) {
  if (number.digits.size() <= count) return;
  const bool up = number.digits[count] >= '5';
  number.digits.resize(count);
  if (!up) return;
  for (size_t i = count; i-- > 0;) {
    if (number.digits[i] != '9') {
      ++number.digits[i];
      return;
    }
    number.digits[i] = '0';
  }
  number.digits.insert(number.digits.begin(), '1');
  number.digits.pop_back();
  ++number.point;
}

// A positive finite double to 17 significant digits, halves up. The correctly rounded 18-digit
// form decides unless its last digit is 5, where only the exact expansion can tell a tie.
Decimal SeventeenDigits(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                    kSignificant);  // d.ddddddddddddddddde+XX: 18 digits
  (void)ec;
  const char* exponentMark =
      static_cast<const char*>(std::memchr(buffer, 'e', static_cast<size_t>(end - buffer)));
  Decimal number;
  number.digits.assign(1, buffer[0]);
  number.digits.append(buffer + 2, static_cast<size_t>(exponentMark - (buffer + 2)));
  int exponent = 0;
  std::from_chars(exponentMark + (exponentMark[1] == '+' ? 2 : 1), end, exponent);
  number.point = exponent + 1;
  if (number.digits[kSignificant] == '5') {
    number = ExactDecimal(value);
  }
  RoundHalfUp(number, kSignificant);
  return number;
}

void AppendFixedMagnitude(std::string& out, double magnitude, int decimals) {
  Decimal number;
  if (magnitude != 0) number = SeventeenDigits(magnitude);
  // Digits from the highest integer place down to 10^-decimals; unknown places are zeros.
  const int integerPlaces = std::max(number.point, 0);
  const int total = integerPlaces + decimals;
  auto digitAt = [&number, integerPlaces](int k) {
    const int j = k + number.point - integerPlaces;
    return j >= 0 && j < static_cast<int>(number.digits.size())
               ? number.digits[static_cast<size_t>(j)]
               : '0';
  };
  std::string placed;
  placed.reserve(static_cast<size_t>(total) + 1);
  for (int k = 0; k < total; ++k) placed.push_back(digitAt(k));
  if (digitAt(total) >= '5') {
    int i = total - 1;
    for (; i >= 0 && placed[static_cast<size_t>(i)] == '9'; --i)
      placed[static_cast<size_t>(i)] = '0';
    if (i >= 0) {
      ++placed[static_cast<size_t>(i)];
    } else {
      placed.insert(placed.begin(), '1');
    }
  }
  const size_t integerLength = placed.size() - static_cast<size_t>(decimals);
  if (integerLength == 0) {
    out.push_back('0');
  } else {
    out.append(placed, 0, integerLength);
  }
  if (decimals > 0) {
    out.push_back('.');
    out.append(placed, integerLength, std::string::npos);
  }
}

struct Spec {
  bool left = false, plus = false, space = false, zero = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

void AppendPadded(std::string& out, const Spec& spec, std::string_view sign, std::string_view body,
                  bool numeric) {
  const size_t length = sign.size() + body.size();
  const size_t pad =
      spec.width > 0 && static_cast<size_t>(spec.width) > length ? spec.width - length : 0;
  if (spec.left) {
    out.append(sign).append(body).append(pad, ' ');
  } else if (spec.zero && numeric) {
    out.append(sign).append(pad, '0').append(body);
  } else {
    out.append(pad, ' ').append(sign).append(body);
  }
}

void AppendConversion(std::string& out, const Spec& spec, const FormatArg& arg) {
  switch (spec.conversion) {
    case 's': {
      const char* text = arg.AsString();
      std::string_view body = text != nullptr ? text : "(null)";
      if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
        body = body.substr(0, static_cast<size_t>(spec.precision));
      AppendPadded(out, spec, {}, body, false);
      return;
    }
    case 'd':
    case 'i':
    case 'u': {
      char buffer[32];
      bool negative = false;
      std::to_chars_result r{};
      if (spec.conversion == 'u') {
        r = std::to_chars(buffer, buffer + sizeof buffer, arg.AsUnsigned());
      } else {
        const long long value = arg.AsSigned();
        negative = value < 0;
        r = std::to_chars(buffer, buffer + sizeof buffer,
                          negative ? 0ull - static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(value));
      }
      const std::string_view sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
      AppendPadded(out, spec, sign, std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)),
                   true);
      return;
    }
    case 'f': {
      const double value = arg.AsDouble();
      const std::string_view sign = std::signbit(value) ? "-"
                                    : spec.plus         ? "+"
                                    : spec.space        ? " "
                                                        : "";
      std::string body;
      if (std::isnan(value)) {
        body = "nan";
      } else if (std::isinf(value)) {
        body = "inf";
      } else {
        AppendFixedMagnitude(body, std::fabs(value), spec.precision < 0 ? 6 : spec.precision);
      }
      AppendPadded(out, spec, sign, body, std::isfinite(value));
      return;
    }
    default:
      return;
  }
}

}  // namespace

void AfxAppendFixed(std::string& out, double value, int decimals) {
  AppendConversion(out, Spec{.precision = decimals, .conversion = 'f'}, FormatArg(value));
}

void AfxFormatAppend(std::string& out, std::string_view format,
                     std::initializer_list<FormatArg> args) {
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find('%', i);
    out.append(
        format.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
    if (percent == std::string_view::npos) return;
    i = percent + 1;
    Spec spec;
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '-')
        spec.left = true;
      else if (c == '+')
        spec.plus = true;
      else if (c == ' ')
        spec.space = true;
      else if (c == '0')
        spec.zero = true;
      else if (c != '#')
        break;
    }
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
      spec.width = std::min(spec.width * 10 + (format[i] - '0'), 1 << 20);
    if (i < format.size() && format[i] == '.') {
      spec.precision = 0;
      for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        spec.precision = std::min(spec.precision * 10 + (format[i] - '0'), 1 << 20);
    }
    // Length modifiers carry nothing here: arguments know their own types.
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z')) ++i;
    if (i >= format.size()) return;
    spec.conversion = format[i++];
    if (spec.conversion == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) continue;
    AppendConversion(out, spec, *next++);
  }
}
