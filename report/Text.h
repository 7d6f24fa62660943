// Text that a library, a trace or a scenario file gave is untrusted: what a terminal or an XML
// parser is shown of it never carries a control sequence or a byte that breaks the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace report {

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes) of a character that
// a terminal shows as itself: not a control (C0, DEL, C1), not a bidirectional control (which
// would reorder the rest of the line), not a surrogate or a noncharacter U+FFFE/U+FFFF, not
// overlong; 0 otherwise. `code` is the character.
size_t PrintableCharacter(const unsigned char* p, size_t left, uint32_t& code);

// `text` escaped as a trace writes a text, so that the escapes read back: a backslash as \\,
// tab, LF and CR as \t, \n and \r, every other byte that is not part of a printable character as
// \xNN; with `quoted`, a double quote as \" too.
void AppendEscaped(std::string& out, std::string_view text, bool quoted);

// `text` as a quoted text of the trace's ("...", escaped as above, \" for a quote).
std::string QuotedText(std::string_view text);

// `text` for a terminal, from a library or a file that may hold anything: tab, LF and CR as \t,
// \n and \r, every other byte that is not part of a printable character as \xNN; the rest,
// backslashes included, as it is (a trace's escapes stay readable as they were written).
std::string ShownText(std::string_view text);
// The same, line by line: the line ends kept, for text of several lines.
std::string ShownLines(std::string_view text);

// `text` as XML character data or an attribute's value, well-formed whatever the bytes: &, <, >,
// " escaped; tab, LF and CR kept; every other byte that is no XML character of well-formed UTF-8
// (a C0 control, U+FFFE, U+FFFF, an invalid sequence) shown as \xNN.
std::string XmlText(std::string_view text);

// `word` as one word of the shell's, taken as it stands: in single quotes, each of its own single
// quotes closed, escaped and opened again.
std::string ShellQuoted(std::string_view word);

}  // namespace report
