// Tests of the rig edits: linked pairs, limits and refusals, marking only real changes, scene choice
// and copies with their events and pick times, glyph rules, and edits refused while loading and on
// read-only files. Test thread (the runtime's store runs its own thread behind it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "corva_rig.h"
#include "corva_rig_mix.h"
#include "rig_fixture.h"

namespace {

using rigtest::make_device;
using rigtest::RigHarness;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A loaded, editable rig of `inputs` inputs on the fresh defaults (inputs 0-1 linked, the rest muted).
struct Editable : ::testing::Test {
  RigHarness h;
  // Polling at 10.0 sets the clock that later checks rely on: last_edit becomes 10.0 and document
  // times become kWall + 10.0. The ASSERTs return from load only, but a failure during SetUp still
  // keeps the test body from running.
  void load(int inputs) {
    h.poll(10.0);
    ASSERT_TRUE(h.bind_and_load(make_device("alsa", "Edit Desk", inputs)));
    ASSERT_EQ(h.state(), kCorvaRigEditable);
    // Drains the events of the load, so a test that counts events sees only those of its own
    // edits.
    h.events();
  }
  void SetUp() override { load(4); }
  CorvaRigDoc* doc() { return corva_rig_doc(h.rig); }
  // A reference to the live marks, so tests can both read them after an edit and clear them
  // between steps.
  CorvaRigDirty& dirty() { return h.rig->current.dirty; }
};

using RigEditThreaded = Editable;

TEST_F(RigEditThreaded, EditsOfALinkedPairLandOnItsHead) {
  ASSERT_TRUE(doc()->scenes[0].strips[0].link);
  // Taken by value before the edits, so the memcmp below can show that not one byte of the partner
  // strip moved, though every edit names input 1.
  const CorvaRigStrip partner = doc()->scenes[0].strips[1];
  corva_rig_set_gain(h.rig, 1, 0.5f);
  corva_rig_set_pan(h.rig, 1, 0.25f);
  corva_rig_set_muted(h.rig, 1, 1);
  const CorvaRigStrip& head = doc()->scenes[0].strips[0];
  EXPECT_EQ(head.gain, 0.5f);
  EXPECT_EQ(head.pan, 0.25f);
  EXPECT_EQ(head.muted, 1);
  EXPECT_EQ(memcmp(&doc()->scenes[0].strips[1], &partner, sizeof partner), 0);
  // Exact equality, not a mask: the three edits may set their own bits and no others.
  EXPECT_EQ(dirty().strip[0][0], kCorvaRigDirtyGain | kCorvaRigDirtyPan | kCorvaRigDirtyMuted);
  EXPECT_EQ(dirty().strip[0][1], 0);
  EXPECT_TRUE(dirty().anything);
  EXPECT_STREQ(doc()->scenes[0].author, "alpha");
  EXPECT_EQ(doc()->scenes[0].updatedAt, RigHarness::kWall + 10.0);

  // The mixer now plays the muted pair: nothing is live.
  CorvaRigStatus s;
  corva_rig_status(h.rig, &s);
  EXPECT_EQ(s.live, 0);
  EXPECT_EQ(s.all_muted, 1);
  // Muting acts on the published target only; the document still holds the head's gain of 0.5, as
  // checked above.
  EXPECT_EQ(h.rig->published_targets.left[0], 0.0f);
}

TEST_F(RigEditThreaded, LinkNeedsAnEvenInputWithAPartner) {
  corva_rig_set_link(h.rig, 0, 0);
  EXPECT_EQ(doc()->scenes[0].strips[0].link, 0);
  EXPECT_EQ(dirty().strip[0][0], kCorvaRigDirtyLink);
  // Input 2 is even and input 3 exists among the four, so this link is accepted.
  corva_rig_set_link(h.rig, 2, 1);
  EXPECT_EQ(doc()->scenes[0].strips[2].link, 1);

  const CorvaRigScene before = doc()->scenes[0];
  // 1 and 3 are odd, -2 is even but negative, and 4 and 64 are even but past the last input, 3.
  // Comparing the whole scene also catches a refused edit that still stamps an author or a time.
  for (int input : {1, 3, -2, 4, 64}) corva_rig_set_link(h.rig, input, 1);
  EXPECT_EQ(memcmp(&doc()->scenes[0], &before, sizeof before), 0);
}

TEST_F(RigEditThreaded, LastInputOfAnOddCountCannotLink) {
  // Replaces the four-input rig from SetUp. With three inputs, input 2 is even but its partner
  // would be input 3, which does not exist.
  load(3);
  const CorvaRigScene before = doc()->scenes[0];
  corva_rig_set_link(h.rig, 2, 1);
  EXPECT_EQ(memcmp(&doc()->scenes[0], &before, sizeof before), 0);
  EXPECT_FALSE(dirty().anything);
}

TEST_F(RigEditThreaded, SameValueTwiceMarksOnce) {
  corva_rig_set_gain(h.rig, 2, 0.5f);
  // last_edit runs on the poll clock, without the kWall offset that updatedAt carries.
  EXPECT_EQ(h.rig->current.last_edit, 10.0);
  const CorvaRigTargets published = h.rig->published_targets;
  // Moving the clock to 10.1 makes a wrongly renewed last_edit visible, since it would no longer
  // equal 10.0.
  h.poll(10.1);  // too soon to save
  // Drops the marks of the first edit, so anything set afterwards comes from the repeated values.
  corva_rig_dirty_clear(&dirty());
  corva_rig_set_gain(h.rig, 2, 0.5f);
  corva_rig_set_muted(h.rig, 2, doc()->scenes[0].strips[2].muted);
  corva_rig_set_trim(h.rig, doc()->scenes[0].masterGain);
  EXPECT_FALSE(dirty().anything);
  EXPECT_EQ(h.rig->current.last_edit, 10.0);
  EXPECT_TRUE(corva_rig_targets_equal(&published, &h.rig->published_targets));
}

TEST_F(RigEditThreaded, ValuesAreLimitedAndNaNRefused) {
  // The cases run in order on one rig and build on each other. "gain NaN" expects 0 because "gain
  // -1" left it there, and "pan NaN" expects the 1 left by "pan 2". The upper limit 3.9810717 is
  // 10^(12/20), or +12 dB: a nudge of +40 dB from about 2 would give about 200 and stops at that
  // limit.
  const struct {
    const char* what;
    std::function<void()> edit;
    std::function<float()> read;
    float want;
  } cases[] = {
      {"gain 10", [&] { corva_rig_set_gain(h.rig, 2, 10.0f); }, [&] { return doc()->scenes[0].strips[2].gain; },
       3.9810717f},
      {"gain -1", [&] { corva_rig_set_gain(h.rig, 2, -1.0f); }, [&] { return doc()->scenes[0].strips[2].gain; },
       0.0f},
      {"gain NaN", [&] { corva_rig_set_gain(h.rig, 2, kNaN); }, [&] { return doc()->scenes[0].strips[2].gain; },
       0.0f},
      {"gain inf", [&] { corva_rig_set_gain(h.rig, 2, INFINITY); },
       [&] { return doc()->scenes[0].strips[2].gain; }, 3.9810717f},
      {"pan -3", [&] { corva_rig_set_pan(h.rig, 2, -3.0f); }, [&] { return doc()->scenes[0].strips[2].pan; }, -1.0f},
      {"pan 2", [&] { corva_rig_set_pan(h.rig, 2, 2.0f); }, [&] { return doc()->scenes[0].strips[2].pan; }, 1.0f},
      {"pan NaN", [&] { corva_rig_set_pan(h.rig, 2, kNaN); }, [&] { return doc()->scenes[0].strips[2].pan; }, 1.0f},
      {"trim 10", [&] { corva_rig_set_trim(h.rig, 10.0f); }, [&] { return doc()->scenes[0].masterGain; },
       3.9810717f},
      {"trim NaN", [&] { corva_rig_set_trim(h.rig, kNaN); }, [&] { return doc()->scenes[0].masterGain; },
       3.9810717f},
      {"trim -2", [&] { corva_rig_set_trim(h.rig, -2.0f); }, [&] { return doc()->scenes[0].masterGain; }, 0.0f},
      {"gain 1", [&] { corva_rig_set_gain(h.rig, 3, 1.0f); }, [&] { return doc()->scenes[0].strips[3].gain; },
       1.0f},
      {"gain nudge +6", [&] { corva_rig_nudge_db(h.rig, 3, 6.0f); },
       [&] { return doc()->scenes[0].strips[3].gain; }, corva_rig_gain_nudge_db(1.0f, 6.0f)},
      {"gain nudge past the top", [&] { corva_rig_nudge_db(h.rig, 3, 40.0f); },
       [&] { return doc()->scenes[0].strips[3].gain; }, 3.9810717f},
      {"trim nudge", [&] { corva_rig_trim_nudge_db(h.rig, -100.0f); }, [&] { return doc()->scenes[0].masterGain; },
       0.0f},
  };
  for (const auto& c : cases) {
    c.edit();
    EXPECT_EQ(c.read(), c.want) << c.what;
  }
  // Trim belongs to the scene, not to a strip, so its mark is in the scene's flags.
  EXPECT_TRUE(dirty().scene[0] & kCorvaRigDirtyMasterGain);
  // Inputs out of the document's reach change nothing.
  const CorvaRigScene before = doc()->scenes[0];
  for (int input : {-1, 4, 64, 1000}) corva_rig_set_gain(h.rig, input, 0.5f);
  EXPECT_EQ(memcmp(&doc()->scenes[0], &before, sizeof before), 0);
}

TEST_F(RigEditThreaded, SelectingAFreshSceneCopiesThePlayedOne) {
  // The gain and the unmute set input 2 apart from the defaults, so the checks on scene 1 can tell
  // a copy from an untouched scene.
  corva_rig_set_gain(h.rig, 2, 0.5f);
  corva_rig_set_muted(h.rig, 2, 0);
  ASSERT_TRUE(doc()->scenes[1].fresh);
  const double first_pick_floor = RigHarness::kWall + 10.0;

  corva_rig_select_scene(h.rig, 1);
  const CorvaRigScene& s1 = doc()->scenes[1];
  EXPECT_EQ(s1.fresh, 0);
  EXPECT_EQ(s1.strips[2].gain, 0.5f);
  EXPECT_EQ(s1.strips[2].muted, 0);
  // Both bits of 0x88 must be set; other scene bits are allowed here.
  EXPECT_EQ(dirty().scene[1] & 0x88, 0x88);
  EXPECT_TRUE(dirty().active_scene);
  EXPECT_TRUE(h.rig->current.urgent);
  EXPECT_STREQ(s1.author, "alpha");
  // The pick is also stored under the user's name, so the document can answer which scene "alpha"
  // chose.
  EXPECT_EQ(corva_rig_doc_scene_for(doc(), "alpha"), 1);
  EXPECT_GE(h.rig->scene_at, first_pick_floor);
  CorvaRigStatus st;
  corva_rig_status(h.rig, &st);
  EXPECT_EQ(st.scene, 1);
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvScene);
  EXPECT_EQ(ev[0].a, 1);
  EXPECT_EQ(ev[0].b, 1);
  // c tells whether the mix changed with the scene: 0 here, 1 after the scenes differ below.
  EXPECT_EQ(ev[0].c, 0);  // the copy mixes the same

  // Selecting the played scene again does nothing.
  corva_rig_select_scene(h.rig, 1);
  EXPECT_TRUE(h.events().empty());

  // Back to scene 0 after changing scene 1: the mix changes; pick times keep rising at one wall time.
  const double pick = h.rig->scene_at;
  corva_rig_set_gain(h.rig, 2, 1.5f);
  corva_rig_select_scene(h.rig, 0);
  // No poll runs between the picks, so the wall time stands still and the second pick must be
  // pushed on by at least 0.001. The 1e-9 allows for floating-point rounding.
  EXPECT_GE(h.rig->scene_at, pick + 0.001 - 1e-9);
  ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].a, 0);
  EXPECT_EQ(ev[0].c, 1);
  // Scene 0 is not fresh, so returning to it copies nothing: it keeps 0.5 while scene 1 holds 1.5.
  EXPECT_EQ(doc()->scenes[0].strips[2].gain, 0.5f);
  for (int bad : {-1, 4}) corva_rig_select_scene(h.rig, bad);
  EXPECT_TRUE(h.events().empty());
}

TEST_F(RigEditThreaded, CopyingAScene) {
  // 0.5 differs from the default trim of 1.0, which makes the copy in scene 2 recognisable.
  corva_rig_set_trim(h.rig, 0.5f);
  corva_rig_copy_scene(h.rig, 0, 2);  // onto another scene: plays it
  EXPECT_EQ(doc()->scenes[2].masterGain, 0.5f);
  EXPECT_EQ(dirty().scene[2] & 0x88, 0x88);
  auto ev = h.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kCorvaRigEvScene);
  EXPECT_EQ(ev[0].a, 2);
  EXPECT_EQ(ev[0].b, 1);
  EXPECT_EQ(h.rig->scene, 2);

  // Onto the played scene: only the mix follows.
  corva_rig_set_trim(h.rig, 0.25f);
  // The trim of 0.25 went to scene 2, now the played one. Copying scene 3 over it brings back 1.0,
  // and the published master must follow although no scene event is sent.
  corva_rig_copy_scene(h.rig, 3, 2);  // scene 3 still holds the defaults
  EXPECT_EQ(doc()->scenes[2].masterGain, 1.0f);
  EXPECT_EQ(h.rig->scene, 2);
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.rig->published_targets.master, 1.0f);

  const CorvaRigDoc before = *doc();
  for (auto [from, to] : {std::pair{1, 1}, {0, 4}, {4, 0}, {-1, 2}}) corva_rig_copy_scene(h.rig, from, to);
  EXPECT_EQ(memcmp(doc()->scenes, before.scenes, sizeof before.scenes), 0);
}

TEST_F(RigEditThreaded, GlyphTakesOneCharacter) {
  const struct {
    const char* text;
    const char* want;  // null: refused
  } cases[] = {
      {"AB", "A"},
      {"\xC3\xA9!", "\xC3\xA9"},
      {"\xF0\x9F\x8E\xB8x", "\xF0\x9F\x8E\xB8"},  // four bytes
      {"\xEF\xB8\x8F", nullptr},                  // U+FE0F
      {"\xEF\xB8\x8E", nullptr},                  // U+FE0E
      {"\x01Z", nullptr},
      {"\xFF", nullptr},  // invalid: becomes U+FFFD
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // The "?" placeholder shows a refusal, since a refused text must leave it in place. Marks and
    // urgent are reset too, so each case is judged alone.
    snprintf(doc()->scenes[3].glyph, sizeof doc()->scenes[3].glyph, "%s", "?");
    corva_rig_dirty_clear(&dirty());
    h.rig->current.urgent = 0;
    corva_rig_set_scene_glyph(h.rig, 3, c.text);
    EXPECT_STREQ(doc()->scenes[3].glyph, c.want ? c.want : "?") << c.text;
    EXPECT_EQ(dirty().scene[3], c.want ? kCorvaRigDirtyGlyph : 0) << c.text;
    EXPECT_EQ(h.rig->current.urgent, c.want ? 1 : 0) << c.text;
  }
  EXPECT_EQ(doc()->scenes[3].fresh, 1);  // a glyph leaves a fresh scene fresh
  // A null text and a scene past the last one, 3: these calls only have to return.
  corva_rig_set_scene_glyph(h.rig, 3, nullptr);
  corva_rig_set_scene_glyph(h.rig, 4, "A");
}

TEST_F(RigEditThreaded, EditingAFreshSceneClearsItsFreshFlag) {
  corva_rig_select_scene(h.rig, 3);  // copies scene 0 and is no longer fresh
  corva_rig_dirty_clear(&dirty());
  // Set by hand to get a played scene that is still fresh, a state that selecting does not leave
  // behind.
  doc()->scenes[3].fresh = 1;
  corva_rig_set_pan(h.rig, 2, 0.5f);
  EXPECT_EQ(doc()->scenes[3].fresh, 0);
  // One edit leaves two marks: the cleared flag on the scene and the pan on strip 2.
  EXPECT_EQ(dirty().scene[3], kCorvaRigDirtyFresh);
  EXPECT_EQ(dirty().strip[3][2], kCorvaRigDirtyPan);
}

// Every edit, for the refusal tests.
void every_edit(CorvaRig* rig) {
  // A new edit function must be added here to be covered by the refusal tests. The values would
  // change an editable rig: input 2 starts muted, inputs 0-1 start linked, and trim starts at 1.0.
  corva_rig_set_gain(rig, 2, 0.5f);
  corva_rig_nudge_db(rig, 2, 3.0f);
  corva_rig_set_pan(rig, 2, 0.5f);
  corva_rig_set_muted(rig, 2, 0);
  corva_rig_set_link(rig, 0, 0);
  corva_rig_set_trim(rig, 0.5f);
  corva_rig_trim_nudge_db(rig, 3.0f);
  corva_rig_select_scene(rig, 1);
  corva_rig_copy_scene(rig, 0, 2);
  corva_rig_set_scene_glyph(rig, 0, "Z");
}

TEST(RigEditRefused, WithoutARig) { every_edit(nullptr); }

TEST(RigEditThreadedRefused, WhileLoadingAndWhenReadOnly) {
  RigHarness h;
  // Loading: an unreadable file keeps the rig loading.
  const std::string broken = rigtest::rig_path(h.folder.path, "alsa:Slow");
  // A directory stands where the rig's file is expected, so reading it fails whatever the
  // permissions of the user running the test.
  ASSERT_EQ(mkdir(broken.c_str(), 0755), 0);
  h.poll(10.0);
  const CorvaRigDevice slow = make_device("alsa", "Slow", 4);
  // Plain bind, as bind_and_load would wait for a load that cannot succeed here.
  corva_rig_bind(h.rig, &slow);
  every_edit(h.rig);
  // The edits are tried both before and after this point: first with the load just requested, then
  // with the attempt over and the state still loading.
  ASSERT_TRUE(h.settle([&] { return h.rig->load_ticket == 0; }));
  EXPECT_EQ(h.state(), kCorvaRigLoading);
  every_edit(h.rig);
  EXPECT_TRUE(h.events().empty());
  EXPECT_FALSE(h.rig->current.dirty.anything);

  // Read only: a file written by a newer format.
  CorvaRigDoc* newer = corva_rig_doc_new();
  // The key "alsa:Newer" must match the device bound below, or the rig would not find this file.
  corva_rig_doc_init(newer, "alsa:Newer", "alsa", "Newer", 4, nullptr, 1.0, "later");
  newer->version = 2;
  ASSERT_TRUE(rigtest::write_doc(rigtest::rig_path(h.folder.path, "alsa:Newer"), newer));
  corva_rig_doc_free(newer);
  ASSERT_TRUE(h.bind_and_load(make_device("alsa", "Newer", 4)));
  ASSERT_EQ(h.state(), kCorvaRigReadOnly);
  h.events();
  // The reference is copied after loading and before the edits, so it holds what the rig really
  // loaded. This test owns it and frees it at the end.
  CorvaRigDoc* before = corva_rig_doc_new();
  ASSERT_TRUE(corva_rig_doc_copy(before, corva_rig_doc(h.rig)));
  every_edit(h.rig);
  EXPECT_EQ(memcmp(before->scenes, corva_rig_doc(h.rig)->scenes, sizeof before->scenes), 0);
  // Selecting scene 1 must be refused as well, so the played scene stays the one the file names.
  EXPECT_EQ(h.rig->scene, before->activeScene);
  EXPECT_TRUE(h.events().empty());
  EXPECT_FALSE(h.rig->current.dirty.anything);
  corva_rig_doc_free(before);
}

}  // namespace
