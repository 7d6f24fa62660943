// What the testers' programs share besides files: the folder they run from, where the package's
// other parts are found, and text made safe for the XML reports that CI reads.
#pragma once

#include <string>
#include <string_view>

namespace io {

// The folder of the running program (from /proc/self/exe), or "." when it cannot be told.
std::string ProgramFolder();

// `text` as XML character data or an attribute's value: &, <, >, " escaped, and the control
// characters XML 1.0 has no place for (all below 0x20 but tab, LF and CR) shown as '?'.
std::string XmlText(std::string_view text);

}  // namespace io
