// hask_compat_proc: the process half of the Win32-style layer: pipes and the standard handles,
// children started from an argument vector (corva_spawn, never a shell), exit codes, the program
// search, the desktop's opening of files and addresses, and alert boxes. Any thread but the audio
// thread; every descriptor it opens is close-on-exec and children get only the three it gives them.

#include <fcntl.h>
#include <gio/gio.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_headless.h"
#include "corva_spawn.h"
#include "hask_compat.h"
#include "hask_compat_internal.h"

using namespace hask_compat_internal;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Standard handles, pipes, reads and writes
// [SECTION] Command lines and the program search
// [SECTION] Starting children
// [SECTION] Exit codes and termination
// [SECTION] The desktop: opening and revealing
// [SECTION] Alert boxes

// ---------------------------------------------------------------------------------------------
// [SECTION] Standard handles, pipes, reads and writes
// ---------------------------------------------------------------------------------------------

// The three standard-stream handles (descriptors 0, 1 and 2); made once, never freed.
static HaskHandle* g_std() {
  static HaskHandle handles[3];
  static const bool ready = [] {
    for (int i = 0; i < 3; ++i) {
      handles[i].kind = HASK_H_STD;
      handles[i].fd = i;
      handles[i].exit_code = STILL_ACTIVE;
      pthread_mutex_init(&handles[i].lock, nullptr);
      pthread_cond_init(&handles[i].cond, nullptr);
    }
    return true;
  }();
  (void)ready;
  return handles;
}

HANDLE GetStdHandle(DWORD id) {
  if (id == STD_INPUT_HANDLE) return &g_std()[0];
  if (id == STD_OUTPUT_HANDLE) return &g_std()[1];
  return &g_std()[2];
}

// The descriptor behind a pipe end, file or standard handle; -1 for anything else.
static int stream_fd(HANDLE handle) {
  if (!h_valid(handle)) return -1;
  HaskHandle* h = static_cast<HaskHandle*>(handle);
  return (h->kind == HASK_H_FILE || h->kind == HASK_H_STD) ? h->fd : -1;
}

BOOL CreatePipe(HANDLE* out_read, HANDLE* out_write, SECURITY_ATTRIBUTES* attributes, DWORD) {
  if (!out_read || !out_write) return FALSE;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return FALSE;
  HaskHandle* r = h_new(HASK_H_FILE);
  HaskHandle* w = h_new(HASK_H_FILE);
  if (!r || !w) {
    h_free(r);
    h_free(w);
    close(fds[0]);
    close(fds[1]);
    return FALSE;
  }
  r->fd = fds[0];
  w->fd = fds[1];
  // Recorded for callers that ask; children get only what their startup info names anyway.
  r->inherit = w->inherit = (attributes && attributes->bInheritHandle) ? 1 : 0;
  *out_read = r;
  *out_write = w;
  return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  HaskHandle* h = h_of(handle, HASK_H_FILE);
  if (!h) return FALSE;
  if (mask & HANDLE_FLAG_INHERIT) h->inherit = (flags & HANDLE_FLAG_INHERIT) ? 1 : 0;
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, DWORD* out_count, LPVOID) {
  if (out_count) *out_count = 0;
  int fd = stream_fd(handle);
  if (fd < 0 || (!buffer && size > 0)) return FALSE;
  if (size == 0) return TRUE;
  ssize_t n;
  while ((n = read(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  if (n > 0 && out_count) *out_count = (DWORD)n;
  return n > 0;  // 0 at end of file, so a reader loops until 0
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* out_count, LPVOID) {
  if (out_count) *out_count = 0;
  int fd = stream_fd(handle);
  if (fd < 0 || (!data && size > 0)) return FALSE;
  ssize_t n;
  while ((n = write(fd, data, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) return FALSE;
  if (out_count) *out_count = (DWORD)n;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID, DWORD, DWORD* out_read, DWORD* out_available, DWORD* out_left) {
  if (out_read) *out_read = 0;
  if (out_left) *out_left = 0;
  if (out_available) *out_available = 0;
  int fd = stream_fd(pipe);
  if (fd < 0) return FALSE;
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
    if (out_available) *out_available = (DWORD)waiting;
    return TRUE;
  }
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return FALSE;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Command lines and the program search
// ---------------------------------------------------------------------------------------------

int hask_split_command_line(const char* line, char* buffer, size_t capacity, char** argv, int max_args) {
  if (!buffer || !argv || max_args < 1) return -1;
  argv[0] = nullptr;
  if (!line) return 0;
  size_t out = 0;
  int count = 0;
  auto emit = [&](char c) {
    if (out >= capacity) return false;
    buffer[out++] = c;
    return true;
  };
  size_t i = 0;
  for (;;) {
    while (line[i] == ' ' || line[i] == '\t') ++i;
    if (!line[i]) break;
    if (count + 1 >= max_args) return -1;  // keep a slot for the closing null
    size_t start = out;
    bool quoted = false;
    while (line[i] && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (line[i] == '\\') ++n, ++i;
        if (line[i] == '"') {
          for (size_t k = 0; k < n / 2; ++k)
            if (!emit('\\')) return -1;
          if (n % 2) {
            if (!emit('"')) return -1;  // an escaped quote is a literal character
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          for (size_t k = 0; k < n; ++k)
            if (!emit('\\')) return -1;
        }
      } else if (line[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        if (!emit(line[i])) return -1;
        ++i;
      }
    }
    if (!emit('\0')) return -1;
    argv[count++] = buffer + start;
    argv[count] = nullptr;
  }
  return count;
}

// Program names of the other platform that mean a program of another name here.
static const char* mapped_program(const char* program) {
  static constexpr struct {
    const char* from;
    const char* to;
  } kMap[] = {{"python.exe", "python3"}, {"python", "python3"}, {"py.exe", "python3"}, {"py", "python3"},
              {"ffmpeg.exe", "ffmpeg"},  {"ffprobe.exe", "ffprobe"}};
  const char* slash = strrchr(program, '/');
  const char* base = slash ? slash + 1 : program;
  for (const auto& m : kMap)
    if (strcasecmp(base, m.from) == 0) return m.to;
  return program;
}

static bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folders a bare program name is looked for in: the two package-manager folders first, then
// PATH. Empty and relative entries are dropped: a program is never found relative to the current
// folder.
static std::vector<std::string> search_folders(bool homebrew_first) {
  std::vector<std::string> dirs;
  if (homebrew_first) dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  const char* path = getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    start = end + 1;
  }
  if (!homebrew_first) {
    dirs.push_back("/opt/homebrew/bin");
    dirs.push_back("/usr/local/bin");
  }
  return dirs;
}

BOOL hask_find_program(const char* program, char* out, size_t capacity) {
  if (!program || !program[0]) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const char* name = mapped_program(program);
  std::string found;
  if (strchr(name, '/')) {
    if (name[0] == '/' && is_executable_file(name)) found = name;
  } else {
    for (const std::string& dir : search_folders(true)) {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty() || !corva_text_copy(out, capacity, found.c_str())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

DWORD SearchPathA(LPCSTR, LPCSTR file, LPCSTR, DWORD size, LPSTR buffer, LPSTR* out_file_part) {
  if (!file || !file[0] || strchr(file, '/')) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  for (const std::string& dir : search_folders(false)) {
    std::string candidate = dir + "/" + file;
    if (!is_executable_file(candidate)) continue;
    if (!buffer || candidate.size() + 1 > size) return (DWORD)candidate.size() + 1;
    memcpy(buffer, candidate.c_str(), candidate.size() + 1);
    if (out_file_part) *out_file_part = strrchr(buffer, '/') + 1;
    return (DWORD)candidate.size();
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Starting children
// ---------------------------------------------------------------------------------------------

BOOL hask_spawn(const char* const* argv, LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* out_info) {
  char path[PATH_MAX];
  if (!argv || !argv[0] || !hask_find_program(argv[0], path, sizeof path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<const char*> child_argv;
  child_argv.push_back(mapped_program(argv[0]));
  for (size_t i = 1; argv[i]; ++i) child_argv.push_back(argv[i]);
  child_argv.push_back(nullptr);

  // Our own standard streams unless the caller hands others (a null one is /dev/null). Every
  // child of this layer is one the caller waits for: it ends with the thread that started it.
  CorvaSpawnPlan plan{};
  plan.program = path;
  plan.argv = child_argv.data();
  plan.folder = folder;
  plan.ends_with_parent = true;
  const bool given = startup && (startup->dwFlags & STARTF_USESTDHANDLES);
  HANDLE handles[3] = {given ? startup->hStdInput : nullptr, given ? startup->hStdOutput : nullptr,
                       given ? startup->hStdError : nullptr};
  for (int i = 0; i < 3; ++i) plan.std_fds[i] = given ? stream_fd(handles[i]) : i;
  const pid_t pid = corva_spawn(&plan);
  if (pid < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  HaskHandle* h = h_new(HASK_H_PROCESS);
  if (!h) {
    // No record to hand back: end the child rather than leave it running unowned.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  h->pid = pid;
  if (!out_info) {
    CloseHandle(h);
    return TRUE;
  }
  out_info->hProcess = h;
  out_info->hThread = nullptr;
  out_info->dwProcessId = (DWORD)pid;
  out_info->dwThreadId = 0;
  return TRUE;
}

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                    DWORD, LPVOID, LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* out_info) {
  const char* line = command_line ? command_line : (application ? application : "");
  size_t len = strlen(line);
  // Sized so that any line fits: arguments never take more bytes than the line plus one.
  std::vector<char> buffer(len + 1);
  std::vector<char*> args(len + 2);
  int count = hask_split_command_line(line, buffer.data(), buffer.size(), args.data(), (int)args.size());
  if (count <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (application) args[0] = const_cast<char*>(application);
  return hask_spawn(args.data(), folder, startup, out_info);
}

static constexpr size_t kWideNameBytes = 1024;
static constexpr size_t kWideCommandBytes = 8192;

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR folder, STARTUPINFOW* startup, PROCESS_INFORMATION* out_info) {
  // The conversion buffers are shared; the lock keeps two callers from writing them at once.
  static std::mutex lock;
  static char app[kWideNameBytes];
  static char cmd[kWideCommandBytes];
  static char dir[kWideNameBytes];
  std::lock_guard<std::mutex> guard(lock);
  // A text that doesn't fit fails the call: a cut command line would run something else.
  auto convert = [](LPCWSTR text, char* out, size_t capacity) {
    return !text || WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)capacity, nullptr, nullptr) > 0;
  };
  if (!convert(application, app, sizeof app) || !convert(command_line, cmd, sizeof cmd) ||
      !convert(folder, dir, sizeof dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  STARTUPINFOA narrow = {};
  if (startup) {
    narrow.cb = sizeof narrow;
    narrow.dwFlags = startup->dwFlags;
    narrow.wShowWindow = startup->wShowWindow;
    narrow.hStdInput = startup->hStdInput;
    narrow.hStdOutput = startup->hStdOutput;
    narrow.hStdError = startup->hStdError;
  }
  return CreateProcessA(application ? app : nullptr, command_line ? cmd : nullptr, process_attributes,
                        thread_attributes, inherit, flags, environment, folder ? dir : nullptr,
                        startup ? &narrow : nullptr, out_info);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Exit codes and termination
// ---------------------------------------------------------------------------------------------

BOOL GetExitCodeProcess(HANDLE process, DWORD* out_code) {
  HaskHandle* h = h_of(process, HASK_H_PROCESS);
  if (!h) return FALSE;
  proc_poll(h, false);
  pthread_mutex_lock(&h->lock);
  DWORD code = h->exited ? h->exit_code : STILL_ACTIVE;
  pthread_mutex_unlock(&h->lock);
  if (out_code) *out_code = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT) {
  HaskHandle* h = h_of(process, HASK_H_PROCESS);
  if (!h) return FALSE;
  // Under the lock the pid is still our unreaped child, so the signal can't reach a stranger
  // that inherited a recycled pid.
  pthread_mutex_lock(&h->lock);
  bool sent = !h->exited && kill(h->pid, SIGTERM) == 0;
  pthread_mutex_unlock(&h->lock);
  return sent;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The desktop: opening and revealing
// ---------------------------------------------------------------------------------------------

static const HINSTANCE kShellDone = (HINSTANCE)(intptr_t)42;
static const HINSTANCE kShellFailed = (HINSTANCE)(intptr_t)2;

static bool launch_uri(const char* uri) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_clear_error(&error);
  return ok;
}

static bool open_path(const char* path) {
  GFile* file = g_file_new_for_path(path);
  char* uri = g_file_get_uri(file);
  bool ok = uri && launch_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return ok;
}

// Asks the file manager to show the item selected; falls back to opening its folder.
static bool reveal_path(const char* path) {
  GFile* file = g_file_new_for_path(path);
  char* uri = g_file_get_uri(file);
  bool ok = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus && uri) {
    const char* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply) {
      g_variant_unref(reply);
      ok = true;
    }
  }
  if (bus) g_object_unref(bus);
  if (!ok) {
    GFile* parent = g_file_get_parent(file);
    if (parent) {
      char* parent_uri = g_file_get_uri(parent);
      ok = parent_uri && launch_uri(parent_uri);
      g_free(parent_uri);
      g_object_unref(parent);
    }
  }
  g_free(uri);
  g_object_unref(file);
  return ok;
}

static bool exists(const char* path) {
  struct stat st;
  return path[0] && lstat(path, &st) == 0;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  if (!file) return kShellFailed;
  static constexpr char kSelect[] = "/select,";
  if (strcasecmp(file, "explorer.exe") == 0 && parameters &&
      strncasecmp(parameters, kSelect, sizeof kSelect - 1) == 0) {
    std::string target(parameters + sizeof kSelect - 1);
    if (!target.empty() && target.front() == '"') target.erase(0, 1);
    if (!target.empty() && target.back() == '"') target.pop_back();
    if (!exists(target.c_str())) return kShellFailed;
    return reveal_path(target.c_str()) ? kShellDone : kShellFailed;
  }
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (strncasecmp(file, scheme, strlen(scheme)) == 0) return launch_uri(file) ? kShellDone : kShellFailed;
  }
  // "explore" shows a folder in the file manager, any other verb opens with the default
  // application; for a folder both are the file manager.
  (void)verb;
  if (!exists(file)) return kShellFailed;
  return open_path(file) ? kShellDone : kShellFailed;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Alert boxes
// ---------------------------------------------------------------------------------------------

static constexpr UINT kButtonsMask = 0xF;
static constexpr UINT kIconMask = 0xF0;

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  const char* title = caption ? caption : "hask";
  const char* body = text ? text : "";
  bool yes_no = (type & kButtonsMask) == MB_YESNO;
  bool error = (type & kIconMask) == MB_ICONERROR;
  int first = yes_no ? IDYES : IDOK;

  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  char zenity[PATH_MAX];
  if (((display && display[0]) || (wayland && wayland[0])) && hask_find_program("zenity", zenity, sizeof zenity)) {
    std::string title_arg = std::string("--title=") + title;
    std::string text_arg = std::string("--text=") + body;
    const char* argv[] = {zenity, yes_no ? "--question" : (error ? "--error" : "--warning"), "--no-markup",
                          title_arg.c_str(), text_arg.c_str(), nullptr};
    STARTUPINFOA quiet = {};
    quiet.dwFlags = STARTF_USESTDHANDLES;  // null handles: the child talks to /dev/null only
    PROCESS_INFORMATION pi = {};
    if (hask_spawn(argv, nullptr, &quiet, &pi)) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 1;
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      return code == 0 ? first : IDNO;
    }
  }
  fprintf(stderr, "%s: %s\n", title, body);
  return first;
}
