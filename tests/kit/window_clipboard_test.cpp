// The clipboard and the pointer: UTF-8 text to and from another X client (xclip) through the
// window's connection, the private board's cut and empty rules, and the cursor's shape and hiding.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "corva_clipboard.h"
#include "corva_pointer.h"
#include "window_fixture.h"

#include <GLFW/glfw3.h>

// The tests check copied text byte by byte and then the pointer state as GLFW reports it. The
// two-way test runs a child process for each direction and keeps pumping the window until the
// child has exited or its text has arrived. The board test opens no window and switches the
// clipboard to its private mode for its own duration. The pointer test leaves shape and hiding set
// across a close and reopen, then puts both back.
extern char** environ;

namespace {

using window_test::WindowFixture;

// xclip running beside the window: the window must keep pumping to answer it.
class Xclip {
 public:
  Xclip(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    std::vector<std::string> argv{"xclip", "-selection", "clipboard"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers reach into the strings of argv, so they are collected only after its last
    // insert; a later growth could move the strings.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawnp(&pid_, "xclip", &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Xclip() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Polls without blocking, so the window can be pumped between calls. A failed spawn counts as
  // done, which leaves it to the caller's check of the text to fail. Once the child is reaped,
  // pid_ becomes -1 so that the destructor cannot signal a reused process id.
  bool done() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

 private:
  pid_t pid_ = -1;
};

class WindowClipboard : public WindowFixture {
 protected:
  hask_test::TempDir dir_;
};

TEST_F(WindowClipboard, Utf8TextGoesBothWaysWithAnotherClient) {
  ASSERT_TRUE(open());
  const std::string ours = "h\xC3\xA9llo \xE2\x9C\x93";
  corva_clipboard_set(ours.c_str());
  {
    Xclip reader({"-o"}, "", dir_ / "out");
    ASSERT_TRUE(pump_until([&] { return reader.done(); }, 5000));
  }
  EXPECT_EQ(hask_test::read(dir_ / "out"), ours);

  // The literal is split before the e because a hex escape takes every hex digit that follows it.
  const std::string theirs = "gr\xC3\xBC\xC3\x9F" "e";
  ASSERT_TRUE(hask_test::write_file(dir_ / "in", theirs));
  // With -quiet xclip stays in the foreground, so the destructor's SIGTERM reaches the process
  // that owns the selection.
  Xclip owner({"-i", "-quiet"}, dir_ / "in", "");
  // The other client owns the selection once it has read its input.
  ASSERT_TRUE(pump_until(
      [&] {
        char* t = corva_clipboard_dup();
        const bool got = t && theirs == t;
        free(t);
        return got;
      },
      5000));
  // Four bytes fit beside the terminator: g, r and the two of \xC3\xBC.
  char buf[5];
  EXPECT_TRUE(corva_clipboard_get(buf, sizeof buf));
  EXPECT_STREQ(buf, "gr\xC3\xBC");
}

struct GetCase {
  int size;
  const char* want;
};

TEST(WindowPrivateBoard, CutsOnCharactersAndKnowsEmpty) {
  corva_clipboard_private_test(true);
  EXPECT_EQ(corva_clipboard_dup(), nullptr);
  corva_clipboard_set("h\xC3\xA9llo");
  // Size 3 leaves two bytes, h and half of \xC3\xA9, so the cut falls back to h.
  const GetCase cases[] = {{5, "h\xC3\xA9l"}, {3, "h"}, {2, "h"}, {1, ""}, {64, "h\xC3\xA9llo"}};
  for (const GetCase& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_TRUE(corva_clipboard_get(buf, c.size)) << c.size;
    EXPECT_STREQ(buf, c.want) << c.size;
  }
  char buf[8] = "old";
  EXPECT_FALSE(corva_clipboard_get(buf, 0));
  EXPECT_FALSE(corva_clipboard_get(nullptr, 8));
  corva_clipboard_set("bad \xC3(");  // not UTF-8: an empty text, not the bytes
  EXPECT_EQ(corva_clipboard_dup(), nullptr);
  EXPECT_FALSE(corva_clipboard_get(buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  corva_clipboard_set(nullptr);
  EXPECT_EQ(corva_clipboard_dup(), nullptr);
  corva_clipboard_private_test(false);
}

TEST_F(WindowClipboard, PointerShapeAndHidingStayBalanced) {
  ASSERT_TRUE(open());
  auto* gw = (GLFWwindow*)win_.native_window;
  corva_pointer_hide(true);
  corva_pointer_hide(true);
  EXPECT_EQ(glfwGetInputMode(gw, GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
  // One show undoes two hides: hiding is a flag, not a count.
  corva_pointer_hide(false);
  EXPECT_FALSE(corva_pointer_hidden());
  EXPECT_EQ(glfwGetInputMode(gw, GLFW_CURSOR), GLFW_CURSOR_NORMAL);

  corva_pointer_set(3);
  EXPECT_EQ(corva_pointer_shape(), 3);
  corva_pointer_set(0);
  EXPECT_EQ(corva_pointer_shape(), 0);
  corva_pointer_set(0);
  EXPECT_EQ(corva_pointer_shape(), 0);
  corva_pointer_set(2);
  // A window made later takes the kit's shape and hiding as they stand.
  corva_pointer_hide(true);
  close();
  ASSERT_TRUE(open());
  EXPECT_EQ(glfwGetInputMode((GLFWwindow*)win_.native_window, GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
  EXPECT_EQ(corva_pointer_shape(), 2);
  corva_pointer_hide(false);
  corva_pointer_set(0);
}

}  // namespace
