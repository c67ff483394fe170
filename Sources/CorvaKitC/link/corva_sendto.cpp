// corva_sendto: the peer drop folder's machines, the rail's naming rules, and sending items in
// under a temporary name (see the header).
#include "corva_sendto.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_stale.h"
#include "corva_text.h"
#include "corva_user_dirs.h"

namespace {

// Shared by the whole process: corva_sendto_root rewrites it and returns a pointer to it, so
// callers here copy the text into a std::string at once.
char g_root[1024];
// The item itself counts as level 1, so a file that sits deeper than twelve folders does not make
// it worth sending.
constexpr int32_t kCargoDepth = 12;
constexpr int32_t kCopiesMax = 999;
constexpr const char* kPartSuffix = ".part";

// Sorting gives a fixed byte order, because readdir promises none. A folder that cannot be opened
// gives an empty list, just like an empty folder.
std::vector<std::string> sorted_entries(const char* folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder);
  if (!d) return names;
  while (const dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A folder has cargo when, within kCargoDepth levels, it holds a regular file or a folder with
// cargo among the entries whose names the rail carries.
bool has_cargo(const std::string& folder, int32_t depth) {
  // Callers start at 1, so the recursion ends even in a very deep tree.
  if (depth > kCargoDepth) return false;
  for (const std::string& name : sorted_entries(folder.c_str())) {
    if (corva_sendto_rail_skips(name.c_str()) || !corva_sendto_rail_names(name.c_str())) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Links are not followed here, so a link inside the folder is neither cargo nor a way into a
    // loop.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode) && has_cargo(path, depth + 1)) return true;
  }
  return false;
}

void keep_times(int fd, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(fd, times);
}

// Copies a file (its bytes, mode and times) to a new name that must not exist.
bool copy_file(const char* from, const char* to, const struct stat& st) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL makes the open fail if the name exists, and O_NOFOLLOW refuses a link there, so nothing
  // already present is written through.
  const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    close(in);
    errno = e;
    return false;
  }
  std::vector<char> chunk(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!(ok = corva_write_all(out, chunk.data(), (size_t)n))) break;
  }
  const int e = errno;
  if (ok) {
    // The mode given to open is reduced by the process umask, so it is set again here. The times
    // come after the last write, since writing would change them.
    fchmod(out, st.st_mode & 07777);
    keep_times(out, st);
  }
  close(in);
  // A delayed write error can first show up at close, so a failing close also makes the copy fail.
  ok = close(out) == 0 && ok;
  errno = ok ? 0 : (e ? e : EIO);
  return ok;
}

// Copies what path names (a link is followed when follow is set, else copied as a link) to a new
// name, a folder with everything in it.
bool copy_tree(const std::string& from, const std::string& to, bool follow) {
  struct stat st {};
  if ((follow ? stat(from.c_str(), &st) : lstat(from.c_str(), &st)) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    // readlink does not end its text with a zero, which is why one byte of the buffer was held
    // back.
    target[n] = 0;
    return symlink(target, to.c_str()) == 0;
  }
  if (!S_ISDIR(st.st_mode)) return copy_file(from.c_str(), to.c_str(), st);
  // The new folder starts with full owner rights so entries can be created even when the original
  // is read-only. Its real mode and times are set after the children, because adding entries
  // changes the modification time.
  if (mkdir(to.c_str(), 0700) != 0) return false;
  for (const std::string& name : sorted_entries(from.c_str()))
    if (!copy_tree(from + "/" + name, to + "/" + name, false)) return false;
  chmod(to.c_str(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
  return true;
}

// Builds a random version 4 UUID as 36 characters. The two masks set the version and variant bits:
// a byte 6 of F3 becomes 43, and byte 8 ends up between 80 and BF.
std::string new_id() {
  uint8_t b[16] = {};
  if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b)
    for (uint8_t& x : b) x = (uint8_t)rand();
  b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);
  b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);
  char out[40];
  snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// Removes the temporaries of senders that were killed mid-copy (".<pid>.<id>.part" whose pid is
// gone).
void sweep_dead_parts(const std::string& folder) {
  for (const std::string& name : sorted_entries(folder.c_str())) {
    long pid = 0;
    if (corva_stale_writer(name.c_str(), ".", kPartSuffix, &pid) && corva_pid_gone(pid))
      corva_remove_tree((folder + "/" + name).c_str());
  }
}

// The first free name in the folder: the name itself, else "stem N.ext" from 2 up to 999.
std::string free_target(const std::string& folder, const std::string& name) {
  std::string target = folder + "/" + name;
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) return target;
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int32_t n = 2; n <= kCopiesMax; ++n) {
    target = folder + "/" + stem + " " + std::to_string(n) + ext;
    if (lstat(target.c_str(), &st) != 0) break;
  }
  return target;
}

// Trailing slashes would leave an empty last component, so "/a/b//" becomes "/a/b" while "/"
// stays. A null item becomes an empty path, which corva_sendto reports as not found.
std::string standardised(const char* item) {
  std::string p = item ? item : "";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool inside_or_same(const std::string& path, const std::string& folder) {
  // The slash test keeps siblings apart: "/drop/ab" begins with "/drop/a" but is not inside it.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

// The allowed characters exclude dots and slashes, so a good name joined to the root names a
// direct sub-folder. The limit of 63 leaves room for the ending zero in a CORVA_SENDTO_MACHINE_MAX
// buffer.
bool corva_sendto_good_machine(const char* name) {
  if (!name) return false;
  const size_t n = strlen(name);
  if (n < 1 || n > 63) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool corva_sendto_rail_names(const char* name) {
  if (!name || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  size_t chars = 0;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p < 32 || strchr("\\:*?\"<>|", *p)) return false;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the limit of 180 is in code points:
    // a two-byte "é" counts once.
    if ((*p & 0xC0) != 0x80) ++chars;
  }
  return chars <= 180;
}

bool corva_sendto_rail_skips(const char* name) {
  if (!name) return true;
  std::string low = name;
  // Lowercasing first makes the tests below ignore ASCII case, so "MIX.TMP" is skipped like
  // "mix.tmp".
  for (char& c : low) c = (char)tolower((unsigned char)c);
  // The temporaries of corva_sendto start with a dot and end in ".part", so these rules skip them
  // until they get their final names.
  if (low[0] == '.' || low.compare(0, 2, "~$") == 0) return true;
  for (const char* tail : {".part", ".download", ".crdownload", ".tmp"})
    if (ends_with(low, tail)) return true;
  return low == "icon\r" || low == "desktop.ini" || low == "thumbs.db";
}

const char* corva_sendto_root() {
  const char* env = getenv("PEER_DROP");
  if (env && env[0])
    corva_text_cut(g_root, sizeof g_root, env);
  else
    snprintf(g_root, sizeof g_root, "%s/strellan/stage", corva_home_dir().c_str());
  return g_root;
}

// Folders with unfit names and plain files are passed over without using up capacity.
int32_t corva_sendto_machines(char (*names)[CORVA_SENDTO_MACHINE_MAX], int32_t capacity) {
  if (!names || capacity <= 0) return 0;
  const std::string root = corva_sendto_root();
  int32_t n = 0;
  for (const std::string& name : sorted_entries(root.c_str())) {
    if (n >= capacity) break;
    if (corva_sendto_good_machine(name.c_str()) && corva_is_folder((root + "/" + name).c_str()))
      corva_text_copy(names[n++], CORVA_SENDTO_MACHINE_MAX, name.c_str());
  }
  return n;
}

int32_t corva_sendto(const char* const* items, int32_t count, const char* machine, bool move,
                     char* message, int32_t message_cap) {
  char own[256];
  // With a local buffer standing in, the code below can write a message without checking for a
  // missing one.
  if (!message || message_cap <= 0) message = own, message_cap = sizeof own;
  message[0] = 0;
  auto say = [&](const char* format, const char* what) { snprintf(message, (size_t)message_cap, format, what); };
  if (!corva_sendto_good_machine(machine)) {
    say("%s is not a connected machine", machine && machine[0] ? "that" : "(none)");
    return 0;
  }
  const std::string folder = std::string(corva_sendto_root()) + "/" + machine;
  char real_dest[PATH_MAX];
  // The destination is resolved to its real path so that the containment tests below compare like
  // with like, even when a link lies on the way.
  if (!corva_is_folder(folder.c_str()) || !realpath(folder.c_str(), real_dest)) {
    say("%s is not a connected machine", machine);
    return 0;
  }
  const std::string dest = real_dest;
  sweep_dead_parts(dest);
  int32_t arrived = 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string path = standardised(items ? items[i] : nullptr);
    const size_t slash = path.rfind('/');
    // The name comes from the path as given, not the resolved one, so a link arrives under its own
    // name with the content it points to.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat own_st {};
    char real_buf[PATH_MAX];
    if (path.empty() || lstat(path.c_str(), &own_st) != 0 || !realpath(path.c_str(), real_buf)) {
      say("not found: %s", name.c_str());
      continue;
    }
    const std::string real = real_buf;
    const bool is_link = S_ISLNK(own_st.st_mode);
    const bool is_folder = corva_is_folder(real.c_str());
    if (inside_or_same(real, dest)) {
      say("already going to %s", machine);
      continue;
    }
    // Copying a folder into one of its own sub-folders would keep meeting its own copy, and a
    // rename would be refused.
    if (is_folder && inside_or_same(dest, real)) {
      say("%s holds the folder it would go into", name.c_str());
      continue;
    }
    if (corva_sendto_rail_skips(name.c_str()) || !corva_sendto_rail_names(name.c_str())) {
      say("the rail does not carry a name like %s", name.c_str());
      continue;
    }
    if (is_folder && !has_cargo(real, 1)) {
      say("nothing in %s to send", name.c_str());
      continue;
    }
    const std::string target = free_target(dest, name);
    // The temporary lies in the destination folder itself, so the last step is a rename within one
    // file system. The process id in the name lets sweep_dead_parts tell whether the sender still
    // runs.
    const std::string temp = dest + "/." + std::to_string((long)getpid()) + "." + new_id() + kPartSuffix;
    bool moved = false, ok;
    // A link is copied even when a move was asked for; the link and what it points to both stay
    // where they are.
    if (move && !is_link) {
      ok = rename(real.c_str(), temp.c_str()) == 0;
      if (ok) {
        moved = true;
      } else if (errno == EXDEV) {  // another file system: copy, and remove the original once it arrived
        ok = copy_tree(real, temp, true);
      }
    } else {
      ok = copy_tree(real, temp, true);
    }
    const bool placed = ok && corva_rename_no_replace(temp.c_str(), target.c_str());
    // errno is kept here because the cleanup calls below would overwrite it.
    const int e = errno;
    if (placed) {
      // Reached after a move that had to copy: the original goes only once the copy has its final
      // name.
      if (move && !is_link && !moved) corva_remove_tree(real.c_str());
      ++arrived;
      continue;
    }
    snprintf(message, (size_t)message_cap, "%s", e ? strerror(e) : "could not");
    struct stat tmp_st {};
    // Nothing at the temporary name means the transfer left nothing to clean up.
    if (lstat(temp.c_str(), &tmp_st) != 0) continue;
    struct stat real_st {};
    if (moved && lstat(real.c_str(), &real_st) != 0) {
      if (rename(temp.c_str(), real.c_str()) != 0) corva_remove_tree(temp.c_str());
    } else {
      corva_remove_tree(temp.c_str());
    }
  }
  return arrived;
}
