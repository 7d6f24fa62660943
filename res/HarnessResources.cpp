// The program's resources: the main dialog's template, the application icon and the version block.
#include <iterator>

#include "dialog/Controls.h"
#include "framework/Resources.h"

namespace {

// WS_TABSTOP is in all three styles, so the tab order runs through every control of the template.
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefaultButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

// Template order is tab order; the captions and kinds are the controls' table's.
constexpr ControlTemplate kMainControls[] = {
    {IDOK, DialogControlOf(IDOK).caption, 200, 7, 50, 14, kDefaultButton},
    {IDC_CONNECT, DialogControlOf(IDC_CONNECT).caption, 7, 7, 50, 14, kButton},
    {IDC_DISCONNECT, DialogControlOf(IDC_DISCONNECT).caption, 63, 7, 50, 14, kButton},
    {IDC_READ_USB, DialogControlOf(IDC_READ_USB).caption, 7, 28, 50, 14, kButton},
    {IDC_DEVICE_INFO, DialogControlOf(IDC_DEVICE_INFO).caption, 62, 28, 50, 14, kButton},
    {IDC_FREE_MEM, DialogControlOf(IDC_FREE_MEM).caption, 7, 123, 50, 14, kButton},
    {IDC_SAVE_DSO, DialogControlOf(IDC_SAVE_DSO).caption, 7, 49, 50, 14, kButton},
    {IDC_SAVE_DSZ, DialogControlOf(IDC_SAVE_DSZ).caption, 63, 49, 50, 14, kButton},
    {IDC_SAVE_TXT, DialogControlOf(IDC_SAVE_TXT).caption, 7, 69, 50, 14, kButton},
    {IDC_AUTO_CONNECT, DialogControlOf(IDC_AUTO_CONNECT).caption, 189, 39, 61, 10, kCheckBox},
    {IDC_CH2_ENABLE, DialogControlOf(IDC_CH2_ENABLE).caption, 189, 56, 61, 10, kCheckBox},
};

// The template holds the table's controls, in its order, each of its kind.
constexpr bool AsTheTable() {
  // The lengths are compared first because the loop reads both arrays with one index.
  if (std::size(kMainControls) != std::size(kDialogControls)) return false;
  // The style also carries WS_ bits, so the button kind is masked out before comparing. Entry 0,
  // IDOK, masks to BS_DEFPUSHBUTTON, so the table must have checkBox false for it.
  for (size_t i = 0; i < std::size(kMainControls); ++i)
    if (kMainControls[i].id != kDialogControls[i].id ||
        ((kMainControls[i].style & BS_TYPEMASK) == BS_AUTOCHECKBOX) != kDialogControls[i].checkBox)
      return false;
  return true;
}
// Adding, removing or reordering a control in one list alone stops the build here.
static_assert(AsTheTable());

// The rightmost controls end at 250 (200 + 50 and 189 + 61), 7 short of the width of 257.
constexpr DialogTemplate kDialogs[] = {
    {IDD_MAIN, "VARNIK DLL Test", 0, 0, 257, 200, "MS Sans Serif", 8,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     WS_EX_APPWINDOW, kMainControls},
};

#include "IconImages.inc"

// The icon exporter reads these same drawings and refuses any that do not decode to 32 x 32 and 16
// x 16.
constexpr IconImage kMainframeImages[] = {{32, 32, kIcon32}, {16, 16, kIcon16}};
constexpr IconResource kIcons[] = {{IDR_MAINFRAME, kMainframeImages}};

// The version stands here three times, once as numbers and twice as text; nothing checks that they
// agree, so change them together.
constexpr VersionResource kVersion = {
    {1, 0, 0, 1},         "1, 0, 0, 1",
    "1, 0, 0, 1",         "040904B0",
    "Harness developers", "Test harness for the T417 USB oscilloscope library",
    "varnik-dll-test",    "varnik-dll-test",
    "VARNIK DLL Test",    "Free to use for testing the instrument and its library",
};

constexpr ResourceModule kModule = {kDialogs, kIcons, &kVersion};

}  // namespace

// The module is a constant with static storage, so the reference stays valid for the whole run.
const ResourceModule& AfxProgramResources() { return kModule; }
