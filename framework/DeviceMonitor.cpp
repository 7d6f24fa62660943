/*
 * Turns udev's USB plug and unplug events into device-change broadcasts: a socket notifier on the
 * monitor's descriptor runs Drain from the event loop, which posts them.
 */
#include "DeviceMonitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

#include "devnotify/DevNotify.h"

std::unique_ptr<DeviceMonitor> DeviceMonitor::Start() {
  udev* context = udev_new();
  if (context == nullptr) return nullptr;
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  // The filter is set before receiving is enabled, so that events of other subsystems are not
  // queued. If a step fails, what was acquired is released and the caller gets null.
  if (monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    udev_unref(context);
    return nullptr;
  }
  return std::unique_ptr<DeviceMonitor>(new DeviceMonitor(context, monitor));
}

DeviceMonitor::DeviceMonitor(udev* context, udev_monitor* monitor)
    : m_udev(context),
      m_monitor(monitor),
      m_notifier(
          std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read)) {
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

DeviceMonitor::~DeviceMonitor() {
  // The notifier watches the monitor's descriptor, so it goes before the monitor that closes it.
  m_notifier.reset();
  udev_monitor_unref(m_monitor);
  udev_unref(m_udev);
}

void DeviceMonitor::Drain() {
  bool changed = false;
  // Reads until no event is waiting; each device received carries a reference to release here.
  // Actions such as "change" are consumed without a broadcast.
  while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
    const char* action = udev_device_get_action(device);
    if (action != nullptr &&
        (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
      changed = true;
    udev_device_unref(device);
  }
  // One broadcast for a burst of events, through the same queue as library posts.
  if (changed) DevNotifyBroadcast(DBT_DEVNODES_CHANGED, nullptr);
}
