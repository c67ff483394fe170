// hask_pa_io: a stream's I/O thread. It waits on the master clock (the input device, else the
// output device; the monotonic clock for a paced device such as the File input), moves one
// block at a time between the devices and the stream callback, recovers from over- and
// underruns, and ends the callbacks when a device is gone. It reaches the devices only through
// their host's table. Started and joined by the main thread.
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "corva_thread.h"
#include "hask_pa_internal.h"

namespace hask_pa {

namespace {

constexpr int kRealtimePriority = 60;
constexpr double kIdleWaitSeconds = 1.0;   // a device that says nothing is asked again
constexpr double kMaxLostSeconds = 2.0;    // silence handed over for time lost in an overrun
constexpr double kMaxLateSeconds = 1.0;    // a paced clock later than this starts over
constexpr double kPacedCheckSeconds = 0.1;  // how often a paced device is asked if it is gone
constexpr unsigned kPrefillBlocks = 2;     // silence queued on an output before it starts
constexpr int kMaxPollFds = 32;
constexpr int kMaxRetries = 3;  // failed recoveries in a row before a device counts as gone

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Real-time scheduling when the system allows it (root, CAP_SYS_NICE or RLIMIT_RTPRIO);
// without it the thread runs at normal priority.
void try_realtime() {
  struct sched_param sp = {};
  sp.sched_priority = kRealtimePriority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
  struct rlimit rl;
  if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0 && rl.rlim_cur != RLIM_INFINITY) {
    sp.sched_priority = (int)rl.rlim_cur;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  }
}

bool gone_code(long e) {
  return e == -ENODEV || e == -EBADFD || e == -ENOTTY || e == -EIO || e == -ENXIO ||
         e == -ESHUTDOWN;
}

struct Io {
  PaStream* s;
  struct pollfd pfds[kMaxPollFds];
  int in_at = 0, in_n = 0;    // where the input's descriptors sit in pfds
  int out_at = 0, out_n = 0;  // the output's, when the thread waits on it
  bool paced = false;         // the monotonic clock is the master
  double t0 = 0;              // paced: when frame 0 was due
  uint64_t paced_frames = 0;  // paced: frames handed over since t0
  uint64_t target_frames = 0;  // paced: handed over by the next wake-up
  double last_block = 0;      // when the last input block arrived
  double next_check = 0;      // paced: when the paced devices are next asked if they are gone
  unsigned in_have = 0;       // frames of the current input block already read
  int retries = 0;
  bool dead = false;
};

unsigned prefill_frames(const PaStream* s) {
  unsigned f = s->block * kPrefillBlocks;
  if (s->mode == kModeBridge) f = s->out.period * kPrefillBlocks;
  return f < s->out.buffer ? f : s->out.buffer;
}

bool restart_input(PaStream* s) {
  return s->in.host->prepare(&s->in, 0, false) && s->in.host->start(&s->in);
}

bool restart_output(PaStream* s) {
  return s->out.host->prepare(&s->out, prefill_frames(s), false) && s->out.host->start(&s->out);
}

// Prepares and starts the devices of the stream (both directions of a linked pair together:
// starting the input starts its output). False when a device refuses.
bool start_devices(PaStream* s) {
  Endpoint* in = s->in.host ? &s->in : nullptr;
  Endpoint* out = s->out.host ? &s->out : nullptr;
  const bool linked = s->mode == kModeLinked;
  if (in && !in->host->prepare(in, 0, linked)) return false;
  if (out && !out->host->prepare(out, prefill_frames(s), linked)) return false;
  if (out && !linked && !out->host->start(out)) return false;
  return !in || in->host->start(in);
}

bool should_leave(const PaStream* s) {
  return s->stop_request.load(std::memory_order_relaxed) ||
         s->fail_injected.load(std::memory_order_relaxed);
}

// Hands the callback one block: input from in_buf (when the stream has input), output into
// out_buf, then sends the output on its way.
void run_callback(Io* io, bool silent_input);

void deliver_silence(Io* io, double seconds) {
  PaStream* s = io->s;
  double frames = seconds * s->sample_rate;
  const double most = kMaxLostSeconds * s->sample_rate;
  if (frames > most) frames = most;
  long blocks = (long)(frames / s->block);
  if (blocks < 1) blocks = 1;
  for (long i = 0; i < blocks && !io->dead; i++) run_callback(io, true);
}

// An input error: the device is prepared and started again and the lost time handed over as
// silence. A device that is gone (its restart fails with a gone code) or keeps failing ends
// the stream.
void input_error(Io* io, long err) {
  PaStream* s = io->s;
  const double now = now_seconds();
  if (!s->in.host->recover(&s->in, err)) {
    io->dead = true;
    return;
  }
  const bool restarted = s->mode == kModeLinked ? start_devices(s) : restart_input(s);
  if (!restarted) {
    if (gone_code(err) || ++io->retries > kMaxRetries) io->dead = true;
    return;
  }
  io->in_have = 0;
  deliver_silence(io, now - io->last_block);
  io->last_block = now_seconds();
}

// An output error: an underrun is refilled with silence and restarted.
void output_error(Io* io, long err) {
  PaStream* s = io->s;
  if (err == -EAGAIN) return;  // full: this block is dropped
  if (!s->out.host->recover(&s->out, err)) {
    io->dead = true;
    return;
  }
  bool ok;
  if (s->mode == kModeLinked) {
    ok = start_devices(s);  // a linked pair stops together: both start again from silence
    io->in_have = 0;
  } else {
    ok = restart_output(s);
  }
  if (!ok && (gone_code(err) || ++io->retries > kMaxRetries)) io->dead = true;
}

void write_output(Io* io, const float* stereo, int frames) {
  Endpoint* out = &io->s->out;
  from_stereo(out->format, stereo, out->scratch, out->dev_channels, frames);
  const long n = out->host->write(out, out->scratch, (unsigned)frames);
  if (n < 0) output_error(io, n);
}

void run_callback(Io* io, bool silent_input) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  PaStream* s = io->s;
  const int frames = (int)s->block;
  if (s->input_channels > 0 && silent_input)
    memset(s->in_buf, 0, sizeof(float) * (size_t)frames * (size_t)s->input_channels);
  if (s->output_channels > 0) memset(s->out_buf, 0, sizeof(float) * 2 * (size_t)frames);
  s->callback(s->input_channels > 0 ? s->in_buf : nullptr,
              s->output_channels > 0 ? s->out_buf : nullptr, (unsigned long)frames, nullptr, 0,
              s->user_data);
  // A nudge the callback asked for goes out now that it has returned; the callback makes no
  // system call of its own for it.
  if (s->nudge_asked.load(std::memory_order_relaxed) && s->nudge_asked.exchange(false, std::memory_order_acquire)) {
    const uint64_t one = 1;
    const ssize_t w = write(s->nudge_fd, &one, sizeof one);
    (void)w;
  }
  switch (s->mode) {
    case kModeLinked:
    case kModeOutput:
    case kModeFollow:
      write_output(io, s->out_buf, frames);
      break;
    case kModeBridge:
      s->bridge->push(s->out_buf, frames, now_seconds());
      break;
    case kModeInput:
      break;
  }
}

// Reads what a clocked input has; runs the callback for every whole block.
void service_input(Io* io) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  PaStream* s = io->s;
  Endpoint* in = &s->in;
  const size_t frame_bytes = (size_t)in->dev_channels * (size_t)sample_bytes(in->format);
  // At most a buffer's worth before waiting again, so the other side gets its turn.
  const unsigned most = in->buffer / s->block + 1;
  for (unsigned blocks = 0; blocks < most;) {
    const long n = in->host->read(in, in->scratch + io->in_have * frame_bytes, s->block - io->in_have);
    if (n == -EAGAIN || n == 0) return;
    if (n < 0) {
      input_error(io, n);
      return;
    }
    io->retries = 0;
    io->in_have += (unsigned)n;
    if (io->in_have < s->block) continue;
    blocks++;
    io->in_have = 0;
    io->last_block = now_seconds();
    to_float(in->format, in->scratch, in->dev_channels, s->in_buf, s->input_channels, (int)s->block);
    run_callback(io, false);
    if (io->dead || should_leave(s)) return;
  }
}

// Fills a clocked output while it has room: from the callback when the output is the master,
// from the bridge when the input is.
void service_output(Io* io) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  PaStream* s = io->s;
  Endpoint* out = &s->out;
  const unsigned chunk = s->mode == kModeBridge
                             ? (out->period < (unsigned)kMaxBlockFrames ? out->period : kMaxBlockFrames)
                             : s->block;
  for (unsigned turn = 0; turn <= out->buffer / chunk; turn++) {
    const long avail = out->host->avail(out);
    if (avail < 0) {
      output_error(io, avail);
      return;
    }
    if ((unsigned long)avail < chunk) return;
    io->retries = 0;
    if (s->mode == kModeBridge) {
      s->bridge->pull(s->bridge_buf, (int)chunk, now_seconds());
      write_output(io, s->bridge_buf, (int)chunk);
    } else {
      run_callback(io, false);
    }
    if (io->dead || should_leave(s)) return;
  }
}

// One block from the paced master (an input, or the output of an input-less stream).
void service_paced(Io* io) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  PaStream* s = io->s;
  Endpoint* in = &s->in;
  if (in->host) {
    const bool ok = in->host->read(in, in->scratch, s->block) >= 0;
    to_float(in->format, in->scratch, in->dev_channels, s->in_buf, s->input_channels, (int)s->block);
    run_callback(io, !ok);
  } else {
    run_callback(io, true);
  }
  io->paced_frames += s->block;
}

// True when the endpoint is open, paced (or clocked, for !paced) and gone.
bool device_gone(const Endpoint* ep, bool paced) {
  return ep->host && ep->clocked != paced && ep->host->gone(ep);
}

void* io_main(void* arg) {
  corva_thread_set_role(CORVA_THREAD_AUDIO);
  Io io;
  io.s = (PaStream*)arg;
  PaStream* s = io.s;
  try_realtime();

  int n = 0;
  io.pfds[n++] = {s->wake_fd, POLLIN, 0};
  if (s->in.clocked) {
    io.in_at = n;
    io.in_n = s->in.host->poll_fds(&s->in, &io.pfds[n], kMaxPollFds - n);
    n += io.in_n;
  }
  if (s->out.clocked && (s->mode == kModeBridge || s->mode == kModeOutput)) {
    io.out_at = n;
    io.out_n = s->out.host->poll_fds(&s->out, &io.pfds[n], kMaxPollFds - n);
    n += io.out_n;
  }
  const Endpoint* master = s->in.host ? &s->in : &s->out;
  io.paced = !master->clocked;
  io.t0 = io.last_block = now_seconds();
  io.next_check = io.t0 + kPacedCheckSeconds;

  while (!io.dead) {
    if (s->stop_request.load(std::memory_order_acquire)) break;
    if (s->fail_injected.load(std::memory_order_acquire)) {
      io.dead = true;
      break;
    }
    double now = now_seconds();
    double wait = kIdleWaitSeconds;
    if (io.paced) {
      const double due = io.t0 + (double)(io.paced_frames + s->block) / s->sample_rate;
      if (now - due > kMaxLateSeconds)  // stalled (stopped process, suspend): start over
        io.t0 = now - (double)io.paced_frames / s->sample_rate;
      // The wake-up comes when the last block of a gathered batch is due (the next block alone
      // after a hurry, counted past the blocks already due: a hurry seen before they were handed
      // over must not turn the block after them back into a batch); the loop below hands over
      // every block due by then. A wake-up a little early keeps its target rather than gathering a
      // whole batch more.
      if (s->hurry.exchange(false, std::memory_order_acquire)) {
        const double elapsed = now > io.t0 ? now - io.t0 : 0;
        const uint64_t due = (uint64_t)(elapsed * s->sample_rate) / s->block * s->block;
        io.target_frames = std::max(io.paced_frames, due) + s->block;
      }
      else if (io.target_frames <= io.paced_frames)
        io.target_frames = io.paced_frames + (uint64_t)s->paced_batch.load(std::memory_order_relaxed) * s->block;
      const double wake = io.t0 + (double)io.target_frames / s->sample_rate;
      wait = wake > now ? wake - now : 0;
    }
    struct timespec ts;
    ts.tv_sec = (time_t)wait;
    ts.tv_nsec = (long)((wait - (double)ts.tv_sec) * 1e9);
    for (int i = 0; i < n; i++) io.pfds[i].revents = 0;
    int r = ppoll(io.pfds, (nfds_t)n, &ts, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (io.pfds[0].revents) {
      uint64_t v;
      ssize_t got = read(s->wake_fd, &v, sizeof v);
      (void)got;
      // A stop or a failure: the flags at the top say so. Otherwise a hurry: the blocks due so
      // far go out now, and the loop's top puts the next one alone.
      if (should_leave(s) || !io.paced) continue;
    }
    if (io.in_n > 0) {
      const unsigned short rev = s->in.host->revents(&s->in, &io.pfds[io.in_at], io.in_n);
      if (rev & (POLLIN | POLLERR)) service_input(&io);
      if (rev & (POLLNVAL | POLLHUP) && s->in.host->gone(&s->in)) io.dead = true;
    }
    if (!io.dead && io.out_n > 0) {
      const unsigned short rev = s->out.host->revents(&s->out, &io.pfds[io.out_at], io.out_n);
      if (rev & (POLLOUT | POLLERR)) service_output(&io);
      if (rev & (POLLNVAL | POLLHUP) && s->out.host->gone(&s->out)) io.dead = true;
    }
    if (io.dead) break;
    if (io.paced) {
      now = now_seconds();
      // Every block that is due, but no more than a late clock's worth before looking up.
      const double most = kMaxLateSeconds * s->sample_rate / s->block + 1;
      for (double k = 0; k < most && !io.dead && !should_leave(s); k++) {
        if (now_seconds() < io.t0 + (double)(io.paced_frames + s->block) / s->sample_rate) break;
        service_paced(&io);
      }
      // Nothing wakes the thread when a paced device goes away: it is asked now and then.
      if (now >= io.next_check) {
        io.next_check = now + kPacedCheckSeconds;
        if (device_gone(&s->in, true) || device_gone(&s->out, true)) io.dead = true;
      }
    }
    // A device that went quiet may have been pulled out without a word.
    if (r == 0 && !io.paced && (device_gone(&s->in, false) || device_gone(&s->out, false)))
      io.dead = true;
  }
  if (io.dead) s->alive.store(false, std::memory_order_release);
  return nullptr;
}

}  // namespace

bool io_start(PaStream* s) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  s->stop_request.store(false);
  if (s->bridge) s->bridge->reset();
  if (!start_devices(s)) return false;
  if (pthread_create(&s->thread, nullptr, io_main, s) != 0) return false;
  s->thread_started = true;
  return true;
}

void io_stop(PaStream* s) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (s->thread_started) {
    s->stop_request.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t w = write(s->wake_fd, &one, sizeof one);
    (void)w;
    pthread_join(s->thread, nullptr);
    s->thread_started = false;
  }
  if (s->in.host) s->in.host->stop(&s->in);
  if (s->out.host) s->out.host->stop(&s->out);
}

}  // namespace hask_pa
