// The kit's media extras: picture decoding per megapixel (PNG, JPEG, WebP of 12 megapixels, whole
// and reduced to a 256-pixel thumbnail), multi-track decoding of a 3-minute video with two sound
// tracks against `ffmpeg -f null` decoding the same two tracks (the anchor, same run), and the
// thumbnail cache's throughput with its two workers over 48 pictures. Test files are made once by
// ffmpeg in the temporary folder ($TMPDIR or /tmp).

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corva_picture.h"
#include "corva_thumbs.h"
#include "corva_tracks.h"

extern char** environ;

namespace {

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

bool run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file at `name` in the temporary folder, made by ffmpeg with `args` when missing.
std::string made(const std::string& name, std::vector<std::string> args) {
  const std::string path = temp_folder() + "/hask-bench-media-" + name;
  if (access(path.c_str(), R_OK) == 0) return path;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path + ".part." + name.substr(name.rfind('.') + 1));
  if (!run_program(argv) || rename(argv.back().c_str(), path.c_str()) != 0) return "";
  return path;
}

const char* const kKinds[] = {"png", "jpg", "webp"};

std::string picture(int kind) {
  return made(std::string("12mp.") + kKinds[kind],
              {"-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1"});
}

void BM_PictureDecode(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int32_t max_side = static_cast<int32_t>(state.range(1));
  const std::string path = picture(kind);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the picture");
    return;
  }
  state.SetLabel(std::string(kKinds[kind]) + (max_side ? " to 256" : " whole"));
  for (auto _ : state) {
    CorvaPicture p;
    if (!corva_picture_decode(path.c_str(), max_side, &p, nullptr, 0)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(p.pixels);
    corva_picture_free(&p);
  }
  state.counters["megapixels_per_s"] = benchmark::Counter(12.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PictureDecode)->ArgsProduct({{0, 1, 2}, {0, 256}})->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr double kTrackSeconds = 180;

std::string two_track_video() {
  const std::string d = std::to_string(static_cast<int>(kTrackSeconds));
  return made("two-tracks.mp4", {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=" + d, "-f", "lavfi", "-i",
                                 "sine=f=660:sample_rate=48000:d=" + d, "-f", "lavfi", "-i",
                                 "color=c=black:s=64x36:r=5:d=" + d, "-map", "2", "-map", "0", "-map", "1",
                                 "-c:v", "libx264", "-c:a", "aac", "-ac", "2", "-b:a", "160k"});
}

void BM_TracksDecode(benchmark::State& state) {
  const std::string path = two_track_video();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the video");
    return;
  }
  std::vector<CorvaAudio> tracks(kCorvaTracksMax);
  std::vector<float> peaks(2 * 1024);
  for (auto _ : state) {
    const int32_t n = corva_audio_decode_each(path.c_str(), tracks.data(), 20, peaks.data(), 1024, nullptr, nullptr,
                                              nullptr, 0);
    if (n != 2) {
      state.SkipWithError("decode failed");
      return;
    }
    for (int i = 0; i < n; ++i) corva_audio_free(&tracks[i]);
  }
  state.counters["realtime_x"] = benchmark::Counter(kTrackSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TracksDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: the ffmpeg program decoding both sound tracks of the same file to nothing.
void BM_FfmpegNullDecode(benchmark::State& state) {
  const std::string path = two_track_video();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the video");
    return;
  }
  for (auto _ : state) {
    if (!run_program({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:a:0", "-map",
                      "0:a:1", "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(kTrackSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegNullDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 48 names for one 1600 x 1200 JPEG, each a new entry of a fresh cache, until all are ready.
void BM_ThumbsThroughput(benchmark::State& state) {
  const std::string src = made("thumb-src.jpg", {"-f", "lavfi", "-i", "testsrc2=s=1600x1200", "-frames:v", "1"});
  if (src.empty()) {
    state.SkipWithError("ffmpeg could not make the picture");
    return;
  }
  std::vector<std::string> names;
  for (int i = 0; i < 48; ++i) {
    names.push_back(temp_folder() + "/hask-bench-media-thumb-" + std::to_string(i) + ".jpg");
    if (access(names.back().c_str(), R_OK) != 0 && link(src.c_str(), names.back().c_str()) != 0) {
      state.SkipWithError("could not name the pictures");
      return;
    }
  }
  for (auto _ : state) {
    CorvaThumbs* cache = corva_thumbs_create(256);
    double now = 1;
    corva_thumbs_tick(cache, now);
    for (const std::string& n : names) corva_thumbs_get(cache, n.c_str(), nullptr, nullptr);
    for (bool all = false; !all;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      all = true;
      for (const std::string& n : names) all = all && corva_thumbs_get(cache, n.c_str(), nullptr, nullptr) == kCorvaThumbReady;
    }
    corva_thumbs_destroy(cache);
  }
  state.counters["thumbs_per_s"] = benchmark::Counter(48.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThumbsThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
