// Tests of the kit's bounded text unit: the refusing and the cutting copy, the C-locale formatter
// and the appender, above all that a cut never splits a UTF-8 character and a refusal leaves the
// buffer as it was. Test thread only.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "corva_text.h"

namespace {

// "é" is two bytes, "€" three, "𝄞" four.
struct CutCase {
  const char* name;
  const char* text;
  size_t capacity;
  const char* want;
  bool whole;
};

const CutCase kCutCases[] = {
    {"ascii exact fit", "abcd", 5, "abcd", true},
    {"ascii one short", "abcd", 4, "abc", false},
    {"empty text", "", 1, "", true},
    {"two-byte split", "a\xC3\xA9", 3, "a", false},
    {"two-byte whole", "a\xC3\xA9", 4, "a\xC3\xA9", true},
    {"three-byte split after one", "a\xE2\x82\xAC", 3, "a", false},
    {"three-byte split after two", "a\xE2\x82\xAC", 4, "a", false},
    {"three-byte exact fit", "a\xE2\x82\xAC", 5, "a\xE2\x82\xAC", true},
    {"four-byte split after three", "a\xF0\x9D\x84\x9E", 5, "a", false},
    {"four-byte exact fit", "a\xF0\x9D\x84\x9E", 6, "a\xF0\x9D\x84\x9E", true},
    {"cut between two characters", "\xC3\xA9\xC3\xA9", 4, "\xC3\xA9", false},
    {"only room for the terminator", "\xE2\x82\xAC", 1, "", false},
    {"lone continuation bytes count as one byte each", "\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80", false},
};

TEST(KitTextCut, CutsAtACharacterBoundary) {
  for (const CutCase& c : kCutCases) {
    char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(corva_text_cut(out, c.capacity, c.text), c.whole) << c.name;
    EXPECT_STREQ(out, c.want) << c.name;
  }
}

TEST(KitTextCut, NullTextAndNoRoom) {
  char out[4] = "old";
  EXPECT_TRUE(corva_text_cut(out, sizeof out, nullptr));
  EXPECT_STREQ(out, "");
  memcpy(out, "old", 4);
  EXPECT_FALSE(corva_text_cut(out, 0, "abc"));
  EXPECT_STREQ(out, "old");  // a capacity of 0 has no room even for the terminator
  EXPECT_FALSE(corva_text_cut(nullptr, 8, "abc"));
}

TEST(KitTextCopy, RefusesWhatDoesNotFitAndLeavesTheBufferAlone) {
  const CutCase cases[] = {
      {"exact fit", "abcd", 5, "abcd", true},
      {"one short", "abcd", 4, "old", false},
      {"multi-byte one short", "a\xE2\x82\xAC", 4, "old", false},
      {"empty", "", 1, "", true},
      {"no room at all", "", 0, "old", false},
  };
  for (const CutCase& c : cases) {
    char out[8] = "old";
    EXPECT_EQ(corva_text_copy(out, c.capacity, c.text), c.whole) << c.name;
    EXPECT_STREQ(out, c.want) << c.name;
  }
  char out[8] = "old";
  EXPECT_TRUE(corva_text_copy(out, sizeof out, nullptr));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(corva_text_copy(nullptr, 8, "a"));
}

TEST(KitTextFit, KeepsOnlyWholeCharacters) {
  const std::string s = "ab\xF0\x9D\x84\x9E";  // 6 bytes
  for (size_t room = 0; room <= 8; room++) {
    const size_t want = room >= 6 ? 6 : room >= 2 ? 2 : room;
    EXPECT_EQ(corva_text_fit(s.data(), s.size(), room), want) << room;
  }
}

TEST(KitTextFormat, CutsAtACharacterBoundaryAndSaysSo) {
  char out[6];
  EXPECT_TRUE(corva_text_printf(out, sizeof out, "%s%d", "ab", 123));
  EXPECT_STREQ(out, "ab123");
  EXPECT_FALSE(corva_text_printf(out, sizeof out, "%s/%s", "abc", "\xE2\x82\xAC"));
  EXPECT_STREQ(out, "abc/");
  EXPECT_FALSE(corva_text_printf(out, 0, "x"));
}

TEST(KitTextFormat, UsesTheCLocaleWhateverTheThreadSays) {
  // Where no decimal-comma locale is installed this still checks the plain case.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  const std::string keep = previous ? previous : "C";
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  char out[16];
  EXPECT_TRUE(corva_text_printf(out, sizeof out, "%.1f", 1.5));
  setlocale(LC_NUMERIC, keep.c_str());
  EXPECT_STREQ(out, "1.5");
}

TEST(KitTextOut, AppendsUntilAPieceDoesNotFitThenStops) {
  char buf[8];
  CorvaTextOut o;
  corva_text_out_init(&o, buf, sizeof buf);
  EXPECT_TRUE(corva_text_puts(&o, "ab"));
  EXPECT_TRUE(corva_text_putf(&o, "%d", 12));
  EXPECT_STREQ(buf, "ab12");
  // Four bytes of room are left but for the terminator: "€" fits, the next "€" is cut whole.
  EXPECT_TRUE(corva_text_puts(&o, "\xE2\x82\xAC"));
  EXPECT_FALSE(corva_text_puts(&o, "\xE2\x82\xAC"));
  EXPECT_STREQ(buf, "ab12\xE2\x82\xAC");
  EXPECT_TRUE(o.over);
  EXPECT_FALSE(corva_text_puts(&o, "z"));
  EXPECT_STREQ(buf, "ab12\xE2\x82\xAC");
  EXPECT_EQ(o.length, 7u);
  EXPECT_EQ(o.wanted, 11u);  // every byte asked for counts
}

TEST(KitTextOut, FormattedPieceCutInsideACharacter) {
  char buf[6];
  CorvaTextOut o;
  corva_text_out_init(&o, buf, sizeof buf);
  EXPECT_FALSE(corva_text_putf(&o, "abc%s", "\xF0\x9D\x84\x9E"));
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(o.length, 3u);
  EXPECT_EQ(o.wanted, 7u);
  EXPECT_FALSE(corva_text_putf(&o, "%s", "12"));
  EXPECT_EQ(o.wanted, 9u);
}

TEST(KitTextOut, NoBufferIsOverFromTheStart) {
  CorvaTextOut o;
  corva_text_out_init(&o, nullptr, 8);
  EXPECT_TRUE(o.over);
  EXPECT_FALSE(corva_text_puts(&o, "a"));
  char one[1];
  corva_text_out_init(&o, one, 1);
  EXPECT_STREQ(one, "");
  EXPECT_FALSE(corva_text_puts(&o, "a"));
  EXPECT_FALSE(corva_text_puts(&o, ""));  // once over, always over
  EXPECT_STREQ(one, "");
}

}  // namespace
