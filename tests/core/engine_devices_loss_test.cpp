// The running engine on a real stream: the File input delivers frames at its rate, and when the
// input device is lost (its file removed, or a failure injected) the frames total stands still
// until the fall-back brings the audio back: on another device, on the same device once it is
// listed again, or on the only device once it returns. Streams run on their own threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  std::unique_ptr<HaskEngine> e = std::make_unique<HaskEngine>();
  Running() {
    EXPECT_EQ(0, hask_engine_init(e.get(), 256, nullptr, 0, 0, 1.0, 0));
    EXPECT_EQ(0, hask_engine_start(e.get()));
  }
  ~Running() { hask_engine_destroy(e.get()); }
  HaskEngine* operator->() { return e.get(); }
  HaskEngine* get() { return e.get(); }
  const char* in_use() { return e->device_index >= 0 ? e->devices[e->device_index].name : "(none)"; }
};

// Waits until the stream has lost its device, then checks that no frames arrive.
void expect_audio_down(HaskEngine* e) {
  ASSERT_TRUE(pa_test::wait_for([&] { return hask_pa_stream_alive(e->stream) == 0; }));
  const int64_t frames = hask_engine_frames_total(e);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(frames, hask_engine_frames_total(e));
}

TEST(EngineDeviceLossThreaded, FileInputDeliversFramesAtItsRate) {
  Sound sound(kNullAlsa, tone_wav(2, 48000, 0.2));  // silence after the end still counts
  Running eng;
  ASSERT_STREQ("take.wav [File]", eng.in_use());
  ASSERT_TRUE(frames_move(eng.get()));
  const int64_t f0 = hask_engine_frames_total(eng.get());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const int64_t f1 = hask_engine_frames_total(eng.get());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_NEAR(48000.0, (double)(f1 - f0) / seconds, 48000.0 * 0.03);
}

TEST(EngineDeviceLossThreaded, RemovedInputFallsBackToAnotherDevice) {
  Sound sound(std::string(kNullAlsa) + kDefaultAlsa, tone_wav(2, 48000, 1.0));
  Running eng;
  ASSERT_STREQ("take.wav [File]", eng.in_use());
  ASSERT_TRUE(frames_move(eng.get()));

  ASSERT_EQ(0, unlink(sound.wav_path.c_str()));
  expect_audio_down(eng.get());
  LogWatch log;
  const int gen = hask_engine_rig_gen();
  ASSERT_EQ(0, hask_engine_fallback(eng.get()));
  EXPECT_TRUE(log.has("input 'take.wav [File]' gone - on default [ALSA]"));
  EXPECT_STREQ("default [ALSA]", eng.in_use());
  EXPECT_STREQ("default", eng->device_name);
  EXPECT_STREQ("", eng->wanted_device);
  EXPECT_EQ(48000, eng->rate);  // the tape's rate stays
  EXPECT_STREQ("alsa:default", hask_engine_rig_device()->key);
  EXPECT_EQ(gen + 1, hask_engine_rig_gen());
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
}

// "fixed" runs only at 44.1 kHz, so it can't take over the 48 kHz tape.
TEST(EngineDeviceLossThreaded, InputListedAgainIsReopened) {
  Sound sound(std::string(kNullAlsa) + alsa_device("fixed", 2, 44100), tone_wav(2, 48000, 1.0));
  Running eng;
  ASSERT_STREQ("take.wav [File]", eng.in_use());
  ASSERT_TRUE(frames_move(eng.get()));

  // Lost and back before the next attempt: the same device is listed, the caller reopens it.
  ASSERT_EQ(0, hask_pa_test_fail(table_index("file")));
  expect_audio_down(eng.get());
  ASSERT_EQ(0, hask_pa_test_fail(paNoDevice));
  ASSERT_EQ(1, hask_engine_fallback(eng.get()));
  EXPECT_STREQ("take.wav [File]", eng.in_use());
  EXPECT_EQ(0, eng->running.load());
  LogWatch log;
  ASSERT_EQ(0, hask_engine_reopen(eng.get()));
  EXPECT_TRUE(log.has("stream reopened on take.wav"));
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));

  // Lost for longer: the other device refuses the rate and nothing is in use; once the input is
  // back the next attempt lists the devices again and opens it.
  ASSERT_EQ(0, hask_pa_test_fail(table_index("file")));
  expect_audio_down(eng.get());
  EXPECT_EQ(-1, hask_engine_fallback(eng.get()));
  EXPECT_EQ(-1, eng->device_index);
  EXPECT_EQ(nullptr, eng->stream);
  EXPECT_EQ(-1, hask_engine_fallback(eng.get()));  // still gone
  ASSERT_EQ(0, hask_pa_test_fail(paNoDevice));
  ASSERT_EQ(0, hask_engine_fallback(eng.get()));
  EXPECT_STREQ("take.wav [File]", eng.in_use());
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
}

TEST(EngineDeviceLossThreaded, OnlyInputGoneAndBack) {
  const std::string wav = tone_wav(2, 48000, 1.0);
  Sound sound(kNullAlsa, wav);
  Running eng;
  ASSERT_TRUE(frames_move(eng.get()));

  ASSERT_EQ(0, unlink(sound.wav_path.c_str()));
  expect_audio_down(eng.get());
  EXPECT_EQ(-1, hask_engine_fallback(eng.get()));
  EXPECT_EQ(0, eng->device_count);
  EXPECT_EQ(-1, eng->device_index);
  EXPECT_EQ(-1, hask_engine_fallback(eng.get()));

  ASSERT_TRUE(hask_test::write_file(sound.wav_path, wav));
  LogWatch log;
  ASSERT_EQ(0, hask_engine_fallback(eng.get()));
  EXPECT_TRUE(log.has("stream reopened on take.wav"));
  EXPECT_STREQ("take.wav [File]", eng.in_use());
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
}

}  // namespace
