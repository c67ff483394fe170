// Tests of the bands below the scope: the foot line's texts worked from the application's state
// as a table (state word, tape time, time left on tape, disk or memory, the toast in place of the
// right text and its cut), the buttons' cells and hit tests at two widths, how the buttons show and
// what a press on GATE does, the take marks' x, the console's rows, and the strip, buttons, foot
// line and console drawn offscreen with pixels read back. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "hask_log.h"
#include "hask_main.h"
#include "hask_view.h"
#include "hask_view_tape.h"
#include "view_draw_fixture.h"

namespace {

constexpr double kRate = 48000;
constexpr int64_t kMinute = 48000 * 60;
constexpr double kGiB = 1073741824.0;

constexpr uint32_t kDim = hv_hex(0x7a7c80);
constexpr uint32_t kRed = hv_hex(0xeb424d);
constexpr uint32_t kOrange = hv_hex(0xf27a1f);
constexpr uint32_t kPale = hv_hex(0xe2e5e9);

// A quiet stream of 24 bits at 48 kHz: 10 minutes on a tape of 2 hours 10 minutes, 3 takes.
HaskFootIn base_in() {
  HaskFootIn in{};
  in.rate = kRate;
  in.bit_depth = 24;
  in.tape_frames = 10 * kMinute;
  in.tape_capacity = 130 * kMinute;
  in.takes = 3;
  in.hot = -1;
  return in;
}

struct FootCase {
  const char* what;
  void (*setup)(HaskFootIn&);
  // Expected
  const char* state;
  uint32_t state_colour;
  const char* tape;
  const char* resource;
  const char* right;
  uint32_t right_colour;
};

const FootCase kFoot[] = {
    {"idle, 2 hours of tape left", [](HaskFootIn&) {}, "IDLE", kDim, "10:00.00   3 TAKES", "TAPE",
     "2.0 HOURS LEFT   TAPE", kDim},
    {"30 minutes of tape left", [](HaskFootIn& in) { in.tape_capacity = 40 * kMinute; }, "IDLE", kDim,
     "10:00.00   3 TAKES", "TAPE", "30 MIN LEFT   TAPE", kDim},
    {"a year of tape reads in days", [](HaskFootIn& in) { in.tape_capacity = 525600 * kMinute; }, "IDLE", kDim,
     "10:00.00   3 TAKES", "TAPE", "365.0 DAYS LEFT   TAPE", kDim},
    {"the gate would open", [](HaskFootIn& in) { in.would_open = 1; }, "WOULD OPEN", hv_hex(0xf6f7f9),
     "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"armed, listening", [](HaskFootIn& in) { in.armed = 1, in.would_open = 1; }, "LISTENING", kOrange,
     "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"armed, recording", [](HaskFootIn& in) { in.armed = 1, in.gate_open = 1; }, "RECORDING", kRed,
     "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"audio down wins over the state", [](HaskFootIn& in) { in.armed = 1, in.gate_open = 1, in.audio_down = 1; },
     "AUDIO DOWN", kRed, "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"audio down wins over the rig's words",
     [](HaskFootIn& in) { in.audio_down = 1, in.all_muted = 1, in.hot = 2; }, "AUDIO DOWN", kRed,
     "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"every input muted", [](HaskFootIn& in) { in.armed = 1, in.all_muted = 1, in.hot = 2; }, "INPUTS MUTED", kRed,
     "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"sound on a muted input, counted from 1", [](HaskFootIn& in) { in.armed = 1, in.hot = 0; },
     "SOUND ON MUTED 1", kOrange, "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"the rig's words win over the memory mark",
     [](HaskFootIn& in) { in.hot = 4, in.held_in_ram = 1, in.written = 1, in.taken = 3; }, "SOUND ON MUTED 5",
     kOrange, "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    // 5 GiB at 288000 bytes a second lasts 18641 s, less than the tape's 2 hours.
    {"the disk runs out first",
     [](HaskFootIn& in) {
       in.disk_free = 5 * kGiB;
       in.tape_capacity = 600 * kMinute;
     },
     "IDLE", kDim, "10:00.00   3 TAKES", "DISK", "5 GB FREE   5.2 HOURS   DISK", kDim},
    {"a disk with more room than the tape leaves the tape", [](HaskFootIn& in) { in.disk_free = 500 * kGiB; },
     "IDLE", kDim, "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    // 8 GiB x 0.5 / (48000 x 8) = 11184.8 s.
    {"memory counts while takes are held in it",
     [](HaskFootIn& in) {
       in.armed = 1;
       in.held_in_ram = 1, in.written = 1, in.taken = 3;
       in.ram_avail = 8 * kGiB;
       in.disk_free = 5 * kGiB;
       in.tape_capacity = 600 * kMinute;
     },
     "LISTENING - RAM", kRed, "10:00.00   3 TAKES", "RAM", "3.1 HOURS LEFT   RAM", kDim},
    {"memory is not counted while the disk takes the takes",
     [](HaskFootIn& in) {
       in.ram_avail = 1 * kGiB;
       in.written = 1, in.taken = 3;
     },
     "IDLE", kDim, "10:00.00   3 TAKES", "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"held but every take written: no RAM mark",
     [](HaskFootIn& in) { in.held_in_ram = 1, in.written = 3, in.taken = 3; }, "IDLE", kDim, "10:00.00   3 TAKES",
     "TAPE", "2.0 HOURS LEFT   TAPE", kDim},
    {"an empty tape reads dim zeros", [](HaskFootIn& in) { in.tape_frames = 0, in.takes = 0; }, "IDLE", kDim,
     "0:00.00   0 TAKES", "TAPE", "2.2 HOURS LEFT   TAPE", kDim},
    {"two minutes less a frame never reads 60 seconds", [](HaskFootIn& in) { in.tape_frames = 2 * kMinute - 1; },
     "IDLE", kDim, "1:59.99   3 TAKES", "TAPE", "2.1 HOURS LEFT   TAPE", kDim},
    {"no stream: no rate to divide by", [](HaskFootIn& in) { in.rate = 0; }, "IDLE", kDim, "0:00.00   3 TAKES",
     "TAPE", "0 MIN LEFT   TAPE", kDim},
    {"a tape written past its capacity has nothing left",
     [](HaskFootIn& in) { in.tape_capacity = 5 * kMinute; }, "IDLE", kDim, "10:00.00   3 TAKES", "TAPE",
     "0 MIN LEFT   TAPE", kDim},
    {"the toast replaces the right text", [](HaskFootIn& in) { in.toast = "LAST TAKE CULLED", in.disk_free = 5 * kGiB; },
     "IDLE", kDim, "10:00.00   3 TAKES", "TAPE", "LAST TAKE CULLED", kPale},
};

TEST(ViewTapeFoot, TextsFromTheState) {
  for (const FootCase& c : kFoot) {
    SCOPED_TRACE(c.what);
    HaskFootIn in = base_in();
    c.setup(in);
    HaskFootText t;
    foot_line_text(&in, &t);
    EXPECT_STREQ(t.state, c.state);
    EXPECT_EQ(t.state_colour, c.state_colour);
    EXPECT_STREQ(t.tape, c.tape);
    EXPECT_EQ(t.tape_colour, in.tape_frames > 0 && in.rate > 0 ? kPale : kDim);
    EXPECT_STREQ(t.resource, c.resource);
    EXPECT_STREQ(t.right, c.right);
    EXPECT_EQ(t.right_colour, c.right_colour);
  }
}

TEST(ViewTapeFoot, TimeLeftUnitsAtTheirEdges) {
  const struct {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "0 MIN"},          {1799, "30 MIN"},         {5399, "90 MIN"},       {5400, "1.5 HOURS"},
      {7200, "2.0 HOURS"},   {172799, "48.0 HOURS"},   {172800, "2.0 DAYS"},   {1e9, "11574.1 DAYS"},
  };
  for (const auto& c : cases) {
    char out[40];
    time_left_text(out, sizeof out, c.seconds);
    EXPECT_STREQ(out, c.want) << c.seconds;
  }
  char tiny[4];
  time_left_text(tiny, sizeof tiny, 7200);
  EXPECT_STREQ(tiny, "2.0");  // cut, never overrun
}

TEST(ViewTapeFoot, ToastLastsUntilItsEndAndIsCutLikeTheRightText) {
  auto app = std::make_unique<HaskAppState>();
  EXPECT_FALSE(toast_shows(app.get(), 0));
  std::strcpy(app->toast, "SAVED");
  app->toast_until = 5000;
  EXPECT_TRUE(toast_shows(app.get(), 4999));
  EXPECT_FALSE(toast_shows(app.get(), 5000));
  app->toast_until = 0x00000100u;  // the clock wrapped after the toast was shown
  EXPECT_TRUE(toast_shows(app.get(), 0xffffff00u));
  app->toast_until = UINT32_MAX;  // until replaced
  EXPECT_TRUE(toast_shows(app.get(), 0x7fffffffu));

  // The state pill of "IDLE" in the pixel font is 6 x 4 + 12 wide; the right text begins at
  // 24 + 6 x 17 + 50 = 176 and has (W - 186) / 6 characters.
  const char* tape = "0:00.00   0 TAKES";
  EXPECT_EQ(foot_right_chars(800, 36, tape), 102);
  EXPECT_EQ(foot_right_chars(187, 36, tape), 0);  // 11 points: less than a character
  EXPECT_EQ(foot_right_chars(186, 36, tape), 0);
  EXPECT_EQ(foot_right_chars(192, 36, tape), 1);

  // The application's inputs: the toast joins only while it lasts.
  app->toast_until = 5000;
  app->engine.rate = kRate;
  app->engine.armed = 1;
  app->disk_blocked = 1;
  app->take_count = 2;
  app->open_session.count = 1;
  HaskFootIn in = foot_line_in(app.get(), 4000);
  EXPECT_STREQ(in.toast, "SAVED");
  EXPECT_EQ(in.armed, 1);
  EXPECT_EQ(in.held_in_ram, 1);
  EXPECT_EQ(in.written, 1);
  EXPECT_EQ(in.taken, 2);
  EXPECT_EQ(foot_line_in(app.get(), 6000).toast, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Buttons and marks
// ---------------------------------------------------------------------------------------------

TEST(ViewTapeButtons, CellsAndHitsAtTwoWidths) {
  auto app = std::make_unique<HaskAppState>();
  struct CellCase {
    int32_t win_w;
    int index;
    HaskRect want;
  };
  // 800: pitch 100, cells 92 wide; 1203: pitch 150 (the remainder stays right of the last cell).
  const CellCase cells[] = {
      {800, 0, {4, 412, 92, 42}},    {800, 7, {704, 412, 92, 42}},   {1203, 0, {4, 412, 142, 42}},
      {1203, 3, {454, 412, 142, 42}}, {1203, 7, {1054, 412, 142, 42}}, {800, 8, {0, 0, 0, 0}},
      {800, -1, {0, 0, 0, 0}},
  };
  for (const CellCase& c : cells) {
    const HaskViewLayout v = view_layout_for(c.win_w, 480, 0, 0.0f);
    const HaskRect r = button_cell(&v, c.index);
    SCOPED_TRACE(std::to_string(c.win_w) + " #" + std::to_string(c.index));
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }

  struct HitCase {
    int32_t win_w;
    float x, y;
    int want;
  };
  const HitCase hits[] = {
      {800, 4, 412, 0},      {800, 95.9f, 453.9f, 0}, {800, 3.9f, 420, -1},  {800, 96, 420, -1},
      {800, 100, 420, -1},   {800, 104, 420, 1},      {800, 4, 411.9f, -1},  {800, 4, 454, -1},
      {800, 795, 420, 7},    {800, 796, 420, -1},     {1203, 454, 430, 3},   {1203, 310, 430, 2},   {1203, 300, 430, -1},
      {1203, 1195.5f, 430, 7}, {1203, 1199, 430, -1}, {1203, 600, 100, -1},
  };
  for (const HitCase& h : hits) {
    app->view = view_layout_for(h.win_w, 480, 0, 0.0f);
    EXPECT_EQ(button_hit(app.get(), h.x, h.y), h.want) << h.win_w << ": " << h.x << "," << h.y;
  }
  EXPECT_EQ(button_hit(nullptr, 10, 420), -1);
}

TEST(ViewTapeButtons, HowTheyShow) {
  auto app = std::make_unique<HaskAppState>();
  HaskButtonLook b = button_look(app.get(), 1);
  EXPECT_STREQ(b.label, "ARM");
  EXPECT_FALSE(b.lit);
  EXPECT_EQ(b.text, kOrange);
  app->engine.armed = 1;
  b = button_look(app.get(), 1);
  EXPECT_STREQ(b.label, "STOP");
  EXPECT_EQ(b.fill, kOrange);
  app->engine.gate_open_published = 1;
  EXPECT_EQ(button_look(app.get(), 1).fill, kRed);
  EXPECT_EQ(button_look(app.get(), 2).fill, kRed);  // GATE lit by the open gate

  EXPECT_EQ(button_look(app.get(), 6).text, kDim);  // PLAY without tape
  EXPECT_EQ(button_look(app.get(), 7).text, kDim);  // CULL without takes
  app->engine.write_position = 100;
  app->engine.takes = 1;
  EXPECT_EQ(button_look(app.get(), 6).text, kPale);
  EXPECT_EQ(button_look(app.get(), 7).text, kOrange);
  app->engine.play = 1;
  EXPECT_STREQ(button_look(app.get(), 6).label, "STOP");

  app->latch = 1;
  b = button_look(app.get(), 3);
  EXPECT_TRUE(b.pressed);
  EXPECT_TRUE(b.lit);
  app->settings.layer = 1;
  EXPECT_STREQ(button_look(app.get(), 0).label, "LAYER");
  EXPECT_TRUE(button_look(app.get(), 0).lit);

  char label[24];
  layer_label(label, sizeof label, false, 2);
  EXPECT_STREQ(label, "LAYER +2");
  layer_label(label, sizeof label, true, 2);
  EXPECT_STREQ(label, "LAYERING");
  layer_label(label, sizeof label, false, 0);
  EXPECT_STREQ(label, "LAYER");
}

TEST(ViewTapeButtons, GateButtonHoldsUntilReleasedUnlessTheKeyStillHolds) {
  auto app = std::make_unique<HaskAppState>();
  hask_settings_defaults(&app->settings);
  button_down(app.get(), 2);
  EXPECT_EQ(app->hold, 1);
  button_up(app.get(), true);  // G still down: the key keeps the gate
  EXPECT_EQ(app->hold, 1);
  button_up(app.get(), false);  // nothing of the button left to release
  EXPECT_EQ(app->hold, 1);

  button_down(app.get(), 2);
  button_up(app.get(), false);
  EXPECT_EQ(app->hold, 0);

  // A release with no GATE press before it leaves a key's hold alone.
  app->hold = 1;
  button_up(app.get(), false);
  EXPECT_EQ(app->hold, 1);

  button_down(app.get(), 3);  // LATCH through the shared action
  EXPECT_EQ(app->latch, 1);
  button_down(app.get(), 9);  // no such button
  EXPECT_EQ(app->latch, 1);
}

TEST(ViewTape, TakeMarksAndWaveStep) {
  const struct {
    int32_t w;
    int64_t start, frames;
    int32_t want;
  } marks[] = {
      {1000, 0, 48000, 0},     {1000, 24000, 48000, 500}, {1000, 47999, 48000, 999}, {1000, 48000, 48000, -1},
      {1000, -1, 48000, -1},   {1000, 0, 0, -1},          {8192, 1LL << 39, 1LL << 40, 4096},
      {1203, 1, 3, 401},
  };
  for (const auto& m : marks) EXPECT_EQ(tape_mark_x(m.w, m.start, m.frames), m.want) << m.start << "/" << m.frames;

  // Looks 0 LINES, 1 LEAVES, 2 PEAKS.
  const int32_t steps[][3] = {{0, 1, 1}, {0, 0, 1}, {0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 9, 8},
                              {1, 1, 6}, {2, 4, 6}};
  for (const auto& s : steps) EXPECT_EQ(tape_wave_step(s[0], s[1]), s[2]) << s[0] << "," << s[1];
}

TEST(ViewTape, ConsoleRowsAndToggle) {
  EXPECT_EQ(console_height(480), 320);
  EXPECT_EQ(console_rows(480), 23);
  EXPECT_EQ(console_rows(30), 0);
  auto app = std::make_unique<HaskAppState>();
  EXPECT_FALSE(console_shows(app.get()));
  console_toggle(app.get());
  EXPECT_TRUE(console_shows(app.get()));
  console_toggle(app.get());
  EXPECT_FALSE(console_shows(app.get()));
}

TEST(ViewTape, UpdateNoticeEasesInThenOut) {
  auto app = std::make_unique<HaskAppState>();
  update_notice_post(app.get(), "UPDATE READY", true, 1000, 5000);
  update_notice_tick(app.get(), 1000, 0.05f);
  EXPECT_FLOAT_EQ(app->view_motion.chip_reveal, 0.5f);
  for (int i = 0; i < 20; i++) update_notice_tick(app.get(), 2000, 0.05f);
  EXPECT_GT(app->view_motion.chip_reveal, 0.99f);
  update_notice_tick(app.get(), 6000, 0.1f);  // over: gone in one full step
  EXPECT_FLOAT_EQ(app->view_motion.chip_reveal, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Drawn
// ---------------------------------------------------------------------------------------------

using ViewTapeDraw = ViewDraw;

TEST_F(ViewTapeDraw, StripButtonsAndFootArmed) {
  app_->window.pt_w = 800;
  app_->window.pt_h = 480;
  layout(app_.get());
  const HaskViewLayout& v = app_->view;
  ASSERT_EQ(v.tape_top, 358);
  HaskEngine& e = app_->engine;
  e.rate = kRate;
  e.bit_depth = 24;
  e.armed = 1;
  e.write_position = 48000;
  e.overview_bin_frames = 100;
  for (int k = 0; k < 481; k++) e.overview[k] = 0.5f;
  e.takes = 2;
  app_->take_count = 2;
  app_->take_segs[0].start = 0;
  app_->take_segs[1].start = 24000;
  app_->latch = 1;

  Begin(800, 480, hv_hex(0x2a2a2a));
  render_tape(app_.get());
  render_buttons(app_.get());
  render_meters(app_.get());
  End();
  Png("tape_800_armed.png");

  const int y0 = v.tape_top, mid = y0 + 25;
  // Waveform: 0.5^0.35 of 23 points either side of the middle.
  EXPECT_EQ(At(200, mid), hv_hex(0xbec1c6));
  EXPECT_EQ(At(200, mid - 18), hv_hex(0xbec1c6));
  EXPECT_EQ(At(200, mid - 19), hv_hex(0x18181a));
  // The second take's mark at 400: a dark line with orange tabs top and bottom.
  EXPECT_EQ(At(400, mid), hv_hex(0x0c0c0d));
  EXPECT_EQ(At(401, y0 + 2), kOrange);
  EXPECT_EQ(At(1, y0 + 47), kOrange);  // the first take's bottom tab, right of the playhead
  // Playhead at the start, not playing.
  EXPECT_EQ(At(0, mid), kDim);

  // ARM is lit orange while armed (gate closed); MON rests on the plate.
  const HaskRect arm = button_cell(&v, 1), mon = button_cell(&v, 4), latch = button_cell(&v, 3);
  EXPECT_EQ(At(arm.x + 5, arm.y + 5), kOrange);
  EXPECT_EQ(At(arm.x + arm.w - 5, arm.y + arm.h - 5), kOrange);
  EXPECT_EQ(At(mon.x + 5, mon.y + 5), hv_hex(0x18181a));
  const HaskRect norm = button_cell(&v, 5);
  EXPECT_EQ(At(norm.x - 4, norm.y + 5), hv_hex(0x2a2a2a));  // between two unlit cells: clear
  // LATCH latched: red, its bevel turned over (dark at the top left).
  EXPECT_EQ(At(latch.x + 10, latch.y + 20), kRed);
  EXPECT_NE(At(latch.x + 10, latch.y + 1), kRed);
  EXPECT_LT(At(latch.x + 10, latch.y + 1) & 0xff, 0xeb);

  // Foot line: the pill on the dark line, the state word in orange.
  EXPECT_EQ(At(790, v.foot_top + 2), hv_hex(0x0c0c0d));
  EXPECT_EQ(At(11, v.foot_top + 5), hv_hex(0x18181a));
  bool orange = false;
  for (int x = 16; x < 16 + 6 * 9; x++)
    for (int y = v.foot_top + 6; y < v.foot_top + 13; y++) orange |= At(x, y) == kOrange;
  EXPECT_TRUE(orange);
}

TEST_F(ViewTapeDraw, EmptyTapeRecordingAndConsole) {
  app_->window.pt_w = 800;
  app_->window.pt_h = 480;
  layout(app_.get());
  const HaskViewLayout& v = app_->view;
  app_->engine.armed = 1;
  app_->engine.gate_open_published = 1;
  for (int i = 0; i < 40; i++) hask_logf("console test: line %d", i);
  console_set(app_.get(), true);

  Begin(800, 480, hv_hex(0x808080));
  render_tape(app_.get());
  render_buttons(app_.get());
  render_overlays(app_.get());
  End();
  Png("tape_800_console.png");

  // Empty tape: the plate with its message in the pixel font.
  EXPECT_EQ(At(700, v.tape_top + 45), hv_hex(0x18181a));
  bool text = false;
  for (int x = 12; x < 200; x++) text |= At(x, v.tape_top + 25 - 8 + 3) == kDim || At(x, v.tape_top + 20) == kDim;
  EXPECT_TRUE(text);
  // ARM while recording: red; the console's rule at 318 and the view below it untouched.
  const HaskRect arm = button_cell(&v, 1);
  EXPECT_EQ(At(arm.x + 5, arm.y + 5), kRed);
  EXPECT_EQ(At(400, 318), hv_hex(0xbec1c6));
  EXPECT_EQ(At(400, 330), hv_hex(0x808080));
  const uint32_t dark = At(790, 300);
  EXPECT_LT(dark & 0xff, 0x20u);  // the grey under the console's veil
}

}  // namespace
