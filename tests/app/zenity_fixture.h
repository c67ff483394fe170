// The desktop's chooser under test: a PATH holding only a stand-in zenity that records its
// arguments and answers from the environment (PICK_ANSWER is printed, PICK_CODE is the exit code),
// and a named display. Shared by the blocking pickers' and the beside-the-frame chooser's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace app_test {

class StandInZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script =
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$PICK_ARGS\"\n"
        "printf '%s\\n' \"$PICK_ANSWER\"\n"
        "exit \"${PICK_CODE:-0}\"\n";
    ASSERT_TRUE(hask_test::write_file(bin_ / "zenity", script));
    ASSERT_EQ(chmod((bin_ / "zenity").c_str(), 0755), 0);
  }
  std::string args() {
    std::string text;
    hask_test::read_file(bin_ / "args", &text);
    return text;
  }

  hask_test::TempDir bin_;
  hask_test::ScopedEnv path_{"PATH", (bin_.path() + ":/usr/bin:/bin").c_str()};
  hask_test::ScopedEnv display_{"DISPLAY", ":77"};
  hask_test::ScopedEnv args_{"PICK_ARGS", (bin_ / "args").c_str()};
};

}  // namespace app_test
