// Tests of the application's station helpers: the wanted stations read back from the settings
// text into a receiver, the entries written from a receiver's list (blanked separators, the end
// of the list before the text grows too long, nothing when nothing is wanted) and bc_save's
// settings file, the row title and the list's scroll clamp. The receiver made here has no probe
// range and no peers, so it reaches nobody. Test thread only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "hask_main.h"
#include "hask_settings.h"
#include "pfrecv.h"
#include "test_support.h"

namespace {

// A receiver that probes no port: wanting a station only files it.
struct Receiver {
  PfRecv* r = pfrecv_create("Hask", "here", "", 0, 1, 0);
  ~Receiver() { pfrecv_destroy(r); }
  int list(PfRecvListing* rows) const { return pfrecv_list(r, rows, PFRECV_STATIONS); }
};

PfRecvListing listing(const char* sid, const char* name, const char* machine, bool wanted) {
  PfRecvListing l{};
  snprintf(l.session_id, sizeof l.session_id, "%s", sid);
  snprintf(l.name, sizeof l.name, "%s", name);
  snprintf(l.machine, sizeof l.machine, "%s", machine);
  l.wanted = wanted ? 1 : 0;
  return l;
}

TEST(BroadcastStations, SavedEntriesWantOnlyStationsWithAnEightCharacterId) {
  struct Case {
    const char* saved;
    int wanted;
    const char* sid;
    const char* name;
    const char* machine;
  };
  const Case kCases[] = {
      // An entry without its extra, then one whose ID is too short.
      {"Ab3dE6gH|Studio;xyz|Other|box;", 1, "Ab3dE6gH", "Studio", ""},
      {"Ab3dE6gH|Studio|desk", 1, "Ab3dE6gH", "Studio", "desk"},  // the last entry needs no ";"
      {"Ab3dE6gH9|Long|x;", 0, nullptr, nullptr, nullptr},       // nine characters
      {"Ab3dE6gH;", 0, nullptr, nullptr, nullptr},               // no name part
      {";;", 0, nullptr, nullptr, nullptr},
      {"", 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.saved);
    Receiver rx;
    ASSERT_NE(rx.r, nullptr);
    EXPECT_EQ(c.wanted, bc_want_saved(rx.r, c.saved));
    PfRecvListing rows[PFRECV_STATIONS];
    const int n = rx.list(rows);
    ASSERT_EQ(c.wanted, n);
    if (n == 0) continue;
    EXPECT_STREQ(c.sid, rows[0].session_id);
    EXPECT_STREQ(c.name, rows[0].name);
    EXPECT_STREQ(c.machine, rows[0].machine);
    EXPECT_EQ(1, rows[0].wanted);
  }
  EXPECT_EQ(0, bc_want_saved(nullptr, nullptr));
  EXPECT_EQ(1, bc_want_saved(nullptr, "Ab3dE6gH|Studio;"));  // counted without a receiver
}

TEST(BroadcastStations, EntriesBlankSeparatorsAndSkipStationsNotWanted) {
  const PfRecvListing rows[] = {
      listing("Ab3dE6gH", "Mic|One;", "desk;top|", true),
      listing("Zz9yY8xX", "Not wanted", "box", false),
      listing("Qq1wW2eE", "Two", "", true),
  };
  char out[400];
  bc_entries(rows, 3, out, sizeof out);
  EXPECT_STREQ("Ab3dE6gH|Mic One |desk top ;Qq1wW2eE|Two|;", out);

  bc_entries(rows + 1, 1, out, sizeof out);
  EXPECT_STREQ("", out);
  bc_entries(rows, 0, out, sizeof out);
  EXPECT_STREQ("", out);
}

// Three entries of the longest name and device take 315 characters; a fourth whose name and
// device bring the text to 386 is kept, one that brings it to 387 ends the list there, even with
// a short one after it.
TEST(BroadcastStations, TheListEndsBeforeAnEntryThatBringsTheTextTo387) {
  const std::string name(31, 'n'), machine(63, 'm');
  struct Case {
    int fourth_name;
    size_t length;
    bool fifth;
  };
  const Case kCases[] = {{8, 397, false}, {9, 315, false}, {9, 315, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fourth_name);
    const std::string fourth(c.fourth_name, 'f');
    const PfRecvListing rows[] = {
        listing("AAAAAAAA", name.c_str(), machine.c_str(), true),
        listing("BBBBBBBB", name.c_str(), machine.c_str(), true),
        listing("CCCCCCCC", name.c_str(), machine.c_str(), true),
        listing("DDDDDDDD", fourth.c_str(), machine.c_str(), true),
        listing("EEEEEEEE", "e", "", true),
    };
    char out[400];
    bc_entries(rows, c.fifth ? 5 : 4, out, sizeof out);
    EXPECT_EQ(c.length, strlen(out));
    EXPECT_EQ(c.length == 397, strstr(out, "DDDDDDDD") != nullptr);
    EXPECT_EQ(nullptr, strstr(out, "EEEEEEEE"));
    EXPECT_EQ(';', out[strlen(out) - 1]);
  }
}

TEST(BroadcastStations, EntriesNeverPassTheRoomGiven) {
  const PfRecvListing rows[] = {listing("Ab3dE6gH", "Studio", "desk", true)};
  char out[12];
  memset(out, 'x', sizeof out);
  bc_entries(rows, 1, out, 10);
  EXPECT_STREQ("Ab3dE6gH|", out);
  EXPECT_EQ('x', out[10]);
}

// bc_save with a receiver and a home of its own: the settings file follows the wanted stations.
class BroadcastSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(config_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((config_ + "/PennFold").c_str(), 0700));
    hask_settings_defaults(&app_->settings);
    app_->recv = rx_.r;
  }
  void TearDown() override { app_->recv = nullptr; }
  std::string ini() const {
    std::string text;
    hask_test::read_file(config_ + "/PennFold/hask.ini", &text);
    return text;
  }
  hask_test::TempDir dir_;
  std::string config_ = dir_ / "config";
  hask_test::ScopedEnv home_{"HOME", dir_.path().c_str()};
  hask_test::ScopedEnv appdata_{"APPDATA", config_.c_str()};
  hask_test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
  Receiver rx_;
  std::unique_ptr<HaskAppState> app_ = std::make_unique<HaskAppState>();
};

TEST_F(BroadcastSave, WritesTheWantedStationsAndAnEmptyTextWhenNoneIs) {
  pfrecv_want(rx_.r, "Ab3dE6gH", "Stu|dio", "desk", true);
  bc_save(app_.get());
  EXPECT_STREQ("Ab3dE6gH|Stu dio|desk;", app_->settings.bc_in);
  EXPECT_NE(std::string::npos, ini().find("bc_in = Ab3dE6gH|Stu dio|desk;")) << ini();

  pfrecv_want(rx_.r, "Ab3dE6gH", "Stu|dio", "desk", false);
  bc_save(app_.get());
  EXPECT_STREQ("", app_->settings.bc_in);
  EXPECT_EQ(std::string::npos, ini().find("bc_in")) << ini();

  app_->recv = nullptr;  // no receiver: nothing is listened to
  strcpy(app_->settings.bc_in, "Ab3dE6gH|x|y;");
  bc_save(app_.get());
  EXPECT_STREQ("", app_->settings.bc_in);
}

TEST(BroadcastStations, TitleIsTheUpperCasedAsciiNameAndTheDeviceUpTo36) {
  struct Case {
    const char* name;
    const char* machine;
    const char* title;
  };
  const Case kCases[] = {
      {"Studio", "desk-1", "STUDIO - DESK-1"},
      {"Studio", "", "STUDIO"},
      {"A very long station name", "", "A VERY LONG ST"},  // 14 of the name
      {"A very long station name", "the machine in the back room", "A VERY LONG ST - THE MACHINE IN THE "},
      {"Caf\xc3\xa9 mic", "b\xc3\xbcro", "CAF MIC - BRO"},  // bytes of 128 and above are skipped
      {"", "box", " - BOX"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    const PfRecvListing l = listing("Ab3dE6gH", c.name, c.machine, false);
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ((int)strlen(c.title), bc_title(&l, out));
    EXPECT_STREQ(c.title, out);
  }
  const PfRecvListing l = listing("Ab3dE6gH", "A very long station name", std::string(63, 'z').c_str(), false);
  char out[64];
  EXPECT_EQ(36, bc_title(&l, out));
}

TEST(BroadcastStations, ScrollStaysWithinTheLastThreeRows) {
  struct Case {
    int scroll, count, clamped;
  };
  const Case kCases[] = {
      {4, 5, 2},  // five stations with the scroll at 4 show stations 3 to 5
      {1, 5, 1},  {-1, 5, 0}, {5, 3, 0}, {2, 0, 0}, {1, 4, 1}, {2, 4, 1}, {20, 12, 9},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.clamped, bc_clamp_scroll(c.scroll, c.count)) << c.scroll << " of " << c.count;
}

}  // namespace
