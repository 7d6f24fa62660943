// Which bytes of a capture a library's reads wrote. Each read's buffer is filled before the call,
// alternately with the two fills; a byte that kept the fill at every read that answered nonzero,
// over both fills, was never written. The explorer's sessions and the tracer's watch judge by it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trace {

// The bytes a read's buffer is filled with before alternate reads.
inline constexpr unsigned char kFills[] = {0x5a, 0xa5};
// How many reads that answered nonzero are needed before a byte that kept its fill at every one of
// them is called "not written": a correct build's byte of random noise equals the fill of k reads
// with the odds 256^-k, any of 2048 bytes 2048 x 256^-k, which is below 1e-9 from k = 6 (4.7e-12;
// at k = 5, 1.9e-9; at k = 2, 3%).
inline constexpr int kWholeCaptureReads = 6;

class WrittenBytes {
 public:
  explicit WrittenBytes(size_t length) : m_written(length, false) {}

  // What the next read's buffer is filled with.
  unsigned char NextFill() const { return kFills[m_reads % 2]; }
  // A read that answered nonzero: its buffer as the library left it, filled with `fill` before.
  void Read(const unsigned char* buffer, size_t length, unsigned char fill) {
    m_fillsTaken[fill == kFills[1] ? 1 : 0] = true;
    ++m_reads;
    for (size_t i = 0; i < length && i < m_written.size(); ++i)
      if (buffer[i] != fill) m_written[i] = true;
  }
  // Why the reads did not write the whole capture, once there is evidence enough (both fills, at
  // least kWholeCaptureReads reads); else empty.
  std::string Unwritten() const {
    if (!m_fillsTaken[0] || !m_fillsTaken[1] || m_reads < kWholeCaptureReads) return {};
    for (size_t i = 0; i < m_written.size(); ++i)
      if (!m_written[i])
        return "byte " + std::to_string(i) + " kept the buffer's fill at every one of " +
               std::to_string(m_reads) + " reads that answered nonzero";
    return {};
  }

 private:
  std::vector<bool> m_written;
  int m_reads = 0;
  bool m_fillsTaken[2] = {false, false};
};

}  // namespace trace
