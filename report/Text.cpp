/*
 * Turns arbitrary bytes into text fit for a terminal, a trace, XML or a shell. Decode judges one
 * UTF-8 sequence at a time; PrintableCharacter narrows its answer to what a terminal may show, and
 * Escape builds the terminal and trace forms on that. XmlText calls Decode directly, since XML has
 * its own rule for which characters may stand. ShellQuoted looks only for single quotes.
 */
#include "report/Text.h"

#include <algorithm>

namespace report {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The well-formed UTF-8 sequence at `p`: its length (0 for none) and character.
size_t Decode(const unsigned char* p, size_t left, uint32_t& code) {
  const unsigned c = p[0];
  size_t n = 0;
  if (c < 0x80) {
    code = c;
    return 1;
  }
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return n;
}

}  // namespace

size_t PrintableCharacter(const unsigned char* p, size_t left, uint32_t& code) {
  const size_t n = Decode(p, left, code);
  if (n == 0) return 0;
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  const bool noncharacter = code == 0xFFFE || code == 0xFFFF;
  return control || bidi || noncharacter ? 0 : n;
}

namespace {

// The one escaping: tab, LF and CR by name, every byte outside a printable character as \xNN;
// a backslash doubled where `backslash`, a double quote escaped where `quote`.
void Escape(std::string& out, std::string_view text, bool backslash, bool quote) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // A rejected sequence costs one byte, and decoding resumes at the next. C2 85 is the control
  // U+0085, so C2 becomes \xc2, and 85, which cannot begin a sequence, becomes \x85.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if ((backslash && c == '\\') || (quote && c == '"')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (uint32_t code = 0;
               const size_t n = PrintableCharacter(bytes + i, text.size() - i, code)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      AppendHex(out, c);
    }
    ++i;
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  Escape(out, text, true, quoted);
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Escape(out, text, false, false);
  return out;
}

std::string ShownLines(std::string_view text) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    // Without a further LF the end is the text's size, and no line end is added. A CR before the
    // LF stays in the line and shows as \r.
    const size_t end = std::min(text.find('\n', start), text.size());
    out += ShownText(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  return out + '"';
}

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t n = Decode(bytes + i, text.size() - i, code);
    // The length is tested first, as the code means nothing after a failed decode.
    const bool character = n != 0 &&
                           (code >= 0x20 || code == '\t' || code == '\n' || code == '\r') &&
                           code != 0xFFFE && code != 0xFFFF;
    if (!character) {
      AppendHex(out, bytes[i++]);
      continue;
    }
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string ShellQuoted(std::string_view word) {
  std::string quoted = "'";
  // Nothing is special to the shell inside single quotes except the quote itself, so it's becomes
  // 'it'\''s', and an empty word becomes '', still one argument.
  for (const char c : word)
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  return quoted + "'";
}

}  // namespace report
