// hask_view_header: the top strip of the main view — the wordmark block with its glow, underline
// and status pills, the library, INPUTS, chain and side panel buttons — and the rectangles the
// pointer context and the input handling test against. Main thread only; writes the header's
// rectangles into the application record and owns nothing else.
#include <algorithm>
#include <cmath>

#include "corva_draw.h"
#include "corva_firewall.h"
#include "corva_glyph.h"
#include "corva_rig_panel.h"
#include "hask_main.h"
#include "hask_opt.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

namespace {

constexpr int kHeaderH = 40;
constexpr int kButton = 28;
// Centres a button in the strip: (40 - 28) / 2 puts its top at 6.
constexpr int kButtonY = (kHeaderH - kButton) / 2;
constexpr int kMarkLeft = 78;          // right of the three left buttons
constexpr int kMarkRightGap = 156;     // the mark block ends this far left of the view's edge
constexpr int kSideFromRight = 144;    // the side button's x from the view's right edge
// Each room is a 14 point gap plus the pill width render_header fills: 14 + 68 here, 14 + 94 for
// MIRL. Change a pill and its room together, or the centring in header_mark_geom drifts.
constexpr int kOnAirRoom = 82;
constexpr int kMirlRoom = 108;
constexpr uint32_t kMirlShowMs = 3000;
constexpr float kMarkSize = 50.0f;

// Which of the side icon's lines carries its knob where, and the chain icon's bar heights.
constexpr int kKnob[3] = {4, 9, 2};
constexpr int kBarH[3] = {8, 14, 11};

// NaN fails the first comparison and comes out as 0, so the colour sums built on this stay within
// a byte.
float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }


// #7a7c80 at rest to #ebebeb under the pointer.
uint32_t hover_colour(float ease) {
  const float e = clamp01(ease);
  return hv_rgba((uint32_t)(122 + 113 * e), (uint32_t)(124 + 111 * e), (uint32_t)(128 + 107 * e));
}

// Half-open test: a button at 6 that is 28 wide takes 6 to 33 and misses 34. An empty or negative
// rectangle holds no point, which covers a mark width that store_rects has cut below 1.
bool inside(const HaskRect& r, int32_t x, int32_t y) {
  return r.w > 0 && r.h > 0 && x >= r.x && y >= r.y && x - r.x < r.w && y - r.y < r.h;
}

bool pane_open(const HaskAppState* app) { return opt_view()->open != 0 || app->guide_showing != 0; }

// Measured width of the wordmark in the text renderer's pixel face; 0 without one.
float mark_measure(const HaskAppState* app) {
  if (!app->glyphs || !app->draw) return 0;
  float m = 0;
  // Measured at full size; header_mark_geom does the shrinking. If the call leaves m untouched,
  // the result is 0 and the mark falls back to the block letters.
  corva_glyph_measure(app->glyphs, app->draw, kCorvaGlyphPixel, "HASK", 400, &m, kMarkSize, nullptr);
  return m;
}

int32_t pill_room(bool onair, bool mirl) {
  return (onair ? kOnAirRoom : 0) + (mirl ? kMirlRoom : 0);
}

void store_rects(HaskAppState* app, const HaskMarkGeom& g) {
  const int32_t vw = app->view.view_w;
  const int32_t right = vw - kMarkRightGap;
  HaskHeaderRects& r = app->header_rects;
  const int32_t mx = std::max(kMarkLeft, g.x - 10);
  // The width adds 10 points on either side of the mark, so it normally stops 4 short of the first
  // pill. It is cut so that it cannot run past the gap kept on the right.
  r.mark = HaskRect{mx, 0, std::min(g.t + 20, right - mx), kHeaderH};
  r.library = HaskRect{6, kButtonY, kButton, kButton};
  r.inputs = HaskRect{38, kButtonY, kButton, kButton};
  r.chain = HaskRect{70, kButtonY, kButton, kButton};
  r.side = HaskRect{vw - kSideFromRight, kButtonY, kButton, kButton};
}

}  // namespace

// Shrinks the mark to the room left beside the pills, then centres mark and pills as one group.
// Both header_layout and render_header go through here, so layout and drawing agree for the same
// pills and measure.
HaskMarkGeom header_mark_geom(int32_t view_w, int32_t pills, float measured) {
  HaskMarkGeom g{};
  g.pills = pills;
  const int32_t right = view_w - kMarkRightGap;
  g.glyphs = measured > 1.0f;
  // Width wanted at full size. The 62 is the 4 point gap plus 29 * 2 for CORVA; without a measure,
  // 24 * 4 for HASK brings it to 158.
  const float budget = g.glyphs ? measured + 62.0f : 158.0f;
  const int32_t room = std::max(0, right - pills - kMarkLeft);
  g.scale = budget > 0 ? std::min(1.0f, (float)room / budget) : 1.0f;
  if (g.scale < 1.0f) {
    // Block letters scale in whole steps, so the factor is rounded down but kept at 1 or more. A
    // room of 66 against 158 gives a scale of 0.41 and 4 * 0.41 becomes 1.
    g.f = std::max(1, (int32_t)std::floor(4.0f * g.scale));
    g.c = 1;
  } else {
    g.f = 4;
    g.c = 2;
  }
  g.w = (g.glyphs ? (int32_t)(measured * g.scale + 0.5f) : 24 * g.f) + 4;
  g.t = g.w + 29 * g.c;
  // For a view 800 wide with no measure and no pills, right is 644 and t is 158, so x is (644 - 78
  // - 158) / 2 + 78 = 282. The ON AIR pill takes 82 more and moves x to 241.
  g.x = (int32_t)((float)(right - kMarkLeft - (pills + g.t)) * 0.5f + (float)kMarkLeft);
  g.y = (kHeaderH - 7 * g.f) / 2;
  return g;
}

// The station is on the air and the firewall gate does not hold it back.
bool header_onair_shows(const HaskAppState* app) {
  return bc_on_air(app) && !corva_net_gate_blocked();
}

// Depends on the clock as well as on state: 2999 ms after the link time the pill shows, at 3000 it
// is gone, and the mark recentres without any other change.
bool header_mirl_shows(const HaskAppState* app, uint32_t now_ms) {
  return app->mirl_active != 0 && now_ms - app->mirl_link_ms < kMirlShowMs;
}

// Refreshes the rectangles without drawing, using the same steps as render_header.
void header_layout(HaskAppState* app) {
  if (!app) return;
  const int32_t pills = pill_room(header_onair_shows(app), header_mirl_shows(app, SDL_GetTicks()));
  store_rects(app, header_mark_geom(app->view.view_w, pills, mark_measure(app)));
}

// Answers from the rectangles last stored by header_layout or render_header, so one of them must
// have run for the current view size.
HaskHeaderHit header_hit(const HaskAppState* app, int32_t x, int32_t y) {
  if (!app) return HASK_HDR_NONE;
  const HaskHeaderRects& r = app->header_rects;
  if (inside(r.library, x, y)) return HASK_HDR_LIBRARY;
  // The chain button spans 70 to 97 while the mark's rectangle may begin at 78. Testing the button
  // first lets it win where they overlap.
  if (inside(r.chain, x, y)) return HASK_HDR_CHAIN;
  if (inside(r.side, x, y)) return HASK_HDR_SIDE;
  if (inside(r.mark, x, y)) return HASK_HDR_MARK;
  // The INPUTS door answers only once an INPUTS panel exists; none is built into this
  // application, so its rectangle takes no click.
  return HASK_HDR_NONE;
}

void draw_text_grad(SDL_Renderer* renderer, int x, int y, int s, uint32_t bottom, uint32_t top, const char* text) {
  if (!renderer || !text) return;
  // The extra row covers what integer division drops. At s = 4 the bands start at 0, 9 and 18 and
  // are 10 high, which covers all 28 rows; overlapping rows take the later band's colour.
  const int band = 7 * s / 3 + 1;
  // The clip goes straight to SDL, so the shake offset has to be added to it here.
  const int shake = renderer == hf_shake_target ? hf_shake_y : 0;
  for (int i = 0; i < 3; i++) {
    const SDL_Rect clip{0, y + i * 7 * s / 3 + shake, 8192, band};
    SDL_RenderSetClipRect(renderer, &clip);
    draw_text(renderer, x, y, s, hv_lerp(top, bottom, std::min(1.0f, (float)i * 0.5f)), text);
  }
  // Clears the clip instead of restoring an earlier one; a caller that had set its own must set it
  // again.
  SDL_RenderSetClipRect(renderer, nullptr);
}

void draw_text_add(SDL_Renderer* renderer, int x, int y, int s, const char* text, float strength) {
  // 0.004 * 255 is 1.02, so a strength that passes has an alpha of at least 1. NaN is turned away
  // too.
  if (!renderer || !(strength > 0.004f)) return;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
  const uint32_t alpha = (uint32_t)(std::min(1.0f, strength) * 255.0f);
  draw_text(renderer, x, y, s, (hv_hex(0xebebeb) & 0x00ffffffu) | alpha << 24, text);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

void render_header(HaskAppState* app) {
  if (!app || !app->renderer) return;
  SDL_Renderer* rd = app->renderer;
  const HaskViewMotion& mo = app->view_motion;
  const int32_t vw = app->view.view_w;

  const bool onair = header_onair_shows(app);
  const bool mirl = header_mirl_shows(app, SDL_GetTicks());
  const float measured = mark_measure(app);
  const HaskMarkGeom g = header_mark_geom(vw, pill_room(onair, mirl), measured);
  // Stored from the same geometry that is drawn below, so clicks land on what this frame shows.
  store_rects(app, g);

  const bool hot = hv_recording(app);
  const uint32_t state = hot ? hv_hex(0xeb424d) : hv_hex(0xbec1c6);
  const float k = mo.pane_ease;
  const float glow = clamp01(mo.out_follow);

  // Strip and its bottom line, lit by the input level.
  fill(rd, 0, 0, vw, kHeaderH, hv_hex(0x0c0c0d));
  const float e = clamp01(0.8f * mo.in_ease);
  fill(rd, 0, 39, vw, 1, hv_rgba((uint32_t)(24 + 166 * e), (uint32_t)(24 + 169 * e), (uint32_t)(26 + 172 * e)));

  // Wordmark.
  const HaskRect& mark = app->header_rects.mark;
  if (k > 0.01f) {
    // The plate goes at most 16 percent of the way to the light grey: at k = 1 red is 12 + 178 *
    // 0.16, cut to 40.
    const float t = std::min(1.0f, 0.16f * k);
    fill(rd, mark.x, 2, mark.w, 35,
         hv_rgba((uint32_t)(12 + 178 * t), (uint32_t)(12 + 181 * t), (uint32_t)(13 + 185 * t)));
  }
  hf_glow(rd, g.x - 2, g.y - 2, g.w + 4, 7 * g.f + 4, state, 0.25f * k + 0.35f * mo.mark_hover + 0.9f * glow + 0.18f,
          12);
  if (g.glyphs && app->draw && app->glyphs) {
    const bool sh = rd == hf_shake_target;
    // This pass takes its origin explicitly, so the dock width and the shake are passed in. It
    // must be closed by corva_draw_end before plain SDL drawing resumes.
    hask_sdl_draw_begin(app->draw, (float)(mo.dock_total + (sh ? hf_shake_x : 0)), (float)(sh ? hf_shake_y : 0));
    const float size = kMarkSize * g.scale;
    // Keeps the text box centred at 15 while it shrinks: size 50 starts at -10, size 25 at 2.5.
    const float gy = (kMarkSize - size) * 0.5f - 10.0f;
    const uint32_t lit = hv_lerp(state, hv_hex(0xf6f7f9), std::clamp(0.45f * glow + 0.3f, 0.0f, 1.0f));
    const float c[4] = {(float)(lit & 255u) / 255.0f, (float)(lit >> 8 & 255u) / 255.0f,
                        (float)(lit >> 16 & 255u) / 255.0f, 1.0f};
    corva_glyph_draw(app->glyphs, app->draw, kCorvaGlyphPixel, "HASK", 400, 0, (float)g.x, gy, size, c);
    if (glow > 0.01f) {
      const float white[4] = {1.0f, 1.0f, 1.0f, 0.6f * glow};
      corva_glyph_draw(app->glyphs, app->draw, kCorvaGlyphPixel, "HASK", 400, 0, (float)g.x, gy, size, white);
    }
    corva_draw_end(app->draw);
    // Later fills expect to overwrite, so blending is set back to none, as draw_text_add also
    // does.
    SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
  } else {
    draw_text_grad(rd, g.x, g.y, g.f, state, hv_hex(0xf6f7f9), "HASK");
    draw_text_add(rd, g.x, g.y, g.f, "HASK", 0.85f * glow);
  }
  // Lines up the bottoms of the two words: with y = 6, f = 4 and c = 2, CORVA starts at 20 and
  // both end at 34.
  const int cy = g.y + 7 * g.f - 7 * g.c;
  draw_text_grad(rd, g.x + g.w, cy, g.c, hv_hex(0xf27a1f), hv_hex(0xe2e5e9), "CORVA");
  draw_text_add(rd, g.x + g.w, cy, g.c, "CORVA", 0.6f * mo.out_ease);

  // The underline grows from the middle with the stronger of hover and pane ease. At 0.5 and t =
  // 158 it is 79 wide and starts 39 in.
  const int under = (int)(std::max(mo.mark_hover, k) * (float)g.t);
  if (under > 0)
    fill(rd, g.x + (g.t - under) / 2, g.y + 7 * g.f + 3, under, 2,
         pane_open(app) ? hv_hex(0xe2e5e9) : hv_hex(0xbec1c6));

  // Pills.
  const int py = (kHeaderH - 20) / 2;
  if (onair) {
    const int px = g.x + g.t + 14;
    fill(rd, px, py, 68, 20, hv_hex(0x18181a));
    hf_glow(rd, px + 8, py + 7, 6, 6, hv_hex(0x50cd7a), 0.25f, 5);
    fill(rd, px + 8, py + 7, 6, 6, hv_hex(0x50cd7a));
    draw_text(rd, px + 21, py + 7, 1, hv_hex(0xf2f2f2), "ON AIR");
  }
  if (mirl) {
    // Follows the ON AIR pill when that shows, otherwise takes its place.
    const int px = g.x + g.t + (onair ? kOnAirRoom : 0) + 14;
    const bool rec = app->mirl_on != 0;
    const uint32_t lamp = rec ? hv_hex(0xeb424d) : hv_hex(0x50cd7a);
    fill(rd, px, py, 94, 20, hv_hex(0x18181a));
    hf_glow(rd, px + 8, py + 7, 6, 6, lamp, rec ? 0.45f : 0.25f, 5);
    fill(rd, px + 8, py + 7, 6, 6, lamp);
    draw_text(rd, px + 21, py + 7, 1, hv_hex(0xf2f2f2), rec ? "MIRL REC" : "MIRL REMOTE");
  }

  // Side panel button.
  const int sx = vw - kSideFromRight;
  const bool side_on = app->settings.side_hidden == 0;
  if (side_on) fill(rd, sx, kButtonY, kButton, kButton, hv_hex(0x737478));
  const uint32_t side_ink = side_on ? hv_hex(0xe2e5e9) : hover_colour(mo.hover_side);
  for (int j = 0; j < 3; j++) {
    fill(rd, sx + 7, 15 + 5 * j, 14, 1, side_ink);
    // The 3 point knob starts one point above its 1 point line, so the line runs through its
    // middle.
    fill(rd, sx + 7 + kKnob[j], 14 + 5 * j, 3, 3, side_ink);
  }

  // Library button.
  const bool lib_on = app->drawer.open != 0;
  if (lib_on) fill(rd, 6, kButtonY, kButton, kButton, hv_hex(0x737478));
  const uint32_t lib_ink = lib_on ? hv_hex(0xe2e5e9) : hover_colour(mo.hover_library);
  for (int j = 0; j < 3; j++) fill(rd, 13, 14 + 5 * j, 14, 2, lib_ink);

  // INPUTS door: the plate, then the door the INPUTS panel draws.
  if (mo.inputs_open) fill(rd, 38, kButtonY, kButton, kButton, hv_hex(0x737478));
  if (app->rig_panel) {
    CorvaRigPanelFrame frame{};
    // The panel gets the dock offset here in scaled units, so the view's viewport is lifted while
    // it draws. It must be restored afterwards, or the chain button would be placed against the
    // whole target.
    frame.px = (float)mo.dock_total * hask_sdl_scale();
    frame.scale = hask_sdl_scale();
    frame.now = mono_now();
    frame.reduce_motion = app->reduce_motion ? 1 : 0;
    const float colour[4] = {122.0f / 255.0f, 124.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    SDL_Rect viewport;
    SDL_RenderGetViewport(rd, &viewport);
    SDL_RenderSetViewport(rd, nullptr);
    corva_rig_panel_draw_door(app->rig_panel, &frame, mo.hover_door > 0.5f ? 1 : 0, 38.0f, (float)kButtonY,
                              (float)kButton, (float)kButton, colour);
    SDL_RenderSetViewport(rd, &viewport);
  }

  // Chain button.
  const bool chain_on = app->chain_open != 0;
  if (chain_on) fill(rd, 70, kButtonY, kButton, kButton, hv_hex(0xbec1c6));
  const uint32_t chain_ink = chain_on ? hv_hex(0x0c0c0d) : hover_colour(mo.hover_chain);
  // Bars share a bottom edge at 28, so heights 8, 14 and 11 start at 20, 14 and 17.
  for (int j = 0; j < 3; j++) fill(rd, 76 + 6 * j, 28 - kBarH[j], 4, kBarH[j], chain_ink);
}
