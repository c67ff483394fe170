// The marks and bar offsets files as outside hands leave them and as two processes write them: a
// pipe or an endless device named like either file, a bar offsets file of 100,000 records, a path
// with a line break, and two processes marking the same library at once. Every library here is
// made in a forked child that a deadline ends, so a reader that blocks fails the test instead of
// hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corva_library.h"
#include "corva_library_internal.h"
#include "corva_shared.h"
#include "test_support.h"

namespace {

// How long each of the two writers marks; HASK_TEST_MARKS_SECONDS stretches it for a run by hand.
int marking_seconds() {
  const char* env = getenv("HASK_TEST_MARKS_SECONDS");
  const int s = env ? atoi(env) : 0;
  return s > 0 ? s : 3;
}

// The family's shared folder of the test's own; no library lives in the test process itself.
class LibraryMarksFiles : public ::testing::Test {
 protected:
  void SetUp() override { corva_shared_set_dir(shared.c_str()); }
  void TearDown() override { corva_shared_set_dir(nullptr); }

  // Runs fn in a forked child; its exit code, or -1 when it did not end within timeout_ms.
  static int in_child(const std::function<int()>& fn, int timeout_ms) {
    return hask_test::wait_child(hask_test::start_child(fn), timeout_ms);
  }
  static CorvaLibraryItem item_for(const std::string& path) {
    CorvaLibraryItem it{};
    snprintf(it.path, sizeof it.path, "%s", path.c_str());
    return it;
  }

  hask_test::TempDir tmp;
  std::string shared = tmp / "shared";
  std::string marks_file() const { return shared + "/marks.ini"; }
  std::string bars_file() const { return shared + "/bars.ini"; }
};

// marks.ini or bars.ini as a FIFO nobody writes or a link to the endless /dev/zero: the library is
// made at once without those records, marking still works in memory, and what stands there stays.
TEST_F(LibraryMarksFiles, APipeOrDeviceInPlaceOfAFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  const Case cases[] = {
      {"marks.ini as a fifo", "marks.ini", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"marks.ini as /dev/zero", "marks.ini", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"bars.ini as a fifo", "bars.ini", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"bars.ini as /dev/zero", "bars.ini", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hask_test::remove_tree(shared);
    corva_shared_set_dir(shared.c_str());
    const std::string hostile = shared + "/" + c.name;
    ASSERT_TRUE(c.make(hostile));
    const int code = in_child(
        [] {
          CorvaLibrary* lib = corva_library_create();
          if (!lib) return 2;
          if (lib->mark_count != 0 || lib->bump_count != 0) return 3;
          CorvaLibraryItem it = item_for("/m/take.wav");
          corva_library_set_marks(lib, &it, 0.25f, 0.5f);
          bump_set(lib, "/m/take.wav", 3);
          const bool kept = marks_find(lib, "/m/take.wav") == 0 && bump_find(lib, "/m/take.wav") == 0;
          corva_library_destroy(lib);
          return kept ? 0 : 4;
        },
        10000);
    EXPECT_EQ(0, code) << "-1: the library was not made within the deadline";
    struct stat st;
    ASSERT_EQ(0, lstat(hostile.c_str(), &st));
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "what stood there was replaced";
  }
}

// 100,000 bar offsets read in one pass, the first line of a path still winning; a search per line
// would hold the main thread for minutes.
TEST_F(LibraryMarksFiles, ABarOffsetsFileOfManyRecordsReadsAtOnce) {
  constexpr int kRecords = 100000;
  std::string text;
  for (int i = 0; i < kRecords; ++i) text += std::to_string(i % 7 + 1) + "\t/music/take-" + std::to_string(i) + ".wav\n";
  text += "9\t/music/take-0.wav\n";
  ASSERT_TRUE(hask_test::write_file(bars_file(), text));
  const int code = in_child(
      [] {
        CorvaLibrary* lib = corva_library_create();
        if (!lib) return 2;
        const bool whole = lib->bump_count == kRecords;
        const int first = bump_find(lib, "/music/take-0.wav");
        const int last = bump_find(lib, "/music/take-99999.wav");
        const bool right = first >= 0 && lib->bumps[first].beats == 1 && last >= 0 && lib->bumps[last].beats == 99999 % 7 + 1;
        corva_library_destroy(lib);
        return whole ? (right ? 0 : 4) : 3;
      },
      60000);
  EXPECT_EQ(0, code) << "-1: not read within the deadline";
}

// A file name with a line break would turn into a record for another path once written: marking
// it is refused, and a mark or offset that a move gave such a name is kept out of the files.
TEST_F(LibraryMarksFiles, APathWithALineBreakNeverBecomesAnotherPathsRecord) {
  const std::string forged = "0.100000 0.900000\t/m/other.wav";
  const int code = in_child(
      [&] {
        CorvaLibrary* lib = corva_library_create();
        if (!lib) return 2;
        CorvaLibraryItem it = item_for("/m/a.wav\n" + forged);
        corva_library_set_marks(lib, &it, 0.2f, 0.4f);
        bump_set(lib, it.path, 4);
        if (lib->mark_count != 0 || lib->bump_count != 0) return 3;
        CorvaLibraryItem plain = item_for("/m/b.wav");
        corva_library_set_marks(lib, &plain, 0.2f, 0.4f);
        bump_set(lib, "/m/b.wav", 4);
        corva_library_moved(lib, "/m/b.wav", ("/m/c.wav\n" + forged).c_str());
        corva_library_destroy(lib);
        // What the files hold, read afresh.
        CorvaLibrary* fresh = corva_library_create();
        if (!fresh) return 4;
        const bool forged_read = marks_find(fresh, "/m/other.wav") >= 0 || bump_find(fresh, "/m/other.wav") >= 0;
        corva_library_destroy(fresh);
        return forged_read ? 5 : 0;
      },
      10000);
  EXPECT_EQ(0, code);
  EXPECT_EQ(std::string::npos, hask_test::read(marks_file()).find("/m/other.wav")) << hask_test::read(marks_file());
  EXPECT_EQ(std::string::npos, hask_test::read(bars_file()).find("/m/other.wav")) << hask_test::read(bars_file());
}

// A writer killed between its temporary file and the rename leaves "<file>.tmp.XXXXXX" behind; the
// next change, holding the lock, sweeps such files of both files away and leaves other names be.
TEST_F(LibraryMarksFiles, ADeadWritersTemporaryFilesGoAtTheNextChange) {
  for (const char* name : {"marks.ini.tmp.Ab12Cd", "bars.ini.tmp.Zz99Yy", "marks.ini.tmp.longer1", "marks.ini.tmpAb12Cd"})
    ASSERT_TRUE(hask_test::write_file(shared + "/" + name, "0.1 0.2\t/x.wav\n")) << name;
  ASSERT_EQ(0, symlink("/dev/null", (shared + "/marks.ini.tmp.Lnk123").c_str()));
  CorvaLibrary* lib = corva_library_create();
  ASSERT_NE(nullptr, lib);
  CorvaLibraryItem it = item_for("/m/take.wav");
  corva_library_set_marks(lib, &it, 0.25f, 0.5f);
  bump_set(lib, "/m/take.wav", 2);
  corva_library_destroy(lib);
  EXPECT_EQ((std::vector<std::string>{"bars.ini", "marks.ini", "marks.ini.lock", "marks.ini.tmp.Lnk123",
                                      "marks.ini.tmp.longer1", "marks.ini.tmpAb12Cd"}),
            hask_test::entries(shared));
  EXPECT_EQ("0.250000 0.500000\t/m/take.wav\n", hask_test::read(marks_file()));
}

// Two processes mark, clear and shift bars in the same library for a few seconds, each its own
// files: every mark and offset either of them left standing is in the files afterwards, with its
// values, and every line of the files is whole.
TEST_F(LibraryMarksFiles, TwoProcessesMarkingAtOnceLoseNothing) {
  const int seconds = marking_seconds();
  auto writer = [this, seconds](int who) {
    return [this, seconds, who] {
      CorvaLibrary* lib = corva_library_create();
      if (!lib) return 2;
      std::map<std::string, std::string> marks, bars;  // path -> the line the files should hold
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      char line[256];
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const std::string path = "/p" + std::to_string(who) + "/take-" + std::to_string(i) + ".wav";
        const float a = (float)(i % 500) / 1000.0f;
        CorvaLibraryItem it = item_for(path);
        corva_library_set_marks(lib, &it, a, a + 0.25f);
        snprintf(line, sizeof line, "%.6f %.6f", (double)a, (double)(a + 0.25f));
        marks[path] = line;
        bump_set(lib, path.c_str(), i % 9 + 1);
        bars[path] = std::to_string(i % 9 + 1);
        if (i % 5 == 4) {  // now and then one marked a little earlier is cleared again
          const std::string earlier = "/p" + std::to_string(who) + "/take-" + std::to_string(i - 2) + ".wav";
          CorvaLibraryItem gone = item_for(earlier);
          corva_library_clear_marks(lib, &gone);
          marks.erase(earlier);
        }
      }
      corva_library_destroy(lib);
      std::string want;
      for (const auto& [path, nums] : marks) want += "M " + nums + "\t" + path + "\n";
      for (const auto& [path, beats] : bars) want += "B " + beats + "\t" + path + "\n";
      return hask_test::write_file(tmp / ("want-" + std::to_string(who)), want) ? 0 : 3;
    };
  };
  const int first = hask_test::start_child(writer(0));
  const int second = hask_test::start_child(writer(1));
  const int timeout_ms = (seconds + 30) * 1000;
  ASSERT_EQ(0, hask_test::wait_child(first, timeout_ms));
  ASSERT_EQ(0, hask_test::wait_child(second, timeout_ms));

  // What the files hold, line by line: each line whole, each path once.
  std::map<std::string, std::string> got;
  int torn = 0;
  auto take = [&](const std::string& file, const char* kind) {
    std::istringstream in(hask_test::read(file));
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      const std::string path = tab == std::string::npos ? "" : line.substr(tab + 1);
      if (path.rfind("/p", 0) != 0 || path.size() < 10 || path.compare(path.size() - 4, 4, ".wav") != 0) {
        ++torn;
        continue;
      }
      const std::string key = std::string(kind) + "\t" + path;
      if (got.count(key)) ++torn;
      got[key] = line.substr(0, tab);
    }
  };
  take(marks_file(), "M");
  take(bars_file(), "B");
  EXPECT_EQ(0, torn);

  int wanted = 0, lost = 0, wrong = 0;
  for (int who = 0; who < 2; ++who) {
    std::istringstream in(hask_test::read(tmp / ("want-" + std::to_string(who))));
    std::string line;
    while (std::getline(in, line)) {
      ++wanted;
      const size_t tab = line.find('\t');
      const std::string key = line.substr(0, 1) + "\t" + line.substr(tab + 1);
      const auto at = got.find(key);
      if (at == got.end())
        ++lost;
      else if (at->second != line.substr(2, tab - 2))
        ++wrong;
    }
  }
  EXPECT_GT(wanted, 20) << "the writers made too few changes to race";
  EXPECT_EQ(0, lost) << "of " << wanted;
  EXPECT_EQ(0, wrong) << "of " << wanted;
  EXPECT_EQ((size_t)wanted, got.size()) << "records nobody left standing";
  RecordProperty("records", wanted);
  for (const std::string& name : hask_test::entries(shared))
    EXPECT_EQ(std::string::npos, name.find(".tmp")) << "a temporary file was left: " << name;
}

}  // namespace
