// hask_view_tape: the tape strip below the scope (the whole in-memory tape as one waveform with
// the takes marked and the playhead), the foot line (state, tape time, time left or the toast)
// and the overlays drawn over the main view (update notice, console, particles). The row of
// buttons between tape and foot lives in hask_view_buttons.cpp, except the chop import's two
// buttons that take its place, which are here. Main thread only; owns the tape
// strip's peak and column buffers and the tape state record's poll, notice and console words.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_draw.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_wave.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_tape.h"

using namespace hv;


// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shared helpers
// [SECTION] Tape strip
// [SECTION] Import buttons
// [SECTION] Foot line
// [SECTION] Update notice
// [SECTION] Console and particles

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared helpers
// ---------------------------------------------------------------------------------------------

namespace {

// Size of the static column buffers. view_width clamps to it, which keeps the loops over columns
// inside them.
constexpr int kMaxViewW = 8192;
// With a bar every 2 points and at most 8192 columns the TINY strip makes no more than 4095 bars,
// so this cap is not reached.
constexpr int kTinyColumns = 4097;
constexpr int kWaveLeaves = 1, kWavePeaks = 2;
// The kit look of each `wave_look` (LINES, LEAVES, PEAKS).
constexpr int kTapeKitLook[3] = {CORVA_WAVE_LINES, CORVA_WAVE_CRYSTAL, CORVA_WAVE_PEAKS};
// The foot line prints this binary unit as "GB".
constexpr double kGiB = 1073741824.0;
constexpr uint32_t kPollMs = 1000;
// Where the time left changes its unit: from 48 hours on in days, below 90 minutes in minutes, in
// hours between.
constexpr double kTwoDays = 172800.0, kHourAndHalf = 5400.0;


// The engine's tape overview, W columns, and the waveform's bins or the TINY theme's columns.
float g_peaks[kMaxViewW];
// These buffers are refilled on each draw and carry nothing from frame to frame. The main thread
// is their only user, so they need no lock.
float g_bins[kMaxViewW];
SDL_Rect g_cols[kMaxViewW];

// A negative position counts as an empty tape. The relaxed read is enough because the number
// stands alone and no other data is read on the strength of it.
int64_t tape_frames(const HaskEngine& e) { return std::max<int64_t>(0, e.write_position.load(std::memory_order_relaxed)); }

int32_t view_width(const HaskAppState* app) { return std::clamp(app->view.view_w, 0, kMaxViewW); }

// The rectangles' colour, shifted by the screen shake where the renderer shakes.
void fill_rects(SDL_Renderer* rd, SDL_Rect* rects, int count, uint32_t colour) {
  // The shake is added to the caller's rectangles in place, so they must be rebuilt before another
  // call or the offset would add up.
  if (!rd || count <= 0) return;
  if (rd == hf_shake_target && (hf_shake_x || hf_shake_y))
    for (int i = 0; i < count; i++) rects[i].x += hf_shake_x, rects[i].y += hf_shake_y;
  // Colour words hold red in the low byte, then green, then blue.
  SDL_SetRenderDrawColor(rd, (uint8_t)colour, (uint8_t)(colour >> 8), (uint8_t)(colour >> 16), 255);
  SDL_RenderFillRects(rd, rects, count);
}

// The playhead's x on a strip W wide, kept on the strip.
int32_t playhead_x(int32_t w, int64_t position, int64_t frames) {
  // An empty tape or strip puts the playhead at 0 and avoids the division by zero. On a strip 800
  // wide the middle of the tape gives 400, while its very end gives 800 and is pulled back to 799,
  // the last visible column.
  if (frames <= 0 || w <= 0) return 0;
  const double x = (double)w * (double)std::clamp<int64_t>(position, 0, frames) / (double)frames;
  return std::min((int32_t)x, w - 1);
}

// Each take gets a thin line at its start. With tabs on, an orange mark 6 points high is added at
// both ends of the line; the TINY strip goes without them.
void draw_take_marks(HaskAppState* app, int32_t w, int32_t y0, int32_t h, int64_t frames, bool tabs) {
  SDL_Renderer* rd = app->renderer;
  // The count is held to the table's size before it is used as an index bound.
  const int n = std::clamp(app->take_count, 0, kTakeTableRows);
  for (int i = 0; i < n; i++) {
    const int32_t x = tape_mark_x(w, app->take_segs[i].start, frames);
    // A take whose start does not lie on the current tape has no mark.
    if (x < 0) continue;
    fill(rd, x, y0, 1, h, kInk);
    if (!tabs) continue;
    fill(rd, x, y0, 2, 6, kOrange);
    fill(rd, x, y0 + h - 6, 2, 6, kOrange);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Tape strip
// ---------------------------------------------------------------------------------------------

int32_t tape_mark_x(int32_t view_w, int64_t start, int64_t frames) {
  // A start equal to the tape's length is refused too, which keeps the result left of the strip's
  // right edge. In a width of 1000, frame 12000 of 48000 lands at 250.
  if (start < 0 || start >= frames || frames <= 0) return -1;
  return (int32_t)((double)view_w * (double)start / (double)frames);
}

// Gives the columns that share one bin: 6 for the leaf and peak looks, otherwise 1 for a line
// width below 2 and twice the width above it. Widths 2, 3 and 4 give 4, 6 and 8; larger ones stay
// at 8.
int32_t tape_wave_step(int32_t wave_look, int32_t wave_px) {
  if (wave_look == kWaveLeaves || wave_look == kWavePeaks) return 6;
  if (wave_px < 2) return 1;
  return 2 * std::clamp(wave_px, 1, 4);
}

// Returns true only when the press caused a seek, so the caller can offer a press outside the
// strip or on an empty tape to something else.
bool tape_press(HaskAppState* app, float x, float y) {
  if (!app) return false;
  const HaskViewLayout& v = app->view;
  if (v.view_w <= 0 || x < 0 || x >= (float)v.view_w || y < (float)v.tape_top || y >= (float)(v.tape_top + v.tape_h))
    return false;
  if (tape_frames(app->engine) <= 0) return false;
  // The strip always spans the whole recorded tape, so the x as a share of the width is the seek
  // position: 250 of 1000 seeks to 0.25.
  hask_engine_seek(&app->engine, std::clamp((double)x / (double)v.view_w, 0.0, 1.0));
  return true;
}

void render_tape(HaskAppState* app) {
  if (!app || !app->renderer) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // An import shows the full strip under it, in the TINY theme too.
  if (app->settings.theme == 1 && !app->imp.shown) {
    render_tape_tiny(app);
    return;
  }
  SDL_Renderer* rd = app->renderer;
  const HaskEngine& e = app->engine;
  const int32_t w = view_width(app);
  const int32_t y0 = app->view.tape_top, h = app->view.tape_h;
  fill(rd, 0, y0, w, h, kPlate);
  const int64_t frames = tape_frames(e);
  // Past this point both the length and the width are above zero, which the divisions below rely
  // on.
  if (frames <= 0 || w <= 0) {
    btext(app, 12, (float)(y0 + h / 2 - 11), 400, kDim, "Tape empty - every capture lands here, silence dropped", 15,
          0);
    return;
  }

  // The waveform in the chosen look, one bin per step of columns, about the strip's middle.
  hask_engine_tape_waveform(&e, g_peaks, w);
  // The step sets the bins: 1000 columns at step 6 make 166 bins covering 996 columns. The wave is
  // drawn s * n wide rather than w wide, so each bin stays over its own columns and lines up with
  // the take marks and the playhead.
  const int32_t s = tape_wave_step(app->settings.wave_look, app->settings.wave_px);
  const int32_t n = std::max(1, w / s);
  for (int32_t i = 0; i < n; i++) {
    float m = 0;
    // The bound at w matters when the strip is narrower than one step and the single bin would
    // read past the measured peaks. Taking the highest peak keeps short clicks visible.
    for (int32_t k = i * s; k < std::min((i + 1) * s, w); k++) m = std::max(m, g_peaks[k]);
    // The power lifts quiet sound into view: a peak of 0.01 is drawn at about 0.2 of full height,
    // while 1 stays 1.
    g_bins[i] = std::pow(std::clamp(m, 0.0f, 1.0f), 0.35f);
  }
  // Without a kit drawer the wave is left out, and the marks and the playhead are still drawn.
  if (CorvaDraw* draw = hask_sdl_draw(rd)) {
    CorvaWaveLook lk;
    const int32_t look = app->settings.wave_look;
    // An unknown look falls back to lines, so the table is not read out of bounds.
    corva_wave_style(kTapeKitLook[look >= 0 && look <= 2 ? look : 0], &lk);
    lk.thickness = (float)std::clamp(app->settings.wave_px, 1, 4);
    lk.filled = app->settings.wave_tie ? 1 : 0;
    hv_view_pass_begin(app);
    float silver[4];
    hv_floats(kSilver, silver);
    // The half height leaves 2 points free above and below the wave.
    corva_wave_draw(draw, g_bins, n, &lk, nullptr, app->reduce_motion != 0, 0.0f, (float)y0, (float)(s * n), (float)h,
                    silver, (float)(h - 4) * 0.5f, -1.0f, mono_now());
    corva_draw_end(draw);
  }

  // The marks come after the wave, and the playhead after them, so each stays visible over what it
  // crosses.
  draw_take_marks(app, w, y0, h, frames, true);

  // The newest sound is at the right end, so that edge glows while recording.
  if (hv_recording(app)) hf_glow(rd, w - 3, y0, 3, h, kRed, 0.7f, 10);
  const bool playing = e.play.load(std::memory_order_relaxed) != 0;
  const int32_t px = playhead_x(w, e.play_position.load(std::memory_order_relaxed), frames);
  if (playing) hf_glow(rd, px, y0, 1, h, kWhite, 0.6f, 8);
  fill(rd, px, y0, 1, h, playing ? kWhite : kDim);
  const float flash = app->view_motion.flash[1];
  // Light is added over the finished strip, fading with the flash value; below 0.01 the pass is
  // skipped.
  if (flash > 0.01f) hf_add(rd, 0, y0, w, h, kSilver, 0.16f * flash);
}

void render_tape_tiny(HaskAppState* app) {
  if (!app || !app->renderer) return;
  SDL_Renderer* rd = app->renderer;
  const HaskEngine& e = app->engine;
  const int32_t w = view_width(app);
  const int32_t y0 = app->view.tape_top, h = app->view.tape_h;
  fill(rd, 0, y0, w, h, kPlate);
  const int64_t frames = tape_frames(e);
  if (frames <= 0 || w <= 0) {
    draw_text(rd, 12, y0 + h / 2 - 4, 1, kDim, "TAPE EMPTY");
    return;
  }
  hask_engine_tape_waveform(&e, g_peaks, w);
  int count = 0;
  // Two columns share one bar that is 1 wide, which leaves a gap of one point between bars. The
  // margin at the right keeps the x + 1 read inside the measured width.
  for (int32_t x = 0; x + 3 < w && count < kTinyColumns; x += 2) {
    const float v = std::pow(std::clamp(std::max(g_peaks[x], g_peaks[x + 1]), 0.0f, 1.0f), 0.35f);
    // Half the bar's height, mirrored about the middle: at h 46 and v 0.5 it is 40 x 0.5 x 0.5 =
    // 10, a bar 20 high. Bars under one point are dropped, so silence stays blank.
    const int32_t k = (int32_t)(v * (float)(h - 6) * 0.5f);
    if (k >= 1) g_cols[count++] = SDL_Rect{x, y0 + h / 2 - k, 1, 2 * k};
  }
  const bool open = hv_recording(app);
  // One colour and one call for the whole wave, which turns red while recording.
  fill_rects(rd, g_cols, count, open ? kRed : kSilver);
  draw_take_marks(app, w, y0, h, frames, false);
  if (open) fill(rd, w - 2, y0, 2, h, kRed);
  const bool playing = e.play.load(std::memory_order_relaxed) != 0;
  fill(rd, playhead_x(w, e.play_position.load(std::memory_order_relaxed), frames), y0, 1, h, playing ? kWhite : kDim);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Import buttons
// ---------------------------------------------------------------------------------------------

HaskRect import_button_rect(const HaskViewLayout* view, int which) {
  // The make button takes about two thirds. In a width of 900 it spans 4 to 598 and the cancel
  // button 602 to 896, with 4 points between them and at each side.
  if (!view) return HaskRect{};
  const int32_t w = view->view_w, a = w * 2 / 3;
  if (which == kImportMake) return HaskRect{4, view->buttons_top, a - 6, view->buttons_h};
  if (which == kImportCancel) return HaskRect{a + 2, view->buttons_top, w - a - 6, view->buttons_h};
  return HaskRect{};
}

// Picks label and colours from the import's stage alone and draws nothing. Only the make button
// changes; cancel looks the same throughout.
HaskImportButton import_button_look(const HaskAppState* app, int which) {
  HaskImportButton b{};
  if (!app) return b;
  if (which == kImportCancel) {
    corva_text_cut(b.label, sizeof b.label, "CANCEL");
    b.fill = kPlate, b.text = kText;
  } else if (import_stage(&app->imp) == 1 && app->imp.region_count > 0) {
    // The bright look is kept for the one case where there is something to make: stage 1 with at
    // least one region.
    corva_text_printf(b.label, sizeof b.label, "MAKE SESSION - %d TAKES", app->imp.region_count);
    b.fill = kSilver, b.text = kInk;
  } else {
    // Stage 0 is still reading; here each other stage means that no region was found.
    corva_text_cut(b.label, sizeof b.label, import_stage(&app->imp) == 0 ? "READING" : "NOTHING OVER THE LINE");
    b.fill = kPlate, b.text = kDim;
  }
  return b;
}

void render_import_buttons(HaskAppState* app) {
  if (!app) return;
  HaskTapeState& t = app->tape;
  // Stored before the renderer check, so hit testing works from the current layout even when
  // nothing can be drawn.
  t.import_make = import_button_rect(&app->view, kImportMake);
  t.import_cancel = import_button_rect(&app->view, kImportCancel);
  if (!app->renderer) return;
  for (int which : {kImportMake, kImportCancel}) {
    const HaskRect r = which == kImportMake ? t.import_make : t.import_cancel;
    const HaskImportButton b = import_button_look(app, which);
    fill(app->renderer, r.x, r.y, r.w, r.h, b.fill);
    btext(app, (float)r.x + (float)r.w * 0.5f, (float)(r.y + (r.h - 22) / 2), 700, b.text, b.label, 16, 1);
  }
}

int import_button_hit(const HaskAppState* app, float x, float y) {
  // The rectangles keep their last values after an import closes, so the shown flag has to be
  // tested first.
  if (!app || !app->imp.shown) return -1;
  auto inside = [&](const HaskRect& r) {
    return r.w > 0 && r.h > 0 && x >= (float)r.x && x < (float)(r.x + r.w) && y >= (float)r.y && y < (float)(r.y + r.h);
  };
  if (inside(app->tape.import_make)) return kImportMake;
  if (inside(app->tape.import_cancel)) return kImportCancel;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Foot line
// ---------------------------------------------------------------------------------------------

bool toast_shows(const HaskAppState* app, uint32_t now_ms) {
  if (!app || !app->toast[0]) return false;
  // UINT32_MAX marks a toast with no end. Otherwise the signed difference survives the millisecond
  // clock's wrap: an end at 5 seen from 4294967290 is still 11 ms ahead. It holds for spans below
  // 2^31 ms.
  return app->toast_until == UINT32_MAX || (int32_t)(app->toast_until - now_ms) > 0;
}

void time_left_text(char* out, int size, double seconds) {
  if (!out || size < 1) return;
  // 172800 s gives "2.0 DAYS", 5400 s "1.5 HOURS" and 1800 s "30 MIN".
  if (seconds >= kTwoDays)
    corva_text_printf(out, (size_t)size, "%.1F DAYS", seconds / 86400.0);
  else if (seconds < kHourAndHalf)
    corva_text_printf(out, (size_t)size, "%.0F MIN", seconds / 60.0);
  else
    corva_text_printf(out, (size_t)size, "%.1F HOURS", seconds / 3600.0);
}

// Works from its input alone, without touching the application or a clock: first the resource that
// runs out soonest, then the state word, the tape time and the right-hand text, which needs the
// first result.
void foot_line_text(const HaskFootIn* in, HaskFootText* out) {
  if (!in || !out) return;
  *out = HaskFootText{};
  // Each division by the rate below depends on this flag; without a rate the times read as zero.
  const bool rate_ok = in->rate > 0;

  // Time left: the tape, unless the disk or (with takes held in memory) the memory runs out first.
  out->resource = "TAPE";
  // The room left on the tape, not below zero: 2880000 free frames at 48000 Hz are 60 s.
  out->left_seconds = rate_ok ? (double)std::max<int64_t>(0, in->tape_capacity - in->tape_frames) / in->rate : 0.0;
  if (rate_ok && in->disk_free > 0 && in->bit_depth > 0) {
    // Two channels at the chosen depth: 24 bits at 48000 Hz take 288000 bytes a second, so 1 GiB
    // lasts about 3728 s. An unknown figure of zero is skipped rather than read as a full disk.
    const double disk = in->disk_free / ((double)in->bit_depth * 2.0 * 0.125 * in->rate);
    // Only a strictly shorter time takes over, so the tape keeps its name on a tie.
    if (out->left_seconds > disk) out->left_seconds = disk, out->resource = "DISK";
  }
  if (rate_ok && in->held_in_ram && in->ram_avail > 0) {
    // Counts half of the available memory at 8 bytes a frame; at 48000 Hz 1 GiB gives about 1398
    // s.
    const double ram = in->ram_avail * 0.5 / (in->rate * 8.0);
    if (out->left_seconds > ram) out->left_seconds = ram, out->resource = "RAM";
  }
  time_left_text(out->left, sizeof out->left, out->left_seconds);

  // The state word, overridden by what needs the user first.
  const char* word = "IDLE";
  // The colour is set along with the word and kept only if none of the cases below replaces it.
  out->state_colour = kDim;
  if (in->armed) {
    word = in->gate_open ? "RECORDING" : "LISTENING";
    out->state_colour = in->gate_open ? kRed : kOrange;
  } else if (in->would_open) {
    word = "WOULD OPEN";
    out->state_colour = hv_hex(0xf6f7f9);
  }
  // The first match wins, so the order is the priority: no audio, all inputs muted, sound on a
  // muted input, takes held in memory, then the plain state.
  if (in->audio_down) {
    corva_text_cut(out->state, sizeof out->state, "AUDIO DOWN");
    out->state_colour = kRed;
  } else if (in->all_muted) {
    corva_text_cut(out->state, sizeof out->state, "INPUTS MUTED");
    out->state_colour = kRed;
  } else if (in->hot >= 0) {
    // The input is counted from 0 inside and from 1 on screen; a negative value means none.
    corva_text_printf(out->state, sizeof out->state, "SOUND ON MUTED %d", in->hot + 1);
    out->state_colour = kOrange;
  } else if (in->held_in_ram && in->written < in->taken) {
    // The state word is kept and marked, since some takes have not been written yet.
    corva_text_printf(out->state, sizeof out->state, "%s - RAM", word);
    out->state_colour = kRed;
  } else {
    corva_text_cut(out->state, sizeof out->state, word);
  }

  // Tape time, cut to whole hundredths first so that 59.999 s never reads as "0:60.00".
  const double secs = rate_ok ? std::floor((double)std::max<int64_t>(0, in->tape_frames) / in->rate * 100.0) / 100.0
                              : 0.0;
  // Minutes and seconds both come from the cut value, so they cannot disagree: 125.5 s gives
  // "2:05.50".
  const int minutes = (int)(secs / 60.0);
  corva_text_printf(out->tape, sizeof out->tape, "%d:%05.2f   %d TAKES", minutes, secs - 60.0 * minutes, in->takes);
  out->tape_colour = secs > 0 ? kPale : kDim;

  // A toast replaces the resource text for as long as it shows.
  if (in->toast && in->toast[0]) {
    corva_text_cut(out->right, sizeof out->right, in->toast);
    out->right_colour = kPale;
  } else {
    if (std::strcmp(out->resource, "DISK") == 0 && in->disk_free > 0)
      corva_text_printf(out->right, sizeof out->right, "%.0F GB FREE   %s   DISK", in->disk_free / kGiB, out->left);
    else
      corva_text_printf(out->right, sizeof out->right, "%s LEFT   %s", out->left, out->resource);
    out->right_colour = kDim;
  }
}

// Collects one frame's values for foot_line_text. The engine's fields are read one by one, so they
// may belong to slightly different moments, which a display redrawn each frame can bear.
HaskFootIn foot_line_in(const HaskAppState* app, uint32_t now_ms) {
  HaskFootIn in{};
  if (!app) return in;
  const HaskEngine& e = app->engine;
  in.armed = e.armed.load(std::memory_order_relaxed) != 0;
  in.gate_open = e.gate_open_published.load(std::memory_order_relaxed) != 0;
  in.would_open = e.would_open_published.load(std::memory_order_relaxed) != 0;
  in.audio_down = app->audio_down != 0;
  in.held_in_ram = app->disk_blocked != 0;
  in.written = app->open_session.count;
  in.taken = app->take_count;
  in.tape_frames = tape_frames(e);
  // Widened before the multiplication, so that a long tape's frame count does not overflow 32
  // bits.
  in.tape_capacity = (int64_t)e.tape.slot_count * e.tape.chunk_frames;
  in.rate = e.rate;
  in.bit_depth = e.bit_depth.load(std::memory_order_relaxed);
  in.takes = e.takes.load(std::memory_order_relaxed);
  in.disk_free = app->tape.disk_free_bytes;
  in.ram_avail = app->tape.ram_avail_bytes;
  // Points into the application record and is not a copy, so the result must be used before the
  // toast changes.
  in.toast = toast_shows(app, now_ms) ? app->toast : nullptr;
  // The rig's word counts only once it has a document to judge by (its status is zeroed else).
  const CorvaRigStatus& rs = app->rig_status;
  const bool judged = app->rig && (rs.state == kCorvaRigEditable || rs.state == kCorvaRigReadOnly);
  // A rig with no inputs does not count as muted.
  in.all_muted = judged && rs.all_muted && rs.inputs > 0;
  in.hot = app->rig ? rs.hot : -1;
  return in;
}

// How many characters fit at 6 points each, leaving 10 free at the right. A view of 800, a pill of
// 80 and 20 characters of tape text start the right text at 68 + 120 + 50 = 238 and leave room for
// 552 / 6 = 92.
int foot_right_chars(int32_t view_w, int32_t pill_w, const char* tape_text) {
  const int32_t x = (pill_w - 12) + 6 * (int32_t)(tape_text ? std::strlen(tape_text) : 0) + 50;
  if (view_w - x <= 10) return 0;
  return (view_w - x - 10) / 6;
}

namespace {

// Free bytes of the library's write folder and available memory, once a second; a failed read
// keeps the last good figure.
void foot_poll(HaskAppState* app, uint32_t now_ms) {
  HaskTapeState& t = app->tape;
  // The flag lets the first call through at once. The unsigned difference stays right when the
  // clock wraps.
  if (t.polled && now_ms - t.last_poll < kPollMs) return;
  t.polled = 1;
  // Stamped before the reads, so a failing read also waits its second instead of being tried every
  // frame.
  t.last_poll = now_ms;
  ULONGLONG free_bytes = 0, total = 0, total_free = 0;
  const char* dir = app->library.write_dir[0] ? app->library.write_dir : app->library.root;
  // The first figure is what the calling user may still write, which can be less than the disk's
  // total free space under a quota.
  if (dir[0] && GetDiskFreeSpaceExA(dir, &free_bytes, &total, &total_free)) t.disk_free_bytes = (double)free_bytes;
  MEMORYSTATUSEX mem{};
  mem.dwLength = sizeof mem;
  if (GlobalMemoryStatusEx(&mem)) t.ram_avail_bytes = (double)mem.ullAvailPhys;
}

}  // namespace

void render_meters(HaskAppState* app) {
  if (!app || !app->renderer || app->settings.theme == 1) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  SDL_Renderer* rd = app->renderer;
  const int32_t w = app->view.view_w, y = app->view.foot_top, h = app->view.foot_h;
  fill(rd, 0, y, w, h, kInk);
  // Polled before the input is gathered, so the first frame already has its disk and memory
  // figures.
  foot_poll(app, app->frame_ms);
  const HaskFootIn in = foot_line_in(app, app->frame_ms);
  HaskFootText ft;
  foot_line_text(&in, &ft);

  // The state pill.
  const int32_t t = (int32_t)btext_w(app, ft.state, 700, 11) + 12;
  const bool open = in.armed && in.gate_open;
  if (open) {
    const float c = hv_armed_pulse(app);
    hf_glow(rd, 10, y + 4, t, 13, ft.state_colour, 0.9f * c + 0.35f, 8);
    // Blends the pill from near black to red with the pulse: a pulse of 0 gives 0.25 and a pulse
    // of 1 gives 0.6 of the way, so it never goes quite dark or fully bright.
    const float u = std::clamp(0.35f * c + 0.25f, 0.0f, 1.0f);
    fill(rd, 10, y + 4, t, 13, hv_rgba((uint32_t)(24 + 211 * u), (uint32_t)(24 + 42 * u), (uint32_t)(26 + 51 * u)));
  } else {
    if (in.armed) hf_glow(rd, 10, y + 4, t, 13, ft.state_colour, 0.25f, 8);
    fill(rd, 10, y + 4, t, 13, kPlate);
  }
  btext(app, 16, (float)(y + 3), 700, open ? kWhite : ft.state_colour, ft.state, 11, 0);

  draw_text(rd, t - 12 + 32, y + 7, 1, ft.tape_colour, ft.tape);

  const int chars = foot_right_chars(w, t, ft.tape);
  if (chars > 0) {
    // Must match the start that foot_right_chars assumes, or the cut text would overrun the right
    // margin.
    const int32_t x = (t - 12) + 6 * (int32_t)std::strlen(ft.tape) + 50;
    draw_textf(rd, x, y + 7, 1, ft.right_colour, "%.*s", chars, ft.right);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Update notice
// ---------------------------------------------------------------------------------------------

void update_notice_post(HaskAppState* app, const char* text, bool from_updater, uint32_t now_ms, uint32_t show_ms) {
  if (!app) return;
  // A null text clears the notice.
  corva_text_cut(app->hint, sizeof app->hint, text ? text : "");
  app->hint_update = from_updater ? 1 : 0;
  app->hint_until = now_ms + show_ms;
}

void update_notice_tick(HaskAppState* app, uint32_t now_ms, float dt) {
  if (!app) return;
  const bool shows = app->hint[0] && (int32_t)(app->hint_until - now_ms) > 0;
  const float target = shows ? 1.0f : 0.0f;
  // The notice covers 10 x dt of the remaining way per frame: 0.16 at 16 ms. Capped at 1 so a long
  // frame lands on the target instead of beyond it, and a negative dt does not move it.
  const float k = std::min(1.0f, 10.0f * std::max(0.0f, dt));
  float& reveal = app->view_motion.chip_reveal;
  reveal += (target - reveal) * (app->reduce_motion ? 1.0f : k);
}

void render_notice(HaskAppState* app) {
  if (!app || !app->renderer) return;
  HaskTapeState& t = app->tape;
  const float v = std::clamp(app->view_motion.chip_reveal, 0.0f, 1.0f);
  // A notice past its end keeps its text and slides out; one whose text is cleared vanishes at
  // once. The rectangle is zeroed so that nothing stays clickable.
  if (v < 0.01f || !app->hint[0]) {
    t.notice_rect = HaskRect{};
    return;
  }
  SDL_Renderer* rd = app->renderer;
  // 40 points to the text's start for the edge bar and the mark, and 22 after it.
  const int32_t b = (int32_t)btext_w(app, app->hint, 700, 15) + 62;
  // Slides in from the right: at half reveal a notice 200 wide shows its left 100 points.
  const int32_t x = app->view.view_w - (int32_t)(v * (float)b);
  const int32_t y = app->view.scope_top + 12;
  t.notice_rect = HaskRect{x, y, b, 30};
  hf_glow(rd, x, y, b, 30, kSilver, 0.5f, 10);
  fill(rd, x, y, b, 30, kPlate);
  fill(rd, x, y, 3, 30, kSilver);
  fill(rd, x + 14, y + 7, 16, 16, kSilver);
  if (app->hint_update) {  // a down arrow
    fill(rd, x + 21, y + 9, 2, 8, kInk);
    fill(rd, x + 18, y + 14, 8, 2, kInk);
    fill(rd, x + 19, y + 16, 6, 2, kInk);
    fill(rd, x + 21, y + 18, 2, 2, kInk);
  } else {  // a tick
    fill(rd, x + 17, y + 15, 3, 3, kInk);
    fill(rd, x + 20, y + 17, 3, 3, kInk);
    fill(rd, x + 23, y + 13, 3, 4, kInk);
    fill(rd, x + 25, y + 10, 3, 3, kInk);
  }
  btext(app, (float)(x + 40), (float)(y + 5), 700, kPale, app->hint, 15, 0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Console and particles
// ---------------------------------------------------------------------------------------------

bool console_shows(const HaskAppState* app) { return app && app->tape.console != 0; }
void console_set(HaskAppState* app, bool open) {
  if (app) app->tape.console = open ? 1 : 0;
}
void console_toggle(HaskAppState* app) { console_set(app, !console_shows(app)); }

int32_t console_height(int32_t view_h) { return view_h * 2 / 3; }
// Rows are 12 apart; 26 points go to the heading and 8 to the bottom. A view of 900 gives a
// console of 600 and (600 - 34) / 12 = 47 rows.
int32_t console_rows(int32_t view_h) { return std::max(0, (console_height(view_h) - 34) / 12); }

void render_console(HaskAppState* app) {
  if (!app || !app->renderer || !console_shows(app)) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  SDL_Renderer* rd = app->renderer;
  const int32_t w = app->view.view_w;
  const int32_t h3 = console_height(app->view.view_h);
  // Blending is on only for the translucent ground and is switched off again for the solid drawing
  // after it.
  SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_BLEND);
  fill(rd, 0, 0, w, h3, hv_rgba(0, 0, 0, 228));
  SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_NONE);
  fill(rd, 0, h3 - 2, w, 2, kSilver);
  draw_text(rd, 10, 6, 2, kSilver, "~ CONSOLE");
  const int32_t total = hask_log_total();
  draw_textf(rd, w - 260, 8, 1, kDim, "%d LINES - ALT+~ TO CLOSE", total);
  // The status starts at 130 and is cut to end about 10 points before the line count at w - 260.
  if (app->perf.status && w > 423)
    draw_textf(rd, 130, 8, 1, kPale, "%.*s", (w - 400) / 6, app->perf.status_text);
  const int32_t n = std::min(total, console_rows(app->view.view_h));
  const int cut = std::max(0, (w - 20) / 6);
  char line[kLogLineBytes];
  for (int32_t i = 0; i < n; i++) {
    // A line the ring no longer holds is left out; its row stays empty.
    if (!hask_log_get(total - n + i, line, sizeof line)) continue;
    draw_textf(rd, 10, 26 + 12 * i, 1, kWhite, "%.*s", cut, line);
  }
}

void render_particles(HaskAppState* app) {
  if (!app || !app->renderer || app->settings.theme == 1) return;
  hf_particles_draw(app->renderer, &app->view_motion.particles);
}

void render_overlays(HaskAppState* app) {
  // Drawn in this order, so the console covers the notice and the particles fly over both.
  render_notice(app);
  render_console(app);
  render_particles(app);
}
