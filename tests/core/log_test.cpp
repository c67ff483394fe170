// Tests of the log: the line format, the 256-line ring, cutting of long messages, the per-run file
// and the stderr echo, a run without USERPROFILE, and logging from many threads at once.
// Tests that need the module as at process start run in a fresh copy of the test program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_support.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "test_support.h"

namespace {

// A newline at the end gives no extra empty line, so a caller who cares about the last newline has
// to check for it separately.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits a line into its time stamp ("%8.2f") and the message after the two spaces.
bool parse_line(const std::string& line, double* seconds, std::string* message) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  size_t digits = i;
  while (i < line.size() && isdigit((unsigned char)line[i])) ++i;
  // Needs at least one digit, then a point with room for two decimals. The length test comes
  // before the index so that a short line is refused and not read past its end.
  if (i == digits || i + 3 > line.size() || line[i] != '.') return false;
  if (!isdigit((unsigned char)line[i + 1]) || !isdigit((unsigned char)line[i + 2])) return false;
  if (line.compare(i + 3, 2, "  ") != 0) return false;
  // A third space means the message doesn't start where it should. A line that ends after the two
  // spaces is accepted as an empty message.
  if (line.size() > i + 5 && line[i + 5] == ' ') return false;
  *seconds = std::stod(line.substr(0, i + 3));
  *message = line.substr(i + 5);
  return true;
}

// A line that can't be parsed comes back as a marked text, so the comparison in the caller fails
// and prints the whole line.
std::string message_of(const std::string& line) {
  double seconds;
  std::string message;
  return parse_line(line, &seconds, &message) ? message : "<not a log line: " + line + ">";
}

// Gives "<gone>" for a line the ring doesn't hold, which no real line can equal because those
// begin with a time stamp.
std::string ring_line(int32_t n) {
  char buf[kLogLineBytes];
  if (!hask_log_get(n, buf, sizeof buf)) return "<gone>";
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Line format
// ---------------------------------------------------------------------------------------------

struct LineCase {
  double seconds;
  const char* message;
  const char* line;
};

// GoogleTest finds this by the type of its argument and uses it to name the case in failure
// messages.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class LogLineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineFormat, SecondsInEightColumnsTwoSpacesThenTheMessage) {
  const LineCase& c = GetParam();
  char out[64];
  hask_log_line(out, sizeof out, c.seconds, c.message);
  EXPECT_STREQ(out, c.line);
}

// The time is rounded to two decimals, so 12.3456 becomes 12.35. 99999.99 is the largest that fits
// the eight columns; a longer time moves the message to the right instead of losing digits.
INSTANTIATE_TEST_SUITE_P(Cases, LogLineFormat,
                         ::testing::Values(LineCase{12.3456, "microphone: on", "   12.35  microphone: on"},
                                           LineCase{0.0, "boot: start", "    0.00  boot: start"},
                                           LineCase{0.005, "x", "    0.01  x"},
                                           LineCase{99999.994, "x", "99999.99  x"},
                                           LineCase{123456.789, "x", "123456.79  x"},  // wider, never cut
                                           LineCase{1.0, "", "    1.00  "}));

TEST(LogLine, CutToTheBufferAndTheNumberUsesAPointInAnyLocale) {
  char out[kLogLineBytes];
  std::string long_message(300, 'm');
  int n = hask_log_line(out, sizeof out, 5.0, long_message.c_str());
  // The result is the length of the uncut line, as with snprintf: 8 columns, 2 spaces and 300
  // letters. The buffer holds less, which the next check shows.
  EXPECT_EQ(n, 10 + 300);
  EXPECT_EQ(strlen(out), (size_t)kLogLineBytes - 1);

  hask_test::TempDir dir;
  locale_t comma = core_test::comma_locale(dir.path());
  // The skip comes after the cutting checks, so those run even where no test locale can be built.
  if (!comma) GTEST_SKIP() << "localedef can't build a test locale here";
  {
    core_test::ThreadLocale scope(comma);
    hask_log_line(out, sizeof out, 12.3456, "x");
    EXPECT_STREQ(out, "   12.35  x");
  }
  // Freed after the inner scope has ended, so the thread is no longer using it.
  freelocale(comma);
}

// ---------------------------------------------------------------------------------------------
// The ring (works from any starting count, so it can share a process with other log tests)
// ---------------------------------------------------------------------------------------------

TEST(LogRing, KeepsTheLast256LinesOf300) {
  // Lines are counted from here, because other tests in the same process may have logged before.
  const int32_t base = hask_log_total();
  ULONGLONG t0 = GetTickCount64();
  for (int i = 0; i < 300; ++i) hask_logf("ring: line %d", i);
  ULONGLONG t1 = GetTickCount64();
  const int32_t total = hask_log_total();
  ASSERT_EQ(total, base + 300);

  // 300 lines into 256 places: the first 300 - 256 = 44 are overwritten.
  for (int i = 0; i < 44; ++i) EXPECT_EQ(ring_line(base + i), "<gone>") << "line " << i;
  for (int i = 44; i < 300; ++i) {
    std::string line = ring_line(base + i);
    double seconds;
    std::string message;
    ASSERT_TRUE(parse_line(line, &seconds, &message)) << line;
    EXPECT_EQ(message, "ring: line " + std::to_string(i));
    // Printing with two decimals moves the time by up to 0.005 seconds, so the bounds around the
    // loop get slightly more than that.
    EXPECT_GE(seconds, t0 / 1000.0 - 0.006);
    EXPECT_LE(seconds, t1 / 1000.0 + 0.006);
    // From 99999.995 seconds on, about 27.8 hours, the time rounds to 100000.00 and needs a ninth
    // column.
    if (seconds < 99999.995) {
      EXPECT_EQ(line.find("  ring"), 8u) << "time takes 8 columns";
    }
  }
}

struct GetCase {
  const char* name;
  int64_t offset_from_total;  // the line asked for, relative to the total
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class LogRingRefuses : public ::testing::TestWithParam<GetCase> {};

TEST_P(LogRingRefuses, LinesOutsideTheRing) {
  // More lines than the ring holds, so it has wrapped even when this test runs alone. Line total -
  // 257 was then really written and overwritten; total - 256 is the oldest one left.
  for (int i = 0; i < 260; ++i) hask_logf("ring: fill %d", i);
  const int64_t n = (int64_t)hask_log_total() + GetParam().offset_from_total;
  char buf[kLogLineBytes] = "untouched";
  EXPECT_EQ(hask_log_get((int32_t)n, buf, sizeof buf), 0);
  // A refused read must not touch the caller's buffer.
  EXPECT_STREQ(buf, "untouched");
}

// The case names become part of the test names, where GoogleTest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LogRingRefuses,
                         ::testing::Values(GetCase{"total", 0}, GetCase{"beyond", 1000},
                                           GetCase{"just_overwritten", -257}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogRing, RefusesNegativeNumbersAndCutsToTheCallersBuffer) {
  hask_logf("ring: a line to read back");
  const int32_t last = hask_log_total() - 1;
  char buf[kLogLineBytes];
  EXPECT_EQ(hask_log_get(-1, buf, sizeof buf), 0);
  EXPECT_EQ(hask_log_get(INT32_MIN, buf, sizeof buf), 0);
  // Room for five characters and the terminator, so the line is cut but still counts as read.
  char small[6];
  ASSERT_EQ(hask_log_get(last, small, sizeof small), 1);
  EXPECT_EQ(strlen(small), 5u);
  EXPECT_EQ(std::string(small), ring_line(last).substr(0, 5));
  // With no room even for the terminator, or with no buffer, the read is refused.
  EXPECT_EQ(hask_log_get(last, small, 0), 0);
  EXPECT_EQ(hask_log_get(last, nullptr, 10), 0);
}

TEST(LogRing, LongMessageIsCutTo119BytesOfLine) {
  std::string message = "cut: " + std::string(595, 'x');  // 600 characters
  hask_logf("%s", message.c_str());
  std::string line = ring_line(hask_log_total() - 1);
  ASSERT_EQ(line.size(), (size_t)kLogLineBytes - 1);
  // The length of the kept part depends on the width of the time stamp: with 8 columns, 119 - 10 =
  // 109 bytes of the message remain.
  EXPECT_EQ(line.substr(line.find("  cut: ") + 2), message.substr(0, line.size() - line.find("  cut: ") - 2));
}

// ---------------------------------------------------------------------------------------------
// File and echo (fresh process each: the file is looked for once per run)
// ---------------------------------------------------------------------------------------------

// Points fd 2 at a file for the rest of the child.
bool capture_stderr(const std::string& path) {
  core_test::child_keep_stderr();
  // Anything still buffered has to go to the old target before fd 2 is switched.
  fflush(stderr);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // fd 2 becomes a second handle on the file and stays open when the first is closed below.
  bool ok = dup2(fd, 2) == 2;
  close(fd);
  return ok;
}

TEST(LogFresh, NothingLoggedYet) {
  // In this process other tests may already have filled the ring, so the empty state can be seen
  // only in a fresh one.
  EXPECT_IN_FRESH_PROCESS([] {
    CHILD_CHECK(hask_log_total() == 0);
    char buf[kLogLineBytes];
    CHILD_CHECK(hask_log_get(0, buf, sizeof buf) == 0);
    CHILD_CHECK(hask_log_get(-1, buf, sizeof buf) == 0);
    return 0;
  });
}

// Runs in the child and returns 0 on success. The profile folder and stderr must both be in place
// before the first message, since that is when the log looks for its file.
int file_and_echo(bool folder_exists) {
  hask_test::TempDir home;
  hask_test::ScopedEnv profile("USERPROFILE", home.path().c_str());
  const std::string log_path = home / ".pennfold/hask.log";
  if (folder_exists) {
    CHILD_CHECK(mkdir((home / ".pennfold").c_str(), 0755) == 0);
    CHILD_CHECK(hask_test::write_file(log_path, "the previous run's log\nsecond line\n"));
  }
  CHILD_CHECK(capture_stderr(home / "stderr.txt"));

  // 600 characters, longer than both limits: a message is cut to 511 bytes for the file and
  // stderr, and a line to 119 bytes for the ring.
  const std::string long_message = "cut: " + std::string(595, 'y');
  hask_logf("microphone: %s at %d Hz", "USB", 48000);
  hask_logf("%s", long_message.c_str());
  hask_logf("percent: 100%% done");
  fflush(stderr);

  std::string text, echo;
  CHILD_CHECK(hask_test::read_file(log_path, &text));
  CHILD_CHECK(hask_test::read_file(home / "stderr.txt", &echo));
  // The file replaces the previous run's; every line is the ring's line plus a newline.
  std::vector<std::string> lines = split_lines(text);
  // Three lines and not five: the two from the previous run are gone.
  CHILD_CHECK(lines.size() == 3);
  CHILD_CHECK(text.back() == '\n');
  CHILD_CHECK(message_of(lines[0]) == "microphone: USB at 48000 Hz");
  CHILD_CHECK(message_of(lines[1]) == long_message.substr(0, 511));
  CHILD_CHECK(message_of(lines[2]) == "percent: 100% done");
  // Numbers 0 and 1 are right because this process has logged nothing else.
  CHILD_CHECK(ring_line(0) == lines[0]);
  CHILD_CHECK(ring_line(1) == lines[1].substr(0, kLogLineBytes - 1));
  // stderr gets the message alone.
  CHILD_CHECK(echo == "microphone: USB at 48000 Hz\n" + long_message.substr(0, 511) + "\npercent: 100% done\n");
  return 0;
}

TEST(LogFresh, FileIsCreatedWithItsFolder) { EXPECT_IN_FRESH_PROCESS([] { return file_and_echo(false); }); }

TEST(LogFresh, FileReplacesThePreviousRunsLog) { EXPECT_IN_FRESH_PROCESS([] { return file_and_echo(true); }); }

// Logs once without a usable profile and once with a good one. The folder must still be missing at
// the end, which proves that the first message settled the question for the whole run.
int without_profile(const char* value) {
  hask_test::TempDir later_home;
  hask_test::TempDir scratch;
  CHILD_CHECK(capture_stderr(scratch / "stderr.txt"));
  {
    // The inner scope ends before the good value is set, so the two settings don't overlap.
    hask_test::ScopedEnv profile("USERPROFILE", value);
    hask_logf("boot: first");
  }
  // Set now, but the file was looked for once already.
  hask_test::ScopedEnv profile("USERPROFILE", later_home.path().c_str());
  hask_logf("boot: second");
  fflush(stderr);
  CHILD_CHECK(!hask_test::exists(later_home / ".pennfold"));
  CHILD_CHECK(hask_log_total() == 2);
  CHILD_CHECK(ring_line(0).find("  boot: first") == 8);
  CHILD_CHECK(ring_line(1).find("  boot: second") == 8);
  std::string echo;
  CHILD_CHECK(hask_test::read_file(scratch / "stderr.txt", &echo));
  CHILD_CHECK(echo == "boot: first\nboot: second\n");
  return 0;
}

TEST(LogFresh, UnsetProfileMeansRingAndStderrOnly) {
  EXPECT_IN_FRESH_PROCESS([] { return without_profile(nullptr); });
}

TEST(LogFresh, EmptyProfileMeansRingAndStderrOnly) {
  EXPECT_IN_FRESH_PROCESS([] { return without_profile(""); });
}

TEST(LogFresh, UnwritableFolderMeansNoFileAndNoSecondTry) {
  EXPECT_IN_FRESH_PROCESS([] {
    hask_test::TempDir home;
    hask_test::TempDir scratch;
    CHILD_CHECK(capture_stderr(scratch / "stderr.txt"));
    // ".pennfold" is a plain file, so the log can't be opened under it.
    CHILD_CHECK(hask_test::write_file(home / ".pennfold", "not a folder"));
    hask_test::ScopedEnv profile("USERPROFILE", home.path().c_str());
    hask_logf("boot: first");
    // With the obstacle gone a second try would succeed and make the folder, so its absence below
    // shows that none was made.
    CHILD_CHECK(unlink((home / ".pennfold").c_str()) == 0);
    hask_logf("boot: second");
    CHILD_CHECK(!hask_test::exists(home / ".pennfold"));
    CHILD_CHECK(hask_log_total() == 2);
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Many threads at once
// ---------------------------------------------------------------------------------------------

std::string thread_message(int t, int i) {
  char head[32];
  snprintf(head, sizeof head, "thread: %d line %03d ", t, i);
  // Each thread repeats its own letter, so a piece of another thread's line would stand out. The
  // longest line is 10 + 19 + 60 = 89 bytes, short enough for the ring to keep whole.
  return head + std::string(60, (char)('a' + t));
}

TEST(LogThreaded, RingAndFileShareOneOrderWithoutTornLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string log_path = core_test::home() + "/.pennfold/hask.log";
  const int32_t base = hask_log_total();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) hask_logf("%s", thread_message(t, i).c_str());
    });
  for (auto& th : threads) th.join();
  const int32_t total = hask_log_total();
  ASSERT_EQ(total, base + kThreads * kLines);

  std::string text;
  ASSERT_TRUE(hask_test::read_file(log_path, &text)) << "this program's log file should be " << log_path;
  std::vector<std::string> lines = split_lines(text);
  ASSERT_GE(lines.size(), (size_t)(kThreads * kLines));
  // The file may begin with lines from earlier tests, so the last 1,600 are taken.
  std::vector<std::string> ours(lines.end() - kThreads * kLines, lines.end());

  // Whole lines only, and each thread's lines in the order it wrote them.
  int next[kThreads] = {};
  for (const std::string& line : ours) {
    std::string message = message_of(line);
    int t = -1, i = -1;
    char tail[80] = "";
    ASSERT_EQ(sscanf(message.c_str(), "thread: %d line %d %79s", &t, &i, tail), 3) << "torn line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Threads may mix in any order, but the next line of thread t has to be its message number
    // next[t]. A lost, repeated or swapped line fails here.
    EXPECT_EQ(message, thread_message(t, next[t])) << "torn, mixed or out of order";
    EXPECT_EQ(i, next[t]++);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);

  // The ring holds the file's last 256 lines, in the same order.
  for (int k = 0; k < kLogRingLines; ++k) {
    // The oldest line still held is total - 256. Comparing from there shows that the ring and the
    // file were filled in one common order.
    int32_t n = total - kLogRingLines + k;
    EXPECT_EQ(ring_line(n), ours[ours.size() - kLogRingLines + k].substr(0, kLogLineBytes - 1)) << "line " << n;
  }
}

TEST(LogThreaded, ReadersDuringWritesSeeWholeLines) {
  constexpr int kLines = 2000;
  const int32_t base = hask_log_total();
  std::thread writer([] {
    for (int i = 0; i < kLines; ++i) hask_logf("reader: %04d %s", i, std::string(50, 'r').c_str());
  });
  auto reader_message = [](int i) {
    char head[32];
    snprintf(head, sizeof head, "reader: %04d ", i);
    return head + std::string(50, 'r');
  };
  int checked = 0;
  while (hask_log_total() < base + kLines) {
    int32_t t = hask_log_total();
    for (int32_t n = t - 8; n < t; ++n) {
      // When few lines have been written, the eight newest reach back to lines from before this
      // test.
      if (n < base) continue;
      char buf[kLogLineBytes];
      // The writer may have overwritten the line since the total was read. That is allowed; a line
      // that is returned has to be whole.
      if (!hask_log_get(n, buf, sizeof buf)) continue;
      ASSERT_EQ(message_of(buf), reader_message(n - base));
      ++checked;
    }
  }
  writer.join();
  // With the writer finished, the last eight lines must all be there. They also bring the count to
  // 8 if the loop above never caught a line.
  for (int32_t n = base + kLines - 8; n < base + kLines; ++n) {
    EXPECT_EQ(message_of(ring_line(n)), reader_message(n - base));
    ++checked;
  }
  EXPECT_GE(checked, 8);
}

}  // namespace
