// The file browser in a kit window on a private X server, used as a person would with xdotool:
// arrow keys walk the rows and open and close folders, Return opens a folder, Backspace goes up,
// a click selects and a double click opens a file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_files.h"
#include "window_fixture.h"

namespace {

using hask_test::TempDir;
using window_test::WindowFixture;

class FilesWindow : public WindowFixture {
 protected:
  TempDir tmp;
  std::string root = tmp / "root";
  CorvaFiles* f = nullptr;
  std::vector<std::string> opened;

  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mkdir(root.c_str(), 0755);
    mkdir((root + "/Beats").c_str(), 0755);
    hask_test::write_file(root + "/Beats/loop.wav", "RIFF");
    hask_test::write_file(root + "/Beats/fill.wav", "RIFF");
    hask_test::write_file(root + "/memo.wav", "RIFF");
    f = corva_files_create();
    corva_files_set_on_open(
        f, [](const CorvaFilesRow* r, void* user) { static_cast<FilesWindow*>(user)->opened.push_back(r->name); },
        this);
    ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
    ASSERT_TRUE(open());
    ASSERT_TRUE(pump_until([&] { return win_.key; })) << "the shown window has the focus";
    drain();
    browser_frame();
  }
  void TearDown() override {
    corva_files_destroy(f);
    WindowFixture::TearDown();
  }
  void browser_frame() {
    static const float clear[4] = {0, 0, 0, 1};
    corva_window_measure(&win_);
    if (!corva_window_frame_begin(&win_, draw_, clear)) return;
    corva_draw_begin(draw_, 0, 0, win_.scale);
    corva_files_draw(draw_, nullptr, f, nullptr, 0, 0, (float)win_.pt_w, (float)win_.pt_h, 0, 1.0f / 60);
    corva_draw_end(draw_);
    corva_window_present(&win_);
  }
  // What the window received goes to the browser, in points, then a frame is drawn.
  void feed() {
    const float s = win_.scale > 0 ? win_.scale : 1;
    for (const CorvaEvent& e : drain()) corva_files_event(f, &e, e.x / s, e.y / s);
    browser_frame();
  }
  void key(const char* k) {
    xdo({"key", k});
    feed();
  }
  std::string selected() const {
    const CorvaFilesRow* r = corva_files_entry(f, corva_files_selected(f));
    return r ? r->name : "";
  }
};

TEST_F(FilesWindow, ArrowKeysWalkOpenAndCloseFolders) {
  EXPECT_EQ(selected(), "Beats");
  key("Right");
  EXPECT_EQ(corva_files_count(f), 4) << "Right opens the folder";
  key("Right");
  EXPECT_EQ(selected(), "fill.wav") << "Right again goes to its first child";
  key("Down");
  EXPECT_EQ(selected(), "loop.wav");
  key("Left");
  EXPECT_EQ(selected(), "Beats") << "Left from a child goes to its folder";
  key("Left");
  EXPECT_EQ(corva_files_count(f), 2) << "Left closes it";
  key("Return");
  EXPECT_EQ(corva_files_count(f), 4) << "Return opens it again";
  key("End");
  EXPECT_EQ(selected(), "memo.wav");
  key("Return");
  EXPECT_EQ(opened, std::vector<std::string>{"memo.wav"});
  key("BackSpace");
  EXPECT_EQ(std::string(corva_files_root(f)), tmp.path());
  EXPECT_EQ(selected(), "root");
}

TEST_F(FilesWindow, AClickSelectsAndADoubleClickOpensAFile) {
  // Rows are 26 points from y 26 (the up row is first): Beats, then memo.wav.
  xdo({"mousemove", "--window", wid(), "120", "65"});
  feed();
  xdo({"click", "1"});
  feed();
  EXPECT_EQ(selected(), "memo.wav");
  EXPECT_TRUE(opened.empty());
  settle(800);  // past the double-click time: the next two clicks are a pair of their own
  xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  feed();
  EXPECT_EQ(opened, std::vector<std::string>{"memo.wav"});
  settle(800);
  xdo({"mousemove", "--window", wid(), "120", "39"});
  xdo({"click", "1"});
  feed();
  EXPECT_EQ(corva_files_count(f), 4) << "a single click opens a folder";
}

}  // namespace
