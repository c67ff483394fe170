// hask_words: the transcriber queue and its worker. The main thread queues take paths, asks for
// their state and switches words on and off; the worker runs the transcriber on one take at a
// time and writes what it heard into the sidecar, transcript.jsonl, the ingest rail and the outbox.
// The record belongs to the application; this file owns the lock that orders status.json writes.

#include "hask_words.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_json.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_connect.h"
#include "hask_cput.h"
#include "hask_log.h"
#include "hask_takeid.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Small helpers: time, files, white space
// [SECTION] The ingest rail: source.json, status.json, inbox names
// [SECTION] Reading the transcriber's output
// [SECTION] Running the transcriber
// [SECTION] The worker
// [SECTION] Public functions

// ---------------------------------------------------------------------------------------------
// [SECTION] Small helpers: time, files, white space
// ---------------------------------------------------------------------------------------------

namespace {

constexpr char kPlaceholder[] = "{wav}";
constexpr size_t kPlaceholderBytes = sizeof kPlaceholder - 1;
constexpr size_t kStatusFileNameMaxBytes = 200;
constexpr size_t kInboxNameBytes = 96;  // at most 95 bytes and the NUL
constexpr char kDefaultScript[] = "repos/veskar-utils/python/veskar_transcribe.py";
constexpr char kOff[] = "OFF";
constexpr char kUpToDate[] = "UP TO DATE";
constexpr char kFetching[] = "FETCHING";

// status.json is written by the main thread and the worker; one writer at a time.
std::mutex g_status_lock;

std::string local_stamp() {
  time_t now = time(nullptr);
  struct tm tm;
  char out[32] = "";
  if (localtime_r(&now, &tm)) strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  return out;
}

std::string esc(const std::string& text) {
  std::string out(text.size() * 6 + 8, '\0');
  out.resize(cj_escape_cut(out.data(), out.size(), text.data(), text.size()));
  return out;
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Replaces the file whole: the bytes go to a temporary name beside it that is then renamed over
// it, so a reader never sees half a file.
bool write_whole(const std::string& path, const std::string& bytes) {
  return hask_replace_file(path.c_str(), bytes.data(), bytes.size(), false);
}

// Appends one line with a single write, so lines of two writers never interleave.
bool append_line(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  ssize_t n;
  while ((n = write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
  }
  bool ok = n == (ssize_t)line.size();
  return close(fd) == 0 && ok;
}

// Folds every run of bytes up to the blank into one blank and drops leading and trailing ones.
void fold_ws(std::string* text) {
  std::string out;
  out.reserve(text->size());
  bool gap = false;
  for (unsigned char c : *text) {
    if (c <= ' ') {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back((char)c);
  }
  text->swap(out);
}

// Splits a command the way a POSIX shell splits words, without expanding anything: blanks
// separate words, '...' keeps everything literally, "..." keeps everything but a backslash before
// one of $ ` " \ (which stands for that character), and outside quotes a backslash makes the
// next character literal. An unclosed quote runs to the end.
std::vector<std::string> split_words(const char* command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (const char* p = command; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      for (++p; *p && *p != '\''; ++p) word.push_back(*p);
      if (!*p) break;
    } else if (c == '"') {
      for (++p; *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1] && strchr("$`\"\\", p[1])) ++p;
        word.push_back(*p);
      }
      if (!*p) break;
    } else if (c == '\\' && p[1]) {
      word.push_back(*++p);
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The ingest rail: source.json, status.json, inbox names
// ---------------------------------------------------------------------------------------------

constexpr char kSourceJson[] =
    "{\n"
    "  \"name\": \"hask\",\n"
    "  \"title\": \"HASK\",\n"
    "  \"description\": \"What is said into hask, as words. Each take hask seals is transcribed on this PC and "
    "lands in inbox/; the wav stays in Music\\\\hask.\",\n"
    "  \"direction\": \"in\",\n"
    "  \"ops\": [\n"
    "    { \"name\": \"latest\", \"description\": \"The newest words: inbox/*.txt, newest first; index.jsonl names "
    "the wav each came from.\", \"params\": {}, \"changes\": \"nothing\", \"destructive\": false }\n"
    "  ]\n"
    "}\n";

void write_status(HaskWords* w, const char* state, const char* file, int pending) {
  if (!w->rail[0]) return;
  std::string name(file ? file : "");
  char file_e[kStatusFileNameMaxBytes];
  cj_escape_cut(file_e, sizeof file_e, name.data(), name.size());
  std::string text = "{\n  \"state\": \"" + std::string(state) + "\",\n  \"direction\": \"in\",\n  \"file\": \"" +
                     file_e + "\",\n  \"counts\": { \"pending\": " + hask_fmt_c("%d", pending) +
                     ", \"heard\": " + hask_fmt_c("%ld", (long)w->heard.load()) +
                     ", \"failed\": " + hask_fmt_c("%ld", (long)w->failed.load()) + " },\n  \"ts\": \"" + local_stamp() +
                     "\"\n}\n";
  std::lock_guard<std::mutex> guard(g_status_lock);
  write_whole(std::string(w->rail) + "/status.json", text);
}

// Writes source.json only when it is absent: the whole temporary file takes the name by the
// exclusive rename, which fails when another copy got there first.
void write_source(const std::string& rail) {
  std::string path = rail + "/source.json";
  if (file_exists(path.c_str())) return;
  std::string temp = path + hask_fmt_c(".%lu.tmp", (unsigned long)((uint64_t)gettid() & 0xFFFFFFFFu));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  bool ok = corva_write_all(fd, kSourceJson, sizeof kSourceJson - 1);
  if (close(fd) != 0) ok = false;
  if (!ok || !corva_rename_no_replace(temp.c_str(), path.c_str())) unlink(temp.c_str());
}

// The take's file name with its last extension replaced by ".txt".
std::string txt_name(const char* file) {
  std::string name(file);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".txt";
}

// Name of the take's file in RAIL/inbox: day folder and take ID when both can be had, else day
// folder, session time and file name, else the file name alone; always with ".txt". A day or
// session piece holding a "/" does not come from the library's layout and is not used, so the
// name never reaches outside the inbox.
std::string inbox_name(const char* take_path, const char* id) {
  const char* file = base_name(take_path);
  const char* h = strstr(take_path, "/hask/");
  size_t hlen = h ? strlen(h) : 0;
  char out[kInboxNameBytes];
  auto clean = [](const char* piece, size_t n) { return memchr(piece, '/', n) == nullptr; };
  if (h && id[0] && hlen >= 17 && clean(h + 6, 10)) {
    snprintf(out, sizeof out, "%.10s-%s.txt", h + 6, id);
    return out;
  }
  if (h && hlen >= 24 && clean(h + 6, 10) && clean(h + 17, 6)) {
    snprintf(out, sizeof out, "%.10s-%.6s-%s", h + 6, h + 17, txt_name(file).c_str());
    return out;
  }
  corva_text_cut(out, sizeof out, txt_name(file).c_str());
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading the transcriber's output
// ---------------------------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a number, or -1.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void put_utf8(std::string* out, unsigned long cp) {
  if (cp < 0x80) {
    out->push_back((char)cp);
  } else if (cp < 0x800) {
    out->push_back((char)(0xC0 | (cp >> 6)));
    out->push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back((char)(0xE0 | (cp >> 12)));
    out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (cp & 0x3F)));
  } else {
    out->push_back((char)(0xF0 | (cp >> 18)));
    out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (cp & 0x3F)));
  }
}

// Decodes the JSON string whose opening quote is at p into at most 65,535 bytes.
std::string decode_string(const char* p) {
  std::string out;
  ++p;
  auto room = [&](size_t n) { return out.size() + n <= (size_t)kWordsTextMaxBytes; };
  while (*p && *p != '"') {
    if (*p != '\\') {
      if (!room(1)) break;
      out.push_back(*p++);
      continue;
    }
    char e = p[1];
    if (!e) break;
    p += 2;
    std::string piece;
    switch (e) {
      case 'n': piece = "\n"; break;
      case 'r': piece = "\r"; break;
      case 't': piece = "\t"; break;
      case 'b':
      case 'f': break;
      case 'u': {
        long cp = hex4(p);
        if (cp < 0) {
          piece = "u";
          break;
        }
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
          long low = hex4(p + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        put_utf8(&piece, (unsigned long)cp);
        break;
      }
      default: piece.assign(1, e); break;
    }
    if (!room(piece.size())) break;
    out += piece;
  }
  return out;
}

// The number after the output's "duration" member; 0 when there is none.
double duration_of(const std::string& output) {
  size_t at = output.find("\"duration\"");
  if (at == std::string::npos) return 0;
  size_t colon = output.find(':', at + 10);
  if (colon == std::string::npos) return 0;
  size_t i = colon + 1;
  while (i < output.size() && strchr(" \t\r\n", output[i])) ++i;
  size_t j = i;
  while (j < output.size() && strchr("0123456789+-.eE", output[j])) ++j;
  double d = 0;
  if (j == i || !cj_number(output.data() + i, j - i, 64, &d)) return 0;
  return d;
}

// The words of the output: true with the decoded, folded "text" string; false when the output
// holds no such string.
bool words_of(const std::string& output, std::string* words) {
  size_t at = output.find("\"text\"");
  if (at == std::string::npos) return false;
  size_t colon = output.find(':', at + 6);
  if (colon == std::string::npos) return false;
  size_t i = colon + 1;
  while (i < output.size() && (output[i] == ' ' || output[i] == '\t' || output[i] == '\r' || output[i] == '\n')) ++i;
  if (i >= output.size() || output[i] != '"') return false;
  *words = decode_string(output.c_str() + i);
  fold_ws(words);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Running the transcriber
// ---------------------------------------------------------------------------------------------

// Runs the command on one take: true with its standard output, or false with the error text.
bool run_transcriber(const char* command, const char* take_path, std::string* output, std::string* error) {
  std::vector<std::string> args = split_words(command);
  bool placed = false;
  for (std::string& arg : args) {
    size_t at = arg.find(kPlaceholder);
    if (at == std::string::npos) continue;
    // The path becomes part of this one argument as it is: blanks, quotes and backslashes in
    // it never split it or change what the program receives.
    arg.replace(at, kPlaceholderBytes, take_path);
    placed = true;
    break;
  }
  if (!placed) {
    *error = "NO {wav} IN THE COMMAND";
    return false;
  }
  if (strlen(command) - kPlaceholderBytes + strlen(take_path) > (size_t)kWordsCommandLineMaxBytes) {
    *error = "COMMAND TOO LONG";
    return false;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    *error = "PIPE";
    return false;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;  // no input: the child reads /dev/null
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  if (!hask_spawn(argv.data(), nullptr, &si, &pi)) {
    *error = hask_fmt_c("TRANSCRIBER WOULD NOT START (%lu)", (unsigned long)GetLastError());
    CloseHandle(read_end);
    CloseHandle(write_end);
    return false;
  }
  CloseHandle(write_end);  // the child holds the only writer now, so its end is our end of file

  // Read to the end even past the kept amount, so a talkative child never blocks on a full pipe.
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
    size_t keep = (size_t)kWordsOutputMaxBytes - output->size();
    output->append(buf, n < keep ? n : keep);
  }
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (output->empty() && code != 0) {
    *error = hask_fmt_c("TRANSCRIBER FAILED (%lu)", (unsigned long)code);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The worker
// ---------------------------------------------------------------------------------------------

void lock(HaskWords* w) { pthread_mutex_lock(&w->lock); }
void unlock(HaskWords* w) { pthread_mutex_unlock(&w->lock); }

// Writes what the transcriber heard into the sidecar, the transcript, the rail and the outbox.
void store_words(HaskWords* w, const char* take_path, const std::string& words, double took) {
  const char* file = base_name(take_path);
  char id[16] = "";
  if (!hask_take_id_of(take_path, id, sizeof id)) id[0] = '\0';

  char sidecar[kWordsPathBytes + 16];
  hask_take_transcript(take_path, sidecar, sizeof sidecar);
  write_whole(sidecar, words);

  std::string stamp = local_stamp();
  std::string file_e = esc(file);
  std::string text_e = esc(words);
  if (file != take_path) {
    std::string folder(take_path, (size_t)(file - 1 - take_path));
    std::string line = "{\"ts\": \"" + stamp + "\", \"file\": \"" + file_e + "\"";
    if (id[0]) line += ", \"id\": \"" + std::string(id) + "\"";
    line += ", \"took\": " + hask_fmt_c("%.1f", took) + ", \"text\": \"" + text_e + "\"}\n";
    append_line(folder + "/transcript.jsonl", line);
  }

  if (w->rail[0] && !words.empty()) {
    std::string name = inbox_name(take_path, id);
    std::string rail(w->rail);
    if (write_whole(rail + "/inbox/" + name, words)) {
      std::string line = "{\"ts\": \"" + stamp + "\", \"dir\": \"in\", \"file\": \"" + esc(name) +
                         "\", \"size\": " + hask_fmt_c("%u", (unsigned)words.size()) + ", \"wav\": \"" + esc(take_path) +
                         "\", \"take\": \"" + file_e + "\", \"id\": \"" + id + "\"}\n";
      append_line(rail + "/index.jsonl", line);
    }
  }

  hask_connect_take(take_path);
}

void transcribe(HaskWords* w, const char* take_path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_WORKER);
  const char* file = base_name(take_path);
  std::string output, error, words;
  bool ok = run_transcriber(w->command, take_path, &output, &error);
  if (ok && !words_of(output, &words)) {
    ok = false;
    error = output.find("\"error\"") != std::string::npos ? "TRANSCRIBER SAID NO - SEE THE LOG" : "NO WORDS CAME BACK";
  }
  if (ok) {
    store_words(w, take_path, words, duration_of(output));
    w->heard.fetch_add(1);
    hask_logf("words: %s: %u bytes", file, (unsigned)words.size());
    return;
  }
  hask_logf("words: %s: %s", file, error.c_str());
  size_t at = output.find("\"error\"");
  if (at != std::string::npos) hask_logf("words: %.300s", output.c_str() + at);
  lock(w);
  corva_text_cut(w->last_error, sizeof w->last_error, error.c_str());
  unlock(w);
  w->failed.fetch_add(1);
}

DWORD words_thread(LPVOID param) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  HaskWords* w = static_cast<HaskWords*>(param);
  char path[kWordsPathBytes];
  char name[kWordsCurrentBytes];
  for (;;) {
    WaitForSingleObject(w->signal, INFINITE);
    if (w->stop.load()) return 0;
    for (;;) {
      if (w->stop.load()) return 0;
      lock(w);
      int p = w->queued;
      if (p == 0) {
        unlock(w);
        break;
      }
      memcpy(path, w->queue[0], sizeof path);
      memmove(w->queue[0], w->queue[1], (size_t)(p - 1) * sizeof w->queue[0]);
      w->queued = p - 1;
      corva_text_cut(w->current, sizeof w->current, base_name(path));
      corva_text_cut(name, sizeof name, w->current);
      w->busy.store(1);
      unlock(w);
      write_status(w, kFetching, name, p);

      transcribe(w, path);

      w->busy.store(0);
      w->done.fetch_add(1);
      if (p > 1) {
        write_status(w, kFetching, "", p - 1);
      } else {
        write_status(w, kUpToDate, name, p - 1);
      }
    }
  }
}

// Quotes a text for the shell-like splitting of the command: inside double quotes only the
// dollar sign, the backquote, the double quote and the backslash need a backslash before them.
std::string shell_quote(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    if (strchr("$`\"\\", *p)) out.push_back('\\');
    out.push_back(*p);
  }
  return out + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public functions
// ---------------------------------------------------------------------------------------------

void hask_words_default_cmd(char* out, int size) {
  if (!out || size < 1) return;
  out[0] = '\0';
  char home[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
  if (n == 0 || n >= sizeof home) return;
  std::string script = std::string(home) + (home[n - 1] == '/' ? "" : "/") + kDefaultScript;
  struct stat st;
  if (stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string command = "python " + shell_quote(script.c_str()) + " \"{wav}\" --json";
  // A command that does not fit is not offered: a cut one would name another script.
  if (command.size() >= (size_t)size || command.size() >= (size_t)kWordsCommandBytes) return;
  memcpy(out, command.c_str(), command.size() + 1);
}

void hask_words_init(HaskWords* w, const char* command, int on) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  w->command[0] = '\0';
  w->rail[0] = '\0';
  w->on = on ? 1 : 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&w->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  memset(w->queue, 0, sizeof w->queue);
  w->queued = 0;
  w->thread = nullptr;
  w->signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  w->stop.store(0);
  w->busy.store(0);
  w->current[0] = '\0';
  w->done.store(0);
  w->heard.store(0);
  w->failed.store(0);
  w->last_error[0] = '\0';

  if (command && strlen(command) >= sizeof w->command) {
    // Refused rather than cut: a cut command would run something else.
    hask_logf("words: the transcriber command is longer than %d bytes - WORDS off", kWordsCommandBytes - 1);
  } else if (command && command[0]) {
    corva_text_cut(w->command, sizeof w->command, command);
  } else {
    hask_words_default_cmd(w->command, sizeof w->command);
  }
  SetEnvironmentVariableA("PYTHONIOENCODING", "utf-8");

  char harrow[kConnectFolderBytes];
  if (hask_connect_harrow_dir(harrow, sizeof harrow)) {
    std::string rail = std::string(harrow) + "/hask";
    if (rail.size() < sizeof w->rail) {
      corva_text_cut(w->rail, sizeof w->rail, rail.c_str());
      corva_make_folders(rail.c_str(), 0755);
      for (const char* sub : {"/inbox", "/outbox", "/sent"}) mkdir((rail + sub).c_str(), 0755);
      write_source(rail);
      write_status(w, w->on && w->command[0] ? kUpToDate : kOff, "", 0);
    }
  }

  if (w->command[0]) {
    hask_logf("words: %s%s", w->command, w->on ? "" : " (off)");
  } else if (!command || strlen(command) < sizeof w->command) {
    hask_logf("words: no transcriber found (veskar_transcribe.py) - WORDS off");
  }
  w->thread = CreateThread(nullptr, 0, words_thread, w, 0, nullptr);
}

void hask_words_queue(HaskWords* w, const char* take_path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!w->on || !w->command[0] || !take_path || !take_path[0] || w->stop.load()) return;
  // A longer path can't be held whole, and a cut one would name another file.
  if (strlen(take_path) >= (size_t)kWordsPathBytes) return;
  char sidecar[kWordsPathBytes + 16];
  hask_take_transcript(take_path, sidecar, sizeof sidecar);
  if (file_exists(sidecar)) return;
  lock(w);
  for (int i = 0; i < w->queued; ++i) {
    if (strcasecmp(w->queue[i], take_path) == 0) {
      unlock(w);
      return;
    }
  }
  if (w->queued < kWordsQueueSlots) {
    corva_text_cut(w->queue[w->queued], sizeof w->queue[0], take_path);
    ++w->queued;
  }
  unlock(w);
  SetEvent(w->signal);
}

int hask_words_state(HaskWords* w, const char* file_name) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!file_name || !file_name[0]) return 0;
  int state = 0;
  lock(w);
  if (w->busy.load() && strcasecmp(w->current, file_name) == 0) {
    state = 2;
  } else {
    for (int i = 0; i < w->queued && !state; ++i)
      if (strcasecmp(base_name(w->queue[i]), file_name) == 0) state = 1;
  }
  unlock(w);
  return state;
}

int hask_words_pending(HaskWords* w) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  lock(w);
  int n = w->queued + (w->busy.load() ? 1 : 0);
  unlock(w);
  return n;
}

void hask_words_set_on(HaskWords* w, int on) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  w->on = on ? 1 : 0;
  lock(w);
  if (!w->on) w->queued = 0;
  char name[kWordsCurrentBytes];
  corva_text_cut(name, sizeof name, w->on ? w->current : "");
  int pending = w->queued + (w->busy.load() ? 1 : 0);
  bool busy = w->busy.load() != 0;
  unlock(w);
  const char* state = !w->on || !w->command[0] ? kOff : busy ? kFetching : kUpToDate;
  write_status(w, state, name, pending);
}

void hask_words_shutdown(HaskWords* w) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!w->thread) return;
  w->stop.store(1);
  lock(w);
  w->queued = 0;
  unlock(w);
  SetEvent(w->signal);
  bool ended = false;
  if (!w->busy.load()) ended = WaitForSingleObject(w->thread, kWordsShutdownWaitMs) == WAIT_OBJECT_0;
  CloseHandle(w->thread);
  w->thread = nullptr;
  // A worker still inside a take keeps using the event until it exits, so it is only released
  // once the worker has ended. The lock stays usable: the state calls may still be made.
  if (ended) {
    CloseHandle(w->signal);
    w->signal = nullptr;
  }
}

int hask_words_sidecar(const char* take_path, char* out, int size) {
  if (!out || size < 1) return 0;
  out[0] = '\0';
  if (!take_path || !take_path[0]) return 0;
  char sidecar[kWordsPathBytes + 16];
  hask_take_transcript(take_path, sidecar, sizeof sidecar);
  std::string text;
  if (!hask_read_head(sidecar, (size_t)size - 1, &text)) return 0;
  fold_ws(&text);
  memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}
