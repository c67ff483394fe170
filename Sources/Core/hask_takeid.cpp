// hask_takeid: take IDs: six base-36 characters of seconds since 2026-01-01 UTC, always holding a
// letter, made unique within a session folder against its take files, words files and manifest.
// Any thread (the main thread spills takes, workers look up words files); owns no state.
#include "hask_takeid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_text.h"
#include "hask_compat.h"

namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr uint64_t kIdValues = 36ull * 36 * 36 * 36 * 36 * 36;  // six digits

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Six characters of the alphabet with at least one letter (no terminator check).
bool six_id_chars(const char* p) {
  bool letter = false;
  for (int i = 0; i < kTakeIdChars; ++i) {
    int v = digit_value(p[i]);
    if (v < 0) return false;
    if (v >= 10) letter = true;
  }
  return letter;
}

// The six lowest base-36 digits of the value; true when one of them is a letter.
bool write_digits(uint64_t value, char out[7]) {
  bool letter = false;
  value %= kIdValues;
  for (int i = kTakeIdChars - 1; i >= 0; --i) {
    int d = (int)(value % 36);
    out[i] = kAlphabet[d];
    if (d >= 10) letter = true;
    value /= 36;
  }
  out[kTakeIdChars] = '\0';
  return letter;
}

// A value whose six digits are all decimal digits is never an ID: move on to the next value.
uint64_t id_next_lettered(uint64_t value, char out[7]) {
  while (!write_digits(value, out)) ++value;
  return value;
}

void copy_out(const char* text, char* out, int capacity) {
  if (!out || capacity < 1) return;
  corva_text_cut(out, (size_t)capacity, text);
}

bool path_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool id_taken(const char* folder, const char* id, const char* manifest) {
  char path[MAX_PATH + 64];
  snprintf(path, sizeof path, "%s/%s.txt", folder, id);
  if (path_exists(path)) return true;
  snprintf(path, sizeof path, "%s/*-%s.*", folder, id);
  WIN32_FIND_DATAA found;
  HANDLE scan = FindFirstFileA(path, &found);
  if (scan != INVALID_HANDLE_VALUE) {
    FindClose(scan);
    return true;
  }
  if (manifest) {
    char quoted[kTakeIdChars + 3];
    snprintf(quoted, sizeof quoted, "\"%s\"", id);
    if (strstr(manifest, quoted)) return true;
  }
  return false;
}

// Looks up the take's ID in its folder's session.json: the object holding the file name in quotes
// carries it as its "id" member.
bool id_from_manifest(const char* path, const char* file_name, char* out, int capacity) {
  const char* slash = strrchr(path, '/');
  if (!slash || !*file_name) return false;
  char manifest_path[MAX_PATH + 32];
  snprintf(manifest_path, sizeof manifest_path, "%.*s/session.json", (int)(slash - path), path);
  char* text = slurp(manifest_path);
  if (!text) return false;
  size_t name_len = strlen(file_name);
  char* quoted = (char*)malloc(name_len + 3);
  bool found = false;
  if (quoted) {
    snprintf(quoted, name_len + 3, "\"%s\"", file_name);
    for (char* at = strstr(text, quoted); at && !found; at = strstr(at + 1, quoted)) {
      char* end = strchr(at, '}');
      size_t span = end ? (size_t)(end - at) : strlen(at);
      // The "id" member must lie inside this take's object.
      char* member = (char*)memmem(at, span, "\"id\"", 4);
      if (!member) continue;
      char* open = (char*)memchr(member + 4, '"', span - (size_t)(member + 4 - at));
      if (!open) continue;
      char* value = open + 1;
      if (value + kTakeIdChars >= at + span) continue;
      if (!six_id_chars(value) || value[kTakeIdChars] != '"') continue;
      char id[kTakeIdChars + 1];
      memcpy(id, value, kTakeIdChars);
      id[kTakeIdChars] = '\0';
      copy_out(id, out, capacity);
      found = true;
    }
    free(quoted);
  }
  free(text);
  return found;
}

}  // namespace

char* slurp(const char* path) {
  // The shared bounded reader does the opening (regular files only, never blocking) and the
  // reading; this hands its callers the C text they scan. One byte over the limit tells a file
  // that is too large from one that is exactly as large as allowed.
  std::string body;
  if (!path || !hask_read_head(path, (size_t)kSlurpMaxBytes + 1, &body) || body.size() > (size_t)kSlurpMaxBytes)
    return nullptr;
  char* text = (char*)malloc(body.size() + 1);
  if (!text) return nullptr;
  memcpy(text, body.data(), body.size());
  text[body.size()] = '\0';
  return text;
}

int hask_take_is_id(const char* text) {
  return text && six_id_chars(text) && text[kTakeIdChars] == '\0' ? 1 : 0;
}

int64_t hask_take_id_time(const char* id) {
  if (!hask_take_is_id(id)) return 0;
  int64_t value = 0;
  for (int i = 0; i < kTakeIdChars; ++i) value = value * 36 + digit_value(id[i]);
  return kTakeIdEpoch + value;
}

int hask_take_id_in(const char* name) {
  if (!name) return -1;
  size_t len = strlen(name);
  if (len <= 7) return -1;
  const char* id = name + len - kTakeIdChars;
  if (id[-1] != '-' || !hask_take_is_id(id)) return -1;
  return (int)(len - kTakeIdChars);
}

void hask_take_id_at(int64_t time, char* out) {
  if (!out) return;
  uint64_t value = time > kTakeIdEpoch ? (uint64_t)(time - kTakeIdEpoch) : 0;
  id_next_lettered(value, out);
}

void hask_take_id_new(const char* folder, int64_t time, char* out, int capacity) {
  uint64_t value = time > kTakeIdEpoch ? (uint64_t)(time - kTakeIdEpoch) : 0;
  char* manifest = nullptr;
  if (folder) {
    char manifest_path[MAX_PATH + 32];
    snprintf(manifest_path, sizeof manifest_path, "%s/session.json", folder);
    manifest = slurp(manifest_path);
  }
  char id[kTakeIdChars + 1];
  // Each taken ID is a file or a manifest entry, so this ends after at most that many steps.
  for (;;) {
    value = id_next_lettered(value, id);
    if (!folder || !id_taken(folder, id, manifest)) break;
    ++value;
  }
  free(manifest);
  copy_out(id, out, capacity);
}

int hask_take_id_of(const char* path, char* out, int capacity) {
  copy_out("", out, capacity);
  if (!path) return 0;
  const char* slash = strrchr(path, '/');
  const char* file_name = slash ? slash + 1 : path;
  char stem[MAX_PATH];
  corva_text_cut(stem, sizeof stem, file_name);
  char* dot = strrchr(stem, '.');
  if (dot) *dot = '\0';
  int at = hask_take_id_in(stem);
  if (at >= 0) {
    copy_out(stem + at, out, capacity);
    return 1;
  }
  if (slash && id_from_manifest(path, file_name, out, capacity)) return 1;
  copy_out("", out, capacity);
  return 0;
}

void hask_take_transcript(const char* take_path, char* out, int capacity) {
  if (!out || capacity < 1) return;
  if (!take_path) {
    out[0] = '\0';
    return;
  }
  char id[kTakeIdChars + 1];
  if (hask_take_id_of(take_path, id, sizeof id)) {
    const char* slash = strrchr(take_path, '/');
    int folder_len = slash ? (int)(slash - take_path + 1) : 0;
    snprintf(out, (size_t)capacity, "%.*s%s.txt", folder_len, take_path, id);
    return;
  }
  const char* dot = strrchr(take_path, '.');
  size_t keep = strlen(take_path);
  if (dot && !strchr(dot, '/')) keep = (size_t)(dot - take_path);
  snprintf(out, (size_t)capacity, "%.*s.txt", (int)keep, take_path);
}
