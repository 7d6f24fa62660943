// How a traced call is written: one line per call, every value in a form a tester can read back
// exactly. Pure functions, so the forms can be checked one by one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace trace {

// "NULL", or the address in hexadecimal ("0x7f3a12c0").
std::string PointerText(const void* pointer);
// 17 significant digits, shortest notation, always a full stop ("0.10000000000000001", "1e+20").
std::string DoubleText(double value);
// "NULL", or the bytes in double quotes: printable ASCII and well-formed UTF-8 of printable
// characters as they are, \" \\ \t \n \r, every other byte as \xNN.
std::string QuotedText(const char* text);
// A capture buffer in brief: "{length=2048 crc32=0x1c291ca3 first=80 83 86 89 8c 8f 92 95}";
// fewer bytes than 8 are shown whole; "{length=0}" when there is nothing to read.
std::string BufferSummary(const unsigned char* buffer, int length);
// A whole line, newline included:
// "<monotonic s.ns> tid=<tid> <call> = <result> (<duration> us)".
std::string TraceLine(int64_t monotonicNs, pid_t tid, std::string_view call,
                      std::string_view result, int64_t durationNs);
// A buffer whole, for the continuation line of a traced call: its bytes in hexadecimal.
std::string BufferBytes(const unsigned char* buffer, int length);

// The same forms appended to a line being built, which allocates nothing once the line has its
// room: the tracer builds every line so.
void AppendPointer(std::string& out, const void* pointer);
void AppendDouble(std::string& out, double value);
void AppendQuoted(std::string& out, const char* text);
void AppendSummary(std::string& out, const unsigned char* buffer, int length);
void AppendBytes(std::string& out, const unsigned char* buffer, int length);
void AppendInteger(std::string& out, long long value);
// "<monotonic s.ns> tid=<tid> ", the start of a line.
void AppendStamp(std::string& out, int64_t monotonicNs, pid_t tid);
// " (<duration> us)" and the newline, the end of a line.
void AppendDuration(std::string& out, int64_t durationNs);

}  // namespace trace
