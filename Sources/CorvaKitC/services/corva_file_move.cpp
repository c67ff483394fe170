// corva_file_move: background move and copy jobs, and moves to the Trash. The caller's thread
// (main) starts, polls and ends jobs; each job's worker is a detached, low-priority thread. The
// worker writes progress words the caller reads; results, landed paths and counts are read only
// after `finished` is set. The last-trashed location is kept under its own lock.
// Rules kept everywhere: nothing existing is ever replaced (renames refuse to replace, copies land
// under a temporary name and are renamed without replacing); a failed or cancelled copy leaves
// nothing behind; recursive walks never follow a symbolic link.
#include "corva_file_move.h"
#include "corva_file_io.h"

#include "corva_annot.h"
#include "corva_stale.h"
#include "corva_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Job record
// [SECTION] Pre-check
// [SECTION] Tree walks
// [SECTION] Copying
// [SECTION] Worker
// [SECTION] Caller side
// [SECTION] Trash

// ---------------------------------------------------------------------------------------------
// [SECTION] Job record
// ---------------------------------------------------------------------------------------------

namespace {
// A destination that doesn't fit makes begin return null rather than work on a cut path.
constexpr int32_t kDestBytes = 1024;
constexpr int32_t kMessageBytes = 200;
constexpr int32_t kPathBytes = 4096;
// Folders deeper than this add no bytes to an item's weight, which makes the progress coarser but
// doesn't stop the copy.
constexpr int kWeighDepth = 64;
// Each level keeps a source and a target descriptor open, so 256 nested folders hold about 512.
constexpr int kCopyDepth = 256;  // deeper trees fail rather than run out of descriptors
constexpr size_t kChunk = 1 << 20;
constexpr int kWorkerNice = 10;  // background work yields to the user's
// Counted in sleeps of one millisecond, so corva_move_end waits about three seconds at most.
constexpr int kEndWaitMs = 3000;
}  // namespace

// Shared by the caller and the worker. The atomics may be read while the job runs; begin sets the
// paths, count and copy flag before the thread starts, though the worker may still replace landed
// entries.
struct CorvaMoveJob {
  // Grows as begin fills the arrays, so after a failure it covers just the entries reached.
  int32_t count = 0;
  char** sources = nullptr;
  char** landed = nullptr;
  // Zero until the worker has dealt with the item; items skipped by a cancel keep zero.
  uint8_t* results = nullptr;
  char destination[kDestBytes] = {};
  int64_t* weights = nullptr;
  // Zero means the worker is still weighing the items, and corva_move_what then reports no
  // fraction.
  std::atomic<int64_t> total_weight{0};
  // Weight of the items already dealt with, failed and refused ones included; current adds the
  // bytes copied so far of the item in hand.
  std::atomic<int64_t> done_weight{0};
  std::atomic<int64_t> current{0};
  std::atomic<int32_t> index{0};
  std::atomic<int32_t> finished{0};
  std::atomic<int32_t> cancel{0};
  // One for the caller and one for the worker; whichever lets go last frees the job.
  std::atomic<int32_t> references{2};
  // Plain fields written by the worker; the store to finished publishes them, so read them after
  // that flag.
  int32_t succeeded = 0, refused = 0;
  bool copy = false;
  char first_message[kMessageBytes] = {};
};

namespace {

// Also takes a half-built job from begin: the arrays start zeroed and free accepts null.
void free_job(CorvaMoveJob* job) {
  for (int32_t i = 0; i < job->count; ++i) {
    free(job->sources[i]);
    free(job->landed[i]);
  }
  free(job->sources);
  free(job->landed);
  free(job->results);
  free(job->weights);
  delete job;
}

// The acquire-release order makes the other holder's last writes visible before the memory is
// freed.
void release(CorvaMoveJob* job) {
  if (job->references.fetch_sub(1, std::memory_order_acq_rel) == 1) free_job(job);
}

// Removes trailing "/" (a lone "/" is kept).
void trim_slashes(char* p) {
  // "/a/b//" becomes "/a/b" and "///" becomes "/"; an empty string is left alone.
  size_t n = strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
}

// Gives an empty name for "/a/b/", which is why callers trim trailing slashes first.
const char* last_name(const char* p) {
  const char* s = strrchr(p, '/');
  return s ? s + 1 : p;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pre-check
// ---------------------------------------------------------------------------------------------

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether dest lies in (or is) the folder src_st names: its real path or any folder above it.
bool inside(const char* src, const struct stat& src_st, const char* dest) {
  // Comparing device and inode at each level up from the resolved path finds the source even when
  // dest reaches it through a link or another spelling.
  char real[PATH_MAX];
  if (realpath(dest, real)) {
    for (;;) {
      struct stat st;
      if (stat(real, &st) == 0 && same_file(st, src_st)) return true;
      char* slash = strrchr(real, '/');
      if (!slash) return false;
      if (slash == real) {
        if (real[1] == '\0') return false;
        // For "/a" the cut must keep the slash, so that the root is compared too; the next pass
        // then stops.
        real[1] = '\0';
      } else {
        *slash = '\0';
      }
    }
  }
  // Reached when dest can't be resolved, so only the text is left to compare. With src "/a/b",
  // "/a/b/c" counts as inside and "/a/bc" doesn't.
  const size_t n = strlen(src);
  return strncasecmp(dest, src, n) == 0 && (dest[n] == '\0' || dest[n] == '/' || (n > 0 && src[n - 1] == '/'));
}

}  // namespace

// Answers without changing anything on disk. begin uses it to see whether a job is worth starting,
// and the worker asks again for each item just before acting, because the disk may have changed
// since.
int32_t corva_move_check(const char* source, const char* destination, char* landing, int32_t landing_cap) {
  if (!source || !source[0] || !destination || !destination[0]) return CORVA_MOVE_GONE;
  char src[kPathBytes], dst[kPathBytes], land[kPathBytes];
  if (!corva_text_copy(src, sizeof src, source) || !corva_text_copy(dst, sizeof dst, destination))
    return CORVA_MOVE_GONE;
  trim_slashes(src);
  trim_slashes(dst);
  const char* name = last_name(src);
  const size_t dn = strlen(dst);
  // A destination of "/" already ends in a slash, so "b" lands at "/b" and not at "//b".
  if (!corva_text_printf(land, sizeof land, "%s%s%s", dst, dst[dn - 1] == '/' ? "" : "/", name))
    return CORVA_MOVE_GONE;
  if (landing && landing_cap > 0 && !corva_text_copy(landing, (size_t)landing_cap, land)) return CORVA_MOVE_GONE;
  struct stat sst, dst_st;
  // The source is looked at without following a link, since the link itself is what moves; the
  // destination may be a link to a folder.
  if (lstat(src, &sst) != 0 || stat(dst, &dst_st) != 0 || !S_ISDIR(dst_st.st_mode)) return CORVA_MOVE_GONE;
  // The source's folder.
  char parent[kPathBytes];
  corva_text_copy(parent, sizeof parent, src);
  // For "/a/b" the name starts at offset 3, which leaves "/a/" and, once trimmed, "/a". A bare
  // name leaves an empty parent, and then the texts are compared.
  parent[name - src] = '\0';
  trim_slashes(parent);
  struct stat pst;
  if (parent[0] && stat(parent, &pst) == 0) {
    // Device and inode show that it is the same folder even when the two paths are spelled
    // differently.
    if (same_file(pst, dst_st)) return CORVA_MOVE_HERE;
  } else if (strcasecmp(parent, dst) == 0) {
    return CORVA_MOVE_HERE;
  }
  if (S_ISDIR(sst.st_mode) && inside(src, sst, dst)) return CORVA_MOVE_INTO_ITSELF;
  struct stat lst;
  // A caller that passes no landing buffer isn't told about an existing item at the landing.
  if (landing && landing_cap > 0 && lstat(land, &lst) == 0) return CORVA_MOVE_THERE;
  return CORVA_MOVE_OK;
}

const char* corva_move_word(int32_t code) {
  switch (code) {
    case CORVA_MOVE_HERE: return "HERE";
    case CORVA_MOVE_INTO_ITSELF: return "INTO ITSELF";
    case CORVA_MOVE_THERE: return "THERE ALREADY";
    case CORVA_MOVE_GONE: return "GONE";
    default: return "";
  }
}

// The first path is judged as the link it may be, the second as the folder it leads to. A path
// that can't be read gives false, which sends move_item to the copying route.
bool corva_move_same_volume(const char* a, const char* b) {
  struct stat sa, sb;
  return a && b && lstat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Tree walks
// ---------------------------------------------------------------------------------------------

// Bytes of the regular files in an open folder, to a depth; links are not followed.
int64_t folder_bytes(int dirfd, int depth) {
  // From here the stream owns dirfd and closedir closes it; when the stream can't be made, the
  // descriptor is closed by hand. Either way the caller must not use it again.
  DIR* d = fdopendir(dirfd);
  if (!d) {
    close(dirfd);
    return 0;
  }
  int64_t sum = 0;
  while (struct dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    // An entry that can't be read is left out: the sum feeds the progress display and needn't be
    // exact.
    if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      sum += st.st_size;
    } else if (S_ISDIR(st.st_mode) && depth < kWeighDepth) {
      const int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) sum += folder_bytes(sub, depth + 1);
    }
  }
  closedir(d);
  return sum;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Copying
// ---------------------------------------------------------------------------------------------

struct CopyRun {
  // Gives the copying functions the cancel flag to watch and the progress word to write.
  CorvaMoveJob* job;
  bool clone;            // may share blocks with the source where the file system can
  int64_t item_bytes;    // bytes of this item's finished files
};

bool cancelled(const CopyRun& r) { return r.job->cancel.load(std::memory_order_relaxed) != 0; }

// Ownership where allowed, then mode and times: the metadata a copy keeps.
void copy_meta_fd(int fd, const struct stat& st) {
  // Ownership comes first because changing the owner can clear the set-user-ID and set-group-ID
  // bits, which fchmod then puts back. A refused change of owner doesn't fail the copy.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* only the owner's own ids are ours to give */ }
  fchmod(fd, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(fd, times);
}

bool copy_data(CopyRun& r, int in, int out, const struct stat& st) {
  // A clone shares the source's blocks and is done at once. If the file system can't do it, the
  // call fails and the bytes are copied below.
  if (r.clone && ioctl(out, FICLONE, in) == 0) {
    r.job->current.store(r.item_bytes + st.st_size, std::memory_order_relaxed);
    return true;
  }
  char* buf = (char*)malloc(kChunk);
  if (!buf) return false;
  int64_t done = 0;
  bool ok = true;
  while (ok) {
    // Checked before each chunk, so a cancel takes effect after at most one more mebibyte of this
    // file.
    if (cancelled(r)) {
      ok = false;
      break;
    }
    const ssize_t got = read(in, buf, kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    // Zero is the end of the file and leaves ok true; a read error has already made it false.
    if (got <= 0) break;
    ok = corva_write_all(out, buf, (size_t)got);
    done += got;
    // With 3000 bytes of earlier files in the item and 500 of this one, the word shows 3500.
    r.job->current.store(r.item_bytes + done, std::memory_order_relaxed);
  }
  free(buf);
  return ok;
}

// Copies one regular file (opened without following a link) into an open file.
bool copy_file_into(CopyRun& r, int src_dir, const char* src_name, int out) {
  const int in = openat(src_dir, src_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return false;
  struct stat st;
  // The type is checked again on the open descriptor, since the name may have come to mean
  // something else after copy_entry looked at it.
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && copy_data(r, in, out, st);
  if (ok) {
    copy_meta_fd(out, st);
    // The data must reach the disk before copy_item renames the item; otherwise a crash could
    // leave an incomplete file under the final name. Metadata is set first so that the same flush
    // covers it.
    ok = fsync(out) == 0;
    // Moves the base forward, so the next file in a folder counts on from here.
    r.item_bytes += st.st_size;
  }
  close(in);
  return ok;
}

bool copy_entry(CopyRun& r, int src_dir, const char* name, int dst_dir, const char* dst_name, int depth);

// Copies the contents of an open source folder into an open, freshly made folder.
bool copy_contents(CopyRun& r, int src_fd, int dst_fd, int depth) {
  // Takes over src_fd, which is closed on each way out; dst_fd stays with the caller, who still
  // has to set its metadata.
  DIR* d = fdopendir(src_fd);
  if (!d) {
    close(src_fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    // Without the reset, an old error could make a complete folder look failed.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      ok = errno == 0;
      break;
    }
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    // The first entry that fails ends the whole folder, because a partial copy must not be taken
    // for a complete one.
    ok = !cancelled(r) && copy_entry(r, src_fd, e->d_name, dst_fd, e->d_name, depth + 1);
  }
  closedir(d);
  return ok;
}

// Copies one entry of a folder to a new name in another; nothing there is replaced.
bool copy_entry(CopyRun& r, int src_dir, const char* name, int dst_dir, const char* dst_name, int depth) {
  if (depth > kCopyDepth) return false;
  struct stat st;
  // Links are judged as links, so they are made anew below and not followed out of the tree.
  if (fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // Owner-only and writable while it fills; the source's own mode follows at the end. An
    // existing name makes this fail.
    if (mkdirat(dst_dir, dst_name, 0700) != 0) return false;
    const int s = openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int t = openat(dst_dir, dst_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = s >= 0 && t >= 0;
    // copy_contents closes s itself, so it is closed here only when that call isn't made.
    if (ok) ok = copy_contents(r, s, t, depth);
    else if (s >= 0) close(s);
    if (ok) copy_meta_fd(t, st);  // mode and times last, so a read-only folder still fills
    if (t >= 0) close(t);
    return ok;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[kPathBytes];
    const ssize_t n = readlinkat(src_dir, name, target, sizeof target - 1);
    if (n < 0) return false;
    // readlinkat doesn't end the text, and one byte was held back for this.
    target[n] = '\0';
    if (symlinkat(target, dst_dir, dst_name) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(dst_dir, dst_name, times, AT_SYMLINK_NOFOLLOW);
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    // O_EXCL refuses an existing name, and mode 0600 keeps others out until the source's mode is
    // copied.
    const int out = openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (out < 0) return false;
    const bool ok = copy_file_into(r, src_dir, name, out);
    // close stands first so that it runs after a failed copy too, and a write error it reports
    // fails the file.
    return close(out) == 0 && ok;
  }
  // Pipes, sockets and device nodes are made anew, as the source describes them.
  return mknodat(dst_dir, dst_name, st.st_mode, st.st_rdev) == 0;
}

// Copies one item (file, link or folder) to landing, which must not exist. The item is built under
// a temporary name in the landing's folder and renamed into place without replacing, so a failed
// or cancelled copy leaves nothing and never half a file at the landing.
bool copy_item(CorvaMoveJob* job, const char* source, const char* landing, bool clone) {
  CopyRun r{job, clone, 0};
  char src_dir_path[kPathBytes], dst_dir_path[kPathBytes], temp[kPathBytes];
  corva_text_copy(src_dir_path, sizeof src_dir_path, source);
  corva_text_copy(dst_dir_path, sizeof dst_dir_path, landing);
  char* s_slash = strrchr(src_dir_path, '/');
  char* d_slash = strrchr(dst_dir_path, '/');
  if (!s_slash || !d_slash) return false;
  // The names point into the original strings, because cutting the folder copies below would
  // damage them: for "/b" the cut falls on the "b" itself.
  const char* src_name = source + (s_slash - src_dir_path) + 1;
  const char* land_name = landing + (d_slash - dst_dir_path) + 1;
  // "/a/b" leaves "/a", while "/b" must keep its slash and leaves "/".
  s_slash[s_slash == src_dir_path ? 1 : 0] = '\0';
  d_slash[d_slash == dst_dir_path ? 1 : 0] = '\0';
  struct stat lst;
  // lstat also sees a dangling link. This check only saves a useless copy; the rename below is
  // what holds if something appears meanwhile.
  if (lstat(landing, &lst) == 0) return false;  // never replaced
  static std::atomic<unsigned> serial{0};
  // The process id and serial keep simultaneous copies apart, and the id lets sweep_parts tell
  // whether the writer still runs. Cutting the name to 100 bytes leaves room for the additions:
  // "b.txt" may become ".b.txt.4242.0.part".
  if (!corva_text_printf(temp, sizeof temp, ".%.100s.%ld.%u.part", land_name, (long)getpid(), serial.fetch_add(1)))
    return false;
  const int sfd = open(src_dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dfd = open(dst_dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The last cancel check comes just before the rename, the point after which the item counts as
  // copied.
  bool ok = sfd >= 0 && dfd >= 0 && copy_entry(r, sfd, src_name, dfd, temp, 0) && !cancelled(r);
  if (ok) ok = corva_renameat_no_replace(dfd, temp, dfd, land_name);
  if (!ok && dfd >= 0) {
    struct stat tst;
    if (fstatat(dfd, temp, &tst, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(tst.st_mode)) {
        // A folder can be removed only when empty, so its contents go first.
        const int fd = corva_folder_open_at(dfd, temp);
        if (fd >= 0) corva_folder_empty(fd, CORVA_EMPTY_FOLDERS);
        unlinkat(dfd, temp, AT_REMOVEDIR);
      } else {
        unlinkat(dfd, temp, 0);
      }
    }
  }
  if (sfd >= 0) close(sfd);
  if (dfd >= 0) close(dfd);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Worker
// ---------------------------------------------------------------------------------------------

// A copy killed before its rename leaves its hidden ".<name>.<pid>.<serial>.part" (up to a whole
// file or folder) in the destination. Each job first removes those whose writer is gone, so
// leftovers go with the next copy or move into that folder.
void sweep_parts(const char* destination) {
  const int dfd = open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and dfd stays
  // usable for the calls on each entry.
  const int list_fd = dup(dfd);
  DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!d) {
    if (list_fd >= 0) close(list_fd);
    close(dfd);
    return;
  }
  while (struct dirent* e = readdir(d)) {
    long pid = 0;
    // Both must hold: the name has the temporary form and its process is gone. A part still being
    // written by a running process is left alone.
    if (!corva_stale_writer(e->d_name, ".", ".part", &pid) || !corva_pid_gone(pid)) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int fd = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) corva_folder_empty(fd, CORVA_EMPTY_FOLDERS);
      unlinkat(dfd, e->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dfd, e->d_name, 0);
    }
  }
  closedir(d);
  close(dfd);
}

// Keeps the first reason only; later failures show in the results and counts.
void fail(CorvaMoveJob* job, const char* reason, const char* source) {
  if (!job->first_message[0])
    corva_text_printf(job->first_message, sizeof job->first_message, "%s %.120s", reason, last_name(source));
}

bool move_item(CorvaMoveJob* job, const char* source, const char* landing, bool same_device) {
  // A rename moves a whole tree at once without copying data. It can report EXDEV although the
  // device numbers agree, as between two mounts of one file system, and then the copy below takes
  // over; other errors end the move.
  if (same_device) {
    if (corva_rename_no_replace(source, landing)) return true;
    if (errno != EXDEV) return false;
  }
  // The source is touched only after the copy has reached its landing, so a failed or cancelled
  // copy leaves it whole.
  if (!copy_item(job, source, landing, false)) return false;
  // The copy is whole; a source that can't be removed is reported, and the copy stays.
  return corva_remove_tree(source);
}

void* worker(void* arg) {
  CorvaMoveJob* job = (CorvaMoveJob*)arg;
  // On Linux this takes a thread id, so only this thread is slowed and not the caller's.
  setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), kWorkerNice);
  struct stat dst_st;
  const bool have_dest = stat(job->destination, &dst_st) == 0;
  int64_t total = 0;
  for (int32_t i = 0; i < job->count; ++i) {
    struct stat st;
    int64_t w = 1;
    // An item moved on its own device is a rename and keeps weight 1, whatever its size. A copy,
    // or a move to another device, is weighed by its bytes.
    if (lstat(job->sources[i], &st) == 0 && !(!job->copy && have_dest && st.st_dev == dst_st.st_dev)) {
      if (S_ISREG(st.st_mode)) {
        // The extra 1 gives an empty file a share too: files of 0 and 999 bytes weigh 1 and 1000,
        // for a total of 1001.
        w = st.st_size + 1;
      } else if (S_ISDIR(st.st_mode)) {
        const int fd = open(job->sources[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // folder_bytes takes over the descriptor, so there is nothing to close here.
        w = (fd >= 0 ? folder_bytes(fd, 1) : 0) + 1;
      }
    }
    job->weights[i] = w;
    total += w;
  }
  // A value above zero tells corva_move_what that weighing is over and a fraction can be worked
  // out.
  job->total_weight.store(total < 1 ? 1 : total, std::memory_order_release);
  sweep_parts(job->destination);

  for (int32_t i = 0; i < job->count; ++i) {
    // Checked between items; the item in hand is stopped by the checks inside the copy.
    if (job->cancel.load(std::memory_order_relaxed)) break;
    job->index.store(i, std::memory_order_relaxed);
    job->current.store(0, std::memory_order_relaxed);
    const char* src = job->sources[i];
    char landing[kPathBytes];
    // Two sources with the same name both pass in begin; here the second finds the first at the
    // landing and is refused.
    const int32_t code = corva_move_check(src, job->destination, landing, sizeof landing);
    if (code == CORVA_MOVE_OK) {
      // Records the path really used. If the duplicate can't be made, the one built in begin
      // stays.
      char* owned = strdup(landing);
      if (owned) {
        free(job->landed[i]);
        job->landed[i] = owned;
      }
    }
    if (code != CORVA_MOVE_OK) {
      job->results[i] = CORVA_MOVE_REFUSED;
      ++job->refused;
      fail(job, corva_move_word(code), src);
    } else if (job->copy) {
      if (copy_item(job, src, landing, true)) {
        // Waits for the copy to land, so a failed copy gets no annotations.
        corva_annot_copy(src, landing);
        job->results[i] = CORVA_MOVE_DONE;
        ++job->succeeded;
      } else {
        job->results[i] = CORVA_MOVE_FAILED;
        fail(job, "COULDN'T COPY", src);
      }
    } else {
      if (move_item(job, src, landing, corva_move_same_volume(src, job->destination))) {
        job->results[i] = CORVA_MOVE_DONE;
        ++job->succeeded;
      } else {
        job->results[i] = CORVA_MOVE_FAILED;
        fail(job, "COULDN'T MOVE", src);
      }
    }
    // Refused and failed items add their weight as well, so the fraction keeps moving to the end
    // of the list.
    job->done_weight.fetch_add(job->weights[i], std::memory_order_relaxed);
    job->current.store(0, std::memory_order_relaxed);
  }
  // This store publishes the results, counts and message to a caller that sees the flag. It must
  // come before release, after which the job may already be freed.
  job->finished.store(1, std::memory_order_release);
  release(job);
  return nullptr;
}

CorvaMoveJob* begin(const char* const* paths, int32_t n, const char* destination, bool copy) {
  if (!paths || n <= 0 || !destination || !destination[0]) return nullptr;
  int32_t live = 0, passing = 0;
  char landing[kPathBytes];
  for (int32_t i = 0; i < n; ++i) {
    if (!paths[i]) continue;
    ++live;
    // One item that passes is enough to start. The others stay in the job, so that the worker can
    // report each as refused.
    if (corva_move_check(paths[i], destination, landing, sizeof landing) == CORVA_MOVE_OK) ++passing;
  }
  if (passing == 0) return nullptr;
  CorvaMoveJob* job = new (std::nothrow) CorvaMoveJob;
  if (!job) return nullptr;
  job->copy = copy;
  // The arrays are still null here, so deleting the record is enough.
  if (!corva_text_copy(job->destination, sizeof job->destination, destination)) {
    delete job;
    return nullptr;
  }
  trim_slashes(job->destination);
  job->sources = (char**)calloc((size_t)live, sizeof(char*));
  job->landed = (char**)calloc((size_t)live, sizeof(char*));
  job->results = (uint8_t*)calloc((size_t)live, 1);
  job->weights = (int64_t*)calloc((size_t)live, sizeof(int64_t));
  bool ok = job->sources && job->landed && job->results && job->weights;
  for (int32_t i = 0; i < n && ok; ++i) {
    if (!paths[i]) continue;
    // Null paths are skipped, so positions in the job can differ from those in the caller's list:
    // of "a", null, "b", the last becomes item 1.
    const int32_t k = job->count++;
    char src[kPathBytes];
    corva_text_cut(src, sizeof src, paths[i]);
    trim_slashes(src);
    // A provisional landing, so that refused items have a path to show as well.
    corva_text_printf(landing, sizeof landing, "%s%s%s", job->destination,
                      strcmp(job->destination, "/") == 0 ? "" : "/", last_name(src));
    job->sources[k] = strdup(paths[i]);
    job->landed[k] = strdup(landing);
    ok = job->sources[k] && job->landed[k];
  }
  pthread_t th;
  pthread_attr_t attr;
  if (ok && pthread_attr_init(&attr) == 0) {
    // Nobody joins the worker; the reference count, not the thread's end, decides when the job
    // goes.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ok = pthread_create(&th, &attr, worker, job) == 0;
    pthread_attr_destroy(&attr);
  } else {
    ok = false;
  }
  // No worker exists on this path, so the job is freed directly and not through its two
  // references.
  if (!ok) {
    if (!job->sources) job->count = 0;
    free_job(job);
    return nullptr;
  }
  return job;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Caller side
// ---------------------------------------------------------------------------------------------

CorvaMoveJob* corva_move_begin(const char* const* paths, int32_t n, const char* destination) {
  return begin(paths, n, destination, false);
}

CorvaMoveJob* corva_move_begin_copy(const char* const* paths, int32_t n, const char* destination) {
  return begin(paths, n, destination, true);
}

// True while the worker runs. A null job counts as finished, so a polling loop ends on it.
bool corva_move_step(const CorvaMoveJob* job) {
  return job && job->finished.load(std::memory_order_acquire) == 0;
}

const char* corva_move_what(const CorvaMoveJob* job, float* fraction) {
  // One buffer for all calls: the text lasts until the next call, so copy it to keep it.
  static char line[64];
  if (fraction) *fraction = -1.0f;
  line[0] = '\0';
  if (!job) return line;
  if (job->finished.load(std::memory_order_acquire)) {
    if (fraction) *fraction = 1.0f;
    // One success is enough for "COPIED" or "MOVED"; corva_move_done tells how many were refused
    // and why.
    const char* word = job->succeeded > 0 ? (job->copy ? "COPIED" : "MOVED")
                                          : (job->copy ? "COPY FAILED" : "MOVE FAILED");
    corva_text_copy(line, sizeof line, word);
    return line;
  }
  const char* word = job->copy ? "COPYING" : "MOVING";
  const int64_t total = job->total_weight.load(std::memory_order_acquire);
  double f = -1.0;
  if (total > 0) {
    // With 1000 of 3000 done and 500 in the current item, this gives 0.5, shown as 50%.
    f = (double)(job->done_weight.load(std::memory_order_relaxed) + job->current.load(std::memory_order_relaxed)) /
        (double)total;
    // The weights were taken beforehand, so a file that has grown since can push the sum past the
    // total.
    if (f > 1.0) f = 1.0;
  }
  const int pct = (int)std::lround(f * 100.0);
  // The stored index counts from zero and the text from one: index 1 of 3 shows as "2 / 3".
  const int idx = job->index.load(std::memory_order_relaxed) + 1;
  if (job->count == 1) {
    if (f >= 0) corva_text_printf(line, sizeof line, "%s %d%%", word, pct);
    else corva_text_copy(line, sizeof line, word);
  } else if (f >= 0) {
    corva_text_printf(line, sizeof line, "%s %d / %d  %d%%", word, idx, job->count, pct);
  } else {
    corva_text_printf(line, sizeof line, "%s %d / %d", word, idx, job->count);
  }
  if (fraction) *fraction = (float)f;
  return line;
}

const char* corva_move_current(const CorvaMoveJob* job) {
  if (!job || job->finished.load(std::memory_order_acquire)) return "";
  // The pointer belongs to the job and is valid until corva_move_end.
  return job->sources[job->index.load(std::memory_order_relaxed)];
}

const char* corva_move_dest(const CorvaMoveJob* job) { return job ? job->destination : ""; }
int32_t corva_move_count(const CorvaMoveJob* job) { return job ? job->count : 0; }
bool corva_move_is_copy(const CorvaMoveJob* job) { return job && job->copy; }

int32_t corva_move_done(const CorvaMoveJob* job, int32_t* refused, char* message, int32_t message_cap) {
  if (refused) *refused = 0;
  if (message && message_cap > 0) message[0] = '\0';
  // The counts and message aren't published yet while the worker runs, so an unfinished job
  // reports 0 with no message.
  if (!job || !job->finished.load(std::memory_order_acquire)) return 0;
  if (refused) *refused = job->refused;
  if (message && message_cap > 0) corva_text_cut(message, (size_t)message_cap, job->first_message);
  return job->succeeded;
}

// The paths belong to the job and go with it. A result of 0 means no such item, a job still
// running, or an item a cancel kept from starting.
uint8_t corva_move_landed(const CorvaMoveJob* job, int32_t i, const char** source, const char** landing) {
  if (source) *source = "";
  if (landing) *landing = "";
  if (!job || !job->finished.load(std::memory_order_acquire) || i < 0 || i >= job->count) return 0;
  if (source) *source = job->sources[i];
  if (landing) *landing = job->landed[i];
  return job->results[i];
}

// Cancels and gives up the caller's hold; the pointer must not be used afterwards. Ending a
// finished job just frees it.
void corva_move_end(CorvaMoveJob* job) {
  if (!job) return;
  job->cancel.store(1, std::memory_order_relaxed);
  // The wait lets a cancelled copy remove its temporary item. If it takes longer, the worker keeps
  // its own reference and frees the job when it is done.
  for (int ms = 0; ms < kEndWaitMs && !job->finished.load(std::memory_order_acquire); ++ms) {
    const struct timespec one_ms = {0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
  release(job);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Trash
// ---------------------------------------------------------------------------------------------

namespace {

// Guards g_trashed, since an item may be trashed on one thread while another asks where the last
// one went.
std::mutex g_trashed_lock;
char g_trashed[kPathBytes];

// The folder of the file system that holds path: the highest folder above it on its device.
bool mount_top(const char* path, char* out, size_t cap) {
  // With a disk mounted at "/media/disk", "/media/disk/a/b" climbs to "/media/disk" and stops
  // there, because "/media" is on another device.
  char cur[PATH_MAX];
  struct stat st;
  if (!realpath(path, cur) || stat(cur, &st) != 0) return false;
  for (;;) {
    if (strcmp(cur, "/") == 0) return corva_text_copy(out, cap, cur);
    char parent[PATH_MAX];
    memcpy(parent, cur, sizeof parent);
    char* slash = strrchr(parent, '/');
    if (!slash) return false;
    slash[slash == parent ? 1 : 0] = '\0';
    struct stat up;
    if (stat(parent, &up) != 0 || up.st_dev != st.st_dev) return corva_text_copy(out, cap, cur);
    memcpy(cur, parent, sizeof cur);
  }
}

// Looks in one trash folder for the newest entry whose recorded origin is the path.
bool find_in_trash(const char* trash, const char* origin, const char* relative, char* out, size_t cap,
                   struct timespec* newest) {
  char info_dir[kPathBytes];
  if (!corva_text_printf(info_dir, sizeof info_dir, "%s/info", trash)) return false;
  DIR* d = opendir(info_dir);
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    // ".trashinfo" has 10 characters, and a name must have something before it.
    if (n <= 10 || strcmp(e->d_name + n - 10, ".trashinfo") != 0) continue;
    char info[kPathBytes];
    if (!corva_text_printf(info, sizeof info, "%s/%s", info_dir, e->d_name)) continue;
    struct stat st;
    if (stat(info, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // An older record can't win, so it is skipped before its text is read. The same path may have
    // been trashed several times, and the newest is the one wanted.
    if (found && (st.st_mtim.tv_sec < newest->tv_sec ||
                  (st.st_mtim.tv_sec == newest->tv_sec && st.st_mtim.tv_nsec < newest->tv_nsec)))
      continue;
    gchar* text = nullptr;
    if (!g_file_get_contents(info, &text, nullptr, nullptr)) continue;
    // The line break in front makes sure the key starts a line; the group heading comes before it,
    // so there is one even for the first key.
    const char* p = strstr(text, "\nPath=");
    bool match = false;
    if (p) {
      p += 6;
      const size_t len = strcspn(p, "\n");
      gchar* raw = g_strndup(p, len);
      // Paths are recorded percent-encoded, so "my%20file" has to become "my file" before it can
      // match. Text that can't be decoded gives null and no match.
      gchar* path = g_uri_unescape_string(raw, nullptr);
      match = path && (strcmp(path, origin) == 0 || (relative && strcmp(path, relative) == 0));
      g_free(path);
      g_free(raw);
    }
    g_free(text);
    if (!match) continue;
    char located[kPathBytes];
    // The record and the item share a name: "a.txt.trashinfo" has 15 characters, and the first 5
    // give "files/a.txt".
    if (!corva_text_printf(located, sizeof located, "%s/files/%.*s", trash, (int)(n - 10), e->d_name)) continue;
    corva_text_copy(out, cap, located);
    *newest = st.st_mtim;
    found = true;
  }
  closedir(d);
  return found;
}

// Finds where the desktop's trash put the item: the home trash, else its volume's trash folders.
void locate_trashed(const char* origin, const char* top, char* out, size_t cap) {
  // Stays empty when no trash folder has a matching record.
  out[0] = '\0';
  struct timespec newest = {0, 0};
  char trash[kPathBytes];
  if (corva_text_printf(trash, sizeof trash, "%s/Trash", g_get_user_data_dir()) &&
      find_in_trash(trash, origin, nullptr, out, cap, &newest))
    return;
  // No volume folder is known, so just the home trash could be searched.
  if (!top[0]) return;
  const size_t tn = strlen(top);
  // A volume's own trash may record paths from its top. For "/media/disk/a/b" under "/media/disk"
  // this skips 11 characters and the slash, leaving "a/b"; a top of "/" has its slash counted
  // already.
  const char* relative = strncmp(origin, top, tn) == 0 ? origin + tn + (top[tn - 1] == '/' ? 0 : 1) : nullptr;
  const char* sep = top[tn - 1] == '/' ? "" : "/";
  const unsigned uid = (unsigned)getuid();
  if (corva_text_printf(trash, sizeof trash, "%s%s.Trash/%u", top, sep, uid) &&
      find_in_trash(trash, origin, relative, out, cap, &newest))
    return;
  if (corva_text_printf(trash, sizeof trash, "%s%s.Trash-%u", top, sep, uid))
    find_in_trash(trash, origin, relative, out, cap, &newest);
}

}  // namespace

bool corva_move__trash(const char* path, char* message, int32_t message_cap) {
  if (!path || !path[0]) return false;
  char origin[PATH_MAX], top[kPathBytes] = "";
  // The origin is recorded by its real folder; the item itself may be a link.
  char folder[kPathBytes];
  corva_text_copy(folder, sizeof folder, path);
  char* slash = strrchr(folder, '/');
  const char* name = slash ? path + (slash - folder) + 1 : path;
  if (slash) slash[slash == folder ? 1 : 0] = '\0';
  else corva_text_copy(folder, sizeof folder, ".");
  char real_folder[PATH_MAX];
  // Resolving the whole path would follow a link that is itself being trashed, so only the folder
  // is resolved and the name put back on.
  if (realpath(folder, real_folder))
    corva_text_printf(origin, sizeof origin, "%s%s%s", real_folder, strcmp(real_folder, "/") ? "/" : "", name);
  else
    corva_text_copy(origin, sizeof origin, path);
  mount_top(folder, top, sizeof top);

  GFile* file = g_file_new_for_path(path);
  GError* err = nullptr;
  const bool ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (!ok) {
    // A volume without a trash gets its own message, since trying again there won't help.
    const bool no_trash = err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_NOT_SUPPORTED;
    if (message && message_cap > 0)
      corva_text_cut(message, (size_t)message_cap, no_trash ? "NO TRASH ON THAT VOLUME" : "THE TRASH REFUSED IT");
    if (err) g_error_free(err);
    return false;
  }
  char located[kPathBytes];
  // The search reads the disk, so it runs before the lock is taken. If it finds nothing, the empty
  // result replaces the last location and no old path is given out for this item.
  locate_trashed(origin, top, located, sizeof located);
  std::lock_guard<std::mutex> hold(g_trashed_lock);
  corva_text_copy(g_trashed, sizeof g_trashed, located);
  return true;
}

void corva_move__trashed(char* out, int32_t cap) {
  if (!out || cap <= 0) return;
  std::lock_guard<std::mutex> hold(g_trashed_lock);
  corva_text_cut(out, (size_t)cap, g_trashed);
}

bool corva_move_recycle(const char* path, char* message, int32_t message_cap) {
  if (message && message_cap > 0) message[0] = '\0';
  char p[kPathBytes];
  if (!path || !corva_text_copy(p, sizeof p, path) || !p[0]) {
    if (message && message_cap > 0) corva_text_cut(message, (size_t)message_cap, "GONE");
    return false;
  }
  // With a slash at the end, lstat would follow a link to its folder, and the check would be about
  // the wrong item.
  trim_slashes(p);
  struct stat st;
  if (lstat(p, &st) != 0) {
    if (message && message_cap > 0) corva_text_cut(message, (size_t)message_cap, "GONE");
    return false;
  }
  // Success needs the trash call to agree and the path to be really gone. errno belongs to the
  // lstat just before it, so the order of these tests matters, and annotations are touched only
  // after both hold.
  if (corva_move__trash(p, message, message_cap) && lstat(p, &st) != 0 && errno == ENOENT) {
    corva_annot_set(p, nullptr, nullptr, nullptr, 0);
    return true;
  }
  // Fills in a reason when the trash call succeeded but the item is still there; a message already
  // written is kept.
  if (message && message_cap > 0 && !message[0])
    corva_text_cut(message, (size_t)message_cap, "THE TRASH REFUSED IT");
  return false;
}
