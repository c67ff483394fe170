// Session control on a real engine and tape: the test plays the audio device, feeding tone bursts
// through the audio callback, and runs the main thread's drain and spill ticks. Checked on disk:
// the session folder, every take as "<prefix>-<id>.wav" with the tape's frames, the manifest's
// exact text after each take and at the end, the toasts, and that a failing disk loses nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_thread.h"
#include "core/engine_fixture.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_takeid.h"
#include "hask_view_tape.h"
#include "hask_wav.h"
#include "core/log_check.h"
#include "test_support.h"

using engine_test::Signal;
using hask_test::TempDir;

namespace {

constexpr double kRate = 48000;
constexpr float kLoud = 0.5f;
constexpr int kBlock = 256;
constexpr int kPreRoll = 2400;
constexpr int kPostRoll = 4800;

using hask_test::entries;
using hask_test::logged;
using hask_test::read;

// What the hooks were called with.
struct HookLog {
  std::vector<int> trained;
  std::vector<int> pressed;
  std::vector<std::string> words;
  std::vector<std::string> outbox;
  int rendered = 0;
  int ended_fx = 0;
  int cull_fx = 0;
  int controls = 0;
  int player_zero = 0;
  int derive_count = -1;
  std::string derive_error;
  int cuts_stale = 0;
};
HookLog g_hooks;

void install_hooks() {
  g_hooks = HookLog{};
  HaskAppHooks h = {};
  h.render = [](HaskAppState*) { g_hooks.rendered++; };
  h.press = [](HaskAppState*, int b) { g_hooks.pressed.push_back(b); };
  h.ended_fx = [](HaskAppState*) { g_hooks.ended_fx++; };
  h.cull_fx = [](HaskAppState*) { g_hooks.cull_fx++; };
  h.train = [](HaskAppState*, int step) { g_hooks.trained.push_back(step); };
  h.words_queue = [](HaskAppState*, const char* p) { g_hooks.words.push_back(p); };
  h.connect_take = [](HaskAppState*, const char* p) { g_hooks.outbox.push_back(p); };
  h.apply_controls = [](HaskAppState*) { g_hooks.controls++; };
  h.player_to_start = [](HaskAppState*) { g_hooks.player_zero++; };
  h.derive_finished = [](HaskAppState*, int* count, char* error, int size) {
    if (g_hooks.derive_count < 0) return 0;
    *count = g_hooks.derive_count;
    snprintf(error, (size_t)size, "%s", g_hooks.derive_error.c_str());
    g_hooks.derive_count = -1;
    return 1;
  };
  h.cuts_stale = [](HaskAppState*) { g_hooks.cuts_stale++; };
  hask_main_set_hooks(&h);
}

// The application record with a library in a temporary root and an engine whose device is the
// test: blocks go through the audio callback from the test's own thread.
class Session : public ::testing::Test {
 protected:
  // The engine opens a real stream at init; this program sees only a device of the test's own,
  // and the stream is swapped for one that hands the engine no blocks, so the test plays it.
  engine_test::Sound sound{std::string(engine_test::kNullAlsa) + engine_test::kDefaultAlsa};

  void SetUp() override {
    install_hooks();
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    write = app->library.write_dir;
    hask_layers_load(&app->layers, write.c_str());
    ASSERT_EQ(0, hask_engine_init(&app->engine, kBlock, nullptr, 0, 0, 60.0, kRate));
    engine_test::detach_stream(&app->engine);
    hask_tape_grow_ahead(&app->engine.tape, 0, 3);
    app->engine.running.store(1);
    app->engine.threshold.store(0.1f);
    app->engine.gate_out.store(0.0f);
    app->engine.hold.store(0);
    app->engine.pre_roll.store(kPreRoll);
    app->engine.look_back.store(0);
    app->engine.post_roll.store(kPostRoll);
  }
  void TearDown() override {
    hask_engine_destroy(&app->engine);
    hask_layers_free(&app->layers);
    hask_main_set_hooks(nullptr);
  }

  void feed(const Signal& s) { engine_test::feed_engine(&app->engine, s); }
  // A burst that the gate turns into one take, sealed by the silence after it.
  void take(int64_t frames = 9600, float level = kLoud) { feed(Signal().tone(frames, level).silence(24000)); }
  void tick() {
    drain_takes(app.get());
    spill_tick(app.get());
  }
  std::string dir() const { return app->open_session.dir; }

  // The manifest as it must read for the takes written so far.
  std::string manifest_for(int bit_depth = 16) const {
    const HaskOpenSession& os = app->open_session;
    std::string text = "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n";
    text += "  \"bit_depth\": " + std::to_string(bit_depth) + ",\n  \"takes\": [\n";
    for (int i = 0; i < os.count; ++i) {
      char line[256];
      snprintf(line, sizeof line,
               "    { \"file\": \"%s\", \"id\": \"%s\", \"start\": %lld, \"end\": %lld, \"seconds\": %.3f }%s\n",
               os.files[i], os.ids[i], (long long)app->take_segs[i].start, (long long)app->take_segs[i].end,
               (double)(app->take_segs[i].end - app->take_segs[i].start) / kRate, i + 1 < os.count ? "," : "");
      text += line;
    }
    return text + "  ]\n}\n";
  }

  // The take's file holds exactly the tape's frames of its segment.
  void expect_take_on_disk(int i) const {
    SCOPED_TRACE(testing::Message() << "take " << i);
    const HaskOpenSession& os = app->open_session;
    const HaskTakeSeg seg = app->take_segs[i];
    char id[8];
    const std::string path = dir() + "/" + os.files[i];
    ASSERT_EQ(1, hask_take_id_of(path.c_str(), id, sizeof id));
    EXPECT_STREQ(os.ids[i], id);
    EXPECT_EQ("hask-" + std::string(id) + ".wav", std::string(os.files[i]));
    float* frames = nullptr;
    int64_t count = 0;
    double rate = 0;
    ASSERT_EQ(0, hask_wav_read(path.c_str(), &frames, &count, &rate));
    EXPECT_EQ(seg.end - seg.start, count);
    EXPECT_EQ(kRate, rate);
    int64_t mismatches = 0;
    for (int64_t f = 0; f < count; ++f) {
      float l, r;
      hask_tape_get(&app->engine.tape, seg.start + f, &l, &r);
      if (std::fabs(l - frames[2 * f]) > 2.0f / 32767 || std::fabs(r - frames[2 * f + 1]) > 2.0f / 32767) ++mismatches;
    }
    EXPECT_EQ(0, mismatches);
    free(frames);
  }

  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  TempDir root;
  std::string write;
};

// ---------------------------------------------------------------------------------------------
// Arm, takes, end
// ---------------------------------------------------------------------------------------------

TEST_F(Session, ArmingOpensAFolderNamedByTheTimeWithAnEmptyManifest) {
  const time_t before = time(nullptr);
  session_toggle(app.get());
  const time_t after = time(nullptr);
  EXPECT_EQ(1, app->engine.armed.load());
  EXPECT_STREQ("LISTENING - SOUND OPENS THE GATE", app->toast);
  bool named = false;
  for (time_t t = before; t <= after; ++t) {
    struct tm local;
    localtime_r(&t, &local);
    char want[64];
    strftime(want, sizeof want, "/%Y-%m-%d/%H%M%S", &local);
    named = named || dir() == write + want;
  }
  EXPECT_TRUE(named) << dir();
  EXPECT_EQ(manifest_for(), read(dir() + "/session.json"));
  EXPECT_EQ(dir().substr(write.size() + 1), std::string(app->library.live));
  ASSERT_EQ(1, app->library.count);  // listed while live, though empty
  EXPECT_EQ(0, app->library.sessions[0].takes);
  EXPECT_EQ((std::vector<int>{1}), g_hooks.pressed);
  EXPECT_EQ((std::vector<int>{0}), g_hooks.trained);
}

TEST_F(Session, EachTakeIsWrittenAtTheNextTickWithTheManifestInStep) {
  session_toggle(app.get());
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(testing::Message() << n << " takes");
    take(4800 * n);
    tick();
    ASSERT_EQ(n, app->take_count);
    ASSERT_EQ(n, app->open_session.count);
    EXPECT_EQ(manifest_for(), read(dir() + "/session.json"));
    expect_take_on_disk(n - 1);
    EXPECT_EQ(dir() + "/" + app->open_session.files[n - 1], g_hooks.words.back());
    EXPECT_EQ(g_hooks.words, g_hooks.outbox);
  }
  // The takes lie back to back on the tape.
  EXPECT_EQ(0, app->take_segs[0].start);
  EXPECT_EQ(app->take_segs[0].end, app->take_segs[1].start);
  EXPECT_EQ(app->take_segs[1].end, app->take_segs[2].start);
  // The live row follows without a rescan.
  ASSERT_EQ(1, app->library.count);
  EXPECT_EQ(3, app->library.sessions[0].takes);
  EXPECT_NEAR((double)app->take_segs[2].end / kRate, app->library.sessions[0].seconds, 1e-9);
  EXPECT_EQ(entries(dir()).size(), 4u);  // three takes and the manifest, nothing else
}

TEST_F(Session, EndingWritesEverythingAndNamesTheSessionInTheToast) {
  const struct {
    int takes;
    const char* words;
  } cases[] = {{1, "1 TAKE"}, {3, "3 TAKES"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    session_toggle(app.get());
    const std::string folder = dir();
    for (int i = 0; i < c.takes; ++i) take();
    // Nothing drained yet: the end drains and writes them all.
    const int32_t mark = hask_log_total();
    session_toggle(app.get());
    EXPECT_EQ(0, app->engine.armed.load());
    const std::string below = folder.substr(write.size() + 1);
    EXPECT_EQ("SESSION ENDED - " + std::string(c.words) + " -> " + below, std::string(app->toast));
    EXPECT_TRUE(logged(("session ended, " + std::to_string(c.takes) + (c.takes == 1 ? " take -> " : " takes -> ") +
                        folder).c_str(),
                       mark));
    EXPECT_EQ(folder, std::string(app->last_session));
    EXPECT_EQ((size_t)c.takes + 1, entries(folder).size());
    EXPECT_EQ(0, app->take_count);
    EXPECT_STREQ("", app->open_session.dir);
    EXPECT_STREQ("", app->library.live);
    EXPECT_EQ(1, app->engine.clear_request.load());
    EXPECT_EQ(1, g_hooks.ended_fx);
    EXPECT_GE(g_hooks.rendered, 1);
    feed(Signal().silence(kBlock));  // the clear takes effect at the next block
    EXPECT_EQ(0, app->engine.write_position.load());
    g_hooks.ended_fx = 0;
  }
  hask_library_scan(&app->library);
  EXPECT_EQ(2, app->library.count);
}

TEST_F(Session, TheManifestAtTheEndListsEveryTake) {
  session_toggle(app.get());
  take();
  tick();
  take(20000);
  const std::string folder = dir();
  drain_takes(app.get());
  const int n = app->take_count;
  std::vector<HaskTakeSeg> segs(app->take_segs, app->take_segs + n);
  session_toggle(app.get());
  // Rebuild what the manifest must say from the files that are there.
  HaskTakeEntry listing[4];
  ASSERT_EQ(2, takes_in_dir(folder.c_str(), listing, 4));
  std::string want = "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n"
                     "  \"bit_depth\": 16,\n  \"takes\": [\n";
  for (int i = 0; i < 2; ++i) {
    char id[8];
    ASSERT_EQ(1, hask_take_id_of((folder + "/" + listing[i].name).c_str(), id, sizeof id));
    char line[1024];  // room for the longest take name: the line is never cut
    snprintf(line, sizeof line,
             "    { \"file\": \"%s\", \"id\": \"%s\", \"start\": %lld, \"end\": %lld, \"seconds\": %.3f }%s\n",
             listing[i].name, id, (long long)segs[i].start, (long long)segs[i].end,
             (double)(segs[i].end - segs[i].start) / kRate, i == 0 ? "," : "");
    want += line;
  }
  want += "  ]\n}\n";
  EXPECT_EQ(want, read(folder + "/session.json"));
}

TEST_F(Session, NothingHeardRemovesTheEmptySession) {
  session_toggle(app.get());
  const std::string folder = dir();
  const std::string day = folder.substr(0, folder.rfind('/'));
  feed(Signal().silence(48000));
  session_toggle(app.get());
  EXPECT_STREQ("NOTHING HEARD - EMPTY SESSION REMOVED", app->toast);
  EXPECT_FALSE(hask_test::exists(folder));
  EXPECT_FALSE(hask_test::exists(day));
  EXPECT_STREQ("", app->open_session.dir);
  EXPECT_EQ(0, app->library.count);
  EXPECT_EQ(0, app->engine.armed.load());
}

TEST_F(Session, AGateStillOpenAtTheEndMakesTheWholeTapeOneTake) {
  session_toggle(app.get());
  feed(Signal().tone(48000, kLoud));  // the gate is open and no block comes to close it
  ASSERT_EQ(1, app->engine.gate_open_published.load());
  const int64_t w = app->engine.write_position.load();
  ASSERT_GT(w, 0);
  const auto started = std::chrono::steady_clock::now();
  session_toggle(app.get());
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(waited, 0.6);  // the gate was given its time
  const std::string folder = app->last_session;
  HaskTakeEntry listing[2];
  ASSERT_EQ(1, takes_in_dir(folder.c_str(), listing, 2));
  EXPECT_DOUBLE_EQ((double)w / kRate, listing[0].seconds);
  EXPECT_NE(std::string::npos, read(folder + "/session.json").find("\"start\": 0, \"end\": " + std::to_string(w)));
  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 1 TAKE -> ", 26));
}

TEST_F(Session, TheReleaseMarkStaysBehindTheDiskAndTenSecondsBehindTheWriter) {
  session_toggle(app.get());
  take(11 * 48000);  // one long take: the tape passes ten seconds
  take(4800);
  tick();
  ASSERT_EQ(2, app->open_session.count);
  const int64_t w = app->engine.write_position.load();
  EXPECT_EQ(std::min(app->take_segs[1].end, w - 480000), app->engine.tape.release_mark.load());

  // While the tape plays back the mark holds still.
  app->engine.tape.release_mark.store(1000);
  app->engine.play.store(1);
  spill_tick(app.get());
  EXPECT_EQ(1000, app->engine.tape.release_mark.load());
  app->engine.play.store(0);

  // A mark past the write position (the tape was cleared or culled) comes back to it.
  app->engine.tape.release_mark.store(w + 5000);
  app->take_count = 0;
  spill_tick(app.get());
  EXPECT_EQ(w, app->engine.tape.release_mark.load());
}

// ---------------------------------------------------------------------------------------------
// Cull
// ---------------------------------------------------------------------------------------------

TEST_F(Session, CullingAWrittenTakeDeletesItsFileAndRewritesTheManifest) {
  session_toggle(app.get());
  take();
  take();
  tick();
  ASSERT_EQ(2, app->open_session.count);
  const std::string second = dir() + "/" + app->open_session.files[1];
  do_cull(app.get());
  EXPECT_STREQ("LAST TAKE CULLED", app->toast);
  EXPECT_EQ(1, g_hooks.cull_fx);
  feed(Signal().silence(kBlock));  // the engine drops the take at its next block
  tick();
  EXPECT_EQ(1, app->take_count);
  EXPECT_EQ(1, app->open_session.count);
  EXPECT_FALSE(hask_test::exists(second));
  EXPECT_EQ(manifest_for(), read(dir() + "/session.json"));
  EXPECT_EQ(app->take_segs[0].end, app->engine.write_position.load());
  // The live row (the drawer's and the state document's library) counts what is left at once.
  ASSERT_EQ(1, app->library.count);
  EXPECT_EQ(1, app->library.sessions[0].takes);
  EXPECT_NEAR((double)(app->take_segs[0].end - app->take_segs[0].start) / kRate, app->library.sessions[0].seconds,
              1e-9);
}

TEST_F(Session, AContinuedSessionWithNothingNewRefusesTheCull) {
  app->continued_takes = 2;
  app->engine.takes.store(2);
  do_cull(app.get());
  EXPECT_STREQ("NOTHING NEW TO CULL - SAVED TAKES ARE DELETED IN THE LIBRARY", app->toast);
  EXPECT_EQ(0, app->engine.cull_request.load());
  app->engine.takes.store(3);
  do_cull(app.get());
  EXPECT_EQ(1, app->engine.cull_request.load());
}

// ---------------------------------------------------------------------------------------------
// Layer links
// ---------------------------------------------------------------------------------------------

TEST_F(Session, ATakeSampledOverAPlayingFileGetsItsLayerLink) {
  session_toggle(app.get());
  // Sampled inside the take: linked. (Takes lie back to back, so a take starts where the tape ends.)
  const int64_t w0 = app->engine.write_position.load();
  take();
  app->layer_pending = 1;
  app->layer_tape_frame = w0 + 4800;
  app->layer_pos = 300000.0;
  app->layer_rate = 44100.0;
  strcpy(app->layer_path, "/music/base.wav");
  drain_takes(app.get());
  ASSERT_EQ(1, app->take_count);
  ASSERT_EQ(w0, app->take_segs[0].start);
  ASSERT_EQ(1, app->take_link[0]);
  EXPECT_EQ(0, app->layer_pending);
  const double latency = app->engine.latency;
  const int64_t want = (int64_t)(300000.0 - 4800.0 * 44100.0 / kRate - latency * 0.001 * 44100.0);
  EXPECT_EQ(want, app->take_link_offset[0]);
  EXPECT_DOUBLE_EQ(44100.0, app->take_link_rate[0]);

  // Sampled before the take's first frame: no link, and the sample is used up all the same.
  const int64_t w1 = app->engine.write_position.load();
  take();
  app->layer_pending = 1;
  app->layer_tape_frame = w1 - 10;
  drain_takes(app.get());
  ASSERT_EQ(2, app->take_count);
  EXPECT_EQ(0, app->take_link[1]);
  EXPECT_EQ(0, app->layer_pending);

  layers_changed(app.get());
  spill_tick(app.get());
  ASSERT_EQ(2, app->open_session.count);
  char tail[64];
  snprintf(tail, sizeof tail, "|/music/base.wav|%lld|44100.000\n", (long long)want);
  const std::string rel = "./" + dir().substr(write.size() + 1) + "/" + app->open_session.files[0];
  EXPECT_EQ("hask-layers 1\nlayer=" + rel + tail, read(write + "/layers.ref"));
  EXPECT_EQ(0, layers_changed(app.get()));  // the spill took the new stamp
  EXPECT_EQ(0, app->take_link[0]);
  ASSERT_EQ(1, app->layers.count);
  EXPECT_EQ(dir() + "/" + app->open_session.files[0], std::string(app->layers.links[0].layer));
  EXPECT_NE(std::find(g_hooks.trained.begin(), g_hooks.trained.end(), 11), g_hooks.trained.end());
}

TEST_F(Session, ALinkThatCannotBeStoredShowsLayerNotWritten) {
  session_toggle(app.get());
  app->layer_pending = 1;
  app->layer_tape_frame = 4800;
  app->layer_rate = 48000;
  strcpy(app->layer_path, "/music/a|b.wav");
  take();
  tick();
  EXPECT_EQ(1, app->open_session.count);  // the take itself is written
  EXPECT_STREQ("LAYER NOT WRITTEN", app->toast);
  EXPECT_FALSE(hask_test::exists(write + "/layers.ref"));
}

// ---------------------------------------------------------------------------------------------
// A failing disk
// ---------------------------------------------------------------------------------------------

// Runs body in a forked child; its result is the child's exit code (-1 when it died).
int in_child(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#define CHILD_CHECK(cond)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond); \
      return 1;                                                                    \
    }                                                                              \
  } while (0)

TEST_F(Session, AReadOnlyFolderKeepsTakesInRamUntilTheyCanBeWritten) {
  // Root may write into a read-only folder, so the session runs in a child that gives up root.
  const std::string lib = root / "lib";
  ASSERT_EQ(0, mkdir(lib.c_str(), 0755));
  ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(lib.c_str(), 65534, 65534));
  }
  const int code = in_child([&]() -> int {
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) return 2;
    CHILD_CHECK(hask_library_set_dir(&app->library, lib.c_str()) == 0);
    session_toggle(app.get());
    const std::string folder = dir();
    CHILD_CHECK(!folder.empty());
    take();
    tick();
    CHILD_CHECK(app->open_session.count == 1);
    const int64_t first_end = app->take_segs[0].end;

    CHILD_CHECK(chmod(folder.c_str(), 0555) == 0);
    take();
    tick();
    CHILD_CHECK(strcmp(app->toast, "DISK WRITE FAILED - HOLDING IN RAM") == 0);
    CHILD_CHECK(app->disk_blocked == 1);
    take();
    tick();  // blocked: not even tried
    CHILD_CHECK(app->take_count == 3 && app->open_session.count == 1);
    CHILD_CHECK(entries(folder).size() == 2);  // no partial take file
    CHILD_CHECK(app->engine.tape.release_mark.load() <= first_end);

    session_toggle(app.get());  // end: still read-only
    CHILD_CHECK(strcmp(app->toast, "DISK WRITE FAILED - TAPE KEPT. FIX IT, THEN SPACE TO FINISH") == 0);
    CHILD_CHECK(app->engine.armed.load() == 0);
    CHILD_CHECK(dir() == folder);
    CHILD_CHECK(app->take_count == 3 && app->open_session.count == 1);
    CHILD_CHECK(app->engine.clear_request.load() == 0);
    session_toggle(app.get());  // tried again, still failing: nothing changes, not armed
    CHILD_CHECK(strcmp(app->toast, "DISK WRITE FAILED - TAPE KEPT. FIX IT, THEN SPACE TO FINISH") == 0);
    CHILD_CHECK(app->engine.armed.load() == 0);
    CHILD_CHECK(entries(folder).size() == 2);

    CHILD_CHECK(chmod(folder.c_str(), 0755) == 0);
    std::vector<HaskTakeSeg> segs(app->take_segs, app->take_segs + 3);
    session_toggle(app.get());  // fixed: everything is written and the session ends
    CHILD_CHECK(strncmp(app->toast, "SESSION ENDED - 3 TAKES -> ", 27) == 0);
    CHILD_CHECK(entries(folder).size() == 4);
    HaskTakeEntry listing[4];
    CHILD_CHECK(takes_in_dir(folder.c_str(), listing, 4) == 3);
    for (int i = 0; i < 3; ++i) {
      float* frames = nullptr;
      int64_t count = 0;
      double rate = 0;
      CHILD_CHECK(hask_wav_read((folder + "/" + listing[i].name).c_str(), &frames, &count, &rate) == 0);
      CHILD_CHECK(count == segs[(size_t)i].end - segs[(size_t)i].start);
      float l, r;
      hask_tape_get(&app->engine.tape, segs[(size_t)i].start + count / 2, &l, &r);
      CHILD_CHECK(std::fabs(frames[count] - l) < 1e-4f);  // the take's middle frame, from the tape
      free(frames);
    }
    const std::string m = read(folder + "/session.json");
    for (int i = 0; i < 3; ++i)
      CHILD_CHECK(m.find("\"start\": " + std::to_string(segs[(size_t)i].start) + ", \"end\": " +
                         std::to_string(segs[(size_t)i].end)) != std::string::npos);
    return 0;
  });
  EXPECT_EQ(0, code);
}

TEST_F(Session, AFolderThatCannotBeMadeArmsAnywayAndWritesWhenItCan) {
  // Day folders for today and tomorrow are taken by files.
  const time_t now = time(nullptr);
  std::vector<std::string> blockers;
  for (time_t t : {now, now + 86400}) {
    struct tm local;
    localtime_r(&t, &local);
    char day[32];
    strftime(day, sizeof day, "/%Y-%m-%d", &local);
    blockers.push_back(write + day);
    ASSERT_TRUE(hask_test::write_file(blockers.back(), "in the way"));
  }
  const int32_t mark = hask_log_total();
  session_toggle(app.get());
  EXPECT_TRUE(logged("COULDN'T CREATE THE SESSION FOLDER - HOLDING IN RAM", mark));
  EXPECT_EQ(1, app->engine.armed.load());
  take();
  tick();
  EXPECT_STREQ("SPILL OPEN FAILED - HOLDING IN RAM", app->toast);
  EXPECT_EQ(1, app->disk_blocked);
  take();
  session_toggle(app.get());
  EXPECT_STREQ("DISK WRITE FAILED - TAPE KEPT. FIX IT, THEN SPACE TO FINISH", app->toast);
  EXPECT_EQ(2, app->take_count);

  // With no folder open, Space arms again; the kept takes go with that session.
  for (const std::string& b : blockers) unlink(b.c_str());
  session_toggle(app.get());
  EXPECT_EQ(1, app->engine.armed.load());
  take();
  session_toggle(app.get());
  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 3 TAKES -> ", 27)) << app->toast;
}

// Held takes whose session folder could not be made: the record says how many and why, the
// retry by name writes them once it can, and at a quit they go to a rescue folder named by the
// first held take's time, as the library would have named the session.
TEST_F(Session, HeldTakesAreCountedWithTheirReasonAndRescuedByTheTimeOfTheFirst) {
  const time_t now = time(nullptr);
  std::vector<std::string> blockers;
  for (time_t t : {now, now + 86400}) {
    struct tm local;
    localtime_r(&t, &local);
    char day[32];
    strftime(day, sizeof day, "/%Y-%m-%d", &local);
    blockers.push_back(write + day);
    ASSERT_TRUE(hask_test::write_file(blockers.back(), "in the way"));
  }
  session_toggle(app.get());
  take();
  tick();
  take();
  EXPECT_EQ(1, held_takes(app.get()));  // the second is not drained yet
  session_toggle(app.get());
  ASSERT_EQ(2, held_takes(app.get()));
  EXPECT_EQ(0, strncmp(app->held_why, "the session folder could not be made: ", 38)) << app->held_why;

  // Still blocked: the retry by name writes nothing and keeps both.
  HaskHeldTry r = session_retry_held(app.get());
  EXPECT_EQ(2, r.held);
  EXPECT_EQ(0, r.written);
  EXPECT_EQ(2, r.left);
  EXPECT_EQ(0, app->engine.armed.load());  // a retry by name never arms

  TempDir state;
  hask_test::ScopedEnv xdg("XDG_STATE_HOME", state.path().c_str());
  char folder[1024];
  int lost = -1;
  ASSERT_EQ(2, hask_quit_rescue(app.get(), folder, sizeof folder, &lost));
  EXPECT_EQ(0, lost);
  struct tm local;
  const time_t first = (time_t)app->take_starts[0];
  localtime_r(&first, &local);
  char where[64];
  strftime(where, sizeof where, "/PennFold/rescue/%Y-%m-%d/%H%M%S", &local);
  EXPECT_EQ(state.path() + where, std::string(folder));
  HaskTakeEntry listing[4];
  ASSERT_EQ(2, takes_in_dir(folder, listing, 4));
  const std::string m = read(std::string(folder) + "/session.json");
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(std::string::npos, m.find(std::string("\"") + listing[i].name + "\"")) << m;
    EXPECT_NE(std::string::npos, m.find("\"start\": " + std::to_string(app->take_segs[i].start) + ", \"end\": " +
                                        std::to_string(app->take_segs[i].end)))
        << m;
  }
  // A second rescue of the same session keeps the first whole.
  char again[1024];
  ASSERT_EQ(2, hask_quit_rescue(app.get(), again, sizeof again, &lost));
  EXPECT_EQ(std::string(folder) + "-2", std::string(again));

  // The disk lets the folder be made: the retry writes both and ends the session.
  for (const std::string& b : blockers) unlink(b.c_str());
  r = session_retry_held(app.get());
  EXPECT_EQ(2, r.written);
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(std::string(app->last_session), std::string(r.session));
  EXPECT_EQ(0, held_takes(app.get()));
  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 2 TAKES -> ", 27)) << app->toast;
}

// ---------------------------------------------------------------------------------------------
// The take limit
// ---------------------------------------------------------------------------------------------

// Fills the table as if 4,095 (or 4,096) takes were written already, without the files.
void fake_written(HaskAppState* app, int n) {
  for (int i = 0; i < n; ++i) {
    snprintf(app->open_session.files[i], sizeof app->open_session.files[i], "hask-old%04d.wav", i);
    app->take_segs[i] = HaskTakeSeg{0, 0, 0};
  }
  app->open_session.count = n;
  app->take_count = n;
  app->engine.sealed.store(app->engine.sealed.load() + n);
  app->engine.takes.store(app->engine.takes.load() + n);
}

TEST_F(Session, AFullSessionGoesOnInANewOneAndLosesNothing) {
  session_toggle(app.get());
  const std::string first = dir();
  fake_written(app.get(), kTakeTableRows);
  take();
  tick();
  EXPECT_EQ(first, std::string(app->last_session));
  ASSERT_NE(first, dir());
  EXPECT_EQ(1, app->take_count);
  EXPECT_EQ(kTakeTableRows, app->take_base);
  ASSERT_EQ(1, app->open_session.count);
  expect_take_on_disk(0);
  EXPECT_EQ(manifest_for(), read(dir() + "/session.json"));
  EXPECT_EQ(dir().substr(write.size() + 1), std::string(app->library.live));
  const std::string full = read(first + "/session.json");
  EXPECT_NE(std::string::npos, full.find("\"hask-old4095.wav\""));

  // The new session culls its own takes only.
  do_cull(app.get());
  feed(Signal().silence(kBlock));
  tick();
  EXPECT_EQ(0, app->take_count);
  EXPECT_EQ(0, app->open_session.count);
  do_cull(app.get());
  EXPECT_STREQ("NOTHING NEW TO CULL - SAVED TAKES ARE DELETED IN THE LIBRARY", app->toast);

  take();
  session_toggle(app.get());
  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 1 TAKE -> ", 26)) << app->toast;
  EXPECT_EQ(0, app->take_base);
}

TEST_F(Session, TakesBeyondAFullTableWaitForTheDiskAndEndInANewSession) {
  session_toggle(app.get());
  const std::string first = dir();
  take();  // becomes row 4,095
  fake_written(app.get(), kTakeTableRows - 1);
  app->engine.sealed.store(kTakeTableRows);
  app->disk_blocked = 1;  // the disk is failing: row 4,095 is not written
  drain_takes(app.get());
  ASSERT_EQ(kTakeTableRows, app->take_count);
  const HaskTakeSeg last = app->take_segs[kTakeTableRows - 1];
  take(14400);  // a take with no row: it waits in the engine
  tick();
  EXPECT_EQ(kTakeTableRows, app->take_count);
  EXPECT_EQ(kTakeTableRows - 1, app->open_session.count);
  EXPECT_NE(app->engine.seal_read.load(), app->engine.seal_write.load());
  const int64_t w = app->engine.write_position.load();

  session_toggle(app.get());  // the disk is fine again: both are written, in two sessions
  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 1 TAKE -> ", 26)) << app->toast;
  const std::string second = app->last_session;
  ASSERT_NE(first, second);
  HaskTakeEntry listing[2];
  ASSERT_EQ(1, takes_in_dir(first.c_str(), listing, 2));
  EXPECT_DOUBLE_EQ((double)(last.end - last.start) / kRate, listing[0].seconds);
  ASSERT_EQ(1, takes_in_dir(second.c_str(), listing, 2));
  EXPECT_DOUBLE_EQ((double)(w - last.end) / kRate, listing[0].seconds);
  EXPECT_NE(std::string::npos, read(first + "/session.json").find("\"end\": " + std::to_string(last.end) + ","));
  EXPECT_NE(std::string::npos, read(second + "/session.json")
                                   .find("\"start\": " + std::to_string(last.end) + ", \"end\": " + std::to_string(w) + ","));
}

// ---------------------------------------------------------------------------------------------
// Buttons, transport and cut results
// ---------------------------------------------------------------------------------------------

TEST_F(Session, ButtonsActOnTheirWords) {
  button_action(app.get(), 3);
  EXPECT_EQ(1, app->latch);
  button_action(app.get(), 4);
  EXPECT_EQ(1, app->settings.monitor);
  button_action(app.get(), 5);
  EXPECT_EQ(1, app->settings.normalize_monitor);
  EXPECT_EQ(3, g_hooks.controls);
  button_action(app.get(), 6);  // an empty tape does not play
  EXPECT_EQ(0, app->engine.play.load());
  button_action(app.get(), 2);
  button_action(app.get(), 9);  // no such button
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 2}), g_hooks.pressed);

  button_action(app.get(), 1);  // ARM
  EXPECT_EQ(1, app->engine.armed.load());
  take();
  button_action(app.get(), 6);
  EXPECT_EQ(1, app->engine.play.load());
  transport_zero(app.get());
  EXPECT_EQ(1, g_hooks.player_zero);
  EXPECT_EQ(0, app->engine.seek_request.load());
  button_action(app.get(), 6);
  EXPECT_EQ(0, app->engine.play.load());
  app->engine.seek_request.store(-1);
  transport_zero(app.get());
  EXPECT_EQ(-1, app->engine.seek_request.load());  // not playing: the tape stays put
}

TEST_F(Session, AFinishedCutIsReportedOnce) {
  const struct {
    int count;
    const char* error;
    const char* toast;
  } cases[] = {{1, "", "CUT"}, {3, "", "3 CUT"}, {0, "ffmpeg failed on take 2", "ffmpeg failed on take 2"},
               {0, "", "unchanged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    strcpy(app->toast, "unchanged");
    g_hooks.derive_count = c.count;
    g_hooks.derive_error = c.error;
    der_tick(app.get());
    EXPECT_STREQ(c.toast, app->toast);
    strcpy(app->toast, "unchanged");
    der_tick(app.get());  // nothing new
    EXPECT_STREQ("unchanged", app->toast);
  }
  EXPECT_EQ(4, g_hooks.cuts_stale);
}

TEST(SessionToast, IsCutAt95CharactersAndLogged) {
  auto app = std::make_unique<HaskAppState>();
  const std::string long_text(120, 'x');
  const int32_t mark = hask_log_total();
  toast(app.get(), long_text.c_str());
  EXPECT_EQ(std::string(95, 'x'), std::string(app->toast));
  EXPECT_TRUE(logged(std::string(95, 'x').c_str(), mark));
  // Stamped on the frame's clock, which the foot line reads: shown now, gone once its time is up.
  const uint32_t now = SDL_GetTicks();
  EXPECT_LE(app->toast_until - now, kToastMs);
  EXPECT_TRUE(toast_shows(app.get(), now));
  EXPECT_FALSE(toast_shows(app.get(), now + kToastMs + 1));
  toast_fmt(app.get(), "%d TAKE%s", 2, "S");
  EXPECT_STREQ("2 TAKES", app->toast);
  EXPECT_GT(app->toast_until - now, kToastMs);
  EXPECT_TRUE(toast_shows(app.get(), now + kToastMs + 1));
}

// ---------------------------------------------------------------------------------------------
// With a live audio thread
// ---------------------------------------------------------------------------------------------

// The device's thread runs the callback without pause while the main thread ticks and ends the
// session in the middle of a burst: the gate closes within the time the end gives it, and every
// take the engine sealed is on disk, back to back, with its manifest entry.
class SessionThreaded : public Session {};


TEST_F(SessionThreaded, EveryTakeSealedWhileRunningEndsUpOnDisk) {
  session_toggle(app.get());
  const std::string folder = dir();
  std::atomic<bool> stop{false};
  std::thread device([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    Signal s;
    s.tone(4800, kLoud).silence(30000).tone(2400, kLoud).silence(36000);
    std::vector<float> out(2 * kBlock);
    int64_t blocks = 0;
    while (!stop.load()) {
      for (int64_t at = 0; at < s.frames() && !stop.load(); at += kBlock) {
        pa_callback(&s.lr[2 * at], out.data(), (unsigned long)std::min<int64_t>(kBlock, s.frames() - at), nullptr, 0,
                    &app->engine);
        if (++blocks % 16 == 0) hask_tape_grow_ahead(&app->engine.tape, app->engine.write_position.load(), 3);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  session_toggle(app.get());  // ends while the device keeps delivering sound
  stop.store(true);
  device.join();

  int ended = 0;
  ASSERT_EQ(1, sscanf(app->toast, "SESSION ENDED - %d TAKE", &ended)) << app->toast;
  HaskTakeEntry listing[512];
  const int n = takes_in_dir(folder.c_str(), listing, 512);
  EXPECT_GE(n, 2);
  EXPECT_EQ(ended, n);
  const std::string m = read(folder + "/session.json");
  int64_t expect_start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t at = m.find("\"file\": \"" + std::string(listing[i].name) + "\"");
    ASSERT_NE(std::string::npos, at) << listing[i].name;
    EXPECT_NE(std::string::npos, m.find("\"start\": " + std::to_string(expect_start) + ",", at));
    expect_start += std::llround(listing[i].seconds * kRate);
  }
}

// A stop just after a re-arm, while the take's first frames still wait for the grow thread to back
// the start of a tape the last session gave back: the end waits for them, and the take is written
// with its pre-roll rather than the session being taken for one where nothing was heard.
TEST_F(SessionThreaded, AStopRightAfterTheReArmWaitsForFramesHeldForTheTapeStart) {
  session_toggle(app.get());
  feed(Signal().silence(48128).tone(24064, kLoud).silence(96000));
  tick();
  ASSERT_EQ(1, app->open_session.count);
  app->engine.tape.release_mark.store(app->engine.tape.chunk_frames);  // its take is on disk
  hask_tape_grow_ahead(&app->engine.tape, app->engine.write_position.load(), 3);
  ASSERT_EQ(app->engine.tape.chunk_frames, app->engine.tape.released_to.load());
  session_toggle(app.get());
  ASSERT_EQ(0, strncmp(app->toast, "SESSION ENDED - 1 TAKE", 22)) << app->toast;
  feed(Signal().silence(kBlock));  // the clear is taken up

  session_toggle(app.get());
  const std::string folder = dir();
  std::atomic<bool> stop{false};
  std::atomic<bool> ending{false};
  std::thread device([&] {
    corva_thread_set_role(CORVA_THREAD_AUDIO);
    // Sound from the first block, at about the device's pace; the tape's start is backed again
    // only some blocks after the stop began, as a slow grow pass would.
    Signal s;
    s.tone(48000, kLoud).silence(48000);
    std::vector<float> out(2 * kBlock);
    int after_end = 0;
    for (int64_t at = 0; at + kBlock <= s.frames() && !stop.load(); at += kBlock) {
      pa_callback(&s.lr[2 * at], out.data(), kBlock, nullptr, 0, &app->engine);
      if (ending.load() && ++after_end == 10) hask_tape_grow_ahead(&app->engine.tape, app->engine.write_position.load(), 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The main loop's ticks (the release mark follows the clear down) until the take's frames wait.
  const bool held = hask_test::wait_until(
      [&] {
        tick();
        return app->engine.stash_count.load() > 0;
      },
      10000, 10);
  ending.store(true);
  if (held) session_toggle(app.get());  // ends while the take's frames still wait
  stop.store(true);
  device.join();
  ASSERT_TRUE(held);

  EXPECT_EQ(0, strncmp(app->toast, "SESSION ENDED - 1 TAKE", 22)) << app->toast;
  HaskTakeEntry listing[8];
  ASSERT_EQ(1, takes_in_dir(folder.c_str(), listing, 8));
  EXPECT_GT(listing[0].seconds, (double)kPreRoll / kRate);
  EXPECT_EQ(0, app->take_count);
}

}  // namespace
