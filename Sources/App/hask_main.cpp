// hask_main: the open queue and the command-line walk (see hask_main.h). The queue is written
// by the entry point before start-up and by the main thread afterwards, so it needs no lock.
#include "hask_main.h"

#include <cstring>

#include "corva_headless.h"

namespace {
char g_open[kOpenQueueSlots][kOpenPathBytes];
int g_open_count = 0;
}  // namespace

void hask_main_open(const char* path) {
  if (!path || !*path || g_open_count >= kOpenQueueSlots) return;
  size_t n = strlen(path);
  if (n >= kOpenPathBytes) return;  // a cut path would name another file
  memcpy(g_open[g_open_count], path, n + 1);
  ++g_open_count;
}

int hask_main_open_count(void) { return g_open_count; }

const char* hask_main_open_path(int index) {
  return index >= 0 && index < g_open_count ? g_open[index] : nullptr;
}

void hask_main_open_clear(void) { g_open_count = 0; }

HaskMode hask_main_mode(int argc, char** argv, const char** out_snapshot_path) {
  const char* snapshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc) {
      snapshot = argv[++i];
    } else if (strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
      hask_main_open(argv[++i]);
    }
  }
  if (out_snapshot_path) *out_snapshot_path = snapshot;
  if (snapshot) return HASK_MODE_SNAPSHOT;
  return corva_headless_args(argc, argv) ? HASK_MODE_HEADLESS : HASK_MODE_WINDOW;
}
