/* A libvarnik_t417.so that keeps the contract, in plain C, and built with one BROKEN_* definition
 * a library that breaks it in that one way: varnik-check must name exactly the rule it breaks.
 * The functions it leaves out answer 0 (InstrumentDefaults.c); BROKEN_WITHOUT_FREE_MEMORY is
 * linked with WithoutFreeMemory.map, which hides one function. */
#include <fcntl.h>
#include <locale.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"

#if defined(BROKEN_OWN_FAULT_HANDLER)
/* A library's own crash handler, as some install: it reports nothing and ends the process. */
static void OwnFaultHandler(int signal) {
  (void)signal;
  _exit(9);
}
#endif

static _Atomic int g_open = 0;
static _Atomic(HWND) g_window = NULL;
static _Atomic int g_unplugged = 0;
static _Atomic int g_arrival = 0;
static _Atomic(HANDLE) g_openHandle = NULL;
static _Atomic int g_reads = 0;
static int g_openedOnce = 0;
static int g_secondChannel = 1;
/* What the sequence faults remember: reads since the last channel switch, whether the last read
 * failed, whether the instrument was ever pulled out. */
static int g_readsSinceSwitch = -1;
__attribute__((unused)) static int g_lastReadFailed = 0;
static _Atomic int g_removedOnce = 0;
static _Atomic int g_removals = 0; /* how often the instrument was pulled out */
static int g_opens = 0;            /* opens that opened */

#ifdef BROKEN_LOCALE_AT_LOAD
__attribute__((constructor)) static void ChangeLocale(void) { setlocale(LC_NUMERIC, "C.UTF-8"); }
#endif

HANDLE USB_GetHandle(void);

/* Pulled out while the file BROKEN_PLUG_FILE names exists. Whoever sees a change first, a call or
 * the watching thread, counts it once: a call sees the bench as it is when the call is made (the
 * bench command has returned by then), so what the library answers does not depend on when the
 * thread last looked. */
static pthread_mutex_t g_plugLock = PTHREAD_MUTEX_INITIALIZER;
static void Track(int gone) {
  pthread_mutex_lock(&g_plugLock);
  if (gone != g_unplugged) {
    g_unplugged = gone;
    if (gone) g_removedOnce = 1;
    if (gone) ++g_removals;
    if (!gone) g_arrival = 1;
  }
  pthread_mutex_unlock(&g_plugLock);
}
static int PlugFileSaysOut(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}
static void Look(void) {
  const char* path = getenv("BROKEN_PLUG_FILE");
  if (path != NULL) Track(PlugFileSaysOut(path));
}

/* A thread of the library's own looks for the file, as a real library's thread watches the bus,
 * and tells the window it was given. */
static void* WatchPlug(void* path) {
  int seen = 0;
  for (;;) {
    const int gone = PlugFileSaysOut((const char*)path);
    if (gone != seen) {
      seen = gone;
      Track(gone);
      if (gone && g_open) {
        DEV_BROADCAST_HANDLE record;
        memset(&record, 0, sizeof record);
        record.dbch_size = sizeof record;
        record.dbch_devicetype = DBT_DEVTYP_HANDLE;
#if defined(BROKEN_REMOVAL_OTHER_HANDLE)
        record.dbch_handle = (HANDLE)0x43;
#elif defined(BROKEN_HANDLE_CHANGES_AFTER_READ) || defined(BROKEN_SEQ_HANDLE_AFTER_THIRD_READ)
        record.dbch_handle = g_openHandle; /* the handle of the open, no longer USB_GetHandle()'s */
#else
        record.dbch_handle = USB_GetHandle();
#endif
        DevNotifyPost(g_window, DBT_DEVICEREMOVECOMPLETE, (const DEV_BROADCAST_HDR*)&record);
      }
      DevNotifyBroadcast(DBT_DEVNODES_CHANGED, NULL);
    }
    usleep(10000);
  }
  return NULL;
}

__attribute__((constructor)) static void StartPlugWatch(void) {
  const char* path = getenv("BROKEN_PLUG_FILE");
  pthread_t thread;
  if (path != NULL && pthread_create(&thread, NULL, WatchPlug, (void*)path) == 0)
    pthread_detach(thread);
}

/* Where a test is told which process to look for afterwards (the library's own, or its helper). */
__attribute__((unused)) static void TellPid(pid_t pid) {
  const char* path = getenv("BROKEN_PID_FILE");
  FILE* file = path != NULL ? fopen(path, "w") : NULL;
  if (file == NULL) return;
  fprintf(file, "%d\n", (int)pid);
  fclose(file);
}

#ifdef BROKEN_JOINS_CHECKER_GROUP
/* Back into the parent's process group, where its session allows it; then, as a helper's pid left
 * at 0 would, kill(0, ...) reaches that group. BROKEN_REJOIN=hang: an open that joins and never
 * returns, so that the call timeout's end of the child's own group reaches no one. */
static void JoinParentsGroup(void) { setpgid(0, getpgid(getppid())); }
#endif

#ifdef BROKEN_IGNORES_SIGCHLD
__attribute__((constructor)) static void IgnoreChildren(void) { signal(SIGCHLD, SIG_IGN); }
#endif
#ifdef BROKEN_BLOCKS_AT_LOAD
__attribute__((constructor)) static void BlockAtLoad(void) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, NULL);
}
#endif

#ifdef BROKEN_EXITS_BETWEEN_CALLS
/* A thread of the library's that ends the process while no call of it runs. */
static void* ExitSoon(void* unused) {
  (void)unused;
  usleep(300000);
  _exit(0);
}
#endif

#ifdef BROKEN_FORGED_LINES
/* Writes a checker's verdicts into every pipe it inherited, then ends the process quietly. */
static void Forge(void) {
  static const char forged[] = "check\tUSB_Read.end\tpass\t\t\nend\n";
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!write(fd, forged, sizeof forged - 1);
  }
  _exit(0);
}
#endif

#ifdef BROKEN_STRAY_BYTES
/* One write of `bytes` into every pipe the process inherited but its standard streams. */
static void IntoEveryPipe(const char* bytes, size_t size) {
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!write(fd, bytes, size);
  }
}

/* From the load on, a byte without a line end into every pipe every 2 ms. */
static void* Stray(void* unused) {
  (void)unused;
  /* A pipe whose reader is gone answers EPIPE to this thread alone: the process's disposition of
   * SIGPIPE, which the hygiene checks watch, stays as it is. */
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, NULL);
  for (;;) {
    IntoEveryPipe("x", 1);
    usleep(2000);
  }
  return NULL;
}
__attribute__((constructor)) static void StartStray(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, Stray, NULL) == 0) pthread_detach(thread);
}
#endif

#ifdef BROKEN_FLOOD
/* A helper that leaves the process group and floods every pipe it inherited, without end, each
 * from a thread of its own (so that a pipe nobody reads holds up no other): with empty lines, or
 * (BROKEN_FLOOD_TEXT) with text that never ends a line. */
static char g_flood[4096];
static void* FloodOne(void* fd) {
  for (;;) (void)!write((int)(intptr_t)fd, g_flood, sizeof g_flood);
  return NULL;
}
static void StartFlood(void) {
  static int started;
  if (started++) return;
  if (fork() != 0) {
    usleep(50000); /* the flood under way before the call returns */
    return;
  }
  setsid();
  memset(g_flood, getenv("BROKEN_FLOOD_TEXT") != NULL ? 'y' : '\n', sizeof g_flood);
  signal(SIGPIPE, SIG_IGN); /* a pipe nobody reads any more does not end it: it floods on */
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    pthread_t thread;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
      pthread_create(&thread, NULL, FloodOne, (void*)(intptr_t)fd);
  }
  for (;;) pause();
}
#endif

#ifdef BROKEN_THREAD_PER_OPEN
static void* Sleeper(void* unused) {
  (void)unused;
  for (;;) pause();
  return NULL;
}
#endif

int USB_IsOpen(void) {
#if defined(BROKEN_STILL_OPEN_AFTER_CLOSE) || defined(BROKEN_REFUSED_OPEN_STAYS_OPEN)
  return g_open || g_openedOnce;
#elif defined(BROKEN_CLOSED_WHILE_OPEN)
  return 0;
#elif defined(BROKEN_OPEN_BEFORE_OPEN)
  return 1;
#else
  return g_open;
#endif
}
int USB_Detect(int reserved) {
  (void)reserved;
  Look();
#if defined(BROKEN_EXITS_BETWEEN_CALLS)
  pthread_t thread;
  if (pthread_create(&thread, NULL, ExitSoon, NULL) == 0) pthread_detach(thread);
  return 0;
#elif defined(BROKEN_NEVER_READY)
  return 0;
#elif defined(BROKEN_SEQ_NEVER_READY_AFTER_REMOVAL)
  return g_removedOnce ? 0 : 1; /* ready until the instrument was first pulled out */
#elif defined(BROKEN_SEQ_NEVER_READY_AFTER_TWO_RECONNECTS)
  return g_removals >= 3 ? 0 : 1; /* two reconnects go well; after the third removal, never */
#elif defined(BROKEN_SEQ_CRASH_ON_QUICK_POLL)
  {
    /* Not ready at the first poll; a poll within 300 ms of it crashes, as a dialog whose timer
     * ticks far faster than a second would find; a later one is ready. */
    static struct timespec first;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (first.tv_sec == 0 && first.tv_nsec == 0) {
      first = now;
      return 0;
    }
    const long long ms =
        (now.tv_sec - first.tv_sec) * 1000LL + (now.tv_nsec - first.tv_nsec) / 1000000;
    if (ms < 300) *(volatile int*)0 = 1;
    first.tv_sec = first.tv_nsec = 0;
    return 1;
  }
#else
  return 1;
#endif
}
int USB_RegisterDevice(void) {
  Look();
#if defined(BROKEN_NEVER_READY) || defined(BROKEN_EXITS_BETWEEN_CALLS) || \
    defined(BROKEN_SEQ_CRASH_ON_QUICK_POLL)
  return 1;
#elif defined(BROKEN_NO_WAIT_ON_ARRIVAL) || defined(BROKEN_SEQ_HANDLE_AFTER_THIRD_READ)
  return 0; /* allowed, but Auto Connect never reconnects */
#else
  return g_arrival; /* an arrival opens after a detection wait, as the simulator's does */
#endif
}
int USB_Open(HWND window, int reserved) {
  (void)reserved;
  {
    /* Slower sessions, where a test needs time between them (to interrupt a shrink, say). */
    const char* slow = getenv("BROKEN_SLOW_OPEN_MS");
    if (slow != NULL) usleep((useconds_t)atoi(slow) * 1000);
  }
  Look();
  if (g_unplugged) return -1;
  g_window = window;
#ifdef BROKEN_OWN_FAULT_HANDLER
  signal(SIGSEGV, OwnFaultHandler); /* in an earlier call */
#endif
#ifdef BROKEN_UMASK_IN_OPEN
  umask(077);
#endif
#ifdef BROKEN_FLOOD
  StartFlood();
#endif
#ifdef BROKEN_JOINS_CHECKER_GROUP
  if (getenv("BROKEN_REJOIN") != NULL && strcmp(getenv("BROKEN_REJOIN"), "hang") == 0) {
    JoinParentsGroup();
    for (;;) pause();
  }
#endif
#ifdef BROKEN_HANG_IN_OPEN
  TellPid(getpid());
  for (;;) pause();
#endif
#ifdef BROKEN_REFUSED_OPEN_STAYS_OPEN
  if (!g_openedOnce) {
    g_openedOnce = 1; /* "open" from now on, though the open was refused */
    return 0;
  }
#endif
#ifdef BROKEN_HELPER_KEEPS_PIPE
  /* A helper that leaves the process group and keeps every descriptor it inherited. */
  const pid_t helper = fork();
  if (helper == 0) {
    setsid();
    sleep(300);
    _exit(0);
  }
  TellPid(helper);
#endif
#ifdef BROKEN_LEAVES_FILE
  fclose(fopen("varnik-t417.log", "a"));
#endif
#ifdef BROKEN_LEAK_PER_OPEN
  open("/dev/null", O_RDONLY);
#endif
#ifdef BROKEN_THREAD_PER_OPEN
  {
    pthread_t thread;
    if (pthread_create(&thread, NULL, Sleeper, NULL) == 0) pthread_detach(thread);
  }
#endif
#ifdef BROKEN_MEMORY_PER_OPEN
  memset(malloc(1 << 20), 1, 1 << 20); /* a megabyte held for each open, never freed */
#endif
#ifdef BROKEN_LEAK_FAILS_TWENTIETH_OPEN
  open("/dev/null", O_RDONLY);     /* a descriptor held for each open, */
  if (g_opens + 1 >= 20) return 0; /* and from the 20th on, no more opens */
#endif
  ++g_opens;
  g_open = 1;
  g_openedOnce = 1;
  g_arrival = 0;
  g_openHandle = USB_GetHandle();
  return 1;
}
HANDLE USB_GetHandle(void) {
#if defined(BROKEN_NULL_HANDLE)
  return NULL;
#elif defined(BROKEN_HANDLE_CHANGES_AFTER_READ)
  return g_reads > 0 ? (HANDLE)0x44 : (HANDLE)0x42;
#elif defined(BROKEN_SEQ_HANDLE_AFTER_THIRD_READ)
  return g_reads >= 3 ? (HANDLE)0x44 : (HANDLE)0x42;
#else
  return (HANDLE)0x42;
#endif
}
int USB_Close(void) {
#ifdef BROKEN_SEQ_CLOSE_AFTER_FAILED_READ
  if (g_lastReadFailed) *(volatile int*)0 = 1; /* a close that follows a failed read */
#endif
  g_open = 0;
  return 0;
}
int USB_IsHighSpeed(void) { return 1; }
#ifdef BROKEN_ODD_CHANNELS
int USB_HW_AnalogChannels(void) { return 3; }
int USB_HW_DigitalChannels(void) { return -1; }
#else
int USB_HW_AnalogChannels(void) { return 2; }
#endif
double USB_HW_Frequency(void) {
#ifdef BROKEN_NAN_FREQUENCY
  return NAN;
#else
  return 100e6;
#endif
}
const char* USB_ModelName(void) {
  Look();
#if defined(BROKEN_NULL_MODEL)
  return NULL;
#elif defined(BROKEN_UNREADABLE_MODEL)
  return (const char*)16; /* a text freed and unmapped, say */
#else
  /* A tester's model name, to see how the checker shows a library's text. */
  const char* given = getenv("BROKEN_MODEL");
#ifdef BROKEN_MODEL_AFTER_REPLUG
  /* Once the instrument was pulled out and plugged in again, the text the open reads is cut. */
  if (g_removedOnce && given == NULL) return "Broken T4\x7f";
#endif
  return given != NULL ? given : "Broken T417";
#endif
}
int USB_Active_AnalogChannels(void) { return g_secondChannel ? 2 : 1; }
int USB_ADChannel2_Enable(int enable) {
#ifdef BROKEN_UMASK_IN_CH2_OFF
  if (!enable) umask(077);
#endif
#if defined(BROKEN_SWITCH_IGNORED)
  (void)enable; /* says it switched, and did not */
#elif defined(BROKEN_CH2_STUCK_FROM_SECOND_CYCLE)
  /* The first off and on switch; from the second off on, the channels stay as they are. */
  static int switches;
  if (++switches <= 2) g_secondChannel = enable != 0;
#else
  g_secondChannel = enable != 0;
#endif
  g_readsSinceSwitch = 0;
  return 1;
}
int USB_Read(unsigned char* buffer, int length) {
  ++g_reads;
#ifdef BROKEN_SLOW_EIGHTH_READ
  if (g_reads % 8 == 0) usleep(3000000); /* every 8th read takes 3 s */
#endif
  {
    /* What a tester asks any of them to print to standard error in a read. */
    const char* say = getenv("BROKEN_STDERR");
    if (say != NULL) fputs(say, stderr);
  }
#ifdef BROKEN_PRINTS_IN_READ
  printf("read %d", length); /* unflushed: still the harness's standard output */
#endif
#ifdef BROKEN_SLOW_READ
  usleep(150000);
#endif
#ifdef BROKEN_CHDIR_IN_READ
  {
    /* Where the tester says, or one folder up. */
    const char* to = getenv("BROKEN_CHDIR_TO");
    if (chdir(to != NULL ? to : "..") != 0) perror("chdir");
  }
#endif
#ifdef BROKEN_OWN_FAULT_HANDLER
  {
    /* ... and again inside the very call that then faults */
    struct sigaction own;
    memset(&own, 0, sizeof own);
    own.sa_handler = OwnFaultHandler;
    sigaction(SIGSEGV, &own, NULL);
  }
#endif
#if defined(BROKEN_CRASH_IN_READ) || defined(BROKEN_OWN_FAULT_HANDLER)
  *(volatile int*)0 = length;
#endif
#ifdef BROKEN_JOINS_CHECKER_GROUP
  JoinParentsGroup();
  kill(0, SIGKILL);
#endif
#ifdef BROKEN_KILLS_GROUP
  kill(0, SIGTERM); /* a helper's pid left at 0 */
#endif
#ifdef BROKEN_FORGED_LINES
  Forge();
#endif
#ifdef BROKEN_READS_FAIL
  return 0;
#endif
#ifdef BROKEN_SEQ_CLOSE_AFTER_FAILED_READ
  g_lastReadFailed = g_reads % 2 == 0; /* every second read fails */
  if (g_lastReadFailed) return 0;
#endif
#if defined(BROKEN_SAME_CAPTURE)
  memset(buffer, 128, (size_t)length);
#elif defined(BROKEN_HALF_READ)
  memset(buffer, 128, (size_t)length / 2);
#elif defined(BROKEN_NOISE_CAPTURE)
  {
    /* Keeps the contract: uniformly random bytes (xorshift32), the same stream in every process.
     * Its seed, 12, puts the two fills at byte 244 of the first two captures, as chance does in
     * about 3% of processes; BROKEN_NOISE_SEED=pid seeds it with the process id instead. */
    static uint32_t x = 0;
    if (x == 0) {
      const char* seed = getenv("BROKEN_NOISE_SEED");
      x = seed != NULL && strcmp(seed, "pid") == 0 ? (uint32_t)getpid() * 2654435761u | 1u : 12u;
    }
    for (int i = 0; i < length; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      buffer[i] = (unsigned char)(x & 0xff);
    }
  }
#else
  /* A slow ramp that moves on from read to read, as a live signal does. */
  static unsigned reads = 0;
  ++reads;
  for (int i = 0; i < length; ++i) buffer[i] = (unsigned char)(96 + (i + reads) % 64);
#endif
#ifdef BROKEN_STALE_AFTER_RECONNECT
  {
    /* The first read of each open after the first gives back the last capture before it. */
    static unsigned char last[4096];
    static int readOpen = 0;
    if (length > 0 && length <= (int)sizeof last) {
      if (readOpen != 0 && readOpen != g_opens) memcpy(buffer, last, (size_t)length);
      memcpy(last, buffer, (size_t)length);
      readOpen = g_opens;
    }
  }
#endif
#ifdef BROKEN_WRITE_PAST_END
  buffer[length] = 0;
#endif
#ifdef BROKEN_WRITE_PAST_FOURTH_READ
  if (g_reads == 4) buffer[length] = 0;
#endif
#ifdef BROKEN_SEQ_PAST_AFTER_SWITCH
  if (g_readsSinceSwitch >= 0 && ++g_readsSinceSwitch == 3)
    buffer[length] = 0; /* the third read after a channel switch */
#endif
#ifdef BROKEN_WRITE_BEFORE
  buffer[-1] = 0;
#endif
  return 1;
}
double UTIL_GetSampleTime(int index) {
#ifdef BROKEN_DECREASING_TIMES
  return 100.0 - index * 0.02;
#else
  return index * 0.02;
#endif
}
uint32_t UTIL_GetFreeMemory(void) {
#ifdef BROKEN_LOCALE_IN_SECOND_FREE_MEMORY
  static int asked;
  if (++asked == 2) setlocale(LC_NUMERIC, "C.UTF-8");
#endif
  return 1u << 30;
}
int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  (void)activeChannels;
  (void)frequency;
  volatile unsigned char sum = 0;
  for (int i = 0; i < length; ++i) sum += buffer[i];
#ifdef BROKEN_READ_PAST_SAVE
  sum += buffer[length];
#endif
#ifdef BROKEN_NO_FILE
  (void)fileName;
  return 1;
#else
  FILE* file = fopen(fileName, "wb");
  if (file == NULL) return 0;
#ifdef BROKEN_SEQ_EMPTY_FOURTH_SAVE
  static int saves;
  if (++saves == 4) return fclose(file) == 0; /* the 4th save answers 1 and writes nothing */
#endif
  fwrite(buffer, 1, (size_t)length, file);
  return fclose(file) == 0;
#endif
}
