/* Window-system words shared by the framework, the device-notification library and instrument
 * libraries. Plain C so that a vendor's library can include it. The numeric values are the ones the
 * original window system used, so that code written against it reads and behaves the same. */
#ifndef FRAMEWORK_WINDEFS_H
#define FRAMEWORK_WINDEFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL; /* 32-bit flag, 0 or 1 */
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef void* HANDLE;
typedef struct WindowHandle* HWND;
typedef struct IconHandle* HICON;
typedef void* HDEVNOTIFY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Window messages */
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_DEVICECHANGE 0x0219

#define ICON_SMALL 0
#define ICON_BIG 1

/* Notifications and commands */
#define BN_CLICKED 0
#define IDOK 1
#define IDCANCEL 2
#define ID_HELP 0xE146 /* 57670: the framework's standard Help command */

/* Check boxes */
#define BST_UNCHECKED 0
#define BST_CHECKED 1

/* Message boxes */
#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_ICONMASK 0x000000F0u

/* Device-change events and records */
#define DBT_DEVNODES_CHANGED 0x0007
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_HANDLE 0x00000006

typedef struct DEV_BROADCAST_HDR {
  DWORD dbch_size; /* size of the whole record in bytes */
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR;

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

typedef struct DEV_BROADCAST_HANDLE {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
  HANDLE dbch_handle;
  HDEVNOTIFY dbch_hdevnotify;
  GUID dbch_eventguid;
  LONG dbch_nameoffset;
  BYTE dbch_data[1];
} DEV_BROADCAST_HANDLE;

#ifdef __cplusplus
#define MAKEWPARAM(lo, hi)                                               \
  static_cast<WPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) | \
                      (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16))
#define LOWORD(v) static_cast<uint16_t>(static_cast<uintptr_t>(v) & 0xFFFF)
#define HIWORD(v) static_cast<uint16_t>((static_cast<uintptr_t>(v) >> 16) & 0xFFFF)
#else
#define MAKEWPARAM(lo, hi) \
  ((WPARAM)(((uint32_t)(uint16_t)(lo)) | (((uint32_t)(uint16_t)(hi)) << 16)))
#define LOWORD(v) ((uint16_t)((uintptr_t)(v)&0xFFFF))
#define HIWORD(v) ((uint16_t)(((uintptr_t)(v) >> 16) & 0xFFFF))
#endif

#ifdef __cplusplus
}
#endif

#endif
