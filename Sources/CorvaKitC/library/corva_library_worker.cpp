// corva_library_worker: the library's one decode thread. The main thread queues row and preview
// decodes into a fixed ring and the tick collects the results; the worker touches nothing of the
// library but the ring, the results, the record of the job it decodes (all under `lock`) and the
// stop and cancel words. A result names its row by path, so rows may change while a decode runs;
// a move follows the paths of every job and result, the one being decoded too.
#include <time.h>

#include <cstring>
#include <new>

#include "corva_audio.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_thread.h"

namespace {

constexpr int kErrBytes = 96;
constexpr long kIdleWaitMs = 250;

void* worker(void* arg) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  CorvaLibrary* lib = static_cast<CorvaLibrary*>(arg);
  CorvaLibraryJob job;
  while (!lib->stop.load()) {
    pthread_mutex_lock(&lib->lock);
    bool have = lib->job_count > 0;
    if (have) {
      job = lib->jobs[lib->job_head];
      lib->job_head = (lib->job_head + 1) % kCorvaLibJobs;
      --lib->job_count;
      lib->working = job;
      lib->working_busy = 1;
      lib->working_moved = 0;
      pthread_mutex_unlock(&lib->lock);

      CorvaLibraryResult res;
      memset(&res, 0, sizeof res);
      res.kind = job.kind;
      const char* file = job.source_path[0] ? job.source_path : job.key;
      CorvaAudio audio;
      char err[kErrBytes];
      if (corva_audio_decode(file, &audio, &lib->cancel, err, sizeof err) == kCorvaDecodeOk) {
        res.ok = 1;
        corva_audio_bins(&audio, res.bins, kCorvaLibBins);
        res.seconds = corva_audio_duration(&audio);
        if (job.kind == 1) {
          res.audio = new (std::nothrow) CorvaAudio(audio);
          if (!res.audio) corva_audio_free(&audio);
        } else {
          corva_audio_free(&audio);
        }
      }

      pthread_mutex_lock(&lib->lock);
      // The row may have been renamed meanwhile: the result carries the name it has now.
      memcpy(res.key, lib->working.key, sizeof res.key);
      const bool was_moved = lib->working_moved != 0;
      lib->working_busy = 0;
      if (!res.ok && was_moved && !lib->stop.load() && lib->job_count < kCorvaLibJobs) {
        // Renamed before the decoder opened it: decoded again, first, under its new name.
        lib->job_head = (lib->job_head + kCorvaLibJobs - 1) % kCorvaLibJobs;
        lib->jobs[lib->job_head] = lib->working;
        ++lib->job_count;
      } else if (lib->result_count < kCorvaLibResults) {
        lib->results[lib->result_count++] = res;
      } else {
        corva_player_free_buffer(res.audio);
      }
    } else if (!lib->stop.load()) {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += kIdleWaitMs * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      pthread_cond_timedwait(&lib->jobs_cond, &lib->lock, &until);
    }
    pthread_mutex_unlock(&lib->lock);
  }
  return nullptr;
}

}  // namespace

void enqueue(CorvaLibrary* lib, int kind, const CorvaLibraryItem* row, bool front) {
  if (!lib || !row) return;
  pthread_mutex_lock(&lib->lock);
  if (lib->job_count < kCorvaLibJobs) {
    int slot;
    if (front) {
      lib->job_head = (lib->job_head + kCorvaLibJobs - 1) % kCorvaLibJobs;
      slot = lib->job_head;
    } else {
      slot = (lib->job_head + lib->job_count) % kCorvaLibJobs;
    }
    CorvaLibraryJob& job = lib->jobs[slot];
    job.kind = kind;
    memcpy(job.key, row->path, sizeof job.key);
    memcpy(job.source_path, row->audio_path[0] ? row->audio_path : row->path, sizeof job.source_path);
    ++lib->job_count;
  }
  pthread_cond_signal(&lib->jobs_cond);
  pthread_mutex_unlock(&lib->lock);
}

void jobs_moved(CorvaLibrary* lib, const char* old_path, const char* new_path) {
  if (!lib) return;
  pthread_mutex_lock(&lib->lock);
  for (int i = 0; i < lib->job_count; ++i) {
    CorvaLibraryJob& job = lib->jobs[(lib->job_head + i) % kCorvaLibJobs];
    follow_path(job.key, old_path, new_path);
    follow_path(job.source_path, old_path, new_path);
  }
  // A result that failed because its file was renamed before the library heard of it (the worker
  // took the job between the rename and this call) is decoded again, first, under the new name.
  for (int i = 0; i < lib->result_count;) {
    CorvaLibraryResult& res = lib->results[i];
    if (follow_path(res.key, old_path, new_path) && !res.ok && !lib->stop.load() &&
        lib->job_count < kCorvaLibJobs) {
      lib->job_head = (lib->job_head + kCorvaLibJobs - 1) % kCorvaLibJobs;
      CorvaLibraryJob& job = lib->jobs[lib->job_head];
      job.kind = res.kind;
      memcpy(job.key, res.key, sizeof job.key);
      memcpy(job.source_path, res.key, sizeof job.source_path);
      for (int k = 0; k < lib->count; ++k)
        if (strcmp(lib->items[k].path, res.key) == 0 && lib->items[k].audio_path[0])
          memcpy(job.source_path, lib->items[k].audio_path, sizeof job.source_path);
      ++lib->job_count;
      corva_player_free_buffer(res.audio);
      for (int k = i + 1; k < lib->result_count; ++k) lib->results[k - 1] = lib->results[k];
      --lib->result_count;
      continue;
    }
    ++i;
  }
  if (lib->job_count > 0) pthread_cond_signal(&lib->jobs_cond);
  if (lib->working_busy) {
    const bool key = follow_path(lib->working.key, old_path, new_path);
    const bool source = follow_path(lib->working.source_path, old_path, new_path);
    if (key || source) lib->working_moved = 1;
  }
  pthread_mutex_unlock(&lib->lock);
}

void worker_start(CorvaLibrary* lib) {
  if (!lib || lib->worker_started) return;
  lib->worker_started = pthread_create(&lib->worker_thread, nullptr, worker, lib) == 0 ? 1 : 0;
}

void worker_stop(CorvaLibrary* lib) {
  if (!lib) return;
  lib->stop.exchange(1);
  lib->cancel.exchange(1);
  pthread_mutex_lock(&lib->lock);
  pthread_cond_signal(&lib->jobs_cond);
  pthread_mutex_unlock(&lib->lock);
  if (lib->worker_started) pthread_join(lib->worker_thread, nullptr);
  lib->worker_started = 0;
}
