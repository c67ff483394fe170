// The window on a private X server: found by its title, undecorated, a frame loop that runs the
// callback at most 60 times a second and never inside itself, frames presented flipped onto the
// window, the on-screen snapshot, the close request and destroy.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "corva_png.h"
#include "corva_window_internal.h"
#include "window_fixture.h"

// After the test headers: Xlib's macros (None, Bool) would clash with them.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using window_test::WindowFixture;

class WindowScreen : public WindowFixture {};

TEST_F(WindowScreen, IsFoundUnderItsTitleWithoutDecorations) {
  ASSERT_TRUE(open());
  const auto found = x({"xdotool", "search", "--name", "^hask CORVA"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find(wid()), std::string::npos) << found.out;
  const auto hints = x({"xprop", "-id", wid(), "_MOTIF_WM_HINTS"});
  ASSERT_EQ(hints.exit_code, 0) << hints.err;
  // flags 2 (decorations given), decorations 0.
  EXPECT_NE(hints.out.find("= 0x2, 0x0, 0x0"), std::string::npos) << hints.out;
  EXPECT_TRUE(win_.shown);
  EXPECT_EQ(win_.pt_w, 640);
  EXPECT_EQ(win_.pt_h, 400);
  EXPECT_EQ(win_.scale, 1);
  EXPECT_EQ(win_.px_w, 640);
  EXPECT_EQ(win_.chrome_top, 11);
  EXPECT_EQ(win_.close_rect[0], 640 - 35);
}

TEST_F(WindowScreen, AFailedCreateLeavesNoImpl) {
  hask_test::ScopedEnv no_display("DISPLAY", ":999");
  CorvaWindow w{};
  EXPECT_FALSE(corva_window_create(&w, "hask CORVA", nullptr, 0, 0, true));
  EXPECT_EQ(w.impl, nullptr);
  EXPECT_EQ(w.native_window, nullptr);
  corva_window_destroy(&w);
}

TEST_F(WindowScreen, ASecondCreateLeavesTheLiveWindowAlone) {
  ASSERT_TRUE(open());
  CorvaWindowImpl* impl = win_.impl;
  EXPECT_FALSE(corva_window_create(&win_, "hask CORVA", nullptr, 0, 0, true));
  EXPECT_EQ(win_.impl, impl);
  EXPECT_TRUE(win_.shown);
  CorvaWindow other{};
  EXPECT_FALSE(corva_window_create(&other, "hask CORVA", nullptr, 0, 0, true));
  EXPECT_EQ(other.impl, nullptr);
  frame();
  EXPECT_EQ(win_.px_w, 640);
}

TEST_F(WindowScreen, HiddenItGetsNoFramesAndOnlyRaiseBringsItBack) {
  ASSERT_TRUE(open());
  int runs = 0;
  corva_window_live(&win_, [](void* u) { ++*(int*)u; }, &runs);
  ASSERT_TRUE(pump_until([&] { return runs > 0; }));
  corva_window_hide(&win_);
  EXPECT_TRUE(win_.hidden);
  EXPECT_FALSE(glfwGetWindowAttrib((GLFWwindow*)win_.native_window, GLFW_VISIBLE));
  settle();
  runs = 0;
  settle(200);
  EXPECT_EQ(runs, 0) << "a hidden window's frames are the application's own loop's";
  corva_window_show(&win_);  // once only, even after a hide
  EXPECT_FALSE(glfwGetWindowAttrib((GLFWwindow*)win_.native_window, GLFW_VISIBLE));
  corva_window_raise(&win_);
  EXPECT_FALSE(win_.hidden);
  EXPECT_TRUE(glfwGetWindowAttrib((GLFWwindow*)win_.native_window, GLFW_VISIBLE));
  EXPECT_TRUE(pump_until([&] { return runs > 0 && win_.key; }));
}

TEST_F(WindowScreen, TheFrameIsCopiedOntoTheWindowTopRowFirst) {
  ASSERT_TRUE(open());
  // Top half red, bottom half blue in the frame; the window's own framebuffer counts rows from
  // the bottom, so its last row must be the frame's top.
  const float black[4] = {0, 0, 0, 1};
  ASSERT_TRUE(corva_window_frame_begin(&win_, draw_, black));
  corva_draw_begin(draw_, 0, 0, 1);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  corva_fill_rect(draw_, 0, 0, win_.pt_w, win_.pt_h / 2, red);
  corva_fill_rect(draw_, 0, win_.pt_h / 2, win_.pt_w, win_.pt_h / 2, blue);
  corva_draw_end(draw_);
  corva_window_present(&win_);
  settle();
  // What the X server shows, read as another client would.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XImage* img = XGetImage(d, (Window)(uintptr_t)win_.x_window, 0, 0, 640, 400, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  const unsigned long top = XGetPixel(img, 320, 2), bottom = XGetPixel(img, 320, 397);
  XDestroyImage(img);
  XCloseDisplay(d);
  EXPECT_EQ(top & 0xffffff, 0xff0000u) << std::hex << top;
  EXPECT_EQ(bottom & 0xffffff, 0x0000ffu) << std::hex << bottom;
}

TEST_F(WindowScreen, SnapshotWritesTheLastFrameAndNothingBeforeOne) {
  ASSERT_TRUE(open(nullptr, false));
  hask_test::TempDir dir;
  const std::string path = dir / "shot.png";
  EXPECT_EQ(corva_window_snapshot(&win_, path.c_str()), kCorvaSnapshotNothing);
  const float green[4] = {0, 1, 0, 1};
  frame(green);
  ASSERT_EQ(corva_window_snapshot(&win_, path.c_str()), kCorvaSnapshotWritten);
  CorvaPngImage img;
  char err[256];
  ASSERT_TRUE(corva_png_read(path.c_str(), &img, err, sizeof err)) << err;
  ASSERT_EQ(img.w, 640);
  ASSERT_EQ(img.h, 400);
  const uint8_t* mid = &img.rgba[(200 * 640 + 320) * 4];
  EXPECT_EQ(mid[0], 0);
  EXPECT_EQ(mid[1], 255);
  EXPECT_EQ(corva_window_snapshot(&win_, (dir / "no/such/dir/x.png").c_str()), kCorvaSnapshotFailed);
}

struct Ticks {
  CorvaWindow* win;
  int runs = 0;
  int nested = 0;
};

TEST_F(WindowScreen, ThePumpRunsFramesAtMostSixtyASecondAndNeverNested) {
  ASSERT_TRUE(open(nullptr, false));
  Ticks t{&win_};
  corva_window_live(
      &win_,
      [](void* u) {
        auto* t = (Ticks*)u;
        ++t->runs;
        // A callback that pumps (a nested loop) must not get a frame inside itself.
        if (corva_window_pump(t->win, 0)) ++t->nested;
      },
      &t);
  // Not shown yet: one frame is owed so that the first show has something to show.
  EXPECT_TRUE(corva_window_pump(&win_, 0));
  EXPECT_EQ(t.runs, 1);
  EXPECT_FALSE(corva_window_pump(&win_, 0));
  corva_window_show(&win_);
  const double start = corva__window_now();
  while (corva__window_now() - start < 0.5) corva_window_pump(&win_, 0.05);
  EXPECT_EQ(t.nested, 0);
  EXPECT_GE(t.runs, 10);
  EXPECT_LE(t.runs, 1 + 31 + 1);
  corva_window_live(&win_, nullptr, nullptr);
  EXPECT_FALSE(corva_window_pump(&win_, 0.02));
}

// A rest holds the frames back until its time is up, or until one of its descriptors or window
// input wakes the pump, which then runs the frame at once; the frame ends the rest.
TEST_F(WindowScreen, ARestHoldsFramesUntilItsTimeOrSomethingWakesIt) {
  ASSERT_TRUE(open());
  struct Frames {
    int runs = 0;
    double first = -1;  // monotonic seconds of the first frame since counting began
  } f;
  corva_window_live(
      &win_,
      [](void* u) {
        auto* f = (Frames*)u;
        if (f->runs++ == 0) f->first = corva__window_now();
      },
      &f);
  int pipe_fds[2];
  ASSERT_EQ(0, pipe2(pipe_fds, O_NONBLOCK));
  auto pump_for = [&](double seconds) {
    const double start = corva__window_now();
    while (corva__window_now() - start < seconds) corva_window_pump(&win_, 0.02);
  };
  struct Case {
    const char* name;
    std::function<void()> wake;  // null: nothing wakes the rest
  };
  const Case cases[] = {
      {"its time runs out", nullptr},
      {"a descriptor turns readable", [&] { ASSERT_EQ(1, write(pipe_fds[1], "x", 1)); }},
      {"window input arrives", [&] { xdo({"mousemove", "--window", wid(), "40", "60"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pump_for(0.3);
    f = Frames{};
    const double start = corva__window_now();
    corva_window_rest(&win_, c.wake ? 30.0 : 0.4, &pipe_fds[0], 1);
    EXPECT_TRUE(corva_window_resting(&win_));
    pump_for(0.2);
    EXPECT_EQ(0, f.runs) << "a frame ran during the rest";
    const double woken = corva__window_now();
    if (c.wake) c.wake();
    while (f.runs == 0 && corva__window_now() - start < 2) corva_window_pump(&win_, 0.02);
    ASSERT_GE(f.runs, 1);
    if (c.wake) {
      EXPECT_LT(f.first - woken, 0.15) << "the frame came " << f.first - woken << " s after the wake";
    } else {
      EXPECT_GE(f.first - start, 0.39);
      EXPECT_LT(f.first - start, 0.6);
    }
    EXPECT_FALSE(corva_window_resting(&win_));
    f = Frames{};
    pump_for(0.3);
    EXPECT_GE(f.runs, 10) << "frames run at their pace once the rest ended";
    char drained[8];
    while (read(pipe_fds[0], drained, sizeof drained) > 0) {
    }
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  corva_window_live(&win_, nullptr, nullptr);
}

TEST_F(WindowScreen, CloseAndChromePressesAreTheApplicationsToDecide) {
  ASSERT_TRUE(open());
  CorvaEvent press{};
  press.type = CORVA_EV_DOWN;
  press.button = 1;
  press.x = win_.close_rect[0] + 5;
  press.y = win_.close_rect[1] + 5;
  EXPECT_TRUE(corva_window_event(&win_, &press));
  EXPECT_TRUE(win_.close_requested);
  CorvaEvent release = press;
  release.type = CORVA_EV_UP;
  EXPECT_TRUE(corva_window_event(&win_, &release));
  press.x = 300;
  EXPECT_FALSE(corva_window_event(&win_, &press));
  // The window system's close asks too, and closes nothing.
  win_.close_requested = false;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = (Window)(uintptr_t)win_.x_window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XCloseDisplay(d);
  EXPECT_TRUE(pump_until([&] { return win_.close_requested; }));
  settle();
  EXPECT_FALSE(glfwWindowShouldClose((GLFWwindow*)win_.native_window));
}

}  // namespace
