// Tests of the thread checks: roles are per thread and start unnamed, a check passes on an allowed
// thread, and (with checks built in) a call from the wrong thread aborts with a message naming the
// function, the roles allowed and the role found. Test thread, plus threads the tests start.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "corva_thread.h"

namespace {

// What a checked function looks like: the check first, then the work.
int main_only(int x) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  return x + 1;
}

int main_or_worker(int x) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN | CORVA_THREAD_WORKER);
  return x + 2;
}

void audio_only() { CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO); }

// Runs fn on a new thread that first takes role (none when UNNAMED) and returns what fn saw.
template <typename Fn>
unsigned on_thread(CorvaThreadRole role, Fn fn) {
  unsigned seen = 99;
  std::thread t([&] {
    if (role != CORVA_THREAD_UNNAMED) corva_thread_set_role(role);
    fn();
    seen = corva_thread_current;
  });
  t.join();
  return seen;
}

TEST(ThreadRole, TestThreadIsMainAndNewThreadsStartUnnamed) {
  EXPECT_EQ(corva_thread_current, (unsigned)CORVA_THREAD_MAIN);
  EXPECT_EQ(on_thread(CORVA_THREAD_UNNAMED, [] {}), (unsigned)CORVA_THREAD_UNNAMED);
  // A role set on another thread leaves this one's alone.
  EXPECT_EQ(on_thread(CORVA_THREAD_AUDIO, [] {}), (unsigned)CORVA_THREAD_AUDIO);
  EXPECT_EQ(corva_thread_current, (unsigned)CORVA_THREAD_MAIN);
}

TEST(ThreadRole, Names) {
  const struct {
    unsigned role;
    const char* name;
  } kCases[] = {
      {CORVA_THREAD_MAIN, "main"},       {CORVA_THREAD_AUDIO, "audio"},   {CORVA_THREAD_WORKER, "worker"},
      {CORVA_THREAD_GROW, "grow"},       {CORVA_THREAD_REAPER, "reaper"}, {CORVA_THREAD_UNNAMED, "unnamed"},
      {CORVA_THREAD_MAIN | CORVA_THREAD_AUDIO, "unnamed"},  // not one role
      {1u << 30, "unnamed"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(corva_thread_role_name(c.role), c.name) << c.role;
}

TEST(ThreadCheck, PassesOnAnAllowedThread) {
  EXPECT_EQ(main_only(1), 2);
  EXPECT_EQ(main_or_worker(1), 3);
  int got = 0;
  on_thread(CORVA_THREAD_WORKER, [&] { got = main_or_worker(5); });
  EXPECT_EQ(got, 7);
  on_thread(CORVA_THREAD_AUDIO, [] { audio_only(); });
}

#if defined(CORVA_THREAD_CHECKS) && CORVA_THREAD_CHECKS

class ThreadCheckDeath : public ::testing::Test {
 protected:
  // The child re-runs the program up to the test, so the checks see a fresh process with threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadCheckDeath, WrongThreadAbortsNamingBothRoles) {
  const struct {
    CorvaThreadRole caller;
    void (*call)();
    const char* message;
  } kCases[] = {
      {CORVA_THREAD_WORKER, [] { main_only(0); }, "main_only: .*runs on the main thread, called on the worker thread"},
      {CORVA_THREAD_AUDIO, [] { main_or_worker(0); },
       "main_or_worker: .*runs on the main or worker thread, called on the audio thread"},
      {CORVA_THREAD_UNNAMED, [] { main_only(0); }, "runs on the main thread, called on the unnamed thread"},
      {CORVA_THREAD_MAIN, [] { audio_only(); }, "thread_test.cpp:[0-9]+: .*audio_only: .*runs on the audio thread, "
                                                "called on the main thread"},
  };
  for (const auto& c : kCases) {
    EXPECT_DEATH(on_thread(c.caller, c.call), c.message) << corva_thread_role_name(c.caller);
  }
}

#endif

}  // namespace
