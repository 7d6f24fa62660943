/* Calls the library through the tracer, which it links as the harness does: "open" opens, "read"
 * reads a capture and saves it, "open-read" does both, "open-reads [FILE]" opens and reads and
 * saves six times (to FILE, or /dev/null). The tests give it a library that hangs or crashes in the
 * call, or breaks the contract. */
#include <stdio.h>
#include <string.h>

#include "instrument/InstrumentLibrary.h"

int main(int argc, char** argv) {
  static unsigned char capture[2048];
  if (argc < 2 || argc > 3) return 2;
  if (strcmp(argv[1], "open") == 0) return USB_Open((HWND)0x100, 0) == 1 ? 0 : 1;
  if (strcmp(argv[1], "open-failed-read") == 0 && argc == 3) {
    /* A capture held from before, a read that fails, and the capture saved. */
    memset(capture, 0x11, sizeof capture);
    if (USB_Open((HWND)0x100, 0) != 1 || USB_Read(capture, sizeof capture) != 0) return 1;
    return FILE_SaveScope(capture, sizeof capture, 2, 1e8, argv[2]) == 1 ? 0 : 1;
  }
  if (strcmp(argv[1], "open-reads") == 0) {
    if (USB_Open((HWND)0x100, 0) != 1) return 1;
    for (int i = 0; i < 6; ++i)
      if (USB_Read(capture, sizeof capture) == 0 ||
          FILE_SaveScope(capture, sizeof capture, 2, 1e8, argc == 3 ? argv[2] : "/dev/null") < 0)
        return 1;
    return 0;
  }
  if (strcmp(argv[1], "open-read") == 0 && USB_Open((HWND)0x100, 0) != 1) return 1;
  if (strcmp(argv[1], "read") == 0 || strcmp(argv[1], "open-read") == 0) {
    if (USB_Read(capture, sizeof capture) == 0) return 1;
    return FILE_SaveScope(capture, sizeof capture, 2, 1e8, "/dev/null") >= 0 ? 0 : 1;
  }
  return 2;
}
