// corva_file_wave: the browser's overview cache over the peak scans. Owns its entries and the
// scan handle under way.
#include "corva_file_wave.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_peaks.h"
#include "corva_thread.h"

namespace {

// Caches finished peak overviews by path and file identity, and fills the cache through one scan
// at a time. A request starts the scan; a poll copies out the bins known so far and, once the scan
// reports done or failed, moves the result into the entry ring and ends the job. Both read the
// file's status again, so an entry counts only while the file is the one scanned. A poll alone
// starts nothing.
constexpr int kPathBytes = 520;

struct Identity {
  uint64_t dev, ino, size;
  int64_t sec, nsec;
  bool operator==(const Identity&) const = default;
};

struct Entry {
  char path[kPathBytes];
  Identity id;
  float bins[kCorvaFileWaveBins];
  double length;
  int32_t status;  // 1 done, -1 failed, 0 empty
};

bool identity_of(const char* path, Identity* out) {
  *out = Identity{};
  struct stat st {};
  // On failure the identity stays zeroed, so a missing file compares equal to itself and differs
  // once it appears.
  if (!path || !path[0] || stat(path, &st) != 0) return false;
  *out = Identity{(uint64_t)st.st_dev, (uint64_t)st.st_ino, (uint64_t)st.st_size, (int64_t)st.st_mtim.tv_sec,
                  (int64_t)st.st_mtim.tv_nsec};
  return true;
}

}  // namespace

struct CorvaFileWave {
  CorvaPeaksJob* job;
  char requested[kPathBytes];
  Identity requested_id;
  Entry entries[kCorvaFileWaveEntries];
  int32_t written;
};

namespace {

const Entry* find(const CorvaFileWave* c, const char* path, const Identity& id) {
  // Entries start zeroed, and status 0 keeps the unused ones from matching.
  for (const Entry& e : c->entries)
    if (e.status != 0 && e.id == id && strcmp(e.path, path) == 0) return &e;
  return nullptr;
}

void end_job(CorvaFileWave* c) {
  corva_peaks_end(c->job);
  c->job = nullptr;
}

}  // namespace

CorvaFileWave* corva_file_wave_create() { return static_cast<CorvaFileWave*>(calloc(1, sizeof(CorvaFileWave))); }

void corva_file_wave_destroy(CorvaFileWave* c) {
  if (!c) return;
  end_job(c);
  free(c);
}

void corva_file_wave_request(CorvaFileWave* c, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!c) return;
  if (!path) path = "";
  Identity id;
  const bool known = identity_of(path, &id);
  // The same request may come every frame: it returns here while the file is unchanged, even after
  // its scan has ended.
  if (path[0] && strcmp(path, c->requested) == 0 && id == c->requested_id) return;
  end_job(c);
  if (strlen(path) >= sizeof c->requested) path = "";  // a cut path would name another file
  memcpy(c->requested, path, strlen(path) + 1);
  c->requested_id = id;
  // A failed entry is found as well, so a file that could not be scanned is not tried again until
  // it changes.
  if (!path[0] || !known || find(c, path, id)) return;
  c->job = corva_peaks_begin(path);
}

int corva_file_wave_poll(CorvaFileWave* c, const char* path, float* bins, float* progress, double* length) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (bins) memset(bins, 0, sizeof(float) * kCorvaFileWaveBins);
  if (progress) *progress = 0;
  if (length) *length = 0;
  Identity id;
  if (!c || !path || !path[0] || !identity_of(path, &id)) return 0;
  if (const Entry* e = find(c, path, id)) {
    if (e->status == 1) {
      if (bins) memcpy(bins, e->bins, sizeof e->bins);
      if (length) *length = e->length;
      if (progress) *progress = 1;
    }
    return e->status;
  }
  if (!c->job || strcmp(c->requested, path) != 0 || !(c->requested_id == id)) return 0;
  float got[kCorvaFileWaveBins];
  float fraction = 0;
  double seconds = 0;
  const int status = corva_peaks_poll(c->job, got, kCorvaFileWaveBins, &fraction, &seconds);
  if (bins) memcpy(bins, got, sizeof got);
  if (progress) *progress = fraction;
  if (length) *length = seconds;
  if (status == 0) return 0;
  // The 49th result has written at 48, and 48 % 48 = 0, so it replaces the oldest entry.
  Entry& e = c->entries[c->written % kCorvaFileWaveEntries];
  // The path fits: it equals requested, whose length was checked against the same size.
  memcpy(e.path, path, strlen(path) + 1);
  e.id = id;
  e.status = status;
  e.length = seconds;
  memcpy(e.bins, got, sizeof got);
  c->written++;
  end_job(c);
  return status;
}

int corva_file_wave_get(CorvaFileWave* c, const char* path, float* bins, double* length) {
  return corva_file_wave_poll(c, path, bins, nullptr, length);
}
