// The command set answered in-process on a private record: name matching, the order in which a
// call is refused (unknown, needing confirmation, headless) before it runs, "set" with its errors,
// renamed keys and the settings it changes through their OPTIONS rows, the state registry's route
// to the same rows, and the state document's texts and numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_record_fixture.h"

using app_test::AppRecord;
using app_test::member;
using app_test::text_member;

namespace {

// A confirmation refusal carries the function's own description as its error text, so the expected
// text is looked up in CTL_FN by id instead of being copied into the table below. Rewording a
// description there then needs no change here.
std::string does(const char* id) {
  for (const HaskCtlFn& f : CTL_FN)
    if (strcmp(f.id, id) == 0) return f.does;
  // An id that is not in the table gives a text no expected error uses, so a renamed function
  // shows up as a failed comparison instead of a crash.
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

TEST(RemoteNames, StreqIgnoresCaseBlanksDashesAndUnderscoresOnly) {
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  // Both sides are compared after dropping blanks, dashes and underscores and folding ASCII case.
  // " _-a-_ " leaves "a" and so equals "A", while " -_ " leaves nothing and so equals the empty
  // text. A dot or a tab stays and makes the texts differ.
  const Case cases[] = {
      {"arm", "ARM", 1},
      {"whats_new", "whats-new", 1},
      {"What s New", "whatsnew", 1},
      {" _-a-_ ", "A", 1},
      {"", "", 1},
      {"", " -_ ", 1},
      {"a", "", 0},
      {"", "a", 0},
      {"ab", "abc", 0},
      {"abc", "ab", 0},
      {"a.b", "ab", 0},
      {"a\tb", "ab", 0},  // only the space is a blank here
      {"\xC3\xA9", "\xC3\x89", 0},  // letters beyond ASCII keep their case
      {"\xC3\xA9", "\xC3\xA9", 1},
  };
  // Each pair is asked in both orders, because a comparison that stops at the end of its first
  // text would take "ab" for "abc" one way round and not the other.
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, ctl_streq(c.a, c.b)) << "'" << c.a << "' '" << c.b << "'";
    EXPECT_EQ(c.equal, ctl_streq(c.b, c.a)) << "'" << c.b << "' '" << c.a << "'";
  }
  // A null pointer equals nothing, not even the empty text, whichever side it is on.
  EXPECT_EQ(0, ctl_streq(nullptr, ""));
  EXPECT_EQ(0, ctl_streq("", nullptr));
}

// ---------------------------------------------------------------------------------------------
// Answering order
// ---------------------------------------------------------------------------------------------

TEST(RemoteAnswer, RefusalsComeInOrderBeforeAnythingRuns) {
  // One record serves the whole table. This works because each row is a refusal and must leave
  // nothing behind for the next.
  AppRecord app;
  struct Case {
    const char* fn;
    const char* args;
    std::string error;
    bool confirm;  // the reply asks for confirmation
  };
  // Rows for the same function show which check comes first. "split" with no arguments asks for
  // confirmation, and only with confirm=true does it report at_s, where -1 counts as missing too.
  // "key" answers headless even without its key. A confirm of 0, "nan" or "soon" is no
  // confirmation. Function names must match exactly, so "STATE" is unknown, while button names are
  // matched loosely and quoted back as typed, as with "C-U-L-L".
  const Case cases[] = {
      {"nosuch", "{}", "no such function - call describe", false},
      {"Describe", "{}", "no such function - call describe", false},
      {"STATE", "{}", "no such function - call describe", false},
      {"record", "{}", does("record"), true},
      {"record", "{\"confirm\":0}", does("record"), true},
      {"record", "{\"confirm\":\"nan\"}", does("record"), true},
      {"record", "{\"confirm\":\"soon\"}", does("record"), true},
      {"cull", "{}", does("cull"), true},
      {"split", "{}", does("split"), true},  // before its own argument check
      {"update.install", "{}", does("update.install"), true},
      {"press", "{\"name\":\"arm\"}", "arm starts or deletes a take: send confirm=true to go ahead", true},
      {"press", "{\"value\":\"C-U-L-L\"}", "C-U-L-L starts or deletes a take: send confirm=true to go ahead", true},
      {"press", "{\"name\":\"BOGUS\"}", "LAYER, ARM, GATE, LATCH, MON, NORM, PLAY or CULL", false},
      {"press", "{}", "name is missing", false},
      {"library.square", "{}", "headless", false},
      {"library.square", "{\"take\":99,\"confirm\":true}", "headless", false},
      {"library.copy_path", "{\"take\":1}", "headless", false},
      {"library.copy_captions", "{}", "headless", false},
      {"split", "{\"confirm\":true}", "at_s is missing", false},
      {"split", "{\"confirm\":true,\"at_s\":-1}", "at_s is missing", false},
      {"cull", "{\"confirm\":true}", "nothing to cull", false},
      {"view", "{}", "mode is missing", false},
      {"view", "{\"mode\":\"wide\"}", "thres, eq or cfg", false},
      {"key", "{\"key\":\"Space\"}", "headless", false},
      {"key", "{}", "headless", false},
  };
  for (const Case& c : cases) {
    const std::string r = app.call(c.fn, c.args);
    SCOPED_TRACE(std::string(c.fn) + " " + c.args + " -> " + r);
    CjValue v{};
    // The reply has to be a whole JSON document before its members mean anything, so a parse
    // failure ends the test here.
    ASSERT_TRUE(cj_parse(r.data(), r.size(), &v, nullptr, 0));
    EXPECT_EQ("false", member(r, "ok"));
    EXPECT_EQ(c.fn, text_member(r, "function"));
    EXPECT_EQ(c.error, text_member(r, "error"));
    // A refusal for another reason must leave needs_confirm out altogether. An empty text is
    // expected then, not "false", so a caller can take the member's presence as the request to
    // confirm.
    EXPECT_EQ(c.confirm ? "true" : "", member(r, "needs_confirm"));
  }
  // "record" and "cull" were both asked for above. These two engine fields would show it if either
  // had started before its refusal was sent.
  EXPECT_EQ(0, app->engine.armed.load());
  EXPECT_EQ(0, app->engine.cull_request.load());
}

TEST(RemoteAnswer, HoldLatchAndTheGateButton) {
  AppRecord app;
  struct Case {
    const char* fn;
    const char* args;
    int32_t hold;
    int32_t latch;
  };
  // The rows are steps on one record, each starting from what the last one left. The gate button
  // flips hold and leaves latch alone: pressed at hold 0, latch 1 it gives 1, 1, and pressed again
  // at 1, 0 it gives 0, 0. Reordering the rows changes the expected values.
  const Case cases[] = {
      {"hold", "{}", 1, 0},
      {"hold", "{\"on\":false}", 0, 0},
      {"latch", "{\"value\":true}", 0, 1},
      {"press", "{\"name\":\"gate\"}", 1, 1},
      {"latch", "{\"on\":\"off\"}", 1, 0},
      {"press", "{\"name\":\"G A T E\"}", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.args);
    EXPECT_EQ("true", member(app.call(c.fn, c.args), "ok"));
    EXPECT_EQ(c.hold, app->hold);
    EXPECT_EQ(c.latch, app->latch);
    // The engine sees one flag, which is hold or latch. After "latch off" in the fifth row hold is
    // still 1, so the gate stays forced open; it closes only when both are 0.
    EXPECT_EQ(c.hold || c.latch ? 1 : 0, app->engine.force_open.load());
  }
}

// ---------------------------------------------------------------------------------------------
// set
// ---------------------------------------------------------------------------------------------

TEST(RemoteSet, RefusalsChangeNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  // Some rows pin the order of the checks. "broadcast" without confirm is told to confirm, and
  // only with it learns that this build has none, while "link" goes straight to the build refusal.
  // "nan" is refused with a different text for hold_s than for threshold_db, because hold_s is a
  // renamed key with its own number check. Channel numbers start at 1, so 0 is refused just as 65
  // is.
  const Case cases[] = {
      {"{}", "key is missing"},
      {"{\"key\":\"\",\"value\":1}", "key is missing"},
      {"{\"key\":\"threshold_db\"}", "value is missing"},
      {"{\"key\":\"hold_s\",\"value\":\"nan\"}", "value is not a number"},
      {"{\"key\":\"hold_s\",\"value\":\"soon\"}", "value is not a number"},
      {"{\"key\":\"gain\",\"value\":1,\"input\":0}", "input is bus or a channel number from 1"},
      {"{\"key\":\"gain\",\"value\":1,\"input\":65}", "input is bus or a channel number from 1"},
      {"{\"key\":\"gain\",\"value\":1,\"input\":\"left\"}", "input is bus or a channel number from 1"},
      {"{\"key\":\"no_such\",\"value\":1}", "no such key (state.settings and state.chain list them)"},
      {"{\"key\":\"threshold_db\",\"value\":\"nan\"}", "value not usable for this key"},
      {"{\"key\":\"library_dir\",\"value\":\"/tmp\"}", "pick it with option ROOT (its landing: library.landing)"},
      {"{\"key\":\"words_cmd\",\"value\":\"/bin/sh -c x\"}",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {"{\"key\":\"vst3_0\",\"value\":\"/tmp/x.vst3\"}",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {"{\"key\":\"landing\",\"value\":\"elsewhere\"}",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {"{\"key\":\"bit_depth\",\"value\":20}", "16 or 24"},
      {"{\"key\":\"bit_depth\",\"value\":\"24 bits\"}", "16 or 24"},
      {"{\"key\":\"bit_depth\",\"value\":true}", "16 or 24"},
      {"{\"key\":\"remote\",\"value\":0}", "turning remote off needs confirm=true"},
      {"{\"key\":\"remote\",\"value\":\"off\",\"confirm\":0}", "turning remote off needs confirm=true"},
      {"{\"key\":\"broadcast\",\"value\":1}", "widening the port needs confirm=true"},
      {"{\"key\":\"broadcast\",\"value\":true,\"confirm\":true}", "no broadcast in this build"},
      {"{\"key\":\"link\",\"value\":1}", "link not in this build"},
      {"{\"key\":\"exclusive\",\"value\":\"maybe\"}", "value is not a number"},
      {"{\"key\":\"words\",\"value\":0}", "no transcriber - see how it works, words"},
      {"{\"key\":\"buffer_frames\",\"value\":100}", "64, 128, 256 or 512 - or the device refused it"},
      {"{\"key\":\"buffer_frames\",\"value\":\"big\"}", "64, 128, 256 or 512 - or the device refused it"},
      {"{\"key\":\"sample_rate\",\"value\":12345}",
       "0 (auto), 44100, 48000, 88200 or 96000 - or the device refused it"},
      {"{\"key\":\"sample_rate\",\"value\":48000.5}",
       "0 (auto), 44100, 48000, 88200 or 96000 - or the device refused it"},
      {"{\"key\":\"device\",\"value\":\"no such card\"}", "no such device (state.devices lists them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each row gets a fresh record, so an earlier row cannot hide a change or leave a settings
    // file behind.
    AppRecord app;
    const HaskSettings before = app->settings;
    const std::string r = app.call("set", c.args);
    EXPECT_EQ("false", member(r, "ok")) << r;
    EXPECT_EQ(c.error, text_member(r, "error"));
    // The whole settings record is compared, not just the field the key names, so a refused call
    // that touches a different setting is caught as well.
    EXPECT_EQ(0, memcmp(&before, &app->settings, sizeof before));
    EXPECT_TRUE(app.ini().empty());
  }
}

// Keys that only a lenient reader would take for a setting, and values that would end a line of
// the settings file: each is refused with its reason, and nothing changes or is saved.
TEST(RemoteSet, HostileKeysAndValuesAreRefusedAndNothingIsSaved) {
  // This text is for a key whose spelling is wrong, whatever it resembles. A well-spelled key that
  // does not exist, such as "no_such" in the test above, gets a different answer that points to
  // the lists in the state document.
  const std::string kNotAKey =
      "no such key: keys are lower-case letters, digits and _ exactly as state.settings lists them";
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {R"({"key":"words_cmd ","value":"/tmp/x.sh {wav}"})", kNotAKey},
      {R"({"key":" library_dir","value":"/tmp/elsewhere"})", kNotAKey},
      {R"({"key":"\tvst3_1","value":"/tmp/x.so"})", kNotAKey},
      {R"({"key":"words_cmd=/bin/x #","value":1})", kNotAKey},
      {R"({"key":"words_cmd\t","value":"/bin/x"})", kNotAKey},
      {R"({"key":"words_cmd\n","value":"/bin/x"})", kNotAKey},
      {R"({"key":"words_cmd\r","value":"/bin/x"})", kNotAKey},
      {R"({"key":"words_cmd\u0000","value":"/bin/x"})", kNotAKey},
      {R"({"key":"threshold_db\u0000x","value":-20})", kNotAKey},
      {R"({"key":"library_dir\u0000","value":"/tmp"})", kNotAKey},
      {R"({"key":"Words_Cmd","value":"/bin/x"})", kNotAKey},
      {R"({"key":"LIBRARY_DIR","value":"/tmp"})", kNotAKey},
      {R"({"key":"Threshold_db","value":-20})", kNotAKey},
      {R"({"key":"threshold_db ","value":-20})", kNotAKey},
      {R"({"key":"threshold-db","value":-20})", kNotAKey},
      {R"({"key":"gain=2","value":1})", kNotAKey},
      {R"({"key":"sample_rate ","value":12345})", kNotAKey},
      {R"({"key":"vst3_on_1 ","value":1})", kNotAKey},
      {R"({"key":"peers\nwords_cmd = /bin/x","value":"a"})", kNotAKey},
      {R"({"key":"vst3_1","value":"/tmp/x.so"})",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {R"({"key":"vst3_on_1","value":1})",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {R"({"key":"root","value":"/tmp"})",
       "this setting names a program or folder: change it in hask.ini or the window, not remotely"},
      {R"({"key":"peers","value":"a\nwords_cmd = /tmp/x.sh {wav}"})", "value holds a line break"},
      {R"({"key":"peers","value":"a\r\nlibrary_dir = /tmp"})", "value holds a line break"},
      {R"({"key":"bc_in","value":"a\rb"})", "value holds a line break"},
      {R"({"key":"files_state","value":"a\u0000library_dir = /tmp"})", "value holds a NUL or a broken character"},
      {R"({"key":"threshold_db","value":"-20\u0000"})", "value holds a NUL or a broken character"},
      {R"({"key":"peers","value":"a\udc00b"})", "value holds a NUL or a broken character"},
      {R"({"key":"link_input","value":")" + std::string(96, 'x') + R"("})", "value too long for this key"},
      {R"({"key":"files_state","value":")" + std::string(600, 'x') + R"("})",
       "value is too long (at most 599 bytes)"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 80 bytes so that the row with the 600 byte value does not flood a
    // failure report.
    SCOPED_TRACE(c.args.substr(0, 80));
    AppRecord app;
    const HaskSettings before = app->settings;
    const std::string r = app.call("set", c.args);
    EXPECT_EQ("false", member(r, "ok")) << r;
    EXPECT_EQ(c.error, text_member(r, "error"));
    EXPECT_EQ(0, memcmp(&before, &app->settings, sizeof before));
    EXPECT_TRUE(app.ini().empty()) << app.ini();
  }
}

// The value reaches its field as typed: a text whole, a number without a detour through a line.
TEST(RemoteSet, TextsAndNumbersLandWhole) {
  // The peers text holds a comma, an equals sign and a hash, which could be taken for syntax if
  // the value passed through a line of the settings file on its way. The 399 byte value must
  // arrive uncut, true must become 1, and the quoted "0.5" must be read as a number.
  AppRecord app;
  ASSERT_EQ("true", member(app.call("set", R"({"key":"peers","value":"studio.local, a=b # c"})"), "ok"));
  EXPECT_STREQ("studio.local, a=b # c", app->settings.peers);
  EXPECT_TRUE(app.saved("peers", "studio.local, a=b # c")) << app.ini();
  ASSERT_EQ("true", member(app.call("set", R"({"key":"peers","value":")" + std::string(399, 'p') + R"("})"), "ok"));
  EXPECT_EQ(std::string(399, 'p'), app->settings.peers);
  ASSERT_EQ("true", member(app.call("set", R"({"key":"monitor","value":true})"), "ok"));
  EXPECT_EQ(1, app->settings.monitor);
  ASSERT_EQ("true", member(app.call("set", R"({"key":"gain","value":"0.5"})"), "ok"));
  EXPECT_FLOAT_EQ(0.5f, app->settings.gain);
}

TEST(RemoteSet, RenamedKeysAndValuesLandInTheirSettings) {
  struct Case {
    const char* args;
    // A pointer to member lets one loop read a different setting for each row, since the key in
    // the call and the field it lands in have different names.
    float HaskSettings::*field;
    float value;
  };
  // hold_s is given in seconds but kept as a position from 0 to 1: 0.125 lands at 0.5, 2 is held
  // to 1 and -1 to 0. Out of range numbers are therefore accepted and clamped, unlike texts that
  // are not numbers, which are refused. A threshold of 500 likewise ends at 0, the top of its
  // range.
  const Case cases[] = {
      {"{\"key\":\"hold_s\",\"value\":0.125}", &HaskSettings::hold_norm, 0.5f},
      {"{\"key\":\"hold_s\",\"value\":\"0.125\"}", &HaskSettings::hold_norm, 0.5f},
      {"{\"key\":\"hold_s\",\"value\":2}", &HaskSettings::hold_norm, 1.0f},
      {"{\"key\":\"hold_s\",\"value\":-1}", &HaskSettings::hold_norm, 0.0f},
      {"{\"key\":\"focus_hz\",\"value\":900}", &HaskSettings::peak_hz, 900.0f},
      {"{\"key\":\"focus_q\",\"value\":3.5}", &HaskSettings::peak_q, 3.5f},
      {"{\"key\":\"threshold_db\",\"value\":500}", &HaskSettings::threshold_db, 0.0f},  // held to its range
      {"{\"key\":\"threshold_db\",\"value\":-12,\"input\":\"bus\"}", &HaskSettings::threshold_db, -12.0f},
      {"{\"key\":\"threshold_db\",\"value\":-13,\"input\":3}", &HaskSettings::threshold_db, -13.0f},  // no rack
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    AppRecord app;
    const std::string r = app.call("set", c.args);
    EXPECT_EQ("true", member(r, "ok")) << r;
    EXPECT_FLOAT_EQ(c.value, app->settings.*c.field);
    EXPECT_FALSE(app.ini().empty());  // saved at once
  }
  // The file keeps the converted value under the field's name, so hold_s 0.125 is saved as
  // hold_norm 0.5000. Code that reads the file back must not take that number for seconds.
  AppRecord app;
  ASSERT_EQ("true", member(app.call("set", "{\"key\":\"hold_s\",\"value\":0.125}"), "ok"));
  EXPECT_TRUE(app.saved("hold_norm", "0.5000")) << app.ini();
  // The engine counts the hold in frames: 0.125 s at 48000 frames a second is 6000. Multiplying by
  // 1.0 makes both sides doubles for the comparison.
  EXPECT_EQ(0.125 * 48000, app->engine.hold.load() * 1.0) << "the engine's hold follows at its default rate";
}

TEST(RemoteSet, ServicesFlipThroughTheirRowsOnlyWhenTheWishDiffers) {
  AppRecord app;
  struct Step {
    const char* args;
    int32_t remote;
    int32_t broadcast;
    const char* toast;
  };
  // The steps share one record, and a toast stays until another replaces it. The first two must
  // leave it empty, which shows that asking for the present state flips nothing. The last one
  // still shows the text from the step before, so "link" at 0 did nothing either. Confirmation is
  // owed for turning remote off, not for turning it on.
  const Step steps[] = {
      {"{\"key\":\"broadcast\",\"value\":0}", 1, 0, ""},             // as it is: no confirmation owed
      {"{\"key\":\"remote\",\"value\":\"on\"}", 1, 0, ""},            // as it is
      {"{\"key\":\"remote\",\"value\":false,\"confirm\":true}", 0, 0, "REMOTE CONTROL OFF"},
      {"{\"key\":\"remote\",\"value\":true}", 1, 0, "REMOTE CONTROL ON"},  // on needs none
      {"{\"key\":\"link\",\"value\":0}", 1, 0, "REMOTE CONTROL ON"},       // off already: nothing
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    EXPECT_EQ("true", member(app.call("set", s.args), "ok"));
    EXPECT_EQ(s.remote, app->settings.remote);
    EXPECT_EQ(s.broadcast, app->settings.broadcast);
    EXPECT_STREQ(s.toast, app->toast);
  }
  EXPECT_TRUE(app.saved("remote", "1"));
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"updates\",\"value\":\"off\"}"), "ok"));
  EXPECT_EQ(0, app->settings.updates);
  EXPECT_STREQ("UPDATES OFF", app->toast);

  // A wide port left on from the settings file narrows without a confirmation.
  app->settings.broadcast = 1;
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"broadcast\",\"value\":1}"), "ok"));  // as it is
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"broadcast\",\"value\":0}"), "ok"));
  EXPECT_EQ(0, app->settings.broadcast);
}

TEST(RemoteSet, BitDepthViewAndTheChainDrawer) {
  AppRecord app;
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"bit_depth\",\"value\":24}"), "ok"));
  EXPECT_EQ(24, app->settings.bit_depth);
  EXPECT_EQ(24, app->engine.bit_depth.load());
  // A fraction is dropped before the check against 16 and 24, so 24.9 passes as 24. The quoted
  // "16" below passes as well, whereas "24 bits" is refused in the table of refusals.
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"bit_depth\",\"value\":24.9}"), "ok"));
  EXPECT_EQ(24, app->settings.bit_depth);
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"bit_depth\",\"value\":\"16\"}"), "ok"));
  EXPECT_EQ(16, app->settings.bit_depth);

  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"hud_mode\",\"value\":1}"), "ok"));
  EXPECT_EQ("\"eq\"", member(app.state(), "view"));
  // A mode number outside the known views is accepted but shows as "thres". The view must not stay
  // on "eq" from the call before.
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"hud_mode\",\"value\":7}"), "ok"));
  EXPECT_EQ("\"thres\"", member(app.state(), "view"));

  EXPECT_EQ(0, app->chain_open);
  // An ordinary chain setting must not open the drawer as a side effect; it stays closed until
  // chain_open itself is set.
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"threshold_db\",\"value\":-20}"), "ok"));
  EXPECT_EQ(0, app->chain_open);
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"chain_open\",\"value\":1}"), "ok"));
  EXPECT_EQ(1, app->chain_open);
  EXPECT_EQ("true", member(member(app.state(), "panels"), "chain"));
}

// ---------------------------------------------------------------------------------------------
// set on a running engine
// ---------------------------------------------------------------------------------------------

TEST(RemoteSetDevice, BufferRateAndDeviceReachTheAskedValueOrSayTheDeviceRefused) {
  app_test::RunningRecord app;
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"buffer_frames\",\"value\":64}"), "ok"));
  EXPECT_EQ(64, app->engine.buffer_frames);
  EXPECT_TRUE(app.saved("buffer_frames", "64"));
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"buffer_frames\",\"value\":64}"), "ok"));  // as it is

  // The File input runs only at its own rate.
  EXPECT_EQ("0 (auto), 44100, 48000, 88200 or 96000 - or the device refused it",
            app.error("set", "{\"key\":\"sample_rate\",\"value\":44100}"));
  // 44100 is on the list of allowed rates, so this refusal came from the device, and the engine
  // must still be running at its old rate. The next call asks for that same rate, which is
  // accepted and written to the settings.
  EXPECT_EQ(48000, app->engine.rate);
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"sample_rate\",\"value\":48000}"), "ok"));
  EXPECT_EQ(48000, app->settings.sample_rate);

  const std::string quad = "quad [ALSA]";
  // A device is found by name without regard to case or to the bracketed part, so "QUAD" selects
  // "quad [ALSA]". The settings keep the full listed name, not the text that was sent.
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"device\",\"value\":\"QUAD\"}"), "ok"));
  EXPECT_EQ(quad, app.device());
  EXPECT_EQ(quad, app->settings.device);
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"device\",\"value\":\"quad\"}"), "ok"));  // in use

  // A device that is listed but will not open keeps the one in use.
  const int file = app.entry("take.wav [File]");
  // The failure is set by the audio library's input index, which is not the position in the
  // engine's list, so the list entry is translated first.
  ASSERT_EQ(0, hask_pa_test_fail(app->engine.devices[file].input_index));
  EXPECT_EQ("device refused - kept old", app.error("set", "{\"key\":\"device\",\"value\":\"take.wav\"}"));
  EXPECT_EQ(quad, app.device());
  EXPECT_EQ(quad, app->settings.device);

  // "default" runs at any rate: the asked rate is reached in one reopen.
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"device\",\"value\":\"default\"}"), "ok"));
  EXPECT_EQ("true", member(app.call("set", "{\"key\":\"sample_rate\",\"value\":96000}"), "ok"));
  EXPECT_EQ(96000, app->engine.rate);
  EXPECT_EQ(96000, app->settings.sample_rate);
}

// ---------------------------------------------------------------------------------------------
// The registry's route to the rows
// ---------------------------------------------------------------------------------------------

TEST(RemoteRegistry, ServiceRowsAnswerWithTheRowsRefusalsAndConfirmations) {
  AppRecord app;
  struct Case {
    const char* args;
    const char* error;  // "" for success
    int32_t HaskSettings::*field;
    int32_t after;
  };
  // The rows run in order on one record: remote is refused, then turned off with confirmation,
  // then on again, which leaves the 1 that is checked as saved at the end. The refusal for remote
  // here is the bare word "confirm", not the sentence that "set" gives. Words stays at 1 because
  // its row is refused when there is no transcriber.
  const Case cases[] = {
      {"{\"key\":\"broadcast\",\"value\":\"ON\"}", "widening the port needs confirm=true", &HaskSettings::broadcast, 0},
      {"{\"key\":\"broadcast\",\"value\":\"ON\",\"confirm\":true}", "no broadcast in this build",
       &HaskSettings::broadcast, 0},
      {"{\"key\":\"link\",\"value\":\"ON\"}", "link not in this build", &HaskSettings::link, 0},
      {"{\"key\":\"remote\",\"value\":\"OFF\"}", "confirm", &HaskSettings::remote, 1},
      {"{\"key\":\"words\",\"value\":\"OFF\"}", "no transcriber - see how it works, words", &HaskSettings::words, 1},
      {"{\"key\":\"updates\",\"value\":\"OFF\"}", "", &HaskSettings::updates, 0},
      {"{\"key\":\"remote\",\"value\":\"OFF\",\"confirm\":true}", "", &HaskSettings::remote, 0},
      {"{\"key\":\"remote\",\"value\":\"ON\",\"confirm\":true}", "", &HaskSettings::remote, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string r = app.call("state.set", c.args);
    EXPECT_EQ(c.error[0] ? "false" : "true", member(r, "ok")) << r;
    EXPECT_EQ(c.error, text_member(r, "error"));
    EXPECT_EQ(c.after, app->settings.*c.field);
    // The registry shows the setting as it stands, and the next call is not refused with it.
    const std::string key = text_member(c.args, "key");
    // The registry could keep the text it was asked for even though the row refused it. After the
    // refused "ON" for broadcast the setting is 0, so reading the key back must give "OFF", and
    // the read itself must succeed.
    const std::string got = app.call("state.get", "{\"key\":\"" + key + "\"}");
    EXPECT_EQ("true", member(got, "ok")) << got;
    EXPECT_EQ(c.after ? "\"ON\"" : "\"OFF\"", member(got, "value")) << got;
  }
  EXPECT_TRUE(app.saved("updates", "0"));
  EXPECT_TRUE(app.saved("remote", "1"));
}

TEST(RemoteRegistry, ThePageNeedsNoConfirmationAndItsRefusalReachesNoCaller) {
  AppRecord app;
  const int32_t row = corva_state_find(&app->state, "broadcast");
  ASSERT_GE(row, 0);
  // The page is a different writer from a remote caller, so no confirmation is asked. The write
  // returns true although the row refuses it; the setting stays 0 and the reason is shown as a
  // toast in capitals.
  EXPECT_TRUE(corva_state_set(&app->state, row, "ON", CORVA_WRITER_PAGE, 2.0));
  EXPECT_EQ(0, app->settings.broadcast);
  EXPECT_STREQ("NO BROADCAST IN THIS BUILD", app->toast);
  // The refusal caused by the page must not be left over for the next remote call. A plain read
  // and then a write to another key both have to succeed.
  EXPECT_EQ("true", member(app.call("state.get", "{\"key\":\"broadcast\"}"), "ok"));
  EXPECT_EQ("true", member(app.call("state.set", "{\"key\":\"theme\",\"value\":\"TINY\"}"), "ok"));
  EXPECT_EQ(1, app->settings.theme);
}

TEST(RemoteRegistry, PanelRowsOpenThePaneAndTheDrawer) {
  AppRecord app;
  EXPECT_EQ("true", member(app.call("state.set", "{\"key\":\"options\",\"value\":\"ON\"}"), "ok"));
  // The pane's open flag is reached through opt_view() and not through the app record, so the
  // state document is checked as well to show that both agree.
  EXPECT_EQ(1, opt_view()->open);
  EXPECT_EQ("true", member(member(app.state(), "panels"), "options"));
  EXPECT_EQ("true", member(app.call("state.set", "{\"key\":\"chain\",\"value\":\"ON\"}"), "ok"));
  EXPECT_EQ(1, app->chain_open);
  EXPECT_STREQ("Open the chain", app->hint);
}

// ---------------------------------------------------------------------------------------------
// State document
// ---------------------------------------------------------------------------------------------

TEST(RemoteDocument, TextsAreQuotedSoThatTheyReadBackWhole) {
  // The awkward cases are those where escaping once too often or too seldom still gives valid
  // JSON. In the last text a backslash is followed by the letter b, which must come back as two
  // characters and not as a backspace.
  const std::string texts[] = {
      "plain", "", "say \"hi\"", "C:\\takes\\new", "tab\there", "line\nbreak", std::string("bell\x07", 5),
      "\x1f unit", "caf\xC3\xA9", "/tmp/\"q\" \\b\tc\x01",
  };
  for (const std::string& t : texts) {
    char buf[1300];
    HaskCput w{buf, sizeof buf, 0};
    cstr(&w, t.c_str());
    const std::string out(buf, (size_t)w.length);
    CjValue v{};
    ASSERT_TRUE(cj_parse(out.data(), out.size(), &v, nullptr, 0)) << out;
    for (char c : out) EXPECT_GE((unsigned char)c, 0x20) << out;  // no raw control byte
    // The buffer has one byte more than the text for the closing NUL, so even the empty text gets
    // a buffer. It is then cut to the length cj_str returns, which makes a short or overlong
    // result fail the comparison.
    std::string back(t.size() + 1, '\0');
    back.resize((size_t)cj_str(back.data(), (int32_t)back.size(), nullptr, v));
    EXPECT_EQ(t, back);
  }
  char buf[2000];
  HaskCput w{buf, sizeof buf, 0};
  // The output has 2000 bytes, so 1300 letters would fit there; the limit met is that of the
  // quoting step. An overlong text and a null pointer each give an empty pair of quotes, four
  // quote characters in all, so the document stays valid JSON.
  cstr(&w, std::string(1300, 'a').c_str());  // does not fit the quoting buffer: written empty
  cstr(&w, nullptr);
  EXPECT_EQ("\"\"\"\"", std::string(buf, (size_t)w.length));
}

TEST(RemoteDocument, PathsAndNamesWithQuotesBackslashesAndControlsStayValid) {
  AppRecord app;
  const char* root = "/music/\"best\" \\ of\t\x01";
  snprintf(app->library.root, sizeof app->library.root, "%s", root);
  app->engine.device_count = 2;
  snprintf(app->engine.devices[0].name, sizeof app->engine.devices[0].name, "%s", "mic \"one\" [File]");
  snprintf(app->engine.devices[1].name, sizeof app->engine.devices[1].name, "%s", "back\\slash\n");
  app->engine.device_index = 1;
  snprintf(app->settings.peers, sizeof app->settings.peers, "%s", "a\"b\\c");
  const std::string doc = app.state();
  CjValue v{};
  char err[96] = "";
  ASSERT_TRUE(cj_parse(doc.data(), doc.size(), &v, err, sizeof err)) << err << "\n" << doc;
  EXPECT_EQ(root, text_member(doc, "root"));
  EXPECT_EQ("back\\slash\n", text_member(doc, "device"));
  // member gives the raw JSON, so the escapes are still in place here, while text_member in the
  // lines around it gives the decoded text. Both device names have to appear, though only the
  // second is in use.
  EXPECT_EQ("[\"mic \\\"one\\\" [File]\",\"back\\\\slash\\n\"]", member(doc, "devices"));
  EXPECT_EQ("a\"b\\c", text_member(member(doc, "settings"), "peers"));
}

TEST(RemoteDocument, SettingValuesAreBareOnlyWhenTheyAreFiniteJsonNumbers) {
  struct Case {
    const char* peers;
    const char* written;
  };
  // Peers is a text setting, so it can hold anything that looks like a number. "1e999" is
  // well-formed JSON but overflows a double to infinity, so it is quoted. "0x1A", "+1", "01", "1."
  // and ".5" are forms C number parsing accepts and JSON does not; written bare they would break
  // the whole document.
  const Case cases[] = {
      {"12", "12"},         {"-0.5", "-0.5"},         {"1e3", "1e3"},         {"1e999", "\"1e999\""},
      {"nan", "\"nan\""},   {"inf", "\"inf\""},       {"0x1A", "\"0x1A\""},   {"+1", "\"+1\""},
      {"01", "\"01\""},     {"1.", "\"1.\""},         {".5", "\".5\""},       {"12 34", "\"12 34\""},
  };
  for (const Case& c : cases) {
    AppRecord app;
    snprintf(app->settings.peers, sizeof app->settings.peers, "%s", c.peers);
    const std::string settings = member(app.state(), "settings");
    EXPECT_EQ(c.written, member(settings, "peers")) << c.peers;
  }
  AppRecord app;
  const std::string settings = member(app.state(), "settings");
  EXPECT_EQ("-34.00", member(settings, "threshold_db"));
  // An empty setting would read as two quote characters. Nothing at all means that the settings
  // object does not list files_state.
  EXPECT_EQ("", member(settings, "files_state"));
}

TEST(RemoteDocument, OptionsListAndPanelsFollowTheRows) {
  AppRecord app;
  const std::string doc = app.state();
  const std::string options = member(doc, "options");
  CjValue v{};
  ASSERT_TRUE(cj_parse(options.data(), options.size(), &v, nullptr, 0));
  // The count is checked apart from the walk, because the loop below ends with the list and would
  // pass on one that is too short.
  EXPECT_EQ(kOptionRowCount, cj_count(v));
  CjWalk w;
  cj_iter(&w, v);
  CjValue item;
  for (int i = 0; cj_next_item(&w, &item); i++) EXPECT_TRUE(cj_str_is(kOptionRows[i], item)) << i;
  // Rows are addressed by position, so this pins one of them. A row inserted before it or taken
  // away shifts the index and fails here.
  EXPECT_STREQ("LOOP FADE", kOptionRows[20]);
  // The object is compared as text, which fixes the order of the panel names as well as their
  // values, and a fresh record has all six closed.
  EXPECT_EQ("{\"options\":false,\"library\":false,\"inputs\":false,\"chain\":false,\"guide\":false,\"keys\":false}",
            member(doc, "panels"));
}

}  // namespace
