// Shared helpers of the test programs: temporary folders, scoped environment changes, whole-file
// reads and writes, and running a program to collect its output. Test threads only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hask_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with a null value unsets) an environment variable and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string* out);
// The file's bytes; empty when it can't be read.
std::string read(const std::string& path);
// The names in a folder, sorted, without "." and ".."; without every name that begins with "."
// when hidden is false. Empty when the folder can't be read.
std::vector<std::string> entries(const std::string& dir, bool hidden = true);
// How often what stands in text (overlaps counted).
int count_of(const std::string& text, const std::string& what);
// The member named key of a JSON object text, as written (a string keeps its quotes); empty when
// the text is no object or has no such member.
std::string json_member(const std::string& json, const std::string& key);
// Polls every poll_ms until done() holds or timeout_ms passed; done()'s last answer.
bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms = 5);
// The runs a stand-in program (tests/fixtures/*.sh) recorded in args_file: one line per run, each
// argument ended by a NUL byte.
std::vector<std::vector<std::string>> recorded_runs(const std::string& args_file);
bool exists(const std::string& path);
void remove_tree(const std::string& path);
// Names in folder that a whole-file replacement left behind (ending in ".tmp"); empty when none.
std::vector<std::string> leftover_temps(const std::string& folder);

struct RunResult {
  int exit_code = -1;  // -1 when it could not run or timed out
  std::string out;
  std::string err;
};
// Runs argv (argv[0] found on PATH) with extra "NAME=value" environment entries, feeding no input,
// and kills it after timeout_ms.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              int timeout_ms = 60000);
// True when a program of that name is on PATH.
bool have_program(const char* name);

// A virtual X server of the test's own (Xvfb on a free display, 1600 × 1000 × 24, no TCP), with
// DISPLAY pointing at it while the object lives; the old DISPLAY comes back and the server is
// ended with the object. ok() is false (and why() says why) when it could not start.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& why() const { return why_; }

 private:
  int pid_ = -1;
  std::string display_, why_, old_display_;
  bool had_display_ = false;
};

// Little-endian fields for files a test makes by hand.
inline void put16(std::string& s, uint32_t v) {
  s += (char)(v & 0xFF);
  s += (char)((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Starts fn in a forked child, which exits with fn's answer.
int start_child(const std::function<int()>& fn);
// The child's exit code; a child still running after timeout_ms is killed (-1), so no test leaves
// a process behind.
int wait_child(int pid, int timeout_ms = 30000);
// The id of a process that has ended and been reaped: one no process holds (until the system
// gives it out again), as a writer killed mid-write leaves in its temporary files' names.
int dead_pid();

}  // namespace hask_test
