// corva_limiter: the look-ahead peak limiter. The audio thread owns the delay lines, the gain plan,
// the gain and the crossfade; `on` and `ceiling_db` are read once per block and `meter_db` and
// `latency` published once per block, all through relaxed atomics, so no lock is needed.
#include "corva_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

namespace {

constexpr const CorvaRackParam& kCeilingDb = corva_rack_param(CORVA_RACK_LIMIT_DB);  // the ceiling's row
constexpr float kCeilingMaxDb = kCeilingDb.max;
constexpr float kCeilingMinDb = kCeilingDb.min;
constexpr float kDefaultCeilingDb = kCeilingDb.def;
constexpr float kDefaultCeiling = 0.8912509f;  // -1 dB
constexpr double kReleaseSeconds = 0.06;
constexpr double kMeterSeconds = 0.3;
constexpr double kFadeSeconds = 0.01;
constexpr float kInputLimit = 8.0f;

double usable_rate(double rate) { return rate > 1000.0 ? rate : 48000.0; }

void set_rate(CorvaLimit* lim, double rate) {
  lim->rate = rate;
  lim->release_k = (float)(1.0 - std::exp(-1.0 / (kReleaseSeconds * rate)));
  lim->mix_step = (float)(1.0 / (kFadeSeconds * rate));
}

void clean_delay(CorvaLimit* lim) {
  std::memset(lim->delay_l, 0, sizeof lim->delay_l);
  std::memset(lim->delay_r, 0, sizeof lim->delay_r);
  std::fill(std::begin(lim->plan), std::end(lim->plan), 1.0f);
  lim->pos = 0;
  lim->gain = 1.0f;
}

// The meter takes a deeper reduction at once and otherwise relaxes toward 0 dB.
void meter(CorvaLimit* lim, float reduction_db, int n) {
  float m = corva_fx_load(lim->meter_db);
  if (m == 0.0f && reduction_db >= 0.0f) return;  // resting at 0 dB
  if (m > reduction_db) {
    m = reduction_db;
  } else {
    m += (0.0f - m) * (float)(1.0 - std::exp(-n / (kMeterSeconds * lim->rate)));
    if (m > -1e-6f) m = 0.0f;  // settled: a millionth of a dB shows as nothing
  }
  corva_fx_store(lim->meter_db, m);
}

float sample_in(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kInputLimit, kInputLimit); }

// The largest gain that keeps m at or under the ceiling, rounding included.
float needed_gain(float ceiling, float m) {
  float need = ceiling / m;
  while (need > 0.0f && need * m > ceiling) need = std::nextafter(need, 0.0f);
  return need;
}

}  // namespace

void corva_limit_init(CorvaLimit* lim, double rate) {
  if (!lim) return;
  std::memset(lim, 0, sizeof *lim);
  set_rate(lim, usable_rate(rate));
  lim->ceiling = kDefaultCeiling;
  lim->ceiling_db = kDefaultCeilingDb;
  lim->ceiling_from = NAN;
  clean_delay(lim);
}

void corva_limit_set_on(CorvaLimit* lim, int on) {
  if (lim) corva_fx_store(lim->on, (int32_t)(on != 0));
}

bool corva_limit_set_ceiling_db(CorvaLimit* lim, float db) {
  if (!lim || !std::isfinite(db)) return false;
  corva_fx_store(lim->ceiling_db, db);
  return true;
}

float corva_limit_meter_db(const CorvaLimit* lim) { return lim ? corva_fx_load(lim->meter_db) : 0.0f; }
int corva_limit_latency(const CorvaLimit* lim) { return lim ? corva_fx_load(lim->latency) : 0; }

void corva_limit_process(CorvaLimit* lim, float* left, float* right, int n, double rate) {
  if (!lim || !left || !right || n <= 0) return;
  if (rate > 1000.0 && rate != lim->rate) set_rate(lim, rate);
  const float c = corva_fx_load(lim->ceiling_db);
  if (std::isfinite(c) && c != lim->ceiling_from) {  // made again only when the setting moves
    lim->ceiling = std::pow(10.0f, std::clamp(c, kCeilingMinDb, kCeilingMaxDb) / 20.0f);
    lim->ceiling_from = c;
  }
  const bool on = corva_fx_load(lim->on) != 0;
  if (!on && lim->mix <= 0.0f) {
    corva_fx_store(lim->latency, 0);
    meter(lim, 0.0f, n);
    if (lim->gain != 1.0f || lim->pos != 0) clean_delay(lim);
    return;
  }
  CorvaDenormalGuard denormals;
  corva_fx_store(lim->latency, kCorvaLimitDelay);
  const float ceiling = lim->ceiling;
  const float step = on ? lim->mix_step : -lim->mix_step;
  float lowest = 1.0f;
  for (int i = 0; i < n; ++i) {
    const float xl = sample_in(left[i]), xr = sample_in(right[i]);
    const float m = std::max(std::fabs(xl), std::fabs(xr));
    const float need = m > ceiling ? needed_gain(ceiling, m) : 1.0f;
    if (need < 1.0f) {
      // The samples that leave the delay in the next 31 steps turn down along a straight line
      // that reaches `need` when this sample leaves.
      for (int k = kCorvaLimitDelay - 1; k >= 1; --k) {
        float& p = lim->plan[(lim->pos + k) % kCorvaLimitDelay];
        p = std::min(p, 1.0f - (float)k * (1.0f - need) / (float)kCorvaLimitDelay);
      }
    }
    const int pos = lim->pos;
    const float dl = lim->delay_l[pos], dr = lim->delay_r[pos];
    lim->gain = std::min(lim->plan[pos], lim->gain + (1.0f - lim->gain) * lim->release_k);
    lim->delay_l[pos] = xl;
    lim->delay_r[pos] = xr;
    lim->plan[pos] = need;
    lim->mix = std::clamp(lim->mix + step, 0.0f, 1.0f);
    // At the ends of the fade the output is exactly one side, so rounding cannot lift a limited
    // sample over the ceiling.
    const float yl = dl * lim->gain, yr = dr * lim->gain;
    if (lim->mix >= 1.0f) {
      left[i] = yl;
      right[i] = yr;
    } else {
      left[i] = xl + (yl - xl) * lim->mix;
      right[i] = xr + (yr - xr) * lim->mix;
    }
    lim->pos = (pos + 1) % kCorvaLimitDelay;
    lowest = std::min(lowest, lim->gain);
  }
  lim->block_min = lowest;
  meter(lim, (float)(20.0 * std::log10(std::max((double)lowest, 1e-6))), n);
}
