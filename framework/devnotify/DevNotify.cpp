#include "DevNotify.h"

#include <mutex>

namespace {

std::mutex gSinkMutex;
DevNotifySink gSink = nullptr;
void* gContext = nullptr;

int Post(HWND window, UINT event, const DEV_BROADCAST_HDR* record) {
  size_t size = 0;
  if (record != nullptr) {
    size = record->dbch_size;
    if (size < sizeof(DEV_BROADCAST_HDR) || size > DEVNOTIFY_MAX_RECORD) return 0;
  }
  // Held during the call so that removing the sink waits for deliveries in flight.
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gSink == nullptr) return 0;
  gSink(gContext, window, event, record, size);
  return 1;
}

}  // namespace

extern "C" {

int DevNotifyPost(HWND window, UINT event, const DEV_BROADCAST_HDR* record) {
  if (window == nullptr) return 0;
  return Post(window, event, record);
}

int DevNotifyBroadcast(UINT event, const DEV_BROADCAST_HDR* record) {
  return Post(nullptr, event, record);
}

void DevNotifySetSink(DevNotifySink sink, void* context) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = sink;
  gContext = context;
}

}  // extern "C"
