// The pointer context over the main window, rule by rule (focus, the resize band, the header, the
// buttons, the console, the side panel, the scope and its tint), and the key hint's target under
// the pointer.
#include <gtest/gtest.h>

#include <string>

#include "app_record_fixture.h"
#include "hask_main.h"
#include "hask_view_pointer.h"
#include "hask_view_side.h"
#include "hask_view_tape.h"

namespace {

// Checks which pointer context the main window reports at a given point, and which key hint target
// lies there. The fixture lays out one fixed 1260 x 700 view with no docks and the side panel
// open, and nothing is drawn. Tests take most probe points from that layout's own rectangles, then
// change the window, engine, console, theme or drag state on the shared record and ask again.
// Since each test gets a fresh fixture, such changes last only until that test ends.
class PointerContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window size has to match the size given to view_layout_for: the edge and corner probes,
    // such as (1258, 698), count on lying 2 points inside it.
    app_->window.pt_w = 1260;
    app_->window.pt_h = 700;
    app_->view = view_layout_for(1260, 700, 0, 1.0f);  // side panel open: x from 840
    header_layout(app_.get());
  }
  CorvaPointerCtx At(float x, float y, uint32_t* tint = nullptr) {
    return pointer_context(app_.get(), x, y, true, tint);
  }
  app_test::AppRecord app_;
};

TEST_F(PointerContext, ReadsEachPlaceOfTheMainView) {
  const HaskViewLayout& v = app_->view;
  const HaskRect lib = app_->header_rects.library;
  const HaskRect fader = side_cell(app_.get(), 0);
  const HaskRect arm = button_cell(&v, 1);
  struct Case {
    const char* what;
    float x, y;
    CorvaPointerCtx ctx;
  } cases[] = {
      {"top-left corner", 3, 3, CORVA_PTR_RESIZE_NWSE},
      {"bottom-right corner", 1258, 698, CORVA_PTR_RESIZE_NWSE},
      {"top-right corner", 1258, 2, CORVA_PTR_RESIZE_NESW},
      {"left edge", 2, 300, CORVA_PTR_DRAG_EW},
      {"bottom edge", 600, 697, CORVA_PTR_DRAG_NS},
      {"library button", (float)lib.x + 4, (float)lib.y + 4, CORVA_PTR_INTERACTIVE},
      {"header strip", 400, 30, CORVA_PTR_MOVE},
      {"ARM button", (float)arm.x + 10, (float)arm.y + 10, CORVA_PTR_INTERACTIVE},
      {"fader row", (float)fader.x + 20, (float)fader.y + fader.h / 2.0f, CORVA_PTR_DRAG_EW},
      {"side panel off its controls", 1250, (float)(v.scope_top + v.scope_h - 3), CORVA_PTR_IDLE},
      {"scope", 300, 300, CORVA_PTR_SURFACE},
      {"tape", 300, (float)v.tape_top + 10, CORVA_PTR_SURFACE},
      {"foot line", 600, (float)v.foot_top + 8, CORVA_PTR_IDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(At(c.x, c.y), c.ctx) << c.what;
}

TEST_F(PointerContext, NoFocusIsNativeAMaximisedWindowHasNoResizeBand) {
  // The same point reads as a surface when the window has focus, so only the focus flag makes the
  // difference here.
  EXPECT_EQ(pointer_context(app_.get(), 300, 300, false, nullptr), CORVA_PTR_NATIVE);
  app_->window.maximised = true;
  // With the band gone, x 3 falls through to the scope beneath it; in a normal window x 2 at this
  // height is a left-edge drag.
  EXPECT_EQ(At(3, 300), CORVA_PTR_SURFACE);
}

TEST_F(PointerContext, TheScopeIsTintedRedWhileRecordingAndTheConsoleQuietsTheUpperView) {
  uint32_t tint = 0;
  EXPECT_EQ(At(300, 300, &tint), CORVA_PTR_SURFACE);
  EXPECT_EQ(tint, hv_hex(0xbec1c6));
  app_->engine.armed.store(1);
  app_->engine.gate_open_published.store(1);
  EXPECT_EQ(At(300, 300, &tint), CORVA_PTR_SURFACE);
  EXPECT_EQ(tint, hv_hex(0xeb424d));
  console_set(app_.get(), true);
  // This point was a surface two checks earlier, so opening the console alone turns it idle.
  EXPECT_EQ(At(300, 300), CORVA_PTR_IDLE);
  const HaskRect arm = button_cell(&app_->view, 1);
  EXPECT_EQ(At((float)arm.x + 10, (float)arm.y + 10), CORVA_PTR_INTERACTIVE);  // below the console
}

TEST_F(PointerContext, TheTinyMeterDragsOnItsGateBarOnly) {
  app_->settings.theme = 1;
  // Set by hand, since no frame is drawn here. The bar spans x 16 to 416 and y 200 to 228, so
  // (100, 210) is on it and (100, 150) is 50 points above.
  app_->tiny_gate = SDL_Rect{16, 200, 400, 28};
  struct Case {
    const char* what;
    float x, y;
    bool dragging;
    CorvaPointerCtx ctx;
  } cases[] = {
      {"on the gate bar", 100, 210, false, CORVA_PTR_DRAG_EW},
      {"beside it", 100, 150, false, CORVA_PTR_IDLE},
      {"beside it while dragging the threshold", 100, 150, true, CORVA_PTR_DRAG_EW},
      {"the tape below is still a surface", 100, (float)app_->view.tape_top + 5, false, CORVA_PTR_SURFACE},
  };
  for (const Case& c : cases) {
    // Set on every pass, so the dragging row does not leak into the tape row after it.
    app_->drag.kind = c.dragging ? HASK_DRAG_TINY : HASK_DRAG_NONE;
    EXPECT_EQ(At(c.x, c.y), c.ctx) << c.what;
  }
}

TEST_F(PointerContext, KeyTargetsNameTheButtonsAndTheHeaderControls) {
  // The index given to button_cell is also the id expected back; header controls answer with 101
  // to 103.
  const HaskRect cull = button_cell(&app_->view, 7);
  const HaskRect arm = button_cell(&app_->view, 1);
  const HaskHeaderRects& h = app_->header_rects;
  struct Case {
    HaskRect r;
    int id;
    std::string keys;
  } cases[] = {
      {arm, 1, "\xe2\x90\xa3"}, {cull, 7, "X"}, {h.library, 102, "B"}, {h.side, 103, "H"}, {h.mark, 101, "Cmd\t,"},
  };
  for (const Case& c : cases) {
    const HaskKeyTarget t = key_target_at(app_.get(), (float)c.r.x + 3, (float)c.r.y + 3);
    EXPECT_EQ(t.id, c.id) << c.keys;
    EXPECT_EQ(std::string(t.keys), c.keys);
    EXPECT_EQ(t.rect.x, c.r.x);
  }
  // Over the scope there is no key target, which is reported as id -1.
  EXPECT_EQ(key_target_at(app_.get(), 300, 300).id, -1);
}

}  // namespace
