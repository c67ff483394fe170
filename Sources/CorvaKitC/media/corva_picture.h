// corva_picture: picture files to premultiplied BGRA pixels, the one reader behind the image viewer
// and the thumbnail cache. PNG (8 and 16 bits), JPEG with its orientation tag applied, WebP (the first
// frame of an animation), TIFF, GIF (first frame), BMP, ICO (the largest entry) and HEIC/AVIF. Colour
// is taken as sRGB. Any thread; no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

// A decoded picture. `pixels` is malloc'ed: width x height x 4 bytes, blue, green, red, alpha, alpha
// premultiplied, rows top first and packed. The owner frees it with free().
struct CorvaPicture {
  uint8_t* pixels;
  int32_t width, height;
  bool has_alpha;  // some pixel has an alpha below 255
};

// The largest side a picture may have before it is refused.
constexpr int32_t kCorvaPictureMaxSide = 32768;

// Decodes the file and, when its longer side exceeds max_side (> 0), scales it down so that the
// longer side is max_side and the other is scaled by the same factor, rounded to the nearest, at
// least 1. False (out zeroed, an upper-case reason in err when given) for a file that can't be read
// or decoded, a side of 0 or above kCorvaPictureMaxSide, or memory that can't be had.
bool corva_picture_decode(const char* path, int32_t max_side, CorvaPicture* out, char* err, size_t err_size);

// Scales BGRA pixels to dw x dh by averaging the source area under each target pixel (box filter);
// a larger target samples the nearest pixel. Null when memory runs out or a size is not positive.
uint8_t* corva_picture_scale(const uint8_t* src, int32_t sw, int32_t sh, int32_t dw, int32_t dh);

// The size a w x h picture gets with its longer side bounded by max_side (as corva_picture_decode).
void corva_picture_fit(int32_t w, int32_t h, int32_t max_side, int32_t* out_w, int32_t* out_h);

// Frees the pixels and zeroes the record; null is ignored.
void corva_picture_free(CorvaPicture* picture);
