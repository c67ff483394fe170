// The guide overlay: creation, the first run and the update that opens it on its notes, the version
// stamp on closing (also into a folder that refuses it), paging between releases, its keys and
// clicks on the rects it lays out, the lighting of newly done steps one by one, its own progress
// in the preferences, the link helpers with a stand-in xdg-open, and on the offscreen GPU what it
// draws (colours, the dissolve, a too-small view, both pages as PNGs). Test thread only.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corva_clipboard.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_guide.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "corva_preferences.h"
#include "corva_theme.h"
#include "kit/draw_fixture.h"
#include "kit/kit_events.h"
#include "test_support.h"

namespace {

using kit_test::Key;
using kit_test::Pointer;

using hask_test::TempDir;

// Three fixtures drive one guide over the tables and callbacks declared first. GuideTest feeds
// hand-made events and lays the guide out with no drawer, so rects, scroll and times are read
// straight from its struct; GuideLinks puts a recording script on PATH; GuideDrawn renders to a
// framebuffer and compares pixels. Opening, events and drawing take the time as an argument, so
// the tests step it by hand. A layout must come before a click, because clicks aim at rects the
// last draw set. Preferences and hover state live outside the guide, so set-up and tear-down point
// them at the test and back.
constexpr double kFrame = 1.0 / 64;  // a frame step the clock holds exactly

// The ids are what the callbacks and the saved lists exchange. The order matters too: cards are
// laid out and lit in it, so "rec" to "preroll" are cards 0 to 3 in the sums of the scrolling and
// drawing tests.
const CorvaLearnStep kBasics[] = {
    {"rec", "Record a take", "Arm with A, then make a sound.", nullptr, 0},
    {"stop", "Stop", "Press space again.", nullptr, 0},
    {"gate", "Set the gate", "Drag the threshold until the room's hum stays below it.", nullptr, 0},
    {"preroll", "Reach back", "Raise the pre-roll to keep the breath before a phrase.", nullptr, 0},
};
// Being in the second track, "lib.find" lights after any basics step and lies below the fold of a
// short view.
const CorvaLearnStep kLibrary[] = {
    {"lib.open", "Open the library", "Alt and the back tick.", nullptr, 0},
    {"lib.find", "Find a take", "Type a word it holds.", nullptr, 0},
};
// The step counts are written by hand and must match the arrays. A step added to the basics also
// changes the 4 * 59 in the scrolling test and moves the library's cards.
const CorvaLearnTrack kTracks[] = {{"basics", "BASICS", kBasics, 4}, {"library", "LIBRARY", kLibrary, 2}};

// Releases share this list, each taking the first n items, so a count in the release table may not
// exceed 3.
const char* const kItems[] = {
    "The gate opens on the first syllable, not the second.",
    "The library finds takes by the words in them, even in a long list of sessions spread over many folders.",
    "Closing the window while a take is being written waits for it.",
};
// Newest first; 1.5.0 is newer than the running 1.4.0.
const CorvaLearnRelease kReleases[] = {
    {"1.5.0", "2025-05-01", "Not out yet.", kItems, 1, nullptr},
    {"1.4.0", "2025-03-14", "A quieter gate and a library that listens.", kItems, 3, "https://example.org/notes/1.4.0"},
    {"1.3.10", "2024-12-02", "Fixes.", kItems, 2, nullptr},
    {"1.2.0", "2024-09-30", "The first notes.", kItems, 1, "http://example.org/1.2"},
};
// Indices into kReleases, so a release added at its top shifts them all. 1.3.10 is index 2, which
// the tests write as a plain number.
constexpr int kNewest = 0, kRunning = 1, kOldest = 3;

// The application's side of the four callbacks, with the clock of each mark.
struct Progress {
  // A step waiting to be lit is in both sets: done, and not yet shown as done. Lighting it takes
  // it out of unseen and leaves done alone.
  std::set<std::string> done, unseen;
  // In the order the guide lit the steps, which is how the tests check both sequence and timing.
  std::vector<std::pair<std::string, double>> marks;
  int resets = 0;
  // The mark callback is given no time, so Lay and Draw store theirs here before they draw.
  double clock = 0;
};

// The user pointer must be a Progress. The fixtures pass their own member, which outlives the
// guide because tear-down destroys the guide first.
bool is_done(const char* id, void* user) { return static_cast<Progress*>(user)->done.count(id) > 0; }
bool is_unseen(const char* id, void* user) { return static_cast<Progress*>(user)->unseen.count(id) > 0; }
// The erase is what ends the lighting of a step: is_unseen would otherwise go on answering true
// for it in later frames.
void mark_seen(const char* id, void* user) {
  auto* p = static_cast<Progress*>(user);
  p->unseen.erase(id);
  p->marks.emplace_back(id, p->clock);
}
// Leaves marks and clock alone. The counter tells one reset from two, which the emptied sets could
// not show.
void reset(void* user) {
  auto* p = static_cast<Progress*>(user);
  p->done.clear();
  p->unseen.clear();
  p->resets++;
}

// A negative dy moves down the content. A plain notch is worth 50 points, while a precise delta is
// already in points: 7.5 scrolls up by 7.5.
CorvaEvent Wheel(float dy, bool precise) {
  CorvaEvent ev{};
  ev.type = CORVA_EV_SCROLL;
  ev.dy = dy;
  ev.precise = precise;
  return ev;
}

float MidX(const CorvaUiRect& r) { return r.x + r.w / 2; }
float MidY(const CorvaUiRect& r) { return r.y + r.h / 2; }

// Relies on letter key codes running in alphabetical order from CORVA_KEY_A, so C is that code
// plus 2 and U plus 20.
constexpr int32_t kKeyC = CORVA_KEY_A + ('C' - 'A');
constexpr int32_t kKeyU = CORVA_KEY_A + ('U' - 'A');

// Preferences in a folder of the test's own, the private clipboard, and a guide over the tables
// above with the application's callbacks (or its own progress).
class GuideTest : public ::testing::Test {
 protected:
  // The folder call is expected to return the path's length. Anything else ends the test here,
  // before a guide could read or write preferences somewhere else.
  void SetUp() override {
    ASSERT_EQ((int)dir_.path().size(), corva_preferences_set_dir(dir_.path().c_str()));
    corva_clipboard_private_test(true);
    corva_hover_reset();
  }
  // Runs after a failed set-up too, so guide_ may be null, which destroy accepts. The preferences
  // let go of the folder here, before dir_ itself is destroyed along with the fixture.
  void TearDown() override {
    corva_guide_destroy(guide_);
    corva_preferences_set_dir(nullptr);
    corva_clipboard_private_test(false);
    corva_hover_reset();
  }

  // Without callbacks the guide keeps progress itself, in the preferences under "hask.". The
  // tables are static, so the config can point at them for as long as a guide lives.
  CorvaGuideConfig Config(bool callbacks = true) {
    CorvaGuideConfig c{};
    c.key = "hask";
    c.title = "HASK CORVA";
    c.version = "1.4.0";
    c.tracks = kTracks;
    c.track_count = 2;
    c.releases = kReleases;
    c.release_count = 4;
    if (callbacks) {
      c.is_done = is_done;
      c.is_unseen = is_unseen;
      c.mark_seen = mark_seen;
      c.reset = reset;
    }
    c.user = &progress_;
    return c;
  }
  // Frees the previous guide first, so a test may call this in a loop. When creation is refused,
  // guide_ is null and tear-down still works.
  CorvaGuide* Make(const CorvaGuideConfig& c) {
    corva_guide_destroy(guide_);
    guide_ = corva_guide_create(&c);
    return guide_;
  }
  // A guide that finds 1.3.10 seen: the update to 1.4.0 opens it on its notes.
  CorvaGuide* MakeAfterUpdate() {
    // Must be stored before the guide is made, because creation is where the seen version is read
    // and the opening decided.
    EXPECT_TRUE(corva_preferences_set("hask.version_seen", "1.3.10"));
    return Make(Config());
  }
  std::string Ini() const { return hask_test::read(dir_ / "corvakit.ini"); }
  std::string Pref(const char* key) const {
    char value[4096];
    corva_preferences_get(key, "<none>", value, sizeof value);
    return value;
  }
  // Lays the guide out (no drawer) over a view, so its rects are set, and runs its marking.
  void Lay(double now, float w = 1000, float h = 800, bool reduced = true) {
    // Set before the draw because mark_seen is called from inside it.
    progress_.clock = now;
    // The pointer at -1, -1 is outside any view, so nothing is hovered. Reduced motion is the
    // default, which puts the panel at its resting place whatever the time, so clicks can be aimed
    // without regard to the slide.
    corva_guide_draw(guide_, nullptr, nullptr, reduced, w, h, 1, -1, -1, now, (float)kFrame);
  }
  bool Feed(const CorvaEvent& ev, double now = 20, float scale = 1) {
    return corva_guide_event(guide_, &ev, scale, now);
  }
  // Returns whether the press was taken; the buttons act on the press. The release follows so that
  // the pointer is not left held, and its result is dropped because the press may already have
  // closed the guide.
  bool Click(const CorvaUiRect& r, double now = 20) {
    const bool took = Feed(Pointer(CORVA_EV_DOWN, MidX(r), MidY(r)), now);
    Feed(Pointer(CORVA_EV_UP, MidX(r), MidY(r)), now);
    return took;
  }

  TempDir dir_;
  Progress progress_;
  // Owned by the fixture: Make frees it before replacing it, and TearDown frees the last one.
  CorvaGuide* guide_ = nullptr;
};

// --- creation and the version stamp --------------------------------------------------------------

using GuideLife = GuideTest;

// Each row spoils one of the two fields of an otherwise complete config, so a refusal can be
// pinned on that field. In the last row the 90 letters plus the 16 of ".training_unseen" would
// make a key of 106 characters.
TEST_F(GuideLife, CreationRefusesAMissingConfigKeyOrVersion) {
  const std::string long_key(90, 'k');  // "<key>.training_unseen" would not fit a key
  struct Case {
    const char* what;
    const char* key;
    const char* version;
  } cases[] = {
      {"no key", nullptr, "1.4.0"},
      {"empty key", "", "1.4.0"},
      {"no version", "hask", nullptr},
      {"empty version", "hask", ""},
      {"key too long to form", long_key.c_str(), "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaGuideConfig config = Config();
    config.key = c.key;
    config.version = c.version;
    EXPECT_EQ(nullptr, corva_guide_create(&config));
  }
  EXPECT_EQ(nullptr, corva_guide_create(nullptr));
  // Even a version stamp would have created the file, so its absence shows the checks come before
  // anything is stored.
  EXPECT_FALSE(hask_test::exists(dir_ / "corvakit.ini")) << "a refused guide wrote nothing";

  // Every function takes a null guide.
  const CorvaEvent f1 = Key(CORVA_KEY_F1);
  EXPECT_FALSE(corva_guide_event(nullptr, &f1, 1, 0));
  EXPECT_FALSE(corva_guide_is_open(nullptr));
  EXPECT_FALSE(corva_guide_complete(nullptr, "rec"));
  corva_guide_open(nullptr, 1, 0);
  corva_guide_close(nullptr);
  corva_guide_draw(nullptr, nullptr, nullptr, false, 500, 500, 1, 0, 0, 1, 0.01f);
  corva_guide_device_reset(nullptr);
  corva_guide_destroy(nullptr);
}

// With no seen version in the preferences or the config there is nothing to call an update, so the
// running version is recorded at once instead of showing old notes to a new user.
TEST_F(GuideLife, AFirstRunStampsTheVersionAndDoesNotOpen) {
  ASSERT_NE(nullptr, Make(Config()));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  EXPECT_FALSE(guide_->notes_pending);
  // Comparing the whole file also shows that no training list is written when the application
  // keeps the progress.
  EXPECT_EQ("hask.version_seen=1.4.0\n", Ini());
  EXPECT_STREQ("hask.version_seen", guide_->key_version);
  EXPECT_STREQ("hask.training_done", guide_->key_done);
  EXPECT_STREQ("hask.training_unseen", guide_->key_unseen);
}

// The notes open when a listed release is newer than the seen version but not newer than the
// running one. Seen 1.3.10 with 1.4.0 running passes over 1.5.0 and opens on index 1. The stored
// version stays as it was until the guide is closed, so notes that were cut short are shown again
// at the next start.
TEST_F(GuideLife, AnUpdateOpensOnItsNotesAndClosingStampsIt) {
  struct Case {
    const char* what;
    const char* stored;       // the preferences' seen version, null for none
    const char* from_config;  // the config's seen version
    bool opens;
    const char* after;  // the stored version after creation
    int first_release = 0;
  } cases[] = {
      {"seen 1.3.10 in the preferences", "1.3.10", nullptr, true, "1.3.10"},
      {"the config's seen version when the preferences hold none", nullptr, "1.3.10", true, "<none>"},
      {"the preferences win over the config", "1.4.0", "1.3.10", false, "1.4.0"},
      {"already seen", "1.4.0", nullptr, false, "1.4.0"},
      {"a seen version newer than the running one", "1.5.0", nullptr, false, "1.5.0"},
      // Without the 1.4.0 notes nothing is newer than 1.3.99: the running version is recorded at once.
      {"no newer notes to show", "1.3.99", nullptr, false, "1.4.0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ((int)dir_.path().size(), corva_preferences_set_dir(dir_.path().c_str()));
    // Writing the file directly gives each row a fresh start: the first row ends with 1.4.0
    // stored, which would otherwise keep the second one from opening.
    hask_test::write_file(dir_ / "corvakit.ini", c.stored ? std::string("hask.version_seen=") + c.stored + "\n" : "");
    CorvaGuideConfig config = Config();
    config.seen_version = c.from_config;
    // Starting at index 2 leaves 1.3.10 and 1.2.0. Neither is newer than 1.3.99, so there is
    // nothing to show and no close to wait for.
    config.releases = kReleases + c.first_release;
    config.release_count = 4 - c.first_release;
    ASSERT_NE(nullptr, Make(config));
    EXPECT_EQ(c.opens, corva_guide_is_open(guide_));
    EXPECT_EQ(c.after, Pref("hask.version_seen"));
    if (!c.opens) continue;
    EXPECT_TRUE(guide_->notes_pending);
    EXPECT_EQ(kCorvaGuideNotes, guide_->page);
    EXPECT_EQ(kRunning, guide_->release);
    corva_guide_close(guide_);
    EXPECT_FALSE(corva_guide_is_open(guide_));
    EXPECT_FALSE(guide_->notes_pending);
    EXPECT_NE(std::string::npos, Ini().find("hask.version_seen=1.4.0\n")) << Ini();
    // The config still carries its old seen version here. In the second row that is 1.3.10, and
    // the guide stays shut because the stamp just stored takes precedence over it.
    ASSERT_NE(nullptr, Make(config));
    EXPECT_FALSE(corva_guide_is_open(guide_)) << "the notes show once";
  }
}

// Both the stored 1.3.10 and the config's 1.2.0 would open the notes of a guide that persists. The
// stored "rec" must not show up as done, which proves that the lists are not read either.
TEST_F(GuideLife, WithoutPersistenceItNeitherReadsNorWritesNorOpensByItself) {
  ASSERT_TRUE(corva_preferences_set("hask.version_seen", "1.3.10"));
  ASSERT_TRUE(corva_preferences_set("hask.training_done", "rec"));
  const std::string before = Ini();
  CorvaGuideConfig config = Config(false);
  config.no_persist = true;
  config.seen_version = "1.2.0";
  ASSERT_NE(nullptr, Make(config));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  EXPECT_FALSE(corva_training_is_done(&guide_->training, "rec"));
  // Completing a step still works in memory. The unchanged file further down shows that it, the
  // opening and the closing wrote nothing, and skipping a save does not count as a failed one.
  EXPECT_TRUE(corva_guide_complete(guide_, "stop"));
  corva_guide_open(guide_, kCorvaGuideNotes, 5);
  corva_guide_close(guide_);
  EXPECT_EQ(before, Ini());
  EXPECT_FALSE(guide_->save_failed);
}

// A folder that refuses the stamp: the first close keeps the guide open with the failure shown,
// a second close lets the user out with the notes still pending; once the folder takes writes
// again, the next close stamps the version and the message goes.
TEST_F(GuideLife, AStampTheFolderRefusesKeepsItOpenOnceThenLetsTheUserOut) {
  ASSERT_EQ(0, mkdir((dir_ / "corvakit.ini").c_str(), 0755));  // no file can replace a folder
  CorvaGuideConfig config = Config();
  // The seen version has to come from the config, since the preferences cannot hold one while a
  // folder stands in their file's place.
  config.seen_version = "1.3.10";
  ASSERT_NE(nullptr, Make(config));
  ASSERT_TRUE(corva_guide_is_open(guide_));
  EXPECT_FALSE(guide_->save_failed);
  Lay(10);

  EXPECT_TRUE(Feed(Key(CORVA_KEY_ESCAPE), 10.5));
  EXPECT_TRUE(corva_guide_is_open(guide_)) << "the first failed stamp keeps the notes up";
  EXPECT_TRUE(guide_->save_failed);
  EXPECT_TRUE(guide_->notes_pending);
  Lay(10.6);

  EXPECT_TRUE(Click(guide_->got_it, 11));
  EXPECT_FALSE(corva_guide_is_open(guide_)) << "a second close while the failure shows closes";
  EXPECT_TRUE(guide_->notes_pending) << "the notes stay pending";
  EXPECT_TRUE(guide_->save_failed);
  // The click came at 11, but the closing time is that of the last frame drawn, 10.6.
  EXPECT_EQ(10.6, guide_->close_time);

  ASSERT_EQ(0, rmdir((dir_ / "corvakit.ini").c_str()));
  CorvaEvent shift_f1 = Key(CORVA_KEY_F1, CORVA_MOD_SHIFT);
  EXPECT_TRUE(Feed(shift_f1, 12));
  ASSERT_TRUE(corva_guide_is_open(guide_));
  // The same key closes the notes it opened. This close tries the stamp again, although the
  // failure from before was still set, and success clears both flags.
  EXPECT_TRUE(Feed(shift_f1, 13));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  EXPECT_FALSE(guide_->notes_pending);
  EXPECT_FALSE(guide_->save_failed);
  EXPECT_EQ("hask.version_seen=1.4.0\n", Ini());
}

TEST_F(GuideLife, OpeningTheTrainingPageRecordsPendingNotes) {
  ASSERT_NE(nullptr, MakeAfterUpdate());
  ASSERT_TRUE(guide_->notes_pending);
  // Leaving the notes for the other page counts as having read them, so the version is stamped
  // without a close.
  EXPECT_TRUE(Feed(Key(CORVA_KEY_TAB), 3));
  EXPECT_TRUE(corva_guide_is_open(guide_));
  EXPECT_EQ(kCorvaGuideTraining, guide_->page);
  EXPECT_FALSE(guide_->notes_pending);
  EXPECT_EQ("1.4.0", Pref("hask.version_seen"));
  EXPECT_EQ(3.0, guide_->open_time);
  // The first step may light half a second after the page opens: 3 + 0.5.
  EXPECT_EQ(3.5, guide_->next_mark_time);
}

// --- paging ---------------------------------------------------------------------------------------

TEST_F(GuideTest, OlderStopsAtTheOldestAndNewerNeverPassesTheRunningVersion) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideNotes, 1);
  ASSERT_EQ(kRunning, guide_->release);
  Lay(2);
  // The rows build on each other, starting from index 1. The newer direction stops there and not
  // at index 0, since that entry is 1.5.0 and the running version is 1.4.0.
  struct Step {
    const char* how;
    bool key;
    bool older;
    int want;
  } steps[] = {
      {"newer: 1.5.0 is not out", true, false, kRunning},
      {"older", true, true, 2},
      {"older", false, true, kOldest},
      {"older at the oldest", true, true, kOldest},
      {"older at the oldest", false, true, kOldest},
      {"newer", false, false, 2},
      {"newer", true, false, kRunning},
      {"newer at the running", false, false, kRunning},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.how) + (s.key ? " by key" : " by click"));
    // The scroll of 30 and the open time of 2 are planted as markers. Paging that moves must zero
    // both, the zero open time making the next draw start the arrival; paging against either end
    // must leave them as they are.
    guide_->scroll = 30;
    guide_->open_time = 2;
    const int before = guide_->release;
    if (s.key)
      EXPECT_TRUE(Feed(Key(s.older ? CORVA_KEY_LEFT : CORVA_KEY_RIGHT)));
    else
      EXPECT_TRUE(Click(s.older ? guide_->older : guide_->newer));
    EXPECT_EQ(s.want, guide_->release);
    EXPECT_NE(kNewest, guide_->release);
    const bool moved = before != s.want;
    EXPECT_EQ(moved ? 0.0f : 30.0f, guide_->scroll);
    EXPECT_EQ(moved ? 0.0 : 2.0, guide_->open_time) << "a new release arrives again";
  }
  // Paging is the notes page's: on the training page the arrow keys page nothing.
  corva_guide_open(guide_, kCorvaGuideTraining, 3);
  Feed(Key(CORVA_KEY_LEFT));
  EXPECT_EQ(kRunning, guide_->release);
}

// --- events ---------------------------------------------------------------------------------------

TEST_F(GuideTest, F1TogglesTheGuideAndWhileClosedNothingElseIsTaken) {
  ASSERT_NE(nullptr, Make(Config()));
  CorvaEvent repeat = Key(CORVA_KEY_F1);
  // A held F1 sends repeats, and acting on them would flip the guide open and shut for as long as
  // the key stays down.
  repeat.repeat = true;
  EXPECT_FALSE(Feed(repeat, 1));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  for (const CorvaEvent& ev : {Key(CORVA_KEY_ESCAPE), Key(CORVA_KEY_A), Key(CORVA_KEY_A, 0, CORVA_EV_KEY_UP),
                               Pointer(CORVA_EV_DOWN, 5, 5), Wheel(1, false), Pointer(CORVA_EV_MOVE, 1, 1)})
    EXPECT_FALSE(Feed(ev, 1)) << ev.type;

  EXPECT_TRUE(Feed(Key(CORVA_KEY_F1), 2));
  EXPECT_TRUE(corva_guide_is_open(guide_));
  EXPECT_EQ(kCorvaGuideTraining, guide_->page);
  EXPECT_EQ(2.0, guide_->open_time);
  EXPECT_EQ(0.0, guide_->close_time);
  Lay(2.5);
  EXPECT_TRUE(Feed(Key(CORVA_KEY_F1), 3));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  EXPECT_EQ(2.5, guide_->close_time) << "the closing dissolve starts from the last frame";
  EXPECT_TRUE(Feed(Key(CORVA_KEY_F1, CORVA_MOD_SHIFT), 4));
  EXPECT_EQ(kCorvaGuideNotes, guide_->page);
  EXPECT_EQ(kRunning, guide_->release);
}

// An event that is not taken is left to the application. Key releases, typed text and a zero
// scroll are therefore claimed even though they do nothing, while focus and enter or leave events
// must still get through. In this view the panel covers x 190 to 810, so 500, 400 is inside it and
// 2, 2 outside.
TEST_F(GuideTest, WhileOpenItTakesEveryKeyAndPointerEventButWindowEvents) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  Lay(2);
  struct Case {
    CorvaEvent ev;
    bool taken;
  } cases[] = {
      {Key(CORVA_KEY_A), true},
      {Key(CORVA_KEY_OTHER, CORVA_MOD_COMMAND), true},
      {Key(CORVA_KEY_A, 0, CORVA_EV_KEY_UP), true},
      {Key(0, 0, CORVA_EV_TEXT), true},
      {Pointer(CORVA_EV_MOVE, 500, 400), true},
      {Pointer(CORVA_EV_DOWN, 500, 400, 2), true},  // another button inside: taken, ignored
      {Pointer(CORVA_EV_DOWN, 2, 2, 3), true},      // and outside: it does not close
      {Pointer(CORVA_EV_UP, 500, 400, 2), true},
      {Wheel(0, true), true},
      {Key(0, 0, CORVA_EV_ENTER), false},
      {Key(0, 0, CORVA_EV_LEAVE), false},
      {Key(0, 0, CORVA_EV_FOCUS), false},
      {Key(0, 0, CORVA_EV_BLUR), false},
      {Key(0, 0, CORVA_EV_MAGNIFY), false},
      {Key(0, 0, CORVA_EV_DROP), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.taken, Feed(c.ev)) << "type " << c.ev.type << " key " << c.ev.key;
    EXPECT_TRUE(corva_guide_is_open(guide_)) << "type " << c.ev.type;
  }
}

TEST_F(GuideTest, ThePointerIsHeldFromALeftPressUntilAReleaseOrLostFocus) {
  ASSERT_NE(nullptr, Make(Config()));
  // Each row starts from the flag the row before left. The release that ends the hold is of button
  // 2 although button 1 was pressed, and losing focus ends it as well, because the matching
  // release may then never arrive.
  struct Case {
    CorvaEvent ev;
    bool held;
  } cases[] = {
      {Pointer(CORVA_EV_DOWN, 5, 5, 2), false}, {Pointer(CORVA_EV_DOWN, 5, 5, 1), true},
      {Pointer(CORVA_EV_MOVE, 9, 9, 0), true},  {Pointer(CORVA_EV_UP, 5, 5, 2), false},
      {Pointer(CORVA_EV_DOWN, 5, 5, 1), true},  {Key(0, 0, CORVA_EV_BLUR), false},
  };
  for (const Case& c : cases) {
    Feed(c.ev);  // closed: the flag still follows
    EXPECT_EQ(c.held, guide_->pointer_held) << c.ev.type << "/" << c.ev.button;
  }
}

TEST_F(GuideTest, TabSwitchesPagesAndEscapeAndReturnClose) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  EXPECT_TRUE(Feed(Key(CORVA_KEY_TAB), 2));
  EXPECT_EQ(kCorvaGuideNotes, guide_->page);
  EXPECT_EQ(2.0, guide_->open_time);
  EXPECT_TRUE(Feed(Key(CORVA_KEY_TAB), 3));
  EXPECT_EQ(kCorvaGuideTraining, guide_->page);
  // The key is taken although nothing happens, so it does not fall through to whatever lies behind
  // the panel.
  EXPECT_TRUE(Feed(Key(CORVA_KEY_RETURN)));
  EXPECT_TRUE(corva_guide_is_open(guide_)) << "Return does nothing on the training page";
  EXPECT_TRUE(Feed(Key(CORVA_KEY_ESCAPE)));
  EXPECT_FALSE(corva_guide_is_open(guide_));
  corva_guide_open(guide_, kCorvaGuideNotes, 4);
  EXPECT_TRUE(Feed(Key(CORVA_KEY_RETURN)));
  EXPECT_FALSE(corva_guide_is_open(guide_)) << "Return closes the notes";
}

// The reset arms on its first press; Return or a second press performs it; Escape disarms.
TEST_F(GuideTest, TheResetIsArmedThenConfirmed) {
  progress_.done = {"rec", "stop"};
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  Lay(2);
  // The rows form one sequence, and resets is a running total: 0 while arming and disarming, 1
  // after Return, 2 after the second click. Escape while armed only disarms, so it takes another
  // Escape to close the guide.
  struct Step {
    const char* what;
    bool click;  // a click on the reset button, else the key
    int32_t key;
    bool armed;
    int resets;
    bool open;
  } steps[] = {
      {"first click arms", true, 0, true, 0, true},
      {"Escape disarms without resetting", false, CORVA_KEY_ESCAPE, false, 0, true},
      {"arm again", true, 0, true, 0, true},
      {"Return performs it", false, CORVA_KEY_RETURN, false, 1, true},
      {"arm again", true, 0, true, 1, true},
      {"a second click performs it", true, 0, false, 2, true},
      {"arm again", true, 0, true, 2, true},
      {"Tab reopens disarmed", false, CORVA_KEY_TAB, false, 2, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(s.click ? Click(guide_->reset_button) : Feed(Key(s.key)));
    EXPECT_EQ(s.armed, guide_->reset_armed);
    EXPECT_EQ(s.resets, progress_.resets);
    EXPECT_EQ(s.open, corva_guide_is_open(guide_));
  }
  EXPECT_TRUE(progress_.done.empty());
  // The notes page has no reset: its rect there is only the bottom row's empty middle.
  EXPECT_EQ(kCorvaGuideNotes, guide_->page);
  // OLDER is 80 wide and NEWER starts 86 from the same left edge, leaving a gap from 80 to 86.
  // This rect spans 81 to 85 of it and the click lands at 83, where the training page would have
  // its wide reset button.
  Click({guide_->older.x + 81, guide_->older.y, 4, 32});  // between OLDER and NEWER
  EXPECT_FALSE(guide_->reset_armed);
  EXPECT_TRUE(corva_guide_is_open(guide_));
}

TEST_F(GuideTest, ClicksOnTheRectsItLaidOut) {
  ASSERT_NE(nullptr, Make(Config()));
  struct Case {
    const char* what;
    int page;  // opened on it first
    // A pointer to member, because the rect has no useful value until the guide has been laid out
    // inside the loop.
    CorvaUiRect CorvaGuide::*rect;
    bool open;
    int page_after;
  } cases[] = {
      {"the close button", kCorvaGuideTraining, &CorvaGuide::close_button, false, kCorvaGuideTraining},
      {"the VERSION NOTES tab", kCorvaGuideTraining, &CorvaGuide::tab_notes, true, kCorvaGuideNotes},
      {"the TRAINING tab", kCorvaGuideNotes, &CorvaGuide::tab_training, true, kCorvaGuideTraining},
      {"GOT IT", kCorvaGuideNotes, &CorvaGuide::got_it, false, kCorvaGuideNotes},
      {"the content", kCorvaGuideNotes, &CorvaGuide::content, true, kCorvaGuideNotes},
      {"GOT IT's place on the training page", kCorvaGuideTraining, &CorvaGuide::got_it, true, kCorvaGuideTraining},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_guide_open(guide_, c.page, 1);
    Lay(2);
    // At scale 2 the event's pixels are halved back to points.
    const CorvaUiRect r = guide_->*c.rect;
    // Only the press is sent, which shows that the buttons do not wait for the release. In the
    // last row the point falls on the training page's reset button, which spans the whole bottom
    // row, so the guide stays open.
    EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, MidX(r) * 2, MidY(r) * 2), 3, 2));
    EXPECT_EQ(c.open, corva_guide_is_open(guide_));
    EXPECT_EQ(c.page_after, guide_->page);
  }
  // Outside the panel, on each side.
  for (float x : {2.0f, 998.0f}) {
    corva_guide_open(guide_, kCorvaGuideNotes, 1);
    Lay(2);
    EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, x, 400)));
    EXPECT_FALSE(corva_guide_is_open(guide_)) << x;
  }
}

TEST_F(GuideTest, ScrollingByWheelAndKeysIsHeldToTheContent) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  Lay(2, 1000, 300);  // a short view: the content scrolls
  const float max = guide_->max_scroll;
  const float page = guide_->content.h;
  // Leaves room for the Page Down row, which lands at 42.5 plus one page. With less to scroll it
  // would be clamped and the test would no longer measure a full page.
  ASSERT_GT(max, 2 * page);
  // Each row scrolls on from the last: 0 + 50 = 50, - 7.5 = 42.5, + 50 = 92.5 and back. Arrow keys
  // move as far as a wheel notch, and the page keys move by the content's height. Three notches
  // past the end would give max + 150, which the range brings back to max.
  struct Step {
    const char* what;
    CorvaEvent ev;
    float want;  // after the next draw
  } steps[] = {
      {"wheel down a notch", Wheel(-1, false), 50},
      {"trackpad up", Wheel(7.5f, true), 42.5f},
      {"Down", Key(CORVA_KEY_DOWN), 92.5f},
      {"Up", Key(CORVA_KEY_UP), 42.5f},
      {"Page Down", Key(CORVA_KEY_PAGE_DOWN), 42.5f + page},
      {"Page Up", Key(CORVA_KEY_PAGE_UP), 42.5f},
      {"End", Key(CORVA_KEY_END), max},
      {"past the end", Wheel(-3, false), max},
      {"Home", Key(CORVA_KEY_HOME), 0},
      {"above the top", Wheel(2, false), 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(Feed(s.ev));
    Lay(3, 1000, 300);
    EXPECT_FLOAT_EQ(s.want, guide_->scroll);
  }
}

TEST_F(GuideTest, CAndUTakeTheShownReleasesLinkOnTheNotesPageOnly) {
  ASSERT_NE(nullptr, Make(Config()));
  // A known text on the clipboard makes a press that copies nothing visible: it is still there
  // after C on the training page and on a release without a link.
  corva_clipboard_set("before");
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  EXPECT_TRUE(Feed(Key(kKeyC)));
  char board[128];
  ASSERT_TRUE(corva_clipboard_get(board, sizeof board));
  EXPECT_STREQ("before", board) << "no link on the training page";
  corva_guide_open(guide_, kCorvaGuideNotes, 1);
  Feed(Key(CORVA_KEY_LEFT));  // 1.3.10: no link
  EXPECT_TRUE(Feed(Key(kKeyC)));
  ASSERT_TRUE(corva_clipboard_get(board, sizeof board));
  EXPECT_STREQ("before", board);
  Feed(Key(CORVA_KEY_RIGHT));
  EXPECT_TRUE(Feed(Key(kKeyC)));
  ASSERT_TRUE(corva_clipboard_get(board, sizeof board));
  EXPECT_STREQ("https://example.org/notes/1.4.0", board);
}

// --- geometry -------------------------------------------------------------------------------------

TEST_F(GuideTest, GeometryFollowsTheView) {
  ASSERT_NE(nullptr, Make(Config()));
  // The panel is at most 620 by 700, keeps 12 points clear on every side and is centred. At 1000 x
  // 800 that gives x = (1000 - 620) / 2 = 190 and y = (800 - 700) / 2 = 50. At height 724 the full
  // 700 just fits, and at 100 x 100 both sides shrink to 76.
  struct Case {
    float w, h;
    CorvaUiRect panel;
  } cases[] = {
      {1000, 800, {190, 50, 620, 700}},
      {400, 300, {12, 12, 376, 276}},
      {100, 100, {12, 12, 76, 76}},
      {2000, 724, {690, 12, 620, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    corva_guide_open(guide_, kCorvaGuideNotes, 1);
    Lay(2, c.w, c.h);
    const CorvaUiRect& p = guide_->panel;
    EXPECT_FLOAT_EQ(c.panel.x, p.x);
    EXPECT_FLOAT_EQ(c.panel.y, p.y);
    EXPECT_FLOAT_EQ(c.panel.w, p.w);
    EXPECT_FLOAT_EQ(c.panel.h, p.h);
    // The tabs share what is left after a margin of 16 on each side and a gap of 6: 620 - 38 =
    // 582, so 291 each.
    const float right = p.x + p.w, bottom = p.y + p.h, tab = (p.w - 38) / 2;
    const struct {
      const char* name;
      CorvaUiRect got, want;
    } rects[] = {
        {"close", guide_->close_button, {right - 42, p.y + 12, 30, 28}},
        {"training tab", guide_->tab_training, {p.x + 16, p.y + 58, tab, 32}},
        {"notes tab", guide_->tab_notes, {p.x + 22 + tab, p.y + 58, tab, 32}},
        {"content", guide_->content, {p.x + 16, p.y + 104, p.w - 32, std::fmax(p.h - 170, 20.0f)}},
        {"reset", guide_->reset_button, {p.x + 16, bottom - 50, p.w - 32, 32}},
        {"older", guide_->older, {p.x + 16, bottom - 50, 80, 32}},
        {"newer", guide_->newer, {p.x + 102, bottom - 50, 80, 32}},
        {"got it", guide_->got_it, {right - 112, bottom - 50, 96, 32}},
    };
    for (const auto& r : rects) {
      EXPECT_FLOAT_EQ(r.want.x, r.got.x) << r.name;
      EXPECT_FLOAT_EQ(r.want.y, r.got.y) << r.name;
      EXPECT_FLOAT_EQ(r.want.w, r.got.w) << r.name;
      EXPECT_FLOAT_EQ(r.want.h, r.got.h) << r.name;
    }
  }
}

// The panel slides down 24 points into place over 0.36 s (k cubed), not with reduced motion.
TEST_F(GuideTest, ThePanelSlidesDownIntoPlace) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideNotes, 10);
  // At 10.18 half of the 0.36 s remains, and 0.5 cubed times 24 is 3 points. At 10.09 three
  // quarters remain: 0.421875 * 24 = 10.125, a top of 39.875, which the panel rounds to 40 so that
  // it sits on whole points.
  struct Case {
    double at;
    bool reduced;
    float top;
  } cases[] = {{10.18, false, 50 - 3}, {10.09, false, 50 - 24 * 0.421875f}, {10.36, false, 50}, {10.18, true, 50}};
  for (const Case& c : cases) {
    Lay(c.at, 1000, 800, c.reduced);
    EXPECT_FLOAT_EQ(std::floor(c.top + 0.5f), guide_->panel.y) << c.at << (c.reduced ? " reduced" : "");
  }
}

TEST_F(GuideTest, AViewBelow100PointsDrawsNothing) {
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 0);
  // NaN is in the list because every ordered comparison with it is false: a plain "less than 100"
  // test would let it through.
  for (auto [w, h] : {std::pair{99.0f, 800.0f}, std::pair{800.0f, 99.0f}, std::pair{NAN, 800.0f}}) {
    Lay(5, w, h);
    // An open time of zero means the arrival has not begun. A refused draw must leave it so, or
    // the slide would run out while nothing can be seen.
    EXPECT_EQ(0.0, guide_->open_time) << w << " x " << h;
    EXPECT_EQ(0.0, guide_->frame_time);
    EXPECT_EQ(0.0f, guide_->panel.w);
  }
  Lay(5, 100, 100);
  EXPECT_EQ(5.0, guide_->open_time) << "the first draw starts the arrival";
  EXPECT_EQ(5.5, guide_->next_mark_time);
}

// --- discoveries ----------------------------------------------------------------------------------

// Two steps done since the last opening light at the first frames from 0.5 s and 0.68 s after
// opening, in track order, one per frame.
TEST_F(GuideTest, NewlyDoneStepsLightOneByOne) {
  // "rec" is done but not unseen, so it must not light. The unseen set is sorted by name and says
  // nothing about order: "gate" comes first because its track does.
  progress_.done = {"rec", "gate", "lib.find"};
  progress_.unseen = {"lib.find", "gate"};
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideTraining, 10);
  // 1/64 is a power of two, so adding it up stays exact and frame 32 falls on 10.5 precisely. The
  // second mark is due at 10.68, which is 43.52 frames in, so it comes with frame 44 at 10.6875.
  for (double t = 10; t < 11.0; t += kFrame) Lay(t);
  ASSERT_EQ(2u, progress_.marks.size());
  EXPECT_EQ("gate", progress_.marks[0].first);
  EXPECT_EQ(10.5, progress_.marks[0].second);
  EXPECT_EQ("lib.find", progress_.marks[1].first);
  EXPECT_EQ(10 + 44 * kFrame, progress_.marks[1].second) << "the first frame at or after 10.68";

  // Only on the training page, only while open.
  progress_.marks.clear();
  progress_.unseen = {"rec"};
  corva_guide_open(guide_, kCorvaGuideNotes, 20);
  for (double t = 20; t < 21; t += kFrame) Lay(t);
  corva_guide_close(guide_);
  for (double t = 21; t < 22; t += kFrame) Lay(t);
  EXPECT_TRUE(progress_.marks.empty());
}

// The content's heights without a text renderer: every text is one line of 20 points.
TEST_F(GuideTest, TheListScrollsToALitCardOutOfViewAndLetsTheUserScrollAway) {
  const float view_h = 300 - 24 - 170;  // the content rect of a 300-point view
  // A card takes 59 points including its gap, a track title 30, and 16 follow each track. The
  // first track is therefore 30 + 236 + 16 = 282 high, under a count line of 36.
  const float count_line = 20 + 16, track = 30 + 4 * 59 + 16, title = 30;
  // A scroll puts the card's top 40 % down the view, 42.4 of 106 points. "lib.find" lies at 36 +
  // 282 + 30 + 59 = 407, giving 364.6, and "stop" at 125, giving 82.6. "gate" at 184 is 34 below a
  // scroll of 150 and stays put. "preroll" at 243 is just inside the view, which ends at 246, but
  // too near its bottom to be shown whole.
  struct Case {
    const char* what;
    const char* step;
    float start_scroll;
    float card_top;  // in content units
    bool scrolls;
  } cases[] = {
      {"below the view", "lib.find", 0, count_line + track + title + 59, true},
      {"above the view", "stop", 300, count_line + title + 59, true},
      {"in view", "gate", 150, count_line + title + 2 * 59, false},
      {"its top within 60 of the view's bottom", "preroll", 140, count_line + title + 3 * 59, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress_.done = {c.step};
    progress_.unseen = {c.step};
    ASSERT_NE(nullptr, Make(Config()));
    corva_guide_open(guide_, kCorvaGuideTraining, 10);
    Lay(10, 1000, 300);
    ASSERT_FLOAT_EQ(view_h, guide_->content.h);
    // Planted after the first draw and before the one at 10.5, which both lights the step and
    // scrolls to it.
    guide_->scroll = c.start_scroll;
    Lay(10.5, 1000, 300);
    ASSERT_EQ(1u, progress_.marks.size());
    progress_.marks.clear();
    EXPECT_FLOAT_EQ(c.scrolls ? std::fmax(0.0f, c.card_top - 0.4f * view_h) : c.start_scroll, guide_->scroll);
    // The request to scroll is spent by the draw that follows it. Were it kept, the draws after
    // Home would pull the list back to the card.
    EXPECT_EQ('\0', guide_->marked_step[0]);
    Feed(Key(CORVA_KEY_HOME));
    Lay(10.6, 1000, 300);
    Lay(10.7, 1000, 300);
    EXPECT_EQ(0.0f, guide_->scroll) << "the user scrolled away from the lit card";
  }
}

// --- the guide's own progress ---------------------------------------------------------------------

TEST_F(GuideTest, CompleteIsRefusedWhenTheApplicationKeepsProgress) {
  // With callbacks the application owns the progress. The guide must neither note the step in
  // memory nor create a list of its own that could disagree.
  ASSERT_NE(nullptr, Make(Config()));
  EXPECT_FALSE(corva_guide_complete(guide_, "rec"));
  EXPECT_FALSE(corva_training_is_done(&guide_->training, "rec"));
  EXPECT_EQ("<none>", Pref("hask.training_done"));
}

TEST_F(GuideTest, ItsOwnProgressIsSavedMarkedAndReset) {
  ASSERT_TRUE(corva_preferences_set("hask.training_done", "rec"));
  ASSERT_NE(nullptr, Make(Config(false)));
  EXPECT_TRUE(corva_training_is_done(&guide_->training, "rec"));
  // A completed step enters both lists, done and waiting to be lit. The result is true only for a
  // step newly done, so a repeat and an unknown id return false and leave the lists alone.
  EXPECT_TRUE(corva_guide_complete(guide_, "gate"));
  EXPECT_FALSE(corva_guide_complete(guide_, "gate")) << "already done";
  EXPECT_FALSE(corva_guide_complete(guide_, "no.such.step"));
  EXPECT_EQ("rec,gate", Pref("hask.training_done"));
  EXPECT_EQ("gate", Pref("hask.training_unseen"));

  // Opening the training page lights it and saves the unseen list.
  corva_guide_open(guide_, kCorvaGuideTraining, 10);
  Lay(10.5);
  EXPECT_STREQ("", guide_->marked_step) << "spent by the same draw";
  EXPECT_EQ("", Pref("hask.training_unseen"));
  EXPECT_EQ("rec,gate", Pref("hask.training_done"));

  // Lays out the reset button for the two clicks: the first arms it and the second performs the
  // reset.
  Lay(11);
  Click(guide_->reset_button);
  Click(guide_->reset_button);
  EXPECT_EQ(0, guide_->training.done_count);
  EXPECT_EQ("", Pref("hask.training_done"));
}

// A failed save of the lists shows until a later save of both succeeds.
TEST_F(GuideTest, AFailedSaveOfItsOwnProgressShowsUntilASaveSucceeds) {
  ASSERT_NE(nullptr, Make(Config(false)));
  // The file is there because creation stamped the version of a first run. A folder then takes its
  // place so that the save fails.
  ASSERT_EQ(0, unlink((dir_ / "corvakit.ini").c_str()));
  ASSERT_EQ(0, mkdir((dir_ / "corvakit.ini").c_str(), 0755));
  // The step counts as done even though the save failed.
  EXPECT_TRUE(corva_guide_complete(guide_, "rec"));
  EXPECT_TRUE(guide_->save_failed);
  ASSERT_EQ(0, rmdir((dir_ / "corvakit.ini").c_str()));
  // The whole list is written each time, so this save also brings in "rec", which the failed one
  // lost.
  EXPECT_TRUE(corva_guide_complete(guide_, "stop"));
  EXPECT_FALSE(guide_->save_failed);
  EXPECT_EQ("rec,stop", Pref("hask.training_done"));
}

// --- links ----------------------------------------------------------------------------------------

// Processes whose parent is this one and whose name is `comm`, zombies included.
int children_named(const char* comm) {
  int n = 0;
  DIR* proc = opendir("/proc");
  // Without /proc the count is -1, which equals neither zero nor an expected number, so the
  // callers fail instead of passing unseen.
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    // Folders named by a number are processes; the rest of /proc is passed over.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = hask_test::read(std::string("/proc/") + e->d_name + "/stat");
    // The name stands in brackets and may itself hold spaces or brackets, so it ends at the last
    // closing one. The state and the parent's id follow it.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == comm) n++;
  }
  closedir(proc);
  return n;
}

// A stand-in xdg-open on a PATH of its own: it writes its arguments, one a line, to a log, then
// waits until the test lets it go by making a file (or its folder goes, or 30 s passed).
class GuideLinks : public GuideTest {
 protected:
  void SetUp() override {
    GuideTest::SetUp();
    for (const char* shadow : {"/opt/homebrew/bin/xdg-open", "/usr/local/bin/xdg-open"})
      if (hask_test::exists(shadow)) GTEST_SKIP() << shadow << " comes before PATH";
    // The script sets a PATH of its own because the tests leave just its folder in theirs, where
    // sleep would not be found. It logs before it waits, so a test can read the arguments while
    // the handler is still alive. 1500 rounds of 0.02 s make the 30 s limit.
    ASSERT_TRUE(hask_test::write_file(
        bin_.path() + "/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                       log_ + "'; done\nn=0\nwhile [ ! -e '" + gate_ + "' ] && [ -d '" + bin_.path() +
                                       "' ] && [ $n -lt 1500 ]; do n=$((n+1)); sleep 0.02; done\n"));
    ASSERT_EQ(0, chmod((bin_.path() + "/xdg-open").c_str(), 0755));
  }
  void TearDown() override {
    // The gate must open before the wait: handlers still held would last up to 30 s, longer than
    // the 10 s allowed. Zombies count as children, so the wait also checks that finished handlers
    // were reaped.
    hask_test::write_file(gate_, "");
    EXPECT_TRUE(hask_test::wait_until([] { return children_named("xdg-open") == 0; }, 10000))
        << "a handler was left running or unreaped";
    GuideTest::TearDown();
  }
  // Returns complete lines only. A last line without its newline is still being written and is
  // left for the next call.
  std::vector<std::string> Logged() {
    std::vector<std::string> lines;
    std::string text = hask_test::read(log_), line;
    for (char c : text) {
      if (c == '\n')
        lines.push_back(line), line.clear();
      else
        line += c;
    }
    return lines;
  }
  TempDir bin_;
  // Built from bin_, so this and gate_ must stay declared after it: members are initialised in the
  // order of declaration.
  std::string log_ = bin_.path() + "/log";
  std::string gate_ = bin_.path() + "/gate";
  int launched_ = 0;
};

TEST_F(GuideLinks, OnlyTheAllowedSchemesReachTheHandlerAndNothingIsWaitedFor) {
  hask_test::ScopedEnv path("PATH", bin_.path().c_str());
  // The two columns are what the guide's opener and the text opener should answer. Two rows pass
  // both and four pass the text opener alone, so 8 handlers start. Links beginning with a dash are
  // refused because a handler could read them as options, and control characters are refused
  // anywhere in the link.
  struct Case {
    const char* link;
    bool guide, text;
  } cases[] = {
      {"https://example.org/notes", true, true},
      {"http://example.org/a?b=c&d", true, true},
      {"HTTPS://example.org/", false, true},  // the guide wants the scheme exactly
      {"Http://example.org/", false, true},
      {"mailto:someone@example.org", false, true},
      {"MAILTO:someone@example.org", false, true},
      {"ftp://example.org/", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"https", false, false},
      {"://example.org", false, false},
      {"example.org/https://x", false, false},
      {"-https://example.org", false, false},
      {"--help", false, false},
      {"https://example.org/\nsecond", false, false},
      {"https://example.org/\tx", false, false},
      {"https://example.org/\x7f", false, false},
      {"", false, false},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    EXPECT_EQ(c.guide, corva_guide_open_link(c.link)) << c.link;
    EXPECT_EQ(c.text, corva_text_open_url(c.link)) << c.link;
    for (bool ok : {c.guide, c.text})
      if (ok) want.push_back(c.link), launched_++;
  }
  EXPECT_FALSE(corva_guide_open_link(nullptr));
  EXPECT_FALSE(corva_text_open_url(nullptr));
  // Every handler still waits for the gate: the calls above returned without waiting for them.
  ASSERT_TRUE(hask_test::wait_until([&] { return Logged().size() == want.size(); }, 10000));
  const std::vector<std::string> logged = Logged();
  // The handlers run at the same time and may log in any order, so order is ignored. Duplicates
  // still count: a link both openers accept must appear twice.
  const std::multiset<std::string> got(logged.begin(), logged.end());
  EXPECT_EQ(std::multiset<std::string>(want.begin(), want.end()), got) << "one argument each, as given";
  EXPECT_EQ(launched_, children_named("xdg-open"));
}

TEST_F(GuideLinks, UOpensTheShownReleasesLink) {
  hask_test::ScopedEnv path("PATH", bin_.path().c_str());
  ASSERT_NE(nullptr, Make(Config()));
  corva_guide_open(guide_, kCorvaGuideNotes, 1);
  Feed(Key(CORVA_KEY_LEFT));  // 1.3.10: no link
  EXPECT_TRUE(Feed(Key(kKeyU)));
  Feed(Key(CORVA_KEY_RIGHT));
  EXPECT_TRUE(Feed(Key(kKeyU)));
  ASSERT_TRUE(hask_test::wait_until([&] { return !Logged().empty(); }, 10000));
  // Exactly one line: the first U, on a release without a link, is taken but must launch nothing.
  EXPECT_EQ(std::vector<std::string>{"https://example.org/notes/1.4.0"}, Logged());
}

// The handler is looked up in the absolute folders of PATH only, never the current folder.
TEST_F(GuideLinks, ARelativePathEntryIsNeverSearched) {
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(bin_.path().c_str()));
  bool opened;
  {
    // Three entries, none absolute: the dot, an empty one, which by convention also means the
    // current folder, and a relative name. The block ends before the checks so that PATH is
    // restored first.
    hask_test::ScopedEnv path("PATH", ".::bin");
    opened = corva_guide_open_link("https://example.org/");
  }
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(Logged().empty());
}

// --- drawing --------------------------------------------------------------------------------------

class GuideDrawn : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or failure in the base set-up returns from that function alone, so it has to be
    // looked for here before going on without a context.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ((int)dir_.path().size(), corva_preferences_set_dir(dir_.path().c_str()));
    corva_hover_reset();
    theme_ = corva_theme();
  }
  void TearDown() override {
    corva_guide_destroy(guide_);  // frees the target while the context is current
    if (glyphs_) corva_glyphs_destroy(glyphs_);
    corva_preferences_set_dir(nullptr);
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  // Without this call glyphs_ stays null and the guide draws no text, which lets the other tests
  // sample plain grounds and count them exactly.
  void WithText() {
    ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
  }
  // Does not free an earlier guide. A test that wants a second one must destroy the first and
  // clear guide_ itself, while the GL context is current.
  CorvaGuide* Make(const char* seen = nullptr) {
    CorvaGuideConfig c{};
    c.key = "hask";
    c.title = "HASK CORVA";
    c.version = "1.4.0";
    c.seen_version = seen;
    c.tracks = kTracks;
    c.track_count = 2;
    c.releases = kReleases;
    c.release_count = 4;
    c.is_done = is_done;
    c.is_unseen = is_unseen;
    c.mark_seen = mark_seen;
    c.reset = reset;
    c.user = &progress_;
    guide_ = corva_guide_create(&c);
    return guide_;
  }
  void Draw(int w, int h, double now, bool reduced = true, float scale = 1, float px = -1, float py = -1) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    const float clear[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);  // an empty pass clears the frame whatever the guide draws
    corva_draw_end(draw_);
    // The guide registers its hover zones while drawing, so the draw stands between begin and end.
    // The zones can be queried afterwards.
    corva_hover_begin(0, (float)w, (float)h, 0);
    progress_.clock = now;
    // The guide works in points: a 200-pixel frame at scale 2 is a view of 100.
    corva_guide_draw(guide_, draw_, glyphs_, reduced, (float)w / scale, (float)h / scale, scale, px, py, now,
                     (float)kFrame);
    corva_hover_end();
    if (glyphs_) corva_glyphs_frame_end(glyphs_);
    w_ = f.w;
    h_ = f.h;
    px_ = ReadBack(f);
  }
  // Four bytes a pixel, rows from the top, with fractions cut off. Positions are pixels, so the
  // guide's rects can be passed unchanged only at scale 1. The point must lie inside the frame, as
  // nothing checks it.
  const uint8_t* At(float x, float y) const { return &px_[((size_t)y * w_ + (size_t)x) * 4]; }
  // The pixel holds the theme slot's colour (within one step of rounding).
  bool Is(float x, float y, int slot, float alpha = 1) const {
    // The frame was cleared to black, so a colour blended over it at some alpha is just the colour
    // times that alpha: 0.5 at 0.86 gives 110 of 255. The alpha channel is not compared.
    const uint8_t* p = At(x, y);
    for (int k = 0; k < 3; k++)
      if (std::abs((int)p[k] - (int)std::lround(theme_->c[slot][k] * alpha * 255)) > 1) return false;
    return true;
  }
  // The right and bottom edges are left out, so a 200 x 100 rect filled with the slot's colour
  // counts 20000.
  int Count(const CorvaUiRect& r, int slot) const {
    int n = 0;
    for (int y = (int)r.y; y < (int)(r.y + r.h); y++)
      for (int x = (int)r.x; x < (int)(r.x + r.w); x++) n += Is((float)x, (float)y, slot);
    return n;
  }
  // Reading the picture back checks that the file can be decoded and has the right width.
  void Keep(const char* name) {
    TempDir dir;
    const std::string path = dir / name;
    char err[256];
    ASSERT_TRUE(corva_png_write(path.c_str(), px_.data(), w_, h_, err, sizeof err)) << err;
    CorvaPngImage back;
    ASSERT_TRUE(corva_png_read(path.c_str(), &back, err, sizeof err)) << err;
    EXPECT_EQ(w_, back.w);
    const char* keep = getenv("HASK_GUIDE_PNG");  // a folder for a person to look at
    if (keep && keep[0]) {
      const std::string copy = std::string(keep) + "/" + name;
      EXPECT_TRUE(corva_png_write(copy.c_str(), px_.data(), w_, h_, err, sizeof err)) << err;
    }
  }

  TempDir dir_;
  Progress progress_;
  CorvaGuide* guide_ = nullptr;
  CorvaGlyphs* glyphs_ = nullptr;
  const CorvaTheme* theme_ = nullptr;
  std::vector<uint8_t> px_;
  int w_ = 0, h_ = 0;
};

TEST_F(GuideDrawn, VeilPanelAndMarkersInTheirThemeSlots) {
  progress_.done = {"rec", "stop"};
  progress_.unseen = {"stop"};
  ASSERT_NE(nullptr, Make());
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  Draw(1000, 800, 1.2);  // before the first mark: "stop" is still unseen
  const CorvaGuide& g = *guide_;
  EXPECT_TRUE(Is(4, 4, 0, 0.86f)) << "the veil over the view";
  EXPECT_TRUE(Is(g.panel.x + 4, g.panel.y + 50, 1)) << "the panel's ground";
  // 36 for the count line and 30 for the title, as in the list without text. Further cards follow
  // every 59, and the marker is sampled 16 in and 19 down from a card's corner.
  const float card0 = g.content.y + 36 + 30;  // the count line, the track's title
  const float marker_x = g.content.x + 16;
  struct Case {
    const char* step;
    float y;
    int slot;
  } cases[] = {
      {"rec, done and seen", card0, 2}, {"stop, done but unseen", card0 + 59, 5}, {"gate, not done", card0 + 118, 5}};
  for (const Case& c : cases) EXPECT_TRUE(Is(marker_x, c.y + 19, c.slot)) << c.step;
  float card[4];
  // The card's ground lies halfway between slots 0 and 1. It is sampled near the right edge, well
  // away from the marker.
  for (int k = 0; k < 4; k++) card[k] = (theme_->c[0][k] + theme_->c[1][k]) / 2;
  const uint8_t* ground = At(g.content.x + g.content.w - 20, card0 + 40);
  EXPECT_NEAR(card[0] * 255, ground[0], 1.5) << "the card's ground";

  Draw(1000, 800, 1.6);  // 0.5 s after opening "stop" lights
  EXPECT_TRUE(Is(marker_x, card0 + 59 + 19, 2));
  EXPECT_EQ(1u, progress_.marks.size());
}

// The panel dissolves in over 12 steps and out over 0.24 s; reduced motion shows it whole at once
// and closes it at once. The veil follows the level.
TEST_F(GuideDrawn, DissolveInAndOut) {
  ASSERT_NE(nullptr, Make());
  corva_guide_open(guide_, kCorvaGuideNotes, 10);
  Draw(1000, 800, 10, false);
  for (size_t i = 0; i < px_.size(); i += 4) ASSERT_EQ(0, px_[i] | px_[i + 1] | px_[i + 2]) << "level 0 draws nothing";
  Draw(1000, 800, 10.5, true);
  // Measured on a reduced-motion frame, where the panel is whole and at rest, so it serves as the
  // reference for the partly dissolved frames below.
  const CorvaUiRect inner = {guide_->content.x + 40, guide_->content.y + 200, 200, 100};  // plain panel ground
  const int whole = Count(inner, 1);
  EXPECT_EQ(200 * 100, whole);
  Draw(1000, 800, 10.15, false);  // level 5, panel slid 24 × (1 - 0.15 / 0.36)^3 up: same rect below it
  // Level 5 is 0.15 / 0.36 of 12 steps. The slide has 24 * 0.583 cubed = 4.76 points left, rounded
  // to 5, hence the shift. About 5 of 12 pixels should show; the limits of 10 % and 90 % leave
  // room for the dither pattern.
  const int partway = Count({inner.x, inner.y - 5, inner.w, inner.h}, 1);
  EXPECT_GT(partway, whole / 10);
  EXPECT_LT(partway, whole * 9 / 10);
  EXPECT_TRUE(Is(4, 4, 0, 0.86f * 5 / 12)) << "the veil at level 5";

  Draw(1000, 800, 11, false);
  corva_guide_close(guide_);
  EXPECT_EQ(11.0, guide_->close_time);
  // After 0.1 of the 0.24 s, 5 of the 12 steps are gone and 7 are left, which also sets the veil
  // to 7/12 of its full 0.86.
  Draw(1000, 800, 11.1, false);  // level 7
  const int closing = Count(inner, 1);
  EXPECT_GT(closing, 0);
  EXPECT_LT(closing, whole);
  EXPECT_TRUE(Is(4, 4, 0, 0.86f * 7 / 12));
  Draw(1000, 800, 11.25, false);
  for (size_t i = 0; i < px_.size(); i += 4) ASSERT_EQ(0, px_[i] | px_[i + 1] | px_[i + 2]) << "closed";
  corva_guide_open(guide_, kCorvaGuideNotes, 12);
  Draw(1000, 800, 12.5, true);
  corva_guide_close(guide_);
  Draw(1000, 800, 12.51, true);
  for (size_t i = 0; i < px_.size(); i += 4) ASSERT_EQ(0, px_[i] | px_[i + 1] | px_[i + 2]) << "reduced: gone at once";
}

TEST_F(GuideDrawn, AViewBelow100PointsStaysUntouched) {
  ASSERT_NE(nullptr, Make());
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  // The limit is in points, not pixels: 198 pixels at scale 2 are 99 points and are refused,
  // though the frame itself is wider than 100.
  for (auto [w, h, scale] : {std::tuple{99, 600, 1.0f}, std::tuple{600, 99, 1.0f}, std::tuple{198, 600, 2.0f}}) {
    Draw(w, h, 2, true, scale);
    for (size_t i = 0; i < px_.size(); i += 4)
      ASSERT_EQ(0, px_[i] | px_[i + 1] | px_[i + 2]) << w << " x " << h << " at scale " << scale;
  }
  // A guide that draws nothing must leave no hover zone either, or an invisible panel would answer
  // the pointer.
  EXPECT_EQ(0, corva_hover_count());
  Draw(200, 200, 2, true, 2);  // 100 points: drawn
  // The panel runs from 12 to 88 points, which is pixels 24 to 176, so this one is inside it. The
  // zone checked below is in points.
  EXPECT_TRUE(Is(40, 100, 1));
  float zone[4];
  ASSERT_TRUE(corva_hover_rect_at(zone, 50, 50));
  EXPECT_EQ((std::vector<float>{12, 12, 76, 76}), std::vector<float>(zone, zone + 4)) << "the panel is a hover zone";
}

// Both pages with the text renderer, as PNGs (HASK_GUIDE_PNG names a folder for copies): the
// training page with a lit, an unseen and an undone step, the notes page with the save failure
// in red under the bottom row and then with the link keys, and a panel half dissolved in.
TEST_F(GuideDrawn, PagesPictured) {
  WithText();
  progress_.done = {"rec", "stop", "lib.open"};
  progress_.unseen = {"lib.open"};
  ASSERT_NE(nullptr, Make());
  corva_guide_open(guide_, kCorvaGuideTraining, 1);
  // A reference into the guide, so it follows each layout. It has no place until the first draw,
  // which is why that one comes before the hovered frame, and it must not be used once the guide
  // is destroyed.
  const CorvaUiRect& reset = guide_->reset_button;
  Draw(900, 760, 1.2, true, 1, 0, 0);
  Draw(900, 760, 1.3, true, 1, MidX(reset), MidY(reset));  // the reset button hovered
  Keep("guide_training.png");
  EXPECT_GT(Count(guide_->panel, 2), 500) << "title, headings and lit markers in silver";

  // A short view scrolled to the end: the scroll bar stands at the panel's right edge.
  Draw(900, 420, 2, true);
  CorvaEvent end{};
  end.type = CORVA_EV_KEY_DOWN;
  end.key = CORVA_KEY_END;
  corva_guide_event(guide_, &end, 1, 2);
  Draw(900, 420, 2.1, true);
  Keep("guide_scrolled.png");
  ASSERT_GT(guide_->max_scroll, 0);
  EXPECT_EQ(guide_->max_scroll, guide_->scroll);
  // The strip is otherwise plain ground, so fewer ground pixels than its area means the bar was
  // drawn there.
  const CorvaUiRect edge = {guide_->panel.x + guide_->panel.w - 8, guide_->content.y, 8, guide_->content.h};
  EXPECT_LT(Count(edge, 1), (int)(edge.w * edge.h)) << "the scroll bar";

  ASSERT_NE(nullptr, guide_);
  corva_guide_destroy(guide_);
  guide_ = nullptr;
  // The first guide's stamp created this file. It has to go before a folder can take its name.
  ASSERT_EQ(0, unlink((dir_ / "corvakit.ini").c_str()));
  ASSERT_EQ(0, mkdir((dir_ / "corvakit.ini").c_str(), 0755));  // the stamp will fail
  ASSERT_NE(nullptr, Make("1.3.10"));
  ASSERT_TRUE(corva_guide_is_open(guide_));
  Draw(900, 760, 5, true);
  corva_guide_close(guide_);  // refused: the failure shows
  Draw(900, 760, 5.1, true);
  Keep("guide_notes.png");
  // The bottom row ends 18 points above the panel's edge, so this strip holds nothing but the line
  // of text below it.
  const CorvaUiRect message = {guide_->panel.x + 16, guide_->panel.y + guide_->panel.h - 16, 200, 14};
  int red = 0;
  for (int y = (int)message.y; y < (int)(message.y + message.h); y++)
    for (int x = (int)message.x; x < (int)(message.x + message.w); x++)
      red += At((float)x, (float)y)[0] > 120 && At((float)x, (float)y)[1] < 80;
  EXPECT_GT(red, 20) << "\"Could not save. Try again.\" in red";

  // Once the folder takes writes again, a close stamps the version; reopened, the notes show the
  // link keys in place of the failure, and the panel arrives through the dissolve.
  ASSERT_EQ(0, rmdir((dir_ / "corvakit.ini").c_str()));
  corva_guide_close(guide_);
  ASSERT_FALSE(corva_guide_is_open(guide_));
  corva_guide_open(guide_, kCorvaGuideNotes, 6);
  Draw(900, 760, 6.2, true);
  Keep("guide_notes_link.png");
  int grey = 0;
  for (int y = (int)message.y; y < (int)(message.y + message.h); y++)
    for (int x = (int)message.x; x < (int)(message.x + message.w); x++) {
      const uint8_t* p = At((float)x, (float)y);
      // Bright enough to be text, with red and blue nearly equal. The failure message's red would
      // not pass, so this also shows that the message has been replaced.
      grey += p[0] > 80 && std::abs(p[0] - p[2]) < 12;
    }
  EXPECT_GT(grey, 20) << "\"U: OPEN LINK   C: COPY LINK\" in grey";
  corva_guide_open(guide_, kCorvaGuideTraining, 7);
  // Motion is on and 0.2 of the 0.36 s has passed, so the picture catches the panel a little over
  // halfway in.
  Draw(900, 760, 7.2, false);
  Keep("guide_arriving.png");
}

}  // namespace
