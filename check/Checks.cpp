#include "check/Checks.h"

#include <algorithm>

namespace check {

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Warn:
      return "warn";
    case Verdict::Fail:
      return "fail";
    case Verdict::Skip:
      break;
  }
  return "skip";
}

const std::vector<CheckInfo>& AllChecks() {
  static const std::vector<CheckInfo> checks = {
      {"load", "load.functions", "all 17 functions bound at load (RTLD_NOW)"},
      {"load", "load.hygiene",
       "loading keeps the numeric locale, umask, working directory, signal dispositions and "
       "standard output as they were"},
      {"closed", "USB_IsOpen.closed", "USB_IsOpen is 0 before any open"},
      {"connect", "USB_RegisterDevice.result", "answers (above 0: wait for USB_Detect)"},
      {"connect", "USB_Detect.ready", "reports ready (1) within 10 polls a second apart"},
      {"connect", "USB_Open.result",
       "1 opened; negative: no instrument; other: not opened (either way the device groups skip)"},
      {"open", "USB_IsOpen.open", "nonzero while open"},
      {"open", "USB_GetHandle.stable", "not null, the same on every call while open"},
      {"open", "USB_HW_AnalogChannels.range", "1 or 2 (warn otherwise)"},
      {"open", "USB_HW_DigitalChannels.range", "not negative (warn otherwise)"},
      {"open", "USB_HW_Frequency.range", "finite and above 0 (warn otherwise)"},
      {"open", "USB_ModelName.text",
       "readable, zero-terminated within 4096 bytes, the same on each call (null or empty: "
       "warn)"},
      {"channel-mode", "USB_ADChannel2_Enable.off",
       "answers; when it switched, USB_Active_AnalogChannels is then 1 (warn otherwise)"},
      {"channel-mode", "USB_ADChannel2_Enable.on",
       "answers; when it switched, USB_Active_AnalogChannels is then 2 (warn otherwise)"},
      {"capture", "USB_Read.end",
       "writes nothing past the end of a 2048-byte buffer that ends against an inaccessible page"},
      {"capture", "USB_Read.start",
       "writes nothing before a 2048-byte buffer that starts after an inaccessible page"},
      {"capture", "USB_Read.repeat", "five reads in a row answer, each within 100 ms (warn)"},
      {"sample-times", "UTIL_GetSampleTime.order",
       "finite, not negative, increasing and evenly stepped for every index the export asks "
       "(warn)"},
      {"save", "FILE_SaveScope.bounds",
       "reads nothing past a 2048-byte buffer that ends against an inaccessible page"},
      {"save", "FILE_SaveScope.file",
       "capture.dso, capture.dsz and a name with a space and non-ASCII letters: each written, "
       "not empty, nothing else left in the folder, no descriptor left open"},
      {"free-memory", "UTIL_GetFreeMemory.figure", "the figure, for information"},
      {"close", "USB_IsOpen.after-close", "USB_IsOpen is 0 after USB_Close"},
      {"hygiene", "calls.hygiene",
       "no call changes the numeric locale, umask, working directory or signal dispositions, "
       "or writes to standard output"},
      {"timing", "calls.timing",
       "every call's median and longest; a call over 100 ms is a warn (the dialog freezes while it "
       "runs)"},
      {"cycles", "cycles.descriptors",
       "open, read, save, close --cycles times: at most 2 more descriptors after the last cycle "
       "than after the first"},
      {"cycles", "cycles.threads", "at most 2 more threads after the last cycle than the first"},
      {"cycles", "cycles.memory", "at most 8 MB more resident memory after the last cycle"},
      {"removal", "DBT_DEVICEREMOVECOMPLETE.handle",
       "after the unplug command while open, a DBT_DEVICEREMOVECOMPLETE of type DBT_DEVTYP_HANDLE "
       "whose dbch_handle is USB_GetHandle() reaches USB_Open's window within 5 s"},
      {"removal", "USB_Open.replug",
       "after USB_Close and the plug command, the connect sequence opens the device again "
       "within 10 s"},
      {"removal", "DBT_DEVNODES_CHANGED.broadcast",
       "the library's broadcasts, for information (the harness hears of device changes from "
       "udev)"},
  };
  return checks;
}

std::vector<std::string> Groups() {
  std::vector<std::string> groups;
  for (const CheckInfo& info : AllChecks())
    if (groups.empty() || groups.back() != info.group) groups.emplace_back(info.group);
  return groups;
}

bool DeviceNeverOpened(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
    return (o.name == "USB_Open.result" && o.verdict == Verdict::Pass && o.figure != "1") ||
           (o.verdict == Verdict::Skip && o.reason.rfind(kDeviceNotOpened, 0) == 0);
  });
}

}  // namespace check
