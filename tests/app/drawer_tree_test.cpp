// The drawer's session tree and row mappings: sessions recorded as layers stand directly above
// their base (nested, with their span and pieces on it), cycles and links to missing bases leave
// roots, the opened session's rows list its cut folders, takes and cut copies, and the flat,
// visible and take mappings agree with each other. Also the small queries the drawing shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drawer_model_fixture.h"

using drawer_model_test::DrawerModel;
using drawer_model_test::Take;

namespace {

class DrawerTree : public DrawerModel {
 protected:
  std::vector<int> order() {
    lib_tree(app.get());
    std::vector<int> out;
    for (int i = 0; i < app->library.count; ++i) out.push_back(d().tree_order[i]);
    return out;
  }
};

TEST_F(DrawerTree, WithoutLinksTheTreeIsTheLibrarysOrder) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  session("2026-01-02/100000", {{"b-000001.wav", 0.25}});
  session("2026-01-03/100000", {{"c-000001.wav", 0.25}});
  scan();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order());
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(-1, d().tree_parent[s]);
    EXPECT_EQ(0, d().tree_depth[s]);
    EXPECT_EQ(s, d().tree_position[s]);
  }
}

TEST_F(DrawerTree, ALayerSessionStandsAboveItsBaseWithItsSpanAndPiece) {
  // Base B: two takes of 1 s. Layer A: one take of 0.5 s laid 0.25 s into B's second take.
  session("2026-01-01/100000", {{"b-000001.wav", 1.0}, {"b-000002.wav", 1.0}});
  session("2026-01-02/100000", {{"a-000001.wav", 0.5}});
  session("2026-01-03/100000", {{"c-000001.wav", 0.5}});
  link("2026-01-02/100000/a-000001.wav", "2026-01-01/100000/b-000002.wav", 12000);
  scan();
  const int a = row("2026-01-02/100000"), b = row("2026-01-01/100000"), c = row("2026-01-03/100000");
  ASSERT_EQ((std::vector<int>{0, 1, 2}), (std::vector<int>{c, a, b}));  // newest first
  EXPECT_EQ((std::vector<int>{c, a, b}), order());
  EXPECT_EQ(b, d().tree_parent[a]);
  EXPECT_EQ(1, d().tree_depth[a]);
  EXPECT_EQ(1, d().tree_children[b]);
  EXPECT_EQ(0, d().tree_children[a]);
  EXPECT_EQ(d().tree_position[b] - 1, d().tree_position[a]);
  EXPECT_NEAR(1.25 / 2.0, d().span_start[a], 1e-3);
  EXPECT_NEAR(0.5 / 2.0, d().span_length[a], 1e-3);
  ASSERT_EQ(1, d().segment_count[a]);
  const HaskDrawerSegment& g = d().segments[a][0];
  EXPECT_NEAR(0.625, g.base_start, 1e-3);
  EXPECT_NEAR(0.25, g.base_length, 1e-3);
  EXPECT_NEAR(0.0, g.own_start, 1e-3);
  EXPECT_NEAR(1.0, g.own_end, 1e-3);
}

TEST_F(DrawerTree, ALayerOverAnOlderBaseMovesBelowNewerSessionsToStandAboveIt) {
  session("2026-01-01/100000", {{"b-000001.wav", 1.0}});
  session("2026-01-02/100000", {{"x-000001.wav", 0.25}});
  session("2026-01-03/100000", {{"a-000001.wav", 0.5}});
  // The newest session is a layer over the oldest (its base folder as a whole).
  link("2026-01-03/100000/a-000001.wav", "2026-01-01/100000", 0);
  scan();
  const int a = row("2026-01-03/100000"), x = row("2026-01-02/100000"), b = row("2026-01-01/100000");
  EXPECT_EQ((std::vector<int>{x, a, b}), order());
  int take = 0;
  EXPECT_EQ(a, flat_at(app.get(), 1, &take));
  EXPECT_EQ(-1, take);
  EXPECT_EQ(1, flat_of_sess(app.get(), a));
}

TEST_F(DrawerTree, CyclesAndMissingBasesLeaveRoots) {
  session("2026-01-01/100000", {{"p-000001.wav", 0.5}});
  session("2026-01-02/100000", {{"q-000001.wav", 0.5}});
  session("2026-01-03/100000", {{"r-000001.wav", 0.5}});
  link("2026-01-01/100000/p-000001.wav", "2026-01-02/100000/q-000001.wav", 0);
  link("2026-01-02/100000/q-000001.wav", "2026-01-01/100000/p-000001.wav", 0);
  link("2026-01-03/100000/r-000001.wav", "2026-01-09/100000/gone.wav", 0);  // no such session
  link("2026-01-03/100000/missing.wav", "2026-01-01/100000/p-000001.wav", 0);  // no such take
  scan();
  const int p = row("2026-01-01/100000"), q = row("2026-01-02/100000"), r = row("2026-01-03/100000");
  lib_tree(app.get());
  // The cycle is cut at its session with the lower index (q, the newer one), which becomes a root.
  EXPECT_EQ(-1, d().tree_parent[q]);
  EXPECT_EQ(q, d().tree_parent[p]);
  EXPECT_EQ(-1, d().tree_parent[r]);
  EXPECT_EQ((std::vector<int>{r, p, q}), order());
  // Every session is listed exactly once.
  std::vector<int> seen(3, 0);
  for (int s : order()) seen[s]++;
  EXPECT_EQ((std::vector<int>{1, 1, 1}), seen);
}

TEST_F(DrawerTree, TheTreeIsRebuiltWhenALinkIsAdded) {
  session("2026-01-01/100000", {{"b-000001.wav", 1.0}});
  session("2026-01-02/100000", {{"a-000001.wav", 0.5}});
  scan();
  EXPECT_EQ((std::vector<int>{0, 1}), order());
  link("2026-01-02/100000/a-000001.wav", "2026-01-01/100000/b-000001.wav", 0);
  EXPECT_EQ((std::vector<int>{0, 1}), order());  // a stands above b already: same order, new parent
  EXPECT_EQ(1, d().tree_parent[0]);
}

TEST_F(DrawerTree, MoreThanEightPiecesFallBackToTheSpan) {
  std::vector<Take> layer;
  for (int i = 1; i <= 9; ++i) layer.push_back({"a-00000" + std::to_string(i) + ".wav", 0.1});
  session("2026-01-01/100000", {{"b-000001.wav", 2.0}});
  session("2026-01-02/100000", layer);
  for (int i = 1; i <= 9; ++i)
    link("2026-01-02/100000/a-00000" + std::to_string(i) + ".wav", "2026-01-01/100000/b-000001.wav", i * 4800);
  scan();
  lib_tree(app.get());
  const int a = row("2026-01-02/100000");
  EXPECT_EQ(0, d().segment_count[a]);
  EXPECT_NEAR(0.1 / 2.0, d().span_start[a], 1e-3);
  EXPECT_NEAR(0.9 / 2.0, d().span_length[a], 1e-3);
}

TEST_F(DrawerTree, TreeSessionOfFindsFoldersAndFilesDirectlyInside) {
  session("2026-01-01/100000", {{"b-000001.wav", 0.25}});
  scan();
  char name[128];
  EXPECT_EQ(0, tree_session_of(app.get(), (write + "/2026-01-01/100000").c_str(), name));
  EXPECT_STREQ("", name);
  EXPECT_EQ(0, tree_session_of(app.get(), (write + "/2026-01-01/100000/B-000001.WAV").c_str(), name));
  EXPECT_STREQ("B-000001.WAV", name);
  EXPECT_EQ(-1, tree_session_of(app.get(), (write + "/2026-01-01/100000/mp3/b.mp3").c_str(), name));
  EXPECT_EQ(-1, tree_session_of(app.get(), (write + "/2026-01-01/1000001").c_str(), name));
  double secs = 0;
  EXPECT_DOUBLE_EQ(0.0, tree_take_place(app.get(), 0, "b-000001.wav", &secs));
  EXPECT_NEAR(0.25, secs, 1e-3);
  EXPECT_EQ(-1, tree_take_place(app.get(), 0, "nope.wav", nullptr));
}

// ---------------------------------------------------------------------------------------------
// Opened-session rows and the mappings
// ---------------------------------------------------------------------------------------------

class DrawerRows : public DrawerModel {
 protected:
  // Three sessions; the middle one has three takes, mp3 copies of takes 0 and 2 and a wav folder
  // holding a file that matches no take.
  void SetUp() override {
    DrawerModel::SetUp();
    session("2026-01-01/100000", {{"c-000001.wav", 0.25}});
    mid = session("2026-01-02/100000", {{"b-000001.wav", 0.25}, {"b-000002.wav", 0.25}, {"b-000003.wav", 0.25}});
    session("2026-01-03/100000", {{"a-000001.wav", 0.25}});
    words_test::make_dirs(mid + "/mp3");
    words_test::make_dirs(mid + "/wav");
    hask_test::write_file(mid + "/mp3/b-000001.mp3", "xx");
    hask_test::write_file(mid + "/mp3/B-000003.mp3", "xxxx");
    hask_test::write_file(mid + "/wav/other.wav", "x");
    stamp("2026-01-02/100000");
    scan();
    s = row("2026-01-02/100000");
    ASSERT_EQ(1, s);
  }
  std::string mid;
  int s = -1;
};

TEST_F(DrawerRows, TheOpenedSessionListsFoldersTakesAndTheirCopies) {
  EXPECT_EQ(0, open_takes(app.get()));  // nothing opened
  open(s);
  ASSERT_EQ(7, open_takes(app.get()));
  struct Row {
    int take, format;
  };
  const Row want[] = {{-1, 0}, {-1, 3}, {0, 255}, {0, 0}, {1, 255}, {2, 255}, {2, 0}};
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(want[r].take, d().row_take[r]) << r;
    EXPECT_EQ(want[r].format, d().row_format[r]) << r;
  }
  EXPECT_EQ(2, d().take_row[0]);
  EXPECT_EQ(4, d().take_row[1]);
  EXPECT_EQ(5, d().take_row[2]);
  EXPECT_EQ(7, d().take_row[3]);
  EXPECT_EQ(2, d().format_files[0]);
  EXPECT_EQ(6, d().format_bytes[0]);
  EXPECT_EQ(1, d().format_files[3]);
  EXPECT_EQ(4, d().cut_sizes[2][0]);
  EXPECT_EQ(0, d().cut_mask[1]);
}

TEST_F(DrawerRows, FlatRowsMapToSessionsAndTakesBothWays) {
  open(s);
  ASSERT_EQ(7, open_takes(app.get()));
  // Flat list: session 0, session 1 (opened), its 7 rows, session 2.
  struct Case {
    int flat, session, take;
  };
  const Case cases[] = {{0, 0, -1}, {1, 1, -1}, {2, -1, -2}, {3, -1, -2}, {4, -1, 0}, {5, -1, -2},
                        {6, -1, 1}, {7, -1, 2},  {8, -1, -2}, {9, 2, -1},  {10, -1, -1}, {-1, -1, -1}};
  for (const Case& c : cases) {
    int take = 99;
    EXPECT_EQ(c.session, flat_at(app.get(), c.flat, &take)) << c.flat;
    EXPECT_EQ(c.take, take) << c.flat;
  }
  EXPECT_EQ(0, flat_of_sess(app.get(), 0));
  EXPECT_EQ(1, flat_of_sess(app.get(), 1));
  EXPECT_EQ(9, flat_of_sess(app.get(), 2));
  EXPECT_EQ(-1, flat_of_sess(app.get(), 3));
  for (int t = 0; t < 3; ++t) {
    int take = -9;
    EXPECT_EQ(-1, flat_at(app.get(), flat_of_take(app.get(), t), &take));
    EXPECT_EQ(t, take);
  }
  EXPECT_EQ(9, flat_of_take(app.get(), 3));  // the row after the last take
}

TEST_F(DrawerRows, TheOpenedSessionIsPinnedWhileItsRowsStillShow) {
  open(s);
  ASSERT_EQ(7, open_takes(app.get()));
  struct Case {
    int scroll;
    bool pinned;
    int session0, take0;
  };
  const Case cases[] = {{0, false, 0, -1}, {1, false, 1, -1}, {2, true, 1, -1}, {7, true, 1, -1},
                        {8, false, -1, -2}, {9, false, 2, -1}};
  for (const Case& c : cases) {
    d().scroll = c.scroll;
    EXPECT_EQ(c.pinned, lib_pinned(app.get())) << c.scroll;
    int take = 99;
    EXPECT_EQ(c.session0, screen_at(app.get(), 0, &take)) << c.scroll;
    EXPECT_EQ(c.take0, take) << c.scroll;
  }
  d().scroll = 3;
  int take = 0;
  EXPECT_EQ(-1, screen_at(app.get(), 1, &take));  // visible row 1 is flat row 4: take 0
  EXPECT_EQ(0, take);
}

// Picking another session closes the opened one; the rows on screen stay where they were, so a
// session below the opened rows moves up by as many rows as went, and one above keeps its place.
TEST_F(DrawerRows, PickingAnotherSessionKeepsTheRowsOnScreenWhereTheyWere) {
  struct Case {
    int scroll, pick, scroll_after;
  };
  const Case cases[] = {{9, 2, 2}, {5, 2, 0}, {0, 0, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    open(s);
    ASSERT_EQ(7, open_takes(app.get()));
    d().scroll = c.scroll;
    lib_pick(app.get(), c.pick);
    EXPECT_EQ(-1, d().opened) << c.pick;
    EXPECT_EQ(c.pick, d().selected);
    EXPECT_EQ(c.scroll_after, d().scroll) << c.scroll << " " << c.pick;
  }
  open(s);
  d().scroll = 4;
  lib_pick(app.get(), s);  // the opened session itself stays open, and so does the view
  EXPECT_EQ(s, d().opened);
  EXPECT_EQ(4, d().scroll);
}

TEST_F(DrawerRows, ADeletedCopyShowsAfterTheNextScan) {
  open(s);
  ASSERT_EQ(7, open_takes(app.get()));
  remove((mid + "/mp3/B-000003.mp3").c_str());
  EXPECT_EQ(7, open_takes(app.get()));  // rows stay until the copies are scanned again
  drawer_cuts_stale(app.get());
  EXPECT_EQ(6, open_takes(app.get()));
}

TEST_F(DrawerRows, WhileTheOpenedSessionRecordsALastRowStandsForTheTakeInProgress) {
  open(s);
  snprintf(app->open_session.dir, sizeof app->open_session.dir, "%s", mid.c_str());
  app->engine.armed.store(1);
  app->engine.gate_open_published.store(1);
  ASSERT_EQ(8, open_takes(app.get()));
  EXPECT_EQ(3, d().row_take[7]);
  EXPECT_EQ(255, d().row_format[7]);
  app->engine.gate_open_published.store(0);
  EXPECT_EQ(7, open_takes(app.get()));
  app->engine.armed.store(0);
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

TEST(DrawerQueries, SessionFoldersNamedByTimeAloneCountAsNotNamed) {
  struct Case {
    const char* path;
    bool named;
    const char* label;
  };
  const Case cases[] = {{"2026-01-01/120000", false, ""},      {"2026-01-01/120000-2", false, ""},
                        {"2026-01-01/120000-", false, ""},     {"2026-01-01/120000-late", true, "120000-late"},
                        {"2026-01-01/take-one", true, "take-one"}, {"2026-01-01/12000", true, "12000"},
                        {"2026-01-01/1200001", true, "1200001"},   {"morning", true, "morning"}};
  for (const Case& c : cases) {
    HaskSessionEntry e = {};
    snprintf(e.path, sizeof e.path, "%s", c.path);
    char label[96] = "junk";
    EXPECT_EQ(c.named, sess_named(&e, label)) << c.path;
    EXPECT_STREQ(c.label, label) << c.path;
  }
}

TEST_F(DrawerModel, ContinueIsRefusedForEachReasonInTurn) {
  const std::string dir = session("2026-01-01/100000", {{"b-000001.wav", 0.25}});
  scan();
  HaskAppState* a = app.get();
  EXPECT_STREQ("PICK A SESSION", continue_blocked(a));
  lib_pick(a, row("2026-01-01/100000"));
  EXPECT_STREQ("NO TAKES", continue_blocked(a));  // its take list is not loaded yet
  browser_sync_takes(a);
  EXPECT_STREQ("READING...", continue_blocked(a));
  d().map_job.ready = 1;
  d().map_job.session = d().selected;
  EXPECT_EQ(nullptr, continue_blocked(a));
  drawer_maps_stale(a);
  EXPECT_STREQ("READING...", continue_blocked(a));
  a->engine.write_position.store(10);
  EXPECT_STREQ("STOP THE SESSION FIRST", continue_blocked(a));
  a->engine.write_position.store(0);
  a->engine.armed.store(1);
  EXPECT_STREQ("STOP RECORDING TO SWITCH SESSIONS", continue_blocked(a));
  snprintf(a->open_session.dir, sizeof a->open_session.dir, "%s", dir.c_str());
  EXPECT_STREQ("SESSION ACTIVE", continue_blocked(a));
  a->engine.armed.store(0);
}

TEST_F(DrawerModel, CardsAreFoundByPathTakeCountAndSizeWord) {
  session("2026-01-01/100000", {{"b-000001.wav", 0.25}});
  scan();
  HaskSessionEntry e = app->library.sessions[0];
  int found = 9;
  EXPECT_EQ(nullptr, scard_find(app.get(), &e, &found));
  EXPECT_EQ(0, found);
  HaskDrawerCard& card = d().cards[5];
  const std::string key = std::string(e.path) + "|" + std::to_string(e.takes) + "|" + std::to_string(e.modified);
  ASSERT_LT(key.size(), sizeof card.key);
  memcpy(card.key, key.c_str(), key.size() + 1);
  card.state = 0;
  EXPECT_EQ(nullptr, scard_find(app.get(), &e, &found));
  EXPECT_EQ(1, found);
  card.state = 1;
  EXPECT_EQ(card.outline, scard_find(app.get(), &e, &found));
  e.takes++;  // a session that grew needs a new card
  EXPECT_EQ(nullptr, scard_find(app.get(), &e, &found));
  EXPECT_EQ(0, found);
}

// The playing stack as the layer mix would give it: the base from 0 s, one layer file twice (at
// 1 s and at 4 s, 2 s long each), and a bypassed one.
int fake_parts(HaskAppState*, HaskStackPart* parts, int capacity, double* seconds) {
  static const HaskStackPart all[] = {{"/s/base.wav", 0, 480000, 48000, 0, nullptr, 0},
                                      {"/s/l.wav", 1, 96000, 48000, 0, nullptr, 0},
                                      {"/s/l.wav", 4, 96000, 48000, 0, nullptr, 0},
                                      {"/s/off.wav", 0, 48000, 48000, 1, nullptr, 0}};
  const int n = std::min(capacity, 4);
  std::copy(all, all + n, parts);
  *seconds = 2.0;
  return n;
}

TEST_F(DrawerModel, AStackMemberKnowsWhereThePlayheadIsInsideIt) {
  float at = 0;
  EXPECT_FALSE(stack_member(app.get(), "/s/l.wav", &at, 8));  // no stack plays
  EXPECT_EQ(-1, at);
  drawer_set_stack_parts(fake_parts);
  d().playing_take = 0;
  struct Case {
    const char* path;
    double session_seconds;
    bool member;
    float fraction;
  };
  const Case cases[] = {{"/S/L.WAV", 8, true, 1.0f / 8},  // 1 s into the first of its two pieces
                        {"/s/base.wav", 10, true, 0.2f},
                        {"/s/off.wav", 10, false, -1},   // bypassed
                        {"/s/none.wav", 10, false, -1},
                        {"/s/l.wav", 0, true, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.member, stack_member(app.get(), c.path, &at, c.session_seconds)) << c.path;
    EXPECT_FLOAT_EQ(c.fraction, at) << c.path;
  }
  d().klib_quiet = 1;  // loaded but not audible
  EXPECT_FALSE(stack_member(app.get(), "/s/l.wav", &at, 8));
  drawer_set_stack_parts(nullptr);
}

}  // namespace
