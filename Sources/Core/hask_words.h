// hask_words: every take the recorder writes is turned into words by an external transcriber.
// Keeps a queue of take paths and one worker thread that runs the transcriber on each, then writes
// the words beside the take, into the session's transcript.jsonl, into the ingest rail's inbox and
// into the take's outbox record. The main thread queues, asks and switches; the worker transcribes.
// The record is the application's; the module owns the status-file lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "hask_compat.h"

constexpr int kWordsCommandBytes = 400;
constexpr int kWordsRailBytes = 1024;
constexpr int kWordsQueueSlots = 64;
constexpr int kWordsPathBytes = 1024;
constexpr int kWordsCurrentBytes = 64;
constexpr int kWordsErrorBytes = 96;
constexpr int kWordsCommandLineMaxBytes = 1199;  // the command with the take's path in it
constexpr int kWordsOutputMaxBytes = 262143;     // transcriber output kept
constexpr int kWordsTextMaxBytes = 65535;        // decoded words kept
constexpr DWORD kWordsShutdownWaitMs = 200;

struct HaskWords {
  char command[kWordsCommandBytes];  // with "{wav}"; empty = no transcriber
  char rail[kWordsRailBytes];        // "<ingest folder>/hask", empty when there is none
  int32_t on;                        // the words setting
  pthread_mutex_t lock;              // recursive: queue, queued, current, last_error
  char queue[kWordsQueueSlots][kWordsPathBytes];  // oldest first
  int32_t queued;
  HANDLE thread;
  HANDLE signal;  // auto-reset: a path was queued, or shutdown
  std::atomic<uint64_t> stop;
  std::atomic<uint64_t> busy;  // 1 while a take is being transcribed
  char current[kWordsCurrentBytes];  // file name of the take taken last from the queue
  std::atomic<uint64_t> done;
  std::atomic<uint64_t> heard;
  std::atomic<uint64_t> failed;
  char last_error[kWordsErrorBytes];
};

// Sets the record up (command: the words_cmd setting, or the default when empty; on: the words
// setting), sets PYTHONIOENCODING=utf-8 for every child, prepares the ingest rail and starts the
// worker. Call once at start-up.
void hask_words_init(HaskWords* words, const char* command, int on);

// The default command: the family's transcriber script under the home folder when it exists
// (python "<script>" "{wav}" --json), else "".
void hask_words_default_cmd(char* out, int size);

// Queues a take unless words are off, there is no command, the path is empty or too long, the
// take already has words, the same path (any letter case) waits already, 64 wait, or the worker
// has been shut down.
void hask_words_queue(HaskWords* words, const char* take_path);

// 2 when that take (file name, any letter case) is being transcribed, 1 when it waits, else 0.
int hask_words_state(HaskWords* words, const char* file_name);

// Paths waiting plus 1 while one is being transcribed.
int hask_words_pending(HaskWords* words);

// Switches words on or off (off empties the queue) and rewrites the rail's status.json.
void hask_words_set_on(HaskWords* words, int on);

// Stops the worker: empties the queue, wakes it and waits up to 200 ms for it to end, or not at
// all while it is transcribing (it then finishes that take and exits on its own). The record must
// therefore outlive the call: the application's record lives until the process ends.
void hask_words_shutdown(HaskWords* words);

// Reads the take's words file, white space folded, at most size - 1 bytes: 1, or 0 and "" when
// the take has none.
int hask_words_sidecar(const char* take_path, char* out, int size);
