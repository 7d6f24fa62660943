// The checks varnik-check makes, their groups and rules, and what a run of them found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/Bounds.h"
#include "check/ExploreStep.h"
#include "instrument/InstrumentLibrary.h"

namespace check {

enum class Verdict { Pass, Warn, Fail, Skip };
const char* VerdictName(Verdict verdict);

// What a group needs before its checks: the device opened by the connect group, without which it
// skips at once; the connect sequence made by the group itself first (one of direct calls, which
// then needs the device too); the bench's unplug command, without which it skips.
enum GroupNeeds : unsigned {
  kNeedsNothing = 0,
  kNeedsDevice = 1,
  kConnectsFirst = 2 | kNeedsDevice,
  kNeedsBench = 4,
};

// The groups, in the order they run: X(id, name, needs). Each is one child process of the
// checker; the connect group and those from open to close, and the removal group, run on the
// dialog's own paths, the others on direct calls.
#define VARNIK_CHECK_GROUPS(X)                      \
  X(Load, "load", kNeedsNothing)                    \
  X(Closed, "closed", kNeedsNothing)                \
  X(Connect, "connect", kNeedsNothing)              \
  X(Open, "open", kNeedsDevice)                     \
  X(ChannelMode, "channel-mode", kNeedsDevice)      \
  X(Capture, "capture", kNeedsDevice)               \
  X(SampleTimes, "sample-times", kNeedsDevice)      \
  X(Save, "save", kNeedsDevice)                     \
  X(FreeMemory, "free-memory", kNeedsDevice)        \
  X(Close, "close", kNeedsDevice)                   \
  X(Cycles, "cycles", kConnectsFirst)               \
  X(Removal, "removal", kNeedsDevice | kNeedsBench) \
  X(Hygiene, "hygiene", kConnectsFirst)             \
  X(Timing, "timing", kConnectsFirst)               \
  X(Explore, "explore", kNeedsDevice)

enum class GroupId {
#define VARNIK_GROUP_ID(id, name, needs) id,
  VARNIK_CHECK_GROUPS(VARNIK_GROUP_ID)
#undef VARNIK_GROUP_ID
};

// Every check, in the order they run, group by group: X(id, group, name, rule). The name is after
// the function and the rule it checks, the rule is in a few words; the code that makes a check
// names it by its id, so a name is typed here alone, and --list and check/README.md's table are
// this table.
#define VARNIK_CHECKS(X)                                                                           \
  X(LoadFunctions, Load, "load.functions",                                                         \
    "all " + std::to_string(kInstrumentFunctionCount) +                                            \
        " functions bound at load (RTLD_NOW); a fail names what the loader said or the first "     \
        "function missing")                                                                        \
  X(LoadHygiene, Load, "load.hygiene",                                                             \
    "loading keeps the numeric locale, umask, working directory, signal dispositions and mask "    \
    "and standard output, and leaves no file in the working folder but the dialog's captures")     \
  X(ClosedIsOpen, Closed, "USB_IsOpen.closed", "0 before any open")                                \
  X(RegisterResult, Connect, "USB_RegisterDevice.result",                                          \
    "answers (above 0: wait for USB_Detect)")                                                      \
  X(DetectReady, Connect, "USB_Detect.ready",                                                      \
    "ready (1) within " + Text(kDetectPolls) +                                                     \
        " polls a second apart (else no USB_Open: the dialog polls on); skip when "                \
        "no wait is asked")                                                                        \
  X(OpenResult, Connect, "USB_Open.result",                                                        \
    "1 opened; negative: no instrument; other non-negative: not opened, and USB_IsOpen 0 then "    \
    "(else Auto Connect never tries again); not called when the detection was never ready; "       \
    "unless it opened, the device groups skip at once with it as the reason")                      \
  X(IsOpenWhileOpen, Open, "USB_IsOpen.open", "nonzero while open")                                \
  X(HandleStable, Open, "USB_GetHandle.stable", "not null, the same on every call while open")     \
  X(AnalogRange, Open, "USB_HW_AnalogChannels.range", "1 or 2, else warn")                         \
  X(DigitalRange, Open, "USB_HW_DigitalChannels.range", "not negative, else warn")                 \
  X(FrequencyRange, Open, "USB_HW_Frequency.range", "finite and above 0, else warn")               \
  X(ModelText, Open, "USB_ModelName.text",                                                         \
    "readable (read through the kernel, so a bad pointer is a fail, not a crash of the checker), " \
    "zero-terminated within " +                                                                    \
        std::to_string(kLongestModel) + " bytes, the same on each call; null or empty: warn")      \
  X(Channel2Off, ChannelMode, "USB_ADChannel2_Enable.off",                                         \
    "answers; when it switched, 1 active channel then, else warn; skip on a one-channel "          \
    "instrument")                                                                                  \
  X(Channel2On, ChannelMode, "USB_ADChannel2_Enable.on", "the same for 2 active channels")         \
  X(ReadEnd, Capture, "USB_Read.end",                                                              \
    "nothing written past a " + Text(kCaptureBytes) +                                              \
        "-byte buffer that ends against an inaccessible page")                                     \
  X(ReadStart, Capture, "USB_Read.start",                                                          \
    "nothing written before a buffer that starts after an inaccessible page")                      \
  X(ReadRepeat, Capture, "USB_Read.repeat",                                                        \
    "five reads answer, each within " + Text(kSlowMs) + " ms, else warn")                          \
  X(ReadTaken, Capture, "USB_Read.taken",                                                          \
    "at least one of the five reads answers nonzero, else warn: no capture could be taken")        \
  X(ReadWhole, Capture, "USB_Read.whole",                                                          \
    "a read that answers nonzero writes all " + Text(kCaptureBytes) +                              \
        " bytes (the buffer is filled with " + Hex(kFills[0]) + " and " + Hex(kFills[1]) +         \
        " "                                                                                        \
        "before alternate reads: a byte that keeps its fill every time was not written), else "    \
        "warn "                                                                                    \
        "naming the first: the dialog would export what the buffer held before")                   \
  X(ReadChanges, Capture, "USB_Read.changes",                                                      \
    "the captures of the reads that answer nonzero are not all the same, else warn")               \
  X(SampleTimeOrder, SampleTimes, "UTIL_GetSampleTime.order",                                      \
    "finite, not negative, increasing, evenly stepped for every index the export asks (0–2047, " \
    "or 0–1023 for pairs), else warn")                                                             \
  X(SaveBounds, Save, "FILE_SaveScope.bounds",                                                     \
    "nothing read past a buffer that ends against an inaccessible page")                           \
  X(SaveFile, Save, "FILE_SaveScope.file",                                                         \
    "Save .DSO and Save .DSZ write capture.dso and capture.dsz, not empty, in the dialog's "       \
    "working folder; nothing else left there, no descriptor left open")                            \
  X(FreeMemoryFigure, FreeMemory, "UTIL_GetFreeMemory.figure",                                     \
    "the figure Get Free Mem shows, for information")                                              \
  X(IsOpenAfterClose, Close, "USB_IsOpen.after-close", "0 after USB_Close")                        \
  X(CyclesDescriptors, Cycles, "cycles.descriptors",                                               \
    "--cycles (default 100) of open, read, save, close: at most " + Text(kMoreDescriptors) +       \
        " more descriptors after the "                                                             \
        "last than after the first (a library may hold its own from load on)")                     \
  X(CyclesThreads, Cycles, "cycles.threads", "at most " + Text(kMoreThreads) + " more threads")    \
  X(CyclesMemory, Cycles, "cycles.memory",                                                         \
    "at most " + std::to_string(kMoreMemoryMb) + " MB more resident memory")                       \
  X(RemovalHandle, Removal, "DBT_DEVICEREMOVECOMPLETE.handle",                                     \
    "the dialog's own session (Auto Connect ticked, Connect, CH2 Enable off and on, Read USB, "    \
    "the three saves, Device Info., Get Free Mem, Read USB), then the unplug command: within " +   \
        Text(kRemovalMs / 1000) +                                                                  \
        " s "                                                                                      \
        "the dialog closes the device, as it does on a DBT_DEVICEREMOVECOMPLETE of type "          \
        "DBT_DEVTYP_HANDLE whose dbch_handle is what USB_GetHandle() answers then; a fail names "  \
        "what "                                                                                    \
        "came instead")                                                                            \
  X(Replug, Removal, "USB_Open.replug",                                                            \
    "after the plug command the dialog hears that the devices changed (at once, then each second " \
    "up to " +                                                                                     \
        Text(kArrivalSeconds) +                                                                    \
        " s) and reconnects by Auto Connect on its own path (a detection wait, then the "          \
        "open); a USB_RegisterDevice of 0 or less there is a warn (Auto Connect cannot "           \
        "reconnect); "                                                                             \
        "skip without a plug command")                                                             \
  X(Broadcasts, Removal, "DBT_DEVNODES_CHANGED.broadcast",                                         \
    "the library's broadcasts that reached the dialog after the unplug and after the plug, for "   \
    "information: on Linux the harness hears of device changes from udev")                         \
  X(CallsHygiene, Hygiene, "calls.hygiene",                                                        \
    "every call of every group but the cycles keeps the numeric locale, umask, working "           \
    "directory, signal dispositions and mask, standard output and the working folder as before "   \
    "the group's first (this group's own session twice, CH2 on and then off, as after the load); " \
    "a fail names the group and the first call that changed one")                                  \
  X(CallsTiming, Timing, "calls.timing",                                                           \
    "each function's median and longest call in the session; a call over " + Text(kSlowMs) +       \
        " ms in any group is a warn naming the group and the call")                                \
  X(ExploreCalls, Explore, "explore.calls",                                                        \
    "--explore: every call the dialog makes in a session returns, within the call timeout, "       \
    "touching nothing outside the buffer it is given (each read's and save's against an "          \
    "inaccessible page)")                                                                          \
  X(ExploreCapture, Explore, "explore.capture",                                                    \
    "--explore: across a session's reads that answer nonzero over both fills, at least " +         \
        Text(kWholeCaptureReads) + " of them, every byte of the capture is written")               \
  X(ExploreConnected, Explore, "explore.connected",                                                \
    "--explore: after every step the dialog shows connected (Disconnect enabled) exactly when "    \
    "USB_IsOpen answers nonzero (the checker's own call)")                                         \
  X(ExploreRemoval, Explore, "explore.removal",                                                    \
    "--explore: a removal names the handle USB_GetHandle answers the dialog, and after an unplug " \
    "of the open device the dialog is disconnected within " +                                      \
        Text(kRemovalMs / 1000) + " s")                                                            \
  X(ExploreArrival, Explore, "explore.arrival",                                                    \
    "--explore: with Auto Connect ticked, a plug whose arrival asks for a detection wait is "      \
    "connected again within " +                                                                    \
        Text(kDetectPolls) + " polls")                                                             \
  X(ExploreSaves, Explore, "explore.saves",                                                        \
    "--explore: every Save .DSO or Save .DSZ that FILE_SaveScope says it made leaves its file, "   \
    "not empty")                                                                                   \
  X(ExploreHygiene, Explore, "explore.hygiene",                                                    \
    "--explore: after every step the numeric locale, umask, working directory, signal "            \
    "dispositions and mask and standard output are as before the session's first")                 \
  X(ExploreTiming, Explore, "explore.timing",                                                      \
    "--explore: every call within " + Text(kSlowMs) + " ms, else warn (as calls.timing)")          \
  X(ExploreChannels, Explore, "explore.channels",                                                  \
    "--explore: after a CH2 Enable that USB_ADChannel2_Enable answered as switched, "              \
    "USB_Active_AnalogChannels answers 1 (off) or 2 (on) (the checker's own call), else warn")     \
  X(ExploreModel, Explore, "explore.model",                                                        \
    "--explore: at every Device Info. of a session the model text is readable, zero-terminated "   \
    "within " +                                                                                    \
        std::to_string(kLongestModel) +                                                            \
        " bytes and the same as at the first (a re-open or a re-plug between); null or empty: "    \
        "warn")                                                                                    \
  X(ExploreRanges, Explore, "explore.ranges",                                                      \
    "--explore: every USB_HW_AnalogChannels 1 or 2, USB_HW_DigitalChannels not negative, "         \
    "USB_HW_Frequency finite and above 0, else warn")                                              \
  X(ExploreStale, Explore, "explore.stale",                                                        \
    "--explore: the first read that answers nonzero after a reconnect does not leave the capture " \
    "of the last read before it, byte for byte, where the two reads before it (one connection, "   \
    "the same channels) differed; twice in a session whose captures never otherwise repeat: "      \
    "warn")                                                                                        \
  X(ExploreGrowth, Explore, "explore.growth",                                                      \
    "--explore: after every open of a session (every " + Text(kLongSessionEvery) + "th is " +      \
        Text(kLongSessionTimes) + " times as long), at most " + Text(kMoreDescriptors) +           \
        " more descriptors and " + Text(kMoreThreads) + " more threads than after the first")

enum class CheckId {
#define VARNIK_CHECK_ID(id, group, name, rule) id,
  VARNIK_CHECKS(VARNIK_CHECK_ID)
#undef VARNIK_CHECK_ID
};

struct CheckInfo {
  CheckId id;
  GroupId groupId;
  const char* group;
  const char* name;
  std::string rule;
};

// Every check, in the order they run, group by group.
const std::vector<CheckInfo>& AllChecks();
const CheckInfo& Info(CheckId id);
// The check of that name, or null.
const CheckInfo* InfoNamed(const std::string& name);

const char* GroupName(GroupId id);
// What the group needs before its checks, from its row.
unsigned NeedsOf(GroupId id);
// Whether the group needs the device open (it connects first, as the dialog does).
inline bool IsDeviceGroup(GroupId id) { return (NeedsOf(id) & kNeedsDevice) != 0; }
// The group of that name, or false.
bool GroupNamed(const std::string& name, GroupId& id);
// The groups' names, in the order they run (explore's sessions run only with --explore).
std::vector<std::string> Groups();

// How a run of the checks goes.
struct CheckOptions {
  int callTimeoutMs = 5000;  // a call that takes longer fails its check
  int cycles = 100;          // how often the cycles group opens, reads, saves and closes
  // The tester's commands that pull the instrument out and plug it in again, run by the shell
  // with {pid} replaced by the process that holds the library; empty: the removal group skips.
  std::string unplugCommand, plugCommand;
  // The commands end only once the library has posted the change (the package's simulator's
  // control answers then): the explorer need not wait for its posts to fall quiet.
  bool postedByCommandEnd = false;
  bool strict = false;      // every warn fails: the gate of a release
  int groupTimeoutS = 300;  // a group that runs longer (the tester's commands aside) is ended
  // One session of the explorer's, for the explore group's child: drawn from `seed` at most
  // `steps` long, or, when `given` is set, those steps in turn (a step the dialog cannot take
  // then is left out).
  struct Session {
    uint64_t seed = 0;
    int steps = 30;
    bool replay = false;
    std::vector<ExploreStep> given;
    bool unplugged = false;  // the instrument is out as the session starts (an earlier one's end)
    // A replay as the scenario runs it: the dialog's timer ticking by itself on the clock, each
    // step that connected followed by the scenario's wait for the dialog to connect.
    bool ownTimer = false;
    // A long session: OK, which would end it, is not drawn; it ends when its steps are made.
    bool longSession = false;
    // Each step followed by its facts: what it showed and what the library answered.
    bool observe = false;
    // Other sessions run beside it (--jobs): a call is slow over the larger bound.
    bool alongside = false;
    // Swarm (--swarm): the session leaves out a random half of the kinds of step, drawn first
    // from its seed.
    bool swarm = false;
  } session;
};

// How the reason of a warn that --strict made a fail begins.
inline constexpr char kStrictFail[] = "--strict: ";

struct Outcome {
  std::string group, name;
  Verdict verdict = Verdict::Skip;
  std::string figure;                  // what was measured or answered
  std::string reason;                  // why, for anything but a plain pass
  double seconds = 0;                  // from the check's start to its verdict
  std::vector<std::string> details{};  // lines of their own under the check's line (one a function)
  std::string waived{};  // a warn or fail a waiver takes off the status: what the waiver says
};

// How the skip of a check begins when the device never opened for its group.
inline constexpr char kDeviceNotOpened[] = "the device did not open: ";

// Whether the device never opened in the run, so that nothing of it was judged: the connect
// group's open did not answer 1, or a group skipped for that.
bool DeviceNeverOpened(const std::vector<Outcome>& outcomes);

}  // namespace check
