// Tests of the file browser's model: listing order for every sort, kinds and name filters,
// folders opened and closed in place with the selection following, refresh and going up, extra
// rows, flat mode, folder dates arriving from the walks, and the line of state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corva_files.h"
#include "corva_files_dates.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// Drives a browser over a small real tree whose modification times are fixed offsets from one base
// second, so the expected orders are known in advance. The fixture builds the tree and creates a
// browser without a root; tests set the root themselves, then change sort, filters, open folders
// or flat mode and compare the rows as indented strings. Folder dates come from walks that run on
// threads and fill a cache not tied to one browser, so the fixture forgets that cache before and
// after each test. The test of arriving dates has to call the date tick repeatedly until nothing
// is pending.
constexpr int64_t kT0 = 1700000000;

// Sets access and modification time alike. By default a link itself is stamped, not its target,
// which the dangling link "broken" needs: following it would fail because the target does not
// exist.
void stamp(const std::string& path, int64_t seconds, bool follow = false) {
  const timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

// The stamp comes after the write, since writing sets the modification time to now.
void file(const std::string& path, int64_t seconds) {
  hask_test::write_file(path, "data");
  stamp(path, seconds);
}

// root/ alpha/  Beta/{x.wav, sub/{y.txt}}  a.txt b.png c.WAV zz .hid broken->missing
class Files : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string root = tmp / "root";
  CorvaFiles* f = nullptr;

  void SetUp() override {
    corva_files_date_forget();
    mkdir(root.c_str(), 0755);
    mkdir((root + "/alpha").c_str(), 0755);
    mkdir((root + "/Beta").c_str(), 0755);
    mkdir((root + "/Beta/sub").c_str(), 0755);
    file(root + "/Beta/x.wav", kT0 + 500);
    file(root + "/Beta/sub/y.txt", kT0 + 600);
    file(root + "/a.txt", kT0 + 30);
    file(root + "/b.png", kT0 + 10);
    file(root + "/c.WAV", kT0 + 20);
    file(root + "/zz", kT0 + 40);
    file(root + "/.hid", kT0 + 50);
    // The target is relative and never created, so the link dangles.
    symlink("missing", (root + "/broken").c_str());
    stamp(root + "/broken", kT0 + 5);
    // Folders are stamped only after everything in them exists, because creating an entry updates
    // its folder's modification time.
    stamp(root + "/Beta/sub", kT0 + 1, true);
    stamp(root + "/Beta", kT0 + 700, true);  // newer than anything inside: its date never moves
    stamp(root + "/alpha", kT0 + 3, true);
    f = corva_files_create();
    ASSERT_NE(f, nullptr);
  }
  void TearDown() override {
    corva_files_destroy(f);
    corva_files_date_forget();
  }
  // The rows as "name" with two spaces per depth level, '/' after folders.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < corva_files_count(f); i++) {
      const CorvaFilesRow* r = corva_files_entry(f, i);
      // Depth 2 gives four spaces, so y.txt inside Beta/sub reads "    y.txt".
      out.push_back(std::string((size_t)r->depth * 2, ' ') + r->name + (r->folder ? "/" : ""));
    }
    return out;
  }
  // Finds the first row with this name at any depth. Only listed rows count: "sub" gives -1 until
  // Beta is open.
  int row_of(const std::string& name) const {
    for (int i = 0; i < corva_files_count(f); i++)
      if (std::string(corva_files_entry(f, i)->name) == name) return i;
    return -1;
  }
  std::string selected_name() const {
    const CorvaFilesRow* r = corva_files_entry(f, corva_files_selected(f));
    // With no selected row the result is an empty string.
    return r ? r->name : "";
  }
};

using Names = std::vector<std::string>;

TEST_F(Files, ListingOrderForEverySort) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // Folders stay ahead of files in every mode. Modes 0 and 1 are by name without regard to case,
  // up and down; 2 and 3 by date, oldest and newest first, as in broken +5, b.png +10, c.WAV +20,
  // a.txt +30, zz +40. Mode 4 goes by extension, names without one first; mode 5 puts c.WAV ahead
  // and leaves the rest in name order. In 4 and 5 the folders stay in name order. The name .hid is
  // absent throughout, as hidden names are off by default.
  const struct {
    uint32_t mode;
    Names names;
  } cases[] = {
      {0, {"alpha/", "Beta/", "a.txt", "b.png", "broken", "c.WAV", "zz"}},
      {1, {"Beta/", "alpha/", "zz", "c.WAV", "broken", "b.png", "a.txt"}},
      {2, {"alpha/", "Beta/", "broken", "b.png", "c.WAV", "a.txt", "zz"}},
      {3, {"Beta/", "alpha/", "zz", "a.txt", "c.WAV", "b.png", "broken"}},
      {4, {"alpha/", "Beta/", "broken", "zz", "b.png", "a.txt", "c.WAV"}},
      {5, {"alpha/", "Beta/", "c.WAV", "a.txt", "b.png", "broken", "zz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    corva_files_set_sort(f, c.mode);
    EXPECT_EQ(corva_files_sort(f), c.mode);
    EXPECT_EQ(rows(), c.names);
  }
  // The loop ended on mode 5, so that is the value that must survive.
  corva_files_set_sort(f, 6);
  EXPECT_EQ(corva_files_sort(f), 5u) << "no such mode: ignored";
  // The broken link is a file with its own status.
  const CorvaFilesRow* broken = corva_files_entry(f, row_of("broken"));
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->folder);
  // Row dates are milliseconds held in a double: the link's own second, 1700000005, becomes
  // 1700000005000.
  EXPECT_EQ(broken->date, (double)(kT0 + 5) * 1000);
}

TEST_F(Files, KindsAndTheNameFilterNeverHideFolders) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  EXPECT_EQ(corva_files_kinds(f), 15u);
  // Kinds are a bit mask, with 15 setting all four bits. Bit 1 alone keeps c.WAV, so the
  // upper-case extension is recognised.
  corva_files_set_kinds(f, 1);
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "c.WAV"}));
  EXPECT_EQ(corva_files_kinds(f), 1u);
  corva_files_set_kinds(f, 15);
  EXPECT_EQ(corva_files_kinds(f), 15u);
  EXPECT_EQ(rows().size(), 7u);
  // A name is kept when the callback returns true. Beta does not start with 'a' and stays, because
  // folders are not subject to the filter.
  corva_files_set_filter(
      f, [](const char* name, void*) { return name[0] == 'a'; }, nullptr);
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "a.txt"}));
  // A null callback removes the filter again.
  corva_files_set_filter(f, nullptr, nullptr);
  corva_files_set_hidden(f, true);
  EXPECT_NE(row_of(".hid"), -1);
  EXPECT_TRUE(corva_files_hidden(f));
}

TEST_F(Files, FoldersOpenAndCloseInPlaceAndTheSelectionFollows) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // c.WAV is row 5 here. Opening Beta inserts sub and x.wav above it, so the selection has to move
  // to row 7 to stay on the same file.
  corva_files_select(f, row_of("c.WAV"));
  corva_files_activate(f, row_of("Beta"));  // opens
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "  sub/", "  x.wav", "a.txt", "b.png", "broken", "c.WAV", "zz"}));
  EXPECT_EQ(selected_name(), "c.WAV") << "the selection moved down with the inserted rows";
  corva_files_expand(f, row_of("sub"));
  EXPECT_EQ(rows()[3], "    y.txt");
  corva_files_select(f, row_of("y.txt"));
  // Closing Beta removes all its descendants at once, including y.txt below the still open sub.
  corva_files_collapse(f, row_of("Beta"));
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "a.txt", "b.png", "broken", "c.WAV", "zz"}));
  EXPECT_EQ(selected_name(), "Beta") << "a selection inside the closed folder moves to it";
  // There are seven rows, so index 99 lands on the last one, row 6.
  corva_files_select(f, 99);
  EXPECT_EQ(selected_name(), "zz") << "clamped";
  corva_files_collapse(f, row_of("alpha"));  // not open: nothing
  corva_files_expand(f, row_of("zz"));       // a file: nothing
  EXPECT_EQ(rows().size(), 7u);
}

TEST_F(Files, RefreshKeepsOpenFoldersAndTheSelectionByPath) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  corva_files_expand(f, row_of("Beta"));
  corva_files_expand(f, row_of("sub"));
  corva_files_select(f, row_of("y.txt"));
  // Created behind the browser's back; under the name sort it must appear just before y.txt.
  file(root + "/Beta/sub/new.txt", kT0);
  corva_files_refresh(f);
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "  sub/", "    new.txt", "    y.txt", "  x.wav", "a.txt", "b.png",
                           "broken", "c.WAV", "zz"}));
  EXPECT_EQ(selected_name(), "y.txt");
  // The selected file itself goes away, so its path can no longer be found on refresh.
  unlink((root + "/Beta/sub/y.txt").c_str());
  corva_files_refresh(f);
  EXPECT_EQ(corva_files_selected(f), 0) << "a selected path that vanished selects the first row";
}

TEST_F(Files, RootsUpAndRefusals) {
  EXPECT_FALSE(corva_files_set_root(f, (root + "/a.txt").c_str()));
  EXPECT_FALSE(corva_files_set_root(f, (root + "/none").c_str()));
  // A refused root on a fresh browser leaves it with an empty root and no selection (-1).
  EXPECT_EQ(std::string(corva_files_root(f)), "");
  EXPECT_EQ(corva_files_selected(f), -1);
  ASSERT_TRUE(corva_files_set_root(f, (root + "/Beta").c_str()));
  EXPECT_FALSE(corva_files_set_root(f, (root + "/a.txt").c_str()));
  EXPECT_EQ(std::string(corva_files_root(f)), root + "/Beta") << "the old root stays";
  ASSERT_TRUE(corva_files_up(f));
  EXPECT_EQ(std::string(corva_files_root(f)), root);
  EXPECT_EQ(selected_name(), "Beta") << "the folder left behind is selected";
  // "/" has no parent, so going up is refused.
  ASSERT_TRUE(corva_files_set_root(f, "/"));
  EXPECT_FALSE(corva_files_up(f));
  // An empty folder lists nothing and selects nothing.
  ASSERT_TRUE(corva_files_set_root(f, (root + "/alpha").c_str()));
  EXPECT_EQ(corva_files_count(f), 0);
  EXPECT_EQ(corva_files_selected(f), -1);
}

TEST_F(Files, ExtraRowsFollowTheirFile) {
  // The callback is offered a row, fills at most max rows of out and returns how many it filled.
  // It is installed before the root is set, so the first listing already contains its rows.
  corva_files_set_extra(
      f,
      [](const CorvaFilesRow* row, CorvaFilesRow* out, int max, void*) {
        if (strcmp(row->name, "c.WAV") != 0) return 0;
        EXPECT_EQ(max, 8);
        for (int i = 0; i < 2; i++) {
          snprintf(out[i].name, sizeof out[i].name, "part %d", i + 1);
          out[i].folder = true;  // the browser clears it
        }
        return 2;
      },
      nullptr);
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // The parts sit one level below their file, and rows() adds no '/' to them, which shows that the
  // folder flag set by the callback was cleared.
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "a.txt", "b.png", "broken", "c.WAV", "  part 1", "  part 2", "zz"}));
  EXPECT_TRUE(corva_files_entry(f, row_of("part 2"))->extra);
}

TEST_F(Files, RowsStayWholeWhileFoldersOpenAndCloseOverAndOver) {
  // Each opening adds the folder's names and paths to the browser's store and each closing leaves
  // them behind, so the store is tidied now and then; no row may lose its texts on the way.
  corva_files_set_extra(
      f,
      [](const CorvaFilesRow* row, CorvaFilesRow* out, int, void*) {
        if (strcmp(row->name, "x.wav") != 0) return 0;
        const int a = snprintf(out[0].name, sizeof out[0].name, "take of %s", row->name);
        const int b = snprintf(out[0].path, sizeof out[0].path, "%s#1", row->path);
        // Offers the row only if both texts fitted: snprintf returns the length it wanted, so a
        // cut text gives a value not below the buffer size.
        return a < (int)sizeof out[0].name && b < (int)sizeof out[0].path ? 1 : 0;
      },
      nullptr);
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // Taken before any folder is opened, to compare with the listing after all the rounds.
  const Names closed = rows();
  const Names open{"alpha/", "Beta/", "  sub/", "    y.txt", "  x.wav", "    take of x.wav", "a.txt", "b.png",
                   "broken", "c.WAV", "zz"};
  for (int i = 0; i < 1500; i++) {
    corva_files_expand(f, row_of("Beta"));
    corva_files_expand(f, row_of("sub"));
    // Comparing the full listing each round makes a damaged name show up in the round where it
    // happens, not just at the end.
    ASSERT_EQ(rows(), open) << "round " << i;
    corva_files_collapse(f, row_of("Beta"));
  }
  corva_files_expand(f, row_of("Beta"));
  corva_files_expand(f, row_of("sub"));
  // Rows asked for one after another stay themselves while fewer than sixteen more are asked.
  const std::vector<std::string> paths{root + "/alpha", root + "/Beta", root + "/Beta/sub", root + "/Beta/sub/y.txt",
                                       root + "/Beta/x.wav", root + "/Beta/x.wav#1", root + "/a.txt", root + "/b.png",
                                       root + "/broken", root + "/c.WAV", root + "/zz"};
  // Eleven rows, below the limit of sixteen, so the pointers collected next can all be held
  // together.
  ASSERT_EQ(corva_files_count(f), (int)paths.size());
  std::vector<const CorvaFilesRow*> held;
  // Collect first, compare afterwards: the point is that earlier pointers survive later requests.
  // Calling row_of or rows between the two loops would ask for more rows and could overwrite the
  // held ones.
  for (int i = 0; i < corva_files_count(f); i++) held.push_back(corva_files_entry(f, i));
  for (size_t i = 0; i < held.size(); i++) EXPECT_EQ(std::string(held[i]->path), paths[i]);
  corva_files_collapse(f, row_of("Beta"));
  EXPECT_EQ(rows(), closed);
}

TEST_F(Files, FlatModeListsEveryFileAndOpensTheTreeDownToTheSelectionWhenLeft) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  corva_files_set_flat(f, true);
  EXPECT_TRUE(corva_files_flat(f));
  // Files from every depth are merged into one name order without indentation: x.wav from Beta and
  // y.txt from Beta/sub stand among the root's files, and no folders are listed.
  EXPECT_EQ(rows(), (Names{"a.txt", "b.png", "broken", "c.WAV", "x.wav", "y.txt", "zz"}));
  corva_files_set_kinds(f, 1);
  EXPECT_EQ(rows(), (Names{"c.WAV", "x.wav"}));
  // A mask of 0 shows all kinds again, not none: y.txt can be selected right after it.
  corva_files_set_kinds(f, 0);
  corva_files_select(f, row_of("y.txt"));
  // y.txt lies in Beta/sub, so both folders must be opened for its row to exist in the tree.
  corva_files_set_flat(f, false);
  EXPECT_EQ(rows(), (Names{"alpha/", "Beta/", "  sub/", "    y.txt", "  x.wav", "a.txt", "b.png", "broken", "c.WAV",
                           "zz"}));
  EXPECT_EQ(selected_name(), "y.txt");
}

TEST_F(Files, TheLineOfStateRoundTrips) {
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  corva_files_expand(f, row_of("Beta"));
  corva_files_expand(f, row_of("sub"));
  corva_files_select(f, row_of("x.wav"));
  char line[1400];
  ASSERT_TRUE(corva_files_state(f, line, sizeof line));
  // The fields, split by '|', are the root, the selected path and then each open folder, the
  // parent before its child.
  EXPECT_EQ(std::string(line), root + "|" + root + "/Beta/x.wav|" + root + "/Beta|" + root + "/Beta/sub");

  // A second browser restores the line, so nothing can carry over from f except through the text.
  CorvaFiles* g = corva_files_create();
  corva_files_restore(g, line);
  EXPECT_EQ(corva_files_count(g), corva_files_count(f));
  EXPECT_EQ(std::string(corva_files_entry(g, corva_files_selected(g))->name), "x.wav");
  char again[1400];
  ASSERT_TRUE(corva_files_state(g, again, sizeof again));
  EXPECT_STREQ(again, line);

  // A root that is gone changes neither root nor rows; a root alone selects the first row.
  corva_files_restore(g, (root + "/gone|x").c_str());
  EXPECT_EQ(std::string(corva_files_root(g)), root);
  EXPECT_EQ(corva_files_count(g), corva_files_count(f));
  // The line has no '|' at all: just a root, with no selection or open folders.
  corva_files_restore(g, (root + "/Beta").c_str());
  EXPECT_EQ(corva_files_selected(g), 0);
  // The open folder named last does not exist; it is passed over and the selection is still
  // applied.
  corva_files_restore(g, (root + "|" + root + "/zz|" + root + "/nowhere").c_str());
  EXPECT_EQ(std::string(corva_files_entry(g, corva_files_selected(g))->name), "zz");
  // Null and empty lines leave the browser as it was, so the root from the call above remains.
  corva_files_restore(g, nullptr);
  corva_files_restore(g, "");
  EXPECT_EQ(std::string(corva_files_root(g)), root);

  // Too small a buffer: false, the text cut.
  char small[24];
  EXPECT_FALSE(corva_files_state(f, small, sizeof small));
  // 23 characters and the terminator fill the 24 bytes, so the cut text is still a valid string.
  EXPECT_EQ(strlen(small), sizeof small - 1);
  // With size 0 there is not even room for a terminator, and the call must still only report
  // false.
  EXPECT_FALSE(corva_files_state(f, small, 0));

  // Flat mode ends in "<flat>" and comes back flat with the file selected.
  corva_files_set_flat(f, true);
  corva_files_select(f, row_of("y.txt"));
  ASSERT_TRUE(corva_files_state(f, line, sizeof line));
  // "|<flat>" is seven characters, hence the 7.
  EXPECT_EQ(std::string(line).substr(std::string(line).size() - 7), "|<flat>");
  CorvaFiles* h = corva_files_create();
  corva_files_restore(h, line);
  int count = 0;
  bool running = true;
  // A restored flat listing may still be running when restore returns, so the rows and selection
  // are read only after the status says it has stopped.
  EXPECT_TRUE(hask_test::wait_until(
      [&] {
        corva_files_flat_status(h, &count, &running);
        return !running;
      },
      5000));
  EXPECT_TRUE(corva_files_flat(h));
  EXPECT_EQ(std::string(corva_files_entry(h, corva_files_selected(h))->name), "y.txt");
  corva_files_destroy(h);
  corva_files_destroy(g);
}

TEST_F(Files, AChainThatLoadsIsKeptAndOneThatDoesNotIsCleared) {
  // The link names c.WAV without a folder, and that file lies beside set.chain.
  ASSERT_TRUE(hask_test::write_file(root + "/set.chain", "{\"chain\":1,\"links\":[{\"file\":\"c.WAV\"}]}"));
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  corva_files_set_chain(f, (root + "/set.chain").c_str());
  EXPECT_EQ(std::string(corva_files_chain(f)), root + "/set.chain");
  corva_files_refresh(f);
  EXPECT_EQ(std::string(corva_files_chain(f)), root + "/set.chain") << "a rebuild reads it again";
  // a.txt holds just "data", which is no chain. Unlike a refused root, which keeps the old one, a
  // chain that fails to load drops the one held before.
  corva_files_set_chain(f, (root + "/a.txt").c_str());
  EXPECT_EQ(std::string(corva_files_chain(f)), "");
  // The chain is already empty here, so this checks that null is accepted and leaves it empty.
  corva_files_set_chain(f, nullptr);
  EXPECT_EQ(std::string(corva_files_chain(f)), "");
}

// Adds nothing to Files; the separate suite name lets a test filter pick or leave out the tests
// that wait on walks.
class FilesDatesThreaded : public Files {};

TEST_F(FilesDatesThreaded, FolderDatesArriveAndReorderOnlyADateSort) {
  // Overrides the fixture's +700 and must come before the root is set. By their own times alpha
  // (+3) is now newer than Beta (+2), so the order has to flip once Beta's contents count.
  stamp(root + "/Beta", kT0 + 2, true);  // older than alpha, but holding the newest file
  corva_files_set_sort(f, 3);  // newest first
  ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  // No date tick has run yet, so the order still rests on the folders' own times.
  EXPECT_EQ(rows()[0], "alpha/") << "before the walks, folders carry their own times";
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        // Ticking is part of the wait: the condition calls it on every try before asking what is
        // still pending.
        corva_files_date_tick(f, 1e12);
        return corva_files_date_pending(f) == 0;
      },
      5000));
  corva_files_date_tick(f, 1e12);
  EXPECT_EQ(rows()[0], "Beta/") << "Beta holds the newest file";
  // The newest file is y.txt at +600, two levels down, ahead of x.wav at +500, so the walk covers
  // subfolders too.
  EXPECT_EQ(corva_files_entry(f, 0)->date, (double)(kT0 + 600) * 1000);
  EXPECT_EQ(corva_files_entry(f, 1)->date, (double)(kT0 + 3) * 1000) << "an empty folder keeps its own time";

  // By name, arriving dates change the date but never the order; a fresh cache serves them at once.
  corva_files_set_sort(f, 0);
  EXPECT_EQ(rows()[0], "alpha/");
  EXPECT_EQ(corva_files_entry(f, 1)->date, (double)(kT0 + 600) * 1000) << "served from the cache";
  // Nothing is pending after the change of sort, so no new walk was needed for dates already
  // known.
  EXPECT_EQ(corva_files_date_pending(f), 0);
}

TEST_F(FilesDatesThreaded, DestroyingTheBrowserWhileWalksRunIsSafe) {
  for (int i = 0; i < 5; i++) {
    // Without this, later rounds could take their dates from the cache and start no walks at all.
    corva_files_date_forget();
    CorvaFiles* g = corva_files_create();
    ASSERT_TRUE(corva_files_set_root(g, root.c_str()));
    // Destroyed straight after the root is set, without a tick, so walks may still be running for
    // a browser that is gone.
    corva_files_destroy(g);
  }
  // Waits until no walk thread is left, which also keeps the threads from reaching into the
  // temporary tree after the test ends.
  EXPECT_TRUE(hask_test::wait_until(
      [] {
        CorvaFilesDateStats s{};
        corva_files_date_stats(&s);
        return s.threads == 0;
      },
      5000));
}

}  // namespace
