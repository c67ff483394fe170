// corva_update: the updater's lifecycle: start and hand-over, the update thread (check, download,
// proof, unpacking), poll and texts, install, stop and the relaunch. Threads as in the header.
//
// Index
//   [SECTION] Paths
//   [SECTION] Start and hand-over
//   [SECTION] Update thread
//   [SECTION] Poll and texts
//   [SECTION] Install, stop and relaunch
#include "corva_update.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_spawn.h"
#include "corva_text.h"
#include "corva_update_feed.h"
#include "corva_update_fetch.h"
#include "corva_update_unpack.h"

namespace {

// Delay before the first unasked check; a check the user asks for ends the wait at once.
constexpr double kFirstCheckSeconds = 8;
constexpr double kCheckEverySeconds = 21600;  // 6 hours
constexpr uint64_t kFeedFileBytes = 1 << 20;
constexpr const char* kArchiveName = "release.tar.xz";
constexpr const char* kStageName = "unpacked";
constexpr const char* kBinFolder = "bin";

constexpr const char* kDownloadFailed = "DOWNLOAD FAILED";
constexpr const char* kDidNotCheckOut = "THE DOWNLOAD DID NOT CHECK OUT";
constexpr const char* kNotOurs = "THE NEW VERSION IS NOT SIGNED AS OURS";
constexpr const char* kNoApp = "NO APP IN THE DOWNLOAD";
constexpr const char* kNoNetwork = "NO NETWORK";

// The program an install asked to start once this process has ended its work.
char g_relaunch[PATH_MAX];

// ---------------------------------------------------------------------------------------------
// [SECTION] Paths
// ---------------------------------------------------------------------------------------------

// The running program's real path.
bool self_path(char* out, size_t size) {
  char link[PATH_MAX];
  // readlink adds no terminator, hence the byte held back. If the running file has been deleted,
  // Linux appends a marker to the link text, and realpath then normally fails.
  const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  char real[PATH_MAX];
  if (!realpath(link, real)) return false;
  return corva_text_copy(out, size, real);
}

bool path_parent(const char* path, char* out, size_t size) {
  // dirname, and basename below, may alter the string they are given, so each works on a copy.
  char copy[PATH_MAX];
  if (!corva_text_copy(copy, sizeof copy, path)) return false;
  return corva_text_copy(out, size, dirname(copy));
}

bool path_name(const char* path, char* out, size_t size) {
  char copy[PATH_MAX];
  if (!corva_text_copy(copy, sizeof copy, path)) return false;
  return corva_text_copy(out, size, basename(copy));
}

// The folders from the top down to path that do not exist yet (to be removed again, when empty,
// after a check that left nothing behind).
std::vector<std::string> missing_folders(const char* path) {
  std::vector<std::string> missing;
  std::string p = path;
  struct stat st {};
  // lstat doesn't follow links, so even a dangling link counts as present. With only /a in place,
  // /a/b/c yields /a/b/c and then /a/b; the order lets Cache::clear remove children before their
  // parents.
  while (p.size() > 1 && lstat(p.c_str(), &st) != 0) {
    missing.push_back(p);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    p.resize(slash);
  }
  return missing;  // deepest first
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start and hand-over
// ---------------------------------------------------------------------------------------------

void set_state(CorvaUpdate* u, int state, const char* message, bool notice) {
  pthread_mutex_lock(&u->lock);
  u->status.state = state;
  // A null message clears the text, so an old failure doesn't linger beside a new state.
  corva_text_cut(u->status.message, sizeof u->status.message, message ? message : "");
  // The flag is only raised here; corva_update_poll lowers it when it hands the notice out.
  if (notice) u->notice_due = 1;
  pthread_mutex_unlock(&u->lock);
}

// Declared ahead because start() creates the thread, while its body needs the check code further
// down.
void* thread_main(void* arg);

// Builds the updater even for a copy that can't update: the object then stays OFF with no thread,
// and polling still has texts to show. Null comes back only when the allocation fails.
CorvaUpdate* start(const char* product, const char* version, const char* key, const char* app_path,
                   const char* program) {
  CorvaUpdate* u = new (std::nothrow) CorvaUpdate();
  if (!u) return nullptr;
  pthread_mutex_init(&u->lock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The thread computes its deadlines from CLOCK_MONOTONIC, so the condition must measure on the
  // same clock. It also keeps a change of the wall clock from shortening or stretching the hours
  // between checks.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&u->signal, &attr);
  pthread_condattr_destroy(&attr);
  corva_text_cut(u->status.product, sizeof u->status.product, product ? product : "");
  corva_text_cut(u->status.current, sizeof u->status.current, version ? version : "");
  u->automatic = 1;
  corva_text_copy(u->program, sizeof u->program, program ? program : "");
  // A key or path that doesn't fit is emptied instead of being used cut short. An empty path fails
  // the test below, which leaves can_update at 0.
  if (!corva_text_copy(u->key, sizeof u->key, key ? key : "")) u->key[0] = '\0';
  if (!corva_text_copy(u->app_path, sizeof u->app_path, app_path ? app_path : "")) u->app_path[0] = '\0';
  if (u->app_path[0]) corva_update_sweep(u->app_path);

  // A copy may update itself when it runs from an install folder whose parent it may write, and
  // it carries a key to check releases with.
  char parent[PATH_MAX];
  if (u->app_path[0] && u->program[0] && corva_update_key_ok(u->key) &&
      path_parent(u->app_path, parent, sizeof parent) && corva_is_folder(parent) && access(parent, W_OK) == 0)
    u->can_update = 1;

  const char* env = getenv("PENNFOLD_UPDATE");
  // Only the exact value "0" keeps the thread from starting. can_update stays set in that case,
  // which is how the poll can say OFF instead of telling the user that this copy doesn't update.
  if (u->can_update && !(env && strcmp(env, "0") == 0)) {
    u->status.state = CORVA_UPDATE_ON;
    // Under the lock: the thread reads the flags beside it under the lock from its first moment.
    pthread_mutex_lock(&u->lock);
    u->started = pthread_create(&u->thread, nullptr, thread_main, u) == 0;
    pthread_mutex_unlock(&u->lock);
  } else {
    u->status.state = CORVA_UPDATE_OFF;
  }
  return u;
}

}  // namespace

// Accepts a program only in the layout root/bin/program: /opt/kit/bin/kit gives /opt/kit, while
// /bin/kit is refused because its root would be the whole system. The manifest in the root must
// then name this channel, and the given product unless that is null. The output is emptied first,
// so a failed check leaves an empty string.
bool corva_update_app_path(const char* product, char* out, int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  char exe[PATH_MAX], bin[PATH_MAX], name[PATH_MAX], root[PATH_MAX];
  if (!self_path(exe, sizeof exe) || !path_parent(exe, bin, sizeof bin) || !path_name(bin, name, sizeof name) ||
      strcmp(name, kBinFolder) != 0 || !path_parent(bin, root, sizeof root) || strcmp(root, "/") == 0)
    return false;
  CorvaManifest m;
  if (!corva_update_manifest_read(root, &m) || strcmp(m.channel, kCorvaUpdateChannel) != 0) return false;
  if (product && strcmp(m.product, product) != 0) return false;
  return corva_text_copy(out, (size_t)size, root);
}

bool corva_update_cache_dir(const char* product, char* out, int size) {
  // The product becomes a single folder name. A slash would lead elsewhere, and an empty name
  // would give the folder that the products share, whose contents a check could then delete.
  if (!product || !product[0] || strchr(product, '/') || !out || size <= 0) return false;
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  // A relative XDG_CACHE_HOME is ignored, as its specification asks. The next choice is .cache
  // under an absolute HOME, and the last is /tmp.
  if (cache && cache[0] == '/')
    return corva_text_printf(out, (size_t)size, "%s/PennFold/updates/%s", cache, product);
  return corva_text_printf(out, (size_t)size, "%s/.cache/PennFold/updates/%s", home && home[0] == '/' ? home : "/tmp",
                           product);
}

void corva_update_handover(void) {
  char app[PATH_MAX];
  // The null product accepts an install of whatever name, since this call isn't told which program
  // it runs in. It does the same sweep as start(), without creating an updater.
  if (corva_update_app_path(nullptr, app, sizeof app)) corva_update_sweep(app);
}

CorvaUpdate* corva_update_start(const char* product, const char* version, const char* public_key_pem) {
  char app[PATH_MAX], exe[PATH_MAX], program[256];
  // If the install folder or the program name can't be found, both are emptied, so start() gives
  // an updater that stays OFF and doesn't act on half a location.
  if (!corva_update_app_path(product, app, sizeof app) || !self_path(exe, sizeof exe) ||
      !path_name(exe, program, sizeof program))
    app[0] = program[0] = '\0';
  return start(product, version, public_key_pem, app, program);
}

CorvaUpdate* corva_update__start_at(const char* product, const char* version, const char* public_key_pem,
                                    const char* app_path, const char* program) {
  // Skips the detection from the running program and takes the install folder and program name as
  // given; the tests in start() still apply.
  return start(product, version, public_key_pem, app_path, program);
}

void corva_update_set_auto(CorvaUpdate* u, int on) {
  if (!u) return;
  pthread_mutex_lock(&u->lock);
  u->automatic = on ? 1 : 0;
  if (u->can_update && u->started) {
    if (on && u->status.state == CORVA_UPDATE_OFF) u->status.state = CORVA_UPDATE_ON;
    // A READY release stays READY when automatic checks go off, since it is already unpacked and
    // can still be installed by hand. The thread keeps running as well, so a check the user asks
    // for is still carried out.
    if (!on && u->status.state != CORVA_UPDATE_READY) u->status.state = CORVA_UPDATE_OFF;
  }
  pthread_mutex_unlock(&u->lock);
}

void corva_update_check(CorvaUpdate* u) {
  if (!u) return;
  pthread_mutex_lock(&u->lock);
  // Without a thread nobody would answer the request, so the notice is made due at once and the
  // next poll reports the current state.
  if (!u->started) u->notice_due = 1;
  // The request is a flag as well as a signal. If the thread is busy with a check, it finds the
  // flag before its next wait and checks again without sleeping.
  u->check_wanted = 1;
  u->notice_wanted = 1;
  pthread_cond_signal(&u->signal);
  pthread_mutex_unlock(&u->lock);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Update thread
// ---------------------------------------------------------------------------------------------

namespace {

bool on_progress(void* user, int64_t done, int64_t total) {
  CorvaUpdate* u = (CorvaUpdate*)user;
  pthread_mutex_lock(&u->lock);
  u->status.done = done;
  // The total was first set from the feed's size; a transfer that doesn't know its length must not
  // wipe that out.
  if (total > 0) u->status.total = total;
  // Returning false after a stop lets the download end early; otherwise the join in
  // corva_update_stop could last as long as the transfer.
  const bool go = !u->stop;
  pthread_mutex_unlock(&u->lock);
  return go;
}

// The feed's body, or false with the message.
bool read_feed(std::string* body, const char** why) {
  char where[PATH_MAX];
  // The refused case is tested before the empty one, so its own message isn't replaced by the
  // network one. What is neither refused, empty nor HTTPS is read as a local file, with 1 MiB as
  // the limit.
  const int kind = corva_update_feed_location(where, sizeof where);
  if (kind == CORVA_FEED_REFUSED) {
    *why = kCorvaUpdateFeedNotHttps;
    return false;
  }
  if (!where[0]) {
    *why = kNoNetwork;
    return false;
  }
  if (kind == CORVA_FEED_HTTPS) return corva_update_fetch_feed(where, body, why);
  if (corva_read_file(where, kFeedFileBytes, body)) return true;
  *why = kNoNetwork;
  return false;
}

// What a check leaves in the cache: the archive, the unpacked folder and the folders made for them.
struct Cache {
  char dir[PATH_MAX];
  char archive[PATH_MAX];
  char stage[PATH_MAX];
  std::vector<std::string> made;
  int fd = -1;

  void drop_archive() {
    // The descriptor is reset after closing because this can run twice: once after unpacking and
    // again from clear() if a later test fails. A second close could hit a descriptor opened
    // elsewhere in the meantime.
    if (fd >= 0) close(fd);
    fd = -1;
    unlink(archive);
  }
  // After a failure: nothing of this check stays, and no folder it made.
  void clear() {
    drop_archive();
    corva_remove_tree(stage);
    // Runs last and deepest first, because rmdir removes empty folders only. A folder in which
    // something else has since been placed survives.
    for (const auto& f : made) rmdir(f.c_str());
  }
};

// One check: fetch and pick, then download, prove and unpack a newer release. Its result is
// announced when the check was asked for (notice); a ready release always is.
void check_once(CorvaUpdate* u, bool notice) {
  set_state(u, CORVA_UPDATE_CHECKING, nullptr, false);
  std::string body;
  const char* why = nullptr;
  // The product and current version are read without the lock in this function: start() fills them
  // before the thread exists, and nothing here writes them afterwards.
  if (!read_feed(&body, &why)) return set_state(u, CORVA_UPDATE_FAILED, why, notice);
  CorvaRelease rel;
  const int pick = corva_update_pick(body.data(), body.size(), u->status.product, &rel, &why);
  if (pick == CORVA_PICK_INVALID) return set_state(u, CORVA_UPDATE_FAILED, why, notice);
  // An equal or older release counts as up to date, so the feed can't move a copy backwards. The
  // latest version is then shown as the running one.
  if (pick == CORVA_PICK_NONE || corva_update_compare(rel.version, u->status.current) <= 0) {
    pthread_mutex_lock(&u->lock);
    corva_text_cut(u->status.latest, sizeof u->status.latest, u->status.current);
    pthread_mutex_unlock(&u->lock);
    return set_state(u, CORVA_UPDATE_UP_TO_DATE, nullptr, notice);
  }
  pthread_mutex_lock(&u->lock);
  corva_text_cut(u->status.latest, sizeof u->status.latest, rel.version);
  pthread_mutex_unlock(&u->lock);

  Cache c;
  if (!corva_update_cache_dir(u->status.product, c.dir, sizeof c.dir) ||
      !corva_text_printf(c.archive, sizeof c.archive, "%s/%s", c.dir, kArchiveName) ||
      !corva_text_printf(c.stage, sizeof c.stage, "%s/%s", c.dir, kStageName))
    return set_state(u, CORVA_UPDATE_FAILED, kDownloadFailed, notice);
  // Must be taken before the folders are made, or clear() wouldn't know which of them belong to
  // this check. The failures above return without clearing because nothing is on disk yet.
  c.made = missing_folders(c.dir);
  // Whatever an earlier check left goes first.
  corva_remove_tree(c.archive);
  corva_remove_tree(c.stage);
  // Folder and file are private to the user, and O_NOFOLLOW refuses a link in the archive's place.
  // The file is opened for reading too, because the digest, the signature and the unpacking all
  // use this one descriptor: what gets unpacked is the file that was proved, even if the path has
  // changed.
  c.fd = corva_make_folders(c.dir, 0700)
             ? open(c.archive, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
             : -1;
  if (c.fd < 0) {
    c.clear();
    return set_state(u, CORVA_UPDATE_FAILED, kDownloadFailed, notice);
  }
  pthread_mutex_lock(&u->lock);
  u->status.done = 0;
  // The feed's size lets the text show a percentage from the start.
  u->status.total = rel.bytes;
  u->status.state = CORVA_UPDATE_DOWNLOADING;
  pthread_mutex_unlock(&u->lock);

  // Disk first, state second: by the time FAILED is published, the clearing has been done and a
  // new check may begin.
  auto fail = [&](const char* text) {
    c.clear();
    set_state(u, CORVA_UPDATE_FAILED, text, notice);
  };
  if (!corva_update_fetch_file(rel.url, c.fd, on_progress, u)) return fail(kDownloadFailed);
  // Proof before anything is unpacked: the feed's digest, then the signature by our key.
  char hex[65];
  // The comparison is exact, letter case included, so the feed must write its 64 hex digits the
  // way the digest function does.
  if (!corva_update_sha256_fd(c.fd, hex) || strcmp(hex, rel.revision) != 0) return fail(kDidNotCheckOut);
  if (!corva_update_signature_ok_fd(c.fd, rel.signature, u->key)) return fail(kNotOurs);
  char top[256];
  // mkdir fails if the folder still exists, so unpacking begins in an empty one and can't mix with
  // an earlier release.
  if (mkdir(c.stage, 0700) != 0 || !corva_update_unpack(c.fd, c.stage, top, sizeof top, &why)) return fail(why);
  // The archive is no longer needed once unpacked. Only the staged folder has to last until the
  // install, which may come much later.
  c.drop_archive();

  char staged[PATH_MAX], program[PATH_MAX];
  CorvaManifest m;
  struct stat st {};
  // The new release must hold a program with the same name as the running one, since the relaunch
  // path is built from that name. lstat makes a link fail the regular-file test, and the owner
  // must be able to execute it.
  if (!corva_text_printf(staged, sizeof staged, "%s/%s", c.stage, top) ||
      !corva_text_printf(program, sizeof program, "%s/%s/%s", staged, kBinFolder, u->program) ||
      !corva_update_manifest_read(staged, &m) || lstat(program, &st) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_mode & S_IXUSR))
    return fail(kNoApp);
  // The signature proves who made the archive, not which release it is. A signed 1.4.0 offered by
  // the feed as 1.5.0 is refused here, as is another product's release.
  if (strcmp(m.product, u->status.product) != 0 || strcmp(m.channel, kCorvaUpdateChannel) != 0 ||
      strcmp(m.version, rel.version) != 0)
    return fail(kNotOurs);

  // The staged path is written before READY is published under the lock; install reads it only
  // after it has seen READY.
  corva_text_copy(u->staged_path, sizeof u->staged_path, staged);
  set_state(u, CORVA_UPDATE_READY, nullptr, true);
}

// Sleeps until the deadline, a request or a stop, then runs at most one check and starts over. It
// ends only at the stop test after a wait, so a stop during a check takes effect when that check
// returns.
void* thread_main(void* arg) {
  CorvaUpdate* u = (CorvaUpdate*)arg;
  double wait_s = kFirstCheckSeconds;
  for (;;) {
    pthread_mutex_lock(&u->lock);
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The deadline is absolute, so a spurious wake-up goes back to waiting for the same moment and
    // doesn't begin the interval anew.
    until.tv_sec += (time_t)wait_s;
    int rc = 0;
    while (!u->stop && !u->check_wanted && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&u->signal, &u->lock, &until);
    wait_s = kCheckEverySeconds;
    if (u->stop) {
      pthread_mutex_unlock(&u->lock);
      return nullptr;
    }
    const bool wanted = u->check_wanted != 0;
    // The request is taken before the check starts, so one that arrives during the check sets the
    // flag again and isn't lost.
    u->check_wanted = 0;
    // READY blocks further checks, asked for or not: a check starts by deleting the unpacked
    // folder, which is the one that install is about to use.
    const bool go = (u->automatic || wanted) && u->status.state != CORVA_UPDATE_READY;
    const bool notice = u->notice_wanted != 0;
    if (go) u->notice_wanted = 0;
    pthread_mutex_unlock(&u->lock);
    // Called with the lock released, because the check takes it for each state change and the poll
    // must be able to read progress meanwhile.
    if (go) check_once(u, notice);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Poll and texts
// ---------------------------------------------------------------------------------------------

int corva_update_poll(CorvaUpdate* u, CorvaUpdateStatus* status) {
  // Copies the status and returns 1 when a notice is due. The flag is read and cleared under one
  // lock, so a notice goes to one poll only; callers that just want to display the state use
  // corva_update_peek.
  if (!status) return 0;
  if (!u) {
    *status = CorvaUpdateStatus{};
    return 0;
  }
  pthread_mutex_lock(&u->lock);
  *status = u->status;
  const bool due = u->notice_due != 0;
  u->notice_due = 0;
  const bool can = u->can_update != 0;
  pthread_mutex_unlock(&u->lock);
  status->notice_title[0] = status->notice_text[0] = '\0';
  if (!due) return 0;
  const char* title = "UPDATE";
  switch (status->state) {
    case CORVA_UPDATE_OFF:
      title = "UPDATES";
      // Tells a copy whose updates are switched off from one that can't update at all.
      corva_text_cut(status->notice_text, sizeof status->notice_text, can ? "OFF" : "THIS COPY DOES NOT UPDATE");
      break;
    case CORVA_UPDATE_UP_TO_DATE:
      title = "UP TO DATE";
      corva_text_cut(status->notice_text, sizeof status->notice_text, status->current);
      break;
    case CORVA_UPDATE_READY:
      corva_text_printf(status->notice_text, sizeof status->notice_text, "%s READY  RESTART", status->latest);
      break;
    default:
      // FAILED and the states without a case of their own end here; an empty message falls back to
      // a fixed word so the notice isn't blank.
      corva_text_cut(status->notice_text, sizeof status->notice_text, status->message[0] ? status->message : "FAILED");
      break;
  }
  corva_text_cut(status->notice_title, sizeof status->notice_title, title);
  return 1;
}

void corva_update_peek(CorvaUpdate* u, CorvaUpdateStatus* status) {
  if (!status) return;
  *status = CorvaUpdateStatus{};
  if (!u) return;
  // The notice flag is left alone, so peeking doesn't take a notice away from the next poll.
  pthread_mutex_lock(&u->lock);
  *status = u->status;
  pthread_mutex_unlock(&u->lock);
  status->notice_title[0] = status->notice_text[0] = '\0';
}

// Needs no lock: the flag is settled in start() before the thread is created and doesn't change
// afterwards.
bool corva_update_can_update(CorvaUpdate* u) { return u && u->can_update; }

char* corva_update_text(const CorvaUpdateStatus* s, char* buffer, int size) {
  if (!s || !buffer || size <= 0) return buffer;
  const size_t n = (size_t)size;
  switch (s->state) {
    case CORVA_UPDATE_OFF: corva_text_cut(buffer, n, "OFF"); break;
    case CORVA_UPDATE_ON: corva_text_cut(buffer, n, "ON"); break;
    case CORVA_UPDATE_CHECKING: corva_text_cut(buffer, n, "CHECKING"); break;
    case CORVA_UPDATE_UP_TO_DATE: corva_text_printf(buffer, n, "UP TO DATE  %s", s->current); break;
    case CORVA_UPDATE_DOWNLOADING:
      // A known total gives a whole percentage, rounded down: 3,000,000 of 12,000,000 bytes shows
      // 25%. Without one, the division is avoided and the amount is shown instead: 1,572,864 bytes
      // gives 1536 KB.
      if (s->total > 0)
        corva_text_printf(buffer, n, "DOWNLOADING %s  %d%%", s->latest, (int)(s->done * 100 / s->total));
      else
        corva_text_printf(buffer, n, "DOWNLOADING %s  %lld KB", s->latest, (long long)(s->done / 1024));
      break;
    case CORVA_UPDATE_READY: corva_text_printf(buffer, n, "%s READY  RESTART", s->latest); break;
    case CORVA_UPDATE_FAILED: corva_text_cut(buffer, n, s->message[0] ? s->message : "FAILED"); break;
    // An unknown state leaves the buffer as the caller had it.
    default: break;
  }
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Install, stop and relaunch
// ---------------------------------------------------------------------------------------------

int corva_update_install(CorvaUpdate* u, int relaunch) {
  if (!u || !u->can_update) return 0;
  pthread_mutex_lock(&u->lock);
  // Seeing READY under the lock also makes the staged path visible. The lock can then be released
  // for the swap, because the thread starts no check while the state is READY.
  const bool ready = u->status.state == CORVA_UPDATE_READY && u->staged_path[0];
  pthread_mutex_unlock(&u->lock);
  if (!ready) return 0;
  char message[96];
  if (!corva_update_swap(u->staged_path, u->app_path, message, sizeof message)) {
    // Leaving READY lets the thread check again, which downloads the release afresh.
    set_state(u, CORVA_UPDATE_FAILED, message, true);
    return 0;
  }
  // The unpacking folder is empty now, and the cache holds nothing more of this release.
  char stage[PATH_MAX];
  if (path_parent(u->staged_path, stage, sizeof stage)) rmdir(stage);
  // The state still says READY after a successful swap; the empty path is what makes a second call
  // return 0, including the one from corva_update_stop.
  u->staged_path[0] = '\0';
  // Kept in a global because the updater is deleted by corva_update_stop, while the relaunch comes
  // at the very end. The path lies in the install folder, where the swap has put the new release.
  if (relaunch) corva_text_printf(g_relaunch, sizeof g_relaunch, "%s/%s/%s", u->app_path, kBinFolder, u->program);
  return 1;
}

void corva_update_stop(CorvaUpdate* u) {
  if (!u) return;
  pthread_mutex_lock(&u->lock);
  // Set under the lock, so the thread can't miss it between testing the flag and going to sleep.
  u->stop = 1;
  pthread_cond_signal(&u->signal);
  pthread_mutex_unlock(&u->lock);
  if (u->started) pthread_join(u->thread, nullptr);
  // Installs a waiting release on the way out, without a relaunch, unless automatic updates are
  // off. It comes after the join, so the state can be read without the lock, and before the mutex
  // is destroyed, because the install locks it.
  if (u->automatic && u->status.state == CORVA_UPDATE_READY) corva_update_install(u, 0);
  pthread_cond_destroy(&u->signal);
  pthread_mutex_destroy(&u->lock);
  delete u;
}

bool corva_update_relaunch(char* const* argv) {
  if (!g_relaunch[0]) return false;
  std::vector<const char*> args;
  args.push_back(g_relaunch);
  // The first argument is replaced by the new program's path and the others are passed on: {kit,
  // --a} becomes {path, --a}. A null argv starts the program with no arguments.
  for (int i = 1; argv && argv[0] && argv[i]; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  CorvaSpawnPlan plan{};
  plan.program = g_relaunch;
  plan.argv = args.data();
  plan.std_fds[0] = 0;
  plan.std_fds[1] = 1;
  plan.std_fds[2] = 2;
  plan.ends_with_parent = false;  // it is meant to outlive us
  const bool ok = corva_spawn(&plan) > 0;
  // Cleared even when the start failed, so a request is tried once. It has to follow the spawn,
  // because the plan and the first argument point into this buffer.
  g_relaunch[0] = '\0';
  return ok;
}

// Empty when no relaunch is pending. The pointer is to the live buffer, so its text changes with
// the next install, relaunch or forget.
const char* corva_update__relaunch_program(void) { return g_relaunch; }
void corva_update__relaunch_forget(void) { g_relaunch[0] = '\0'; }
