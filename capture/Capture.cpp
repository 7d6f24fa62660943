#include "capture/Capture.h"

#include "dialog/HarnessDlg.h"
#include "instrument/InstrumentLibrary.h"

unsigned char CaptureBuffer[kCaptureBytes];
