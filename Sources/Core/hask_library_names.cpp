// hask_library_names: keeps a session folder's session.json and transcript.jsonl in step with its
// files after splits and renames: registers every WAV file in the manifest (IDs, back-to-back
// frames, wall-clock starts, file times), renames files to "<prefix>-<id>", follows a rename done
// by the user and renames session folders. The manifest is edited as text by a member editor that
// keeps every byte it does not change. Main thread only; owns nothing between calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_json.h"
#include "corva_thread.h"
#include "hask_cput.h"
#include "hask_library.h"
#include "hask_library_internal.h"
#include "hask_log.h"
#include "hask_takeid.h"

using namespace hask_library_internal;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Limits
// [SECTION] Time stamps and split suffixes
// [SECTION] JSON member editor
// [SECTION] Split registration
// [SECTION] Rewriting names in text files
// [SECTION] Naming takes
// [SECTION] Naming sessions

// ---------------------------------------------------------------------------------------------
// [SECTION] Limits
// ---------------------------------------------------------------------------------------------

namespace {

// Bounds the recursion of reg_end_at: the 64th nested container is still accepted, the 65th makes
// the whole text unreadable instead of using up the stack.
constexpr int kRegMaxDepth = 64;
// 16 MiB. A session.json above this isn't read, so registration stops and the file stays as it is.
constexpr int64_t kManifestMaxBytes = 16LL << 20;
constexpr int64_t kRetextMaxBytes = 64LL << 20;
// Registration refuses a folder with more takes than this, because its ID and start loops compare
// records with each other.
constexpr int kRegisterMaxTakes = 512;

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Time stamps and split suffixes
// ---------------------------------------------------------------------------------------------

namespace {

// True for n = 0, so callers pass a fixed count and check themselves that p has that many
// characters.
bool all_digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Cuts one split suffix ("-" and digits giving 2 or more) from the end of stem. The number, or 0.
long cut_split_suffix(std::string* stem) {
  size_t n = stem->size(), d = 0;
  while (d < n && (*stem)[n - 1 - d] >= '0' && (*stem)[n - 1 - d] <= '9') ++d;
  // At most nine digits, so strtol can't overflow a 32-bit long. Something that is only digits,
  // such as "142530", has no dash and gives 0.
  if (d == 0 || d > 9 || d + 1 > n || (*stem)[n - 1 - d] != '-') return 0;
  long number = strtol(stem->c_str() + n - d, nullptr, 10);
  // A "-0" or "-1" stays part of the name. The stem is changed only when a number is returned, so
  // "x-2-3" gives 3 and leaves "x-2", and the next call gives 2 and leaves "x".
  if (number < 2) return 0;
  stem->resize(n - 1 - d);
  return number;
}

// Cuts at the last dot only: "a.b.wav" gives "a.b", and ext_of gives ".wav" with its dot. A name
// without a dot is all stem, so stem and extension joined always give back the name.
std::string stem_of(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ext_of(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The text as the manifest and the transcript hold it: a JSON string in the remote control's form.
std::string quoted(const char* text) {
  // Eight bytes for each input byte leave room for escapes, and the extra eight for the quotes and
  // the terminator.
  std::vector<char> buffer(strlen(text) * 8 + 8);
  int n = corva_ctl_json_str(buffer.data(), (int)buffer.size(), text);
  return std::string(buffer.data(), (size_t)n);
}

}  // namespace

// Returns the offset of a six-digit stamp at the end of the name, or -1. "Jam-142530-2" loses its
// "-2" first, then gives 4 with a label length of 3; "142530" gives 0 with no label. Callers use 0
// to recognise a name that is nothing but a stamp.
int stamp_at(const char* name, int* label_length) {
  if (label_length) *label_length = 0;
  if (!name) return -1;
  size_t len = strlen(name);
  // A uniqueness suffix "-n" after the stamp does not count.
  size_t d = 0;
  while (d < len && name[len - 1 - d] >= '0' && name[len - 1 - d] <= '9') ++d;
  if (d >= 1 && d <= 3 && d + 1 <= len && name[len - 1 - d] == '-') {
    const size_t dash = len - 1 - d;
    // The suffix is dropped only behind exactly six digits; a seventh digit before them means the
    // run is some other number. The dash == 6 test comes first so that nothing before the start of
    // the name is read.
    if (dash >= 6 && all_digits(name + dash - 6, 6) && (dash == 6 || !all_digits(name + dash - 7, 1))) len = dash;
  }
  if (len < 6 || !all_digits(name + len - 6, 6)) return -1;
  if (len == 6) return 0;
  // A label must be set off by "-", a blank or "_". In "Jam142530" the digits belong to the word,
  // so it has no stamp.
  const char before = name[len - 7];
  if (before != '-' && before != ' ' && before != '_') return -1;
  if (label_length) *label_length = (int)(len - 7);
  return (int)(len - 6);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] JSON member editor
// ---------------------------------------------------------------------------------------------

namespace {

const char* skip_blank(const char* p) {
  while (*p && (unsigned char)*p <= 32) ++p;
  return p;
}

// depth: containers already open around this value.
const char* reg_end_at(const char* p, int depth) {
  // Returns the position just after one value, or null when the value is cut off. Strings are
  // skipped with their escapes, so a brace or quote inside one doesn't end it. This finds extents
  // and doesn't validate: containers treat commas and colons as blanks, and a scalar is any run up
  // to a delimiter.
  p = skip_blank(p);
  if (!*p) return nullptr;
  if (*p == '"') {
    for (++p; *p; ++p) {
      if (*p == '\\') {
        // The character after a backslash is skipped unseen, so \" doesn't close the string. A
        // text ending right after the backslash is cut off.
        if (!*++p) return nullptr;
      } else if (*p == '"') {
        return p + 1;
      }
    }
    return nullptr;
  }
  if (*p == '{' || *p == '[') {
    if (depth + 1 > kRegMaxDepth) return nullptr;
    const char close = *p == '{' ? '}' : ']';
    ++p;
    for (;;) {
      while (*p && ((unsigned char)*p <= 32 || *p == ',' || *p == ':')) ++p;
      if (!*p) return nullptr;
      if (*p == close) return p + 1;
      // A closing bracket of the wrong kind is read here as a scalar of no length, which gives
      // null, so "{]" fails instead of looping.
      p = reg_end_at(p, depth + 1);
      if (!p) return nullptr;
    }
  }
  const char* q = p;
  while (*q && !strchr(",]} \r\n\t", *q)) ++q;
  return q == p ? nullptr : q;
}

}  // namespace

const char* reg_end(const char* text) { return text ? reg_end_at(text, 0) : nullptr; }

// Finds a member of the outermost object only; nested values are stepped over whole. The result
// points into the object's own text and lives as long as that text. With duplicate keys the first
// one wins.
const char* reg_field(const char* object, const char* key, const char** value_end) {
  if (!object || !key) return nullptr;
  const char* p = skip_blank(object);
  if (*p != '{') return nullptr;
  ++p;
  const size_t key_len = strlen(key);
  for (;;) {
    p = skip_blank(p);
    if (*p != '"') return nullptr;
    const char* key_end = reg_end(p);
    if (!key_end) return nullptr;
    // The 2 are the quotes around the key. Keys are compared as raw bytes, so one written with
    // escapes in the text doesn't match.
    const bool match = (size_t)(key_end - p - 2) == key_len && memcmp(p + 1, key, key_len) == 0;
    p = skip_blank(key_end);
    if (*p != ':') return nullptr;
    const char* value = skip_blank(p + 1);
    const char* end = reg_end(value);
    if (!end) return nullptr;
    if (match) {
      if (value_end) *value_end = end;
      return value;
    }
    p = skip_blank(end);
    if (*p != ',') return nullptr;
    ++p;
  }
}

// Copies up to end, or up to the terminator when end is null. The copy comes from malloc because
// reg_set frees the text it replaces; the caller frees it.
char* reg_dup(const char* begin, const char* end) {
  if (!begin) return nullptr;
  const size_t n = end ? (size_t)(end - begin) : strlen(begin);
  char* copy = (char*)malloc(n + 1);
  if (!copy) return nullptr;
  memcpy(copy, begin, n);
  copy[n] = '\0';
  return copy;
}

// Sets one member and leaves the other bytes alone. The value goes in as raw JSON, so strings must
// be quoted beforehand. On success the old text is freed and *object points to a new one, which
// makes pointers from an earlier reg_field invalid; on 0 the old text is still there and still
// owned by the caller.
int reg_set(char** object, const char* key, const char* value) {
  if (!object || !*object || !key || !value) return 0;
  const char* text = *object;
  const char* value_end = nullptr;
  const char* at = reg_field(text, key, &value_end);
  std::string out;
  if (at) {
    out.assign(text, (size_t)(at - text));
    out += value;
    out += value_end;
  } else {
    const char* open = skip_blank(text);
    const char* end = reg_end(open);
    if (*open != '{' || !end || end[-1] != '}') return 0;
    const char* brace = end - 1;
    // Decides on the comma: "{}" becomes {"id":7}, while {"a":1} becomes {"a":1,"id":7}. Blanks
    // before the closing brace stay in front of the new member.
    const bool has_members = skip_blank(open + 1) != brace;
    out.assign(text, (size_t)(brace - text));
    if (has_members) out += ",";
    out += "\"";
    out += key;
    out += "\":";
    out += value;
    out += brace;
  }
  char* copy = reg_dup(out.c_str(), nullptr);
  if (!copy) return 0;
  free(*object);
  *object = copy;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Split registration
// ---------------------------------------------------------------------------------------------

namespace {

// One WAV file of the folder during registration. id is the take's own ID and stays empty until
// one is given; base is the ID its name was split from, shared by the whole family. object is the
// manifest text it keeps, and start is in seconds since 1970, with 0 for not known yet.
struct SplitRecord {
  HaskTakeEntry entry;
  char id[8];
  char base[8];
  std::vector<long> ancestry;  // split numbers in name order, e.g. -2-3 -> {2, 3}
  std::string object;
  double start;
};

// No ancestry first; then split numbers one by one, the larger first; a shorter one that agrees
// so far first.
bool ancestry_before(const std::vector<long>& a, const std::vector<long>& b) {
  // For one base this gives the order x, x-3, x-2, x-2-3, x-2-2. Registration adds up lengths in
  // this order to find the starts, so a change here moves takes in time.
  if (a.empty() || b.empty()) return a.empty() && !b.empty();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return a.size() < b.size();
}

// A span of the manifest text, not a copy: it is valid only until that text is replaced.
struct Element {
  const char* begin;
  const char* end;
};

// The elements of a JSON array text beginning with "[". False when one is malformed.
bool array_elements(const char* array, std::vector<Element>* out) {
  const char* p = array + 1;
  for (;;) {
    p = skip_blank(p);
    if (*p == ']') return true;
    const char* end = reg_end(p);
    if (!end) return false;
    out->push_back({p, end});
    p = skip_blank(end);
    if (*p == ',')
      ++p;
    else if (*p != ']')
      return false;
  }
}

// Copies the span first because it has no terminator of its own. The whole span must be a number,
// so "48000x" is refused.
bool parse_number(const char* begin, const char* end, double* out) {
  std::string text(begin, (size_t)(end - begin));
  char* stop = nullptr;
  *out = parse_double_c(text.c_str(), &stop);
  return stop && stop != text.c_str() && *stop == '\0';
}

// Formats with a point as the decimal mark whatever the locale, since a comma would break the
// JSON.
std::string fmt_c(const char* format, double v) {
  char buffer[64];
  hask_snprintf_c(buffer, sizeof buffer, format, v);
  return buffer;
}

void set_file_time(const char* path, double start) {
  // Moves the start to the 1601 epoch and then into 100 ns units: 1 second after 1970 becomes
  // 11644473601 * 10000000 = 116444736010000000.
  const uint64_t value = (uint64_t)((start + (double)kFileTimeUnix) * (double)kFileTimeTicks);
  const FILETIME ft = filetime_of(value);
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

}  // namespace

// Rebuilds the "takes" list from the WAV files really in the folder. All checks and all computing
// come before the first write, so a -1 up to that point leaves the folder unchanged. With both
// paths given, new_path is the part cut from the end of split_path and starts where that one now
// ends. Either path may be null for a plain registration.
int hask_session_register_splits(const char* dir, const char* split_path, const char* new_path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!dir || !dir[0]) return -1;
  char manifest_path[MAX_PATH + 32];
  if (!corva_text_printf(manifest_path, sizeof manifest_path, "%s/session.json", dir)) return -1;
  std::string original;
  if (!read_all(manifest_path, kManifestMaxBytes, &original)) return -1;
  char* manifest = reg_dup(original.c_str(), nullptr);
  if (!manifest) return -1;
  // Holds the address of the pointer and not its value, because reg_set exchanges the text behind
  // it. Each return then frees the text that is current.
  std::unique_ptr<char*, void (*)(char**)> manifest_owner(&manifest, [](char** p) { free(*p); });

  const char* array_end = nullptr;
  const char* array = reg_field(manifest, "takes", &array_end);
  if (!array || *array != '[') return -1;
  // These spans point into manifest, so they must all be used before the "takes" member is set
  // further down.
  std::vector<Element> elements;
  if (!array_elements(array, &elements)) return -1;
  double manifest_rate = 0;
  const char* rate_end = nullptr;
  const char* rate_at = reg_field(manifest, "sample_rate", &rate_end);
  // A manifest without a rate is accepted, but one whose rate isn't a number is refused.
  if (rate_at && !parse_number(rate_at, rate_end, &manifest_rate)) return -1;

  // One slot more than the limit, so that a folder over it can be told from one that is exactly
  // full.
  std::vector<HaskTakeEntry> listing(kRegisterMaxTakes + 1);
  const int n = takes_in_dir(dir, listing.data(), (int)listing.size());
  if (n < 1 || n > kRegisterMaxTakes) return -1;

  std::vector<SplitRecord> records((size_t)n);
  for (int i = 0; i < n; ++i) {
    SplitRecord& r = records[(size_t)i];
    r.entry = listing[(size_t)i];
    r.start = 0;
    r.id[0] = r.base[0] = '\0';
    // Written as a negated test so that a NaN length is refused too.
    if (!(r.entry.seconds > 0) || r.entry.rate <= 0) return -1;
    // Frame positions run through all takes under a single "sample_rate", so one file with another
    // rate would make them meaningless.
    if (rate_at && manifest_rate != (double)r.entry.rate) return -1;
    char path[MAX_PATH + kTakeNameBytes + 2];
    if (!corva_text_printf(path, sizeof path, "%s/%s", dir, r.entry.name)) return -1;
    hask_take_id_of(path, r.id, sizeof r.id);

    const size_t name_len = strlen(r.entry.name);
    if (name_len < 4) return -1;
    std::string stem(r.entry.name, name_len - 4);
    // Peels split suffixes off the name until an ID ends it. A name with an ID and "-2-3" gives up
    // 3 first and then 2; inserting at the front restores name order, {2, 3}. Each pass shortens
    // the stem, so the loop ends, at the latest with the take's own ID as base.
    for (;;) {
      const int at = hask_take_id_in(stem.c_str());
      if (at >= 0) {
        corva_text_cut(r.base, sizeof r.base, stem.c_str() + at);
        break;
      }
      const long split = cut_split_suffix(&stem);
      if (split == 0) {
        corva_text_cut(r.base, sizeof r.base, r.id);
        break;
      }
      r.ancestry.insert(r.ancestry.begin(), split);
    }

    bool found = false;
    // Looks for the manifest element that names this file, so its other members are carried over.
    // Elements that name no file in the folder find no record and drop out of the new list.
    for (const Element& e : elements) {
      CjValue value;
      if (!cj_parse(e.begin, (uint64_t)(e.end - e.begin), &value, nullptr, 0)) return -1;
      // Tested after the parse, so elements behind the match are checked too and a malformed one
      // stops the registration.
      if (value.type != CJ_OBJECT || found) continue;
      const std::string object(e.begin, (size_t)(e.end - e.begin));
      char file[MAX_PATH];
      if (!corva_ctl_arg_str(object.c_str(), "file", file, sizeof file) || strcmp(file, r.entry.name) != 0) continue;
      found = true;
      r.object = object;
      CjWalk walk;
      cj_iter(&walk, value);
      CjValue key, member;
      double at = 0;
      while (cj_next_member(&walk, &key, &member))
        if (cj_str_is("recorded_at", key) && member.type == CJ_NUMBER && cj_f64(&at, member)) r.start = at;
    }
    // An unlisted file starts as an empty object; the reg_set calls below fill it.
    if (!found) r.object = "{}";
  }

  // Puts each family together in time order, which the sum of earlier lengths in the next loop
  // needs.
  std::stable_sort(records.begin(), records.end(), [](const SplitRecord& a, const SplitRecord& b) {
    const int c = strcmp(a.base, b.base);
    if (c != 0) return c < 0;
    return ancestry_before(a.ancestry, b.ancestry);
  });

  const char* split_name = split_path ? last_part(split_path) : nullptr;
  const char* new_name = new_path ? last_part(new_path) : nullptr;
  double split_start = 0, split_length = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SplitRecord& r = records[i];
    // A split without "recorded_at" starts at its base ID's time plus the lengths of the family
    // members before it. With base time 1000 and x, x-3 and x-2 lasting 10, 5 and 20 seconds, x-3
    // starts at 1010 and x-2 at 1015.
    if (!(r.start > 0) && !r.ancestry.empty() && r.base[0]) {
      double t = (double)hask_take_id_time(r.base);
      for (size_t j = 0; j < i; ++j)
        if (strcmp(records[j].base, r.base) == 0) t += records[j].entry.seconds;
      if (hask_take_id_time(r.base) > 0) r.start = t;
    }
    // The last source for a start is the time in the take's own ID.
    if (!(r.start > 0) && r.id[0]) r.start = (double)hask_take_id_time(r.id);
    if (split_name && strcmp(split_name, r.entry.name) == 0) {
      split_start = r.start;
      split_length = r.entry.seconds;
    }
  }
  // Overrides any start found above for the new file: a split file that starts at 1000 and is now
  // 12.5 seconds long puts it at 1012.5.
  if (new_name && split_start > 0)
    for (SplitRecord& r : records)
      if (strcmp(new_name, r.entry.name) == 0) r.start = split_start + split_length;

  for (size_t i = 0; i < records.size(); ++i) {
    SplitRecord& r = records[i];
    // One take without a start stops everything, since the list is ordered by start.
    if (!(r.start > 0)) return -1;
    if (r.id[0]) continue;
    int64_t t = (int64_t)r.start;
    for (;;) {
      // IDs given earlier in this loop exist only in records and not yet in the manifest, so each
      // new one is compared with them here. A clash tries again from the second after the clashing
      // ID.
      hask_take_id_new(dir, t, r.id, sizeof r.id);
      bool taken = false;
      for (size_t j = 0; j < records.size() && !taken; ++j) taken = j != i && strcmp(records[j].id, r.id) == 0;
      if (!taken) break;
      t = hask_take_id_time(r.id) + 1;
    }
  }

  // The final order is by wall clock. Equal starts fall back to the ID, so repeated runs write the
  // same list.
  std::stable_sort(records.begin(), records.end(), [](const SplitRecord& a, const SplitRecord& b) {
    if (a.start != b.start) return a.start < b.start;
    return strcmp(a.id, b.id) < 0;
  });

  std::string takes = "[";
  // Frames run on without gaps, whatever time passed between takes. At 48000 Hz a first take of
  // 2.5 seconds covers 0 to 120000 and the next one starts at 120000.
  int64_t position = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SplitRecord& r = records[i];
    const int64_t frames = std::llround(r.entry.seconds * r.entry.rate);
    char* object = reg_dup(r.object.c_str(), nullptr);
    char number[32];
    bool ok = object != nullptr;
    ok = ok && reg_set(&object, "file", quoted(r.entry.name).c_str());
    ok = ok && reg_set(&object, "id", quoted(r.id).c_str());
    snprintf(number, sizeof number, "%lld", (long long)position);
    ok = ok && reg_set(&object, "start", number);
    snprintf(number, sizeof number, "%lld", (long long)(position + frames));
    ok = ok && reg_set(&object, "end", number);
    ok = ok && reg_set(&object, "seconds", fmt_c("%.9f", r.entry.seconds).c_str());
    ok = ok && reg_set(&object, "recorded_at", fmt_c("%.9f", r.start).c_str());
    if (ok) {
      if (i > 0) takes += ",";
      takes += "\n";
      takes += object;
    }
    // Freed before ok is tested, so a failed member leaks nothing.
    free(object);
    if (!ok) return -1;
    position += frames;
  }
  takes += "]";
  if (!reg_set(&manifest, "takes", takes.c_str())) return -1;

  char before[MAX_PATH + 64];
  if (!corva_text_printf(before, sizeof before, "%s/session.before-split-registration.json", dir)) return -1;
  // The backup is made once and never overwritten, so it keeps the manifest from before the first
  // registration. The second exists accepts a copy that appeared in the meantime. Without a backup
  // the manifest isn't replaced.
  if (!exists(before) && !CopyFileA(manifest_path, before, TRUE) && !exists(before)) return -1;
  if (!replace_file(manifest_path, manifest, strlen(manifest))) return -1;

  // File times come last, once the manifest is in place. They are a best effort: a file that can't
  // be opened keeps its time and the result is still 0.
  for (const SplitRecord& r : records) {
    char path[MAX_PATH + kTakeNameBytes + 2];
    if (corva_text_printf(path, sizeof path, "%s/%s", dir, r.entry.name)) set_file_time(path, r.start);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rewriting names in text files
// ---------------------------------------------------------------------------------------------

namespace {

// Rewrites every quoted old name of the records as the new name (with its ID member when the
// record adds one). Files it can't read or write are left as they were.
void retext(const char* path, const HaskRename* renames, int count) {
  std::string text;
  if (!read_all(path, kRetextMaxBytes, &text)) return;
  std::vector<std::string> olds, news;
  for (int k = 0; k < count; ++k) {
    // The quotes are part of the search text, so "a.wav" doesn't match inside "ba.wav".
    olds.push_back(quoted(renames[k].old_name));
    std::string replacement = quoted(renames[k].new_name);
    // Placed right after the name's value, the text becomes a second member of the same object.
    if (renames[k].id[0]) replacement += ", \"id\": " + quoted(renames[k].id);
    news.push_back(replacement);
  }
  std::string out;
  out.reserve(text.size() * 2 + 4096);
  bool changed = false;
  for (size_t pos = 0; pos < text.size();) {
    bool matched = false;
    if (text[pos] == '"') {
      for (int k = 0; k < count && !matched; ++k) {
        if (text.compare(pos, olds[(size_t)k].size(), olds[(size_t)k]) == 0) {
          out += news[(size_t)k];
          // Jumps past the old name and never looks at the replacement again, so with a to b and b
          // to c in one batch, a becomes b and not c.
          pos += olds[(size_t)k].size();
          matched = changed = true;
        }
      }
    }
    if (!matched) out += text[pos++];
  }
  if (changed) replace_file(path, out.data(), out.size());
}

void retext_session(const char* dir, const HaskRename* renames, int count) {
  char path[MAX_PATH + 32];
  if (corva_text_printf(path, sizeof path, "%s/session.json", dir)) retext(path, renames, count);
  if (corva_text_printf(path, sizeof path, "%s/transcript.jsonl", dir)) retext(path, renames, count);
}

// Gives 0 for a file that can't be read; callers take 0 as the sign to try their next source of
// time.
int64_t file_time_unix(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  return unix_of_filetime(filetime_value(data.ftLastWriteTime));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Naming takes
// ---------------------------------------------------------------------------------------------

int hask_session_name_takes(const char* dir, HaskRename** renames, int* failures) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (renames) *renames = nullptr;
  if (failures) *failures = 0;
  if (!dir || !dir[0]) return 0;
  // Runs first so that WAV files get their IDs in the manifest, where the lookups below can find
  // them. Its result is ignored: files are still renamed in a folder that can't be registered.
  hask_session_register_splits(dir, nullptr, nullptr);
  char prefix[kTakePrefixBytes];
  hask_session_take_prefix(dir, prefix, sizeof prefix);

  // Listed first: renaming while the folder is read could show a file twice.
  std::vector<std::string> names;
  char pattern[MAX_PATH + 8];
  if (!corva_text_printf(pattern, sizeof pattern, "%s/*", dir)) return 0;
  WIN32_FIND_DATAA found;
  HANDLE scan = FindFirstFileA(pattern, &found);
  if (scan != INVALID_HANDLE_VALUE) {
    // Longer names are left out because they wouldn't fit the fixed fields of HaskRename.
    do
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && strlen(found.cFileName) < (size_t)kTakeNameBytes)
        names.push_back(found.cFileName);
    while (FindNextFileA(scan, &found));
    FindClose(scan);
  }

  // Remembers the ID used for a stem, so a WAV and its sidecars get the same one whichever is
  // listed first.
  struct Given {
    std::string stem;
    char id[8];
  };
  std::vector<Given> given;
  std::vector<HaskRename> done;
  int failed = 0;
  auto path_of = [dir](const std::string& name) { return std::string(dir) + "/" + name; };

  for (const std::string& name : names) {
    const std::string ext = ext_of(name);
    const std::string stem = stem_of(name);
    const bool wav = strcasecmp(ext.c_str(), ".wav") == 0;
    char id[8] = "";
    char add_id[8] = "";
    std::string new_name;
    const int at = hask_take_id_in(stem.c_str());
    if (at >= 0) {
      // The stem already ends in an ID. It is kept, and only the text before it is exchanged for
      // the current prefix.
      corva_text_cut(id, sizeof id, stem.c_str() + at);
      if (stem != std::string(prefix) + "-" + id) new_name = std::string(prefix) + "-" + id + ext;
    } else {
      bool named = false;
      if (wav) {
        std::string cut = stem;
        // Peels suffixes from a copy only to learn whether an ID lies beneath them. The ID used
        // comes from hask_take_id_of for this file, since the one in the name is shared by all
        // splits of that take.
        while (hask_take_id_in(cut.c_str()) < 0 && cut_split_suffix(&cut) != 0) {
        }
        if (hask_take_id_in(cut.c_str()) >= 0 && hask_take_id_of(path_of(name).c_str(), id, sizeof id)) {
          new_name = std::string(prefix) + "-" + id + ext;
          named = true;
        }
      }
      if (!named) {
        // Names that are a bare ID or carry no time stamp are left alone, which also keeps
        // session.json out of the renaming.
        if (hask_take_is_id(stem.c_str()) || stamp_at(stem.c_str(), nullptr) < 0) continue;
        for (const Given& g : given)
          if (!id[0] && strcasecmp(g.stem.c_str(), stem.c_str()) == 0) corva_text_cut(id, sizeof id, g.id);
        // The WAV of this stem already has its ID in the manifest (registration gave it one):
        // its sidecar and the WAV itself take that one, so the manifest never holds two.
        const std::string wav_path = path_of(stem + ".wav");
        if (!id[0]) hask_take_id_of(wav_path.c_str(), id, sizeof id);
        // Covers a WAV whose extension has capitals, which wav_path with its lower-case ".wav" may
        // miss.
        if (!id[0] && wav) hask_take_id_of(path_of(name).c_str(), id, sizeof id);
        if (!id[0]) {
          // The WAV's time is preferred even for a sidecar, so the ID tells when the take was made
          // and not when its text was written.
          int64_t t = file_time_unix(wav_path.c_str());
          if (t == 0) t = file_time_unix(path_of(name).c_str());
          if (t == 0) t = (int64_t)now_unix();
          hask_take_id_new(dir, t, id, sizeof id);
          if (wav) corva_text_cut(add_id, sizeof add_id, id);
        }
        // A text sidecar is named by the ID alone, so it needs no new name when the prefix
        // changes.
        new_name = strcasecmp(ext.c_str(), ".txt") == 0 ? std::string(id) + ".txt" : std::string(prefix) + "-" + id + ext;
      }
    }
    if (id[0]) {
      Given g;
      g.stem = stem;
      corva_text_cut(g.id, sizeof g.id, id);
      given.push_back(g);
    }
    if (new_name.empty() || new_name == name) continue;
    // A move that fails is counted and not recorded, so the manifest goes on naming the file as it
    // is on disk.
    if (new_name.size() >= (size_t)kTakeNameBytes || !MoveFileA(path_of(name).c_str(), path_of(new_name).c_str())) {
      ++failed;
      continue;
    }
    HaskRename r;
    corva_text_cut(r.old_name, sizeof r.old_name, name.c_str());
    corva_text_cut(r.new_name, sizeof r.new_name, new_name.c_str());
    corva_text_cut(r.id, sizeof r.id, add_id);
    done.push_back(r);
  }

  if (!done.empty()) {
    // The text files are rewritten once for the whole batch, and only with moves that succeeded.
    retext_session(dir, done.data(), (int)done.size());
    hask_logf("named %d file(s) in %s: %s-<id>%s", (int)done.size(), dir, prefix,
              failed ? " (some would not move)" : "");
  }
  if (failures) *failures = failed;
  // The array is malloc memory for the caller to free; it stays null when nothing was renamed.
  if (renames && !done.empty()) {
    *renames = (HaskRename*)malloc(done.size() * sizeof(HaskRename));
    if (*renames) memcpy(*renames, done.data(), done.size() * sizeof(HaskRename));
  }
  return (int)done.size();
}

// Call this after the file has moved: its time is read under the new name, while the manifest
// still holds the old one.
void hask_session_take_renamed(const char* dir, const char* old_name, const char* new_name) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!dir || !old_name || !new_name || !old_name[0] || !new_name[0] || strcmp(old_name, new_name) == 0 ||
      strlen(old_name) >= (size_t)kTakeNameBytes || strlen(new_name) >= (size_t)kTakeNameBytes)
    return;
  const std::string folder(dir);
  HaskRename r = {};
  corva_text_cut(r.old_name, sizeof r.old_name, old_name);
  corva_text_cut(r.new_name, sizeof r.new_name, new_name);
  char id[8] = "";
  // The old name is tried first because the manifest isn't rewritten until the end of this method.
  const bool has_id = hask_take_id_of((folder + "/" + old_name).c_str(), id, sizeof id) ||
                      hask_take_id_of((folder + "/" + new_name).c_str(), id, sizeof id);
  if (!has_id) {
    const std::string sidecar = folder + "/" + stem_of(old_name) + ".txt";
    std::string manifest;
    // The quoted name in the manifest marks the file as one of its takes. Only then is an ID made,
    // because retext needs that entry to attach it to.
    const bool named = read_all((folder + "/session.json").c_str(), kManifestMaxBytes, &manifest) &&
                       manifest.find(quoted(old_name)) != std::string::npos;
    if (named) {
      int64_t t = file_time_unix((folder + "/" + new_name).c_str());
      if (t == 0) t = (int64_t)now_unix();
      hask_take_id_new(dir, t, r.id, sizeof r.id);
      // A listed take's sidecar goes under the new ID; that of an unlisted file just follows the
      // new stem.
      if (exists(sidecar.c_str())) MoveFileA(sidecar.c_str(), (folder + "/" + r.id + ".txt").c_str());
    } else if (exists(sidecar.c_str())) {
      MoveFileA(sidecar.c_str(), (folder + "/" + stem_of(new_name) + ".txt").c_str());
    }
  }
  retext_session(dir, &r, 1);
  hask_logf("take %s is %s in %s%s%s", old_name, new_name, dir, r.id[0] ? ", id " : "", r.id);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Naming sessions
// ---------------------------------------------------------------------------------------------

int hask_library_name_session(HaskLibrary* lib, int row, const char* name, char* out, int out_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Emptied first, so out holds a path only when 0 is returned. -1 stands for a bad argument or a
  // name that is unusable or taken, -2 for a session outside a day folder or a move that failed.
  if (out && out_size > 0) out[0] = '\0';
  if (!lib || row < 0 || row >= lib->count || !name) return -1;
  std::string folder_name;
  bool cut = false;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    // Dropped and not replaced: "Jam: 3/4" becomes "Jam 34".
    if (*p < 0x20 || strchr("/:*?\"<>|", *p)) continue;
    // Leading dots and blanks go: a folder named ".x" is hidden from the scan, and "../x" must not
    // read as a path out of the day folder.
    if ((*p == ' ' || *p == '.') && folder_name.empty()) continue;
    if (folder_name.size() >= (size_t)kSessionNameBytes) {
      cut = true;
      break;
    }
    folder_name += (char)*p;
  }
  if (cut) {
    // Cut on a whole UTF-8 character.
    size_t n = folder_name.size(), lead = n - 1;
    while (lead > 0 && ((unsigned char)folder_name[lead] & 0xC0) == 0x80) --lead;
    const unsigned char c = (unsigned char)folder_name[lead];
    // The lead byte tells how long the last character is. If the cut left two bytes of a
    // three-byte character, 2 < 3 and both go.
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n - lead < need) folder_name.resize(lead);
  }
  while (!folder_name.empty() && (folder_name.back() == '.' || folder_name.back() == ' ')) folder_name.pop_back();
  // Reached by names made only of dots, blanks and dropped characters.
  if (folder_name.empty()) return -1;

  const std::string old_rel = lib->sessions[row].path;
  const size_t slash = old_rel.find('/');
  if (slash == std::string::npos) return -2;
  // The day part is kept, so a session never leaves its day folder.
  const std::string new_rel = old_rel.substr(0, slash) + "/" + folder_name;
  const std::string old_full = std::string(lib->write_dir) + "/" + old_rel;
  const std::string new_full = std::string(lib->write_dir) + "/" + new_rel;
  if (new_rel.size() >= sizeof lib->sessions[0].path || new_full.size() >= MAX_PATH) return -1;
  if (new_rel != old_rel) {
    // When only the letter case changes, a file system that ignores case would report the
    // session's own folder as taken, so the test is skipped.
    if (strcasecmp(new_rel.c_str(), old_rel.c_str()) != 0 && exists(new_full.c_str())) return -1;
    // lib isn't updated here: its row keeps the old path until the caller refreshes it.
    if (!MoveFileA(old_full.c_str(), new_full.c_str())) return -2;
    hask_logf("session %s named %s", old_rel.c_str(), folder_name.c_str());
  }
  if (out && out_size > 0) corva_text_cut(out, (size_t)out_size, new_full.c_str());
  return 0;
}
