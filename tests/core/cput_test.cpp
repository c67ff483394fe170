// Tests of the bounded text writer: fitting, cutting, the did-not-fit mark, formatting errors and
// the C locale. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_support.h"
#include "hask_cput.h"
#include "test_support.h"

namespace {

struct FitCase {
  int capacity;
  const char* text;
  int length;          // the length after the write
  const char* stored;  // what the buffer holds
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << '"' << c.text << "\" in " << c.capacity; }

class CputFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(CputFit, LengthCountsTheFullTextAndBufferStaysTerminated) {
  const FitCase& c = GetParam();
  char buf[32];
  memset(buf, '#', sizeof buf);
  HaskCput w = {buf, c.capacity, 0};
  cput(&w, "%s", c.text);
  EXPECT_EQ(w.length, c.length);
  EXPECT_STREQ(buf, c.stored);
  EXPECT_EQ(w.length >= w.capacity, (int)strlen(c.text) >= c.capacity) << "did-not-fit mark";
}

INSTANTIATE_TEST_SUITE_P(Cases, CputFit,
                         ::testing::Values(FitCase{8, "hello", 5, "hello"},
                                           FitCase{6, "hello", 5, "hello"},      // one byte to spare: fits
                                           FitCase{5, "hello", 5, "hell"},       // reaches the capacity
                                           FitCase{3, "hello world", 11, "he"},  // passes it
                                           FitCase{1, "x", 1, ""}, FitCase{8, "", 0, ""},
                                           // a cut never leaves the first bytes of a character
                                           FitCase{3, "a\xC3\xA9", 3, "a"},
                                           FitCase{5, "ab\xE2\x82\xAC", 5, "ab"},
                                           FitCase{5, "a\xF0\x9D\x84\x9E", 5, "a"}));

TEST(Cput, AppendsAtTheEndAndStopsOnceFull) {
  char buf[16];
  HaskCput w = {buf, sizeof buf, 0};
  cput(&w, "%s = %d\n", "a", 1);
  cput(&w, "%s = %d\n", "bb", 22);
  EXPECT_STREQ(buf, "a = 1\nbb = 22\n");
  EXPECT_EQ(w.length, 14);

  cput(&w, "%s", "overflow");  // 14 + 8 > 16: cut, length past the capacity
  EXPECT_EQ(w.length, 22);
  EXPECT_STREQ(buf, "a = 1\nbb = 22\no");
  cput(&w, "%s", "more");  // nothing once full
  EXPECT_EQ(w.length, 22);
  EXPECT_STREQ(buf, "a = 1\nbb = 22\no");
}

TEST(Cput, FormattingErrorMarksTheTextAsNotFitting) {
  char buf[32] = "";
  HaskCput w = {buf, sizeof buf, 3};
  // A wide character the C locale can't encode makes vsnprintf fail.
  cput(&w, "%ls", L"\u00e9t\u00e9");
  EXPECT_EQ(w.length, w.capacity);
}

TEST(Cput, MissingBufferMarksTheTextAsNotFitting) {
  HaskCput w = {nullptr, 10, 0};
  cput(&w, "%d", 5);
  EXPECT_EQ(w.length, 10);
  cput(nullptr, "%d", 5);  // no writer: nothing happens
}

TEST(Cput, NumbersUseAPointWhateverTheLocale) {
  hask_test::TempDir dir;
  locale_t comma = core_test::comma_locale(dir.path());
  if (!comma) GTEST_SKIP() << "localedef can't build a test locale here";
  {
    core_test::ThreadLocale scope(comma);
    char probe[16];
    snprintf(probe, sizeof probe, "%.2f", 1.5);
    ASSERT_STREQ(probe, "1,50") << "the test locale does not use a decimal comma";

    char buf[64];
    HaskCput w = {buf, sizeof buf, 0};
    cput(&w, "%.2f %.3f %'d", -34.0, 0.5, 1234567);
    EXPECT_STREQ(buf, "-34.00 0.500 1234567");
    char out[16];
    hask_snprintf_c(out, sizeof out, "%8.2f", 12.3456);
    EXPECT_STREQ(out, "   12.35");
    EXPECT_EQ("0.500", hask_fmt_c("%.3f", 0.5));
  }
  freelocale(comma);
}

TEST(Cput, FormattedStringIsWholeWhateverItsLength) {
  EXPECT_EQ("", hask_fmt_c("%s", ""));
  EXPECT_EQ("take 7 of 9", hask_fmt_c("take %d of %d", 7, 9));
  const std::string long_text(1000, 'x');
  EXPECT_EQ("<" + long_text + ">", hask_fmt_c("<%s>", long_text.c_str())) << "never cut at a buffer's end";
}

}  // namespace
