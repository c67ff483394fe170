// hask_app: the process entry point. Reads the command line, chooses the process mode (window,
// headless or snapshot), takes the one-instance lock and hands over to start-up. Main thread only;
// owns nothing but the exit code.
#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_mac.h"
#include "hask_main.h"

namespace {

constexpr int kExitStartupFailed = 1;
constexpr int kExitAlreadyRunning = 2;
constexpr int kExitSnapshotFailed = 13;  // start-up failed in snapshot mode
constexpr const char* kLockName = "hask";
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

}  // namespace

int main(int argc, char** argv) {
  corva_thread_set_role(CORVA_THREAD_MAIN);
  const char* snapshot = nullptr;
  const HaskMode mode = hask_main_mode(argc, argv, &snapshot);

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
    return hask_main_headless(argc, argv);
  }

  if (!corva_headless_one_as(kLockName, kHolderWindow)) {
    char text[256];
    already_running_text(text, sizeof text);
    MessageBoxA(nullptr, text, "HASK IS ALREADY RUNNING", MB_ICONWARNING);
    return kExitAlreadyRunning;
  }
  hask_mac_mic_ask();
  if (hask_main_boot(argc, argv, 0) != 0) return kExitStartupFailed;
  return hask_main_window_run();
}
