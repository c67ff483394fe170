// corva_library_strip_events: what the player strip does with pointer, wheel, magnify and key
// events: seeking and scrubbing, dragging the loop marks, zooming the waveform, the gain fader,
// the LOOP button, the bars area (bar-block clicks and drags, toggles, chips, nudges), the range
// menu and the "SPLIT HERE" row. The drawer forwards its share (corva_library_events.cpp); the
// strip drawn alone takes its events through corva_library_player_event. Main thread only; works
// on the rectangles the last drawing left in the record.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_event.h"
#include "corva_lanemap.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_ui.h"
#include "corva_window.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Zoom
// [SECTION] The panel
// [SECTION] The bars area
// [SECTION] Menus and the strip's own entry

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Change in gain for one scroll event over the fader; alone_event looks only at the sign of dy, so
// a large delta moves the gain no further than a small one.
constexpr float kGainStep = 0.05f;
// Reach on either side of a loop mark, in the units of the pointer coordinates, within which a
// press grabs the mark instead of seeking.
constexpr float kMarkGrab = 7;
// Compared with the sum of horizontal and vertical travel: 4 across plus 3 down starts a drag, 3
// plus 3 is still a click.
constexpr float kDragSlop = 6;
constexpr double kSeekKeySeconds = 5.0;
// Seconds added to a block's start when seeking to it, so that the position falls just inside the
// block and not on its boundary.
constexpr double kBlockSeekLead = 0.003;
// Capacity of the row arrays handed to range_fill; panel_down holds back one row for the split
// entry.
constexpr int kRangeRows = 24;
// Reserved for the split row: strip_menu_pick passes only codes from 0 to 998 to range_pick, so a
// range row using 999 would never reach it.
constexpr int kSplitCode = 999;
constexpr double kMinSplitSeconds = 0.05;


// Control with the primary button counts as a right press, so this has to be tested before any
// code that handles button 1.
bool right_press(const CorvaEvent* ev) {
  return ev->type == CORVA_EV_DOWN && (ev->button == 2 || (ev->button == 1 && (ev->mods & CORVA_MOD_CONTROL)));
}

// The file fraction under the pointer in the waveform, through the zoom window.
float wave_frac(const CorvaLibrary* lib, float x) {
  // With zoom_from 0.25 and zoom_frac 0.5, a pointer halfway across gives 0.5 * 0.5 + 0.25 = 0.5
  // of the file. Clamping lets a drag run past the edges, and a rectangle without width yields 0.
  const CorvaUiRect& v = lib->wave_rect;
  const float f = v.w > 0 ? (x - v.x) / v.w * lib->zoom_frac + lib->zoom_from : 0.0f;
  return std::clamp(f, 0.0f, 1.0f);
}

// Unlike the waveform, the lanes span the whole file, so the zoom window plays no part here.
float lanes_frac(const CorvaLibrary* lib, float x) {
  const CorvaUiRect& r = lib->lanes_rect;
  return std::clamp(r.w > 0 ? (x - r.x) / r.w : 0.0f, 0.0f, 1.0f);
}

// Length in seconds: the player's figure wins, the previewed item's stored one stands in while the
// player reports none, and 0 means unknown. Callers must check for 0 before dividing.
double duration(const CorvaLibrary* lib) {
  const double d = lib->player ? corva_player_duration(lib->player) : 0.0;
  if (d > 0) return d;
  const CorvaLibraryItem* it = corva_library_previewing(const_cast<CorvaLibrary*>(lib));
  return it ? it->seconds : 0.0;
}

// A split is offered for a local WAV of more than 50 ms while none runs.
bool split_possible(CorvaLibrary* lib) {
  const CorvaLibraryItem* it = corva_library_previewing(lib);
  if (!it || it->source != 1 || it->is_demo || lib->demo || corva_library_splitting(lib)) return false;
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(duration(lib) > kMinSplitSeconds)) return false;
  const char* dot = strrchr(it->path, '.');
  return dot && strcasecmp(dot, ".wav") == 0;
}

// Opens at the current pointer. range_open tells later code that rows from range_fill are present,
// and menu_elsewhere makes corva_library_player_event route its next events to the menu.
void open_menu(CorvaLibrary* lib, const CorvaMenuRow* rows, int count, bool range, double now) {
  corva_menu_open(&lib->menu, rows, count, lib->pointer_x, lib->pointer_y, now);
  lib->range_open = range ? 1 : 0;
  lib->menu_elsewhere = lib->from_player ? 1 : 0;
}

// Marks that span the whole file are cleared instead of stored, so dragging or resetting both to
// the ends leaves the item unmarked. Both conditions must hold: 0 to 0.8 is still stored.
void set_marks(CorvaLibrary* lib, float a, float b) {
  CorvaLibraryItem* it = corva_library_previewing(lib);
  if (!it) return;
  if (a <= 0.0f && b >= 1.0f)
    corva_library_clear_marks(lib, it);
  else
    corva_library_set_marks(lib, it, a, b);
}

void seek_frac(CorvaLibrary* lib, float f) {
  if (lib->player) corva_player_seek(lib->player, std::clamp(f, 0.0f, 1.0f));
}

// Turns the mark fractions into seconds: in an 8 second file, marks at 0.25 and 0.75 give start 2
// and length 4. Without a previewed item the record stays zeroed, and a bpm of 0 means no tempo
// was found.
void mark_range(CorvaLibrary* lib, CorvaLibraryRange* out) {
  memset(out, 0, sizeof *out);
  CorvaLibraryItem* it = corva_library_previewing(lib);
  const double d = duration(lib);
  out->item = it;
  if (!it) return;
  out->start = d * it->mark_a;
  out->length = d * (it->mark_b - it->mark_a);
  out->bpm = lib->tempo_found ? lib->bpm : 0.0f;
  out->gain = lib->gain;
}

// The lane map's answer applied: seek, a loop flag, or the zoom window.
void panel_apply(CorvaLibrary* lib, const CorvaLanemapResult& r) {
  CorvaLibraryItem* it = corva_library_previewing(lib);
  switch (r.kind) {
    case CORVA_LANEMAP_R_SEEK:
      seek_frac(lib, r.value);
      break;
    case CORVA_LANEMAP_R_START_FLAG:
      // Each flag moves alone; the other mark is passed back unchanged because set_marks takes
      // both.
      if (it) set_marks(lib, r.value, it->mark_b);
      break;
    case CORVA_LANEMAP_R_END_FLAG:
      if (it) set_marks(lib, it->mark_a, r.value);
      break;
    case CORVA_LANEMAP_R_EDGE:
    case CORVA_LANEMAP_R_MOVE:
      // The window is kept both as fractions and as a width in seconds, and the two must change
      // together. Edges 0.2 and 0.7 in a 10 second file give zoom_frac 0.5 and zoom_seconds 5.
      lib->zoom_from = r.start;
      lib->zoom_frac = r.end - r.start;
      lib->zoom_centre = 0;
      lib->zoom_seconds = (float)(duration(lib) * lib->zoom_frac);
      break;
    default:
      break;
  }
}

// One pointer event for the lane map at its own coordinates; true when it took it.
bool lanes_pointer(CorvaLibrary* lib, int kind) {
  // The lane map works relative to its own corner, so the rectangle's origin is subtracted. Its
  // result is applied only when it took the event.
  const CorvaUiRect& r = lib->lanes_rect;
  CorvaLanemapResult res{};
  const bool taken = corva_lanemap_pointer(&lib->lanes, kind, &lib->lanes_input, &res, lib->pointer_x - r.x,
                                           lib->pointer_y - r.y, r.w, r.h);
  if (taken) panel_apply(lib, res);
  return taken;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Zoom
// ---------------------------------------------------------------------------------------------

bool zoom_by(CorvaLibrary* lib, float factor) {
  // False means the event was not for the zoom and may be offered to other handlers.
  if (!lib || !lib->player || !corva_library_previewing(lib) || lib->count <= 0) return false;
  float anchor;
  // The anchor is the file fraction that should stay under the pointer. Over the waveform it
  // passes through the current window; over the lanes the position is already a file fraction.
  if (in_rect(lib->wave_rect, lib->pointer_x, lib->pointer_y))
    anchor = (lib->pointer_x - lib->wave_rect.x) / lib->wave_rect.w * lib->zoom_frac + lib->zoom_from;
  else if (in_rect(lib->lanes_rect, lib->pointer_x, lib->pointer_y))
    anchor = (lib->pointer_x - lib->lanes_rect.x) / lib->lanes_rect.w;
  else
    return false;
  const double d = corva_player_duration(lib->player);
  const float old = lib->zoom_frac;
  // When nothing can be scaled the window stays as it is, but the function still returns true, so
  // the gesture is not passed on.
  if (d > 0 && factor > 0 && factor != 1.0f && old > 0) {
    // win_floor sets the narrowest window, and the outer limit of 1 wins should that floor exceed
    // the whole file.
    const float width = std::min(1.0f, std::max(old * factor, win_floor(lib)));
    anchor = std::clamp(anchor, 0.0f, 1.0f);
    // Keeps the anchor at the same relative place. With window 0.25 to 0.75, anchor 0.5 and factor
    // 0.8, width is 0.4 and start is 0.8 * (0.25 - 0.5) + 0.5 = 0.3, so the anchor is still in the
    // middle.
    float start = width / old * (lib->zoom_from - anchor) + anchor;
    // Near either end of the file the window is pushed back inside it, and the anchor may then
    // slide away from the pointer.
    start = std::max(0.0f, std::min(start, 1.0f - width));
    lib->zoom_frac = width;
    lib->zoom_from = start;
    lib->zoom_centre = 0;
    lib->zoom_seconds = (float)(d * width);
  }
  return true;
}

bool zoom_event(CorvaLibrary* lib, const CorvaEvent* ev) {
  if (!lib || !ev) return false;
  // A wheel without Command is left alone, so it can still reach the gain fader.
  if (ev->type == CORVA_EV_SCROLL && (ev->mods & CORVA_MOD_COMMAND)) {
    // Precise devices report finer deltas: 12 of their units count as one notch.
    const float notches = ev->precise ? ev->dy / 12.0f : ev->dy;
    // One notch with positive dy gives a factor of 1 / 1.25 = 0.8, a narrower window and so a
    // closer view. Using a power makes opposite notches cancel out.
    return zoom_by(lib, std::pow(1.25f, -notches));
  }
  // A magnify amount of 0.25 gives the factor 0.8. At -0.9 and below a fixed factor of about 10
  // replaces the quotient, which would grow without bound near -1 and turn negative beyond it.
  if (ev->type == CORVA_EV_MAGNIFY) return zoom_by(lib, ev->amount > -0.9f ? 1.0f / (1.0f + ev->amount) : 9.999998f);
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The panel
// ---------------------------------------------------------------------------------------------

bool panel_dragging(const CorvaLibrary* lib) {
  // Covers the three drags kept in this record and the one the lane map tracks itself. alone_event
  // uses it to keep taking moves and releases outside the panel.
  return lib && (lib->panel_drag || lib->gain_drag || lib->mark_drag != 0 || lib->lanes.drag != CORVA_LANEMAP_NONE);
}

// The first matching target takes the press, so the order matters: right press, LOOP button,
// fader, loop marks, play button, waveform, and last the lane map. A held drag is only recorded
// here; panel_motion carries it on and panel_up ends it.
void panel_down(CorvaLibrary* lib, const CorvaEvent* ev, double now) {
  if (!lib || !ev) return;
  const float x = lib->pointer_x, y = lib->pointer_y;
  CorvaLibraryItem* it = corva_library_previewing(lib);
  if (right_press(ev)) {
    const bool on_wave = in_rect(lib->wave_rect, x, y);
    // The lanes offer the range menu only when a fill callback is set; otherwise a right press
    // there belongs to the lane map.
    const bool on_lanes = !on_wave && lib->range_fill && in_rect(lib->lanes_rect, x, y);
    if (!on_wave && !on_lanes) {
      lanes_pointer(lib, CORVA_LANEMAP_RIGHT_DOWN);
      return;
    }
    const float f = on_wave ? wave_frac(lib, x) : lanes_frac(lib, x);
    CorvaMenuRow rows[kRangeRows];
    memset(rows, 0, sizeof rows);
    int n = 0;
    const double d = duration(lib);
    // Range rows appear only when the press falls within a non-empty marked range, ends included.
    // Elsewhere on the waveform only the split row can appear.
    if (lib->range_fill && it && it->marked && it->mark_a < it->mark_b && d > 0 && f >= it->mark_a &&
        f <= it->mark_b) {
      // The range is written to range_record first because strip_menu_pick hands that same record
      // to range_pick later.
      mark_range(lib, &lib->range_record);
      // The callback's count becomes an index into rows, so it is clamped; the limit of 23 keeps
      // one slot free for the split row.
      n = std::clamp(lib->range_fill(&lib->range_record, rows, kRangeRows - 1, lib->range_user), 0, kRangeRows - 1);
    }
    // Taken before the split row is added, so that a menu holding nothing but the split row does
    // not count as a range menu.
    const int range_rows = n;
    if (on_wave && split_possible(lib)) {
      corva_text_cut(rows[n].label, sizeof rows[n].label, "SPLIT HERE");
      rows[n].code = kSplitCode;
      rows[n].ticked = 1;
      ++n;
    }
    if (n == 0) {
      // With no rows to show, a right press on the lanes falls back to the lane map; one on the
      // waveform does nothing.
      if (on_lanes) lanes_pointer(lib, CORVA_LANEMAP_RIGHT_DOWN);
      return;
    }
    open_menu(lib, rows, n, range_rows > 0, now);
    // -1 says that the range comes from the marks and not from a block.
    lib->range_target = -1;
    lib->strip_menu = 1;
    // The split point is fixed at the press, since the pointer moves away while a row is being
    // chosen.
    lib->strip_menu_at = f;
    return;
  }
  if (ev->button != 1) return;
  if (in_rect(lib->loop_rect, x, y)) {
    if (lib->player) corva_library_set_marker_loop(lib, !lib->marker_loop);
    return;
  }
  if (in_rect(lib->gain_rect, x, y)) {
    // A double click resets the gain to 1 and starts no drag, so later movement does not disturb
    // it.
    if (ev->clicks >= 2) {
      corva_library_set_gain(lib, 1.0f);
      return;
    }
    lib->gain_drag = 1;
    corva_library_set_gain(lib, corva_fader_value_at(lib->gain_rect.x, lib->gain_rect.y, lib->gain_rect.w,
                                                     lib->gain_rect.h, y));
    return;
  }
  // Tested before the seek below, as the marks lie on the waveform and would otherwise be out of
  // reach.
  if (it && in_rect(lib->wave_rect, x, y)) {
    const CorvaUiRect& v = lib->wave_rect;
    // The inverse of wave_frac: with the rectangle at 100, 400 wide, zoom_from 0.25 and zoom_frac
    // 0.5, a mark at 0.5 sits at 100 + 0.25 / 0.5 * 400 = 300.
    const float xb = v.x + (it->mark_b - lib->zoom_from) / lib->zoom_frac * v.w;
    const float xa = v.x + (it->mark_a - lib->zoom_from) / lib->zoom_frac * v.w;
    // The end mark is tested first, so it wins when both are within reach.
    const int which = std::fabs(x - xb) <= kMarkGrab ? 2 : std::fabs(x - xa) <= kMarkGrab ? 1 : 0;
    if (which) {
      // A double click sends the mark to its own end of the file; a single press only starts the
      // drag and leaves the mark where it is until the pointer moves.
      if (ev->clicks >= 2)
        set_marks(lib, which == 1 ? 0.0f : it->mark_a, which == 2 ? 1.0f : it->mark_b);
      else
        lib->mark_drag = which;
      return;
    }
  }
  if (it && in_rect(lib->play_rect, x, y)) {
    corva_library_preview(lib, it);
    return;
  }
  if (in_rect(lib->wave_rect, x, y)) {
    // Seeks at once on the press, then lets panel_motion scrub as the pointer moves.
    seek_frac(lib, wave_frac(lib, x));
    lib->panel_drag = 1;
    return;
  }
  lanes_pointer(lib, CORVA_LANEMAP_LEFT_DOWN);
}

// At most one drag is served per move. The fader follows y alone and the marks and scrubbing
// follow x alone, so the pointer may leave their rectangles during a drag.
void panel_motion(CorvaLibrary* lib) {
  if (!lib) return;
  const float x = lib->pointer_x, y = lib->pointer_y;
  if (lib->gain_drag) {
    corva_library_set_gain(lib, corva_fader_value_at(lib->gain_rect.x, lib->gain_rect.y, lib->gain_rect.w,
                                                     lib->gain_rect.h, y));
  } else if (lib->mark_drag) {
    CorvaLibraryItem* it = corva_library_previewing(lib);
    if (!it) return;
    const float f = wave_frac(lib, x);
    if (lib->mark_drag == 1)
      set_marks(lib, f, it->mark_b);
    else
      set_marks(lib, it->mark_a, f);
  } else if (lib->panel_drag) {
    seek_frac(lib, wave_frac(lib, x));
  } else if (lib->lanes.drag != CORVA_LANEMAP_NONE || in_rect(lib->lanes_rect, x, y) || lib->lanes.over) {
    // The lane map also gets moves while its drag runs or its over field is set, even when the
    // pointer is outside its rectangle.
    lanes_pointer(lib, CORVA_LANEMAP_MOVE);
  }
}

// Ends whichever drag is running. The lane map holds its own drag state, so it must be sent a
// release that matches the button recorded in lanes.right.
void panel_up(CorvaLibrary* lib) {
  if (!lib) return;
  lib->panel_drag = 0;
  lib->gain_drag = 0;
  lib->mark_drag = 0;
  lib->pressing = 0;
  if (lib->lanes.drag != CORVA_LANEMAP_NONE)
    lanes_pointer(lib, lib->lanes.right ? CORVA_LANEMAP_RIGHT_UP : CORVA_LANEMAP_LEFT_UP);
}

// Handles the strip's events after the bars area and the zoom have declined them. The return value
// tells the caller whether the event was taken.
bool alone_event(CorvaLibrary* lib, const CorvaEvent* ev, bool inside, double now) {
  if (!lib || !ev) return false;
  switch (ev->type) {
    case CORVA_EV_DOWN:
      if (!inside) return false;
      panel_down(lib, ev, now);
      return true;
    case CORVA_EV_UP:
      // A drag must end even when the button is released outside the panel, or it would stay
      // attached to the pointer.
      if (panel_dragging(lib)) {
        panel_up(lib);
        return true;
      }
      return inside;
    case CORVA_EV_SCROLL:
      if (in_rect(lib->gain_rect, lib->pointer_x, lib->pointer_y)) {
        corva_library_set_gain(lib, lib->gain + (ev->dy > 0 ? kGainStep : -kGainStep));
        return true;
      }
      return inside;
    case CORVA_EV_KEY_DOWN: {
      // Control and Command combinations are left for other handlers.
      if (ev->mods & (CORVA_MOD_CONTROL | CORVA_MOD_COMMAND)) return false;
      CorvaLibraryItem* it = corva_library_previewing(lib);
      if (ev->key == CORVA_KEY_SPACE) {
        if (it) corva_library_preview(lib, it);
        // Space is taken even when nothing is previewed.
        return true;
      }
      if (ev->key == CORVA_KEY_A + ('i' - 'a') || ev->key == CORVA_KEY_O) {
        if (!it || !lib->player) return false;
        const float f = corva_player_frac(lib->player);
        const bool shift = ev->mods & CORVA_MOD_SHIFT;
        if (ev->key == CORVA_KEY_O)
          set_marks(lib, it->mark_a, shift ? 1.0f : f);
        else
          set_marks(lib, shift ? 0.0f : f, it->mark_b);
        return true;
      }
      if (ev->key == CORVA_KEY_LEFT || ev->key == CORVA_KEY_RIGHT) {
        // Only the player's own length will do here, because the step is added to the player's
        // position.
        const double d = lib->player ? corva_player_duration(lib->player) : 0.0;
        if (!(d > 0)) return false;
        // Seconds become a file fraction: 5 seconds in a 200 second file is 0.025. seek_frac
        // clamps the sum, so stepping past either end stops there.
        const double step = (ev->key == CORVA_KEY_LEFT ? -kSeekKeySeconds : kSeekKeySeconds) / d;
        seek_frac(lib, (float)(corva_player_frac(lib->player) + step));
        return true;
      }
      return false;
    }
    case CORVA_EV_MOVE:
      // Called wherever the pointer is, so drags continue beyond the panel.
      panel_motion(lib);
      return inside || panel_dragging(lib);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The bars area
// ---------------------------------------------------------------------------------------------

namespace {

// Returns false, leaving the previous range_record untouched, when there is no callback, item,
// length or row. The fill may use the whole array because no split row is added here.
bool range_menu_open(CorvaLibrary* lib, const CorvaLibraryRange* range, int block, double now) {
  if (!lib->range_fill || !range->item || !(range->length > 0)) return false;
  CorvaMenuRow rows[kRangeRows];
  memset(rows, 0, sizeof rows);
  const int n = std::clamp(lib->range_fill(range, rows, kRangeRows, lib->range_user), 0, kRangeRows);
  if (n == 0) return false;
  lib->range_record = *range;
  lib->range_target = block;
  open_menu(lib, rows, n, true, now);
  return true;
}

// Adds the scroll offset and divides by the scale before asking blk_at: with the row at 100,
// scroll 50 and scale 20, x = 190 gives (90 + 50) / 20 = 7. Without a positive scale the answer is
// -1.
int block_under(const CorvaLibrary* lib, float x, const CorvaLibraryBarGeo* geo) {
  if (!(geo->scale > 0)) return -1;
  return blk_at(geo, (x - lib->blocks_rect[0] + lib->blocks_scroll) / geo->scale);
}

}  // namespace

bool pointer_inside_window(const CorvaLibrary* lib) {
  // A library with its own window asks about that native window; otherwise the drawer rectangle
  // stands for it.
  if (lib->window) return !corva_drag_pointer_outside(static_cast<CorvaWindow*>(lib->window)->native_window);
  const CorvaUiRect& d = lib->drawer_rect;
  return in_rect(d, lib->pointer_x, lib->pointer_y);
}

// block_drag is the state behind block gestures: 0 idle, 1 pressed, 2 dragged beyond the slop. A
// release in state 1 is a click that plays the block; one in state 2 offers the block to
// on_drag_out.
bool strip_event(CorvaLibrary* lib, const CorvaEvent* ev, double now) {
  if (!lib || !ev || !lib->player || !corva_library_previewing(lib)) return false;
  const float x = lib->pointer_x, y = lib->pointer_y;
  const CorvaUiRect blocks{lib->blocks_rect[0], lib->blocks_rect[1], lib->blocks_rect[2], lib->blocks_rect[3]};
  switch (ev->type) {
    case CORVA_EV_MOVE:
      if (lib->block_drag == 1 && std::fabs(x - lib->block_from_x) + std::fabs(y - lib->block_from_y) > kDragSlop) {
        lib->block_drag = 2;
        // Without an on_drag_out callback the block is handed to a system drag straight away; with
        // one, nothing is delivered until the button is released.
        if (!lib->on_drag_out) bars_os_drag(lib, lib->block_dragged, now);
      } else if (lib->block_drag == 2 && !pointer_inside_window(lib)) {
        if (!lib->on_drag_out) bars_os_drag(lib, lib->block_dragged, now);
      }
      return lib->block_drag != 0;
    case CORVA_EV_DOWN: {
      CorvaLibraryBarGeo geo;
      if (right_press(ev)) {
        if (!lib->range_fill || lib->block_drag || !in_rect(blocks, x, y) || !bars_geo(lib, &geo)) return false;
        const int b = block_under(lib, x, &geo);
        CorvaLibraryRange range;
        if (b < 0 || !bars_drag_info(lib, b, &range)) return false;
        // The result is ignored: a right press on a valid block is taken even if no menu opens.
        range_menu_open(lib, &range, b, now);
        return true;
      }
      if (ev->button != 1 || !in_rect(lib->bars_rect, x, y)) return false;
      if (in_rect(lib->loop_toggle_rect, x, y)) {
        // If looping is off it is turned on. If it is on through the marks it stays on and passes
        // to the bars; if it is already the bars' loop it is turned off. marker_loop must
        // therefore be read before the next line clears it.
        corva_player_set_loop(lib->player, lib->player->loop.load() ? lib->marker_loop != 0 : true);
        lib->marker_loop = 0;
        bars_loop(lib);
      } else if (lib->to_input >= 0 && in_rect(lib->to_input_rect, x, y)) {
        corva_library_set_to_input(lib, lib->to_input == 1 ? 0 : 1);
      } else if (in_rect(blocks, x, y) && bars_geo(lib, &geo)) {
        const int b = block_under(lib, x, &geo);
        // The press only remembers the block and the place. Seeking waits for the release, when it
        // is known whether this was a click or a drag.
        if (b >= 0) {
          lib->block_drag = 1;
          lib->block_dragged = b;
          lib->block_from_x = x;
          lib->block_from_y = y;
        }
      } else if (in_rect(lib->nudge_rects[0], x, y) || in_rect(lib->nudge_rects[1], x, y)) {
        const int step = in_rect(lib->nudge_rects[0], x, y) ? -1 : 1;
        // The nudge is stored under the preview path, so without a path there is nothing to attach
        // it to.
        if (lib->preview_path[0]) {
          lib->bump_now += step;
          bump_set(lib, lib->preview_path, lib->bump_now);
          bumps_save(lib);
        }
      } else {
        // The four chips stand for 1, 2, 4 and 8 bars per block.
        for (int i = 0; i < 4; ++i)
          if (in_rect(lib->per_rects[i], x, y)) corva_library_set_bars_per(lib, 1 << i);
      }
      return true;
    }
    case CORVA_EV_UP: {
      // Releasing the right button must not end a block press made with the primary one.
      if (lib->block_drag == 0 || ev->button == 2) return false;
      const int state = lib->block_drag, b = lib->block_dragged;
      // State and block are copied out first, so the gesture is already over when the callback
      // runs.
      lib->block_drag = 0;
      if (state == 2) {
        CorvaLibraryRange range;
        // Playback pauses only if the callback returns true; a refused drop leaves it running.
        if (lib->on_drag_out && bars_drag_info(lib, b, &range) && lib->on_drag_out(&range, lib->on_drag_out_user))
          corva_player_pause(lib->player);
        lib->drag_over = 0;
        return true;
      }
      CorvaLibraryBarGeo geo;
      // The geometry is fetched anew and may have changed since the press, so the remembered block
      // is checked against the current count.
      if (bars_geo(lib, &geo) && geo.duration > 0 && b < geo.block_count) {
        const double s = blk_s(&geo, b), e = blk_e(&geo, b);
        // When looping is on and not tied to the marks, the loop moves to the clicked block. The
        // record keeps seconds while the player takes fractions: a block from 4 to 6 in a 20
        // second file becomes 0.2 to 0.3.
        if (lib->player->loop.load() && !lib->marker_loop) {
          lib->loop_from = s;
          lib->loop_to = e;
          lib->bar_loop = 1;
          corva_player_set_region(lib->player, true, s / geo.duration, e / geo.duration);
        }
        corva_player_seek(lib->player, (s + kBlockSeekLead) / geo.duration);
        if (!corva_player_playing(lib->player)) corva_player_play(lib->player);
      }
      return true;
    }
    case CORVA_EV_SCROLL: {
      CorvaLibraryBarGeo geo;
      if (!in_rect(blocks, x, y) || !bars_geo(lib, &geo)) return false;
      // One wheel step moves the row by a block's width.
      lib->blocks_scroll -= (ev->dy - ev->dx) * (float)geo.block_width;
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Menus and the strip's own entry
// ---------------------------------------------------------------------------------------------

bool strip_menu_pick(CorvaLibrary* lib, int code) {
  if (!lib) return false;
  // Both the code and strip_menu must match, so 999 from a menu opened elsewhere does not start a
  // split.
  if (code == kSplitCode && lib->strip_menu) {
    corva_library_split(lib, duration(lib) * lib->strip_menu_at);
    return true;
  }
  if (lib->range_open && code >= 0 && code < kSplitCode) {
    CorvaLibraryRange range = lib->range_record;
    // The item pointer saved when the menu opened may no longer be current, so the item previewed
    // now replaces it; the times stay as recorded.
    range.item = corva_library_previewing(lib);
    if (lib->range_pick) lib->range_pick(code, &range, lib->range_user);
    return true;
  }
  return false;
}

// The callbacks and user pointer are stored as given, so user must stay valid while they are set.
// A null fill turns the range menu off.
void corva_library_set_range_menu(CorvaLibrary* lib, CorvaLibRangeFillFn fill, CorvaLibRangePickFn pick, void* user) {
  if (!lib) return;
  lib->range_fill = fill;
  lib->range_pick = pick;
  lib->range_user = user;
}

bool corva_library_range_menu_open(CorvaLibrary* lib, CorvaLibraryRange* out) {
  // range_open alone is not enough, because the flag can outlast the menu until an event handler
  // clears it.
  if (!lib || !lib->range_open || !corva_menu_is_open(&lib->menu)) return false;
  if (out) {
    *out = lib->range_record;
    out->item = corva_library_previewing(lib);
  }
  return true;
}

bool corva_library_player_event(CorvaLibrary* lib, const CorvaEvent* ev, float x, float y, double now) {
  if (!lib || !ev) return false;
  // Other events, such as keys, wheel and releases, use the position kept from the last move or
  // press.
  if (ev->type == CORVA_EV_MOVE || ev->type == CORVA_EV_DOWN) {
    lib->player_pointer[0] = x;
    lib->player_pointer[1] = y;
  }
  if (lib->menu_elsewhere && corva_menu_is_open(&lib->menu)) {
    const bool taken = corva_menu_event(&lib->menu, ev, lib->player_pointer[0], lib->player_pointer[1], now);
    const int code = corva_menu_take(&lib->menu);
    // The pick must run before the flags below are cleared, since strip_menu_pick reads strip_menu
    // and range_open to decide what the code means.
    if (code >= 0) strip_menu_pick(lib, code);
    if (!corva_menu_is_open(&lib->menu)) {
      lib->strip_menu = 0;
      lib->range_open = 0;
      lib->menu_elsewhere = 0;
    }
    // An event the menu did not take goes on to the strip below, even if the menu has just closed.
    if (taken) return true;
  }
  // The strip's handlers read pointer and mode fields that they share with the drawer. They are
  // swapped for the strip's own values during dispatch and put back afterwards, so there must be
  // no return in between.
  const float was_x = lib->pointer_x, was_y = lib->pointer_y;
  const uint8_t was_only = lib->player_only, was_from = lib->from_player;
  const float was_open = lib->panel_open;
  lib->pointer_x = lib->player_pointer[0];
  lib->pointer_y = lib->player_pointer[1];
  lib->player_only = 1;
  lib->panel_open = 1;
  // Lets open_menu see that a menu was opened from here, which sets menu_elsewhere.
  lib->from_player = 1;
  lib->modifiers = (int32_t)ev->mods;
  // The bars go first, then the zoom, then the rest; each gets the event only if the one before
  // declined it. A Command wheel thus reaches the zoom before the panel can take it as an ordinary
  // scroll.
  bool taken = lib->bars && strip_event(lib, ev, now);
  if (!taken) taken = zoom_event(lib, ev);
  if (!taken) taken = alone_event(lib, ev, in_rect(lib->panel_rect, lib->pointer_x, lib->pointer_y), now);
  lib->pointer_x = was_x;
  lib->pointer_y = was_y;
  lib->player_only = was_only;
  lib->panel_open = was_open;
  lib->from_player = was_from;
  return taken;
}
