// Helpers shared by the core test suites: the program-wide home folder every core test logs into,
// a locale whose decimal point is a comma, and running a check in a fresh copy of the test program.
// Test threads only.
#pragma once

#include <locale.h>

#include <functional>
#include <string>

namespace core_test {

// The temporary folder USERPROFILE and APPDATA point at for the whole test program, so no test
// writes into the real home folder.
const std::string& home();

// A locale whose decimal point is "," and thousands separator ".", built with localedef under `dir`;
// (locale_t)0 when it can't be built here.
locale_t comma_locale(const std::string& dir);

// Switches the calling thread to a locale for one scope.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t l) : old_(uselocale(l)) {}
  ~ThreadLocale() { uselocale(old_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t old_;
};

}  // namespace core_test

// Runs `body` in a freshly started copy of the test program (module state as at process start) and
// expects it to return 0; a non-zero result fails the test. The body reports its own faults on the
// saved stderr (see child_fail).
#define EXPECT_IN_FRESH_PROCESS(body)                                 \
  do {                                                                \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                   \
    EXPECT_EXIT(core_test::child_exit((body)()), ::testing::ExitedWithCode(0), ".*"); \
  } while (0)

// Inside such a body: prints a failure and returns its line number as the exit code.
#define CHILD_CHECK(cond)                                                       \
  do {                                                                          \
    if (!(cond)) {                                                              \
      core_test::child_report(__FILE__, __LINE__, #cond);                       \
      return __LINE__ % 250 + 1;                                                \
    }                                                                           \
  } while (0)

namespace core_test {
// Writes "file:line: check failed: text" to the stream the test runner captures, even when the
// body has redirected its own stderr.
void child_report(const char* file, int line, const char* text);
// The body may redirect fd 2; this keeps a copy of the original first.
void child_keep_stderr();
// Removes the program-wide home folder and ends the child with the code.
[[noreturn]] void child_exit(int code);
}  // namespace core_test
