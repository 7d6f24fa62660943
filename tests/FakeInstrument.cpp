/*
 * Stands in for the instrument library by logging each C call as text and answering from one
 * shared heap object that tests script through Lib(). Each function logs first and fetches its
 * result afterwards, so an onCall hook can still queue or change what that very call returns. Open
 * and close also keep a deviceOpen flag, which USB_IsOpen reports unless a result is scripted.
 */
#include "tests/FakeInstrument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/Format.h"

namespace fake {
namespace {

Instrument* gInstrument = new Instrument();
std::string gModelName;

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

void Log(std::string call) {
  gInstrument->calls.push_back(call);
  if (gInstrument->onCall) gInstrument->onCall(call);
}

}  // namespace

Instrument& Lib() { return *gInstrument; }

// References obtained from Lib() before this dangle afterwards, so fetch a new one.
void Reset() {
  delete gInstrument;
  gInstrument = new Instrument();
}

std::vector<std::string> CallsWithout(const std::string& prefix) {
  std::vector<std::string> kept;
  for (const std::string& call : gInstrument->calls)
    if (call.rfind(prefix, 0) != 0) kept.push_back(call);
  return kept;
}

}  // namespace fake

using fake::Lib;
using fake::Log;

extern "C" {

int USB_IsOpen(void) {
  Log("USB_IsOpen()");
  const std::optional<int> scripted = Lib().isOpen.Next();
  // A scripted value overrides this one answer and leaves deviceOpen as it was.
  return scripted ? *scripted : (Lib().deviceOpen ? 1 : 0);
}

int USB_RegisterDevice(void) {
  Log("USB_RegisterDevice()");
  return Lib().registerDevice.Next();
}

int USB_Detect(int reserved) {
  Log("USB_Detect(" + std::to_string(reserved) + ")");
  return Lib().detect.Next();
}

int USB_Open(HWND window, int reserved) {
  Log("USB_Open(" + (window == Lib().dialog ? std::string("dlg") : fake::Pointer(window)) + "," +
      std::to_string(reserved) + ")");
  const int result = Lib().open.Next();
  // Any result other than 1 leaves the flag unchanged.
  if (result == 1) Lib().deviceOpen = true;
  return result;
}

HANDLE USB_GetHandle(void) {
  Log("USB_GetHandle()");
  return Lib().handle.Next();
}

int USB_Close(void) {
  Log("USB_Close()");
  // Cleared whatever result is scripted, so a failing close still reads as closed.
  Lib().deviceOpen = false;
  return Lib().close.Next();
}

int USB_IsHighSpeed(void) {
  Log("USB_IsHighSpeed()");
  return Lib().isHighSpeed.Next();
}

int USB_HW_AnalogChannels(void) {
  Log("USB_HW_AnalogChannels()");
  return Lib().analogChannels.Next();
}

int USB_HW_DigitalChannels(void) {
  Log("USB_HW_DigitalChannels()");
  return Lib().digitalChannels.Next();
}

double USB_HW_Frequency(void) {
  Log("USB_HW_Frequency()");
  return Lib().frequency.Next();
}

const char* USB_ModelName(void) {
  Log("USB_ModelName()");
  const std::optional<std::string> name = Lib().modelName.Next();
  if (!name) return nullptr;
  // The copy outlives this function, keeping the returned pointer valid until a later call assigns
  // another name.
  fake::gModelName = *name;
  return fake::gModelName.c_str();
}

int USB_Active_AnalogChannels(void) {
  Log("USB_Active_AnalogChannels()");
  return Lib().activeChannels.Next();
}

int USB_ADChannel2_Enable(int enable) {
  Log("USB_ADChannel2_Enable(" + std::to_string(enable) + ")");
  return Lib().ch2Enable.Next();
}

int USB_Read(unsigned char* buffer, int length) {
  Log("USB_Read(" +
      (buffer == Lib().captureBuffer ? std::string("CaptureBuffer") : fake::Pointer(buffer)) + "," +
      std::to_string(length) + ")");
  const auto& data = Lib().readData;
  // Testing length first matters because a negative one would become huge as size_t. With 4 bytes
  // of readData and length 10, 4 are copied, even when the scripted result reports failure.
  if (!data.empty() && buffer != nullptr && length > 0)
    std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), static_cast<size_t>(length)));
  return Lib().read.Next();
}

double UTIL_GetSampleTime(int index) {
  Log("UTIL_GetSampleTime(" + std::to_string(index) + ")");
  return Lib().sampleTime(index);
}

uint32_t UTIL_GetFreeMemory(void) {
  Log("UTIL_GetFreeMemory()");
  return Lib().freeMemory.Next();
}

int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  // The temporary from Pointer lives until the whole Log statement ends, so its c_str() stays
  // valid during formatting.
  Log(AfxFormat("FILE_SaveScope(%s,%d,%d,%.1f,%s)",
                buffer == Lib().captureBuffer ? "CaptureBuffer" : fake::Pointer(buffer).c_str(),
                length, activeChannels, frequency, fileName));
  return Lib().saveScope.Next();
}

}  // extern "C"
