// Take library: the root and its landing rule (pennfold.ini read and rewritten), the fall-backs of
// the start-up root, the session scan (which folders are sessions, lengths, `when`, order, the live
// session) and reference sessions (source.ref read, written and listed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hask_library.h"
#include "hask_log.h"
#include "hask_wav.h"
#include "fifo_guard.h"
#include "log_check.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

// Gives each test a record of zero bytes on the heap: empty strings, no sessions and no root.
// Tests lean on this when they expect an empty write_dir after a failed first start, or a refusal
// because no root is set.
std::unique_ptr<HaskLibrary> new_library() {
  auto lib = std::make_unique<HaskLibrary>();
  memset(lib.get(), 0, sizeof *lib);
  return lib;
}

// A stereo 16-bit WAV file of silence.
void write_wav(const std::string& path, int64_t frames, double rate = 48000) {
  // The header states the length and the sample bytes follow it, four to a frame (two channels of
  // two bytes), so 48000 frames add 192000 zero bytes. The same frame count at another rate gives
  // a file of the same size, which the test of changed lengths needs.
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, frames, 16, rate);
  std::string bytes((const char*)header, sizeof header);
  bytes.append((size_t)frames * 4, '\0');
  // A fatal assertion in a helper ends only the helper; the calling test runs on, though it is
  // marked as failed.
  ASSERT_TRUE(hask_test::write_file(path, bytes));
}

// Makes each level of the path in turn: for "/t/a/b" it makes "/t", "/t/a" and "/t/a/b". The
// search starts one past the last slash, so the leading slash yields no empty name, and the round
// that finds no further slash makes the full path.
void mkdirs(const std::string& path) {
  std::string at;
  size_t i = 0;
  while (i != std::string::npos) {
    i = path.find('/', i + 1);
    at = path.substr(0, i);
    // The result is ignored because upper levels usually exist already. A real failure shows up
    // later, when a file can't be written there.
    mkdir(at.c_str(), 0755);
  }
}

// Sets access and modification time alike, in whole seconds. For a folder, call it after its files
// are written, as adding an entry moves the folder's time again.
void set_mtime(const std::string& path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

using hask_test::logged;
using hask_test::read;

// Finds a session by its path relative to the write folder, such as "2026-03-14/101500", or gives
// -1. Look the row up again after a scan, since the order can change; check for -1 before using it
// as an index.
int row_of(const HaskLibrary& lib, const char* path) {
  for (int i = 0; i < lib.count; ++i)
    if (strcmp(lib.sessions[i].path, path) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Landing rule
// ---------------------------------------------------------------------------------------------

struct LandingCase {
  // Becomes part of the test's name, so only letters, digits and underscores will do.
  const char* name;
  const char* ini;  // null: no pennfold.ini
  // Expected both as the landing text and as the folder's name directly under the root.
  const char* landing;
};

class LibraryLanding : public ::testing::TestWithParam<LandingCase> {};

// pennfold.ini has to be there before hask_library_set_dir, which reads it, picks the landing and
// makes the folder in one call.
TEST_P(LibraryLanding, ChoosesTheWriteFolder) {
  const LandingCase& c = GetParam();
  TempDir root;
  if (c.ini) {
    ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", c.ini));
  }
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  EXPECT_STREQ(c.landing, lib->landing);
  EXPECT_EQ(root / c.landing, std::string(lib->write_dir));
  struct stat st;
  // The temporary root starts without that folder, so finding it here shows that setting the root
  // made it.
  EXPECT_EQ(0, stat(lib->write_dir, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(root.path(), std::string(lib->root));
}

// The cases fix the order of choice: a non-empty hask.landing wins even when a landing line stands
// above it, then the last landing line, then "hask". A value is trimmed of trailing blanks and the
// carriage return first, so "   \r\n" counts as empty and "Bom  \r\n" gives "Bom".
INSTANTIATE_TEST_SUITE_P(
    Lines, LibraryLanding,
    ::testing::Values(LandingCase{"NoFile", nullptr, "hask"}, LandingCase{"Neither", "other.app=1\n", "hask"},
                      LandingCase{"NewOverLegacy", "landing=Other\nhask.landing=Mine\n", "Mine"},
                      LandingCase{"LegacyAlone", "landing=Other\n", "Other"},
                      LandingCase{"LastLegacyWins", "landing=A\nlanding=B\n", "B"},
                      LandingCase{"EmptyNewLineLeavesLegacy", "hask.landing=\nlanding=Old\n", "Old"},
                      LandingCase{"BlankOnlyNewLine", "hask.landing=   \r\n", "hask"},
                      LandingCase{"ByteOrderMarkCrAndBlanks", "\xEF\xBB\xBFhask.landing=Bom  \r\n", "Bom"},
                      LandingCase{"NoFinalNewline", "hask.landing=Last", "Last"}),
    [](const auto& info) { return std::string(info.param.name); });

// The landing line holds a full path here, so it must not be appended to the root a second time.
TEST(LibraryRoot, AnAbsoluteLandingInsideTheRootIsUsedAsItIs) {
  TempDir root;
  ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", "hask.landing=" + root.path() + "/land\n"));
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  EXPECT_EQ(root / "land", std::string(lib->write_dir));
}

// The write folder is checked where it resolves to, links and all: whatever the landing's text, a
// folder outside the root is neither made nor used, from pennfold.ini or from a new landing.
TEST(LibraryRoot, ALandingThatLeadsOutOfTheRootIsRefused) {
  TempDir root, elsewhere;
  ASSERT_EQ(0, mkdir((elsewhere / "there").c_str(), 0755));
  // "out" leads away from the root while "alias" stays in it. Both read as plain names under the
  // root, so only following the links can tell them apart.
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (root / "out").c_str()));
  ASSERT_EQ(0, mkdir((root / "in").c_str(), 0755));
  ASSERT_EQ(0, symlink((root / "in").c_str(), (root / "alias").c_str()));
  struct Case {
    std::string landing;
    // Whether the folder that the landing resolves to lies in the root; the expected results of
    // both ways in hang on it.
    bool inside;
  };
  // Climbs with enough ".." to reach the top of the file system, where more of them change
  // nothing, then goes down into the other folder. The text is relative, yet it ends outside the
  // root.
  const std::string up = "../../../../../../../../../.." + elsewhere.path();
  const Case cases[] = {
      {up + "/made", false},                     // ".." out of the root
      {elsewhere / "made", false},               // absolute, elsewhere
      {elsewhere / "there", false},              // absolute, an existing folder elsewhere
      {"out", false},                            // a link to a folder elsewhere
      {"out/made", false},                       // made through a link leading out
      {"out/there", false},                      // an existing folder through that link
      {"alias", true},                           // a link to a folder inside the root
      {"alias/made", true},
      {root / "in", true},
      {".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.landing);
    ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", "other.app=1\nhask.landing=" + c.landing + "\n"));
    // A new record for each case, so that an empty write_dir after a refusal can't be a leftover
    // of the case before.
    auto lib = new_library();
    // Taken before the call, so that a message logged by an earlier case doesn't satisfy the
    // check.
    const int32_t mark = hask_log_total();
    // A landing outside the root fails the whole start with -1 when it comes from the file, while
    // hask_library_set_landing below answers -2 for the same text.
    EXPECT_EQ(c.inside ? 0 : -1, hask_library_set_dir(lib.get(), root.path().c_str()));
    if (!c.inside) {
      EXPECT_TRUE(logged("(outside the library root ", mark));
      EXPECT_STREQ("", lib->write_dir);
    }

    // The same text given as the new landing of a library at that root.
    ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", "other.app=1\n"));
    // With no landing line left the library settles on "hask", which is the state a refused new
    // landing must leave in place.
    ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
    EXPECT_EQ(c.inside ? 0 : -2, hask_library_set_landing(lib.get(), c.landing.c_str()));
    if (!c.inside) {
      EXPECT_EQ("other.app=1\n", read(root / "pennfold.ini"));
      EXPECT_EQ(root / "hask", std::string(lib->write_dir));
    }
    // Run for the allowed cases too: the other folder must hold just the entry it began with, so
    // neither "made" nor a write folder slipped in through a link.
    EXPECT_EQ((std::vector<std::string>{"there"}), hask_test::entries(elsewhere.path()));
  }
}

// A library already set to one root is pointed at a second that can't be used. The call must fail
// before it changes the record, so root and write_dir still name the first.
TEST(LibraryRoot, AnUnusableWriteFolderFailsAndKeepsTheRecord) {
  TempDir first, second;
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), first.path().c_str()));
  const std::string before = lib->write_dir;

  const struct {
    const char* ini;
  } cases[] = {
      {"hask.landing=a/b/c\n"},  // only one level is made
      {"hask.landing=file\n"},   // a file of that name is there
  };
  // A plain file under the name that the second case asks for, so the folder can't be made there.
  ASSERT_TRUE(hask_test::write_file(second / "file", "x"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    ASSERT_TRUE(hask_test::write_file(second / "pennfold.ini", c.ini));
    const int32_t mark = hask_log_total();
    EXPECT_EQ(-1, hask_library_set_dir(lib.get(), second.path().c_str()));
    EXPECT_TRUE(logged("write folder unusable: ", mark));
    EXPECT_EQ(before, std::string(lib->write_dir));
    EXPECT_EQ(first.path(), std::string(lib->root));
  }
  // An empty and a null path are refused in the same way as an unusable folder.
  EXPECT_EQ(-1, hask_library_set_dir(lib.get(), ""));
  EXPECT_EQ(-1, hask_library_set_dir(lib.get(), nullptr));
}

TEST(LibraryRoot, SetLandingRewritesOnlyItsOwnLine) {
  TempDir root;
  // Mixed on purpose: another program's line with a carriage return, the library's own line and
  // the older landing line, which must outlive each rewrite below.
  ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", "other.app=1\r\nhask.landing=Old\nlanding=Legacy\n"));
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  ASSERT_STREQ("Old", lib->landing);

  // The root itself is written as "." and lands in the root.
  ASSERT_EQ(0, hask_library_set_landing(lib.get(), root.path().c_str()));
  // The old hask.landing line is taken out and the new one goes to the end; the other lines keep
  // their order, but "\r\n" comes back as "\n".
  EXPECT_EQ("other.app=1\nlanding=Legacy\nhask.landing=.\n", read(root / "pennfold.ini"));
  EXPECT_EQ(root.path(), std::string(lib->write_dir));

  // A folder under the root is written relative to it.
  ASSERT_EQ(0, hask_library_set_landing(lib.get(), (root.path() + "/Sub").c_str()));
  EXPECT_EQ("other.app=1\nlanding=Legacy\nhask.landing=Sub\n", read(root / "pennfold.ini"));
  EXPECT_EQ(root / "Sub", std::string(lib->write_dir));

  // Cleared: the older line is the landing again.
  ASSERT_EQ(0, hask_library_set_landing(lib.get(), ""));
  EXPECT_EQ("other.app=1\nlanding=Legacy\n", read(root / "pennfold.ini"));
  EXPECT_EQ(root / "Legacy", std::string(lib->write_dir));
  // The rewrites must leave no temporary file beside pennfold.ini.
  EXPECT_TRUE(hask_test::leftover_temps(root.path()).empty());
}

// Starts without pennfold.ini, so the landing line is all the file ever holds. Taking it out would
// leave an empty file, and the file is deleted instead; the landing is then "hask" again.
TEST(LibraryRoot, ClearingTheOnlyLineDeletesTheFile) {
  TempDir root;
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  ASSERT_EQ(0, hask_library_set_landing(lib.get(), "Here"));
  EXPECT_EQ("hask.landing=Here\n", read(root / "pennfold.ini"));
  ASSERT_EQ(0, hask_library_set_landing(lib.get(), ""));
  EXPECT_FALSE(hask_test::exists(root / "pennfold.ini"));
  EXPECT_EQ(root / "hask", std::string(lib->write_dir));
}

TEST(LibraryRoot, SetLandingRefusesWhatTheFileCannotHold) {
  TempDir root;
  auto lib = new_library();
  // The zeroed record has no root, so there is no pennfold.ini to write to and nothing to resolve
  // the landing against.
  EXPECT_EQ(-1, hask_library_set_landing(lib.get(), "x"));  // no root yet
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  // A line break would write a line of its own into a file other programs read.
  EXPECT_EQ(-1, hask_library_set_landing(lib.get(), "x\nlanding=Injected"));
  // Choosing a root doesn't create the file by itself, so its absence proves that the refused text
  // wrote nothing.
  EXPECT_FALSE(hask_test::exists(root / "pennfold.ini"));
  EXPECT_EQ(root / "hask", std::string(lib->write_dir));
}

TEST(LibraryRoot, InitFallsBackToTheMusicFolder) {
  TempDir home;
  // Both variables point into the temporary home for the length of the test, which keeps the real
  // user's music folder and settings out of the result.
  hask_test::ScopedEnv h("HOME", home.path().c_str());
  hask_test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() + "/config").c_str());
  ASSERT_EQ(0, mkdir((home / "Music").c_str(), 0755));
  auto lib = new_library();

  // Neither "missing" nor "deeper" exists, so the chosen folder can't serve and Music takes its
  // place. The call still returns 0: falling back is not an error.
  ASSERT_EQ(0, hask_library_init(lib.get(), (home.path() + "/missing/deeper").c_str()));
  EXPECT_EQ(home / "Music", std::string(lib->root));
  EXPECT_EQ(home / "Music/hask", std::string(lib->write_dir));

  TempDir chosen;
  // The same record is started again with a usable folder, which must replace the root found by
  // the fall-back.
  ASSERT_EQ(0, hask_library_init(lib.get(), chosen.path().c_str()));
  EXPECT_EQ(chosen.path(), std::string(lib->root));
}

// Without a chosen folder the root is the user's music folder, made with its parents when a new
// account has none; the resource folder is the last resort, and the source tree's resource folder
// is never written outside portable mode.
struct MusicCase {
  const char* name;
  const char* user_dirs;  // user-dirs.dirs text; null: no file
  const char* blocker;    // a file made at this path under HOME first, or null
  const char* root;       // expected root under HOME; null: the resource folder
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// bytes of the struct.
void PrintTo(const MusicCase& c, std::ostream* os) { *os << c.name; }

class LibraryMusicRoot : public ::testing::TestWithParam<MusicCase> {};

// Each case starts from an empty home and builds only what it names, so any music folder found
// afterwards was made by hask_library_init.
TEST_P(LibraryMusicRoot, IsMadeWhenMissing) {
  const MusicCase& c = GetParam();
  TempDir home;
  hask_test::ScopedEnv h("HOME", home.path().c_str());
  hask_test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() + "/config").c_str());
  if (c.user_dirs) {
    mkdirs(home / "config");
    ASSERT_TRUE(hask_test::write_file(home / "config/user-dirs.dirs", c.user_dirs));
  }
  if (c.blocker) {
    // A file where a folder is needed makes creation fail whatever the user's rights, so the case
    // also works when run as root.
    ASSERT_TRUE(hask_test::write_file(home / c.blocker, "not a folder"));
  }
  char resources[MAX_PATH];
  ASSERT_GT(hask_resource_dir(resources, sizeof resources), 0u);
  // Listed before the start and compared after it; this catches a write folder made in the source
  // tree even when the call itself succeeds.
  const std::vector<std::string> shipped = hask_test::entries(HASK_SOURCE_RESOURCES);

  auto lib = new_library();
  ASSERT_EQ(0, hask_library_init(lib.get(), nullptr));
  // Checked in every case, before the branches, since a start that finds a music folder must leave
  // the source tree alone as well.
  EXPECT_EQ(shipped, hask_test::entries(HASK_SOURCE_RESOURCES)) << "the source tree's resources were written";
  if (c.root) {
    EXPECT_EQ(home / c.root, std::string(lib->root));
    EXPECT_EQ(home / c.root + "/hask", std::string(lib->write_dir));
    struct stat st;
    EXPECT_EQ(0, stat(lib->write_dir, &st));
    // A session opens there and its folder is made.
    auto open = std::make_unique<HaskOpenSession>();
    ASSERT_EQ(0, hask_session_open(open.get(), lib.get(), 1773483300));
    // Only the beginning is compared: the session's folder lies somewhere below the write folder
    // and its own name is not at issue here.
    EXPECT_EQ(0, strncmp(open->dir, lib->write_dir, strlen(lib->write_dir)));
  } else {
    EXPECT_STREQ(resources, lib->root);  // the design's last resort
    // On the resource folder the landing text stays empty in both branches below, even where the
    // write folder is "hask" under it.
    EXPECT_STREQ("", lib->landing);
    // What is expected depends on where the test runs: the resource folder found at run time may
    // be the source tree's own or another one.
    if (std::string(resources) == HASK_SOURCE_RESOURCES) {
      // Run from the build tree: no write folder, so nothing lands in the checkout.
      EXPECT_STREQ("", lib->write_dir);
      EXPECT_EQ(0, lib->count);
      auto open = std::make_unique<HaskOpenSession>();
      // Without a write folder a session can't open. It must fail with -1 and an empty dir rather
      // than build a path from an empty string.
      EXPECT_EQ(-1, hask_session_open(open.get(), lib.get(), 1773483300));
      EXPECT_STREQ("", open->dir);
      EXPECT_EQ(shipped, hask_test::entries(HASK_SOURCE_RESOURCES));
    } else {
      EXPECT_EQ(std::string(resources) + "/hask", std::string(lib->write_dir));
    }
  }
}

// "$HOME" in a value stands for the temporary home, and "Sounds/all of it" needs two levels made
// and its blanks kept. A relative value is passed over in favour of Music. With a file in the way,
// at the folder itself or at its parent, the expected root is null, meaning the resource folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, LibraryMusicRoot,
    ::testing::Values(MusicCase{"NoMusicFolderYet", nullptr, nullptr, "Music"},
                      MusicCase{"UserDirsNamesADeeperOne", "XDG_MUSIC_DIR=\"$HOME/Sounds/all of it\"\n", nullptr,
                                "Sounds/all of it"},
                      MusicCase{"LastAssignmentWins", "XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/Second\"\n",
                                nullptr, "Second"},
                      MusicCase{"ARelativeValueIsNotUsed", "XDG_MUSIC_DIR=\"Elsewhere\"\n", nullptr, "Music"},
                      MusicCase{"AFileStandsInTheWay", nullptr, "Music", nullptr},
                      MusicCase{"AFileStandsInAParentsWay", "XDG_MUSIC_DIR=\"$HOME/blocked/Music\"\n", "blocked",
                                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A landing that gives no usable write folder is refused and leaves pennfold.ini as it was.
TEST(LibraryRoot, ARefusedLandingIsNotSaved) {
  TempDir root;
  const std::string ini = "other.app=1\nhask.landing=Mine\n";
  ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", ini));
  ASSERT_TRUE(hask_test::write_file(root / "afile", "x"));
  auto lib = new_library();
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  // Here the answer is -1, not the -2 for a landing that resolves outside the root. "a/b/c" lacks
  // two parents, "afile" is a file, and the last path's parent doesn't exist.
  for (const char* landing : {"  ../sp", "a/b/c", "afile", "/nonexistent-root-folder/x/y"}) {
    SCOPED_TRACE(landing);
    EXPECT_EQ(-1, hask_library_set_landing(lib.get(), landing));
    EXPECT_EQ(ini, read(root / "pennfold.ini"));
    EXPECT_EQ(root / "Mine", std::string(lib->write_dir));
    EXPECT_STREQ("Mine", lib->landing);
  }
  // Clearing it would land on the legacy line's folder, which can't be made either.
  ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", "landing=afile/x\nhask.landing=Mine\n"));
  // Clearing has to try the folder that would come next before it saves. "afile/x" would lie below
  // a plain file, so the hask.landing line stays.
  EXPECT_EQ(-1, hask_library_set_landing(lib.get(), ""));
  EXPECT_EQ("landing=afile/x\nhask.landing=Mine\n", read(root / "pennfold.ini"));
  EXPECT_TRUE(hask_test::leftover_temps(root.path()).empty());
}

// A pipe named like one of the library's files (the landing file, a source.ref, what a source.ref
// names, a take) never blocks a start or a scan.
TEST(LibraryRoot, PipesNamedLikeItsFilesNeverBlock) {
  // Opening a pipe for reading waits until some process opens it for writing, and here none does.
  // One plain open on any of these names would hang the program.
  TempDir root;
  auto lib = new_library();
  // Run before any pipe exists, to make the write folder that the sessions are built in.
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  const std::string write = lib->write_dir;
  mkdirs(write + "/2026-03-14/101500");
  mkdirs(write + "/2026-03-14/111500");
  mkdirs(write + "/2026-03-14/121500");
  // Each pipe takes another role, and the order matters: fifos[3], the take, is used by index at
  // the end.
  const std::vector<std::string> fifos = {root / "pennfold.ini", write + "/2026-03-14/101500/source.ref",
                                          write + "/2026-03-14/111500/source.wav",
                                          write + "/2026-03-14/121500/hask-abc123.wav"};
  for (const std::string& f : fifos) ASSERT_TRUE(fifo_guard::make_fifo(f)) << f;
  // The source is relative to the session folder, so it names the pipe beside it. The ref itself
  // is an ordinary file and its session must still be listed.
  ASSERT_TRUE(hask_test::write_file(write + "/2026-03-14/111500/source.ref",
                                    "hask-ref 1\nsource=source.wav\nrate=48000\nframes=96000\ntake=0 48000\n"));
  write_wav(write + "/2026-03-14/121500/hask-abc124.wav", 48000);

  // A second record, since the first read its landing before pennfold.ini became a pipe. The
  // landing falls back to "hask", as if there were no file, so the write folder is the same.
  auto again = new_library();
  EXPECT_TRUE(fifo_guard::returns_within([&] { hask_library_set_dir(again.get(), root.path().c_str()); }, fifos, 5000));
  EXPECT_EQ(write, std::string(again->write_dir));
  // The return values inside these calls are dropped; the checks after each call look at what it
  // left behind.
  EXPECT_TRUE(fifo_guard::returns_within([&] { hask_library_scan(again.get()); }, fifos, 5000));
  EXPECT_GE(row_of(*again, "2026-03-14/111500"), 0);
  const int plain = row_of(*again, "2026-03-14/121500");
  ASSERT_GE(plain, 0);
  EXPECT_DOUBLE_EQ(1.0, again->sessions[plain].seconds);  // the pipe counts, but adds no length
  const int ref = row_of(*again, "2026-03-14/111500");
  char source[MAX_PATH];
  EXPECT_TRUE(fifo_guard::returns_within(
      [&] { hask_library_ref_source(again.get(), ref, source, sizeof source, nullptr, nullptr); }, fifos, 5000));
  HaskTakeEntry takes[4];
  EXPECT_TRUE(fifo_guard::returns_within([&] { hask_library_takes(again.get(), plain, takes, 4); }, fifos, 5000));
  // Outlines read every take whole: the pipe is passed over, the real take still outlined.
  float peaks[8] = {};
  int outlined = 0;
  EXPECT_TRUE(fifo_guard::returns_within(
      [&] { outlined = hask_library_session_peaks((write + "/2026-03-14/121500").c_str(), peaks, 8); }, fifos, 5000));
  // For a whole session one unreadable take is no failure, while asking for the outline of the
  // pipe alone, below, gives -1.
  EXPECT_EQ(0, outlined);
  EXPECT_TRUE(fifo_guard::returns_within(
      [&] { outlined = hask_library_take_peaks(fifos[3].c_str(), peaks, 8); }, fifos, 5000));
  EXPECT_EQ(-1, outlined);
}

// ---------------------------------------------------------------------------------------------
// Scan
// ---------------------------------------------------------------------------------------------

class LibraryScan : public ::testing::Test {
 protected:
  // Each test gets its own root and a library set to it. Nothing is scanned yet, so a test lays
  // out its folders first and then calls hask_library_scan.
  void SetUp() override {
    lib = new_library();
    ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
    write = lib->write_dir;
  }
  // A session folder with WAV takes of the given lengths (frames at 48 kHz).
  std::string session(const std::string& rel, std::initializer_list<int64_t> takes) {
    const std::string folder = write + "/" + rel;
    mkdirs(folder);
    int k = 0;
    for (int64_t frames : takes) write_wav(folder + "/hask-" + std::to_string(k++) + ".wav", frames);
    return folder;
  }
  // Declared before the library, so it is destroyed after it.
  TempDir root;
  std::unique_ptr<HaskLibrary> lib;
  std::string write;
};

TEST_F(LibraryScan, AnEmptyWriteFolderListsNothing) {
  hask_library_scan(lib.get());
  EXPECT_EQ(0, lib->count);
}

TEST_F(LibraryScan, ListsSessionFoldersWithTheirTakesAndLengths) {
  session("2026-03-14/101500", {48000, 96000});
  session("2026-03-14/120000", {});                  // no take: not listed
  session("2026-03-15/090000", {24000});
  session(".trash/101500", {48000});                 // hidden day folder
  session("2026-03-14/.partial", {48000});           // hidden session folder
  ASSERT_TRUE(hask_test::write_file(write + "/2026-03-14/notes.txt", "x"));  // a file, not a session
  ASSERT_TRUE(hask_test::write_file(write + "/stray.wav", "x"));
  hask_test::write_file(write + "/2026-03-15/090000/readme.txt", "not a take");
  hask_library_scan(lib.get());

  // Only the two folders with takes in visible day and session folders remain. The rows are looked
  // up by path because their order depends on folder times, which this test doesn't set.
  ASSERT_EQ(2, lib->count);
  const int a = row_of(*lib, "2026-03-14/101500");
  const int b = row_of(*lib, "2026-03-15/090000");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The row's name is its path with the slash turned into a blank.
  EXPECT_STREQ("2026-03-14 101500", lib->sessions[a].name);
  EXPECT_EQ(2, lib->sessions[a].takes);
  // The takes add up: 48000 + 96000 = 144000 frames, and at 48000 a second that is 3.0 seconds.
  EXPECT_DOUBLE_EQ(3.0, lib->sessions[a].seconds);
  EXPECT_EQ(1, lib->sessions[b].takes);
  EXPECT_DOUBLE_EQ(0.5, lib->sessions[b].seconds);
  EXPECT_EQ(0, lib->sessions[a].is_ref);
}

TEST_F(LibraryScan, TheLiveSessionIsListedWhileEmpty) {
  session("2026-03-14/101500", {});
  // live holds the path relative to the write folder, the same form as a row's path. It exempts
  // just that session from the rule that a folder without takes is left out.
  strcpy(lib->live, "2026-03-14/101500");
  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  EXPECT_EQ(0, lib->sessions[0].takes);
  lib->live[0] = '\0';
  hask_library_scan(lib.get());
  EXPECT_EQ(0, lib->count);
}

TEST_F(LibraryScan, NewestFirstAndEqualTimesByPathDescending) {
  const std::string a = session("2026-03-14/091500", {480});
  const std::string b = session("2026-03-14/101500", {480});
  const std::string c = session("2026-03-13/230000", {480});
  // The times are set after the takes are written. The folder of the earlier day gets the later
  // time and must come first, so the folder's modification time leads and the path only settles
  // ties.
  set_mtime(a, 1800000000);
  set_mtime(b, 1800000000);
  set_mtime(c, 1800000500);
  hask_library_scan(lib.get());
  ASSERT_EQ(3, lib->count);
  EXPECT_STREQ("2026-03-13/230000", lib->sessions[0].path);
  EXPECT_STREQ("2026-03-14/101500", lib->sessions[1].path);
  EXPECT_STREQ("2026-03-14/091500", lib->sessions[2].path);
}

TEST_F(LibraryScan, WhenComesFromTheFolderNamesElseTheCreationTime) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 10;
  t.tm_min = 15;
  // Lets mktime work out whether summer time applies, as folder names are in local time.
  t.tm_isdst = -1;
  const int64_t ten_fifteen = (int64_t)mktime(&t);
  const struct {
    // The first two names begin with six digits of time and carry a suffix, which must not spoil
    // the reading; "interview" alone holds no time.
    const char* rel;
    bool from_name;
  } cases[] = {{"2026-03-14/101500-2", true}, {"2026-03-14/101500 interview", true}, {"2026-03-14/interview", false}};
  for (const auto& c : cases) session(c.rel, {480});
  const time_t later = (time_t)ten_fifteen + 3600;
  // Moves only the folder's modification time, one hour past the time in its name. The start must
  // still come from the name, and the hour shows up as the span.
  set_mtime(write + "/2026-03-14/101500-2", later);
  hask_library_scan(lib.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const int r = row_of(*lib, c.rel);
    ASSERT_GE(r, 0);
    if (c.from_name) {
      EXPECT_EQ(ten_fifteen, lib->sessions[r].when);
    } else {
      WIN32_FILE_ATTRIBUTE_DATA d;
      ASSERT_TRUE(GetFileAttributesExA((write + "/" + c.rel).c_str(), GetFileExInfoStandard, &d));
      int64_t s, ns;
      // The creation time comes as two 32-bit halves, joined here before it is turned into Unix
      // seconds.
      hask_filetime_to_unix(((uint64_t)d.ftCreationTime.dwHighDateTime << 32) | d.ftCreationTime.dwLowDateTime, &s, &ns);
      // A creation time before 1970 is listed as 0, not as a negative number.
      EXPECT_EQ(s > 0 ? s : 0, lib->sessions[r].when);
    }
  }
  // From the start in the name, 10:15, to the folder's modification time an hour later: 3600
  // seconds.
  EXPECT_DOUBLE_EQ(3600.0, lib->sessions[row_of(*lib, "2026-03-14/101500-2")].span);
}

TEST_F(LibraryScan, ALengthIsMeasuredAgainWhenTheFileChanges) {
  const std::string folder = session("2026-03-14/101500", {48000});
  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  EXPECT_DOUBLE_EQ(1.0, lib->sessions[0].seconds);
  // Twice the frames at the same rate: the file grows and the length must become 96000 / 48000 =
  // 2.0 seconds.
  write_wav(folder + "/hask-0.wav", 96000);  // other size
  hask_library_scan(lib.get());
  EXPECT_DOUBLE_EQ(2.0, lib->sessions[0].seconds);
  // Same size, other header: found through the new modification time.
  write_wav(folder + "/hask-0.wav", 96000, 96000);
  // Set by hand, since a rewrite this soon could fall in the same second as the one before and
  // leave nothing to tell the files apart by. The length is then 96000 / 96000 = 1.0 second.
  set_mtime(folder + "/hask-0.wav", 1800000000);
  hask_library_scan(lib.get());
  EXPECT_DOUBLE_EQ(1.0, lib->sessions[0].seconds);
}

TEST_F(LibraryScan, DamagedTakesCountButAddNoLength) {
  const std::string folder = session("2026-03-14/101500", {48000});
  ASSERT_TRUE(hask_test::write_file(folder + "/broken.wav", "RIFF\x04\0\0\0WAVEjunk"));
  // The explicit length of 20 keeps the zero bytes inside the literal, which would otherwise end
  // the string. The file stops after its 16-byte "fmt " chunk, so there is no data chunk to take a
  // length from.
  ASSERT_TRUE(hask_test::write_file(folder + "/nodata.wav", std::string("RIFF\x20\0\0\0WAVEfmt \x10\0\0\0", 20) +
                                                                 std::string(16, '\x01')));
  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  EXPECT_EQ(3, lib->sessions[0].takes);
  EXPECT_DOUBLE_EQ(1.0, lib->sessions[0].seconds);
}

TEST_F(LibraryScan, KeepsAtMost512Sessions) {
  for (int i = 0; i < 520; ++i) {
    char rel[64];
    // Spreads 520 distinct folders over six days, a hundred to a day: number 250 becomes
    // "2026-03-03/000250". That is eight more than the list holds, and the scan must stop at its
    // limit instead of writing past the array.
    snprintf(rel, sizeof rel, "2026-03-%02d/%06d", 1 + i / 100, i);
    session(rel, {48});
  }
  hask_library_scan(lib.get());
  EXPECT_EQ(kLibrarySessions, lib->count);
}

TEST(WavSeconds, ReadsTheLengthFromTheHeader) {
  TempDir dir;
  const struct {
    int64_t frames;
    int bits;
    double rate;
    double seconds;
  } cases[] = {{48000, 16, 48000, 1.0}, {44100, 24, 44100, 1.0}, {24000, 16, 96000, 0.25}, {0, 16, 48000, 0.0}};
  for (const auto& c : cases) {
    unsigned char header[kHaskWavHeaderBytes];
    hask_wav_make_header(header, c.frames, c.bits, c.rate);
    const std::string path = dir / "t.wav";
    // Only the header is written, with no samples after it, so the length has to come from what
    // the header says and not from the file's size. 24000 frames at 96000 a second give 0.25.
    ASSERT_TRUE(hask_test::write_file(path, std::string((const char*)header, sizeof header)));
    int32_t rate = 0;
    EXPECT_DOUBLE_EQ(c.seconds, wav_seconds(path.c_str(), &rate));
    EXPECT_EQ((int32_t)c.rate, rate);
  }
  // A chunk before "fmt " and an odd-sized chunk are stepped over.
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, 4800, 16, 48000);
  std::string bytes((const char*)header, 12);
  // The chunk states a size of 3 but takes 4 bytes after its 8-byte head, as RIFF chunks are
  // padded to an even length. Without counting the pad byte, the reader would look for "fmt " one
  // byte too early.
  bytes += std::string("LIST\x03\0\0\0abc\0", 12);
  // The rest of the header, moved behind the extra chunk: "fmt " and the head of the data chunk.
  bytes += std::string((const char*)header + 12, 32);
  ASSERT_TRUE(hask_test::write_file(dir / "odd.wav", bytes));
  EXPECT_DOUBLE_EQ(0.1, wav_seconds((dir / "odd.wav").c_str(), nullptr));
  // A file that can't be opened has length 0.0, and the rate may be left out by passing null.
  EXPECT_EQ(0.0, wav_seconds((dir / "missing.wav").c_str(), nullptr));
}

// ---------------------------------------------------------------------------------------------
// Reference sessions
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryScan, ARefCreatedSessionIsNamedByTheTimeAndListed) {
  const int64_t starts[] = {0, 48000, 144000};
  const int64_t ends[] = {24000, 96000, 240000};
  char rel[128];
  // The call may cross into the next second, so each second from before to after is accepted as
  // the folder's name.
  const time_t before = time(nullptr);
  ASSERT_EQ(0, hask_library_ref_create(lib.get(), "/music/long set.flac", 48000, 480000, starts, ends, 3, rel,
                                       sizeof rel));
  const time_t after = time(nullptr);
  bool named_now = false;
  for (time_t t = before; t <= after; ++t) {
    struct tm local;
    localtime_r(&t, &local);
    char want[32];
    strftime(want, sizeof want, "%Y-%m-%d/%H%M%S", &local);
    // Compares the beginning only, leaving room for a suffix when the plain name is already taken.
    named_now = named_now || strncmp(rel, want, strlen(want)) == 0;
  }
  EXPECT_TRUE(named_now) << rel;
  EXPECT_EQ("hask-ref 1\nsource=/music/long set.flac\nrate=48000\nframes=480000\n"
            "take=0 24000\ntake=48000 96000\ntake=144000 240000\n",
            read(write + "/" + rel + "/source.ref"));

  // No scan is called here: creating the session has brought the list up to date by itself.
  ASSERT_EQ(1, lib->count);
  const HaskSessionEntry& row = lib->sessions[0];
  EXPECT_EQ(1, row.is_ref);
  EXPECT_EQ(3, row.takes);
  // The ranges hold 24000 + 48000 + 96000 = 168000 frames, which is 3.5 seconds at 48000. The full
  // 480000 frames of the source don't count.
  EXPECT_DOUBLE_EQ(3.5, row.seconds);
  // The row shows just the file name; the full path comes from hask_library_ref_source.
  EXPECT_STREQ("long set.flac", row.source);

  char source[256];
  int rate = 0;
  int64_t frames = 0;
  ASSERT_EQ(1, hask_library_ref_source(lib.get(), 0, source, sizeof source, &rate, &frames));
  EXPECT_STREQ("/music/long set.flac", source);
  EXPECT_EQ(48000, rate);
  EXPECT_EQ(480000, frames);

  // A second one in the same second gets its own folder.
  char second[128];
  ASSERT_EQ(0, hask_library_ref_create(lib.get(), "/music/b.wav", 0, 10, starts, ends, 1, second, sizeof second));
  EXPECT_STRNE(rel, second);
}

TEST_F(LibraryScan, RefCreateRefusesAndCleansUp) {
  const int64_t s[] = {0}, e[] = {10};
  // An empty source and, below, a list of no ranges are refused. The caller may pass null for the
  // new path.
  EXPECT_EQ(-1, hask_library_ref_create(lib.get(), "", 48000, 10, s, e, 1, nullptr, 0));
  EXPECT_EQ(-1, hask_library_ref_create(lib.get(), "/a.wav", 48000, 10, s, e, 0, nullptr, 0));
  // A source the file can't hold: the new folder goes again.
  EXPECT_EQ(-1, hask_library_ref_create(lib.get(), "/a\ntake=1 2.wav", 48000, 10, s, e, 1, nullptr, 0));
  WIN32_FIND_DATAA d;
  HANDLE day = FindFirstFileA((write + "/*-*-*").c_str(), &d);
  // The day folder was made for the failed session and is expected to remain; only the session
  // folder inside it has to go.
  ASSERT_NE(INVALID_HANDLE_VALUE, day);
  std::string day_dir = write + "/" + d.cFileName;
  FindClose(day);
  HANDLE any = FindFirstFileA((day_dir + "/*").c_str(), &d);
  int sessions = 0;
  if (any != INVALID_HANDLE_VALUE) {
    // The first entry is already in d, hence a loop that tests at its end. Names starting with a
    // dot, among them "." and "..", are not counted.
    do sessions += d.cFileName[0] != '.';
    while (FindNextFileA(any, &d));
    FindClose(any);
  }
  EXPECT_EQ(0, sessions);
}

TEST_F(LibraryScan, SourceRefLinesAreReadAsTheFileSays) {
  const std::string folder = session("2026-03-14/101500", {48000});
  // The first line is not checked, carriage returns are dropped, and unknown lines are passed
  // over. Ranges that are empty (100 to 100) or run backwards (200 to 100) are left out, so two of
  // the four remain.
  ASSERT_TRUE(hask_test::write_file(folder + "/source.ref",
                                    "anything at all\r\nsource=../../clip.wav\r\nrate=0\nframes=96000\n"
                                    "take=100 100\ntake=200 100\ntake=0 48000\nunknown=1\ntake=48000 72000\n"));
  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(1, ref_read(folder.c_str(), ref.get()));
  EXPECT_STREQ("../../clip.wav", ref->stored);
  // Two steps up from the session folder pass the session and its day, which ends in the write
  // folder.
  EXPECT_EQ(write + "/clip.wav", std::string(ref->path));  // relative to the session folder
  EXPECT_EQ(0, ref->rate);
  EXPECT_EQ(96000, ref->frames);
  ASSERT_EQ(2, ref->count);
  EXPECT_EQ(48000, ref->ends[0]);
  EXPECT_EQ(72000, ref->ends[1]);

  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  EXPECT_EQ(1, lib->sessions[0].is_ref);  // its WAV file is not looked at
  EXPECT_EQ(2, lib->sessions[0].takes);
  // 48000 + 24000 = 72000 frames, divided by 48000, give 1.5 seconds.
  EXPECT_DOUBLE_EQ(1.5, lib->sessions[0].seconds);  // rate 0 counts as 48,000

  // Rewritten, a relative source stays relative.
  ASSERT_EQ(0, ref_write(folder.c_str(), ref.get()));
  EXPECT_EQ("hask-ref 1\nsource=../../clip.wav\nrate=0\nframes=96000\ntake=0 48000\ntake=48000 72000\n",
            read(folder + "/source.ref"));
}

TEST_F(LibraryScan, ASourceRefWithoutSourceIsAPlainSession) {
  const std::string folder = session("2026-03-14/101500", {48000});
  // Without a source the take line means nothing, so the session counts its WAV file instead: one
  // take, and is_ref stays 0.
  ASSERT_TRUE(hask_test::write_file(folder + "/source.ref", "hask-ref 1\nrate=48000\ntake=0 10\n"));
  auto ref = std::make_unique<HaskRef>();
  EXPECT_EQ(0, ref_read(folder.c_str(), ref.get()));
  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  EXPECT_EQ(0, lib->sessions[0].is_ref);
  EXPECT_EQ(1, lib->sessions[0].takes);
  // A plain session answers 0, and null is accepted for all the results.
  EXPECT_EQ(0, hask_library_ref_source(lib.get(), 0, nullptr, 0, nullptr, nullptr));
}

TEST_F(LibraryScan, ASourceRefKeepsAtMost512Ranges) {
  const std::string folder = session("2026-03-14/101500", {});
  std::string text = "hask-ref 1\nsource=/x.wav\nrate=48000\n";
  for (int i = 0; i < 600; ++i) text += "take=" + std::to_string(i * 10) + " " + std::to_string(i * 10 + 5) + "\n";
  ASSERT_TRUE(hask_test::write_file(folder + "/source.ref", text));
  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(1, ref_read(folder.c_str(), ref.get()));
  EXPECT_EQ(kRefRanges, ref->count);
  // Range i starts at i * 10, so 5110 at index 511 shows that the first 512 ranges are kept and
  // the later ones dropped.
  EXPECT_EQ(5110, ref->starts[511]);
}

}  // namespace
