// Tests of the rig runtime: binding and loading through the store, fresh defaults for a file that
// cannot be read, save pacing, failures and retries, read-only files, outside changes merged with
// the local edits winning, meters with fall and hold, the hot-input watch, the stream check, the
// event queue, channel names and text clean-up; and two processes editing one rig at once. Test
// thread (the store's IO thread behind every runtime; the peer test runs in a second process).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "corva_rig.h"
#include "corva_rig_mix.h"
#include "corva_thread.h"
#include "rig_fixture.h"

// POSIX asks programs to declare this variable themselves. The two-process test copies it to build
// the environment of the process it starts.
extern char** environ;

namespace {

using rigtest::RigHarness;
using rigtest::make_device;

// The mixing calls belong to the audio thread; the test thread plays it around each block.
struct AsAudio {
  // The member initializer runs before the constructor body, so it captures the role the thread
  // had before the switch. The destructor puts that role back, which keeps the audio role confined
  // to the enclosing scope.
  unsigned was = corva_thread_current;
  AsAudio() { corva_thread_set_role(CORVA_THREAD_AUDIO); }
  ~AsAudio() { corva_thread_set_role((CorvaThreadRole)was); }
};

// One block through the rig's mixer with every input at a constant level (0: silent).
void feed(CorvaRig* rig, const std::vector<float>& levels) {
  constexpr int kFrames = 64;
  // The outer vector gets its full size before any pointer is taken. Growing it while ptrs is
  // being filled could leave ptrs with addresses into moved storage.
  std::vector<std::vector<float>> planes(levels.size());
  std::vector<const float*> ptrs;
  for (size_t i = 0; i < levels.size(); i++) {
    planes[i].assign(kFrames, levels[i]);
    ptrs.push_back(planes[i].data());
  }
  float l[kFrames], r[kFrames];
  // Declared just before the mix and destroyed at the end of the function, so the calling test is
  // back in its own role for the next poll. The mixed samples in l and r are dropped; what the
  // tests look at afterwards is the meters.
  AsAudio audio;
  corva_rig_mix_planar(corva_rig_mixer(rig), ptrs.data(), (int)ptrs.size(), l, r, kFrames);
}

float db_of(float pos) { return corva_rig_pos_to_db(pos); }

// --- pure functions and null rigs ----------------------------------------------------------------

TEST(RigRuntime, AnsiToUtf8TrimsAndBounds) {
  // The capacity includes the terminating zero: "abcdef" with 4 keeps three bytes. In the last
  // case 5 leaves room for four bytes, which would end halfway through the two-byte character, so
  // that character is dropped whole and the result is trimmed again to "ab".
  const struct {
    const char* in;
    int capacity;
    const char* want;
  } cases[] = {
      {"  Line In 1 \t\r\n", 64, "Line In 1"},
      {"\v\fMic", 64, "Mic"},
      {"", 64, ""},
      {" \t ", 64, ""},
      {"abc\xff", 64, "abc\xEF\xBF\xBD"},  // an invalid byte becomes U+FFFD
      {"abcdef", 4, "abc"},
      {"ab \xC3\xA9", 5, "ab"},  // the cut falls inside the last character; the blank before it goes too
  };
  for (const auto& c : cases) {
    char out[64];
    // Filling the buffer with a visible letter means a missing terminator or a stray leftover byte
    // shows up in the string comparison.
    memset(out, 'x', sizeof out);
    const int n = corva_rig_ansi_to_utf8(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.want) << c.in;
    EXPECT_EQ(n, (int)strlen(c.want)) << c.in;
  }
  // Without a buffer or without capacity the call returns 0 and writes nothing, so "keep"
  // survives. A null source with a real buffer is different: it still returns 0 but leaves an
  // empty string.
  char out[8] = "keep";
  EXPECT_EQ(corva_rig_ansi_to_utf8("x", nullptr, 8), 0);
  EXPECT_EQ(corva_rig_ansi_to_utf8("x", out, 0), 0);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(corva_rig_ansi_to_utf8(nullptr, out, 8), 0);
  EXPECT_STREQ(out, "");

  // At most 4096 bytes of the source are taken.
  std::string big(6000, 'a');
  // The buffer is larger than the source, so the 4096 expected below can only come from the limit
  // on the source and not from the capacity.
  std::vector<char> wide(8000);
  EXPECT_EQ(corva_rig_ansi_to_utf8(big.c_str(), wide.data(), (int)wide.size()), 4096);
}

TEST(RigRuntime, NullRigIsHarmless) {
  CorvaRigStatus s;
  // The structs are filled with 0x55 first, so a zero found afterwards proves that the call wrote
  // it. The hot field reads -1 for none, because 0 is a valid input index.
  memset(&s, 0x55, sizeof s);
  corva_rig_status(nullptr, &s);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.hot, -1);
  EXPECT_EQ(s.key[0], '\0');
  CorvaRigMeters m;
  memset(&m, 0x55, sizeof m);
  corva_rig_meters(nullptr, &m);
  EXPECT_EQ(m.count, 0);
  CorvaRigEvent ev;
  ev.kind = 9;
  EXPECT_FALSE(corva_rig_pop_event(nullptr, &ev));
  EXPECT_EQ(ev.kind, 0);
  EXPECT_STREQ(corva_rig_channel_name(nullptr, 0), "");
  // A null rig has nothing left to save, so the flush counts as successful even with a limit of 0.
  EXPECT_TRUE(corva_rig_flush(nullptr, 0));
  EXPECT_EQ(corva_rig_mixer(nullptr), nullptr);
  EXPECT_EQ(corva_rig_doc(nullptr), nullptr);
  corva_rig_poll(nullptr, 1.0, 1.0);
  corva_rig_bind(nullptr, nullptr);
  corva_rig_unbind(nullptr);
  corva_rig_destroy(nullptr);
}

// --- binding and loading -------------------------------------------------------------------------

TEST(RigRuntimeThreaded, BindLoadsAndCreatesTheFile) {
  RigHarness h;
  ASSERT_NE(h.rig, nullptr);
  h.poll(10.0);
  CorvaRigDevice d = make_device("alsa", "Desk Interface", 4);
  // The device offers more channels than the rig uses: 4 inputs out of 6. Both numbers are kept
  // apart in the status and appear in the log line as "4 of 6".
  d.channels = 6;
  d.rate = 44100.0;
  corva_rig_bind(h.rig, &d);

  // Read straight after the bind, with no poll in between. The device fields are filled in at
  // once, while the state is still loading and the document stays null until the store has
  // answered.
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.state, kCorvaRigLoading);
  EXPECT_EQ(s.present, 1);
  EXPECT_STREQ(s.key, "alsa:Desk Interface");
  EXPECT_STREQ(s.name, "Desk Interface");
  EXPECT_STREQ(s.api, "alsa");
  EXPECT_EQ(s.inputs, 4);
  EXPECT_EQ(s.channels, 6);
  EXPECT_EQ(s.rate, 44100.0);
  EXPECT_EQ(corva_rig_doc(h.rig), nullptr);
  EXPECT_TRUE(h.logged("rig: bound alsa:Desk Interface (4 of 6 inputs, 44100 Hz)"));

  ASSERT_TRUE(h.settle([&] { return h.state() != kCorvaRigLoading; }));
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.state, kCorvaRigEditable);
  EXPECT_EQ(s.live, 2);  // the fresh defaults: inputs 1 and 2 as a pair, the rest muted
  EXPECT_EQ(s.all_muted, 0);
  EXPECT_EQ(s.fresh, 0);
  ASSERT_NE(corva_rig_doc(h.rig), nullptr);

  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvUsable);
  EXPECT_EQ(ev[0].a, 1);  // the store made the file
  EXPECT_EQ(ev[0].b, 0);

  // The file is decoded separately from the rig's own document, which proves that the defaults
  // reached the disk and not just memory.
  CorvaRigDoc* disk = corva_rig_doc_new();
  EXPECT_EQ(rigtest::decode_file(rigtest::rig_path(h.folder.path, "alsa:Desk Interface"), disk), CORVA_RIG_DECODED);
  EXPECT_STREQ(disk->name, "Desk Interface");
  corva_rig_doc_free(disk);

  // A second application finds the file there.
  RigHarness other("beta", h.folder.path);
  ASSERT_TRUE(other.bind_and_load(d));
  ev = other.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvUsable);
  EXPECT_EQ(ev[0].a, 0);

  // Unbinding clears the binding and the device but keeps the played scene.
  corva_rig_unbind(h.rig);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.state, kCorvaRigUnbound);
  EXPECT_EQ(s.present, 0);
  EXPECT_EQ(s.key[0], '\0');
  EXPECT_EQ(s.inputs, 0);
  EXPECT_EQ(corva_rig_doc(h.rig), nullptr);
}

TEST(RigRuntimeThreaded, BindBuildsKeyAndApi) {
  // An empty key is built as api, colon, name. A given key is kept as it is, and a missing api is
  // taken from the part before its colon. That part must be short enough: the 16-byte prefix
  // leaves the api empty, as does a key without a colon.
  const struct {
    const char* key;
    const char* api;
    const char* name;
    const char* want_key;
    const char* want_api;
  } cases[] = {
      {"", "alsa", "USB Mic", "alsa:USB Mic", "alsa"},
      {"coreaudio:Studio", "", "Studio", "coreaudio:Studio", "coreaudio"},
      {"abcdefghijklmnop:Studio", "", "Studio", "abcdefghijklmnop:Studio", ""},  // a 16-byte prefix
      {"no-colon-here", "", "X", "no-colon-here", ""},
  };
  RigHarness h;
  // One rig is bound again for each case without waiting for the earlier load. This works because
  // key and api are settled inside the bind call itself.
  for (const auto& c : cases) {
    CorvaRigDevice d = make_device(c.api, c.name, 2);
    snprintf(d.key, sizeof d.key, "%s", c.key);
    corva_rig_bind(h.rig, &d);
    CorvaRigStatus s;
    corva_rig_status(h.rig, &s);
    EXPECT_STREQ(s.key, c.want_key);
    EXPECT_STREQ(s.api, c.want_api);
  }
}

TEST(RigRuntimeThreaded, BindClampsCountsAndMendsTexts) {
  RigHarness h;
  CorvaRigDevice d = make_device("alsa", "", 0);
  // The fill covers the last byte too, so the bind has to find the end by the array size. The
  // status then holds one byte less than its own array, plus the terminator.
  memset(d.name, 'n', sizeof d.name);  // no terminating zero
  // Six bytes: four letters, the invalid byte and the terminating zero. The bad byte comes back as
  // the three-byte replacement character.
  memcpy(d.channel_names[0], "Left\xff", 6);
  // Inputs are cut to 64 first, and channels can't be fewer than inputs, so the 3 set below is
  // raised to 64 as well. The second bind checks the lower end, where -3 inputs and 0 channels
  // both become 1.
  d.inputs = 500;
  d.channels = 3;
  corva_rig_bind(h.rig, &d);
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.inputs, 64);
  EXPECT_EQ(s.channels, 64);
  EXPECT_EQ(strlen(s.name), sizeof s.name - 1);
  EXPECT_STREQ(corva_rig_channel_name(h.rig, 0), "Left\xEF\xBF\xBD");

  d = make_device("alsa", "Tiny", -3);
  d.channels = 0;
  corva_rig_bind(h.rig, &d);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.inputs, 1);
  EXPECT_EQ(s.channels, 1);
}

TEST(RigRuntimeThreaded, SameKeyWithMoreInputsWidensTheDocument) {
  RigHarness h;
  CorvaRigDevice d = make_device("alsa", "Interface", 2);
  ASSERT_TRUE(h.bind_and_load(d));
  h.events();
  ASSERT_EQ(corva_rig_doc(h.rig)->scenes[0].strip_count, 2);

  // Binding the same key again keeps the loaded document and widens it in place. The strips grow
  // from 2 to 6 in each scene, since a scene left at 2 would lack strips for the new inputs once
  // it is selected.
  d.inputs = 6;
  d.channels = 6;
  snprintf(d.channel_names[5], sizeof d.channel_names[5], "Talkback");
  corva_rig_bind(h.rig, &d);
  EXPECT_EQ(h.state(), kCorvaRigEditable);  // no reload
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvMoreInputs);
  EXPECT_EQ(ev[0].a, 6);
  const CorvaRigDoc* doc = corva_rig_doc(h.rig);
  for (int s = 0; s < kCorvaRigScenes; s++) EXPECT_EQ(doc->scenes[s].strip_count, 6);
  EXPECT_STREQ(doc->channelNames[5], "Talkback");
  EXPECT_TRUE(h.rig->current.dirty.device);  // the new name goes to the file

  // Going back to 4 inputs raises no event and removes no strips, so the settings of the inputs
  // that are now absent are still there if they return.
  d.inputs = 4;
  corva_rig_bind(h.rig, &d);
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(corva_rig_doc(h.rig)->scenes[0].strip_count, 6);
}

// --- a file that cannot be read ------------------------------------------------------------------

TEST(RigRuntimeThreaded, UnreadableFileRunsOnFreshDefaultsAndMergesLater) {
  RigHarness h;
  const char* key = "alsa:Broken";
  const std::string path = rigtest::rig_path(h.folder.path, key);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder where the file should be: reading fails

  h.poll(50.0);
  const CorvaRigDevice d = make_device("alsa", "Broken", 4);
  corva_rig_bind(h.rig, &d);
  // A failed read leaves the state at loading, so the state can't tell that an answer came. The
  // ticket can: it is nonzero while a request is out and goes back to 0 when the reply has been
  // handled.
  auto answered = [&] { return h.rig->load_ticket == 0; };
  ASSERT_TRUE(h.settle(answered));
  EXPECT_EQ(h.state(), kCorvaRigLoading);
  EXPECT_EQ(h.rig->read_failures, 1);
  EXPECT_TRUE(h.logged("rig: can't read the rig file ("));

  // Retried every 2 s; nothing usable before 5 s.
  h.poll(51.9);
  EXPECT_EQ(h.rig->load_ticket, 0u);
  // The retry times count from the previous attempt: 50 for the bind, then 52 and 54. The 5 s
  // limit counts from the bind, so it ends at 55, before the next retry would be due at 56.
  h.poll(52.0);
  ASSERT_TRUE(h.settle(answered));
  EXPECT_EQ(h.rig->read_failures, 2);
  h.poll(54.0);
  ASSERT_TRUE(h.settle(answered));
  EXPECT_EQ(h.rig->read_failures, 3);
  EXPECT_EQ(h.logged_count("rig: can't read the rig file ("), 3);
  h.poll(54.99);
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.state(), kCorvaRigLoading);

  h.poll(55.0);
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvUsable);
  // Zero here, unlike after a normal first load, because the store made no file: the defaults
  // exist in memory alone. The fresh flag in the status marks this condition.
  EXPECT_EQ(ev[0].a, 0);
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.state, kCorvaRigEditable);
  EXPECT_EQ(s.fresh, 1);
  EXPECT_TRUE(h.logged("rig: can't read the rig file for 5 s - running on the fresh defaults"));

  // Edits on the fresh defaults are kept and reach the file once it can be read again.
  corva_rig_set_gain(h.rig, 2, 0.5f);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  // The clock moves 0.25 s each time the condition is checked, so the 2 s retry and the quiet time
  // before a save come due without waiting for them in real time. Both parts of the condition are
  // needed: the file must have been read and merged, and the edit must have been written back.
  double t = 55.0;
  ASSERT_TRUE(h.settle([&] {
    t += 0.25;
    h.now = t;
    CorvaRigStatus st;
    corva_rig_status(h.rig, &st);
    return !st.fresh && h.saved();
  }, 10.0));
  CorvaRigDoc* disk = corva_rig_doc_new();
  ASSERT_EQ(rigtest::decode_file(path, disk), CORVA_RIG_DECODED);
  EXPECT_EQ(disk->scenes[0].strips[2].gain, 0.5f);
  EXPECT_EQ(corva_rig_doc(h.rig)->scenes[0].strips[2].gain, 0.5f);
  corva_rig_doc_free(disk);
}

TEST(RigRuntimeThreaded, DamagedFileIsSetAsideAndReplaced) {
  RigHarness h;
  const std::string path = rigtest::rig_path(h.folder.path, "alsa:Damaged");
  {
    // The inner block closes the stream, so the text is on disk before the bind makes the store
    // read it.
    std::ofstream out(path);
    out << "{ this is not a rig";
  }
  ASSERT_TRUE(h.bind_and_load(make_device("alsa", "Damaged", 2)));
  EXPECT_EQ(h.state(), kCorvaRigEditable);
  // The order of the two events matters: the set-aside notice comes before the rig is reported
  // usable. Its text is the path of the kept copy, shown by opening that path and finding the
  // damaged content unchanged. The 1 in the second event says that a new file was made.
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvSetAside);
  EXPECT_NE(std::string(ev[0].text).find(h.folder.path), std::string::npos) << ev[0].text;
  EXPECT_EQ(ev[1].kind, kCorvaRigEvUsable);
  EXPECT_EQ(ev[1].a, 1);
  std::string kept;
  EXPECT_TRUE(rigtest::read_file(ev[0].text, &kept));
  EXPECT_EQ(kept, "{ this is not a rig");
}

// --- saving --------------------------------------------------------------------------------------

struct Loaded : ::testing::Test {
  RigHarness h;
  CorvaRigDevice dev = make_device("alsa", "Desk", 4);
  std::string path;
  // Each test starts at 10.0 with an editable rig and an empty event queue, so the times below
  // count from 10.0 and an event found later was caused by the test itself.
  void SetUp() override {
    h.poll(10.0);
    ASSERT_TRUE(h.bind_and_load(dev));
    ASSERT_EQ(h.state(), kCorvaRigEditable);
    h.events();
    path = rigtest::rig_path(h.folder.path, "alsa:Desk");
  }
  // Decodes the file afresh on each call. A result code above the repaired one gives -1, which
  // can't be mistaken for one of the gains used here, as those are all positive.
  float disk_gain(int strip) {
    CorvaRigDoc* disk = corva_rig_doc_new();
    const int code = rigtest::decode_file(path, disk);
    const float g = code <= CORVA_RIG_REPAIRED ? disk->scenes[0].strips[strip].gain : -1.0f;
    corva_rig_doc_free(disk);
    return g;
  }
  // An edit moves from the dirty marks to the in-flight list when a save starts. Both halves are
  // checked, so an edit that is still waiting, or one that came in during a save, makes this
  // false.
  bool handed_over() { return h.rig->current.inflight_count > 0 && !h.rig->current.dirty.anything; }
};

using RigRuntimeThreadedSave = Loaded;

TEST_F(RigRuntimeThreadedSave, WaitsForQuietOrOneSecondOfEdits) {
  // Quiet: 0.15 s after the last edit.
  corva_rig_set_gain(h.rig, 2, 0.25f);
  // The edit was made at 10.0, so this poll is 0.14 s later and must not save yet. The next one
  // reaches 0.15 s.
  h.poll(10.14);
  EXPECT_FALSE(handed_over());
  h.poll(10.15);
  EXPECT_TRUE(handed_over());
  ASSERT_TRUE(h.settle([&] { return h.saved(); }));
  EXPECT_EQ(disk_gain(2), 0.25f);

  // Edits every 0.1 s never go quiet: the first edit's age sends them after 1 s.
  double t = 20.0;
  h.poll(t);
  // The edits fall at 20.0, 20.1 and so on up to 20.9, each followed by a poll 0.1 s later, which
  // is short of the quiet time. The tenth poll is at 21.0, when the first edit is 1 s old. The
  // value saved is the last one, 0.1 + 0.09 = 0.19.
  for (int i = 0; i < 10; i++) {
    corva_rig_set_gain(h.rig, 3, 0.1f + 0.01f * (float)i);
    t += 0.1;
    h.poll(t);
    if (i < 9) {
      EXPECT_FALSE(handed_over()) << i;
    }
  }
  EXPECT_TRUE(handed_over());
  ASSERT_TRUE(h.settle([&] { return h.saved(); }));
  EXPECT_FLOAT_EQ(disk_gain(3), 0.19f);
}

TEST_F(RigRuntimeThreadedSave, SceneChoiceGoesOutAtTheNextPoll) {
  corva_rig_select_scene(h.rig, 1);
  // The clock has not moved since the scene was chosen, so this save can't come from the quiet
  // time. A scene choice is kept per application, which is why the file is asked for it by
  // application name below.
  h.poll(10.0);
  EXPECT_TRUE(handed_over());
  ASSERT_TRUE(h.settle([&] { return h.saved(); }));
  CorvaRigDoc* disk = corva_rig_doc_new();
  ASSERT_EQ(rigtest::decode_file(path, disk), CORVA_RIG_DECODED);
  EXPECT_EQ(corva_rig_doc_scene_for(disk, "alpha"), 1);
  corva_rig_doc_free(disk);
}

TEST_F(RigRuntimeThreadedSave, FailureIsReportedRetriedAndRecovered) {
  // A folder where the temporary file goes makes every write fail.
  const std::string tmp = path + ".tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  corva_rig_set_gain(h.rig, 2, 0.5f);
  h.poll(10.2);
  ASSERT_TRUE(handed_over());
  // Waiting for the in-flight count is right here, since it drops to 0 after a failed write as
  // well. Waiting for the rig to be saved would never end while the folder blocks the write.
  ASSERT_TRUE(h.settle([&] { return h.rig->current.inflight_count == 0; }));

  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvSaveFailed);
  EXPECT_NE(ev[0].text[0], '\0');
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.save_failed, 1);
  EXPECT_NE(s.save_error[0], '\0');
  for (const char* p = s.save_error; *p; p++) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << s.save_error;
  // A failed save puts its edits back among the dirty marks. Without that the gain would stay in
  // memory and be missing from the next attempt.
  EXPECT_TRUE(h.rig->current.dirty.strip[0][2] & kCorvaRigDirtyGain);  // the edit is pending again

  // No new attempt before 2 s; a second failure raises no second event.
  h.poll(11.0);
  EXPECT_FALSE(handed_over());
  // The failed attempt was at 10.2, so 11.0 is too early and 12.3 is 2.1 s later. The third
  // attempt at 14.4 again leaves 2.1 s. The failure event is raised on the first failure and the
  // recovery event on the first success after it, so repeated failures don't fill the queue.
  h.poll(12.3);
  ASSERT_TRUE(handed_over());
  ASSERT_TRUE(h.settle([&] { return h.rig->current.inflight_count == 0; }));
  EXPECT_TRUE(h.events().empty());

  ASSERT_EQ(rmdir(tmp.c_str()), 0);
  h.poll(14.4);
  ASSERT_TRUE(handed_over());
  ASSERT_TRUE(h.settle([&] { return h.saved(); }));
  ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvSaveAgain);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.save_failed, 0);
  EXPECT_EQ(s.save_error[0], '\0');
  EXPECT_TRUE(h.logged("rig: saved alsa:Desk again"));
  EXPECT_EQ(disk_gain(2), 0.5f);
}

TEST_F(RigRuntimeThreadedSave, FlushHandsEverythingOverAtOnce) {
  corva_rig_set_gain(h.rig, 2, 0.75f);
  // The clock is still at 10.0, the time of the edit, so a poll would not save yet. The flush
  // ignores the pacing and returns once the file holds the edit.
  EXPECT_TRUE(corva_rig_flush(h.rig, 2000));
  EXPECT_EQ(disk_gain(2), 0.75f);
}

TEST_F(RigRuntimeThreadedSave, RebindingKeepsSavingTheOldDevice) {
  corva_rig_set_gain(h.rig, 2, 0.6f);
  // The edit is still unsaved when the other device is bound. The old document moves to the
  // retired slot and stays there until its save is done, so the gain has to appear in the old
  // device's file and not in the new one.
  ASSERT_TRUE(h.bind_and_load(make_device("alsa", "Other", 2)));
  ASSERT_TRUE(h.settle([&] { return h.rig->retired.doc == nullptr; }));
  EXPECT_EQ(disk_gain(2), 0.6f);
}

// --- read-only files and outside changes ---------------------------------------------------------

TEST(RigRuntimeThreaded, NewerFileIsReadOnly) {
  RigHarness h;
  CorvaRigDevice d = make_device("alsa", "Future", 2);
  CorvaRigDoc* doc = corva_rig_doc_new();
  corva_rig_doc_init(doc, "alsa:Future", "alsa", "Future", 2, nullptr, 1.0, "tomorrow");
  // Set after the init call so that it replaces the version written there. This is what makes the
  // rig treat the file as coming from a newer app.
  doc->version = 2;
  doc->scenes[0].strips[0].gain = 0.3f;
  const std::string path = rigtest::rig_path(h.folder.path, "alsa:Future");
  ASSERT_TRUE(rigtest::write_doc(path, doc));
  std::string before;
  // The raw bytes are compared later, not the decoded values. Even rewriting the same settings
  // would drop whatever a newer version had stored that this one doesn't know.
  ASSERT_TRUE(rigtest::read_file(path, &before));

  ASSERT_TRUE(h.bind_and_load(d));
  EXPECT_EQ(h.state(), kCorvaRigReadOnly);
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvReadOnly);
  EXPECT_EQ(ev[1].kind, kCorvaRigEvUsable);
  EXPECT_TRUE(h.logged("rig: alsa:Future was made by a newer app - read only"));
  ASSERT_NE(corva_rig_doc(h.rig), nullptr);
  EXPECT_EQ(corva_rig_doc(h.rig)->scenes[0].strips[0].gain, 0.3f);

  // Edits to a read-only rig are ignored in memory too, so what is played can't drift from the
  // file. Nothing becomes pending, and the flush below succeeds without writing.
  corva_rig_set_gain(h.rig, 0, 1.0f);
  corva_rig_select_scene(h.rig, 2);
  EXPECT_EQ(corva_rig_doc(h.rig)->scenes[0].strips[0].gain, 0.3f);
  EXPECT_TRUE(corva_rig_flush(h.rig, 1000));
  std::string after;
  ASSERT_TRUE(rigtest::read_file(path, &after));
  EXPECT_EQ(before, after);
  corva_rig_doc_free(doc);
}

TEST(RigRuntimeThreaded, OutsideChangeMergesWithLocalEditsWinning) {
  RigHarness alpha("alpha");
  RigHarness beta("beta", alpha.folder.path);
  const CorvaRigDevice d = make_device("alsa", "Shared", 4);
  // Neither clock is moved again in this test. Alpha's edit therefore never reaches its quiet time
  // and stays pending until the explicit flush near the end.
  alpha.poll(10.0);
  beta.poll(10.0);
  ASSERT_TRUE(alpha.bind_and_load(d));
  ASSERT_TRUE(beta.bind_and_load(d));
  alpha.events();

  // Alpha holds an edit of input 3's pan that it has not handed over yet.
  corva_rig_set_pan(alpha.rig, 3, 0.7f);
  // Beta changes that pan too, and input 2's gain, and saves.
  corva_rig_set_pan(beta.rig, 3, -0.5f);
  corva_rig_set_gain(beta.rig, 2, 0.5f);
  EXPECT_TRUE(corva_rig_flush(beta.rig, 2000));

  // Alpha never touched this gain, so seeing 0.5 proves that beta's file was read and merged. The
  // pan was changed on both sides, and there alpha's pending 0.7 must replace beta's -0.5.
  ASSERT_TRUE(alpha.settle([&] { return alpha.played()->strips[2].gain == 0.5f; }, 10.0));
  EXPECT_EQ(alpha.played()->strips[3].pan, 0.7f);
  CorvaRigStatus s;
  corva_rig_status(alpha.rig, &s);
  EXPECT_STREQ(s.changed_by, "beta");
  EXPECT_EQ(s.changed_at, 10.0);
  bool told = false;
  // The queue is searched instead of compared whole, because other events may lie beside the one
  // that names beta.
  for (const CorvaRigEvent& ev : alpha.events()) told |= ev.kind == kCorvaRigEvChanged && !strcmp(ev.text, "beta");
  EXPECT_TRUE(told);

  // Alpha's save keeps both.
  EXPECT_TRUE(corva_rig_flush(alpha.rig, 2000));
  CorvaRigDoc* disk = corva_rig_doc_new();
  ASSERT_EQ(rigtest::decode_file(rigtest::rig_path(alpha.folder.path, "alsa:Shared"), disk), CORVA_RIG_DECODED);
  EXPECT_EQ(disk->scenes[0].strips[2].gain, 0.5f);
  EXPECT_EQ(disk->scenes[0].strips[3].pan, 0.7f);
  corva_rig_doc_free(disk);
}

// --- meters, hot input, stream check -------------------------------------------------------------

struct Metered : ::testing::Test {
  RigHarness h;
  CorvaRigDevice dev = make_device("alsa", "Meters", 4);
  void SetUp() override {
    h.poll(10.0);
    ASSERT_TRUE(h.bind_and_load(dev));
    // The mixer gets the input count and key tag of the bound device. The stream check compares
    // both with the rig, so other values here would count as a mismatch.
    corva_rig_mixer_configure(corva_rig_mixer(h.rig), 4, corva_rig_key_tag("alsa:Meters"), nullptr, 48000.0);
    h.poll(10.0);
  }
  CorvaRigMeters meters() {
    CorvaRigMeters m;
    corva_rig_meters(h.rig, &m);
    return m;
  }
};

using RigRuntimeThreadedMeters = Metered;

TEST_F(RigRuntimeThreadedMeters, LevelFallsAndHoldStays) {
  // This is the single block with sound, at full scale, which is 0 dB and sets the clip latch. The
  // later polls bring no new audio, so they show pure fall and hold.
  feed(h.rig, {1.0f, 0, 0, 0});
  h.poll(20.0);
  CorvaRigMeters m = meters();
  EXPECT_EQ(m.count, 4);
  EXPECT_FLOAT_EQ(m.peak, 1.0f);
  EXPECT_NEAR(db_of(m.pos[0]), 0.0f, 0.05f);
  EXPECT_EQ(m.clip[0], 1);
  EXPECT_EQ(m.pos[1], 0.0f);

  // The level falls 24 dB per second: 0.5 s after the peak it is at -12, and 1.6 s after it at
  // -38.4. The hold keeps 0 dB up to and including 1.5 s, then drops straight to the current
  // level.
  const struct {
    double t;
    float level_db;
    float hold_db;
  } steps[] = {
      {20.5, -12.0f, 0.0f},
      {21.0, -24.0f, 0.0f},
      {21.5, -36.0f, 0.0f},  // exactly 1.5 s: still held
      {21.6, -38.4f, -38.4f},  // past it: the hold follows the level
  };
  for (const auto& s : steps) {
    h.poll(s.t);
    m = meters();
    EXPECT_NEAR(db_of(m.pos[0]), s.level_db, 0.1f) << s.t;
    EXPECT_NEAR(db_of(m.hold_pos[0]), s.hold_db, 0.1f) << s.t;
  }
  // A long pause counts as one second of fall.
  h.poll(30.0);
  EXPECT_NEAR(db_of(meters().pos[0]), -62.4f, 0.05f);
  EXPECT_EQ(meters().clip[0], 1);  // latched
}

TEST_F(RigRuntimeThreadedMeters, ClipLatchesClearByInputOrAll) {
  // The targets are passed to the mixer so that the two live inputs reach the bus. Twenty blocks
  // of 64 frames are 1280 frames, about 27 ms at 48000 Hz, which gives the gains time to finish
  // their ramp.
  corva_rig_mixer_set_targets(corva_rig_mixer(h.rig), &h.rig->published_targets, h.rig->tag, 0.0f);
  for (int b = 0; b < 20; b++) feed(h.rig, {1.0f, 1.0f, 0, 0});  // past the ramp: the bus clips too
  h.poll(11.0);
  ASSERT_EQ(meters().clip[0], 1);
  ASSERT_EQ(meters().clip[1], 1);
  ASSERT_EQ(meters().bus_clip, 1);
  // Inputs are numbered 0 to 63, so both of these are out of range and must clear nothing. Only -1
  // stands for everything, and it is also what clears the bus latch; clearing one input leaves the
  // bus alone.
  for (int bad : {64, 100}) corva_rig_clear_clip(h.rig, bad);
  EXPECT_EQ(meters().clip[0], 1);
  corva_rig_clear_clip(h.rig, 1);
  EXPECT_EQ(meters().clip[0], 1);
  EXPECT_EQ(meters().clip[1], 0);
  EXPECT_EQ(meters().bus_clip, 1);
  corva_rig_clear_clip(h.rig, -1);
  EXPECT_EQ(meters().clip[0], 0);
  EXPECT_EQ(meters().bus_clip, 0);
}

TEST_F(RigRuntimeThreadedMeters, MutedInputSpokenIntoBecomesHot) {
  const float minus30 = std::pow(10.0f, -30.0f / 20.0f);
  auto hot = [&] {
    CorvaRigStatus s;
    corva_rig_status(h.rig, &s);
    return s.hot;
  };
  // Input 2 is muted in the fresh defaults.
  ASSERT_TRUE(h.played()->strips[2].muted);
  double t = 20.0;
  // The sound starts at 20.0 and is refreshed every 0.1 s, so the level never falls noticeably.
  // After 1.4 s the input is still cold, and the poll at 1.6 s finds it hot.
  for (; t < 21.45; t += 0.1) {
    feed(h.rig, {0, 0, minus30, 0});
    h.poll(t);
  }
  h.poll(21.4);
  EXPECT_EQ(hot(), -1);  // 1.4 s
  feed(h.rig, {0, 0, minus30, 0});
  h.poll(21.6);
  EXPECT_EQ(hot(), 2);  // 1.6 s

  // Silence: the level falls to -40 dB about 0.42 s later, and the input cools 0.5 s after that.
  h.poll(22.0);
  EXPECT_EQ(hot(), 2);
  h.poll(22.1);
  EXPECT_EQ(hot(), 2);
  h.poll(22.55);
  EXPECT_EQ(hot(), 2);
  h.poll(22.65);
  EXPECT_EQ(hot(), -1);
}

TEST_F(RigRuntimeThreadedMeters, HeardInputKeepsOthersCold) {
  const float minus30 = std::pow(10.0f, -30.0f / 20.0f);
  corva_rig_mixer_set_targets(corva_rig_mixer(h.rig), &h.rig->published_targets, h.rig->tag, 0.0f);
  // The muted input gets the same -30 dB that made it hot in the test above, and for 3 s, twice as
  // long as needed. The one difference is the live input at about -6 dB, which holds the watch
  // back.
  for (double t = 20.0; t < 23.0; t += 0.1) {
    for (int b = 0; b < 4; b++) feed(h.rig, {0.5f, 0, minus30, 0});  // input 1 is live and loud
    h.poll(t);
  }
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.hot, -1);
}

TEST_F(RigRuntimeThreadedMeters, StreamOfAnotherDeviceIsAMismatch) {
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.mismatch, 0);
  // The tag belongs to another device while the input count is right, so the tag alone has to
  // cause the mismatch. Two polls follow, yet the log line appears once: it is written when the
  // mismatch begins, not on each poll.
  corva_rig_mixer_configure(corva_rig_mixer(h.rig), 4, 0x1234u, nullptr, 48000.0);
  feed(h.rig, {0, 0, 0, 0});
  h.poll(11.0);
  h.poll(11.1);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.mismatch, 1);
  EXPECT_EQ(h.logged_count("doesn't match the rig bound for it"), 1);

  corva_rig_mixer_configure(corva_rig_mixer(h.rig), 2, corva_rig_key_tag("alsa:Meters"), nullptr, 48000.0);
  feed(h.rig, {0, 0});
  h.poll(11.2);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.mismatch, 1);  // right device, wrong input count
  EXPECT_EQ(s.inputs, 2);    // the stream's count

  corva_rig_mixer_configure(corva_rig_mixer(h.rig), 4, corva_rig_key_tag("alsa:Meters"), nullptr, 48000.0);
  feed(h.rig, {0, 0, 0, 0});
  h.poll(11.3);
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.mismatch, 0);
}

// --- events and names ----------------------------------------------------------------------------

TEST(RigRuntimeThreaded, ThirtyThirdEventDropsTheFirst) {
  RigHarness h;
  // The queue holds 32 events. Numbers 0 to 32 are pushed without reading, and the last one pushes
  // out number 0, so the newest events survive. A null text is stored as an empty string.
  for (int i = 0; i < 33; i++) corva_rig_push_ev(h.rig, kCorvaRigEvScene, i, 0, 0, i == 32 ? "last" : nullptr);
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 32u);
  EXPECT_EQ(ev.front().a, 1);
  EXPECT_EQ(ev.back().a, 32);
  EXPECT_STREQ(ev.back().text, "last");
  EXPECT_STREQ(ev.front().text, "");
}

TEST(RigRuntimeThreaded, ChannelNameFallsBackToDocumentThenDriver) {
  RigHarness h;
  EXPECT_STREQ(corva_rig_channel_name(h.rig, 0), "");  // unbound
  CorvaRigDevice d = make_device("alsa", "Names", 2);
  snprintf(d.channel_names[0], 64, "Drv 1");
  snprintf(d.channel_names[1], 64, "Drv 2");
  // The name lies beyond the device's two inputs but is still kept, and the case for input 5 below
  // relies on that.
  snprintf(d.channel_names[5], 64, "Drv 6");
  corva_rig_bind(h.rig, &d);
  EXPECT_STREQ(corva_rig_channel_name(h.rig, 1), "Drv 2");  // loading: the driver's
  ASSERT_TRUE(h.settle([&] { return h.state() == kCorvaRigEditable; }));
  // The names are written straight into the document, which has strips for inputs 0 and 1 only.
  // Each case then removes one source: label first, then the document's channel name, then the
  // driver's. An index outside 0 to 63 gives an empty string.
  CorvaRigDoc* doc = corva_rig_doc(h.rig);
  snprintf(doc->scenes[0].strips[0].label, 64, "Vocal");
  snprintf(doc->channelNames[1], 64, "Doc 2");
  snprintf(doc->channelNames[3], 64, "Doc 4");
  const struct {
    int input;
    const char* want;
  } cases[] = {
      {0, "Vocal"},  // the scene's label
      {1, "Doc 2"},  // no label: the document's channel name
      {3, "Doc 4"},  // beyond the scene's strips
      {5, "Drv 6"},  // nothing in the document: the driver's
      {7, ""},
      {64, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(corva_rig_channel_name(h.rig, c.input), c.want) << c.input;
}

TEST(RigRuntimeThreaded, NonFiniteNowKeepsThePreviousOne) {
  RigHarness h;
  h.poll(42.0);
  // The last argument is the wall time. Neither 0 nor a negative value is taken as a time; the rig
  // reads the system clock instead, which the last check confirms with a bound of about 22 years
  // after 2001.
  corva_rig_poll(h.rig, NAN, 0.0);
  EXPECT_EQ(h.rig->now, 42.0);
  corva_rig_poll(h.rig, INFINITY, -5.0);
  EXPECT_EQ(h.rig->now, 42.0);
  EXPECT_GT(h.rig->wall, 7.0e8);  // the system clock in seconds since 2001
}

// --- two processes, one rig ----------------------------------------------------------------------

constexpr int kPeerInputs = 8;
constexpr const char* kPeerKey = "alsa:Shared Desk";
// The parent changes gains on strips 0 to 3 and the peer changes pans on strips 4 to 7. No setting
// is touched by both, so both sets must survive whichever process saves first.
constexpr float kParentGain[4] = {0.11f, 0.22f, 0.33f, 0.44f};
constexpr float kPeerPan[4] = {-0.8f, -0.3f, 0.3f, 0.8f};

// A steady clock never jumps when the system time is set, so the waits and the save pacing
// measured with it can't be cut short or stretched.
double mono() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool has_parent_edits(const CorvaRigDoc* doc) {
  if (!doc) return false;
  for (int i = 0; i < 4; i++)
    if (doc->scenes[0].strips[i].gain != kParentGain[i]) return false;
  // The link between the first two inputs must be off as well. The parent clears it before setting
  // their gains, which are meant to differ: 0.11 and 0.22.
  return !doc->scenes[0].strips[0].link;
}

bool has_peer_edits(const CorvaRigDoc* doc) {
  if (!doc) return false;
  for (int i = 0; i < 4; i++)
    if (doc->scenes[0].strips[4 + i].pan != kPeerPan[i]) return false;
  return doc->scenes[0].strips[4].muted == 0 && doc->scenes[0].strips[6].muted == 0;
}

// Polls on the real clock until pred holds; the seconds it took, or -1 past the bound.
double poll_until(CorvaRig* rig, const std::function<bool()>& pred, double bound) {
  const double start = mono();
  // The rig is polled before each check, because answers from the store are taken in by the poll.
  // A condition that already holds still costs one poll and returns a value near 0, so success is
  // tested as at least 0.
  while (mono() - start < bound) {
    corva_rig_poll(rig, mono(), 0.0);
    if (pred()) return mono() - start;
    usleep(5000);
  }
  return -1.0;
}

// The peer half: runs only when the parent test starts this binary for it.
TEST(RigRuntimeThreadedPeer, EditsAlongsideParent) {
  const char* dir = getenv("HASK_RIG_PEER_DIR");
  // A normal run of the whole test binary comes through here too. Without the folder there is no
  // parent to wait for, so the test is skipped instead of timing out.
  if (!dir || !dir[0]) GTEST_SKIP() << "runs only as the peer of TwoProcessesEditOneRig";
  const std::string out_path = std::string(dir) + "/peer-result.txt";
  CorvaRigOptions o{};
  o.app = "peer";
  o.folder = dir;
  CorvaRig* rig = corva_rig_create(&o);
  ASSERT_NE(rig, nullptr);
  CorvaRigDevice d = make_device("alsa", "Shared Desk", kPeerInputs);
  corva_rig_bind(rig, &d);
  ASSERT_GE(poll_until(rig, [&] { return corva_rig_doc(rig) != nullptr; }, 10.0), 0.0);
  ASSERT_FALSE(has_parent_edits(corva_rig_doc(rig)));  // the parent waits for us before editing
  // Only the existence of this file counts, so it stays empty. It is made after the load, which
  // guarantees that the parent's edits come in as outside changes to a loaded document.
  FILE* ready = fopen((std::string(dir) + "/peer-ready").c_str(), "w");
  ASSERT_NE(ready, nullptr);
  fclose(ready);
  for (int i = 0; i < 4; i++) {
    corva_rig_set_pan(rig, 4 + i, kPeerPan[i]);
    if (i == 1) corva_rig_set_muted(rig, 4, 0);
    if (i == 2) corva_rig_set_muted(rig, 6, 0);
    // The condition never holds, so this is a pause of 30 ms that keeps polling. It is shorter
    // than the 0.15 s quiet time, so edits can still be pending when the other process saves.
    poll_until(rig, [] { return false; }, 0.03);
  }
  const double seen = poll_until(rig, [&] { return has_parent_edits(corva_rig_doc(rig)); }, 10.0);
  // Checked after the parent's edits have arrived, so it shows that merging them did not undo the
  // peer's own.
  const bool mine_kept = has_peer_edits(corva_rig_doc(rig));
  const bool flushed = corva_rig_flush(rig, 3000);
  corva_rig_destroy(rig);
  // The result is written before the checks below, so the parent can show what happened even when
  // they fail. The parent searches for this exact wording, so both sides must change together.
  FILE* f = fopen(out_path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "seen %.3f kept %d flushed %d\n", seen, mine_kept ? 1 : 0, flushed ? 1 : 0);
  fclose(f);
  EXPECT_GE(seen, 0.0) << "the parent's edits never arrived";
  EXPECT_TRUE(mine_kept);
  EXPECT_TRUE(flushed);
}

TEST(RigRuntimeThreaded, TwoProcessesEditOneRig) {
  rigtest::TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  CorvaRigOptions o{};
  o.app = "parent";
  o.folder = folder.path.c_str();
  // The rig is created directly and polled with the real clock, since two processes can't share a
  // clock that a test sets by hand.
  CorvaRig* rig = corva_rig_create(&o);
  ASSERT_NE(rig, nullptr);
  CorvaRigDevice d = make_device("alsa", "Shared Desk", kPeerInputs);
  corva_rig_bind(rig, &d);
  ASSERT_GE(poll_until(rig, [&] { return corva_rig_doc(rig) != nullptr; }, 10.0), 0.0);

  const std::string filter = "--gtest_filter=RigRuntimeThreadedPeer.EditsAlongsideParent";
  const std::string env_dir = "HASK_RIG_PEER_DIR=" + folder.path;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++) {
    // An inherited copy of the variable is left out, so the peer sees exactly one, with this
    // test's folder. 18 is the length of the name with its equals sign.
    if (strncmp(*e, "HASK_RIG_PEER_DIR=", 18) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(env_dir);
  std::vector<char*> envp;
  // The pointers are taken once env_text is complete, because adding strings could move the
  // earlier ones. The list must end with a null pointer, as posix_spawn has no other way to find
  // its end.
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The argument list takes non-const pointers, so the path is held in a writable array. On Linux
  // it leads to the running binary, which lets the test start itself without knowing where it was
  // installed.
  char self[] = "/proc/self/exe";
  std::string filter_arg = filter;
  char* argv[] = {self, filter_arg.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

  // Both edit at once: we start when the peer has loaded and starts its own edits.
  const std::string ready = folder.path + "/peer-ready";
  // Starting to edit before the peer is ready could put the parent's edits into the file the peer
  // loads first, and the peer checks that this has not happened.
  ASSERT_GE(poll_until(rig, [&] { return access(ready.c_str(), F_OK) == 0; }, 20.0), 0.0);
  corva_rig_set_link(rig, 0, 0);
  for (int i = 0; i < 4; i++) {
    corva_rig_set_gain(rig, i, kParentGain[i]);
    poll_until(rig, [] { return false; }, 0.03);
  }
  const double seen = poll_until(rig, [&] { return has_peer_edits(corva_rig_doc(rig)); }, 10.0);
  EXPECT_GE(seen, 0.0) << "the peer's edits never arrived";
  EXPECT_TRUE(has_parent_edits(corva_rig_doc(rig)));  // ours survived the merge

  // Keep polling so the peer sees our saves land while it waits.
  int status = 0;
  pid_t done = 0;
  const double start = mono();
  // With WNOHANG the call returns 0 while the peer is still running, so the loop can poll between
  // checks. It ends when the peer exits or after 30 s.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && mono() - start < 30.0) {
    corva_rig_poll(rig, mono(), 0.0);
    usleep(5000);
  }
  if (done == 0) {
    // The kill is followed by a blocking wait, which collects the ended process so that it doesn't
    // remain as a zombie. FAIL then leaves the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the peer did not finish";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;
  std::string result;
  ASSERT_TRUE(rigtest::read_file(folder.path + "/peer-result.txt", &result));
  EXPECT_NE(result.find("kept 1 flushed 1"), std::string::npos) << result;
  // Starts at -1 so that a result without a readable number fails the check below in the same way
  // as a peer that saw nothing.
  double peer_seen = -1.0;
  sscanf(result.c_str(), "seen %lf", &peer_seen);
  EXPECT_GE(peer_seen, 0.0) << result;

  // The rig is flushed before it is destroyed, and the file is read after that, so the comparison
  // below sees the final merged state and not one with edits still waiting.
  EXPECT_TRUE(corva_rig_flush(rig, 3000));
  corva_rig_destroy(rig);

  // The file decodes cleanly and holds both sets of edits.
  CorvaRigDoc* disk = corva_rig_doc_new();
  EXPECT_EQ(rigtest::decode_file(rigtest::rig_path(folder.path, kPeerKey), disk), CORVA_RIG_DECODED);
  EXPECT_TRUE(has_parent_edits(disk));
  EXPECT_TRUE(has_peer_edits(disk));
  corva_rig_doc_free(disk);
  printf("peer saw the parent's edits after %.2f s, the parent the peer's after %.2f s\n", peer_seen, seen);
}

}  // namespace
