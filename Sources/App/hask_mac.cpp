// hask_mac: desktop services of the core on this platform — zenity pickers, the animation
// setting, programs on PATH, the sound-device access check and the y flip (see hask_mac.h).
// Main thread only. Owns the first screen's height and the once-only microphone check.
#include "hask_mac.h"
#include "hask_sdl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "hask_compat.h"
#include "hask_log.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Pickers
// [SECTION] Window, motion, programs, microphone
// [SECTION] Screen flip

namespace {

constexpr size_t kPickerOutputBytes = 8192;  // more than any path a caller can take
constexpr const char* kAudioFilter =
    "Audio files | *.wav *.mp3 *.m4a *.aac *.flac *.aif *.aiff *.caf *.ogg "
    "*.WAV *.MP3 *.M4A *.AAC *.FLAC *.AIF *.AIFF *.CAF *.OGG";

int32_t g_screen_height = 0;
bool g_mic_asked = false;

bool have_display() {
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && x[0]) || (w && w[0]);
}

bool have_zenity() {
  char path[1024];
  return hask_find_program("zenity", path, sizeof path) != 0;
}

// Runs zenity with `args` and returns its first output line when it exits 0 (the user chose).
bool run_picker(const std::vector<std::string>& args, std::string* chosen) {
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
  if (!hask_mac_picker_spawn(argv.data(), &process, &rd)) {
    hask_logf("picker: zenity would not start");
    return false;
  }
  std::string out;
  char chunk[1024];
  DWORD got = 0;
  while (ReadFile(rd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (out.size() < kPickerOutputBytes) out.append(chunk, got);
  }
  CloseHandle(rd);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (code != 0 || out.size() >= kPickerOutputBytes) return false;
  const size_t eol = out.find('\n');
  if (eol != std::string::npos) out.resize(eol);
  if (out.empty()) return false;
  *chosen = out;
  return true;
}

bool put_path(const std::string& path, char* out, int32_t size) {
  if (!out || size <= 0 || path.size() >= (size_t)size) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Pickers
// ---------------------------------------------------------------------------------------------

bool hask_mac_picker_spawn(const char* const* args, void** out_process, void** out_pipe) {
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


namespace {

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
  while (PeekNamedPipe(p->pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
    char chunk[1024];
    DWORD got = 0;
    if (!ReadFile(p->pipe, chunk, avail < sizeof chunk ? avail : (DWORD)sizeof chunk, &got, nullptr) || got == 0)
      break;
    if (p->answer.size() < kPickerOutputBytes) p->answer.append(chunk, got);
  }
}

std::vector<std::string> audio_args(const char* message) {
  return {"--file-selection", std::string("--title=") + (message ? message : ""),
          std::string("--file-filter=") + kAudioFilter};
}

}  // namespace

bool hask_mac_picker_start(HaskPicker* p, const char* const* args, int32_t tag) {
  if (!p || p->process) return false;
  HANDLE process = nullptr, rd = nullptr;
  if (!hask_mac_picker_spawn(args, &process, &rd)) return false;
  p->process = process;
  p->pipe = rd;
  p->answer.clear();
  p->tag = tag;
  return true;
}

bool hask_mac_picker_start_audio(HaskPicker* p, const char* message, int32_t tag) {
  const std::vector<std::string> args = audio_args(message);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return hask_mac_picker_start(p, argv.data(), tag);
}

int hask_mac_picker_poll(HaskPicker* p, std::string* chosen) {
  if (!p || !p->process) return 0;
  picker_drain(p);
  if (WaitForSingleObject(p->process, 0) != WAIT_OBJECT_0) return 0;
  picker_drain(p);
  DWORD code = 1;
  GetExitCodeProcess(p->process, &code);
  std::string line = p->answer;
  picker_close(p);
  const size_t eol = line.find('\n');
  if (eol != std::string::npos) line.resize(eol);
  if (code != 0 || line.empty() || line.size() >= kPickerOutputBytes) return -1;
  if (chosen) *chosen = line;
  return 1;
}

bool hask_mac_picker_open(const HaskPicker* p) { return p && p->process; }

void hask_mac_picker_stop(HaskPicker* p) {
  if (!p) return;
  if (p->process && WaitForSingleObject(p->process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(p->process, 1);
    WaitForSingleObject(p->process, INFINITE);
  }
  picker_close(p);
}

bool hask_mac_can_pick(void) { return have_display() && have_zenity(); }

bool hask_mac_pick_folder(const char* message, const char* start, char* out, int32_t size) {
  std::vector<std::string> args = {"--file-selection", "--directory",
                                   std::string("--title=") + (message ? message : "")};
  // A trailing slash makes zenity open inside the folder rather than select it in its parent.
  if (start && start[0]) {
    std::string folder = start;
    if (folder.back() != '/') folder += '/';
    args.push_back("--filename=" + folder);
  }
  std::string chosen;
  return run_picker(args, &chosen) && put_path(chosen, out, size);
}

bool hask_mac_pick_audio(const char* message, char* out, int32_t size) {
  const std::vector<std::string> args = audio_args(message);
  std::string chosen;
  return run_picker(args, &chosen) && put_path(chosen, out, size);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Window, motion, programs, microphone
// ---------------------------------------------------------------------------------------------

// Shown and not minimised. Whether other windows cover it all is not asked: X gives no cheap
// answer, and a covered window that draws costs only its frames.
bool hask_mac_window_visible(const void* native_window) {
  if (!native_window) return false;
  const uint32_t flags = SDL_GetWindowFlags(static_cast<SDL_Window*>(const_cast<void*>(native_window)));
  return (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED);
}

bool hask_mac_reduce_motion(void) {
  // Desktop settings live behind the session bus; without one (a server, a plain console) there
  // is no desktop preference, and asking would only try to start a bus.
  const char* backend = getenv("GSETTINGS_BACKEND");
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const bool session_bus =
      (bus && bus[0]) || (runtime && runtime[0] && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
  if (!(backend && backend[0]) && !session_bus) return false;
  // A schema that is missing would abort g_settings_new, so it is looked up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool reduce = false;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    reduce = !g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return reduce;
}

bool hask_mac_app_exe(const char* name, char* out, int32_t size) {
  if (!name || !name[0] || strchr(name, '/') || !out || size <= 0) return false;
  std::string lower = name;
  for (char& c : lower) c = (char)tolower((unsigned char)c);
  char path[4096];
  if (!hask_find_program(lower.c_str(), path, sizeof path)) return false;
  return put_path(path, out, size);
}

void hask_mac_mic_ask(void) {
  if (g_mic_asked) return;
  g_mic_asked = true;
  DIR* dir = opendir("/dev/snd");
  if (!dir) return;  // no sound card: nothing to ask about
  int captures = 0, usable = 0;
  while (dirent* e = readdir(dir)) {
    const size_t n = strlen(e->d_name);
    if (strncmp(e->d_name, "pcmC", 4) != 0 || n == 0 || e->d_name[n - 1] != 'c') continue;
    ++captures;
    std::string node = std::string("/dev/snd/") + e->d_name;
    if (access(node.c_str(), R_OK | W_OK) == 0) ++usable;
  }
  closedir(dir);
  if (captures > 0 && usable == 0)
    hask_logf("microphone: not allowed - this user may not open /dev/snd (the audio group)");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Screen flip
// ---------------------------------------------------------------------------------------------

void hask_mac_set_screen_height(int32_t height) { g_screen_height = height > 0 ? height : 0; }

int32_t hask_mac_flip_y(int32_t y, int32_t h) { return g_screen_height > 0 ? g_screen_height - y - h : -y - h; }
