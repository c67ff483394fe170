// corva_update: the kit's self-updater for a per-user install folder (a folder holding bin/<program>,
// its resources and release.json). At start it decides whether this copy may update itself; its
// thread checks the release feed 8 s after start and every 6 hours, or at once when asked,
// downloads a newer archive, proves it (SHA-256 from the feed, an Ed25519 signature by the key the
// program carries), unpacks it into the cache and reports it ready. Installing swaps the folders
// (the old one kept as "<folder>.corvaold" until the next start) and may relaunch the program once
// this process has let go of everything. The main thread polls a snapshot of the state once a frame.
// Threads: the update thread (checks, downloads, unpacking) and the main thread (everything else);
// the lock guards the flags and the status. Owns its record, the cache folder's contents and the
// relaunch request.
#pragma once

#include <pthread.h>

#include <cstdint>

enum : int {
  CORVA_UPDATE_OFF = 0,
  CORVA_UPDATE_ON = 1,
  CORVA_UPDATE_CHECKING = 2,
  CORVA_UPDATE_UP_TO_DATE = 3,
  CORVA_UPDATE_DOWNLOADING = 4,
  CORVA_UPDATE_READY = 5,
  CORVA_UPDATE_FAILED = 6,
};

// The snapshot corva_update_poll copies out.
struct CorvaUpdateStatus {
  int state;
  char product[32];
  char current[32];
  char latest[32];        // the newest version known (the current one after an up-to-date check)
  int64_t done;           // bytes downloaded
  int64_t total;          // bytes expected, 0 when unknown
  char message[96];       // the reason of the last failure
  char notice_title[24];  // filled by poll when a notice is due
  char notice_text[64];
};

struct CorvaUpdate {
  pthread_mutex_t lock;
  pthread_cond_t signal;  // on the monotonic clock
  pthread_t thread;
  uint8_t started;
  uint8_t stop;
  uint8_t check_wanted;
  uint8_t notice_wanted;
  uint8_t automatic;
  uint8_t can_update;
  uint8_t notice_due;
  CorvaUpdateStatus status;
  char app_path[1024];     // the install folder this copy runs from; empty when none
  char staged_path[1024];  // the verified new install folder in the cache; empty when none
  char program[256];       // the program's file name inside bin/
  char key[1024];          // the PEM public key releases must be signed with
};

// Makes the updater for product at version, trusting releases signed by public_key_pem (a PEM
// Ed25519 public key compiled into the program: never a setting). Sweeps an earlier install's
// leftover; when this copy runs from an install folder whose parent it may write and
// PENNFOLD_UPDATE is not exactly "0", it starts the update thread (state ON), else state OFF.
// Null only when memory is short.
CorvaUpdate* corva_update_start(const char* product, const char* version, const char* public_key_pem);
// Removes "<install folder>.corvaold" that an earlier install left beside the running copy. Called
// first thing at start-up (start calls it too).
void corva_update_handover(void);
// Automatic checks on or off; when this copy can update (and its thread runs: PENNFOLD_UPDATE=0
// keeps it OFF), on turns OFF into ON and off turns any state but READY into OFF.
void corva_update_set_auto(CorvaUpdate* u, int on);
// Asks for a check now, with a notice of its result (at once, when no thread runs, saying why).
void corva_update_check(CorvaUpdate* u);
// Copies the status; 1 when a notice is due (its title and text are then filled). A null updater
// gives a cleared status and 0.
int corva_update_poll(CorvaUpdate* u, CorvaUpdateStatus* status);
// Copies the status without taking a due notice (the remote control's reading).
void corva_update_peek(CorvaUpdate* u, CorvaUpdateStatus* status);
// Whether this copy may update itself (an install folder with a writable parent, a key).
bool corva_update_can_update(CorvaUpdate* u);
// The status line for the state (OFF, ON, CHECKING, UP TO DATE, DOWNLOADING, READY  RESTART or the
// failure); the buffer is returned, untouched for an unknown state.
char* corva_update_text(const CorvaUpdateStatus* status, char* buffer, int size);
// Puts a READY version in place of the running one; with relaunch, the new program is started by
// corva_update_relaunch once this process has ended its work. 1 when the new version is in place.
int corva_update_install(CorvaUpdate* u, int relaunch);
// Ends the thread, installs a READY update without relaunch when automatic updates are on, frees.
void corva_update_stop(CorvaUpdate* u);

// The last thing the process does after an install asked for a relaunch (every lock and device
// let go): starts the new program with argv (argv[0] is replaced by the program's path), never
// through a shell. False when no relaunch was asked for or the start failed.
bool corva_update_relaunch(char* const* argv);
// The install folder the running program belongs to: the parent of its bin folder, holding a
// release.json of this platform (of product, when given). False (out empty) otherwise, as for a
// program run from a build tree.
bool corva_update_app_path(const char* product, char* out, int size);
// The cache folder of product's downloads ($XDG_CACHE_HOME/PennFold/updates/<product>).
bool corva_update_cache_dir(const char* product, char* out, int size);

// Tests: an updater whose install folder is app_path (empty: none) rather than the running
// program's, whose program is named program.
CorvaUpdate* corva_update__start_at(const char* product, const char* version, const char* public_key_pem,
                                    const char* app_path, const char* program);
// Tests: the program a relaunch would start, empty when none is asked for; forget the request.
const char* corva_update__relaunch_program(void);
void corva_update__relaunch_forget(void);
