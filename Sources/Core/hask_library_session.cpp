// hask_library_session: the session being recorded. Makes its dated folder, derives the take file
// prefix from the folder's name, writes takes from the tape as "<prefix>-<id>.wav", keeps
// session.json in step, drops culled takes and removes a session in which nothing was written; at
// start-up, recovers takes whose write was cut short. Main thread only; owns nothing beyond the
// HaskOpenSession record its caller holds.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "corva_json.h"
#include "corva_thread.h"
#include "hask_cput.h"
#include "hask_derive.h"
#include "hask_library.h"
#include "hask_library_internal.h"
#include "hask_log.h"
#include "hask_takeid.h"
#include "hask_wav.h"

using namespace hask_library_internal;

namespace {
constexpr int kFolderSuffixTries = 100000;  // "-2", "-3", ... before giving up
}

int hask_library_internal::make_session_folder(const char* write_dir, time_t when, char* folder,
                                               size_t folder_size, char* rel, size_t rel_size) {
  // Both results are emptied before the checks, so a caller can print folder after a failure.
  if (folder && folder_size > 0) folder[0] = '\0';
  if (rel && rel_size > 0) rel[0] = '\0';
  if (!write_dir || !write_dir[0] || !folder || folder_size == 0) return -1;
  struct tm local;
  localtime_r(&when, &local);
  char day[16], hms[16];
  strftime(day, sizeof day, "%Y-%m-%d", &local);
  strftime(hms, sizeof hms, "%H%M%S", &local);

  char day_dir[MAX_PATH + 32];
  if (!corva_text_printf(day_dir, sizeof day_dir, "%s/%s", write_dir, day) ||
      !corva_text_printf(folder, folder_size, "%s/%s", day_dir, hms))
    return -1;
  // Results are ignored because both folders usually exist already. A real failure shows when the
  // session folder is made below.
  CreateDirectoryA(write_dir, nullptr);
  CreateDirectoryA(day_dir, nullptr);
  // Creating the folder is the test for a free name, so two openings never share one.
  for (int k = 2; k <= kFolderSuffixTries; ++k) {
    if (CreateDirectoryA(folder, nullptr)) {
      // Skips write_dir and its slash, which leaves "<day>/<name>".
      if (rel && rel_size > 0) corva_text_cut(rel, rel_size, folder + strlen(write_dir) + 1);
      return 0;
    }
    // Only a taken name is worth another try; a missing parent or denied access would fail for
    // each suffix.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    // Prepares the name for the next pass: the first pass tries "142530", and the one with k = 3
    // tries "142530-2" built here.
    if (!corva_text_printf(folder, folder_size, "%s/%s-%d", day_dir, hms, k)) break;
  }
  return -1;
}

int hask_session_open(HaskOpenSession* s, const HaskLibrary* lib, int64_t start_time) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Cleared before anything can fail, so a failed open leaves dir empty, which the other session
  // methods take as no open session.
  memset(s, 0, sizeof *s);
  if (!lib->write_dir[0]) {
    hask_logf("session open FAILED: the library has no write folder");
    return -1;
  }
  char folder[sizeof s->dir];
  if (make_session_folder(lib->write_dir, (time_t)start_time, folder, sizeof folder, nullptr, 0) != 0) {
    hask_logf("session open FAILED: %s", folder[0] ? folder : lib->write_dir);
    return -1;
  }
  corva_text_cut(s->dir, sizeof s->dir, folder);
  hask_logf("session -> %s", s->dir);
  return 0;
}

// Derives the text in front of a take's ID from the folder name. "142530 Jam" gives "Jam"; a bare
// stamp such as "142530" or "142530-2" gives "hask", and so does a missing name.
void hask_session_take_prefix(const char* dir, char* out, int out_size) {
  if (!out || out_size < 1) return;
  const char* name = last_part(dir ? dir : "");
  int label = 0;
  if (!name[0] || stamp_at(name, &label) == 0) {
    corva_text_cut(out, (size_t)out_size, "hask");
    return;
  }
  const char* p = name;
  const size_t len = strlen(p);
  // Eight characters are six digits, the separator and at least one more, so cutting off the stamp
  // can't leave the name empty.
  bool stamped = len >= 8 && (p[6] == ' ' || p[6] == '_');
  for (int i = 0; stamped && i < 6; ++i) stamped = p[i] >= '0' && p[i] <= '9';
  if (stamped) p += 7;
  while (*p == ' ') ++p;

  size_t n = strlen(p);
  n = corva_text_fit(p, n, (size_t)kTakePrefixCopy);  // never ends on part of a character
  std::string prefix(p, n);
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '-' || prefix.back() == '.')) prefix.pop_back();
  corva_text_cut(out, (size_t)out_size, prefix.empty() ? "hask" : prefix.c_str());
}

// Writes the frames from start up to, but not including, end as a new take. The take enters the
// record only after its file is written, so each -1 leaves the record as it was.
int hask_session_spill(HaskOpenSession* s, const HaskEngine* engine, int64_t start_time, int64_t start,
                       int64_t end) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s->dir[0] || s->count >= kSessionTakes) return -1;
  // The tape is filled only up to this position, so the range is cut to it: with 500 frames
  // written, 100 to 900 becomes 100 to 500. A range that ends up empty makes no file.
  const int64_t written = engine->write_position.load(std::memory_order_acquire);
  if (end > written) end = written;
  if (start < 0) start = 0;
  if (start >= end) return -1;

  char prefix[kTakePrefixBytes];
  hask_session_take_prefix(s->dir, prefix, sizeof prefix);
  char id[8];
  hask_take_id_new(s->dir, start_time, id, sizeof id);
  char name[kTakeNameBytes];
  char path[MAX_PATH + kTakeNameBytes + 2];
  // A name that doesn't fit is a failure; a shortened one could lose the ID at its end.
  if (!corva_text_printf(name, sizeof name, "%s-%s.wav", prefix, id) || !corva_text_printf(path, sizeof path, "%s/%s", s->dir, name)) {
    hask_logf("spill FAILED: %s/%s-%s.wav", s->dir, prefix, id);
    return -1;
  }
  const int bits = engine->bit_depth.load(std::memory_order_relaxed);
  if (hask_wav_write_tape_range(path, &engine->tape, start, end, bits, engine->rate) != 0) {
    hask_logf("spill FAILED: %s", path);
    return -1;
  }
  // files and ids share an index, and count rises only after both are set.
  corva_text_cut(s->files[s->count], sizeof s->files[0], name);
  corva_text_cut(s->ids[s->count], sizeof s->ids[0], id);
  s->count++;
  hask_logf("spilled %s  %.1fs", name, (double)(end - start) / engine->rate);
  return 0;
}

// Writes session.json anew from the record without reading the old one, so members that were added
// to the file by other means don't survive. segs must hold at least s->count entries in the order
// of s->files.
void hask_session_manifest(const HaskOpenSession* s, const HaskEngine* engine, const HaskTakeSeg* segs,
                           const int64_t* /*stamps*/) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s->dir[0]) return;
  const double rate = engine->rate;
  std::string text;
  char line[512];
  hask_snprintf_c(line, sizeof line,
                  "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": %.0f,\n"
                  "  \"bit_depth\": %d,\n  \"takes\": [\n",
                  rate, (int)engine->bit_depth.load(std::memory_order_relaxed));
  text += line;
  for (int i = 0; i < s->count; ++i) {
    char file[8 * kTakeNameBytes], id[48] = "";
    corva_ctl_json_str(file, sizeof file, s->files[i]);
    // A take without an ID gets no "id" member instead of an empty one.
    if (s->ids[i][0]) {
      char quoted[32];
      corva_ctl_json_str(quoted, sizeof quoted, s->ids[i]);
      snprintf(id, sizeof id, "\"id\": %s, ", quoted);
    }
    // Positions are tape frames: 48000 to 144000 at 48000 Hz gives 2.000 seconds. A rate of 0
    // gives 0 seconds and no division.
    const int64_t start = segs[i].start, end = segs[i].end;
    hask_snprintf_c(line, sizeof line, "    { \"file\": %s, %s\"start\": %lld, \"end\": %lld, \"seconds\": %.3f }%s\n",
                    file, id, (long long)start, (long long)end, rate > 0 ? (double)(end - start) / rate : 0.0,
                    i + 1 < s->count ? "," : "");
    text += line;
  }
  text += "  ]\n}\n";
  char path[MAX_PATH + 16];
  if (!corva_text_printf(path, sizeof path, "%s/session.json", s->dir)) return;
  // Through a temporary name: a failed write leaves the last complete manifest in place.
  replace_file(path, text.data(), text.size());
}

void hask_session_drop_last(HaskOpenSession* s) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s->dir[0] || s->count <= 0) return;
  // Lowered first, so count is then the index of the take being dropped. session.json still names
  // that take until hask_session_manifest runs again.
  s->count--;
  char path[MAX_PATH + kTakeNameBytes + 2];
  snprintf(path, sizeof path, "%s/%s", s->dir, s->files[s->count]);
  DeleteFileA(path);
  hask_logf("culled %s from disk", s->files[s->count]);
  s->files[s->count][0] = '\0';
  s->ids[s->count][0] = '\0';
}

// Only forgets the session: nothing on disk changes, and the old names in the record are hidden by
// the zero count.
void hask_session_close(HaskOpenSession* s) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  s->dir[0] = '\0';
  s->count = 0;
}

// Returns 0 when the folder is gone and -1 when it stays. A single WAV file is enough to keep it.
int hask_session_remove_if_empty(HaskOpenSession* s) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!s->dir[0]) return -1;
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%s/*.wav", s->dir);
  WIN32_FIND_DATAA found;
  HANDLE scan = FindFirstFileA(path, &found);
  if (scan != INVALID_HANDLE_VALUE) {
    bool wav = false;
    // A folder whose name ends in ".wav" doesn't count as a take. The first real file ends the
    // search.
    do wav = wav || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (!wav && FindNextFileA(scan, &found));
    FindClose(scan);
    if (wav) return -1;
  }
  snprintf(path, sizeof path, "%s/session.json", s->dir);
  // Deleted first because RemoveDirectoryA takes only an empty folder. Other files still in there
  // keep the folder.
  DeleteFileA(path);
  if (!RemoveDirectoryA(s->dir)) {
    hask_logf("empty session kept (folder not empty): %s", s->dir);
    return -1;
  }
  std::string day(s->dir);
  size_t slash = day.rfind('/');
  // Fails when the day holds other sessions, which is the wanted outcome, so the result is
  // ignored.
  if (slash != std::string::npos && slash > 0) RemoveDirectoryA(day.substr(0, slash).c_str());
  hask_logf("empty session removed: %s", s->dir);
  s->dir[0] = '\0';
  s->count = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Recovery of takes whose write was cut short
// ---------------------------------------------------------------------------------------------

namespace {

constexpr char kTempMark[] = ".wav.tmp-";
constexpr int64_t kManifestBytes = 64LL << 20;

// The take name of a file named as the take writer's temporary file, "<prefix>-<id>.wav.tmp-<n>";
// empty for any other name.
std::string take_of_temp(const char* name) {
  const char* mark = strstr(name, kTempMark);
  if (!mark) return "";
  const char* digits = mark + sizeof kTempMark - 1;
  // At least one digit and nothing else may follow the mark, so "x.wav.tmp-12a" is not taken for a
  // leftover.
  if (!*digits || strspn(digits, "0123456789") != strlen(digits)) return "";
  const std::string stem(name, (size_t)(mark - name));
  const std::string take = stem + ".wav";
  // The stem must end in an ID; recover_one relies on this and uses the offset without a check.
  if (take.size() >= (size_t)kTakeNameBytes || hask_take_id_in(stem.c_str()) < 0) return "";
  return take;
}

// Adds the take to the "takes" of the folder's session.json unless it is named there already.
// Nothing happens without a readable manifest.
void manifest_add(const std::string& dir, const std::string& take, const char* id, double seconds) {
  const std::string path = dir + "/session.json";
  std::string text;
  if (!read_all(path.c_str(), kManifestBytes, &text)) return;
  char file[8 * kTakeNameBytes];
  corva_ctl_json_str(file, sizeof file, take.c_str());
  // Searches for the name with its quotes, so a longer name that ends the same way doesn't count
  // as present.
  if (text.find(file) != std::string::npos) return;
  const char* end = nullptr;
  const char* array = reg_field(text.c_str(), "takes", &end);
  if (!array || *array != '[' || end[-1] != ']') {
    hask_logf("recovered take %s is not in %s (no take list there)", take.c_str(), path.c_str());
    return;
  }
  // Takes the list without its closing bracket. With the trailing blanks gone as well, an empty
  // list is exactly "[", which decides whether a comma is needed.
  std::string takes(array, (size_t)(end - array - 1));
  while (!takes.empty() && (unsigned char)takes.back() <= ' ') takes.pop_back();
  char object[16 * kTakeNameBytes];
  hask_snprintf_c(object, sizeof object, "%s\n    { \"file\": %s, \"id\": \"%s\", \"seconds\": %.3f }\n  ]",
                  takes == "[" ? "" : ",", file, id, seconds);
  takes += object;
  char* manifest = reg_dup(text.c_str(), nullptr);
  // reg_set changes only the "takes" member, and the file is replaced only after that worked.
  if (manifest && reg_set(&manifest, "takes", takes.c_str())) replace_file(path.c_str(), manifest, strlen(manifest));
  free(manifest);
}

// One leftover: true when it became a take.
bool recover_one(const std::string& dir, const char* temp_name, const std::string& take) {
  const std::string temp = dir + "/" + temp_name;
  const int64_t frames = hask_wav_repair(temp.c_str());
  // Zero frames means there is nothing to keep, and the file is deleted. A negative result means
  // the file isn't one to repair, and it stays untouched.
  if (frames == 0) {
    if (DeleteFileA(temp.c_str()))
      hask_logf("recover: removed %s - a cut-short take with no sound in it", temp.c_str());
    return false;
  }
  if (frames < 0) {
    hask_logf("recover: left %s as it is - not a take this recorder began", temp.c_str());
    return false;
  }
  const std::string stem = take.substr(0, take.size() - 4);
  const int at = hask_take_id_in(stem.c_str());
  std::string name = take;
  char id[8];
  corva_text_cut(id, sizeof id, stem.c_str() + at);
  if (!MoveFileA(temp.c_str(), (dir + "/" + name).c_str())) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      hask_logf("recover: left %s under its temporary name - it would not move", temp.c_str());
      return false;
    }
    // The name is taken (never replaced): a new ID of this session from the take's own time.
    hask_take_id_new(dir.c_str(), hask_take_id_time(id), id, sizeof id);
    // Keeps the stem up to the ID and exchanges only the ID itself.
    name = stem.substr(0, (size_t)at) + id + ".wav";
    if (name.size() >= (size_t)kTakeNameBytes || !MoveFileA(temp.c_str(), (dir + "/" + name).c_str())) {
      hask_logf("recover: left %s under its temporary name - %s is taken", temp.c_str(), take.c_str());
      return false;
    }
  }
  int32_t rate = 0;
  // Read from the file in its final place, so the manifest gets the length after the repair.
  const double seconds = wav_seconds((dir + "/" + name).c_str(), &rate);
  manifest_add(dir, name, id, seconds);
  hask_logf("recover: take %s (%lld frames, %.1fs) recovered in %s", name.c_str(), (long long)frames, seconds,
            dir.c_str());
  return true;
}

bool visible_folder(const WIN32_FIND_DATAA& d) {
  // The dot test leaves out "." and "..", which the "*" pattern can return, and hidden folders
  // too.
  return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && d.cFileName[0] != '.';
}

}  // namespace

// Goes through each day folder and each session folder in it. A file with a temporary name counts
// as a leftover, so this must not run while a take is being written. Returns the number of takes
// recovered.
int hask_library_recover(HaskLibrary* lib) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!lib || !lib->write_dir[0]) return 0;
  int recovered = 0;
  bool changed = false;
  WIN32_FIND_DATAA day;
  HANDLE days = FindFirstFileA((std::string(lib->write_dir) + "/*").c_str(), &day);
  if (days == INVALID_HANDLE_VALUE) return 0;
  do {
    // In a do-while loop, continue goes to the condition, so the scan still moves on to the next
    // entry.
    if (!visible_folder(day)) continue;
    const std::string day_dir = std::string(lib->write_dir) + "/" + day.cFileName;
    WIN32_FIND_DATAA session;
    HANDLE sessions = FindFirstFileA((day_dir + "/*").c_str(), &session);
    if (sessions == INVALID_HANDLE_VALUE) continue;
    do {
      if (!visible_folder(session)) continue;
      const std::string dir = day_dir + "/" + session.cFileName;
      // Names first, then the work: recovering adds and removes entries of the folder.
      std::vector<std::pair<std::string, std::string>> leftovers;
      WIN32_FIND_DATAA file;
      HANDLE files = FindFirstFileA((dir + "/*").c_str(), &file);
      if (files == INVALID_HANDLE_VALUE) continue;
      do {
        if (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string take = take_of_temp(file.cFileName);
        if (!take.empty()) leftovers.emplace_back(file.cFileName, take);
      } while (FindNextFileA(files, &file));
      FindClose(files);
      for (const auto& [temp, take] : leftovers) {
        // Set even when nothing is recovered, since the leftover may have been deleted.
        changed = true;
        if (recover_one(dir, temp.c_str(), take)) ++recovered;
      }
      // Runs for each session folder that could be listed, with or without leftovers.
      hask_derive_sweep(dir.c_str());  // cuts a killed run left half-written
    } while (FindNextFileA(sessions, &session));
    FindClose(sessions);
  } while (FindNextFileA(days, &day));
  FindClose(days);
  // A single scan after all folders are done brings lib up to date with the files on disk.
  if (changed) hask_library_scan(lib);
  return recovered;
}
