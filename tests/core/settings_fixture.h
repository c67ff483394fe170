// The settings suites' fixture: a settings folder of the test's own, where it writes hask.ini and
// loads it back. Test threads only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hask_settings.h"
#include "test_support.h"

// A settings folder of our own: APPDATA points at a fresh folder, and no portable file exists.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hask_settings_portable()) << "a hask.ini beside the program would hide these tests' files";
  }
  std::string path() const { return dir_ / "PennFold/hask.ini"; }
  std::string read() const {
    std::string text;
    hask_test::read_file(path(), &text);
    return text;
  }
  void write(const std::string& text) const {
    mkdir((dir_ / "PennFold").c_str(), 0755);
    ASSERT_TRUE(hask_test::write_file(path(), text));
  }
  HaskSettings load() const {
    HaskSettings s;
    hask_settings_load(&s);
    return s;
  }

  hask_test::TempDir dir_;
  hask_test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
};
