// Tests of the INPUTS panel's model: measuring and layout, hit testing, pointer, wheel and key
// events turned into edits (through a fake rig standing in as the panel's source), style
// resolution and the texts of the header, rows and status line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_hover.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_rig_panel.h"
#include "corva_rig_panel_internal.h"
#include "kit/draw_fixture.h"

namespace {

// A rig that lives in the test: a document, a status and meters, and the edits it was sent, which
// it applies to the document the way the runtime would.
struct FakeRig {
  CorvaRigDoc* doc = nullptr;
  // False makes the source report no document, as while a rig is still loading, without giving up
  // the one the test owns.
  bool give_doc = true;
  CorvaRigStatus status{};
  CorvaRigMeters meters{};
  std::vector<CorvaRigPanelEdit> edits;
  std::vector<std::string> names;  // channel names

  static CorvaRigDoc* Doc(void* u) {
    auto* f = static_cast<FakeRig*>(u);
    return f->give_doc ? f->doc : nullptr;
  }
  static void Status(void* u, CorvaRigStatus* out) { *out = static_cast<FakeRig*>(u)->status; }
  static void Meters(void* u, CorvaRigMeters* out) { *out = static_cast<FakeRig*>(u)->meters; }
  // The returned text belongs to names and stays valid until that list changes. An input past its
  // end counts as unnamed.
  static const char* Name(void* u, int input) {
    auto* f = static_cast<FakeRig*>(u);
    return input >= 0 && input < (int)f->names.size() ? f->names[input].c_str() : "";
  }
  // Logs the edit before looking at it, so kinds it doesn't handle are still counted. Gain, pan,
  // mute and link go into the played scene; scene, copy, glyph, trim, nudge and clear-clip edits
  // change nothing, so after a scene edit the played scene is still the old one.
  static void Edit(void* u, const CorvaRigPanelEdit* e) {
    auto* f = static_cast<FakeRig*>(u);
    f->edits.push_back(*e);
    CorvaRigScene& sc = f->doc->scenes[f->status.scene];
    // The bus clip lamp sends input -1, which has no strip.
    if (e->input < 0 || e->input >= kCorvaRigStrips) return;
    CorvaRigStrip& st = sc.strips[e->input];
    switch (e->kind) {
      case kCorvaRigEditGain: st.gain = e->value; break;
      case kCorvaRigEditPan: st.pan = e->value; break;
      case kCorvaRigEditMuted: st.muted = e->flag; break;
      case kCorvaRigEditLink: st.link = e->flag; break;
      default: break;
    }
  }
};

class RigPanel : public DrawFixture {
 public:  // the status table's steps reach in through a pointer
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    panel = corva_rig_panel_create(draw_, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    // Device fills the status and document before the source is connected, and the closing Tick
    // lays out the rows, so a test can send events at once.
    Device(8);
    src = {&rig, FakeRig::Doc, FakeRig::Status, FakeRig::Meters, FakeRig::Name, FakeRig::Edit};
    corva_rig_panel__set_source(panel, &src);
    // The panel sits at the origin at scale 1, so event coordinates equal panel coordinates. The
    // clock starts at 10 s, reduced motion is on and the five key group bits (31) are set.
    frame = CorvaRigPanelFrame{0, 0, 420, 520, 0, 0, 1, 4, 10.0, 1.0f / 60, 1, 31, 1};
    corva_rig_panel_open(panel, frame.now);
    Tick();
  }
  void TearDown() override {
    corva_rig_panel_destroy(panel);
    if (rig.doc) corva_rig_doc_free(rig.doc);
    DrawFixture::TearDown();
  }

  // An editable device of `inputs` plain live singles at 0 dB.
  void Device(int inputs) {
    // Replaces the document and status but leaves meters, names and logged edits alone. References
    // from Strip end here, and a Tick must follow before the laid-out rows match the new input
    // count.
    if (rig.doc) corva_rig_doc_free(rig.doc);
    rig.doc = corva_rig_doc_new();
    corva_rig_doc_init(rig.doc, "alsa:desk", "alsa", "Desk", inputs, nullptr, 0, "test");
    for (CorvaRigScene& sc : rig.doc->scenes)
      for (int i = 0; i < inputs; i++) sc.strips[i] = CorvaRigStrip{1.0f, 0.0f, 0, 0, "", "", nullptr};
    rig.status = CorvaRigStatus{};
    rig.status.state = kCorvaRigEditable;
    rig.status.present = 1;
    strcpy(rig.status.key, "alsa:desk");
    strcpy(rig.status.name, "Desk");
    strcpy(rig.status.api, "alsa");
    rig.status.inputs = rig.status.channels = inputs;
    rig.status.rate = 48000;
    rig.status.hot = -1;
  }
  // Writes through this reference skip Edit, so they act like changes from outside the panel and
  // are not logged. A changed link needs a Tick to reach the rows.
  CorvaRigStrip& Strip(int i) { return rig.doc->scenes[rig.status.scene].strips[i]; }

  // Moves the clock and lets the panel read the rig and lay itself out again. A dt of 0 does the
  // same without time passing.
  void Tick(double dt = 1.0 / 60) {
    frame.now += dt;
    rp_update(panel, &frame);
  }
  // Position, scale and clock come from frame, not from the event, so a test moves frame.now to
  // make time pass between two events.
  bool Send(int type, float x, float y, int button = 0, int clicks = 1, uint32_t mods = 0) {
    CorvaEvent e{};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.clicks = clicks;
    e.mods = mods;
    return corva_rig_panel_event(panel, &e, &frame);
  }
  // A whole click in the order a real pointer gives it: the move sets the hover, then press and
  // release. The result tells whether the press was used; the answers to the other two are
  // ignored.
  bool Click(float x, float y, int clicks = 1, uint32_t mods = 0) {
    Send(CORVA_EV_MOVE, x, y, 0, 0, mods);
    const bool used = Send(CORVA_EV_DOWN, x, y, 1, clicks, mods);
    Send(CORVA_EV_UP, x, y, 1, 0, mods);
    return used;
  }
  // No move is sent here, so tests place the pointer with Send first; over a fader, what the wheel
  // does depends on how long the pointer has rested there.
  bool Wheel(float x, float y, float dy, bool precise = false, uint32_t mods = 0) {
    CorvaEvent e{};
    e.type = CORVA_EV_SCROLL;
    e.x = x;
    e.y = y;
    e.dy = dy;
    e.precise = precise;
    e.mods = mods;
    return corva_rig_panel_event(panel, &e, &frame);
  }
  bool Key(int key, uint32_t mods = 0, bool repeat = false, int type = CORVA_EV_KEY_DOWN) {
    CorvaEvent e{};
    e.type = type;
    e.key = key;
    e.mods = mods;
    e.repeat = repeat;
    return corva_rig_panel_event(panel, &e, &frame);
  }
  bool Text(const char* t) {
    CorvaEvent e{};
    e.type = CORVA_EV_TEXT;
    strcpy(e.text, t);
    return corva_rig_panel_event(panel, &e, &frame);
  }
  // Works from the panel's stored copy of the status, so a change to rig.status shows after
  // rp_refresh or Tick. Colour and mark are dropped.
  std::string Status() {
    char out[256];
    int colour = -1;
    bool mark = false;
    rp_status_text(panel, frame.now, out, sizeof out, &colour, &mark);
    return out;
  }

  // Row i's vertical centre, and the columns of a 420-point panel (panel x).
  static float RowY(int i) { return 60 + 34 * i + 16; }
  // RowY counts drawn rows, not inputs: the list starts at 60 and rows are 34 apart and 32 high,
  // so RowY(2) is 144. Below a linked pair the row number falls behind the input index by one.
  static constexpr float kMuteX = 70, kFaderX = 200, kPanX = 340, kLinkX = 378, kClipX = 398;

  FakeRig rig;
  CorvaRigPanelSource src{};
  CorvaRigPanel* panel = nullptr;
  CorvaRigPanelFrame frame{};
};

// --- measuring and layout ---------------------------------------------------------------------------

TEST_F(RigPanel, MeasureTable) {
  // A list of n rows is n * 34 + 6 high, with n kept between 3 and 12: 8 inputs give 278 and 64
  // give 414. The 152 added is the room around the list.
  struct Case {
    int inputs;
    bool output, fill;
    float available, height;
  } cases[] = {
      {1, false, false, 900, 108 + 152},      // three rows at least, and at least 108
      {3, false, false, 900, 108 + 152},
      {8, false, false, 900, 278 + 152},
      {8, true, false, 900, 278 + 182},       // the output lane adds 30
      {64, false, false, 900, 414 + 152},     // at most twelve rows
      {64, false, false, 400, 400},           // cut to what is offered
      {64, false, false, 200, 108 + 152},     // but never below the smallest list
      {8, false, true, 700, 700},             // fill takes all the height
      {8, true, true, 300, 300},
  };
  CorvaRigPanelOutput out{[](void*, char (*)[128], int) { return 0; }, [](void*) { return ""; }, nullptr,
                          [](void*, const char*) -> uint8_t { return 1; }, nullptr};
  for (const Case& c : cases) {
    // A new panel for each case keeps fill and output settings from leaking into the next; the
    // shared rig is resized by Device.
    CorvaRigPanel* p = corva_rig_panel_create(draw_, nullptr, nullptr);
    Device(c.inputs);
    corva_rig_panel__set_source(p, &src);
    corva_rig_panel_set_output(p, c.output ? &out : nullptr);
    corva_rig_panel_set_fill(p, c.fill);
    // The width goes in as the offer and comes back as the choice: 600 is cut to 440, while the
    // 300 further down stays as it is.
    float w = 600, h = 0;
    corva_rig_panel_measure(p, &w, &h, c.available);
    EXPECT_FLOAT_EQ(w, 440) << c.inputs;
    EXPECT_FLOAT_EQ(h, c.height) << c.inputs << " inputs, output " << c.output << ", fill " << c.fill;
    corva_rig_panel_destroy(p);
  }
  float w = 300, h = 0;
  corva_rig_panel_measure(nullptr, &w, &h, 900);
  EXPECT_FLOAT_EQ(h, 260);
  EXPECT_FLOAT_EQ(w, 300);
}

TEST_F(RigPanel, LayoutRectanglesAndRows) {
  EXPECT_FLOAT_EQ(panel->list.h, 278);  // eight rows fit the 368 offered
  // The bus lane follows the list, 60 + 278 + 4; the status line is tied to the bottom instead,
  // 520 - 28.
  EXPECT_FLOAT_EQ(panel->bus.y, 342);
  EXPECT_FLOAT_EQ(panel->line.y, 492);
  ASSERT_EQ(panel->row_count, 8);
  EXPECT_FLOAT_EQ(panel->rows[3].y, 60 + 3 * 34);
  EXPECT_TRUE(panel->wide);

  // A linked pair folds its second input away; the rows below move up one pitch.
  Strip(2).link = 1;
  Tick();
  ASSERT_EQ(panel->row_count, 7);
  EXPECT_EQ(panel->rows[2].input, 2);
  EXPECT_TRUE(panel->rows[2].linked);
  EXPECT_EQ(panel->rows[3].input, 4);
  EXPECT_FLOAT_EQ(panel->rows[3].y, 60 + 3 * 34);

  // Fill: the list takes everything but the chrome; narrow panels are not wide.
  corva_rig_panel_set_fill(panel, true);
  frame.w = 360;
  Tick();
  EXPECT_FLOAT_EQ(panel->list.h, 520 - 152);
  EXPECT_FLOAT_EQ(panel->bus.y, 368 + 64);
  EXPECT_FALSE(panel->wide);
  EXPECT_FLOAT_EQ(panel->overflow, 0);
}

TEST_F(RigPanel, ManyInputsOverflow) {
  Device(40);
  Tick();
  // The height offered, 520 - 152, sets the limit here, below the twelve rows' 414. The rows need
  // 1366 points, leaving 998 to scroll.
  EXPECT_FLOAT_EQ(panel->list.h, 368);
  EXPECT_FLOAT_EQ(panel->overflow, 40 * 34 - 2 + 8 - 368);
  // A view restored before the rows are laid out is kept, in rows.
  CorvaRigPanelView v{3, 7};
  corva_rig_panel_set_view(panel, &v);
  CorvaRigPanelView back{};
  corva_rig_panel_get_view(panel, &back);
  EXPECT_FLOAT_EQ(back.scroll, 3);
  EXPECT_EQ(back.picked, 7);
  // Input 99 doesn't exist on a device of 40, so the pick is dropped rather than moved to the last
  // row.
  v = {0, 99};
  corva_rig_panel_set_view(panel, &v);
  corva_rig_panel_get_view(panel, &back);
  EXPECT_EQ(back.picked, -1);
}

// --- hit testing -----------------------------------------------------------------------------------

TEST_F(RigPanel, HitTable) {
  corva_rig_panel_set_driver_button(panel, true);
  // Linking strips 4 and 5 puts strip 6 in row 5, so the table can tell a row number from an input
  // index.
  Strip(4).link = 1;
  Tick();
  struct Case {
    float x, y;
    int code, index;
  } cases[] = {
      {-1, 10, kRpOutside, -1},    {420, 10, kRpOutside, -1},  {20, 10, kRpChip, 0},
      {12 + 48 * 3 + 43, 47, kRpChip, 3}, {360, 20, kRpDriver, -1}, {390, 20, kRpClose, -1},
      {250, 20, kRpTitle, -1},     {20, RowY(0), kRpRowHit, 0},  {kMuteX, RowY(1), kRpMute, 1},
      {kFaderX, RowY(2), kRpFader, 2}, {89, RowY(2), kRpFader, 2}, {kPanX, RowY(3), kRpPan, 3},
      {kLinkX, RowY(4), kRpLink, 4},  {kLinkX, RowY(3), kRpRowHit, 3},  // input 3 has no partner row
      {kClipX, RowY(0), kRpClip, 0},  {kFaderX, 60 + 34 * 0 + 33, kRpList, -1},  // the gap between rows
      {kFaderX, RowY(5), kRpFader, 6},  // the pair's partner folded away
      {200, 350, kRpTrim, -1},     {40, 350, kRpBus, -1},      {370, 350, kRpBusClip, -1},
      {200, 500, kRpStatus, -1},   {200, 52, kRpGround, -1},
  };
  for (const Case& c : cases) {
    // -2 appears in no case, so a hit test that leaves index unset fails; -1 is a real answer, for
    // parts that have no number.
    int index = -2;
    EXPECT_EQ(rp_hit_test(panel, c.x, c.y, &index), c.code) << c.x << "," << c.y;
    EXPECT_EQ(index, c.index) << c.x << "," << c.y;
  }
  // The output lane only exists when it is on.
  int index;
  EXPECT_EQ(rp_hit_test(panel, 200, 410, &index), kRpGround);
}

TEST_F(RigPanel, CursorKinds) {
  Send(CORVA_EV_MOVE, kFaderX, RowY(0));
  EXPECT_EQ(corva_rig_panel_cursor(panel), CORVA_HOVER_SLIDE_H);
  Send(CORVA_EV_MOVE, kMuteX, RowY(0));
  EXPECT_EQ(corva_rig_panel_cursor(panel), CORVA_HOVER_CLICK);
  // The press captures the pointer, so until the release the cursor belongs to the gesture begun
  // here and not to the fader it moves over.
  Send(CORVA_EV_DOWN, kMuteX, RowY(0), 1);
  Send(CORVA_EV_MOVE, kFaderX, RowY(1));
  EXPECT_EQ(corva_rig_panel_cursor(panel), CORVA_HOVER_CLICK) << "mute painting keeps the click pointer";
  EXPECT_TRUE(corva_rig_panel_capturing(panel));
  Send(CORVA_EV_UP, kFaderX, RowY(1), 1);
  EXPECT_FALSE(corva_rig_panel_capturing(panel));
  Send(CORVA_EV_MOVE, 20, RowY(0));
  EXPECT_EQ(corva_rig_panel_cursor(panel), CORVA_HOVER_COVER);
}

// --- pointer ----------------------------------------------------------------------------------------

TEST_F(RigPanel, MutePaintingChangesOnlyDifferingRows) {
  Strip(1).muted = 1;
  Strip(4).muted = 1;
  Send(CORVA_EV_MOVE, kMuteX, RowY(0));
  // The press fixes the value for the whole stroke: row 0 was live, so the stroke mutes. Rows
  // jumped over between two moves are painted too, which is how row 3 gets its edit, while rows 1
  // and 4 already have the value and send nothing.
  Send(CORVA_EV_DOWN, kMuteX, RowY(0), 1);
  Send(CORVA_EV_MOVE, kMuteX, RowY(2));
  Send(CORVA_EV_MOVE, kMuteX, RowY(5));
  Send(CORVA_EV_UP, kMuteX, RowY(5), 1);
  std::vector<int> muted;
  for (const CorvaRigPanelEdit& e : rig.edits) {
    EXPECT_EQ(e.kind, kCorvaRigEditMuted);
    EXPECT_EQ(e.flag, 1);
    muted.push_back(e.input);
  }
  EXPECT_EQ(muted, (std::vector<int>{0, 2, 3, 5}));
  for (int i = 0; i <= 5; i++) EXPECT_TRUE(Strip(i).muted) << i;
  EXPECT_FALSE(Strip(6).muted);
  // Painting back up unmutes with the opposite value from the first row pressed.
  rig.edits.clear();
  Send(CORVA_EV_MOVE, kMuteX, RowY(5));
  Send(CORVA_EV_DOWN, kMuteX, RowY(5), 1);
  Send(CORVA_EV_MOVE, kMuteX, RowY(4));
  ASSERT_EQ(rig.edits.size(), 2u);
  EXPECT_EQ(rig.edits[1].input, 4);
  EXPECT_EQ(rig.edits[1].flag, 0);
}

TEST_F(RigPanel, FaderDetentHoldsUntilSixPointsFurther) {
  Strip(0).gain = corva_rig_pos_to_gain(0.5f);
  const float start = corva_rig_gain_to_pos(Strip(0).gain);
  const float width = 292 - 76;  // the fader track of a 420-point panel
  float x = kFaderX;
  Send(CORVA_EV_MOVE, x, RowY(0));
  // Pressing doesn't make the fader jump to the pointer: the drag counts from where it was
  // grabbed, so x 200 stands for position 0.5 and the detent lies 0.25 * 216 = 54 points to the
  // right, near x 254.
  Send(CORVA_EV_DOWN, x, RowY(0), 1);
  auto moveto = [&](float nx) { Send(CORVA_EV_MOVE, x = nx, RowY(0), 1); };
  const float to_detent = (0.75f - start) * width;
  moveto(kFaderX + to_detent + 3);  // crosses the detent: shows 0.75
  ASSERT_EQ(rig.edits.size(), 1u);
  EXPECT_FLOAT_EQ(rig.edits[0].value, corva_rig_pos_to_gain(0.75f));
  moveto(kFaderX + to_detent + 5.5f);  // still within six points
  EXPECT_EQ(rig.edits.size(), 1u) << "held at the detent";
  // Of the 10 points past the detent, 6 are swallowed by the dead zone and 4 count: 0.75 + 4 / 216
  // is about 0.769.
  moveto(kFaderX + to_detent + 10);  // four points past the dead zone
  ASSERT_EQ(rig.edits.size(), 2u);
  EXPECT_NEAR(corva_rig_gain_to_pos(rig.edits[1].value), 0.75f + 4 / width, 1e-3);
  moveto(kFaderX + to_detent + 3);  // back through 0.75 by less than the dead zone: caught again
  ASSERT_EQ(rig.edits.size(), 3u);
  EXPECT_FLOAT_EQ(rig.edits[2].value, corva_rig_pos_to_gain(0.75f));
  moveto(kFaderX - 400);  // far below: limited to the bottom
  EXPECT_FLOAT_EQ(rig.edits.back().value, corva_rig_pos_to_gain(0.0f));
  Send(CORVA_EV_UP, x, RowY(0), 1);
  EXPECT_FALSE(corva_rig_panel_capturing(panel));
}

TEST_F(RigPanel, DoubleClicksReset) {
  Strip(1).gain = 0.3f;
  Strip(1).pan = 0.6f;
  rig.doc->scenes[0].masterGain = 2.0f;
  struct Case {
    float x, y;
    int kind;
    float value;
  } cases[] = {
      {kFaderX, RowY(1), kCorvaRigEditGain, 1.0f},
      {kPanX, RowY(1), kCorvaRigEditPan, 0.0f},
      {200, 350, kCorvaRigEditTrim, 1.0f},
  };
  for (const Case& c : cases) {
    rig.edits.clear();
    Click(c.x, c.y, 2);
    ASSERT_EQ(rig.edits.size(), 1u) << c.kind;
    EXPECT_EQ(rig.edits[0].kind, c.kind);
    EXPECT_NEAR(rig.edits[0].value, c.value, 1e-5);
    EXPECT_FALSE(corva_rig_panel_capturing(panel));
  }
}

TEST_F(RigPanel, PresentsWithoutEditsPickOnly) {
  struct Case {
    const char* what;
    int state;
    bool no_rig, give_doc;
  } cases[] = {
      {"read only", kCorvaRigReadOnly, false, true},
      {"loading", kCorvaRigLoading, false, false},
      {"playing without the rig", kCorvaRigEditable, true, true},
  };
  for (const Case& c : cases) {
    rig.status.state = c.state;
    rig.status.no_rig = c.no_rig;
    rig.give_doc = c.give_doc;
    Tick();
    // On the provisional rig input 2 is folded into row 0, so row 3 holds input index 4 and not 3;
    // the picked value expected below follows from that.
    ASSERT_EQ(panel->row_count, c.give_doc ? 8 : 7) << c.what;  // the provisional rig pairs inputs 1-2
    rig.edits.clear();
    corva_rig_panel_take_request(panel);
    for (float x : {kMuteX, kFaderX, kPanX}) Click(x, RowY(2), 1);
    Click(kFaderX, RowY(3), 2);
    Click(20, 20);                                  // a scene chip
    EXPECT_TRUE(rig.edits.empty()) << c.what;
    EXPECT_EQ(corva_rig_panel_take_request(panel), kCorvaRigPanelViewChanged) << c.what;
    CorvaRigPanelView v{};
    corva_rig_panel_get_view(panel, &v);
    EXPECT_EQ(v.picked, c.give_doc ? 3 : 4) << c.what;
    // Row 2 is a single in all three cases, so one clear is expected. Row 0 would give two on the
    // provisional rig, where it is a pair.
    Click(kClipX, RowY(2));
    ASSERT_EQ(rig.edits.size(), 1u) << c.what << ": clip lamps still clear";
    EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditClearClip);
    Click(370, 350);
    ASSERT_EQ(rig.edits.size(), 2u);
    EXPECT_EQ(rig.edits[1].input, -1);
  }
}

TEST_F(RigPanel, ClipLampOfAPairClearsBoth) {
  Strip(2).link = 1;
  Tick();
  Click(kClipX, RowY(2));
  ASSERT_EQ(rig.edits.size(), 2u);
  EXPECT_EQ(rig.edits[0].input, 2);
  EXPECT_EQ(rig.edits[1].input, 3);
}

TEST_F(RigPanel, LinkToggleAndScenes) {
  Click(kLinkX, RowY(2));
  ASSERT_EQ(rig.edits.size(), 1u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditLink);
  EXPECT_EQ(rig.edits[0].flag, 1);
  rig.edits.clear();
  // Chip i starts at 12 + 48 * i and is 44 wide, so + 10 lands inside. FakeRig doesn't switch
  // scenes, so scene 0 is still the played one when the copy takes its source.
  Click(12 + 48 * 2 + 10, 20);
  Click(12 + 48 * 0 + 10, 20);  // the played scene: nothing
  Click(12 + 48 * 3 + 10, 20, 1, CORVA_MOD_SHIFT);
  ASSERT_EQ(rig.edits.size(), 2u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditScene);
  EXPECT_EQ(rig.edits[0].input, 2);
  EXPECT_EQ(rig.edits[1].kind, kCorvaRigEditCopyScene);
  EXPECT_EQ(rig.edits[1].input, 0);
  EXPECT_EQ(rig.edits[1].other, 3);
}

TEST_F(RigPanel, RightClickCyclesToAnUnusedGlyph) {
  const char* before = rig.doc->scenes[1].glyph;
  ASSERT_EQ(corva_rig_glyph_index(before), 1);
  Send(CORVA_EV_MOVE, 12 + 48 + 10, 20);
  // Button 2 is the right button. The press alone sends the edit, and FakeRig doesn't apply it, so
  // the second press further down meets the same glyphs and differs just in the rig's state.
  Send(CORVA_EV_DOWN, 12 + 48 + 10, 20, 2);
  ASSERT_EQ(rig.edits.size(), 1u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditGlyph);
  EXPECT_EQ(rig.edits[0].input, 1);
  const int got = corva_rig_glyph_index(rig.edits[0].text);
  EXPECT_GE(got, 4) << "the glyphs of scenes 1, 3 and 4 are taken and the current one is left";
  rig.status.state = kCorvaRigReadOnly;
  Send(CORVA_EV_DOWN, 12 + 48 + 10, 20, 2);
  EXPECT_EQ(rig.edits.size(), 1u);
}

TEST_F(RigPanel, EventsFollowTheSurfaceOffsetAndScale) {
  frame.px = 100;
  frame.py = 50;
  frame.scale = 2;
  frame.x = 10;
  frame.y = 5;
  Tick();
  // A surface position is the surface offset plus (panel offset + point) * scale. For the mute
  // button of row 3, x is 100 + (10 + 70) * 2 = 260 and y is 50 + (5 + 178) * 2 = 416.
  const auto px = [&](float x) { return 100 + (10 + x) * 2; };
  const auto py = [&](float y) { return 50 + (5 + y) * 2; };
  EXPECT_TRUE(corva_rig_panel_hit(panel, px(0), py(0)));
  EXPECT_TRUE(corva_rig_panel_hit(panel, px(419), py(519)));
  EXPECT_FALSE(corva_rig_panel_hit(panel, px(-1), py(10)));
  EXPECT_FALSE(corva_rig_panel_hit(panel, px(421), py(10)));
  Click(px(kMuteX), py(RowY(3)));
  ASSERT_EQ(rig.edits.size(), 1u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditMuted);
  EXPECT_EQ(rig.edits[0].input, 3);
}

TEST_F(RigPanel, OutsideChangesGlideButDragsShowAtOnce) {
  frame.reduce_motion = 0;
  Tick();
  const float from = corva_rig_gain_to_pos(1.0f);
  Strip(0).gain = corva_rig_pos_to_gain(0.25f);  // changed by another application
  Tick();
  // 0.05 s into the glide the value lies clearly between both ends; by 0.13 s it has arrived.
  const float mid = rp_glide_value(&panel->gain[0], frame.now + 0.05);
  EXPECT_LT(mid, from - 0.05f);
  EXPECT_GT(mid, 0.25f + 0.05f);
  EXPECT_NEAR(rp_glide_value(&panel->gain[0], frame.now + 0.13), 0.25f, 1e-4);
  Tick(0.2);
  Send(CORVA_EV_MOVE, kFaderX, RowY(0));
  Send(CORVA_EV_DOWN, kFaderX, RowY(0), 1);
  Send(CORVA_EV_MOVE, kFaderX + 20, RowY(0), 1);
  Tick();
  EXPECT_NEAR(rp_glide_value(&panel->gain[0], frame.now), corva_rig_gain_to_pos(Strip(0).gain), 1e-4)
      << "a dragged fader follows the pointer without a glide";
  Send(CORVA_EV_UP, kFaderX + 20, RowY(0), 1);
}

// --- wheel -----------------------------------------------------------------------------------------

TEST_F(RigPanel, PanWheelStopsAtCentre) {
  // A step is 0.05, or 0.01 with Shift. The centre stops a step that would pass it, but a step
  // that starts there moves on, and the ends cut: 0.98 + 0.05 gives 1.
  struct Case {
    float pan, dy;
    bool precise;
    uint32_t mods;
    float want;
  } cases[] = {
      {-0.02f, 1, false, 0, 0.0f},        // would cross to +0.03
      {0.02f, -1, false, 0, 0.0f},
      {0.0f, 1, false, 0, 0.05f},
      {0.0f, 0.3f, false, 0, 0.05f},      // a notched wheel always makes a step
      {0.0f, 25, true, 0, 0.10f},         // precise: 2.5 steps, two whole ones
      {0.0f, -1, false, CORVA_MOD_SHIFT, -0.01f},
      {0.98f, 1, false, 0, 1.0f},
  };
  for (const Case& c : cases) {
    Strip(0).pan = c.pan;
    // The precise case leaves half a step behind, which would otherwise carry over to the next
    // case.
    panel->wheel_acc = 0;
    rig.edits.clear();
    Send(CORVA_EV_MOVE, kPanX, RowY(0));
    EXPECT_TRUE(Wheel(kPanX, RowY(0), c.dy, c.precise, c.mods));
    ASSERT_EQ(rig.edits.size(), 1u) << c.pan << " " << c.dy;
    EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditPan);
    EXPECT_NEAR(rig.edits[0].value, c.want, 1e-5) << c.pan << " " << c.dy;
  }
  // A precise wheel makes no step until a whole one has gathered.
  rig.edits.clear();
  // Ten precise units make a step: 4 gives 0.4 and no edit, 7 more gives 1.1 and one edit.
  Wheel(kPanX, RowY(0), 4, true);
  EXPECT_TRUE(rig.edits.empty());
  Wheel(kPanX, RowY(0), 7, true);
  EXPECT_EQ(rig.edits.size(), 1u);
}

TEST_F(RigPanel, WheelScrollsLongListsUntilRestingOnAFader) {
  Device(40);
  Tick();
  ASSERT_GT(panel->overflow, 0.5f);
  Send(CORVA_EV_MOVE, kFaderX, RowY(0));
  Wheel(kFaderX, RowY(0), -1);
  EXPECT_FLOAT_EQ(panel->scroll_target, 34) << "a fresh hover scrolls";
  EXPECT_TRUE(rig.edits.empty());
  EXPECT_EQ(corva_rig_panel_take_request(panel), kCorvaRigPanelViewChanged);
  Tick(0.5);  // the scroll shows at once with reduced motion; rows moved up one pitch
  EXPECT_FLOAT_EQ(panel->rows[1].y, RowY(0) - 16);
  Send(CORVA_EV_MOVE, kFaderX, RowY(2));  // a new fader: its rest starts now
  Wheel(kFaderX, RowY(2), -1);
  EXPECT_FLOAT_EQ(panel->scroll_target, 68);
  EXPECT_TRUE(rig.edits.empty());
  frame.now += 0.3;  // rested 0.25 s but scrolled less than 0.4 s ago
  Wheel(kFaderX, RowY(2), 1);
  EXPECT_FLOAT_EQ(panel->scroll_target, 34) << "within 0.4 s of a scroll the wheel keeps scrolling";
  frame.now += 0.5;
  Send(CORVA_EV_MOVE, kFaderX + 1, RowY(2));  // same fader: the rest goes on
  // Brings the rows to the scroll target of 34 without using up time, so the next move aims at the
  // new layout.
  Tick(0);
  Send(CORVA_EV_MOVE, kFaderX, RowY(1));
  // The pointer has now been on this fader for 0.3 s and the last scroll was 0.8 s ago, so both
  // limits, 0.25 s and 0.4 s, are passed and the wheel edits.
  frame.now += 0.3;
  Wheel(kFaderX, RowY(1), 1);
  ASSERT_EQ(rig.edits.size(), 1u) << "resting on a fader turns the wheel into a nudge";
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditNudge);
  EXPECT_FLOAT_EQ(rig.edits[0].value, 0.5f);
  EXPECT_FLOAT_EQ(panel->scroll_target, 34);
}

// --- keys ------------------------------------------------------------------------------------------

TEST_F(RigPanel, SceneKeysAndSwallowedText) {
  // Digit 3 picks scene index 2. A typed key is followed by its text, so the panel remembers to
  // take one text event, and the next one is let through.
  EXPECT_TRUE(Key(CORVA_KEY_0 + 3));
  EXPECT_TRUE(Text("3")) << "the digit's text is the panel's";
  EXPECT_FALSE(Text("3")) << "only once";
  // The keypad digit acts like the one in the main row. Scene 0 still plays because FakeRig
  // ignores scene edits, so it is the source of the copy.
  EXPECT_TRUE(Key(CORVA_KEY_KP_0 + 2, CORVA_MOD_SHIFT));
  EXPECT_TRUE(Key(CORVA_KEY_0 + 2, 0, true));  // a repeat does nothing
  EXPECT_TRUE(Key(CORVA_KEY_0 + 2, 0, false, CORVA_EV_KEY_UP));
  // There are four scenes, so 5 is not the panel's key, and a digit with Control is left to
  // others.
  EXPECT_FALSE(Key(CORVA_KEY_0 + 5));
  EXPECT_FALSE(Key(CORVA_KEY_0 + 1, CORVA_MOD_CONTROL));
  ASSERT_EQ(rig.edits.size(), 2u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditScene);
  EXPECT_EQ(rig.edits[0].input, 2);
  EXPECT_EQ(rig.edits[1].kind, kCorvaRigEditCopyScene);
  EXPECT_EQ(rig.edits[1].input, 0);
  EXPECT_EQ(rig.edits[1].other, 1);
  // Without the group the key is not the panel's; a read-only rig swallows but does not edit.
  frame.keys = 30;
  EXPECT_FALSE(Key(CORVA_KEY_0 + 2));
  frame.keys = 31;
  rig.status.state = kCorvaRigReadOnly;
  EXPECT_TRUE(Key(CORVA_KEY_0 + 2));
  EXPECT_TRUE(Text("2"));
  EXPECT_EQ(rig.edits.size(), 2u);
}

TEST_F(RigPanel, ArrowsEnterAndEscape) {
  Strip(2).link = 1;  // input 3 is folded into the pair
  Tick();
  CorvaRigPanelView v{};
  auto picked = [&] {
    corva_rig_panel_get_view(panel, &v);
    return v.picked;
  };
  EXPECT_TRUE(Key(CORVA_KEY_DOWN));
  EXPECT_EQ(picked(), 0);
  Key(CORVA_KEY_DOWN);
  Key(CORVA_KEY_DOWN);
  Key(CORVA_KEY_DOWN);
  EXPECT_EQ(picked(), 4) << "the folded partner is skipped";
  Key(CORVA_KEY_UP);
  EXPECT_EQ(picked(), 2);
  for (int i = 0; i < 20; i++) Key(CORVA_KEY_DOWN);
  EXPECT_EQ(picked(), 7) << "stops at the last row";
  EXPECT_TRUE(Key(CORVA_KEY_LEFT));
  // An arrow nudges by 0.5 and with Shift by 3. FakeRig just logs nudges, so the gain itself stays
  // put.
  EXPECT_TRUE(Key(CORVA_KEY_RIGHT, CORVA_MOD_SHIFT));
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  EXPECT_TRUE(Key(CORVA_KEY_ENTER, 0, true));  // repeats don't toggle again
  ASSERT_EQ(rig.edits.size(), 3u);
  EXPECT_EQ(rig.edits[0].kind, kCorvaRigEditNudge);
  EXPECT_FLOAT_EQ(rig.edits[0].value, -0.5f);
  EXPECT_FLOAT_EQ(rig.edits[1].value, 3.0f);
  EXPECT_EQ(rig.edits[2].kind, kCorvaRigEditMuted);
  EXPECT_EQ(rig.edits[2].input, 7);
  EXPECT_EQ(rig.edits[2].flag, 1);
  corva_rig_panel_take_request(panel);
  EXPECT_TRUE(Key(CORVA_KEY_ESCAPE, 0, true));
  EXPECT_EQ(corva_rig_panel_take_request(panel), 0);
  EXPECT_TRUE(Key(CORVA_KEY_ESCAPE));
  EXPECT_EQ(corva_rig_panel_take_request(panel), kCorvaRigPanelClose);
  EXPECT_EQ(corva_rig_panel_take_request(panel), 0);
}

TEST_F(RigPanel, EnterPicksTheFirstRowWhenNoneIs) {
  // With nothing picked, Return acts on row 0 instead of doing nothing.
  Key(CORVA_KEY_RETURN);
  ASSERT_EQ(rig.edits.size(), 1u);
  EXPECT_EQ(rig.edits[0].input, 0);
}

TEST_F(RigPanel, DownScrollsThePickedRowIntoView) {
  Device(40);
  Tick();
  for (int i = 0; i < 12; i++) Key(CORVA_KEY_DOWN);  // input 11: its bottom + 8 lies below the view
  // Row 11 starts at 374; 374 + 42 - 368 = 48 is the least scroll that shows it with its margin.
  EXPECT_FLOAT_EQ(panel->scroll_target, 11 * 34 + 42 - 368);
  Tick();
  for (int i = 0; i < 12; i++) Key(CORVA_KEY_UP);
  EXPECT_FLOAT_EQ(panel->scroll_target, 0);
}

// --- output lane ------------------------------------------------------------------------------------

struct FakeOutputs {
  std::vector<std::string> names{"Speakers", "Phones"};
  std::string current = "Phones";
  uint8_t automatic = 0;
  bool accept = false;
  std::vector<std::string> picks;
};

TEST_F(RigPanel, OutputMenuAndRefusedPick) {
  FakeOutputs fo;
  CorvaRigPanelOutput out{};
  out.list = [](void* u, char (*names)[128], int room) {
    auto* f = static_cast<FakeOutputs*>(u);
    int n = 0;
    for (; n < room && n < (int)f->names.size(); n++) strcpy(names[n], f->names[n].c_str());
    return n;
  };
  out.current = [](void* u) { return static_cast<FakeOutputs*>(u)->current.c_str(); };
  out.automatic = [](void* u) { return static_cast<FakeOutputs*>(u)->automatic; };
  out.pick = [](void* u, const char* name) -> uint8_t {
    auto* f = static_cast<FakeOutputs*>(u);
    f->picks.push_back(name);
    return f->accept;
  };
  out.user = &fo;
  corva_rig_panel_set_output(panel, &out);
  Tick();
  // The lane's y is 122 more than the list's height, here 400, so the clicks at 410 land on it.
  ASSERT_FLOAT_EQ(panel->out.y, 278 + 122);
  Click(200, 410);
  ASSERT_TRUE(corva_menu_is_open(&panel->menu));
  ASSERT_EQ(panel->menu.count, 3);
  EXPECT_STREQ(panel->menu.rows[0].label, "AUTO");
  EXPECT_FALSE(panel->menu.rows[0].ticked);
  EXPECT_TRUE(panel->menu.rows[2].ticked);
  // While the menu is open the arrows move in it and not among the rows. The first step lands on
  // AUTO, so two steps reach Speakers here, and the single step further down picks AUTO.
  EXPECT_TRUE(Key(CORVA_KEY_DOWN));
  Key(CORVA_KEY_DOWN);
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  ASSERT_EQ(fo.picks.size(), 1u);
  EXPECT_EQ(fo.picks[0], "Speakers");
  EXPECT_EQ(Status(), "OUTPUT REFUSED - KEPT OLD");
  Send(CORVA_EV_MOVE, kFaderX, RowY(0));  // a hovered row does not outrank it
  EXPECT_EQ(Status(), "OUTPUT REFUSED - KEPT OLD");
  frame.now += 2.6;
  EXPECT_NE(Status(), "OUTPUT REFUSED - KEPT OLD");
  // With the system's choice in force, AUTO is ticked and picking it sends the empty name.
  fo.automatic = 1;
  fo.accept = true;
  frame.now += 1;
  Click(200, 410);
  EXPECT_TRUE(panel->menu.rows[0].ticked);
  EXPECT_FALSE(panel->menu.rows[2].ticked);
  Key(CORVA_KEY_DOWN);
  Key(CORVA_KEY_RETURN);
  ASSERT_EQ(fo.picks.size(), 2u);
  EXPECT_EQ(fo.picks[1], "");
  EXPECT_NE(Status(), "OUTPUT REFUSED - KEPT OLD");
}

// --- drawer ---------------------------------------------------------------------------------------

TEST_F(RigPanel, OpenCloseAndClosedPanelsIgnoreEvents) {
  CorvaRigPanel* p = panel;
  frame.reduce_motion = 0;
  Tick(1.0);  // fully arrived
  // Level 12 is fully shown and 0 is gone. Arriving takes 0.03 s a level, so a second is plenty.
  EXPECT_EQ(rp_arrival_level(p, frame.now, 0), 12);
  corva_rig_panel_close(p, frame.now);
  EXPECT_FALSE(corva_rig_panel_is_open(p));
  EXPECT_TRUE(corva_rig_panel_is_visible(p)) << "visible while it dissolves out";
  EXPECT_FALSE(Click(kFaderX, RowY(0)));
  EXPECT_FALSE(Key(CORVA_KEY_ESCAPE));
  EXPECT_TRUE(rig.edits.empty());
  // Reopened 0.1 s into the close (five steps of 0.02 s gone), the dissolve goes on from level 7.
  const double at = frame.now + 0.1;
  // Closing runs at 0.02 s a level, so 12 - 5 = 7 is where the reopening starts. Going up at 0.03
  // s a level, 0.09 s later it stands at 10.
  corva_rig_panel_open(p, at);
  EXPECT_EQ(rp_arrival_level(p, at, 0), 7);
  EXPECT_EQ(rp_arrival_level(p, at + 0.09, 0), 10);
  // Closed again at level 7, it is gone after seven more steps.
  corva_rig_panel_close(p, at);
  EXPECT_EQ(rp_arrival_level(p, at, 0), 7);
  // Six steps are gone after 0.12 s, leaving level 1; the seventh at 0.14 s ends it, which the
  // update at 0.15 s sees.
  frame.now = at + 0.12;
  rp_update(p, &frame);
  EXPECT_TRUE(corva_rig_panel_is_visible(p));
  frame.now = at + 0.15;
  rp_update(p, &frame);
  EXPECT_FALSE(corva_rig_panel_is_visible(p));
  // Reduced motion closes at once.
  frame.reduce_motion = 1;
  corva_rig_panel_open(p, frame.now);
  Tick();
  corva_rig_panel_close(p, frame.now);
  EXPECT_FALSE(corva_rig_panel_is_visible(p));
}

// --- style -------------------------------------------------------------------------------------------

TEST_F(RigPanel, StyleAccentFallsBack) {
  // Slot 5 is the accent and slot 6 the colour that takes its place when the accent comes too near
  // the clip colour (9), the warning colour (10) or the amber, or is too dark for the lanes.
  CorvaRigPanelStyle base;
  corva_rig_panel_style_default(&base);
  const float standby[4] = {0.2f, 0.6f, 0.9f, 1};
  memcpy(base.c[6], standby, sizeof standby);
  struct Case {
    const char* what;
    float accent[4];
    bool replaced;
  } cases[] = {
      {"a usable accent stays", {0.95f, 0.95f, 0.6f, 1}, false},
      {"equal to the clip colour", {base.c[9][0], base.c[9][1], base.c[9][2], 1}, true},
      {"near the warning colour", {base.c[10][0] + 0.05f, base.c[10][1], base.c[10][2], 1}, true},
      {"equal to the amber", {0.9f, 0.72f, 0.28f, 1}, true},
      {"too dark on the lanes", {0.1f, 0.1f, 0.12f, 1}, true},
  };
  for (const Case& c : cases) {
    CorvaRigPanelStyle s = base;
    memcpy(s.c[5], c.accent, sizeof c.accent);
    corva_rig_panel_set_style(panel, &s);
    const float* want = c.replaced ? standby : c.accent;
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(panel->style.c[5][k], want[k]) << c.what;
  }
  corva_rig_panel_set_style(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->style.c[7][3], 0.95f);
  // The sRGB channels are made linear before weighting: 0.2, 0.6 and 0.9 become 0.0331, 0.3185 and
  // 0.7874, and the sum is about 0.292.
  EXPECT_NEAR(rp_luminance(standby), 0.2126 * 0.0331 + 0.7152 * 0.3185 + 0.0722 * 0.7874, 1e-3);
}

// --- texts -----------------------------------------------------------------------------------------

TEST(RigPanelText, GainRatePanAndFallback) {
  char out[64];
  // The sign follows the rounded value: 0.9995 is about -0.004 dB and shows as a plain 0.0. Zero,
  // negative and very small gains such as 1e-11, about -220 dB, show as OFF. The minus is the
  // character U+2212, not a hyphen.
  struct Db {
    float gain;
    const char* text;
  } dbs[] = {{1.0f, "0.0 DB"}, {0.5f, "\u22126.0 DB"}, {2.0f, "+6.0 DB"}, {0.0f, "OFF"}, {-1.0f, "OFF"},
             {0.9995f, "0.0 DB"}, {1e-11f, "OFF"}};
  for (const Db& d : dbs) {
    rp_fmt_db(d.gain, out, sizeof out);
    EXPECT_STREQ(out, d.text) << d.gain;
  }
  // One decimal, dropped when it is zero: 22050 gives 22.1, while 48005 rounds to 48.0 and shows
  // as 48.
  struct Rate {
    double rate;
    const char* text;
  } rates[] = {{44100, "44.1 KHZ"}, {48000, "48 KHZ"}, {96000, "96 KHZ"}, {22050, "22.1 KHZ"}, {48005, "48 KHZ"}};
  for (const Rate& r : rates) {
    rp_rate_text(r.rate, out, sizeof out);
    EXPECT_STREQ(out, r.text) << r.rate;
  }
  // Pan is a rounded percentage, so -0.256 gives L 26, and 0.004 rounds to 0 and counts as centre.
  // A linked pair says BAL instead of PAN.
  struct Pan {
    float pan;
    bool pair;
    const char* text;
  } pans[] = {{-0.256f, false, "PAN L 26"}, {0.004f, false, "PAN C"}, {0.5f, true, "BAL R 50"}, {0.0f, true, "BAL C"},
              {-1.0f, false, "PAN L 100"}};
  for (const Pan& p : pans) {
    rp_pan_text(p.pan, p.pair, out, sizeof out);
    EXPECT_STREQ(out, p.text) << p.pan;
  }
  // These are the inputs named in the loading text as playing meanwhile: a pair, or a single one
  // where the device has no second.
  rp_fallback_inputs("alsa", 8, out, sizeof out);
  EXPECT_STREQ(out, "1-2");
  rp_fallback_inputs("alsa", 1, out, sizeof out);
  EXPECT_STREQ(out, "1");
  rp_fallback_inputs("asio", 1, out, sizeof out);
  EXPECT_STREQ(out, "1");
}

TEST_F(RigPanel, InfoAndRowTexts) {
  char out[200];
  // Twelve channels against eight inputs gives 8/12; when both are 8 later, a single number is
  // enough. A rate of 0 is left out of the text.
  rig.status.channels = 12;
  rig.status.rate = 44100;
  strcpy(rig.status.api, "wdmks");
  rp_refresh(panel);
  rp_info_text(&panel->status, out, sizeof out);
  EXPECT_STREQ(out, "8/12 IN \u00B7 44.1 KHZ \u00B7 WDM-KS");
  rig.status.rate = 0;
  strcpy(rig.status.api, "alsa");
  rig.status.channels = 8;
  rp_refresh(panel);
  rp_info_text(&panel->status, out, sizeof out);
  EXPECT_STREQ(out, "8 IN \u00B7 ALSA");

  rig.names = {"Mic left", "", "Keys"};
  Strip(0).pan = -0.256f;
  Strip(1).muted = 1;
  Strip(2).link = 1;
  Strip(2).gain = 0.5f;
  rig.meters.count = 8;
  rig.meters.bad[3] = 1;
  Tick();
  // The ending depends on the part under the pointer: pan or balance on the pan control, gain in
  // dB on the fader or the bare row. MUTED or, on the clip lamp, a latched fault takes its place,
  // and an input without a name skips that piece.
  struct Case {
    int input, part;
    const char* text;
  } cases[] = {
      {0, kRpPan, "1 \u00B7 MIC LEFT \u00B7 PAN L 26"},
      {0, kRpFader, "1 \u00B7 MIC LEFT \u00B7 0.0 DB"},
      {1, kRpMute, "2 \u00B7 MUTED"},
      {1, kRpClip, "2 \u00B7 MUTED"},
      {2, kRpPan, "3-4 \u00B7 KEYS \u00B7 BAL C"},
      {2, kRpClip, "3-4 \u00B7 KEYS \u00B7 BAD SAMPLES"},  // the partner's latch counts
      {2, kRpRowHit, "3-4 \u00B7 KEYS \u00B7 \u22126.0 DB"},
  };
  for (const Case& c : cases) {
    rp_row_text(panel, c.input, c.part, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.input << "/" << c.part;
  }
  // bad[3] is still set, so this shows that a clip outranks bad samples.
  rig.meters.clip[2] = 1;
  rp_refresh_meters(panel);
  rp_row_text(panel, 2, kRpClip, out, sizeof out);
  EXPECT_STREQ(out, "3-4 \u00B7 KEYS \u00B7 CLIPPED");
}

TEST_F(RigPanel, StatusLineInPriorityOrder) {
  // Each case adds one condition on top of everything below it in the list, so each row of the
  // table must outrank all the rows after it.
  struct Case {
    const char* text;
    void (*apply)(RigPanel*);
  };
  // The steps run from first to last and their conditions pile up, so a text must win over those
  // above it, and the refused output at the end ranks highest. The rig state is one field, so a
  // later state replaces an earlier one.
  const Case cases[] = {
      {"\u2726 SAVING\u2026", [](RigPanel* t) { t->rig.status.busy = 1; }},
      {"ONLY 8 OF 10 INPUTS OPENED", [](RigPanel* t) { t->rig.status.channels = 10; }},
      {"RIG DOESN'T MATCH THE STREAM", [](RigPanel* t) { t->rig.status.mismatch = 1; }},
      {"ALL INPUTS MUTED - NOTHING WILL RECORD", [](RigPanel* t) { t->rig.status.all_muted = 1; }},
      {"\u25CC LOADING RIG\u2026", [](RigPanel* t) { t->rig.status.state = kCorvaRigLoading; }},
      {"\u25CC LOADING RIG - PLAYING 1-2 MEANWHILE", [](RigPanel* t) { t->rig.status.no_rig = 1; }},
      {"\u25CC NO INTERFACE", [](RigPanel* t) { t->rig.status.state = kCorvaRigUnbound; }},
      {"CAN'T READ THE RIG FILE - CHANGES STAY IN THIS SESSION", [](RigPanel* t) { t->rig.status.fresh = 1; }},
      {"\u2717 COULDN'T SAVE - RETRYING", [](RigPanel* t) { t->rig.status.save_failed = 1; }},
      {"\u2717 COULDN'T SAVE - DISK FULL", [](RigPanel* t) { strcpy(t->rig.status.save_error, "disk full"); }},
      {"\u25A0 READ ONLY - MADE BY A NEWER APP", [](RigPanel* t) { t->rig.status.state = kCorvaRigReadOnly; }},
      {"Desk", [](RigPanel* t) {
         // At 360 the panel is no longer wide, and hovering the title brings the device name here.
         // The Tick comes before the move, so the pointer meets the narrow layout.
         t->frame.w = 360;
         t->Tick();
         t->Send(CORVA_EV_MOVE, 250, 20);
       }},
      {"BUS \u00B7 0.0 DB \u00B7 OVER", [](RigPanel* t) {
         t->rig.meters.bus_clip = 1;
         t->Send(CORVA_EV_MOVE, 40, 350);
         t->Tick();
       }},
      {"1 \u00B7 0.0 DB", [](RigPanel* t) { t->Send(CORVA_EV_MOVE, 20, RowY(0)); }},
      {"\u2727 CHANGED IN OTHERAPP", [](RigPanel* t) {
         strcpy(t->rig.status.changed_by, "otherapp");
         t->rig.status.changed_at = t->frame.now;
       }},
      {"OUTPUT REFUSED - KEPT OLD", [](RigPanel* t) { t->panel->refused_at = t->frame.now - 1; }},
  };
  EXPECT_EQ(Status(), "");
  for (const Case& c : cases) {
    c.apply(this);
    rp_refresh(panel);
    EXPECT_EQ(Status(), c.text);
  }
  // A fader drag hides another application's change.
  panel->refused_at = -1e9;
  // Back to the full width and an editable rig, as a press on a read-only one starts no drag. The
  // save error and the recent outside change stay set.
  frame.w = 420;
  rig.status.state = kCorvaRigEditable;
  rig.status.no_rig = 0;
  Tick();
  Send(CORVA_EV_MOVE, kFaderX, RowY(1));
  Send(CORVA_EV_DOWN, kFaderX, RowY(1), 1);
  rp_refresh(panel);
  EXPECT_EQ(Status(), "2 \u00B7 0.0 DB");
  // Three seconds let the outside change run out. With the pointer on the status line no row text
  // is left, and the save error is the strongest condition still set.
  frame.now += 3;
  Send(CORVA_EV_UP, kFaderX, RowY(1), 1);
  Send(CORVA_EV_MOVE, 20, 500);
  EXPECT_EQ(Status(), "\u2717 COULDN'T SAVE - DISK FULL");
}

TEST_F(RigPanel, SavingMarkStandsBesideOtherTexts) {
  rig.status.busy = 1;
  // Ten channels for eight inputs brings a text that outranks saving, so saving is shown by the
  // mark beside it.
  rig.status.channels = 10;
  rp_refresh(panel);
  char out[200];
  int colour = 0;
  bool mark = false;
  rp_status_text(panel, frame.now, out, sizeof out, &colour, &mark);
  EXPECT_TRUE(mark);
  EXPECT_EQ(colour, 10);
  rig.status.channels = 8;
  rp_refresh(panel);
  rp_status_text(panel, frame.now, out, sizeof out, &colour, &mark);
  EXPECT_FALSE(mark) << "the saving text itself needs no mark";
  EXPECT_EQ(colour, 3);
}

// frame.keys holds the groups as bits: 16 is the highest of the five in 31. Tabs separate the
// pieces of a key legend.
TEST(RigPanelKeys, LegendTable) {
  EXPECT_STREQ(CORVA_RIG_PANEL_KEYS[1].keys, "SHIFT\t1\t..\t4");
  EXPECT_STREQ(CORVA_RIG_PANEL_KEYS[4].symbol, "\u25CC");
  EXPECT_EQ(CORVA_RIG_PANEL_KEYS[5].group, 16);
}

}  // namespace
