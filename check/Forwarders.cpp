// The 17 functions the harness's dialog calls, in the checker's child: each forwarded to the
// library under test, told to the checker as the child's own call, its answer kept, and the
// capture passed through guarded buffers; and the dialog itself, run here on the offscreen
// platform for the groups on its paths.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "check/Child.h"
#include "check/Forwarded.h"
#include "driver/DialogDriver.h"
#include "framework/QtBridge.h"
#include "trace/TraceFormat.h"

namespace check {
namespace {

// Where the dialog's calls go, what they answered call by call, who watches them, and the
// guarded buffers its capture passes through: the forwarders' one state.
struct Forwarding {
  Library* target = nullptr;
  Channel* channel = nullptr;
  std::vector<Answer> answered;
  // Told of each forwarded call before it is made and once it has answered.
  std::function<void(Function function, bool answered)> watch;
  // The capture the dialog reads and saves passes through guarded buffers, so that a byte
  // touched outside it ends the process in the call that touched it.
  GuardedBuffer* readGuard = nullptr;
  GuardedBuffer* saveGuard = nullptr;
  unsigned char* readInto = nullptr;  // the dialog's own buffer of the read running
  // Above -1: the byte a read's buffer is filled with before the library writes it (else it
  // holds the dialog's capture, as the dialog's own buffer would).
  int fill = -1;
};
Forwarding g_forwarding;

Answer AnswerOf(Function function, int value) {
  return {function, static_cast<double>(value), nullptr, std::to_string(value), {}, 0, 0};
}
Answer AnswerOf(Function function, uint32_t value) {
  return {function, static_cast<double>(value), nullptr, std::to_string(value), {}, 0, 0};
}
Answer AnswerOf(Function function, double value) {
  return {function, value, nullptr, Number(value), {}, 0, 0};
}
Answer AnswerOf(Function function, const void* pointer) {
  return {function, static_cast<double>(reinterpret_cast<uintptr_t>(pointer)),
          pointer,  Pointer(pointer),
          {},       0,
          0};
}

// FNV-1a, 64 bits: whether one capture is the same as another.
uint64_t Digest(const unsigned char* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash;
}

template <typename T>
T Guarded(T value) {
  return value;
}
unsigned char* Guarded(unsigned char* buffer) {
  Forwarding& f = g_forwarding;
  if (f.readGuard == nullptr || f.readGuard->Get() == nullptr) return buffer;
  f.readInto = buffer;
  if (f.fill >= 0)
    std::memset(f.readGuard->Get(), f.fill, kCaptureBytes);
  else
    std::memcpy(f.readGuard->Get(), buffer, kCaptureBytes);
  return f.readGuard->Get();
}
const unsigned char* Guarded(const unsigned char* buffer) {
  const Forwarding& f = g_forwarding;
  if (f.saveGuard == nullptr || f.saveGuard->Get() == nullptr) return buffer;
  std::memcpy(f.saveGuard->Get(), buffer, kCaptureBytes);
  return f.saveGuard->Get();
}

// One call of the dialog's, as the library gets it (the capture in a guarded buffer).
template <typename Target, typename... Values>
auto Call(Function function, const char* names, Target target, Values... values) {
  Forwarding& f = g_forwarding;
  std::string text;
  trace::AppendCall(text, FunctionName(function), names, values...);
  if (f.watch) f.watch(function, false);
  double ms = 0;
  auto result = Called(
      *f.channel, text, [&] { return target(values...); }, &ms);
  Answer answer = AnswerOf(function, result);
  answer.ms = ms;
  // A read that answered 0 leaves the dialog's earlier capture, which it may still save.
  if (f.readInto != nullptr) {
    if (result != 0) {
      std::memcpy(f.readInto, f.readGuard->Get(), kCaptureBytes);
      answer.digest = Digest(f.readInto, kCaptureBytes);
    }
    f.readInto = nullptr;
  }
  answer.call = std::move(text);
  f.answered.push_back(std::move(answer));
  if (f.watch) f.watch(function, true);
  return result;
}

}  // namespace

template <typename Target, typename... Values>
auto Forward(Function function, const char* names, Target target, Values... values) {
  return Call(function, names, target, Guarded(values)...);
}

void WithTheDialog(Channel& channel, Library& library,
                   const std::function<void(driver::Operator&)>& drive) {
  // The dialog runs here on the offscreen platform: nothing shows on the tester's display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr && !g_groupFolder.empty()) {
    const std::string runtime = g_groupFolder + "/runtime";
    if (mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  Forwarding& f = g_forwarding;
  f.target = &library;
  f.channel = &channel;
  GuardedBuffer read(GuardedBuffer::Side::End), save(GuardedBuffer::Side::End);
  f.readGuard = &read;
  f.saveGuard = &save;
  int argc = 1;
  char name[] = "varnik-dll-test";
  char* argv[] = {name, nullptr};
  const AfxRuntime runtime(argc, argv);
  CWinApp app(name);
  {
    driver::Operator dialog;
    drive(dialog);
  }
  f.readGuard = f.saveGuard = nullptr;
}

size_t CallsAnswered() { return g_forwarding.answered.size(); }

const Answer& LastAnswer() { return g_forwarding.answered.back(); }

void WatchCalls(std::function<void(Function function, bool answered)> watch) {
  g_forwarding.watch = std::move(watch);
}

GuardedBuffer* GuardReadsWith(GuardedBuffer* guard) {
  return std::exchange(g_forwarding.readGuard, guard);
}

const char* FunctionName(Function function) {
  static constexpr const char* kNames[] = {
#define CHECK_FUNCTION_NAME(result, name, parameters, arguments) #name,
      INSTRUMENT_FUNCTIONS(CHECK_FUNCTION_NAME)
#undef CHECK_FUNCTION_NAME
  };
  return kNames[static_cast<size_t>(function)];
}

std::vector<Answer> AnswersFrom(size_t from) {
  const std::vector<Answer>& answered = g_forwarding.answered;
  return from < answered.size()
             ? std::vector<Answer>(answered.begin() + static_cast<long>(from), answered.end())
             : std::vector<Answer>();
}

std::vector<Answer> AnswersSince(size_t from, Function function) {
  std::vector<Answer> answers;
  const std::vector<Answer>& answered = g_forwarding.answered;
  for (size_t i = from; i < answered.size(); ++i)
    if (answered[i].function == function) answers.push_back(answered[i]);
  return answers;
}

std::string LastFunctionSince(size_t from) {
  const std::vector<Answer>& answered = g_forwarding.answered;
  return answered.size() > from ? FunctionName(answered.back().function) : std::string();
}

void FillReads(int byte) { g_forwarding.fill = byte; }

}  // namespace check

// The functions the dialog calls, forwarded to the library under test.
extern "C" {
#define CHECK_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#define CHECK_FORWARD(result, name, parameters, arguments)                             \
  result name parameters {                                                             \
    return check::Forward(check::Function::name, #arguments,                           \
                          check::g_forwarding.target->name CHECK_ARGUMENTS arguments); \
  }
INSTRUMENT_FUNCTIONS(CHECK_FORWARD)
#undef CHECK_FORWARD
#undef CHECK_ARGUMENTS
}
