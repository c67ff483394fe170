// Tests of the library's short texts: the size steps at their edges, ages through the day limit
// and the date, " AGO" only where it fits, and rounded durations.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "corva_fmt.h"

namespace {

// Sizes of zero or less give empty text. The step is chosen from the byte count before the number
// is rounded: 1048575 bytes is just under 1024 KB and prints with its fraction dropped as 1023 KB,
// while 1073741823 is still below the GB step and rounds up to 1024.0 MB.
TEST(LibraryFmt, SizesStepAtTheirEdges) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, ""},          {-5, ""},          {1023, "1023 B"},         {1024, "1 KB"},
               {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}};
  for (const auto& c : cases) {
    char buf[32];
    corva_fmt_size(c.bytes, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.bytes;
  }
}

TEST(LibraryFmt, AgesAndAgo) {
  const double now = 1.7e12;
  const struct {
    double seconds_ago;
    const char* age;
    const char* ago;
  } cases[] = {{59.9, "NOW", "NOW"}, {60, "1 M", "1 M AGO"}, {7200, "2 H", "2 H AGO"}, {13.9 * 86400, "13 D", "13 D AGO"}};
  for (const auto& c : cases) {
    char buf[32];
    corva_fmt_age(buf, sizeof buf, now - c.seconds_ago * 1000, now);
    EXPECT_STREQ(buf, c.age) << c.seconds_ago;
    // The returned length counts the suffix, so 7200 seconds gives 7, the length of 2 H AGO.
    EXPECT_EQ(corva_fmt_ago(buf, sizeof buf, now - c.seconds_ago * 1000, now), (int)strlen(c.ago));
    EXPECT_STREQ(buf, c.ago);
  }
  // Fourteen days and more: the local date.
  char buf[32];
  const double then = now - 14 * 86400 * 1000.0;
  corva_fmt_ago(buf, sizeof buf, then, now);
  const time_t t = (time_t)(then / 1000);
  struct tm local {};
  // The expected month and day use the local time zone as well, so the test doesn't depend on
  // where it runs.
  localtime_r(&t, &local);
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  EXPECT_EQ(std::string(buf), std::string(months[local.tm_mon]) + " " + std::to_string(local.tm_mday));
  // " AGO" only with room for it.
  char eight[8], seven[7];
  // 3 D AGO is seven characters and needs eight bytes with its terminator.
  corva_fmt_ago(eight, sizeof eight, now - 3 * 86400 * 1000.0, now);
  EXPECT_STREQ(eight, "3 D AGO");
  corva_fmt_ago(seven, sizeof seven, now - 3 * 86400 * 1000.0, now);
  EXPECT_STREQ(seven, "3 D");
  corva_fmt_age(buf, sizeof buf, 0, now);
  EXPECT_STREQ(buf, "");
}

// Rounding comes before the split into minutes: 59.5 becomes 60 and shows as 1:00. Minutes run on
// past an hour, so 3600 is 60:00.
TEST(LibraryFmt, DurationsRoundToWholeSeconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{59.5, "1:00"}, {0, ""}, {-1, ""}, {61.2, "1:01"}, {3599.4, "59:59"}, {3600, "60:00"}};
  for (const auto& c : cases) {
    char buf[16];
    corva_fmt_mss(buf, sizeof buf, c.seconds);
    EXPECT_STREQ(buf, c.text) << c.seconds;
  }
}

}  // namespace
