// A scriptable instrument library for the dialog tests: the 17 C functions over a queue of results
// and a default per function, with an ordered log of every call and its arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "instrument/InstrumentLibrary.h"

namespace fake {

template <class T>
class Results {
 public:
  explicit Results(T fallback) : m_default(std::move(fallback)) {}
  // The next calls return these, in order; then the default again.
  void Queue(std::initializer_list<T> values) { m_queue.insert(m_queue.end(), values); }
  void SetDefault(T value) { m_default = std::move(value); }
  T Next() {
    if (m_queue.empty()) return m_default;
    T value = m_queue.front();
    m_queue.pop_front();
    return value;
  }

 private:
  std::deque<T> m_queue;
  T m_default;
};

inline const HANDLE kDeviceHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xD0D0));

struct Instrument {
  // USB_IsOpen tells the truth unless a result is scripted: open once USB_Open returned 1, closed
  // by USB_Close.
  Results<std::optional<int>> isOpen{std::nullopt};
  Results<int> registerDevice{0};
  Results<int> detect{1};
  Results<int> open{1};
  Results<HANDLE> handle{kDeviceHandle};
  Results<int> close{1};
  Results<int> isHighSpeed{1};
  Results<int> analogChannels{2};
  Results<int> digitalChannels{8};
  Results<double> frequency{100e6};
  Results<std::optional<std::string>> modelName{std::string("T417-FAKE")};
  Results<int> activeChannels{2};
  Results<int> ch2Enable{1};
  Results<int> read{1};
  Results<uint32_t> freeMemory{123456};
  Results<int> saveScope{1};
  std::function<double(int)> sampleTime = [](int i) { return i * 0.5; };
  // Bytes that a read copies into the buffer (as many as fit); none: the buffer is left alone.
  std::vector<unsigned char> readData;

  bool deviceOpen = false;
  std::vector<std::string> calls;
  // Named in the log instead of their addresses.
  HWND dialog = nullptr;
  const void* captureBuffer = nullptr;
  // Runs after each call is logged, with the call's text.
  std::function<void(const std::string&)> onCall;
};

Instrument& Lib();
// A fresh instrument: defaults, empty log, nothing open.
void Reset();
// The log without the calls whose text starts with `prefix`.
std::vector<std::string> CallsWithout(const std::string& prefix);

}  // namespace fake
