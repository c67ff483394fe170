// File browser listing: a folder of 20,000 files and one of 200,000 files listed as a browser's
// root (read, stat, sorted by name), `ls -l` on the same 200,000 files in the same run as the
// anchor, and the flat walk of a tree of 100,000 files (100 folders of 1,000). Each folder is made
// once in the temporary folder ($TMPDIR or /tmp) and removed at the end. Folder dates come from the
// process's cache after the first run, as when a person browses back and forth.
//
// What the columns mean: the time is wall time; the CPU column is the whole process's CPU
// (every thread: the flat walk runs on its own), and "cpu_ms" repeats it per iteration from
// getrusage, so that the `ls -l` case, whose CPU is its child's (wait4), reads in the same column.
// "peak_rss_MB" is the highest resident size while listing: for the browser the process's own
// (its high-water mark is reset through /proc/self/clear_refs before each listing, so it holds
// this process's baseline, "rss_before_MB", plus what the listing added), for `ls -l` the child's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_files.h"
#include "corva_flat.h"
#include "corva_headless.h"
#include "corva_spawn.h"

namespace {

std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

bool touch(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct Tree {
  std::string root;
  bool ok = true;
  Tree(const char* name, int folders, int files_each) {
    root = temp_folder() + "/hask_bench_" + name + "_" + std::to_string(getpid());
    ok = mkdir(root.c_str(), 0755) == 0;
    for (int d = 0; ok && d < folders; d++) {
      const std::string dir = folders == 1 ? root : root + "/d" + std::to_string(d);
      if (folders > 1) ok = mkdir(dir.c_str(), 0755) == 0;
      for (int i = 0; ok && i < files_each; i++) ok = touch(dir + "/take-" + std::to_string(i) + ".wav");
    }
  }
  ~Tree() {
    nftw(
        root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 64,
        FTW_DEPTH | FTW_PHYS);
  }
};

Tree& big_folder() {
  static Tree tree("list200k", 1, 200000);
  return tree;
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_ms(const rusage& r) {
  return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

double self_cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_ms(r);
}

// A "Vm...:" line of /proc/self/status in MB; -1 when it can't be read.
double status_mb(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kb = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0) {
      kb = strtod(line + n, nullptr);
      break;
    }
  fclose(f);
  return kb < 0 ? -1 : kb / 1024.0;
}

// Puts the process's peak resident size back to its current size (Linux 4.0 and later).
bool reset_peak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

// Lists the folder as a fresh browser's root each iteration, with CPU and peak resident size.
void list_folder(benchmark::State& state, const Tree& tree) {
  if (!tree.ok) {
    state.SkipWithError("could not make the folder");
    return;
  }
  double cpu = 0, peak = 0, before = 0;
  int rows = 0;
  bool peak_known = true;
  for (auto _ : state) {
    state.PauseTiming();
    peak_known = reset_peak() && peak_known;
    before = std::max(before, status_mb("VmRSS:"));
    const double cpu0 = self_cpu_ms();
    state.ResumeTiming();
    CorvaFiles* files = corva_files_create();
    corva_files_set_root(files, tree.root.c_str());
    benchmark::DoNotOptimize(rows = corva_files_count(files));
    state.PauseTiming();
    cpu += self_cpu_ms() - cpu0;
    peak = std::max(peak, status_mb("VmHWM:"));
    corva_files_destroy(files);
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["cpu_ms"] = cpu / (double)std::max<int64_t>(1, state.iterations());
  if (peak_known) {
    state.counters["peak_rss_MB"] = peak;
    state.counters["rss_before_MB"] = before;
  }
}

void BM_ListFolderOf20000Files(benchmark::State& state) {
  static Tree tree("list", 1, 20000);
  list_folder(state, tree);
}
BENCHMARK(BM_ListFolderOf20000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_ListFolderOf200000Files(benchmark::State& state) { list_folder(state, big_folder()); }
BENCHMARK(BM_ListFolderOf200000Files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

// The anchor: `ls -l` on the same folder, its output thrown away, timed from the start of the
// child to its end; CPU and peak resident size are the child's.
void BM_LsLongOf200000Files(benchmark::State& state) {
  const Tree& tree = big_folder();
  char ls[512];
  if (!tree.ok) {
    state.SkipWithError("could not make the folder");
    return;
  }
  if (!corva_find_program("ls", "/bin", ls, sizeof ls)) {
    state.SkipWithError("ls not found");
    return;
  }
  const char* argv[] = {"ls", "-l", tree.root.c_str(), nullptr};
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    CorvaSpawnPlan plan{};
    plan.program = ls;
    plan.argv = argv;
    plan.std_fds[0] = plan.std_fds[1] = plan.std_fds[2] = -1;
    plan.ends_with_parent = true;
    const double t0 = seconds_now();
    const pid_t pid = corva_spawn(&plan);
    int status = 0;
    rusage r{};
    if (pid < 0 || wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ls -l failed");
      break;
    }
    state.SetIterationTime(seconds_now() - t0);
    cpu += cpu_ms(r);
    peak = std::max(peak, (double)r.ru_maxrss / 1024.0);
  }
  state.counters["cpu_ms"] = cpu / (double)std::max<int64_t>(1, state.iterations());
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_LsLongOf200000Files)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_FlatWalkOf100000Files(benchmark::State& state) {
  static Tree tree("walk", 100, 1000);
  if (!tree.ok) {
    state.SkipWithError("could not make the tree");
    return;
  }
  CorvaFlat* flat = corva_flat_create();
  corva_flat_set_wait(flat, 60000);  // the start waits for the walk to end
  const double cpu0 = self_cpu_ms();
  for (auto _ : state) {
    if (!corva_flat_start(flat, tree.root.c_str(), false)) state.SkipWithError("the walk did not end");
    benchmark::DoNotOptimize(corva_flat_count(flat));
  }
  state.counters["cpu_ms"] = (self_cpu_ms() - cpu0) / (double)std::max<int64_t>(1, state.iterations());
  state.counters["files"] = corva_flat_count(flat);
  corva_flat_destroy(flat);
}
BENCHMARK(BM_FlatWalkOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
