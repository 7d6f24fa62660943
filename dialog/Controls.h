// The main dialog's controls in template order (the tab order): id, caption and kind, once. The
// template (res/) takes its captions from here, the scenario language names the controls by
// them and the explorer draws its clicks from them.
#pragma once

#include <string_view>

#include "dialog/ControlIds.h"

struct DialogControl {
  int id;
  const char* caption;
  bool checkBox;
};

inline constexpr DialogControl kDialogControls[] = {
    {IDOK, "OK", false},
    {IDC_CONNECT, "Connect", false},
    {IDC_DISCONNECT, "Disconnect", false},
    {IDC_READ_USB, "Read USB", false},
    {IDC_DEVICE_INFO, "Device Info.", false},
    {IDC_FREE_MEM, "Get Free Mem", false},
    {IDC_SAVE_DSO, "Save .DSO", false},
    {IDC_SAVE_DSZ, "Save .DSZ", false},
    {IDC_SAVE_TXT, "Save .TXT", false},
    {IDC_AUTO_CONNECT, "Auto Connect", true},
    {IDC_CH2_ENABLE, "CH2 Enable", true},
};

// The control of `id`; a control the table lacks does not compile where it is asked for in a
// constant expression.
constexpr const DialogControl& DialogControlOf(int id) {
  for (const DialogControl& control : kDialogControls)
    if (control.id == id) return control;
  throw "no such control";  // NOLINT(hicpp-exception-baseclass): a compile-time refusal
}

// A caption without a mnemonic is also the control's name in the accessibility tree, which is how
// the scenario language and the explorer's scenarios name it.
constexpr bool NoMnemonics() {
  for (const DialogControl& control : kDialogControls)
    if (std::string_view(control.caption).find('&') != std::string_view::npos) return false;
  return true;
}
static_assert(NoMnemonics(), "a caption with a mnemonic needs its name made without it");
