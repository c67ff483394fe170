// corva_tray: the status-bar item as a StatusNotifierItem with a dbusmenu menu on the session bus.
// The item's objects live on a private connection whose calls are served on the tray's own thread
// (a GLib main loop on a context of its own); the record's lock guards everything the owner and the
// bus side share. The icon is drawn here: the glyph through FreeType in the desktop's interface
// face, or a fallback ring.
#include "corva_tray.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "corva_headless.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// [SECTION] Icon
// [SECTION] Bus side
// [SECTION] Owner's interface

// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// ---------------------------------------------------------------------------------------------

struct CorvaTray {
  // Guards the fields shared between the owner's calls and the bus handlers. `conn`, `ctx`,
  // `loop`, `name` and `bus_name` are filled in before the tray's thread starts, so they are read
  // without it in places.
  std::mutex lock;
  int style = 0;
  uint32_t colour = 0xFFE6EBF0u;  // opaque, red 230, green 235, blue 240
  char tooltip[128] = {};
  char glyph[16] = {};
  // Each stored row's `label` points into `labels` at the same index, not at the owner's string,
  // so the two arrays must be written together.
  CorvaTrayRow rows[kCorvaTrayRows] = {};
  char labels[kCorvaTrayRows][64] = {};
  int nrows = 0;
  bool menu_changed = false;
  bool sync_queued = false;  // an icon sync waits on the bus thread: later changes ride with it
  bool menu_queued = false;  // likewise the desktop's menu notice
  // A ring of event codes: -1 for a plain click, above 0 for a menu row. Equal read and write
  // positions mean empty.
  int32_t events[32] = {};
  int ev_read = 0, ev_write = 0;
  char name[64] = {};
  // The bus side.
  uint32_t icon[kCorvaTrayIcon * kCorvaTrayIcon] = {};
  // Goes up once per menu notice and is sent with the layout, so the desktop can tell which layout
  // is the newer one.
  uint32_t revision = 1;
  // Atomic because the count is read from the owner's side without the lock.
  std::atomic<int> syncs{0};
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint item_id = 0, menu_id = 0;
  char bus_name[96] = {};
};

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
std::atomic<int> g_tray_serial{0};

// Copies at most `size - 1` bytes and ends the text with a zero; null counts as "". `size` must be
// at least 1, since `size - 1` would wrap at 0.
void copy_cut(char* out, size_t size, const char* in) {
  size_t n = in ? std::strlen(in) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(out, in, n);
  out[n] = 0;
}

// Takes the lock itself, and a `std::mutex` can't be taken twice by one thread, so callers must
// not hold it.
void queue_event(CorvaTray* t, int32_t ev) {
  std::lock_guard<std::mutex> hold(t->lock);
  // One slot stays free, because a full ring would otherwise look the same as an empty one. The 32
  // slots thus hold 31 events: with read at 0 and write at 31, next is 0 and the new event is
  // dropped while the older ones stay.
  const int next = (t->ev_write + 1) % 32;
  if (next == t->ev_read) return;  // full: dropped
  t->events[t->ev_write] = ev;
  t->ev_write = next;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Icon
// ---------------------------------------------------------------------------------------------

// The desktop's interface face, through fontconfig; empty when none is found.
bool ui_font_path(char* out, size_t size) {
  FcPattern* pat = FcNameParse((const FcChar8*)"sans-serif");
  if (!pat) return false;
  // Both substitutions must come before the match: the first applies the user's font
  // configuration, the second fills in what the pattern leaves open.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  bool ok = false;
  FcChar8* file = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // `file` belongs to `match`, so it is copied out before the match is destroyed.
    copy_cut(out, size, (const char*)file);
    ok = out[0] != 0;
  }
  if (match) FcPatternDestroy(match);
  return ok;
}

// Decodes one UTF-8 code point and moves `*s` past it, by at least one byte, so it must not be
// called at the terminator. The bytes E2 82 AC give 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 =
// 8364, which is U+20AC.
uint32_t next_cp(const unsigned char** s) {
  const unsigned char* p = *s;
  uint32_t cp = *p++;
  int more = 0;
  if (cp >= 0xF0) cp &= 0x07, more = 3;
  else if (cp >= 0xE0) cp &= 0x0F, more = 2;
  else if (cp >= 0xC0) cp &= 0x1F, more = 1;
  // The terminator is not a continuation byte, so a sequence cut short ends the loop here instead
  // of reading past the string; the bits gathered so far are returned.
  for (; more > 0 && (*p & 0xC0) == 0x80; more--) cp = (cp << 6) | (*p++ & 0x3F);
  *s = p;
  return cp;
}

// The glyph white on black in a 256 × 256 grey bitmap; false when it could not be drawn.
bool render_glyph(const char* glyph, unsigned char* grey) {
  static std::mutex ft_lock;  // FreeType's library is not shared across threads
  // Also guards the static `path`, which two threads could otherwise fill at the same time.
  std::lock_guard<std::mutex> hold(ft_lock);
  static char path[512];  // looked up once: fontconfig's match is slow next to drawing one glyph
  // A failed lookup leaves `path` empty, so the next call tries again.
  if (!path[0] && !ui_font_path(path, sizeof path)) return false;
  FT_Library lib;
  // FreeType's calls return 0 on success, so a non-zero result is the failure here and in the
  // tests below.
  if (FT_Init_FreeType(&lib)) return false;
  FT_Face face;
  bool ok = false;
  if (!FT_New_Face(lib, path, 0, &face)) {
    // The size only has to be large enough to scale down well: `corva_tray_icon_pixels` finds the
    // ink's own box afterwards, so the exact place on the canvas doesn't matter as long as the
    // text stays inside it.
    if (!FT_Set_Pixel_Sizes(face, 0, 160)) {
      // True from here on means the face was usable, not that ink was drawn. The caller looks for
      // ink itself, as a glyph of spaces leaves the bitmap black.
      ok = true;
      // Starting 8 pixels in leaves room for glyphs that reach left of the pen.
      int pen = 8;
      const int baseline = 200;
      for (const unsigned char* s = (const unsigned char*)glyph; *s;) {
        const uint32_t cp = next_cp(&s);
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; r++) {
          for (unsigned c = 0; c < g->bitmap.width; c++) {
            // `bitmap_top` counts upwards from the baseline while `y` grows downwards, hence the
            // subtraction: with a top of 115, row 0 lands at y = 85. Pixels outside the canvas are
            // skipped, so long text is cut at the right edge.
            const int x = pen + g->bitmap_left + (int)c, y = baseline - g->bitmap_top + (int)r;
            if (x < 0 || y < 0 || x >= 256 || y >= 256) continue;
            // Rows are stepped by `pitch`, not by `width`, because a bitmap row may be padded.
            const unsigned char v = g->bitmap.buffer[r * (unsigned)g->bitmap.pitch + c];
            // Keeps the stronger coverage where neighbouring glyphs overlap, so one glyph's soft
            // edge can't erase another's ink. It also means the caller must hand in a zeroed
            // bitmap.
            if (v > grey[y * 256 + x]) grey[y * 256 + x] = v;
          }
        }
        // The advance is in 1/64 pixel; the shift gives whole pixels.
        pen += (int)(g->advance.x >> 6);
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ok;
}

}  // namespace

// The fallback shape fills the square from 2 to 29 on both axes with a frame 4 pixels thick (2 to
// 5 and 26 to 29). Style 1 adds a solid 12 × 12 centre from 10 to 21. Everything outside 2 to 29
// is clear.
bool corva_tray_ink(int style, int x, int y) {
  if (x < 2 || y < 2 || x > 29 || y > 29) return false;
  if (x < 6 || x > 25 || y < 6 || y > 25) return true;
  return style == 1 && x >= 10 && x <= 21 && y >= 10 && y <= 21;
}

// Works in three steps: draw the glyph large, shrink its ink box to per-pixel coverage, then turn
// coverage into alpha. If no ink results at any point, `inked` stays false and the last loop draws
// the shape from `corva_tray_ink` instead.
bool corva_tray_icon_pixels(const char* glyph, int style, uint32_t argb, uint32_t* out) {
  uint32_t local[kCorvaTrayIcon * kCorvaTrayIcon];
  // With a null `out` the work goes to `local`, so a caller can ask only whether the glyph draws.
  uint32_t* px = out ? out : local;
  // The alpha of `argb` is dropped; each pixel's alpha comes from its coverage alone.
  const uint32_t rgb = argb & 0xFFFFFFu;
  float cover[kCorvaTrayIcon * kCorvaTrayIcon] = {};
  bool inked = false;
  const bool given = glyph && glyph[0];
  if (given) {
    // 64 KiB kept off the stack, one per thread. It holds the previous drawing, so it must be
    // cleared before each use.
    static thread_local unsigned char grey[256 * 256];
    std::memset(grey, 0, sizeof grey);
    if (render_glyph(glyph, grey)) {
      // The box starts inside out; `x1` still at -1 after the scan means there was no ink.
      int x0 = 256, y0 = 256, x1 = -1, y1 = -1;
      for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
          if (grey[y * 256 + x]) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
          }
      if (x1 >= x0) {
        inked = true;
        // The ink's longer side fills 20 pixels on a tile, leaving a 4-pixel border inside the
        // tile's own square, and 28 pixels otherwise. Both are centred: 6 + 20 + 6 and 2 + 28 + 2
        // make 32.
        const int side = style == 1 ? 20 : 28, off = style == 1 ? 6 : 2;
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        // One scale for both axes keeps the proportions. A 100 × 140 box at side 28 gives k = 0.2,
        // so the ink is 20 × 28 and starts at ox = 2 + (28 - 20) / 2 = 6, oy = 2.
        const float k = (float)side / (float)(bw > bh ? bw : bh);
        const float ox = (float)off + ((float)side - (float)bw * k) / 2;
        const float oy = (float)off + ((float)side - (float)bh * k) / 2;
        float sum[kCorvaTrayIcon * kCorvaTrayIcon] = {};
        int count[kCorvaTrayIcon * kCorvaTrayIcon] = {};
        for (int y = y0; y <= y1; y++) {
          for (int x = x0; x <= x1; x++) {
            // Maps the centre of each source pixel to an icon pixel. Averaging the source pixels
            // that land on the same icon pixel gives the smooth edges.
            const int ix = (int)(ox + ((float)(x - x0) + 0.5f) * k), iy = (int)(oy + ((float)(y - y0) + 0.5f) * k);
            if (ix < 0 || iy < 0 || ix >= kCorvaTrayIcon || iy >= kCorvaTrayIcon) continue;
            sum[iy * kCorvaTrayIcon + ix] += grey[y * 256 + x];
            count[iy * kCorvaTrayIcon + ix]++;
          }
        }
        // An icon pixel that no source pixel reached has a count of 0 and becomes clear rather
        // than a division by zero.
        for (int i = 0; i < kCorvaTrayIcon * kCorvaTrayIcon; i++)
          cover[i] = count[i] ? sum[i] / (float)count[i] / 255.0f : 0.0f;
        // On a tile the coverage is turned round inside the square from 2 to 29, so the tile is
        // solid and the glyph is cut out of it; the 2-pixel margin stays clear.
        if (style == 1) {
          for (int y = 0; y < kCorvaTrayIcon; y++)
            for (int x = 0; x < kCorvaTrayIcon; x++) {
              float& c = cover[y * kCorvaTrayIcon + x];
              c = (x >= 2 && x < 30 && y >= 2 && y < 30) ? 1.0f - c : 0.0f;
            }
        }
      }
    }
  }
  for (int y = 0; y < kCorvaTrayIcon; y++) {
    for (int x = 0; x < kCorvaTrayIcon; x++) {
      uint32_t alpha;
      // Coverage lies between 0 and 1, so the alpha fits in 8 bits: 0.5 gives 128, and with the
      // colour 0xFFE6EBF0 the pixel becomes 0x80E6EBF0.
      if (inked) alpha = (uint32_t)std::lround(cover[y * kCorvaTrayIcon + x] * 255.0f);
      else alpha = corva_tray_ink(style, x, y) ? 255u : 0u;
      px[y * kCorvaTrayIcon + x] = alpha ? (alpha << 24) | rgb : rgb;
    }
  }
  // Drawing the fallback counts as success when no glyph was asked for.
  return inked || !given;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bus side
// ---------------------------------------------------------------------------------------------

namespace {

// GDBus checks incoming calls and property reads against this description before the handlers run,
// so a new method or property needs an entry here as well as a branch in `item_call` or
// `item_property`.
const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='NewIcon'/><signal name='NewToolTip'/><signal name='NewTitle'/>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "</interface></node>";

// Serves the same purpose for `menu_call` and `menu_property`. The argument types must match the
// format strings those handlers unpack and reply with.
const char kMenuXml[] =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/><arg type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='in'/><arg type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' direction='in'/><arg type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' direction='in'/><arg type='ai' direction='out'/>"
    "<arg type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    "</interface></node>";

// The caller holds the lock, because `sync_on_bus` replaces `icon` from its own call.
GVariant* icon_variant(CorvaTray* t) {
  // ARGB32 in network byte order, one 32 × 32 picture.
  guint8 bytes[kCorvaTrayIcon * kCorvaTrayIcon * 4];
  for (int i = 0; i < kCorvaTrayIcon * kCorvaTrayIcon; i++) {
    const uint32_t p = t->icon[i];
    // Shifting the bytes out one by one gives the same order on any host: 0x80E6EBF0 is sent as
    // 80, E6, EB, F0.
    bytes[4 * i] = (guint8)(p >> 24), bytes[4 * i + 1] = (guint8)(p >> 16);
    bytes[4 * i + 2] = (guint8)(p >> 8), bytes[4 * i + 3] = (guint8)p;
  }
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, sizeof bytes, 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", kCorvaTrayIcon, kCorvaTrayIcon, data);
  return g_variant_builder_end(&b);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                        gpointer user) {
  CorvaTray* t = (CorvaTray*)user;
  std::lock_guard<std::mutex> hold(t->lock);
  if (!std::strcmp(prop, "Category")) return g_variant_new_string("ApplicationStatus");
  if (!std::strcmp(prop, "Id") || !std::strcmp(prop, "Title")) return g_variant_new_string(t->name);
  if (!std::strcmp(prop, "Status")) return g_variant_new_string("Active");
  if (!std::strcmp(prop, "WindowId")) return g_variant_new_int32(0);
  if (!std::strcmp(prop, "IconName")) return g_variant_new_string("");
  if (!std::strcmp(prop, "IconPixmap")) return icon_variant(t);
  // The tool tip's four parts are icon name, pictures, title and text; the record's text goes in
  // as the title and the others stay empty.
  if (!std::strcmp(prop, "ToolTip")) {
    GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new("(s@a(iiay)ss)", "", empty, t->tooltip, "");
  }
  // False tells the desktop that a plain click is to arrive as Activate rather than open the menu.
  if (!std::strcmp(prop, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (!std::strcmp(prop, "Menu")) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* inv, gpointer user) {
  CorvaTray* t = (CorvaTray*)user;
  // The click only enters the queue here; the owner picks it up through `corva_tray_poll`, on
  // whichever thread it polls from.
  if (!std::strcmp(method, "Activate")) queue_event(t, -1);
  // ContextMenu, SecondaryActivate and Scroll: the desktop shows the menu itself from the Menu path.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// `i` is the position in `rows`, from 0, and the caller holds the lock. An ID of 0 gives a
// separator, which carries no label or enabled state.
GVariant* row_props(const CorvaTray* t, int i) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (t->rows[i].id == 0) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(t->labels[i]));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(!t->rows[i].disabled));
  }
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

// Builds the root with every row beneath it; the caller holds the lock. On the bus a row is known
// by its position plus 1, since 0 is the root: `rows[2]` is item 3, whatever ID the owner gave it.
// `chosen` and GetGroupProperties undo the same shift.
GVariant* layout(CorvaTray* t) {
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  for (int i = 0; i < t->nrows; i++) {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    g_variant_builder_add(&kids, "v", g_variant_new("(i@a{sv}@av)", i + 1, row_props(t, i), none));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  // The desktop now has the current rows, so AboutToShow answers no until the next
  // `corva_tray_set_menu`.
  t->menu_changed = false;
  return g_variant_new("(u(i@a{sv}@av))", t->revision, 0, g_variant_builder_end(&root), g_variant_builder_end(&kids));
}

// A menu row chosen on the desktop: its ID goes to the owner when over 0.
void chosen(CorvaTray* t, int32_t menu_id, const gchar* event) {
  // The desktop also reports events such as hovering or opening; only a click is a choice.
  if (std::strcmp(event, "clicked") != 0) return;
  int32_t id = 0;
  {
    // This scope ends before `queue_event`, which takes the same lock.
    std::lock_guard<std::mutex> hold(t->lock);
    // The desktop may still show an older layout, so the position and the disabled state are
    // checked against the present rows.
    if (menu_id >= 1 && menu_id <= t->nrows && !t->rows[menu_id - 1].disabled) id = t->rows[menu_id - 1].id;
  }
  // Separators and negative IDs stop here. In the queue -1 already means a plain click, and 0 is
  // what `corva_tray_poll` returns for no event.
  if (id > 0) queue_event(t, id);
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                        gpointer) {
  if (!std::strcmp(prop, "Version")) return g_variant_new_uint32(3);
  if (!std::strcmp(prop, "TextDirection")) return g_variant_new_string("ltr");
  if (!std::strcmp(prop, "Status")) return g_variant_new_string("normal");
  if (!std::strcmp(prop, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Each branch answers `inv` exactly once; a new branch must do the same, or the desktop waits
// until its call times out.
void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer user) {
  CorvaTray* t = (CorvaTray*)user;
  if (!std::strcmp(method, "GetLayout")) {
    std::lock_guard<std::mutex> hold(t->lock);
    g_dbus_method_invocation_return_value(inv, layout(t));
  } else if (!std::strcmp(method, "GetGroupProperties")) {
    GVariantIter* ids;
    // The null skips the list of wanted property names, so each row is answered with its full set.
    // `ids` is allocated by this call and freed below.
    g_variant_get(params, "(aias)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    {
      std::lock_guard<std::mutex> hold(t->lock);
      // IDs outside 1 to `nrows`, including the root's 0, are left out of the reply.
      while (g_variant_iter_next(ids, "i", &id))
        if (id >= 1 && id <= t->nrows) g_variant_builder_add(&b, "(i@a{sv})", id, row_props(t, id - 1));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (!std::strcmp(method, "GetProperty")) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_string("")));
  } else if (!std::strcmp(method, "Event")) {
    gint32 id;
    const gchar* ev;
    // `&s` borrows the text from `params`, so `ev` needs no free; the event's data and time stamp
    // are skipped.
    g_variant_get(params, "(i&svu)", &id, &ev, nullptr, nullptr);
    chosen(t, id, ev);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (!std::strcmp(method, "EventGroup")) {
    GVariantIter* it;
    g_variant_get(params, "(a(isvu))", &it);
    gint32 id;
    const gchar* ev;
    GVariant* data;
    guint32 stamp;
    // Each round hands out a new reference in `data`, which the loop body must release, while `ev`
    // is only borrowed.
    while (g_variant_iter_next(it, "(i&svu)", &id, &ev, &data, &stamp)) {
      chosen(t, id, ev);
      g_variant_unref(data);
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else if (!std::strcmp(method, "AboutToShow")) {
    std::lock_guard<std::mutex> hold(t->lock);
    // True makes the desktop fetch the layout again before it opens the menu.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", t->menu_changed));
  } else if (!std::strcmp(method, "AboutToShowGroup")) {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", none, none2));
  } else {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

// Draws the icon from the record and tells the desktop (runs on the tray's thread).
gboolean sync_on_bus(gpointer user) {
  CorvaTray* t = (CorvaTray*)user;
  char glyph[16];
  int style;
  uint32_t colour;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    // The flag is cleared under the same lock that copies the state. A change made after this
    // block finds it false and queues another sync, so no change is lost.
    t->sync_queued = false;
    std::memcpy(glyph, t->glyph, sizeof glyph);
    style = t->style;
    colour = t->colour;
  }
  // The drawing is done outside the lock, so setters, polls and property reads don't wait for
  // FreeType.
  uint32_t pixels[kCorvaTrayIcon * kCorvaTrayIcon];
  corva_tray_icon_pixels(glyph, style, colour, pixels);
  {
    std::lock_guard<std::mutex> hold(t->lock);
    std::memcpy(t->icon, pixels, sizeof pixels);
  }
  t->syncs++;
  // The signals carry no picture or text; the desktop reads the properties back. The new icon must
  // therefore be in the record before this point. Both signals go out on each sync, since a
  // changed tool tip also arrives here.
  g_dbus_connection_emit_signal(t->conn, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr,
                                nullptr);
  g_dbus_connection_emit_signal(t->conn, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                nullptr);
  return G_SOURCE_REMOVE;
}

gboolean menu_on_bus(gpointer user) {
  CorvaTray* t = (CorvaTray*)user;
  guint32 rev;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    // Several `corva_tray_set_menu` calls made before this runs share one revision step and one
    // notice.
    t->menu_queued = false;
    rev = ++t->revision;
  }
  // The 0 names the root, so the whole menu counts as changed.
  g_dbus_connection_emit_signal(t->conn, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", rev, 0), nullptr);
  return G_SOURCE_REMOVE;
}

// No thread may be running the loop when this is called: it has been joined, or it was never
// started. This function iterates the context itself and clears the pointers the thread uses.
void close_bus(CorvaTray* t) {
  if (t->ctx) {  // syncs still queued run before the connection goes
    while (g_main_context_iteration(t->ctx, FALSE)) {
    }
  }
  if (t->conn) {
    // An ID of 0 means the registration failed. The objects go first because their handlers were
    // registered with `t`, which the callers delete next.
    if (t->item_id) g_dbus_connection_unregister_object(t->conn, t->item_id);
    if (t->menu_id) g_dbus_connection_unregister_object(t->conn, t->menu_id);
    g_dbus_connection_close_sync(t->conn, nullptr, nullptr);
    g_object_unref(t->conn);
    t->conn = nullptr;
  }
  if (t->loop) g_main_loop_unref(t->loop);
  if (t->ctx) g_main_context_unref(t->ctx);
  t->loop = nullptr;
  t->ctx = nullptr;
}

// Asks the bus whether the watcher's name has an owner. An error or no answer within 2 seconds
// counts as no.
bool has_watcher(GDBusConnection* conn) {
  GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// True means a reply came back without an error within 2 seconds; what the reply says is not
// looked at. The call takes over a freshly built `args`, so callers don't release it.
bool call_ok(GDBusConnection* conn, const char* dest, const char* path, const char* iface, const char* method,
             GVariant* args) {
  GVariant* r = g_dbus_connection_call_sync(conn, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Owner's interface
// ---------------------------------------------------------------------------------------------

CorvaTray* corva_tray_create(const char* name) {
  // The order of the steps matters: connect, export the objects, request the name, draw the icon,
  // register with the watcher, then start the thread. Until the thread runs, a failure can be
  // undone here with `close_bus` alone.
  if (corva_headless()) return nullptr;
  // A thread with no role set (0) passes; one with a role must have the main bit.
  if (corva_thread_current != 0 && !(corva_thread_current & CORVA_THREAD_MAIN)) return nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // A connection of its own rather than GIO's shared one, because `close_bus` closes it and that
  // would cut off other users in the process.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address, (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!conn) return nullptr;
  // Losing the session bus must not end the whole process.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  if (!has_watcher(conn)) {  // no status bar on this desktop: no item, and nothing to report
    g_object_unref(conn);
    return nullptr;
  }
  CorvaTray* t = new CorvaTray();
  t->conn = conn;
  copy_cut(t->name, sizeof t->name, name);
  copy_cut(t->tooltip, sizeof t->tooltip, t->name);
  t->ctx = g_main_context_new();
  t->loop = g_main_loop_new(t->ctx, FALSE);
  GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable kItemTable = {item_call, item_property, nullptr, {}};
  static const GDBusInterfaceVTable kMenuTable = {menu_call, menu_property, nullptr, {}};
  g_main_context_push_thread_default(t->ctx);  // the objects' calls are served on the tray's thread
  if (item && menu) {
    t->item_id = g_dbus_connection_register_object(conn, kItemPath, item->interfaces[0], &kItemTable, t, nullptr, nullptr);
    t->menu_id = g_dbus_connection_register_object(conn, kMenuPath, menu->interfaces[0], &kMenuTable, t, nullptr, nullptr);
  }
  g_main_context_pop_thread_default(t->ctx);
  // The registrations hold their own references to the interface descriptions, so the parsed nodes
  // can go.
  if (item) g_dbus_node_info_unref(item);
  if (menu) g_dbus_node_info_unref(menu);
  // The serial keeps several trays of one process apart: process 4120 gets names ending in 4120-1,
  // then 4120-2.
  std::snprintf(t->bus_name, sizeof t->bus_name, "org.kde.StatusNotifierItem-%d-%d", (int)getpid(),
                ++g_tray_serial);
  bool ok = t->item_id && t->menu_id;
  ok = ok && call_ok(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     g_variant_new("(su)", t->bus_name, 4u /* do not queue */));
  // Called directly on the creating thread, as the tray's thread doesn't exist yet. The icon is
  // thus in the record before the watcher learns of the item and the desktop asks for it.
  sync_on_bus(t);
  // Calls the desktop makes in answer to this wait in `ctx` until the thread below runs the loop.
  ok = ok && call_ok(conn, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                     g_variant_new("(s)", t->bus_name));
  if (!ok) {
    close_bus(t);
    delete t;
    return nullptr;
  }
  t->thread = std::thread([t] {
    corva_thread_set_role(CORVA_THREAD_WORKER);
    g_main_context_push_thread_default(t->ctx);
    g_main_loop_run(t->loop);
    g_main_context_pop_thread_default(t->ctx);
  });
  return t;
}

void corva_tray_destroy(CorvaTray* t) {
  if (!t) return;
  if (t->thread.joinable()) {
    g_main_context_invoke(t->ctx, [](gpointer loop) -> gboolean {
      g_main_loop_quit((GMainLoop*)loop);
      return G_SOURCE_REMOVE;
    }, t->loop);
    // After the join no handler can still be using `t`, which makes it possible to tear down the
    // bus side and free the record. The owner's other threads must have stopped using the tray by
    // then too.
    t->thread.join();
  }
  close_bus(t);
  delete t;
}

void corva_tray_set(CorvaTray* t, int style, uint32_t argb, const char* tooltip) {
  if (!t) return;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    char tip[128];
    copy_cut(tip, sizeof tip, tooltip ? tooltip : t->name);
    // The comparison uses the cut text, so tool tips that differ only after 127 bytes count as
    // equal and cause no redraw.
    if (style == t->style && argb == t->colour && !std::strcmp(tip, t->tooltip)) return;
    t->style = style;
    t->colour = argb;
    std::memcpy(t->tooltip, tip, sizeof tip);
    // The queued sync hasn't read the record yet and will pick up these values, so three quick
    // changes can end in a single drawing.
    if (t->sync_queued) return;
    t->sync_queued = true;
  }
  // Called with the lock released: GLib may run the function at once on the calling thread if that
  // thread can own the context, and `sync_on_bus` takes the lock.
  g_main_context_invoke(t->ctx, sync_on_bus, t);
}

void corva_tray_set_glyph(CorvaTray* t, const char* glyph) {
  if (!t) return;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    char g[16];
    copy_cut(g, sizeof g, glyph);
    if (!std::strcmp(g, t->glyph)) return;
    std::memcpy(t->glyph, g, sizeof g);
    // Shares the flag with `corva_tray_set`, so a glyph and a colour set together can ride on one
    // sync.
    if (t->sync_queued) return;
    t->sync_queued = true;
  }
  g_main_context_invoke(t->ctx, sync_on_bus, t);
}

void corva_tray_set_menu(CorvaTray* t, const CorvaTrayRow* rows, int count) {
  if (!t) return;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    // Null rows or a negative count give an empty menu.
    if (count < 0 || !rows) count = 0;
    if (count > kCorvaTrayRows) count = kCorvaTrayRows;
    for (int i = 0; i < count; i++) {
      // The text is copied and the row pointed at the copy, so the owner may free its strings
      // after the call; a label is cut at 63 bytes.
      copy_cut(t->labels[i], sizeof t->labels[i], rows[i].label);
      t->rows[i] = CorvaTrayRow{rows[i].id, t->labels[i], rows[i].disabled};
    }
    t->nrows = count;
    // Rows are not compared with the old ones, so each call marks the menu changed, even with
    // equal content.
    t->menu_changed = true;
    if (t->menu_queued) return;
    t->menu_queued = true;
  }
  g_main_context_invoke(t->ctx, menu_on_bus, t);
}

int32_t corva_tray_poll(CorvaTray* t) {
  if (!t) return 0;
  std::lock_guard<std::mutex> hold(t->lock);
  // Never blocks for an event. As 0 is not queued, an owner can call this until it returns 0 to
  // empty the queue.
  if (t->ev_read == t->ev_write) return 0;
  const int32_t ev = t->events[t->ev_read];
  t->ev_read = (t->ev_read + 1) % 32;
  return ev;
}

// Points into the record, so it is valid until `corva_tray_destroy`.
const char* corva__tray_bus_name(const CorvaTray* t) { return t ? t->bus_name : ""; }

// Includes the drawing done in `corva_tray_create`, so a new tray already reports 1.
int corva__tray_syncs(const CorvaTray* t) { return t ? t->syncs.load() : 0; }
