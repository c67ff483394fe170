// corva_update_unpack: safe unpacking of a release archive, the manifest, the no-follow copy and
// the swap. The update thread unpacks, the main thread swaps; no state but a test switch.
#include "corva_update_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_json.h"
#include "corva_text.h"

const char* const kCorvaUpdateUnpackFailed = "COULD NOT UNPACK";
const char* const kCorvaUpdateOutside = "THE DOWNLOAD REACHES OUTSIDE ITS FOLDER";
const char* const kCorvaUpdateSpecial = "THE DOWNLOAD HOLDS A SPECIAL FILE";

namespace {

constexpr uint64_t kManifestBytes = 64 * 1024;
constexpr int kMaxEntries = 100000;
constexpr uint64_t kMaxBytes = 4ull << 30;
constexpr size_t kCopyChunk = 1 << 16;
constexpr const char* kOldSuffix = ".corvaold";

std::atomic<bool> g_other_volume{false};

// ---------------------------------------------------------------------------------------------
// Paths inside the archive
// ---------------------------------------------------------------------------------------------

// Splits an entry's name into its parts after any leading "./" and before any trailing "/". False
// for an absolute name or one with an empty, "." or ".." part (libarchive's own NODOTDOT check
// would catch ".." too; this says so before anything is written).
bool split_name(const char* name, std::vector<std::string>* parts) {
  parts->clear();
  if (!name || name[0] == '/') return false;
  std::string s = name;
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty() || s == ".") return true;  // the archive's own root: nothing to make
  size_t at = 0;
  for (;;) {
    const size_t slash = s.find('/', at);
    const std::string part = s.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    parts->push_back(part);
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += '/';
    s += p;
  }
  return s;
}

// A link's target must stay inside the top folder. ".." may only lead the target (it then climbs
// real folders, never a link, since nothing is written through a link); after a part that goes
// down, a ".." could climb out of wherever a link led, so it is refused.
bool link_inside(const std::vector<std::string>& entry, const char* target) {
  if (!target || !target[0] || target[0] == '/') return false;
  std::vector<std::string> at(entry.begin(), entry.end() - 1);
  bool descended = false;
  const std::string t = target;
  size_t pos = 0;
  while (pos <= t.size()) {
    const size_t slash = t.find('/', pos);
    const std::string part = t.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") {
      if (descended || at.size() <= 1) return false;  // never above the top folder
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
      descended = true;
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return !at.empty();
}

struct ReadArchive {
  archive* a = nullptr;
  ~ReadArchive() {
    if (a) archive_read_free(a);
  }
};

bool open_archive(ReadArchive* r, int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  r->a = archive_read_new();
  if (!r->a) return false;
  archive_read_support_format_tar(r->a);
  archive_read_support_filter_xz(r->a);
  return archive_read_open_fd(r->a, fd, 1 << 16) == ARCHIVE_OK;
}

// One pass over the headers: every rule checked, nothing written. The top folder's name in *top.
const char* check_entries(int fd, std::string* top) {
  ReadArchive r;
  if (!open_archive(&r, fd)) return kCorvaUpdateUnpackFailed;
  archive_entry* e = nullptr;
  std::vector<std::string> parts, target;
  int entries = 0;
  uint64_t bytes = 0;
  top->clear();
  bool top_is_folder = true;
  for (;;) {
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return kCorvaUpdateUnpackFailed;
    if (++entries > kMaxEntries) return kCorvaUpdateUnpackFailed;
    if (!split_name(archive_entry_pathname(e), &parts)) return kCorvaUpdateOutside;
    if (parts.empty()) continue;
    if (top->empty()) *top = parts[0];
    if (parts[0] != *top) return kCorvaUpdateOutside;  // a second top folder
    const mode_t type = archive_entry_filetype(e);
    const mode_t mode = archive_entry_mode(e);
    const char* hard = archive_entry_hardlink(e);  // a second name for a file: no type of its own
    if (mode & (S_ISUID | S_ISGID)) return kCorvaUpdateSpecial;
    if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return kCorvaUpdateSpecial;
    if (parts.size() == 1 && type != AE_IFDIR) top_is_folder = false;
    if (hard) {
      if (!split_name(hard, &target) || target.size() < 2 || target[0] != *top) return kCorvaUpdateOutside;
    } else if (type == AE_IFLNK) {
      if (!link_inside(parts, archive_entry_symlink(e))) return kCorvaUpdateOutside;
    } else if (type == AE_IFREG) {
      const la_int64_t size = archive_entry_size(e);
      if (size < 0 || (bytes += (uint64_t)size) > kMaxBytes) return kCorvaUpdateUnpackFailed;
    }
    if (archive_read_data_skip(r.a) != ARCHIVE_OK) return kCorvaUpdateUnpackFailed;
  }
  if (top->empty() || !top_is_folder) return kCorvaUpdateUnpackFailed;
  return nullptr;
}

bool write_entries(int fd, const char* dest) {
  ReadArchive r;
  if (!open_archive(&r, fd)) return false;
  archive* w = archive_write_disk_new();
  if (!w) return false;
  // No owner, no ACLs or attributes; never through a link, never above, never over a file. The
  // names are made absolute below (under dest), so the absolute-path refusal is the check above.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  archive_entry* e = nullptr;
  std::vector<std::string> parts;
  bool ok = true;
  for (;;) {
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK || !split_name(archive_entry_pathname(e), &parts)) {
      ok = false;
      break;
    }
    if (parts.empty()) continue;
    archive_entry_set_pathname(e, (std::string(dest) + "/" + join(parts)).c_str());
    if (const char* hard = archive_entry_hardlink(e)) {
      std::vector<std::string> target;
      split_name(hard, &target);
      archive_entry_set_hardlink(e, (std::string(dest) + "/" + join(target)).c_str());
    }
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
    if (archive_write_header(w, e) != ARCHIVE_OK) {
      ok = false;
      break;
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    int d;
    while ((d = archive_read_data_block(r.a, &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(w, block, size, offset) != ARCHIVE_OK) d = ARCHIVE_FATAL;
    if (d != ARCHIVE_EOF || archive_write_finish_entry(w) != ARCHIVE_OK) {
      ok = false;
      break;
    }
  }
  if (archive_write_close(w) != ARCHIVE_OK) ok = false;
  archive_write_free(w);
  return ok;
}

void empty_folder(const char* path) {
  const int fd = corva_folder_open_at(AT_FDCWD, path);
  if (fd >= 0) corva_folder_empty(fd, CORVA_EMPTY_FOLDERS);
}

// ---------------------------------------------------------------------------------------------
// Copy without following links
// ---------------------------------------------------------------------------------------------

bool copy_file_at(int from_dir, int to_dir, const char* name, mode_t mode) {
  const int in = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  const int out = fstat(in, &st) == 0 && S_ISREG(st.st_mode)
                      ? openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777)
                      : -1;
  bool ok = out >= 0;
  std::vector<char> chunk(ok ? kCopyChunk : 0);
  while (ok) {
    const size_t got = corva_read_all(in, chunk.data(), chunk.size());
    if (got > 0) ok = corva_write_all(out, chunk.data(), got);
    if (got < chunk.size()) break;
  }
  ok = ok && fchmod(out, mode & 0777) == 0 && fsync(out) == 0;
  if (out >= 0) close(out);
  close(in);
  return ok;
}

bool copy_folder_at(int from_dir, int to_dir, int depth) {
  if (depth > 64) return false;
  const int list_fd = dup(from_dir);
  DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!d) {
    if (list_fd >= 0) close(list_fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* ent = readdir(d);
    if (!ent) {
      ok = errno == 0;
      break;
    }
    const char* name = ent->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    struct stat st {};
    if (fstatat(from_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = mkdirat(to_dir, name, 0700) == 0;
      const int sub_from = ok ? corva_folder_open_at(from_dir, name) : -1;
      const int sub_to = ok ? corva_folder_open_at(to_dir, name) : -1;
      ok = sub_from >= 0 && sub_to >= 0 && copy_folder_at(sub_from, sub_to, depth + 1) &&
           fchmod(sub_to, st.st_mode & 0777) == 0;
      if (sub_from >= 0) close(sub_from);
      if (sub_to >= 0) close(sub_to);
    } else if (S_ISREG(st.st_mode)) {
      ok = copy_file_at(from_dir, to_dir, name, st.st_mode);
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(from_dir, name, target, sizeof target - 1);
      ok = n > 0 && (target[n] = '\0', symlinkat(target, to_dir, name) == 0);
    } else {
      ok = false;  // a device, pipe or socket has no place in an install folder
    }
  }
  closedir(d);
  return ok;
}

bool rename_folder(const char* from, const char* to) {
  if (g_other_volume.load(std::memory_order_relaxed)) {
    errno = EXDEV;
    return false;
  }
  return corva_rename_no_replace(from, to);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public
// ---------------------------------------------------------------------------------------------

void corva_update__pretend_other_volume(bool on) { g_other_volume.store(on, std::memory_order_relaxed); }

bool corva_update_manifest_read(const char* folder, CorvaManifest* out) {
  if (!folder || !out) return false;
  memset(out, 0, sizeof *out);
  char path[PATH_MAX];
  if (!corva_text_printf(path, sizeof path, "%s/%s", folder, kCorvaUpdateManifest)) return false;
  std::string text;
  if (!corva_read_file(path, kManifestBytes, &text)) return false;
  CjValue root{}, v{};
  if (!cj_parse(text.data(), text.size(), &root, nullptr, 0)) return false;
  struct {
    const char* key;
    char* buf;
    int size;
  } fields[] = {{"product", out->product, sizeof out->product},
                {"channel", out->channel, sizeof out->channel},
                {"version", out->version, sizeof out->version}};
  for (auto& f : fields)
    if (!find_member(f.key, &v, root) || v.type != CJ_STRING || cj_str(f.buf, f.size, nullptr, v) <= 0) return false;
  return true;
}

bool corva_update_unpack(int fd, const char* dest, char* top, int top_size, const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  *why = kCorvaUpdateUnpackFailed;
  if (fd < 0 || !dest || !top || top_size <= 0) return false;
  top[0] = '\0';
  std::string name;
  if (const char* bad = check_entries(fd, &name)) {
    *why = bad;
    return false;
  }
  if (!corva_text_copy(top, (size_t)top_size, name.c_str())) return false;
  if (!write_entries(fd, dest)) {
    empty_folder(dest);
    top[0] = '\0';
    return false;
  }
  *why = nullptr;
  return true;
}

bool corva_update_copy_tree(const char* from, const char* to) {
  if (!from || !to) return false;
  struct stat st {};
  if (lstat(from, &st) != 0 || !S_ISDIR(st.st_mode) || mkdir(to, 0700) != 0) return false;
  const int from_fd = corva_folder_open_at(AT_FDCWD, from);
  const int to_fd = corva_folder_open_at(AT_FDCWD, to);
  const bool ok = from_fd >= 0 && to_fd >= 0 && copy_folder_at(from_fd, to_fd, 0) && fchmod(to_fd, st.st_mode & 0777) == 0;
  if (from_fd >= 0) close(from_fd);
  if (to_fd >= 0) close(to_fd);
  return ok;
}

int corva_update_swap(const char* from, const char* to, char* message, int size) {
  auto fail = [&](const char* text) {
    if (message && size > 0) corva_text_cut(message, (size_t)size, text);
    return 0;
  };
  if (message && size > 0) message[0] = '\0';
  if (!from || !from[0] || !to || !to[0]) return fail("NOTHING TO INSTALL");
  char old[PATH_MAX];
  if (!corva_text_printf(old, sizeof old, "%s%s", to, kOldSuffix)) return fail("CAN'T WRITE WHERE THE APP IS");
  corva_remove_tree(old);
  if (rename(to, old) != 0) return fail("CAN'T WRITE WHERE THE APP IS");
  if (rename_folder(from, to)) return 1;
  if (errno == EXDEV) {  // another file system: copied, and the copy removed again when it fails
    if (corva_update_copy_tree(from, to)) {
      corva_remove_tree(from);
      return 1;
    }
    corva_remove_tree(to);
  }
  rename(old, to);
  return fail("INSTALL FAILED");
}

bool corva_update_sweep(const char* path) {
  if (!path || !path[0]) return false;
  char old[PATH_MAX];
  if (!corva_text_printf(old, sizeof old, "%s%s", path, kOldSuffix)) return false;
  struct stat st {};
  if (lstat(old, &st) != 0) return false;
  return corva_remove_tree(old);
}
