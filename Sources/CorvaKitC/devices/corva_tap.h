// corva_tap: shared-memory audio taps. A writer publishes a live signal as a ring of float samples
// in a memory-mapped file with a 256-byte header ("CTAP", version 1); readers in other processes
// of the same user map the file, claim one of 8 listener slots and follow the writer's frame
// count without copies through the kernel. The writer's audio thread calls corva_tap_write (no
// lock, no allocation, no system call); everything else runs on the caller's own threads. Each
// handle owns its mapping; the writer's handle owns its file.
//
// Taps live in a per-user folder: $PENNFOLD_TAP_DIR when set and not empty, else
// $XDG_RUNTIME_DIR/pennfold-taps, else /tmp/pennfold-taps-<uid>. The folder is made 0700 and is
// used only when it is a real folder owned by the user that nobody else may write; tap files are
// 0600, opened without following links and used only when the user owns them. A tap is
// published by building a new file and renaming it over the old name, never by truncating a file
// that readers may have mapped.
#pragma once

#include <cstdint>

constexpr int kCorvaTapHeaderBytes = 256;
constexpr int kCorvaTapListeners = 8;
constexpr int kCorvaTapNameBytes = 32;
constexpr int kCorvaTapPathBytes = 512;

struct CorvaTap;
struct CorvaTapReader;

// One row of corva_tap_list.
struct CorvaTapInfo {
  char app[kCorvaTapNameBytes];
  char name[kCorvaTapNameBytes];
  int channels;
  double rate;
  int capacity;
  int listeners;
  int writer_pid;
  char path[kCorvaTapPathBytes];
};

// The tap folder (taken once per process).
const char* corva_tap_dir();
// A name as taps use it: lower-case a-z, 0-9 and '_', anything else '-', at most 31 bytes.
void corva_tap_clean_name(const char* name, char* out, int size);

// Publishes a tap; null with an upper-case message in err when it can't: "A TAP NEEDS A NAME, 1
// OR 2 CHANNELS AND A RATE", "<app>.<name> IS ALREADY PUBLISHED" (a living writer of another
// process holds it), "COULD NOT WRITE <folder>". capacity <= 0 means 65536 frames; at most
// 16777216; rounded up to a power of two of at least 64. Publishing again from the same process
// replaces the tap (the old handle keeps its own, now nameless, file).
CorvaTap* corva_tap_publish(const char* app, const char* name, int channels, int capacity, char* err, int err_size,
                            double rate);
// Audio thread: appends a block; right may be null (left then feeds both channels of a stereo
// tap). Nothing for a null tap or left or frames <= 0.
void corva_tap_write(CorvaTap* tap, const float* left, const float* right, int frames, uint64_t engine_frame);
// Refreshes the heartbeat, hands back the peak since the last tick (peak_out may be null) and
// returns the number of live listeners.
int corva_tap_tick(CorvaTap* tap, float* peak_out);
// Clears live, unmaps and removes the file (when the name still holds this tap's file).
void corva_tap_close(CorvaTap* tap);
const char* corva_tap_name(const CorvaTap* tap);  // "" for null
int corva_tap_capacity(const CorvaTap* tap);      // 0 for null
const char* corva_tap_path(const CorvaTap* tap);  // "" for null
// {"app":..,"name":..,"rate":..,"channels":..,"path":..}; its length, 0 when size < 2 or null.
int corva_tap_announce_json(const CorvaTap* tap, char* buf, int size);

// Lists the living taps of the folder (up to max rows); removes the files of taps whose writer
// is gone. Links and files of other users are passed over.
int corva_tap_list(CorvaTapInfo* rows, int max);

// Opens a living tap for reading, at its live edge; null when there is none.
CorvaTapReader* corva_tap_open(const char* app, const char* name);
// Copies up to max frames (interleaved when stereo) that arrived since the last read; adds the
// frames lost to a ring overrun to *dropped (may be null). -1 when the tap is no longer alive.
int corva_tap_read(CorvaTapReader* reader, float* out, int max_frames, uint64_t* dropped);
int corva_tap_reader_channels(const CorvaTapReader* reader);
double corva_tap_reader_rate(const CorvaTapReader* reader);
uint64_t corva_tap_reader_engine_frame(const CorvaTapReader* reader);
int corva_tap_reader_slot(const CorvaTapReader* reader);  // -1 when no slot was free
void corva_tap_reader_close(CorvaTapReader* reader);
