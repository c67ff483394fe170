// corva_clipboard: the system clipboard through GLFW (X's CLIPBOARD selection; GLFW answers other
// clients' requests while the window's pump runs), or a process-local board for tests. Main
// thread only. Owns the private board's text.
#include "corva_clipboard.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_json.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_window_internal.h"

namespace {

bool g_private_on = false;
std::string g_private;

bool valid_utf8(const char* s) {
  const size_t n = std::strlen(s);
  for (size_t i = 0; i < n;) {
    int32_t cp = 0;
    i += (size_t)cj_utf8_next(s + i, n - i, &cp);
    if (cp < 0) return false;
  }
  return true;
}

// The board's text, borrowed until the next clipboard call; null when there is none.
const char* board_text() {
  if (g_private_on) return g_private.c_str();
  GLFWwindow* gw = corva__window_glfw();
  return gw ? glfwGetClipboardString(gw) : nullptr;
}

}  // namespace

void corva_clipboard_set(const char* text) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const char* put = text && valid_utf8(text) ? text : "";
  if (g_private_on) {
    g_private = put;
    return;
  }
  if (GLFWwindow* gw = corva__window_glfw()) glfwSetClipboardString(gw, put);
}

char* corva_clipboard_dup() {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const char* t = board_text();
  return t && t[0] ? strdup(t) : nullptr;
}

bool corva_clipboard_get(char* out, int size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out || size < 1) return false;
  out[0] = 0;
  const char* t = board_text();
  if (!t || !t[0]) return false;
  corva_text_cut(out, (size_t)size, t);
  return true;
}

void corva_clipboard_private_test(bool on) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (on == g_private_on) return;
  g_private_on = on;
  g_private.clear();
}
