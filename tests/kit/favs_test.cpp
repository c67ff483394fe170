// Tests of the favourites rail over the shared store (a folder of the test's own): a click picks,
// a drag reorders the store's list, a favourite removed meanwhile drops the press, the lit
// favourite follows the browser's folder, the drop probe, and the state line's older favourites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_favs.h"
#include "corva_shared.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

constexpr float kW = 200, kH = 300;

class Favs : public DrawFixture {
 protected:
  TempDir tmp;
  std::string store = tmp / "shared";
  CorvaFavs* rail = nullptr;
  std::vector<std::string> picks;
  const CorvaGpuFbo* fbo = nullptr;

  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_shared_set_dir(store.c_str());
    const char* list[] = {"/srv/a", "/srv/b", "/srv/b/deep", "/srv/c"};
    ASSERT_EQ(corva_shared_favs_set(list, 4), 0);
    rail = corva_favs_create();
    corva_favs_set_on_pick(
        rail, [](const char* path, void* user) { static_cast<Favs*>(user)->picks.push_back(path); }, this);
    fbo = &MakeFbo((int)kW, (int)kH);
    draw();
  }
  void TearDown() override {
    corva_favs_destroy(rail);
    corva_shared_set_dir(nullptr);
    DrawFixture::TearDown();
  }
  void draw() {
    const float bg[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, fbo->fbo, fbo->w, fbo->h, true, bg);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_favs_draw(draw_, nullptr, rail, nullptr, 0, 0, kW, kH);
    corva_draw_end(draw_);
  }
  bool send(int type, float y) {
    CorvaEvent e{};
    e.type = type;
    e.button = type == CORVA_EV_DOWN || type == CORVA_EV_UP ? 1 : 0;
    return corva_favs_event(rail, &e, 50, y);
  }
  static float row_y(int i) { return 8 + 26.0f * (float)i + 13; }
  static std::vector<std::string> favs() {
    std::vector<std::string> out;
    for (int i = 0; i < corva_shared_favs_count(); i++) out.push_back(corva_shared_fav(i));
    return out;
  }
};

TEST_F(Favs, AClickPicksOnceAndASmallMoveIsStillAClick) {
  EXPECT_EQ(corva_favs_at(rail, 50, row_y(1)), 1);
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(1)));
  send(CORVA_EV_MOVE, row_y(1) + 4);
  draw();
  EXPECT_FALSE(corva_favs_dragging(rail)) << "four points is still a click";
  EXPECT_TRUE(send(CORVA_EV_UP, row_y(1) + 4));
  EXPECT_EQ(picks, std::vector<std::string>{"/srv/b"});
  EXPECT_EQ(std::string(corva_favs_origin(rail)), "/srv/b");
  EXPECT_FALSE(send(CORVA_EV_UP, row_y(1))) << "no press, nothing to release";
  EXPECT_EQ(picks.size(), 1u);
  char line[64];
  ASSERT_TRUE(corva_favs_state(rail, line, sizeof line));
  EXPECT_STREQ(line, "/srv/b");
  EXPECT_FALSE(corva_favs_state(rail, line, 1));
}

TEST_F(Favs, DraggingTheFirstBelowTheLastMakesItTheLastInTheStore) {
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(0)));
  for (float y = row_y(0); y <= row_y(3) + 10; y += 8) {
    send(CORVA_EV_MOVE, y);
    draw();
  }
  EXPECT_TRUE(corva_favs_dragging(rail));
  EXPECT_TRUE(send(CORVA_EV_UP, row_y(3)));
  EXPECT_EQ(favs(), (std::vector<std::string>{"/srv/b", "/srv/b/deep", "/srv/c", "/srv/a"}));
  EXPECT_TRUE(picks.empty()) << "a drag picks nothing";
  // Another process sees the same order: the file says so.
  const std::string text = hask_test::read(store + "/favs.ini");
  EXPECT_LT(text.find("/srv/c"), text.find("/srv/a"));
}

TEST_F(Favs, AFavouriteRemovedMeanwhileDropsThePress) {
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(2)));
  ASSERT_EQ(corva_shared_fav_remove(2), 0);  // as another application would
  draw();
  EXPECT_FALSE(send(CORVA_EV_UP, row_y(2)));
  EXPECT_TRUE(picks.empty());
  EXPECT_EQ(favs().size(), 3u);
}

// Between a press and its release the list can shift under the rail (a poll takes over another
// application's change): the release still acts on the favourite that was pressed, by its path.
TEST_F(Favs, AFavouriteThatShiftedMeanwhileIsTheOnePickedOrDragged) {
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(1)));  // /srv/b
  ASSERT_EQ(corva_shared_fav_remove(0), 0);     // /srv/a goes: /srv/b is now the first
  EXPECT_TRUE(send(CORVA_EV_UP, row_y(1)));
  EXPECT_EQ(picks, std::vector<std::string>{"/srv/b"});

  // /srv/c pressed and dragged to the top; /srv/b goes before the release.
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(2)));
  for (float y = row_y(2); y >= row_y(0); y -= 8) {
    send(CORVA_EV_MOVE, y);
    draw();
  }
  ASSERT_TRUE(corva_favs_dragging(rail));
  ASSERT_EQ(corva_shared_fav_remove(0), 0);
  EXPECT_TRUE(send(CORVA_EV_UP, row_y(0)));
  EXPECT_EQ(favs(), (std::vector<std::string>{"/srv/c", "/srv/b/deep"}));

  // A shift seen by a frame keeps the press on its favourite too.
  const char* list[] = {"/srv/x", "/srv/y", "/srv/z"};
  ASSERT_EQ(corva_shared_favs_set(list, 3), 0);
  send(CORVA_EV_MOVE, row_y(2));
  draw();
  EXPECT_TRUE(send(CORVA_EV_DOWN, row_y(2)));  // /srv/z
  const char* shifted[] = {"/srv/z", "/srv/x"};
  ASSERT_EQ(corva_shared_favs_set(shifted, 2), 0);
  draw();
  EXPECT_TRUE(send(CORVA_EV_UP, row_y(2)));
  EXPECT_EQ(picks.back(), "/srv/z");
}

TEST_F(Favs, TheBrowsersFolderLightsTheDeepestFavouriteHoldingIt) {
  const struct {
    const char* here;
    int lit;
  } cases[] = {{"/srv/b/deep/x/y", 2}, {"/srv/b/other", 1}, {"/srv/b", 1}, {"/srv/bc", -1}, {"/SRV/A/z", 0},
               {"/elsewhere", -1},     {"", -1}};
  for (const auto& c : cases) {
    corva_favs_set_here(rail, c.here);
    EXPECT_EQ(corva_favs_origin_index(rail), c.lit) << c.here;
  }
  // A picked favourite wins over the folder.
  send(CORVA_EV_DOWN, row_y(3));
  send(CORVA_EV_UP, row_y(3));
  corva_favs_set_here(rail, "/srv/a/sub");
  EXPECT_EQ(corva_favs_origin_index(rail), 3);
}

TEST_F(Favs, TheDropProbeFindsRowsAndTheSpaceBelow) {
  EXPECT_EQ(corva_favs_hand(rail, 50, row_y(1)), 1);
  EXPECT_EQ(corva_favs_hand(rail, 50, row_y(6)), -2);
  EXPECT_EQ(corva_favs_hand(rail, kW + 5, row_y(1)), -1);
  EXPECT_EQ(corva_favs_hand(rail, 50, 2), -1) << "above the first row";
  draw();  // the hand's band is drawn without trouble
}

TEST_F(Favs, OlderFavouritesInTheStateSeedTheStoreOnlyWithoutItsFile) {
  corva_favs_restore(rail, "/srv/c||/old/one|/old/two|");
  EXPECT_EQ(std::string(corva_favs_origin(rail)), "/srv/c");
  EXPECT_EQ(favs().size(), 4u) << "favs.ini was read: the older list is ignored";

  TempDir fresh;
  corva_shared_set_dir(fresh.path().c_str());
  ASSERT_FALSE(corva_shared_favs_from_disk());
  corva_favs_restore(rail, "/old/pick|/old/one|/old/two");
  EXPECT_EQ(favs(), (std::vector<std::string>{"/old/one", "/old/two"}));
  corva_favs_restore(rail, nullptr);
  EXPECT_EQ(std::string(corva_favs_origin(rail)), "");
}

}  // namespace
