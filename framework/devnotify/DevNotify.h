/* Device-change notifications from any thread to the windows of a running dialog program.
 *
 * An instrument library (or the framework's own system monitor) posts WM_DEVICECHANGE with an event
 * type and an optional DEV_BROADCAST_* record. The message waits in the receiving window's queue
 * and is delivered later on the program's user-interface thread, through the window's routing
 * table. Plain C, no toolkit in the interface. */
#ifndef FRAMEWORK_DEVNOTIFY_H
#define FRAMEWORK_DEVNOTIFY_H

#include <stddef.h>

#include "../WinDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most messages that wait for one window; past it a post is refused. */
#define DEVNOTIFY_MAX_WAITING 10000u

/* Posts to one window (the handle a program gave the library). Returns 1 when the message waits
 * for the window (or, for DBT_DEVNODES_CHANGED, when the newest waiting message is one too: it
 * carries nothing, so the two are one; never across a removal or anything else); 0 when no user
 * interface is listening, the window does not exist, or its queue already holds
 * DEVNOTIFY_MAX_WAITING messages (nothing waiting is lost). Of the record only what the receiver
 * reads is copied, before the call returns: for DBT_DEVICEREMOVECOMPLETE the header, and the handle
 * of a DEV_BROADCAST_HANDLE when dbch_size says the record reaches it; any other event is delivered
 * with no record. A window gone by the time the message arrives is skipped. */
int DevNotifyPost(HWND window, UINT event, const DEV_BROADCAST_HDR* record);

/* Posts to every top-level window, as the system does for DBT_DEVNODES_CHANGED. Returns 1 when
 * every window took it, 0 when one refused it or no user interface is listening. */
int DevNotifyBroadcast(UINT event, const DEV_BROADCAST_HDR* record);

/* The receiving side, for the framework. `wakeup` is called on the posting thread when a window's
 * queue goes from empty to waiting; the receiver then takes messages on its own thread until
 * DevNotifyTake says no more wait. Installing NULL stops listening and drops every queue; it
 * returns once no call into the previous wakeup is running. */
typedef void (*DevNotifyWakeup)(void* context, HWND window);
void DevNotifySetReceiver(DevNotifyWakeup wakeup, void* context);

/* Windows that posts may reach; a removed window's waiting messages are dropped. */
void DevNotifyAddWindow(HWND window, int topLevel);
void DevNotifyRemoveWindow(HWND window);

/* Takes the oldest message waiting for `window`: 1 with the event and the record copy (a zeroed
 * record with hasRecord 0 when there is none), 0 when none waits. `more` is set to whether others
 * still wait. */
int DevNotifyTake(HWND window, UINT* event, DEV_BROADCAST_HANDLE* record, int* hasRecord,
                  int* more);

#ifdef __cplusplus
}
#endif

#endif
