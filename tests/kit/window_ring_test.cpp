// The event ring and the input translation that needs no X server: the ring's bound, the merging
// of pointer moves, polling without an out event; GLFW keys and modifier bits to the kit's codes,
// and click counting.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "corva_window.h"
#include "corva_window_internal.h"

namespace {

CorvaEvent key(int code) {
  CorvaEvent e{};
  e.type = CORVA_EV_KEY_DOWN;
  e.key = code;
  return e;
}

CorvaEvent move(float x, int button, uint32_t mods = 0) {
  CorvaEvent e{};
  e.type = CORVA_EV_MOVE;
  e.x = x;
  e.button = button;
  e.mods = mods;
  return e;
}

class Ring : public ::testing::Test {
 protected:
  std::vector<CorvaEvent> drain() {
    std::vector<CorvaEvent> out;
    CorvaEvent e;
    while (corva_window_poll(&win_, &e)) out.push_back(e);
    return out;
  }
  CorvaWindow win_{};
};

TEST_F(Ring, KeepsTheFirst255AndDropsTheRest) {
  for (int i = 0; i < 300; ++i) {
    const CorvaEvent e = key(i);
    corva_window_push(&win_, &e);
  }
  const auto got = drain();
  ASSERT_EQ(got.size(), 255u);
  EXPECT_EQ(got.front().key, 0);
  EXPECT_EQ(got.back().key, 254);
  // Emptied, it takes events again, wrapping round its slots.
  const CorvaEvent e = key(7);
  corva_window_push(&win_, &e);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Ring, MovesOfOneButtonAndModifiersMergeIntoTheLatest) {
  const CorvaEvent k = key(21);
  corva_window_push(&win_, &k);
  for (int i = 1; i <= 50; ++i) {
    const CorvaEvent m = move((float)i, 0);
    corva_window_push(&win_, &m);
  }
  const CorvaEvent drag = move(60, 1), shifted = move(61, 1, CORVA_MOD_SHIFT), plain = move(62, 0);
  corva_window_push(&win_, &drag);
  corva_window_push(&win_, &shifted);
  corva_window_push(&win_, &plain);
  const auto got = drain();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].type, CORVA_EV_KEY_DOWN);
  EXPECT_EQ(got[1].x, 50);  // the burst sits where its first move was pushed
  EXPECT_EQ(got[2].x, 60);
  EXPECT_EQ(got[3].x, 61);
  EXPECT_EQ(got[4].x, 62);
}

TEST_F(Ring, AMoveAfterPollingStartsAfresh) {
  const CorvaEvent a = move(1, 0), b = move(2, 0);
  corva_window_push(&win_, &a);
  EXPECT_TRUE(corva_window_poll(&win_, nullptr));  // consumed without a copy
  corva_window_push(&win_, &b);
  const auto got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 2);
  EXPECT_FALSE(corva_window_poll(&win_, nullptr));
  EXPECT_FALSE(corva_window_poll(nullptr, nullptr));
  corva_window_push(nullptr, &a);
  corva_window_push(&win_, nullptr);
}

struct KeyCase {
  int glfw_key;
  const char* name;  // what the key prints in the layout, as GLFW names it
  int32_t code;
};

TEST(WindowKeys, GlfwKeysBecomeKitCodes) {
  const KeyCase cases[] = {
      {GLFW_KEY_A, "a", 21},         {GLFW_KEY_Z, "z", 46},
      {GLFW_KEY_Q, "a", 21},          // a French layout: the key that prints "a" is A
      {GLFW_KEY_5, "5", 6},          {GLFW_KEY_0, "0", 1},
      {GLFW_KEY_KP_5, "5", 16},      {GLFW_KEY_KP_0, "0", 11},
      {GLFW_KEY_F3, nullptr, 71},    {GLFW_KEY_F1, nullptr, 69},
      {GLFW_KEY_F2, nullptr, 70},    {GLFW_KEY_F5, nullptr, 68},
      {GLFW_KEY_UP, nullptr, 47},    {GLFW_KEY_RIGHT, nullptr, 50},
      {GLFW_KEY_ENTER, nullptr, 51}, {GLFW_KEY_KP_ENTER, nullptr, 52},
      {GLFW_KEY_ESCAPE, nullptr, 53}, {GLFW_KEY_TAB, nullptr, 54},
      {GLFW_KEY_SPACE, " ", 55},     {GLFW_KEY_BACKSPACE, nullptr, 56},
      {GLFW_KEY_DELETE, nullptr, 57}, {GLFW_KEY_MINUS, "-", 58},
      {GLFW_KEY_EQUAL, "=", 59},     {GLFW_KEY_COMMA, ",", 60},
      {GLFW_KEY_LEFT_BRACKET, "[", 61}, {GLFW_KEY_RIGHT_BRACKET, "]", 62},
      {GLFW_KEY_BACKSLASH, "\\", 63}, {GLFW_KEY_PAGE_UP, nullptr, 64},
      {GLFW_KEY_PAGE_DOWN, nullptr, 65}, {GLFW_KEY_HOME, nullptr, 66},
      {GLFW_KEY_END, nullptr, 67},   {GLFW_KEY_B, nullptr, 22},  // no name: the key's own letter
      {GLFW_KEY_SEMICOLON, "é", 71}, {GLFW_KEY_INSERT, nullptr, 71},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(corva__window_key_of(c.glfw_key, c.name), c.code) << "GLFW key " << c.glfw_key;
  }
}

TEST(WindowKeys, CtrlIsCommandAndSuperIsControl) {
  EXPECT_EQ(corva__window_mods_of(GLFW_MOD_SHIFT), CORVA_MOD_SHIFT);
  EXPECT_EQ(corva__window_mods_of(GLFW_MOD_CONTROL), CORVA_MOD_COMMAND);
  EXPECT_EQ(corva__window_mods_of(GLFW_MOD_SUPER), CORVA_MOD_CONTROL);
  EXPECT_EQ(corva__window_mods_of(GLFW_MOD_ALT), CORVA_MOD_OPTION);
  EXPECT_EQ(corva__window_mods_of(GLFW_MOD_CAPS_LOCK | GLFW_MOD_NUM_LOCK), 0u);
}

TEST(WindowClicks, PressesCloseInTimeAndPlaceCountUp) {
  CorvaWindowImpl impl{};
  impl.click_interval = 0.5;
  EXPECT_EQ(corva__window_click_count(&impl, 1, 10, 10, 1.0), 1);
  EXPECT_EQ(corva__window_click_count(&impl, 1, 13, 6, 1.3), 2);   // 4 px away still counts
  EXPECT_EQ(corva__window_click_count(&impl, 1, 13, 6, 1.6), 3);
  EXPECT_EQ(corva__window_click_count(&impl, 1, 13, 6, 2.2), 1);   // too late
  EXPECT_EQ(corva__window_click_count(&impl, 1, 18, 6, 2.3), 1);   // too far
  EXPECT_EQ(corva__window_click_count(&impl, 2, 18, 6, 2.4), 1);   // another button
}

}  // namespace
