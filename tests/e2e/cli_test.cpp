// The built binary: the mode the command line and the environment choose.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  const char* expected;
};

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, SaysWhichModeItRuns) {
  const CliCase& c = GetParam();
  std::vector<std::string> argv = {HASK_BINARY};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = c.env;
  bool has_env = false;
  for (auto& e : env) has_env |= e.rfind("PENNFOLD_HEADLESS=", 0) == 0;
  if (!has_env) env.push_back("PENNFOLD_HEADLESS=");
  hask_test::RunResult r = hask_test::run(argv, env, 20000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
}

const CliCase kCases[] = {
    {"Window", {}, {}, "hask: window mode"},
    {"HeadlessFlag", {"--headless"}, {}, "hask: headless mode"},
    {"HeadlessEnv", {}, {"PENNFOLD_HEADLESS=yes"}, "hask: headless mode"},
    {"Snapshot", {"--snapshot", "/tmp/x.png", "--headless"}, {}, "hask: snapshot mode, image to /tmp/x.png"},
    {"Open", {"--open", "take one.wav"}, {}, "hask: open take one.wav"},
};

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
