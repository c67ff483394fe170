// hask_import: the chop import — opening a file, its "hask-import" worker that decodes it into a
// 1 ms peak envelope, the gate over that envelope (the same open, hold, pre-roll, post-roll and
// close rules the recorder applies live), and the reference session made from the parts kept.
// Main thread, except imp_worker, which writes only the envelope fields, the message, the stage
// and last the busy word; the main thread joins it before freeing anything.
#include "hask_import.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "corva_text.h"
#include "corva_thread.h"
#include "hask_drawer.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_picker.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shared words
// [SECTION] Opening and the worker
// [SECTION] Gate
// [SECTION] Commit and free

namespace {

constexpr const char* kCantReadKind = "HASK CAN'T READ THAT KIND OF FILE";
constexpr const char* kCantRead = "COULDN'T READ IT";
constexpr const char* kTooShort = "TOO SHORT TO CHOP";
constexpr const char* kCantStart = "COULDN'T START";

void set_message(HaskImport& im, const char* text) { corva_text_cut(im.message, sizeof im.message, text); }

// The worker's results become visible to the main thread by these stores (release) and loads
// (acquire): what the worker wrote before them is seen after them.
void store_word(int32_t* word, int32_t v) { std::atomic_ref<int32_t>(*word).store(v, std::memory_order_release); }
int32_t load_word(const int32_t* word) {
  return std::atomic_ref<int32_t>(*const_cast<int32_t*>(word)).load(std::memory_order_acquire);
}

// The path as stored: absolute, so a reference session made from it resolves from its own folder
// whatever the current folder was. The file's real path when it exists, else the current folder
// joined in front; false when neither fits.
bool absolute_path(const char* path, char* out, size_t size) {
  if (char* real = realpath(path, nullptr)) {
    const bool fits = corva_text_copy(out, size, real);
    std::free(real);
    return fits;
  }
  if (path[0] == '/') return corva_text_copy(out, size, path);
  char cwd[sizeof(HaskImport::path)];
  if (!getcwd(cwd, sizeof cwd)) return false;
  return corva_text_printf(out, size, "%s/%s", cwd, path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared words
// ---------------------------------------------------------------------------------------------

int32_t import_stage(const HaskImport* imp) { return imp ? load_word(&imp->stage) : 0; }
int32_t import_busy(const HaskImport* imp) { return imp ? load_word(&imp->busy) : 0; }

int32_t import_step(double rate) {
  if (!(rate > 0)) return 1;
  const double k = std::floor(rate / 1000.0 + 0.5);
  return k < 1 ? 1 : k > INT32_MAX ? INT32_MAX : (int32_t)k;
}

namespace {

// The largest |v| over n values, at least `peak`. Eight running maxima side by side let the
// compiler use vector max instructions; a NaN sample is passed over, as std::max would.
float peak_of(const float* v, int64_t n, float peak) {
  constexpr int kLanes = 8;
  float lane[kLanes];
  for (float& l : lane) l = peak;
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (int k = 0; k < kLanes; k++) {
      const float a = std::fabs(v[i + k]);
      lane[k] = lane[k] < a ? a : lane[k];
    }
  for (; i < n; i++) {
    const float a = std::fabs(v[i]);
    peak = peak < a ? a : peak;
  }
  for (const float l : lane) peak = peak < l ? l : peak;
  return peak;
}

}  // namespace

bool import_envelope_begin(HaskEnvelopeBuild* b, int32_t channels, int64_t frames, double rate) {
  b->channels = channels;
  b->rate = rate;
  b->step = import_step(rate);
  if (channels <= 0) return true;  // nothing will come: the worker says it couldn't read it
  if (frames > 0) {
    const int64_t len = frames / b->step;
    if (len > INT32_MAX) {
      b->failed = 1;
      return false;
    }
    if (len > 0) {
      b->env = static_cast<float*>(std::malloc((size_t)len * sizeof(float)));
      if (!b->env) {
        b->failed = 1;
        return false;
      }
      b->cap = len;
    }
  }
  return true;
}

bool import_envelope_feed(HaskEnvelopeBuild* b, const float* block, int64_t n) {
  if (b->channels <= 0 || n <= 0) return true;
  b->frames += n;
  const int64_t ch = b->channels;
  while (n > 0) {
    // The rest of the step being filled, or what the block still holds. Counts of values are
    // 64-bit: frames x channels outgrow 32 bits on long files.
    const int64_t k = std::min<int64_t>(n, b->step - b->in_step);
    const int64_t values = k * ch;
    const float peak = peak_of(block, values, b->partial);
    block += values;
    n -= k;
    b->in_step += (int32_t)k;
    b->partial = peak;
    if (b->in_step < b->step) break;
    if (b->len == b->cap) {
      const int64_t cap = std::max<int64_t>(1024, b->cap * 2);
      float* grown = b->len < INT32_MAX ? static_cast<float*>(std::realloc(b->env, (size_t)cap * sizeof(float))) : nullptr;
      if (!grown) {
        b->failed = 1;
        return false;
      }
      b->env = grown;
      b->cap = cap;
    }
    b->env[b->len++] = peak;
    b->partial = 0.0f;
    b->in_step = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Opening and the worker
// ---------------------------------------------------------------------------------------------

namespace {
// The chooser of "Open a file to chop": it runs beside the frame, so recording, the window and
// the remote port go on while the user picks; the frame opens what was chosen.
HaskPicker g_chooser;
}  // namespace

void import_dialog(HaskAppState* app) {
  if (!app) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (hask_picker_open(&g_chooser)) {
    toast(app, "A CHOOSER IS OPEN");
    return;
  }
  if (!hask_picker_available() || !hask_picker_start_audio(&g_chooser, "Open a file to chop", 0)) {
    if (hask_picker_available()) hask_logf("picker: zenity would not start");
    toast(app, "NO FILE PICKER");
  }
}

void import_dialog_tick(HaskAppState* app) {
  if (!app) return;
  std::string path;
  if (hask_picker_poll(&g_chooser, &path) != 1) return;
  // A path longer than the import keeps would name another file.
  if (path.size() >= sizeof(HaskImport::path)) {
    toast(app, kCantRead);
    return;
  }
  import_open(app, path.c_str());
}

void import_dialog_stop(void) { hask_picker_stop(&g_chooser); }

void import_open(HaskAppState* app, const char* path) {
  if (!app || !path || !path[0]) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!corva_audio_can_read(path)) {
    toast(app, kCantReadKind);
    return;
  }
  import_free(app);
  HaskImport& im = app->imp;
  if (!absolute_path(path, im.path, sizeof im.path)) {
    // A path too long to store whole would name another file.
    im.path[0] = '\0';
    toast(app, kCantRead);
    return;
  }
  im.message[0] = '\0';
  im.cancel.store(0, std::memory_order_relaxed);
  im.stage = 0;
  im.busy = 1;
  im.shown = 1;
  app->settings.hud_mode = 0;  // the gate's faders at hand

  auto* arg = new (std::nothrow) HaskImportJob;
  int started = -1;
  if (arg) {
    arg->app = app;
    corva_text_copy(arg->path, sizeof arg->path, im.path);
    started = pthread_create(&im.thread, nullptr, imp_worker, arg);
  }
  if (started != 0) {
    delete arg;
    im.busy = 0;
    im.stage = 2;
    set_message(im, kCantStart);
    return;
  }
  im.joinable = 1;
  pthread_setname_np(im.thread, "hask-import");
}

namespace {

bool env_begin(void* user, int32_t channels, int64_t frames, double rate) {
  return import_envelope_begin(static_cast<HaskEnvelopeBuild*>(user), channels, frames, rate);
}
bool env_frames(void* user, const float* block, int64_t n) {
  return import_envelope_feed(static_cast<HaskEnvelopeBuild*>(user), block, n);
}

}  // namespace

// The decode streams into the envelope: the samples pass through one block at a time and only the
// envelope stays, so a long file never has to fit in memory whole.
void* imp_worker(void* p) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  HaskImportJob* arg = static_cast<HaskImportJob*>(p);
  HaskImport& im = arg->app->imp;
  HaskEnvelopeBuild b{};
  const CorvaDecodeCalls calls{env_begin, env_frames, &b};
  char err[128] = "";
  const int rc = corva_audio_decode_stream(arg->path, &calls, &im.cancel, err, sizeof err);
  int32_t stage = 2;
  if (b.failed) {
    set_message(im, kTooShort);  // no memory for the envelope
  } else if (rc != kCorvaDecodeOk || b.channels <= 0 || b.frames <= 0) {
    set_message(im, rc == kCorvaDecodeUnreadable ? kCantReadKind : kCantRead);
  } else if (b.len <= 0) {
    set_message(im, kTooShort);
  } else {
    im.env = b.env;
    b.env = nullptr;
    im.env_len = (int32_t)b.len;
    im.step = b.step;
    im.rate = (int32_t)std::min(std::floor(b.rate + 0.5), (double)INT32_MAX);
    im.frames = b.frames;
    stage = 1;
    hask_logf("import: %s - %lld frames at %d Hz, %lld steps", import_name(arg->path), (long long)b.frames, im.rate,
              (long long)b.len);
  }
  std::free(b.env);
  delete arg;
  store_word(&im.stage, stage);
  store_word(&im.busy, 0);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gate
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kStepsPerSecond = 1000.0;  // one envelope step is a millisecond

// The six faders the regions depend on, in the key's order.
void gate_faders(const HaskAppState* app, float out[6]) {
  out[0] = app->faders[HASK_FADER_THRESHOLD];
  out[1] = app->faders[HASK_FADER_GATE_OUT];
  out[2] = app->faders[HASK_FADER_HOLD];
  out[3] = app->faders[HASK_FADER_PRE];
  out[4] = app->faders[HASK_FADER_POST];
  out[5] = app->faders[HASK_FADER_GAIN];
}

bool same_key(const HaskImportKey& k, const float* env, int32_t len, const float f[6]) {
  if (k.env != env || k.env_len != len) return false;
  for (int i = 0; i < 6; i++)
    if (!(k.f[i] == f[i])) return false;
  return true;
}

// A closed gate's region [start, end): joined onto the previous region when it begins at or
// before that one's end, else appended while there is room and it holds anything.
void close_region(HaskImport& im, int64_t start, int64_t end) {
  start = std::max<int64_t>(start, 0);
  end = std::min<int64_t>(end, im.env_len);
  const int n = im.region_count;
  if (n > 0 && start <= im.region_end[n - 1]) {
    im.region_end[n - 1] = (int32_t)std::max<int64_t>(im.region_end[n - 1], end);
    return;
  }
  if (n >= kImportRegions || end <= start) return;
  im.region_start[n] = (int32_t)start;
  im.region_end[n] = (int32_t)end;
  im.region_count = n + 1;
}

}  // namespace

void imp_gate(HaskAppState* app) {
  if (!app) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskImport& im = app->imp;
  if (!im.env || im.env_len <= 0) {
    im.region_count = 0;
    im.kept_s = 0;
    im.gate_key.env = nullptr;
    im.gate_key.env_len = 0;
    return;
  }
  float f[6];
  gate_faders(app, f);
  if (same_key(im.gate_key, im.env, im.env_len, f)) return;
  im.gate_key.env = im.env;
  im.gate_key.env_len = im.env_len;
  std::memcpy(im.gate_key.f, f, sizeof f);

  const double open_level = std::pow(10.0, (80.0 * f[0] - 80.0) / 20.0);
  const double close_level = open_level * std::pow(10.0, (48.0 * f[1] - 24.0) / 20.0);
  const double gain = 2.0 * f[5];
  const int64_t hold = (int64_t)(1000.0 * (double)f[2] * f[2] * f[2]);
  const int64_t pre = (int64_t)(2000.0 * (double)f[3] * f[3]);
  const int64_t post = (int64_t)(4000.0 * (double)f[4] * f[4]);

  im.region_count = 0;
  bool open = false;
  int64_t run_first = -1;  // first index of the loud run while closed; -1 when none
  int64_t start = 0, last = 0;
  const int64_t n = im.env_len;
  for (int64_t i = 0; i < n; i++) {
    const double v = (double)im.env[i] * gain;
    if (!open) {
      if (v >= open_level) {
        if (run_first < 0) run_first = i;
        if (i - run_first + 1 > hold) {
          open = true;
          start = run_first - pre;
          last = i;
        }
      } else {
        run_first = -1;
      }
    } else if (v >= close_level) {
      last = i;
    } else if (i - last > post) {
      // The kept part runs through the last loud step and post steps after it, as the live gate
      // keeps post-roll frames after the last frame over its close level.
      close_region(im, start, last + 1 + post);
      open = false;
      run_first = -1;
    }
  }
  if (open) close_region(im, start, last + 1 + post);

  double kept = 0;
  for (int r = 0; r < im.region_count; r++) kept += (double)(im.region_end[r] - im.region_start[r]) / kStepsPerSecond;
  im.kept_s = kept;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Commit and free
// ---------------------------------------------------------------------------------------------

void import_commit(HaskAppState* app) {
  if (!app) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskImport& im = app->imp;
  if (import_stage(&im) != 1) return;
  imp_gate(app);
  const int n = im.region_count;
  if (n <= 0) {
    toast(app, "NOTHING OVER THE LINE");
    return;
  }
  // Steps times frames a step outgrow 32 bits on long files: the take bounds are 64-bit.
  int64_t starts[kImportRegions], ends[kImportRegions];
  for (int r = 0; r < n; r++) {
    starts[r] = (int64_t)im.step * im.region_start[r];
    ends[r] = std::min((int64_t)im.step * im.region_end[r], im.frames);
  }
  char made[sizeof(HaskSessionEntry::path)];
  if (hask_library_ref_create(&app->library, im.path, im.rate, im.frames, starts, ends, n, made, sizeof made) != 0) {
    toast(app, "COULDN'T MAKE THE SESSION");
    return;
  }
  import_free(app);

  HaskDrawer& d = app->drawer;
  if (!d.open) drawer_set_open(app, true);
  d.listed = -1;
  lib_rescan(app);
  for (int i = 0; i < app->library.count; i++) {
    if (strcasecmp(app->library.sessions[i].path, made) == 0) {
      lib_pick(app, i);
      break;
    }
  }
  d.take_focus = 0;
  d.listed = -1;
  app->drawer_focus = 1;
  toast_fmt(app, "SESSION MADE - %d TAKES", n);
}

void import_free(HaskAppState* app) {
  if (!app) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskImport& im = app->imp;
  if (im.joinable) {
    if (import_busy(&im)) im.cancel.store(1, std::memory_order_relaxed);
    pthread_join(im.thread, nullptr);
    im.joinable = 0;
  }
  im.busy = 0;
  std::free(im.env);
  im.env = nullptr;
  im.env_len = 0;
  im.region_count = 0;
  im.kept_s = 0;
  im.gate_key.env = nullptr;
  im.gate_key.env_len = 0;
  im.columns_env = nullptr;
  im.columns_env_len = 0;
  im.columns_w = 0;
  im.shown = 0;
}
