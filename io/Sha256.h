// SHA-256 of bytes, as sha256sum prints it: what names a build of a library in a report.
#pragma once

#include <string>
#include <string_view>

namespace io {

// The digest of `bytes` in lower-case hexadecimal (64 characters).
std::string Sha256Hex(std::string_view bytes);

}  // namespace io
