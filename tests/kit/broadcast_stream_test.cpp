// Tests of the broadcast station's own rules, in this process: the listener queue's drop and pong
// order, the audio thread's push into the ring (overflow drops the whole push and marks it), the
// resampler's frame count, the session-ID folder, and a sender thread that outlives its stop and
// its record. The wire itself is tested by a separate listener (broadcast_client_test.py).
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pfstream.h"
#include "pfstream_internal.h"
#include "test_support.h"
#include "test_support_net.h"

namespace {

// A listener with a queue; each queued frame is tagged by its first payload byte.
struct QueueFixture : ::testing::Test {
  std::vector<uint8_t> store = std::vector<uint8_t>((size_t)PFSTREAM_QUEUE_FRAMES * PF_AUDIO_BYTES);
  PfStreamListener l{};
  void SetUp() override { l.queue = store.data(); }
  void put(uint8_t tag) {
    uint8_t f[16] = {};
    pf_put_header(f, 8, PF_STATE);
    f[8] = tag;
    pfstream_queue_append(&l, f, sizeof f);
  }
  void pong(uint8_t tag) {
    uint8_t ping[8] = {tag};
    uint8_t p[PF_PONG_BYTES];
    pf_pong_frame(p, ping, 0, 0);
    pfstream_queue_pong(&l, p);
  }
  // The tags in queue order; a pong shows as 1000 + its tag.
  std::vector<int> tags() const {
    std::vector<int> out;
    for (int i = 0; i < l.count; i++) {
      const int at = (l.head + i) % PFSTREAM_QUEUE_FRAMES;
      const uint8_t* f = l.queue + (size_t)at * PF_AUDIO_BYTES;
      out.push_back(f[7] == PF_PONG ? 1000 + f[8] : f[8]);
    }
    return out;
  }
};

TEST_F(QueueFixture, FullQueueDropsHeadOrTheFrameBehindAPartlySentHead) {
  for (int i = 0; i < PFSTREAM_QUEUE_FRAMES; i++) put((uint8_t)i);
  put(50);  // nothing sent: the head goes
  EXPECT_EQ(tags().front(), 1);
  EXPECT_EQ(tags().back(), 50);
  EXPECT_EQ(l.count, PFSTREAM_QUEUE_FRAMES);
  l.sent = 3;  // the head is partly out: it stays, the one behind it goes
  put(51);
  const auto t = tags();
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 3);
  EXPECT_EQ(t.back(), 51);
  EXPECT_EQ(l.count, PFSTREAM_QUEUE_FRAMES);
}

TEST_F(QueueFixture, PongsGoAheadOfFramesNotStarted) {
  put(1);
  put(2);
  pong(7);
  EXPECT_EQ(tags(), (std::vector<int>{1007, 1, 2}));
  l = PfStreamListener{};
  l.queue = store.data();
  put(1);
  put(2);
  l.sent = 5;  // two pings while the head is half sent
  pong(7);
  pong(8);
  EXPECT_EQ(tags(), (std::vector<int>{1, 1008, 1007, 2}));
  EXPECT_EQ(l.sent, 5);
  for (int i = 0; i < 60; i++) put(9);
  pong(3);  // a full queue loses its last frame for the pong
  EXPECT_EQ(l.count, PFSTREAM_QUEUE_FRAMES);
  EXPECT_EQ(tags()[1], 1003);
}

struct StationFixture : ::testing::Test {
  static PfStream s;
  void SetUp() override {
    ASSERT_EQ(pfstream_init(&s, "hask", "Hask", "monitor", "in", 0, ""), 0);
    s.running.store(1);  // pushes are taken; no thread reads the ring
  }
  void TearDown() override {
    s.running.store(0);
    pfstream_destroy(&s);
  }
};
PfStream StationFixture::s;

TEST_F(StationFixture, PushFillsTheRingAndAFullRingDropsTheWholePush) {
  std::vector<float> lr(2 * 48000, 0.25f);
  pfstream_push(&s, lr.data(), 48000);
  pfstream_push(&s, lr.data(), 40000);
  EXPECT_EQ(s.core->written.load(), 88000u);
  EXPECT_EQ(s.core->overflow.load(), 0);
  pfstream_push(&s, lr.data(), 8001);  // one frame more than the ring holds
  EXPECT_EQ(s.core->written.load(), 88000u);
  EXPECT_EQ(s.core->overflow.load(), 1);
  EXPECT_EQ(s.core->written_at_last_push.load(), 48000u);
  pfstream_push(&s, lr.data(), 8000);
  EXPECT_EQ(s.core->written.load(), 96000u);
  s.running.store(0);
  pfstream_push(&s, lr.data(), 1);
  EXPECT_EQ(s.core->written.load(), 96000u) << "an off-air station takes nothing";
}

TEST_F(StationFixture, ResamplesToTheTimelineRate) {
  const struct {
    double rate;
    int block;
    int pushes;
    uint64_t want;
  } cases[] = {{44100, 441, 100, 48000}, {96000, 960, 50, 24000}, {48000.5, 480, 10, 4800}, {0, 480, 3, 1440}};
  for (const auto& c : cases) {
    TearDown();  // a fresh station for each rate
    SetUp();
    std::vector<float> lr((size_t)c.block * 2);
    for (int p = 0; p < c.pushes; p++) {
      for (int i = 0; i < c.block; i++) lr[2 * i] = lr[2 * i + 1] = (float)std::sin(0.01 * (p * c.block + i));
      pfstream_push_rate(&s, lr.data(), c.block, c.rate);
      s.core->taken.store(s.core->written.load());
    }
    EXPECT_NEAR((double)s.core->written.load(), (double)c.want, 1.0) << c.rate;
  }
}

// The sender thread held inside a signal handler until the test lets it go: it stands for a thread
// blocked in a write (of the log to a full pipe, say) for longer than stop waits.
sem_t g_release;
std::atomic<int> g_held{0};
void hold_here(int) {
  g_held.store(1);
  while (sem_wait(&g_release) != 0) {
  }
}

// Stop gives up on a stuck sender after 2 s and the caller frees its record; the thread, let go,
// still says bye to its listener and closes its port, touching only what it holds (the sanitizer
// build reports any read of the freed record).
TEST(PfStreamStuckSender, OutlivesStopAndTheRecordItCameFrom) {
  ASSERT_EQ(0, sem_init(&g_release, 0, 0));
  struct sigaction hold {}, before {};
  hold.sa_handler = hold_here;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &hold, &before));

  auto* s = new PfStream;
  ASSERT_EQ(0, pfstream_init(s, "hask", "Hask", "monitor", "in", 0, ""));
  ASSERT_EQ(0, pfstream_start(s));
  const uint16_t port = s->port;
  const int fd = hask_test::dial_loopback(port);
  ASSERT_GE(fd, 0);
  char text[256];
  uint8_t frame[300];
  const size_t len = pf_frame_text(frame, sizeof frame, PF_SUBSCRIBE, text,
                                   pf_subscribe_text(text, sizeof text, "test", "Ear", "here", false));
  ASSERT_EQ((ssize_t)len, send(fd, frame, len, MSG_NOSIGNAL));
  ASSERT_TRUE(hask_test::wait_until([&] { return pfstream_listener_count(s) == 1; }, 3000));

  ASSERT_EQ(0, pthread_kill(s->thread.native_handle(), SIGUSR1));
  ASSERT_TRUE(hask_test::wait_until([] { return g_held.load() == 1; }, 3000));
  const auto t0 = std::chrono::steady_clock::now();
  pfstream_stop(s);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(PFSTREAM_STOP_MS));
  EXPECT_FALSE(s->running.load());
  EXPECT_EQ(0, pfstream_listener_count(s)) << "off the air, whatever the thread last counted";
  EXPECT_EQ(-1, pfstream_start(s)) << "a start refuses while the last run's thread goes on";
  pfstream_destroy(s);
  delete s;

  sem_post(&g_release);
  const std::vector<int> types = hask_test::stream_frame_types(fd, 3000);
  close(fd);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(PF_HELLO, types.front());
  EXPECT_EQ(PF_BYE, types.back()) << "the thread went on to its end";
  EXPECT_TRUE(hask_test::wait_until([&] {
    const int again = hask_test::dial_loopback(port);
    if (again >= 0) close(again);
    return again < 0;
  }, 3000)) << "and closed its port";
  usleep(50 * 1000);  // its last step, letting go of what it held, follows the close at once
  sigaction(SIGUSR1, &before, nullptr);
  sem_destroy(&g_release);
}

TEST(PfStreamSidDir, FollowsAppdataOrTheWorkingFolder) {
  hask_test::TempDir dir;
  char out[512];
  {
    hask_test::ScopedEnv env("APPDATA", dir.path().c_str());
    EXPECT_TRUE(pfstream_default_sid_dir(out, sizeof out));
    EXPECT_EQ(std::string(out), dir / "PennFold");
    EXPECT_TRUE(hask_test::exists(dir / "PennFold"));
  }
  hask_test::ScopedEnv env("APPDATA", "");
  EXPECT_TRUE(pfstream_default_sid_dir(out, sizeof out));
  EXPECT_STREQ(out, ".");
}

}  // namespace
