// hask_view_bg: the scope's background layers — the reactive stage while the library player plays
// with its tempo badge, the stage's walls, the waterfall of the live spectrum (a ring texture one
// column a row, or cell by cell when no texture can be made) and the idle stage laid over them —
// and the waterfall texture allocator the spectrum view shares. Main thread only.
#include "hask_view_bg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_draw.h"
#include "corva_stage.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing steps
// [SECTION] Choice
// [SECTION] Pictures and the stage's helpers

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing steps
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kRing = kSpectrumRows;  // 720 rows in the live spectrum and in each picture
constexpr int kBands = kSpectrumBands;
constexpr int kColumnPitch = 3;       // points per waterfall row
constexpr int kFallInset = 4;         // the waterfall leaves the scope's top 4 points
constexpr int kMaxFallRows = 8448;    // accumulator entries: scope heights below 8452
constexpr float kShowAbove = 0.02f;
constexpr int kMinStage = 64;
constexpr int kWallRows = 4;

constexpr int kSlotWaterfall = 1;
constexpr int kSlotBackground = 12;

// One waterfall column's light, per pixel row, red, green and blue.
int32_t g_acc[3][kMaxFallRows];

// Seconds since start, the stage's clock.
double stage_time() { return (double)SDL_GetTicks() / 1000.0; }

bool shakes(const HaskAppState* app) { return app->renderer && app->renderer == hf_shake_target; }

// The stage draws in frame pixels: a pass of its own at the frame's origin and scale 1, after the
// renderer's staged drawing.
void stage_pass_begin(HaskAppState* app) {
  SDL_RenderFlush(app->renderer);
  corva_draw_begin(app->draw, 0, 0, 1.0f);
}
void stage_pass_end(HaskAppState* app) {
  corva_draw_end(app->draw);
  if (app->renderer) SDL_SetRenderDrawBlendMode(app->renderer, SDL_BLENDMODE_NONE);
}

void draw_stage(HaskAppState* app) {
  CorvaStageStyle style;
  stage_style(&style);
  float view[4];
  stage_view(app, view);
  stage_pass_begin(app);
  corva_stage_draw(app->draw, &app->stage, &style, app->reduce_motion != 0, view, stage_time());
  stage_pass_end(app);

  // The tempo badge.
  char text[48];
  if (sense_badge(app, text, sizeof text) <= 0) return;
  const int32_t T = app->view.scope_top;
  hv_view_pass_begin(app);
  float plate[4], ink[4];
  hv_floats(vis_colors[kSlotBackground], plate);
  plate[3] = 0.82f;
  hv_floats(hv_hex(0xf6f7f9), ink);
  corva_fill_rect(app->draw, 8, (float)(T + 8), corva_pixtext_width(app->draw, text, 1) + 12, 19, plate);
  corva_pixtext(app->draw, text, 0, 14, (float)(T + 14), 1, ink);
  corva_draw_end(app->draw);
}

void draw_idle(HaskAppState* app) {
  if (!app->draw) return;
  CorvaStageStyle style;
  stage_style(&style);
  float view[4];
  stage_view(app, view);
  stage_pass_begin(app);
  corva_stage_draw_idle(app->draw, &app->stage, &style, app->reduce_motion != 0, view, stage_time());
  stage_pass_end(app);
}

// A bin's colour at value v: slot 1 at sqrt(v) x 0.55, blue at three quarters.
void bin_colour(float v, int32_t rgb[3]) {
  const uint32_t c = vis_colors[kSlotWaterfall];
  const float i = std::sqrt(v) * 0.55f;
  rgb[0] = (int32_t)(i * (float)(c & 255u));
  rgb[1] = (int32_t)(i * (float)(c >> 8 & 255u));
  rgb[2] = (int32_t)(0.75f * i * (float)(c >> 16 & 255u));
}

// Calls fn(a0, a1, rgb) for every bin of a spectrum row that shows, with the pixel rows it covers
// counted up from the bottom of a scope H high and its colour.
template <typename Fn>
void each_shown_bin(const float* values, int H, Fn fn) {
  for (int m = 0; m < kBands; m++) {
    const float v = values[m];
    if (!(v > kShowAbove)) continue;
    int32_t rgb[3];
    bin_colour(v, rgb);
    int a0, a1;
    fall_bin_rows(m, H, &a0, &a1);
    fn(a0, a1, rgb);
  }
}

// Rasterises spectrum row `row` into column `column` of the scope's picture (texture height th;
// texture row i shows level th - 2 - i, the last row stays dark).
void raster_column(const float* values, int H, uint32_t* pixels, int column) {
  const int th = H - 3;
  for (int k = 0; k < 3; k++) memset(g_acc[k], 0, sizeof(int32_t) * (size_t)th);
  each_shown_bin(values, H, [&](int a0, int a1, const int32_t* rgb) {
    for (int a = a0; a < a1 && a < th; a++)
      for (int k = 0; k < 3; k++) g_acc[k][a] += rgb[k];
  });
  for (int i = 0; i < th; i++) {
    const int a = th - 2 - i;
    uint32_t r = 0, g = 0, b = 0;
    if (a >= 0) {
      r = (uint32_t)std::clamp(g_acc[0][a], 0, 255);
      g = (uint32_t)std::clamp(g_acc[1][a], 0, 255);
      b = (uint32_t)std::clamp(g_acc[2][a], 0, 255);
    }
    pixels[(size_t)i * kRing + (size_t)column] = 0xff000000u | r << 16 | g << 8 | b;
  }
}

// The texture path; false when there is no picture to draw with.
bool waterfall_texture(HaskAppState* app) {
  HaskFall& fall = app->scope_fall;
  const HaskSpectrum& sp = app->spectrum;
  const int32_t W = app->view.scope_w, H = app->view.scope_h, T = app->view.scope_top;
  if (fall.failed || H >= kMaxFallRows + 4 || H <= 3) return false;
  const int made = fall_alloc(app->renderer, &fall, kRing, H - 3, SDL_BLENDMODE_ADD);
  if (fall.failed || !fall.texture || !fall.pixels) return false;
  const int64_t count = (int64_t)sp.count;
  const int64_t m = std::min<int64_t>(std::max(sp.filled, 0), kRing);
  if (made || fall.view_size != H - kFallInset) {
    fall.view_size = H - kFallInset;
    fall.drawn = count - m;
  }
  const int64_t from = std::max(fall.drawn, count - m);
  for (int64_t r = from; r < count; r++) raster_column(sp.rows[r % kRing], H, fall.pixels, (int)(r % kRing));
  if (from < count) {
    // The new columns, in at most two runs where the ring wraps.
    const int64_t k = count - from;
    const int first = (int)(from % kRing);
    const int run = (int)std::min<int64_t>(k, kRing - first);
    const SDL_Rect a{first, 0, run, fall.height};
    SDL_UpdateTexture(fall.texture, &a, fall.pixels + first, kRing * 4);
    if (k > run) {
      const SDL_Rect b{0, 0, (int)(k - run), fall.height};
      SDL_UpdateTexture(fall.texture, &b, fall.pixels, kRing * 4);
    }
  }
  fall.drawn = count;

  // The n newest columns, oldest left, ending at the scope's right edge.
  const int n = scope_fall_rows_shown(sp.filled, W);
  if (n <= 0) return true;
  const int sx = shakes(app) ? hf_shake_x : 0, sy = shakes(app) ? hf_shake_y : 0;
  const int start = (int)((count - n) % kRing);
  const int run = std::min(n, kRing - start);
  const int x = W + sx - kColumnPitch * n;
  const SDL_Rect src1{start, 0, run, fall.height}, dst1{x, T + sy + kFallInset, kColumnPitch * run, fall.height};
  SDL_RenderCopy(app->renderer, fall.texture, &src1, &dst1);
  if (n > run) {
    const SDL_Rect src2{0, 0, n - run, fall.height};
    const SDL_Rect dst2{x + kColumnPitch * run, T + sy + kFallInset, kColumnPitch * (n - run), fall.height};
    SDL_RenderCopy(app->renderer, fall.texture, &src2, &dst2);
  }
  return true;
}

void waterfall_cells(HaskAppState* app) {
  SDL_Renderer* ren = app->renderer;
  const HaskSpectrum& sp = app->spectrum;
  const int32_t W = app->view.scope_w, H = app->view.scope_h, B = app->view.scope_top + H;
  const int n = scope_fall_rows_shown(sp.filled, W);
  SDL_SetRenderDrawBlendMode(ren, SDL_BLENDMODE_ADD);
  for (int k = 0; k < n; k++) {
    const int x = W - kColumnPitch * k - kColumnPitch;
    if (x < -2) break;
    const float* values = sp.rows[((int64_t)sp.count - 1 - k) % kRing];
    each_shown_bin(values, H, [&](int a0, int a1, const int32_t* rgb) {
      fill(ren, x, B - a1, kColumnPitch, std::max(1, a1 - a0),
           hv_rgba((uint32_t)std::min(rgb[0], 255), (uint32_t)std::min(rgb[1], 255),
                   (uint32_t)std::min(rgb[2], 255)));
    });
  }
  SDL_SetRenderDrawBlendMode(ren, SDL_BLENDMODE_NONE);
}

}  // namespace

void scope_fall_raster(HaskAppState* app) {
  if (!app || !app->renderer || app->spectrum.count == 0 || app->view.scope_h <= kFallInset) return;
  if (!waterfall_texture(app)) waterfall_cells(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Choice
// ---------------------------------------------------------------------------------------------

uint32_t scope_bg_choice(const HaskBgInputs& in) {
  if (!in.fall_on) return 0;
  if (in.playing && in.has_draw && in.stage_ready && in.w >= kMinStage && in.h >= kMinStage) return HASK_BG_STAGE;
  if (in.wall_source != 0) return HASK_BG_WALLS | HASK_BG_IDLE;
  if (in.filled > 0) return HASK_BG_WALLS | HASK_BG_WATERFALL | HASK_BG_IDLE;
  return HASK_BG_IDLE;
}

void render_scope_bg(HaskAppState* app) {
  if (!app) return;
  HaskBgInputs in{};
  in.playing = library_plays(app);
  in.has_draw = app->draw != nullptr;
  in.fall_on = app->settings.scope_fall_off == 0;
  in.stage_ready = corva_stage_ready(&app->stage);
  in.w = app->view.scope_w;
  in.h = app->view.scope_h;
  in.wall_source = app->settings.wall_source;
  in.filled = app->spectrum.filled;
  const uint32_t plan = app->renderer ? scope_bg_choice(in) : 0;

  if (plan & HASK_BG_STAGE) {
    draw_stage(app);
  } else {
    bool walls = false;
    if (plan & HASK_BG_WALLS) walls = draw_walls(app) != 0;
    if ((plan & HASK_BG_WATERFALL) && !walls) scope_fall_raster(app);
  }
  perf_section_close(app, PERF_R_VIEW_BG);
  if (plan & HASK_BG_IDLE) draw_idle(app);
  perf_section_close(app, PERF_R_VIEW_IDLE);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pictures and the stage's helpers
// ---------------------------------------------------------------------------------------------

int fall_alloc(SDL_Renderer* renderer, HaskFall* fall, int width, int height, SDL_BlendMode blend) {
  if (!fall) return 0;
  if (fall->texture && fall->pixels && fall->width == width && fall->height == height) return 0;
  if (fall->texture) SDL_DestroyTexture(fall->texture);
  free(fall->pixels);
  fall->texture = nullptr;
  fall->pixels = nullptr;
  fall->width = fall->height = 0;
  // Sizes are multiplied in 64 bits: a width and height near the int range must not wrap.
  const int64_t bytes = width > 0 && height > 0 ? (int64_t)width * (int64_t)height * 4 : 0;
  uint32_t* pixels = bytes > 0 ? (uint32_t*)calloc((size_t)bytes, 1) : nullptr;
  SDL_Texture* tex =
      pixels ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height)
             : nullptr;
  if (!tex || !pixels) {
    hask_logf("waterfall texture %dx%d failed (%s) - drawing cells", width, height, "the GL kit");
    if (tex) SDL_DestroyTexture(tex);
    free(pixels);
    fall->failed = 1;
    return 0;
  }
  SDL_SetTextureBlendMode(tex, blend);
  fall->texture = tex;
  fall->pixels = pixels;
  fall->width = width;
  fall->height = height;
  return 1;
}

void fall_release(HaskFall* fall) {
  if (!fall) return;
  if (fall->texture) SDL_DestroyTexture(fall->texture);
  free(fall->pixels);
  *fall = HaskFall{};
}

void stage_style(CorvaStageStyle* out) {
  if (!out) return;
  corva_stage_style_default(out);
  float* const slots[8] = {out->surface,    out->wall,       out->corridor_top, out->corridor_bottom,
                           out->sky_first, out->sky_second, out->floor,        out->spotlight};
  constexpr int kFrom[8] = {0, 1, 8, 9, 10, 11, 17, 16};
  for (int k = 0; k < 8; k++) hv_floats(vis_colors[kFrom[k]], slots[k]);
}

void stage_view(const HaskAppState* app, float out[4]) {
  const float s = hask_sdl_scale();
  const bool sh = shakes(app);
  out[0] = (float)(app->view_motion.dock_total + (sh ? hf_shake_x : 0)) * s;
  out[1] = (float)(app->view.scope_top + (sh ? hf_shake_y : 0)) * s;
  out[2] = (float)app->view.scope_w * s;
  out[3] = (float)app->view.scope_h * s;
}

int draw_walls(HaskAppState* app) {
  if (!app || !app->draw || app->stage.hist[0].filled < kWallRows) return 0;
  CorvaStageStyle style;
  stage_style(&style);
  float view[4];
  stage_view(app, view);
  stage_pass_begin(app);
  corva_stage_draw_walls(app->draw, &app->stage, &style, app->reduce_motion != 0, view, stage_time());
  stage_pass_end(app);
  return 1;
}

int tempo_badge_text(char* out, int size, bool sensed, float bpm, const char* key, bool analysing, float progress) {
  if (!out || size < 1) return 0;
  out[0] = '\0';
  int n = 0;
  if (sensed && bpm > 0.0f)
    n = snprintf(out, (size_t)size, "%d BPM  %s", (int)(bpm + 0.5f), key ? key : "");
  else if (sensed)
    n = snprintf(out, (size_t)size, "-- BPM  %s", key ? key : "");
  else if (analysing)
    n = snprintf(out, (size_t)size, "TEMPO %d%%", (int)(progress * 100.0f));
  return std::clamp(n, 0, size - 1);
}

void fall_bin_rows(int bin, int height, int* a0, int* a1) {
  const int64_t span = height - kFallInset;
  const int lo = (int)((int64_t)bin * span / kBands);
  const int hi = (int)((int64_t)(bin + 1) * span / kBands);
  *a0 = lo;
  *a1 = std::max(hi, lo + 1);
}

int scope_fall_rows_shown(int filled, int width) {
  return std::max(0, std::min({filled, kRing, width / kColumnPitch}));
}

int spectrum_view_rows(int filled, int height) {
  const int r = height < 6 ? 0 : (height - 6) / 4 + 1;
  return std::max(0, std::min({filled, kRing, r}));
}

void fall_restart(HaskAppState* app) {
  app->scope_fall.view_size = 0;
  app->spectrum_fall.view_size = 0;
}

// The library player plays a file (a take, a session or any other file).
bool library_plays(const HaskAppState* app) { return corva_player_playing(&app->player); }
