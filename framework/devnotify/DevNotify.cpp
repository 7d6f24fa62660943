#include "DevNotify.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Waiting {
  UINT event;
  bool hasRecord;
  DEV_BROADCAST_HANDLE record;
};

struct Queue {
  bool topLevel = false;
  bool woken = false;  // the receiver was told and has not yet emptied the queue
  std::deque<Waiting> messages;
};

std::mutex gMutex;
DevNotifyWakeup gWakeup = nullptr;
void* gContext = nullptr;
std::unordered_map<HWND, Queue> gQueues;
std::vector<HWND> gTopLevels;  // in the order the windows were added

// What the receiver reads of a record, copied whatever its size claims beyond that.
Waiting Copy(UINT event, const DEV_BROADCAST_HDR* record) {
  Waiting waiting{event, false, {}};
  if (event != DBT_DEVICEREMOVECOMPLETE || record == nullptr) return waiting;
  waiting.hasRecord = true;
  std::memcpy(&waiting.record, record, sizeof(DEV_BROADCAST_HDR));
  constexpr size_t kHandleEnd = offsetof(DEV_BROADCAST_HANDLE, dbch_handle) + sizeof(HANDLE);
  if (record->dbch_size >= kHandleEnd)
    waiting.record.dbch_handle = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(record)->dbch_handle;
  return waiting;
}

// Under the lock. False when the window's queue is full.
bool Enqueue(HWND window, Queue& queue, const Waiting& message) {
  // A change of devices carries nothing, so one waiting right behind another adds nothing; behind
  // a removal it still has to come after it.
  if (message.event == DBT_DEVNODES_CHANGED && !queue.messages.empty() &&
      queue.messages.back().event == DBT_DEVNODES_CHANGED)
    return true;
  if (queue.messages.size() >= DEVNOTIFY_MAX_WAITING) return false;
  queue.messages.push_back(message);
  if (!queue.woken) {
    queue.woken = true;
    gWakeup(gContext, window);
  }
  return true;
}

}  // namespace

extern "C" {

int DevNotifyPost(HWND window, UINT event, const DEV_BROADCAST_HDR* record) {
  if (window == nullptr) return 0;
  const Waiting message = Copy(event, record);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gWakeup == nullptr) return 0;
  auto it = gQueues.find(window);
  if (it == gQueues.end()) return 0;
  return Enqueue(window, it->second, message) ? 1 : 0;
}

int DevNotifyBroadcast(UINT event, const DEV_BROADCAST_HDR* record) {
  const Waiting message = Copy(event, record);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gWakeup == nullptr) return 0;
  bool all = true;
  for (HWND window : gTopLevels) all = Enqueue(window, gQueues[window], message) && all;
  return all ? 1 : 0;
}

void DevNotifySetReceiver(DevNotifyWakeup wakeup, void* context) {
  std::lock_guard<std::mutex> lock(gMutex);
  gWakeup = wakeup;
  gContext = context;
  for (auto& [window, queue] : gQueues) {
    queue.messages.clear();
    queue.woken = false;
  }
}

void DevNotifyAddWindow(HWND window, int topLevel) {
  std::lock_guard<std::mutex> lock(gMutex);
  Queue& queue = gQueues[window];
  queue.topLevel = topLevel != 0;
  if (queue.topLevel) gTopLevels.push_back(window);
}

void DevNotifyRemoveWindow(HWND window) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gQueues.find(window);
  if (it == gQueues.end()) return;
  if (it->second.topLevel) std::erase(gTopLevels, window);
  gQueues.erase(it);
}

int DevNotifyTake(HWND window, UINT* event, DEV_BROADCAST_HANDLE* record, int* hasRecord,
                  int* more) {
  std::lock_guard<std::mutex> lock(gMutex);
  *more = 0;
  auto it = gQueues.find(window);
  if (it == gQueues.end() || it->second.messages.empty()) {
    if (it != gQueues.end()) it->second.woken = false;
    return 0;
  }
  Queue& queue = it->second;
  const Waiting message = queue.messages.front();
  queue.messages.pop_front();
  *event = message.event;
  *record = message.record;
  *hasRecord = message.hasRecord ? 1 : 0;
  *more = queue.messages.empty() ? 0 : 1;
  if (*more == 0) queue.woken = false;
  return 1;
}

}  // extern "C"
