// Counting the allocations a drawing step makes on this thread, through the address sanitizer's
// malloc hook: AllocCount::count runs a step and answers how many allocations it made that did not
// come from inside the GL driver (which allocates for its own reasons on draws and clears). Only
// in address-sanitizer builds (AllocCount::kAvailable); test threads only.
#pragma once

#include <dlfcn.h>
#include <execinfo.h>

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace alloc_count {
namespace {  // each test program file counts on its own

thread_local bool t_counting = false;
thread_local long t_allocations = 0;

[[maybe_unused]] bool from_driver() {
  void* frames[48];
  const int n = backtrace(frames, 48);
  for (int i = 0; i < n; i++) {
    Dl_info info;
    if (!dladdr(frames[i], &info) || !info.dli_fname) continue;
    const char* f = info.dli_fname;
    if (strstr(f, "/dri/") || strstr(f, "mesa") || strstr(f, "glapi") || strstr(f, "libGL") ||
        strstr(f, "libEGL") || strstr(f, "gallium") || strstr(f, "LLVM"))
      return true;
  }
  return false;
}

[[maybe_unused]] void on_malloc(const volatile void*, size_t) {
  if (!t_counting) return;
  t_counting = false;
  if (!from_driver()) t_allocations++;
  t_counting = true;
}
[[maybe_unused]] void on_free(const volatile void*) {}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAvailable = true;
// True once the hook is in place (it stays for the process).
bool install() {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  return hooked;
}
#else
constexpr bool kAvailable = false;
bool install() { return false; }
#endif

// Allocations `step` made outside the driver.
template <typename Step>
long count(Step step) {
  t_allocations = 0;
  t_counting = true;
  step();
  t_counting = false;
  return t_allocations;
}

}  // namespace
}  // namespace alloc_count
