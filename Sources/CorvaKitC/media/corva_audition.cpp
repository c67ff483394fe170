// corva_audition: the audition pane's record, its decode and remix workers and the per-frame tick
// that swaps their results into the player. The workers write results only under the lock and
// never touch the player; the drawing thread joins the mixer before it frees or replaces tracks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_audition_internal.h"
#include "corva_draw.h"
#include "corva_text.h"
#include "corva_tracks.h"
#include "corva_vidf.h"

namespace {

// Clears each entry's own audio before releasing the block itself, which comes from calloc and so
// goes back through free. A null array is skipped, whatever the count says.
void free_track_array(CorvaAudio* tracks, int32_t count) {
  if (!tracks) return;
  for (int32_t i = 0; i < count; ++i) corva_audio_free(&tracks[i]);
  free(tracks);
}

// Mixes are made with new, as the player frees the buffers it retires.
void free_audio(CorvaAudio* a) { corva_player_free_buffer(a); }

// Solo overrides the mutes while it is set: solo 3 gives 1 << 3 = 8, even if track 3 is muted in
// unmuted. With solo at -1 the unmuted mask is used as it stands.
uint32_t heard_of(const CorvaAudition* p) { return p->solo >= 0 ? 1u << p->solo : p->unmuted; }

// Blocks until the decode thread has ended. The cancel flag is cleared after the join, because
// leaving it set would cancel the next decode at once. A worker that finished before the flag was
// seen leaves its hand-over behind, and the tick sorts that out by path.
void stop_decode(CorvaAudition* p) {
  if (!p->decode_started) return;
  p->cancel.store(1);
  p->decode_thread.join();
  p->decode_started = false;
  p->decoding.store(0);
  p->cancel.store(0);
}

// A mix has no cancel flag, so this waits for a running one to finish. After the join no worker
// can store another result, so the unclaimed one can be dropped; it was mixed from tracks the
// callers are about to free.
void stop_mixer(CorvaAudition* p) {
  if (p->mix_started) {
    p->mix_thread.join();
    p->mix_started = false;
  }
  p->mixing.store(0);
  std::lock_guard<std::mutex> hold(p->lock);
  free_audio(p->mixer_result);
  p->mixer_result = nullptr;
}

// Unloading hands both the current and the retired buffer back to the caller, which then has to
// free them.
void free_player_buffers(CorvaAudition* p) {
  CorvaAudio* cur = nullptr;
  CorvaAudio* retired = nullptr;
  corva_player_unload(&p->player, &cur, &retired);
  corva_player_free_buffer(cur);
  corva_player_free_buffer(retired);
}

// Everything is built in local buffers without the lock, and the finished set is handed over in
// one short locked step. Until then the pane's current lanes stay untouched, and each early exit
// has to release what it holds.
void decode_worker(CorvaAudition* p) {
  CorvaAuditionLane* lanes = static_cast<CorvaAuditionLane*>(calloc(kCorvaAuditionLanes, sizeof(CorvaAuditionLane)));
  CorvaAudio* tracks = static_cast<CorvaAudio*>(calloc(kCorvaAuditionLanes, sizeof(CorvaAudio)));
  float* peaks = static_cast<float*>(calloc(static_cast<size_t>(kCorvaAuditionLanes) * kCorvaAuditionLevels, sizeof(float)));
  char path[1024];
  {
    std::lock_guard<std::mutex> hold(p->lock);
    corva_text_copy(path, sizeof path, p->decode_path);
  }
  // Passing null ends the worker silently, which is how a cancelled decode leaves no error text.
  // The error is written before decoding is cleared, so a caller that sees the decode ended can
  // already read it.
  auto fail = [&](const char* text) {
    if (text) {
      std::lock_guard<std::mutex> hold(p->lock);
      corva_text_cut(p->error, sizeof p->error, text);
    }
    free(lanes);
    free(tracks);
    free(peaks);
    p->decoding.store(0);
  };
  if (!lanes || !tracks || !peaks) return fail("COULD NOT READ THE SOUND");
  char names[kCorvaAuditionLanes][48] = {};
  uint8_t heard[kCorvaAuditionLanes];
  memset(heard, 1, sizeof heard);
  int32_t named = 0;
  // The callback runs on this decode thread, not on the drawing thread, and names_user is used
  // from here too.
  if (p->names_fn) named = p->names_fn(path, names, heard, kCorvaAuditionLanes, p->names_user);
  uint32_t mask = 0;
  for (int i = 0; i < kCorvaAuditionLanes; ++i) {
    // Tracks the callback did not name start heard, and for a named one just the value 1 counts.
    // If it names 2 tracks with flags 1 and 0, bit 1 alone is left out and the mask is 0xFFFFD.
    if (i >= named || heard[i] == 1) mask |= 1u << i;
  }
  char err[96];
  const int32_t n = corva_audio_decode_each(path, tracks, kCorvaAuditionLanes, peaks, kCorvaAuditionLevels, nullptr,
                                            &p->cancel, err, sizeof err);
  if (n == kCorvaTracksCancelled) return fail(nullptr);
  if (n <= 0) return fail(n == kCorvaTracksNoSound ? "NO SOUND IN IT" : "COULD NOT READ THE SOUND");
  CorvaAudio* mix = new (std::nothrow) CorvaAudio();
  // A failed first mix fails the whole decode. The decoded tracks need their own cleanup here, as
  // fail frees the array but not the audio inside its entries.
  if (!mix || corva_audio_mix_tracks(tracks, n, mask, mix) != 0) {
    delete mix;
    for (int i = 0; i < n; ++i) corva_audio_free(&tracks[i]);
    return fail("COULD NOT READ THE SOUND");
  }
  for (int i = 0; i < n; ++i) {
    CorvaAuditionLane& lane = lanes[i];
    if (i < named && names[i][0]) corva_text_cut(lane.name, sizeof lane.name, names[i]);
    else snprintf(lane.name, sizeof lane.name, "TRACK %d", i + 1);
    // This records the starting choice; later mute and solo changes go into the pane's unmuted and
    // solo fields instead.
    lane.heard = (mask >> i) & 1;
    float largest = 0;
    for (int k = 0; k < kCorvaAuditionLevels; ++k) {
      const float peak = peaks[static_cast<size_t>(i) * kCorvaAuditionLevels + k];
      largest = fmaxf(largest, peak);
      // Maps a linear peak to 0..1 over 48 dB. A peak of 1 gives 48 / 48 = 1, a peak of 0.1 gives
      // (-20 + 48) / 48 = 0.58, and 0.001 gives -12 / 48, clamped to 0. The small threshold keeps
      // zero out of the logarithm.
      const float d = peak > 1e-6f ? 20 * log10f(peak) + 48 : -72;
      const float level = d / 48;
      lane.levels[k] = level < 0 ? 0 : level > 1 ? 1 : level;
    }
    // Silence is judged on the raw peak, not on the scaled level: a track peaking at 0.001 draws
    // as level 0 throughout but is not marked silent.
    lane.silent = largest <= 1e-5f;
  }
  free(peaks);
  {
    std::lock_guard<std::mutex> hold(p->lock);
    // An earlier hand-over may still be waiting, and hand_lanes may hold the array the last tick
    // swapped out, so both are released before being replaced.
    free_audio(p->hand_mix);
    free(p->hand_lanes);
    free_track_array(p->hand_tracks, p->hand_count);
    p->hand_mix = mix;
    p->hand_lanes = lanes;
    p->hand_tracks = tracks;
    p->hand_count = n;
    p->hand_mask = mask;
    corva_text_copy(p->hand_path, sizeof p->hand_path, path);
  }
  // Cleared after the hand-over, so the tick that sees 0 can join this thread without waiting for
  // more work.
  p->decoding.store(0);
}

// Reads the tracks and mixed_mask without the lock. That works because the drawing thread sets the
// mask before starting the thread, and joins it before it touches the tracks.
void mix_worker(CorvaAudition* p) {
  CorvaAudio* mix = new (std::nothrow) CorvaAudio();
  if (mix && corva_audio_mix_tracks(p->tracks, p->track_count, p->mixed_mask, mix) != 0) {
    delete mix;  // out of memory: the old mix keeps playing
    mix = nullptr;
  }
  if (mix) {
    std::lock_guard<std::mutex> hold(p->lock);
    // An older result the tick has not collected yet is replaced, so at most one mix waits.
    free_audio(p->mixer_result);
    p->mixer_result = mix;
  }
  p->mixing.store(0);
}

}  // namespace

// Starts a mix of what is heard now, or sets one flag if a mix is running. Three clicks during a
// running mix therefore lead to a single further one, which uses the state after the last click.
void corva__audition_remix(CorvaAudition* p) {
  if (!p->tracks || p->track_count <= 0) return;
  if (p->mixing.load()) {
    p->remix_pending = true;
    return;
  }
  // A finished worker is still joinable, and assigning a new std::thread over a joinable one would
  // terminate the program.
  if (p->mix_started) {
    p->mix_thread.join();
    p->mix_started = false;
  }
  p->mixed_mask = heard_of(p);
  // Raised before the thread exists, so a very quick worker cannot clear the flag before it is
  // set.
  p->mixing.store(1);
  ++p->remixes;
  try {
    p->mix_thread = std::thread(mix_worker, p);
    p->mix_started = true;
  } catch (...) {
    p->mixing.store(0);
  }
}

CorvaAudition* corva_audition_create() {
  CorvaAudition* p = new (std::nothrow) CorvaAudition();
  if (!p) return nullptr;
  // The lanes array exists for the pane's whole life: a tick swaps it for another but does not
  // null it, so readers can index it without a null check.
  p->lanes = static_cast<CorvaAuditionLane*>(calloc(kCorvaAuditionLanes, sizeof(CorvaAuditionLane)));
  if (!p->lanes) {
    delete p;
    return nullptr;
  }
  corva_player_init(&p->player);
  corva_lanemap_init(&p->lanemap);
  return p;
}

void corva_audition_destroy(CorvaAudition* p) {
  if (!p) return;
  // Both workers use the record, so they are ended before anything in it is freed.
  stop_decode(p);
  stop_mixer(p);
  corva__vidf_destroy(p->follower);
  corva__tex_destroy(p->frame_tex);
  free(p->frame);
  free_player_buffers(p);
  free_audio(p->hand_mix);
  free(p->hand_lanes);
  free_track_array(p->hand_tracks, p->hand_count);
  free_track_array(p->tracks, p->track_count);
  free(p->lanes);
  delete p;
}

// The decode worker reads both fields without the lock, so set them while no decode is running.
void corva_audition_set_names(CorvaAudition* p, CorvaAuditionNames fn, void* user) {
  if (!p) return;
  p->names_fn = fn;
  p->names_user = user;
}

void corva_audition_set_on_change(CorvaAudition* p, CorvaAuditionChange fn, void* user) {
  if (!p) return;
  p->change_fn = fn;
  p->change_user = user;
}

CorvaPlayer* corva_audition_player(CorvaAudition* p) { return p ? &p->player : nullptr; }

// Ends any earlier decode, frees the old tracks and starts reading the new file. The player is
// paused but keeps its old buffer until the tick loads the new mix.
int32_t corva_audition_open(CorvaAudition* p, const char* path, bool play, double start_at) {
  if (!p) return 1;
  if (!path || !*path) return 0;
  stop_decode(p);
  corva_player_pause(&p->player);
  {
    std::lock_guard<std::mutex> hold(p->lock);
    corva_text_cut(p->decode_path, sizeof p->decode_path, path);
    p->error[0] = 0;
  }
  // A mute or solo choice still waiting for its tracks survives reopening the same file, but is
  // dropped for a different one.
  if (strcmp(p->path, p->decode_path) != 0) p->pending_choice = false;
  corva_text_copy(p->path, sizeof p->path, p->decode_path);
  stop_mixer(p);
  free_track_array(p->tracks, p->track_count);
  p->tracks = nullptr;
  p->track_count = 0;
  p->play_on_load = play;
  p->start_at = start_at;
  p->decoding.store(1);
  try {
    p->decode_thread = std::thread(decode_worker, p);
    p->decode_started = true;
  } catch (...) {
    p->decoding.store(0);
    return 11;  // the thread could not start (EAGAIN)
  }
  return 0;
}

// Another path, or one with no tracks and no decode running, is opened from the start; that also
// retries a file that failed. During a decode the call flips whether playback begins on load, and
// otherwise it toggles play and pause.
void corva_audition_space(CorvaAudition* p, const char* path) {
  if (!p || !path) return;
  const bool decoding = p->decoding.load() != 0;
  if (strcmp(path, p->path) != 0 || (!p->tracks && !decoding)) {
    corva_audition_open(p, path, true, 0);
  } else if (decoding) {
    p->play_on_load = !p->play_on_load;
  } else if (corva_player_playing(&p->player)) {
    corva_player_pause(&p->player);
  } else {
    corva_player_play(&p->player);
  }
}

void corva_audition_close(CorvaAudition* p) {
  if (!p) return;
  stop_decode(p);
  stop_mixer(p);
  free_track_array(p->tracks, p->track_count);
  p->tracks = nullptr;
  p->track_count = 0;
  free_player_buffers(p);
  p->path[0] = 0;
  p->pending_choice = false;
  std::lock_guard<std::mutex> hold(p->lock);
  p->error[0] = 0;
  corva_lanemap_init(&p->lanemap);
}

// Collects the workers' results without waiting for a running decode. Loading comes before the
// pending remix, because starting a remix overwrites mixed_mask, which the load still needs.
void corva_audition_tick(CorvaAudition* p, double) {
  if (!p) return;
  corva_player_free_buffer(corva_player_retired(&p->player));
  CorvaAudio* mix = nullptr;
  CorvaAudio* tracks = nullptr;
  int32_t count = 0;
  uint32_t mask = 0;
  bool fresh = false;
  CorvaAudio* result = nullptr;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    // A non-null hand_mix marks a complete hand-over; the other hand fields are read only then.
    if (p->hand_mix) {
      if (strcmp(p->hand_path, p->path) != 0) {  // a decode of an earlier file
        free_audio(p->hand_mix);
        free_track_array(p->hand_tracks, p->hand_count);
      } else {
        mix = p->hand_mix;
        tracks = p->hand_tracks;
        count = p->hand_count;
        mask = p->hand_mask;
        CorvaAuditionLane* swap = p->lanes;
        p->lanes = p->hand_lanes;
        // The old lanes stay in hand_lanes until the next decode hand-over or destroy frees them.
        p->hand_lanes = swap;
        fresh = true;
      }
      p->hand_mix = nullptr;
      p->hand_tracks = nullptr;
      p->hand_count = 0;
    }
    // While a mix runs, mixed_mask belongs to that mix, so an older result is left for the worker
    // to replace.
    if (!p->mixing.load()) {
      result = p->mixer_result;
      p->mixer_result = nullptr;
    }
  }
  if (fresh) {
    if (p->mix_started) {
      p->mix_thread.join();
      p->mix_started = false;
    }
    p->mixing.store(0);
    free_audio(result);
    result = nullptr;
    free_track_array(p->tracks, p->track_count);
    p->tracks = tracks;
    p->track_count = count;
    p->unmuted = mask;
    p->solo = -1;
    if (p->pending_choice) {
      p->unmuted = p->pending_unmuted;
      // The track count is known only now, so a solo chosen earlier is checked here: solo 5 on a
      // file with 3 tracks becomes -1.
      p->solo = p->pending_solo >= 0 && p->pending_solo < count ? p->pending_solo : -1;
      p->pending_choice = false;
    }
    p->loaded_mask = mask;
    corva_player_load(&p->player, mix, p->play_on_load);
    const double duration = corva_audio_duration(mix);
    // The player seeks by fraction, so a start of 30 seconds in a 120 second file becomes 0.25.
    if (p->start_at > 0 && duration > 0) corva_player_seek(&p->player, p->start_at / duration);
    // The worker mixed with the file's starting mask. If a waiting choice differs, that mix plays
    // until the remix is ready.
    if (heard_of(p) != p->loaded_mask) corva__audition_remix(p);
  } else if (result) {
    // Position and play state are read before the load, then applied to the new buffer, so a mute
    // change does not restart the sound.
    const float frac = corva_player_frac(&p->player);
    const bool playing = corva_player_playing(&p->player);
    p->loaded_mask = p->mixed_mask;
    corva_player_load(&p->player, result, playing);
    corva_player_seek(&p->player, frac);
  }
  if (p->mix_started && !p->mixing.load()) {
    p->mix_thread.join();
    p->mix_started = false;
  }
  if (!p->mixing.load() && p->remix_pending) {
    p->remix_pending = false;
    corva__audition_remix(p);
  }
  if (p->decode_started && !p->decoding.load()) {
    p->decode_thread.join();
    p->decode_started = false;
  }
  if (p->picture_on && p->path[0]) {
    // Until a mix is loaded, the picture follows the requested start time.
    const double t = corva_player_loaded(&p->player) ? corva_player_frac(&p->player) * corva_player_duration(&p->player)
                                                      : p->start_at;
    if (!p->follower) p->follower = corva__vidf_create();
    corva__vidf_follow(p->follower, p->path, t);
  }
}

// With tracks present the choice applies at once; otherwise it is kept until the decode lands. The
// change callback is not called from here.
void corva_audition_set_ms(CorvaAudition* p, uint32_t unmuted, int32_t solo) {
  if (!p) return;
  if (p->tracks && p->track_count > 0) {
    p->unmuted = unmuted;
    p->solo = solo < 0 || solo >= p->track_count ? -1 : solo;
    corva__audition_remix(p);
  } else {
    p->pending_choice = true;
    p->pending_unmuted = unmuted;
    p->pending_solo = solo;
  }
}

uint32_t corva_audition_heard(const CorvaAudition* p) { return p ? heard_of(p) : 0; }
uint32_t corva_audition_unmuted(const CorvaAudition* p) { return p ? p->unmuted : 0; }
int32_t corva_audition_solo(const CorvaAudition* p) { return p ? p->solo : -1; }
const char* corva_audition_path(const CorvaAudition* p) { return p ? p->path : ""; }
bool corva_audition_shown(const CorvaAudition* p) { return p && p->path[0]; }
// Turns false once the worker has handed over, so the lanes may appear only with the next tick.
bool corva_audition_busy(const CorvaAudition* p) { return p && p->decoding.load(); }

// Returns the pane's own copy, which the worker does not write; the next call overwrites it.
const char* corva_audition_err(CorvaAudition* p) {
  if (!p) return "";
  std::lock_guard<std::mutex> hold(p->lock);
  memcpy(p->error_copy, p->error, sizeof p->error_copy);
  return p->error_copy;
}

int32_t corva_audition_lanes(const CorvaAudition* p) { return p ? p->track_count : 0; }

// The pointer lasts until a tick swaps in another decode, after which the old array is due to be
// freed.
const CorvaAuditionLane* corva_audition_lane(const CorvaAudition* p, int32_t index) {
  if (!p || index < 0 || index >= p->track_count) return nullptr;
  return &p->lanes[index];
}

void corva_audition_set_picture(CorvaAudition* p, bool on) {
  if (!p) return;
  p->picture_on = on;
  // Nulling the follower lets the tick create a new one when the picture is switched on again.
  if (!on) {
    corva__vidf_destroy(p->follower);
    p->follower = nullptr;
  }
}

bool corva_audition_picture_ready(CorvaAudition* p) {
  return p && p->picture_on && p->path[0] && corva__vidf_ready(p->follower, p->path);
}

int32_t corva__audition_remixes(const CorvaAudition* p) { return p ? p->remixes : 0; }
bool corva__audition_mixing(const CorvaAudition* p) { return p && p->mixing.load(); }
