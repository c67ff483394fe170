// corva_textview: the text viewer: which files it reads, the reader thread and its decoding, the
// line index, the raw view, the switch, scrolling and links. The Markdown page is in
// corva_textview_page.cpp. Main thread, plus one reader thread per load that writes only the
// hand-over fields and then `done`.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_draw.h"
#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_glyph.h"
#include "corva_guide.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_textview_internal.h"
#include "corva_ui.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Decoding
// [SECTION] Scrolling
// [SECTION] Links
// [SECTION] Creating, loading, queries
// [SECTION] Drawing
// [SECTION] Events


namespace {

// An extension listed here lets corva_text_can_read accept a file without opening it. The code
// flag set on load comes from kProseExt alone, so moving an entry between the tables changes the
// font and the line numbers.
constexpr const char* kCodeExt[] = {"json", "ini", "cfg",  "csv",   "tsv",  "xml", "html", "htm",
                                    "css",  "js",  "ts",   "c",     "h",    "cpp", "hpp",  "cs",
                                    "py",   "rs",  "go",   "java",  "sh",   "bat", "ps1",  "yaml",
                                    "yml",  "toml", "cmake", "mjs", "jsx",  "tsx", "sql",  "jsonl"};
constexpr const char* kProseExt[] = {"txt", "md", "log", "rtf", "nfo"};
// A zero byte past this many bytes goes unseen by corva_text_can_read, and decode then drops it.
constexpr size_t kSniffBytes = 8192;
// Rate of the scroll easing per second: at 60 frames a second one frame covers 1 - exp(-14 / 60),
// about 21 %, of the distance left.
constexpr float kEase = 14;
// Longest part of a line that raw_draw shows, in bytes; its stack buffer has one byte more for the
// terminator.
constexpr int kLineMaxBytes = 2047;

// The dot counts only after the last slash: "a.b/readme" has no extension and gives null,
// "a/b.txt" gives "txt", and "name." gives an empty string that matches no table entry. The result
// points into the path.
const char* ext_of(const char* path) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  return dot && (!slash || dot > slash) ? dot + 1 : nullptr;
}

template <size_t N>
bool ext_in(const char* ext, const char* const (&table)[N]) {
  if (!ext) return false;
  for (const char* e : table)
    if (strcasecmp(ext, e) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoding
// ---------------------------------------------------------------------------------------------
// Every byte of 0x80 and over starts a whole sequence of the right length.
bool valid_utf8(const unsigned char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    // The lead byte gives the length: C2..DF starts two bytes, E0..EF three, F0..F4 four. Anything
    // else, such as a stray continuation byte or C0, gives 0 and rejects the text, which sends
    // decode to its Latin-1 branch.
    const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (!len || i + len > n) return false;
    for (size_t k = 1; k < len; k++)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Appends one code point at o and returns the new end, at most four bytes on; the caller provides
// the room. Zero and carriage return write nothing, so the text stays usable as a C string and CR
// LF ends up as a single line feed. Example: 0x20AC becomes E2 82 AC.
char* put_cp(char* o, uint32_t cp) {
  if (cp == 0 || cp == 13) return o;
  if (cp == 9) {
    memcpy(o, "    ", 4);
    return o + 4;
  }
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// The bytes as UTF-8 text (null when memory ran out); *out_len its length.
char* decode(const unsigned char* s, size_t n, uint64_t* out_len) {
  // Four bytes out for each byte in covers the worst case, a one-byte tab turned into four spaces;
  // the 16 extra bytes leave room for the terminator, also when n is 0. The caller frees the
  // result.
  char* out = static_cast<char*>(malloc(n * 4 + 16));
  if (!out) return nullptr;
  char* o = out;
  const bool le = n >= 2 && s[0] == 0xFF && s[1] == 0xFE;
  const bool be = n >= 2 && s[0] == 0xFE && s[1] == 0xFF;
  if (le || be) {
    size_t i = 2;
    auto unit = [&](size_t at) -> uint32_t { return le ? s[at] | (s[at + 1] << 8) : (s[at] << 8) | s[at + 1]; };
    // Needs two bytes for a unit, so an odd last byte is left out.
    while (i + 1 < n) {
      uint32_t cp = unit(i);
      i += 2;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
        const uint32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600. The low half is consumed only when it really is one; otherwise the
          // next round reads it as a unit of its own.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      o = put_cp(o, cp);
    }
  } else {
    size_t i = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF ? 3 : 0;
    // One bad sequence anywhere makes the whole text Latin-1, so the choice is made before any
    // byte is written. Valid sequences are then copied as they stand, since only zero, CR and tab,
    // all single bytes, need a change.
    if (valid_utf8(s + i, n - i)) {
      for (; i < n; i++) {
        if (s[i] == 0 || s[i] == 13) continue;
        if (s[i] == 9) {
          o = put_cp(o, 9);
        } else {
          *o++ = static_cast<char>(s[i]);
        }
      }
    } else {
      // A Latin-1 byte is its own code point, so E9 becomes C3 A9.
      for (; i < n; i++) o = put_cp(o, s[i]);
    }
  }
  *o = 0;
  *out_len = static_cast<uint64_t>(o - out);
  return out;
}

// Body of the reader thread. Each way out sets done last, because corva_text_tick reads the got_
// fields as soon as it sees the flag; a field written after it could be missed or raced. The path
// comes by value, so the thread has its own copy.
void read_main(CorvaText* v, std::string path) {
  const int fd = corva_open_regular(path.c_str(), nullptr);
  if (fd < 0) {
    v->got_failed = 1;
    v->done.exchange(1);
    return;
  }
  struct stat st;
  // A file of exactly kCorvaTextMaxBytes is not marked. When fstat fails the mark stays off and
  // the read goes on.
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kCorvaTextMaxBytes) v->got_truncated = 1;
  auto* buf = static_cast<unsigned char*>(malloc(kCorvaTextMaxBytes + 1));
  if (!buf) {
    close(fd);
    v->got_failed = 1;
    v->done.exchange(1);
    return;
  }
  size_t n = corva_read_all(fd, buf, kCorvaTextMaxBytes);
  close(fd);
  if (v->got_truncated && n > 3) {
    // The cut must not end inside a character.
    size_t end = n;
    while (end > 0 && (buf[end - 1] & 0xC0) == 0x80) end--;
    // The loop above removed the continuation bytes and this removes their lead byte. If the cut
    // left E2 82 of a three-byte character, 82 goes first and then E2. Left in place, the torn
    // sequence would fail valid_utf8 and turn the entire text into Latin-1.
    if (end > 0 && (buf[end - 1] & 0xC0) == 0xC0) end--;
    n = end;
  }
  v->got_text = decode(buf, n, &v->got_length);
  if (!v->got_text) v->got_failed = 1;
  free(buf);
  v->done.exchange(1);
}

// Fills line_starts with the byte offset of each line plus one closing entry, so that line i spans
// line_starts[i] to line_starts[i + 1], its line feed included. Empty text counts as one empty
// line. The 32-bit offsets are enough because decode yields at most four times kCorvaTextMaxBytes.
void index_lines(CorvaText* v) {
  int32_t count = 1;
  for (uint64_t i = 0; i < v->length; i++) count += v->text[i] == '\n';
  v->line_starts = static_cast<int32_t*>(malloc(sizeof(int32_t) * (static_cast<size_t>(count) + 1)));
  // With no index the count must be 0: raw_draw then enters no line and does not touch the null
  // array.
  if (!v->line_starts) {
    v->line_count = 0;
    return;
  }
  int32_t at = 0;
  v->line_starts[at++] = 0;
  for (uint64_t i = 0; i < v->length; i++)
    if (v->text[i] == '\n') v->line_starts[at++] = static_cast<int32_t>(i + 1);
  v->line_starts[at] = static_cast<int32_t>(v->length);
  v->line_count = count;
  // A final line feed ends the last line and does not open another. "a\nb\n" first counts 3 lines
  // with starts 0, 2, 4; the count drops to 2 and line_starts[2] = 4 becomes the closing entry.
  if (v->length && v->text[v->length - 1] == '\n' && count > 1) {
    v->line_count = count - 1;
    v->line_starts[v->line_count] = static_cast<int32_t>(v->length);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scrolling
// ---------------------------------------------------------------------------------------------
float rows_of(const CorvaText* v) { return std::max(1.0f, std::floor(v->pane[3] / kCorvaTextRow)); }

bool pretty(const CorvaText* v) { return v->markdown && !v->raw; }

// Largest scroll offset of the raw view, leaving one blank row after the last line: 100 lines in a
// pane of 10 rows give 91. Text shorter than the pane gives 0.
float raw_max(const CorvaText* v) { return std::max(0.0f, static_cast<float>(v->line_count) - rows_of(v) + 1); }

// The upper bound must not be below 0, since std::clamp is undefined for crossed bounds; raw_max
// guarantees that for the raw view.
void clamp_target(CorvaText* v, bool page) {
  const float top = page ? corva__text_page_max(v) : raw_max(v);
  v->target = std::clamp(v->target, 0.0f, top);
}

// The rectangle is x, y, width, height. Right and bottom edges are outside, so touching rectangles
// do not both claim a point and one of zero size holds none.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Links
// ---------------------------------------------------------------------------------------------
void follow(CorvaText* v, int run) {
  const CorvaTextRun& r = v->runs.items[run];
  char target[1024];
  // The target is copied because it lies in v->text without a terminator, and because loading
  // another file frees that text.
  snprintf(target, sizeof target, "%.*s", std::min(r.link_len, 1023), v->text + r.link_start);
  if (strncasecmp(target, "http://", 7) == 0 || strncasecmp(target, "https://", 8) == 0 ||
      strncasecmp(target, "mailto:", 7) == 0) {
    corva_text_open_url(target);
    return;
  }
  if (strstr(target, "://")) return;
  char anchor[96] = "";
  if (char* hash = strchr(target, '#')) {
    snprintf(anchor, sizeof anchor, "%s", hash + 1);
    for (char* a = anchor; *a; a++) *a = static_cast<char>(tolower(static_cast<unsigned char>(*a)));
    *hash = 0;
  }
  if (!target[0]) {
    for (int i = 0; i < v->anchors.count; i++) {
      if (strcmp(v->anchors.items[i].name, anchor) != 0) continue;
      // Turns points into rows and leaves 8 points above the heading: y = 168 gives (168 - 8) / 16
      // = 10. An anchor at the very top comes out negative and is clamped to 0.
      v->target = (v->anchors.items[i].y - 8) / kCorvaTextRow;
      clamp_target(v, true);
      return;
    }
    return;
  }
  char joined[1200];
  if (target[0] == '/') {
    snprintf(joined, sizeof joined, "%s", target);
  } else {
    const char* slash = strrchr(v->path, '/');
    // Length of the folder part with its slash: "/docs/a.md" gives 6, so "b.md" becomes
    // "/docs/b.md". A joined path that does not fit is refused, as a shortened one could name a
    // different file.
    const int folder = slash ? static_cast<int>(slash - v->path + 1) : 0;
    if (snprintf(joined, sizeof joined, "%.*s%s", folder, v->path, target) >= static_cast<int>(sizeof joined)) return;
  }
  struct stat st;
  if (stat(joined, &st) != 0 || !S_ISREG(st.st_mode)) return;
  char real[4096];
  if (!realpath(joined, real) || !corva_text_can_read(real)) return;
  const bool raw = v->raw;
  corva_text_load_file(v, real);
  v->raw = raw;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Creating, loading, queries
// ---------------------------------------------------------------------------------------------
const CorvaTheme* corva_text_style_default(CorvaTextStyle* style) {
  const CorvaTheme* theme = corva_theme();
  if (style) {
    // Entry i of the style takes the theme colour with index slots[i], so style colour 2 comes
    // from theme colour 6. The order must follow that of CorvaTextStyle.
    static const int slots[10] = {0, 7, 6, 5, 6, 5, 2, 2, 1, 5};
    for (int i = 0; i < 10; i++) corva_rgba_copy(style->c[i], theme->c[slots[i]]);
  }
  return theme;
}

bool corva_text_can_read(const char* path) {
  if (!path || !path[0]) return false;
  const char* ext = ext_of(path);
  // A listed extension is accepted without touching the disk, so a missing "x.txt" passes here and
  // shows up later as a failed read.
  if (ext_in(ext, kCodeExt) || ext_in(ext, kProseExt)) return true;
  std::string head;
  struct stat st;
  if (!corva_read_head(path, kSniffBytes, &head, &st)) return false;
  if (head.empty()) return true;
  // Must come before the search for zero bytes: plain English in UTF-16 is full of them, "A" being
  // 41 00.
  if (head.size() >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF')))
    return true;
  return head.find('\0') == std::string::npos;
}

CorvaText* corva_text_create() {
  CorvaText* v = new (std::nothrow) CorvaText();
  if (v) v->hovered = -1;
  return v;
}

void corva_text_clear(CorvaText* v) {
  if (!v) return;
  // The reader writes into this viewer, so it has to end before anything below is freed or reset.
  // The flag keeps join from being called on a thread that corva_text_tick has already joined.
  if (v->reader_started) {
    v->reader.join();
    v->reader_started = false;
  }
  free(v->text);
  free(v->line_starts);
  // Holds a text when a read finished but no tick took it over.
  free(v->got_text);
  v->text = nullptr;
  v->got_text = nullptr;
  v->line_starts = nullptr;
  v->length = v->got_length = 0;
  v->line_count = 0;
  v->path[0] = 0;
  v->code = v->truncated = v->failed = 0;
  v->got_truncated = v->got_failed = 0;
  v->working = 0;
  v->done = 0;
  v->shown = v->target = 0;
  corva_md_free(&v->doc);
  v->markdown = 0;
  v->runs.count = v->decos.count = v->store.count = v->anchors.count = 0;
  v->layout_valid = false;
  v->hovered = -1;
}

void corva_text_destroy(CorvaText* v) {
  if (!v) return;
  // Joins the reader first, so the thread cannot outlive the viewer it writes to.
  corva_text_clear(v);
  corva__text_free_page(v);
  delete v;
}

bool corva_text_load_file(CorvaText* v, const char* path) {
  // Checked before clearing, so a refused path leaves the current text on screen.
  if (!v || !corva_text_can_read(path)) return false;
  corva_text_clear(v);
  snprintf(v->path, sizeof v->path, "%s", path);
  // Whatever is not listed as prose counts as code, files without an extension included.
  v->code = !ext_in(ext_of(v->path), kProseExt);
  v->markdown = corva_md_is_markdown(v->path);
  v->generation++;
  v->working = 1;
  v->done = 0;
  v->got_failed = v->got_truncated = 0;
  try {
    v->reader = std::thread(read_main, v, std::string(v->path));
    v->reader_started = true;
  } catch (...) {
    // A thread that cannot start still returns true; the failure shows in the pane and through
    // corva_text_failed.
    v->working = 0;
    v->failed = 1;
  }
  return true;
}

void corva_text_tick(CorvaText* v) {
  if (!v || !v->working || !v->done.load()) return;
  // The reader sets done as its last act, so this wait is short, and clearing reader_started stops
  // corva_text_clear from joining again.
  v->reader.join();
  v->reader_started = false;
  v->text = v->got_text;
  v->length = v->got_length;
  // Ownership of the text has moved to v->text; leaving the second pointer would make
  // corva_text_clear free it twice.
  v->got_text = nullptr;
  v->truncated = v->got_truncated;
  v->failed = v->got_failed;
  if (v->text) index_lines(v);
  // Parses from v->text, not the hand-over field, as the blocks and spans refer to this text by
  // offset. The record is already empty because corva_text_load_file clears the viewer before each
  // read.
  if (v->markdown && v->text) corva_md_parse(&v->doc, v->text, v->length);
  v->layout_valid = false;
  v->working = 0;
}

const char* corva_text_path(const CorvaText* v) { return v ? v->path : ""; }
bool corva_text_working(const CorvaText* v, char* buf, int size) {
  const bool working = v && v->working;
  if (buf && size > 0) snprintf(buf, static_cast<size_t>(size), "%s", working ? "READING" : "");
  return working;
}
bool corva_text_failed(const CorvaText* v) { return v && v->failed; }
bool corva_text_truncated(const CorvaText* v) { return v && v->truncated; }
int corva_text_lines(const CorvaText* v) { return v ? v->line_count : 0; }
bool corva_text_is_code(const CorvaText* v) { return v && v->code; }
bool corva_text_is_markdown(const CorvaText* v) { return v && v->markdown; }
bool corva_text_raw(const CorvaText* v) { return v && v->raw; }
float corva_text_scroll(const CorvaText* v) { return v ? v->target : 0; }
bool corva_text_moving(const CorvaText* v) { return v && (v->working || v->shown != v->target); }
float corva_text_page_height(const CorvaText* v) { return v && v->layout_valid ? v->layout_h : 0; }
const char* corva_text_text(const CorvaText* v, uint64_t* length) {
  if (length) *length = v && v->text ? v->length : 0;
  return v && v->text ? v->text : "";
}

void corva_text_set_raw(CorvaText* v, bool raw) {
  if (!v || v->raw == raw) return;
  v->raw = raw;
  // A row means a source line in the raw view and 16 points of laid-out height on the page, so an
  // offset from one has no meaning in the other; both start at the top.
  v->shown = v->target = 0;
}

void corva_text_set_scroll(CorvaText* v, float rows) {
  if (!v) return;
  // Sets both values, so the view jumps without easing. Only the lower bound is applied here; the
  // upper one depends on the pane height, and raw_draw applies it when drawing.
  v->target = v->shown = std::max(0.0f, rows);
}

void corva_text_set_reduce_motion(CorvaText* v, bool on) {
  if (v) v->reduce_motion = on;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------
void corva__text_ease(CorvaText* v, float dt) {
  if (v->reduce_motion) {
    v->shown = v->target;
    return;
  }
  // The exponential makes the speed independent of the frame rate: two steps of dt / 2 move as far
  // as one of dt.
  v->shown += (v->target - v->shown) * (1 - std::exp(-kEase * dt));
  // Without this snap the offset would keep creeping closer and corva_text_moving would stay true
  // long after the motion is visible.
  if (std::fabs(v->target - v->shown) < 0.01f) v->shown = v->target;
}

void corva__text_switch_draw(CorvaDraw* d, CorvaText* v, const CorvaTextStyle* s) {
  const float x = v->pane[0], y = v->pane[1], w = v->pane[2];
  const float rw = corva_pixtext_width(d, "RAW", 1) + 10;
  const float pw = corva_pixtext_width(d, "PRETTY", 1) + 10;
  const float rx = x + w - 16 - rw, by = y + 8;
  const float px = rx - 2 - pw;
  // The boxes are kept because corva_text_event tests presses against them; they are as recent as
  // the last draw of the switch.
  v->raw_btn[0] = rx, v->raw_btn[1] = by, v->raw_btn[2] = rw, v->raw_btn[3] = 14;
  v->pretty_btn[0] = px, v->pretty_btn[1] = by, v->pretty_btn[2] = pw, v->pretty_btn[3] = 14;
  // The ground reaches 3 points past the buttons on each side: width 3 + pw + 2 + rw + 3, height 3
  // + 14 + 3. It covers the text underneath.
  corva_fill_rect(d, px - 3, by - 3, pw + rw + 8, 20, s->c[0]);
  const float* selected = v->raw ? v->raw_btn : v->pretty_btn;
  corva_fill_rect(d, selected[0], selected[1], selected[2], selected[3], s->c[3]);
  const struct {
    const float* box;
    const char* label;
    bool on;
  } buttons[] = {{v->pretty_btn, "PRETTY", !v->raw}, {v->raw_btn, "RAW", v->raw != 0}};
  for (const auto& b : buttons) {
    const bool lit = b.on || inside(b.box, v->px, v->py);
    corva_pixtext(d, b.label, 0, b.box[0] + 5, b.box[1] + 3.5f, 1, lit ? s->c[1] : s->c[2]);
    corva_hover_zone(2, b.box[0], b.box[1], b.box[2], b.box[3]);
  }
}

namespace {

void raw_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaText* v, const CorvaTextStyle* s, float dt) {
  const float x = v->pane[0], y = v->pane[1], w = v->pane[2], h = v->pane[3];
  const bool code = v->code;
  const float size = code ? 11 : 12.5f;
  const int face = code ? kCorvaGlyphMono : kCorvaGlyphUi;
  const float rows = rows_of(v);
  clamp_target(v, false);
  corva__text_ease(v, dt);
  float gutter = 0;
  if (code) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", v->line_count);
    // Sized for the largest line number, so the text column stays put while scrolling.
    gutter = corva_pixtext_width(d, digits, 1) + 16;
  }
  const float clip[4] = {x, y, w - 8, h};
  corva_draw_clip(d, clip);
  const int first = static_cast<int>(v->shown);
  // The fraction of the offset moves the lines up: shown = 10.25 starts at line index 10, drawn 4
  // points higher.
  const float top = y + 6 - (v->shown - static_cast<float>(first)) * kCorvaTextRow;
  char line[kLineMaxBytes + 1];
  // One row more than fits, since a fractional offset uncovers part of another at the bottom.
  for (int r = 0; r <= static_cast<int>(rows) && first + r < v->line_count; r++) {
    const int li = first + r;
    const float ry = top + static_cast<float>(r) * kCorvaTextRow;
    // Also holds for the last line, thanks to the closing entry in line_starts.
    int len = v->line_starts[li + 1] - v->line_starts[li];
    if (len > 0 && v->text[v->line_starts[li] + len - 1] == '\n') len--;
    len = std::min(len, kLineMaxBytes);
    memcpy(line, v->text + v->line_starts[li], static_cast<size_t>(len));
    line[len] = 0;
    if (code) {
      char num[16];
      snprintf(num, sizeof num, "%d", li + 1);
      corva_pixtext(d, num, 2, x + gutter - 10, ry + 3, 1, s->c[4]);
    }
    if (g) {
      corva_glyph_draw(g, d, face, line, 400, 0, x + gutter + 8, ry, size, s->c[1]);
    } else {
      corva_pixtext(d, line, 0, x + gutter + 8, ry + 3, 1, s->c[1]);
    }
  }
  // The scroll bar lies in the 8 points at the right that the clip leaves out, so the clip has to
  // go before it is drawn.
  corva_draw_clip(d, nullptr);
  if (v->truncated) corva_pixtext(d, "TRUNCATED", 2, x + w - 14, y + h - 12, 1, s->c[2]);
  float bar[4];
  corva_rgba_alpha(bar, s->c[6], 0.7f);
  corva_scrollbar_layout(&v->bar, x + w - 2, y + 2, h - 4, rows, static_cast<float>(v->line_count) + 1, v->shown);
  corva_scrollbar_draw(d, &v->bar, v->reduce_motion, bar, dt);
  if (v->markdown) corva__text_switch_draw(d, v, s);
}

}  // namespace

void corva_text_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaText* v, const CorvaTextStyle* style, float x, float y, float w,
                     float h, float /*unused*/, float frame_time) {
  if (!d || !v) return;
  CorvaTextStyle own;
  if (!style) {
    corva_text_style_default(&own);
    style = &own;
  }
  // Stored before anything else is drawn, because the row count, the switch and the hit tests in
  // corva_text_event all read it.
  v->pane[0] = x, v->pane[1] = y, v->pane[2] = w, v->pane[3] = h;
  corva_fill_rect(d, x, y, w, h, style->c[0]);
  corva_hover_zone(1, x, y, w, h);
  if (v->working || v->failed) {
    corva_pixtext(d, v->working ? "READING" : "READ FAILED", 0, x + 10, y + 10, 1, style->c[2]);
    return;
  }
  if (!v->text) return;
  if (pretty(v) && g) {
    corva__text_layout(v, d, g, w);
    corva__text_page_draw(d, g, v, style, frame_time);
  } else {
    raw_draw(d, g, v, style, frame_time);
  }
}

void corva_text_layout_now(CorvaText* v, CorvaDraw* d, CorvaGlyphs* g, float width) {
  if (!v || !g) return;
  // Drops the current layout first, so the call does the work even when the width has not changed.
  v->layout_valid = false;
  corva__text_layout(v, d, g, width);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------
bool corva_text_event(CorvaText* v, const CorvaEvent* e, float x, float y) {
  if (!v || !e) return false;
  const bool page = pretty(v) && v->layout_valid;
  switch (e->type) {
    case CORVA_EV_MOVE: {
      // Kept for later: a scroll event is tested against this position, and the switch uses it to
      // light a button.
      v->px = x, v->py = y;
      float offset;
      if (corva_scrollbar_motion(&v->bar, &offset, x, y)) {
        // Both values are set, so the text follows the dragged bar at once and does not ease after
        // it.
        v->target = v->shown = offset;
        return true;
      }
      v->hovered = corva__text_link_at(v, x, y);
      return false;
    }
    case CORVA_EV_DOWN: {
      if (e->button != 1 || !inside(v->pane, x, y)) return false;
      // The switch is tested before the scroll bar and the links because it is drawn over the
      // text. A press on the button already selected is also used up, so it cannot reach a link
      // beneath.
      if (v->markdown && v->text) {
        if (inside(v->pretty_btn, x, y) && v->raw) {
          corva_text_set_raw(v, false);
          return true;
        }
        if (inside(v->raw_btn, x, y) && !v->raw) {
          corva_text_set_raw(v, true);
          return true;
        }
        if (inside(v->pretty_btn, x, y) || inside(v->raw_btn, x, y)) return true;
      }
      float offset = v->target;
      if (corva_scrollbar_press(&v->bar, &offset, x, y)) {
        v->target = v->shown = offset;
        return true;
      }
      const int link = corva__text_link_at(v, x, y);
      if (link >= 0) {
        // Reset before following, as the link may load another file and empty the runs this index
        // refers to.
        v->hovered = -1;
        follow(v, link);
      }
      return true;
    }
    case CORVA_EV_UP: {
      // Called wherever the pointer is, so a drag that ends outside the pane still lets go of the
      // bar.
      const bool ended = corva_scrollbar_release(&v->bar);
      return ended || inside(v->pane, x, y);
    }
    case CORVA_EV_SCROLL: {
      if (!inside(v->pane, v->px, v->py)) return false;
      // A precise delta counts as points, 16 to a row, so 32 moves two rows; a wheel step moves
      // three rows.
      v->target -= e->dy * (e->precise ? 1.0f / 16 : 3.0f);
      clamp_target(v, page);
      return true;
    }
    case CORVA_EV_KEY_DOWN: {
      const float rows = rows_of(v);
      // One row of the old view stays visible for orientation: 20 rows page by 19.
      const float page_rows = rows < 2 ? 0 : rows - 1;
      switch (e->key) {
        case CORVA_KEY_UP: v->target -= 1; break;
        case CORVA_KEY_DOWN: v->target += 1; break;
        case CORVA_KEY_PAGE_UP: v->target -= page_rows; break;
        case CORVA_KEY_PAGE_DOWN: v->target += page_rows; break;
        case CORVA_KEY_HOME: v->target = 0; break;
        case CORVA_KEY_END: v->target = static_cast<float>(v->line_count); break;
        default: return false;
      }
      // The keys move the target, not the shown offset, so quick presses add up while the view is
      // still easing; the clamp keeps them from piling up past either end.
      clamp_target(v, page);
      return true;
    }
    default:
      return false;
  }
}
