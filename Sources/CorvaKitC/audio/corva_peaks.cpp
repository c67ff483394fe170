// corva_peaks: peak scans. One detached worker per job streams the file through the decoder's
// callback sink and closes a bucket (largest |sample| over all channels) every `bucket` frames;
// closed buckets are published under the job's lock in batches of 512 so the lock stays short.
// Threads: the worker, and the caller's thread (begin, poll, end). The job is owned by both
// through `refs`; whoever drops the last reference frees it.

#include "corva_peaks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "corva_audio.h"
#include "corva_text.h"
#include "corva_thread.h"

namespace {

constexpr size_t kPathBytes = 1024;
constexpr int64_t kUnknownLengthBucket = 1024;  // frames per bucket when the length is unknown
constexpr int64_t kMinBucket = 256;
constexpr int64_t kTargetBuckets = 4096;        // a known length gives about this many buckets
constexpr int kBatch = 512;                     // buckets gathered before each publish
constexpr int32_t kFirstCapacity = 4096;

}  // namespace

struct CorvaPeaksJob {
  char path[kPathBytes];
  CorvaCancelWord cancel{0};           // 1 once the caller ended the job
  std::atomic<int64_t> refs{2};        // caller and worker
  std::atomic<int32_t> status{0};      // 0 running, 1 done, -1 failed; written once by the worker
  std::mutex lock;                     // guards the fields below
  bool began = false;
  int32_t channels = 0;
  double rate = 0;
  int64_t total = -1;                  // frames in the file, -1 when not known
  int64_t bucket = 0;                  // frames per bucket
  int64_t done = 0;                    // frames scanned so far
  float* buckets = nullptr;            // closed buckets (owned)
  int32_t count = 0;
  int32_t cap = 0;
  float open_peak = 0;                 // the bucket being filled, as last published
  // Worker-private: the bucket being filled.
  float run_peak = 0;
  int64_t run_frames = 0;
};

namespace {

void peaks_release(CorvaPeaksJob* job) {
  if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    free(job->buckets);
    delete job;
  }
}

// Appends k closed buckets; called under the lock. When the array can't grow those are lost and
// the scan goes on.
void peaks_push(CorvaPeaksJob* job, const float* b, int k) {
  if (k <= 0) return;
  const int64_t need = (int64_t)job->count + k;
  if (need > job->cap) {
    int64_t cap = job->cap > 0 ? job->cap : kFirstCapacity;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX) return;
    float* p = (float*)realloc(job->buckets, (size_t)cap * sizeof(float));
    if (!p) return;
    job->buckets = p;
    job->cap = (int32_t)cap;
  }
  std::copy(b, b + k, job->buckets + job->count);
  job->count += k;
}

bool peaks_sink_begin(void* user, int32_t channels, int64_t frames, double rate) {
  auto* job = (CorvaPeaksJob*)user;
  std::lock_guard<std::mutex> g(job->lock);
  job->channels = channels;
  job->rate = rate;
  job->total = frames > 0 ? frames : -1;
  job->bucket = frames > 0 ? std::max(kMinBucket, frames / kTargetBuckets) : kUnknownLengthBucket;
  job->began = true;
  return job->cancel.load(std::memory_order_relaxed) == 0;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

bool peaks_sink_frames(void* user, const float* block, int64_t n) {
  auto* job = (CorvaPeaksJob*)user;
  // `channels` and `bucket` are written once by the begin callback on this same thread.
  const int32_t ch = job->channels;
  const int64_t bucket = job->bucket;
  float batch[kBatch];
  int filled = 0;
  float peak = job->run_peak;
  int64_t run = job->run_frames;
  for (int64_t f = 0; f < n; f++) {
    const float* s = block + f * ch;
    for (int32_t c = 0; c < ch; c++) peak = std::max(peak, std::fabs(s[c]));
    if (++run >= bucket) {
      batch[filled++] = finite_or_zero(peak);
      peak = 0;
      run = 0;
      if (filled == kBatch) {
        std::lock_guard<std::mutex> g(job->lock);
        peaks_push(job, batch, filled);
        filled = 0;
      }
    }
  }
  job->run_peak = peak;
  job->run_frames = run;
  {
    std::lock_guard<std::mutex> g(job->lock);
    peaks_push(job, batch, filled);
    job->open_peak = finite_or_zero(peak);
    job->done += n;
  }
  return job->cancel.load(std::memory_order_relaxed) == 0;
}

void* peaks_main(void* arg) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  auto* job = (CorvaPeaksJob*)arg;
  const CorvaDecodeCalls calls{peaks_sink_begin, peaks_sink_frames, job};
  const int r = corva_audio_decode_stream(job->path, &calls, &job->cancel, nullptr, 0);
  job->status.store(r == 0 ? 1 : -1, std::memory_order_release);
  peaks_release(job);
  return nullptr;
}

}  // namespace

CorvaPeaksJob* corva_peaks_begin(const char* path) {
  if (!path || !corva_audio_can_read(path)) return nullptr;
  auto* job = new (std::nothrow) CorvaPeaksJob();
  if (!job) return nullptr;
  // A cut path would name another file: refuse instead.
  if (!corva_text_copy(job->path, sizeof job->path, path)) {
    delete job;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&thread, &attr, peaks_main, job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    delete job;
    return nullptr;
  }
  return job;
}

int32_t corva_peaks_poll(CorvaPeaksJob* job, float* out, int n, float* fraction, double* seconds) {
  if (out)
    for (int i = 0; i < n; i++) out[i] = 0;
  if (fraction) *fraction = 0;
  if (seconds) *seconds = 0;
  if (!job) return -1;
  float frac = 0;
  {
    std::lock_guard<std::mutex> g(job->lock);
    if (job->began && job->rate > 0) {
      const int64_t c = job->total > 0 ? job->total : std::max<int64_t>(1, job->done);
      const int64_t b = c / job->bucket;
      if (out && n > 0) {
        float top = 0;
        for (int i = 0; i < n; i++) {
          const int64_t from = (b + 1) * i / n;
          int64_t to = (b + 1) * (i + 1) / n;
          if (to <= from) to = from + 1;
          float v = 0;
          for (int64_t j = from; j < to; j++) {
            if (j < job->count)
              v = std::max(v, job->buckets[j]);
            else if (j == job->count)
              v = std::max(v, job->open_peak);
            else
              break;
          }
          out[i] = v;
          top = std::max(top, v);
        }
        if (top > 0)
          for (int i = 0; i < n; i++) out[i] /= top;
      }
      frac = job->total > 0 ? (float)((double)job->done / (double)job->total) : 1.0f;
      if (seconds) *seconds = (double)c / job->rate;
    }
  }
  const int32_t status = job->status.load(std::memory_order_acquire);
  if (fraction) *fraction = status == 1 ? 1.0f : std::clamp(frac, 0.0f, 1.0f);
  return status;
}

void corva_peaks_end(CorvaPeaksJob* job) {
  if (!job) return;
  job->cancel.store(1, std::memory_order_relaxed);
  peaks_release(job);
}
