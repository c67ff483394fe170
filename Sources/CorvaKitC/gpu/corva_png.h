// corva_png: RGBA8 pictures to and from PNG files through libpng: the writer for snapshots
// (written whole under a temporary name beside the file, synced and renamed over it, so the path
// holds the old file or the new one, never part of one) and a reader for checks of what was
// written. Any thread but the audio thread; owns nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes w × h pixels of `rgba` (rows of w × 4 bytes, row 0 at the top, bytes R, G, B, A) as an
// 8-bit RGBA PNG at `path`: first to "<path>.tmp-<pid>" in the same folder, then fsync, then
// rename over `path`. False with a text in `err` (may be null) when the arguments are bad or any
// step fails; the temporary file is removed then and `path` is as it was. With `opaque` the file
// is 8-bit RGB: the alpha bytes of the rows are left out.
bool corva_png_write(const char* path, const uint8_t* rgba, int w, int h, char* err, size_t err_capacity,
                     bool opaque = false);

// A picture read back: RGBA8, rows top-down, w × h × 4 bytes.
struct CorvaPngImage {
  int w, h;
  std::vector<uint8_t> rgba;
};

// Reads a PNG of any colour type and depth, converted to 8-bit RGBA. False with a text in `err`
// for a missing, damaged or oversized file (more than `max_pixels` pixels); `out` is emptied then.
bool corva_png_read(const char* path, CorvaPngImage* out, char* err, size_t err_capacity,
                    size_t max_pixels = 64u * 1024u * 1024u);
