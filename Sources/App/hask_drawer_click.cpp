// hask_drawer_click: the drawer's pointer — presses and drags on the rectangles the last drawing
// left (tabs, header buttons, rows, cards, the session bus faders, the stack lane), the session
// bus and its bypass in each session's bus.json, the player strip's pop-out, and dragging takes
// out of the window through the kit's drag source. Main thread only; owns the paths of the drag
// that is starting.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_pane.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_ui.h"
#include "corva_window.h"
#include "hask_drawer_keys.h"
#include "hask_drawer_ui.h"
#include "hask_import.h"
#include "hask_log.h"
#include "hask_sdl.h"
#include "hask_services.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Rows and selection
// [SECTION] Bus faders and bypass
// [SECTION] Cards and the layer stack
// [SECTION] Player pop-out and drag-out
// [SECTION] Presses and drags
// [SECTION] Events

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Bounds one drag: the path table, the pointer list and the take listing in out_drag_start share
// this size.
constexpr int kDragPaths = 512;

HaskDrawer& drawer(HaskAppState* app) { return app->drawer; }


// A width of 0 means the rectangle was not drawn, so zeroing it retires the hit area. Right and
// bottom edges are exclusive: x 6 with width 64 covers 6 up to, but not including, 70.
bool in_rect(const HaskDrawerRect& r, float x, float y) {
  return r.w > 0 && x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}
// The same test for the frame record's plain arrays, laid out as x, y, width, height.
bool in_rect(const int32_t* r, float x, float y) {
  return r[2] > 0 && x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3];
}

void save_settings(HaskAppState* app) {
  settings_sync(app);
  hask_settings_save(&app->settings);
  // Taken after the sync and the save, so the copy equals what was handed to the save.
  app->settings_saved = app->settings;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows and selection
// ---------------------------------------------------------------------------------------------

bool der_at(HaskAppState* app, int v, int* take, int* format) {
  // Resolves visible row v to a derived row of the opened session, for presses. A folder row hands
  // back a negative take. The outputs are untouched when it returns false, and either may be null.
  HaskDrawer& d = drawer(app);
  // A pinned session row covers visible row 0, and draw_opened_rows skips that row too, so drawing
  // and hit test agree.
  if (v < 0 || (v == 0 && lib_pinned(app))) return false;
  int t = -1;
  flat_at(app, v + d.scroll, &t);
  if (t != -2 || d.opened < 0) return false;
  // Rows of the opened session follow its own line in the flat list. With the session at 4, scroll
  // 3 and v 3 this gives 3 + 3 - 4 - 1 = 1, the second row.
  const int row = v + d.scroll - d.tree_position[d.opened] - 1;
  if (row < 0 || row >= open_takes(app)) return false;
  if (take) *take = d.row_take[row];
  if (format) *format = d.row_format[row];
  return true;
}

// Toggles a session's rows: one that isn't open is picked and opened, the open one is closed but
// stays selected. render_browser closes an opened session that isn't the selected one, so opening
// has to go together with picking.
void lib_expand(HaskAppState* app, int s) {
  HaskDrawer& d = drawer(app);
  if (s != d.opened) {
    lib_pick(app, s);
    lib_open_session(app, s);
  } else if (drawer_session_valid(app, s)) {
    d.selected = s;
    d.opened = -1;
    // The take rows are about to vanish, so the focus goes back to the session row.
    d.take_focus = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bus faders and bypass
// ---------------------------------------------------------------------------------------------

float bus_norm(const HaskBus* bus, int j) {
  // Fader position 0 to 1 for value j, with bus_set_norm as its rounding inverse. A null bus or an
  // unknown j reads as 0.
  if (!bus) return 0;
  float v = 0;
  switch (j) {
    // The gain runs from -24 to +12 dB, so 0 dB sits at 24 / 36, about 0.667, not at the middle.
    case 0: v = (bus->gain_db + 24.0f) / 36.0f; break;
    case 1: v = (bus->pan + 1.0f) / 2.0f; break;
    case 2: v = (bus->low_db + 12.0f) / 24.0f; break;
    case 3: v = (bus->high_db + 12.0f) / 24.0f; break;
    case 4: v = bus->heat; break;
    default: break;
  }
  return std::clamp(v, 0.0f, 1.0f);
}

// Writes a fader position back as a value, snapped to whole dB for gain, low and high and to steps
// of 0.05 for pan and heat.
void bus_set_norm(HaskBus* bus, int j, float v) {
  if (!bus) return;
  // The finite test has to come before the clamp, because a NaN passes through std::clamp
  // unchanged.
  v = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f);
  switch (j) {
    // floor(x + 0.5) rounds to the nearest whole dB: v 0.5 gives 18 - 24 = -6 dB.
    case 0: bus->gain_db = std::floor(36.0f * v - 24.0f + 0.5f); break;
    // v 0.53 gives 20 * 0.06 = 1.2, rounded to 1, so the pan becomes 0.05.
    case 1: bus->pan = std::floor(20.0f * (2.0f * v - 1.0f) + 0.5f) / 20.0f; break;
    case 2: bus->low_db = std::floor(24.0f * v - 12.0f + 0.5f); break;
    case 3: bus->high_db = std::floor(24.0f * v - 12.0f + 0.5f); break;
    default:
      // An index of 4 or more lands on heat, while a negative one changes nothing.
      if (j >= 4) bus->heat = std::floor(20.0f * v + 0.5f) / 20.0f;
      break;
  }
}

// Reads the rectangle bus_row recorded at the last drawing. The new value goes to the sink at once
// but is only marked dirty for the file, because a drag calls this on each move; browser_bus_tick
// writes it after the release.
void bus_set_from_x(HaskAppState* app, int j, float x) {
  HaskDrawer& d = drawer(app);
  if (j < 0 || j > 4 || d.bus_session < 0) return;
  const HaskDrawerRect& r = d.bus_faders[j];
  bus_set_norm(&d.bus, j, corva_fader_value_at_x((float)r.x, (float)r.w, x));
  d.bus_dirty = 1;
  bus_push(app, d.bus_path, &d.bus);
  train(app, 18);
}

namespace {
// Null until drawer_set_bus_sink is called; bus_push does nothing in the meantime.
HaskBusSinkFn g_bus_sink;
}  // namespace

void drawer_set_bus_sink(HaskBusSinkFn fn) { g_bus_sink = fn; }

void bus_push(HaskAppState* app, const char* folder, const HaskBus* bus) {
  if (!folder || !folder[0] || !bus || !g_bus_sink) return;
  g_bus_sink(app, folder, bus);
}

// Flips the bypass flag in the session's stored bus, whether or not that session is the one in the
// bus row.
void lib_byp_toggle(HaskAppState* app, int s) {
  HaskDrawer& d = drawer(app);
  if (!drawer_session_valid(app, s)) return;
  char folder[kDrawerPathBytes];
  hask_library_session_path(&app->library, s, folder, sizeof folder);
  if (!folder[0]) return;
  // Pending fader changes go to the file first, since the load below reads it. Without this the
  // toggle would save older fader values and then copy them over the bus row.
  if (s == d.bus_session && d.bus_dirty) {
    hask_bus_save(d.bus_path, &d.bus);
    d.bus_dirty = 0;
  }
  HaskBus bus;
  // Defaults first, so whatever the load leaves alone still has a defined value.
  hask_bus_default(&bus);
  hask_bus_load(folder, &bus);
  bus.bypass = bus.bypass ? 0 : 1;
  // Memory and sink are updated after a successful write, so a failed one leaves the row's square
  // and the bus row as they were.
  if (!hask_bus_save(folder, &bus)) {
    toast(app, "BUS DIDN'T WRITE");
    return;
  }
  d.bypass[s] = bus.bypass ? 1 : 0;
  // The bus row's own copy must follow, or the next fader save would write the old bypass flag
  // back.
  if (s == d.bus_session) d.bus = bus;
  bus_push(app, folder, &bus);
  toast(app, bus.bypass ? "BYPASSED" : "IN THE MIX");
}

// Ends a fader drag once the button is up. It works from the polled button state, so it doesn't
// depend on a release event reaching the drawer.
void browser_bus_tick(HaskAppState* app, bool button_held) {
  HaskDrawer& d = drawer(app);
  if (button_held || d.bus_drag < 0) return;
  d.bus_drag = -1;
  if (d.bus_dirty && d.bus_path[0]) {
    if (!hask_bus_save(d.bus_path, &d.bus)) toast(app, "BUS DIDN'T WRITE");
    // Cleared whether or not the write succeeded, so a failure gives one toast and no retry.
    d.bus_dirty = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cards and the layer stack
// ---------------------------------------------------------------------------------------------

float row_own_frac(HaskAppState* app, int s, float f) {
  // Turns a click's fraction of the card into a fraction of the session's own length, the reverse
  // of own_to_base. A session without a parent fills its card, so its fraction is returned
  // unchanged; -1 means the click hit no part of the layer.
  const HaskDrawer& d = app->drawer;
  if (!drawer_session_valid(app, s) || d.tree_parent[s] < 0) return f;
  const int n = d.segment_count[s];
  if (n > 0) {
    for (int i = 0; i < n; i++) {
      // A segment at base 0.25 with length 0.5 that holds own 0 to 1 maps a click at 0.5 to 0.25 /
      // 0.5 = 0.5.
      const HaskDrawerSegment& g = d.segments[s][i];
      if (g.base_length > 0 && f >= g.base_start && f <= g.base_start + g.base_length)
        return g.own_start + (f - g.base_start) / g.base_length * (g.own_end - g.own_start);
    }
    // The click fell between segments, where the layer has nothing to seek to.
    return -1;
  }
  if (d.span_length[s] > 0) {
    // Without segments the layer is one span: start 0.2 and length 0.4 turn 0.3 into 0.25.
    const float g = (f - d.span_start[s]) / d.span_length[s];
    return g >= 0 && g <= 1 ? g : -1;
  }
  return f;
}

bool sess_in_stack(HaskAppState* app, int s) {
  if (!drawer_session_valid(app, s)) return false;
  char folder[kDrawerPathBytes];
  hask_library_session_path(&app->library, s, folder, sizeof folder);
  // The position stack_member reports is dropped; the membership alone matters here.
  float f = -1;
  return stack_member(app, folder, &f, app->library.sessions[s].seconds);
}

// Seeks the playing stack to fraction f of one member's own length. A member may be split into
// several parts, so its own time is laid along them in order and the nearest part wins.
void stack_seek(HaskAppState* app, const char* folder, double seconds, float f) {
  HaskDrawer& d = drawer(app);
  HaskStackPart parts[16];
  double now_s = 0;
  const int n = drawer_stack_parts(app, parts, 16, &now_s);
  if (n <= 0 || !d.klib_player) return;
  const double duration = corva_player_duration(d.klib_player);
  // Written as a negation so that a NaN duration returns as well.
  if (!(duration > 0)) return;
  const double target = (double)f * seconds;
  // e is the member's own time used up by the parts already passed, and a negative best means no
  // candidate yet.
  double e = 0, best = -1, best_dist = 0;
  for (int i = 0; i < n; i++) {
    if (parts[i].base || !parts[i].path || strcasecmp(parts[i].path, folder) != 0) continue;  // members only
    const double len = parts[i].rate > 0 ? (double)parts[i].frames / parts[i].rate : 0;
    double cand, dist;
    // The target lies before this part, so the part's start is the nearest point it can offer.
    if (target < e) {
      cand = parts[i].start;
      dist = e - target;
    } else {
      // Inside the part the target is hit exactly, and past its end the candidate stops at the
      // end. With 4 s at stack time 10 and 3 s at 20, a target of 5 s is 1 s past the first part
      // but falls 1 s into the second, giving 21.
      cand = parts[i].start + std::min(target - e, len);
      dist = std::max(0.0, target - (e + len));
    }
    if (best < 0 || dist < best_dist) best = cand, best_dist = dist;
    e += len;
  }
  // The player seeks by fraction, so stack seconds are divided by its duration.
  if (best >= 0) corva_player_seek(d.klib_player, std::clamp(best / duration, 0.0, 1.0));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Player pop-out and drag-out
// ---------------------------------------------------------------------------------------------

void player_toggle(HaskAppState* app) {
  // Switches the player between the drawer and its own window, changing player_out and player_pane
  // together.
  HaskDrawer& d = drawer(app);
  CorvaPane* pane = &app->panes[kPanePlayer];
  const double now = mono_now();
  if (d.player_out) {
    d.player_out = 0;
    // A detached pane is docked before it is closed.
    if (corva_pane_is_detached(pane)) corva_pane_dock(pane, now);
    corva_pane_close(pane, now);
    app->player_pane = 0;
    return;
  }
  corva_pane_open(pane, now);
  // The flags are set after the pop-out has worked, so a failure leaves the player drawn in the
  // drawer.
  if (!corva_pane_pop_out(pane, now)) {
    corva_pane_close(pane, now);
    toast(app, "COULDN'T OPEN A WINDOW");
    return;
  }
  d.player_out = 1;
  app->player_pane = 1;
}

// Gathers the files for the row recorded at the press, drops those that don't exist and starts the
// drag with the rest.
void out_drag_start(HaskAppState* app) {
  // Static, so the paths outlive this call while the drag runs. The next drag overwrites them.
  static char path[kDragPaths][kDrawerPathBytes];
  static const char* it[kDragPaths];
  HaskDrawer& d = drawer(app);
  // Disarmed before the checks, so a refused drag isn't tried again on the next move.
  d.drag_armed = 0;
  const int s = d.drag_session;
  if (!drawer_session_valid(app, s)) return;
  const HaskLibrary& lib = app->library;
  int n = 0;
  // A negative format stands for a session or take row, otherwise a derived row was pressed.
  if (d.drag_cut_format < 0) {
    if (lib_item_is_live(app, s)) {
      toast(app, "STILL RECORDING");
      return;
    }
    if (d.drag_take >= 0) {
      // The take index refers to the listing at the time of the press. If another session is
      // listed by now, or the list got shorter, the index would name a different take.
      if (d.listed != s || d.drag_take >= d.take_count) {
        toast(app, "NOTHING TO DRAG");
        return;
      }
      hask_library_take_path(&lib, s, d.takes[d.drag_take].name, path[0], kDrawerPathBytes);
      n = path[0][0] ? 1 : 0;
    } else if (lib.sessions[s].is_ref) {
      n = hask_library_ref_source(&lib, s, path[0], kDrawerPathBytes, nullptr, nullptr) ? 1 : 0;
    } else {
      static HaskTakeEntry takes[kDragPaths];
      const int count = hask_library_takes(&lib, s, takes, kDragPaths);
      for (int i = 0; i < count; i++) {
        hask_library_take_path(&lib, s, takes[i].name, path[n], kDrawerPathBytes);
        // n moves on only for a path that was filled, so an empty one is overwritten by the next
        // take.
        if (path[n][0]) n++;
      }
    }
  } else {
    n = der_files(app, d.drag_take, d.drag_cut_format, path, kDragPaths);
  }
  // Only files that are there go: the last path takes a missing one's place.
  for (int i = 0; i < n;) {
    struct stat st;
    // After a replacement i stays put, so the moved path is tested as well. With a, b, c and a
    // missing, c moves to the front and is checked next.
    if (stat(path[i], &st) == 0) {
      i++;
      continue;
    }
    if (i != n - 1) memcpy(path[i], path[n - 1], kDrawerPathBytes);
    n--;
  }
  if (n <= 0) {
    toast(app, "NOTHING TO DRAG");
    return;
  }
  for (int i = 0; i < n; i++) it[i] = path[i];
  void* native = nullptr;
  const HaskBrowserFrame* f = browser_frame();
  // The drag starts from the pane's window when the drawer is drawn in a detached pane, otherwise
  // the window stays null.
  if (f->in_pane && corva_pane_is_detached(&app->panes[kPaneLibrary])) native = app->panes[kPaneLibrary].window;
  if (corva_drag_files_begin(native, it, n, nullptr) != 0) {
    toast(app, "DRAG REFUSED");
    return;
  }
  app->drag_out_active = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Presses and drags
// ---------------------------------------------------------------------------------------------

namespace {

// A press on session row s at visible row top y.
void session_press(HaskAppState* app, int s, float x, float y, float top) {
  // Divides the row by x: control strip, title, play glyph, then card. The edges have to match
  // what draw_session_row paints.
  HaskDrawer& d = drawer(app);
  const HaskBrowserFrame* f = browser_frame();
  const int W = f->w;
  d.drag_armed = x < W - 22 ? 1 : 0;
  d.drag_take = -1;
  d.drag_session = s;
  d.drag_cut_format = -1;
  if (x >= W - 22 && x < W - 8) {
    // The upper 20 points are the bypass square, the rest the open and close triangle.
    if (y < top + 20)
      lib_byp_toggle(app, s);
    else
      lib_expand(app, s);
    return;
  }
  const uint32_t now = SDL_GetTicks();
  // The unsigned difference stays right when the tick counter wraps, and a stored time of 0 means
  // no earlier press.
  const bool twice = d.row_click_ms != 0 && d.row_click_session == s && now - d.row_click_ms < kBrowserDoubleMs;
  // The same left edge as the drawn title: depth 2 gives 44 + 28 = 72.
  const float title_x = 44.0f + 14.0f * (float)d.tree_depth[s];
  auto record = [&]() {
    d.row_click_ms = now;
    d.row_click_session = s;
  };
  if (x >= title_x && x <= kBrowserTitleRight) {
    if (y < top + 21) {
      // On the title line a second press renames, whether it is a quick double or a later press on
      // the selected row.
      if (twice || (s == d.selected && now - d.row_click_ms >= kBrowserDoubleMs)) {
        // Forgetting the press keeps a third one from counting as another double.
        d.row_click_session = -1;
        lib_pick(app, s);
        sname_begin(app, s);
      } else {
        record();
        lib_pick(app, s);
      }
    } else if (twice) {
      d.row_click_session = -1;
      lib_expand(app, s);
    } else {
      record();
      lib_pick(app, s);
    }
    return;
  }
  // Presses in the glyph column are left out, so two quick ones there play twice instead of
  // opening the row.
  if (twice && x >= kBrowserGlyphW) {
    d.row_click_session = -1;
    lib_expand(app, s);
    return;
  }
  record();
  d.take_focus = 0;
  if (x < kBrowserGlyphW) {
    if (s == d.selected) {
      browser_play_current(app);
    } else if (sess_in_stack(app, s)) {
      // A member of the playing stack toggles the player instead of being picked.
      klib_toggle(app);
      train(app, 7);
    } else {
      lib_pick(app, s);
      // Playback is only requested here, after the pick.
      d.play_session_wanted = 1;
    }
    return;
  }
  if (x < kBrowserCardX) {
    lib_pick(app, s);
    return;
  }
  const float span = (float)(W - 66 - kBrowserCardX);
  if (x < W - 66 && span > 1) {
    const float fr = row_own_frac(app, s, (x - kBrowserCardX) / span);
    const HaskSessionEntry& e = app->library.sessions[s];
    // The player can seek directly when it holds this session; failing that, a stack member is
    // sought through stack_seek below.
    if (fr >= 0 && klib_holds_session(app, &e) && !d.klib_quiet && d.klib_player) {
      corva_player_seek(d.klib_player, fr);
      // Two quick seeks would otherwise count as a double press and open the row.
      d.row_click_session = -1;
      return;
    }
    if (fr >= 0 && sess_in_stack(app, s)) {
      char folder[kDrawerPathBytes];
      hask_library_session_path(&app->library, s, folder, sizeof folder);
      stack_seek(app, folder, e.seconds, fr);
      d.row_click_session = -1;
      return;
    }
  }
  lib_pick(app, s);
}

// Tests the hit areas from the name field through header, tabs and bus to the list, and the first
// match takes the press.
void press(HaskAppState* app, float x, float y) {
  HaskDrawer& d = drawer(app);
  HaskBrowserFrame* f = browser_frame();
  // A press in the name field is swallowed. One outside commits the name and then still does its
  // normal work.
  if (d.name_owner[0]) {
    if (in_rect(d.name_rect, x, y)) return;
    sname_commit(app);
  }
  // The header is drawn in the docked drawer alone, so its rectangles mean nothing in a pane.
  if (!f->in_pane) {
    const double now = mono_now();
    if (in_rect(f->header[0], x, y)) {
      drawer_set_open(app, false);
      return;
    }
    if (in_rect(f->header[1], x, y)) {
      CorvaPane* pane = &app->panes[kPaneLibrary];
      corva_pane_open(pane, now);
      if (!corva_pane_pop_out(pane, now)) {
        corva_pane_close(pane, now);
        toast(app, "COULDN'T OPEN A WINDOW");
      } else {
        app->drawer_in_pane = 1;
        app->drawer_focus = 0;
      }
      return;
    }
    if (in_rect(f->header[2], x, y)) {
      import_dialog(app);
      return;
    }
  }
  // The re-attach button counts only while the player is out, the state in which it is drawn.
  if (in_rect(d.button_rects[0], x, y) || (d.player_out && in_rect(f->re_attach, x, y))) {
    player_toggle(app);
    return;
  }
  // These two rectangles are set by the files tab's footer and may be left over on the other tab.
  if (d.tab == 1) {
    if (in_rect(d.button_rects[2], x, y)) {
      app->settings.play_next = app->settings.play_next ? 0 : 1;
      save_settings(app);
      return;
    }
    if (in_rect(d.button_rects[3], x, y)) {
      app->settings.shuffle = app->settings.shuffle ? 0 : 1;
      save_settings(app);
      return;
    }
  }
  for (int i = 0; i < 2; i++) {
    if (in_rect(d.tab_rects[i], x, y)) {
      d.tab = i;
      return;
    }
  }
  if (d.tab == 1) return;
  if (in_rect(d.continue_rect, x, y)) {
    browser_continue(app);
    return;
  }
  if (in_rect(d.stack_seek_rect, x, y)) {
    // The width is held at 1 or more so the division is defined.
    const float fr = std::clamp((x - (float)d.stack_seek_rect.x) / (float)std::max(1, d.stack_seek_rect.w), 0.0f, 1.0f);
    if (d.klib_player) corva_player_seek(d.klib_player, fr);
    return;
  }
  // The faders are drawn 17 to 25 points below bus_row_y, so this band gives 5 points of slack
  // above and below.
  if (d.bus_session >= 0 && y >= d.bus_row_y + 12 && y <= d.bus_row_y + 30) {
    for (int j = 0; j < 5; j++) {
      const HaskDrawerRect& r = d.bus_faders[j];
      // Faders stand 8 points apart, so 4 points of slack on both sides make neighbours meet
      // without overlapping.
      if (x < r.x - 4 || x >= r.x + r.w + 4) continue;
      const uint32_t now = SDL_GetTicks();
      if (d.bus_click_ms != 0 && d.bus_click_fader == j && now - d.bus_click_ms < kBrowserDoubleMs) {
        HaskBus neutral;
        hask_bus_default(&neutral);
        // A double press puts this one value back to its default, through the same rounding a drag
        // uses.
        bus_set_norm(&d.bus, j, bus_norm(&neutral, j));
        d.bus_dirty = 1;
        bus_push(app, d.bus_path, &d.bus);
      } else {
        bus_set_from_x(app, j, x);
      }
      d.bus_click_ms = now;
      d.bus_click_fader = j;
      // Set after a reset too, so a move carries on dragging and the release saves the result.
      d.bus_drag = j;
      return;
    }
  }
  if (y < f->list_top || y >= f->list_bottom) return;
  const int v = (int)((y - (float)f->list_top) / kBrowserPitch);
  const float top = (float)(f->list_top + v * kBrowserPitch);
  int ct = -1, cf = -1;
  // A derived row arms a drag and leaves the selection alone.
  if (der_at(app, v, &ct, &cf)) {
    d.drag_armed = 1;
    d.drag_start[0] = (int)x, d.drag_start[1] = (int)y;
    d.drag_take = ct;
    d.drag_cut_format = cf;
    d.drag_session = d.listed;
    return;
  }
  int take = -1;
  const int s = screen_at(app, v, &take);
  d.drag_start[0] = (int)x, d.drag_start[1] = (int)y;
  if (s < 0 && take >= 0) {
    // The recording row has an index equal to take_count and no file yet, so it can't be dragged.
    if (take < d.take_count) {
      d.drag_armed = 1;
      d.drag_take = take;
      d.drag_cut_format = -1;
      d.drag_session = d.listed;
    }
    // The play glyph ends left of this point: presses beyond it select the take, those up to it
    // play it.
    if (x > 55) {
      d.selected_take = take;
      d.take_focus = 1;
    } else {
      browser_play_take(app, take);
    }
    return;
  }
  if (s >= 0) {
    session_press(app, s, x, y, top);
    return;
  }
  d.drag_armed = 0;
}

}  // namespace

// Takes presses and, with is_press 0, the moves that follow. A fader drag goes before a file drag.
void browser_click(HaskAppState* app, float x, float y, int is_press) {
  HaskDrawer& d = drawer(app);
  if (is_press) {
    press(app, x, y);
    return;
  }
  if (d.tab == 1) return;
  if (d.bus_drag >= 0) {
    bus_set_from_x(app, d.bus_drag, x);
    return;
  }
  // The distance is |dx| + |dy|, so 3 across and 4 down count as 7. No file drag starts while a
  // name is being edited.
  if (d.drag_armed && !d.name_owner[0] && std::fabs(x - (float)d.drag_start[0]) + std::fabs(y - (float)d.drag_start[1]) > kBrowserDragSlop)
    out_drag_start(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------

bool browser_pane_pointer(HaskAppState* app, float* x, float* y) {
  const CorvaPane* pane = &app->panes[kPaneLibrary];
  const HaskBrowserFrame* f = browser_frame();
  // The pane's pointer is in window points, so the content origin is subtracted first. x and y are
  // left unwritten when the pointer is outside.
  float c[4];
  corva_pane_content(pane, c);
  const float px = pane->pointer[0] - c[0], py = pane->pointer[1] - c[1];
  if (px < 0 || py < 0 || px >= f->w || py >= f->h) return false;
  *x = px, *y = py;
  return true;
}

bool browser_event(HaskAppState* app, const CorvaEvent* ev) {
  HaskBrowserFrame* f = browser_frame();
  // Runs ahead of the early return, so a release while the drawer is closed or in a pane disarms
  // too.
  if (ev && ev->type == CORVA_EV_UP) app->drawer.drag_armed = 0;  // every release disarms
  if (!app->drawer.open || f->in_pane || app->view_motion.dock_library <= 0 || !ev) return false;
  const float x = ev->x, y = ev->y;  // window points: the docked drawer starts at the window's left edge
  // The last 12 points at the drawer's right edge are left out.
  const bool over = x >= 0 && y >= 0 && x < (float)app->view_motion.dock_library - 12 && y < f->h;
  // While a question is shown it gets key presses from anywhere but pointer events only over the
  // drawer, and what it ignores there is still swallowed.
  if (drawer_ask_shown() && (over || ev->type == CORVA_EV_KEY_DOWN)) return drawer_ask_event(app, ev, x, y) || over;
  switch (ev->type) {
    case CORVA_EV_DOWN:
      if (!over) {
        // A press elsewhere gives up the keyboard and is passed on.
        app->drawer_focus = 0;
        return false;
      }
      app->drawer_focus = 1;
      if (ev->button == 2) {
        lib_menu_open(app, &app->menus[0], x, y, false, x, y);
        return true;
      }
      if (ev->button == 1) browser_click(app, x, y, 1);
      return true;
    case CORVA_EV_MOVE:
      // A running drag keeps its moves even after the pointer has left the drawer.
      if (app->pointer_down && (app->drawer.bus_drag >= 0 || app->drawer.drag_armed)) {
        browser_click(app, x, y, 0);
        return true;
      }
      return false;
    case CORVA_EV_UP:
      app->drawer.drag_armed = 0;
      return over;
    case CORVA_EV_SCROLL:
      if (!over || app->drawer.tab == 1) return false;
      {
        HaskDrawer& d = app->drawer;
        const int total = app->library.count + open_takes(app);
        // dy counts rows. The inner max keeps the upper bound at 0 for an empty list, where total
        // - 1 would be -1.
        d.scroll = std::clamp(d.scroll - (int)std::lround(ev->dy), 0, std::max(0, total - 1));
      }
      return true;
    case CORVA_EV_TEXT:
      // Typed text while the drawer holds the keyboard (its keys reach it through the main window's
      // keys; a text event carries no key and stops here).
      return app->drawer_focus && browser_text(app, ev);
    default: return false;
  }
}
