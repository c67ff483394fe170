// corva_png: PNG writing (temporary name, fsync, rename) and reading through libpng. Any thread
// but the audio thread. libpng reports errors by longjmp out of its calls; everything that must
// be released afterwards is held outside the jumping frame, and no C++ object with a destructor
// lives between setjmp and the calls that may jump.
#include "corva_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "corva_text.h"

namespace {

// libpng's error text, kept for the caller's message; set by the error hook before it jumps.
struct PngErr {
  char text[200];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(png));
  if (e) corva_text_cut(e->text, sizeof e->text, message ? message : "libpng error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The caller's error text, if it gave a buffer; cut at a character boundary like every text.
__attribute__((format(printf, 3, 4))) void say(char* err, size_t cap, const char* format, ...) {
  if (!err) return;
  CorvaTextOut o;
  corva_text_out_init(&o, err, cap);
  va_list args;
  va_start(args, format);
  corva_text_vputf(&o, format, args);
  va_end(args);
}

// The encoding step, separate so its setjmp frame holds no object that needs unwinding.
// True when the whole image went to `f`.
bool encode(FILE* f, const uint8_t* rgba, int w, int h, bool opaque, PngErr* e) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, e, on_png_error, on_png_warning);
  if (!png) {
    corva_text_cut(e->text, sizeof e->text, "out of memory for the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    corva_text_cut(e->text, sizeof e->text, "out of memory for the PNG writer");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // An opaque picture is written as RGB: the rows keep their fourth byte, which libpng leaves out.
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const size_t stride = (size_t)w * 4;
  for (int y = 0; y < h; y++) png_write_row(png, rgba + stride * (size_t)y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Reads the header and the rows of an open file into a caller's vector already sized by the
// caller's callback; split like encode() so no object needing unwinding lives in the frame.
struct ReadState {
  int w = 0, h = 0;
  size_t max_pixels = 0;
  std::vector<uint8_t>* rgba = nullptr;
  bool too_big = false;
};

bool decode(FILE* f, ReadState* st, PngErr* e) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, e, on_png_error, on_png_warning);
  if (!png) {
    corva_text_cut(e->text, sizeof e->text, "out of memory for the PNG reader");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    corva_text_cut(e->text, sizeof e->text, "out of memory for the PNG reader");
    return false;
  }
  // Rows are gathered through a plain pointer array made before any call that may jump.
  // volatile: it changes after setjmp and is read again after a jump.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || (size_t)w * (size_t)h > st->max_pixels) {
    st->too_big = true;
    corva_text_printf(e->text, sizeof e->text, "picture of %u x %u pixels is beyond the reader's bound",
                      (unsigned)w, (unsigned)h);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Whatever the file holds comes out as 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)w * 4) {
    corva_text_cut(e->text, sizeof e->text, "PNG did not convert to 8-bit RGBA");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  st->rgba->assign((size_t)w * h * 4, 0);
  rows = new png_bytep[h];
  for (png_uint_32 y = 0; y < h; y++) rows[y] = st->rgba->data() + (size_t)w * 4 * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  delete[] rows;
  png_destroy_read_struct(&png, &info, nullptr);
  st->w = (int)w;
  st->h = (int)h;
  return true;
}

}  // namespace

bool corva_png_write(const char* path, const uint8_t* rgba, int w, int h, char* err, size_t err_capacity,
                     bool opaque) {
  if (err && err_capacity) err[0] = '\0';
  if (!path || !path[0] || !rgba || w <= 0 || h <= 0 || w > 1000000 || h > 1000000) {
    say(err, err_capacity, "no path, no pixels or a size that is not positive");
    return false;
  }
  // Beside the file, so the rename stays within one file system and is atomic.
  char tmp[4096];
  if (!corva_text_printf(tmp, sizeof tmp, "%s.tmp-%ld", path, (long)getpid())) {
    say(err, err_capacity, "path too long for a temporary name");
    return false;
  }
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    say(err, err_capacity, "cannot create %s: %s", tmp, strerror(e));
    return false;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    close(fd);
    unlink(tmp);
    say(err, err_capacity, "cannot write %s: %s", tmp, strerror(e));
    return false;
  }
  PngErr pe{};
  bool ok = encode(f, rgba, w, h, opaque, &pe);
  int e = 0;
  const char* step = "encode";
  if (ok && fflush(f) != 0) ok = false, e = errno, step = "write";
  if (ok && fsync(fileno(f)) != 0) ok = false, e = errno, step = "sync";
  if (fclose(f) != 0 && ok) ok = false, e = errno, step = "close";
  if (ok && rename(tmp, path) != 0) ok = false, e = errno, step = "rename";
  if (!ok) {
    unlink(tmp);
    if (e) say(err, err_capacity, "cannot %s %s: %s", step, path, strerror(e));
    else say(err, err_capacity, "cannot encode %s: %s", path, pe.text[0] ? pe.text : "libpng error");
    return false;
  }
  return true;
}

bool corva_png_read(const char* path, CorvaPngImage* out, char* err, size_t err_capacity, size_t max_pixels) {
  if (err && err_capacity) err[0] = '\0';
  if (!out) return false;
  out->w = out->h = 0;
  out->rgba.clear();
  if (!path) {
    say(err, err_capacity, "no path");
    return false;
  }
  FILE* f = fopen(path, "rbe");
  if (!f) {
    const int e = errno;
    say(err, err_capacity, "cannot open %s: %s", path, strerror(e));
    return false;
  }
  uint8_t sig[8] = {};
  if (fread(sig, 1, sizeof sig, f) != sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0) {
    fclose(f);
    say(err, err_capacity, "%s is not a PNG file", path);
    return false;
  }
  rewind(f);
  ReadState st;
  st.max_pixels = max_pixels;
  st.rgba = &out->rgba;
  PngErr pe{};
  const bool ok = decode(f, &st, &pe);
  fclose(f);
  if (!ok) {
    out->rgba.clear();
    say(err, err_capacity, "cannot read %s: %s", path, pe.text[0] ? pe.text : "libpng error");
    return false;
  }
  out->w = st.w;
  out->h = st.h;
  return true;
}
