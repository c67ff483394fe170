// corva_wavecache: waveform overviews (rows of peak bins) of many sound files for lists and cards.
// Reads one file at a time through the kit's background peak scan, shows the part read so far,
// keeps finished rows in a fixed number of slots replaced least recently used, fades a new
// waveform in, forgets rows when a caller's stamp of a file changes, and follows files and folders
// that move. Drawing thread only; the scan works in the background.
#pragma once

#include <cstddef>
#include <cstdint>

struct CorvaDraw;
struct CorvaWavecache;

// Request results.
enum : int32_t {
  kCorvaWaveNotUsable = 0,
  kCorvaWaveBusy = 1,
  kCorvaWaveReading = 2,
  kCorvaWaveReady = 3,
  kCorvaWaveFailed = 4,
  kCorvaWaveNoRoom = 5,
};

CorvaWavecache* corva_wavecache_create(int32_t bins, int32_t slots);  // 200 and 48 for 0 or less
void corva_wavecache_destroy(CorvaWavecache* cache);
void corva_wavecache_frame(CorvaWavecache* cache);  // once a frame, before any request
int32_t corva_wavecache_want(CorvaWavecache* cache, const char* path, bool urgent);
// Requests the file as a draw and draws what there is (flags bit 0: no fade).
int32_t corva_wavecache_draw(CorvaWavecache* cache, CorvaDraw* draw, const char* path, uint32_t flags, float x, float y,
                             float w, float h, const float* colour, float dt);
int32_t corva_wavecache_state(const CorvaWavecache* cache, const char* path);
double corva_wavecache_length(const CorvaWavecache* cache, const char* path);
const float* corva_wavecache_bins(const CorvaWavecache* cache, const char* path, int32_t* count, float* fraction);
float corva_wavecache_fade(const CorvaWavecache* cache, const char* path);
bool corva_wavecache_working(const CorvaWavecache* cache, char* buffer, size_t size);
const char* corva_wavecache_reading(const CorvaWavecache* cache);
bool corva_wavecache_moving(const CorvaWavecache* cache);
int32_t corva_wavecache_count(const CorvaWavecache* cache);
int32_t corva_wavecache_keep(const CorvaWavecache* cache);
int32_t corva_wavecache_bin_count(const CorvaWavecache* cache);
void corva_wavecache_stamp(CorvaWavecache* cache, const char* path, uint64_t key, double value);
void corva_wavecache_forget(CorvaWavecache* cache, const char* path);
void corva_wavecache_forget_under(CorvaWavecache* cache, const char* folder);
int32_t corva_wavecache_moved(CorvaWavecache* cache, const char* old_path, const char* new_path);
void corva_wavecache_clear(CorvaWavecache* cache);
