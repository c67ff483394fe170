// The desktop's chooser beside the frame: started once, read once a frame without waiting, one
// chooser per record, and ended by stop while still open (on a stand-in zenity).
#include <gtest/gtest.h>

#include <string>

#include "hask_picker.h"
#include "test_support.h"
#include "zenity_fixture.h"

namespace {

class Picker : public app_test::StandInZenity {};

// The chooser beside the frame: polls answer 0 while it runs, then once its outcome; a record
// holds one chooser at a time and is free again after the outcome.
TEST_F(Picker, ABesideTheFrameChooserIsReadWithoutWaiting) {
  const std::string long_path = "/" + std::string(9000, 'p');
  const struct {
    const char* name;
    std::string answer;
    const char* code;
    int want;
  } cases[] = {{"Chosen", "/data/a b.flac", "0", 1}, {"Cancel", "/chosen", "1", -1},
               {"Empty", "", "0", -1},               {"TooLong", long_path, "0", -1}};
  for (const auto& c : cases) {
    hask_test::ScopedEnv answer("PICK_ANSWER", c.answer.c_str());
    hask_test::ScopedEnv code("PICK_CODE", c.code);
    HaskPicker p;
    ASSERT_TRUE(hask_picker_start_audio(&p, "Open", 7)) << c.name;
    EXPECT_TRUE(hask_picker_open(&p));
    EXPECT_FALSE(hask_picker_start_audio(&p, "again", 8)) << "one at a time";
    EXPECT_EQ(p.tag, 7);
    std::string chosen = "untouched";
    int got = 0;
    ASSERT_TRUE(hask_test::wait_until([&] { return (got = hask_picker_poll(&p, &chosen)) != 0; }, 5000, 5))
        << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(chosen, c.want == 1 ? c.answer : "untouched") << c.name;
    EXPECT_FALSE(hask_picker_open(&p)) << c.name;
    EXPECT_EQ(hask_picker_poll(&p, &chosen), 0) << c.name;
  }
  EXPECT_NE(args().find("--file-filter=Audio files | *.wav"), std::string::npos) << args();
}

TEST_F(Picker, AChooserStillOpenIsEndedByStop) {
  ASSERT_TRUE(hask_test::write_file(bin_ / "zenity", "#!/bin/sh\nwhile :; do sleep 0.05; done\n"));
  HaskPicker p;
  const char* args[] = {"--file-selection", nullptr};
  ASSERT_TRUE(hask_picker_start(&p, args, 1));
  std::string chosen;
  EXPECT_EQ(hask_picker_poll(&p, &chosen), 0);  // still open: no waiting
  hask_picker_stop(&p);
  EXPECT_FALSE(hask_picker_open(&p));
}

}  // namespace
