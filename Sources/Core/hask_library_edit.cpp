// hask_library_edit: what the drawer and the remote control ask of the library: a session's takes
// and paths, outlines of a take and of a session, deleting takes and sessions, joining a session
// into one WAV file and loading it whole. Main thread, except hask_library_join, which touches only
// the folder and destination it is given and may run on a worker. Owns no state but the hook below.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_thread.h"
#include "hask_library.h"
#include "hask_library_internal.h"
#include "hask_log.h"
#include "hask_wav.h"

using namespace hask_library_internal;

namespace {

void (*g_clear_cuts)(const char* session_dir) = nullptr;

constexpr float kSessionPeakFloor = 0.0001f;

bool cmp_take_time(const HaskTakeEntry& a, const HaskTakeEntry& b) {
  if (a.modified != b.modified) return a.modified < b.modified;
  return strcmp(a.name, b.name) < 0;
}

bool row_folder(const HaskLibrary* lib, int row, char* out, size_t size) {
  if (!lib || row < 0 || row >= lib->count) return false;
  return corva_text_printf(out, size, "%s/%s", lib->write_dir, lib->sessions[row].path);
}

// A row's day and session folders opened from the write folder without following a link in
// either name, so a delete inside a session never leads out of the library. The session folder's
// descriptor, or -1 (the day folder's is then -1 too when it was the one refused); *day (closed
// by the caller) gets the day folder's, *write the write folder's.
int open_session_at(const HaskLibrary* lib, const char* rel, int* write, int* day) {
  *write = *day = -1;
  const char* slash = strchr(rel, '/');
  if (!slash || slash == rel || !slash[1] || strchr(slash + 1, '/')) return -1;
  const std::string day_name(rel, (size_t)(slash - rel));
  *write = open(lib->write_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *day = *write >= 0 ? corva_folder_open_at(*write, day_name.c_str()) : -1;
  return *day >= 0 ? corva_folder_open_at(*day, slash + 1) : -1;
}

void close_fds(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

int row_of_path(const HaskLibrary* lib, const char* path) {
  for (int i = 0; i < lib->count; ++i)
    if (strcmp(lib->sessions[i].path, path) == 0) return i;
  return -2;  // still on disk, but not among the rows a scan keeps
}

// The folder's WAV takes in time order (at most kListTakes).
std::vector<HaskTakeEntry> list_takes(const char* dir) {
  std::vector<HaskTakeEntry> takes(kListTakes);
  takes.resize((size_t)takes_in_dir(dir, takes.data(), kListTakes));
  return takes;
}

// The WAV reader opens its file blocking: a pipe named like a take is refused first by the
// non-blocking check of the bounded reader (asked for no bytes).
bool regular_file(const char* path) {
  std::string none;
  return hask_read_head(path, 0, &none);
}

bool read_stereo(const char* dir, const char* name, float** frames, int64_t* count, double* rate) {
  char path[MAX_PATH + kTakeNameBytes + 2];
  if (!corva_text_printf(path, sizeof path, "%s/%s", dir, name) || !regular_file(path)) return false;
  return hask_wav_read(path, frames, count, rate) == 0;
}


}  // namespace

void hask_library_set_clear_cuts(void (*clear_session)(const char* session_dir)) { g_clear_cuts = clear_session; }

// ---------------------------------------------------------------------------------------------
// Listings and paths
// ---------------------------------------------------------------------------------------------

int takes_in_dir(const char* dir, HaskTakeEntry* out, int capacity) {
  if (!dir || !out || capacity < 1) return 0;
  char pattern[MAX_PATH + 16];
  if (!corva_text_printf(pattern, sizeof pattern, "%s/*.wav", dir)) return 0;
  WIN32_FIND_DATAA found;
  HANDLE scan = FindFirstFileA(pattern, &found);
  if (scan == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (strlen(found.cFileName) >= (size_t)kTakeNameBytes) continue;  // a cut name would name another file
    HaskTakeEntry& e = out[n];
    memset(&e, 0, sizeof e);
    corva_text_cut(e.name, sizeof e.name, found.cFileName);
    e.size = (int64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow;
    e.modified = (int64_t)filetime_value(found.ftLastWriteTime);
    char path[MAX_PATH + kTakeNameBytes + 2];
    if (corva_text_printf(path, sizeof path, "%s/%s", dir, found.cFileName)) e.seconds = wav_seconds(path, &e.rate);
    ++n;
  } while (n < capacity && FindNextFileA(scan, &found));
  FindClose(scan);
  std::sort(out, out + n, cmp_take_time);
  return n;
}

int hask_library_takes(const HaskLibrary* lib, int row, HaskTakeEntry* out, int capacity) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char folder[MAX_PATH + 160];
  if (!out || capacity < 1 || !row_folder(lib, row, folder, sizeof folder)) return 0;
  if (!lib->sessions[row].is_ref) return takes_in_dir(folder, out, capacity);
  auto ref = std::make_unique<HaskRef>();
  if (!ref_read(folder, ref.get())) return 0;
  const int rate = ref->rate > 0 ? ref->rate : (int)kRefDefaultRate;
  const int n = std::min(ref->count, capacity);
  for (int i = 0; i < n; ++i) {
    HaskTakeEntry& e = out[i];
    memset(&e, 0, sizeof e);
    snprintf(e.name, sizeof e.name, "take-%03d", i + 1);
    e.seconds = (double)(ref->ends[i] - ref->starts[i]) / rate;
    e.modified = i;
    e.start = ref->starts[i];
    e.end = ref->ends[i];
    e.rate = rate;
  }
  return n;
}

void hask_library_session_path(const HaskLibrary* lib, int row, char* out, int out_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out || out_size < 1) return;
  if (!row_folder(lib, row, out, (size_t)out_size)) out[0] = '\0';
}

void hask_library_take_path(const HaskLibrary* lib, int row, const char* take, char* out, int out_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out || out_size < 1) return;
  out[0] = '\0';
  if (!lib || row < 0 || row >= lib->count || !take || !take[0]) return;
  if (lib->sessions[row].is_ref) {
    hask_library_ref_source(lib, row, out, out_size, nullptr, nullptr);
    return;
  }
  if (!corva_text_printf(out, (size_t)out_size, "%s/%s/%s", lib->write_dir, lib->sessions[row].path, take)) out[0] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------------------------

void hask_library_delete(HaskLibrary* lib, int row) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char folder[MAX_PATH + 160];
  if (!row_folder(lib, row, folder, sizeof folder)) return;
  hask_logf("deleted %s", lib->sessions[row].name);
  const char* rel = lib->sessions[row].path;
  const char* session_name = strrchr(rel, '/') ? strrchr(rel, '/') + 1 : rel;
  int write = -1, day = -1;
  const int session = open_session_at(lib, rel, &write, &day);
  if (session >= 0) {
    unlinkat(session, ".DS_Store", 0);  // a Finder view file alone shouldn't keep the folder
    // Every entry but the hidden ones and the folders; a link among them goes as itself.
    corva_folder_empty(session, CORVA_EMPTY_KEEP_HIDDEN);
    if (g_clear_cuts) g_clear_cuts(folder);
    unlinkat(day, session_name, AT_REMOVEDIR);
  } else if (day >= 0) {
    // A link listed as a session goes as a link; what it names is not the library's to delete.
    struct stat st;
    if (fstatat(day, session_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      unlinkat(day, session_name, 0);
  }
  if (day >= 0) {
    unlinkat(day, ".DS_Store", 0);
    unlinkat(write, std::string(rel, (size_t)(session_name - rel - 1)).c_str(), AT_REMOVEDIR);  // only when empty
  }
  close_fds({day, write});
  hask_library_scan(lib);
}

int hask_library_delete_take(HaskLibrary* lib, int row, const char* take) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char folder[MAX_PATH + 160];
  if (!take || !take[0] || !row_folder(lib, row, folder, sizeof folder)) return -2;
  char path[sizeof lib->sessions[0].path];
  memcpy(path, lib->sessions[row].path, sizeof path);

  if (lib->sessions[row].is_ref) {
    if (strncmp(take, "take-", 5) != 0 || !take[5]) return -2;
    char* end = nullptr;
    long number = strtol(take + 5, &end, 10);
    if (*end) return -2;
    auto ref = std::make_unique<HaskRef>();
    if (!ref_read(folder, ref.get()) || number < 1 || number > ref->count) return -2;
    for (int i = (int)number; i < ref->count; ++i) {
      ref->starts[i - 1] = ref->starts[i];
      ref->ends[i - 1] = ref->ends[i];
    }
    ref->count--;
    if (ref->count == 0) {
      hask_library_delete(lib, row);
      return -1;
    }
    if (ref_write(folder, ref.get()) != 0) return -2;
    hask_library_scan(lib);
    return row_of_path(lib, path);
  }

  // A name is one file of this folder, never a path that leads out of it.
  if (strchr(take, '/') || strcmp(take, ".") == 0 || strcmp(take, "..") == 0) return -2;
  char file[MAX_PATH + 256];
  if (!corva_text_printf(file, sizeof file, "%s/%s", folder, take)) return -2;
  // The file is unlinked in the session folder as opened, never through a linked day or session.
  int write = -1, day = -1;
  const int session = open_session_at(lib, path, &write, &day);
  struct stat before;
  const bool have_time = session >= 0 && fstat(session, &before) == 0;
  if (session < 0 || unlinkat(session, take, 0) != 0) {
    close_fds({session, day, write});
    hask_logf("delete FAILED: %s", file);
    return -2;
  }
  hask_logf("deleted take %s", take);
  HaskTakeEntry one;
  const bool wav_left = takes_in_dir(folder, &one, 1) > 0;
  if (wav_left) {
    // Deleting a take must not move its session to the top of the newest-first list.
    if (have_time) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
      futimens(session, times);
    }
    close_fds({session, day, write});
    hask_library_scan(lib);
    return row_of_path(lib, path);
  }
  close_fds({session, day, write});
  hask_library_delete(lib, row);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Outlines
// ---------------------------------------------------------------------------------------------

int hask_library_take_peaks(const char* wav_path, float* out, int n) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN | CORVA_THREAD_WORKER);  // the drawer's picture workers too
  if (!out || n < 1) return -1;
  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  if (!wav_path || !regular_file(wav_path) || hask_wav_read(wav_path, &frames, &count, &rate) != 0 || count <= 0) {
    free(frames);
    return -1;
  }
  std::fill(out, out + n, 0.0f);
  for (int64_t i = 0; i < count; ++i) {
    float& bucket = out[i * n / count];
    bucket = std::max(bucket, std::max(std::fabs(frames[2 * i]), std::fabs(frames[2 * i + 1])));
  }
  free(frames);
  return 0;
}

int hask_library_session_peaks(const char* session_dir, float* out, int n) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN | CORVA_THREAD_WORKER);  // the drawer's picture workers too
  if (!out || n < 1) return -1;
  const std::vector<HaskTakeEntry> takes = list_takes(session_dir);
  double total = 0;
  for (const HaskTakeEntry& t : takes)
    if (t.seconds > 0) total += t.seconds;
  std::fill(out, out + n, 0.0f);
  if (total <= 0) return -1;
  double t = 0;
  for (const HaskTakeEntry& take : takes) {
    if (take.seconds <= 0) continue;
    int64_t b0 = (int64_t)(t * n / total);
    int64_t b1 = (int64_t)((t + take.seconds) * n / total);
    t += take.seconds;
    if (b0 >= n) break;
    if (b1 == b0) b1 = b0 + 1;
    b1 = std::min<int64_t>(b1, n);
    float* frames = nullptr;
    int64_t count = 0;
    double rate = 0;
    if (read_stereo(session_dir, take.name, &frames, &count, &rate) && count > 0) {
      for (int64_t j = 0; j < count; ++j) {
        float& bucket = out[b0 + j * (b1 - b0) / count];
        bucket = std::max(bucket, std::max(std::fabs(frames[2 * j]), std::fabs(frames[2 * j + 1])));
      }
    }
    free(frames);
  }
  const float peak = *std::max_element(out, out + n);
  if (peak > kSessionPeakFloor)
    for (int i = 0; i < n; ++i) out[i] /= peak;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Join and load
// ---------------------------------------------------------------------------------------------

int hask_library_join(const char* session_dir, const char* destination, const std::atomic<int32_t>* cancel,
                      std::atomic<int32_t>* progress) {
  if (!session_dir || !destination || !destination[0]) return -1;
  const std::vector<HaskTakeEntry> takes = list_takes(session_dir);
  if (takes.empty()) return -1;
  const std::string part = std::string(destination) + ".part";
  FILE* f = fopen(part.c_str(), "wbe");
  if (!f) return -1;
  unsigned char header[kHaskWavHeaderBytes] = {};
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  int64_t data = 0;
  uint32_t rate = 0;
  int done = 0;
  for (const HaskTakeEntry& take : takes) {
    if (!ok || (cancel && cancel->load(std::memory_order_relaxed))) break;
    float* frames = nullptr;
    int64_t count = 0;
    double take_rate = 0;
    if (read_stereo(session_dir, take.name, &frames, &count, &take_rate) && count > 0) {
      if (rate == 0) rate = (uint32_t)std::lround(take_rate);
      const int64_t bytes = count * 8;
      if (data + bytes > kJoinMaxBytes || fwrite(frames, 8, (size_t)count, f) != (size_t)count) ok = false;
      if (ok) data += bytes;
    }
    free(frames);
    if (!ok) break;
    ++done;
    if (progress) progress->store(done, std::memory_order_relaxed);
  }
  if (ok && done == (int)takes.size() && data > 0 && rate > 0) {
    hask_wav_make_float_header(header, data / 8, (double)rate);
    ok = fseeko(f, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, f) == sizeof header;
    ok = fclose(f) == 0 && ok;
    if (ok && MoveFileExA(part.c_str(), destination, MOVEFILE_REPLACE_EXISTING)) return 0;
    DeleteFileA(part.c_str());
    return -1;
  }
  fclose(f);
  DeleteFileA(part.c_str());
  return -1;
}

int hask_library_load(const HaskLibrary* lib, int row, float** out_samples, int64_t* out_frames, int* out_rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (out_samples) *out_samples = nullptr;
  if (out_frames) *out_frames = 0;
  if (out_rate) *out_rate = 0;
  char folder[MAX_PATH + 160];
  if (!out_samples || !row_folder(lib, row, folder, sizeof folder)) return -1;
  const std::vector<HaskTakeEntry> takes = list_takes(folder);
  float* all = nullptr;
  int64_t total = 0;
  int rate = 0;
  for (const HaskTakeEntry& take : takes) {
    float* frames = nullptr;
    int64_t count = 0;
    double take_rate = 0;
    if (read_stereo(folder, take.name, &frames, &count, &take_rate) && count > 0) {
      float* grown = (float*)realloc(all, (size_t)(total + count) * 2 * sizeof(float));
      if (!grown) {
        free(frames);
        free(all);
        return -1;
      }
      all = grown;
      memcpy(all + 2 * total, frames, (size_t)count * 2 * sizeof(float));
      total += count;
      if (rate <= 0 && take_rate > 0) rate = (int)std::lround(take_rate);
    }
    free(frames);
  }
  if (total == 0) {
    free(all);
    return -1;
  }
  *out_samples = all;
  if (out_frames) *out_frames = total;
  if (out_rate) *out_rate = rate > 0 ? rate : (int)kRefDefaultRate;
  return 0;
}
