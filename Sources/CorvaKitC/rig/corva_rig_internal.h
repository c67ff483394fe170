// corva_rig_internal: the rig runtime's record and the few helpers its edits share with it (the
// runtime in corva_rig.cpp, the edits in corva_rig_edit.cpp). Main thread only; nothing outside the
// runtime includes this.
#pragma once

#include <cstdint>

#include "corva_rig.h"
#include "corva_rig_diff.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_rig_store.h"

constexpr int kCorvaRigInflightMax = 8;
constexpr int kCorvaRigAppBytes = 48;

// A save handed to the store and not yet answered.
struct CorvaRigInflight {
  uint32_t ticket;
  CorvaRigDirty dirty;
};

// A document waiting for its edits to reach the file: the bound one, or a retired one whose saves
// are still on their way after another device was bound.
struct CorvaRigSlot {
  CorvaRigDoc* doc;  // owned; null when empty
  char key[kCorvaRigKeyBytes];
  CorvaRigDirty dirty;  // edits not yet handed to the store
  CorvaRigInflight inflight[kCorvaRigInflightMax];  // oldest first
  int32_t inflight_count;
  double first_edit;  // first edit since the last hand-over
  double last_edit;
  uint8_t urgent;     // hand over at the next poll
  uint8_t retry;      // the last hand-over or save failed
  double retry_at;
};

struct CorvaRig {
  char app[kCorvaRigAppBytes];
  void (*log)(void* user, const char* line);
  void* log_user;

  CorvaRigStore* store;
  CorvaRigMixer* mixer;
  CorvaRigDoc* spare;  // the before-copy of a merge

  double now;   // host's monotonic seconds, from the last poll
  double wall;  // seconds since 2001-01-01 UTC
  uint8_t have_time;

  uint8_t bound;
  int32_t state;
  uint8_t present;

  CorvaRigDevice device;
  uint32_t tag;

  CorvaRigSlot current;
  CorvaRigSlot retired;

  int32_t scene;    // 0..3, the scene this application plays
  double scene_at;  // wall time of this application's latest pick; -1 none

  uint32_t load_ticket;  // 0 none
  double bound_at;       // -1 until the first poll after the bind
  uint8_t unreadable;
  int32_t read_failures;
  double next_read;

  uint8_t early;  // the mixer played its fallback while the rig loaded
  uint8_t fresh;  // running on fresh defaults: the file cannot be read
  uint8_t save_failed;
  char save_error[160];

  CorvaRigTargets published_targets;
  uint8_t published;
  uint32_t published_tag;

  CorvaRigMixerMeters snapshot;
  uint8_t snapshot_valid;

  // Meter state in dB.
  CorvaRigMeters meters;
  float level[kCorvaRigMaxChannels];
  float post_level[kCorvaRigMaxChannels];
  float hold[kCorvaRigMaxChannels];
  double hold_at[kCorvaRigMaxChannels];
  float bus_level[2];
  float bus_hold[2];
  double bus_hold_at[2];
  double meters_at;
  uint8_t meters_have;

  int32_t hot;  // -1 none
  double hot_since;
  double cold_since;

  uint8_t mismatch;
  uint8_t mismatch_logged;
  char changed_by[kCorvaRigAppBytes];
  double changed_at;

  CorvaRigEvent events[kCorvaRigEventDepth];
  int32_t ev_head;
  int32_t ev_count;
};

// The stream's input count limited to 1..64.
int corva_rig_inputs(const CorvaRig* rig);
// The wall time of the last poll, else the system clock, in seconds since 2001.
double corva_rig_apple_of(const CorvaRig* rig);
// This application's entry among the document's scene choices, or null.
const CorvaRigAppScene* corva_rig_own_entry(const CorvaRig* rig, const CorvaRigDoc* doc);
// Sends the played scene's targets to the mixer unless they equal the last ones sent for the tag;
// a ramp of 0 is the mixer's default.
void corva_rig_publish(CorvaRig* rig, float ramp_seconds);
// Queues an event, dropping the oldest when the queue is full; null text gives "".
void corva_rig_push_ev(CorvaRig* rig, int32_t kind, int32_t a, int32_t b, int32_t c, const char* text);
// The played scene's targets (silence without a document).
void corva_rig_played_targets(const CorvaRig* rig, CorvaRigTargets* out);
