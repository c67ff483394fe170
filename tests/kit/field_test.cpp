// The text field: what the filtered insert keeps, storage and limits, the owner's queue, wrapping,
// the key table as rows of keys and expected text, caret and selection, the clipboard and secret
// mode, pointer selection, and the drawing read through the drawer's tap (secret dots, caret
// blink, scroll, the system caret told once).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "corva_clipboard.h"
#include "corva_draw.h"
#include "corva_field.h"
#include "corva_keys.h"
#include "kit/tap_fixture.h"
#include "kit/kit_events.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Model
// [SECTION] Key table
// [SECTION] Pointer
// [SECTION] Drawing

namespace {

using kit_test::Key;
using kit_test::Pointer;

constexpr uint32_t S = CORVA_MOD_SHIFT, C = CORVA_MOD_CONTROL, M = CORVA_MOD_COMMAND;
// Letter key codes are reached by offset from CORVA_KEY_A, so these rely on the letters being
// consecutive: C is 2 after A, V is 21 and X is 23.
constexpr int32_t kC = CORVA_KEY_A + 2, kV = CORVA_KEY_A + 21, kX = CORVA_KEY_A + 23;

// Widths of 10 points per byte: easy columns for wraps, vertical moves and clicks.
bool press(CorvaField* f, CorvaEvent ev, double now) { return corva_field_key(f, &ev, now); }

// The text itself is ignored and only bytes count, so a two-byte letter measures 20 points and a
// wrap width divided by ten gives the bytes that fit on a line.
float ten_per_byte(const char*, int bytes, void*) { return 10.0f * (float)bytes; }

// Owns one field for the length of a test. The first wrap at 1000 points leaves room for 100 bytes
// a line, so short texts stay on one line until a test wraps again. The destructor blurs before it
// frees, because a focused field can be the kit's keyboard owner, and that pointer must not
// outlive the box.
struct FieldBox {
  CorvaField f;
  explicit FieldBox(int multiline, const char* text = "") {
    corva_field_init(&f, multiline);
    corva_field_set(&f, text);
    corva_field_wrap(&f, ten_per_byte, nullptr, 1000);
  }
  ~FieldBox() {
    corva_field_blur(&f);
    corva_field_free(&f);
  }
  std::string text() const { return corva_field_text(&f); }
  // Empties the queue and returns the codes oldest first. Zero is what poll returns when nothing
  // is left, so it ends the loop and can't be an event code. Tests also call this just to discard
  // what their setup queued.
  std::vector<int> drain() {
    std::vector<int> out;
    for (int c; (c = corva_field_poll(&f)) != 0;) out.push_back(c);
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Model
// ---------------------------------------------------------------------------------------------

TEST(FieldModel, InsertMapsControlsPerKindOfField) {
  // A tab becomes a space in both kinds of field, and a trailing carriage return is dropped. A
  // newline turns into a space on a single line but is kept in a multi-line field. The second
  // insert lands at the caret, which the first left at the end, and loses both control bytes.
  FieldBox one(0), many(1);
  corva_field_insert(&one.f, "a\tb\nc\r");
  corva_field_insert(&many.f, "a\tb\nc\r");
  EXPECT_EQ(one.text(), "a b c");
  EXPECT_EQ(many.text(), "a b\nc");
  corva_field_insert(&one.f, std::string("x\x01\x7fy").c_str());
  EXPECT_EQ(one.text(), "a b cxy");
}

TEST(FieldModel, LimitsStopAtTheFirstCodePointThatDoesNotFit) {
  FieldBox box(0, "x");
  // The limit covers the text already there: "x" uses one of the three places, so only "ab" of the
  // insert gets in, and the caret ends after it.
  box.f.max_chars = 3;
  corva_field_insert(&box.f, "abcdef");
  EXPECT_EQ(box.text(), "xab");
  EXPECT_EQ(box.f.caret, 3);

  FieldBox big(0);
  std::string paste;
  for (int i = 0; i < 2500; i++) paste += "\xC3\xA9";  // 5,000 bytes of two-byte letters
  corva_field_insert(&big.f, paste.c_str());
  EXPECT_EQ(big.f.len, 4094);  // 4,095 would split a letter: whole code points only
  // 2,047 letters of two bytes fill 4,094 bytes. Index 4093 is the last one kept, and finding a
  // letter's second byte there shows that the final letter is complete.
  EXPECT_EQ((unsigned char)big.text()[4093], 0xA9);
}

TEST(FieldModel, QueueHoldsOneChangeAtATimeAndEightAtMost) {
  FieldBox box(0);
  corva_field_insert(&box.f, "a");
  corva_field_insert(&box.f, "b");
  EXPECT_EQ(box.drain(), std::vector<int>{CORVA_FIELD_CHANGED});
  corva_field_insert(&box.f, "c");
  EXPECT_EQ(box.drain(), std::vector<int>{CORVA_FIELD_CHANGED});
  // Keys are taken only while the field is focused, so this has to come before the escapes. Unlike
  // changes, escapes don't merge: nine presses fill the eight places and the last is lost.
  corva_field_focus(&box.f, false, 1);
  for (int i = 0; i < 9; i++) press(&box.f, Key(CORVA_KEY_ESCAPE), 1);
  EXPECT_EQ(box.drain().size(), 8u);
  EXPECT_EQ(corva_field_poll(nullptr), 0);
}

TEST(FieldModel, FileNameFilterAndSecretOnlyOnSingleLine) {
  FieldBox box(0);
  // A lambda without captures converts to a plain function pointer, which fits the one-argument
  // name filter to the callback's shape with its user pointer. The slash and colon are refused,
  // while the accented and Chinese letters pass.
  corva_field_set_filter(&box.f, [](uint32_t cp, void*) { return corva_field_filter_name(cp); }, nullptr);
  corva_field_insert(&box.f, "a/b:c\xC3\xA9\xE6\xBC\xA2");
  EXPECT_EQ(box.text(), "abc\xC3\xA9\xE6\xBC\xA2");
  FieldBox many(1);
  corva_field_set_secret(&many.f, true);
  EXPECT_EQ(many.f.secret, 0);
  corva_field_set_secret(&box.f, true);
  EXPECT_EQ(box.f.secret, 1);
}

TEST(FieldModel, SetLeavesNothingQueuedAndScrollsHome) {
  FieldBox box(1, "start");
  box.f.scroll_x = 30;
  box.f.scroll_y = 40;
  // Setting the text queues no change, so an owner isn't told of its own write. The tests that
  // start from a FieldBox with text and expect exact events depend on this too.
  corva_field_set(&box.f, "new text");
  EXPECT_TRUE(box.drain().empty());
  EXPECT_EQ(box.f.scroll_x, 0);
  EXPECT_EQ(box.f.scroll_y, 0);
  EXPECT_EQ(box.text(), "new text");
}

TEST(FieldModel, GrowAndGiveBack) {
  FieldBox box(1);
  ASSERT_TRUE(corva_field_set_capacity(&box.f, 10000));
  const std::string text(6000, 'q');
  corva_field_insert(&box.f, text.c_str());
  EXPECT_EQ(box.f.len, 6000);
  // Freeing returns the field to its built-in storage rather than leaving it unusable: 6,000 bytes
  // are cut to 4,095, the caret is pulled back with them, and the text can still be read. The
  // destructor frees the same field again, so a repeated free has to work.
  corva_field_free(&box.f);
  EXPECT_EQ(box.f.len, 4095);
  EXPECT_EQ(box.f.caret, 4095);
  EXPECT_EQ(box.f.heap, nullptr);
  EXPECT_EQ(std::strlen(corva_field_text(&box.f)), 4095u);
  EXPECT_FALSE(corva_field_set_capacity(nullptr, 10));
}

TEST(FieldModel, WrapBreaksAtSpacesAndCutsLongWordsBetweenCodePoints) {
  FieldBox box(1, "aaa bbb ccc");
  corva_field_wrap(&box.f, ten_per_byte, nullptr, 75);  // seven bytes a line
  ASSERT_EQ(box.f.nlines, 2);
  EXPECT_EQ(box.f.lines[1], 8);
  EXPECT_EQ(corva__field_line_end(&box.f, 0), 7);  // the space stays above, not drawn

  FieldBox word(1, "\xC3\xA9\xC3\xA9\xC3\xA9");  // three two-byte letters, 20 points each
  // Thirty points hold three bytes, one and a half letters, so each break moves back to a letter
  // boundary and the lines start at bytes 0, 2 and 4.
  corva_field_wrap(&word.f, ten_per_byte, nullptr, 30);
  ASSERT_EQ(word.f.nlines, 3);
  EXPECT_EQ(word.f.lines[1], 2);
  EXPECT_EQ(word.f.lines[2], 4);

  FieldBox narrow(1, "abc");
  corva_field_wrap(&narrow.f, ten_per_byte, nullptr, 1);  // at least one code point a line
  EXPECT_EQ(narrow.f.nlines, 3);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Key table
// ---------------------------------------------------------------------------------------------

struct KeyCase {
  // Printed on failure and also turned into the test's name, so it must stay unique once
  // punctuation and spaces have become underscores.
  const char* name;
  int multiline;
  const char* start;
  int32_t anchor, caret;  // the selection before the keys
  std::vector<CorvaEvent> keys;
  const char* text;        // after
  int32_t lo, hi;          // selection after
  // Raw codes in the order polled: 1 for a change, 2 for submit, 3 for escape, 4 for tab and 5 for
  // shift-tab. Empty for keys that only move the caret or selection.
  std::vector<int> events;
};

CorvaEvent Text(const char* t) { return Key(0, 0, CORVA_EV_TEXT, t); }

class FieldKeys : public ::testing::TestWithParam<KeyCase> {};

// Runs one row: the selection is placed, the queue is emptied so that only the row's keys can add
// events, and then the keys are sent in turn. Each key must be reported as taken, even one that
// changes nothing, such as F1.
TEST_P(FieldKeys, Table) {
  const KeyCase& k = GetParam();
  FieldBox box(k.multiline, k.start);
  corva_field_wrap(&box.f, ten_per_byte, nullptr, 95);
  corva_field_focus(&box.f, false, 1);
  corva_field_select(&box.f, k.anchor, k.caret);
  box.drain();
  for (const CorvaEvent& ev : k.keys) {
    EXPECT_TRUE(corva_field_key(&box.f, &ev, 2)) << k.name;
    // Wrapped again after each key, so that the next one finds line starts matching the edited
    // text. At 95 points a line holds nine bytes.
    corva_field_wrap(&box.f, ten_per_byte, nullptr, 95);
  }
  EXPECT_EQ(box.text(), k.text) << k.name;
  int32_t lo, hi;
  corva_field_selection(&box.f, &lo, &hi);
  EXPECT_EQ(lo, k.lo) << k.name;
  EXPECT_EQ(hi, k.hi) << k.name;
  EXPECT_EQ(box.drain(), k.events) << k.name;
}

// Kept at namespace scope because a KeyCase stores only the pointer from c_str(), which must stay
// valid while the rows run.
const std::string kHan = "\xE6\xBC\xA2\xE5\xAD\x97";  // two three-byte characters

// Offsets are bytes, not characters. In "down keeps the column" the caret is at byte 2 of the
// first line; the second line starts at byte 10, after the space at 9, so the caret lands on 12.
// In "word left over spaces" the first key goes from 8 to 5, the start of "two", and the second
// skips both spaces and "one" to reach 0. "shift-left extends by one" keeps the anchor at 1 and
// moves the caret from 3 to 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, FieldKeys,
    ::testing::Values(
        KeyCase{"type utf-8", 0, "", 0, 0, {Text("h\xC3\xA9"), Text("!")}, "h\xC3\xA9!", 4, 4, {1}},
        KeyCase{"backspace a whole code point", 0, "a\xC3\xA9", 3, 3, {Key(CORVA_KEY_BACKSPACE)}, "a", 1, 1, {1}},
        KeyCase{"delete a three-byte character", 0, kHan.c_str(), 0, 0, {Key(CORVA_KEY_DELETE)}, "\xE5\xAD\x97", 0, 0,
                {1}},
        KeyCase{"backspace at the start still tells", 0, "ab", 0, 0, {Key(CORVA_KEY_BACKSPACE)}, "ab", 0, 0, {1}},
        KeyCase{"word backspace", 0, "one two", 7, 7, {Key(CORVA_KEY_BACKSPACE, C)}, "one ", 4, 4, {1}},
        KeyCase{"word delete", 0, "one two", 0, 0, {Key(CORVA_KEY_DELETE, C)}, " two", 0, 0, {1}},
        KeyCase{"word left over spaces", 0, "one  two", 8, 8, {Key(CORVA_KEY_LEFT, C), Key(CORVA_KEY_LEFT, C)},
                "one  two", 0, 0, {}},
        KeyCase{"word right", 0, "one two", 0, 0, {Key(CORVA_KEY_RIGHT, C | S)}, "one two", 0, 3, {}},
        KeyCase{"left collapses a selection", 0, "abcd", 1, 3, {Key(CORVA_KEY_LEFT)}, "abcd", 1, 1, {}},
        KeyCase{"shift-left extends by one", 0, "abcd", 1, 3, {Key(CORVA_KEY_LEFT, S)}, "abcd", 1, 2, {}},
        KeyCase{"paste-like typing over a selection", 0, "abcd", 1, 3, {Text("X")}, "aXd", 2, 2, {1}},
        KeyCase{"return submits a single line", 0, "a", 1, 1, {Key(CORVA_KEY_RETURN)}, "a", 1, 1, {2}},
        KeyCase{"return breaks a multi-line field", 1, "ab", 1, 1, {Key(CORVA_KEY_RETURN)}, "a\nb", 2, 2, {1}},
        KeyCase{"ctrl-return submits anywhere", 1, "ab", 1, 1, {Key(CORVA_KEY_ENTER, C)}, "ab", 1, 1, {2}},
        KeyCase{"escape, tab, shift-tab", 0, "", 0, 0,
                {Key(CORVA_KEY_ESCAPE), Key(CORVA_KEY_TAB), Key(CORVA_KEY_TAB, S)}, "", 0, 0, {3, 4, 5}},
        KeyCase{"select all", 0, "abc", 1, 1, {Key(CORVA_KEY_A, C)}, "abc", 0, 3, {}},
        KeyCase{"home and shift-end", 0, "abc", 2, 2, {Key(CORVA_KEY_HOME), Key(CORVA_KEY_END, S)}, "abc", 0, 3, {}},
        KeyCase{"up on the first line goes home", 1, "abc def", 5, 5, {Key(CORVA_KEY_UP)}, "abc def", 0, 0, {}},
        KeyCase{"down on a single line goes to the end", 0, "abc", 1, 1, {Key(CORVA_KEY_DOWN)}, "abc", 3, 3, {}},
        // "aaaa bbbb cccc" wraps at 95 points into "aaaa bbbb" and "cccc".
        KeyCase{"down keeps the column", 1, "aaaa bbbb cccc", 2, 2, {Key(CORVA_KEY_DOWN)}, "aaaa bbbb cccc", 12, 12, {}},
        KeyCase{"end stops before the break's space", 1, "aaaa bbbb cccc", 1, 1, {Key(CORVA_KEY_END)},
                "aaaa bbbb cccc", 9, 9, {}},
        KeyCase{"any other key does nothing", 0, "ab", 1, 1, {Key(CORVA_KEY_F1)}, "ab", 1, 1, {}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores here, so "type utf-8" becomes
      // "type_utf_8". The cast matters because isalnum is undefined for a negative char.
      for (char& c : n) c = std::isalnum((unsigned char)c) ? c : '_';
      return n;
    });

class FieldClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_clipboard_private_test(true);
    // A known starting value, so that a later match can only come from the copy or cut under test.
    corva_clipboard_set("before");
  }
  void TearDown() override { corva_clipboard_private_test(false); }
  std::string Board() {
    char buf[256] = {};
    corva_clipboard_get(buf, sizeof buf);
    return buf;
  }
};

TEST_F(FieldClipboard, CopyCutPasteAndTheSecretNeverLeaves) {
  FieldBox box(0, "hello world");
  corva_field_focus(&box.f, false, 1);
  corva_field_select(&box.f, 0, 5);
  press(&box.f, Key(kC, C), 1);
  EXPECT_EQ(Board(), "hello");
  corva_field_select(&box.f, 6, 11);
  box.drain();
  // Cut with Command here and with Control further down: both modifiers drive the same shortcuts.
  press(&box.f, Key(kX, M), 1);
  EXPECT_EQ(Board(), "world");
  EXPECT_EQ(box.text(), "hello ");
  EXPECT_EQ(box.drain(), std::vector<int>{1});
  corva_field_select(&box.f, 0, 5);  // paste over a selection
  press(&box.f, Key(kV, C), 1);
  EXPECT_EQ(box.text(), "world ");
  press(&box.f, Key(kX, C), 1);  // cut with nothing selected
  EXPECT_TRUE(box.drain().size() == 1u);  // only the paste's change

  FieldBox secret(0, "hunter2");
  corva_field_set_secret(&secret.f, true);
  // Focusing with true selects the whole text. No select call follows, yet the cut below empties
  // the field.
  corva_field_focus(&secret.f, true, 1);
  press(&secret.f, Key(kC, C), 1);
  press(&secret.f, Key(kX, C), 1);
  EXPECT_EQ(Board(), "world");  // nothing of the secret reached it
  EXPECT_EQ(secret.text(), "");  // but the cut still deleted
}

TEST(FieldFocus, KeysOnlyWhileFocusedAndTheKeyboardFollows) {
  FieldBox box(0, "ab");
  const CorvaEvent k = Key(CORVA_KEY_LEFT);
  EXPECT_FALSE(corva_field_key(&box.f, &k, 1));
  corva_field_focus(&box.f, true, 1);
  EXPECT_EQ(corva_keys_owner(), &box.f);
  EXPECT_TRUE(corva_keys_taken_event(&k));  // routed through the kit's keyboard owner
  corva_field_blur(&box.f);
  EXPECT_FALSE(corva_keys_taken());
  EXPECT_TRUE(box.drain().empty());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer
// ---------------------------------------------------------------------------------------------

TEST(FieldPointer, ClicksSelectCharactersWordsAndLines) {
  FieldBox box(1, "alpha beta  gamma");
  // Nothing is drawn in this test, so the box and line height that clicks are measured against are
  // set by hand. Text starts 6 points inside the box, hence the 6 added to each column.
  box.f.box[0] = 0, box.f.box[1] = 0, box.f.box[2] = 400, box.f.box[3] = 100;
  box.f.line_h = 20;
  CorvaEvent down = Pointer(CORVA_EV_DOWN, 6 + 80, 10);  // column 80: between "bet" and "a"
  down.clicks = 2;
  EXPECT_TRUE(corva_field_event(&box.f, &down, down.x, down.y, 1));
  int32_t lo, hi;
  corva_field_selection(&box.f, &lo, &hi);
  EXPECT_EQ(std::string(box.text(), (size_t)lo, (size_t)(hi - lo)), "beta");
  down.x = 6 + 100;  // the space right after "beta" selects that word
  corva_field_event(&box.f, &down, down.x, down.y, 1);
  corva_field_selection(&box.f, &lo, &hi);
  EXPECT_EQ(std::string(box.text(), (size_t)lo, (size_t)(hi - lo)), "beta");
  down.x = 6 + 110;  // a space after a space: nothing
  corva_field_event(&box.f, &down, down.x, down.y, 1);
  EXPECT_FALSE(corva_field_selection(&box.f, nullptr, nullptr));
  // A third click takes the whole line, which is all of the text because it was wrapped at 1000
  // points.
  down.clicks = 3;
  corva_field_event(&box.f, &down, down.x, down.y, 1);
  corva_field_selection(&box.f, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, box.f.len);
}

TEST(FieldPointer, DragExtendsAndAClickOutsideBlursWithoutTakingIt) {
  FieldBox box(0, "abcdef");
  box.f.box[0] = 10, box.f.box[1] = 10, box.f.box[2] = 200, box.f.box[3] = 30;
  // The box starts at 10 and the text at 16, so the press falls on byte 1 and the move to 16 + 40
  // on byte 4, which gives the selection 1 to 4.
  CorvaEvent down = Pointer(CORVA_EV_DOWN, 16 + 10, 20);
  down.clicks = 1;
  EXPECT_TRUE(corva_field_event(&box.f, &down, down.x, down.y, 1));
  const CorvaEvent move = Pointer(CORVA_EV_MOVE, 16 + 40, 20);
  EXPECT_TRUE(corva_field_event(&box.f, &move, move.x, move.y, 1));
  const CorvaEvent up = Pointer(CORVA_EV_UP, 16 + 40, 20);
  EXPECT_TRUE(corva_field_event(&box.f, &up, up.x, up.y, 1));
  int32_t lo, hi;
  EXPECT_TRUE(corva_field_selection(&box.f, &lo, &hi));
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  const CorvaEvent out = Pointer(CORVA_EV_DOWN, 300, 20);
  // 300 is past the right edge at 210. The field gives up focus and queues the click-out, but
  // returns false so that whatever lies under the pointer can still have the click.
  EXPECT_FALSE(corva_field_event(&box.f, &out, out.x, out.y, 2));
  EXPECT_FALSE(box.f.focused);
  EXPECT_EQ(box.drain(), std::vector<int>{CORVA_FIELD_CLICK_OUT});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

class FieldDraw : public TapFixture {
 protected:
  std::vector<CorvaDrawRecord> Draw(CorvaField* f, bool still, double now, float w = 200, float h = 30) {
    return TapFixture::Draw([&] { corva_field_draw(draw_, nullptr, f, nullptr, false, still, 10, 10, w, h, now); }, 2);
  }
  // Finds shapes by their exact size, 6 by 6 for a secret dot and 1.5 by the caret height for the
  // caret, so a change to either size in the drawing must be made here too.
  static int Count(const std::vector<CorvaDrawRecord>& recs, float w, float h) {
    int n = 0;
    for (const auto& r : recs) n += r.op == CORVA_OP_RECT && r.v[2] == w && r.v[3] == h;
    return n;
  }
};

TEST_F(FieldDraw, SecretDrawsOneDotPerCodePoint) {
  FieldBox box(0);
  corva_field_set_secret(&box.f, true);
  corva_field_set(&box.f, kHan.c_str());
  const auto recs = Draw(&box.f, true, 1);
  EXPECT_EQ(Count(recs, 6, 6), 2);
  // Not one text record is allowed, so the secret can't reach the drawer even alongside its dots.
  for (const auto& r : recs) EXPECT_NE(r.op, CORVA_OP_TEXT);
}

TEST_F(FieldDraw, CaretBlinksUnlessStillAndTheSystemCaretIsToldOnce) {
  FieldBox box(0, "abc");
  corva_field_focus(&box.f, false, 10.0);
  const float caret_h = 9 - 2;  // pixel-font line height less two
  // The blink is timed from the focus at 10.0: the caret shows after 0.2 seconds and is hidden
  // after 0.7, unless the field is drawn still.
  EXPECT_EQ(Count(Draw(&box.f, false, 10.2), 1.5f, caret_h), 1);
  EXPECT_EQ(Count(Draw(&box.f, false, 10.7), 1.5f, caret_h), 0);
  EXPECT_EQ(Count(Draw(&box.f, true, 10.7), 1.5f, caret_h), 1);
  // The counter keeps running, so it is read after the first draws and compared with that value.
  // Moving the caret left then adds exactly one.
  const int tells = corva_field_sys_caret_tells_test();
  Draw(&box.f, false, 10.8);
  EXPECT_EQ(corva_field_sys_caret_tells_test(), tells);  // a resting caret is not sent again
  int x, y, h;
  EXPECT_TRUE(corva_field_sys_caret_test(&x, &y, &h));
  EXPECT_EQ(h, (int)(caret_h * 2 + 0.5f));
  press(&box.f, Key(CORVA_KEY_LEFT), 11);
  Draw(&box.f, false, 11);
  EXPECT_EQ(corva_field_sys_caret_tells_test(), tells + 1);
  corva_field_blur(&box.f);
  EXPECT_FALSE(corva_field_sys_caret_test(nullptr, nullptr, nullptr));
}

TEST_F(FieldDraw, LongSingleLineScrollsToTheCaretAndBack) {
  FieldBox box(0);
  corva_field_focus(&box.f, false, 1);
  corva_field_insert(&box.f, std::string(100, 'w').c_str());
  // The scroll is brought up to date by drawing, not by the insert or the key, so each step needs
  // a draw before scroll_x is read.
  Draw(&box.f, true, 1);
  EXPECT_GT(box.f.scroll_x, 0);
  press(&box.f, Key(CORVA_KEY_HOME), 1);
  Draw(&box.f, true, 1);
  EXPECT_EQ(box.f.scroll_x, 0);
}

}  // namespace
