// hask_connect: the outbox records for the ingest tool. One file per take in connect/outbox, two
// JSON lines (session, take), replaced whole through a temporary name after the take is written
// and again after its words. Main thread and the words worker; the write lock keeps the read of
// the words file and the replacement of the record together, so a later writer never puts back a
// record without words over one that has them.
//
// Index of this file:
//   [SECTION] Folders and escaping
//   [SECTION] The session register
//   [SECTION] Writing a record file
//   [SECTION] Public functions

#include "hask_connect.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_json.h"
#include "hask_compat.h"
#include "hask_cput.h"
#include "hask_log.h"
#include "hask_takeid.h"

// ---------------------------------------------------------------------------------------------
// [SECTION] Folders and escaping
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kEnvMaxChars = 1023;
constexpr size_t kHostEscBytes = 384;
constexpr size_t kNameEscBytes = 6144;
constexpr int kDayMaxBytes = 63;
constexpr int kRegFileMaxBytes = 1023;
constexpr int kRegIdMaxBytes = 15;

bool connect_dir(std::string* out) {
  char harrow[kConnectFolderBytes];
  if (!hask_connect_harrow_dir(harrow, sizeof harrow)) return false;
  *out = std::string(harrow) + "/connect";
  return true;
}

// The text cut to at most max bytes on a character boundary.
std::string cut_utf8(const char* text, size_t length, size_t max) {
  return std::string(text, corva_text_fit(text, length, max));
}

std::string esc(const std::string& text, size_t capacity) {
  std::string out(capacity, '\0');
  size_t n = cj_escape_cut(out.data(), capacity, text.data(), text.size());
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The session register
// ---------------------------------------------------------------------------------------------

struct RegTake {
  std::string file;
  std::string id;
  bool timed = false;  // start, end and seconds were read
  int64_t start = 0;
  int64_t end = 0;
  double seconds = 0;
};

struct Register {
  std::vector<RegTake> takes;
  int sample_rate = 0;
  double seconds = 0;
};

// Index just past the JSON string that opens at text[i] (a '"'), or len when it never closes.
size_t skip_string(const char* text, size_t i, size_t len) {
  for (++i; i < len; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return len;
}

bool read_number(CjValue v, double* out) {
  return v.type == CJ_NUMBER && cj_number(v.ptr, v.len, 64, out);
}

// One take object of the manifest, parsed on its own so a damaged neighbour costs only itself.
bool reg_take(const char* text, size_t len, RegTake* take) {
  CjValue obj;
  if (!cj_parse(text, len, &obj, nullptr, 0) || obj.type != CJ_OBJECT) return false;
  CjWalk walk;
  cj_iter(&walk, obj);
  CjValue key, value;
  bool have_file = false, have_start = false, have_end = false, have_seconds = false;
  char buf[kRegFileMaxBytes + 1];
  while (cj_next_member(&walk, &key, &value)) {
    if (cj_str_is("file", key) && value.type == CJ_STRING) {
      cj_str(buf, sizeof buf, nullptr, value);
      take->file = buf;
      have_file = !take->file.empty();
    } else if (cj_str_is("id", key) && value.type == CJ_STRING) {
      char id[kRegIdMaxBytes + 1];
      cj_str(id, sizeof id, nullptr, value);
      take->id = id;
    } else if (cj_str_is("start", key)) {
      have_start = cj_int(&take->start, value);
    } else if (cj_str_is("end", key)) {
      have_end = cj_int(&take->end, value);
    } else if (cj_str_is("seconds", key)) {
      have_seconds = read_number(value, &take->seconds);
    }
  }
  take->timed = have_start && have_end && have_seconds;
  return have_file;
}

// Reads the folder's session.json. A missing, unreadable or oversized manifest gives an empty
// register. Objects are found by scanning for braces outside strings, not by parsing the whole
// file, so one damaged take object does not hide the others.
Register reg_load(const std::string& folder) {
  Register reg;
  char* text = slurp((folder + "/session.json").c_str());
  if (!text) return reg;
  size_t len = strlen(text);

  if (const char* rate = strstr(text, "\"sample_rate\"")) {
    const char* colon = strchr(rate + 13, ':');
    if (colon) {
      const char* p = colon + 1;
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
      const char* e = p;
      while (*e && strchr("0123456789+-.eE", *e)) ++e;
      double d;
      if (e > p && cj_number(p, (uint64_t)(e - p), 64, &d) && d > 0 && d < 1e9) reg.sample_rate = (int)d;
    }
  }

  const char* takes = strstr(text, "\"takes\"");
  size_t i = takes ? (size_t)(takes - text) + 7 : len;
  while (i < len && text[i] != '[') {
    if (text[i] == '"') {
      i = skip_string(text, i, len);
    } else {
      ++i;
    }
  }
  ++i;
  while (i < len && text[i] != ']') {
    if (text[i] == '"') {
      i = skip_string(text, i, len);
      continue;
    }
    if (text[i] != '{') {
      ++i;
      continue;
    }
    size_t open = i;
    int depth = 0;
    for (; i < len; ++i) {
      if (text[i] == '"') {
        i = skip_string(text, i, len) - 1;
      } else if (text[i] == '{') {
        ++depth;
      } else if (text[i] == '}' && --depth == 0) {
        break;
      }
    }
    if (i >= len) break;  // an object that never closes ends the list
    RegTake take;
    if (reg_take(text + open, i - open + 1, &take)) {
      reg.seconds += take.seconds;
      reg.takes.push_back(std::move(take));
    }
    ++i;
  }
  free(text);
  return reg;
}

const RegTake* reg_find(const Register& reg, const char* file) {
  for (const RegTake& t : reg.takes)
    if (strcasecmp(t.file.c_str(), file) == 0) return &t;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing a record file
// ---------------------------------------------------------------------------------------------

std::mutex g_write_lock;

std::string utc_of_id(const char* id) {
  time_t t = (time_t)hask_take_id_time(id);
  struct tm tm;
  char out[32] = "";
  if (gmtime_r(&t, &tm)) strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::string host_name() {
  char name[256];
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || !name[0]) return "windows";
  for (char* p = name; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
  return name;
}

// The take's words from its sidecar, at most 1 MiB cut on a character boundary; false when the
// take has no words file yet.
bool read_words(const char* take_path, std::string* out) {
  char sidecar[MAX_PATH + 16];
  hask_take_transcript(take_path, sidecar, sizeof sidecar);
  std::string text;
  if (!hask_read_head(sidecar, kConnectWordsMaxBytes + 1, &text)) return false;
  *out = cut_utf8(text.data(), text.size(), kConnectWordsMaxBytes);
  return true;
}

bool write_whole(const std::string& path, const std::string& bytes) {
  return hask_replace_file(path.c_str(), bytes.data(), bytes.size(), false);
}

// Writes one take's record file; the register is the take folder's.
bool write_take(const std::string& outbox, const char* take_path, const Register& reg) {
  char id[16];
  if (!hask_take_id_of(take_path, id, sizeof id) || !hask_take_is_id(id)) return false;

  const char* slash = strrchr(take_path, '/');
  std::string folder(take_path, (size_t)(slash - take_path));
  const char* file = slash + 1;
  size_t session_at = folder.rfind('/');
  std::string session = session_at == std::string::npos ? folder : folder.substr(session_at + 1);
  std::string day;
  if (session_at != std::string::npos && session_at > 0) {
    size_t day_at = folder.rfind('/', session_at - 1);
    size_t from = day_at == std::string::npos ? 0 : day_at + 1;
    day = cut_utf8(folder.data() + from, session_at - from, kDayMaxBytes);
  }
  std::string both = day.empty() ? session : day + "/" + session;

  const RegTake* take = reg_find(reg, file);
  const char* key = !reg.takes.empty() && hask_take_is_id(reg.takes[0].id.c_str()) ? reg.takes[0].id.c_str() : id;
  std::string host = esc(host_name(), kHostEscBytes);
  std::string name_e = esc(session, kNameEscBytes);
  std::string folder_e = esc(both, kNameEscBytes);
  std::string day_e = esc(day, kNameEscBytes);
  std::string file_e = esc(file, kNameEscBytes);

  std::string line;
  line.reserve(2048);
  line += "{\"recordType\": \"hask.session\", \"fingerprint\": \"hask.session/" + host + "/" + key +
          "\", \"ingestedFrom\": \"" + host + "\", \"payload\": {\"app\": \"hask\", \"host\": \"" + host +
          "\", \"key\": \"" + key + "\", \"name\": \"" + name_e + "\", \"folder\": \"" + folder_e +
          "\", \"date\": \"" + day_e + "\", \"started\": \"" + utc_of_id(key) + "\", \"takes\": " +
          hask_fmt_c("%d", (int)reg.takes.size()) + ", \"seconds\": " + hask_fmt_c("%.3f", reg.seconds) +
          ", \"sampleRate\": " + hask_fmt_c("%d", reg.sample_rate) + "}}\n";
  line += "{\"recordType\": \"hask.take\", \"fingerprint\": \"hask.take/" + host + "/" + id +
          "\", \"ingestedFrom\": \"" + host + "\", \"payload\": {\"app\": \"hask\", \"host\": \"" + host +
          "\", \"id\": \"" + id + "\", \"file\": \"" + file_e + "\", \"session\": {\"key\": \"" + key +
          "\", \"name\": \"" + name_e + "\", \"folder\": \"" + folder_e + "\"}, \"recordedAt\": \"" +
          utc_of_id(id) + "\"";
  if (take && take->timed) {
    line += ", \"seconds\": " + hask_fmt_c("%.3f", take->seconds) + ", \"start\": " + hask_fmt_c("%lld", (long long)take->start) +
            ", \"end\": " + hask_fmt_c("%lld", (long long)take->end);
  }
  line += ", \"sampleRate\": " + hask_fmt_c("%d", reg.sample_rate) + ", \"text\": ";

  std::string record = outbox + "/hask-" + id + ".jsonl";
  // The words are read under the lock that orders the writers: whoever writes last has read the
  // words file after the other's read, so the final record is never older than the words.
  std::lock_guard<std::mutex> guard(g_write_lock);
  std::string words;
  if (read_words(take_path, &words)) {
    line += "\"" + esc(words, words.size() * 6 + 8) + "\"";
  } else {
    line += "null";
  }
  line += "}}\n";
  return write_whole(record, line);
}

// The outbox folder inside an existing connect folder, created when missing.
bool outbox_dir(std::string* out) {
  std::string connect;
  if (!connect_dir(&connect) || !corva_is_folder(connect.c_str())) return false;
  *out = connect + "/outbox";
  if (mkdir(out->c_str(), 0755) != 0 && errno != EEXIST) return false;
  return corva_is_folder(out->c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public functions
// ---------------------------------------------------------------------------------------------

int hask_connect_harrow_dir(char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  out[0] = '\0';
  const char* own = getenv("PENNFOLD_HARROW_DIR");
  size_t n = own ? strlen(own) : 0;
  int written = -1;
  if (n >= 1 && n <= (size_t)kEnvMaxChars) {
    written = snprintf(out, (size_t)capacity, "%s", own);
  } else {
    const char* local = getenv("LOCALAPPDATA");
    n = local ? strlen(local) : 0;
    if (n >= 1 && n <= (size_t)kEnvMaxChars) written = snprintf(out, (size_t)capacity, "%s/PennFold/harrow", local);
  }
  if (written < 0 || written >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int hask_connect_on(void) {
  std::string connect;
  return connect_dir(&connect) && corva_is_folder(connect.c_str()) ? 1 : 0;
}

int hask_connect_take(const char* take_path) {
  if (!take_path || !strchr(take_path, '/')) return 0;
  std::string outbox;
  if (!outbox_dir(&outbox)) return 0;
  const char* slash = strrchr(take_path, '/');
  Register reg = reg_load(std::string(take_path, (size_t)(slash - take_path)));
  return write_take(outbox, take_path, reg) ? 1 : 0;
}

int hask_connect_session(const char* session_folder) {
  if (!session_folder || !session_folder[0]) return 0;
  std::string outbox;
  if (!outbox_dir(&outbox)) return 0;
  std::string folder(session_folder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  Register reg = reg_load(folder);
  int written = 0;
  for (const RegTake& take : reg.takes) {
    if (take.file.find('/') != std::string::npos) continue;  // a manifest entry never leaves its folder
    std::string path = folder + "/" + take.file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (write_take(outbox, path.c_str(), reg)) ++written;
  }
  if (written > 0) hask_logf("connect: %d takes from %s", written, session_folder);
  return written;
}
