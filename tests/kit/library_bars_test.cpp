// Tests of bars mode: the tempo grid's lead-in, bar offsets and closing blocks, the block at a
// time, the sections' scale, order and dropped entries, the bars-per setting, the drag
// description, and the bar loop following the play head.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/library_fixture.h"

namespace {

// At 1000 frames a second one frame is one millisecond, so 30.01 s is 30010 frames and a loop end
// of 8 s is read back from the player as 8000.
constexpr double kRate = 1000;

// The helpers write the library's fields directly, so a test picks its exact tempo, phase and
// offset without running an analysis. At the usual 120 bpm a beat is 0.5 s and a block of four
// bars is 16 beats, or 8 s.
class LibraryBars : public LibraryFixture {
 protected:
  // A member rather than a local of grid(), because lib->tempo_audio keeps its address after
  // grid() has returned.
  CorvaAudio sound{};  // only its length is read by the geometry

  void grid(double seconds, float bpm, double phase, int bump, int bars_per = 4) {
    sound.channels = 1;
    sound.rate = kRate;
    // The added 0.5 rounds to the nearest frame; a plain cast could lose a frame when a product
    // such as 24.015 * 1000 lands just below the whole number.
    sound.frames = (int64_t)(seconds * kRate + 0.5);
    lib->tempo_audio = &sound;
    lib->tempo_found = 1;
    lib->bpm = bpm;
    lib->beat_phase = phase;
    lib->bump_now = bump;
    lib->bars_per = bars_per;
  }
  // Sections in force need a listed, previewed row whose path they name.
  void preview_demo() {
    // A fatal assertion leaves only this helper, so the calling test still runs on after a failure
    // here.
    ASSERT_NE(corva_library_add_demo(lib, "d", nullptr, nullptr, nullptr, 0, 0), nullptr);
    strcpy(lib->preview_path, "demo:d");
  }
  // Zero-initialised, so text is null and tag is empty unless a test fills them in.
  static CorvaLibrarySection section(double start, double length, const char* name = "s") {
    CorvaLibrarySection s{};
    s.start = start;
    s.length = length;
    strcpy(s.name, name);
    return s;
  }
};

TEST_F(LibraryBars, TempoGridFromTheWorkedExamples) {
  // The offset moves the grid by whole beats and wraps at one block: 0.25 - 0.5 = -0.25 becomes
  // 7.75, and 0.25 + 15 * 0.5 is 7.75 too. From there 52.25 s remain, which is 6 whole blocks and
  // 4.25 s; with the lead-in that makes 8.
  const struct {
    double seconds;
    double phase;
    int bump;
    double first;
    int lead_in;
    int count;
    double last_len;  // length of the last block
  } cases[] = {
      {60, 0.25, 0, 0.25, 1, 9, 60 - 0.25 - 7 * 8},  // lead-in 0..0.25, 7 whole blocks, a closing one
      {60, 0.01, 0, 0.0, 0, 8, 4},                   // 0.01 is no lead-in
      {60, 0.25, -1, 7.75, 1, 8, 60 - 7.75 - 6 * 8}, // one beat earlier, wrapped into the block
      {60, 0.25, 16, 0.25, 1, 9, 60 - 0.25 - 7 * 8}, // a whole block of offset is none
      {60, 0.25, 15, 7.75, 1, 8, 60 - 7.75 - 6 * 8}, // -1 and 15 are the same grid
      {30.01, 0.0, 0, 0.0, 0, 4, 6.01},              // 3 whole blocks and a closing one
      {24.015, 0.0, 0, 0.0, 0, 3, 8},                // 0.015 s left is no block
      {1.0, 0.0, 0, 0.0, 0, 1, 1.0},                 // shorter than one block
  };
  for (const auto& c : cases) {
    grid(c.seconds, 120, c.phase, c.bump);
    CorvaLibraryBarGeo g;
    ASSERT_TRUE(bars_geo(lib, &g)) << c.seconds;
    EXPECT_DOUBLE_EQ(g.beat, 0.5);
    EXPECT_DOUBLE_EQ(g.block_len, 8.0);
    EXPECT_NEAR(g.first, c.first, 1e-9) << c.phase << " " << c.bump;
    EXPECT_EQ(g.lead_in, c.lead_in) << c.phase << " " << c.bump;
    EXPECT_EQ(g.block_count, c.count) << c.seconds << " " << c.bump;
    EXPECT_NEAR(blk_e(&g, g.block_count - 1) - blk_s(&g, g.block_count - 1), c.last_len, 1e-6) << c.seconds;
    // A tempo grid is computed, so there is no table; only sections in force supply one.
    EXPECT_EQ(g.table, nullptr);
    EXPECT_DOUBLE_EQ(g.block_width, 44.0) << "no width yet: a block is at least 44 points";
  }
}

TEST_F(LibraryBars, GridNeedsATempo) {
  // Each part removes one of the three inputs: tempo, found flag, audio. No sections are given,
  // since sections in force yield a geometry without any tempo.
  grid(60, 0, 0, 0);
  CorvaLibraryBarGeo g;
  EXPECT_FALSE(bars_geo(lib, &g));
  grid(60, 120, 0, 0);
  lib->tempo_found = 0;
  EXPECT_FALSE(bars_geo(lib, &g));
  // Put back first, so that the missing audio is the only reason left to refuse.
  lib->tempo_found = 1;
  lib->tempo_audio = nullptr;
  EXPECT_FALSE(bars_geo(lib, &g));
}

TEST_F(LibraryBars, BlockAtATime) {
  grid(30.01, 120, 0.25, 0);  // lead-in 0..0.25, blocks from 0.25 every 8 s, the last to 30.01
  CorvaLibraryBarGeo g;
  ASSERT_TRUE(bars_geo(lib, &g));
  const struct {
    double t;
    // Blocks include their start and exclude their end: 8.25 already belongs to block 2, and 30.01
    // to none. The lead-in counts as block 0, which shifts the whole blocks up by one.
    int block;
  } cases[] = {{-0.1, -1}, {0.0, 0}, {0.2, 0}, {0.25, 1}, {8.2, 1}, {8.25, 2}, {30.0, 4}, {30.01, -1}};
  for (const auto& c : cases) EXPECT_EQ(blk_at(&g, c.t), c.block) << c.t;
  EXPECT_DOUBLE_EQ(blk_e(&g, 4), 30.01) << "the end is capped at the duration";

  grid(30.01, 120, 0.0, 0);
  ASSERT_TRUE(bars_geo(lib, &g));
  EXPECT_EQ(blk_at(&g, 0.0), 0) << "no lead-in: the first whole block starts at 0";
}

TEST_F(LibraryBars, SectionsScaleKeepsShortSectionsReadable) {
  preview_demo();
  // No tempo at all, so the geometry can come only from the sections; the call still supplies the
  // 60 s duration.
  grid(60, 0, 0, 0);
  lib->tempo_found = 0;
  lib->blocks_rect[2] = 400;
  // At 60 points a second the 0.5 s section is 30 points wide. The limit of 60 row widths would
  // allow 60 x 400 / 60 = 400 points a second, so it does not bind at this width.
  CorvaLibrarySection given[] = {section(0, 0.04), section(0.04, 0.5), section(0.54, 59.46)};
  corva_library_set_sections(lib, "demo:d", given, 3);
  ASSERT_EQ(corva_library_sections(lib), 3);
  CorvaLibraryBarGeo g;
  ASSERT_TRUE(bars_geo(lib, &g));
  EXPECT_NEAR(g.scale, 60.0, 1e-9) << "the 0.5 s section sets it; the 0.04 s one is not considered";
  EXPECT_NEAR(g.duration * g.scale, 3600.0, 1e-6);
  // With sections the block length is an average: 60 s over three sections.
  EXPECT_NEAR(g.block_len, 20.0, 1e-9);
  // The geometry points into the library's own array, so take it afresh after setting sections
  // again.
  EXPECT_EQ(g.table, lib->sections);

  // A very narrow row: the whole row stays within 60 widths.
  lib->blocks_rect[2] = 40;
  ASSERT_TRUE(bars_geo(lib, &g));
  EXPECT_NEAR(g.scale, 40.0, 1e-9) << "capped at 60 x 40 / 60";

  const struct {
    double t;
    int block;
  } at[] = {{0.0, 0}, {0.039, 0}, {0.04, 1}, {0.6, 2}, {59.99, 2}, {60.0, -1}};
  for (const auto& c : at) EXPECT_EQ(blk_at(&g, c.t), c.block) << c.t;
}

TEST_F(LibraryBars, SectionsAreSortedAndBadOnesDropped) {
  preview_demo();
  // The negative start and the zero length are dropped. The two sections starting at 10 come out
  // in the order given, although the second is shorter.
  CorvaLibrarySection given[] = {section(10, 5, "c"),  section(-1, 5, "neg"), section(0, 4, "a"),
                                 section(3, 0, "zero"), section(10, 2, "d"),   section(5, 1, "b")};
  given[2].text = const_cast<char*>("a note");
  given[5].text = const_cast<char*>("");
  // With no terminator inside the field, the copy has to stop at the field's size and end the text
  // itself, which costs the last character.
  memset(given[0].tag, 'T', sizeof given[0].tag);  // unterminated
  corva_library_set_sections(lib, "demo:d", given, 6);
  ASSERT_EQ(lib->section_count, 4);
  const char* order[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(lib->sections[i].name, order[i]) << i;
  EXPECT_STREQ(lib->sections[0].text, "a note");
  EXPECT_NE(lib->sections[0].text, given[2].text) << "the library keeps its own copy";
  EXPECT_EQ(lib->sections[1].text, nullptr) << "an empty text is kept as none";
  EXPECT_EQ(strlen(lib->sections[2].tag), sizeof lib->sections[2].tag - 1);
  EXPECT_EQ(lib->section_shown, -1);

  // Sections of another file are kept but not in force.
  corva_library_set_sections(lib, "/other.wav", given, 6);
  // section_count counts what is stored, while corva_library_sections answers 0 unless the stored
  // path is the previewed one.
  EXPECT_EQ(lib->section_count, 4);
  EXPECT_EQ(corva_library_sections(lib), 0);
  corva_library_set_sections(lib, nullptr, nullptr, 0);
  EXPECT_EQ(lib->section_count, 0);
  EXPECT_EQ(lib->sections, nullptr);
}

TEST_F(LibraryBars, BarsPerAcceptsOnlyItsFourValues) {
  const struct {
    int in, stored;
    // The cases build on one another: 3 and 0 leave the initial 4, and 16 leaves the 1 stored just
    // before it. Only an accepted change sends the scroll back to 0.
    bool scroll_reset;
  } cases[] = {{3, 4, false}, {0, 4, false}, {8, 8, true}, {1, 1, true}, {16, 1, false}};
  for (const auto& c : cases) {
    lib->blocks_scroll = 50;
    corva_library_set_bars_per(lib, c.in);
    EXPECT_EQ(corva_library_bars_per(lib), c.stored) << c.in;
    EXPECT_EQ(lib->blocks_scroll, c.scroll_reset ? 0.0f : 50.0f) << c.in;
  }
}

TEST_F(LibraryBars, DragDescriptionMarksTheShortClosingBlock) {
  preview_demo();
  grid(30.01, 120, 0.0, 0);
  lib->gain = 0.5f;
  CorvaLibraryRange r;
  // Blocks start at 0, 8, 16 and 24 s, so index 3 is the 6.01 s remainder and index 4 is already
  // out of range.
  ASSERT_TRUE(bars_drag_info(lib, 3, &r));
  EXPECT_EQ(r.item, &lib->items[0]);
  EXPECT_DOUBLE_EQ(r.start, 24.0);
  EXPECT_NEAR(r.length, 6.01, 1e-9);
  EXPECT_EQ(r.is_short, 1);
  EXPECT_EQ(r.bars_per, 4);
  EXPECT_FLOAT_EQ(r.bpm, 120);
  EXPECT_FLOAT_EQ(r.gain, 0.5f);
  ASSERT_TRUE(bars_drag_info(lib, 0, &r));
  EXPECT_EQ(r.is_short, 0);
  EXPECT_FALSE(bars_drag_info(lib, 4, &r));
  EXPECT_FALSE(bars_drag_info(lib, -1, &r));

  // A recorded block is not enough: in state 1 no drag is reported, in state 2 it is. The range is
  // optional for callers who only ask whether a drag is on.
  lib->block_drag = 1;
  lib->block_dragged = 3;
  EXPECT_FALSE(corva_library_dragging(lib, &r));
  lib->block_drag = 2;
  EXPECT_TRUE(corva_library_dragging(lib, &r));
  EXPECT_TRUE(corva_library_dragging(lib, nullptr));
}

// The bar loop against the real player holding a 30 s buffer; the play head is placed by hand
// as the audio thread would publish it.
class LibraryBarLoop : public LibraryBars {
 protected:
  CorvaAudio* held = nullptr;
  void SetUp() override {
    LibraryBars::SetUp();
    preview_demo();
    held = new CorvaAudio{};
    held->channels = 1;
    held->rate = kRate;
    held->frames = (int64_t)(30 * kRate);
    held->samples = static_cast<float*>(calloc((size_t)held->frames, sizeof(float)));
    corva_player_load(&player, held, false);
    // Gives blocks 0 to 8, 8 to 16, 16 to 24 and a closing one from 24 to 30 s.
    grid(30, 120, 0, 0);
    // Must follow grid(), which points tempo_audio at `sound`; the loop tests need the grid to
    // belong to the buffer the player holds.
    lib->tempo_audio = held;
    corva_player_set_loop(&player, true);
  }
  // The player counts in frames, so 3.0 s is stored as 3000.
  void head_at(double seconds) { player.shown_pos.store((int64_t)(seconds * kRate)); }
};

TEST_F(LibraryBarLoop, TheLoopFollowsThePlayHead) {
  head_at(3.0);
  bars_loop(lib);
  ASSERT_EQ(lib->bar_loop, 1);
  EXPECT_DOUBLE_EQ(lib->loop_from, 0.0);
  EXPECT_DOUBLE_EQ(lib->loop_to, 8.0);
  // The library keeps the loop in seconds and the player in frames, so both sides are checked.
  EXPECT_EQ(player.region_a.load(), 0);
  EXPECT_EQ(player.region_b.load(), 8000);

  head_at(7.99);  // still inside: nothing changes
  bars_loop(lib);
  EXPECT_DOUBLE_EQ(lib->loop_from, 0.0);

  head_at(17.0);  // a seek into another block moves the loop there
  // Cleared by hand along with the move, since storing shown_pos does not touch it.
  player.region_in.store(0);
  bars_loop(lib);
  EXPECT_DOUBLE_EQ(lib->loop_from, 16.0);
  EXPECT_DOUBLE_EQ(lib->loop_to, 24.0);
  EXPECT_EQ(player.region_a.load(), 16000);

  // Block 24 to 32 would run past the buffer, so its end is held at 30.
  head_at(29.0);
  player.region_in.store(0);
  bars_loop(lib);
  EXPECT_DOUBLE_EQ(lib->loop_to, 30.0) << "the closing block ends at the end of the file";
}

TEST_F(LibraryBarLoop, LoopOffOrMarkerLoopGivesTheRegionBackToTheMarks) {
  head_at(3.0);
  bars_loop(lib);
  ASSERT_EQ(lib->bar_loop, 1);
  corva_player_set_loop(&player, false);
  // The release is checked after another bars_loop call, the step that compares the loop with the
  // player's state.
  bars_loop(lib);
  EXPECT_EQ(lib->bar_loop, 0);
  EXPECT_FALSE(corva_player_region_armed(&player)) << "the demo row has no marks";

  // Marks are fractions of the buffer: 0.5 and 0.75 of 30 s are frames 15000 and 22500, the region
  // expected below.
  corva_library_set_marks(lib, &lib->items[0], 0.5f, 0.75f);
  corva_player_set_loop(&player, true);
  bars_loop(lib);
  ASSERT_EQ(lib->bar_loop, 1);
  corva_library_set_marker_loop(lib, true);
  // Takes effect inside the setter, with no further bars_loop call.
  EXPECT_EQ(lib->bar_loop, 0) << "LOOP ends the bar loop";
  EXPECT_EQ(player.region_a.load(), 15000);
  EXPECT_EQ(player.region_b.load(), 22500);
}

TEST_F(LibraryBarLoop, SwitchingBarsClearsTheTempoState) {
  // Set directly so that the next call asks for the mode already on; tempo_found, left at 1 by
  // grid(), shows that nothing was cleared.
  lib->bars = 1;
  lib->bar_loop = 1;
  corva_library_set_bars(lib, true);  // unchanged: nothing happens
  EXPECT_EQ(lib->tempo_found, 1);
  corva_library_set_bars(lib, false);
  EXPECT_FALSE(corva_library_bars(lib));
  EXPECT_EQ(lib->tempo_found, 0);
  EXPECT_EQ(lib->bpm, 0.0f);
  EXPECT_EQ(lib->tempo_audio, nullptr);
  EXPECT_EQ(lib->bar_loop, 0);
  // Switching back on does not bring back the old tempo, so the bars are not ready.
  corva_library_set_bars(lib, true);
  EXPECT_FALSE(corva_library_bars_ready(lib)) << "no analysis has started for the held buffer";
}

}  // namespace
