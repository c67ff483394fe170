// A file dragged from a GTK program onto the built binary's window opens in the chop import, as
// any file dropped on the window does. The drag source is a small GTK 3 program run by Python
// (python3-gi): a button that offers one file's URI; xdotool presses on it, drags to the
// recorder's window and lets go, as a hand would. Everything runs on the test's own X server.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "window_run.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::WindowRun;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSource = R"(import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
uri = sys.argv[1]
win = Gtk.Window(title="gtk drag source")
win.set_default_size(240, 120)
win.move(0, 0)
button = Gtk.Button(label="DRAG ME")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris([uri]))
win.add(button)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
)";

// Skips without Python's GTK 3 bindings, except in CI, where the setup script installs them.
bool need_gtk() {
  if (access(kPython, X_OK) == 0 &&
      hask_test::run({kPython, "-c", "import gi; gi.require_version('Gtk', '3.0')"}, {}, 20000).exit_code == 0)
    return true;
  const char* ci = getenv("CI");
  if (ci && ci[0]) ADD_FAILURE() << "python3-gi with GTK 3 is missing (scripts/setup installs it)";
  return false;
}

class GtkDrop : public WindowRun {
 protected:
  void TearDown() override {
    if (source_ > 0) {
      kill(source_, SIGTERM);
      hask_test::wait_child(source_, 5000);
    }
  }
  void mouse(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  int source_ = -1;
};

TEST_F(GtkDrop, AFileDraggedFromAGtkProgramOpensInTheChopImport) {
  if (!need_gtk()) GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
  const std::string wav = home_.root() + "/gtk-drop.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {{0.5, 1.0}}));
  const std::string script = home_.root() + "/drag_source.py";
  ASSERT_TRUE(hask_test::write_file(script, kSource));

  ASSERT_EQ(mkdir((home_.config() + "/PennFold").c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(home_.settings_file(),
                                    "first_done = 1\nwin_x = 600\nwin_y = 100\nwin_w = 900\nwin_h = 600\n"));
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();

  // The source at the screen's top left (no window manager places it elsewhere).
  const std::string display = "DISPLAY=" + x_.display(), home = "HOME=" + home_.home(),
                    runtime = "XDG_RUNTIME_DIR=" + home_.runtime(), uri = "file://" + wav;
  source_ = hask_test::start_child([&] {
    const char* argv[] = {kPython, script.c_str(), uri.c_str(), nullptr};
    const char* envp[] = {display.c_str(), home.c_str(), runtime.c_str(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1",
                          "GDK_BACKEND=x11", nullptr};
    execve(kPython, const_cast<char**>(argv), const_cast<char**>(envp));
    return 127;
  });
  ASSERT_GT(source_, 0);
  std::string gtk;
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] {
        const hask_test::RunResult r = xdotool({"search", "--onlyvisible", "--name", "^gtk drag source$"});
        gtk = hask_e2e::trim(r.out);
        return r.exit_code == 0 && !gtk.empty();
      },
      20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn and ready for input

  // Press on the button, pass GTK's drag threshold, travel to the recorder's window and rest there
  // while the window answers, then let go.
  mouse(100, 60);
  xdotool({"mousedown", "1"});
  for (int i = 1; i <= 4; i++) mouse(100 + 8 * i, 60 + 4 * i);
  for (int i = 1; i <= 12; i++) mouse(132 + (1000 - 132) * i / 12, 76 + (400 - 76) * i / 12);
  for (int i = 0; i < 4; i++) mouse(1000 + 4 * (i % 2), 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdotool({"mouseup", "1"});

  EXPECT_TRUE(p.wait_for("import: gtk-drop.wav - ", 10000)) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

}  // namespace
