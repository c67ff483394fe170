// hask_app: the process entry point. Reads the command line (printing the usage for --help or a
// word it does not know), chooses the process mode (window, headless or snapshot), takes the
// one-instance lock and hands over to start-up. Main thread only; owns nothing but the exit code.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_thread.h"
#include "corva_update.h"
#include "hask_compat.h"
#include "hask_mac.h"
#include "hask_main.h"

namespace {

constexpr int kExitStartupFailed = 1;
constexpr int kExitAlreadyRunning = 2;
// A command line it does not understand. It shares 2 with "already running", as usage errors do
// in the shell's own tools: either way nothing was started and nothing was touched.
constexpr int kExitUsage = 2;
constexpr int kExitSnapshotFailed = 13;  // start-up failed in snapshot mode
constexpr const char* kLockName = "hask";
// Free room kept at the top of the heap in window mode. The software GL renderer allocates and
// frees its per-draw vertex stores on the main thread: without room kept, each free gave the top
// of the heap back to the system and the next draw faulted it in again, pages zeroed, twice a
// frame, which cost the main thread as much as all its drawing.
constexpr int kWindowHeapTopPad = 16 << 20;
// How the lock's holder runs, as it writes it into the lock file.
constexpr const char* kHolderWindow = "window";
constexpr const char* kHolderHeadless = "headless";

// The alert's text names what holds the lock, as the holder wrote it: a window to go to, or a
// headless run to send app.quit; an older or just-starting holder that wrote nothing is named
// neither.
void already_running_text(char* out, size_t size) {
  char what[32];
  const int pid = corva_headless_one_holder(kLockName, what, sizeof what);
  if (pid > 0 && strcmp(what, kHolderWindow) == 0) {
    snprintf(out, size,
             "Another hask window (process %d) holds the input and the library. Switch to it, or quit it, then open "
             "hask again.",
             pid);
  } else if (pid > 0 && strcmp(what, kHolderHeadless) == 0) {
    snprintf(out, size,
             "Another hask (headless, with no window) holds the input and the library. Send it app.quit, then open "
             "hask again.");
  } else {
    snprintf(out, size, "Another hask holds the input and the library. Quit it, then open hask again.");
  }
}

// What --help prints, and what follows a word the command line does not know.
constexpr const char* kUsage =
    "usage: hask [--headless] [--open PATH]... [--snapshot PATH]\n"
    "\n"
    "A sound-activated recorder. Armed (Space, or the remote call record), it records a take each\n"
    "time sound rises over the threshold: WAV files in dated session folders, by default under\n"
    "~/Music/hask.\n"
    "\n"
    "  (none)           open the window on the display\n"
    "  --headless       run without a window, driven over the remote-control port: OSC on UDP\n"
    "                   127.0.0.1:9120 (the remote call describe lists every function)\n"
    "  --open PATH      open a file to chop, or a take or session folder of the library, once the\n"
    "                   window shows; up to four (a headless run opens none)\n"
    "  --snapshot PATH  draw 90 frames offscreen, write the last one to PATH as a PNG, print PATH\n"
    "                   and exit; needs no display and may run beside a recording hask\n"
    "  -h, --help       print this and exit\n"
    "\n"
    "Environment:\n"
    "  PENNFOLD_AUDIO_FILE  a WAV file to record from in place of a sound card, played once at its\n"
    "                       own pace, then silence\n"
    "  PENNFOLD_HEADLESS    1, true, on or yes: run headless, as --headless does\n"
    "\n"
    "Files: the settings in ~/.config/PennFold/hask.ini (under XDG_CONFIG_HOME when set), the log\n"
    "of the last run in ~/.pennfold/hask.log.\n"
    "\n"
    "Exit status: 0 after a quit or a written snapshot; 1 when start-up fails; 2 when another hask\n"
    "is running, or for a word this command line does not know; 13 when start-up fails for a\n"
    "snapshot; 1 or 4 when the snapshot could not be written.\n";

// After an install that asked for it, the new version starts with this run's arguments once this
// run has let go of its lock (and everything else: teardown has run).
void relaunch_after_install(char** argv) {
  corva_headless_one_release();
  corva_update_relaunch(argv);
}

}  // namespace

int main(int argc, char** argv) {
  corva_thread_set_role(CORVA_THREAD_MAIN);
  const char* snapshot = nullptr;
  const char* bad = nullptr;
  const HaskMode mode = hask_main_mode(argc, argv, &snapshot, &bad);

  if (mode == HASK_MODE_HELP) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (mode == HASK_MODE_BAD_ARGUMENT) {
    fprintf(stderr, "hask: %s '%s'\n\n", bad[0] == '-' ? "unknown option" : "unexpected argument", bad);
    fputs(kUsage, stderr);
    return kExitUsage;
  }

  if (mode == HASK_MODE_SNAPSHOT) {
    // No lock and no display: a snapshot draws offscreen and may run beside a recording hask.
    if (hask_main_boot(argc, argv, 1) != 0) return kExitSnapshotFailed;
    const int result = hask_main_snapshot(snapshot, kHaskSnapshotFrames);
    if (result != kCorvaSnapshotWritten) return result;
    printf("%s\n", snapshot);
    return 0;
  }

  if (mode == HASK_MODE_HEADLESS) {
    if (!corva_headless_one_as(kLockName, kHolderHeadless)) {
      fputs("hask: already running (one instance per app)\n", stderr);
      return kExitAlreadyRunning;
    }
    const int code = hask_main_headless(argc, argv);
    relaunch_after_install(argv);
    return code;
  }

  if (!corva_headless_one_as(kLockName, kHolderWindow)) {
    char text[256];
    already_running_text(text, sizeof text);
    MessageBoxA(nullptr, text, "HASK IS ALREADY RUNNING", MB_ICONWARNING);
    return kExitAlreadyRunning;
  }
  hask_mac_mic_ask();
  mallopt(M_TOP_PAD, kWindowHeapTopPad);
  if (hask_main_boot(argc, argv, 0) != 0) return kExitStartupFailed;
  const int code = hask_main_window_run();
  relaunch_after_install(argv);
  return code;
}
