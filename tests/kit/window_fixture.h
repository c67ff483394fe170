// A kit window on a private X server for the window tests: the server, the window (placed at a
// known frame unless a test asks otherwise), a drawer on it, a pump that runs for a while or until
// something holds, xdotool and xprop run against the server, and the ring read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_window.h"
#include "test_support.h"

namespace window_test {

class WindowFixture : public ::testing::Test {
 protected:
  // Without X there is nothing to test on this machine; under CI that is a failure.
  void SetUp() override {
    if (!x_.ok()) {
      const char* ci = getenv("CI");
      if (!(ci && ci[0])) GTEST_SKIP() << x_.why();
      FAIL() << x_.why();
    }
  }
  void TearDown() override { close(); }

  // Creates the window: by default 640 × 400 at (100, 100) from the top-left of the screen
  // (1600 × 1000, so a placement's y is 1000 - 100 - 400 = 500), shown, and a first frame drawn.
  bool open(const CorvaWindowPlacement* place = nullptr, bool show = true) {
    CorvaWindowPlacement p{100, 500, 640, 400, false, true};
    if (!corva_window_create(&win_, "hask CORVA", place ? place : &p, 320, 240, true)) return false;
    draw_ = corva_draw_create(win_.device, kCorvaPixelBGRA);
    if (!draw_) return false;
    if (show) {
      frame();
      corva_window_show(&win_);
      settle();
    }
    return true;
  }
  void close() {
    if (draw_) corva_draw_destroy(draw_);
    draw_ = nullptr;
    corva_window_destroy(&win_);
  }
  // One frame: clear, the chrome, present.
  void frame(const float* clear = nullptr) {
    static const float grey[4] = {0.2f, 0.3f, 0.4f, 1};
    corva_window_measure(&win_);
    if (!corva_window_frame_begin(&win_, draw_, clear ? clear : grey)) return;
    corva_draw_begin(draw_, 0, 0, win_.scale);
    corva_window_draw_chrome(draw_, &win_, nullptr, -1, -1, 1.0f / 60);
    corva_draw_end(draw_);
    corva_window_present(&win_);
  }
  // Pumps until done() holds or timeout_ms passed.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    return hask_test::wait_until(
        [&] {
          corva_window_pump(&win_, 0.005);
          return done();
        },
        timeout_ms, 0);
  }
  // Pumps for a while so that the server's answers to what was just done have arrived.
  void settle(int ms = 100) {
    pump_until([] { return false; }, ms);
  }
  // Runs a program against the server (DISPLAY is the server's while the fixture lives).
  hask_test::RunResult x(const std::vector<std::string>& argv) { return hask_test::run(argv, {}, 10000); }
  // Runs xdotool and pumps until its input has arrived.
  void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = x(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    settle();
  }
  std::vector<CorvaEvent> drain() {
    std::vector<CorvaEvent> out;
    CorvaEvent ev;
    while (corva_window_poll(&win_, &ev)) out.push_back(ev);
    return out;
  }
  std::vector<CorvaEvent> of_type(int type) {
    std::vector<CorvaEvent> out;
    for (const CorvaEvent& e : drain()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  std::string wid() const { return std::to_string((unsigned long)(uintptr_t)win_.x_window); }

  hask_test::XServer x_;
  CorvaWindow win_{};
  CorvaDraw* draw_ = nullptr;
};

}  // namespace window_test
