// corva_io: rig pass-through. The render step of an output stream that passes an interface's
// inputs straight to its outputs: each output block pulls the input channels from the bound
// input, mixes them to stereo through the input rig's mixer (or plainly), hands the stereo input
// and the output buffers to the owner's process function, and fills what the process leaves.
// corva_io_render runs on the audio I/O thread and takes no lock and allocates nothing; binding,
// the rig and the process function are set before the stream starts. Also a small ALSA runner
// that drives one record from a capture PCM to a playback PCM on its own I/O thread.
// Owns its buffers; never the input, the mixer or the owner's user data.
#pragma once

#include <cstdint>

struct CorvaRigMixer;

constexpr int kCorvaIoMaxChannels = 64;

// Where a block's inputs come from (the input half of a device). render fills channel_count
// planes of frames samples; it may instead point an entry of `planes` at data of its own. Returns
// 0 on success. Runs on the audio thread.
struct CorvaIoInput {
  int (*render)(void* user, float** planes, int channel_count, int frames);
  void* user;
};

// The owner's process: the stereo input and the output buffers of one block.
typedef void (*CorvaIoProcess)(void* user, const float* in_left, const float* in_right, float* out_left,
                               float* out_right, int frames);

struct CorvaIo;

CorvaIo* corva_io_create(int max_frames);  // null when max_frames < 1 or memory runs out
void corva_io_destroy(CorvaIo* io);        // null allowed
// Binds the input (copied; null unbinds) and the channels pulled from it, held to 0..64.
void corva_io_bind(CorvaIo* io, const CorvaIoInput* input, int channels);
void corva_io_set_rig(CorvaIo* io, CorvaRigMixer* mixer);
void corva_io_set_process(CorvaIo* io, CorvaIoProcess process, void* user);
int corva_io_passes(const CorvaIo* io);  // blocks handed to the process; any thread
bool corva_io_input_ok(const CorvaIo* io);
// One output block: `outs` holds out_count planes of frames samples (null entries have no data).
// Always 0. Audio thread.
int corva_io_render(CorvaIo* io, float* const* outs, int out_count, int frames);

// [SECTION] ALSA runner ---------------------------------------------------------------------------

struct CorvaIoAlsa;

struct CorvaIoAlsaConfig {
  const char* input;   // capture PCM name; null or empty: no input (silence)
  const char* output;  // playback PCM name; null or empty: "default"
  int channels;        // input channels, 1..64 (2 when not above 0)
  int out_channels;    // 1 or 2 (2 when not above 0)
  int rate;            // Hz (48000 when not above 0)
  int block;           // frames per block, at most the record's maximum (256 when not above 0)
  int64_t frames;      // stop after this many frames; <= 0: run until stopped
};

// Opens both PCMs (32-bit float, interleaved, ALSA converting for the device) and starts the I/O
// thread. Null with a message in err when a PCM does not open.
CorvaIoAlsa* corva_io_alsa_start(CorvaIo* io, const CorvaIoAlsaConfig* config, char* err, int err_size);
// True once the thread ended (frames done, or a PCM failed).
bool corva_io_alsa_done(const CorvaIoAlsa* runner);
// Frames played so far.
int64_t corva_io_alsa_frames(const CorvaIoAlsa* runner);
// Stops the thread, closes the PCMs and frees the runner; the text of a failure that ended the
// thread early goes to err (empty when none).
void corva_io_alsa_stop(CorvaIoAlsa* runner, char* err, int err_size);
