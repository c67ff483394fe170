// hask_main: the application's main unit — the open queue, the snapshot flag and the mode the
// command line chooses. Main thread only.
#pragma once

enum HaskMode {
  HASK_MODE_WINDOW = 0,
  HASK_MODE_HEADLESS = 1,
  HASK_MODE_SNAPSHOT = 2,
};

// Open queue: up to four paths of at most 1,023 bytes each, in arrival order.
constexpr int kOpenQueueSlots = 4;
constexpr int kOpenPathBytes = 1024;

// Queues a path to open; ignored when null, empty, too long or when four are queued.
void hask_main_open(const char* path);
int hask_main_open_count(void);
const char* hask_main_open_path(int index);  // null past the count
void hask_main_open_clear(void);

// Walks the command line: "--snapshot" path (the last one wins), "--open" path (queued), and
// decides the mode: snapshot when a snapshot path was given (headless is then not consulted),
// headless when "--headless" or PENNFOLD_HEADLESS says so, else window.
HaskMode hask_main_mode(int argc, char** argv, const char** out_snapshot_path);
