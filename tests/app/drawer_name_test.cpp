// Naming a session: the name field (what it accepts, its keys, its commit) and the move that
// follows a naming, which every held path must follow: the kit library's file, the held session,
// the layer links on and from its takes, the selection and the opened session. Also the session
// named through its joined file in the player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corva_event.h"
#include "corva_keys.h"
#include "drawer_model_fixture.h"
#include "hask_sdl.h"

using drawer_model_test::DrawerModel;

namespace {

class DrawerName : public DrawerModel {
 protected:
  void TearDown() override {
    corva_keys_release(&d().name_owner);
    DrawerModel::TearDown();
  }
  // A key press as the kit delivers it to the name field's owner.
  void key(int32_t kit_key, uint32_t mods = 0) {
    CorvaEvent e = {};
    e.type = CORVA_EV_KEY_DOWN;
    e.key = kit_key;
    e.mods = mods;
    EXPECT_TRUE(corva_keys_taken_event(&e));
  }
  void type(const char* text) {
    CorvaEvent e = {};
    e.type = CORVA_EV_TEXT;
    snprintf(e.text, sizeof e.text, "%s", text);
    EXPECT_TRUE(corva_keys_taken_event(&e));
  }
  std::string text() const { return app->drawer.name_text; }
};

TEST_F(DrawerName, TheFieldKeepsOnlyWhatAFolderNameMayHold) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  sname_begin(app.get(), 0);
  struct Case {
    std::string typed, want;
  };
  const Case cases[] = {{"my:take?", "mytake"},
                        {"a\\b/c*d\"e<f>g|h", "abcdefgh"},
                        {"tab\there\nnow", "tabherenow"},
                        {std::string(200, 'x'), std::string(80, 'x')},
                        {"caf\xc3\xa9", "caf\xc3\xa9"}};
  for (const Case& c : cases) {
    d().name_replace = 1;
    sname_put(app.get(), c.typed.c_str());
    EXPECT_EQ(c.want, text()) << c.typed;
  }
  d().name_replace = 1;
  sname_put(app.get(), std::string(200, 'x').c_str());
  d().name_replace = 0;
  sname_put(app.get(), std::string(100, 'y').c_str());  // already full
  EXPECT_EQ(std::string(80, 'x'), text());
}

TEST_F(DrawerName, KeysEditTheTextAndEscapeLeavesTheNameAlone) {
  session("2026-01-01/120000-late", {{"a-000001.wav", 0.25}});
  scan();
  sname_begin(app.get(), 0);
  ASSERT_STREQ("2026-01-01/120000-late", d().name_owner);
  EXPECT_EQ("120000-late", text());
  EXPECT_TRUE(corva_keys_taken());
  key(CORVA_KEY_BACKSPACE);  // everything is selected: it all goes
  EXPECT_EQ("", text());
  type("ab");
  type("\xc3\xa9");
  key(CORVA_KEY_BACKSPACE);  // one whole character, both of its bytes
  EXPECT_EQ("ab", text());
  key(CORVA_KEY_A, CORVA_MOD_CONTROL);
  type("z");
  EXPECT_EQ("z", text());
  key(CORVA_KEY_ESCAPE);
  EXPECT_STREQ("", d().name_owner);
  EXPECT_FALSE(corva_keys_taken());
  EXPECT_EQ(0, row("2026-01-01/120000-late"));
}

TEST_F(DrawerName, CommitDropsTrailingDotsAndBlanksAndNamesTheSession) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  sname_begin(app.get(), 0);
  EXPECT_EQ("", text());  // a bare time stamp has no name yet
  type("Dawn ..  ");
  key(CORVA_KEY_RETURN);
  EXPECT_STREQ("", d().name_owner);
  EXPECT_FALSE(corva_keys_taken());
  EXPECT_NE(-1, row("2026-01-01/Dawn"));
  // Committing only blanks and dots changes nothing.
  sname_begin(app.get(), row("2026-01-01/Dawn"));
  d().name_replace = 1;
  sname_put(app.get(), " . ");
  sname_commit(app.get());
  EXPECT_NE(-1, row("2026-01-01/Dawn"));
}

TEST_F(DrawerName, NamingMovesEveryPathThatFollowsTheSession) {
  const std::string base = session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.25}});
  session("2026-01-02/100000", {{"b-000001.wav", 0.25}});
  session("2026-01-03/100000", {{"c-000001.wav", 0.25}});
  link("2026-01-03/100000/c-000001.wav", "2026-01-01/100000/a-000002.wav", 100);
  link("2026-01-01/100000/a-000001.wav", "2026-01-02/100000/b-000001.wav", 200);
  scan();
  const int s = row("2026-01-01/100000");
  ASSERT_EQ(2, s);
  open(s);
  // The kit library holds the session's second take; the session's whole file is held too.
  snprintf(d().klib_path, sizeof d().klib_path, "%s/a-000002.wav", base.c_str());
  snprintf(d().held_session, sizeof d().held_session, "2026-01-01/100000");
  const char* error = "unset";
  session_name(app.get(), s, "Evening", &error);
  EXPECT_EQ(nullptr, error);
  const std::string moved = write + "/2026-01-01/Evening";
  const int now = row("2026-01-01/Evening");
  ASSERT_NE(-1, now);
  EXPECT_EQ(now, d().selected);
  EXPECT_EQ(now, d().opened);
  EXPECT_STREQ("2026-01-01/Evening", d().held_session);
  // The takes took the folder's naming: the followed paths name the new files.
  browser_sync_takes(app.get());
  ASSERT_EQ(2, d().take_count);
  const std::string take1 = moved + "/" + d().takes[0].name, take2 = moved + "/" + d().takes[1].name;
  EXPECT_NE(std::string::npos, take2.find("Evening")) << take2;
  EXPECT_EQ(take2, std::string(d().klib_path));
  ASSERT_EQ(2, app->layers.count);
  EXPECT_EQ(take2, std::string(app->layers.links[0].base));
  EXPECT_EQ(take1, std::string(app->layers.links[1].layer));
  EXPECT_EQ(write + "/2026-01-02/100000/b-000001.wav", std::string(app->layers.links[1].base));
  // The tree still nests the layer sessions over their bases under the new paths.
  lib_tree(app.get());
  EXPECT_EQ(now, d().tree_parent[row("2026-01-03/100000")]);
  EXPECT_EQ(row("2026-01-02/100000"), d().tree_parent[now]);
}

TEST_F(DrawerName, PathsUnderAnotherFolderOrTooLongStayAsTheyWere) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  snprintf(d().held_session, sizeof d().held_session, "2026-01-01/100000");
  // A move outside the write folder leaves the held session (relative to it) alone.
  path_moved(app.get(), "/elsewhere/2026-01-01/100000", "/elsewhere/x");
  EXPECT_STREQ("2026-01-01/100000", d().held_session);
  const std::string held = write + "/2026-01-01/100000/a-000001.wav";
  snprintf(d().klib_path, sizeof d().klib_path, "%s", held.c_str());
  path_moved(app.get(), (write + "/2026-01-01/100000").c_str(), ("/" + std::string(1020, 'n')).c_str());
  EXPECT_EQ(held, std::string(d().klib_path));  // would not fit: kept
}

TEST_F(DrawerName, RenamingTheJoinedFileInThePlayerNamesTheSession) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  lib_pick(app.get(), 0);
  char joined[kDrawerPathBytes];
  join_path_for(app.get(), 0, joined);
  ASSERT_TRUE(hask_test::write_file(joined, "joined"));
  // The player renamed the joined file; the file goes back, the session takes the name.
  const std::string renamed = std::string(joined).substr(0, std::string(joined).rfind('/')) + "/Morning Walk.wav";
  ASSERT_EQ(0, rename(joined, renamed.c_str()));
  klib_renamed(joined, renamed.c_str(), true, app.get());
  EXPECT_TRUE(hask_test::exists(joined));
  EXPECT_FALSE(hask_test::exists(renamed));
  EXPECT_NE(-1, row("2026-01-01/Morning Walk"));
  EXPECT_EQ(row("2026-01-01/Morning Walk"), d().selected);
}

TEST_F(DrawerName, ATakeRenamedInThePlayerIsFollowed) {
  const std::string dir = session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  open(0);
  const std::string from = dir + "/a-000001.wav", to = dir + "/first.wav";
  snprintf(d().klib_path, sizeof d().klib_path, "%s", from.c_str());
  ASSERT_EQ(0, rename(from.c_str(), to.c_str()));
  klib_renamed(from.c_str(), to.c_str(), true, app.get());
  EXPECT_EQ(to, std::string(d().klib_path));
  EXPECT_EQ(-1, d().listed);
  browser_sync_takes(app.get());
  ASSERT_EQ(1, d().take_count);
  EXPECT_STREQ("first.wav", d().takes[0].name);
  // A refused rename changes nothing.
  klib_renamed(to.c_str(), from.c_str(), false, app.get());
  EXPECT_EQ(to, std::string(d().klib_path));
}

}  // namespace
