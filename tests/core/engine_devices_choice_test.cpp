// How the engine lists the input devices and chooses one with its output: display names and
// pairs, the wanted device matched in any letter case, the default input among equals, wanted
// outputs refused off the input's host API, many-channel devices, the rig's device binding, and
// init's fall-back to another device. Devices are ALSA configurations and WAV files of the
// test's own; only the Threaded tests start a stream (by switching devices).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// Inputs: the File input (take.wav), "default", "quad" (4 channels only), "STUDIO"; outputs
// only: "speaker" (4 channels), "mono_out" (1 channel).
std::string studio_alsa() {
  return std::string(kNullAlsa) + kDefaultAlsa + alsa_device("quad", 4, 48000) + alsa_device("STUDIO", 2, 48000) +
         "pcm.speaker { type asym playback.pcm \"quad\" hint { show on description \"Out\" } }\n" +
         alsa_output("mono_out", 1);
}

struct Engine0 {
  std::unique_ptr<HaskEngine> e = std::make_unique<HaskEngine>();
  ~Engine0() {
    hask_engine_destroy(e.get());
    hask_engine_prefer_output(nullptr);
  }
  int init(const char* wanted, int fall_back = 0, double rate = 0) {
    return hask_engine_init(e.get(), 256, wanted, 0, fall_back, 1.0, rate);
  }
  HaskEngine* operator->() { return e.get(); }
  const HaskDevEntry& in_use() { return e->devices[e->device_index]; }
};

std::string pair_name(const HaskDevEntry& d) {
  const PaDeviceInfo* out = d.output_index >= 0 ? Pa_GetDeviceInfo(d.output_index) : nullptr;
  return out ? out->name : "(none)";
}

// ---------------------------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------------------------

TEST(EngineDevices, ListsEveryInputWithItsPairAndLogsTheList) {
  Sound sound(studio_alsa(), tone_wav(2, 48000, 0.5));
  LogWatch log;
  Engine0 eng;
  ASSERT_EQ(0, eng.init(nullptr));

  struct Want {
    const char* name;
    int channels;
    const char* pair;
  };
  const Want want[] = {
      {"take.wav [File]", 2, "Discard"},  // the File input pairs with its own API's output
      {"default [ALSA]", 2, "default"},
      {"quad [ALSA]", 4, "default"},  // ALSA inputs pair with ALSA's default output
      {"STUDIO [ALSA]", 2, "default"},
  };
  ASSERT_EQ((int)std::size(want), eng->device_count);  // outputs alone are not listed
  for (int k = 0; k < eng->device_count; k++) {
    SCOPED_TRACE(want[k].name);
    EXPECT_STREQ(want[k].name, eng->devices[k].name);
    EXPECT_EQ(want[k].channels, eng->devices[k].input_channels);
    EXPECT_EQ(want[k].pair, pair_name(eng->devices[k]));
    EXPECT_EQ(0, eng->devices[k].driver);
  }
  EXPECT_TRUE(log.has("dev  0: take.wav [File]                    in 2 ch @48000 | out Discard 2 ch"));
  EXPECT_TRUE(log.has("dev  2: quad [ALSA]                        in 4 ch @48000 | out default 2 ch"));
}

TEST(EngineDevices, OutputsOfferedAreTheStereoOutputsOfTheInputsHostApi) {
  Sound sound(studio_alsa(), tone_wav(2, 48000, 0.5));
  Engine0 eng;
  char names[8][kHaskEngineNameBytes];
  EXPECT_EQ(0, hask_engine_outputs(eng.e.get(), names, 8));  // no device in use yet
  ASSERT_EQ(0, eng.init(nullptr));

  ASSERT_EQ(1, hask_engine_outputs(eng.e.get(), names, 8));
  EXPECT_STREQ("Discard", names[0]);

  hask_engine_destroy(eng.e.get());
  ASSERT_EQ(0, eng.init("studio"));
  ASSERT_EQ(4, hask_engine_outputs(eng.e.get(), names, 8));  // not the File API's, not mono_out
  EXPECT_STREQ("default", names[0]);
  EXPECT_STREQ("quad", names[1]);
  EXPECT_STREQ("STUDIO", names[2]);
  EXPECT_STREQ("speaker", names[3]);
  EXPECT_EQ(2, hask_engine_outputs(eng.e.get(), names, 2));  // up to the capacity
}

// Listing again while a device is in use keeps the index on that device, wherever it now is.
TEST(EngineDevicesThreaded, ListingAgainKeepsTheDeviceInUse) {
  Sound sound(studio_alsa(), tone_wav(2, 48000, 0.5));
  Engine0 eng;
  ASSERT_EQ(0, eng.init("quad"));
  ASSERT_STREQ("quad [ALSA]", eng.in_use().name);

  {
    hask_test::ScopedEnv no_file("PENNFOLD_AUDIO_FILE", nullptr);  // every entry moves up one
    hask_engine_enumerate(eng.e.get());
    EXPECT_EQ(1, eng->device_index);
    EXPECT_STREQ("quad [ALSA]", eng.in_use().name);
  }
  ASSERT_EQ(0, hask_engine_set_device(eng.e.get(), entry_index(eng.e.get(), "default [ALSA]")));
  hask_pa_test_fail(table_index("default"));  // the device in use is no longer listed
  hask_engine_enumerate(eng.e.get());
  EXPECT_EQ(-1, eng->device_index);
}

// ---------------------------------------------------------------------------------------------
// Choosing the input and its output
// ---------------------------------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  bool with_file;
  const char* wanted;  // null: none
  const char* wanted_output;
  const char* chosen;
  const char* output_in_use;
  const char* log_line;  // expected in the log, or null
};

class EngineDeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EngineDeviceChoice, PicksTheInputAndItsOutput) {
  const ChoiceCase& c = GetParam();
  Sound sound(studio_alsa(), c.with_file ? tone_wav(2, 48000, 0.5) : "");
  hask_engine_prefer_output(c.wanted_output);
  LogWatch log;
  Engine0 eng;
  ASSERT_EQ(0, eng.init(c.wanted));
  EXPECT_STREQ(c.chosen, eng.in_use().name);
  EXPECT_STREQ(c.output_in_use, eng->output_in_use);
  EXPECT_EQ(1, eng->duplex);
  if (c.log_line) {
    EXPECT_TRUE(log.has(c.log_line)) << c.log_line;
  } else {
    EXPECT_FALSE(log.has_prefix("device '"));
    EXPECT_FALSE(log.has_prefix("output '"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineDeviceChoice,
    ::testing::Values(
        // The wanted name matches in any letter case and wins over the default input.
        ChoiceCase{"wanted_in_lower_case", true, "studio", nullptr, "STUDIO [ALSA]", "default", nullptr},
        ChoiceCase{"wanted_part_of_the_name", true, "ALSA]", nullptr, "default [ALSA]", "default", nullptr},
        // Without one: a default input (the File input and ALSA's default tie; the first wins).
        ChoiceCase{"default_input_first_of_equals", true, nullptr, nullptr, "take.wav [File]", "Discard", nullptr},
        ChoiceCase{"default_input", false, nullptr, nullptr, "default [ALSA]", "default", nullptr},
        ChoiceCase{"wanted_not_found", true, "usb mic", nullptr, "take.wav [File]", "Discard",
                   "device 'usb mic' not found - falling back"},
        ChoiceCase{"wanted_output_on_the_api", true, "quad", "speaker", "quad [ALSA]", "speaker", nullptr},
        ChoiceCase{"wanted_output_on_another_api", true, "quad", "Discard", "quad [ALSA]", "default",
                   "output 'Discard' not on this input's API - its own pair"},
        ChoiceCase{"file_input_wants_an_alsa_output", true, "take", "default", "take.wav [File]", "Discard",
                   "output 'default' not on this input's API - its own pair"},
        ChoiceCase{"wanted_output_without_two_channels", true, "quad", "mono_out", "quad [ALSA]", "default",
                   "output 'mono_out' not on this input's API - its own pair"},
        ChoiceCase{"wanted_output_matches_exactly_only", true, "quad", "SPEAKER", "quad [ALSA]", "default",
                   "output 'SPEAKER' not on this input's API - its own pair"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineDevices, NoInputDeviceFailsInit) {
  Sound sound(kNullAlsa);
  LogWatch log;
  Engine0 eng;
  EXPECT_EQ(-1, eng.init("usb mic", 1));
  EXPECT_TRUE(log.has("device 'usb mic' not found - falling back"));
  EXPECT_TRUE(log.has("no input device - nothing to listen to (plug in a microphone or set PENNFOLD_AUDIO_FILE to a "
                      "WAV file)"));
  EXPECT_EQ(nullptr, eng->stream);
  EXPECT_EQ(-1, eng->device_index);
}

// ---------------------------------------------------------------------------------------------
// Channels and the rig's device binding
// ---------------------------------------------------------------------------------------------

struct ChannelCase {
  const char* name;
  const char* wanted;
  int channels;       // the stream's
  int device_inputs;  // as the rig is told
  const char* key;
  const char* api;
  const char* device;
  double rate;
};

class EngineDeviceChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(EngineDeviceChannels, OpenAndBindTheRig) {
  const ChannelCase& c = GetParam();
  Sound sound(std::string(kNullAlsa) + kDefaultAlsa + alsa_device("quad", 4, 48000) + alsa_device("wide", 100, 44100),
              tone_wav(6, 32000, 0.5));
  Engine0 eng;
  const int gen = hask_engine_rig_gen();
  ASSERT_EQ(0, eng.init(c.wanted));
  EXPECT_EQ(c.channels, eng->input_channels);
  EXPECT_EQ(c.rate, eng->rate);  // no rate asked: the device's own

  const CorvaRigDevice* dev = hask_engine_rig_device();
  EXPECT_EQ(gen + 1, hask_engine_rig_gen());
  EXPECT_STREQ(c.key, dev->key);
  EXPECT_STREQ(c.api, dev->api);
  EXPECT_STREQ(c.device, dev->name);
  EXPECT_EQ(c.channels, dev->inputs);
  EXPECT_EQ(c.device_inputs, dev->channels);
  EXPECT_EQ(c.rate, dev->rate);
  for (const auto& label : dev->channel_names) EXPECT_STREQ("", label);  // the layer names no channels
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineDeviceChannels,
    ::testing::Values(ChannelCase{"four_only", "quad", 4, 4, "alsa:quad", "alsa", "quad", 48000},
                      ChannelCase{"hundred_gives_the_first_64", "wide", 64, 64, "alsa:wide", "alsa", "wide", 44100},
                      ChannelCase{"converting_default", "default", 2, 2, "alsa:default", "alsa", "default", 48000},
                      ChannelCase{"file_input", "take", 6, 6, "file:file", "file", "take.wav", 32000}),
    [](const auto& info) { return std::string(info.param.name); });

// A device listed with 64 inputs that refuses them when opened (it changed since the listing)
// runs with its first pair, and the rig still hears of its 64 inputs.
TEST(EngineDevicesThreaded, ManyInputsRefusedOpensTheFirstPair) {
  const std::string base = std::string(kNullAlsa) + kDefaultAlsa;
  Sound sound(base + alsa_device("wide", 64, 48000));
  Engine0 eng;
  ASSERT_EQ(0, eng.init(nullptr));
  const int wide = entry_index(eng.e.get(), "wide [ALSA]");
  ASSERT_GE(wide, 0);
  ASSERT_EQ(64, eng->devices[wide].input_channels);

  pa_test::AlsaConfig narrowed(base + alsa_device("wide", 4, 48000));
  LogWatch log;
  ASSERT_EQ(0, hask_engine_set_device(eng.e.get(), wide));
  EXPECT_TRUE(log.has("64 inputs refused - opening the first pair"));
  EXPECT_TRUE(log.has("Pa_OpenStream failed: Core Audio refused"));
  EXPECT_EQ(2, eng->input_channels);
  EXPECT_EQ(1, eng->duplex);
  EXPECT_EQ(2, hask_engine_rig_device()->inputs);
  EXPECT_EQ(64, hask_engine_rig_device()->channels);
}

// ---------------------------------------------------------------------------------------------
// Init's fall-back
// ---------------------------------------------------------------------------------------------

// "quad" runs only at 48 kHz; asked for 44.1 kHz it can't open. With fall-back the others are
// tried by score: the File input (48 kHz, refused too), then "default", which opens.
TEST(EngineDevices, InitFallsBackToTheNextDeviceThatOpens) {
  Sound sound(studio_alsa(), tone_wav(2, 48000, 0.5));
  {
    LogWatch log;
    Engine0 eng;
    EXPECT_EQ(-1, eng.init("quad", 0, 44100));
    EXPECT_TRUE(log.has("4 inputs refused - opening the first pair"));
    EXPECT_TRUE(log.has("Pa_OpenStream failed: Invalid sample rate"));
    EXPECT_EQ(nullptr, eng->stream);
  }
  LogWatch log;
  Engine0 eng;
  ASSERT_EQ(0, eng.init("quad", 1, 44100));
  EXPECT_STREQ("default [ALSA]", eng.in_use().name);
  EXPECT_STREQ("quad [ALSA]", eng->would_not_open);
  EXPECT_EQ(44100, eng->rate);
  EXPECT_TRUE(log.has("'quad [ALSA]' would not open - listening on 'default [ALSA]' instead"));
  EXPECT_TRUE(log.has_prefix("open: [File] in='take.wav' 2 ch  out='Discard'  44100 Hz  256 frames"));
}

}  // namespace
