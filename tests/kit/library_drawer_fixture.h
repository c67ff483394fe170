// The library drawer on the offscreen drawer: a library of the test's own (LibraryFixture) with a
// drawer made on a debug GL context, rows made without files (demo and cloud rows), a frame that
// lays the drawer out (optionally through a tap that records what it draws instead of drawing),
// and events sent at points.
#pragma once

#include <string>
#include <vector>

#include "corva_event.h"
#include "kit/draw_fixture.h"
#include "kit/kit_events.h"
#include "kit/library_fixture.h"

class LibraryDrawer : public LibraryFixtureOf<DrawFixture> {
 protected:
  std::vector<CorvaDrawRecord> records = std::vector<CorvaDrawRecord>(20000);
  std::vector<float> points = std::vector<float>(200000);
  CorvaDrawTap tap{};

  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LibraryFixtureOf<DrawFixture>::SetUp();
    corva_library_set_reduce_motion(lib, true);
  }
  void TearDown() override {
    if (draw_) corva__draw_tap(draw_, nullptr);
    if (lib) LibraryFixtureOf<DrawFixture>::TearDown();
    DrawFixture::TearDown();
  }

  CorvaLibraryItem* demo(const char* title, const char* folder, const char* kind, double time_ms) {
    return corva_library_add_demo(lib, title, folder, kind, "", 1000, time_ms);
  }
  void cloud(const char* name, double time_ms) {
    CorvaCloudItem c{};
    snprintf(c.display_name, sizeof c.display_name, "%s", name);
    snprintf(c.record_name, sizeof c.record_name, "rec-%s", name);
    c.modified_ms = time_ms;
    corva_library_set_cloud(lib, &c, 1);
  }

  // One frame of the drawer into (0, 0, w, h) recorded by the tap; the records kept.
  const std::vector<CorvaDrawRecord>& layout(float w = 480, float h = 420) {
    tap = CorvaDrawTap{records.data(), (int32_t)records.size(), 0, 0, points.data(), (int32_t)points.size() / 2, 0};
    corva__draw_tap(draw_, &tap);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_library_draw(draw_, nullptr, lib, nullptr, nullptr, 0, 0, w, h, now);
    corva_draw_end(draw_);
    corva__draw_tap(draw_, nullptr);
    kept.assign(records.begin(), records.begin() + tap.count);
    return kept;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : kept)
      if (r.op == CORVA_OP_TEXT) out.push_back(r.text);
    return out;
  }
  bool drew_text(const std::string& t) const {
    for (const auto& s : texts())
      if (s == t) return true;
    return false;
  }

  bool send(CorvaEvent ev) { return corva_library_event(lib, &ev, nullptr, ev.x, ev.y, now); }
  bool press(float x, float y, int button = 1, uint32_t mods = 0) {
    CorvaEvent ev = kit_test::Pointer(CORVA_EV_DOWN, x, y, button);
    ev.clicks = 1;
    ev.mods = mods;
    return send(ev);
  }
  bool release(float x, float y) { return send(kit_test::Pointer(CORVA_EV_UP, x, y)); }
  bool key(int k, uint32_t mods = 0) {
    CorvaEvent ev = kit_test::Key(k, mods);
    ev.x = lib->pointer_x;
    ev.y = lib->pointer_y;
    return send(ev);
  }
  bool text(const char* t) { return send(kit_test::Key(0, 0, CORVA_EV_TEXT, t)); }
  // The titles of the shown rows, in view order.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < lib->shown; ++i) out.push_back(lib->items[lib->order[i]].title);
    return out;
  }

  std::vector<CorvaDrawRecord> kept;
};
