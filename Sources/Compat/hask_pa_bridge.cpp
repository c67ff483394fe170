// hask_pa_bridge: joins a stream's input and output when they run on different clocks (two
// devices, or one device whose directions can't be linked). The input clock drives the stream;
// the callback's output goes into a FIFO that the output device drains through a resampler
// whose ratio is steered by the FIFO's average fill. Used by one I/O thread; owns its FIFO.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_invariant.h"
#include "hask_pa_internal.h"

namespace hask_pa {

namespace {

constexpr double kAverageSeconds = 0.25;  // the fill estimate is smoothed over about this long
constexpr double kSteerSeconds = 4.0;  // the steering settles over about this long, without overshoot
constexpr double kMaxCorrection = 0.005;  // at most 0.5 % faster or slower than nominal
constexpr int kHistory = 1;    // frames kept behind the read position for the interpolator
constexpr int kLookahead = 3;  // frames needed from the read position on

inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
  return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 +
                                         t * (3.0f * (p1 - p2) + p3 - p0)));
}

}  // namespace

Bridge::~Bridge() { free(ring_); }

bool Bridge::init(double in_rate, double out_rate, int capacity, int target) {
  free(ring_);
  ring_ = (float*)calloc((size_t)capacity * 2, sizeof(float));
  if (!ring_) return false;
  capacity_ = capacity;
  target_ = target < capacity - kHistory - kLookahead ? target : capacity - kHistory - kLookahead;
  nominal_ = in_rate / out_rate;
  in_rate_ = in_rate;
  out_rate_ = out_rate;
  reset();
  return true;
}

void Bridge::reset() {
  write_ = read_ = 0;
  frac_ = 0;
  correction_ = 0;
  integral_ = 0;
  avg_fill_ = 0;
  last_push_time_ = 0;
  last_push_frames_ = 0;
  primed_ = false;
}

float Bridge::sample(int64_t frame, int ch) const {
  int64_t i = frame % capacity_;
  if (i < 0) i += capacity_;
  return ring_[2 * i + ch];
}

void Bridge::push(const float* stereo, int frames, double now) {
  last_push_time_ = now;
  last_push_frames_ = frames;
  if (frames > capacity_ - kHistory - target_) {  // more than fits: keep the newest
    stereo += 2 * (size_t)(frames - (capacity_ - kHistory - target_));
    frames = capacity_ - kHistory - target_;
  }
  if (fill() + frames + kHistory > capacity_) {
    // The drain fell far behind: drop the oldest, keeping the target behind the new frames.
    read_ = write_ + frames - target_;
    frac_ = 0;
    overruns_++;
  }
  for (int i = 0; i < frames; i++) {
    int64_t at = (write_ + i) % capacity_;
    ring_[2 * at] = stereo[2 * i];
    ring_[2 * at + 1] = stereo[2 * i + 1];
  }
  write_ += frames;
  CORVA_ASSERT_INVARIANT(write_ - read_ + kHistory <= capacity_,
                         "the bridge's FIFO never overwrites a frame its reader still needs");
}

void Bridge::pull(float* stereo, int frames, double now) {
  if (!primed_) {
    if (fill() < target_) {
      memset(stereo, 0, sizeof(float) * 2 * (size_t)frames);
      return;
    }
    primed_ = true;
    avg_fill_ = target_;
  }
  const double step = nominal_ * (1.0 + correction_);
  int i = 0;
  for (; i < frames; i++) {
    if (write_ - read_ < kLookahead) break;
    const float t = (float)frac_;
    for (int c = 0; c < 2; c++)
      stereo[2 * i + c] = catmull_rom(sample(read_ - 1, c), sample(read_, c),
                                      sample(read_ + 1, c), sample(read_ + 2, c), t);
    frac_ += step;
    const double whole = std::floor(frac_);
    read_ += (int64_t)whole;
    frac_ -= whole;
  }
  if (i < frames) {  // ran dry: silence for the rest, then fill up to the target again
    memset(stereo + 2 * (size_t)i, 0, sizeof(float) * 2 * (size_t)(frames - i));
    if (read_ > write_) read_ = write_;
    primed_ = false;
    underruns_++;
    return;
  }
  // The fill as if the input arrived continuously: what is queued plus what the input clock
  // has made since its last block. Sampling the queue alone would swing by a block as the two
  // clocks slide past each other.
  double since = (now - last_push_time_) * in_rate_;
  if (since < 0) since = 0;
  if (since > last_push_frames_) since = last_push_frames_;
  const double dt = frames / out_rate_;
  double alpha = dt / kAverageSeconds;
  if (alpha > 1) alpha = 1;
  avg_fill_ += alpha * ((double)fill() + since - avg_fill_);
  // Proportional and integral steering, critically damped: the integral learns the clocks'
  // ratio, so the fill settles on the target whatever the drift.
  const double error = (avg_fill_ - target_) / in_rate_;  // seconds of audio
  integral_ += error * dt / (kSteerSeconds * kSteerSeconds);
  if (integral_ > kMaxCorrection) integral_ = kMaxCorrection;
  if (integral_ < -kMaxCorrection) integral_ = -kMaxCorrection;
  double c = integral_ + 2.0 * error / kSteerSeconds;
  if (c > kMaxCorrection) c = kMaxCorrection;
  if (c < -kMaxCorrection) c = -kMaxCorrection;
  correction_ = c;
}

}  // namespace hask_pa
