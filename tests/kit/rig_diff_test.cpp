// Tests of rig document diff and merge: diff marks exactly the fields that differ and nothing it
// must ignore, merge copies exactly what a mask marks and keeps the rest, grows strips with their
// own copies of the kept texts, merges the applications' scene choices by time, and two copies
// edited apart come back together with both edits. Test thread only; run under the address
// sanitizer these also catch shared or leaked extras texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corva_rig_diff.h"
#include "corva_rig_model.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr int kSceneByte = 256;
constexpr int kActiveByte = 260;
constexpr int kDeviceByte = 261;
constexpr int kAnythingByte = 262;

int strip_byte(int scene, int strip) { return scene * kCorvaRigStrips + strip; }

using Marks = std::vector<std::pair<int, int>>;  // (byte, value) of every non-zero byte

Marks marks_of(const CorvaRigDirty& d) {
  Marks out;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d);
  for (int i = 0; i < (int)sizeof d; i++) {
    if (bytes[i]) out.emplace_back(i, bytes[i]);
  }
  return out;
}

Marks diff_marks(const CorvaRigDoc* a, const CorvaRigDoc* b) {
  CorvaRigDirty d;
  corva_rig_doc_diff(a, b, &d);
  return marks_of(d);
}

struct DocPtr {
  CorvaRigDoc* p = nullptr;
  DocPtr() : p(corva_rig_doc_new()) {}
  ~DocPtr() { corva_rig_doc_free(p); }
  DocPtr(const DocPtr&) = delete;
  DocPtr& operator=(const DocPtr&) = delete;
  CorvaRigDoc* operator->() const { return p; }
  CorvaRigDoc* get() const { return p; }
};

// An eight-input device with a few kept texts, as a decoded file would have them.
void fill_base(CorvaRigDoc* doc) {
  corva_rig_doc_init(doc, "alsa:PCH", "alsa", "PCH", 8, nullptr, 100.0, "hask");
  doc->extras = strdup("\"x\":1");
  doc->scenes[1].extras = strdup("\"tint\":\"red\"");
  doc->scenes[2].strips[3].extras = strdup("\"colour\":2");
}

void copy_doc(CorvaRigDoc* dst, const CorvaRigDoc* src) { ASSERT_TRUE(corva_rig_doc_copy(dst, src)); }

// Every field diff looks at gets another value, and every field it ignores too.
void change_everything(CorvaRigDoc* doc) {
  for (int i = 0; i < kCorvaRigScenes; i++) {
    CorvaRigScene* s = &doc->scenes[i];
    for (int j = 0; j < s->strip_count; j++) {
      CorvaRigStrip* st = &s->strips[j];
      st->gain = 0.25f + (float)j * 0.01f;
      st->pan = -0.5f;
      st->muted = !st->muted;
      st->link = (j % 2 == 0) ? !st->link : 0;
      snprintf(st->label, sizeof st->label, "in %d/%d", i, j);
    }
    s->masterGain = 2.0f;
    snprintf(s->name, sizeof s->name, "other %d", i);
    corva_rig_utf8_copy(s->glyph, sizeof s->glyph, CORVA_RIG_SCENE_GLYPHS[8 + i]);
    s->fresh = !s->fresh;
    s->updatedAt = 900.0 + i;
    snprintf(s->author, sizeof s->author, "peer");
  }
  doc->activeScene = 3;
  snprintf(doc->api, sizeof doc->api, "jack");
  snprintf(doc->name, sizeof doc->name, "PCH renamed");
  snprintf(doc->channelNames[2], sizeof doc->channelNames[2], "Line 3");
  doc->rev = 77;
  snprintf(doc->writer.app, sizeof doc->writer.app, "peer");
}

// ---------------------------------------------------------------------------------------------
// Diff
// ---------------------------------------------------------------------------------------------

TEST(RigDiff, MarksExactlyTheFieldThatDiffers) {
  struct Case {
    const char* what;
    std::function<void(CorvaRigDoc*)> edit;
    Marks want;  // without the anything byte, which follows any mark
  };
  const Case cases[] = {
      {"nothing", [](CorvaRigDoc*) {}, {}},
      {"gain", [](CorvaRigDoc* d) { d->scenes[1].strips[3].gain = 0.5f; }, {{strip_byte(1, 3), 0x01}}},
      {"pan", [](CorvaRigDoc* d) { d->scenes[0].strips[0].pan = 0.3f; }, {{strip_byte(0, 0), 0x02}}},
      {"muted", [](CorvaRigDoc* d) { d->scenes[3].strips[7].muted = 0; }, {{strip_byte(3, 7), 0x04}}},
      {"link", [](CorvaRigDoc* d) { d->scenes[2].strips[0].link = 0; }, {{strip_byte(2, 0), 0x08}}},
      {"label", [](CorvaRigDoc* d) { strcpy(d->scenes[0].strips[5].label, "Kick"); }, {{strip_byte(0, 5), 0x10}}},
      {"gain and mute of one strip",
       [](CorvaRigDoc* d) {
         d->scenes[2].strips[6].gain = 2.0f;
         d->scenes[2].strips[6].muted = 0;
       },
       {{strip_byte(2, 6), 0x05}}},
      {"left-overs after a label's end",
       [](CorvaRigDoc* d) { memcpy(d->scenes[0].strips[1].label, "\0junk", 5); },
       {}},
      {"trim", [](CorvaRigDoc* d) { d->scenes[2].masterGain = 0.5f; }, {{kSceneByte + 2, 0x01}}},
      {"glyph", [](CorvaRigDoc* d) { strcpy(d->scenes[1].glyph, CORVA_RIG_SCENE_GLYPHS[9]); }, {{kSceneByte + 1, 0x02}}},
      {"name", [](CorvaRigDoc* d) { strcpy(d->scenes[3].name, "drums"); }, {{kSceneByte + 3, 0x04}}},
      {"fresh", [](CorvaRigDoc* d) { d->scenes[0].fresh = 1; }, {{kSceneByte + 0, 0x08}}},
      {"active scene", [](CorvaRigDoc* d) { d->activeScene = 2; }, {{kActiveByte, 1}}},
      {"channels", [](CorvaRigDoc* d) { d->channels = 6; }, {{kDeviceByte, 1}}},
      {"api", [](CorvaRigDoc* d) { strcpy(d->api, "jack"); }, {{kDeviceByte, 1}}},
      {"device name", [](CorvaRigDoc* d) { strcpy(d->name, "USB"); }, {{kDeviceByte, 1}}},
      {"last channel name", [](CorvaRigDoc* d) { strcpy(d->channelNames[63], "x"); }, {{kDeviceByte, 1}}},
      {"scene time, author and id",
       [](CorvaRigDoc* d) {
         d->scenes[1].updatedAt = 5.0;
         strcpy(d->scenes[1].author, "other");
         corva_rig_uuid_v4(d->scenes[1].id);
       },
       {}},
      {"strip id and kept texts",
       [](CorvaRigDoc* d) {
         corva_rig_uuid_v4(d->scenes[0].strips[0].id);
         free(d->scenes[2].strips[3].extras);
         d->scenes[2].strips[3].extras = strdup("\"colour\":9");
         free(d->extras);
         d->extras = nullptr;
       },
       {}},
      {"key, version, revision, writer",
       [](CorvaRigDoc* d) {
         strcpy(d->key, "jack:x");
         d->version = 2;
         d->rev = 9;
         strcpy(d->writer.app, "peer");
       },
       {}},
      {"app scenes", [](CorvaRigDoc* d) { corva_rig_doc_pick_scene(d, "peer", 1, 5.0); d->activeScene = 0; }, {}},
      {"two more strips",
       [](CorvaRigDoc* d) { corva_rig_doc_ensure_strips(d, 10); },
       {{strip_byte(0, 8), 0x1F}, {strip_byte(0, 9), 0x1F}, {strip_byte(1, 8), 0x1F}, {strip_byte(1, 9), 0x1F},
        {strip_byte(2, 8), 0x1F}, {strip_byte(2, 9), 0x1F}, {strip_byte(3, 8), 0x1F}, {strip_byte(3, 9), 0x1F}}},
      {"one strip fewer, the rest equal",
       [](CorvaRigDoc* d) { d->scenes[1].strip_count = 7; },
       {{strip_byte(1, 7), 0x1F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocPtr a, b;
    fill_base(a.get());
    copy_doc(b.get(), a.get());
    c.edit(b.get());
    Marks want = c.want;
    if (!want.empty()) want.emplace_back(kAnythingByte, 1);
    EXPECT_EQ(diff_marks(a.get(), b.get()), want);
    EXPECT_EQ(diff_marks(b.get(), a.get()), want) << "diff is not symmetric";
  }
}

TEST(RigDiff, NaNValuesCountAsEqualButNotAsEqualToNumbers) {
  DocPtr a, b;
  fill_base(a.get());
  copy_doc(b.get(), a.get());
  a->scenes[0].strips[2].gain = kNaN;
  b->scenes[0].strips[2].gain = kNaN;
  a->scenes[0].strips[2].pan = kNaN;
  b->scenes[0].strips[2].pan = kNaN;
  a->scenes[3].masterGain = kNaN;
  b->scenes[3].masterGain = kNaN;
  EXPECT_EQ(diff_marks(a.get(), b.get()), Marks{});

  b->scenes[0].strips[2].pan = 0.0f;
  b->scenes[3].masterGain = 1.0f;
  EXPECT_EQ(diff_marks(a.get(), b.get()),
            (Marks{{strip_byte(0, 2), 0x02}, {kSceneByte + 3, 0x01}, {kAnythingByte, 1}}));
}

TEST(RigDiff, StripCountsOutOfRangeAreClamped) {
  DocPtr a, b;
  fill_base(a.get());
  copy_doc(b.get(), a.get());
  a->scenes[0].strip_count = -1;  // as the decoder marks a scene to be replaced
  b->scenes[0].strip_count = 2;
  a->scenes[1].strip_count = 500;
  b->scenes[1].strip_count = 64;
  EXPECT_EQ(diff_marks(a.get(), b.get()),
            (Marks{{strip_byte(0, 0), 0x1F}, {strip_byte(0, 1), 0x1F}, {kAnythingByte, 1}}));
}

TEST(RigDiff, NullDocumentsLeaveTheRecordZero) {
  DocPtr a;
  fill_base(a.get());
  CorvaRigDirty d;
  for (auto [x, y] : {std::pair<const CorvaRigDoc*, const CorvaRigDoc*>{a.get(), nullptr},
                      {nullptr, a.get()},
                      {nullptr, nullptr},
                      {a.get(), a.get()}}) {
    memset(&d, 0xA5, sizeof d);
    corva_rig_doc_diff(x, y, &d);
    EXPECT_EQ(marks_of(d), Marks{});
  }
  corva_rig_doc_diff(a.get(), a.get(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Change flags
// ---------------------------------------------------------------------------------------------

TEST(RigDirty, OrCombinesAndClearZeroes) {
  CorvaRigDirty a, b;
  corva_rig_dirty_clear(&a);
  corva_rig_dirty_clear(&b);
  a.strip[0][0] = kCorvaRigDirtyGain;
  a.strip[3][63] = kCorvaRigDirtyLabel;
  a.anything = 1;
  b.strip[0][0] = kCorvaRigDirtyPan;
  b.scene[2] = kCorvaRigDirtySceneValues;
  b.device = 1;
  b.anything = 1;
  corva_rig_dirty_or(&a, &b);
  EXPECT_EQ(marks_of(a), (Marks{{strip_byte(0, 0), 0x03}, {strip_byte(3, 63), 0x10}, {kSceneByte + 2, 0x80},
                                {kDeviceByte, 1}, {kAnythingByte, 1}}));
  EXPECT_EQ(marks_of(b), (Marks{{strip_byte(0, 0), 0x02}, {kSceneByte + 2, 0x80}, {kDeviceByte, 1},
                                {kAnythingByte, 1}}))
      << "the source is left alone";

  const Marks before = marks_of(a);
  corva_rig_dirty_or(&a, nullptr);
  corva_rig_dirty_or(nullptr, &b);
  EXPECT_EQ(marks_of(a), before);

  memset(&a, 0xFF, sizeof a);
  corva_rig_dirty_clear(&a);
  EXPECT_EQ(marks_of(a), Marks{});
  corva_rig_dirty_clear(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Merge
// ---------------------------------------------------------------------------------------------

// src differs from dst in every field; after a merge under a mask, what changed in dst is exactly
// what the mask covers, and what did not change still equals dst's old values.
TEST(RigMerge, CopiesOnlyWhatTheMaskMarks) {
  struct Case {
    const char* what;
    std::function<void(CorvaRigDirty*)> mask;  // null function: merge without a mask
    Marks changed;                              // diff of dst before and after, without the anything byte
    std::vector<int> touched_scenes;            // scenes that take src's time and author
  };
  const Case cases[] = {
      {"no mask", nullptr, {}, {}},
      {"empty mask", [](CorvaRigDirty*) {}, {}, {}},
      {"one gain", [](CorvaRigDirty* m) { m->strip[2][5] = kCorvaRigDirtyGain; }, {{strip_byte(2, 5), 0x01}}, {2}},
      {"pan and link",
       [](CorvaRigDirty* m) { m->strip[0][0] = kCorvaRigDirtyPan | kCorvaRigDirtyLink; },
       {{strip_byte(0, 0), 0x0A}},
       {0}},
      {"label only", [](CorvaRigDirty* m) { m->strip[3][7] = kCorvaRigDirtyLabel; }, {{strip_byte(3, 7), 0x10}}, {3}},
      {"whole strip", [](CorvaRigDirty* m) { m->strip[1][4] = 0x1F; }, {{strip_byte(1, 4), 0x1F}}, {1}},
      {"trim", [](CorvaRigDirty* m) { m->scene[1] = kCorvaRigDirtyMasterGain; }, {{kSceneByte + 1, 0x01}}, {1}},
      {"glyph and name",
       [](CorvaRigDirty* m) { m->scene[2] = kCorvaRigDirtyGlyph | kCorvaRigDirtyName; },
       {{kSceneByte + 2, 0x06}},
       {2}},
      {"fresh", [](CorvaRigDirty* m) { m->scene[3] = kCorvaRigDirtyFresh; }, {{kSceneByte + 3, 0x08}}, {3}},
      // Odd strips never carry a link, so theirs stays equal.
      {"scene values: every strip's mix, the trim and fresh, but no label",
       [](CorvaRigDirty* m) { m->scene[1] = kCorvaRigDirtySceneValues; },
       {{strip_byte(1, 0), 0x0F}, {strip_byte(1, 1), 0x07}, {strip_byte(1, 2), 0x0F}, {strip_byte(1, 3), 0x07},
        {strip_byte(1, 4), 0x0F}, {strip_byte(1, 5), 0x07}, {strip_byte(1, 6), 0x0F}, {strip_byte(1, 7), 0x07},
        {kSceneByte + 1, 0x09}},
       {1}},
      {"scene values and one label",
       [](CorvaRigDirty* m) {
         m->scene[0] = kCorvaRigDirtySceneValues;
         m->strip[0][6] = kCorvaRigDirtyLabel;
       },
       {{strip_byte(0, 0), 0x0F}, {strip_byte(0, 1), 0x07}, {strip_byte(0, 2), 0x0F}, {strip_byte(0, 3), 0x07},
        {strip_byte(0, 4), 0x0F}, {strip_byte(0, 5), 0x07}, {strip_byte(0, 6), 0x1F}, {strip_byte(0, 7), 0x07},
        {kSceneByte + 0, 0x09}},
       {0}},
      {"a flag past src's strips copies nothing", [](CorvaRigDirty* m) { m->strip[0][20] = 0x1F; }, {}, {}},
      {"active scene", [](CorvaRigDirty* m) { m->active_scene = 1; }, {{kActiveByte, 1}}, {}},
      {"device", [](CorvaRigDirty* m) { m->device = 1; }, {{kDeviceByte, 1}}, {}},
      {"the anything byte alone copies nothing", [](CorvaRigDirty* m) { m->anything = 1; }, {}, {}},
  };
  DocPtr base, src;
  fill_base(base.get());
  copy_doc(src.get(), base.get());
  change_everything(src.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocPtr dst;
    copy_doc(dst.get(), base.get());
    CorvaRigDirty mask;
    corva_rig_dirty_clear(&mask);
    if (c.mask) c.mask(&mask);
    corva_rig_doc_merge(dst.get(), src.get(), c.mask ? &mask : nullptr);

    Marks want = c.changed;
    if (!want.empty()) want.emplace_back(kAnythingByte, 1);
    EXPECT_EQ(diff_marks(base.get(), dst.get()), want);
    for (int i = 0; i < kCorvaRigScenes; i++) {
      const bool touched = std::find(c.touched_scenes.begin(), c.touched_scenes.end(), i) != c.touched_scenes.end();
      const CorvaRigScene* from = touched ? &src->scenes[i] : &base->scenes[i];
      EXPECT_EQ(dst->scenes[i].updatedAt, from->updatedAt) << "scene " << i;
      EXPECT_STREQ(dst->scenes[i].author, from->author) << "scene " << i;
      EXPECT_STREQ(dst->scenes[i].id, base->scenes[i].id) << "scene " << i;
      EXPECT_STREQ(dst->scenes[i].strips[0].id, base->scenes[i].strips[0].id) << "scene " << i;
    }
    EXPECT_STREQ(dst->key, base->key);
    EXPECT_EQ(dst->rev, base->rev);
    EXPECT_STREQ(dst->writer.app, base->writer.app);
  }
}

TEST(RigMerge, FullMaskMakesDstEqualToSrc) {
  DocPtr dst, src;
  fill_base(dst.get());
  copy_doc(src.get(), dst.get());
  change_everything(src.get());
  CorvaRigDirty mask;
  memset(&mask, 0xFF, sizeof mask);
  corva_rig_doc_merge(dst.get(), src.get(), &mask);
  EXPECT_EQ(diff_marks(dst.get(), src.get()), Marks{});
}

TEST(RigMerge, DeviceTakesOnlyNonEmptyTextsAndTheLargerChannelCount) {
  struct Case {
    const char* what;
    int dst_channels, src_channels, want_channels;
    const char *src_api, *src_name, *want_api, *want_name;
  };
  const Case cases[] = {
      {"src wider, all texts", 2, 8, 8, "jack", "USB", "jack", "USB"},
      {"src narrower, empty texts", 8, 2, 8, "", "", "alsa", "PCH"},
      {"equal count, only a name", 8, 8, 8, "", "USB", "alsa", "USB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocPtr dst, src;
    fill_base(dst.get());
    strcpy(dst->channelNames[0], "Mic 1");
    strcpy(dst->channelNames[1], "Mic 2");
    copy_doc(src.get(), dst.get());
    dst->channels = c.dst_channels;
    src->channels = c.src_channels;
    strcpy(src->api, c.src_api);
    strcpy(src->name, c.src_name);
    src->channelNames[0][0] = '\0';
    strcpy(src->channelNames[1], "Guitar");
    CorvaRigDirty mask;
    corva_rig_dirty_clear(&mask);
    mask.device = 1;
    corva_rig_doc_merge(dst.get(), src.get(), &mask);
    EXPECT_EQ(dst->channels, c.want_channels);
    EXPECT_STREQ(dst->api, c.want_api);
    EXPECT_STREQ(dst->name, c.want_name);
    EXPECT_STREQ(dst->channelNames[0], "Mic 1") << "an empty name from src keeps dst's";
    EXPECT_STREQ(dst->channelNames[1], "Guitar");
  }
}

// The strips dst lacks arrive whole, with their own copies of the kept texts; under the address
// sanitizer a shared text shows as a double free or a use after free, a dropped one as a leak.
TEST(RigMerge, GrowsStripsWithTheirOwnKeptTexts) {
  DocPtr dst;
  CorvaRigDoc* src = corva_rig_doc_new();
  ASSERT_NE(src, nullptr);
  fill_base(dst.get());
  copy_doc(src, dst.get());
  dst->scenes[2].strip_count = 2;
  dst->scenes[2].strips[3].gain = 0.1f;  // beyond dst's count: a stale strip to be replaced
  src->scenes[2].strips[3].gain = 0.7f;
  src->scenes[2].strips[5].extras = strdup("\"colour\":5");
  src->scenes[0].strip_count = 0;
  src->scenes[1].strip_count = -1;
  const CorvaRigStrip kept = dst->scenes[2].strips[1];

  corva_rig_doc_merge(dst.get(), src, nullptr);

  EXPECT_EQ(dst->scenes[0].strip_count, 8) << "src without strips shrinks nothing";
  EXPECT_EQ(dst->scenes[1].strip_count, 8);
  ASSERT_EQ(dst->scenes[2].strip_count, 8);
  EXPECT_EQ(dst->scenes[2].strips[1].gain, kept.gain);
  EXPECT_STREQ(dst->scenes[2].strips[1].id, kept.id);
  EXPECT_EQ(dst->scenes[2].strips[3].gain, 0.7f);
  for (int j = 2; j < 8; j++) EXPECT_STREQ(dst->scenes[2].strips[j].id, src->scenes[2].strips[j].id) << j;
  for (int j : {3, 5}) {
    ASSERT_NE(dst->scenes[2].strips[j].extras, nullptr) << j;
    EXPECT_NE(dst->scenes[2].strips[j].extras, src->scenes[2].strips[j].extras) << j;
  }
  EXPECT_EQ(dst->scenes[2].updatedAt, 100.0) << "growing alone is no change of the scene";

  corva_rig_doc_free(src);  // dst's texts must outlive src's
  EXPECT_STREQ(dst->scenes[2].strips[3].extras, "\"colour\":2");
  EXPECT_STREQ(dst->scenes[2].strips[5].extras, "\"colour\":5");
  EXPECT_STREQ(dst->extras, "\"x\":1");
}

TEST(RigMerge, SameOrNullDocumentsDoNothing) {
  DocPtr doc;
  fill_base(doc.get());
  CorvaRigDirty mask;
  memset(&mask, 0xFF, sizeof mask);
  corva_rig_doc_merge(doc.get(), doc.get(), &mask);
  corva_rig_doc_merge(doc.get(), nullptr, &mask);
  corva_rig_doc_merge(nullptr, doc.get(), &mask);
  EXPECT_STREQ(doc->scenes[2].strips[3].extras, "\"colour\":2");
  EXPECT_EQ(doc->scenes[0].strip_count, 8);
}

// ---------------------------------------------------------------------------------------------
// Applications' scene choices
// ---------------------------------------------------------------------------------------------

struct Choice {
  std::string app;
  int scene;
  double at;
  bool operator==(const Choice&) const = default;
};

void set_choices(CorvaRigDoc* doc, const std::vector<Choice>& choices) {
  doc->app_scene_count = (int32_t)choices.size();
  for (size_t i = 0; i < choices.size(); i++) {
    memset(&doc->app_scenes[i], 0, sizeof doc->app_scenes[i]);
    snprintf(doc->app_scenes[i].app, sizeof doc->app_scenes[i].app, "%s", choices[i].app.c_str());
    doc->app_scenes[i].scene = choices[i].scene;
    doc->app_scenes[i].at = choices[i].at;
  }
}

std::vector<Choice> choices_of(const CorvaRigDoc* doc) {
  std::vector<Choice> out;
  for (int i = 0; i < doc->app_scene_count; i++) {
    out.push_back({doc->app_scenes[i].app, doc->app_scenes[i].scene, doc->app_scenes[i].at});
  }
  return out;
}

std::vector<Choice> sixteen_apps(double first_at) {
  std::vector<Choice> out;
  for (int i = 0; i < kCorvaRigAppScenes; i++) out.push_back({"app" + std::to_string(i), i % 4, first_at + i});
  return out;
}

TEST(RigMerge, AppScenesByTime) {
  struct Case {
    const char* what;
    std::vector<Choice> dst, src, want;
  };
  std::vector<Choice> full = sixteen_apps(10.0);  // app0 is the oldest, at 10
  std::vector<Choice> evicted(full.begin() + 1, full.end());
  evicted.push_back({"late", 3, 11.5});
  std::vector<Choice> first_of_equals = full;
  first_of_equals[5].at = 10.0;  // app0 and app5 are both the oldest
  std::vector<Choice> first_evicted(first_of_equals.begin() + 1, first_of_equals.end());
  first_evicted.push_back({"late", 3, 10.5});
  const Case cases[] = {
      {"src newer wins", {{"hask", 0, 5.0}}, {{"hask", 2, 6.0}}, {{"hask", 2, 6.0}}},
      {"equal times keep dst's", {{"hask", 0, 5.0}}, {{"hask", 2, 5.0}}, {{"hask", 0, 5.0}}},
      {"src older loses", {{"hask", 0, 5.0}}, {{"hask", 2, 4.0}}, {{"hask", 0, 5.0}}},
      {"new app appended",
       {{"hask", 0, 5.0}},
       {{"peer", 1, 1.0}, {"hask", 3, 1.0}},
       {{"hask", 0, 5.0}, {"peer", 1, 1.0}}},
      {"empty name in src is a free slot", {{"hask", 0, 5.0}}, {{"", 2, 9.0}}, {{"hask", 0, 5.0}}},
      {"full: newer than the oldest evicts it", full, {{"late", 3, 11.5}}, evicted},
      {"full: as old as the oldest is skipped", full, {{"late", 3, 10.0}}, full},
      {"full: the first of equal oldest goes", first_of_equals, {{"late", 3, 10.5}}, first_evicted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocPtr dst, src;
    fill_base(dst.get());
    copy_doc(src.get(), dst.get());
    set_choices(dst.get(), c.dst);
    set_choices(src.get(), c.src);
    src->activeScene = 3;
    corva_rig_doc_merge(dst.get(), src.get(), nullptr);
    EXPECT_EQ(choices_of(dst.get()), c.want);
    EXPECT_EQ(dst->activeScene, 0) << "the active scene needs its flag";
  }
}

// ---------------------------------------------------------------------------------------------
// Two copies edited apart
// ---------------------------------------------------------------------------------------------

// Two applications load the same file; each changes a different strip. The store merges one's
// edits into the file the other saved, and the other application merges the outside file into its
// own copy under the complement of its pending edits: both ways keep both edits.
TEST(RigMerge, EditsOfTwoCopiesBothSurvive) {
  DocPtr base, mine, theirs;
  fill_base(base.get());
  copy_doc(mine.get(), base.get());
  copy_doc(theirs.get(), base.get());
  mine->scenes[0].strips[2].gain = 0.5f;
  mine->scenes[0].updatedAt = 200.0;
  strcpy(theirs->scenes[0].strips[4].label, "Vox");
  theirs->scenes[0].strips[4].muted = 0;
  corva_rig_doc_pick_scene(theirs.get(), "peer", 2, 300.0);
  CorvaRigDirty my_edits, their_edits;
  corva_rig_doc_diff(base.get(), mine.get(), &my_edits);
  corva_rig_doc_diff(base.get(), theirs.get(), &their_edits);

  // Save: my edits go into the file as they found it on disk.
  DocPtr on_disk;
  copy_doc(on_disk.get(), theirs.get());
  corva_rig_doc_merge(on_disk.get(), mine.get(), &my_edits);

  // Reload: the outside file comes into my copy under the complement of my pending edits, as the
  // runtime builds it (strip bits within 0x1F, scene bits within 0x0F), so my edits win.
  CorvaRigDirty take;
  corva_rig_dirty_clear(&take);
  for (int i = 0; i < kCorvaRigScenes; i++) {
    for (int j = 0; j < kCorvaRigStrips; j++) take.strip[i][j] = (uint8_t)(~my_edits.strip[i][j] & 0x1F);
    take.scene[i] = (uint8_t)(~my_edits.scene[i] & 0x0F);
  }
  take.active_scene = !my_edits.active_scene;
  take.device = 1;
  take.anything = 1;
  corva_rig_doc_merge(mine.get(), theirs.get(), &take);

  for (const CorvaRigDoc* doc : {on_disk.get(), mine.get()}) {
    EXPECT_EQ(doc->scenes[0].strips[2].gain, 0.5f);
    EXPECT_STREQ(doc->scenes[0].strips[4].label, "Vox");
    EXPECT_EQ(doc->scenes[0].strips[4].muted, 0);
    EXPECT_EQ(doc->activeScene, 2);
    EXPECT_EQ(corva_rig_doc_scene_for(doc, "peer"), 2);
    EXPECT_STREQ(doc->scenes[2].strips[3].extras, "\"colour\":2");
  }
  CorvaRigDirty both;
  corva_rig_dirty_clear(&both);
  corva_rig_dirty_or(&both, &my_edits);
  corva_rig_dirty_or(&both, &their_edits);
  EXPECT_EQ(diff_marks(on_disk.get(), mine.get()), Marks{}) << "the two ways agree";
  EXPECT_EQ(diff_marks(base.get(), mine.get()), marks_of(both));
}

}  // namespace
