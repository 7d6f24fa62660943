// A number read from outside input (a setting, an option, a trace, a scenario): written whole,
// with nothing before or after it, and in the range of its type, or refused. One reader for every
// program, std::from_chars, which reads no locale and no blank and says when a value overflows.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace io {

// An integer in `base` (a sign only where T has one), or a double in the C locale's notation
// ("1.5", "1e-3"; "inf" and "nan" too, which a caller that wants a finite value refuses).
// `value` is left as it was when the text is refused.
template <typename T>
bool WholeNumber(std::string_view text, T& value, int base = 10) {
  const char* const end = text.data() + text.size();
  T read = value;
  std::from_chars_result result{};
  if constexpr (std::is_floating_point_v<T>)
    result = std::from_chars(text.data(), end, read);
  else
    result = std::from_chars(text.data(), end, read, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return false;
  value = read;
  return true;
}

}  // namespace io
