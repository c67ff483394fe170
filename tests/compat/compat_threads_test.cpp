// Tests of the thread half of the Win32-style layer: threads, events, waits, CloseHandle, the
// clocks, one-time initialisation and the UTF-8 / UTF-32 conversions.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "hask_compat.h"

namespace {

// ---- threads ---------------------------------------------------------------------------------

DWORD report_stack_size(LPVOID param) {
  // Runs inside the new thread, because pthread_getattr_np reads the attributes of a live thread.
  // If the query fails, size stays 0 and the test reports a mismatch.
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  *static_cast<size_t*>(param) = size;
  return 0;
}

// Reads the default at run time from a freshly initialised attribute object, since the value
// depends on the system the test runs on.
size_t default_thread_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(CompatThread, StackSizeIsRaisedToTheMinimumAndOtherwiseKept) {
  // Requests below 65536 are expected to come out as 65536. Larger ones are kept: 65537 + 4095 is
  // 69632, which is 17 * 4096, so it is already a whole number of 4 KiB pages.
  struct Case {
    size_t asked;
    size_t expected;  // 0: the system default
  } cases[] = {
      {4096, 65536}, {1, 65536}, {65536, 65536}, {65537 + 4095, 69632}, {1 << 20, 1 << 20}, {0, 0},
  };
  for (const Case& c : cases) {
    // The thread writes through this pointer, so the wait below has to succeed before seen is read
    // or goes out of scope.
    size_t seen = 0;
    HANDLE t = CreateThread(nullptr, c.asked, report_stack_size, &seen, 0, nullptr);
    ASSERT_NE(t, nullptr) << c.asked;
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen, c.expected ? c.expected : default_thread_stack()) << "asked " << c.asked;
    EXPECT_TRUE(CloseHandle(t));
  }
}

// The parameter is the event handle itself, not a pointer to it. The thread blocks until the test
// sets that event, so the test decides when the routine may return.
DWORD wait_then_return(LPVOID param) {
  HANDLE go = param;
  WaitForSingleObject(go, INFINITE);
  return 42;
}

TEST(CompatThread, ExitCodeReadsStillActiveUntilTheRoutineReturns) {
  // The event starts unset and holds the thread inside its routine. Without it the thread could
  // finish first, and the STILL_ACTIVE and WAIT_TIMEOUT checks below would be a race.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, wait_then_return, go, 0, &id);
  ASSERT_NE(t, nullptr);
  // The thread id is the handle value cut to its low 32 bits: a handle of 0x7f1234567890 would
  // give the id 0x34567890.
  EXPECT_EQ(id, (DWORD)(uintptr_t)t);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // A thread handle may be waited on again: the wait never joins or consumes it.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(t));
  CloseHandle(go);
}

// These two flags are globals, not locals passed to the thread, because the thread's handle is
// closed early and the test can't wait for it to end. Locals could be gone while the thread still
// reads them.
std::atomic<int> g_release{0};
std::atomic<int> g_returned{0};

DWORD run_until_released(LPVOID) {
  while (g_release.load() == 0) Sleep(1);
  g_returned.fetch_add(1);
  return 5;
}

TEST(CompatThread, ClosingARunningThreadLetsItFinishAndFreeItself) {
  // Under the leak checker this shows the record is freed by whichever side comes last: here the
  // thread, since the handle is closed while the routine still runs.
  g_release = 0;
  // Both flags are reset before the thread starts, so a repeated run of the test in one process
  // begins from the same state.
  g_returned = 0;
  HANDLE t = CreateThread(nullptr, 0, run_until_released, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // The close has to come before g_release is set. In the other order the thread might already be
  // finished, and the case under test would not occur.
  EXPECT_TRUE(CloseHandle(t));
  g_release = 1;
  // With the handle closed there is nothing left to wait on, so the test polls the counter
  // instead, giving up after 5000 sleeps of 1 ms.
  for (int i = 0; i < 5000 && g_returned.load() == 0; ++i) Sleep(1);
  EXPECT_EQ(g_returned.load(), 1);
  Sleep(10);  // let it leave thread_main before the leak check at exit
}

TEST(CompatThread, NullStartRoutineMakesNoThread) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// ---- events and waits ------------------------------------------------------------------------

TEST(CompatWait, EventStatesAfterZeroWaits) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    // A 0 ms wait reports the state without blocking. The second result shows whether the first
    // wait consumed the signal: a set auto-reset event gives WAIT_OBJECT_0, then WAIT_TIMEOUT.
    DWORD first, second;  // results of two 0 ms waits in a row
  } cases[] = {
      {"unset auto", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"unset manual", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"set auto: the wait clears it", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"set manual: stays set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.name;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.name;
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(CompatWait, SetAndResetEvent) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  // The same unset event with a non-zero timeout, so that the wait has to block and expire instead
  // of just polling.
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(CompatWait, HandlesThatCannotBeWaitedOnOrSetFail) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  struct Case {
    const char* name;
    HANDLE h;
  } cases[] = {{"null", nullptr}, {"invalid", INVALID_HANDLE_VALUE}, {"standard stream", out}, {"pipe end", rd}};
  for (const Case& c : cases) {
    EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED) << c.name;
    // An infinite wait on these handles must fail at once. If one were treated as waitable and
    // unset, the test would hang here instead of reporting a failure.
    EXPECT_EQ(WaitForSingleObject(c.h, INFINITE), WAIT_FAILED) << c.name;
    EXPECT_FALSE(SetEvent(c.h)) << c.name;
    EXPECT_FALSE(ResetEvent(c.h)) << c.name;
    DWORD code = 7;
    EXPECT_FALSE(GetExitCodeThread(c.h, &code)) << c.name;
    EXPECT_FALSE(GetExitCodeProcess(c.h, &code)) << c.name;
  }
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(CloseHandle(out));  // the standard streams are never freed
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
  CloseHandle(rd);
  CloseHandle(wr);
}

TEST(CompatWait, LastErrorIsPerThreadAndNeverClearedBySuccess) {
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA("/no/such/file/anywhere"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(GetFileAttributesA("/"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // 99 differs from the expected 0, so a thread that did not run can't pass for one that read a
  // clean error value.
  DWORD seen = 99;
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    *static_cast<DWORD*>(p) = GetLastError();
    // Changes the new thread's own error value. The last check of the test would see 5 if the two
    // threads shared one.
    SetLastError(5);
    return 0;
  }, &seen, 0, nullptr);
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Two threads waiting on one auto-reset event; every SetEvent releases exactly one of them.
struct Waiters {
  // Both fields are shared by the waiting threads, so the tests keep this object alive until those
  // threads have been waited for.
  HANDLE event;
  std::atomic<int> passed{0};
};

DWORD wait_once(LPVOID p) {
  auto* w = static_cast<Waiters*>(p);
  // The 10 second limit turns a missed wake-up into a count that is too low, instead of a hang.
  if (WaitForSingleObject(w->event, 10000) == WAIT_OBJECT_0) w->passed.fetch_add(1);
  return 0;
}

// Polls for about five seconds at least before giving up. The final load catches an increment made
// during the last sleep. A count above want also returns true, so a caller that needs an exact
// number has to check it separately.
bool wait_for_count(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 5000 && n.load() < want; ++i) Sleep(1);
  return n.load() >= want;
}

TEST(CompatWaitThreaded, AutoResetEventReleasesOneWaiterPerSet) {
  Waiters w;
  w.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE a = CreateThread(nullptr, 0, wait_once, &w, 0, nullptr);
  HANDLE b = CreateThread(nullptr, 0, wait_once, &w, 0, nullptr);
  Sleep(20);  // let both reach the wait
  SetEvent(w.event);
  // The first signal must be consumed before the second SetEvent. Setting an auto-reset event that
  // is already set adds nothing, so two quick sets could release one waiter and leave the other to
  // time out.
  ASSERT_TRUE(wait_for_count(w.passed, 1));
  // Gives the second waiter time to slip through wrongly; without this pause the exact count below
  // could be read too early to notice.
  Sleep(50);
  EXPECT_EQ(w.passed.load(), 1) << "one SetEvent released both waiters";
  // This wait would itself take a leftover signal, so it is placed before the second SetEvent, not
  // after it.
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT) << "the released waiter must have cleared it";
  SetEvent(w.event);
  EXPECT_TRUE(wait_for_count(w.passed, 2));
  EXPECT_EQ(WaitForSingleObject(a, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 10000), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(w.event);
}

TEST(CompatWaitThreaded, ManualResetEventReleasesEveryWaiter) {
  Waiters w;
  w.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, wait_once, &w, 0, nullptr));
  Sleep(20);
  SetEvent(w.event);
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  // The threads have ended by now, so the count is final and no polling is needed.
  EXPECT_EQ(w.passed.load(), 4);
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_OBJECT_0);
  CloseHandle(w.event);
}

TEST(CompatWaitThreaded, TimedWaitWakesWhenSetFromAnotherThread) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    Sleep(20);
    // The event handle is passed directly as the thread parameter.
    SetEvent(p);
    return 0;
  }, e, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  // The main thread can wake while the setter is still inside SetEvent, so the setter must end
  // before the event is closed.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(CompatWaitThreaded, ThreadWaitedFromSeveralThreads) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE worker = CreateThread(nullptr, 0, wait_then_return, go, 0, nullptr);
  struct Ctx {
    HANDLE worker;
    std::atomic<int> ok{0};
  } ctx{worker};
  // A lambda without captures converts to the plain function pointer CreateThread takes, so its
  // state has to travel through the parameter.
  auto watcher = [](LPVOID p) -> DWORD {
    auto* c = static_cast<Ctx*>(p);
    if (WaitForSingleObject(c->worker, 10000) == WAIT_OBJECT_0) c->ok.fetch_add(1);
    return 0;
  };
  HANDLE w1 = CreateThread(nullptr, 0, watcher, &ctx, 0, nullptr);
  HANDLE w2 = CreateThread(nullptr, 0, watcher, &ctx, 0, nullptr);
  // The watchers may reach their wait before or after the worker ends. Both orders must succeed,
  // since a finished thread stays signalled.
  SetEvent(go);
  WaitForSingleObject(w1, INFINITE);
  WaitForSingleObject(w2, INFINITE);
  EXPECT_EQ(ctx.ok.load(), 2);
  DWORD code = 0;
  GetExitCodeThread(worker, &code);
  EXPECT_EQ(code, 42u);
  // The worker handle is closed after both watchers have ended, because they wait on it.
  for (HANDLE h : {w1, w2, worker, go}) CloseHandle(h);
}

// ---- one-time initialisation -------------------------------------------------------------------

std::atomic<int> g_once_runs{0};
// Neither this nor the run counter is reset: once done, the state stays done and the counter stays
// 1, so the test also holds when repeated in one process.
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

// Checks that the once object, the parameter and the null context arrive unchanged from the
// InitOnceExecuteOnce call.
BOOL count_once(INIT_ONCE* once, LPVOID param, LPVOID* context) {
  EXPECT_EQ(once, &g_once);
  EXPECT_EQ(param, &g_once_runs);
  EXPECT_EQ(context, nullptr);
  Sleep(10);  // widen the window in which a second caller could slip in
  g_once_runs.fetch_add(1);
  return TRUE;
}

TEST(CompatOnceThreaded, RunsOnceAcrossThreadsAndCallersSeeItDone) {
  auto caller = [](LPVOID) -> DWORD {
    InitOnceExecuteOnce(&g_once, count_once, &g_once_runs, nullptr);
    // The thread's exit code carries the verdict. A caller that returned early would see 0 runs
    // and a double run would show 2; both give exit code 0.
    return g_once_runs.load() == 1 ? 1 : 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 6; ++i) threads.push_back(CreateThread(nullptr, 0, caller, nullptr, 0, nullptr));
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u) << "a caller returned before the function had run";
    CloseHandle(t);
  }
  // A later call on a finished object still reports success, without running the function again.
  EXPECT_TRUE(InitOnceExecuteOnce(&g_once, count_once, &g_once_runs, nullptr));
  EXPECT_EQ(g_once_runs.load(), 1);
}

// ---- clocks ----------------------------------------------------------------------------------

TEST(CompatClock, CountersAdvanceInNanosecondsAndMilliseconds) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000000LL);
  // The tick readings enclose the counter readings, so they span at least the same 15 ms. Rounding
  // down to whole milliseconds can't lose one: 100.9 and 115.9 read as 100 and 115.
  ULONGLONG t0 = GetTickCount64();
  QueryPerformanceCounter(&a);
  Sleep(15);
  QueryPerformanceCounter(&b);
  ULONGLONG t1 = GetTickCount64();
  EXPECT_GE(b.QuadPart - a.QuadPart, 15000000LL);
  EXPECT_GE(t1 - t0, 15u);
  // Both read the same clock: the tick count is the counter in whole milliseconds.
  EXPECT_NEAR((double)(b.QuadPart / 1000000), (double)t1, 1000.0);
}

TEST(CompatClock, FiletimeConversions) {
  EXPECT_EQ(hask_filetime_from_unix(0, 0), 116444736000000000ULL);
  // FILETIME counts units of 100 ns, so one second adds 10000000 and 999999999 ns adds 9999999,
  // the last 99 ns being dropped.
  EXPECT_EQ(hask_filetime_from_unix(1, 999999999), 116444736000000000ULL + 10000000 + 9999999);
  struct Case {
    // The ns values are multiples of 100, so the round trip is exact. In the case before 1970 the
    // seconds are negative but ns still counts forward: -86400 s and 500 ns become
    // 116444736000000000 - 864000000000 + 5.
    int64_t s, ns;
  } cases[] = {{0, 0}, {1700000000, 123456700}, {4102444800, 999999900}, {-86400, 500}};
  for (const Case& c : cases) {
    int64_t s = -1, ns = -1;
    hask_filetime_to_unix(hask_filetime_from_unix(c.s, c.ns), &s, &ns);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ns, c.ns);
  }
  // Sub-100 ns parts are truncated, as FILETIME can't hold them.
  int64_t s, ns;
  // 199 ns is one whole unit of 100 ns, so 100 comes back.
  hask_filetime_to_unix(hask_filetime_from_unix(5, 199), &s, &ns);
  EXPECT_EQ(ns, 100);

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  ULONGLONG v = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
  hask_filetime_to_unix(v, &s, &ns);
  EXPECT_NEAR((double)s, (double)time(nullptr), 5.0);
}

// ---- text conversion -------------------------------------------------------------------------

std::vector<uint32_t> decode(const std::string& bytes, int length) {
  // These inputs give at most one code point per byte, so this size is enough even when each bad
  // byte becomes its own replacement.
  std::vector<wchar_t> out(bytes.size() + 2);
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), length, out.data(), (int)out.size());
  return std::vector<uint32_t>(out.begin(), out.begin() + n);
}

TEST(CompatText, Utf8ToCodePoints) {
  struct Case {
    const char* name;
    // Each byte that can't be decoded gives one U+FFFD, and decoding resumes at the next byte: E2
    // 61 AC becomes FFFD, 'a', FFFD. Some literals are split in two because a hex escape would
    // otherwise swallow a following letter such as A.
    std::string bytes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"ascii", "ab", {'a', 'b'}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"lead cut short by the length", "\xE2\x82", {0xFFFD, 0xFFFD}},
      {"stray continuation", "\x80z", {0xFFFD, 'z'}},
      {"invalid lead", "\xF8\xFF", {0xFFFD, 0xFFFD}},
      {"lead before ascii keeps the ascii", "\xC3" "A", {0xFFFD, 'A'}},
      {"three-byte lead with a bad middle", "\xE2" "a\xAC", {0xFFFD, 'a', 0xFFFD}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, (int)c.bytes.size()), c.expected) << c.name;
}

TEST(CompatText, Utf8LengthsAndCapacity) {
  // A negative length converts and counts the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
  // Three elements hold "ab" and its terminator exactly, while "abc" would need four.
  wchar_t out[3];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0) << "no room for the terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, out, 3), 3);
  EXPECT_EQ(out[2], L'\0');
}

TEST(CompatText, CodePointsToUtf8) {
  struct Case {
    // 0x7FF is the largest value that fits two bytes. 0x110000 is one past the last code point, so
    // it and -1 are written as EF BF BD, the UTF-8 form of U+FFFD.
    std::vector<wchar_t> text;
    std::string expected;
  } cases[] = {
      {{L'a'}, "a"},
      {{0x7FF}, "\xDF\xBF"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0x1F600}, "\xF0\x9F\x98\x80"},
      {{(wchar_t)0x110000}, "\xEF\xBF\xBD"},
      {{(wchar_t)-1}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    char out[16] = {};
    // Starts as TRUE so that the check below proves the call wrote FALSE, even for the inputs that
    // were replaced.
    BOOL used = TRUE;
    int n = WideCharToMultiByte(CP_UTF8, 0, c.text.data(), (int)c.text.size(), out, sizeof out, nullptr, &used);
    // With an explicit length the result counts no terminator, so the string is built from exactly
    // n bytes.
    EXPECT_EQ(std::string(out, (size_t)n), c.expected);
    EXPECT_FALSE(used);
    // A null buffer of size 0 asks for the length alone, which must match what the real conversion
    // wrote.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.text.data(), (int)c.text.size(), nullptr, 0, nullptr, nullptr), n);
  }
}

TEST(CompatText, CodePointsToUtf8CapacityAndW2u) {
  const wchar_t text[] = {0x1F600, L'x', 0};
  char out[8];
  // The text needs 4 bytes for U+1F600, 1 for x and 1 for the terminator: 5 is one short and 6
  // fits exactly. A capacity of 3 can't hold even the first sequence.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 5, nullptr, nullptr), 0) << "terminator doesn't fit";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 6, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80x");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 3, nullptr, nullptr), 0) << "a sequence is never cut";

  // Filled beforehand so that an empty result proves w2u wrote to it. "abcd" needs 5 bytes with
  // its terminator and the buffer has 4.
  char small[4] = "zzz";
  w2u(L"abcd", small, sizeof small);
  EXPECT_STREQ(small, "") << "a text that doesn't fit gives an empty output, never a cut one";
  w2u(nullptr, small, sizeof small);
  EXPECT_STREQ(small, "");
  // The t is not a hex digit, so it ends the first escape. The output takes 2 + 1 + 2 bytes and a
  // terminator, which fits in 8.
  w2u(L"\x00e9t\x00e9", out, sizeof out);
  EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
}

}  // namespace
