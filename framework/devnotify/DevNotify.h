/* Device-change notifications from any thread to the windows of a running dialog program.
 *
 * An instrument library (or the framework's own system monitor) posts WM_DEVICECHANGE with an event
 * type and an optional DEV_BROADCAST_* record. The record is copied before this call returns, so
 * the caller may reuse it at once; the message is delivered later on the program's user-interface
 * thread, through the receiving window's routing table. Plain C, no toolkit in the interface. */
#ifndef FRAMEWORK_DEVNOTIFY_H
#define FRAMEWORK_DEVNOTIFY_H

#include <stddef.h>

#include "../WinDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest record accepted; real broadcast records are a few hundred bytes. */
#define DEVNOTIFY_MAX_RECORD 4096u

/* Posts to one window (the handle a program gave the library). Returns 1 when the message was
 * queued for a running user interface, 0 when no interface is listening or the record is malformed
 * (dbch_size smaller than the header or above DEVNOTIFY_MAX_RECORD). A null record is delivered as
 * a null record address. A window that no longer exists when the message arrives is skipped. */
int DevNotifyPost(HWND window, UINT event, const DEV_BROADCAST_HDR* record);

/* Posts to every top-level window, as the system does for DBT_DEVNODES_CHANGED. Same results. */
int DevNotifyBroadcast(UINT event, const DEV_BROADCAST_HDR* record);

/* The receiving side, installed by the framework. `window` is NULL for a broadcast; `record` points
 * at `size` bytes valid only during the call (NULL and 0 for no record); the sink copies them. The
 * sink is called on the posting thread. */
typedef void (*DevNotifySink)(void* context, HWND window, UINT event, const void* record,
                              size_t size);

/* Installs the sink (NULL removes it). Returns once no call into the previous sink is running. */
void DevNotifySetSink(DevNotifySink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif
