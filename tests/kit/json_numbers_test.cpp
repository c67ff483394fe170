// Tests of JSON number reading and shortest formatting: agreement with independent oracles
// (the standard library's shortest digits laid out by the ECMAScript rules, node's String(x),
// the C library's correctly rounded reading), hard rounding cases, getters and locales.
// Test thread only.
#include <gtest/gtest.h>

#include <charconv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corva_json.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Oracles

// ECMAScript's Number-to-String layout, written from its own terms: digits s (k of them) and n,
// the position of the decimal point relative to the first digit.
std::string ecma_layout(bool neg, const std::string& s, int n) {
  // The layout is chosen by n alone, apart from the first case, which also needs all k digits to
  // lie before the point. For 1.5e-6 the digits are "15" and n is -5, giving "0." + five zeros +
  // "15"; for 1.5e-7 n is -6, which fails -6 < n and falls through to the exponent form.
  const int k = (int)s.size();
  std::string r;
  if (k <= n && n <= 21) {
    // A whole number is padded with zeros up to the point: 1e20 has k = 1 and n = 21, so 20 zeros
    // follow the digit. For 1e21 n is 22, which is past the limit and gives "1e+21".
    r = s + std::string((size_t)(n - k), '0');
  } else if (0 < n && n <= 21) {
    r = s.substr(0, (size_t)n) + "." + s.substr((size_t)n);
  } else if (-6 < n && n <= 0) {
    r = "0." + std::string((size_t)-n, '0') + s;
  } else {
    r = s.substr(0, 1);
    if (k > 1) r += "." + s.substr(1);
    // The exponent counts from the point after the first digit, so it is n - 1. The sign is
    // written here, also for positive exponents, and abs() keeps to_string from adding a second
    // minus.
    r += n - 1 < 0 ? "e-" : "e+";
    r += std::to_string(std::abs(n - 1));
  }
  return (neg ? "-" : "") + r;
}

// Splits the standard library's shortest scientific text into digits and exponent.
template <typename T>
std::string oracle(T x) {
  // Zero keeps its sign here, as the formatter under test does. String(x) in node drops it, so the
  // comparison with node leaves zeros out.
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; i++)
    if (sci[i] >= '0' && sci[i] <= '9') digits += sci[i];
  // Scientific text has one digit before the point, so n is its exponent plus one: "1.23456e+02"
  // gives the digits "123456" and n = 3, laid out as "123.456". stoi accepts the plus sign and the
  // leading zero.
  return ecma_layout(std::signbit(x), digits, std::stoi(sci.substr(e + 1)) + 1);
}

std::string fmt64(double x) {
  char buf[CJ_FMT_SIZE];
  // The filler is not zero, so the terminator that strlen finds has to come from the formatter and
  // not from a buffer that happened to be clear.
  memset(buf, '#', sizeof buf);
  const int32_t n = cj_fmt_f64(buf, x);
  EXPECT_EQ((size_t)n, strlen(buf));
  // The longest text is a negative number with n = -5 and 17 digits: a minus, "0.", five zeros and
  // the digits make 1 + 2 + 5 + 17 = 25 characters. The longest exponent form, such as
  // "-2.2250738585072014e-308", has 24.
  EXPECT_LE(n, 25);
  return buf;
}

std::string fmt32(float x) {
  char buf[CJ_FMT_SIZE];
  memset(buf, '#', sizeof buf);
  const int32_t n = cj_fmt_f32(buf, x);
  EXPECT_EQ((size_t)n, strlen(buf));
  return buf;
}

// Results are compared by their bits because == treats 0 and -0 as equal and would hide a lost
// sign.
uint64_t bits64(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}
uint32_t bits32(float x) {
  uint32_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}
double from_bits64(uint64_t b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}
float from_bits32(uint32_t b) {
  float x;
  memcpy(&x, &b, sizeof x);
  return x;
}

// Reads with cj_number; NaN stands for "failed".
double read(const std::string& text, int32_t width = 53) {
  // The starting value is neither zero nor a likely result, so the zero expected after a failure
  // must have been written by cj_number. The width is the number of significand bits to round to:
  // 53 for a double, 24 for a float.
  double r = 123;
  if (!cj_number(text.data(), text.size(), width, &r)) {
    EXPECT_EQ(r, 0.0) << text;  // failure leaves a zero
    return NAN;
  }
  return r;
}

// Collects mismatches and reports the first few, so a systematic fault does not print
// hundreds of thousands of lines.
struct Mismatches {
  std::vector<std::string> lines;
  size_t count = 0;
  void add(const std::string& s) {
    // The count goes on after ten lines are stored, so report() gives the true total while its
    // text stays short.
    if (count++ < 10) lines.push_back(s);
  }
  std::string report() const {
    std::string r = std::to_string(count) + " mismatches";
    for (const auto& l : lines) r += "\n  " + l;
    return r;
  }
};

// Checks formatting against the oracle and reading the text back.
void check_f64(double x, Mismatches* m) {
  const std::string got = fmt64(x);
  const std::string want = oracle(x);
  if (got != want) m->add("fmt " + want + ": got " + got);
  const double back = read(got);
  // A text that fails to read comes back as NaN, whose bits differ from those of the finite values
  // passed in, so a refused text is recorded here too.
  if (bits64(back) != bits64(x)) m->add("read " + got + ": other bits");
}

void check_f32(float x, Mismatches* m) {
  const std::string got = fmt32(x);
  const std::string want = oracle(x);
  if (got != want) m->add("fmt " + want + ": got " + got);
  const double back = read(got, 24);
  // Narrowing alone would hide a reader that ignored the width, since the cast would round its
  // result to a float. The second condition therefore requires that the double already holds a
  // float exactly; a failed read, being NaN, is caught as well.
  if (bits32((float)back) != bits32(x) || (double)(float)back != back)
    m->add("read " + got + ": other bits");
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(JsonFormat, Examples) {
  // The pairs around 1e21 and 1e-6 hold the two places where plain digits give way to an exponent.
  // Infinities and NaN have no JSON number, and the formatter is expected to write "0" for them.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {-0.1, "-0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123e18, "123000000000000000000"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {123.456, "123.456"},
      {100, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740992.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {1e23, "1e+23"},
      {0x1p-44, "5.684341886080802e-14"},  // one digit shorter than the correctly rounded 17
      {0x1p-1022, "2.2250738585072014e-308"},
      {0x1p1023, "8.98846567431158e+307"},
      {INFINITY, "0"},
      {-INFINITY, "0"},
      {NAN, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt64(c.x), c.text) << c.text;

  const struct {
    float x;
    const char* text;
  } floats[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {FLT_MAX, "3.4028235e+38"},
      {FLT_TRUE_MIN, "1e-45"},
      {FLT_MIN, "1.1754944e-38"},
      {16777216.0f, "16777216"},
      {1e10f, "10000000000"},
      {-0.0f, "-0"},
      {2.5f, "2.5"},
      {INFINITY, "0"},
      {NAN, "0"},
  };
  for (const auto& c : floats) EXPECT_EQ(fmt32(c.x), c.text) << c.text;
}

TEST(JsonFormat, EveryPowerOfTwo) {
  Mismatches m;
  // At a power of two the spacing below is usually half the spacing above, so the range of texts
  // that read back to it is lopsided and a shortest-digits search is easy to get wrong. The range
  // runs from the smallest subnormal, 2^-1074, to the largest power a double holds.
  for (int e = -1074; e <= 1023; e++) {
    check_f64(std::ldexp(1.0, e), &m);
    check_f64(-std::ldexp(1.0, e), &m);
  }
  for (int e = -149; e <= 127; e++) {
    check_f32(std::ldexp(1.0f, e), &m);
    check_f32(-std::ldexp(1.0f, e), &m);
  }
  EXPECT_EQ(m.count, 0u) << m.report();
}

TEST(JsonFormat, RandomDoubles) {
  std::mt19937_64 rng(0x5eed0001);
  Mismatches m;
  for (int i = 0; i < 300000; i++) {
    // Random bits spread the values over all exponents instead of crowding them near one size. An
    // exponent field of all ones, about 1 pattern in 2048, is an infinity or NaN and is skipped.
    const double x = from_bits64(rng());
    if (std::isfinite(x)) check_f64(x, &m);
  }
  // Values of the kind settings hold: short decimals, integers, neighbours of round numbers.
  for (int i = 0; i < 50000; i++) {
    // k runs from -1000000 to 1000000. Divided by 1000 it gives short decimals; times 1e15 it
    // reaches 1e21, where the layout changes; and a single step up from k / 100 gives a close
    // neighbour that must not be shortened to the round number.
    const int64_t k = (int64_t)(rng() % 2000001) - 1000000;
    check_f64((double)k / 1000.0, &m);
    check_f64((double)k * 1e15, &m);
    check_f64(std::nextafter((double)k / 100.0, INFINITY), &m);
  }
  // Subnormals, where fewer digits are needed.
  for (int i = 0; i < 20000; i++) check_f64(from_bits64(rng() >> (12 + rng() % 52)), &m);
  EXPECT_EQ(m.count, 0u) << m.report();
}

TEST(JsonFormat, RandomFloats) {
  std::mt19937 rng(0x5eed0002);
  Mismatches m;
  for (int i = 0; i < 300000; i++) {
    const float x = from_bits32(rng());
    if (std::isfinite(x)) check_f32(x, &m);
  }
  // Shifting by 9 to 31 clears the sign and the eight exponent bits and leaves 23 down to 1
  // fraction bits, so the small subnormals come up as often as the large ones.
  for (int i = 0; i < 20000; i++) check_f32(from_bits32(rng() >> (9 + rng() % 23)), &m);
  for (int k = -1000; k <= 1000; k++) check_f32((float)k / 100.0f, &m);
  EXPECT_EQ(m.count, 0u) << m.report();
}

// node prints String(x) for the same bit patterns; its text is what other programs write.
TEST(JsonFormat, AgreesWithNode) {
  if (!hask_test::have_program("node")) GTEST_SKIP() << "node is not installed";
  hask_test::TempDir dir;
  std::vector<double> values;
  std::mt19937_64 rng(0x5eed0003);
  while (values.size() < 20000) {
    const double x = from_bits64(rng());
    if (std::isfinite(x) && x != 0) values.push_back(x);  // node writes -0 as "0"
  }
  for (int e = -1074; e <= 1023; e++) {
    values.push_back(std::ldexp(1.0, e));
    values.push_back(-std::ldexp(1.0, e));
  }
  for (double x : {0.1, 1e21, 1e20, 1e-7, 1e-6, 123.456, 5e-324, 1.7976931348623157e308})
    values.push_back(x);
  std::string hex;
  char line[24];
  for (double x : values) {
    // The values travel as 16 hex digits of their bit pattern, which the script turns back into
    // the same double. Decimal text would bring node's own number reading into a test of
    // formatting.
    snprintf(line, sizeof line, "%016llx\n", (unsigned long long)bits64(x));
    hex += line;
  }
  ASSERT_TRUE(hask_test::write_file(dir / "values.txt", hex));
  ASSERT_TRUE(hask_test::write_file(dir / "print.js",
                                    "const fs = require('fs');\n"
                                    "const b = Buffer.alloc(8);\n"
                                    "const out = [];\n"
                                    "for (const h of fs.readFileSync(process.argv[2], 'utf8')"
                                    ".split('\\n')) {\n"
                                    "  if (!h) continue;\n"
                                    "  b.writeBigUInt64BE(BigInt('0x' + h));\n"
                                    "  out.push(String(b.readDoubleBE(0)));\n"
                                    "}\n"
                                    "process.stdout.write(out.join('\\n') + '\\n');\n"));
  // The script prints one line for each value in the order of the file, and the loop below relies
  // on that order to pair line i with values[i].
  const auto r = hask_test::run({"node", dir / "print.js", dir / "values.txt"}, {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  Mismatches m;
  size_t i = 0;
  for (std::string want; std::getline(lines, want); i++) {
    // This stops before values is indexed past its end if there are extra lines; the comparison of
    // i with the size after the loop catches missing ones.
    ASSERT_LT(i, values.size());
    const std::string got = fmt64(values[i]);
    if (got != want) m.add(want + ": got " + got);
  }
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(m.count, 0u) << m.report();
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(JsonRead, HardDoubles) {
  // The marker for failure is itself a NaN pattern, so it cannot be mistaken for the bits of an
  // expected number. Only overflow fails: a text too small for a subnormal succeeds as zero and
  // keeps its sign, as with "-1e-400".
  const struct {
    const char* text;
    uint64_t bits;  // 0xFFF...F: must fail
  } cases[] = {
      {"0.1", 0x3FB999999999999Aull},
      {"-0", 0x8000000000000000ull},
      {"-0.0e+7", 0x8000000000000000ull},
      {"0", 0},
      {"1e400", ~0ull},
      {"-1e400", ~0ull},
      {"1e-400", 0},
      {"-1e-400", 0x8000000000000000ull},
      {"4.9e-324", 1},
      {"5e-324", 1},
      {"2.4703282292062327e-324", 0},  // just below half the smallest subnormal
      {"2.4703282292062328e-324", 1},  // just above
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull},
      {"2.2250738585072012e-308", 0x0010000000000000ull},
      {"9007199254740993", 0x4340000000000000ull},  // halfway: ties to even (2^53)
      {"9007199254740995", 0x4340000000000002ull},  // halfway: ties to even (2^53 + 4)
      {"9007199254740993.0000000000000000000001", 0x4340000000000001ull},
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull},
      {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFFull},
      {"1.7976931348623159e308", ~0ull},
      // around the midpoint 2^1024 - 2^970 = 1.79769313486231580793728971405303415...e308
      {"1797693134862315807937289714053035e275", ~0ull},
      {"1797693134862315807937289714053034e275", 0x7FEFFFFFFFFFFFFFull},
      {"123456789012345678901234567890", 0x45F8EE90FF6C373Eull},
      {"1e23", 0x44B52D02C7E14AF6ull},
      {"8.98846567431158e307", 0x7FE0000000000000ull},
  };
  for (const auto& c : cases) {
    const double r = read(c.text);
    if (c.bits == ~0ull)
      EXPECT_TRUE(std::isnan(r)) << c.text;
    else
      EXPECT_EQ(bits64(r), c.bits) << c.text << " read as " << fmt64(r);
  }
}

TEST(JsonRead, HardFloats) {
  const struct {
    const char* text;
    uint32_t bits;  // 0xFFFFFFFF: must fail
  } cases[] = {
      {"0.1", 0x3DCCCCCD},
      {"3.4028234e38", 0x7F7FFFFF},
      {"3.4028235e38", 0x7F7FFFFF},
      {"3.4028236e38", 0xFFFFFFFF},
      {"340282356779733661637539395458142568448", 0xFFFFFFFF},  // halfway to 2^128
      {"340282356779733661637539395458142568447", 0x7F7FFFFF},
      {"1e-45", 1},
      {"7.1e-46", 1},
      {"7e-46", 0},
      {"-7e-46", 0x80000000},
      {"1.000000059604644775390625", 0x3F800000},   // halfway: ties to even
      {"1.0000000596046447753906251", 0x3F800001},  // just above halfway
      {"16777217", 0x4B800000},                     // halfway: ties to even
      {"16777219", 0x4B800002},
      {"1e39", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    // Reading at 24 bits must round once, straight from the text. "1.0000000596046447753906251"
    // shows why: as a double it becomes exactly 1 + 2^-24, the halfway point, and narrowing that
    // to float would give 1.0 instead of the next float up.
    const double r = read(c.text, 24);
    if (c.bits == 0xFFFFFFFF) {
      EXPECT_TRUE(std::isnan(r)) << c.text;
    } else {
      EXPECT_EQ((double)(float)r, r) << c.text;  // the double holds a float exactly
      EXPECT_EQ(bits32((float)r), c.bits) << c.text << " read as " << fmt32((float)r);
    }
  }
}

// The exact decimal of a value that is not a double (a midpoint), with trailing zeros removed.
std::string exact_decimal(long double x) {
  static char buf[1400];
  // 1200 places after the point are more than a midpoint of two doubles or floats needs, so the
  // digits are exact and the rest are zeros. The buffer has room for these, the leading digit, the
  // point and the exponent.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 1200);
  std::string s(buf, res.ptr);
  const size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  while (mant.back() == '0') mant.pop_back();
  // The trimming stops at the point, so 1.000 is left as "1." and loses the point here.
  if (mant.back() == '.') mant.pop_back();
  return mant + s.substr(e);
}

// Text just above or just below the exact decimal text, long enough to pass 800 digits.
std::string nudge(const std::string& exact, bool up) {
  const size_t e = exact.find('e');
  std::string mant = exact.substr(0, e);
  if (mant.find('.') == std::string::npos) mant += ".";
  if (up) {
    // 1.5 becomes 1.5, then 900 zeros and a 1. A reader that cuts the text off after a fixed
    // number of digits without noting that something nonzero followed would take this for the
    // exact midpoint and round to even.
    mant += std::string(900, '0') + "1";
  } else {
    // For 1.5 the text becomes 1.4 followed by 900 nines, which is below the midpoint by one unit
    // in the 901st decimal place.
    mant.back() = (char)(mant.back() - 1);  // the last digit is not 0
    mant += std::string(900, '9');
  }
  return mant + exact.substr(e);
}

// Halfway between two neighbours the even one wins; any excess, however far past the 800th
// digit, decides the other way.
TEST(JsonRead, MidpointsBetweenNeighbours) {
  std::mt19937_64 rng(0x5eed0004);
  // The chosen values cover the smallest subnormals, both sides of the step from subnormal to
  // normal, the sizes where doubles become whole numbers, and the neighbour just below the largest
  // double.
  std::vector<double> lows = {5e-324, 1e-323, 0x1p-1022 - 5e-324, 0x1p-1022, 1.0, 0x1p52,
                              0x1p53, 1e300, 1.7976931348623155e308};
  for (int i = 0; i < 300; i++) {
    lows.push_back(std::fabs(from_bits64(rng())));
    lows.push_back(from_bits64(rng() >> (12 + rng() % 52)));  // subnormal
  }
  Mismatches m;
  for (double lo : lows) {
    if (!std::isfinite(lo)) continue;
    const double hi = std::nextafter(lo, INFINITY);
    if (!std::isfinite(hi)) continue;
    const long double mid = ((long double)lo + (long double)hi) / 2;  // exact in 64 bits
    const std::string text = exact_decimal(mid);
    // The bit patterns of neighbours are consecutive, so exactly one of them has a clear lowest
    // bit. For lo = 1.0 that is lo itself, and the midpoint 1 + 2^-53 reads as 1.0; for lo =
    // 5e-324, whose pattern is 1, the upper neighbour wins.
    const double even = (bits64(lo) & 1) ? hi : lo;
    const struct {
      std::string text;
      double want;
    } checks[] = {{text, even}, {nudge(text, true), hi}, {nudge(text, false), lo}};
    for (const auto& c : checks) {
      const double r = read(c.text);
      if (bits64(r) != bits64(c.want)) m.add(fmt64(lo) + " " + c.text.substr(0, 40) + "...");
      // Rounding must not depend on the sign, so the same text with a minus has to give the
      // mirrored value.
      const double neg = read("-" + c.text);
      if (bits64(neg) != bits64(-c.want)) m.add("-" + c.text.substr(0, 40));
    }
  }
  // The same for floats; their midpoints are doubles.
  std::mt19937 rng32(0x5eed0005);
  for (int i = 0; i < 600; i++) {
    // The first 300 values are random magnitudes and the other 300 are subnormals, with shifts of
    // 9 to 31 taken in turn.
    const float lo = i < 300 ? std::fabs(from_bits32(rng32())) : from_bits32(rng32() >> (9 + i % 23));
    if (!std::isfinite(lo)) continue;
    const float hi = std::nextafter(lo, INFINITY);
    if (!std::isfinite(hi)) continue;
    const std::string text = exact_decimal(((long double)lo + (long double)hi) / 2);
    const float even = (bits32(lo) & 1) ? hi : lo;
    const struct {
      std::string text;
      float want;
    } checks[] = {{text, even}, {nudge(text, true), hi}, {nudge(text, false), lo}};
    for (const auto& c : checks)
      if (bits32((float)read(c.text, 24)) != bits32(c.want))
        m.add("f32 " + fmt32(lo) + " " + c.text.substr(0, 40) + "...");
  }
  EXPECT_EQ(m.count, 0u) << m.report();
  // The largest double's midpoint to 2^1024 rounds to the even side, which overflows.
  const std::string top =
      exact_decimal(((long double)DBL_MAX + (long double)std::ldexp(1.0L, 1024)) / 2);
  EXPECT_TRUE(std::isnan(read(top)));
  EXPECT_EQ(read(nudge(top, false)), DBL_MAX);
}

// Random texts of every shape, compared with the C library's correctly rounded reading.
TEST(JsonRead, RandomTextsAgreeWithTheCLibrary) {
  // strtod and strtof take the decimal point from the locale. Under a comma locale they would stop
  // at the '.', and the expected values would be wrong.
  ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 rng(0x5eed0006);
  Mismatches m;
  for (int i = 0; i < 100000; i++) {
    std::string t;
    if (rng() % 2) t += '-';
    // Every tenth text has up to 900 digits and the others at most 25, which exercises both the
    // long inputs and those of everyday length.
    const int digits = 1 + (int)(rng() % (i % 10 == 0 ? 900 : 25));
    // The point may fall anywhere: 0 puts every digit behind "0.", while a value equal to the
    // digit count leaves the point out.
    const int point = (int)(rng() % (digits + 1));
    std::string mant;
    for (int d = 0; d < digits; d++) mant += (char)('0' + rng() % 10);
    // Turning a leading zero into 1 keeps all the digits significant; a text of a single digit may
    // still be zero.
    if (mant.size() > 1 && mant[0] == '0') mant[0] = '1';
    t += point ? mant.substr(0, (size_t)point) : "0";
    if (point < digits) t += "." + mant.substr((size_t)point);
    if (rng() % 4) t += "e" + std::to_string((int)(rng() % 700) - 350);
    const double want = strtod(t.c_str(), nullptr);
    const double got = read(t);
    // The C library reports overflow as an infinity and cj_number as a failure, so an infinite
    // expectation is matched by NaN. In all other cases the bits must agree, including the sign of
    // a zero after underflow.
    if (std::isinf(want) ? !std::isnan(got) : bits64(got) != bits64(want))
      m.add(t.substr(0, 60) + ": " + fmt64(got) + " != " + fmt64(want));
    // The expected float comes from strtof and not from narrowing want, which would round twice.
    const float want32 = strtof(t.c_str(), nullptr);
    const double got32 = read(t, 24);
    if (std::isinf(want32) ? !std::isnan(got32) : bits32((float)got32) != bits32(want32))
      m.add("f32 " + t.substr(0, 60) + ": " + fmt32((float)got32) + " != " + fmt32(want32));
  }
  EXPECT_EQ(m.count, 0u) << m.report();
}

// Short texts near float midpoints take the one-multiplication path in double; narrowing that
// double to float must not round a second time in the wrong direction.
TEST(JsonRead, FloatsFromShortTextsNearMidpoints) {
  std::mt19937 rng(0x5eed0007);
  Mismatches m;
  for (int i = 0; i < 100000; i++) {
    // floats whose 16-digit midpoint texts have exponents the one-step path covers
    const float lo = std::ldexp(1.0f + (float)(rng() % (1u << 23)) * 0x1p-23f, (int)(rng() % 80) - 20);
    // Two neighbouring floats have a midpoint of at most 25 significant bits, so double arithmetic
    // gives it exactly.
    const double mid = ((double)lo + (double)std::nextafter(lo, INFINITY)) / 2;
    char buf[64];
    // The precision counts digits after the first, so the texts have 15 and 16 digits. Cut to that
    // length they lie on the midpoint or slightly to one side of it, and a double read from them
    // can land on the midpoint and lose which side it was.
    for (int prec : {14, 15}) {
      const auto res = std::to_chars(buf, buf + sizeof buf, mid, std::chars_format::scientific, prec);
      const std::string t(buf, res.ptr);
      const float want = strtof(t.c_str(), nullptr);
      if (bits32((float)read(t, 24)) != bits32(want)) m.add(t);
    }
  }
  EXPECT_EQ(m.count, 0u) << m.report();
}

TEST(JsonRead, TextsAndLimits) {
  // The whole text must be a number. Spaces are refused here, although a value parsed from " 0.1 "
  // by cj_parse is accepted further down, because there the parser has already skipped them.
  for (const char* bad : {"", "-", "+1", "e5", "1e", "1e+", "1x", " 1", "1 ", "0x10", "--1",
                          "1..2", "1e5.5", "inf", "nan", "1,5"}) {
    double out = 7;
    EXPECT_FALSE(cj_number(bad, strlen(bad), 53, &out)) << bad;
    EXPECT_EQ(out, 0.0) << bad;
  }
  double out = 7;
  EXPECT_FALSE(cj_number(nullptr, 3, 53, &out));
  EXPECT_EQ(out, 0.0);
  EXPECT_FALSE(cj_number("1", 1, 53, nullptr));
  // Only the given length is read.
  EXPECT_EQ(read(std::string("12", 1)), 1.0);
  EXPECT_TRUE(cj_number("12345", 2, 53, &out));
  EXPECT_EQ(out, 12.0);

  // Exponents saturate rather than wrap; digit positions are counted exactly.
  EXPECT_TRUE(std::isnan(read("1e99999999999999999999")));
  EXPECT_EQ(bits64(read("1e-99999999999999999999")), 0u);
  EXPECT_EQ(read("0e99999999999"), 0.0);
  // The 1 stands in the 501st decimal place and e501 moves it back to 1.0. The position and the
  // exponent must be added before either is limited; judged alone, each would look like an
  // underflow or an overflow.
  EXPECT_EQ(read("0." + std::string(500, '0') + "1e501"), 1.0);
  EXPECT_EQ(read("1" + std::string(1000, '0') + "e-1000"), 1.0);
  EXPECT_EQ(read("0." + std::string(1000, '0') + "17e1001"), 1.7);
  EXPECT_EQ(read(std::string(1000, '0') + "2.5"), 2.5);
  EXPECT_TRUE(std::isnan(read("1" + std::string(330, '0'))));
  EXPECT_EQ(read("1" + std::string(308, '0')), 1e308);
  EXPECT_TRUE(std::isnan(read("1e330")));
  EXPECT_EQ(read("1e308"), 1e308);
  // Any width other than 24 reads a double.
  EXPECT_EQ(read("0.1", 0), 0.1);
  EXPECT_EQ(read("0.1", 64), 0.1);
}

// ---------------------------------------------------------------------------------------------
// Getters on views

CjValue view(const std::string& text) {
  // Callers hand the result straight to a getter, within the expression that keeps a temporary
  // text alive. Storing the value beyond that would be wrong if it still refers to the text.
  CjValue v{};
  EXPECT_TRUE(cj_parse(text.data(), text.size(), &v, nullptr, 0)) << text;
  return v;
}

TEST(JsonGetters, Integers) {
  // What counts is the exact value, not the spelling: 1250e-1 is 125 and passes, 1251e-1 is 125.1
  // and fails. 1e-400 fails too, although it reads as 0 when a double is asked for, since it is
  // not a whole number.
  const struct {
    std::string text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"99999999999999999999999", false, 0},
      {"1e18", true, 1000000000000000000},
      {"1e19", false, 0},
      {"1.0", true, 1},
      {"1.5", false, 0},
      {"-2.50e1", true, -25},
      {"12.5e1", true, 125},
      {"1250e-1", true, 125},
      {"1251e-1", false, 0},
      {"0.0e5", true, 0},
      {"1e-400", false, 0},
      {"9007199254740993.0", true, 9007199254740993},  // beyond what a double holds
      {"9.223372036854775807e18", true, INT64_MAX},
      {"-9.223372036854775808e18", true, INT64_MIN},
      {"9.223372036854775808e18", false, 0},
      {"100000000000000000000e-2", true, 1000000000000000000},
      {"0.000000000000000000000000000000000000000000000000000000000000001e63", true, 1},
  };
  for (const auto& c : cases) {
    // 77 is none of the expected values, so finding it afterwards shows that a failed call left
    // the output untouched.
    int64_t out = 77;
    EXPECT_EQ(cj_int(&out, view(c.text)), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 77) << c.text;
  }
  for (const char* other : {"\"1\"", "true", "null", "[1]"}) {
    int64_t out = 77;
    EXPECT_FALSE(cj_int(&out, view(other)));
    EXPECT_EQ(out, 77);
  }
}

TEST(JsonGetters, FloatsAndDoubles) {
  double d = 7;
  EXPECT_TRUE(cj_f64(&d, view(" 0.1 ")));
  EXPECT_EQ(d, 0.1);
  EXPECT_TRUE(cj_f64(&d, view("-0")));
  EXPECT_TRUE(std::signbit(d));
  d = 7;
  EXPECT_FALSE(cj_f64(&d, view("1e400")));
  EXPECT_EQ(d, 0.0);  // a number that does not convert leaves 0
  d = 7;
  EXPECT_FALSE(cj_f64(&d, view("\"1\"")));
  EXPECT_EQ(d, 7.0);  // another type leaves the output alone
  EXPECT_TRUE(cj_f64(&d, view("4.9e-324")));
  EXPECT_EQ(d, 5e-324);

  float f = 7;
  EXPECT_TRUE(cj_f32(&f, view("0.1")));
  EXPECT_EQ(f, 0.1f);
  EXPECT_TRUE(cj_f32(&f, view("3.4028234e38")));
  EXPECT_EQ(f, FLT_MAX);
  // The two getters differ when a number is out of range: cj_f64 leaves 0, while cj_f32 leaves the
  // caller's value in place, here 7.
  f = 7;
  EXPECT_FALSE(cj_f32(&f, view("3.4028236e38")));
  EXPECT_EQ(f, 7.0f);
  EXPECT_FALSE(cj_f32(&f, view("true")));
  EXPECT_EQ(f, 7.0f);
  EXPECT_TRUE(cj_f32(&f, view("-1e-50")));
  // An underflow succeeds and keeps the minus; the bits are compared because -0.0 == 0.0 would
  // pass without it.
  EXPECT_EQ(bits32(f), 0x80000000u);
}

// ---------------------------------------------------------------------------------------------
// Locale

// Switches the process to a locale whose decimal separator is a comma, building it into a
// temporary folder when the system has none installed; puts "C" back afterwards.
class CommaLocale {
 public:
  // An installed locale is tried first. Otherwise one is built, and LOCPATH must point to its
  // folder before the second try, since the C library looks there when setlocale is called. If a
  // step fails, active() stays false and the test is skipped.
  CommaLocale() {
    if (try_set()) return;
    if (!hask_test::have_program("localedef")) return;
    dir_ = std::make_unique<hask_test::TempDir>();
    const auto r = hask_test::run(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", *dir_ / "de_DE.UTF-8"}, {}, 60000);
    if (!hask_test::exists(*dir_ / "de_DE.UTF-8")) return;
    env_ = std::make_unique<hask_test::ScopedEnv>("LOCPATH", dir_->path().c_str());
    try_set();
  }
  // The locale is put back before the members are destroyed, so the process has left the built
  // locale by the time its folder goes.
  ~CommaLocale() { setlocale(LC_ALL, "C"); }
  bool active() const { return active_; }

 private:
  bool try_set() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
      // A locale that can be set is not enough: the separator is checked as well, because the test
      // would prove nothing if it were still a point.
      if (setlocale(LC_ALL, name) && strcmp(localeconv()->decimal_point, ",") == 0) {
        active_ = true;
        return true;
      }
    }
    // A name may have been set and then turned down for its separator, so the process is returned
    // to "C" before giving up.
    setlocale(LC_ALL, "C");
    return false;
  }
  bool active_ = false;
  std::unique_ptr<hask_test::TempDir> dir_;
  // Members are destroyed in reverse order, so the LOCPATH guard goes before the folder the
  // variable names.
  std::unique_ptr<hask_test::ScopedEnv> env_;
};

TEST(JsonLocale, CommaDecimalPointChangesNothing) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a comma decimal point";
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the C library now writes commas

  EXPECT_EQ(fmt64(1.5), "1.5");
  EXPECT_EQ(fmt64(-0.000123), "-0.000123");
  EXPECT_EQ(fmt64(1.5e300), "1.5e+300");
  EXPECT_EQ(fmt32(0.1f), "0.1");
  EXPECT_EQ(read("1.5"), 1.5);
  EXPECT_EQ(read("2.5e-3"), 0.0025);
  EXPECT_TRUE(std::isnan(read("1,5")));
  double d = 0;
  EXPECT_TRUE(cj_f64(&d, view("0.25")));
  EXPECT_EQ(d, 0.25);
  char buf[64];
  CjOut o;
  cj_out_init(&o, buf, sizeof buf);
  cj_put_f64(&o, 0.1);
  // This comma is the only one wanted in the output; had the numbers followed the locale, the
  // buffer would hold "0,1,2,5".
  cj_putc(&o, ',');
  cj_put_f32(&o, 2.5f);
  cj_out_finish(&o);
  EXPECT_STREQ(buf, "0.1,2.5");
  Mismatches m;
  std::mt19937_64 rng(0x5eed0008);
  // The expected text stays valid under this locale: to_chars ignores the locale, and stoi reads
  // only a whole exponent.
  for (int i = 0; i < 2000; i++) {
    const double x = from_bits64(rng());
    if (std::isfinite(x)) check_f64(x, &m);
  }
  EXPECT_EQ(m.count, 0u) << m.report();
}

}  // namespace
