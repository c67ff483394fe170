// The ALSA host API against configured devices of the test's own (this machine may have no
// sound card): what a scan lists and leaves out, opening with its rate, channel and format
// negotiation and refusals, samples of a 16-bit-only device arriving as float, the bridge
// between two devices, and failures. Devices here sit on ALSA's null device, which nothing
// paces, so running streams are only run briefly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pa_fixture.h"

namespace {

using pa_test::find_key;
using pa_test::params;
using pa_test::Recorder;
using pa_test::stays_quiet;
using pa_test::wait_for;

// At 4 channels of 2 bytes this makes a 524288-byte file, well past the 2048 frames the sample
// test compares.
constexpr int kRawFrames = 65536;

// Frame f, channel c of the recorded 4-channel 16-bit stream the test devices capture.
int16_t raw_sample(int f, int c) { return (int16_t)(((f * 4 + c) * 37) % 60000 - 30000); }

// Writes the frames interleaved, channel 0 to 3 of each, as the raw format of pcm.rec expects. The
// first values are -30000, -29963, -29926. They repeat only after 60000 samples (15000 frames), so
// a frame or channel taken from the wrong place shows up in a comparison.
std::string raw_file() {
  std::string s;
  for (int f = 0; f < kRawFrames; f++)
    for (int c = 0; c < 4; c++) hask_test::put16(s, (uint16_t)raw_sample(f, c));
  return s;
}

// Each device exercises one rule of the scan. The null device has a hint and rec has none, and
// both must stay unlisted. The plug over rec pins rate, channels and format, while default pins
// nothing and so converts. The speaker has only a playback side. raw_path goes between quotes as
// it stands, so it must not hold a double quote itself.
std::string config(const std::string& raw_path) {
  return "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
         "pcm.default { type plug slave.pcm \"null\" hint { show on description \"Default\" } }\n"
         // Captures the raw file (4 channels, 16-bit), plays into nothing.
         "pcm.rec { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + raw_path +
         "\" format \"raw\" }\n"
         "pcm.quad48 { type plug slave { pcm \"rec\" rate 48000 channels 4 format S16_LE }\n"
         "  hint { show on description \"Four channels at 48 kHz\" } }\n"
         "pcm.mic16 { type plug slave { pcm \"rec\" rate 44100 channels 4 format S16_LE }\n"
         "  hint { show on description \"16-bit microphone\" } }\n"
         "pcm.speaker { type asym playback.pcm \"quad48\" hint { show on description \"Out\" } }\n";
}

// Gives each test a fresh folder, capture file and ALSA configuration. Members are built in the
// order they are declared, and each depends on the ones before it, so their order must be kept.
class AlsaHost : public ::testing::Test {
 protected:
  // The comma expression writes the capture file first and then yields its path, so the file is
  // there before the configuration names it.
  AlsaHost()
      : raw_((hask_test::write_file(dir_ / "in.raw", raw_file()), dir_ / "in.raw")),
        alsa_(config(raw_)),
        file_("PENNFOLD_AUDIO_FILE", nullptr) {
    // Called in the body, when the configuration is in place and PENNFOLD_AUDIO_FILE is unset, so
    // that no WAV file from the caller's environment joins the list.
    Pa_Initialize();
  }
  ~AlsaHost() override {
    // Clears injected failures. One test below ends with the speaker still failed, and that must
    // not carry over into the next test.
    hask_pa_test_fail(paNoDevice);
    Pa_Terminate();
  }
  // Declared first, so it is destroyed last, after the configuration that refers to the file
  // inside it.
  hask_test::TempDir dir_;
  std::string raw_;
  pa_test::AlsaConfig alsa_;
  hask_test::ScopedEnv file_;
};

TEST_F(AlsaHost, ListsDefaultAndHintedDevicesButNotNull) {
  ASSERT_EQ(Pa_GetDeviceCount(), 5);  // the discard output and four ALSA devices
  const struct {
    const char* key;
    int in, out;
    double rate;
  } want[] = {
      {"default", 2, 2, 48000},  // a converting device counts as stereo
      {"quad48", 4, 4, 48000},
      {"mic16", 4, 4, 44100},
      {"speaker", 0, 4, 48000},
  };
  // The speaker has no capture side and so reports 0 inputs. The devices pinned by a plug report
  // the rate and channels of their slave, such as 44100 and 4 for mic16.
  for (const auto& w : want) {
    const PaDeviceIndex i = find_key(w.key);
    ASSERT_NE(i, paNoDevice) << w.key;
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    EXPECT_STREQ(d->name, w.key);
    EXPECT_EQ(d->hostApi, 0) << w.key;
    EXPECT_EQ(d->maxInputChannels, w.in) << w.key;
    EXPECT_EQ(d->maxOutputChannels, w.out) << w.key;
    EXPECT_EQ(d->defaultSampleRate, w.rate) << w.key;
  }
  // Left out although its configuration has a hint.
  EXPECT_EQ(find_key("null"), paNoDevice);
  EXPECT_EQ(find_key("rec"), paNoDevice);  // no hint: not offered
  const PaHostApiInfo* alsa = Pa_GetHostApiInfo(0);
  // One less than the device count of 5, because the discard output belongs to the File host API
  // at index 1.
  EXPECT_EQ(alsa->deviceCount, 4);
  EXPECT_EQ(alsa->defaultInputDevice, find_key("default"));
  EXPECT_EQ(alsa->defaultOutputDevice, find_key("default"));
}

// The table holds 64 devices. The discard output takes index 0, dev0 to dev62 fill the other 63
// places, and dev63 would be the 65th. No fixture is used here, so the test sets up its own
// configuration and terminates by hand.
TEST(PaAlsaTable, A65thDeviceIsNotListed) {
  std::string text = "pcm.null { type null }\n";
  for (int i = 0; i < 70; i++)
    text += "pcm.dev" + std::to_string(i) +
            " { type plug slave { pcm \"null\" rate 48000 channels 2 format S16_LE } "
            "hint { show on description \"x\" } }\n";
  pa_test::AlsaConfig alsa(text);
  hask_test::ScopedEnv no_file("PENNFOLD_AUDIO_FILE", nullptr);
  ASSERT_EQ(Pa_GetDeviceCount(), 64);
  EXPECT_EQ(Pa_GetHostApiInfo(0)->deviceCount, 63);
  EXPECT_EQ(find_key("discard"), 0);  // the File devices keep their place
  EXPECT_NE(find_key("dev62"), paNoDevice);
  EXPECT_EQ(find_key("dev63"), paNoDevice);
  Pa_Terminate();
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct OpenCase {
  const char* name;
  const char* device;
  int channels;
  double rate;
  PaError expected;
};

class AlsaOpen : public AlsaHost, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(AlsaOpen, NegotiatesOrRefuses) {
  const OpenCase& c = GetParam();
  Recorder rec;
  PaStreamParameters ip = params(find_key(c.device), c.channels);
  PaStream* s = nullptr;
  EXPECT_EQ(Pa_OpenStream(&s, &ip, nullptr, c.rate, 256, paNoFlag, Recorder::callback, &rec), c.expected);
  // A stream is handed out exactly when the open succeeds; on a refusal the pointer stays null.
  EXPECT_EQ(s != nullptr, c.expected == paNoError);
  if (s) {
    // The rate must be the one asked for, not a near one the device settled on.
    EXPECT_EQ(Pa_GetStreamInfo(s)->sampleRate, c.rate);
    EXPECT_GT(Pa_GetStreamInfo(s)->inputLatency, 0);
    EXPECT_EQ(Pa_CloseStream(s), paNoError);
  }
}

// Where a request has two faults, the rate is reported first: 64 channels at 44100 on quad48 gives
// the rate error, while 64 at 48000 gives the channel error. A request for 0 channels opens one.
// The default device pins no format, so it takes mono at 22050.
INSTANTIATE_TEST_SUITE_P(
    PaAlsa, AlsaOpen,
    ::testing::Values(OpenCase{"fewer_channels_than_the_device", "quad48", 2, 48000, paNoError},
                      OpenCase{"all_channels", "quad48", 4, 48000, paNoError},
                      OpenCase{"none_asked_opens_one", "quad48", 0, 48000, paNoError},
                      OpenCase{"more_than_the_device", "quad48", 64, 48000, paInvalidChannelCount},
                      OpenCase{"asked_100_is_64_and_too_many", "quad48", 100, 48000, paInvalidChannelCount},
                      OpenCase{"other_rate", "quad48", 2, 44100, paInvalidSampleRate},
                      OpenCase{"rate_before_channels", "quad48", 64, 44100, paInvalidSampleRate},
                      OpenCase{"fractional_rate", "quad48", 2, 48000.5, paInvalidSampleRate},
                      OpenCase{"sixteen_bit_device", "mic16", 2, 44100, paNoError},
                      OpenCase{"sixteen_bit_other_rate", "mic16", 2, 48000, paInvalidSampleRate},
                      OpenCase{"output_only_device", "speaker", 2, 48000, paInvalidDevice},
                      OpenCase{"converting_device", "default", 1, 22050, paNoError}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds nothing to the fixture; GoogleTest names a suite after its class, so this gives these tests
// a suite name of their own.
class PaAlsaThreaded : public AlsaHost {};

// The rate has to be the device's own, since these devices refuse others.
struct SampleCase {
  const char* name;
  const char* device;
  int channels;
  double rate;
};

class PaAlsaSamplesThreaded : public AlsaHost, public ::testing::WithParamInterface<SampleCase> {};

// The devices offer only 16-bit samples of 4 channels; the callback gets float, of the first
// channels asked for.
TEST_P(PaAlsaSamplesThreaded, ArriveAsFloatOfTheFirstChannels) {
  const SampleCase& c = GetParam();
  const int frames = 2048;
  // The recorder's room sets how long the test runs: stereo needs 2048 * 2 = 4096 samples before
  // the wait below ends.
  Recorder rec((size_t)frames * c.channels);
  rec.channels = c.channels;
  PaStreamParameters ip = params(find_key(c.device), c.channels);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, c.rate, 256, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  // The acquire load orders the samples before the count, so a full count means they can be read
  // here.
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  // The bound is the largest block a callback may get, not the 256 frames asked for.
  EXPECT_LE(rec.max_frames.load(), 4096u);
  EXPECT_EQ(rec.bad_args.load(), 0);
  // The device steps 4 samples a frame, the result only the channels asked for. In stereo, frame 1
  // channel 1 is result sample 3 and must equal device sample 5, which is 5 * 37 - 30000 = -29815,
  // over 32768. Dividing a 16-bit value by a power of two is exact in float, so the test compares
  // for equality.
  for (int f = 0; f < frames; f++)
    for (int ch = 0; ch < c.channels; ch++)
      ASSERT_EQ(rec.samples[(size_t)f * c.channels + ch], raw_sample(f, ch) / 32768.0f)
          << "frame " << f << " channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(PaAlsa, PaAlsaSamplesThreaded,
                         ::testing::Values(SampleCase{"stereo_of_four", "mic16", 2, 44100},
                                           SampleCase{"all_four", "quad48", 4, 48000},
                                           SampleCase{"mono_of_four", "quad48", 1, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DuplexCase {
  const char* name;
  const char* input;
  const char* output;
};

class PaAlsaDuplexThreaded : public AlsaHost, public ::testing::WithParamInterface<DuplexCase> {};

// Two devices (at different rates: the output runs its own, resampled), and one device whose
// directions can't be linked: both run with an input and an output buffer.
TEST_P(PaAlsaDuplexThreaded, RunsThroughTheBridge) {
  const DuplexCase& c = GetParam();
  const PaDeviceIndex in = find_key(c.input), out = find_key(c.output);
  // The stream runs at the input's rate. With mic16 and speaker that is 44100 against an output at
  // 48000, so the bridge has to resample.
  const double rate = Pa_GetDeviceInfo(in)->defaultSampleRate;
  Recorder rec;
  PaStreamParameters ip = params(in, 2), op = params(out, 2);
  ASSERT_EQ(Pa_IsFormatSupported(&ip, &op, rate), paNoError);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, &op, rate, 256, paClipOff, Recorder::callback, &rec), paNoError);
  EXPECT_GT(Pa_GetStreamInfo(s)->outputLatency, 0);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 20; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  // Zero in both counters means no callback lacked either buffer, from the first one on.
  EXPECT_EQ(rec.null_input.load(), 0);
  EXPECT_EQ(rec.null_output.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(PaAlsa, PaAlsaDuplexThreaded,
                         ::testing::Values(DuplexCase{"two_devices_two_rates", "mic16", "speaker"},
                                           DuplexCase{"one_unlinkable_device", "default", "default"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaAlsaThreaded, OutputOnlyStreamGetsNoInput) {
  Recorder rec;
  PaStreamParameters op = params(find_key("speaker"), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, nullptr, &op, 48000, 256, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 20; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  // Compared after the close, when no callback can change either counter between the two reads.
  EXPECT_EQ(rec.null_input.load(), (int)rec.calls.load());
  EXPECT_EQ(rec.null_output.load(), 0);
}

TEST_F(PaAlsaThreaded, BridgeThatCannotOpenIsAnIllegalCombination) {
  // Both indexes are taken before the failure, because a scan afterwards would no longer list the
  // speaker.
  const PaDeviceIndex mic = find_key("mic16"), spk = find_key("speaker");
  ASSERT_EQ(hask_pa_test_fail(spk), 0);  // the output is gone before the open
  Recorder rec;
  PaStreamParameters ip = params(mic, 2), op = params(spk, 2);
  PaStream* s = nullptr;
  // The same lost output gives two codes: an illegal combination when paired with an input, and
  // device unavailable when opened alone.
  EXPECT_EQ(Pa_OpenStream(&s, &ip, &op, 44100, 256, paNoFlag, Recorder::callback, &rec),
            paBadIODeviceCombination);
  EXPECT_STREQ(Pa_GetErrorText(paBadIODeviceCombination), "Illegal combination of I/O devices");
  EXPECT_EQ(Pa_OpenStream(&s, nullptr, &op, 48000, 256, paNoFlag, Recorder::callback, &rec),
            paDeviceUnavailable);
  // The input alone still opens: the engine's fall-back to input-only works.
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 44100, 256, paNoFlag, Recorder::callback, &rec), paNoError);
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
}

TEST_F(PaAlsaThreaded, InjectedFailureStopsTheCallbacksAndTheListing) {
  const PaDeviceIndex def = find_key("default");
  Recorder rec;
  PaStreamParameters ip = params(def, 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 48000, 256, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 20; }));
  ASSERT_EQ(hask_pa_test_fail(def), 0);
  // The stream has to notice the loss by itself, as nothing stops it from this side. It must still
  // be closed afterwards.
  ASSERT_TRUE(wait_for([&] { return hask_pa_stream_alive(s) == 0; }, 2000));
  EXPECT_TRUE(stays_quiet(rec, 50));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);

  // Listing again drops the failed device, from 5 to 4.
  EXPECT_EQ(Pa_GetDeviceCount(), 4);
  EXPECT_EQ(find_key("default"), paNoDevice);
  // The default input becomes none rather than moving to another device, although quad48 and mic16
  // can still capture.
  EXPECT_EQ(Pa_GetHostApiInfo(0)->defaultInputDevice, paNoDevice);
  hask_pa_test_fail(paNoDevice);
  EXPECT_NE(find_key("default"), paNoDevice);
}

}  // namespace
