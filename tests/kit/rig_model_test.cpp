// Tests of the rig document: the first fill for a device, growing strips, deep copies of the kept
// texts, the repair of every field, the per-application scene slots, copying a scene's mix, and
// the pair, row and live-input rules. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "corva_rig_model.h"

namespace {

// NaN compares unequal to everything, itself included, so a repair made only of "below the
// minimum" and "above the maximum" tests would let it through. The cases below therefore expect a
// fixed fallback value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

// Each of these four is one code point that takes three bytes in UTF-8. A symbol plus a selector,
// or two symbols, is six bytes and still fits the 8-byte glyph cell with a terminator, so the
// repair cannot rely on length alone.
const char kYinYang[] = "\u262F";
const char kHotSprings[] = "\u2668";
const char kVs16[] = "\uFE0F";
const char kVs15[] = "\uFE0E";

// Every test starts from a document filled for an 8-input alsa device: four scenes of 8 strips,
// strip 0 heading a pair, strips 2 to 7 muted. Tests that loop over cases call init again, so that
// one case cannot leak into the next.
class RigDoc : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but not TearDown, which then frees a null pointer.
  // ResetState covers that the free function accepts one.
  void SetUp() override {
    doc = corva_rig_doc_new();
    ASSERT_NE(doc, nullptr);
    corva_rig_doc_init(doc, "alsa:hw:CARD=PCH,DEV=0", "alsa", "PCH", 8, nullptr, 100.0, "hask");
  }
  // Frees whatever the member points to at the end, so a test that frees the document itself must
  // put a new one in its place or it would be freed twice.
  void TearDown() override { corva_rig_doc_free(doc); }
  CorvaRigDoc* doc = nullptr;
};

// ---------------------------------------------------------------------------------------------
// New documents and the first fill
// ---------------------------------------------------------------------------------------------

TEST(RigDocNew, ResetState) {
  CorvaRigDoc* doc = corva_rig_doc_new();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->version, 1);
  EXPECT_EQ(doc->channels, 0);
  for (int i = 0; i < kCorvaRigScenes; i++) {
    // Names count from 1 while the index counts from 0: scenes[0] is "scene 1".
    EXPECT_EQ(doc->scenes[i].name, "scene " + std::to_string(i + 1));
    EXPECT_STREQ(doc->scenes[i].glyph, CORVA_RIG_SCENE_GLYPHS[i]);
    EXPECT_EQ(doc->scenes[i].masterGain, 1.0f);
    EXPECT_EQ(doc->scenes[i].strip_count, 0);
  }
  corva_rig_doc_free(doc);
  // The null calls have no result to check; they pass by returning.
  corva_rig_doc_free(nullptr);
  corva_rig_doc_free_extras(nullptr);
}

TEST(RigDocInit, StripsPerApiAndInputs) {
  struct Case {
    const char* api;
    int inputs;
    int channels;
    bool link0;  // strip 0 heads a stereo pair
    int first_muted;  // strips from here on are muted
  };
  // Zero or negative inputs still give one strip, and 99 is cut to 64. The pair default needs two
  // inputs and depends on the api: alsa and coreaudio link strip 0, asio does not. Muting from
  // strip 2 on holds for all of them.
  const Case cases[] = {
      {"alsa", 0, 1, false, 2},      {"alsa", -3, 1, false, 2},   {"alsa", 1, 1, false, 2},
      {"asio", 2, 2, false, 2},      {"coreaudio", 8, 8, true, 2}, {"alsa", 2, 2, true, 2},
      {"asio", 8, 8, false, 2},      {"alsa", 99, 64, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + std::to_string(c.inputs));
    CorvaRigDoc* doc = corva_rig_doc_new();
    corva_rig_doc_init(doc, "k", c.api, "dev", c.inputs, nullptr, 5.0, "hask");
    EXPECT_EQ(doc->channels, c.channels);
    for (int s = 0; s < kCorvaRigScenes; s++) {
      const CorvaRigScene& scene = doc->scenes[s];
      ASSERT_EQ(scene.strip_count, c.channels);
      // Only scene 0 counts as in use after the first fill. The comparison is with a bool, so the
      // flag must be exactly 0 or 1.
      EXPECT_EQ(scene.fresh, s != 0);
      EXPECT_EQ(scene.updatedAt, 5.0);
      EXPECT_STREQ(scene.author, "hask");
      for (int j = 0; j < c.channels; j++) {
        EXPECT_EQ(scene.strips[j].link, c.link0 && j == 0) << j;
        EXPECT_EQ(scene.strips[j].muted, j >= c.first_muted) << j;
        EXPECT_EQ(scene.strips[j].gain, 1.0f);
        EXPECT_EQ(scene.strips[j].pan, 0.0f);
        EXPECT_EQ(strlen(scene.strips[j].id), 36u);
      }
    }
    // Ties the two functions together: whatever init clamps or fills in must already satisfy the
    // rules of the repair, or a new document would be reported as changed at once.
    EXPECT_FALSE(corva_rig_doc_sanitize(doc)) << "a fresh document needs no repair";
    corva_rig_doc_free(doc);
  }
}

TEST(RigDocInit, TextsTimesAndChannelNames) {
  char names[kCorvaRigStrips][64] = {};
  strcpy(names[0], "In 1");
  strcpy(names[2], "In 3");
  // The fill below passes 3 inputs, so cell 3 lies past them and must stay empty in the document
  // even though the caller's array has text there.
  strcpy(names[3], "not copied");
  memset(names[1], 'n', sizeof names[1]);  // a full cell without a terminator
  CorvaRigDoc* doc = corva_rig_doc_new();
  // Kept texts are owned by the document and released with free, hence strdup and not a literal.
  // Without the release in init this text would leak.
  doc->extras = strdup("\"old\":1");  // init resets, so kept texts of a previous file go
  // One call with every awkward argument: a null key, api and author become empty strings, the
  // byte FF, which is never valid UTF-8, becomes the three-byte replacement character, and the NaN
  // time becomes 0.
  corva_rig_doc_init(doc, nullptr, nullptr, "Mic \xFF", 3, names, kNaND, nullptr);
  EXPECT_STREQ(doc->key, "");
  EXPECT_STREQ(doc->api, "");
  EXPECT_STREQ(doc->name, "Mic \xEF\xBF\xBD");
  EXPECT_EQ(doc->extras, nullptr);
  EXPECT_STREQ(doc->channelNames[0], "In 1");
  // The source cell has 64 letters and no end. The copy must stop at the cell's size and not run
  // on into the next name, which leaves 63 letters and a terminator.
  EXPECT_EQ(strlen(doc->channelNames[1]), 63u);
  EXPECT_STREQ(doc->channelNames[2], "In 3");
  EXPECT_STREQ(doc->channelNames[3], "");
  // A set drops duplicates, so its size reveals an id used twice. Scenes and strips share one set,
  // so a scene may not have the id of a strip either: 4 + 4 * 3 = 16.
  std::set<std::string> ids;
  for (const CorvaRigScene& scene : doc->scenes) {
    EXPECT_EQ(scene.updatedAt, 0.0);
    EXPECT_STREQ(scene.author, "");
    ids.insert(scene.id);
    for (int j = 0; j < scene.strip_count; j++) ids.insert(scene.strips[j].id);
  }
  EXPECT_EQ(ids.size(), 4u + 4u * 3u) << "every scene and strip has an id of its own";
  corva_rig_doc_free(doc);
}

// ---------------------------------------------------------------------------------------------
// Growing strips
// ---------------------------------------------------------------------------------------------

TEST(RigDocEnsureStrips, GrowsShortScenesOnly) {
  struct Case {
    const char* name;
    const char* api;
    // Counts before the call. They may be damaged, such as -1 or 70, because growing has to cope
    // with a document that was not repaired first.
    int counts[kCorvaRigScenes];
    int inputs;
    bool grew;
    int want[kCorvaRigScenes];
  };
  // With 4 inputs, the counts 0, 2 and -1 grow to 4 and 8 stays, since strips are never removed
  // here. 100 inputs are cut to 64, and a count of 70 is left for the repair to fix. Unlike the
  // first fill, no inputs add no strip.
  const Case cases[] = {
      {"mixed", "alsa", {0, 2, 8, -1}, 4, true, {4, 4, 8, 4}},
      {"nothing short", "alsa", {4, 4, 4, 4}, 4, false, {4, 4, 4, 4}},
      {"past the limit", "alsa", {70, 1, 1, 1}, 100, true, {70, 64, 64, 64}},
      {"no inputs", "alsa", {0, 0, 0, 0}, -5, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaRigDoc* doc = corva_rig_doc_new();
    // The document was only created, not filled, so the api is set by hand; the default for a pair
    // is chosen from it.
    strcpy(doc->api, c.api);
    for (int s = 0; s < kCorvaRigScenes; s++) {
      doc->scenes[s].strip_count = c.counts[s];
      // Fills all strips, also those past the count. A strip that joins must be reset to its
      // defaults, so finding 0.5 in one afterwards would mean that old contents had come back to
      // life.
      for (int j = 0; j < kCorvaRigStrips; j++) doc->scenes[s].strips[j].gain = 0.5f;  // "user" values
    }
    EXPECT_EQ(corva_rig_doc_ensure_strips(doc, c.inputs), c.grew);
    for (int s = 0; s < kCorvaRigScenes; s++) {
      EXPECT_EQ(doc->scenes[s].strip_count, c.want[s]) << s;
      // Strips that existed before the call, with the damaged count brought into range: -1 gives 0
      // and 70 gives 64.
      const int kept = std::max(0, std::min(c.counts[s], 64));
      // The wanted count can be 70, more than the array holds, so reading is limited to the array.
      const int shown = std::min(c.want[s], kCorvaRigStrips);
      // Strips below the old count keep the user's 0.5 and the ones from there on have the default
      // 1.0. For the count 2 grown to 4, that is strips 0 and 1 against 2 and 3.
      for (int j = 0; j < std::min(kept, shown); j++) EXPECT_EQ(doc->scenes[s].strips[j].gain, 0.5f) << j;
      for (int j = kept; j < shown; j++) EXPECT_EQ(doc->scenes[s].strips[j].gain, 1.0f) << j;
    }
    corva_rig_doc_free(doc);
  }
}

TEST(RigDocEnsureStrips, PairDefaultOnlyForAnEmptyScene) {
  struct Case {
    const char* api;
    int from;
    bool link0;
  };
  // In the third case strip 0 already exists, so it belongs to the user. Linking it to the new
  // strip 1 would change how an existing strip sounds.
  const Case cases[] = {{"alsa", 0, true}, {"asio", 0, false}, {"alsa", 1, false}};
  for (const Case& c : cases) {
    CorvaRigDoc* doc = corva_rig_doc_new();
    strcpy(doc->api, c.api);
    for (CorvaRigScene& s : doc->scenes) s.strip_count = c.from;
    corva_rig_doc_ensure_strips(doc, 4);
    const CorvaRigScene& s = doc->scenes[0];
    EXPECT_EQ(s.strips[0].link, c.link0) << c.api << " from " << c.from;
    EXPECT_FALSE(s.strips[1].muted);
    // Muting goes by the strip's position, not by how many were added: growing from 1 to 4 adds
    // strips 1, 2 and 3, and only 2 and 3 are muted.
    EXPECT_TRUE(s.strips[2].muted);
    EXPECT_TRUE(s.strips[3].muted);
    EXPECT_EQ(strlen(s.strips[3].id), 36u);
    corva_rig_doc_free(doc);
  }
}

// ---------------------------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------------------------

TEST_F(RigDoc, CopyDuplicatesEveryKeptText) {
  // One kept text at each level that can own one: document, device, unknown scenes, scene,
  // channels of a scene, and strip. A level missed by the copy would either lose its text or share
  // the pointer.
  doc->extras = strdup("\"x\":1");
  doc->device_extras = strdup("\"d\":2");
  doc->extra_scenes = strdup("{}");
  doc->scenes[1].extras = strdup("\"s\":3");
  doc->scenes[2].extra_channels = strdup("{\"kind\":{}}");
  doc->scenes[3].strips[5].extras = strdup("\"c\":4");
  doc->scenes[0].strips[63].extras = strdup("\"beyond the count\":5");  // still owned, still copied
  doc->scenes[0].strips[1].gain = 0.25f;

  CorvaRigDoc* dst = corva_rig_doc_new();
  dst->extras = strdup("\"stale\":0");  // freed by the copy (the leak checker would see it)
  ASSERT_TRUE(corva_rig_doc_copy(dst, doc));
  // Holds the addresses of the pointer fields, so that one loop can compare source and copy for
  // every level.
  const std::pair<char* const*, char* const*> texts[] = {
      {&doc->extras, &dst->extras},
      {&doc->device_extras, &dst->device_extras},
      {&doc->extra_scenes, &dst->extra_scenes},
      {&doc->scenes[1].extras, &dst->scenes[1].extras},
      {&doc->scenes[2].extra_channels, &dst->scenes[2].extra_channels},
      {&doc->scenes[3].strips[5].extras, &dst->scenes[3].strips[5].extras},
      {&doc->scenes[0].strips[63].extras, &dst->scenes[0].strips[63].extras},
  };
  for (const auto& [from, to] : texts) {
    ASSERT_NE(*to, nullptr);
    // The texts must be equal but the pointers must differ. Both documents free what they own, so
    // a shared pointer would be freed twice.
    EXPECT_NE(*to, *from) << "shared with the source";
    EXPECT_STREQ(*to, *from);
  }
  EXPECT_EQ(dst->scenes[0].strips[1].gain, 0.25f);
  EXPECT_STREQ(dst->key, doc->key);
  // A text that is null in the source stays null in the copy and does not become an empty string.
  EXPECT_EQ(dst->scenes[0].extras, nullptr);

  // Freeing the source leaves the copy whole.
  corva_rig_doc_free(doc);
  // Gives TearDown a valid document to free, since the fixture's first one is gone.
  doc = corva_rig_doc_new();
  EXPECT_STREQ(dst->scenes[3].strips[5].extras, "\"c\":4");
  corva_rig_doc_free(dst);
}

TEST_F(RigDoc, CopyEdgeArguments) {
  doc->extras = strdup("\"x\":1");
  // Keeps the pointer and not the text: a self-copy that freed and duplicated the string could
  // still show the right text, but the pointer check is meant to rule that out.
  char* before = doc->extras;
  EXPECT_TRUE(corva_rig_doc_copy(doc, doc));
  EXPECT_EQ(doc->extras, before) << "a copy onto itself does nothing";
  // A null source counts as success and leaves the destination untouched. Only a null destination
  // is reported as failure.
  EXPECT_TRUE(corva_rig_doc_copy(doc, nullptr));
  EXPECT_EQ(doc->extras, before);
  EXPECT_FALSE(corva_rig_doc_copy(nullptr, doc));
}

// ---------------------------------------------------------------------------------------------
// Repair
// ---------------------------------------------------------------------------------------------

struct RepairCase {
  const char* name;
  // Breaks one thing in a freshly filled document. It must change something the repair reacts to,
  // because the loop below expects the repair to report a change for every case.
  std::function<void(CorvaRigDoc*)> damage;
  std::function<void(const CorvaRigDoc*)> check;
};

TEST_F(RigDoc, SanitizeRepairsEachField) {
  const std::string yin_vs = std::string(kYinYang) + kVs16;
  const RepairCase cases[] = {
      {"version 0", [](CorvaRigDoc* d) { d->version = 0; },
       [](const CorvaRigDoc* d) {
         EXPECT_EQ(d->version, 1);
         EXPECT_EQ(d->read_only, 0);
       }},
      {"newer version is read-only", [](CorvaRigDoc* d) { d->version = 2; },
       [](const CorvaRigDoc* d) {
         // A version above 1 is kept, not lowered; the document is only marked read-only. The flag
         // follows from the version on each repair, which is why the next case sees a stale one
         // cleared.
         EXPECT_EQ(d->version, 2);
         EXPECT_EQ(d->read_only, 1);
       }},
      {"stale read-only flag", [](CorvaRigDoc* d) { d->read_only = 1; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->read_only, 0); }},
      {"negative rev", [](CorvaRigDoc* d) { d->rev = -7; }, [](const CorvaRigDoc* d) { EXPECT_EQ(d->rev, 0); }},
      {"key without a terminator", [](CorvaRigDoc* d) { memset(d->key, 'k', sizeof d->key); },
       [](const CorvaRigDoc* d) { EXPECT_EQ(std::string(d->key), std::string(199, 'k')); }},
      {"api with an invalid byte", [](CorvaRigDoc* d) { strcpy(d->api, "al\xFFsa"); },
       [](const CorvaRigDoc* d) { EXPECT_STREQ(d->api, "al\xEF\xBF\xBDsa"); }},
      {"name cut inside a character", [](CorvaRigDoc* d) {
         memset(d->name, 'n', sizeof d->name);
         // The name has 128 bytes. The sign fills bytes 125 to 127 and the terminator overwrites
         // byte 127, leaving two bytes of a three-byte character. Its replacement also needs three
         // bytes, 125 to 127, and would leave no room for the terminator.
         memcpy(d->name + 125, "\xE2\x82\xAC", 3);  // the repair's terminator lands inside the euro sign
       },
       [](const CorvaRigDoc* d) {
         // The cut character would become a replacement that no longer fits: it goes.
         EXPECT_EQ(std::string(d->name), std::string(125, 'n'));
       }},
      {"channel name without a terminator", [](CorvaRigDoc* d) { memset(d->channelNames[40], 'c', 64); },
       [](const CorvaRigDoc* d) { EXPECT_EQ(strlen(d->channelNames[40]), 63u); }},
      {"active scene 7", [](CorvaRigDoc* d) { d->activeScene = 7; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->activeScene, 0); }},
      {"active scene -1", [](CorvaRigDoc* d) { d->activeScene = -1; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->activeScene, 0); }},
      {"app-scene count 20", [](CorvaRigDoc* d) {
         d->app_scene_count = 20;
         // Distinct names keep the folding of slots named alike out of this case. Otherwise the
         // count would drop below 16 for another reason.
         for (int i = 0; i < 16; i++) snprintf(d->app_scenes[i].app, 48, "app%d", i);
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->app_scene_count, 16); }},
      {"app-scene count -3", [](CorvaRigDoc* d) { d->app_scene_count = -3; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->app_scene_count, 0); }},
      {"app scene out of range, time not finite", [](CorvaRigDoc* d) {
         d->app_scene_count = 1;
         strcpy(d->app_scenes[0].app, "a");
         d->app_scenes[0].scene = 9;
         d->app_scenes[0].at = kNaND;
       },
       [](const CorvaRigDoc* d) {
         // The repair sends a scene out of range to 0, whereas picking a scene clamps it to the
         // nearest one, so 9 ends as 0 here and as 3 there.
         EXPECT_EQ(d->app_scenes[0].scene, 0);
         EXPECT_EQ(d->app_scenes[0].at, 0.0);
       }},
      {"app name without a terminator", [](CorvaRigDoc* d) {
         d->app_scene_count = 1;
         memset(d->app_scenes[0].app, 'a', 48);
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(strlen(d->app_scenes[0].app), 47u); }},
      {"strip count 70", [](CorvaRigDoc* d) { d->scenes[1].strip_count = 70; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[1].strip_count, 64); }},
      {"strip count -1", [](CorvaRigDoc* d) { d->scenes[1].strip_count = -1; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[1].strip_count, 0); }},
      {"empty scene id", [](CorvaRigDoc* d) { d->scenes[2].id[0] = '\0'; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(strlen(d->scenes[2].id), 36u); }},
      {"scene name and author without terminators", [](CorvaRigDoc* d) {
         memset(d->scenes[0].name, 'n', 64);
         memset(d->scenes[0].author, 'a', 48);
       },
       [](const CorvaRigDoc* d) {
         EXPECT_EQ(strlen(d->scenes[0].name), 63u);
         EXPECT_EQ(strlen(d->scenes[0].author), 47u);
       }},
      {"trim not finite", [](CorvaRigDoc* d) { d->scenes[0].masterGain = kNaN; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[0].masterGain, 1.0f); }},
      {"trim too loud", [](CorvaRigDoc* d) { d->scenes[0].masterGain = 5.0f; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[0].masterGain, kCorvaRigMaxGain); }},
      {"trim negative", [](CorvaRigDoc* d) { d->scenes[0].masterGain = -1.0f; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[0].masterGain, 0.0f); }},
      {"scene time not finite", [](CorvaRigDoc* d) { d->scenes[3].updatedAt = -INFINITY; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->scenes[3].updatedAt, 0.0); }},
      {"gains", [](CorvaRigDoc* d) {
         d->scenes[0].strips[0].gain = kInf;
         d->scenes[0].strips[1].gain = kNaN;
         d->scenes[0].strips[2].gain = -2.0f;
         d->scenes[0].strips[3].gain = 4.0f;
       },
       [](const CorvaRigDoc* d) {
         // Infinity falls back to the default 1.0 like NaN and is not clamped to the maximum. Only
         // finite values are clamped: -2 to 0 and 4 to the maximum.
         EXPECT_EQ(d->scenes[0].strips[0].gain, 1.0f);
         EXPECT_EQ(d->scenes[0].strips[1].gain, 1.0f);
         EXPECT_EQ(d->scenes[0].strips[2].gain, 0.0f);
         EXPECT_EQ(d->scenes[0].strips[3].gain, kCorvaRigMaxGain);
       }},
      {"pans", [](CorvaRigDoc* d) {
         d->scenes[1].strips[0].pan = kNaN;
         d->scenes[1].strips[1].pan = -kInf;
         d->scenes[1].strips[2].pan = 3.0f;
         d->scenes[1].strips[3].pan = -1.5f;
       },
       [](const CorvaRigDoc* d) {
         EXPECT_EQ(d->scenes[1].strips[0].pan, 0.0f);
         // Minus infinity goes to the centre, while the finite -1.5 two strips on is clamped to
         // the left edge at -1.
         EXPECT_EQ(d->scenes[1].strips[1].pan, 0.0f);
         EXPECT_EQ(d->scenes[1].strips[2].pan, 1.0f);
         EXPECT_EQ(d->scenes[1].strips[3].pan, -1.0f);
       }},
      {"link on an odd strip", [](CorvaRigDoc* d) {
         d->scenes[0].strips[3].link = 1;
         d->scenes[0].strips[4].link = 1;
       },
       [](const CorvaRigDoc* d) {
         // Pairs start on even strips only: 0 and 1, 2 and 3, 4 and 5. The link on 3 is cleared
         // and the one on 4 stays, so the repair must look at the position and not just drop
         // links.
         EXPECT_EQ(d->scenes[0].strips[3].link, 0);
         EXPECT_EQ(d->scenes[0].strips[4].link, 1);
       }},
      {"strip label and id", [](CorvaRigDoc* d) {
         memset(d->scenes[0].strips[2].label, 'l', 64);
         d->scenes[0].strips[2].id[0] = '\0';
       },
       [](const CorvaRigDoc* d) {
         EXPECT_EQ(strlen(d->scenes[0].strips[2].label), 63u);
         EXPECT_EQ(strlen(d->scenes[0].strips[2].id), 36u);
       }},
      {"channels 0 takes the largest strip count", [](CorvaRigDoc* d) {
         d->channels = 0;
         // The missing channel count is taken from the scenes: the largest of 3, 5, 0 and 2 is 5.
         const int counts[] = {3, 5, 0, 2};
         for (int i = 0; i < 4; i++) d->scenes[i].strip_count = counts[i];
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->channels, 5); }},
      {"channels 0 with one-strip scenes", [](CorvaRigDoc* d) {
         d->channels = 0;
         for (CorvaRigScene& s : d->scenes) s.strip_count = 1;
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->channels, 1); }},
      {"channels -4 with empty scenes", [](CorvaRigDoc* d) {
         d->channels = -4;
         // With no strips in any scene the largest count is 0, but a document has at least one
         // channel.
         for (CorvaRigScene& s : d->scenes) s.strip_count = 0;
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->channels, 1); }},
      {"channels 0 counts the repaired strip counts", [](CorvaRigDoc* d) {
         d->channels = 0;
         // Depends on the order of the repair. The strip count 500 must become 64 before the
         // largest count is taken; the other scenes have 8, so the result is 64.
         d->scenes[2].strip_count = 500;
       },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->channels, 64); }},
      {"channels 99", [](CorvaRigDoc* d) { d->channels = 99; },
       [](const CorvaRigDoc* d) { EXPECT_EQ(d->channels, 64); }},
      {"writer texts and time", [](CorvaRigDoc* d) {
         // The sizes are the full cells, so none of these texts has a terminator. Each loses its
         // last byte to one: 48 becomes 47, 16 becomes 15, 24 becomes 23 and 17 becomes 16.
         memset(d->writer.app, 'a', 48);
         memset(d->writer.platform, 'p', 16);
         memset(d->writer.version, 'v', 24);
         memset(d->writer.instance, 'f', 17);
         d->writer.at = kNaND;
       },
       [](const CorvaRigDoc* d) {
         EXPECT_EQ(strlen(d->writer.app), 47u);
         EXPECT_EQ(strlen(d->writer.platform), 15u);
         EXPECT_EQ(strlen(d->writer.version), 23u);
         EXPECT_EQ(std::string(d->writer.instance), std::string(16, 'f'));
         EXPECT_EQ(d->writer.at, 0.0);
       }},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the same good document, so the reported change can only come from this
    // case's damage.
    corva_rig_doc_init(doc, "alsa:x", "alsa", "x", 8, nullptr, 100.0, "hask");
    c.damage(doc);
    EXPECT_TRUE(corva_rig_doc_sanitize(doc));
    c.check(doc);
    // The second run must find nothing to do. A repair whose result breaks another rule would
    // report a change every time the document is loaded.
    EXPECT_FALSE(corva_rig_doc_sanitize(doc)) << "a repaired document stays as it is";
  }
}

TEST_F(RigDoc, SanitizeLeavesGoodValuesAlone) {
  // Values at the edges of their ranges are valid, not repairs.
  doc->scenes[0].masterGain = kCorvaRigMaxGain;
  doc->scenes[0].strips[0].gain = 0.0f;
  doc->scenes[0].strips[1].pan = -1.0f;
  // Brings every scene from 8 strips to 64, so the check also covers strips added by growing, with
  // their ids, links and mutes.
  corva_rig_doc_ensure_strips(doc, 64);
  doc->channels = 64;
  doc->activeScene = 3;
  doc->rev = 0;
  // A scene may use any glyph of the table, not just its own default, and a single letter outside
  // the table is valid as well.
  strcpy(doc->scenes[2].glyph, CORVA_RIG_SCENE_GLYPHS[12]);
  strcpy(doc->scenes[3].glyph, "a");
  EXPECT_FALSE(corva_rig_doc_sanitize(doc));
  EXPECT_EQ(doc->scenes[1].strip_count, 64);
  // Null has nothing to repair, so it reports no change.
  EXPECT_FALSE(corva_rig_doc_sanitize(nullptr));
}

TEST_F(RigDoc, SanitizeRepairsGlyphs) {
  struct Case {
    const char* name;
    std::string glyph;  // at most 8 bytes, copied without a terminator when it has 8
    std::string want;   // empty: the scene's default glyph
    bool changed;
  };
  // The repair keeps the first character and drops what follows. If the cell starts with a
  // selector or a control character, or is empty, the default is used. "abcdefgh" fills all 8
  // bytes: the terminator leaves "abcdefg" and the cut leaves "a".
  const Case cases[] = {
      {"variation selector", std::string(kYinYang) + kVs16, kYinYang, true},
      {"text-style selector", std::string(kYinYang) + kVs15, kYinYang, true},
      {"two symbols", std::string(kYinYang) + kHotSprings, kYinYang, true},
      {"letter then symbol", "a" + std::string(kYinYang), "a", true},
      {"a tab", "\t", "", true},
      {"only a selector", kVs16, "", true},
      {"selector first", std::string(kVs16) + "a", "", true},
      {"empty", "", "", true},
      {"invalid byte", "\xFF", "\xEF\xBF\xBD", true},
      {"no terminator", "abcdefgh", "a", true},
      {"plain letter", "a", "a", false},
      {"a table glyph", kHotSprings, kHotSprings, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_rig_doc_init(doc, "alsa:x", "alsa", "x", 2, nullptr, 1.0, "hask");
    CorvaRigScene* scene = &doc->scenes[2];
    // Clears the bytes of the default glyph first. Only the case's own bytes are copied, without a
    // terminator, so a shorter glyph would otherwise be followed by leftovers.
    memset(scene->glyph, 0, sizeof scene->glyph);
    memcpy(scene->glyph, c.glyph.data(), std::min(c.glyph.size(), sizeof scene->glyph));
    EXPECT_EQ(corva_rig_doc_sanitize(doc), c.changed);
    EXPECT_STREQ(scene->glyph, c.want.empty() ? CORVA_RIG_SCENE_GLYPH_DEFAULT[2] : c.want.c_str());
  }
}

TEST_F(RigDoc, SanitizeFoldsAppScenesNamedAlike) {
  struct Slot {
    const char* app;
    int scene;
    double at;
  };
  struct Case {
    const char* name;
    std::vector<Slot> in;
    std::vector<Slot> want;
  };
  // The newest entry wins but takes the place of the first one with that name. In the last case
  // times 1, 7 and 4 compete: scene 2 with time 7 lands in slot 0, and "b" moves up from slot 2 to
  // slot 1.
  const Case cases[] = {
      {"newer later slot wins", {{"a", 1, 5}, {"b", 2, 6}, {"a", 3, 9}}, {{"a", 3, 9}, {"b", 2, 6}}},
      {"older later slot folds away", {{"a", 1, 9}, {"a", 3, 5}}, {{"a", 1, 9}}},
      {"equal times keep the first", {{"a", 1, 5}, {"a", 3, 5}}, {{"a", 1, 5}}},
      {"three alike", {{"a", 1, 1}, {"a", 2, 7}, {"b", 0, 2}, {"a", 3, 4}}, {{"a", 2, 7}, {"b", 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_rig_doc_init(doc, "alsa:x", "alsa", "x", 2, nullptr, 1.0, "hask");
    doc->app_scene_count = (int)c.in.size();
    for (size_t i = 0; i < c.in.size(); i++) {
      strcpy(doc->app_scenes[i].app, c.in[i].app);
      doc->app_scenes[i].scene = c.in[i].scene;
      doc->app_scenes[i].at = c.in[i].at;
    }
    // Folding counts as a change even if the first slot stays as it was, because the count
    // shrinks.
    EXPECT_TRUE(corva_rig_doc_sanitize(doc));
    ASSERT_EQ(doc->app_scene_count, (int)c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_STREQ(doc->app_scenes[i].app, c.want[i].app) << i;
      EXPECT_EQ(doc->app_scenes[i].scene, c.want[i].scene) << i;
      EXPECT_EQ(doc->app_scenes[i].at, c.want[i].at) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scene choices
// ---------------------------------------------------------------------------------------------

TEST_F(RigDoc, SeventeenthAppEvictsTheOldest) {
  struct Case {
    const char* name;
    int oldest;        // slot whose time is smallest
    int tie;           // another slot sharing it (-1 none)
  };
  const Case cases[] = {{"oldest in the middle", 6, -1}, {"oldest first", 0, -1}, {"oldest last", 15, -1},
                        {"a tie evicts the earlier", 4, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_rig_doc_init(doc, "alsa:x", "alsa", "x", 2, nullptr, 1.0, "hask");
    for (int i = 0; i < 16; i++) {
      // The other times, 100 to 115, all differ and are larger than 1, so the slot to evict is
      // unambiguous except in the tie case. There slots 4 and 11 share the time 1 and slot 4 has
      // to go.
      const double at = (i == c.oldest || i == c.tie) ? 1.0 : 100.0 + i;
      corva_rig_doc_pick_scene(doc, ("app" + std::to_string(i)).c_str(), i % 4, at);
    }
    ASSERT_EQ(doc->app_scene_count, 16);
    corva_rig_doc_pick_scene(doc, "newcomer", 2, 500.0);
    ASSERT_EQ(doc->app_scene_count, 16);
    std::vector<std::string> want;
    // The remaining slots keep their order and close the gap. With slot 6 evicted, app7 moves from
    // 7 to 6 and so on, and the newcomer takes slot 15.
    for (int i = 0; i < 16; i++) {
      if (i != c.oldest) want.push_back("app" + std::to_string(i));
    }
    want.push_back("newcomer");
    for (int i = 0; i < 16; i++) EXPECT_EQ(doc->app_scenes[i].app, want[i]) << i;
    EXPECT_EQ(doc->app_scenes[15].scene, 2);
    EXPECT_EQ(doc->app_scenes[15].at, 500.0);
    // The newcomer's pick also made scene 2 the active one, and that is what an app without a slot
    // gets.
    EXPECT_EQ(corva_rig_doc_scene_for(doc, ("app" + std::to_string(c.oldest)).c_str()), 2)
        << "the evicted app falls back to the active scene";
  }
}

TEST_F(RigDoc, PickAndFindScenes) {
  corva_rig_doc_pick_scene(doc, "hask", 2, 10.0);
  corva_rig_doc_pick_scene(doc, "other", 1, 11.0);
  // A pick does two things: it moves the active scene for everyone and remembers the choice for
  // the app. "hask" therefore still gets 2 after "other" made 1 active.
  EXPECT_EQ(doc->activeScene, 1);
  EXPECT_EQ(corva_rig_doc_scene_for(doc, "hask"), 2);
  EXPECT_EQ(corva_rig_doc_scene_for(doc, "other"), 1);
  EXPECT_EQ(corva_rig_doc_scene_for(doc, "nobody"), 1);

  // Picking again updates the slot in place.
  corva_rig_doc_pick_scene(doc, "hask", 3, 12.0);
  EXPECT_EQ(doc->app_scene_count, 2);
  EXPECT_EQ(doc->app_scenes[0].scene, 3);
  EXPECT_EQ(doc->app_scenes[0].at, 12.0);

  // Scenes are clamped, a time that is not finite is 0, an empty app only moves the active scene.
  corva_rig_doc_pick_scene(doc, "hask", 9, kNaND);
  EXPECT_EQ(doc->app_scenes[0].scene, 3);
  EXPECT_EQ(doc->app_scenes[0].at, 0.0);
  // -4 moves the active scene to 0 and the null app then moves it to 2. Neither call may add a
  // slot, so the count stays 2.
  corva_rig_doc_pick_scene(doc, "", -4, 13.0);
  corva_rig_doc_pick_scene(doc, nullptr, 2, 13.0);
  EXPECT_EQ(doc->app_scene_count, 2);
  EXPECT_EQ(doc->activeScene, 2);

  // A long name is stored cut to the slot and found again from its full form.
  const std::string long_name(80, 'z');
  corva_rig_doc_pick_scene(doc, long_name.c_str(), 0, 14.0);
  // The cell has 48 bytes, so 47 letters and the terminator remain.
  EXPECT_EQ(strlen(doc->app_scenes[2].app), 47u);
  EXPECT_EQ(corva_rig_doc_scene_for(doc, long_name.c_str()), 0);
  // The lookup must cut the name in the same way as the store. Comparing all 80 letters with the
  // stored 47 would find nothing, and each pick would add another slot.
  corva_rig_doc_pick_scene(doc, long_name.c_str(), 1, 15.0);
  EXPECT_EQ(doc->app_scene_count, 3);

  // A damaged slot or active scene still answers in range.
  doc->app_scenes[1].scene = 42;
  // Here the stored 42 is clamped to the last scene, 3, and the active scene -5 below to 0. The
  // caller can use the answer as an index without a repair first.
  EXPECT_EQ(corva_rig_doc_scene_for(doc, "other"), 3);
  doc->activeScene = -5;
  EXPECT_EQ(corva_rig_doc_scene_for(doc, "nobody"), 0);
  EXPECT_EQ(corva_rig_doc_scene_for(nullptr, "hask"), 0);
  corva_rig_doc_pick_scene(nullptr, "hask", 1, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Copying a scene's mix
// ---------------------------------------------------------------------------------------------

TEST_F(RigDoc, SceneCopyValuesCopiesTheMixOnly) {
  CorvaRigScene* src = &doc->scenes[0];
  CorvaRigScene* dst = &doc->scenes[1];
  // The source has 6 strips and the destination 2, so strips 0 and 1 are overwritten in place and
  // 2 to 5 are new there. The two groups follow different rules for label, id and kept text.
  src->strip_count = 6;
  for (int i = 0; i < 6; i++) {
    // Gains from 0.1 to 0.6 differ for each strip, so a value copied to the wrong position shows
    // up.
    src->strips[i].gain = 0.1f * (float)(i + 1);
    src->strips[i].pan = -0.5f;
    src->strips[i].muted = i % 2;
    src->strips[i].link = i == 2;
    snprintf(src->strips[i].label, 64, "src %d", i);
  }
  src->masterGain = 2.0f;
  dst->strip_count = 2;
  strcpy(dst->strips[0].label, "keep me");
  dst->strips[0].extras = strdup("\"k\":1");
  // A copy of the id as a string, because the id lives inside the strip that the call is about to
  // change.
  const std::string dst_id0 = dst->strips[0].id;
  dst->strips[4].extras = strdup("\"stale\":1");  // past dst's count: freed when the strip is cleared
  strcpy(dst->strips[4].label, "stale");
  strcpy(dst->name, "mine");
  dst->updatedAt = 77.0;

  corva_rig_scene_copy_values(dst, src);
  EXPECT_EQ(dst->strip_count, 6);
  EXPECT_EQ(dst->masterGain, 2.0f);
  // The first fill left this scene fresh. Receiving a mix ends that, while its name and time stay
  // its own.
  EXPECT_EQ(dst->fresh, 0);
  EXPECT_STREQ(dst->name, "mine");
  EXPECT_EQ(dst->updatedAt, 77.0);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(dst->strips[i].gain, src->strips[i].gain) << i;
    EXPECT_EQ(dst->strips[i].pan, -0.5f) << i;
    EXPECT_EQ(dst->strips[i].muted, i % 2) << i;
    EXPECT_EQ(dst->strips[i].link, i == 2) << i;
    // New strips get ids of their own, not the source's, so that an id still names one strip in
    // the whole document.
    EXPECT_STRNE(dst->strips[i].id, src->strips[i].id) << i;
    EXPECT_EQ(strlen(dst->strips[i].id), 36u) << i;
  }
  EXPECT_STREQ(dst->strips[0].label, "keep me");
  EXPECT_STREQ(dst->strips[0].extras, "\"k\":1");
  EXPECT_EQ(dst->strips[0].id, dst_id0);
  // Strip 4 lay past the old count of 2. Joining the scene clears it, so neither the old label nor
  // the kept text returns, and the source's label is not taken over either.
  EXPECT_STREQ(dst->strips[4].label, "");
  EXPECT_EQ(dst->strips[4].extras, nullptr);

  // A shorter source keeps the longer destination's count.
  src->strip_count = 3;
  corva_rig_scene_copy_values(dst, src);
  // 3 strips copied into 6 leave 6: copying a mix never removes strips.
  EXPECT_EQ(dst->strip_count, 6);

  // Nothing for the same scene or a null one.
  dst->fresh = 1;
  // The flag works as a marker: a real copy would set it to 0, so finding 1 after the three calls
  // shows that none of them did anything.
  corva_rig_scene_copy_values(dst, dst);
  corva_rig_scene_copy_values(dst, nullptr);
  corva_rig_scene_copy_values(nullptr, src);
  EXPECT_EQ(dst->fresh, 1);
}

// ---------------------------------------------------------------------------------------------
// Pairs, rows and live inputs
// ---------------------------------------------------------------------------------------------

// A scene from a compact description: one letter per strip. 'L' linked head, 'l' linked head
// that is muted, 'z' linked head at gain 0, 'o' plain, 'm' muted, '0' gain 0, 'n' gain NaN.
CorvaRigScene scene_of(const char* strips) {
  // All fields start at zero, so strips have no ids and no kept texts. The scene owns no memory
  // and can be returned by value and dropped without a free.
  CorvaRigScene s{};
  s.strip_count = (int)strlen(strips);
  for (int j = 0; j < s.strip_count; j++) {
    CorvaRigStrip& st = s.strips[j];
    // A zeroed gain would make every strip silent, so the plain strip needs this default before
    // the letter is applied.
    st.gain = 1.0f;
    switch (strips[j]) {
      case 'L': st.link = 1; break;
      case 'l': st.link = 1; st.muted = 1; break;
      case 'z': st.link = 1; st.gain = 0.0f; break;
      case 'm': st.muted = 1; break;
      case '0': st.gain = 0.0f; break;
      case 'n': st.gain = kNaN; break;
      default: break;
    }
  }
  return s;
}

TEST(RigPairs, PartnersAndHeads) {
  struct Case {
    const char* strips;
    int index;
    int inputs;
    int head;
  };
  // In "ooooLooo" strip 5 has head 4, but with 5 inputs index 5 is outside the stream and stands
  // for itself. "L" with 2 inputs still pairs index 1 with head 0, although the scene has one
  // strip. In "oL" the link on odd strip 1 does not reach index 2.
  const Case cases[] = {
      {"ooooLooo", 5, 8, 4}, {"oooooooo", 5, 8, 5}, {"ooooLooo", 5, 5, 5},   {"Lo", 1, 2, 0},
      {"Lo", 1, 1, 1},       {"L", 1, 2, 0},        {"", 1, 2, 1},           {"oL", 2, 4, 2},
      {"oLoo", 2, 4, 2},     {"Lo", 0, 2, 0},       {"Lo", -1, 2, -1},       {"ooooLooo", 5, 100, 4},
  };
  for (const Case& c : cases) {
    const CorvaRigScene s = scene_of(c.strips);
    EXPECT_EQ(corva_rig_pair_head(&s, c.index, c.inputs), c.head) << c.strips << " " << c.index << "/" << c.inputs;
    // The two functions must agree: a strip is a partner exactly when its head is another strip.
    EXPECT_EQ(corva_rig_is_partner(&s, c.index, c.inputs), c.head != c.index) << c.strips << " " << c.index;
  }
  // The 64th strip has no partner past it; index 63 can still be one.
  CorvaRigScene s = scene_of("");
  s.strip_count = 64;
  s.strips[62].link = 1;
  EXPECT_TRUE(corva_rig_is_partner(&s, 63, 64));
  // The head of 65 would be strip 64, past the last one, so the limit has to be checked before its
  // link is read.
  EXPECT_FALSE(corva_rig_is_partner(&s, 65, 100));
  EXPECT_FALSE(corva_rig_is_partner(nullptr, 1, 2));
  // Without a scene there are no pairs, so each index is its own head.
  EXPECT_EQ(corva_rig_pair_head(nullptr, 3, 8), 3);
}

TEST(RigPairs, Rows) {
  struct Case {
    const char* strips;
    int inputs;
    std::vector<int> rows;
  };
  // A row is every input that is not a partner. "LoooLooo" with 8 inputs hides 1 and 5; with 5
  // inputs it hides only 1, since 5 is outside the stream.
  const Case cases[] = {
      {"LoooLooo", 8, {0, 2, 3, 4, 6, 7}},
      {"LoooLooo", 5, {0, 2, 3, 4}},
      {"LoooLooo", 1, {0}},
      {"Lo", 4, {0, 2, 3}},   // strips beyond the scene's count still get rows
      {"L", 2, {0}},          // the partner of a linked head counts even at index == strip count
      {"oooo", 0, {}},
      {"oooo", -2, {}},
  };
  for (const Case& c : cases) {
    const CorvaRigScene s = scene_of(c.strips);
    // Sized for the largest result, one row for each of the 64 strips, as the function is not told
    // how big the array is.
    int out[kCorvaRigStrips];
    const int n = corva_rig_rows(&s, c.inputs, out);
    EXPECT_EQ(std::vector<int>(out, out + std::max(n, 0)), c.rows) << c.strips << "/" << c.inputs;
    // A null array asks for the number of rows only, which must match the filled call.
    EXPECT_EQ(corva_rig_rows(&s, c.inputs, nullptr), n);
  }
  // A stale link past the count does not hide a row.
  CorvaRigScene s = scene_of("");
  s.strips[0].link = 1;
  EXPECT_EQ(corva_rig_rows(&s, 3, nullptr), 3);
  s.strip_count = 64;
  // 200 inputs are cut to 64. The link on strip 0 now lies within the count, so strip 1 is hidden
  // and 63 rows remain.
  EXPECT_EQ(corva_rig_rows(&s, 200, nullptr), 63) << "rows stop at 64 strips";
  EXPECT_EQ(corva_rig_rows(nullptr, 8, nullptr), 0);
}

TEST(RigPairs, LiveCount) {
  struct Case {
    const char* strips;
    int inputs;
    int live;
  };
  // A linked pair counts as two inputs or none, decided by its head alone. "Lmmm" gives 2 from the
  // pair and nothing from the muted strips 2 and 3. In "o0nm" only the first strip counts: zero
  // gain, NaN gain and mute each silence a strip.
  const Case cases[] = {
      {"Lo", 1, 1},          // the partner is outside the stream
      {"Lo", 2, 2},
      {"Lm", 2, 2},          // the partner's own mute does not count: the pair sounds from its head
      {"lo", 2, 0},
      {"zo", 2, 0},
      {"Lmmm", 4, 2},
      {"oooo", 2, 2},        // limited by the stream
      {"oo", 8, 2},          // limited by the strips
      {"o0nm", 4, 1},
      {"L", 4, 2},           // the partner is in the stream though the scene has no strip for it
      {"oL", 4, 2},          // a link on an odd strip is no pair
      {"LoLoLo", 6, 6},
      {"", 4, 0},
      {"oo", 0, 0},
  };
  for (const Case& c : cases) {
    const CorvaRigScene s = scene_of(c.strips);
    EXPECT_EQ(corva_rig_live_count(&s, c.inputs), c.live) << c.strips << "/" << c.inputs;
  }
  EXPECT_EQ(corva_rig_live_count(nullptr, 8), 0);
}

TEST(RigGlyphs, Index) {
  for (int i = 0; i < kCorvaRigGlyphs; i++) {
    const std::string g = CORVA_RIG_SCENE_GLYPHS[i];
    EXPECT_EQ(corva_rig_glyph_index(g.c_str()), i);
    // Selectors after the glyph are ignored, also several in a row, so a glyph saved with one
    // still finds its entry. Anything else after it, or a selector before it, means no match.
    EXPECT_EQ(corva_rig_glyph_index((g + kVs16).c_str()), i);
    EXPECT_EQ(corva_rig_glyph_index((g + kVs15 + kVs16).c_str()), i);
    EXPECT_EQ(corva_rig_glyph_index((g + "a").c_str()), -1);
    EXPECT_EQ(corva_rig_glyph_index((std::string(kVs16) + g).c_str()), -1);
  }
  // This is table entry 0 twice. The lookup must not match on the beginning alone; it returns -1
  // here, whereas the repair of a scene cuts two symbols down to the first.
  EXPECT_EQ(corva_rig_glyph_index("\u2657\u2657"), -1);
  EXPECT_EQ(corva_rig_glyph_index("a"), -1);
  EXPECT_EQ(corva_rig_glyph_index(""), -1);
  // Without its selector this text is empty, and an empty text matches no entry.
  EXPECT_EQ(corva_rig_glyph_index(kVs16), -1);
  EXPECT_EQ(corva_rig_glyph_index(nullptr), -1);
  // The table holds 13 distinct single code points.
  std::set<std::string> distinct(CORVA_RIG_SCENE_GLYPHS, CORVA_RIG_SCENE_GLYPHS + kCorvaRigGlyphs);
  // A glyph listed twice would be found at its first position only, and the index check above
  // would fail for the second.
  EXPECT_EQ(distinct.size(), (size_t)kCorvaRigGlyphs);
  // The first and last entries are pinned byte by byte, so a reordered table or a source file
  // saved in another encoding is noticed.
  EXPECT_STREQ(CORVA_RIG_SCENE_GLYPHS[0], "\xE2\x99\x97");
  EXPECT_STREQ(CORVA_RIG_SCENE_GLYPHS[12], "\xE1\xAD\xAA");
  for (int i = 0; i < kCorvaRigScenes; i++) EXPECT_STREQ(CORVA_RIG_SCENE_GLYPH_DEFAULT[i], CORVA_RIG_SCENE_GLYPHS[i]);
}

}  // namespace
