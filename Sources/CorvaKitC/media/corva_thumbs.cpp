// corva_thumbs: the thumbnail cache — entries by path (FNV-1a hash first), two decode workers
// taking the most recently asked entry first, lazy texture uploads and sweeps. The entry table and
// the workers' hand-offs share one reference-counted core, so a worker that outlives the cache's
// destroy frees it last.
#include "corva_thumbs.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "corva_draw.h"
#include "corva_file_io.h"
#include "corva_image_ext.h"
#include "corva_picture.h"
#include "corva_text.h"
#include "corva_vidf.h"

namespace {

// The order matters: several tests use state >= kReady to mean that a worker has finished with the
// entry, whether it succeeded or not.
constexpr int32_t kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3, kNoCover = 4;
// The number of entries the sweep in corva_thumbs_tick shrinks the table to; between sweeps it may
// hold more.
constexpr int32_t kKeep = 600;

struct Thumb {
  char path[1024];
  uint32_t hash;
  bool folder;
  bool orphaned;  // dropped while a worker decodes it: the worker frees it
  int32_t state;
  // Decoded pixels waiting for a texture. They are freed once uploaded, so a ready entry with null
  // pixels has its picture in tex alone.
  uint8_t* pixels;
  int32_t w, h;
  CorvaTexture* tex;
  // The drawing context tex was made for; the texture is used with that context and no other.
  CorvaDraw* tex_draw;
  char cover[1024];
  CorvaFolderSum sum;
  // The time the path was last asked for. Workers take the highest value first, and a queued entry
  // whose value grows stale is swept out.
  double priority;
  double last_drawn;
  // The time the picture was first drawn, where the fade begins; 0 means not yet shown.
  double first_shown;
};

uint32_t fnv1a(const char* s) {
  uint32_t h = 0x811C9DC5u;
  // The hash is a quick first test in find; a full string comparison settles collisions.
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

void thumb_free(Thumb* t) {
  free(t->pixels);
  delete t;
}

// Whether `path` is `root` or lies under it.
bool at_or_under(const char* path, const char* root) {
  const size_t n = strlen(root);
  if (n == 0 || strncmp(path, root, n) != 0) return false;
  // The character after the prefix must end the path or start a new part, so "/a/b/c" lies under
  // "/a/b" but "/a/bc" doesn't. A root that ends in a slash already closes its last part.
  return path[n] == 0 || path[n] == '/' || root[n - 1] == '/';
}

}  // namespace

// The state the workers share with the cache; freed by whoever lets go of it last.
struct ThumbsCore {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<Thumb*> thumbs;
  // The number of entries in state kQueued, changed under the lock together with the state. The
  // workers sleep on it, so a change of state without its count would lose work or wake them for
  // nothing.
  int32_t pending = 0;
  bool stop = false;
  int32_t max_size = 256;
  // One reference for the cache and one for each running worker.
  std::atomic<int32_t> refs{1};
  // Counts workers that have left their loop, so destroy can wait for them with a time limit,
  // which join doesn't offer.
  std::atomic<int32_t> exited{0};
};

struct CorvaThumbs {
  ThumbsCore* core;
  std::thread workers[2];
  bool started[2];
  int32_t uploads;
  double now;
  double last_sweep;
  bool swept_once;
};

namespace {

void core_release(ThumbsCore* core) {
  // fetch_sub gives the value before the subtraction, so 1 means that this was the last reference
  // and no other thread can still reach the core.
  if (core->refs.fetch_sub(1) != 1) return;
  for (Thumb* t : core->thumbs) thumb_free(t);  // textures were destroyed on the drawing thread
  delete core;
}

Thumb* find(ThumbsCore* core, const char* path, uint32_t hash) {
  for (Thumb* t : core->thumbs) {
    if (t->hash == hash && strcmp(t->path, path) == 0) return t;
  }
  return nullptr;
}

// Under the lock: the entry of the path, queued when new and showable; null when it can't be.
Thumb* ask(ThumbsCore* core, const char* path, double now) {
  // Longer paths are refused rather than cut, since a cut path would name another file and would
  // never match in find.
  if (!path || !*path || strlen(path) >= sizeof(Thumb::path)) return nullptr;
  const uint32_t hash = fnv1a(path);
  Thumb* t = find(core, path, hash);
  if (!t) {
    // The folder and file type tests are made for new paths only; an entry already in the table
    // skips them.
    const bool folder = corva_is_folder(path);
    if (!folder && !corva_thumbs_can(path)) return nullptr;
    t = new (std::nothrow) Thumb();
    if (!t) return nullptr;
    try {
      core->thumbs.push_back(t);
    } catch (...) {
      delete t;
      return nullptr;
    }
    corva_text_copy(t->path, sizeof t->path, path);
    t->hash = hash;
    t->folder = folder;
    t->state = kQueued;
    t->last_drawn = now;
    ++core->pending;
    core->wake.notify_one();
  }
  // Asking again renews the priority, which keeps visible items at the front of the queue and out
  // of the sweep.
  t->priority = now;
  return t;
}

int32_t answer(const Thumb* t, int32_t* width, int32_t* height) {
  if (!t) return kCorvaThumbNone;
  switch (t->state) {
    case kQueued:
    case kDecoding: return kCorvaThumbPending;
    case kReady:
      if (width) *width = t->w;
      if (height) *height = t->h;
      return kCorvaThumbReady;
    case kFailed: return kCorvaThumbFailed;
    default: return kCorvaThumbNone;
  }
}

// Drops entry i (drawing thread, under the lock): the last entry takes its place.
void drop_at(ThumbsCore* core, size_t i) {
  Thumb* t = core->thumbs[i];
  // Moving the last entry into the gap makes removal cheap but changes the order. Callers that
  // drop while looping go from the end to the start, so the entry moved in is one they have
  // already looked at.
  core->thumbs[i] = core->thumbs.back();
  core->thumbs.pop_back();
  corva__tex_destroy(t->tex);
  t->tex = nullptr;
  if (t->state == kQueued && core->pending > 0) --core->pending;
  // A worker is using this entry without holding the lock, so it can't be freed here. It leaves
  // the table at once, and the worker frees it when its decode ends.
  if (t->state == kDecoding) t->orphaned = true;
  else thumb_free(t);
}

// Takes one queued entry at a time, decodes it with the lock released and stores the result with
// the lock held again. The thread owns one reference to the core and gives it up as its last act.
void worker(ThumbsCore* core) {
  std::unique_lock<std::mutex> hold(core->lock);
  while (true) {
    core->wake.wait(hold, [core] { return core->pending > 0 || core->stop; });
    if (core->stop) break;
    // Claims one queued entry; the change to kDecoding below follows before the lock is released,
    // so the count and the states agree again and the other worker can't take the same entry.
    --core->pending;
    Thumb* pick = nullptr;
    for (Thumb* t : core->thumbs) {
      if (t->state == kQueued && (!pick || t->priority > pick->priority)) pick = t;
    }
    if (!pick) continue;
    pick->state = kDecoding;
    // What the decode needs is copied while the lock is held, so the slow part below reads nothing
    // shared.
    char path[1024];
    corva_text_copy(path, sizeof path, pick->path);
    const bool folder = pick->folder;
    const int32_t max_size = core->max_size;
    hold.unlock();
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0, state = kFailed;
    char cover[1024] = "";
    CorvaFolderSum sum = {};
    if (folder) {
      // The sum is taken before the cover is looked for, so a folder without a cover or with one
      // that won't decode still has its sum.
      corva_thumbs_folder_sum(path, 3, 1500, &sum);
      if (corva_thumbs_cover_find(path, cover, sizeof cover)) {
        pixels = corva_thumbs_decode(cover, max_size, &w, &h);
        state = pixels ? kReady : kFailed;
      } else {
        cover[0] = 0;
        state = kNoCover;
      }
    } else {
      pixels = corva_thumbs_decode(path, max_size, &w, &h);
      state = pixels ? kReady : kFailed;
    }
    hold.lock();
    // The entry may have been dropped during the decode. It is then in no table, and this thread
    // is the one left to free it along with the new pixels.
    if (pick->orphaned) {
      free(pixels);
      thumb_free(pick);
    } else {
      free(pick->pixels);
      pick->pixels = pixels;
      pick->w = w;
      pick->h = h;
      corva_text_copy(pick->cover, sizeof pick->cover, cover);
      pick->sum = sum;
      pick->state = state;
    }
    if (core->stop) break;
  }
  hold.unlock();
  // Counted before the release, because the core may be gone once core_release returns.
  core->exited.fetch_add(1);
  core_release(core);
}

}  // namespace

// Returns malloc'ed pixels that the caller frees, or null on failure. A video goes to the frame
// reader, everything else to corva_picture_decode with max_size as the bound on its longer side.
uint8_t* corva_thumbs_decode(const char* path, int32_t max_size, int32_t* width, int32_t* height) {
  if (max_size <= 0) max_size = 256;
  if (!path) return nullptr;
  if (corva_thumbs_is_video(path)) {
    return corva_video_frame(path, -1, max_size, max_size, width, height, nullptr);
  }
  CorvaPicture picture;
  if (!corva_picture_decode(path, max_size, &picture, nullptr, 0)) return nullptr;
  if (width) *width = picture.width;
  if (height) *height = picture.height;
  return picture.pixels;
}

CorvaThumbs* corva_thumbs_create(int32_t max_size) {
  CorvaThumbs* cache = new (std::nothrow) CorvaThumbs();
  ThumbsCore* core = cache ? new (std::nothrow) ThumbsCore() : nullptr;
  if (!core) {
    delete cache;
    return nullptr;
  }
  cache->core = core;
  core->max_size = max_size > 0 ? max_size : 256;
  for (int i = 0; i < 2; ++i) {
    // The reference is taken before the thread starts, so a worker can't find the core without its
    // share. If the thread can't be created, the catch gives it back. The cache is returned even
    // when no worker started.
    core->refs.fetch_add(1);
    try {
      cache->workers[i] = std::thread(worker, core);
      cache->started[i] = true;
    } catch (...) {
      core->refs.fetch_sub(1);
    }
  }
  return cache;
}

void corva_thumbs_destroy(CorvaThumbs* cache) {
  if (!cache) return;
  ThumbsCore* core = cache->core;
  {
    std::lock_guard<std::mutex> hold(core->lock);
    core->stop = true;
    core->wake.notify_all();
  }
  const int started = (cache->started[0] ? 1 : 0) + (cache->started[1] ? 1 : 0);
  // Waits in steps of 10 ms, at most 300 of them, so about 3 seconds. A decode stuck on a slow
  // disk therefore can't hold up the caller for longer.
  for (int i = 0; i < 300 && core->exited.load() < started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool ended = core->exited.load() >= started;
  for (int i = 0; i < 2; ++i) {
    if (!cache->started[i]) continue;
    // Joining is quick here, since the workers have already left their loop. A worker still
    // decoding is detached instead and releases the core when it finishes.
    if (ended) cache->workers[i].join();
    else cache->workers[i].detach();
  }
  {
    std::lock_guard<std::mutex> hold(core->lock);
    // Textures must go on this thread, before the reference is given up, because a worker may be
    // the one to free the core and thumb_free doesn't touch them.
    for (Thumb* t : core->thumbs) {
      corva__tex_destroy(t->tex);
      t->tex = nullptr;
    }
  }
  core_release(core);
  delete cache;
}

int32_t corva_thumbs_get(CorvaThumbs* cache, const char* path, int32_t* width, int32_t* height) {
  if (!cache) return kCorvaThumbNone;
  std::lock_guard<std::mutex> hold(cache->core->lock);
  // Uses the time of the last tick, as this call gets none, so a path asked for here ranks with
  // those drawn in the same frame.
  return answer(ask(cache->core, path, cache->now), width, height);
}

const char* corva_thumbs_cover(CorvaThumbs* cache, const char* path) {
  if (!cache || !path) return "";
  std::lock_guard<std::mutex> hold(cache->core->lock);
  Thumb* t = find(cache->core, path, fnv1a(path));
  // The text belongs to the entry and isn't a copy, so it doesn't outlast it. Unlike
  // corva_thumbs_get, this looks the path up without queuing it.
  return t && t->state >= kReady ? t->cover : "";
}

bool corva_thumbs_sum(CorvaThumbs* cache, const char* path, CorvaFolderSum* out) {
  // The result is set first, so a caller that gets false still reads an empty sum marked complete.
  if (out) {
    memset(out, 0, sizeof *out);
    out->complete = true;
  }
  if (!cache || !path || !out) return false;
  std::lock_guard<std::mutex> hold(cache->core->lock);
  Thumb* t = find(cache->core, path, fnv1a(path));
  if (!t || !t->folder || t->state < kReady) return false;
  *out = t->sum;
  // Reading the sum counts as use, so a folder shown as text alone isn't the first to be swept
  // out.
  t->last_drawn = cache->now;
  return true;
}

int32_t corva_thumbs_draw(CorvaDraw* draw, CorvaThumbs* cache, const char* path, bool instant, float x, float y,
                          float w, float h, float opacity, double now) {
  if (!cache) return kCorvaThumbNone;
  CorvaTexture* tex = nullptr;
  double first_shown = 0;
  int32_t state;
  {
    std::lock_guard<std::mutex> hold(cache->core->lock);
    Thumb* t = ask(cache->core, path, now);
    state = answer(t, nullptr, nullptr);
    if (state == kCorvaThumbReady) {
      t->last_drawn = now;
      if (t->tex && t->tex_draw == draw) {
        // At most 6 uploads are made between ticks, which spreads the cost when many thumbnails
        // become ready together. The others report pending and try again at a later draw.
        tex = t->tex;
      } else if (t->pixels && cache->uploads < 6 && draw) {
        CorvaTexture* made = corva__tex_create_bgra(draw, t->w, t->h, t->pixels);
        if (made) {
          corva__tex_destroy(t->tex);
          t->tex = made;
          t->tex_draw = draw;
          // The texture now holds the picture, so the copy in memory is given up. After a device
          // reset it has to be decoded again.
          free(t->pixels);
          t->pixels = nullptr;
          ++cache->uploads;
          tex = made;
        } else {
          state = kCorvaThumbPending;
        }
      } else {
        state = kCorvaThumbPending;
      }
      if (tex && t->first_shown == 0) t->first_shown = now;
      first_shown = t->first_shown;
    }
  }
  if (!tex || opacity <= 0 || !draw) return state;
  float fade = 1;
  if (!instant) {
    // The fade lasts 0.18 seconds and eases at both ends: after 0.045 s f is 0.25 and the opacity
    // 2.5 * 0.0625, about 0.16; halfway it is 0.5.
    float f = static_cast<float>((now - first_shown) / 0.18);
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    fade = (3 - 2 * f) * f * f;
  }
  const float scale = corva_draw_scale(draw);
  const float pw = corva__tex_width(tex) / scale, ph = corva__tex_height(tex) / scale;
  // The smaller ratio fits the whole picture inside the box, and 3 is the most it is enlarged. At
  // scale 1, a 64 x 64 picture in a 300 x 300 box would need 4.69, so it is drawn at 192 with 54
  // left on each side.
  float k = w / pw < h / ph ? w / pw : h / ph;
  if (k > 3) k = 3;
  const float dw = pw * k, dh = ph * k;
  const float saved = corva__draw_alpha_get(draw);
  float a = saved * opacity * fade;
  corva_draw_alpha(draw, a > 1 ? 1 : a);
  corva__draw_picture(draw, tex, true, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
  corva_draw_alpha(draw, saved);
  return state;
}

void corva_thumbs_tick(CorvaThumbs* cache, double now) {
  if (!cache) return;
  cache->uploads = 0;
  cache->now = now;
  // The first tick just records the time. last_sweep starts at 0, so the difference from a running
  // clock would otherwise mean nothing.
  if (!cache->swept_once) {
    cache->swept_once = true;
    cache->last_sweep = now;
    return;
  }
  if (now - cache->last_sweep < 0.25) return;
  cache->last_sweep = now;
  ThumbsCore* core = cache->core;
  std::lock_guard<std::mutex> hold(core->lock);
  for (size_t i = core->thumbs.size(); i-- > 0;) {
    // An entry not asked for in the last second has most likely scrolled out of view. It is
    // dropped before a worker spends time on it and is queued afresh when asked for again.
    if (core->thumbs[i]->state == kQueued && now - core->thumbs[i]->priority > 1.0) drop_at(core, i);
  }
  // Removes the least recently drawn finished entries, up to 16 a sweep to keep each tick short:
  // 650 entries go to 634, 618, 602 and then 600. Queued and decoding entries are passed over, and
  // if nothing else is left the loop ends.
  for (int dropped = 0; dropped < 16 && core->thumbs.size() > static_cast<size_t>(kKeep); ++dropped) {
    size_t oldest = SIZE_MAX;
    for (size_t i = 0; i < core->thumbs.size(); ++i) {
      const Thumb* t = core->thumbs[i];
      if (t->state < kReady) continue;
      if (oldest == SIZE_MAX || t->last_drawn < core->thumbs[oldest]->last_drawn) oldest = i;
    }
    if (oldest == SIZE_MAX) break;
    drop_at(core, oldest);
  }
}

bool corva_thumbs_working(CorvaThumbs* cache, char* buffer, int32_t size) {
  int n = 0;
  if (cache) {
    std::lock_guard<std::mutex> hold(cache->core->lock);
    for (const Thumb* t : cache->core->thumbs) n += t->state == kQueued || t->state == kDecoding;
  }
  if (buffer && size > 0) {
    if (n > 0) snprintf(buffer, static_cast<size_t>(size), "THUMBNAILS %d", n);
    else buffer[0] = 0;
  }
  return n > 0;
}

int32_t corva_thumbs_count(CorvaThumbs* cache) {
  if (!cache) return 0;
  std::lock_guard<std::mutex> hold(cache->core->lock);
  return static_cast<int32_t>(cache->core->thumbs.size());
}

void corva_thumbs_forget(CorvaThumbs* cache, const char* path) {
  if (!cache || !path || !*path) return;
  char folder[1024];
  corva_text_copy(folder, sizeof folder, path);
  char* slash = strrchr(folder, '/');
  // Finds the parent folder: "/a/b.png" gives "/a", "/b.png" gives "/", and a name without a slash
  // gives an empty string that is not compared.
  if (slash == folder) folder[1] = 0;
  else if (slash) *slash = 0;
  else folder[0] = 0;
  ThumbsCore* core = cache->core;
  std::lock_guard<std::mutex> hold(core->lock);
  for (size_t i = core->thumbs.size(); i-- > 0;) {
    const Thumb* t = core->thumbs[i];
    // The parent's entry goes too, since its sum and cover may depend on the file, as does any
    // folder that uses the file as its cover.
    if (strcmp(t->path, path) == 0 || (folder[0] && strcmp(t->path, folder) == 0) ||
        (t->folder && strcmp(t->cover, path) == 0)) {
      drop_at(core, i);
    }
  }
}

void corva_thumbs_forget_under(CorvaThumbs* cache, const char* path) {
  if (!cache || !path || !*path) return;
  ThumbsCore* core = cache->core;
  std::lock_guard<std::mutex> hold(core->lock);
  for (size_t i = core->thumbs.size(); i-- > 0;) {
    const Thumb* t = core->thumbs[i];
    // The second test catches folders outside the path whose cover lies within it.
    if (at_or_under(t->path, path) || (t->cover[0] && at_or_under(t->cover, path))) drop_at(core, i);
  }
}

void corva_thumbs_clear(CorvaThumbs* cache) {
  if (!cache) return;
  std::lock_guard<std::mutex> hold(cache->core->lock);
  while (!cache->core->thumbs.empty()) drop_at(cache->core, cache->core->thumbs.size() - 1);
}

void corva_thumbs_device_reset(CorvaThumbs* cache) {
  if (!cache) return;
  ThumbsCore* core = cache->core;
  std::lock_guard<std::mutex> hold(core->lock);
  for (Thumb* t : core->thumbs) {
    corva__tex_destroy(t->tex);
    t->tex = nullptr;
    t->tex_draw = nullptr;
    // An entry whose pixels haven't been uploaded yet can make a new texture from them and stays
    // ready. One without pixels goes back in the queue, counted in pending, and fades in again
    // when it returns.
    if (t->state == kReady && !t->pixels) {
      t->state = kQueued;
      t->first_shown = 0;
      ++core->pending;
      core->wake.notify_one();
    }
  }
}

int32_t corva__thumbs_uploads(CorvaThumbs* cache) { return cache ? cache->uploads : 0; }
