// hask_view_tape: the bands below the scope — the tape strip, the row of eight buttons and the
// foot line — and the overlays drawn over the main view (update notice, console, particles), with
// the pure geometry and texts they are built from and what a press on them does. Main thread only;
// owns the tape strip's peak buffers and the state record below.
#pragma once

#include <cstdint>

#include "hask_view.h"

struct HaskAppState;

constexpr int kTapeButtons = 8;          // LAYER, ARM, GATE, LATCH, MON, NORM, PLAY, CULL

// What the tape strip, the buttons, the foot line and the overlays keep between frames.
struct HaskTapeState {
  int32_t console;      // the console covers the upper two thirds of the view
  int32_t gate_button;  // the GATE button holds the gate (its press began on the button)

  // The foot line's resource poll: bytes free in the library's write folder and physical memory
  // available (each kept from the last successful read; 0 until one succeeded), and when it ran.
  int32_t polled;
  double disk_free_bytes;
  double ram_avail_bytes;
  uint32_t last_poll;  // millisecond clock

  // The rectangle the update notice (the hint chip: app->hint) was last drawn in; zero while
  // hidden. For the pointer handling.
  HaskRect notice_rect;

  // The chop import's two buttons (MAKE SESSION, CANCEL) as last drawn in the buttons row's
  // place; they count only while the import shows (import_button_hit).
  HaskRect import_make;
  HaskRect import_cancel;
};

// ---------------------------------------------------------------------------------------------
// Drawing (the renderer's viewport on the main view; main-view points)
// ---------------------------------------------------------------------------------------------

// The tape strip: the whole tape as one waveform, the take marks, the live edge and the playhead
// (the TINY theme draws render_tape_tiny in its place).
void render_tape(HaskAppState* app);
void render_tape_tiny(HaskAppState* app);
// The row of eight buttons.
void render_buttons(HaskAppState* app);
// The foot line (nothing in the TINY theme): state pill, tape time and takes, time left or toast.
void render_meters(HaskAppState* app);
// The overlays, in this order: update notice, console (while open), particles (not in TINY).
void render_notice(HaskAppState* app);
void render_console(HaskAppState* app);
void render_particles(HaskAppState* app);
void render_overlays(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Tape strip geometry and press
// ---------------------------------------------------------------------------------------------

// x of the take mark for a take starting at tape frame `start` on a tape of `frames` frames drawn
// `view_w` points wide; -1 when the take does not lie on the tape (start < 0 or start >= frames).
int32_t tape_mark_x(int32_t view_w, int64_t start, int64_t frames);
// Column step of the waveform for the look settings: 6 for LEAVES and PEAKS, else 1 when the
// line width is below 2, else twice the width (1..4).
int32_t tape_wave_step(int32_t wave_look, int32_t wave_px);
// A press on the tape strip while the tape holds audio seeks it to x / view width: true when the
// press was on the strip and seeked.
bool tape_press(HaskAppState* app, float x, float y);

// ---------------------------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------------------------

// Button `index`'s cell at rest: eight equal cells across the view, each 4 points in from its
// edges, the height of the button row. Zero for an index outside 0..7.
HaskRect button_cell(const HaskViewLayout* view, int index);
// The button under a main-view point, or -1.
int button_hit(const HaskAppState* app, float x, float y);

// How a button shows now.
struct HaskButtonLook {
  char label[24];
  uint32_t fill, text;  // 0xAABBGGRR
  bool lit;             // any fill but the plate colour
  bool pressed;         // GATE held, LATCH latched: the bevel turns over and the label sinks
};
HaskButtonLook button_look(const HaskAppState* app, int index);
// The LAYER button's label while layering is on: "LAYERING" while a layer stack is being built,
// "LAYER +N" once N >= 1 layers are stacked, else "LAYER".
void layer_label(char* out, int size, bool building, int stacked);

// A left-button press on button `index`: GATE holds the gate while the button is down (the hold
// word, the controls applied, the gate training step); the others run button_action.
void button_down(HaskAppState* app, int index);
// Left button released anywhere: a GATE-button hold ends unless the G key still holds the gate.
void button_up(HaskAppState* app, bool g_key_down);

// While a chop import shows, its own two buttons take the row's place: MAKE SESSION (0) on the
// left two thirds, CANCEL (1) on the rest.
constexpr int kImportMake = 0, kImportCancel = 1;
struct HaskImportButton {
  char label[48];
  uint32_t fill, text;  // 0xAABBGGRR
};
// Button `which`'s rectangle (zero for any other index).
HaskRect import_button_rect(const HaskViewLayout* view, int which);
// How it shows for the import's stage and region count.
HaskImportButton import_button_look(const HaskAppState* app, int which);
// Draws both in the buttons row and stores their rectangles (render_buttons draws this in place
// of the eight buttons while app->imp.shown).
void render_import_buttons(HaskAppState* app);
// The import button under a main-view point while an import shows: kImportMake, kImportCancel
// or -1.
int import_button_hit(const HaskAppState* app, float x, float y);

// ---------------------------------------------------------------------------------------------
// Foot line texts
// ---------------------------------------------------------------------------------------------

// What the foot line is made from, read from the application and the engine.
struct HaskFootIn {
  int32_t armed, gate_open, would_open;
  int32_t audio_down;
  int32_t held_in_ram;        // takes are held in memory because the disk refused them
  int32_t written, taken;     // takes written to disk and taken, this session
  int64_t tape_frames;        // frames on the tape
  int64_t tape_capacity;      // frames the tape can hold
  double rate;                // frames per second; 0 without a stream
  int32_t bit_depth;          // 16 or 24
  int32_t takes;              // takes on the tape
  double disk_free;           // bytes, 0 when unknown
  double ram_avail;           // bytes, 0 when unknown
  const char* toast;          // the toast that still shows, or null
  int32_t all_muted;          // the rig plays no input
  int32_t hot;                // a muted input the rig hears sound on, -1 none
};

struct HaskFootText {
  char state[48];
  uint32_t state_colour;
  char tape[96];                // "M:SS.ss   N TAKES"
  uint32_t tape_colour;
  double left_seconds;          // time left on the resource that runs out first
  const char* resource;         // "TAPE", "DISK" or "RAM"
  char left[40];                // the time-left text
  char right[256];              // the toast, or what is left
  uint32_t right_colour;
};

void foot_line_text(const HaskFootIn* in, HaskFootText* out);
// The inputs as the application holds them at `now_ms` (the millisecond clock).
HaskFootIn foot_line_in(const HaskAppState* app, uint32_t now_ms);
// "%.1F DAYS" from two days on, "%.0F MIN" below an hour and a half, else "%.1F HOURS".
void time_left_text(char* out, int size, double seconds);
// Characters of the right text the foot line has room for right of the tape text, given the
// pill's width; 0 when nothing is drawn there.
int foot_right_chars(int32_t view_w, int32_t pill_w, const char* tape_text);
// Whether the toast still shows at now_ms (an end time with all bits set lasts until replaced).
bool toast_shows(const HaskAppState* app, uint32_t now_ms);

// ---------------------------------------------------------------------------------------------
// Console and update notice
// ---------------------------------------------------------------------------------------------

bool console_shows(const HaskAppState* app);
void console_set(HaskAppState* app, bool open);
void console_toggle(HaskAppState* app);
// The console's height for a view height, and the number of log lines it has room for.
int32_t console_height(int32_t view_h);
int32_t console_rows(int32_t view_h);

// Posts a notice into the hint chip (app->hint), shown until now_ms + show_ms (from_updater: an
// update's notice, with the down arrow; else a training hint, with a tick).
void update_notice_post(HaskAppState* app, const char* text, bool from_updater, uint32_t now_ms, uint32_t show_ms);
// Eases the chip's reveal (view_motion.chip_reveal) in until its end time and out after it, by
// min(1, 10 dt) a frame (the visual tick calls it once a frame).
void update_notice_tick(HaskAppState* app, uint32_t now_ms, float dt);
