// hask_main: the application's main unit — the open queue, the mode the command line chooses,
// start-up, the frame of the modes with a window, the headless loop, quit and teardown, the upkeep
// ticks, the engine hooks and glue, and session control (takes from the tape into the table and
// onto the disk). The application record HaskAppState (hask_app_state.h) and the services the
// units it hosts call back for (hask_services.h) come in with this header; the main unit defines
// both. Main thread only, except the engine hooks, which the audio thread calls; the record is the
// application's and lives until the process ends.
#pragma once

#include <cstdint>

#include "corva_guide.h"
#include "hask_services.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] The command line and the open queue
// [SECTION] Hooks
// [SECTION] Session control (session_begin and transport_zero: hask_services.h)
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

struct SDL_Event;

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
// [SECTION] Hooks
// ---------------------------------------------------------------------------------------------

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
// [SECTION] Session control (session_begin and transport_zero: hask_services.h)
// ---------------------------------------------------------------------------------------------

void session_toggle(HaskAppState* app);
void session_end(HaskAppState* app);
void drain_takes(HaskAppState* app);
void spill_tick(HaskAppState* app);
void do_cull(HaskAppState* app);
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

// The running version, from the build (hask_version.cpp): one place for it. Defined apart so a
// test program can be linked from the same units at another version.
extern const char* const kHaskVersion;
constexpr int kHaskRemotePort = 9120;
constexpr double kHaskTapeMinutes = 525600.0;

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
// Nothing under way that the loop must follow closely (the gate closed and not about to open, no
// take being made, sealed or waiting for the disk, nothing playing, no cut running): both loops
// may then sleep on their sockets, the engine's nudge and the clock.
bool hask_main_quiet(const HaskAppState* app);
// How long a quiet loop may sleep: `longest` at most, less when work falls due by the clock (the
// once-a-second work counted from `last_second`, the gate's announcement, the state push).
double hask_main_quiet_seconds(const HaskAppState* app, uint32_t now, uint32_t last_second, double longest);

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
// The frame's choice (HaskFrameSkip): drawn unless skipping is allowed (a frame is on screen),
// nothing asks for a drawn frame (input, a lost picture, a screenshot) and the picture settled;
// then worked out dry, or resting between those. After a frame drawn or dry, what it came to.
HaskFrameKind hask_frame_kind(HaskFrameSkip* skip, bool may_skip, bool must_draw);
void hask_frame_done(HaskFrameSkip* skip, bool dry, uint64_t fingerprint);
// The settled window goes to sleep between frames (until input, a socket, the engine's nudge or
// the clock wakes it): the frame it wakes to is worked out dry at once, not rested.
void hask_frame_sleep(HaskFrameSkip* skip);
int hask_main_window_run(void);
// One turn of window mode's frame: the quit rule when a quit was asked for (1 once it accepted and
// teardown ran), else one frame, showing the window after the first presented frame (0).
int hask_main_live(void);
// One frame of the modes with a window.
void hask_tick(void);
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
// The broadcast: the station and the receiver made at start (bc_boot; the tap once the effects
// bank is up; the station put on the air after the stream starts when the settings say so), their
// frame steps, and their ends in the teardown's order. The wanted stations go to the settings'
// bc_in as "sid|name|device;" entries (bc_save); bc_want_saved hands saved entries to a receiver
// (null: only counts them) and returns how many were taken.
void bc_boot(HaskAppState* app, const char* computer);
void bc_tap_boot(HaskAppState* app);
void bc_start_saved(HaskAppState* app);
void bc_recv_teardown(HaskAppState* app);
void bc_sender_teardown(HaskAppState* app);
// The station was set up (its start-up step made it); on the air while its thread serves the port.
bool bc_sender_ready(const HaskAppState* app);
bool bc_on_air(const HaskAppState* app);
// The broadcast needs the audio blocks at the device's pace: on the air (listeners take the sound
// as it is made) or taking stations in (each is mixed from a short jitter buffer).
bool bc_paced(const HaskAppState* app);
void bc_browse_tick(HaskAppState* app, bool inputs_open);
void bc_live_tick(HaskAppState* app);
int bc_want_saved(PfRecv* recv, const char* saved);
void bc_entries(const PfRecvListing* rows, int count, char* out, int size);
void bc_save(HaskAppState* app);
// A station row's title: its name's ASCII upper-cased (14 at most), " - " and its device name (36
// in all); the length.
int bc_title(const PfRecvListing* l, char* out);
const char* bc_state_word(int state);
// The station list of the routing box: the receiver's rows (none without one), the scroll kept
// within them, and its pointer (a press on the check box wants or drops the station; elsewhere on
// a row it shows that station's chain; the wheel scrolls).
int bc_list(HaskAppState* app, PfRecvListing* rows);
int bc_clamp_scroll(int scroll, int count);
bool bc_list_event(HaskAppState* app, const struct CorvaEvent& k);
void mirl_remote_tick(HaskAppState* app, uint32_t now);
// The updater (hask_main_update.cpp): an earlier install's leftover swept first thing at start, the
// updater made after the settings (not in snapshot mode) following the updates setting, stopped at
// the end (a READY update is then installed when automatic updates are on).
void update_handover(void);
void update_boot(HaskAppState* app, bool snapshot);
void update_teardown(HaskAppState* app);
// The frame's step: a new notice goes into the hint chip (15 s for a READY update, else 5 s), then
// update_install_tick. Headless runs only update_install_tick: an install request is carried out
// (put off while armed: "AFTER THE SESSION"; the notice comes back when the session has ended;
// otherwise the settings are written, the new version goes in place and the quit is requested,
// the new program starting once this one has ended).
void update_tick(HaskAppState* app, uint32_t now);
void update_install_tick(HaskAppState* app, uint32_t now);
// This copy may update itself (an updater from an install folder).
bool update_possible(const HaskAppState* app);
// The updater's state as it stands (OFF without an updater), and its status.
int update_state(const HaskAppState* app, CorvaUpdateStatus* status);
// Asks the frame (or the headless loop) to install a READY update.
void update_request_install(HaskAppState* app);
// The UPDATES row's value text.
void update_row_text(const HaskAppState* app, char* out, int size);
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
// The tempo badge's text for the sensing as it stands; its length, 0 for none.
int sense_badge(const HaskAppState* app, char* out, int size);

// ---------------------------------------------------------------------------------------------
// [SECTION] Engine hooks (audio thread) and glue (main thread)
// ---------------------------------------------------------------------------------------------

void engine_tap(void* app, const float* stereo, int frames, unsigned rate);
int engine_pull(void* link, float* left, float* right, int frames, int rate);

void faders_from_settings(HaskAppState* app);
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
