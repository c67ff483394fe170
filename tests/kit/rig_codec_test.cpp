// Tests of the rig file codec: full documents written and read back byte for byte, the encoder's
// member order, members kept verbatim through a decode and an encode, newer versions read as
// read-only, and damaged or foreign texts answered with their code and first note, never a crash.
// Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corva_rig_codec.h"
#include "corva_rig_model.h"

namespace {

// Lets the smart pointer release a document through the codec's own free function, also when an
// ASSERT leaves a test early.
struct DocDeleter {
  void operator()(CorvaRigDoc* d) const { corva_rig_doc_free(d); }
};
using DocPtr = std::unique_ptr<CorvaRigDoc, DocDeleter>;

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void; a null
// document is therefore reported and still returned.
DocPtr new_doc() {
  DocPtr d(corva_rig_doc_new());
  EXPECT_NE(d, nullptr);
  return d;
}

// Encodes in two calls: the first, without a buffer, only measures; the second writes into a
// buffer of exactly that length plus the terminating zero. Both must report the same length, which
// leaves out the zero, so the final resize drops it.
std::string encode(const CorvaRigDoc* doc) {
  const uint64_t n = corva_rig_encode(doc, nullptr, 0);
  std::string s(n + 1, '\0');
  EXPECT_EQ(corva_rig_encode(doc, s.data(), s.size()), n);
  s.resize(n);
  return s;
}

struct Decoded {
  int code;
  std::string msg;
};

// Decodes and returns the code with its note. The buffer is filled with 'x' and holds no zero
// beforehand, so the decoder has to terminate the note itself, also on success, where the tests
// expect an empty one.
Decoded decode(const std::string& text, CorvaRigDoc* doc) {
  char msg[512];
  memset(msg, 'x', sizeof msg);
  const int code = corva_rig_decode(text.data(), text.size(), doc, msg, sizeof msg);
  return {code, msg};
}

void set_text(char* field, size_t cap, const char* text) { corva_rig_utf8_copy(field, (int)cap, text); }
// The size comes from sizeof, so the field must be a char array; a pointer would give the size of
// the pointer instead.
#define SET(field, text) set_text(field, sizeof(field), text)

// A rig that uses every field: 64 inputs with names, UTF-8 labels, four differing scenes, app
// choices and a writer.
DocPtr full_doc() {
  // Values here are picked to be hard to carry through text: the largest revision, fractions
  // without an exact binary form, characters of several UTF-8 lengths. They must also be in range
  // already, or the decode would answer with a repair instead of a plain success.
  DocPtr doc = new_doc();
  char names[64][64] = {};
  for (int i = 0; i < 64; i++) snprintf(names[i], sizeof names[i], "Analog %d", i + 1);
  corva_rig_doc_init(doc.get(), "alsa:Studio Rack \u00e9", "alsa", "Studio Rack \u00e9", 64, names, 812345678.25,
                     "hask");
  // The largest signed 64-bit value. A double cannot hold it and would round it up by one, so this
  // shows whether the number passes through floating point on its way.
  doc->rev = 9223372036854775807LL;
  doc->activeScene = 2;
  corva_rig_doc_pick_scene(doc.get(), "hask", 2, 812345679.5);
  // 0.1 has no exact binary form, so the written text needs enough digits to give the same double
  // back.
  corva_rig_doc_pick_scene(doc.get(), "r\u00f6hre", 1, 0.1);
  corva_rig_doc_pick_scene(doc.get(), "tape \u2192 loop", 3, 1e9);
  // The third glyph lies beyond U+FFFF and takes four bytes in UTF-8, the others three.
  const char* glyphs[] = {"\u262F", "\u2604", "\U0001F3B8", "\u2660"};
  for (int s = 0; s < kCorvaRigScenes; s++) {
    CorvaRigScene& sc = doc->scenes[s];
    snprintf(sc.name, sizeof sc.name, "Sz\u00e8ne \u2116%d", s + 1);
    SET(sc.glyph, glyphs[s]);
    sc.fresh = s == 3;
    // Scene 0 sits exactly on the upper limit, which must pass without being clamped; the others
    // get about 0.1, 0.2 and 0.3.
    sc.masterGain = s == 0 ? kCorvaRigMaxGain : 0.1f * (float)s;
    sc.updatedAt = 812345678.125 + s;
    SET(sc.author, s % 2 ? "r\u00f6hre" : "hask");
    for (int j = 0; j < kCorvaRigStrips; j++) {
      CorvaRigStrip& st = sc.strips[j];
      // Gains run from 0 to 63/17, about 3.71, and most of these fractions are inexact in binary.
      st.gain = (float)j / 17.0f;
      // Even strips sit at the right limit of 1. Odd ones get about -0.1, -0.2 and -0.3 in scenes
      // 1 to 3, and negative zero in scene 0.
      st.pan = j % 2 ? -0.3f * (float)s / 3.0f : 1.0f;
      // Adding the scene number shifts the pattern, so a strip that ended up in the wrong scene
      // would differ.
      st.muted = (j + s) % 3 == 0;
      // Only even strips, the left halves of pairs, may hold a link; the repair pass clears one on
      // a right half. Scene 0 links strips 0, 4, 8 and so on, scene 1 links 2, 6, 10.
      st.link = j % 2 == 0 && (j / 2 + s) % 2 == 0;
      snprintf(st.label, sizeof st.label, "Voz \u00bf%d\u00a1 \u266a", j);
    }
  }
  doc->channelNames[5][0] = '\0';  // a gap among the names
  SET(doc->writer.app, "hask");
  SET(doc->writer.platform, "linux");
  SET(doc->writer.version, "1.4.0");
  // Sixteen characters, the longest instance the decoder keeps uncut.
  SET(doc->writer.instance, "0123456789abcdef");
  doc->writer.at = 812345680.75;
  return doc;
}

// Compares two documents field by field. The counts are checked with ASSERT before the loops that
// depend on them, since a wrong count would make the entries meaningless; such a failure leaves
// this function but not the calling test. Members kept verbatim are not compared here: tests that
// use them compare the encoded text.
void expect_same(const CorvaRigDoc& a, const CorvaRigDoc& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.rev, b.rev);
  EXPECT_STREQ(a.key, b.key);
  EXPECT_STREQ(a.api, b.api);
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.channels, b.channels);
  for (int i = 0; i < 64; i++) EXPECT_STREQ(a.channelNames[i], b.channelNames[i]) << i;
  EXPECT_EQ(a.activeScene, b.activeScene);
  ASSERT_EQ(a.app_scene_count, b.app_scene_count);
  for (int i = 0; i < a.app_scene_count; i++) {
    EXPECT_STREQ(a.app_scenes[i].app, b.app_scenes[i].app);
    EXPECT_EQ(a.app_scenes[i].scene, b.app_scenes[i].scene);
    EXPECT_EQ(a.app_scenes[i].at, b.app_scenes[i].at);
  }
  for (int s = 0; s < kCorvaRigScenes; s++) {
    const CorvaRigScene &x = a.scenes[s], &y = b.scenes[s];
    EXPECT_STREQ(x.id, y.id);
    EXPECT_STREQ(x.name, y.name);
    EXPECT_STREQ(x.glyph, y.glyph);
    EXPECT_EQ(x.fresh, y.fresh);
    // Floating-point fields are compared exactly, without a tolerance, so the encoder must write
    // enough digits to restore the same value.
    EXPECT_EQ(x.masterGain, y.masterGain);
    EXPECT_EQ(x.updatedAt, y.updatedAt);
    EXPECT_STREQ(x.author, y.author);
    ASSERT_EQ(x.strip_count, y.strip_count);
    for (int j = 0; j < x.strip_count; j++) {
      EXPECT_EQ(x.strips[j].gain, y.strips[j].gain) << s << "/" << j;
      EXPECT_EQ(x.strips[j].pan, y.strips[j].pan) << s << "/" << j;
      EXPECT_EQ(x.strips[j].muted, y.strips[j].muted);
      EXPECT_EQ(x.strips[j].link, y.strips[j].link);
      EXPECT_STREQ(x.strips[j].label, y.strips[j].label);
      EXPECT_STREQ(x.strips[j].id, y.strips[j].id);
    }
  }
  EXPECT_STREQ(a.writer.app, b.writer.app);
  EXPECT_STREQ(a.writer.platform, b.writer.platform);
  EXPECT_STREQ(a.writer.version, b.writer.version);
  EXPECT_STREQ(a.writer.instance, b.writer.instance);
  EXPECT_EQ(a.writer.at, b.writer.at);
}

// The ids of a small hand-written rig, so that texts can be spelled out whole.
const std::string kId1 = "11111111-1111-4111-8111-111111111111";
const std::string kId2 = "22222222-2222-4222-8222-222222222222";
const std::string kId3 = "33333333-3333-4333-8333-333333333333";
const std::string kId4 = "44444444-4444-4444-8444-444444444444";
// The strip ids are in capitals while minted ids are never compared with them; since the text must
// come back unchanged, the decoder has to keep the case as it found it.
const std::string kIdA = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
const std::string kIdB = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";

// Builds one input entry. The rest is placed after a comma and so must be non-empty and bring no
// comma of its own. Channels count from 0 here, while the decoder's notes count inputs from 1.
std::string input_entry(const std::string& id, int ch, const std::string& rest) {
  return "{\"id\":\"" + id + "\",\"kind\":{\"input\":{\"channel\":" + std::to_string(ch) + "}}," + rest + "}";
}

// Builds a scene without strips in the encoder's own member order. A scene that is not fresh
// leaves the member out instead of writing false, because that is the form the encoder gives it.
std::string plain_scene(const std::string& id, int n, const char* glyph, bool fresh) {
  return "{\"id\":\"" + id + "\",\"name\":\"scene " + std::to_string(n) + "\",\"glyph\":\"" + glyph + "\"" +
         (fresh ? ",\"fresh\":true" : "") + ",\"masterGain\":1,\"updatedAt\":0,\"author\":\"\",\"channels\":[]}";
}

// A two-input rig written in the encoder's own order and form.
std::string canonical_rig(const std::string& device_kept = "", const std::string& channel_kept = "",
                          const std::string& extra_channels = "", const std::string& scene_kept = "",
                          const std::string& extra_scenes = "", const std::string& top_kept = "") {
  // Each argument is inserted at the end of one object or array: device, first channel entry,
  // first scene's channels, first scene, scene list, top level. A non-empty one must therefore
  // begin with its own comma. The ends are the places where the encoder puts members it doesn't
  // know, so the result can be compared whole with what it writes.
  return "{\"format\":\"pennfold.rig\",\"version\":1,\"rev\":7,\"key\":\"alsa:Mic\","
         "\"device\":{\"api\":\"alsa\",\"name\":\"Mic\",\"channels\":2,\"channelNames\":[\"L\",\"R\"]" +
         device_kept +
         "},\"activeScene\":1,\"appScenes\":{\"hask\":{\"scene\":1,\"at\":12.5},\"other\":{\"scene\":0,\"at\":3}},"
         "\"scenes\":[{\"id\":\"" +
         kId1 +
         "\",\"name\":\"Talk\",\"glyph\":\"\u2657\",\"masterGain\":0.5,\"updatedAt\":3.25,\"author\":\"hask\","
         "\"channels\":[" +
         input_entry(kIdA, 0, "\"label\":\"Vox \u00e9\",\"gain\":1.5,\"pan\":-0.25,\"muted\":false,\"link\":true" +
                                  channel_kept) +
         "," + input_entry(kIdB, 1, "\"label\":\"\",\"gain\":1,\"pan\":0,\"muted\":true,\"link\":false") +
         extra_channels + "]" + scene_kept + "}," + plain_scene(kId2, 2, "\u2766", true) + "," +
         plain_scene(kId3, 3, "\u2668", true) + "," + plain_scene(kId4, 4, "\u262F", false) + extra_scenes +
         "],\"writer\":{\"app\":\"hask\",\"platform\":\"linux\",\"version\":\"1.4.0\",\"instance\":"
         "\"0123456789abcdef\",\"at\":99.25}" +
         top_kept + "}";
}

// ---------------------------------------------------------------------------------------------
// Round trips and the written form
// ---------------------------------------------------------------------------------------------

TEST(RigCodec, FullDocumentRoundTripsByteForByte) {
  // Two comparisons are needed. Equal texts alone would also come from an encoder that left a
  // field out both times, and equal fields alone would not show a text that changes from one
  // writing to the next.
  DocPtr doc = full_doc();
  const std::string first = encode(doc.get());
  DocPtr back = new_doc();
  const Decoded r = decode(first, back.get());
  ASSERT_EQ(r.code, CORVA_RIG_DECODED) << r.msg;
  EXPECT_EQ(r.msg, "");
  expect_same(*doc, *back);
  // These check fixed values, since the comparison above only shows that both documents agree.
  EXPECT_EQ(back->scenes[2].strip_count, 64);
  EXPECT_STREQ(back->channelNames[5], "");
  EXPECT_STREQ(back->channelNames[63], "Analog 64");
  EXPECT_EQ(encode(back.get()), first);
}

// Goes the other way round, from a text spelled out by hand, and so pins down the encoder's order
// and number form. A change to the written form must be made in canonical_rig too.
TEST(RigCodec, CanonicalTextComesBackUnchanged) {
  const std::string text = canonical_rig();
  DocPtr doc = new_doc();
  const Decoded r = decode(text, doc.get());
  ASSERT_EQ(r.code, CORVA_RIG_DECODED) << r.msg;
  EXPECT_EQ(doc->scenes[0].strip_count, 2);
  // 1.5 and -0.25 are exact in binary, so they can be compared with plain literals.
  EXPECT_EQ(doc->scenes[0].strips[0].gain, 1.5f);
  EXPECT_EQ(doc->scenes[0].strips[0].pan, -0.25f);
  EXPECT_EQ(doc->scenes[1].fresh, 1);
  EXPECT_EQ(doc->scenes[3].fresh, 0);
  EXPECT_EQ(doc->app_scene_count, 2);
  EXPECT_EQ(encode(doc.get()), text);
}

TEST(RigCodec, MembersInAnyOrderAreWrittenInTheFixedOrder) {
  // The same rig as canonical_rig with the members of most objects in another order. The second
  // input also leaves out label, gain and pan; the decoder fills in an empty text, 1 and 0 without
  // a note, and these are the values the canonical text spells out. Array elements and the two
  // applications keep their order, because the encoder writes those as it holds them.
  const std::string shuffled =
      "{\"writer\":{\"at\":99.25,\"instance\":\"0123456789abcdef\",\"version\":\"1.4.0\",\"platform\":\"linux\","
      "\"app\":\"hask\"},\"scenes\":[{\"channels\":[{\"link\":true,\"muted\":false,\"pan\":-0.25,\"gain\":1.5,"
      "\"label\":\"Vox \u00e9\",\"kind\":{\"input\":{\"channel\":0}},\"id\":\"" +
      kIdA +
      "\"},{\"muted\":true,\"kind\":{\"input\":{\"channel\":1}},\"id\":\"" + kIdB +
      "\",\"link\":false}],\"author\":\"hask\",\"updatedAt\":3.25,\"masterGain\":0.5,\"glyph\":\"\u2657\","
      "\"name\":\"Talk\",\"id\":\"" +
      kId1 + "\"}," + plain_scene(kId2, 2, "\u2766", true) + "," + plain_scene(kId3, 3, "\u2668", true) + "," +
      plain_scene(kId4, 4, "\u262F", false) +
      "],\"appScenes\":{\"hask\":{\"at\":12.5,\"scene\":1},\"other\":{\"at\":3,\"scene\":0}},\"activeScene\":1,"
      "\"device\":{\"channelNames\":[\"L\",\"R\"],\"channels\":2,\"name\":\"Mic\",\"api\":\"alsa\"},\"key\":"
      "\"alsa:Mic\",\"rev\":7,\"version\":1,\"format\":\"pennfold.rig\"}";
  DocPtr doc = new_doc();
  const Decoded r = decode(shuffled, doc.get());
  ASSERT_EQ(r.code, CORVA_RIG_DECODED) << r.msg;
  EXPECT_EQ(encode(doc.get()), canonical_rig());
}

TEST(RigCodec, OptionalMembersAndNameListLength) {
  DocPtr doc = new_doc();
  // Three channels without names: the list is still written with one empty text per channel.
  corva_rig_doc_init(doc.get(), "alsa:X", "alsa", "X", 3, nullptr, 0, "");
  std::string text = encode(doc.get());
  EXPECT_EQ(text.find("appScenes"), std::string::npos);  // no app has chosen yet
  EXPECT_NE(text.find("\"channelNames\":[\"\",\"\",\"\"]"), std::string::npos);
  // fresh is written only for the scenes that hold it.
  size_t fresh = 0;
  // The search goes on one character behind each hit, so the same one isn't counted twice.
  for (size_t at = text.find("\"fresh\":true"); at != std::string::npos; at = text.find("\"fresh\":true", at + 1))
    fresh++;
  // In a newly set up document scene 1 is not fresh and the other three are.
  EXPECT_EQ(fresh, 3u);
  // The name list reaches one past the last name even beyond the channel count.
  SET(doc->channelNames[6], "Aux");
  text = encode(doc.get());
  // Index 6 is the last name, so seven entries are written although the rig has three channels:
  // six empty ones and the name.
  EXPECT_NE(text.find("\"channelNames\":[\"\",\"\",\"\",\"\",\"\",\"\",\"Aux\"]"), std::string::npos);
}

// JSON has no spelling for NaN or infinity, so writing them as they are would make the file
// unreadable. Each field falls back to its own default: 1 for gains, 0 for pan and times. Negative
// infinity as the master gain also becomes 1, not the lower limit of 0 that the decoder gives
// -1e999.
TEST(RigCodec, NonFiniteValuesAreWrittenAsTheirDefaults) {
  DocPtr doc = new_doc();
  corva_rig_doc_init(doc.get(), "alsa:X", "alsa", "X", 1, nullptr, 0, "");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  doc->scenes[0].strips[0].gain = nan;
  doc->scenes[0].strips[0].pan = std::numeric_limits<float>::infinity();
  doc->scenes[0].masterGain = -std::numeric_limits<float>::infinity();
  doc->scenes[0].updatedAt = std::numeric_limits<double>::quiet_NaN();
  doc->writer.at = std::numeric_limits<double>::infinity();
  const std::string text = encode(doc.get());
  EXPECT_NE(text.find("\"label\":\"\",\"gain\":1,\"pan\":0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"masterGain\":1,\"updatedAt\":0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"instance\":\"\",\"at\":0}"), std::string::npos) << text;
  DocPtr back = new_doc();
  // The plain success code shows that the written defaults need no repair.
  EXPECT_EQ(decode(text, back.get()).code, CORVA_RIG_DECODED);
}

TEST(RigCodec, BufferTooSmallGivesAnEmptyTextAndTheLength) {
  DocPtr doc = full_doc();
  const std::string whole = encode(doc.get());
  std::vector<char> buf(whole.size(), 'x');  // one short of the terminating zero
  // The full length is returned even when the text doesn't fit, so a caller can make room and call
  // again. The buffer gets an empty text, never a cut one that could be taken for a file.
  EXPECT_EQ(corva_rig_encode(doc.get(), buf.data(), buf.size()), whole.size());
  EXPECT_EQ(buf[0], '\0');
  buf.assign(whole.size() + 1, 'x');
  EXPECT_EQ(corva_rig_encode(doc.get(), buf.data(), buf.size()), whole.size());
  EXPECT_EQ(std::string(buf.data()), whole);
  char small[4] = "abc";
  // Without a document the length is 0, and the old content of the buffer is still cleared.
  EXPECT_EQ(corva_rig_encode(nullptr, small, sizeof small), 0u);
  EXPECT_STREQ(small, "");
}

// ---------------------------------------------------------------------------------------------
// Members kept verbatim
// ---------------------------------------------------------------------------------------------

TEST(RigCodec, UnknownMembersSurviveInTheirPlaces) {
  // The space in this entry matters: it survives only if the entry is carried as raw text and not
  // built anew from parsed values.
  const std::string output = "{\"id\":\"CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC\",\"kind\":{\"output\":{\"bus\": 2}}}";
  // Puts something unknown into each of the six places. Spellings such as 2.50, -0.0 and an
  // escaped letter would change if they were parsed and printed again. The fifth and sixth scene
  // are beyond the four a rig holds, and one of them isn't even an object; both must be carried
  // along.
  const std::string text =
      canonical_rig(",\"serial\":\"AB-12\",\"clock\":{\"src\":[1, 2.50]}", ",\"phantom\":true,\"x\\u0041\":null",
                    "," + output + ",{\"kind\":{\"midi\":{}},\"note\":60}", ",\"color\":\"#ff0000\"",
                    ",{\"id\":\"5\",\"deep\":[[[]]]},\"six\"", ",\"x-top\":{\"a\":[1,2]},\"later\":-0.0");
  DocPtr doc = new_doc();
  const Decoded r = decode(text, doc.get());
  ASSERT_EQ(r.code, CORVA_RIG_DECODED) << r.msg;
  // Kept members are stored as one text, joined by commas, without a comma in front.
  EXPECT_STREQ(doc->extras, "\"x-top\":{\"a\":[1,2]},\"later\":-0.0");
  EXPECT_STREQ(doc->device_extras, "\"serial\":\"AB-12\",\"clock\":{\"src\":[1, 2.50]}");
  EXPECT_STREQ(doc->extra_scenes, "{\"id\":\"5\",\"deep\":[[[]]]},\"six\"");
  EXPECT_STREQ(doc->scenes[0].extras, "\"color\":\"#ff0000\"");
  EXPECT_STREQ(doc->scenes[0].strips[0].extras, "\"phantom\":true,\"x\\u0041\":null");
  // A strip with nothing kept holds a null pointer, not an empty text.
  EXPECT_EQ(doc->scenes[0].strips[1].extras, nullptr);
  // The output and midi entries don't count as strips; they are kept beside them.
  EXPECT_EQ(doc->scenes[0].strip_count, 2);
  EXPECT_EQ(encode(doc.get()), text);

  // A copy of the document writes the same text.
  DocPtr copy = new_doc();
  // The copy has to carry the kept texts as well, or its output would come out shorter.
  ASSERT_TRUE(corva_rig_doc_copy(copy.get(), doc.get()));
  EXPECT_EQ(encode(copy.get()), text);
}

TEST(RigCodec, KeptChannelsStandAloneInAScene) {
  // A scene that holds only entries it cannot use still writes them, without a stray comma.
  const std::string s =
      "{\"format\":\"pennfold.rig\",\"scenes\":[{\"channels\":[{\"kind\":{\"output\":{}}},7]},{},{},{}]}";
  DocPtr doc = new_doc();
  const Decoded r = decode(s, doc.get());
  // Only the bare 7 makes this a repair. An entry of another kind is expected and gives no note,
  // as does an empty scene.
  EXPECT_EQ(r.code, CORVA_RIG_REPAIRED);
  // Scenes are counted from 1 in the notes, channel entries from 0, so entry 1 is the second one.
  EXPECT_EQ(r.msg, "scene 1: channel entry 1 is not an object (kept verbatim)");
  EXPECT_EQ(doc->scenes[0].strip_count, 0);
  const std::string text = encode(doc.get());
  EXPECT_NE(text.find("\"channels\":[{\"kind\":{\"output\":{}}},7]"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------------------------

TEST(RigCodec, NewerVersionIsReadOnly) {
  struct Case {
    std::string from, to, msg;
  };
  // Each case rewrites a piece of the canonical text. The last one damages rev as well: the note
  // on the version comes first and the other follows in brackets, and the code stays read-only
  // instead of turning into a repair.
  const Case cases[] = {
      {"\"version\":1", "\"version\":2", "version 2 is newer than 1 - read only"},
      {"\"version\":1", "\"version\":2147483647", "version 2147483647 is newer than 1 - read only"},
      {"\"version\":1,\"rev\":7", "\"version\":2,\"rev\":-7",
       "version 2 is newer than 1 - read only (and: the rig: rev is not an integer in 0..9223372036854775807)"},
  };
  for (const Case& c : cases) {
    std::string text = canonical_rig();
    // The search can't hit the writer's version, because that value starts with a quote and not
    // with a digit. The piece must exist, or replace would throw.
    text.replace(text.find(c.from), c.from.size(), c.to);
    DocPtr doc = new_doc();
    const Decoded r = decode(text, doc.get());
    EXPECT_EQ(r.code, CORVA_RIG_READ_ONLY) << c.to;
    EXPECT_EQ(r.msg, c.msg);
    // The flag stays in the document, so code that gets it later can still tell that it must not
    // be written.
    EXPECT_EQ(doc->read_only, 1);
    // Read whole all the same.
    EXPECT_STREQ(doc->key, "alsa:Mic");
    EXPECT_EQ(doc->scenes[0].strips[0].gain, 1.5f);
    EXPECT_EQ(doc->app_scene_count, 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged and foreign texts
// ---------------------------------------------------------------------------------------------

// A rig with the given members before four empty scenes, the first of which is given.
std::string rig(const std::string& members, const std::string& scene1 = "{}") {
  // Adds the comma before the members itself, unlike canonical_rig, so they are passed without
  // one. Empty scenes take their defaults without a note, which leaves the damage under test as
  // the only source of one.
  return "{\"format\":\"pennfold.rig\"" + (members.empty() ? "" : "," + members) + ",\"scenes\":[" + scene1 +
         ",{},{},{}]}";
}

std::string with_channels(const std::string& entries) { return "{\"channels\":[" + entries + "]}"; }

TEST(RigCodec, DamagedTextsGiveTheirCodeAndFirstNote) {
  using Check = std::function<void(const CorvaRigDoc&)>;
  // One text with the expected code and note. A null check means that the code and note are all
  // there is to compare. Code 0 is a clean decode, 1 a repair, 3 no rig and 4 unreadable.
  struct Case {
    std::string text;
    int code;
    std::string msg;
    Check check;
  };
  // Left open on purpose: the closing brace is missing, so a case can add members to the entry or
  // close it with a brace of its own.
  const std::string in0 = "{\"kind\":{\"input\":{\"channel\":0}}";
  // Only the first note is reported, even when several things are damaged, so the order in which
  // the decoder looks at members is part of what is tested. When a member appears twice, the first
  // counts, also for the format: a wrong one followed by the right one is still no rig. Integers
  // are judged by value, so 12e2 is accepted as 1200 while 1.5 is refused.
  const std::vector<Case> cases = {
      {rig(""), 0, "", [](const CorvaRigDoc& d) { EXPECT_EQ(d.channels, 1); }},
      // Not readable, not a rig: the document stays reset.
      {"", 4, "not JSON: ", nullptr},
      {"{\"format\":\"pennfold.rig\",}", 4, "not JSON: ", nullptr},
      {"[1,2]", 3, "not a rig: the JSON is not an object", nullptr},
      {"{\"version\":1}", 3, "not a rig: \"format\" is not \"pennfold.rig\"", nullptr},
      {"{\"format\":\"pennfold.rack\"}", 3, "not a rig: \"format\" is not \"pennfold.rig\"", nullptr},
      {"{\"format\":\"pennfold.rack\",\"format\":\"pennfold.rig\"}", 3, "not a rig: \"format\" is not \"pennfold.rig\"",
       nullptr},
      {"{\"f\\u006frmat\":\"pennfold.ri\\u0067\"}", 1, "no scenes (defaults)", nullptr},
      // The top level.
      {rig("\"version\":0"), 1, "the rig: version is not an integer in 1..2147483647",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.version, 1); }},
      {rig("\"version\":1.5"), 1, "the rig: version is not an integer in 1..2147483647", nullptr},
      {rig("\"version\":\"1\""), 1, "the rig: version is not an integer in 1..2147483647", nullptr},
      {rig("\"rev\":9223372036854775808"), 1, "the rig: rev is not an integer in 0..9223372036854775807",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.rev, 0); }},
      {rig("\"rev\":12e2"), 0, "", [](const CorvaRigDoc& d) { EXPECT_EQ(d.rev, 1200); }},
      {rig("\"rev\":3,\"rev\":4"), 1, "the rig: \"rev\" appears twice (the first kept)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.rev, 3); }},
      {rig("\"key\":5"), 1, "the rig: key is not a string", nullptr},
      {rig("\"key\":\"" + std::string(250, 'k') + "\""), 1, "the rig: key is longer than 199 bytes (cut)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(strlen(d.key), 199u); }},
      {rig("\"key\":\"a\\ud800b\""), 1, "the rig: key had invalid text (replaced)",
       [](const CorvaRigDoc& d) { EXPECT_STREQ(d.key, "a\uFFFDb"); }},
      {rig("\"activeScene\":4"), 1, "the rig: activeScene is not an integer in 0..3",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.activeScene, 0); }},
      // The device.
      {rig("\"device\":[]"), 1, "device is not an object", nullptr},
      {rig("\"device\":{\"channels\":0}"), 1, "device: channels is not an integer in 1..64",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.channels, 1); }},
      {rig("\"device\":{\"channels\":65}"), 1, "device: channels is not an integer in 1..64", nullptr},
      {rig("\"device\":{\"channels\":64}"), 0, "", [](const CorvaRigDoc& d) { EXPECT_EQ(d.channels, 64); }},
      {rig("\"device\":{\"api\":\"a-very-long-api-slug\"}"), 1, "device: api is longer than 15 bytes (cut)", nullptr},
      {rig("\"device\":{\"channelNames\":{}}"), 1, "device: channelNames is not an array", nullptr},
      {rig("\"device\":{\"channelNames\":[\"a\",3,\"c\"]}"), 1, "device channelNames[1]: the name is not a string",
       [](const CorvaRigDoc& d) { EXPECT_STREQ(d.channelNames[2], "c"); }},
      {rig("\"device\":{\"channelNames\":[" + [] {
             std::string s;
             // Makes 65 names, n0 to n64; the last that fits is n63 at index 63, and n64 is
             // dropped.
             for (int i = 0; i < 65; i++) s += std::string(i ? "," : "") + "\"n" + std::to_string(i) + "\"";
             return s;
           }() + "]}"),
       1, "device: more than 64 channelNames (the rest dropped)",
       [](const CorvaRigDoc& d) { EXPECT_STREQ(d.channelNames[63], "n63"); }},
      // Application choices.
      {rig("\"appScenes\":[]"), 1, "appScenes is not an object", nullptr},
      {rig("\"appScenes\":{\"a\":1,\"b\":{\"scene\":2,\"at\":1}}"), 1, "appScenes \"a\" is not an object (dropped)",
       [](const CorvaRigDoc& d) {
         // The unusable choice takes no slot, so "b" comes first. The ASSERT guards the read of
         // that slot and leaves only this lambda.
         ASSERT_EQ(d.app_scene_count, 1);
         EXPECT_STREQ(d.app_scenes[0].app, "b");
       }},
      {rig("\"appScenes\":{\"a\":{\"scene\":1,\"at\":2,\"why\":0}}"), 1,
       "appScenes \"a\": members other than scene / at (dropped)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.app_scenes[0].scene, 1); }},
      {rig("\"appScenes\":{\"a\":{\"scene\":5,\"at\":\"x\"}}"), 1, "appScenes \"a\": scene is not an integer in 0..3",
       [](const CorvaRigDoc& d) {
         // Both members are damaged but only the scene is noted. The choice itself is kept, with 0
         // for each.
         EXPECT_EQ(d.app_scenes[0].scene, 0);
         EXPECT_EQ(d.app_scenes[0].at, 0.0);
       }},
      {rig("\"appScenes\":{\"a\":{\"scene\":1,\"at\":\"x\"}}"), 1, "appScenes \"a\": at is not a number", nullptr},
      {rig("\"appScenes\":{\"" + std::string(50, 'q') + "\":{\"scene\":1,\"at\":2}}"), 1,
       "appScenes \"" + std::string(47, 'q') + "\": the app name is longer than 47 bytes (cut)", nullptr},
      // Scenes.
      {"{\"format\":\"pennfold.rig\",\"device\":{\"channels\":3}}", 1, "no scenes (defaults)",
       [](const CorvaRigDoc& d) {
         // Scenes made from defaults get as many strips as the device has channels, here 3.
         for (int s = 0; s < 4; s++) EXPECT_EQ(d.scenes[s].strip_count, 3);
         EXPECT_EQ(d.scenes[0].fresh, 0);
         EXPECT_EQ(d.scenes[1].fresh, 1);
       }},
      {"{\"format\":\"pennfold.rig\",\"scenes\":{}}", 1, "scenes is not an array (defaults)", nullptr},
      {"{\"format\":\"pennfold.rig\",\"scenes\":[" + with_channels(in0 + "},{\"kind\":{\"input\":{\"channel\":1}}}") +
           "]}",
       1, "only 1 of 4 scenes (the rest are defaults)",
       [](const CorvaRigDoc& d) {
         // The device gives no channel count, so it follows from the highest input found: channel
         // 1 makes 2. The three scenes that are absent are then filled to the same width, which
         // means the count must be settled before they are made.
         EXPECT_EQ(d.channels, 2);
         EXPECT_EQ(d.scenes[3].strip_count, 2);
         EXPECT_EQ(d.scenes[3].strips[0].link, 1);  // as a first fill would make it
         EXPECT_STREQ(d.scenes[3].name, "scene 4");
         // A UUID in text form has 36 characters; the defaults include a newly minted one.
         EXPECT_EQ(strlen(d.scenes[3].id), 36u);
       }},
      {rig("", "7"), 1, "scene 1 is not an object (defaults)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].strip_count, 1); }},
      {rig("", "{\"id\":\"\"}"), 1, "scene 1: id is not a usable UUID (a new one minted)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(strlen(d.scenes[0].id), 36u); }},
      {rig("", "{\"id\":\"" + kId1 + "0\"}"), 1, "scene 1: id is not a usable UUID (a new one minted)",
       [](const CorvaRigDoc& d) { EXPECT_STRNE(d.scenes[0].id, kId1.c_str()); }},
      {rig("", "{\"fresh\":1}"), 1, "scene 1: fresh is not true / false",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].fresh, 0); }},
      {rig("", "{\"masterGain\":\"loud\"}"), 1, "scene 1: masterGain is not a number",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].masterGain, 1.0f); }},
      {rig("", "{\"masterGain\":9}"), 1, "scene 1: masterGain is out of range (clamped)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].masterGain, kCorvaRigMaxGain); }},
      {rig("", "{\"masterGain\":-1e999}"), 1, "scene 1: masterGain is out of range (clamped)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].masterGain, 0.0f); }},
      {rig("", "{\"updatedAt\":null}"), 1, "scene 1: updatedAt is not a number", nullptr},
      {rig("", "{\"channels\":{}}"), 1, "scene 1: channels is not an array", nullptr},
      {rig("", "{\"glyph\":\"\u262F\uFE0F\"}"), 1, "out-of-range values repaired",
       [](const CorvaRigDoc& d) { EXPECT_STREQ(d.scenes[0].glyph, "\u262F"); }},
      // Channel entries.
      {rig("", with_channels("{}")), 1, "scene 1: channel entry 0 has no single-member kind (kept verbatim)", nullptr},
      {rig("", with_channels("{\"kind\":{\"input\":{\"channel\":0},\"output\":{}}}")), 1,
       "scene 1: channel entry 0 has no single-member kind (kept verbatim)", nullptr},
      {rig("", with_channels("{\"kind\":{\"input\":{\"channel\":-1}}}")), 1,
       "scene 1: channel entry 0 is an input with no usable channel (kept verbatim)", nullptr},
      {rig("", with_channels("{\"kind\":{\"input\":{\"channel\":0,\"bus\":1}}}")), 1,
       "scene 1: channel entry 0 is an input with no usable channel (kept verbatim)", nullptr},
      {rig("", with_channels("{\"kind\":{\"input\":{\"channel\":64}}}")), 1,
       "scene 1: input 65 is past the 64 a rig holds (kept verbatim)",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].strip_count, 0); }},
      {rig("", with_channels("{\"kind\":{\"input\":{\"channel\":9223372036854775807}}}")), 1,
       "scene 1: input 9223372036854775808 is past the 64 a rig holds (kept verbatim)", nullptr},
      {rig("", with_channels(in0 + ",\"gain\":2},"+ in0 + ",\"gain\":3}")), 1,
       "scene 1: input 1 appears twice (the first kept)",
       [](const CorvaRigDoc& d) {
         EXPECT_EQ(d.scenes[0].strips[0].gain, 2.0f);
         // A second entry for the same input is dropped, not kept verbatim; otherwise it would be
         // written back and noted again at the next decode.
         EXPECT_EQ(d.scenes[0].extra_channels, nullptr);
       }},
      {rig("", with_channels(in0 + "},{\"kind\":{\"input\":{\"channel\":3}}}")), 1,
       "scene 1: input 2 is missing (defaults)",
       [](const CorvaRigDoc& d) {
         // Only channels 0 and 3 are given, so strips 1 and 2 are filled in and the count becomes
         // 4. The note names just the first gap, and as input 2, since inputs count from 1.
         const CorvaRigScene& s = d.scenes[0];
         ASSERT_EQ(s.strip_count, 4);
         // The default for muted depends on the position: strip 1 is open, strips 2 and 3 are
         // muted. Strip 3 was in the file but without the member, so it gets the same default as a
         // filled gap.
         EXPECT_EQ(s.strips[1].muted, 0);
         EXPECT_EQ(s.strips[2].muted, 1);
         EXPECT_EQ(s.strips[3].muted, 1);
         EXPECT_EQ(s.strips[1].gain, 1.0f);
         EXPECT_EQ(s.strips[1].link, 0);
         EXPECT_EQ(strlen(s.strips[2].id), 36u);
         // Each filled strip gets an id of its own.
         EXPECT_STRNE(s.strips[1].id, s.strips[2].id);
         EXPECT_EQ(d.channels, 4);
       }},
      {rig("", with_channels(in0 + ",\"gain\":-2,\"pan\":5}")), 1, "scene 1 input 1: gain is out of range (clamped)",
       [](const CorvaRigDoc& d) {
         // Both values are clamped, -2 up to 0 and 5 down to 1, though only the gain is noted.
         EXPECT_EQ(d.scenes[0].strips[0].gain, 0.0f);
         EXPECT_EQ(d.scenes[0].strips[0].pan, 1.0f);
       }},
      {rig("", with_channels(in0 + ",\"pan\":\"left\"}")), 1, "scene 1 input 1: pan is not a number", nullptr},
      {rig("", with_channels(in0 + ",\"muted\":\"yes\",\"link\":1}")), 1, "scene 1 input 1: muted is not true / false",
       [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].strips[0].link, 0); }},
      {rig("", with_channels(in0 + ",\"label\":[\"x\"]}")), 1, "scene 1 input 1: label is not a string", nullptr},
      {rig("", with_channels(in0 + ",\"id\":7}")), 1, "scene 1 input 1: id is not a usable UUID (a new one minted)",
       nullptr},
      {rig("", with_channels(in0 + ",\"kind\":{}}")), 1, "scene 1 input 1: \"kind\" appears twice (the first kept)",
       nullptr},
      // A link on the right half of a pair is cleared by the repair pass.
      {rig("", with_channels(in0 + "},{\"kind\":{\"input\":{\"channel\":1}},\"link\":true}")), 1,
       "out-of-range values repaired", [](const CorvaRigDoc& d) { EXPECT_EQ(d.scenes[0].strips[1].link, 0); }},
      // The writer.
      {rig("\"writer\":\"hask\""), 1, "writer is not an object", nullptr},
      {rig("\"writer\":{\"app\":\"hask\",\"at\":true,\"pid\":12}"), 1, "writer: at is not a number",
       [](const CorvaRigDoc& d) { EXPECT_STREQ(d.writer.app, "hask"); }},
      {rig("\"writer\":{\"instance\":\"0123456789abcdef0\"}"), 1, "writer: instance is longer than 16 bytes (cut)",
       nullptr},
  };
  for (const Case& c : cases) {
    // Some texts are very long, so a failure shows just their first 160 characters.
    SCOPED_TRACE(c.text.substr(0, 160));
    DocPtr doc = new_doc();
    const Decoded r = decode(c.text, doc.get());
    EXPECT_EQ(r.code, c.code);
    // What follows the prefix is the parser's own wording, so for unreadable texts only the
    // beginning is compared: rfind from position 0 finds the prefix there or nowhere.
    if (c.code == CORVA_RIG_NOT_READABLE)
      EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << r.msg;
    else
      EXPECT_EQ(r.msg, c.msg);
    if (c.code >= CORVA_RIG_NOT_A_RIG) {
      // Left as reset: nothing half-filled.
      EXPECT_EQ(doc->version, 1);
      // Zero channels tells a reset document from a decoded one, which has at least 1 even when
      // the text names no device.
      EXPECT_EQ(doc->channels, 0);
      EXPECT_EQ(doc->extras, nullptr);
      EXPECT_EQ(doc->scenes[0].strip_count, 0);
      EXPECT_STREQ(doc->scenes[0].name, "scene 1");
    }
    if (c.check) c.check(*doc);
  }
}

TEST(RigCodec, KeyAndDeviceFillEachOther) {
  struct Case {
    std::string members;
    const char *key, *api, *name;
  };
  // A missing key is built as api, colon, name, from a tidied name: "  Mic (2- USB) " gives
  // "alsa:Mic (USB)" while the name field keeps its spaces and number. In the other direction a
  // missing api is the part before the first colon, provided it fits: the one with 19 characters
  // is over the limit of 15 and stays empty, though the name is still taken. Without a colon
  // neither is filled.
  const Case cases[] = {
      {"\"device\":{\"api\":\"coreaudio\",\"name\":\"Mic\"}", "coreaudio:Mic", "coreaudio", "Mic"},
      {"\"device\":{\"api\":\"alsa\",\"name\":\"  Mic (2- USB) \"}", "alsa:Mic (USB)", "alsa", "  Mic (2- USB) "},
      {"\"key\":\"coreaudio:Mic\"", "coreaudio:Mic", "coreaudio", "Mic"},
      {"\"key\":\"alsa:hw:CARD=PCH\",\"device\":{\"name\":\"PCH\"}", "alsa:hw:CARD=PCH", "alsa", "PCH"},
      {"\"key\":\"a-much-too-long-api:Mic\"", "a-much-too-long-api:Mic", "", "Mic"},
      {"\"key\":\"nocolon\"", "nocolon", "", ""},
      // A key given, even empty, is never rebuilt.
      {"\"key\":\"\",\"device\":{\"api\":\"alsa\",\"name\":\"Mic\"}", "", "alsa", "Mic"},
      {"\"key\":\"alsa:Other\",\"device\":{\"api\":\"alsa\",\"name\":\"Mic\"}", "alsa:Other", "alsa", "Mic"},
      // An api with a colon of its own: the name is what follows "api:", not the first colon.
      {"\"device\":{\"api\":\"usb:2\"}", "usb:2:", "usb:2", ""},
      {"\"key\":\"usb:2:Mic\",\"device\":{\"api\":\"usb:2\"}", "usb:2:Mic", "usb:2", "Mic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    DocPtr doc = new_doc();
    const Decoded r = decode(rig(c.members), doc.get());
    // Filling in a missing part is no repair, so the code stays clean and no note is expected.
    EXPECT_EQ(r.code, CORVA_RIG_DECODED) << r.msg;
    EXPECT_STREQ(doc->key, c.key);
    EXPECT_STREQ(doc->api, c.api);
    EXPECT_STREQ(doc->name, c.name);
    // What was filled in is written out and read back to the very same text.
    const std::string first = encode(doc.get());
    DocPtr back = new_doc();
    decode(first, back.get());
    // Once written, the filled parts are given ones. If they were derived again with another
    // result, the file would change each time it is opened.
    EXPECT_EQ(encode(back.get()), first);
  }
}

TEST(RigCodec, SeventeenthAppReplacesTheOldestOnlyWhenNewer) {
  struct Case {
    double last_at;
    const char* evicted;  // the app no longer held, or null when the 17th was dropped
  };
  // The oldest time held is 2. At 50 the late application is newer and takes a place; at 2 it is
  // only equally old and at 1 older, so it is dropped and the sixteen stay.
  const Case cases[] = {{50, "app3"}, {2, nullptr}, {1, nullptr}};
  for (const Case& c : cases) {
    std::string apps;
    for (int i = 0; i < 16; i++) {
      // app3 and app9 share the oldest time; the first of them goes.
      const double at = i == 3 || i == 9 ? 2 : 10 + i;
      // The times are written with six decimals, such as 2.000000, which the decoder reads as
      // plain numbers.
      apps += (i ? "," : "") + std::string("\"app") + std::to_string(i) + "\":{\"scene\":1,\"at\":" +
              std::to_string(at) + "}";
    }
    apps += ",\"late\":{\"scene\":2,\"at\":" + std::to_string(c.last_at) + "}";
    DocPtr doc = new_doc();
    const Decoded r = decode(rig("\"appScenes\":{" + apps + "}"), doc.get());
    EXPECT_EQ(r.code, CORVA_RIG_REPAIRED);
    // The note is the same whichever application had to go, the newcomer or one already held.
    EXPECT_EQ(r.msg, "appScenes has more than 16 members (the oldest dropped)");
    ASSERT_EQ(doc->app_scene_count, 16);
    std::vector<std::string> held;
    for (int i = 0; i < 16; i++) held.push_back(doc->app_scenes[i].app);
    if (c.evicted) {
      EXPECT_EQ(std::find(held.begin(), held.end(), c.evicted), held.end());
      // The newcomer stands at the end and not in the freed slot, so the others keep their order.
      EXPECT_EQ(held.back(), "late");
      // Has the same time as the one removed but comes later, so it stays: one place is freed, not
      // one for each tie.
      EXPECT_NE(std::find(held.begin(), held.end(), "app9"), held.end());
    } else {
      EXPECT_EQ(std::find(held.begin(), held.end(), "late"), held.end());
    }
  }
}

TEST(RigCodec, SizeAndNestingLimits) {
  const std::string base = rig("");
  // JSON allows spaces after the value, so padding reaches the exact limit without changing the
  // rig. The limit itself is still accepted and one byte more is not.
  std::string exact = base + std::string(kCorvaRigMaxFileBytes - base.size(), ' ');
  DocPtr doc = new_doc();
  EXPECT_EQ(decode(exact, doc.get()).code, CORVA_RIG_DECODED);
  exact.push_back(' ');
  const Decoded big = decode(exact, doc.get());
  EXPECT_EQ(big.code, CORVA_RIG_NOT_READABLE);
  // The note gives the real size, one more than 1,048,576.
  EXPECT_EQ(big.msg, "bigger than 1 MB (1048577 bytes)");

  // Deep values inside a kept member are carried whole while the reader accepts them.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string ok = "{\"format\":\"pennfold.rig\",\"deep\":" + nested(60) + "}";
  const Decoded r = decode(ok, doc.get());
  // A repair only because the text has no scenes; the 60 levels are no reason for a note.
  EXPECT_EQ(r.code, CORVA_RIG_REPAIRED);
  EXPECT_STREQ(doc->extras, ("\"deep\":" + nested(60)).c_str());
  // This text is about 200,000 bytes, far under the size limit, so it is the depth that gets
  // refused. It must end as an error and not exhaust the stack.
  const Decoded deep = decode("{\"format\":\"pennfold.rig\",\"deep\":" + nested(100000) + "}", doc.get());
  EXPECT_EQ(deep.code, CORVA_RIG_NOT_READABLE);
  EXPECT_EQ(deep.msg.rfind("not JSON: ", 0), 0u);
  // The same document held the kept member of the decode before, so this shows that a failed
  // decode clears it as well.
  EXPECT_EQ(doc->extras, nullptr);
}

TEST(RigCodec, NullArguments) {
  char msg[64] = "old";
  EXPECT_EQ(corva_rig_decode("{}", 2, nullptr, msg, sizeof msg), CORVA_RIG_NOT_READABLE);
  EXPECT_STREQ(msg, "no doc to decode into");
  DocPtr doc = full_doc();
  // The length of 99 is given with a null text: the pointer has to be checked before the length is
  // believed.
  EXPECT_EQ(corva_rig_decode(nullptr, 99, doc.get(), msg, sizeof msg), CORVA_RIG_NOT_READABLE);
  EXPECT_EQ(doc->channels, 0);  // reset all the same
  const std::string text = canonical_rig();
  // Without a message buffer the code alone must be enough.
  EXPECT_EQ(corva_rig_decode(text.data(), text.size(), doc.get(), nullptr, 0), CORVA_RIG_DECODED);
  // A short message buffer holds whole characters only.
  char tiny[13];
  const std::string bad = rig("\"appScenes\":{\"\u00e9\u00e9\u00e9\u00e9\u00e9\":1}");
  EXPECT_EQ(corva_rig_decode(bad.data(), bad.size(), doc.get(), tiny, sizeof tiny), CORVA_RIG_REPAIRED);
  // Of 13 bytes one goes to the terminating zero, leaving 12. The beginning up to the quote takes
  // 11, and the next character needs two bytes, so it is left out whole instead of being cut in
  // half.
  EXPECT_STREQ(tiny, "appScenes \"");
}

TEST(RigCodec, FindMember) {
  // The escaped name decodes to "kind" and stands first. Comparing raw text would pass over it and
  // find 3.
  const std::string text = "{\"a\":1,\"k\\u0069nd\":2,\"kind\":3}";
  CjValue root{}, v{};
  ASSERT_TRUE(cj_parse(text.data(), text.size(), &root, nullptr, 0));
  ASSERT_TRUE(find_member("kind", &v, root));
  EXPECT_EQ(std::string(v.ptr, v.len), "2");  // the first, by its decoded name
  EXPECT_FALSE(find_member("b", &v, root));
  // The name exists in the outer object but not in the value searched here, which also serves as
  // the place for the result.
  EXPECT_FALSE(find_member("a", &v, v));  // not an object
}

// Every cut and every byte flip of a real file decodes without a fault, and whatever it reads
// is written back stably: a second decode and encode change nothing.
TEST(RigCodec, DamagedFilesNeverBreakTheDecoder) {
  // Fills all six places for kept members, so the damage below also strikes the texts that are
  // carried verbatim.
  const std::string good = canonical_rig(",\"serial\":1", ",\"p\":[]", ",{\"kind\":{\"output\":{}}}", ",\"c\":2",
                                         ",{}", ",\"t\":{}");
  std::vector<std::string> damaged;
  // Cuts are taken at each third byte, starting with the empty text.
  for (size_t i = 0; i < good.size(); i += 3) damaged.push_back(good.substr(0, i));
  // Mostly characters that steer a JSON parser: quotes, brackets, commas, the escape sign and
  // parts of numbers. The byte 0x80 is not valid UTF-8 when it stands alone.
  const char flips[] = {'"', '{', ']', '0', '-', ',', '\\', '\x80', 'e', '9'};
  for (size_t i = 0; i < good.size(); i++) {
    std::string s = good;
    // Each position gets one replacement, chosen by its index modulo 10. Where it equals the byte
    // already there, the text stays whole and must simply decode.
    s[i] = flips[i % sizeof flips];
    damaged.push_back(s);
  }
  // Both documents are used again for each text, so anything a decode left behind would show up in
  // a later result.
  DocPtr doc = new_doc(), again = new_doc();
  for (const std::string& s : damaged) {
    const Decoded r = decode(s, doc.get());
    ASSERT_GE(r.code, 0);
    ASSERT_LE(r.code, CORVA_RIG_NO_MEMORY);
    // Higher codes mean that nothing was read, so there is no document to write back.
    if (r.code > CORVA_RIG_READ_ONLY) continue;
    // The decoder has to leave the values in range itself; a further repair pass must report no
    // change.
    EXPECT_FALSE(corva_rig_doc_sanitize(doc.get())) << s;
    const std::string first = encode(doc.get());
    const Decoded r2 = decode(first, again.get());
    // Whatever was written from a damaged file must be readable again, if need be as read-only.
    // Without this check a loss at the second reading would appear only as a difference in the
    // text.
    ASSERT_LE(r2.code, CORVA_RIG_READ_ONLY) << first;
    EXPECT_EQ(encode(again.get()), first) << s;
  }
}

}  // namespace
