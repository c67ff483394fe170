// corva_trail: the playhead trail's motion (see corva_trail.h). Each bar is a damped spring
// along the row: at rest it pulls to 0, caught by the playhead it pulls to the playhead's place,
// and it lets go once stretched past a leash that grows with its level. Main thread only; the
// record is its owner's and nothing here allocates.
#include "corva_trail.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFreeStiffness = 64.0f;
constexpr float kCaughtStiffness = 200.0f;
constexpr float kDamping = 4.0f;
constexpr float kReachBars = 1.0f;       // the sweep catches bars this far either side of the head
constexpr float kLeashBars = 10.0f;      // longest stretch of a full-level bar
constexpr float kLevelWeight = 0.88f;    // share of the leash that scales with the level
constexpr float kGlowCap = 1.5f;
constexpr float kStiffSpread = 0.36f;    // per-bar stiffness varies by this much around 1
constexpr float kQuiet = 0.001f;         // below this a bar counts as at rest
constexpr double kFirstStep = 1.0 / 24.0;
constexpr double kMaxStep = 0.05;
constexpr double kMinStep = 0.001;

// A fixed per-bar scatter, so neighbouring bars do not move in lockstep.
float bar_scatter(int i) {
  const double s = std::sin(i * 12.9898 + 78.233) * 43758.547;
  return static_cast<float>(s - std::floor(s));
}

}  // namespace

void corva_hask_init(CorvaTrail* trail, int bars, float glow_gain, float glow_decay) {
  if (!trail) return;
  int n = std::min(bars, kCorvaTrailMaxBars);
  if (n < 2) n = 1;
  trail->n = n;
  trail->k_free = kFreeStiffness;
  trail->k_caught = kCaughtStiffness;
  trail->damping = kDamping;
  trail->reach = kReachBars;
  trail->leash = kLeashBars;
  trail->level_weight = kLevelWeight;
  trail->glow_decay = glow_decay;
  trail->glow_gain = glow_gain;
  trail->glow_cap = kGlowCap;
  for (int i = 0; i < kCorvaTrailMaxBars; i++)
    trail->stiff[i] = i < n ? 1.0f + kStiffSpread * (bar_scatter(i) - 0.5f) : 1.0f;
  trail->jump = false;
  corva_hask_reset(trail);
}

void corva_hask_reset(CorvaTrail* trail) {
  if (!trail) return;
  for (int i = 0; i < kCorvaTrailMaxBars; i++) {
    trail->offset[i] = 0.0f;
    trail->velocity[i] = 0.0f;
    trail->glow[i] = 0.0f;
    trail->caught[i] = 0;
    trail->level[i] = 1.0f;
    trail->out[i][0] = 0.0f;
    trail->out[i][1] = 0.0f;
  }
  trail->last_head = 0.0f;
  trail->head_valid = false;
  trail->last_time = 0.0;
  trail->time_set = false;
}

void corva_hask_jump(CorvaTrail* trail) {
  if (trail) trail->jump = true;
}

void corva_hask_tick(CorvaTrail* trail, const float* levels, float playhead, double now) {
  if (!trail) return;
  const int n = std::clamp(trail->n, 1, kCorvaTrailMaxBars);

  double step = kFirstStep;
  if (trail->time_set) step = std::max(std::min(now - trail->last_time, kMaxStep), kMinStep);
  trail->last_time = now;
  trail->time_set = true;
  const float dt = static_cast<float>(step);

  for (int i = 0; i < n; i++) {
    float v = levels ? levels[i] : 1.0f;
    trail->level[i] = (std::isfinite(v) && v >= 0.0f) ? std::min(v, 1.0f) : 0.0f;
  }

  const bool valid = std::isfinite(playhead) && playhead >= 0.0f;
  const float d = valid ? static_cast<float>(n) * playhead : 0.0f;
  bool jumped = false;
  if (valid && trail->head_valid)
    jumped = trail->jump || std::fabs(d - trail->last_head) > static_cast<float>(n) / 4.0f;
  trail->jump = false;

  // The swept span and the bars it touches; an empty range (first > last) when there is none.
  bool swept = valid && !jumped;
  float span_lo = 0.0f, span_hi = -1.0f;
  int first = 0, last = -1;
  if (swept) {
    const float o = trail->head_valid ? trail->last_head : d;
    span_lo = std::min(d, o) - trail->reach;
    span_hi = std::max(d, o) + trail->reach;
    first = std::max(static_cast<int>(std::floor(span_lo)), 0);
    last = static_cast<int>(std::min(std::ceil(span_hi), static_cast<float>(n - 1)));
  }

  const float decay = std::pow(trail->glow_decay, 60.0f * dt);
  for (int i = 0; i < n; i++) {
    const bool in_sweep = i >= first && i <= last;
    if (!in_sweep && !trail->caught[i] && std::fabs(trail->offset[i]) <= kQuiet &&
        std::fabs(trail->velocity[i]) <= kQuiet && trail->glow[i] <= kQuiet)
      continue;

    const float pos = static_cast<float>(i);
    if (jumped) {
      trail->caught[i] = 0;
    } else {
      if (swept && pos >= span_lo && pos <= span_hi) trail->caught[i] = 1;
      const float leash =
          (trail->level_weight * trail->level[i] + (1.0f - trail->level_weight)) * trail->leash;
      if (trail->caught[i] && std::fabs(trail->offset[i]) > leash) trail->caught[i] = 0;
    }

    float target = 0.0f;
    float k = trail->k_free * trail->stiff[i];
    if (trail->caught[i] && valid) {
      target = d - pos;
      k = trail->k_caught * trail->stiff[i];
    }
    float& vel = trail->velocity[i];
    float& off = trail->offset[i];
    vel += (-k * (off - target) - trail->damping * vel) * dt;
    off += vel * dt;

    float g = std::max(trail->glow[i] * decay, std::min(std::fabs(vel) * trail->glow_gain, trail->glow_cap));
    trail->glow[i] = g < kQuiet ? 0.0f : g;
  }

  trail->head_valid = valid;
  trail->last_head = valid ? d : 0.0f;
  for (int i = 0; i < n; i++) {
    trail->out[i][0] = trail->offset[i];
    trail->out[i][1] = trail->glow[i];
  }
}
