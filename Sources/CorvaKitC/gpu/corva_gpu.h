// corva_gpu: the GL 3.3 core context the kit draws with when there is no window (EGL on Mesa's
// surfaceless platform, GL loaded through epoxy), the framebuffer objects every frame is drawn
// into and read back from, and a debug-output hook that records the driver's error reports.
// Called only on the thread that opened the context (the main thread), never the audio thread.
// Owns its EGL context and the GL objects of each CorvaGpuFbo; the display is the process's.
#pragma once

#include <cstddef>
#include <cstdint>

// One offscreen GL context. Plain record, zeroed means closed; the caller owns it.
struct CorvaGpu {
  void* display;     // EGLDisplay of the surfaceless platform
  void* context;     // EGLContext, current on the opening thread while open
  bool debug;        // made as a debug context (GL debug output delivered)
  int gl_version;    // major × 10 + minor, as epoxy reports it (33 and up)
};

// Makes the context and makes it current on the calling thread with no surface: a display on
// EGL_PLATFORM_SURFACELESS_MESA, a 3.3 core context (a debug context when `debug`), GL loaded
// through epoxy. False with `gpu` zeroed and a text in `err` naming the failed step and the EGL
// error code when any step fails (no EGL, no surfaceless platform, no 3.3 core context).
// `err` may be null.
bool corva_gpu_open_offscreen(CorvaGpu* gpu, bool debug, char* err, size_t err_capacity);

// True when this machine's EGL offers no surfaceless platform at all (no EGL, or not Mesa's):
// the one reason an offscreen context may be missing that is the machine's, not the kit's.
bool corva_gpu_offscreen_missing();

// Releases the context (the display stays initialised for the process's other and later
// contexts); zeroes the record.
// Null or an already closed record is ignored.
void corva_gpu_close(CorvaGpu* gpu);

// --- framebuffer objects -------------------------------------------------------------------
//
// Orientation: every frame is drawn top-down into a framebuffer object, so the object's GL row 0
// is the picture's top row. GL's window coordinates inside the object (viewport, scissor,
// glReadPixels) therefore count rows from the top, and glReadPixels' rows, which come first-row
// first, are the picture's rows as drawn: no flip on readback. Only the final copy onto a
// window's own (bottom-up) framebuffer flips.

struct CorvaGpuFbo {
  unsigned fbo;      // GL framebuffer name; 0 when not made
  unsigned color;    // GL texture name of the RGBA8 colour attachment
  int w, h;          // size in pixels
};

// Makes an RGBA8 framebuffer of w × h pixels (texture colour attachment, nearest filtering) and
// leaves it bound. Needs a current context. False, with nothing left made and a text in `err`,
// when the size is not positive or beyond the driver's limit or the object is incomplete.
bool corva_gpu_fbo_make(CorvaGpuFbo* fbo, int w, int h, char* err, size_t err_capacity);

// Binds the framebuffer for drawing and reading and sets the viewport to its whole size.
void corva_gpu_fbo_bind(const CorvaGpuFbo* fbo);

// Reads the whole framebuffer into `rgba` (w × h × 4 bytes, rows of w × 4 bytes, row 0 at the
// top, bytes R, G, B, A). Waits for drawing to finish. False when `rgba` is null or `capacity`
// is smaller than w × h × 4; nothing is written then.
bool corva_gpu_fbo_read(const CorvaGpuFbo* fbo, uint8_t* rgba, size_t capacity);

// Deletes the GL objects and zeroes the record; null or a zeroed record is ignored.
void corva_gpu_fbo_free(CorvaGpuFbo* fbo);

// --- debug output --------------------------------------------------------------------------

// What the driver reported through GL debug output since the log was installed or cleared.
struct CorvaGpuDebugLog {
  int errors;            // messages of type error or of high severity
  int messages;          // every message delivered
  char first_error[512]; // the first error's text, "" when none
};

// Sends the context's debug output to `log` synchronously (each message is recorded before the
// GL call that caused it returns, so an error is tied to its call). The log must outlive the
// context or be removed with a null `log`. False when the context is not a debug context or the
// driver lacks debug output.
bool corva_gpu_debug_watch(CorvaGpu* gpu, CorvaGpuDebugLog* log);

// How many error codes glGetError holds (0 when none), clearing them; the first code goes to
// `first_code` when it is not null. Needs a current context.
int corva_gpu_drain_errors(unsigned* first_code);
