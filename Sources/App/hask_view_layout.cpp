// hask_view_layout: the main view's rectangles from the window size, the docks and the side
// panel's ease, and the colour table of the visuals from the settings' colour slots. Main thread
// only; owns the colour table.
#include <algorithm>

#include "hask_main.h"
#include "hask_view.h"

namespace {

constexpr int32_t kViewMinW = 800;   // a narrower window shows the view cut on the right
constexpr int32_t kViewMaxW = 8192;
constexpr int32_t kViewMinH = 480;
constexpr int32_t kHeaderH = 40;
constexpr int32_t kScopeTop = 42;    // 2 points below the header
constexpr int32_t kTapeH = 50;
constexpr int32_t kButtonsH = 42;
constexpr int32_t kFootH = 22;
constexpr int32_t kBandGap = 4;      // between scope, tape, buttons and foot line

}  // namespace

uint32_t vis_colors[kVisSlots];

const uint32_t vis_palette[11] = {
    hv_hex(0x000000), hv_hex(0xf2f2f2), hv_hex(0x7a7c80), hv_hex(0xeb424d), hv_hex(0xf27a1f), hv_hex(0xebc14b),
    hv_hex(0x50cd7a), hv_hex(0x2dc8b9), hv_hex(0x5c9eeb), hv_hex(0xa569eb), hv_hex(0xf078b9),
};

const uint32_t vis_defaults[kVisSlots] = {
    hv_hex(0x18181a), hv_hex(0xbec1c6), hv_hex(0x3e3f42), hv_hex(0xe2e5e9), hv_hex(0xf6f7f9), hv_hex(0xeb424d),
    hv_hex(0xebebeb), hv_hex(0xbec1c6), hv_hex(0x0fc7b8), hv_hex(0xdb0d3d), hv_hex(0x297aff), hv_hex(0x3357b8),
    hv_hex(0x0c0c0d), hv_hex(0xbec1c6), hv_hex(0xf27a1f), hv_hex(0x5c9eeb), hv_hex(0xfff2d6), hv_hex(0xff242e),
};

void vis_colors_resolve(const HaskSettings* settings) {
  for (int i = 0; i < kVisSlots; i++) {
    const int32_t v = settings ? settings->vis_color[i] : 0;
    vis_colors[i] = (v >= 1 && v <= 10) ? vis_palette[v] : vis_defaults[i];
  }
}

uint32_t hv_lerp(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const float ca = (float)(a >> sh & 255u), cb = (float)(b >> sh & 255u);
    out |= (uint32_t)(ca + (cb - ca) * t) << sh;
  }
  return out | 0xff000000u;
}

HaskViewLayout view_layout_for(int32_t win_w, int32_t win_h, int32_t dock_total, float side_ease) {
  HaskViewLayout v{};
  int64_t w = (int64_t)win_w - dock_total;
  if (w <= kViewMinW) w = kViewMinW;
  if (w > kViewMaxW) w = kViewMaxW;
  v.view_w = (int32_t)w;
  v.view_h = std::max(win_h, kViewMinH);
  v.header_h = kHeaderH;
  v.scope_top = kScopeTop;
  v.foot_h = kFootH;
  v.foot_top = v.view_h - kFootH;
  v.buttons_h = kButtonsH;
  v.buttons_top = v.foot_top - kBandGap - kButtonsH;
  v.tape_h = kTapeH;
  v.tape_top = v.buttons_top - kBandGap - kTapeH;
  v.scope_h = v.tape_top - kBandGap - kScopeTop;
  // NaN counts as shut.
  const float x = side_ease > 0.0f ? std::min(side_ease, 1.0f) : 0.0f;
  v.side_w = (int32_t)((3.0f - 2.0f * x) * x * x * (float)(v.view_w / 3));
  v.side_x = v.side_w > 0 ? v.view_w - v.side_w : v.view_w + kBandGap;
  v.scope_w = v.side_x - kBandGap;
  return v;
}

void layout(HaskAppState* app) {
  if (!app) return;
  const HaskViewMotion& m = app->view_motion;
  app->view = view_layout_for((int32_t)app->window.pt_w, (int32_t)app->window.pt_h, m.dock_total, m.side_ease);
}
