// Tests of the library record: what a null library answers, the setters' clamps, creation's
// defaults and where it puts the marks file, the view with a browser-only library, the strip
// title, and the row drag switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "corva_clipboard.h"
#include "kit/library_fixture.h"

namespace {

using hask_test::TempDir;

// Not every answer is zero: gain is 1, the input is -1, four bars go to a block, and bars count as
// ready although bars mode is off.
TEST(LibraryAccessors, NullLibraryGivesTheDocumentedValues) {
  EXPECT_EQ(corva_library_gain(nullptr), 1.0f);
  EXPECT_EQ(corva_library_to_input(nullptr), -1);
  EXPECT_EQ(corva_library_total(nullptr), 0);
  EXPECT_EQ(corva_library_item(nullptr, 0), nullptr);
  EXPECT_EQ(corva_library_zoom(nullptr), 0.0f);
  EXPECT_EQ(corva_library_bars_per(nullptr), 4);
  EXPECT_FALSE(corva_library_bars(nullptr));
  EXPECT_TRUE(corva_library_bars_ready(nullptr));
  EXPECT_EQ(corva_library_sections(nullptr), 0);
  EXPECT_FALSE(corva_library_marker_loop(nullptr));
  EXPECT_FALSE(corva_library_demo(nullptr));
  EXPECT_EQ(corva_library_wave_look(nullptr), 0);
  EXPECT_EQ(corva_library_audio(nullptr), nullptr);
  // Filled beforehand, as progress is set to 0, so the checks prove that the call writes both
  // outputs even without a library.
  char text[32] = "x";
  float progress = 0;
  EXPECT_FALSE(corva_library_working(nullptr, text, sizeof text, &progress));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(progress, -1.0f);
  corva_library_destroy(nullptr);  // ignored
}

class LibraryCore : public LibraryFixture {};

TEST_F(LibraryCore, ItemIndexOutsideTheRowsIsNull) {
  ASSERT_NE(corva_library_add_demo(lib, "one", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_NE(corva_library_item(lib, 0), nullptr);
  EXPECT_EQ(corva_library_item(lib, 1), nullptr);
  EXPECT_EQ(corva_library_item(lib, -1), nullptr);
  // Forces a selection past the single row; the lookup has to check the index against the rows and
  // not rely on the stored value.
  lib->selected = 5;
  EXPECT_EQ(corva_library_selected(lib), nullptr);
}

TEST_F(LibraryCore, SettersClamp) {
  const struct {
    // One value above the range, one below and one inside; 0.25 is exact in binary, so plain
    // equality holds.
    float in, stored;
  } gains[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
  for (const auto& c : gains) {
    corva_library_set_gain(lib, c.in);
    EXPECT_EQ(corva_library_gain(lib), c.stored) << c.in;
    EXPECT_EQ(player.gain.load(), c.stored) << "the player gets the clamped gain for " << c.in;
  }
  const struct {
    // The range is -1 to 1, where -1 is also the value at creation.
    int in, stored;
  } inputs[] = {{-5, -1}, {7, 1}, {0, 0}, {1, 1}};
  for (const auto& c : inputs) {
    corva_library_set_to_input(lib, c.in);
    EXPECT_EQ(corva_library_to_input(lib), c.stored) << c.in;
  }
  const struct {
    // Only the lower end is shown to be held: negative zoom becomes 0, while 2 is kept.
    float in, stored;
  } zooms[] = {{-3.0f, 0.0f}, {2.0f, 2.0f}, {0.0f, 0.0f}};
  for (const auto& c : zooms) {
    corva_library_set_zoom(lib, c.in);
    EXPECT_EQ(corva_library_zoom(lib), c.stored) << c.in;
  }
}

TEST_F(LibraryCore, CreationDefaultsAndTheMarksFileInTheSharedFolder) {
  // Row fields start at -1 because 0 is a valid row index.
  EXPECT_EQ(lib->selected, -1);
  EXPECT_EQ(lib->swipe_row, -1);
  EXPECT_EQ(lib->menu_row, -1);
  EXPECT_EQ(lib->click_row, -1);
  EXPECT_FLOAT_EQ(lib->zoom_frac, 0.54f);
  EXPECT_EQ(lib->bars_per, 4);
  EXPECT_EQ(lib->to_input, -1);
  EXPECT_EQ(lib->dirty, 1);
  EXPECT_FLOAT_EQ(lib->swipe_omega, 28.0f);
  EXPECT_FLOAT_EQ(lib->swipe_zeta, 0.9f);
  EXPECT_EQ(lib->trail.n, 80);
  EXPECT_TRUE(lib->worker_started);
  EXPECT_EQ(std::string(lib->marks_path), marks_file());
  struct stat st;
  ASSERT_EQ(stat(shared.c_str(), &st), 0) << "the shared folder is made at creation";
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(LibraryCreation, WithoutASharedFolderTheMarksFileIsInTheWorkingFolder) {
  // Has to come before creation, which is when the marks path is chosen.
  corva_shared_set_dir("");
  CorvaLibrary* lib = corva_library_create();
  ASSERT_NE(lib, nullptr);
  EXPECT_STREQ(lib->marks_path, "marks.ini");
  corva_library_destroy(lib);
  // The folder setting belongs to no single library, so it is changed again here and not left for
  // later tests.
  corva_shared_set_dir(nullptr);
}

TEST_F(LibraryCore, ABrowserOnlyLibraryKeepsTheBrowseSource) {
  // With this set, the source asked for is overridden: 1 goes in and 3 comes back, while the
  // scroll and filter are still taken.
  lib->browse_only = 1;
  CorvaLibraryView v{};
  v.source = 1;
  v.scroll = 42.0f;
  memset(v.filter, 'a', sizeof v.filter);  // unterminated on purpose
  // A new library starts dirty, so without this the later check would pass even if set_view never
  // marked it.
  lib->dirty = 0;
  corva_library_set_view(lib, &v);
  CorvaLibraryView got = corva_library_view(lib);
  EXPECT_EQ(got.source, 3);
  // The scroll is stored as a position to go to.
  EXPECT_EQ(lib->scroll_to, 42.0f);
  EXPECT_EQ(lib->dirty, 1);
  EXPECT_EQ(strlen(got.filter), sizeof got.filter - 1);
}

TEST_F(LibraryCore, PlayerTitleNeedsBothTextsAndIsCutAtACharacter) {
  corva_library_set_player_title(lib, "/a.wav", "Take");
  EXPECT_STREQ(lib->strip_title, "Take");
  corva_library_set_player_title(lib, "/a.wav", "");
  // Clearing the title also clears its path, so no path stays behind without a title.
  EXPECT_STREQ(lib->strip_title, "");
  EXPECT_STREQ(lib->strip_title_path, "");

  std::string title;
  while (title.size() < 200) title += "\xC3\xA9";  // é, two bytes each
  // One byte plus 63 two-byte characters is exactly 127 bytes.
  title = "x" + title;  // so a byte cut at 127 would fall inside a character
  corva_library_set_player_title(lib, "/a.wav", title.c_str());
  size_t n = strlen(lib->strip_title);
  EXPECT_EQ(n, 127u) << "x and 63 whole characters";
  // Replaces the single x with two, so 62 characters end at byte 126 and the next would need bytes
  // 127 and 128.
  title = "xx" + title.substr(1);
  corva_library_set_player_title(lib, "/a.wav", title.c_str());
  EXPECT_EQ(strlen(lib->strip_title), 126u) << "the character that would straddle the end is left out";
}

TEST_F(LibraryCore, SwitchingRowDragsOffEndsADragButNotADragOut) {
  const struct {
    // States 1 and 2 are dropped to 0, but 3 is a drag that has already left the window and is
    // kept.
    int state_before, state_after;
  } cases[] = {{1, 0}, {2, 0}, {3, 3}};
  for (const auto& c : cases) {
    lib->drag_state = c.state_before;
    corva_library_set_drag_rows(lib, false);
    EXPECT_EQ(lib->drag_state, c.state_after) << c.state_before;
    // The field holds the opposite of the argument: 1 means row drags are off.
    EXPECT_EQ(lib->rows_drag_off, 1);
    corva_library_set_drag_rows(lib, true);
    EXPECT_EQ(lib->rows_drag_off, 0);
  }
  lib->drag_state = 2;
  strcpy(lib->drag_path, "/music/a.wav");
  // Eight bytes cannot hold the 12 characters and their terminator. The call still reports the
  // drag, so a caller must check for an empty path as well.
  char path[8] = "zz";
  EXPECT_TRUE(corva_library_row_dragging(lib, path, sizeof path));
  EXPECT_STREQ(path, "") << "a path that does not fit is not cut into another name";
}

TEST_F(LibraryCore, CopyPathNeedsAPathAndTellsTheHook) {
  // A switch outside the library, so it is turned off again at the end.
  corva_clipboard_private_test(true);
  int copied = 0;
  // The lambda captures nothing, as a plain function pointer requires; the counter travels through
  // the user pointer.
  corva_library_set_on_copy(
      lib, [](const char*, int n, void* user) { *static_cast<int*>(user) += n; }, &copied);
  EXPECT_FALSE(corva_library_copy_path(lib, ""));
  EXPECT_TRUE(corva_library_copy_path(lib, "/a.wav"));
  // Two calls but a count of 1: the refused copy never reaches the hook.
  EXPECT_EQ(copied, 1);
  corva_clipboard_private_test(false);
}

}  // namespace
