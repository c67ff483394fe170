// library.play with a pipe or a device in place of the family's marks or bar offsets file: the
// frame makes the drawer's kit library at once, without those records, and the session plays. Each
// run is a forked child that a deadline ends, so a reader that blocks fails the test instead of
// hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "corva_ctl.h"
#include "drawer_model_fixture.h"
#include "hask_drawer.h"
#include "hask_main_remote.h"
#include "test_support.h"

namespace {

class KlibMarksFiles : public drawer_model_test::DrawerWithPlayer {
 protected:
  // One remote call answered in process; true when it succeeded.
  bool call(const char* fn, const char* args) {
    CorvaCtlCall c = {};
    snprintf(c.fn, sizeof c.fn, "%s", fn);
    snprintf(c.args, sizeof c.args, "%s", args);
    static char out[32768];
    ctl_answer(app.get(), &c, out, sizeof out, 0);
    return std::string(out).find("\"ok\":true") != std::string::npos;
  }
};

TEST_F(KlibMarksFiles, APipeOrDeviceAsTheMarksFileHoldsNoFrame) {
  struct Case {
    const char* what;
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  const auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; };
  const auto zero = [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; };
  const Case cases[] = {
      {"marks.ini as a fifo", "marks.ini", fifo},
      {"marks.ini as /dev/zero", "marks.ini", zero},
      {"bars.ini as a fifo", "bars.ini", fifo},
      {"bars.ini as /dev/zero", "bars.ini", zero},
  };
  session("2026-01-01/100000", {{"a-take.wav", 0.25}});
  scan();
  const std::string shared = root / "shared";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hostile = shared + "/" + c.name;
    unlink(hostile.c_str());
    ASSERT_TRUE(c.make(hostile));
    const int code = hask_test::wait_child(hask_test::start_child([&] {
                                             if (!call("library.open", "{\"session\":1}")) return 2;
                                             if (!call("library.play", "{}")) return 3;
                                             drawer_klib_tick(app.get());  // the session's file is joined first
                                             join_wait(app.get());
                                             drawer_klib_tick(app.get());
                                             return d().klib ? 0 : 4;
                                           }),
                                           20000);
    EXPECT_EQ(0, code) << "-1: the frame did not return within the deadline";
    unlink(hostile.c_str());
  }
}

}  // namespace
