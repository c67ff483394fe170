// hask_layer_stack: what makes the layer mix play the stack of what the library player plays. The
// library player's engine hook (klib_render) renders the player, publishes where it is for the main
// thread and mixes the layers on top; the frame builds a layer set for the played file on a
// "hask-layers" worker (a job handed back by one compare-and-swap) and publishes it; layer_sample
// notes where the player was while a take records, so the take can be linked as a layer. Main
// thread, except klib_render (audio thread) and lay_worker (the worker); jobs belong to whichever
// side loses their hand-off, and every worker thread is joined by the main thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corva_audio.h"
#include "hask_layers.h"

struct HaskAppState;

constexpr int kLayerKeyBytes = 1024;
constexpr int kLayerWorkers = 4;         // threads that may still be ending after they were let go
constexpr uint32_t kLayerCheckMs = 1000;  // how often layers.ref is looked at
constexpr int kLayerSampleTries = 7;

// Where the library player is, published by klib_render under a sequence word that is odd while
// it writes. Read with layer_snapshot.
struct HaskPlayerSnap {
  std::atomic<uint64_t> seq;
  std::atomic<double> pos;          // play position in the clip's frames after the last block
  std::atomic<double> rate;         // the loaded clip's rate in Hz; 0 without a clip
  std::atomic<int64_t> tape_frame;  // the engine's write position at that block
  std::atomic<int32_t> layering;    // a clip is loaded and was playing in that block
};

// A copy of the snapshot's fields.
struct HaskPlayerSeen {
  double pos;
  double rate;
  int64_t tape_frame;
  int32_t layering;
};

// One build of a layer set. Allocated zeroed by the main thread, handed to a worker, freed by
// whichever of the two loses the compare-and-swap on `state`.
struct HaskLayerJob {
  std::atomic<int32_t> state;  // 0 the worker runs, 1 the worker finished first, 2 the main thread let go first
  CorvaCancelWord cancel;      // 1 asks the worker (and its decode and join) to stop
  int32_t item_count;
  char item_path[kLayerSources][kLayerPathBytes];  // each layer's audio file
  char item_join[kLayerSources][kLayerPathBytes];  // the session to join into it when missing; empty for a file
  double item_offset[kLayerSources];               // seconds against what the player plays
  int32_t item_node[kLayerSources];
  int32_t node_count;
  int32_t root_node;  // the node of what the player plays
  HaskLayerNode nodes[kLayerNodes];
  char node_parent_path[kLayerNodes][kLayerPathBytes];
  HaskLayerSet* result;
};

// A worker thread until the main thread has joined it.
struct HaskLayerWorker {
  pthread_t thread;
  int32_t running;              // started and not joined yet (main thread)
  std::atomic<int32_t> ended;   // the thread's last act; joining it then does not wait
  HaskLayerJob* job;            // what the thread was started on; the thread's from then on
};

// The layer-stack state of the application record.
struct HaskLayerStack {
  HaskLayerJob* pending;          // the job whose result is still wanted; null when none
  HaskLayerWorker workers[kLayerWorkers];
  char key[kLayerKeyBytes];       // the layer key the last build was for
  HaskLayerSet* playing;          // the set published last (null when none); freed by the next publish
  int32_t stacked;                // layers in that set
  int32_t rebuild;                // build again even when the key is the same (links reloaded, library moved)
  uint32_t check_ms;              // when layers.ref was last looked at (SDL_GetTicks)
};

// --- audio thread ---------------------------------------------------------------------------

// The library player's engine hook: renders the player into the block, publishes the snapshot and,
// while a clip plays, mixes the layer set on top. `user` is the application record.
void klib_render(void* user, float* left, float* right, int frames, double rate);

// --- main thread ----------------------------------------------------------------------------

// Copies the snapshot when two reads of its sequence word agree and are even (at most `tries`
// attempts); false on a torn read every time.
bool layer_snapshot(const HaskPlayerSnap* snap, HaskPlayerSeen* out, int tries);
// The key of what the library player plays (see hask_layer_stack.cpp); empty when none.
void layer_key(HaskAppState* app, char* out, int out_size);
// While layering is armed and a take records, notes the player's position, rate, tape frame and
// layer key for that take.
void layer_sample(HaskAppState* app);
// The node of path in the job (an existing one with the same path, else a new one); -1 when the
// job holds nine already.
int lay_node_add(HaskAppState* app, HaskLayerJob* job, const char* path);
// The worker's body: joins and decodes the items into a set, orders it and hands it over.
void lay_worker(HaskLayerJob* job);
// Gives up the pending job: its worker is asked to stop, and the job and its set are freed here
// when the worker is already done, else by the worker when it ends.
void lay_let_go(HaskLayerStack* stack);
// The frame's layer-stack step: looks at layers.ref once a second, starts a build when the key
// changed or the links were reloaded, publishes a finished set and joins ended workers.
void layer_stack_tick(HaskAppState* app);
// What the drawer shows of the playing stack: its layers (node path, start, length, bypass) and the
// player's position in seconds; -1 when no stack plays. Registered with drawer_set_stack_parts.
int layer_stack_parts(HaskAppState* app, struct HaskStackPart* parts, int capacity, double* seconds);
// A session's bus changed: the nodes of the playing set that stand for `folder` take it, field by
// field (a block may see part of the change, never a torn value). Count of nodes.
int layer_set_bus(HaskAppState* app, const char* folder, const HaskBus* bus);
// Teardown: lets the pending job go, publishes no set and joins every worker (each was asked to
// stop, so none is still decoding when the process leaves).
void layer_stack_shutdown(HaskAppState* app);
// With the stream stopped: the player's buffers (current, pending and retired) are freed.
void layer_player_release(HaskAppState* app);
// Starts a worker thread on the job ("hask-layers"): 1 started, 0 no slot free (every slot holds a
// worker still ending), -1 the thread could not start; the job stays the caller's unless started.
int lay_start(HaskLayerStack* stack, HaskLayerJob* job);
// Joins every worker whose thread ended; with wait set, every worker.
void lay_reap(HaskLayerStack* stack, bool wait);
// Ends the workers that finished; true when a slot is free for a new build.
bool lay_slot_free(HaskLayerStack* stack);
