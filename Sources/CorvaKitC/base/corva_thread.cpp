// corva_thread: the per-thread role word and the report of a failed thread check. Any thread sets
// its own word; the failure path alone writes to stderr and aborts, so the passing check stays
// free of locks, allocation and system calls. Owns the role word of each thread.
#include "corva_thread.h"

#include <cstdio>
#include <cstdlib>

thread_local constinit unsigned corva_thread_current = CORVA_THREAD_UNNAMED;

namespace {

struct RoleName {
  unsigned role;
  const char* name;
};

constexpr RoleName kRoleNames[] = {
    {CORVA_THREAD_MAIN, "main"},     {CORVA_THREAD_AUDIO, "audio"},   {CORVA_THREAD_WORKER, "worker"},
    {CORVA_THREAD_GROW, "grow"},     {CORVA_THREAD_REAPER, "reaper"},
};

}  // namespace

void corva_thread_set_role(CorvaThreadRole role) { corva_thread_current = role; }

const char* corva_thread_role_name(unsigned role) {
  for (const RoleName& r : kRoleNames)
    if (r.role == role) return r.name;
  return "unnamed";
}

void corva_thread_check_failed(const char* file, int line, const char* function, unsigned expected,
                               unsigned actual) {
  // Every allowed role by name, joined with " or ", so a check for main | worker says both.
  char allowed[96] = "";
  size_t used = 0;
  for (const RoleName& r : kRoleNames) {
    if ((expected & r.role) == 0) continue;
    int n = snprintf(allowed + used, sizeof allowed - used, "%s%s", used ? " or " : "", r.name);
    if (n < 0 || (size_t)n >= sizeof allowed - used) break;
    used += (size_t)n;
  }
  fprintf(stderr, "%s:%d: %s: thread check failed: runs on the %s thread, called on the %s thread\n",
          file, line, function, used ? allowed : "unnamed", corva_thread_role_name(actual));
  fflush(stderr);
  abort();
}
