// The chop import of a 10-minute stereo 48 kHz 16-bit WAV (2.2 s tone bursts with 1.3 s silences
// between, made once in a folder of the benchmark's own) against sox's silence splitter on the same
// file in the same run: `sox <in> <out>.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart`. One
// import is the whole road from opening the file to the reference session on disk: decoding on
// the worker, the 1 ms envelope, the gate over it and the session made by Enter. Both report
// "seconds" per run (wall time); the import also reports "x_faster_than_sox" when sox ran. Without
// sox the sox half is skipped with a message.
//
// The two do not write the same: the import makes a reference session (its takes point into the
// source file, no audio is written), while sox writes every piece as a WAV of its own. Each row's
// label says so, and "wav_files_written" and "wav_MB_written" count the WAVs each run left.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "corva_thread.h"
#include "hask_import.h"
#include "hask_library.h"
#include "hask_main.h"
#include "hask_settings.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kSeconds = 600;
constexpr double kBurst = 2.2, kGap = 1.3;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void put16(std::string& s, uint32_t v) {
  s += (char)(v & 0xFF);
  s += (char)((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Removes a folder and everything in it (one level of session folders below day folders).
void remove_tree(const std::string& path) {
  const char* argv[] = {"rm", "-rf", "--", path.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, (char* const*)argv, environ) != 0) return;
  int st = 0;
  waitpid(pid, &st, 0);
}

// The file and the folders of one benchmark process, made once and removed at exit.
struct Fixture {
  std::string dir, wav;
  bool ok = false;
  Fixture() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/hask-bench-chop-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    wav = dir + "/ten minutes.wav";
    const uint32_t frames = (uint32_t)(kSeconds * kRate), bytes = frames * kChannels * 2;
    std::string b = "RIFF";
    put32(b, 36 + bytes);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, kChannels);
    put32(b, kRate);
    put32(b, kRate * kChannels * 2);
    put16(b, kChannels * 2);
    put16(b, 16);
    b += "data";
    put32(b, bytes);
    b.reserve(b.size() + bytes);
    const double period = kBurst + kGap;
    for (uint32_t f = 0; f < frames; f++) {
      const double s = (double)f / kRate;
      const bool loud = std::fmod(s, period) < kBurst;
      for (int c = 0; c < kChannels; c++)
        put16(b, (uint32_t)(int16_t)(loud ? std::lround(0.5 * 32767 * std::sin(2 * M_PI * (440.0 + 220 * c) * s)) : 0));
    }
    FILE* out = std::fopen(wav.c_str(), "wb");
    if (!out) return;
    ok = std::fwrite(b.data(), 1, b.size(), out) == b.size();
    ok = std::fclose(out) == 0 && ok;
  }
  ~Fixture() {
    if (!dir.empty()) remove_tree(dir);
  }
};

// The WAV files under a folder and their bytes, at any depth.
void count_wavs(const std::string& dir, int* files, double* bytes) {
  static int* g_files;
  static double* g_bytes;
  g_files = files;
  g_bytes = bytes;
  *files = 0;
  *bytes = 0;
  nftw(
      dir.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        const size_t n = std::strlen(p);
        if (type == FTW_F && n > 4 && strcasecmp(p + n - 4, ".wav") == 0) {
          ++*g_files;
          *g_bytes += (double)st->st_size;
        }
        return 0;
      },
      32, FTW_PHYS);
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

double g_sox_seconds = 0;  // mean of the sox half in this run; 0 when it did not run

bool have_sox() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  for (size_t at = 0; at <= p.size();) {
    const size_t end = p.find(':', at);
    const std::string d = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!d.empty() && access((d + "/sox").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

void BM_SoxSilenceSplit(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the 10-minute file could not be written");
    return;
  }
  if (!have_sox()) {
    state.SkipWithError("sox is not installed (scripts/setup installs it): the sox half is skipped");
    return;
  }
  double total = 0, wav_bytes = 0;
  int files = 0, wav_files = 0;
  state.SetLabel("writes every piece as its own WAV");
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out_dir = f.dir + "/sox";
    remove_tree(out_dir);
    mkdir(out_dir.c_str(), 0700);
    const std::string out = out_dir + "/part.wav";
    const char* argv[] = {"sox", f.wav.c_str(), out.c_str(), "silence", "1", "0.1", "1%", "1", "1.0", "1%",
                          ":", "newfile", ":", "restart", nullptr};
    state.ResumeTiming();
    const double t0 = now_s();
    pid_t pid;
    int st = -1;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, (char* const*)argv, environ) == 0) waitpid(pid, &st, 0);
    total += now_s() - t0;
    state.PauseTiming();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
    files = 0;
    const std::string list = out_dir;
    for (int k = 1; k < 100000; k++) {
      char name[64];
      std::snprintf(name, sizeof name, "/part%03d.wav", k);
      if (access((list + name).c_str(), F_OK) != 0) break;
      files++;
    }
    count_wavs(out_dir, &wav_files, &wav_bytes);
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    g_sox_seconds = total / (double)state.iterations();
    state.counters["seconds"] = g_sox_seconds;
    state.counters["files"] = files;
    state.counters["wav_files_written"] = wav_files;
    state.counters["wav_MB_written"] = wav_bytes / 1e6;
  }
}

void BM_ChopImport(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("the 10-minute file could not be written");
    return;
  }
  corva_thread_set_role(CORVA_THREAD_MAIN);
  auto app = std::make_unique<HaskAppState>();
  hask_settings_defaults(&app->settings);
  // The gate at the file's level: THRESH -40 dB, GATE OUT 0 dB, no hold, PRE 0.1 s, POST 1 s.
  app->faders[HASK_FADER_THRESHOLD] = 0.5f;
  app->faders[HASK_FADER_GATE_OUT] = 0.5f;
  app->faders[HASK_FADER_HOLD] = 0.0f;
  app->faders[HASK_FADER_PRE] = (float)std::sqrt(0.1 / 2);
  app->faders[HASK_FADER_POST] = 0.5f;
  app->faders[HASK_FADER_GAIN] = 0.5f;
  const std::string lib = f.dir + "/library";
  mkdir(lib.c_str(), 0700);
  if (hask_library_set_dir(&app->library, lib.c_str()) != 0) {
    state.SkipWithError("the library folder could not be made");
    return;
  }
  double total = 0, wav_bytes = 0;
  int takes = 0, wav_files = 0;
  state.SetLabel("writes no audio: a reference session into the source");
  for (auto _ : state) {
    const double t0 = now_s();
    import_open(app.get(), f.wav.c_str());
    while (import_busy(&app->imp)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (import_stage(&app->imp) != 1) {
      state.SkipWithError(app->imp.message);
      break;
    }
    imp_gate(app.get());
    takes = app->imp.region_count;
    import_commit(app.get());
    total += now_s() - t0;
    state.PauseTiming();
    count_wavs(app->library.write_dir, &wav_files, &wav_bytes);
    remove_tree(app->library.write_dir);
    mkdir(app->library.write_dir, 0700);
    hask_library_scan(&app->library);
    state.ResumeTiming();
  }
  import_free(app.get());
  if (state.iterations() > 0) {
    const double mean = total / (double)state.iterations();
    state.counters["seconds"] = mean;
    state.counters["takes"] = takes;
    state.counters["wav_files_written"] = wav_files;
    state.counters["wav_MB_written"] = wav_bytes / 1e6;
    if (g_sox_seconds > 0 && mean > 0) state.counters["x_faster_than_sox"] = g_sox_seconds / mean;
  }
}

}  // namespace

// sox first: the import's ratio is taken against its mean from this same run.
BENCHMARK(BM_SoxSilenceSplit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ChopImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
