// corva_stage: the stage's model — the two band histories and how rows are pushed into them, the
// beat clock, the slow band weights and the column edges drawn from them, the grid readout, the
// shuffle, the hash and the default style. The drawing is in corva_stage_draw.cpp.
#include "corva_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
constexpr double kSpan = 1000.0;      // 20 Hz .. 20 kHz
constexpr double kPeriod = 0.033;     // push period after init and clear
constexpr int kMaxSource = 32767;     // the band map holds 16-bit bin numbers

// Takes 0xRRGGBB with red in the high byte and sets alpha to 1, so 0x297aff becomes about 0.161,
// 0.478, 1, 1.
void colour(float* out, uint32_t rgb) {
  out[0] = (float)((rgb >> 16) & 0xFF) / 255.0f;
  out[1] = (float)((rgb >> 8) & 0xFF) / 255.0f;
  out[2] = (float)(rgb & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

// Edges are evenly spaced in log frequency, each about 1.035 times the last: edge 0 is 20 Hz, edge
// 100 about 632 Hz, edge 200 is 20 kHz.
double band_edge_hz(int i) { return kLowHz * std::pow(kSpan, (double)i / kCorvaStageBands); }

// Gives each band a half-open range of source bins, taking the bins as log-spaced over lo .. hi. A
// band wholly outside the source keeps 0, 0, an empty range that pushes as silence.
void build_map(CorvaStageHistory* h, int count, float lo, float hi) {
  const double L = std::log((double)hi / lo);
  for (int i = 0; i < kCorvaStageBands; i++) {
    const double fa = band_edge_hz(i), fb = band_edge_hz(i + 1);
    int from = 0, to = 0;
    if (!(lo >= fb || hi <= fa)) {
      // The 0.0001 nudges stop rounding from pulling in a neighbour when an edge falls on a bin
      // boundary. With 200 bins over 20 Hz .. 20 kHz, band 57 gets floor(57.0001) = 57 and
      // ceil(57.9999) = 58, just bin 57.
      from = std::max(0, (int)std::floor(std::log(fa / lo) * count / L + 0.0001));
      to = std::min(count, (int)std::ceil(std::log(fb / lo) * count / L - 0.0001));
      // A range can come out empty, as when a band starts within 0.0001 bin of the source's top;
      // it then gets one bin inside the layout.
      if (from >= to) {
        from = std::min(from, count - 1);
        to = from + 1;
      }
    }
    h->map_from[i] = (int16_t)from;
    h->map_to[i] = (int16_t)to;
  }
  h->map_count = count;
  h->map_lo_hz = lo;
  h->map_hi_hz = hi;
}

// Takes an absolute push number, not a slot: row 100 lies in slot 4. The caller must know the row
// is still held, or it reads a newer one.
const float* ring_row(const CorvaStageHistory& h, uint64_t number) { return h.rows[number % kCorvaStageRows]; }

}  // namespace

// --- style, lifetime ---------------------------------------------------------------------------------

void corva_stage_style_default(CorvaStageStyle* style) {
  if (!style) return;
  colour(style->surface, 0x18181a);
  colour(style->wall, 0xbec1c6);
  colour(style->corridor_top, 0x0fc7b8);
  colour(style->corridor_bottom, 0xdb0d3d);
  colour(style->sky_first, 0x297aff);
  colour(style->sky_second, 0x3357b8);
  colour(style->floor, 0xff242e);
  colour(style->spotlight, 0xfff2d6);
  style->beam = 0.12f;
  style->beam_chance = 0.3f;
  style->sky_alpha = 150.0f / 255.0f;
  style->block_density = 0.24f;
  style->split_lo_hz = 200.0f;
  style->split_hi_hz = 3000.0f;
}

void corva_stage_init(CorvaStage* stage) {
  if (!stage) return;
  // This overwrites the sky target without releasing it, so a stage that has drawn must go through
  // corva_stage_free first.
  memset(stage, 0, sizeof *stage);
  for (auto& h : stage->hist) {
    h.period = kPeriod;
    // A push has at least one value, so -1 matches no layout and the first push builds the map.
    h.map_count = -1;
  }
  // Even columns until the first weighing.
  CorvaStageStyle style;
  corva_stage_style_default(&style);
  for (auto& h : stage->hist) {
    const int lo = corva_stage_band_of_hz(style.split_lo_hz), hi = corva_stage_band_of_hz(style.split_hi_hz);
    corva_stage_edges(h.weights, 0, lo, h.edges[0]);
    corva_stage_edges(h.weights, lo, hi, h.edges[1]);
    corva_stage_edges(h.weights, hi, kCorvaStageBands, h.edges[2]);
  }
}

void corva_stage_free(CorvaStage* stage) {
  if (stage) corva_target_free(&stage->sky);
}

void corva_stage_clear(CorvaStage* stage, int history) {
  if (!stage || history < 0 || history > 1) return;
  // Weights, edges and the band map survive a clear; only the rows, their numbering and the push
  // timing start over.
  CorvaStageHistory& h = stage->hist[history];
  memset(h.rows, 0, sizeof h.rows);
  h.count = 0;
  h.filled = 0;
  h.last_push = 0;
  h.period = kPeriod;
  if (history == 1) {
    memset(stage->sky_rows, 0, sizeof stage->sky_rows);
    memset(stage->sky_acc, 0, sizeof stage->sky_acc);
    stage->sky_acc_n = 0;
    stage->sky_pushed = 0;
    // Must go back together with count, since the drawing spots new rows by comparing the two.
    stage->sky_seen = 0;
    stage->sky_slot = 0;
  }
}

// --- pushing and reading ---------------------------------------------------------------------------

void corva_stage_push(CorvaStage* stage, int history, const float* values, int count, float lo_hz, float hi_hz,
                      double time) {
  if (!stage || history < 0 || history > 1 || !values || count < 1) return;
  // Bins past the map's reach are left out rather than wrapped.
  count = std::min(count, kMaxSource);
  // The negated tests also catch NaN limits.
  if (!(hi_hz > lo_hz) || !(lo_hz > 0.0f)) {
    lo_hz = (float)kLowHz;
    hi_hz = (float)kHighHz;
  }
  CorvaStageHistory& h = stage->hist[history];
  if (count != h.map_count || lo_hz != h.map_lo_hz || hi_hz != h.map_hi_hz) build_map(&h, count, lo_hz, hi_hz);

  float* row = h.rows[h.count % kCorvaStageRows];
  for (int i = 0; i < kCorvaStageBands; i++) {
    float v = 0.0f;
    // The loudest bin wins, so a narrow peak isn't averaged away. Starting at 0 and testing with >
    // drops negative and NaN values.
    for (int k = h.map_from[i]; k < h.map_to[i]; k++)
      if (values[k] > v) v = values[k];
    row[i] = std::min(v, 1.0f);
  }
  if (h.count == 0) {
    h.last_push = time;
  } else {
    const double dt = time - h.last_push;
    // Bursts and pauses leave the period alone. A gap of 0.043 s after 0.033 gives 0.7 * 0.033 +
    // 0.3 * 0.043 = 0.036.
    if (dt > 0.005 && dt < 0.5) h.period = 0.7 * h.period + 0.3 * dt;
    h.last_push = time;
  }
  h.count++;
  if (h.filled < kCorvaStageRows) h.filled++;
}

const float* corva_stage_row(const CorvaStage* stage, int history, int age) {
  if (!stage || history < 0 || history > 1 || age < 0) return nullptr;
  const CorvaStageHistory& h = stage->hist[history];
  if (age >= h.filled) return nullptr;
  return ring_row(h, h.count - 1 - (uint64_t)age);
}

// --- clock -------------------------------------------------------------------------------------------

void corva_stage_set_clock(CorvaStage* stage, double position, float bpm, double zero) {
  if (!stage) return;
  stage->clock_pos = position;
  stage->clock_bpm = bpm > 0.0f ? bpm : 0.0f;
  stage->clock_zero = zero;
}

// Without a tempo, beats last half a second and clock_zero is ignored. At 120 bpm, 1.3 s past zero
// is 2.6 beats: index 2, phase 0.3 s.
int64_t corva_stage_beat(const CorvaStage* stage, double* phase, double* period) {
  double p = 0.5, b = 0.0;
  if (stage) {
    if (stage->clock_bpm > 0.0f) {
      p = 60.0 / stage->clock_bpm;
      b = (stage->clock_pos - stage->clock_zero) / p;
    } else {
      b = stage->clock_pos / p;
    }
  }
  // Floor, not truncation, keeps the phase from going negative before beat zero: -0.4 beats is
  // beat -1, 0.6 of the way in.
  const double whole = std::floor(b);
  if (phase) *phase = (b - whole) * p;
  if (period) *period = p;
  return (int64_t)whole;
}

bool corva_stage_ready(const CorvaStage* stage) { return stage && stage->hist[1].filled > 3; }

// A Fisher-Yates shuffle of 0 .. n-1: each number appears once, and the same seed gives the same
// order.
void corva_stage_deal(uint32_t seed, int32_t* values, int n) {
  if (!values || n < 1) return;
  for (int i = 0; i < n; i++) values[i] = i;
  uint32_t d = seed * 0x9E3779B1u + 0x9E3779B9u;
  for (int i = n; i >= 2; i--) {
    d = d * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly, so they are shifted out.
    const int j = (int)((d >> 8) % (uint32_t)i);
    std::swap(values[i - 1], values[j]);
  }
}

// --- pieces the drawing shares ------------------------------------------------------------------------

float corva_stage_hash(uint32_t u) {
  u ^= u >> 13;
  u *= 1274126177u;
  // Folding the two halves together gives 0 .. 65535, so both 0 and exactly 1 can come out.
  return (float)((u & 0xFFFFu) ^ (u >> 16)) / 65535.0f;
}

int corva_stage_band_of_hz(float hz) {
  if (!(hz > 0.0f)) return 0;
  // 200 Hz gives 66.67 and so boundary 67; 3000 Hz gives 145.07 and so 145.
  const double x = std::log((double)hz / kLowHz) * kCorvaStageBands / std::log(kSpan);
  const double b = std::floor(x + 0.5);
  return (int)std::clamp(b, 0.0, (double)kCorvaStageBands);
}

void corva_stage_edges(const float* weights, int first, int end, int32_t* e) {
  const int n = end - first;
  // With too few bands some columns are empty: 5 bands from 10 give edges 10, 10, 10, 10, 11 and
  // so on. This also keeps n = 0 away from the division below.
  if (n <= kCorvaStageColumns) {
    for (int k = 0; k <= kCorvaStageColumns; k++) e[k] = first + (k * n) / kCorvaStageColumns;
    return;
  }
  double mean = 0.0;
  for (int i = first; i < end; i++) mean += weights[i];
  mean /= n;
  double total = 0.0;
  // Half the mean on top of each weight keeps quiet bands from being squeezed into a few columns,
  // and the tiny constant keeps the total above 0 when all weights are 0.
  for (int i = first; i < end; i++) total += weights[i] + mean / 2 + 0.000001;
  e[0] = first;
  int k = 1;
  double sum = 0.0;
  for (int i = first; i < end && k < kCorvaStageColumns; i++) {
    sum += weights[i] + mean / 2 + 0.000001;
    // The running sum is compared with a hair of slack, so equal weights give equal columns
    // whatever the rounding of the sum.
    while (k < kCorvaStageColumns && sum >= k * total / kCorvaStageColumns * (1.0 - 1e-9)) {
      // Edges strictly rise, and the upper limit leaves a band for each later column: with bands 0
      // .. 67, e[1] is at most 48. One heavy band may pass several targets; the columns after it
      // then take one band each.
      e[k] = std::min(std::max(e[k - 1], i) + 1, end + k - kCorvaStageColumns);
      k++;
    }
  }
  for (; k < kCorvaStageColumns; k++) e[k] = e[k - 1] + 1;
  e[kCorvaStageColumns] = end;
}

void corva_stage_weigh(CorvaStageHistory* h, double time, const CorvaStageStyle* style) {
  if (!h) return;
  CorvaStageStyle fallback;
  if (!style) {
    corva_stage_style_default(&fallback);
    style = &fallback;
  }
  // The first weighing has no step to measure, so it only notes the time and recomputes the edges.
  const double dt = h->last_weigh > 0.0 ? time - h->last_weigh : 0.0;
  h->last_weigh = time;
  if (h->filled > 0 && dt > 0.0) {
    // The weights follow with a time constant of 90 seconds. Capping the step at 0.25 s keeps one
    // row from counting for a whole pause.
    const float c = (float)(std::min(dt, 0.25) / 90.0);
    const float* newest = ring_row(*h, h->count - 1);
    for (int i = 0; i < kCorvaStageBands; i++) {
      const float s = newest[i] > 0.02f ? std::sqrt(newest[i]) : 0.0f;
      h->weights[i] += (s - h->weights[i]) * c;
    }
  }
  const int lo = corva_stage_band_of_hz(style->split_lo_hz);
  // Reversed split frequencies would give the middle group a negative size; this makes it empty
  // instead.
  const int hi = std::max(lo, corva_stage_band_of_hz(style->split_hi_hz));
  corva_stage_edges(h->weights, 0, lo, h->edges[0]);
  corva_stage_edges(h->weights, lo, hi, h->edges[1]);
  corva_stage_edges(h->weights, hi, kCorvaStageBands, h->edges[2]);
}

bool corva_stage_grid(const CorvaStageHistory* h, uint64_t pair, const int32_t* edges, float* out) {
  // Cleared before the checks, so the caller gets zeros even when the result is false.
  for (int c = 0; c < kCorvaStageColumns; c++) out[c] = 0.0f;
  if (!h || !edges) return false;
  bool found = false;
  // Pairs are fixed by absolute row number, so pair 5 is rows 10 and 11 however many follow, and
  // its shapes don't flicker as rows arrive.
  for (uint64_t n = 2 * pair; n <= 2 * pair + 1; n++) {
    // The first test must come first: it keeps the unsigned subtraction from wrapping.
    if (n >= h->count || h->count - 1 - n >= (uint64_t)h->filled) continue;
    found = true;
    const float* row = ring_row(*h, n);
    for (int c = 0; c < kCorvaStageColumns; c++) {
      // Clamping keeps reads inside the row whatever the edges hold; an empty column stays 0.
      const int from = std::clamp(edges[c], 0, kCorvaStageBands);
      const int to = std::clamp(edges[c + 1], from, kCorvaStageBands);
      for (int b = from; b < to; b++) out[c] = std::max(out[c], row[b]);
    }
  }
  return found;
}
