// hask_compat_fs: the file and system half of the Win32-style layer: the environment and its
// start-up set-up, the user's folders, system queries, file attributes and times, folders,
// renames and copies, directory scans and file handles. Runs on the caller's thread; the only
// state is in the handles it returns and in the process environment.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_user_dirs.h"
#include "hask_compat.h"
#include "hask_compat_internal.h"

using namespace hask_compat_internal;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers: status, times, home and XDG folders
// [SECTION] Environment and start-up
// [SECTION] Program, temporary and full paths
// [SECTION] System queries
// [SECTION] The user's folders
// [SECTION] Attributes, folders and deletion
// [SECTION] Renames and copies
// [SECTION] Directory scans
// [SECTION] File handles
// [SECTION] Wide-character variants

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers: status, times, home and XDG folders
// ---------------------------------------------------------------------------------------------

namespace {

constexpr size_t kPathBytes = 1024;  // the layer's path buffers (MAX_PATH)
constexpr LONG kResultFail = (LONG)0x80004005;
constexpr LONG kResultBadArgument = (LONG)0x80070057;

// File status with the birth time when the file system keeps one. Follows symbolic links.
// dirfd/name as for statx; an empty name with fd >= 0 reads the open descriptor.
bool status_at(int dirfd, const char* name, struct statx* out) {
  int flags = AT_STATX_SYNC_AS_STAT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, out) == 0) return true;
  if (errno != ENOSYS) return false;
  // Kernels or sandboxes without statx: plain status, no birth time.
  struct stat st;
  int rc = name[0] == '\0' ? fstat(dirfd, &st) : fstatat(dirfd, name, &st, 0);
  if (rc != 0) return false;
  memset(out, 0, sizeof *out);
  out->stx_mask = STATX_BASIC_STATS;
  out->stx_mode = (uint16_t)st.st_mode;
  out->stx_size = (uint64_t)st.st_size;
  out->stx_atime = {st.st_atim.tv_sec, (uint32_t)st.st_atim.tv_nsec, 0};
  out->stx_mtime = {st.st_mtim.tv_sec, (uint32_t)st.st_mtim.tv_nsec, 0};
  return true;
}

bool status_of_path(const char* path, struct statx* out) { return path && path[0] && status_at(AT_FDCWD, path, out); }

FILETIME to_filetime(ULONGLONG v) { return FILETIME{(DWORD)v, (DWORD)(v >> 32)}; }

FILETIME filetime_of(const struct statx_timestamp& t) { return to_filetime(hask_filetime_from_unix(t.tv_sec, t.tv_nsec)); }

ULONGLONG filetime_value(const FILETIME& t) { return ((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// The name after the last "/", ignoring trailing slashes.
std::string last_component(const char* path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

DWORD attributes_of(const std::string& name, const struct statx& st) {
  DWORD a = S_ISDIR(st.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!(st.stx_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// Creation is the birth time, or 0 when the file system keeps none.
void fill_times(const struct statx& st, FILETIME* creation, FILETIME* access, FILETIME* write) {
  if (creation) *creation = (st.stx_mask & STATX_BTIME) ? filetime_of(st.stx_btime) : FILETIME{0, 0};
  if (access) *access = filetime_of(st.stx_atime);
  if (write) *write = filetime_of(st.stx_mtime);
}

// The home, config and user folders are the kit's one reading of them (corva_user_dirs).
std::string home_dir() { return corva_home_dir(); }

std::string xdg_config_dir() { return corva_config_dir(); }

bool xdg_user_dir(const char* key, std::string* out) { return corva_user_dir(key, out); }

// Win32 convention for a path result: the length when it fits with its terminator, else the
// size needed (terminator included) with the buffer untouched.
DWORD put_path(const std::string& value, LPSTR buffer, DWORD size) {
  if (!buffer || value.size() + 1 > size) return (DWORD)value.size() + 1;
  memcpy(buffer, value.c_str(), value.size() + 1);
  return (DWORD)value.size();
}

DWORD put_wide_path(const std::string& value, LPWSTR buffer, DWORD size) {
  int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), (int)value.size(), nullptr, 0);
  if (!buffer || (DWORD)n + 1 > size) return (DWORD)n + 1;
  MultiByteToWideChar(CP_UTF8, 0, value.c_str(), (int)value.size(), buffer, (int)size);
  buffer[n] = L'\0';
  return (DWORD)n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Environment and start-up
// ---------------------------------------------------------------------------------------------

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* v = name ? getenv(name) : nullptr;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  size_t n = strlen(v);
  if (!buffer || size < n + 1) return (DWORD)n + 1;
  memcpy(buffer, v, n + 1);
  return (DWORD)n;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  char uname[256];
  w2u(name, uname, sizeof uname);
  const char* v = uname[0] ? getenv(uname) : nullptr;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    if (buffer && size > 0) buffer[0] = L'\0';
    return 0;
  }
  return put_wide_path(v, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !name[0] || strchr(name, '=')) return FALSE;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

static constexpr const char* kPathPrefix = "/opt/homebrew/bin:/usr/local/bin";
static constexpr const char* kPathBase = "/usr/bin:/bin:/usr/sbin:/sbin";

void hask_compat_init(void) {
  signal(SIGPIPE, SIG_IGN);

  std::string config = xdg_config_dir();
  bool uses_config = false;
  for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
    if (!getenv(name)) {
      setenv(name, config.c_str(), 1);
      uses_config = true;
    }
  }
  // The configuration folder stands in for a folder the desktop always has; make it (private,
  // as the XDG rules ask) so that the first folder created inside it succeeds on a fresh account.
  if (uses_config) corva_make_folders(config.c_str(), 0700);
  if (!getenv("USERPROFILE")) setenv("USERPROFILE", home_dir().c_str(), 1);

  const char* path = getenv("PATH");
  std::string old = path && path[0] ? path : "";
  size_t plen = strlen(kPathPrefix);
  bool has_prefix = old.compare(0, plen, kPathPrefix) == 0 && (old.size() == plen || old[plen] == ':');
  if (!has_prefix) {
    std::string fresh = std::string(kPathPrefix) + ":" + (old.empty() ? kPathBase : old);
    setenv("PATH", fresh.c_str(), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Program, temporary and full paths
// ---------------------------------------------------------------------------------------------

DWORD hask_resource_dir(char* out, DWORD size) {
  std::string dir = ".";
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  bool found = false;
  if (n > 0) {
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash) {
      *slash = '\0';
      std::string installed = std::string(exe) + "/../share/hask";
      char real[PATH_MAX];
      if (corva_is_folder(installed.c_str()) && realpath(installed.c_str(), real)) {
        dir = real;
        found = true;
      }
    }
  }
#ifdef HASK_SOURCE_RESOURCES
  if (!found && corva_is_folder(HASK_SOURCE_RESOURCES)) dir = HASK_SOURCE_RESOURCES;
#endif
  if (!corva_text_copy(out, size, dir.c_str())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return (DWORD)dir.size();
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  char dir[kPathBytes];
  if (hask_resource_dir(dir, sizeof dir) == 0) return 0;
  std::string path = std::string(dir) + "/hask";
  // A cut path would name another file; report the shortage instead.
  if (!corva_text_copy(buffer, size, path.c_str())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return (DWORD)path.size();
}

static std::string temp_folder() {
  const char* t = getenv("TMPDIR");
  std::string dir = t && t[0] ? t : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) { return put_path(temp_folder(), buffer, size); }

DWORD GetTempPathW(DWORD size, LPWSTR buffer) { return put_wide_path(temp_folder(), buffer, size); }

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* out_file_part) {
  if (!path || !path[0]) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    char cwd[kPathBytes];
    if (!getcwd(cwd, sizeof cwd)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    full = std::string(cwd) + (strcmp(cwd, "/") == 0 ? "" : "/") + path;
  }
  DWORD n = put_path(full, buffer, size);
  if (n == full.size() && out_file_part) *out_file_part = strrchr(buffer, '/') + 1;
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] System queries
// ---------------------------------------------------------------------------------------------

BOOL GetComputerNameA(LPSTR buffer, DWORD* inout_size) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) strcpy(name, "localhost");
  if (!buffer || !inout_size || *inout_size == 0) {
    if (inout_size) *inout_size = 0;
    return TRUE;
  }
  size_t n = strlen(name);
  if (n > *inout_size - 1) n = *inout_size - 1;
  memcpy(buffer, name, n);
  buffer[n] = '\0';
  *inout_size = (DWORD)n;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status) return FALSE;
  ULONGLONG total = 0, available = 0;
  bool have_available = false;
  if (FILE* f = fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemTotal: %llu kB", &kb) == 1) total = kb * 1024ULL;
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        available = kb * 1024ULL;
        have_available = true;
      }
    }
    fclose(f);
  }
  if (total == 0) {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) total = (ULONGLONG)pages * (ULONGLONG)page;
  }
  if (!have_available) {
    long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) available = (ULONGLONG)pages * (ULONGLONG)page;
  }
  if (available > total) available = total;
  status->dwMemoryLoad = total ? (DWORD)(100 - available * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = 2 * total;
  status->ullAvailPageFile = total + available;
  status->ullTotalVirtual = 2 * total;
  status->ullAvailVirtual = total + available;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR path, ULONGLONG* out_free_to_caller, ULONGLONG* out_total,
                         ULONGLONG* out_total_free) {
  struct statvfs vfs;
  if (!path || statvfs(path, &vfs) != 0) return FALSE;
  ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (out_free_to_caller) *out_free_to_caller = unit * vfs.f_bavail;
  if (out_total) *out_total = unit * vfs.f_blocks;
  if (out_total_free) *out_total_free = unit * vfs.f_bfree;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The user's folders
// ---------------------------------------------------------------------------------------------

LONG SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR buffer) {
  if (!buffer) return kResultBadArgument;
  std::string path;
  switch (folder & 0xFF) {
    case CSIDL_MYMUSIC:
      if (!xdg_user_dir("XDG_MUSIC_DIR", &path)) path = home_dir() + "/Music";
      break;
    case CSIDL_PERSONAL:
      if (!xdg_user_dir("XDG_DOCUMENTS_DIR", &path)) path = home_dir() + "/Documents";
      break;
    default:
      path = xdg_config_dir();
      break;
  }
  if (!corva_text_copy(buffer, kPathBytes, path.c_str())) {
    buffer[0] = '\0';
    return kResultFail;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Attributes, folders and deletion
// ---------------------------------------------------------------------------------------------

DWORD GetFileAttributesA(LPCSTR path) {
  struct statx st;
  if (!status_of_path(path, &st)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_of(last_component(path), st);
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS, LPVOID out_data) {
  struct statx st;
  if (!out_data || !status_of_path(path, &st)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out_data);
  d->dwFileAttributes = attributes_of(last_component(path), st);
  fill_times(st, &d->ftCreationTime, &d->ftLastAccessTime, &d->ftLastWriteTime);
  d->nFileSizeHigh = (DWORD)(st.stx_size >> 32);
  d->nFileSizeLow = (DWORD)st.stx_size;
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  if (path && mkdir(path, 0755) == 0) return TRUE;
  SetLastError(path && errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_FILE_NOT_FOUND);
  return FALSE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (!path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // A folder copied from another system often holds only its folder-view file; that file alone
  // shouldn't keep the folder.
  std::string view_file = std::string(path) + "/.DS_Store";
  unlink(view_file.c_str());
  if (rmdir(path) == 0) return TRUE;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (path && unlink(path) == 0) return TRUE;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Renames and copies
// ---------------------------------------------------------------------------------------------

namespace {

// Copies data, permissions, extended attributes and times. `exclusive` creates the target with
// O_EXCL (an existing one fails with 80). A partly made new target is removed on failure.
BOOL copy_file(const char* from, const char* to, bool exclusive) {
  if (!from || !to) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  int src = open(from, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (src < 0 || fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (src >= 0) close(src);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Created private, then given the source's permissions once the data is in.
  int dst = open(to, O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0600);
  if (dst < 0) {
    int e = errno;
    close(src);
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  bool created = exclusive;
  bool ok = true;
  struct stat dst_st;
  // Copying a file onto itself would truncate the only copy of its data.
  if (fstat(dst, &dst_st) != 0 || (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)) ok = false;
  if (ok && !exclusive && ftruncate(dst, 0) != 0) ok = false;

  bool use_plain = false;
  while (ok && !use_plain) {
    ssize_t n = copy_file_range(src, nullptr, dst, nullptr, (size_t)1 << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // No in-kernel copy between these files (other file systems, old kernels): copy by hand
      // from where it stopped.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
        use_plain = true;
      else
        ok = false;
    }
  }
  if (ok && use_plain) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = read(src, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      if (!corva_write_all(dst, buf.data(), (size_t)n)) {
        ok = false;
        break;
      }
    }
  }
  if (ok) {
    // Extended attributes are copied where the target's file system takes them.
    ssize_t len = flistxattr(src, nullptr, 0);
    if (len > 0) {
      std::vector<char> names((size_t)len);
      len = flistxattr(src, names.data(), names.size());
      for (ssize_t i = 0; len > 0 && i < len; i += (ssize_t)strlen(names.data() + i) + 1) {
        const char* name = names.data() + i;
        ssize_t vlen = fgetxattr(src, name, nullptr, 0);
        if (vlen < 0) continue;
        std::vector<char> value((size_t)vlen + 1);
        vlen = fgetxattr(src, name, value.data(), value.size());
        if (vlen >= 0) fsetxattr(dst, name, value.data(), (size_t)vlen, 0);
      }
    }
    if (fchmod(dst, st.st_mode & 07777) != 0) ok = false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && futimens(dst, times) != 0) ok = false;
  }
  if (close(dst) != 0) ok = false;
  close(src);
  if (!ok) {
    if (created) unlink(to);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// A rename that never replaces: the kit's exclusive rename (a name that differs only in letter
// case and names the file itself on a file system that ignores case is renamed). 0 or an errno
// value.
int rename_noreplace(const char* from, const char* to) { return corva_rename_no_replace(from, to) ? 0 : errno; }

BOOL move_file(LPCSTR from, LPCSTR to, DWORD flags) {
  if (!from || !to) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  int e = replace ? (rename(from, to) == 0 ? 0 : errno) : rename_noreplace(from, to);
  if (e == 0) return TRUE;
  if (e == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (e == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    // Another volume: copy everything, then delete the source. Only files travel this way.
    if (!copy_file(from, to, !replace)) {
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (unlink(from) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

}  // namespace

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return move_file(from, to, 0); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return move_file(from, to, flags); }

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) { return copy_file(from, to, fail_if_exists != 0); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Directory scans
// ---------------------------------------------------------------------------------------------

static bool find_next(HaskHandle* h, WIN32_FIND_DATAA* out) {
  while (struct dirent* e = readdir(h->dir)) {
    if (fnmatch(h->pattern, e->d_name, FNM_CASEFOLD) != 0) continue;
    struct statx st;
    if (!status_at(dirfd(h->dir), e->d_name, &st)) continue;  // vanished or a dangling link
    memset(out, 0, sizeof *out);
    out->dwFileAttributes = attributes_of(e->d_name, st);
    fill_times(st, &out->ftCreationTime, &out->ftLastAccessTime, &out->ftLastWriteTime);
    out->nFileSizeHigh = (DWORD)(st.stx_size >> 32);
    out->nFileSizeLow = (DWORD)st.stx_size;
    corva_text_cut(out->cFileName, sizeof out->cFileName, e->d_name);
    return true;
  }
  return false;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* out_data) {
  if (!pattern || !out_data) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string p(pattern);
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "*.*") name = "*";
  HaskHandle* h = nullptr;
  if (folder.size() < sizeof h->directory && name.size() < sizeof h->pattern) h = h_new(HASK_H_FIND);
  if (!h) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  memcpy(h->directory, folder.c_str(), folder.size() + 1);
  memcpy(h->pattern, name.c_str(), name.size() + 1);
  h->dir = opendir(h->directory);  // opened close-on-exec
  if (!h->dir || !find_next(h, out_data)) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

BOOL FindNextFileA(HANDLE scan, WIN32_FIND_DATAA* out_data) {
  HaskHandle* h = h_of(scan, HASK_H_FIND);
  if (!h || !h->dir || !out_data) return FALSE;
  return find_next(h, out_data);
}

BOOL FindClose(HANDLE scan) {
  if (!h_of(scan, HASK_H_FIND)) return FALSE;
  return CloseHandle(scan);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] File handles
// ---------------------------------------------------------------------------------------------

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
  if (!path || !path[0] || strlen(path) >= kPathBytes) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  if (!corva_is_folder(path)) {
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
      flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
      flags |= O_WRONLY;
    else
      flags |= O_RDONLY;
    switch (disposition) {
      case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
      case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
      case OPEN_ALWAYS: flags |= O_CREAT; break;
      case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
      default: break;  // open an existing file
    }
    // Opened without blocking and kept only when it is a regular file: a pipe or device given
    // where a file is expected would otherwise hold the caller in open() or feed it forever.
    fd = open(path, flags | O_NONBLOCK, 0644);
    if (fd < 0) {
      SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // A folder gets a handle without a descriptor; its path serves the time functions.
  HaskHandle* h = h_new(HASK_H_FILE);
  if (!h) {
    if (fd >= 0) close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  h->fd = fd;
  corva_text_cut(h->path, sizeof h->path, path);
  return h;
}

// The status of an open file through its descriptor (so a rename after opening doesn't matter),
// of a folder handle through its path.
static bool handle_status(HaskHandle* h, struct statx* st) {
  return h->fd >= 0 ? status_at(h->fd, "", st) : status_of_path(h->path, st);
}

BOOL GetFileTime(HANDLE file, FILETIME* out_creation, FILETIME* out_access, FILETIME* out_write) {
  HaskHandle* h = h_of(file, HASK_H_FILE);
  struct statx st;
  if (!h || !handle_status(h, &st)) return FALSE;
  fill_times(st, out_creation, out_access, out_write);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  HaskHandle* h = h_of(file, HASK_H_FILE);
  if (!h) return FALSE;
  struct timespec times[2];
  const FILETIME* given[2] = {access, write};
  for (int i = 0; i < 2; ++i) {
    if (!given[i]) {
      times[i] = {0, UTIME_OMIT};
      continue;
    }
    int64_t s, ns;
    hask_filetime_to_unix(filetime_value(*given[i]), &s, &ns);
    times[i] = {(time_t)s, (long)ns};
  }
  int rc = h->fd >= 0 ? futimens(h->fd, times) : utimensat(AT_FDCWD, h->path, times, 0);
  return rc == 0;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* out_size) {
  HaskHandle* h = h_of(file, HASK_H_FILE);
  struct statx st;
  if (!h || !out_size || !handle_status(h, &st)) return FALSE;
  out_size->QuadPart = (LONGLONG)st.stx_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  HaskHandle* h = h_of(file, HASK_H_FILE);
  if (!h || h->fd < 0) return FALSE;
  return fsync(h->fd) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Wide-character variants
// ---------------------------------------------------------------------------------------------

DWORD GetFileAttributesW(LPCWSTR path) {
  char u[kPathBytes];
  w2u(path, u, sizeof u);
  return GetFileAttributesA(u);
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID out_data) {
  char u[kPathBytes];
  w2u(path, u, sizeof u);
  return GetFileAttributesExA(u, level, out_data);
}

BOOL DeleteFileW(LPCWSTR path) {
  char u[kPathBytes];
  w2u(path, u, sizeof u);
  return DeleteFileA(u);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
  char u[kPathBytes];
  w2u(path, u, sizeof u);
  return CreateFileA(u, access, share, security, disposition, flags, template_file);
}

bool hask_replace_file(const char* path, const void* data, size_t size, bool sync) {
  if (!path || !path[0] || (!data && size)) return false;
  char temp[PATH_MAX + 32];
  const int n = snprintf(temp, sizeof temp, "%s.%lu.tmp", path, (unsigned long)((uint64_t)gettid() & 0xFFFFFFFFu));
  if (n < 0 || n >= (int)sizeof temp) return false;
  const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  struct stat old;
  if (stat(path, &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  bool ok = corva_write_all(fd, data, size);
  if (ok && sync && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp, path) == 0) return true;
  unlink(temp);
  return false;
}

// The kit's opener: one rule for the core's readers and the kit's.
int hask_open_regular(const char* path, struct stat* st) { return corva_open_regular(path, st); }

bool hask_make_folders(const char* path, unsigned mode) {
  return path && path[0] == '/' && corva_make_folders(path, mode);
}

FILE* hask_fopen_regular(const char* path) {
  const int fd = hask_open_regular(path, nullptr);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

bool hask_read_head(const char* path, size_t max_bytes, std::string* out) {
  return corva_read_head(path, max_bytes, out);
}
