// MIDI: the controller map (learning, keys, the three kinds, the stored line and JSON), the route
// panel (which rows show, its menus and paging, choices and refusals, the slide and clicks while
// sliding), the sequencer lanes on a machine without a sequencer, and the gallery's MIDI ROUTES
// exhibit drawn offscreen. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corva_ccmap.h"
#include "corva_event.h"
#include "corva_midi_seq.h"
#include "corva_route.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

using namespace hask_test;

namespace {

// [SECTION] Controller map ------------------------------------------------------------------------

class CcMap : public testing::Test {
 protected:
  // The order of the adds fixes the indices 0, 1 and 2 that begin the event words below. A null or
  // empty name falls back to the id, as the JSON test shows.
  void SetUp() override {
    corva_ccmap_init(&map_);
    vol_ = corva_ccmap_add(&map_, "vol", "VOLUME", kCorvaCcRange);
    rec_ = corva_ccmap_add(&map_, "rec", nullptr, kCorvaCcPress);
    mute_ = corva_ccmap_add(&map_, "mute", "", kCorvaCcGate);
  }
  // Control change on channel (1..16), its events as "index:value" words.
  std::string Cc(int channel, int controller, int value, int* result = nullptr) {
    // The channel goes into the low four bits counted from 0, so channel 2 sends 0xB1.
    const uint8_t msg[3] = {(uint8_t)(0xB0 | (channel - 1)), (uint8_t)controller, (uint8_t)value};
    CorvaCcEvent ev[8];
    const int n = corva_ccmap_midi(&map_, msg, 3, ev, 8);
    if (result) *result = n;
    std::string out;
    // Cutting to four characters turns "1.000000" into "1.00".
    for (int i = 0; i < n; i++) out += std::to_string(ev[i].index) + ":" + std::to_string(ev[i].value).substr(0, 4) + " ";
    return out;
  }
  CorvaCcMap map_;
  int vol_, rec_, mute_;
};

TEST_F(CcMap, LearnsTheNextControlChangeForThePickedControl) {
  EXPECT_EQ(map_.entries[rec_].name, std::string("rec"));
  corva_ccmap_set_on(&map_, true);
  EXPECT_STREQ(map_.status, "MAP: CLICK A CONTROL");
  corva_ccmap_pick(&map_, vol_);
  EXPECT_STREQ(map_.status, "VOLUME: MOVE A CONTROL");
  // Starts at a value the test does not expect back, since both 0 and -1 mean something here.
  int result = -2;
  Cc(2, 7, 100, &result);
  // The message that teaches the binding is taken but gives no event: 0, as against -1 for a
  // message that was not used.
  EXPECT_EQ(result, 0);
  // A key joins channel and controller: (2 - 1) * 128 + 7 = 135.
  EXPECT_EQ(corva_ccmap_cc(&map_, vol_), 135);
  EXPECT_STREQ(map_.status, "VOLUME: CC 7 CH 2");
  EXPECT_EQ(map_.waiting, -1);
  EXPECT_EQ(map_.changes, 3);
  const uint8_t note[3] = {0x90, 60, 100};
  EXPECT_EQ(corva_ccmap_midi(&map_, note, 3, nullptr, 0), -1);
  // The first two bytes match the binding just learned, so the missing third byte is what gets
  // this one turned away.
  const uint8_t cut[2] = {0xB1, 7};
  EXPECT_EQ(corva_ccmap_midi(&map_, cut, 2, nullptr, 0), -1);
  Cc(1, 1, 5, &result);
  EXPECT_EQ(result, -1) << "nothing bound to CC 1 on channel 1";
  char json[512];
  corva_ccmap_json(&map_, json, sizeof json);
  EXPECT_STREQ(json,
               "{\"on\":true,\"waiting\":null,\"map\":[{\"id\":\"vol\",\"name\":\"VOLUME\",\"kind\":\"range\",\"cc\":7,"
               "\"ch\":2},{\"id\":\"rec\",\"name\":\"rec\",\"kind\":\"press\",\"cc\":null},{\"id\":\"mute\",\"name\":"
               "\"mute\",\"kind\":\"gate\",\"cc\":null}]}");
  // When the text does not fit, the result is 0 and an empty string, not JSON cut off in the
  // middle.
  EXPECT_EQ(corva_ccmap_json(&map_, json, 40), 0);
  EXPECT_STREQ(json, "");
}

TEST_F(CcMap, AKeyBelongsToOneControlAndEachKindGivesItsEvents) {
  ASSERT_TRUE(corva_ccmap_bind(&map_, vol_, 135));
  // Binding a key that is in use moves it: the volume loses 135 to the new owner.
  ASSERT_TRUE(corva_ccmap_bind(&map_, rec_, 135));
  EXPECT_EQ(corva_ccmap_cc(&map_, vol_), -1);
  // Sixteen channels of 128 controllers give keys 0 to 2047, so 2048 is the first one out of
  // range. Index 3 below is likewise one past the three controls.
  EXPECT_FALSE(corva_ccmap_bind(&map_, vol_, 2048));
  EXPECT_FALSE(corva_ccmap_bind(&map_, 3, 1));
  // press: once on crossing up, again only after a value under 64
  EXPECT_EQ(Cc(2, 7, 127), "1:1.00 ");
  // Repeats above the threshold stay silent. The 10 arms the control again, and 64 itself already
  // counts as up.
  EXPECT_EQ(Cc(2, 7, 127), "");
  EXPECT_EQ(Cc(2, 7, 100), "");
  EXPECT_EQ(Cc(2, 7, 10), "");
  EXPECT_EQ(Cc(2, 7, 64), "1:1.00 ");
  // gate: the first value, then only when the side of 64 changes
  corva_ccmap_bind(&map_, mute_, 3);
  EXPECT_EQ(Cc(1, 3, 70), "2:1.00 ");
  EXPECT_EQ(Cc(1, 3, 90), "");
  EXPECT_EQ(Cc(1, 3, 10), "2:0.00 ");
  // range: every new value, not a repeat
  corva_ccmap_bind(&map_, vol_, 20);
  // A range event scales the controller value so that 127 becomes 1.00 and 0 becomes 0.00.
  EXPECT_EQ(Cc(1, 20, 127), "0:1.00 ");
  EXPECT_EQ(Cc(1, 20, 127), "");
  EXPECT_EQ(Cc(1, 20, 0), "0:0.00 ");
  // Once forgotten, the key has no owner, so the same controller that worked above now returns -1.
  corva_ccmap_forget(&map_, vol_);
  EXPECT_STREQ(map_.status, "VOLUME: NO CC");
  int result = 0;
  Cc(1, 20, 5, &result);
  EXPECT_EQ(result, -1);
}

TEST_F(CcMap, TheStoredLineBindsAgainAndBadWordsAreSkipped) {
  corva_ccmap_bind(&map_, vol_, 135);
  corva_ccmap_bind(&map_, mute_, 3);
  char line[64];
  // Each bound control is written as id=key with a space between; the unbound "rec" is left out.
  // The count excludes the terminator.
  EXPECT_EQ(corva_ccmap_store(&map_, line, sizeof line), 14);
  EXPECT_STREQ(line, "vol=135 mute=3");
  // "vol=135" and its terminator take 8 of the 10 bytes; adding " mute=3" would need 15.
  EXPECT_EQ(corva_ccmap_store(&map_, line, 10), 7) << "an entry that does not fit ends the line";
  EXPECT_STREQ(line, "vol=135");
  // This map has other controls than the stored one, so the line has to be matched by id and not
  // by position.
  CorvaCcMap other;
  corva_ccmap_init(&other);
  corva_ccmap_add(&other, "vol", nullptr, 0);
  corva_ccmap_add(&other, "pan", nullptr, 0);
  // Bound beforehand so that the out-of-range 3000 has something to leave alone. The line also
  // holds extra spaces, a word without "=" and an id this map lacks.
  corva_ccmap_bind(&other, 1, 40);
  corva_ccmap_load(&other, "  vol=135 junk pan=3000 nobody=4");
  EXPECT_EQ(corva_ccmap_cc(&other, 0), 135);
  EXPECT_EQ(corva_ccmap_cc(&other, 1), 40) << "a bad key leaves the binding";
}

TEST_F(CcMap, HoldsFortyEightControls) {
  // Adding a known id again returns its existing index, and an empty id is refused.
  EXPECT_EQ(corva_ccmap_add(&map_, "vol", "other", 1), vol_);
  EXPECT_EQ(corva_ccmap_add(&map_, "", "x", 0), -1);
  // Starts after the fixture's three controls; each new control gets the old count as its index.
  for (int i = map_.count; i < kCorvaCcMapEntries; i++)
    EXPECT_EQ(corva_ccmap_add(&map_, ("c" + std::to_string(i)).c_str(), nullptr, 0), i);
  EXPECT_EQ(corva_ccmap_add(&map_, "one-more", nullptr, 0), -1);
}

// [SECTION] Route panel ---------------------------------------------------------------------------

struct Owner {
  // Both the input and the output lane list these ports.
  std::vector<std::string> ins{"Keys:1", "Pads:1"};
  // An empty name stands for no port and "*" for all of them.
  std::string in, out, output;
  // Makes the port picks and the plug-in load fail without changing anything, so a test can see
  // the old choice survive.
  bool refuse = false;
  bool on_air = false;
  bool air_refuses = false;
  // More than one menu page holds, so the plug-in menu has to page.
  int plugins = 30;
  std::string loaded;
  int mode = 0;
};

int owner_list(void* u, char (*names)[kCorvaRouteNameBytes], int cap, const char*) {
  Owner* o = (Owner*)u;
  int n = 0;
  for (const std::string& s : o->ins)
    if (n < cap) snprintf(names[n++], kCorvaRouteNameBytes, "%s", s.c_str());
  return n;
}
// The pointer stays good until the string is next changed.
const char* owner_in(void* u) { return ((Owner*)u)->in.c_str(); }
const char* owner_out(void* u) { return ((Owner*)u)->out.c_str(); }
bool owner_pick_in(void* u, const char* name) {
  Owner* o = (Owner*)u;
  if (o->refuse) return false;
  o->in = name;
  return true;
}
bool owner_pick_out(void* u, const char* name) {
  Owner* o = (Owner*)u;
  if (o->refuse) return false;
  o->out = name;
  return true;
}
const char* owner_plug(void* u) { return ((Owner*)u)->loaded.c_str(); }
bool owner_load(void* u, const char* path) {
  Owner* o = (Owner*)u;
  if (o->refuse) return false;
  o->loaded = path;
  return true;
}
void owner_remove(void* u) { ((Owner*)u)->loaded.clear(); }
// Fills at most max entries and returns how many it wrote, so a small buffer gets a shortened
// list.
int owner_scan(void* u, CorvaFxHostEntry* e, int max) {
  int n = 0;
  for (; n < ((Owner*)u)->plugins && n < max; n++) {
    snprintf(e[n].name, sizeof e[n].name, "plug %02d", n);
    snprintf(e[n].path, sizeof e[n].path, "urn:plug:%d", n);
  }
  return n;
}
// Plug-in 1 is the one that can't run; its menu row must come out disabled.
bool owner_runs(void*, const char* path) { return strcmp(path, "urn:plug:1") != 0; }
int owner_mode(void* u) { return ((Owner*)u)->mode; }
void owner_pick_mode(void* u, int i) { ((Owner*)u)->mode = i; }
bool owner_air(void* u) { return ((Owner*)u)->on_air; }
bool owner_set_air(void* u, bool on) {
  Owner* o = (Owner*)u;
  if (o->air_refuses) return false;
  o->on_air = on;
  return true;
}

const char* const kTwelve[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};

class Route : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the panel is built.
    if (IsSkipped() || HasFatalFailure()) return;
    route_ = corva_route_create();
    ASSERT_NE(route_, nullptr);
    // The callbacks of every lane get the same owner_, so a test steers and inspects the whole
    // panel through it.
    const CorvaRouteMidi in = {owner_list, owner_in, owner_pick_in, &owner_};
    const CorvaRouteMidi out = {owner_list, owner_out, owner_pick_out, &owner_};
    const CorvaRoutePlugin plug = {owner_plug, nullptr, owner_load, nullptr, owner_remove, &owner_, owner_scan, owner_runs};
    const CorvaRouteModes modes = {kTwelve, 12, owner_mode, owner_pick_mode, &owner_};
    const CorvaRouteBroadcast air = {owner_air, owner_set_air, nullptr, &owner_};
    corva_route_set_midi_in(route_, &in, true);
    corva_route_set_plugin(route_, &plug);
    corva_route_set_midi_out(route_, &out);
    corva_route_set_midi_mode(route_, &modes);
    corva_route_set_broadcast(route_, &air);
    corva_route_open(route_, true);
    // This brings the panel fully open at once; while it slides it would refuse the tests' clicks.
    corva_route_step(route_, true, 0);
  }
  void TearDown() override {
    corva_route_destroy(route_);
    DrawFixture::TearDown();
  }
  // Lays the panel out into no frame: the hit boxes are recorded, nothing is shown.
  void Layout() {
    corva_draw_frame(draw_, 0, 1, 1, false, nullptr);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_route_draw(route_, draw_, false, true, 0, 0, 600, -1, -1, 0, 0);
    corva_draw_end(draw_);
  }
  // Finds a box from the last layout, or null if the panel did not record one. Controls: 1 MIDI
  // IN, 2 plug-in, 4 REMOVE, 5 MIDI OUT, 6 the mode blocks by index, 8 broadcast. Lay out again
  // after changing what the panel shows, and check for null where a row may be absent, because
  // Click dereferences the box.
  const CorvaRouteHit* Hit(int control, int index = 0) {
    for (int i = 0; i < route_->hit_count; i++)
      if (route_->hits[i].control == control && route_->hits[i].index == index) return &route_->hits[i];
    return nullptr;
  }
  bool Click(const CorvaRouteHit* h) {
    CorvaEvent ev{};
    ev.type = CORVA_EV_DOWN;
    ev.button = 1;
    return corva_route_event(route_, &ev, 1, h->rect.x + 2, h->rect.y + 2, 1);
  }
  // Chooses the menu row of that code as the menu would hand it over.
  void Choose(int code) {
    // Sets the menu's result by hand, then sends a move far outside the panel so that the panel
    // picks it up. Codes from 0 are list indices, -1 is NONE, -2 is ALL and 100000 is MORE.
    route_->menu.open = 0;
    route_->menu.chosen = 1;
    route_->menu.chosen_code = code;
    CorvaEvent ev{};
    ev.type = CORVA_EV_MOVE;
    corva_route_event(route_, &ev, 0, 5000, 5000, 2);
  }
  std::vector<std::string> Rows() {
    // A trailing "-" marks a disabled row.
    std::vector<std::string> rows;
    for (int i = 0; i < route_->menu.count; i++)
      rows.push_back(std::string(route_->menu.rows[i].label) + (route_->menu.rows[i].disabled ? "-" : ""));
    return rows;
  }

  Owner owner_;
  CorvaRoute* route_ = nullptr;
};

TEST_F(Route, ShowsOnlyTheRowsWhoseLanesAreWhole) {
  Layout();
  EXPECT_NE(Hit(1), nullptr);
  EXPECT_NE(Hit(2), nullptr);
  EXPECT_NE(Hit(5), nullptr);
  EXPECT_NE(Hit(6, 7), nullptr);
  EXPECT_EQ(Hit(6, 8), nullptr) << "at most 8 mode blocks";
  EXPECT_EQ(Hit(7), nullptr) << "no output lane";
  const CorvaRouteMidi no_pick = {owner_list, owner_in, nullptr, &owner_};
  // Without a pick callback the lane is not whole, so its row goes and the rows below move up.
  corva_route_set_midi_in(route_, &no_pick, true);
  Layout();
  EXPECT_EQ(Hit(1), nullptr);
  // The plug-in row grows EDIT-less REMOVE once one is loaded.
  owner_.loaded = "urn:plug:3";
  Layout();
  EXPECT_NE(Hit(4), nullptr);
  EXPECT_EQ(Hit(3), nullptr);
  EXPECT_EQ(Hit(2)->rect.y, 16.0f + 12) << "the MIDI IN row is gone";
  // The plug-in row now starts at 16 and is 88 high, so the next row starts at 104 and its box, 12
  // further down, at 116.
  EXPECT_EQ(Hit(5)->rect.y, 16.0f + 88 + 12);
}

TEST_F(Route, MidiMenusPickRefuseAndKeepTheOld) {
  Layout();
  ASSERT_TRUE(Click(Hit(1)));
  EXPECT_EQ(route_->menu_kind, 1);
  // The current choice is the disabled row. Labels are in capitals, but the owner gets the port's
  // own spelling back.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NONE-", "ALL", "KEYS:1", "PADS:1"}));
  Choose(1);
  EXPECT_EQ(owner_.in, "Pads:1");
  Click(Hit(1));
  Choose(-2);
  EXPECT_EQ(owner_.in, "*");
  Click(Hit(1));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NONE", "ALL-", "KEYS:1", "PADS:1"}));
  Choose(-1);
  EXPECT_EQ(owner_.in, "") << "NONE is a choice, told apart from no choice";
  owner_.refuse = true;
  Click(Hit(5));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NONE-", "KEYS:1", "PADS:1"}));
  Choose(0);
  EXPECT_EQ(owner_.out, "");
  EXPECT_STREQ(route_->message, "MIDI OUT REFUSED - KEPT OLD");
}

TEST_F(Route, ThePluginMenuPagesThroughThirtyPlugins) {
  Layout();
  Click(Hit(2));
  std::vector<std::string> rows = Rows();
  // 23 plug-ins and the MORE row.
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0], "PLUG 00");
  EXPECT_EQ(rows[1], "PLUG 01-") << "a plug-in that can't run here is shown disabled";
  EXPECT_EQ(rows[23], "MORE");
  // The wheel moves the page by 3 rows a step, never past the last full page.
  CorvaEvent wheel{};
  wheel.type = CORVA_EV_SCROLL;
  wheel.dy = -1;
  EXPECT_TRUE(corva_route_event(route_, &wheel, 0, 50, 50, 1));
  EXPECT_EQ(Rows()[0], "PLUG 03");
  // From 3, five steps would reach 18, but the last full page starts at 30 - 23 = 7. Scrolling
  // back by ten steps stops at 0 in the same way.
  wheel.dy = -5;
  corva_route_event(route_, &wheel, 0, 50, 50, 1);
  EXPECT_EQ(Rows()[0], "PLUG 07");
  wheel.dy = 10;
  corva_route_event(route_, &wheel, 0, 50, 50, 1);
  EXPECT_EQ(Rows()[0], "PLUG 00");
  // MORE goes on by a whole page and, unlike the wheel, may show a short one: plug-ins 23 to 29
  // and MORE make 8 rows. The next MORE wraps to the start.
  Choose(100000);
  rows = Rows();
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "PLUG 23");
  EXPECT_EQ(rows[7], "MORE");
  Choose(100000);
  EXPECT_EQ(Rows()[0], "PLUG 00");
  // The code indexes the full list of plug-ins, not the rows of the page on show.
  Choose(29);
  EXPECT_EQ(owner_.loaded, "urn:plug:29");
  EXPECT_STREQ(route_->message, "");
  // Unloads and lays out again, so that the refused load starts from an empty plug-in row.
  owner_.loaded.clear();
  owner_.refuse = true;
  Layout();
  Click(Hit(2));
  Choose(5);
  EXPECT_STREQ(route_->message, "PLUGIN REFUSED");
}

TEST_F(Route, AnEmptyPluginFolderSaysSo) {
  owner_.plugins = 0;
  Layout();
  Click(Hit(2));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NO VST FOUND-"}));
}

TEST_F(Route, ModesBroadcastAndClicksWhileSliding) {
  Layout();
  // A mode block acts on the click itself, with no menu in between.
  Click(Hit(6, 3));
  EXPECT_EQ(owner_.mode, 3);
  owner_.air_refuses = true;
  Click(Hit(8));
  EXPECT_STREQ(route_->message, "BROADCAST DID NOT START");
  // A copy, so the click below aims at the box the panel had while it was open.
  const CorvaRouteHit hit = *Hit(1);
  corva_route_open(route_, false);
  EXPECT_LT(corva_route_step(route_, false, 0.01f), 0.99f);
  EXPECT_FALSE(Click(&hit)) << "no clicks while the panel slides";
  EXPECT_FLOAT_EQ(corva_route_offset(route_), 300 * route_->slide);
  // 200 steps of 0.016 make 3.2 seconds; the slide must end at exactly 0, not merely near it.
  for (int i = 0; i < 200; i++) corva_route_step(route_, false, 0.016f);
  EXPECT_EQ(route_->slide, 0.0f);
}

// [SECTION] Sequencer lanes -----------------------------------------------------------------------

TEST(MidiSeq, AMachineWithoutASequencerOpensNoLanesAndSaysWhy) {
  if (exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
  char err[128] = "";
  EXPECT_EQ(corva_midi_seq_open("test", err, sizeof err), nullptr);
  // Searching backwards from position 0 can match nowhere else, so this tests the start of the
  // message and leaves the reason in the brackets free.
  EXPECT_EQ(std::string(err).rfind("NO MIDI SEQUENCER (", 0), 0u) << err;
  char names[4][kCorvaMidiNameBytes];
  // With no sequencer the handle is null, and the calls must take it: no names, no pick, an empty
  // current port.
  EXPECT_EQ(corva_midi_seq_list(nullptr, true, names, 4), 0);
  EXPECT_FALSE(corva_midi_seq_pick(nullptr, true, "*"));
  EXPECT_STREQ(corva_midi_seq_current(nullptr, true), "");
}

// [SECTION] Gallery exhibits ----------------------------------------------------------------------

TEST(MidiExhibits, DrawOffscreen) {
  TempDir tmp;
  for (const char* name : {"MIDI ROUTES", "CONTROLLER MAP"}) {
    const std::string png = tmp / (std::string(name) + ".png");
    // Runs the built program as a separate process, one exhibit per run, and judges it by its exit
    // code and the picture it leaves.
    const RunResult r = run({CORVAKIT_BINARY, "gallery", "--snapshot", png, "--show", name, "--frames", "3"});
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
    // The size is a rough check that something was drawn; the picture's content is not compared.
    EXPECT_GT(read(png).size(), 5000u) << name;
  }
}

}  // namespace
