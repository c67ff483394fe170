// corva_player: plays one decoded sound that lies whole in memory. The main thread loads buffers,
// seeks, sets a region, loop, loop fade and gain and asks for the position; the audio thread mixes
// the player into a stereo block once per callback (corva_player_render). The two share the record
// without a lock: every word one side writes and the other reads is a 64-bit atomic, and buffers
// change hands through three pointer slots (pending -> cur -> retired). The owner takes retired
// buffers back on the main thread (corva_player_retired) and frees them there.
#pragma once

#include <atomic>
#include <cstdint>

struct CorvaAudio;

struct CorvaPlayer {
  std::atomic<CorvaAudio*> cur;      // being played; changed by the audio thread's swap and by unload
  std::atomic<CorvaAudio*> pending;  // loaded, not yet taken by the audio thread
  std::atomic<CorvaAudio*> retired;  // replaced by the audio thread, waiting for the main thread
  std::atomic<int64_t> playing;      // 0 or 1: play requested
  std::atomic<int64_t> loop;         // 0 or 1: loop the span instead of ending
  std::atomic<int64_t> seek_req;     // 0 or 1: a seek waits to be applied
  std::atomic<int64_t> loads;        // raised by one on every load
  std::atomic<double> seek_to;       // frames: target of the last seek
  double pos;                        // frames: the audio thread's read position (audio thread only)
  std::atomic<int64_t> shown_pos;    // frames: the published position the main thread reads
  std::atomic<int64_t> ended;        // 0 or 1: ran off the end of its span without looping
  std::atomic<float> gain;           // output gain, 1 after init
  std::atomic<int64_t> region_on;    // 0 or 1: a region is set
  std::atomic<int64_t> region_in;    // 0 or 1: the region is in force (a seek outside clears it)
  std::atomic<int64_t> region_a;     // frames: region start
  std::atomic<int64_t> region_b;     // frames: region end
  std::atomic<float> loop_fade_ms;   // crossfade at the loop point, 0..500, 10 after init
  // Raised by the audio thread on entering render (odd) and on leaving it (even), so the main
  // thread can tell when a buffer it took from `cur` is no longer read.
  std::atomic<uint64_t> render_seq;
};

// Every field 0, gain 1, loop fade 10 ms. Main thread.
void corva_player_init(CorvaPlayer* player);
// Hands a heap buffer (made with new, samples owned) to the player and clears play, ended, the
// shown position and the region; a buffer still in `retired` and a pending buffer the audio thread
// never took are freed. Plays when `play` is set. Main thread.
void corva_player_load(CorvaPlayer* player, CorvaAudio* buffer, bool play);
// Takes the retired buffer (or null); the caller frees it with corva_player_free_buffer.
CorvaAudio* corva_player_retired(CorvaPlayer* player);
// Stops play, frees the pending buffer and hands `cur` and `retired` to the caller through the
// out-pointers (each left in the player when its pointer is null). Returns once no render that may
// read the handed-out `cur` is still running, so the caller may free it at once.
void corva_player_unload(CorvaPlayer* player, CorvaAudio** cur_out, CorvaAudio** retired_out);
// corva_audio_free on the buffer, then the record itself; null is ignored.
void corva_player_free_buffer(CorvaAudio* buffer);
// Stops the player and frees every buffer it holds (an unload whose buffers the caller does not
// keep). Main thread.
void corva_player_empty(CorvaPlayer* player);

void corva_player_play(CorvaPlayer* player);
void corva_player_seek(CorvaPlayer* player, double fraction);
void corva_player_pause(CorvaPlayer* player);
void corva_player_stop(CorvaPlayer* player);
void corva_player_set_region(CorvaPlayer* player, bool on, double a, double b);
bool corva_player_region_armed(const CorvaPlayer* player);
void corva_player_set_loop(CorvaPlayer* player, bool on);
void corva_player_set_gain(CorvaPlayer* player, float gain);
void corva_player_set_loop_fade(CorvaPlayer* player, float ms);
float corva_player_loop_fade(const CorvaPlayer* player);
bool corva_player_loaded(const CorvaPlayer* player);
bool corva_player_playing(const CorvaPlayer* player);
float corva_player_frac(const CorvaPlayer* player);
double corva_player_duration(const CorvaPlayer* player);

// Audio thread: adds the player's output into both blocks. No lock, no allocation, no call out.
void corva_player_render(CorvaPlayer* player, float* left, float* right, int frames, double device_rate);

// What one render found, read inside its render window (so the buffer it describes could not be
// unloaded and freed while it was read): whether a buffer was current, that buffer's rate (0
// without one) and the play position in its frames after the block.
struct CorvaPlayerSeen {
  int32_t loaded;
  double rate;
  double pos;
};
// corva_player_render, also filling `seen` (may be null) before it returns.
void corva_player_render_seen(CorvaPlayer* player, float* left, float* right, int frames, double device_rate,
                              CorvaPlayerSeen* seen);
