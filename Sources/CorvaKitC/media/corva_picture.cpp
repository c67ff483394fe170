// corva_picture: picture files to premultiplied BGRA pixels through the system's readers (libpng,
// libjpeg-turbo with libexif, libwebp, libtiff, giflib, libheif) and small readers of our own for
// BMP and ICO. Every reader yields straight RGBA rows; one tail turns them upright, premultiplies,
// swaps to BGRA and scales. Any thread.
#include "corva_picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <strings.h>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "corva_file_io.h"
#include "corva_text.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] PNG
// [SECTION] JPEG
// [SECTION] WebP
// [SECTION] TIFF
// [SECTION] GIF (first frame)
// [SECTION] BMP and ICO
// [SECTION] HEIC and AVIF
// [SECTION] The common tail

namespace {

// A zeroed malloc'ed byte buffer that can hand its memory on (the decoded picture leaves in it).
struct Pixels {
  uint8_t* bytes = nullptr;
  size_t n = 0;
  Pixels() = default;
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  ~Pixels() { free(bytes); }
  // Drops the old block before asking for the new one, so a failed allocation leaves the buffer
  // empty with n at 0, not pointing at stale bytes. Readers count on the zero fill: the GIF reader
  // leaves pixels it never writes fully transparent.
  bool assign(size_t count) {
    clear();
    bytes = static_cast<uint8_t*>(calloc(count, 1));  // large blocks come zeroed from the system
    n = bytes ? count : 0;
    return bytes != nullptr;
  }
  void clear() {
    free(bytes);
    bytes = nullptr;
    n = 0;
  }
  void swap(Pixels& other) {
    std::swap(bytes, other.bytes);
    std::swap(n, other.n);
  }
  // After this the caller owns the block and must free() it; the destructor then frees null, which
  // does nothing. The memory has to come from calloc, because corva_picture_free gives it back
  // with free().
  uint8_t* release() {
    uint8_t* b = bytes;
    bytes = nullptr;
    n = 0;
    return b;
  }
  uint8_t* data() { return bytes; }
  size_t size() const { return n; }
  uint8_t& operator[](size_t i) { return bytes[i]; }
};

// Straight RGBA rows, top first, as every reader hands them on.
struct Raw {
  Pixels rgba;
  int32_t w = 0, h = 0;
  int orientation = 1;  // the EXIF orientation still to apply (1 upright)
};

// The readers get their buffer here, so the size limit holds before a byte is allocated. The
// arguments are 64-bit so that unsigned sizes from the libraries arrive without turning negative
// and w * h * 4 can't overflow: at the largest side it is 32768 * 32768 * 4, which is 4 GiB. w and
// h are set after the allocation, so on failure a fresh Raw still has sides of 0.
bool raw_alloc(Raw* raw, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || w > kCorvaPictureMaxSide || h > kCorvaPictureMaxSide) return false;
  if (!raw->rgba.assign(static_cast<size_t>(w * h * 4))) return false;
  raw->w = static_cast<int32_t>(w);
  raw->h = static_cast<int32_t>(h);
  return true;
}

// Compares without regard to case, with ext given without its dot. A dot before the last slash
// belongs to a folder: "/shots.png/readme" has no extension here.
bool ends_with_ext(const char* path, const char* ext) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  if (!dot || (slash && dot < slash)) return false;
  return strcasecmp(dot + 1, ext) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] PNG
// ---------------------------------------------------------------------------------------------

bool png_finish(png_image* image, Raw* raw) {
  // Shared end of both PNG readers, called once the header has been read. Asking for 8-bit RGBA
  // makes libpng expand palettes and grey and reduce 16-bit samples, so what arrives fits the
  // buffer of four bytes a pixel. The image is freed on the early exits because libpng keeps its
  // read state there until the read is finished.
  image->format = PNG_FORMAT_RGBA;
  if (!raw_alloc(raw, image->width, image->height)) {
    png_image_free(image);
    return false;
  }
  if (!png_image_finish_read(image, nullptr, raw->rgba.data(), 0, nullptr)) {
    png_image_free(image);
    return false;
  }
  return true;
}

bool read_png_file(const char* path, Raw* raw) {
  png_image image;
  // libpng's simplified reader requires a zeroed record with the version filled in before the
  // begin call.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  return png_finish(&image, raw);
}

bool read_png_memory(const uint8_t* data, size_t size, Raw* raw) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  return png_finish(&image, raw);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] JPEG
// ---------------------------------------------------------------------------------------------

struct JpegErr {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and jpeg_fail casts that same
  // address to the whole JpegErr to reach the jump buffer.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's error_exit must not return to its caller, and the stock one ends the process. Jumping
// lands in the setjmp branch of read_jpeg, which cleans up and reports failure.
void jpeg_fail(j_common_ptr info) { longjmp(reinterpret_cast<JpegErr*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

// Gives the orientation tag, or 1 (upright) when there is no EXIF data, no such tag, a value that
// isn't a short, or a number outside 1 to 8. The short is stored in the byte order the EXIF block
// declares, so that order has to be passed along.
int exif_orientation(const char* path) {
  ExifData* data = exif_data_new_from_file(path);
  if (!data) return 1;
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1) {
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  }
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Decodes to RGBA, possibly at a reduced size, and leaves the EXIF turn for apply_orientation.
// max_side is used to choose the reduction; the exact size is made later by the common tail.
// Shrinking before turning is fine, because a turn doesn't change which length is the longer side.
bool read_jpeg(const char* path, int32_t max_side, Raw* raw) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  jpeg_decompress_struct info;
  JpegErr err;
  // The error manager is installed before jpeg_create_decompress, since creating the decoder can
  // itself report an error through it.
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Written before the jump point and read after it: kept out of registers.
  Raw* volatile out = raw;
  // Every libjpeg error from here on comes back to this branch with a nonzero value. It releases
  // the decoder and the file and drops the partly filled rows.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    fclose(f);
    out->rgba.clear();
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  // libjpeg can't convert the four-ink kinds to RGB. They are taken as CMYK, also four bytes a
  // pixel, so both cases share the same buffer and row arithmetic.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // Let the decoder shrink by a power of two while the result stays at least max_side.
  if (max_side > 0) {
    const uint32_t longer = info.image_width > info.image_height ? info.image_width : info.image_height;
    // With a longer side of 4000 and max_side 256, 2000, 1000 and 500 are all still large enough,
    // so denom ends at 8 and the decoder gives 500. With 1000 and 300, 500 passes but 250 doesn't,
    // so denom stays at 2. The result is thus not scaled up again afterwards.
    unsigned denom = 1;
    while (denom < 8 && longer / (denom * 2) >= static_cast<uint32_t>(max_side)) denom *= 2;
    info.scale_num = 1;
    info.scale_denom = denom;
  }
  jpeg_start_decompress(&info);
  // The output size is known after jpeg_start_decompress, which has applied the scale chosen
  // above, so the buffer can't be allocated from the header's size.
  if (!raw_alloc(out, info.output_width, info.output_height)) {
    jpeg_destroy_decompress(&info);
    fclose(f);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    // The row address is worked out anew from output_scanline, which libjpeg advances by the rows
    // it delivered. The size_t cast keeps the product from overflowing 32 bits on large pictures.
    JSAMPROW row = out->rgba.data() + static_cast<size_t>(info.output_scanline) * out->w * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) {  // Adobe's inverted CMYK: each ink byte already holds 255 - ink
    for (size_t i = 0; i < out->rgba.size(); i += 4) {
      uint8_t* p = &out->rgba[i];
      // Black must be read before p[3] is overwritten with full alpha. As the bytes are inverted,
      // multiplying gives the light that is left: 200 with a k of 128 becomes 200 * 128 / 255 =
      // 100.
      const int k = p[3];
      p[0] = static_cast<uint8_t>(p[0] * k / 255);
      p[1] = static_cast<uint8_t>(p[1] * k / 255);
      p[2] = static_cast<uint8_t>(p[2] * k / 255);
      p[3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(f);
  // Opens the file a second time, by its path, after the decoder's handle is closed. The turn is
  // only noted here and carried out by apply_orientation.
  out->orientation = exif_orientation(path);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] WebP
// ---------------------------------------------------------------------------------------------

bool read_webp(const std::vector<uint8_t>& data, Raw* raw) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return false;
  // An animated file needs libwebp's animation decoder, which composes the first frame onto the
  // full canvas; a frame by itself may cover just a part of it.
  if (features.has_animation) {
    WebPData wd = {data.data(), data.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &options);
    if (!dec) return false;
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    bool ok = WebPAnimDecoderGetInfo(dec, &info) && WebPAnimDecoderGetNext(dec, &frame, &timestamp) &&
              raw_alloc(raw, info.canvas_width, info.canvas_height);
    // The frame memory belongs to the decoder, so it is copied before the decoder is deleted. Both
    // are canvas width * height * 4 bytes with no padding between rows.
    if (ok) memcpy(raw->rgba.data(), frame, raw->rgba.size());
    WebPAnimDecoderDelete(dec);
    return ok;
  }
  if (!raw_alloc(raw, features.width, features.height)) return false;
  return WebPDecodeRGBAInto(data.data(), data.size(), raw->rgba.data(), raw->rgba.size(), raw->w * 4) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] TIFF
// ---------------------------------------------------------------------------------------------

bool read_tiff(const char* path, Raw* raw) {
  // libtiff's message handlers are global to the process. The static initialiser silences them
  // once, at the first TIFF read, and C++ makes other threads wait for it, so decodes on several
  // workers can't race here.
  static const bool quiet = (TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr), true);
  (void)quiet;
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // A file lacking either size tag leaves w or h at 0, and raw_alloc refuses it. The top-left
  // orientation asks libtiff for rows top first, as the tail expects, and the final 0 lets it go
  // on past damaged strips.
  bool ok = raw_alloc(raw, w, h) &&
            TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(raw->rgba.data()),
                                      ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tif);
  if (ok) {  // the raster's words are ABGR: on a little-endian machine the bytes read R, G, B, A
    for (size_t i = 0; i < raw->rgba.size(); i += 4) {
      uint32_t v;
      // Unpacking through the TIFFGet macros makes the byte order independent of the machine: on a
      // little-endian one the same bytes are written back, on a big-endian one they are reversed.
      // memcpy avoids reading the bytes through a pointer of another type.
      memcpy(&v, &raw->rgba[i], 4);
      raw->rgba[i] = static_cast<uint8_t>(TIFFGetR(v));
      raw->rgba[i + 1] = static_cast<uint8_t>(TIFFGetG(v));
      raw->rgba[i + 2] = static_cast<uint8_t>(TIFFGetB(v));
      raw->rgba[i + 3] = static_cast<uint8_t>(TIFFGetA(v));
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] GIF (first frame)
// ---------------------------------------------------------------------------------------------

bool read_gif(const char* path, Raw* raw) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path, &error);
  if (!gif) return false;
  // The canvas takes the logical screen size, not that of the first frame, which may be smaller
  // and sit at an offset.
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && raw_alloc(raw, gif->SWidth, gif->SHeight);
  if (ok) {
    const SavedImage& image = gif->SavedImages[0];
    // The frame's own colour table goes before the file's shared one. A file with neither gives no
    // colours to look up, so the read fails.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb;
    // -1 matches no index, so a frame without a graphics control block has no transparent colour.
    int transparent = -1;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    const GifImageDesc& d = image.ImageDesc;
    ok = map != nullptr;
    for (int y = 0; ok && y < d.Height; ++y) {
      // The frame may reach beyond the screen, so rows and columns that fall outside the canvas
      // are skipped. With a Top of 5 on a canvas 8 high, frame rows 0 to 2 land on 5 to 7 and the
      // rest are dropped.
      const int cy = d.Top + y;
      if (cy < 0 || cy >= raw->h) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= raw->w) continue;
        const int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        // A skipped pixel keeps the zeros from the allocation, so it stays transparent. An index
        // beyond the colour table is treated the same way instead of reading past the table.
        if (index == transparent || index >= map->ColorCount) continue;
        uint8_t* p = &raw->rgba[(static_cast<size_t>(cy) * raw->w + cx) * 4];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] BMP and ICO
// ---------------------------------------------------------------------------------------------

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Assembling the value from single bytes reads little-endian fields on any machine and at
// unaligned offsets.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A device-independent bitmap (info header first) of 24 or 32 bits, uncompressed or with the usual
// bit fields. In an icon the height counts the colour rows and the mask rows (`icon`), and 24-bit
// pixels take their transparency from the mask that follows.
bool read_dib(const uint8_t* data, size_t size, const uint8_t* pixels, size_t pixel_room, bool icon, Raw* raw) {
  // The 40 bytes checked here cover every header field read below.
  if (size < 40) return false;
  const int32_t w = static_cast<int32_t>(le32(data + 4));
  int32_t h = static_cast<int32_t>(le32(data + 8));
  const int bpp = le16(data + 14);
  const uint32_t compression = le32(data + 16);
  if (icon) h /= 2;
  // A negative height marks rows stored top first; a positive one means bottom first, which the
  // row index below turns over.
  const bool top_down = h < 0;
  if (top_down) h = -h;
  if ((bpp != 24 && bpp != 32) || (compression != 0 && compression != 3)) return false;
  if (!raw_alloc(raw, w, h)) return false;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in
  // 16.
  const size_t stride = (static_cast<size_t>(w) * bpp / 8 + 3) & ~static_cast<size_t>(3);
  // The mask has one bit a pixel, padded to whole 32-bit words: a width of 32 takes 4 bytes a row,
  // 33 takes 8.
  const size_t mask_stride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  if (stride * h > pixel_room) return false;
  // The mask counts only when all its rows fit after the colour rows. An icon cut short before its
  // mask is still shown, fully opaque.
  const bool use_mask = icon && bpp == 24 && stride * h + mask_stride * h <= pixel_room;
  bool any_alpha = false;
  for (int32_t y = 0; y < h; ++y) {
    // sy is the stored row that belongs at output row y. The mask rows run in the same order as
    // the colour rows, so it serves for both.
    const int32_t sy = top_down ? y : h - 1 - y;
    const uint8_t* row = pixels + stride * sy;
    uint8_t* out = &raw->rgba[static_cast<size_t>(y) * w * 4];
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
      // The file stores blue, green, red, while the readers hand on red first, hence the crossed
      // indexes.
      out[x * 4] = p[2];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[0];
      out[x * 4 + 3] = bpp == 32 ? p[3] : 255;
      if (bpp == 32 && p[3]) any_alpha = true;
      if (use_mask) {
        const uint8_t* mask = pixels + stride * h + mask_stride * sy;
        // The highest bit of a mask byte is its leftmost pixel, and a set bit means transparent: x
        // = 10 tests 0x20 in byte 1.
        if (mask[x / 8] & (0x80 >> (x % 8))) out[x * 4 + 3] = 0;
      }
    }
  }
  if (bpp == 32 && !any_alpha) {  // a 32-bit bitmap whose fourth byte is unused
    // If all the alpha bytes are 0 the picture would be invisible, so they are taken as unused and
    // set opaque. One nonzero alpha anywhere keeps them as stored.
    for (size_t i = 3; i < raw->rgba.size(); i += 4) raw->rgba[i] = 255;
  }
  return true;
}

bool read_bmp(const std::vector<uint8_t>& d, Raw* raw) {
  // 54 is the 14-byte file header plus the 40-byte info header, so read_dib has its full header at
  // d[14]. The pixel position comes from the file header, which allows for bit masks or a palette
  // in between.
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offset = le32(&d[10]);
  if (offset >= d.size()) return false;
  return read_dib(&d[14], d.size() - 14, &d[offset], d.size() - offset, false, raw);
}

// Picks the entry with the largest area from the directory, then reads its data either as an
// embedded PNG or as a bitmap without a file header. The type word must be 1, which marks an icon.
bool read_ico(const std::vector<uint8_t>& d, Raw* raw) {
  if (d.size() < 6 || le16(&d[0]) != 0 || le16(&d[2]) != 1) return false;
  const int count = le16(&d[4]);
  int best = -1;
  uint32_t best_area = 0;
  // Stops at the declared count or at the last directory entry that lies wholly inside the data,
  // whichever comes first.
  for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(d.size()); ++i) {
    const uint8_t* e = &d[6 + 16 * i];
    // A side is stored in one byte, where 0 stands for 256.
    const uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // The strict comparison keeps the first of several entries with equal area.
    if (w * h > best_area) {
      best_area = w * h;
      best = i;
    }
  }
  if (best < 0) return false;
  const uint8_t* e = &d[6 + 16 * best];
  const uint32_t bytes = le32(e + 8), offset = le32(e + 12);
  // The offset is tested first, so the subtraction can't wrap below zero. Adding offset and bytes
  // instead could overflow 32 bits.
  if (offset >= d.size() || bytes > d.size() - offset) return false;
  const uint8_t* data = &d[offset];
  if (bytes >= 8 && memcmp(data, "\x89PNG", 4) == 0) return read_png_memory(data, bytes, raw);
  const uint32_t header = bytes >= 4 ? le32(data) : 0;
  // The bitmap header states its own length, and the pixels begin right after it. A length under
  // 40 is an older, shorter header that read_dib doesn't read.
  if (header < 40 || header > bytes) return false;
  return read_dib(data, bytes, data + header, bytes - header, true, raw);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] HEIC and AVIF
// ---------------------------------------------------------------------------------------------

bool read_heif(const char* path, Raw* raw) {
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return false;
  bool ok = false;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  // The calls form a chain: a failure stops the rest and leaves image or handle null, which is why
  // the releases below test them first.
  if (heif_context_read_from_file(ctx, path, nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
          heif_error_Ok) {
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    if (plane && raw_alloc(raw, w, h)) {
      // libheif may pad its rows, so stride can exceed w * 4. Copying row by row leaves the
      // padding out and gives the packed rows the tail needs.
      for (int y = 0; y < h; ++y) memcpy(&raw->rgba[static_cast<size_t>(y) * w * 4], plane + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
      ok = true;
    }
  }
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(ctx);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The common tail
// ---------------------------------------------------------------------------------------------

// Turns the rows upright for an EXIF orientation (2..8).
bool apply_orientation(Raw* raw) {
  // Goes over the target pixels and fetches the source of each, into a second buffer because rows
  // can change length. It returns false only when that buffer can't be had; an upright picture
  // returns at once without a copy.
  const int o = raw->orientation;
  if (o <= 1 || o > 8) return true;
  // Orientations 5 to 8 include a quarter turn, so width and height change places.
  const bool swap = o >= 5;
  const int32_t w = raw->w, h = raw->h;
  const int32_t ow = swap ? h : w, oh = swap ? w : h;
  Pixels out;
  if (!out.assign(raw->rgba.size())) return false;
  for (int32_t y = 0; y < oh; ++y) {
    for (int32_t x = 0; x < ow; ++x) {
      // For orientation 6 and a 4 x 3 source the target is 3 x 4. Its top left pixel reads sx = 0
      // and sy = 2, the source's bottom left, which makes a clockwise quarter turn.
      int32_t sx = x, sy = y;  // the source pixel shown at (x, y)
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      memcpy(&out[(static_cast<size_t>(y) * ow + x) * 4], &raw->rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4);
    }
  }
  // After the swap, out holds the old rows and frees them on return. Setting the orientation to 1
  // keeps a second call from turning the picture again.
  raw->rgba.swap(out);
  raw->w = ow;
  raw->h = oh;
  raw->orientation = 1;
  return true;
}

void set_err(char* err, size_t size, const char* text) {
  if (err && size > 0) corva_text_cut(err, size, text);
}

}  // namespace

void corva_picture_fit(int32_t w, int32_t h, int32_t max_side, int32_t* out_w, int32_t* out_h) {
  int32_t rw = w, rh = h;
  const int32_t longer = w > h ? w : h;
  if (max_side > 0 && longer > max_side) {
    // 4000 x 3000 with max_side 256 gives k = 0.064 and 256 x 192. For 10000 x 10 the height comes
    // to 0.256 and rounds to 0, so it is lifted to 1.
    const double k = static_cast<double>(max_side) / longer;
    rw = static_cast<int32_t>(w * k + 0.5);
    rh = static_cast<int32_t>(h * k + 0.5);
    if (rw < 1) rw = 1;
    if (rh < 1) rh = 1;
  }
  if (out_w) *out_w = rw;
  if (out_h) *out_h = rh;
}

// Returns a new malloc'ed block that the caller must free. Averaging is right for premultiplied
// pixels: with straight alpha, the hidden colour of transparent pixels would bleed into the edges.
uint8_t* corva_picture_scale(const uint8_t* src, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  if (!src || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return nullptr;
  uint8_t* dst = static_cast<uint8_t*>(malloc(static_cast<size_t>(dw) * dh * 4));
  if (!dst) return nullptr;
  for (int32_t y = 0; y < dh; ++y) {
    // The source span of a target row or column runs from its scaled start to the start of the
    // next, so the spans meet without gaps. Scaling 10 to 4 gives 0-2, 2-5, 5-7 and 7-10, end
    // excluded. The 64-bit product keeps large sides from overflowing.
    int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * sh / dh);
    int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(y + 1) * sh / dh);
    // When enlarging, start and end can coincide, and an empty span would lead to a division by
    // zero below. Widening it to one pixel is what repeats the nearest source pixel.
    if (y1 <= y0) y1 = y0 + 1;
    for (int32_t x = 0; x < dw; ++x) {
      int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * sw / dw);
      int32_t x1 = static_cast<int32_t>(static_cast<int64_t>(x + 1) * sw / dw);
      if (x1 <= x0) x1 = x0 + 1;
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int32_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = src + (static_cast<size_t>(sy) * sw + x0) * 4;
        for (int32_t sx = x0; sx < x1; ++sx, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint8_t* d = dst + (static_cast<size_t>(y) * dw + x) * 4;
      // Adding half of n before dividing rounds to the nearest value instead of down.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return dst;
}

bool corva_picture_decode(const char* path, int32_t max_side, CorvaPicture* out, char* err, size_t err_size) {
  // out is filled in at the very end, so any failure on the way leaves it zeroed, and freeing it
  // is harmless.
  if (out) memset(out, 0, sizeof *out);
  set_err(err, err_size, "");
  if (!path || !*path || !out) {
    set_err(err, err_size, "NO FILE");
    return false;
  }
  Raw raw;
  bool ok = false;
  // The reader is chosen by the file's extension alone. A picture under the wrong extension goes
  // to the wrong reader and fails there.
  if (ends_with_ext(path, "png")) {
    ok = read_png_file(path, &raw);
  } else if (ends_with_ext(path, "jpg") || ends_with_ext(path, "jpeg") || ends_with_ext(path, "jfif")) {
    ok = read_jpeg(path, max_side, &raw);
  } else if (ends_with_ext(path, "tif") || ends_with_ext(path, "tiff")) {
    ok = read_tiff(path, &raw);
  } else if (ends_with_ext(path, "gif")) {
    ok = read_gif(path, &raw);
  } else if (ends_with_ext(path, "heic") || ends_with_ext(path, "avif")) {
    ok = read_heif(path, &raw);
  } else if (ends_with_ext(path, "webp") || ends_with_ext(path, "bmp") || ends_with_ext(path, "ico")) {
    std::string text;
    if (corva_read_file(path, 1ull << 30, &text)) {
      const std::vector<uint8_t> data(text.begin(), text.end());
      if (ends_with_ext(path, "webp")) ok = read_webp(data, &raw);
      else if (ends_with_ext(path, "bmp")) ok = read_bmp(data, &raw);
      else ok = read_ico(data, &raw);
    }
  } else {
    set_err(err, err_size, "NOT A PICTURE");
    return false;
  }
  if (!ok || raw.w <= 0 || raw.h <= 0) {
    set_err(err, err_size, "COULD NOT DECODE THE PICTURE");
    return false;
  }
  if (!apply_orientation(&raw)) {
    set_err(err, err_size, "OUT OF MEMORY");
    return false;
  }
  // Premultiply and swap to blue, green, red, alpha in place (opaque pixels only swap).
  bool has_alpha = false;
  uint8_t* px = raw.rgba.data();
  const size_t bytes = raw.rgba.size();
  for (size_t i = 0; i < bytes; i += 4) {
    uint8_t* p = px + i;
    const uint32_t a = p[3];
    // Multiplying by 255/255 changes nothing, so opaque pixels just trade red and blue. One pixel
    // below 255 is enough to mark the whole picture as having alpha.
    if (a == 255) {
      std::swap(p[0], p[2]);
      continue;
    }
    has_alpha = true;
    const uint32_t r = p[0], g = p[1], b = p[2];
    // Adding 127 rounds the quotient to the nearest: 200 at alpha 128 is (25600 + 127) / 255 =
    // 100. r, g and b were read out beforehand because p[0] and p[2] trade places.
    p[0] = static_cast<uint8_t>((b * a + 127) / 255);
    p[1] = static_cast<uint8_t>((g * a + 127) / 255);
    p[2] = static_cast<uint8_t>((r * a + 127) / 255);
  }
  int32_t w = 0, h = 0;
  // Runs after the turn, so the size is that of the upright picture, and after premultiplying, as
  // the averaging needs.
  corva_picture_fit(raw.w, raw.h, max_side, &w, &h);
  uint8_t* pixels = nullptr;
  if (w == raw.w && h == raw.h) {
    // Releasing avoids a copy. In the other branch raw keeps its buffer and frees it on return,
    // after the scaled copy is made.
    pixels = raw.rgba.release();  // the decoded rows leave as they are
  } else {
    pixels = corva_picture_scale(raw.rgba.data(), raw.w, raw.h, w, h);
  }
  if (!pixels) {
    set_err(err, err_size, "OUT OF MEMORY");
    return false;
  }
  out->pixels = pixels;
  out->width = w;
  out->height = h;
  out->has_alpha = has_alpha;
  return true;
}

void corva_picture_free(CorvaPicture* picture) {
  if (!picture) return;
  free(picture->pixels);
  memset(picture, 0, sizeof *picture);
}
