// Tests of the effects bank: racks made from a folder of rack files (exact names only) and on
// demand by channel and station, titles, the first-run bus rack, the tick's pushes, messages in
// creation order, the audio thread's routing of planes, pairs and the scratch plane, shutdown, and
// a threaded run where racks are made while blocks are processed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_event.h"
#include "corva_fxbank.h"
#include "corva_thread.h"
#include "kit/fx_fake_host.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

constexpr int kBlock = 256;
constexpr double kRate = 48000;

// Ties init and shutdown to a scope. Shutdown saves racks and disposes plug-ins, so a test
// declares its folder and plug-in host before the Bank, which makes them outlive it. A test may
// also shut the bank down itself, as the second shutdown in the destructor does nothing more.
struct Bank {
  std::unique_ptr<CorvaFxBank> bank = std::make_unique<CorvaFxBank>();
  Bank() { corva_fxbank_init(bank.get(), kBlock, kRate); }
  ~Bank() { corva_fxbank_shutdown(bank.get()); }
  CorvaFxBank* operator->() { return bank.get(); }
  CorvaFxBank* get() { return bank.get(); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (int i = 0; i < bank->count; i++) out.push_back(bank->items[i]->rack.title);
    return out;
  }
};

// Returns the whole key=value line, or an empty string when the key is absent. The key must start
// a line, so a longer key that merely ends in the same letters doesn't match. For the text a=1,
// newline, heat=0.5, newline, the key heat is found at 4 and the next newline at 12, which gives
// the eight characters heat=0.5. A last line without a newline is returned up to the end of the
// text.
std::string line_of(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  const size_t from = text.rfind(key + "=", 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
  if (from == std::string::npos) return "";
  return text.substr(from, text.find('\n', from) - from);
}

// A block of 0 and a rate of 1000 are both unusable and are replaced by 4096 frames and 48000.
TEST(FxBank, InitDefaults) {
  std::unique_ptr<CorvaFxBank> bank = std::make_unique<CorvaFxBank>();
  corva_fxbank_init(bank.get(), 0, 1000);
  EXPECT_EQ(bank->block, 4096);
  EXPECT_EQ(bank->rate, 48000);
  EXPECT_EQ(bank->gate_floor, -34);
  EXPECT_EQ(bank->shown, -1);
  ASSERT_NE(bank->scratch, nullptr);
  // The last sample of the replaced block size: the scratch plane is allocated for the size in
  // use, not the size passed in, and is zeroed to its end.
  EXPECT_EQ(bank->scratch[4095], 0);
  EXPECT_EQ(corva_fxbank_shown(bank.get()), nullptr);
  EXPECT_FALSE(corva_fxbank_wants_inputs(bank.get()));
  corva_fxbank_shutdown(bank.get());
  EXPECT_EQ(bank->scratch, nullptr);
  // Null banks are ignored everywhere.
  corva_fxbank_init(nullptr, 1, 1);
  EXPECT_EQ(corva_fxbank_show_bus(nullptr), nullptr);
  EXPECT_FALSE(corva_fxbank_message(nullptr, nullptr, 0));
  corva_fxbank_process_bus(nullptr, nullptr, nullptr, 1, 1);
}

// The folder holds three valid names and a set of near misses: a channel past 63, a leading zero,
// a sign, trailing letters, an empty number or id, upper case, an id of sixteen characters, a
// foreign stem and extra endings. Any of them accepted would raise the rack count above three.
TEST(FxBank, RestoreMakesRacksForExactFileNamesOnly) {
  TempDir tmp;
  const std::string dir = tmp.path();
  ASSERT_TRUE(hask_test::write_file(dir + "/hask-rack.ini", "voice_on=0\nheat=0.2500\n"));
  ASSERT_TRUE(hask_test::write_file(dir + "/hask-ch3-rack.ini", "limit_on=1\n"));
  ASSERT_TRUE(hask_test::write_file(dir + "/hask-st-3fa9-rack.ini", "sweep=0.5000\n"));
  // None of these may make a rack.
  for (const char* junk : {"hask-ch64-rack.ini", "hask-ch03-rack.ini", "hask-ch-1-rack.ini", "hask-ch+1-rack.ini",
                           "hask-ch1x-rack.ini", "hask-ch-rack.ini", "hask-st--rack.ini", "hask-st-3FA9-rack.ini",
                           "hask-st-..-rack.ini", "hask-st-0123456789abcdef-rack.ini", "hask-st-3fa9-rack.ini.bak",
                           "hask-st-3fa9-rack.ini-rack.ini", "other-ch1-rack.ini", "haskx-ch1-rack.ini",
                           "hask-ch5-rack.ini.tmp", "hask-vst3-0.state"})
    ASSERT_TRUE(hask_test::write_file(dir + "/" + junk, "limit_on=1\n")) << junk;

  Bank bank;
  // Set while the bank is still empty; the bus rack made by the restore must carry it.
  corva_fxbank_set_key(bank.get(), "F");
  corva_fxbank_restore(bank.get(), dir.c_str(), "hask");
  ASSERT_EQ(bank->count, 3) << ::testing::PrintToString(bank.titles());
  CorvaFxBankRack* shown = corva_fxbank_shown_rack(bank.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown->rack.title, "BUS");
  EXPECT_EQ(shown->rack.voice_on, 0) << "an existing bus file is read, not given the first-run setting";
  EXPECT_NEAR(shown->voice.heat.load(), 0.25f, 1e-4);
  EXPECT_STREQ(shown->rack.key, "F");

  // The racks are looked up by channel and id, so the test doesn't depend on the order in which
  // the folder's files were read.
  CorvaFxBankRack* ch = nullptr;
  CorvaFxBankRack* st = nullptr;
  for (int i = 0; i < bank->count; i++) {
    if (bank->items[i]->channel == 3) ch = bank->items[i];
    if (bank->items[i]->sid[0]) st = bank->items[i];
  }
  ASSERT_NE(ch, nullptr);
  ASSERT_NE(st, nullptr);
  // Channels count from 0 in file names and in the API but from 1 in titles, so channel 3 is IN 4.
  EXPECT_STREQ(ch->rack.title, "IN 4");
  EXPECT_STREQ(ch->suffix, "-ch3");
  EXPECT_EQ(ch->rack.limiter.on, 1) << "the channel's own file was read";
  // A rack file gives no station name, so the title falls back to the id in upper case, while the
  // id itself stays in lower case for matching.
  EXPECT_STREQ(st->rack.title, "STATION 3FA9");
  EXPECT_STREQ(st->sid, "3fa9");
  EXPECT_STREQ(st->suffix, "-st-3fa9");
  EXPECT_EQ(st->channel, -1);
  EXPECT_NEAR(st->rack.sweep.pos, 0.5f, 1e-4);
  // Published for the audio thread; only the bus is visible in the editor.
  EXPECT_EQ(bank->channel_racks[3].load(), &ch->rack);
  EXPECT_EQ(bank->stations[0].rack.load(), &st->rack);
  EXPECT_STREQ(bank->stations[0].sid, "3fa9");
  EXPECT_EQ(bank->bus.load(), &shown->rack);
  EXPECT_TRUE(corva_fxbank_wants_inputs(bank.get()));
  EXPECT_EQ(ch->rack.hidden.load(), 1);
  EXPECT_EQ(st->rack.hidden.load(), 1);
  EXPECT_EQ(shown->rack.hidden.load(), 0);

  // A second restore finds the same racks and makes no twins.
  corva_fxbank_restore(bank.get(), dir.c_str(), "hask");
  // Racks are matched by channel or id before one is made; a twin would share its file with the
  // first and the two would overwrite each other's settings.
  EXPECT_EQ(bank->count, 3);
}

// The folder has no bus file, which is what makes this a first run: the voice node is switched on
// with heat at one half.
TEST(FxBank, FirstRunBusRackPolishesAndIsSavedAtOnce) {
  TempDir tmp;
  const std::string dir = tmp.path();
  Bank bank;
  corva_fxbank_restore(bank.get(), dir.c_str(), "hask");
  ASSERT_EQ(bank->count, 1);
  CorvaFxBankRack* bus = bank->items[0];
  EXPECT_EQ(bus->rack.voice_on, 1);
  EXPECT_EQ(bus->rack.polish_chain, 0);
  EXPECT_NEAR(bus->voice.heat.load(), 0.5f, 1e-6);
  // The rack's setting and the processor's own atomic flag are separate values. No tick has run
  // yet, so the restore itself must have passed the setting on.
  EXPECT_EQ(bus->voice.on.load(), 1) << "pushed into the voice processor";
  // Read while the bank is still alive, so the save can't be the one made at shutdown. The chain
  // is the number 0 in memory but the word voice in the file.
  const std::string text = hask_test::read(dir + "/hask-rack.ini");
  EXPECT_EQ(line_of(text, "voice_on"), "voice_on=1");
  EXPECT_EQ(line_of(text, "heat"), "heat=0.5000");
  EXPECT_EQ(line_of(text, "polish_chain"), "polish_chain=voice");
}

// With no folder and no stem the bank names itself rack, and the bus keeps its plain defaults,
// because first-run settings belong to a folder that lacks a bus file.
TEST(FxBank, RestoreWithoutFolderKeepsRacksInMemory) {
  TempDir tmp;
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, nullptr);
  ASSERT_EQ(bank->count, 1);
  EXPECT_STREQ(bank->stem, "rack");
  EXPECT_EQ(bank->items[0]->rack.voice_on, 0) << "no first run without a folder";
  ASSERT_NE(corva_fxbank_show_channel(bank.get(), 0, "mic"), nullptr);
  // An early shutdown, so that its saving step has run before the check below.
  corva_fxbank_shutdown(bank.get());
  EXPECT_TRUE(hask_test::entries(tmp.path()).empty());
}

TEST(FxBank, ShowByChannelAndStation) {
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, "hask");
  CorvaFxRack* in3 = corva_fxbank_show_channel(bank.get(), 2, "kick drum");
  ASSERT_NE(in3, nullptr);
  EXPECT_STREQ(in3->title, "IN 3 KICK DRUM");
  EXPECT_EQ(corva_fxbank_shown(bank.get()), in3);
  EXPECT_STREQ(corva_fxbank_shown_rack(bank.get())->suffix, "-ch2");
  EXPECT_EQ(corva_fxbank_show_channel(bank.get(), 2, "snare"), in3) << "found again, not made";
  EXPECT_STREQ(in3->title, "IN 3 SNARE") << "a renamed input shows its new name";
  // For a channel an empty name takes the old name out of the title. A station treats it
  // differently and keeps what it had.
  EXPECT_EQ(corva_fxbank_show_channel(bank.get(), 2, ""), in3);
  EXPECT_STREQ(in3->title, "IN 3");

  // Ids end up in file names, so only one to fifteen lower-case hex digits are accepted; this also
  // keeps slashes and dots out of the path. Each refusal returns null and makes no rack.
  struct Refused {
    const char* what;
    const char* sid;
  };
  const Refused refused[] = {
      {"null", nullptr},
      {"empty", ""},
      {"sixteen bytes", "0123456789abcdef"},
      {"upper case", "ABC"},
      {"a path", "../ab"},
      {"a slash", "a/b"},
      {"not hex", "xyz"},
  };
  for (const Refused& r : refused) EXPECT_EQ(corva_fxbank_show_station(bank.get(), r.sid, "x"), nullptr) << r.what;
  EXPECT_EQ(corva_fxbank_show_channel(bank.get(), 64, "x"), nullptr);
  EXPECT_EQ(corva_fxbank_show_channel(bank.get(), -1, "x"), nullptr);
  EXPECT_EQ(corva_fxbank_shown(bank.get()), in3) << "a refusal changes nothing shown";

  // Fifteen digits is the longest id accepted, one more than this is among the refusals above.
  CorvaFxRack* st = corva_fxbank_show_station(bank.get(), "0123456789abcde", nullptr);
  ASSERT_NE(st, nullptr);
  EXPECT_STREQ(st->title, "STATION 0123456789ABCDE");
  EXPECT_EQ(corva_fxbank_show_station(bank.get(), "0123456789abcde", "night radio"), st);
  EXPECT_STREQ(st->title, "NIGHT RADIO");
  EXPECT_EQ(corva_fxbank_show_station(bank.get(), "0123456789abcde", ""), st);
  EXPECT_STREQ(st->title, "NIGHT RADIO") << "no name keeps the title given earlier";
  EXPECT_STREQ(corva_fxbank_shown_rack(bank.get())->sid, "0123456789abcde");

  CorvaFxRack* bus = corva_fxbank_show_bus(bank.get());
  ASSERT_NE(bus, nullptr);
  EXPECT_STREQ(bus->title, "BUS");
  // The bus from the restore, channel 2 and one station: the repeated and refused calls added
  // nothing.
  EXPECT_EQ(bank->count, 3);
  // Showing a rack must also hide the one shown before it, so exactly one is visible after any
  // number of switches.
  int visible = 0;
  for (int i = 0; i < bank->count; i++) visible += bank->items[i]->rack.hidden.load() == 0;
  EXPECT_EQ(visible, 1);
  EXPECT_EQ(bus->hidden.load(), 0);
}

TEST(FxBank, FortyRacksAtMostAndSixteenStationSlots) {
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, "hask");  // the bus
  char sid[16];
  std::vector<CorvaFxRack*> stations;
  // The ids are hexadecimal, so index 15 is af and index 16, the seventeenth station, is a10.
  for (int i = 0; i < 17; i++) {
    snprintf(sid, sizeof sid, "a%x", i);
    stations.push_back(corva_fxbank_show_station(bank.get(), sid, nullptr));
    ASSERT_NE(stations.back(), nullptr) << i;
  }
  // The seventeenth exists for the editor but no station block reaches it.
  float l[8] = {}, r[8] = {};
  // The block's rate serves as a marker: a rack that processes a block takes over its 44100, and
  // one that is never reached keeps the rate the bank was made with. So a10 stays at kRate and af
  // changes.
  corva_fxbank_process_station(bank.get(), "a10", l, r, 8, 44100);
  EXPECT_EQ(stations[16]->audio_rate.load(), kRate);
  corva_fxbank_process_station(bank.get(), "af", l, r, 8, 44100);
  EXPECT_EQ(stations[15]->audio_rate.load(), 44100);

  // The bus and seventeen stations already count as eighteen racks; new channels take the places
  // that are left.
  for (int ch = 0; bank->count < kCorvaFxBankRacks; ch++) ASSERT_NE(corva_fxbank_show_channel(bank.get(), ch, ""), nullptr);
  // Neither channel 63 nor station beef exists yet and both are valid, so null here means the bank
  // is full. Racks that exist would still be found.
  EXPECT_EQ(corva_fxbank_show_channel(bank.get(), 63, ""), nullptr);
  EXPECT_EQ(corva_fxbank_show_station(bank.get(), "beef", ""), nullptr);
  EXPECT_EQ(bank->count, kCorvaFxBankRacks);
}

// Setters only store values in the bank; the tick carries them to every rack. The bus is shown
// last, which leaves the channel's rack hidden while it is ticked.
TEST(FxBank, TickPushesGateFloorAndReduceMotion) {
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, "hask");
  CorvaFxRack* ch = corva_fxbank_show_channel(bank.get(), 1, "");
  CorvaFxRack* bus = corva_fxbank_show_bus(bank.get());
  corva_fxbank_set_gate_db(bank.get(), -51);
  bank->reduce_motion = 1;
  corva_fxbank_tick(bank.get(), 10.0);
  for (CorvaFxRack* r : {ch, bus}) {
    EXPECT_EQ(r->gate_floor, -51);
    EXPECT_EQ(r->reduce_motion, 1);
    EXPECT_EQ(r->now, 10.0) << "every rack ticks, shown or not";
  }
  EXPECT_EQ(bus->tuner.on, 1);
  EXPECT_EQ(ch->tuner.on, 0) << "a hidden rack's tuner stops";
  // The bank keeps -200 unchanged, and the limit of -80 is applied by each rack when the tick
  // hands the value over.
  corva_fxbank_set_gate_db(bank.get(), -200);
  EXPECT_EQ(bank->gate_floor, -200) << "stored as given";
  corva_fxbank_tick(bank.get(), 11.0);
  EXPECT_EQ(bus->gate_floor, -80) << "each rack clamps";
  // A rack made later starts from the bank's floor and flag.
  CorvaFxBankRack* late = nullptr;
  corva_fxbank_show_channel(bank.get(), 5, "");
  late = corva_fxbank_shown_rack(bank.get());
  // No tick has run since this rack was made, so the flag must have been given to it at creation.
  EXPECT_EQ(late->rack.reduce_motion, 1);
}

// Each call hands out one message and removes it, searching the racks from the oldest to the
// newest. A channel made first therefore speaks first, even when its message arose later.
TEST(FxBank, MessagesComeOneAPerCallInCreationOrder) {
  FakeHost host;  // outlives the bank, whose shutdown disposes the plug-ins
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, "hask");
  CorvaFxRack* first = corva_fxbank_show_channel(bank.get(), 0, "");
  CorvaFxRack* second = corva_fxbank_show_channel(bank.get(), 1, "");
  corva_fxrack_set_host(first, &host.table);
  corva_fxrack_set_host(second, &host.table);
  // The later rack speaks first; the earlier one's message still comes out first.
  ASSERT_TRUE(corva_fxrack_set(second, "vst3_0", "/plugins/broken.so"));
  ASSERT_TRUE(corva_fxrack_set(first, "vst3_1", "/plugins/Shimmer"));
  char buf[64];
  ASSERT_TRUE(corva_fxbank_message(bank.get(), buf, sizeof buf));
  EXPECT_STREQ(buf, "Shimmer");
  // Eight bytes hold seven characters and the terminator. The cut message counts as delivered, so
  // the next call finds nothing.
  ASSERT_TRUE(corva_fxbank_message(bank.get(), buf, 8));
  EXPECT_STREQ(buf, "FAKE: W") << "cut to the buffer";
  EXPECT_FALSE(corva_fxbank_message(bank.get(), buf, sizeof buf));
}

// The routing of one block of eight input planes; each channel rack holds a fake plug-in that
// notes the planes it ran on.
class FxBankRoute : public ::testing::Test {
 protected:
  // Loads one fake plug-in per rack and switches its slot on, since setting the path and switching
  // on are separate steps. The order of loading matters: the accessors below pick plug-ins by
  // position, as channel 2, channel 3, bus and station.
  void SetUp() override {
    corva_fxbank_restore(bank.get(), nullptr, "hask");
    for (int ch : {2, 3}) {
      CorvaFxRack* r = corva_fxbank_show_channel(bank.get(), ch, "");
      corva_fxrack_set_host(r, &host.table);
      ASSERT_TRUE(corva_fxrack_set(r, "vst3_0", ch == 2 ? "/p/two" : "/p/three"));
      ASSERT_TRUE(corva_fxrack_set(r, "vst3_on_0", "1"));
    }
    CorvaFxRack* bus = corva_fxbank_show_bus(bank.get());
    corva_fxrack_set_host(bus, &host.table);
    ASSERT_TRUE(corva_fxrack_set(bus, "vst3_0", "/p/bus"));
    ASSERT_TRUE(corva_fxrack_set(bus, "vst3_on_0", "1"));
    CorvaFxRack* st = corva_fxbank_show_station(bank.get(), "abc", "");
    corva_fxrack_set_host(st, &host.table);
    ASSERT_TRUE(corva_fxrack_set(st, "vst3_0", "/p/station"));
    ASSERT_TRUE(corva_fxrack_set(st, "vst3_on_0", "1"));
    ASSERT_EQ(host.plugs.size(), 4u);
    for (int i = 0; i < 8; i++) {
      // Each plane has its own level, so a sample tells which plane it came from: plane 2 holds
      // 0.003 and plane 3 holds 0.004.
      data[i].assign(kBlock, 0.001f * (i + 1));
      planes[i] = data[i].data();
    }
  }
  FakePlug& two() { return host.plugs[0]; }
  FakePlug& three() { return host.plugs[1]; }
  FakePlug& bus() { return host.plugs[2]; }
  FakePlug& station() { return host.plugs[3]; }

  // Members are destroyed in reverse order, so the host must stay above the bank: the bank's
  // shutdown still calls the host's table to dispose the plug-ins.
  FakeHost host;
  Bank bank;
  std::vector<float> data[8];
  float* planes[8];
};

// Pair 2 joins channels 2 and 3. While it is on, the rack of channel 2 takes both planes and the
// rack of channel 3 stays silent, even when plane 3 is missing or lies past the channel count; the
// scratch plane then stands in on the right. Without the left plane nothing runs. Unpaired, each
// rack runs alone on its plane with the scratch as its right side. A block longer than the scratch
// plane is passed by.
TEST_F(FxBankRoute, PairsPlanesAndScratch) {
  struct Case {
    const char* what;
    bool pair2;
    int channels;
    int frames;
    int missing;  // plane index left out, -1 none
    const float* two_left;
    const float* two_right;  // null: the scratch plane
    int two_runs, three_runs;
  };
  const Case cases[] = {
      {"paired: one stereo rack on both planes", true, 8, 64, -1, planes[2], planes[3], 1, 0},
      {"unpaired: each alone with a borrowed right", false, 8, 64, -1, planes[2], nullptr, 1, 1},
      {"paired, right plane missing", true, 8, 64, 3, planes[2], nullptr, 1, 0},
      {"paired, left plane missing: neither runs", true, 8, 64, 2, nullptr, nullptr, 0, 0},
      {"pair cut off by the channel count", true, 3, 64, -1, planes[2], nullptr, 1, 0},
      {"longer than the block", false, 8, kBlock + 1, -1, nullptr, nullptr, 0, 0},
      {"no frames", false, 8, 0, -1, nullptr, nullptr, 0, 0},
      {"full block", false, 8, kBlock, -1, planes[2], nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the notes so that run counts are per case. The objects are assigned in place, so the
    // handles held by the racks still point at them.
    for (FakePlug& p : host.plugs) p = FakePlug{};
    // The pair setting stays in the bank from one block to the next, so each case sets it anew.
    corva_fxbank_set_pair(bank.get(), 2, c.pair2);
    float* in[8];
    for (int i = 0; i < 8; i++) in[i] = i == c.missing ? nullptr : planes[i];
    corva_fxbank_process_inputs(bank.get(), in, c.channels, c.frames, kRate);
    EXPECT_EQ(two().runs, c.two_runs);
    EXPECT_EQ(three().runs, c.three_runs);
    if (c.two_runs) {
      EXPECT_EQ(two().left, c.two_left);
      // A null in the table stands for the borrowed scratch plane.
      EXPECT_EQ(two().right, c.two_right ? c.two_right : bank->scratch);
    }
    if (!c.two_right && c.two_runs) {
      // The sample was noted as the block arrived. It can't be checked in the scratch plane
      // afterwards, because channel 3 may have reused it within the same call.
      EXPECT_FLOAT_EQ(two().right_first, 0.003f) << "the scratch holds a copy";
    }
    if (c.three_runs) {
      EXPECT_EQ(three().left, planes[3]);
      EXPECT_EQ(three().right, bank->scratch);
      // Both racks borrow the same plane, so it must be filled again before each one; a stale copy
      // would read 0.003 here.
      EXPECT_FLOAT_EQ(three().right_first, 0.004f);
    }
  }
  // Pair indexes outside 0 to 63 must not write past the bank's table.
  corva_fxbank_set_pair(bank.get(), 64, true);  // ignored
  corva_fxbank_set_pair(bank.get(), -1, true);
  corva_fxbank_process_inputs(bank.get(), nullptr, 8, 64, kRate);
  // The single run is left over from the last case in the table, so that case has to be one where
  // channel 2 runs.
  EXPECT_EQ(two().runs, 1) << "no planes, nothing";
}

// These entries are given both planes by the caller, so blocks of twice kBlock still run, unlike
// the overlong input block in the case table.
TEST_F(FxBankRoute, BusAndStationsRunEvenOnLongBlocks) {
  std::vector<float> l(kBlock * 2, 0.1f), r(kBlock * 2, 0.1f);
  corva_fxbank_process_bus(bank.get(), l.data(), r.data(), kBlock * 2, kRate);
  EXPECT_EQ(bus().runs, 1);
  EXPECT_EQ(bus().left, l.data());
  corva_fxbank_process_station(bank.get(), "abc", l.data(), r.data(), kBlock * 2, kRate);
  EXPECT_EQ(station().runs, 1);
  // Ids must match in full: one differs in its last digit, one is a prefix, one is longer and one
  // is empty.
  for (const char* other : {"abd", "ab", "abcd", ""}) {
    corva_fxbank_process_station(bank.get(), other, l.data(), r.data(), 64, kRate);
    EXPECT_EQ(station().runs, 1) << other;
  }
  // A missing plane or a block without frames is ignored, so the count stays at one.
  corva_fxbank_process_station(bank.get(), "abc", l.data(), nullptr, 64, kRate);
  corva_fxbank_process_station(bank.get(), "abc", l.data(), r.data(), 0, kRate);
  EXPECT_EQ(station().runs, 1);
  EXPECT_EQ(two().runs + three().runs, 0);
}

TEST(FxBank, ShutdownUnpublishesAndSavesEveryRack) {
  TempDir tmp;
  const std::string dir = tmp.path();
  std::unique_ptr<CorvaFxBank> bank = std::make_unique<CorvaFxBank>();
  corva_fxbank_init(bank.get(), kBlock, kRate);
  corva_fxbank_restore(bank.get(), dir.c_str(), "hask");
  CorvaFxRack* ch = corva_fxbank_show_channel(bank.get(), 7, "");
  CorvaFxRack* st = corva_fxbank_show_station(bank.get(), "f00d", "");
  ASSERT_TRUE(ch && st);
  // Set on the limiter itself and not through the rack's settings, so only the save at shutdown
  // can bring it into the file.
  corva_limit_set_on(&ch->limiter, 1);  // changed without a save
  corva_fxbank_shutdown(bank.get());
  // Everything the audio entries look up must be emptied, since the racks are gone and a pointer
  // left behind would dangle.
  EXPECT_EQ(bank->count, 0);
  EXPECT_EQ(bank->shown, -1);
  EXPECT_EQ(bank->bus.load(), nullptr);
  EXPECT_EQ(bank->channel_racks[7].load(), nullptr);
  EXPECT_EQ(bank->stations[0].rack.load(), nullptr);
  EXPECT_STREQ(bank->stations[0].sid, "");
  EXPECT_FALSE(corva_fxbank_wants_inputs(bank.get()));
  EXPECT_EQ(line_of(hask_test::read(dir + "/hask-ch7-rack.ini"), "limit_on"), "limit_on=1");
  EXPECT_TRUE(hask_test::exists(dir + "/hask-st-f00d-rack.ini"));
  // The entry points find nothing and touch nothing.
  float l[4] = {}, r[4] = {};
  float* planes[2] = {l, r};
  corva_fxbank_process_inputs(bank.get(), planes, 2, 4, kRate);
  corva_fxbank_process_bus(bank.get(), l, r, 4, kRate);
  corva_fxbank_process_station(bank.get(), "f00d", l, r, 4, kRate);
  corva_fxbank_shutdown(bank.get());  // twice is harmless

  // Made again from the folder: the same three racks, the channel's change kept.
  Bank again;
  corva_fxbank_restore(again.get(), dir.c_str(), "hask");
  EXPECT_EQ(again->count, 3);
  // Checked before it is followed on the next line; a null here would crash the test.
  ASSERT_NE(again->channel_racks[7].load(), nullptr);
  EXPECT_EQ(again->channel_racks[7].load()->limiter.on, 1);
}

TEST(FxBank, DrawAndEventsGoToTheShownRack) {
  Bank bank;
  const float rect[4] = {0, 0, 300, 600};
  // Drawing may come before any rack exists. This bank is never restored, so it has no bus, and
  // channel 0 later becomes its first entry.
  corva_fxbank_draw(nullptr, bank.get(), rect, nullptr, 1.0);  // empty bank: nothing
  CorvaEvent ev{};
  ev.type = CORVA_EV_DOWN;
  ev.button = 1;
  EXPECT_FALSE(corva_fxbank_event(bank.get(), &ev, 10, 10)) << "nothing shown";
  corva_fxbank_show_channel(bank.get(), 0, "");
  corva_fxbank_show_channel(bank.get(), 1, "");
  // Channel 1 was shown last, so finding channel 0 after the draw proves the fallback to the first
  // entry and not a memory of the earlier choice.
  bank->shown = -1;  // as if nothing were shown yet
  corva_fxbank_draw(nullptr, bank.get(), rect, nullptr, 1.0);
  EXPECT_EQ(corva_fxbank_shown(bank.get()), &bank->items[0]->rack) << "the first entry is shown";
  EXPECT_EQ(bank->items[0]->rack.rect[2], 300);
  // The hit test uses the rectangle stored by the draw above, so the order matters: x 10 lies
  // within its width of 300 and x 400 doesn't.
  EXPECT_TRUE(corva_fxbank_event(bank.get(), &ev, 10, 10)) << "a press inside the editor is used";
  EXPECT_FALSE(corva_fxbank_event(bank.get(), &ev, 400, 10));
}

// Racks are made, shown and ticked on the main thread while an audio thread runs blocks through
// every entry point; under the thread sanitizer this shows the publication is race-free.
TEST(FxBankThreaded, ProcessWhileRacksAreMade) {
  Bank bank;
  corva_fxbank_restore(bank.get(), nullptr, "hask");
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    std::vector<float> data[8];
    float* planes[8];
    for (int i = 0; i < 8; i++) {
      data[i].assign(64, 0.01f);
      planes[i] = data[i].data();
    }
    std::vector<float> l(64, 0.01f), r(64, 0.01f);
    while (!stop.load()) {
      // Asks before passing inputs on, and the answer turns true while the loop runs, once the
      // main thread has made a channel rack.
      if (corva_fxbank_wants_inputs(bank.get())) corva_fxbank_process_inputs(bank.get(), planes, 8, 64, kRate);
      // Station a1 is made in the second round of the main loop, so the audio thread sees it both
      // absent and present.
      corva_fxbank_process_station(bank.get(), "a1", l.data(), r.data(), 64, kRate);
      corva_fxbank_process_bus(bank.get(), l.data(), r.data(), 64, kRate);
      blocks.fetch_add(1);
    }
  });
  double now = 1;
  for (int ch = 0; ch < 8; ch++) {
    corva_fxbank_show_channel(bank.get(), ch, "x");
    // Clearing the lowest bit gives the even channel of the pair, so 6 and 7 both address pair 6.
    // It is switched on at 6 and off again at 7, which changes the routing while blocks run.
    corva_fxbank_set_pair(bank.get(), ch & ~1, ch % 3 == 0);
    char sid[16];
    snprintf(sid, sizeof sid, "a%d", ch);
    corva_fxbank_show_station(bank.get(), sid, nullptr);
    corva_fxbank_tick(bank.get(), now += 0.02);
    // A block may be half done when the count is read. Waiting for three more means at least two
    // blocks start after the change, so the audio thread really meets each new rack.
    const long seen = blocks.load();
    while (blocks.load() < seen + 3) std::this_thread::yield();
  }
  stop.store(true);
  // The thread uses the bank, so it must have ended before the bank is shut down at the end of the
  // scope.
  audio.join();
  // The bus, eight channels and eight stations.
  EXPECT_EQ(bank->count, 17);
  // Eight rounds of at least three blocks make 24.
  EXPECT_GT(blocks.load(), 20);
}

}  // namespace
