/* Another libvarnik_t417.so, in plain C: a stand-in for a vendor's library or a library under
 * test. It leaves "alt-instrument.log" in the current directory with each call it receives, so a
 * test can tell which library the program loaded; the functions it leaves out answer 0
 * (InstrumentDefaults.c). Linked with WithoutFreeMemory.map it lacks one function; built with
 * ALT_CALLS_ITSELF_AT_LOAD or ALT_THREAD_AT_LOAD, it calls its own functions while it loads. */
#include <stdio.h>

#include "instrument/InstrumentLibrary.h"

static void Note(const char* call) {
  FILE* log = fopen("alt-instrument.log", "a");
  if (log != NULL) {
    fprintf(log, "%s\n", call);
    fclose(log);
  }
}

int USB_IsOpen(void) {
  Note("USB_IsOpen");
  return 0;
}
int USB_RegisterDevice(void) {
  Note("USB_RegisterDevice");
  return 0;
}
int USB_Open(HWND window, int reserved) {
  (void)window;
  (void)reserved;
  Note("USB_Open");
  return -1;
}
int USB_IsHighSpeed(void) { return 1; }
int USB_HW_AnalogChannels(void) { return 1; }
double USB_HW_Frequency(void) { return 1e6; }
const char* USB_ModelName(void) { return "ALT"; }
int USB_Active_AnalogChannels(void) { return 1; }
double UTIL_GetSampleTime(int index) { return index; }
uint32_t UTIL_GetFreeMemory(void) {
  Note("UTIL_GetFreeMemory");
  return 1024;
}

/* Libraries that call into the instrument library's names while they are being loaded: from
 * their constructor, or from a thread the constructor starts and waits for. */
#if defined(ALT_CALLS_ITSELF_AT_LOAD)
__attribute__((constructor)) static void CallAtLoad(void) { (void)USB_IsOpen(); }
#elif defined(ALT_THREAD_AT_LOAD)
#include <pthread.h>
static void* Poll(void* unused) {
  (void)unused;
  (void)USB_Detect(0);
  return NULL;
}
__attribute__((constructor)) static void StartThreadAtLoad(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, Poll, NULL) == 0) pthread_join(thread, NULL);
}
#endif
