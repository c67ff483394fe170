// The kit's widgets in a real window on a private X server, driven with xdotool as a person
// would: a right-click opens a popup menu that a click or the keyboard chooses from and Escape
// closes; "?" shows and hides the key sheet; Y and N answer a confirm prompt. A small host feeds
// each event to the widgets in the order an application does and draws them every frame. Test
// thread only.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "corva_ask.h"
#include "corva_hover.h"
#include "corva_keys.h"
#include "corva_keys_internal.h"
#include "corva_menu.h"
#include "corva_ui.h"
#include "window_fixture.h"

namespace {

using window_test::WindowFixture;

CorvaMenuRow Row(const char* label, int32_t code, bool disabled = false, const char* keys = nullptr) {
  CorvaMenuRow r{};
  snprintf(r.label, sizeof r.label, "%s", label);
  r.code = code;
  r.disabled = disabled ? 1 : 0;
  r.keys = keys;
  return r;
}

const CorvaMenuRow kRows[] = {
    Row("Play take", 11, false, "Space"),
    Row("Export MP3", 12, true),
    Row("Reveal in folder", 13),
    Row("Delete take", 14, false, "Ctrl\tBackspace"),
};

const CorvaKeyRow kBindings[] = {
    {"?", -1, 0, "Show these keys", 0},
    {"Esc", -1, 0, "Close a panel", 0},
};
const CorvaKeyWell kWells[] = {{"HELP", kBindings, 2, 0, 0}};

class WidgetsX : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva__keys_reset();
    corva_hover_reset();
    corva_menu_init(&menu_);
    corva_ctrls_init(&ctrls_);
    corva_keysheet_init(&sheet_, kWells, 1, nullptr, nullptr);
    start_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(open());
    ASSERT_TRUE(pump_until([&] { return win_.key; })) << "the shown window has the focus";
    drain();
  }
  void TearDown() override {
    if (draw_) corva_menu_release(&menu_);  // the target lives in the window's context
    corva__keys_reset();
    corva_hover_reset();
    WindowFixture::TearDown();
  }

  double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

  // The host's event routing: the open menu first, then the prompt, then the key sheet; a right
  // press opens the menu where it happened, "?" toggles the sheet; what is left is the window's.
  void handle(const CorvaEvent& ev) {
    const double t = now();
    const float x = ev.x / win_.scale, y = ev.y / win_.scale;
    if (ev.type == CORVA_EV_MOVE) {
      pointer_x_ = x;
      pointer_y_ = y;
    }
    if (ev.type == CORVA_EV_DOWN || ev.type == CORVA_EV_UP) held_ = ev.type == CORVA_EV_DOWN && ev.button == 1;
    if (corva_menu_event(&menu_, &ev, x, y, t)) return;
    if (corva_ask_event(&ask_, &ev, x, y)) return;
    if (corva_keysheet_event(&sheet_, &ev, win_.scale, t)) return;
    if (ev.type == CORVA_EV_DOWN && ev.button == 2) {
      corva_menu_open(&menu_, kRows, 4, x, y, t);
      return;
    }
    if (corva_keys_is_question(&ev)) {
      corva_keysheet_toggle(&sheet_, t);
      return;
    }
    corva_window_event(&win_, &ev);
  }

  // One turn of the host: input in, then a frame with the widgets over the chrome, the menu last.
  void step() {
    corva_window_pump(&win_, 0.005);
    CorvaEvent ev;
    while (corva_window_poll(&win_, &ev)) handle(ev);
    const int32_t code = corva_menu_take(&menu_);
    if (code != -1) taken_.push_back(code);
    static const float ground[4] = {0.2f, 0.3f, 0.4f, 1};
    corva_window_measure(&win_);
    if (!corva_window_frame_begin(&win_, draw_, ground)) return;
    const double t = now();
    corva_draw_begin(draw_, 0, 0, win_.scale);
    corva_hover_begin(0, win_.pt_w, win_.pt_h, 0);
    corva_ctrls_frame(&ctrls_);
    corva_window_draw_chrome(draw_, &win_, nullptr, -1, -1, 1.0f / 60);
    corva_keysheet_draw(draw_, nullptr, &sheet_, nullptr, false, win_.pt_w, win_.pt_h, t, 1.0 / 60);
    corva_ask_draw(&ask_, draw_, &ctrls_, true, held_, false, 0, 0, win_.pt_w, win_.pt_h, pointer_x_, pointer_y_,
                   1.0f / 60);
    corva_menu_draw(draw_, nullptr, &menu_, false, 0, 0, win_.pt_w, win_.pt_h, t, 1.0 / 60);
    corva_hover_end();
    corva_draw_end(draw_);
    corva_window_present(&win_);
  }
  bool run_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    return hask_test::wait_until(
        [&] {
          step();
          return done();
        },
        timeout_ms, 0);
  }
  void run_for(int ms) { run_until([] { return false; }, ms); }

  // Right-clicks at (x, y) of the window and waits until the menu is drawn there.
  void open_menu_at(int x, int y) {
    xdo({"mousemove", "--window", wid(), std::to_string(x), std::to_string(y), "click", "3"});
    ASSERT_TRUE(run_until([&] { return corva_menu_is_open(&menu_) && menu_.panel_w > 0; }));
    run_for(400);  // faded and slid in
    ASSERT_TRUE(corva_menu_is_open(&menu_));
  }
  // The middle of a menu row, in window points.
  int row_x() const { return (int)(menu_.panel_x + 40); }
  int row_y(int row) const { return (int)(menu_.panel_y + 4 + 28 * row + 14); }

  static void yes(int32_t tag, void* user) { static_cast<WidgetsX*>(user)->answers_.push_back(tag); }

  CorvaMenu menu_;
  CorvaCtrls ctrls_;
  CorvaKeySheet sheet_{};
  CorvaAsk ask_{};
  float pointer_x_ = -1, pointer_y_ = -1;
  bool held_ = false;
  std::vector<int32_t> taken_;
  std::vector<int32_t> answers_;
  std::chrono::steady_clock::time_point start_;
};

TEST_F(WidgetsX, ARightClickOpensAMenuAndAClickOnARowChoosesIt) {
  open_menu_at(200, 150);
  EXPECT_EQ(200, menu_.panel_x);
  EXPECT_EQ(150, menu_.panel_y);
  xdo({"mousemove", "--window", wid(), std::to_string(row_x()), std::to_string(row_y(2))});
  ASSERT_TRUE(run_until([&] { return menu_.hover == 2; }));
  run_for(200);
  const char* keep = getenv("HASK_WIDGETS_PNG");  // a copy of the open menu for a person to look at
  if (keep && keep[0]) {
    EXPECT_EQ(kCorvaSnapshotWritten, corva_window_snapshot(&win_, keep));
  }
  // The disabled row does not light.
  xdo({"mousemove", "--window", wid(), std::to_string(row_x()), std::to_string(row_y(1))});
  ASSERT_TRUE(run_until([&] { return menu_.hover == -1; }));

  xdo({"mousemove", "--window", wid(), std::to_string(row_x()), std::to_string(row_y(2)), "click", "1"});
  ASSERT_TRUE(run_until([&] { return !taken_.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{13}, taken_);
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  // Faded out, it covers nothing any more.
  run_for(300);
  EXPECT_FALSE(corva_menu_is_visible(&menu_, now()));
  EXPECT_EQ(0u, corva_hover_target_at((float)row_x(), (float)row_y(2)));
  EXPECT_EQ(std::vector<int32_t>{13}, taken_);
}

// Down, Down, Return: the first enabled row, then over the disabled one to the third.
TEST_F(WidgetsX, TheKeyboardWalksOverADisabledRowAndReturnChooses) {
  open_menu_at(300, 100);
  xdo({"mousemove", "--window", wid(), "20", "350"});  // off the panel: nothing hovered
  ASSERT_TRUE(run_until([&] { return menu_.hover == -1 && menu_.pointer_y == 350; }));
  xdo({"key", "Down"});
  ASSERT_TRUE(run_until([&] { return menu_.hover == 0; }));
  xdo({"key", "Down"});
  ASSERT_TRUE(run_until([&] { return menu_.hover == 2; }));
  xdo({"key", "Return"});
  ASSERT_TRUE(run_until([&] { return !taken_.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{13}, taken_);
  EXPECT_FALSE(corva_menu_is_open(&menu_));
}

TEST_F(WidgetsX, EscapeClosesTheMenuWithoutAChoice) {
  open_menu_at(250, 120);
  xdo({"key", "Down"});
  ASSERT_TRUE(run_until([&] { return menu_.hover >= 0; }));
  xdo({"key", "Escape"});
  ASSERT_TRUE(run_until([&] { return !corva_menu_is_open(&menu_); }));
  run_for(300);
  EXPECT_TRUE(taken_.empty());
}

// While the menu is open it is modal: "?" goes to the menu, not to the key sheet.
TEST_F(WidgetsX, TheKeySheetComesAndGoesOnQuestionMark) {
  xdo({"key", "question"});
  ASSERT_TRUE(run_until([&] { return corva_keysheet_is_open(&sheet_); }));
  run_for(300);
  EXPECT_GT(sheet_.w, 0);
  xdo({"key", "question"});
  ASSERT_TRUE(run_until([&] { return !corva_keysheet_is_open(&sheet_); }));
  xdo({"key", "question"});
  ASSERT_TRUE(run_until([&] { return corva_keysheet_is_open(&sheet_); }));
  xdo({"key", "Escape"});
  ASSERT_TRUE(run_until([&] { return !corva_keysheet_is_open(&sheet_); }));

  open_menu_at(200, 150);
  xdo({"key", "question"});
  run_for(200);
  EXPECT_FALSE(corva_keysheet_is_open(&sheet_));
  EXPECT_TRUE(corva_menu_is_open(&menu_));
}

TEST_F(WidgetsX, YConfirmsThePromptAndNRefusesIt) {
  corva_ask_open(&ask_, "Delete the take?", 7, yes, this, 120, 80);
  run_for(100);
  EXPECT_GT(ask_.box[2], 0);
  xdo({"key", "y"});
  ASSERT_TRUE(run_until([&] { return !corva_ask_shown(&ask_); }));
  EXPECT_EQ(std::vector<int32_t>{7}, answers_);

  corva_ask_open(&ask_, "Delete the take?", 8, yes, this, 120, 80);
  run_for(100);
  xdo({"key", "n"});
  ASSERT_TRUE(run_until([&] { return !corva_ask_shown(&ask_); }));
  EXPECT_EQ(std::vector<int32_t>{7}, answers_);

  // A click on its Y button confirms too.
  corva_ask_open(&ask_, "Delete the take?", 9, yes, this, 120, 80);
  run_for(100);
  const float* yes_rect = ask_.yes_rect;
  xdo({"mousemove", "--window", wid(), std::to_string((int)(yes_rect[0] + yes_rect[2] / 2)),
       std::to_string((int)(yes_rect[1] + yes_rect[3] / 2)), "click", "1"});
  ASSERT_TRUE(run_until([&] { return !corva_ask_shown(&ask_); }));
  EXPECT_EQ((std::vector<int32_t>{7, 9}), answers_);
}

}  // namespace
