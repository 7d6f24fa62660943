/* The instrument library's interface: 17 flat functions with C linkage, imported by name. The
 * program links libvarnik_t417.so when it loads; any library of that name that exports these
 * symbols can stand in for it. All calls come from the user-interface thread, one at a time.
 * `int` is 32 bits. */
#ifndef INSTRUMENT_INSTRUMENTLIBRARY_H
#define INSTRUMENT_INSTRUMENTLIBRARY_H

#include <stdint.h>

#include "framework/WinDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 17 functions, listed once: X(result, name, (parameters), (arguments)). The declarations
 * below are made from it, and so are the tracer's resolver and forwarders and the simulator's
 * names, so that a function cannot be missing or misspelt in any of them. */
#define INSTRUMENT_FUNCTIONS(X)                                                                  \
  /* Nonzero while a device is open. */                                                          \
  X(int, USB_IsOpen, (void), ())                                                                 \
  /* Above 0: wait until USB_Detect reports the device ready before opening; otherwise no        \
   * wait. */                                                                                    \
  X(int, USB_RegisterDevice, (void), ())                                                         \
  /* 1: ready to open; other values: not yet. The argument is always 0. */                       \
  X(int, USB_Detect, (int reserved), (reserved))                                                 \
  /* 1: opened; other non-negative: not opened; negative: no instrument found. The window        \
   * receives WM_DEVICECHANGE for the removal of the device. The second argument is always 0. */ \
  X(int, USB_Open, (HWND window, int reserved), (window, reserved))                              \
  /* The handle of the open device, as removal broadcasts name it. */                            \
  X(HANDLE, USB_GetHandle, (void), ())                                                           \
  /* Closes the open device; the result carries nothing the program uses. */                     \
  X(int, USB_Close, (void), ())                                                                  \
  /* 0: the link runs at USB full speed. */                                                      \
  X(int, USB_IsHighSpeed, (void), ())                                                            \
  /* Analog channels of the instrument; 1 for a one-channel instrument. */                       \
  X(int, USB_HW_AnalogChannels, (void), ())                                                      \
  /* Digital channels of the instrument. */                                                      \
  X(int, USB_HW_DigitalChannels, (void), ())                                                     \
  /* Hardware frequency in Hz. */                                                                \
  X(double, USB_HW_Frequency, (void), ())                                                        \
  /* Zero-terminated model name owned by the library, read at once. */                           \
  X(const char*, USB_ModelName, (void), ())                                                      \
  /* Active analog channels; 2: a capture holds channel-1/channel-2 byte pairs. */               \
  X(int, USB_Active_AnalogChannels, (void), ())                                                  \
  /* Switches the second analog channel on (1) or off (0); nonzero: switched. */                 \
  X(int, USB_ADChannel2_Enable, (int enable), (enable))                                          \
  /* Reads one capture of `length` bytes; nonzero: the buffer holds a new capture. */            \
  X(int, USB_Read, (unsigned char* buffer, int length), (buffer, length))                        \
  /* Time of sample `index` in microseconds. */                                                  \
  X(double, UTIL_GetSampleTime, (int index), (index))                                            \
  /* Free memory in bytes, as the library counts it. */                                          \
  X(uint32_t, UTIL_GetFreeMemory, (void), ())                                                    \
  /* Writes a capture to the named file; the file form follows from the name. */                 \
  X(int, FILE_SaveScope,                                                                         \
    (const unsigned char* buffer, int length, int activeChannels, double frequency,              \
     const char* fileName),                                                                      \
    (buffer, length, activeChannels, frequency, fileName))

#define INSTRUMENT_DECLARE(result, name, parameters, arguments) result name parameters;
INSTRUMENT_FUNCTIONS(INSTRUMENT_DECLARE)
#undef INSTRUMENT_DECLARE

/* How many functions the table holds, for the messages that give the count. */
/* NOLINTNEXTLINE(bugprone-macro-parentheses): a term of the sum below */
#define INSTRUMENT_COUNT_ONE(result, name, parameters, arguments) +1
enum { kInstrumentFunctionCount = 0 INSTRUMENT_FUNCTIONS(INSTRUMENT_COUNT_ONE) };
#undef INSTRUMENT_COUNT_ONE

#ifdef __cplusplus
}
#endif

#endif
