// The SDL2-style layer's window half on a kit window of a private X server (no window manager):
// events from the window's ring behind pushed ones, window flags, size, position and title, the
// displays' bounds, the pointer, the modifier keys and the clipboard; and neutral answers for a
// null handle or before any window exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_clipboard.h"
#include "corva_window.h"
#include "hask_sdl.h"
#include "test_support.h"

namespace {

// A kit window attached to the layer, shown (as the recorder shows it after its first frame);
// detached and destroyed with the fixture.
class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.why();
    ASSERT_TRUE(corva_window_create(&win_, "hask CORVA", nullptr, 800, 480, false));
    native_ = static_cast<SDL_Window*>(win_.native_window);
    hask_sdl_attach(&win_, native_);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }
  void TearDown() override {
    hask_sdl_attach(nullptr, nullptr);
    corva_window_destroy(&win_);
  }

  void show() {
    SDL_ShowWindow(native_);
    for (int i = 0; i < 20 && !(SDL_GetWindowFlags(native_) & SDL_WINDOW_SHOWN); ++i) corva_window_pump(&win_, 0.02);
  }

  std::string xdotool(const std::string& a, const std::string& b, const std::string& c = "",
                      const std::string& d = "") const {
    std::vector<std::string> argv = {"xdotool", a, b};
    for (const std::string& more : {c, d})
      if (!more.empty()) argv.push_back(more);
    return hask_test::run(argv, {"DISPLAY=" + x_.display()}, 10000).out;
  }
  std::string x_id() const { return std::to_string((unsigned long)(uintptr_t)win_.x_window); }

  hask_test::XServer x_;
  CorvaWindow win_{};
  SDL_Window* native_ = nullptr;
};

TEST_F(SdlWindow, FlagsFollowTheWindowsStateAndANullHandleHasNone) {
  EXPECT_EQ(SDL_GetWindowID(native_), 1u);
  uint32_t flags = SDL_GetWindowFlags(native_);
  EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN) << flags;  // off screen until shown
  EXPECT_FALSE(flags & SDL_WINDOW_SHOWN);

  show();
  flags = SDL_GetWindowFlags(native_);
  EXPECT_TRUE(flags & SDL_WINDOW_SHOWN) << flags;
  EXPECT_FALSE(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED));

  // The kit's own maximise fills the work area, with or without a window manager.
  corva_window_toggle_maximise(&win_);
  corva_window_measure(&win_);
  EXPECT_TRUE(SDL_GetWindowFlags(native_) & SDL_WINDOW_MAXIMIZED);

  EXPECT_EQ(SDL_GetWindowFlags(nullptr), 0u);
  EXPECT_EQ(SDL_GetWindowID(nullptr), 0u);
  int w = 7, h = 7, x = 7, y = 7;
  SDL_GetWindowSize(nullptr, &w, &h);
  SDL_GetWindowPosition(nullptr, &x, &y);
  EXPECT_EQ(w + h + x + y, 0);
  SDL_SetWindowSize(nullptr, 900, 500);  // nothing to change, nothing to crash
  SDL_SetWindowTitle(nullptr, "x");
}

TEST_F(SdlWindow, SizeAndPositionAreTopDownPointsAndAResizeKeepsTheTopLeftCorner) {
  show();
  int w = 0, h = 0;
  SDL_GetWindowSize(native_, &w, &h);
  EXPECT_EQ(w, (int)win_.pt_w);
  EXPECT_EQ(h, (int)win_.pt_h);
  EXPECT_GE(w, 800);

  SDL_SetWindowPosition(native_, 120, 60);
  int x = 0, y = 0;
  SDL_GetWindowPosition(native_, &x, &y);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 60);

  SDL_SetWindowSize(native_, 1000, 600);
  SDL_GetWindowSize(native_, &w, &h);  // measured again by the resize itself
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 600);
  SDL_GetWindowPosition(native_, &x, &y);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 60);

  // The minimum size is a hint for the window manager, which holds the user's resizes to it
  // (the X server alone does not): the hint is what the window carries.
  SDL_SetWindowMinimumSize(native_, 900, 500);
  if (hask_test::have_program("xprop")) {
    const std::string hints =
        hask_test::run({"xprop", "-id", x_id(), "WM_NORMAL_HINTS"}, {"DISPLAY=" + x_.display()}, 10000).out;
    EXPECT_NE(hints.find("minimum size: 900 by 500"), std::string::npos) << hints;
  }
}

TEST_F(SdlWindow, DisplayBoundsAreTheScreenAndAnIndexOutOfRangeCountsAsTheFirst) {
  SDL_Rect whole{}, usable{}, far{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &whole), 0);
  EXPECT_EQ(whole.x, 0);
  EXPECT_EQ(whole.y, 0);
  EXPECT_EQ(whole.w, 1600);  // the test server's screen
  EXPECT_EQ(whole.h, 1000);
  // No desktop panels (no window manager publishes a work area): the usable part is all of it.
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
  EXPECT_EQ(usable.w, whole.w);
  EXPECT_EQ(usable.h, whole.h);
  ASSERT_EQ(SDL_GetDisplayUsableBounds(5, &far), 0);
  EXPECT_EQ(far.w, usable.w);
  EXPECT_EQ(SDL_GetDisplayUsableBounds(0, nullptr), -1);
  EXPECT_EQ(SDL_GetNumVideoDisplays(), 1);
  EXPECT_EQ(SDL_GetWindowDisplayIndex(native_), 0);
}

TEST_F(SdlWindow, PushedEventsComeBeforeTheWindowsRingAndRingEventsAreConverted) {
  CorvaEvent press{};
  press.type = CORVA_EV_DOWN;
  press.x = 30;
  press.y = 40;
  press.button = 2;
  press.clicks = 1;
  corva_window_push(&win_, &press);
  CorvaEvent small{};
  small.type = CORVA_EV_SCROLL;
  small.dy = 3;
  small.precise = true;  // a quarter of a step: swallowed
  corva_window_push(&win_, &small);
  SDL_Event pushed{};
  pushed.type = SDL_KEYDOWN;
  pushed.key.keysym.sym = SDLK_F2;
  ASSERT_EQ(SDL_PushEvent(&pushed), 1);

  SDL_Event e;
  ASSERT_EQ(SDL_PollEvent(&e), 1);
  EXPECT_EQ(e.type, SDL_KEYDOWN);
  EXPECT_EQ(e.kit.key, CORVA_KEY_F2);
  ASSERT_EQ(SDL_PollEvent(&e), 1);
  EXPECT_EQ(e.type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(e.button.button, SDL_BUTTON_RIGHT);
  EXPECT_EQ(e.button.x, (int)(30 / win_.scale));
  EXPECT_EQ(e.kit_px.x, 30.0f);
  EXPECT_EQ(e.button.windowID, 1u);
  EXPECT_EQ(SDL_PollEvent(&e), 0);  // the part-step scroll is no event
}

TEST_F(SdlWindow, TitleThatIsNotUtf8ShowsTheApplicationsName) {
  SDL_SetWindowTitle(native_, "hask CORVA - IDLE");
  EXPECT_EQ(xdotool("getwindowname", x_id()), "hask CORVA - IDLE\n");
  SDL_SetWindowTitle(native_, "bad \xff\xfe title");
  EXPECT_EQ(xdotool("getwindowname", x_id()), "hask CORVA\n");
}

TEST_F(SdlWindow, PointerIsInWindowPointsAndFocusFollowsIt) {
  if (!hask_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  show();
  SDL_SetWindowPosition(native_, 100, 100);
  xdotool("mousemove", "150", "130");
  int x = 0, y = 0;
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        corva_window_pump(&win_, 0.01);
        SDL_GetMouseState(&x, &y);
        return x == 50 && y == 30;
      },
      5000))
      << x << "," << y;
  EXPECT_EQ(SDL_GetMouseFocus(), native_);
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  EXPECT_EQ(gx, 150);
  EXPECT_EQ(gy, 130);

  xdotool("mousemove", "20", "20");  // outside the window
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        corva_window_pump(&win_, 0.01);
        return SDL_GetMouseFocus() == nullptr;
      },
      5000));
}

TEST_F(SdlWindow, ClipboardRoundTripAndAnEmptyOneReadsAsEmptyText) {
  corva_clipboard_private_test(true);
  char* none = SDL_GetClipboardText();
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  SDL_free(none);
  EXPECT_EQ(SDL_SetClipboardText("take 12 \xc3\xa9"), 0);
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "take 12 \xc3\xa9");
  SDL_free(text);
  corva_clipboard_private_test(false);
}

// Before any window the layer never reaches for the window system: no screen is known.
TEST(SdlNoWindowDisplays, NoScreensAndNoClipboardWithoutAWindow) {
  hask_sdl_attach(nullptr, nullptr);
  SDL_Rect r{1, 2, 3, 4};
  EXPECT_EQ(SDL_GetDisplayUsableBounds(0, &r), -1);
  EXPECT_EQ(SDL_GetDisplayBounds(0, &r), -1);
  EXPECT_EQ(SDL_GetNumVideoDisplays(), 0);
  EXPECT_EQ(SDL_GetModState(), KMOD_NONE);
  EXPECT_EQ(SDL_SetClipboardText("x"), -1);
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  SDL_free(text);
}

}  // namespace
