// hask_main visuals upkeep: the frame's feed of the live spectrum from the newest input samples,
// the library player's side (tempo and key sensing of its clip, its rows for the stage) and the
// push of rows towards the stage's walls. Main thread only.
#include <algorithm>

#include "corva_audio.h"
#include "hask_main.h"

namespace {

constexpr uint32_t kSpectrumEveryMs = 32;  // a feed when more than this has passed
constexpr int64_t kSenseHops = 96;         // sensing hops a frame: a bounded slice of work
float g_mono[kSpectrumFft];                // the newest input samples, oldest first
float g_lib_mono[kSpectrumFft];            // the library clip's frames before the play position

// Rows the picture in use can show: the spectrum view's rows are 4 points tall, the waterfall's
// columns 3 points wide.
int spectrum_rows_wanted(const HaskAppState* app) {
  if (app->settings.hud_mode == 1) return app->view.scope_h / 4;
  return app->view.scope_w / 3;
}

}  // namespace

void spectrum_tick(HaskAppState* app, uint32_t now) {
  const HaskSettings& s = app->settings;
  if (s.theme == 1) return;  // the TINY theme shows neither picture
  if (s.hud_mode != 1 && s.scope_fall_off != 0) return;
  if (now - app->spectrum_ms <= kSpectrumEveryMs) return;
  app->spectrum_ms = now;
  hask_spectrum_set_rows(&app->spectrum, spectrum_rows_wanted(app));
  const int n = hask_engine_recent_mono(&app->engine, g_mono, kSpectrumFft);
  if (n > 0) hask_spectrum_tick(&app->spectrum, g_mono, n, (float)app->engine.rate);
  walls_push(app, 0, now);
}

void walls_push(HaskAppState* app, int source, uint32_t now) {
  const int wall = app->settings.wall_source;  // 0 INPUTS, 1 LIBRARY, 2 ALL
  if (wall != app->walls_source) corva_stage_clear(&app->stage, 0);
  app->walls_source = wall;
  // The library side is live while the analyser holds the library player's sound and the player
  // audibly plays a take or a session.
  const bool library_live = app->analyser.ticks > 0 && library_plays(app);
  const double time = now / 1000.0;
  if (wall == 1) {
    // Emptied once: an empty history stays as a clear leaves it until the next push.
    if (source == 0 && !library_live && app->stage.hist[0].count > 0) corva_stage_clear(&app->stage, 0);
    if (source == 1 && library_live)
      corva_stage_push(&app->stage, 0, app->analyser.bars, kCorvaSpectrumBars, 20.0f, 20000.0f, time);
    return;
  }
  if (source != 0) return;
  const float* row = hask_spectrum_newest(&app->spectrum);
  if (!row) return;
  float mixed[kSpectrumBands];
  if (wall == 2 && library_live) {  // ALL: each band the louder of the input and the library
    for (int j = 0; j < kSpectrumBands; j++) mixed[j] = std::max(row[j], app->analyser.bars[j]);
    row = mixed;
  }
  corva_stage_push(&app->stage, 0, row, kSpectrumBands, 20.0f, 20000.0f, time);
}

void sense_forget(HaskAppState* app) {
  corva_sense_cancel(&app->sense);
  app->sense.done = 0;
  app->sense.bpm = 0.0f;
  app->sense.first_beat = 0.0f;
  app->sense.key = -1;
  app->sense_loads = -1;
  app->sense_clip = nullptr;
}

int sense_badge(const HaskAppState* app, char* out, int size) {
  const CorvaSense& s = app->sense;
  const bool sensed = s.done && (s.bpm > 0.0f || s.key >= 0);
  return tempo_badge_text(out, size, sensed, s.bpm, corva_sense_key_name(s.key), s.running != 0,
                          corva_sense_progress(&s));
}

void library_visuals_tick(HaskAppState* app, uint32_t now) {
  if (app->settings.theme == 1) return;  // the TINY theme shows neither picture
  CorvaPlayer* player = &app->player;
  // A clip seen whole: the audio thread swaps a loaded clip in only inside a block, so the two
  // slots are read between blocks (the block count even and the same after the reads), and with
  // nothing pending (only the main thread loads) the current clip stays until a later load.
  const uint64_t block = player->render_seq.load(std::memory_order_seq_cst);
  if (block & 1) return;
  const bool pending = player->pending.load(std::memory_order_seq_cst) != nullptr;
  const CorvaAudio* clip = player->cur.load(std::memory_order_seq_cst);
  if (player->render_seq.load(std::memory_order_seq_cst) != block || pending) return;
  if (!clip || !clip->samples || clip->frames <= 0 || clip->channels <= 0) {
    // Nothing to read: the work arrays go, and a clip loaded later starts afresh.
    if (app->sense.running) corva_sense_cancel(&app->sense);
    app->sense_loads = -1;
    app->sense_clip = nullptr;
    return;
  }
  // Every load raises the count, so a new clip at the address of a freed one is still new.
  const int64_t loads = player->loads.load(std::memory_order_acquire);
  if (loads != app->sense_loads || clip != app->sense_clip) {
    app->sense_loads = loads;
    app->sense_clip = clip;
    corva_sense_begin(&app->sense, clip->samples, clip->channels, clip->frames, clip->rate);
    corva_spectrum_init(&app->analyser);
    corva_stage_clear(&app->stage, 1);
  }
  if (app->sense.running) corva_sense_step(&app->sense, kSenseHops);

  const HaskDrawer& d = app->drawer;
  const bool plays = d.playing_take >= 0 || d.session_playing;
  if (!plays || !(clip->rate > 0.0)) return;
  const int64_t pos = std::clamp<int64_t>(player->shown_pos.load(std::memory_order_relaxed), 0, clip->frames);
  const CorvaSense& s = app->sense;
  const bool tempo = s.done && s.bpm > 0.0f;
  corva_stage_set_clock(&app->stage, (double)pos / clip->rate, tempo ? s.bpm : 0.0f, tempo ? s.first_beat : 0.0);
  if (now - app->lib_stage_ms <= kSpectrumEveryMs) return;
  app->lib_stage_ms = now;
  // The frames that end at the play position, mono (the mean of the first two channels), silence
  // before the clip's start.
  const int ch = clip->channels;
  const int64_t first = pos - kSpectrumFft;
  for (int i = 0; i < kSpectrumFft; i++) {
    const int64_t f = first + i;
    if (f < 0) {
      g_lib_mono[i] = 0.0f;
      continue;
    }
    const float* frame = clip->samples + f * ch;
    g_lib_mono[i] = ch >= 2 ? 0.5f * (frame[0] + frame[1]) : frame[0];
  }
  corva_spectrum_tick(&app->analyser, g_lib_mono, kSpectrumFft, (float)clip->rate);
  corva_stage_push(&app->stage, 1, app->analyser.bars, kCorvaSpectrumBars, 20.0f, 20000.0f, now / 1000.0);
  walls_push(app, 1, now);
}
