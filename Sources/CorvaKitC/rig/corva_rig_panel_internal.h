// corva_rig_panel_internal: the INPUTS panel's record and the helpers its model and its drawing
// share (and the kit's tests read). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corva_draw.h"
#include "corva_menu.h"
#include "corva_rig.h"
#include "corva_rig_panel.h"
#include "corva_scroll.h"

struct CorvaGlyphs;
struct CorvaRigScene;

constexpr float kRpRowPitch = 34.0f;     // a row's height, also the view's scroll unit
constexpr float kRpListTop = 56.0f;
constexpr float kRpRowsTop = 60.0f;      // first row's top inside the list
constexpr float kRpMinList = 108.0f;
constexpr float kRpChromeOut = 182.0f;   // everything but the list, with the output lane
constexpr float kRpChrome = 152.0f;
constexpr float kRpMaxWidth = 440.0f;
constexpr float kRpWide = 400.0f;
constexpr int kRpMaxRows = 64;
constexpr int kRpMenuNames = 23;
constexpr int kRpLevels = 12;
constexpr double kRpOpenStep = 0.03;
constexpr double kRpCloseStep = 0.02;
constexpr double kRpRefusedShown = 2.5;
constexpr double kRpChangedShown = 2.5;
constexpr double kRpWheelHold = 0.4;
constexpr double kRpWheelRest = 0.25;

struct RpRect {
  float x, y, w, h;
  bool has(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A damped follower: value chases target.
struct RpFollow {
  float value, velocity, target;
};
void rp_follow_step(RpFollow* f, float omega, float zeta, float dt);
void rp_follow_jump(RpFollow* f, float value);

struct RpRow {
  int32_t input;
  float y, height;
  float vis;  // eased visibility
  uint8_t linked, linkable;
};

// A glide of a shown value towards the last value seen.
struct RpGlide {
  float from, to;
  double t0;
  uint8_t seen;
};

struct CorvaRigPanel {
  // 1 output lane and time
  uint8_t output_on, fill;
  CorvaRigPanelOutput output;
  double menu_opened_at, refused_at, now;
  // 2 the output menu
  CorvaMenu menu;
  char out_names[kRpMenuNames][kCorvaRigPanelOutputName];
  int32_t out_count;
  // 3
  CorvaRig* rig;
  CorvaDraw* draw;
  CorvaGlyphs* glyphs;
  // 4
  CorvaRigPanelStyle style;
  // 5
  CorvaRigPanelSource source_copy;
  const CorvaRigPanelSource* source;
  // 6
  uint8_t open, visible, closing;
  double open_time, close_time;
  uint8_t reduce_motion, first_open;
  // 7 copies
  CorvaRigStatus status;
  CorvaRigDoc* doc;
  CorvaRigMeters meters;
  // 8 provisional document while loading
  CorvaRigDoc* prov;
  char prov_key[kCorvaRigKeyBytes];
  int32_t prov_inputs;
  // 9 geometry (points relative to the panel unless said)
  float px, py, scale;
  float fx, fy, fw, fh;
  float slide_x, slide_y;
  RpRect list, bus, out, line;
  float fader0, fader1, pan0, pan1, link0, link1, clip0, row_w;  // within a row (row x 16)
  float trim0, trim1;                                             // panel x
  uint8_t wide;
  float list_h;
  // 10 rows
  int32_t row_count;
  float rows_scroll;  // the shown scroll the rows were laid out at
  RpRow rows[kRpMaxRows];
  // 11
  RpFollow content;
  float overflow;
  char laid_key[kCorvaRigKeyBytes];
  int32_t laid_count;
  uint8_t laid_once;
  RpFollow highlight;
  int32_t more_from;  // the old input count while new rows dissolve in, else -1
  double more_at;
  // 12 per input
  float vis[kRpMaxRows];
  RpGlide gain[kRpMaxRows], pan[kRpMaxRows];
  RpFollow mute_pop[kRpMaxRows], clip_pop[kRpMaxRows];
  uint8_t last_muted[kRpMaxRows], last_lit[kRpMaxRows], pop_seen[kRpMaxRows];
  uint8_t by_hand[kRpMaxRows];  // the last change came from a drag or the wheel
  // 13 bus
  RpGlide trim;
  uint8_t trim_by_hand;
  RpFollow bus_pop;
  uint8_t bus_lit, bus_seen;
  // 14 scrolling
  CorvaScrollbar bar;
  float scroll_target, scroll_shown;
  float wheel_acc;
  double wheel_scroll_at;
  // 15 pointer
  int32_t picked;
  float pointer_x, pointer_y;
  uint8_t over;
  int32_t hover_code, hover_index;
  double hover_since;
  // 16 drag
  int32_t drag_mode;  // 0 none, 1 mute paint, 2 gain, 3 pan, 4 trim
  int32_t drag_input;
  float drag_last_x, drag_pos, drag_shown;
  uint8_t drag_detent;
  float drag_width;
  uint8_t paint_value;
  int32_t paint_row;
  // 17
  uint8_t swallow_text;
  int32_t request;
  uint8_t driver_button;
  int32_t keys;
  uint8_t focus;
  uint32_t mods;
  // 18 offscreen pictures: the panel, the status line and texts, arriving rows
  CorvaTarget targets[3];
};

enum : int32_t {
  kRpDragNone = 0,
  kRpDragMute = 1,
  kRpDragGain = 2,
  kRpDragPan = 3,
  kRpDragTrim = 4,
};

// Hit codes.
enum : int32_t {
  kRpOutside = 0,
  kRpGround = 1,
  kRpChip = 2,
  kRpTitle = 3,
  kRpDriver = 4,
  kRpClose = 5,
  kRpList = 6,
  kRpRowHit = 7,
  kRpMute = 8,
  kRpFader = 9,
  kRpPan = 10,
  kRpLink = 11,
  kRpClip = 12,
  kRpBus = 13,
  kRpTrim = 14,
  kRpBusClip = 15,
  kRpStatus = 16,
  kRpOutLane = 17,
};

// --- shared by the model and the drawing -------------------------------------------------------

void rp_refresh(CorvaRigPanel* p);  // status and document copies
void rp_refresh_meters(CorvaRigPanel* p);
const CorvaRigScene* rp_view_scene(CorvaRigPanel* p);
int rp_scene_index(const CorvaRigPanel* p);  // the played scene 0..3
bool rp_editable(const CorvaRigPanel* p);
// Frame geometry (origin, scale, rectangles) from the frame's size; no animation.
void rp_geometry(CorvaRigPanel* p, const CorvaRigPanelFrame* frame);
// One frame's model work before drawing: copies, rows, followers, glides, pops, scroll, slide,
// hover. Returns false when the panel is (or just became) invisible.
bool rp_update(CorvaRigPanel* p, const CorvaRigPanelFrame* frame);
int rp_hit_test(CorvaRigPanel* p, float x, float y, int* index);
int rp_arrival_level(const CorvaRigPanel* p, double now, double lag);
float rp_glide_value(const RpGlide* g, double now);
const char* rp_channel_name(CorvaRigPanel* p, int input);

// Texts.
void rp_fmt_db(float gain, char* out, size_t capacity);
double rp_luminance(const float* rgb);
void rp_fallback_inputs(const char* api, int inputs, char* out, size_t capacity);
void rp_rate_text(double rate, char* out, size_t capacity);
void rp_pan_text(float pan, bool pair, char* out, size_t capacity);
// The row text for an input and the hovered or dragged part (a hit code).
void rp_row_text(CorvaRigPanel* p, int input, int part, char* out, size_t capacity);
// The status line's text and colour index; empty when nothing applies. `saving_mark` set when the
// "✦" stands at the line's end.
void rp_status_text(CorvaRigPanel* p, double now, char* out, size_t capacity, int* color, bool* saving_mark);
void rp_info_text(const CorvaRigStatus* s, char* out, size_t capacity);
void rp_upper(char* out, size_t capacity, const char* text);
