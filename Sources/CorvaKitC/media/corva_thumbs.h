// corva_thumbs: small pictures of files and folders for tile views. Two decode workers reduce
// pictures, take a frame of videos and find a folder's cover and counts; the caller asks by path
// from its frame and gets an answer at once (0 none, 1 pending, 2 ready, 3 failed), and ready ones
// are uploaded as textures lazily on the drawing thread (six a frame) and faded in. Forgets what is
// not asked for, keeps at most 600 entries. The tile drawing lives in corva_thumbs_tile.cpp.
// Every call but the workers' belongs to the drawing thread.
#pragma once

#include <cstdint>

#include "corva_files_dates.h"

struct CorvaDraw;
struct CorvaGlyphs;
struct CorvaThumbs;
struct CorvaTheme;

// States and answers.
constexpr int32_t kCorvaThumbNone = 0, kCorvaThumbPending = 1, kCorvaThumbReady = 2, kCorvaThumbFailed = 3;

CorvaThumbs* corva_thumbs_create(int32_t max_size);  // 256 when 0 or less; starts both workers
// Stops the workers and frees everything. A worker still decoding after 3 s is left to finish: it
// holds its own share of the cache's state and frees it when it ends, so it never touches freed
// memory; the textures are destroyed here, on the drawing thread.
void corva_thumbs_destroy(CorvaThumbs* cache);
// One decode on the calling thread: BGRA (premultiplied; opaque for video frames), malloc'ed.
uint8_t* corva_thumbs_decode(const char* path, int32_t max_size, int32_t* width, int32_t* height);
int32_t corva_thumbs_get(CorvaThumbs* cache, const char* path, int32_t* width, int32_t* height);
const char* corva_thumbs_cover(CorvaThumbs* cache, const char* path);  // "" until known
bool corva_thumbs_sum(CorvaThumbs* cache, const char* path, CorvaFolderSum* out);
int32_t corva_thumbs_draw(CorvaDraw* draw, CorvaThumbs* cache, const char* path, bool instant, float x, float y,
                          float w, float h, float opacity, double now);
void corva_thumbs_tick(CorvaThumbs* cache, double now);
bool corva_thumbs_working(CorvaThumbs* cache, char* buffer, int32_t size);
int32_t corva_thumbs_count(CorvaThumbs* cache);
void corva_thumbs_forget(CorvaThumbs* cache, const char* path);
void corva_thumbs_forget_under(CorvaThumbs* cache, const char* path);
void corva_thumbs_clear(CorvaThumbs* cache);
void corva_thumbs_device_reset(CorvaThumbs* cache);
// Textures uploaded during this frame (tests).
int32_t corva__thumbs_uploads(CorvaThumbs* cache);

// --- tiles (corva_thumbs_tile.cpp) ---
struct CorvaThumbsStyle {
  float c[7][4];  // ground, folder line, folder fill, name, dim name, label, sign
};
const CorvaTheme* corva_thumbs_style_default(CorvaThumbsStyle* style);
int32_t corva_thumbs_tile(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaThumbs* cache, const char* path, bool folder,
                          const char* name, float x, float y, float w, float h, double now, const char* label,
                          const CorvaThumbsStyle* style, bool lit, bool instant);
void corva_thumbs_ghost(CorvaDraw* draw, float x, float y, float w, float h, const float* line, const float* fill);
