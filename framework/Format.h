// printf-style formatting for the texts the program writes and shows, with the two-step rounding
// of floating values that those texts have always had: first to 17 significant digits of the
// exact binary value, halves up, then to the conversion's decimals, halves up (away from zero).
// The decimal point is always a full stop, whatever the locale, and no fixed buffer limits a value.
//
// Conversions: %s (a null string prints "(null)"), %d and %i, %u, %f with flags - + space 0,
// a width and a precision (default 6; "%.f" and "%0.f" mean 0), and %%. NaN and infinities print
// as "nan", "-nan", "inf" and "-inf".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Double, String };

  FormatArg(int value) : m_kind(Kind::Signed), m_signed(value) {}
  FormatArg(long value) : m_kind(Kind::Signed), m_signed(value) {}
  FormatArg(long long value) : m_kind(Kind::Signed), m_signed(value) {}
  FormatArg(unsigned value) : m_kind(Kind::Unsigned), m_unsigned(value) {}
  FormatArg(unsigned long value) : m_kind(Kind::Unsigned), m_unsigned(value) {}
  FormatArg(unsigned long long value) : m_kind(Kind::Unsigned), m_unsigned(value) {}
  FormatArg(double value) : m_kind(Kind::Double), m_double(value) {}
  FormatArg(const char* value) : m_kind(Kind::String), m_string(value) {}

  Kind kind() const { return m_kind; }
  long long AsSigned() const;
  unsigned long long AsUnsigned() const;
  double AsDouble() const;
  const char* AsString() const { return m_kind == Kind::String ? m_string : nullptr; }

 private:
  Kind m_kind;
  union {
    long long m_signed;
    unsigned long long m_unsigned;
    double m_double;
    const char* m_string;
  };
};

// Appends the formatted text to `out`. An argument missing for a conversion prints nothing.
void AfxFormatAppend(std::string& out, std::string_view format,
                     std::initializer_list<FormatArg> args);

template <class... Args>
std::string AfxFormat(std::string_view format, const Args&... args) {
  std::string out;
  AfxFormatAppend(out, format, {FormatArg(args)...});
  return out;
}

// Appends `value` as "%.<decimals>f" would print it.
void AfxAppendFixed(std::string& out, double value, int decimals);
// The same into a caller's buffer: the length written, or 0 when the text needs more than
// `capacity` characters (then nothing useful is written). Allocates nothing once warm.
size_t AfxFixedInto(char* buffer, size_t capacity, double value, int decimals);
