// The built binary with a pipe or a device in place of a rack file (the sum's "hask-rack.ini" or an
// input's "hask-ch0-rack.ini" beside the settings): start-up goes on with that rack at its defaults,
// the remote port answers and SIGTERM ends the process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "e2e_support.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;

TEST(RackFilesGuard, APipeOrDeviceAsARackFileHoldsNeitherStartNorQuit) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  struct Case {
    const char* what;
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  const auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; };
  const auto zero = [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; };
  const Case cases[] = {
      {"sum rack as a fifo", "hask-rack.ini", fifo},
      {"sum rack as /dev/zero", "hask-rack.ini", zero},
      {"input rack as a fifo", "hask-ch0-rack.ini", fifo},
      {"input rack as /dev/zero", "hask-ch0-rack.ini", zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hask_e2e::Home home;
    const std::string wav = home.root() + "/input.wav";
    ASSERT_TRUE(hask_e2e::write_bursts(wav, 30.0, {}));
    const std::string folder = home.config() + "/PennFold";
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(c.make(folder + "/" + c.name));

    hask_e2e::Process p;
    ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
    EXPECT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  }
}

}  // namespace
