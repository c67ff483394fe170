// corva_guide_links: copying a link to the clipboard and opening it with the desktop's handler
// (xdg-open started from an argument vector, never a shell), for the guide's notes page and the
// kit's text viewer. Main thread; each opened link leaves a detached reaper thread that waits for
// its xdg-open to end, so the caller never blocks and no zombie is left. Owns nothing else.
#include "corva_guide.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_clipboard.h"
#include "corva_headless.h"
#include "corva_thread.h"

namespace {

constexpr size_t kPathBytes = 1024;
constexpr char kHandler[] = "xdg-open";
const char* const kGuideSchemes[] = {"https", "http", nullptr};
const char* const kTextSchemes[] = {"https", "http", "mailto", nullptr};

// Starts the handler on the link with only the three standard descriptors (stdin from
// /dev/null) and hands the child to a reaper thread.
bool launch(const char* link) {
  char handler[kPathBytes];
  if (!corva_find_program(kHandler, nullptr, handler, sizeof handler)) return false;
  const char* argv[] = {handler, link, nullptr};
  // Without a thread to spare it waits here rather than leave a zombie; xdg-open hands off and ends.
  return corva_spawn_detached(handler, argv, true);
}

}  // namespace

bool corva__link_allowed(const char* link, const char* const* schemes, bool any_case) {
  if (!link || !schemes || link[0] == '-') return false;
  // A handler reads its argument as one address: a control character (a line break, a NUL
  // stand-in, an escape) could make it read something else.
  for (const unsigned char* p = (const unsigned char*)link; *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return false;
  const char* colon = strchr(link, ':');
  if (!colon || colon == link) return false;
  const size_t n = (size_t)(colon - link);
  for (const char* const* s = schemes; *s; ++s) {
    if (strlen(*s) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char c = link[i];
      if (any_case && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');  // ASCII only, whatever the locale
      same = c == (*s)[i];
    }
    if (same) return true;
  }
  return false;
}

void corva_guide_copy_link(const char* link) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!link) return;
  corva_clipboard_set(link);  // replaces whatever the board held
}

bool corva_guide_open_link(const char* link) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  return corva__link_allowed(link, kGuideSchemes, false) && launch(link);
}

bool corva_text_open_url(const char* link) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  return corva__link_allowed(link, kTextSchemes, true) && launch(link);
}
