// corva_headless: the headless flag and the quit flag (see corva_headless.h). The flags are
// written with atomic exchanges so a signal handler, the remote-control tick and the loop may
// touch them in any order.
#include "corva_headless.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
std::atomic<int> g_headless{0};
std::atomic<int> g_quit{0};
std::atomic<double> g_last_wait{0.0};
}  // namespace

bool corva_headless_word(const char* value) {
  if (!value) return false;
  static constexpr const char* kWords[] = {"1", "true", "on", "yes"};
  for (const char* w : kWords)
    if (strcasecmp(value, w) == 0) return true;
  return false;
}

bool corva_headless_args(int argc, char** argv) {
  for (int i = 0; i < argc && argv; ++i)
    if (argv[i] && strcmp(argv[i], "--headless") == 0) g_headless.exchange(1);
  if (corva_headless_word(getenv("PENNFOLD_HEADLESS"))) g_headless.exchange(1);
  return g_headless.load(std::memory_order_relaxed) != 0;
}

bool corva_headless(void) { return g_headless.load(std::memory_order_relaxed) != 0; }

void corva_headless_set(bool on) { g_headless.exchange(on ? 1 : 0); }

bool corva_headless_quit(void) { return g_quit.exchange(1) != 0; }

bool corva_headless_quitting(void) { return g_quit.load() != 0; }

bool corva_headless_rearm(void) {
  g_last_wait.store(0.0);
  return g_quit.exchange(0) != 0;
}
