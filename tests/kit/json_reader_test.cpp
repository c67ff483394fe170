// Tests of the JSON reader: validation messages and offsets, nesting, damaged input, views,
// walkers, UTF-8 decoding and string copy-out. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corva_json.h"

namespace {

// Parses bytes from a heap block of exactly their size, so a read past the end trips ASan.
struct Parsed {
  // What cj_parse returned; message is filled either way and is empty after a successful parse.
  bool ok = false;
  // On success this points into the heap block that parse() frees when it returns, so read only
  // type and len from a Parsed, not the bytes behind ptr.
  CjValue root{};
  std::string message;
};

// Returns the verdict and the message, not a usable view. A test that needs the value itself must
// parse again from memory it keeps alive, as view() and RandomTextsStayInBounds do.
Parsed parse(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
  memcpy(copy.get(), text.data(), text.size());
  Parsed p;
  char err[128];
  // Filled with a non-zero byte so that the message checks depend on cj_parse writing its own
  // terminator, on success too.
  memset(err, 'x', sizeof err);
  p.ok = cj_parse(copy.get(), text.size(), &p.root, err, sizeof err);
  p.message = err;
  return p;
}

// A view into a text the caller keeps alive.
CjValue view(const std::string& text) {
  // The result borrows from text. A literal passed here becomes a temporary string that dies at
  // the end of the full expression, so cj_str(..., view("12")) is fine but a walk that continues
  // in later statements needs a named string.
  CjValue v{};
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one.
  EXPECT_TRUE(cj_parse(text.data(), text.size(), &v, nullptr, 0)) << text;
  return v;
}

// The raw text of the value: a string keeps its quotes and its escapes undecoded.
std::string text_of(CjValue v) { return std::string(v.ptr, v.len); }

// ---------------------------------------------------------------------------------------------

struct ErrorCase {
  std::string text;
  const char* message;  // nullptr: the text is valid
};

// Offsets are zero-based and count bytes from the start of the text. In {"a":1,} the comma is byte
// 6 and the brace that should have been a name is byte 7. The suffix "(after the value)" means the
// root value was already complete: in 01 the number ends after the 0, so the 1 is left over at
// byte 1.
TEST(JsonParse, ErrorTextsAndOffsets) {
  const std::string bom = "\xEF\xBB\xBF";
  // Printable bytes are quoted in the message as they are, others are given as two hex digits.
  // Input that ends too early is "truncated" and carries the text's length as its offset, while a
  // wrong byte carries its own position.
  const ErrorCase cases[] = {
      // nothing to read
      {"", "no JSON value (empty)"},
      {" \t\r\n ", "no JSON value (empty)"},
      {bom, "no JSON value (empty)"},
      {bom + "  \n", "no JSON value (empty)"},
      // separators
      {"[1,]", "unexpected ']' at byte 3"},
      {"{\"a\":1,}", "unexpected '}' at byte 7"},
      {"[1 2]", "unexpected '2' at byte 3"},
      {"[1}", "unexpected '}' at byte 2"},
      {"{\"a\":1]", "unexpected ']' at byte 6"},
      {"{\"a\" 1}", "unexpected '1' at byte 5"},
      {"{1:2}", "unexpected '1' at byte 1"},
      {"{\"a\":}", "unexpected '}' at byte 5"},
      {"[,1]", "unexpected ',' at byte 1"},
      // numbers
      {"01", "unexpected '1' at byte 1 (after the value)"},
      {"-", "truncated at byte 1"},
      {"1.", "truncated at byte 2"},
      {"1e+", "truncated at byte 3"},
      {"+1", "unexpected '+' at byte 0"},
      {".5", "unexpected '.' at byte 0"},
      {"1.x", "unexpected 'x' at byte 2"},
      {"-a", "unexpected 'a' at byte 1"},
      {"[1e]", "unexpected ']' at byte 3"},
      {"[-0.5e-3, 0, 10E+2]", nullptr},
      // literals
      {"truex", "unexpected 'x' at byte 4 (after the value)"},
      {"tru", "truncated at byte 3"},
      {"trUe", "unexpected 'U' at byte 2"},
      {"[nulx]", "unexpected 'x' at byte 4"},
      {"True", "unexpected 'T' at byte 0"},
      // strings
      {"\"a\tb\"", "unexpected byte 0x09 at byte 2"},
      {"\"abc", "truncated at byte 4"},
      {"\"a\\", "truncated at byte 3"},
      {"\"\\u12", "truncated at byte 5"},
      {"\"\\u12G4\"", "unexpected 'G' at byte 5"},
      {"\"\\x\"", "unexpected 'x' at byte 2"},
      {"\"\xFF\xFE\"", nullptr},           // UTF-8 is checked when decoding, not here
      {"\"\\uD800\\uABCD\"", nullptr},     // so are surrogates
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00aF\"", nullptr},
      // bytes that start no token
      {"[1,\f2]", "unexpected byte 0x0C at byte 3"},
      {"\xFF", "unexpected byte 0xFF at byte 0"},
      {"[\x01]", "unexpected byte 0x01 at byte 1"},
      {"\"x\"\x80", "unexpected byte 0x80 at byte 3 (after the value)"},
      {"1 2", "unexpected '2' at byte 2 (after the value)"},
      {"{} {}", "unexpected '{' at byte 3 (after the value)"},
      // truncation inside containers: the offset is the text's length
      {"[", "truncated at byte 1"},
      {"[1", "truncated at byte 2"},
      {"[1,", "truncated at byte 3"},
      {"{\"a\"", "truncated at byte 4"},
      {"{\"a\":", "truncated at byte 5"},
      // the byte-order mark is skipped but counted
      {bom + "]", "unexpected ']' at byte 3"},
      {bom + "[", "truncated at byte 4"},
      {bom + " 1 x", "unexpected 'x' at byte 6 (after the value)"},
      {"\xEF\xBB", "unexpected byte 0xEF at byte 0"},
      {bom + bom, "unexpected byte 0xEF at byte 3"},
      // accepted as they come
      {"{\"a\":1,\"a\":2}", nullptr},
      {" \r\n\t[ ] \n", nullptr},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control and non-ASCII bytes, which would be unreadable in a failure
    // report otherwise.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Parsed p = parse(c.text);
    if (c.message) {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.message, c.message);
      // A failed parse must leave a view that reads as no value, so that a caller who ignores the
      // result finds nothing to walk.
      EXPECT_EQ(p.root.type, CJ_NONE);
      EXPECT_EQ(p.root.len, 0u);
    } else {
      EXPECT_TRUE(p.ok) << p.message;
      EXPECT_EQ(p.message, "");
    }
  }
}

TEST(JsonParse, NullTextAndMissingOutputs) {
  char err[64] = "stale";
  // Starts as a filled view, so the checks below show that cj_parse itself resets it. The length
  // of 10 passed with the null text must not lead to a read.
  CjValue v{CJ_ARRAY, "x", 1};
  EXPECT_FALSE(cj_parse(nullptr, 10, &v, err, sizeof err));
  EXPECT_STREQ(err, "no JSON value (empty)");
  EXPECT_EQ(v.type, CJ_NONE);
  EXPECT_EQ(v.len, 0u);

  // Without a view or a message buffer the answer is the same.
  EXPECT_TRUE(cj_parse("[1]", 3, nullptr, nullptr, 0));
  EXPECT_FALSE(cj_parse("[1,]", 4, nullptr, nullptr, 0));
  // A size of 0 or less leaves the buffer alone.
  memcpy(err, "kept", 5);
  // The result is still reported when there is no room for a message, not even for the terminator;
  // a negative size is treated like 0.
  EXPECT_FALSE(cj_parse("[", 1, nullptr, err, 0));
  EXPECT_FALSE(cj_parse("[", 1, nullptr, err, -5));
  EXPECT_STREQ(err, "kept");
  // A successful parse leaves an empty message.
  EXPECT_TRUE(cj_parse("1", 1, nullptr, err, sizeof err));
  EXPECT_STREQ(err, "");
}

TEST(JsonParse, MessageIsCutToTheBuffer) {
  // One byte more than the size passed below, so err[8] acts as a guard byte.
  char err[9];
  memset(err, 'x', sizeof err);
  EXPECT_FALSE(cj_parse("[1,]", 4, nullptr, err, 8));
  EXPECT_STREQ(err, "unexpec");  // 7 bytes and the NUL
  EXPECT_EQ(err[8], 'x');
  // With a size of 1 there is room for the terminator alone, so the message becomes empty.
  char one[1] = {'x'};
  EXPECT_FALSE(cj_parse("[", 1, nullptr, one, 1));
  EXPECT_EQ(one[0], '\0');
}

// Whitespace and the byte-order mark around the root are left out of the view, while a string's
// quotes and the whitespace inside a container stay in it.
TEST(JsonParse, RootViewIsExactlyTheValue) {
  const struct {
    std::string text;
    CjType type;
    std::string value;
  } cases[] = {
      {"  42 \n", CJ_NUMBER, "42"},
      {"-0.5e3", CJ_NUMBER, "-0.5e3"},
      {"\xEF\xBB\xBF \"s p\" ", CJ_STRING, "\"s p\""},
      {"true", CJ_BOOL, "true"},
      {"\tfalse", CJ_BOOL, "false"},
      {"null\r\n", CJ_NULL, "null"},
      {"[1, 2]\t", CJ_ARRAY, "[1, 2]"},
      {" { } ", CJ_OBJECT, "{ }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CjValue v{};
    ASSERT_TRUE(cj_parse(c.text.data(), c.text.size(), &v, nullptr, 0));
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(text_of(v), c.value);
    // The view refers to the caller's text, at or after its first byte.
    EXPECT_GE(v.ptr, c.text.data());
  }
}

// Nesting of 64 containers is the limit; the 65th opening bracket is reported.
TEST(JsonParse, NestingLimit) {
  // n opening brackets followed by n closing ones. The 65th opening bracket of arrays(65) is
  // therefore at offset 64, and at 67 once the three bytes of the byte-order mark come first.
  auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(arrays(64)).ok);
  EXPECT_EQ(parse(arrays(65)).message, "nested deeper than 64 at byte 64");
  EXPECT_EQ(parse(arrays(200)).message, "nested deeper than 64 at byte 64");
  EXPECT_EQ(parse("\xEF\xBB\xBF" + arrays(65)).message, "nested deeper than 64 at byte 67");

  // Objects and arrays count alike; closing a level makes room again.
  std::string mixed, close;
  // Each round opens an object and an array, so 32 rounds make 64 levels. The closers are put in
  // front of the earlier ones because the innermost level has to close first.
  for (int i = 0; i < 32; i++) {
    mixed += "{\"k\":[";
    close = "]}" + close;
  }
  EXPECT_TRUE(parse(mixed + close).ok);
  // Each half reaches 1 + 63 = 64 levels. The second half fits only if the reader takes levels off
  // its count when the first half closes.
  EXPECT_TRUE(parse("[" + arrays(63) + "," + arrays(63) + "]").ok);
  const std::string deep = mixed + "{\"x\":1}" + close;  // 65 levels
  // mixed is 32 rounds of 6 bytes, 192 in all, so the brace that opens level 65 is at offset 192,
  // right after it.
  EXPECT_EQ(parse(deep).message,
            "nested deeper than 64 at byte " + std::to_string(mixed.size()));
  // The first error wins: a truncated text that is also too deep reports the depth.
  EXPECT_EQ(parse(std::string(100, '[')).message, "nested deeper than 64 at byte 64");
}

// A valid document cut at every byte fails as truncated exactly at the cut.
TEST(JsonParse, EveryTruncationFailsAtTheCut) {
  // The root must be a container that closes with the very last byte. With a number as root, or
  // with trailing whitespace, some shorter prefix would be valid and the test would fail.
  const std::string doc =
      "\xEF\xBB\xBF{\"a\": [1, -2.5e+3, 0, true, false, null, \"s\\u00e9\\n\\\"q\\\"\"],\n"
      " \"b\" : {\"c\": {}, \"d\": [[]], \"e\": \"\xC3\xA9\"}, \"f\": 1E-2}";
  ASSERT_TRUE(parse(doc).ok);
  // The cuts also land inside numbers, literals, escapes and the two-byte character, and all of
  // these must count as truncation.
  for (size_t cut = 0; cut < doc.size(); cut++) {
    const Parsed p = parse(doc.substr(0, cut));
    EXPECT_FALSE(p.ok) << cut;
    // Cuts within the byte-order mark differ: no bytes at all, or the whole mark with nothing
    // behind it, is an empty text, while one or two bytes of it are just a stray 0xEF at byte 0.
    if (cut <= 3)
      EXPECT_TRUE(p.message == "no JSON value (empty)" ||
                  p.message == "unexpected byte 0xEF at byte 0")
          << cut << ": " << p.message;
    else
      EXPECT_EQ(p.message, "truncated at byte " + std::to_string(cut));
  }
}

// Damaging one byte never makes the reader fail before that byte, and every "unexpected"
// message names the byte found at its offset.
TEST(JsonParse, DamagedBytesAreReportedWhereTheyAre) {
  const std::string doc =
      "{\"a\": [1, -2.5e+3, true, null, \"x\\ty\\u0041\"], \"b\": {\"c\": false}}";
  const char bad[] = {'\0', '\x1f', '\x7f', '\xff', '}', ']', '"', ',', ':', 'x', '\\', '-',
                      '.',  'e',    '0',    '[',    '{', ' '};
  for (size_t at = 0; at < doc.size(); at++) {
    for (char b : bad) {
      std::string t = doc;
      // The string keeps its length even when the new byte is a NUL, and parse() passes that
      // length on, so the reader sees the NUL as an ordinary byte.
      t[at] = b;
      const Parsed p = parse(t);
      // Some replacements leave valid JSON, for example a digit that becomes 0, and then there is
      // no message to check.
      if (p.ok) continue;
      SCOPED_TRACE(testing::PrintToString(t));
      // Searches from the end, so the byte quoted earlier in the message cannot be mistaken for
      // the marker. The marker is 9 characters long, and stoul stops at the first non-digit, which
      // drops a following "(after the value)".
      const size_t pos = p.message.rfind(" at byte ");
      ASSERT_NE(pos, std::string::npos) << p.message;
      const size_t off = std::stoul(p.message.substr(pos + 9));
      // Everything before the damaged byte is still the start of a valid document, so an earlier
      // offset would blame a good byte. A later one is legitimate, since damage such as a changed
      // quote may only show further on.
      EXPECT_GE(off, at) << p.message;
      EXPECT_LE(off, t.size()) << p.message;
      if (p.message.rfind("truncated", 0) == 0) {
        EXPECT_EQ(off, t.size());
      } else if (p.message.rfind("unexpected '", 0) == 0) {
        // The text "unexpected '" is 12 characters long, so index 12 holds the quoted byte.
        EXPECT_EQ(p.message[12], t[off]) << p.message;
      } else {
        // The only form left: this document nests only a few levels deep, and one added bracket
        // cannot bring it near the depth limit.
        ASSERT_EQ(p.message.rfind("unexpected byte 0x", 0), 0u) << p.message;
        // The two hex digits start at index 18. The cast matters where char is signed: 0xFF would
        // otherwise be compared as -1.
        EXPECT_EQ(std::stoul(p.message.substr(18, 2), nullptr, 16), (uint8_t)t[off]);
      }
    }
  }
}

// Walks every value of a parsed document, decoding all strings and numbers on the way.
int walk_all(CjValue v, int depth) {
  // The root is at depth 0, so a value inside n nested containers is at depth n.
  EXPECT_LE(depth, CJ_MAX_DEPTH + 1);
  // The result counts this value and all values below it but not member names: {"a":[1,2]} gives
  // 4, for the object, the array and the two numbers.
  int seen = 1;
  char buf[64];
  double d;
  // Called for every type on purpose, like cj_f64 below. The results don't matter here, only that
  // decoding stays inside the text.
  cj_str(buf, sizeof buf, nullptr, v);
  cj_f64(&d, v);
  CjWalk w;
  cj_iter(&w, v);
  CjValue key, item;
  if (v.type == CJ_OBJECT) {
    while (cj_next_member(&w, &key, &item)) {
      EXPECT_EQ(key.type, CJ_STRING);
      seen += walk_all(item, depth + 1);
    }
  } else if (v.type == CJ_ARRAY) {
    while (cj_next_item(&w, &item)) seen += walk_all(item, depth + 1);
  }
  return seen;
}

// Random texts over the grammar's own alphabet: the reader never reads outside the text, and
// an accepted text can be walked completely.
TEST(JsonParse, RandomTextsStayInBounds) {
  // Broken pieces are mixed with whole ones so that they combine by chance: a backslash-u may meet
  // d83d and form a lone surrogate, and a lead byte may or may not meet its continuation.
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\"k\"", "\\", "\\u",
                                "d83d", "1", "-", "0", ".", "e", "+", "true", "null", "f",
                                " ", "\n", "\xC3", "\xA9", "\xFF", "\t", "\"a\":", "[1,2]"};
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int i = 0; i < 20000; i++) {
    std::string t;
    const int n = (int)(rng() % 24);
    for (int j = 0; j < n; j++) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    const Parsed p = parse(t);
    if (!p.ok) {
      // Whatever the damage, a rejection must use one of the known kinds of message.
      EXPECT_TRUE(p.message.rfind("unexpected ", 0) == 0 || p.message.rfind("truncated ", 0) == 0 ||
                  p.message.rfind("nested ", 0) == 0 || p.message == "no JSON value (empty)")
          << p.message;
      continue;
    }
    accepted++;
    // The block behind p.root is already freed, so the text is parsed again from a copy that
    // outlives the walk. An accepted text has at least one byte, hence no special case for size 0.
    std::unique_ptr<char[]> copy(new char[t.size()]);
    memcpy(copy.get(), t.data(), t.size());
    CjValue v;
    ASSERT_TRUE(cj_parse(copy.get(), t.size(), &v, nullptr, 0));
    EXPECT_GE(walk_all(v, 0), 1);
  }
  EXPECT_GT(accepted, 100);  // the alphabet does produce valid texts to walk
}

// ---------------------------------------------------------------------------------------------

struct Member {
  // Stored decoded, while the value's text stays raw, so a test can check unescaping and exact
  // extents in one comparison.
  std::string key;  // decoded
  CjType type;
  std::string text;
};

std::vector<Member> members_of(const std::string& doc) {
  std::vector<Member> out;
  CjWalk w;
  // The walk reads from doc at every step, so doc must stay alive and unchanged until the loop
  // ends.
  cj_iter(&w, view(doc));
  CjValue k, v;
  while (cj_next_member(&w, &k, &v)) {
    char name[64];
    cj_str(name, sizeof name, nullptr, k);
    out.push_back({name, v.type, text_of(v)});
  }
  return out;
}

// EXPECT_EQ on two vectors of Member compares their elements with this.
bool operator==(const Member& a, const Member& b) {
  return a.key == b.key && a.type == b.type && a.text == b.text;
}
// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Member.
void PrintTo(const Member& m, std::ostream* os) { *os << m.key << "=" << m.type << ":" << m.text; }

TEST(JsonWalk, MembersInTextOrderWithExactExtents) {
  const std::string doc =
      "{ \"n\" : null, \"b\":true,\"f\":false , \"num\": -1.5e+3,\n"
      "  \"s\": \"a\\\"]}[{\", \"a\": [1, \"]\", {\"x\": \"}\"}], \"o\": {\"k\": [[], {}]},\n"
      "  \"e\\\"sc\": \"\", \"ea\": [], \"eo\": {} }";
  // Brackets, braces and escaped quotes inside strings must not end a value: the member s contains
  // ]}[{ after an escaped quote and still runs to its real closing quote. Whitespace before a
  // comma is not part of the value.
  const std::vector<Member> want = {
      {"n", CJ_NULL, "null"},
      {"b", CJ_BOOL, "true"},
      {"f", CJ_BOOL, "false"},
      {"num", CJ_NUMBER, "-1.5e+3"},
      {"s", CJ_STRING, "\"a\\\"]}[{\""},
      {"a", CJ_ARRAY, "[1, \"]\", {\"x\": \"}\"}]"},
      {"o", CJ_OBJECT, "{\"k\": [[], {}]}"},
      {"e\"sc", CJ_STRING, "\"\""},
      {"ea", CJ_ARRAY, "[]"},
      {"eo", CJ_OBJECT, "{}"},
  };
  EXPECT_EQ(members_of(doc), want);
  EXPECT_EQ(cj_count(view(doc)), (int32_t)want.size());
}

TEST(JsonWalk, ItemsAndCounts) {
  const std::string doc = "[ 1,\"two\" ,[3, [4]], {\"five\": 5},true,null , -0.0 ]";
  CjWalk w;
  cj_iter(&w, view(doc));
  std::vector<std::string> items;
  CjValue v;
  while (cj_next_item(&w, &v)) items.push_back(text_of(v));
  EXPECT_EQ(items, (std::vector<std::string>{"1", "\"two\"", "[3, [4]]", "{\"five\": 5}", "true",
                                             "null", "-0.0"}));
  EXPECT_FALSE(cj_next_item(&w, &v));  // stays at the end

  // Only direct children count, so [1,[2,3],{"a":[4]}] has 3. Commas and brackets inside strings
  // are ignored, and anything that is not a container counts 0.
  const struct {
    std::string text;
    int32_t count;
  } counts[] = {
      {"[]", 0}, {"{}", 0}, {"[ \n ]", 0}, {"5", 0}, {"\"[1,2]\"", 0}, {"null", 0},
      {"[1,[2,3],{\"a\":[4]}]", 3}, {"{\"a\":1,\"b\":{\"c\":2,\"d\":3}}", 2},
      {"[\"],[\", \"\\\"\"]", 2}, {"[[[[]]]]", 1},
  };
  for (const auto& c : counts) EXPECT_EQ(cj_count(view(c.text)), c.count) << c.text;
}

TEST(JsonWalk, LookupByNameTakesTheFirstMatch) {
  // The second name is gain again, with its first a written as an escape. Both names decode to the
  // same text, so the lookup must stop at the first to give 1 rather than 2.
  const std::string doc = "{\"gain\": 1, \"g\\u0061in\": 2, \"pan\": 3}";
  // Each call starts a fresh walk, so the result does not depend on earlier lookups. A name that
  // is found but holds no integer would also give false.
  auto lookup = [&](const char* name, int64_t* out) {
    CjWalk w;
    cj_iter(&w, view(doc));
    CjValue k, v;
    while (cj_next_member(&w, &k, &v))
      if (cj_str_is(name, k)) return cj_int(out, v);
    return false;
  };
  int64_t x = 0;
  EXPECT_TRUE(lookup("gain", &x));
  EXPECT_EQ(x, 1);
  EXPECT_TRUE(lookup("pan", &x));
  EXPECT_EQ(x, 3);
  // Neither a prefix of a name nor a longer name matches.
  EXPECT_FALSE(lookup("ga", &x));
  EXPECT_FALSE(lookup("gains", &x));
}

TEST(JsonWalk, OtherViewsWalkNothing) {
  const std::string texts[] = {"1", "\"[1]\"", "true", "null"};
  // Two views that no valid text produces: one with no type and no bytes, and an array view of a
  // single byte, too short to hold both of its brackets.
  std::vector<CjValue> others = {CjValue{CJ_NONE, nullptr, 0}, CjValue{CJ_ARRAY, "[", 1}};
  for (const auto& t : texts) others.push_back(view(t));
  for (const CjValue& v : others) {
    CjWalk w;
    cj_iter(&w, v);
    CjValue a, b;
    EXPECT_FALSE(cj_next_item(&w, &a));
    EXPECT_FALSE(cj_next_member(&w, &a, &b));
  }
  // Walking an array's inside as members finds no name and stops.
  const std::string array = "[1, 2]";
  CjWalk w;
  cj_iter(&w, view(array));
  CjValue a, b;
  // cj_iter is the same for arrays and objects, and the caller picks the stepping function. The
  // first thing inside this array is the number 1, not a string, so it cannot be a member's name.
  EXPECT_FALSE(cj_next_member(&w, &a, &b));
}

// Views that cj_parse never made still end: every step moves forward and stays inside.
TEST(JsonWalk, HandMadeViewsStayInside) {
  const struct {
    const char* text;
    CjType type;
  } cases[] = {
      {"[@@@]", CJ_ARRAY}, {"[\"abc]", CJ_ARRAY}, {"{\"abc]", CJ_OBJECT}, {"{\"a\"   }", CJ_OBJECT},
      {"[[[[]", CJ_ARRAY},  {"[\"a\\]", CJ_ARRAY}, {"{\"k\":\"v\\}", CJ_OBJECT},
  };
  for (const auto& c : cases) {
    const size_t n = strlen(c.text);
    // Exactly n bytes and no terminator, so a scan for a missing quote or bracket that runs on
    // past the view is caught at once.
    std::unique_ptr<char[]> copy(new char[n]);
    memcpy(copy.get(), c.text, n);
    const CjValue v{c.type, copy.get(), n};
    CjWalk w;
    cj_iter(&w, v);
    CjValue a, b;
    int steps = 0;
    while (c.type == CJ_ARRAY ? cj_next_item(&w, &a) : cj_next_member(&w, &a, &b)) {
      // No text here is longer than 9 bytes, so steps that each consume something must end before
      // 10. The bound turns a walker that stands still into a failure instead of a hang.
      ASSERT_LT(++steps, 10) << c.text;
      // The last byte of the view is its closing bracket's place, and an item must end before it
      // even when its own quote or bracket is missing.
      EXPECT_LE(a.ptr + a.len, copy.get() + n - 1) << c.text;
    }
    EXPECT_LE(cj_count(v), 10);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(JsonUtf8, StrictDecoding) {
  const struct {
    std::string bytes;
    uint64_t avail;  // 0: all of bytes
    // -1 marks a malformed sequence.
    int32_t cp;
    // The number of bytes to step over. After an error it covers the part that was still a
    // possible start of a character: E2 82 41 consumes 2, and decoding can resume at the 41. In E0
    // 9F BF the second byte is already outside the range allowed after E0, so only the lead byte
    // is consumed.
    int32_t used;
  } cases[] = {
      {"A", 0, 'A', 1},
      {std::string(1, '\0'), 0, 0, 1},
      {"\x7F", 0, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},
      {"\xC2\xA9", 0, 0xA9, 2},
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xE2\x82\xAC", 0, 0x20AC, 3},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3},
      {"\xEE\x80\x80", 0, 0xE000, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      // bad lead bytes consume one byte
      {"\x80", 0, -1, 1},
      {"\xBF\x80", 0, -1, 1},
      {"\xC0\x80", 0, -1, 1},
      {"\xC1\xBF", 0, -1, 1},
      {"\xF5\x80\x80\x80", 0, -1, 1},
      {"\xFF", 0, -1, 1},
      // overlong forms, surrogates and values past U+10FFFF stop at the offending byte
      {"\xE0\x9F\xBF", 0, -1, 1},
      {"\xED\xA0\x80", 0, -1, 1},
      {"\xED\xBF\xBF", 0, -1, 1},
      {"\xF0\x8F\xBF\xBF", 0, -1, 1},
      {"\xF4\x90\x80\x80", 0, -1, 1},
      {"\xE2\x41", 0, -1, 1},
      {"\xE2\x82\x41", 0, -1, 2},
      {"\xF0\x9F\x98\x41", 0, -1, 3},
      {"\xC2\xC2", 0, -1, 1},
      // cut sequences consume what was there
      {"\xC2\x80", 1, -1, 1},
      {"\xE2\x82\xAC", 2, -1, 2},
      {"\xF0\x9F\x98\x80", 3, -1, 3},
      {"\xF0\x9F\x98\x80", 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // A value that no case expects, so an output left unwritten is noticed.
    int32_t cp = 12345;
    const uint64_t avail = c.avail ? c.avail : c.bytes.size();
    EXPECT_EQ(cj_utf8_next(c.bytes.data(), avail, &cp), c.used);
    EXPECT_EQ(cp, c.cp);
  }
  // An available count of 0 counts as 1.
  int32_t cp = 0;
  EXPECT_EQ(cj_utf8_next("B", 0, &cp), 1);
  EXPECT_EQ(cp, 'B');
  EXPECT_EQ(cj_utf8_next("\xC2\xA9", 0, &cp), 1);  // 0 is 1: the sequence is cut
  EXPECT_EQ(cp, -1);
}

TEST(JsonUtf8, EncodingRoundTripsEveryCodePoint) {
  char buf[4];
  for (uint32_t c = 0; c <= 0x10FFFF; c++) {
    const int32_t n = cj_utf8_put(c, buf);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Surrogates are written as U+FFFD, which takes three bytes itself, so they have the same
    // length as the other code points from 0x800 to 0xFFFF.
    ASSERT_EQ(n, c < 0x80 ? 1 : c < 0x800 ? 2 : (c < 0x10000 || surrogate) ? 3 : 4) << c;
    int32_t back;
    // Passes exactly the n bytes written, so a length that is too short shows up as a cut
    // sequence.
    ASSERT_EQ(cj_utf8_next(buf, (uint64_t)n, &back), n) << c;
    ASSERT_EQ(back, surrogate ? 0xFFFD : (int32_t)c) << c;
  }
  // Values past the last code point are also replaced by U+FFFD rather than written as longer or
  // invalid sequences.
  for (uint32_t c : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(cj_utf8_put(c, buf), 3);
    EXPECT_EQ(std::string(buf, 3), "\xEF\xBF\xBD");
  }
}

// Every accepted two- and three-byte sequence is the shortest form of a non-surrogate.
TEST(JsonUtf8, NoOverlongOrSurrogateIsAccepted) {
  unsigned char s[3];
  char enc[4];
  for (int a = 0xC0; a <= 0xEF; a++)
    for (int b = 0; b < 256; b++)
      for (int c = 0; c < (a >= 0xE0 ? 256 : 1); c++) {
        s[0] = (unsigned char)a;
        s[1] = (unsigned char)b;
        s[2] = (unsigned char)c;
        int32_t cp;
        const int32_t n = cj_utf8_next((const char*)s, a >= 0xE0 ? 3 : 2, &cp);
        if (cp < 0) continue;
        ASSERT_FALSE(cp >= 0xD800 && cp <= 0xDFFF);
        // Encoding the result again must give the very same bytes. An overlong form would fail
        // here, because its code point encodes to fewer bytes than were read.
        ASSERT_EQ(cj_utf8_put((uint32_t)cp, enc), n);
        ASSERT_EQ(memcmp(enc, s, (size_t)n), 0) << a << " " << b << " " << c;
      }
}

// ---------------------------------------------------------------------------------------------

TEST(JsonStr, CopyOut) {
  // cap includes the terminator. For a followed by the byte FF with cap 3, the a and the NUL leave
  // one byte, the replacement character needs three, so the result is just "a" with both flags
  // set: the bad byte was seen and the text was cut.
  const struct {
    std::string json;
    int32_t cap;
    std::string want;
    // The two flags are independent bits, so cases may expect either, both or none.
    uint32_t flags;
  } cases[] = {
      {"\"abcd\"", 4, "abc", CJ_STR_CUT},
      {"\"abcd\"", 5, "abcd", 0},
      {"\"ab\xE2\x82\xAC\"", 5, "ab", CJ_STR_CUT},  // the 3-byte character is dropped whole
      {"\"ab\xE2\x82\xAC\"", 6, "ab\xE2\x82\xAC", 0},
      {"\"a\"", 1, "", CJ_STR_CUT},
      {"\"\"", 1, "", 0},
      {"\"\xFF\"", 16, "\xEF\xBF\xBD", CJ_STR_REPLACED},
      {"\"a\xFF\"", 3, "a", CJ_STR_REPLACED | CJ_STR_CUT},
      {"\"\xE2\x82\"", 16, "\xEF\xBF\xBD", CJ_STR_REPLACED},  // cut at the closing quote
      {"\"\xE2\x82\x41\"", 16, "\xEF\xBF\xBD" "A", CJ_STR_REPLACED},
      {"\"\xED\xA0\x80\"", 16, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", CJ_STR_REPLACED},
      {"\"\\u0000\"", 16, "\xEF\xBF\xBD", CJ_STR_REPLACED},
      {"\"\\ud83d\\uDE00\"", 16, "\xF0\x9F\x98\x80", 0},
      {"\"\\ud83d\\uDE00\"", 4, "", CJ_STR_CUT},
      {"\"\\uD83D\"", 16, "\xEF\xBF\xBD", CJ_STR_REPLACED},
      {"\"\\uD83Dx\"", 16, "\xEF\xBF\xBDx", CJ_STR_REPLACED},
      {"\"\\uD83D\\u0041\"", 16, "\xEF\xBF\xBD" "A", CJ_STR_REPLACED},
      {"\"\\uD83D\\uD83D\\uDE00\"", 16, "\xEF\xBF\xBD\xF0\x9F\x98\x80", CJ_STR_REPLACED},
      {"\"\\uDE00\"", 16, "\xEF\xBF\xBD", CJ_STR_REPLACED},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", 16, "\"\\/\b\f\n\r\t", 0},
      {"\"caf\\u00e9 \\u20AC\"", 16, "caf\xC3\xA9 \xE2\x82\xAC", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.json) + " cap " + std::to_string(c.cap));
    const CjValue v = view(c.json);
    // One byte more than the capacity passed, as a guard that is checked at the end of the loop.
    std::vector<char> dst((size_t)c.cap + 1, '#');
    // Starts with a value no case expects, which shows that cj_str sets the flags rather than
    // adding to them.
    uint32_t flags = 99;
    const int32_t n = cj_str(dst.data(), c.cap, &flags, v);
    EXPECT_EQ(std::string(dst.data()), c.want);
    // The returned length is in bytes and leaves out the terminator.
    EXPECT_EQ(n, (int32_t)c.want.size());
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(dst[(size_t)c.cap], '#');  // nothing written past the capacity
  }
}

TEST(JsonStr, OtherTypesAndBadBuffers) {
  char dst[8] = "stale";
  uint32_t flags = 7;
  // A value that is not a string gives an empty text, not its digits, and clears the flags.
  EXPECT_EQ(cj_str(dst, sizeof dst, &flags, view("12")), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(flags, 0u);
  // A string inside an array is not unwrapped.
  EXPECT_EQ(cj_str(dst, sizeof dst, nullptr, view("[\"a\"]")), 0);

  memcpy(dst, "kept", 5);
  flags = 7;
  // With no capacity there is no room even for a terminator, so the buffer stays as it was, yet
  // the flags are still cleared.
  EXPECT_EQ(cj_str(dst, 0, &flags, view("\"abc\"")), 0);
  EXPECT_STREQ(dst, "kept");
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(cj_str(dst, -1, nullptr, view("\"abc\"")), 0);
  EXPECT_STREQ(dst, "kept");
  EXPECT_EQ(cj_str(nullptr, 8, &flags, view("\"abc\"")), 0);
}

TEST(JsonStr, CompareWithName) {
  // An escaped NUL decodes to U+FFFD, so it equals that character's three bytes and not the empty
  // name.
  const struct {
    std::string json;
    const char* name;
    bool equal;
  } cases[] = {
      {"\"abc\"", "abc", true},
      {"\"abc\"", "ab", false},
      {"\"ab\"", "abc", false},
      {"\"\"", "", true},
      {"\"\"", "a", false},
      {"\"a\\u0062c\"", "abc", true},
      {"\"a\\u0062\"", "abc", false},
      {"\"a\\u0062cd\"", "abc", false},
      {"\"caf\\u00e9\"", "caf\xC3\xA9", true},
      {"\"\\\"q\\\"\"", "\"q\"", true},
      {"\"\\u0000\"", "\xEF\xBF\xBD", true},
      {"\"\\u0000\"", "", false},
      // without an escape the bytes are compared as they are
      {"\"\xFF\"", "\xFF", true},
      {"\"\xFF\"", "\xEF\xBF\xBD", false},
      // with one, the inside is decoded first
      {"\"\xFF\\n\"", "\xEF\xBF\xBD\n", true},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cj_str_is(c.name, view(c.json)), c.equal) << c.json << " vs " << c.name;
  // A null name equals nothing, not even an empty string.
  EXPECT_FALSE(cj_str_is(nullptr, view("\"\"")));
  // Only strings can match: the raw text of the number is the same as the name here, and the
  // answer is still no.
  EXPECT_FALSE(cj_str_is("1", view("1")));
  EXPECT_FALSE(cj_str_is("true", view("true")));
}

TEST(JsonStr, Booleans) {
  bool b = false;
  EXPECT_TRUE(cj_bool(&b, view("true")));
  EXPECT_TRUE(b);
  // The spaces are outside the root view, so they do not disturb the comparison.
  EXPECT_TRUE(cj_bool(&b, view(" false ")));
  EXPECT_FALSE(b);
  for (const char* other : {"1", "0", "\"true\"", "null", "[true]"}) {
    // Set before each call, so the check after it shows that a refused value leaves the output
    // untouched. Numbers, strings and arrays are not converted to booleans.
    b = true;
    EXPECT_FALSE(cj_bool(&b, view(other))) << other;
    EXPECT_TRUE(b) << other;
  }
}

}  // namespace
