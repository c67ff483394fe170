// Tests of the JSON writer: counting past a short or missing buffer, the all-or-nothing finish,
// string escaping (and the bounded quoter's agreement with it), numbers, and reading written texts
// back. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corva_json.h"

namespace {

// Writes a small document of every kind of value; the same code runs with any buffer.
void write_doc(CjOut* o) {
  cj_putc(o, '{');
  cj_put_str(o, "name", 64);
  cj_putc(o, ':');
  cj_put_str(o, "Caf\xC3\xA9 \"A\"\tB\\", 64);
  cj_puts(o, ",\"gain\":");
  cj_put_f32(o, 0.75f);
  cj_puts(o, ",\"at\":");
  cj_put_f64(o, 1712345678.125);
  cj_puts(o, ",\"count\":");
  cj_put_i64(o, -42);
  cj_puts(o, ",\"on\":");
  cj_put_bool(o, true);
  cj_puts(o, ",\"raw\":");
  cj_put(o, "[1, 2]", 6);
  cj_putc(o, '}');
}

const std::string kDoc =
    "{\"name\":\"Caf\xC3\xA9 \\\"A\\\"\\tB\\\\\",\"gain\":0.75,\"at\":1712345678.125,"
    "\"count\":-42,\"on\":true,\"raw\":[1, 2]}";

TEST(JsonWriter, FitsOnlyWithRoomForTheTerminator) {
  char buf[16];
  for (uint64_t cap : {8u, 9u}) {
    memset(buf, '#', sizeof buf);
    CjOut o;
    cj_out_init(&o, buf, cap);
    cj_puts(&o, "abcdefgh");
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");  // the prefix that fits is there before finishing
    EXPECT_EQ(cj_out_finish(&o), 8u);
    EXPECT_STREQ(buf, cap == 8 ? "" : "abcdefgh");
    EXPECT_EQ(buf[cap], '#');
  }
}

// Every capacity from none to more than enough: the text is whole or empty, and nothing is
// written past the capacity (an exact-size heap block lets ASan see any overrun).
TEST(JsonWriter, EveryCapacity) {
  CjOut count;
  cj_out_init(&count, nullptr, 1000);
  EXPECT_EQ(count.cap, 0u);
  write_doc(&count);
  const uint64_t need = cj_out_finish(&count);
  ASSERT_EQ(need, kDoc.size());
  for (uint64_t cap = 0; cap <= need + 2; cap++) {
    std::unique_ptr<char[]> buf(new char[cap ? cap : 1]);
    memset(buf.get(), '#', cap ? cap : 1);
    CjOut o;
    cj_out_init(&o, buf.get(), cap);
    write_doc(&o);
    EXPECT_EQ(memcmp(buf.get(), kDoc.data(), cap < need ? cap : need), 0) << cap;
    EXPECT_EQ(cj_out_finish(&o), need);
    if (cap == 0) {
      EXPECT_EQ(buf[0], '#');
    } else if (cap > need) {
      EXPECT_EQ(std::string(buf.get()), kDoc);
    } else {
      EXPECT_EQ(buf[0], '\0') << cap;
    }
  }
}

TEST(JsonWriter, WrittenDocumentReadsBack) {
  char buf[256];
  CjOut o;
  cj_out_init(&o, buf, sizeof buf);
  write_doc(&o);
  ASSERT_LT(cj_out_finish(&o), sizeof buf);
  CjValue root;
  char err[64];
  ASSERT_TRUE(cj_parse(buf, strlen(buf), &root, err, sizeof err)) << err;
  CjWalk w;
  cj_iter(&w, root);
  CjValue k, v;
  int seen = 0;
  while (cj_next_member(&w, &k, &v)) {
    seen++;
    if (cj_str_is("name", k)) {
      char s[64];
      cj_str(s, sizeof s, nullptr, v);
      EXPECT_STREQ(s, "Caf\xC3\xA9 \"A\"\tB\\");
    } else if (cj_str_is("gain", k)) {
      float f = 0;
      EXPECT_TRUE(cj_f32(&f, v));
      EXPECT_EQ(f, 0.75f);
    } else if (cj_str_is("at", k)) {
      double d = 0;
      EXPECT_TRUE(cj_f64(&d, v));
      EXPECT_EQ(d, 1712345678.125);
    } else if (cj_str_is("count", k)) {
      int64_t i = 0;
      EXPECT_TRUE(cj_int(&i, v));
      EXPECT_EQ(i, -42);
    } else if (cj_str_is("on", k)) {
      bool b = false;
      EXPECT_TRUE(cj_bool(&b, v));
      EXPECT_TRUE(b);
    } else if (cj_str_is("raw", k)) {
      EXPECT_EQ(cj_count(v), 2);
    }
  }
  EXPECT_EQ(seen, 6);
}

std::string put_str(const char* text, uint64_t max_len) {
  char buf[128];
  CjOut o;
  cj_out_init(&o, buf, sizeof buf);
  cj_put_str(&o, text, max_len);
  EXPECT_LT(cj_out_finish(&o), sizeof buf);
  return buf;
}

TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string in;
    uint64_t max;  // 0: the input's size
    std::string out;
  } cases[] = {
      {"\t\"\xFF", 0, "\"\\t\\\"\xEF\xBF\xBD\""},
      {"\b\f\n\r\\", 0, "\"\\b\\f\\n\\r\\\\\""},
      {"\x1f", 0, "\"\\u001f\""},
      {"\x01", 0, "\"\\u0001\""},
      {"\x0b\x1a", 0, "\"\\u000b\\u001a\""},
      {"a/b", 0, "\"a/b\""},
      {"\x7f", 0, "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"abc", 0, "\"abc\""},
      {std::string("abc\0defghi", 10), 10, "\"abc\""},
      {std::string("\0abc", 4), 4, "\"\""},
      {"abcdef", 3, "\"abc\""},
      {"\xE2\x82\xAC", 2, "\"\xEF\xBF\xBD\""},  // the limit cuts the character: one replacement
      {"\xE2\x82\x41", 0, "\"\xEF\xBF\xBD" "A\""},
      {"\xC0\x80", 0, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},   // an overlong NUL
      {"\xED\xA0\x80", 0, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(put_str(c.in.c_str(), c.max ? c.max : c.in.size()), c.out)
        << testing::PrintToString(c.in);
  EXPECT_EQ(put_str(nullptr, 10), "\"\"");
  EXPECT_EQ(put_str("abc", 0), "\"\"");
}

// The bounded quoter and the counting writer escape by one rule: their texts differ only where
// the bounded one writes backspace, tab, form feed and carriage return as \u00XX. Every single
// byte, every pair of bytes from a mixed alphabet (broken sequences included) and random texts.
TEST(JsonQuoters, BoundedAndCountingAgreeButForShortControlEscapes) {
  const auto as_unicode = [](std::string t) {
    const struct {
      const char* two;
      const char* six;
    } forms[] = {
        {"\\b", "\\u0008"}, {"\\t", "\\u0009"}, {"\\f", "\\u000c"}, {"\\r", "\\u000d"}};
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
      bool done = false;
      if (t[i] == '\\' && i + 1 < t.size()) {
        for (const auto& f : forms)
          if (t.compare(i, 2, f.two) == 0) {
            out += f.six;
            i++;
            done = true;
            break;
          }
        if (!done) {  // any other escape is copied whole: an escaped backslash before t is no tab
          out += t.substr(i, 2);
          i++;
          done = true;
        }
      }
      if (!done) out += t[i];
    }
    return out;
  };
  const auto bounded = [](const std::string& t) {
    std::vector<char> buf(t.size() * 8 + 16);
    const int32_t n =
        corva_ctl_json_strn(buf.data(), (int32_t)buf.size(), t.data(), (int32_t)t.size());
    EXPECT_GT(n, 0);
    return std::string(buf.data(), (size_t)n);
  };
  std::vector<std::string> texts;
  for (int b = 1; b < 256; b++) texts.push_back(std::string(1, (char)b));
  const char alphabet[] = {'a',    '"',    '\\',   '\n',   '\t',   '\r',   '\b',  '\f',
                           '\x01', '\x7f', '\xC3', '\xA9', '\xE2', '\x82', '\xFF'};
  for (char x : alphabet)
    for (char y : alphabet) texts.push_back(std::string{x, y});
  std::mt19937 rng(0x0ae5c4);
  for (int i = 0; i < 2000; i++) {
    std::string t(1 + rng() % 20, ' ');  // quoted, it stays within put_str's buffer
    for (char& c : t) c = (char)(1 + rng() % 255);
    texts.push_back(t);
  }
  for (const std::string& t : texts)
    EXPECT_EQ(bounded(t), as_unicode(put_str(t.c_str(), t.size()))) << testing::PrintToString(t);
}

// Any valid text, control characters included, comes back unchanged through the reader.
TEST(JsonWriter, RandomStringsRoundTrip) {
  std::mt19937 rng(0x5eed0009);
  for (int i = 0; i < 5000; i++) {
    std::string s;
    const int n = (int)(rng() % 20);
    for (int j = 0; j < n; j++) {
      uint32_t cp;
      switch (rng() % 4) {
        case 0: cp = 1 + rng() % 0x7F; break;
        case 1: cp = 0x80 + rng() % 0x780; break;
        case 2: cp = 0x800 + rng() % 0xF800; break;
        default: cp = 0x10000 + rng() % 0x100000; break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = '"';
      char enc[4];
      s.append(enc, (size_t)cj_utf8_put(cp, enc));
    }
    char buf[512];
    CjOut o;
    cj_out_init(&o, buf, sizeof buf);
    cj_put_str(&o, s.c_str(), s.size());
    ASSERT_LT(cj_out_finish(&o), sizeof buf);
    CjValue v;
    char err[64];
    ASSERT_TRUE(cj_parse(buf, strlen(buf), &v, err, sizeof err)) << err;
    char back[128];
    uint32_t flags = 9;
    cj_str(back, sizeof back, &flags, v);
    EXPECT_EQ(back, s);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(cj_str_is(s.c_str(), v));
  }
}

TEST(JsonWriter, Numbers) {
  auto text = [](void (*put)(CjOut*)) {
    char buf[64];
    CjOut o;
    cj_out_init(&o, buf, sizeof buf);
    put(&o);
    cj_out_finish(&o);
    return std::string(buf);
  };
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, 0.1); }), "0.1");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, 1e21); }), "1e+21");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, INFINITY); }), "0");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, -NAN); }), "0");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, -0.0); }), "-0");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f64(o, -1.7976931348623157e308); }),
            "-1.7976931348623157e+308");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f32(o, 0.1f); }), "0.1");
  EXPECT_EQ(text([](CjOut* o) { cj_put_f32(o, -INFINITY); }), "0");
  EXPECT_EQ(text([](CjOut* o) { cj_put_i64(o, 0); }), "0");
  EXPECT_EQ(text([](CjOut* o) { cj_put_i64(o, -1); }), "-1");
  EXPECT_EQ(text([](CjOut* o) { cj_put_i64(o, INT64_MAX); }), "9223372036854775807");
  EXPECT_EQ(text([](CjOut* o) { cj_put_i64(o, INT64_MIN); }), "-9223372036854775808");
  EXPECT_EQ(text([](CjOut* o) { cj_put_bool(o, false); }), "false");
  EXPECT_EQ(text([](CjOut* o) {
              cj_puts(o, nullptr);
              cj_put(o, nullptr, 0);
              cj_putc(o, 'x');
            }),
            "x");
}

// The cutting escaper that records keeping as much of a long text as fits use (the outbox record
// and the words status): escapes as cj_put_str does, never writes past its capacity, and stops
// before any character that finds fewer than 8 bytes of room, so an escape or a character is
// never split.
struct EscCase {
  const char* name;
  std::string in;
  size_t capacity;
  std::string out;
};

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class JsonEscapeCut : public ::testing::TestWithParam<EscCase> {};

TEST_P(JsonEscapeCut, EscapesAndStopsShortOfTheEnd) {
  const EscCase& c = GetParam();
  std::string out(c.capacity + 8, '#');
  const uint64_t n = cj_escape_cut(out.data(), c.capacity, c.in.data(), c.in.size());
  EXPECT_EQ(std::string(out.c_str()), c.out);
  EXPECT_EQ(n, c.out.size());
  EXPECT_EQ(out[c.capacity], '#');  // nothing written past the capacity
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonEscapeCut,
    ::testing::Values(EscCase{"QuoteAndBackslash", "a\"b\\c", 64, "a\\\"b\\\\c"},
                      EscCase{"TabLineEnds", "\t\n\r", 64, "\\t\\n\\r"},
                      EscCase{"OtherControls", std::string("\x01\x1f\x00x", 4), 64, "\\u0001\\u001f\\u0000x"},
                      // A record with a byte that is not UTF-8 would be no JSON text at all.
                      EscCase{"BrokenBytesBecomeReplacement", "\xc3\xa9\xff", 64, "\xc3\xa9\xef\xbf\xbd"},
                      EscCase{"StopsSevenShortOfTheEnd", "abcdefghij", 10, "abc"},
                      EscCase{"NeverSplitsACharacter", "\xe2\x82\xac\xe2\x82\xac", 9, "\xe2\x82\xac"},
                      EscCase{"EscapeNeverCut", "ab\x01", 10, "ab\\u0001"},
                      EscCase{"NoRoomAtAll", "abc", 1, ""}),
    [](const ::testing::TestParamInfo<EscCase>& info) { return std::string(info.param.name); });

}  // namespace
