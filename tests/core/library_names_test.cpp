// Split registration and naming: the time-stamp finder, the JSON member editor, registering split
// takes in session.json (order, frames, starts, file times, the one-time copy, refusals that leave
// the manifest alone), renaming a folder's files to "<prefix>-<id>", following a user's rename of a
// take, and naming session folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hask_library.h"
#include "hask_log.h"
#include "hask_takeid.h"
#include "hask_wav.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

using hask_test::entries;
using hask_test::read;

// Writes silence: these tests look at names, lengths and times, not at sound. A frame is 4 zero
// bytes, and `frames` may be 0 for a file with a header alone.
void write_wav(const std::string& path, int64_t frames, double rate = 48000) {
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, frames, 16, rate);
  std::string bytes((const char*)header, sizeof header);
  bytes.append((size_t)frames * 4, '\0');
  ASSERT_TRUE(hask_test::write_file(path, bytes));
}

void set_mtime(const std::string& path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// Keeps the fraction of the second, because registration sets file times such as t0 + 0.25. At
// present-day times a double resolves about 0.24 microseconds, so comparisons to 1e-6 hold.
double mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec / 1e9;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Time stamps
// ---------------------------------------------------------------------------------------------

TEST(StampAt, FindsASixDigitStampAtTheEnd) {
  // `at` is where the stamp begins, or -1, and `label` is the length of the text before its
  // separator: in "Ada 101500" the label is 3 long and the stamp begins at 4. A space, "_" or "-"
  // may separate them. A suffix of "-" and one to three digits is allowed; four digits, or a
  // seventh digit in the stamp, spoil the match.
  const struct {
    const char* name;
    int at;
    int label;
  } cases[] = {
      {"101500", 0, 0},         {"101500-2", 0, 0},        {"101500-123", 0, 0},   {"Ada 101500", 4, 3},
      {"Ada_101500-12", 4, 3},  {"x-101500", 2, 1},        {"1015001", -1, 0},     {"Ada101500", -1, 0},
      {"101500-1234", -1, 0},   {"12345", -1, 0},          {"", -1, 0},            {"a101500-2", -1, 0},
      {"1101500-2", -1, 0},     {"Ada 101500-2", 4, 3},    {"take 10150a", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, so a call that left the label unset would show up. Names
    // without a stamp must set it to 0.
    int label = -7;
    EXPECT_EQ(c.at, stamp_at(c.name, &label));
    EXPECT_EQ(c.label, label);
  }
}

// ---------------------------------------------------------------------------------------------
// JSON member editor
// ---------------------------------------------------------------------------------------------

TEST(RegEditor, EndOfAValue) {
  // The nesting limit from both sides: 64 brackets are accepted and end at offset 128, while 65
  // are refused even though they are balanced.
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  // `end` counts from the start of the text, leading blanks included: two blanks and a
  // six-character string give 8. Brackets and escaped quotes inside strings must not end a value,
  // and a number ends before the comma or brace that follows it.
  const struct {
    std::string text;
    int end;  // -1: fails
  } cases[] = {
      {"  \"a\\\"b\" tail", 8}, {"{\"a\": [1, {\"b\": null}], \"c\": \"}\"} x", 33}, {"12.5e3,", 6},
      {"true]", 4},             {"\n\t-1}", 4},                                   {"\"open", -1},
      {"\"ends in \\", -1},     {"[1, 2", -1},                                    {"", -1},
      {"   ", -1},              {"]", -1},                                        {deep64, 128},
      {deep65, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* end = reg_end(c.text.c_str());
    // A null pointer is never subtracted from: if the scan fails where an end was expected, -2 is
    // compared instead and the case is reported as a mismatch.
    if (c.end < 0)
      EXPECT_EQ(nullptr, end);
    else
      EXPECT_EQ(c.end, end ? (int)(end - c.text.c_str()) : -2);
  }
}

TEST(RegEditor, FindsTopLevelMembersOnly) {
  // The first "b" is inside the value of "a" and must be passed over. The search finds the second
  // one, which also has a blank before its colon.
  const char* text = "{ \"a\": {\"b\": 1}, \"b\" : [2, 3] , \"c\\\"q\": 4}";
  const char* end = nullptr;
  const char* b = reg_field(text, "b", &end);
  ASSERT_NE(nullptr, b);
  // The span holds the value alone, without the blanks on either side of it.
  EXPECT_EQ("[2, 3]", std::string(b, end));
  EXPECT_EQ(nullptr, reg_field(text, "missing", &end));
  EXPECT_NE(nullptr, reg_field(text, "c\\\"q", &end));  // the key as written
  // Three malformed texts: not an object, no colon after the key, and no comma between members. In
  // the last, "a" is there but can't be reached past the error.
  EXPECT_EQ(nullptr, reg_field("[1]", "a", &end));
  EXPECT_EQ(nullptr, reg_field("{\"a\" 1}", "a", &end));
  EXPECT_EQ(nullptr, reg_field("{\"x\": 1 \"a\": 2}", "a", &end));
}

TEST(RegEditor, SetReplacesOrAppendsKeepingEverythingElse) {
  // A replacement changes the bytes of the value and nothing else. A new member goes directly
  // before the closing brace, after any blanks already there, and gets a comma only if the object
  // has members: `{ "a": 1 }` becomes `{ "a": 1 ,"n":[1]}`, but `{}` becomes `{"n":2}`.
  const struct {
    const char* object;
    const char* key;
    const char* value;
    const char* result;  // null: refused
  } cases[] = {
      {"{ \"a\": 1,\n  \"b\": \"x\" }", "b", "\"yz\"", "{ \"a\": 1,\n  \"b\": \"yz\" }"},
      {"{ \"a\": 1 }", "n", "[1]", "{ \"a\": 1 ,\"n\":[1]}"},
      {"{}", "n", "2", "{\"n\":2}"},
      {" { \n } ", "n", "2", " { \n \"n\":2} "},
      {"[1]", "n", "2", nullptr},
      {"{\"a\": ", "n", "2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    // With a null end, reg_dup copies up to the terminator. The text has to be an allocated copy,
    // because reg_set is given the address of the pointer and the test frees whatever it holds
    // afterwards.
    char* text = reg_dup(c.object, nullptr);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.result ? 1 : 0, reg_set(&text, c.key, c.value));
    // A refused edit must leave the text exactly as it was, so the original is expected in that
    // case.
    EXPECT_EQ(c.result ? c.result : c.object, std::string(text));
    free(text);
  }
  // One array: two equal literals need not be one object, so their pointers must not be mixed.
  const char* letters = "abcdef";
  // The end pointer is exclusive: from offset 1 up to but not including 4 gives three letters.
  char* span = reg_dup(letters + 1, letters + 4);
  EXPECT_STREQ("bcd", span);
  free(span);
}

// ---------------------------------------------------------------------------------------------
// Split registration
// ---------------------------------------------------------------------------------------------

constexpr char kManifestHead[] =
    "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n  \"bit_depth\": 16,\n"
    "  \"takes\": ";

// Each test gets a folder "101500" whose name is a bare stamp with no label, so its takes use the
// prefix "hask". All expected times derive from t0, the second that the ID "abc123" stands for.
class SplitRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder.path() + "/101500";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    t0 = hask_take_id_time("abc123");
    // A quarter second is exact in binary, and it shows whether the fraction of a start survives
    // in the manifest and the file times.
    recorded = (double)t0 + 0.25;
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string manifest() const { return read(path("session.json")); }
  // The one take as recording left it (10 s), with the start a registration gave it.
  void recorded_take() {
    // 480000 frames at 48000 per second are the 10 s that the manifest entry states.
    write_wav(path("hask-abc123.wav"), 480000);
    char at[64];
    snprintf(at, sizeof at, "%.9f", recorded);
    ASSERT_TRUE(hask_test::write_file(
        path("session.json"),
        std::string(kManifestHead) +
            "[\n    { \"file\": \"hask-abc123.wav\", \"id\": \"abc123\", \"start\": 0, \"end\": 480000, "
            "\"seconds\": 10.000, \"recorded_at\": " + at + " }\n  ]\n}\n"));
  }
  TempDir folder;
  std::string dir;
  int64_t t0 = 0;
  double recorded = 0;
};

TEST_F(SplitRegistration, ANewPartFollowsTheTakeItWasSplitFrom) {
  recorded_take();
  const std::string before = manifest();
  ASSERT_TRUE(hask_test::write_file(path("transcript.jsonl"), "{\"file\": \"hask-abc123-2.wav\", \"text\": \"hi\"}\n"));
  // The split is made by writing both files again with 4 s and 6 s, which add up to the 480000
  // frames the manifest still gives to the first file alone.
  write_wav(path("hask-abc123.wav"), 192000);    // 4 s
  write_wav(path("hask-abc123-2.wav"), 288000);  // 6 s
  ASSERT_EQ(0, hask_session_register_splits(dir.c_str(), path("hask-abc123.wav").c_str(),
                                            path("hask-abc123-2.wav").c_str()));

  char part_id[8];
  // An ID covers whole seconds: recorded + 4.0 is t0 + 4.25, which the cast cuts to t0 + 4. The
  // manifest and the file time keep the fraction.
  hask_take_id_new(nullptr, (int64_t)(recorded + 4.0), part_id, sizeof part_id);
  char first_at[32], part_at[32];
  snprintf(first_at, sizeof first_at, "%.9f", recorded);
  snprintf(part_at, sizeof part_at, "%.9f", recorded + 4.0);
  // The whole text is compared, to show what may change. The old element keeps its spacing and
  // gets a new end and length; the new one is written compactly, with its start at 192000 where
  // the first part ends. The members before "takes" stay byte for byte.
  EXPECT_EQ(std::string(kManifestHead) +
                "[\n{ \"file\": \"hask-abc123.wav\", \"id\": \"abc123\", \"start\": 0, \"end\": 192000, "
                "\"seconds\": 4.000000000, \"recorded_at\": " + first_at + " },\n"
                "{\"file\":\"hask-abc123-2.wav\",\"id\":\"" + part_id + "\",\"start\":192000,\"end\":480000,"
                "\"seconds\":6.000000000,\"recorded_at\":" + part_at + "}]\n}\n",
            manifest());
  EXPECT_EQ(before, read(path("session.before-split-registration.json")));
  // The file's time is moved to the moment its part began, not to when the split was made, so a
  // listing by time puts it right after the first part.
  EXPECT_NEAR(recorded + 4.0, mtime(path("hask-abc123-2.wav")), 1e-6);
  EXPECT_NEAR(recorded, mtime(path("hask-abc123.wav")), 1e-6);
  EXPECT_TRUE(hask_test::leftover_temps(dir).empty());

  // Named afterwards, the part takes the prefix and its new ID.
  HaskRename* renames = nullptr;
  // Starts at a value the call can't mean, to prove that the count is written even when nothing
  // fails.
  int failures = -1;
  // One rename, not two: hask-abc123.wav already has the name it should get. The caller frees the
  // array.
  ASSERT_EQ(1, hask_session_name_takes(dir.c_str(), &renames, &failures));
  EXPECT_EQ(0, failures);
  EXPECT_STREQ("hask-abc123-2.wav", renames[0].old_name);
  EXPECT_EQ("hask-" + std::string(part_id) + ".wav", std::string(renames[0].new_name));
  EXPECT_STREQ("", renames[0].id);  // the manifest has it already
  free(renames);
  EXPECT_TRUE(hask_test::exists(path("hask-" + std::string(part_id) + ".wav")));
  // Manifest and transcript must follow the file. The new name appears once, so the entry was
  // changed in place and not added a second time.
  EXPECT_EQ(1u, occurrences(manifest(), "\"hask-" + std::string(part_id) + ".wav\""));
  EXPECT_EQ(0u, occurrences(manifest(), "abc123-2"));
  EXPECT_EQ("{\"file\": \"hask-" + std::string(part_id) + ".wav\", \"text\": \"hi\"}\n", read(path("transcript.jsonl")));
}

// The take is cut twice: 10 s into 4 and 6, then the first 4 into 1 and 3. In time the parts run
// "abc123", "-3", "-2", so neither the numbers in the names nor the order of the splits gives the
// right sequence.
TEST_F(SplitRegistration, ASecondSplitOfTheFirstPartComesBeforeTheFirstSplit) {
  recorded_take();
  write_wav(path("hask-abc123.wav"), 192000);
  write_wav(path("hask-abc123-2.wav"), 288000);
  ASSERT_EQ(0, hask_session_register_splits(dir.c_str(), path("hask-abc123.wav").c_str(),
                                            path("hask-abc123-2.wav").c_str()));
  const std::string first_copy = read(path("session.before-split-registration.json"));
  write_wav(path("hask-abc123.wav"), 48000);     // 1 s
  write_wav(path("hask-abc123-3.wav"), 144000);  // 3 s
  // At t0 + 100 the new part is younger than "-2", which has t0 + 4.25. Listed by file time before
  // registration, it would come last.
  set_mtime(path("hask-abc123-3.wav"), (time_t)t0 + 100);  // listing order must not matter
  ASSERT_EQ(0, hask_session_register_splits(dir.c_str(), path("hask-abc123.wav").c_str(),
                                            path("hask-abc123-3.wav").c_str()));
  const std::string m = manifest();
  // Positions in the text serve as the order of the elements; each must be found first, since a
  // missing name gives npos, the largest value, and could pass a comparison.
  const size_t a = m.find("\"hask-abc123.wav\""), b = m.find("\"hask-abc123-3.wav\""), c = m.find("\"hask-abc123-2.wav\"");
  ASSERT_NE(std::string::npos, a);
  ASSERT_NE(std::string::npos, b);
  ASSERT_NE(std::string::npos, c);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(std::string::npos, m.find("\"hask-abc123-3.wav\",\"id\""));
  // The frame ranges must join without gaps: 0 to 48000, 48000 to 192000 and 192000 to 480000. The
  // last one is unchanged by the second split.
  EXPECT_NE(std::string::npos, m.find("\"start\":48000,\"end\":192000"));
  EXPECT_NE(std::string::npos, m.find("\"start\":192000,\"end\":480000"));
  EXPECT_NEAR(recorded + 1.0, mtime(path("hask-abc123-3.wav")), 1e-6);
  EXPECT_EQ(first_copy, read(path("session.before-split-registration.json")));  // never overwritten
  HaskTakeEntry listing[4];
  // Registration moved the new part to recorded + 1.0, so the listing, which goes by file time,
  // now agrees with the manifest.
  ASSERT_EQ(3, takes_in_dir(dir.c_str(), listing, 4));
  EXPECT_STREQ("hask-abc123.wav", listing[0].name);
  EXPECT_STREQ("hask-abc123-3.wav", listing[1].name);
  EXPECT_STREQ("hask-abc123-2.wav", listing[2].name);
}

TEST_F(SplitRegistration, RefusalsLeaveTheManifestAlone) {
  // `foreign_rate` adds a second take at 44100 Hz to a folder whose manifest says 48000.
  struct Case {
    const char* name;
    std::string manifest;  // empty: none
    bool foreign_rate;
  };
  const Case cases[] = {
      {"no manifest", "", false},
      {"no takes member", "{\"app\": \"hask\"}", false},
      {"takes not an array", "{\"takes\": {}}", false},
      {"malformed element", "{\"takes\": [{\"file\": \"x.wav\", }]}", false},
      {"rate differs", std::string(kManifestHead) + "[]}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so files left by one can't influence the next.
    TempDir scratch;
    const std::string d = scratch.path();
    write_wav(d + "/hask-abc123.wav", 4800);
    if (c.foreign_rate) write_wav(d + "/hask-abc124.wav", 4410, 44100);
    if (!c.manifest.empty()) {
      ASSERT_TRUE(hask_test::write_file(d + "/session.json", c.manifest));
    }
    // Null paths name no split: the call then registers the takes it finds in the folder.
    EXPECT_EQ(-1, hask_session_register_splits(d.c_str(), nullptr, nullptr));
    // For the case without a manifest the text is empty, so this check also shows that no
    // session.json was created.
    EXPECT_EQ(c.manifest, read(d + "/session.json"));
    // The copy of the manifest belongs to a change that goes through; a refusal must not leave one
    // behind.
    EXPECT_FALSE(hask_test::exists(d + "/session.before-split-registration.json"));
  }
  // A take file without frames.
  recorded_take();
  const std::string before = manifest();
  // One take with no frames is enough to refuse the whole folder, although the other take is in
  // order.
  write_wav(path("hask-abc124.wav"), 0);
  EXPECT_EQ(-1, hask_session_register_splits(dir.c_str(), nullptr, nullptr));
  EXPECT_EQ(before, manifest());
}

TEST_F(SplitRegistration, TakesWithoutIdsGetUniqueOnesFromTheirStarts) {
  // Two legacy files with no ID at all: their starts come from... nothing, so they fail; with
  // a recorded start in the manifest they get IDs of their own.
  write_wav(path("one.wav"), 4800);
  write_wav(path("two.wav"), 4800);
  // Both starts, t0 and t0 + 0.5, lie in the same second and would lead to the same ID.
  const double at = (double)t0;
  char text[512];
  snprintf(text, sizeof text,
           "{\"sample_rate\": 48000, \"takes\": [{\"file\": \"one.wav\", \"recorded_at\": %.3f},"
           " {\"file\": \"two.wav\", \"recorded_at\": %.3f}]}",
           at, at + 0.5);
  ASSERT_TRUE(hask_test::write_file(path("session.json"), text));
  ASSERT_EQ(0, hask_session_register_splits(dir.c_str(), nullptr, nullptr));
  char one[8], two[8];
  // The file names hold no ID, so it is found through the manifest beside them. An ID is six
  // characters, and the buffer of 8 leaves room for the terminator.
  ASSERT_EQ(1, hask_take_id_of(path("one.wav").c_str(), one, sizeof one));
  ASSERT_EQ(1, hask_take_id_of(path("two.wav").c_str(), two, sizeof two));
  EXPECT_STREQ("abc123", one);
  EXPECT_STRNE(one, two);  // same second: the next one

  TempDir scratch;
  write_wav(scratch.path() + "/one.wav", 4800);
  // Here the manifest lists no takes, so one.wav has no recorded start to build an ID from, and
  // registration fails.
  ASSERT_TRUE(hask_test::write_file(scratch.path() + "/session.json", "{\"takes\": []}"));
  EXPECT_EQ(-1, hask_session_register_splits(scratch.path().c_str(), nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Naming takes
// ---------------------------------------------------------------------------------------------

TEST(NameTakes, RenamesFilesToThePrefixAndTheirIds) {
  TempDir folder;
  // The text after the stamp is the label, and it becomes the prefix of the takes: "Interview-" in
  // place of "hask-".
  const std::string dir = folder.path() + "/101500 Interview";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  const int64_t t = hask_take_id_time("abc123");
  write_wav(dir + "/hask-abc123.wav", 4800);
  write_wav(dir + "/Interview-abc124.wav", 4800);
  // This take carries its own label and stamp but no ID. The time set below matches the
  // "recorded_at" of its manifest entry, t + 50.
  write_wav(dir + "/Ada 101500.wav", 4800);
  set_mtime(dir + "/Ada 101500.wav", (time_t)t + 50);
  // Two ways of naming a text file: by the bare ID, which stays as it is, and by the full name of
  // the take, which has to change once the take has an ID. notes.txt matches no take and must be
  // left alone.
  ASSERT_TRUE(hask_test::write_file(dir + "/abc123.txt", "words of abc123"));
  ASSERT_TRUE(hask_test::write_file(dir + "/Ada 101500.txt", "words of Ada"));
  ASSERT_TRUE(hask_test::write_file(dir + "/notes.txt", "not a take"));
  ASSERT_TRUE(hask_test::write_file(
      dir + "/session.json",
      std::string(kManifestHead) +
          "[\n    { \"file\": \"hask-abc123.wav\", \"id\": \"abc123\", \"start\": 0, \"end\": 4800, \"seconds\": 0.100 },\n"
          "    { \"file\": \"Interview-abc124.wav\", \"id\": \"abc124\", \"start\": 4800, \"end\": 9600, \"seconds\": 0.100 },\n"
          "    { \"file\": \"Ada 101500.wav\", \"recorded_at\": " +
          std::to_string(t + 50) + " }\n  ]\n}\n"));
  ASSERT_TRUE(hask_test::write_file(dir + "/transcript.jsonl",
                                    "{\"file\":\"hask-abc123.wav\",\"text\":\"a\"}\n{\"file\":\"Ada 101500.wav\",\"text\":\"b\"}\n"));

  HaskRename* renames = nullptr;
  int failures = -1;
  const int n = hask_session_name_takes(dir.c_str(), &renames, &failures);
  free(renames);
  // Three files end up under new names: hask-abc123.wav, "Ada 101500.wav" and its text file.
  // Interview-abc124.wav already has the right name and doesn't count.
  EXPECT_EQ(3, n);
  EXPECT_EQ(0, failures);

  char ada[8];
  hask_take_id_new(nullptr, t + 50, ada, sizeof ada);  // registration gave it the ID of its start
  const std::string ada_wav = "Interview-" + std::string(ada) + ".wav";
  // The backup of the manifest is in the list because naming registers the takes first, which is
  // how the take without an ID gets one.
  std::vector<std::string> want = {std::string(ada) + ".txt", ada_wav, "Interview-abc123.wav",
                                   "Interview-abc124.wav", "abc123.txt", "notes.txt",
                                   "session.before-split-registration.json", "session.json", "transcript.jsonl"};
  // The computed ID decides where its two names fall, so the expected list is sorted here and not
  // written down in order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, entries(dir));
  const std::string m = read(dir + "/session.json");
  EXPECT_EQ(1u, occurrences(m, "\"" + ada_wav + "\""));
  EXPECT_EQ(1u, occurrences(m, "\"id\":\"" + std::string(ada) + "\""));  // one ID, not two
  // Two entries had an ID from the start, and the third gained one: an existing ID must be neither
  // replaced nor doubled.
  EXPECT_EQ(3u, occurrences(m, "\"id\""));
  EXPECT_EQ("{\"file\":\"Interview-abc123.wav\",\"text\":\"a\"}\n{\"file\":\"" + ada_wav + "\",\"text\":\"b\"}\n",
            read(dir + "/transcript.jsonl"));
  EXPECT_EQ("words of Ada", read(dir + "/" + ada + ".txt"));
}

TEST(NameTakes, ANameThatIsTakenCountsAsAFailure) {
  TempDir folder;
  const std::string dir = folder.path() + "/101500 Talk";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  write_wav(dir + "/hask-abc123.wav", 4800);
  ASSERT_TRUE(hask_test::write_file(dir + "/Talk-abc123.txt", "already named: left alone"));
  ASSERT_TRUE(hask_test::write_file(
      dir + "/session.json", "{\"sample_rate\": 48000, \"takes\": [{\"file\": \"hask-abc123.wav\", \"id\": \"abc123\"}]}"));
  // Renaming onto this name would destroy a recording, so the take must keep its old name and be
  // counted as a failure.
  write_wav(dir + "/Talk-abc123.wav", 4800);  // the name the take would get
  const int32_t mark = hask_log_total();
  HaskRename* renames = nullptr;
  int failures = 0;
  EXPECT_EQ(0, hask_session_name_takes(dir.c_str(), &renames, &failures));
  // With nothing renamed there is no array. The result 0 alone doesn't mean success; a caller has
  // to look at the failure count as well.
  EXPECT_EQ(nullptr, renames);
  EXPECT_EQ(1, failures);
  EXPECT_TRUE(hask_test::exists(dir + "/hask-abc123.wav"));
  EXPECT_EQ(mark, hask_log_total());  // nothing renamed, nothing logged
}

// ---------------------------------------------------------------------------------------------
// A take renamed by the user
// ---------------------------------------------------------------------------------------------

TEST(TakeRenamed, AnIdKeepsItsSidecarAndTheManifestFollows) {
  TempDir folder;
  const std::string dir = folder.path();
  write_wav(dir + "/intro.wav", 10);  // already renamed from hask-abc123.wav
  ASSERT_TRUE(hask_test::write_file(dir + "/abc123.txt", "words"));
  ASSERT_TRUE(hask_test::write_file(dir + "/session.json", "{\"takes\": [{ \"file\": \"hask-abc123.wav\", \"id\": \"abc123\" }]}"));
  ASSERT_TRUE(hask_test::write_file(dir + "/transcript.jsonl", "{\"file\": \"hask-abc123.wav\"}\n"));
  // The call comes after the file has been moved: it brings the manifest and the transcript into
  // line and does not rename the WAV file itself.
  hask_session_take_renamed(dir.c_str(), "hask-abc123.wav", "intro.wav");
  EXPECT_EQ("{\"takes\": [{ \"file\": \"intro.wav\", \"id\": \"abc123\" }]}", read(dir + "/session.json"));
  EXPECT_EQ("{\"file\": \"intro.wav\"}\n", read(dir + "/transcript.jsonl"));
  // The text file is named by ID, and the ID doesn't change with the take's name, so it must stay
  // where it is.
  EXPECT_TRUE(hask_test::exists(dir + "/abc123.txt"));
  char id[8];
  // "intro.wav" shows no ID; it is found because the manifest entry now carries the new name.
  ASSERT_EQ(1, hask_take_id_of((dir + "/intro.wav").c_str(), id, sizeof id));
  EXPECT_STREQ("abc123", id);
}

TEST(TakeRenamed, ATakeWithoutAnIdGetsOneWhenTheManifestNamesIt) {
  TempDir folder;
  const std::string dir = folder.path();
  const int64_t t = hask_take_id_time("abc200");
  write_wav(dir + "/talk.wav", 10);
  // The entry has no recorded start, so the file time is what the ID comes from. Set to the second
  // of "abc200", it has to give just that ID.
  set_mtime(dir + "/talk.wav", (time_t)t);
  ASSERT_TRUE(hask_test::write_file(dir + "/Ada 101500.txt", "words"));
  ASSERT_TRUE(hask_test::write_file(dir + "/session.json", "{\"takes\": [{\"file\": \"Ada 101500.wav\"}]}"));
  hask_session_take_renamed(dir.c_str(), "Ada 101500.wav", "talk.wav");
  EXPECT_EQ("{\"takes\": [{\"file\": \"talk.wav\", \"id\": \"abc200\"}]}", read(dir + "/session.json"));
  // Once the take has an ID, its text file moves from the old name of the take to the ID, and
  // later renames no longer affect it.
  EXPECT_EQ("words", read(dir + "/abc200.txt"));
  EXPECT_FALSE(hask_test::exists(dir + "/Ada 101500.txt"));

  // Not in the manifest: the sidecar follows the file's new name.
  write_wav(dir + "/b.wav", 10);
  ASSERT_TRUE(hask_test::write_file(dir + "/a.txt", "other words"));
  // a.wav has no entry that could store an ID, so the text file goes by the name of the take:
  // a.txt becomes b.txt.
  hask_session_take_renamed(dir.c_str(), "a.wav", "b.wav");
  EXPECT_EQ("other words", read(dir + "/b.txt"));

  // Nothing to do.
  const int32_t mark = hask_log_total();
  // Three calls that must do nothing: no old name, the same name twice, and a new name of 68
  // characters. An unchanged log total is the evidence.
  hask_session_take_renamed(dir.c_str(), "", "x.wav");
  hask_session_take_renamed(dir.c_str(), "b.wav", "b.wav");
  hask_session_take_renamed(dir.c_str(), "b.wav", (std::string(64, 'n') + ".wav").c_str());
  EXPECT_EQ(mark, hask_log_total());
}

// ---------------------------------------------------------------------------------------------
// Naming sessions
// ---------------------------------------------------------------------------------------------

TEST(NameSession, BuildsAFolderNameAndMovesTheFolder) {
  TempDir root;
  auto lib = std::make_unique<HaskLibrary>();
  memset(lib.get(), 0, sizeof *lib);
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  const std::string day = std::string(lib->write_dir) + "/2026-03-14";
  ASSERT_EQ(0, mkdir(day.c_str(), 0755));
  ASSERT_EQ(0, mkdir((day + "/101500").c_str(), 0755));
  // A second session of the same day, which keeps its name throughout and gives one of the cases a
  // name already in use.
  ASSERT_EQ(0, mkdir((day + "/taken").c_str(), 0755));
  write_wav(day + "/101500/hask-abc123.wav", 10);
  write_wav(day + "/taken/hask-abc124.wav", 10);

  // Each letter takes two bytes in UTF-8, so the limit of 80 bytes is reached after 40 letters.
  // The expected name ends on a whole letter.
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "\xC3\xA9";  // 90 bytes
  // The cases build on each other, since all of them rename the same folder. After a refusal the
  // folder still has the name from the last success, which is why "ab c" stands in four rows.
  // Characters such as / : * " < > ? and tabs are dropped, and blanks and dots at the ends are
  // trimmed.
  const struct {
    std::string name;
    int result;
    std::string folder;  // expected name of the folder afterwards
  } cases[] = {
      {"a/b: c*", 0, "ab c"},
      {"... .", -1, "ab c"},
      {"", -1, "ab c"},
      {"taken", -1, "ab c"},
      {"  Lead\t\"Talk\" <1>?. ", 0, "LeadTalk 1"},
      {std::string(100, 'x'), 0, std::string(80, 'x')},
      {accents, 0, accents.substr(0, 80)},
      {"LeadTalk", 0, "LeadTalk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rename changes the path that the row must hold, so the list is read from disk again before
    // each case.
    hask_library_scan(lib.get());
    int row = -1;
    // The row of the session is searched by excluding "taken", because its own name differs from
    // case to case.
    for (int i = 0; i < lib->count; ++i)
      if (strcmp(lib->sessions[i].path, "2026-03-14/taken") != 0) row = i;
    ASSERT_GE(row, 0);
    char out[MAX_PATH] = "unchanged";
    EXPECT_EQ(c.result, hask_library_name_session(lib.get(), row, c.name.c_str(), out, sizeof out));
    // Checked after refusals as well: the recording must still be in the folder under the expected
    // name.
    EXPECT_TRUE(hask_test::exists(day + "/" + c.folder + "/hask-abc123.wav"));
    if (c.result == 0) {
      EXPECT_EQ(day + "/" + c.folder, std::string(out));
    }
  }
  // Only one or two rows exist, so row 7 is refused. A null buffer of size 0 is accepted when the
  // caller doesn't want the new path.
  EXPECT_EQ(-1, hask_library_name_session(lib.get(), 7, "x", nullptr, 0));
  // The path is changed in memory to one without a "/", so there is no day folder to rename
  // within. That gives -2, distinct from the -1 for a bad name or row.
  strcpy(lib->sessions[0].path, "nodayfolder");
  EXPECT_EQ(-2, hask_library_name_session(lib.get(), 0, "x", nullptr, 0));
}

// A name that would make a hidden folder (or climb out of the day folder) loses its leading dots
// and blanks; one with nothing left is refused. The scan lists the session either way.
TEST(NameSession, LeadingDotsAndBlanksNeverHideTheSession) {
  TempDir root;
  auto lib = std::make_unique<HaskLibrary>();
  memset(lib.get(), 0, sizeof *lib);
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  const std::string day = std::string(lib->write_dir) + "/2026-03-14";
  ASSERT_EQ(0, mkdir(day.c_str(), 0755));
  ASSERT_EQ(0, mkdir((day + "/101500").c_str(), 0755));
  write_wav(day + "/101500/hask-abc123.wav", 10);

  // These cases form a chain too: the folder goes from "101500" to "victim", "hidden" and "x", and
  // the refusals leave it at "x". In "../../../victim" the slashes are dropped first, which leaves
  // "......victim", and then the leading dots go. "/." is reduced to a single dot in the same way
  // and has nothing left.
  const struct {
    const char* name;
    int result;
    const char* folder;  // the session's folder afterwards
  } cases[] = {
      {"../../../victim", 0, "victim"},
      {".hidden", 0, "hidden"},
      {" . .x", 0, "x"},
      {"  .. ", -1, "x"},
      {"...", -1, "x"},
      {"", -1, "x"},
      {"/.", -1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hask_library_scan(lib.get());
    ASSERT_EQ(1, lib->count);
    EXPECT_EQ(c.result, hask_library_name_session(lib.get(), 0, c.name, nullptr, 0));
    // Scanned again after the rename, so the check rests on what is on disk and not on a row
    // changed in memory.
    hask_library_scan(lib.get());
    ASSERT_EQ(1, lib->count) << "the session vanished from the list";
    EXPECT_EQ(std::string("2026-03-14/") + c.folder, std::string(lib->sessions[0].path));
    EXPECT_TRUE(hask_test::exists(day + "/" + c.folder + "/hask-abc123.wav"));
  }
  // One entry in the day folder shows that the session was moved each time, without leaving an old
  // folder or creating a second one.
  EXPECT_EQ(std::vector<std::string>{"x"}, entries(day));
}

}  // namespace
