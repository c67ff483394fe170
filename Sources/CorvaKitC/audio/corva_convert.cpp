// corva_convert: finds ffmpeg, reads its progress and log lines, and runs the kit's MP3 export job
// one ffmpeg process at a time (corva_spawn with an argument vector, nothing inherited but the three
// standard descriptors). The finder and readers are for any thread; the job record is static and
// belongs to the one thread that begins, steps and ends it.
//
// Index of this file:
//   [SECTION] Finding ffmpeg
//   [SECTION] Progress and log lines
//   [SECTION] The MP3 export job

#include "corva_convert.h"

#include "corva_file_io.h"
#include "corva_headless.h"
#include "corva_spawn.h"
#include "corva_text.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


// ---------------------------------------------------------------------------------------------
// [SECTION] Finding ffmpeg
// ---------------------------------------------------------------------------------------------

int corva_convert_ffmpeg_path(char* out, int capacity) {
  return corva_find_program("ffmpeg", "/opt/local/bin", out, capacity);
}

bool corva_convert_can(void) {
  char path[kConvertPathBytes];
  return corva_convert_ffmpeg_path(path, sizeof path) != 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Progress and log lines
// ---------------------------------------------------------------------------------------------

int corva_convert_time_of(const char* line, double* out_seconds) {
  if (!line) return 0;
  const char* value = nullptr;
  if (strncmp(line, "out_time_us=", 12) == 0 || strncmp(line, "out_time_ms=", 12) == 0) value = line + 12;
  if (!value || !((*value >= '0' && *value <= '9') || *value == '-')) return 0;
  char* end = nullptr;
  long long us = strtoll(value, &end, 10);
  if (end == value || (*value == '-' && end == value + 1)) return 0;
  if (out_seconds) *out_seconds = (double)us / 1000000.0;
  return 1;
}

int corva_convert_duration_of(const char* text, double* out_seconds) {
  const char* at = text ? strstr(text, "Duration: ") : nullptr;
  if (!at) return 0;
  const char* p = at + 10;
  double parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return 0;
    double v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    if (i == 2 && *p == '.') {
      double scale = 0.1;
      for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) v += (*p - '0') * scale;
    }
    parts[i] = v;
    if (i < 2 && *p++ != ':') return 0;
  }
  if (out_seconds) *out_seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return 1;
}

void corva_convert_out_name(const char* path, char* out, int capacity) {
  if (!out || capacity < 1) return;
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(path, '.');
  size_t stem = (dot && (!slash || dot > slash + 1)) ? (size_t)(dot - path) : strlen(path);
  int n = snprintf(out, (size_t)capacity, "%.*s.mp3", (int)stem, path);
  if (n < 0 || n >= capacity) out[0] = '\0';  // a cut name would be another file
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The MP3 export job
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kLogErrorChars = 150;
constexpr uint64_t kLogReadBytes = 4u << 20;  // ffmpeg's log is read whole up to this

struct ConvertJob {
  std::vector<std::string> sources;
  std::vector<std::string> outputs;
  int index = 0;         // the file being converted, or the count once finished
  int converted = 0;
  int failed = 0;
  bool finished = false;
  pid_t pid = -1;        // the running ffmpeg
  int out_fd = -1;       // its progress pipe, non-blocking
  std::string log_path;  // its standard error
  double length = 0;     // seconds, from the log's Duration line
  double time = 0;       // seconds written, from the progress lines
  std::string line;      // progress line being gathered
  std::string last_error;
};

ConvertJob* g_job = nullptr;
unsigned g_serial = 0;

bool ends_in_mp3(const char* path) {
  size_t n = strlen(path);
  return n >= 4 && strcasecmp(path + n - 4, ".mp3") == 0;
}

// A new log file in TMPDIR (else /tmp), created only when no file or link of that name exists.
int open_log(std::string* out_path) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = tmp && tmp[0] ? tmp : "/tmp";
  const char* sep = dir.back() == '/' ? "" : "/";
  for (int tries = 0; tries < 100; ++tries) {
    char path[kConvertPathBytes];
    snprintf(path, sizeof path, "%s%scorva-convert-%d-%u.log", dir.c_str(), sep, (int)getpid(), ++g_serial);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *out_path = path;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool spawn_ffmpeg(ConvertJob* job) {
  char ffmpeg[kConvertPathBytes];
  if (!corva_convert_ffmpeg_path(ffmpeg, sizeof ffmpeg)) return false;
  const std::string& src = job->sources[(size_t)job->index];
  const std::string& dst = job->outputs[(size_t)job->index];
  const char* argv[] = {ffmpeg, "-y", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-progress",
                        "pipe:1", "-i", src.c_str(), "-map", "0:a:0", "-vn", "-c:a", "libmp3lame", "-b:a", "320k",
                        "-map_metadata", "0", "-id3v2_version", "3", dst.c_str(), nullptr};
  int log_fd = open_log(&job->log_path);
  if (log_fd < 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(log_fd);
    return false;
  }
  CorvaSpawnPlan plan{};
  plan.program = ffmpeg;
  plan.argv = argv;
  plan.std_fds[0] = -1;
  plan.std_fds[1] = fds[1];
  plan.std_fds[2] = log_fd;
  plan.ends_with_parent = true;  // a killed program leaves no ffmpeg writing on
  const pid_t pid = corva_spawn(&plan);
  close(fds[1]);
  close(log_fd);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  job->pid = pid;
  job->out_fd = fds[0];
  job->length = 0;
  job->time = 0;
  job->line.clear();
  return true;
}

// Reads what the progress pipe holds now, line by line.
void pump(ConvertJob* job) {
  char buf[512];
  for (;;) {
    ssize_t n = read(job->out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\r') continue;
      if (c != '\n') job->line.push_back(c);
      if (c == '\n' || job->line.size() >= (size_t)kConvertLineBytes - 1) {
        corva_convert_time_of(job->line.c_str(), &job->time);
        job->line.clear();
      }
    }
  }
}

// ffmpeg's log as it stands (empty when it can't be read, or has grown past any log worth reading).
std::string read_log(const std::string& path) {
  std::string text;
  corva_read_file(path.c_str(), kLogReadBytes, &text);
  return text;
}

// The log's last line that says something: not "Conversion failed", not a size= or video: line.
std::string last_log_line(const std::string& log) {
  std::string found;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find_first_of("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.rfind("Conversion failed", 0) != 0 && line.rfind("size=", 0) != 0 &&
        line.rfind("video:", 0) != 0)
      found = line;
    start = end + 1;
  }
  return found;
}

void finish_file(ConvertJob* job, int status) {
  pump(job);
  close(job->out_fd);
  job->out_fd = -1;
  job->pid = -1;
  const std::string& dst = job->outputs[(size_t)job->index];
  struct stat st;
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(dst.c_str(), &st) == 0 && st.st_size > 0;
  if (ok) {
    ++job->converted;
  } else {
    ++job->failed;
    unlink(dst.c_str());  // a half-written MP3 is not a copy of its source
    std::string last = last_log_line(read_log(job->log_path));
    job->last_error = last.empty() ? "FFMPEG DIDN'T FINISH" : "FFMPEG: " + last.substr(0, kLogErrorChars);
  }
  unlink(job->log_path.c_str());
  job->log_path.clear();
  ++job->index;
}

}  // namespace

int corva_convert_begin(const char* const* paths, int count, int replace) {
  if (g_job || !paths || count <= 0 || !corva_convert_can()) return 0;
  ConvertJob* job = new ConvertJob;
  for (int i = 0; i < count && (int)job->sources.size() < kConvertMaxFiles; ++i) {
    const char* p = paths[i];
    if (!p || !p[0] || ends_in_mp3(p)) continue;
    char out[kConvertPathBytes];
    corva_convert_out_name(p, out, sizeof out);
    struct stat st;
    if (!out[0] || stat(p, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!replace && stat(out, &st) == 0) continue;
    job->sources.push_back(p);
    job->outputs.push_back(out);
  }
  if (job->sources.empty()) {
    delete job;
    return 0;
  }
  g_job = job;
  return (int)job->sources.size();
}

int corva_convert_step(void) {
  ConvertJob* job = g_job;
  if (!job || job->finished) return 0;
  if (job->pid < 0) {
    if (job->index >= (int)job->sources.size()) {
      job->finished = true;
      return 0;
    }
    if (!spawn_ffmpeg(job)) {
      ++job->failed;
      job->last_error = "FFMPEG DIDN'T FINISH";
      if (!job->log_path.empty()) unlink(job->log_path.c_str());
      job->log_path.clear();
      ++job->index;
    }
    return 1;
  }
  pump(job);
  if (job->length <= 0) corva_convert_duration_of(read_log(job->log_path).c_str(), &job->length);
  int status = 0;
  pid_t r = waitpid(job->pid, &status, WNOHANG);
  if (r == job->pid) finish_file(job, status);
  return 1;
}

void corva_convert_what(char* out, int capacity) {
  if (!out || capacity < 1) return;
  out[0] = '\0';
  const ConvertJob* job = g_job;
  if (!job) return;
  if (job->finished) {
    corva_text_cut(out, (size_t)capacity, job->failed ? "MP3 FAILED" : "MP3 SAVED");
    return;
  }
  int n = (int)job->sources.size();
  int at = job->index < n ? job->index + 1 : n;
  bool known = job->pid > 0 && job->length > 0;
  int percent = known ? (int)(100 * (job->time < 0 ? 0 : job->time > job->length ? job->length : job->time) /
                              job->length)
                      : 0;
  if (n == 1) {
    if (known) {
      snprintf(out, (size_t)capacity, "TO MP3 %d%%", percent);
    } else {
      snprintf(out, (size_t)capacity, "TO MP3");
    }
  } else if (known) {
    snprintf(out, (size_t)capacity, "TO MP3 %d / %d  %d%%", at, n, percent);
  } else {
    snprintf(out, (size_t)capacity, "TO MP3 %d / %d", at, n);
  }
}

int corva_convert_current(void) {
  if (!g_job) return -1;
  return g_job->index;
}

int corva_convert_done(void) { return g_job ? g_job->converted : 0; }

void corva_convert_last(char* out, int capacity) {
  if (!out || capacity < 1) return;
  corva_text_cut(out, (size_t)capacity, g_job ? g_job->last_error.c_str() : "");
}

void corva_convert_end(void) {
  ConvertJob* job = g_job;
  if (!job) return;
  if (job->pid > 0) {
    corva_child_end(job->pid);
    unlink(job->outputs[(size_t)job->index].c_str());  // cut short: not a whole MP3
  }
  if (job->out_fd >= 0) close(job->out_fd);
  if (!job->log_path.empty()) unlink(job->log_path.c_str());
  g_job = nullptr;
  delete job;
}
