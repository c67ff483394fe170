// Effect rack: node order, slot loading and messages, pending disposals, state files, the tuner of
// a hidden rack, refused values, and the audio thread running while the main thread edits. The
// plug-ins are a fake host table whose plug-ins record what is done to them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_fxrack.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "corva_vst.h"
#include "test_support.h"

namespace {

// One loaded plug-in; its address is the handle the rack passes back. FakeHost::plugs keeps it
// after disposal, so a test can still read its fields once the rack has let it go.
struct FakePlug {
  int id;
  float gain;
  // Atomic because the threaded test runs fake_process on the audio thread. An atomic member also
  // makes the struct impossible to copy or move, which is why plugs holds it through unique_ptr.
  std::atomic<int> blocks{0};
  std::string restored_from;
};

// Stands in for the plug-in host and logs the calls made on it. The vectors have no lock, so
// loads, disposals and saves must all come from one thread; blocks and live are the atomic
// counters.
struct FakeHost {
  CorvaFxHost table{};
  std::vector<std::unique_ptr<FakePlug>> plugs;
  std::vector<int> disposed;
  std::vector<int> order_seen;  // plug ids in the order they processed (single-threaded tests)
  std::vector<std::string> saved;
  std::string fail_with;        // non-empty: the next loads fail with this text
  bool fail_silent = false;     // loads fail without a text
  // Goes up together with plugs and not on a failed load, so an id is also the index in plugs: the
  // first plug-in loaded in a test is id 0 and plugs[0].
  int next_id = 0;
  // Loads minus disposals. Plug-ins waiting in the rack's pending list still count, so zero at the
  // end means there were as many disposals as successful loads.
  std::atomic<int> live{0};
};

FakeHost* host_of(void* user) { return static_cast<FakeHost*>(user); }

// Hands out a new plug-in with gain 0.5, or null on failure. fail_silent is tested first, so it
// wins over fail_with and leaves the error buffer untouched; the rack then has to supply its own
// text.
void* fake_load(void* user, const char*, int, char* error, int error_size, double) {
  FakeHost* h = host_of(user);
  if (h->fail_silent) return nullptr;
  if (!h->fail_with.empty()) {
    snprintf(error, (size_t)error_size, "%s", h->fail_with.c_str());
    return nullptr;
  }
  auto p = std::make_unique<FakePlug>();
  p->id = h->next_id++;
  p->gain = 0.5f;
  // Taken before the move below, which leaves p empty.
  FakePlug* raw = p.get();
  h->plugs.push_back(std::move(p));
  h->live++;
  return raw;
}
// Logs the id and frees nothing; the object lives until the FakeHost goes. The order of ids in
// disposed is the order of disposal.
void fake_dispose(void* user, void* handle) {
  host_of(user)->disposed.push_back(static_cast<FakePlug*>(handle)->id);
  host_of(user)->live--;
}
const char* fake_name(void*, void*) { return "FAKE VERB"; }
// The process callback gets a handle but no user pointer, so the order log has to be reached
// through a global. It stays null in the threaded test, where push_back from the audio thread
// would be unsynchronised.
FakeHost* g_order_host = nullptr;
void fake_process(void* handle, float* left, float* right, int frames) {
  FakePlug* p = static_cast<FakePlug*>(handle);
  for (int i = 0; i < frames; ++i) left[i] *= p->gain, right[i] *= p->gain;
  p->blocks++;
  if (g_order_host) g_order_host->order_seen.push_back(p->id);
}
// The path is logged before the write, so saved lists the attempts, while the return value tells
// whether the file was written.
bool fake_save(void* user, void* handle, const char* path) {
  host_of(user)->saved.push_back(path);
  return hask_test::write_file(path, "state of " + std::to_string(static_cast<FakePlug*>(handle)->id));
}
// Does not open the file; a non-empty restored_from means the rack asked for a restore from that
// path.
bool fake_restore(void*, void* handle, const char* path) {
  static_cast<FakePlug*>(handle)->restored_from = path;
  return true;
}

// The table keeps h as its user pointer, so the FakeHost must stay at its address while the rack
// uses the table. The name "VST" is the prefix expected in the failure messages.
void make_host(FakeHost* h) {
  h->table.name = "VST";
  h->table.user = h;
  h->table.load = fake_load;
  h->table.dispose = fake_dispose;
  h->table.plug_name = fake_name;
  h->table.process = fake_process;
  h->table.state_save = fake_save;
  h->table.state_restore = fake_restore;
}

std::string take_message(CorvaFxRack* rack) {
  char buf[200] = "unset";
  if (!corva_fxrack_message(rack, buf, sizeof buf)) return "<none>";
  return buf;
}

// Four bits for each place, the first place in the lowest bits. The fresh order 0,1,8,2,3,4,5,6,7
// is the word 0x765432810; nine places take 36 bits, hence the 64-bit type.
std::vector<int> unpack(uint64_t word) {
  std::vector<int> out;
  for (int k = 0; k < kCorvaFxNodes; ++k) out.push_back((int)((word >> (4 * k)) & 0xF));
  return out;
}

// A rack with a fake host, a voice and a vocal; the record is large, so it lives on the heap.
struct FxRack : ::testing::Test {
  // Declared first, so it is destroyed last and the plug-ins outlive the rack that holds their
  // handles.
  FakeHost host;
  std::unique_ptr<CorvaFxRack> rack = std::make_unique<CorvaFxRack>();
  std::unique_ptr<CorvaVoice> voice = std::make_unique<CorvaVoice>();
  std::unique_ptr<CorvaVocal> vocal = std::make_unique<CorvaVocal>();
  // The voice is initialised before the rack is given it, since a fresh rack shows the voice's
  // gate threshold. The vocal is prepared but not bound; tests that need it call
  // corva_fxrack_set_vocal.
  void SetUp() override {
    make_host(&host);
    corva_voice_init(voice.get(), 48000);
    corva_vocal_init(vocal.get(), 48000);
    corva_fxrack_init(rack.get(), voice.get(), 256, 48000);
    corva_fxrack_set_host(rack.get(), &host.table);
  }
  // Runs also after tests that have already shut the rack down, so corva_fxrack_shutdown has to
  // accept a second call.
  void TearDown() override {
    g_order_host = nullptr;
    corva_fxrack_shutdown(rack.get());
  }
  // Sends one block of a constant level through the rack and drops the output, for tests that look
  // at side effects. Tests that need the samples or another rate call corva_fxrack_process
  // themselves.
  void block(float level = 0.1f, int frames = 256) {
    std::vector<float> l(frames, level), r(frames, level);
    corva_fxrack_process(rack.get(), l.data(), r.data(), frames, 48000);
  }
};

// --- order ---------------------------------------------------------------------------------------

TEST_F(FxRack, FreshRackRunsGatePolishEqSlotsSweepLimiter) {
  // Node ids are not places: 8 runs third. Ids 2 to 5 are slots 0 to 3, which the reversed order
  // further down relies on.
  const std::vector<int> want = {0, 1, 8, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::vector<int>(rack->order, rack->order + 9), want);
  EXPECT_EQ(unpack(rack->packed_order.load()), want);
  EXPECT_EQ(rack->picking, -1);
  EXPECT_EQ(rack->dragged, -1);
  EXPECT_FLOAT_EQ(rack->gate_db, -34.0f);  // the voice's own threshold
  EXPECT_EQ(rack->audio_rate.load(), rack->tuner.rate);

  // The slots run in the order given: fresh order slot 0..3, then reversed.
  for (int s = 0; s < 4; ++s) {
    // Setting the path loads the plug-in. Slots are filled in turn from an empty host, so plug-in
    // ids 0 to 3 equal the slot numbers and order_seen can be read as slots.
    ASSERT_TRUE(corva_fxrack_set(rack.get(), ("vst3_" + std::to_string(s)).c_str(), "/p.so"));
    ASSERT_TRUE(corva_fxrack_set(rack.get(), ("vst3_on_" + std::to_string(s)).c_str(), "1"));
  }
  g_order_host = &host;
  block();
  EXPECT_EQ(host.order_seen, (std::vector<int>{0, 1, 2, 3}));
  // The first four places hold nodes 5, 4, 3, 2, which are slots 3, 2, 1, 0; that is the sequence
  // expected from the next block.
  const int reversed[9] = {5, 4, 3, 2, 0, 1, 6, 7, 8};
  ASSERT_TRUE(corva_fxrack_set_order(rack.get(), reversed, 9));
  host.order_seen.clear();
  block();
  EXPECT_EQ(host.order_seen, (std::vector<int>{3, 2, 1, 0}));
}

TEST_F(FxRack, VoiceNodesRunOnlyWithAVoice) {
  // Gate on at -20 dB: a -40 dB signal through a rack with a voice is shut.
  corva_voice_set_gate(voice.get(), 1, -20.0f);
  corva_fxrack_set_gate_db(rack.get(), -20.0f);
  std::vector<float> l(256), r(256);
  // 200 blocks of 256 samples are about 1.07 s at 48 kHz, time for the gate to close. The buffers
  // are filled again each pass because processing overwrites them.
  for (int b = 0; b < 200; ++b) {
    std::fill(l.begin(), l.end(), 0.01f);
    std::fill(r.begin(), r.end(), 0.01f);
    corva_fxrack_process(rack.get(), l.data(), r.data(), 256, 48000);
  }
  // The last sample is checked, after the gate has settled; below half of 0.01 means more than 6
  // dB of attenuation.
  EXPECT_LT(std::fabs(l[255]), 0.005f);

  // Without a voice the same block passes through the flat EQ, centred sweep and idle limiter.
  auto bare = std::make_unique<CorvaFxRack>();
  // With no voice to ask, the threshold must still read -34 dB.
  corva_fxrack_init(bare.get(), nullptr, 256, 48000);
  EXPECT_FLOAT_EQ(bare->gate_db, -34.0f);
  EXPECT_EQ(bare->voice_on, 0);
  for (int b = 0; b < 20; ++b) {
    std::fill(l.begin(), l.end(), 0.01f);
    std::fill(r.begin(), r.end(), 0.01f);
    corva_fxrack_process(bare.get(), l.data(), r.data(), 256, 48000);
  }
  EXPECT_NEAR(l[255], 0.01f, 1e-4f);
  corva_fxrack_shutdown(bare.get());
}

TEST_F(FxRack, OrderRefusals) {
  // A valid order that differs from the fresh one, so a refusal that fell back to the default
  // would be noticed as well as one that stored part of the bad input.
  const int good[9] = {8, 7, 6, 5, 4, 3, 2, 1, 0};
  ASSERT_TRUE(corva_fxrack_set_order(rack.get(), good, 9));
  const uint64_t before = rack->packed_order.load();
  struct Case {
    const char* what;
    std::vector<int> order;
  } cases[] = {
      {"eight values", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"ten values", {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
      {"a repeat", {0, 1, 1, 3, 4, 5, 6, 7, 8}},
      {"a nine", {0, 1, 2, 3, 4, 5, 6, 7, 9}},
      {"a negative", {-1, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // Both copies of the order are compared, the packed word and the plain array, since a refused
  // call must change neither. The ten-value case starts with nine valid ids, so its count alone
  // has to refuse it.
  for (const Case& c : cases) {
    EXPECT_FALSE(corva_fxrack_set_order(rack.get(), c.order.data(), (int)c.order.size())) << c.what;
    EXPECT_EQ(rack->packed_order.load(), before) << c.what;
    EXPECT_EQ(std::vector<int>(rack->order, rack->order + 9), std::vector<int>(good, good + 9)) << c.what;
  }
  EXPECT_FALSE(corva_fxrack_set_order(rack.get(), nullptr, 9));
}

// --- slots and messages --------------------------------------------------------------------------

TEST_F(FxRack, SlotKeysAndMessages) {
  // None of these rows loads a plug-in, so the message check after them still finds nothing.
  // "vst3_4" with an empty value shows that the slot number is checked even when there is nothing
  // to load.
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } keys[] = {
      {"vst3_7", "/p.so", false}, {"vst3_-1", "/p.so", false}, {"vst3_4", "", false},
      {"vst3_on_2", "1", true},   {"vst3_on_4", "1", false},   {"nonsense", "1", false},
  };
  for (const Case& c : keys) EXPECT_EQ(corva_fxrack_set(rack.get(), c.key, c.value), c.ok) << c.key;
  EXPECT_EQ(rack->slots[2].on.load(), 1);
  EXPECT_FALSE(corva_fxrack_set(rack.get(), nullptr, "1"));
  EXPECT_FALSE(corva_fxrack_set(rack.get(), "vst3_on_1", nullptr));

  // A successful load posts the plug-in's name; a failed one "<host>: <status>".
  EXPECT_EQ(take_message(rack.get()), "<none>");
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_1", "/plugins/verb.so"));
  EXPECT_EQ(take_message(rack.get()), "FAKE VERB");
  EXPECT_EQ(take_message(rack.get()), "<none>");
  EXPECT_EQ(corva_fxrack_loaded(rack.get()), 1);

  struct Fail {
    const char* why;
    std::string host_text;
    bool silent;
    bool no_load;
    bool no_host;
    std::string message;
  } fails[] = {
      {"host text", "NOT A VST2 PLUGIN", false, false, false, "VST: NOT A VST2 PLUGIN"},
      {"host gave no text", "", true, false, false, "VST: WOULD NOT LOAD"},
      {"table without load", "", false, true, false, "VST: WOULD NOT LOAD"},
      {"no host at all", "", false, false, true, "FX: NO PLUGIN HOST"},
  };
  for (const Fail& f : fails) {
    host.fail_with = f.host_text;
    host.fail_silent = f.silent;
    // A copy, so clearing load does not spoil the fixture's table. It goes out of scope with the
    // pass, which is why the fixture's own table is set again at the end of the loop.
    CorvaFxHost copy = host.table;
    if (f.no_load) copy.load = nullptr;
    corva_fxrack_set_host(rack.get(), f.no_host ? nullptr : &copy);
    // True even though the load fails: the result says that the key and value were accepted, and
    // the outcome of the load comes through the message and the slot's status.
    ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_3", "/plugins/bad.so")) << f.why;
    EXPECT_EQ(take_message(rack.get()), f.message) << f.why;
    EXPECT_STREQ(rack->slots[3].path, "/plugins/bad.so") << f.why;  // kept for the file
    EXPECT_EQ(rack->slots[3].handle.load(), nullptr) << f.why;
    corva_fxrack_set_host(rack.get(), &host.table);
  }
  host.fail_with.clear();
  host.fail_silent = false;
  // Left by the last row of the table. The status lacks the "FX: " prefix that the message had,
  // and setting a host again does not clear it.
  EXPECT_STREQ(rack->slots[3].status, "NO PLUGIN HOST");

  // Forgetting clears path and status; the message buffer is cut to its size.
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_3", ""));
  EXPECT_STREQ(rack->slots[3].path, "");
  EXPECT_STREQ(rack->slots[3].status, "");
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_0", "/plugins/other.so"));
  // Room for four characters and the terminator, so "FAKE VERB" arrives as "FAKE". The cut message
  // counts as read: the next call finds none.
  char small[5] = "xxxx";
  EXPECT_TRUE(corva_fxrack_message(rack.get(), small, sizeof small));
  EXPECT_STREQ(small, "FAKE");
  EXPECT_FALSE(corva_fxrack_message(rack.get(), small, sizeof small));
}

TEST_F(FxRack, RemoteSetCannotNameAPlugin) {
  // The remote setter refuses a path and also the empty value, which would otherwise forget the
  // slot's plug-in. The on switch and ordinary settings still pass.
  EXPECT_FALSE(corva_fxrack_set_remote(rack.get(), "vst3_0", "/tmp/evil.so"));
  EXPECT_FALSE(corva_fxrack_set_remote(rack.get(), "vst3_0", ""));
  EXPECT_EQ(host.next_id, 0);
  EXPECT_STREQ(rack->slots[0].path, "");
  EXPECT_TRUE(corva_fxrack_set_remote(rack.get(), "vst3_on_0", "1"));
  EXPECT_TRUE(corva_fxrack_set_remote(rack.get(), "sweep", "0.5"));
  EXPECT_EQ(rack->slots[0].on.load(), 1);
}

TEST_F(FxRack, SlotThatIsOffIsSkipped) {
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_0", "/plugins/verb.so"));
  FakePlug* plug = host.plugs.at(0).get();
  EXPECT_EQ(rack->slots[0].on.load(), 0);  // loading never switches a slot on
  block();
  EXPECT_EQ(plug->blocks.load(), 0);
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "vst3_on_0", "1"));
  block();
  EXPECT_EQ(plug->blocks.load(), 1);
}

TEST_F(FxRack, NineUnloadsWithinAQuarterSecond) {
  // No tick runs inside the loop, so all nine unloads carry the time 10.0.
  rack->now = 10.0;
  // The pending list holds eight. Unloads one to eight wait there; the ninth, at i = 8, pushes out
  // the oldest, id 0, before its time is up.
  for (int i = 0; i < 9; ++i) {
    slot_load(rack.get(), i % 4, "/plugins/p.so", true);
    slot_unload(rack.get(), i % 4, true);
    if (i < 8) {
      EXPECT_TRUE(host.disposed.empty()) << i;
    }
  }
  EXPECT_EQ(host.disposed, std::vector<int>{0});  // the first, at the ninth unload
  EXPECT_EQ(rack->pending_count, 8);
  // 0.2 s after the unloads is too early, so the count stays at one. At 10.26 the quarter second
  // has passed and the remaining eight go together.
  corva_fxrack_tick(rack.get(), 10.2);
  EXPECT_EQ(host.disposed.size(), 1u);
  corva_fxrack_tick(rack.get(), 10.26);
  EXPECT_EQ(host.disposed.size(), 9u);
  EXPECT_EQ(rack->pending_count, 0);
  EXPECT_EQ(host.live.load(), 0);
}

TEST_F(FxRack, ShutdownDisposesEverything) {
  slot_load(rack.get(), 0, "/plugins/a.so", true);
  slot_load(rack.get(), 1, "/plugins/b.so", true);
  // Unloading only moves the handle to the pending list, so both plug-ins are still live below:
  // one in slot 0, one waiting. Shutdown must dispose of both without waiting for a tick.
  slot_unload(rack.get(), 1, false);
  EXPECT_EQ(host.live.load(), 2);
  corva_fxrack_shutdown(rack.get());
  EXPECT_EQ(host.live.load(), 0);
  EXPECT_EQ(corva_fxrack_loaded(rack.get()), 0);
  EXPECT_EQ(rack->pending_count, 0);
}

// --- state files ---------------------------------------------------------------------------------

TEST_F(FxRack, EmptyFolderWritesNothing) {
  hask_test::TempDir tmp;
  // A rack with no folder: settings, loads, unloads, forgets and shutdown leave no file anywhere.
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "sweep", "0.3"));
  // The last argument of slot_unload chooses between keeping (false) and forgetting (true). This
  // stretch does both with no folder set, and the second load of the same path, plugs[1], must not
  // be offered a state.
  slot_load(rack.get(), 0, "/plugins/a.so", true);
  slot_unload(rack.get(), 0, false);
  slot_load(rack.get(), 0, "/plugins/a.so", true);
  slot_unload(rack.get(), 0, true);
  corva_fxrack_set_gate_db(rack.get(), -10.0f);
  EXPECT_TRUE(host.saved.empty());
  EXPECT_TRUE(host.plugs[1]->restored_from.empty());

  // With a folder, a keep-unload saves the state and a forget deletes it.
  ASSERT_TRUE(hask_test::write_file(tmp / "keep", "x"));
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  slot_load(rack.get(), 2, "/plugins/a.so", true);
  slot_unload(rack.get(), 2, false);
  const std::string state = tmp / "hask-vst3-2.state";
  // Comparing the whole list proves exactly one save, so the keep-unload made before there was a
  // folder added none.
  ASSERT_EQ(host.saved, std::vector<std::string>{state});
  EXPECT_TRUE(hask_test::exists(state));
  // The slot is already empty here; forgetting it must still remove the file left by the
  // keep-unload.
  slot_unload(rack.get(), 2, true);
  EXPECT_FALSE(hask_test::exists(state));
  EXPECT_TRUE(hask_test::exists(tmp / "keep"));
}

TEST_F(FxRack, StateFileGoesOnlyToThePluginThatWroteIt) {
  hask_test::TempDir tmp;
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  slot_load(rack.get(), 0, "/plugins/a.so", true);
  slot_load(rack.get(), 0, "/plugins/a.so", true);  // the same plug-in again gets its state back
  EXPECT_EQ(host.plugs[1]->restored_from, tmp / "hask-vst3-0.state");
  // Same slot and same state file name, but another plug-in path, so the path decides whether the
  // state is handed over.
  slot_load(rack.get(), 0, "/plugins/b.so", true);  // another one starts from its defaults
  EXPECT_EQ(host.plugs[2]->restored_from, "");
}

// --- tuner ---------------------------------------------------------------------------------------

TEST_F(FxRack, HiddenTunerIsNeitherFedNorTicked) {
  rack->hidden = 1;
  block();
  corva_fxrack_tick(rack.get(), 1.0);
  EXPECT_EQ(rack->tuner.written, 0u);
  EXPECT_EQ(rack->tuner.on, 0);
  EXPECT_EQ(rack->tuner.last_tick, 0.0);
  rack->hidden = 0;
  // The tick comes before the block this time: the tuner has to be switched on before it can take
  // samples.
  corva_fxrack_tick(rack.get(), 2.0);
  block();
  EXPECT_GT(rack->tuner.written, 0u);
  EXPECT_EQ(rack->tuner.on, 1);
  EXPECT_EQ(rack->tuner.last_tick, 2.0);
}

// The editor's readouts (tuner, gate input meter) run only while the rack is shown and on screen;
// shown again, the tuner analyses what comes after, not what the ring held before.
TEST_F(FxRack, ReadoutsRestWhileTheEditorIsOffScreen) {
  rack->hidden = 0;
  rack->on_screen = 0;
  corva_fxrack_tick(rack.get(), 1.0);
  block(0.5f);
  EXPECT_EQ(rack->tuner.written, 0u);
  EXPECT_EQ(rack->tuner.on, 0);
  EXPECT_EQ(voice->gate_in_db.load(), -120.0f);
  EXPECT_EQ(rack->tuner.last_tick, 0.0) << "a tuner nobody sees is not analysed";

  rack->on_screen = 1;
  corva_fxrack_tick(rack.get(), 2.0);
  // At 0.5 the meter should read 20 log10(0.5), about -6.02 dB, instead of its rest value of -120.
  block(0.5f, 4096);  // enough for an analysis
  EXPECT_GT(rack->tuner.written, 0u);
  EXPECT_NEAR(voice->gate_in_db.load(), 20 * std::log10(0.5f), 0.01f);
  corva_fxrack_tick(rack.get(), 3.0);
  EXPECT_EQ(rack->tuner.taken, rack->tuner.written);

  rack->on_screen = 0;  // off again: the meter drops to rest, the ring keeps what it has
  corva_fxrack_tick(rack.get(), 4.0);
  // The counter is not reset when the editor goes off screen, so the check is that it stops
  // growing, not that it is zero.
  const uint32_t written = rack->tuner.written;
  block(0.5f);
  EXPECT_EQ(rack->tuner.written, written);
  EXPECT_EQ(voice->gate_in_db.load(), -120.0f);
  block(0.5f);
  rack->on_screen = 1;
  // This tick must skip what the ring still holds: taken jumps to written while filled stays 0, so
  // old samples do not enter the new window.
  corva_fxrack_tick(rack.get(), 5.0);
  EXPECT_EQ(rack->tuner.filled, 0) << "the window starts empty";
  EXPECT_EQ(rack->tuner.taken, rack->tuner.written);
}

TEST_F(FxRack, TunerFollowsTheAudioRate) {
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "a4", "432"));
  std::vector<float> l(256, 0.1f), r(256, 0.1f);
  // The block brings a rate of 44100 while the tuner was made for 48000. The next tick brings the
  // tuner to the new rate and must carry over the 432 Hz reference set before.
  corva_fxrack_process(rack.get(), l.data(), r.data(), 256, 44100);
  EXPECT_EQ(rack->tuner.written, 0u);  // not fed at a rate it was not made for
  corva_fxrack_tick(rack.get(), 1.0);
  EXPECT_EQ(rack->tuner.rate, 44100.0);
  EXPECT_FLOAT_EQ(rack->tuner.a4, 432.0f);
  corva_fxrack_process(rack.get(), l.data(), r.data(), 256, 44100);
  EXPECT_GT(rack->tuner.written, 0u);
}

// --- values --------------------------------------------------------------------------------------

TEST_F(FxRack, NonFiniteValuesAreRefused) {
  // Known values away from the defaults, so a refused write that reset or clamped the setting
  // would show afterwards.
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "sweep", "0.5"));
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "gate_db", "-12"));
  for (const char* key : {"sweep", "heat", "tone", "gate_db", "limit_db", "eq_low", "eq_mid_hz", "a4"}) {
    // "1e999" looks like a plain number but overflows to infinity when parsed, so the check has to
    // be on the parsed value and not on the text.
    for (const char* bad : {"nan", "inf", "-inf", "1e999"}) {
      EXPECT_FALSE(corva_fxrack_set(rack.get(), key, bad)) << key << "=" << bad;
    }
  }
  EXPECT_FLOAT_EQ(rack->sweep.pos, 0.5f);
  EXPECT_FLOAT_EQ(rack->gate_db, -12.0f);
  EXPECT_FLOAT_EQ(rack->eq.mid_hz, 1000.0f);
  corva_fxrack_set_gate_db(rack.get(), NAN);
  corva_fxrack_set_gate_floor(rack.get(), NAN);
  EXPECT_FLOAT_EQ(rack->gate_db, -12.0f);
  // Finite values out of range are clamped rather than refused: the floor stays within -80 to 0,
  // so 3 becomes 0 and -300 becomes -80.
  corva_fxrack_set_gate_floor(rack.get(), 3.0f);
  EXPECT_FLOAT_EQ(rack->gate_floor, 0.0f);
  corva_fxrack_set_gate_floor(rack.get(), -300.0f);
  EXPECT_FLOAT_EQ(rack->gate_floor, -80.0f);
}

TEST_F(FxRack, TitleKeyAndVocalBinding) {
  // The title is upper-cased and cut to 39 characters plus the terminator. The key below is cut to
  // 7 and keeps its case.
  corva_fxrack_set_title(rack.get(), "in 3 station with a very long name beyond forty bytes");
  EXPECT_STREQ(rack->title, "IN 3 STATION WITH A VERY LONG NAME BEYO");
  corva_fxrack_set_key(rack.get(), "abcdefghij");
  EXPECT_STREQ(rack->key, "abcdefg");
  corva_fxrack_set_key(rack.get(), nullptr);
  EXPECT_STREQ(rack->key, "");

  corva_fxrack_set_vocal(rack.get(), vocal.get());
  EXPECT_NE(rack->vocal_dirty.load(), 0);
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "voice_on", "1"));
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "polish_chain", "vocal"));
  EXPECT_EQ(vocal->on.load(), 1);  // only the chosen chain is on
  EXPECT_EQ(voice->on.load(), 0);
  block();
  EXPECT_EQ(rack->vocal_dirty.load(), 0);  // the audio thread prepared the vocal
  // Taking the vocal away while its chain is chosen falls back to chain 0, and the on state passes
  // to the voice so that polishing does not stop.
  corva_fxrack_set_vocal(rack.get(), nullptr);
  EXPECT_EQ(rack->polish_chain, 0);
  EXPECT_EQ(voice->on.load(), 1);
}

// --- threads -------------------------------------------------------------------------------------

using FxRackThreaded = FxRack;

// Edits nearly everything the rack offers while another thread processes. Few values are checked;
// the point is that nothing crashes or races and that every loaded plug-in has been disposed of at
// the end.
TEST_F(FxRackThreaded, ProcessWhileEditing) {
  hask_test::TempDir tmp;
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  corva_fxrack_set_vocal(rack.get(), vocal.get());
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> l(256), r(256);
    int n = 0;
    while (!stop.load()) {
      // The phase runs on from block to block through n * 256 + i, so the input has no jumps at
      // block edges.
      for (int i = 0; i < 256; ++i) l[i] = r[i] = 0.3f * std::sin(0.05f * (float)(n * 256 + i));
      corva_fxrack_process(rack.get(), l.data(), r.data(), 256, 48000);
      ++n;
      blocks.store(n);
    }
  });
  // The fresh order and its exact reverse, so alternating between them moves every node except the
  // one in the middle.
  const int orders[2][9] = {{0, 1, 8, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 8, 1, 0}};
  double now = 1.0;
  for (int i = 0; i < 200; ++i) {
    corva_fxrack_set_order(rack.get(), orders[i & 1], 9);
    slot_load(rack.get(), i % 4, "/plugins/p.so", true);
    corva_fxrack_set(rack.get(), ("vst3_on_" + std::to_string(i % 4)).c_str(), (i & 2) ? "1" : "0");
    // Every third pass unloads the slot after the one just loaded, by turns forgetting and
    // keeping: i = 3 keeps slot 0, i = 6 forgets slot 3.
    if (i % 3 == 0) slot_unload(rack.get(), (i + 1) % 4, i % 2 == 0);
    corva_fxrack_set(rack.get(), "sweep", (i & 1) ? "0.6" : "-0.6");
    corva_fxrack_set(rack.get(), "eq_low", (i & 1) ? "6" : "-6");
    corva_fxrack_set(rack.get(), "voice_on", (i & 4) ? "1" : "0");
    corva_fxrack_set(rack.get(), "limit_on", (i & 8) ? "1" : "0");
    rack->hidden = (uint8_t)((i / 10) & 1);
    // At 0.1 s a pass, the quarter-second wait ends about three ticks after an unload, so
    // disposals fall due while the audio thread is still processing.
    now += 0.1;
    corva_fxrack_tick(rack.get(), now);
  }
  ASSERT_TRUE(hask_test::wait_until([&] { return blocks.load() > 50; }, 5000));
  // The audio thread must have ended before shutdown, which disposes of handles that a running
  // block could still be using.
  stop = true;
  audio.join();
  corva_fxrack_shutdown(rack.get());
  EXPECT_EQ(host.live.load(), 0);
}

}  // namespace
