// The system's side of device changes: USB devices plugged in or pulled out become
// DBT_DEVNODES_CHANGED for every top-level window.
#pragma once

#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

class DeviceMonitor {
 public:
  // Null where udev cannot be reached (containers, CI): the program then simply hears nothing.
  static std::unique_ptr<DeviceMonitor> Start();
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

 private:
  DeviceMonitor(udev* context, udev_monitor* monitor);
  void Drain();

  udev* m_udev;
  udev_monitor* m_monitor;
  std::unique_ptr<QSocketNotifier> m_notifier;
};
