// corva_annot: per-folder notes in ".annotations" JSON files. Any thread; the one module mutex
// guards the read cache and serialises every edit within the process (between processes an edit is
// a whole-file replacement by rename, without a lock). Owns the 16-entry cache and the texts it
// holds. Names inside a notes file are matched by names_match, not byte for byte.
#include "corva_clock.h"
#include "corva_annot.h"

#include "corva_file_io.h"
#include "corva_json.h"
#include "corva_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and cache
// [SECTION] Names
// [SECTION] Reading
// [SECTION] Writing
// [SECTION] Public calls

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and cache
// ---------------------------------------------------------------------------------------------

constexpr const char* kNotesName = ".annotations";
constexpr int64_t kMaxNotesBytes = 16777216;
constexpr int kCacheSlots = 16;
constexpr uint64_t kRecheckMs = 250;
constexpr const char* kDefaultAuthor = "corvakit";
constexpr int kTimeBytes = 32;

constexpr const char* kMsgNoFolder = "NO FOLDER TO HOLD IT";
constexpr const char* kMsgNotJson = "THE NOTES FILE IS NOT JSON";
constexpr const char* kMsgNoRead = "COULDN'T READ THE NOTES";
constexpr const char* kMsgNoMemory = "OUT OF MEMORY";
constexpr const char* kMsgNoWrite = "COULDN'T WRITE THE NOTES";

struct CacheSlot {
  char folder[kCorvaAnnotPathBytes];
  bool exists;       // the notes file is a regular file
  bool has_files;    // a `files` object was found in text
  int64_t stamp;     // modification time in ns XOR (inode << 20)
  int64_t size;      // -1 when missing
  uint64_t checked;  // monotonic ms + 1 of the last look; 0 = never
  uint64_t used;     // monotonic ms + 1 of the last use
  char* text;
  uint64_t len;
  CjValue files;
};

std::mutex g_lock;
CacheSlot g_cache[kCacheSlots];
std::atomic<long> g_temp_counter{0};

// Never 0, which marks a slot never checked.
uint64_t now_ms() { return (uint64_t)corva_mono_ms() + 1u; }

void drop_text(CacheSlot* s) {
  free(s->text);
  s->text = nullptr;
  s->len = 0;
  s->has_files = false;
  s->files = CjValue{CJ_NONE, nullptr, 0};
}

void reset_slot(CacheSlot* s, const char* folder) {
  drop_text(s);
  corva_text_copy(s->folder, sizeof s->folder, folder);
  s->exists = false;
  s->stamp = 0;
  s->size = -1;
  s->checked = 0;
  s->used = 0;
}

bool notes_path(char* out, size_t cap, const char* folder) {
  const size_t n = strlen(folder);
  const char* sep = (n > 0 && folder[n - 1] == '/') ? "" : "/";
  return corva_text_printf(out, cap, "%s%s%s", folder, sep, kNotesName);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Names
// ---------------------------------------------------------------------------------------------

bool all_ascii(const char* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if ((unsigned char)s[i] >= 0x80) return false;
  return true;
}

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool to_utf16(const char* s, int32_t n, UChar* out, int32_t* len) {
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(out, kCorvaAnnotPathBytes, len, s, n, &err);
  return U_SUCCESS(err) && *len <= kCorvaAnnotPathBytes;  // invalid UTF-8 fails here
}

// Equal ignoring case and canonical composition, by the Unicode library's comparison.
bool unicode_equal(const char* a, int32_t a_len, const char* b, int32_t b_len) {
  UChar ua[kCorvaAnnotPathBytes], ub[kCorvaAnnotPathBytes];
  int32_t la = 0, lb = 0;
  if (!to_utf16(a, a_len, ua, &la) || !to_utf16(b, b_len, ub, &lb)) return false;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t r = unorm_compare(ua, la, ub, lb, U_COMPARE_IGNORE_CASE | U_FOLD_CASE_DEFAULT, &err);
  return U_SUCCESS(err) && r == 0;
}

}  // namespace

bool corva_annot_names_match(const char* a, int32_t a_len, const char* b, int32_t b_len) {
  if (!a || !b || a_len < 0 || b_len < 0) return false;
  if (a_len == b_len && memcmp(a, b, (size_t)a_len) == 0) return true;
  const bool a_plain = all_ascii(a, a_len), b_plain = all_ascii(b, b_len);
  if (a_plain && b_plain) {
    if (a_len != b_len) return false;
    for (int32_t i = 0; i < a_len; ++i)
      if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
  }
  if (a_plain != b_plain) return false;
  // Both hold non-ASCII bytes. A first difference between two ASCII bytes (the end of a name counts
  // as one) can't be bridged by composition or case, so only the rest needs the Unicode library.
  const int32_t n = a_len > b_len ? a_len : b_len;
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a_len ? (unsigned char)a[i] : 0;
    const unsigned char cb = i < b_len ? (unsigned char)b[i] : 0;
    if (fold_ascii((char)ca) == fold_ascii((char)cb)) continue;
    if (ca < 0x80 && cb < 0x80) return false;
    return unicode_equal(a, a_len, b, b_len);
  }
  return true;  // equal but for ASCII letter case
}

namespace {

// The decoded key matches the name.
bool key_matches(CjValue key, const char* name, int32_t name_len) {
  if (key.type != CJ_STRING) return false;
  char decoded[kCorvaAnnotPathBytes];
  const int32_t n = cj_str(decoded, sizeof decoded, nullptr, key);
  return corva_annot_names_match(decoded, n, name, name_len);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading
// ---------------------------------------------------------------------------------------------

enum class ReadResult { Missing, Read, Unreadable, NoMemory };

// Reads the notes file whole into a malloc'd text (terminated), through the kit's bounded reader
// (so a pipe named like the file can't stall the caller). A missing file, or a path part that is
// not a folder, is Missing; a non-regular or oversized file, or a read error, Unreadable.
ReadResult read_notes(const char* path, char** text, uint64_t* len, struct stat* st) {
  *text = nullptr;
  *len = 0;
  std::string body;
  if (!corva_read_file(path, (uint64_t)kMaxNotesBytes, &body, st)) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    return errno == ENOMEM ? ReadResult::NoMemory : ReadResult::Unreadable;
  }
  char* buf = (char*)malloc(body.size() + 1);
  if (!buf) return ReadResult::NoMemory;
  memcpy(buf, body.data(), body.size());
  buf[body.size()] = '\0';
  *text = buf;
  *len = body.size();
  return ReadResult::Read;
}

// The first `files` member of a parsed object that is itself an object.
bool find_files(CjValue root, CjValue* files) {
  if (root.type != CJ_OBJECT) return false;
  CjWalk w;
  cj_iter(&w, root);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v))
    if (cj_str_is("files", k) && v.type == CJ_OBJECT) {
      *files = v;
      return true;
    }
  return false;
}

int64_t stamp_of(const struct stat& st) {
  const int64_t ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  return ns ^ (int64_t)((uint64_t)st.st_ino << 20);
}

// Brings a cache slot up to date with its notes file (rereading only on a change).
void refresh(CacheSlot* s, uint64_t now) {
  char path[kCorvaAnnotPathBytes + 16];
  struct stat st;
  bool exists = false;
  int64_t stamp = 0, size = -1;
  if (notes_path(path, sizeof path, s->folder) && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
    exists = true;
    stamp = stamp_of(st);
    size = (int64_t)st.st_size;
  }
  if (s->checked == 0 || exists != s->exists || stamp != s->stamp || size != s->size) {
    drop_text(s);
    if (exists) {
      char* text = nullptr;
      uint64_t len = 0;
      struct stat rst;
      if (read_notes(path, &text, &len, &rst) == ReadResult::Read) {
        CjValue root;
        s->text = text;
        s->len = len;
        if (cj_parse(text, len, &root, nullptr, 0)) s->has_files = find_files(root, &s->files);
      }
    }
  }
  s->exists = exists;
  s->stamp = stamp;
  s->size = size;
  s->checked = now;
}

// The note of one `files` member's value into out (or a scratch buffer); its length.
int32_t note_of(CjValue v, char* out, int32_t cap) {
  CjValue note{CJ_NONE, nullptr, 0};
  if (v.type == CJ_STRING) {
    note = v;
  } else if (v.type == CJ_OBJECT) {
    CjWalk w;
    cj_iter(&w, v);
    CjValue k, m;
    while (cj_next_member(&w, &k, &m))
      if (m.type == CJ_STRING && cj_str_is("text", k)) {
        note = m;
        break;
      }
  }
  if (note.type != CJ_STRING) return 0;
  if (out && cap > 0) return cj_str(out, cap, nullptr, note);
  char scratch[kCorvaAnnotNoteBytes];
  return cj_str(scratch, sizeof scratch, nullptr, note);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing
// ---------------------------------------------------------------------------------------------

enum class ChangeKind { Set, Remove, Put };

struct Change {
  ChangeKind kind;
  const char* text;    // Set: the note
  const char* author;  // Set: never null
  const char* time;    // Set: the edit time
  const char* raw;     // Put: the entry as JSON text
  uint64_t raw_len;
};

void put_set_entry(CjOut* o, const Change& c, CjValue old) {
  cj_puts(o, "{\"text\": ");
  cj_put_str(o, c.text, UINT64_MAX);
  cj_puts(o, ", \"at\": ");
  cj_put_str(o, c.time, UINT64_MAX);
  cj_puts(o, ", \"by\": ");
  cj_put_str(o, c.author, UINT64_MAX);
  if (old.type == CJ_OBJECT) {
    CjWalk w;
    cj_iter(&w, old);
    CjValue k, v;
    while (cj_next_member(&w, &k, &v)) {
      if (cj_str_is("text", k) || cj_str_is("at", k) || cj_str_is("by", k)) continue;
      cj_puts(o, ", ");
      cj_put(o, k.ptr, k.len);
      cj_puts(o, ": ");
      cj_put(o, v.ptr, v.len);
    }
  }
  cj_putc(o, '}');
}

struct Built {
  bool matched = false;   // a member matched the name
  bool appended = false;  // a new entry was added at the end
  int entries = 0;        // file entries written
  int others = 0;         // other top-level members written
};

// Writes the new notes text for root (CJ_NONE for a missing file); run once to measure (o without
// a buffer) and once to write.
Built build(CjOut* o, CjValue root, const char* name, int32_t name_len, const Change& c) {
  Built b;
  CjValue files{CJ_NONE, nullptr, 0};
  find_files(root, &files);
  cj_puts(o, "{\n  \"annotations\": 1,\n  \"files\": {");
  auto start_entry = [&]() { cj_puts(o, b.entries == 0 ? "\n    " : ",\n    "); };
  auto put_new = [&](CjValue old) {
    start_entry();
    cj_put_str(o, name, (uint64_t)name_len);
    cj_puts(o, ": ");
    if (c.kind == ChangeKind::Set)
      put_set_entry(o, c, old);
    else
      cj_put(o, c.raw, c.raw_len);
    ++b.entries;
  };
  CjWalk w;
  cj_iter(&w, files);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v)) {
    if (key_matches(k, name, name_len)) {
      const bool first = !b.matched;
      b.matched = true;
      if (first && c.kind != ChangeKind::Remove) put_new(v);
      continue;  // further matches, and every match of a removal, are dropped
    }
    start_entry();
    cj_put(o, k.ptr, k.len);
    cj_puts(o, ": ");
    cj_put(o, v.ptr, v.len);
    ++b.entries;
  }
  if (!b.matched && c.kind != ChangeKind::Remove) {
    put_new(CjValue{CJ_NONE, nullptr, 0});
    b.appended = true;
  }
  cj_puts(o, b.entries > 0 ? "\n  }" : "}");
  if (root.type == CJ_OBJECT) {
    cj_iter(&w, root);
    while (cj_next_member(&w, &k, &v)) {
      if (cj_str_is("annotations", k) || cj_str_is("files", k)) continue;
      cj_puts(o, ",\n  ");
      cj_put(o, k.ptr, k.len);
      cj_puts(o, ": ");
      cj_put(o, v.ptr, v.len);
      ++b.others;
    }
  }
  cj_puts(o, "\n}\n");
  return b;
}

// Replaces the notes file with text: a temporary file beside it, flushed to the disk, renamed over
// it. The old file stays whole until the rename.
bool replace_notes(const char* folder, const char* path, const char* text, uint64_t len,
                   const struct stat* old) {
  const size_t n = strlen(folder);
  const char* sep = (n > 0 && folder[n - 1] == '/') ? "" : "/";
  char temp[kCorvaAnnotPathBytes + 64];
  const long count = g_temp_counter.fetch_add(1) + 1;
  if (!corva_text_printf(temp, sizeof temp, "%s%s%s.%lu.%ld.tmp", folder, sep, kNotesName,
                         (unsigned long)getpid(), count))
    return false;
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  bool ok = true;
  if (old) ok = fchmod(fd, old->st_mode & 07777) == 0;
  ok = ok && corva_write_all(fd, text, (size_t)len) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp, path) == 0;
  if (!ok) unlink(temp);
  return ok;
}

// Every cache slot of this folder (by text, or by device and inode) rereads on its next use.
void invalidate(const char* folder) {
  struct stat fst;
  const bool have = stat(folder, &fst) == 0;
  for (CacheSlot& s : g_cache) {
    if (!s.folder[0]) continue;
    bool same = strcmp(s.folder, folder) == 0;
    struct stat sst;
    if (!same && have && stat(s.folder, &sst) == 0)
      same = sst.st_dev == fst.st_dev && sst.st_ino == fst.st_ino;
    if (same) {
      drop_text(&s);
      s.checked = 0;
    }
  }
}

void say(char* msg, int32_t cap, const char* text) {
  if (msg && cap > 0) corva_text_cut(msg, (size_t)cap, text);
}

// Applies one change to the folder's notes file. Caller holds g_lock.
bool edit(const char* folder, const char* name, const Change& c, char* msg, int32_t msg_cap) {
  char path[kCorvaAnnotPathBytes + 16];
  if (!notes_path(path, sizeof path, folder)) {
    say(msg, msg_cap, kMsgNoWrite);
    return false;
  }
  char* old_text = nullptr;
  uint64_t old_len = 0;
  struct stat old_st;
  const ReadResult rr = read_notes(path, &old_text, &old_len, &old_st);
  if (rr == ReadResult::Unreadable) {
    say(msg, msg_cap, kMsgNoRead);
    return false;
  }
  if (rr == ReadResult::NoMemory) {
    say(msg, msg_cap, kMsgNoMemory);
    return false;
  }
  CjValue root{CJ_NONE, nullptr, 0};
  if (rr == ReadResult::Read && (!cj_parse(old_text, old_len, &root, nullptr, 0) || root.type != CJ_OBJECT)) {
    free(old_text);
    say(msg, msg_cap, kMsgNotJson);
    return false;
  }
  const int32_t name_len = (int32_t)strlen(name);
  CjOut measure;
  cj_out_init(&measure, nullptr, 0);
  const Built b = build(&measure, root, name, name_len, c);
  if (!b.matched && !b.appended) {  // removing a note that isn't there
    free(old_text);
    return true;
  }
  bool ok;
  if (b.entries > 0 || b.others > 0) {
    const uint64_t need = measure.len + 1;
    char* buf = (char*)malloc(need);
    if (!buf) {
      free(old_text);
      say(msg, msg_cap, kMsgNoMemory);
      return false;
    }
    CjOut out;
    cj_out_init(&out, buf, need);
    build(&out, root, name, name_len, c);
    const uint64_t len = cj_out_finish(&out);
    ok = len == measure.len &&
         replace_notes(folder, path, buf, len, rr == ReadResult::Read ? &old_st : nullptr);
    free(buf);
  } else {
    ok = unlink(path) == 0 || errno == ENOENT;
  }
  free(old_text);
  invalidate(folder);
  if (!ok) say(msg, msg_cap, kMsgNoWrite);
  return ok;
}

bool same_folder(const char* a, const char* b) {
  if (strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Moves (copy false) or copies a note to a new path.
bool carry(const char* old_path, const char* new_path, bool copy) {
  char of[kCorvaAnnotPathBytes], on[kCorvaAnnotPathBytes];
  char nf[kCorvaAnnotPathBytes], nn[kCorvaAnnotPathBytes];
  if (!corva_annot_where(old_path, of, sizeof of, on, sizeof on)) return false;
  if (!corva_annot_where(new_path, nf, sizeof nf, nn, sizeof nn)) return false;
  // Same folder by text or by identity: "a/./x" and "a/x" are one file, and carrying a note onto
  // itself would put it and then remove it.
  const bool one_folder = same_folder(of, nf);
  if (one_folder && strcmp(on, nn) == 0) return false;

  std::lock_guard<std::mutex> hold(g_lock);
  char path[kCorvaAnnotPathBytes + 16];
  if (!notes_path(path, sizeof path, of)) return false;
  char* text = nullptr;
  uint64_t len = 0;
  struct stat st;
  if (read_notes(path, &text, &len, &st) != ReadResult::Read) return false;
  CjValue root, files;
  std::string entry;
  bool found = false;
  if (cj_parse(text, len, &root, nullptr, 0) && find_files(root, &files)) {
    CjWalk w;
    cj_iter(&w, files);
    CjValue k, v;
    const int32_t on_len = (int32_t)strlen(on);
    while (cj_next_member(&w, &k, &v))
      if (key_matches(k, on, on_len)) {
        entry.assign(v.ptr, v.len);
        found = true;
        break;
      }
  }
  free(text);
  if (!found) return false;
  Change put{ChangeKind::Put, nullptr, nullptr, nullptr, entry.data(), entry.size()};
  if (!edit(nf, nn, put, nullptr, 0)) return false;
  const bool renamed_in_place =
      one_folder && corva_annot_names_match(on, (int32_t)strlen(on), nn, (int32_t)strlen(nn));
  if (!copy && !renamed_in_place) {
    Change remove{ChangeKind::Remove, nullptr, nullptr, nullptr, nullptr, 0};
    edit(of, on, remove, nullptr, 0);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public calls
// ---------------------------------------------------------------------------------------------

bool corva_annot_where(const char* path, char* folder, int32_t folder_cap, char* name,
                       int32_t name_cap) {
  if (!path || !path[0] || !folder || !name || folder_cap <= 0 || name_cap <= 0) return false;
  size_t end = strlen(path);
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = end;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0 || slash == end) return false;  // no "/" at all, or nothing after it
  const size_t name_len = end - slash;
  const size_t folder_len = slash - 1 == 0 ? 1 : slash - 1;  // a file under "/" keeps "/"
  if (name_len + 1 > (size_t)name_cap || folder_len + 1 > (size_t)folder_cap) return false;
  memcpy(name, path + slash, name_len);
  name[name_len] = '\0';
  memcpy(folder, path, folder_len);
  folder[folder_len] = '\0';
  return true;
}

int32_t corva_annot_get(const char* path, char* out, int32_t capacity) {
  if (out && capacity > 0) out[0] = '\0';
  char folder[kCorvaAnnotPathBytes], name[kCorvaAnnotPathBytes];
  if (!corva_annot_where(path, folder, sizeof folder, name, sizeof name)) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  const uint64_t now = now_ms();
  CacheSlot* slot = nullptr;
  for (CacheSlot& s : g_cache)
    if (s.folder[0] && strcmp(s.folder, folder) == 0) slot = &s;
  if (!slot) {
    for (CacheSlot& s : g_cache)
      if (!s.folder[0]) {
        slot = &s;
        break;
      }
    if (!slot) {
      slot = &g_cache[0];
      for (CacheSlot& s : g_cache)
        if (s.used < slot->used) slot = &s;
    }
    reset_slot(slot, folder);
  }
  slot->used = now;
  if (slot->checked == 0 || now - slot->checked >= kRecheckMs) refresh(slot, now);
  if (!slot->has_files) return 0;
  const int32_t name_len = (int32_t)strlen(name);
  CjWalk w;
  cj_iter(&w, slot->files);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v))
    if (key_matches(k, name, name_len)) return note_of(v, out, capacity);
  return 0;
}

bool corva_annot_set(const char* path, const char* text, const char* author, char* message,
                     int32_t message_cap) {
  if (message && message_cap > 0) message[0] = '\0';
  char folder[kCorvaAnnotPathBytes], name[kCorvaAnnotPathBytes];
  if (!corva_annot_where(path, folder, sizeof folder, name, sizeof name)) {
    say(message, message_cap, kMsgNoFolder);
    return false;
  }
  char note[kCorvaAnnotNoteBytes];
  corva_text_cut(note, sizeof note, text ? text : "");  // cut at a whole character
  size_t n = strlen(note);
  while (n > 0 && (note[n - 1] == ' ' || note[n - 1] == '\t' || note[n - 1] == '\r' || note[n - 1] == '\n'))
    note[--n] = '\0';
  char by[kCorvaAnnotAuthorBytes];
  corva_text_cut(by, sizeof by, author ? author : "");
  if (!by[0]) corva_text_copy(by, sizeof by, kDefaultAuthor);
  char when[kTimeBytes];
  const time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  corva_text_printf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  Change c{n > 0 ? ChangeKind::Set : ChangeKind::Remove, note, by, when, nullptr, 0};
  std::lock_guard<std::mutex> hold(g_lock);
  return edit(folder, name, c, message, message_cap);
}

bool corva_annot_relocate(const char* old_path, const char* new_path) {
  return carry(old_path, new_path, false);
}

bool corva_annot_copy(const char* source_path, const char* copy_path) {
  return carry(source_path, copy_path, true);
}

void corva_annot_forget() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (CacheSlot& s : g_cache) {
    drop_text(&s);
    s = CacheSlot{};
  }
}
