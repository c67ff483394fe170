// The File host API end to end: which devices a scan lists for which PENNFOLD_AUDIO_FILE and why
// a file is not listed, the host API records, stream opening and its refusals, every sample
// format delivered, real-time pacing, a long file read ahead in pieces and one cut short while it
// plays, silence after the end, channel clamping, start and stop and close, and a removed file or
// injected failure acting as an unplugged card. ALSA sees an empty
// configuration of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "pa_fixture.h"

namespace {

using pa_test::make_wav;
using pa_test::params;
using pa_test::Recorder;
using pa_test::stays_quiet;
using pa_test::wait_for;
using pa_test::Wav;

constexpr const char* kNoAlsa = "pcm.null { type null }\n";

// An empty ALSA, a folder for files, and PENNFOLD_AUDIO_FILE pointing at `file` in it.
class FileHost : public ::testing::Test {
 protected:
  FileHost() : alsa_(kNoAlsa), env_("PENNFOLD_AUDIO_FILE", nullptr) {}
  void TearDown() override {
    hask_pa_test_fail(paNoDevice);
    Pa_Terminate();
  }
  std::string write_wav(const std::string& bytes, const char* name = "take.wav") {
    const std::string path = dir_ / name;
    hask_test::write_file(path, bytes);
    use_ = std::make_unique<hask_test::ScopedEnv>("PENNFOLD_AUDIO_FILE", path.c_str());
    Pa_Initialize();
    return path;
  }
  PaDeviceIndex file_index() { return pa_test::find_key("file"); }
  PaDeviceIndex discard_index() { return pa_test::find_key("discard"); }

  pa_test::AlsaConfig alsa_;
  hask_test::ScopedEnv env_;
  hask_test::TempDir dir_;
  std::unique_ptr<hask_test::ScopedEnv> use_;
};

float constant_half(int, int) { return 0.5f; }

// ---------------------------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------------------------

TEST_F(FileHost, ListsTheFileWithItsChannelsAndRateAndTheDiscardOutput) {
  write_wav(make_wav(Wav::S24, 3, 44100, 100, constant_half), "interview.wav");
  ASSERT_EQ(Pa_GetDeviceCount(), 2);  // nothing from the empty ALSA

  const PaDeviceIndex in = file_index(), out = discard_index();
  ASSERT_EQ(in, 0);  // first: naming a file asks for it
  const PaDeviceInfo* i = Pa_GetDeviceInfo(in);
  EXPECT_STREQ(i->name, "interview.wav");
  EXPECT_EQ(i->hostApi, 1);
  EXPECT_EQ(i->maxInputChannels, 3);
  EXPECT_EQ(i->maxOutputChannels, 0);
  EXPECT_EQ(i->defaultSampleRate, 44100);
  EXPECT_EQ(i->structVersion, 2);
  EXPECT_EQ(i->defaultLowInputLatency, 0.01);
  EXPECT_EQ(i->defaultHighInputLatency, 0.1);

  const PaDeviceInfo* o = Pa_GetDeviceInfo(out);
  EXPECT_STREQ(o->name, "Discard");
  EXPECT_EQ(o->maxInputChannels, 0);
  EXPECT_EQ(o->maxOutputChannels, 2);
  EXPECT_EQ(o->defaultSampleRate, 44100);  // runs with the file

  const PaHostApiInfo* file = Pa_GetHostApiInfo(1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->name, "File");
  EXPECT_EQ(file->deviceCount, 2);
  EXPECT_EQ(file->defaultInputDevice, in);
  EXPECT_EQ(file->defaultOutputDevice, out);
  const PaHostApiInfo* alsa = Pa_GetHostApiInfo(0);
  ASSERT_NE(alsa, nullptr);
  EXPECT_STREQ(alsa->name, "ALSA");
  EXPECT_EQ(alsa->type, paALSA);
  EXPECT_EQ(alsa->deviceCount, 0);
  EXPECT_EQ(alsa->defaultInputDevice, paNoDevice);
  EXPECT_EQ(Pa_GetHostApiInfo(2), nullptr);
  EXPECT_EQ(Pa_GetHostApiInfo(-1), nullptr);
  EXPECT_EQ(Pa_GetDeviceInfo(2), nullptr);
  EXPECT_EQ(Pa_GetDeviceInfo(-1), nullptr);

  char key[16];
  EXPECT_EQ(hask_pa_device_key(in, key, sizeof key), 4);
  EXPECT_STREQ(key, "file");
  EXPECT_EQ(hask_pa_device_key(out, key, sizeof key), 7);
  EXPECT_STREQ(key, "discard");
  EXPECT_EQ(hask_pa_device_key(5, key, sizeof key), 0);
  EXPECT_STREQ(key, "");
  EXPECT_EQ(hask_pa_device_key(out, key, 7), 0);  // no room for the terminator
}

TEST_F(FileHost, ManyChannelFileIsListedWithAtMost64) {
  write_wav(make_wav(Wav::S16, 70, 8000, 10, constant_half));
  ASSERT_GE(file_index(), 0);
  EXPECT_EQ(Pa_GetDeviceInfo(file_index())->maxInputChannels, 64);
}

std::string file_problem(int* fresh = nullptr) {
  char why[4200];
  hask_pa_file_problem(why, sizeof why, fresh);
  return why;
}

struct Unlisted {
  const char* name;
  std::string bytes;  // written to the file, unless the variable names something else
  const char* variable;  // null: the written file; "<dir>": the test's folder
  const char* why;  // what the layer says of it, after the path; null: nothing to say
};

class FileNotListed : public FileHost, public ::testing::WithParamInterface<Unlisted> {};

TEST_P(FileNotListed, LeavesOnlyTheDiscardOutputAndSaysWhy) {
  const Unlisted& c = GetParam();
  std::string path = write_wav(c.bytes);
  std::unique_ptr<hask_test::ScopedEnv> other;
  if (c.variable) {
    path = std::string(c.variable) == "<dir>" ? dir_.path() : c.variable;
    other = std::make_unique<hask_test::ScopedEnv>("PENNFOLD_AUDIO_FILE", path.c_str());
  }
  ASSERT_EQ(Pa_GetDeviceCount(), 1);
  EXPECT_EQ(file_index(), paNoDevice);
  EXPECT_EQ(Pa_GetDeviceInfo(0)->maxOutputChannels, 2);
  EXPECT_EQ(Pa_GetDeviceInfo(0)->defaultSampleRate, 48000);
  EXPECT_EQ(Pa_GetHostApiInfo(1)->defaultInputDevice, paNoDevice);
  EXPECT_EQ(Pa_GetHostApiInfo(1)->defaultOutputDevice, 0);

  // Told once, however often the devices are listed again, until the reason changes.
  int fresh = -1;
  EXPECT_EQ(file_problem(&fresh), c.why ? path + ": " + c.why : "");
  EXPECT_EQ(fresh, c.why ? 1 : 0);
  Pa_GetDeviceCount();
  EXPECT_EQ(file_problem(&fresh), c.why ? path + ": " + c.why : "");
  EXPECT_EQ(fresh, 0);
}

const std::string kWav = make_wav(Wav::S16, 2, 48000, 10, constant_half);

INSTANTIATE_TEST_SUITE_P(
    PaFile, FileNotListed,
    ::testing::Values(Unlisted{"missing", kWav, "/nonexistent/take.wav", "no such file"},
                      Unlisted{"empty_variable", kWav, "", nullptr},
                      Unlisted{"folder", kWav, "<dir>", "a folder, not a file"},
                      Unlisted{"device", kWav, "/dev/zero", "a device, not a regular file"},
                      Unlisted{"not_a_wav", "just some text, not audio", nullptr, "not a WAV file"},
                      Unlisted{"empty_file", "", nullptr, "empty file"},
                      Unlisted{"damaged_header", kWav.substr(0, 30), nullptr, "damaged format chunk"},
                      Unlisted{"alaw", kWav.substr(0, 20) + "\x06" + kWav.substr(21), nullptr,
                               "unsupported format: A-law"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHost, UsableFileOrNoVariableIsNoProblem) {
  const std::string bad = dir_ / "bad.wav", good = dir_ / "good.wav";
  hask_test::write_file(bad, "not audio");
  hask_test::write_file(good, kWav);
  Pa_Initialize();
  {
    hask_test::ScopedEnv use("PENNFOLD_AUDIO_FILE", bad.c_str());
    Pa_GetDeviceCount();
    EXPECT_EQ(file_problem(), bad + ": not a WAV file");
    char small[4] = "xyz";  // too small for the text: nothing rather than a cut path
    EXPECT_EQ(hask_pa_file_problem(small, sizeof small, nullptr), 0);
    EXPECT_STREQ(small, "");
  }
  {
    hask_test::ScopedEnv use("PENNFOLD_AUDIO_FILE", good.c_str());
    ASSERT_NE(file_index(), paNoDevice);
    EXPECT_EQ(file_problem(), "");
  }
  {
    hask_test::ScopedEnv use("PENNFOLD_AUDIO_FILE", bad.c_str());
    Pa_GetDeviceCount();
    int fresh = 0;
    file_problem(&fresh);
    EXPECT_EQ(fresh, 1);  // back after a good file: news again
  }
  Pa_GetDeviceCount();  // the variable unset
  EXPECT_EQ(file_problem(), "");
}

// ---------------------------------------------------------------------------------------------
// Opening and its refusals
// ---------------------------------------------------------------------------------------------

TEST_F(FileHost, RefusesWhatItCannotRun) {
  write_wav(make_wav(Wav::S16, 2, 44100, 100, constant_half));
  const PaDeviceIndex in = file_index(), out = discard_index();
  Recorder rec;
  PaStream* s = (PaStream*)0x1;

  PaStreamParameters ip = params(in, 2);
  EXPECT_EQ(Pa_OpenStream(&s, &ip, nullptr, 48000, 256, paNoFlag, Recorder::callback, &rec),
            paInvalidSampleRate);
  EXPECT_EQ(s, nullptr);
  EXPECT_STREQ(Pa_GetErrorText(paInvalidSampleRate), "Invalid sample rate");

  ip = params(in, 3);  // more than the file has
  EXPECT_EQ(Pa_OpenStream(&s, &ip, nullptr, 44100, 256, paNoFlag, Recorder::callback, &rec),
            paInvalidChannelCount);
  ip = params(in, 2);
  EXPECT_EQ(Pa_OpenStream(&s, &ip, nullptr, 44100, 256, paNoFlag, nullptr, &rec), paInvalidDevice);
  PaStreamParameters wrong_way = params(out, 2);  // the discard output has no input
  EXPECT_EQ(Pa_OpenStream(&s, &wrong_way, nullptr, 44100, 256, paNoFlag, Recorder::callback, &rec),
            paInvalidDevice);
  PaStreamParameters nowhere = params(7, 2);
  EXPECT_EQ(Pa_OpenStream(&s, &nowhere, nullptr, 44100, 256, paNoFlag, Recorder::callback, &rec),
            paInvalidDevice);
  EXPECT_EQ(Pa_OpenStream(&s, nullptr, nullptr, 44100, 256, paNoFlag, Recorder::callback, &rec),
            paInvalidDevice);

  // The format check looks at the devices only, never the rate.
  PaStreamParameters op = params(out, 2);
  EXPECT_EQ(Pa_IsFormatSupported(&ip, &op, 12345), paNoError);
  EXPECT_EQ(Pa_IsFormatSupported(&wrong_way, nullptr, 44100), paInvalidDevice);
  EXPECT_EQ(Pa_IsFormatSupported(nullptr, &ip, 44100), paInvalidDevice);
  EXPECT_EQ(Pa_IsFormatSupported(&nowhere, nullptr, 44100), paInvalidDevice);

  EXPECT_EQ(Pa_StartStream(nullptr), paBadStreamPtr);
  EXPECT_EQ(Pa_StopStream(nullptr), paBadStreamPtr);
  EXPECT_EQ(Pa_GetStreamInfo(nullptr), nullptr);
  EXPECT_EQ(hask_pa_stream_alive(nullptr), 0);
}

TEST(PaErrors, TextsOfTheCodes) {
  const struct {
    PaError code;
    const char* text;
  } cases[] = {
      {paNoError, "Success"},
      {paInvalidSampleRate, "Invalid sample rate"},
      {paInvalidDevice, "Invalid device"},
      {paBadIODeviceCombination, "Illegal combination of I/O devices"},
      {paInsufficientMemory, "Insufficient memory"},
      {paDeviceUnavailable, "Device unavailable"},
      {paInvalidChannelCount, "Core Audio refused"},
      {paBadStreamPtr, "Core Audio refused"},
      {-9999, "Core Audio refused"},
      {1, "Core Audio refused"},
  };
  EXPECT_EQ(paInvalidChannelCount, -9998);
  EXPECT_EQ(paInvalidSampleRate, -9997);
  EXPECT_EQ(paInvalidDevice, -9996);
  EXPECT_EQ(paBadIODeviceCombination, -9993);
  EXPECT_EQ(paInsufficientMemory, -9992);
  EXPECT_EQ(paBadStreamPtr, -9988);
  EXPECT_EQ(paDeviceUnavailable, -9985);
  for (const auto& c : cases) EXPECT_STREQ(Pa_GetErrorText(c.code), c.text) << c.code;
}

// ---------------------------------------------------------------------------------------------
// Running streams
// ---------------------------------------------------------------------------------------------

class PaFileThreaded : public FileHost {};

// A FIFO (nobody writing) as the file: the scan returns at once and says why, rather than
// waiting in open() for a writer that never comes. Should the scan wait all the same, a writer
// opens after the bound so the test ends.
TEST_F(PaFileThreaded, FifoIsRefusedAtOnce) {
  const std::string fifo = dir_ / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  hask_test::ScopedEnv use("PENNFOLD_AUDIO_FILE", fifo.c_str());
  std::atomic<bool> done{false};
  PaDeviceIndex count = -1;
  std::thread scan([&] {
    Pa_Initialize();
    count = Pa_GetDeviceCount();
    done = true;
  });
  const bool prompt = wait_for([&] { return done.load(); }, 2000);
  int writer = -1;
  if (!prompt) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  scan.join();
  EXPECT_TRUE(prompt) << "the scan waited on the FIFO";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(file_index(), paNoDevice);  // scans again: the writer, if any, is still there
  EXPECT_EQ(file_problem(), fifo + ": a FIFO, not a regular file");
  if (writer >= 0) close(writer);
}

TEST_F(PaFileThreaded, DeliversFramesAtTheFilesRate) {
  write_wav(make_wav(Wav::S16, 1, 48000, 48000 * 3, constant_half));
  Recorder rec;
  PaStreamParameters ip = params(file_index(), 1);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 48000, 480, paNoFlag, Recorder::callback, &rec), paNoError);
  const PaStreamInfo* info = Pa_GetStreamInfo(s);
  EXPECT_EQ(info->structVersion, 1);
  EXPECT_EQ(info->sampleRate, 48000);
  EXPECT_NEAR(info->inputLatency, 0.01, 1e-9);
  ASSERT_EQ(Pa_StartStream(s), paNoError);

  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 5; }));
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t f0 = rec.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const uint64_t f1 = rec.frames.load();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double rate = (double)(f1 - f0) / secs;
  EXPECT_NEAR(rate, 48000, 48000 * 0.03);
  EXPECT_EQ(rec.max_frames.load(), 480u);
  EXPECT_EQ(rec.bad_args.load(), 0);
  EXPECT_EQ(rec.null_input.load(), 0);
  EXPECT_EQ(rec.null_output.load(), (int)rec.calls.load());  // input-only: no output buffer
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
}

// With PENNFOLD_AUDIO_OUT set, the discard output writes every block it is given to that file as
// interleaved stereo floats: a run without sound devices can be listened to afterwards.
TEST_F(PaFileThreaded, DiscardCopiesWhatItIsGivenToTheOutFile) {
  const std::string copy = dir_ / "out.raw";
  hask_test::ScopedEnv out_env("PENNFOLD_AUDIO_OUT", copy.c_str());
  write_wav(make_wav(Wav::S16, 1, 48000, 48000, constant_half));
  struct Count {
    std::atomic<int> calls{0};
  } count;
  auto copy_input = [](const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* user) -> int {
    const float* in = (const float*)input;
    float* out = (float*)output;
    for (unsigned long f = 0; f < frames; f++) {
      out[2 * f] = in ? in[f] : 0.0f;
      out[2 * f + 1] = -0.25f;
    }
    static_cast<Count*>(user)->calls++;
    return 0;
  };
  PaStreamParameters ip = params(file_index(), 1), op = params(discard_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, &op, 48000, 480, paNoFlag, copy_input, &count), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return count.calls.load() >= 10; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  const int calls = count.calls.load();

  const std::string raw = hask_test::read(copy);
  ASSERT_EQ(0u, raw.size() % (2 * sizeof(float))) << raw.size();
  const auto* f = reinterpret_cast<const float*>(raw.data());
  const size_t frames = raw.size() / (2 * sizeof(float));
  size_t given = 0, silent = 0;
  for (size_t i = 0; i < frames; i++) {
    if (f[2 * i] == 0.5f && f[2 * i + 1] == -0.25f) given++;
    if (f[2 * i] == 0.0f && f[2 * i + 1] == 0.0f) silent++;
  }
  EXPECT_EQ(frames, given + silent) << "only the blocks given, and silence queued before the start";
  EXPECT_EQ((size_t)calls * 480, given);
}

struct FormatCase {
  const char* name;
  Wav format;
};

class PaFileFormatThreaded : public FileHost, public ::testing::WithParamInterface<FormatCase> {};

// Every format the reader takes reaches the callback as the same floats: values of k / 128 are
// exact in each of them.
TEST_P(PaFileFormatThreaded, DeliversTheSamples) {
  auto value = [](int f, int c) { return (float)((f * 7 + c * 3) % 256 - 128) / 128.0f; };
  write_wav(make_wav(GetParam().format, 2, 8000, 200, value));
  ASSERT_NE(file_index(), paNoDevice) << file_problem();
  Recorder rec(2 * 150);
  rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 8000, 40, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  for (size_t i = 0; i < rec.samples.size(); i++)
    ASSERT_EQ(rec.samples[i], value((int)(i / 2), (int)(i % 2))) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    PaFile, PaFileFormatThreaded,
    ::testing::Values(FormatCase{"u8", Wav::U8}, FormatCase{"s16", Wav::S16}, FormatCase{"s24", Wav::S24},
                      FormatCase{"s32", Wav::S32}, FormatCase{"f32", Wav::F32}, FormatCase{"u8_extensible", Wav::U8Ext},
                      FormatCase{"s16_extensible", Wav::S16Ext}, FormatCase{"s24_extensible", Wav::S24Ext},
                      FormatCase{"s32_extensible", Wav::S32Ext}, FormatCase{"f32_extensible", Wav::F32Ext}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaFileThreaded, SilenceAfterTheEndAndCallbacksGoOn) {
  // 0.1 s of a steady half-scale signal at 8 kHz, read in blocks that straddle its end.
  write_wav(make_wav(Wav::S16, 2, 8000, 800, constant_half));
  Recorder rec(2 * 2000);
  rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 8000, 300, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  const uint64_t calls = rec.calls.load();
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > calls + 2; }));  // still called
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  for (size_t i = 0; i < rec.samples.size(); i++) {
    const float want = i < 2 * 800 ? 0.5f : 0.0f;
    ASSERT_EQ(rec.samples[i], want) << "sample " << i;
  }
}

// A file longer than the pieces the input reads ahead, in blocks that straddle the pieces' ends:
// every sample arrives in its place. The values repeat every 251 frames, a period no piece or
// block length is a multiple of, so a frame taken from the wrong place shows.
float ramp(int f, int c) { return (float)(f % 251 - 125 + c) / 128.0f; }

TEST_F(PaFileThreaded, ALongFileArrivesWholeAcrossItsReadAheadPieces) {
  constexpr int kFrames = 60000;
  write_wav(make_wav(Wav::S16, 2, 200000, kFrames, ramp));
  Recorder rec(2 * kFrames);
  rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 200000, 1000, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  for (size_t i = 0; i < rec.samples.size(); i++)
    ASSERT_EQ(rec.samples[i], ramp((int)(i / 2), (int)(i % 2))) << "sample " << i;
}

// The file is cut short after the input opened, inside a block: what is still there arrives, and
// from the block the cut falls in on, silence.
TEST_F(PaFileThreaded, AFileCutShortWhilePlayingGivesWhatIsLeftThenSilence) {
  constexpr int kFrames = 60000, kLeft = 20500, kBlock = 1000;
  const std::string path = write_wav(make_wav(Wav::S16, 2, 200000, kFrames, ramp));
  Recorder rec(2 * kFrames);
  rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 200000, kBlock, paNoFlag, Recorder::callback, &rec), paNoError);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const off_t header = st.st_size - (off_t)kFrames * 4;
  ASSERT_EQ(truncate(path.c_str(), header + (off_t)kLeft * 4), 0);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  const size_t whole = (size_t)(kLeft / kBlock * kBlock);  // the blocks before the cut
  for (size_t i = 0; i < rec.samples.size(); i++)
    ASSERT_EQ(rec.samples[i], i / 2 < whole ? ramp((int)(i / 2), (int)(i % 2)) : 0.0f) << "sample " << i;
}

struct ClampCase {
  const char* name;
  int asked;
  int delivered;
};

class PaFileClampThreaded : public FileHost, public ::testing::WithParamInterface<ClampCase> {};

// A 70-channel file whose channel c holds (c + 1) / 128: the callback sees the first
// `delivered` channels, interleaved.
TEST_P(PaFileClampThreaded, ClampsTheInputChannels) {
  const ClampCase& c = GetParam();
  write_wav(make_wav(Wav::F32, 70, 8000, 4000, [](int, int ch) { return (ch + 1) / 128.0f; }));
  Recorder rec((size_t)c.delivered * 64);
  rec.channels = c.delivered;
  PaStreamParameters ip = params(file_index(), c.asked);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 8000, 32, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.kept.load(std::memory_order_acquire) == rec.samples.size(); }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  for (size_t i = 0; i < rec.samples.size(); i++)
    ASSERT_EQ(rec.samples[i], (float)(i % c.delivered + 1) / 128.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(PaFile, PaFileClampThreaded,
                         ::testing::Values(ClampCase{"none_asked", 0, 1}, ClampCase{"three", 3, 3},
                                           ClampCase{"too_many", 100, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaFileThreaded, BlocksNeverExceed4096Frames) {
  write_wav(make_wav(Wav::S16, 1, 96000, 96000, constant_half));
  Recorder rec;
  PaStreamParameters ip = params(file_index(), 1);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 96000, 8192, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() >= 3; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  EXPECT_EQ(rec.max_frames.load(), 4096u);
}

TEST_F(PaFileThreaded, StartTwiceIsOneStreamAndCloseEndsTheCallbacks) {
  write_wav(make_wav(Wav::S16, 1, 16000, 16000 * 3, constant_half));
  Recorder rec;
  PaStreamParameters ip = params(file_index(), 1);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 16000, 160, paNoFlag, Recorder::callback, &rec), paNoError);
  EXPECT_TRUE(stays_quiet(rec, 50));  // nothing before start
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);  // running: does nothing
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 3; }));
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t f0 = rec.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NEAR((double)(rec.frames.load() - f0) / secs, 16000, 16000 * 0.1);  // not twice

  ASSERT_EQ(Pa_StopStream(s), paNoError);
  EXPECT_TRUE(stays_quiet(rec, 60));
  ASSERT_EQ(Pa_StartStream(s), paNoError);  // a stopped stream starts again
  const uint64_t again = rec.calls.load();
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > again + 2; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);  // closes a running stream
  EXPECT_TRUE(stays_quiet(rec, 60));
}

TEST_F(PaFileThreaded, DuplexWithTheDiscardOutputRuns) {
  write_wav(make_wav(Wav::S16, 2, 48000, 48000, constant_half));
  Recorder rec(2 * 256);
  rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2), op = params(discard_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, &op, 48000, 256, paClipOff, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 10; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  EXPECT_EQ(rec.null_input.load(), 0);
  EXPECT_EQ(rec.null_output.load(), 0);
  EXPECT_EQ(rec.samples[0], 0.5f);
}

// When each callback came, as the I/O thread's clock says, and what it was handed.
struct Timed {
  static constexpr int kMost = 400;
  Recorder rec{2 * 800};
  double at[kMost] = {};
  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags flags, void* user) {
    Timed* t = (Timed*)user;
    const uint64_t n = t->rec.calls.load(std::memory_order_relaxed);
    if (n < (uint64_t)kMost) {
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      t->at[n] = (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }
    return Recorder::callback(input, output, frames, time, flags, &t->rec);
  }
  // Runs of callbacks that came together (less than a millisecond apart): the I/O thread's
  // wake-ups that handed blocks over, among the first `calls` or among calls from..to-1.
  int wakes(int calls) const { return wakes(0, calls); }
  int wakes(int from, int to) const {
    int n = to > from ? 1 : 0;
    for (int i = from + 1; i < to; i++) n += at[i] - at[i - 1] > 0.001;
    return n;
  }
};

struct GatherCase {
  const char* name;
  double gather_s;
  bool discard;       // the discard output beside the input
  int most_per_wake;  // blocks a wake-up hands over at most (10 ms blocks)
};

class PaFileGatherThreaded : public FileHost, public ::testing::WithParamInterface<GatherCase> {};

// A paced input that may gather hands its blocks over a batch per wake-up: each block still its
// own callback of the asked size, in order, the file at its rate.
TEST_P(PaFileGatherThreaded, BlocksComeInBatchesAtTheFilesRate) {
  const GatherCase& c = GetParam();
  auto value = [](int f, int ch) { return (float)((f * 5 + ch) % 256 - 128) / 128.0f; };
  write_wav(make_wav(Wav::S16, 2, 8000, 8000 * 3, value));
  Timed t;
  t.rec.channels = 2;
  PaStreamParameters ip = params(file_index(), 2), op = params(discard_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, c.discard ? &op : nullptr, 8000, 80, paNoFlag, Timed::callback, &t), paNoError);
  hask_pa_stream_gather(s, c.gather_s);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return t.rec.calls.load() >= 120; }));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);

  const int calls = 120;
  const double seconds = t.at[calls - 1] - t.at[0];
  EXPECT_NEAR((calls - 1) * 80 / seconds, 8000, 8000 * 0.15);
  EXPECT_EQ(t.rec.max_frames.load(), 80u);
  // A late thread may catch up on blocks between wake-ups; a gathering one never wakes for each.
  EXPECT_GE(t.wakes(calls), calls / (2 * c.most_per_wake));
  EXPECT_LE(t.wakes(calls), c.most_per_wake > 1 ? calls / 4 : calls);
  for (size_t i = 0; i < t.rec.samples.size(); i++)
    ASSERT_EQ(t.rec.samples[i], value((int)(i / 2), (int)(i % 2))) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(PaFile, PaFileGatherThreaded,
                         ::testing::Values(GatherCase{"each_block_when_due", 0, false, 1},
                                           GatherCase{"input_alone_gathers", 0.1, false, 10},
                                           GatherCase{"with_the_discard_output", 0.1, true, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hurry on a gathering stream hands the blocks due so far over at once and the next one alone,
// so a request written for the callback is seen within a block, not at the batch's end.
TEST_F(PaFileThreaded, AHurryHandsTheDueBlocksOverWithoutWaitingForTheBatch) {
  write_wav(make_wav(Wav::S16, 2, 8000, 8000 * 5, constant_half));
  Timed t;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 8000, 80, paNoFlag, Timed::callback, &t), paNoError);
  hask_pa_stream_gather(s, 0.5);  // a wake-up every half second
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return t.rec.calls.load() >= 50; }, 3000));  // the first batch
  const uint64_t first = t.rec.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(t.rec.calls.load(), first);  // gathering: nothing before the batch is due
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double hurried_at = (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
  hask_pa_stream_hurry(s);
  // About 0.2 s of blocks at once, then the next one alone when due (a wake-up of its own): each
  // before the batch's end, 0.3 s away. Only blocks that came in the first 0.25 s count, so the
  // batch's end cannot stand in for the lone block, and a test thread that looks late still sees it.
  EXPECT_TRUE(wait_for([&] { return t.rec.calls.load() >= first + 15; }, 150));
  const auto wakes_before = [&] {
    int c = (int)std::min<uint64_t>(t.rec.calls.load(), Timed::kMost);
    while (c > (int)first && t.at[c - 1] >= hurried_at + 0.25) c--;
    return t.wakes((int)first, c);
  };
  EXPECT_TRUE(wait_for([&] { return wakes_before() >= 2; }, 250))
      << first << " then " << t.rec.calls.load() << " in " << wakes_before() << " wake-ups";
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
}

// The gathering follows its setting while the stream runs: blocks come one a wake-up, then in
// batches once it may gather, then (the blocks due at that moment at once) one a wake-up again.
TEST_F(PaFileThreaded, GatheringFollowsItsSettingWhileTheStreamRuns) {
  write_wav(make_wav(Wav::S16, 2, 8000, 8000 * 5, constant_half));
  Timed t;
  PaStreamParameters ip = params(file_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 8000, 80, paNoFlag, Timed::callback, &t), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);  // opened, a stream hands each block over when due
  ASSERT_TRUE(wait_for([&] { return t.rec.calls.load() >= 30; }));
  const int alone = (int)t.rec.calls.load();
  EXPECT_GE(t.wakes(alone), alone / 2);

  hask_pa_stream_gather(s, 0.2);  // 20 blocks a wake-up
  ASSERT_TRUE(wait_for([&] { return t.rec.calls.load() >= (uint64_t)alone + 100; }));
  const int batched = (int)t.rec.calls.load();
  const int settled = alone + 20;  // past the wake-up the change found waiting
  EXPECT_LE(t.wakes(settled, batched), (batched - settled) / 5);

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t held = t.rec.calls.load();
  hask_pa_stream_gather(s, 0);
  // The blocks due so far come at once, not at the batch's end up to 0.1 s away; then one a wake-up.
  EXPECT_TRUE(wait_for([&] { return t.rec.calls.load() >= held + 5; }, 60)) << held << " " << t.rec.calls.load();
  const int freed = (int)t.rec.calls.load() + 1;
  ASSERT_TRUE(wait_for([&] { return t.rec.calls.load() >= (uint64_t)freed + 30; }));
  EXPECT_GE(t.wakes(freed, freed + 30), 15);
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
}

// A nudge the callback asks for (a store, no system call) makes the stream's nudge descriptor
// readable once that callback has returned; taking it reads it out.
struct Nudger {
  PaStream* stream = nullptr;
  std::atomic<int> calls{0};
  static int callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                      void* user) {
    Nudger* n = (Nudger*)user;
    if (n->calls.fetch_add(1) + 1 == 5) hask_pa_stream_nudge(n->stream);
    return 0;
  }
};

TEST_F(PaFileThreaded, ACallbacksNudgeMakesTheDescriptorReadable) {
  write_wav(make_wav(Wav::S16, 2, 8000, 8000 * 2, constant_half));
  Nudger n;
  PaStreamParameters ip = params(file_index(), 2);
  ASSERT_EQ(Pa_OpenStream(&n.stream, &ip, nullptr, 8000, 80, paNoFlag, Nudger::callback, &n), paNoError);
  const int fd = hask_pa_stream_nudge_fd(n.stream);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hask_pa_stream_nudge_fd(nullptr), -1);
  EXPECT_EQ(hask_pa_stream_nudged(n.stream), 0);
  ASSERT_EQ(Pa_StartStream(n.stream), paNoError);
  pollfd pf = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 2000), 1);
  EXPECT_GE(n.calls.load(), 5);
  EXPECT_EQ(hask_pa_stream_nudged(n.stream), 1);
  EXPECT_EQ(hask_pa_stream_nudged(n.stream), 0);  // taken
  EXPECT_EQ(poll(&pf, 1, 100), 0);                // and asked for only once
  EXPECT_EQ(Pa_CloseStream(n.stream), paNoError);
}

TEST_F(PaFileThreaded, DiscardOutputAloneIsPaced) {
  Pa_Initialize();
  Recorder rec;
  PaStreamParameters op = params(discard_index(), 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, nullptr, &op, 8000, 80, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Pa_CloseStream(s), paNoError);
  EXPECT_GT(rec.frames.load(), 8000u * 15 / 100);
  EXPECT_LT(rec.frames.load(), 8000u * 45 / 100);
  EXPECT_EQ(rec.null_input.load(), (int)rec.calls.load());
  EXPECT_EQ(rec.null_output.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// A device that goes away
// ---------------------------------------------------------------------------------------------

TEST_F(PaFileThreaded, RemovedFileStopsTheStreamAndLeavesTheListing) {
  const std::string path = write_wav(make_wav(Wav::S16, 1, 16000, 16000 * 5, constant_half));
  Recorder rec;
  PaStreamParameters ip = params(file_index(), 1);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, nullptr, 16000, 160, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 3; }));
  EXPECT_EQ(hask_pa_stream_alive(s), 1);

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(wait_for([&] { return hask_pa_stream_alive(s) == 0; }, 2000));
  EXPECT_TRUE(stays_quiet(rec, 100));
  EXPECT_EQ(Pa_StartStream(s), paNoError);  // still marked running: a no-op
  EXPECT_EQ(Pa_StopStream(s), paNoError);
  EXPECT_EQ(Pa_StartStream(s), paDeviceUnavailable);
  EXPECT_EQ(Pa_CloseStream(s), paNoError);

  EXPECT_EQ(Pa_GetDeviceCount(), 1);
  EXPECT_EQ(file_index(), paNoDevice);
  EXPECT_EQ(Pa_GetHostApiInfo(1)->defaultInputDevice, paNoDevice);
}

struct FailCase {
  const char* name;
  bool fail_input;  // else the output
};

class PaFileFailThreaded : public FileHost, public ::testing::WithParamInterface<FailCase> {};

// An injected failure of either device of a duplex stream ends its callbacks; the device stays
// out of the listing (and can't be opened) until failures are cleared.
TEST_P(PaFileFailThreaded, InjectedFailureActsAsUnplugged) {
  write_wav(make_wav(Wav::S16, 1, 16000, 16000 * 5, constant_half));
  const PaDeviceIndex in = file_index(), out = discard_index();
  Recorder rec;
  PaStreamParameters ip = params(in, 1), op = params(out, 2);
  PaStream* s = nullptr;
  ASSERT_EQ(Pa_OpenStream(&s, &ip, &op, 16000, 160, paNoFlag, Recorder::callback, &rec), paNoError);
  ASSERT_EQ(Pa_StartStream(s), paNoError);
  ASSERT_TRUE(wait_for([&] { return rec.calls.load() > 3; }));

  const PaDeviceIndex victim = GetParam().fail_input ? in : out;
  EXPECT_EQ(hask_pa_test_fail(victim), 0);
  ASSERT_TRUE(wait_for([&] { return hask_pa_stream_alive(s) == 0; }, 2000));
  EXPECT_TRUE(stays_quiet(rec, 60));
  PaStream* again = nullptr;  // the old index still names the failed device until a scan
  EXPECT_NE(Pa_OpenStream(&again, &ip, &op, 16000, 160, paNoFlag, Recorder::callback, &rec), paNoError);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(Pa_CloseStream(s), paNoError);

  EXPECT_EQ(Pa_GetDeviceCount(), 1);
  EXPECT_EQ(pa_test::find_key(GetParam().fail_input ? "file" : "discard"), paNoDevice);
  EXPECT_EQ(hask_pa_test_fail(paNoDevice), 0);
  EXPECT_EQ(Pa_GetDeviceCount(), 2);
  EXPECT_EQ(hask_pa_test_fail(2), -1);
}

INSTANTIATE_TEST_SUITE_P(PaFile, PaFileFailThreaded,
                         ::testing::Values(FailCase{"input", true}, FailCase{"output", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
