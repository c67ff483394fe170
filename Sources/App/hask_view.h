// hask_view: the main view's shared pieces — the rectangles the view is laid out in, the colour
// table of the visuals, the text and rectangle primitives every drawing step uses (on the main
// window and inside a pane), the small light helpers they draw with, and the header strip with its
// control rectangles. Main thread only; owns the colour table, the pane drawing state, the screen
// shake words and the word-wrap cache.
#pragma once

#include <cstdint>

#include "hask_settings.h"

// hask_app_state.h includes this header for the records the application record holds.
struct HaskAppState;
struct SDL_Renderer;
struct CorvaDraw;
struct CorvaGlyphs;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// [SECTION] Colour table
// [SECTION] Drawing helpers
// [SECTION] Text primitives
// [SECTION] Header

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

struct HaskRect {
  int32_t x, y, w, h;
};

// Points; x counts from the main view's left edge, which lies right of the docks.
struct HaskViewLayout {
  int32_t view_w;       // window width less the docks, 800..8192
  int32_t view_h;       // window height, at least 480
  int32_t header_h;     // 40
  int32_t scope_top;    // 42
  int32_t scope_h;      // view_h - 168
  int32_t scope_w;      // side_x - 4
  int32_t side_x;       // view_w - side_w; view_w + 4 while the side panel is shut
  int32_t side_w;
  int32_t tape_top;     // view_h - 122
  int32_t tape_h;       // 50
  int32_t buttons_top;  // view_h - 68
  int32_t buttons_h;    // 42
  int32_t foot_top;     // view_h - 22
  int32_t foot_h;       // 22
};

// The rectangles for a window of win_w x win_h points, docks of dock_total points and a side
// panel open by side_ease (0 shut .. 1 open; smoothstepped, clamped).
HaskViewLayout view_layout_for(int32_t win_w, int32_t win_h, int32_t dock_total, float side_ease);
// Measures nothing: reads the window's size in points from app->window and writes app->view.
// Called every frame by render and, while the window is hidden, by the main loop on its own.
void layout(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Colour table
// ---------------------------------------------------------------------------------------------

constexpr int kVisSlots = 18;
// 0xAABBGGRR words, opaque. Rebuilt by vis_colors_resolve at the start of every frame.
extern uint32_t vis_colors[kVisSlots];
extern const uint32_t vis_palette[11];          // 1..10 the choices; 0 unused
extern const uint32_t vis_defaults[kVisSlots];  // per slot, for choice 0 and anything out of range
void vis_colors_resolve(const HaskSettings* settings);

// Packs red, green, blue, alpha bytes into 0xAABBGGRR.
constexpr uint32_t hv_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return (r & 255u) | (g & 255u) << 8 | (b & 255u) << 16 | (a & 255u) << 24;
}
// #rrggbb as an opaque 0xAABBGGRR word.
constexpr uint32_t hv_hex(uint32_t rrggbb) { return hv_rgba(rrggbb >> 16, rrggbb >> 8, rrggbb); }

// The view's fixed colours, by what they are.
namespace hv {
constexpr uint32_t kInk = hv_hex(0x0c0c0d);     // the page
constexpr uint32_t kPlate = hv_hex(0x18181a);   // raised grounds
constexpr uint32_t kDim = hv_hex(0x7a7c80);
constexpr uint32_t kSilver = hv_hex(0xbec1c6);
constexpr uint32_t kRed = hv_hex(0xeb424d);
constexpr uint32_t kOrange = hv_hex(0xf27a1f);
constexpr uint32_t kWhite = hv_hex(0xebebeb);
constexpr uint32_t kPale = hv_hex(0xe2e5e9);
constexpr uint32_t kText = hv_hex(0xf2f2f2);
}  // namespace hv

// Each channel of a moved toward b by t (truncated); opaque.
uint32_t hv_lerp(uint32_t a, uint32_t b, float t);
// A colour as the kit's drawer takes it: red, green, blue, alpha 0..1.
void hv_floats(uint32_t c, float out[4]);
// Opens a pass of the renderer's drawer (else app->draw) on the main view's origin (the renderer's viewport, else the
// docks' width), moved by the shake when the app's renderer is the shake target.
void hv_view_pass_begin(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing helpers (integer rectangles and pixel text on the SDL-style renderer)
// ---------------------------------------------------------------------------------------------

// The renderer that shakes (null: none) and its offset in points. hf_add, hf_glow and the text
// primitives' fill and draw_text add the offset on that renderer; hf_quad and hf_text do not.
extern SDL_Renderer* hf_shake_target;
extern int32_t hf_shake_x;
extern int32_t hf_shake_y;

void hf_quad(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour);
// Pixel-font text through the renderer's drawer, left aligned at (x, y) within the viewport;
// additive while the renderer blends additively; alpha 1 while it does not blend.
void hf_text(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* text);
// An additive rectangle of alpha min(1, intensity); nothing at 0.004 or below or without area.
void hf_add(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour, float intensity);
// hf_add over many rectangles of one colour at once (one blend switch; additive light adds up in
// any order). Moves the rectangles by the shake on the shaking renderer.
struct SDL_Rect;
void hf_add_rects(SDL_Renderer* renderer, SDL_Rect* rects, int count, uint32_t colour, float intensity);
// A banded vertical gradient from `top` to `bottom` (at most 12 bands, opaque); shakes on the
// shaking renderer.
void hf_vgrad(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom);
// Three additive rings grown by spread/3, 2 spread/3 and spread, the innermost brightest.
void hf_glow(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour, float intensity, int spread);

// A damped follower: the owner moves target; hf_spring_step eases pos toward it.
struct HfDamper {
  float pos, vel, target, omega, damping;
};
void hf_spring_init(HfDamper* d, float position, float omega, float damping);
void hf_spring_step(HfDamper* d, float dt);  // dt capped at 0.033 s

constexpr int kHfParticles = 384;
struct HfParticle {
  float x, y, vx, vy, life, life_total, size, gravity;
  uint32_t colour;
  int32_t alive;
};
// A fixed ring of particles, zero-initialised in the application record.
struct HfParticles {
  HfParticle p[kHfParticles];
  int32_t next;
  uint32_t rng;
};
void hf_spawn(HfParticles* ps, uint32_t colour, int count, float x, float y, float vx, float vy, float speed,
              float life, float size, float gravity);
void hf_particles_step(HfParticles* ps, float dt);
void hf_particles_draw(SDL_Renderer* renderer, const HfParticles* ps);
// The unit's cache hooks: they do nothing.
void hf_flush(void);
void hf_forget(void);
void hf_textures_lost(void);

// ---------------------------------------------------------------------------------------------
// [SECTION] Text primitives
// ---------------------------------------------------------------------------------------------

// Set by the pane drawing callback while it draws a pane's content; draw is null outside it.
struct HaskPaneDraw {
  CorvaDraw* draw;
  float origin_x, origin_y;  // content origin in the pane's points
  float clip[4];             // x, y, w, h
  CorvaGlyphs* glyphs;       // the pane's text renderer, or null
};
HaskPaneDraw* pane_draw_state(void);

void fill(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour);
// The INPUTS dock with its panel and routing box, left of the main view; nothing while it is shut.
void render_inputs_dock(HaskAppState* app);
// The library dock: the drawer left of the INPUTS dock; nothing while it is shut.
void render_library_dock(HaskAppState* app);
// The chain dock: the shown rack's editor right of the INPUTS dock; nothing while it is shut.
void render_chain_dock(HaskAppState* app);
void draw_text(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* text);
void draw_textf(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// Width in points of a run in the interface face, or its pixel-font width (6 per character, 12 at
// size 15 and over) without a text renderer.
float btext_w(HaskAppState* app, const char* text, int weight, float size);
// Draws a run (align 0 left, 1 centre, 2 right) and returns its width. Without a text renderer
// the run is drawn upper-cased in the pixel font, 3 points lower, scale 2 at size 15 and over.
float btext(HaskAppState* app, float x, float y, int weight, uint32_t colour, const char* text, float size,
            int align);
// Wraps a paragraph to `width` (cached by the paragraph's content and the width), draws the lines
// that fall between clip_top - 21 and clip_bottom, 21 points apart, and returns the line count.
int btext_wrap(HaskAppState* app, float x, float y, float width, const char* text, float clip_top,
               float clip_bottom);
float ktext(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, int weight, int align, float x, float y,
            float width, float size, uint32_t colour);
// Copies at most capacity - 1 characters upper-cased; always terminated when capacity >= 1.
void up_copy(char* dst, int capacity, const char* src);

// The wrapped lines of a paragraph as the cache holds them (measured with the main window's text
// renderer, or in the pixel font without one). Null for a null text. For the guide pane's
// scrolling and for tests.
constexpr int kWrapLines = 24;
constexpr int kWrapLineBytes = 160;
struct HaskWrap {
  int32_t count;
  char lines[kWrapLines][kWrapLineBytes];
};
const HaskWrap* btext_wrap_lines(HaskAppState* app, const char* text, float width);

// ---------------------------------------------------------------------------------------------
// [SECTION] Header
// ---------------------------------------------------------------------------------------------

// The header's controls, in hit-test order.
enum HaskHeaderHit : int {
  HASK_HDR_NONE = 0,
  HASK_HDR_MARK = 1,     // the wordmark: opens the HASK pane
  HASK_HDR_LIBRARY = 2,  // library drawer
  HASK_HDR_INPUTS = 3,   // INPUTS drawer door
  HASK_HDR_CHAIN = 4,    // chain drawer
  HASK_HDR_SIDE = 5,     // side panel
};

// What the header leaves behind each frame for the pointer context and the input handling.
struct HaskHeaderRects {
  HaskRect mark, library, inputs, chain, side;
};

// The values the drawing reads that the visual tick (view_fx_tick) and the dock easing write
// (0 until they are first stepped).
struct HaskViewMotion {
  int32_t dock_library, dock_inputs, dock_chain, dock_total;  // points, 0 shut
  int32_t dock_applied;  // the docked total the window's frame was last sized for
  // The window's frame with nothing docked (screen points): its right edge and width. The docked
  // frame is worked out from it whole each time, never by adding to the frame the window reports,
  // so docks that could not all fit on the screen, or a window manager that is still carrying out
  // the last request, never leave the window narrower, wider or elsewhere once they close.
  int32_t undocked_right, undocked_w;
  int32_t undocked_known;      // set from the window's frame at the first dock change
  int32_t asked_x, asked_w;    // the frame last asked of the window
  uint32_t asked_ms;           // when (SDL ticks); 0: the frame was read, not asked
  int32_t inputs_open;  // the INPUTS drawer is open
  float side_ease;      // side panel open 0..1
  float in_ease;        // smoothed input level 0..1 (meter^0.35): header line, floor washes, IN meter
  float out_follow;     // output level follower, wordmark glow
  float out_ease;       // output level, "CORVA" light
  float mark_hover;     // wordmark hover
  float pane_ease;      // the overlay dim: towards 1 while the OPTIONS or the HASK pane is open
  float hover_library, hover_chain, hover_side, hover_door;

  float dt;                    // this frame's step in seconds (at most 0.1; 0.016 on the first)
  double time;                 // running sum of the steps
  double tick_mark;            // monotonic seconds of the last tick
  int32_t has_pointer;         // the pointer is over the main view; then pointer_x/_y are valid
  float pointer_x, pointer_y;  // points, main view coordinates (window x less the docks)
  int32_t button_hover;        // the bottom button under the pointer, -1 none
  float button_ease[8];        // bottom buttons' hover highlights
  HfDamper button_damp[8];     // bottom buttons' size followers (1 at rest; a press sets 0.84)
  float settings_ease;         // the settings button's highlight
  int32_t settings_hover;      // the pointer is on the settings button (its rectangle: set by its drawer)
  HaskRect settings_rect;
  HfDamper further;            // second meter level follower (OUT)
  float rec_glow;              // grows while armed with the gate open
  float peak[2], peak_hold[2], hold_timer[2];  // IN and OUT peaks and their hold marks
  float clip;                  // clip light 0..1
  float flash[2];              // 0: a take started, 1: a take was counted
  float shake;                 // screen shake amplitude
  uint32_t seed;               // xorshift32 state of the shake
  float ease_library, ease_inputs, ease_chain;  // drawer openness 0..1
  int32_t was_recording;       // armed with the gate open at the last tick
  int32_t last_takes;          // engine take count at the last tick
  float chip_reveal;           // the hint chip's reveal
  float guide_flash;           // the guide pane's flash
  int32_t started;             // the tick ran once
  HfParticles particles;
};

// A pointer drag on the main view: what was grabbed and the values at its start.
enum HaskDragKind : int {
  HASK_DRAG_NONE = 0,
  HASK_DRAG_SCOPE = 1,   // threshold (height) and hold (x) on the scope
  HASK_DRAG_FADER = 2,   // a side fader; id names it
  HASK_DRAG_EQ = 3,      // a node of the equaliser curve; id 1 low cut, 2 high cut, 3 middle
  HASK_DRAG_TINY = 4,    // the TINY theme's meter
  HASK_DRAG_LIBRARY_EDGE = 5,
};
struct HaskViewDrag {
  int32_t kind;
  int32_t id;
  float start_x, start_y;      // main view points
  float start_value;           // hold fader (scope), frequency (eq)
  float start_value2;          // width or slope (eq)
};

// Armed with the gate open (the engine's published words).
bool hv_recording(const HaskAppState* app);
// The armed pulse: a quick flash early in each cycle, the phase running 2.4 cycles a second.
float hv_armed_pulse(const HaskAppState* app);

// The motion's start values: the buttons' followers at rest, the particles' seed from the
// millisecond clock, no hovered button; the side panel open unless side_hidden.
void view_motion_init(HaskAppState* app, uint32_t now_ms);
// The window's reactions to session control: a bottom button's press, the session-ended burst and
// flash, the cull's shake and burst.
void view_press(HaskAppState* app, int button);
void view_ended_fx(HaskAppState* app);
void view_cull_fx(HaskAppState* app);

// Steps the visual animation one frame (the per-frame visual tick of the window modes).
void view_fx_tick(HaskAppState* app);
// The main view in the frame's outer pass, after the frame's prep: the page ground, the header,
// the scope, the side panel, the tape strip, the buttons, the foot line and the overlays, each
// closing its drawing section. Leaves the renderer's viewport cleared.
void render_main_view(HaskAppState* app);
// The docks' widths and their total from their openness (view_motion); a changed total sizes
// the window for it: its undocked frame plus the docks, its right edge kept, held on its screen.
void dock_apply(HaskAppState* app);
// The window's frame less the docks (top-down screen points), as settings keep it for the next
// start; a move or resize the user made since the last dock change is taken into it first.
// False without a window.
bool dock_undocked_frame(HaskAppState* app, int* x, int* y, int* w, int* h);

// The window's frame for `total` points docked beside an undocked frame ending at `right` and
// `undocked_w` wide, on a screen whose usable area is `area` (null: unknown): the width grows by
// the docks but not past the area (never below the undocked width), the right edge stays unless
// that would put the left edge off the area, and nothing docked gives the undocked frame back
// exactly. min_w is the minimum width to set: 800 plus the docks, at most the width itself.
struct HaskDockFrame {
  int32_t x, w, min_w;
};
HaskDockFrame dock_frame_for(int32_t right, int32_t undocked_w, int32_t total, const SDL_Rect* area);

// The wordmark block's geometry for a view width, pill room and measured wordmark width (m <= 1:
// the pixel font).
struct HaskMarkGeom {
  int32_t pills;     // P
  float scale;       // s
  int32_t f, c;      // pixel scales of "HASK" and "CORVA"
  int32_t w;         // W: wordmark width plus 4
  int32_t t;         // T: the block's width
  int32_t x;         // block x
  int32_t y;         // pixel-font wordmark y
  bool glyphs;       // the text renderer draws "HASK"
};
HaskMarkGeom header_mark_geom(int32_t view_w, int32_t pills, float measured);

// Whether each pill shows now (now_ms: the millisecond clock of the mirl link stamp).
bool header_onair_shows(const HaskAppState* app);
bool header_mirl_shows(const HaskAppState* app, uint32_t now_ms);

// Writes app->header_rects for the current view width without drawing.
void header_layout(HaskAppState* app);
// The control under a point of the main view (points), HASK_HDR_NONE when none.
HaskHeaderHit header_hit(const HaskAppState* app, int32_t x, int32_t y);
// Draws the header strip on the main renderer (the viewport set to the main view) and writes the
// control rectangles.
void render_header(HaskAppState* app);
void draw_text_grad(SDL_Renderer* renderer, int x, int y, int s, uint32_t bottom, uint32_t top, const char* text);
void draw_text_add(SDL_Renderer* renderer, int x, int y, int s, const char* text, float strength);
