// pfstream: the broadcast station. The audio thread pushes the monitored sound into a 2 s ring
// (pfstream_push_rate, no lock, allocation or system call but the clock); one sender thread accepts up
// to 8 listeners on a TCP port, reads their subscribe and clock frames, cuts the ring into 480-frame
// blocks at 48 kHz and queues them to each listener; the main thread starts, stops, sets live and the
// latency and reads the running flag and listener count. Owns its ring, queues, sockets and thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "pfstream_proto.h"

struct PfDnssdRegister;

constexpr int PFSTREAM_RING_FRAMES = 96000;      // 2 s at 48 kHz
constexpr int PFSTREAM_RESAMPLE_FRAMES = 8192;
constexpr int PFSTREAM_MAX_LISTENERS = 8;
constexpr int PFSTREAM_QUEUE_FRAMES = 50;        // about 0.5 s of audio per listener
constexpr int64_t PFSTREAM_SUBSCRIBE_NS = 3000000000LL;  // a silent connection is closed after this
constexpr int64_t PFSTREAM_COUNT_AFTER_NS = 300000000LL;
constexpr int PFSTREAM_STOP_MS = 2000;  // stop waits this long for the sender thread

struct PfStreamListener {
  int socket;
  uint8_t connected;
  uint8_t subscribed;
  uint8_t probe;
  int64_t connected_at;
  char name[32];
  char machine[32];
  uint8_t* queue;  // PFSTREAM_QUEUE_FRAMES slots of PF_AUDIO_BYTES
  int frame_lengths[PFSTREAM_QUEUE_FRAMES];
  int head, count;
  int sent;
  uint8_t input[1024];
  int input_length;
};

// What the sender thread touches, on the heap: the texts of its hello, the ring and its counts, the
// flags and counters shared with the other sides, and the listener slots with their queues and the
// listen socket. The record and each running sender thread hold a reference; the last to let go
// frees it (and the ring and queues), so a thread that outlives stop, and even the record, only
// ever touches memory it still holds.
struct PfStreamCore {
  std::atomic<int> references;
  std::atomic<int> done;        // the sender thread's last act before it lets go
  std::atomic<uint8_t> on_air;  // the sender thread's loop runs while it is set

  char app_key[32];
  char display_name[32];
  char kind[16];
  char time_ref[4];
  char machine_name[64];
  char session_id[10];

  float* ring;  // PFSTREAM_RING_FRAMES stereo frames
  std::atomic<uint64_t> written;
  std::atomic<uint64_t> taken;  // the sender publishes it after copying a block out; the audio thread reads it
  // The last push's clock time and the written count it began at: a pair the sender reads through a
  // sequence lock so it never stamps a block from one push's time and another's position.
  std::atomic<uint32_t> push_seq;
  std::atomic<int64_t> last_push_time;
  std::atomic<uint64_t> written_at_last_push;
  std::atomic<uint8_t> live;
  std::atomic<uint8_t> overflow;
  std::atomic<int64_t> latency;
  std::atomic<int> listener_count;
  int64_t clock_start;  // monotonic ns at station time 0

  // The sender thread's own.
  uint32_t sequence;
  uint64_t frame_index;
  uint8_t discontinuity;
  uint8_t announced_live;
  int64_t paused_at;
  int listen_socket;
  PfStreamListener listeners[PFSTREAM_MAX_LISTENERS];
};

// The station as its caller holds it: the texts, the port, the audio thread's resampler and rate
// window, the on-air flag and the sender thread's handle, and the shared core (null before init and
// after destroy).
struct PfStream {
  char app_key[32];
  char display_name[32];
  char kind[16];
  char time_ref[4];
  char machine_name[64];
  char session_id[10];
  uint16_t port;  // 0 at start picks a free port; the bound port is stored here

  PfStreamCore* core;

  float* resample_buffer;  // PFSTREAM_RESAMPLE_FRAMES stereo frames
  double resample_phase;
  float last_left, last_right;
  double resample_rate;
  int64_t window_start;
  uint64_t window_frames;
  double last_window_rate;
  int window_count;
  float measured_rate;

  std::thread thread;
  std::atomic<uint8_t> running;
  PfDnssdRegister* registration;
  bool sender_adrift;  // stop left the thread running; a later start waits for it to end
};

// The session-ID folder: "$APPDATA/PennFold", or "." when APPDATA is empty; made when missing. True
// when the folder exists afterwards.
bool pfstream_default_sid_dir(char* out, int size);
// Clears the station, copies the texts (cut to 31, 31, 15 and 3 bytes), reads the machine name, loads
// or makes the session ID in sid_dir (not kept when null or empty) and allocates the ring, queues and
// resample buffer. 0, or -1 when an allocation failed. Main thread.
int pfstream_init(PfStream* s, const char* app, const char* name, const char* kind, const char* tref,
                  uint16_t port, const char* sid_dir);
// Puts the station on air: 0 (also when it already was), -1 when its port or thread could not be had.
int pfstream_start(PfStream* s);
// Takes the station off air: bye to every listener, sockets closed. Nothing when not running. Waits
// at most 2 s for the sender thread; one that has not ended by then is left to finish alone (a later
// start refuses while it runs).
void pfstream_stop(PfStream* s);
// Stops and lets go of what init allocated. Never while the audio thread may still push. A sender
// thread still running 2 s after stop keeps the core (ring, queues, sockets) and frees it when it
// ends; the record itself may go at once.
void pfstream_destroy(PfStream* s);
// Audio thread: interleaved stereo floats at the device rate; measures the true rate, resamples to
// 48 kHz and pushes.
void pfstream_push_rate(PfStream* s, const float* frames, int count, double rate);
// Audio thread: interleaved stereo frames already at 48 kHz.
void pfstream_push(PfStream* s, const float* frames, int count);
void pfstream_set_live(PfStream* s, bool live);
void pfstream_set_latency_ns(PfStream* s, int64_t ns);
// The station clock now: nanoseconds since the station went on air.
int64_t pfstream_now_ns(const PfStream* s);
// Listeners that count (connected, not probes, subscribed or connected for 300 ms); 0 while the
// station is off the air.
int pfstream_listener_count(const PfStream* s);
