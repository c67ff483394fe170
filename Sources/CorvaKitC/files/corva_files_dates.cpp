// corva_files_dates: folder sums, the cover search, the process's date cache and the browsers'
// date jobs. The cache has its own lock; each job has its own, shared by the browser (main thread)
// and its detached date thread, which holds a reference while it runs. Owns the cache's path
// copies, each job's queue and answers.
#include "corva_files_dates.h"

#include <dirent.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "corva_clock.h"
#include "corva_file_io.h"
#include "corva_image_ext.h"
#include "corva_thread.h"

namespace {

// A power of two, because the bucket index is the hash masked with kBuckets - 1. With four ways
// the cache holds at most 4096 folders.
constexpr int kBuckets = 1024;
constexpr int kWays = 4;
// Levels read below the asked folder: 3 covers its own entries, those of its subfolders and those
// one level further down.
constexpr int kDepth = 3;
constexpr int kBudget = 1500;
constexpr double kFreshMs = 3000;
constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks from 1601 to 1970
constexpr int kUtilityNice = 10;                           // a background thread's share of the CPU

const char* const kVideoExt[] = {"mp4", "m4v", "mov", "wmv", "avi", "mpg", "mpeg",
                                 "ts",  "m2ts", "mkv", "webm", "3gp", "ogv"};
const char* const kCoverExt[] = {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif",
                                 "tiff", "jfif", "heic", "avif", "ico"};

// The text after the last "." that stands after the last "/", or null.
const char* extension(const char* path) {
  if (!path) return nullptr;
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  // A dot in a folder's name is no extension: "a.mp4/readme" gives null.
  if (!dot || (slash && dot < slash)) return nullptr;
  return dot + 1;
}

std::string join(const char* folder, const char* name) {
  // The root "/" gets no second slash.
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

// --- folder sum ----------------------------------------------------------------------------------

void sum_walk(const std::string& folder, int depth, int* budget, CorvaFolderSum* out) {
  // The budget is one counter shared by the whole recursion, so it bounds the entries examined in
  // total, not per folder. A folder that can't be opened adds nothing.
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // also "." and ".."
    const std::string path = join(folder.c_str(), e->d_name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    // Tested only once a further entry has turned up, so a tree with exactly as many entries as
    // the budget still counts as complete.
    if (*budget <= 0) {
      out->complete = false;
      break;
    }
    --*budget;
    // The bound is the start of 1601 in Unix seconds. An earlier time would make the tick sum
    // negative and wrap to a huge unsigned value that beats every real date.
    if (st.st_mtim.tv_sec > -11644473600LL) {
      const uint64_t ticks = (uint64_t)((int64_t)st.st_mtim.tv_sec * 10000000LL + st.st_mtim.tv_nsec / 100) +
                             kTicksTo1970;
      out->newest = std::max(out->newest, ticks);
    }
    if (S_ISDIR(st.st_mode)) {
      out->folders++;
      if (depth > 1) sum_walk(path, depth - 1, budget, out);
      // A spent budget inside a subfolder ends each level above it too, and the break still
      // reaches closedir.
      if (!out->complete) break;
    } else if (S_ISLNK(st.st_mode) && corva_is_folder(path.c_str())) {
      out->folders++;  // counted, never followed
    } else {
      out->files++;
      if (corva_image_can_read(e->d_name))
        out->images++;
      else if (corva_thumbs_is_video(e->d_name))
        out->videos++;
    }
  }
  closedir(dir);
}

// --- the cache -----------------------------------------------------------------------------------

struct CacheEntry {
  // Owned copy; null marks an empty slot.
  char* path;
  // The folder's own modification time when the sum was made. A lookup must match both parts, so a
  // folder changed since then misses.
  int64_t stamp_s, stamp_ns;
  double newest;    // ms since 1970
  double computed;  // monotonic ms
  uint64_t last_use;
};

// A four-way cache: a path's hash picks one bucket and the path may sit in any of its slots. The
// lock guards every field, and use_counter orders uses so the least recent can be replaced.
struct Cache {
  std::mutex lock;
  CacheEntry entries[kBuckets][kWays];
  int64_t filled = 0;
  double fresh_ms = kFreshMs;
  uint64_t use_counter = 0;
};

Cache& cache() {
  static Cache* c = new Cache();  // lives as long as the process; date threads may outlive main
  return *c;
}

// Plain tallies that guard no other data, so relaxed order is enough. g_threads goes up before a
// date thread starts and down as it ends.
std::atomic<int64_t> g_walks{0}, g_main_walks{0}, g_served{0}, g_threads{0};

// 32-bit FNV-1a. The cast to uint8_t keeps bytes above 127 from being sign-extended into the upper
// bits.
uint32_t fnv1a(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
  return h;
}

// The caller must hold the cache lock, and the pointer is good only while it does: a later store
// may give the slot to another path.
CacheEntry* find_locked(Cache& c, const char* path, int64_t s, int64_t ns) {
  CacheEntry* bucket = c.entries[fnv1a(path) & (kBuckets - 1)];
  for (int i = 0; i < kWays; i++)
    if (bucket[i].path && bucket[i].stamp_s == s && bucket[i].stamp_ns == ns && strcmp(bucket[i].path, path) == 0)
      return &bucket[i];
  return nullptr;
}

// Looks for the path's own slot whatever its stamp, then an empty one, then the least recently
// used. Trying the path first keeps one entry per path, so a new stamp overwrites the old.
void store(const char* path, int64_t s, int64_t ns, double newest) {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  CacheEntry* bucket = c.entries[fnv1a(path) & (kBuckets - 1)];
  CacheEntry* slot = nullptr;
  for (int i = 0; i < kWays && !slot; i++)
    if (bucket[i].path && strcmp(bucket[i].path, path) == 0) slot = &bucket[i];
  for (int i = 0; i < kWays && !slot; i++)
    if (!bucket[i].path) slot = &bucket[i];
  if (!slot) {
    slot = &bucket[0];
    // With last_use values 9, 4, 7, 12 the second slot is replaced.
    for (int i = 1; i < kWays; i++)
      if (bucket[i].last_use < slot->last_use) slot = &bucket[i];
  }
  if (!slot->path || strcmp(slot->path, path) != 0) {
    // Copied before the old path is freed, so running out of memory leaves the previous entry
    // whole.
    char* copy = strdup(path);
    if (!copy) return;  // not kept; the answer still reaches the browser
    if (!slot->path) c.filled++;
    free(slot->path);
    slot->path = copy;
  }
  slot->stamp_s = s;
  slot->stamp_ns = ns;
  slot->newest = newest;
  slot->computed = corva_mono_ms();
  slot->last_use = ++c.use_counter;
}

// The folder's newest time inside, in ms since 1970 (0 for none), by a walk.
double walk_newest(const char* path) {
  CorvaFolderSum sum;
  corva_thumbs_folder_sum(path, kDepth, kBudget, &sum);
  g_walks.fetch_add(1, std::memory_order_relaxed);
  // Ticks / 10000 are milliseconds since 1601, and the subtraction moves them to 1970:
  // 116444736000000000 ticks become 11644473600000 and then 0.
  return sum.newest ? (double)(sum.newest / 10000) - 11644473600000.0 : 0.0;
}

}  // namespace

// --- the job ---------------------------------------------------------------------------------------

struct CorvaFilesDateJob {
  // The first reference is the creator's; a running date thread holds a second.
  std::atomic<int> references{1};
  // Read between requests only, so a walk already under way runs to its end.
  std::atomic<bool> stop{false};
  // Guards the queue, the answers, dropped, sequence and running.
  std::mutex lock;
  std::vector<CorvaFilesDateAnswer> queue;  // requests: newest and sequence unused
  std::vector<CorvaFilesDateAnswer> answers;
  int dropped = 0;
  uint64_t sequence = 0;
  // Cleared under the same lock that finds the queue empty. Requests therefore can't be added for
  // a thread that has already decided to leave.
  bool running = false;
};

namespace {

void free_answer(CorvaFilesDateAnswer& a) {
  free(a.path);
  a.path = nullptr;
}

void job_unref(CorvaFilesDateJob* job) {
  // fetch_sub gives the count before the decrease, so 1 means this was the last holder. No one
  // else can reach the job then, and the lists are freed without the lock.
  if (job->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (CorvaFilesDateAnswer& a : job->queue) free_answer(a);
  for (CorvaFilesDateAnswer& a : job->answers) free_answer(a);
  delete job;
}

void date_thread(CorvaFilesDateJob* job) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  // On Linux the nice value belongs to a thread, so passing the thread id lowers this thread alone
  // and leaves the rest of the process as it was.
  setpriority(PRIO_PROCESS, (id_t)gettid(), kUtilityNice);
  for (;;) {
    CorvaFilesDateAnswer ask{};
    {
      std::lock_guard<std::mutex> hold(job->lock);
      if (job->stop.load(std::memory_order_relaxed) || job->queue.empty()) {
        // A release sets the stop word before it clears the queue: what is still queued is freed
        // here, not dropped with the vector.
        for (CorvaFilesDateAnswer& a : job->queue) free_answer(a);
        std::vector<CorvaFilesDateAnswer>().swap(job->queue);
        job->running = false;
        break;
      }
      // Taken from the back, so the newest request is served first. The path now belongs to ask
      // until it is pushed as an answer or freed.
      ask = job->queue.back();
      job->queue.pop_back();
    }
    struct stat st {};
    // Follows a link to its target first; lstat covers a link whose target is gone. If both fail,
    // the stamps sent with the request stay in use.
    if (stat(ask.path, &st) == 0 || lstat(ask.path, &st) == 0) {
      ask.stamp_s = st.st_mtim.tv_sec;
      ask.stamp_ns = st.st_mtim.tv_nsec;
      ask.own_date = (double)st.st_mtim.tv_sec * 1000.0 + (double)(st.st_mtim.tv_nsec / 1000000);
    }
    double newest = 0;
    bool fresh = false;
    // Uses the stamp just read. A change deep inside does not touch the folder's own stamp, so a
    // matching entry must also be recent or the folder is walked again.
    if (!corva_files_date_lookup(ask.path, ask.stamp_s, ask.stamp_ns, &newest, &fresh) || !fresh) {
      newest = walk_newest(ask.path);
      store(ask.path, ask.stamp_s, ask.stamp_ns, newest);
    }
    ask.newest = newest;
    // Taken only now, so the main thread is never held up by the walk.
    std::lock_guard<std::mutex> hold(job->lock);
    ask.sequence = ++job->sequence;
    try {
      job->answers.push_back(ask);
    } catch (const std::bad_alloc&) {
      free_answer(ask);
      // Still counted, so the browser learns that one request will bring no answer.
      job->dropped++;
    }
  }
  g_threads.fetch_sub(1, std::memory_order_relaxed);
  // Must come last: it may delete the job, and the lock inside it has to be released by then.
  job_unref(job);
}

}  // namespace

// --- folder sum, names, cover --------------------------------------------------------------------

void corva_thumbs_folder_sum(const char* path, int depth, int budget, CorvaFolderSum* out) {
  if (!out) return;
  *out = CorvaFolderSum{};
  out->complete = true;
  if (!path || !path[0]) return;
  // Zero or a negative budget means the default of 1500; a depth below 2 reads the folder's own
  // entries only.
  int left = budget > 0 ? budget : kBudget;
  sum_walk(path, depth < 2 ? 1 : depth, &left, out);
}

bool corva_thumbs_is_video(const char* path) {
  const char* ext = extension(path);
  if (!ext) return false;
  for (const char* v : kVideoExt)
    if (strcasecmp(ext, v) == 0) return true;
  return false;
}

bool corva_thumbs_can(const char* path) { return corva_image_can_read(path) || corva_thumbs_is_video(path); }

bool corva_thumbs_cover_find(const char* folder, char* out, int size) {
  // Search order: a picture named like the folder inside it, the same name beside it, then the
  // first picture inside, then the first video. For "/m/Song" that starts with "/m/Song/Song.png"
  // and later tries "/m/Song.png".
  if (!folder || !folder[0] || !out || size < 2) return false;
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  auto is_file = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  auto give = [&](const std::string& p) {
    // The terminator needs a byte too: a size of 10 takes a path of at most 9 bytes.
    if ((int)p.size() >= size) return false;  // a cut path would name another file
    memcpy(out, p.c_str(), p.size() + 1);
    return true;
  };
  const size_t slash = dir.rfind('/');
  // Without a slash, or for "/" itself, there is no name and parent to work with, and only the
  // listing below is tried.
  if (slash != std::string::npos && slash + 1 < dir.size()) {
    const std::string name = dir.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
    for (const char* ext : kCoverExt) {
      const std::string inside = dir + "/" + name + "." + ext;
      if (is_file(inside)) return give(inside);
    }
    for (const char* ext : kCoverExt) {
      const std::string beside = join(parent.c_str(), (name + "." + ext).c_str());
      if (is_file(beside)) return give(beside);
    }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::string picture, video;
  // readdir gives no fixed order, so the alphabetically first name, ignoring case, is kept.
  auto earlier = [](const std::string& a, const std::string& b) { return b.empty() || strcasecmp(a.c_str(), b.c_str()) < 0; };
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (stat(join(dir.c_str(), e->d_name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (corva_image_can_read(e->d_name)) {
      if (earlier(e->d_name, picture)) picture = e->d_name;
    } else if (corva_thumbs_is_video(e->d_name) && earlier(e->d_name, video)) {
      video = e->d_name;
    }
  }
  closedir(d);
  const std::string& pick = !picture.empty() ? picture : video;
  return !pick.empty() && give(join(dir.c_str(), pick.c_str()));
}

// --- cache ---------------------------------------------------------------------------------------

void corva_files_date_stats(CorvaFilesDateStats* out) {
  if (!out) return;
  out->walks = g_walks.load(std::memory_order_relaxed);
  out->main_walks = g_main_walks.load(std::memory_order_relaxed);
  out->served = g_served.load(std::memory_order_relaxed);
  out->threads = g_threads.load(std::memory_order_relaxed);
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  out->entries = c.filled;
}

void corva_files_date_forget() {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  // Paths are freed before each entry is reset, since the entries own them. use_counter runs on,
  // which keeps later uses in order.
  for (auto& bucket : c.entries)
    for (CacheEntry& e : bucket) {
      free(e.path);
      e = CacheEntry{};
    }
  c.filled = 0;
}

void corva_files_date_set_fresh(double ms) {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  // A negative value restores the default. Zero makes no entry fresh, because the elapsed time is
  // never below 0.
  c.fresh_ms = ms < 0 ? kFreshMs : ms;
}

bool corva_files_date_lookup(const char* path, int64_t stamp_s, int64_t stamp_ns, double* newest, bool* fresh) {
  if (!path) return false;
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  CacheEntry* e = find_locked(c, path, stamp_s, stamp_ns);
  if (!e) return false;
  e->last_use = ++c.use_counter;
  if (newest) *newest = e->newest;
  // A stale entry still returns true with its old date, so a caller can use it while a new walk is
  // pending. On a miss neither output is written.
  if (fresh) *fresh = corva_mono_ms() - e->computed < c.fresh_ms;
  return true;
}

void corva_files_date_count_served() { g_served.fetch_add(1, std::memory_order_relaxed); }

// --- job -----------------------------------------------------------------------------------------

CorvaFilesDateJob* corva_files_date_job_new() { return new (std::nothrow) CorvaFilesDateJob(); }

int corva_files_date_job_queue(CorvaFilesDateJob* job, const CorvaFilesDateAsk* asks, int n) {
  // All or nothing: returns n when every request was queued, or 0 with the queue as it was.
  if (!job || !asks || n <= 0) return 0;
  std::vector<CorvaFilesDateAnswer> copies;
  try {
    // Reserved up front so that push_back below can't throw and lose a path just copied.
    copies.reserve((size_t)n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int i = 0; i < n; i++) {
    char* path = asks[i].path ? strdup(asks[i].path) : nullptr;
    if (!path) {
      for (CorvaFilesDateAnswer& a : copies) free_answer(a);
      return 0;
    }
    copies.push_back(CorvaFilesDateAnswer{path, asks[i].stamp_s, asks[i].stamp_ns, asks[i].own_date, 0, 0});
  }
  // Held until the function returns. A new thread blocks on it at its first look at the queue, so
  // it finds running already set, and a failed start can be undone unseen.
  std::lock_guard<std::mutex> hold(job->lock);
  const size_t before = job->queue.size();
  try {
    job->queue.insert(job->queue.end(), copies.begin(), copies.end());
  } catch (const std::bad_alloc&) {
    for (CorvaFilesDateAnswer& a : copies) free_answer(a);
    return 0;
  }
  if (!job->running) {
    // Taken on the thread's behalf before it exists, so the job outlives a release that comes
    // while the thread is working.
    job->references.fetch_add(1, std::memory_order_relaxed);
    g_threads.fetch_add(1, std::memory_order_relaxed);
    try {
      std::thread(date_thread, job).detach();
      job->running = true;
    } catch (const std::system_error&) {
      job->references.fetch_sub(1, std::memory_order_relaxed);
      g_threads.fetch_sub(1, std::memory_order_relaxed);
      for (size_t i = before; i < job->queue.size(); i++) free_answer(job->queue[i]);
      job->queue.resize(before);
      return 0;
    }
  }
  return n;
}

int corva_files_date_job_clear(CorvaFilesDateJob* job) {
  if (!job) return 0;
  std::lock_guard<std::mutex> hold(job->lock);
  // Counts queued, answered and dropped requests. One the thread is working on is in none of
  // these, so it isn't counted and its answer may still arrive.
  const int n = (int)(job->queue.size() + job->answers.size()) + job->dropped;
  for (CorvaFilesDateAnswer& a : job->queue) free_answer(a);
  for (CorvaFilesDateAnswer& a : job->answers) free_answer(a);
  job->queue.clear();
  job->answers.clear();
  job->dropped = 0;
  return n;
}

int corva_files_date_job_take(CorvaFilesDateJob* job, CorvaFilesDateAnswer** out, int* dropped) {
  if (out) *out = nullptr;
  if (dropped) *dropped = 0;
  // With a null out the answers and the dropped count stay in the job for a later call.
  if (!job || !out) return 0;
  std::lock_guard<std::mutex> hold(job->lock);
  if (dropped) *dropped = job->dropped;
  // Handed over once and reset, even when there are no answers to take.
  job->dropped = 0;
  const int n = (int)job->answers.size();
  if (n == 0) return 0;
  auto* copy = static_cast<CorvaFilesDateAnswer*>(malloc(sizeof(CorvaFilesDateAnswer) * (size_t)n));
  if (!copy) {
    // Nothing can be handed over: they count as dropped, so the pending count still falls.
    for (CorvaFilesDateAnswer& a : job->answers) free_answer(a);
    job->answers.clear();
    if (dropped) *dropped += n;
    return 0;
  }
  // Copies the path pointers, not the text. The caller now owns them, which is why the list is
  // cleared without freeing, and gives them back through corva_files_date_answers_free.
  memcpy(copy, job->answers.data(), sizeof(CorvaFilesDateAnswer) * (size_t)n);
  job->answers.clear();
  *out = copy;
  return n;
}

void corva_files_date_answers_free(CorvaFilesDateAnswer* answers, int n) {
  if (!answers) return;
  for (int i = 0; i < n; i++) free(answers[i].path);
  free(answers);
}

void corva_files_date_job_release(CorvaFilesDateJob* job) {
  if (!job) return;
  // Set before the clear, so the thread leaves at its next look at the queue. An answer it adds
  // after the clear is freed with the job when the last reference goes.
  job->stop.store(true, std::memory_order_relaxed);
  corva_files_date_job_clear(job);
  job_unref(job);
}
