// corva_library_glue: the library drawer's five desktop calls — reveal a path in the file manager,
// open a file with its default application, move an item to the Trash, read the clipboard's text
// and open a path in the family's sibling browser "gorse". Thin calls into GIO, D-Bus and
// posix_spawn that keep no state. Main thread; a reveal finishes on a detached thread of its own
// and a started browser leaves a detached reaper thread, so neither call waits.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "corva_clipboard.h"
#include "corva_headless.h"
#include "corva_library.h"
#include "corva_thread.h"

namespace {

constexpr int kProgramBytes = 1024;
constexpr int kRevealTimeoutMs = 5000;

// A file URI for the path (the path's bytes escaped as the URI rules ask); null for a null or
// empty path or one GLib can't express. The caller frees it with g_free.
gchar* file_url(const char* path) {
  if (!path || !path[0]) return nullptr;
  return g_filename_to_uri(path, nullptr, nullptr);
}

// The folder that holds the path ("/" for a top-level item, "." for a bare name).
std::string parent_of(const char* path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

void open_uri(const char* uri) {
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Asks the desktop's file manager to show the item selected; when no file manager answers on the
// session bus, its folder opens in the default application instead.
void reveal_main(std::string uri, std::string parent) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const gchar* items[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr,
        nullptr);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (!shown) {
    gchar* folder = file_url(parent.c_str());
    open_uri(folder);
    g_free(folder);
  }
}

}  // namespace

void corva_library_mac_reveal(const char* path) {
  gchar* uri = file_url(path);
  if (!uri) return;
  std::string text = uri;
  g_free(uri);
  std::string parent = parent_of(path);
  try {
    std::thread(reveal_main, std::move(text), std::move(parent)).detach();
  } catch (...) {
    // No thread to spare: at least show the folder.
    gchar* folder = file_url(parent.c_str());
    open_uri(folder);
    g_free(folder);
  }
}

void corva_library_mac_open(const char* path) {
  gchar* uri = file_url(path);
  open_uri(uri);
  g_free(uri);
}

bool corva_library_mac_trash(const char* path) {
  if (!path || !path[0]) return false;
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  GFile* file = g_file_new_for_path(path);
  const bool ok = g_file_trash(file, nullptr, nullptr);
  g_object_unref(file);
  return ok;
}

void corva_library_mac_paste(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  corva_clipboard_get(buffer, size);
}

bool corva_library_mac_gorse(const char* path) {
  if (!path || !path[0]) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  char program[kProgramBytes];
  if (!corva_find_program("gorse", nullptr, program, (int)sizeof program)) return false;
  // Whole arguments, no shell: a name that begins with "-" or holds blanks stays one path.
  const std::string parent = S_ISDIR(st.st_mode) ? std::string() : parent_of(path);
  const char* argv_folder[] = {"gorse", "--root", path, nullptr};
  const char* argv_file[] = {"gorse", "--root", parent.c_str(), "--select", path, nullptr};
  const char* const* argv = S_ISDIR(st.st_mode) ? argv_folder : argv_file;
  // Without a thread to spare, a zombie until this process ends is better than waiting for a browser.
  return corva_spawn_detached(program, argv, false);
}
