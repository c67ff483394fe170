// corva_rig_codec: encodes a rig document as compact JSON and decodes rig files back, keeping
// members it does not understand verbatim. Any thread; one call works on one document. The only
// memory it takes is the growable buffers of kept texts, handed to the document it fills.
#include "corva_rig_codec.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Encoder
// [SECTION] Decoder: notes, kept texts, member sorting
// [SECTION] Decoder: values
// [SECTION] Decoder: the document's parts
// [SECTION] Decoder: the whole text

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

// The encoder writes doc->version, not this constant, which only words the read-only message. The
// decoder's test for a newer version compares with a literal 2, so the two have to move together.
constexpr int32_t kVersionWritten = 1;
// The first size of a kept buffer, doubled from there: a text of 700 bytes needs 701 with its
// terminator and so takes 256, 512, then 1024.
constexpr int kKeptStartBytes = 256;
constexpr int kParseMessageBytes = 96;
constexpr int kNoteBytes = 512;
constexpr int kMessageBytes = 1024;
constexpr char kRootLabel[] = "the rig";

// Needs lo <= hi. A NaN fails both comparisons and comes back unchanged, so float callers have to
// deal with it themselves.
template <typename T>
T clamp_to(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Encoder
// ---------------------------------------------------------------------------------------------

void put_key(CjOut* o, const char* name) {
  // The name goes out without escaping, so it has to be a plain literal with no quote, backslash
  // or control character in it.
  cj_putc(o, '"');
  cj_puts(o, name);
  cj_puts(o, "\":");
}

// A member after the first of its object: comma, quoted name, colon.
void put_next_key(CjOut* o, const char* name) {
  cj_putc(o, ',');
  put_key(o, name);
}

// `first` leaves out the leading comma, which is right only for the member that opens an object.
void put_text(CjOut* o, const char* name, const char* text, int capacity, bool first = false) {
  if (first)
    put_key(o, name);
  else
    put_next_key(o, name);
  cj_put_str(o, text, (uint64_t)capacity);
}

// JSON has no spelling for NaN or infinity, and one such number would make the whole file
// unparsable. A gain falls back to unity here and a time to 0.
void put_gain(CjOut* o, float gain) { cj_put_f32(o, std::isfinite(gain) ? gain : 1.0f); }
void put_time(CjOut* o, double t) { cj_put_f64(o, std::isfinite(t) ? t : 0.0); }

// Kept member texts go back after a comma, exactly as they were read.
void put_kept(CjOut* o, const char* kept) {
  // Returning early matters: a comma with nothing after it would break the JSON. Because the comma
  // is unconditional otherwise, callers must already have written at least one member or item.
  if (!kept || !kept[0]) return;
  cj_putc(o, ',');
  cj_puts(o, kept);
}

void put_device(CjOut* o, const CorvaRigDoc* doc) {
  cj_putc(o, '{');
  put_text(o, "api", doc->api, sizeof doc->api, true);
  put_text(o, "name", doc->name, sizeof doc->name);
  put_next_key(o, "channels");
  cj_put_i64(o, doc->channels);
  // The list has one entry per channel, and is stretched to reach the last name set beyond the
  // channel count. With 2 channels and a name at index 4 it gets 5 entries, indexes 2 and 3 going
  // out as empty strings if unnamed, so that positions still match inputs.
  int names = clamp_to(doc->channels, 0, kCorvaRigStrips);
  for (int i = kCorvaRigStrips - 1; i >= names; i--)
    if (doc->channelNames[i][0]) {
      names = i + 1;
      break;
    }
  put_next_key(o, "channelNames");
  cj_putc(o, '[');
  for (int i = 0; i < names; i++) {
    if (i) cj_putc(o, ',');
    cj_put_str(o, doc->channelNames[i], sizeof doc->channelNames[i]);
  }
  cj_putc(o, ']');
  put_kept(o, doc->device_extras);
  cj_putc(o, '}');
}

void put_app_scenes(CjOut* o, const CorvaRigDoc* doc) {
  const int count = clamp_to(doc->app_scene_count, 0, kCorvaRigAppScenes);
  // With no entries the member is left out altogether rather than written as an empty object.
  if (count == 0) return;
  put_next_key(o, "appScenes");
  cj_putc(o, '{');
  for (int i = 0; i < count; i++) {
    const CorvaRigAppScene& slot = doc->app_scenes[i];
    if (i) cj_putc(o, ',');
    cj_put_str(o, slot.app, sizeof slot.app);
    cj_putc(o, ':');
    cj_putc(o, '{');
    put_key(o, "scene");
    cj_put_i64(o, slot.scene);
    put_next_key(o, "at");
    put_time(o, slot.at);
    cj_putc(o, '}');
  }
  cj_putc(o, '}');
}

// A strip's channel number is its position in the scene, so strips have no number of their own to
// keep in step. The decoder goes by this number and not by the place in the array.
void put_strip(CjOut* o, const CorvaRigStrip& strip, int index) {
  cj_putc(o, '{');
  put_text(o, "id", strip.id, sizeof strip.id, true);
  put_next_key(o, "kind");
  cj_puts(o, "{\"input\":{\"channel\":");
  cj_put_i64(o, index);
  cj_puts(o, "}}");
  put_text(o, "label", strip.label, sizeof strip.label);
  put_next_key(o, "gain");
  put_gain(o, strip.gain);
  put_next_key(o, "pan");
  cj_put_f32(o, std::isfinite(strip.pan) ? strip.pan : 0.0f);
  put_next_key(o, "muted");
  cj_put_bool(o, strip.muted != 0);
  put_next_key(o, "link");
  cj_put_bool(o, strip.link != 0);
  put_kept(o, strip.extras);
  cj_putc(o, '}');
}

void put_scene(CjOut* o, const CorvaRigScene& scene) {
  cj_putc(o, '{');
  put_text(o, "id", scene.id, sizeof scene.id, true);
  put_text(o, "name", scene.name, sizeof scene.name);
  put_text(o, "glyph", scene.glyph, sizeof scene.glyph);
  // Written only when the field is exactly 1; otherwise the member is absent rather than false.
  if (scene.fresh == 1) {
    put_next_key(o, "fresh");
    cj_put_bool(o, true);
  }
  put_next_key(o, "masterGain");
  put_gain(o, scene.masterGain);
  put_next_key(o, "updatedAt");
  put_time(o, scene.updatedAt);
  put_text(o, "author", scene.author, sizeof scene.author);
  put_next_key(o, "channels");
  cj_putc(o, '[');
  const int strips = clamp_to(scene.strip_count, 0, kCorvaRigStrips);
  for (int j = 0; j < strips; j++) {
    if (j) cj_putc(o, ',');
    put_strip(o, scene.strips[j], j);
  }
  // Entries the decoder could not take as strips follow the strips, whatever place they had in the
  // file. put_kept does not fit here, since a scene without strips must not start its array with a
  // comma.
  if (scene.extra_channels && scene.extra_channels[0]) {
    if (strips) cj_putc(o, ',');
    cj_puts(o, scene.extra_channels);
  }
  cj_putc(o, ']');
  put_kept(o, scene.extras);
  cj_putc(o, '}');
}

void put_writer(CjOut* o, const CorvaRigWriter& w) {
  cj_putc(o, '{');
  put_text(o, "app", w.app, sizeof w.app, true);
  put_text(o, "platform", w.platform, sizeof w.platform);
  put_text(o, "version", w.version, sizeof w.version);
  put_text(o, "instance", w.instance, sizeof w.instance);
  put_next_key(o, "at");
  put_time(o, w.at);
  cj_putc(o, '}');
}

}  // namespace

// Writes the known members in a fixed order and the kept ones last in each object. A null document
// writes nothing, and the return value is whatever cj_out_finish reports for the buffer.
uint64_t corva_rig_encode(const CorvaRigDoc* doc, char* out, uint64_t size) {
  CjOut o;
  cj_out_init(&o, out, size);
  if (!doc) return cj_out_finish(&o);
  cj_putc(&o, '{');
  put_key(&o, "format");
  cj_put_str(&o, kCorvaRigFormatName, sizeof kCorvaRigFormatName);
  put_next_key(&o, "version");
  cj_put_i64(&o, doc->version);
  put_next_key(&o, "rev");
  cj_put_i64(&o, doc->rev);
  put_text(&o, "key", doc->key, sizeof doc->key);
  put_next_key(&o, "device");
  put_device(&o, doc);
  put_next_key(&o, "activeScene");
  cj_put_i64(&o, doc->activeScene);
  put_app_scenes(&o, doc);
  put_next_key(&o, "scenes");
  cj_putc(&o, '[');
  for (int i = 0; i < kCorvaRigScenes; i++) {
    if (i) cj_putc(&o, ',');
    put_scene(&o, doc->scenes[i]);
  }
  // The fixed scenes always come first, so the comma put_kept adds is always due, and scenes
  // beyond them return to the positions they were read from.
  put_kept(&o, doc->extra_scenes);
  cj_putc(&o, ']');
  put_next_key(&o, "writer");
  put_writer(&o, doc->writer);
  put_kept(&o, doc->extras);
  cj_putc(&o, '}');
  return cj_out_finish(&o);
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoder: notes, kept texts, member sorting
// ---------------------------------------------------------------------------------------------

struct Decoder {
  // What one decode gathers on its way. Neither flag stops the reading; corva_rig_decode looks at
  // them at the end to choose its result, with running out of memory taking precedence over a
  // note.
  bool noted = false;
  bool out_of_memory = false;
  char first_note[kNoteBytes] = {};
};

__attribute__((format(printf, 2, 3))) void note(Decoder* d, const char* fmt, ...) {
  // Only the first problem is worded, cut to fit the buffer. Later calls change nothing, so the
  // order in which the parts are read decides which problem the user sees.
  if (d->noted) return;
  d->noted = true;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(d->first_note, sizeof d->first_note, fmt, ap);
  va_end(ap);
}

// A growable text of JSON items joined by commas. Whatever it holds is freed with it unless
// taken by the document.
struct Kept {
  // The decoder must outlive this object, because a failed allocation is reported through its
  // flag.
  Decoder* d;
  char* text = nullptr;
  size_t len = 0;
  size_t cap = 0;

  explicit Kept(Decoder* dec) : d(dec) {}
  // A copy would share the buffer and both destructors would free it.
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() { free(text); }

  bool room(size_t more) {
    // `more` leaves out the terminator, which the extra 1 covers; add relies on this for the zero
    // it writes after each piece.
    if (len + more + 1 <= cap) return true;
    size_t want = cap ? cap : (size_t)kKeptStartBytes;
    while (want < len + more + 1) want *= 2;
    // The result goes into its own variable because a failed realloc leaves the old block
    // allocated. text still points to it, and the destructor frees it.
    char* grown = (char*)realloc(text, want);
    if (!grown) {
      d->out_of_memory = true;
      return false;
    }
    text = grown;
    cap = want;
    return true;
  }
  // Does no checking: append must have reserved the space for all its pieces with room first.
  void add(const char* bytes, size_t n) {
    memcpy(text + len, bytes, n);
    len += n;
    text[len] = '\0';
  }
  // One item: a value, or a member (its key as written, a colon and its value).
  void append(const CjValue* key, CjValue value) {
    // Once any buffer of this decode has failed to grow, the decode ends as out of memory, so
    // further texts are not worth collecting.
    if (d->out_of_memory) return;
    // Counts the joining comma, the key with its colon, and the value. A second item with a key
    // text of 5 bytes and a value of 3 needs 1 + 6 + 3 = 10 bytes.
    const size_t need = (len ? 1 : 0) + (key ? (size_t)key->len + 1 : 0) + (size_t)value.len;
    if (!room(need)) return;
    if (len) add(",", 1);
    if (key) {
      add(key->ptr, (size_t)key->len);
      add(":", 1);
    }
    add(value.ptr, (size_t)value.len);
  }
  // Hands the text over (null when nothing was kept).
  char* take() {
    // The receiver now owns the buffer and has to free it. Clearing the fields keeps the
    // destructor from freeing it too, and leaves this object empty and ready for use again.
    char* t = text;
    text = nullptr;
    len = cap = 0;
    return t;
  }
};

// The members of one object sorted into its known names: the first of each kept, a repeat noted
// and ignored, every other member appended to kept (or dropped when kept is null).
template <int N>
struct Members {
  // An entry of value means something only where has is set; otherwise it is a zeroed value.
  // `others` records that unknown members were seen even when there is nowhere to keep them.
  CjValue value[N] = {};
  bool has[N] = {};
  bool others = false;
};

// N comes from the name table, and results are found by the position of a name in it. Values are
// not checked here: a known name with a value of the wrong type still counts as present, so its
// readers have to test the type.
template <int N>
Members<N> sort_members(Decoder* d, CjValue object, const char* const (&names)[N], const char* label,
                        Kept* kept) {
  Members<N> m;
  CjWalk w;
  cj_iter(&w, object);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v)) {
    int found = -1;
    for (int i = 0; i < N && found < 0; i++)
      if (cj_str_is(names[i], k)) found = i;
    if (found < 0) {
      m.others = true;
      if (kept) kept->append(&k, v);
    } else if (m.has[found]) {
      note(d, "%s: \"%s\" appears twice (the first kept)", label, names[found]);
    } else {
      m.has[found] = true;
      m.value[found] = v;
    }
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoder: values
// ---------------------------------------------------------------------------------------------

// A string member into a field of that capacity; any other type leaves the field as it was.
void read_text(Decoder* d, CjValue v, char* field, int capacity, const char* label, const char* word) {
  if (v.type != CJ_STRING) {
    note(d, "%s: %s is not a string", label, word);
    return;
  }
  // A cut or repaired text is still stored, with a note. One byte of the capacity goes to the
  // terminator, hence the capacity - 1 in the message.
  uint32_t flags = 0;
  cj_str(field, capacity, &flags, v);
  if (flags & CJ_STR_CUT) note(d, "%s: %s is longer than %d bytes (cut)", label, word, capacity - 1);
  if (flags & CJ_STR_REPLACED) note(d, "%s: %s had invalid text (replaced)", label, word);
}

// An id: a non-empty string of valid text that fits, else a new UUID.
void read_id(Decoder* d, CjValue v, bool present, char* id, const char* label) {
  // A missing id gets a new one without a note, so a file that merely lacks ids is not reported as
  // repaired.
  if (!present) {
    corva_rig_uuid_v4(id);
    return;
  }
  uint32_t flags = 0;
  const int32_t n = v.type == CJ_STRING ? cj_str(id, 37, &flags, v) : 0;
  // Any flag means the stored id differs from the one in the file. A cut id could match another
  // one, so it is replaced instead of kept shortened.
  if (v.type != CJ_STRING || n == 0 || flags != 0) {
    note(d, "%s: id is not a usable UUID (a new one minted)", label);
    corva_rig_uuid_v4(id);
  }
}

// Both bounds are inclusive, and *out is written only on success. A caller may therefore reuse one
// variable for several members as long as it reads it only after true.
bool read_int(Decoder* d, CjValue v, int64_t lo, int64_t hi, int64_t* out, const char* label,
              const char* word) {
  int64_t x = 0;
  if (!cj_int(&x, v) || x < lo || x > hi) {
    note(d, "%s: %s is not an integer in %lld..%lld", label, word, (long long)lo, (long long)hi);
    return false;
  }
  *out = x;
  return true;
}

// A number as a double; anything else, or one beyond the double range, leaves *out as it was.
void read_number(Decoder* d, CjValue v, double* out, const char* label, const char* word) {
  double x = 0;
  if (v.type != CJ_NUMBER || !cj_f64(&x, v)) {
    note(d, "%s: %s is not a number", label, word);
    return;
  }
  *out = x;
}

// A single-precision number clamped into lo..hi with a note; a number too large for a float
// counts as out of range on its side.
void read_ranged(Decoder* d, CjValue v, float lo, float hi, float* out, const char* label, const char* word) {
  if (v.type != CJ_NUMBER) {
    note(d, "%s: %s is not a number", label, word);
    return;
  }
  float x = 0;
  // The value is known to be a number here, so a failed conversion is taken as too large and its
  // sign is read from the first character. A gain of -1e60 becomes minus infinity and is then
  // clamped to 0; 1e60 ends at the upper limit.
  if (!cj_f32(&x, v)) x = v.len > 0 && v.ptr[0] == '-' ? -INFINITY : INFINITY;
  if (x < lo || x > hi) {
    note(d, "%s: %s is out of range (clamped)", label, word);
    x = clamp_to(x, lo, hi);
  }
  *out = x;
}

void read_bool(Decoder* d, CjValue v, uint8_t* out, const char* label, const char* word) {
  // Stores only 0 or 1, which put_scene depends on when it compares fresh with 1.
  bool b = false;
  if (!cj_bool(&b, v)) {
    note(d, "%s: %s is not true / false", label, word);
    return;
  }
  *out = b ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoder: the document's parts
// ---------------------------------------------------------------------------------------------

constexpr const char* kRootNames[] = {"format", "version", "rev",    "key",   "device",
                                      "activeScene", "appScenes", "scenes", "writer"};
// These enumerators index what sort_members returns, so each enum must list its entries in exactly
// the order of the name table above it. A name added to one and not the other shifts the members
// after it without any compile error.
enum { R_FORMAT, R_VERSION, R_REV, R_KEY, R_DEVICE, R_ACTIVE, R_APPS, R_SCENES, R_WRITER };

constexpr const char* kDeviceNames[] = {"api", "name", "channels", "channelNames"};
enum { D_API, D_NAME, D_CHANNELS, D_CHANNEL_NAMES };

constexpr const char* kAppNames[] = {"scene", "at"};
enum { A_SCENE, A_AT };

constexpr const char* kSceneNames[] = {"id", "name", "glyph", "fresh", "masterGain", "updatedAt", "author",
                                       "channels"};
enum { S_ID, S_NAME, S_GLYPH, S_FRESH, S_GAIN, S_UPDATED, S_AUTHOR, S_CHANNELS };

constexpr const char* kStripNames[] = {"id", "kind", "label", "gain", "pan", "muted", "link"};
enum { C_ID, C_KIND, C_LABEL, C_GAIN, C_PAN, C_MUTED, C_LINK };

constexpr const char* kWriterNames[] = {"app", "platform", "version", "instance", "at"};
enum { W_APP, W_PLATFORM, W_VERSION, W_INSTANCE, W_AT };

// A strip as a channel entry starts it, and as a missing input is filled: unity, centred, the
// first two inputs sounding, unlinked.
void reset_strip(CorvaRigStrip* strip, int index) {
  // The kept text has to go before the memset wipes its pointer, or it would leak. The strip must
  // thus hold null or an owned text on entry. The id is left empty, so the caller must set one.
  free(strip->extras);
  memset(strip, 0, sizeof *strip);
  strip->gain = 1.0f;
  strip->muted = index >= 2;
}

// Returns whether `channels` was given.
bool read_device(Decoder* d, CjValue device, CorvaRigDoc* doc) {
  if (device.type != CJ_OBJECT) {
    note(d, "device is not an object");
    return false;
  }
  Kept kept(d);
  const auto m = sort_members(d, device, kDeviceNames, "device", &kept);
  if (m.has[D_API]) read_text(d, m.value[D_API], doc->api, sizeof doc->api, "device", "api");
  if (m.has[D_NAME]) read_text(d, m.value[D_NAME], doc->name, sizeof doc->name, "device", "name");
  // Stays false for a missing, non-integer or out-of-range count, and the caller then derives the
  // count from the scenes.
  bool supplied = false;
  int64_t channels = 0;
  if (m.has[D_CHANNELS] && read_int(d, m.value[D_CHANNELS], 1, kCorvaRigStrips, &channels, "device", "channels")) {
    doc->channels = (int32_t)channels;
    supplied = true;
  }
  if (m.has[D_CHANNEL_NAMES]) {
    const CjValue names = m.value[D_CHANNEL_NAMES];
    if (names.type != CJ_ARRAY) {
      note(d, "device: channelNames is not an array");
    } else {
      CjWalk w;
      cj_iter(&w, names);
      CjValue v;
      for (int i = 0; cj_next_item(&w, &v); i++) {
        // The check comes before the read, since this index would be one past the end of
        // channelNames.
        if (i == kCorvaRigStrips) {
          note(d, "device: more than %d channelNames (the rest dropped)", kCorvaRigStrips);
          break;
        }
        char label[40];
        snprintf(label, sizeof label, "device channelNames[%d]", i);
        read_text(d, v, doc->channelNames[i], sizeof doc->channelNames[i], label, "the name");
      }
    }
  }
  // Members of the device object that are not known here go back into it on the next encode.
  doc->device_extras = kept.take();
  return supplied;
}

void read_app_scenes(Decoder* d, CjValue apps, CorvaRigDoc* doc) {
  if (apps.type != CJ_OBJECT) {
    note(d, "appScenes is not an object");
    return;
  }
  bool over = false;
  CjWalk w;
  cj_iter(&w, apps);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v)) {
    // Starting from zeros means an entry without a usable time counts as the oldest, and one
    // without a usable scene points to the first.
    CorvaRigAppScene entry{};
    uint32_t flags = 0;
    cj_str(entry.app, sizeof entry.app, &flags, k);
    char label[80];
    snprintf(label, sizeof label, "appScenes \"%s\"", entry.app);
    if (flags & CJ_STR_CUT) note(d, "%s: the app name is longer than %d bytes (cut)", label, (int)sizeof entry.app - 1);
    if (flags & CJ_STR_REPLACED) note(d, "%s: the app name had invalid text (replaced)", label);
    if (v.type != CJ_OBJECT) {
      note(d, "%s is not an object (dropped)", label);
      continue;
    }
    // No buffer is passed, as an entry has no place to hold unknown members; `others` lets the
    // loss be noted.
    const auto m = sort_members(d, v, kAppNames, label, nullptr);
    if (m.others) note(d, "%s: members other than scene / at (dropped)", label);
    int64_t scene = 0;
    if (m.has[A_SCENE] && read_int(d, m.value[A_SCENE], 0, kCorvaRigScenes - 1, &scene, label, "scene"))
      entry.scene = (int32_t)scene;
    if (m.has[A_AT]) read_number(d, m.value[A_AT], &entry.at, label, "at");

    if (doc->app_scene_count < kCorvaRigAppScenes) {
      doc->app_scenes[doc->app_scene_count++] = entry;
      continue;
    }
    over = true;
    // The table is full, so the oldest entry gives way, but only to one strictly newer. If it held
    // three entries with times 50, 20 and 90, one at 30 would push out the 20 and leave 50, 90,
    // 30, while one at 20 or less would itself be dropped. Among equal times the earlier position
    // counts as oldest.
    int oldest = 0;
    for (int i = 1; i < kCorvaRigAppScenes; i++)
      if (doc->app_scenes[i].at < doc->app_scenes[oldest].at) oldest = i;
    if (!(entry.at > doc->app_scenes[oldest].at)) continue;
    // Closes the gap so that the newcomer goes last and the others keep their order. The ranges
    // overlap, hence memmove; when the oldest is already last, the size is 0.
    memmove(&doc->app_scenes[oldest], &doc->app_scenes[oldest + 1],
            sizeof entry * (size_t)(kCorvaRigAppScenes - 1 - oldest));
    doc->app_scenes[kCorvaRigAppScenes - 1] = entry;
  }
  if (over) note(d, "appScenes has more than %d members (the oldest dropped)", kCorvaRigAppScenes);
}

// One entry of a scene's channels array: taken as strip input, or kept verbatim in the scene's
// extra channels. taken marks the strips this scene already filled.
void read_channel(Decoder* d, CjValue entry, int scene_no, int entry_no, CorvaRigScene* scene, bool* taken,
                  Kept* extra_channels) {
  if (entry.type != CJ_OBJECT) {
    extra_channels->append(nullptr, entry);
    note(d, "scene %d: channel entry %d is not an object (kept verbatim)", scene_no, entry_no);
    return;
  }
  CjValue kind{}, input{}, channel{};
  // A kind with several members is ambiguous and could not be rebuilt by put_strip, which writes
  // the input member alone. Such an entry is kept whole instead.
  if (!find_member("kind", &kind, entry) || kind.type != CJ_OBJECT || cj_count(kind) != 1) {
    extra_channels->append(nullptr, entry);
    note(d, "scene %d: channel entry %d has no single-member kind (kept verbatim)", scene_no, entry_no);
    return;
  }
  if (!find_member("input", &input, kind)) {
    // No note here: an unfamiliar kind is not damage, and a file holding one can still decode
    // without being reported as repaired.
    extra_channels->append(nullptr, entry);  // a kind this version does not handle
    return;
  }
  int64_t ch = -1;
  if (input.type != CJ_OBJECT || cj_count(input) != 1 || !find_member("channel", &channel, input) ||
      !cj_int(&ch, channel) || ch < 0) {
    extra_channels->append(nullptr, entry);
    note(d, "scene %d: channel entry %d is an input with no usable channel (kept verbatim)", scene_no, entry_no);
    return;
  }
  // Tested on the 64-bit value, before the narrowing to int below, so that a huge channel cannot
  // wrap round into a valid index.
  if (ch >= kCorvaRigStrips) {
    extra_channels->append(nullptr, entry);
    // Printed unsigned so that the largest channel a file can name still counts up by one.
    note(d, "scene %d: input %llu is past the %d a rig holds (kept verbatim)", scene_no,
         (unsigned long long)ch + 1, kCorvaRigStrips);
    return;
  }
  const int j = (int)ch;
  // Unlike the entries kept above, a repeat is dropped for good. Kept, it would be written back
  // beside the strip and be a duplicate again on the next read.
  if (taken[j]) {
    note(d, "scene %d: input %d appears twice (the first kept)", scene_no, j + 1);
    return;
  }
  // Set before the fields are read: a strip with bad values still counts as given and keeps the
  // defaults for those values, and is not filled in as missing.
  taken[j] = true;
  CorvaRigStrip* strip = &scene->strips[j];
  reset_strip(strip, j);
  char label[40];
  snprintf(label, sizeof label, "scene %d input %d", scene_no, j + 1);
  Kept extras(d);
  // "kind" is in the name table although its value is not used again here. Otherwise it would land
  // in the extras and be written twice, once by put_strip and once from the kept text.
  const auto m = sort_members(d, entry, kStripNames, label, &extras);
  read_id(d, m.value[C_ID], m.has[C_ID], strip->id, label);
  if (m.has[C_LABEL]) read_text(d, m.value[C_LABEL], strip->label, sizeof strip->label, label, "label");
  if (m.has[C_GAIN]) read_ranged(d, m.value[C_GAIN], 0.0f, kCorvaRigMaxGain, &strip->gain, label, "gain");
  if (m.has[C_PAN]) read_ranged(d, m.value[C_PAN], -1.0f, 1.0f, &strip->pan, label, "pan");
  if (m.has[C_MUTED]) read_bool(d, m.value[C_MUTED], &strip->muted, label, "muted");
  if (m.has[C_LINK]) read_bool(d, m.value[C_LINK], &strip->link, label, "link");
  strip->extras = extras.take();
}

void read_scene(Decoder* d, CjValue v, int index, CorvaRigScene* scene) {
  const int scene_no = index + 1;
  char label[32];
  snprintf(label, sizeof label, "scene %d", scene_no);
  // The reset comes first because every reader below leaves its field alone on a missing or
  // unusable value, so what stands here is what the scene falls back to.
  corva_rig_scene_reset(scene, index);  // its extras are already gone: the document was reset
  Kept extras(d), extra_channels(d);
  const auto m = sort_members(d, v, kSceneNames, label, &extras);
  read_id(d, m.value[S_ID], m.has[S_ID], scene->id, label);
  if (m.has[S_NAME]) read_text(d, m.value[S_NAME], scene->name, sizeof scene->name, label, "name");
  if (m.has[S_GLYPH]) read_text(d, m.value[S_GLYPH], scene->glyph, sizeof scene->glyph, label, "glyph");
  if (m.has[S_FRESH]) read_bool(d, m.value[S_FRESH], &scene->fresh, label, "fresh");
  if (m.has[S_GAIN])
    read_ranged(d, m.value[S_GAIN], 0.0f, kCorvaRigMaxGain, &scene->masterGain, label, "masterGain");
  if (m.has[S_UPDATED]) read_number(d, m.value[S_UPDATED], &scene->updatedAt, label, "updatedAt");
  if (m.has[S_AUTHOR]) read_text(d, m.value[S_AUTHOR], scene->author, sizeof scene->author, label, "author");
  if (m.has[S_CHANNELS]) {
    const CjValue channels = m.value[S_CHANNELS];
    if (channels.type != CJ_ARRAY) {
      note(d, "%s: channels is not an array", label);
    } else {
      bool taken[kCorvaRigStrips] = {};
      CjWalk w;
      cj_iter(&w, channels);
      CjValue entry;
      for (int e = 0; cj_next_item(&w, &entry); e++) read_channel(d, entry, scene_no, e, scene, taken, &extra_channels);
      // A scene's strips must run without gaps, since the encoder numbers them by position. The
      // count reaches the highest input given: entries for channels 0 and 3 give 4 strips, with 1
      // and 2 filled by defaults, of which 1 sounds and 2 is muted. An array with no usable input
      // gives 0 strips.
      int count = 0;
      for (int j = 0; j < kCorvaRigStrips; j++)
        if (taken[j]) count = j + 1;
      for (int j = 0; j < count; j++) {
        if (taken[j]) continue;
        reset_strip(&scene->strips[j], j);
        corva_rig_uuid_v4(scene->strips[j].id);
        note(d, "%s: input %d is missing (defaults)", label, j + 1);
      }
      scene->strip_count = count;
    }
  }
  scene->extras = extras.take();
  scene->extra_channels = extra_channels.take();
}

// Returns how many of the four scenes were read as objects (read[i] says which).
int read_scenes(Decoder* d, CjValue scenes, CorvaRigDoc* doc, bool* read, int* entries) {
  *entries = 0;
  // Array position decides which scene an item becomes. Items past the fixed scenes are kept as
  // text whatever their type.
  Kept extra(d);
  CjWalk w;
  cj_iter(&w, scenes);
  CjValue v;
  int n = 0;
  for (int i = 0; cj_next_item(&w, &v); i++) {
    if (i >= kCorvaRigScenes) {
      extra.append(nullptr, v);
      continue;
    }
    (*entries)++;
    // The item still counts as an entry but leaves read[i] false, so default_scenes fills that
    // scene later while the others keep their places.
    if (v.type != CJ_OBJECT) {
      note(d, "scene %d is not an object (defaults)", i + 1);
      continue;
    }
    read_scene(d, v, i, &doc->scenes[i]);
    read[i] = true;
    n++;
  }
  doc->extra_scenes = extra.take();
  return n;
}

void read_writer(Decoder* d, CjValue v, CorvaRigWriter* writer) {
  if (v.type != CJ_OBJECT) {
    note(d, "writer is not an object");
    return;
  }
  const char* label = "writer";
  // Unknown members of the writer are dropped without a note, unlike those of an appScenes entry.
  const auto m = sort_members(d, v, kWriterNames, label, nullptr);
  if (m.has[W_APP]) read_text(d, m.value[W_APP], writer->app, sizeof writer->app, label, "app");
  if (m.has[W_PLATFORM])
    read_text(d, m.value[W_PLATFORM], writer->platform, sizeof writer->platform, label, "platform");
  if (m.has[W_VERSION]) read_text(d, m.value[W_VERSION], writer->version, sizeof writer->version, label, "version");
  if (m.has[W_INSTANCE])
    read_text(d, m.value[W_INSTANCE], writer->instance, sizeof writer->instance, label, "instance");
  if (m.has[W_AT]) read_number(d, m.value[W_AT], &writer->at, label, "at");
}

// A device without api or name takes them from a key of the form "api:name"; a file without a
// key gets one built from api and name. A known api may hold a colon itself: the name is then
// what follows "api:" in the key, so a key built from that api and an empty name reads back
// to the same empty name.
void fill_device_from_key(CorvaRigDoc* doc, bool device_read, bool key_present) {
  // Example: with the key "alsa:hw:0" and no device, the first colon gives the api "alsa" and the
  // name "hw:0". With a known api "a:b" and the key "a:b:mic", cutting at the first colon would
  // give "b:mic"; matching the whole api gives "mic".
  const char* colon = strchr(doc->key, ':');
  if ((!device_read || !doc->api[0] || !doc->name[0]) && colon) {
    const size_t head = (size_t)(colon - doc->key);
    // An api part too long for the field leaves it empty instead of storing a shortened one that
    // would no longer match the key.
    if (!doc->api[0] && head < sizeof doc->api) {
      memcpy(doc->api, doc->key, head);
      doc->api[head] = '\0';
    }
    const size_t api_len = strlen(doc->api);
    const char* name = colon + 1;
    if (api_len && strncmp(doc->key, doc->api, api_len) == 0 && doc->key[api_len] == ':')
      name = doc->key + api_len + 1;
    if (!doc->name[0]) corva_rig_utf8_copy(doc->name, sizeof doc->name, name);
  }
  if (!key_present && doc->api[0]) corva_rig_device_key(doc->api, doc->name, doc->key, sizeof doc->key);
}

// The scenes the file did not give become what a first fill for this device would make.
bool default_scenes(CorvaRigDoc* doc, const bool* read) {
  // Returns false only when the temporary document cannot be allocated. The document's key, api,
  // name and channel count must be settled before this call, because the new scenes are made from
  // them.
  bool any = false;
  for (int i = 0; i < kCorvaRigScenes; i++) any = any || !read[i];
  if (!any) return true;
  CorvaRigDoc* fresh = corva_rig_doc_new();
  if (!fresh) return false;
  corva_rig_doc_init(fresh, doc->key, doc->api, doc->name, doc->channels, nullptr, 0.0, "");
  for (int i = 0; i < kCorvaRigScenes; i++)
    if (!read[i]) doc->scenes[i] = fresh->scenes[i];  // a first fill keeps no texts: nothing is shared
  corva_rig_doc_free(fresh);
  return true;
}

void put_message(char* msg, int32_t msg_size, const char* text) {
  if (msg && msg_size > 0) corva_rig_utf8_copy(msg, msg_size, text);
}

__attribute__((format(printf, 3, 4))) void put_message_fmt(char* msg, int32_t msg_size, const char* fmt, ...) {
  // Formats into a local buffer large enough for a whole first note with the version text around
  // it; put_message then fits the result to the caller's size.
  char text[kMessageBytes];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  put_message(msg, msg_size, text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoder: the whole text
// ---------------------------------------------------------------------------------------------

int corva_rig_decode(const char* text, uint64_t len, CorvaRigDoc* doc, char* msg, int32_t msg_size) {
  // Cleared at once so that a decode with nothing to report leaves an empty message, not the
  // caller's old bytes.
  if (msg && msg_size > 0) msg[0] = '\0';
  if (!doc) {
    put_message(msg, msg_size, "no doc to decode into");
    return CORVA_RIG_NOT_READABLE;
  }
  // Comes before any check of the text, so a document refused below is left reset and does not
  // still show the previous file's content.
  corva_rig_doc_reset(doc);
  if (!text) len = 0;
  if (len > kCorvaRigMaxFileBytes) {
    put_message_fmt(msg, msg_size, "bigger than 1 MB (%llu bytes)", (unsigned long long)len);
    return CORVA_RIG_NOT_READABLE;
  }
  CjValue root{};
  char err[kParseMessageBytes] = {};
  if (!cj_parse(text, len, &root, err, sizeof err)) {
    put_message_fmt(msg, msg_size, "not JSON: %s", err);
    return CORVA_RIG_NOT_READABLE;
  }
  if (root.type != CJ_OBJECT) {
    put_message(msg, msg_size, "not a rig: the JSON is not an object");
    return CORVA_RIG_NOT_A_RIG;
  }
  CjValue format{};
  // The format is settled before any member is stored, which keeps some other program's JSON from
  // being taken as a damaged rig and filled up with defaults.
  if (!find_member("format", &format, root) || !cj_str_is(kCorvaRigFormatName, format)) {
    put_message_fmt(msg, msg_size, "not a rig: \"format\" is not \"%s\"", kCorvaRigFormatName);
    return CORVA_RIG_NOT_A_RIG;
  }

  Decoder d;
  Kept extras(&d);
  const auto m = sort_members(&d, root, kRootNames, kRootLabel, &extras);

  int64_t number = 0;
  // A missing or unusable version leaves the one set by the reset.
  if (m.has[R_VERSION] && read_int(&d, m.value[R_VERSION], 1, INT32_MAX, &number, kRootLabel, "version"))
    doc->version = (int32_t)number;
  if (m.has[R_REV] && read_int(&d, m.value[R_REV], 0, INT64_MAX, &number, kRootLabel, "rev")) doc->rev = number;
  if (m.has[R_KEY]) read_text(&d, m.value[R_KEY], doc->key, sizeof doc->key, kRootLabel, "key");

  bool device_read = false, channels_supplied = false;
  if (m.has[R_DEVICE]) {
    // Kept apart from read_device's result, which tells only whether a channel count was given.
    device_read = m.value[R_DEVICE].type == CJ_OBJECT;
    channels_supplied = read_device(&d, m.value[R_DEVICE], doc);
  }
  // Has to follow both the key and the device, as it fills each from the other, and to come before
  // default_scenes, which uses the outcome.
  fill_device_from_key(doc, device_read, m.has[R_KEY]);

  if (m.has[R_ACTIVE] &&
      read_int(&d, m.value[R_ACTIVE], 0, kCorvaRigScenes - 1, &number, kRootLabel, "activeScene"))
    doc->activeScene = (int32_t)number;
  if (m.has[R_APPS]) read_app_scenes(&d, m.value[R_APPS], doc);

  // Stays all false when there is no usable scenes array, and default_scenes then makes every
  // scene.
  bool read[kCorvaRigScenes] = {};
  int entries = 0;
  if (!m.has[R_SCENES]) {
    note(&d, "no scenes (defaults)");
  } else if (m.value[R_SCENES].type != CJ_ARRAY) {
    note(&d, "scenes is not an array (defaults)");
  } else {
    read_scenes(&d, m.value[R_SCENES], doc, read, &entries);
    // Counts array items, not readable scenes: four items of which one is a number do not lead
    // here, as read_scenes has already noted that one.
    if (entries < kCorvaRigScenes)
      note(&d, "only %d of %d scenes (the rest are defaults)", entries, kCorvaRigScenes);
  }
  if (m.has[R_WRITER]) read_writer(&d, m.value[R_WRITER], &doc->writer);
  doc->extras = extras.take();

  // Without a given count, the widest scene read from the file decides, with at least 1: scenes of
  // 2, 6 and 4 strips give 6 channels. This must come before default_scenes, which sizes its
  // scenes by the count.
  if (!channels_supplied) {
    int most = 1;
    for (int i = 0; i < kCorvaRigScenes; i++)
      if (read[i] && doc->scenes[i].strip_count > most) most = doc->scenes[i].strip_count;
    doc->channels = most;
  }
  if (!default_scenes(doc, read)) d.out_of_memory = true;

  // A newer document is still decoded in full, so it can be shown; the flag and the result below
  // mark it as not to be written.
  doc->read_only = doc->version >= 2;
  // Runs last so that it sees the defaults and derived values too. Its note is worded only if
  // nothing was noted before, but any repair here is enough to change the result.
  if (corva_rig_doc_sanitize(doc)) note(&d, "out-of-range values repaired");

  // Checked before the other results: a kept text may be incomplete, and saving such a document
  // would lose members of the file. The remaining kept texts are released, while the plain fields
  // stay as read.
  if (d.out_of_memory) {
    corva_rig_doc_free_extras(doc);
    put_message(msg, msg_size, "out of memory");
    return CORVA_RIG_NO_MEMORY;
  }
  if (doc->read_only) {
    // The note takes at most 511 bytes, the wording around it 8 and the terminator 1, so 520 of
    // the 528 bytes are used at most.
    char tail[kNoteBytes + 16] = {};
    if (d.noted) snprintf(tail, sizeof tail, " (and: %s)", d.first_note);
    put_message_fmt(msg, msg_size, "version %d is newer than %d - read only%s", doc->version, kVersionWritten,
                    tail);
    return CORVA_RIG_READ_ONLY;
  }
  // Reached only for a version this code can write. A newer file with problems reports read only
  // above, with its first note added to that message.
  if (d.noted) {
    put_message(msg, msg_size, d.first_note);
    return CORVA_RIG_REPAIRED;
  }
  return CORVA_RIG_DECODED;
}
