// The command set's functions that work through the window's own objects, answered in-process:
// "key" queues a press and its release for the frame as the keyboard would (with the text the
// window gives a press), "split" cuts the take the drawer's player holds and nothing else, and the
// STATE page's OUTPUT row says where playback goes while the setting is AUTO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_record_fixture.h"
#include "corva_library.h"
#include "drawer_model_fixture.h"
#include "hask_sdl.h"
#include "hask_takeid.h"
#include "hask_wav.h"

using app_test::AppRecord;
using app_test::member;
using app_test::text_member;

namespace {

// Answers one call on any record as the endpoint would.
std::string answer(HaskAppState* app, const char* fn, const std::string& args) {
  CorvaCtlCall c{};
  snprintf(c.fn, sizeof c.fn, "%s", fn);
  snprintf(c.args, sizeof c.args, "%s", args.c_str());
  static char out[32768];
  ctl_answer(app, &c, out, sizeof out, 1.0);
  return out;
}

// Every event queued for the next frame, taken out of the queue.
std::vector<SDL_Event> queued() {
  std::vector<SDL_Event> got;
  SDL_Event e;
  while (SDL_PollEvent(&e)) got.push_back(e);
  return got;
}

// ---------------------------------------------------------------------------------------------
// key
// ---------------------------------------------------------------------------------------------

TEST(RemoteKey, QueuesThePressAndItsReleaseAsTheKeyboardWould) {
  AppRecord app(false);
  queued();
  struct Case {
    const char* args;
    int32_t sym;
    uint16_t mod;
    int32_t scancode;
    int32_t kit_key;
    uint32_t kit_mods;
    const char* text;  // the press's text, as the window gives it
  };
  const Case cases[] = {
      {"{\"key\":\"Space\"}", SDLK_SPACE, KMOD_NONE, 0, CORVA_KEY_SPACE, 0, " "},
      {"{\"key\":\"q\"}", 'q', KMOD_NONE, 0, CORVA_KEY_A + ('q' - 'a'), 0, "q"},
      {"{\"key\":\"G\"}", 'g', KMOD_NONE, SDL_SCANCODE_G, CORVA_KEY_G, 0, "g"},
      {"{\"key\":\"b\",\"mods\":\"Shift\"}", 'b', KMOD_LSHIFT, 0, CORVA_KEY_A + 1, CORVA_MOD_SHIFT, "B"},
      {"{\"key\":\"?\"}", '?', KMOD_NONE, 0, CORVA_KEY_OTHER, 0, "?"},
      {"{\"key\":\"up\",\"mods\":\"ctrl+shift+alt\"}", SDLK_UP, KMOD_LCTRL | KMOD_LSHIFT | KMOD_LALT, 0, CORVA_KEY_UP,
       CORVA_MOD_COMMAND | CORVA_MOD_SHIFT | CORVA_MOD_OPTION, ""},
      {"{\"key\":\"F12\",\"mods\":\"CTRL\"}", SDLK_F12, KMOD_LCTRL, 0, CORVA_KEY_OTHER, CORVA_MOD_COMMAND, "F12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string r = app.call("key", c.args);
    EXPECT_EQ("true", member(r, "ok")) << r;
    const std::vector<SDL_Event> got = queued();
    ASSERT_EQ(2u, got.size());
    for (int i = 0; i < 2; ++i) {
      const SDL_Event& e = got[i];
      EXPECT_EQ(i == 0 ? (uint32_t)SDL_KEYDOWN : (uint32_t)SDL_KEYUP, e.type);
      EXPECT_EQ(i == 0 ? 1 : 0, e.key.state);
      EXPECT_EQ(0, e.key.repeat);
      EXPECT_EQ(c.sym, e.key.keysym.sym);
      EXPECT_EQ(c.mod, e.key.keysym.mod);
      EXPECT_EQ(c.scancode, e.key.keysym.scancode);
      EXPECT_EQ(i == 0 ? CORVA_EV_KEY_DOWN : CORVA_EV_KEY_UP, e.kit.type);
      EXPECT_EQ(c.kit_key, e.kit.key);
      EXPECT_EQ(c.kit_mods, e.kit.mods);
    }
    EXPECT_STREQ(c.text, got[0].kit.text);
  }
}

TEST(RemoteKey, RefusalsQueueNothing) {
  AppRecord app(false);
  queued();
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "key is missing"},
      {"{\"key\":\"\"}", "key is missing"},
      {"{\"value\":\"Space\"}", "key is missing"},
      {"{\"key\":\"Hyper\"}", "no such key (SDL names: Space, Return, Tab, Up, F1, A ...)"},
      {"{\"key\":\"F13\"}", "no such key (SDL names: Space, Return, Tab, Up, F1, A ...)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, app.error("key", c.args)) << c.args;
    EXPECT_TRUE(queued().empty()) << c.args;
  }
  // A queue that can't take both the press and the release takes neither.
  SDL_Event filler{};
  filler.type = SDL_WINDOWEVENT;
  while (hask_sdl_push_room() > 1) ASSERT_EQ(1, SDL_PushEvent(&filler));
  EXPECT_EQ("too many keys at once - send it again", app.error("key", "{\"key\":\"g\"}"));
  for (const SDL_Event& e : queued()) EXPECT_EQ((uint32_t)SDL_WINDOWEVENT, e.type);
  EXPECT_EQ("", app.error("key", "{\"key\":\"g\"}"));
  EXPECT_EQ(2u, queued().size());
  // Headless, no frame would ever take them.
  AppRecord headless(true);
  EXPECT_EQ("headless", headless.error("key", "{\"key\":\"Space\"}"));
  EXPECT_TRUE(queued().empty());
}

// A key from the window without a code of its own (F12) reaches the core as its SDL key.
TEST(RemoteKey, TheWindowsF12IsTheCoresF12) {
  CorvaEvent kit{};
  kit.type = CORVA_EV_KEY_DOWN;
  kit.key = CORVA_KEY_OTHER;
  kit.mods = CORVA_MOD_COMMAND;
  snprintf(kit.text, sizeof kit.text, "F12");
  SDL_Event e;
  hask_sdl_from_corva(&kit, &e, 2.0f);
  EXPECT_EQ((uint32_t)SDL_KEYDOWN, e.type);
  EXPECT_EQ(SDLK_F12, e.key.keysym.sym);
  EXPECT_EQ(KMOD_LCTRL, e.key.keysym.mod);
  snprintf(kit.text, sizeof kit.text, "F3");
  hask_sdl_from_corva(&kit, &e, 2.0f);
  EXPECT_EQ(SDLK_UNKNOWN, e.key.keysym.sym);
}

// ---------------------------------------------------------------------------------------------
// split
// ---------------------------------------------------------------------------------------------

class RemoteSplit : public drawer_model_test::DrawerWithPlayer {
 protected:
  // Ticks the kit library until `done` holds; false after 10 s.
  bool tick_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      now_ += 0.016;
      if (d().klib) corva_library_tick(d().klib, now_, 0.016f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Loads take k of the opened session into the drawer's player, as selecting it does.
  bool load_take(int k) {
    char path[kDrawerPathBytes];
    klib_take_path(app.get(), k, path);
    klib_load_path(app.get(), path, k, 0);
    return tick_until([&] { return corva_player_duration(&player) > 0; });
  }
  std::string split(const std::string& args) { return answer(app.get(), "split", args); }
  static std::string id(int n) {
    char out[8];
    hask_take_id_at(1800000000 + n * 3600, out);
    return out;
  }
  static std::vector<std::string> wavs(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& f : hask_test::entries(dir, false))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) out.push_back(f);
    return out;
  }
  double now_ = 100;
};

constexpr const char* kNoTake = "no WAV take in the player, or a cut is running";

TEST_F(RemoteSplit, CutsTheTakeInThePlayerAndTheSessionListsBothParts) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 1.0}});
  scan();
  open(0);
  // Nothing in the player yet.
  EXPECT_EQ(kNoTake, text_member(split("{\"at_s\":0.5,\"confirm\":true}"), "error"));
  ASSERT_TRUE(load_take(0));
  EXPECT_EQ("at_s is missing", text_member(split("{\"confirm\":true}"), "error"));
  EXPECT_EQ("true", member(split("{\"confirm\":true,\"at_s\":\"0.4\"}"), "ok"));
  // One at a time: a second cut before the first was taken in is refused.
  EXPECT_EQ(kNoTake, text_member(split("{\"at_s\":0.2,\"confirm\":true}"), "error"));
  ASSERT_TRUE(tick_until([&] { return !corva_library_splitting(d().klib) && wavs(dir).size() == 2; }))
      << wavs(dir).size();
  int64_t frames[2] = {0, 0};
  const std::vector<std::string> parts = wavs(dir);
  for (int i = 0; i < 2; ++i) {
    float* samples = nullptr;
    double rate = 0;
    ASSERT_EQ(0, hask_wav_read((dir + "/" + parts[i]).c_str(), &samples, &frames[i], &rate)) << parts[i];
    free(samples);
  }
  EXPECT_EQ(48000, frames[0] + frames[1]);  // nothing lost, nothing added
  EXPECT_NEAR(0.4 * 48000, std::min(frames[0], frames[1]), 0.006 * 48000);
  EXPECT_EQ(2, d().take_count);  // the drawer lists both
}

TEST_F(RemoteSplit, AWholeSessionOrAReferenceSourceIsNoTakeToCut) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 1.0}, {"a-" + id(2) + ".wav", 1.0}});
  // A reference session: two ranges of a source file inside its folder.
  const std::string ref = write + "/2026-01-02/100000";
  words_test::make_dirs(ref);
  ASSERT_TRUE(hask_e2e::write_bursts(ref + "/source.wav", 2.0, {{0.0, 2.0}}));
  ASSERT_TRUE(hask_test::write_file(ref + "/source.ref",
                                    "hask-ref 1\nsource=source.wav\nrate=48000\nframes=96000\ntake=0 48000\n"
                                    "take=48000 96000\n"));
  stamp("2026-01-02/100000");
  scan();
  ASSERT_EQ(2, app->library.count);
  ASSERT_TRUE(app->library.sessions[0].is_ref);
  open(0);
  ASSERT_TRUE(load_take(0));
  EXPECT_EQ(kNoTake, text_member(split("{\"at_s\":0.5,\"confirm\":true}"), "error"));
  struct stat st;
  ASSERT_EQ(0, stat((ref + "/source.wav").c_str(), &st));
  EXPECT_EQ(1u, wavs(ref).size());

  // The recorded session played whole, through its joined copy.
  klib_unload(app.get());
  open(1);
  std::string joined = dir + "/a-" + id(1) + ".wav";
  klib_load_path(app.get(), joined.c_str(), -1, 0);
  ASSERT_TRUE(tick_until([&] { return corva_player_duration(&player) > 0; }));
  EXPECT_EQ(kNoTake, text_member(split("{\"at_s\":0.5,\"confirm\":true}"), "error"));
  EXPECT_EQ(2u, wavs(dir).size());
}

// ---------------------------------------------------------------------------------------------
// panel
// ---------------------------------------------------------------------------------------------

// Calls that arrive together are answered in one tick: the state read right after "panel" (the
// document, its registry and state.get alike) already says what the panel did.
TEST(RemotePanel, TheStateReadInTheSameTickSaysWhatThePanelDid) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    AppRecord app(headless);
    hask_test::TempDir root;
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    drawer_boot(app.get(), 0);
    for (const bool open : {true, false, true, false}) {
      const std::string args = std::string("{\"name\":\"library\",\"open\":") + (open ? "true" : "false") + "}";
      ASSERT_EQ("true", member(app.call("panel", args), "ok"));
      const std::string doc = app.state();
      EXPECT_EQ(open ? "true" : "false", member(member(doc, "panels"), "library")) << args;
      EXPECT_EQ(open ? "\"ON\"" : "\"OFF\"", member(member(doc, "registry"), "library")) << args;
      EXPECT_EQ(open ? "\"ON\"" : "\"OFF\"", member(app.call("state.get", "{\"key\":\"library\"}"), "value"));
      // The row's change is the application's own (no callback runs it back), and asking again
      // for what it already is changes nothing.
      const int32_t row = corva_state_find(&app->state, "library");
      EXPECT_EQ(CORVA_WRITER_APP, app->state.rows[row].writer);
      ASSERT_EQ("true", member(app.call("state.set", std::string("{\"key\":\"library\",\"value\":\"") +
                                                        (open ? "ON" : "OFF") + "\"}"),
                               "ok"));
      EXPECT_EQ(open ? 1 : 0, app->drawer.open);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The OUTPUT row
// ---------------------------------------------------------------------------------------------

// AUTO plays on the input's own pair: the row names it, while its value (what agents read and set)
// stays the empty setting.
TEST(RemoteOutputRow, ShowsWherePlaybackGoesWhileTheSettingIsAuto) {
  AppRecord app;
  const int32_t row = corva_state_find(&app->state, "output");
  ASSERT_GE(row, 0);
  auto shown = [&] {
    st_mirror(app.get());
    char text[256];
    corva_state_value_text(&app->state, row, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ("AUTO - NONE", shown());
  snprintf(app->engine.output_in_use, sizeof app->engine.output_in_use, "Discard");
  EXPECT_EQ("AUTO - Discard", shown());
  EXPECT_EQ("\"\"", member(app.call("state.get", "{\"key\":\"output\"}"), "value"));
  EXPECT_EQ("\"Discard\"", member(app.state(), "output"));
  snprintf(app->settings.output, sizeof app->settings.output, "Discard");
  EXPECT_EQ("Discard", shown());
  EXPECT_EQ("\"Discard\"", member(app.call("state.get", "{\"key\":\"output\"}"), "value"));
}

}  // namespace
