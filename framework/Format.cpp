#include "Format.h"

#include <algorithm>
#include <bit>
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

// The compiler's 128-bit integers, for exact products of a 53-bit mantissa and a power of ten.
__extension__ typedef unsigned __int128 uint128;

constexpr int kSignificant = 17;

// Up to 18 significant decimal digits of a positive number (first one nonzero) and how many of
// them stand before the decimal point (zero or negative below 1). Lives on the stack.
struct Digits {
  char digit[kSignificant + 1];
  int count = 0;
  int point = 0;
};

// The digits of to_chars' scientific form "d.ddde+XX" (or "de+XX").
Digits ParseScientific(const char* text, const char* end) {
  Digits number;
  number.digit[0] = text[0];
  const char* at = text + 1;
  if (*at == '.') ++at;
  for (; *at != 'e'; ++at) number.digit[++number.count] = *at;
  ++number.count;
  int exponent = 0;
  std::from_chars(at + (at[1] == '+' ? 2 : 1), end, exponent);
  number.point = exponent + 1;
  return number;
}

// The correctly rounded 18 significant digits of a positive finite double.
Digits EighteenDigits(double value) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific,
                                    kSignificant);  // d.ddddddddddddddddde+XX
  return ParseScientific(text, result.ptr);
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
  constexpr uint128 kLow = 100000000000000000ull;  // 10^17
  constexpr uint128 kHigh = kLow * 10;
  uint128 digits = mantissa;
  if (e < 0) {
    for (int k = -e; k > 0 && digits < kHigh; --k) digits *= 5;
    return digits >= kLow && digits < kHigh;
  }
  if (e > 74) return false;
  digits <<= e;
  while (digits % 10 == 0) digits /= 10;
  return digits >= kLow && digits < kHigh && digits % 10 == 5;
}

// Writes `number` with `decimals` places, rounded half up on the next digit, from `begin` on: the
// integer part (at least "0"), then the fraction. A carry past the first digit writes a "1" just
// before `begin`. Returns where the text starts; it ends at `*end`.
char* Place(char* begin, char** end, const Digits& number, int decimals) {
  auto digitAt = [&number](int k) { return k >= 0 && k < number.count ? number.digit[k] : '0'; };
  char* at = begin;
  if (number.point <= 0) {
    *at++ = '0';
  } else {
    for (int k = 0; k < number.point; ++k) *at++ = digitAt(k);
  }
  if (decimals > 0) {
    *at++ = '.';
    for (int k = number.point; k < number.point + decimals; ++k) *at++ = digitAt(k);
  }
  *end = at;
  if (digitAt(number.point + decimals) < '5') return begin;
  char* d = at - 1;
  for (; d >= begin && (*d == '9' || *d == '.'); --d)
    if (*d == '9') *d = '0';
  if (d >= begin) {
    ++*d;
    return begin;
  }
  *(begin - 1) = '1';
  return begin - 1;
}

// The room `Place` needs: the digits, the point, and one in front for a carry.
size_t PlaceRoom(const Digits& number, int decimals) {
  return static_cast<size_t>(std::max(number.point, 1)) + static_cast<size_t>(decimals) + 2;
}

constexpr size_t kShortPlaced = 64;

// Writes `number` with `decimals` places to `text`, which has PlaceRoom; returns the length.
size_t WritePlaced(char* text, const Digits& number, int decimals) {
  char* end = nullptr;
  const char* first = Place(text + 1, &end, number, decimals);
  const auto length = static_cast<size_t>(end - first);
  if (first != text) std::memmove(text, first, length);
  return length;
}

// Whether two 17-digit candidates print alike with `decimals` places.
bool PrintAlike(const Digits& a, const Digits& b, int decimals) {
  if (PlaceRoom(a, decimals) > kShortPlaced || PlaceRoom(b, decimals) > kShortPlaced) return false;
  char textA[kShortPlaced], textB[kShortPlaced];
  char *endA = nullptr, *endB = nullptr;
  const char* firstA = Place(textA + 1, &endA, a, decimals);
  const char* firstB = Place(textB + 1, &endB, b, decimals);
  return std::string_view(firstA, static_cast<size_t>(endA - firstA)) ==
         std::string_view(firstB, static_cast<size_t>(endB - firstB));
}

constexpr uint64_t kPow10[] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000,
                               10000000000000000,
                               100000000000000000,
                               1000000000000000000,
                               10000000000000000000u};

// magnitude = mantissa * 2^-shift, read off the bits of a positive normal double.
struct Binary {
  uint64_t mantissa;
  int shift;
};
Binary BinaryOf(double magnitude) {
  const auto bits = std::bit_cast<uint64_t>(magnitude);
  return {(bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52),
          1075 - static_cast<int>(bits >> 52)};
}

// Writes `places` decimals of `fraction` (below 10^places), then zeros up to `decimals`.
char* WriteDecimals(char* at, uint64_t fraction, int places, int decimals) {
  if (decimals == 0) return at;
  *at++ = '.';
  for (int k = places - 1; k >= 0; --k, fraction /= 10)
    at[k] = static_cast<char>('0' + fraction % 10);
  at += places;
  for (int k = places; k < decimals; ++k) *at++ = '0';
  return at;
}

// Magnitudes from 1 to below 10^17, exactly with integers: the integer part has D digits, so the
// 17 significant digits are it and 17 - D places of the binary fraction, whose rounding half up
// one multiplication decides; those are then rounded to `decimals` places, halves up. Writes at
// most 19 + decimals characters.
size_t WriteMiddle(char* text, double magnitude, int decimals) {
  const Binary binary = BinaryOf(magnitude);
  uint64_t integer = 0;
  uint128 fraction = 0;
  if (binary.shift <= 0) {
    integer = binary.mantissa << -binary.shift;
  } else {
    integer = binary.mantissa >> binary.shift;
    fraction = binary.mantissa & ((uint64_t{1} << binary.shift) - 1);
  }
  const int width = static_cast<int>((std::bit_width(integer) * 1233) >> 12);
  const int digits = width + (integer >= kPow10[width] ? 1 : 0);
  const int held = kSignificant - digits;  // places of the 17 digits after the point
  // The held places, rounded half up on the rest of the binary fraction (a whole unit: a carry).
  uint64_t places = 0;
  if (binary.shift > 0) {
    const uint128 scaled = fraction * kPow10[held];
    places = static_cast<uint64_t>(scaled >> binary.shift);
    if (((scaled >> (binary.shift - 1)) & 1) != 0) ++places;  // at least half a unit left
  }
  // Then to `decimals` of them, halves up.
  int kept = held;
  if (decimals < held) {
    const uint64_t unit = kPow10[held - decimals];
    const uint64_t rest = places % unit;
    places = places / unit + (2 * rest >= unit ? 1 : 0);
    kept = decimals;
  }
  if (places == kPow10[kept]) {
    places = 0;
    ++integer;
  }
  char* at = std::to_chars(text, text + 20, integer).ptr;
  return static_cast<size_t>(WriteDecimals(at, places, kept, decimals) - text);
}

// Magnitudes below 1, exactly with integers: x = m * 2^-s is a binary fraction, whose first
// `decimals` places and remainder come from one multiplication. The remainder decides the
// rounding half up, except within a hair of the half, where the first rounding to 17 digits could
// move the value across it; that hair, widened for safety, is left to the slower paths. False,
// with nothing written, for that and for more than 9 decimals. Writes at most 11 characters.
bool WriteBelowOne(char* text, size_t& length, double magnitude, int decimals) {
  if (decimals > 9) return false;
  const Binary binary = BinaryOf(magnitude);
  if (binary.shift > 100) return false;
  const uint128 one = 1;
  const uint128 scaled = binary.mantissa * static_cast<uint128>(kPow10[decimals]);
  uint64_t places = static_cast<uint64_t>(scaled >> binary.shift);
  const uint128 remainder = scaled & ((one << binary.shift) - 1);
  const uint128 half = one << (binary.shift - 1);
  // Powers of ten from 10^-17 to 10^-8, for the hair's width: rounding to 17 digits moves a value
  // below 1 by half a unit 17 places below the point at most.
  static constexpr double kTenths[] = {1e-17, 1e-16, 1e-15, 1e-14, 1e-13,
                                       1e-12, 1e-11, 1e-10, 1e-9,  1e-8};
  const double hair = kTenths[decimals] *
                      std::bit_cast<double>(static_cast<uint64_t>(1023 + binary.shift - 1) << 52);
  const auto window = static_cast<uint128>(2 * hair) + 2;
  if (remainder < half && remainder + window >= half) return false;
  uint64_t integer = 0;
  if (remainder >= half && ++places == kPow10[decimals]) {
    places = 0;
    integer = 1;
  }
  *text = static_cast<char>('0' + integer);
  length = static_cast<size_t>(WriteDecimals(text + 1, places, decimals, decimals) - text);
  return true;
}

// Below this, at `decimals` places (the index), a magnitude prints as zeros: its 17 digits lie
// below half the last place. Compared, never multiplied, since arithmetic on subnormals is slow.
constexpr double kZeroBelow[] = {0.4, 0.04, 0.004, 4e-4, 4e-5, 4e-6, 4e-7, 4e-8, 4e-9, 4e-10};

// Values below 1 that the exact path left, quickly where it can be known so: the shortest digits
// that read back as the value decide the printed places when the value lies far from a rounding
// boundary at these decimals (the digit after the last place is not 4 or 5, or there is none) and
// the places asked end well before the 15th significant digit, so that the 17-digit form, within a
// unit of the 16th digit of them, must round the same way. False, with nothing written, where that
// cannot be known so. Writes at most PlaceRoom of the digits.
bool WriteShortest(char* text, size_t& length, double magnitude, int decimals) {
  char digits[40];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::scientific);
  if (result.ptr - digits > kSignificant + 8) return false;  // 17 digits: nothing to gain
  const Digits shortest = ParseScientific(digits, result.ptr);
  const int next = shortest.point + decimals;  // the digit after the last place printed
  if (next > 14) return false;
  if (next >= 0 && next < shortest.count &&
      (shortest.digit[next] == '4' || shortest.digit[next] == '5'))
    return false;
  length = WritePlaced(text, shortest, decimals);
  return true;
}

// The room WriteMagnitude needs: 309 integer digits at most, a carry, the point and the places;
// values below 10^17 have at most 18 integer digits.
size_t MagnitudeRoom(double magnitude, int decimals) {
  return (magnitude < 1e17 ? 21 : 312) + static_cast<size_t>(decimals);
}

// "%.<decimals>f" of a positive finite magnitude into `text`, which has MagnitudeRoom: 17
// significant digits of the exact value, halves up, then `decimals` places, halves up. Returns the
// length. Zeros, values from 1 to 10^17 and most below 1 take exact integer paths; the rest go by
// the correctly rounded 18-digit form, which decides the 17 unless its last digit is 5; then the
// two candidates are printed alike in most cases (a value that vanishes at these decimals, or
// whose 17th digit lies beyond them), and only where they differ does the exact question, a tie or
// not, have to be asked.
size_t WriteMagnitude(char* text, double magnitude, int decimals) {
  if (magnitude == 0 || (decimals <= 9 && magnitude < kZeroBelow[decimals])) {
    *text = '0';
    return static_cast<size_t>(WriteDecimals(text + 1, 0, 0, decimals) - text);
  }
  if (magnitude >= 1 && magnitude < 1e17) return WriteMiddle(text, magnitude, decimals);
  size_t length = 0;
  if (magnitude < 1 && (WriteBelowOne(text, length, magnitude, decimals) ||
                        WriteShortest(text, length, magnitude, decimals)))
    return length;
  Digits number;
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
      char digits[40];
      std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::scientific,
                    kSignificant - 1);
      number = digits[0] == down.digit[0] &&
                       std::memcmp(digits + 2, down.digit + 1, kSignificant - 1) == 0
                   ? down
                   : up;
    }
  }
  return WritePlaced(text, number, decimals);
}

// Appends "%.<decimals>f" of a finite or not value: its sign, then the magnitude, "nan" or "inf".
void AppendFixed(std::string& out, double value, int decimals) {
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) {
    out.append("nan");
  } else if (std::isinf(value)) {
    out.append("inf");
  } else {
    const size_t room = MagnitudeRoom(magnitude, decimals);
    const size_t start = out.size();
    if (room <= kShortPlaced) {
      char text[kShortPlaced];
      out.append(text, WriteMagnitude(text, magnitude, decimals));
      return;
    }
    out.resize(start + room);
    out.resize(start + WriteMagnitude(out.data() + start, magnitude, decimals));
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
  const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > length
                         ? static_cast<size_t>(spec.width) - length
                         : 0;
  if (spec.left) {
    out.append(sign).append(body).append(pad, ' ');
  } else if (spec.zero && numeric) {
    out.append(sign).append(pad, '0').append(body);
  } else {
    out.append(pad, ' ').append(sign).append(body);
  }
}

void AppendString(std::string& out, const Spec& spec, const FormatArg& arg) {
  const char* text = arg.AsString();
  std::string_view body = text != nullptr ? text : "(null)";
  if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
    body = body.substr(0, static_cast<size_t>(spec.precision));
  AppendPadded(out, spec, {}, body, false);
}

void AppendInteger(std::string& out, const Spec& spec, const FormatArg& arg) {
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
}

void AppendFloat(std::string& out, const Spec& spec, const FormatArg& arg) {
  const double value = arg.AsDouble();
  const size_t start = out.size();
  if (!std::signbit(value) && (spec.plus || spec.space)) out.push_back(spec.plus ? '+' : ' ');
  const size_t body = out.size() + (std::signbit(value) ? 1 : 0);
  AppendFixed(out, value, spec.precision < 0 ? 6 : spec.precision);
  const size_t length = out.size() - start;
  if (spec.width <= 0 || static_cast<size_t>(spec.width) <= length) return;
  const size_t pad = static_cast<size_t>(spec.width) - length;
  if (spec.left)
    out.append(pad, ' ');
  else if (spec.zero && std::isfinite(value))
    out.insert(body, pad, '0');
  else
    out.insert(start, pad, ' ');
}

void AppendConversion(std::string& out, const Spec& spec, const FormatArg& arg) {
  switch (spec.conversion) {
    case 's':
      AppendString(out, spec, arg);
      return;
    case 'd':
    case 'i':
    case 'u':
      AppendInteger(out, spec, arg);
      return;
    case 'f':
      AppendFloat(out, spec, arg);
      return;
    default:
      return;
  }
}

// Reads a conversion's flags, width, precision and length modifiers from `format` at `i` (just
// after the '%'), leaving `i` at the conversion character.
Spec ReadSpec(std::string_view format, size_t& i) {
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
  return spec;
}

}  // namespace

size_t AfxFixedInto(char* buffer, size_t capacity, double value, int decimals) {
  const double magnitude = std::fabs(value);
  if (std::isfinite(value) && capacity > MagnitudeRoom(magnitude, decimals)) {
    char* at = buffer;
    if (std::signbit(value)) *at++ = '-';
    return static_cast<size_t>(at - buffer) + WriteMagnitude(at, magnitude, decimals);
  }
  // Everything else through the general path, into a text kept for the thread's next value.
  thread_local std::string scratch;
  scratch.clear();
  AppendFixed(scratch, value, decimals);
  if (scratch.size() > capacity) return 0;
  // The caller's buffer holds the text and its length is returned: no terminator by design.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(buffer, scratch.data(), scratch.size());
  return scratch.size();
}

void AfxAppendFixed(std::string& out, double value, int decimals) {
  AppendFixed(out, value, decimals);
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
    Spec spec = ReadSpec(format, i);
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
