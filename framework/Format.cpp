#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

// Up to 18 significant decimal digits of a positive number (first one nonzero) and how many of
// them stand before the decimal point (zero or negative below 1). Lives on the stack.
struct Digits {
  char digit[kSignificant + 1];
  int count = 0;
  int point = 0;
};

// The correctly rounded 18 significant digits of a positive finite double.
Digits EighteenDigits(double value) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific,
                                    kSignificant);  // d.ddddddddddddddddde+XX
  Digits number;
  number.digit[0] = text[0];
  const char* at = text + 2;
  for (; *at != 'e'; ++at) number.digit[++number.count] = *at;
  ++number.count;
  int exponent = 0;
  std::from_chars(at + (at[1] == '+' ? 2 : 1), result.ptr, exponent);
  number.point = exponent + 1;
  return number;
}

// The first 17 of `eighteen`, cut (up == false) or one unit of the 17th digit more (up == true).
Digits Seventeen(const Digits& eighteen, bool up) {
  Digits number = eighteen;
  number.count = kSignificant;
  if (!up) return number;
  int i = kSignificant - 1;
  for (; i >= 0 && number.digit[i] == '9'; --i) number.digit[i] = '0';
  if (i >= 0) {
    ++number.digit[i];
  } else {
    // 99999999999999999 and one more: a new leading digit.
    number.digit[0] = '1';
    ++number.point;
  }
  return number;
}

// Whether a positive finite double is exactly a tie at the 17th significant digit: its exact
// decimal expansion has 18 significant digits and ends in 5. With value = m * 2^e (m odd), for
// e < 0 the expansion's digits are those of m * 5^-e; for e >= 0 those of the integer itself,
// which can end in 5 only for small e (beyond 2^74 the 18 digits could only end in an even one).
bool IsTieAtSeventeen(double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int e = exponent - 53;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++e;
  }
  constexpr unsigned __int128 kLow = 100000000000000000ull;  // 10^17
  constexpr unsigned __int128 kHigh = kLow * 10;
  unsigned __int128 digits = mantissa;
  if (e < 0) {
    for (int k = -e; k > 0 && digits < kHigh; --k) digits *= 5;
    return digits >= kLow && digits < kHigh;
  }
  if (e > 74) return false;
  digits <<= e;
  while (digits % 10 == 0) digits /= 10;
  return digits >= kLow && digits < kHigh && digits % 10 == 5;
}

// The digits that "%.<decimals>f" keeps of `number`: its places down to 10^-decimals, rounded half
// up on the next one. Places above the number's digits and below them are zeros. Written to
// `kept` (most significant first) with the count of integer places; returns the count of digits.
int KeptDigits(const Digits& number, int decimals, char* kept, int capacity, int& integerPlaces) {
  integerPlaces = std::max(number.point, 0);
  const int total = integerPlaces + decimals;
  auto digitAt = [&](int k) {
    const int j = k + number.point - integerPlaces;
    return j >= 0 && j < number.count ? number.digit[j] : '0';
  };
  const int n = std::min(total, capacity);
  for (int k = 0; k < n; ++k) kept[k] = digitAt(k);
  if (digitAt(total) >= '5') {
    int i = n - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0) {
      ++kept[i];
    } else if (n < capacity) {
      std::memmove(kept + 1, kept, static_cast<size_t>(n));
      kept[0] = '1';
      ++integerPlaces;
      return n + 1;
    }
  }
  return n;
}

// Appends `number` with `decimals` places: the integer part (at least "0"), then the fraction.
void AppendPlaced(std::string& out, const Digits& number, int decimals) {
  const int integerPlaces = std::max(number.point, 0);
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(integerPlaces) + static_cast<size_t>(decimals) + 2);
  char* kept = out.data() + start + 1;  // room for a carry's new leading digit in front
  int places = 0;
  const int n = KeptDigits(number, decimals, kept, integerPlaces + decimals + 1, places);
  // KeptDigits wrote from kept[0]; move it to the front of the room.
  std::memmove(out.data() + start, kept, static_cast<size_t>(n));
  size_t length = static_cast<size_t>(n);
  const int integerDigits = n - decimals;
  if (integerDigits == 0) {
    std::memmove(out.data() + start + 1, out.data() + start, length);
    out[start] = '0';
    ++length;
  }
  if (decimals > 0) {
    const size_t pointAt = start + length - static_cast<size_t>(decimals);
    std::memmove(out.data() + pointAt + 1, out.data() + pointAt, static_cast<size_t>(decimals));
    out[pointAt] = '.';
    ++length;
  }
  out.resize(start + length);
}

// Whether two 17-digit candidates print alike with `decimals` places.
bool PrintAlike(const Digits& a, const Digits& b, int decimals) {
  // Only the places down to the 17th digit can differ; beyond it both are zeros.
  constexpr int kRoom = 2 * kSignificant + 4;
  const int placesA = std::max(a.point, 0) + decimals, placesB = std::max(b.point, 0) + decimals;
  if (placesA > kRoom - 2 || placesB > kRoom - 2) return false;
  char keptA[kRoom], keptB[kRoom];
  int integerA = 0, integerB = 0;
  const int nA = KeptDigits(a, decimals, keptA, kRoom, integerA);
  const int nB = KeptDigits(b, decimals, keptB, kRoom, integerB);
  return nA == nB && integerA == integerB && std::memcmp(keptA, keptB, static_cast<size_t>(nA)) == 0;
}

// "%.<decimals>f" of a positive finite magnitude: 17 significant digits of the exact value, halves
// up, then `decimals` places, halves up. The correctly rounded 18-digit form decides the 17 unless
// its last digit is 5; then the two candidates are printed alike in most cases (a value that
// vanishes at these decimals, or whose 17th digit lies beyond them), and only where they differ
// does the exact question, a tie or not, have to be asked.
void AppendFixedMagnitude(std::string& out, double magnitude, int decimals) {
  Digits number;
  if (magnitude != 0) {
    const Digits eighteen = EighteenDigits(magnitude);
    const char last = eighteen.digit[kSignificant];
    if (last != '5') {
      number = Seventeen(eighteen, last > '5');
    } else {
      const Digits down = Seventeen(eighteen, false);
      const Digits up = Seventeen(eighteen, true);
      if (PrintAlike(down, up, decimals)) {
        number = down;
      } else if (IsTieAtSeventeen(magnitude)) {
        number = up;
      } else {
        // Not a tie, so the nearest 17 digits are the half-up ones.
        char text[40];
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                      kSignificant - 1);
        number = text[0] == down.digit[0] && std::memcmp(text + 2, down.digit + 1, kSignificant - 1) == 0
                     ? down
                     : up;
      }
    }
  }
  AppendPlaced(out, number, decimals);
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
      const size_t start = out.size();
      if (std::signbit(value)) {
        out.push_back('-');
      } else if (spec.plus || spec.space) {
        out.push_back(spec.plus ? '+' : ' ');
      }
      const size_t body = out.size();
      if (std::isnan(value)) {
        out.append("nan");
      } else if (std::isinf(value)) {
        out.append("inf");
      } else {
        AppendFixedMagnitude(out, std::fabs(value), spec.precision < 0 ? 6 : spec.precision);
      }
      const size_t length = out.size() - start;
      if (spec.width > 0 && static_cast<size_t>(spec.width) > length) {
        const size_t pad = static_cast<size_t>(spec.width) - length;
        if (spec.left) {
          out.append(pad, ' ');
        } else if (spec.zero && std::isfinite(value)) {
          out.insert(body, pad, '0');
        } else {
          out.insert(start, pad, ' ');
        }
      }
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
