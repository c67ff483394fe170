// hask_library: the library root and its landing rule (pennfold.ini), the newest-first scan of the
// day and session folders with the WAV length cache, and reference sessions (source.ref). Also the
// small helpers every library source file shares. Main thread only: the scan cache and the
// library record are not locked.
#include "hask_library.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "corva_file_io.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_library_internal.h"
#include "hask_log.h"
#include "hask_riff.h"
#include "hask_settings.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shared helpers
// [SECTION] WAV lengths and their cache
// [SECTION] Root and landing
// [SECTION] Scan
// [SECTION] Reference sessions

namespace hask_library_internal {

// ---------------------------------------------------------------------------------------------
// [SECTION] Shared helpers
// ---------------------------------------------------------------------------------------------

const char* last_part(const char* path) {
  // The result points into the given path and is not a copy, so it lives only as long as the path
  // does. A null path and one that ends in "/" both give an empty string.
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The second character is read only when the first is not the terminator, so an empty string is
// never read past its end. A drive form such as "C:" counts as absolute even without a slash.
bool is_absolute(const char* path) { return path && (path[0] == '/' || (path[0] && path[1] == ':')); }

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool starts_with_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Makes a path absolute and tidies it as text only: links are not followed, and the file need not
// exist. When the call fails or the result does not fit the buffer, the path comes back as it was
// given.
std::string full_path(const char* path) {
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
  // A result too long for the buffer is reported as the size needed, so this test catches a
  // truncated path as well as a failed call.
  if (n == 0 || n >= sizeof buffer) return path ? path : "";
  // Resolve "." and ".." as text, as the Win32 call does, so "ROOT/." is the root itself.
  std::vector<std::string> parts;
  const char* p = buffer;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    std::string part(start, (size_t)(p - start));
    // A trailing slash leaves an empty last part, which is dropped here together with ".".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." above the root has nothing to take away and is ignored, so the path can't climb out
      // of "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Every part gets its slash in front: "/a/./b/../c/" leaves the parts a and c and becomes
  // "/a/c". No parts at all means the root.
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

uint64_t filetime_value(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

FILETIME filetime_of(uint64_t value) { return FILETIME{(DWORD)value, (DWORD)(value >> 32)}; }

// Times before the Unix epoch are held at 0, the value fill_row treats as "no time known".
int64_t unix_of_filetime(uint64_t value) {
  int64_t seconds = (int64_t)(value / (uint64_t)kFileTimeTicks) - kFileTimeUnix;
  return seconds > 0 ? seconds : 0;
}

double now_unix(void) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (double)filetime_value(ft) / (double)kFileTimeTicks - (double)kFileTimeUnix;
}

// An empty file counts as a failure, just as one that can't be read does, and out is left empty in
// both cases. Callers can therefore use the text without looking at the result, as read_landing
// does.
bool read_all(const char* path, int64_t max_bytes, std::string* out) {
  if (max_bytes < 1 || !corva_read_file(path, (uint64_t)max_bytes, out) || out->empty()) {
    out->clear();
    return false;
  }
  return true;
}

// Reads a number with "." as the decimal point whatever locale the process runs in; plain strtod
// would expect a comma in some of them. The locale is made at the first call and kept, and strtod
// is the fallback when it can't be made.
double parse_double_c(const char* text, char** end) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c_locale ? strtod_l(text, end, c_locale) : strtod(text, end);
}

bool is_wav_name(const char* name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

}  // namespace hask_library_internal

using namespace hask_library_internal;

// ---------------------------------------------------------------------------------------------
// [SECTION] WAV lengths and their cache
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kScanCacheEntries = 16384;
// Limits a lookup to 32 neighbouring slots, so a crowded table costs a fresh measurement instead
// of a long search.
constexpr int kScanCacheProbes = 32;
constexpr uint64_t kScanKeyBasis = 0x14650FB0739D0383ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;

// The path itself is not stored; its 64-bit hash stands for it. Size and write time tell whether
// the stored length still holds for the file.
struct ScanCacheEntry {
  uint64_t key;  // 0 = free
  int64_t size;
  uint64_t time;
  double seconds;
};

ScanCacheEntry g_scan[kScanCacheEntries];  // kept for the life of the process, never cleared


// FNV-1a steps over the path with ASCII capitals folded to small letters, so spellings that differ
// only in case share one entry.
uint64_t scan_key(const char* path) {
  uint64_t h = kScanKeyBasis;
  for (const unsigned char* p = (const unsigned char*)path; *p; ++p) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    h ^= c;
    h *= kFnvPrime;
  }
  // 0 marks a free slot in the table, so a hash that comes out as 0 is moved to 1.
  return h ? h : 1;
}

// Returns a take's length and opens the file only when it is new to the table or its size or write
// time has changed. A length of 0 from an unreadable file is stored like any other and stays until
// one of the two changes.
double cached_seconds(const char* path, int64_t size, uint64_t time) {
  const uint64_t key = scan_key(path);
  for (int probe = 0; probe < kScanCacheProbes; ++probe) {
    // The outer remainder wraps the search round the end of the table: a key that starts at slot
    // 16380 reaches slot 1 at probe 5, since 16385 % 16384 = 1.
    ScanCacheEntry& e = g_scan[(key % kScanCacheEntries + (uint64_t)probe) % kScanCacheEntries];
    if (e.key == key) {
      // A changed file is measured again in its own slot, so one path never takes up a second
      // entry.
      if (e.size != size || e.time != time) {
        e.size = size;
        e.time = time;
        e.seconds = wav_seconds(path, nullptr);
      }
      return e.seconds;
    }
    // Entries are never removed, so the first free slot proves that the key is not stored further
    // along. Clearing single slots would break this search.
    if (e.key == 0) {
      e = ScanCacheEntry{key, size, time, wav_seconds(path, nullptr)};
      return e.seconds;
    }
  }
  return wav_seconds(path, nullptr);  // the neighbourhood is full: measured, not stored
}

}  // namespace

// Works out the length from the chunk headers, without reading any samples. The format chunk has
// to come before the data chunk, because the walk ends at the first "data"; otherwise the result
// is 0. rate_out is written only when a format chunk was read, so callers set it beforehand if
// they need a default.
double wav_seconds(const char* path, int32_t* rate_out) {
  const int fd = path ? hask_open_regular(path, nullptr) : -1;  // a pipe named like a take never blocks
  if (fd < 0) return 0;
  double seconds = 0;
  HaskRiffWalk walk;
  HaskRiffChunk c;
  if (hask_riff_begin(&walk, fd, 0)) {
    unsigned channels = 0, bits = 0;
    uint64_t rate = 0;
    while (hask_riff_next(&walk, &c)) {
      if (hask_riff_is(&c, "fmt ")) {
        // A short format chunk gives what it holds; the missing fields stay 0 and the take 0 s.
        unsigned char fmt[16] = {};
        const size_t want = c.size < 16 ? (size_t)c.size : 16;
        if (!hask_riff_read(&walk, &c, 0, fmt, want)) break;
        channels = hask_riff_u16(fmt + 2);
        rate = hask_riff_u32(fmt + 4);
        bits = hask_riff_u16(fmt + 14);
        if (rate_out) *rate_out = (int32_t)rate;
      } else if (hask_riff_is(&c, "data")) {
        // This is the number of bytes in one second: 48,000 Hz with 2 channels of 24 bits gives
        // 48000 * 2 * 3 = 288,000, so a data chunk of 2,880,000 bytes lasts 10 s. The 64-bit rate
        // comes first and makes the whole product 64-bit.
        const uint64_t frame_bytes = rate * channels * (bits / 8);
        // A missing format chunk, or a sample size below 8 bits, makes the divisor 0, and the
        // length then stays 0.
        if (frame_bytes > 0) seconds = (double)c.size / (double)frame_bytes;
        break;
      }
    }
  }
  close(fd);
  return seconds;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Root and landing
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kIniPieceBytes = 1056;  // pennfold.ini is read in pieces of up to 1,055 bytes
constexpr int kIniKeptLines = 64;
constexpr char kLandingKey[] = "hask.landing=";
constexpr char kLegacyLandingKey[] = "landing=";
constexpr char kDefaultLanding[] = "hask";

// Cuts the line in place. Blanks at the end go too, so a landing can't end in a space or a tab,
// and a line of blanks becomes empty.
void trim_line_end(char* line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  line[n] = '\0';
}

constexpr int64_t kIniMaxBytes = 16LL << 20;

// The landing a pennfold.ini text gives, or "hask". Lines are taken in pieces of up to 1,055 bytes,
// each piece read as a line of its own.
void landing_of_text(const std::string& text, char* out, size_t size) {
  // The default goes in first and is replaced only when a landing line with a value turns up.
  corva_text_cut(out, size, kDefaultLanding);
  char landing[MAX_PATH] = "";
  char legacy[MAX_PATH] = "";
  bool found = false;
  char line[kIniPieceBytes];
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    // One byte of the buffer is kept for the terminator. A line of 2,500 bytes is taken as pieces
    // of 1,055, 1,055 and 390 bytes.
    const size_t n = std::min(end - at, sizeof line - 1);
    memcpy(line, text.data() + at, n);
    line[n] = '\0';
    at += n;
    trim_line_end(line);
    const char* p = line;
    // Skips a UTF-8 byte order mark, which would otherwise hide a key on the first line. The casts
    // are needed because plain char may be signed, and 0xEF would then never match.
    if ((unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF) p += 3;
    // sizeof counts the terminator, so the value starts at sizeof - 1, which is 13 for this key. A
    // key with nothing after it is passed over, and of several lines with a value the last one
    // wins.
    if (starts_with(p, kLandingKey) && p[sizeof kLandingKey - 1]) {
      corva_text_cut(landing, sizeof landing, p + sizeof kLandingKey - 1);
      found = true;
    } else if (starts_with(p, kLegacyLandingKey) && p[sizeof kLegacyLandingKey - 1]) {
      corva_text_cut(legacy, sizeof legacy, p + sizeof kLegacyLandingKey - 1);
    }
  }
  // The "hask.landing=" line beats the older "landing=" line whichever of them comes first in the
  // file.
  if (found)
    corva_text_cut(out, size, landing);
  else if (legacy[0])
    corva_text_cut(out, size, legacy);
}

// The landing text of ROOT/pennfold.ini, or "hask".
void read_landing(const char* folder, char* out, size_t size) {
  char ini[MAX_PATH + 32];
  std::string text;
  // A missing, empty or oversized file leaves the text empty, and landing_of_text then gives the
  // default.
  if (corva_text_printf(ini, sizeof ini, "%s/pennfold.ini", folder)) read_all(ini, kIniMaxBytes, &text);
  landing_of_text(text, out, size);
}

// The folder a path resolves to, links and all; empty when it can't be resolved.
std::string resolved(const std::string& path) {
  // With a null buffer realpath allocates its result, which is why it is freed here. It fails for
  // a path that does not exist, and callers see that as an empty string.
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : "";
  free(real);
  return out;
}

// True when a resolved folder is the resolved root or lies under it.
bool within(const std::string& root, const std::string& folder) {
  // A matching prefix is not enough: "/music/library" begins with "/music/lib" but is not inside
  // it, so the next character has to be "/". The root "/" is a case of its own, because its slash
  // is already part of the prefix.
  if (root.empty() || folder.empty() || folder.compare(0, root.size(), root) != 0) return false;
  return folder.size() == root.size() || folder[root.size()] == '/' || root == "/";
}

// hask_library_set_landing returns a code of its own for kOutsideRoot; hask_library_set_dir treats
// both refusals alike.
enum class WriteFolder { kUsable, kUnusable, kOutsideRoot };

// The write folder a landing gives under a root: made absolute, created when missing (one level)
// and accepted only as a folder that, with every link on its way resolved, lies inside the root.
// The folder to be made is checked through its resolved parent first, so nothing is made outside.
// Logged when refused.
WriteFolder usable_write_folder(const char* root, const char* landing, std::string* out) {
  std::string write = is_absolute(landing) ? std::string(landing) : std::string(root) + "/" + landing;
  write = full_path(write.c_str());
  // The limit leaves room for the terminator, so the path fits write_dir whole when
  // hask_library_set_dir copies it.
  if (write.size() >= sizeof(HaskLibrary::write_dir)) {
    hask_logf("write folder unusable: %s", write.c_str());
    return WriteFolder::kUnusable;
  }
  const std::string real_root = resolved(root);
  struct stat st;
  // lstat looks at the name itself and not at what it links to, so a link whose target is gone
  // counts as present and no folder is made for it.
  if (lstat(write.c_str(), &st) != 0) {
    const size_t slash = write.rfind('/');
    // For a folder directly under "/", the text before the slash is empty, so the root has to be
    // named outright.
    const std::string parent = resolved(slash == 0 ? std::string("/") : write.substr(0, slash));
    // An empty parent means that it does not exist. The creation below makes one level only and
    // fails then, and the folder is refused as unusable instead of as outside the root.
    if (!parent.empty() && !within(real_root, parent)) {
      hask_logf("write folder unusable: %s (outside the library root %s)", write.c_str(), root);
      return WriteFolder::kOutsideRoot;
    }
    // The result is not looked at, because the folder test that follows decides whether there is
    // something to use.
    CreateDirectoryA(write.c_str(), nullptr);
  }
  if (!corva_is_folder(write.c_str())) {
    hask_logf("write folder unusable: %s", write.c_str());
    return WriteFolder::kUnusable;
  }
  // This covers folders that were there already: a link inside the root may lead elsewhere, which
  // shows only once the path is resolved.
  if (!within(real_root, resolved(write))) {
    hask_logf("write folder unusable: %s (outside the library root %s)", write.c_str(), root);
    return WriteFolder::kOutsideRoot;
  }
  *out = write;
  return WriteFolder::kUsable;
}

}  // namespace

// Root, landing and write folder are worked out in locals and copied to the record only when all
// of them hold. On -1 the library that was open stays as it was, rows included.
int hask_library_set_dir(HaskLibrary* lib, const char* folder) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!lib || !folder || !folder[0]) return -1;
  char root[sizeof lib->root];
  if (!corva_text_cut(root, sizeof root, folder)) return -1;
  char landing[sizeof lib->landing];
  read_landing(root, landing, sizeof landing);
  std::string write;
  if (usable_write_folder(root, landing, &write) != WriteFolder::kUsable) return -1;
  memcpy(lib->root, root, sizeof root);
  corva_text_cut(lib->write_dir, sizeof lib->write_dir, write.c_str());
  memcpy(lib->landing, landing, sizeof landing);
  hask_logf("write folder: %s (landing %s)", lib->write_dir, lib->landing);
  // The scan reads write_dir, so it has to come after the copies above.
  hask_library_scan(lib);
  return 0;
}

namespace {

// The user's music folder, made with its parents when missing (a new account has none). False,
// logged, when it can't be named or made.
bool music_folder(char* out, size_t size) {
  if (SHGetFolderPathA(nullptr, CSIDL_MYMUSIC, nullptr, SHGFP_TYPE_CURRENT, out) != 0 || !out[0] ||
      strlen(out) >= size) {
    hask_logf("library: no music folder to use");
    return false;
  }
  if (!corva_is_folder(out)) {
    if (!hask_make_folders(out, 0755)) {
      hask_logf("library: the music folder %s can't be made", out);
      return false;
    }
    hask_logf("library: made the music folder %s", out);
  }
  return true;
}

// True when the folder is the source tree's own resource folder (a run from the build tree).
bool is_source_resources(const char* folder) {
#ifdef HASK_SOURCE_RESOURCES
  // Both sides go through full_path, so two spellings of the same folder compare equal. Links are
  // not resolved.
  return full_path(folder) == full_path(HASK_SOURCE_RESOURCES);
#else
  (void)folder;
  return false;
#endif
}

}  // namespace

// Tries the given folder, then the music folder (skipped for a portable setup), then the resource
// folder. It returns 0 on every path, so callers have to look at write_dir to learn whether takes
// can be written.
int hask_library_init(HaskLibrary* lib, const char* folder) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  memset(lib, 0, sizeof *lib);
  if (folder && folder[0] && hask_library_set_dir(lib, folder) == 0) return 0;
  const bool portable = hask_settings_portable();
  if (!portable) {
    char music[MAX_PATH] = "";
    if (music_folder(music, sizeof music) && hask_library_set_dir(lib, music) == 0) return 0;
  }
  // Last resort: the shipped resources' folder, whose hask folder is made without a check.
  char resources[MAX_PATH] = ".";
  DWORD n = hask_resource_dir(resources, sizeof resources);
  if (n == 0 || n >= sizeof resources) corva_text_cut(resources, sizeof resources, ".");
  corva_text_cut(lib->root, sizeof lib->root, resources);
  // pennfold.ini is not read on this path, so there is no landing to report.
  lib->landing[0] = '\0';
  if (!portable && is_source_resources(resources)) {
    // Takes never land inside the checkout: without a write folder no session opens, and the
    // takes are held and rescued as when a disk is full.
    hask_logf("library: no write folder - %s is the source tree's, not a library", resources);
    return 0;
  }
  corva_text_printf(lib->write_dir, sizeof lib->write_dir, "%s/hask", lib->root);
  CreateDirectoryA(lib->write_dir, nullptr);
  hask_library_scan(lib);
  return 0;
}

// Rewrites the landing line of pennfold.ini and opens the library again through
// hask_library_set_dir. A null or empty landing removes the line. Returns -2 for a folder outside
// the root and -1 for other failures.
int hask_library_set_landing(HaskLibrary* lib, const char* landing) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!lib || !lib->root[0]) return -1;
  std::string rel = landing ? landing : "";
  // A line break would end the landing line and start another in a file other programs share.
  if (rel.find_first_of("\r\n") != std::string::npos) return -1;
  const size_t root_len = strlen(lib->root);
  // A folder inside the root is saved relative to it: with the root "/music", "/music/Takes"
  // becomes "Takes" and "/music" becomes ".". "/musical" also starts with the root's text but has
  // no slash at that place, so it is left alone.
  if (!rel.empty() && strncasecmp(rel.c_str(), lib->root, root_len) == 0 &&
      (rel[root_len] == '/' || rel[root_len] == '\0')) {
    std::string rest = rel[root_len] == '/' ? rel.substr(root_len + 1) : std::string();
    rel = rest.empty() ? std::string(".") : rest;
  }

  char ini[MAX_PATH + 32];
  if (!corva_text_printf(ini, sizeof ini, "%s/pennfold.ini", lib->root)) return -1;
  std::string text;
  int kept = 0;
  std::string old;
  if (read_all(ini, kIniMaxBytes, &old)) {
    size_t at = 0;
    while (at < old.size() && kept < kIniKeptLines) {
      size_t end = old.find('\n', at);
      std::string line = old.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? old.size() : end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // Every earlier "hask.landing=" line is left out, so the new one can't meet an old one. A
      // "landing=" line is kept, and it takes effect again when the landing is removed.
      if (line.compare(0, sizeof kLandingKey - 1, kLandingKey) == 0) continue;
      text += line + "\n";
      ++kept;
    }
  }
  if (!rel.empty()) text += std::string(kLandingKey) + rel + "\n";
  // A landing that gives no usable write folder is refused before anything is saved.
  char next[sizeof lib->landing];
  // Reads the landing back from the text about to be saved, so the folder checked here is the one
  // hask_library_set_dir will find in the file. With an empty landing that may be the older key's
  // value or the default.
  landing_of_text(text, next, sizeof next);
  std::string write;
  switch (usable_write_folder(lib->root, next, &write)) {
    case WriteFolder::kUsable: break;
    case WriteFolder::kOutsideRoot: return -2;
    case WriteFolder::kUnusable: return -1;
  }
  // When no line is left to write, the file is deleted instead of being left empty.
  if (kept > 0 || !rel.empty()) {
    if (!replace_file(ini, text.data(), text.size())) return -1;
  } else {
    DeleteFileA(ini);
  }
  // hask_library_set_dir rewrites the record, so it is handed a copy of the root and not a pointer
  // into it.
  char root[sizeof lib->root];
  memcpy(root, lib->root, sizeof root);
  return hask_library_set_dir(lib, root);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scan
// ---------------------------------------------------------------------------------------------

namespace {

// Stops at the first character that is not a digit. The terminator is one of these, so a short
// string is not read past its end.
bool digits(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (!isdigit((unsigned char)p[i])) return false;
  return true;
}

// Both characters must have been checked with digits() first; nothing is tested here.
int two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "YYYY-MM-DD/HHMMSS..." read as a local time; 0 when the path does not read so.
int64_t when_of_path(const char* path) {
  // 17 is the shortest length that fits: 10 characters of date, the slash and 6 digits of time.
  // Whatever follows the digits is ignored.
  if (strlen(path) < 17 || !digits(path, 4) || path[4] != '-' || !digits(path + 5, 2) || path[7] != '-' ||
      !digits(path + 8, 2) || path[10] != '/' || !digits(path + 11, 6))
    return 0;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0. In the time part, "142530" splits at
  // offsets 11, 13 and 15 into 14:25:30.
  t.tm_year = (path[0] - '0') * 1000 + (path[1] - '0') * 100 + two(path + 2) - 1900;
  t.tm_mon = two(path + 5) - 1;
  t.tm_mday = two(path + 8);
  t.tm_hour = two(path + 11);
  t.tm_min = two(path + 13);
  t.tm_sec = two(path + 15);
  // -1 lets mktime find out whether summer time applied; with 0, a summer session would come out
  // shifted by the summer-time difference.
  t.tm_isdst = -1;
  time_t v = mktime(&t);
  return v == (time_t)-1 ? 0 : (int64_t)v;
}

bool cmp_newest(const HaskSessionEntry& a, const HaskSessionEntry& b) {
  // Equal write times are settled by path, larger first, so the order does not change from one
  // scan to the next.
  if (a.modified != b.modified) return a.modified > b.modified;
  return strcmp(a.path, b.path) > 0;
}

// The dot test drops "." and ".." from the listing, and hidden folders with them.
bool listable_folder(const WIN32_FIND_DATAA& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && d.cFileName[0] != '.';
}

// Fills a row from the session folder; false when the path does not fit a row.
bool fill_row(HaskLibrary* lib, HaskSessionEntry* row, const char* day, const WIN32_FIND_DATAA& session,
              HaskRef* ref) {
  // The slot may still hold a folder that was passed over or a row of the last scan, and the sums
  // below need to start at 0.
  memset(row, 0, sizeof *row);
  if (!corva_text_printf(row->path, sizeof row->path, "%s/%s", day, session.cFileName)) return false;
  corva_text_printf(row->name, sizeof row->name, "%s %s", day, session.cFileName);
  row->modified = filetime_value(session.ftLastWriteTime);
  char folder[MAX_PATH + 160];
  if (!corva_text_printf(folder, sizeof folder, "%s/%s", lib->write_dir, row->path)) return false;

  // A folder with a readable source.ref is counted by its ranges alone; WAV files lying beside it
  // are not looked at.
  if (ref_read(folder, ref)) {
    row->is_ref = 1;
    corva_text_cut(row->source, sizeof row->source, last_part(ref->path));
    row->takes = ref->count;
    const double rate = ref->rate > 0 ? (double)ref->rate : kRefDefaultRate;
    // Ranges are in frames of the source: 96000 to 240000 at a rate of 48,000 adds 144000 / 48000
    // = 3 s.
    for (int i = 0; i < ref->count; ++i) row->seconds += (double)(ref->ends[i] - ref->starts[i]) / rate;
  } else {
    char pattern[MAX_PATH + 176];
    WIN32_FIND_DATAA take;
    if (corva_text_printf(pattern, sizeof pattern, "%s/*.wav", folder)) {
      HANDLE scan = FindFirstFileA(pattern, &take);
      if (scan != INVALID_HANDLE_VALUE) {
        do {
          if (take.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
          char path[MAX_PATH + 1200];
          if (!corva_text_printf(path, sizeof path, "%s/%s", folder, take.cFileName)) continue;
          row->takes++;
          // The cast comes before the shift; shifting the 32-bit high half itself by 32 would be
          // undefined.
          const int64_t size = (int64_t)take.nFileSizeHigh << 32 | take.nFileSizeLow;
          row->seconds += cached_seconds(path, size, filetime_value(take.ftLastWriteTime));
        } while (FindNextFileA(scan, &take));
        FindClose(scan);
      }
    }
  }

  // The start time comes from the folder names when they read as a time, and from the folder's
  // creation time otherwise.
  row->when = when_of_path(row->path);
  if (row->when == 0) row->when = unix_of_filetime(filetime_value(session.ftCreationTime));
  const int64_t modified = unix_of_filetime(row->modified);
  // The span runs from the start to the folder's last write. A start that is unknown or not
  // earlier than that write gives 0 instead of a negative span.
  row->span = row->when != 0 && row->when < modified ? (double)(modified - row->when) : 0.0;
  return true;
}

}  // namespace

void hask_library_scan(HaskLibrary* lib) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // The count drops to 0 before anything can fail, so an early return leaves an empty list and no
  // rows of the previous folder.
  lib->count = 0;
  if (!lib->write_dir[0]) return;  // no write folder: "/*" would list the file system's root
  char pattern[MAX_PATH + 8];
  if (!corva_text_printf(pattern, sizeof pattern, "%s/*", lib->write_dir)) return;
  // One record serves all the folders, since ref_read clears it at every call.
  auto ref = std::make_unique<HaskRef>();
  WIN32_FIND_DATAA day;
  HANDLE days = FindFirstFileA(pattern, &day);
  if (days == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue jumps to the condition, so the next folder is still fetched.
    if (!listable_folder(day)) continue;
    char day_pattern[MAX_PATH + 1100];
    if (!corva_text_printf(day_pattern, sizeof day_pattern, "%s/%s/*", lib->write_dir, day.cFileName)) continue;
    WIN32_FIND_DATAA session;
    HANDLE sessions = FindFirstFileA(day_pattern, &session);
    if (sessions == INVALID_HANDLE_VALUE) continue;
    do {
      // This has to come before the row pointer is taken: with the list full, it would point past
      // the last slot.
      if (lib->count >= kLibrarySessions) break;
      if (!listable_folder(session)) continue;
      HaskSessionEntry* row = &lib->sessions[lib->count];
      if (!fill_row(lib, row, day.cFileName, session, ref.get())) continue;
      // A row is kept only when the count moves on; otherwise the next folder overwrites it. A
      // folder without takes is listed only while it is the live session.
      if (row->takes > 0 || (lib->live[0] && strcasecmp(lib->live, row->path) == 0)) lib->count++;
    } while (FindNextFileA(sessions, &session));
    FindClose(sessions);
  } while (lib->count < kLibrarySessions && FindNextFileA(days, &day));
  FindClose(days);
  // Sorting changes which session a row number means, so row numbers held from before a scan are
  // no longer valid.
  std::sort(lib->sessions, lib->sessions + lib->count, cmp_newest);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reference sessions
// ---------------------------------------------------------------------------------------------

int ref_read(const char* folder, HaskRef* ref) {
  // Returns 1 only when a source line gave a path. Lines with other keys, the heading among them,
  // are passed over, and rate and frames stay 0 when their lines are missing.
  memset(ref, 0, sizeof *ref);
  char file[MAX_PATH + 32];
  if (!folder || !corva_text_printf(file, sizeof file, "%s/source.ref", folder)) return 0;
  std::string text;
  if (!read_all(file, 16LL << 20, &text)) return 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const char* p = line.c_str();
    if (starts_with(p, "source=")) {
      corva_text_cut(ref->stored, sizeof ref->stored, p + 7);
    } else if (starts_with(p, "rate=")) {
      ref->rate = (int32_t)strtol(p + 5, nullptr, 10);
    } else if (starts_with(p, "frames=")) {
      ref->frames = strtoll(p + 7, nullptr, 10);
    } else if (starts_with(p, "take=")) {
      long long s = 0, e = 0;
      // Ranges that don't read as two numbers, that are empty or reversed (such as "100 100"), or
      // that come after the table is full are dropped, so every stored range has a positive
      // length.
      if (ref->count < kRefRanges && sscanf(p + 5, "%lld %lld", &s, &e) == 2 && s < e) {
        ref->starts[ref->count] = s;
        ref->ends[ref->count] = e;
        ref->count++;
      }
    }
  }
  if (!ref->stored[0]) return 0;
  if (is_absolute(ref->stored)) {
    corva_text_cut(ref->path, sizeof ref->path, ref->stored);
  } else {
    // A relative source counts from the session folder: "../../a.wav" in "/music/hask/day/session"
    // becomes "/music/hask/a.wav". The text as written stays in stored.
    std::string joined = std::string(folder) + "/" + ref->stored;
    corva_text_cut(ref->path, sizeof ref->path, full_path(joined.c_str()).c_str());
  }
  return ref->path[0] ? 1 : 0;
}

int ref_write(const char* folder, const HaskRef* ref) {
  // The stored text is preferred, so a relative source stays relative when a record that was read
  // is written back.
  const char* source = ref->stored[0] ? ref->stored : ref->path;
  // A line break in the path would add lines of its own to the file.
  if (strpbrk(source, "\r\n")) return -1;
  char file[MAX_PATH + 32];
  if (!folder || !corva_text_printf(file, sizeof file, "%s/source.ref", folder)) return -1;
  std::string text = "hask-ref 1\n";
  char line[MAX_PATH + 64];
  snprintf(line, sizeof line, "source=%s\n", source);
  text += line;
  snprintf(line, sizeof line, "rate=%d\n", ref->rate);
  text += line;
  snprintf(line, sizeof line, "frames=%lld\n", (long long)ref->frames);
  text += line;
  // The count is held to the size of the range arrays, so a larger value can't read past them.
  const int n = std::min(ref->count, kRefRanges);
  for (int i = 0; i < n; ++i) {
    snprintf(line, sizeof line, "take=%lld %lld\n", (long long)ref->starts[i], (long long)ref->ends[i]);
    text += line;
  }
  return replace_file(file, text.data(), text.size()) ? 0 : -1;
}

// Makes a session folder, writes source.ref into it and scans again so that the new row shows. out
// receives the folder's path relative to the write folder and stays empty on failure.
int hask_library_ref_create(HaskLibrary* lib, const char* source, int rate, int64_t frames,
                            const int64_t* starts, const int64_t* ends, int n, char* out, int out_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (out && out_size > 0) out[0] = '\0';
  if (!lib || !lib->write_dir[0] || !source || !source[0] || n <= 0 || !starts || !ends) return -1;
  char folder[MAX_PATH + 64];
  char rel[64];
  if (make_session_folder(lib->write_dir, time(nullptr), folder, sizeof folder, rel, sizeof rel) != 0) return -1;

  auto ref = std::make_unique<HaskRef>();
  memset(ref.get(), 0, sizeof *ref);
  corva_text_cut(ref->stored, sizeof ref->stored, source);
  corva_text_cut(ref->path, sizeof ref->path, source);
  ref->rate = rate;
  ref->frames = frames;
  // Ranges beyond kRefRanges are left out without failing the call.
  ref->count = std::min(n, kRefRanges);
  for (int i = 0; i < ref->count; ++i) {
    ref->starts[i] = starts[i];
    ref->ends[i] = ends[i];
  }
  if (ref_write(folder, ref.get()) != 0) {
    // Takes the new folder away again, so a failed write leaves no empty session behind. Only an
    // empty folder can be removed this way.
    RemoveDirectoryA(folder);
    return -1;
  }
  if (out && out_size > 0) corva_text_cut(out, (size_t)out_size, rel);
  hask_logf("reference session -> %s  (%d takes of %s)", rel, ref->count, last_part(source));
  hask_library_scan(lib);
  return 0;
}

// Reads source.ref again, because the row keeps only the last part of the source path. On 0, out
// is empty but rate_out and frames_out keep what they held.
int hask_library_ref_source(const HaskLibrary* lib, int row, char* out, int out_size, int* rate_out,
                            int64_t* frames_out) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (out && out_size > 0) out[0] = '\0';
  if (!lib || row < 0 || row >= lib->count || !lib->sessions[row].is_ref) return 0;
  char folder[MAX_PATH + 160];
  if (!corva_text_printf(folder, sizeof folder, "%s/%s", lib->write_dir, lib->sessions[row].path)) return 0;
  auto ref = std::make_unique<HaskRef>();
  if (!ref_read(folder, ref.get())) return 0;
  if (out && out_size > 0) corva_text_cut(out, (size_t)out_size, ref->path);
  if (rate_out) *rate_out = ref->rate;
  if (frames_out) *frames_out = ref->frames;
  return 1;
}
