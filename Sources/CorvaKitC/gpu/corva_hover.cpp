// corva_hover: hover zones of each window's frame, collected while it draws and published at its
// end; hit tests always see the last published set, the layout the user is looking at. Main
// thread only, no lock. Owns the four static window tables.
#include "corva_hover.h"

#include <cmath>
#include <cstring>

namespace {

// The fields a frame collects, and the same fields once published.
struct HoverSet {
  CorvaHoverZone zones[kCorvaHoverZones];
  int32_t count;
  float width, height, margin;
  uint8_t no_edges;
};

struct HoverTable {
  HoverSet collecting;
  HoverSet published;
  void* window;  // null for slot 0
  int32_t mute;
};

HoverTable g_regs[kCorvaHoverWindows];
int g_cur = 0;

HoverTable& cur() { return g_regs[g_cur]; }

// The topmost published zone holding the point: the list is searched from its last entry, so a
// zone registered later (drawn over) wins. Left and top edges are inside, right and bottom not.
const CorvaHoverZone* topmost(float px, float py) {
  const HoverSet& s = cur().published;
  for (int i = s.count - 1; i >= 0; i--) {
    const CorvaHoverZone& z = s.zones[i];
    if (px >= z.x && py >= z.y && px < z.x + z.w && py < z.y + z.h) return &z;
  }
  return nullptr;
}

// The window edge a point lies on, 0 inside the margin or without edges. A point outside the
// frame counts as being on its nearest edge.
int edge_kind(const HoverSet& s, float x, float y) {
  const float m = s.margin, w = s.width, h = s.height;
  if (!(m > 0) || s.no_edges || !(w > 0) || !(h > 0)) return 0;
  if ((x < m && y < m) || (x > w - m && y > h - m)) return CORVA_HOVER_CORNER_A;
  if ((x > w - m && y < m) || (x < m && y > h - m)) return CORVA_HOVER_CORNER_B;
  if (x < m || x > w - m) return CORVA_HOVER_SLIDE_H;
  if (y < m || y > h - m) return CORVA_HOVER_SLIDE_V;
  return 0;
}

}  // namespace

void corva_hover_window(void* native_window) {
  for (int i = 0; i < kCorvaHoverWindows; i++) {
    if (g_regs[i].window == native_window) {
      g_cur = i;
      return;
    }
  }
  for (int i = 1; i < kCorvaHoverWindows; i++) {
    if (!g_regs[i].window) {
      g_regs[i].window = native_window;
      g_cur = i;
      return;
    }
  }
  g_cur = kCorvaHoverWindows - 1;
}

void corva_hover_begin(uint8_t no_edges, float width, float height, float edge_margin) {
  HoverTable& t = cur();
  t.collecting.count = 0;
  t.collecting.width = width;
  t.collecting.height = height;
  t.collecting.margin = edge_margin;
  t.collecting.no_edges = no_edges;
  t.mute = 0;
}

void corva_hover_end() {
  HoverTable& t = cur();
  HoverSet& p = t.published;
  const HoverSet& c = t.collecting;
  std::memcpy(p.zones, c.zones, sizeof(CorvaHoverZone) * (size_t)c.count);
  p.count = c.count;
  p.width = c.width;
  p.height = c.height;
  p.margin = c.margin;
  p.no_edges = c.no_edges;
}

int corva_hover_mute(int on) {
  HoverTable& t = cur();
  if (on)
    t.mute++;
  else if (t.mute > 0)
    t.mute--;
  return t.mute;
}

void corva_hover_zone_tint(int kind, float x, float y, float w, float h, const float tint[4]) {
  HoverTable& t = cur();
  HoverSet& c = t.collecting;
  if (t.mute > 0 || !(w > 0) || !(h > 0) || c.count >= kCorvaHoverZones) return;
  CorvaHoverZone& z = c.zones[c.count++];
  z.x = x, z.y = y, z.w = w, z.h = h;
  z.kind = kind;
  for (int k = 0; k < 4; k++) z.tint[k] = tint ? tint[k] : 1.0f;
  z.target = c.count;
}

void corva_hover_zone(int kind, float x, float y, float w, float h) {
  corva_hover_zone_tint(kind, x, y, w, h, nullptr);
}

void corva_hover_zone_id(int kind, uint32_t id, float x, float y, float w, float h) {
  HoverSet& c = cur().collecting;
  const int32_t before = c.count;
  corva_hover_zone(kind, x, y, w, h);
  if (c.count > before) c.zones[c.count - 1].target = (int64_t)id | ((int64_t)1 << 32);
}

uint64_t corva_hover_target_at(float x, float y) {
  const CorvaHoverZone* z = topmost(x, y);
  if (!z) return 0;
  return (uint64_t)z->target | ((uint64_t)(g_cur + 1) << 48);
}

int corva_hover_resolve(float* tint_out, float x, float y) {
  const CorvaHoverZone* z = topmost(x, y);
  if (z) {
    if (tint_out) std::memcpy(tint_out, z->tint, sizeof z->tint);
    return z->kind;
  }
  if (tint_out)
    for (int k = 0; k < 4; k++) tint_out[k] = 1.0f;
  return edge_kind(cur().published, x, y);
}

bool corva_hover_rect_at(float* rect_out, float x, float y) {
  const CorvaHoverZone* z = topmost(x, y);
  if (!z) return false;
  if (rect_out) {
    rect_out[0] = z->x, rect_out[1] = z->y, rect_out[2] = z->w, rect_out[3] = z->h;
  }
  return true;
}

int corva_hover_count() { return cur().published.count; }

bool corva_hover_is(float px, float py, float x, float y, float w, float h) {
  const CorvaHoverZone* z = topmost(px, py);
  return z && std::fabs(z->x - x) < 0.5f && std::fabs(z->y - y) < 0.5f && std::fabs(z->w - w) < 0.5f &&
         std::fabs(z->h - h) < 0.5f;
}

void corva_hover_reset() {
  std::memset(g_regs, 0, sizeof g_regs);
  g_cur = 0;
}
