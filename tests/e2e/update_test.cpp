// The self-updater end to end: a per-user install made by scripts/package from this build, a
// release site on 127.0.0.1 over https (a certificate made here and trusted only by the recorder
// this test starts), a newer release (hask_next) signed with this tree's test key. The recorder
// goes CHECKING -> DOWNLOADING -> READY, puts the install off while a session runs, installs once it
// has ended and starts again on the new version. A release signed by anyone else is refused
// whatever a remote `set` changed. In a network namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_json.h"
#include "e2e_support.h"

extern char** environ;

namespace {

using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_test::exists;
using hask_test::json_member;
using hask_test::read;
using hask_test::run;

constexpr const char* kTestKey = HASK_UPDATE_TEST_KEY_FILE;
// The test's archives hold debug builds of tens of megabytes: packed fast, not small.
constexpr const char* kFastXz = "XZ_OPT=-0 -T2";

std::string unquote(const std::string& s) {
  return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
}

std::string status_of(const std::string& reply, const char* member) {
  return unquote(json_member(json_member(reply, "result"), member));
}

// The process a pid names is gone (it need not be ours: a relaunched recorder is nobody's child).
bool gone(int pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kTestKey[0]) GTEST_SKIP() << "this tree trusts the release key: configure it with -DHASK_UPDATE_TEST_KEY=ON";
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 60.0, {}));
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\n"));
    ASSERT_EQ(mkdir(site_.c_str(), 0700), 0);

    // The installed copy: this build's release archive unpacked where a user would put it.
    const std::string old_archive = home_.root() + "/old.tar.xz";
    const auto made = run({"bash", HASK_SOURCE_DIR "/scripts/package", "--build", HASK_BUILD_DIR, "--program",
                           HASK_BINARY, "--out", old_archive},
                          {kFastXz});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(run({"mkdir", "-p", opt_}).exit_code, 0);
    ASSERT_EQ(run({"tar", "-C", opt_, "-xJf", old_archive}).exit_code, 0);
    ASSERT_TRUE(exists(install_ + "/bin/hask"));
    ASSERT_NE(read(install_ + "/release.json").find("\"version\": \"1.4.0\""), std::string::npos);

    // The site's certificate, for 127.0.0.1 only, and the site itself.
    const auto cert = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", home_.root() + "/site.key", "-out", cert_, "-days", "1", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(cert.exit_code, 0) << cert.err;
    start_site();
  }
  void TearDown() override {
    if (site_pid_ > 0) {
      kill(site_pid_, SIGTERM);
      waitpid(site_pid_, nullptr, 0);
    }
    // A relaunched recorder is ended here at the latest.
    const int pid = lock_holder();
    if (!gone(pid) && pid != getpid()) kill(pid, SIGKILL);
  }

  void start_site() {
    const std::string port_file = home_.root() + "/port";
    std::vector<std::string> args = {"python3", HASK_SOURCE_DIR "/tests/tools/update_server.py", site_, cert_,
                                     home_.root() + "/site.key", port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&site_pid_, "python3", nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(hask_e2e::wait_until([&] { return exists(port_file); }, 10000));
    port_ = read(port_file);
    origin_ = "https://127.0.0.1:" + port_;
  }

  // Publishes a release of program at version, signed with key, as the feed's only entry.
  void publish(const std::string& program, const std::string& version, const std::string& key) {
    const std::string name = "hask-" + version + "-linux.tar.xz";
    const auto made = run({"bash", HASK_SOURCE_DIR "/scripts/package", "--build", HASK_BUILD_DIR, "--program",
                           program, "--version", version, "--out", site_ + "/" + name, "--key", key, "--url",
                           origin_ + "/" + name},
                          {kFastXz});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(hask_test::write_file(site_ + "/app-releases.json", "{\"releases\":[" + made.out + "]}"));
  }

  std::vector<std::string> env() const {
    return home_.env({"PENNFOLD_AUDIO_FILE=" + wav_, "PENNFOLD_UPDATE_FEED=" + origin_ + "/app-releases.json",
                      "PENNFOLD_UPDATE_CA=" + cert_});
  }
  void start_installed() {
    ASSERT_TRUE(p_.start({"--headless"}, env(), install_ + "/bin/hask"));
    ASSERT_TRUE(p_.wait_for(kReady, kStartMs)) << p_.err();
  }
  // Who holds the one-instance lock, as it wrote it.
  int lock_holder() const {
    const std::string text = read(home_.runtime() + "/pennfold-hask.lock");
    return text.empty() ? 0 : atoi(text.c_str());
  }
  // update.status's texts, each new one once, until the text is want or timeout_ms passed.
  std::vector<std::string> watch_until(const std::string& want, int timeout_ms) {
    std::vector<std::string> seen;
    hask_e2e::wait_until(
        [&] {
          const std::string text = status_of(hask_e2e::remote_call("update.status", "{}"), "text");
          if (seen.empty() || seen.back() != text) seen.push_back(text);
          return text == want;
        },
        timeout_ms);
    return seen;
  }

  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
  std::string site_ = home_.root() + "/site";
  std::string cert_ = home_.root() + "/site.pem";
  std::string opt_ = home_.home() + "/.local/opt";
  std::string install_ = opt_ + "/hask";
  std::string port_, origin_;
  pid_t site_pid_ = -1;
  hask_e2e::Process p_;
};

TEST_F(Update, NewerReleaseIsFetchedCheckedInstalledAfterTheSessionAndRelaunched) {
  publish(HASK_NEXT_BINARY, HASK_NEXT_VERSION, kTestKey);
  ASSERT_NO_FATAL_FAILURE(start_installed());
  const std::string first = hask_e2e::remote_call("update.status", "{}");
  EXPECT_EQ(status_of(first, "version"), "1.4.0") << first;
  EXPECT_EQ(status_of(first, "ready"), "false") << first;

  const std::string check = hask_e2e::remote_call("update.check", "{}");
  ASSERT_NE(check.find("\"ok\":true"), std::string::npos) << check;
  const std::string ready_text = std::string(HASK_NEXT_VERSION) + " READY  RESTART";
  const std::vector<std::string> seen = watch_until(ready_text, 60000);
  ASSERT_EQ(seen.back(), ready_text) << p_.err();
  // The states between, in their order: checking, then downloading with its progress.
  size_t checking = seen.size(), downloading = seen.size();
  for (size_t i = 0; i < seen.size(); i++) {
    if (seen[i] == "CHECKING" && checking == seen.size()) checking = i;
    if (seen[i].rfind(std::string("DOWNLOADING ") + HASK_NEXT_VERSION + "  ", 0) == 0 && downloading == seen.size())
      downloading = i;
  }
  std::string all;
  for (const auto& s : seen) all += "[" + s + "] ";
  EXPECT_LT(checking, downloading) << all;
  EXPECT_LT(downloading, seen.size() - 1) << all;
  const std::string ready = hask_e2e::remote_call("update.status", "{}");
  EXPECT_EQ(status_of(ready, "ready"), "true") << ready;
  EXPECT_EQ(status_of(ready, "latest"), HASK_NEXT_VERSION) << ready;
  EXPECT_NE(read(install_ + "/release.json").find("1.4.0"), std::string::npos) << "nothing swapped before asked";

  // Asked during a session, the install waits for its end.
  ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  const std::string held = hask_e2e::remote_call("update.install", "{\"confirm\":true}");
  EXPECT_NE(held.find("\"ok\":true"), std::string::npos) << held;
  EXPECT_TRUE(p_.wait_for("AFTER THE SESSION", 5000)) << p_.err();
  EXPECT_NE(read(install_ + "/release.json").find("1.4.0"), std::string::npos);
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);

  // After the session: installed, this run ends, and the new version starts in its place.
  const int old_pid = lock_holder();
  const std::string go = hask_e2e::remote_call("update.install", "{\"confirm\":true}");
  EXPECT_NE(go.find("\"ok\":true"), std::string::npos) << go;
  EXPECT_EQ(p_.wait_exit(hask_e2e::kEndMs), 0) << p_.err();
  EXPECT_NE(read(install_ + "/release.json").find(HASK_NEXT_VERSION), std::string::npos);
  std::string now;
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] {
        now = hask_e2e::remote_call("update.status", "{}");
        return status_of(now, "version") == HASK_NEXT_VERSION;
      },
      kStartMs))
      << now;
  const int new_pid = lock_holder();
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(hask_e2e::wait_until([&] { return !exists(install_ + ".corvaold"); }, 10000))
      << "the new version's start sweeps the old copy";
  const std::string log = home_.log();
  EXPECT_NE(log.find(std::string("hask CORVA ") + HASK_NEXT_VERSION), std::string::npos);

  EXPECT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(hask_e2e::wait_until([&] { return gone(new_pid); }, hask_e2e::kEndMs));
}

TEST_F(Update, NoRemoteSetMakesAnotherSignerTrusted) {
  // Someone else's key, and a release signed with it on the same site.
  const std::string other = home_.root() + "/other.pem";
  ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", other}).exit_code, 0);
  const std::string other_pub = home_.root() + "/other.pub";
  ASSERT_EQ(run({"openssl", "pkey", "-in", other, "-pubout", "-out", other_pub}).exit_code, 0);
  publish(HASK_NEXT_BINARY, HASK_NEXT_VERSION, other);
  ASSERT_NO_FATAL_FAILURE(start_installed());

  // Every setting the recorder has, and names a key or feed setting might have had, set to the
  // other key or its site.
  const std::string settings = json_member(json_member(hask_e2e::remote_call("state", "{}"), "result"), "settings");
  CjValue root{};
  ASSERT_TRUE(cj_parse(settings.data(), settings.size(), &root, nullptr, 0)) << settings;
  std::vector<std::string> keys = {"update_key", "update_pubkey", "public_key", "release_key", "update_feed",
                                   "update_ca", "feed", "signer"};
  CjWalk walk;
  cj_iter(&walk, root);
  CjValue key{}, value{};
  char name[128];
  while (cj_next_member(&walk, &key, &value)) keys.push_back(std::string(name, cj_str(name, sizeof name, nullptr, key)));
  ASSERT_GT(keys.size(), 30u);
  int sent = 0;
  for (const std::string& k : keys) {
    if (k == "remote") continue;  // the line this test talks over
    for (const std::string& v : {other_pub, read(other_pub), origin_ + "/app-releases.json"}) {
      char quoted[1024];
      corva_ctl_json_str(quoted, sizeof quoted, v.c_str());
      hask_e2e::remote_call("set", "{\"key\":\"" + k + "\",\"value\":" + quoted + "}");
      sent++;
    }
  }
  EXPECT_GT(sent, 30);
  hask_e2e::remote_call("set", "{\"key\":\"updates\",\"value\":1}");

  ASSERT_NE(hask_e2e::remote_call("update.check", "{}").find("\"ok\":true"), std::string::npos);
  const std::vector<std::string> seen = watch_until("THE NEW VERSION IS NOT SIGNED AS OURS", 60000);
  EXPECT_EQ(seen.back(), "THE NEW VERSION IS NOT SIGNED AS OURS") << p_.err();
  EXPECT_NE(read(install_ + "/release.json").find("1.4.0"), std::string::npos);
  EXPECT_EQ(hask_e2e::remote_call("update.install", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  hask_e2e::remote_call("app.quit", "{}");
  EXPECT_EQ(p_.wait_exit(hask_e2e::kEndMs), 0) << p_.err();
  EXPECT_NE(read(install_ + "/release.json").find("1.4.0"), std::string::npos);
}

TEST_F(Update, TheBuildTreesCopyDoesNotUpdate) {
  // Run from the build tree, not an install folder: updates are off with the design's answer.
  ASSERT_TRUE(p_.start({"--headless"}, env()));
  ASSERT_TRUE(p_.wait_for(kReady, kStartMs)) << p_.err();
  const std::string check = hask_e2e::remote_call("update.check", "{}");
  EXPECT_NE(check.find("updates are off in this copy (no release.json beside it)"), std::string::npos) << check;
  const std::string status = hask_e2e::remote_call("update.status", "{}");
  EXPECT_EQ(status_of(status, "text"), "OFF") << status;
  hask_e2e::remote_call("app.quit", "{}");
  EXPECT_EQ(p_.wait_exit(hask_e2e::kEndMs), 0) << p_.err();
}

}  // namespace
