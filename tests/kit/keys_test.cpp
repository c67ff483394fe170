// Key strings, keycaps, key routing and key hints: what a key string parses to and sends, the
// legends of key codes and their comparison, cap widths, the rects a cap is drawn from, the
// keyboard owner, and when and where a hint shows. Test thread only; the module state is reset
// around every test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_keys.h"
#include "corva_keys_internal.h"
#include "kit/draw_fixture.h"

namespace {

// Resets the module's statics before and after each test.
struct KeysState : ::testing::Test {
  void SetUp() override { corva__keys_reset(); }
  void TearDown() override { corva__keys_reset(); }
};

// --- parsing -----------------------------------------------------------------------------------

using KeyStringParse = KeysState;

TEST_F(KeyStringParse, TokensGiveTheFirstKeyAndEveryModifier) {
  struct Case {
    const char* keys;
    bool found;
    int32_t key;
    uint32_t mods;
  } cases[] = {
      {"Cmd\t,", true, CORVA_KEY_COMMA, CORVA_MOD_COMMAND},
      {"⌘\t,", true, CORVA_KEY_COMMA, CORVA_MOD_COMMAND},
      {"Ctrl\tA", true, CORVA_KEY_A, CORVA_MOD_COMMAND},  // the Ctrl key is the command bit here
      {"Win\tA", true, CORVA_KEY_A, CORVA_MOD_COMMAND},
      {"Super\tA", true, CORVA_KEY_A, CORVA_MOD_CONTROL},
      {"Cmd\tO", true, CORVA_KEY_O, CORVA_MOD_COMMAND},
      {"Alt\t`", true, CORVA_KEY_OTHER, CORVA_MOD_OPTION},
      {"Opt\tX", true, CORVA_KEY_A + 23, CORVA_MOD_OPTION},
      {"⌥\tX", true, CORVA_KEY_A + 23, CORVA_MOD_OPTION},
      {"Option\tX", true, CORVA_KEY_A + 23, CORVA_MOD_OPTION},
      {"Shift\tF1", true, CORVA_KEY_F1, CORVA_MOD_SHIFT},
      {"⇧\tF2", true, CORVA_KEY_F2, CORVA_MOD_SHIFT},
      {"Ctrl\tShift\tAlt\tSuper\tZ", true, CORVA_KEY_Z, 15},
      {"↑\t↓", true, CORVA_KEY_UP, 0},                // a second key is ignored
      {"A\t?", true, CORVA_KEY_A, CORVA_MOD_SHIFT},   // ...but its Shift is not
      {"1\t…\t4", true, CORVA_KEY_0 + 1, 0},          // the digit 1
      {"SHIFT\t1\t..\t4", true, CORVA_KEY_0 + 1, 0},  // words outside the grammar are no modifiers
      {"UP\tDOWN", false, 0, 0},
      {"a", true, CORVA_KEY_A, 0},
      {"A", true, CORVA_KEY_A, 0},
      {"!", true, CORVA_KEY_0 + 1, CORVA_MOD_SHIFT},  // the 1 key with Shift
      {"?", true, CORVA_KEY_OTHER, CORVA_MOD_SHIFT},  // slash with Shift
      {"_", true, CORVA_KEY_MINUS, CORVA_MOD_SHIFT},
      {"<", true, CORVA_KEY_COMMA, CORVA_MOD_SHIFT},
      {"{", true, CORVA_KEY_LBRACKET, CORVA_MOD_SHIFT},
      {"=", true, CORVA_KEY_EQUALS, 0},
      {"]", true, CORVA_KEY_RBRACKET, 0},
      {"Home", true, CORVA_KEY_OTHER, 0},
      {"F1", true, CORVA_KEY_F1, 0},
      {"F3", true, CORVA_KEY_OTHER, 0},
      {"F12", true, CORVA_KEY_OTHER, 0},
      {"↵", true, CORVA_KEY_RETURN, 0},
      {"Return", true, CORVA_KEY_RETURN, 0},
      {"Enter", true, CORVA_KEY_RETURN, 0},
      {"⌫", true, CORVA_KEY_BACKSPACE, 0},
      {"Backspace", true, CORVA_KEY_BACKSPACE, 0},
      {"␣", true, CORVA_KEY_SPACE, 0},
      {"Space", true, CORVA_KEY_SPACE, 0},
      {"←", true, CORVA_KEY_LEFT, 0},
      {"Right", true, CORVA_KEY_RIGHT, 0},
      {"−", true, CORVA_KEY_MINUS, 0},
      {"Esc", true, CORVA_KEY_ESCAPE, 0},
      {"Del", true, CORVA_KEY_DELETE, 0},
      {"Tab", true, CORVA_KEY_TAB, 0},
      {"\t\tQ\t", true, CORVA_KEY_A + 16, 0},  // empty tokens are skipped
      {"…", false, 0, 0},
      {"Cmd", false, 0, 0},
      {"Shift\tCtrl", false, 0, 0},
      {"é", false, 0, 0},
      {"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t key = -7;
    uint32_t mods = 77;
    EXPECT_EQ(c.found, corva_keys_parse(c.keys, &key, &mods)) << (c.keys ? c.keys : "(null)");
    EXPECT_EQ(c.found ? c.key : -7, key) << (c.keys ? c.keys : "(null)");
    EXPECT_EQ(c.found ? c.mods : 77u, mods) << (c.keys ? c.keys : "(null)");
  }
}

TEST_F(KeyStringParse, ALongTokenIsCutAtACharacterAndStaysAWord) {
  // 31 bytes reach into the tenth arrow: the cut keeps ten whole arrows, no broken character.
  std::string arrows;
  for (int i = 0; i < 12; i++) arrows += "↑";
  const char* cursor = arrows.c_str();
  CorvaKeyToken token;
  ASSERT_TRUE(corva__keys_next(&cursor, token));
  EXPECT_EQ(std::string(token), arrows.substr(0, 30));
  EXPECT_FALSE(corva_keys_parse(arrows.c_str(), nullptr, nullptr));
  const std::string long_word = "Shift\t" + std::string(40, 'x') + "\tB";
  int32_t key = 0;
  uint32_t mods = 0;
  ASSERT_TRUE(corva_keys_parse(long_word.c_str(), &key, &mods));
  EXPECT_EQ(CORVA_KEY_A + 1, key);
  EXPECT_EQ(CORVA_MOD_SHIFT, mods);
}

// Every printable character parses to a key whose legend is that character's key: digits, letters
// and punctuation come back as they went in (a shifted one as the key under it).
TEST_F(KeyStringParse, EveryPrintableCharacterComesBackAsItsKeysLegend) {
  for (int c = 33; c <= 126; c++) {
    const char keys[2] = {(char)c, 0};
    int32_t key = 0;
    uint32_t mods = 0;
    ASSERT_TRUE(corva_keys_parse(keys, &key, &mods)) << keys;
    char base = corva__keys_unshift((char)c);
    if (base >= 'a' && base <= 'z') base = (char)(base - 'a' + 'A');
    const char text[2] = {base, 0};
    char legend[kCorvaKeyLegend];
    corva__keys_legend_of_key(key, key == CORVA_KEY_OTHER ? text : "", legend);
    EXPECT_EQ(std::string(1, base), legend) << "for " << keys << " (code " << key << ")";
  }
}

// --- legends -----------------------------------------------------------------------------------

using KeyStringLegend = KeysState;

TEST_F(KeyStringLegend, LegendsOfKeyCodes) {
  struct Case {
    int32_t key;
    const char* text;
    const char* legend;
  } cases[] = {
      {1, "", "0"},   {10, "", "9"},  {11, "", "0"},        {20, "", "9"},  {21, "", "A"},   {46, "", "Z"},
      {47, "", "↑"},  {50, "", "→"},  {51, "", "↵"},        {52, "", "↵"},  {53, "", "Esc"}, {54, "", "Tab"},
      {55, "", "␣"},  {56, "", "⌫"},  {57, "", "Del"},      {58, "", "-"},  {60, "", ","},   {62, "", "]"},
      {63, "", ""},   {68, "", ""},   {69, "", "F1"},       {70, "", "F2"}, {71, "?", "/"},  {71, "a", "A"},
      {71, ";", ";"}, {71, "é", "é"}, {71, "Home", "Home"}, {71, " ", ""},  {71, "", ""},    {0, "x", ""},
      {72, "x", ""},  {-3, "", ""},
  };
  for (const Case& c : cases) {
    char out[kCorvaKeyLegend];
    memset(out, 'x', sizeof out);
    corva__keys_legend_of_key(c.key, c.text, out);
    EXPECT_STREQ(c.legend, out) << "key " << c.key << " text " << c.text;
  }
}

TEST_F(KeyStringLegend, SameKeyComparesModifiersByBitAndLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"⌘", "Cmd", true},       {"Ctrl", "Cmd", true}, {"Ctrl", "⌘", true},   {"Ctrl", "Win", true},
      {"Super", "Ctrl", false}, {"Alt", "Opt", true},  {"⌥", "Option", true}, {"⇧", "Shift", true},
      {"Shift", "Ctrl", false}, {"Shift", "S", false}, {"a", "A", true},      {"-", "−", true},
      {"−", "−", true},         {"-", "=", false},     {"Esc", "esc", false}, {"F1", "F1", true},
      {"/", "?", false},        {"", "", true},        {"A", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, corva__keys_legend_same(c.a, c.b)) << c.a << " / " << (c.b ? c.b : "(null)");
    if (c.b) {
      EXPECT_EQ(c.same, corva__keys_legend_same(c.b, c.a)) << c.b << " / " << c.a;
    }
  }
}

TEST_F(KeyStringLegend, CharactersKeysType) {
  struct Case {
    int32_t key;
    const char* text;
    char c;
  } cases[] = {
      {1, "", '0'},   {20, "", '9'}, {21, "", 'a'}, {46, "", 'z'}, {55, "", ' '}, {58, "", '-'}, {62, "", ']'},
      {71, "/", '/'}, {71, "ab", 0}, {71, "", 0},   {53, "", 0},   {69, "", 0},   {47, "", 0},   {63, "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c, corva__keys_key_char(c.key, c.text)) << c.key;
}

// --- sending -----------------------------------------------------------------------------------

struct Sent {
  int32_t type, key, clicks;
  uint32_t mods;
  std::string text;
  bool sending;
};

void record(const CorvaEvent* ev, void* user) {
  auto* to = static_cast<std::vector<Sent>*>(user);
  to->push_back({ev->type, ev->key, ev->clicks, ev->mods, ev->text, corva__keys_sending()});
}

struct KeyStringSend : KeysState {
  void SetUp() override {
    KeysState::SetUp();
    corva_keys_set_sink(record, &sent_);
  }
  std::vector<Sent> sent_;
};

TEST_F(KeyStringSend, KeyDownTextAndKeyUp) {
  struct Case {
    const char* keys;
    int32_t key;
    uint32_t mods;
    const char* key_text;  // the key events' text
    const char* typed;     // the text event's, null for none
  } cases[] = {
      {"Cmd\tO", CORVA_KEY_O, CORVA_MOD_COMMAND, "", nullptr},
      {"Ctrl\tO", CORVA_KEY_O, CORVA_MOD_COMMAND, "", nullptr},
      {"Super\tO", CORVA_KEY_O, CORVA_MOD_CONTROL, "", nullptr},
      {"␣", CORVA_KEY_SPACE, 0, "", " "},
      {"Shift\tF1", CORVA_KEY_F1, CORVA_MOD_SHIFT, "", nullptr},
      {"Shift\ta", CORVA_KEY_A, CORVA_MOD_SHIFT, "", "A"},
      {"o", CORVA_KEY_O, 0, "", "o"},
      {"!", CORVA_KEY_0 + 1, CORVA_MOD_SHIFT, "", "!"},
      {"Shift\t=", CORVA_KEY_EQUALS, CORVA_MOD_SHIFT, "", "+"},
      {"?", CORVA_KEY_OTHER, CORVA_MOD_SHIFT, "/", "?"},
      {"Alt\t`", CORVA_KEY_OTHER, CORVA_MOD_OPTION, "`", "`"},
      {"Home", CORVA_KEY_OTHER, 0, "Home", nullptr},
      {"Esc", CORVA_KEY_ESCAPE, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    sent_.clear();
    ASSERT_TRUE(corva_keys_send(c.keys)) << c.keys;
    ASSERT_EQ(c.typed ? 3u : 2u, sent_.size()) << c.keys;
    const Sent& down = sent_.front();
    const Sent& up = sent_.back();
    EXPECT_EQ(CORVA_EV_KEY_DOWN, down.type) << c.keys;
    EXPECT_EQ(CORVA_EV_KEY_UP, up.type) << c.keys;
    for (const Sent& s : sent_) {
      EXPECT_EQ(-1, s.clicks) << c.keys;  // made by the kit
      EXPECT_EQ(c.mods, s.mods) << c.keys;
      EXPECT_TRUE(s.sending) << c.keys;
    }
    EXPECT_EQ(c.key, down.key) << c.keys;
    EXPECT_EQ(c.key, up.key) << c.keys;
    EXPECT_EQ(c.key_text, down.text) << c.keys;
    if (c.typed) {
      EXPECT_EQ(CORVA_EV_TEXT, sent_[1].type) << c.keys;
      EXPECT_EQ(c.typed, sent_[1].text) << c.keys;
    }
  }
  EXPECT_FALSE(corva__keys_sending());
}

TEST_F(KeyStringSend, NothingWithoutAKeyOrASink) {
  EXPECT_FALSE(corva_keys_send("Cmd"));
  EXPECT_FALSE(corva_keys_send("…"));
  EXPECT_FALSE(corva_keys_send(nullptr));
  EXPECT_TRUE(sent_.empty());
  corva_keys_set_sink(nullptr, nullptr);
  EXPECT_FALSE(corva_keys_send("A"));
  EXPECT_TRUE(sent_.empty());
}

// The modifiers the user holds travel with a sent key, so a click on "O" with Ctrl held is Ctrl+O.
TEST_F(KeyStringSend, HeldModifiersJoinTheSentKey) {
  CorvaKeySheet sheet;
  corva_keysheet_init(&sheet, nullptr, 0, nullptr, nullptr);
  CorvaEvent held{};
  held.type = CORVA_EV_KEY_DOWN;
  held.key = CORVA_KEY_OTHER;
  held.mods = CORVA_MOD_COMMAND;
  corva_keysheet_event(&sheet, &held, 1, 0);
  ASSERT_TRUE(corva_keys_send("O"));
  ASSERT_EQ(2u, sent_.size());  // with the command bit, no text event
  EXPECT_EQ(CORVA_MOD_COMMAND, sent_[0].mods);
}

// --- keycap widths -----------------------------------------------------------------------------

using KeycapWidth = KeysState;

TEST_F(KeycapWidth, WidthsInThePixelFont) {
  struct Case {
    const char* legend;
    float h, w;
  } cases[] = {
      {"␣", 18, 47},  {"…", 18, 10},    {"A", 19, 19},
      {"W", 19, 19},  {"Ctrl", 19, 34}, {"Cmd", 19, 34},  // drawn and measured as "Ctrl"
      {"⌘", 19, 34},  {"Win", 19, 28},  {"Shift", 19, 40},
      {"F1", 19, 22}, {"", 19, 0},      {nullptr, 19, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.w, corva_keycap_width(nullptr, nullptr, c.legend, c.h)) << (c.legend ? c.legend : "(null)");
}

TEST_F(KeycapWidth, AStringsCapsSitThreeApart) {
  struct Case {
    const char* keys;
    float w;
  } cases[] = {
      {"Cmd\t,", 34 + 3 + 19},
      {"1\t…\t4", 19 + 3 + 10 + 3 + 19},
      {"\tA\t\tB\t", 19 + 3 + 19},
      {"A", 19},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.w, corva_keycaps_width(nullptr, nullptr, c.keys, 19)) << (c.keys ? c.keys : "(null)");
}

// --- keycap drawing ----------------------------------------------------------------------------

constexpr float kBase[4] = {0, 0, 1, 1};  // blue
constexpr float kFace[4] = {1, 0, 0, 1};  // red
constexpr float kInk[4] = {0, 1, 0, 1};   // green
constexpr float kLit[4] = {1, 1, 0, 1};   // yellow

CorvaKeysStyle TestStyle() {
  CorvaKeysStyle s;
  corva_keys_style_default(&s);
  memcpy(s.cap_base, kBase, sizeof kBase);
  memcpy(s.cap_face, kFace, sizeof kFace);
  memcpy(s.legend, kInk, sizeof kInk);
  memcpy(s.lit, kLit, sizeof kLit);
  return s;
}

struct Px {
  int r, g, b, a;
};

class KeycapDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    corva__keys_reset();
  }
  void TearDown() override {
    corva__keys_reset();
    DrawFixture::TearDown();
  }
  // Draws into a fresh w × h frame cleared to transparent and reads it back.
  template <typename F>
  void Draw(int w, int h, F body) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    const float clear[4] = {0, 0, 0, 0};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    body();
    corva_draw_end(draw_);
    w_ = f.w;
    px_ = ReadBack(f);
  }
  Px At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * w_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  bool Is(int x, int y, const float* c, int tol = 3) const {
    const Px p = At(x, y);
    return std::abs(p.r - (int)std::lround(c[0] * 255)) <= tol && std::abs(p.g - (int)std::lround(c[1] * 255)) <= tol &&
           std::abs(p.b - (int)std::lround(c[2] * 255)) <= tol && std::abs(p.a - (int)std::lround(c[3] * 255)) <= tol;
  }
  std::vector<uint8_t> px_;
  int w_ = 0;
};

// Face over base: the face's top row carries the sheen and its last two rows show the base; a
// pressed cap's face sinks two points while its base stays where it was.
TEST_F(KeycapDraw, BaseTopSheenAndAPressedCapSinking) {
  const CorvaKeysStyle st = TestStyle();
  const float sunk[4] = {0.65f, 0, 0.35f, 1};  // pressed: the face moved 0.35 of the way to the base
  for (float press : {0.0f, 1.0f}) {
    SCOPED_TRACE(press);
    const float* face = press > 0 ? sunk : kFace;
    float sheen[4];
    for (int i = 0; i < 3; i++) sheen[i] = face[i] + (1 - face[i]) * 0.1f;
    sheen[3] = 1;
    Draw(60, 40, [&] {
      corva__keys_cap_state(press, 0);
      EXPECT_EQ(19, corva_keycap_w(draw_, nullptr, &st, "A", false, 10, 10, 19, 19, 1));
      corva__keys_cap_state(0, 0);
    });
    const int top = 10 + (int)(2 * press);
    EXPECT_EQ(0, At(10, top - 1).a);
    EXPECT_TRUE(Is(10, top, face));   // the sheen leaves the face's corners alone
    EXPECT_TRUE(Is(11, top, sheen));  // the sheen, one row
    EXPECT_TRUE(Is(11, top + 1, face));
    EXPECT_TRUE(Is(10, 26, face));   // the face's last row: y + h - 3
    EXPECT_TRUE(Is(10, 27, kBase));  // the base shows below it
    EXPECT_TRUE(Is(28, 28, kBase));
    EXPECT_EQ(0, At(10, 29).a);  // nothing past the cap's height
    EXPECT_EQ(0, At(29, 20).a);  // nor past its width
  }
}

TEST_F(KeycapDraw, ALitCapTintsItsFaceAndLegend) {
  const CorvaKeysStyle st = TestStyle();
  Draw(60, 40, [&] { corva_keycap_w(draw_, nullptr, &st, "I", true, 10, 10, 19, 19, 1); });
  const float tinted[4] = {1, 0.18f, 0, 1};
  EXPECT_TRUE(Is(10, 15, tinted));
  // The "I" of the pixel font has a full-height stem at the cap's centre column.
  int lit_ink = 0, plain_ink = 0;
  for (int y = 10; y < 29; y++) {
    for (int x = 10; x < 29; x++) {
      lit_ink += Is(x, y, kLit);
      plain_ink += Is(x, y, kInk);
    }
  }
  EXPECT_GT(lit_ink, 5);
  EXPECT_EQ(0, plain_ink);
}

// The space cap's bracket: two arms and a bar across their feet, centred, in the legend colour.
TEST_F(KeycapDraw, SpaceBracket) {
  const CorvaKeysStyle st = TestStyle();
  Draw(80, 30, [&] { EXPECT_EQ(47, corva_keycap(draw_, nullptr, &st, "␣", false, 0, 0, 18, 1)); });
  // bw 18 from x0 14.5; arms 3.96 tall from y0 8.79; the bar's 1.5 rows end at y0 + t.
  EXPECT_TRUE(Is(23, 11, kInk, 130) || Is(23, 12, kInk, 130)) << "bar";
  EXPECT_TRUE(Is(15, 10, kInk, 130)) << "left arm";
  EXPECT_TRUE(Is(31, 10, kInk, 130)) << "right arm";
  EXPECT_TRUE(Is(23, 9, kFace)) << "open between the arms";
  EXPECT_TRUE(Is(8, 10, kFace));
  EXPECT_TRUE(Is(38, 10, kFace));
}

TEST_F(KeycapDraw, EllipsisIsThreeDotsAndNoCap) {
  const CorvaKeysStyle st = TestStyle();
  Draw(40, 30, [&] { EXPECT_EQ(10, corva_keycap(draw_, nullptr, &st, "…", false, 0, 0, 18, 1)); });
  // d = max(1, (10 - 6) / 4) = 1: dots at x 1, 4, 7, rows 7 and 8.
  int covered = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) covered += At(x, y).a > 0;
  EXPECT_EQ(12, covered);
  for (int x : {1, 2, 4, 5, 7, 8}) EXPECT_GT(At(x, 7).a, 0) << x;
  EXPECT_EQ(0, At(3, 7).a);
}

TEST_F(KeycapDraw, NothingForAnEmptyWidthOrAMissingStyle) {
  const CorvaKeysStyle st = TestStyle();
  Draw(40, 30, [&] {
    EXPECT_EQ(0, corva_keycap_w(draw_, nullptr, &st, "A", false, 0, 0, 18, 0, 1));
    EXPECT_EQ(19, corva_keycap_w(draw_, nullptr, nullptr, "A", false, 0, 0, 18, 19, 1));
    EXPECT_EQ(0, corva_keycap(draw_, nullptr, &st, "", false, 0, 0, 18, 1));
  });
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) ASSERT_EQ(0, At(x, y).a);
}

// With the text renderer the legends are measured in its monospaced face: "Cmd" and "⌘" take the
// room of the "Ctrl" they show, a letter's cap stays square, a longer word widens its cap.
TEST_F(KeycapDraw, WidthsInTheTextRenderer) {
  CorvaGlyphs* g = CarriedGlyphs();
  ASSERT_NE(g, nullptr);
  const float ctrl = corva_keycap_width(draw_, g, "Ctrl", 19);
  EXPECT_GT(ctrl, 19);
  EXPECT_EQ(ctrl, corva_keycap_width(draw_, g, "Cmd", 19));
  EXPECT_EQ(ctrl, corva_keycap_width(draw_, g, "⌘", 19));
  EXPECT_GT(corva_keycap_width(draw_, g, "Backspace", 19), corva_keycap_width(draw_, g, "Shift", 19));
  EXPECT_EQ(19, corva_keycap_width(draw_, g, "A", 19));
  EXPECT_EQ(47, corva_keycap_width(draw_, g, "␣", 18));  // the space and the dots are never measured
  const CorvaKeysStyle st = TestStyle();
  Draw(80, 30, [&] { EXPECT_EQ(ctrl, corva_keycap(draw_, g, &st, "Cmd", false, 0, 0, 19, 1)); });
  int ink = 0;
  for (int y = 0; y < 19; y++)
    for (int x = 0; x < (int)ctrl; x++) ink += At(x, y).g > 128 && At(x, y).r < 128;
  EXPECT_GT(ink, 10) << "the legend is drawn on the face";
  corva_glyphs_destroy(g);
}

// --- routing -----------------------------------------------------------------------------------

using KeyRouting = KeysState;

struct Owner {
  bool answer = true;
  int seen = 0;
};

bool owner_fn(const CorvaEvent*, void* user) {
  auto* o = static_cast<Owner*>(user);
  o->seen++;
  return o->answer;
}

TEST_F(KeyRouting, ASecondOwnerReplacesTheFirstWhoseReleaseThenDoesNothing) {
  Owner a, b;
  EXPECT_FALSE(corva_keys_taken());
  corva_keys_take(&a, owner_fn, &a);
  corva_keys_take(&b, owner_fn, &b);
  EXPECT_EQ(&b, corva_keys_owner());
  corva_keys_release(&a);
  EXPECT_EQ(&b, corva_keys_owner());
  corva_keys_take(nullptr, owner_fn, &a);  // ignored
  corva_keys_take(&a, nullptr, &a);        // ignored
  EXPECT_EQ(&b, corva_keys_owner());
  corva_keys_release(nullptr);
  EXPECT_TRUE(corva_keys_taken());
  corva_keys_release(&b);
  EXPECT_FALSE(corva_keys_taken());
  EXPECT_EQ(nullptr, corva_keys_owner());
}

TEST_F(KeyRouting, OnlyKeyAndTextEventsReachTheOwner) {
  Owner o;
  CorvaEvent ev{};
  ev.type = CORVA_EV_KEY_DOWN;
  EXPECT_FALSE(corva_keys_taken_event(&ev));  // no owner
  corva_keys_take(&o, owner_fn, &o);
  struct Case {
    int32_t type;
    bool reaches;
  } cases[] = {
      {CORVA_EV_KEY_DOWN, true}, {CORVA_EV_KEY_UP, true},  {CORVA_EV_TEXT, true},  {CORVA_EV_MOVE, false},
      {CORVA_EV_DOWN, false},    {CORVA_EV_SCROLL, false}, {CORVA_EV_BLUR, false},
  };
  for (bool answer : {true, false}) {
    o.answer = answer;
    for (const Case& c : cases) {
      ev.type = c.type;
      const int before = o.seen;
      EXPECT_EQ(c.reaches && answer, corva_keys_taken_event(&ev)) << c.type;
      EXPECT_EQ(before + (c.reaches ? 1 : 0), o.seen) << c.type;
    }
  }
  EXPECT_FALSE(corva_keys_taken_event(nullptr));
}

// --- hints -------------------------------------------------------------------------------------

using KeyHintStep = KeysState;

TEST_F(KeyHintStep, ANewIdRestartsTheDelayAndANegativeOneKeepsTheRest) {
  CorvaKeyHint h;
  corva_keyhint_init(&h);
  EXPECT_EQ(-1, h.id);
  corva_keyhint_step(&h, 3, true, "Cmd\tO", 10, 20, 30, 40, 5.0);
  EXPECT_EQ(3, h.id);
  EXPECT_EQ(5.0, h.since);
  EXPECT_STREQ("Cmd\tO", h.text);
  corva_keyhint_step(&h, 3, false, "A", 11, 21, 31, 41, 6.0);  // same id: timing kept
  EXPECT_EQ(5.0, h.since);
  EXPECT_EQ(0, h.below);
  EXPECT_EQ(11, h.x);
  EXPECT_STREQ("A", h.text);
  corva_keyhint_step(&h, -1, true, "B", 1, 2, 3, 4, 7.0);
  EXPECT_EQ(-1, h.id);
  EXPECT_EQ(7.0, h.since);
  EXPECT_STREQ("A", h.text);  // left as it was
  EXPECT_EQ(11, h.x);
  corva_keyhint_step(&h, 4, true, nullptr, 1, 2, 3, 4, 8.0);
  EXPECT_STREQ("", h.text);
  // A text past 47 bytes is cut where a character begins.
  std::string arrows = "A";
  for (int i = 0; i < 16; i++) arrows += "↑";  // 49 bytes: the 16th arrow would end past 47
  corva_keyhint_step(&h, 4, true, arrows.c_str(), 1, 2, 3, 4, 8.0);
  EXPECT_EQ(arrows.substr(0, 46), h.text);
  corva_keyhint_release(&h);
}

class KeyHintDraw : public KeycapDraw {
 protected:
  void TearDown() override {
    corva_keyhint_release(&hint_);
    KeycapDraw::TearDown();
  }
  // Pixels with any coverage in the frame, and the left-most and top-most such pixel.
  int Covered(int* left = nullptr, int* top = nullptr) const {
    int n = 0, l = 1 << 20, t = 1 << 20;
    for (size_t i = 0; i < px_.size() / 4; i++) {
      if (!px_[i * 4 + 3]) continue;
      n++;
      const int x = (int)(i % (size_t)w_), y = (int)(i / (size_t)w_);
      if (x < l) l = x;
      if (y < t) t = y;
    }
    if (left) *left = l;
    if (top) *top = t;
    return n;
  }
  void DrawHint(bool reduced, double now, float right_limit = 400) {
    Draw(400, 200, [&] { corva_keyhint_draw(draw_, nullptr, &hint_, nullptr, reduced, right_limit, now); });
  }
  CorvaKeyHint hint_{};
};

// "A\tB\tC" is three square caps of 18: 60 points wide.
TEST_F(KeyHintDraw, PlacedCentredOnItsControlAndKeptInsideTheWindow) {
  struct Case {
    float x, y, w, h;
    bool below;
    int left, top;
  } cases[] = {
      {370, 100, 30, 20, true, 334, 125},  // at the right edge: 400 - 6 - 60
      {100, 100, 40, 20, false, 90, 77},   // centred, above: 100 - 5 - 18
      {0, 50, 10, 10, true, 6, 65},        // at the left edge
  };
  corva_keyhint_init(&hint_);
  for (const Case& c : cases) {
    corva_keyhint_step(&hint_, 1, c.below, "A\tB\tC", c.x, c.y, c.w, c.h, 0);
    DrawHint(true, 1.0);
    int left = 0, top = 0;
    ASSERT_GT(Covered(&left, &top), 0) << c.x;
    EXPECT_EQ(c.left, left) << c.x;
    EXPECT_EQ(c.top, top) << c.x;
  }
  // A window narrower than the hint keeps it at the left margin.
  corva_keyhint_step(&hint_, 1, true, "A\tB\tC", 20, 50, 10, 10, 0);
  DrawHint(true, 1.0, 50);
  int left = 0;
  Covered(&left);
  EXPECT_EQ(6, left);
}

TEST_F(KeyHintDraw, ShowsAfterTheDelayAndDissolvesIn) {
  corva_keyhint_init(&hint_);
  corva_keyhint_step(&hint_, 1, true, "A\tB\tC", 100, 100, 40, 20, 10.0);
  DrawHint(false, 10.39);
  EXPECT_EQ(0, Covered());
  DrawHint(true, 10.4);  // reduced motion: whole at once
  const int whole = Covered();
  EXPECT_GT(whole, 60 * 18 / 2);
  DrawHint(false, 10.4 + 0.1);  // part of the way in
  const int partway = Covered();
  EXPECT_GT(partway, 0);
  EXPECT_LT(partway, whole);
  corva_keyhint_step(&hint_, 1, true, "A\tB\tC", 100, 100, 40, 20, 10.5);  // same id: keeps its start
  DrawHint(false, 10.4 + 0.4);
  EXPECT_EQ(whole, Covered());
  corva_keyhint_step(&hint_, -1, true, nullptr, 0, 0, 0, 0, 10.9);
  DrawHint(false, 11.0);
  EXPECT_EQ(0, Covered());
}

}  // namespace
