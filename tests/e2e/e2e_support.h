// End-to-end helpers: a private home with its XDG folders for one run of the built binary, the
// binary started in the background with a clean environment, its output watched line by line,
// signalled and reaped, and generated WAV inputs. Test threads only; every process started here
// is ended by its owner's destructor at the latest.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "burst_wav.h"
#include "test_support.h"

namespace hask_e2e {

// How long a run of the binary may take to be ready and to end, and the line it logs once its
// remote-control port is bound.
inline constexpr int kStartMs = 30000;
inline constexpr int kEndMs = 30000;
inline constexpr const char* kReady = "headless: no window - corva_ctl on port 9120";

// A temporary home: HOME, XDG config, state, cache and runtime folders, and a Music folder.
class Home {
 public:
  Home();
  const std::string& root() const { return dir_.path(); }
  std::string home() const { return dir_ / "home"; }
  std::string config() const { return dir_ / "config"; }
  std::string runtime() const { return dir_ / "run"; }
  std::string music() const { return home() + "/Music"; }
  std::string settings_file() const { return config() + "/PennFold/hask.ini"; }
  std::string log_file() const { return home() + "/.pennfold/hask.log"; }
  std::string write_dir() const { return music() + "/hask"; }
  // The environment of a run: only these variables, plus the sanitizer and renderer options of
  // this process.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
  std::string log() const;

 private:
  hask_test::TempDir dir_;
};

// Writes the home's settings file as a run past its first start leaves it, `text` after that.
void write_settings(const Home& home, const std::string& text);
// The broadcast station's session ID in the home's folder, made there first when it has none, as
// the station will load it.
std::string station_sid(const Home& home);

// One background run of the binary.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts program (the built binary unless another is named, as an installed copy) with args.
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& program = HASK_BINARY);
  // Waits until `text` appears on the standard error stream; false after timeout_ms or when the
  // process ended without writing it.
  bool wait_for(const std::string& text, int timeout_ms);
  bool running();
  void signal(int sig);
  // The exit code (128 + signal when killed by one), or -1 when it did not end within timeout_ms.
  int wait_exit(int timeout_ms);
  const std::string& err() const { return err_; }
  const std::string& out() const { return out_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// Moves this test process into a network namespace of its own (inside a user namespace of its
// own unless it may make one directly) with only the loopback up, so the recorder's fixed ports
// never meet another run's; false when the kernel refuses.
bool private_net();

// One remote-control call to the recorder on 127.0.0.1, asked again while the endpoint is not
// open yet; the reply text, empty when none came within a few seconds.
std::string remote_call(const std::string& fn, const std::string& args);

// Runs the binary to its end (at most timeout_ms) with the given arguments and environment.
hask_test::RunResult run_hask(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              int timeout_ms = 30000);

using hask_test::json_member;
// Polls every 50 ms until done() holds or timeout_ms passed; done()'s last answer.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  return hask_test::wait_until(done, timeout_ms, 50);
}

}  // namespace hask_e2e
