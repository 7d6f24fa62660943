// The control socket's command reader on any bytes, in pieces as they may arrive (the first byte
// sets the pieces' size): the command is the first line, within the longest length, without its
// line end, whatever the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "simulator/Control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  sim::CommandReader reader;
  bool complete = false;
  size_t taken = 0;
  for (; taken < input.size() && !complete; taken += piece)
    complete = reader.Take(input.substr(taken, piece));
  const std::string command = reader.Command();
  FUZZ_CHECK(command.size() <= sim::CommandReader::kLongestCommand);
  FUZZ_CHECK(command.find('\n') == std::string::npos);
  FUZZ_CHECK(command.empty() || command.back() != '\r');
  // The same bytes in one piece give the same command: the pieces do not matter.
  sim::CommandReader whole;
  whole.Take(input.substr(0, std::min(input.size(), taken)));
  FUZZ_CHECK(whole.Command() == command);
  FUZZ_CHECK(whole.Overlong() == reader.Overlong());
  FUZZ_CHECK(input.substr(0, command.size()) == command);
  // A command cut short is told as such: its line goes on past the longest length.
  const size_t lineEnd = std::min(input.find('\n'), input.size());
  FUZZ_CHECK(reader.Overlong() == (lineEnd > sim::CommandReader::kLongestCommand));
  return 0;
}
