// What the testers' programs (and tests) share besides files: the folder they run from, where the
// package's other parts are found, the descriptors a process holds, and text made safe for the XML
// reports that CI reads.
#pragma once

#include <string>
#include <string_view>

namespace io {

// The folder of the running program (from /proc/self/exe), or "." when it cannot be told.
std::string ProgramFolder();

// How many descriptors this process holds (the entries of /proc/self/fd, counted as listed), for
// telling a leak: only differences of it mean anything.
int OpenDescriptors();

// `text` as XML character data or an attribute's value: &, <, >, " escaped, and the control
// characters XML 1.0 has no place for (all below 0x20 but tab, LF and CR) shown as '?'.
std::string XmlText(std::string_view text);

}  // namespace io
