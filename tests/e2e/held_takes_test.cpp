// The built binary with its library on a disk that fills up: takes the disk refuses are held in
// RAM, the state document says how many and why, stop and record try them again and answer what
// happened, and a quit writes what the library still refuses into the rescue folder with its
// manifest, names it and exits non-zero. The library is a small tmpfs mounted in a mount namespace
// of the test's own (inside its private network namespace), so a full disk is real even as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;

using hask_test::count_of;
using hask_test::entries;
using hask_test::json_member;
using hask_test::read;

std::vector<std::string> wavs_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : entries(dir, false))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) out.push_back(f);
  return out;
}

// The only session folder below a write folder or rescue root ("<day>/<session>"); empty unless
// exactly one.
std::string only_session(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& day : entries(root, false))
    for (const std::string& s : entries(root + "/" + day, false)) found.push_back(root + "/" + day + "/" + s);
  return found.size() == 1 ? found[0] : "";
}

class HeldTakes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    // A mount namespace of our own: the small disk is seen by this test and its child only.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // In a chroot the root folder is no mount point and its mounts can't be made private: a
      // small disk mounted here would be seen outside the test.
      if (errno == EINVAL) GTEST_SKIP() << "the root folder is no mount point here (a chroot): no private mounts";
      FAIL() << strerror(errno);
    }
    ASSERT_EQ(mkdir(home_.write_dir().c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", home_.write_dir().c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << strerror(errno);
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 120.0, {}));
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                      "first_done = 1\npre_roll_s = 0.100\npost_roll_s = 0.100\nlook_back_s = 0\n"));
  }
  void TearDown() override {
    if (p_.running()) p_.signal(SIGKILL);
    p_.wait_exit(kEndMs);
  }

  void start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"PENNFOLD_AUDIO_FILE=" + wav_};
    env.insert(env.end(), extra.begin(), extra.end());
    ASSERT_TRUE(p_.start({"--headless"}, home_.env(env)));
    ASSERT_TRUE(p_.wait_for(kReady, kStartMs)) << p_.err();
  }
  std::string call(const std::string& fn, const std::string& args = "{}") { return hask_e2e::remote_call(fn, args); }
  std::string session_state() { return json_member(json_member(call("state"), "result"), "session"); }
  int held() {
    const std::string n = json_member(session_state(), "held");
    return n.empty() ? -1 : std::stoi(n);
  }
  int takes() {
    const std::string n = json_member(session_state(), "takes");
    return n.empty() ? -1 : std::stoi(n);
  }
  // One take: the gate held open for a while over the silent input, then let go.
  void take() {
    const int before = takes();
    ASSERT_NE(call("hold", "{\"on\":true}").find("\"ok\":true"), std::string::npos);
    usleep(600 * 1000);
    ASSERT_NE(call("hold", "{\"on\":false}").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(hask_e2e::wait_until([&] { return takes() == before + 1; }, 10000)) << p_.err();
  }
  // Fills the small disk to the last page; free() gives the room back.
  void fill() {
    const int fd = open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    static const char page[4096] = {};
    while (write(fd, page, sizeof page) > 0) {
    }
    close(fd);
  }
  void free_disk() { ASSERT_EQ(unlink(filler_.c_str()), 0); }
  void arm() { ASSERT_NE(call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos) << p_.err(); }

  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
  std::string filler_ = home_.write_dir() + "/filler";
  std::string rescue_root_ = home_.root() + "/state/PennFold/rescue";
  hask_e2e::Process p_;
};

// Two takes held by a full disk; the state document shows them held and why.
#define HOLD_TWO_TAKES()                                                                           \
  do {                                                                                             \
    arm();                                                                                         \
    ASSERT_TRUE(p_.wait_for("session -> ", 5000)) << p_.err();                                     \
    fill();                                                                                        \
    take();                                                                                        \
    ASSERT_TRUE(p_.wait_for("DISK WRITE FAILED - HOLDING IN RAM", 5000)) << p_.err();              \
    take();                                                                                        \
    EXPECT_TRUE(hask_e2e::wait_until([&] { return held() == 2; }, 5000)) << p_.err();              \
    const std::string s = session_state();                                                         \
    EXPECT_EQ(json_member(s, "held"), "2") << s;                                                   \
    EXPECT_NE(json_member(s, "held_why").find("No space left on device"), std::string::npos) << s; \
  } while (0)

TEST_F(HeldTakes, StopAndRecordTryTheHeldTakesAgainAndSayWhatHappened) {
  ASSERT_NO_FATAL_FAILURE(start());
  HOLD_TWO_TAKES();
  const std::string session = only_session(home_.write_dir());
  ASSERT_FALSE(session.empty());

  // The end fails: the answer says so; a stop while disarmed tries again and still fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string r = call("stop");
    EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << r;
    EXPECT_NE(r.find("2 takes held in RAM"), std::string::npos) << r;
    EXPECT_NE(r.find("No space left on device"), std::string::npos) << r;
    EXPECT_EQ(json_member(json_member(r, "result"), "held"), "2") << r;
  }
  EXPECT_EQ(json_member(json_member(call("state"), "result"), "armed"), "false");
  EXPECT_EQ(held(), 2);
  EXPECT_TRUE(wavs_in(session).empty());

  // Room again: stop while disarmed writes both and ends the session, and says where they went.
  free_disk();
  const std::string written = call("stop");
  EXPECT_NE(written.find("\"ok\":true"), std::string::npos) << written;
  EXPECT_EQ(json_member(json_member(written, "result"), "written"), "2") << written;
  EXPECT_EQ(json_member(json_member(written, "result"), "session"), "\"" + session + "\"") << written;
  EXPECT_EQ(wavs_in(session).size(), 2u);
  EXPECT_EQ(count_of(read(session + "/session.json"), "\"file\": "), 2);
  EXPECT_EQ(held(), 0);

  // A held take, then record after the room came back: written first, then armed, and said so.
  arm();
  ASSERT_TRUE(p_.wait_for("LISTENING", 5000));
  fill();
  take();
  const std::string failed = call("stop");
  EXPECT_NE(failed.find("1 take held in RAM"), std::string::npos) << failed;
  const std::string refused = call("record", "{\"confirm\":true}");
  EXPECT_NE(refused.find("\"ok\":false"), std::string::npos) << refused;
  EXPECT_NE(refused.find("1 take held in RAM"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("INPUT DEVICE"), std::string::npos) << refused;
  free_disk();
  const std::string rearmed = call("record", "{\"confirm\":true}");
  EXPECT_NE(rearmed.find("\"ok\":true"), std::string::npos) << rearmed;
  EXPECT_EQ(json_member(json_member(rearmed, "result"), "written"), "1") << rearmed;
  EXPECT_EQ(json_member(json_member(call("state"), "result"), "armed"), "true");
  EXPECT_EQ(held(), 0);

  ASSERT_NE(call("app.quit").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(p_.wait_exit(kEndMs), 0) << p_.err();
  EXPECT_FALSE(hask_test::exists(rescue_root_));
}

// A quit while the disk still refuses: one more try, then the rescue folder under the state
// folder, laid out as the library would hold the session, named on the log and standard error.
class HeldTakesAtQuit : public HeldTakes, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldTakesAtQuit, GoToTheRescueFolderWithTheirManifest) {
  ASSERT_NO_FATAL_FAILURE(start());
  HOLD_TWO_TAKES();
  const std::string session = only_session(home_.write_dir());
  if (GetParam())
    p_.signal(SIGTERM);
  else
    ASSERT_NE(call("app.quit").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(p_.wait_exit(kEndMs), 3) << p_.err();

  const std::string rescued = only_session(rescue_root_);
  ASSERT_FALSE(rescued.empty()) << p_.err();
  // The same day and session folder names as in the library.
  const std::string tail = session.substr(home_.write_dir().size());
  EXPECT_EQ(rescued.substr(rescue_root_.size()), tail);
  const std::vector<std::string> files = wavs_in(rescued);
  ASSERT_EQ(files.size(), 2u);
  const std::string manifest = read(rescued + "/session.json");
  EXPECT_EQ(count_of(manifest, "\"file\": "), 2) << manifest;
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("hask-", 0), 0u) << f;
    EXPECT_NE(manifest.find("\"" + f + "\""), std::string::npos) << f;
    struct stat st;
    ASSERT_EQ(stat((rescued + "/" + f).c_str(), &st), 0);
    EXPECT_GT(st.st_size, 44 + 4 * 24000) << f;  // more than half a second
  }
  const std::string line = "2 takes rescued to " + rescued;
  EXPECT_NE(p_.err().find(line), std::string::npos) << p_.err();
  EXPECT_NE(home_.log().find(line), std::string::npos) << home_.log();
  EXPECT_TRUE(wavs_in(session).empty());
}

INSTANTIATE_TEST_SUITE_P(Quit, HeldTakesAtQuit, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Term" : "AppQuit"); });

// Nowhere to write at all (the state folder is a file): the takes are said lost and the exit code
// is not the rescue's.
TEST_F(HeldTakes, TakesThatCannotBeWrittenAnywhereAreSaidLost) {
  const std::string blocked = home_.root() + "/state-is-a-file";
  ASSERT_TRUE(hask_test::write_file(blocked, "in the way"));
  ASSERT_NO_FATAL_FAILURE(start({"XDG_STATE_HOME=" + blocked}));
  HOLD_TWO_TAKES();
  p_.signal(SIGTERM);
  EXPECT_EQ(p_.wait_exit(kEndMs), 4) << p_.err();
  EXPECT_NE(p_.err().find("2 takes LOST"), std::string::npos) << p_.err();
}

}  // namespace
