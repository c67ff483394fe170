// corva_audition_draw: the audition pane's drawing (head row with PLAY/PAUSE, name, time or
// status and X; the tracks as lanes of the lane map with M and S buttons; the reading bar; the
// video frame beside the pane) and its pointer and key handling. Drawing thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_audition_internal.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "corva_vidf.h"

namespace {

// The left and top edges count as inside, the right and bottom ones do not, so touching rectangles
// never share a point. A zeroed rectangle contains nothing, which is how buttons that were not
// drawn ignore clicks.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

void set_rect(float* r, float x, float y, float w, float h) {
  r[0] = x;
  r[1] = y;
  r[2] = w;
  r[3] = h;
}

// Drops the fraction and has no hours: 125.9 gives 2:05 and 3725 gives 62:05. Negative values show
// as 0:00.
void clock_text(double seconds, char* out, size_t n) {
  int s = seconds > 0 ? static_cast<int>(seconds) : 0;
  snprintf(out, n, "%d:%02d", s / 60, s % 60);
}

// The lane map's description of the tracks (track 1 on top: the map stacks from the bottom).
void fill_map(CorvaAudition* p) {
  const CorvaTheme* t = corva_theme();
  const int n = p->track_count;
  const uint32_t heard = corva_audition_heard(p);
  for (int i = 0; i < n; ++i) {
    // With 3 tracks, track 0 goes into map lane 2 and track 2 into map lane 0.
    CorvaLanemapLane& lane = p->map_lanes[n - 1 - i];
    memset(&lane, 0, sizeof lane);
    lane.start = 0;
    lane.end = 1;
    corva_rgba_copy(lane.colour, (heard >> i) & 1 ? t->c[11] : t->c[6]);
    if (!p->lanes[i].silent) {
      // The map borrows the level array instead of copying it. A tick can swap the lanes, so the
      // map is filled again before each use, in drawing and in pointer handling.
      lane.peaks = p->lanes[i].levels;
      lane.peak_count = kCorvaAuditionLevels;
    }
  }
  CorvaLanemapLanes& m = p->map;
  memset(&m, 0, sizeof m);
  m.lanes = p->map_lanes;
  m.count = n;
  m.win_start = m.win_end = -1;
  m.playhead = corva_player_loaded(&p->player) ? corva_player_frac(&p->player) : -1;
  corva_lanemap_look_default(&m.look);
  corva_rgba_alpha(m.look.background, t->c[0], 0.9f);
  corva_rgba_copy(m.look.playhead, t->c[7]);
}

// Looks for a backslash first and for a forward slash only if there is none. The last extension is
// dropped, so "take.one.wav" becomes "take.one", while a name that merely starts with a dot stays
// whole.
void name_of(const char* path, char* out, size_t n) {
  const char* cut = strrchr(path, '\\');
  if (!cut) cut = strrchr(path, '/');
  corva_text_cut(out, n < 96 ? n : 96, cut ? cut + 1 : path);
  char* dot = strrchr(out, '.');
  if (dot && dot != out) *dot = 0;
}

}  // namespace

// Asks for 22 per lane plus 42 for the head row and margins, but at most half the available
// height. Three tracks with 400 available give min(200, 108) = 108; with 150 available they give
// 75. No tracks count as one lane.
float corva_audition_height(const CorvaAudition* p, float available) {
  const int n = p && p->track_count > 1 ? p->track_count : 1;
  return fminf(available / 2, 22.0f * n + 42);
}

// A width of 0 means the last draw did not lay out that lane, since drawing clears the rectangles
// first. Either output may be null.
bool corva__audition_buttons(const CorvaAudition* p, int32_t lane, float* mute, float* solo) {
  if (!p || lane < 0 || lane >= kCorvaAuditionLanes || p->mute_btn[lane][2] <= 0) return false;
  if (mute) memcpy(mute, p->mute_btn[lane], sizeof p->mute_btn[lane]);
  if (solo) memcpy(solo, p->solo_btn[lane], sizeof p->solo_btn[lane]);
  return true;
}

void corva_audition_draw(CorvaAudition* p, CorvaDraw* d, CorvaCtrls* ctrls, bool hover, bool click,
                         bool reduce_motion, float X, float Y, float W, float H, float px, float py, double now,
                         float dt) {
  if (!p) return;
  // The rectangle, pointer and hover state are stored before any early return, because the event
  // handler works from what the last draw saw.
  set_rect(p->pane, X, Y, W, H);
  p->pointer_x = px;
  p->pointer_y = py;
  p->hover = hover;
  // Cleared on each draw, so lanes that are gone or did not fit cannot be hit at their old places.
  memset(p->mute_btn, 0, sizeof p->mute_btn);
  memset(p->solo_btn, 0, sizeof p->solo_btn);
  if (H < 1 || !p->path[0]) {
    memset(p->lane_area, 0, sizeof p->lane_area);
    return;
  }
  const CorvaTheme* t = corva_theme();
  float c[4];
  const float clip[4] = {X, Y, W, H};
  corva_draw_clip(d, clip);
  corva_fill_rect(d, X, Y, W, H, t->c[1]);
  corva_fill_rect(d, X, Y, W, 1, t->c[0]);
  set_rect(p->play_btn, X + 12, Y + 6, 58, 18);
  set_rect(p->close_btn, X + W - 34, Y + 6, 22, 18);
  // The 56 on the left leaves room for the M buttons at 12 to 30 and the S buttons at 33 to 51.
  // The height loses 30 to the head row and 10 at the bottom.
  set_rect(p->lane_area, X + 56, Y + 30, W - 68, H - 40);
  const bool loaded = corva_player_loaded(&p->player);
  const bool playing = corva_player_playing(&p->player);
  const bool play_hot = hover && loaded && inside(p->play_btn, px, py);
  const bool close_hot = hover && inside(p->close_btn, px, py);
  corva_button(d, ctrls, corva_ctrl_id("audition.play", 80), playing ? "PAUSE" : "PLAY", playing, nullptr,
               p->play_btn[0], p->play_btn[1], 58, 18, dt, play_hot, play_hot && click, click && play_hot, reduce_motion);
  corva_button(d, ctrls, corva_ctrl_id("audition.x", 81), "X", false, nullptr, p->close_btn[0], p->close_btn[1], 22, 18,
               dt, close_hot, close_hot && click, click && close_hot, reduce_motion);
  if (loaded) corva_hover_zone(2, p->play_btn[0], p->play_btn[1], 58, 18);
  corva_hover_zone(2, p->close_btn[0], p->close_btn[1], 22, 18);
  // Status, right-aligned before the close button.
  char status[128];
  const float* status_color = t->c[7];
  const bool decoding = p->decoding.load() != 0;
  if (loaded) {
    char a[24], b[24];
    const double duration = corva_player_duration(&p->player);
    clock_text(corva_player_frac(&p->player) * duration, a, sizeof a);
    clock_text(duration, b, sizeof b);
    snprintf(status, sizeof status, "%s / %s", a, b);
  } else if (decoding) {
    snprintf(status, sizeof status, "READING THE SOUND...");
    status_color = t->c[6];
  } else {
    snprintf(status, sizeof status, "%s", corva_audition_err(p));
    status_color = t->c[9];
  }
  const float status_w = corva_pixtext_width(d, status, 1);
  const float status_x = p->close_btn[0] - 10;
  corva_pixtext(d, status, 2, status_x, Y + 11, 1, status_color);
  char name[128];
  name_of(p->path, name, sizeof name);
  const float name_x = p->play_btn[0] + 58 + 10;
  const float room = status_x - status_w - 12 - name_x;
  std::string shown = name;
  // Each pass removes two characters and adds a dot, so the earlier dot goes with the letter
  // before it: "RECORDING" becomes "RECORDI.", then "RECORD.". It stops at 3 characters even if
  // the text is still too wide.
  while (shown.size() > 3 && corva_pixtext_width(d, shown.c_str(), 1) > room) {
    shown.resize(shown.size() - 2);
    shown += ".";
  }
  corva_pixtext(d, shown.c_str(), 0, name_x, Y + 11, 1, t->c[7]);
  const float* la = p->lane_area;
  // Too little room for lanes. The clip has to be lifted on this exit as well, or it would cut off
  // what is drawn next.
  if (la[3] < 4 || la[2] < 8) {
    corva_draw_clip(d, nullptr);
    return;
  }
  if (decoding) {
    const float mid = la[1] + la[3] / 2 - 1;
    corva_fill_rect(d, la[0], mid, la[2], 2, t->c[0]);
    // The fraction runs from 0 to 1 in about 1.4 seconds. The bar is a quarter of the width and
    // travels the other three quarters: in a width of 400 it is 100 wide and starts between 0 and
    // 300. Reduced motion holds it at 0.35.
    double tt = reduce_motion ? 0.35 : now * 0.7 - floor(now * 0.7);
    corva_fill_rect(d, la[0] + static_cast<float>((la[2] - la[2] / 4) * tt), mid, la[2] / 4, 2, t->c[11]);
  } else if (p->track_count > 0) {
    fill_map(p);
    corva_lanemap_draw(d, &p->lanemap, &p->map, la[0], la[1], la[2], la[3]);
    // The M and S buttons lie left of the lane area, so the pane's own clip is set again for them.
    corva_draw_clip(d, clip);
    const int n = p->track_count;
    const float L = la[3] / n;
    float b = L - 4;
    // Three lanes in a height of 66 give L = 22, so b = 18 and the button sits 2 below the lane's
    // top. The floor of 8 keeps buttons usable in thin lanes.
    b = b < 8 ? 8 : b > 18 ? 18 : b;
    for (int i = 0; i < n; ++i) {
      const float top = la[1] + i * L;
      set_rect(p->mute_btn[i], X + 12, top + (L - b) / 2, 18, b);
      set_rect(p->solo_btn[i], X + 33, top + (L - b) / 2, 18, b);
      // M shows the track's own mute even while another track is solo; the colour of the name
      // shows whether it is actually heard. Drawing changes neither, as the clicks take effect in
      // the event handler.
      const bool muted = !((p->unmuted >> i) & 1);
      const bool m_hot = hover && inside(p->mute_btn[i], px, py), s_hot = hover && inside(p->solo_btn[i], px, py);
      corva_button(d, ctrls, corva_ctrl_id("audition.m", 100 + i), "M", muted, nullptr, X + 12, p->mute_btn[i][1], 18, b,
                   dt, m_hot, m_hot && click, m_hot && click, reduce_motion);
      corva_button(d, ctrls, corva_ctrl_id("audition.s", 200 + i), "S", p->solo == i, nullptr, X + 33,
                   p->solo_btn[i][1], 18, b, dt, s_hot, s_hot && click, s_hot && click, reduce_motion);
      corva_hover_zone(2, X + 12, p->mute_btn[i][1], 18, b);
      corva_hover_zone(2, X + 33, p->solo_btn[i][1], 18, b);
      if (p->lanes[i].silent) {
        corva_rgba_alpha(c, t->c[9], 0.85f);
        corva_fill_rect(d, la[0] + 2, top + L / 2 - 1, la[2] - 4, 2, c);
      }
      // Lanes lower than 11 have no room for the name plate and go without it.
      if (L >= 11) {
        const bool heard = (corva_audition_heard(p) >> i) & 1;
        const float w = corva_pixtext_width(d, p->lanes[i].name, 1);
        corva_rgba_alpha(c, t->c[1], 0.82f);
        corva_fill_rect(d, la[0] + 3, top + 2, w + 6, 11, c);
        corva_pixtext(d, p->lanes[i].name, 0, la[0] + 6, top + 4, 1, heard ? t->c[7] : t->c[6]);
      }
    }
    // The pointer line is left out while something in the lane map is being dragged.
    if (hover && inside(la, px, py) && p->lanemap.drag == CORVA_LANEMAP_NONE) {
      corva_rgba_alpha(c, t->c[7], 0.35f);
      corva_fill_rect(d, px, la[1], 1, la[3], c);
    }
  }
  corva_hover_zone(2, la[0], la[1], la[2], la[3]);
  corva_draw_clip(d, nullptr);
}

void corva_audition_draw_picture(CorvaAudition* p, CorvaDraw* d, bool hover, float X, float Y, float W, float H,
                                 float px, float py) {
  if (!p) return;
  // Cleared before the early return, so a picture that is not shown takes no clicks.
  memset(p->picture, 0, sizeof p->picture);
  if (!p->picture_on || !p->path[0] || W < 4 || H < 4) return;
  set_rect(p->picture, X, Y, W, H);
  const CorvaTheme* t = corva_theme();
  corva_fill_rect(d, X, Y, W, H, t->c[0]);
  // One buffer of the largest frame size, 4 bytes per pixel, is kept for later draws and freed
  // with the pane. If the allocation fails, no frame is taken and the next draw tries again.
  if (!p->frame) p->frame = static_cast<uint8_t*>(malloc(static_cast<size_t>(kCorvaVidfW) * kCorvaVidfH * 4));
  int32_t fw = 0, fh = 0;
  if (p->frame && corva__vidf_take(p->follower, p->path, p->frame, &fw, &fh, &p->frame_number)) {
    // The texture is rebuilt only when a frame was taken; on other draws the last one is reused.
    corva__tex_destroy(p->frame_tex);
    p->frame_tex = corva__tex_create_bgra(d, fw, fh, p->frame);
    p->frame_w = fw;
    p->frame_h = fh;
  }
  // A texture alone is not enough, because it outlives a change of file: the follower must also
  // report ready for the current path.
  if (p->frame_tex && corva__vidf_ready(p->follower, p->path)) {
    // The smaller ratio keeps the shape and leaves 1 on each side for the frame line. A 640 x 360
    // frame in a 322 x 242 box gives min(0.5, 0.67) = 0.5, so it draws at 320 x 180, offset by 1
    // and 31.
    const float k = fminf((W - 2) / p->frame_w, (H - 2) / p->frame_h);
    const float w = p->frame_w * k, h = p->frame_h * k;
    corva__draw_picture(d, p->frame_tex, true, X + (W - w) / 2, Y + (H - h) / 2, w, h);
  } else {
    corva_pixtext(d, "...", 1, X + W / 2, Y + H / 2 - 4, 1, t->c[6]);
  }
  float c[4];
  corva_rgba_alpha(c, t->c[7], hover && inside(p->picture, px, py) ? 0.28f : 0.1f);
  corva_frame_rect(d, X, Y, W, H, 1, c);
  if (corva_player_loaded(&p->player)) corva_hover_zone(2, X, Y, W, H);
}

// The result is worked out before the state changes, so it describes the opposite of what is true
// now: playing gives 1, paused gives 2. After a failed decode it also gives 2, as the call below
// reopens the file with playback on.
int32_t corva__audition_toggle(CorvaAudition* p) {
  int32_t result;
  if (p->decoding.load()) result = p->play_on_load ? 1 : 2;  // it flips below
  else result = corva_player_playing(&p->player) ? 1 : 2;
  char path[1024];
  // Opening rewrites the pane's path, so a separate copy is passed.
  corva_text_copy(path, sizeof path, p->path);
  corva_audition_space(p, path);
  return result;
}

// A press is tried against play and picture, then close, then the track buttons, and last the lane
// map. The order matters because a press in the pane that hits nothing is still reported as used.
int32_t corva_audition_event(CorvaAudition* p, const CorvaEvent* ev, float px, float py) {
  if (!p) return 0;
  if (!ev || p->pane[3] < 1 || !p->path[0]) {
    // Without an event or a visible pane the lane map's state is reset, so an unfinished drag does
    // not carry on later.
    corva_lanemap_init(&p->lanemap);
    return 0;
  }
  const bool in_pane = inside(p->pane, px, py) || (p->picture[2] > 0 && inside(p->picture, px, py));
  const bool loaded = corva_player_loaded(&p->player);
  // Passes the pointer to the lane map in coordinates relative to the lane area. If the map has no
  // use for it, a press inside the pane still returns 1, while moves and releases return 0.
  auto to_lanemap = [&](int kind) -> int32_t {
    if (p->decoding.load() || p->track_count <= 0) return ev->type == CORVA_EV_DOWN && in_pane ? 1 : 0;
    fill_map(p);
    const float* la = p->lane_area;
    CorvaLanemapResult r{};
    if (la[2] > 0 && corva_lanemap_pointer(&p->lanemap, kind, &p->map, &r, px - la[0], py - la[1], la[2], la[3])) {
      // Relies on the order of the result constants from seek to end flag. The value is clamped
      // because a drag may leave the lane area, and without a loaded mix the event is used but
      // nothing moves.
      if (r.kind >= CORVA_LANEMAP_R_SEEK && r.kind <= CORVA_LANEMAP_R_END_FLAG && loaded) {
        corva_player_seek(&p->player, r.value < 0 ? 0 : r.value > 1 ? 1 : r.value);
      }
      return 1;
    }
    return ev->type == CORVA_EV_DOWN && in_pane ? 1 : 0;
  };
  switch (ev->type) {
    case CORVA_EV_DOWN: {
      if (ev->button != 1) return 0;
      if (inside(p->play_btn, px, py) || (p->picture[2] > 0 && inside(p->picture, px, py))) {
        // During a decode this flips whether playback starts on load. With neither a mix nor a
        // decode the press is used up without effect.
        return loaded || p->decoding.load() ? corva__audition_toggle(p) : 1;
      }
      if (inside(p->close_btn, px, py)) {
        corva_audition_close(p);
        return 3;
      }
      for (int i = 0; i < p->track_count && i < kCorvaAuditionLanes; ++i) {
        const bool mute = inside(p->mute_btn[i], px, py), solo = inside(p->solo_btn[i], px, py);
        if (!mute && !solo) continue;
        // Flips one bit: with 0b111, a click on the M of track 1 gives 0b101. A second click on
        // the same S returns solo to -1, and the mutes come back as they were.
        if (mute) p->unmuted ^= 1u << i;
        else p->solo = p->solo == i ? -1 : i;
        corva__audition_remix(p);
        if (p->change_fn) p->change_fn(p->path, p->unmuted, p->solo, p->change_user);
        return 1;
      }
      return to_lanemap(CORVA_LANEMAP_LEFT_DOWN);
    }
    case CORVA_EV_MOVE: return to_lanemap(CORVA_LANEMAP_MOVE);
    case CORVA_EV_UP: return ev->button == 1 ? to_lanemap(CORVA_LANEMAP_LEFT_UP) : 0;
    // Scroll and key events go by the hover and pointer position of the last draw, not by the
    // coordinates passed in.
    case CORVA_EV_SCROLL: return p->hover && inside(p->pane, p->pointer_x, p->pointer_y) ? 1 : 0;
    case CORVA_EV_KEY_DOWN:
      if (ev->key == CORVA_KEY_SPACE && ev->mods == 0 && p->hover && inside(p->pane, p->pointer_x, p->pointer_y)) {
        // Key repeats are used up without toggling, so holding the key does not switch between
        // play and pause.
        return ev->repeat ? 1 : corva__audition_toggle(p);
      }
      return 0;
    default: return 0;
  }
}
