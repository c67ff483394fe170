// hask_picker: the desktop's file and folder chooser (see hask_picker.h) — zenity by its absolute
// path, its answer read from a pipe, to the end for a blocking pick or a little each frame for a
// chooser beside the frame. Main thread only; owns nothing beyond each caller's record.
#include "hask_picker.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "hask_compat.h"
#include "hask_log.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Starting and running a chooser
// [SECTION] A chooser beside the frame

namespace {

// Both readers test this cap before an append, not after, so a string can pass it by part of a
// chunk: 8191 bytes held plus 1024 read gives 9215. Text that reaches the cap is refused, never
// handed over cut.
constexpr size_t kPickerOutputBytes = 8192;  // more than any path a caller can take
constexpr const char* kAudioFilter =
    "Audio files | *.wav *.mp3 *.m4a *.aac *.flac *.aif *.aiff *.caf *.ogg "
    "*.WAV *.MP3 *.M4A *.AAC *.FLAC *.AIF *.AIFF *.CAF *.OGG";

// Either variable is enough, and one that is set but empty counts as unset.
bool have_display() {
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && x[0]) || (w && w[0]);
}

bool have_zenity() {
  char path[1024];
  return hask_find_program("zenity", path, sizeof path) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Starting and running a chooser
// ---------------------------------------------------------------------------------------------

bool hask_picker_available(void) { return have_display() && have_zenity(); }

// args ends with a null pointer and leaves out the program name, which is put in front here. On
// true the caller owns both handles and must close them; on false neither output has been written.
bool hask_picker_spawn(const char* const* args, void** out_process, void** out_pipe) {
  char zenity[1024];
  if (!args || !out_process || !out_pipe || !hask_find_program("zenity", zenity, sizeof zenity)) return false;
  std::vector<const char*> argv = {zenity};
  for (const char* const* a = args; *a; ++a) argv.push_back(*a);
  argv.push_back(nullptr);
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, nullptr, 0)) return false;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  PROCESS_INFORMATION pi = {};
  const BOOL started = hask_spawn(argv.data(), nullptr, &si, &pi);
  // The parent's copy of the write end must go before anyone reads: while it stays open the pipe
  // never reports its end, and a read-to-the-end loop would hang after the chooser exits.
  CloseHandle(wr);
  if (!started) {
    CloseHandle(rd);
    return false;
  }
  if (pi.hThread) CloseHandle(pi.hThread);
  *out_process = pi.hProcess;
  *out_pipe = rd;
  return true;
}

// Blocks the calling thread until the chooser is closed. *chosen is written only on true.
bool hask_picker_run(const std::vector<std::string>& args, std::string* chosen) {
  if (!have_zenity()) {
    hask_logf("picker: zenity is not installed - no file chooser");
    return false;
  }
  if (!have_display()) {
    hask_logf("picker: no display - no file chooser");
    return false;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  HANDLE process = nullptr, rd = nullptr;
  if (!hask_picker_spawn(argv.data(), &process, &rd)) {
    hask_logf("picker: zenity would not start");
    return false;
  }
  std::string out;
  char chunk[1024];
  DWORD got = 0;
  // Past the cap the loop still reads and drops the bytes, so a chooser with more to write is not
  // stuck on a full pipe and the wait below can finish.
  while (ReadFile(rd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (out.size() < kPickerOutputBytes) out.append(chunk, got);
  }
  CloseHandle(rd);
  WaitForSingleObject(process, INFINITE);
  // Starts as a failure, so an exit code that cannot be read counts as no choice.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (code != 0 || out.size() >= kPickerOutputBytes) return false;
  // Only the first line is the answer: "/a/b.wav\n" becomes "/a/b.wav", and a lone newline becomes
  // empty and is refused.
  const size_t eol = out.find('\n');
  if (eol != std::string::npos) out.resize(eol);
  if (out.empty()) return false;
  *chosen = out;
  return true;
}

std::vector<std::string> hask_picker_audio_args(const char* message) {
  return {"--file-selection", std::string("--title=") + (message ? message : ""),
          std::string("--file-filter=") + kAudioFilter};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] A chooser beside the frame
// ---------------------------------------------------------------------------------------------

namespace {

// A null process marks the record as idle, which lets it be started again.
void picker_close(HaskPicker* p) {
  if (p->pipe) CloseHandle(p->pipe);
  if (p->process) CloseHandle(p->process);
  p->pipe = nullptr;
  p->process = nullptr;
  p->answer.clear();
}

// Reads what the chooser has written so far, without waiting.
void picker_drain(HaskPicker* p) {
  DWORD avail = 0;
  // Peeking first keeps the frame moving, since a read on an empty pipe would wait. With 1500
  // bytes ready the loop reads 1024, then 476.
  while (PeekNamedPipe(p->pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
    char chunk[1024];
    DWORD got = 0;
    if (!ReadFile(p->pipe, chunk, avail < sizeof chunk ? avail : (DWORD)sizeof chunk, &got, nullptr) || got == 0)
      break;
    if (p->answer.size() < kPickerOutputBytes) p->answer.append(chunk, got);
  }
}

}  // namespace

// One chooser per record: a second start is refused while the first is open. The record changes
// only once the spawn has succeeded.
bool hask_picker_start(HaskPicker* p, const char* const* args, int32_t tag) {
  if (!p || p->process) return false;
  HANDLE process = nullptr, rd = nullptr;
  if (!hask_picker_spawn(args, &process, &rd)) return false;
  p->process = process;
  p->pipe = rd;
  p->answer.clear();
  p->tag = tag;
  return true;
}

bool hask_picker_start_audio(HaskPicker* p, const char* message, int32_t tag) {
  // Must outlive the start call, because argv holds pointers into these strings.
  const std::vector<std::string> args = hask_picker_audio_args(message);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return hask_picker_start(p, argv.data(), tag);
}

// Returns 0 while the chooser is open or when none is, 1 with a choice, -1 when it ended without
// one. The record is closed before 1 or -1, so each ending is reported once.
int hask_picker_poll(HaskPicker* p, std::string* chosen) {
  if (!p || !p->process) return 0;
  picker_drain(p);
  if (WaitForSingleObject(p->process, 0) != WAIT_OBJECT_0) return 0;
  // Picks up what was written between the first drain and the exit.
  picker_drain(p);
  DWORD code = 1;
  GetExitCodeProcess(p->process, &code);
  // Copied first, because closing the record clears the answer.
  std::string line = p->answer;
  picker_close(p);
  const size_t eol = line.find('\n');
  if (eol != std::string::npos) line.resize(eol);
  if (code != 0 || line.empty() || line.size() >= kPickerOutputBytes) return -1;
  if (chosen) *chosen = line;
  return 1;
}

bool hask_picker_open(const HaskPicker* p) { return p && p->process; }

// Ends a chooser that is still running and discards its answer; an idle record is left idle.
void hask_picker_stop(HaskPicker* p) {
  if (!p) return;
  if (p->process && WaitForSingleObject(p->process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(p->process, 1);
    // Waits for the killed process to be gone before its handle is closed.
    WaitForSingleObject(p->process, INFINITE);
  }
  picker_close(p);
}
