// corva_rig_panel: the INPUTS drawer, where a user sees and edits the bound device's rig — one row
// per input (or linked pair) with mute, gain fader over its meter, pan or balance, link and clip
// lamp; four scene chips; the bus lane with the trim fader; an optional output lane; a status line.
// It reads a CorvaRig directly, or callbacks standing for one (a rig that lives elsewhere), and
// turns pointer, wheel and key events into rig edits. Main thread only. The panel owns its glyph
// cache, menu, render targets and a provisional document; the rig and the draw context are the host's.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaEvent;
struct CorvaRig;
struct CorvaRigDoc;
struct CorvaRigStatus;
struct CorvaRigMeters;
struct CorvaRigPanel;

// Given by the host with every draw and event.
struct CorvaRigPanelFrame {
  float x, y;    // panel origin in points within the drawing surface
  float w, h;    // panel size in points
  float px, py;  // the drawing surface's offset in pixels (subtracted from event positions)
  float scale;   // pixels per point; 0 or less means 1
  int32_t side;  // edge the panel slides from: 0 top, 1 right, 2 bottom, 3 left, 4 none
  double now;    // seconds
  float dt;      // frame time; 0 or less means 1/60
  uint8_t focus;  // the host gives the panel the keyboard
  int32_t keys;   // key groups the panel may take (kCorvaRigPanelKey*)
  uint8_t reduce_motion;
};

enum : int32_t {
  kCorvaRigPanelKeyScenes = 1,   // 1..4, SHIFT+1..4
  kCorvaRigPanelKeyUpDown = 2,
  kCorvaRigPanelKeyLeftRight = 4,
  kCorvaRigPanelKeyEnter = 8,
  kCorvaRigPanelKeyEsc = 16,
};

constexpr int kCorvaRigPanelColors = 11;

// 0 ground, 1 lanes, 2 hover, 3 text, 4 dim, 5 accent, 6 accent stand-by, 7 bus symbol,
// 8 amber frames, 9 clip, 10 warning; RGBA each.
struct CorvaRigPanelStyle {
  float c[kCorvaRigPanelColors][4];
};

struct CorvaRigPanelView {
  float scroll;    // in rows of 34 points
  int32_t picked;  // the picked input 0..63, -1 the bus or none
};

constexpr int kCorvaRigPanelOutputName = 128;

struct CorvaRigPanelOutput {
  // Writes up to `room` names of 128 bytes each; returns how many.
  int (*list)(void* user, char (*names)[kCorvaRigPanelOutputName], int room);
  const char* (*current)(void* user);       // the output in use
  uint8_t (*automatic)(void* user);         // the output follows the system; may be null
  uint8_t (*pick)(void* user, const char* name);  // accepted; "" asks for the automatic choice
  void* user;
};

enum : int32_t {
  kCorvaRigEditGain = 0,        // value
  kCorvaRigEditNudge = 1,       // value dB
  kCorvaRigEditPan = 2,         // value
  kCorvaRigEditMuted = 3,       // flag
  kCorvaRigEditLink = 4,        // flag
  kCorvaRigEditTrim = 5,        // value
  kCorvaRigEditTrimNudge = 6,   // value dB
  kCorvaRigEditScene = 7,       // input: the scene
  kCorvaRigEditCopyScene = 8,   // input onto other
  kCorvaRigEditGlyph = 9,       // input: the scene, text
  kCorvaRigEditClearClip = 10,  // input, -1 all
};

struct CorvaRigPanelEdit {
  int32_t kind;
  int32_t input;
  int32_t other;
  float value;
  uint8_t flag;
  const char* text;
};

// Callbacks that stand for a rig; a missing one gives nothing (no document, a zeroed status with
// hot -1, zeroed meters, no name, edits dropped).
struct CorvaRigPanelSource {
  void* user;
  CorvaRigDoc* (*document)(void* user);
  void (*status)(void* user, CorvaRigStatus* out);
  void (*meters)(void* user, CorvaRigMeters* out);
  const char* (*channel_name)(void* user, int input);
  void (*edit)(void* user, const CorvaRigPanelEdit* edit);
};

// Rows of a key legend a host shows.
struct CorvaRigPanelKeyRow {
  const char* keys;
  const char* symbol;
  const char* symbol2;
  const char* label;
  int32_t group;
};
constexpr int CORVA_RIG_PANEL_KEY_COUNT = 6;
extern const CorvaRigPanelKeyRow CORVA_RIG_PANEL_KEYS[CORVA_RIG_PANEL_KEY_COUNT];

// Requests the host takes once per frame.
enum : int32_t {
  kCorvaRigPanelNoRequest = 0,
  kCorvaRigPanelClose = 1,
  kCorvaRigPanelDriverSettings = 2,
  kCorvaRigPanelViewChanged = 3,
};

// --- life ----------------------------------------------------------------------------------------

// Null without a draw context or memory. `style` may be null (the theme's).
CorvaRigPanel* corva_rig_panel_create(CorvaDraw* draw, CorvaRig* rig, const CorvaRigPanelStyle* style);
void corva_rig_panel_destroy(CorvaRigPanel* panel);
void corva_rig_panel_style_default(CorvaRigPanelStyle* out);
void corva_rig_panel_set_style(CorvaRigPanel* panel, const CorvaRigPanelStyle* style);
void corva_rig_panel_device_reset(void);

// --- drawer --------------------------------------------------------------------------------------

void corva_rig_panel_open(CorvaRigPanel* panel, double now);
void corva_rig_panel_close(CorvaRigPanel* panel, double now);
bool corva_rig_panel_is_open(const CorvaRigPanel* panel);
bool corva_rig_panel_is_visible(const CorvaRigPanel* panel);  // stays set while closing
// The size the panel wants: `width` in (offered) and out (at most 440), `height` out.
void corva_rig_panel_measure(CorvaRigPanel* panel, float* width, float* height, float available_height);
void corva_rig_panel_set_fill(CorvaRigPanel* panel, bool fill);
void corva_rig_panel_set_output(CorvaRigPanel* panel, const CorvaRigPanelOutput* output);
void corva_rig_panel__set_source(CorvaRigPanel* panel, const CorvaRigPanelSource* source);
void corva_rig_panel_get_view(const CorvaRigPanel* panel, CorvaRigPanelView* out);
void corva_rig_panel_set_view(CorvaRigPanel* panel, const CorvaRigPanelView* view);
void corva_rig_panel_set_driver_button(CorvaRigPanel* panel, bool on);
int corva_rig_panel_take_request(CorvaRigPanel* panel);  // 0..3, cleared
bool corva_rig_panel_capturing(const CorvaRigPanel* panel);  // a drag runs

// --- input ---------------------------------------------------------------------------------------

// The point (pixels of the drawing surface) lies on the visible, open panel or its open menu.
bool corva_rig_panel_hit(const CorvaRigPanel* panel, float x, float y);
int corva_rig_panel_cursor(const CorvaRigPanel* panel);  // a CorvaHoverKind
// Handles one event; true when it was used.
bool corva_rig_panel_event(CorvaRigPanel* panel, const CorvaEvent* event, const CorvaRigPanelFrame* frame);

// --- drawing -------------------------------------------------------------------------------------

void corva_rig_panel_draw(CorvaRigPanel* panel, const CorvaRigPanelFrame* frame);
// The door button's symbols in the rectangle (points); registers a clickable hover zone over it.
void corva_rig_panel_draw_door(CorvaRigPanel* panel, const CorvaRigPanelFrame* frame, uint8_t hovered, float x,
                               float y, float w, float h, const float* color);
// A text in the panel's glyph cache in a pass from the frame's origin and scale; its width.
float corva_rig_panel_draw_symbol(CorvaRigPanel* panel, const CorvaRigPanelFrame* frame, const char* text,
                                  int align, float x, float y, float size, const float* color);
