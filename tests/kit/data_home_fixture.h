// A test suite whose tests share a data home of their own (XDG_DATA_HOME, where the Trash lives),
// made before the suite's first test and removed after its last, so no test touches the user's
// Trash.
#pragma once

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

class DataHomeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new hask_test::TempDir;
    env_ = new hask_test::ScopedEnv("XDG_DATA_HOME", home_->path().c_str());
  }
  static void TearDownTestSuite() {
    delete env_;
    delete home_;
    env_ = nullptr;
    home_ = nullptr;
  }
  // GLib reads the data home once per process: whether it took a temporary one (a test run
  // earlier in this process may have fixed it elsewhere).
  static bool glib_home_private() {
    const std::string data = g_get_user_data_dir();
    const char* tmp = getenv("TMPDIR");
    return data.rfind(tmp && *tmp ? tmp : "/tmp", 0) == 0;
  }
  inline static hask_test::TempDir* home_ = nullptr;
  inline static hask_test::ScopedEnv* env_ = nullptr;
};
