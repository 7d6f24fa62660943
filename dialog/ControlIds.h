// Resource and control identifiers of the main dialog.
#pragma once

#include "framework/WinDefs.h"

inline constexpr UINT IDD_MAIN = 102;
inline constexpr UINT IDR_MAINFRAME = 128;

// IDOK (1) is the window system's own.
inline constexpr int IDC_CONNECT = 1000;
inline constexpr int IDC_DISCONNECT = 1001;
inline constexpr int IDC_READ_USB = 1002;
inline constexpr int IDC_DEVICE_INFO = 1003;
inline constexpr int IDC_FREE_MEM = 1004;
inline constexpr int IDC_SAVE_DSO = 1005;
inline constexpr int IDC_SAVE_DSZ = 1006;
inline constexpr int IDC_SAVE_TXT = 1007;
inline constexpr int IDC_AUTO_CONNECT = 1008;
inline constexpr int IDC_CH2_ENABLE = 1009;
