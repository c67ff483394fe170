// corva_library_tick: one frame of the library on the main thread. Collects what the background
// threads finished (loop export, split, decodes), hands the previewed sound to the player, plays a
// file picked in the browser, keeps the player's region and the bars analysis in step with what
// the player holds, takes back the player's retired buffers, and steps the drawer's animations.
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "corva_audio.h"
#include "corva_files.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_window.h"

namespace {

constexpr double kBrowseDelay = 0.15;
constexpr double kTrailStep = 1.0 / 24.0;
constexpr double kTrailMaxLag = 1.0;
constexpr float kScrollRate = 18.0f;
constexpr float kSwipeMaxDt = 0.033f;
constexpr int64_t kSenseHops = 96;
constexpr double kEnvSectionStep = 0.02;
constexpr float kDefaultZoom = 0.54f;
constexpr float kMinZoom = 0.02f;
constexpr double kMinZoomSeconds = 0.25;

void say(CorvaLibrary* lib, const char* text, double now) {
  corva_text_cut(lib->msg, sizeof lib->msg, text);
  lib->msg_at = now;
}

// Step 1: a loop export that has finished.
void finish_loop_export(CorvaLibrary* lib, double now) {
  auto* job = static_cast<CorvaLibLoopJob*>(lib->loop_job);
  if (!job) return;
  int32_t result = job->result.load();
  if (result == 0) return;
  pthread_join(job->thread, nullptr);
  lib->loop_job = nullptr;
  if (result > 0) {
    bool dragged = false;
    if (lib->window) {
      const char* paths[1] = {job->path};
      dragged = corva_window_drag_files(static_cast<CorvaWindow*>(lib->window), paths, 1);
    }
    say(lib, dragged ? "SAVED TO MUSIC / PENNFOLD / LOOPS" : "SAVED LOOP \xE2\x80\x94 DRAG FROM GORSE", now);
  } else {
    say(lib, "CAN'T SAVE LOOP \xE2\x80\x94 CHECK DISK SPACE", now);
  }
  delete job;
}

// Step 3: a split that has finished; the split thread's fields are read only after state 2.
void finish_split(CorvaLibrary* lib, double now) {
  int64_t done = 2;
  if (!lib->split_state.compare_exchange_strong(done, 0)) return;
  split_join(lib);
  int at = find_ref(lib, lib->split_path);
  if (lib->split_result != 0) {
    const char* text = lib->split_result == -3   ? "TOO NEAR THE END"
                       : lib->split_result == -2 ? "CANNOT SPLIT THIS FILE"
                                                 : "SPLIT FAILED";
    say(lib, text, now);
    if (at >= 0) corva_library_preview(lib, &lib->items[at]);
    return;
  }
  if (at >= 0) {
    CorvaLibraryItem* row = &lib->items[at];
    if (row->marked) corva_library_clear_marks(lib, row);
    struct stat st;
    if (stat(row->path, &st) == 0) {
      row->size = (int64_t)st.st_size;
      row->time_ms = (double)st.st_mtim.tv_sec * 1000.0;
    }
    row->decoded = 0;
    if (lib->card_is && lib->card_is(row, lib->card_user)) {
      row->no_decode = 1;
    } else {
      enqueue(lib, 0, row, true);
      ++lib->scan_total;
    }
  }
  if (lib->files) corva_files_refresh(lib->files);
  if (lib->folder_count > 0) corva_library_rescan_local(lib);
  corva_library_load_file(lib, lib->split_new, lib->split_play != 0);
  const char* slash = strrchr(lib->split_new, '/');
  char text[sizeof lib->msg];
  corva_text_printf(text, sizeof text, "SPLIT  %s", slash ? slash + 1 : lib->split_new);
  say(lib, text, now);
  if (lib->on_split) lib->on_split(lib->split_path, lib->split_new, lib->on_split_user, lib->split_at);
}

void build_overview(CorvaLibrary* lib, const CorvaAudio* a) {
  memset(lib->overview, 0, sizeof lib->overview);
  if (a->frames > 0 && a->channels > 0 && a->samples) {
    for (int64_t f = 0; f < a->frames; ++f) {
      const float* s = a->samples + f * a->channels;
      float peak = 0.0f;
      for (int c = 0; c < a->channels; ++c) peak = std::fmax(peak, std::fabs(s[c]));
      int64_t bin = f * kCorvaLibOverview / a->frames;
      if (bin > kCorvaLibOverview - 1) bin = kCorvaLibOverview - 1;
      if (peak > lib->overview[bin]) lib->overview[bin] = peak;
    }
  }
  float top = 0.0f;
  for (float v : lib->overview) top = std::fmax(top, v);
  if (top > 0.0f)
    for (float& v : lib->overview) v /= top;
}

void apply_result(CorvaLibrary* lib, CorvaLibraryResult& r) {
  if (r.kind == 0) ++lib->scan_done;
  int at = find_ref(lib, r.key);
  if (at >= 0) {
    CorvaLibraryItem* row = &lib->items[at];
    if (r.ok) {
      memcpy(row->bins, r.bins, sizeof row->bins);
      row->seconds = r.seconds;
      row->decoded = 1;
    } else {
      row->no_decode = 1;
    }
  }
  if (r.kind != 1) return;
  bool current = lib->preview_path[0] && strcmp(r.key, lib->preview_path) == 0;
  if (r.ok && r.audio && lib->player && current) {
    build_overview(lib, r.audio);
    lib->overview_ready = 1;
    lib->zoom_centre = 1;
    zoom_for(lib, corva_audio_duration(r.audio));
    corva_player_load(lib->player, r.audio, lib->autoplay != 0);
    r.audio = nullptr;  // the player's from now on
    const CorvaLibraryItem* row = at >= 0 ? &lib->items[at] : nullptr;
    if (row && row->marked) {
      corva_player_set_region(lib->player, true, row->mark_a, row->mark_b);
      corva_player_seek(lib->player, lib->autoplay ? row->mark_a : 0.0);
    } else {
      corva_player_set_region(lib->player, false, 0.0, 1.0);
    }
    lib->loading = 0;
    return;
  }
  // A preview nobody waits for any more, or one that failed.
  corva_player_free_buffer(r.audio);
  r.audio = nullptr;
  if (current) {
    lib->loading = 0;
    lib->preview_path[0] = 0;
  }
}

// Step 5 and 6: results are copied out under the lock and applied without it.
void collect_results(CorvaLibrary* lib) {
  CorvaLibraryResult taken[kCorvaLibResults];
  pthread_mutex_lock(&lib->lock);
  int n = lib->result_count;
  memcpy(taken, lib->results, sizeof(CorvaLibraryResult) * (size_t)n);
  lib->result_count = 0;
  pthread_mutex_unlock(&lib->lock);
  for (int i = 0; i < n; ++i) apply_result(lib, taken[i]);
  if (lib->scan_done >= lib->scan_total) lib->scan_done = lib->scan_total = 0;
}

void browse_pick(CorvaLibrary* lib, double now) {
  if (!lib->files || !lib->browse_pending[0]) return;
  if (lib->browse_pending_at < 0.0) {
    lib->browse_pending_at = now;
    return;
  }
  if (now < lib->browse_pending_at + kBrowseDelay) return;
  char path[sizeof lib->browse_pending];
  memcpy(path, lib->browse_pending, sizeof path);
  lib->browse_pending[0] = 0;
  browse_play(lib, path);
}

// Step 9: the player's region and the bars analysis follow what the player holds.
void follow_player(CorvaLibrary* lib) {
  CorvaPlayer* p = lib->player;
  // Taken before the player's sound is looked at: a buffer the audio thread swaps out after that
  // look (a split or a new file loaded) is what the bars hold until the next tick, so it is freed
  // only then, once they have let go of it.
  CorvaAudio* retired = corva_player_retired(p);
  if (lib->marker_loop && !corva_player_region_armed(p)) {
    const CorvaLibraryItem* row = corva_library_previewing(lib);
    if (row) corva_player_set_region(p, true, row->mark_a, row->mark_b);
  }
  const CorvaAudio* sound = player_sound(lib);
  int64_t loads = p->loads.load();
  if (sound != lib->tempo_audio || loads != lib->tempo_loads) {
    int bump = lib->preview_path[0] ? bump_find(lib, lib->preview_path) : -1;
    bars_clear(lib);
    lib->blocks_scroll = 0.0f;
    lib->tempo_audio = sound;
    lib->tempo_loads = loads;
    lib->bump_now = bump >= 0 ? lib->bumps[bump].beats : 0;
    if (sound && lib->bars && sec_now(lib) == 0)
      corva_sense_begin(&lib->sense, sound->samples, sound->channels, sound->frames, sound->rate);
  } else if (sound && lib->bars) {
    if (sec_now(lib) > 0) {
      if (!lib->env) bars_env_build(lib, kEnvSectionStep);
    } else if (!lib->tempo_found && corva_sense_step(&lib->sense, kSenseHops)) {
      lib->bpm = lib->sense.bpm;
      lib->beat_phase = lib->sense.first_beat;
      lib->tempo_conf = lib->sense.tempo_conf;
      lib->tempo_key = lib->sense.key;
      lib->tempo_found = 1;
      if (lib->bpm > 0.0f && !lib->env) bars_env_build(lib, 60.0 / lib->bpm * 0.25);
    }
    bars_loop(lib);
  }
  corva_player_free_buffer(retired);
}

void step_animations(CorvaLibrary* lib, double now, float dt) {
  if (lib->reduce_motion) {
    lib->view.scroll = lib->scroll_to;
    lib->swipe_x = lib->swipe_to;
    lib->swipe_v = 0.0f;
  } else {
    lib->view.scroll += (lib->scroll_to - lib->view.scroll) * std::fmin(1.0f, kScrollRate * dt);
    float h = dt < 0.0f ? 0.0f : (dt > kSwipeMaxDt ? kSwipeMaxDt : dt);
    lib->swipe_v += (-2.0f * lib->swipe_zeta * lib->swipe_omega * lib->swipe_v -
                     lib->swipe_omega * lib->swipe_omega * (lib->swipe_x - lib->swipe_to)) *
                    h;
    lib->swipe_x += lib->swipe_v * h;
  }

  if (lib->trail_clock <= 0.0) lib->trail_clock = now;
  while (now >= lib->trail_clock) {
    const CorvaLibraryItem* row = corva_library_previewing(lib);
    const float* levels = (row && row->decoded) ? row->bins : nullptr;
    float head = (lib->player && corva_player_playing(lib->player)) ? corva_player_frac(lib->player) : -1.0f;
    corva_hask_tick(&lib->trail, levels, head, lib->trail_clock);
    lib->trail_clock += kTrailStep;
    // After a stall the trail skips ahead instead of catching up step by step.
    if (now - lib->trail_clock > kTrailMaxLag) lib->trail_clock = now;
  }
}

}  // namespace

void zoom_for(CorvaLibrary* lib, double seconds) {
  if (!lib) return;
  lib->zoom_frac = (seconds > 0.0 && lib->zoom_seconds > 0.0f) ? (float)(lib->zoom_seconds / seconds) : kDefaultZoom;
  if (seconds > 0.0) {
    float floor = (float)std::fmin(1.0, std::fmax((double)kMinZoom, kMinZoomSeconds / seconds));
    if (lib->zoom_frac < floor) lib->zoom_frac = floor;
    if (lib->zoom_frac > 1.0f) lib->zoom_frac = 1.0f;
  }
}

void corva_library_tick(CorvaLibrary* lib, double now, float dt) {
  if (!lib) return;
  finish_loop_export(lib, now);
  lib->last_tick = now;
  finish_split(lib, now);
  lib->dt = dt;
  corva_ctrls_frame(&lib->ctrls);
  collect_results(lib);
  browse_pick(lib, now);
  if (lib->player) follow_player(lib);
  marks_retry(lib, now);
  step_animations(lib, now, dt);
}
