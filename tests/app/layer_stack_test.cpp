// The layer stack: the library player's hook (player rendered, snapshot published, layers mixed on
// top only while a clip plays), the parts the drawer's stack strip is given, the snapshot read
// whole or not at all, the worker building a set
// from real WAV files (missing, unreadable and joined items), the hand-off of a job to whichever
// side loses the race (never freed twice, never left behind), and teardown cancelling and joining
// every worker. Threaded suites also run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_audio.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_thread.h"
#include "hask_layer_stack.h"
#include "hask_main.h"
#include "drawer_model_fixture.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A private application record with its player and layer mix as start-up leaves them; on the way
// out every set and player buffer goes, so the leak checker sees what the code under test left.
struct App {
  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  App() {
    corva_player_init(&app->player);
    hask_layer_mix_init(&app->layer_mix);
  }
  ~App() {
    layer_stack_shutdown(app.get());
    layer_player_release(app.get());
  }
  HaskAppState* operator->() { return app.get(); }
  HaskAppState* get() { return app.get(); }
};

CorvaAudio* constant_clip(double rate, int channels, int64_t frames, float value) {
  auto* a = new CorvaAudio{};
  a->channels = channels;
  a->rate = rate;
  a->frames = frames;
  a->samples = static_cast<float*>(malloc(sizeof(float) * frames * channels));
  for (int64_t i = 0; i < frames * channels; i++) a->samples[i] = value;
  return a;
}

// A set with the player's node and one constant stereo layer on it, sounding from 1 s before the
// clip's start to 2 s after it.
HaskLayerSet* set_with_layer(float value) {
  HaskLayerSet* set = hask_layer_set_new();
  set->node_count = 1;
  snprintf(set->nodes[0].folder, sizeof set->nodes[0].folder, "/library/base");
  set->nodes[0].parent = -1;
  set->base_node = 0;
  HaskLayerSource& s = set->sources[set->source_count++];
  CorvaAudio* clip = constant_clip(kRate, 2, 3 * 48000, value);
  s.audio = *clip;
  delete clip;
  s.start = -1.0;
  s.node = 0;
  hask_layer_set_order(set);
  return set;
}

HaskPlayerSeen seen_of(HaskAppState* app) {
  HaskPlayerSeen seen{};
  EXPECT_TRUE(layer_snapshot(&app->player_snap, &seen, kLayerSampleTries));
  return seen;
}

// ---------------------------------------------------------------------------------------------
// The player's hook
// ---------------------------------------------------------------------------------------------

TEST(KlibRender, PlayingClipGetsItsLayersAndPublishesWhereItIs) {
  App app;
  // A 24 kHz clip in a 48 kHz stream: half a clip frame per stream frame.
  corva_player_load(&app->player, constant_clip(24000.0, 1, 24000, 0.5f), true);
  hask_layer_mix_publish(&app->layer_mix, set_with_layer(0.25f));
  app->engine.write_position.store(12345);
  std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
  klib_render(app.get(), l.data(), r.data(), kBlock, kRate);
  for (int k = 0; k < kBlock; k++) {
    ASSERT_NEAR(0.75f, l[k], 1e-6f) << k;
    ASSERT_NEAR(0.75f, r[k], 1e-6f) << k;
  }
  const HaskPlayerSeen seen = seen_of(app.get());
  EXPECT_EQ(1, seen.layering);
  EXPECT_EQ(24000.0, seen.rate);
  EXPECT_EQ(kBlock / 2.0, seen.pos);
  EXPECT_EQ(12345, seen.tape_frame);
  EXPECT_EQ(2u, app->player_snap.seq.load());  // odd only while it is written
}

// What the drawer's stack strip is given: first the node the player plays itself, over the whole
// clip and marked as such (it gets a lane of its own), then each member with its outline.
TEST(KlibRender, TheStackPartsStartWithTheNodeBeingPlayed) {
  App app;
  corva_player_load(&app->player, constant_clip(24000.0, 1, 48000, 0.5f), true);  // 2 s
  HaskLayerSet* set = set_with_layer(0.25f);
  set->node_count = 2;
  snprintf(set->nodes[1].folder, sizeof set->nodes[1].folder, "/library/layer");
  set->nodes[1].parent = 0;
  set->nodes[0].bus.bypass = 1;
  set->sources[0].node = 1;
  set->sources[0].bins[10] = 1.0f;
  hask_layer_set_order(set);
  hask_layer_mix_publish(&app->layer_mix, set);
  app->lay.playing = set;  // as the frame's step publishes it
  std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
  klib_render(app.get(), l.data(), r.data(), kBlock, kRate);  // where the player is

  HaskStackPart parts[4];
  double at = -1;
  ASSERT_EQ(2, layer_stack_parts(app.get(), parts, 4, &at));
  EXPECT_NEAR(kBlock / 2.0 / 24000.0, at, 1e-9);
  EXPECT_EQ(1, parts[0].base);
  EXPECT_STREQ("/library/base", parts[0].path);
  EXPECT_EQ(0.0, parts[0].start);
  EXPECT_NEAR(2.0, (double)parts[0].frames / parts[0].rate, 1e-6);
  EXPECT_EQ(1, parts[0].bypass);
  EXPECT_EQ(nullptr, parts[0].bins);
  EXPECT_EQ(0, parts[1].base);
  EXPECT_STREQ("/library/layer", parts[1].path);
  EXPECT_EQ(-1.0, parts[1].start);
  EXPECT_EQ(3 * 48000, parts[1].frames);
  EXPECT_EQ(0, parts[1].bypass);
  ASSERT_EQ(set->sources[0].bins, parts[1].bins);
  // Room for one part: the node being played.
  EXPECT_EQ(1, layer_stack_parts(app.get(), parts, 1, &at));
  EXPECT_EQ(1, parts[0].base);
}

TEST(KlibRender, PausedOrEmptyPlayerGetsNoLayers) {
  struct Case {
    const char* name;
    bool load, play;
    double want_rate;
  };
  const Case cases[] = {{"nothing loaded", false, false, 0.0}, {"loaded, paused", true, false, 24000.0}};
  for (const Case& c : cases) {
    App app;
    if (c.load) corva_player_load(&app->player, constant_clip(24000.0, 1, 24000, 0.5f), c.play);
    hask_layer_mix_publish(&app->layer_mix, set_with_layer(0.25f));
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    klib_render(app.get(), l.data(), r.data(), kBlock, kRate);
    for (int k = 0; k < kBlock; k++) ASSERT_EQ(0.0f, l[k]) << c.name << " frame " << k;
    const HaskPlayerSeen seen = seen_of(app.get());
    EXPECT_EQ(0, seen.layering) << c.name;
    EXPECT_EQ(c.want_rate, seen.rate) << c.name;
  }
}

TEST(KlibRender, ATornSnapshotIsNeverTakenAndLeavesNoSample) {
  App app;
  app->player_snap.seq.store(7);  // a writer inside its window
  HaskPlayerSeen seen{};
  EXPECT_FALSE(layer_snapshot(&app->player_snap, &seen, kLayerSampleTries));
  app->settings.layer = 1;
  app->engine.gate_open_published.store(1);
  app->player_snap.rate.store(48000.0);
  app->player_snap.layering.store(1);
  layer_sample(app.get());
  EXPECT_EQ(0, app->layer_pending);
  app->player_snap.seq.store(8);
  EXPECT_TRUE(layer_snapshot(&app->player_snap, &seen, 1));
  EXPECT_EQ(48000.0, seen.rate);
}

// The main thread loads and unloads clips, freeing each at once, while the audio thread renders
// through the hook: the hook must never read a clip after the player let it go.
TEST(KlibRenderThreaded, UnloadWhileRenderingNeverReadsAFreedClip) {
  App app;
  hask_layer_mix_publish(&app->layer_mix, set_with_layer(0.1f));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    std::vector<float> l(kBlock), r(kBlock);
    while (!stop.load()) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      klib_render(app.get(), l.data(), r.data(), kBlock, kRate);
    }
  });
  for (int i = 0; i < 600; i++) {
    corva_player_load(&app->player, constant_clip(i % 2 ? 24000.0 : 44100.0, 2, 4096, 0.2f), true);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    layer_player_release(app.get());
    HaskPlayerSeen seen{};
    if (layer_snapshot(&app->player_snap, &seen, kLayerSampleTries)) {
      EXPECT_TRUE(seen.rate == 0.0 || seen.rate == 24000.0 || seen.rate == 44100.0) << seen.rate;
    }
  }
  stop.store(true);
  audio.join();
}

// ---------------------------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------------------------

// Writes a float WAV of `seconds` whose every sample is `value`; returns its path.
std::string write_wav(const std::string& path, double rate, int channels, double seconds, float value) {
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> s(static_cast<size_t>(frames * channels), value);
  EXPECT_TRUE(corva_audio_write_wav(path.c_str(), s.data(), channels, frames, rate)) << path;
  return path;
}

HaskLayerJob* new_job() { return new HaskLayerJob(); }

void add_item(HaskLayerJob* job, const std::string& path, const std::string& join, double offset, int node) {
  const int i = job->item_count++;
  snprintf(job->item_path[i], sizeof job->item_path[i], "%s", path.c_str());
  snprintf(job->item_join[i], sizeof job->item_join[i], "%s", join.c_str());
  job->item_offset[i] = offset;
  job->item_node[i] = node;
}

int add_node(HaskLayerJob* job, const char* folder, int parent) {
  const int n = job->node_count++;
  snprintf(job->nodes[n].folder, sizeof job->nodes[n].folder, "%s", folder);
  job->nodes[n].parent = parent;
  return n;
}

// Runs the job on a worker thread and takes its result as the frame does; null when none came.
HaskLayerSet* run_worker(HaskLayerJob* job) {
  HaskLayerStack stack{};
  stack.pending = job;
  EXPECT_EQ(1, lay_start(&stack, job));
  const bool done = hask_test::wait_until([&] { return job->state.load() == 1; }, 20000);
  EXPECT_TRUE(done);
  HaskLayerSet* set = done ? job->result : nullptr;
  if (done) delete job;
  lay_reap(&stack, true);
  return set;
}

TEST(LayerWorker, BuildsTheSetFromTheFilesThatDecode) {
  TempDir dir;
  const std::string d = dir.path();
  HaskLayerJob* job = new_job();
  job->root_node = add_node(job, "/library/base", -1);
  const int child = add_node(job, "/library/child", 0);
  add_node(job, "/library/grandchild", child);
  job->nodes[child].bus.gain_db = 3.0f;
  add_item(job, write_wav(d + "/stereo.wav", 48000, 2, 0.5, 0.5f), "", 1.5, child);
  add_item(job, d + "/missing.wav", "", 2.0, 0);
  ASSERT_TRUE(hask_test::write_file(d + "/noise.wav", "this is not a riff file at all"));
  add_item(job, d + "/noise.wav", "", 2.5, 0);
  add_item(job, write_wav(d + "/mono.wav", 24000, 1, 0.25, 0.25f), "", -0.5, 2);

  HaskLayerSet* set = run_worker(job);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(2, set->source_count);  // the missing and the unreadable file leave no gap
  EXPECT_EQ(2, set->sources[0].audio.channels);
  EXPECT_EQ(24000, set->sources[0].audio.frames);
  EXPECT_EQ(1.5, set->sources[0].start);
  EXPECT_EQ(child, set->sources[0].node);
  EXPECT_EQ(1, set->sources[1].audio.channels);
  EXPECT_EQ(24000.0, set->sources[1].audio.rate);
  EXPECT_EQ(-0.5, set->sources[1].start);
  EXPECT_EQ(2, set->sources[1].node);
  EXPECT_FLOAT_EQ(1.0f, set->sources[1].bins[0]);  // normalised to the loudest bin
  ASSERT_EQ(3, set->node_count);
  EXPECT_STREQ("/library/child", set->nodes[1].folder);
  EXPECT_EQ(3.0f, set->nodes[1].bus.gain_db);
  EXPECT_EQ(0, set->base_node);
  EXPECT_EQ((std::vector<int>{2, 1, 0}), std::vector<int>(set->order, set->order + 3));
  hask_layer_set_free(set);
}

TEST(LayerWorker, JoinsASessionBeforeDecodingIt) {
  TempDir dir;
  const std::string session = dir.path() + "/2026-03-14/101500";
  ASSERT_EQ(0, system(("mkdir -p '" + session + "' '" + dir.path() + "/empty'").c_str()));
  write_wav(session + "/hask-aaaaaa.wav", 48000, 2, 0.25, 0.1f);
  write_wav(session + "/hask-bbbbbb.wav", 48000, 2, 0.5, 0.1f);
  const std::string joined = dir.path() + "/joined.wav";
  HaskLayerJob* job = new_job();
  job->root_node = add_node(job, "/library/base", -1);
  add_item(job, joined, session, 0.0, 0);
  add_item(job, dir.path() + "/never.wav", dir.path() + "/empty", 0.0, 0);  // no takes: no layer
  HaskLayerSet* set = run_worker(job);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(1, set->source_count);
  EXPECT_EQ(36000, set->sources[0].audio.frames);
  EXPECT_TRUE(hask_test::exists(joined));
  EXPECT_FALSE(hask_test::exists(dir.path() + "/never.wav"));
  hask_layer_set_free(set);
}

// Which side frees the job and its set, in every order the two can meet. A double free or a job
// left behind shows under the sanitizers.
TEST(LayerHandOff, TheLoserOfTheRaceFreesTheJob) {
  TempDir dir;
  const std::string wav = write_wav(dir.path() + "/a.wav", 48000, 2, 0.1, 0.3f);
  {
    // The worker finishes first: the job waits in state 1; letting it go frees job and set.
    HaskLayerJob* job = new_job();
    add_node(job, "/n", -1);
    add_item(job, wav, "", 0.0, 0);
    lay_worker(job);
    EXPECT_EQ(1, job->state.load());
    ASSERT_NE(nullptr, job->result);
    HaskLayerStack stack{};
    stack.pending = job;
    lay_let_go(&stack);
    EXPECT_EQ(nullptr, stack.pending);
  }
  {
    // The main thread lets go first: the worker, seeing the cancel word, decodes nothing and frees
    // both when it ends.
    HaskLayerJob* job = new_job();
    add_node(job, "/n", -1);
    add_item(job, wav, "", 0.0, 0);
    HaskLayerStack stack{};
    stack.pending = job;
    lay_let_go(&stack);
    EXPECT_EQ(2, job->state.load());
    EXPECT_EQ(1, job->cancel.load());
    lay_worker(job);
  }
  {
    HaskLayerStack stack{};
    lay_let_go(&stack);  // nothing pending: nothing happens
    EXPECT_EQ(nullptr, stack.pending);
  }
}

TEST(LayerHandOffThreaded, LettingGoAtAnyMomentFreesEverythingOnce) {
  TempDir dir;
  const std::string wav = write_wav(dir.path() + "/a.wav", 48000, 2, 0.05, 0.3f);
  HaskLayerStack stack{};
  int published = 0;
  for (int round = 0; round < 60; round++) {
    HaskLayerJob* job = new_job();
    add_node(job, "/n", -1);
    for (int i = 0; i < 3; i++) add_item(job, wav, "", 0.0, 0);
    stack.pending = job;
    ASSERT_TRUE(hask_test::wait_until([&] { return lay_start(&stack, job) == 1; }, 10000));
    std::this_thread::sleep_for(std::chrono::microseconds((round * 37) % 900));
    if (round % 3 == 0 && stack.pending->state.load() == 1) {
      // The frame's pick-up of a finished job.
      hask_layer_set_free(stack.pending->result);
      delete stack.pending;
      stack.pending = nullptr;
      published++;
    } else {
      lay_let_go(&stack);
    }
  }
  lay_reap(&stack, true);
  for (const HaskLayerWorker& w : stack.workers) EXPECT_EQ(0, w.running);
  (void)published;
}

// Every slot holds a thread that has not ended: no new worker starts until one has, and the job
// stays the caller's; once they end, a reap joins them and frees their slots.
TEST(LayerHandOffThreaded, NoWorkerStartsWhileEverySlotHoldsOneStillEnding) {
  HaskLayerStack stack{};
  std::atomic<bool> release{false};
  for (HaskLayerWorker& w : stack.workers) {
    ASSERT_EQ(0, pthread_create(
                     &w.thread, nullptr,
                     [](void* arg) -> void* {
                       auto* go = static_cast<std::atomic<bool>*>(arg);
                       while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return nullptr;
                     },
                     &release));
    w.running = 1;
  }
  HaskLayerJob* job = new_job();
  EXPECT_FALSE(lay_slot_free(&stack));  // the frame gathers no stack while this holds
  EXPECT_EQ(0, lay_start(&stack, job));
  release.store(true);
  for (HaskLayerWorker& w : stack.workers) w.ended.store(1);
  EXPECT_TRUE(lay_slot_free(&stack));  // it reaps the ended ones itself
  for (const HaskLayerWorker& w : stack.workers) EXPECT_EQ(0, w.running);
  EXPECT_EQ(1, lay_start(&stack, job));  // an empty job: the worker publishes an empty set
  stack.pending = job;
  lay_let_go(&stack);
  lay_reap(&stack, true);
}

// ---------------------------------------------------------------------------------------------
// Builds from the library: the frame's step over real sessions, takes and links
// ---------------------------------------------------------------------------------------------

constexpr char kBase[] = "2026-03-14/101500";
constexpr char kLayer[] = "2026-03-14/103000";

// A library with a base session and a layer session (one take each) whose take was recorded over
// the base's take 1 s in; a kit library object stands for what the player holds.
class LayerStackBuild : public drawer_model_test::DrawerModel {
 protected:
  void SetUp() override {
    DrawerModel::SetUp();
    corva_player_init(&app->player);
    hask_layer_mix_init(&app->layer_mix);
    base_take = session(kBase, {{"hask-aaaaaa.wav", 3.0}}) + "/hask-aaaaaa.wav";
    layer_take = session(kLayer, {{"hask-bbbbbb.wav", 1.0}}) + "/hask-bbbbbb.wav";
    scan();
    d().klib = corva_library_create();
    d().klib_player = &app->player;
  }
  void TearDown() override {
    layer_stack_shutdown(app.get());
    layer_player_release(app.get());
    corva_library_destroy(d().klib);
    d().klib = nullptr;
    DrawerModel::TearDown();
  }
  void holds(const std::string& path, int take) {
    snprintf(d().klib_path, sizeof d().klib_path, "%s", path.c_str());
    d().klib_take = take;
  }
  // Ticks the frame's step until a set was published for the current key.
  const HaskLayerSet* built() {
    layer_stack_tick(app.get());
    EXPECT_TRUE(hask_test::wait_until(
        [&] {
          layer_stack_tick(app.get());
          return app->lay.pending == nullptr;
        },
        20000));
    return app->lay.playing;
  }
  std::string base_take, layer_take;
};

TEST_F(LayerStackBuild, ATakeLayeredOverTheBasePlaysThroughItsSessionsBus) {
  link(std::string(kLayer) + "/hask-bbbbbb.wav", std::string(kBase) + "/hask-aaaaaa.wav", 48000);
  HaskBus loud{};
  loud.gain_db = 6.0f;
  ASSERT_EQ(1, hask_bus_save((write + "/" + kLayer).c_str(), &loud));
  holds(base_take, 0);
  char key[kLayerKeyBytes];
  layer_key(app.get(), key, sizeof key);
  EXPECT_EQ(base_take, key);

  const HaskLayerSet* set = built();
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(1, set->source_count);
  EXPECT_EQ(48000, set->sources[0].audio.frames);
  EXPECT_DOUBLE_EQ(1.0, set->sources[0].start);
  ASSERT_EQ(2, set->node_count);
  EXPECT_EQ(write + "/" + kBase, set->nodes[0].folder);  // the played take stands for its session
  EXPECT_EQ(write + "/" + kLayer, set->nodes[1].folder);
  EXPECT_EQ(0, set->nodes[1].parent);  // the layer session sums into its base
  EXPECT_EQ(6.0f, set->nodes[1].bus.gain_db);
  EXPECT_EQ(1, set->sources[0].node);
  EXPECT_EQ(0, set->base_node);
  EXPECT_EQ(1, app->lay.stacked);
  EXPECT_EQ(set, app->layer_mix.current.load());

  // The same key again builds nothing; another file drops the stack at once.
  layer_stack_tick(app.get());
  EXPECT_EQ(nullptr, app->lay.pending);
  holds(write + "/elsewhere.wav", 0);
  layer_stack_tick(app.get());
  EXPECT_EQ(0, app->layer_mix.current.load()->node_count);
}

TEST_F(LayerStackBuild, AWholeSessionUnderTheLayerIsJoinedThenDecoded) {
  // Recorded while the whole base session played: the link's base is the session's folder.
  link(std::string(kLayer) + "/hask-bbbbbb.wav", kBase, 24000);
  holds(layer_take, 0);
  const HaskLayerSet* set = built();
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(1, set->source_count);
  EXPECT_EQ(3 * 48000, set->sources[0].audio.frames);  // the base's takes joined
  EXPECT_DOUBLE_EQ(-0.5, set->sources[0].start);
  char joined[1024];
  join_path_for(app.get(), row(kBase), joined);
  EXPECT_TRUE(hask_test::exists(joined));
  EXPECT_STREQ(set->nodes[set->base_node].folder, (write + "/" + kLayer).c_str());
}

TEST_F(LayerStackBuild, TheWholeBaseSessionIsTheKeyWhileItsJoinedFilePlays) {
  link(std::string(kLayer) + "/hask-bbbbbb.wav", kBase, 48000);
  holds(write + "/tmp/joined-base.wav", -1);
  snprintf(d().held_session, sizeof d().held_session, "%s", kBase);
  char key[kLayerKeyBytes];
  layer_key(app.get(), key, sizeof key);
  EXPECT_EQ(write + "/" + kBase, key);
  const HaskLayerSet* set = built();
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(1, set->source_count);
  EXPECT_DOUBLE_EQ(1.0, set->sources[0].start);

  // Browsing files, the previewed file is the key.
  corva_library_set_browse(d().klib, true);
  layer_key(app.get(), key, sizeof key);
  EXPECT_STREQ(d().klib->preview_path, key);
}

TEST_F(LayerStackBuild, ASampleWhileRecordingNotesTheKeyAndWhereThePlayerWas) {
  holds(base_take, 0);
  app->settings.layer = 1;
  app->engine.gate_open_published.store(1);
  HaskPlayerSnap& snap = app->player_snap;
  snap.pos.store(96000.0);
  snap.rate.store(48000.0);
  snap.tape_frame.store(5000);
  snap.layering.store(1);
  snap.seq.store(4);
  d().klib_quiet = 1;  // loaded silently, never asked to play: no sample
  layer_sample(app.get());
  EXPECT_EQ(0, app->layer_pending);
  d().klib_quiet = 0;
  layer_sample(app.get());
  EXPECT_EQ(1, app->layer_pending);
  EXPECT_EQ(base_take, app->layer_path);
  EXPECT_EQ(96000.0, app->layer_pos);
  EXPECT_EQ(48000.0, app->layer_rate);
  EXPECT_EQ(5000, app->layer_tape_frame);
}

TEST_F(LayerStackBuild, NodesAreSharedBySessionAndCappedAtNine) {
  HaskLayerJob* job = new HaskLayerJob();
  lib_tree(app.get());
  const int base = lay_node_add(app.get(), job, base_take.c_str());
  EXPECT_EQ(base, lay_node_add(app.get(), job, (write + "/" + kBase).c_str()));  // the session itself
  std::string upper = write + "/" + kBase + "/HASK-AAAAAA.WAV";
  EXPECT_EQ(base, lay_node_add(app.get(), job, upper.c_str()));
  for (int i = 1; i < kLayerNodes; i++)
    EXPECT_EQ(i, lay_node_add(app.get(), job, (write + "/loose-" + std::to_string(i) + ".wav").c_str()));
  EXPECT_EQ(-1, lay_node_add(app.get(), job, (write + "/one-too-many.wav").c_str()));
  EXPECT_EQ(kLayerNodes, job->node_count);
  delete job;
}

// ---------------------------------------------------------------------------------------------
// Teardown
// ---------------------------------------------------------------------------------------------

TEST(LayerStackThreaded, TeardownCancelsAndJoinsEveryWorker) {
  TempDir dir;
  // Long enough that a decode left running would still be going when teardown returns.
  const std::string wav = write_wav(dir.path() + "/long.wav", 48000, 2, 120.0, 0.2f);
  App app;
  hask_layer_mix_publish(&app->layer_mix, set_with_layer(0.1f));
  HaskLayerStack& stack = app->lay;
  // Jobs let go while they decode, the last one still pending.
  for (int k = 0; k < 3; k++) {
    HaskLayerJob* job = new_job();
    add_node(job, "/n", -1);
    for (int i = 0; i < kLayerSources; i++) add_item(job, wav, "", 0.0, 0);
    lay_let_go(&stack);
    ASSERT_EQ(1, lay_start(&stack, job));
    stack.pending = job;
  }
  layer_stack_shutdown(app.get());
  EXPECT_EQ(nullptr, stack.pending);
  for (const HaskLayerWorker& w : stack.workers) EXPECT_EQ(0, w.running);
  EXPECT_EQ(nullptr, stack.playing);
  HaskLayerSet* now = app->layer_mix.current.load();
  ASSERT_NE(nullptr, now);
  EXPECT_EQ(0, now->node_count);  // the empty set
}

}  // namespace
