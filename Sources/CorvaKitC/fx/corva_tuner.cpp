// corva_tuner: the pitch tuner. The audio thread owns the anti-alias filter, the decimation count
// and the writing side of the ring; it publishes each block's samples with one release store of
// the free-running `written` counter. The main thread owns everything else: the window, the
// analysis, the shown note and the drawing. Ring slots are read and written as relaxed atomics,
// so a tick that races an overrun reads old or new samples, never torn ones.
#include "corva_tuner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_biquad.h"
#include "corva_draw.h"
#include "corva_fx_util.h"
#include "corva_fxrack_params.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Setup and setters
// [SECTION] Feed
// [SECTION] Analysis
// [SECTION] Tick
// [SECTION] Note
// [SECTION] Pointer
// [SECTION] Drawing

namespace {

constexpr const CorvaRackParam& kA4 = corva_rack_param(CORVA_RACK_A4);  // the reference's row
constexpr float kDefaultA4 = kA4.def;
constexpr float kMinA4 = kA4.min, kMaxA4 = kA4.max;
constexpr double kAnalysisRate = 12000.0;  // decimate toward this rate
constexpr double kAntiAliasShare = 0.35;   // anti-alias corner as a share of the input rate / decim
constexpr double kAntiAliasQ = M_SQRT1_2;  // Butterworth
constexpr float kInputLimit = 8.0f;
constexpr float kRestDb = -120.0f;
constexpr float kFallDbPerSecond = 300.0f;
constexpr uint32_t kMinNew = 512;          // new samples that make an analysis worth it
constexpr uint32_t kOverrun = 8129;        // this many unread samples: take only the newest window
// The ring is indexed by the free-running 32-bit write count modulo its size, which stays
// continuous across the count's wrap only when that size divides 2^32.
static_assert(kCorvaTunerRing > 0 && (kCorvaTunerRing & (kCorvaTunerRing - 1)) == 0,
              "the tuner ring's size divides 2^32");
constexpr float kAcceptDb = -55.0f;
constexpr float kAcceptClarity = 0.9f;
constexpr float kLowestHz = 30.0f, kHighestHz = 1200.0f;
constexpr double kPitchHoldSeconds = 0.4;
constexpr float kInTuneCents = 3.0f;
constexpr double kInTuneSeconds = 0.15;
constexpr int kMaxLobes = 64;
constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Theme slots the row reads.
constexpr int kPanel = 1, kAccent = 2, kDim = 6, kInk = 7, kInTune = 11;

double usable_rate(double rate) { return rate > 1000.0 ? rate : 48000.0; }

void set_name(char* out, const char* name) {
  std::snprintf(out, 4, "%s", name);
}

void no_note(CorvaTuner* t) {
  t->note = -1;
  t->cents = 0.0f;
  t->octave = 0;
  set_name(t->name, "--");
}

// The anti-alias filter over a group of `decim` samples. Its state (s1, s2) steps as
// s' = A s + B x with A = [[-a1, 1], [-a2, 0]] and B = [b1 - a1 b0, b2 - a2 b0], and y = s1 + b0 x.
// Over a group x0..x(D-1): the state after it is A^D s + sum A^(D-1-k) B xk, and the kept output
// (the group's last) is the first row of A^(D-1) s + sum over k < D-1 of the first row of
// A^(D-2-k) B xk, + b0 x(D-1). Worked out in double from the float coefficients.
void group_weights(CorvaTuner* t) {
  const int d = t->decim;
  t->group = 0;
  if (d < 2 || d > kCorvaTunerGroupMax) return;
  const double b0 = t->aa[0], b1 = t->aa[1], b2 = t->aa[2], a1 = t->aa[3], a2 = t->aa[4];
  const double B[2] = {b1 - a1 * b0, b2 - a2 * b0};
  // pow[j] = A^j, j = 0..d.
  double pow[kCorvaTunerGroupMax + 1][2][2];
  pow[0][0][0] = 1, pow[0][0][1] = 0, pow[0][1][0] = 0, pow[0][1][1] = 1;
  for (int j = 1; j <= d; ++j) {
    const double(&p)[2][2] = pow[j - 1];
    // A^j = A^(j-1) A
    pow[j][0][0] = p[0][0] * -a1 + p[0][1] * -a2;
    pow[j][0][1] = p[0][0];
    pow[j][1][0] = p[1][0] * -a1 + p[1][1] * -a2;
    pow[j][1][1] = p[1][0];
  }
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) t->group_state[r][c] = (float)pow[d][r][c];
  t->group_out_state[0] = (float)pow[d - 1][0][0];
  t->group_out_state[1] = (float)pow[d - 1][0][1];
  for (int k = 0; k < d; ++k) {
    const double(&g)[2][2] = pow[d - 1 - k];
    t->group_state_taps[0][k] = (float)(g[0][0] * B[0] + g[0][1] * B[1]);
    t->group_state_taps[1][k] = (float)(g[1][0] * B[0] + g[1][1] * B[1]);
    if (k < d - 1) {
      const double(&h)[2][2] = pow[d - 2 - k];
      t->group_out_taps[k] = (float)(h[0][0] * B[0] + h[0][1] * B[1]);
    } else {
      t->group_out_taps[k] = (float)b0;
    }
  }
  t->group = d;
}

// One input sample as the tuner takes it: the channels' mean, NaN as silence, clamped.
inline float tuner_input(const float* left, const float* right, int i) {
  const float x = right ? (left[i] + right[i]) * 0.5f : left[i];
  return std::isnan(x) ? 0.0f : std::clamp(x, -kInputLimit, kInputLimit);
}

// Whole decimation groups of x[i..m) through the anti-alias filter, each kept output stored in the
// ring; returns where the groups ended. D is the group length, or 0 for the tuner's own.
template <int D>
int feed_groups(CorvaTuner* t, float* s, const float* x, int i, int m, uint32_t* w) {
  const int d = D > 0 ? D : t->group;
  for (; i + d <= m; i += d) {
    // The inputs' share first: only the state's share waits on the group before.
    float y = 0.0f, s1 = 0.0f, s2 = 0.0f;
    for (int k = 0; k < d; ++k) {
      y += t->group_out_taps[k] * x[i + k];
      s1 += t->group_state_taps[0][k] * x[i + k];
      s2 += t->group_state_taps[1][k] * x[i + k];
    }
    y += t->group_out_state[0] * s[0] + t->group_out_state[1] * s[1];
    s1 += t->group_state[0][0] * s[0] + t->group_state[0][1] * s[1];
    s2 += t->group_state[1][0] * s[0] + t->group_state[1][1] * s[1];
    s[0] = s1;
    s[1] = s2;
    corva_fx_store(t->ring[*w % kCorvaTunerRing], y);
    ++*w;
  }
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Setup and setters
// ---------------------------------------------------------------------------------------------

void corva_tuner_init(CorvaTuner* t, double rate) {
  if (!t) return;
  std::memset(t, 0, sizeof *t);
  t->a4 = kDefaultA4;
  t->on = 1;
  t->level_db = kRestDb;
  no_note(t);
  t->rate = usable_rate(rate);
  t->decim = std::max(1, (int)std::floor(t->rate / kAnalysisRate + 0.5));
  corva_biquad_lowpass<double>(t->aa, t->rate, kAntiAliasShare * t->rate / t->decim, kAntiAliasQ);
  group_weights(t);
}

void corva_tuner_set_on(CorvaTuner* t, int on) {
  if (!t) return;
  if (on && !corva_fx_load(t->on)) {
    // Back on: the analysis starts from the samples fed from now on, not from what the ring held
    // when it stopped.
    t->taken = std::atomic_ref<uint32_t>(t->written).load(std::memory_order_acquire);
    t->filled = 0;
    t->hits = 0;
  }
  corva_fx_store(t->on, (int32_t)(on != 0));
}

bool corva_tuner_set_a4(CorvaTuner* t, float hz) {
  if (!t || !std::isfinite(hz)) return false;
  t->a4 = std::clamp(hz, kMinA4, kMaxA4);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Feed
// ---------------------------------------------------------------------------------------------

void corva_tuner_feed(CorvaTuner* t, const float* left, const float* right, int n, double rate) {
  if (!t || !left || n <= 0 || !corva_fx_load(t->on)) return;
  if (rate > 0.0 && rate != corva_fx_load(t->rate)) return;
  CorvaDenormalGuard denormals;
  std::atomic_ref<uint32_t> written(t->written);
  uint32_t w = written.load(std::memory_order_relaxed);  // only this thread writes it
  float s[2] = {t->aa_s1, t->aa_s2};
  // The block in short runs: the runs' inputs taken first (the mean, NaN as silence, the clamp:
  // work the processor does a vector at a time), then one sample at a time up to the start of a
  // decimation group, whole groups (one short dependency chain a group instead of one a sample),
  // and the rest one at a time.
  constexpr int kRun = 64;
  float x[kRun];
  auto step = [&](float in) {
    const float y = corva_biquad_step(t->aa, s, in);
    if (++t->decim_count >= t->decim) {
      t->decim_count = 0;
      corva_fx_store(t->ring[w % kCorvaTunerRing], y);
      ++w;
    }
  };
  const int d = t->group;
  for (int at = 0; at < n; at += kRun) {
    const int m = std::min(kRun, n - at);
    for (int k = 0; k < m; ++k) x[k] = tuner_input(left, right, at + k);
    int i = 0;
    if (d > 0) {
      while (i < m && t->decim_count != 0) step(x[i++]);
      switch (d) {  // the common decimations with their group length known to the compiler
        case 4: i = feed_groups<4>(t, s, x, i, m, &w); break;
        case 2: i = feed_groups<2>(t, s, x, i, m, &w); break;
        case 8: i = feed_groups<8>(t, s, x, i, m, &w); break;
        default: i = feed_groups<0>(t, s, x, i, m, &w); break;
      }
    }
    while (i < m) step(x[i++]);
  }
  t->aa_s1 = corva_fx_settle(s[0]);
  t->aa_s2 = corva_fx_settle(s[1]);
  written.store(w, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Analysis
// ---------------------------------------------------------------------------------------------

bool corva_tuner_analyse(const float* s, int n, float* out_hz, float* out_clarity, double rate) {
  if (out_hz) *out_hz = 0.0f;
  if (out_clarity) *out_clarity = 0.0f;
  if (!(rate > 0.0) || !s || n < 64 || n > kCorvaTunerWindow) return false;
  const int lo = std::max(2, (int)std::floor(rate / kHighestHz));
  const int hi = std::min(n / 2, (int)std::floor(rate / kLowestHz));
  if (hi <= lo + 2) return false;
  const int W = n - hi;

  double sq[kCorvaTunerWindow + 1];  // prefix sums of squares
  sq[0] = 0.0;
  for (int i = 0; i < n; ++i) sq[i + 1] = sq[i] + (double)s[i] * s[i];
  if (sq[W] < 1e-12) return false;  // silence

  double nsdf[kCorvaTunerWindow / 2 + 1];
  nsdf[0] = 1.0;
  for (int k = 1; k <= hi; ++k) {
    double r = 0.0;
    for (int i = 0; i < W; ++i) r += (double)s[i] * s[i + k];
    const double m = sq[W] + sq[W + k] - sq[k];
    nsdf[k] = m > 1e-12 ? 2.0 * r / m : 0.0;
  }

  int start = 1;
  while (start <= hi && nsdf[start] > 0.0) ++start;
  if (start > hi) return false;

  // Every positive lobe after the first zero crossing offers its maximum.
  double lobe_value[kMaxLobes];
  int lobe_lag[kMaxLobes];
  int lobes = 0;
  double best = 0.0;
  int best_lag = -1;
  for (int k = start; k <= hi + 1; ++k) {
    const bool inside = k <= hi && nsdf[k] > 0.0;
    if (inside) {
      if (best_lag < 0 || nsdf[k] > best) {
        best = nsdf[k];
        best_lag = k;
      }
      continue;
    }
    if (best_lag >= 0) {
      if (best_lag >= lo && lobes < kMaxLobes) {
        lobe_value[lobes] = best;
        lobe_lag[lobes] = best_lag;
        ++lobes;
      }
      best_lag = -1;
    }
  }
  if (lobes == 0) return false;
  double largest = 0.0;
  for (int i = 0; i < lobes; ++i) largest = std::max(largest, lobe_value[i]);
  int pick = 0;
  while (lobe_value[pick] < 0.9 * largest) ++pick;

  double lag = lobe_lag[pick], peak = lobe_value[pick];
  const int L = lobe_lag[pick];
  if (L >= 2 && L < hi) {
    const double y0 = nsdf[L - 1], y1 = nsdf[L], y2 = nsdf[L + 1];
    const double c = y0 - 2.0 * y1 + y2;
    if (c < 0.0) {
      const double delta = 0.5 * (y0 - y2) / c;
      peak += -0.25 * (y0 - y2) * delta;
      lag += delta;
    }
  }
  if (peak < 0.5 || !(lag > 0.0)) return false;
  if (out_hz) *out_hz = (float)(rate / lag);
  if (out_clarity) *out_clarity = (float)std::min(1.0, peak);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tick
// ---------------------------------------------------------------------------------------------

namespace {

// Takes the new samples into the window; returns how many it took and their peak.
int take_new(CorvaTuner* t, uint32_t w, uint32_t d, float* peak) {
  const int k = d >= kOverrun ? kCorvaTunerWindow : (int)std::min<uint32_t>(d, kCorvaTunerWindow);
  if (k < kCorvaTunerWindow)
    std::memmove(t->window, t->window + k, sizeof(float) * (size_t)(kCorvaTunerWindow - k));
  float p = 0.0f;
  const uint32_t first = w - (uint32_t)k;
  for (int i = 0; i < k; ++i) {
    const float v = corva_fx_load(t->ring[(first + (uint32_t)i) % kCorvaTunerRing]);
    t->window[kCorvaTunerWindow - k + i] = v;
    p = std::max(p, std::fabs(v));
  }
  *peak = p;
  return k;
}

float median3(const float* h) {
  return std::max(std::min(h[0], h[1]), std::min(std::max(h[0], h[1]), h[2]));
}

void analyse_new(CorvaTuner* t, uint32_t w, uint32_t d, double now, double dt) {
  float p = 0.0f;
  const int k = take_new(t, w, d, &p);
  t->taken = w;
  t->filled = std::min(t->filled + k, kCorvaTunerWindow);
  const float level = p > 1e-6f ? 20.0f * std::log10(p) : kRestDb;
  const double fall_dt = (dt < 0.0 || dt > 1.0) ? 0.0 : dt;
  t->level_db = std::max(level, t->level_db - kFallDbPerSecond * (float)fall_dt);

  float hz = 0.0f, clarity = 0.0f;
  if (t->filled < kCorvaTunerWindow || !corva_tuner_analyse(t->window, kCorvaTunerWindow, &hz, &clarity,
                                                            t->rate / t->decim)) {
    t->clarity = 0.0f;
    return;
  }
  t->clarity = clarity;
  if (level > kAcceptDb && clarity >= kAcceptClarity && hz >= kLowestHz && hz <= kHighestHz) {
    t->history[2] = t->history[1];
    t->history[1] = t->history[0];
    t->history[0] = hz;
    t->hits = std::min(t->hits + 1, 3);
    t->pitch_hz = t->hits >= 3 ? median3(t->history) : hz;
    t->last_pitch_time = now;
  }
}

}  // namespace

void corva_tuner_tick(CorvaTuner* t, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!t) return;
  const double dt = t->last_tick == 0.0 ? 0.0 : now - t->last_tick;
  t->last_tick = now;
  const uint32_t w = std::atomic_ref<uint32_t>(t->written).load(std::memory_order_acquire);
  if (!corva_fx_load(t->on)) {
    t->taken = w;
    t->pitch_hz = 0.0f;
    no_note(t);
    t->in_tune = 0;
    t->tune_since = 0.0;
    t->filled = 0;
    t->hits = 0;
    return;
  }
  const uint32_t d = w - t->taken;  // unsigned: right across the counter's wrap
  if (d >= kMinNew) analyse_new(t, w, d, now, dt);
  if (t->pitch_hz > 0.0f && now - t->last_pitch_time > kPitchHoldSeconds) {
    t->pitch_hz = 0.0f;
    t->hits = 0;
  }
  int note = -1, octave = 0;
  float cents = 0.0f;
  corva_tuner_note(&note, &cents, t->name, &octave, t->pitch_hz, t->a4);
  t->note = note;
  t->cents = cents;
  t->octave = octave;
  if (note >= 0 && std::fabs(cents) <= kInTuneCents) {
    if (t->tune_since == 0.0) t->tune_since = now;
  } else {
    t->tune_since = 0.0;
  }
  t->in_tune = t->tune_since > 0.0 && now - t->tune_since >= kInTuneSeconds;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Note
// ---------------------------------------------------------------------------------------------

void corva_tuner_note(int* note_out, float* cents_out, char* name_out, int* octave_out, float hz, float a4) {
  int note = -1, octave = 0;
  float cents = 0.0f;
  const char* name = "--";
  if (hz > 0.0f && a4 > 0.0f && std::isfinite(hz) && std::isfinite(a4)) {
    const double m = 69.0 + 12.0 * std::log2((double)hz / a4);
    const double nearest = std::floor(m + 0.5);
    if (nearest >= -1e6 && nearest <= 1e6) {
      note = (int)nearest;
      cents = (float)((m - nearest) * 100.0);
      int index = note % 12;
      if (index < 0) index += 12;
      name = kNames[index];
      octave = (note - index) / 12 - 1;
    }
  }
  if (note_out) *note_out = note;
  if (cents_out) *cents_out = cents;
  if (name_out) set_name(name_out, name);
  if (octave_out) *octave_out = octave;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer
// ---------------------------------------------------------------------------------------------

namespace {

bool in_a4_box(const CorvaTuner* t, float x, float y) {
  const float* b = t->a4_box;
  return b[2] > 0.0f && x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3];
}

}  // namespace

bool corva_tuner_wheel(CorvaTuner* t, float x, float y, float delta) {
  if (!t || !in_a4_box(t, x, y) || !(delta != 0.0f) || std::isnan(delta)) return false;
  const float whole = std::isfinite(t->a4) ? std::round(t->a4) : kDefaultA4;
  t->a4 = std::clamp(whole + (delta > 0.0f ? kA4.step : -kA4.step), kMinA4, kMaxA4);
  return true;
}

bool corva_tuner_press(CorvaTuner* t, int clicks, float x, float y) {
  if (!t || !in_a4_box(t, x, y)) return false;
  if (clicks > 1) t->a4 = kDefaultA4;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kNameX = 8.0f;
constexpr float kScaleX = 56.0f;
constexpr float kCentsW = 34.0f, kHzW = 62.0f, kA4W = 50.0f, kMargins = 12.0f;
constexpr float kScaleReserve = kScaleX + kCentsW + kHzW + kA4W + kMargins;  // 214
constexpr float kMinScale = 40.0f;
constexpr float kNeedleRate = 14.0f;  // per second
constexpr float kOffAlpha = 0.45f;
constexpr float kTickAlpha = 0.7f;

void color_of(float* out, int slot, float alpha) {
  const float* c = corva_theme()->c[slot];
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  out[3] = c[3] * alpha;
}

}  // namespace

void corva_tuner_draw(CorvaDraw* draw, CorvaTuner* t, bool reduce_motion, float x, float y, float w, float h,
                      float dt) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!t) return;
  const bool on = corva_fx_load(t->on) != 0;
  const bool known = on && t->note >= 0;
  const float text_alpha = on ? 1.0f : kOffAlpha;
  float col[4];

  color_of(col, kPanel, 1.0f);
  corva_fill_rect(draw, x, y, w, h, col);

  const float big_y = y + std::floor((h - 14.0f) * 0.5f);
  const float small_y = y + std::floor((h - 7.0f) * 0.5f);
  if (!on) {
    color_of(col, kDim, text_alpha);
    corva_pixtext(draw, "OFF", 0, x + kNameX, big_y, 2.0f, col);
  } else {
    color_of(col, known ? kAccent : kDim, text_alpha);
    const float name_w = corva_pixtext(draw, t->name, 0, x + kNameX, big_y, 2.0f, col);
    if (known) {
      char oct[12];
      std::snprintf(oct, sizeof oct, "%d", t->octave);
      corva_pixtext(draw, oct, 0, x + kNameX + name_w + 2.0f, big_y + 7.0f, 1.0f, col);
    }
  }

  const float target = known ? t->cents : 0.0f;
  if (reduce_motion || !std::isfinite(t->needle)) {
    t->needle = target;
  } else {
    const float share = std::clamp(kNeedleRate * (std::isfinite(dt) ? dt : 0.0f), 0.0f, 1.0f);
    t->needle += (target - t->needle) * share;
  }

  const float scale_w = w - kScaleReserve;
  if (scale_w > kMinScale) {
    const float sx = x + kScaleX, mid = y + std::floor(h * 0.5f);
    const float half = scale_w * 0.5f, centre = sx + half;
    color_of(col, kDim, text_alpha * kTickAlpha);
    corva_fill_rect(draw, sx, mid, scale_w, 1.0f, col);
    for (int i = 0; i <= 10; ++i) {
      const float tick_h = i == 5 ? 12.0f : (i == 0 || i == 10) ? 8.0f : 4.0f;
      const float tx = std::floor(sx + scale_w * (float)i / 10.0f);
      float tc[4];
      color_of(tc, (i == 5 && t->in_tune) ? kInTune : kDim, text_alpha * kTickAlpha);
      corva_fill_rect(draw, std::min(tx, sx + scale_w - 1.0f), mid - std::floor(tick_h * 0.5f), 1.0f, tick_h, tc);
    }
    if (known) {
      const float nx = centre + std::clamp(t->needle, -50.0f, 50.0f) / 50.0f * half;
      color_of(col, t->in_tune ? kInTune : kAccent, text_alpha);
      corva_fill_rect(draw, std::floor(nx - 1.0f), mid - 7.0f, 2.0f, 14.0f, col);
    }
  }

  const float a4_x = x + w - 6.0f - kA4W;
  const float hz_x = a4_x - kHzW;
  const float cents_x = hz_x - kCentsW;
  char buf[32];
  color_of(col, kInk, text_alpha);
  if (known) {
    std::snprintf(buf, sizeof buf, "%+d", (int)std::lround(t->cents));
    corva_pixtext(draw, buf, 1, cents_x + kCentsW * 0.5f, small_y, 1.0f, col);
    std::snprintf(buf, sizeof buf, "%.1f HZ", (double)t->pitch_hz);
    corva_pixtext(draw, buf, 2, hz_x + kHzW, small_y, 1.0f, col);
  } else {
    color_of(col, kDim, text_alpha);
    corva_pixtext(draw, "--", 1, cents_x + kCentsW * 0.5f, small_y, 1.0f, col);
  }
  std::snprintf(buf, sizeof buf, "A4 %d", (int)std::lround(std::isfinite(t->a4) ? t->a4 : kDefaultA4));
  color_of(col, kInk, text_alpha);
  corva_pixtext(draw, buf, 1, a4_x + kA4W * 0.5f, small_y, 1.0f, col);
  t->a4_box[0] = a4_x;
  t->a4_box[1] = y;
  t->a4_box[2] = kA4W;
  t->a4_box[3] = h;
  if (on) corva_hover_zone(CORVA_HOVER_CLICK, a4_x, y, kA4W, h);
}
