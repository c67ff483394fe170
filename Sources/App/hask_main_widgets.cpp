// hask_main widgets: the kit widgets the frame hosts over the main view — the four panes (made at
// start from their saved places, opened and closed to follow the application's flags, their draw
// and pointer callbacks), the key sheet with the application's key tables, the key hint, the two
// popup menus and the kit guide — with their receivers in the event pump and their drawing after
// the main view. Main thread only. Owns the key tables (constants), the guide handle and the
// guide's copies of the training tracks and release notes; the other records live in the
// application record.
#include <cstdio>
#include <cstring>

#include "corva_firewall.h"
#include "corva_hover.h"
#include "corva_library.h"
#include "corva_rig_panel.h"
#include "corva_thread.h"
#include "hask_drawer_keys.h"
#include "hask_drawer_ui.h"
#include "hask_guide.h"
#include "hask_log.h"
#include "hask_import.h"
#include "hask_main.h"
#include "hask_opt.h"
#include "hask_sdl.h"
#include "hask_view_cursor.h"
#include "hask_view_guide.h"
#include "hask_view_options.h"
#include "hask_view_pointer.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Key tables
// [SECTION] Start-up and teardown
// [SECTION] The guide
// [SECTION] Panes
// [SECTION] Receivers
// [SECTION] Drawing

// ---------------------------------------------------------------------------------------------
// [SECTION] Key tables
// ---------------------------------------------------------------------------------------------
// What the key sheet lists: the keys of TAKE, HEAR and DOORS are the frame's and the guide's, the
// LIBRARY keys the library drawer's and the INPUTS keys the INPUTS panel's (their rows are lit).

namespace {

constexpr CorvaKeyRow K_TAKE[] = {
    {"\xE2\x90\xA3", -1, 0, "arm / stop", 0},        {"G", -1, 0, "hold gate", 0},
    {"L", -1, 0, "latch", 0},                         {"P", -1, 0, "play", 0},
    {"\xE2\x86\xB5", -1, 0, "to zero", 0},            {"X", -1, 0, "cull", 0},
    {"Y", -1, 0, "layer", 0},                         {"\xE2\x86\x91\t\xE2\x86\x93", -1, 0, "threshold", 0},
    {"\xE2\x86\x90\t\xE2\x86\x92", -1, 0, "hold", 0}, {"Shift", -1, 0, "x5", 0},
};
constexpr CorvaKeyRow K_HEAR[] = {
    {"Tab", -1, 0, "thres / eq / cfg", 0},
    {"M", -1, 0, "monitor", 0},
    {"N", -1, 0, "normalise", 0},
};
constexpr CorvaKeyRow K_DOORS[] = {
    {"B", -1, 0, "library", 0},       {"A", -1, 0, "inputs", 0},
    {"F", -1, 0, "chain", 0},         {"H", -1, 0, "settings", 0},
    {"Cmd\t,", -1, 0, "options", 0},  {"F1", -1, 0, "training", 0},
    {"Shift\tF1", -1, 0, "version notes", 0}, {"T", -1, 0, "training", 0},
    {"?", -1, 0, "keys", 0},          {"Cmd\tO", -1, 0, "open a file", 0},
    {"Alt\t`", -1, 0, "console", 0},
};
constexpr CorvaKeyRow K_LIB[] = {
    {"\xE2\x86\x91\t\xE2\x86\x93", -1, 0, "pick", 1}, {"Tab", -1, 0, "sessions / takes", 1},
    {"\xE2\x90\xA3", -1, 0, "play", 1},               {"\xE2\x86\xB5", -1, 0, "to zero", 1},
    {"\xE2\x86\x90\t\xE2\x86\x92", -1, 0, "5 s", 1},  {"C", -1, 0, "continue", 1},
    {"O", -1, 0, "folder", 1},                        {"Del", -1, 0, "delete", 1},
    {"Esc", -1, 0, "close", 1},
};
constexpr CorvaKeyRow K_RIG[] = {
    {"1\t\xE2\x80\xA6\t4", -1, 0, "scene", 1},
    {"\xE2\x86\x91\t\xE2\x86\x93", -1, 0, "pick input", 1},
    {"\xE2\x86\x90\t\xE2\x86\x92", -1, 0, "level", 1},
    {"\xE2\x86\xB5", -1, 0, "mute", 1},
    {"Esc", -1, 0, "close", 1},
};

template <size_t N>
constexpr int32_t count_of(const CorvaKeyRow (&)[N]) {
  return (int32_t)N;
}

constexpr CorvaKeyWell K_WELLS[] = {
    {"TAKE", K_TAKE, count_of(K_TAKE), 0, 0},         {"HEAR", K_HEAR, count_of(K_HEAR), 0, 0},
    {"DOORS", K_DOORS, count_of(K_DOORS), 1, 1},      {"LIBRARY", K_LIB, count_of(K_LIB), 2, 0},
    {"INPUTS", K_RIG, count_of(K_RIG), 2, 1},
};

// The panes in their array order, with their first places and sizes (points).
struct PaneMade {
  const char* title;
  float w, h;
};
constexpr PaneMade kPanes[kPaneCount] = {
    {"OPTIONS", 520, 506}, {"HASK", 780, 520}, {"LIBRARY", 560, 620}, {"PLAYER", 760, 408}};

void pane_draw(CorvaDraw* draw, CorvaPane* pane, void* user, float x, float y, float w, float h);
bool pane_pointer_u(CorvaPane* pane, const CorvaEvent* ev, void* user, float x, float y, double now);

}  // namespace

const CorvaKeyWell* hask_key_wells(int* count) {
  if (count) *count = (int)(sizeof K_WELLS / sizeof K_WELLS[0]);
  return K_WELLS;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up and teardown
// ---------------------------------------------------------------------------------------------

namespace {

void guide_boot(HaskAppState* app);

}  // namespace

void widgets_boot(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  corva_ctrls_init(&app->ctrls);
  hask_palette_styles(app);

  // The panes, each restored from its saved place when it has one; the drawer's panes (LIBRARY,
  // PLAYER) only when they were open in a window of their own.
  const double now = mono_now();
  for (int i = 0; i < kPaneCount; i++) {
    CorvaPane* p = &app->panes[i];
    corva_pane_init(p, kPanes[i].title, pane_draw, pane_pointer_u, app, 60.0f + 30.0f * (float)i,
                    50.0f + 12.0f * (float)i, kPanes[i].w, kPanes[i].h);
    corva_pane_set_style(p, &app->pane_style);
    const int32_t* f = app->settings.pane[i];
    const bool open = f[2] != 0, det = f[3] != 0;
    const bool drawer_pane = i == kPaneLibrary || i == kPanePlayer;
    if (drawer_pane ? (open && det) : (f[0] || f[1] || open || det)) {
      const CorvaPanePlace place = {(float)f[0], (float)f[1], (uint8_t)open, (uint8_t)det, f[4], f[5], f[6], f[7]};
      corva_pane_restore(p, now, &place);
    }
  }
  opt_view()->open = corva_pane_is_open(&app->panes[kPaneOptions]) ? 1 : 0;
  app->guide_showing = corva_pane_is_open(&app->panes[kPaneGuide]) ? 1 : 0;
  app->player_pane = corva_pane_is_detached(&app->panes[kPanePlayer]) ? 1 : 0;
  app->drawer.player_out = app->player_pane;  // a strip restored in its window is not drawn in the drawer too
  // A LIBRARY pane that comes back popped out is closed again by the first sync: the drawer starts
  // in its dock and moves into the pane only when popped out again.

  int wells = 0;
  const CorvaKeyWell* w = hask_key_wells(&wells);
  corva_keysheet_init(&app->keysheet, w, wells, nullptr, nullptr);
  corva_keyhint_init(&app->keyhint);
  for (CorvaMenu& m : app->menus) {
    corva_menu_init(&m);
    corva_menu_set_style(&m, &app->menu_style);
  }
  corva_state_tab_init(&app->state_tab);
  optv_boot();
  rig_panel_boot(app);
  guide_boot(app);
}

void widgets_teardown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaGuide* guide = widgets_guide();
  if (guide) corva_guide_destroy(guide);
  guide_boot(nullptr);  // forgets the handle
  optv_teardown();
  rig_panel_teardown(app);
  for (CorvaMenu& m : app->menus) corva_menu_release(&m);
  for (CorvaPane& p : app->panes) corva_pane_release(&p);
  corva_keyhint_release(&app->keyhint);
}

// The panes' places into the settings: OPTIONS and HASK always, LIBRARY while the drawer lives in
// its window, PLAYER while its flag is set; the others keep their place with open and det 0.
void panes_settings(HaskAppState* app) {
  for (int i = 0; i < kPaneCount; i++) {
    CorvaPanePlace place;
    corva_pane_place(&place, &app->panes[i]);
    int32_t* f = app->settings.pane[i];
    f[0] = (int32_t)place.x;
    f[1] = (int32_t)place.y;
    const bool kept = i == kPaneOptions || i == kPaneGuide || (i == kPanePlayer && app->player_pane);
    f[2] = kept && place.open ? 1 : 0;
    f[3] = kept && place.detached ? 1 : 0;
    if (f[3]) {
      f[4] = place.wx, f[5] = place.wy, f[6] = place.ww, f[7] = place.wh;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The guide
// ---------------------------------------------------------------------------------------------
// The kit guide shows the application's training tracks and release notes through the kit's own
// records, copied once at start; the steps' progress stays in the settings (learn_*).

namespace {

constexpr int kGuideSteps = 64;  // steps of all tracks together the guide is given at most

CorvaGuide* g_guide;
CorvaLearnStep g_steps[kGuideSteps];
CorvaLearnTrack g_tracks[HASK_TRACK_COUNT];
CorvaLearnRelease g_releases[HASK_RELEASE_COUNT];

// With app null, only forgets the handle (teardown has destroyed the guide).
void guide_boot(HaskAppState* app) {
  g_guide = nullptr;
  if (!app) return;
  int used = 0;
  for (int t = 0; t < HASK_TRACK_COUNT; t++) {
    const HaskTrack& src = HASK_TRACKS[t];
    const int first = used;
    for (int i = 0; i < src.count && used < kGuideSteps; i++, used++) {
      const HaskTrainStep& st = src.steps[i];
      g_steps[used] = {st.id, st.title, st.hint, nullptr, 0.0f};
    }
    g_tracks[t] = {src.id, src.title, g_steps + first, used - first};
  }
  for (int r = 0; r < HASK_RELEASE_COUNT; r++) {
    const HaskRelease& src = HASK_RELEASES[r];
    g_releases[r] = {src.version, src.date, src.title, src.items, src.count, src.link};
  }
  CorvaGuideConfig config = {};
  config.key = "hask";
  config.title = "HASK CORVA";
  config.version = kHaskVersion;
  config.seen_version = app->settings.seen_version;
  config.tracks = g_tracks;
  config.track_count = HASK_TRACK_COUNT;
  config.releases = g_releases;
  config.release_count = HASK_RELEASE_COUNT;
  config.is_done = learn_done;
  config.is_unseen = learn_unseen;
  config.mark_seen = learn_seen;
  config.reset = learn_reset;
  config.user = app;
  g_guide = corva_guide_create(&config);
  if (!g_guide) hask_logf("guide: none (it could not be made)");
}

}  // namespace

CorvaGuide* widgets_guide(void) { return g_guide; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Panes
// ---------------------------------------------------------------------------------------------

void panes_sync(HaskAppState* app) {
  const double now = mono_now();
  // A pane that opened or closed itself (the close button of its own window, whose input never
  // passes the pump) takes its flag along first; otherwise the flag would open it again at once.
  auto own = [&](int i, int32_t* flag) {
    CorvaPane* p = &app->panes[i];
    if (corva_pane_take_news(p) & kCorvaPaneNewsPlace) *flag = corva_pane_is_open(p) ? 1 : 0;
  };
  own(kPaneOptions, &opt_view()->open);
  own(kPaneGuide, &app->guide_showing);
  auto follow = [&](CorvaPane* p, bool want) {
    if (want && !corva_pane_is_open(p)) corva_pane_open(p, now);
    if (!want && corva_pane_is_open(p)) {
      if (corva_pane_is_detached(p)) corva_pane_dock(p, now);
      corva_pane_close(p, now);
    }
  };
  follow(&app->panes[kPaneOptions], opt_view()->open != 0);
  follow(&app->panes[kPaneGuide], app->guide_showing != 0);
  CorvaPane* player = &app->panes[kPanePlayer];
  if (!corva_pane_is_open(player) || !corva_pane_is_detached(player)) {
    app->player_pane = 0;
    app->drawer.player_out = 0;  // its window was closed: the strip is back in the drawer
    follow(player, false);
  }
  // The LIBRARY pane shows while the drawer is open in it; its own window's close button puts the
  // drawer back into the dock, closed.
  CorvaPane* library = &app->panes[kPaneLibrary];
  if (app->drawer_in_pane && (!corva_pane_is_open(library) || !corva_pane_is_detached(library))) {
    app->drawer_in_pane = 0;
    if (!corva_pane_is_open(library)) drawer_set_open(app, false);
  }
  follow(library, app->drawer_in_pane && app->drawer.open);
}

namespace {

constexpr uint32_t kPageChips = 9100;  // control id of the OPTIONS page chips

float g_chip[2][4];  // the page chips of the last OPTIONS frame, relative to the content

// OPTIONS: the ground, the page chips and, on the STATE page, the registry's rows below them.
void options_draw(HaskAppState* app, CorvaDraw* draw, float x, float y, float w, float h) {
  static const float ground[4] = {12 / 255.0f, 12 / 255.0f, 13 / 255.0f, 1};
  corva_fill_rect(draw, x, y, w, h, ground);
  corva_ctrls_frame(&app->ctrls);
  static const char* const labels[2] = {"SETTINGS", "STATE"};
  CorvaUiRect chips[2];
  const int page = app->settings.opt_page == 1 ? 1 : 0;
  const CorvaPane* pane = &app->panes[kPaneOptions];
  int under = -1;  // the chip under the pointer, lit while the left button is down
  for (int i = 0; i < 2; i++) {
    const float* r = g_chip[i];
    const float px = pane->pointer[0] - x, py = pane->pointer[1] - y;
    if (px >= r[0] && py >= r[1] && px < r[0] + r[2] && py < r[1] + r[3]) under = i;
  }
  corva_blocks(draw, &app->ctrls, kPageChips, labels, 2, page, x + 18, y + 6, 20, 1.0f / 60, chips,
               &app->button_style, under, app->pointer_down ? under : -1, app->reduce_motion != 0);
  for (int i = 0; i < 2; i++) {
    g_chip[i][0] = chips[i].x - x, g_chip[i][1] = chips[i].y - y;
    g_chip[i][2] = chips[i].w, g_chip[i][3] = chips[i].h;
  }
  const double now = mono_now();
  const float dt = app->widgets_time > 0 ? (float)(now - app->widgets_time) : 0.0f;
  if (page == 0) optv_draw(app, draw, app->glyphs, x, y, w, h, dt > 0 ? dt : 1.0f / 60);
  if (page == 1 && app->glyphs) {
    if (!app->pointer_down) app->state_tab.dragged = -1;
    corva_state_tab_draw(draw, app->glyphs, &app->ctrls, &app->state, &app->state_tab, app->pointer_down != 0, x,
                         y + 32, w, h - 32, pane->pointer[0], pane->pointer[1], dt > 0 ? dt : 1.0f / 60, now,
                         app->reduce_motion != 0);
  }
}

// (x, y): the pointer in the pane's coordinates; (cx, cy): relative to the content.
bool options_pointer(HaskAppState* app, const CorvaEvent* ev, float x, float y, float cx, float cy) {
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) {
    for (int i = 0; i < 2; i++) {
      const float* r = g_chip[i];
      if (cx >= r[0] && cy >= r[1] && cx < r[0] + r[2] && cy < r[1] + r[3]) {
        app->settings.opt_page = i;  // written by the autosave
        return true;
      }
    }
  }
  if (app->settings.opt_page == 1)
    corva_state_tab_event(&app->state, &app->state_tab, ev, x, y, mono_now());
  else
    optv_pointer(app, ev, cx, cy);
  return true;
}

// LIBRARY: the drawer in the content, its menu over it. A popped-out pane draws in the pixel font
// (the main window's text renderer belongs to the main window's drawer).
void library_pane_draw(HaskAppState* app, CorvaPane* pane, CorvaDraw* draw, float x, float y, float w, float h) {
  HaskPaneDraw* pd = pane_draw_state();
  *pd = HaskPaneDraw{draw, x, y, {x, y, w, h}, corva_pane_is_detached(pane) ? nullptr : app->glyphs};
  browser_view_set(app, (int)w, (int)h, true, x, y);
  render_browser(app);
  *pd = HaskPaneDraw{};
  const double now = mono_now();
  if (corva_menu_is_visible(&app->menus[1], now)) {
    corva_menu_draw(draw, pd->glyphs, &app->menus[1], app->reduce_motion != 0, x, y, w, h, now, 1.0 / 60.0);
  }
}

// LIBRARY: the menu first, then the confirm prompt, then the drawer (pointer in drawer pixels).
bool library_pane_pointer(HaskAppState* app, const CorvaEvent* ev, float x, float y) {
  const double now = mono_now();
  // Keys of the pane's own window: a text field holding the keyboard first; a key focuses the drawer.
  const bool key = ev->type == CORVA_EV_KEY_DOWN || ev->type == CORVA_EV_KEY_UP || ev->type == CORVA_EV_TEXT;
  if (key && corva_keys_taken_event(ev)) return true;
  if (ev->type == CORVA_EV_KEY_DOWN) app->drawer_focus = 1;
  if (corva_menu_event(&app->menus[1], ev, x, y, now)) {
    const int32_t code = corva_menu_take(&app->menus[1]);
    if (code >= 0) lib_menu_do(app, code);
    return true;
  }
  if (key)
    return drawer_ask_event(app, ev, x, y) || (ev->type == CORVA_EV_KEY_DOWN && browser_key(app, ev)) ||
           (ev->type == CORVA_EV_TEXT && browser_text(app, ev));
  float c[4];
  corva_pane_content(&app->panes[kPaneLibrary], c);
  const float dx = x - c[0], dy = y - c[1];
  if (drawer_ask_event(app, ev, dx, dy)) return true;
  if (app->drawer.bus_drag < 0 && klib_pointer(app, ev, x, y, dx, dy)) return true;
  if (ev->type == CORVA_EV_DOWN) app->drawer_focus = 1;
  if (ev->type == CORVA_EV_DOWN && ev->button == 2) {
    lib_menu_open(app, &app->menus[1], dx, dy, false, x, y);
    return true;
  }
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) browser_click(app, dx, dy, 1);
  if (ev->type == CORVA_EV_MOVE && (app->drawer.bus_drag >= 0 || app->drawer.drag_armed)) browser_click(app, dx, dy, 0);
  if (ev->type == CORVA_EV_UP) {
    app->drawer.drag_armed = 0;
    browser_bus_tick(app, false);
  }
  return true;
}

void pane_draw(CorvaDraw* draw, CorvaPane* pane, void* user, float x, float y, float w, float h) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  if (pane == &app->panes[kPaneOptions]) options_draw(app, draw, x, y, w, h);
  if (pane == &app->panes[kPaneGuide]) guide_pane_draw(app, draw, x, y, w, h);
  if (pane == &app->panes[kPaneLibrary]) library_pane_draw(app, pane, draw, x, y, w, h);
  if (pane == &app->panes[kPanePlayer]) {
    if (app->drawer.klib) {
      corva_library_draw_player(draw, nullptr, app->drawer.klib, nullptr, x, y, w, h, mono_now());
    } else {
      CorvaLibraryStyle style;
      corva_library_style_default(&style);
      corva_fill_rect(draw, x, y, w, h, style.ground);
      corva_pixtext(draw, "NO TAKE", 1, x + w / 2, y + h / 2 - 3.5f, 1, style.dim);
    }
  }
}

bool pane_pointer_u(CorvaPane* pane, const CorvaEvent* ev, void* user, float x, float y, double) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  float c[4];
  corva_pane_content(pane, c);
  // The OPTIONS and guide panes take their keys through the main window only.
  const bool key = ev->type == CORVA_EV_KEY_DOWN || ev->type == CORVA_EV_KEY_UP || ev->type == CORVA_EV_TEXT;
  if (key && (pane == &app->panes[kPaneOptions] || pane == &app->panes[kPaneGuide])) return false;
  if (pane == &app->panes[kPaneOptions]) return options_pointer(app, ev, x, y, x - c[0], y - c[1]);
  if (pane == &app->panes[kPaneGuide]) return guide_pane_pointer(app, ev, x - c[0], y - c[1]);
  if (pane == &app->panes[kPaneLibrary]) return library_pane_pointer(app, ev, x, y);
  // Keys of the PLAYER pane's own window, when its window passes them on.
  if (pane == &app->panes[kPanePlayer] && ev->type == CORVA_EV_KEY_DOWN) return player_pane_key(app, ev);
  if (key) return false;
  if (pane == &app->panes[kPanePlayer] && app->drawer.klib)
    corva_library_player_event(app->drawer.klib, ev, x - c[0], y - c[1], mono_now());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Receivers
// ---------------------------------------------------------------------------------------------

bool widgets_take_first(HaskAppState* app, const SDL_Event& e) {
  if (e.kit.type == CORVA_EV_NONE) return false;
  // A widget holding the keyboard (a text field) hears key and text events before anyone.
  if (corva_keys_taken_event(&e.kit)) return true;
  // The guide next: F1 opens and closes it, and while open it is modal.
  return g_guide && corva_guide_event(g_guide, &e.kit_px, app->window.scale, mono_now());
}

bool widgets_take(HaskAppState* app, const SDL_Event& e) {
  const CorvaEvent& k = e.kit;
  if (k.type == CORVA_EV_NONE) return false;
  if (k.type == CORVA_EV_DOWN && k.button == 1) app->pointer_down = 1;
  if (k.type == CORVA_EV_UP && k.button == 1) app->pointer_down = 0;
  const double now = mono_now();
  for (CorvaPane& p : app->panes) {
    if (corva_pane_event(&p, &e.kit_px, app->window.scale, now)) {
      opt_view()->open = corva_pane_is_open(&app->panes[kPaneOptions]) ? 1 : 0;
      app->guide_showing = corva_pane_is_open(&app->panes[kPaneGuide]) ? 1 : 0;
      return true;
    }
  }
  if (app->draw && app->glyphs) {
    if (corva_keys_is_question(&k) && !k.repeat) {
      corva_keysheet_toggle(&app->keysheet, now);
      return true;
    }
    if (corva_keysheet_event(&app->keysheet, &k, 1, now)) return true;
    if (corva_keysheet_is_open(&app->keysheet) && k.type >= CORVA_EV_MOVE && k.type <= CORVA_EV_SCROLL) return true;
  }
  // Leaving the window is a good moment to get the rig's pending changes to disk.
  if (k.type == CORVA_EV_BLUR) rig_flush(app, 0);
  // The main window's menu (the docked drawer's context menu; the second belongs to the LIBRARY
  // pane's own window), then the drawer's confirm prompt and the docked drawer itself.
  if (corva_menu_event(&app->menus[0], &k, k.x, k.y, now)) {
    const int32_t code = corva_menu_take(&app->menus[0]);
    if (code >= 0) lib_menu_do(app, code);
    return true;
  }
  // The kit library the docked drawer shows (its player strip, or the FILES tab's browser),
  // while nothing else holds the pointer.
  if (app->drawer.open && !browser_frame()->in_pane && app->view_motion.dock_library > 0 &&
      app->drag.kind == HASK_DRAG_NONE && app->drawer.bus_drag < 0 && klib_pointer(app, &k, k.x, k.y, k.x, k.y))
    return true;
  if (browser_event(app, &k)) return true;
  // The INPUTS panel, unless a drag on the main view runs.
  if (app->rig_panel && corva_rig_panel_is_visible(app->rig_panel) && app->drag.kind == HASK_DRAG_NONE) {
    CorvaRigPanelFrame frame;
    rig_frame(app, &frame, rig_keys(app));
    if (corva_rig_panel_event(app->rig_panel, &e.kit_px, &frame)) return true;
  }
  // The routing box's stations below it, while nothing else is in progress.
  if (app->drag.kind == HASK_DRAG_NONE && (k.type == CORVA_EV_DOWN || k.type == CORVA_EV_UP || k.type == CORVA_EV_SCROLL) &&
      bc_list_event(app, k))
    return true;
  // The chain drawer's editor: key presses and the main window's pointer while it is docked open.
  if (app->chain_open && app->view_motion.dock_chain > 0 && app->drag.kind == HASK_DRAG_NONE &&
      (k.type == CORVA_EV_KEY_DOWN || (k.type >= CORVA_EV_MOVE && k.type <= CORVA_EV_SCROLL)) &&
      corva_fxbank_event(&app->fxbank, &k, k.x, k.y))
    return true;
  return false;
}

bool widgets_hit(HaskAppState* app, float x, float y) {
  if (corva_guide_is_open(g_guide) || corva_keysheet_is_open(&app->keysheet) || corva_menu_is_open(&app->menus[0]))
    return true;
  for (const CorvaPane& p : app->panes)
    if (corva_pane_hit(&p, x, y)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void widgets_draw_panes(HaskAppState* app, float w, float h) {
  const double now = mono_now();
  const bool instant = app->reduce_motion != 0;
  for (int i = 0; i < kPaneCount; i++) {
    CorvaPane* p = &app->panes[i];
    if (!corva_pane_is_visible(p, now)) continue;
    if (corva_pane_is_detached(p)) {
      corva_pane_frame(p, app->draw, instant, w, h, now);
    } else if (i == kPaneOptions || i == kPaneGuide) {
      if (p->rect[1] > h - 16) p->rect[1] = h - 16;
      corva_pane_frame(p, app->draw, instant, w, h, now);
    }
  }
}

void widgets_draw_overlays(HaskAppState* app, float w, float h) {
  if (!app->glyphs) return;
  const double now = mono_now();
  const double dt = app->widgets_time > 0 ? now - app->widgets_time : 0.0;
  app->widgets_time = now;
  const bool instant = app->reduce_motion != 0;
  pointer_tick(app, now);
  // The busy sources: the drawer's workers, a session join, the import worker, the rig's store and
  // a square export (this build has no firewall gate to wait for).
  const bool busy = drawer_busy(app) || import_busy(&app->imp) || (app->rig && app->rig_status.busy) ||
                    corva_net_gate_request_state() == 1;
  view_cursor_step(app, busy, now);
  corva_menu_draw(app->draw, app->glyphs, &app->menus[0], instant, 0, 0, w, h, now, dt);
  corva_keyhint_draw(app->draw, app->glyphs, &app->keyhint, &app->keys_style, instant, w, now);
  corva_keysheet_draw(app->draw, app->glyphs, &app->keysheet, &app->keys_style, instant, w, h, now, dt);
}

// In a pass of its own (it dissolves through its own target), over everything else.
void widgets_draw_guide(HaskAppState* app, float w, float h, float scale, float px, float py) {
  if (!g_guide || !app->glyphs) return;
  const double now = mono_now();
  const float dt = app->guide_time > 0 ? (float)(now - app->guide_time) : 0.0f;
  app->guide_time = now;
  corva_guide_draw(g_guide, app->draw, app->glyphs, app->reduce_motion != 0, w, h, scale, px, py, now, dt);
}
