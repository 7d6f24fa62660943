// What names the build a run judged, taken from the file's own bytes: its size, its SHA-256 and
// what its ELF headers call it (the soname, the GNU build id); and the lines that put it, with
// how it was judged, at the head of a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/JUnit.h"

namespace check {

struct LibraryIdentity {
  std::string path;  // absolute
  uint64_t size = 0;
  std::string sha256;   // empty when the file could not be read (problem says why)
  std::string soname;   // empty when it has none
  std::string buildId;  // lower-case hex; empty when it has none
  std::string problem;
};

// The library at `path`, read once for all of it.
LibraryIdentity Identify(const std::string& path);

// The soname and the GNU build id that a 64-bit little-endian ELF file's bytes hold; each empty
// where it has none, or where the headers that lead to it point outside the bytes.
void ElfNames(std::string_view bytes, std::string& soname, std::string& buildId);

// The identity's lines as a report's properties, in a fixed order ("library", "library.size",
// "library.sha256", "library.soname", "library.build-id"; "none" where it has none).
report::Properties IdentityProperties(const LibraryIdentity& identity);

// Properties as the text report's head: one "name: value" line each, values shown escaped, and
// an empty line that ends the head.
std::string HeadText(const report::Properties& properties);

}  // namespace check
