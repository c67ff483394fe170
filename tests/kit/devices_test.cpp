// Output devices and the rig pass-through: the output list over ALSA's hints from a test's own
// ALSA configuration of null PCMs, the pass-through's render step (inputs, mixing, outputs of one,
// two and three buffers, long blocks, the rig mixer) and the kit program's `outputs` and
// `pass-through` between file-backed PCMs. Test thread, and the runner's I/O thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio_out.h"
#include "corva_tap.h"
#include "corva_thread.h"
#include "kit/alloc_count.h"
#include "corva_io.h"
#include "corva_rig_mix.h"
#include "test_support.h"

using namespace hask_test;

namespace {

// [SECTION] Output devices ------------------------------------------------------------------------

// An ALSA configuration of the test's own: a default, two outputs with the same description, an
// input-only PCM (a capture half only), and file-backed PCMs for the pass-through.
class AlsaConfig : public testing::Test {
 protected:
  // The members are built in the order they are declared: the directory, the paths inside it, then
  // the environment variable. They go in reverse, so ALSA_CONFIG_PATH is restored before the
  // directory it points into is removed.
  AlsaConfig() : conf_(tmp_ / "asound.conf"), in_raw_(tmp_ / "in.raw"), out_raw_(tmp_ / "out.raw") {
    // The entries source and sink carry no hint, so they can be opened by name but stay out of the
    // list the tests expect. The source reads its samples from in_raw_ and throws its playback
    // side away; the sink writes what it is given to out_raw_.
    write_file(conf_, "pcm.!default { type null hint { show on description \"Quiet default\" } }\n"
                      "pcm.desk { type null hint { show on description \"Desk speakers\" } }\n"
                      "pcm.desk2 { type null hint { show on description \"Desk speakers\" } }\n"
                      "pcm.mic { type asym capture.pcm { type null } hint { show on description \"Mic only\" } }\n"
                      "pcm.source { type file slave.pcm { type null } file \"/dev/null\" infile \"" + in_raw_ +
                          "\" format \"raw\" }\n"
                      "pcm.sink { type file slave.pcm { type null } file \"" + out_raw_ + "\" format \"raw\" }\n");
  }
  std::vector<std::string> Outputs() {
    char names[16][kCorvaAudioOutNameBytes];
    // The return value is the number of names written, at most the 16 there is room for.
    const int n = corva_audio_out_list(nullptr, names, 16);
    return std::vector<std::string>(names, names + n);
  }

  TempDir tmp_;
  std::string conf_, in_raw_, out_raw_;
  ScopedEnv env_{"ALSA_CONFIG_PATH", conf_.c_str()};
};

TEST_F(AlsaConfig, ListsThePcmsThatPlayAndFindsThemByName) {
  const std::vector<std::string> names = Outputs();
  // The two outputs with the same description must both appear, since it is the PCM name that
  // identifies them.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "desk", "desk2"}));
  // Three kinds of answer: 2 for an output found by its name, 1 for the default when the name is
  // empty or null, and 0 when no output has that name.
  EXPECT_EQ(corva_audio_out_device("desk"), 2);
  EXPECT_EQ(corva_audio_out_device(""), 1);
  EXPECT_EQ(corva_audio_out_device(nullptr), 1);
  EXPECT_EQ(corva_audio_out_device("mic"), 0) << "a PCM that only records is no output";
  char one[4][kCorvaAudioOutNameBytes];
  // A short buffer limits the count returned, and it isn't an error. With no room at all the
  // answer is 0.
  EXPECT_EQ(corva_audio_out_list(nullptr, one, 1), 1);
  EXPECT_EQ(corva_audio_out_list(nullptr, one, 0), 0);
  char desc[64];
  corva_audio_out_describe("desk2", desc, sizeof desc);
  EXPECT_STREQ(desc, "Desk speakers");
}

TEST_F(AlsaConfig, AStoredNameThatIsGoneIsAutomaticAndShowsTheDefault) {
  const struct {
    const char* name;
    bool automatic;
    const char* current;
  } cases[] = {{"desk", false, "desk"}, {"", true, "default"}, {nullptr, true, "default"},
               {"unplugged", true, "default"}, {"mic", true, "default"}};
  // The name that can't play, mic, must end up in the same state as the one that doesn't exist:
  // automatic, with the default shown as current.
  for (const auto& c : cases) {
    EXPECT_EQ(corva_audio_out_is_auto(c.name), c.automatic) << (c.name ? c.name : "null");
    EXPECT_STREQ(corva_audio_out_current(c.name), c.current) << (c.name ? c.name : "null");
  }
  const RunResult r = run({CORVAKIT_BINARY, "outputs"}, {"ALSA_CONFIG_PATH=" + conf_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The star marks the output in use, which is the default here because no other was chosen.
  EXPECT_EQ(r.out, "* default  - Quiet default\n  desk  - Desk speakers\n  desk2  - Desk speakers\n");
}

// [SECTION] Pass-through render step --------------------------------------------------------------

struct Seen {
  std::vector<float> left, right;
  // Two different values, so that swapped sides show up, and their mean of 0.5 matches neither,
  // which identifies the mix for a single output.
  float out_l = 0.25f, out_r = 0.75f;
};

void copy_and_fill(void* user, const float* in_l, const float* in_r, float* out_l, float* out_r, int frames) {
  Seen* s = (Seen*)user;
  // Copies the input, so the tests can look at it after the render has returned. The copy
  // allocates unless the vectors have enough capacity already.
  s->left.assign(in_l, in_l + frames);
  s->right.assign(in_r, in_r + frames);
  for (int i = 0; i < frames; i++) {
    out_l[i] = s->out_l;
    out_r[i] = s->out_r;
  }
}

// Channel c of the input holds c + 1 everywhere; a render that fails gives -1.
struct FakeInput {
  bool fail = false;
  bool own_data = false;
  float own[64];
};

int fake_render(void* user, float** planes, int channels, int frames) {
  FakeInput* in = (FakeInput*)user;
  // Fails before it writes to any plane, so the silence expected by the tests has to come from the
  // pass-through itself.
  if (in->fail) return -1;
  for (int c = 0; c < channels; c++) {
    if (in->own_data && c == 0) {
      for (float& v : in->own) v = 9;
      // Replaces the pointer instead of filling the buffer offered, which an input is allowed to
      // do. The value 9 differs from the usual c + 1, so the test can tell that the replacement
      // was used.
      planes[0] = in->own;
      continue;
    }
    for (int i = 0; i < frames; i++) planes[c][i] = (float)(c + 1);
  }
  return 0;
}

TEST(PassThrough, FeedsTheProcessFromTheInputsAndFillsEveryOutput) {
  struct Case {
    const char* what;
    bool bound;
    int channels;
    bool fail;
    bool own_data;
    int outputs;
    float in_l, in_r;   // what the process saw
    float out[3];       // what each output holds after the block
    bool ok;
  };
  // The process runs in each row, even without a usable input, and sees zeros then. A single
  // output gets the mean of both sides, (0.25 + 0.75) / 2 = 0.5.
  const Case cases[] = {
      {"no input: silence, still processed", false, 0, false, false, 2, 0, 0, {0.25f, 0.75f, 0}, false},
      {"one channel goes to both sides", true, 1, false, false, 2, 1, 1, {0.25f, 0.75f, 0}, true},
      {"two channels", true, 2, false, false, 2, 1, 2, {0.25f, 0.75f, 0}, true},
      {"a failing input is silence", true, 2, true, false, 2, 0, 0, {0.25f, 0.75f, 0}, false},
      {"a replaced buffer is copied in", true, 2, false, true, 2, 9, 2, {0.25f, 0.75f, 0}, true},
      {"one output mixes both sides", true, 2, false, false, 1, 1, 2, {0.5f, 0, 0}, true},
      {"a third output is zeroed", true, 2, false, false, 3, 1, 2, {0.25f, 0.75f, 0}, true},
  };
  for (const Case& c : cases) {
    CorvaIo* io = corva_io_create(64);
    ASSERT_NE(io, nullptr);
    Seen seen;
    FakeInput input;
    input.fail = c.fail;
    input.own_data = c.own_data;
    corva_io_set_process(io, copy_and_fill, &seen);
    const CorvaIoInput table = {fake_render, &input};
    if (c.bound) corva_io_bind(io, &table, c.channels);
    std::vector<float> bufs[3];
    float* outs[3];
    for (int i = 0; i < 3; i++) {
      // Filled with 5 beforehand, so a sample that the render fails to write can't pass for
      // silence.
      bufs[i].assign(64, 5.0f);
      outs[i] = bufs[i].data();
    }
    // A failing or absent input isn't an error of the render. It is reported through
    // corva_io_input_ok instead.
    EXPECT_EQ(corva_io_render(io, outs, c.outputs, 64), 0);
    ASSERT_EQ(seen.left.size(), 64u) << c.what;
    EXPECT_EQ(seen.left[10], c.in_l) << c.what;
    EXPECT_EQ(seen.right[10], c.in_r) << c.what;
    // Looks at the last frame, which shows that the whole block was filled.
    for (int i = 0; i < c.outputs; i++) EXPECT_EQ(bufs[i][63], c.out[i]) << c.what << " output " << i;
    EXPECT_EQ(corva_io_input_ok(io), c.ok) << c.what;
    EXPECT_EQ(corva_io_passes(io), 1) << c.what;
    corva_io_destroy(io);
  }
}

TEST(PassThrough, ALongBlockOrNoProcessGivesSilenceAndNoPass) {
  CorvaIo* io = corva_io_create(32);
  Seen seen;
  std::vector<float> l(64, 5.0f), r(64, 5.0f);
  float* outs[2] = {l.data(), r.data()};
  corva_io_render(io, outs, 2, 32);
  EXPECT_EQ(l[0], 0.0f) << "no process function";
  corva_io_set_process(io, copy_and_fill, &seen);
  l.assign(64, 5.0f);
  // One frame more than the 32 the pass-through was created for. The block must be silenced to its
  // full length, including frame 32, and the process must not be called.
  corva_io_render(io, outs, 2, 33);
  EXPECT_EQ(l[32], 0.0f);
  EXPECT_EQ(r[0], 0.0f);
  // Neither of the two renders counts as a pass: the first had no process and the second was too
  // long.
  EXPECT_EQ(corva_io_passes(io), 0);
  EXPECT_TRUE(seen.left.empty());
  corva_io_bind(io, nullptr, 99);
  corva_io_destroy(io);
  EXPECT_EQ(corva_io_create(0), nullptr);
}

// The rig mixer's calls belong to the audio thread; the test thread plays it around the blocks.
struct AsAudio {
  // Remembers the thread's role so that the destructor can put it back. Without that, the checks
  // that follow in the test would still run under the audio role.
  unsigned was = corva_thread_current;
  AsAudio() { corva_thread_set_role(CORVA_THREAD_AUDIO); }
  ~AsAudio() { corva_thread_set_role((CorvaThreadRole)was); }
};

TEST(PassThrough, TheRigMixerMixesTheInputs) {
  CorvaRigMixer* mixer = corva_rig_mixer_create();
  ASSERT_NE(mixer, nullptr);
  CorvaRigTargets targets{};
  targets.count = 3;
  targets.left[2] = 1.0f;   // input 3 only, to the left
  targets.right[0] = 0.5f;  // input 1 at half, to the right
  targets.master = 1.0f;
  corva_rig_mixer_configure(mixer, 3, 7, nullptr, 48000);
  corva_rig_mixer_set_targets(mixer, &targets, 7, 0.001f);
  CorvaIo* io = corva_io_create(256);
  Seen seen;
  FakeInput input;
  const CorvaIoInput table = {fake_render, &input};
  corva_io_bind(io, &table, 3);
  corva_io_set_rig(io, mixer);
  corva_io_set_process(io, copy_and_fill, &seen);
  std::vector<float> l(256), r(256);
  float* outs[2] = {l.data(), r.data()};
  {
    AsAudio audio;
    // 1024 frames, about 21 ms at 48 kHz, give the gains time to reach their targets. The checks
    // read the last sample of the last block.
    for (int i = 0; i < 4; i++) corva_io_render(io, outs, 2, 256);
  }
  // Input 3 holds the value 3 at a gain of 1, and input 1 holds 1 at a gain of 0.5. The other
  // gains are zero, so nothing else adds to either side.
  EXPECT_NEAR(seen.left[255], 3.0f, 1e-4);
  EXPECT_NEAR(seen.right[255], 0.5f, 1e-4);
  corva_io_destroy(io);
  corva_rig_mixer_destroy(mixer);
}

// The tap's write and the pass-through's render run on audio threads: neither allocates.
TEST(AudioPaths, TapWriteAndPassThroughRenderAllocateNothing) {
  if (!alloc_count::kAvailable) GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
  ASSERT_TRUE(alloc_count::install());
  TempDir tmp;
  ScopedEnv env("PENNFOLD_TAP_DIR", (tmp / "taps").c_str());
  char err[128];
  CorvaTap* tap = corva_tap_publish("app", "rt", 2, 1024, err, sizeof err, 48000);
  ASSERT_NE(tap, nullptr) << err;
  CorvaRigMixer* mixer = corva_rig_mixer_create();
  corva_rig_mixer_configure(mixer, 2, 1, nullptr, 48000);
  CorvaIo* io = corva_io_create(256);
  Seen seen;
  // Reserves a full block, because copy_and_fill assigns into these vectors inside the counted
  // section. Growing them there would be counted against the render.
  seen.left.reserve(256);
  seen.right.reserve(256);
  FakeInput input;
  const CorvaIoInput table = {fake_render, &input};
  corva_io_bind(io, &table, 2);
  corva_io_set_rig(io, mixer);
  corva_io_set_process(io, copy_and_fill, &seen);
  std::vector<float> l(256, 0.5f), r(256, -0.5f);
  float* outs[2] = {l.data(), r.data()};
  uint64_t frame = 0;
  {
    AsAudio audio;
    // Just the two calls under test and the frame counter run inside the count. Creating, binding
    // and closing stay outside, since those may allocate.
    EXPECT_EQ(0, alloc_count::count([&] {
                for (int i = 0; i < 8; i++) {
                  corva_tap_write(tap, l.data(), r.data(), 256, frame);
                  frame += 256;
                  corva_io_render(io, outs, 2, 256);
                }
              }));
  }
  corva_io_destroy(io);
  corva_rig_mixer_destroy(mixer);
  corva_tap_close(tap);
}

// [SECTION] The program between file-backed PCMs --------------------------------------------------

TEST_F(AlsaConfig, ProgramPassesACaptureThroughToAPlaybackFile) {
  // One second of stereo float: a ramp on the left, its negative on the right.
  std::string in;
  // Interleaved, 8 bytes a frame. The ramp repeats each 1000 frames, and the opposite signs expose
  // sides that are swapped or mixed.
  for (int i = 0; i < 48000; i++) {
    const float l = (float)(i % 1000) / 1000.0f, r = -l;
    in.append((const char*)&l, 4);
    in.append((const char*)&r, 4);
  }
  ASSERT_TRUE(write_file(in_raw_, in));
  // Half a second is 24000 frames, which makes 24000 / 480 = 50 passes. The gain is 10^(-6.0206 /
  // 20) = 0.5, so each sample must come out halved.
  const RunResult r = run({CORVAKIT_BINARY, "pass-through", "--in", "source", "--out", "sink", "--seconds", "0.5",
                           "--block", "480", "--gain", "-6.0206"},
                          {"ALSA_CONFIG_PATH=" + conf_}, 20000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("passes 50\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("input ok"), std::string::npos) << r.out;
  const std::string out = read(out_raw_);
  // The exact size matters: 24000 frames of two 4-byte floats, with no extra block before or
  // after.
  ASSERT_EQ(out.size(), 24000u * 8) << r.err;
  std::vector<float> got(out.size() / 4);
  memcpy(got.data(), out.data(), out.size());
  // The first two frames would reveal an offset, 777 lies in the second block, and 23999 is the
  // last frame. For 777 the left side must be 0.777 x 0.5 = 0.3885.
  for (int i : {0, 1, 777, 23999}) {
    const float want = (float)(i % 1000) / 1000.0f * 0.5f;
    EXPECT_NEAR(got[(size_t)i * 2], want, 1e-5) << i;
    EXPECT_NEAR(got[(size_t)i * 2 + 1], -want, 1e-5) << i;
  }
  const RunResult bad = run({CORVAKIT_BINARY, "pass-through", "--out", "nowhere", "--seconds", "0.1"},
                            {"ALSA_CONFIG_PATH=" + conf_});
  // A device that can't be opened exits with 1, unlike the wrong arguments tested below, which
  // exit with 2.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("output nowhere"), std::string::npos) << bad.err;
}

}  // namespace

namespace {

TEST(DeviceCommands, RefuseWhatTheyDoNotTake) {
  // Each row breaks one rule of a command, and the message has to name the argument at fault or
  // say what is needed.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"tap-publish", "app"}, 2, "needs APP and NAME"},
      {{"tap-publish", "app", "x", "--channels", "3"}, 2, "--channels needs 1 or 2"},
      {{"tap-publish", "app", "x", "--rate"}, 2, "--rate needs a rate in Hz"},
      {{"tap-list", "--what"}, 2, "unknown argument --what"},
      {{"outputs", "--find"}, 2, "--find needs a name"},
      {{"pass-through", "--block", "8"}, 2, "--block needs 16 to 4096 frames"},
      {{"pass-through", "--gain", "100"}, 2, "--gain needs decibels"},
      {{"plugins", "run", "urn:x"}, 2, "run needs URI IN OUT.wav"},
      {{"plugins", "run", "urn:x", "a.wav", "b.wav", "--set", "novalue"}, 2, "--set needs SYMBOL=VALUE"},
      {{"plugins", "explode"}, 2, "unknown action explode"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {CORVAKIT_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The slash binds tighter than the plus, so the path is joined first and the variable's name
    // is put in front of it. The temporary directory keeps the tap commands away from the user's
    // own taps.
    const RunResult r = run(argv, {"PENNFOLD_TAP_DIR=" + tmp / "taps"});
    EXPECT_EQ(r.exit_code, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << testing::PrintToString(c.args) << r.err;
  }
}

}  // namespace
