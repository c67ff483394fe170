// corva_window: an application's main window and its frame loop, or, in place of a window, an
// offscreen frame of a fixed size that snapshot mode draws into and writes as a PNG file. This
// unit holds the offscreen half: a GL context of its own (EGL, no display server) and one
// framebuffer object the frame is drawn into top-down. Main thread only; the record belongs to
// the caller, the GPU objects to the record's impl.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaWindowImpl;

struct CorvaWindow {
  void* native_window;    // the toolkit's window; null offscreen
  void* device;           // what the application makes its drawer on (corva_draw_create)
  CorvaWindowImpl* impl;  // GPU objects; null when not created or destroyed
  float scale;            // backing pixels per point, 1 at creation, never 0 or less afterwards
  int px_w, px_h;         // frame target in pixels
  float pt_w, pt_h;       // content in points
  bool shown;             // set from the start offscreen
  bool key;               // set from the start offscreen
  bool minimised, maximised, fullscreen, close_requested, hidden, placement_changed;
  bool vsync;
  float chrome_top;  // top of the chrome buttons in points
};

// Makes an offscreen record of width × height points at `scale` pixels a point: its own GL
// context and a framebuffer of floor(width × scale + 0.5) × floor(height × scale + 0.5) pixels.
// False, with the record zeroed, when a size or the scale is not above 0 or the GPU objects
// can't be made (a text in `err`, which may be null, says which).
bool corva_window_create_offscreen(CorvaWindow* win, int width, int height, float scale, char* err = nullptr,
                                   unsigned long err_capacity = 0);

// Starts a frame: binds the drawer to the frame target, cleared to `clear_color`. False (no frame
// this time) without a created record or a drawer.
bool corva_window_frame_begin(CorvaWindow* win, CorvaDraw* draw, const float* clear_color);

// Sends the frame to the GPU; offscreen it waits until the GPU has finished it.
void corva_window_present(CorvaWindow* win);

// Refreshes scale, sizes and flags (offscreen they stay as created).
void corva_window_measure(CorvaWindow* win);

// Snapshot results.
enum : int { kCorvaSnapshotWritten = 0, kCorvaSnapshotNothing = 1, kCorvaSnapshotFailed = 4 };

// Writes the offscreen frame as an opaque PNG at `path` (whole, under a temporary name, then
// renamed). A frame still pending is presented first. kCorvaSnapshotNothing for a record
// without an offscreen frame, or without a path; kCorvaSnapshotFailed when reading or writing
// failed.
int corva_window_snapshot(CorvaWindow* win, const char* path);

// Tears everything down and zeroes the GPU fields; null is ignored. Drawers made on the record
// must be destroyed first (they live in its GL context).
void corva_window_destroy(CorvaWindow* win);
