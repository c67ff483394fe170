// hask_pa_mac: the PortAudio-style device layer the capture engine opens audio through, on ALSA
// plus a virtual "File" host API (a WAV file as an input, a discard output) for machines without
// a sound card. Scan, open, start, stop and close run on the caller's (main) thread; every stream
// has its own I/O thread that calls the stream callback. Owns the device table and the streams.
#pragma once

#include <cstddef>

// ---------------------------------------------------------------------------------------------
// Published types and codes
// ---------------------------------------------------------------------------------------------

typedef int PaError;
enum PaErrorCode {
  paNoError = 0,
  paInvalidChannelCount = -9998,
  paInvalidSampleRate = -9997,
  paInvalidDevice = -9996,
  paBadIODeviceCombination = -9993,
  paInsufficientMemory = -9992,
  paBadStreamPtr = -9988,
  paDeviceUnavailable = -9985,
};

typedef int PaDeviceIndex;
#define paNoDevice ((PaDeviceIndex)-1)
typedef int PaHostApiIndex;
typedef double PaTime;

typedef enum PaHostApiTypeId {
  paInDevelopment = 0,
  paDirectSound = 1,
  paMME = 2,
  paASIO = 3,
  paSoundManager = 4,
  paCoreAudio = 5,
  paOSS = 7,
  paALSA = 8,
  paAL = 9,
  paBeOS = 10,
  paWDMKS = 11,
  paJACK = 12,
  paWASAPI = 13,
  paAudioScienceHPI = 14,
} PaHostApiTypeId;

typedef unsigned long PaSampleFormat;
#define paFloat32 ((PaSampleFormat)0x00000001)
#define paInt32 ((PaSampleFormat)0x00000002)
#define paInt24 ((PaSampleFormat)0x00000004)
#define paInt16 ((PaSampleFormat)0x00000008)
#define paNonInterleaved ((PaSampleFormat)0x80000000)

typedef unsigned long PaStreamFlags;
#define paNoFlag ((PaStreamFlags)0)
#define paClipOff ((PaStreamFlags)0x00000001)
#define paFramesPerBufferUnspecified (0)

typedef unsigned long PaStreamCallbackFlags;

typedef struct PaHostApiInfo {
  int structVersion;  // 1
  PaHostApiTypeId type;
  const char* name;
  int deviceCount;
  PaDeviceIndex defaultInputDevice;   // -1 when none
  PaDeviceIndex defaultOutputDevice;  // -1 when none
} PaHostApiInfo;

typedef struct PaDeviceInfo {
  int structVersion;  // 2
  const char* name;
  PaHostApiIndex hostApi;
  int maxInputChannels;
  int maxOutputChannels;
  PaTime defaultLowInputLatency;
  PaTime defaultLowOutputLatency;
  PaTime defaultHighInputLatency;
  PaTime defaultHighOutputLatency;
  double defaultSampleRate;
} PaDeviceInfo;

// Only device and channelCount are read; samples are always 32-bit float, interleaved.
typedef struct PaStreamParameters {
  PaDeviceIndex device;
  int channelCount;
  PaSampleFormat sampleFormat;
  PaTime suggestedLatency;
  void* hostApiSpecificStreamInfo;
} PaStreamParameters;

typedef struct PaStreamInfo {
  int structVersion;  // 1
  PaTime inputLatency;
  PaTime outputLatency;
  double sampleRate;
} PaStreamInfo;

typedef struct PaStreamCallbackTimeInfo {
  PaTime inputBufferAdcTime;
  PaTime currentTime;
  PaTime outputBufferDacTime;
} PaStreamCallbackTimeInfo;

// Called on the stream's I/O thread with: interleaved float input (the stream's input-channel
// count, 1 to 64) or null; interleaved stereo float output or null; frames (1 to 4,096); null
// time info; status 0. The return value is ignored: a stream runs until it is stopped. A failed
// device read hands over a zeroed input block; the calls stop only when the device is gone.
typedef int PaStreamCallback(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo,
                             PaStreamCallbackFlags statusFlags, void* userData);

typedef struct PaStream PaStream;

// ---------------------------------------------------------------------------------------------
// Life cycle and device table (main thread; indices may change after every count)
// ---------------------------------------------------------------------------------------------

PaError Pa_Initialize(void);
PaError Pa_Terminate(void);
// Rescans the devices on every call and returns how many there are.
PaDeviceIndex Pa_GetDeviceCount(void);
const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device);
// Index 0 is "ALSA", index 1 is "File" (a host the layer's tests attach comes after them);
// null otherwise.
const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex hostApi);
PaError Pa_IsFormatSupported(const PaStreamParameters* inputParameters,
                             const PaStreamParameters* outputParameters, double sampleRate);

// ---------------------------------------------------------------------------------------------
// Streams (main thread)
// ---------------------------------------------------------------------------------------------

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* inputParameters,
                      const PaStreamParameters* outputParameters, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                      PaStreamCallback* streamCallback, void* userData);
PaError Pa_StartStream(PaStream* stream);
PaError Pa_StopStream(PaStream* stream);
// Stops the I/O thread, then frees the stream; the stream is not touched afterwards.
PaError Pa_CloseStream(PaStream* stream);
const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream);
const char* Pa_GetErrorText(PaError errorCode);

// ---------------------------------------------------------------------------------------------
// This platform's additions
// ---------------------------------------------------------------------------------------------

// Writes the device's stable key ("hw:CARD=<id>,DEV=<n>", an ALSA PCM name such as "default",
// "file" for the File input, "discard" for the File output) and returns its length; 0 (and an
// empty text when size > 0) outside the table or when the key does not fit.
int hask_pa_device_key(PaDeviceIndex device, char* buf, size_t size);

// The lower-case word that names a host API type in stored device choices ("alsa", "file"), as
// the host's own table gives it; null for a type no host provides. Main thread.
const char* hask_pa_host_slug(PaHostApiTypeId type);

// Why PENNFOLD_AUDIO_FILE gave the last scan no File input: "<path>: <reason>" ("no such file",
// "a folder, not a file", "not a WAV file", "unsupported format: A-law", ...) and its length; 0
// and an empty text when the variable is unset or empty or names a usable WAV file. *fresh (when
// given) is 1 only the first time this reason is handed out, so a caller that lists the devices
// again and again can report it once.
int hask_pa_file_problem(char* buf, size_t size, int* fresh);

// 1 while the stream's devices work (started or not); 0 once a device was lost (unplugged,
// removed file, injected failure) and the callbacks stopped, and for a null stream.
int hask_pa_stream_alive(PaStream* stream);

// How long a paced stream that feeds no clocked device (the File input alone or with the discard
// output) may gather due blocks before its I/O thread wakes to hand them over, each as a callback
// of its own block size: one wake-up for every few blocks instead of one a block, the file still
// at its rate. 0 (every stream's value when opened) hands each block over when it is due; negative
// or non-finite values count as 0, more than 0.5 s as 0.5 s. It takes effect while the stream
// runs: a shorter gathering hands the blocks due so far over at once. Nothing for other streams
// nor a null one. Main thread.
void hask_pa_stream_gather(PaStream* stream, double seconds);

// A word from the stream's callback to a thread that sleeps on a descriptor: the callback asks
// (hask_pa_stream_nudge: an atomic store, no system call) and the stream's I/O thread, once that
// callback has returned, makes the stream's nudge descriptor readable. The sleeper watches
// hask_pa_stream_nudge_fd (-1 for a null stream; it lives as long as the stream) and takes the
// nudge with hask_pa_stream_nudged (1 when one came since the last take, else 0; main thread).
void hask_pa_stream_nudge(PaStream* stream);
int hask_pa_stream_nudge_fd(const PaStream* stream);
int hask_pa_stream_nudged(PaStream* stream);

// A stream that gathers its paced blocks hands over the blocks due so far at once, and the next
// one when it is due, so a request just written for its callback is seen within a block as on a
// stream that does not gather. Nothing for other streams. Main thread.
void hask_pa_stream_hurry(PaStream* stream);

// Test hook: the table entry's device behaves as unplugged (streams on it stop calling back and
// it is left out of every later scan and open). paNoDevice brings every such device back.
// 0, or -1 for an index outside the table.
int hask_pa_test_fail(PaDeviceIndex device);
