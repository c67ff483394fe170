// corva_route: the MIDI route panel (see corva_route.h).
//
// [SECTION] Record and lanes
// [SECTION] Drawing
// [SECTION] Menus
// [SECTION] Events
#include "corva_route.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_hover.h"
#include "corva_theme.h"

namespace {

constexpr float kPad = 16;
constexpr float kButtonW = 268;
constexpr float kButtonH = 28;
constexpr float kRowH = 52;
// Plug-in rows on one menu page; a MORE row can follow, which makes 24 rows at most.
constexpr int kMenuPage = 23;
// Code of the MORE row, kept apart from the plug-in indices that the other rows carry as codes.
constexpr int kMoreCode = 100000;
// How long a message stays up, measured on the same clock as the now arguments.
constexpr double kSayFor = 4.0;

}  // namespace

// [SECTION] Record and lanes ----------------------------------------------------------------------

CorvaRoute* corva_route_create() {
  // Zeroed memory is the starting state: closed, no lanes, no hits, and no plug-in scan done.
  CorvaRoute* r = (CorvaRoute*)calloc(1, sizeof(CorvaRoute));
  if (!r) return nullptr;
  corva_ctrls_init(&r->ctrls);
  corva_menu_init(&r->menu);
  r->message_time = -1e9;
  return r;
}

// The menu is released while the record that holds it still exists. The plug-in list may be null
// if its menu was never opened, which free accepts.
void corva_route_destroy(CorvaRoute* r) {
  if (!r) return;
  corva_menu_release(&r->menu);
  free(r->plugins);
  free(r);
}

// The lane record is copied, so the caller's may go away, but its functions and user pointer have
// to stay valid while the lane is set. A null lane, or one without a required function, removes
// the row; the has flag guards the old copy from then on.
void corva_route_set_midi_in(CorvaRoute* r, const CorvaRouteMidi* lane, bool allow_all) {
  if (!r) return;
  r->has_midi_in = lane && lane->list && lane->current && lane->pick;
  r->allow_all_in = r->has_midi_in && allow_all;
  if (r->has_midi_in) r->midi_in = *lane;
}

// Only name, load and remove are required. The edit, editor_open, scan and runs_here functions are
// optional and tested where they are used.
void corva_route_set_plugin(CorvaRoute* r, const CorvaRoutePlugin* lane) {
  if (!r) return;
  r->has_plugin = lane && lane->name && lane->load && lane->remove;
  if (r->has_plugin) r->plugin = *lane;
}

void corva_route_set_midi_out(CorvaRoute* r, const CorvaRouteMidi* lane) {
  if (!r) return;
  r->has_midi_out = lane && lane->list && lane->current && lane->pick;
  if (r->has_midi_out) r->midi_out = *lane;
}

void corva_route_set_midi_mode(CorvaRoute* r, const CorvaRouteModes* lane) {
  if (!r) return;
  r->has_mode = lane && lane->names && lane->count > 0 && lane->current && lane->pick;
  if (r->has_mode) r->modes = *lane;
}

// The automatic function is optional; without it the output counts as chosen by hand.
void corva_route_set_output(CorvaRoute* r, const CorvaRouteOutput* lane) {
  if (!r) return;
  r->has_output = lane && lane->list && lane->current && lane->pick;
  if (r->has_output) r->output = *lane;
}

// The status function is optional and only adds a line below the button.
void corva_route_set_broadcast(CorvaRoute* r, const CorvaRouteBroadcast* lane) {
  if (!r) return;
  r->has_broadcast = lane && lane->on && lane->set;
  if (r->has_broadcast) r->broadcast = *lane;
}

// Sets the goal only; corva_route_step moves the panel there over the following frames.
void corva_route_open(CorvaRoute* r, bool open) {
  if (r) r->open = open;
}

bool corva_route_is_open(const CorvaRoute* r) { return r && r->open; }

float corva_route_step(CorvaRoute* r, bool snap, float dt) {
  if (!r) return 0;
  const float target = r->open ? 1.0f : 0.0f;
  if (snap) {
    r->slide = target;
  } else if (dt > 0) {
    // Covers a share of the remaining way each frame. At dt = 1/60 the share is about 0.23, so the
    // slide goes 0, 0.23, 0.41 and so on. The cap of 1 makes a long frame land on the target
    // instead of passing it.
    r->slide += (target - r->slide) * fminf(1.0f, 14.0f * dt);
    // The steps shrink as the target nears, so the last bit is closed at once and the slide
    // reaches exactly 0 or 1.
    if (fabsf(target - r->slide) < 0.002f) r->slide = target;
  }
  return r->slide;
}

// Width of the part now showing, which is also the width of the clip that the drawing uses.
float corva_route_offset(const CorvaRoute* r) { return r ? kCorvaRouteWidth * r->slide : 0; }

// A null or empty text takes the message down, as the drawing skips an empty one.
void corva_route_say(CorvaRoute* r, const char* text, double now) {
  if (!r) return;
  snprintf(r->message, sizeof r->message, "%s", text ? text : "");
  r->message_time = now;
}

// [SECTION] Drawing -------------------------------------------------------------------------------

namespace {

// A label cut to 40 characters and upper-cased.
void button_label(const char* text, char* out, int size) {
  // Only the letters a to z change; other bytes pass through as they are, and null gives an empty
  // label.
  int n = 0;
  for (const char* c = text ? text : ""; *c && n < 40 && n < size - 1; c++)
    out[n++] = (*c >= 'a' && *c <= 'z') ? (char)(*c - 'a' + 'A') : *c;
  out[n] = 0;
}

// The right and bottom edges are outside, so a point on the border of two touching rectangles
// belongs to one of them.
bool inside(const CorvaUiRect& rect, float x, float y) {
  return x >= rect.x && y >= rect.y && x < rect.x + rect.w && y < rect.y + rect.h;
}

// Records where a control was just drawn, for corva_route_event to search. Once the list is full,
// further controls are drawn but take no clicks.
void add_hit(CorvaRoute* r, CorvaUiRect rect, int control, int index) {
  if (r->hit_count < kCorvaRouteHits) r->hits[r->hit_count++] = CorvaRouteHit{rect, control, index};
}

struct Frame {
  CorvaRoute* r;
  CorvaDraw* d;
  bool snap;
  float dt;
};

// Draws a button and registers the same rectangle as its hit area, so clicks follow what is on
// screen. An open menu suppresses hover, since the pointer then belongs to the menu. The control
// number serves both the animation ID and the switch in corva_route_event.
void draw_button(Frame& f, int control, const char* text, bool selected, float x, float y, float w) {
  CorvaRoute* r = f.r;
  const CorvaUiRect rect{x, y, w, kButtonH};
  const bool hovered = !corva_menu_is_open(&r->menu) && inside(rect, r->pointer_x, r->pointer_y);
  char label[48];
  button_label(text, label, sizeof label);
  corva_button(f.d, &r->ctrls, corva_ctrl_id("ROUTE", control * 64), label, selected, nullptr, x, y, w, kButtonH, f.dt,
               hovered, hovered && r->pointer_down, false, f.snap);
  add_hit(r, rect, control, 0);
}

void row_label(Frame& f, const char* text, float x, float y) {
  corva_pixtext(f.d, text, 0, x, y, 1, corva_theme()->c[6]);
}

// A lane uses an empty name for no port and "*" for all ports, the same values that take_choice
// hands to pick.
const char* midi_shown(const char* name) {
  if (!name || !*name) return "NONE";
  if (strcmp(name, "*") == 0) return "ALL";
  return name;
}

}  // namespace

void corva_route_draw(CorvaRoute* r, CorvaDraw* d, bool pointer_down, bool snap, float left, float top, float bottom,
                      float pointer_x, float pointer_y, double now, float dt) {
  if (!r || !d) return;
  r->pointer_x = pointer_x;
  r->pointer_y = pointer_y;
  r->pointer_down = pointer_down;
  // Cleared before the early return below, so a closed panel leaves no targets from an earlier
  // frame.
  r->hit_count = 0;
  // The panel moves in from the left while the clip grows from the left edge. At slide 0.25 the
  // panel starts three quarters of its width left of the edge and the clip is a quarter wide, so
  // their right edges meet.
  r->panel = CorvaUiRect{left + kCorvaRouteWidth * r->slide - kCorvaRouteWidth, top, kCorvaRouteWidth, bottom - top};
  r->clip = CorvaUiRect{left, top, kCorvaRouteWidth * r->slide, bottom - top};
  if (r->clip.w <= 0.5f) return;
  const CorvaTheme* theme = corva_theme();
  corva_ctrls_frame(&r->ctrls);
  corva_fill_rect(d, r->panel.x, r->panel.y, r->panel.w, r->panel.h, theme->c[1]);
  float edge[4];
  corva_rgba_alpha(edge, theme->c[7], 0.08f);
  corva_fill_rect(d, r->panel.x + r->panel.w - 1, r->panel.y, 1, r->panel.h, edge);
  corva_ui_zone(d, CORVA_HOVER_COVER, r->clip.x, r->clip.y, r->clip.w, r->clip.h);
  float old_clip[4];
  // The caller's clip is kept, because it has to be put back after the rows are drawn.
  const bool had_clip = corva_draw_clip_get(d, old_clip);
  const float clip[4] = {r->clip.x, r->clip.y, r->clip.w, r->clip.h};
  corva_draw_clip(d, clip);

  Frame f{r, d, snap, dt};
  const float x = r->panel.x + kPad;
  float y = top + kPad;
  // From here each row that has a lane draws itself at y and moves y down by its own height, so
  // absent lanes leave no gap.
  if (r->has_midi_in) {
    row_label(f, "MIDI IN", x, y);
    const char* name = r->midi_in.current(r->midi_in.user);
    draw_button(f, 1, midi_shown(name), name && *name, x, y + 12, kButtonW);
    y += kRowH;
  }
  if (r->has_plugin) {
    row_label(f, "PLUGIN", x, y);
    const char* name = r->plugin.name(r->plugin.user);
    // A loaded plug-in takes two lines of buttons, hence the larger step of 88: 44 down to the
    // second line, 28 for its height and 16 of space. REMOVE keeps its place when there is no
    // EDIT.
    if (name && *name) {
      draw_button(f, 2, name, true, x, y + 12, kButtonW);
      if (r->plugin.edit) {
        const bool editing = r->plugin.editor_open && r->plugin.editor_open(r->plugin.user);
        draw_button(f, 3, "EDIT", editing, x, y + 44, 130);
      }
      draw_button(f, 4, "REMOVE", false, x + 138, y + 44, 130);
      y += 88;
    } else {
      draw_button(f, 2, "LOAD", false, x, y + 12, kButtonW);
      y += kRowH;
    }
  }
  if (r->has_midi_out) {
    row_label(f, "MIDI OUT", x, y);
    const char* name = r->midi_out.current(r->midi_out.user);
    draw_button(f, 5, name && *name ? name : "NONE", name && *name, x, y + 12, kButtonW);
    y += kRowH;
  }
  if (r->has_mode) {
    row_label(f, "MIDI MODE", x, y);
    // At most 8 modes are shown, however many the lane names.
    const int count = r->modes.count < 8 ? r->modes.count : 8;
    // The block rectangles are filled by the corva_blocks call below, so hover is tested against
    // those of the previous draw. On the first draw the rectangle count is 0 and nothing is
    // hovered.
    int hovered = -1;
    if (!corva_menu_is_open(&r->menu))
      for (int i = 0; i < r->mode_rect_count && i < count; i++)
        if (inside(r->mode_rects[i], pointer_x, pointer_y)) hovered = i;
    corva_blocks(d, &r->ctrls, corva_ctrl_id("ROUTEMODE", 1), r->modes.names, count, r->modes.current(r->modes.user), x,
                 y + 12, kButtonH, dt, r->mode_rects, nullptr, hovered, pointer_down ? hovered : -1, snap);
    r->mode_rect_count = count;
    // All blocks share control 6; the index tells corva_route_event which mode was hit.
    for (int i = 0; i < count; i++) add_hit(r, r->mode_rects[i], 6, i);
    y += 60;
  }
  if (r->has_output) {
    row_label(f, "OUTPUT", x, y);
    const char* name = r->output.current(r->output.user);
    const bool automatic = r->output.automatic && r->output.automatic(r->output.user);
    char text[kCorvaRouteNameBytes + 8];
    snprintf(text, sizeof text, "%s%s", name && *name ? name : "NONE", automatic ? "  AUTO" : "");
    draw_button(f, 7, text, false, x, y + 12, kButtonW);
    y += kRowH;
  }
  if (r->has_broadcast) {
    row_label(f, "BROADCAST", x, y);
    const bool on = r->broadcast.on(r->broadcast.user);
    draw_button(f, 8, on ? "ON AIR" : "OFF", on, x, y + 12, kButtonW);
    // The status is asked for only while the broadcast is on.
    const char* status = on && r->broadcast.status ? r->broadcast.status(r->broadcast.user) : nullptr;
    if (status && *status) {
      char text[48];
      button_label(status, text, sizeof text);
      corva_pixtext(d, text, 0, x, y + 12 + 44, 1, theme->c[6]);
    }
    y += kRowH;
  }
  if (r->message[0] && now - r->message_time < kSayFor) {
    char text[64];
    button_label(r->message, text, sizeof text);
    corva_pixtext(d, text, 0, x, bottom - 23, 1, theme->c[10]);
  }
  // Restores the caller's clip, or removes the clip if there was none.
  corva_draw_clip(d, had_clip ? old_clip : nullptr);
}

// Separate from the panel's drawing, so the menu is not cut by the panel's clip and the caller can
// draw it later, on top. It tests for visible rather than open.
void corva_route_draw_menu(CorvaRoute* r, CorvaDraw* d, CorvaGlyphs* glyphs, bool reduced_motion, float bx, float by,
                           float bw, float bh, double now, double dt) {
  if (!r || !d || !corva_menu_is_visible(&r->menu, now)) return;
  corva_menu_draw(d, glyphs, &r->menu, reduced_motion, bx, by, bw, bh, now, dt);
}

// While a menu is open every point counts as a hit, so that a press outside the panel also reaches
// the menu through this module.
bool corva_route_hit(const CorvaRoute* r, float x, float y) {
  if (!r) return false;
  if (corva_menu_is_open(&r->menu)) return true;
  return r->slide > 0.01f && inside(r->clip, x, y);
}

// [SECTION] Menus ---------------------------------------------------------------------------------

namespace {

// The cleared row supplies the label's terminator, because the copy stops one byte before the end.
void set_row(CorvaMenuRow* row, const char* label, int code, bool disabled) {
  memset(row, 0, sizeof *row);
  int n = 0;
  for (const char* c = label ? label : ""; *c && n < kCorvaMenuLabel - 1; c++)
    row->label[n++] = (*c >= 'a' && *c <= 'z') ? (char)(*c - 'a' + 'A') : *c;
  row->code = code;
  row->disabled = disabled;
}

// Row codes are indices into menu_names, with -1 for NONE and -2 for ALL; take_choice turns them
// back into names. The current choice is disabled, as picking it again would change nothing.
void open_midi_menu(CorvaRoute* r, bool in, const CorvaUiRect& box, double now) {
  const CorvaRouteMidi& lane = in ? r->midi_in : r->midi_out;
  const char* current = lane.current(lane.user);
  if (!current) current = "";
  CorvaMenuRow rows[kCorvaMenuRows];
  int n = 0;
  set_row(&rows[n++], "NONE", -1, !*current);
  const bool all = in && r->allow_all_in;
  if (all) set_row(&rows[n++], "ALL", -2, strcmp(current, "*") == 0);
  // NONE plus 23 names, or NONE and ALL plus 22, both make 24 rows.
  const int room = all ? 22 : 23;
  // The names are kept in the panel's record, since they are needed again when a row is chosen in
  // a later event.
  r->menu_name_count = lane.list(lane.user, r->menu_names, room, current);
  // The count comes from the owner's function, so it is held to 0..room before it is used as a
  // loop bound.
  if (r->menu_name_count > room) r->menu_name_count = room;
  if (r->menu_name_count < 0) r->menu_name_count = 0;
  for (int i = 0; i < r->menu_name_count; i++) {
    // Ends each name inside its own slot before it is read as a string, whatever the lane wrote
    // there.
    r->menu_names[i][kCorvaRouteNameBytes - 1] = 0;
    set_row(&rows[n++], r->menu_names[i], i, strcmp(r->menu_names[i], current) == 0);
  }
  r->menu_kind = in ? 1 : 3;
  corva_menu_open(&r->menu, rows, n, box.x, box.y + box.h, now);
}

// Works like the MIDI menus, but code -1 means AUTO and is picked as an empty name. While AUTO is
// on, the device in use stays selectable, so the user can fix the output to it.
void open_output_menu(CorvaRoute* r, const CorvaUiRect& box, double now) {
  const char* current = r->output.current(r->output.user);
  if (!current) current = "";
  const bool automatic = r->output.automatic && r->output.automatic(r->output.user);
  CorvaMenuRow rows[kCorvaMenuRows];
  int n = 0;
  set_row(&rows[n++], "AUTO", -1, automatic);
  r->menu_name_count = r->output.list(r->output.user, r->menu_names, 23, current);
  if (r->menu_name_count > 23) r->menu_name_count = 23;
  if (r->menu_name_count < 0) r->menu_name_count = 0;
  for (int i = 0; i < r->menu_name_count; i++) {
    r->menu_names[i][kCorvaRouteNameBytes - 1] = 0;
    set_row(&rows[n++], r->menu_names[i], i, !automatic && strcmp(r->menu_names[i], current) == 0);
  }
  r->menu_kind = 4;
  corva_menu_open(&r->menu, rows, n, box.x, box.y + box.h, now);
}

void open_plugin_menu(CorvaRoute* r, float x, float y, double now) {
  // The scan runs once in the panel's life, when the menu is first opened, and paging reuses the
  // list. The flag is set first, so a failed allocation is not tried again; the count then stays 0
  // and the menu says so.
  if (!r->scanned) {
    r->scanned = 1;
    r->plugins = (CorvaFxHostEntry*)calloc(kCorvaRoutePlugins, sizeof(CorvaFxHostEntry));
    if (r->plugins) {
      r->plugin_count = r->plugin.scan ? r->plugin.scan(r->plugin.user, r->plugins, kCorvaRoutePlugins)
                                       : corva_vst2_scan(r->plugins, kCorvaRoutePlugins);
      if (r->plugin_count < 0) r->plugin_count = 0;
      if (r->plugin_count > kCorvaRoutePlugins) r->plugin_count = kCorvaRoutePlugins;
    }
  }
  // MORE adds a page without checking the end, and this wraps it back to the start. With 30
  // plug-ins the pages begin at 0 and 23, and the next step, 46, becomes 0.
  if (r->plugin_first >= r->plugin_count || r->plugin_first < 0) r->plugin_first = 0;
  CorvaMenuRow rows[kCorvaMenuRows];
  int n = 0;
  for (int i = r->plugin_first; i < r->plugin_count && n < kMenuPage; i++) {
    char name[40];
    snprintf(name, sizeof name, "%.39s", r->plugins[i].name);
    const bool runs = r->plugin.runs_here ? r->plugin.runs_here(r->plugin.user, r->plugins[i].path)
                                          : corva_vst2_bundle_runs_here(r->plugins[i].path);
    // The code is the index in the whole list, not the place on the page. Plug-ins that do not run
    // here are listed but cannot be chosen.
    set_row(&rows[n++], name, i, !runs);
  }
  // 23 plug-ins fit on one page; from 24 on, MORE is on each page, including the last, where it
  // leads back to the first.
  if (r->plugin_count >= 24) set_row(&rows[n++], "MORE", kMoreCode, false);
  else if (r->plugin_count == 0) set_row(&rows[n++], "NO VST FOUND", -1, true);
  r->menu_kind = 2;
  corva_menu_open(&r->menu, rows, n, x, y, now);
}

// Opens the plug-in menu again where it was, keeping its hover.
void reopen_plugin_menu(CorvaRoute* r, double now) {
  // Read before the menu is opened again, because opening it sets up new rows and a new state.
  const int hover = r->menu.hover;
  const float px = r->menu.pointer_x, py = r->menu.pointer_y;
  open_plugin_menu(r, r->menu.anchor_x, r->menu.anchor_y, now);
  // A page can be shorter than the one before. With 30 plug-ins MORE is row 23 on the first page,
  // but the second has only 8 rows, so the hover is dropped.
  r->menu.hover = hover < r->menu.count ? hover : -1;
  r->menu.pointer_x = px;
  r->menu.pointer_y = py;
}

// Acts on a chosen row according to menu_kind, which was set when the menu opened: 1 MIDI in, 2
// plug-in, 3 MIDI out, 4 output. A code without a name gives null and does nothing.
void take_choice(CorvaRoute* r, int code, double now) {
  switch (r->menu_kind) {
    case 2:
      if (code == kMoreCode) {
        r->plugin_first += kMenuPage;
        reopen_plugin_menu(r, now);
      } else if (code >= 0 && code < r->plugin_count) {
        // The text doubles as a marker. If the load function says something itself through
        // corva_route_say, the comparison below fails and its message stays; otherwise success
        // clears the text and failure replaces it.
        corva_route_say(r, "LOADING...", now);
        const bool ok = r->plugin.load(r->plugin.user, r->plugins[code].path);
        if (strcmp(r->message, "LOADING...") == 0) {
          if (ok) r->message[0] = 0;
          else corva_route_say(r, "PLUGIN REFUSED", now);
        }
      }
      break;
    case 1:
    case 3: {
      const CorvaRouteMidi& lane = r->menu_kind == 1 ? r->midi_in : r->midi_out;
      const char* name = code == -1 ? "" : code == -2 ? "*" : (code >= 0 && code < r->menu_name_count) ? r->menu_names[code] : nullptr;
      if (name && !lane.pick(lane.user, name))
        corva_route_say(r, r->menu_kind == 1 ? "MIDI IN REFUSED - KEPT OLD" : "MIDI OUT REFUSED - KEPT OLD", now);
      break;
    }
    case 4: {
      const char* name = code == -1 ? "" : (code >= 0 && code < r->menu_name_count) ? r->menu_names[code] : nullptr;
      if (name && !r->output.pick(r->output.user, name)) corva_route_say(r, "OUTPUT REFUSED - KEPT OLD", now);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// [SECTION] Events --------------------------------------------------------------------------------

bool corva_route_event(CorvaRoute* r, const CorvaEvent* ev, int button, float x, float y, double now) {
  if (!r || !ev) return false;
  if (ev->type == CORVA_EV_SCROLL && corva_menu_is_open(&r->menu) && r->menu_kind == 2 && r->plugin_count > kMenuPage) {
    int steps = 0;
    // Fine scrolling adds up, 12 units to a step, and the remainder is carried over. Two events of
    // 7 give 0.58, no step, then 1.17, one step with 0.17 left.
    if (ev->precise) {
      r->wheel_rest += ev->dy / 12.0f;
      steps = (int)r->wheel_rest;
      r->wheel_rest -= (float)steps;
    } else {
      // Rounded away from zero, so even a small turn such as 0.3 moves one step.
      steps = ev->dy > 0 ? (int)ceilf(ev->dy) : (int)floorf(ev->dy);
    }
    // A step is three plug-ins, and a positive dy goes towards the start of the list: from 6, one
    // step up gives 3.
    int first = r->plugin_first - steps * 3;
    const int last = r->plugin_count - kMenuPage;
    // Stops where the last page is still full: 60 plug-ins allow a first row of 0 to 37.
    first = first < 0 ? 0 : first > last ? last : first;
    if (first != r->plugin_first) {
      r->plugin_first = first;
      reopen_plugin_menu(r, now);
    }
    // Used up even at either end of the list, so the scroll does not reach what lies beneath the
    // menu.
    return true;
  }
  // A chosen row (the menu closes as it hands one over) acts once; a code of -1 is a choice here,
  // told apart from no choice by the menu's chosen flag.
  const bool took = corva_menu_is_open(&r->menu) && corva_menu_event(&r->menu, ev, x, y, now);
  if (r->menu.chosen) {
    take_choice(r, corva_menu_take(&r->menu), now);
    return true;
  }
  if (took) return true;
  if (ev->type == CORVA_EV_MOVE) {
    r->pointer_x = x;
    r->pointer_y = y;
    // The pointer is noted for hover, but the move is left for others to see as well.
    return false;
  }
  if (ev->type != CORVA_EV_DOWN && ev->type != CORVA_EV_UP) return false;
  // Clicks count only once the panel is practically fully out, unlike corva_route_hit, which
  // covers it from the start of the slide.
  if (r->slide < 0.99f || !inside(r->clip, x, y)) return false;
  // Releases and other buttons do nothing here, but over the panel they are still used up.
  if (ev->type == CORVA_EV_UP || button != 1) return true;
  for (int i = 0; i < r->hit_count; i++) {
    const CorvaRouteHit& h = r->hits[i];
    if (!inside(h.rect, x, y)) continue;
    switch (h.control) {
      case 1: open_midi_menu(r, true, h.rect, now); break;
      case 2:
        // A click on the button starts at the first page; only MORE and scrolling keep a position.
        r->plugin_first = 0;
        open_plugin_menu(r, h.rect.x, h.rect.y + h.rect.h, now);
        break;
      case 3:
        if (r->plugin.edit) r->plugin.edit(r->plugin.user);
        break;
      case 4: r->plugin.remove(r->plugin.user); break;
      case 5: open_midi_menu(r, false, h.rect, now); break;
      case 6: r->modes.pick(r->modes.user, h.index); break;
      case 7: open_output_menu(r, h.rect, now); break;
      case 8: {
        const bool was = r->broadcast.on(r->broadcast.user);
        // Only a failed start is reported; a refused stop gives no message.
        if (!r->broadcast.set(r->broadcast.user, !was) && !was) corva_route_say(r, "BROADCAST DID NOT START", now);
        break;
      }
      default: break;
    }
    // The first matching rectangle wins, and the search ends there.
    break;
  }
  return true;
}
