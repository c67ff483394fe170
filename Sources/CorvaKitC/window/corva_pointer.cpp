// corva_pointer: the cursor over the kit's window (GLFW's standard shapes) and the kit's wish to
// hide it. GLFW keeps no hide count, so one show always undoes one hide. Main thread only. Owns
// the standard cursors it made until the window's library ends.
#include "corva_pointer.h"

#include <GLFW/glfw3.h>

#include "corva_thread.h"
#include "corva_window_internal.h"

namespace {

int32_t g_shape = 0;
bool g_hidden = false;
GLFWcursor* g_resize = nullptr;
GLFWcursor* g_hand = nullptr;

GLFWcursor* cursor_for(int32_t shape) {
  if (shape == kCorvaPointerResizeX) {
    if (!g_resize) g_resize = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    return g_resize;
  }
  if (shape == kCorvaPointerHand) {
    if (!g_hand) g_hand = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    return g_hand;
  }
  return nullptr;  // GLFW's null cursor is the arrow
}

void apply(GLFWwindow* gw) {
  if (!gw) return;
  glfwSetCursor(gw, cursor_for(g_shape));
  glfwSetInputMode(gw, GLFW_CURSOR, g_hidden ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
}

}  // namespace

void corva_pointer_set(int32_t shape) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const bool special = shape == kCorvaPointerResizeX || shape == kCorvaPointerHand;
  if (!special && shape == 0 && g_shape == 0) return;
  g_shape = shape;
  if (GLFWwindow* gw = corva__window_glfw()) glfwSetCursor(gw, cursor_for(shape));
}

int32_t corva_pointer_shape() { return g_shape; }

void corva_pointer_hide(bool hide) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (hide == g_hidden) return;
  g_hidden = hide;
  if (GLFWwindow* gw = corva__window_glfw()) {
    glfwSetInputMode(gw, GLFW_CURSOR, hide ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
  }
}

bool corva_pointer_hidden() { return g_hidden; }

void corva__pointer_attach(GLFWwindow* window) { apply(window); }

void corva__pointer_detach() {
  g_resize = nullptr;
  g_hand = nullptr;
}
