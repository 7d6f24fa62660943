// What varnik-trace says of traces: a run in summary, and where two runs of the same clicks part.
#pragma once

#include <string>

#include "trace/TraceRead.h"

namespace trace {

// Per function: its calls, the results seen (each distinct one counted, up to a few), the median
// and longest duration; the calls still running past their bound and those a fault ended; the
// device changes the library posted; and the gaps of at least `gapSeconds` without a call.
std::string Summary(const Run& run, double gapSeconds);

// Pointer values as "0x?": a value that is one, and one inside a record ("handle=0x7417"); a
// CRC stays.
std::string MaskPointers(const std::string& text);

// A call as two traces of the same clicks should agree on it: the function, its arguments and
// result with pointer values ("0x55d0c3a2f2a0") as "0x?"; time stamps, thread ids and durations
// left out.
std::string Comparable(const Entry& entry);

// The first call where `a` and `b` part, and each function whose calls differ; empty when they
// agree.
std::string Difference(const Run& a, const Run& b, const std::string& nameA,
                       const std::string& nameB);

}  // namespace trace
