// hask_import: the chop import's gate over the decoded envelope — the same open, hold, pre-roll,
// post-roll and close rules the recorder applies live, walked over the file's 1 ms peaks to find
// the parts that would be kept. Main thread only; writes the import's regions, kept length and key.
#include "hask_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_thread.h"
#include "hask_main.h"

namespace {

constexpr double kStepsPerSecond = 1000.0;  // one envelope step is a millisecond

// The six faders the regions depend on, in the key's order.
void gate_faders(const HaskAppState* app, float out[6]) {
  out[0] = app->faders[HASK_FADER_THRESHOLD];
  out[1] = app->faders[HASK_FADER_GATE_OUT];
  out[2] = app->faders[HASK_FADER_HOLD];
  out[3] = app->faders[HASK_FADER_PRE];
  out[4] = app->faders[HASK_FADER_POST];
  out[5] = app->faders[HASK_FADER_GAIN];
}

bool same_key(const HaskImportKey& k, const float* env, int32_t len, const float f[6]) {
  if (k.env != env || k.env_len != len) return false;
  for (int i = 0; i < 6; i++)
    if (!(k.f[i] == f[i])) return false;
  return true;
}

// A closed gate's region [start, end): joined onto the previous region when it begins at or
// before that one's end, else appended while there is room and it holds anything.
void close_region(HaskImport& im, int64_t start, int64_t end) {
  start = std::max<int64_t>(start, 0);
  end = std::min<int64_t>(end, im.env_len);
  const int n = im.region_count;
  if (n > 0 && start <= im.region_end[n - 1]) {
    im.region_end[n - 1] = (int32_t)std::max<int64_t>(im.region_end[n - 1], end);
    return;
  }
  if (n >= kImportRegions || end <= start) return;
  im.region_start[n] = (int32_t)start;
  im.region_end[n] = (int32_t)end;
  im.region_count = n + 1;
}

}  // namespace

void imp_gate(HaskAppState* app) {
  if (!app) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskImport& im = app->imp;
  if (!im.env || im.env_len <= 0) {
    im.region_count = 0;
    im.kept_s = 0;
    im.gate_key.env = nullptr;
    im.gate_key.env_len = 0;
    return;
  }
  float f[6];
  gate_faders(app, f);
  if (same_key(im.gate_key, im.env, im.env_len, f)) return;
  im.gate_key.env = im.env;
  im.gate_key.env_len = im.env_len;
  std::memcpy(im.gate_key.f, f, sizeof f);

  const double open_level = std::pow(10.0, (80.0 * f[0] - 80.0) / 20.0);
  const double close_level = open_level * std::pow(10.0, (48.0 * f[1] - 24.0) / 20.0);
  const double gain = 2.0 * f[5];
  const int64_t hold = (int64_t)(1000.0 * (double)f[2] * f[2] * f[2]);
  const int64_t pre = (int64_t)(2000.0 * (double)f[3] * f[3]);
  const int64_t post = (int64_t)(4000.0 * (double)f[4] * f[4]);

  im.region_count = 0;
  bool open = false;
  int64_t run_first = -1;  // first index of the loud run while closed; -1 when none
  int64_t start = 0, last = 0;
  const int64_t n = im.env_len;
  for (int64_t i = 0; i < n; i++) {
    const double v = (double)im.env[i] * gain;
    if (!open) {
      if (v >= open_level) {
        if (run_first < 0) run_first = i;
        if (i - run_first + 1 > hold) {
          open = true;
          start = run_first - pre;
          last = i;
        }
      } else {
        run_first = -1;
      }
    } else if (v >= close_level) {
      last = i;
    } else if (i - last > post) {
      close_region(im, start, last + post);
      open = false;
      run_first = -1;
    }
  }
  if (open) close_region(im, start, last + post);

  double kept = 0;
  for (int r = 0; r < im.region_count; r++) kept += (double)(im.region_end[r] - im.region_start[r]) / kStepsPerSecond;
  im.kept_s = kept;
}
