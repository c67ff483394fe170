// corva_window: the offscreen frame (snapshot mode): its own GL context, one framebuffer object
// drawn top-down, frame begin and present, and the PNG snapshot read straight from that object.
// Main thread only. Owns the impl (context and framebuffer) until corva_window_destroy.
#include "corva_window.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <epoxy/gl.h>

#include "corva_draw.h"
#include "corva_gpu.h"
#include "corva_png.h"
#include "corva_text.h"
#include "corva_thread.h"

// Carries an offscreen frame from creation to PNG. Creation opens the GL context, makes the
// framebuffer in it and only then hands both to the caller's record through impl. Beginning a
// frame points the drawer at that framebuffer and sets pending; presenting waits for the GPU and
// clears it. A snapshot presents first, then reads the pixels back and writes them. Calls on a
// record without impl do nothing or report that there is no frame.
struct CorvaWindowImpl {
  CorvaGpu gpu;
  CorvaGpuFbo offscreen;
  bool pending;  // a frame was begun and not yet presented
};

namespace {

void fail(char* err, unsigned long cap, const char* text) {
  if (err && cap) corva_text_cut(err, cap, text);
}

}  // namespace

bool corva_window_create_offscreen(CorvaWindow* win, int width, int height, float scale, char* err,
                                   unsigned long err_capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win) return false;
  *win = CorvaWindow{};
  // Set before the checks, so a failed creation still leaves a scale above 0.
  win->scale = 1;
  win->chrome_top = 11;
  // Written as a negated comparison so that a NaN scale is refused too.
  if (width <= 0 || height <= 0 || !(scale > 0)) {
    fail(err, err_capacity, "offscreen frame size and scale must be above 0");
    return false;
  }
  // Rounds to the nearest pixel: 101 points at scale 1.5 make 151.5, which becomes 152.
  const double pw = std::floor(width * (double)scale + 0.5), ph = std::floor(height * (double)scale + 0.5);
  // Compared while still double, so a huge product is refused before the casts to int could
  // overflow.
  if (pw > 16384 || ph > 16384) {
    fail(err, err_capacity, "offscreen frame is larger than 16384 pixels on a side");
    return false;
  }
  auto* impl = new (std::nothrow) CorvaWindowImpl{};
  if (!impl) return false;
  char why[256] = "";
  if (!corva_gpu_open_offscreen(&impl->gpu, false, why, sizeof why)) {
    fail(err, err_capacity, why);
    delete impl;
    return false;
  }
  if (!corva_gpu_fbo_make(&impl->offscreen, (int)pw, (int)ph, why, sizeof why)) {
    fail(err, err_capacity, why);
    // The context is already open at this point and has to be closed before the record holding it
    // is deleted.
    corva_gpu_close(&impl->gpu);
    delete impl;
    return false;
  }
  // Assigned only once both GPU objects exist, so after any failure impl is null and the other
  // calls turn the record away.
  win->impl = impl;
  // Points into impl, so it is valid only until destroy deletes that.
  win->device = &impl->gpu;
  win->scale = scale;
  win->pt_w = (float)width;
  win->pt_h = (float)height;
  win->px_w = (int)pw;
  win->px_h = (int)ph;
  win->shown = true;
  win->key = true;
  return true;
}

bool corva_window_frame_begin(CorvaWindow* win, CorvaDraw* draw, const float* clear_color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !draw) return false;
  CorvaWindowImpl* impl = win->impl;
  // A frame left unpresented is finished first, so two frames are never pending at once.
  if (impl->pending) corva_window_present(win);
  win->px_w = impl->offscreen.w;
  win->px_h = impl->offscreen.h;
  corva_draw_frame(draw, impl->offscreen.fbo, win->px_w, win->px_h, true, clear_color);
  impl->pending = true;
  return true;
}

void corva_window_present(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !win->impl->pending) return;
  glFinish();
  win->impl->pending = false;
}

void corva_window_measure(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl) return;
  // Also catches NaN, which a plain test for 0 or less would let through.
  if (!(win->scale > 0)) win->scale = 1;
}

int corva_window_snapshot(CorvaWindow* win, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl || !win->impl->offscreen.fbo || win->px_w <= 0 || win->px_h <= 0 || !path || !path[0]) {
    return kCorvaSnapshotNothing;
  }
  // Must come before the read, so that the GPU has finished the pending drawing.
  corva_window_present(win);
  const CorvaGpuFbo& f = win->impl->offscreen;
  std::vector<uint8_t> rgba;
  try {
    rgba.resize((size_t)f.w * (size_t)f.h * 4);
  } catch (const std::bad_alloc&) {
    // Running out of memory for the pixels becomes an ordinary failed result instead of an
    // exception for the caller.
    return kCorvaSnapshotFailed;
  }
  if (!corva_gpu_fbo_read(&f, rgba.data(), rgba.size())) return kCorvaSnapshotFailed;
  // The picture is opaque (8-bit RGB): what alpha the frame holds is not part of it.
  return corva_png_write(path, rgba.data(), f.w, f.h, nullptr, 0, true) ? kCorvaSnapshotWritten : kCorvaSnapshotFailed;
}

void corva_window_destroy(CorvaWindow* win) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!win || !win->impl) return;
  CorvaWindowImpl* impl = win->impl;
  // Cleared at once, so a second destroy returns early.
  win->impl = nullptr;
  // The framebuffer lives in the context, so it goes before the context is closed.
  corva_gpu_fbo_free(&impl->offscreen);
  corva_gpu_close(&impl->gpu);
  delete impl;
  win->native_window = nullptr;
  win->device = nullptr;
}
