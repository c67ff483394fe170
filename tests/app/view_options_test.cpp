// The SETTINGS page of the OPTIONS pane: the listed rows with their sections, groups and value
// texts, the layout (heads, explanations by pane height, scrolling the focused row into view), the
// keys (focus walking, stepping real rows, Enter, Escape, D, the STATE page), the pointer (focus
// then use, chips, right click), the folder chooser through a stand-in zenity read while frames go
// on (answer, cancel, none installed), and the page drawn offscreen into a PNG.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app_record_fixture.h"
#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_png.h"
#include "corva_theme.h"
#include "hask_compat.h"
#include "hask_view_options.h"
#include "kit/draw_fixture.h"

using app_test::AppRecord;

namespace {

// Builds a zeroed key-down event and fills in only the code and the modifiers, so every other
// field reads 0 in these tests.
CorvaEvent key(int code, uint32_t mods = 0) {
  CorvaEvent e{};
  e.type = CORVA_EV_KEY_DOWN;
  e.key = code;
  e.mods = mods;
  return e;
}
// Relies on the letter key codes being consecutive: A + 3 counts A, B, C, D.
constexpr int kKeyD = CORVA_KEY_A + 3;

// Button 1 is the plain click in the tests below and button 2 the right click. The event carries
// no position; callers pass x and y beside it.
CorvaEvent press(int button) {
  CorvaEvent e{};
  e.type = CORVA_EV_DOWN;
  e.button = button;
  e.clicks = 1;
  return e;
}

// A record with the page as a freshly opened pane leaves it.
class ViewOptions : public ::testing::Test {
 protected:
  // The page state behind opt_view() and optv_page() belongs to no record, so it outlives a test.
  // Resetting it here and again in the destructor keeps one test's focus, scroll or hover out of
  // the next.
  explicit ViewOptions(bool headless = true) : app_(headless) { optv_reset(); }
  ~ViewOptions() override { optv_reset(); }
  // Returns what optv_key returns: true when the page took the key, false when it is left to the
  // caller. Several tests check this result as well as the effect.
  bool Key(int code, uint32_t mods = 0) {
    const CorvaEvent e = key(code, mods);
    return optv_key(app_.get(), &e);
  }
  int focus() const { return opt_view()->focus; }
  AppRecord app_;
};

// ---------------------------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------------------------

TEST(ViewOptionsRows, ThePageListsItsRowsInOrderWithSectionsAndGroups) {
  // The array is sized by kOptOrderCount, not by its initialisers. A row added to the order but
  // not here leaves a zeroed entry with a null label, which fails the label check; a surplus entry
  // does not compile.
  struct Row {
    int id;
    const char* label;
    const char* section;
    const char* group;  // null: none
    // Number of choices drawn as chips, 0 for a row that shows a value text instead. Colour rows
    // have 11: choice 0 for the default plus colours 1 to 10.
    int chips;
  } rows[kOptOrderCount] = {
      {7, "THEME", "THEME", nullptr, 2},
      {0, "INPUT DEVICE", "AUDIO", nullptr, 0},
      {1, "INPUTS", "AUDIO", nullptr, 0},
      {4, "SAMPLE RATE", "AUDIO", nullptr, 0},
      {5, "BUFFER", "AUDIO", nullptr, 0},
      {6, "BIT DEPTH", "AUDIO", nullptr, 0},
      {14, "BROADCAST", "SOUND", nullptr, 0},
      {21, "TAILNET PEERS", "SOUND", nullptr, 0},
      {15, "REMOTE CONTROL", "SOUND", nullptr, 0},
      {8, "SCOPE WATERFALL", "VISUALIZER", nullptr, 0},
      {9, "WAVEFORM", "VISUALIZER", nullptr, 3},
      {10, "LINE PX", "VISUALIZER", nullptr, 0},
      {11, "TIE", "VISUALIZER", nullptr, 0},
      {28, "WALL SOURCE", "VISUALIZER", nullptr, 3},
      {41, "VISUAL BACKGROUND", "VISUALIZER", "BACKGROUND AND SURFACES", 11},
      {29, "VISUAL SURFACE", "VISUALIZER", "BACKGROUND AND SURFACES", 11},
      {30, "WATERFALL COLOR", "VISUALIZER", "WALLS", 11},
      {37, "CORRIDOR TOP LIGHT", "VISUALIZER", "WALLS", 11},
      {38, "CORRIDOR BOTTOM LIGHT", "VISUALIZER", "WALLS", 11},
      {39, "SKY FIRST LAYER", "VISUALIZER", "SKY", 11},
      {40, "SKY SECOND LAYER", "VISUALIZER", "SKY", 11},
      {46, "FLOOR COLOR", "VISUALIZER", "FLOOR", 11},
      {36, "FLOOR GLOW", "VISUALIZER", "FLOOR", 11},
      {45, "STAGE SPOTLIGHTS", "VISUALIZER", "LIGHTING AND HIGHLIGHTS", 11},
      {35, "HIGHLIGHTS", "VISUALIZER", "LIGHTING AND HIGHLIGHTS", 11},
      {31, "WAVEFORM QUIET", "VISUALIZER", "WAVEFORM STATES", 11},
      {32, "WAVEFORM THRESHOLD", "VISUALIZER", "WAVEFORM STATES", 11},
      {33, "WAVEFORM TRIGGER", "VISUALIZER", "WAVEFORM STATES", 11},
      {34, "WAVEFORM RECORDING", "VISUALIZER", "WAVEFORM STATES", 11},
      {42, "THRESHOLD LINE", "VISUALIZER", "GATE AND DETECTOR", 11},
      {43, "GATE OUT LINE", "VISUALIZER", "GATE AND DETECTOR", 11},
      {44, "LIVE DETECTOR", "VISUALIZER", "GATE AND DETECTOR", 11},
      {16, "ROOT", "LIBRARY", nullptr, 0},
      {17, "LANDING", "LIBRARY", nullptr, 0},
      {18, "OPEN FOLDER", "LIBRARY", nullptr, 0},
      {19, "WORDS", "LIBRARY", nullptr, 0},
      {20, "LOOP FADE", "LIBRARY", nullptr, 0},
      {23, "HOW IT WORKS", "MORE", nullptr, 0},
      {24, "KEYS", "MORE", nullptr, 0},
      {25, "TRAINING", "MORE", nullptr, 0},
      {26, "WHAT'S NEW", "MORE", nullptr, 0},
  };
  // The position runs through kOptOrder, while labels, sections, groups and chips are looked up by
  // id. Reordering the page therefore changes only the order of this table, not the ids in it.
  for (int pos = 0; pos < kOptOrderCount; pos++) {
    const Row& r = rows[pos];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.id, kOptOrder[pos]) << "position " << pos;
    EXPECT_STREQ(r.label, kOptionRows[r.id]);
    EXPECT_STREQ(r.section, opt_section(r.id));
    if (r.group)
      EXPECT_STREQ(r.group, opt_color_group(r.id));
    else
      EXPECT_EQ(nullptr, opt_color_group(r.id));
    EXPECT_EQ(r.chips, opt_chip_count(r.id));
  }
  // The rows only the remote control reaches.
  for (int id : {2, 3, 12, 13, 22, 27})
    for (int pos = 0; pos < kOptOrderCount; pos++) EXPECT_NE(id, kOptOrder[pos]) << id;
  // Rows missing from the page order still belong to a section, so a lookup by id must keep
  // working for them.
  EXPECT_STREQ("MORE", opt_section(22));
  EXPECT_STREQ("SOUND", opt_section(12));
  // 46 is the highest id in the table above; 47 has no section and gives null.
  EXPECT_EQ(nullptr, opt_section(47));
  // Explanations: the colour rows share one, WALL SOURCE its own, VISUALIZER none.
  EXPECT_STREQ("Choose a color below. D restores this part's default.", opt_desc(40));
  EXPECT_STREQ("Audio feeding the walls. All combines inputs and library playback.", opt_desc(28));
  EXPECT_EQ(nullptr, opt_desc(27));
  EXPECT_STREQ("Opens the last session you recorded in Finder", opt_desc(18));
}

TEST_F(ViewOptions, ValueTextsReadTheSettingsAndTheLibrary) {
  // One record serves all the cases, so the settings below are chosen not to disturb each other.
  // The long root is cut to "..." and its last 18 characters: "...g-album-name/takes".
  HaskAppState* a = app_.get();
  const std::string root = "/home/someone/projects/a-rather-long-album-name/takes";
  snprintf(a->library.root, sizeof a->library.root, "%s", root.c_str());
  a->library.count = 7;
  // With wave_px 1 and loop_fade 9 the stored numbers are at or past the edge of what the rows
  // offer, so the texts show how such values are read, not merely printed.
  a->settings.wave_px = 1;
  a->settings.loop_fade = 9;
  a->settings.bit_depth = 24;
  // Colour rows map to slots by subtracting OPT_COLOR_FIRST. Row 29 is slot 0, so row 41 is slot
  // 12, and choice 8 there reads BLUE.
  a->settings.vis_color[41 - OPT_COLOR_FIRST] = 8;
  a->settings.peers_tailnet = 0;
  snprintf(a->settings.peers, sizeof a->settings.peers, "studio-mac");
  struct Case {
    const char* what;
    int id;
    float width;
    // Chip under the pointer, or -1 for none. A hovered chip wins over the stored choice: with 8
    // stored, chip 10 gives PINK, not BLUE.
    int chip;
    std::string before;  // last_session
    std::string want;
  } cases[] = {
      {"line px below 2 reads 1", OPT_LINE_PX, 520, -1, "", "1 PX"},
      {"a loop fade out of range reads 10 MS", OPT_LOOP_FADE, 520, -1, "", "10 MS"},
      {"bit depth", OPT_BIT_DEPTH, 520, -1, "", "24-BIT"},
      {"colour row names its choice", 41, 520, -1, "", "BLUE"},
      {"colour row names the chip under the pointer", 41, 520, 10, "", "PINK"},
      {"root keeps its last characters in a narrow list", OPT_ROOT, 520, -1, "",
       "..." + root.substr(root.size() - 18)},
      {"root shows whole below 344 points", OPT_ROOT, 300, -1, "", root},
      {"open folder without a session", OPT_OPEN_FOLDER, 520, -1, "", "ENTER - 7 HASKS"},
      {"open folder names the session after /hask/", OPT_OPEN_FOLDER, 520, -1, "/m/hask/2026-01-02/s1",
       "ENTER - 2026-01-02/s1   (7 HASKS)"},
      {"tailnet off with hosts in the settings", OPT_TAILNET, 520, -1, "", "OFF   + HASK.INI HOSTS"},
      {"no transcriber", OPT_WORDS, 520, -1, "", "NO TRANSCRIBER"},
      {"no INPUTS panel", OPT_INPUTS, 520, -1, "", "NOT AVAILABLE"},
      {"nothing done yet", OPT_TRAINING, 520, -1, "", "0 / "},
      {"the running version", OPT_WHATS_NEW, 520, -1, "", "1.4.0   2026-10-18"},
      {"landing unset", OPT_LANDING, 520, -1, "", "hask"},
      {"a chip row has no value", OPT_THEME, 520, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written for every case, including the empty ones, so a session path set by one case does not
    // carry over into the next.
    snprintf(a->last_session, sizeof a->last_session, "%s", c.before.c_str());
    char out[256];
    opt_value_text(a, c.id, c.width, c.chip, out, sizeof out);
    // Only the start is compared for TRAINING, since the total after the slash is not fixed by
    // this test. A find result of 0 means the text begins with the wanted part.
    if (c.id == OPT_TRAINING)
      EXPECT_EQ(0u, std::string(out).find(c.want)) << out;
    else
      EXPECT_EQ(c.want, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------

TEST_F(ViewOptions, HeadsOpenSectionsAndGroupsAndTheFirstRowStartsBelowItsHead) {
  // A content height of 506 is below the 640 point limit, so only the focused row carries an
  // explanation. Row heights are read back from the layout instead of being written here as
  // numbers.
  optv_layout(nullptr, nullptr, 520, 506);
  const HaskOptPage* p = optv_page();
  EXPECT_FLOAT_EQ(7, p->section_y[OPT_THEME]) << "no space before the first head";
  EXPECT_FLOAT_EQ(28, p->row_y[OPT_THEME]);
  const float theme_end = p->row_y[OPT_THEME] + p->layout[OPT_THEME].height;
  // The head sits 25 points below the end of the previous section and the row 46 below it. That
  // leaves 21 points from head to row, the same as for THEME, where 28 - 7 = 21.
  EXPECT_FLOAT_EQ(theme_end + 24 + 1, p->section_y[OPT_INPUT_DEVICE]);
  EXPECT_FLOAT_EQ(theme_end + 24 + 22, p->row_y[OPT_INPUT_DEVICE]);
  // A negative section_y or group_y marks a row that opens no head of that kind.
  EXPECT_LT(p->section_y[OPT_INPUTS], 0) << "no head inside a section";
  // A colour group head: 17 points down, the row 40 points lower.
  const float wall_end = p->row_y[OPT_WALL_SOURCE] + p->layout[OPT_WALL_SOURCE].height;
  EXPECT_FLOAT_EQ(wall_end + 17, p->group_y[41]);
  EXPECT_FLOAT_EQ(wall_end + 40, p->row_y[41]);
  // Rows 41 and 29 share BACKGROUND AND SURFACES, so only 41 has the head; row 30 is the first of
  // WALLS and opens the next one.
  EXPECT_LT(p->group_y[29], 0) << "same group as the row before";
  EXPECT_GE(p->group_y[30], 0);
  // 56 points of the height are not list: 506 - 56 = 450. The scroll range then allows 40 points
  // beyond the end of the rows, so here max_scroll is total - 410.
  EXPECT_FLOAT_EQ(506 - 56, p->list_h);
  EXPECT_FLOAT_EQ(p->total + 40 - p->list_h, p->max_scroll);
}

TEST_F(ViewOptions, ExplanationsShowOnEveryRowFrom640PointsElseOnTheFocusedRowOnly) {
  // BUFFER holds the focus and INPUT DEVICE does not, so the pair shows both sides of the rule.
  // The heights 639 and 640 sit on either side of the limit.
  opt_view()->focus = OPT_BUFFER;
  struct Case {
    float h;
    int input_lines, buffer_lines;
  } cases[] = {{639, 0, 1}, {640, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    optv_layout(nullptr, nullptr, 520, c.h);
    EXPECT_EQ(c.input_lines, optv_page()->layout[OPT_INPUT_DEVICE].line_count);
    EXPECT_EQ(c.buffer_lines, optv_page()->layout[OPT_BUFFER].line_count);
  }
}

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

TEST_F(ViewOptions, UpAndDownWalkTheOrderStopAtTheEndsAndScrollTheRowIntoView) {
  // The walk follows positions in kOptOrder, not ids: down from REMOTE CONTROL, id 15, lands on id
  // 8. A focused row that is not in the order has no position, and either arrow sends it to THEME.
  struct Case {
    const char* what;
    int from, key, to;
  } cases[] = {
      {"down from THEME", OPT_THEME, CORVA_KEY_DOWN, OPT_INPUT_DEVICE},
      {"up at the top stays", OPT_THEME, CORVA_KEY_UP, OPT_THEME},
      {"down past REMOTE CONTROL", OPT_REMOTE, CORVA_KEY_DOWN, OPT_SCOPE_WATERFALL},
      {"up from the first colour row", 41, CORVA_KEY_UP, OPT_WALL_SOURCE},
      {"down at WHAT'S NEW stays", OPT_WHATS_NEW, CORVA_KEY_DOWN, OPT_WHATS_NEW},
      {"an unlisted row goes to THEME", OPT_UPDATES, CORVA_KEY_DOWN, OPT_THEME},
      {"up from an unlisted row too", OPT_EXCLUSIVE, CORVA_KEY_UP, OPT_THEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opt_view()->focus = c.from;
    EXPECT_TRUE(Key(c.key));
    EXPECT_EQ(c.to, focus());
    // The request to scroll the row into view is raised even when the focus could not move, so an
    // arrow at either end still brings back a row that was scrolled away.
    EXPECT_EQ(1, optv_page()->bring);
  }
  // Walking to the bottom keeps the focused row inside the list.
  opt_view()->focus = OPT_THEME;
  // One press more than is needed to reach the last row, so the final press also checks that the
  // walk stops there.
  for (int i = 0; i < kOptOrderCount; i++) {
    Key(CORVA_KEY_DOWN);
    // The key only raises the request; the layout carries it out and clears bring. Without a
    // layout after each press the rectangles would still be those of the previous focus.
    optv_layout(nullptr, nullptr, 520, 506);
    const HaskOptPage* p = optv_page();
    // The rectangle is x, y, width, height after scrolling, so top and bottom can be compared with
    // the list's edges directly. The 0.01 absorbs float rounding.
    const float* r = p->rect[focus()];
    EXPECT_GE(r[1], kOptListTop - 0.01f) << kOptionRows[focus()];
    EXPECT_LE(r[1] + r[3], kOptListTop + p->list_h + 0.01f) << kOptionRows[focus()];
    EXPECT_EQ(0, p->bring);
  }
  EXPECT_EQ(OPT_WHATS_NEW, focus());
  // A scroll still at 0 would mean the whole page fits, and the checks in the loop would have
  // proved nothing.
  EXPECT_GT(optv_page()->scroll, 0);
  // And back up to THEME brings its section head to the top.
  for (int i = 0; i < kOptOrderCount; i++) Key(CORVA_KEY_UP);
  optv_layout(nullptr, nullptr, 520, 506);
  // The THEME head is at 7, so the list rests at 6 and not at 0: bringing a row that opens a
  // section aims at its head, one point above it.
  EXPECT_FLOAT_EQ(optv_page()->section_y[OPT_THEME] - 1, optv_page()->scroll);
}

TEST_F(ViewOptions, LeftAndRightStepTheFocusedRowAndSaveIt) {
  HaskSettings& s = app_->settings;
  // Choices wrap at both ends. Line px runs 1 to 4, so left from 1 gives 4; colours run 0 to 10,
  // so left from 0 gives 10; loop fade runs 0 to 5, so right from 5 gives 0.
  struct Case {
    const char* what;
    int row;
    // Points into the record's settings, so a case can set the start value and read the result
    // without knowing which field it is.
    int32_t* setting;
    int32_t from;
    int key;
    int32_t to;
    const char* key_name;  // saved at once (null: left to the autosave)
  } cases[] = {
      {"theme", OPT_THEME, &s.theme, 0, CORVA_KEY_RIGHT, 1, "theme"},
      {"waveform forwards", OPT_WAVEFORM, &s.wave_look, 2, CORVA_KEY_RIGHT, 0, "wave_look"},
      {"line px backwards from 1", OPT_LINE_PX, &s.wave_px, 1, CORVA_KEY_LEFT, 4, "wave_px"},
      {"line px forwards from 4", OPT_LINE_PX, &s.wave_px, 4, CORVA_KEY_RIGHT, 1, "wave_px"},
      {"colour backwards from DEFAULT", 33, &s.vis_color[33 - OPT_COLOR_FIRST], 0, CORVA_KEY_LEFT, 10, nullptr},
      {"loop fade wraps", OPT_LOOP_FADE, &s.loop_fade, 5, CORVA_KEY_RIGHT, 0, "loop_fade"},
      {"wall source backwards", OPT_WALL_SOURCE, &s.wall_source, 0, CORVA_KEY_LEFT, 2, "wall_source"},
      {"bit depth", OPT_BIT_DEPTH, &s.bit_depth, 16, CORVA_KEY_RIGHT, 24, nullptr},
  };
  // The start value is written straight into the setting, bypassing the page, so each case tests
  // exactly one step, whatever the cases before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opt_view()->focus = c.row;
    *c.setting = c.from;
    EXPECT_TRUE(Key(c.key));
    EXPECT_EQ(c.to, *c.setting);
    EXPECT_EQ(c.row, focus());
    if (c.key_name) {
      EXPECT_TRUE(app_.saved(c.key_name, std::to_string(c.to))) << app_.ini();
    }
  }
  // Row 33 is slot 33 - 29 = 4, and its step backwards from 0 left 10 there. This is checked after
  // the loop, once the later rows have been stepped too.
  EXPECT_TRUE(app_.saved("vis_color_4", "10")) << "colour slots are saved too";
}

TEST_F(ViewOptions, DRestoresAColourRowsDefaultAndLeavesOtherRowsAlone) {
  HaskSettings& s = app_->settings;
  // Row 44 is slot 15, hence the key vis_color_15 below. Restoring the default stores choice 0,
  // not the default's colour value.
  s.vis_color[44 - OPT_COLOR_FIRST] = 6;
  opt_view()->focus = 44;
  EXPECT_TRUE(Key(kKeyD));
  EXPECT_EQ(0, s.vis_color[44 - OPT_COLOR_FIRST]);
  EXPECT_TRUE(app_.saved("vis_color_15", "0"));

  s.wave_look = 2;
  opt_view()->focus = OPT_WAVEFORM;
  // D counts as taken on a row without a default to restore, although nothing changes.
  EXPECT_TRUE(Key(kKeyD));
  EXPECT_EQ(2, s.wave_look);
  // Command+D is not the page's.
  s.vis_color[0] = 3;
  opt_view()->focus = 29;
  // False matters as much as the unchanged slot: with Command held the key must remain available
  // to whoever handles it next.
  EXPECT_FALSE(Key(kKeyD, CORVA_MOD_COMMAND));
  EXPECT_EQ(3, s.vis_color[0]);
}

TEST_F(ViewOptions, EscapeClosesAndTheStatePageTakesArrowsForNothing) {
  HaskSettings& s = app_->settings;
  // The pane is opened by hand so that Escape has something to close, and opt_page 1 selects the
  // STATE page, where no settings row may react.
  opt_view()->open = 1;
  s.opt_page = 1;
  opt_view()->focus = OPT_THEME;
  // These keys are taken even though they do nothing here. Passing them on would let an arrow or
  // Enter act on something behind the open pane.
  for (int k : {CORVA_KEY_LEFT, CORVA_KEY_RIGHT, CORVA_KEY_UP, CORVA_KEY_DOWN, CORVA_KEY_RETURN}) {
    EXPECT_TRUE(Key(k)) << k;
  }
  EXPECT_EQ(0, s.theme);
  EXPECT_EQ(OPT_THEME, focus());
  EXPECT_FALSE(Key(CORVA_KEY_SPACE)) << "other keys are the frame's";
  EXPECT_TRUE(Key(CORVA_KEY_ESCAPE));
  EXPECT_EQ(0, opt_view()->open);
}

TEST_F(ViewOptions, EnterUsesTheRowAndRowsWithoutAnActionStepForwards) {
  // TIE has no action of its own, so Enter acts like a step to the right, from 0 to 1.
  opt_view()->focus = OPT_TIE;
  app_->settings.wave_tie = 0;
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  EXPECT_EQ(1, app_->settings.wave_tie);
  // INPUTS does have an action. This record has no such panel, so the row reports that in the
  // toast; the other Enter key code is used here so that both are covered.
  opt_view()->focus = OPT_INPUTS;
  EXPECT_TRUE(Key(CORVA_KEY_ENTER));
  EXPECT_STREQ("INPUTS NOT AVAILABLE", app_->toast);
}

// ---------------------------------------------------------------------------------------------
// Pointer
// ---------------------------------------------------------------------------------------------

class ViewOptionsPointer : public ViewOptions {
 protected:
  // Lays the page out before the click because hits are tested against the stored rectangles,
  // which go stale whenever the scroll or the focus changes.
  void Click(int button, float x, float y) {
    optv_layout(nullptr, nullptr, 520, 506);
    const CorvaEvent e = press(button);
    optv_pointer(app_.get(), &e, x, y);
  }
  // The row's label line, the list scrolled to show the row.
  void ClickRow(int button, int id) {
    // Needs row_y from an earlier layout, so callers lay the page out once before the first call.
    // The row is scrolled to 20 points below the list's top, and the rectangle is read only after
    // the second layout has applied that scroll.
    optv_page()->scroll = optv_page()->row_y[id] - 20;
    optv_layout(nullptr, nullptr, 520, 506);
    const float* r = optv_page()->rect[id];
    Click(button, r[0] + 40, r[1] + 8);
  }
};

TEST_F(ViewOptionsPointer, FirstClickFocusesSecondUsesRightClickStepsBack) {
  optv_layout(nullptr, nullptr, 520, 506);
  app_->settings.wave_tie = 0;
  // The row is located anew for each click. In a pane this low the newly focused row gains its
  // explanation, which can change its height and shift the rows below.
  ClickRow(1, OPT_TIE);
  EXPECT_EQ(OPT_TIE, focus());
  EXPECT_EQ(0, app_->settings.wave_tie) << "the first click only focuses";
  ClickRow(1, OPT_TIE);
  EXPECT_EQ(1, app_->settings.wave_tie);

  app_->settings.wave_px = 3;
  // The focus is still on TIE, so the first right click only moves it and wave_px stays 3. The
  // second one steps to 2.
  ClickRow(2, OPT_LINE_PX);
  EXPECT_EQ(OPT_LINE_PX, focus());
  EXPECT_EQ(3, app_->settings.wave_px);
  ClickRow(2, OPT_LINE_PX);
  EXPECT_EQ(2, app_->settings.wave_px) << "right click on the focused row steps backwards";
}

TEST_F(ViewOptionsPointer, AChipClickSetsTheChoiceAtOnceAndFocusesTheRow) {
  optv_layout(nullptr, nullptr, 520, 506);
  HaskOptPage* p = optv_page();
  // Scroll so the first colour row is on screen.
  p->scroll = p->row_y[41] - 40;
  optv_layout(nullptr, nullptr, 520, 506);
  const float* r = p->rect[41];
  // Asks the same layout helper for the place of choice 7 out of 11, so the test follows the chip
  // if the sizes or the wrapping change.
  const CorvaUiRect chip = corva_settings_choice_rect(&p->layout[41], 7, 11, true, r[0], r[1], r[2]);
  // Guards the clicks below: an empty chip, or one scrolled above the list's top, would make them
  // miss and fail for the wrong reason.
  ASSERT_GT(chip.w, 0);
  ASSERT_GE(chip.y, kOptListTop);
  CorvaEvent move{};
  // Moving only sets the hover. The value text already names the hovered chip, TEAL, while the
  // slot is still unset and the focus has not moved.
  move.type = CORVA_EV_MOVE;
  optv_pointer(app_.get(), &move, chip.x + chip.w / 2, chip.y + chip.h / 2);
  EXPECT_EQ(41, p->hover_row);
  EXPECT_EQ(7, p->hover_chip);
  char value[64];
  opt_value_text(app_.get(), 41, 520, p->hover_chip, value, sizeof value);
  EXPECT_STREQ("TEAL", value);

  // The row must not have the focus yet, as this shows that a chip needs no focusing click first,
  // unlike the rows in the test above.
  ASSERT_EQ(OPT_THEME, focus());
  const CorvaEvent e = press(1);
  optv_pointer(app_.get(), &e, chip.x + chip.w / 2, chip.y + chip.h / 2);
  EXPECT_EQ(7, app_->settings.vis_color[41 - OPT_COLOR_FIRST]);
  EXPECT_EQ(41, focus());
  EXPECT_TRUE(app_.saved("vis_color_12", "7"));
}

TEST_F(ViewOptionsPointer, TheWheelScrollsWithinTheList) {
  optv_layout(nullptr, nullptr, 520, 506);
  HaskOptPage* p = optv_page();
  CorvaEvent wheel{};
  wheel.type = CORVA_EV_SCROLL;
  // One unit of dy is 40 points and negative scrolls down: -2 gives 80. The two large turns would
  // go 4000 points up and 40000 down, so they must stop at 0 and at max_scroll.
  wheel.dy = -2;  // turned towards the user
  optv_pointer(app_.get(), &wheel, 100, 100);
  EXPECT_FLOAT_EQ(80, p->scroll);
  wheel.dy = 100;
  optv_pointer(app_.get(), &wheel, 100, 100);
  EXPECT_FLOAT_EQ(0, p->scroll);
  wheel.dy = -1000;
  optv_pointer(app_.get(), &wheel, 100, 100);
  EXPECT_FLOAT_EQ(p->max_scroll, p->scroll);
}

// ---------------------------------------------------------------------------------------------
// Folder chooser
// ---------------------------------------------------------------------------------------------

// A window record (not headless) with a stand-in zenity on PATH: it records its arguments, waits a
// little (the frame must go on meanwhile), prints PICK_ANSWER and exits with PICK_CODE.
class ViewOptionsChooser : public ViewOptions {
 protected:
  // The chooser tests need a record that is not headless; the base class makes a headless one by
  // default.
  ViewOptionsChooser() : ViewOptions(false) {}
  void SetUp() override {
    // The script takes its behaviour from environment variables, so a test must set them before
    // the key that starts it. The answer ends in a newline, which the page has to strip before
    // using it as a path.
    const std::string script =
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$PICK_ARGS\"\n"
        "sleep 0.3\n"
        "printf '%s\\n' \"$PICK_ANSWER\"\n"
        "exit \"${PICK_CODE:-0}\"\n";
    ASSERT_TRUE(hask_test::write_file(bin_ / "zenity", script));
    ASSERT_EQ(chmod((bin_ / "zenity").c_str(), 0755), 0);
    ASSERT_EQ(0, mkdir((home_ / "first").c_str(), 0755));
    ASSERT_EQ(0, mkdir((home_ / "second").c_str(), 0755));
    // The current root is "first", which lets a test tell a chosen folder, "second", from one that
    // was left alone.
    ASSERT_EQ(0, hask_library_set_dir(&app_->library, (home_ / "first").c_str()));
    optv_boot();
  }
  // Pairs with optv_boot in SetUp and runs before the fixture's members are destroyed, while the
  // record and the temporary folders still exist.
  void TearDown() override { optv_teardown(); }
  std::string args() {
    std::string text;
    hask_test::read_file(bin_ / "args", &text);
    return text;
  }
  // Runs frames until the chooser has answered; how many frames went by meanwhile.
  int Frames() {
    int frames = 0;
    // The deadline turns a chooser that never answers into a failed check instead of a test that
    // hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // optv_picking is the id of the row whose chooser is open, or -1. Ids start at 0, so the test
    // has to be for >= 0.
    while (optv_picking() >= 0 && std::chrono::steady_clock::now() < end) {
      optv_tick(app_.get());
      frames++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return frames;
  }

  // These must be declared before the variables below, whose initialisers use bin_. Members are
  // destroyed in reverse, so the environment guards go before the folders they name.
  hask_test::TempDir bin_, home_;
  hask_test::ScopedEnv path_{"PATH", (bin_.path() + ":/usr/bin:/bin").c_str()};
  hask_test::ScopedEnv display_{"DISPLAY", ":77"};
  hask_test::ScopedEnv args_{"PICK_ARGS", (bin_ / "args").c_str()};
};

TEST_F(ViewOptionsChooser, EnterOnRootOpensTheChooserWithoutWaitingAndTakesItsAnswer) {
  const std::string second = home_ / "second";
  hask_test::ScopedEnv answer("PICK_ANSWER", second.c_str());
  opt_view()->focus = OPT_ROOT;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  // The limit lies below the script's 0.3 second sleep, so a key handler that waited for the
  // answer could not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << "Enter never waits";
  EXPECT_EQ(OPT_ROOT, optv_picking());
  // At 5 ms a frame the sleep leaves room for up to about 60 frames; asking for more than 5
  // tolerates a slow machine.
  EXPECT_GT(Frames(), 5) << "frames went on while the chooser was open";
  EXPECT_EQ(-1, optv_picking());
  // The answer has to reach three places: the open library, the setting and the saved file.
  EXPECT_EQ(second, app_->library.root);
  EXPECT_EQ(second, app_->settings.library_dir);
  EXPECT_TRUE(app_.saved("library_dir", second));
  EXPECT_STREQ("ROOT SET", app_->toast);
  // Each argument stands on its own line, which shows that they are passed separately. The current
  // root is handed over as the starting folder, with a slash at its end.
  EXPECT_EQ("--file-selection\n--directory\n--title=Choose the root\n--filename=" + (home_ / "first") + "/\n",
            args());
}

TEST_F(ViewOptionsChooser, ACancelledChooserChangesNothing) {
  const std::string first = home_ / "first";
  hask_test::ScopedEnv answer("PICK_ANSWER", (home_ / "second").c_str());
  // The script still prints a folder and then exits with 1, so the exit code must decide, not the
  // presence of output.
  hask_test::ScopedEnv code("PICK_CODE", "1");
  for (int row : {OPT_ROOT, OPT_LANDING}) {
    SCOPED_TRACE(kOptionRows[row]);
    // The same record serves both rows, so the toast is cleared to keep the first round's text
    // from being taken for the second's.
    app_->toast[0] = '\0';
    opt_view()->focus = row;
    EXPECT_TRUE(Key(CORVA_KEY_RETURN));
    Frames();
    EXPECT_EQ(first, app_->library.root);
    EXPECT_STREQ("", app_->settings.library_dir);
    EXPECT_STREQ("", app_->toast);
  }
}

TEST_F(ViewOptionsChooser, LandingTakesTheChosenFolderAndRefusesWhileArmed) {
  const std::string land = home_ / "first/landing-here";
  ASSERT_EQ(0, mkdir(land.c_str(), 0755));
  hask_test::ScopedEnv answer("PICK_ANSWER", land.c_str());
  opt_view()->focus = OPT_LANDING;
  // Armed: refused before any chooser opens.
  app_->engine.armed.store(1);
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  EXPECT_EQ(-1, optv_picking());
  EXPECT_STREQ("STOP FIRST", app_->toast);
  app_->engine.armed.store(0);

  // Through the remote control's path too: the same chooser, not a blocking one.
  EXPECT_EQ(nullptr, ctl_opt_row(app_.get(), OPT_LANDING, 0));
  // The call has already returned while the chooser is still open; the answer is collected by the
  // frames that follow.
  EXPECT_EQ(OPT_LANDING, optv_picking());
  Frames();
  EXPECT_STREQ("LANDING SET", app_->toast);
  EXPECT_EQ(land, app_->library.write_dir);
}

TEST_F(ViewOptionsChooser, ASessionArmedWhileTheChooserIsOpenKeepsItsLanding) {
  hask_test::ScopedEnv answer("PICK_ANSWER", (home_ / "second").c_str());
  const std::string before = app_->library.write_dir;
  opt_view()->focus = OPT_LANDING;
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  // The chooser opened while nothing was armed, so the check made on Enter has already passed.
  // Armed must be tested again when the answer arrives, or the landing would move under a session.
  app_->engine.armed.store(1);
  Frames();
  EXPECT_EQ(before, app_->library.write_dir);
  EXPECT_STREQ("STOP FIRST", app_->toast);
  app_->engine.armed.store(0);
}

TEST_F(ViewOptionsChooser, WithoutZenityTheRowSaysSoAndChangesNothing) {
  hask_test::TempDir empty;
  hask_test::ScopedEnv path("PATH", empty.path().c_str());
  char found[1024];
  // The search also covers folders that PATH does not control, so an installed zenity there could
  // be found and the missing case cannot be produced.
  if (hask_find_program("zenity", found, sizeof found))
    GTEST_SKIP() << "a real zenity is installed in a folder searched before PATH";
  const std::string first = home_ / "first";
  for (int row : {OPT_ROOT, OPT_LANDING}) {
    SCOPED_TRACE(kOptionRows[row]);
    app_->toast[0] = '\0';
    opt_view()->focus = row;
    EXPECT_TRUE(Key(CORVA_KEY_RETURN));
    // The missing program is noticed within the key press itself, so no frames are run before the
    // checks.
    EXPECT_EQ(-1, optv_picking());
    EXPECT_STREQ("NO FOLDER CHOOSER - INSTALL ZENITY", app_->toast);
    EXPECT_EQ(first, app_->library.root);
  }
}

TEST_F(ViewOptionsChooser, OpenFolderHandsTheLastSessionToTheFileManager) {
  // A stand-in opener beside the stand-in chooser: it records its arguments.
  const std::string opened = bin_ / "opened";
  // The arguments go to a .tmp file that is then renamed. The test polls for the final name, so it
  // cannot read a half-written file.
  ASSERT_TRUE(hask_test::write_file(bin_ / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                           opened + ".tmp\"\nmv \"" + opened + ".tmp\" \"" + opened +
                                                           "\"\n"));
  ASSERT_EQ(chmod((bin_ / "xdg-open").c_str(), 0755), 0);
  // The folder name holds a space on purpose. If the path were split, the script would print two
  // lines and the comparison would fail.
  const std::string session = home_ / "first/hask/2026-12-16/take one";
  snprintf(app_->last_session, sizeof app_->last_session, "%s", session.c_str());
  opt_view()->focus = OPT_OPEN_FOLDER;
  EXPECT_TRUE(Key(CORVA_KEY_RETURN));
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The opener runs on its own and the key does not wait for it, so its file is awaited for up to
  // 10 seconds.
  while (!hask_test::read_file(opened, &text) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(session + "\n", text) << "one argument, spaces and all";
}

TEST_F(ViewOptionsChooser, TheGuideRowsCloseThisPaneAndShowTheGuide) {
  // All four rows close the pane, but only HOW IT WORKS is expected to set guide_showing; the
  // others must leave it at 0.
  struct Case {
    int row;
    int32_t guide_showing;
  } cases[] = {{OPT_HOW_IT_WORKS, 1}, {OPT_TRAINING, 0}, {OPT_WHATS_NEW, 0}, {OPT_KEYS, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kOptionRows[c.row]);
    // Cleared for every case because the first one leaves it at 1.
    app_->guide_showing = 0;
    opt_view()->open = 1;
    opt_view()->focus = c.row;
    EXPECT_TRUE(Key(CORVA_KEY_RETURN));
    EXPECT_EQ(0, opt_view()->open);
    EXPECT_EQ(c.guide_showing, app_->guide_showing);
  }
  EXPECT_EQ(0, app_->guide_page);
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

class ViewOptionsDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or failure inside the base SetUp returns only from that function. Without this check
    // the lines below would go on without a working drawing context.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
    corva_ctrls_init(&app_->ctrls);
    optv_reset();
  }
  void TearDown() override {
    optv_reset();
    // Released before the base class takes down the drawing side. TearDown also runs after a SetUp
    // that returned early, so glyphs_ can still be null here.
    corva_glyphs_destroy(glyphs_);
    DrawFixture::TearDown();
  }
  // The page at scale 2 in a pane content of w x h points; pixels top-down.
  std::vector<uint8_t> Draw(int w, int h) {
    // Two pixels a point. After the begin call below, all drawing is given in points, so 520 x 506
    // points fill 1040 x 1012 pixels.
    const CorvaGpuFbo& f = MakeFbo(w * 2, h * 2);
    const float black[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, black);
    corva_draw_begin(draw_, 0, 0, 2);
    const float ground[4] = {12 / 255.0f, 12 / 255.0f, 13 / 255.0f, 1};
    corva_fill_rect(draw_, 0, 0, (float)w, (float)h, ground);
    optv_draw(app_.get(), draw_, glyphs_, 0, 0, (float)w, (float)h, 1.0f / 60);
    corva_draw_end(draw_);
    return ReadBack(f);
  }
  AppRecord app_;
  CorvaGlyphs* glyphs_ = nullptr;
};

TEST_F(ViewOptionsDraw, ThePageDrawsItsRowsAndFootStrip) {
  app_->settings.vis_color[41 - OPT_COLOR_FIRST] = 8;
  opt_view()->focus = OPT_WAVEFORM;
  // Drawing lays the page out itself; the request makes that layout scroll to WAVEFORM instead of
  // showing the top of the list.
  optv_page()->bring = 1;
  const int w = 520, h = 506;
  std::vector<uint8_t> px = Draw(w, h);
  // An empty variable counts as unset, and the picture then goes to /tmp.
  const char* out_dir = getenv("HASK_TEST_PNG_DIR");
  const std::string png = std::string(out_dir && out_dir[0] ? out_dir : "/tmp") + "/view_options_settings.png";
  char err[256];
  EXPECT_TRUE(corva_png_write(png.c_str(), px.data(), w * 2, h * 2, err, sizeof err, true)) << err;
  // The foot strip is the panel ground.
  const float* foot = corva_theme()->c[1];
  // Four bytes a pixel, rows top-down: row 1008 of 1012 and column 4, so the byte offset is (1008
  // * 1040 + 4) * 4 = 4193296. That is two points above the bottom edge, inside the foot strip.
  const uint8_t* p = &px[((size_t)(h * 2 - 4) * (w * 2) + 4) * 4];
  EXPECT_NEAR(foot[0] * 255, p[0], 2);
  EXPECT_NEAR(foot[1] * 255, p[1], 2);
  EXPECT_NEAR(foot[2] * 255, p[2], 2);
  // Something is drawn in the list: not every pixel is the ground.
  int lit = 0;
  // Covers points 35 to 200 down and 20 to 450 across. The ground's red is 12, so a red above 100
  // can only come from something drawn on it.
  for (int y = 70; y < 400; y++)
    for (int x = 40; x < 900; x++)
      if (px[((size_t)y * w * 2 + x) * 4] > 100) lit++;
  EXPECT_GT(lit, 500);
}

TEST_F(ViewOptionsDraw, ColourRowsShowTheirSwatchesAndEveryExplanationInATallPane) {
  app_->settings.vis_color[30 - OPT_COLOR_FIRST] = 3;
  opt_view()->focus = 30;
  optv_page()->bring = 1;
  // 700 points is above the 640 limit, so every row has its explanation and the rows are taller
  // than in the test above.
  const int w = 520, h = 700;
  std::vector<uint8_t> px = Draw(w, h);
  const char* out_dir = getenv("HASK_TEST_PNG_DIR");
  const std::string png = std::string(out_dir && out_dir[0] ? out_dir : "/tmp") + "/view_options_colours.png";
  char err[256];
  EXPECT_TRUE(corva_png_write(png.c_str(), px.data(), w * 2, h * 2, err, sizeof err, true)) << err;
  // The chosen chip of WATERFALL COLOR (RED) is drawn in the palette's red somewhere in its row.
  const HaskOptPage* p = optv_page();
  // Read after drawing, since it is the draw that laid out and scrolled the page. Choice 3 is RED,
  // the one stored for row 30.
  const CorvaUiRect chip =
      corva_settings_choice_rect(&p->layout[30], 3, 11, true, p->rect[30][0], p->rect[30][1], p->rect[30][2]);
  ASSERT_GT(chip.w, 0);
  int red = 0;
  // The chip is in points and the picture in pixels, hence the factor of 2.
  for (int y = (int)(chip.y * 2); y < (int)((chip.y + chip.h) * 2); y++)
    for (int x = (int)(chip.x * 2); x < (int)((chip.x + chip.w) * 2); x++) {
      // The palette's red is 0xeb424d. Each channel may be off by up to 5, so blended edge pixels
      // drop out and only the solid fill is counted.
      const uint8_t* q = &px[((size_t)y * w * 2 + x) * 4];
      if (std::abs(q[0] - 0xeb) < 6 && std::abs(q[1] - 0x42) < 6 && std::abs(q[2] - 0x4d) < 6) red++;
    }
  EXPECT_GT(red, 50);
}

}  // namespace
