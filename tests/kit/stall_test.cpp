// Tests of the stall watchdog: steady frames write nothing; a blocked test thread on screen gives
// one report with its stack (named functions of this file among the frames) and one "ran again"
// line; time off screen never counts; the default threshold; bad log paths; the 64-address cap;
// a thread that can't take the signal. Test thread (the watched one) plus the watchdog thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corva_window.h"
#include "corva_window_stall.h"
#include "test_support.h"

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Blocks the calling thread for `seconds` however often the watchdog's signal cuts the sleep.
// Kept out of line, with work after the call, so it keeps a frame of its own on the stack.
// nanosleep rather than clock_nanosleep: the thread sanitizer delivers a signal at once only inside
// the calls it treats as blocking, and nanosleep is one of them.
__attribute__((noinline)) void stall_test_block_here(double seconds) {
  const double end = now_s() + seconds;
  for (double left = seconds; left > 0; left = end - now_s()) {
    timespec ts;
    ts.tv_sec = (time_t)left;
    ts.tv_nsec = (long)((left - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
  }
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void stall_test_outer(double seconds) {
  stall_test_block_here(seconds);
  asm volatile("" ::: "memory");
}

// Recurses `depth` frames deep, then blocks.
__attribute__((noinline)) int stall_test_deep(int depth, double seconds) {
  if (depth == 0) {
    stall_test_block_here(seconds);
    return 0;
  }
  const int r = stall_test_deep(depth - 1, seconds) + 1;
  asm volatile("" ::: "memory");
  return r;
}

struct Report {
  std::string header;
  double stalled = -1;  // the header's seconds
  std::vector<std::string> frames;
  double ran_again = -1;
};

// Splits the log into reports; a line of neither kind fails the test.
std::vector<Report> parse(const std::string& text) {
  std::vector<Report> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    char when[64];
    double secs = 0;
    if (line.rfind("== stall ", 0) == 0) {
      Report r;
      r.header = line;
      if (sscanf(line.c_str(), "== stall %*d-%*d-%*d %63[0-9:] (no frame for %lf s)", when, &secs) == 2) {
        r.stalled = secs;
      }
      out.push_back(r);
    } else if (line.rfind("  ", 0) == 0 && !out.empty()) {
      out.back().frames.push_back(line);
    } else if (sscanf(line.c_str(), "(ran again after %lf s)", &secs) == 1 && !out.empty()) {
      out.back().ran_again = secs;
    } else if (!line.empty()) {
      ADD_FAILURE() << "unexpected log line: " << line;
    }
  }
  return out;
}

class StallThreaded : public ::testing::Test {
 protected:
  void TearDown() override { corva__stall_stop(stall_); }

  void start(bool on_screen, float threshold) {
    stall_ = corva__stall_start(log_.c_str(), on_screen, threshold);
    ASSERT_NE(stall_, nullptr);
  }
  // Frames every 16 ms for `seconds`, or until the log holds `until` (when not empty).
  bool frames_for(double seconds, const std::string& until = "") {
    const double end = now_s() + seconds;
    while (now_s() < end) {
      corva__stall_bump(stall_);
      if (!until.empty() && log().find(until) != std::string::npos) return true;
      stall_test_block_here(0.016);
    }
    return until.empty();
  }
  std::string log() const { return hask_test::read(log_); }

  hask_test::TempDir dir_;
  std::string log_ = dir_ / "stall.log";
  CorvaStall* stall_ = nullptr;
};

TEST_F(StallThreaded, SteadyFramesWriteNothing) {
  start(true, 0.7f);
  frames_for(1.5);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(corva__stall_count(stall_), 0u);
}

TEST_F(StallThreaded, BlockedThreadGivesOneReportWithItsStackAndOneRanAgainLine) {
  start(true, 0.7f);
  frames_for(0.2);
  stall_test_outer(3.0);
  ASSERT_TRUE(frames_for(5.0, "(ran again")) << log();
  const std::vector<Report> reports = parse(log());
  ASSERT_EQ(reports.size(), 1u) << log();
  EXPECT_EQ(corva__stall_count(stall_), 1u);
  const Report& r = reports[0];
  EXPECT_GE(r.stalled, 0.7) << r.header;
  EXPECT_LT(r.stalled, 2.0) << r.header;
  EXPECT_GT(r.ran_again, 2.8);
  EXPECT_LT(r.ran_again, 6.0);
  ASSERT_FALSE(r.frames.empty());
  bool named = false;
  for (const std::string& f : r.frames) {
    named = named || f.find("stall_test_outer") != std::string::npos;
    // Every line names an image and either a symbol and offset or an offset into the image.
    EXPECT_NE(f.find('!'), std::string::npos) << f;
  }
  EXPECT_TRUE(named) << log();
}

// A threshold not above 0 is 0.7 s: a 1.5 s block is reported a little after 0.7 s.
TEST_F(StallThreaded, ThresholdNotAboveZeroActsAsPointSeven) {
  for (float threshold : {0.0f, -2.0f}) {
    SCOPED_TRACE(threshold);
    hask_test::TempDir here;
    log_ = here / "stall.log";
    start(true, threshold);
    frames_for(0.2);
    stall_test_block_here(1.5);
    ASSERT_TRUE(frames_for(4.0, "(ran again")) << log();
    const std::vector<Report> reports = parse(log());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GE(reports[0].stalled, 0.7);
    EXPECT_LT(reports[0].stalled, 1.4);
    corva__stall_stop(stall_);
    stall_ = nullptr;
  }
}

// A window that is not shown, hidden or minimised never reports; once back on screen the count
// starts from there (the report says well under the time spent off screen plus on).
TEST_F(StallThreaded, OffScreenTimeNeverCounts) {
  struct Case {
    const char* name;
    bool shown, hidden, minimised;
  };
  const Case cases[] = {{"not shown", false, false, false}, {"hidden", true, true, false}, {"minimised", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hask_test::TempDir here;
    const std::string path = here / "stall.log";
    CorvaWindow win{};
    win.native_window = &win;  // stands for a window: the watchdog never uses it
    win.shown = c.shown;
    win.hidden = c.hidden;
    win.minimised = c.minimised;
    ASSERT_TRUE(corva_window_stall_watch(&win, path.c_str(), 0.7f));
    stall_ = win.stall;
    corva__stall_bump(win.stall);
    stall_test_block_here(1.5);
    EXPECT_EQ(corva_window_stalls(&win), 0u);
    win.shown = true;
    win.hidden = false;
    win.minimised = false;
    corva__window_stall_sync(&win);
    stall_test_block_here(1.2);
    log_ = path;
    ASSERT_TRUE(frames_for(4.0, "(ran again")) << log();
    const std::vector<Report> reports = parse(log());
    ASSERT_EQ(reports.size(), 1u) << log();
    EXPECT_GE(reports[0].stalled, 0.7);
    EXPECT_LT(reports[0].stalled, 1.45);  // off-screen time would make it 2.2 or more
    EXPECT_EQ(corva_window_stalls(&win), 1u);
    corva__stall_stop(win.stall);
    stall_ = nullptr;
  }
}

TEST_F(StallThreaded, BadPathsAndRecordsStartNoWatchdog) {
  const std::string file_under_file = log_ + "/x.log";
  ASSERT_TRUE(hask_test::write_file(log_, ""));
  const char* bad[] = {nullptr, "", "/nonexistent-hask-folder/stall.log", dir_.path().c_str(), file_under_file.c_str()};
  for (const char* path : bad) {
    SCOPED_TRACE(path ? path : "(null)");
    EXPECT_EQ(corva__stall_start(path, true, 0.7f), nullptr);
    CorvaWindow win{};
    win.native_window = &win;
    EXPECT_FALSE(corva_window_stall_watch(&win, path, 0.7f));
    EXPECT_EQ(win.stall, nullptr);
  }
  // An offscreen record has no native window; a record with a watchdog keeps its only one.
  CorvaWindow offscreen{};
  offscreen.shown = true;
  EXPECT_FALSE(corva_window_stall_watch(&offscreen, log_.c_str(), 0.7f));
  EXPECT_FALSE(corva_window_stall_watch(nullptr, log_.c_str(), 0.7f));
  CorvaWindow win{};
  win.native_window = &win;
  ASSERT_TRUE(corva_window_stall_watch(&win, log_.c_str(), 0.7f));
  CorvaStall* first = win.stall;
  EXPECT_FALSE(corva_window_stall_watch(&win, log_.c_str(), 0.7f));
  EXPECT_EQ(win.stall, first);
  corva__stall_stop(win.stall);
  EXPECT_EQ(corva_window_stalls(nullptr), 0u);
  EXPECT_EQ(corva__stall_count(nullptr), 0u);
}

// A log path too long for the record is refused whole: cut, it would name another file.
TEST_F(StallThreaded, OverlongPathIsRefusedNotCut) {
  std::string path = dir_.path();
  while (path.size() < 800) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  }
  path += "/" + std::string(1023 - path.size() - 1, 'f');
  const std::string cut = path;  // what a cut at 1,023 bytes would leave
  path += ".log";
  ASSERT_EQ(cut.size(), 1023u);
  stall_ = corva__stall_start(path.c_str(), true, 0.7f);
  EXPECT_EQ(stall_, nullptr);
  EXPECT_FALSE(hask_test::exists(cut));
}

TEST_F(StallThreaded, DeepStackGivesSixtyFourLines) {
  start(true, 0.7f);
  frames_for(0.2);
  stall_test_deep(100, 1.5);
  ASSERT_TRUE(frames_for(4.0, "(ran again")) << log();
  const std::vector<Report> reports = parse(log());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frames.size(), 64u) << log();
  int deep = 0;
  for (const std::string& f : reports[0].frames) deep += f.find("stall_test_deep") != std::string::npos;
  EXPECT_GE(deep, 60) << log();
}

// With the signal blocked the thread can't be looked at: the report is its header alone, and the
// signal that arrives once unblocked is ignored.
TEST_F(StallThreaded, ThreadThatCantTakeTheSignalGivesHeaderOnly) {
  sigset_t rt, old;
  sigemptyset(&rt);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&rt, s);
  start(true, 0.7f);
  frames_for(0.2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &rt, &old), 0);
  stall_test_block_here(1.8);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
  ASSERT_TRUE(frames_for(4.0, "(ran again")) << log();
  const std::vector<Report> reports = parse(log());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].frames.empty()) << log();
  EXPECT_GE(reports[0].stalled, 0.7);
}

}  // namespace
