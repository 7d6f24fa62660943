// What a program's resources look like to the framework: dialog templates, icons and the version
// block, as plain tables. The program links exactly one resource module, which defines
// AfxProgramResources(); the framework finds templates and icons there by id.
#pragma once

#include <span>

#include "WinDefs.h"

// Window styles used by templates
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;  // same bit as WS_MAXIMIZEBOX, on child windows
inline constexpr DWORD DS_SETFONT = 0x00000040u;
inline constexpr DWORD DS_MODALFRAME = 0x00000080u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;

// Button styles (low four bits of a button's style)
inline constexpr DWORD BS_PUSHBUTTON = 0x0u;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1u;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3u;
inline constexpr DWORD BS_TYPEMASK = 0xFu;

// One control of a dialog template. Positions and sizes are dialog units.
struct ControlTemplate {
  int id;
  const char* caption;
  int x, y, cx, cy;
  DWORD style;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | a BS_* type
};

struct DialogTemplate {
  UINT id;
  const char* caption;
  int x, y, cx, cy;  // client area in dialog units
  const char* fontFace;
  int fontPoints;
  DWORD style;
  DWORD exStyle;
  std::span<const ControlTemplate> controls;  // template order is tab order
};

// One image of an icon group, as XPM text (the toolkit reads it natively).
struct IconImage {
  int width, height;
  const char* const* xpm;
};

struct IconResource {
  UINT id;
  std::span<const IconImage> images;
};

struct VersionResource {
  uint16_t version[4];         // file and product version, most significant part first
  const char* fileVersion;     // "1, 0, 0, 1"
  const char* productVersion;  // "1, 0, 0, 1"
  const char* languageBlock;   // "040904B0"
  const char* companyName;
  const char* fileDescription;
  const char* internalName;
  const char* originalFilename;
  const char* productName;
  const char* legalCopyright;
};

struct ResourceModule {
  std::span<const DialogTemplate> dialogs;
  std::span<const IconResource> icons;
  const VersionResource* version;
};

// Defined by the program's resource module, not by the framework.
const ResourceModule& AfxProgramResources();

const DialogTemplate* AfxFindDialogTemplate(UINT id);
const IconResource* AfxFindIconResource(UINT id);
