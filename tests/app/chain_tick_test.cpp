// The application's side of the effects bank: the training steps the per-frame chain upkeep marks
// from what the racks hold, the pointer over the chain drawer's dock, and the key sheet's row for
// the drawer, whose key really opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_record_fixture.h"
#include "corva_fxbank.h"
#include "corva_fx_util.h"
#include "corva_fxrack.h"
#include "corva_hover.h"
#include "corva_keys.h"
#include "corva_text.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_view_pointer.h"
#include "kit/fx_fake_host.h"

namespace {

constexpr uint32_t bit(int step) { return 1u << step; }

// A record as the start-up leaves it with a bus rack shown and no INPUTS panel: the drawer's
// copies taken from the sum rack, nothing of the training done yet. The sum rack's plug-ins come
// from a fake host table.
struct ChainRecord {
  FakeHost host;  // outlives the record, whose bank disposes the plug-ins through it
  app_test::AppRecord app;
  CorvaFxRack* bus = nullptr;

  ChainRecord() {
    bus = corva_fxbank_show_bus(&app->fxbank);
    if (!bus) return;
    corva_fxrack_set_host(bus, &host.table);
    app->chain_picked = -1;
    app->chain_heat0 = bus->voice->heat.load();
    app->chain_voice_was = -1;
    app->settings.train_done = 0;
  }
  uint32_t done() { return (uint32_t)app->settings.train_done; }
  void set(CorvaFxRack* rack, const char* key, const char* value) {
    ASSERT_NE(rack, nullptr);
    ASSERT_TRUE(corva_fxrack_set(rack, key, value)) << key << "=" << value;
  }
  CorvaFxRack* channel() { return corva_fxbank_show_channel(&app->fxbank, 2, "mic"); }
  CorvaFxRack* station() { return corva_fxbank_show_station(&app->fxbank, "ab12", "far"); }
};

// Each step is marked from the state it names, on any rack where the step says so, and from
// nothing less; a rack's setting made before the first tick counts as "already so".
TEST(ChainTick, TrainingStepsFollowWhatTheRacksHold) {
  using Step = std::function<void(ChainRecord&)>;
  struct Case {
    const char* what;
    Step before;  // before the first tick
    Step after;   // between the first and the second tick
    uint32_t want;  // steps marked by the second tick
  };
  const Step none = [](ChainRecord&) {};
  const Step polish_on = [](ChainRecord& t) { t.set(t.bus, "voice_on", "1"); };
  const Case cases[] = {
      {"polish flipped on", none, polish_on, bit(13)},
      {"polish on from the start is no flip", polish_on, none, 0},
      {"gate on", none, [](ChainRecord& t) { t.set(t.bus, "gate", "1"); }, bit(15)},
      {"heat moved with the polish on", polish_on, [](ChainRecord& t) { t.set(t.bus, "heat", "0.75"); }, bit(14)},
      {"heat moved a little", polish_on, [](ChainRecord& t) { t.set(t.bus, "heat", "0.58"); }, 0},
      {"heat moved with the polish off", none, [](ChainRecord& t) { t.set(t.bus, "heat", "0.9"); }, 0},
      {"plug-in loaded in the sum rack", none,
       [](ChainRecord& t) {
         t.host.add("VERB", "/plugins/verb.so");
         t.set(t.bus, "vst3_2", "/plugins/verb.so");
       },
       bit(21)},
      {"plug-in that did not load", none,
       [](ChainRecord& t) {
         t.host.add("BROKEN", "/plugins/broken.so");
         corva_fxrack_set(t.bus, "vst3_0", "/plugins/broken.so");
       },
       0},
      {"an input's sweep moved", none, [](ChainRecord& t) { t.set(t.channel(), "sweep", "-0.05"); }, bit(23)},
      {"an input's sweep in its dead zone", none, [](ChainRecord& t) { t.set(t.channel(), "sweep", "0.03"); }, 0},
      {"a station's limiter on", none, [](ChainRecord& t) { t.set(t.station(), "limit_on", "1"); }, bit(24)},
      {"the sum's sweep moved", none, [](ChainRecord& t) { t.set(t.bus, "sweep", "0.5"); }, bit(23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainRecord t;
    ASSERT_NE(t.bus, nullptr);
    c.before(t);
    chain_tick(t.app.get());
    EXPECT_EQ(0u, t.done()) << "the first tick marks nothing of a fresh bank";
    c.after(t);
    chain_tick(t.app.get());
    EXPECT_EQ(c.want, t.done());
  }
}

class ChainTickRecord : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(t_.bus, nullptr); }
  uint32_t done() { return t_.done(); }
  ChainRecord t_;
  app_test::AppRecord& app_ = t_.app;
  CorvaFxRack*& bus_ = t_.bus;
};

// Step 25 needs the drawer open on an input's or a station's rack; the sum's rack is not one.
TEST_F(ChainTickRecord, OwnChainStepNeedsTheDrawerOpenOnAnInputOrStation) {
  app_->chain_open = 1;
  chain_tick(app_.get());
  EXPECT_EQ(0u, done() & bit(25)) << "open on the sum";
  app_->chain_open = 0;
  corva_text_cut(app_->settings.chain_st, sizeof app_->settings.chain_st, "ab12");
  chain_tick(app_.get());
  ASSERT_NE(corva_fxbank_shown_rack(&app_->fxbank), nullptr);
  EXPECT_STREQ("ab12", corva_fxbank_shown_rack(&app_->fxbank)->sid) << "the station's rack is shown";
  EXPECT_EQ(0u, done() & bit(25)) << "a station's rack shown while the drawer is closed";
  app_->chain_open = 1;
  chain_tick(app_.get());
  EXPECT_EQ(bit(25), done() & bit(25));
}

// Step 22 comes from the shown rack's own tuner, which listens only while the drawer is open: a
// tone held in tune through the sum rack marks it; one held 40 cents sharp for as long does not.
TEST_F(ChainTickRecord, TunerStepComesFromAToneHeldInTuneThroughTheShownRack) {
  auto hold_tone = [&](double hz, double seconds) {
    constexpr int kBlock = 960;  // 20 ms at 48 kHz, fed about as fast as it plays
    std::vector<float> l(kBlock), r(kBlock);
    double phase = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until && !(done() & bit(22))) {
      for (int i = 0; i < kBlock; i++) {
        l[i] = r[i] = 0.3f * (float)std::sin(phase);
        phase += 2 * M_PI * hz / 48000.0;
      }
      corva_fxbank_process_bus(&app_->fxbank, l.data(), r.data(), kBlock, 48000.0);
      chain_tick(app_.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  chain_tick(app_.get());  // the drawer is closed: nothing feeds the tuner nobody sees
  const uint32_t written = bus_->tuner.written;
  hold_tone(440.0, 0.3);
  EXPECT_EQ(written, bus_->tuner.written);
  EXPECT_EQ(0, bus_->tuner.on);
  app_->chain_open = 1;
  hold_tone(440.0 * std::pow(2.0, 40.0 / 1200.0), 0.8);
  EXPECT_GT(bus_->tuner.note, 0) << "the tuner hears the sharp tone";
  EXPECT_EQ(0u, done() & bit(22));
  hold_tone(440.0, 3.0);
  EXPECT_EQ(bit(22), done() & bit(22));
}

// The chain drawer's dock: its shown editor is all controls; elsewhere in the dock the kit's
// hover zones decide, with their tint over a surface; past the dock the main view's rules hold.
TEST(ChainDockPointer, EditorIsInteractiveAndTheZonesDecideElsewhere) {
  app_test::AppRecord app;
  app->window.pt_w = 1260;
  app->window.pt_h = 700;
  app->view_motion.dock_library = 0;
  app->view_motion.dock_inputs = 0;
  app->view_motion.dock_chain = 264;
  app->view_motion.dock_total = 264;
  app->view = view_layout_for(1260, 700, 264, 1.0f);
  CorvaFxRack* rack = corva_fxbank_show_bus(&app->fxbank);
  ASSERT_NE(rack, nullptr);
  const float editor[4] = {0, 40, 264, 500};
  memcpy(rack->rect, editor, sizeof editor);

  corva_hover_reset();
  corva_hover_begin(1, 1260, 700, 0);
  const float foam[4] = {0.2f, 0.8f, 0.6f, 1};
  corva_hover_zone_tint(CORVA_PTR_SURFACE, 20, 560, 100, 40, foam);
  corva_hover_zone(CORVA_HOVER_SLIDE_H, 20, 610, 100, 20);
  corva_hover_zone(CORVA_HOVER_CLICK, 140, 610, 40, 20);
  corva_hover_zone(CORVA_HOVER_DRAG, 20, 12, 200, 20);
  corva_hover_zone(CORVA_HOVER_SLIDE_H, 20, 100, 100, 20);  // under the editor: the editor wins
  corva_hover_end();

  struct Case {
    const char* what;
    float x, y;
    CorvaPointerCtx want;
  } cases[] = {
      {"inside the editor", 130, 300, CORVA_PTR_INTERACTIVE},
      {"over a zone inside the editor", 30, 105, CORVA_PTR_INTERACTIVE},
      {"below the editor, no zone", 200, 660, CORVA_PTR_IDLE},
      {"a fader zone", 40, 615, CORVA_PTR_DRAG_EW},
      {"a button zone", 150, 615, CORVA_PTR_INTERACTIVE},
      {"a title zone", 40, 20, CORVA_PTR_MOVE},
      {"the main view past the dock", 264 + 300, 300, CORVA_PTR_SURFACE},
  };
  for (const Case& c : cases) {
    uint32_t tint = 0;
    EXPECT_EQ(c.want, pointer_context(app.get(), c.x, c.y, true, &tint)) << c.what;
  }
  uint32_t tint = 0;
  EXPECT_EQ(CORVA_PTR_SURFACE, pointer_context(app.get(), 40, 570, true, &tint));
  uint32_t plain = 0;
  pointer_context(app.get(), 200, 660, true, &plain);
  EXPECT_NE(plain, tint) << "a surface zone's tint is the pointer's";

  // With no rack shown the whole dock is the zones'.
  corva_fxbank_shutdown(&app->fxbank);
  corva_fxbank_init(&app->fxbank, 4096, 48000.0);
  EXPECT_EQ(CORVA_PTR_IDLE, pointer_context(app.get(), 130, 300, true, nullptr));
  corva_hover_reset();
}

// The key sheet lists the chain drawer among the doors, and the key its row shows opens the
// drawer (training step 12) and closes it again.
TEST(ChainKeyRow, TheSheetsChainKeyOpensAndClosesTheDrawer) {
  int wells = 0;
  const CorvaKeyWell* w = hask_key_wells(&wells);
  const CorvaKeyRow* row = nullptr;
  for (int i = 0; i < wells; i++)
    for (int j = 0; j < w[i].count; j++)
      if (strcmp(w[i].rows[j].desc, "chain") == 0) {
        EXPECT_STREQ("DOORS", w[i].title);
        row = &w[i].rows[j];
      }
  ASSERT_NE(row, nullptr) << "no key sheet row for the chain drawer";
  int32_t key = 0;
  uint32_t mods = 0;
  ASSERT_TRUE(corva_keys_parse(row->keys, &key, &mods)) << row->keys;
  EXPECT_EQ(0u, mods);

  app_test::AppRecord app;
  app->settings.train_done = 0;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = hask_sdl_keycode_of(key);
  ASSERT_TRUE(main_keys(app.get(), e));
  EXPECT_EQ(1, app->chain_open);
  EXPECT_EQ(bit(12), (uint32_t)app->settings.train_done & bit(12));
  ASSERT_TRUE(main_keys(app.get(), e));
  EXPECT_EQ(0, app->chain_open);
}

// The remote "set" reaches the racks: a rack key goes to the sum's rack (or to the rack of the
// input it names, made on the way) and shows in the state's chain member; a slot's path is never
// taken from the port, even with a rack that knows the key, and nothing of the slot changes.
TEST(ChainRemote, RackKeysGoToTheNamedRackAndSlotPathsAreRefused) {
  FakeHost host;
  app_test::AppRecord app;
  CorvaFxRack* bus = corva_fxbank_show_bus(&app->fxbank);
  ASSERT_NE(bus, nullptr);
  corva_fxrack_set_host(bus, &host.table);
  host.add("VERB", "/plugins/verb.so");
  const HaskSettings settings_before = app->settings;

  EXPECT_EQ("", app.error("set", R"({"key":"heat","value":0.8})"));
  EXPECT_EQ("", app.error("set", R"({"key":"eq_mid","value":-6})"));
  EXPECT_NEAR(0.8f, bus->voice->heat.load(), 1e-6);
  const std::string chain = app_test::member(app.state(), "chain");
  EXPECT_EQ("0.8000", app_test::member(chain, "heat")) << chain;
  EXPECT_EQ("-6.00", app_test::member(chain, "eq_mid")) << chain;

  EXPECT_EQ("", app.error("set", R"({"key":"sweep","value":-0.5,"input":3})"));
  const CorvaFxBankRack* in3 = corva_fxbank_shown_rack(&app->fxbank);
  ASSERT_NE(in3, nullptr);
  EXPECT_EQ(2, in3->channel) << "input 3 is channel 2";
  EXPECT_NEAR(-0.5f, corva_fx_load(in3->rack.sweep.pos), 1e-6);
  EXPECT_NEAR(0.0f, corva_fx_load(bus->sweep.pos), 1e-6) << "the sum's sweep stays";

  const std::string refused =
      "this setting names a program or folder: change it in hask.ini or the window, not remotely";
  for (const char* args : {R"({"key":"vst3_0","value":"/plugins/verb.so"})", R"({"key":"vst3_3","value":""})",
                           R"({"key":"vst3_7","value":"/plugins/verb.so"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(refused, app.error("set", args));
  }
  EXPECT_EQ(refused, app.error("set", R"({"key":"vst3_1","value":"/plugins/verb.so","input":3})"));
  for (const CorvaFxSlot& slot : bus->slots) {
    EXPECT_EQ(nullptr, slot.handle.load());
    EXPECT_STREQ("", slot.path);
  }
  EXPECT_EQ(nullptr, in3->rack.slots[1].handle.load());
  EXPECT_TRUE(host.plugs.empty()) << "nothing was loaded";
  // A slot's on flag is a rack key like any other.
  EXPECT_EQ("", app.error("set", R"({"key":"vst3_on_1","value":1})"));
  EXPECT_EQ(1, bus->slots[1].on.load());
  EXPECT_EQ(0, memcmp(&settings_before, &app->settings, sizeof settings_before)) << "no setting changed";
}

}  // namespace
