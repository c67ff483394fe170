// The command set's functions that reach the window's own objects, answered in-process: a state
// read in the same tick as "panel" says what the panel did, and the STATE page's OUTPUT row says
// where playback goes while the setting is AUTO.
#include <gtest/gtest.h>

#include <string>

#include "app_record_fixture.h"
#include "test_support.h"

using app_test::AppRecord;
using app_test::member;

namespace {

// ---------------------------------------------------------------------------------------------
// panel
// ---------------------------------------------------------------------------------------------

// Calls that arrive together are answered in one tick: the state read right after "panel" (the
// document, its registry and state.get alike) already says what the panel did.
TEST(RemotePanel, TheStateReadInTheSameTickSaysWhatThePanelDid) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    AppRecord app(headless);
    hask_test::TempDir root;
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    drawer_boot(app.get(), 0);
    for (const bool open : {true, false, true, false}) {
      const std::string args = std::string("{\"name\":\"library\",\"open\":") + (open ? "true" : "false") + "}";
      ASSERT_EQ("true", member(app.call("panel", args), "ok"));
      const std::string doc = app.state();
      EXPECT_EQ(open ? "true" : "false", member(member(doc, "panels"), "library")) << args;
      EXPECT_EQ(open ? "\"ON\"" : "\"OFF\"", member(member(doc, "registry"), "library")) << args;
      EXPECT_EQ(open ? "\"ON\"" : "\"OFF\"", member(app.call("state.get", "{\"key\":\"library\"}"), "value"));
      // The row's change is the application's own (no callback runs it back), and asking again
      // for what it already is changes nothing.
      const int32_t row = corva_state_find(&app->state, "library");
      EXPECT_EQ(CORVA_WRITER_APP, app->state.rows[row].writer);
      ASSERT_EQ("true", member(app.call("state.set", std::string("{\"key\":\"library\",\"value\":\"") +
                                                        (open ? "ON" : "OFF") + "\"}"),
                               "ok"));
      EXPECT_EQ(open ? 1 : 0, app->drawer.open);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The OUTPUT row
// ---------------------------------------------------------------------------------------------

// AUTO plays on the input's own pair: the row names it, while its value (what agents read and set)
// stays the empty setting.
TEST(RemoteOutputRow, ShowsWherePlaybackGoesWhileTheSettingIsAuto) {
  AppRecord app;
  const int32_t row = corva_state_find(&app->state, "output");
  ASSERT_GE(row, 0);
  auto shown = [&] {
    st_mirror(app.get());
    char text[256];
    corva_state_value_text(&app->state, row, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ("AUTO - NONE", shown());
  snprintf(app->engine.output_in_use, sizeof app->engine.output_in_use, "Discard");
  EXPECT_EQ("AUTO - Discard", shown());
  EXPECT_EQ("\"\"", member(app.call("state.get", "{\"key\":\"output\"}"), "value"));
  EXPECT_EQ("\"Discard\"", member(app.state(), "output"));
  snprintf(app->settings.output, sizeof app->settings.output, "Discard");
  EXPECT_EQ("Discard", shown());
  EXPECT_EQ("\"Discard\"", member(app.call("state.get", "{\"key\":\"output\"}"), "value"));
}

}  // namespace
