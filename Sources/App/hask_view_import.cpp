// hask_view_import: the import overlay, which takes the scope area's place while a file opened for
// chopping is shown — a runner while it is read, the failure, or the file's envelope with the
// parts the current gate would keep, the threshold and gate-out lines and a title strip. Main
// thread only; owns nothing beyond the import's per-column peak cache.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_text.h"
#include "corva_thread.h"
#include "hask_import.h"
#include "hask_drawer_ui.h"
#include "hask_main.h"
#include "hask_view.h"
#include "hask_view_scope.h"

using namespace hv;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Overlay

namespace {

constexpr uint32_t kRegionFill = hv_hex(0x28282b);
constexpr uint32_t kDarkBar = hv_hex(0x3e3f42);
constexpr int32_t kTitleH = 26;      // the title strip
constexpr int32_t kRegionTop = 28;   // regions start below the title strip
constexpr int32_t kMarkH = 8;        // a region's start mark
constexpr int32_t kDashPitch = 10;   // the gate-out line's dashes
constexpr int32_t kDashW = 6;
constexpr double kRunnerRate = 0.8;  // runner sweeps a second


// The scope's auto scale as a gain: 0 or less (not yet followed) counts as 1.
float gain_ref(const HaskAppState* app) { return app->scope.auto_scale > 0.0f ? app->scope.auto_scale : 1.0f; }

void render_reading(HaskAppState* app, const char* name, int32_t W, int32_t T, int32_t H) {
  SDL_Renderer* rd = app->renderer;
  btext(app, (float)W / 2, (float)(T + H / 2 - 22), 700, kText, "READING", 15, 1);
  btext(app, (float)W / 2, (float)(T + H / 2 - 2), 400, kDim, name, 13, 1);
  const int32_t tw = W / 3, tx = (W - tw) / 2, ty = T + H / 2 + 16;
  fill(rd, tx, ty, tw, 3, kInk);
  fill(rd, tx + import_runner_x(W, mono_now()), ty, W / 12, 3, kSilver);
}

void render_failed(HaskAppState* app, const char* name, int32_t W, int32_t T, int32_t H) {
  btext(app, (float)W / 2, (float)(T + H / 2 - 12), 700, kRed, app->imp.message, 15, 1);
  btext(app, (float)W / 2, (float)(T + H / 2 + 10), 400, kDim, name, 13, 1);
}

void render_decoded(HaskAppState* app, const char* name, int32_t W, int32_t T, int32_t H) {
  SDL_Renderer* rd = app->renderer;
  HaskImport& im = app->imp;
  const int32_t B = T + H;
  imp_gate(app);
  import_columns(&im, W);
  const int64_t n = im.env && im.env_len > 0 ? im.env_len : 0;

  // Regions, with a mark at each start. Widths times steps outgrow 32 bits on long files.
  if (n > 0)
    for (int r = 0; r < im.region_count; r++) {
      const int32_t x0 = (int32_t)((int64_t)W * im.region_start[r] / n);
      const int32_t x1 = (int32_t)((int64_t)W * im.region_end[r] / n);
      fill(rd, x0, T + kRegionTop, std::max(1, x1 - x0), H - kRegionTop, kRegionFill);
      fill(rd, x0, T + kRegionTop, 1, kMarkH, kPale);
    }

  // The envelope as the gate sees it (with GAIN), on the scope's display scale; bright where kept.
  const float shown = scope_display_gain(app->faders[HASK_FADER_SCALE]) * gain_ref(app);
  const float e = 2.0f * app->faders[HASK_FADER_GAIN] * shown;
  const int32_t reach = H - 4;
  const int32_t cols = std::min(W, kImportColumns);
  int r = 0;
  for (int32_t x = 0; x < cols && n > 0; x++) {
    const int32_t h = scope_level_px(im.columns[x], e, reach);
    if (h <= 0) continue;
    const int64_t step = n * x / W;
    while (r < im.region_count && im.region_end[r] <= step) r++;
    const bool kept = r < im.region_count && step >= im.region_start[r];
    fill(rd, x, B - h, 1, h, kept ? kPale : kDarkBar);
  }

  // Threshold and gate-out lines, on the same scale without GAIN (the gate applies it to the
  // envelope, not to the levels).
  const float thresh = std::pow(10.0f, (80.0f * app->faders[HASK_FADER_THRESHOLD] - 80.0f) / 20.0f);
  const int32_t ty = B - scope_level_px(thresh, shown, reach);
  fill(rd, 0, ty, W, 1, kSilver);
  draw_textf(rd, 8, ty - 18 > T + 30 ? ty - 18 : ty + 6, 2, kSilver, "%.0FDB",
             (double)(80.0f * app->faders[HASK_FADER_THRESHOLD] - 80.0f));
  const float out = thresh * std::pow(10.0f, (48.0f * app->faders[HASK_FADER_GATE_OUT] - 24.0f) / 20.0f);
  int32_t gy = B - scope_level_px(out, shown, reach);
  if (gy > ty - 2 && gy <= ty + 3) gy = ty + 3;  // keep the dashes clear of the threshold line
  gy = std::min(gy, B - 2);
  for (int32_t x = 0; x < W; x += kDashPitch) fill(rd, x, gy, kDashW, 1, kOrange);

  // Title strip.
  fill(rd, 0, T, W, kTitleH, kInk);
  btext(app, 10, (float)(T + 4), 700, kText, name, 13, 0);
  char title[96];
  import_title_text(&im, title, sizeof title);
  draw_text(rd, W - 6 * (int32_t)std::strlen(title) - 10, T + 10, 1, im.region_count > 0 ? kPale : kDim, title);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

const char* import_name(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int32_t import_runner_x(int32_t scope_w, double seconds) {
  const double t = kRunnerRate * seconds;
  double f = t - std::floor(t);
  if (!(f >= 0 && f < 1)) f = 0;  // a clock that is not finite parks the runner
  const int32_t travel = scope_w / 3 - scope_w / 12;
  return (int32_t)((double)travel * f);
}

void import_columns(HaskImport* imp, int32_t w) {
  if (!imp) return;
  const int64_t n = imp->env && imp->env_len > 0 ? imp->env_len : 0;
  if (imp->columns_w == w && imp->columns_env == imp->env && imp->columns_env_len == imp->env_len) return;
  imp->columns_w = w;
  imp->columns_env = imp->env;
  imp->columns_env_len = imp->env_len;
  if (w <= 0) return;
  const int32_t cols = std::clamp(w, 0, kImportColumns);
  for (int32_t x = 0; x < cols; x++) {
    const int64_t a = n * x / w;
    const int64_t b = std::min(n, std::max(a + 1, n * (x + 1) / w));
    float peak = 0;
    for (int64_t i = a; i < b; i++) peak = std::max(peak, imp->env[i]);
    imp->columns[x] = peak;
  }
}

void import_title_text(const HaskImport* imp, char* out, int size) {
  if (!out || size < 1) return;
  if (!imp) {
    out[0] = '\0';
    return;
  }
  char kept[32], clip[32];
  dur_str(imp->kept_s, kept, sizeof kept);
  dur_str(imp->env && imp->env_len > 0 ? (double)imp->env_len / 1000.0 : 0.0, clip, sizeof clip);
  corva_text_printf(out, (size_t)size, "%d TAKES   KEPT %s OF %s", imp->region_count, kept, clip);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Overlay
// ---------------------------------------------------------------------------------------------

void render_import_overlay(HaskAppState* app) {
  if (!app || !app->renderer || !app->imp.shown) return;
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const int32_t W = app->view.scope_w, H = app->view.scope_h, T = app->view.scope_top;
  if (W <= 0 || H <= 0) return;
  fill(app->renderer, 0, T, W, H, kPlate);
  const char* name = import_name(app->imp.path);
  switch (import_stage(&app->imp)) {
    case 0: render_reading(app, name, W, T, H); break;
    case 2: render_failed(app, name, W, T, H); break;
    case 1: render_decoded(app, name, W, T, H); break;
    default: break;
  }
}
