// The desktop helpers: pickers through a stand-in zenity, programs on PATH, the desktop's
// animation setting, window visibility and the y flip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hask_mac.h"
#include "hask_picker.h"
#include "test_support.h"
#include "zenity_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Pickers
// ---------------------------------------------------------------------------------------------

// The blocking pickers on the stand-in chooser.
class MacPicker : public app_test::StandInZenity {};

// The start folder comes without a closing slash and reaches the chooser as "/home/me/". The slash
// makes the dialog open inside the folder; without it the last part would be taken as a name to
// select in "/home". The args text holds one argument a line, so the comparison also pins their
// order.
TEST_F(MacPicker, FolderPickerOpensInTheStartFolderAndReturnsTheChoice) {
  hask_test::ScopedEnv answer("PICK_ANSWER", "/home/me/Music/takes");
  ASSERT_TRUE(hask_picker_available());
  char out[1024] = "untouched";
  ASSERT_TRUE(hask_mac_pick_folder("Pick the root", "/home/me", out, sizeof out));
  EXPECT_STREQ(out, "/home/me/Music/takes");
  EXPECT_EQ(args(), "--file-selection\n--directory\n--title=Pick the root\n--filename=/home/me/\n");
}

// The audio picker is given no title and no start folder: a null title still goes out as an empty
// "--title=" argument, and "--directory" must be absent, or the dialog would choose folders
// instead of files.
TEST_F(MacPicker, AudioPickerFiltersAudioFiles) {
  hask_test::ScopedEnv answer("PICK_ANSWER", "/data/a b.flac");
  char out[64];
  ASSERT_TRUE(hask_mac_pick_audio(nullptr, out, sizeof out));
  EXPECT_STREQ(out, "/data/a b.flac");
  const std::string a = args();
  EXPECT_NE(a.find("--title=\n"), std::string::npos) << a;
  EXPECT_EQ(a.find("--directory"), std::string::npos) << a;
  // The blank after "*.aif " is part of the search: without it the longer "*.aiff" would match as
  // well, and a lost "*.aif" filter would go unnoticed.
  for (const char* ext : {"*.wav", "*.mp3", "*.m4a", "*.aac", "*.flac", "*.aif ", "*.aiff", "*.caf", "*.ogg"})
    EXPECT_NE(a.find(ext), std::string::npos) << ext;
}

// Cancel, an answer that does not fit, and no answer at all leave the caller's buffer alone.
TEST_F(MacPicker, RefusalsLeaveTheBufferUntouched) {
  const std::string long_path = "/" + std::string(1023, 'p');  // 1,024 bytes: no room for the NUL
  // Each case isolates one reason for refusal. Cancel carries a path that would fit, so just the
  // exit code 1 can refuse it; the other two exit with 0, so the refusal must come from the
  // answer's text.
  const struct {
    const char* name;
    std::string answer;
    const char* code;
  } cases[] = {{"Cancel", "/chosen", "1"}, {"TooLong", long_path, "0"}, {"Empty", "", "0"}};
  for (const auto& c : cases) {
    hask_test::ScopedEnv answer("PICK_ANSWER", c.answer.c_str());
    hask_test::ScopedEnv code("PICK_CODE", c.code);
    // Both pickers share this buffer in turn, so the text checked after the folder picker is also
    // the starting text for the audio picker.
    char out[1024] = "untouched";
    EXPECT_FALSE(hask_mac_pick_folder("m", nullptr, out, sizeof out)) << c.name;
    EXPECT_STREQ(out, "untouched") << c.name;
    EXPECT_FALSE(hask_mac_pick_audio("m", out, sizeof out)) << c.name;
    EXPECT_STREQ(out, "untouched") << c.name;
  }
}

TEST_F(MacPicker, WithoutZenityOrDisplayNothingIsAsked) {
  {
    // Both display variables are taken away, as a session may offer either one.
    hask_test::ScopedEnv no_display("DISPLAY", nullptr);
    hask_test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    char out[64] = "untouched";
    EXPECT_FALSE(hask_picker_available());
    EXPECT_FALSE(hask_mac_pick_folder("m", nullptr, out, sizeof out));
    EXPECT_STREQ(out, "untouched");
    EXPECT_FALSE(hask_test::exists(bin_ / "args"));
  }
  // The block above has ended, so the display variables are back and the missing program is the
  // one reason left for a refusal.
  hask_test::TempDir empty;
  hask_test::ScopedEnv path("PATH", empty.path().c_str());
  if (access("/usr/local/bin/zenity", X_OK) == 0 || access("/opt/homebrew/bin/zenity", X_OK) == 0)
    GTEST_SKIP() << "a real zenity is installed in a folder searched before PATH";
  char out[64] = "untouched";
  EXPECT_FALSE(hask_picker_available());
  EXPECT_FALSE(hask_mac_pick_audio("m", out, sizeof out));
  EXPECT_STREQ(out, "untouched");
}

// ---------------------------------------------------------------------------------------------
// Programs, window, flip
// ---------------------------------------------------------------------------------------------

TEST(MacAppExe, FindsTheLowerCaseProgramOnPath) {
  hask_test::TempDir bin;
  ASSERT_TRUE(hask_test::write_file(bin / "sibling", "#!/bin/sh\n"));
  ASSERT_EQ(chmod((bin / "sibling").c_str(), 0755), 0);
  ASSERT_TRUE(hask_test::write_file(bin / "plainfile", "data"));
  // Mode 0644 has no execute bit: the file is in the PATH folder under the right name and is
  // turned down for its mode.
  ASSERT_EQ(chmod((bin / "plainfile").c_str(), 0644), 0);
  hask_test::ScopedEnv path("PATH", bin.path().c_str());
  char out[1024];
  ASSERT_TRUE(hask_mac_app_exe("Sibling", out, sizeof out));
  EXPECT_EQ(std::string(out), bin / "sibling");
  // Eight bytes can't hold the result: "/sibling" alone needs nine with its NUL, before the
  // folder's name is counted.
  char small[8] = "keep";
  EXPECT_FALSE(hask_mac_app_exe("Sibling", small, sizeof small));  // no cut path
  EXPECT_STREQ(small, "keep");
  EXPECT_FALSE(hask_mac_app_exe("PlainFile", out, sizeof out));  // not executable
  EXPECT_FALSE(hask_mac_app_exe("NoSuchApplication", out, sizeof out));
  EXPECT_FALSE(hask_mac_app_exe("../bin/sibling", out, sizeof out));
  EXPECT_FALSE(hask_mac_app_exe("", out, sizeof out));
  EXPECT_FALSE(hask_mac_app_exe(nullptr, out, sizeof out));
}

TEST(MacWindow, NoWindowIsNotVisible) { EXPECT_FALSE(hask_mac_window_visible(nullptr)); }

// The flip is screen height less y less the window's height: 1080 - 100 - 540 = 440, and 1080 -
// 440 - 540 = 100 leads back. With height 0 the same sum gives -640. A negative height counts as
// 0, or the last check would give -5.
TEST(MacFlip, FlipsAgainstTheFirstScreenOrNone) {
  hask_mac_set_screen_height(1080);
  EXPECT_EQ(hask_mac_flip_y(100, 540), 440);
  EXPECT_EQ(hask_mac_flip_y(hask_mac_flip_y(100, 540), 540), 100);  // its own inverse
  hask_mac_set_screen_height(0);
  EXPECT_EQ(hask_mac_flip_y(100, 540), -640);
  hask_mac_set_screen_height(-5);
  EXPECT_EQ(hask_mac_flip_y(0, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Reduce motion (GSettings keeps one backend per process, so each case runs in a fresh child)
// ---------------------------------------------------------------------------------------------

bool have_interface_schema() {
  return hask_test::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml");
}

class MacReduceMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema gives the setting its type and default; GSettings can't read the key without it,
    // so the tests are skipped.
    if (!have_interface_schema()) GTEST_SKIP() << "the desktop interface schema is not installed";
    // The threadsafe style starts the test program again for the child instead of going on in a
    // fork, so SetUp and the keyfile are done anew there and no GSettings backend is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // mkdir makes one level at a time, so the parent comes first.
    ASSERT_EQ(mkdir((cfg_ / "glib-2.0").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cfg_ / "glib-2.0/settings").c_str(), 0700), 0);
  }
  void animations(const char* value) {
    // The keyfile backend reads glib-2.0/settings/keyfile under XDG_CONFIG_HOME, with the settings
    // path as the group name, without its outer slashes.
    ASSERT_TRUE(hask_test::write_file(cfg_ / "glib-2.0/settings/keyfile",
                                      std::string("[org/gnome/desktop/interface]\nenable-animations=") + value + "\n"));
  }
  // The order of these members matters: config_ reads the path of cfg_ while it is built, and on
  // the way out the variables are restored before the folder goes.
  hask_test::TempDir cfg_;
  hask_test::ScopedEnv config_{"XDG_CONFIG_HOME", cfg_.path().c_str()};
  hask_test::ScopedEnv backend_{"GSETTINGS_BACKEND", "keyfile"};
};

// The answer travels back as the child's exit code; 0 stands for the expected answer here and in
// the tests below, which swap the two codes because they expect no.
TEST_F(MacReduceMotion, AnimationsOffMeansReduceMotion) {
  animations("false");
  EXPECT_EXIT(exit(hask_mac_reduce_motion() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(MacReduceMotion, AnimationsOnMeansFullMotion) {
  animations("true");
  EXPECT_EXIT(exit(hask_mac_reduce_motion() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

// Clearing the bus address is not enough, since GLib then tries the socket "bus" in
// XDG_RUNTIME_DIR; an empty folder there leaves nothing to connect to.
TEST(MacReduceMotionNoDesktop, WithoutASessionBusTheAnswerIsNo) {
  hask_test::TempDir runtime;
  hask_test::ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
  hask_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  hask_test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(hask_mac_reduce_motion() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
