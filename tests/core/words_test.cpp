// Tests of the transcriber queue: the files one heard take leaves (sidecar, transcript line, ingest
// rail, outbox record), how the command is split and the take's path handed over, what the
// transcriber's output decodes to, every failure text, the queue's rules and limits, the status
// file and the sidecar reader. A shell script stands in for the transcriber. Test threads only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_thread.h"
#include "core_support.h"
#include "hask_connect.h"
#include "hask_words.h"
#include "hask_log.h"
#include "test_support.h"
#include "words_support.h"

using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;
using words_test::logged_since;
using words_test::make_dirs;
using words_test::mask_stamps;
using words_test::recorded_runs;
using words_test::slurp_text;
using words_test::wait_for;

namespace {

// Quotes a text for the transcriber command (double quotes; $ ` " \ escaped).
std::string q(const std::string& text) {
  // Keeps a temp folder or fixture path one argument even when it holds blanks or shell
  // characters. For example, a"b$c becomes "a\"b\$c", outer quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '$' || c == '`' || c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A library folder with one session, a rail under a private ingest folder, and the stand-in
// transcriber's control folder.
class Words : public ::testing::Test {
 protected:
  // Fields are built in this order and destroyed in reverse, so the folder has to come first: the
  // paths below are derived from it, and it is removed after the record and the environment
  // setting are gone.
  TempDir dir;
  std::string harrow = dir / "harrow";
  std::string rail = harrow + "/hask";
  std::string ctl = dir / "ctl";
  std::string session = dir / "Music/hask/2026-05-01/101010";
  // Set before the test body runs, while the environment is read through start() later. A test can
  // therefore override it with a ScopedEnv of its own, as long as that comes before start().
  ScopedEnv harrow_env{"PENNFOLD_HARROW_DIR", harrow.c_str()};
  // On the heap rather than a plain member, because TearDown may have to hand the record on
  // instead of destroying it with the fixture.
  std::unique_ptr<HaskWords> words = std::make_unique<HaskWords>();
  // Tells TearDown whether hask_words_init ran. Without it there is no worker to wait for and the
  // record is freed in the usual way.
  bool started = false;

  void SetUp() override {
    make_dirs(ctl);
    make_dirs(session);
  }

  void TearDown() override {
    if (!started) return;
    // A test may end early with the hold file still there. The take being heard would then stay
    // pending and the wait below would run its full 20 s, so the file goes first.
    unlink((ctl + "/hold").c_str());
    EXPECT_TRUE(wait_for([&] { return hask_words_pending(words.get()) == 0; }));
    hask_words_shutdown(words.get());
    // release() gives up ownership without deleting, so the unique_ptr does not free memory the
    // worker may still touch.
    words_test::retire(words.release());
  }

  // The stand-in transcriber with the given arguments after its control folder.
  std::string command(const std::string& tail = "\"{wav}\" --json") {
    return "sh " + q(words_test::fixture("fake_transcriber.sh")) + " " + q(ctl) + " " + tail;
  }

  // An empty command makes init look for the default one, and on = 0 starts with words off.
  // Whatever init should find, such as a source.json or an environment setting, has to be in place
  // before this call.
  void start(const std::string& cmd, int on = 1) {
    hask_words_init(words.get(), cmd.c_str(), on);
    started = true;
  }

  std::string take(const std::string& name, const std::string& folder = "") {
    std::string f = folder.empty() ? session : folder;
    make_dirs(f);
    std::string path = f + "/" + name;
    write_file(path, "RIFF");
    return path;
  }

  void answer(const std::string& json) { write_file(ctl + "/out", json); }

  // The count runs from the start of the record and includes failed takes, so a second batch asks
  // for the new total, not for 1 again. Pending must be zero as well, so no take is waiting or
  // being heard on return.
  bool heard(uint64_t done) {
    return wait_for([&] { return words->done.load() >= done && hask_words_pending(words.get()) == 0; });
  }

  // The worker writes this text on its own thread, so it is copied under the lock and the caller
  // gets a string that no longer depends on the record.
  std::string last_error() {
    pthread_mutex_lock(&words->lock);
    std::string e = words->last_error;
    pthread_mutex_unlock(&words->lock);
    return e;
  }

  std::vector<std::vector<std::string>> runs() { return recorded_runs(ctl + "/args"); }

  // The worker rewrites status.json just after counting a take done, so it is waited for.
  ::testing::AssertionResult status_is(const std::string& expected) {
    // Assigned on each poll inside the condition, so a timeout reports the last content read and
    // not just that the wait failed.
    std::string seen;
    if (wait_for([&] { return (seen = mask_stamps(slurp_text(rail + "/status.json"))) == expected; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status.json:\n" << seen;
  }
  ::testing::AssertionResult status_holds(const std::string& part) {
    // For checks made in the middle of a batch or on one member, where the rest of the file is of
    // no interest. The stamps are masked here too.
    std::string seen;
    if (wait_for([&] { return (seen = mask_stamps(slurp_text(rail + "/status.json"))).find(part) != std::string::npos; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status.json:\n" << seen;
  }
};

// ---------------------------------------------------------------------------------------------
// One take heard: every file it leaves
// ---------------------------------------------------------------------------------------------

TEST_F(Words, HeardTakeLeavesSidecarTranscriptRailAndOutboxRecord) {
  // The outbox record read below lies under this folder, which no other test here makes.
  make_dirs(harrow + "/connect");
  // The blanks at both ends and the line end inside fold to "hello world". That is 11 bytes, the
  // size expected in the index line, and 2.5 comes back as "took".
  answer("{\"text\": \"  hello\n world  \", \"duration\": 2.5}\n");
  start(command());
  std::string path = take("hask-00000a.wav");
  // The session road writes the record as soon as the take is on disk, before it has words.
  ASSERT_EQ(hask_connect_take(path.c_str()), 1);
  std::string record = harrow + "/connect/outbox/hask-00000a.jsonl";
  // The closing braces and line end are part of the match, so the text has to be the record's last
  // member.
  EXPECT_NE(slurp_text(record).find("\"text\": null}}\n"), std::string::npos);

  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));

  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "hello world");
  EXPECT_EQ(mask_stamps(slurp_text(session + "/transcript.jsonl")),
            "{\"ts\": \"TS\", \"file\": \"hask-00000a.wav\", \"id\": \"00000a\", \"took\": 2.5, \"text\": \"hello world\"}\n");
  EXPECT_EQ(slurp_text(rail + "/inbox/2026-05-01-00000a.txt"), "hello world");
  EXPECT_EQ(mask_stamps(slurp_text(rail + "/index.jsonl")),
            "{\"ts\": \"TS\", \"dir\": \"in\", \"file\": \"2026-05-01-00000a.txt\", \"size\": 11, \"wav\": \"" + path +
                "\", \"take\": \"hask-00000a.wav\", \"id\": \"00000a\"}\n");
  // The same file as before, now with the words where null stood.
  EXPECT_NE(slurp_text(record).find("\"text\": \"hello world\"}}\n"), std::string::npos);
  EXPECT_TRUE(status_is("{\n  \"state\": \"UP TO DATE\",\n  \"direction\": \"in\",\n  \"file\": \"hask-00000a.wav\",\n"
                        "  \"counts\": { \"pending\": 0, \"heard\": 1, \"failed\": 0 },\n  \"ts\": \"TS\"\n}\n"));
  EXPECT_EQ(words->heard.load(), 1u);
  EXPECT_EQ(words->failed.load(), 0u);

  // The path arrives as a single argument with the placeholder's quotes gone.
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<std::string>{path, "--json"}));
  EXPECT_EQ(slurp_text(ctl + "/encoding"), "utf-8");
}

TEST_F(Words, RailIsPreparedAtStartWithSourceDescriptionAndStatus) {
  start(command());
  // No take is queued and nothing is waited for, so these folders and both files must be complete
  // by the time init returns.
  for (const char* sub : {"/inbox", "/outbox", "/sent"}) {
    struct stat st;
    EXPECT_TRUE(stat((rail + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << sub;
  }
  EXPECT_EQ(slurp_text(rail + "/source.json"),
            "{\n"
            "  \"name\": \"hask\",\n"
            "  \"title\": \"HASK\",\n"
            "  \"description\": \"What is said into hask, as words. Each take hask seals is transcribed on this PC and "
            "lands in inbox/; the wav stays in Music\\\\hask.\",\n"
            "  \"direction\": \"in\",\n"
            "  \"ops\": [\n"
            "    { \"name\": \"latest\", \"description\": \"The newest words: inbox/*.txt, newest first; index.jsonl "
            "names the wav each came from.\", \"params\": {}, \"changes\": \"nothing\", \"destructive\": false }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(mask_stamps(slurp_text(rail + "/status.json")),
            "{\n  \"state\": \"UP TO DATE\",\n  \"direction\": \"in\",\n  \"file\": \"\",\n"
            "  \"counts\": { \"pending\": 0, \"heard\": 0, \"failed\": 0 },\n  \"ts\": \"TS\"\n}\n");
}

TEST_F(Words, ExistingSourceDescriptionIsKept) {
  // Written before start(), since init creates the description when there is none. The comparison
  // is of the whole file, so even a reformatting would show.
  make_dirs(rail);
  write_file(rail + "/source.json", "{\"name\": \"edited by the ingest tool\"}\n");
  start(command());
  EXPECT_EQ(slurp_text(rail + "/source.json"), "{\"name\": \"edited by the ingest tool\"}\n");
}

TEST_F(Words, EmptyWordsWriteSidecarAndTranscriptButNothingInTheInbox) {
  // Blank text still counts as heard, unlike a null text, which fails with NO WORDS CAME BACK. It
  // folds to nothing, so there is a result to record but no words to deliver to the inbox.
  answer("{\"text\": \"   \"}");
  start(command());
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  // Checked apart from the content, because an empty string alone would say little about whether
  // the file is there.
  EXPECT_TRUE(exists(session + "/00000a.txt"));
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "");
  // The answer has no duration, so "took" is written as 0.0 rather than left out.
  EXPECT_EQ(mask_stamps(slurp_text(session + "/transcript.jsonl")),
            "{\"ts\": \"TS\", \"file\": \"hask-00000a.wav\", \"id\": \"00000a\", \"took\": 0.0, \"text\": \"\"}\n");
  EXPECT_FALSE(exists(rail + "/inbox/2026-05-01-00000a.txt"));
  EXPECT_FALSE(exists(rail + "/index.jsonl"));
  EXPECT_EQ(words->heard.load(), 1u);
}

TEST_F(Words, WithoutAnIngestFolderOnlyTheSessionFilesAreWritten) {
  // Both variables have to go, and before start(): with the first alone unset, an ingest folder
  // could still be found through the second.
  ScopedEnv no_own("PENNFOLD_HARROW_DIR", nullptr);
  ScopedEnv no_local("LOCALAPPDATA", nullptr);
  answer("{\"text\": \"quiet\"}");
  start(command());
  EXPECT_EQ(words->rail[0], '\0');
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "quiet");
  // The fixture names this folder without making it, so its absence shows that nothing was written
  // on the rail.
  EXPECT_FALSE(exists(harrow));
}

TEST_F(Words, TranscriptLinesAreAppendedAndTakesWithoutIdLeaveTheMemberOut) {
  // An answer file named after the take comes before the common one, which lets two takes in one
  // test say different things.
  write_file(ctl + "/out-first-00000a.wav", "{\"text\": \"one\", \"duration\": 1.25}");
  write_file(ctl + "/out-second.wav", "{\"text\": \"two\", \"duration\": 12}");
  start(command());
  hask_words_queue(words.get(), take("first-00000a.wav").c_str());
  hask_words_queue(words.get(), take("second.wav").c_str());
  ASSERT_TRUE(heard(2));
  // Without an ID the sidecar is the take's own name with ".txt".
  EXPECT_EQ(slurp_text(session + "/second.txt"), "two");
  // Durations have one decimal. 1.25 is exact in binary and lies halfway, so it rounds to the even
  // digit and gives 1.2, not 1.3; 12 becomes 12.0. Lines stand in the order the takes were queued.
  EXPECT_EQ(mask_stamps(slurp_text(session + "/transcript.jsonl")),
            "{\"ts\": \"TS\", \"file\": \"first-00000a.wav\", \"id\": \"00000a\", \"took\": 1.2, \"text\": \"one\"}\n"
            "{\"ts\": \"TS\", \"file\": \"second.wav\", \"took\": 12.0, \"text\": \"two\"}\n");
}

TEST_F(Words, NumbersAreWrittenWithAPointInACommaLocale) {
  locale_t comma = core_test::comma_locale(dir.path());
  if (comma == (locale_t)0) GTEST_SKIP() << "no comma locale can be built here";
  answer("{\"text\": \"x\", \"duration\": 3.5}");
  start(command());
  {
    // The inner scope puts the old locale back before freelocale below, because a locale must not
    // be freed while a thread still uses it.
    core_test::ThreadLocale use(comma);
    hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
    ASSERT_TRUE(heard(1));
  }
  freelocale(comma);
  // The comma after 3.5 belongs to the match: it shows the number ends there. A decimal comma
  // would give 3,5 and break the JSON line.
  EXPECT_NE(slurp_text(session + "/transcript.jsonl").find("\"took\": 3.5,"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The take's path reaches the program whole; how the command is split
// ---------------------------------------------------------------------------------------------

TEST_F(Words, PathWithBlanksQuotesAndBackslashesArrivesAsOneArgument) {
  answer("{\"text\": \"odd place\"}");
  start(command());
  // The folder name holds a blank, an apostrophe, double quotes, a dollar word and one backslash.
  // A path pasted into the command before splitting would be cut or changed at one of these.
  std::string folder = dir / "Music/hask/2026-05-01/it's a \"quoted\" $HOME take\\ dir";
  // The blank before the dash does not matter: the ID is still 00000a, as the sidecar's name shows
  // below.
  std::string path = take("my take -00000a.wav", folder);
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<std::string>{path, "--json"}));
  EXPECT_EQ(slurp_text(folder + "/00000a.txt"), "odd place");
  // Escaped in the JSON lines, so they stay readable.
  EXPECT_NE(slurp_text(rail + "/index.jsonl").find("it's a \\\"quoted\\\" $HOME take\\\\ dir/my take -00000a.wav"),
            std::string::npos);
}

// One way to write the command and the arguments the program must receive for it. The take's path
// is unknown until the test has a folder, hence the PATH marker in the expected list.
struct SplitCase {
  const char* name;
  const char* tail;  // the command after the control folder; PATH stands for the take's path
  std::vector<std::string> args;
};

// GoogleTest finds this overload by the argument's type and shows the case name in messages;
// otherwise it would print the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class WordsCommand : public Words, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(WordsCommand, IsSplitOnceAndOnlyTheFirstPlaceholderTakesThePath) {
  answer("{\"text\": \"x\"}");
  start(command(GetParam().tail));
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  std::vector<std::string> want;
  // A copy, since the marker is replaced in place and the parameter is const.
  for (std::string a : GetParam().args) {
    size_t at = a.find("PATH");
    // The marker may be part of an argument: "--input=PATH" turns into "--input=" followed by the
    // path. Arguments without it are compared as written.
    if (at != std::string::npos) a.replace(at, 4, path);
    want.push_back(a);
  }
  auto r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], want);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WordsCommand,
    ::testing::Values(SplitCase{"DoubleQuoted", "\"{wav}\" --json", {"PATH", "--json"}},
                      SplitCase{"Bare", "{wav}", {"PATH"}},
                      SplitCase{"SingleQuoted", "'{wav}' -l en", {"PATH", "-l", "en"}},
                      SplitCase{"InsideAnOption", "--input={wav}", {"--input=PATH"}},
                      SplitCase{"TwoPlaceholders", "{wav} {wav}", {"PATH", "{wav}"}},
                      SplitCase{"QuotingOfOtherArguments",
                                "\"a b\" 'c \"d\"' e\\ f \"g\\\"h\\\\i\" '$x' {wav}",
                                {"a b", "c \"d\"", "e f", "g\"h\\i", "$x", "PATH"}},
                      SplitCase{"ExtraBlanks", "  {wav}\t --json  ", {"PATH", "--json"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(Words, DefaultCommandRunsTheFamilyScriptFromAHomeWithAwkwardCharacters) {
  if (!hask_test::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  // Contains each character q() has to escape, plus blanks, so an escape missed in the default
  // command would give a wrong script path.
  std::string home = dir / "home of \"me\" $USER`x`\\";
  std::string script_dir = home + "/repos/veskar-utils/python";
  make_dirs(script_dir);
  std::string script = script_dir + "/veskar_transcribe.py";
  // The words echo the file name, the flag and the output encoding, so one sidecar comparison
  // proves that all three reached the script.
  write_file(script,
             "import json, os, sys\n"
             "print(json.dumps({'text': 'heard ' + os.path.basename(sys.argv[1]) + ' ' + sys.argv[2] + ' ' +\n"
             "                  os.environ.get('PYTHONIOENCODING', 'unset'), 'duration': 0.75}))\n");
  ScopedEnv profile("USERPROFILE", home.c_str());
  char cmd[kWordsCommandBytes];
  hask_words_default_cmd(cmd, sizeof cmd);
  EXPECT_EQ(std::string(cmd), "python " + q(script) + " \"{wav}\" --json");

  // An empty command makes init build the default itself. It must equal what
  // hask_words_default_cmd returned for the same profile folder.
  start("");
  EXPECT_STREQ(words->command, cmd);
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "heard hask-00000a.wav --json utf-8");
}

TEST_F(Words, NoScriptMeansNoDefaultCommandAndWordsStayOff) {
  // The test folder exists but has no script at the expected place, so the lookup fails whatever
  // is installed on the machine.
  ScopedEnv profile("USERPROFILE", dir.path().c_str());
  // Filled beforehand to show that a failed lookup empties the buffer and does not leave the old
  // text.
  char cmd[kWordsCommandBytes] = "junk";
  hask_words_default_cmd(cmd, sizeof cmd);
  EXPECT_STREQ(cmd, "");
  // Taken before start(), because the line looked for is logged during init. An equal line from an
  // earlier test does not count.
  int32_t from = hask_log_total();
  start("");
  EXPECT_TRUE(logged_since(from, "words: no transcriber found (veskar_transcribe.py) - WORDS off"));
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  EXPECT_EQ(hask_words_pending(words.get()), 0);
  EXPECT_NE(slurp_text(rail + "/status.json").find("\"state\": \"OFF\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// What the output decodes to
// ---------------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  // The program's whole output, not just the JSON, so log lines and cut-off text can be part of a
  // case.
  const char* output;
  const char* words;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class WordsDecode : public Words, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(WordsDecode, SidecarHoldsTheDecodedFoldedText) {
  answer(GetParam().output);
  start(command());
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  ASSERT_TRUE(heard(1));
  // Odd input is still a success: none of these cases may end as a failure, even with a lone
  // surrogate or a missing closing quote.
  EXPECT_EQ(words->heard.load(), 1u);
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), GetParam().words);
}

// The pair d83d de00 is 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, written as the four bytes f0 9f
// 98 80. A lone d800 is encoded by itself as ed a0 80 and does not swallow the x after it. Hex
// digits may be in either case, and an unclosed string keeps what has arrived.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WordsDecode,
    ::testing::Values(
        DecodeCase{"FoldsWhiteSpace", "{\"text\":\"\\t two \\n\\n words\\r\\n\"}", "two words"},
        DecodeCase{"BmpEscape", "{\"text\": \"caf\\u00e9 \\u20AC\"}", "caf\xc3\xa9 \xe2\x82\xac"},
        DecodeCase{"SurrogatePairIsOneCharacter", "{\"text\": \"\\ud83d\\ude00 hi\"}", "\xf0\x9f\x98\x80 hi"},
        DecodeCase{"LoneSurrogateIsThreeBytes", "{\"text\": \"\\ud800x\"}", "\xed\xa0\x80x"},
        DecodeCase{"BackspaceAndFormFeedDropped", "{\"text\": \"a\\bb\\fc\"}", "abc"},
        DecodeCase{"OtherEscapesStandForThemselves", "{\"text\": \"x\\/y \\\"q\\\" back\\\\slash\"}",
                   "x/y \"q\" back\\slash"},
        DecodeCase{"RawUtf8Kept", "{\"text\": \"gr\xc3\xbc\xc3\x9f dich\"}", "gr\xc3\xbc\xc3\x9f dich"},
        DecodeCase{"BlanksAndLineEndsBeforeTheString", "{\"text\" \r\n :\r\n\t \"spaced\"}", "spaced"},
        DecodeCase{"LogLinesBeforeTheJson", "loading model...\nready\n{\"text\": \"after noise\"}", "after noise"},
        DecodeCase{"UnclosedStringRunsToTheEnd", "{\"text\": \"cut off", "cut off"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST_F(Words, WordsWithQuotesAndBackslashesAreEscapedInTheJsonLines) {
  answer("{\"text\": \"say \\\"hi\\\" \\\\ now\"}");
  start(command());
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "say \"hi\" \\ now");
  EXPECT_NE(slurp_text(session + "/transcript.jsonl").find("\"text\": \"say \\\"hi\\\" \\\\ now\"}\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------------

struct FailCase {
  const char* name;
  // Replaces the arguments after the control folder, which is how a command without a placeholder
  // is made.
  const char* tail;    // null: the usual arguments
  const char* output;  // null: prints nothing
  int exit_code;
  // Expected word for word in two places: as the record's last error and in the log after the
  // take's name.
  const char* error;
  const char* error_line;  // a second log line that must appear, or null
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class WordsFailure : public Words, public ::testing::WithParamInterface<FailCase> {};

TEST_P(WordsFailure, IsCountedLoggedAndLeavesNoWords) {
  const FailCase& c = GetParam();
  if (c.output) answer(c.output);
  if (c.exit_code) write_file(ctl + "/exit", std::to_string(c.exit_code));
  start(c.tail ? command(c.tail) : command());
  // Taken after start(), so lines logged by init cannot satisfy the checks below.
  int32_t from = hask_log_total();
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  // A failed take is done as well, so the wait ends here for failures too; the two counters below
  // tell the outcomes apart.
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(words->failed.load(), 1u);
  EXPECT_EQ(words->heard.load(), 0u);
  EXPECT_EQ(last_error(), c.error);
  EXPECT_TRUE(logged_since(from, std::string("words: hask-00000a.wav: ") + c.error));
  if (c.error_line) {
    EXPECT_TRUE(logged_since(from, c.error_line));
  }
  // No words anywhere, so the next catch-up queues the take again.
  EXPECT_FALSE(exists(session + "/00000a.txt"));
  EXPECT_FALSE(exists(session + "/transcript.jsonl"));
  EXPECT_FALSE(exists(rail + "/index.jsonl"));
  EXPECT_TRUE(status_holds("\"failed\": 1 }"));
  // Queues the same path again to show that a failure leaves nothing that keeps the take out. The
  // case may well fail a second time, so just the done count is checked.
  unlink((ctl + "/exit").c_str());
  hask_words_queue(words.get(), path.c_str());
  EXPECT_TRUE(heard(2));
}

// The number in brackets is the program's exit code. An "error" member wins over it: that case
// exits with 1 but reports SAID NO, and the output from that member on goes to the log. Exit 0
// without usable text is a failure of its own kind.
INSTANTIATE_TEST_SUITE_P(
    Texts, WordsFailure,
    ::testing::Values(
        FailCase{"NoPlaceholder", "--json", "{\"text\": \"x\"}", 0, "NO {wav} IN THE COMMAND", nullptr},
        FailCase{"ExitWithoutOutput", nullptr, nullptr, 3, "TRANSCRIBER FAILED (3)", nullptr},
        FailCase{"TextIsNull", nullptr, "{\"text\": null}", 0, "NO WORDS CAME BACK", nullptr},
        FailCase{"NoTextKey", nullptr, "{\"words\": \"x\"}", 0, "NO WORDS CAME BACK", nullptr},
        FailCase{"NoOutputExitZero", nullptr, nullptr, 0, "NO WORDS CAME BACK", nullptr},
        FailCase{"ErrorKey", nullptr, "{\"text\": null, \"error\": \"model missing\"}", 1,
                 "TRANSCRIBER SAID NO - SEE THE LOG", "words: \"error\": \"model missing\"}"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST_F(Words, ProgramThatIsNotThereWouldNotStart) {
  start("no-such-transcriber-here \"{wav}\"");
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(last_error(), "TRANSCRIBER WOULD NOT START (2)");
  EXPECT_EQ(words->failed.load(), 1u);
}

TEST_F(Words, ProgramIsNeverTakenFromTheCurrentFolder) {
  std::string here = dir / "cwd";
  make_dirs(here);
  // A working program that would give words if it were run, so a lookup in the current folder
  // would show up as a success.
  write_file(here + "/transcribe", "#!/bin/sh\necho '{\"text\": \"wrong program\"}'\n");
  chmod((here + "/transcribe").c_str(), 0755);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Done before start(), so the folder is current both when the command is taken in and when the
  // worker starts it.
  ASSERT_EQ(chdir(here.c_str()), 0);
  start("transcribe \"{wav}\"");
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  // Kept in a variable because a failing ASSERT returns at once. The old folder has to be restored
  // first, or later tests would run inside a temp folder that is being removed.
  bool done = heard(1);
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(done);
  // The same text as for a program that does not exist anywhere, so the file in the current folder
  // was not considered.
  EXPECT_EQ(last_error(), "TRANSCRIBER WOULD NOT START (2)");
  EXPECT_FALSE(exists(session + "/00000a.txt"));
}

TEST_F(Words, CommandThatWouldNotFitIsRefusedNotCut) {
  answer("{\"text\": \"x\"}");
  // The long argument fills up the command, so the path needed to pass the limit is shorter and
  // still fits the queue's own path buffer.
  start(command(std::string(250, 'z') + " {wav}"));
  // A path that can be queued but makes the command with it one byte longer than 1,199 bytes,
  // wherever the test's folders lie.
  const std::string name = "hask-00000a.wav";
  // The five bytes of {wav} disappear when the path goes in. With a command of 500 bytes, 495
  // remain and the path must be 705 long to make 1200.
  const size_t want = 1200 - (strlen(words->command) - 5);
  // Split into parts of 200 because file systems commonly limit a single name to 255 bytes.
  std::string folder = session + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                       std::string(200, 'c') + "/";
  // Leaves room for a last folder name of at least two letters. The subtraction below is unsigned
  // and would wrap to a huge count if the folder were already too long.
  ASSERT_LT(folder.size() + name.size() + 2, want);
  // The 1 taken off is the slash that take() puts between folder and name.
  folder += std::string(want - folder.size() - name.size() - 1, 'd');
  std::string path = take(name, folder);
  ASSERT_EQ(want, path.size());
  // Otherwise the queue would turn the path away by itself and the command's limit would not be
  // reached.
  ASSERT_LT(path.size(), (size_t)kWordsPathBytes);
  ASSERT_GT(path.size() + strlen(words->command) - 5, 1199u);
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(last_error(), "COMMAND TOO LONG");
  // Refused before the program was started, so not even a shortened command has run.
  EXPECT_TRUE(runs().empty());
}

// ---------------------------------------------------------------------------------------------
// The queue: what is let in, duplicates, the limit, state and pending
// ---------------------------------------------------------------------------------------------

TEST_F(Words, NothingIsQueuedWhileOffAndOnAgainTakesItIn) {
  answer("{\"text\": \"x\"}");
  start(command(), 0);
  EXPECT_NE(slurp_text(rail + "/status.json").find("\"state\": \"OFF\""), std::string::npos);
  std::string path = take("hask-00000a.wav");
  hask_words_queue(words.get(), path.c_str());
  EXPECT_EQ(hask_words_pending(words.get()), 0);
  // Switching on does not bring back the take offered while off, because it was not remembered.
  // The caller has to queue it again.
  hask_words_set_on(words.get(), 1);
  // Read without polling, so the new state must be in the file when hask_words_set_on returns.
  EXPECT_NE(slurp_text(rail + "/status.json").find("\"state\": \"UP TO DATE\""), std::string::npos);
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_TRUE(exists(session + "/00000a.txt"));
}

TEST_F(Words, TakeWithWordsAlreadyIsNotQueued) {
  start(command());
  // The sidecar is the sign that a take has its words, so it must exist before the queue call.
  write_file(session + "/00000a.txt", "said before");
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  hask_words_queue(words.get(), "");
  hask_words_queue(words.get(), nullptr);
  EXPECT_EQ(hask_words_pending(words.get()), 0);
  EXPECT_EQ(words->queued, 0);
}

// The main thread asks and queues while the worker hears: these run again under the thread checker.
class WordsThreaded : public Words {};

TEST_F(WordsThreaded, SamePathInOtherLetterCaseIsHeardOnceAndStateFollowsTheTake) {
  answer("{\"text\": \"x\"}");
  write_file(ctl + "/hold", "");
  start(command());
  std::string first = take("hask-00000a.wav");
  std::string second = take("hask-00000b.wav");
  hask_words_queue(words.get(), first.c_str());
  // Once busy is set, the first take has left the queue. Without this wait it might still be
  // waiting and its state would be 1 instead of 2.
  ASSERT_TRUE(wait_for([&] { return words->busy.load() == 1; }));
  hask_words_queue(words.get(), second.c_str());
  std::string upper = second;
  // The cast matters because toupper is undefined for negative char values, which a path with
  // non-ASCII bytes can hold.
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  hask_words_queue(words.get(), upper.c_str());

  // One take being heard and one waiting; the upper-case path added nothing, or this would be 3.
  EXPECT_EQ(hask_words_pending(words.get()), 2);
  // The answers are 2 for the take being heard, 1 for one waiting and 0 for neither. The name is
  // matched without its folder and in any letter case.
  EXPECT_EQ(hask_words_state(words.get(), "HASK-00000A.WAV"), 2);
  EXPECT_EQ(hask_words_state(words.get(), "hask-00000b.wav"), 1);
  EXPECT_EQ(hask_words_state(words.get(), "hask-00000c.wav"), 0);
  // The file's count is 1 here although hask_words_pending answers 2, so the two are not
  // interchangeable while a batch is growing.
  EXPECT_TRUE(status_holds("\"state\": \"FETCHING\",\n  \"direction\": \"in\",\n  \"file\": \"hask-00000a.wav\",\n"
                           "  \"counts\": { \"pending\": 1,"));

  unlink((ctl + "/hold").c_str());
  ASSERT_TRUE(heard(2));
  // Three queue calls but two runs, so the duplicate was not heard later either.
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(hask_words_state(words.get(), "hask-00000a.wav"), 0);
}

TEST_F(WordsThreaded, SixtyFifthWaitingTakeIsDroppedUntilTheNextCatchUp) {
  answer("{\"text\": \"x\"}");
  write_file(ctl + "/hold", "");
  start(command());
  // Occupies the worker, so the takes queued next stay in their slots and the limit is reached
  // exactly.
  hask_words_queue(words.get(), take("hask-busy00.wav").c_str());
  ASSERT_TRUE(status_holds("\"state\": \"FETCHING\""));  // the worker's own write is behind us
  std::vector<std::string> waiting;
  for (int i = 0; i < kWordsQueueSlots + 1; ++i) {
    waiting.push_back(take("t" + std::to_string(i) + ".wav"));
    hask_words_queue(words.get(), waiting.back().c_str());
  }
  // 64 slots filled plus the one being heard makes 65. Without the drop it would be 66.
  EXPECT_EQ(hask_words_pending(words.get()), kWordsQueueSlots + 1);
  EXPECT_EQ(hask_words_state(words.get(), "t63.wav"), 1);
  EXPECT_EQ(hask_words_state(words.get(), "t64.wav"), 0);

  // Off empties the queue but leaves the take being heard.
  hask_words_set_on(words.get(), 0);
  EXPECT_EQ(hask_words_pending(words.get()), 1);
  EXPECT_TRUE(status_holds("\"state\": \"OFF\",\n  \"direction\": \"in\",\n  \"file\": \"\",\n  \"counts\": { \"pending\": 1,"));
  unlink((ctl + "/hold").c_str());
  // Done stands at 1 even though 64 takes were waiting: those removed by switching off are not
  // counted as done.
  ASSERT_TRUE(heard(1));

  // The catch-up queues every take without words again.
  hask_words_set_on(words.get(), 1);
  // The take dropped over the limit has no sidecar, so nothing keeps it out now that there is
  // room.
  hask_words_queue(words.get(), waiting.back().c_str());
  ASSERT_TRUE(heard(2));
  EXPECT_EQ(slurp_text(session + "/t64.txt"), "x");
}

TEST_F(Words, PathTooLongToHoldIsNotQueued) {
  start(command());
  // The letters alone are as many as the path buffer has bytes, so the path cannot fit. The file
  // is not made, and the path is refused rather than shortened to some other take's name.
  std::string path = session + "/" + std::string(kWordsPathBytes, 'x') + ".wav";
  hask_words_queue(words.get(), path.c_str());
  EXPECT_EQ(hask_words_pending(words.get()), 0);
}

TEST_F(Words, StatusGoesFromFetchingWithTheCountToUpToDateAfterABatch) {
  answer("{\"text\": \"x\"}");
  write_file(ctl + "/hold", "");
  start(command());
  hask_words_queue(words.get(), take("a.wav").c_str());
  // The first take must be in hearing before the others are queued and the hold is lifted, so that
  // they really form one batch behind it.
  ASSERT_TRUE(wait_for([&] { return words->busy.load() == 1; }));
  hask_words_queue(words.get(), take("b.wav").c_str());
  hask_words_queue(words.get(), take("c.wav").c_str());
  unlink((ctl + "/hold").c_str());
  ASSERT_TRUE(heard(3));
  // Heard adds up over the batch, and the file named is the last take finished. That is c.wav
  // because takes are heard in queue order.
  EXPECT_TRUE(status_is("{\n  \"state\": \"UP TO DATE\",\n  \"direction\": \"in\",\n  \"file\": \"c.wav\",\n"
                        "  \"counts\": { \"pending\": 0, \"heard\": 3, \"failed\": 0 },\n  \"ts\": \"TS\"\n}\n"));
}

// ---------------------------------------------------------------------------------------------
// Shutting down
// ---------------------------------------------------------------------------------------------

TEST(WordsShutdownThreaded, WhileHearingItDoesNotWaitAndTheTakeStillGetsItsWords) {
  TempDir dir;
  std::string ctl = dir / "ctl";
  std::string session = dir / "Music/hask/2026-05-01/101010";
  make_dirs(ctl);
  make_dirs(session);
  ScopedEnv no_own("PENNFOLD_HARROW_DIR", nullptr);
  ScopedEnv no_local("LOCALAPPDATA", nullptr);
  write_file(ctl + "/out", "{\"text\": \"last words\"}");
  write_file(ctl + "/hold", "");
  // The worker outlives the call, so its record must too.
  static HaskWords words;
  std::string cmd = "sh " + q(words_test::fixture("fake_transcriber.sh")) + " " + q(ctl) + " \"{wav}\"";
  hask_words_init(&words, cmd.c_str(), 1);
  std::string first = session + "/hask-00000a.wav";
  std::string second = session + "/hask-00000b.wav";
  hask_words_queue(&words, first.c_str());
  ASSERT_TRUE(wait_for([&] { return words.busy.load() == 1; }));
  hask_words_queue(&words, second.c_str());
  // The hold is still in place, so this call could not return if it waited for the running take to
  // finish.
  hask_words_shutdown(&words);
  EXPECT_EQ(words.thread, nullptr);
  // The second take is dropped from the queue at shutdown; the one already being heard is left to
  // the worker.
  EXPECT_EQ(words.queued, 0);
  unlink((ctl + "/hold").c_str());
  // The record no longer has a thread to join, so the done count is how the test learns that the
  // worker got through.
  ASSERT_TRUE(wait_for([&] { return words.done.load() == 1; }));
  EXPECT_EQ(slurp_text(session + "/00000a.txt"), "last words");
  EXPECT_FALSE(exists(session + "/00000b.txt"));
  EXPECT_EQ(recorded_runs(ctl + "/args").size(), 1u);
}

TEST_F(Words, ShutdownOfAnIdleWorkerEndsIt) {
  start(command());
  hask_words_shutdown(words.get());
  EXPECT_EQ(words->thread, nullptr);
  EXPECT_EQ(words->signal, nullptr);  // released: the worker has ended
  // Nothing is taken in afterwards: no worker would hear it.
  hask_words_queue(words.get(), take("hask-00000a.wav").c_str());
  EXPECT_EQ(hask_words_pending(words.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// The sidecar reader
// ---------------------------------------------------------------------------------------------

TEST_F(Words, SidecarReaderFoldsAndHonoursTheSize) {
  // No wav is written here either: the reader derives the text file's name from the path, and the
  // queue need not have been started.
  std::string path = session + "/hask-00000a.wav";
  char out[64] = "junk";
  // A missing file gives 0 and an empty string, so a caller that ignores the result does not show
  // old text.
  EXPECT_EQ(hask_words_sidecar(path.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  write_file(session + "/00000a.txt", "  first\n\n words\tand  more ");
  EXPECT_EQ(hask_words_sidecar(path.c_str(), out, sizeof out), 1);
  EXPECT_STREQ(out, "first words and more");
  // Room for eight bytes and the terminator. The file's first eight are two blanks, "first" and a
  // line end, which fold to "first". The limit applies before folding; otherwise the result would
  // be "first wo".
  char small[9];
  EXPECT_EQ(hask_words_sidecar(path.c_str(), small, sizeof small), 1);
  EXPECT_STREQ(small, "first");  // eight bytes read, folded
  // A take without an ID has its words under its own name.
  write_file(session + "/loose.txt", "loose words");
  EXPECT_EQ(hask_words_sidecar((session + "/loose.wav").c_str(), out, sizeof out), 1);
  EXPECT_STREQ(out, "loose words");
}

// ---------------------------------------------------------------------------------------------
// Inbox file names
// ---------------------------------------------------------------------------------------------

struct InboxCase {
  const char* name;
  // Relative to the temp folder, because the names of the parent folders decide which form the
  // inbox name takes.
  const char* take;  // under the test folder
  const char* inbox;
};

void PrintTo(const InboxCase& c, std::ostream* os) { *os << c.name; }

class WordsInbox : public Words, public ::testing::WithParamInterface<InboxCase> {};

TEST_P(WordsInbox, FileIsNamedAfterDayAndIdOrSessionOrTake) {
  answer("{\"text\": \"named\"}");
  start(command());
  std::string path = dir / GetParam().take;
  // Everything before the last slash. Each case has its own depth, so the fixture's session folder
  // cannot be used.
  make_dirs(path.substr(0, path.rfind('/')));
  write_file(path, "RIFF");
  hask_words_queue(words.get(), path.c_str());
  ASSERT_TRUE(heard(1));
  EXPECT_EQ(slurp_text(rail + "/inbox/" + GetParam().inbox), "named");
  EXPECT_NE(slurp_text(rail + "/index.jsonl").find(std::string("\"file\": \"") + GetParam().inbox + "\""),
            std::string::npos);
}

// The day is used when the path has the shape hask/day/session/file. With an ID the name is day
// and ID; without one it is day, session and the take's own name. A landing folder with another
// name, or too few levels, falls back to the take's name, with its prefix kept.
INSTANTIATE_TEST_SUITE_P(
    Names, WordsInbox,
    ::testing::Values(
        InboxCase{"DayAndId", "Music/hask/2026-05-01/101010/hask-00000a.wav", "2026-05-01-00000a.txt"},
        InboxCase{"DaySessionAndFileWithoutId", "Music/hask/2026-05-01/101010/take one.wav",
                  "2026-05-01-101010-take one.txt"},
        InboxCase{"LandingNotNamedHask", "Landing/recordings/2026-05-01/101010/hask-00000a.wav", "hask-00000a.txt"},
        InboxCase{"ShortPathUnderHask", "Music/hask/x/hask-00000a.wav", "hask-00000a.txt"},
        InboxCase{"ShortPathWithoutId", "Music/hask/2026-05-01/x.wav", "x.txt"}),
    [](const ::testing::TestParamInfo<InboxCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Two threads queueing
// ---------------------------------------------------------------------------------------------

TEST_F(WordsThreaded, QueueingFromTwoThreadsWhileTheWorkerRuns) {
  answer("{\"text\": \"x\"}");
  start(command("{wav}"));
  // Two threads with 12 each make 24 takes, well under the 64 slots, so none can be dropped
  // however slow the worker is.
  constexpr int kEach = 12;
  std::vector<std::string> paths;
  // The list is complete before the threads start and is just read afterwards, so it needs no lock
  // of its own.
  for (int i = 0; i < 2 * kEach; ++i) paths.push_back(take("t" + std::to_string(i) + ".wav"));
  std::atomic<bool> go{false};
  auto feed = [&](int from) {
    corva_thread_set_role(CORVA_THREAD_MAIN);  // two callers of the main thread's side of the queue
    // Both threads spin until the flag is set, so they begin queueing together and their calls
    // overlap as much as possible.
    while (!go.load()) {
    }
    for (int i = from; i < from + kEach; ++i) {
      hask_words_queue(words.get(), paths[(size_t)i].c_str());
      // The answer does not matter. The call reads the queue while the other thread and the worker
      // change it.
      hask_words_state(words.get(), "t0.wav");
    }
  };
  std::thread a(feed, 0);
  std::thread b(feed, kEach);
  go.store(true);
  // A third caller asks at the same time, again for the overlap and not for the value.
  for (int i = 0; i < 50; ++i) hask_words_pending(words.get());
  a.join();
  b.join();
  ASSERT_TRUE(heard(2 * kEach));
  // Exactly one run per path: a lost take would give fewer and one taken out twice would give
  // more.
  EXPECT_EQ(runs().size(), (size_t)(2 * kEach));
  for (int i = 0; i < 2 * kEach; ++i) EXPECT_EQ(slurp_text(session + "/t" + std::to_string(i) + ".txt"), "x");
}

}  // namespace
