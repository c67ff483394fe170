// Threaded tests of the capture engine (also run under ThreadSanitizer): hooks replaced while a
// thread runs the callback, and a recording session where the main thread steers the engine and
// reads its views while the callback runs and the grow thread keeps the tape backed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "corva_thread.h"
#include "engine_fixture.h"

using namespace engine_test;

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Hook pairs
// ---------------------------------------------------------------------------------------------

struct Tag {
  int id;
};
std::atomic<int64_t> g_mismatches{0};
std::atomic<int64_t> g_hook_calls{0};

void check(void* user, int id) {
  if (!user || static_cast<Tag*>(user)->id != id) g_mismatches.fetch_add(1);
  g_hook_calls.fetch_add(1, std::memory_order_relaxed);
}

template <int N>
void lib_player(void* user, float*, float*, int, double) { check(user, N); }
template <int N>
void in_add(void* user, float*, float*, int, double) { check(user, N); }
template <int N>
int in_ch(void* user, float**, int, int, double) {
  check(user, N);
  return 1;
}
template <int N>
void in_fx(void* user, float*, float*, int, double) { check(user, N); }
template <int N>
void tap(void* user, const float*, int, unsigned) { check(user, N); }
template <int N>
int source(void* user, float*, float*, int, int) {
  check(user, N);
  return 0;
}

template <int N>
void install(HaskEngine* e, Tag* tag) {
  hask_engine_set_lib_player(lib_player<N>, tag);
  hask_engine_set_in_add(in_add<N>, tag);
  hask_engine_set_in_ch_fx(in_ch<N>, tag);
  hask_engine_set_in_fx(in_fx<N>, tag);
  hask_engine_set_tap(e, tap<N>, tag);
  hask_engine_set_capture_source(e, source<N>, tag);
}

void remove_all(HaskEngine* e) {
  hask_engine_set_lib_player(nullptr, nullptr);
  hask_engine_set_in_add(nullptr, nullptr);
  hask_engine_set_in_ch_fx(nullptr, nullptr);
  hask_engine_set_in_fx(nullptr, nullptr);
  hask_engine_set_tap(e, nullptr, nullptr);
  hask_engine_set_capture_source(e, nullptr, nullptr);
}

// Every call the callback makes while hooks are swapped under it sees a function with its own
// user pointer, never one of another pair.
TEST(EngineThreaded, HookPairsStayMatchedWhileReplacedUnderARunningCallback) {
  Engine eng;
  Tag tags[3] = {{0}, {1}, {2}};
  g_mismatches.store(0);
  g_hook_calls.store(0);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> blocks{0};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    const Signal s = Signal().tone(64, 0.1f);
    std::vector<float> out(128);
    while (!stop.load()) {
      pa_callback(s.lr.data(), out.data(), 64, nullptr, 0, eng.get());
      blocks.fetch_add(1);
    }
  });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (int round = 0; (round < 3000 || blocks.load() < 2000) && Clock::now() < deadline; round++) {
    switch (round % 4) {
      case 0: install<0>(eng.get(), &tags[0]); break;
      case 1: install<1>(eng.get(), &tags[1]); break;
      case 2: install<2>(eng.get(), &tags[2]); break;
      default: remove_all(eng.get()); break;
    }
  }
  stop.store(true);
  audio.join();
  remove_all(eng.get());
  EXPECT_EQ(0, g_mismatches.load());
  EXPECT_GT(g_hook_calls.load(), 1000);
  EXPECT_GE(blocks.load(), 2000);
}

// ---------------------------------------------------------------------------------------------
// A session with every thread at work
// ---------------------------------------------------------------------------------------------

TEST(EngineThreaded, RecordsWhileTheMainThreadSteersAndReadsAndTheTapeGrows) {
  auto e = std::make_unique<HaskEngine>();
  ASSERT_EQ(0, hask_engine_init(e.get(), 256, nullptr, 0, 0, 60.0, 48000));
  detach_stream(e.get());                    // the audio thread below plays the device
  ASSERT_EQ(0, hask_engine_start(e.get()));  // grow thread running
  e->threshold.store(0.1f);
  e->pre_roll.store(2400);
  e->look_back.store(9600);
  e->post_roll.store(2400);
  e->monitor.store(1);
  e->armed.store(1);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> blocks{0};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    Signal s;
    s.tone(4800, 0.5f).silence(9000).tone(2400, 0.3f).silence(20000);
    std::vector<float> out(2 * kBlock);
    int64_t at = 0;
    while (!stop.load()) {
      if (at + kBlock > s.frames()) at = 0;
      pa_callback(&s.lr[2 * at], out.data(), kBlock, nullptr, 0, e.get());
      at += kBlock;
      blocks.fetch_add(1);
    }
  });

  // Culls and clears come in the first half only: a take sealed just before a cull is processed
  // is rewritten by the callback, so its frames are read back only in the second half.
  int64_t segments = 0, bad = 0;
  const int steps = 400;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::vector<HaskScopeCol> cols(512);
  std::vector<float> mono(4096), wave(300);
  for (int step = 0; (step < steps || blocks.load() < 3000) && Clock::now() < deadline; step++) {
    const bool steering = step < steps / 2;
    if (step == steps / 2) {  // let the last request be processed and its takes drained
      const int64_t seen = blocks.load();
      while (blocks.load() < seen + 4 && Clock::now() < deadline) std::this_thread::yield();
      hask_engine_flush_segments(e.get());
    }
    // Controls and requests, one word each.
    e->gain.store(step % 7 == 0 ? 1.5f : 1.0f);
    e->auto_level.store(step % 5 == 0);
    e->hold.store(step % 3 == 0 ? 480 : 0);
    e->force_open.store(step % 50 == 25);
    if (step % 97 == 96) e->armed.store(!e->armed.load());
    if (steering && step % 41 == 40) hask_engine_cull_last(e.get());
    if (steering && step % 151 == 150) hask_engine_clear(e.get());
    if (step % 13 == 0) {
      hask_engine_seek(e.get(), (step % 10) / 10.0);
      e->play.store(1);
    }
    // Views, as a frame of the window would take them.
    HaskTakeSeg seg;
    while (hask_engine_next_segment(e.get(), &seg)) {
      segments++;
      if (seg.start < 0 || seg.end < seg.start) bad++;
      if (!steering && seg.end > seg.start) {  // a take on its way to disk reads its frames
        float l, r;
        hask_tape_get(&e->tape, seg.start, &l, &r);
        hask_tape_get(&e->tape, seg.end - 1, &l, &r);
      }
    }
    hask_engine_scope_at(e.get(), cols.data(), 512, nullptr);
    hask_engine_recent_mono(e.get(), mono.data(), (int)mono.size());
    hask_engine_tape_waveform(e.get(), wave.data(), (int)wave.size());
    hask_engine_tape_range_waveform(e.get(), 1000, 200000, wave.data(), (int)wave.size());
    HaskEnginePerf perf;
    hask_engine_perf(e.get(), &perf);
    (void)e->input_meter.load();
    (void)e->recording.load();
    (void)e->take_pending.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop.store(true);
  audio.join();
  EXPECT_GT(segments, 0);
  EXPECT_EQ(0, bad);
  // The writer may catch up with the writable end between two grow passes (nothing paces it),
  // but never passes it, and every chunk under the writable end is there: nothing was released.
  const int64_t written = e->write_position.load();
  const int64_t backed = e->tape.writable_end.load();
  EXPECT_LE(written, backed);
  for (int64_t c = 0; c < backed / e->tape.chunk_frames; c++)
    ASSERT_NE(nullptr, hask_tape_chunk(&e->tape, c)) << "chunk " << c;
  // With the writer stopped, the grow thread gets ahead of it again (unless the tape is full).
  const bool ahead = pa_test::wait_for(
      [&] {
        return e->tape.writable_end.load() > written || e->tape.cap_reached.load() || e->tape.out_of_memory.load();
      },
      10000);
  EXPECT_TRUE(ahead) << "written " << written << ", writable end " << e->tape.writable_end.load();
  hask_engine_destroy(e.get());
}

// The main thread drains sealed segments and then trusts the sealed count to tell it about culls
// and clears; that count must never lag behind a segment it can already read, or the take table
// is shortened past a real take. Many short takes make the gap between the two easy to hit.
TEST(EngineThreaded, ASealedSegmentIsNeverReadableBeforeItsCount) {
  auto e = std::make_unique<HaskEngine>();
  ASSERT_EQ(0, hask_engine_init(e.get(), 256, nullptr, 0, 0, 60.0, 48000));
  detach_stream(e.get());
  ASSERT_EQ(0, hask_engine_start(e.get()));
  e->threshold.store(0.1f);
  e->pre_roll.store(256);
  e->look_back.store(0);
  e->post_roll.store(256);
  e->hold.store(0);
  e->armed.store(1);

  std::atomic<bool> stop{false};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    Signal s;
    s.tone(512, 0.5f).silence(24000);
    std::vector<float> out(2 * kBlock);
    int64_t at = 0;
    while (!stop.load()) {
      if (at + kBlock > s.frames()) at = 0;
      pa_callback(&s.lr[2 * at], out.data(), kBlock, nullptr, 0, e.get());
      at += kBlock;
    }
  });
  int64_t segments = 0, lagging = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  HaskTakeSeg seg;
  while (Clock::now() < deadline) {
    while (hask_engine_next_segment(e.get(), &seg)) segments++;
    if (e->sealed.load(std::memory_order_relaxed) < segments) lagging++;
  }
  stop.store(true);
  audio.join();
  EXPECT_GT(segments, 20) << "takes " << e->takes.load() << " sealed " << e->sealed.load() << " rec " << e->recording.load() << " pending " << e->take_pending.load();
  EXPECT_EQ(0, lagging) << "of " << segments << " segments";
  hask_engine_destroy(e.get());
}

}  // namespace
