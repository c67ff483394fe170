// The command set given hostile arguments, answered in-process: a landing or a session name that
// is no JSON string, a landing that leads out of the library root through a link, cut copies
// deleted over the port while a session's format folder is a link out of the library, and chain
// keys given a text where a number belongs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_record_fixture.h"
#include "drawer_model_fixture.h"
#include "hask_derive.h"

using app_test::AppRecord;
using app_test::member;
using app_test::text_member;
using hask_test::entries;
using hask_test::exists;
using hask_test::TempDir;

namespace {

// A library in a temporary root with one recorded session of two takes, answered over the port.
class RemoteHostile : public drawer_model_test::DrawerModel {
 protected:
  // Made before the fixture points TMPDIR into the root: a folder outside the library.
  TempDir elsewhere;

  void SetUp() override {
    DrawerModel::SetUp();
    dir = session("2026-01-01/100000", {{"hask-000001.wav", 0.25}, {"hask-000002.wav", 0.25}});
    scan();
  }
  std::string call(const char* fn, const std::string& args) {
    CorvaCtlCall c = {};
    snprintf(c.fn, sizeof c.fn, "%s", fn);
    snprintf(c.args, sizeof c.args, "%s", args.c_str());
    static char out[32768];
    ctl_answer(app.get(), &c, out, sizeof out, 0);
    return out;
  }
  // "ok", or the error text of the reply.
  std::string outcome(const char* fn, const std::string& args) {
    const std::string r = call(fn, args);
    return member(r, "ok") == "true" ? "ok" : text_member(r, "error");
  }
  std::string read_ini() {
    std::string text;
    hask_test::read_file(root / "pennfold.ini", &text);
    return text;
  }
  std::string dir;
};

// Numbers, booleans, arrays, objects and null are never spelled out as a folder or a name.
TEST_F(RemoteHostile, ALandingOrASessionNameThatIsNoTextIsRefused) {
  const std::string ini = read_ini();
  const std::vector<std::string> root_before = entries(root.path());
  for (const char* value : {"true", "false", "5", "-1.5e3", "[1, 2, 3]", "[\"in\"]", "{\"a\":\"b\"}", "null"}) {
    SCOPED_TRACE(value);
    for (const char* name : {"folder", "value"}) {
      EXPECT_EQ("folder not usable", outcome("library.landing", std::string("{\"") + name + "\":" + value + "}"));
    }
    EXPECT_EQ("name is missing", outcome("session.name", std::string("{\"session\":1,\"name\":") + value + "}"));
    EXPECT_EQ("name is missing", outcome("session.name", std::string("{\"session\":1,\"value\":") + value + "}"));
  }
  EXPECT_EQ(root_before, entries(root.path()));
  EXPECT_EQ(ini, read_ini());
  EXPECT_EQ(write, std::string(app->library.write_dir));
  ASSERT_EQ(1, app->library.count);
  EXPECT_STREQ("2026-01-01/100000", app->library.sessions[0].path);
  // A text still names them.
  EXPECT_EQ("ok", outcome("session.name", "{\"session\":1,\"name\":\"5\"}"));
  EXPECT_STREQ("2026-01-01/5", app->library.sessions[0].path);
  EXPECT_EQ("ok", outcome("library.landing", "{\"folder\":\"true\"}"));
  EXPECT_EQ(root / "true", std::string(app->library.write_dir));
}

// The folder a landing resolves to is what must lie inside the root, not its text.
TEST_F(RemoteHostile, ALandingThroughALinkOutOfTheRootIsRefused) {
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (root / "away").c_str()));
  for (const char* folder : {"away", "away/made", "./away"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ("folder not usable: it must be inside the library root",
              outcome("library.landing", std::string("{\"folder\":\"") + folder + "\"}"));
    EXPECT_EQ(write, std::string(app->library.write_dir));
  }
  EXPECT_TRUE(entries(elsewhere.path()).empty());
  EXPECT_FALSE(exists(root / "pennfold.ini"));
}

// With the session's mp3 folder a link to a folder elsewhere, deleting cut copies over the port
// leaves that folder's files alone.
TEST_F(RemoteHostile, DeletingCutsOverThePortNeverFollowsALinkedFormatFolder) {
  for (const char* f : {"hask-000001.mp3", "hask-000002.mp3", "theirs.mp3"})
    ASSERT_TRUE(hask_test::write_file(elsewhere / f, "theirs"));
  const std::vector<std::string> theirs = entries(elsewhere.path());
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (dir + "/mp3").c_str()));
  ASSERT_EQ("ok", outcome("library.open", "{\"session\":1}"));

  EXPECT_EQ("that cut copy would not delete (gone, or open somewhere?)",
            outcome("library.cut_delete", "{\"format\":\"mp3\",\"take\":1,\"confirm\":true}"));
  EXPECT_EQ(theirs, entries(elsewhere.path()));
  EXPECT_EQ("ok", outcome("library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}"));
  EXPECT_EQ(theirs, entries(elsewhere.path()));
  struct stat st;
  EXPECT_NE(0, lstat((dir + "/mp3").c_str(), &st));  // the link itself went
  EXPECT_EQ((std::vector<std::string>{"hask-000001.wav", "hask-000002.wav"}), entries(dir, false));
}

// ---------------------------------------------------------------------------------------------
// Chain keys
// ---------------------------------------------------------------------------------------------

// A chain key's value is a number: a text that reads as none is refused as a setting's would be,
// and a switch given "on" or true is switched on, not read as 0.
TEST(RemoteChainSet, ANumberKeyTakesNumbersOnly) {
  AppRecord app;
  auto set = [&](const std::string& key, const std::string& value) {
    const std::string r = app.call("set", "{\"key\":\"" + key + "\",\"value\":" + value + ",\"input\":1}");
    return member(r, "ok") == "true" ? std::string("ok") : text_member(r, "error");
  };
  ASSERT_EQ("ok", set("heat", "0.25"));
  CorvaFxRack* rack = app->fxbank.channel_racks[0].load();
  ASSERT_NE(nullptr, rack);
  ASSERT_NE(nullptr, rack->voice);
  ASSERT_EQ("ok", set("sweep", "\"0.5\""));
  ASSERT_EQ("ok", set("eq_low", "3"));
  for (const char* key : {"heat", "sweep", "eq_low", "limit_db", "a4", "gate_db", "tone"}) {
    for (const char* bad : {"\"abc\"", "\"\"", "\"0.5x\"", "\"nan\"", "\"1e999\""}) {
      SCOPED_TRACE(std::string(key) + " = " + bad);
      EXPECT_EQ("value not usable for this key", set(key, bad));
    }
  }
  EXPECT_FLOAT_EQ(0.25f, rack->voice->heat.load());
  EXPECT_FLOAT_EQ(0.5f, rack->sweep.pos);
  EXPECT_FLOAT_EQ(3.0f, rack->eq.low_db);

  struct Switch {
    const char* value;
    int on;
  };
  for (const Switch& s : {Switch{"\"on\"", 1}, Switch{"false", 0}, Switch{"true", 1}, Switch{"\"off\"", 0},
                          Switch{"1", 1}}) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ("ok", set("limit_on", s.value));
    EXPECT_EQ(s.on, rack->limiter.on != 0 ? 1 : 0);
  }
  EXPECT_EQ("value not usable for this key", set("limit_on", "\"maybe\""));
  EXPECT_EQ(1, rack->limiter.on != 0 ? 1 : 0);
}

}  // namespace
