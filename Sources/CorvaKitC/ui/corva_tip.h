// corva_tip: the kit's tooltip, the pull-out notification card and the marquee (rubber-band)
// selection. Each is an immediate-mode record the owner steps and draws every frame and feeds
// events. Main thread only; records are the caller's (a tooltip owns an offscreen target, freed by
// corva_tip_release).
#pragma once

#include <cstdint>

#include "corva_draw.h"
#include "corva_keys.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Tooltip (corva_tip.cpp)
// [SECTION] Pull-out card (corva_pullout.cpp)
// [SECTION] Marquee (corva_marquee.cpp)

struct CorvaEvent;
struct CorvaGlyphs;

// ---------------------------------------------------------------------------------------------
// [SECTION] Tooltip (corva_tip.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaTipStyle {
  float fill[4];
  float edge[4];
  float ink[4];
  CorvaKeysStyle keys;
};

struct CorvaTip {
  int32_t id;       // hovered control, -1 for none
  float anchor[4];  // its rect
  char text[96];
  char keys[32];  // key names separated by tabs
  double hover_t;
  uint8_t shown;
  double shown_t;
  double hidden_t;
  float rect[4];  // where the last draw put the box
  CorvaTarget target;
  CorvaTipStyle style;
};

void corva_tip_style_default(CorvaTipStyle* style);
void corva_tip_init(CorvaTip* tip);
void corva_tip_release(CorvaTip* tip);
void corva_tip_set_style(CorvaTip* tip, const CorvaTipStyle* style);
// Every frame: the hovered control, or a negative id / empty text for none.
void corva_tip_step(CorvaTip* tip, int32_t id, const char* text, const char* keys, float ax, float ay, float aw,
                    float ah, double now);
bool corva_tip_visible(const CorvaTip* tip, double now);
void corva_tip_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaTip* tip, bool still, float bx, float by, float bw,
                    float bh, double now);

// ---------------------------------------------------------------------------------------------
// [SECTION] Pull-out card (corva_pullout.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaPullSpring {
  float pos, vel, target, freq, damp;
};

struct CorvaPullout {
  char title[64];
  char text[64];
  float body[4];
  float ink[4];
  double until;
  double shown_t;
  CorvaPullSpring slide;
  CorvaPullSpring nudge;
  uint8_t pressed;
  uint8_t hovered;
  float rect[4];
  float right;
  float mid_y;
  int32_t take;
};

void corva_pullout_init(CorvaPullout* card);
void corva_pullout_show(CorvaPullout* card, const char* title, const char* text, const float* body_rgb,
                        const float* ink_rgb, double now);
void corva_pullout_dismiss(CorvaPullout* card);
bool corva_pullout_visible(const CorvaPullout* card);
void corva_pullout_step(CorvaPullout* card, bool still, float dt, double now, float right, float mid_y);
void corva_pullout_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaPullout* card, bool still, double now);
// Positions in pixels, turned into points as (position - origin) / scale.
bool corva_pullout_event(CorvaPullout* card, const CorvaEvent* event, float ox, float oy, float scale);
int32_t corva_pullout_take_request(CorvaPullout* card);
// The card's geometry (x, y, w, h) for the current slide; measured with `glyphs` when given.
void corva__pullout_geom(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaPullout* card, float* rect);

// ---------------------------------------------------------------------------------------------
// [SECTION] Marquee (corva_marquee.cpp)
// ---------------------------------------------------------------------------------------------

struct CorvaMarquee {
  uint8_t held;
  uint8_t live;
  float start[2];
  float cur[2];
  float shown[2];
  CorvaPullSpring pop;
  double press_t;
  double release_t;
  float final_rect[4];
};

void corva_marquee_init(CorvaMarquee* m);
void corva_marquee_press(CorvaMarquee* m, float x, float y, double now);
bool corva_marquee_drag(CorvaMarquee* m, float x, float y);
bool corva_marquee_release(CorvaMarquee* m, float* rect, double now);
void corva_marquee_cancel(CorvaMarquee* m);
void corva_marquee_rect(const CorvaMarquee* m, float* rect);
bool corva_marquee_live(const CorvaMarquee* m);
bool corva_marquee_visible(const CorvaMarquee* m, double now);
bool corva_marquee_touches(const CorvaMarquee* m, float x, float y, float w, float h);
void corva_marquee_kick(CorvaMarquee* m);
void corva_marquee_scroll(CorvaMarquee* m, float dx, float dy);
float corva_marquee_edge(const CorvaMarquee* m, float vx, float vy, float vw, float vh);
void corva_marquee_settle(CorvaMarquee* m);
void corva_marquee_step(CorvaMarquee* m, bool still, float dt);
void corva_marquee_draw(CorvaDraw* draw, const CorvaMarquee* m, const float* clip, bool still, const float* colour,
                        double now);

// A spring step shared by the card and the marquee: dt clamped to 0..0.033 s (NaN counts as 0),
// one semi-implicit Euler step.
void corva__pull_spring_step(CorvaPullSpring* s, float dt);
