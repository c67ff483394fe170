// Tests of the tool runner (argument vector, pipe, time limit) and of the firewall gate's Linux
// form (reads open, no text, never asks), both driven by a stand-in tool. Test thread only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_firewall.h"
#include "corva_tool_run.h"
#include "test_support.h"

using hask_test::exists;
using hask_test::recorded_runs;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;

namespace {

// A stand-in tool in a folder of its own, with its control folder.
struct FakeTool {
  TempDir dir;
  std::string path, ctl;
  std::unique_ptr<ScopedEnv> env;
  explicit FakeTool(const char* name = "tool") {
    path = dir / name;
    ctl = dir / "ctl";
    mkdir(ctl.c_str(), 0700);
    std::string script;
    EXPECT_TRUE(hask_test::read_file(HASK_SOURCE_DIR "/tests/fixtures/fake_tool.sh", &script));
    EXPECT_TRUE(write_file(path, script));
    chmod(path.c_str(), 0755);
    env = std::make_unique<ScopedEnv>("FAKE_TOOL_DIR", ctl.c_str());
  }
  void prints(const std::string& out) { write_file(ctl + "/out", out); }
  void control(const char* name, const std::string& text = "") { write_file(ctl + "/" + name, text); }
  std::vector<std::vector<std::string>> runs() { return recorded_runs(ctl + "/args"); }
};

struct ToolRunResult {
  bool ok;
  CorvaToolResult r;
  std::string out;
  double ms;
};

ToolRunResult run_tool(std::vector<const char*> argv, int limit_ms = 3000, bool with_errors = true, size_t capacity = 512) {
  argv.push_back(nullptr);
  std::vector<char> out(capacity);
  ToolRunResult run{};
  const double t0 = corva_mono_ms();
  run.ok = corva_tool_run(argv.data(), limit_ms, with_errors, out.data(), capacity, &run.r);
  run.ms = corva_mono_ms() - t0;
  run.out = capacity ? std::string(out.data()) : std::string();
  return run;
}

TEST(ToolRun, PrintsExitCodeAndErrorsByChoice) {
  FakeTool tool;
  tool.prints("State = 1\n");
  tool.control("err", "warning\n");
  tool.control("code", "3");
  ToolRunResult joined = run_tool({tool.path.c_str(), "--getglobalstate"});
  EXPECT_TRUE(joined.ok);
  EXPECT_TRUE(joined.r.started && joined.r.complete && !joined.r.timed_out);
  EXPECT_EQ(3, joined.r.exit_code);
  EXPECT_NE(std::string::npos, joined.out.find("State = 1\n"));
  EXPECT_NE(std::string::npos, joined.out.find("warning\n"));
  ToolRunResult quiet = run_tool({tool.path.c_str(), "status"}, 3000, false);
  EXPECT_EQ("State = 1\n", quiet.out);
  EXPECT_EQ(quiet.out.size(), quiet.r.length);
  const auto runs = tool.runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(std::vector<std::string>{"--getglobalstate"}, runs[0]);
}

// Output past the buffer is read to the end (the tool never blocks on a full pipe) and cut to
// capacity - 1 bytes.
TEST(ToolRun, LongOutputIsCutAndReadToTheEnd) {
  FakeTool tool;
  tool.prints(std::string(200000, 'x'));
  ToolRunResult run = run_tool({tool.path.c_str()}, 3000, true, 100);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(0, run.r.exit_code);
  EXPECT_EQ(99u, run.r.length);
  EXPECT_EQ(std::string(99, 'x'), run.out);
}

// Tools that fail in each way the runner must survive.
TEST(ToolRun, HangingLingeringAndMissingToolsFail) {
  {
    FakeTool tool;
    tool.control("hang");
    ToolRunResult run = run_tool({tool.path.c_str()}, 3000);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.r.started && run.r.timed_out && !run.r.complete);
    EXPECT_EQ(-1, run.r.exit_code);  // killed
    EXPECT_GE(run.ms, 2900);
    EXPECT_LT(run.ms, 6000);
  }
  {
    // Its output ends at once, but it runs on: the runner still returns by the limit, the tool killed.
    FakeTool tool;
    tool.control("linger");
    ToolRunResult run = run_tool({tool.path.c_str()}, 1000);
    EXPECT_TRUE(run.r.complete);
    EXPECT_EQ(-1, run.r.exit_code);
    EXPECT_LT(run.ms, 4000);
  }
  TempDir dir;
  const std::string missing = dir / "no-such-tool";
  const std::string not_executable = dir / "plain";
  write_file(not_executable, "#!/bin/sh\necho hi\n");
  for (const std::string& path : {missing, not_executable, std::string("relative-tool")}) {
    ToolRunResult run = run_tool({path.c_str()});
    EXPECT_FALSE(run.ok) << path;
    EXPECT_FALSE(run.r.started) << path;
    EXPECT_EQ("", run.out) << path;
  }
}

// Shell syntax in the arguments or in the output is only text: nothing runs.
TEST(ToolRun, ShellTextInArgumentsAndOutputRunsNothing) {
  FakeTool tool;
  TempDir marks;
  const std::string m1 = marks / "m1", m2 = marks / "m2", m3 = marks / "m3", m4 = marks / "m4";
  const std::string out = "100.64.0.1 box x linux -\n$(touch " + m1 + ")\n`touch " + m2 + "`; touch " + m3 + "\n";
  tool.prints(out);
  const std::string arg1 = "; touch " + m4, arg2 = "$(touch " + m4 + ")", arg3 = "| touch " + m4 + " &";
  ToolRunResult run = run_tool({tool.path.c_str(), arg1.c_str(), arg2.c_str(), arg3.c_str()});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(out, run.out);
  for (const std::string& m : {m1, m2, m3, m4}) EXPECT_FALSE(exists(m)) << m;
  const auto runs = tool.runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{arg1, arg2, arg3}), runs[0]);
}

class FirewallGate : public ::testing::Test {
 protected:
  void TearDown() override {
    corva_net_gate_disarm();
    corva_net_gate_set_tool(nullptr);
  }
};

// Whatever the tool says, or when it is missing, silent or hangs, the gate reads open (1) or
// firewall off (2), shows no text, is never blocked and never asks.
TEST_F(FirewallGate, ReadsOpenWhateverTheToolSays) {
  struct Case {
    const char* what;
    const char* output;  // null: none
    const char* control;  // a control file of the stand-in, or null
    int reading;
  };
  const Case cases[] = {
      {"no tool", nullptr, nullptr, CORVA_NET_ACCESS_OPEN},
      {"firewall off", "Firewall is disabled. (State = 0)\n", nullptr, CORVA_NET_ACCESS_OFF},
      {"firewall on", "Firewall is enabled. (State = 1)\n", nullptr, CORVA_NET_ACCESS_OPEN},
      {"blocks all", "Block all INCOMING connections enabled! (State = 2)\n", nullptr, CORVA_NET_ACCESS_OPEN},
      {"silent", "", nullptr, CORVA_NET_ACCESS_OPEN},
      {"hangs", nullptr, "hang", CORVA_NET_ACCESS_OPEN},
  };
  for (const Case& c : cases) {
    FakeTool tool;
    if (c.output) tool.prints(c.output);
    if (c.control) tool.control(c.control);
    ASSERT_TRUE(corva_net_gate_set_tool(strcmp(c.what, "no tool") == 0 ? "" : tool.path.c_str()));
    const double t0 = corva_mono_ms();
    EXPECT_EQ(c.reading, corva_net_gate_arm(1.0)) << c.what;
    EXPECT_LT(corva_mono_ms() - t0, 6000) << c.what;
    EXPECT_TRUE(corva_net_gate_armed()) << c.what;
    EXPECT_EQ(c.reading, corva_net_gate_status()) << c.what;
    EXPECT_TRUE(corva_net_access_open(corva_net_gate_status())) << c.what;
    corva_net_gate_poll(10.0);
    EXPECT_FALSE(corva_net_gate_blocked()) << c.what;
    EXPECT_STREQ("", corva_net_gate_text()) << c.what;
    EXPECT_EQ(0, corva_net_gate_request(11.0)) << c.what;
    EXPECT_EQ(CORVA_NET_REQUEST_IDLE, corva_net_gate_request_state()) << c.what;
    corva_net_gate_disarm();
    EXPECT_FALSE(corva_net_gate_armed()) << c.what;
    // The tool is asked for the global state only: never to add or unblock anything.
    for (const auto& run : tool.runs()) EXPECT_EQ(std::vector<std::string>{"--getglobalstate"}, run) << c.what;
  }
  EXPECT_STREQ("", corva_net_rule_command());
}

TEST_F(FirewallGate, MissingToolAndRelativePath) {
  TempDir dir;
  ASSERT_TRUE(corva_net_gate_set_tool((dir / "gone").c_str()));
  EXPECT_EQ(CORVA_NET_ACCESS_OPEN, corva_net_access_read());
  FakeTool tool;
  tool.prints("Firewall is disabled. (State = 0)\n");
  ASSERT_TRUE(corva_net_gate_set_tool(tool.path.c_str()));
  EXPECT_FALSE(corva_net_gate_set_tool("tool"));  // refused: the tool stays as it was
  EXPECT_EQ(CORVA_NET_ACCESS_OFF, corva_net_access_read());
  EXPECT_FALSE(corva_net_gate_set_tool(std::string(2000, '/').c_str()));
  EXPECT_EQ(CORVA_NET_ACCESS_OFF, corva_net_access_read());
}

}  // namespace
