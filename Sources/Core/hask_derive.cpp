// hask_derive: cut jobs through ffmpeg. The main thread starts a job, polls and collects it and
// may cancel it; the job's worker runs one ffmpeg per take, follows its progress, honours the IN and
// OUT marks of marks.ini and moves the finished file into place. Owns the job record (written
// before the worker starts), the progress words and the running process handle (under g_cs).
// Cut copies are written, moved and deleted through folders opened without following a link: a
// session folder or a format folder that is a symbolic link never leads a write or a delete out
// of the session.

#include "hask_derive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_convert.h"
#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_cput.h"
#include "hask_log.h"
#include "hask_riff.h"
#include "hask_takeid.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Formats and paths
// [SECTION] Reading a take: WAV header and marks
// [SECTION] The job record and progress words
// [SECTION] Cutting one take
// [SECTION] The job
// [SECTION] Moving and deleting cut copies

// ---------------------------------------------------------------------------------------------
// [SECTION] Formats and paths
// ---------------------------------------------------------------------------------------------

namespace {

struct Format {
  const char* ext;
  const char* word;
  const char* muxer;
  std::vector<const char*> codec;
};

const Format kFormats[kDeriveFormats] = {
    {"mp3", "MP3", "mp3", {"-c:a", "libmp3lame", "-b:a", "96k", "-id3v2_version", "3"}},
    {"ogg", "OGG", "ogg", {"-c:a", "libvorbis", "-q:a", "0"}},
    {"m4a", "M4A", "ipod", {"-c:a", "aac", "-b:a", "80k", "-movflags", "+faststart"}},
    {"wav", "WAV", "wav", {"-c:a", "pcm_s16le"}},
};
const std::vector<const char*> kOggNative = {"-c:a", "vorbis", "-strict", "experimental", "-ac", "2", "-q:a", "2"};
constexpr int kOgg = 1;
constexpr int kWav = 3;

constexpr double kMarkEdge = 0.0005;   // marks this close to the ends count as none
constexpr double kMarkMinSpan = 0.0001;
constexpr size_t kReadPiece = 512;
constexpr size_t kLineMaxBytes = 255;

bool valid_format(int index) { return index >= 0 && index < kDeriveFormats; }

// A path whole or nothing: a cut path would name another file, so a refused one empties out.
bool put(char* out, int size, const std::string& text) {
  if (!out || size < 1) return false;
  if (!corva_text_copy(out, (size_t)size, text.c_str())) {
    out[0] = '\0';
    return false;
  }
  return true;
}

std::string cut_path(const std::string& take, int index) {
  size_t slash = take.rfind('/');
  if (slash == std::string::npos || !valid_format(index)) return "";
  std::string name = take.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  const char* ext = kFormats[index].ext;
  return take.substr(0, slash) + "/" + ext + "/" + name + "." + ext;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }
};

// A session folder (a take's folder) opened for the *at calls; a link in its own name is refused.
int open_session(const std::string& folder) {
  return folder.empty() ? -1 : corva_folder_open_at(AT_FDCWD, folder.c_str());
}

// A format folder inside an open session folder; with make, created first when missing. -1 when it
// is missing, not a folder, or a symbolic link (never followed).
int open_format(int session, int index, bool make) {
  if (session < 0 || !valid_format(index)) return -1;
  if (make) mkdirat(session, kFormats[index].ext, 0755);  // one level; an existing one is fine
  return corva_folder_open_at(session, kFormats[index].ext);
}

// Removes a format folder when it holds nothing (a Finder view file alone doesn't count).
void drop_if_empty(int session, int format_fd, int index) {
  unlinkat(format_fd, ".DS_Store", 0);
  unlinkat(session, kFormats[index].ext, AT_REMOVEDIR);  // refused while anything is in it
}

// The path a child process opens to reach the file behind one of our descriptors: it names the
// open file itself, so no link put in its folder's place since can redirect the write.
std::string fd_path(int fd) { return "/proc/" + std::to_string((long)getpid()) + "/fd/" + std::to_string(fd); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading a take: WAV header and marks
// ---------------------------------------------------------------------------------------------

struct WavInfo {
  int tag = 0;   // 1 integer PCM, 3 float (the sub-format of an extensible header counts)
  int bits = 0;
  uint32_t byte_rate = 0;
  uint64_t data_bytes = 0;
};

// Walks the RIFF chunks for "fmt " and "data"; false when the header can't be read.
bool wav_info(const char* path, WavInfo* info) {
  const int fd = hask_open_regular(path, nullptr);  // a pipe named like a take never blocks
  if (fd < 0) return false;
  HaskRiffWalk walk;
  HaskRiffChunk c;
  const bool ok = hask_riff_begin(&walk, fd, 0);
  bool have_fmt = false, have_data = false;
  while (ok && !(have_fmt && have_data) && hask_riff_next(&walk, &c)) {
    if (hask_riff_is(&c, "fmt ") && c.size >= 16) {
      unsigned char fmt[40] = {};
      const size_t want = c.size < sizeof fmt ? c.size : sizeof fmt;
      if (!hask_riff_read(&walk, &c, 0, fmt, want)) break;
      info->tag = hask_riff_u16(fmt);
      info->byte_rate = hask_riff_u32(fmt + 8);
      info->bits = hask_riff_u16(fmt + 14);
      if (info->tag == 0xFFFE && want >= 26) info->tag = hask_riff_u16(fmt + 24);  // the sub-format's tag
      have_fmt = true;
    } else if (hask_riff_is(&c, "data")) {
      info->data_bytes = c.size;
      have_data = true;
    }
  }
  close(fd);
  return ok && have_fmt;
}

// WAV cuts keep the source's sample format.
std::vector<const char*> wav_codec(const char* path) {
  WavInfo w;
  const char* codec = "pcm_s16le";
  if (wav_info(path, &w)) {
    if (w.tag == 3) {
      codec = w.bits == 64 ? "pcm_f64le" : "pcm_f32le";
    } else if (w.bits == 24) {
      codec = "pcm_s24le";
    } else if (w.bits == 32) {
      codec = "pcm_s32le";
    } else if (w.bits == 8) {
      codec = "pcm_u8";
    }
  }
  return {"-c:a", codec};
}

locale_t c_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// The take's IN and OUT marks from marks.ini: the last line naming exactly this path with two
// numbers wins. True with the marks when they trim anything.
bool marks_of(const char* take_path, double* out_in, double* out_out) {
  char appdata[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("APPDATA", appdata, sizeof appdata);
  if (n == 0 || n >= sizeof appdata) return false;
  std::string path = std::string(appdata) + "/PennFold/marks.ini";
  char* text = slurp(path.c_str());
  if (!text) return false;
  bool found = false;
  double in = 0, out = 1;
  for (char* line = text; line && *line;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = '\0';
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';
    char* tab = strchr(line, '\t');
    if (tab && strcmp(tab + 1, take_path) == 0) {
      *tab = '\0';
      char* end1 = nullptr;
      char* end2 = nullptr;
      double a = strtod_l(line, &end1, c_locale());
      double b = end1 != line ? strtod_l(end1, &end2, c_locale()) : 0;
      if (end1 != line && end2 && end2 != end1) {
        in = a;
        out = b;
        found = true;
      }
    }
    line = next;
  }
  free(text);
  if (!found) return false;
  if (in < 0) in = 0;
  if (out > 1) out = 1;
  if (!((in > kMarkEdge || out < 1 - kMarkEdge) && out - in > kMarkMinSpan)) return false;
  *out_in = in;
  *out_out = out;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The job record and progress words
// ---------------------------------------------------------------------------------------------

struct Job {
  std::vector<std::string> paths;
  std::vector<double> seconds;   // as given; the marked length once marks apply
  std::vector<double> measured;  // 0 until measured
  std::vector<int64_t> sizes;
  int64_t total_bytes = 0;
  int count = 0;
  int format = 0;
  std::string folder;
  std::string error;  // the last error set
  int cut = 0;
  std::atomic<int64_t> done_bytes{0};
};

Job J;
std::atomic<bool> g_busy{false};
std::atomic<bool> g_cancel{false};
std::atomic<bool> g_finished{false};
std::atomic<int> g_i{0};
std::atomic<double> g_frac{0};  // progress of the take being cut; -1 while its length is unknown
HANDLE g_th = nullptr;
std::recursive_mutex g_cs;  // guards g_proc
HANDLE g_proc = nullptr;
std::atomic<bool> F_OGG_NATIVE{false};

std::string cfmt(const char* format, double value) {
  char buf[64];
  hask_snprintf_c(buf, sizeof buf, format, value);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cutting one take
// ---------------------------------------------------------------------------------------------

// Runs ffmpeg over the argument vector, following its progress against `seconds`: true with its
// exit code, false when it did not start.
bool run_ffmpeg(const std::vector<const char*>& argv, double seconds, DWORD* out_code) {
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;  // input and error stay null: the child gets /dev/null for them
  PROCESS_INFORMATION pi = {};
  if (!hask_spawn(argv.data(), nullptr, &si, &pi)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return false;
  }
  CloseHandle(write_end);
  {
    // Published under the lock and checked against the flag there, so a cancel that came just
    // before the process existed still ends it.
    std::lock_guard<std::recursive_mutex> guard(g_cs);
    g_proc = pi.hProcess;
    if (g_cancel.load()) TerminateProcess(g_proc, 1);
  }

  char piece[kReadPiece];
  std::string line;
  DWORD n = 0;
  auto end_line = [&] {
    double t;
    if (corva_convert_time_of(line.c_str(), &t) && seconds > 0) g_frac.store(t / seconds < 1 ? t / seconds : 1);
    line.clear();
  };
  while (ReadFile(read_end, piece, sizeof piece, &n, nullptr) && n > 0) {
    for (DWORD i = 0; i < n; ++i) {
      char c = piece[i];
      if (c == '\r') continue;
      if (c == '\n') {
        end_line();
        continue;
      }
      line.push_back(c);
      if (line.size() >= kLineMaxBytes) end_line();
    }
  }
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  std::lock_guard<std::recursive_mutex> guard(g_cs);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  g_proc = nullptr;
  *out_code = code;
  return true;
}

void set_error(const char* text) { J.error = text; }

constexpr char kPartSuffix[] = ".part";

// A cut holds an exclusive lock on its ".part" for as long as ffmpeg writes it: taken on the
// descriptor that made the file, which stays open until the cut is done (ffmpeg opens the same
// file through that descriptor's /proc name, truncating it, so the lock stays on what it writes).
// The start-up sweep, and a cut finding a ".part" of its name, remove only one whose lock they can
// take: one a killed run left, never one a live cut is writing.
bool lock_part(int fd) {
  struct stat st;
  // Still linked once locked: a sweep that took the lock first may have removed the new file.
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes a ".part" of that name in the open format folder unless a live cut holds it: a link or
// anything not a regular file goes as itself, a regular file only under its lock. False when a
// running cut writes it.
bool drop_leftover_part(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    unlinkat(folder, name.c_str(), 0);
    return true;
  }
  Fd old(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (old.ok() && flock(old.fd, LOCK_EX | LOCK_NB) != 0) return false;
  unlinkat(folder, name.c_str(), 0);  // removed while its lock is held here
  return true;
}

bool cut_one(int i, bool native) {
  const std::string& take = J.paths[(size_t)i];
  const Format& f = kFormats[J.format];
  const std::string target = cut_path(take, J.format);
  const std::string part = target + kPartSuffix;
  if (target.empty()) {
    set_error("COULDN'T WRITE");
    return false;
  }
  // The copy is written into the session's own format folder: made when missing, opened without
  // following a link, and the ".part" file made there anew (never through a name already there).
  const std::string target_name = name_of(target), part_name = target_name + ".part";
  Fd session(open_session(folder_of(take)));
  Fd folder(open_format(session.fd, J.format, true));
  // A leftover, or a link, goes as itself; one a running cut holds stays, and this cut writes nothing.
  if (folder.ok() && !drop_leftover_part(folder.fd, part_name)) {
    hask_logf("cut %s: %s/%s/%s is being written by another cut - nothing written", f.word, folder_of(take).c_str(),
              f.ext, part_name.c_str());
    set_error("COULDN'T WRITE");
    return false;
  }
  Fd out(folder.ok() ? openat(folder.fd, part_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                     : -1);
  if (out.ok() && !lock_part(out.fd)) {
    // A start-up sweep took the new file's lock first and removes it: nothing to write into.
    close(out.fd);
    out.fd = -1;
  }
  if (!out.ok()) {
    hask_logf("cut %s: %s/%s is not a folder of its own - nothing written there", f.word, folder_of(take).c_str(),
              f.ext);
    set_error("COULDN'T WRITE");
    return false;
  }

  std::vector<const char*> codec = f.codec;
  if (J.format == kWav) codec = wav_codec(take.c_str());
  if (J.format == kOgg && (native || F_OGG_NATIVE.load())) {
    codec = kOggNative;
    native = true;
  }

  double length = J.measured[(size_t)i];
  if (length <= 0) length = J.seconds[(size_t)i];
  if (length <= 0) {
    WavInfo w;
    if (wav_info(take.c_str(), &w) && w.byte_rate > 0) length = (double)w.data_bytes / w.byte_rate;
  }
  J.measured[(size_t)i] = length;

  std::string ss, to;
  double in = 0, out_mark = 1;
  if (length > 0 && marks_of(take.c_str(), &in, &out_mark)) {
    ss = cfmt("%.4f", in * length);
    to = cfmt("%.4f", out_mark * length);
    J.seconds[(size_t)i] = (out_mark - in) * length;
    hask_logf("cut %s: %s marked %s - %s s", f.word, take.c_str(), cfmt("%.3f", in * length).c_str(),
              cfmt("%.3f", out_mark * length).c_str());
  }
  double seconds = J.seconds[(size_t)i];
  g_frac.store(seconds > 0 ? 0 : -1);

  auto drop_part = [&] { unlinkat(folder.fd, part_name.c_str(), 0); };
  char ffmpeg[MAX_PATH];
  if (!corva_convert_ffmpeg_path(ffmpeg, sizeof ffmpeg)) {
    drop_part();
    set_error("FFMPEG DIDN'T START");
    return false;
  }
  // ffmpeg writes into the ".part" file opened above, named through our descriptor.
  const std::string output = fd_path(out.fd);
  std::vector<const char*> argv = {ffmpeg,   "-y",      "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-nostats", "-progress", "pipe:1", "-i",          take.c_str()};
  if (!ss.empty()) {
    for (const char* a : {"-ss", ss.c_str(), "-to", to.c_str()}) argv.push_back(a);
  }
  for (const char* a : {"-map", "0:a:0", "-vn"}) argv.push_back(a);
  for (const char* a : codec) argv.push_back(a);
  for (const char* a : {"-map_metadata", "0", "-f", f.muxer}) argv.push_back(a);
  // As one line: words between single blanks, the take's and the ".part" file's paths in double
  // quotes. Too long a line is refused, never cut.
  size_t chars = strlen("ffmpeg") + 4 + 1 + part.size();  // the program's word, the quotes, the output
  for (size_t k = 1; k < argv.size(); ++k) chars += 1 + strlen(argv[k]);
  argv.push_back(output.c_str());
  if (chars > (size_t)kDeriveCommandMaxChars) {
    drop_part();
    set_error("COMMAND TOO LONG");
    return false;
  }
  argv.push_back(nullptr);

  DWORD code = 1;
  if (!run_ffmpeg(argv, seconds, &code)) {
    drop_part();
    set_error("FFMPEG DIDN'T START");
    return false;
  }
  bool cancelled = g_cancel.load();
  if (code == (DWORD)kDeriveOggExitNoEncoder && J.format == kOgg && !cancelled && !native) {
    hask_logf("cut OGG: no libvorbis in ffmpeg - its own Vorbis encoder");
    drop_part();
    F_OGG_NATIVE.store(true);
    return cut_one(i, true);
  }
  if (code == 0 && !cancelled) {
    // Within the opened folder: an older copy (or a link of that name) is replaced, never followed.
    if (renameat(folder.fd, part_name.c_str(), folder.fd, target_name.c_str()) == 0) return true;
    drop_part();
    set_error("COULDN'T WRITE");
    return false;
  }
  drop_part();
  if (!cancelled) {
    set_error("FFMPEG FAILED");
    hask_logf("cut %s failed (%lu): %s", f.word, (unsigned long)code, take.c_str());
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The job
// ---------------------------------------------------------------------------------------------

DWORD worker(LPVOID) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  for (int i = 0; i < J.count && !g_cancel.load(); ++i) {
    g_i.store(i);
    g_frac.store(0);
    if (cut_one(i, false)) ++J.cut;
    J.done_bytes.fetch_add(J.sizes[(size_t)i]);
  }
  const char* word = kFormats[J.format].word;
  if (J.cut == 0) {
    Fd session(open_session(J.folder));
    Fd folder(open_format(session.fd, J.format, false));
    if (folder.ok()) drop_if_empty(session.fd, folder.fd, J.format);
  }
  hask_logf("cut %s: %d / %d landed%s%s", word, J.cut, J.count, J.error.empty() ? "" : " - ", J.error.c_str());
  g_finished.store(true);
  g_busy.store(false);
  return 0;
}

}  // namespace

const char* hask_derive_ext(int index) { return valid_format(index) ? kFormats[index].ext : ""; }

const char* hask_derive_word(int index) { return valid_format(index) ? kFormats[index].word : ""; }

int hask_derive_fmt_of(const char* ext) {
  if (!ext) return -1;
  for (int i = 0; i < kDeriveFormats; ++i)
    if (strcasecmp(ext, kFormats[i].ext) == 0) return i;
  return -1;
}

int hask_derive_can(void) { return corva_convert_can() ? 1 : 0; }

void hask_derive_dir(const char* session_folder, int index, char* out, int size) {
  if (!session_folder || !valid_format(index)) {
    put(out, size, "");
    return;
  }
  put(out, size, std::string(session_folder) + "/" + kFormats[index].ext);
}

void hask_derive_path(const char* take_path, int index, char* out, int size) {
  put(out, size, take_path ? cut_path(take_path, index) : std::string());
}

int hask_derive_begin(const char* const* take_paths, const double* seconds, int count, int index) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!take_paths || count <= 0 || !valid_format(index) || g_busy.load() || !corva_convert_can()) return -1;
  if (g_th) {
    WaitForSingleObject(g_th, INFINITE);
    CloseHandle(g_th);
    g_th = nullptr;
  }
  J.paths.clear();
  J.seconds.clear();
  J.measured.clear();
  J.sizes.clear();
  J.total_bytes = 0;
  J.count = 0;
  J.format = index;
  J.folder.clear();
  J.error.clear();
  J.cut = 0;
  J.done_bytes.store(0);
  for (int i = 0; i < count && J.count < kDeriveMaxTakes; ++i) {
    const char* p = take_paths[i];
    struct stat st;
    if (!p || !p[0] || stat(p, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    J.paths.push_back(p);
    J.seconds.push_back(seconds && seconds[i] > 0 ? seconds[i] : 0);
    J.measured.push_back(0);
    J.sizes.push_back((int64_t)st.st_size);
    J.total_bytes += (int64_t)st.st_size;
    ++J.count;
  }
  if (J.count == 0) return -1;
  J.folder = folder_of(J.paths[0]);
  g_cancel.store(false);
  g_finished.store(false);
  g_i.store(0);
  g_frac.store(0);
  g_busy.store(true);
  g_th = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
  if (!g_th) {
    g_busy.store(false);
    return -1;
  }
  hask_logf("cut %s: %d file%s", kFormats[index].word, J.count, J.count == 1 ? "" : "s");
  return 0;
}

int hask_derive_busy(void) { return g_busy.load() ? 1 : 0; }

void hask_derive_what(char* out, int size, double* out_fraction) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (out_fraction) *out_fraction = -1;
  if (!g_busy.load()) {
    put(out, size, "");
    return;
  }
  const char* word = kFormats[J.format].word;
  int i = g_i.load();
  char text[64];
  if (J.count == 1) {
    snprintf(text, sizeof text, "CUTTING %s", word);
  } else {
    snprintf(text, sizeof text, "CUTTING %s %d / %d", word, i + 1, J.count);
  }
  put(out, size, text);
  if (out_fraction && J.total_bytes > 0) {
    double frac = g_frac.load();
    if (frac < 0) frac = 0.5;
    *out_fraction = (frac * (double)J.sizes[(size_t)i] + (double)J.done_bytes.load()) / (double)J.total_bytes;
  }
}

int hask_derive_finished(int* out_count, char* error, int error_size, char* folder, int folder_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g_finished.exchange(false)) return 0;
  // The worker has nothing left to do but return: end it here rather than at the next job.
  if (g_th) {
    WaitForSingleObject(g_th, INFINITE);
    CloseHandle(g_th);
    g_th = nullptr;
  }
  if (out_count) *out_count = J.cut;
  put(error, error_size, g_cancel.load() ? std::string() : J.error);
  put(folder, folder_size, J.folder);
  return 1;
}

void hask_derive_cancel(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g_busy.load()) return;
  std::lock_guard<std::recursive_mutex> guard(g_cs);
  g_cancel.store(true);
  if (g_proc) TerminateProcess(g_proc, 1);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Moving and deleting cut copies
// ---------------------------------------------------------------------------------------------

int hask_derive_delete(const char* take_path, int index) {
  const std::string copy = take_path ? cut_path(take_path, index) : std::string();
  if (copy.empty()) return -1;
  Fd session(open_session(folder_of(take_path)));
  Fd folder(open_format(session.fd, index, false));
  if (!folder.ok() || unlinkat(folder.fd, name_of(copy).c_str(), 0) != 0) return -1;
  drop_if_empty(session.fd, folder.fd, index);
  return 0;
}

void hask_derive_remove(const char* take_path) {
  if (!take_path) return;
  for (int k = 0; k < kDeriveFormats; ++k) hask_derive_delete(take_path, k);
}

void hask_derive_moved(const char* old_take_path, const char* new_take_path) {
  if (!old_take_path || !new_take_path) return;
  Fd from_session(open_session(folder_of(old_take_path)));
  Fd to_session(open_session(folder_of(new_take_path)));
  if (!from_session.ok() || !to_session.ok()) return;
  for (int k = 0; k < kDeriveFormats; ++k) {
    std::string from = cut_path(old_take_path, k);
    std::string to = cut_path(new_take_path, k);
    if (from.empty() || to.empty() || from == to) continue;
    Fd from_folder(open_format(from_session.fd, k, false));
    struct stat st;
    if (!from_folder.ok() || fstatat(from_folder.fd, name_of(from).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    Fd to_folder(open_format(to_session.fd, k, true));  // a take moved to another folder
    if (to_folder.ok()) renameat(from_folder.fd, name_of(from).c_str(), to_folder.fd, name_of(to).c_str());
  }
}

void hask_derive_clear(const char* session_folder, int index) {
  if (!session_folder || !session_folder[0] || !valid_format(index)) return;
  Fd session(open_session(session_folder));
  if (!session.ok()) return;
  const int folder = open_format(session.fd, index, false);
  if (folder >= 0) {
    corva_folder_empty(dup(folder), 0);  // the files; a link among them goes as itself
    drop_if_empty(session.fd, folder, index);
    close(folder);
    return;
  }
  // A format folder that is a link goes as a link: what it names is not the session's to empty.
  struct stat st;
  if (fstatat(session.fd, kFormats[index].ext, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    unlinkat(session.fd, kFormats[index].ext, 0);
}

void hask_derive_clear_session(const char* session_folder) {
  for (int k = 0; k < kDeriveFormats; ++k) hask_derive_clear(session_folder, k);
}

int hask_derive_sweep(const char* session_folder) {
  if (!session_folder || !session_folder[0]) return 0;
  Fd session(open_session(session_folder));
  if (!session.ok()) return 0;
  int removed = 0;
  for (int k = 0; k < kDeriveFormats; ++k) {
    const Format& f = kFormats[k];
    // Opened without following a link, like every cut's folder: a linked format folder is not swept.
    const int dfd = open_format(session.fd, k, false);
    if (dfd < 0) continue;
    DIR* d = fdopendir(dfd);
    if (!d) {
      close(dfd);
      continue;
    }
    const std::string tail = std::string(".") + f.ext + kPartSuffix;
    while (struct dirent* e = readdir(d)) {
      const size_t n = strlen(e->d_name);
      if (n <= tail.size() || strcmp(e->d_name + n - tail.size(), tail.c_str()) != 0) continue;
      const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st;
      // Removed while its lock is held here, so no cut can start writing it in between.
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          unlinkat(dfd, e->d_name, 0) == 0) {
        ++removed;
        hask_logf("recover: a cut that never finished removed - %s/%s/%s", session_folder, f.ext, e->d_name);
      }
      close(fd);
    }
    closedir(d);
    unlinkat(session.fd, f.ext, AT_REMOVEDIR);  // only when that left it empty
  }
  return removed;
}
