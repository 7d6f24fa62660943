/* A library under test with odd answers, for the tracer: a model name that is not clean text, a
 * frequency that is not a number, a null handle, results outside the usual ones, a read that
 * fills the buffer with a known pattern, and a call into one of its own exported functions. A null
 * handle and a full-speed link are the defaults' answers (InstrumentDefaults.c). */
#include <errno.h>
#include <math.h>

#include "instrument/InstrumentLibrary.h"

int USB_IsOpen(void) { return -7; }
int USB_RegisterDevice(void) { return 2147483647; }
int USB_Detect(int reserved) { return reserved - 1; }
int USB_Open(HWND window, int reserved) { return window == 0 ? -1 : reserved; }
int USB_Close(void) {
  errno = ENODEV; /* what the library leaves in errno is the caller's to see */
  return 0;
}
int USB_HW_AnalogChannels(void) { return -2147483647 - 1; }
int USB_HW_DigitalChannels(void) { return 64; }
double USB_HW_Frequency(void) { return NAN; }
const char* USB_ModelName(void) { return "T417 \"lab\"\t\xb5\xc2\xb5 \xe2\x82\xac\x01\\"; }
/* Calls itself through the exported name, as some libraries do. */
int USB_Active_AnalogChannels(void) { return USB_ADChannel2_Enable(USB_HW_DigitalChannels() / 32); }
int USB_ADChannel2_Enable(int enable) { return enable; }
int USB_Read(unsigned char* buffer, int length) {
  for (int i = 0; i < length; ++i) buffer[i] = (unsigned char)(i * 3);
  return length > 0;
}
double UTIL_GetSampleTime(int index) { return index * 0.1; }
uint32_t UTIL_GetFreeMemory(void) { return 4294967295u; }
int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  (void)buffer;
  (void)frequency;
  return fileName == 0 ? 0 : length + activeChannels;
}
