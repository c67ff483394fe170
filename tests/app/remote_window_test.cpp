// The command set's functions that reach the window's own objects, answered in-process: the STATE
// page's OUTPUT row says where playback goes while the setting is AUTO.
#include <gtest/gtest.h>

#include <string>

#include "app_record_fixture.h"

using app_test::AppRecord;
using app_test::member;

namespace {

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
