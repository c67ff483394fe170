// hask_drawer join: a session's playable file, made by joining its takes into one float WAV in the
// user's private scratch folder on the "hask-join" worker. Each join writes a temporary file of its own and
// renames it onto the joined file's name at the end, under a lock per destination, so two joins of
// one session never write the same file. The main thread starts joins and reads the done path; the
// worker writes the join words of the drawer's record.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_drawer.h"
#include "hask_log.h"
#include "hask_sdl.h"
#include "hask_services.h"

namespace {

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr int kJoinNameChars = 79;

// One mutex per joined file: joins of one destination run one after the other.
std::mutex& destination_lock(const std::string& destination) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> hold(guard);
  std::unique_ptr<std::mutex>& slot = locks[destination];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

struct JoinRequest {
  HaskAppState* app;
  char folder[kDrawerPathBytes];
  char output[kDrawerPathBytes];
};

int join_thread(void* data) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  std::unique_ptr<JoinRequest> request(static_cast<JoinRequest*>(data));
  HaskDrawer& d = request->app->drawer;
  const int rc = hask_join_session(request->folder, request->output, &d.join_stale, &d.join_progress);
  if (rc == 0 && !d.join_stale.load()) corva_text_cut(d.join_done, sizeof d.join_done, request->output);
  d.join_running.store(0);
  return 0;
}

}  // namespace

uint32_t join_hash(const char* rel, int takes, double seconds, uint64_t size_word) {
  uint32_t h = kFnvBasis;
  for (const unsigned char* c = (const unsigned char*)rel; *c; ++c) h = (h ^ *c) * kFnvPrime;
  h = (h ^ (uint32_t)takes) * kFnvPrime;
  const double ms = seconds * 1000.0;
  // Out of the 64-bit range the conversion gives what the processor's conversion gives there.
  const uint64_t whole = std::isfinite(ms) && ms >= -9.2233720368547758e18 && ms < 9.2233720368547758e18
                             ? (uint64_t)(int64_t)ms
                             : 0x8000000000000000ull;
  h = (h ^ (uint32_t)whole) * kFnvPrime;
  h = (h ^ (uint32_t)size_word) * kFnvPrime;
  return h;
}

void join_path_for(HaskAppState* app, int s, char* out) {
  out[0] = '\0';
  if (s < 0 || s >= app->library.count) return;
  HaskDrawer& d = app->drawer;
  const HaskSessionEntry& e = app->library.sessions[s];
  const uint32_t hash = join_hash(e.path, e.takes, e.seconds, e.modified);
  // The scratch folder follows the cache root, so the name is worked out again when that moves.
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  char key[sizeof d.join_key];
  if (!corva_text_printf(key, sizeof key, "%08x|%s|%s|%s", hash, e.path, cache ? cache : "", home ? home : ""))
    key[0] = '\0';
  // Asked every frame for the selected session: the name already worked out serves while the
  // scratch folder is still only ours.
  if (key[0] && strcmp(key, d.join_key) == 0 && corva_folder_private(d.join_scratch)) {
    corva_text_cut(out, kDrawerPathBytes, d.join_named);
    return;
  }
  d.join_key[0] = '\0';
  // The user's private scratch folder, not the shared temporary one: there another user could
  // make the folder first, or the joined file, and have their sound played as the session.
  char tmp[kDrawerPathBytes];
  if (corva_scratch_dir(tmp, sizeof tmp) <= 0) return;
  char folder[kDrawerPathBytes + 32];
  if (!corva_text_printf(folder, sizeof folder, "%s/hask-corva", tmp)) return;
  CreateDirectoryA(folder, nullptr);
  if (!corva_text_printf(folder, sizeof folder, "%s/hask-corva/%08x", tmp, hash)) return;
  CreateDirectoryA(folder, nullptr);
  char name[kJoinNameChars + 1];
  corva_text_cut(name, sizeof name, e.path);
  for (char* c = name; *c; ++c)
    if (*c == '/') *c = ' ';
  if (!corva_text_printf(out, kDrawerPathBytes, "%s/%s.wav", folder, name)) {
    out[0] = '\0';
    return;
  }
  if (!key[0]) return;
  corva_text_cut(d.join_key, sizeof d.join_key, key);
  corva_text_cut(d.join_named, sizeof d.join_named, out);
  corva_text_cut(d.join_scratch, sizeof d.join_scratch, tmp);
}

int hask_join_session(const char* folder, const char* destination, const std::atomic<int32_t>* cancel,
                      std::atomic<int32_t>* progress) {
  if (!folder || !destination || !destination[0]) return -1;
  std::lock_guard<std::mutex> hold(destination_lock(destination));
  // A join of the same destination that finished while this one waited already made the file.
  if (file_exists(destination)) return 0;
  std::string temporary = std::string(destination) + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    hask_logf("join: no temporary file beside %s", destination);
    return -1;
  }
  close(fd);
  // The library's join writes beside its destination and then gives the file that name: with a
  // destination of this join's own, no other join shares a file with it.
  const int rc = hask_library_join(folder, temporary.c_str(), cancel, progress);
  // A join finished whole is kept even when it was cancelled at its end: the file is right, and
  // the next look for this session finds it by its name.
  if (rc == 0 && rename(temporary.c_str(), destination) == 0) return 0;
  unlink(temporary.c_str());
  return -1;
}

int join_start(HaskAppState* app, const char* folder, const char* output, int takes) {
  HaskDrawer& d = app->drawer;
  join_wait(app);
  auto* request = new (std::nothrow) JoinRequest{};
  if (!request) return -1;
  request->app = app;
  corva_text_cut(request->folder, sizeof request->folder, folder);
  corva_text_cut(request->output, sizeof request->output, output);
  corva_text_cut(d.join_target, sizeof d.join_target, output);
  d.join_stale.store(0);
  d.join_progress.store(0);
  d.join_takes = takes;
  if (!drawer_worker_start(&d.join_thread, &d.join_running, join_thread, "hask-join", request)) {
    delete request;
    return -1;
  }
  return 0;
}

void join_wait(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  if (!d.join_thread) return;
  SDL_WaitThread(d.join_thread, nullptr);
  d.join_thread = nullptr;
}
