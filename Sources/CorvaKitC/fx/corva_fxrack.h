// corva_fxrack: one effect rack, a chain of nine processing nodes (gate, polish, four plug-in
// slots, filter sweep, limiter, EQ) that a stereo block runs through in place, in an order the user
// chooses; its rack file and JSON object; and the editor's entry points. The audio thread calls
// only corva_fxrack_process; everything else runs on the main thread. The rack owns its slots'
// plug-in handles and the pending list; it does not own the voice or vocal processors.
#pragma once

#include <atomic>
#include <cstdint>

#include "corva_block_boundary.h"
#include "corva_eq.h"
#include "corva_limiter.h"
#include "corva_scroll.h"
#include "corva_sweep.h"
#include "corva_tuner.h"

struct CorvaDraw;
struct CorvaEvent;
struct CorvaFxHost;
struct CorvaFxHostEntry;
struct CorvaVoice;
struct CorvaVocal;

constexpr int kCorvaFxNodes = 9;       // nodes 0..8
constexpr int kCorvaFxSlots = 4;       // plug-in slots, nodes 2..5
constexpr int kCorvaFxPending = 8;     // plug-ins waiting to be disposed
constexpr int kCorvaFxPickMax = 512;   // entries the editor's picker holds
constexpr int kCorvaFxPathBytes = 512;
constexpr int kCorvaFxStatusBytes = 96;
constexpr int kCorvaFxMessageBytes = 160;

// Node numbers.
enum CorvaFxNode : int {
  kCorvaFxGate = 0,
  kCorvaFxPolish = 1,
  kCorvaFxSlot0 = 2,  // slots 0..3 are nodes 2..5
  kCorvaFxSweep = 6,
  kCorvaFxLimit = 7,
  kCorvaFxEq = 8,
};

// One plug-in slot. `handle` and `on` are read by the audio thread: the handle is stored only
// once the plug-in is loaded and its state restored, and taken out by an atomic exchange.
struct CorvaFxSlot {
  std::atomic<void*> handle;        // the host's plug-in, null when empty
  std::atomic<int32_t> on;          // 0/1; loading and unloading never change it
  char path[kCorvaFxPathBytes];     // bundle loaded or asked for; kept after a failed load
  char status[kCorvaFxStatusBytes]; // text of the last failed load, empty otherwise
};

// A plug-in taken out of the audio path, disposed once it has been out for more than 0.25 s.
struct CorvaFxPending {
  void* handle;
  double time;
};

struct CorvaFxRack {
  CorvaVoice* voice;                  // nodes 0 and 1; not owned; null = those nodes absent
  CorvaVocal* vocal;                  // node 1's vocal polish; not owned; may be null
  int32_t voice_on;                   // polish master switch 0/1
  int32_t polish_chain;               // 0 voice polish, 1 vocal polish
  std::atomic<intptr_t> vocal_dirty;  // nonzero: the audio thread re-prepares the vocal first
  float vocal_seed;                   // dB, -15..15, as last stored
  float gate_db;                      // dB, -80..0, node 0's threshold
  float gate_floor;                   // dB, -80..0, the bank's threshold (editor only)
  CorvaFxSlot slots[kCorvaFxSlots];
  CorvaTuner tuner;                   // first field: the A4 reference the file stores
  CorvaSweep sweep;
  CorvaLimit limiter;
  CorvaEq eq;
  int32_t order[kCorvaFxNodes];       // a permutation of 0..8, first node first
  const CorvaFxHost* host;            // plug-in host table in use
  float wheel_rest;                   // editor: fractional scroll remainder
  std::atomic<uint64_t> packed_order; // node k of the order in bits 4k..4k+3; the audio thread's copy
  std::atomic<double> audio_rate;     // rate of the last processed block (audio thread writes)
  uint8_t reduce_motion;              // copied from the bank every tick
  uint8_t on_screen;                  // 1 (at init) while the host shows the editor; from the bank
  std::atomic<uint8_t> hidden;        // 1 while not the rack shown in the editor
  char title[40];                     // upper case
  double last_draw;                   // editor: time of the last frame
  double rate;                        // rate given at init
  int32_t block;                      // largest block given at init
  char dir[512];                      // folder of the rack file; empty = never saved
  char stem[64];                      // file stem
  char key[8];                        // short label right of the editor's title

  // Editor state (corva_fxrack_editor.cpp).
  int32_t picking;                    // slot whose picker is open, -1 closed
  int32_t pick_scroll;                // first entry shown
  int32_t pick_rows;                  // visible rows
  float pick_row_h;                   // 16
  float pick_rect[4];                 // list rectangle x, y, w, h
  CorvaFxHostEntry* pick_list;        // kCorvaFxPickMax entries (calloc) made at the first opening;
                                      // shutdown frees it with free()
  int32_t pick_count;                 // entries of the last scan
  int32_t drag_control;               // 0 none, 1 heat, 2 tone, 3 sweep, 4..8 EQ handle 0..4,
                                      // 32 gate threshold, 33 vocal focus
  int32_t eq_hot;                     // EQ handle hot in the last frame, -1 none
  int32_t dragged;                    // node whose row is moved, -1 none
  float grab;                         // pointer y minus the row's top at the press
  float drag_top;                     // where the moved row is drawn
  float list_top;                     // y of the first row
  float scroll;
  float scroll_max;
  float view[4];                      // the row list's visible rectangle
  CorvaScrollbar scrollbar;
  float pointer[2];                   // pointer of the last frame
  float rect[4];                      // editor rectangle of the last frame
  // Hit rectangles of the last frame, x, y, w, h each.
  float hit_polish[4];                // polish toggle
  float hit_gate[4];                  // gate toggle
  float hit_gate_readout[4];
  float hit_gate_slider[4];
  float hit_heat[4];
  float hit_tone[4];
  float hit_chain[2][4];              // VOICE, VOCAL
  float hit_focus[4];
  float hit_tuner[4];
  float hit_sweep[4];
  float hit_limit[4];                 // limiter toggle
  float hit_limit_readout[4];
  float hit_eq[4];                    // EQ toggle
  float hit_eq_graph[4];
  float hit_slot_on[kCorvaFxSlots][4];
  float hit_slot_x[kCorvaFxSlots][4];
  float hit_slot_edit[kCorvaFxSlots][4];
  float hit_slot_main[kCorvaFxSlots][4];
  float hit_grip[kCorvaFxNodes][4];
  float hit_row[kCorvaFxNodes][4];

  CorvaFxPending pending[kCorvaFxPending];
  int32_t pending_count;
  double last_save;                   // time of the last five-second housekeeping
  double now;                         // time of the last tick or frame
  char message[kCorvaFxMessageBytes]; // one status text for the host application
  uint8_t message_pending;

  // Block boundary handshake. The audio thread marks the start and the end of each block in
  // `audio_blocks`; the main thread raises `tuner_hold` before it re-initialises the tuner, and
  // waits for a boundary before it disposes a plug-in early.
  CorvaBlockBoundary audio_blocks;
  std::atomic<uint8_t> tuner_hold;
};

// --- rack: main thread unless said otherwise. Every operation ignores a null rack. -------------

// Clears the record and sets it up for `rate` and at most `block` frames a block, bound to
// `voice` (may be null): default order 0 1 8 2 3 4 5 6 7, the VST2 host table.
void corva_fxrack_init(CorvaFxRack* rack, CorvaVoice* voice, int block, double rate);
void corva_fxrack_set_vocal(CorvaFxRack* rack, CorvaVocal* vocal);
// Pushes voice_on, polish_chain and gate_db into the bound processors.
void voice_push(CorvaFxRack* rack);
void corva_fxrack_set_host(CorvaFxRack* rack, const CorvaFxHost* host);
void corva_fxrack_set_key(CorvaFxRack* rack, const char* key);      // up to 7 bytes
void corva_fxrack_set_title(CorvaFxRack* rack, const char* title);  // up to 39 bytes, upper-cased
void corva_fxrack_set_gate_floor(CorvaFxRack* rack, float db);      // clamped to -80..0
void corva_fxrack_set_gate_db(CorvaFxRack* rack, float db);         // clamped, pushed, saved
// False (nothing changed) unless n is 9 and the values are a permutation of 0..8.
bool corva_fxrack_set_order(CorvaFxRack* rack, const int* order, int n);
// One setting by name, for the editor and trusted callers: "vst3_%d" loads or forgets a slot's
// plug-in, every other key goes to the key table. Saves the rack file when accepted.
bool corva_fxrack_set(CorvaFxRack* rack, const char* key, const char* value);
// The remote "set": as corva_fxrack_set, but a slot path ("vst3_%d") is refused, so a remote
// client can switch slots and change settings but never make the rack load a file.
bool corva_fxrack_set_remote(CorvaFxRack* rack, const char* key, const char* value);
// True for a key whose value is a number or a switch (every key but polish_chain, order and the
// slot paths): the rack file reads a text there as 0, so a remote caller's text is refused first.
bool corva_fxrack_number_key(const char* key);
// Housekeeping once a frame: tuner rate and tick, pending disposals, periodic saves. The readouts
// only the editor shows (the tuner, the gate's input meter) run while the rack is shown and on
// screen, and rest otherwise.
void corva_fxrack_tick(CorvaFxRack* rack, double now);
// Audio thread: runs `frames` frames of both planes through the nodes in place. Takes no lock,
// allocates nothing, makes no system call; flushes denormals for the block.
void corva_fxrack_process(CorvaFxRack* rack, float* left, float* right, int frames, double rate);
// Disposes every plug-in; only after the audio thread has stopped calling process.
void corva_fxrack_shutdown(CorvaFxRack* rack);
int corva_fxrack_loaded(const CorvaFxRack* rack);  // slots holding a plug-in, 0..4
// Takes the pending message into buf (cut to size - 1 bytes); false when none waits.
bool corva_fxrack_message(CorvaFxRack* rack, char* buf, int size);

// Slot operations shared with the editor. `slot_load` takes the slot's current plug-in out (state
// kept) and loads `path`; `quiet` posts no message. `slot_unload` takes the plug-in out to the
// pending list; `forget` also deletes its state file and clears the path and status.
void slot_load(CorvaFxRack* rack, int slot, const char* path, bool quiet);
void slot_unload(CorvaFxRack* rack, int slot, bool forget);
// Saves the plug-in's state to the slot's state file (needs a folder and a host that can).
void state_save(CorvaFxRack* rack, int slot, void* handle);

// --- rack file and JSON (corva_fxrack_file.cpp) ---------------------------------------------------

// Writes "<dir>/<stem>-rack.ini" whole (temporary file, sync, rename). Nothing with an empty dir
// or an unsafe stem.
void corva_fxrack_save(CorvaFxRack* rack);
// Sets dir and stem ("rack" when empty), reads the rack file when there is one, then loads every
// named slot quietly.
void corva_fxrack_restore(CorvaFxRack* rack, const char* dir, const char* stem);
// One key of the rack file: 1 when known and taken, 0 otherwise (unknown, absent processor, slot
// number outside 0..3, or a number that is not finite).
int kv_apply(CorvaFxRack* rack, const char* key, const char* value);
// The rack as one JSON object; its length, or 0 (empty buffer) when it does not fit.
int corva_fxrack_json(const CorvaFxRack* rack, char* buf, int size);

// --- editor (corva_fxrack_editor.cpp) --------------------------------------------------------------

void corva_fxrack_draw(CorvaDraw* draw, CorvaFxRack* rack, float x, float y, float w, float h, float px, float py,
                       double now);
bool corva_fxrack_event(CorvaFxRack* rack, const CorvaEvent* event, float px, float py);
int corva_fxrack_node_h(const CorvaFxRack* rack, int node);  // row height, 0 = no row
bool corva_fxrack_picking(const CorvaFxRack* rack);         // the plug-in picker is open
