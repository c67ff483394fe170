// The SDL2-style layer without a window: the pushed-event ring, kit-event conversion, key names,
// the keyboard state, mouse answers, ticks, threads and mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "corva_window.h"
#include "corva_window_drop.h"
#include "hask_sdl.h"

namespace {

// Events pushed by one test stay queued for the next, since the queue belongs to the process and
// not to a test. Tests that count or order events call this first, or a leftover would come out
// ahead of their own.
void drain() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
}

// The whole record is zeroed, not only the key fields, so kit.type is 0 and SDL_PushEvent works
// out the kit part itself. A test that wants its own kit part fills it in afterwards.
SDL_Event key_event(uint32_t type, int32_t sym, uint16_t mod) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

// Zeroing leaves no modifiers, no clicks, no movement and precise off, so each test sets just the
// fields its case depends on.
CorvaEvent kit(int32_t type) {
  CorvaEvent k;
  memset(&k, 0, sizeof k);
  k.type = type;
  return k;
}

// ---------------------------------------------------------------------------------------------
// Pushed ring
// ---------------------------------------------------------------------------------------------

// Files dropped on the kit window come out one SDL_DROPFILE event a file, in the drop's order,
// each with its own copy of the path; a drop the caller polls without taking frees its paths.
TEST(SdlDrop, EachDroppedFileIsAnEventWithItsPath) {
  drain();
  CorvaWindow win{};
  win.scale = 1;
  win.x_window = (void*)(uintptr_t)1;  // stands for a window of the window system's; never asked
  hask_sdl_attach(&win, nullptr);
  // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. Being
  // declared after win, detach is destroyed before it: the layer lets go of the window first, then
  // the window's drop storage is freed, while win still exists.
  struct Detach {
    CorvaWindow* w;
    ~Detach() {
      hask_sdl_attach(nullptr, nullptr);
      corva__window_drop_free(w);
    }
  } detach{&win};
  const char* paths[] = {"/music/a.wav", "/music/b c.wav"};
  ASSERT_TRUE(corva_window_drop_files(&win, paths, 2, 10, 20));
  std::vector<std::string> files;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // With a window attached, polling may also give events that have nothing to do with the drop,
    // so other types are passed over.
    if (e.type != SDL_DROPFILE) continue;
    EXPECT_EQ(1u, e.drop.windowID);
    files.push_back(e.drop.file);
    // The path belongs to whoever takes the event and has to go back through SDL_free. The string
    // pushed above is a separate copy, so the comparison after the loop doesn't touch freed
    // memory.
    SDL_free(e.drop.file);
  }
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"/music/a.wav", "/music/b c.wav"}), files);

  ASSERT_TRUE(corva_window_drop_files(&win, paths, 2, 10, 20));
  // A null target still uses up an event, otherwise this loop would never end. No caller ever
  // receives these paths, so the layer has to release them.
  while (SDL_PollEvent(nullptr)) {
  }
}

TEST(SdlPush, RingHoldsSixtyThreeEventsInOrder) {
  drain();
  // The ring takes one event fewer than kHaskSdlPushSlots, so the loop stops one short and each of
  // its pushes must succeed.
  for (int i = 0; i < kHaskSdlPushSlots - 1; ++i) {
    SDL_Event e = key_event(SDL_KEYDOWN, 'a' + i % 26, 0);
    // The letters repeat after 26 events, so the scancode carries the push index and shows the
    // exact order when polled.
    e.key.keysym.scancode = i;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << i;
  }
  SDL_Event extra = key_event(SDL_KEYDOWN, 'z', 0);
  // A push into the full ring is refused and overwrites nothing: the loop below still finds every
  // earlier event in its place.
  EXPECT_EQ(SDL_PushEvent(&extra), -1);
  EXPECT_EQ(SDL_PushEvent(nullptr), -1);
  SDL_Event out;
  for (int i = 0; i < kHaskSdlPushSlots - 1; ++i) {
    ASSERT_EQ(SDL_PollEvent(&out), 1);
    EXPECT_EQ(out.key.keysym.scancode, i);
  }
  EXPECT_EQ(SDL_PollEvent(&out), 0);
  // Once drained there is room again, across the ring's wrap.
  EXPECT_EQ(SDL_PushEvent(&extra), 1);
  EXPECT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.key.keysym.sym, 'z');
}

TEST(SdlPush, KeyPressGetsItsKitPartAndPixelCopy) {
  drain();
  SDL_Event down = key_event(SDL_KEYDOWN, SDL_GetKeyFromName("F2"), 0);
  SDL_Event up = key_event(SDL_KEYUP, SDL_GetKeyFromName("F2"), 0);
  ASSERT_EQ(SDL_PushEvent(&down), 1);
  ASSERT_EQ(SDL_PushEvent(&up), 1);
  SDL_Event out;
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.type, SDL_KEYDOWN);
  EXPECT_EQ(out.kit.type, CORVA_EV_KEY_DOWN);
  EXPECT_EQ(out.kit.key, CORVA_KEY_F2);
  // kit and kit_px both carry the key. They differ in the scale of positions, which a key press
  // doesn't have.
  EXPECT_EQ(out.kit_px.key, CORVA_KEY_F2);
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.kit.type, CORVA_EV_KEY_UP);
  EXPECT_EQ(out.kit.key, CORVA_KEY_F2);
}

// One row: an SDL key and modifier mask going in, the kit key and modifiers expected out. The name
// becomes the test's suffix, so it must be unique and made of letters and digits.
struct PushKeyCase {
  const char* name;
  int32_t sym;
  uint16_t mod;
  int32_t kit_key;
  uint32_t kit_mods;
};

class SdlPushKey : public ::testing::TestWithParam<PushKeyCase> {};

TEST_P(SdlPushKey, MapsKeyAndModifiers) {
  const PushKeyCase& c = GetParam();
  drain();
  SDL_Event e = key_event(SDL_KEYDOWN, c.sym, c.mod);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  SDL_Event out;
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.kit.key, c.kit_key);
  EXPECT_EQ(out.kit.mods, c.kit_mods);
}

// Right-hand modifiers count like left-hand ones: control becomes command, alt becomes option. Kit
// digits run on from CORVA_KEY_0, so '7' gives CORVA_KEY_0 + 7. An unmapped sym still arrives, as
// CORVA_KEY_OTHER.
const PushKeyCase kPushKeys[] = {
    {"DigitIsTheMainRowNotTheKeypad", '7', 0, CORVA_KEY_0 + 7, 0},
    {"Letter", 'o', KMOD_RCTRL, CORVA_KEY_O, CORVA_MOD_COMMAND},
    {"Space", SDLK_SPACE, KMOD_RSHIFT, CORVA_KEY_SPACE, CORVA_MOD_SHIFT},
    {"KeypadEnter", SDLK_KP_ENTER, KMOD_RALT, CORVA_KEY_ENTER, CORVA_MOD_OPTION},
    {"UnknownIsOther", 0x40000099, 0, CORVA_KEY_OTHER, 0},
    {"Backslash", '\\', KMOD_LSHIFT | KMOD_LCTRL | KMOD_LALT, CORVA_KEY_BACKSLASH,
     CORVA_MOD_SHIFT | CORVA_MOD_COMMAND | CORVA_MOD_OPTION},
};

INSTANTIATE_TEST_SUITE_P(Table, SdlPushKey, ::testing::ValuesIn(kPushKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdlPush, ButtonGetsKitPositionRightButtonAndAtLeastOneClick) {
  drain();
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 40;
  e.button.y = 7;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // The same record is changed and pushed again before anything is polled. That works because the
  // push stores a copy and leaves the caller's record alone: had it written the kit part back,
  // this release would still carry the kit type of the press.
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_MIDDLE;
  e.button.clicks = 2;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  SDL_Event out;
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.kit.type, CORVA_EV_DOWN);
  EXPECT_EQ(out.kit.button, 2);
  // The press was pushed with clicks left at 0, which is raised to 1; the release's 2 passes
  // through unchanged.
  EXPECT_EQ(out.kit.clicks, 1);
  EXPECT_FLOAT_EQ(out.kit.x, 40);
  // With no window attached points and pixels coincide, so the position is the same in kit and
  // kit_px.
  EXPECT_FLOAT_EQ(out.kit_px.y, 7);
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.kit.type, CORVA_EV_UP);
  EXPECT_EQ(out.kit.button, 1);
  EXPECT_EQ(out.kit.clicks, 2);
}

TEST(SdlPush, GivenKitPartIsKept) {
  drain();
  SDL_Event e = key_event(SDL_KEYDOWN, 'a', 0);
  // A kit type already set tells the push that the kit part is given, so neither kit nor kit_px is
  // derived from the SDL fields.
  e.kit.type = CORVA_EV_KEY_DOWN;
  e.kit.key = CORVA_KEY_Z;  // deliberately not what the SDL part says
  e.kit_px.x = 99;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  SDL_Event out;
  ASSERT_EQ(SDL_PollEvent(&out), 1);
  EXPECT_EQ(out.kit.key, CORVA_KEY_Z);
  EXPECT_FLOAT_EQ(out.kit_px.x, 99);
}

TEST(SdlNoWindow, PollsPushedOnlyAndMouseIsUnknown) {
  drain();
  SDL_Event out;
  EXPECT_EQ(SDL_PollEvent(&out), 0);
  EXPECT_EQ(SDL_WaitEventTimeout(&out, 100), 0);
  // Starting from 5 shows that the -1 is really written and the variables aren't merely left
  // alone.
  int x = 5, y = 5;
  EXPECT_EQ(SDL_GetMouseState(&x, &y), 0u);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(SDL_GetMouseState(nullptr, nullptr), 0u);
  EXPECT_EQ(SDL_GetMouseFocus(), nullptr);
  EXPECT_EQ(SDL_GetModState(), KMOD_NONE);
}

// ---------------------------------------------------------------------------------------------
// Conversion of kit events
// ---------------------------------------------------------------------------------------------

TEST(SdlConvert, PositionsAreFlooredPointsAndPixelsAreKept) {
  // Kit positions come in as pixels and are divided by the scale. At scale 2, 201 becomes 100.5
  // and floors to 100, while -3 becomes -1.5 and floors to -2; cutting off the fraction would give
  // -1. The unrounded point stays in kit and the pixel value in kit_px.
  CorvaEvent k = kit(CORVA_EV_MOVE);
  k.x = 201;
  k.y = -3;
  SDL_Event out;
  hask_sdl_from_corva(&k, &out, 2.0f);
  EXPECT_EQ(out.type, SDL_MOUSEMOTION);
  EXPECT_EQ(out.motion.x, 100);
  EXPECT_EQ(out.motion.y, -2);
  EXPECT_EQ(out.motion.windowID, 1u);
  EXPECT_EQ(out.motion.timestamp, 0u);
  EXPECT_FLOAT_EQ(out.kit.x, 100.5f);
  EXPECT_FLOAT_EQ(out.kit_px.x, 201);
  EXPECT_EQ(out.key.windowID, 0u);  // only the motion sub-record is filled
  hask_sdl_from_corva(&k, &out, 0.0f);  // a scale not above 0 counts as 1
  EXPECT_EQ(out.motion.x, 201);
}

struct ButtonCase {
  int32_t kit_button;
  int32_t clicks;
  uint8_t button;
  uint8_t sdl_clicks;
};

TEST(SdlConvert, ButtonsAndClicks) {
  // Kit buttons count left, right, middle as 1, 2, 3, and the unknown 0 falls back to left. A
  // click count of 0 is reported as 1.
  const ButtonCase cases[] = {{1, 2, SDL_BUTTON_LEFT, 2}, {2, 0, SDL_BUTTON_RIGHT, 1}, {3, 1, SDL_BUTTON_MIDDLE, 1},
                              {0, 0, SDL_BUTTON_LEFT, 1}};
  for (const ButtonCase& c : cases) {
    CorvaEvent k = kit(CORVA_EV_DOWN);
    k.button = c.kit_button;
    k.clicks = c.clicks;
    SDL_Event out;
    hask_sdl_from_corva(&k, &out, 1);
    EXPECT_EQ(out.type, SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(out.button.button, c.button) << c.kit_button;
    EXPECT_EQ(out.button.clicks, c.sdl_clicks) << c.kit_button;
    EXPECT_EQ(out.button.state, 1);
    k.type = CORVA_EV_UP;
    hask_sdl_from_corva(&k, &out, 1);
    EXPECT_EQ(out.type, SDL_MOUSEBUTTONUP);
    EXPECT_EQ(out.button.state, 0);
  }
}

TEST(SdlConvert, PreciseScrollsGatherIntoWholeSteps) {
  // Twelve precise units make one wheel step. Three scrolls of 5 gather to 5/12, 10/12 and 15/12:
  // the first two give no event (type 0), the third gives one step and leaves 0.25. The remainder
  // lives in the layer between calls, not in the event, so the order of the scrolls in this test
  // matters.
  CorvaEvent k = kit(CORVA_EV_SCROLL);
  k.precise = true;
  k.dy = 5;
  SDL_Event out;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, 0u);
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, 0u);
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_MOUSEWHEEL);
  EXPECT_EQ(out.wheel.y, 1);
  // preciseY is this event's own movement, not the 15 units gathered so far.
  EXPECT_FLOAT_EQ(out.wheel.preciseY, 5);
  // The remaining quarter step is kept: 0.25 + 9/12 = 1.
  k.dy = 9;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.wheel.y, 1);
  // Sideways: the sign is turned.
  k.dy = 0;
  // Twelve units are exactly one step, so nothing sideways is left over for a later test.
  k.dx = 12;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_MOUSEWHEEL);
  EXPECT_EQ(out.wheel.x, -1);
  EXPECT_FLOAT_EQ(out.wheel.preciseX, -12);
}

TEST(SdlConvert, WheelScrollsRoundAwayFromZero) {
  // Without the precise flag nothing is gathered: any movement gives at least one step in its
  // direction, so 0.2 becomes 1 and -0.2 becomes -1, while 2.0 stays 2. A sideways 0.2 becomes -1
  // because that axis is turned.
  const struct {
    float dx, dy;
    int32_t x, y;
  } cases[] = {{0, 0.2f, 0, 1}, {0, -0.2f, 0, -1}, {0.2f, 0, -1, 0}, {0, 2.0f, 0, 2}};
  for (const auto& c : cases) {
    CorvaEvent k = kit(CORVA_EV_SCROLL);
    k.dx = c.dx;
    k.dy = c.dy;
    SDL_Event out;
    hask_sdl_from_corva(&k, &out, 1);
    EXPECT_EQ(out.type, SDL_MOUSEWHEEL);
    EXPECT_EQ(out.wheel.x, c.x) << c.dx;
    EXPECT_EQ(out.wheel.y, c.y) << c.dy;
  }
  // No movement on either axis gives no event at all, rather than a wheel event of zero steps.
  CorvaEvent none = kit(CORVA_EV_SCROLL);
  SDL_Event out;
  hask_sdl_from_corva(&none, &out, 1);
  EXPECT_EQ(out.type, 0u);
}

// The reverse of PushKeyCase: kit key and modifiers in, SDL sym and modifier mask out.
struct KeyCase {
  const char* name;
  int32_t key;
  uint32_t mods;
  int32_t sym;
  uint16_t mod;
};

class SdlConvertKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SdlConvertKey, MapsKeyAndModifiers) {
  const KeyCase& c = GetParam();
  CorvaEvent k = kit(CORVA_EV_KEY_DOWN);
  k.key = c.key;
  k.mods = c.mods;
  SDL_Event out;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_KEYDOWN);
  EXPECT_EQ(out.key.keysym.sym, c.sym);
  EXPECT_EQ(out.key.keysym.mod, c.mod);
  EXPECT_EQ(out.key.state, 1);
  // G alone is given a scancode; every other key in the table reports 0.
  EXPECT_EQ(out.key.keysym.scancode, c.key == CORVA_KEY_G ? SDL_SCANCODE_G : 0);
}

// Modifiers come out as the left-hand ones, and command and control both become KMOD_LCTRL. Keypad
// digits share the sym of the main row, but keypad Enter keeps its own. A key outside the kit's
// range still makes a key-down event, with sym 0.
const KeyCase kKeys[] = {
    {"CommandO", CORVA_KEY_O, CORVA_MOD_COMMAND, 'o', KMOD_LCTRL},
    {"ControlIsCommandToo", CORVA_KEY_A, CORVA_MOD_CONTROL, 'a', KMOD_LCTRL},
    {"ShiftOption", CORVA_KEY_Z, CORVA_MOD_SHIFT | CORVA_MOD_OPTION, 'z', KMOD_LSHIFT | KMOD_LALT},
    {"MainDigit", CORVA_KEY_0 + 9, 0, '9', 0},
    {"KeypadDigitTypesTheSameDigit", CORVA_KEY_KP_0 + 3, 0, '3', 0},
    {"Up", CORVA_KEY_UP, 0, SDLK_UP, 0},
    {"Return", CORVA_KEY_RETURN, 0, SDLK_RETURN, 0},
    {"KeypadEnter", CORVA_KEY_ENTER, 0, SDLK_KP_ENTER, 0},
    {"Comma", CORVA_KEY_COMMA, CORVA_MOD_COMMAND, ',', KMOD_LCTRL},
    {"PageDown", CORVA_KEY_PAGE_DOWN, 0, SDLK_PAGEDOWN, 0},
    {"F1", CORVA_KEY_F1, 0, SDLK_F1, 0},
    {"F5", CORVA_KEY_F5, 0, SDLK_F5, 0},
    {"OtherHasNoSym", CORVA_KEY_OTHER, 0, 0, 0},
    {"OutOfRangeHasNoSym", 99, 0, 0, 0},
    {"G", CORVA_KEY_G, 0, 'g', 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SdlConvertKey, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdlConvert, HoldingGIsTheOnlyKeyInTheKeyboardState) {
  int count = 0;
  // The pointer is fetched once and read after each conversion, so it has to refer to the live
  // state and not to a snapshot.
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  EXPECT_EQ(count, kHaskSdlKeyStates);
  CorvaEvent k = kit(CORVA_EV_KEY_DOWN);
  k.key = CORVA_KEY_A;
  SDL_Event out;
  hask_sdl_from_corva(&k, &out, 1);
  // Pressing A makes a key event but marks no slot, so code that reads this array can only learn
  // about G.
  for (int i = 0; i < count; ++i) EXPECT_EQ(keys[i], 0) << i;
  k.key = CORVA_KEY_G;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(keys[SDL_SCANCODE_G], 1);
  k.type = CORVA_EV_KEY_UP;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_KEYUP);
  EXPECT_EQ(keys[SDL_SCANCODE_G], 0);
}

TEST(SdlConvert, TextAndTheConsoleKey) {
  CorvaEvent k = kit(CORVA_EV_TEXT);
  strcpy(k.text, "héllo");
  SDL_Event out;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_TEXTINPUT);
  EXPECT_STREQ(out.text.text, "héllo");

  strcpy(k.text, "`");
  // Option with a backquote arrives from the kit as text, yet comes out as a key press so that it
  // can work as a shortcut.
  k.mods = CORVA_MOD_OPTION | CORVA_MOD_SHIFT;
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_KEYDOWN);
  EXPECT_EQ(out.key.keysym.sym, SDLK_BACKQUOTE);
  EXPECT_EQ(out.key.keysym.mod, KMOD_LALT | KMOD_LSHIFT);
  // A key press converted from a kit key has state 1; this one, made from text, has 0 and keeps
  // its text as well.
  EXPECT_EQ(out.key.state, 0);
  EXPECT_STREQ(out.text.text, "`");

  k.mods = CORVA_MOD_SHIFT;  // without option the backquote is plain text
  hask_sdl_from_corva(&k, &out, 1);
  EXPECT_EQ(out.type, SDL_TEXTINPUT);
}

TEST(SdlConvert, WindowEventsAndUnknownTypes) {
  const struct {
    int32_t type;
    uint8_t event;
  } cases[] = {{CORVA_EV_ENTER, SDL_WINDOWEVENT_ENTER},
               {CORVA_EV_LEAVE, SDL_WINDOWEVENT_LEAVE},
               {CORVA_EV_FOCUS, SDL_WINDOWEVENT_FOCUS_GAINED},
               {CORVA_EV_BLUR, SDL_WINDOWEVENT_FOCUS_LOST}};
  for (const auto& c : cases) {
    CorvaEvent k = kit(c.type);
    SDL_Event out;
    hask_sdl_from_corva(&k, &out, 1);
    EXPECT_EQ(out.type, SDL_WINDOWEVENT);
    EXPECT_EQ(out.window.event, c.event);
  }
  // Type 0 means there is nothing to deliver, so callers must check it. A drop is among these
  // because one drop can hold several files, which SDL_PollEvent hands out as separate events. The
  // casts give the list a single element type.
  for (int32_t type : {(int32_t)CORVA_EV_MAGNIFY, (int32_t)CORVA_EV_DROP, 0, 42}) {
    CorvaEvent k = kit(type);
    SDL_Event out;
    hask_sdl_from_corva(&k, &out, 1);
    EXPECT_EQ(out.type, 0u) << type;
  }
}

// ---------------------------------------------------------------------------------------------
// Key names
// ---------------------------------------------------------------------------------------------

TEST(SdlKeys, NamesAndScancodes) {
  // Names match whole and regardless of case, so "RETURN" works but "Spacebar" gives 0. A single
  // character stands for itself, with letters lowered: "Q" gives 'q'. Null, empty and unlisted
  // names such as "F3" give 0.
  const struct {
    const char* name;
    int32_t code;
  } cases[] = {{nullptr, 0},      {"", 0},           {"Q", 'q'},           {"?", '?'},
               {"space", 32},     {"RETURN", 13},    {"Enter", 13},        {"esc", 27},
               {"Escape", 27},    {"Tab", 9},        {"Left", SDLK_LEFT},  {"down", SDLK_DOWN},
               {"F12", SDLK_F12}, {"F3", 0},         {"Spacebar", 0}};
  for (const auto& c : cases) EXPECT_EQ(SDL_GetKeyFromName(c.name), c.code) << (c.name ? c.name : "null");
  EXPECT_EQ(SDL_GetScancodeFromKey('g'), SDL_SCANCODE_G);
  EXPECT_EQ(SDL_GetScancodeFromKey('h'), 0);
}

// ---------------------------------------------------------------------------------------------
// Ticks, threads and mutexes
// ---------------------------------------------------------------------------------------------

TEST(SdlTicks, FirstCallReadsOneThousandAndLaterCallsCountOn) {
  // The origin is process-wide, so the first call is made in a freshly started child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, as a failed expectation there wouldn't reach the
  // parent. Both calls share one origin: the second may already be past 1000, and the wide upper
  // limit allows for a slow machine.
  EXPECT_EXIT(
      {
        const uint32_t first = SDL_GetTicks();
        const uint64_t second = SDL_GetTicks64();
        exit(first == 1000 && second >= 1000 && second < 60000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Reads through the caller's pointer, so the value must outlive the thread. The test's local does,
// because it waits for the thread before returning.
int add_one(void* data) {
  return *static_cast<int*>(data) + 1;
}

TEST(SdlThreads, WaitGivesTheResult) {
  int value = 41;
  SDL_Thread* t = SDL_CreateThread(add_one, "adder", &value);
  ASSERT_NE(t, nullptr);
  int status = 0;
  SDL_WaitThread(t, &status);
  EXPECT_EQ(status, 42);
  // Without a function there is nothing to run, so no thread is made. Waiting on or detaching a
  // null thread must simply return.
  EXPECT_EQ(SDL_CreateThread(nullptr, "none", nullptr), nullptr);
  SDL_WaitThread(nullptr, &status);
  SDL_DetachThread(nullptr);
}

TEST(SdlThreads, MutexIsRecursiveAndNullIsRefused) {
  SDL_mutex* m = SDL_CreateMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SDL_LockMutex(m), 0);
  // The second lock comes from the thread that already holds the mutex; a plain one would hang
  // here. Each lock needs its own unlock.
  EXPECT_EQ(SDL_LockMutex(m), 0);
  EXPECT_EQ(SDL_UnlockMutex(m), 0);
  EXPECT_EQ(SDL_UnlockMutex(m), 0);
  SDL_DestroyMutex(m);
  SDL_DestroyMutex(nullptr);
  EXPECT_EQ(SDL_LockMutex(nullptr), -1);
  EXPECT_EQ(SDL_UnlockMutex(nullptr), -1);
}

std::atomic<int> g_counted{0};

int count_under_lock(void* data) {
  SDL_mutex* m = static_cast<SDL_mutex*>(data);
  for (int i = 0; i < 1000; ++i) {
    SDL_LockMutex(m);
    // The load and the store are separate on purpose: without the lock two threads could read the
    // same value and lose a count. The atomic avoids undefined behaviour in that case, and relaxed
    // order leaves the ordering to the mutex.
    const int v = g_counted.load(std::memory_order_relaxed);
    g_counted.store(v + 1, std::memory_order_relaxed);
    SDL_UnlockMutex(m);
  }
  return 0;
}

std::atomic<int> g_quick_done{0};

int quick(void*) {
  // Counted before the function returns, so a full count says that each body has run, not that
  // each thread has ended.
  g_quick_done.fetch_add(1);
  return 7;
}

// Detached threads free their own record whether they finish before or after the detach.
TEST(SdlThreaded, DetachedThreadsFreeTheirRecords) {
  g_quick_done.store(0);
  for (int i = 0; i < 200; ++i) {
    SDL_Thread* t = SDL_CreateThread(quick, "quick", nullptr);
    ASSERT_NE(t, nullptr);
    // Yielding on every second round gives the new thread a chance to finish first, so that both
    // orders of finish and detach are likely to occur.
    if (i % 2) sched_yield();
    SDL_DetachThread(t);
  }
  // Let every thread finish, so the leak check at exit sees each record freed.
  for (int waited = 0; g_quick_done.load() < 200 && waited < 2000; ++waited) usleep(1000);
  EXPECT_EQ(g_quick_done.load(), 200);
  // The last threads may still be returning and freeing their records after raising the counter;
  // this pause gives them time.
  usleep(20 * 1000);
}

TEST(SdlThreaded, MutexSerialisesThreads) {
  g_counted.store(0);
  SDL_mutex* m = SDL_CreateMutex();
  ASSERT_NE(m, nullptr);
  SDL_Thread* a = SDL_CreateThread(count_under_lock, "a", m);
  SDL_Thread* b = SDL_CreateThread(count_under_lock, "b", m);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both threads must be done before the counter is read and before the mutex they use is
  // destroyed. Two times 1000 rounds give 2000 if no update was lost.
  SDL_WaitThread(a, nullptr);
  SDL_WaitThread(b, nullptr);
  EXPECT_EQ(g_counted.load(), 2000);
  SDL_DestroyMutex(m);
}

}  // namespace
