// corvakit_media_gallery: the gallery's exhibits of the kit's media extras — the image viewer (a
// picture, or a folder stepped through with the arrow keys), the thumbnail tiles of a folder and the
// waveform cache's list of a folder's sound files.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_image.h"
#include "corva_image_ext.h"
#include "corva_thumbs.h"
#include "corva_wavecache.h"
#include "corva_audio.h"
#include "corvakit_cli.h"
#include "corvakit_gallery.h"

namespace {

// The entries of a folder (no dot names) whose names pass `keep`, sorted by name.
std::vector<std::string> folder_entries(const char* folder, bool (*keep)(const std::string& path)) {
  // A folder that can't be opened gives an empty list, the same as one where nothing passes.
  std::vector<std::string> out;
  DIR* d = opendir(folder);
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // Skips "." and ".." as well as hidden files.
    if (e->d_name[0] == '.') continue;
    // A slash is added unless the folder already ends in one, so "/" gives "/a.png" and not
    // "//a.png". The folder must not be an empty string, as its last character is read.
    std::string path = std::string(folder) + (folder[strlen(folder) - 1] == '/' ? "" : "/") + e->d_name;
    if (keep(path)) out.push_back(path);
  }
  closedir(d);
  // readdir promises no order. This one goes by bytes, so "10.png" comes before "2.png" and
  // capitals before small letters.
  std::sort(out.begin(), out.end());
  return out;
}

// --- IMAGE VIEWER ----------------------------------------------------------------------------------

struct Viewer {
  // Owned by the viewer: viewer_make creates it and viewer_destroy releases it.
  CorvaImage* image;
  std::vector<std::string> pictures;  // the folder's pictures when a folder was opened
  // The place in pictures of the one shown; stays 0 for a single picture.
  int index;
  double busy_at;  // the last frame that saw a decode running (the dissolve follows it)
};

void* viewer_make(CorvakitGalleryHost*) {
  Viewer* v = new Viewer{corva_image_create(), {}, 0, 0};
  if (!v->image) {
    delete v;
    return nullptr;
  }
  return v;
}

void viewer_destroy(void* self, CorvakitGalleryHost*) {
  Viewer* v = static_cast<Viewer*>(self);
  corva_image_destroy(v->image);
  delete v;
}

// Starts loading a picture and tells the result in the status line. Success here doesn't mean the
// picture is decoded: a decode that fails later is noticed by viewer_frame.
bool viewer_show(Viewer* v, CorvakitGalleryHost* host, const std::string& path) {
  if (!corva_image_load_file(v->image, path.c_str())) {
    host->status = "NOT A PICTURE: " + path;
    host->status_error = true;
    return false;
  }
  host->status = path;
  host->status_error = false;
  // Counts as busy from now on, so the window keeps drawing even before a frame has seen the
  // decode run.
  v->busy_at = corva_mono_s();
  return true;
}

bool viewer_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Viewer* v = static_cast<Viewer*>(self);
  // Cleared before anything else, so that after opening a single picture the arrow keys don't step
  // through the folder opened earlier.
  v->pictures.clear();
  v->index = 0;
  if (corva_is_folder(path)) {
    v->pictures = folder_entries(path, [](const std::string& p) { return corva_image_can_read(p.c_str()); });
    if (v->pictures.empty()) {
      host->status = std::string("NO PICTURES IN ") + path;
      host->status_error = true;
      return false;
    }
    return viewer_show(v, host, v->pictures[0]);
  }
  return viewer_show(v, host, path);
}

void viewer_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Viewer* v = static_cast<Viewer*>(self);
  // Renewed in every frame that finds a decode running, so viewer_animating measures its second
  // from the last such frame.
  if (corva_image_working(v->image, nullptr, 0)) v->busy_at = corva_mono_s();
  corva_image_tick(v->image, host->now);
  corva_image_draw(host->draw, v->image, nullptr, r[0], r[1], r[2], r[3], host->now);
  // Tested before the size, so a failed decode is reported as an error and not hidden by the
  // information line. These lines run each frame and replace what viewer_show wrote.
  if (corva_image_failed(v->image)) {
    host->status = std::string("DECODE FAILED: ") + corva_image_path(v->image);
    host->status_error = true;
  } else if (corva_image_size(v->image, nullptr, nullptr)) {
    char info[160];
    corva_image_info(v->image, r[2], r[3], info, sizeof info);
    std::string line = std::string(corva_image_path(v->image)) + "   " + info;
    if (v->pictures.size() > 1) {
      line += "   " + std::to_string(v->index + 1) + " OF " + std::to_string(v->pictures.size()) + " (LEFT / RIGHT)";
    }
    host->status = line;
    host->status_error = false;
  }
}

bool viewer_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  Viewer* v = static_cast<Viewer*>(self);
  if (ev->type == CORVA_EV_KEY_DOWN && v->pictures.size() > 1 &&
      (ev->key == CORVA_KEY_LEFT || ev->key == CORVA_KEY_RIGHT)) {
    const int n = static_cast<int>(v->pictures.size());
    // Wraps at both ends. Going left adds n - 1 instead of taking 1 away, because % keeps the sign
    // of a negative number: with 5 pictures, left from 0 gives (0 + 4) % 5 = 4, and right from 4
    // gives 5 % 5 = 0.
    v->index = (v->index + (ev->key == CORVA_KEY_RIGHT ? 1 : n - 1)) % n;
    // The key counts as taken even if this picture can't be loaded. The index has moved on, so the
    // next press goes past it.
    viewer_show(v, host, v->pictures[static_cast<size_t>(v->index)]);
    return true;
  }
  // Only the bare key fits the picture; with a modifier held the event goes on to the image below.
  if (ev->type == CORVA_EV_KEY_DOWN && ev->key == CORVA_KEY_0 && ev->mods == 0) {
    corva_image_fit(v->image);
    return true;
  }
  return corva_image_event(v->image, ev, ev->x, ev->y);
}

bool viewer_animating(void* self) {
  Viewer* v = static_cast<Viewer*>(self);
  // The cross-fade and the dissolve move by themselves for a moment after a picture lands.
  return corva_image_working(v->image, nullptr, 0) || corva_mono_s() - v->busy_at < 1.0;
}

CORVAKIT_EXHIBIT({"IMAGE VIEWER", "DROP A PICTURE OR A FOLDER OF PICTURES; WHEEL ZOOMS, DRAG PANS, DOUBLE CLICK FITS",
                  100, viewer_make, viewer_destroy, viewer_open, viewer_frame, viewer_event, viewer_animating});

// --- THUMBNAILS ------------------------------------------------------------------------------------

struct Tiles {
  CorvaThumbs* cache;
  std::string folder;
  std::vector<std::string> items;  // folders first, then files that have a picture
  // Runs beside items, one entry for each, so both must be cleared and filled together.
  std::vector<char> is_folder;
  // Points scrolled down from the top; tiles_frame brings it back into range.
  float scroll;
  float tile;  // tile width in points
  // The tile under the pointer, or -1. tiles_frame works it out while drawing, and tiles_event
  // uses it to know what a double click hit.
  int lit;
};

void* tiles_make(CorvakitGalleryHost*) {
  Tiles* t = new Tiles{corva_thumbs_create(256), {}, {}, {}, 0, 140, -1};
  if (!t->cache) {
    delete t;
    return nullptr;
  }
  return t;
}

void tiles_destroy(void* self, CorvakitGalleryHost*) {
  Tiles* t = static_cast<Tiles*>(self);
  corva_thumbs_destroy(t->cache);
  delete t;
}

bool tiles_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Tiles* t = static_cast<Tiles*>(self);
  // Checked before the lists are touched, so dropping a file leaves the folder on show as it was.
  if (!corva_is_folder(path)) {
    host->status = std::string("DROP A FOLDER: ") + path;
    host->status_error = true;
    return false;
  }
  t->folder = path;
  t->items.clear();
  t->is_folder.clear();
  // Two listings, each sorted by itself, put the folders ahead of the files.
  for (const std::string& f : folder_entries(path, [](const std::string& p) { return corva_is_folder(p.c_str()); })) {
    t->items.push_back(f);
    t->is_folder.push_back(1);
  }
  for (const std::string& f : folder_entries(path, [](const std::string& p) { return corva_thumbs_can(p.c_str()); })) {
    t->items.push_back(f);
    t->is_folder.push_back(0);
  }
  t->scroll = 0;
  host->status = t->folder + "   " + std::to_string(t->items.size()) + " ITEMS";
  host->status_error = false;
  return true;
}

void tiles_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Tiles* t = static_cast<Tiles*>(self);
  corva_thumbs_tick(t->cache, host->now);
  const float gap = 12, tw = t->tile, th = t->tile + 22;
  // With 800 points of width and 140-point tiles, (800 - 12) / 152 gives 5 columns, and 12 items
  // need (12 + 4) / 5 = 3 rows. At least one column is kept, so a narrow window doesn't lead to a
  // division by zero.
  const int cols = std::max(1, static_cast<int>((r[2] - gap) / (tw + gap)));
  const int rows = (static_cast<int>(t->items.size()) + cols - 1) / cols;
  const float content = rows * (th + gap) + gap;
  // Three rows of 162-point tiles are 3 * 174 + 12 = 534 points high, so in a view of 400 the
  // scroll ends at 134. When everything fits, the limit is negative and the outer max makes it 0.
  // Clamping here also covers a resized window or tile.
  t->scroll = std::max(0.0f, std::min(t->scroll, content - r[3]));
  t->lit = -1;
  for (size_t i = 0; i < t->items.size(); ++i) {
    const int row = static_cast<int>(i) / cols, col = static_cast<int>(i) % cols;
    const float x = r[0] + gap + col * (tw + gap), y = r[1] + gap + row * (th + gap) - t->scroll;
    // Tiles wholly above or below the view are passed over, so the cache is not asked to draw
    // them; a partly visible one still is.
    if (y + th < r[1] || y > r[1] + r[3]) continue;
    // The right and bottom edges don't belong to the tile. A pointer outside the window is at -1.
    const bool lit = host->pointer_x >= x && host->pointer_x < x + tw && host->pointer_y >= y && host->pointer_y < y + th;
    if (lit) t->lit = static_cast<int>(i);
    const std::string& p = t->items[i];
    const char* name = strrchr(p.c_str(), '/');
    corva_thumbs_tile(host->draw, host->glyphs, t->cache, p.c_str(), t->is_folder[i], name ? name + 1 : p.c_str(), x, y,
                      tw, th, host->now, corva_thumbs_is_video(p.c_str()) ? "VIDEO" : nullptr, nullptr, lit,
                      host->snapshot);
  }
  char working[48];
  // Before a folder is opened the line stays empty, and an error from a refused drop is then not
  // overwritten below.
  std::string line = t->folder.empty() ? "" : t->folder + "   " + std::to_string(t->items.size()) + " ITEMS";
  if (corva_thumbs_working(t->cache, working, sizeof working)) line += std::string("   ") + working;
  if (!line.empty()) {
    host->status = line;
    host->status_error = false;
  }
}

bool tiles_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  Tiles* t = static_cast<Tiles*>(self);
  if (ev->type == CORVA_EV_SCROLL) {
    // Control with the wheel resizes: 140 grows to 161 or shrinks to about 122, held between 48
    // and 320. Otherwise it scrolls, by dy itself from a precise device or by 60 points a step
    // from a plain wheel; the next tiles_frame does the clamping.
    if (ev->mods & CORVA_MOD_CONTROL) t->tile = std::max(48.0f, std::min(320.0f, t->tile * (ev->dy > 0 ? 1.15f : 0.87f)));
    else t->scroll -= ev->precise ? ev->dy : ev->dy * 60;
    return true;
  }
  if (ev->type == CORVA_EV_DOWN && ev->button == 1 && ev->clicks >= 2 && t->lit >= 0 &&
      t->is_folder[static_cast<size_t>(t->lit)]) {
    // A copy, because tiles_open clears items while it still needs the path; a pointer into the
    // list would be left dangling.
    const std::string next = t->items[static_cast<size_t>(t->lit)];
    return tiles_open(self, host, next.c_str());
  }
  if (ev->type == CORVA_EV_KEY_DOWN && ev->key == CORVA_KEY_BACKSPACE && !t->folder.empty()) {
    std::string up = t->folder;
    // "/home/pics" goes up to "/home". In "/home" the slash is the first character, so cutting
    // there would leave nothing, and "/" is used instead.
    const size_t slash = up.find_last_of('/');
    if (slash != std::string::npos && slash > 0) up.resize(slash);
    else up = "/";
    return tiles_open(self, host, up.c_str());
  }
  return false;
}

// True for the exhibit's whole life, since tiles_make gives up without a cache. The window thus
// draws every display frame, and thumbnails finished in the meantime appear without any input.
bool tiles_animating(void* self) { return static_cast<Tiles*>(self)->cache != nullptr; }

CORVAKIT_EXHIBIT({"THUMBNAILS", "DROP A FOLDER; DOUBLE CLICK A FOLDER TO GO IN, BACKSPACE GOES UP, CTRL+WHEEL SIZES",
                  110, tiles_make, tiles_destroy, tiles_open, tiles_frame, tiles_event, tiles_animating});

}  // namespace

namespace {

// --- WAVEFORM CACHE --------------------------------------------------------------------------------

struct Waves {
  CorvaWavecache* cache;
  std::string folder;
  std::vector<std::string> files;
  // Changed by waves_event without limits; waves_frame clamps it before drawing.
  float scroll;
};

void* waves_make(CorvakitGalleryHost*) {
  Waves* w = new Waves{corva_wavecache_create(400, 64), {}, {}, 0};
  if (!w->cache) {
    delete w;
    return nullptr;
  }
  return w;
}

void waves_destroy(void* self, CorvakitGalleryHost*) {
  Waves* w = static_cast<Waves*>(self);
  corva_wavecache_destroy(w->cache);
  delete w;
}

bool waves_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Waves* w = static_cast<Waves*>(self);
  // Refusing comes first here too, so the list on show survives a wrong drop.
  if (!corva_is_folder(path)) {
    host->status = std::string("DROP A FOLDER OF SOUND FILES: ") + path;
    host->status_error = true;
    return false;
  }
  w->folder = path;
  w->files = folder_entries(path, [](const std::string& p) { return corva_audio_can_read(p.c_str()) != 0; });
  w->scroll = 0;
  host->status = w->folder + "   " + std::to_string(w->files.size()) + " SOUND FILES";
  host->status_error = false;
  return true;
}

void waves_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Waves* w = static_cast<Waves*>(self);
  // Goes through the whole list, not just the rows in view, for at most 800 rounds of 10 ms, about
  // 8 seconds. After that the picture is drawn with whatever has been read.
  if (host->snapshot) {
    // Offscreen there is no waiting: read every visible file to its end first.
    for (int i = 0; i < 800; ++i) {
      // Called in every round, ahead of the requests, as a normal display frame would do.
      corva_wavecache_frame(w->cache);
      bool reading = false;
      for (const std::string& f : w->files) {
        const int32_t s = corva_wavecache_want(w->cache, f.c_str(), true);
        reading = reading || s == kCorvaWaveReading || s == kCorvaWaveBusy;
        // Files are read one at a time, so once one is being read the round needs to ask for no
        // more. A busy answer also keeps the loop going but lets it look at the next file.
        if (s == kCorvaWaveReading) break;
      }
      // A file that failed is neither reading nor busy, so it doesn't hold the loop until its
      // limit.
      if (!reading) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  corva_wavecache_frame(w->cache);
  const float row = 44, gap = 6;
  const float content = w->files.size() * (row + gap);
  // As with the tiles, the outer max gives 0 when the list is shorter than the view.
  w->scroll = std::max(0.0f, std::min(w->scroll, content - r[3]));
  const float colour[4] = {0.55f, 0.75f, 0.95f, 1};
  const float dim[4] = {0.5f, 0.5f, 0.54f, 1};
  const float ground[4] = {1, 1, 1, 0.03f};
  for (size_t i = 0; i < w->files.size(); ++i) {
    // Rows are 50 points apart from 8 points below the top: row 3 starts at 158 less the scroll.
    const float y = r[1] + 8 + i * (row + gap) - w->scroll;
    if (y + row < r[1] || y > r[1] + r[3]) {
      corva_wavecache_want(w->cache, w->files[i].c_str(), false);  // soft: prefetch off screen
      continue;
    }
    const char* name = strrchr(w->files[i].c_str(), '/');
    corva_fill_rect(host->draw, r[0] + 8, y, r[2] - 16, row, ground);
    corva_pixtext(host->draw, name ? name + 1 : w->files[i].c_str(), 0, r[0] + 16, y + 6, 1, dim);
    // The waveform sits under the name, 24 points high from y + 16, and so ends 4 points above the
    // bottom of its 44-point row.
    const int32_t state = corva_wavecache_draw(w->cache, host->draw, w->files[i].c_str(), host->snapshot ? 1 : 0,
                                               r[0] + 16, y + 16, r[2] - 32, row - 20, colour, host->dt);
    // Written where the waveform would have been.
    if (state == kCorvaWaveFailed) corva_pixtext(host->draw, "COULD NOT READ", 0, r[0] + 16, y + 22, 1, dim);
  }
  char working[160];
  std::string line = w->folder.empty() ? "" : w->folder + "   " + std::to_string(corva_wavecache_count(w->cache)) +
                                                 " OF " + std::to_string(corva_wavecache_keep(w->cache)) + " SLOTS";
  if (corva_wavecache_working(w->cache, working, sizeof working)) line += std::string("   ") + working;
  if (!line.empty()) {
    host->status = line;
    host->status_error = false;
  }
}

bool waves_event(void* self, CorvakitGalleryHost*, const CorvaEvent* ev, const float*) {
  Waves* w = static_cast<Waves*>(self);
  if (ev->type != CORVA_EV_SCROLL) return false;
  w->scroll -= ev->precise ? ev->dy : ev->dy * 60;
  return true;
}

// Unlike the thumbnails, this asks for continuous drawing only while the cache says something is
// moving.
bool waves_animating(void* self) { return corva_wavecache_moving(static_cast<Waves*>(self)->cache); }

CORVAKIT_EXHIBIT({"WAVEFORM CACHE", "DROP A FOLDER OF SOUND FILES: THEIR WAVEFORMS ARE READ ONE AT A TIME AND KEPT", 140,
                  waves_make, waves_destroy, waves_open, waves_frame, waves_event, waves_animating});

}  // namespace
