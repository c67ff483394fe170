// corva_vidf: the video frame follower. The caller names a file and a play time whenever it likes;
// a worker thread reads the file's first video track forward from there (restarting only when the
// time leaves a window around the last frame it showed) and keeps the latest frame, at most
// 480 x 270 BGRA, which the caller takes when it is newer than the one it holds. Also the one-shot
// frame grab that the thumbnail cache and the `frames` command use. Caller's thread + one worker.
#pragma once

#include <cstdint>

struct CorvaVidf;

constexpr int32_t kCorvaVidfW = 480;
constexpr int32_t kCorvaVidfH = 270;

// The frame size of a w x h picture fitted into 480 x 270 with its aspect kept.
void corva_vidf_frame_size(int32_t w, int32_t h, int32_t* out_w, int32_t* out_h);

// Null when the record can't be allocated or the worker can't start.
CorvaVidf* corva__vidf_create();
void corva__vidf_destroy(CorvaVidf* f);  // stops and joins the worker; null ignored
// Stores the path and time; wakes the worker when the path changed or the time moved by more than
// 0.0001 s.
void corva__vidf_follow(CorvaVidf* f, const char* path, double seconds);
// A frame has been kept and it came from this path.
bool corva__vidf_ready(CorvaVidf* f, const char* path);
// When a frame of this path newer than *frame_number is kept: copies it into dst (room for
// 480 x 270 x 4 bytes), gives its size, updates *frame_number and returns true.
bool corva__vidf_take(CorvaVidf* f, const char* path, uint8_t* dst, int32_t* width, int32_t* height,
                      int32_t* frame_number);
// Frames published since creation (tests); times the worker woke up to a changed target.
int32_t corva__vidf_wakes(CorvaVidf* f);

// One frame of the file's first video track at `seconds` (within 0.1 s; a negative time means a
// tenth of the file's duration, at most 2 s, and 2 s when the duration is unknown), fitted into max_w x max_h
// with its aspect kept and the track's rotation applied, as opaque BGRA (malloc'ed; the caller frees
// it). Null when the file has no readable video track. *duration (may be null) gets the file's
// length in seconds (0 when unknown), also on failure when it could be read.
uint8_t* corva_video_frame(const char* path, double seconds, int32_t max_w, int32_t max_h, int32_t* width,
                           int32_t* height, double* duration);
// The file's length in seconds; 0 when unknown or unreadable.
double corva_video_duration(const char* path);
