// corva_rig_store: the family's rig files, one per device key, in one shared folder. All disk work
// runs on the store's own IO thread; the main thread queues loads and saves and polls answers. Every
// change is made under an exclusive flock on the file's ".lock" companion, merged with what another
// application wrote meanwhile, written to a temporary file, synced and renamed over the rig file.
// A file that does not decode is set aside under a dated name by a load; a file of a newer format is
// never written over. The watched key's file is checked on folder change events and periodically,
// and another application's change is reported as a message.
#pragma once

#include <cstdint>

#include "corva_rig_diff.h"
#include "corva_rig_model.h"

struct CorvaRigStoreOptions {
  const char* folder;   // empty or null: the family's shared rigs folder
  const char* app;      // the application's name; empty or null: "app"
  const char* version;  // the application's version
  void (*log)(void* user, const char* line);
  void* log_user;
  int32_t poll_ms;  // periodic check of the watched file; 0 or less: 1000
  double (*clock)(void* user);  // seconds; null: the monotonic clock
  void* clock_user;
  uint8_t no_watch;  // 1: never listen for folder change events (periodic checks still run)
};

enum : int32_t {
  kCorvaRigMsgLoaded = 1,
  kCorvaRigMsgLoadFailed = 2,
  kCorvaRigMsgLoadedFresh = 3,  // the damaged file was set aside and a fresh one written
  kCorvaRigMsgSaved = 4,
  kCorvaRigMsgSaveFailed = 5,
  kCorvaRigMsgChanged = 6,  // another application changed the watched file
};

// One answer, handed out by value. The receiver owns `doc` (free it with corva_rig_store_msg_free).
struct CorvaRigStoreMsg {
  int32_t kind;
  uint32_t ticket;  // 0 for kind 6
  char key[200];
  CorvaRigDoc* doc;
  int32_t code;     // decode result (0 clean, 1 repaired, 2 read-only); kind 5: 2, 3, 4, 5 or 0
  uint8_t created;  // kind 1: the file did not exist and was made from the request's document
  int64_t rev;
  char app[48];     // kind 6: the writer of the changed file
  char aside[520];  // kind 3: where the damaged file went
  char text[160];
  double elapsed_ms;
};

struct CorvaRigStore;

// Any thread. The rigs folder: portable, `<program folder>/rigs` (a folder of only slashes gives
// "/rigs"); shared, `corva_shared_dir()/rigs`. 0, or -1 with an empty `out` when it is unusable or
// does not fit.
int corva_rig_default_dir(bool portable, const char* program_folder, char* out, int capacity);

CorvaRigStore* corva_rig_store_open(const CorvaRigStoreOptions* options);
// Stops the store after its queued requests; waits up to `ms`, else finishes in the background.
void corva_rig_store_close(CorvaRigStore* store, int ms);
// Tickets count up from 1 (0 skipped); 0 means nothing was queued.
uint32_t corva_rig_store_load(CorvaRigStore* store, const char* key, const CorvaRigDoc* fresh);
uint32_t corva_rig_store_save(CorvaRigStore* store, const CorvaRigDoc* doc, const CorvaRigDirty* dirty);
void corva_rig_store_watch(CorvaRigStore* store, const char* key);
bool corva_rig_store_poll(CorvaRigStore* store, CorvaRigStoreMsg* out);
void corva_rig_store_msg_free(CorvaRigStoreMsg* msg);
bool corva_rig_store_busy(CorvaRigStore* store, double* out_seconds);
bool corva_rig_store_flush(CorvaRigStore* store, int ms);
const char* corva_rig_store_dir(const CorvaRigStore* store);
const char* corva_rig_store_instance(const CorvaRigStore* store);

// Any thread. The reason text of an error number: "<what>: <reason>" ("access denied", "not
// found", ...), or "<what>: error <n>" for numbers without a reason of their own. The length, or -1
// when it does not fit.
int corva_rig_store_reason(const char* what, int err, char* out, int capacity);
