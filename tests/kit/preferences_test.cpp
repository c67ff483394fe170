// Tests of the family's shared preferences file: what a damaged or hand-edited file reads as, the
// limits on keys and values, version stamps, two processes writing at once, a lock another process
// holds, and failed writes that must leave the file and the table as they were. Also the one
// function that names the family's shared folder. Test thread, plus children it forks and ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "corva_headless.h"
#include "corva_preferences.h"
#include "corva_shared.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

std::string get(const char* key, const char* fallback = "") {
  static char out[kCorvaPrefValueBytes + 16];
  corva_preferences_get(key, fallback, out, sizeof out);
  return out;
}


int in_child(const std::function<int()>& fn, int timeout_ms = 30000) { return hask_test::wait_child(hask_test::start_child(fn), timeout_ms); }

// The preferences in a folder of the test's own; the shared folder again afterwards.
class PreferencesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ((int)dir_.path().size(), corva_preferences_set_dir(dir_.path().c_str())); }
  void TearDown() override { corva_preferences_set_dir(nullptr); }
  std::string file_path() const { return dir_ / "corvakit.ini"; }
  std::string file() const { return hask_test::read(file_path()); }
  bool put_file(const std::string& text) const { return hask_test::write_file(file_path(), text); }
  TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Reading a file someone else wrote
// ---------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string text;
  std::string after;  // the file after setting z=9
};

TEST_F(PreferencesTest, ReadsWhatItCanAndWritesOnlyThatBack) {
  const std::string v4095(4095, 'v');
  const std::string k95(95, 'k');
  const ReadCase cases[] = {
      {"comments, repeats and malformed lines", "# note\na=1\na=2\nb\n=x\n; other\n", "a=2\nz=9\n"},
      {"a repeated key keeps its first place", "a=1\nb=2\na=3\n", "a=3\nb=2\nz=9\n"},
      {"carriage returns end lines", "a=1\r\nb=2\r\n", "a=1\nb=2\nz=9\n"},
      {"a value may hold equals signs or be empty", "url=a=b\ne=\n", "url=a=b\ne=\nz=9\n"},
      {"no line feed at the end", "a=1", "a=1\nz=9\n"},
      {"a value of 4,095 bytes is kept", "a=" + v4095 + "\n", "a=" + v4095 + "\nz=9\n"},
      {"a value of 4,096 bytes is skipped", "a=" + v4095 + "v\nb=1\n", "b=1\nz=9\n"},
      {"a key of 95 bytes is kept", k95 + "=1\n", k95 + "=1\nz=9\n"},
      {"a key of 96 bytes is skipped", k95 + "k=1\nb=1\n", "b=1\nz=9\n"},
      // The first 4,199 bytes of this line end just before "tail=1": read as a line of its own,
      // that piece of a long value would become an entry nobody wrote.
      {"the rest of an overlong line is no entry", "k=" + std::string(4197, 'x') + "tail=1\nb=2\n", "b=2\nz=9\n"},
      {"an empty file", "", "z=9\n"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(put_file(c.text));
    ASSERT_TRUE(corva_preferences_set("z", "9"));
    EXPECT_EQ(c.after, file());
  }
}

TEST_F(PreferencesTest, GetReadsTheFileAfreshEachTime) {
  ASSERT_TRUE(put_file("# note\na=1\na=2\nb\n=x\n"));
  EXPECT_EQ("2", get("a"));
  EXPECT_EQ("none", get("b", "none"));
  ASSERT_TRUE(put_file("a=3\n"));  // another application replaced it
  EXPECT_EQ("3", get("a"));
  ASSERT_EQ(0, unlink(file_path().c_str()));
  EXPECT_EQ("gone", get("a", "gone"));
}

// A writer killed between its temporary file and the rename leaves "corvakit.ini.tmp.<pid>.XXXXXX";
// the first read of the folder removes those of writers that are gone (and old ones naming no
// writer), never one a live writer may still rename.
TEST_F(PreferencesTest, TemporariesOfWritersThatDiedAreSweptAtTheFirstRead) {
  const std::string dead = std::to_string(hask_test::dead_pid()), live = std::to_string(getppid());
  const std::vector<std::string> gone = {"corvakit.ini.tmp." + dead + ".Ab12Cd", "corvakit.ini.tmp.Old123"};
  const std::vector<std::string> kept = {"corvakit.ini.tmp." + live + ".Xy12Ab", "corvakit.ini.tmp.Fresh1"};
  for (const std::string& n : gone) ASSERT_TRUE(hask_test::write_file(dir_ / n, "a=1\n"));
  for (const std::string& n : kept) ASSERT_TRUE(hask_test::write_file(dir_ / n, "a=1\n"));
  const timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, utimes((dir_ / "corvakit.ini.tmp.Old123").c_str(), old));
  corva_preferences_set_dir(dir_.path().c_str());
  char value[16];
  corva_preferences_get("a", "none", value, sizeof value);
  EXPECT_STREQ(value, "none") << "a leftover is never read as the file";
  for (const std::string& n : gone) EXPECT_FALSE(hask_test::exists(dir_ / n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(hask_test::exists(dir_ / n)) << n;
  // A set names its own temporary after this process and leaves none behind.
  ASSERT_TRUE(corva_preferences_set("a", "2"));
  for (const std::string& n : hask_test::entries(dir_.path()))
    EXPECT_TRUE(n == "corvakit.ini" || n == "corvakit.ini.lock" || n == kept[0] || n == kept[1]) << n;
}

TEST_F(PreferencesTest, KeepsTheFirst256KeysOfAFile) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  ASSERT_TRUE(put_file(text));
  EXPECT_EQ("255", get("k255"));
  EXPECT_EQ("-", get("k256", "-"));
  EXPECT_FALSE(corva_preferences_set("new", "1"));
  EXPECT_EQ(text, file());
}

TEST_F(PreferencesTest, AFifoNamedLikeTheFileReadsAsNone) {
  ASSERT_EQ(0, mkfifo(file_path().c_str(), 0600));
  const int code = in_child([] { return get("a", "d") == "d" ? 0 : 1; }, 10000);
  EXPECT_EQ(0, code);
}

// A 1 GB file (sparse, with a line at each end) costs a get no more than its first part: the first
// line is read, the one a gigabyte further is not. Walking the whole file took a minute a get.
TEST_F(PreferencesTest, AHugeFileIsReadOnlyAsFarAsItsBound) {
  constexpr off_t kHuge = 1024L * 1024 * 1024;
  ASSERT_TRUE(put_file("a=1\n"));
  ASSERT_EQ(0, truncate(file_path().c_str(), kHuge));
  FILE* f = fopen(file_path().c_str(), "ab");
  ASSERT_NE(nullptr, f);
  fputs("\nb=2\n", f);
  ASSERT_EQ(0, fclose(f));
  const int code = in_child([] { return get("a") == "1" && get("b", "none") == "none" ? 0 : 1; }, 20000);
  EXPECT_EQ(0, code) << "-1: the get did not return within the deadline";
}

// ---------------------------------------------------------------------------------------------
// Setting: what is refused, limits, memory only
// ---------------------------------------------------------------------------------------------

struct SetCase {
  const char* name;
  const char* key;
  std::string value;
  bool null_value;
  bool stored;
};

TEST_F(PreferencesTest, RefusesWhatCouldNotBeReadBack) {
  const std::string k95(95, 'k');
  const std::string k96(96, 'k');
  const SetCase cases[] = {
      {"null key", nullptr, "1", false, false},
      {"empty key", "", "1", false, false},
      {"key with an equals sign", "a=b", "1", false, false},
      {"key with a line feed", "a\nb", "1", false, false},
      {"key with a carriage return", "a\rb", "1", false, false},
      {"key of 96 bytes", k96.c_str(), "1", false, false},
      {"key read back as a comment", "#a", "1", false, false},
      {"key read back as a comment (semicolon)", ";a", "1", false, false},
      {"null value", "a", "", true, false},
      {"value with a line feed", "a", "1\n2", false, false},
      {"value with a carriage return", "a", "1\r2", false, false},
      {"value of 4,096 bytes", "a", std::string(4096, 'v'), false, false},
      {"key of 95 bytes", k95.c_str(), "1", false, true},
      {"value of 4,095 bytes", "a", std::string(4095, 'v'), false, true},
      {"empty value", "a", "", false, true},
      {"value with equals signs", "a", "x=y=z", false, true},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(put_file("keep=1\n"));
    EXPECT_EQ(c.stored, corva_preferences_set(c.key, c.null_value ? nullptr : c.value.c_str()));
    if (c.stored) {
      EXPECT_EQ(c.value, get(c.key, "missing"));
      EXPECT_EQ("keep=1\n" + std::string(c.key) + "=" + c.value + "\n", file());
    } else {
      EXPECT_EQ("keep=1\n", file());
    }
  }
}

TEST_F(PreferencesTest, HoldsAt256KeysButStillChangesThem) {
  for (int i = 0; i < kCorvaPrefMaxEntries; ++i)
    ASSERT_TRUE(corva_preferences_set(("k" + std::to_string(i)).c_str(), "1")) << i;
  const std::string full = file();
  EXPECT_FALSE(corva_preferences_set("k256", "1"));
  EXPECT_EQ(full, file());
  EXPECT_TRUE(corva_preferences_set("k17", "changed"));
  EXPECT_EQ("changed", get("k17"));
  EXPECT_EQ(kCorvaPrefMaxEntries, hask_test::count_of(file(), "\n"));
}

TEST_F(PreferencesTest, GetCutsToTheBufferAndFallsBack) {
  ASSERT_TRUE(corva_preferences_set("s", "abcdef"));
  char small[4] = "zzz";
  corva_preferences_get("s", "", small, sizeof small);
  EXPECT_STREQ("abc", small);
  corva_preferences_get(nullptr, "dflt", small, sizeof small);
  EXPECT_STREQ("dfl", small);
  corva_preferences_get("missing", nullptr, small, sizeof small);
  EXPECT_STREQ("", small);
  char untouched[4] = "zzz";
  corva_preferences_get("s", "", untouched, 0);
  EXPECT_STREQ("zzz", untouched);
  corva_preferences_get("s", "", nullptr, 4);  // nothing to write into: no crash
}

TEST_F(PreferencesTest, ReadsBooleansExactly) {
  struct Case {
    const char* stored;  // null: the key is missing
    bool when_true;      // the answer with default true
    bool when_false;     // the answer with default false
  };
  const Case cases[] = {{"1", true, true},      {"true", true, true},  {"0", false, false},
                        {"false", false, false}, {"TRUE", true, false}, {"yes", true, false},
                        {"", true, false},       {"10", true, false},   {nullptr, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    ASSERT_TRUE(put_file(c.stored ? std::string("flag=") + c.stored + "\n" : ""));
    EXPECT_EQ(c.when_true, corva_preferences_bool("flag", true));
    EXPECT_EQ(c.when_false, corva_preferences_bool("flag", false));
  }
  ASSERT_TRUE(corva_preferences_set_bool("flag", true));
  EXPECT_EQ("flag=1\n", file());
  ASSERT_TRUE(corva_preferences_set_bool("flag", false));
  EXPECT_EQ("flag=0\n", file());
}

TEST_F(PreferencesTest, StampsOnlyANewerVersion) {
  struct Case {
    const char* stored;  // null: missing
    const char* after;
  };
  const Case cases[] = {
      {"1.4.0", "1.4.0"}, {"1.5", "1.5"}, {"1.4", "1.4"},  // equal or newer: nothing written
      {"1.3.10", "1.4.0"}, {nullptr, "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    const std::string before = c.stored ? std::string("hask.version_seen=") + c.stored + "\n" : "";
    ASSERT_TRUE(put_file(before));
    EXPECT_TRUE(corva_preferences_stamp_version("hask.version_seen", "1.4.0"));
    EXPECT_EQ(std::string("hask.version_seen=") + c.after + "\n", file());
  }
}

TEST_F(PreferencesTest, AnEmptyFolderKeepsThePreferencesInMemory) {
  TempDir home;
  hask_test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() + "/config").c_str());
  EXPECT_EQ(0, corva_preferences_set_dir(""));
  EXPECT_TRUE(corva_preferences_set("a", "1"));
  EXPECT_TRUE(corva_preferences_set("b", "2"));
  EXPECT_EQ("1", get("a"));
  EXPECT_FALSE(corva_preferences_set("c", "x\ny"));  // the same refusals
  EXPECT_TRUE(hask_test::entries(home.path()).empty());
  EXPECT_TRUE(hask_test::entries(dir_.path()).empty());
  EXPECT_EQ((int)dir_.path().size(), corva_preferences_set_dir(dir_.path().c_str()));
  EXPECT_EQ("-", get("a", "-"));  // switching folders empties the table
}

TEST_F(PreferencesTest, AFolderTooLongIsRefusedAndChangesNothing) {
  ASSERT_TRUE(corva_preferences_set("a", "1"));
  const std::string huge = "/" + std::string(kCorvaPrefDirBytes, 'd');
  EXPECT_EQ(-1, corva_preferences_set_dir(huge.c_str()));
  EXPECT_EQ("1", get("a"));
  ASSERT_TRUE(corva_preferences_set("b", "2"));
  EXPECT_EQ("a=1\nb=2\n", file());
}

// ---------------------------------------------------------------------------------------------
// Other processes and failed writes
// ---------------------------------------------------------------------------------------------

TEST_F(PreferencesTest, TwoProcessesWritingAtOnceKeepEachOthersKeys) {
  auto writer = [](int who) {
    return [who] {
      for (int i = 0; i < 50; ++i) {
        const std::string key = "p" + std::to_string(who) + ".k" + std::to_string(i);
        if (!corva_preferences_set(key.c_str(), std::to_string(i).c_str())) return 1;
      }
      return 0;
    };
  };
  const pid_t first = hask_test::start_child(writer(0));
  const pid_t second = hask_test::start_child(writer(1));
  EXPECT_EQ(0, hask_test::wait_child(first));
  EXPECT_EQ(0, hask_test::wait_child(second));
  for (int who = 0; who < 2; ++who)
    for (int i = 0; i < 50; ++i) {
      const std::string key = "p" + std::to_string(who) + ".k" + std::to_string(i);
      EXPECT_EQ(std::to_string(i), get(key.c_str(), "missing")) << key;
    }
  EXPECT_EQ(100, hask_test::count_of(file(), "\n"));
  EXPECT_EQ((std::vector<std::string>{"corvakit.ini", "corvakit.ini.lock"}), hask_test::entries(dir_.path()));
  struct stat st;
  ASSERT_EQ(0, stat((dir_ / "corvakit.ini.lock").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(PreferencesTest, ALockHeldElsewhereFailsTheSetAfterAWhile) {
  ASSERT_TRUE(corva_preferences_set("a", "1"));
  const std::string before = file();
  const std::string lock = dir_ / "corvakit.ini.lock";
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(lock.c_str(), O_RDWR);
    const char held = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    sleep(3);
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  close(ready[1]);
  char held = 0;
  const bool got = read(ready[0], &held, 1) == 1;
  close(ready[0]);
  bool stored = true;
  double seconds = 0;
  if (got && held == 'y') {
    const auto start = std::chrono::steady_clock::now();
    stored = corva_preferences_set("a", "2");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(got && held == 'y') << "the child could not take the lock";
  EXPECT_FALSE(stored);
  EXPECT_GE(seconds, 1.5);
  EXPECT_EQ(before, file());
  EXPECT_EQ("1", get("a"));
}

TEST_F(PreferencesTest, AFailedWriteLeavesTheFileAndTheTableAsTheyWere) {
  struct Case {
    const char* name;
    std::function<bool()> spoil;  // run in the child before the set; false when it could not
  };
  const std::string folder = dir_.path();
  const Case cases[] = {
      {"read-only folder",
       [&] {
         // Root writes into a read-only folder anyway, so a root run gives up its rights first.
         if (chmod(folder.c_str(), 0555) != 0) return false;
         return geteuid() != 0 || (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
       }},
      {"disk full while writing",
       [] {
         // A file-size limit stands in for a full disk: the table's write fails part way.
         signal(SIGXFSZ, SIG_IGN);
         const rlimit lim{8, 8};
         return setrlimit(RLIMIT_FSIZE, &lim) == 0;
       }},
  };
  // Others may read and write the companions, so the child keeps its reads after giving up root.
  ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(put_file("a=1\nb=" + std::string(40, 'b') + "\n"));
    ASSERT_TRUE(corva_preferences_set("a", "1"));  // makes the lock file
    ASSERT_EQ(0, chmod(file_path().c_str(), 0644));
    ASSERT_EQ(0, chmod((folder + "/corvakit.ini.lock").c_str(), 0666));
    const std::string before = file();
    const int code = in_child([&] {
      if (!c.spoil()) return 2;
      if (corva_preferences_set("c", "3")) return 3;
      if (corva_preferences_set("a", "changed")) return 4;
      char value[16];
      corva_preferences_get("a", "", value, sizeof value);
      if (strcmp(value, "1") != 0) return 5;
      corva_preferences_get("c", "none", value, sizeof value);
      return strcmp(value, "none") == 0 ? 0 : 6;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(0, code);
    EXPECT_EQ(before, file());
    EXPECT_EQ((std::vector<std::string>{"corvakit.ini", "corvakit.ini.lock"}), hask_test::entries(folder));
  }
}

// ---------------------------------------------------------------------------------------------
// The family's shared folder
// ---------------------------------------------------------------------------------------------

TEST(PreferencesSharedDir, NamesTheFolderFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* config;  // XDG_CONFIG_HOME; null: unset
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"configuration folder", "/c", "/h", "/c/PennFold"},
      {"relative configuration folder is ignored", "rel", "/h", "/h/.config/PennFold"},
      {"empty configuration folder is ignored", "", "/h", "/h/.config/PennFold"},
      {"no configuration folder", nullptr, "/h", "/h/.config/PennFold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hask_test::ScopedEnv config("XDG_CONFIG_HOME", c.config);
    hask_test::ScopedEnv home("HOME", c.home);
    EXPECT_STREQ(c.want, corva_shared_dir());
  }
  // Without a usable HOME the account's own home stands in, never the working folder.
  hask_test::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  for (const char* home : {"relative", "", static_cast<const char*>(nullptr)}) {
    hask_test::ScopedEnv unset("HOME", home);
    const std::string dir = corva_shared_dir();
    EXPECT_TRUE(dir.empty() || dir[0] == '/') << dir;
  }
}

TEST(PreferencesSharedDir, TheSharedFileIsMadeWithItsFoldersOnAFreshAccount) {
  TempDir account;
  hask_test::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  hask_test::ScopedEnv home("HOME", account.path().c_str());
  const std::string folder = account / ".config/PennFold";
  EXPECT_EQ((int)folder.size(), corva_preferences_set_dir(nullptr));
  EXPECT_TRUE(corva_preferences_set("hask.version_seen", "1.4.0"));
  EXPECT_EQ("hask.version_seen=1.4.0\n", hask_test::read(folder + "/corvakit.ini"));
  char value[16];
  corva_preferences_get("hask.version_seen", "", value, sizeof value);
  EXPECT_STREQ("1.4.0", value);
  corva_preferences_set_dir(nullptr);
}

}  // namespace
