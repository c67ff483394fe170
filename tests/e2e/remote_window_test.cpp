// The remote-control functions against the built binary. Headless, a cull shortens the session's
// row of state.library while the session records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "burst_wav.h"
#include "e2e_support.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::kEndMs;
using hask_e2e::remote_call;

// Headless, as an agent drives it: a take culled while the session still records leaves the
// library's row of that session (state.library) one take and its length shorter at once.
TEST(RemoteCull, TheSessionRowCountsWhatIsLeftWhileRecording) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  ASSERT_EQ(mkdir((home.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), "first_done = 1\npost_roll_s = 0.25\n"));
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{1.0, 0.5}, {2.5, 0.5}}));  // two takes, then quiet
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(hask_e2e::kReady, hask_e2e::kStartMs)) << p.err();
  ASSERT_EQ("true", json_member(remote_call("record", "{\"confirm\":true}"), "ok"));
  // The library's one session, as the state document lists it: its takes and seconds.
  auto row = [&](int* takes, double* seconds) {
    const std::string lib = json_member(json_member(remote_call("state", "{}"), "result"), "library");
    return sscanf(lib.c_str(), "[{\"session\":1,\"name\":%*[^,],\"takes\":%d,\"seconds\":%lf}]", takes, seconds) == 2;
  };
  int takes = 0;
  double seconds = 0;
  ASSERT_TRUE(hask_e2e::wait_until([&] { return row(&takes, &seconds) && takes >= 2; }, 20000)) << p.err();
  ASSERT_EQ("true", json_member(remote_call("cull", "{\"confirm\":true}"), "ok"));
  const int before = takes;
  const double before_s = seconds;
  EXPECT_TRUE(hask_e2e::wait_until([&] { return row(&takes, &seconds) && takes == before - 1; }, 5000))
      << takes << " takes of " << before;
  EXPECT_LT(seconds, before_s);
  EXPECT_EQ("true", json_member(json_member(remote_call("state", "{}"), "result"), "armed"));
  remote_call("app.quit", "{}");
  EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

}  // namespace
