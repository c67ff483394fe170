// The chop import end to end: a spoken file made here (sentences with silences between) opened in
// the recorder's window, chopped by Return into a reference session whose source resolves to the
// file, one take per sentence with its pre-roll; and the same file played live through the File
// input to the recorder's own gate, whose takes must match the import's in number and length.
// Each run has its own HOME, X server and network namespace; every process started here is ended
// here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corva_audio.h"
#include "e2e_support.h"
#include "hask_library.h"
#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_test::entries;

constexpr double kRate = 48000;
constexpr double kLead = 3.0;     // silence before the first sentence: the live run is armed by then
constexpr double kBetween = 1.5;  // silence between sentences, well over pre-roll + post-roll
constexpr double kTail = 2.0;
constexpr double kPre = 0.2, kPost = 0.4;
// How much shorter or longer a live take may be than the import's: the live detector follows the
// level with a fall of its own, gates in device blocks and closes with a fade, where the import
// reads 1 ms peaks and cuts. (Takes on the tape lie end to end, so only lengths compare.)
constexpr double kEarly = 0.05, kLate = 0.25;

const char* const kSentences[] = {
    "The first take is a short sentence.",
    "Here comes the second one, spoken a little longer than the first.",
    "Three.",
    "And the fourth sentence closes the file.",
};
constexpr int kTakes = 4;

// The gate as both runs read it from the settings file.
const std::string kSettings = "first_done = 1\nchain_on = 0\nthreshold_db = -36.00\nexit_db = 0.00\nhold_norm = 0\n"
                              "pre_roll_s = 0.200\npost_roll_s = 0.400\nlook_back_s = 0\ngain = 1.000\n";

// Skips without espeak-ng, except in CI, where the setup script installs it.
bool need_espeak() {
  if (hask_test::have_program("espeak-ng")) return true;
  const char* ci = getenv("CI");
  if (ci && ci[0]) ADD_FAILURE() << "espeak-ng is missing (scripts/setup installs it)";
  return false;
}

// The sentences spoken one by one, put one after the other with silences between, at 48 kHz
// stereo in a float WAV. *seconds gets its length.
void make_speech(const std::string& folder, const std::string& path, double* seconds) {
  std::vector<float> mono((size_t)(kLead * kRate), 0.0f);
  for (int i = 0; i < kTakes; i++) {
    const std::string part = folder + "/part" + std::to_string(i) + ".wav";
    const hask_test::RunResult r = hask_test::run({"espeak-ng", "-w", part, kSentences[i]}, {}, 30000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CorvaAudio a{};
    char err[128] = "";
    ASSERT_EQ(corva_audio_decode(part.c_str(), &a, nullptr, err, sizeof err), 0) << err;
    // To 48 kHz by linear interpolation: the gate reads levels, not the finer detail.
    const int64_t n = (int64_t)((double)a.frames * kRate / a.rate);
    for (int64_t f = 0; f < n; f++) {
      const double at = (double)f * a.rate / kRate;
      const int64_t k = std::min<int64_t>((int64_t)at, a.frames - 1);
      const int64_t k1 = std::min<int64_t>(k + 1, a.frames - 1);
      const double t = at - (double)k;
      mono.push_back((float)((1 - t) * a.samples[k * a.channels] + t * a.samples[k1 * a.channels]));
    }
    corva_audio_free(&a);
    mono.resize(mono.size() + (size_t)((i + 1 < kTakes ? kBetween : kTail) * kRate), 0.0f);
  }
  std::vector<float> stereo(mono.size() * 2);
  for (size_t f = 0; f < mono.size(); f++) stereo[2 * f] = stereo[2 * f + 1] = mono[f];
  ASSERT_TRUE(corva_audio_write_wav(path.c_str(), stereo.data(), 2, (int64_t)mono.size(), kRate));
  *seconds = (double)mono.size() / kRate;
}

// A take as (start, length) in seconds; starts count from any fixed point.
struct Take {
  double start, length;
};

// The takes of the one session below a write folder, from its manifest ("start", "end" in tape
// frames).
std::vector<Take> live_takes(const std::string& write_dir, std::string* manifest) {
  std::vector<Take> out;
  for (const std::string& day : entries(write_dir, false))
    for (const std::string& s : entries(write_dir + "/" + day, false))
      *manifest = hask_test::read(write_dir + "/" + day + "/" + s + "/session.json");
  const std::string start = "\"start\": ", end = "\"end\": ";
  for (size_t at = manifest->find(start); at != std::string::npos; at = manifest->find(start, at + 1)) {
    const size_t e = manifest->find(end, at);
    if (e == std::string::npos) break;
    const double a = std::stod(manifest->substr(at + start.size())), b = std::stod(manifest->substr(e + end.size()));
    out.push_back({a / kRate, (b - a) / kRate});
  }
  return out;
}

// The live gate: the recorder headless on the file as its File input, armed before the first
// sentence, stopped once the file has played out.
void record_live(const std::string& wav, double seconds, std::vector<Take>* takes, std::string* manifest) {
  hask_e2e::Home home;
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), kSettings));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  const auto armed = std::chrono::steady_clock::now();
  ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  // The file started with the stream, before the port was ready: it has played out by then.
  std::this_thread::sleep_until(armed + std::chrono::milliseconds((int)(seconds * 1000)));
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(p.wait_for("session ended", 10000)) << p.err();
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  *takes = live_takes(home.write_dir(), manifest);
}

class ChopImport : public hask_e2e::WindowRun {};

TEST_F(ChopImport, SpokenSentencesBecomeOneTakeEachAsTheLiveGateCutsThem) {
  if (!need_espeak()) GTEST_SKIP() << "espeak-ng is not installed";
  const std::string wav = home_.root() + "/spoken words.wav";
  double seconds = 0;
  make_speech(home_.root(), wav, &seconds);
  if (HasFatalFailure()) return;

  // The import: the file handed over on the command line, Return once it is decoded.
  mkdir((home_.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(), kSettings));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--open", wav}, home_.env({"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + hask_e2e::kRecording})));
  std::string id;
  hask_e2e::wait_until(
      [&] {
        id = find_window();
        return !id.empty() || !p.running();
      },
      kStartMs);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(p.wait_for("import: spoken words.wav - ", 20000)) << p.err();
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "Return"});
  ASSERT_TRUE(p.wait_for("reference session -> ", 10000)) << p.err();
  xdotool({"key", "ctrl+q"});
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();

  std::string folder;
  for (const std::string& day : entries(home_.write_dir(), false))
    for (const std::string& s : entries(home_.write_dir() + "/" + day, false))
      folder = home_.write_dir() + "/" + day + "/" + s;
  ASSERT_FALSE(folder.empty());
  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(ref_read(folder.c_str(), ref.get()), 1) << hask_test::read(folder + "/source.ref");
  char* real = realpath(wav.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_STREQ(ref->path, real) << "the source resolves to the file";
  std::free(real);
  EXPECT_EQ(ref->rate, (int)kRate);
  ASSERT_EQ(ref->count, kTakes) << hask_test::read(folder + "/source.ref");

  // Each take starts a pre-roll before its sentence: the silence before it is kept, no sentence
  // runs into the next take, and each ends a post-roll after its sentence, inside the silence.
  std::vector<Take> chopped;
  for (int i = 0; i < kTakes; i++) {
    chopped.push_back({ref->starts[i] / kRate, (ref->ends[i] - ref->starts[i]) / kRate});
    if (i > 0) {
      EXPECT_GT(ref->starts[i], ref->ends[i - 1]) << "take " << i;
    }
  }
  EXPECT_NEAR(chopped[0].start, kLead - kPre, 0.02) << "the first sentence starts after the lead";

  // The pre-roll: each take opens on a pre-roll of what lies under the line, and the sentence
  // comes over it right where the pre-roll ends.
  CorvaAudio a{};
  char err[128] = "";
  ASSERT_EQ(corva_audio_decode(wav.c_str(), &a, nullptr, err, sizeof err), 0) << err;
  auto peak = [&a](double from, double to) {
    float m = 0;
    for (int64_t f = std::max<int64_t>(0, (int64_t)(from * kRate)); f < (int64_t)(to * kRate) && f < a.frames; f++)
      m = std::max(m, std::fabs(a.samples[f * a.channels]));
    return m;
  };
  const float line = std::pow(10.0f, -36.0f / 20.0f);
  for (int i = 0; i < kTakes; i++) {
    SCOPED_TRACE(kSentences[i]);
    const double onset = chopped[(size_t)i].start + kPre;
    EXPECT_LT(peak(chopped[(size_t)i].start, onset - 0.003), line) << "the pre-roll lies under the line";
    EXPECT_GE(peak(onset - 0.002, onset + 0.003), line) << "the sentence begins where the pre-roll ends";
  }
  corva_audio_free(&a);

  // The live gate on the same file.
  std::vector<Take> live;
  std::string manifest;
  record_live(wav, seconds + 1.0, &live, &manifest);
  if (HasFatalFailure()) return;
  ASSERT_EQ(live.size(), (size_t)kTakes) << manifest;
  for (int i = 0; i < kTakes; i++) {
    SCOPED_TRACE(kSentences[i]);
    // The live take runs on through the detector's fall and the closing fade; never shorter.
    EXPECT_GE(live[i].length, chopped[i].length - kEarly) << manifest;
    EXPECT_LE(live[i].length, chopped[i].length + kLate) << manifest;
    // Every take holds its pre-roll and post-roll around at least the spoken part.
    EXPECT_GT(chopped[i].length, kPre + kPost);
  }
}

}  // namespace
