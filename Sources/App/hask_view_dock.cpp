// hask_view dock: the INPUTS dock left of the main view: its title, the INPUTS panel and, below
// it, the routing box (device, interface, rate, buffer, network, the IN and OUT meters and the
// broadcast stations that could be taken in). Main thread, once per frame from the main view.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corva_draw.h"
#include "corva_firewall.h"
#include "corva_fxbank.h"
#include "corva_rig_panel.h"
#include "corva_window.h"
#include "corva_text.h"
#include "hask_drawer_ui.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

namespace {

constexpr uint32_t kGround = hv_hex(0x0c0c0d);
constexpr uint32_t kBox = hv_hex(0x18181a);
constexpr uint32_t kLabel = hv_hex(0x7a7c80);
constexpr uint32_t kValue = hv_hex(0xf2f2f2);
constexpr uint32_t kRed = hv_hex(0xeb424d);
// Ends the level track at x0 + 424, which leaves the clip lamp at x0 + 428 clear of even a full
// bar.
constexpr int kTrack = 346;

// One level row: blocks 5 points wide every 6, brightening towards the row colour.
void level_row(SDL_Renderer* rd, int x0, int y, const char* label, float level, float peak, uint32_t colour) {
  draw_text(rd, x0 + 12, y + 1, 1, kLabel, label);
  fill(rd, x0 + 78, y, kTrack, 8, kGround);
  // A level of 0.25 gives 86 lit points: blocks start at 0, 6 and so on up to 84, and the last is
  // cut to 2 points, so the bar follows the level more finely than whole blocks would.
  const int n = (int)(std::clamp(level, 0.0f, 1.0f) * (float)kTrack);
  const uint32_t r = colour & 255u, g = colour >> 8 & 255u, b = colour >> 16 & 255u;
  // The dim end lies 45% of the way from the box colour (24, 24, 26) to the row colour; a red of
  // 190 becomes 98. The subtraction is unsigned, so a row colour needs channels of at least 24, 24
  // and 26, as the colours passed below have.
  const uint32_t dim = hv_rgba((uint32_t)((float)(r - 24) * 0.45f + 24.0f), (uint32_t)((float)(g - 24) * 0.45f + 24.0f),
                               (uint32_t)((float)(b - 26) * 0.45f + 26.0f));
  for (int off = 0; off < n; off += 6) {
    const int w = std::min(5, n - off);
    // The blend is measured against the whole track, not the lit part, so a block keeps its colour
    // while the level moves.
    fill(rd, x0 + 78 + off, y, w, 8, hv_lerp(dim, colour, std::min(1.0f, (float)off / (float)kTrack)));
  }
  if (peak > 0.01f) fill(rd, x0 + 78 + (int)(std::min(peak, 1.0f) * (float)kTrack), y - 1, 2, 10, hv_hex(0xebebeb));
}

// The stations the receiver lists, three rows at a time, with their check boxes, titles, state
// words and levels.
void stations(HaskAppState* app, SDL_Renderer* rd, int x0, int h) {
  PfRecvListing rows[PFRECV_STATIONS];
  const int count = bc_list(app, rows);
  float px = -1, py = -1;
  // With the window not key or the pointer away, (-1, -1) lies outside each row, so nothing lights
  // up. Pointer and rows are both in window points.
  if (!app->window.native_window || !app->window.key || !corva_window_pointer(&app->window, &px, &py)) px = py = -1;
  // Clamped and stored again each frame, because the list may have shrunk since the last scroll.
  app->bc_scroll = bc_clamp_scroll(app->bc_scroll, count);
  const int first = app->bc_scroll;
  int taken = 0;
  // Counts the whole list, including stations scrolled out of sight.
  for (int i = 0; i < count; i++) taken += rows[i].wanted ? 1 : 0;
  draw_text(rd, x0 + 12, h - 73, 1, kLabel, "BROADCAST");
  // A list longer than the three rows shows its position instead of the taken count: scroll 2 of 7
  // stations reads 3 to 5 of 7.
  if (count > 3)
    draw_textf(rd, x0 + 382, h - 73, 1, kLabel, "%2d - %2d/%2d", first + 1, first + 3, count);
  else if (taken > 0)
    draw_textf(rd, x0 + 78, h - 73, 1, hv_hex(0xe2e5e9), "%d IN", taken);
  fill(rd, x0 + 8, h - 59, 432, 60, kGround);
  if (!app->recv || count == 0) {
    draw_text(rd, x0 + 16, h - 52, 1, kLabel, app->recv ? "NO STATIONS" : "NOT BUILT");
    return;
  }
  for (int i = 0; i < 3 && first + i < count; i++) {
    const PfRecvListing& l = rows[first + i];
    const int y = h - 59 + 20 * i;
    // The hit area is the full 20-point pitch while the highlight is 19 high, so neighbouring rows
    // show a line between them yet leave no dead gap for the pointer.
    const bool hover = px >= (float)(x0 + 8) && px < (float)(x0 + 440) && py >= (float)y && py < (float)(y + 20);
    const bool open = strcmp(l.session_id, app->settings.chain_st) == 0;
    if (hover) fill(rd, x0 + 8, y, 432, 19, hv_hex(0x161618));
    if (open) fill(rd, x0 + 8, y, 2, 19, hv_hex(0xbec1c6));
    fill(rd, x0 + 12, y + 5, 10, 10, l.wanted ? hv_hex(0xbec1c6) : hover ? kValue : kLabel);
    // Hollows the box of a station not taken in, using the row's present background so that only
    // an outline remains.
    if (!l.wanted) fill(rd, x0 + 13, y + 6, 8, 8, hover ? hv_hex(0x161618) : kGround);
    char title[40];
    bc_title(&l, title);
    draw_textf(rd, x0 + 30, y + 6, 1, hover || l.wanted || open ? kValue : kLabel, "%.*s", 46, title);
    const char* word = "";
    uint32_t colour = kLabel;
    // The receive state comes before the local mark: a station on this machine that is taken in
    // shows its state, not THIS MAC.
    if (l.wanted) {
      word = bc_state_word(l.state);
      colour = l.state == PFRECV_LIVE ? hv_hex(0xe2e5e9) : l.state == PFRECV_LOST ? hv_hex(0xf27a1f) : hv_hex(0xbec1c6);
    } else if (l.local) {
      word = "THIS MAC";
    }
    // Right-aligns the word at x0 + 372, at 6 points a character; the eight of THIS MAC start at
    // x0 + 324.
    if (word[0]) draw_text(rd, x0 + 372 - 6 * (int)strlen(word), y + 6, 1, colour, word);
    fill(rd, x0 + 378, y + 6, 56, 7, hv_hex(0x131314));
    const int bar = (int)std::min(56.0f, l.level * 56.0f);
    if (bar > 0) fill(rd, x0 + 378, y + 6, bar, 7, l.level >= 0.999f ? kRed : hv_hex(0xbec1c6));
  }
}

}  // namespace

// The library dock: the drawer over the dock's open width less its 12-point drag edge, then the
// edge with its grip (lit while the pointer is over it).
void render_library_dock(HaskAppState* app) {
  const HaskViewMotion& mo = app->view_motion;
  if (mo.dock_library <= 0 || !app->draw) return;
  SDL_Renderer* rd = app->renderer;
  const int w = mo.dock_library, h = app->view.view_h;
  // The same fallback as in dock_apply; the two must agree, or the drawer would be laid out for
  // another width than the dock opens to.
  const int full = app->settings.lib_w >= 360 ? app->settings.lib_w : 1040;
  const SDL_Rect clip{0, 0, w, h};
  SDL_RenderSetViewport(rd, &clip);
  // Laid out at the full open width even during the slide, so its contents do not reflow. With the
  // dock at 300 of 1040, the layout is 1028 wide and 288 of it is visible.
  browser_view_set(app, full - 12, h, false, 0, 0);
  browser_frame()->visible_w = std::max(0, w - 12);  // the drawer slides in under its edge
  render_browser(app);
  SDL_RenderSetViewport(rd, nullptr);
  // The lit state comes from the drag record's kind; the pointer is not tested here.
  const bool over = app->drag.kind == HASK_DRAG_LIBRARY_EDGE;
  SDL_SetRenderDrawColor(rd, over ? 0x18 : 0x0c, over ? 0x18 : 0x0c, over ? 0x1a : 0x0d, 255);
  const SDL_Rect edge{w - 12, 0, 12, h};
  SDL_RenderFillRect(rd, &edge);
  SDL_SetRenderDrawColor(rd, over ? 0xbe : 0x7a, over ? 0xc1 : 0x7c, over ? 0xc6 : 0x80, 255);
  const SDL_Rect grip{w - 8, h / 2 - 28, 4, 56};
  SDL_RenderFillRect(rd, &grip);
}

// Draws the chain through the kit drawer, right of the other two docks, in window coordinates. The
// begin and end calls must enclose the bank's drawing.
void render_chain_dock(HaskAppState* app) {
  const HaskViewMotion& mo = app->view_motion;
  if (mo.dock_chain <= 0 || !app->draw) return;
  float px = -1.0f, py = -1.0f;
  if (!(app->window.native_window && corva_window_pointer(&app->window, &px, &py))) px = py = -1.0f;
  const float rect[4] = {(float)(mo.dock_library + mo.dock_inputs), 0.0f, (float)mo.dock_chain,
                         (float)app->view.view_h};
  const float pointer[2] = {px, py};
  hask_sdl_draw_begin(app->draw, 0.0f, 0.0f);
  corva_fxbank_draw(app->draw, &app->fxbank, rect, pointer, mono_now());
  corva_draw_end(app->draw);
  // Puts the shared renderer back to plain copying, so the main view's fills that follow do not
  // inherit a blend mode from the drawer's pass.
  SDL_SetRenderDrawBlendMode(app->renderer, SDL_BLENDMODE_NONE);
}

// Only the ground follows the sliding width. The routing box keeps its full 440 points, hung from
// the bottom edge, and the main view, filled later in the frame, covers what runs past the dock.
void render_inputs_dock(HaskAppState* app) {
  const HaskViewMotion& mo = app->view_motion;
  if (mo.dock_inputs <= 0 || !app->rig_panel) return;
  SDL_Renderer* rd = app->renderer;
  const HaskEngine& e = app->engine;
  const int x0 = mo.dock_library;
  const int h = app->view.view_h;
  fill(rd, x0, 0, mo.dock_inputs, h, kGround);
  draw_text(rd, x0 + 12, 10, 1, kLabel, "INPUTS");
  draw_text(rd, x0 + mo.dock_inputs - 18, 10, 1, kLabel, "A");

  CorvaRigPanelFrame frame;
  // Filled even when the panel is hidden; the draw at the end uses this same frame.
  rig_frame(app, &frame, rig_keys(app));

  // Routing box.
  fill(rd, x0 + 4, h - 203, 440, 199, kBox);
  draw_text(rd, x0 + 12, h - 193, 1, kLabel, "DEVICE");
  if (app->audio_down)
    draw_text(rd, x0 + 78, h - 193, 1, kRed, "AUDIO DOWN");
  else
    draw_textf(rd, x0 + 78, h - 193, 1, kValue, "%.*s", 59, e.device_name);
  draw_text(rd, x0 + 12, h - 180, 1, kLabel, "API");
  draw_textf(rd, x0 + 78, h - 180, 1, kValue, "%.*s", 59, e.host_api_name[0] ? e.host_api_name : "?");
  if (e.exclusive) draw_text(rd, x0 + 78 + 6 * (int)strlen(e.host_api_name[0] ? e.host_api_name : "?"), h - 180, 1, kValue,
                             "  EXCLUSIVE");
  draw_text(rd, x0 + 12, h - 167, 1, kLabel, "RATE");
  draw_textf(rd, x0 + 78, h - 167, 1, kValue, "%.0F HZ   %d IN", e.rate, e.input_channels);
  draw_text(rd, x0 + 12, h - 154, 1, kLabel, "BUFFER");
  draw_textf(rd, x0 + 78, h - 154, 1, kValue, "%d FRAMES   %.1F MS", e.buffer_frames, e.latency);

  // Network: the station while it is on the air, and the sibling recorder's remote while it has
  // been heard from in the last 3 s.
  char net[160] = "";
  const uint32_t now = app->frame_ms;
  if (bc_on_air(app)) {
    const int listeners = pfstream_listener_count(&app->sender);
    if (corva_net_gate_blocked())
      corva_text_cut(net, sizeof net, corva_net_gate_text());
    else if (listeners >= 1)
      snprintf(net, sizeof net, "ON AIR %d", listeners);
    else
      corva_text_cut(net, sizeof net, "ON AIR");
  }
  // A zero time shows nothing, however early the frame clock stands.
  if (app->mirl_link_ms && now - app->mirl_link_ms <= 2999u) {
    const size_t at = strlen(net);
    // Appends to the station's text, with a gap only when there is some: ON AIR 2, three spaces,
    // MIRL REC.
    snprintf(net + at, sizeof net - at, "%s%s", at ? "   " : "", app->mirl_active ? "MIRL REC" : "MIRL REMOTE");
  }
  draw_text(rd, x0 + 12, h - 141, 1, kLabel, "NETWORK");
  draw_text(rd, x0 + 78, h - 141, 1, net[0] ? hv_hex(0xe2e5e9) : kLabel, net[0] ? net : "OFF");

  // view_fx_tick sets clip to 1 on an input peak above 0.891 and lowers it by 0.8 a second, so the
  // row stays red for about 0.6 s and the lamp beside it fades for about 1.2 s.
  level_row(rd, x0, h - 124, "IN", mo.in_ease, mo.peak_hold[0], mo.clip > 0.5f ? kRed : hv_hex(0xbec1c6));
  if (mo.clip > 0.01f) {
    const float c = std::min(1.0f, mo.clip);
    // Fades from kRed at 1 (235, 66, 77) down to the box colour, so the lamp vanishes without a
    // visible step.
    fill(rd, x0 + 428, h - 124, 6, 8,
         hv_rgba((uint32_t)(c * 211.0f + 24.0f), (uint32_t)(c * 42.0f + 24.0f), (uint32_t)(c * 51.0f + 26.0f)));
  }
  level_row(rd, x0, h - 109, "OUT", mo.out_ease, mo.peak_hold[1], hv_hex(0x5c9eeb));

  stations(app, rd, x0, h);

  if (corva_rig_panel_is_visible(app->rig_panel)) {
    corva_rig_panel_draw(app->rig_panel, &frame);
    SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
  }
}
