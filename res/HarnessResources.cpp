// The program's resources: the main dialog's template, the application icon and the version block.
#include "dialog/ControlIds.h"
#include "framework/Resources.h"

namespace {

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefaultButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

// Template order is tab order.
constexpr ControlTemplate kMainControls[] = {
    {IDOK, "OK", 200, 7, 50, 14, kDefaultButton},
    {IDC_CONNECT, "Connect", 7, 7, 50, 14, kButton},
    {IDC_DISCONNECT, "Disconnect", 63, 7, 50, 14, kButton},
    {IDC_READ_USB, "Read USB", 7, 28, 50, 14, kButton},
    {IDC_DEVICE_INFO, "Device Info.", 62, 28, 50, 14, kButton},
    {IDC_FREE_MEM, "Get Free Mem", 7, 123, 50, 14, kButton},
    {IDC_SAVE_DSO, "Save .DSO", 7, 49, 50, 14, kButton},
    {IDC_SAVE_DSZ, "Save .DSZ", 63, 49, 50, 14, kButton},
    {IDC_SAVE_TXT, "Save .TXT", 7, 69, 50, 14, kButton},
    {IDC_AUTO_CONNECT, "Auto Connect", 189, 39, 61, 10, kCheckBox},
    {IDC_CH2_ENABLE, "CH2 Enable", 189, 56, 61, 10, kCheckBox},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_MAIN, "VARNIK DLL Test", 0, 0, 257, 200, "MS Sans Serif", 8,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     WS_EX_APPWINDOW, kMainControls},
};

#include "IconImages.inc"

constexpr IconImage kMainframeImages[] = {{32, 32, kIcon32}, {16, 16, kIcon16}};
constexpr IconResource kIcons[] = {{IDR_MAINFRAME, kMainframeImages}};

constexpr VersionResource kVersion = {
    {1, 0, 0, 1},         "1, 0, 0, 1",
    "1, 0, 0, 1",         "040904B0",
    "Harness developers", "Test harness for the T417 USB oscilloscope library",
    "varnik-dll-test",    "varnik-dll-test",
    "VARNIK DLL Test",    "Free to use for testing the instrument and its library",
};

constexpr ResourceModule kModule = {kDialogs, kIcons, &kVersion};

}  // namespace

const ResourceModule& AfxProgramResources() { return kModule; }
