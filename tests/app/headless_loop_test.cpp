// The headless loop in this process, on a generated input played in real time: armed, it gates
// three tone bursts into takes, and a SIGTERM while the third is still sounding ends the session
// with every take on disk and in the manifest. And the state document's view of the remote port
// when another program holds it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app_record_fixture.h"
#include "corva_headless.h"
#include "corva_net.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_main.h"
#include "core/log_check.h"
#include "test_support.h"

#include "../e2e/burst_wav.h"

namespace {

using hask_test::count_of;
using hask_test::logged;

TEST(HeadlessLoop, SignalWhileArmedEndsTheSessionWithEveryTakeWritten) {
  hask_test::TempDir dir;
  const std::string home = dir / "home", config = dir / "config", music = home + "/Music";
  for (const std::string& d : {home, config, music, config + "/PennFold"}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(config + "/PennFold/hask.ini",
                                    "first_done = 1\npre_roll_s = 0.100\npost_roll_s = 0.100\nlook_back_s = 0\n"));
  const std::string wav = dir / "bursts.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 10.0, {{0.3, 0.3}, {1.2, 0.3}, {2.1, 6.0}}));
  hask_test::ScopedEnv e1("HOME", home.c_str());
  hask_test::ScopedEnv e2("APPDATA", config.c_str());
  hask_test::ScopedEnv e3("LOCALAPPDATA", config.c_str());
  hask_test::ScopedEnv e4("XDG_CONFIG_HOME", config.c_str());
  hask_test::ScopedEnv e5("PENNFOLD_AUDIO_FILE", wav.c_str());
  hask_test::ScopedEnv e6("XDG_MUSIC_DIR", nullptr);

  hask_compat_init();
  corva_headless_rearm();
  corva_headless_console();
  HaskAppState* app = hask_app();
  ASSERT_EQ(hask_boot(1), 0);
  session_begin(app);
  ASSERT_EQ(app->engine.armed.load(), 1);
  // The third burst is still sounding when the signal comes.
  std::thread signaller([] {
    usleep(2800 * 1000);
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(hask_headless_run(app), 0);
  signaller.join();
  corva_headless_rearm();

  EXPECT_TRUE(logged("headless: quitting"));
  EXPECT_TRUE(logged("session ended, 3 takes -> " + music + "/hask/"));
  EXPECT_FALSE(logged("not on disk"));
  ASSERT_EQ(app->library.count, 1);
  const std::string session = std::string(app->library.write_dir) + "/" + app->library.sessions[0].path;
  std::string manifest;
  ASSERT_TRUE(hask_test::read_file(session + "/session.json", &manifest));
  EXPECT_EQ(count_of(manifest, "\"file\": "), 3) << manifest;
  HaskTakeEntry takes[8];
  ASSERT_EQ(takes_in_dir(session.c_str(), takes, 8), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(manifest.find(std::string("\"") + takes[i].name + "\""), std::string::npos) << takes[i].name;
  std::string settings;
  ASSERT_TRUE(hask_test::read_file(config + "/PennFold/hask.ini", &settings));
  EXPECT_NE(settings.find("post_roll_s = 0.100"), std::string::npos);
}

// A port another program holds: the endpoint retries, and the state document says the port is
// taken and not listening; once bound it says listening.
TEST(HeadlessPort, ATakenPortIsShownInTheStateDocument) {
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in at = corva_sock_addr(CORVA_LOOPBACK_ADDR, 0);
  ASSERT_EQ(bind(holder, (const sockaddr*)&at, sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(holder, (sockaddr*)&at, &len), 0);
  const int port = ntohs(at.sin_port);

  app_test::AppRecord app(true);
  CorvaCtl* ctl = ctl_endpoint();
  corva_ctl_init(ctl, "hask", port, kHaskVersion, nullptr, 0);
  ctl->announce_port = ctl->changes_port = port;  // nothing leaves for the family's listeners
  ctl_tick(app.get());
  const std::string taken = app_test::member(app.state(), "port");
  EXPECT_EQ(taken, "{\"number\":" + std::to_string(port) + ",\"listening\":false,\"taken\":true}");

  close(holder);
  ctl->retry_at = 0;  // the retry is due now rather than in five seconds
  ctl_tick(app.get());
  EXPECT_EQ(app_test::member(app.state(), "port"),
            "{\"number\":" + std::to_string(port) + ",\"listening\":true,\"taken\":false}");
  ctl_close();
  memset(ctl, 0, sizeof *ctl);
}

}  // namespace
