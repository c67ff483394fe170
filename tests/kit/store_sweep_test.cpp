// Tests of the store's one sweep of the temporary files writers left beside a file: which names
// go and which stay for a file every writer locks and for one other builds may write without the
// lock, links and folders of those names, the names its own writes use, and the form that takes
// the lock itself. Test thread only, plus a child that holds a lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "corva_store.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

struct SweepCase {
  const char* what;
  std::string name;
  bool old;          // last changed an hour ago
  bool gone_locked;  // removed by a sweep for a file every writer locks (no age)
  bool gone_aged;    // removed by a sweep with a minute's age for names of no live writer
};

std::vector<SweepCase> cases() {
  const std::string dead = std::to_string(hask_test::dead_pid());
  const std::string live = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  return {
      {"a dead writer's, fresh", "f.ini.tmp." + dead + ".Ab12Cd", false, true, true},
      {"a dead writer's, old", "f.ini.tmp." + dead + ".Zz9yY8", true, true, true},
      {"a live writer's, fresh", "f.ini.tmp." + live + ".Xy12Ab", false, false, false},
      {"a live writer's id, old (the id may be reused)", "f.ini.tmp." + live + ".Qq11Ww", true, false, true},
      {"this process's own, old", "f.ini.tmp." + self + ".Mm22Nn", true, false, false},
      {"no id, unique shape, fresh", "f.ini.tmp.Fresh1", false, true, false},
      {"no id, unique shape, old", "f.ini.tmp.Old123", true, true, true},
      {"no id, other shape, fresh", "f.ini.tmp.longer1", false, false, false},
      {"no id, other shape, old", "f.ini.tmp.longer2", true, false, true},
      {"another file's", "g.ini.tmp." + dead + ".Ab12Cd", true, false, false},
      {"a name that only starts alike", "f.ini.tmpish." + dead + ".Ab12Cd", true, false, false},
      {"the file itself", "f.ini", true, false, false},
  };
}

void make(const std::string& path, bool old) {
  ASSERT_TRUE(hask_test::write_file(path, "half"));
  if (!old) return;
  const timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, utimes(path.c_str(), hour_ago));
}

TEST(StoreSweep, RemovesExactlyTheDeadWritersTemporariesForEitherKindOfFile) {
  for (const bool aged : {false, true}) {
    SCOPED_TRACE(aged ? "with a minute's age" : "for a file every writer locks");
    TempDir tmp;
    const std::vector<SweepCase> table = cases();
    int expected = 0;
    for (const SweepCase& c : table) {
      make(tmp / c.name, c.old);
      if (aged ? c.gone_aged : c.gone_locked) ++expected;
    }
    EXPECT_EQ(expected, corva_store_sweep((tmp / "f.ini").c_str(), aged ? 60 : 0));
    for (const SweepCase& c : table)
      EXPECT_EQ(!(aged ? c.gone_aged : c.gone_locked), hask_test::exists(tmp / c.name)) << c.what << ": " << c.name;
  }
}

// A link or a folder named like a temporary is nobody's half-written file: it stays, and what a
// link names is untouched.
TEST(StoreSweep, LinksAndFoldersOfTemporaryNamesStay) {
  TempDir tmp;
  const std::string dead = std::to_string(hask_test::dead_pid());
  ASSERT_TRUE(hask_test::write_file(tmp / "target", "theirs"));
  const std::vector<std::string> names = {"f.ini.tmp." + dead + ".Lnk123", "f.ini.tmp.Lnk456"};
  for (const std::string& n : names) ASSERT_EQ(0, symlink((tmp / "target").c_str(), (tmp / n).c_str()));
  ASSERT_EQ(0, mkdir((tmp / ("f.ini.tmp." + dead + ".Dir123")).c_str(), 0700));
  for (const double age : {0.0, 60.0}) EXPECT_EQ(0, corva_store_sweep((tmp / "f.ini").c_str(), age));
  EXPECT_EQ((std::vector<std::string>{"f.ini.tmp." + dead + ".Dir123", names[0], names[1], "target"}),
            hask_test::entries(tmp.path()));
  EXPECT_EQ("theirs", hask_test::read(tmp / "target"));
}

// What a write leaves while it runs names this process, so a sweep of another process could tell
// it from a dead writer's; a finished write leaves no temporary at all.
TEST(StoreSweep, AWriteLeavesNothingAndItsTemporaryNamesItsWriter) {
  TempDir tmp;
  ASSERT_TRUE(corva_store_write((tmp / "f.ini").c_str(), "a=1\n", nullptr));
  EXPECT_EQ(std::vector<std::string>{"f.ini"}, hask_test::entries(tmp.path()));
  // A write that can't rename (a folder holds the name) drops its temporary as well.
  ASSERT_EQ(0, mkdir((tmp / "d.ini").c_str(), 0700));
  ASSERT_EQ(0, mkdir((tmp / "d.ini/x").c_str(), 0700));
  EXPECT_FALSE(corva_store_write((tmp / "d.ini").c_str(), "a=1\n", nullptr));
  EXPECT_EQ((std::vector<std::string>{"d.ini", "f.ini"}), hask_test::entries(tmp.path()));
  // A temporary of this process's shape is never swept while this process lives.
  const std::string own = "f.ini.tmp." + std::to_string(getpid()) + ".Ab12Cd";
  make(tmp / own, true);
  EXPECT_EQ(0, corva_store_sweep((tmp / "f.ini").c_str(), 60));
  EXPECT_TRUE(hask_test::exists(tmp / own));
}

// The form that takes the lock itself tries once: while another process holds the lock nothing
// goes and it says so; once the lock is free it sweeps.
TEST(StoreSweep, TheLockingFormSweepsOnlyWhenTheLockIsFree) {
  TempDir tmp;
  const std::string lock = tmp / "f.ini.lock";
  const std::string leftover = tmp / ("f.ini.tmp." + std::to_string(hask_test::dead_pid()) + ".Ab12Cd");
  make(leftover, false);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const int holder = hask_test::start_child([&] {
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 1;
    sleep(30);
    return 0;
  });
  close(ready[1]);
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  ASSERT_TRUE(held);
  EXPECT_EQ(-1, corva_store_sweep_locked(lock.c_str(), (tmp / "f.ini").c_str(), 60));
  EXPECT_TRUE(hask_test::exists(leftover)) << "swept while a writer held the lock";
  kill(holder, SIGKILL);
  hask_test::wait_child(holder, 10000);
  EXPECT_EQ(1, corva_store_sweep_locked(lock.c_str(), (tmp / "f.ini").c_str(), 60));
  EXPECT_FALSE(hask_test::exists(leftover));
  EXPECT_EQ(-1, corva_store_sweep_locked("", (tmp / "f.ini").c_str(), 60)) << "no lock file, no sweep";
}

}  // namespace
