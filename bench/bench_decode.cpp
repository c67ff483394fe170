// Decoding throughput of the kit's sound decoder: a 10-minute stereo 44.1 kHz MP3 and FLAC, made
// once by ffmpeg in the temporary folder ($TMPDIR or /tmp), decoded whole into memory. Reports
// "realtime_x": seconds of sound decoded per second of wall time.
//
// Each decode reads the file cold, as a person's file that was not just written: before every
// iteration, outside the timing, the file is synced and its pages dropped from the page cache
// with posix_fadvise(POSIX_FADV_DONTNEED) (no root needed; see bench_cold.h). "resident_before"
// is the share of its pages still cached when the decodes began (0 when the drop worked). Five
// iterations per repetition.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_cold.h"
#include "corva_audio.h"

extern char** environ;

namespace {

constexpr double kSeconds = 600;

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// ffmpeg makes a 10-minute two-tone stereo file of the given codec; false when it can't.
bool make_file(const std::string& path, const char* codec) {
  const std::string src = "sine=frequency=441:sample_rate=44100:duration=" + std::to_string((int)kSeconds);
  const std::string src2 = "sine=frequency=660:sample_rate=44100:duration=" + std::to_string((int)kSeconds);
  const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y",
                        "-f", "lavfi", "-i", src.c_str(), "-f", "lavfi", "-i", src2.c_str(),
                        "-filter_complex", "[0:a][1:a]amerge=inputs=2[a]", "-map", "[a]",
                        "-c:a", codec, path.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, (char* const*)argv, environ) != 0) return false;
  int st = 0;
  return waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

struct TenMinutes {
  std::string path;
  bool ok;
  explicit TenMinutes(const char* ext, const char* codec)
      : path(temp_folder() + "/hask_bench_decode_" + std::to_string(getpid()) + ext),
        ok(make_file(path, codec)) {}
  ~TenMinutes() { std::remove(path.c_str()); }
};

void decode(benchmark::State& state, const TenMinutes& file) {
  if (!file.ok) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  double resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench_drop_cache(file.path);
    resident = std::max(resident, bench_resident(file.path));
    state.ResumeTiming();
    CorvaAudio a{};
    char err[64];
    if (corva_audio_decode(file.path.c_str(), &a, nullptr, err, sizeof err) != 0) {
      state.SkipWithError(err);
      break;
    }
    benchmark::DoNotOptimize(a.samples);
    corva_audio_free(&a);
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["resident_before"] = resident;
}

void BM_DecodeMp3TenMinutes(benchmark::State& state) {
  static TenMinutes file(".mp3", "libmp3lame");
  decode(state, file);
}

void BM_DecodeFlacTenMinutes(benchmark::State& state) {
  static TenMinutes file(".flac", "flac");
  decode(state, file);
}

BENCHMARK(BM_DecodeMp3TenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DecodeFlacTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
