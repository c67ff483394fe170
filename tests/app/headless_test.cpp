// The kit's headless services: the state wrapper, the paced wait and its quit flag, console
// signals, the per-user runtime folder and the one-instance lock.
#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "corva_ctl.h"
#include "corva_ctl_client.h"
#include "corva_headless.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// State wrapper
// ---------------------------------------------------------------------------------------------

struct StateCase {
  const char* name;
  const char* json;  // null for none
  const char* expected;
};

class HeadlessState : public ::testing::TestWithParam<StateCase> {};

TEST_P(HeadlessState, WrapsOrCopies) {
  const StateCase& c = GetParam();
  char buf[256];
  const int n = corva_headless_state(buf, sizeof buf, c.json);
  EXPECT_STREQ(buf, c.expected);
  EXPECT_EQ(n, (int)strlen(c.expected));
}

const StateCase kStateCases[] = {
    {"Null", nullptr, "{\"headless\":true}"},
    {"EmptyObject", "{}", "{\"headless\":true}"},
    {"OneMember", "{\"a\":1}", "{\"headless\":true,\"a\":1}"},
    {"LeadingBlanksAndInnerBlank", " \n\t{ }", "{\"headless\":true }"},
    {"OwnMemberFalseCopied", "{\"headless\":false}", "{\"headless\":false}"},
    {"OwnMemberAfterOthersCopied", "{\"a\":[1,{\"b\":2}],\"headless\":0}", "{\"a\":[1,{\"b\":2}],\"headless\":0}"},
    {"NestedMemberDoesNotCount", "{\"x\":{\"headless\":1}}", "{\"headless\":true,\"x\":{\"headless\":1}}"},
    {"MemberInsideArrayDoesNotCount", "{\"x\":[{\"headless\":1}]}", "{\"headless\":true,\"x\":[{\"headless\":1}]}"},
    {"ValueIsNotAName", "{\"a\":\"headless\"}", "{\"headless\":true,\"a\":\"headless\"}"},
    {"EscapedQuoteSkipped", "{\"a\":\"q\\\"\",\"headless\":2}", "{\"a\":\"q\\\"\",\"headless\":2}"},
    {"UnterminatedStringWrapped", "{\"a\":\"oops", "{\"headless\":true,\"a\":\"oops"},
    {"NotAnObject", "[1,2]", "{\"headless\":true}"},
    {"LongerName", "{\"headlessly\":1}", "{\"headless\":true,\"headlessly\":1}"},
};

INSTANTIATE_TEST_SUITE_P(Table, HeadlessState, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessStateSize, FitsExactlyOrEmptiesTheBuffer) {
  const char* expected = "{\"headless\":true,\"a\":1}";
  const int len = (int)strlen(expected);
  char buf[64];
  EXPECT_EQ(corva_headless_state(buf, len + 1, "{\"a\":1}"), len);
  EXPECT_STREQ(buf, expected);
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(corva_headless_state(buf, len, "{\"a\":1}"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(corva_headless_state(buf, 0, "{}"), 0);
  EXPECT_EQ(corva_headless_state(nullptr, 64, "{}"), 0);
}

// ---------------------------------------------------------------------------------------------
// Paced wait, quit flag, console signals
// ---------------------------------------------------------------------------------------------

double mono() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

class HeadlessWait : public ::testing::Test {
 protected:
  void SetUp() override { corva_headless_rearm(); }
  void TearDown() override { corva_headless_rearm(); }
};

// Rates outside 1..1000 Hz (and NaN) fall back to 60 Hz: one wait then lasts a whole 1/60 s.
TEST_F(HeadlessWait, OutOfRangeRatesPaceAtSixtyHertz) {
  for (double hz : {0.0, 5000.0, -3.0, std::nan("")}) {
    corva_headless_rearm();
    const double start = mono();
    EXPECT_TRUE(corva_headless_wait(hz));
    EXPECT_GE(mono() - start, 1.0 / 60 - 0.001) << hz;
  }
}

TEST_F(HeadlessWait, PeriodIsMeasuredFromTheLastReturn) {
  ASSERT_TRUE(corva_headless_wait(100));
  // A slow pass longer than the period is not made up: the next wait returns at once.
  timespec slow = {0, 30 * 1000 * 1000};
  nanosleep(&slow, nullptr);
  const double start = mono();
  EXPECT_TRUE(corva_headless_wait(100));
  EXPECT_LT(mono() - start, 0.009);
}

// A descriptor with something to read ends the wait at once, and the next period counts from
// there; descriptors of 0 or below are no descriptors, and a quiet one lets the period run out.
TEST_F(HeadlessWait, ADescriptorWithInputEndsTheWaitAtOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int none[] = {0, -1};
  ASSERT_TRUE(corva_headless_wait_fds(50, none, 2));
  double start = mono();
  EXPECT_TRUE(corva_headless_wait_fds(50, none, 2));
  EXPECT_GE(mono() - start, 1.0 / 50 - 0.001);

  const int fds[] = {-1, p[0]};
  start = mono();
  EXPECT_TRUE(corva_headless_wait_fds(50, fds, 2));  // nothing to read: the whole period
  EXPECT_GE(mono() - start, 1.0 / 50 - 0.001);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  start = mono();
  EXPECT_TRUE(corva_headless_wait_fds(1, fds, 2));  // would otherwise take a whole second
  EXPECT_LT(mono() - start, 0.5);
  char c;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  start = mono();
  EXPECT_TRUE(corva_headless_wait_fds(50, fds, 2));  // read out: a whole period from that return
  EXPECT_GE(mono() - start, 1.0 / 50 - 0.001);

  EXPECT_FALSE(corva_headless_quit());
  EXPECT_FALSE(corva_headless_wait_fds(1, fds, 2));
  close(p[0]);
  close(p[1]);
}

TEST_F(HeadlessWait, QuitFlagEndsTheWaitAndRearmClearsIt) {
  EXPECT_FALSE(corva_headless_quit());
  EXPECT_TRUE(corva_headless_quit());
  EXPECT_TRUE(corva_headless_quitting());
  EXPECT_FALSE(corva_headless_wait(1));  // would otherwise take a whole second
  EXPECT_TRUE(corva_headless_rearm());
  EXPECT_FALSE(corva_headless_quitting());
  EXPECT_TRUE(corva_headless_wait(1000));
}

// The handlers are installed in a child, which then signals itself while waiting at 1 Hz.
TEST(HeadlessConsole, EachConsoleSignalSetsTheQuitFlag) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      corva_headless_rearm();
      corva_headless_console();
      corva_headless_console();  // a second call changes nothing
      if (!corva_headless_wait(1000)) _exit(3);
      raise(sig);
      raise(SIGPIPE);  // ignored
      const bool ended = !corva_headless_wait(1) && corva_headless_quitting();
      _exit(ended ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
  }
}

// A console signal that lands on another thread ends a long wait at once, not after a slice or the
// period: the handlers make their descriptor readable. In a child, whose main thread blocks the
// signal so only the helper thread can take it.
TEST(HeadlessConsole, ASignalOnAnotherThreadEndsTheWaitAtOnce) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    corva_headless_rearm();
    corva_headless_console();
    std::thread helper([] {
      usleep(100 * 1000);
      kill(getpid(), SIGTERM);
      usleep(2000 * 1000);  // stays able to take the signal while the main thread waits
    });
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    if (!corva_headless_wait(1000)) _exit(3);
    const double start = mono();
    const bool ended = !corva_headless_wait(1.0) && corva_headless_quitting();
    const double took = mono() - start;
    helper.detach();
    _exit(!ended ? 4 : took > 0.5 ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the first wait failed, 4: not ended, 5: the wait ran its period";
}

// ---------------------------------------------------------------------------------------------
// Runtime folder and one-instance lock
// ---------------------------------------------------------------------------------------------

class HeadlessLock : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_headless_one_release();
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  }
  void TearDown() override { corva_headless_one_release(); }
  std::string lock_path(const char* name) { return dir_ / (std::string("pennfold-") + name + ".lock"); }

  hask_test::TempDir dir_;
  hask_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
};

TEST_F(HeadlessLock, RuntimeFolderIsThePrivateXdgFolder) {
  char out[1024];
  EXPECT_EQ(corva_headless_runtime_dir("hask", out, sizeof out), (int)dir_.path().size());
  EXPECT_EQ(std::string(out), dir_.path());
  EXPECT_EQ(corva_headless_runtime_dir("hask", out, (int)dir_.path().size()), 0);  // no room for the NUL
  EXPECT_STREQ(out, "");
}

// An XDG folder others may enter, or a link, is not used; the own /tmp folder takes its place.
TEST_F(HeadlessLock, UnsafeXdgFolderFallsBackToThePrivateTmpFolder) {
  const std::string expected = "/tmp/hask-" + std::to_string(geteuid());
  const std::string open_dir = dir_ / "open";
  const std::string link = dir_ / "link";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir_.path().c_str(), link.c_str()), 0);
  for (const std::string& xdg : {open_dir, link, std::string("relative/dir"), std::string()}) {
    hask_test::ScopedEnv env("XDG_RUNTIME_DIR", xdg.c_str());
    char out[1024];
    ASSERT_GT(corva_headless_runtime_dir("hask", out, sizeof out), 0) << xdg;
    EXPECT_EQ(std::string(out), expected) << xdg;
    struct stat st;
    ASSERT_EQ(lstat(out, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

// The application names its own folder; a name that is no plain path component gets none.
TEST_F(HeadlessLock, RuntimeFolderNeedsAPlainApplicationName) {
  for (const char* app : {"", "..", ".", "a/b", "../hask"}) {
    char out[1024] = "x";
    EXPECT_EQ(corva_headless_runtime_dir(app, out, sizeof out), 0) << app;
    EXPECT_STREQ(out, "") << app;
  }
  char out[1024] = "x";
  EXPECT_EQ(corva_headless_runtime_dir(nullptr, out, sizeof out), 0);
}

TEST_F(HeadlessLock, HeldLockAnswersBySameNameAndIsReusedAfterRelease) {
  EXPECT_TRUE(corva_headless_one(nullptr));
  EXPECT_TRUE(corva_headless_one(""));
  ASSERT_TRUE(corva_headless_one("hask"));
  EXPECT_TRUE(corva_headless_one("hask"));
  EXPECT_FALSE(corva_headless_one("other"));
  struct stat st;
  ASSERT_EQ(stat(lock_path("hask").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  corva_headless_one_release();
  EXPECT_TRUE(hask_test::exists(lock_path("hask")));  // the file stays and is reused
  EXPECT_TRUE(corva_headless_one("hask"));
}

TEST_F(HeadlessLock, LockHeldThroughAnotherOpenFileRefuses) {
  const int fd = open(lock_path("hask").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(corva_headless_one("hask"));
  close(fd);
  EXPECT_TRUE(corva_headless_one("hask"));
}

// A child inherits the descriptor but not the right to hold the lock: its own attempt fails while
// the parent holds it, and the parent still holds it after the child is gone.
TEST_F(HeadlessLock, ForkedChildDoesNotInheritTheLock) {
  ASSERT_TRUE(corva_headless_one("hask"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(corva_headless_one("hask") ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const int fd = open(lock_path("hask").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// A planted link is never followed: the process runs without the lock and the target is untouched.
TEST_F(HeadlessLock, LinkInPlaceOfTheLockFileIsNotFollowed) {
  hask_test::TempDir elsewhere;
  const std::string target = elsewhere / "victim";
  ASSERT_TRUE(hask_test::write_file(target, "keep"));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(symlink(target.c_str(), lock_path("hask").c_str()), 0);
  EXPECT_TRUE(corva_headless_one("hask"));
  const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // nobody locked the target
  close(fd);
  std::string text;
  ASSERT_TRUE(hask_test::read_file(target, &text));
  EXPECT_EQ(text, "keep");
}

// The holder writes how it runs into the lock file; another process reads it while the holder
// lives, and a line left by a holder that is gone names nobody.
TEST_F(HeadlessLock, TheHolderSaysHowItRunsWhileItLives) {
  int go[2], held[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(held), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char ok = corva_headless_one_as("hask", "window") ? 'y' : 'n';
    if (write(held[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(3);  // holds the lock until told
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(held[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_FALSE(corva_headless_one_as("hask", "headless"));
  char what[32] = "x";
  EXPECT_EQ(corva_headless_one_holder("hask", what, sizeof what), (int)pid);
  EXPECT_STREQ(what, "window");
  char small[4] = "x";
  EXPECT_EQ(corva_headless_one_holder("hask", small, sizeof small), (int)pid);
  EXPECT_STREQ(small, "win");  // cut, never past the buffer
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(corva_headless_one_holder("hask", what, sizeof what), 0);
  EXPECT_STREQ(what, "");
  // The next holder writes over the old line; one that names no word reads as its process alone.
  ASSERT_TRUE(corva_headless_one("hask"));
  EXPECT_EQ(corva_headless_one_holder("hask", what, sizeof what), (int)getpid());
  EXPECT_STREQ(what, "");
  EXPECT_EQ(corva_headless_one_holder("other", what, sizeof what), 0);  // no such lock file
  for (int fd : {go[0], go[1], held[0], held[1]}) close(fd);
}

TEST_F(HeadlessLock, NamesThatAreNotOneFileNameRunWithoutALock) {
  for (const std::string& name : {std::string("../escape"), std::string(".."), std::string(64, 'n')})
    EXPECT_TRUE(corva_headless_one(name.c_str())) << name;
  EXPECT_FALSE(hask_test::exists(dir_ / "pennfold-..")) << "a folder of the name was made";
  EXPECT_FALSE(hask_test::exists(dir_ / "pennfold-...lock"));
  EXPECT_TRUE(corva_headless_one("hask"));  // nothing was held by the refused names
}


// ---------------------------------------------------------------------------------------------
// Generic runner
// ---------------------------------------------------------------------------------------------

namespace runner {

uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Drives the runner from its own tick: asks one function at a time over loopback and keeps the
// replies, ending with app.quit (or a quit of its own after ten seconds).
struct Driver {
  CorvaCtl* ctl = nullptr;
  int32_t port = 0;
  CorvaCtlAsker asker{};
  std::vector<std::string> calls = {"state", "nope", "echo", "app.quit"};
  std::vector<std::string> replies;
  bool waiting = false;
  int ticks = 0;
  int starts = 0, stops = 0;
  bool refuse_start = false;
};

bool on_start(void* user) {
  Driver* d = static_cast<Driver*>(user);
  d->starts++;
  return !d->refuse_start;
}

void on_tick(void* user, double now) {
  Driver* d = static_cast<Driver*>(user);
  if (++d->ticks > 600) corva_headless_quit();
  if (!d->ctl->sock || d->replies.size() == d->calls.size()) return;
  if (!d->waiting) {
    d->waiting = corva_ctl_ask(&d->asker, "runner", d->port, d->calls[d->replies.size()].c_str(), "{}", now);
    return;
  }
  char buf[1024];
  const int32_t r = corva_ctl_answer(&d->asker, buf, sizeof buf, now, 2.0);
  if (r == 0) return;
  d->replies.push_back(r == 1 ? buf : "NO ANSWER");
  d->waiting = false;
}

const char* on_call(const CorvaCtlCall* call, const char*, void*) {
  return strcmp(call->fn, "echo") == 0 ? "{\"ok\":true,\"function\":\"echo\"}" : nullptr;
}

const char* on_state(void*) { return "{\"n\":1}"; }

void on_stop(void* user) { static_cast<Driver*>(user)->stops++; }

}  // namespace runner

class HeadlessRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&ctl_, 0, sizeof ctl_);
    driver_.ctl = &ctl_;
    driver_.port = runner::free_udp_port();
    ASSERT_GT(driver_.port, 0);
    corva_ctl_init(&ctl_, "runner", driver_.port, "1.0", nullptr, 0);
    ctl_.announce_port = runner::free_udp_port();
    ctl_.changes_port = runner::free_udp_port();
    app_.rate = 200;
    app_.ctl = &ctl_;
    app_.start = runner::on_start;
    app_.tick = runner::on_tick;
    app_.call = runner::on_call;
    app_.state = runner::on_state;
    app_.stop = runner::on_stop;
    app_.user = &driver_;
  }
  void TearDown() override {
    corva_ctl_ask_end(&driver_.asker);
    corva_ctl_close(&ctl_);
    corva_headless_rearm();
    corva_headless_set(false);
    corva_headless_one_release();
  }

  CorvaCtl ctl_;
  runner::Driver driver_;
  CorvaHeadlessApp app_{};
};

TEST_F(HeadlessRunner, ServesStateUnknownOwnAndQuitThenStops) {
  EXPECT_EQ(corva_headless_run(&app_), 0);
  EXPECT_TRUE(corva_headless());
  // The quit's reply was sent before the loop ended; it waits in the asker's socket.
  for (int i = 0; i < 100 && driver_.waiting; ++i) {
    usleep(10 * 1000);
    runner::on_tick(&driver_, mono());
  }
  ASSERT_EQ(driver_.replies.size(), 4u);
  EXPECT_EQ(driver_.replies[0], "{\"ok\":true,\"function\":\"state\",\"result\":{\"headless\":true,\"n\":1}}");
  EXPECT_EQ(driver_.replies[1], "{\"ok\":false,\"error\":\"unknown function\"}");
  EXPECT_EQ(driver_.replies[2], "{\"ok\":true,\"function\":\"echo\"}");
  EXPECT_EQ(driver_.replies[3], "{\"ok\":true,\"function\":\"app.quit\"}");
  EXPECT_EQ(driver_.starts, 1);
  EXPECT_EQ(driver_.stops, 1);
}

TEST_F(HeadlessRunner, RefusedStartNullOptionsAndAHeldLock) {
  EXPECT_EQ(corva_headless_run(nullptr), 1);
  driver_.refuse_start = true;
  EXPECT_EQ(corva_headless_run(&app_), 1);
  EXPECT_EQ(driver_.stops, 0);

  hask_test::TempDir run;
  hask_test::ScopedEnv xdg("XDG_RUNTIME_DIR", run.path().c_str());
  const int fd = open((run / "pennfold-runner.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  app_.name = "runner";
  driver_.refuse_start = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(corva_headless_run(&app_), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "runner: already running (one instance per app)\n");
  EXPECT_EQ(driver_.starts, 1);  // only the refused one above
  close(fd);
}

}  // namespace
