// hask_view_fx: the main view's motion — the damped follower, the particle ring and the visual
// tick that steps every ease, level, flash and shake of the view once a frame, and the docks'
// widths from their openness. Main thread only; owns nothing beyond the application record's
// motion values.
#include <algorithm>
#include <cmath>

#include "corva_window.h"
#include "hask_import.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_scope.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Damped follower
// [SECTION] Particles
// [SECTION] Visual tick
// [SECTION] Main view

namespace {

constexpr float kFirstStep = 0.016f;
constexpr float kMaxStep = 0.1f;
constexpr float kSlideSeconds = 0.18f;  // side panel and docks: the whole way
constexpr uint32_t kSeed = 0x9e3779b9u;
constexpr int32_t kMainMinW = 800, kMainMinH = 480;  // the main view's least frame, docks aside
// A frame asked of the window arrives within this: a window manager carries requests out in its
// own time, and the frame read meanwhile is the old one.
constexpr uint32_t kFrameSettleMs = 500;

uint32_t xorshift(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x ? x : kSeed;
}

float unit(uint32_t r) { return (float)(r & 0xffffffu) / 16777215.0f; }

float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

float ease(float value, float target, float rate) { return value + (target - value) * std::min(1.0f, rate); }

// Moves toward the target at `speed` per second, landing on it.
float slide(float value, float target, float step) {
  if (value < target) return std::min(target, value + step);
  return std::max(target, value - step);
}

float level_of(float meter) { return std::pow(clamp01(meter), 0.35f); }

bool inside(const HaskRect& r, float x, float y) {
  return x >= (float)r.x && y >= (float)r.y && x < (float)(r.x + r.w) && y < (float)(r.y + r.h);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Damped follower
// ---------------------------------------------------------------------------------------------

void hf_spring_init(HfDamper* d, float position, float omega, float damping) {
  d->pos = d->target = position;
  d->vel = 0.0f;
  d->omega = omega;
  d->damping = damping;
}

void hf_spring_step(HfDamper* d, float dt) {
  dt = std::min(dt, 0.033f);
  if (!(dt > 0.0f)) return;
  d->vel += (-2.0f * d->damping * d->omega * d->vel - d->omega * d->omega * (d->pos - d->target)) * dt;
  d->pos += d->vel * dt;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Particles
// ---------------------------------------------------------------------------------------------

void hf_spawn(HfParticles* ps, uint32_t colour, int count, float x, float y, float vx, float vy, float speed,
              float life, float size, float gravity) {
  if (!ps || count <= 0) return;
  uint32_t s = ps->rng ? ps->rng : kSeed;
  for (int i = 0; i < count; i++) {
    const uint32_t a = xorshift(s);
    const uint32_t b = xorshift(a);
    const uint32_t c = xorshift(b);
    const uint32_t d = xorshift(c);
    const float angle = unit(a) * 6.2831855f;
    const float v = unit(b) * speed;
    HfParticle& p = ps->p[ps->next];
    p.x = x;
    p.y = y;
    p.vx = std::cos(angle) * v + vx;
    p.vy = std::sin(angle) * v + vy;
    p.life = p.life_total = (0.6f + 0.4f * unit(c)) * life;
    p.size = (0.6f + 0.8f * unit(d)) * size;
    p.gravity = gravity;
    p.colour = colour;
    p.alive = 1;
    ps->next = (ps->next + 1) % kHfParticles;
    s = d;
  }
  ps->rng = s;
}

void hf_particles_step(HfParticles* ps, float dt) {
  if (!ps) return;
  dt = std::min(dt, 0.05f);
  for (HfParticle& p : ps->p) {
    if (!p.alive) continue;
    p.life -= dt;
    if (p.life <= 0.0f) {
      p.alive = 0;
      continue;
    }
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.vy += p.gravity * dt;
    p.vx *= 1.0f - 1.6f * dt;
    p.vy *= 1.0f - 0.6f * dt;
  }
}

void hf_particles_draw(SDL_Renderer* renderer, const HfParticles* ps) {
  if (!renderer || !ps) return;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
  const bool shake = renderer == hf_shake_target;
  for (const HfParticle& p : ps->p) {
    if (!p.alive || !(p.life_total > 0.0f)) continue;
    const float t = p.life / p.life_total;
    const float side = std::max(1.0f, (0.65f * t + 0.35f) * p.size);
    SDL_Rect r = {(int)(p.x - side / 2), (int)(p.y - side / 2), (int)side, (int)side};
    if (shake) {
      r.x += hf_shake_x;
      r.y += hf_shake_y;
    }
    SDL_SetRenderDrawColor(renderer, (uint8_t)(p.colour & 255u), (uint8_t)(p.colour >> 8 & 255u),
                           (uint8_t)(p.colour >> 16 & 255u), (uint8_t)(int)(235.0f * t));
    SDL_RenderFillRect(renderer, &r);
  }
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

// The drawing caches these hooks would drop live in the kit drawer itself.
void hf_flush(void) {}
void hf_forget(void) {}
void hf_textures_lost(void) {}

// ---------------------------------------------------------------------------------------------
// [SECTION] Visual tick
// ---------------------------------------------------------------------------------------------

void view_motion_init(HaskAppState* app, uint32_t now_ms) {
  HaskViewMotion& mo = app->view_motion;
  for (HfDamper& d : mo.button_damp) hf_spring_init(&d, 1.0f, 26.0f, 0.42f);
  hf_spring_init(&mo.further, 0.0f, 22.0f, 0.9f);
  mo.particles.rng = now_ms | 1u;
  mo.button_hover = -1;
  mo.side_ease = app->settings.side_hidden ? 0.0f : 1.0f;
}

void view_press(HaskAppState* app, int button) {
  if (button >= 0 && button < 8) app->view_motion.button_damp[button].pos = 0.84f;
}

// The ARM button's middle, where the session-ended burst starts.
void view_ended_fx(HaskAppState* app) {
  const HaskRect arm = button_cell(&app->view, 1);
  hf_spawn(&app->view_motion.particles, 0xFFC6C1BEu, 40, (float)arm.x + (float)arm.w / 2, (float)arm.y + (float)arm.h / 2,
           0.0f, -60.0f, 160.0f, 1.0f, 4.0f, 300.0f);
  app->view_motion.flash[1] = 1.0f;
}

// Near the right end of the bottom bar.
void view_cull_fx(HaskAppState* app) {
  app->view_motion.shake += 0.35f;
  const HaskRect cull = button_cell(&app->view, 7);
  hf_spawn(&app->view_motion.particles, 0xFF1F7AF2u, 18, (float)cull.x + (float)cull.w / 2,
           (float)cull.y + (float)cull.h / 2, 0.0f, -80.0f, 150.0f, 0.8f, 4.0f, 300.0f);
}

bool hv_recording(const HaskAppState* app) {
  const HaskEngine& e = app->engine;
  return e.armed.load(std::memory_order_relaxed) != 0 && e.gate_open_published.load(std::memory_order_relaxed) != 0;
}

float hv_armed_pulse(const HaskAppState* app) {
  const double phase = app->view_motion.time * 2.4;
  const float q = (float)(phase - std::floor(phase));
  return std::exp(-22.0f * std::fabs(q - 0.22f)) * 0.6f + std::exp(-18.0f * q);
}

void view_fx_tick(HaskAppState* app) {
  HaskViewMotion& mo = app->view_motion;
  const double now = mono_now();
  float dt = kFirstStep;
  if (mo.started) dt = (float)std::min<double>(kMaxStep, std::max(0.0, now - mo.tick_mark));
  mo.started = 1;
  mo.tick_mark = now;
  mo.dt = dt;
  mo.time += dt;

  // Pointer: over the main view only (window points less the docks).
  CorvaWindow* win = &app->window;
  mo.has_pointer = 0;
  float px = -1.0f, py = -1.0f;
  if (win->native_window && corva_window_pointer(win, &px, &py) && px >= (float)mo.dock_total && py >= 0.0f &&
      px < win->pt_w && py < win->pt_h) {
    mo.has_pointer = 1;
    mo.pointer_x = px - (float)mo.dock_total;
    mo.pointer_y = py;
  }
  mo.button_hover = mo.has_pointer ? button_hit(app, mo.pointer_x, mo.pointer_y) : -1;
  mo.settings_hover = mo.has_pointer && inside(mo.settings_rect, mo.pointer_x, mo.pointer_y);

  for (int i = 0; i < 8; i++) {
    mo.button_ease[i] = ease(mo.button_ease[i], mo.button_hover == i ? 1.0f : 0.0f, 14.0f * dt);
    hf_spring_step(&mo.button_damp[i], dt);
  }
  mo.settings_ease = ease(mo.settings_ease, mo.settings_hover ? 1.0f : 0.0f, 12.0f * dt);
  const HaskHeaderHit head = mo.has_pointer ? header_hit(app, (int32_t)mo.pointer_x, (int32_t)mo.pointer_y)
                                            : HASK_HDR_NONE;
  mo.hover_door = ease(mo.hover_door, head == HASK_HDR_INPUTS ? 1.0f : 0.0f, 14.0f * dt);
  mo.hover_chain = ease(mo.hover_chain, head == HASK_HDR_CHAIN ? 1.0f : 0.0f, 14.0f * dt);
  mo.hover_library = ease(mo.hover_library, head == HASK_HDR_LIBRARY ? 1.0f : 0.0f, 14.0f * dt);
  mo.hover_side = ease(mo.hover_side, head == HASK_HDR_SIDE ? 1.0f : 0.0f, 14.0f * dt);
  mo.mark_hover = ease(mo.mark_hover, head == HASK_HDR_MARK ? 1.0f : 0.0f, 14.0f * dt);

  // Side panel: a whole slide in 0.18 s; reduced motion jumps.
  const float side_target = app->settings.side_hidden ? 0.0f : 1.0f;
  mo.side_ease = app->reduce_motion ? side_target : slide(mo.side_ease, side_target, dt / kSlideSeconds);

  HaskEngine& e = app->engine;
  const bool tiny = app->settings.theme == 1;
  const float out_raw = e.output_meter.load(std::memory_order_relaxed);
  mo.further.target = tiny ? 0.0f : level_of(out_raw);
  hf_spring_step(&mo.further, dt);
  mo.out_follow = clamp01(mo.further.pos);

  // Meters: IN (first) and OUT (second).
  const float in_raw = e.input_meter.load(std::memory_order_relaxed);
  const float level[2] = {level_of(in_raw), level_of(out_raw)};
  mo.in_ease = ease(mo.in_ease, level[0], 8.0f * dt);
  mo.out_ease = ease(mo.out_ease, level[1], 8.0f * dt);
  const bool armed = e.armed.load(std::memory_order_relaxed) != 0;
  const bool open = e.gate_open_published.load(std::memory_order_relaxed) != 0;
  if (armed && open && !tiny) mo.rec_glow += 2.4f * dt;
  for (int k = 0; k < 2; k++) {
    if (level[k] >= mo.peak[k]) {
      mo.peak[k] = level[k];
    } else {
      mo.peak[k] = ease(mo.peak[k], level[k], 6.0f * dt);
    }
    if (level[k] >= mo.peak_hold[k]) {
      mo.peak_hold[k] = level[k];
      mo.hold_timer[k] = 0.9f;
    } else if (mo.hold_timer[k] > 0.0f) {
      mo.hold_timer[k] -= dt;
    } else {
      mo.peak_hold[k] = std::max(0.0f, mo.peak_hold[k] - 0.5f * dt);
    }
  }
  mo.clip = in_raw > 0.891f ? 1.0f : std::max(0.0f, mo.clip - 0.8f * dt);

  // Flashes and bursts: a take starting, a take counted.
  const bool recording = armed && open;
  if (recording && !mo.was_recording) {
    mo.flash[0] = 1.0f;
    hf_spawn(&mo.particles, hv_rgba(235, 66, 77), 26, (float)(app->view.view_w / 2),
             (float)(app->view.buttons_top + app->view.buttons_h / 2), -170.0f, -120.0f, 150.0f, 0.9f, 4.0f, 380.0f);
  }
  mo.was_recording = recording;
  const int32_t takes = e.takes.load(std::memory_order_relaxed);
  if (takes > mo.last_takes) {
    mo.flash[1] = 1.0f;
    hf_spawn(&mo.particles, hv_rgba(190, 193, 198), 22, (float)app->view.view_w - 20.0f, 20.0f, -120.0f, -150.0f,
             130.0f, 1.1f, 3.0f, 300.0f);
  }
  mo.last_takes = takes;
  mo.flash[0] = std::max(0.0f, mo.flash[0] - 3.0f * dt);
  mo.flash[1] = std::max(0.0f, mo.flash[1] - 2.0f * dt);

  // Shake.
  mo.shake *= std::exp(-7.5f * dt);
  if (mo.shake < 0.01f) mo.shake = 0.0f;
  if (!mo.seed) mo.seed = kSeed;
  mo.seed = xorshift(mo.seed);
  const float ux = unit(mo.seed);
  mo.seed = xorshift(mo.seed);
  const float uy = unit(mo.seed);
  hf_shake_target = app->renderer;
  hf_shake_x = (int32_t)((ux - 0.5f) * 2.0f * mo.shake * 7.0f);
  hf_shake_y = (int32_t)((uy - 0.5f) * 2.0f * mo.shake * 7.0f);

  // Overlay dim while OPTIONS or the guide pane shows.
  const bool pane = app->panes[0].open || app->panes[1].open;
  mo.pane_ease = ease(mo.pane_ease, pane ? 1.0f : 0.0f, 16.0f * dt);

  // Docks' openness: the library dock follows the drawer while it is not in its pane, the INPUTS
  // dock its panel, the chain dock its flag.
  mo.inputs_open = app->rig_panel && app->settings.rig_open ? 1 : 0;
  const float library_target = app->drawer.open && !app->drawer_in_pane ? 1.0f : 0.0f;
  mo.ease_library = app->reduce_motion ? library_target : slide(mo.ease_library, library_target, dt / kSlideSeconds);
  mo.ease_inputs = app->reduce_motion ? (float)mo.inputs_open
                                      : slide(mo.ease_inputs, (float)mo.inputs_open, dt / kSlideSeconds);
  const float chain_target = app->chain_open ? 1.0f : 0.0f;
  mo.ease_chain = app->reduce_motion ? chain_target : slide(mo.ease_chain, chain_target, dt / kSlideSeconds);

  // The updater's notice and install request, then the hint chip's reveal and the guide pane's
  // flash.
  update_tick(app, app->frame_ms);
  update_notice_tick(app, app->frame_ms, dt);
  mo.guide_flash = std::max(0.0f, mo.guide_flash - 2.5f * dt);

  hf_particles_step(&mo.particles, dt);
}

HaskDockFrame dock_frame_for(int32_t right, int32_t undocked_w, int32_t total, const SDL_Rect* area) {
  if (total <= 0) return {right - undocked_w, undocked_w, kMainMinW};
  const bool have_area = area && area->w > 0;
  int32_t w = undocked_w + total;
  // Docks that do not fit beside the main view on the screen narrow the main view instead; a
  // window already wider than the screen keeps its own width.
  if (have_area) w = std::max(undocked_w, std::min(w, area->w));
  int32_t x = right - w;
  if (have_area) {
    x = std::min(x, area->x + area->w - w);
    x = std::max(x, area->x);
  }
  // The main view's minimum beside the docks, but never more than the window was given: a
  // window manager would otherwise push the window past its screen to honour it.
  const int32_t min_w = std::max(kMainMinW, std::min(total + kMainMinW, w));
  return {x, w, min_w};
}

// Docked widths from the openness: s(t) = t^2 (3 - 2t), rounded half up.
void dock_apply(HaskAppState* app) {
  HaskViewMotion& mo = app->view_motion;
  auto s = [](float t) {
    t = clamp01(t);
    return t * t * (3.0f - 2.0f * t);
  };
  const int32_t library_w = app->settings.lib_w >= 360 ? app->settings.lib_w : 1040;
  mo.dock_library = (int32_t)std::floor((float)library_w * s(mo.ease_library) + 0.5f);
  mo.dock_inputs = (int32_t)std::floor(448.0f * s(mo.ease_inputs) + 0.5f);
  mo.dock_chain = (int32_t)std::floor(264.0f * s(mo.ease_chain) + 0.5f);
  mo.dock_total = mo.dock_library + mo.dock_inputs + mo.dock_chain;

  // The window grows and shrinks by what is docked, its right edge staying put, so the main view
  // keeps its width. A full-screen, maximised or minimised window keeps its frame; once it is back
  // in its normal frame (still sized for the docks it had), the next frame sizes it for today's.
  if (mo.dock_total == mo.dock_applied) return;
  SDL_Window* win = app->native_window;
  if (!win || hask_main_snapshotting()) {
    mo.dock_applied = mo.dock_total;
    return;
  }
  const uint32_t flags = SDL_GetWindowFlags(win);
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;
  int y = 0, h = 0, w = 0;
  dock_undocked_frame(app, nullptr, &y, nullptr, &h);
  SDL_GetWindowSize(win, &w, nullptr);
  SDL_Rect bounds{};
  const int display = SDL_GetWindowDisplayIndex(win);
  const bool have_bounds = display >= 0 && SDL_GetDisplayUsableBounds(display, &bounds) == 0 && bounds.w > 0;
  const HaskDockFrame f =
      dock_frame_for(mo.undocked_right, mo.undocked_w, mo.dock_total, have_bounds ? &bounds : nullptr);
  // Shrinking lowers the minimum first and growing raises it after, so that a window manager
  // that holds the window to its minimum never refuses the new width.
  if (f.w < w) SDL_SetWindowMinimumSize(win, f.min_w, kMainMinH);
  SDL_SetWindowSize(win, f.w, h);
  SDL_SetWindowPosition(win, f.x, y);
  if (f.w >= w) SDL_SetWindowMinimumSize(win, f.min_w, kMainMinH);
  mo.dock_applied = mo.dock_total;
  mo.asked_x = f.x;
  mo.asked_w = f.w;
  mo.asked_ms = std::max<uint32_t>(1, SDL_GetTicks());
}

bool dock_undocked_frame(HaskAppState* app, int* x, int* y, int* w, int* h) {
  HaskViewMotion& mo = app->view_motion;
  SDL_Window* win = app->native_window;
  if (!win) return false;
  int ax = 0, ay = 0, aw = 0, ah = 0;
  SDL_GetWindowPosition(win, &ax, &ay);
  SDL_GetWindowSize(win, &aw, &ah);
  const uint32_t flags = SDL_GetWindowFlags(win);
  const bool normal = !(flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED));
  if (!mo.undocked_known) {
    // Before the first dock change the window holds no docks: its frame is the undocked one.
    mo.undocked_right = ax + aw - mo.dock_applied;
    mo.undocked_w = std::max(1, aw - mo.dock_applied);
    mo.undocked_known = 1;
    mo.asked_x = ax;
    mo.asked_w = aw;
    mo.asked_ms = 0;
  } else if (normal && (ax != mo.asked_x || aw != mo.asked_w) &&
             (mo.asked_ms == 0 || SDL_GetTicks() - mo.asked_ms >= kFrameSettleMs)) {
    // A frame that differs from the one asked for, once the window manager had time to carry the
    // request out, is the user's move or resize: the undocked frame follows it edge for edge.
    mo.undocked_right += (ax + aw) - (mo.asked_x + mo.asked_w);
    mo.undocked_w = std::max(1, mo.undocked_w + aw - mo.asked_w);
    mo.asked_x = ax;
    mo.asked_w = aw;
    mo.asked_ms = 0;
  }
  if (x) *x = mo.undocked_right - mo.undocked_w;
  if (y) *y = ay;
  if (w) *w = mo.undocked_w;
  if (h) *h = ah;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Main view
// ---------------------------------------------------------------------------------------------

void render_main_view(HaskAppState* app) {
  SDL_Renderer* rd = app->renderer;
  HaskViewLayout& v = app->view;
  // Docks, left to right: the library drawer, INPUTS, the chain.
  SDL_RenderSetViewport(rd, nullptr);
  render_library_dock(app);
  render_inputs_dock(app);
  render_chain_dock(app);
  const SDL_Rect main_view{app->view_motion.dock_total, 0, v.view_w, v.view_h};
  SDL_RenderSetViewport(rd, &main_view);
  fill(rd, 0, 0, v.view_w, v.view_h, hv::kInk);
  perf_section_close(app, PERF_R_DOCK);

  render_header(app);
  perf_section_close(app, PERF_R_HEADER);

  // The scope area shows the first picture that applies: a file opened for chopping, the TINY
  // theme's meter, the spectrum view, else the scope.
  const int32_t full_w = v.view_w;
  v.view_w = v.scope_w;
  if (app->imp.shown) {
    render_import_overlay(app);
  } else if (app->settings.theme == 1) {
    render_tiny(app);
  } else if (app->settings.hud_mode == 1) {
    render_spectrum_view(app);
  } else {
    render_scope(app);
  }
  v.view_w = full_w;
  perf_section_close(app, PERF_R_VIEW);

  render_side(app);
  perf_section_close(app, PERF_R_SIDE);
  render_tape(app);
  perf_section_close(app, PERF_R_TAPE);
  render_buttons(app);
  perf_section_close(app, PERF_R_BUTTONS);
  render_meters(app);
  perf_section_close(app, PERF_R_METERS);
  render_overlays(app);
  SDL_RenderSetViewport(rd, nullptr);
}
