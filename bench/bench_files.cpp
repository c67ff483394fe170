// File browser listing: a folder of 20,000 files listed as a browser's root (read, stat, sorted
// by name), and the flat walk of a tree of 100,000 files (100 folders of 1,000), each made once in
// the temporary folder ($TMPDIR or /tmp) and removed at the end. Folder dates come from the
// process's cache after the first run, as when a person browses back and forth.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corva_files.h"
#include "corva_flat.h"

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

void BM_ListFolderOf20000Files(benchmark::State& state) {
  static Tree tree("list", 1, 20000);
  if (!tree.ok) {
    state.SkipWithError("could not make the folder");
    return;
  }
  CorvaFiles* files = corva_files_create();
  for (auto _ : state) {
    corva_files_set_root(files, tree.root.c_str());
    benchmark::DoNotOptimize(corva_files_count(files));
  }
  state.counters["rows"] = corva_files_count(files);
  corva_files_destroy(files);
}
BENCHMARK(BM_ListFolderOf20000Files)->Unit(benchmark::kMillisecond);

void BM_FlatWalkOf100000Files(benchmark::State& state) {
  static Tree tree("walk", 100, 1000);
  if (!tree.ok) {
    state.SkipWithError("could not make the tree");
    return;
  }
  CorvaFlat* flat = corva_flat_create();
  corva_flat_set_wait(flat, 60000);  // the start waits for the walk to end
  for (auto _ : state) {
    if (!corva_flat_start(flat, tree.root.c_str(), false)) state.SkipWithError("the walk did not end");
    benchmark::DoNotOptimize(corva_flat_count(flat));
  }
  state.counters["files"] = corva_flat_count(flat);
  corva_flat_destroy(flat);
}
BENCHMARK(BM_FlatWalkOf100000Files)->Unit(benchmark::kMillisecond);

}  // namespace
