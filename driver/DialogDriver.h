// The main dialog driven as an operator drives it, on whatever platform the toolkit runs (the
// offscreen one for the checker): clicks on its controls, its timer and the device changes that
// reach it, with the message boxes it shows recorded instead of shown. Needs the toolkit set up
// (AfxRuntime) and an application object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Afx.h"

namespace driver {

struct Box {
  std::string text, caption;
  UINT type = 0;
};

// A WM_DEVICECHANGE that reached the dialog, its record copied as far as it goes.
struct DeviceChange {
  UINT event = 0;
  bool hasRecord = false;
  DEV_BROADCAST_HANDLE record{};
  bool ours = false;  // sent by DeviceChange() below, not posted by the library or the system
};

class Operator {
 public:
  Operator();
  ~Operator();
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // Whether the dialog was created (its OnInitDialog ran).
  bool Created() const;
  HWND Window() const;
  // A click on the control, as a pointer's: a disabled control takes none (false).
  bool Click(int id);
  bool Enabled(int id) const;
  bool Checked(int id) const;
  // A WM_DEVICECHANGE sent to the dialog, as the system sends one.
  void SendDeviceChange(UINT event, const void* record);
  // Runs the dialog's event loop until `done` says so or `ms` have passed (its timer ticks and
  // the library's posts arrive as they would); whether `done` said so.
  bool RunUntil(int ms, const std::function<bool()>& done);
  // With the timers held, the event loop runs no timer: the dialog's timer ticks only by Tick(),
  // at once, so that a session takes the library's time and not the clock's.
  void HoldTimers() { m_timersHeld = true; }
  // One tick of the dialog's detection timer, as the window system makes it, when it is armed.
  bool Tick();
  bool TimerArmed() const;

  std::vector<Box> boxes;
  std::vector<DeviceChange> changes;

 private:
  class Watched;
  std::unique_ptr<Watched> m_dialog;
  MessageBoxPresenter m_previous;
  bool m_timersHeld = false;
};

}  // namespace driver
