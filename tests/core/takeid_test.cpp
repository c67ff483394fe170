// Tests of take IDs: the lettered rule, recognising IDs and names that end in one, their times,
// uniqueness within a session folder, finding a file's ID from its name or the manifest, the words
// file path, and the whole-file reader. Test thread only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hask_takeid.h"
#include "test_support.h"

namespace {

// The tests write times as offsets from this moment, since an ID is the number of seconds after it
// in base 36, digits 0-9 then a-z, padded to six characters and moved on until it contains a
// letter. For example, kEpoch + 47 is one 36 plus 11, which reads "00001b".
constexpr int64_t kEpoch = 1767225600;  // 2026-01-01 00:00:00 UTC
// The LL keeps the products in 64 bits. 36^5 is 60466176, but 36^6 is 2176782336, which is past
// the range of a 32-bit int.
constexpr int64_t k36_5 = 36LL * 36 * 36 * 36 * 36;
constexpr int64_t k36_6 = k36_5 * 36;

// Eight bytes hold the six characters and the terminator. hask_take_id_at is given no size, so the
// buffer must be big enough by itself.
std::string id_at(int64_t time) {
  char out[8];
  hask_take_id_at(time, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Making IDs from times
// ---------------------------------------------------------------------------------------------

struct AtCase {
  int64_t time;
  const char* id;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter instead of raw bytes. The plus sign is added by hand because a negative offset prints
// its own minus, as in "epoch-100".
void PrintTo(const AtCase& c, std::ostream* os) { *os << "epoch" << (c.time >= kEpoch ? "+" : "") << c.time - kEpoch; }

class TakeIdAt : public ::testing::TestWithParam<AtCase> {};

TEST_P(TakeIdAt, LetteredIdOfTheSecondsSinceTheEpoch) { EXPECT_EQ(id_at(GetParam().time), GetParam().id); }

// Times before the epoch count as value 0, which then moves on to 10, the first value with a
// letter. The same rule turns 36^5, "100000", into "10000a", ten seconds later. 36^6 - 1 is the
// largest value six characters can hold, so 36^6 + 11 wraps round to 11, "00000b".
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeIdAt,
    ::testing::Values(AtCase{kEpoch, "00000a"},            // values 0..9 are all digits
                      AtCase{kEpoch - 100, "00000a"}, AtCase{0, "00000a"}, AtCase{-5, "00000a"},
                      AtCase{kEpoch + 9, "00000a"}, AtCase{kEpoch + 10, "00000a"}, AtCase{kEpoch + 11, "00000b"},
                      AtCase{kEpoch + 35, "00000z"}, AtCase{kEpoch + 36, "00001a"},  // 36 reads "000010"
                      AtCase{kEpoch + 46, "00001a"}, AtCase{kEpoch + 47, "00001b"},
                      AtCase{kEpoch + k36_5, "10000a"},  // "100000" .. "100009" skipped
                      AtCase{kEpoch + 1000000000, "gjdgxs"}, AtCase{kEpoch + k36_6 - 1, "zzzzzz"},
                      AtCase{kEpoch + k36_6 + 11, "00000b"}));  // past six digits only the lowest count

// ---------------------------------------------------------------------------------------------
// Recognising IDs
// ---------------------------------------------------------------------------------------------

TEST(TakeIdIs, SixAlphabetCharactersWithALetter) {
  struct Case {
    const char* text;
    int is;
  };
  // An ID is exactly six characters from 0-9 and a-z with at least one letter. Capitals, dashes,
  // underscores and spaces all disqualify it, and so does a length of five or seven.
  const Case cases[] = {{"00000a", 1}, {"zzzzzz", 1}, {"a00000", 1}, {"gjdgxs", 1},  {"000000", 0},
                        {"123456", 0}, {"00000A", 0}, {"ABCDEF", 0}, {"00000a0", 0}, {"0000a", 0},
                        {"", 0},       {"00-00a", 0}, {"00000a ", 0}, {" 0000a", 0}, {"0000_a", 0}};
  for (const Case& c : cases) EXPECT_EQ(hask_take_is_id(c.text), c.is) << '"' << c.text << '"';
  EXPECT_EQ(hask_take_is_id(nullptr), 0);
}

TEST(TakeIdTime, EpochPlusTheValue) {
  struct Case {
    const char* id;
    int64_t time;
  };
  // Text that is not an ID gives 0, not the epoch. "000000" would otherwise decode to value 0 and
  // so to kEpoch, but it has no letter.
  const Case cases[] = {{"00000a", kEpoch + 10}, {"00001a", kEpoch + 46}, {"zzzzzz", kEpoch + k36_6 - 1},
                        {"gjdgxs", kEpoch + 1000000000}, {"000000", 0}, {"00000A", 0}, {"xyz", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(hask_take_id_time(c.id), c.time) << c.id;
  EXPECT_EQ(hask_take_id_time(nullptr), 0);
  // Every ID made from a time after the epoch gives that time back (unless it was moved on).
  for (int64_t t : {kEpoch + 11, kEpoch + 123456, kEpoch + 86400 * 400})
    EXPECT_EQ(hask_take_id_time(id_at(t).c_str()), t);
}

TEST(TakeIdIn, NameEndingInDashAndId) {
  struct Case {
    const char* name;
    int index;
  };
  // The index is where the ID starts, just after its dash: 5 in "hask-00000a". At least one
  // character must stand before the dash, and the ID must end the name, so an extension has to be
  // taken off first.
  const Case cases[] = {{"hask-00000a", 5},  {"x-00000a", 2},          {"-00000a", -1},  // 7 characters
                        {"hask00000a", -1},  {"hask-000000", -1},      {"hask-00000A", -1},
                        {"a-b-00001a", 4},   {"Interview - Ada-gjdgxs", 16}, {"hask-00000a.wav", -1},
                        {"hask-0000a", -1},  {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(hask_take_id_in(c.name), c.index) << c.name;
  EXPECT_EQ(hask_take_id_in(nullptr), -1);
}

// ---------------------------------------------------------------------------------------------
// New IDs unique in a session folder
// ---------------------------------------------------------------------------------------------

class TakeIdFolder : public ::testing::Test {
 protected:
  std::string make_new(int64_t time) const {
    char out[8];
    hask_take_id_new(dir_.path().c_str(), time, out, sizeof out);
    return out;
  }
  // ASSERT_TRUE needs a function returning void and leaves only this helper. A failed write is
  // recorded, but the calling test carries on.
  void touch(const std::string& name) const { ASSERT_TRUE(hask_test::write_file(dir_ / name, "x")); }
  hask_test::TempDir dir_;
};

TEST_F(TakeIdFolder, EmptyFolderGivesTheTimesId) {
  EXPECT_EQ(make_new(kEpoch + 100), id_at(kEpoch + 100));
  EXPECT_EQ(make_new(kEpoch - 1), "00000a");
}

TEST_F(TakeIdFolder, WhatCountsAsTaken) {
  struct Case {
    const char* file;  // "%s" is the ID of the time
    bool taken;
  };
  // A take counts when its name, with the extension removed, ends in a dash and the ID, including
  // one still marked ".part". A words file counts by the bare ID plus ".txt". The remaining rows
  // are near misses: no dash, no extension, or a bare ID with another extension.
  const Case cases[] = {
      {"hask-%s.wav", true},        {"Interview - Ada-%s.wav", true}, {"%s.txt", true},
      {"hask-%s.wav.part", true},   {"%s.wav", false},                {"hask-%s", false},
      {"hask%s.wav", false},        {"%s.json", false},
  };
  const int64_t t = kEpoch + 5000;
  const std::string id = id_at(t);
  for (const Case& c : cases) {
    // Each case gets a folder of its own, so a file from an earlier row cannot make the ID look
    // taken. The fixture's dir_ is not used here.
    hask_test::TempDir folder;
    char name[64];
    snprintf(name, sizeof name, c.file, id.c_str());
    ASSERT_TRUE(hask_test::write_file(folder / name, "x"));
    char out[8];
    hask_take_id_new(folder.path().c_str(), t, out, sizeof out);
    // 5000 reads "0003uw" and 5001 "0003ux". Both have a letter, so the next free ID is simply
    // that of the following second.
    EXPECT_EQ(std::string(out), c.taken ? id_at(t + 1) : id) << name;
  }
}

TEST_F(TakeIdFolder, SecondTakeInTheSameSecondGetsTheNextId) {
  const int64_t t = kEpoch + 3600;
  const std::string first = make_new(t);
  touch("hask-" + first + ".wav");
  const std::string second = make_new(t);
  EXPECT_EQ(second, id_at(t + 1));
  touch("hask-" + second + ".wav");
  touch(id_at(t + 2) + ".txt");  // a words file left over from a deleted take
  // The search starts again from t and passes three taken values: 3600, 3601 and 3602 read
  // "0002s0" to "0002s2", so the result is "0002s3".
  EXPECT_EQ(make_new(t), id_at(t + 3));
}

// The letter rule has to be applied again after each step past a taken ID, not just to the
// starting time.
TEST_F(TakeIdFolder, TakenIdsAcrossTheDigitsOnlyValuesSkipThem) {
  touch("hask-00000z.wav");  // value 35; 36..45 are digits only
  EXPECT_EQ(make_new(kEpoch + 35), "00001a");
}

TEST_F(TakeIdFolder, ManifestEntriesCount) {
  const int64_t t = kEpoch + 777;
  const std::string id = id_at(t);
  // No file named gone.wav is in the folder, so the manifest entry alone must keep the ID from
  // being given out again.
  ASSERT_TRUE(hask_test::write_file(dir_ / "session.json",
                                    "{\n  \"takes\": [\n    {\"file\": \"gone.wav\", \"id\": \"" + id +
                                        "\", \"start\": 0, \"end\": 48000, \"seconds\": 1.000}\n  ]\n}\n"));
  EXPECT_EQ(make_new(t), id_at(t + 1));
  // Unquoted, the same six characters elsewhere in the text are no entry.
  ASSERT_TRUE(hask_test::write_file(dir_ / "session.json", "{\"note\": \"x" + id + "x\"}"));
  EXPECT_EQ(make_new(t), id);
}

TEST_F(TakeIdFolder, MissingFolderAndSmallOutput) {
  char out[8];
  // A folder that does not exist holds no taken IDs, so the time's own ID comes back instead of a
  // failure.
  hask_take_id_new((dir_ / "missing").c_str(), kEpoch + 11, out, sizeof out);
  EXPECT_STREQ(out, "00000b");
  char small[4] = "zzz";
  hask_take_id_new(dir_.path().c_str(), kEpoch + 11, small, sizeof small);
  // Four bytes take the first three characters of "00000b" and the terminator. The "zzz" put there
  // beforehand shows that the buffer was really written.
  EXPECT_STREQ(small, "000");
}

// ---------------------------------------------------------------------------------------------
// A file's ID
// ---------------------------------------------------------------------------------------------

std::string id_of(const std::string& path, int* result = nullptr) {
  // The buffer starts as "junk" so that a lookup which finds nothing must clear it. Left
  // untouched, it would fail the comparisons with "".
  char out[8] = "junk";
  int r = hask_take_id_of(path.c_str(), out, sizeof out);
  if (result) *result = r;
  return out;
}

TEST(TakeIdOf, FromTheFileName) {
  int r = 0;
  EXPECT_EQ(id_of("/music/101500/hask-00000a.wav", &r), "00000a");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(id_of("hask-gjdgxs.wav", &r), "gjdgxs");
  EXPECT_EQ(r, 1);
  // With no extension, the only dot belongs to the folder "s.d". Cutting the path at that dot
  // would lose the file name and its ID.
  EXPECT_EQ(id_of("/music/s.d/hask-00001a", &r), "00001a");
  EXPECT_EQ(r, 1);
  // Neither the name nor a manifest supplies an ID here, which is reported as 0 with empty text.
  EXPECT_EQ(id_of("/no/such/folder/take.wav", &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(id_of("take.wav", &r), "");
  EXPECT_EQ(r, 0);
}

TEST(TakeIdOf, FromTheManifest) {
  hask_test::TempDir dir;
  // The manifest's own layout: "file" then "id" in each take's object.
  ASSERT_TRUE(hask_test::write_file(dir / "session.json",
                                    "{\n"
                                    "  \"session\": \"101500\",\n"
                                    "  \"takes\": [\n"
                                    "    {\"file\": \"no id.wav\", \"start\": 0, \"end\": 10, \"seconds\": 0.000},\n"
                                    "    {\"file\": \"renamed.wav\", \"id\": \"0000zz\", \"start\": 10, \"end\": 20},\n"
                                    "    {\"file\": \"digits.wav\", \"id\": \"000000\", \"start\": 20, \"end\": 30},\n"
                                    "    {\"file\": \"twice.wav\", \"start\": 30, \"end\": 40},\n"
                                    "    {\"file\": \"twice.wav\", \"id\": \"00abcd\", \"start\": 40, \"end\": 50},\n"
                                    "    {\"file\": \"long.wav\", \"id\": \"00abcde\"},\n"
                                    "    {\"file\": \"short.wav\", \"id\": \"0abc\"}\n"
                                    "  ]\n"
                                    "}\n"));
  struct Case {
    const char* file;
    const char* id;  // "" for none
  };
  // An entry without an ID does not end the search: the first "twice.wav" has none, so the second
  // one's "00abcd" is used. The value must be a whole valid ID, so the seven characters of
  // "00abcde" are refused and not cut to six.
  const Case cases[] = {
      {"renamed.wav", "0000zz"},
      {"no id.wav", ""},  // the next take's "id" is outside this object
      {"digits.wav", ""}, {"twice.wav", "00abcd"}, {"long.wav", ""}, {"short.wav", ""},
      {"renamed", ""},    // the full name with extension is looked for
      {"absent.wav", ""},
  };
  for (const Case& c : cases) {
    int r = -1;
    EXPECT_EQ(id_of(dir / c.file, &r), c.id) << c.file;
    EXPECT_EQ(r, *c.id ? 1 : 0) << c.file;
  }
}

TEST(TakeIdOf, SmallOutputIsCutAndTerminated) {
  char out[3] = "zz";
  // The result is 1 even though only "00" fits, so it tells that an ID was found, not that all of
  // it was copied.
  EXPECT_EQ(hask_take_id_of("/m/hask-00000a.wav", out, sizeof out), 1);
  EXPECT_STREQ(out, "00");
}

// ---------------------------------------------------------------------------------------------
// Words file path
// ---------------------------------------------------------------------------------------------

TEST(TakeTranscript, IdBesideTheTakeElseTheTakesOwnName) {
  hask_test::TempDir dir;
  ASSERT_TRUE(hask_test::write_file(dir / "session.json",
                                    "{\"takes\": [{\"file\": \"renamed.wav\", \"id\": \"0000zz\"}]}"));
  struct Case {
    std::string take;
    std::string words;
  };
  // The ID, from the name or else from the manifest, replaces the whole file name. Without one,
  // only the last extension is swapped, so "take.tar.gz" becomes "take.tar.txt".
  const Case cases[] = {
      {"/s/hask-00000a.wav", "/s/00000a.txt"},
      {"hask-00000a.wav", "00000a.txt"},
      {"/s/take.wav", "/s/take.txt"},
      {"/s/take", "/s/take.txt"},
      {"/s.d/take", "/s.d/take.txt"},  // a dot in a folder is no extension
      {"/s/take.tar.gz", "/s/take.tar.txt"},
      {dir / "renamed.wav", dir / "0000zz.txt"},
      {dir / "other.wav", dir / "other.txt"},
  };
  for (const Case& c : cases) {
    char out[1024];
    hask_take_transcript(c.take.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.words) << c.take;
  }
  char small[6];
  hask_take_transcript("/s/hask-00000a.wav", small, sizeof small);
  // The full path would be "/s/00000a.txt". Six bytes hold its first five characters and the
  // terminator.
  EXPECT_STREQ(small, "/s/00");
}

// ---------------------------------------------------------------------------------------------
// Whole-file reader
// ---------------------------------------------------------------------------------------------

std::string slurped(const std::string& path, bool* ok) {
  // The caller owns the returned buffer and releases it with free. The null check sets ok apart
  // from the text, because an empty file and a failed read both come out as "".
  char* text = slurp(path.c_str());
  *ok = text != nullptr;
  std::string s = text ? text : "";
  free(text);
  return s;
}

TEST(Slurp, ReadsWholeFilesUpTo16MiB) {
  hask_test::TempDir dir;
  bool ok = false;
  ASSERT_TRUE(hask_test::write_file(dir / "a.json", "{\"takes\": []}\n"));
  EXPECT_EQ(slurped(dir / "a.json", &ok), "{\"takes\": []}\n");
  EXPECT_TRUE(ok);
  ASSERT_TRUE(hask_test::write_file(dir / "empty", ""));
  EXPECT_EQ(slurped(dir / "empty", &ok), "");
  EXPECT_TRUE(ok);

  // Sparse files: the limit is on the size, whatever the content.
  const std::string at_limit = dir / "at_limit", over = dir / "over";
  // The comma expression creates the file and then passes its path on. The result of write_file is
  // dropped, but truncate does not create files, so a failed write still shows up here. Growing
  // the file this way fills it with zero bytes without writing them out.
  ASSERT_EQ(truncate((hask_test::write_file(at_limit, "x"), at_limit).c_str(), kSlurpMaxBytes), 0);
  ASSERT_EQ(truncate((hask_test::write_file(over, "x"), over).c_str(), kSlurpMaxBytes + 1), 0);
  char* text = slurp(at_limit.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'x');
  // The terminator sits just past the last content byte, so a file at the limit needs a buffer one
  // byte larger than kSlurpMaxBytes.
  EXPECT_EQ(text[kSlurpMaxBytes], '\0');
  free(text);
  EXPECT_EQ(slurp(over.c_str()), nullptr);
}

TEST(Slurp, RefusesWhatIsNotAReadableFile) {
  hask_test::TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears. A reader that did so would
  // hang this test instead of failing it.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(slurp((dir / "pipe").c_str()), nullptr) << "must not wait for a writer";
  EXPECT_EQ(slurp(dir.path().c_str()), nullptr);
  EXPECT_EQ(slurp((dir / "missing").c_str()), nullptr);
  EXPECT_EQ(slurp(nullptr), nullptr);
  // Root can read a file whatever its permission bits, so this check only means something for
  // other users.
  if (geteuid() != 0) {
    ASSERT_TRUE(hask_test::write_file(dir / "secret", "x"));
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0), 0);
    EXPECT_EQ(slurp((dir / "secret").c_str()), nullptr);
  }
}

}  // namespace
