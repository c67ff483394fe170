// The key sheet: its capacity messages, the keys it sees held and what lights, its layout for
// wide and narrow windows, which events it takes, what a click sends, scrolling, its hover zones
// and what it draws (the lit picture keys, the dissolve, the thumb, a whole sheet as a PNG). Test
// thread only; the held keys and the sink are module state, reset around every test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_keys.h"
#include "corva_keys_internal.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"
#include "kit/kit_events.h"
#include "test_support.h"

namespace {

using kit_test::Pointer;

CorvaEvent Event(int32_t type, int32_t key = 0, uint32_t mods = 0, const char* text = "") {
  return kit_test::Key(key, mods, type, text);
}

const CorvaKeyRow kTake[] = {
    {"Cmd\t,", -1, 0, "Options", 0},
    {"Shift\tF1", -1, 0, "Help", 0},
    {"␣", -1, 0, "Record or stop", 0},
    {"A", -1, 0, "Arm", 0},
};
const CorvaKeyRow kHear[] = {
    {"↑\t↓", -1, 0, "Threshold up and down", 0},
    {"1\t…\t4", -1, 0, "Inputs one to four", 1},
};
const CorvaKeyRow kLibrary[] = {
    {"Alt\t`", -1, 0, "Library", 0},
    {"Ctrl\tShift\tAlt\tSuper\tBackspace", -1, 0, "A long binding whose caps are cut from the key column", 0},
};
const CorvaKeyWell kWells[] = {
    {"TAKE", kTake, 4, 0, 0},
    {"HEAR", kHear, 2, 1, 1},
    {"LIBRARY", kLibrary, 2, 2, 1},
};

struct Sent {
  int32_t type, key;
  uint32_t mods;
};

void record(const CorvaEvent* ev, void* user) {
  static_cast<std::vector<Sent>*>(user)->push_back({ev->type, ev->key, ev->mods});
}

std::vector<std::string> Held() {
  const char* got[32];
  const int n = corva__keysheet_held(got, 32);
  return std::vector<std::string>(got, got + (n < 32 ? n : 32));
}

// A sheet over the three wells, the module state reset, sends recorded.
struct KeySheetState : ::testing::Test {
  void SetUp() override {
    corva__keys_reset();
    corva_hover_reset();
    corva_keys_set_sink(record, &sent_);
    corva_keysheet_init(&sheet_, kWells, 3, nullptr, nullptr);
  }
  void TearDown() override {
    corva__keys_reset();
    corva_hover_reset();
  }
  bool Feed(const CorvaEvent& ev, double now = 0) { return corva_keysheet_event(&sheet_, &ev, 1, now); }
  CorvaKeySheet sheet_{};
  std::vector<Sent> sent_;
};

// --- capacity ----------------------------------------------------------------------------------

using KeySheetCapacity = KeySheetState;

TEST_F(KeySheetCapacity, ExtraWellsAndRowsAreDroppedAndReported) {
  static CorvaKeyRow many[40];
  for (CorvaKeyRow& r : many) r = {"A", -1, 0, "a row", 0};
  CorvaKeyWell wells[13];
  for (CorvaKeyWell& w : wells) w = {"SMALL", kTake, 4, 0, 0};
  wells[1] = {"BIG", many, 40, 1, 1};
  wells[2] = {nullptr, many, 33, 2, 1};
  testing::internal::CaptureStderr();
  corva_keysheet_init(&sheet_, wells, 13, nullptr, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "CORVAKIT: key sheet \"(wells)\" has 13 rows, the cap is 12: 1 DROPPED (wrap the table in CORVA_KEYS_FITS)\n"
      "CORVAKIT: key well \"BIG\" has 40 rows, the cap is 32: 8 DROPPED (wrap the table in CORVA_KEYS_FITS)\n"
      "CORVAKIT: key well \"?\" has 33 rows, the cap is 32: 1 DROPPED (wrap the table in CORVA_KEYS_FITS)\n",
      err);
  EXPECT_EQ(12, sheet_.well_count);
  EXPECT_EQ(1 + 8 + 1, sheet_.dropped);
  EXPECT_EQ(-1, sheet_.click_well);
  EXPECT_EQ(-1, sheet_.hover_key);
  EXPECT_EQ(-1e9, sheet_.open_time);

  testing::internal::CaptureStderr();
  corva_keysheet_init(&sheet_, kWells, 3, nullptr, nullptr);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, sheet_.dropped);
  corva_keysheet_init(&sheet_, nullptr, 5, nullptr, nullptr);
  EXPECT_EQ(0, sheet_.well_count);
}

// --- held keys and lighting --------------------------------------------------------------------

using KeySheetHeld = KeySheetState;

TEST_F(KeySheetHeld, KeysAreHeldFromDownToUpOpenOrNot) {
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A));
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, 0, "a"));  // the same key
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, 0, "?"));  // the slash key
  EXPECT_EQ((std::vector<std::string>{"A", "/"}), Held());
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "A", 0));
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "a", 0));
  Feed(Event(CORVA_EV_KEY_UP, CORVA_KEY_A));
  EXPECT_EQ((std::vector<std::string>{"/"}), Held());
  EXPECT_EQ(0, corva__keysheet_lit(&sheet_, "A", 0));  // closed: nothing was lit by the press
  for (int k = 0; k < 20; k++) Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A + k));
  EXPECT_EQ(16u, Held().size());
  Feed(Event(CORVA_EV_BLUR));
  EXPECT_TRUE(Held().empty());
}

TEST_F(KeySheetHeld, LettingGoOfTheCommandKeyEndsEveryHeldKey) {
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, CORVA_MOD_COMMAND));
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_O, CORVA_MOD_COMMAND));
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A + 2, CORVA_MOD_COMMAND));
  EXPECT_EQ(2u, Held().size());
  Feed(Pointer(CORVA_EV_MOVE, 5, 5));  // mods 0: the command key is up
  EXPECT_TRUE(Held().empty());
  // Other modifiers going up leave held keys alone.
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_O, CORVA_MOD_SHIFT));
  Feed(Pointer(CORVA_EV_MOVE, 5, 5));
  EXPECT_EQ(1u, Held().size());
}

TEST_F(KeySheetHeld, ModifierLegendsLightFromTheBitsHeld) {
  struct Case {
    uint32_t mods;
    const char* on;
    const char* off;
  } cases[] = {
      {CORVA_MOD_SHIFT, "Shift", "Ctrl"},  {CORVA_MOD_SHIFT, "⇧", "Alt"},      {CORVA_MOD_COMMAND, "Ctrl", "Super"},
      {CORVA_MOD_COMMAND, "Cmd", "Shift"}, {CORVA_MOD_COMMAND, "⌘", "Alt"},    {CORVA_MOD_CONTROL, "Super", "Ctrl"},
      {CORVA_MOD_OPTION, "Alt", "Ctrl"},   {CORVA_MOD_OPTION, "Opt", "Super"},
  };
  for (const Case& c : cases) {
    Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, c.mods));
    EXPECT_EQ(1, corva__keysheet_lit(&sheet_, c.on, 0)) << c.on;
    EXPECT_EQ(0, corva__keysheet_lit(&sheet_, c.off, 0)) << c.off;
    Feed(Event(CORVA_EV_BLUR));
    EXPECT_EQ(0, corva__keysheet_lit(&sheet_, c.on, 0)) << c.on;
  }
}

// Keys the kit sends itself (click count -1, or anything arriving while a send runs) are no keys
// the user holds.
TEST_F(KeySheetHeld, TheKitsOwnSendsAreNotHeld) {
  CorvaEvent made = Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A, CORVA_MOD_SHIFT);
  made.clicks = -1;
  Feed(made);
  EXPECT_TRUE(Held().empty());
  struct Loop {
    CorvaKeySheet* sheet;
    int seen;
  } loop{&sheet_, 0};
  corva_keys_set_sink(
      [](const CorvaEvent* ev, void* user) {
        auto* l = static_cast<Loop*>(user);
        CorvaEvent copy = *ev;
        copy.clicks = 1;  // as if it came back through the window without its mark
        corva_keysheet_event(l->sheet, &copy, 1, 0);
        l->seen++;
      },
      &loop);
  ASSERT_TRUE(corva_keys_send("Ctrl\tB"));
  EXPECT_EQ(2, loop.seen);
  EXPECT_TRUE(Held().empty());
  EXPECT_EQ(0, corva__keysheet_lit(&sheet_, "Ctrl", 0));  // the sent bits were not taken as held
}

TEST_F(KeySheetHeld, APressWhileOpenGlowsForAThirdOfASecondAfterItsRelease) {
  corva_keysheet_open(&sheet_, 0);
  EXPECT_FALSE(Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A), 1.0));
  Feed(Event(CORVA_EV_KEY_UP, CORVA_KEY_A), 1.1);
  EXPECT_NEAR(1 - 0.1 / 0.35, corva__keysheet_lit(&sheet_, "A", 1.1), 1e-5);
  EXPECT_EQ(0, corva__keysheet_lit(&sheet_, "A", 1.4));
  // Typed text lights its key's legend too, through the unshifted character.
  EXPECT_FALSE(Feed(Event(CORVA_EV_TEXT, 0, 0, "?"), 2.0));
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "/", 2.0));
  Feed(Event(CORVA_EV_TEXT, 0, 0, "q"), 2.0);
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "Q", 2.0));
}

// --- open, close and the keys it takes ---------------------------------------------------------

using KeySheetKeys = KeySheetState;

TEST_F(KeySheetKeys, ToggleStampsTheTimesAndTheSheetFadesOutFor018Seconds) {
  EXPECT_FALSE(corva_keysheet_is_open(&sheet_));
  EXPECT_FALSE(corva_keysheet_is_visible(&sheet_, 0));
  EXPECT_TRUE(corva_keysheet_toggle(&sheet_, 1.0));
  EXPECT_EQ(1.0, sheet_.open_time);
  corva_keysheet_open(&sheet_, 2.0);  // already open: nothing
  EXPECT_EQ(1.0, sheet_.open_time);
  EXPECT_FALSE(corva_keysheet_toggle(&sheet_, 3.0));
  EXPECT_EQ(3.0, sheet_.close_time);
  EXPECT_TRUE(corva_keysheet_is_visible(&sheet_, 3.17));
  EXPECT_FALSE(corva_keysheet_is_visible(&sheet_, 3.18));
}

TEST_F(KeySheetKeys, QuestionMarkOpensIt) {
  struct Case {
    CorvaEvent ev;
    bool question;
  } cases[] = {
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, CORVA_MOD_SHIFT, "?"), true},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, 0, "?"), true},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, CORVA_MOD_SHIFT, "/"), true},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, 0, "/"), false},
      {Event(CORVA_EV_KEY_UP, CORVA_KEY_OTHER, CORVA_MOD_SHIFT, "?"), false},
      {Event(CORVA_EV_TEXT, 0, 0, "?"), false},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, 0, "??"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.question, corva_keys_is_question(&c.ev)) << c.ev.type << c.ev.text;
  EXPECT_FALSE(corva_keys_is_question(nullptr));
}

TEST_F(KeySheetKeys, EscapeClosesItAndIsTakenWhileOtherKeysGoOn) {
  struct Case {
    CorvaEvent ev;
    bool taken_open;
  } cases[] = {
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_A), false},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_F1), false},
      {Event(CORVA_EV_KEY_UP, CORVA_KEY_ESCAPE), false},
      {Event(CORVA_EV_TEXT, 0, 0, "a"), false},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_UP), true},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_DOWN), true},
      {Pointer(CORVA_EV_UP, 0, 0), true},
      {Event(CORVA_EV_SCROLL), true},
      {Event(CORVA_EV_LEAVE), false},
      {Event(CORVA_EV_FOCUS), false},
      {Event(CORVA_EV_KEY_DOWN, CORVA_KEY_ESCAPE), true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Feed(c.ev)) << "closed, type " << c.ev.type;
    corva_keysheet_open(&sheet_, 0);
    EXPECT_EQ(c.taken_open, Feed(c.ev, 1)) << "open, type " << c.ev.type << " key " << c.ev.key;
    corva_keysheet_close(&sheet_, 2);
  }
  corva_keysheet_open(&sheet_, 5);
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_ESCAPE), 6);
  EXPECT_FALSE(corva_keysheet_is_open(&sheet_));
  EXPECT_EQ(6, sheet_.close_time);
}

TEST_F(KeySheetKeys, APointerPressBeforeTheFirstDrawDoesNothing) {
  corva_keysheet_open(&sheet_, 0);
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, 5, 5), 1));
  EXPECT_TRUE(corva_keysheet_is_open(&sheet_));
  EXPECT_TRUE(sent_.empty());
}

// --- drawn sheets ------------------------------------------------------------------------------

class KeySheetDrawn : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva__keys_reset();
    corva_hover_reset();
    corva_keys_set_sink(record, &sent_);
    corva_keysheet_init(&sheet_, kWells, 3, nullptr, nullptr);
    corva_keys_style_default(&style_);
  }
  void TearDown() override {
    if (glyphs_) corva_glyphs_destroy(glyphs_);
    corva__keys_reset();
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  // Draws the sheet over a w × h window at `now` and reads the frame back.
  void Draw(int w, int h, double now, bool reduced = true, double frame_time = 1.0 / 60) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    const float clear[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_hover_begin(0, (float)w, (float)h, 0);
    corva_keysheet_draw(draw_, glyphs_, &sheet_, &style_, reduced, (float)w, (float)h, now, frame_time);
    corva_hover_end();
    corva_draw_end(draw_);
    w_ = f.w;
    h_ = f.h;
    px_ = ReadBack(f);
  }
  const uint8_t* At(int x, int y) const { return &px_[((size_t)y * w_ + x) * 4]; }
  bool Feed(const CorvaEvent& ev, double now) { return corva_keysheet_event(&sheet_, &ev, 1, now); }
  // The content's top: the viewport's less the scroll.
  float Oy() const { return sheet_.y + 53 - sheet_.scroll; }
  // The centre of a well's row, and the left of its first cap.
  float RowMid(int well, int row) const { return Oy() + sheet_.rows_y[well] + 5 + 23 * (float)row + 11.5f; }
  float CapsLeft(int well) const { return sheet_.x + sheet_.col_x[sheet_.well_col[well]] + 8; }

  CorvaKeySheet sheet_{};
  CorvaKeysStyle style_{};
  CorvaGlyphs* glyphs_ = nullptr;
  std::vector<Sent> sent_;
  std::vector<uint8_t> px_;
  int w_ = 0, h_ = 0;
};

TEST_F(KeySheetDrawn, LayoutForAWideAndANarrowWindow) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  EXPECT_EQ(820, sheet_.w);
  EXPECT_EQ(3, sheet_.columns);
  EXPECT_NEAR((820.0 - 32 - 28) / 3, sheet_.col_w[0], 1e-3);
  EXPECT_NEAR(16, sheet_.col_x[0], 1e-3);
  EXPECT_NEAR(16 + 253.333 + 14, sheet_.col_x[1], 1e-2);
  EXPECT_NEAR(16 + 2 * (253.333 + 14), sheet_.col_x[2], 1e-2);
  // Key columns: "Shift F1" is the widest of TAKE (40 + 3 + 22); the five-cap binding of
  // LIBRARY is held to 0.48 of the column.
  EXPECT_EQ(65, sheet_.key_col_w[0]);
  EXPECT_NEAR(0.48 * 253.333, sheet_.key_col_w[2], 1e-2);
  EXPECT_EQ(10, sheet_.title_y[0]);
  EXPECT_EQ(29, sheet_.rows_y[0]);
  EXPECT_EQ(4 * 23 + 10, sheet_.rows_h[0]);
  EXPECT_EQ(131 + 12, sheet_.kb_title_y);
  EXPECT_EQ(131 + 31, sheet_.kb_keys_y);
  EXPECT_NEAR((820 - 93) / 16.0, sheet_.key_unit, 1e-4);
  EXPECT_EQ(5 * 18 + 22, sheet_.kb_h);  // key height held to 18
  EXPECT_EQ(131 + 5 * 18 + 64, sheet_.content_h);
  EXPECT_EQ(90, sheet_.x);
  EXPECT_EQ(53 + 285, sheet_.h);
  EXPECT_EQ(181, sheet_.y);  // floor((700 - 338) / 2)

  Draw(600, 700, 2);
  EXPECT_EQ(568, sheet_.w);
  EXPECT_EQ(2, sheet_.columns);
  EXPECT_EQ((568 - 32 - 14) / 2, sheet_.col_w[0]);
  EXPECT_EQ(16 + 261 + 14, sheet_.col_x[1]);
  // HEAR and LIBRARY share the second column: LIBRARY's title comes 12 below HEAR's rows.
  EXPECT_EQ(1, sheet_.well_col[2]);
  EXPECT_EQ(29 + 2 * 23 + 10 + 12, sheet_.title_y[2]);
  EXPECT_EQ(sheet_.rows_y[2] + sheet_.rows_h[2] + 12, sheet_.kb_title_y);
}

TEST_F(KeySheetDrawn, AClickOnACapSendsThatCapAndOnTheDescriptionTheWholeRow) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  const float left = CapsLeft(0), y = RowMid(0, 1);  // "Shift F1": Shift 40 wide, F1 3 later, 22 wide
  struct Case {
    float x;
    int32_t key;
    uint32_t mods;
    int cap;
  } cases[] = {
      {left + 43 + 5, CORVA_KEY_F1, 0, 1},                           // F1 alone
      {left + 5, -1, 0, 0},                                          // Shift alone: no key, nothing sent
      {left + 40, CORVA_KEY_F1, CORVA_MOD_SHIFT, -1},                // Shift's right edge: the gap, the whole row
      {left - 8 + 65 + 46 + 10, CORVA_KEY_F1, CORVA_MOD_SHIFT, -1},  // the description
  };
  double now = 10;
  for (const Case& c : cases) {
    sent_.clear();
    now += 1;
    EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, c.x, y), now));
    EXPECT_EQ(0, sheet_.click_well);
    EXPECT_EQ(1, sheet_.click_row);
    EXPECT_EQ(c.cap, sheet_.click_cap) << c.x;
    if (c.key < 0) {
      EXPECT_TRUE(sent_.empty()) << c.x;
      continue;
    }
    ASSERT_EQ(2u, sent_.size()) << c.x;
    EXPECT_EQ(c.key, sent_[0].key) << c.x;
    EXPECT_EQ(c.mods, sent_[0].mods) << c.x;
  }
  // The whole row was lit by the last click: both caps glow for 0.35 s.
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "Shift", now));
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "F1", now));
  EXPECT_EQ(0, corva__keysheet_lit(&sheet_, "Shift", now + 0.35));
  EXPECT_TRUE(corva_keysheet_is_open(&sheet_));
}

TEST_F(KeySheetDrawn, TheRowHandlerIsAskedBeforeTheRowIsSent) {
  struct Asked {
    const CorvaKeyRow* row = nullptr;
    bool take = true;
  } asked;
  corva_keysheet_set_on_row(
      &sheet_,
      [](const CorvaKeyRow* row, void* user) {
        auto* a = static_cast<Asked*>(user);
        a->row = row;
        return a->take;
      },
      &asked);
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  const float desc_x = CapsLeft(0) - 8 + 65 + 46 + 10;
  Feed(Pointer(CORVA_EV_DOWN, desc_x, RowMid(0, 3)), 2);
  EXPECT_EQ(&kTake[3], asked.row);
  EXPECT_TRUE(sent_.empty());
  asked.take = false;
  Feed(Pointer(CORVA_EV_DOWN, desc_x, RowMid(0, 3)), 3);
  ASSERT_EQ(3u, sent_.size());  // A: down, text, up
  EXPECT_EQ(CORVA_KEY_A, sent_[0].key);
}

TEST_F(KeySheetDrawn, AClickOnThePictureSendsItsKeyAndClicksOutsideClose) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  // Q: row 1, after Tab's 1.5 units.
  const float u = sheet_.key_unit, kh = 18;
  const float qx = sheet_.x + 16 + 8 + (u + 3) * 1.5f, qy = Oy() + sheet_.kb_keys_y + 5 + (kh + 3);
  Feed(Pointer(CORVA_EV_MOVE, qx + 2, qy + 2), 2);
  EXPECT_EQ(16, sheet_.hover_key);
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, qx + 2, qy + 2), 2));
  ASSERT_EQ(3u, sent_.size());
  EXPECT_EQ(CORVA_KEY_A + 16, sent_[0].key);
  EXPECT_EQ(16, sheet_.click_key);
  EXPECT_EQ(1, corva__keysheet_lit(&sheet_, "Q", 2));
  // Between two keys: nothing.
  sent_.clear();
  Feed(Pointer(CORVA_EV_DOWN, qx - 1.5f, qy + 2), 3);
  EXPECT_TRUE(sent_.empty());
  // Another button inside: nothing; any button outside: closed.
  Feed(Pointer(CORVA_EV_DOWN, qx + 2, qy + 2, 2), 4);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(corva_keysheet_is_open(&sheet_));
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, 10, 10, 2), 5));
  EXPECT_FALSE(corva_keysheet_is_open(&sheet_));
  EXPECT_EQ(5, sheet_.close_time);
}

TEST_F(KeySheetDrawn, TheCloseButtonHoversAndCloses) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  const float cx = sheet_.x + sheet_.w - 26, cy = sheet_.y + 26;
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_MOVE, cx, cy), 2));
  EXPECT_EQ(1, sheet_.close_hover);
  EXPECT_FALSE(Feed(Event(CORVA_EV_LEAVE), 2));
  EXPECT_EQ(0, sheet_.close_hover);
  Feed(Pointer(CORVA_EV_DOWN, cx, cy, 2), 3);  // the right button on it: inside, nothing
  EXPECT_TRUE(corva_keysheet_is_open(&sheet_));
  Feed(Pointer(CORVA_EV_DOWN, cx, cy), 3);
  EXPECT_FALSE(corva_keysheet_is_open(&sheet_));
}

TEST_F(KeySheetDrawn, HoverFindsTheCapUnderThePointer) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  Feed(Pointer(CORVA_EV_MOVE, CapsLeft(0) + 48, RowMid(0, 1)), 2);
  EXPECT_EQ(0, sheet_.hover_well);
  EXPECT_EQ(1, sheet_.hover_row);
  EXPECT_EQ(1, sheet_.hover_cap);
  Feed(Pointer(CORVA_EV_MOVE, CapsLeft(1) + 19 + 3 + 4, RowMid(1, 1)), 2);  // the "…" of "1 … 4"
  EXPECT_EQ(1, sheet_.hover_well);
  EXPECT_EQ(-1, sheet_.hover_cap);
  Feed(Pointer(CORVA_EV_MOVE, CapsLeft(0) + 5, sheet_.y + 20), 2);  // the header: above the rows
  EXPECT_EQ(-1, sheet_.hover_well);
}

TEST_F(KeySheetDrawn, ItsZonesCoverTheWindowAndMarkWhatCanBeClicked) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, sheet_.x + sheet_.w - 26, sheet_.y + 26));
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, CapsLeft(0), RowMid(0, 0)));
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, sheet_.x + 30, Oy() + sheet_.kb_keys_y + 30));
  EXPECT_NE(0u, corva_hover_target_at(5, 5));  // covered: nothing behind the sheet lights
  EXPECT_EQ(0, corva_hover_resolve(nullptr, 5, 5));
  corva_keysheet_close(&sheet_, 2);
  Draw(1000, 700, 2.05, false);
  EXPECT_EQ(0u, corva_hover_target_at(5, 5));  // fading out: no zones
}

TEST_F(KeySheetDrawn, ScrollingStopsAtTheContentsEnds) {
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 300, 1);  // panel 268 high: a 215-point viewport over 285 points of contents
  EXPECT_TRUE(Feed(Event(CORVA_EV_SCROLL), 1));
  CorvaEvent wheel = Pointer(CORVA_EV_SCROLL, 500, 150);
  wheel.dy = -10;  // a wheel's lines, 40 points each
  Feed(wheel, 1);
  EXPECT_EQ(400, sheet_.scroll_target);
  for (int i = 0; i < 60; i++) Draw(1000, 300, 1 + i / 60.0);
  EXPECT_EQ(70, sheet_.scroll_target);
  EXPECT_EQ(70, sheet_.scroll);
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_UP), 2);
  EXPECT_EQ(30, sheet_.scroll_target);
  CorvaEvent pad = Pointer(CORVA_EV_SCROLL, 500, 150);
  pad.dy = 100;
  pad.precise = true;  // a trackpad's points, as they come
  Feed(pad, 2);
  Draw(1000, 300, 2);
  EXPECT_EQ(0, sheet_.scroll_target);
  // A window that holds everything does not scroll at all.
  Feed(wheel, 3);
  for (int i = 0; i < 30; i++) Draw(1000, 1000, 3, true, 0);
  EXPECT_EQ(0, sheet_.scroll_target);
  EXPECT_EQ(0, sheet_.scroll);
}

// The thumb, in the panel's right margin, is never shorter than 24 points; without anything to
// scroll there is none.
TEST_F(KeySheetDrawn, ScrollThumb) {
  const float panel[4] = {0.2f, 0.2f, 0.2f, 1};
  memcpy(style_.panel, panel, sizeof panel);
  corva_keysheet_init(&sheet_, kWells, 2, nullptr, nullptr);  // LIBRARY's long pixel text would reach the margin
  corva_keysheet_open(&sheet_, 0);
  for (int win_h : {150, 1000}) {
    Draw(1000, win_h, 1);
    const int col = (int)(sheet_.x + sheet_.w - 5);
    int thumb = 0;
    for (int y = (int)sheet_.y + 53; y < (int)(sheet_.y + sheet_.h); y++) thumb += At(col, y)[0] > 60;
    EXPECT_EQ(win_h == 150 ? 24 : 0, thumb) << win_h;
  }
}

// The picture's bottom row is Ctrl, Super, Alt, space, Alt, Ctrl: holding the control bit lights
// Super, the command bit both Ctrl keys.
TEST_F(KeySheetDrawn, HeldModifiersLightTheirKeysInThePicture) {
  const float face[4] = {1, 0, 0, 1}, lit[4] = {1, 1, 0, 1};
  memcpy(style_.cap_face, face, sizeof face);
  memcpy(style_.lit, lit, sizeof lit);
  corva_keysheet_open(&sheet_, 0);
  Draw(1000, 700, 1);
  const float u = sheet_.key_unit;
  const float row4 = Oy() + sheet_.kb_keys_y + 5 + 4 * 21 + 6;
  auto key_x = [&](float units_before) { return (int)(sheet_.x + 16 + 8 + (u + 3) * units_before + 3); };
  struct Key {
    const char* name;
    int x;
  } keys[] = {
      {"Ctrl", key_x(0)}, {"Super", key_x(1.5f)}, {"Alt", key_x(2.75f)}, {"Alt", key_x(10.5f)}, {"Ctrl", key_x(12)}};
  struct Case {
    uint32_t mods;
    const char* lit;
  } cases[] = {{CORVA_MOD_CONTROL, "Super"}, {CORVA_MOD_COMMAND, "Ctrl"}, {CORVA_MOD_OPTION, "Alt"}};
  for (const Case& c : cases) {
    Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, c.mods), 1);
    Draw(1000, 700, 1);
    for (const Key& k : keys) {
      const bool want = strcmp(k.name, c.lit) == 0;
      // A lit face is moved toward yellow: its green channel rises.
      EXPECT_EQ(want, At(k.x, (int)row4)[1] > 30) << k.name << " at " << k.x << " with mods " << c.mods;
    }
    Feed(Event(CORVA_EV_BLUR), 1);
  }
}

// The contents arrive through the dissolve: with five wells the keyboard's turn comes after the
// panel is fully in, so it is still all backdrop then; with reduced motion it is whole at once,
// and a closed sheet is gone at once.
TEST_F(KeySheetDrawn, DissolveAndReducedMotion) {
  const CorvaKeyWell five[] = {kWells[0], kWells[1], kWells[2], {"DOORS", kHear, 2, 0, 0}, {"INPUTS", kHear, 2, 1, 1}};
  corva_keysheet_init(&sheet_, five, 5, nullptr, nullptr);
  auto keyboard_marks = [&] {
    const int bx = (int)(sheet_.x + 16), top = (int)(Oy() + sheet_.kb_keys_y + 6);
    const int right = (int)(sheet_.x + sheet_.w - 20);
    const uint8_t* ground = At(right, top);
    int n = 0;
    for (int y = top; y < top + 5 * 21 - 4; y++)
      for (int x = bx + 2; x < right; x++) n += memcmp(At(x, y), ground, 3) != 0;
    return n;
  };
  corva_keysheet_open(&sheet_, 10);
  Draw(1000, 700, 10.0, true);
  const int whole = keyboard_marks();
  EXPECT_GT(whole, 5000);
  Draw(1000, 700, 10.23, false);  // panel in (0.22 s); keyboard from 0.045 × 5 + 0.04 = 0.265 s
  EXPECT_EQ(0, keyboard_marks());
  Draw(1000, 700, 10.4, false);
  const int partway = keyboard_marks();
  EXPECT_GT(partway, 0);
  EXPECT_LT(partway, whole);
  Draw(1000, 700, 12, false);
  EXPECT_EQ(whole, keyboard_marks());

  corva_keysheet_close(&sheet_, 13);
  Draw(1000, 700, 13.01, true);
  for (size_t i = 0; i < px_.size(); i += 4) ASSERT_EQ(0, px_[i] | px_[i + 1] | px_[i + 2]) << "drawn after close";
  Draw(1000, 700, 13.05, false);
  EXPECT_NE(0, At(500, 350)[0] | At(500, 350)[1] | At(500, 350)[2]);  // still fading out
}

// A whole sheet with the text renderer, kept as a PNG for a person to look at (HASK_KEYSHEET_PNG
// names where a copy goes).
TEST_F(KeySheetDrawn, WholeSheetPicture) {
  ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
  corva_keysheet_open(&sheet_, 0);
  Feed(Event(CORVA_EV_KEY_DOWN, CORVA_KEY_OTHER, CORVA_MOD_SHIFT), 1);  // Shift held
  Draw(1000, 700, 1, false);
  CorvaEvent move = Pointer(CORVA_EV_MOVE, CapsLeft(0) + 5, RowMid(0, 0));
  move.mods = CORVA_MOD_SHIFT;
  Feed(move, 1);
  Draw(1000, 700, 1, false);
  EXPECT_EQ(0, sheet_.hover_cap);
  hask_test::TempDir dir;
  const std::string path = dir / "keysheet.png";
  char err[256];
  ASSERT_TRUE(corva_png_write(path.c_str(), px_.data(), w_, h_, err, sizeof err)) << err;
  CorvaPngImage back;
  ASSERT_TRUE(corva_png_read(path.c_str(), &back, err, sizeof err)) << err;
  EXPECT_EQ(1000, back.w);
  const char* keep = getenv("HASK_KEYSHEET_PNG");
  if (keep && keep[0]) {
    EXPECT_TRUE(corva_png_write(keep, px_.data(), w_, h_, err, sizeof err)) << err;
  }
}

}  // namespace
