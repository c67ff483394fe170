// corva_gpu: offscreen GL 3.3 core context on EGL's surfaceless platform, framebuffer objects
// with top-down readback, and the debug-output recorder. Main thread only (the thread the
// context is current on). Owns the contexts it makes; the surfaceless display, once initialised,
// stays so for the process (see release_thread).
#include "corva_gpu.h"

#include <epoxy/gl.h>
// epoxy's GL header first: EGL's headers must not pull in a second GL declaration set.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include "corva_text.h"
#include "corva_thread.h"

namespace {

constexpr int kMinGlVersion = 33;

const char* egl_error_name(EGLint code) {
  switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

// "<step> failed: EGL error 0x3001 (EGL_NOT_INITIALIZED)", with the error EGL holds now.
void fail_egl(char* err, size_t cap, const char* step) {
  const EGLint code = eglGetError();
  if (err) corva_text_printf(err, cap, "%s failed: EGL error 0x%04X (%s)", step, (unsigned)code, egl_error_name(code));
}

void fail(char* err, size_t cap, const char* text) {
  if (err) corva_text_cut(err, cap, text);
}

// Whole-word search in a space-separated extension list.
bool has_word(const char* list, const char* word) {
  if (!list) return false;
  const size_t n = strlen(word);
  for (const char* p = list; (p = strstr(p, word)) != nullptr; p += n) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The display is never terminated. There is one surfaceless display per process, shared by
// every context on it: eglTerminate would end all of them at once (a window's along with a
// snapshot's), and it unloads the driver, whose caches then show as leaks that no suppression
// can name (their code is gone) and would have to be built again for the next context. Only the
// calling thread's EGL state (current API, last error) is dropped, and only while no other
// context of ours is current on it (releasing the thread would unbind that one too).
void release_thread() {
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
}

bool has_debug_output(const CorvaGpu* gpu) {
  return gpu->debug && (gpu->gl_version >= 43 || epoxy_has_gl_extension("GL_KHR_debug"));
}

void GLAPIENTRY record_debug(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                             const void* user) {
  auto* log = static_cast<CorvaGpuDebugLog*>(const_cast<void*>(user));
  if (!log) return;
  log->messages++;
  if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH) {
    if (log->errors == 0) corva_text_cut(log->first_error, sizeof log->first_error, message ? message : "");
    log->errors++;
  }
}

}  // namespace

// --- context -------------------------------------------------------------------------------

bool corva_gpu_open_offscreen(CorvaGpu* gpu, bool debug, char* err, size_t err_capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (err && err_capacity) err[0] = '\0';
  if (!gpu) {
    fail(err, err_capacity, "no record to open the GPU context into");
    return false;
  }
  *gpu = CorvaGpu{};

  // The surfaceless platform needs no display server: the same code runs on a desktop, in CI
  // and headless, drawing with whatever Mesa driver is there (llvmpipe without a GPU).
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client_ext) {
    fail_egl(err, err_capacity, "eglQueryString(client extensions)");
    return false;
  }
  if (!has_word(client_ext, "EGL_MESA_platform_surfaceless")) {
    fail(err, err_capacity, "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless is not offered)");
    return false;
  }
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    fail_egl(err, err_capacity, "eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA)");
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    fail_egl(err, err_capacity, "eglInitialize");
    return false;
  }

  const char* ext = eglQueryString(display, EGL_EXTENSIONS);
  if (!has_word(ext, "EGL_KHR_surfaceless_context")) {
    fail(err, err_capacity, "EGL display cannot make a context current without a surface (EGL_KHR_surfaceless_context)");
    release_thread();
    return false;
  }
  const bool v15 = major > 1 || (major == 1 && minor >= 5);
  if (!v15 && !has_word(ext, "EGL_KHR_create_context")) {
    fail(err, err_capacity, "EGL display can make no versioned GL context (EGL 1.5 or EGL_KHR_create_context)");
    release_thread();
    return false;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    fail_egl(err, err_capacity, "eglBindAPI(EGL_OPENGL_API)");
    release_thread();
    return false;
  }

  // Frames go into framebuffer objects, so the context needs no config of its own when the
  // display allows that; otherwise any config that renders desktop GL will do.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!has_word(ext, "EGL_KHR_no_config_context")) {
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, want, &config, 1, &count) || count < 1) {
      fail_egl(err, err_capacity, "eglChooseConfig(desktop GL)");
      release_thread();
      return false;
    }
  }

  EGLint attrs[16];
  int n = 0;
  attrs[n++] = EGL_CONTEXT_MAJOR_VERSION;
  attrs[n++] = 3;
  attrs[n++] = EGL_CONTEXT_MINOR_VERSION;
  attrs[n++] = 3;
  attrs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
  attrs[n++] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
  if (debug) {
    if (v15) {
      attrs[n++] = EGL_CONTEXT_OPENGL_DEBUG;
      attrs[n++] = EGL_TRUE;
    } else {
      attrs[n++] = EGL_CONTEXT_FLAGS_KHR;
      attrs[n++] = EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR;
    }
  }
  attrs[n++] = EGL_NONE;
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attrs);
  if (context == EGL_NO_CONTEXT) {
    fail_egl(err, err_capacity, "eglCreateContext(OpenGL 3.3 core)");
    release_thread();
    return false;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    fail_egl(err, err_capacity, "eglMakeCurrent(no surface)");
    eglDestroyContext(display, context);
    release_thread();
    return false;
  }

  // epoxy resolves every GL entry point lazily against the current context.
  const int version = epoxy_is_desktop_gl() ? epoxy_gl_version() : 0;
  if (version < kMinGlVersion) {
    if (err) corva_text_printf(err, err_capacity, "the context gives OpenGL %d.%d, not 3.3 core or later", version / 10, version % 10);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    release_thread();
    return false;
  }

  gpu->display = display;
  gpu->context = context;
  gpu->debug = debug;
  gpu->gl_version = version;
  return true;
}

bool corva_gpu_offscreen_missing() {
  return !has_word(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless");
}

void corva_gpu_close(CorvaGpu* gpu) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!gpu || !gpu->display) return;
  EGLDisplay display = gpu->display;
  if (gpu->context) {
    if (eglGetCurrentContext() == (EGLContext)gpu->context) {
      // A debug callback must not outlive the log it writes to; the context goes now anyway.
      if (has_debug_output(gpu)) glDebugMessageCallback(nullptr, nullptr);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, (EGLContext)gpu->context);
  }
  release_thread();
  *gpu = CorvaGpu{};
}

// --- framebuffer objects -------------------------------------------------------------------

bool corva_gpu_fbo_make(CorvaGpuFbo* fbo, int w, int h, char* err, size_t err_capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (err && err_capacity) err[0] = '\0';
  if (!fbo) {
    fail(err, err_capacity, "no framebuffer record");
    return false;
  }
  *fbo = CorvaGpuFbo{};
  if (w <= 0 || h <= 0) {
    if (err) corva_text_printf(err, err_capacity, "framebuffer size %d x %d is not positive", w, h);
    return false;
  }
  GLint max_tex = 0, max_rb = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_rb);
  const GLint limit = max_tex < max_rb ? max_tex : max_rb;
  if (w > limit || h > limit) {
    if (err) corva_text_printf(err, err_capacity, "framebuffer size %d x %d is beyond the driver's limit of %d", w, h, (int)limit);
    return false;
  }

  GLuint tex = 0, name = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenFramebuffers(1, &name);
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &name);
    glDeleteTextures(1, &tex);
    if (err) corva_text_printf(err, err_capacity, "framebuffer %d x %d is incomplete (status 0x%04X)", w, h, (unsigned)status);
    return false;
  }
  fbo->fbo = name;
  fbo->color = tex;
  fbo->w = w;
  fbo->h = h;
  glViewport(0, 0, w, h);
  return true;
}

void corva_gpu_fbo_bind(const CorvaGpuFbo* fbo) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!fbo || !fbo->fbo) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo->fbo);
  glViewport(0, 0, fbo->w, fbo->h);
}

bool corva_gpu_fbo_read(const CorvaGpuFbo* fbo, uint8_t* rgba, size_t capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!fbo || !fbo->fbo || !rgba) return false;
  const size_t need = (size_t)fbo->w * (size_t)fbo->h * 4;
  if (capacity < need) return false;

  GLint was_read = 0, was_pack = 0, was_align = 0, was_row = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &was_read);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &was_pack);
  glGetIntegerv(GL_PACK_ALIGNMENT, &was_align);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &was_row);
  // Tightly packed rows straight into client memory, whatever a caller left set.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo->fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Frames are drawn top-down into the object, so GL's first row is the picture's top row.
  glReadPixels(0, 0, fbo->w, fbo->h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)was_read);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)was_pack);
  glPixelStorei(GL_PACK_ALIGNMENT, was_align);
  glPixelStorei(GL_PACK_ROW_LENGTH, was_row);
  return true;
}

void corva_gpu_fbo_free(CorvaGpuFbo* fbo) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!fbo || !fbo->fbo) return;
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  if ((GLuint)bound == fbo->fbo) glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo->fbo);
  glDeleteTextures(1, &fbo->color);
  *fbo = CorvaGpuFbo{};
}

// --- debug output --------------------------------------------------------------------------

bool corva_gpu_debug_watch(CorvaGpu* gpu, CorvaGpuDebugLog* log) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!gpu || !gpu->context || !has_debug_output(gpu)) return false;
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) return false;
  if (!log) {
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    return true;
  }
  *log = CorvaGpuDebugLog{};
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous, so a message arrives inside the call that caused it, on this thread, and the
  // log needs no lock.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  glDebugMessageCallback(record_debug, log);
  return true;
}

int corva_gpu_drain_errors(unsigned* first_code) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  int count = 0;
  if (first_code) *first_code = 0;
  // A lost context reports errors forever; a bound keeps the loop finite.
  for (int i = 0; i < 64; i++) {
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) break;
    if (count == 0 && first_code) *first_code = code;
    count++;
  }
  return count;
}
