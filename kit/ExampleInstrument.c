/* An instrument library that keeps everything the harness relies on: a vendor's starting point.
 * Build it against the installed kit alone:
 *
 *     cc -shared -fPIC -o libvarnik_t417.so ExampleInstrument.c \
 *        $(pkg-config --cflags --libs varnik-dll-test) -pthread
 *
 * Its "instrument" is a bench file: while the file that VARNIK_EXAMPLE_BENCH names exists, the
 * instrument is pulled out. Every call looks at the file itself, so the bench commands
 *
 *     --unplug-command 'touch FILE' --plug-command 'rm -f FILE'
 *
 * return once the library can see the change; a thread of the library's watches it as a real
 * library's watches the bus, and posts the removal and the arrival to the dialog. A real library
 * replaces Present() with its device, and keeps the rest of the contract as it stands here. */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"

enum { kAnalogChannels = 2, kDigitalChannels = 0 };
static const double kFrequencyHz = 100e6;
static const char kModel[] = "T417 example";

/* What the dialog's calls and the watching thread share. All calls come from the dialog's
 * thread, one at a time; the watcher only reads what they set. */
static _Atomic int g_open = 0;
static _Atomic(HWND) g_window = NULL;
static int g_secondChannel = 1;
static unsigned g_captures = 0;
/* The open device's handle: what USB_GetHandle answers and what the removal names. */
static char g_device;

/* Whether the instrument is plugged in: no bench file, or none there. */
static int Present(void) {
  const char* bench = getenv("VARNIK_EXAMPLE_BENCH");
  struct stat st;
  return bench == NULL || stat(bench, &st) != 0;
}

/* Tells the dialog of a change it did not cause: the removal of the open device names the
 * handle USB_GetHandle answers, and every change is broadcast, so that Auto Connect tries again
 * after an arrival. */
static void* WatchBench(void* unused) {
  (void)unused;
  int present = Present();
  for (;;) {
    usleep(10000);
    const int now = Present();
    if (now == present) continue;
    present = now;
    if (!now && g_open) {
      DEV_BROADCAST_HANDLE removal;
      memset(&removal, 0, sizeof removal);
      removal.dbch_size = sizeof removal;
      removal.dbch_devicetype = DBT_DEVTYP_HANDLE;
      removal.dbch_handle = USB_GetHandle();
      DevNotifyPost(g_window, DBT_DEVICEREMOVECOMPLETE, (const DEV_BROADCAST_HDR*)&removal);
    }
    DevNotifyBroadcast(DBT_DEVNODES_CHANGED, NULL);
  }
  return NULL;
}

/* The watcher runs from the load on, and only where there is a bench to watch. */
__attribute__((constructor)) static void StartWatching(void) {
  pthread_t thread;
  if (getenv("VARNIK_EXAMPLE_BENCH") != NULL &&
      pthread_create(&thread, NULL, WatchBench, NULL) == 0)
    pthread_detach(thread);
}

/* Nonzero from a successful open until USB_Close, a pull-out between included: the dialog
 * ignores the removal of a device it is told is closed, and would show it connected. */
int USB_IsOpen(void) { return g_open; }

/* Above 0: the dialog waits for USB_Detect to say ready, which Auto Connect needs on an arrival. */
int USB_RegisterDevice(void) { return 1; }

int USB_Detect(int reserved) {
  (void)reserved;
  return Present() ? 1 : 0;
}

int USB_Open(HWND window, int reserved) {
  (void)reserved;
  if (!Present()) return -1; /* no instrument */
  g_window = window;
  g_open = 1;
  return 1;
}

HANDLE USB_GetHandle(void) { return g_open ? (HANDLE)&g_device : NULL; }

int USB_Close(void) {
  g_open = 0;
  return 1;
}

int USB_IsHighSpeed(void) { return 1; }
int USB_HW_AnalogChannels(void) { return kAnalogChannels; }
int USB_HW_DigitalChannels(void) { return kDigitalChannels; }
double USB_HW_Frequency(void) { return kFrequencyHz; }
const char* USB_ModelName(void) { return kModel; }
int USB_Active_AnalogChannels(void) { return g_secondChannel ? 2 : 1; }

int USB_ADChannel2_Enable(int enable) {
  g_secondChannel = enable != 0;
  return 1;
}

/* Writes all `length` bytes and nothing else: a ramp that moves on with every capture (so no
 * two are the same), with two channels as channel-1/channel-2 pairs. */
int USB_Read(unsigned char* buffer, int length) {
  if (!g_open || !Present() || buffer == NULL || length <= 0) return 0;
  ++g_captures;
  for (int i = 0; i < length; ++i) {
    const unsigned step = g_secondChannel ? (unsigned)i / 2U : (unsigned)i;
    const unsigned char ramp = (unsigned char)(step + 7U * g_captures);
    buffer[i] = g_secondChannel && i % 2 == 1 ? (unsigned char)(255U - ramp) : ramp;
  }
  return 1;
}

/* Evenly stepped, increasing: a sample each period of the hardware's frequency. */
double UTIL_GetSampleTime(int index) { return index * (1e6 / kFrequencyHz); }

uint32_t UTIL_GetFreeMemory(void) { return 64U * 1024U * 1024U; }

/* The file form follows from the name; this one writes a short header and the bytes as they
 * are for both (a real library writes its own forms). Reads `length` bytes of the buffer, no
 * more, and leaves nothing open. */
int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  if (buffer == NULL || length <= 0 || fileName == NULL) return 0;
  FILE* file = fopen(fileName, "wb");
  if (file == NULL) return 0;
  const int header = fprintf(file, "%s\nchannels %d\nfrequency %.17g\nbytes %d\n", kModel,
                             activeChannels, frequency, length);
  const size_t written = fwrite(buffer, 1, (size_t)length, file);
  const int closed = fclose(file);
  return header > 0 && written == (size_t)length && closed == 0;
}
