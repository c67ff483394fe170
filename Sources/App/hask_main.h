// hask_main: the application's main unit — the open queue, the mode the command line chooses, the
// application record HaskAppState, start-up, the frame of the modes with a window, the headless
// loop, quit and teardown, the upkeep ticks, the engine hooks and glue, and session control (takes
// from the tape into the table and onto the disk). Main thread only, except the engine hooks,
// which the audio thread calls; the record is the application's and lives until the process ends.
#pragma once

#include <cstdint>

#include "corva_bus.h"
#include "corva_cursor.h"
#include "corva_fxbank.h"
#include "corva_guide.h"
#include "corva_keys.h"
#include "corva_menu.h"
#include "corva_rig.h"
#include "corva_sense.h"
#include "corva_pane.h"
#include "corva_player.h"
#include "corva_spectrum.h"
#include "corva_stage.h"
#include "corva_state.h"
#include "corva_state_tab.h"
#include "corva_ui.h"
#include "corva_window.h"
#include "hask_drawer.h"
#include "hask_engine.h"
#include "hask_import.h"
#include "hask_layer_stack.h"
#include "hask_layers.h"
#include "hask_library.h"
#include "hask_link.h"
#include "hask_settings.h"
#include "hask_spectrum.h"
#include "hask_view.h"
#include "hask_view_bg.h"
#include "hask_view_scope.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"
#include "hask_words.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The command line and the open queue
// [SECTION] Application record
// [SECTION] Glue
// [SECTION] Session control
// [SECTION] Start-up, headless loop, quit and teardown
// [SECTION] Modes with a window (window and snapshot mode)
// [SECTION] Per-frame upkeep (main thread; now in SDL_GetTicks milliseconds)
// [SECTION] Engine hooks (audio thread) and glue (main thread)
// [SECTION] Performance report (hask_main_perf.cpp)
// [SECTION] Kit widgets of the frame (hask_main_widgets.cpp)
// [SECTION] Words, outbox and cuts

// ---------------------------------------------------------------------------------------------
// [SECTION] The command line and the open queue
// ---------------------------------------------------------------------------------------------

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Event;
struct CorvaGlyphs;

enum HaskMode {
  HASK_MODE_WINDOW = 0,
  HASK_MODE_HEADLESS = 1,
  HASK_MODE_SNAPSHOT = 2,
  HASK_MODE_HELP = 3,          // "--help" or "-h": print the usage, start nothing
  HASK_MODE_BAD_ARGUMENT = 4,  // a word the command line does not know: usage error, start nothing
};

// Open queue: up to four paths of at most 1,023 bytes each, in arrival order.
constexpr int kOpenQueueSlots = 4;
constexpr int kOpenPathBytes = 1024;

// Queues a path to open; ignored when null, empty, too long or when four are queued.
void hask_main_open(const char* path);
int hask_main_open_count(void);
const char* hask_main_open_path(int index);  // null past the count
void hask_main_open_clear(void);

// Walks the command line: "--snapshot" path (the last one wins), "--open" path (queued),
// "--headless", "--help" or "-h" (a path-taking word at the end is ignored). Any other word makes
// it a usage error (the first such word in *out_bad); else "--help" asks for the usage; else the
// mode: snapshot when a snapshot path was given (headless is then not consulted), headless when
// "--headless" or PENNFOLD_HEADLESS says so, else window.
HaskMode hask_main_mode(int argc, char** argv, const char** out_snapshot_path, const char** out_bad = nullptr);

// ---------------------------------------------------------------------------------------------
// [SECTION] Application record
// ---------------------------------------------------------------------------------------------

constexpr int kTakeTableRows = kSessionTakes;  // takes one session's table holds
constexpr int kLinkPathSlots = 16;
constexpr int kToastBytes = 96;                // 95 characters and the NUL
constexpr uint32_t kToastMs = 2500;
constexpr uint32_t kToastFmtMs = 4000;
constexpr int kHintBytes = 64;                 // 63 characters and the NUL
constexpr int kFaderCount = 8;

// The eight faders of the main view, 0..1 each, in this order.
enum HaskFader : int {
  HASK_FADER_THRESHOLD = 0,
  HASK_FADER_GATE_OUT = 1,
  HASK_FADER_HOLD = 2,
  HASK_FADER_PRE = 3,
  HASK_FADER_POST = 4,
  HASK_FADER_LOOK = 5,
  HASK_FADER_GAIN = 6,
  HASK_FADER_SCALE = 7,
};

// The frame's sections whose time the performance report keeps (counter ticks per period), and
// the main view's drawing sections.
enum HaskPerfSection : int {
  PERF_EVENTS = 0,
  PERF_SPILL,
  PERF_TICKS,
  PERF_MAIN,     // the main view's drawing ...
  PERF_PRESENT,  // ... its wait for the present
  PERF_BROWSER,  // ... the library drawer's part of it
  PERF_IDLE,     // between frames
  kPerfSections
};
// The main view's drawing sections, in the order they close.
enum HaskPerfRenderSection : int {
  PERF_R_PREP = 0,
  PERF_R_DOCK,
  PERF_R_HEADER,
  PERF_R_VIEW_BG,
  PERF_R_VIEW_IDLE,
  PERF_R_VIEW_WAVE,
  PERF_R_VIEW,
  PERF_R_SIDE,
  PERF_R_TAPE,
  PERF_R_BUTTONS,
  PERF_R_METERS,
  PERF_R_REST,
  PERF_R_FLUSH,
  kPerfRenderSections
};

struct HaskPerf {
  int64_t frequency;     // counter ticks a second; 0 until the first frame
  int64_t period_start;  // counter at the start of this period
  int64_t section[kPerfSections];
  int32_t frames;
  int64_t total_section[kPerfSections];
  int64_t total_render[kPerfRenderSections];
  int64_t total_ticks;
  int64_t total_frames;
  double total_callbacks, total_callback_us, total_buffer_us, worst_us;
  uint32_t last_log_ms;
  int32_t status;          // status_text holds a report
  char status_text[192];   // what the view shows
  int64_t frame_end;       // counter at the end of the last frame (idle runs from there)
  int64_t render_stamp;    // counter at the close of the last drawing section
};

// The members session control and its glue use, in the record's order; the other subsystems'
// members take their places between them as those subsystems are built.
struct HaskAppState {
  HaskEngine engine;
  HaskSpectrum spectrum;  // the live spectrum of the input (hask_spectrum_init at start)
  HaskLibrary library;
  HaskSettings settings;
  HaskSettings settings_saved;  // as last written; the autosave compares against it
  HaskLink link;                // all zero in this build
  int32_t sender_failed;        // the broadcast sender was not set up; it is then never touched
  HaskLayers layers;
  // Library player and layer mix: the player (its playing take is the drawer's), the snapshot its
  // hook publishes, the mix hand-off and the layer-stack builds.
  CorvaPlayer player;
  HaskPlayerSnap player_snap;
  HaskLayerMix layer_mix;
  HaskLayerStack lay;
  int32_t reduce_motion;        // the desktop's reduce-motion wish, read once at start

  // State registry (its rows join with the application's command set).
  CorvaState state;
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
  char held_why[128];  // why the last folder creation or take write failed; read while takes are held
  char last_session[1024];
  int32_t continued_takes;

  int32_t quit_refused;  // the quit rule refused once; never cleared

  // Live check: the engine's frames total as last seen and when it last moved (SDL_GetTicks ms),
  // the audio-down flag, the last recovery attempt and the last link input tick.
  int64_t live_frames;
  uint32_t live_ms;
  int32_t audio_down;
  uint32_t recover_ms;
  uint32_t link_tick_ms;

  // Event bus: the last announced gate (-1 before the first), when, and the sibling follower.
  CorvaBus bus;
  int32_t gate_announced;
  uint32_t gate_announced_ms;
  uint32_t mirl_link_ms;
  int32_t mirl_on;
  int32_t mirl_active;  // the follower was active at the last tick

  int32_t chain_open;       // the chain drawer is open (its rows read and set it)
  int32_t quit_requested;  // set by hask_main_request_quit; cleared when the quit rule refuses

  HaskDrawer drawer;  // the library drawer's selection, take list and open flag
  // The drawer on screen: it has the keyboard, it lives in the LIBRARY pane, a drag-out runs.
  int32_t drawer_focus;
  int32_t drawer_in_pane;
  int32_t drag_out_active;

  // The input rig (null when it could not be made) and the INPUTS panel (window mode only), the
  // rig's status as last polled, the device generation last bound and the presence last told.
  CorvaRig* rig;
  struct CorvaRigPanel* rig_panel;
  CorvaRigStatus rig_status;
  int32_t rig_gen;
  int32_t rig_present;  // -1 before the first tick

  // The effects bank: the sum's rack, the inputs' and the stations' (the audio thread runs them
  // through the engine's effects hooks), and the input whose rack the chain drawer last showed.
  CorvaFxBank fxbank;
  int32_t chain_picked;
  float chain_heat0;        // the sum rack's heat when the application started
  int32_t chain_voice_was;  // the sum rack's polish switch at the last tick (-1 before the first)

  // The window (window mode) or the offscreen frame (snapshot mode); both absent headless.
  CorvaWindow window;
  CorvaWindowStyle window_style;
  SDL_Window* native_window;  // the window's native handle as the SDL-style layer knows it
  SDL_Renderer* renderer;     // the SDL-style renderer over the drawer
  CorvaDraw* draw;            // GPU drawer; null headless
  CorvaGlyphs* glyphs;        // text renderer; null headless or when no face loads
  uint8_t frame_presented;     // a frame was presented; the window is shown only then
  int32_t screenshot_request;  // set by the frame, taken after the next present
  uint32_t frame_ms;           // SDL_GetTicks at the start of the frame
  HaskPerf perf;               // the frame's performance report
  uint32_t title_ms;           // when the title and the once-a-second work last ran
  double chrome_time;          // monotonic seconds of the last chrome draw (its easing step)

  // Kit widgets the frame hosts (window and snapshot modes; untouched headless): the four panes,
  // the controls of the main view and its panes, the key sheet and the key hint.
  CorvaPane panes[kPaneCount];  // OPTIONS, HASK, LIBRARY, PLAYER
  CorvaPaneStyle pane_style;
  CorvaCtrls ctrls;
  CorvaButtonStyle button_style;
  CorvaKeysStyle keys_style;
  CorvaKeySheet keysheet;
  CorvaKeyHint keyhint;
  CorvaStateTab state_tab;  // the OPTIONS pane's STATE page
  int32_t guide_showing;  // the HASK pane shows (its page: guide_page)
  int32_t guide_page;
  float guide_scroll;      // the HASK pane's scroll (points), its hovered and selected items
  int32_t guide_hover;
  int32_t guide_item;
  double guide_reveal;     // monotonic seconds the pane's page began to show
  CorvaMenu menus[2];      // the main window's popup menu; the popped-out LIBRARY pane's
  CorvaMenuStyle menu_style;
  int32_t player_pane;    // the PLAYER pane is popped out
  uint8_t pointer_down;   // the left button is held in the main window
  double widgets_time;    // monotonic seconds of the last overlay frame
  double guide_time;      // monotonic seconds of the kit guide's last frame

  // Glue: the faders, the training hint chip.
  double faders[kFaderCount];
  char hint[kHintBytes];
  uint32_t hint_until;
  int32_t hint_update;  // the chip shows an update notice, not a training hint

  // Glue: the stamp of layers.ref, and the toast.
  uint32_t layers_stamp_time_low;
  uint32_t layers_stamp_time_high;
  uint32_t layers_stamp_size;
  char toast[kToastBytes];
  uint32_t toast_until;  // millisecond clock; all bits set shows it until replaced

  // Main view layout: the rectangles layout writes every frame, the dock widths and eases it and
  // the header read, and the header's control rectangles.
  HaskViewLayout view;
  HaskViewMotion view_motion;
  HaskHeaderRects header_rects;
  HaskViewDrag drag;  // the pointer drag on the main view, when one runs
  int32_t pointer_ctx;    // the pointer context of the last frame (CorvaPointerCtx)
  uint32_t pointer_tint;  // its surface tint
  CorvaCursor cursor;     // the drawn pointer

  // The main view's pictures: the stage and its wall source as last pushed, the two waterfall
  // pictures (the scope's, the spectrum view's), the TINY meter's gate bar, the live spectrum's
  // last feed (SDL_GetTicks ms).
  CorvaStage stage;
  CorvaSpectrum analyser;  // the library player's sound for the stage (corva_spectrum_init at start)
  // Tempo and key of the clip the library player holds (key -1 while none is known); the player's
  // load count it was started on (-1 none) and the library side's last stage push (ms).
  CorvaSense sense;
  int64_t sense_loads;
  const CorvaAudio* sense_clip;  // the clip the sensing reads
  uint32_t lib_stage_ms;
  HaskImport imp;        // the chop import (the overlay shows while imp.shown)
  int32_t walls_source;  // -1 before the first push
  HaskFall scope_fall;
  HaskFall spectrum_fall;
  SDL_Rect tiny_gate;
  uint32_t spectrum_ms;

  // The main view's parts.
  HaskScopeState scope;
  HaskSideState side;
  HaskTapeState tape;
};

// What session control calls in subsystems that plug in from outside this unit. Every member may
// be null: then that effect simply does not happen, except train and apply_controls, for which the
// application's own glue then runs.
struct HaskAppHooks {
  void (*render)(HaskAppState* app);                 // draw one frame of the main view now
  void (*press)(HaskAppState* app, int button);      // a bottom button's press animation
  void (*ended_fx)(HaskAppState* app);               // session-ended burst and flash
  void (*cull_fx)(HaskAppState* app);                // cull shake and burst
  void (*train)(HaskAppState* app, int step);        // in place of train: mark a training step
  void (*drawer_rescanned)(HaskAppState* app);       // the drawer keeps its selection by path
  void (*drawer_stale)(HaskAppState* app, int row);  // a session row's cached pictures are stale
  void (*words_queue)(HaskAppState* app, const char* take_path);
  void (*connect_take)(HaskAppState* app, const char* take_path);
  void (*apply_controls)(HaskAppState* app);         // in place of apply_controls
  void (*player_to_start)(HaskAppState* app);  // seek the library player to its region start
  // 1 once after a cut job ended, with the count of takes cut and its error text.
  int (*derive_finished)(HaskAppState* app, int* count, char* error, int error_size);
  void (*cuts_stale)(HaskAppState* app);
};
void hask_main_set_hooks(const HaskAppHooks* hooks);  // null: no hooks

// ---------------------------------------------------------------------------------------------
// [SECTION] Glue
// ---------------------------------------------------------------------------------------------

void toast(HaskAppState* app, const char* text);                    // 2.5 s, logged
void toast_fmt(HaskAppState* app, const char* format, ...) __attribute__((format(printf, 2, 3)));  // 4 s
// 1 when layers.ref changed (time or size) since the last call; the new stamp is kept.
int layers_changed(HaskAppState* app);
// The library's live session: the open folder's path below write_dir while on, else empty.
void lib_set_live(HaskAppState* app, int on);
// Rescans the library; the drawer keeps its selected and opened sessions by their paths.
void lib_rescan(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Session control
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

// Takes held in RAM because the disk refused them: the table's unwritten takes while disk_blocked
// is set (a failed end leaves it set until the next attempt); 0 otherwise.
int held_takes(const HaskAppState* app);
// What the user's retry of held takes came to: how many were held, how many of them are on disk now
// and in which session folder, and why the rest are still held.
struct HaskHeldTry {
  int32_t held;     // before the try
  int32_t written;  // written by it
  int32_t left;     // still held after it
  char session[1024];  // the session folder they went to; empty when none was written
};
// Tries the held takes again while disarmed, as Space does after a failed end: the session end
// writes them and ends the session, or keeps them with the toast. Nothing happens while armed or
// when no take is held.
HaskHeldTry session_retry_held(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up, headless loop, quit and teardown
// ---------------------------------------------------------------------------------------------

constexpr const char* kHaskVersion = HASK_VERSION;  // from the build: one place for the version
constexpr int kHaskRemotePort = 9120;
constexpr double kHaskTapeMinutes = 525600.0;

// The process's application record.
HaskAppState* hask_app(void);
CorvaWindow* hask_main_window(void);  // the record's window
// Brings every subsystem that exists up in order and starts the audio stream: 0, or 1 on failure
// (logged; nothing started before it is stopped, the process ends).
int hask_boot(int headless);
// Headless mode's entry after the lock is held: the exit code (1 when start-up fails, else that of
// hask_headless_run).
int hask_main_headless(int argc, char** argv);
// The headless loop after start-up, until the quit flag or a quit request; the remote-control
// port is logged once it is bound, a taken port once while it is retried. Then every take is
// written (a session armed or holding takes is ended), what the library still refuses goes to the
// rescue folder, and everything is torn down. Returns 0 with every take in the library, else
// kHaskExitRescued or kHaskExitTakesLost.
int hask_headless_run(HaskAppState* app);
void hask_main_request_quit(void);

// ---------------------------------------------------------------------------------------------
// [SECTION] Modes with a window (window and snapshot mode)
// ---------------------------------------------------------------------------------------------

constexpr int kHaskSnapshotFrames = 90;
constexpr int kHaskSnapshotPauseUs = 16000;
constexpr int kHaskSnapshotWidth = 1260;  // points; drawn at scale 2
constexpr int kHaskSnapshotHeight = 700;
constexpr float kHaskSnapshotScale = 2.0f;
constexpr float kHaskTitleStrip = 40.0f;
constexpr const char* kHaskWindowTitle = "hask CORVA";
constexpr const char* kHaskScreenshotRequest = "hask_screenshot_request";

// Sets up the platform layer and starts the application with a window: the offscreen frame when
// `snapshot` is set, else the visible window. 0, or 1 when start-up failed.
int hask_main_boot(int argc, char** argv, int snapshot);
int hask_main_snapshotting(void);  // the snapshot flag hask_main_boot was given
// Snapshot mode after start-up: `frames` frames 16 ms apart, the last one written to `path` as a
// PNG file, then the quit rule and teardown. The snapshot result (0 written, 1 nothing, 4 failed).
int hask_main_snapshot(const char* path, int frames);
// Window mode after start-up: the window's loop until the quit rule accepts a quit and teardown
// ran. The exit code (0).
int hask_main_window_run(void);
// One turn of window mode's frame: the quit rule when a quit was asked for (1 once it accepted and
// teardown ran), else one frame, showing the window after the first presented frame (0).
int hask_main_live(void);
// One frame of the modes with a window.
void hask_tick(void);
// Draws and presents one frame now (a toast seen before a long step); nothing without a drawer.
void hask_main_render(HaskAppState* app);
// The screenshot request file: "hask_screenshot_request" in the per-user runtime folder. 0, or -1
// when there is no usable runtime folder or the path does not fit.
int hask_screenshot_request_path(char* out, int size);
// Where screenshots and the stall log go: "$XDG_STATE_HOME/PennFold" (an absolute XDG_STATE_HOME
// only, else "~/.local/state/PennFold"), made when `make` is set. 0, or -1 without a home, when it
// does not fit or can't be made.
int hask_state_folder(char* out, int size, int make);
// The strip's hit-control test: true when a press at (x, y) points lands on an application control
// in the title strip and must not drag the window.
bool win_hit_control(void* app, float x, float y);
// The quit rule: 1 when the process may end (every take written, or a second quit after a refusal).
int hask_quit_ready(HaskAppState* app);
// Stops and frees what start-up made; the audio stream stops before what its hooks use goes.
void hask_teardown(HaskAppState* app);

// Exit codes of a headless run that could not put every take into the library: every take that
// missed it is in the rescue folder, or some take could not be written anywhere.
constexpr int kHaskExitRescued = 3;
constexpr int kHaskExitTakesLost = 4;
// The rescue folder's parent: "$XDG_STATE_HOME/PennFold/rescue" (an absolute XDG_STATE_HOME only,
// else "~/.local/state"); 0, or -1 when it does not fit or there is no home.
int hask_rescue_root(char* out, int size);
// Writes the takes still not on disk at quit into a rescue folder below hask_rescue_root,
// "<day folder>/<session folder>" as the library would have held them, with their manifest. The
// number written; *lost gets the number that could not be written there either, and folder the
// rescue folder's path (empty when none could be made).
int hask_quit_rescue(HaskAppState* app, char* folder, int folder_size, int* lost);
// The first-run sample session: seeded once, when first_done is clear and the library is empty.
void hask_first_run(HaskAppState* app, const char* program_dir);

// ---------------------------------------------------------------------------------------------
// [SECTION] Per-frame upkeep (main thread; now in SDL_GetTicks milliseconds)
// ---------------------------------------------------------------------------------------------

void live_tick(HaskAppState* app, uint32_t now);
void autosave_tick(HaskAppState* app);
// The input rig: made at start (its mixer goes to the engine), bound to each opened device and
// polled by rig_tick, flushed (waiting up to wait_ms) and destroyed at the end.
void rig_boot(HaskAppState* app, const char* program_dir);
void rig_tick(HaskAppState* app);
void rig_flush(HaskAppState* app, int wait_ms);
void rig_teardown(HaskAppState* app);
// The effects bank: made and restored at start with the engine's hooks set, kept in step every
// frame and headless pass, shut down once the stream has stopped.
void chain_boot(HaskAppState* app);
void chain_tick(HaskAppState* app);
void chain_teardown(HaskAppState* app);
// The INPUTS panel (window mode, with a rig): made with the widgets, opened or closed by
// rig_toggle ("INPUTS NOT AVAILABLE" without a panel), laid out by rig_frame with the key groups
// rig_keys allows, its view kept in the settings.
void rig_panel_boot(HaskAppState* app);
void rig_panel_teardown(HaskAppState* app);
void rig_panel_settings(HaskAppState* app);
void rig_toggle(HaskAppState* app);
void rig_frame(HaskAppState* app, struct CorvaRigPanelFrame* out, int32_t keys);
int32_t rig_keys(HaskAppState* app);
void bus_gate_tick(HaskAppState* app, uint32_t now);
void mirl_remote_tick(HaskAppState* app, uint32_t now);
void ctl_tick(HaskAppState* app);
void ctl_close(void);
// Outside the TINY theme, while the scope's waterfall or the spectrum view shows: at most every
// 33 ms, the live spectrum takes the newest input samples and its newest row goes to the walls.
void spectrum_tick(HaskAppState* app, uint32_t now);
// Pushes a row into the stage's wall history from `source` (0 the input's tick, 1 the library
// player's), as the WALL option chooses; a changed choice empties the walls first.
void walls_push(HaskAppState* app, int source, uint32_t now);
// Outside the TINY theme: the tempo and key sensing of the library player's clip, a step a frame,
// and while a take or a session plays the stage's clock and, at most every 33 ms, the library
// side's row for the stage and its walls.
void library_visuals_tick(HaskAppState* app, uint32_t now);
// Stops the sensing and forgets its result (the clip it read is being let go).
void sense_forget(HaskAppState* app);
// The tempo badge's text for the sensing as it stands; its length, 0 for none.
int sense_badge(const HaskAppState* app, char* out, int size);

// ---------------------------------------------------------------------------------------------
// [SECTION] Engine hooks (audio thread) and glue (main thread)
// ---------------------------------------------------------------------------------------------

void engine_tap(void* app, const float* stereo, int frames, unsigned rate);
int engine_pull(void* link, float* left, float* right, int frames, int rate);

void faders_from_settings(HaskAppState* app);
void apply_controls(HaskAppState* app);
// Copies what the window, drawers, panes and INPUTS panel show into the settings before a write.
void settings_sync(HaskAppState* app);
// ---------------------------------------------------------------------------------------------
// [SECTION] Performance report (hask_main_perf.cpp)
// ---------------------------------------------------------------------------------------------

// The performance counter now.
int64_t perf_now(void);
int64_t perf_ticks_per_second(void);
// At the start of a frame: counts it and, every two seconds, the status text; every ten seconds
// the two "perf:" log lines. `now_ms` is the millisecond clock.
void perf_frame(HaskAppState* app, uint32_t now_ms);
// Adds counter ticks to a section of this period or to a drawing section's total.
void perf_add(HaskAppState* app, int section, int64_t ticks);
void perf_render_add(HaskAppState* app, int section, int64_t ticks);
// Closes a drawing section: the time since the last close goes to it.
void perf_section_close(HaskAppState* app, int section);
// At the end of a frame: the time until the next frame counts as idle.
void perf_frame_done(HaskAppState* app);
// Logs "hitch: <name> <number> - <ms> ms" when 150 ms or more passed since *mark; *mark becomes now.
void hitch(const char* name, unsigned number, int64_t* mark);
// The status text and the two log lines of a period, from its figures (tested on their own).
struct HaskPerfFigures {
  double frame_ms;                   // drawing time per frame, without present wait and idle
  double callbacks, callback_us, buffer_us, worst_us;
};
void perf_status_text(const HaskPerfFigures& f, char* out, int size);

// Marks a training step done once: its title in the hint chip for 4.5 s and a log line.
// Training steps the application marks (`train`), by number.
enum HaskTrainStepNo : int {
  kTrainLineMoved = 2,
  kTrainEqMoved = 4,
  kTrainGateHeld = 5,
  kTrainRigOpened = 9,
  kTrainSceneSwitched = 10,
  kTrainChainOpened = 12,
  kTrainPolishFlipped = 13,
  kTrainHeatMoved = 14,
  kTrainGateOn = 15,
  kTrainSessionOpened = 20,
  kTrainPluginLoaded = 21,
  kTrainInTune = 22,
  kTrainSweepMoved = 23,
  kTrainLimiterOn = 24,
  kTrainOwnChain = 25,
};
void train(HaskAppState* app, int step);
// The side faders (hask_main_keys.cpp): the eight main faders into the settings; one fader set
// (ids 0..7 the main faders, 8..11 the trigger filter's low cut, high cut, focus and its width;
// value held to 0..1) or put back to its default, the controls applied either way.
void settings_from_faders(HaskAppState* app);
void side_put(HaskAppState* app, int id, double value);
void side_reset(HaskAppState* app, int id);
// The main window's own keys, the pump's last receiver: true when the key was one of them.
bool main_keys(HaskAppState* app, const SDL_Event& e);
// A file dropped on the window (SDL_DROPFILE) opens for chopping and the event's path is freed;
// false for any other event.
bool hask_main_dropped(HaskAppState* app, const SDL_Event& e);
// The main view's pointer: presses on its controls, the drags they start, the wheel over the scope.
bool main_pointer(HaskAppState* app, const SDL_Event& e);
// The trigger filter's nodes over the scope (main-view points) and the drag of one of them.
void eq_node_positions(const HaskAppState* app, float* hx, float* hy, float* lx, float* ly, float* px, float* py);
int eq_node_at(const HaskAppState* app, float x, float y);
void eq_drag(HaskAppState* app, float x, float y);
// Pages 1 (training) and 2 (version notes) open the kit guide and hide the HASK and OPTIONS panes;
// any other page toggles the HASK pane on that page (shown already: hidden).
void guide_show(HaskAppState* app, int page);
// ---------------------------------------------------------------------------------------------
// [SECTION] Kit widgets of the frame (hask_main_widgets.cpp)
// ---------------------------------------------------------------------------------------------

// The application's five key tables, handed to the key sheet.
const CorvaKeyWell* hask_key_wells(int* count);
// The application's palette into the kit styles of the record (window, buttons, panes, keys).
void hask_palette_styles(HaskAppState* app);
// At start with a window: the control table, the styles, the four panes from their saved
// places, the key sheet and the key hint. At teardown, before the drawer and the window go.
void widgets_boot(HaskAppState* app);
void widgets_teardown(HaskAppState* app);
// The panes' places into the settings (before every settings write).
void panes_settings(HaskAppState* app);
// Opens and closes the panes to follow the OPTIONS and guide pane flags (every frame).
void panes_sync(HaskAppState* app);
// Receivers of the event pump: the keyboard owner before everything but the menu-bar keys; the
// panes and the key sheet after the window's own reaction. True when taken.
bool widgets_take_first(HaskAppState* app, const SDL_Event& e);
bool widgets_take(HaskAppState* app, const SDL_Event& e);
// Drawing after the main view, in a drawer pass over a window of w x h points: the panes, then
// (after the chrome) the menu, the key hint and the key sheet; the guide after that pass, in its own.
void widgets_draw_panes(HaskAppState* app, float w, float h);
void widgets_draw_overlays(HaskAppState* app, float w, float h);
void widgets_draw_guide(HaskAppState* app, float w, float h, float scale, float px, float py);
// The kit guide (window and snapshot modes; null headless or when it could not be made).
CorvaGuide* widgets_guide(void);
// Whether a point of the window (points) is over a widget that floats above the main view: true
// while the guide, the key sheet or the main menu is open, or inside a pane.
bool widgets_hit(HaskAppState* app, float x, float y);

// The kit guide's questions about training progress, by step id (user: the application record):
// done and done-but-not-yet-shown read the settings' two masks; seen marks every step with that
// id shown; reset clears both masks and the hint chip and saves the settings at once. An id no
// track holds is neither done nor unseen.
bool learn_done(const char* id, void* app);
bool learn_unseen(const char* id, void* app);
void learn_seen(const char* id, void* app);
void learn_reset(void* app);
// Disarms around a device reopen: the armed word it found, after the take in progress is sealed.
int seal_for_reopen(HaskAppState* app);
// The output device in use, or "NONE".
const char* out_current(HaskAppState* app);
int out_auto(HaskAppState* app);
// After the library root or landing changed: layer links reloaded from the write folder, and the
// newest session's takes queued for words.
void library_moved(HaskAppState* app);
// Seconds of the monotonic clock.
double mono_now(void);

// ---------------------------------------------------------------------------------------------
// [SECTION] Words, outbox and cuts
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
