// corva_sense: the onset curve and chroma a hop at a time, then the tempo search and the key
// correlation once the last hop is done. Owns its work arrays while running; the clip is the
// caller's.
#include "corva_sense.h"

#include "corva_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kHop = 512;
constexpr int kShort = 1024;
constexpr int kLong = 8192;
constexpr double kMaxSeconds = 600;

const char* const kKeyNames[24] = {"C MAJ", "C# MAJ", "D MAJ", "D# MAJ", "E MAJ", "F MAJ", "F# MAJ", "G MAJ",
                                   "G# MAJ", "A MAJ", "A# MAJ", "B MAJ", "C MIN", "C# MIN", "D MIN", "D# MIN",
                                   "E MIN", "F MIN", "F# MIN", "G MIN", "G# MIN", "A MIN", "A# MIN", "B MIN"};
// Probe-tone ratings of the major and minor keys, from the tonic upward.
const double kMajor[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double kMinor[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Averages the first two channels and ignores further ones. Frames outside the clip read as 0, so
// a window that reaches past the end is zero-padded.
float mono(const CorvaSense* s, int64_t i) {
  if (i < 0 || i >= s->frames) return 0;
  const float* f = s->samples + i * s->channels;
  return s->channels >= 2 ? 0.5f * (f[0] + f[1]) : f[0];
}

// Nulls the pointers after freeing, so a second call is harmless, as is a call after only some of
// the allocations succeeded.
void free_work(CorvaSense* s) {
  for (float** p : {&s->flux, &s->prev, &s->re, &s->im, &s->win_short, &s->win_long}) {
    free(*p);
    *p = nullptr;
  }
}

// Hops must run in ascending order, because prev carries the log spectrum of the hop before. Both
// transforms share re and im, so the short spectrum is used up before the long window overwrites
// it.
void one_hop(CorvaSense* s, int64_t h) {
  const int64_t p = h * kHop;
  for (int i = 0; i < kShort; i++) {
    s->re[i] = mono(s, p + i) * s->win_short[i];
    s->im[i] = 0;
  }
  sn_fft(s->re, s->im, kShort);
  float flux = 0;
  for (int k = 1; k < kShort / 2; k++) {
    const float mag = std::sqrt(s->re[k] * s->re[k] + s->im[k] * s->im[k]);
    const float d = std::log(1.0f + mag * 200.0f / 512.0f);
    // Rises add to the onset strength and falls are ignored, so a decaying note does not count as
    // an onset.
    if (d > s->prev[k]) flux += d - s->prev[k];
    s->prev[k] = d;
  }
  // At hop 0 prev is still zero and the whole spectrum would look like a rise, so that hop is
  // stored as 0.
  s->flux[h] = h == 0 ? 0 : flux;
  // Sixteen hops are 8192 frames, so the long windows lie end to end without overlap. A window
  // that does not fit is skipped, which means a clip under 8192 frames gathers no chroma and gets
  // no key.
  if (h % 16 != 0 || p + kLong > s->frames) return;
  for (int i = 0; i < kLong; i++) {
    s->re[i] = mono(s, p + i) * s->win_long[i];
    s->im[i] = 0;
  }
  sn_fft(s->re, s->im, kLong);
  const double width = s->rate / kLong;
  // At 44100 Hz a bin is about 5.38 Hz wide, so the range starts at bin 11 and stops before bin
  // 371.
  const int64_t first = (int64_t)std::floor(55.0 / width) + 1;
  const int64_t last = std::min<int64_t>((int64_t)std::floor(2000.0 / width), kLong / 2);  // not included
  for (int64_t k = first; k < last; k++) {
    const double mag = std::sqrt((double)s->re[k] * s->re[k] + (double)s->im[k] * s->im[k]);
    // The extra 0.5 rounds to the nearest semitone: 440 Hz gives floor(69.5) = 69, and 69 % 12 =
    // 9, which is A when C is 0.
    int pc = (int)((int64_t)std::floor(69.5 + 12.0 * std::log2((double)k * width / 440.0)) % 12);
    if (pc < 0) pc += 12;
    s->chroma[pc] += mag;
  }
}

void find_tempo(CorvaSense* s) {
  const int64_t hops = s->hops;
  // a is hops per second and b hops per minute, so a lag of l hops means b / l BPM. At 44100 Hz b
  // is about 5168, which puts 180 BPM at lag 28 and 70 BPM at lag 73.
  const double a = s->rate / kHop, b = 60 * a;
  const int64_t c = (int64_t)(b / 180);
  if (hops < (int64_t)(4 * a) || c <= 1) return;
  const int64_t w = (int64_t)(0.4 * a);
  float* curve = s->flux;
  // Running sums give each window's mean from the curve as it was.
  std::vector<double> sums((size_t)hops + 1, 0);
  for (int64_t i = 0; i < hops; i++) sums[(size_t)i + 1] = sums[(size_t)i] + curve[i];
  std::vector<float> thresholded((size_t)hops);
  for (int64_t l = 0; l < hops; l++) {
    const int64_t lo = std::max<int64_t>(0, l - w), hi = std::min<int64_t>(hops - 1, l + w);
    const double mean = (sums[(size_t)hi + 1] - sums[(size_t)lo]) / (double)(hi - lo + 1);
    // Subtracting 1.1 times the local mean, taken over 0.4 s to either side, flattens steady
    // passages to 0 and leaves the peaks.
    thresholded[(size_t)l] = (float)std::max(0.0, curve[l] - 1.1 * mean);
  }
  std::copy(thresholded.begin(), thresholded.end(), curve);
  double energy = 0, total = 0;
  for (int64_t i = 0; i < hops; i++) {
    energy += (double)curve[i] * curve[i];
    total += curve[i];
  }
  const int64_t e = (int64_t)(b / 70);
  // Written as a negated comparison so that a NaN energy also leaves without a tempo.
  if (!(energy > 1e-9) || e + 1 < c || 2 * c >= hops) return;
  int64_t best_lag = -1;
  double best_score = -1;
  for (int64_t l = c; 2 * l < hops && l <= e + 1; l++) {
    double score = 0;
    for (int m = 1; m <= 4 && l * m < hops; m++) {
      double acc = 0;
      for (int64_t i = 0; i + l * m < hops; i++) acc += (double)curve[i] * curve[i + l * m];
      // Dividing by the number of overlapping hops keeps long lags comparable with short ones;
      // dividing by m makes later multiples of the lag count less.
      score += acc / (double)(hops - l * m) / m;
    }
    const double q = std::log2(b / (double)l / 120.0);
    // A Gaussian over octaves from 120 BPM, with deviation 0.55, settles ties between a tempo and
    // its half or double. At 180 BPM the factor is about 0.57, at 70 BPM about 0.37.
    score *= std::exp(-q * q / (2 * 0.3025));
    if (score > best_score) {
      best_score = score;
      best_lag = l;
    }
  }
  if (best_lag < 0) return;
  double best = -1, period = (double)best_lag, phase = 0;
  // Whole lags are coarse: at 44100 Hz lags 43 and 44 are 120.2 and 117.5 BPM. This tries periods
  // within one hop of the best lag in steps of 0.02, with 24 phases for each.
  for (int step = 0; step <= 100; step++) {
    const double t = (double)best_lag - 1 + 0.02 * step;
    if (t <= 0) continue;
    for (int v = 0; v < 24; v++) {
      const double ph = t * v / 24;
      const double score = sn_comb(curve, hops, t, ph);
      if (score > best) {
        best = score;
        period = t;
        phase = ph;
      }
    }
  }
  // Kept apart because the loop below changes phase while it still steps around the old value.
  const double centre = phase;
  for (int step = 0; step <= 20; step++) {
    double ph = centre - period / 24 + period / 240 * step;
    // Wraps to the same beat grid one period later, since positions below 0 would read 0 in the
    // comb and lower its mean.
    if (ph < 0) ph += period;
    const double score = sn_comb(curve, hops, period, ph);
    if (score > best) {
      best = score;
      phase = ph;
    }
  }
  const double mean = total / (double)hops;
  const double ratio = mean > 1e-9 ? best / mean : 0;
  // A comb mean of 1.5 times the curve's mean gives confidence 0 and 4.5 times gives 1. It is set
  // even when the test below rejects the tempo.
  s->tempo_conf = (float)std::clamp((ratio - 1.5) / 3, 0.0, 1.0);
  if (ratio >= 2 && best >= 0.5) {
    s->bpm = (float)(b / period);
    // The added kHop moves the time to the middle of the 1024-frame window: phase 10 at 44100 Hz
    // is 5632 frames, about 0.128 s.
    s->first_beat = (float)((phase * kHop + kHop) / s->rate);
  }
}

void find_key(CorvaSense* s) {
  double sum = 0;
  for (double v : s->chroma) sum += v;
  if (!(sum > 1e-9)) return;
  // Starts below -1, the lowest possible correlation, so the first key is taken.
  double best = -2, second = -2;
  int best_key = -1;
  for (int j = 0; j < 24; j++) {
    const double* profile = j < 12 ? kMajor : kMinor;
    const int root = j % 12;
    double mp = 0, mc = 0;
    for (int k = 0; k < 12; k++) {
      mp += profile[k];
      // Rotating the chroma by root lines the candidate tonic up with profile entry 0.
      mc += s->chroma[(k + root) % 12];
    }
    mp /= 12;
    mc /= 12;
    double num = 0, vp = 0, vc = 0;
    for (int k = 0; k < 12; k++) {
      const double dp = profile[k] - mp, dc = s->chroma[(k + root) % 12] - mc;
      num += dp * dc;
      vp += dp * dp;
      vc += dc * dc;
    }
    // A flat chroma has no variance, so it scores 0 instead of dividing by zero.
    const double r = vc > 1e-12 && vp > 0 ? num / std::sqrt(vp * vc) : 0;
    if (r > best) {
      second = best;
      best = r;
      best_key = j;
    } else if (r > second) {
      second = r;
    }
  }
  s->key_strength = (float)std::max(0.0, best);
  // A near tie names no key: 0.70 against 0.69 leaves key at -1, though key_strength still reports
  // 0.70.
  if (best >= 0.55 && best - second >= 0.02) s->key = best_key;
}

}  // namespace

void sn_fft(float* re, float* im, int n) { corva_fft_radix2(re, im, n); }

double sn_comb(const float* curve, int64_t n, double period, double phase) {
  if (!curve || n < 2 || !(period > 0)) return 0;
  double sum = 0;
  int64_t count = 0;
  // Stopping below n - 1 keeps curve[i + 1] inside the array.
  for (double pos = phase; pos < (double)(n - 1); pos += period) {
    double v = 0;
    if (pos >= 0) {
      const int64_t i = (int64_t)pos;
      const double f = pos - (double)i;
      v = curve[i] + (curve[i + 1] - curve[i]) * f;
    }
    sum += v;
    count++;
  }
  return count ? sum / (double)count : 0;
}

void corva_sense_begin(CorvaSense* s, const float* samples, int channels, int64_t frames, double rate) {
  if (!s) return;
  // Must come before the memset, which would otherwise wipe the pointers to the old work arrays
  // and leak them.
  corva_sense_cancel(s);
  memset(s, 0, sizeof *s);
  s->key = -1;
  if (!samples || channels <= 0 || frames < kShort || !(rate >= 8000)) {
    s->done = 1;
    return;
  }
  s->samples = samples;
  s->channels = channels;
  s->rate = rate;
  s->frames = std::min<int64_t>(frames, (int64_t)(kMaxSeconds * rate));
  s->hops = s->frames / kHop;
  s->flux = static_cast<float*>(calloc((size_t)s->hops + 1, sizeof(float)));
  s->prev = static_cast<float*>(calloc(kShort / 2, sizeof(float)));
  s->re = static_cast<float*>(calloc(kLong, sizeof(float)));
  s->im = static_cast<float*>(calloc(kLong, sizeof(float)));
  s->win_short = static_cast<float*>(malloc(sizeof(float) * kShort));
  s->win_long = static_cast<float*>(malloc(sizeof(float) * kLong));
  if (!s->flux || !s->prev || !s->re || !s->im || !s->win_short || !s->win_long) {
    free_work(s);
    s->samples = nullptr;
    s->done = 1;
    return;
  }
  corva_spectrum_hann(s->win_short, kShort);
  corva_spectrum_hann(s->win_long, kLong);
  s->running = 1;
}

bool corva_sense_step(CorvaSense* s, int64_t hops) {
  if (!s) return false;
  // After a cancel this returns false on later calls too, so a loop that waits for true must also
  // watch for cancellation.
  if (!s->running) return s->done != 0;
  for (int64_t n = 0; n < hops && s->hop < s->hops; n++) one_hop(s, s->hop++);
  if (s->hop < s->hops) return false;
  find_tempo(s);
  find_key(s);
  // Comes after both searches because find_tempo reads flux. The results sit in the record itself
  // and survive the freeing.
  corva_sense_cancel(s);
  s->done = 1;
  return true;
}

float corva_sense_progress(const CorvaSense* s) {
  if (!s) return 0;
  if (s->running) return s->hops > 0 ? (float)s->hop / (float)s->hops : 0;
  return s->done ? 1 : 0;
}

void corva_sense_cancel(CorvaSense* s) {
  if (!s) return;
  free_work(s);
  s->running = 0;
  s->samples = nullptr;
}

const char* corva_sense_key_name(int index) { return index >= 0 && index < 24 ? kKeyNames[index] : ""; }
