// Folder notes: path splitting, name matching, the notes file's exact layout, edits that keep what
// they don't know, carrying notes across renames, moves and copies, and damaged or odd files.
#include "corva_annot.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using hask_test::TempDir;

// Reads a note back through the library. The returned count must equal the string's length, so
// every lookup made through this helper also checks that the two agree; a negative count would
// fail as well, since the cast makes it huge.
std::string get(const std::string& path) {
  char buf[kCorvaAnnotNoteBytes];
  const int32_t n = corva_annot_get(path.c_str(), buf, sizeof buf);
  EXPECT_EQ((size_t)n, strlen(buf));
  return buf;
}

// The message buffer starts as "untouched", so a caller that expects an error text can't pass on
// one that was never written. A null or blank text removes the note, and a null author leaves the
// library to name its default.
bool set(const std::string& path, const char* text, std::string* msg = nullptr,
         const char* author = nullptr) {
  char m[64] = "untouched";
  const bool ok = corva_annot_set(path.c_str(), text, author, m, sizeof m);
  if (msg) *msg = m;
  return ok;
}

// The library keeps notes files it has read in a cache shared by the whole process, so it is
// emptied on both sides of a test: nothing read earlier answers here, and nothing read here
// answers later.
class AnnotTest : public ::testing::Test {
 protected:
  void SetUp() override { corva_annot_forget(); }
  void TearDown() override { corva_annot_forget(); }
  // Takes the bytes straight from disk, past the library's cache, so layout checks see what was
  // really written.
  std::string notes() const { return hask_test::read(dir / ".annotations"); }
  // An ASSERT in a helper returns from the helper only: after a failed write the test is marked
  // failed but runs on.
  void write_notes(const std::string& text) const {
    ASSERT_TRUE(hask_test::write_file(dir / ".annotations", text));
    corva_annot_forget();  // the write above may land within the same stamp and size window
  }
  // GoogleTest builds a new fixture object for each test, so each one starts in a folder of its
  // own.
  TempDir dir;
};

// A notes file's entry line for name with only its time replaced by T.
std::string entry_without_time(const std::string& file, const std::string& name) {
  // The name is looked up as it stands in the JSON, so a caller must pass quotes already escaped,
  // as in b \"q\".wav. A missing entry gives an empty string, which then shows up in the failed
  // comparison.
  const size_t at = file.find("\"" + name + "\": ");
  if (at == std::string::npos) return "";
  std::string line = file.substr(at, file.find('\n', at) - at);
  // Every entry but the last ends in a comma; dropping it makes the result independent of the
  // entry's place.
  if (!line.empty() && line.back() == ',') line.pop_back();
  const size_t t = line.find("\"at\": \"");
  // The marker "at": " is 7 characters long and a stamp such as 2020-01-01T00:00:00Z is 20, so
  // exactly the time between the quotes is replaced.
  if (t != std::string::npos) line.replace(t + 7, 20, "T");
  return line;
}

}  // namespace

TEST(AnnotWhere, SplitsPathsIntoFolderAndName) {
  struct Case {
    const char* path;
    bool ok;
    const char* folder;
    const char* name;
  };
  // Trailing slashes don't count, so a session folder is split like a file. A path fails when
  // either half is missing: "take.wav" has no folder, "///" has no name. A file directly under the
  // root keeps "/" as its folder.
  const Case cases[] = {
      {"/music/take.wav", true, "/music", "take.wav"},
      {"/take.wav", true, "/", "take.wav"},
      {"/music/session/", true, "/music", "session"},
      {"/music/session///", true, "/music", "session"},
      {"rel/x", true, "rel", "x"},
      {"take.wav", false, "", ""},
      {"/", false, "", ""},
      {"///", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    char folder[kCorvaAnnotPathBytes] = "", name[kCorvaAnnotPathBytes] = "";
    EXPECT_EQ(c.ok, corva_annot_where(c.path, folder, sizeof folder, name, sizeof name)) << c.path;
    if (!c.ok) continue;
    EXPECT_STREQ(c.folder, folder) << c.path;
    EXPECT_STREQ(c.name, name) << c.path;
  }
  char folder[8], name[8];
  EXPECT_FALSE(corva_annot_where(nullptr, folder, sizeof folder, name, sizeof name));
  // "longer-name" needs 12 bytes with its terminator and the buffer has 8: a name that doesn't fit
  // is refused, not cut, as a cut name could stand for another file.
  EXPECT_FALSE(corva_annot_where("/a/longer-name", folder, sizeof folder, name, sizeof name));
}

TEST(AnnotNames, MatchRule) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"take.wav", "take.wav", true},
      {"A.wav", "a.wav", true},
      {"a.wav", "a.wa", false},
      {"a.wav", "b.wav", false},
      {"caf\xC3\xA9.wav", "cafe.wav", false},                // one side ASCII only
      {"caf\xC3\xA9.wav", "cafe\xCC\x81.wav", true},         // precomposed and decomposed
      {"CAF\xC3\x89.wav", "cafe\xCC\x81.wav", true},         // and case on top
      {"\xC3\xA9t\xC3\xA9 A.wav", "\xC3\x89T\xC3\x89 a.wav", true},
      {"\xC3\xA9t\xC3\xA9 a.wav", "\xC3\xA9t\xC3\xA9 b.wav", false},  // the difference is ASCII
      {"\xC3\xA9.wav", "\xC3\xA8.wav", false},               // different accents
      {"\xC3\xA9.wav", "\xC3\xA9.wav2", false},              // one is longer
      {"\xC3.wav", "\xC3\xA9.wav", false},                   // broken UTF-8 never folds
  };
  for (const Case& c : cases) {
    // Each pair is tried in both orders, because the rule must not depend on which name is the
    // stored one and which the one asked for.
    EXPECT_EQ(c.match, corva_annot_names_match(c.a, strlen(c.a), c.b, strlen(c.b))) << c.a << " / " << c.b;
    EXPECT_EQ(c.match, corva_annot_names_match(c.b, strlen(c.b), c.a, strlen(c.a))) << c.b << " / " << c.a;
  }
}

TEST_F(AnnotTest, SetWritesTheExactLayoutAndTrimsTheNote) {
  std::string msg;
  ASSERT_TRUE(set(dir / "take.wav", "hello  \n", &msg, "ann"));
  ASSERT_TRUE(set(dir / "b \"q\".wav", "two\tlines\nhere"));
  const std::string file = notes();
  // Checked at position 0, so the version member comes first, the files object second, and the
  // trailing blanks of the note are already gone.
  const std::string expect_head = "{\n  \"annotations\": 1,\n  \"files\": {\n    \"take.wav\": {\"text\": \"hello\", \"at\": \"";
  EXPECT_EQ(0u, file.find(expect_head)) << file;
  EXPECT_EQ("\"take.wav\": {\"text\": \"hello\", \"at\": \"T\", \"by\": \"ann\"}",
            entry_without_time(file, "take.wav"));
  // No author was given here, so the default name is written. Tab and newline are stored as
  // escapes, which keeps an entry on one line.
  EXPECT_EQ("\"b \\\"q\\\".wav\": {\"text\": \"two\\tlines\\nhere\", \"at\": \"T\", \"by\": \"corvakit\"}",
            entry_without_time(file, "b \\\"q\\\".wav"));
  EXPECT_NE(std::string::npos, file.find("},\n    \"b ")) << file;
  // The closing text is 8 bytes long; finding it at size minus 8 proves that the file ends with it
  // and that the last entry has no comma.
  EXPECT_EQ(file.size() - 8, file.rfind("}\n  }\n}\n")) << file;
  // The edit time is a UTC stamp of the fixed shape.
  const size_t at = file.find("\"at\": \"") + 7;
  const std::string stamp = file.substr(at, 20);
  EXPECT_EQ('T', stamp[10]);
  EXPECT_EQ('Z', stamp[19]);
  EXPECT_EQ("hello", get(dir / "take.wav"));
  EXPECT_EQ("two\tlines\nhere", get(dir / "b \"q\".wav"));
  EXPECT_TRUE(hask_test::leftover_temps(dir.path()).empty());
}

TEST_F(AnnotTest, BlankNoteRemovesAndTheLastRemovalDeletesTheFile) {
  ASSERT_TRUE(set(dir / "a.wav", "one"));
  ASSERT_TRUE(set(dir / "b.wav", "two"));
  // A note of nothing but white space counts as blank and removes the entry, just as a null text
  // does below.
  ASSERT_TRUE(set(dir / "a.wav", " \t\r\n"));
  EXPECT_EQ("", get(dir / "a.wav"));
  EXPECT_EQ("two", get(dir / "b.wav"));
  EXPECT_EQ(std::string::npos, notes().find("a.wav"));
  ASSERT_TRUE(set(dir / "b.wav", nullptr));
  EXPECT_FALSE(hask_test::exists(dir / ".annotations"));
  // Removing a note that isn't there is fine and makes no file.
  EXPECT_TRUE(set(dir / "c.wav", ""));
  EXPECT_FALSE(hask_test::exists(dir / ".annotations"));
}

TEST_F(AnnotTest, EmptiedFilesObjectIsKeptWhenOtherMembersRemain) {
  write_notes("{\"files\": {\"a.wav\": \"x\"}, \"tags\": {\"a\": [1, 2]}}");
  ASSERT_TRUE(set(dir / "a.wav", ""));
  // The file survives its last note because "tags" belongs to someone else. The version member is
  // added though the input had none, and the value of "tags" keeps its own spacing.
  EXPECT_EQ("{\n  \"annotations\": 1,\n  \"files\": {},\n  \"tags\": {\"a\": [1, 2]}\n}\n", notes());
}

TEST_F(AnnotTest, OlderPlainStringEntriesAndAsciiCaseMatch) {
  // Three kinds of entry: a plain string is a note, while a number and an object without "text"
  // read as no note and do not make the file count as damaged.
  write_notes("{\"annotations\": 1, \"files\": {\"A.wav\": \"old note\", \"n.wav\": 5, \"o.wav\": {\"by\": \"x\"}}}");
  EXPECT_EQ("old note", get(dir / "a.wav"));
  EXPECT_EQ("", get(dir / "n.wav"));
  EXPECT_EQ("", get(dir / "o.wav"));
  // Setting through the other case replaces that entry in place under the name given now.
  ASSERT_TRUE(set(dir / "a.wav", "new"));
  const std::string file = notes();
  EXPECT_EQ(std::string::npos, file.find("A.wav"));
  // A failed find gives npos, the largest value, so this also fails if the new entry is missing.
  EXPECT_LT(file.find("\"a.wav\""), file.find("\"n.wav\""));
  EXPECT_EQ("new", get(dir / "A.WAV"));
}

TEST_F(AnnotTest, DecomposedAndPrecomposedNamesAreOneFile) {
  const std::string nfd = "cafe\xCC\x81.wav", nfc = "caf\xC3\xA9.wav";
  write_notes("{\"files\": {\"" + nfd + "\": {\"text\": \"stored decomposed\"}}}");
  EXPECT_EQ("stored decomposed", get(dir / nfc));
  ASSERT_TRUE(set(dir / nfc, "typed precomposed"));
  // Both spellings begin with "caf", so a count of one shows that the edit replaced the decomposed
  // entry instead of adding a second.
  EXPECT_EQ(1, hask_test::count_of(notes(), "caf"));
  EXPECT_EQ("typed precomposed", get(dir / nfd));
}

TEST_F(AnnotTest, EditsKeepUnknownMembersAndDropDuplicates) {
  write_notes(
      "{\"version\": 7, \"files\": {\"a.wav\": {\"text\": \"t\", \"color\": \"red\", \"stars\": [1,2]},"
      " \"b.wav\": \"b\", \"A.WAV\": \"dup\"}, \"tags\": {\"x\": {\"y\": null}}, \"annotations\": 1}");
  ASSERT_TRUE(set(dir / "a.wav", "edited", nullptr, "me"));
  const std::string file = notes();
  // The members the library knows come first in fixed order; "color" and "stars" follow with their
  // values unchanged.
  EXPECT_EQ("\"a.wav\": {\"text\": \"edited\", \"at\": \"T\", \"by\": \"me\", \"color\": \"red\", \"stars\": [1,2]}",
            entry_without_time(file, "a.wav"));
  // "A.WAV" names the same file as "a.wav" under the case rule, so editing one entry drops the
  // other.
  EXPECT_EQ(std::string::npos, file.find("dup"));
  EXPECT_NE(std::string::npos, file.find(",\n  \"version\": 7,\n  \"tags\": {\"x\": {\"y\": null}}\n}\n")) << file;
  EXPECT_EQ(1, hask_test::count_of(file, "\"annotations\""));
  ASSERT_TRUE(set(dir / "b.wav", ""));
  EXPECT_NE(std::string::npos, notes().find("\"tags\": {\"x\": {\"y\": null}}"));
}

TEST_F(AnnotTest, DamagedOrOddNotesFilesAreNeverOverwritten) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Cut-off JSON, valid JSON that isn't an object, and an empty file all get the same refusal. An
  // empty file is not taken for a folder without notes.
  const Case cases[] = {
      {"{\"files\": {\"a.wav\": \"x\"", "THE NOTES FILE IS NOT JSON"},
      {"[1, 2]", "THE NOTES FILE IS NOT JSON"},
      {"", "THE NOTES FILE IS NOT JSON"},
  };
  for (const Case& c : cases) {
    write_notes(c.text);
    std::string msg;
    EXPECT_FALSE(set(dir / "a.wav", "note", &msg)) << c.text;
    EXPECT_EQ(c.message, msg) << c.text;
    // After a refused edit the bytes must be unchanged, so whatever can still be rescued by hand
    // stays there.
    EXPECT_EQ(c.text, notes());
    EXPECT_EQ("", get(dir / "a.wav"));
    hask_test::write_file(dir / "b.wav", "");
    EXPECT_FALSE(corva_annot_relocate((dir / "a.wav").c_str(), (dir / "c.wav").c_str()));
    EXPECT_EQ(c.text, notes());
  }
  // A folder standing where the notes file belongs can't be read.
  TempDir other;
  ASSERT_EQ(0, mkdir((other / ".annotations").c_str(), 0700));
  std::string msg;
  EXPECT_FALSE(set(other / "a.wav", "note", &msg));
  EXPECT_EQ("COULDN'T READ THE NOTES", msg);
}

TEST_F(AnnotTest, PathsWithoutFolderAndMissingFolders) {
  std::string msg;
  // A null buffer of size 0 is allowed and asks for the length alone.
  EXPECT_EQ(0, corva_annot_get("take.wav", nullptr, 0));
  EXPECT_FALSE(set("take.wav", "x", &msg));
  EXPECT_EQ("NO FOLDER TO HOLD IT", msg);
  // The folder isn't created for the note's sake: the edit fails at the write.
  EXPECT_FALSE(set(dir / "gone/take.wav", "x", &msg));
  EXPECT_EQ("COULDN'T WRITE THE NOTES", msg);
  EXPECT_TRUE(set(dir / "gone/take.wav", "", &msg));  // nothing to remove
}

TEST_F(AnnotTest, RewriteKeepsThePermissionBits) {
  ASSERT_TRUE(set(dir / "a.wav", "one"));
  ASSERT_EQ(0, chmod((dir / ".annotations").c_str(), 0640));
  ASSERT_TRUE(set(dir / "a.wav", "two"));
  struct stat st;
  ASSERT_EQ(0, stat((dir / ".annotations").c_str(), &st));
  // The mask takes in the setuid, setgid and sticky bits too, so gaining one of them would fail as
  // well as losing a permission.
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_TRUE(hask_test::leftover_temps(dir.path()).empty());
}

TEST_F(AnnotTest, LongNotesAreCutOnWholeCharacters) {
  std::string note(4094, 'x');
  note += "\xC3\xA9\xC3\xA9";  // the first two-byte character straddles the 4095-byte limit
  ASSERT_TRUE(set(dir / "a.wav", note.c_str()));
  // The first accented character takes bytes 4095 and 4096, so a plain cut at 4095 would leave
  // half of it. The whole character goes and 4094 bytes remain.
  EXPECT_EQ(std::string(4094, 'x'), get(dir / "a.wav"));
  EXPECT_EQ(4094, corva_annot_get((dir / "a.wav").c_str(), nullptr, 0));
  ASSERT_TRUE(set(dir / "b.wav", "ab\xC3\xA9"));
  char small[4];
  // Four bytes hold three of text and the terminator. "ab" fits, but the two-byte character would
  // need a fourth, so the answer is 2: the bytes handed over, not the note's full length.
  EXPECT_EQ(2, corva_annot_get((dir / "b.wav").c_str(), small, sizeof small));
  EXPECT_STREQ("ab", small);
}

TEST_F(AnnotTest, ReadsFollowChangesMadeOutside) {
  ASSERT_TRUE(set(dir / "a.wav", "first"));
  EXPECT_EQ("first", get(dir / "a.wav"));
  // Another program replaces the file; the next look after the recheck interval sees it.
  ASSERT_TRUE(hask_test::write_file(dir / ".annotations", "{\"files\": {\"a.wav\": \"second, longer\"}}"));
  // Nothing empties the cache here, so the library must notice the change by itself; until its
  // next recheck it may still answer "first", hence the polling.
  EXPECT_TRUE(hask_test::wait_until([&] { return get(dir / "a.wav") == "second, longer"; }, 3000, 20));
  ASSERT_EQ(0, unlink((dir / ".annotations").c_str()));
  EXPECT_TRUE(hask_test::wait_until([&] { return get(dir / "a.wav").empty(); }, 3000, 20));
}

TEST_F(AnnotTest, CacheServesManyFoldersAndForgetsTheOldest) {
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (int i = 0; i < 20; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    ASSERT_TRUE(set(*dirs.back() / "f.wav", ("note " + std::to_string(i)).c_str()));
  }
  // The second round asks again for folders read long before, so an answer must be right whether
  // it comes from the cache or from a fresh read.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i) EXPECT_EQ("note " + std::to_string(i), get(*dirs[i] / "f.wav"));
}

TEST_F(AnnotTest, RenameOnlyChangingCaseKeepsOneEntry) {
  ASSERT_TRUE(set(dir / "take.wav", "keep me"));
  EXPECT_TRUE(corva_annot_relocate((dir / "take.wav").c_str(), (dir / "Take.wav").c_str()));
  const std::string file = notes();
  // "ake.wav" is found in both spellings, so a leftover "take.wav" beside the new entry would make
  // the count two.
  EXPECT_EQ(1, hask_test::count_of(file, "ake.wav"));
  EXPECT_NE(std::string::npos, file.find("\"Take.wav\": {\"text\": \"keep me\""));
  // Byte-equal names in one folder, also spelled differently, carry nothing.
  EXPECT_FALSE(corva_annot_relocate((dir / "Take.wav").c_str(), (dir / "Take.wav").c_str()));
  EXPECT_FALSE(corva_annot_relocate((dir / "Take.wav").c_str(), (dir.path() + "/./Take.wav").c_str()));
  // Carrying a note onto itself must not delete it as the old entry of a move.
  EXPECT_EQ("keep me", get(dir / "Take.wav"));
}

TEST_F(AnnotTest, MoveAndCopyCarryTheWholeEntry) {
  TempDir other;
  write_notes("{\"files\": {\"a.wav\": {\"text\": \"n\", \"at\": \"2020-01-01T00:00:00Z\", \"by\": \"z\", \"mine\": {\"k\": 1}}},"
              " \"tags\": []}");
  // The entry is compared as raw text: unlike an edit, a copy or move keeps the old time and
  // author and the unknown member "mine".
  const std::string entry = "{\"text\": \"n\", \"at\": \"2020-01-01T00:00:00Z\", \"by\": \"z\", \"mine\": {\"k\": 1}}";
  EXPECT_TRUE(corva_annot_copy((dir / "a.wav").c_str(), (other / "copy.wav").c_str()));
  EXPECT_NE(std::string::npos, hask_test::read(other / ".annotations").find("\"copy.wav\": " + entry));
  EXPECT_EQ("n", get(dir / "a.wav"));

  EXPECT_TRUE(corva_annot_relocate((dir / "a.wav").c_str(), (other / "moved.wav").c_str()));
  EXPECT_NE(std::string::npos, hask_test::read(other / ".annotations").find("\"moved.wav\": " + entry));
  EXPECT_EQ("", get(dir / "a.wav"));
  // The move took the only note, yet the source's file stays for its "tags", by the same rule as
  // removing a note.
  EXPECT_EQ("{\n  \"annotations\": 1,\n  \"files\": {},\n  \"tags\": []\n}\n", notes());
  // A rename within the folder to another name.
  EXPECT_TRUE(corva_annot_relocate((other / "moved.wav").c_str(), (other / "renamed.wav").c_str()));
  EXPECT_EQ("", get(other / "moved.wav"));
  EXPECT_EQ("n", get(other / "renamed.wav"));
  // Nothing to carry.
  EXPECT_FALSE(corva_annot_copy((dir / "none.wav").c_str(), (other / "x.wav").c_str()));
  EXPECT_FALSE(corva_annot_relocate("nofolder", (other / "x.wav").c_str()));
}

TEST(AnnotThreaded, EditsFromManyThreadsAllLand) {
  corva_annot_forget();
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&dir, t] {
      // All four threads edit the same notes file, and each edit rewrites it whole. Two edits that
      // overlapped would lose one thread's entry. The reads in between put lookups in the same
      // race; results are judged only after the join.
      for (int i = 0; i < 10; ++i) {
        const std::string p = dir / ("t" + std::to_string(t) + "_" + std::to_string(i) + ".wav");
        corva_annot_set(p.c_str(), "note", nullptr, nullptr, 0);
        char buf[16];
        corva_annot_get(p.c_str(), buf, sizeof buf);
      }
    });
  for (std::thread& th : threads) th.join();
  // Each of the 40 notes must be there with the 4 bytes of "note"; a lost one would give 0.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(4, corva_annot_get((dir / ("t" + std::to_string(t) + "_" + std::to_string(i) + ".wav")).c_str(), nullptr, 0));
  corva_annot_forget();
}
