// hask_main: the application's main unit — the open queue, the snapshot flag and the mode the
// command line chooses; the application record HaskAppState, its toast, and session control (arm,
// drain sealed takes into the take table, write them to disk, end or cull a session). Main thread
// only; the record is owned by the application and lives until the process ends.
#pragma once

#include <cstdint>

#include "hask_engine.h"
#include "hask_layers.h"
#include "hask_library.h"
#include "hask_settings.h"
#include "hask_words.h"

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

// ---------------------------------------------------------------------------------------------
// Application record
// ---------------------------------------------------------------------------------------------

constexpr int kTakeTableRows = kSessionTakes;  // takes one session's table holds
constexpr int kLinkPathSlots = 16;
constexpr int kToastBytes = 96;                // 95 characters and the NUL
constexpr uint32_t kToastMs = 2500;
constexpr uint32_t kToastFmtMs = 4000;

// The members session control and its glue use, in the record's order; the other subsystems'
// members take their places between them as those subsystems are built.
struct HaskAppState {
  HaskEngine engine;
  HaskLibrary library;
  HaskSettings settings;
  HaskLayers layers;
  HaskWords words;  // the transcriber: hask_words_init at start-up, hask_words_shutdown at teardown

  // Side panel mirrors: the words the state registry binds.
  int32_t hold;
  int32_t latch;

  // Session takes: layering sample, link ring, take table.
  int32_t layer_pending;
  double layer_pos;
  double layer_rate;
  int64_t layer_tape_frame;
  char layer_path[1024];
  char link_paths[kLinkPathSlots][1024];
  int32_t link_next;
  uint8_t take_link[kTakeTableRows];  // 0 = none, n = link ring slot n - 1
  int64_t take_link_offset[kTakeTableRows];
  double take_link_rate[kTakeTableRows];
  HaskTakeSeg take_segs[kTakeTableRows];
  int64_t take_starts[kTakeTableRows];
  int32_t take_count;
  // Engine takes sealed before row 0 of the table: non-zero once a session that filled its table
  // went on in a new session folder.
  int32_t take_base;
  HaskOpenSession open_session;
  int32_t disk_blocked;
  char last_session[1024];
  int32_t continued_takes;

  // Glue: the stamp of layers.ref, and the toast.
  uint32_t layers_stamp_time_low;
  uint32_t layers_stamp_time_high;
  uint32_t layers_stamp_size;
  char toast[kToastBytes];
  uint32_t toast_until;  // millisecond clock; all bits set shows it until replaced
};

// What session control calls in subsystems that plug in from outside this unit. Every member may
// be null: then that effect simply does not happen.
struct HaskAppHooks {
  void (*render)(HaskAppState* app);                 // draw one frame of the main view now
  void (*press)(HaskAppState* app, int button);      // a bottom button's press animation
  void (*ended_fx)(HaskAppState* app);               // session-ended burst and flash
  void (*cull_fx)(HaskAppState* app);                // cull shake and burst
  void (*train)(HaskAppState* app, int step);        // mark a training step done
  void (*drawer_rescanned)(HaskAppState* app);       // the drawer keeps its selection by path
  void (*drawer_stale)(HaskAppState* app, int row);  // a session row's cached pictures are stale
  void (*words_queue)(HaskAppState* app, const char* take_path);
  void (*connect_take)(HaskAppState* app, const char* take_path);
  void (*apply_controls)(HaskAppState* app);
  void (*player_to_start)(HaskAppState* app);  // seek the library player to its region start
  // 1 once after a cut job ended, with the count of takes cut and its error text.
  int (*derive_finished)(HaskAppState* app, int* count, char* error, int error_size);
  void (*cuts_stale)(HaskAppState* app);
};
void hask_main_set_hooks(const HaskAppHooks* hooks);  // null: no hooks

// ---------------------------------------------------------------------------------------------
// Glue
// ---------------------------------------------------------------------------------------------

void toast(HaskAppState* app, const char* text);                    // 2.5 s, logged
void toast_fmt(HaskAppState* app, const char* format, ...) __attribute__((format(printf, 2, 3)));  // 4 s
// 1 when layers.ref changed (time or size) since the last call; the new stamp is kept.
int layers_changed(HaskAppState* app);
// The library's live session: the open folder's path below write_dir while on, else empty.
void lib_set_live(HaskAppState* app, int on);
// Rescans the library; the drawer (when present) then keeps its selection.
void lib_rescan(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Session control
// ---------------------------------------------------------------------------------------------

void session_toggle(HaskAppState* app);
void session_begin(HaskAppState* app);
void session_end(HaskAppState* app);
void drain_takes(HaskAppState* app);
void spill_tick(HaskAppState* app);
void do_cull(HaskAppState* app);
void transport_zero(HaskAppState* app);
// 0 LAYER, 1 ARM, 2 GATE, 3 LATCH, 4 MON, 5 NORM, 6 PLAY, 7 CULL.
void button_action(HaskAppState* app, int button);
void der_tick(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Words, outbox and cuts
// ---------------------------------------------------------------------------------------------

// Points the session road's words_queue, connect_take and derive_finished hooks at the transcriber
// (hask_words_queue on app->words), the outbox (hask_connect_take) and the cut jobs
// (hask_derive_finished), and lets the library delete a session's cut copies with the session
// (hask_derive_clear_session). The start-up fills its hook record with this after hask_words_init.
void hask_main_words_hooks(HaskAppHooks* hooks);
// Queues for words the takes (up to 512) of the newest session when the words setting is on, the
// transcriber has a command and that session is not a reference session; takes that have words
// already are skipped by the queue. After start-up and after the library root or landing changed.
void words_catch_up(HaskAppState* app);
