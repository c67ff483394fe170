// corva_image: the image viewer — decode jobs, the tick that takes a finished picture, the drawing
// (checkerboard, cross-fade, dither dissolve, foot line) and the pointer handling.
#include "corva_image.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "corva_anim.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_hover.h"
#include "corva_image_ext.h"
#include "corva_picture.h"
#include "corva_text.h"
#include "corva_theme.h"

namespace {

// Shows one picture at a time, decoding it on a detached worker thread. Loading sets aside the
// picture on screen and starts a job; the tick polls that job and takes over its pixels; drawing
// then uploads a texture and brings the picture in by cross-fade or dissolve. The worker touches
// only its job, so the viewer can drop a load at any moment without waiting. The tick must keep
// being called, or the pane stays on its decoding text. Pointer events work from the rectangle of
// the last draw.
constexpr int32_t kMaxDecodeSide = 8192;
constexpr int32_t kMaxSide = 16384;
constexpr float kFoot = 20;

// One decode, shared by the viewer and its worker; the last of the two to let go frees it.
struct Job {
  char path[1024];
  uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  bool has_alpha = false;
  bool failed = false;
  // Set to 1 after the result fields are written; the viewer may read those fields only once it
  // has seen that 1.
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> refs{2};
};

void job_release(Job* job) {
  if (!job) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
  // Pixels the viewer has taken are null here and the free does nothing.
  if (job->refs.fetch_sub(1) == 1) {
    free(job->pixels);
    delete job;
  }
}

void job_run(Job* job) {
  CorvaPicture p;
  // On success the job takes ownership of the pixels. A decoded picture with a side over kMaxSide
  // is freed and reported as failed too.
  if (corva_picture_decode(job->path, kMaxDecodeSide, &p, nullptr, 0) && p.width > 0 && p.height > 0 &&
      p.width <= kMaxSide && p.height <= kMaxSide) {
    job->pixels = p.pixels;
    job->width = p.width;
    job->height = p.height;
    job->has_alpha = p.has_alpha;
  } else {
    corva_picture_free(&p);
    job->failed = true;
  }
  // Published before the release, because after it the job may already be gone.
  job->done.exchange(1);
  job_release(job);
}

}  // namespace

struct CorvaImage {
  char path[1024];
  int64_t file_size;
  // Not null exactly while a load is outstanding; drawing and events test it for that.
  Job* job;
  uint8_t* pixels;
  int32_t width, height;
  bool has_alpha;
  bool failed;
  CorvaTexture* texture;
  // The draw context the texture was made on; drawing on another one forces a new upload.
  CorvaDraw* texture_draw;
  double arrived;
  bool blending;
  CorvaTexture* prev_texture;
  CorvaDraw* prev_draw;
  // Size and view of the outgoing picture, frozen so that it fades where it stood while the new
  // one starts at fit.
  int32_t prev_w, prev_h;
  bool prev_alpha;
  float prev_zoom, prev_pan_x, prev_pan_y;
  // 0 means fit to the pane; a positive value is screen units per picture pixel.
  float zoom;
  // Offset from the picture's centre, in picture pixels, so it stays valid when the zoom changes.
  float pan_x, pan_y;
  float last_rect[4];
  bool dragging;
  float press_x, press_y;
  float pan_at_press[2];
  float pointer_x, pointer_y;
  bool reduce_motion;
  CorvaTarget target;
};

namespace {

// Leaves 8 on each side and the foot line free, and never enlarges: 2000 x 1000 in 816 x 536 gives
// the smaller of 0.4 and 0.5. The negated test also sends a NaN to 0.05.
float fit_zoom(int32_t pw, int32_t ph, float w, float h) {
  if (pw <= 0 || ph <= 0) return 1;
  float z = fminf((w - 16) / pw, (h - 36) / ph);
  if (z > 1) z = 1;
  if (!(z >= 0.05f)) z = 0.05f;
  return z;
}

float effective(float zoom, int32_t pw, int32_t ph, float w, float h) {
  return zoom > 0 ? zoom : fit_zoom(pw, ph, w, h);
}

// The picture's rectangle in a pane, for a picture of pw x ph at a zoom and pan.
void picture_rect(float X, float Y, float W, float H, int32_t pw, int32_t ph, float zoom, float pan_x, float pan_y,
                  float* r, float* z_out) {
  const float z = effective(zoom, pw, ph, W, H);
  r[2] = pw * z;
  r[3] = ph * z;
  // Pan is subtracted, so a pan of 10 at zoom 2 moves the picture 20 to the left. Vertically it is
  // centred above the foot line.
  r[0] = X + W / 2 - pan_x * z - r[2] / 2;
  r[1] = Y + (H - kFoot) / 2 - pan_y * z - r[3] / 2;
  if (z_out) *z_out = z;
}

void checkerboard(CorvaDraw* d, const CorvaImageStyle& s, float x, float y, float w, float h, float alpha) {
  float base[4], sq[4];
  corva_rgba_alpha(base, s.checker_base, s.checker_base[3] * alpha);
  corva_rgba_alpha(sq, s.checker, s.checker[3] * alpha);
  corva_fill_rect(d, x, y, w, h, base);
  // Past 20000 squares of 8 x 8 only the base colour is drawn, to bound the fills: 1600 x 900
  // would be 22500.
  if (w * h / 64 > 20000) return;
  float clip[4];
  const bool clipped = corva_draw_clip_get(d, clip);
  const int rows = static_cast<int>(ceilf(h / 8)), cols = static_cast<int>(ceilf(w / 8));
  for (int r = 0; r < rows; ++r) {
    const float cy = y + r * 8.0f, ch = fminf(8, y + h - cy);
    if (clipped && (cy + ch <= clip[1] || cy >= clip[1] + clip[3])) continue;
    // Only every other square is filled over the base, starting at column 1 in even rows and 0 in
    // odd ones.
    for (int c = (r + 1) % 2; c < cols; c += 2) {
      const float cx = x + c * 8.0f, cw = fminf(8, x + w - cx);
      if (clipped && (cx + cw <= clip[0] || cx >= clip[0] + clip[2])) continue;
      corva_fill_rect(d, cx, cy, cw, ch, sq);
    }
  }
}

void draw_texture(CorvaDraw* d, const CorvaTexture* tex, float z, const float* r, float alpha) {
  if (alpha <= 0) return;
  // Multiplies into the alpha already in force and restores it, so an outer fade still applies.
  const float saved = corva__draw_alpha_get(d);
  corva_draw_alpha(d, saved * alpha);
  corva__draw_picture(d, tex, z < 2, r[0], r[1], r[2], r[3]);
  corva_draw_alpha(d, saved);
}

void drop_previous(CorvaImage* v) {
  corva__tex_destroy(v->prev_texture);
  v->prev_texture = nullptr;
  v->prev_draw = nullptr;
}

// A worker still running holds its own reference and frees the job when it ends. The previous
// picture is left alone, which loading depends on.
void drop_current(CorvaImage* v) {
  if (v->job) {
    job_release(v->job);
    v->job = nullptr;
  }
  free(v->pixels);
  v->pixels = nullptr;
  v->width = v->height = 0;
  corva__tex_destroy(v->texture);
  v->texture = nullptr;
  v->texture_draw = nullptr;
  v->path[0] = 0;
  v->file_size = 0;
  v->blending = false;
  v->has_alpha = false;
  v->failed = false;
  v->zoom = 0;
  v->pan_x = v->pan_y = 0;
}

// KB is rounded down, so 2047 bytes read as 1 KB; 1572864 read as 1.5 MB.
void size_text(int64_t bytes, char* out, size_t n) {
  if (bytes < 1024) snprintf(out, n, "%lld B", static_cast<long long>(bytes));
  else if (bytes < 1048576) snprintf(out, n, "%lld KB", static_cast<long long>(bytes / 1024));
  else snprintf(out, n, "%.1f MB", bytes / 1048576.0);
}

}  // namespace

void corva_image_style_default(CorvaImageStyle* style) {
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  corva_rgba_copy(style->background, t->c[0]);
  corva_rgba_mix(style->checker_base, t->c[0], t->c[1], 0.6f);
  corva_rgba_copy(style->checker, t->c[1]);
  corva_rgba_copy(style->text, t->c[6]);
}

// The parentheses zero the plain fields, which gives the empty state: no job, no pixels, zoom at
// fit. Returns null when memory runs out.
CorvaImage* corva_image_create() { return new (std::nothrow) CorvaImage(); }

void corva_image_destroy(CorvaImage* v) {
  if (!v) return;
  corva_image_clear(v);
  corva_target_free(&v->target);
  delete v;
}

void corva_image_clear(CorvaImage* v) {
  if (!v) return;
  drop_current(v);
  drop_previous(v);
}

// False means the request was refused and the current picture stays. A load that cannot start its
// worker still returns true and shows up as failed.
bool corva_image_load_file(CorvaImage* v, const char* path) {
  if (!v || !path || !corva_image_can_read(path)) return false;
  // Only a picture that has been drawn is kept for the fade. If another load is still running, the
  // older previous picture stays in place.
  if (v->texture && v->pixels && !v->job && !v->failed) {
    drop_previous(v);
    v->prev_texture = v->texture;
    v->prev_draw = v->texture_draw;
    v->prev_w = v->width;
    v->prev_h = v->height;
    v->prev_alpha = v->has_alpha;
    v->prev_zoom = v->zoom;
    v->prev_pan_x = v->pan_x;
    v->prev_pan_y = v->pan_y;
    // The texture now belongs to the previous slot; without this drop_current would destroy it.
    v->texture = nullptr;
  }
  drop_current(v);
  corva_text_cut(v->path, sizeof v->path, path);
  struct stat st;
  if (stat(v->path, &st) == 0) v->file_size = st.st_size;
  Job* job = new (std::nothrow) Job();
  if (!job) {
    v->failed = true;
    return true;
  }
  corva_text_copy(job->path, sizeof job->path, v->path);
  try {
    std::thread(job_run, job).detach();
  } catch (...) {
    // Starting a thread can throw. No worker then holds the second reference, so the job is
    // deleted directly instead of released.
    delete job;
    v->failed = true;
    return true;
  }
  v->job = job;
  return true;
}

void corva_image_tick(CorvaImage* v, double now) {
  if (!v || !v->job || v->job->done.load() != 1) return;
  Job* job = v->job;
  v->pixels = job->pixels;
  // Ownership moves to the viewer; left set, the release below would free pixels still in use.
  job->pixels = nullptr;
  v->width = job->width;
  v->height = job->height;
  v->has_alpha = job->has_alpha;
  v->failed = job->failed;
  v->job = nullptr;
  job_release(job);
  // Fades count from this time, so draw must be given the same clock.
  v->arrived = now;
  // With an earlier picture the new one cross-fades; without one it dissolves in. A failure drops
  // the earlier picture, so only the message shows.
  if (v->prev_texture) {
    v->blending = !v->failed;
    if (v->failed) drop_previous(v);
  } else {
    v->blending = false;
  }
}

float corva_image_zoom_in(const CorvaImage* v, float w, float h) {
  return v ? effective(v->zoom, v->width, v->height, w, h) : 1;
}

void corva_image_info(const CorvaImage* v, float w, float h, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!v) return;
  char bytes[32];
  size_text(v->file_size, bytes, sizeof bytes);
  // The percentage is the zoom in effect: 4000 x 3000 at fit in 816 x 636 reads "FIT 20%".
  const int pct = static_cast<int>(lroundf(corva_image_zoom_in(v, w, h) * 100));
  snprintf(out, size, "%d X %d   %s   %s%d%%", v->width, v->height, bytes, v->zoom <= 0 ? "FIT " : "", pct);
}

void corva_image_draw(CorvaDraw* d, CorvaImage* v, const CorvaImageStyle* style, float X, float Y, float W, float H,
                      double now) {
  if (!d || !v) return;
  CorvaImageStyle s;
  if (style) s = *style;
  else corva_image_style_default(&s);
  v->last_rect[0] = X;
  v->last_rect[1] = Y;
  v->last_rect[2] = W;
  v->last_rect[3] = H;
  const float area[4] = {X, Y, W, H - kFoot};
  // The old texture belongs to another draw context and its pixels are gone, so it cannot be
  // uploaded again.
  if (v->prev_texture && v->prev_draw != d) drop_previous(v);
  const bool prev_usable = v->prev_texture != nullptr;
  corva_fill_rect(d, X, Y, W, H, s.background);
  corva_hover_zone(v->dragging ? 9 : 1, X, Y, W, H);
  auto draw_previous = [&](float alpha) {
    float r[4], z;
    picture_rect(X, Y, W, H, v->prev_w, v->prev_h, v->prev_zoom, v->prev_pan_x, v->prev_pan_y, r, &z);
    if (alpha <= 0) return;
    if (v->prev_alpha) checkerboard(d, s, r[0], r[1], r[2], r[3], alpha);
    draw_texture(d, v->prev_texture, z, r, alpha);
  };
  if (v->job) {
    // The old picture stays at full strength until the new one is ready, so the pane does not
    // blink.
    if (prev_usable) {
      corva_draw_clip(d, area);
      draw_previous(1);
      corva_draw_clip(d, nullptr);
      corva_pixtext(d, "DECODING", 0, X + 8, Y + H - 13, 1, s.text);
    } else {
      corva_pixtext(d, "DECODING", 0, X + 10, Y + 10, 1, s.text);
    }
    return;
  }
  if (v->failed) {
    corva_pixtext(d, "DECODE FAILED", 0, X + 10, Y + 10, 1, s.text);
    return;
  }
  if (!v->pixels) return;
  // Uploads on the first draw after the tick, or again for a new draw context; the pixels are kept
  // for that.
  if (!v->texture || v->texture_draw != d) {
    corva__tex_destroy(v->texture);
    v->texture = corva__tex_create_bgra(d, v->width, v->height, v->pixels);
    v->texture_draw = v->texture ? d : nullptr;
  }
  if (!v->texture) return;  // tried again next frame
  float r[4], z;
  picture_rect(X, Y, W, H, v->width, v->height, v->zoom, v->pan_x, v->pan_y, r, &z);
  const double t = corva_image_blend(v, now);
  corva_draw_clip(d, area);
  if (prev_usable && v->blending && t < 1) {
    // Smoothed progress. Halfway e is 0.5 while the old picture is still at 1 - 0.25 = 0.75, so
    // less background shows through during the fade.
    const float e = static_cast<float>((3 - 2 * t) * t * t);
    draw_previous(1 - e * e);
    if (v->has_alpha) checkerboard(d, s, r[0], r[1], r[2], r[3], e);
    draw_texture(d, v->texture, z, r, e);
  } else {
    // Only a picture with nothing to fade from dissolves; level 12 means fully drawn and skips the
    // target.
    const int level = (!v->blending && !v->reduce_motion) ? corva_dither_level(now - v->arrived) : 12;
    if (prev_usable) drop_previous(v);
    v->blending = false;
    if (v->has_alpha) checkerboard(d, s, r[0], r[1], r[2], r[3], 1);
    if (level >= 12) {
      draw_texture(d, v->texture, z, r, 1);
    } else {
      const float scale = corva_draw_scale(d);
      const int tw = static_cast<int>(area[2] * scale + 0.5f), th = static_cast<int>(area[3] * scale + 0.5f);
      const float clear[4] = {0, 0, 0, 0};
      if (tw > 0 && th > 0 && corva_target_ensure(d, &v->target, tw, th) == 0 &&
          corva_target_begin(d, &v->target, clear) == 0) {
        // The target's origin is the pane's corner, so the picture's rectangle is shifted by X and
        // Y. The checkerboard beneath is already solid and does not dissolve.
        const float inner[4] = {r[0] - X, r[1] - Y, r[2], r[3]};
        draw_texture(d, v->texture, z, inner, 1);
        corva_target_end(d);
        corva_target_dither(d, &v->target, level, 2);
        corva_target_blit(d, &v->target, X, Y);
      }
    }
  }
  corva_draw_clip(d, nullptr);
  char info[160];
  corva_image_info(v, W, H, info, sizeof info);
  corva_pixtext(d, info, 0, X + 8, Y + H - 13, 1, s.text);
}

bool corva_image_event(CorvaImage* v, const CorvaEvent* ev, float px, float py) {
  if (!v || !ev) return false;
  const float* lr = v->last_rect;
  const bool inside = px >= lr[0] && py >= lr[1] && px < lr[0] + lr[2] && py < lr[1] + lr[3];
  const bool picture = v->pixels != nullptr && !v->job;
  const float z = effective(v->zoom, v->width, v->height, lr[2], lr[3]);
  switch (ev->type) {
    case CORVA_EV_MOVE:
      v->pointer_x = px;
      v->pointer_y = py;
      if (v->dragging && picture) {
        // Screen distance is divided by the zoom because pan is in picture pixels: 30 to the right
        // at zoom 2 lowers it by 15, and the picture follows the pointer.
        v->pan_x = v->pan_at_press[0] - (px - v->press_x) / z;
        v->pan_y = v->pan_at_press[1] - (py - v->press_y) / z;
        return true;
      }
      return false;
    case CORVA_EV_DOWN:
      if (!inside) return false;
      if (ev->button == 1 && picture) {
        if (ev->clicks >= 2) {
          // A double click switches between fit and full size, and ends the drag that its first
          // click began.
          v->zoom = v->zoom <= 0 ? 1 : 0;
          v->pan_x = v->pan_y = 0;
          v->dragging = false;
        } else {
          v->dragging = true;
          v->press_x = px;
          v->press_y = py;
          v->pan_at_press[0] = v->pan_x;
          v->pan_at_press[1] = v->pan_y;
        }
      }
      return true;
    case CORVA_EV_UP:
      // A drag ends even when the button comes up outside the pane.
      if (v->dragging) {
        v->dragging = false;
        return true;
      }
      return inside;
    case CORVA_EV_SCROLL: {
      // Uses the position of the last move event, not px and py.
      const float x = v->pointer_x, y = v->pointer_y;
      const bool in = x >= lr[0] && y >= lr[1] && x < lr[0] + lr[2] && y < lr[1] + lr[3];
      if (!in || !picture) return false;
      float old[4], oz;
      picture_rect(lr[0], lr[1], lr[2], lr[3], v->width, v->height, v->zoom, v->pan_x, v->pan_y, old, &oz);
      // The coarse steps 1.25 and 0.8 undo each other.
      float nz = ev->precise ? oz * powf(1.0025f, ev->dy) : oz * (ev->dy > 0 ? 1.25f : 0.8f);
      nz = nz < 0.05f ? 0.05f : nz > 32 ? 32 : nz;
      // Finds the picture pixel under the pointer, then solves the pan that keeps it there. Width
      // 1000, centre 500, pointer 700 and pan 0 give pixel 700; going from zoom 1 to 2 sets the
      // pan to (1400 + 500 - 1000 - 700) / 2 = 100.
      const float qx = (x - old[0]) / oz, qy = (y - old[1]) / oz;
      const float cx = lr[0] + lr[2] / 2, cy = lr[1] + (lr[3] - kFoot) / 2;
      v->zoom = nz;
      v->pan_x = (qx * nz + cx - v->width * nz / 2 - x) / nz;
      v->pan_y = (qy * nz + cy - v->height * nz / 2 - y) / nz;
      return true;
    }
    default: return false;
  }
}

const char* corva_image_path(const CorvaImage* v) { return v ? v->path : ""; }

bool corva_image_working(const CorvaImage* v, char* buffer, size_t size) {
  const bool working = v && v->job;
  if (buffer && size > 0) corva_text_cut(buffer, size, working ? "DECODING" : "");
  return working;
}

bool corva_image_failed(const CorvaImage* v) { return v && v->failed; }

bool corva_image_size(const CorvaImage* v, int32_t* width, int32_t* height) {
  if (!v || !v->pixels) return false;
  if (width) *width = v->width;
  if (height) *height = v->height;
  return true;
}

// Reports the stored zoom, where 0 stands for fit; corva_image_zoom_in gives the resolved one.
void corva_image_view(const CorvaImage* v, float* zoom, float* pan_x, float* pan_y) {
  if (!v) return;
  if (zoom) *zoom = v->zoom;
  if (pan_x) *pan_x = v->pan_x;
  if (pan_y) *pan_y = v->pan_y;
}

void corva_image_set_view(CorvaImage* v, float zoom, float pan_x, float pan_y) {
  if (!v) return;
  // Same limits as the wheel, with zero and below meaning fit.
  v->zoom = zoom <= 0 ? 0 : zoom < 0.05f ? 0.05f : zoom > 32 ? 32 : zoom;
  v->pan_x = pan_x;
  v->pan_y = pan_y;
}

void corva_image_fit(CorvaImage* v) { corva_image_set_view(v, 0, 0, 0); }

// Linear progress over 0.22 s, so 0.11 s gives 0.5. Reduced motion reports 1 at once, which makes
// the next draw drop the previous picture.
double corva_image_blend(const CorvaImage* v, double now) {
  if (!v || !v->pixels) return 0;
  if (!v->blending || v->reduce_motion) return 1;
  const double t = (now - v->arrived) / 0.22;
  return t < 0 ? 0 : t > 1 ? 1 : t;
}

void corva_image_set_reduce_motion(CorvaImage* v, bool on) {
  if (v) v->reduce_motion = on;
}
