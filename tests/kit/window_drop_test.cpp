// Files dragged onto a kit window and out of it, through the X drag-and-drop protocol on a private
// X server: the test plays the other application (a drag source, or a drop target) on an X
// connection of its own, and stands in for the kit window with a plain X window it makes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "corva_window.h"
#include "corva_window_drop.h"
#include "test_support.h"
#include "xdnd_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int kWinX = 100, kWinY = 100;  // the kit window on the screen

class XdndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xs_.ok()) << xs_.why();
    peer_ = XOpenDisplay(nullptr);
    ASSERT_NE(peer_, nullptr);
    root_ = DefaultRootWindow(peer_);
    const char* names[] = {"XdndAware",    "XdndProxy",     "XdndEnter",      "XdndPosition", "XdndStatus",
                           "XdndLeave",    "XdndDrop",      "XdndFinished",   "XdndSelection", "text/uri-list",
                           "XdndActionCopy", "text/plain", "PEER_DATA"};
    XInternAtoms(peer_, const_cast<char**>(names), 13, False, &aware_);
    kit_ = XCreateSimpleWindow(peer_, root_, kWinX, kWinY, 400, 300, 0, 0, 0);
    XMapWindow(peer_, kit_);
    XSync(peer_, False);
    win_ = CorvaWindow{};
    win_.x_window = (void*)(uintptr_t)kit_;
    win_.scale = 1;
    win_.key = true;
    corva__window_drop_pump(&win_);  // the first pump advertises drops on the window
  }

  void TearDown() override {
    corva__window_drop_free(&win_);
    if (peer_) XCloseDisplay(peer_);
  }

  std::vector<CorvaEvent> events() {
    std::vector<CorvaEvent> out;
    CorvaEvent ev;
    while (corva_window_poll(&win_, &ev)) out.push_back(ev);
    return out;
  }

  // --- the test as a drag source ---

  void source_begin(const std::string& list, Atom offered = 0) {
    list_ = list;
    src_ = XCreateSimpleWindow(peer_, root_, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(peer_, selection_, src_, CurrentTime);
    // Sources send to the proxy a drop-aware window names, with the window itself in the message.
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(peer_, kit_, proxy_, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
    ASSERT_TRUE(data && n == 1) << "the kit window names no drop proxy";
    to_ = *(Window*)data;
    XFree(data);
    send(enter_, 5L << 24, (long)(offered ? offered : uri_list_), 0, 0);
  }
  void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = kit_;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)src_;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(peer_, to_, False, NoEventMask, &ev);
    XFlush(peer_);
  }
  void position(int x, int y) { send(position_, 0, ((long)(kWinX + x) << 16) | (kWinY + y), CurrentTime, (long)copy_); }

  void settle() {
    for (int i = 0; i < 25; i++) {
      XSync(peer_, False);
      corva__window_drop_pump(&win_);
      usleep(2000);
    }
  }
  // Pumps the kit and plays the source until a message of `type` comes to it; the message, or a
  // zeroed one after 5 s.
  XClientMessageEvent await(Atom type) {
    XClientMessageEvent got{};
    hask_test::wait_until(
        [&] {
          corva__window_drop_pump(&win_);
          while (XPending(peer_)) {
            XEvent ev;
            XNextEvent(peer_, &ev);
            if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
            if (ev.type == ClientMessage && ev.xclient.message_type == type) {
              got = ev.xclient;
              return true;
            }
          }
          return false;
        },
        5000, 2);
    return got;
  }
  void answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = 0;
    if (r.target == uri_list_) {
      XChangeProperty(peer_, r.requestor, r.property, uri_list_, 8, PropModeReplace,
                      (const unsigned char*)list_.data(), (int)list_.size());
      reply.xselection.property = r.property;
    }
    XSendEvent(peer_, r.requestor, False, NoEventMask, &reply);
    XFlush(peer_);
  }
  // One whole drop at (x, y) of the window; whether the kit reported it taken.
  bool drop_at(const std::string& list, int x, int y) {
    source_begin(list);
    position(x, y);
    await(status_);
    send(drop_, 0, CurrentTime, 0, 0);
    return (await(finished_).data.l[1] & 1) != 0;
  }

  hask_test::XServer xs_;
  hask_test::TempDir dir_;
  Display* peer_ = nullptr;
  Window root_ = 0, kit_ = 0, src_ = 0, to_ = 0;
  // In the order of the names above.
  Atom aware_, proxy_, enter_, position_, status_, leave_, drop_, finished_, selection_, uri_list_, copy_, text_,
      data_;
  CorvaWindow win_{};
  std::string list_;
};

std::string uri(const std::string& path) { return "file://" + path + "\r\n"; }

// What a source reads before it talks to the window: the proxy the window names, that the proxy
// names itself, and the protocol version on the proxy (GTK reads it there and nowhere else).
TEST_F(XdndTest, TheProxyIsDropAwareAsSourcesThatFollowItRead) {
  auto first = [&](Window w, Atom name, Atom type) -> unsigned long {
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(peer_, w, name, 0, 1, False, type, &got, &format, &n, &after, &data) == Success && data &&
        got == type && format == 32 && n == 1)
      value = *(unsigned long*)data;
    if (data) XFree(data);
    return value;
  };
  EXPECT_EQ(first(kit_, aware_, XA_ATOM), 5u);
  const Window proxy = (Window)first(kit_, proxy_, XA_WINDOW);
  ASSERT_NE(proxy, 0u);
  EXPECT_EQ(first(proxy, proxy_, XA_WINDOW), proxy);
  EXPECT_EQ(first(proxy, aware_, XA_ATOM), 5u);
}

TEST_F(XdndTest, FilesHoverLeaveAndDropWithTheirPaths) {
  ASSERT_TRUE(hask_test::write_file(dir_ / "a.wav", "x"));
  ASSERT_TRUE(hask_test::write_file(dir_ / "b c.wav", "x"));
  source_begin(uri(dir_ / "a.wav") + "file://localhost" + dir_.path() + "/b%20c.wav\r\n");
  position(50, 60);
  XClientMessageEvent st = await(status_);
  EXPECT_EQ((Window)st.data.l[0], kit_);
  EXPECT_EQ(st.data.l[1] & 1, 1);
  EXPECT_EQ((Atom)st.data.l[4], copy_);
  std::vector<CorvaEvent> evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].type, CORVA_EV_DROP_HOVER);
  EXPECT_EQ(evs[0].count, 2);
  EXPECT_EQ(evs[0].x, 50);
  EXPECT_EQ(evs[0].y, 60);
  float hx = 0, hy = 0;
  EXPECT_TRUE(corva_window_drop_hover(&win_, &hx, &hy));
  EXPECT_EQ(hx, 50);

  // The same point again is no news; two points before the frame looks leave the last one.
  position(50, 60);
  EXPECT_EQ(await(status_).data.l[1] & 1, 1);
  EXPECT_TRUE(events().empty());
  position(70, 80);
  await(status_);
  position(90, 100);
  await(status_);
  evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].x, 90);
  EXPECT_EQ(evs[0].y, 100);

  send(leave_, 0, 0, 0, 0);
  settle();  // nothing answers a leave
  evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].type, CORVA_EV_DROP_LEAVE);
  EXPECT_FALSE(corva_window_drop_hover(&win_, &hx, &hy));

  // A drop at the hover point adds only the drop; the paths wait until taken.
  source_begin(list_);
  position(30, 40);
  await(status_);
  send(drop_, 0, CurrentTime, 0, 0);
  XClientMessageEvent fin = await(finished_);
  EXPECT_EQ(fin.data.l[1] & 1, 1);
  EXPECT_EQ((Atom)fin.data.l[2], copy_);
  evs = events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].type, CORVA_EV_DROP_HOVER);
  EXPECT_EQ(evs[1].type, CORVA_EV_DROP);
  EXPECT_EQ(evs[1].count, 2);
  EXPECT_EQ(evs[1].x, 30);
  EXPECT_EQ(evs[1].y, 40);
  ASSERT_EQ(corva_window_take_drops(&win_), 2);
  EXPECT_STREQ(corva_window_drop_path(&win_, 0), (dir_ / "a.wav").c_str());
  EXPECT_STREQ(corva_window_drop_path(&win_, 1), (dir_ / "b c.wav").c_str());
  EXPECT_EQ(corva_window_drop_path(&win_, 2), nullptr);
  EXPECT_EQ(corva_window_take_drops(&win_), 0);
}

// What a list holds decides what is dropped: local file URIs only, decoded, and a name in other
// letter case as the directory stores it.
TEST_F(XdndTest, ListsGiveLocalFilePathsAsStoredOnDisk) {
  ASSERT_TRUE(hask_test::write_file(dir_ / "take.wav", "x"));
  ASSERT_TRUE(hask_test::write_file(dir_ / "Two.wav", "x"));
  ASSERT_TRUE(hask_test::write_file(dir_ / "TWO.wav", "x"));
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const std::string d = dir_.path();
  struct Case {
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"file://" + d + "/take.WAV\r\n", {d + "/take.wav"}},
      {"file://" + d + "/take.wav\r\n", {d + "/take.wav"}},
      {"file://" + d + "/two.wav\r\n", {d + "/two.wav"}},  // two stored names match: kept as given
      {"# a comment\nfile://" + std::string(host) + d + "/x%2Fy%41.wav\n", {d + "/x/yA.wav"}},
      {"http://example.com/a.wav\r\nfile://" + d + "/a%00b\r\nfile://other-host/a\r\nfile:rel\r\n"
       "file:///bad%zz\r\nfile://" + d + "/ok.wav\r\n",
       {d + "/ok.wav"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(drop_at(c.list, 10, 10)) << c.list;
    std::vector<CorvaEvent> evs = events();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().count, (int)c.want.size()) << c.list;
    ASSERT_EQ(corva_window_take_drops(&win_), (int)c.want.size()) << c.list;
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(corva_window_drop_path(&win_, (int)i), c.want[i]);
  }
}

// A refused drag is answered as refused, and a drop on it finishes without success.
TEST_F(XdndTest, RefusedDragsAreAnsweredAsRefused) {
  struct Case {
    const char* what;
    bool drops_off;
    std::string list;
    bool offer_text_only;
  } cases[] = {
      {"drops off", true, uri(dir_ / "a.wav"), false},
      {"no file URI", false, "http://example.com/a.wav\r\n", false},
      {"another machine's file", false, "file://elsewhere.example/a.wav\r\n", false},
      {"no file list offered", false, uri(dir_ / "a.wav"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_window_set_drops(&win_, !c.drops_off);
    source_begin(c.list, c.offer_text_only ? text_ : 0);
    position(20, 20);
    XClientMessageEvent st = await(status_);
    EXPECT_EQ((Window)st.data.l[0], kit_);
    EXPECT_EQ(st.data.l[1] & 1, 0);
    EXPECT_EQ(st.data.l[4], 0);
    send(drop_, 0, CurrentTime, 0, 0);
    XClientMessageEvent fin = await(finished_);
    EXPECT_EQ((Window)fin.data.l[0], kit_);
    EXPECT_EQ(fin.data.l[1] & 1, 0);
    EXPECT_EQ(fin.data.l[2], 0);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(corva_window_take_drops(&win_), 0);
  }
}

// A drop needs two free slots: with 254 events waiting it is refused whole, the hover ends, and
// the source hears that it failed; with one fewer it goes through.
TEST_F(XdndTest, ANearlyFullRingRefusesTheDrop) {
  ASSERT_TRUE(hask_test::write_file(dir_ / "a.wav", "x"));
  for (int waiting : {253, 254}) {
    SCOPED_TRACE(waiting);
    events();
    source_begin(uri(dir_ / "a.wav"));
    position(10, 10);
    await(status_);  // the hover is one of the waiting events
    CorvaEvent key{};
    key.type = CORVA_EV_KEY_DOWN;
    key.key = CORVA_KEY_A;
    for (int i = 1; i < waiting; i++) corva_window_push(&win_, &key);
    send(drop_, 0, CurrentTime, 0, 0);
    const bool taken = (await(finished_).data.l[1] & 1) != 0;
    std::vector<CorvaEvent> evs = events();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(taken, waiting == 253);
    EXPECT_EQ(evs.back().type, taken ? CORVA_EV_DROP : CORVA_EV_DROP_LEAVE);
    EXPECT_EQ(corva_window_take_drops(&win_), taken ? 1 : 0);
  }
}

// --- files dragged out -----------------------------------------------------------------------------

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(hask_test::run(argv, {}, 10000).exit_code, 0);
}

enum class Target { Accepts, Refuses, Nothing, Itself };

TEST_F(XdndTest, FilesDraggedOutReachTheTargetAndReportTheOutcome) {
  ASSERT_TRUE(hask_test::have_program("xdotool"));
  const std::string file = dir_ / "take 1.wav";
  ASSERT_TRUE(hask_test::write_file(file, "x"));
  // Another application's drop-aware window to the right of the kit window.
  kit_test::XdndTarget target(700, 100, 300, 300);
  ASSERT_TRUE(target.ok());
  const char* paths[] = {file.c_str(), "/no/such/file.wav"};
  const auto pump = [&] { corva__window_drop_pump(&win_); };
  using T = kit_test::XdndTarget;

  // Without the left button held nothing starts.
  xdotool({"mousemove", "150", "150"});
  EXPECT_EQ(corva_drag_files_begin(nullptr, paths, 2, nullptr), -1);

  const uint8_t pixels[4 * 4 * 4] = {};
  const CorvaDragImage picture{pixels, 4, 4, 2, 2};
  struct Case {
    Target target;
    const CorvaDragImage* image;
    int want;
  } cases[] = {{Target::Accepts, &picture, 1}, {Target::Refuses, nullptr, 0}, {Target::Nothing, nullptr, 0},
               {Target::Itself, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.target);
    events();
    target.reset();
    target.set_accepts(c.target == Target::Accepts);
    xdotool({"mousemove", "150", "150", "mousedown", "1"});
    ASSERT_EQ(corva_drag_files_begin(nullptr, paths, 2, c.image), 0);
    EXPECT_TRUE(corva_drag_busy());
    EXPECT_EQ(corva_drag_result(), -1);
    EXPECT_EQ(corva_drag_files_begin(nullptr, paths, 2, nullptr), -1);  // one at a time

    const char* to = c.target == Target::Nothing ? "1400" : c.target == Target::Itself ? "300" : "800";
    xdotool({"mousemove", to, "200"});
    if (c.target == Target::Accepts || c.target == Target::Refuses) {
      ASSERT_TRUE(target.serve_until(T::kPosition, pump));
      EXPECT_EQ((Window)target.enter.window, target.window());
      EXPECT_EQ(target.enter.data.l[1] >> 24, 5);
      EXPECT_EQ((Atom)target.enter.data.l[2], target.atom(T::kUriList));
    }
    settle();  // the status is taken in before the release
    xdotool({"mouseup", "1"});

    if (c.target == Target::Accepts) {
      ASSERT_TRUE(target.serve_until(T::kDrop, pump));
      // The target reads the list, then says it finished.
      EXPECT_EQ(target.take_list(pump), "file://" + dir_.path() + "/take%201.wav\r\n");
      target.finish(true);
    }
    ASSERT_TRUE(hask_test::wait_until(
        [&] {
          pump();
          target.serve();
          return !corva_drag_busy();
        },
        5000, 2));
    EXPECT_EQ(corva_drag_result(), c.want);
    if (c.target == Target::Refuses) {
      ASSERT_FALSE(target.seen.empty());
      EXPECT_EQ(target.seen.back(), target.atom(T::kLeave));
    }
    if (c.target == Target::Nothing || c.target == Target::Itself) {
      EXPECT_TRUE(target.seen.empty());
    }
    // The release the grab kept from the window is pushed to it.
    std::vector<CorvaEvent> evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, CORVA_EV_UP);
    EXPECT_EQ(evs[0].button, 1);
  }
}

// The window's own drag keeps the outcome statics alone, and still hands the window the release
// its grab swallowed, so no button stays held in the window.
TEST_F(XdndTest, TheWindowsOwnDragLeavesTheOutcomeAloneAndGivesBackTheRelease) {
  ASSERT_TRUE(hask_test::have_program("xdotool"));
  ASSERT_TRUE(hask_test::write_file(dir_ / "a.wav", "x"));
  const std::string file = dir_ / "a.wav";
  const char* paths[] = {file.c_str()};
  const char* missing[] = {"/no/such/file.wav"};
  xdotool({"mousemove", "150", "150"});
  EXPECT_FALSE(corva_window_drag_files(&win_, paths, 1));  // no button held
  xdotool({"mousedown", "1"});
  EXPECT_FALSE(corva_window_drag_files(&win_, missing, 1));
  const int before = corva_drag_result();
  ASSERT_TRUE(corva_window_drag_files(&win_, paths, 1));
  EXPECT_FALSE(corva_drag_busy());
  EXPECT_EQ(corva_drag_files_begin(nullptr, paths, 1, nullptr), -1);  // one drag at a time
  xdotool({"mousemove", "1400", "900", "mouseup", "1"});
  std::vector<CorvaEvent> evs;
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        corva__window_drop_pump(&win_);
        for (const CorvaEvent& e : events()) evs.push_back(e);
        return !evs.empty();
      },
      5000, 2));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].type, CORVA_EV_UP);
  EXPECT_EQ(evs[0].button, 1);
  EXPECT_EQ(evs[0].x, 1300);  // the pointer, relative to the window
  EXPECT_EQ(evs[0].y, 800);
  EXPECT_EQ(corva_drag_result(), before);
}

// The loops folder is made with its parents; a buffer too small for its path gets nothing rather
// than a cut path that names another folder.
TEST(DragLoopsDir, MadeUnderHomeAndRefusedWhenThePathDoesNotFit) {
  hask_test::TempDir home;
  hask_test::ScopedEnv env("HOME", home.path().c_str());
  const std::string want = home / "Music/PennFold/Loops";
  char out[512];
  ASSERT_TRUE(corva_drag_loops_dir(out, sizeof out));
  EXPECT_EQ(out, want);
  EXPECT_TRUE(hask_test::exists(want));
  char small[16] = "junk";
  EXPECT_FALSE(corva_drag_loops_dir(small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(corva_drag_loops_dir(nullptr, 10));
}

}  // namespace
