// Switching the running engine's input device, output, buffer size and rate: each switch
// reopens the stream and runs again, a refused one brings back what ran before (or reports the
// audio down when even that fails), and the tape's rate is never changed under recorded audio.
// Streams run on their devices' own threads while the test reads the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// Gives the tests two capture devices, "default" and "quad", and a third, "speaker", that has only
// a playback side and so can be chosen as an output but not as an input. All are ALSA devices, so
// "speaker" can be paired with "quad".
std::string switch_alsa() {
  return std::string(kNullAlsa) + kDefaultAlsa + alsa_device("quad", 4, 48000) +
         "pcm.speaker { type asym playback.pcm \"quad\" hint { show on description \"Out\" } }\n";
}

// An engine with real streams: blocks of 256 frames and init's fall-back off, so a test gets the
// device it names or a failure. A null wanted name takes the default input, and rate 0 takes the
// device's own rate. In the tests it is declared after Sound and so destroyed first, which closes
// the stream while its devices still exist.
struct Running {
  std::unique_ptr<HaskEngine> e = std::make_unique<HaskEngine>();
  explicit Running(const char* wanted, double rate = 0, bool start = true) {
    EXPECT_EQ(0, hask_engine_init(e.get(), 256, wanted, 0, 0, 1.0, rate));
    if (start) {
      EXPECT_EQ(0, hask_engine_start(e.get()));
    }
  }
  ~Running() {
    hask_engine_destroy(e.get());
    // The preferred output is kept outside the engine and outlives it. Without this reset a test
    // that switched to "speaker" would hand that wish to the next test's init.
    hask_engine_prefer_output(nullptr);
  }
  HaskEngine* operator->() { return e.get(); }
  HaskEngine* get() { return e.get(); }
};

// Block sizes the callback runs with, as its tap hook sees them.
std::atomic<int> g_tap_frames{0};
// Runs on the stream's thread while the test polls, hence the atomic. It keeps just the latest
// block size, so a wait on it proves something new only if the expected size differs from the one
// before.
void record_tap(void*, const float*, int frames, unsigned) { g_tap_frames.store(frames); }
// Takes no part in what is checked beyond its address, which the rate test looks for after the
// rebuild.
int fill_nothing(void*, float*, float*, int, int) { return 0; }

// ---------------------------------------------------------------------------------------------
// Input device
// ---------------------------------------------------------------------------------------------

TEST(EngineDeviceSwitchThreaded, OpensTheChosenDeviceAndRevertsWhenItWillNotOpen) {
  Sound sound(switch_alsa(), tone_wav(2, 48000, 1.0));
  Running eng(nullptr);
  ASSERT_STREQ("take.wav [File]", eng->devices[eng->device_index].name);
  // Both indexes are read once and used to the end of the test, so the checks on device_index also
  // expect the list to keep its order through the switches.
  const int file = eng->device_index;
  const int quad = entry_index(eng.get(), "quad [ALSA]");

  // -1 lies before the list, device_count one past its end, and the third is the device in use.
  // All three return 0; the unchanged stream pointer and rig generation show that nothing was
  // reopened.
  for (int index : {-1, eng->device_count, file}) {  // nothing to switch to
    SCOPED_TRACE(index);
    const int gen = hask_engine_rig_gen();
    const PaStream* stream = eng->stream;
    EXPECT_EQ(0, hask_engine_set_device(eng.get(), index));
    EXPECT_EQ(gen, hask_engine_rig_gen());
    EXPECT_EQ(stream, eng->stream);
    EXPECT_EQ(file, eng->device_index);
  }

  {
    LogWatch log;
    const int gen = hask_engine_rig_gen();
    ASSERT_EQ(0, hask_engine_set_device(eng.get(), quad));
    EXPECT_TRUE(log.has("device -> quad [ALSA]"));
    EXPECT_EQ(quad, eng->device_index);
    EXPECT_STREQ("quad", eng->device_name);
    EXPECT_STREQ("ALSA", eng->host_api_name);
    EXPECT_STREQ("default", eng->output_in_use);
    EXPECT_EQ(4, eng->input_channels);
    EXPECT_EQ(48000, eng->rate);
    // One switch binds the rig once; a second binding for the same switch would make this +2.
    EXPECT_EQ(gen + 1, hask_engine_rig_gen());
    EXPECT_STREQ("alsa:quad", hask_engine_rig_device()->key);
    EXPECT_EQ(1, eng->running.load());
    EXPECT_TRUE(frames_move(eng.get()));
  }

  // The File input is unplugged: switching to it fails and the engine runs on quad again.
  ASSERT_EQ(0, hask_pa_test_fail(table_index("file")));
  LogWatch log;
  // The -1 reports the refused switch, not the state of the audio: by the time it returns, the
  // stream on quad is open and running again.
  EXPECT_EQ(-1, hask_engine_set_device(eng.get(), file));
  EXPECT_TRUE(log.has("device 'take.wav [File]' failed to open - reverting"));
  EXPECT_EQ(quad, eng->device_index);
  EXPECT_STREQ("quad", eng->device_name);
  EXPECT_STREQ("alsa:quad", hask_engine_rig_device()->key);
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
}

// ---------------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------------

TEST(EngineDeviceSwitchThreaded, OutputSwitchPairsTheInputWithTheNamedOutput) {
  Sound sound(switch_alsa());
  Running eng("quad");
  ASSERT_STREQ("default", eng->output_in_use);

  {
    LogWatch log;
    ASSERT_EQ(0, hask_engine_set_output(eng.get(), "speaker"));
    EXPECT_TRUE(log.has("output -> speaker"));
    EXPECT_STREQ("speaker", eng->wanted_output);
    EXPECT_STREQ("speaker", eng->output_in_use);
    EXPECT_EQ(1, eng->duplex);
    EXPECT_TRUE(frames_move(eng.get()));
  }
  const int gen = hask_engine_rig_gen();
  EXPECT_EQ(0, hask_engine_set_output(eng.get(), "speaker"));  // already so: nothing reopens
  EXPECT_EQ(gen, hask_engine_rig_gen());

  {
    LogWatch log;
    ASSERT_EQ(0, hask_engine_set_output(eng.get(), nullptr));  // back to the input's own pair
    EXPECT_TRUE(log.has("output -> default"));
    // No wish is stored as an empty string, so a null name and "" mean the same here.
    EXPECT_STREQ("", eng->wanted_output);
    EXPECT_STREQ("default", eng->output_in_use);
  }
}

TEST(EngineDeviceSwitchThreaded, TheSwitchedOutputIsWantedByTheNextInit) {
  Sound sound(switch_alsa());
  {
    Running eng("quad");
    ASSERT_EQ(0, hask_engine_set_output(eng.get(), "speaker"));
    // Init takes no output name, so the "speaker" found after this destroy and init can come only
    // from the preference that set_output left behind.
    hask_engine_destroy(eng.get());
    ASSERT_EQ(0, hask_engine_init(eng.get(), 256, "quad", 0, 0, 1.0, 0));
    EXPECT_STREQ("speaker", eng->wanted_output);
    EXPECT_STREQ("speaker", eng->output_in_use);
  }  // forgets the preference
}

// A lost output leaves an input-only stream; a lost input refuses the switch.
TEST(EngineDeviceSwitchThreaded, OutputSwitchWithoutItsDevices) {
  Sound sound(switch_alsa());
  Running eng("quad");
  {
    ASSERT_EQ(0, hask_pa_test_fail(table_index("speaker")));
    LogWatch log;
    // Returns 0 although the output is lost, because an open input is enough for the switch to
    // succeed. The wish for "speaker" is kept even so, as the check after the refused switch below
    // shows.
    ASSERT_EQ(0, hask_engine_set_output(eng.get(), "speaker"));
    EXPECT_TRUE(log.has("duplex open failed: Illegal combination of I/O devices"));
    EXPECT_TRUE(log.has("output -> (none)"));
    EXPECT_EQ(0, eng->duplex);
    EXPECT_STREQ("", eng->output_in_use);
    EXPECT_TRUE(frames_move(eng.get()));
  }
  ASSERT_EQ(0, hask_pa_test_fail(table_index("quad")));
  LogWatch log;
  EXPECT_EQ(-1, hask_engine_set_output(eng.get(), nullptr));
  EXPECT_TRUE(log.has("output '' failed to open - reverting"));
  EXPECT_STREQ("speaker", eng->wanted_output);
  // Here -1 comes with the audio down, unlike a device switch that reverts: going back needs quad
  // as well, and quad is the device that was lost.
  EXPECT_EQ(0, eng->running.load());
  EXPECT_EQ(nullptr, eng->stream);
}

// ---------------------------------------------------------------------------------------------
// Buffer size
// ---------------------------------------------------------------------------------------------

TEST(EngineDeviceSwitchThreaded, BufferSwitchSetsTheBlockSizeAndLatency) {
  Sound sound(kNullAlsa, tone_wav(2, 48000, 1.0));
  Running eng(nullptr);
  hask_engine_set_tap(eng.get(), record_tap, nullptr);
  ASSERT_TRUE(pa_test::wait_for([] { return g_tap_frames.load() == 256; }));

  struct Case {
    int asked, frames;
    double latency_ms;
    const char* line;
  };
  // Latency is frames * 1000 / rate: 480 at 48000 gives 10 ms. A request for 16 is raised to 32,
  // which gives 0.667 ms, logged as 0.7. The sizes run 256, 480, 32, so each wait on the tap needs
  // a block of the new size.
  const Case cases[] = {
      {480, 480, 10.0, "buffer 480 frames (10.0 ms)"},
      {16, 32, 32 * 1000.0 / 48000, "buffer 32 frames (0.7 ms)"},  // the smallest buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    LogWatch log;
    ASSERT_EQ(0, hask_engine_set_buffer(eng.get(), c.asked));
    EXPECT_TRUE(log.has(c.line));
    EXPECT_EQ(c.frames, eng->buffer_frames);
    EXPECT_NEAR(c.latency_ms, eng->latency, 1e-9);  // the File input's block; the discard output adds none
    EXPECT_TRUE(pa_test::wait_for([&] { return g_tap_frames.load() == c.frames; }));
    EXPECT_EQ(1, eng->running.load());
  }
  const int gen = hask_engine_rig_gen();
  // The request is raised to 32 before it is compared with the size in use, so 20 counts as no
  // change.
  EXPECT_EQ(0, hask_engine_set_buffer(eng.get(), 20));  // also 32: nothing reopens
  EXPECT_EQ(gen, hask_engine_rig_gen());
  hask_engine_set_tap(eng.get(), nullptr, nullptr);
}

TEST(EngineDeviceSwitchThreaded, BufferSwitchOnALostDeviceReportsTheAudioDown) {
  Sound sound(kNullAlsa, tone_wav(2, 48000, 1.0));
  Running eng(nullptr);
  ASSERT_EQ(0, hask_pa_test_fail(table_index("file")));
  LogWatch log;
  // -2 tells that the old size could not be brought back either, since the only device is lost.
  // The buffer size still returns to 256, the last one that ran.
  EXPECT_EQ(-2, hask_engine_set_buffer(eng.get(), 512));
  EXPECT_TRUE(log.has("stream reopen FAILED - audio is DOWN"));
  EXPECT_EQ(256, eng->buffer_frames);
  EXPECT_EQ(0, eng->running.load());
  EXPECT_EQ(nullptr, eng->stream);
}

// ---------------------------------------------------------------------------------------------
// Rate
// ---------------------------------------------------------------------------------------------

TEST(EngineDeviceSwitch, RateStaysWhileTheTapeHoldsAudio) {
  struct Case {
    const char* name;
    int32_t takes;
    int64_t written;
    double rate;
    int result;
  };
  // Either a take or written frames alone is enough to hold the rate, with result 1. An equal,
  // zero or negative rate asks for no change and gives 0, even on an empty tape.
  const Case cases[] = {
      {"a take on the tape", 1, 0, 44100, 1},
      {"frames on the tape", 0, 10, 44100, 1},
      {"the same rate", 0, 0, 48000, 0},
      {"no rate", 0, 0, 0, 0},
      {"a negative rate", 0, 0, -44100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "default" converts to any rate, so a refused 44100 can be due only to the tape and not to
    // the device.
    Running eng("default", 48000, false);  // not started: the callback would publish its own counts
    eng->takes.store(c.takes);
    eng->write_position.store(c.written);
    const int gen = hask_engine_rig_gen();
    EXPECT_EQ(c.result, hask_engine_set_rate(eng.get(), c.rate));
    EXPECT_EQ(48000, eng->rate);
    EXPECT_EQ(gen, hask_engine_rig_gen());  // nothing was reopened
    EXPECT_EQ(c.takes, eng->takes.load());
  }
}

TEST(EngineDeviceSwitchThreaded, RateSwitchRebuildsTheEngineKeepingItsHooks) {
  // Without a Sound of its own the test runs on the shared "default" device, which accepts both
  // rates.
  Running eng("default", 48000);
  int user = 0;
  hask_engine_set_tap(eng.get(), record_tap, &user);
  hask_engine_set_capture_source(eng.get(), fill_nothing, &user);
  LogWatch log;
  ASSERT_EQ(0, hask_engine_set_rate(eng.get(), 44100));
  EXPECT_TRUE(log.has("rate -> 44100 Hz"));
  EXPECT_EQ(44100, eng->rate);
  // Six seconds of history at the new rate: 6 * 44100 = 264600 frames, where 48000 Hz would give
  // 288000.
  EXPECT_EQ(6 * 44100, eng->history_frames);  // the tape and rings are made anew
  // The test asked for "default"; after the rebuild the wanted name is the full list name of the
  // device in use.
  EXPECT_STREQ("default [ALSA]", eng->wanted_device);
  EXPECT_EQ(44100, hask_engine_rig_device()->rate);
  ASSERT_NE(nullptr, eng->tap.pair.load());
  // The hook is stored as a plain function pointer beside its user pointer, so the expected
  // function is cast to that same type to compare them.
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(record_tap), eng->tap.pair.load()->fn);
  EXPECT_EQ(&user, eng->tap.pair.load()->user);
  ASSERT_NE(nullptr, eng->capture_source.pair.load());
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(fill_nothing), eng->capture_source.pair.load()->fn);
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
  // `user` is declared after the engine and so goes out of scope before the engine is destroyed.
  // Both hooks are removed here while the address they hold is still valid.
  hask_engine_set_tap(eng.get(), nullptr, nullptr);
  hask_engine_set_capture_source(eng.get(), nullptr, nullptr);
}

// The File input runs only at its file's rate: another is refused and the old one restored.
TEST(EngineDeviceSwitchThreaded, RateRefusedByTheDeviceRestoresTheOldRate) {
  Sound sound(kNullAlsa, tone_wav(2, 48000, 1.0));
  Running eng(nullptr);
  int user = 0;
  // The hook is set before the refused switch to check that it also survives the way back to the
  // old rate.
  hask_engine_set_tap(eng.get(), record_tap, &user);
  LogWatch log;
  EXPECT_EQ(-1, hask_engine_set_rate(eng.get(), 44100));
  EXPECT_TRUE(log.has("rate 44100 Hz refused - restoring 48000 Hz"));
  EXPECT_EQ(48000, eng->rate);
  EXPECT_STREQ("take.wav", eng->device_name);
  ASSERT_NE(nullptr, eng->tap.pair.load());
  EXPECT_EQ(&user, eng->tap.pair.load()->user);
  EXPECT_EQ(1, eng->running.load());
  EXPECT_TRUE(frames_move(eng.get()));
  hask_engine_set_tap(eng.get(), nullptr, nullptr);
}

}  // namespace
