// Input sent to the window as a person would (xdotool through the X test extension) arrives in the
// ring with the kit's key codes, modifier bits, text, buttons, positions and click counts.
#include <cstring>

#include "window_fixture.h"

namespace {

using window_test::WindowFixture;

class WindowInput : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(open());
    ASSERT_TRUE(pump_until([&] { return win_.key; })) << "the shown window has the focus";
    drain();
  }
};

struct KeyCase {
  const char* keys;  // xdotool key argument
  int32_t key;       // the kit code of the last key pressed
  uint32_t mods;
  const char* text;  // its key-down text
  bool text_event;   // a text event follows the key-down
};

TEST_F(WindowInput, KeysArriveWithCodesModifiersAndText) {
  const KeyCase cases[] = {
      {"a", 21, 0, "a", true},
      {"shift+a", 21, CORVA_MOD_SHIFT, "A", true},
      {"ctrl+c", 23, CORVA_MOD_COMMAND, "c", false},  // Ctrl is the shortcut key: no text event
      {"KP_5", 16, 0, "5", true},  // the keypad prints its digit: text, as on the main row
      {"5", 6, 0, "5", true},
      {"F3", 71, 0, "F3", false},  // a key without a code of its own is named by its text
      {"ctrl+F12", 71, CORVA_MOD_COMMAND, "F12", false},
      {"Up", 47, 0, "", false},
      {"Return", 51, 0, "", false},
      {"minus", 58, 0, "-", true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.keys);
    xdo({"key", c.keys});
    CorvaEvent down{}, up{}, text{};
    int texts = 0;
    for (const CorvaEvent& e : drain()) {
      if (e.type == CORVA_EV_KEY_DOWN && e.key != CORVA_KEY_OTHER) down = e;
      // A modifier's press and release are presses of 71 too, without a name.
      if (e.type == CORVA_EV_KEY_DOWN && e.key == CORVA_KEY_OTHER && c.key == CORVA_KEY_OTHER && e.text[0]) down = e;
      if (e.type == CORVA_EV_KEY_UP) up = e;
      if (e.type == CORVA_EV_TEXT) {
        text = e;
        ++texts;
      }
    }
    EXPECT_EQ(down.key, c.key);
    EXPECT_EQ(down.mods, c.mods);
    EXPECT_STREQ(down.text, c.text);
    EXPECT_FALSE(down.repeat);
    EXPECT_EQ(up.key, c.key);
    EXPECT_EQ(texts, c.text_event ? 1 : 0);
    if (c.text_event) {
      EXPECT_STREQ(text.text, c.text);
      EXPECT_EQ(text.mods, c.mods);
    }
  }
}

TEST_F(WindowInput, AModifierAloneIsTwoPressesOfOtherAndNoRelease) {
  xdo({"keydown", "shift"});
  xdo({"keyup", "shift"});
  const auto got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, CORVA_EV_KEY_DOWN);
  EXPECT_EQ(got[0].key, CORVA_KEY_OTHER);
  EXPECT_EQ(got[0].mods, CORVA_MOD_SHIFT);
  EXPECT_EQ(got[1].type, CORVA_EV_KEY_DOWN);
  EXPECT_EQ(got[1].mods, 0u);
  EXPECT_EQ(corva_window_mods_now(&win_), 0u);
}

TEST_F(WindowInput, PointerMovesAndClicksCarryPositionsButtonsAndCounts) {
  xdo({"mousemove", "--window", wid(), "50", "60"});
  auto moves = of_type(CORVA_EV_MOVE);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().x, 50);
  EXPECT_EQ(moves.back().y, 60);
  EXPECT_EQ(moves.back().button, 0);

  xdo({"click", "--repeat", "2", "--delay", "50", "1"});
  std::vector<CorvaEvent> presses, releases;
  for (const CorvaEvent& e : drain()) {
    if (e.type == CORVA_EV_DOWN) presses.push_back(e);
    if (e.type == CORVA_EV_UP) releases.push_back(e);
  }
  ASSERT_EQ(presses.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(presses[0].clicks, 1);
  EXPECT_EQ(presses[1].clicks, 2);
  EXPECT_EQ(presses[1].button, 1);
  EXPECT_EQ(presses[1].x, 50);
  EXPECT_EQ(presses[1].y, 60);
  EXPECT_EQ(releases[1].clicks, 0);

  xdo({"click", "3"});  // the right button
  const auto right = of_type(CORVA_EV_DOWN);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].button, 2);
  EXPECT_EQ(right[0].clicks, 1);

  // A drag with the left button reports it; Ctrl held shows in the bits.
  xdo({"keydown", "ctrl"});
  xdo({"mousedown", "1"});
  xdo({"mousemove", "--window", wid(), "80", "90"});
  xdo({"mouseup", "1"});
  xdo({"keyup", "ctrl"});
  CorvaEvent drag{};
  for (const CorvaEvent& e : drain()) {
    if (e.type == CORVA_EV_MOVE && e.button == 1) drag = e;
  }
  EXPECT_EQ(drag.x, 80);
  EXPECT_EQ(drag.mods, CORVA_MOD_COMMAND);
}

TEST_F(WindowInput, WheelEnterAndLeave) {
  xdo({"mousemove", "--window", wid(), "20", "30"});
  drain();
  xdo({"click", "4"});  // wheel up
  const auto wheel = of_type(CORVA_EV_SCROLL);
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_GT(wheel[0].dy, 0);
  EXPECT_FALSE(wheel[0].precise);
  EXPECT_EQ(wheel[0].x, 20);

  xdo({"mousemove", "1500", "900"});  // off the window
  EXPECT_EQ(of_type(CORVA_EV_LEAVE).size(), 1u);
  xdo({"mousemove", "--window", wid(), "30", "40"});
  const auto got = drain();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].type, CORVA_EV_ENTER);
  EXPECT_EQ(got[1].type, CORVA_EV_MOVE);
  EXPECT_EQ(got[1].button, 0);
}

// A window that moves under a resting pointer gets no motion from it; a press that follows is
// still where the pointer is on the window now, not where it last moved.
TEST_F(WindowInput, APressAfterTheWindowMovedUnderThePointerIsWhereItIsNow) {
  xdo({"mousemove", "--window", wid(), "150", "60"});
  drain();
  const std::string before = x({"xdotool", "getwindowgeometry", "--shell", wid()}).out;
  const size_t at = before.find("X=");
  ASSERT_NE(at, std::string::npos) << before;
  const int x = std::stoi(before.substr(at + 2));
  xdo({"windowmove", wid(), std::to_string(x - 100), "y"});
  settle(300);
  drain();
  xdo({"click", "1"});
  const auto presses = of_type(CORVA_EV_DOWN);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].x, 250);
  EXPECT_EQ(presses[0].y, 60);
}

}  // namespace
