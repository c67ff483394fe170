// Helpers shared by the core test suites (see core_support.h): the program-wide temporary home,
// the comma-decimal locale and the report channel of checks run in a fresh process. Test threads.
#include "core_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace core_test {

namespace {

std::unique_ptr<hask_test::TempDir> g_home;
int g_saved_stderr = -1;

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = std::make_unique<hask_test::TempDir>();
    setenv("USERPROFILE", g_home->path().c_str(), 1);
    setenv("APPDATA", g_home->path().c_str(), 1);
  }
  void TearDown() override { g_home.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

}  // namespace

const std::string& home() { return g_home->path(); }

locale_t comma_locale(const std::string& dir) {
  const std::string source = dir + "/comma.src";
  // Everything but the numbers is the POSIX locale's.
  if (!hask_test::write_file(source,
                             "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                             "LC_COLLATE\ncopy \"POSIX\"\nEND LC_COLLATE\n"
                             "LC_MONETARY\ncopy \"POSIX\"\nEND LC_MONETARY\n"
                             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
                             "END LC_NUMERIC\n"
                             "LC_TIME\ncopy \"POSIX\"\nEND LC_TIME\n"
                             "LC_MESSAGES\ncopy \"POSIX\"\nEND LC_MESSAGES\n"))
    return (locale_t)0;
  if (!hask_test::have_program("localedef")) return (locale_t)0;
  hask_test::run({"localedef", "-c", "-i", source, "-f", "UTF-8", dir + "/comma.UTF-8"}, {}, 30000);
  hask_test::ScopedEnv path("LOCPATH", dir.c_str());
#if defined(__SANITIZE_ADDRESS__)
  // The C library keeps a few bytes of the LOCPATH search list for good; that is not ours to free.
  __lsan_disable();
#endif
  locale_t l = newlocale(LC_ALL_MASK, "comma.UTF-8", (locale_t)0);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  return l;
}

void child_keep_stderr() {
  if (g_saved_stderr < 0) g_saved_stderr = dup(2);
}

void child_exit(int code) {
  g_home.reset();
  fflush(nullptr);
  _exit(code);
}

void child_report(const char* file, int line, const char* text) {
  int fd = g_saved_stderr >= 0 ? g_saved_stderr : 2;
  dprintf(fd, "%s:%d: check failed: %s\n", file, line, text);
}

}  // namespace core_test
