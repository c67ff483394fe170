// corva_xy: the kit's XY pad. The sound treatment (CorvaXyDsp: x pans and shades the far side, y
// sets the level and closes a low-pass below the centre or opens a high-pass above it), the stick a
// user drags (CorvaXy: springs, nudges, recentre, outside values with echo suppression), and the
// drawings of the small stick and the large pad that opens around it while held. The processor
// runs on the audio thread without locks or allocation; everything else on the owner's (main)
// thread. Records are the caller's; nothing here is global.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Sound processing (corva_xy_dsp.cpp)
// [SECTION] Stick (corva_xy.cpp)
// [SECTION] Drawing (corva_xy_draw.cpp)

struct CorvaDraw;

// ---------------------------------------------------------------------------------------------
// [SECTION] Sound processing (corva_xy_dsp.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaXyDsp {
  float sx, sy;          // smoothed position
  float low_l, low_r;    // low-pass state
  float high_l, high_r;  // the low part the high-pass takes away
  float volume;          // master gain, 1 after init
  float dead;            // dead zone, 0.1 after init
  double factor;         // 48000 / rate
  float leak;            // 1 - 0.995^factor
};

float corva_xy_deadzone(float value, float dead);
void corva_xy_pan_gains(float* left, float* right, float x);
float corva_xy_volume_gain(float y);
float corva_xy_edge_gain(float x, float y);
void corva_xy_dsp_init(CorvaXyDsp* dsp, double rate);
void corva_xy_dsp_set_rate(CorvaXyDsp* dsp, double rate);
// One block; in and out may be the same buffers. Audio thread: no lock, no allocation.
void corva_xy_dsp_process(CorvaXyDsp* dsp, const float* in_l, const float* in_r, float* out_l, float* out_r,
                          int frames, float target_x, float target_y);

// ---------------------------------------------------------------------------------------------
// [SECTION] Stick (corva_xy.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaXyDamper {
  float pos, vel, target, omega, zeta;
};

struct CorvaXy {
  float x, y;  // -1..1, y up
  uint8_t dragging, moved, returning, hover;
  float off_x, off_y;  // points, screen y down
  float start_off_x, start_off_y;
  float start_px, start_py;
  double return_t;
  CorvaXyDamper ret_x, ret_y;
  CorvaXyDamper vis;
  CorvaXyDamper puck_x, puck_y;
  float press_glow, hover_glow;
  double nudge_end;
  uint8_t changed, ended, sent;
  float sent_x, sent_y;
  double sent_t;
};

void corva_xy_init(CorvaXy* stick);
void corva_xy_set(CorvaXy* stick, float x, float y, double now);
// kind 0 press, 1 move, 2 release; positions in points. True when consumed.
bool corva_xy_pointer(CorvaXy* stick, int kind, float cx, float cy, float px, float py, double now);
void corva_xy_nudge(CorvaXy* stick, float dx, float dy, double now);
void corva_xy_recentre(CorvaXy* stick, double now);
// Advances the animation; true with a position to send (outs may be null).
bool corva_xy_step(CorvaXy* stick, float* x, float* y, bool* ended, double now, float dt);
float corva_xy_pad_travel(const CorvaXy* stick);
bool corva_xy_pad_visible(const CorvaXy* stick);
// One damper step of dt seconds (the stick's integrator), for the drawing's and tests' use.
void corva__xy_spring_step(CorvaXyDamper* spring, float dt);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing (corva_xy_draw.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaXyLook {
  float accent[3];
  float ground[3];
  float line[3];
  float level;  // 0..1
  double time;
  uint8_t still;
};

void corva_xy_draw(CorvaDraw* draw, const CorvaXy* stick, const CorvaXyLook* look, float cx, float cy);
void corva_xy_draw_pad(CorvaDraw* draw, const CorvaXy* stick, const CorvaXyLook* look, float cx, float cy);
