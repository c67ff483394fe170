// Tests of the outbox records for the ingest tool: when connect is on, the exact two lines of a
// record, the session key, times from take IDs, escaping, what the manifest register reads (and
// survives), whole sessions, the ingest folder's location, and two writers of one record.
// Test threads only.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_support.h"
#include "corva_json.h"
#include "hask_connect.h"
#include "hask_log.h"
#include "test_support.h"
#include "words_support.h"

using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;
using words_test::logged_since;
using words_test::make_dirs;
using words_test::slurp_text;

namespace {

// The host name as the records are expected to carry it, worked out here separately so that whole
// lines can be compared on any machine.
std::string host() {
  char name[256] = {};
  // The buffer starts as zeros and its last byte is held back, so a name that was cut short still
  // ends. A failed call or an empty name gives the fixed fallback.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "windows";
  std::string h = name;
  // Lowers A to Z and leaves other bytes alone, whatever the locale: "PC-01" becomes "pc-01".
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return h;
}

// One entry of the manifest's take list, written as given, so a test can also list takes that have
// no file.
struct ManifestTake {
  std::string file;
  // Empty leaves the field out of the entry.
  std::string id;
  // Start and end are frame positions at the session's rate: 0 to 96000 at 48000 is 2 seconds.
  long long start;
  long long end;
  // Text, so the digits reach the manifest exactly as the test spells them. Nothing checks them
  // against start and end.
  const char* seconds;
};

// session.json in the layout the library writes.
std::string manifest(const std::vector<ManifestTake>& takes, int rate = 48000) {
  // Names go in without escaping, so they must hold no quotes or backslashes; tests that need
  // those write their manifest by hand.
  std::string text = "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": " + std::to_string(rate) +
                     ",\n  \"bit_depth\": 24,\n  \"takes\": [\n";
  for (size_t i = 0; i < takes.size(); ++i) {
    const ManifestTake& t = takes[i];
    text += "    { \"file\": \"" + t.file + "\"";
    if (!t.id.empty()) text += ", \"id\": \"" + t.id + "\"";
    // JSON allows no comma after the last entry, hence the test on the index.
    text += ", \"start\": " + std::to_string(t.start) + ", \"end\": " + std::to_string(t.end) +
            ", \"seconds\": " + t.seconds + " }" + (i + 1 < takes.size() ? "," : "") + "\n";
  }
  return text + "  ]\n}\n";
}

// A newline ends a line and doesn't start another, so "a\nb\n" gives two lines. An unfinished last
// line counts as well, so a caller that cares about the final newline has to check for it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A record's line has to parse as JSON and be an object; a bare string or number is not enough.
bool valid_json(const std::string& line) {
  CjValue v;
  return cj_parse(line.data(), line.size(), &v, nullptr, 0) && v.type == CJ_OBJECT;
}

// Gives each test its own ingest folder and session folder. The members are initialised in the
// order written and build on one another: the paths need the temporary folder, and the environment
// variable needs the finished path.
class Connect : public ::testing::Test {
 protected:
  TempDir dir;
  std::string harrow = dir / "harrow";
  std::string outbox = harrow + "/connect/outbox";
  // The last two folder names matter: records report "2026-05-01/101010" as the folder, the first
  // part as the date and the second as the name.
  std::string session = dir / "Music/hask/2026-05-01/101010";
  ScopedEnv harrow_env{"PENNFOLD_HARROW_DIR", harrow.c_str()};

  void SetUp() override {
    // This folder's presence is what turns connect on. The outbox inside it is not made here, so
    // the code under test has to create it.
    make_dirs(harrow + "/connect");
    make_dirs(session);
  }

  std::string take(const std::string& name) {
    std::string path = session + "/" + name;
    // Four bytes will do: the times in a record come from the take's ID and the manifest, not from
    // the audio.
    write_file(path, "RIFF");
    return path;
  }

  std::string record(const std::string& id) { return slurp_text(outbox + "/hask-" + id + ".jsonl"); }
};

// ---------------------------------------------------------------------------------------------
// On and off
// ---------------------------------------------------------------------------------------------

TEST_F(Connect, NothingIsWrittenWithoutTheConnectFolderAndCreatingItTurnsItOn) {
  // Undoes the fixture's folder, so the test starts with connect off.
  hask_test::remove_tree(harrow + "/connect");
  std::string path = take("hask-00000a.wav");
  EXPECT_EQ(hask_connect_on(), 0);
  EXPECT_EQ(hask_connect_take(path.c_str()), 0);
  EXPECT_FALSE(exists(harrow + "/connect"));  // never created by us
  make_dirs(harrow + "/connect");
  // The same process now gets the other answer, so the state can't be remembered from the first
  // call.
  EXPECT_EQ(hask_connect_on(), 1);
  EXPECT_EQ(hask_connect_take(path.c_str()), 1);
  EXPECT_EQ(lines_of(record("00000a")).size(), 2u);
}

TEST_F(Connect, AFileNamedConnectIsNotTheFolder) {
  hask_test::remove_tree(harrow + "/connect");
  // The path exists but is a regular file, so a mere existence check would wrongly say on.
  write_file(harrow + "/connect", "not a folder");
  EXPECT_EQ(hask_connect_on(), 0);
  EXPECT_EQ(hask_connect_take(take("hask-00000a.wav").c_str()), 0);
}

TEST_F(Connect, TakeWithoutAValidIdOrFolderGetsNoRecord) {
  EXPECT_EQ(hask_connect_take(take("no-id-here.wav").c_str()), 0);
  EXPECT_EQ(hask_connect_take(take("hask-123456.wav").c_str()), 0);  // digits only: not an ID
  // The ID is valid, but a bare file name has no folder to name the session after.
  EXPECT_EQ(hask_connect_take("hask-00000a.wav"), 0);
  EXPECT_EQ(hask_connect_take(nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// The record's two lines
// ---------------------------------------------------------------------------------------------

TEST_F(Connect, RecordHoldsTheSessionAndTheTakeWithoutWordsThenWithThem) {
  // The record asked for is the second take's, so the session's key and start time (from the first
  // take) can be told from the take's own. The total is 2.000 + 1.000 = 3.000 seconds; the 4000
  // frames between the takes don't count.
  write_file(session + "/session.json",
             manifest({{"hask-00000a.wav", "00000a", 0, 96000, "2.000"},
                       {"hask-00000b.wav", "00000b", 100000, 148000, "1.000"}}));
  std::string path = take("hask-00000b.wav");
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  std::string h = host();
  std::string session_line =
      "{\"recordType\": \"hask.session\", \"fingerprint\": \"hask.session/" + h + "/00000a\", \"ingestedFrom\": \"" + h +
      "\", \"payload\": {\"app\": \"hask\", \"host\": \"" + h +
      "\", \"key\": \"00000a\", \"name\": \"101010\", \"folder\": \"2026-05-01/101010\", \"date\": \"2026-05-01\", "
      "\"started\": \"2026-01-01T00:00:10Z\", \"takes\": 2, \"seconds\": 3.000, \"sampleRate\": 48000}}";
  // Stops just before the value of "text", so the same head serves for the record with and without
  // words.
  std::string take_head =
      "{\"recordType\": \"hask.take\", \"fingerprint\": \"hask.take/" + h + "/00000b\", \"ingestedFrom\": \"" + h +
      "\", \"payload\": {\"app\": \"hask\", \"host\": \"" + h +
      "\", \"id\": \"00000b\", \"file\": \"hask-00000b.wav\", \"session\": {\"key\": \"00000a\", \"name\": \"101010\", "
      "\"folder\": \"2026-05-01/101010\"}, \"recordedAt\": \"2026-01-01T00:00:11Z\", \"seconds\": 1.000, \"start\": "
      "100000, \"end\": 148000, \"sampleRate\": 48000, \"text\": ";
  // The whole file is compared, so the order of the fields, the spacing and the final newline are
  // fixed too.
  EXPECT_EQ(record("00000b"), session_line + "\n" + take_head + "null}}\n");

  // The words file is named after the ID alone, without the "hask-" of the audio file.
  write_file(session + "/00000b.txt", "now with words");
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  // The second call replaces the record. Had it been added to the file, there would be four lines.
  EXPECT_EQ(record("00000b"), session_line + "\n" + take_head + "\"now with words\"}}\n");
  for (const std::string& line : lines_of(record("00000b"))) EXPECT_TRUE(valid_json(line)) << line;
}

TEST_F(Connect, NumbersKeepTheirPointInACommaLocale) {
  // In such a locale printf writes 1.25 as "1,250", which would break the JSON.
  locale_t comma = core_test::comma_locale(dir.path());
  if (comma == (locale_t)0) GTEST_SKIP() << "no comma locale can be built here";
  write_file(session + "/session.json", manifest({{"hask-00000a.wav", "00000a", 0, 60000, "1.250"}}));
  {
    // The inner block ends the thread's use of the locale before it is freed; freeing a locale
    // still in use is undefined.
    core_test::ThreadLocale use(comma);
    ASSERT_EQ(hask_connect_take(take("hask-00000a.wav").c_str()), 1);
  }
  freelocale(comma);
  std::string text = record("00000a");
  // The sample rate follows the seconds in the session's line and "start" follows them in the
  // take's, so the two searches cover one line each.
  EXPECT_NE(text.find("\"seconds\": 1.250, \"sampleRate\": 48000}}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"seconds\": 1.250, \"start\": 0, \"end\": 60000,"), std::string::npos) << text;
}

TEST_F(Connect, TakeMissingFromTheManifestHasNoTimesAndAnEmptyRegisterGivesZeros) {
  // No session.json is written here, so the register is empty, yet the take still gets its record.
  std::string path = take("hask-00000c.wav");
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  std::vector<std::string> lines = lines_of(record("00000c"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"key\": \"00000c\""), std::string::npos);  // no first take: its own ID
  EXPECT_NE(lines[0].find("\"takes\": 0, \"seconds\": 0.000, \"sampleRate\": 0}}"), std::string::npos);
  // The sample rate comes straight after the time, which shows that seconds, start and end are
  // left out, not written as zeros. The time remains because it comes from the ID.
  EXPECT_NE(lines[1].find("\"recordedAt\": \"2026-01-01T00:00:12Z\", \"sampleRate\": 0, \"text\": null}}"),
            std::string::npos)
      << lines[1];
}

TEST_F(Connect, SessionKeyFollowsTheFirstTakeOfTheManifest) {
  auto key_of = [&](const std::string& id) {
    std::string line = lines_of(record(id))[0];
    size_t at = line.find("\"key\": \"");
    return at == std::string::npos ? std::string() : line.substr(at + 8, 6);
  };
  write_file(session + "/session.json", manifest({{"hask-00000a.wav", "00000a", 0, 10, "0.000"},
                                                  {"hask-00000b.wav", "00000b", 10, 20, "0.000"},
                                                  {"hask-00000c.wav", "00000c", 20, 30, "0.000"}}));
  for (const char* id : {"00000b", "00000c"}) {
    ASSERT_EQ(hask_connect_take(take(std::string("hask-") + id + ".wav").c_str()), 1);
    EXPECT_EQ(key_of(id), "00000a");
  }
  // The first take deleted from the manifest: later records carry the new first take's ID.
  write_file(session + "/session.json", manifest({{"hask-00000b.wav", "00000b", 10, 20, "0.000"},
                                                  {"hask-00000c.wav", "00000c", 20, 30, "0.000"}}));
  // The audio file is there from the loop above, so the path is enough. The record is written anew
  // from the changed manifest.
  ASSERT_EQ(hask_connect_take((session + "/hask-00000c.wav").c_str()), 1);
  EXPECT_EQ(key_of("00000c"), "00000b");
  // The start time moves with the key: 00000b stands for 11 seconds, where 00000a gave 10.
  EXPECT_NE(record("00000c").find("\"started\": \"2026-01-01T00:00:11Z\""), std::string::npos);
  // A first take without a valid ID: each take is its own key.
  write_file(session + "/session.json", manifest({{"odd.wav", "", 0, 10, "0.000"},
                                                  {"hask-00000c.wav", "00000c", 20, 30, "0.000"}}));
  ASSERT_EQ(hask_connect_take((session + "/hask-00000c.wav").c_str()), 1);
  // The entry without an ID is not skipped in favour of the next listed one. That happens to be
  // 00000c here too, so the answer is the same either way.
  EXPECT_EQ(key_of("00000c"), "00000c");
}

TEST_F(Connect, WordsAndNamesAreEscaped) {
  // A quote, a backslash and a tab, which are legal in folder names here but must be escaped in
  // JSON.
  std::string odd = dir / "Music/hask/day \"x\"/ses\\sion\t1";
  make_dirs(odd);
  std::string path = odd + "/hask-00000a.wav";
  write_file(path, "RIFF");
  write_file(odd + "/00000a.txt", std::string("say \"hi\" \\ now\nthen\x01\x1f end"));
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  std::string text = record("00000a");
  EXPECT_NE(text.find("\"text\": \"say \\\"hi\\\" \\\\ now\\nthen\\u0001\\u001f end\"}}"), std::string::npos) << text;
  // The date is the parent folder's name taken as it stands, even when it is no date.
  EXPECT_NE(text.find("\"name\": \"ses\\\\sion\\t1\", \"folder\": \"day \\\"x\\\"/ses\\\\sion\\t1\", \"date\": "
                      "\"day \\\"x\\\"\""),
            std::string::npos)
      << text;
  for (const std::string& line : lines_of(text)) EXPECT_TRUE(valid_json(line)) << line;
}

// A transcriber may hand back bytes that are not UTF-8; the record stays a JSON text a reader
// takes, with U+FFFD where they stood.
TEST_F(Connect, WordsThatAreNotUtf8StillGiveAReadableRecord) {
  std::string path = take("hask-00000a.wav");
  write_file(session + "/00000a.txt", std::string("caf\xc3\xa9 \xff\xfe ok \xe2\x82"));
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  std::string text = record("00000a");
  // The bytes FF and FE give one replacement each, while the two-byte start of an unfinished
  // character at the end gives one in total. The valid two-byte letter passes through unchanged.
  EXPECT_NE(text.find("\"text\": \"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd ok \xef\xbf\xbd\"}}"), std::string::npos) << text;
  for (const std::string& line : lines_of(text)) EXPECT_TRUE(valid_json(line)) << line;
}

TEST_F(Connect, WordsAreCutAtOneMebibyteOnACharacterBoundary) {
  // The two-byte letter has its first byte just inside the limit and its second just outside.
  // Cutting at the limit would leave half a character, so the text must end one byte sooner,
  // without the letter.
  std::string words = std::string(kConnectWordsMaxBytes - 1, 'a') + "\xc3\xa9" + "tail";
  write_file(session + "/00000a.txt", words);
  ASSERT_EQ(hask_connect_take(take("hask-00000a.wav").c_str()), 1);
  std::string text = record("00000a");
  std::string expected = "\"text\": \"" + std::string(kConnectWordsMaxBytes - 1, 'a') + "\"}}\n";
  // Compares the end of the record, where the words are. The size check keeps the subtraction from
  // wrapping round when the record is shorter than expected.
  EXPECT_EQ(text.size() > expected.size() ? text.substr(text.size() - expected.size()) : text, expected);
}

// An ID reads as a base-36 count of seconds from the start of 2026 in UTC: "0000a0" is 10 x 36 =
// 360 seconds, or six minutes past midnight. "zzzzzz" is 2,176,782,335, more than a signed 32-bit
// number holds, so the sum needs a wider type.
struct TimeCase {
  const char* id;
  const char* utc;
};

class ConnectTimes : public Connect, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ConnectTimes, TakeIdGivesTheRecordingTime) {
  // No manifest is written, so the time can't have come from anywhere but the ID.
  ASSERT_EQ(hask_connect_take(take(std::string("hask-") + GetParam().id + ".wav").c_str()), 1);
  EXPECT_NE(record(GetParam().id).find(std::string("\"recordedAt\": \"") + GetParam().utc + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ids, ConnectTimes,
                         ::testing::Values(TimeCase{"00000a", "2026-01-01T00:00:10Z"},
                                           TimeCase{"0000a0", "2026-01-01T00:06:00Z"},
                                           TimeCase{"a00000", "2045-02-28T09:36:00Z"},
                                           TimeCase{"zzzzzz", "2094-12-24T05:45:35Z"}));

// ---------------------------------------------------------------------------------------------
// Reading the manifest
// ---------------------------------------------------------------------------------------------

TEST_F(Connect, DamagedOrOddTakeObjectsCostOnlyThemselves) {
  // Take b has a value that is no JSON, and take e lacks its file name. Take c is odd but valid:
  // its name holds braces and escaped quotes, and it has a nested object, so finding the end of an
  // entry by counting braces alone would go wrong.
  write_file(session + "/session.json",
             "{\n  \"sample_rate\": 44100,\n  \"takes\": [\n"
             "    { \"file\": \"hask-00000a.wav\", \"id\": \"00000a\", \"start\": 0, \"end\": 44100, \"seconds\": 1.000 },\n"
             "    { \"file\": \"hask-00000b.wav\", \"id\": \"00000b\", \"start\": 1, \"end\": oops },\n"
             "    { \"id\": \"00000e\", \"start\": 0, \"end\": 1, \"seconds\": 0.500 },\n"
             "    { \"file\": \"br}ace {\\\"q\\\"}-00000c.wav\", \"id\": \"00000c\", \"start\": 50000, \"end\": 94100, "
             "\"seconds\": 1.000, \"recorded_at\": {\"utc\": \"x\"} },\n"
             "    { \"file\": \"hask-00000d.wav\", \"id\": \"00000d\", \"start\": 100000, \"end\": 144100, \"seconds\": 1.000 }\n"
             "  ]\n}\n");
  // The name as it is on disk; the manifest holds it with its quotes escaped, so the two match
  // only after unescaping.
  std::string odd = session + "/br}ace {\"q\"}-00000c.wav";
  write_file(odd, "RIFF");
  ASSERT_EQ(hask_connect_take(odd.c_str()), 1);
  std::string text = record("00000c");
  // Three readable takes with a file: the damaged one and the one without a file are left out.
  EXPECT_NE(text.find("\"takes\": 3, \"seconds\": 3.000, \"sampleRate\": 44100}}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"file\": \"br}ace {\\\"q\\\"}-00000c.wav\""), std::string::npos) << text;
  // Having start and end here shows that the take was matched to its entry; an unmatched take has
  // neither.
  EXPECT_NE(text.find("\"seconds\": 1.000, \"start\": 50000, \"end\": 94100,"), std::string::npos) << text;
  ASSERT_EQ(hask_connect_take(take("hask-00000d.wav").c_str()), 1);
  // This entry comes after the damaged ones, so reading must go on past them and not stop at the
  // first.
  EXPECT_NE(record("00000d").find("\"start\": 100000, \"end\": 144100,"), std::string::npos);
}

TEST_F(Connect, TruncatedOrForeignManifestsGiveAnEmptyRegister) {
  // In turn: an empty file, one cut off inside its first take, plain text, and valid JSON whose
  // top level is an array. The cut one names the very take being recorded, and still counts for
  // nothing.
  for (const char* text : {"", "{\"takes\": [ { \"file\": \"hask-00000a.wav\", \"id\": \"00000a\"", "not json at all",
                           "[1, 2, 3]"}) {
    write_file(session + "/session.json", text);
    // A bad manifest costs the record its session figures, not its existence, so the call still
    // reports success.
    ASSERT_EQ(hask_connect_take(take("hask-00000a.wav").c_str()), 1) << text;
    EXPECT_NE(record("00000a").find("\"takes\": 0, \"seconds\": 0.000, \"sampleRate\": 0}}"), std::string::npos)
        << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole sessions
// ---------------------------------------------------------------------------------------------

TEST_F(Connect, SessionWritesEveryListedTakeWhoseFileExists) {
  // Four takes are listed and two qualify: b has no file, and d's name leads out of the session
  // folder.
  write_file(session + "/session.json", manifest({{"hask-00000a.wav", "00000a", 0, 10, "0.000"},
                                                  {"hask-00000b.wav", "00000b", 10, 20, "0.000"},
                                                  {"hask-00000c.wav", "00000c", 20, 30, "0.000"},
                                                  {"../escape-00000d.wav", "00000d", 30, 40, "0.000"}}));
  take("hask-00000a.wav");
  take("hask-00000c.wav");
  // Puts a real file where d's name leads, so d is left out because of its name and not because
  // the file is missing.
  write_file(dir / "Music/hask/2026-05-01/escape-00000d.wav", "RIFF");
  int32_t from = hask_log_total();
  // The closing slash is given on purpose: the folder is still read, and the log line names it
  // without the slash.
  EXPECT_EQ(hask_connect_session((session + "/").c_str()), 2);
  EXPECT_TRUE(logged_since(from, "connect: 2 takes from " + session));
  EXPECT_TRUE(exists(outbox + "/hask-00000a.jsonl"));
  EXPECT_FALSE(exists(outbox + "/hask-00000b.jsonl"));
  EXPECT_TRUE(exists(outbox + "/hask-00000c.jsonl"));
  EXPECT_FALSE(exists(outbox + "/hask-00000d.jsonl"));
  // The count in a record is that of the manifest's entries, four, not of the two records written.
  EXPECT_NE(record("00000c").find("\"takes\": 4,"), std::string::npos);
}

// Two ways to get 0: first no manifest, then a listed take with its file but with connect off.
TEST_F(Connect, SessionWithNothingToWriteLogsNothing) {
  // Taken before the call, so the search below covers just the lines logged after it.
  int32_t from = hask_log_total();
  EXPECT_EQ(hask_connect_session(session.c_str()), 0);
  EXPECT_FALSE(logged_since(from, "connect:"));
  hask_test::remove_tree(harrow + "/connect");
  write_file(session + "/session.json", manifest({{"hask-00000a.wav", "00000a", 0, 10, "0.000"}}));
  take("hask-00000a.wav");
  EXPECT_EQ(hask_connect_session(session.c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// The ingest tool's folder and escaping
// ---------------------------------------------------------------------------------------------

struct HarrowCase {
  const char* name;
  const char* own;    // PENNFOLD_HARROW_DIR; null unset
  const char* local;  // LOCALAPPDATA; null unset
  int found;
  // The text left in the buffer; empty when no folder is found.
  const char* folder;
};

// Makes the test framework print a case by its name instead of dumping its bytes.
void PrintTo(const HarrowCase& c, std::ostream* os) { *os << c.name; }

class ConnectFolder : public ::testing::TestWithParam<HarrowCase> {};

TEST_P(ConnectFolder, ComesFromItsOwnVariableElseUnderLocalAppData) {
  const HarrowCase& c = GetParam();
  // 1024 characters with the slash. The output buffer below holds 2048, so it is not the buffer's
  // size that makes this value too long.
  std::string long_text = "/" + std::string(1023, 'l');
  // Stands in the long text for the word "LONG" in the table. A null passes through and means the
  // variable is unset. The pointer is good for as long as long_text lives, which is the whole
  // test.
  auto value = [&](const char* v) { return v && std::string(v) == "LONG" ? long_text.c_str() : v; };
  ScopedEnv own("PENNFOLD_HARROW_DIR", value(c.own));
  ScopedEnv local("LOCALAPPDATA", value(c.local));
  // Starts with text in it, so the cases that expect an empty string show that the buffer is
  // cleared on failure.
  char out[2048] = "junk";
  EXPECT_EQ(hask_connect_harrow_dir(out, sizeof out), c.found);
  EXPECT_STREQ(out, c.folder);
}

// An empty or overlong own variable counts as if it were unset and the local one is tried. That
// one has nothing behind it, so when it is too long the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    Sources, ConnectFolder,
    ::testing::Values(HarrowCase{"Own", "/data/harrow", "/local", 1, "/data/harrow"},
                      HarrowCase{"EmptyOwnFallsBack", "", "/local", 1, "/local/PennFold/harrow"},
                      HarrowCase{"OnlyLocal", nullptr, "/local", 1, "/local/PennFold/harrow"},
                      HarrowCase{"TooLongOwnFallsBack", "LONG", "/local", 1, "/local/PennFold/harrow"},
                      HarrowCase{"TooLongLocal", nullptr, "LONG", 0, ""},
                      HarrowCase{"Neither", nullptr, nullptr, 0, ""}),
    [](const ::testing::TestParamInfo<HarrowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Two writers of one record
// ---------------------------------------------------------------------------------------------

class ConnectThreaded : public Connect {};

// The danger is a writer that looks for the words before they exist and writes its record after
// the other has saved them, putting null back over the words. A third thread keeps reading, to
// catch a record that is half written.
TEST_F(ConnectThreaded, ReadersSeeWholeRecordsAndTheWordsAreNeverLostToALaterWriter) {
  write_file(session + "/session.json", manifest({{"hask-00000a.wav", "00000a", 0, 10, "0.000"}}));
  std::string path = take("hask-00000a.wav");
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string text;
      // Before the first record is written there is no file to read; that is not a torn record.
      if (!hask_test::read_file(outbox + "/hask-00000a.jsonl", &text)) continue;
      // The line count is tested first: empty text has no lines, so back() is never called on it.
      if (lines_of(text).size() != 2 || text.back() != '\n') torn.fetch_add(1);
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Takes the words away again, so each round starts with none to find and the race can happen
    // afresh.
    unlink((session + "/00000a.txt").c_str());
    std::thread take_written([&] {
      for (int i = 0; i < 5; ++i) hask_connect_take(path.c_str());
    });
    std::thread words_heard([&] {
      // The words are on disk before this thread writes its record, so its own record can carry
      // them. What the test is after is whether the other thread's last write keeps them.
      write_file(session + "/00000a.txt", "heard");
      hask_connect_take(path.c_str());
    });
    take_written.join();
    words_heard.join();
    // Checked once both writers are done: whichever came last, the words must be there.
    ASSERT_NE(record("00000a").find("\"text\": \"heard\"}}\n"), std::string::npos) << "round " << round;
  }
  // The reader loops until told to stop, and must be joined before its count is final.
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // No temporary file may be left in the outbox after the many competing writes.
  EXPECT_TRUE(hask_test::leftover_temps(outbox).empty());
}

}  // namespace
