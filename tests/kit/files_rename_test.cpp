// Tests of suffix renames: the new names (extensions, folders, leading dots, refused suffixes and
// lengths), a set renamed inside-out without replacing anything, favourites and tags following,
// and a browser's rows and selection kept in step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "corva_files.h"
#include "corva_shared.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// Checks renaming at two levels: working out a new path in a caller's buffer, for paths that need
// not exist, and renaming real files and folders. The on-disk tests share a fixture that builds a
// small tree in a temporary folder and points the shared store at a sibling folder, so favourites
// and tags can be read back under the new paths. One of them renames through the plain call and
// checks the reported pairs; the other goes through a live browser and reads its rows and state
// line afterwards.
TEST(FilesAppendName, PutsTheSuffixBeforeTheExtensionOrAtTheEnd) {
  const struct {
    const char* path;
    bool folder;
    const char* suffix;
    const char* out;  // null: refused
  } cases[] = {
      {"/m/take.wav", false, " (2)", "/m/take (2).wav"},
      {"/m/archive.tar.gz", false, "-x", "/m/archive.tar-x.gz"},
      {"/m/.hidden", false, "-x", "/m/.hidden-x"},  // a leading dot starts no extension
      {"/m/noext", false, "_b", "/m/noext_b"},
      {"/m/Folder.v2", true, "-old", "/m/Folder.v2-old"},  // folders have no extension
      {"/m/dir", true, "..  ", "/m/dir"},                  // trailing dots and blanks dropped
      {"/m/..", true, " .", nullptr},                      // nothing but dots and blanks
      {"name.txt", false, "1", "name1.txt"},
      {"/m/a.wav", false, "x:y", nullptr},
      {"/m/a.wav", false, "x/y", nullptr},
      {"/m/a.wav", false, "tab\t", nullptr},
      {"/m/a.wav", false, "", nullptr},
  };
  for (const auto& c : cases) {
    char out[600] = "unchanged";
    const bool ok = corva_files_append_name(c.path, c.folder, c.suffix, out, sizeof out);
    EXPECT_EQ(ok, c.out != nullptr) << c.path << " + " << c.suffix;
    // For a refused case only the return value is checked, not what the buffer holds.
    if (c.out) {
      EXPECT_STREQ(out, c.out);
    }
  }
  // Lengths: stem and suffix under 300, the name under 256, the path within the buffer.
  const std::string long_stem(246, 's');
  char out[600];
  // 246 bytes of stem, 5 of suffix and 4 of ".wav" make 255, the longest name accepted; the next
  // call adds one byte and is refused.
  EXPECT_TRUE(corva_files_append_name(("/m/" + long_stem + ".wav").c_str(), false, "12345", out, sizeof out));
  EXPECT_FALSE(corva_files_append_name(("/m/" + long_stem + ".wav").c_str(), false, "123456", out, sizeof out))
      << "a 256-byte name";
  // "/m/ax.wav" is 9 characters and needs a tenth byte for the terminator.
  EXPECT_FALSE(corva_files_append_name("/m/a.wav", false, "x", out, 9)) << "no room for the path";
}

class FilesAppend : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members initialise in declaration order, so tmp must stay above the two paths built from it.
  std::string root = tmp / "root";
  std::string store = tmp / "shared";
  void SetUp() override {
    corva_shared_set_dir(store.c_str());
    mkdir(root.c_str(), 0755);
    mkdir((root + "/Set").c_str(), 0755);
    hask_test::write_file(root + "/Set/a.wav", "a");
    hask_test::write_file(root + "/b.wav", "b");
    // Holds the name that b.wav would get from the suffix "-old", which sets up the refused
    // rename.
    hask_test::write_file(root + "/b-old.wav", "taken");
  }
  void TearDown() override { corva_shared_set_dir(nullptr); }
  static bool exists(const std::string& p) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as existing.
    return lstat(p.c_str(), &st) == 0;
  }
};

TEST_F(FilesAppend, AFolderAndAFileInsideItAreBothRenamedAndNothingIsReplaced) {
  ASSERT_TRUE(corva_shared_fav_toggle((root + "/Set").c_str()));
  ASSERT_EQ(corva_shared_tag_set((root + "/Set/a.wav").c_str(), 4), 0);
  const std::string set = root + "/Set", a = root + "/Set/a.wav", b = root + "/b.wav";
  // The folder is listed before the file inside it on purpose: renaming in this order would leave
  // a's path pointing into a folder that no longer has that name.
  const char* paths[] = {set.c_str(), nullptr, a.c_str(), b.c_str()};
  std::vector<std::pair<std::string, std::string>> seen;
  int failed = -1;
  const int renamed = corva_append_paths(
      paths, 4, "-old", &failed,
      [](const char* from, const char* to, void* user) {
        // The lambda captures nothing, so that it converts to a plain function pointer; the vector
        // reaches it through user.
        static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(from, to);
      },
      &seen);
  EXPECT_EQ(renamed, 2);
  EXPECT_EQ(failed, 2) << "the null entry and b.wav, whose new name is taken";
  EXPECT_TRUE(exists(root + "/Set-old/a-old.wav"));
  EXPECT_EQ(hask_test::read(root + "/b-old.wav"), "taken") << "never replaced";
  EXPECT_TRUE(exists(b));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(a, root + "/Set/a-old.wav")) << "inside first";
  // The pairs give each path as it stood at that step: a.wav becomes Set/a-old.wav first, and the
  // folder's own rename then carries it to Set-old/a-old.wav.
  EXPECT_EQ(seen[1], std::make_pair(set, root + "/Set-old"));
  EXPECT_GE(corva_shared_fav_find((root + "/Set-old").c_str()), 0) << "the favourite followed the folder";
  EXPECT_EQ(corva_shared_fav_find(set.c_str()), -1);
  EXPECT_EQ(corva_shared_tag_of((root + "/Set-old/a-old.wav").c_str()), 4) << "the tag followed the file";

  // A bad suffix fails all four entries, the null one included.
  EXPECT_EQ(corva_append_paths(paths, 4, "x:y", &failed, nullptr, nullptr), 0);
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(corva_append_paths(nullptr, 4, "-x", &failed, nullptr, nullptr), 0);
  // The count is written even for a null array: it held 4 from the call before.
  EXPECT_EQ(failed, 0);
}

TEST_F(FilesAppend, ABrowserKeepsItsRowsOpenFoldersAndSelection) {
  CorvaFiles* f = corva_files_create();
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // Opening row 0 puts a.wav at row 1, which the next line selects by index.
  corva_files_expand(f, 0);  // Set
  corva_files_select(f, 1);  // Set/a.wav
  corva_files_mark(f, (root + "/Set/a.wav").c_str());
  const std::string set = root + "/Set";
  const char* paths[] = {set.c_str()};
  // Only the folder is passed, yet the selected path below it must change too, from Set/a.wav to
  // Set 2/a.wav.
  EXPECT_EQ(corva_files_append(f, paths, 1, " 2", nullptr), 1);
  ASSERT_GE(corva_files_count(f), 2);
  EXPECT_STREQ(corva_files_entry(f, 0)->name, "Set 2");
  EXPECT_TRUE(corva_files_entry(f, 0)->expanded) << "the open folder stays open under its new name";
  EXPECT_EQ(std::string(corva_files_entry(f, corva_files_selected(f))->path), root + "/Set 2/a.wav");
  char line[1400];
  ASSERT_TRUE(corva_files_state(f, line, sizeof line));
  // The fields are the root, the selected path and then the open folder.
  EXPECT_EQ(std::string(line), root + "|" + root + "/Set 2/a.wav|" + root + "/Set 2");
  corva_files_destroy(f);
  // Without a browser it is the plain rename.
  const std::string b = root + "/b.wav";
  const char* more[] = {b.c_str()};
  EXPECT_EQ(corva_files_append(nullptr, more, 1, "-new", nullptr), 1);
  EXPECT_TRUE(exists(root + "/b-new.wav"));
}

}  // namespace
