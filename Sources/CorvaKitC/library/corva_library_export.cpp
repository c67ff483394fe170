// corva_library_export: what leaves the library by dragging. A row is handed to the window
// system's file drag with a picture made from its card shape; a bar block dragged out of the
// player strip without the caller's drag-out hook is saved as a loop, a float WAV of the block at
// the preview gain in the family's loops folder under the user's music folder, written by a
// worker thread. Main thread, except the worker, which owns its job's samples and path until it
// stores the job's result; the tick (corva_library_tick.cpp) joins it and reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_audio.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_window.h"

namespace {

constexpr int kPicW = 160;
constexpr int kPicH = 44;
constexpr int kPicGrabX = 12;
constexpr int kPicGrabY = 22;
constexpr float kPicReach = 19.0f;      // half height of a full-scale peak, pixels
constexpr float kPicQuiet = 0.04f;      // peaks below this draw as a hairline
constexpr float kPicHairline = 0.76f;
constexpr uint8_t kPicGroundAlpha = 215;
constexpr int kSuffixBytes = 4;         // ".wav" after the six unique characters

uint8_t byte_of(float v) { return (uint8_t)std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255.0f); }

// Bytes 1 to 31, "/" and ":" would make another path or a name the file managers refuse.
void clean_name(char* text) {
  for (char* p = text; *p; ++p) {
    const unsigned char c = (unsigned char)*p;
    if (c < 32 || c == '/' || c == ':') *p = '_';
  }
}

void* loop_export_worker(void* arg) {
  auto* job = static_cast<CorvaLibLoopJob*>(arg);
  const bool ok = corva_audio_write_wav(job->path, job->samples, job->channels, job->frames, job->rate);
  free(job->samples);
  job->samples = nullptr;
  // A half-written loop would look like a good file to whoever finds it.
  if (!ok) unlink(job->path);
  job->result.store(ok ? 1 : -1);
  return nullptr;
}

void say(CorvaLibrary* lib, const char* text) { corva_text_cut(lib->msg, sizeof lib->msg, text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row drags
// ---------------------------------------------------------------------------------------------

void rows_arm(CorvaLibrary* lib, const char* path, const char* label, float x, float y) {
  if (!lib || lib->rows_drag_off || lib->demo || !path || !path[0]) return;
  struct stat st;
  if (stat(path, &st) != 0) return;
  // A path that does not fit would drag another file: no drag.
  if (!corva_text_copy(lib->drag_path, sizeof lib->drag_path, path)) {
    lib->drag_path[0] = 0;
    return;
  }
  corva_text_cut(lib->drag_label, sizeof lib->drag_label, label && label[0] ? label : path);
  lib->drag_from_x = x;
  lib->drag_from_y = y;
  lib->drag_state = 1;
}

bool rows_picture(const CorvaLibraryItem* item, uint8_t* bgra) {
  if (!item || !item->decoded || !bgra) return false;
  const uint8_t on[4] = {byte_of(item->colour[2]), byte_of(item->colour[1]), byte_of(item->colour[0]), 255};
  const float* g = corva_theme()->c[1];
  const uint8_t off[4] = {byte_of(g[2]), byte_of(g[1]), byte_of(g[0]), kPicGroundAlpha};
  for (int i = 0; i < kPicH; ++i) {
    for (int j = 0; j < kPicW; ++j) {
      const float h = item->bins[j / 2];
      const float reach = h < kPicQuiet ? kPicHairline : std::fmin(1.0f, h) * kPicReach;
      const bool border = i == 0 || i == kPicH - 1 || j == 0 || j == kPicW - 1;
      const bool lit = border || std::fabs((float)(i - kPicGrabY)) <= reach;
      memcpy(bgra + ((size_t)i * kPicW + (size_t)j) * 4, lit ? on : off, 4);
    }
  }
  return true;
}

void rows_os_drag(CorvaLibrary* lib) {
  if (!lib) return;
  lib->drag_over = 0;
  static uint8_t drawn[kPicW * kPicH * 4];  // main thread only; the drag copies it at its start
  CorvaDragImage image{};
  bool have = false;
  CorvaLibraryPicture pic{};
  if (lib->row_image && lib->row_image(lib->drag_path, &pic, lib->row_image_user) && pic.bgra && pic.width > 0 &&
      pic.height > 0) {
    image = CorvaDragImage{pic.bgra, pic.width, pic.height, kPicGrabX, kPicGrabY};
    have = true;
  } else {
    const int at = find_ref(lib, lib->drag_path);
    if (at >= 0 && rows_picture(&lib->items[at], drawn)) {
      image = CorvaDragImage{drawn, kPicW, kPicH, kPicGrabX, kPicGrabY};
      have = true;
    }
  }
  const char* paths[1] = {lib->drag_path};
  auto* win = static_cast<CorvaWindow*>(lib->window);
  void* native = win ? win->native_window : nullptr;
  if (corva_drag_files_begin(native, paths, 1, have ? &image : nullptr) == 0) {
    lib->drag_state = 3;
    return;
  }
  lib->drag_state = 0;
  if (!corva_drag_busy()) {
    corva_text_cut(lib->toast, sizeof lib->toast, "CAN'T DRAG OUT");
    lib->toast_at = lib->last_tick;
  }
}

// ---------------------------------------------------------------------------------------------
// Loop export
// ---------------------------------------------------------------------------------------------

void bars_os_drag(CorvaLibrary* lib, int block, double now) {
  if (!lib) return;
  lib->block_drag = 0;
  lib->pressing = 0;
  lib->panel_drag = 0;
  lib->drag_over = 0;
  // The bar analysis's sound is read only while the player still holds it.
  const CorvaAudio* a = lib->tempo_audio;
  if (!a || a != player_sound(lib) || !lib->window) return;
  CorvaLibraryRange range;
  if (!bars_drag_info(lib, block, &range) || !range.item) return;
  const char* home = getenv("HOME");
  if (!home || !home[0]) return;

  char dir[1024];
  if (!corva_drag_loops_dir(dir, sizeof dir)) {
    say(lib, "CAN'T SAVE LOOP");
    lib->msg_at = now;
    return;
  }
  char title[160], name[80], label[20];
  corva_text_cut(title, sizeof title, range.item->title);
  clean_name(title);
  CorvaLibraryBarGeo geo;
  const bool named = bars_geo(lib, &geo) && geo.table && block < geo.block_count;
  char path[sizeof(CorvaLibLoopJob::path)];
  bool fits;
  if (named) {
    corva_text_cut(name, sizeof name, geo.table[block].name);
    corva_text_cut(label, sizeof label, geo.table[block].tag);
    clean_name(name);
    clean_name(label);
    fits = corva_text_printf(path, sizeof path, "%s/%s-%s%s%s-XXXXXX.wav", dir, title, name, label[0] ? "-" : "",
                             label);
  } else {
    fits = corva_text_printf(path, sizeof path, "%s/%s-bar-%d-XXXXXX.wav", dir, title, block + 1);
  }
  const int fd = fits ? mkstemps(path, kSuffixBytes) : -1;
  if (fd < 0) {
    say(lib, "CAN'T SAVE LOOP");
    lib->msg_at = now;
    return;
  }
  close(fd);

  int64_t start = std::llround(range.start * a->rate);
  if (start < 0) start = 0;
  int64_t length = std::llround(range.length * a->rate);
  if (length > a->frames - start) length = a->frames - start;
  if (length <= 0) {
    unlink(path);
    return;
  }
  const size_t count = (size_t)length * (size_t)a->channels;
  auto* copy = static_cast<float*>(malloc(count * sizeof(float)));
  if (!copy) {
    unlink(path);
    say(lib, "NOT ENOUGH MEMORY");
    lib->msg_at = now;
    return;
  }
  const float* from = a->samples + (size_t)start * (size_t)a->channels;
  for (size_t i = 0; i < count; ++i) copy[i] = from[i] * range.gain;

  if (lib->loop_job) {
    free(copy);
    unlink(path);
    say(lib, "SAVING LOOP...");
    lib->msg_at = now;
    return;
  }
  auto* job = new (std::nothrow) CorvaLibLoopJob();
  if (!job) {
    free(copy);
    unlink(path);
    return;
  }
  job->samples = copy;
  job->channels = a->channels;
  job->frames = length;
  job->rate = a->rate;
  memcpy(job->path, path, sizeof job->path);
  if (pthread_create(&job->thread, nullptr, loop_export_worker, job) != 0) {
    free(job->samples);
    unlink(path);
    delete job;
    say(lib, "CAN'T SAVE LOOP");
    lib->msg_at = now;
    return;
  }
  lib->loop_job = job;
  say(lib, "SAVING LOOP...");
  lib->msg_at = now;
}
