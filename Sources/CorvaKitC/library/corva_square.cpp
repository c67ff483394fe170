// corva_square: the square video export (see corva_square.h).
//
// States: 0 reading the take, 1 finding tempo, 2 frames, 3 waiting for ffmpeg, 4 saved, 5 failed.

#include "corva_square.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "corva_audio.h"
#include "corva_clock.h"
#include "corva_convert.h"
#include "corva_draw.h"
#include "corva_file_io.h"
#include "corva_glyph.h"
#include "corva_gpu.h"
#include "corva_headless.h"
#include "corva_spawn.h"
#include "corva_hover.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_text.h"


namespace {

// Renders a take to video as a state machine: corva_square_begin builds a private player, library,
// drawer and framebuffer, and corva_square_step moves the work on a little per call. Once the
// library has the audio, take_ready writes the wanted span as a WAV, starts ffmpeg and sets the
// player going. Each video frame then advances the player by one frame's worth of audio, ticks the
// library, draws and pipes the pixels; closing the pipe tells ffmpeg the picture is complete. A
// failed step cleans up the child and files at once, but corva_square_end must still free the
// rest.
constexpr int kAudioBlock = 32768;
// Counts steps in which the library is idle yet has no usable audio; steps spent on a running
// decode are not counted, so a long take doesn't run out of them.
constexpr int kReadWaits = 120;
constexpr int kPathBytes = 1024;
constexpr size_t kLogHeadBytes = 255;  // enough of ffmpeg's log for its first line

// corva__square_state hands these numbers out as they are, so they must keep matching the list in
// the header.
enum State { kReading = 0, kTempo = 1, kFrames = 2, kWaiting = 3, kSaved = 4, kFailed = 5 };

// Tells the exports of one process apart in their scratch names; the process id in the name tells
// processes apart.
std::atomic<unsigned> g_counter{0};

}  // namespace

struct CorvaSquare {
  CorvaDraw* draw = nullptr;  // ours, on the window's context
  CorvaGpuFbo target{};
  CorvaLibrary* lib = nullptr;
  CorvaGlyphs* glyphs = nullptr;
  CorvaPlayer player;
  CorvaLibraryStyle style{};
  CorvaSquareOptions opt{};
  float strip = 0;  // the strip's side in points
  int state = kReading;
  char out[kPathBytes] = "";
  char wav[kPathBytes] = "";
  char log[kPathBytes] = "";
  // -1 when there is no child to end, which includes one that waitpid has already reaped.
  pid_t pid = -1;
  int pipe_fd = -1;
  bool ffmpeg_started = false;  // from here on the output path holds (or held) ffmpeg's file
  double rate = 0;
  int64_t frames = 0;  // video frames to render
  int64_t done = 0;
  // Half open: span_b is the first audio frame after the clip.
  int64_t span_a = 0, span_b = 0;  // audio frames of the clip to export
  // The fraction of an audio frame still owed to the player, from 0 up to but not including 1.
  double carry = 0;
  float* left = nullptr;
  float* right = nullptr;
  uint8_t* pixels = nullptr;
  size_t pixel_bytes = 0;
  int waits = 0;
  char message[160] = "";
};

namespace {

// take_ready divides by the rate and the frame count, so nothing may reach it before this holds.
bool audio_ok(const CorvaAudio* a) { return a && a->samples && a->frames > 0 && a->channels > 0 && a->rate > 0; }

// Rebinds what the window had bound, so its drawing goes on where it was.
struct GlKeep {
  GLint fbo = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  GlKeep() {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
  }
  // Runs when the enclosing scope ends, early returns included, so a GlKeep must be declared
  // before the first GL call it is to undo.
  ~GlKeep() {
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)fbo);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
};

// A new file of ours in the scratch folder, made so that nothing already there is used.
bool scratch_file(char* out, const char* dir, unsigned n, const char* ext) {
  const int w = snprintf(out, kPathBytes, "%s/corva-square-%d-%u.%s", dir, (int)getpid(), n, ext);
  if (w <= 0 || w >= kPathBytes) return false;
  const int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The name is blanked because remove_scratch unlinks whatever name it finds, and a file that
    // was already there is not ours to delete.
    out[0] = '\0';
    return false;
  }
  // Only the name is reserved here; the WAV writer and start_ffmpeg open the file again by path.
  close(fd);
  return true;
}

void remove_scratch(CorvaSquare* sq) {
  if (sq->wav[0]) unlink(sq->wav);
  if (sq->log[0]) unlink(sq->log);
  // Blank names make a second call do nothing, which happens when corva_square_end follows a
  // failed step.
  sq->wav[0] = sq->log[0] = '\0';
}

// Closes the pipe and ends ffmpeg when it still runs.
void stop_child(CorvaSquare* sq) {
  if (sq->pipe_fd >= 0) {
    close(sq->pipe_fd);
    sq->pipe_fd = -1;
  }
  corva_child_end(sq->pid);
  sq->pid = -1;
}

// The first line of ffmpeg's log, without trailing line ends and blanks; false when empty.
bool log_line(const CorvaSquare* sq, char* out, size_t size) {
  out[0] = '\0';
  if (!sq->log[0]) return false;
  std::string head;
  if (!corva_read_head(sq->log, kLogHeadBytes, &head) || head.empty()) return false;
  // One byte more than the head that was asked for, so the terminator fits even when the log fills
  // it.
  char buf[kLogHeadBytes + 1];
  memcpy(buf, head.data(), head.size());
  buf[head.size()] = '\0';
  size_t len = strcspn(buf, "\n");
  while (len > 0 && (buf[len - 1] == '\r' || buf[len - 1] == ' ' || buf[len - 1] == '\t')) len--;
  if (len == 0) return false;
  buf[len] = '\0';
  corva_text_cut(out, size, buf);
  return true;
}

// The first message is kept if this runs twice. The log has to be read before remove_scratch
// deletes it, and it is asked for only where ffmpeg itself may be the cause. The result is false
// so that a caller can return it directly as "no longer running".
bool fail(CorvaSquare* sq, const char* message, bool try_log) {
  if (!sq->message[0]) {
    char line[140];
    if (try_log && log_line(sq, line, sizeof line))
      snprintf(sq->message, sizeof sq->message, "FFMPEG: %s", line);
    else
      corva_text_cut(sq->message, sizeof sq->message, message);
  }
  sq->state = kFailed;
  stop_child(sq);
  remove_scratch(sq);
  // Before ffmpeg started nothing was written there: an earlier video of that name stays.
  if (sq->ffmpeg_started && sq->out[0]) unlink(sq->out);
  return false;
}

// Writes all of it to the pipe; a reader that went away gives false instead of a signal.
bool write_pipe(int fd, const uint8_t* data, size_t n) {
  // A write to a pipe without a reader raises SIGPIPE, which by default would end the whole
  // program. Blocking it for this thread leaves just the EPIPE error to handle.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const bool ok = corva_write_all(fd, data, n);
  // errno is read before any other call can change it.
  const bool broke = !ok && errno == EPIPE;
  // If the caller had SIGPIPE blocked already, the pending signal is left alone, since restoring
  // the old mask won't deliver it.
  if (broke && !sigismember(&old, SIGPIPE)) {
    // Take the signal this thread just raised before it is unblocked.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// Needs the scratch WAV complete on disk, because ffmpeg may read it as soon as it starts. The
// picture comes from standard input as headerless frames, so size, rate and pixel order must be
// given on the command line and match what draw_frame produces.
bool start_ffmpeg(CorvaSquare* sq) {
  char ffmpeg[kPathBytes];
  if (!corva_convert_ffmpeg_path(ffmpeg, sizeof ffmpeg)) return false;
  char dims[32], fps[16];
  snprintf(dims, sizeof dims, "%dx%d", sq->opt.size, sq->opt.size);
  snprintf(fps, sizeof fps, "%d", sq->opt.fps);
  const char* argv[] = {ffmpeg, "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", dims, "-r", fps,
                        "-i", "-", "-i", sq->wav, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                        "yuv420p", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", sq->out,
                        nullptr};
  int fds[2];
  // Close-on-exec keeps the write end out of the child; if ffmpeg held a copy of it, closing ours
  // would never give it an end of input.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const int log_fd = sq->log[0] ? open(sq->log, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW) : -1;
  CorvaSpawnPlan plan{};
  plan.program = ffmpeg;
  plan.argv = argv;
  plan.std_fds[0] = fds[0];
  plan.std_fds[1] = log_fd;  // -1: /dev/null
  plan.std_fds[2] = log_fd;
  plan.ends_with_parent = true;  // a killed program leaves no ffmpeg encoding on
  const pid_t pid = corva_spawn(&plan);
  // The parent must drop its read end, or the pipe would still have a reader after ffmpeg died and
  // write_pipe could block instead of getting EPIPE.
  close(fds[0]);
  if (log_fd >= 0) close(log_fd);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  sq->pid = pid;
  sq->pipe_fd = fds[1];
  // Set only once the child exists, because from now on fail and corva_square_end delete the
  // output path.
  sq->ffmpeg_started = true;
  return true;
}

void tick(CorvaSquare* sq, double now, float dt) { corva_library_tick(sq->lib, now, dt); }

// State 0 with the sound in the player: the span, the scratch WAV, ffmpeg, and the player set off.
bool take_ready(CorvaSquare* sq, const CorvaAudio* a) {
  sq->rate = a->rate;
  int64_t from = 0, to = a->frames;
  const bool part = sq->opt.end > 0 && sq->opt.end > sq->opt.start;
  if (part) {
    // Seconds become audio frames by rounding: at 44100 Hz, 1.5 s is frame 66150. The ends are
    // then clamped to the take, and if nothing remains between them the whole take is exported.
    int64_t s = (int64_t)std::llround(sq->opt.start * a->rate), e = (int64_t)std::llround(sq->opt.end * a->rate);
    if (s < 0) s = 0;
    if (e > a->frames) e = a->frames;
    if (e > s) {
      from = s;
      to = e;
    }
  }
  sq->span_a = from;
  sq->span_b = to;
  const int64_t span = to - from;
  // Rounded up so the picture is not shorter than the sound: 100000 audio frames at 44100 Hz and
  // 30 fps give 68.03, so 69 video frames. Even a tiny span gets one.
  sq->frames = std::max<int64_t>(1, (int64_t)std::ceil((double)sq->opt.fps * (double)span / a->rate));
  if (!corva_audio_write_wav(sq->wav, a->samples + (size_t)from * (size_t)a->channels, a->channels, span, a->rate))
    return fail(sq, "THE SCRATCH AUDIO DIDN'T WRITE", false);
  if (!start_ffmpeg(sq)) return fail(sq, "FFMPEG DIDN'T START", false);
  const bool whole = from == 0 && to == a->frames;
  // The player takes positions as fractions of the whole take, not as seconds. The region is
  // switched on only for a partial export, and the seek puts playback at the first frame that was
  // written to the WAV.
  corva_player_set_region(&sq->player, !whole, (double)from / (double)a->frames, (double)to / (double)a->frames);
  corva_player_seek(&sq->player, (double)from / (double)a->frames);
  corva_player_play(&sq->player);
  sq->state = kTempo;
  return true;
}

bool draw_frame(CorvaSquare* sq) {
  // Video time rather than wall time, so the animation doesn't depend on how long a frame takes to
  // render.
  const double t = (double)sq->done / (double)sq->opt.fps;
  GlKeep keep;
  // Muted just around this offscreen draw and switched back on before the read-back can return
  // early.
  corva_hover_mute(1);
  corva_draw_frame(sq->draw, sq->target.fbo, sq->opt.size, sq->opt.size, true, sq->style.ground);
  corva_draw_begin(sq->draw, 0, 0, sq->opt.scale);
  corva_library_draw_player(sq->draw, sq->glyphs, sq->lib, &sq->style, 0, 0, sq->strip, sq->strip, t);
  corva_draw_end(sq->draw);
  corva_glyphs_frame_end(sq->glyphs);
  corva_hover_mute(0);
  if (!corva_gpu_fbo_read(&sq->target, sq->pixels, sq->pixel_bytes)) return false;
  // The framebuffer reads back red first; ffmpeg is told blue first.
  for (size_t i = 0; i < sq->pixel_bytes; i += 4) {
    const uint8_t r = sq->pixels[i];
    sq->pixels[i] = sq->pixels[i + 2];
    sq->pixels[i + 2] = r;
  }
  return true;
}

}  // namespace

bool corva_square_can(void) {
  char path[kPathBytes];
  return corva_convert_ffmpeg_path(path, sizeof path) != 0;
}

CorvaSquare* corva_square_begin(CorvaDraw* window_draw, const char* take_path, const char* out_path,
                                const CorvaLibraryStyle* style, const CorvaSquareOptions* options) {
  // All checks that need no clean-up come before the allocation; after it, a failure has to go
  // through corva_square_end.
  if (!window_draw || !take_path || !take_path[0] || !out_path || !out_path[0] || !corva_square_can()) return nullptr;
  void* device = corva_draw_device(window_draw);
  if (!device || strlen(out_path) >= kPathBytes) return nullptr;
  CorvaSquare* sq = new (std::nothrow) CorvaSquare;
  if (!sq) return nullptr;
  corva_player_init(&sq->player);
  if (options) sq->opt = *options;
  // These pointers belong to the caller and may be gone after this call, so the kept copy drops
  // them and the code below reads them from options.
  sq->opt.sections = nullptr;
  sq->opt.title = nullptr;
  if (sq->opt.size <= 0) sq->opt.size = 1080;
  // The yuv420p output halves the colour resolution both ways and x264 wants even sides for it:
  // 1081 becomes 1080, while 1 becomes 0 and is then raised to 2.
  sq->opt.size &= ~1;
  if (sq->opt.size < 2) sq->opt.size = 2;
  if (sq->opt.fps <= 0) sq->opt.fps = 30;
  // Written as a negated test so that NaN gets the default too.
  if (!(sq->opt.scale > 0)) sq->opt.scale = 3;
  if (!(sq->opt.zoom > 0)) sq->opt.zoom = 4;
  if (style)
    sq->style = *style;
  else
    corva_library_style_default(&sq->style);
  // At the defaults this is 1080 / 3 = 360 points, which the same scale in draw_frame turns back
  // into the full 1080 pixels.
  sq->strip = (float)sq->opt.size / sq->opt.scale;
  snprintf(sq->out, sizeof sq->out, "%s", out_path);

  char dir[kPathBytes];
  // Set-up runs in stages, each only if the one before succeeded, so a failure leaves the later
  // fields at their null defaults for corva_square_end to skip.
  const unsigned n = ++g_counter;
  bool ok = corva_scratch_dir(dir, sizeof dir) > 0 && scratch_file(sq->wav, dir, n, "wav") &&
            scratch_file(sq->log, dir, n, "log");
  if (ok) {
    GlKeep keep;
    sq->draw = corva_draw_create(device, kCorvaPixelBGRA);
    ok = sq->draw && corva_gpu_fbo_make(&sq->target, sq->opt.size, sq->opt.size, nullptr, 0);
  }
  if (ok) {
    // Four bytes a pixel: 1080 x 1080 makes 4665600 bytes for each frame sent to ffmpeg.
    sq->pixel_bytes = (size_t)sq->opt.size * (size_t)sq->opt.size * 4;
    sq->pixels = (uint8_t*)malloc(sq->pixel_bytes);
    sq->left = (float*)malloc(sizeof(float) * kAudioBlock);
    sq->right = (float*)malloc(sizeof(float) * kAudioBlock);
    sq->lib = corva_library_create();
    ok = sq->pixels && sq->left && sq->right && sq->lib;
  }
  if (ok) {
    CorvaLibrary* lib = sq->lib;
    corva_library_set_player(lib, &sq->player);
    corva_library_set_player_only(lib, true);
    corva_library_set_player_size(lib, 1);
    corva_library_set_bars(lib, !sq->opt.no_bars);
    corva_library_set_marks_path(lib, "");
    corva_library_set_gain(lib, 1);
    corva_library_set_zoom(lib, sq->opt.zoom);
    corva_library_set_wave_look(lib, sq->opt.wave_look);
    corva_library_set_reduce_motion(lib, false);
    ok = corva_library_load_file(lib, take_path, true);
  }
  if (ok) {
    if (options && options->sections && options->section_count > 0)
      corva_library_set_sections(sq->lib, take_path, options->sections, options->section_count);
    if (options && options->title && options->title[0]) corva_library_set_player_title(sq->lib, take_path, options->title);
    GlKeep keep;
    sq->glyphs = corva_glyphs_create(sq->draw);
    ok = sq->glyphs != nullptr;
  }
  if (!ok) {
    corva_square_end(sq);
    return nullptr;
  }
  sq->state = kReading;
  return sq;
}

// States follow one another within a call while time remains. The budget is checked only after a
// piece of work, so even a budget of 0 makes progress, and one slow frame or a full pipe can
// overrun it.
bool corva_square_step(CorvaSquare* sq, double budget_ms) {
  if (!sq) return false;
  const double began = corva_mono_ms();
  auto spent = [&] { return corva_mono_ms() - began >= budget_ms; };
  for (;;) {
    switch (sq->state) {
      case kReading: {
        // One tick per call, then back to the caller: the decode runs on the library's worker
        // thread, so looping here would only burn the budget.
        tick(sq, 0, 1.0f / 60.0f);
        const CorvaAudio* a = corva_library_audio(sq->lib);
        const bool working = corva_library_working(sq->lib, nullptr, 0, nullptr);
        if (!audio_ok(a)) {
          if (!working && ++sq->waits >= kReadWaits) return fail(sq, "THE FILE DIDN'T READ", false);
          return true;
        }
        if (working) return true;
        if (!take_ready(sq, a)) return false;
        break;
      }
      case kTempo:
        if (corva_library_bars_ready(sq->lib)) {
          sq->state = kFrames;
          break;
        }
        tick(sq, 0, 1.0f / 60.0f);
        if (spent()) return true;
        break;
      case kFrames: {
        while (sq->done < sq->frames && corva_player_playing(&sq->player)) {
          // The audio frames per video frame need not be whole. At 44100 Hz and 24 fps it is
          // 1837.5, so the player gets 1837, then 1838 with the carried half; without the carry,
          // picture and sound would drift apart.
          const double want = sq->rate / (double)sq->opt.fps + sq->carry;
          int64_t whole = (int64_t)want;
          sq->carry = want - (double)whole;
          while (whole > 0) {
            // The buffers hold kAudioBlock samples, so a longer stretch goes in pieces: 96000 is
            // rendered as 32768, 32768 and 30464. The sound itself is discarded, as ffmpeg takes
            // it from the WAV.
            const int n = (int)std::min<int64_t>(whole, kAudioBlock);
            corva_player_render(&sq->player, sq->left, sq->right, n, sq->rate);
            whole -= n;
          }
          // The ticks must follow the render, so the library sees the player where this frame's
          // audio ends.
          tick(sq, (double)sq->done / (double)sq->opt.fps, 1.0f / (float)sq->opt.fps);
          if (!draw_frame(sq)) return fail(sq, "THE PICTURE DIDN'T READ BACK", false);
          if (!write_pipe(sq->pipe_fd, sq->pixels, sq->pixel_bytes))
            return fail(sq, "FFMPEG STOPPED TAKING FRAMES", true);
          sq->done++;
          // After the last frame it doesn't return but goes on to close the pipe, so ffmpeg can
          // finish without waiting for another step.
          if (spent() && sq->done < sq->frames) return true;
        }
        close(sq->pipe_fd);
        sq->pipe_fd = -1;
        sq->state = kWaiting;
        break;
      }
      case kWaiting: {
        int status = 0;
        // Polled without blocking: 0 means ffmpeg is still writing, and the next step asks again.
        const pid_t r = waitpid(sq->pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return true;
        const bool exited_ok = r == sq->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Once reaped, the process id may be given to another process, so it is forgotten before
        // fail can try to end it.
        if (r == sq->pid) sq->pid = -1;
        struct stat st {};
        if (exited_ok && stat(sq->out, &st) == 0) {
          remove_scratch(sq);
          sq->state = kSaved;
          return false;
        }
        return fail(sq, "FFMPEG DIDN'T FINISH", true);
      }
      default:
        return false;
    }
  }
}

const char* corva_square_what(const CorvaSquare* sq, float* progress) {
  if (progress) *progress = -1;
  if (!sq) return "";
  // The returned percentage text is overwritten by the next such call on the same thread. The
  // percentage is cut, not rounded: 68 of 69 frames shows 98%.
  static thread_local char words[48];
  switch (sq->state) {
    case kReading:
      return "READING THE TAKE...";
    case kTempo:
      return corva_library_sections(sq->lib) > 0 ? "READING THE PARTS..." : "FINDING TEMPO...";
    case kFrames: {
      const float f = sq->frames > 0 ? (float)sq->done / (float)sq->frames : 0.0f;
      if (progress) *progress = f;
      snprintf(words, sizeof words, "SQUARE %d%%", (int)(f * 100.0f));
      return words;
    }
    case kWaiting:
      return "WRITING...";
    case kSaved:
      return "SQUARE SAVED";
    default:
      return sq->message[0] ? sq->message : "SQUARE FAILED";
  }
}

bool corva_square_done(const CorvaSquare* sq, char* buffer, int size) {
  // An export that is still running has no message yet, so it also gives false and "SQUARE
  // FAILED"; ask only after the step has returned false.
  const bool saved = sq && sq->state == kSaved;
  if (buffer && size > 0) {
    if (saved)
      buffer[0] = '\0';
    else
      corva_text_cut(buffer, (size_t)size, sq && sq->message[0] ? sq->message : "SQUARE FAILED");
  }
  return saved;
}

const char* corva_square_out(const CorvaSquare* sq) { return sq ? sq->out : ""; }

void corva_square_end(CorvaSquare* sq) {
  if (!sq) return;
  if (sq->state != kSaved) {
    stop_child(sq);
    remove_scratch(sq);
    // What ffmpeg began is cut short; a file that was there before it started is not ours.
    if (sq->ffmpeg_started && sq->out[0]) unlink(sq->out);
  }
  // The library holds a pointer to the player inside this struct, so it goes before the player is
  // emptied. The glyphs were created from the drawer and go before it.
  if (sq->lib) corva_library_destroy(sq->lib);
  {
    GlKeep keep;
    if (sq->glyphs) corva_glyphs_destroy(sq->glyphs);
    corva_gpu_fbo_free(&sq->target);
    if (sq->draw) corva_draw_destroy(sq->draw);
  }
  corva_player_empty(&sq->player);
  free(sq->pixels);
  free(sq->left);
  free(sq->right);
  delete sq;
}

int corva__square_state(const CorvaSquare* sq) { return sq ? sq->state : -1; }
int64_t corva__square_frames(const CorvaSquare* sq) { return sq ? sq->frames : 0; }
int corva__square_size(const CorvaSquare* sq) { return sq ? sq->opt.size : 0; }
