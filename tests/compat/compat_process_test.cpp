// Tests of the process half of the Win32-style layer: command-line splitting, the program search,
// children started with pipes, exit codes, descriptors that must not leak, the standard handles,
// and the argument handling of the desktop and alert functions that needs no desktop.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "corva_spawn.h"
#include "hask_compat.h"
#include "test_support.h"

using hask_test::ScopedEnv;
using hask_test::TempDir;

namespace {

// ---- command lines ---------------------------------------------------------------------------

std::vector<std::string> split(const char* line) {
  // Arguments are copied into strings before the local buffers go away. A negative count skips the
  // loop and the closing-null check, so a line that fails to split comes back as an empty vector,
  // the same as a blank one.
  char buffer[512];
  char* argv[32];
  int n = hask_split_command_line(line, buffer, sizeof buffer, argv, 32);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(argv[i]);
  if (n >= 0) {
    EXPECT_EQ(argv[n], nullptr) << line;
  }
  return out;
}

// A quote toggles quoting and does not end the argument: in "a"b"c d" the pieces a, b and c d run
// together into abc d. With four backslashes before a quote, two remain and the quote still
// toggles, so x y stays in one piece.
TEST(CompatCommandLine, WindowsRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* line;
    V expected;
  } cases[] = {
      {R"(python "/Users/x/My Words/run.py" "{wav}" --json)", V{"python", "/Users/x/My Words/run.py", "{wav}", "--json"}},
      {"a\tb  c", V{"a", "b", "c"}},
      {"  \t ", V{}},
      {"", V{}},
      // Two backslashes before a quote: one backslash, and the quote toggles.
      {R"(a\\"b c" d)", V{R"(a\b c)", "d"}},
      // Three: one backslash and a literal quote that doesn't toggle.
      {R"(a\\\"b c)", V{R"(a\"b)", "c"}},
      // Backslashes before anything else are literal.
      {R"(C:\dir\x c\\d e\)", V{R"(C:\dir\x)", R"(c\\d)", R"(e\)"}},
      {R"(\\\\"x y")", V{R"(\\x y)"}},
      // An empty pair of quotes is an empty argument, wherever it stands.
      {R"("" x "")", V{"", "x", ""}},
      {R"("a"b"c d")", V{"abc d"}},
      {R"("unterminated quote)", V{"unterminated quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.expected) << c.line;
}

// Each limit is tested from both sides, one short and exactly enough, so an off-by-one in either
// the byte count or the pointer count shows up here.
TEST(CompatCommandLine, TooSmallBuffersFailInsteadOfCutting) {
  char buffer[8];
  char* argv[4];
  // "abc def" needs 8 bytes (two terminators); 7 is one short.
  EXPECT_EQ(hask_split_command_line("abc def", buffer, 7, argv, 4), -1);
  EXPECT_EQ(hask_split_command_line("abc def", buffer, 8, argv, 4), 2);
  // Three arguments need four pointer slots (the closing null).
  EXPECT_EQ(hask_split_command_line("a b c", buffer, 8, argv, 3), -1);
  // Three one-letter arguments take 6 bytes with their terminators, so the 8 bytes suffice and the
  // pointer slots alone decide between this call and the one before it.
  EXPECT_EQ(hask_split_command_line("a b c", buffer, 8, argv, 4), 3);
  EXPECT_EQ(hask_split_command_line("a", nullptr, 8, argv, 4), -1);
  // A null line counts as a line without arguments and gives 0, while the null buffer above is a
  // failure and gives -1.
  EXPECT_EQ(hask_split_command_line(nullptr, buffer, 8, argv, 4), 0);
}

// ---- the program search ------------------------------------------------------------------------

// A folder with an executable shell script that leaves a marker file when it runs.
struct ScriptDir {
  TempDir dir;
  // The initializer uses dir, so dir has to stay declared before marker.
  std::string marker = dir / "ran";
  // A name may hold a subfolder, as in sub/hask-probe, which the caller has to create first. The
  // scripts of one ScriptDir write the same marker, so a single check tells whether one of them
  // ran.
  std::string add(const std::string& name, mode_t mode = 0755) {
    std::string path = dir / name;
    hask_test::write_file(path, "#!/bin/sh\necho ran > '" + marker + "'\n");
    // The mode is set with chmod because that ignores the umask. A mode of 0644 gives a file that
    // exists but can't be executed.
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST(CompatProgramSearch, WindowsNamesAreMapped) {
  char path[1024];
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"python.exe", "python3"}, {"PY.EXE", "python3"}, {"Python", "python3"}, {"py", "python3"},
               {"C:/Python/python.exe", "python3"}, {"ffmpeg.exe", "ffmpeg"}, {"FFPROBE.EXE", "ffprobe"}};
  for (const Case& c : cases) {
    // The machine may lack python3 or the ffmpeg tools, so a case whose target isn't installed is
    // passed over and doesn't fail.
    if (!hask_test::have_program(c.expected)) continue;
    ASSERT_TRUE(hask_find_program(c.name, path, sizeof path)) << c.name;
    std::string found = path;
    // Where a program is installed differs between machines, so the test compares the last path
    // component and then asks that the path be absolute.
    EXPECT_EQ(found.substr(found.rfind('/') + 1), c.expected) << c.name;
    EXPECT_EQ(found[0], '/') << c.name;
  }
}

TEST(CompatProgramSearch, PathOrderAndAbsolutePaths) {
  // Both folders hold a tool of the same name; the search has to return the one from a, which
  // stands first in PATH.
  ScriptDir a, b;
  std::string in_a = a.add("hask-probe-tool");
  b.add("hask-probe-tool");
  std::string plain = a.add("not-executable", 0644);
  ScopedEnv path("PATH", (a.dir.path() + ":" + b.dir.path() + ":/usr/bin:/bin").c_str());
  char out[1024];
  ASSERT_TRUE(hask_find_program("hask-probe-tool", out, sizeof out));
  EXPECT_EQ(std::string(out), in_a);
  ASSERT_TRUE(hask_find_program(in_a.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), in_a);
  // The last error is cleared first so that the value read after the call must have been set by
  // that call.
  SetLastError(0);
  EXPECT_FALSE(hask_find_program(plain.c_str(), out, sizeof out));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(hask_find_program("not-executable", out, sizeof out));
  // The name hask-probe-tool alone has 15 characters, so 8 bytes can't hold the path. The same
  // name was found above with the large buffer, so the size is what makes this call fail.
  EXPECT_FALSE(hask_find_program("hask-probe-tool", out, 8)) << "a path that doesn't fit is not cut";
  EXPECT_FALSE(hask_find_program("", out, sizeof out));
}

// Runs each test that changes the current folder in a fresh one and puts the old one back.
class CompatInFolder : public ::testing::Test {
 protected:
  // The current folder belongs to the whole process, so it is saved before the change. A failed
  // ASSERT here makes googletest skip the test body.
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(scripts_.dir.path().c_str()), 0);
  }
  // TearDown runs before the fixture's members are destroyed, so the process has left the
  // temporary folder by the time scripts_ goes away.
  void TearDown() override { EXPECT_EQ(chdir(old_), 0); }
  ScriptDir scripts_;
  char old_[1024];
};

TEST_F(CompatInFolder, ProgramRelativeToTheCurrentFolderIsNeverRun) {
  scripts_.add("hask-probe");
  // SetUp has already moved into the scripts folder, so this relative path lands there. The folder
  // must exist before the script inside it can be written.
  mkdir("sub", 0755);
  scripts_.add("sub/hask-probe");
  // Empty and "." entries in PATH would mean the current folder; they are skipped.
  ScopedEnv path("PATH", ":.:sub:/usr/bin:/bin");
  char found[1024];
  for (const char* name : {"hask-probe", "./hask-probe", "sub/hask-probe"}) {
    SetLastError(0);
    EXPECT_FALSE(hask_find_program(name, found, sizeof found)) << name;

    // CreateProcessA takes the command line as a writable buffer, hence the copy of the name.
    std::string line = name;
    PROCESS_INFORMATION pi = {};
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    // The same name is tried through each way in: as the command line, as the application name,
    // and as the first element of an argv given to hask_spawn.
    EXPECT_FALSE(CreateProcessA(name, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) << name;
    const char* argv[] = {name, nullptr};
    EXPECT_FALSE(hask_spawn(argv, nullptr, nullptr, &pi)) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  Sleep(50);  // a wrongly started script would have written its marker by now
  EXPECT_FALSE(hask_test::exists(scripts_.marker));
}

// ---- children --------------------------------------------------------------------------------

struct Child {
  bool started = false;
  std::string out;
  // The start value is none a child can produce: exit codes end at 255 and STILL_ACTIVE is 259. A
  // test that compares it therefore notices when it was never filled in.
  DWORD exit_code = 12345;
};

std::string read_all(HANDLE rd) {
  // Reads until ReadFile fails, which happens at the end of the pipe. The caller must have closed
  // its own write end first, or the loop waits forever. The final failing call also has to set the
  // count to 0.
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr)) out.append(buf, n);
  EXPECT_EQ(n, 0u);
  return out;
}

// Runs argv with stdout and stderr on one pipe and the given stdin handle; waits for the end.
Child run_child(const std::vector<const char*>& args, HANDLE stdin_handle = nullptr, const char* folder = nullptr) {
  Child c;
  HANDLE rd, wr;
  // On an early return the child has started false, which callers check before they look at the
  // output.
  if (!CreatePipe(&rd, &wr, nullptr, 0)) return c;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = stdin_handle;
  si.hStdOutput = wr;
  si.hStdError = wr;
  std::vector<const char*> argv = args;
  argv.push_back(nullptr);
  PROCESS_INFORMATION pi = {};
  c.started = hask_spawn(argv.data(), folder, &si, &pi);
  // The parent's copy of the write end must go before reading starts; while it is open the pipe
  // has no end and read_all would never return.
  CloseHandle(wr);
  if (c.started) {
    // Output is read before the wait. A child that fills the pipe blocks until someone reads, so
    // waiting first could leave both sides stuck.
    c.out = read_all(rd);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &c.exit_code));
    EXPECT_EQ(pi.dwProcessId, (DWORD)static_cast<HaskHandle*>(pi.hProcess)->pid);
    EXPECT_EQ(pi.hThread, nullptr);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(rd);
  return c;
}

// A normal exit passes its code through, up to 255, and death by a signal is reported as 1
// whichever signal it was. Inside the script $$ is the shell's own pid, so the shell kills itself.
TEST(CompatProcess, ExitCodes) {
  struct Case {
    const char* script;
    DWORD expected;
  } cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -KILL $$", 1}, {"kill -TERM $$", 1}, {"kill -SEGV $$", 1},
  };
  for (const Case& c : cases) {
    Child r = run_child({"sh", "-c", c.script});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.expected) << c.script;
  }
}

TEST(CompatProcess, TimedWaitsTerminationAndStillActive) {
  PROCESS_INFORMATION pi = {};
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_TRUE(hask_spawn(argv, nullptr, nullptr, &pi));
  // A timeout of 0 polls once, and 30 ms waits for a while; both must report a timeout, as the
  // child sleeps for 30 seconds.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The 9 passed here does not come back as the exit code: the child dies of a signal, so the code
  // read below is 1.
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 1u) << "ended by a signal";
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 9)) << "a reaped child's pid may belong to someone else now";
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0) << "an ended child stays signalled";
  CloseHandle(pi.hProcess);
}

TEST(CompatProcess, ArgumentsArriveUnchangedAndFolderIsUsed) {
  TempDir dir;
  // With sh -c the first argument after the script becomes $0 and the rest become $@. printf
  // repeats its format for each one, so the empty argument shows as two bars in a row, and $HOME
  // arrives as plain text because no shell expands it on the way.
  Child r = run_child({"sh", "-c", R"(printf '%s|' "$0" "$@"; pwd)", "zero", "a b", "", "c\"d", "$HOME"}, nullptr,
                      dir.path().c_str());
  ASSERT_TRUE(r.started);
  char real[4096];
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before it is compared with what pwd prints.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(r.out, std::string("zero|a b||c\"d|$HOME|") + real + "\n");
  EXPECT_EQ(r.exit_code, 0u);

  // A folder that can't be entered makes the start itself fail; the program is not run somewhere
  // else instead.
  Child missing = run_child({"sh", "-c", "true"}, nullptr, "/no/such/folder");
  EXPECT_FALSE(missing.started);
}

TEST(CompatProcess, NullStdinReadsDevNull) {
  // readlink names what descriptor 0 refers to, and cat shows that reading it ends at once. With
  // an inherited terminal cat would wait for input.
  Child r = run_child({"sh", "-c", "readlink /proc/self/fd/0; cat; echo end"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "/dev/null\nend\n");
}

TEST(CompatProcess, StdinFromAPipe) {
  HANDLE in_rd, in_wr;
  ASSERT_TRUE(CreatePipe(&in_rd, &in_wr, nullptr, 0));
  DWORD n = 0;
  // Six bytes fit in the pipe's own buffer, so this write doesn't block although the child hasn't
  // started yet.
  ASSERT_TRUE(WriteFile(in_wr, "hello\n", 6, &n, nullptr));
  EXPECT_EQ(n, 6u);
  // Once the write end is closed cat finds the end of its input after the buffered line; with it
  // open, cat would not finish.
  CloseHandle(in_wr);
  Child r = run_child({"cat"}, in_rd);
  CloseHandle(in_rd);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "hello\n");
}

TEST(CompatProcess, ChildInheritsNoStrayDescriptor) {
  int stray = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 3);
  HANDLE other_rd, other_wr;  // a pipe of the layer the child is not given
  ASSERT_TRUE(CreatePipe(&other_rd, &other_wr, nullptr, 0));
  // The inherit flag is set, yet the pipe isn't among the handles passed at start. The child must
  // not get it: the flag alone hands nothing over.
  SetHandleInformation(other_wr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  int other_fd = static_cast<HaskHandle*>(other_wr)->fd;
  // The shell looks up descriptor numbers under its own /proc entry. Both tested descriptors stay
  // open here until the child has ended, so the pipe made by run_child can't take the same
  // numbers.
  std::string script = "for fd in 1 2 " + std::to_string(stray) + " " + std::to_string(other_fd) +
                       "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\" || echo \"$fd closed\"; done";
  Child r = run_child({"sh", "-c", script.c_str()});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "1 open\n2 open\n" + std::to_string(stray) + " closed\n" + std::to_string(other_fd) + " closed\n");
  close(stray);
  CloseHandle(other_rd);
  CloseHandle(other_wr);
}

TEST(CompatProcess, LayerDescriptorsAreCloseOnExec) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  // Both ends must carry the flag from creation, so that a program started by other means doesn't
  // keep a pipe open either.
  for (HANDLE h : {rd, wr}) EXPECT_TRUE(fcntl(static_cast<HaskHandle*>(h)->fd, F_GETFD) & FD_CLOEXEC);
  CloseHandle(rd);
  CloseHandle(wr);
}

TEST(CompatProcess, ChildGetsTheDefaultBrokenPipeAction) {
  // This process ignores SIGPIPE; a child writing into a closed pipe must still die of it, as
  // it would when started from a shell.
  signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, so the layer has to restore the default itself.
  // sed prints its own mask of ignored signals from /proc.
  Child r = run_child({"sed", "-n", "s/^SigIgn:\\t//p", "/proc/self/status"});
  ASSERT_TRUE(r.started);
  // The mask is hexadecimal and signal n is bit n - 1. SIGPIPE is 13 on common Linux systems,
  // which makes it bit 12, or 0x1000.
  unsigned long long ignored = std::stoull(r.out, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out;
}

// ---- children and the end of their parent ----------------------------------------------------

// True when the process is gone or dead and only waiting to be reaped by whoever took it over.
bool ended(pid_t pid) {
  const std::string stat = hask_test::read("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The program name stands in parentheses and may itself contain a parenthesis, so the last one
  // is searched for. The state letter follows two places on: in 42 (sleep) Z the parenthesis is at
  // index 9 and the Z at 11.
  const size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// A helper process starts `sleep 30` and hands its pid back on a pipe, then waits to be killed.
pid_t grandchild_of_killed_helper(bool detached, bool* helper_ok) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const int helper = hask_test::start_child([&] {
    close(fds[0]);
    pid_t pid = -1;
    if (detached) {
      // The desktop's kind of child (corva_spawn_detached starts its programs so).
      char sleep_path[1024];
      if (!hask_find_program("sleep", sleep_path, sizeof sleep_path)) return 1;
      const char* argv[] = {sleep_path, "30", nullptr};
      CorvaSpawnPlan plan{};
      plan.program = sleep_path;
      plan.argv = argv;
      plan.std_fds[0] = plan.std_fds[1] = plan.std_fds[2] = -1;
      // This is the setting under test: false lets the program outlive the process that started
      // it.
      plan.ends_with_parent = false;
      pid = corva_spawn(&plan);
      if (pid < 0) return 1;
    } else {
      const char* argv[] = {"sleep", "30", nullptr};
      PROCESS_INFORMATION pi = {};
      if (!hask_spawn(argv, nullptr, nullptr, &pi)) return 1;
      pid = (pid_t)pi.dwProcessId;
    }
    if (write(fds[1], &pid, sizeof pid) != (ssize_t)sizeof pid) return 1;
    // The helper has to be alive when the kill comes, so that the grandchild's fate depends on
    // that kill and not on an ordinary exit.
    sleep(30);
    return 0;
  });
  // With the parent's write end closed, the read below returns even when the helper exits without
  // sending a pid; helper_ok is then false.
  close(fds[1]);
  pid_t pid = -1;
  *helper_ok = read(fds[0], &pid, sizeof pid) == (ssize_t)sizeof pid && pid > 0;
  close(fds[0]);
  // SIGKILL can't be caught, so the helper gets no chance to clean up its child. The wait that
  // follows reaps the helper before the caller looks at the grandchild.
  kill(helper, SIGKILL);
  hask_test::wait_child(helper, 10000);
  return *helper_ok ? pid : -1;
}

// A recorder killed mid-cut must not leave ffmpeg (or the transcriber) running on: every child the
// layer starts ends with the thread that started it. A program handed to the desktop lives on.
TEST(CompatProcess, ChildrenEndWithTheirParentUnlessHandedToTheDesktop) {
  bool ok = false;
  const pid_t waited_for = grandchild_of_killed_helper(false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(hask_test::wait_until([&] { return ended(waited_for); }, 5000)) << "sleep " << waited_for << " ran on";
  // Sent whatever the check found, so a failed test doesn't leave a sleep running.
  kill(waited_for, SIGKILL);

  const pid_t desktop = grandchild_of_killed_helper(true, &ok);
  ASSERT_TRUE(ok);
  // Here running out of time is the good result: the program must still be running after 300 ms.
  EXPECT_FALSE(hask_test::wait_until([&] { return ended(desktop); }, 300)) << "the detached child ended with us";
  kill(desktop, SIGKILL);
}

TEST(CompatProcess, CreateProcessASplitsMapsAndRuns) {
  if (!hask_test::have_program("python3")) GTEST_SKIP() << "no python3";
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  STARTUPINFOA si = {};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  // A writable array, as CreateProcessA requires. The name python is mapped to python3, and with
  // -c Python puts its own entry at sys.argv[0], so the printed list starts at the first argument
  // after the code.
  char line[] = R"x(python -c "import sys; print(sys.argv[1:])" "/tmp/My Words/x.py" "{wav}" --json)x";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  CloseHandle(wr);
  EXPECT_EQ(read_all(rd), "['/tmp/My Words/x.py', '{wav}', '--json']\n");
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(rd);
}

TEST(CompatProcess, ApplicationNameReplacesTheFirstArgument) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  STARTUPINFOA si = {};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  // The kernel keeps the arguments in cmdline separated by zero bytes, which tr turns into bars.
  // The output shows sh in the place of whatever.exe and the other arguments untouched.
  char line[] = R"(whatever.exe -c "tr '\0' '|' < /proc/$$/cmdline" "x y")";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA("sh", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(wr);
  EXPECT_EQ(read_all(rd), "sh|-c|tr '\\0' '|' < /proc/$$/cmdline|x y|");
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(rd);

  // A line of blanks splits into no arguments, which leaves no program to look for and fails like
  // an unknown one.
  char empty[] = "  ";
  SetLastError(0);
  EXPECT_FALSE(CreateProcessA(nullptr, empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(CompatProcess, WideCommandLinesConvertAndTooLongOnesFail) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  STARTUPINFOW si = {};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  // The wide text has to reach the child as UTF-8: the letter U+00E9 becomes the two bytes C3 A9.
  std::wstring line = L"sh -c \"echo \x00e9t\x00e9\"";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(wr);
  EXPECT_EQ(read_all(rd), "\xC3\xA9t\xC3\xA9\n");
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(rd);

  // A command line that is one byte over the conversion buffer fails; a cut one would run a
  // different command (here: it would lose the redirection that makes the marker).
  TempDir dir;
  std::string marker = dir / "ran";
  // Widening the path character by character is right for ASCII only, and the size arithmetic
  // below likewise counts one byte for each wide character.
  std::wstring tail = L"; echo x > " + std::wstring(marker.begin(), marker.end()) + L"\"";
  std::wstring head = L"sh -c \"true ";
  // The padding goes between true and the semicolon, where the shell ignores blanks, so the line's
  // length changes and its meaning does not.
  std::wstring padded = head + std::wstring(8192 - head.size() - tail.size(), L' ') + tail;
  ASSERT_EQ(padded.size(), 8192u);  // 8,192 bytes plus the terminator: one too many
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, padded.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::wstring fits = padded;
  fits.erase(head.size(), 1);  // 8,191 bytes plus the terminator
  ASSERT_TRUE(CreateProcessW(nullptr, fits.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
      << "the longest line that fits still runs";
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  // The marker is made by the very end of the line, so its presence proves that the longest
  // fitting line arrived whole.
  EXPECT_TRUE(hask_test::exists(marker));
}

TEST(CompatProcess, ClosingARunningChildNeitherBlocksNorLeavesAZombie) {
  HANDLE in_rd, in_wr;
  ASSERT_TRUE(CreatePipe(&in_rd, &in_wr, nullptr, 0));
  STARTUPINFOA si = {};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_rd;
  PROCESS_INFORMATION pi = {};
  const char* argv[] = {"sh", "-c", "read line", nullptr};
  ASSERT_TRUE(hask_spawn(argv, nullptr, &si, &pi));
  CloseHandle(in_rd);
  // The pid is copied out first because the process handle is closed before the pid is needed.
  int pid = (int)pi.dwProcessId;
  // The child waits for a line only we can send; had CloseHandle waited for it, this test would hang.
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  DWORD n;
  WriteFile(in_wr, "go\n", 3, &n, nullptr);
  CloseHandle(in_wr);
  std::string stat_path = "/proc/" + std::to_string(pid);
  bool gone = false;
  // An ended child keeps its /proc entry until it is reaped, so the entry's disappearance shows
  // that the layer reaped it after the handle was closed. The loop sleeps up to 5,000 times 2 ms,
  // about 10 seconds.
  for (int i = 0; i < 5000 && !gone; ++i) {
    gone = !hask_test::exists(stat_path);
    if (!gone) Sleep(2);
  }
  EXPECT_TRUE(gone) << "the ended child was left as a zombie";
}

TEST(CompatProcessThreaded, WaitAndExitCodeFromTwoThreadsAgree) {
  // Which thread notices the end first is a matter of timing, so the race is run five times.
  for (int round = 0; round < 5; ++round) {
    PROCESS_INFORMATION pi = {};
    const char* argv[] = {"sh", "-c", "exit 7", nullptr};
    ASSERT_TRUE(hask_spawn(argv, nullptr, nullptr, &pi));
    struct Ctx {
      HANDLE process;
      std::atomic<DWORD> seen{0};
    } ctx{pi.hProcess};
    // The lambda captures nothing, so that it can serve as a plain thread function; its data comes
    // through the pointer to ctx. It polls up to 20,000 times, and if it gives up, seen holds
    // STILL_ACTIVE and the comparison with 7 fails.
    HANDLE poller = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
      auto* c = static_cast<Ctx*>(p);
      DWORD code = STILL_ACTIVE;
      for (int i = 0; i < 20000 && code == STILL_ACTIVE; ++i) {
        GetExitCodeProcess(c->process, &code);
        if (code == STILL_ACTIVE) Sleep(1);
      }
      c->seen = code;
      return 0;
    }, &ctx, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 7u);
    // ctx lives on this stack frame, so the poller must have ended before seen is read and the
    // round is over.
    WaitForSingleObject(poller, INFINITE);
    EXPECT_EQ(ctx.seen.load(), 7u) << "the second reader must not see the other's reaping as a failure";
    CloseHandle(poller);
    CloseHandle(pi.hProcess);
  }
}

// ---- pipes and standard handles ---------------------------------------------------------------

TEST(CompatPipe, ReadAtEndAndPeek) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  // read and left start at 9 so that the zeros expected below must have been written by the call.
  DWORD n = 0, avail = 0, read = 9, left = 9;
  EXPECT_TRUE(PeekNamedPipe(rd, nullptr, 0, &read, &avail, &left));
  EXPECT_EQ(avail, 0u);
  WriteFile(wr, "abcde", 5, &n, nullptr);
  EXPECT_TRUE(PeekNamedPipe(rd, nullptr, 0, &read, &avail, &left));
  EXPECT_EQ(avail, 5u);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(left, 0u);
  // Closing the writer doesn't discard what is buffered: the five bytes are still delivered, and
  // only the next read reports the end.
  CloseHandle(wr);
  char buf[16];
  EXPECT_TRUE(ReadFile(rd, buf, 0, &n, nullptr)) << "a read of nothing succeeds";
  ASSERT_TRUE(ReadFile(rd, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abcde");
  n = 99;
  EXPECT_FALSE(ReadFile(rd, buf, sizeof buf, &n, nullptr)) << "end of the pipe";
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) << "the writer has gone";
  EXPECT_FALSE(ReadFile(nullptr, buf, sizeof buf, &n, nullptr));
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, sizeof buf, &n, nullptr));
  CloseHandle(rd);
}

TEST(CompatPipe, InheritFlag) {
  // The TRUE asks for inheritable handles and applies to both ends; clearing the flag on rd below
  // must leave wr as it was.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
  EXPECT_EQ(static_cast<HaskHandle*>(rd)->inherit, 1);
  EXPECT_TRUE(SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0));
  EXPECT_EQ(static_cast<HaskHandle*>(rd)->inherit, 0);
  EXPECT_EQ(static_cast<HaskHandle*>(wr)->inherit, 1);
  // An event and a standard handle both refuse a change of the inherit flag, which the pipe ends
  // accept.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(SetHandleInformation(e, HANDLE_FLAG_INHERIT, 0));
  EXPECT_FALSE(SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0));
  for (HANDLE h : {rd, wr, e}) CloseHandle(h);
}

TEST(CompatPipe, StdHandleIds) {
  struct Case {
    DWORD id;
    // An id that is none of the three, such as -99 or 0, falls back to standard error, descriptor
    // 2.
    int fd;
  } cases[] = {{STD_INPUT_HANDLE, 0}, {STD_OUTPUT_HANDLE, 1}, {STD_ERROR_HANDLE, 2}, {(DWORD)-99, 2}, {0, 2}};
  for (const Case& c : cases) {
    auto* h = static_cast<HaskHandle*>(GetStdHandle(c.id));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, (uint32_t)HASK_H_STD);
    EXPECT_EQ(h->fd, c.fd) << (int)c.id;
  }
}

// ---- desktop and alerts without a desktop ------------------------------------------------------

TEST(CompatShell, RequestsThatCanNotSucceedReturnTwo) {
  TempDir dir;
  std::string missing = dir / "missing.wav";
  // The path is quoted after the comma, the form in which Explorer takes a file to select.
  std::string select = "/select,\"" + missing + "\"";
  struct Case {
    const char* verb;
    const char* file;
    const char* params;
  } cases[] = {
      {"open", nullptr, nullptr},
      {"open", missing.c_str(), nullptr},
      {"explore", missing.c_str(), nullptr},
      {"open", "explorer.exe", select.c_str()},
      {"open", "EXPLORER.EXE", "/SELECT,relative/missing"},
  };
  for (const Case& c : cases)
    EXPECT_EQ((intptr_t)ShellExecuteA(nullptr, c.verb, c.file, c.params, nullptr, 1), 2) << (c.file ? c.file : "null");
}

// Captures what is written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    // Text already buffered belongs to the real standard error, so it is flushed before descriptor
    // 2 is redirected. Redirecting the descriptor catches both stdio output and direct writes.
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  std::string finish() {
    // The flush must come before descriptor 2 is restored, or buffered text would miss the file.
    // Call finish once: it closes saved_, and it is this call, not the end of the object, that
    // ends the capture.
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string s;
    hask_test::read_file(file_, &s);
    return s;
  }

 private:
  // file_ is built from dir_, and members are initialised in the order of declaration, so dir_ has
  // to come first.
  TempDir dir_;
  std::string file_ = dir_ / "stderr";
  int saved_;
};

TEST(CompatShell, MessageBoxWithoutADisplayWritesToStderr) {
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  // A null caption is printed as hask. With no display nobody can be asked, so a yes/no box
  // returns IDYES straight away, which callers must allow for.
  struct Case {
    const char* caption;
    UINT type;
    int result;
    const char* printed;
  } cases[] = {
      {"hask", MB_OK | MB_ICONERROR, IDOK, "hask: no mic\n"},
      {nullptr, MB_OK, IDOK, "hask: no mic\n"},
      {"Delete?", MB_YESNO | MB_ICONWARNING, IDYES, "Delete?: no mic\n"},
  };
  for (const Case& c : cases) {
    StderrCapture cap;
    int r = MessageBoxA(nullptr, "no mic", c.caption, c.type);
    EXPECT_EQ(cap.finish(), c.printed);
    EXPECT_EQ(r, c.result);
  }
}

}  // namespace
