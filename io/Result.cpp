#include "io/Result.h"

#include <cstring>

namespace io {

std::string SystemText(int error) {
  char text[256];
  // The GNU form returns the text, in `text` or a static one of its own.
  return strerror_r(error, text, sizeof text);
}

}  // namespace io
