// hask_app_state: the application record HaskAppState — the state of every subsystem in one
// static record, zero at load and never freed — and the sizes, fader and performance-section
// numbers its members are made of. The main unit owns the record (hask_app); the units it hosts
// are handed it. Main thread only, except what the main unit's engine hooks reach from the audio
// thread.
#pragma once

#include <cstdint>

#include "corva_bus.h"
#include "corva_cursor.h"
#include "corva_fxbank.h"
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
#include "corva_update.h"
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
#include "pfrecv.h"
#include "pfstream.h"

struct SDL_Window;
struct SDL_Renderer;
struct CorvaGlyphs;

constexpr int kTakeTableRows = kSessionTakes;  // takes one session's table holds
constexpr int kLinkPathSlots = 16;
constexpr int kToastBytes = 96;                // 95 characters and the NUL
constexpr int kHintBytes = 64;                 // 63 characters and the NUL
constexpr int kFaderCount = 8;
constexpr uint16_t kHaskStationPort = 47480;  // the station's port, and the first the receiver probes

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
  int64_t drawn;           // frames drawn (not dry) since the last log lines
};

// Whether the window's frame is drawn or only worked out dry (see corva_draw_set_dry): once two
// drawn frames in a row came out the same, the frames that follow are dry until one differs from
// the picture on screen, which the next frame then draws; input, a lost picture and a
// screenshot draw at once. While settled, only every kHaskFrameProbe-th frame is worked out
// (20 a second): the others rest.
constexpr int kHaskFrameProbe = 3;
enum HaskFrameKind { kHaskFrameDraw = 0, kHaskFrameDry = 1, kHaskFrameRest = 2 };
struct HaskFrameSkip {
  int32_t rested;   // frames rested since the last one worked out
  uint64_t shown;   // fingerprint of the frame on screen
  bool settled;     // the last drawn frame was the same as the one before it
  bool owed;        // a dry frame differed from the picture on screen: the next one is drawn
  int64_t drawn;    // frames drawn since start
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
  PfStream sender;              // the station (bc_boot); its thread runs only while on the air
  PfRecv* recv;                 // the receiver, null when it could not be made
  int32_t tailnet_applied;      // the peers_tailnet the receiver was last given
  int32_t bc_scroll;            // the first station row the routing box shows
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
  HaskFrameSkip frame_skip;    // whether the next frame is drawn or only worked out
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

  // The updater (null in snapshot mode), its status as the frame last polled it, the install
  // request (the notice chip, the UPDATES row, update.install) and an install put off until the
  // session ends.
  CorvaUpdate* update;
  CorvaUpdateStatus update_status;
  int32_t update_install_request;
  int32_t update_after_session;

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
