// corva_io: rig pass-through (see corva_io.h). The render step keeps to memory made at creation;
// the ALSA runner reads a block of capture before each render and hands it over through the
// input table, so the render step itself makes no system call.
#include "corva_io.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_rig_mix.h"
#include "corva_thread.h"

// Renders blocks by pulling input planes, folding them to a stereo pair, running the owner's
// callback and filling the outputs it was not given. Buffers are allocated once for max_frames,
// and a larger block is answered with zeros. The plain fields are read by the render without
// synchronisation, so they must be set before the stream runs; passes and input_ok are atomic for
// other threads. The ALSA runner binds itself as the input, then loops on its thread: read
// capture, render, interleave, write playback. Its stop joins that thread before closing or
// freeing what it uses.
struct CorvaIo {
  CorvaIoInput input;
  int channels;
  int max_frames;
  CorvaIoProcess process;
  void* process_user;
  CorvaRigMixer* rig;
  float* mix_left;
  float* mix_right;
  float* mono;
  // Stays all zeros after creation; it stands in for missing input and must not be written to.
  float* silence;
  float* channel_block;
  float* channel[kCorvaIoMaxChannels];
  // Scratch table handed to the input's render, which may overwrite its entries; channel keeps the
  // record's own plane addresses.
  float* planes[kCorvaIoMaxChannels];
  std::atomic<int> passes;
  std::atomic<bool> input_ok;
};

CorvaIo* corva_io_create(int max_frames) {
  if (max_frames < 1 || max_frames > (1 << 20)) return nullptr;
  // The braces zero every member, so corva_io_destroy can free a half-built record: buffers not
  // yet allocated are null.
  CorvaIo* io = new (std::nothrow) CorvaIo{};
  if (!io) return nullptr;
  const size_t n = (size_t)max_frames;
  io->max_frames = max_frames;
  io->mix_left = (float*)calloc(n, sizeof(float));
  io->mix_right = (float*)calloc(n, sizeof(float));
  io->mono = (float*)calloc(n, sizeof(float));
  io->silence = (float*)calloc(n, sizeof(float));
  io->channel_block = (float*)calloc(n * kCorvaIoMaxChannels, sizeof(float));
  if (!io->mix_left || !io->mix_right || !io->mono || !io->silence || !io->channel_block) {
    corva_io_destroy(io);
    return nullptr;
  }
  // Cuts one allocation into planes of max_frames samples: with 256 frames, plane 2 starts at
  // sample 512.
  for (int c = 0; c < kCorvaIoMaxChannels; c++) io->channel[c] = io->channel_block + n * (size_t)c;
  return io;
}

void corva_io_destroy(CorvaIo* io) {
  if (!io) return;
  free(io->mix_left);
  free(io->mix_right);
  free(io->mono);
  free(io->silence);
  free(io->channel_block);
  delete io;
}

void corva_io_bind(CorvaIo* io, const CorvaIoInput* input, int channels) {
  if (!io) return;
  io->input = input ? *input : CorvaIoInput{};
  io->channels = channels < 0 ? 0 : channels > kCorvaIoMaxChannels ? kCorvaIoMaxChannels : channels;
}

void corva_io_set_rig(CorvaIo* io, CorvaRigMixer* mixer) {
  if (io) io->rig = mixer;
}

void corva_io_set_process(CorvaIo* io, CorvaIoProcess process, void* user) {
  if (!io) return;
  io->process = process;
  io->process_user = user;
}

int corva_io_passes(const CorvaIo* io) { return io ? io->passes.load(std::memory_order_relaxed) : 0; }
bool corva_io_input_ok(const CorvaIo* io) { return io && io->input_ok.load(std::memory_order_relaxed); }

namespace {

void zero_outputs(float* const* outs, int out_count, int frames) {
  for (int i = 0; i < out_count; i++)
    if (outs[i]) memset(outs[i], 0, (size_t)frames * sizeof(float));
}

}  // namespace

int corva_io_render(CorvaIo* io, float* const* outs, int out_count, int frames) {
  if (!outs || out_count <= 0 || frames <= 0) return 0;
  // Without a record, a process or a first output there is nothing to run, so the outputs are
  // silenced rather than left with old samples. passes and input_ok stay as they were.
  if (!io || !io->process || frames > io->max_frames || !outs[0]) {
    zero_outputs(outs, out_count, frames);
    return 0;
  }
  const float* in_left = io->silence;
  const float* in_right = io->silence;
  bool ok = false;
  if (io->input.render && io->channels > 0) {
    // The table is rebuilt for each block because the previous render call may have pointed
    // entries at its own data.
    for (int c = 0; c < io->channels; c++) io->planes[c] = io->channel[c];
    if (io->input.render(io->input.user, io->planes, io->channels, frames) == 0) {
      // Borrowed planes are copied into the record's own, since the mixer and the plain path below
      // read channel, not planes. An entry set to null becomes silence.
      for (int c = 0; c < io->channels; c++)
        if (io->planes[c] != io->channel[c])
          memcpy(io->channel[c], io->planes[c] ? io->planes[c] : io->silence, (size_t)frames * sizeof(float));
      if (io->rig) {
        corva_rig_mix_planar(io->rig, io->channel, io->channels, io->mix_left, io->mix_right, frames);
        in_left = io->mix_left;
        in_right = io->mix_right;
      } else {
        in_left = io->channel[0];
        // A single input channel feeds both sides; without a rig, channels past the second are
        // pulled but not heard.
        in_right = io->channels > 1 ? io->channel[1] : io->channel[0];
      }
      ok = true;
    }
  }
  // A failed or unbound input still runs the process, on silence, so this flag is how other
  // threads learn that the input was absent.
  io->input_ok.store(ok, std::memory_order_relaxed);
  if (out_count >= 2 && outs[1]) {
    io->process(io->process_user, in_left, in_right, outs[0], outs[1], frames);
    for (int i = 2; i < out_count; i++)
      if (outs[i]) memset(outs[i], 0, (size_t)frames * sizeof(float));
  } else {
    // The process expects two output buffers, so with one output the right side goes to the mono
    // scratch buffer.
    io->process(io->process_user, in_left, in_right, outs[0], io->mono, frames);
    // Averaging keeps the level in range: left 1.0 and right 1.0 give 1.0, not 2.0.
    for (int i = 0; i < frames; i++) outs[0][i] = (outs[0][i] + io->mono[i]) * 0.5f;
  }
  io->passes.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// [SECTION] ALSA runner ---------------------------------------------------------------------------

struct CorvaIoAlsa {
  CorvaIo* io;
  snd_pcm_t* capture;
  snd_pcm_t* playback;
  int channels, out_channels, block;
  // Frames to play before ending by itself; zero or less means no limit.
  int64_t limit;
  float* captured;     // block x channels, interleaved as read
  float* planes_out;   // block x 2
  float* interleaved;  // block x out_channels
  pthread_t thread;
  // Set only after the thread was created, so that stop never joins a thread that does not exist.
  bool started;
  std::atomic<bool> stop;
  std::atomic<bool> done;
  std::atomic<int64_t> frames;
  char error[160];
};

namespace {

int open_pcm(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int channels, int rate, int block) {
  int rc = snd_pcm_open(pcm, name, stream, 0);
  if (rc < 0) return rc;
  // Four blocks of device buffering in microseconds: 256 frames at 48000 Hz give 21333. The
  // product is taken in 64 bits because a 1024-frame block already reaches 4,096,000,000, past a
  // 32-bit int.
  const unsigned latency = (unsigned)((int64_t)block * 4 * 1000000 / rate);
  rc = snd_pcm_set_params(*pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, (unsigned)channels,
                          (unsigned)rate, 1, latency);
  if (rc < 0) {
    // A half-configured PCM is closed and its pointer cleared, so corva_io_alsa_stop does not
    // close it a second time.
    snd_pcm_close(*pcm);
    *pcm = nullptr;
  }
  return rc;
}

// The capture block read before the render, handed over plane by plane.
int runner_input(void* user, float** planes, int channel_count, int frames) {
  CorvaIoAlsa* r = (CorvaIoAlsa*)user;
  // Turns interleaved samples into planes: with 2 channels, frame 3 of channel 1 comes from index
  // 3 * 2 + 1 = 7.
  for (int c = 0; c < channel_count; c++)
    for (int i = 0; i < frames; i++) planes[c][i] = r->captured[(size_t)i * r->channels + c];
  return 0;
}

// Reads or writes a whole block, recovering from an xrun; false on a lasting failure.
bool whole_block(CorvaIoAlsa* r, snd_pcm_t* pcm, float* data, int channels, bool capture) {
  int done = 0;
  // ALSA may move fewer frames than asked, so the loop goes on from where it stopped. The stop
  // flag is tested between calls.
  while (done < r->block && !r->stop.load()) {
    float* at = data + (size_t)done * channels;
    const snd_pcm_sframes_t n = capture ? snd_pcm_readi(pcm, at, (snd_pcm_uframes_t)(r->block - done))
                                        : snd_pcm_writei(pcm, at, (snd_pcm_uframes_t)(r->block - done));
    if (n >= 0) {
      done += (int)n;
      continue;
    }
    // After a successful recovery the loop retries the remaining frames; done is unchanged, as the
    // failed call moved none.
    if (snd_pcm_recover(pcm, (int)n, 1) < 0) {
      snprintf(r->error, sizeof r->error, "%s: %s", capture ? "capture" : "playback", snd_strerror((int)n));
      return false;
    }
  }
  return true;
}

void* runner_main(void* arg) {
  corva_thread_set_role(CORVA_THREAD_AUDIO);
  CorvaIoAlsa* r = (CorvaIoAlsa*)arg;
  // Two planes lie back to back in planes_out; with one output channel the second is not passed
  // on.
  float* outs[2] = {r->planes_out, r->planes_out + r->block};
  // The limit is tested between whole blocks, so 1000 frames with a block of 256 plays 1024. The
  // blocking PCM calls in the loop set its pace.
  while (!r->stop.load() && (r->limit <= 0 || r->frames.load() < r->limit)) {
    // Capture must come before the render, because runner_input only copies what already sits in
    // captured.
    if (r->capture && !whole_block(r, r->capture, r->captured, r->channels, true)) break;
    corva_io_render(r->io, outs, r->out_channels, r->block);
    for (int i = 0; i < r->block; i++)
      for (int c = 0; c < r->out_channels; c++) r->interleaved[(size_t)i * r->out_channels + c] = outs[c][i];
    if (!whole_block(r, r->playback, r->interleaved, r->out_channels, false)) break;
    r->frames.fetch_add(r->block);
  }
  // At the frame limit the queued audio is played out; after a stop request or a failure the
  // thread ends without waiting for it.
  if (!r->error[0] && !r->stop.load()) snd_pcm_drain(r->playback);
  r->done.store(true);
  return nullptr;
}

}  // namespace

CorvaIoAlsa* corva_io_alsa_start(CorvaIo* io, const CorvaIoAlsaConfig* config, char* err, int err_size) {
  auto fail = [&](CorvaIoAlsa* r, const char* what, const char* name, int rc) -> CorvaIoAlsa* {
    if (err && err_size > 0) snprintf(err, (size_t)err_size, "%s %s: %s", what, name, snd_strerror(rc));
    // Stop accepts null and any half-built runner, so each failing step shares this one cleanup.
    corva_io_alsa_stop(r, nullptr, 0);
    return nullptr;
  };
  if (!io || !config) return fail(nullptr, "no", "record", -EINVAL);
  CorvaIoAlsa* r = new (std::nothrow) CorvaIoAlsa{};
  if (!r) return fail(nullptr, "no", "memory", -ENOMEM);
  r->io = io;
  r->channels = config->channels > 0 ? (config->channels > kCorvaIoMaxChannels ? kCorvaIoMaxChannels : config->channels) : 2;
  r->out_channels = config->out_channels == 1 ? 1 : 2;
  const int rate = config->rate > 0 ? config->rate : 48000;
  r->block = config->block > 0 ? config->block : 256;
  // The render refuses blocks above max_frames, so the runner's block is held to that size.
  if (r->block > io->max_frames) r->block = io->max_frames;
  r->limit = config->frames;
  r->captured = (float*)calloc((size_t)r->block * r->channels, sizeof(float));
  r->planes_out = (float*)calloc((size_t)r->block * 2, sizeof(float));
  r->interleaved = (float*)calloc((size_t)r->block * 2, sizeof(float));
  if (!r->captured || !r->planes_out || !r->interleaved) return fail(r, "no", "memory", -ENOMEM);
  const char* out_name = config->output && *config->output ? config->output : "default";
  int rc = open_pcm(&r->playback, out_name, SND_PCM_STREAM_PLAYBACK, r->out_channels, rate, r->block);
  if (rc < 0) return fail(r, "output", out_name, rc);
  if (config->input && *config->input) {
    rc = open_pcm(&r->capture, config->input, SND_PCM_STREAM_CAPTURE, r->channels, rate, r->block);
    if (rc < 0) return fail(r, "input", config->input, rc);
    const CorvaIoInput input = {runner_input, r};
    // The binding must be in place before the thread is created, as its first block already reads
    // it.
    corva_io_bind(io, &input, r->channels);
  } else {
    corva_io_bind(io, nullptr, 0);
  }
  if (pthread_create(&r->thread, nullptr, runner_main, r) != 0) return fail(r, "no", "thread", -EAGAIN);
  r->started = true;
  return r;
}

bool corva_io_alsa_done(const CorvaIoAlsa* r) { return !r || r->done.load(); }
int64_t corva_io_alsa_frames(const CorvaIoAlsa* r) { return r ? r->frames.load() : 0; }

void corva_io_alsa_stop(CorvaIoAlsa* r, char* err, int err_size) {
  if (err && err_size > 0) err[0] = 0;
  if (!r) return;
  // The order matters: flag, join, read the error text, close, free. Until the join returns, the
  // thread may still use the PCMs, the buffers and error.
  r->stop.store(true);
  if (r->started) pthread_join(r->thread, nullptr);
  if (err && err_size > 0) snprintf(err, (size_t)err_size, "%s", r->error);
  if (r->capture) snd_pcm_close(r->capture);
  if (r->playback) snd_pcm_close(r->playback);
  // The bound input holds a pointer to this runner, so it is removed before the runner is deleted.
  if (r->io) corva_io_bind(r->io, nullptr, 0);
  free(r->captured);
  free(r->planes_out);
  free(r->interleaved);
  delete r;
}
