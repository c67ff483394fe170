// hask_mac: desktop services of the core on this platform — the blocking pickers, the animation
// setting, programs on PATH, the sound-device access check and the y flip (see hask_mac.h).
// Main thread only. Owns the first screen's height and the once-only microphone check.
#include "hask_mac.h"
#include "hask_picker.h"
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

int32_t g_screen_height = 0;
bool g_mic_asked = false;

bool put_path(const std::string& path, char* out, int32_t size) {
  if (!out || size <= 0 || path.size() >= (size_t)size) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Pickers
// ---------------------------------------------------------------------------------------------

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
  return hask_picker_run(args, &chosen) && put_path(chosen, out, size);
}

bool hask_mac_pick_audio(const char* message, char* out, int32_t size) {
  const std::vector<std::string> args = hask_picker_audio_args(message);
  std::string chosen;
  return hask_picker_run(args, &chosen) && put_path(chosen, out, size);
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
