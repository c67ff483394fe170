// hask_main visuals upkeep: the frame's feed of the live spectrum from the newest input samples
// and the push of its rows towards the stage's walls. Main thread only.
#include <algorithm>

#include "hask_main.h"

namespace {

constexpr uint32_t kSpectrumEveryMs = 32;  // a feed when more than this has passed
float g_mono[kSpectrumFft];                // the newest input samples, oldest first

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
