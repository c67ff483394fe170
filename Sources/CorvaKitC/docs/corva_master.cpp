// corva_master: the mastering job: three ffmpeg passes (measure, render, measure again) started
// from argument vectors, their progress read from a pipe, their diagnostics from a log file. The
// render goes to a temporary name beside the output and is renamed into place only when complete,
// so a failure never costs an earlier master or the source. Caller's thread; owns each job.
#include "corva_master.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_clock.h"
#include "corva_file_io.h"
#include "corva_headless.h"
#include "corva_spawn.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Texts ffmpeg prints
// [SECTION] Children
// [SECTION] Names, numbers and the chain
// [SECTION] The job


namespace {

// Runs one mastering job as a small state machine that the caller drives by calling
// corva_master_step until it returns false. Each step either starts the pass the state asks for or
// polls the running child, and finish_pass reads that pass's log and chooses the next state. The
// first measurement supplies the loudness from which the render's gain is worked out, and the
// scanned log supplies the source's rate and length. The rate shapes the filter chain, the length
// the progress. corva_master_what and corva_master_done report on the job, and corva_master_end
// must release it, at whatever point it stopped.
constexpr double kCeilingMin = -12;
constexpr double kCeilingMax = 0;
constexpr double kLimiterBelowCeiling = 0.2;
// Gains are printed with two decimals, so anything smaller would come out as a 0.00 dB filter that
// does nothing.
constexpr double kGainFloorDb = 0.005;
constexpr int kDefaultRate = 44100;
constexpr int kOversample = 4;
constexpr int kRateMin = 8000;
constexpr int kRateMax = 384000;
constexpr uint64_t kLogMaxBytes = 64u << 20;
constexpr int kProbeBytes = 16383;
constexpr int kProbeWaitMs = 3000;
constexpr int kLineBytes = 600;
constexpr char kSuffix[] = " - master";
constexpr char kSoxr[] = ":resampler=soxr:precision=28";
// Debian's ffmpeg will not end the chain on the resampler's wide layout; this names it.
constexpr char kLayoutTail[] = ",aformat=channel_layouts=mono|stereo";

// The state only moves forward. kFinished covers success and failure alike, and the saved flag
// tells them apart.
enum State : int { kMeasure = 0, kRender = 1, kMeasureOut = 2, kFinished = 3 };

// Kept for the life of the process, so the probe child normally runs only once.
std::atomic<int> g_soxr{-1};  // -1 not probed, 0 absent, 1 present
// Numbers both logs and temporary renders. Together with the process id it keeps the names of jobs
// running side by side apart.
std::atomic<unsigned> g_log_counter{0};

bool find_ffmpeg(char* out, int size) { return corva_find_program("ffmpeg", nullptr, out, size) > 0; }

// A path ffmpeg cannot take for a protocol or an option.
std::string plain_path(const char* path) { return path[0] == '/' ? std::string(path) : std::string("file:") + path; }

}  // namespace

// Allocated with calloc and released with free, so it must stay plain data: a member with a
// constructor or destructor would never have it run.
struct CorvaMaster {
  char source[1024];
  char out[1024];
  char part[1100];  // the render's temporary name beside the output
  CorvaMasterTargets targets;
  int state;
  bool running;
  pid_t pid;
  int pipe_fd;
  // Empty when there is no log to delete.
  char log[1024];
  char line[kLineBytes];
  int line_fill;
  // Seconds, or -1 until the log has shown a length. Without it no progress can be given.
  double duration;
  double position;
  // Zero until an audio line in the log has given it. The chain then falls back to kDefaultRate.
  int rate;
  CorvaMasterSummary source_sum, out_sum;
  bool saved;
  bool part_made;  // the temporary render exists and is ours
  char message[200];
  // Backs the text corva_master_what returns while rendering, so that text is overwritten by a
  // later call and ends with the job.
  char what[48];
};

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts ffmpeg prints
// ---------------------------------------------------------------------------------------------
void scan_log(CorvaMaster* job, bool want_message) {
  std::string text;
  if (!corva_read_file(job->log, kLogMaxBytes, &text)) return;
  size_t at = 0;
  const bool audio_anywhere = text.find("Audio:") != std::string::npos;
  std::string last;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (job->duration < 0) {
      const size_t d = line.find("Duration: ");
      int h, m;
      double s;
      // "Duration: 00:03:25.50" gives 180 + 25.5 = 205.5 seconds. "N/A" doesn't match the pattern
      // and leaves the length unknown.
      if (d != std::string::npos && sscanf(line.c_str() + d + 10, "%d:%d:%lf", &h, &m, &s) == 3) {
        const double total = h * 3600.0 + m * 60.0 + s;
        if (total > 0) job->duration = total;
      }
    }
    if (job->rate == 0 && audio_anywhere && line.find("Audio:") != std::string::npos) {
      const int rate = corva_master_rate_of(line.substr(0, 399).c_str());
      if (rate) job->rate = rate;
    }
    if (want_message) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      if (!line.empty() && line.rfind("Conversion failed", 0) != 0 && line.rfind("size=", 0) != 0 &&
          line.rfind("video:", 0) != 0 && line.find("Parsed_ebur128") == std::string::npos)
        last = line;
    }
  }
  if (want_message && !last.empty()) snprintf(job->message, sizeof job->message, "FFMPEG: %.150s", last.c_str());
}

// Takes whatever the pipe holds without waiting. A line cut off at the end of one read stays in
// job->line and is completed by a later call.
void read_progress(CorvaMaster* job) {
  if (job->pipe_fd < 0) return;
  char buf[512];
  while (true) {
    const ssize_t got = read(job->pipe_fd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; i++) {
      if (buf[i] != '\n') {
        if (job->line_fill < kLineBytes - 2) {
          job->line[job->line_fill++] = buf[i];
        } else {
          job->line_fill = 0;  // a fragment this long is no progress line
        }
        continue;
      }
      job->line[job->line_fill] = 0;
      if (job->line_fill && job->line[job->line_fill - 1] == '\r') job->line[job->line_fill - 1] = 0;
      job->line_fill = 0;
      // Despite its name, ffmpeg's out_time_ms also counts microseconds, so both keys are divided
      // by a million: 102750000 is 102.75 seconds. Values such as "N/A" fail the digit test and
      // leave the position alone.
      for (const char* key : {"out_time_us=", "out_time_ms="}) {
        const size_t n = strlen(key);
        const char* v = job->line + n;
        if (strncmp(job->line, key, n) == 0 && ((*v >= '0' && *v <= '9') || *v == '-')) {
          const double us = strtod(v, nullptr);
          if (us >= 0) job->position = us / 1e6;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Children
// ---------------------------------------------------------------------------------------------
bool probe_soxr(const char* ffmpeg) {
  int expected = g_soxr.load();
  if (expected >= 0) return expected == 1;
  int fds[2];
  int found = 0;
  if (pipe2(fds, O_CLOEXEC) == 0) {
    const char* argv[] = {ffmpeg, "-hide_banner", "-buildconf", nullptr};
    CorvaSpawnPlan plan{ffmpeg, argv, {-1, fds[1], fds[1]}, nullptr, true};
    const pid_t pid = corva_spawn(&plan);
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the output.
    close(fds[1]);
    if (pid > 0) {
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      std::string text;
      const double until = corva_mono_ms() + kProbeWaitMs;
      while (corva_mono_ms() < until && static_cast<int>(text.size()) < kProbeBytes) {
        char buf[4096];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0) {
          text.append(buf, static_cast<size_t>(got));
        } else if (got == 0) {
          break;
        } else {
          usleep(100 * 1000);
        }
      }
      corva_child_end(pid);
      found = text.find("--enable-libsoxr") != std::string::npos ? 1 : 0;
    }
    close(fds[0]);
  }
  g_soxr.store(found);
  return found == 1;
}

// Builds the arguments for the current state and starts the child. It changes the job's running
// state only on success. On failure the log may already exist, and corva_master_step removes it.
bool start_pass(CorvaMaster* job) {
  char ffmpeg[1024];
  if (!find_ffmpeg(ffmpeg, sizeof ffmpeg)) return false;
  const char* tmp = getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored. What remains starts with a slash, so its last character
  // can be looked at without an empty check.
  if (!tmp || tmp[0] != '/') tmp = "/tmp";
  const size_t tl = strlen(tmp);
  snprintf(job->log, sizeof job->log, "%s%scorva-master-%d-%u.log", tmp, tmp[tl - 1] == '/' ? "" : "/",
           static_cast<int>(getpid()), g_log_counter.fetch_add(1));
  // Private to the user, and a symbolic link already at that name is refused rather than followed.
  const int log_fd = open(job->log, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (log_fd >= 0) close(log_fd);
    return false;
  }
  // These strings live outside the branches because argv only points into them and they must last
  // until the child has been spawned.
  std::string chain, input, output;
  const char* argv[32];
  int n = 0;
  argv[n++] = ffmpeg;
  if (job->state == kRender) {
    const bool soxr = probe_soxr(ffmpeg);
    // A target of -14 with a source measured at -18.5 gives 4.5 dB. A target of 0 means no
    // loudness change, and without a valid measurement the gain is 0 too.
    const double gain = job->targets.loudness != 0 && job->source_sum.valid
                            ? job->targets.loudness - job->source_sum.integrated
                            : 0;
    char text[1024];
    corva_master_chain(&job->targets, job->rate, soxr, text, sizeof text, gain);
    chain = std::string(text) + kLayoutTail;
    argv[n++] = "-y";
  }
  input = plain_path(job->state == kMeasureOut ? job->out : job->source);
  // The info level is needed: the length, the stream lines and the loudness summary are all
  // printed at it. Progress goes to standard output, which is the pipe.
  for (const char* a : {"-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-progress", "pipe:1", "-i"})
    argv[n++] = a;
  argv[n++] = input.c_str();
  for (const char* a : {"-map", "0:a:0", "-vn", "-af"}) argv[n++] = a;
  if (job->state == kRender) {
    output = plain_path(job->part);
    argv[n++] = chain.c_str();
    // The container is named outright because the temporary name ends in ".part-" and numbers,
    // from which ffmpeg couldn't tell the format.
    for (const char* a : {"-c:a", "pcm_s24le", "-f", "wav"}) argv[n++] = a;
    argv[n++] = output.c_str();
  } else {
    for (const char* a : {"aformat=sample_fmts=dblp,ebur128=peak=true", "-f", "null", "-"}) argv[n++] = a;
  }
  argv[n] = nullptr;
  // When the log couldn't be opened, diagnostics share the progress pipe, where read_progress
  // passes over lines without its keys.
  CorvaSpawnPlan plan{ffmpeg, argv, {-1, fds[1], log_fd >= 0 ? log_fd : fds[1]}, nullptr, true};
  const pid_t pid = corva_spawn(&plan);
  close(fds[1]);
  if (log_fd >= 0) close(log_fd);
  if (pid <= 0) {
    close(fds[0]);
    return false;
  }
  // Set as soon as the child runs, since it may create the file at any moment. From here on an
  // abandoned job has something to remove.
  if (job->state == kRender) job->part_made = true;
  // Keeps corva_master_step from blocking on a child that has nothing to report yet.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  job->pid = pid;
  job->pipe_fd = fds[0];
  job->running = true;
  job->line_fill = 0;
  return true;
}

// Compares device and inode, so two names joined by a symbolic or hard link count as the same
// file. False when either one doesn't exist, as with an output not yet written.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void finish_pass(CorvaMaster* job, bool ok) {
  // Must happen before the log is unlinked below. The fixed messages further down are used only
  // when this found nothing to quote.
  if (!ok) scan_log(job, true);
  switch (job->state) {
    case kMeasure:
      if (ok) {
        std::string text;
        corva_read_file(job->log, kLogMaxBytes, &text);
        // The result isn't checked: without a readable summary the job goes on and renders with no
        // loudness gain.
        corva_master_parse_summary(text.c_str(), &job->source_sum);
        job->state = kRender;
      } else {
        if (!job->message[0]) snprintf(job->message, sizeof job->message, "MEASURE FAILED");
        job->state = kFinished;
      }
      break;
    case kRender: {
      struct stat st;
      const bool made = ok && stat(job->part, &st) == 0 && S_ISREG(st.st_mode);
      // Both names are in one folder, so the rename swaps the finished file in as one step,
      // replacing any earlier master. Only after it does the output name belong to the new render.
      if (made && rename(job->part, job->out) == 0) {
        job->part_made = false;
        job->saved = true;
        job->state = kMeasureOut;
      } else {
        if (!job->message[0]) snprintf(job->message, sizeof job->message, "RENDER FAILED");
        unlink(job->part);
        job->part_made = false;
        job->state = kFinished;
      }
      break;
    }
    default:
      // By now the master is in place, so a failure here doesn't undo it: saved stays true, the
      // output figures stay invalid, and the message may still hold ffmpeg's complaint.
      if (ok) {
        std::string text;
        corva_read_file(job->log, kLogMaxBytes, &text);
        corva_master_parse_summary(text.c_str(), &job->out_sum);
      }
      job->state = kFinished;
      break;
  }
  unlink(job->log);
  job->log[0] = 0;
  // Reset so the next pass doesn't start out showing the progress of the last one.
  job->position = 0;
  job->running = false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Names, numbers and the chain
// ---------------------------------------------------------------------------------------------
void corva_master_targets_default(CorvaMasterTargets* targets) {
  if (!targets) return;
  targets->ceiling = -1.0;
  targets->highpass = 18;
}

bool corva_master_can() {
  char path[1024];
  return find_ffmpeg(path, sizeof path);
}

bool corva_master_out_name(const char* source, const char* folder, char* out, int size) {
  if (!out || size <= 0) return false;
  out[0] = 0;
  if (!source || !source[0]) return false;
  const char* name = source;
  for (const char* s = source; *s; s++)
    if (*s == '/' || *s == '\\') name = s + 1;
  const char* dot = strrchr(name, '.');
  // A leading dot isn't taken for an extension, so a name like ".flac" keeps all of itself as the
  // stem.
  const size_t stem = dot && dot != name ? static_cast<size_t>(dot - name) : strlen(name);
  const size_t sl = strlen(kSuffix);
  // A file whose stem already ends in the suffix, in any case, is refused, so masters aren't
  // mastered again under a doubled name.
  if (stem >= sl && strncasecmp(name + stem - sl, kSuffix, sl) == 0) return false;
  int n;
  if (folder) {
    const size_t fl = strlen(folder);
    const bool ends = fl && (folder[fl - 1] == '/' || folder[fl - 1] == '\\');
    n = snprintf(out, static_cast<size_t>(size), "%s%s%.*s - master.wav", folder, ends ? "" : "/",
                 static_cast<int>(stem), name);
  } else {
    // Copies the source's folder and stem in one go: for "/a/song.flac" that is 3 + 4 = 7
    // characters, giving "/a/song - master.wav".
    n = snprintf(out, static_cast<size_t>(size), "%.*s - master.wav", static_cast<int>(name - source + stem), source);
  }
  if (n < 0 || n >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Reads the closing summary of the ebur128 filter. Only lines that begin with a label count, which
// leaves out the filter's running lines, as they carry a prefix. A later match replaces an earlier
// one, and the result needs both loudness and peak to be valid. The summary is written even when
// it isn't.
bool corva_master_parse_summary(const char* text, CorvaMasterSummary* summary) {
  CorvaMasterSummary s{};
  bool have_i = false, have_peak = false, in_true = false;
  for (const char* line = text; line && *line;) {
    const char* end = strchr(line, '\n');
    const char* l = line;
    while (*l == ' ' || *l == '\t') l++;
    auto number_after = [](const char* p) {
      while (*p == ' ' || *p == '\t') p++;
      return strtod(p, nullptr);
    };
    if (strncmp(l, "I:", 2) == 0) {
      s.integrated = number_after(l + 2);
      have_i = true;
    } else if (strncmp(l, "LRA:", 4) == 0) {
      s.range = number_after(l + 4);
    } else if (strncmp(l, "True peak:", 10) == 0) {
      in_true = true;
    } else if (strncmp(l, "Sample peak:", 12) == 0) {
      // Both peak sections use the same "Peak:" label, so the heading above decides. A true peak
      // always wins; a sample peak is taken only while no peak has been found.
      in_true = false;
    } else if (strncmp(l, "Peak:", 5) == 0 && (in_true || !have_peak)) {
      s.peak = number_after(l + 5);
      have_peak = true;
    }
    line = end ? end + 1 : nullptr;
  }
  s.valid = have_i && have_peak;
  if (summary) *summary = s;
  return s.valid;
}

int corva_master_rate_of(const char* text) {
  if (!text) return 0;
  for (const char* hz = strstr(text, " Hz"); hz; hz = strstr(hz + 1, " Hz")) {
    const char* d = hz;
    while (d > text && d[-1] >= '0' && d[-1] <= '9') d--;
    // The number must stand alone, after a comma, a space or the start of the text. In "Audio:
    // flac, 44100 Hz, stereo" this finds 44100. Anything else, or a rate out of range, moves the
    // search to the next " Hz".
    if (d == hz || (d > text && d[-1] != ',' && d[-1] != ' ')) continue;
    const long rate = strtol(d, nullptr, 10);
    if (rate >= kRateMin && rate <= kRateMax) return static_cast<int>(rate);
  }
  return 0;
}

// Writes the filter chain in its working order: up to four times the rate, high-pass, gain,
// limiter, and back to the source's rate. The gain has to precede the limiter, or it could push
// peaks past the ceiling again. At the higher rate the limiter also sees peaks that fall between
// the original samples.
void corva_master_chain(const CorvaMasterTargets* targets, int rate, bool soxr, char* out, int size, double gain_db) {
  if (!out || size < 1) return;
  CorvaMasterTargets t{-1.0, 0, 18};
  if (targets) t = *targets;
  if (rate <= 0) rate = kDefaultRate;
  double ceiling = t.ceiling;
  // Written as a negated test so that a NaN ceiling ends up at the minimum too.
  if (!(ceiling >= kCeilingMin)) ceiling = kCeilingMin;
  if (ceiling > kCeilingMax) ceiling = kCeilingMax;
  const char* rs = soxr ? kSoxr : "";
  std::string chain;
  char piece[160];
  snprintf(piece, sizeof piece, "aformat=sample_fmts=dblp,aresample=%d%s", rate * kOversample, rs);
  chain += piece;
  if (t.highpass > 0) {
    snprintf(piece, sizeof piece, ",highpass=f=%g:poles=2", t.highpass);
    chain += piece;
  }
  if (std::fabs(gain_db) > kGainFloorDb) {
    snprintf(piece, sizeof piece, ",volume=%.2fdB", gain_db);
    chain += piece;
  }
  // A ceiling of -1 becomes a limit of -1.20 dB, leaving a little room for the resampling that
  // follows. level=false matters: by default the limiter raises its output back towards full
  // scale.
  snprintf(piece, sizeof piece, ",alimiter=limit=%.2fdB:attack=4:release=60:level=false:asc=true:asc_level=0.5",
           ceiling - kLimiterBelowCeiling);
  chain += piece;
  snprintf(piece, sizeof piece, ",aresample=%d%s", rate, rs);
  chain += piece;
  snprintf(out, static_cast<size_t>(size), "%s", chain.c_str());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The job
// ---------------------------------------------------------------------------------------------
CorvaMaster* corva_master_begin(const char* source, const char* output, const CorvaMasterTargets* targets) {
  if (!source || !source[0] || !corva_master_can()) return nullptr;
  char out[1024];
  if (!output) {
    if (!corva_master_out_name(source, nullptr, out, sizeof out)) return nullptr;
  } else if (corva_is_folder(output)) {
    if (!corva_master_out_name(source, output, out, sizeof out)) return nullptr;
  } else if (snprintf(out, sizeof out, "%s", output) >= static_cast<int>(sizeof out)) {
    return nullptr;
  }
  // The render would otherwise replace the very file it reads.
  if (strcmp(out, source) == 0 || same_file(out, source)) return nullptr;
  auto* job = static_cast<CorvaMaster*>(calloc(1, sizeof(CorvaMaster)));
  if (!job) return nullptr;
  snprintf(job->source, sizeof job->source, "%s", source);
  snprintf(job->out, sizeof job->out, "%s", out);
  const char* slash = strrchr(out, '/');
  const int folder_len = slash ? static_cast<int>(slash - out + 1) : 0;
  // "/a/song - master.wav" becomes "/a/.song - master.wav.part-", then process id and counter: a
  // hidden name in the output's own folder, which the later rename depends on.
  snprintf(job->part, sizeof job->part, "%.*s.%s.part-%d-%u", folder_len, out, out + folder_len,
           static_cast<int>(getpid()), g_log_counter.fetch_add(1));
  job->targets = targets ? *targets : CorvaMasterTargets{-1.0, 0, 18};
  job->state = kMeasure;
  // Zero would be a valid descriptor, which corva_master_end would then close.
  job->pipe_fd = -1;
  job->duration = -1;
  return job;
}

// True while there is more to do, so the caller keeps calling. It doesn't wait for the child, but
// the step that starts the render may wait for the soxr probe.
bool corva_master_step(CorvaMaster* job) {
  if (!job || job->state == kFinished) return false;
  if (job->running) {
    read_progress(job);
    if (job->duration < 0 || job->rate == 0) scan_log(job, false);
    int status = 0;
    const pid_t r = waitpid(job->pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return true;
    // Only a normal exit with status 0 counts. A child ended by a signal, or one that could not be
    // waited for, is a failure.
    const bool ok = r == job->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Collects what the child wrote between the read above and its exit, before the pipe is
    // closed.
    read_progress(job);
    close(job->pipe_fd);
    job->pipe_fd = -1;
    job->pid = 0;
    finish_pass(job, ok);
    return job->state != kFinished;
  }
  if (!start_pass(job)) {
    if (job->log[0]) unlink(job->log);
    job->log[0] = 0;
    snprintf(job->message, sizeof job->message, "FFMPEG DIDN'T START");
    job->state = kFinished;
    return false;
  }
  return true;
}

const char* corva_master_what(CorvaMaster* job, double* progress) {
  if (!job) {
    if (progress) *progress = -1;
    return "";
  }
  double p = -1;
  if (job->duration > 0 && job->state != kFinished) {
    double f = job->position / job->duration;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    // The measurements take a quarter each and the render the middle half. Halfway through the
    // render is 0.25 + 0.5 * 0.5 = 0.5, which the text below turns into (0.5 - 0.25) * 200 = 50
    // percent.
    p = job->state == kMeasure ? 0.25 * f : job->state == kRender ? 0.25 + 0.5 * f : 0.75 + 0.25 * f;
  }
  if (progress) *progress = p;
  switch (job->state) {
    case kMeasure:
      return "MEASURING";
    case kRender:
      if (p < 0) return "RENDERING";
      snprintf(job->what, sizeof job->what, "RENDERING %d%%", static_cast<int>(std::lround((p - 0.25) * 200)));
      return job->what;
    case kMeasureOut:
      return "MEASURING AGAIN";
    default:
      return job->saved ? "MASTER SAVED" : "MASTER FAILED";
  }
}

const char* corva_master_out(const CorvaMaster* job) { return job ? job->out : ""; }

bool corva_master_done(const CorvaMaster* job, CorvaMasterSummary* source, CorvaMasterSummary* output, char* message,
                       int size) {
  // Cleared before the null check, so callers can read their results whatever is returned.
  if (source) *source = {};
  if (output) *output = {};
  if (message && size > 0) message[0] = 0;
  if (!job) return false;
  if (source) *source = job->source_sum;
  if (output) *output = job->out_sum;
  if (message && size > 0) snprintf(message, static_cast<size_t>(size), "%s", job->message);
  return job->state == kFinished && job->saved;
}

// May be called at any stage. The child is ended first, so it isn't left running while its files
// are removed and the record is freed.
void corva_master_end(CorvaMaster* job) {
  if (!job) return;
  if (job->running) corva_child_end(job->pid);
  if (job->pipe_fd >= 0) close(job->pipe_fd);
  // Only the temporary render is ours to remove: the output name may hold an earlier master.
  if (job->part_made) unlink(job->part);
  if (job->log[0]) unlink(job->log);
  free(job);
}
