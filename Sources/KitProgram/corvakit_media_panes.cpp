// corvakit_media_panes: the gallery's exhibits of the kit's editing and listening panes — the
// audition pane (a media file heard track by track through the pane's player, fed to the sound
// card by a small output thread through `aplay`) and the arrangement view (an arrangement file, or a
// folder of loops laid out on lanes, saved back after every edit) and the chain lane editor (a
// .chain file, saved after every edit).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corva_arrange.h"
#include "corva_audio.h"
#include "corva_audition.h"
#include "corva_chain.h"
#include "corva_chain_lane.h"
#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_spawn.h"
#include "corva_tracks.h"
#include "corva_ui.h"
#include "corvakit_cli.h"
#include "corvakit_gallery.h"

namespace {

// --- sound out -------------------------------------------------------------------------------------

// Renders a player in blocks of 20 ms and writes them to `aplay`; without a sound card (or aplay)
// it keeps the player moving at the same pace into nothing.
struct SoundOut {
  // Joinable just while sound runs; sound_stop uses that to tell a started output from one never
  // started.
  std::thread thread;
  // Set by the main thread and read by the output thread once per block, so it is atomic.
  std::atomic<bool> stop{false};
  // Borrowed from the audition pane. It has to stay alive until sound_stop has joined the thread.
  CorvaPlayer* player = nullptr;
};

// Body of the output thread. While the pipe to aplay is open, the pace comes from write(), which
// blocks once the pipe is full; without it, a sleep of one block's length sets the pace. The stop
// flag is looked at between blocks.
void sound_loop(SoundOut* out) {
  // 960 frames at 48000 a second are 20 ms. The rate is repeated as text in aplay's arguments
  // below, and the two have to change together or the pitch shifts.
  constexpr int kRate = 48000, kBlock = 960;
  // A player that went away (no sound card) makes the write fail with EPIPE, not end us.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to this thread alone, so the rest of the program keeps its own handling of
  // SIGPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int fds[2] = {-1, -1};
  pid_t pid = -1;
  // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of the
  // write end in one of them would keep aplay from ever seeing the end of its input.
  if (pipe2(fds, O_CLOEXEC) == 0) {
    const char* argv[] = {"aplay", "-q", "-t", "raw", "-f", "FLOAT_LE", "-c", "2", "-r", "48000", "-", nullptr};
    CorvaSpawnPlan plan = {"/usr/bin/aplay", argv, {fds[0], -1, -1}, nullptr, true};
    pid = corva_spawn(&plan);
    // Our copy of the read end must go. While it is open the pipe still has a reader, so after
    // aplay exits a write would fill the pipe and block forever instead of failing with EPIPE.
    close(fds[0]);
    // With no child to read it, the write end is closed too, and the -1 sends the loop below
    // straight to the silent, sleeping path.
    if (pid < 0) {
      close(fds[1]);
      fds[1] = -1;
    }
  }
  // The player renders two separate channels, while aplay reads raw stereo as left, right, left,
  // right, so each block is woven together in `both`: 1920 floats for 960 frames.
  std::vector<float> left(kBlock), right(kBlock), both(kBlock * 2);
  bool piped = fds[1] >= 0;
  while (!out->stop.load()) {
    corva_player_render(out->player, left.data(), right.data(), kBlock, kRate);
    for (int i = 0; i < kBlock; ++i) {
      both[2 * i] = left[i];
      both[2 * i + 1] = right[i];
    }
    if (piped) {
      const size_t bytes = both.size() * sizeof(float);
      size_t done = 0;
      // A pipe may take just part of the 7680 bytes (1920 floats of 4), so the loop carries on
      // from `done`. Dropping the rest could leave the stream in mid-sample and turn everything
      // after it into noise.
      while (done < bytes) {
        const ssize_t n = write(fds[1], reinterpret_cast<const char*>(both.data()) + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        // The rest of this block is dropped and `piped` stays false until the thread ends, so
        // aplay is not tried again. The sleep below already applies to this same round.
        if (n <= 0) {
          piped = false;  // no sound card: keep time alone
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    // 1000000 * 960 / 48000 gives 20000 microseconds. The product is an int, 960,000,000 here; a
    // block of more than 2147 frames would overflow it.
    if (!piped) std::this_thread::sleep_for(std::chrono::microseconds(1000000 * kBlock / kRate));
  }
  // Closed here for both endings, since a failed write just clears `piped`. SIGTERM then spares us
  // waiting for aplay to play what is still queued, and waitpid collects the child so that no
  // zombie stays behind.
  if (fds[1] >= 0) close(fds[1]);
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// Player and flag are set before the thread exists, so it starts with both in place. Starting
// twice without sound_stop between would assign over a joinable std::thread, which ends the
// program.
void sound_start(SoundOut* out, CorvaPlayer* player) {
  out->player = player;
  out->stop.store(false);
  out->thread = std::thread(sound_loop, out);
}

// Does nothing when no thread was started, as in snapshot mode. Once it returns, nothing renders
// the player any more and its owner may destroy it.
void sound_stop(SoundOut* out) {
  if (!out->thread.joinable()) return;
  out->stop.store(true);
  out->thread.join();
}

// --- AUDITION --------------------------------------------------------------------------------------

struct Audition {
  CorvaAudition* pane;
  CorvaCtrls ctrls;
  SoundOut sound;
  // Whether the left button is held: kept up to date by audition_event and handed to the drawing
  // in audition_frame.
  bool pressed;
  bool snapshot;
  float px, py;
};

void* audition_make(CorvakitGalleryHost* host) {
  // The empty parentheses zero the plain members, `pressed` among them, which have no initial
  // values of their own.
  Audition* a = new Audition();
  a->pane = corva_audition_create();
  if (!a->pane) {
    delete a;
    host->status = "THE AUDITION PANE COULD NOT START";
    host->status_error = true;
    return nullptr;
  }
  corva_ctrls_init(&a->ctrls);
  a->snapshot = host->snapshot;
  // A snapshot is one silent picture, so it gets no output thread and no aplay process.
  if (!host->snapshot) sound_start(&a->sound, corva_audition_player(a->pane));
  return a;
}

void audition_destroy(void* self, CorvakitGalleryHost*) {
  Audition* a = static_cast<Audition*>(self);
  // The thread renders the pane's player, so it has to be joined before the pane goes.
  sound_stop(&a->sound);
  corva_audition_destroy(a->pane);
  delete a;
}

bool audition_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Audition* a = static_cast<Audition*>(self);
  // Tested before the pane is touched, so a refused file leaves the one already open as it was.
  if (!corva_audio_can_read(path) && !corva_tracks_is_video(path)) {
    host->status = std::string("NOT A SOUND OR VIDEO FILE: ") + path;
    host->status_error = true;
    return false;
  }
  corva_audition_set_picture(a->pane, corva_tracks_is_video(path));
  corva_audition_open(a->pane, path, !host->snapshot, 0);
  host->status = std::string(path) + "   M MUTES, S SOLOS, SPACE PLAYS";
  host->status_error = false;
  return true;
}

void audition_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Audition* a = static_cast<Audition*>(self);
  // The wait has a ceiling: 500 rounds of 10 ms, about 5 seconds. After that the frame is drawn
  // with whatever has been decoded.
  if (host->snapshot) {
    // Offscreen there is no waiting: let the decode land before the frame is drawn.
    for (int i = 0; i < 500 && corva_audition_busy(a->pane); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  corva_audition_tick(a->pane, host->now);
  corva_ctrls_frame(&a->ctrls);
  // The pane gets the height it asks for, but at least 160, or the whole area when that is lower.
  // In an area 600 high, a pane asking for 120 gets 160; in one 100 high the floor is 100.
  const float h = std::max(corva_audition_height(a->pane, r[3]), std::min(r[3], 160.0f));
  const bool hover = host->pointer_x >= r[0] && host->pointer_y >= r[1];
  corva_audition_draw(a->pane, host->draw, &a->ctrls, hover, a->pressed, false, r[0], r[1], r[2], h, host->pointer_x,
                      host->pointer_y, host->now, host->dt);
  // The picture takes what is left below the pane, with a margin of 12 on each side. At 41 left
  // over it is 17 high; at 40 or less it is not drawn.
  if (r[3] - h > 40) {
    corva_audition_draw_picture(a->pane, host->draw, hover, r[0] + 12, r[1] + h + 12, r[2] - 24, r[3] - h - 24,
                                host->pointer_x, host->pointer_y);
  }
  if (host->snapshot && corva_audition_shown(a->pane)) {
    const int n = corva_audition_lanes(a->pane);
    // With 3 tracks the mask is (1 << 3) - 1 = 7. From 32 tracks on it is written out, because
    // shifting a 32-bit value by 32 is undefined.
    const uint32_t shown = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;  // the heard bits of tracks that exist
    std::string line = std::to_string(n) + " TRACKS, HEARD MASK " + std::to_string(corva_audition_heard(a->pane) & shown);
    const char* err = corva_audition_err(a->pane);
    host->status = err[0] ? std::string(err) : line;
    host->status_error = err[0] != 0;
  }
}

bool audition_event(void* self, CorvakitGalleryHost*, const CorvaEvent* ev, const float*) {
  Audition* a = static_cast<Audition*>(self);
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) a->pressed = true;
  if (ev->type == CORVA_EV_UP && ev->button == 1) a->pressed = false;
  return corva_audition_event(a->pane, ev, ev->x, ev->y) != 0;
}

// Asks for frames as long as the pane is shown, since its tick and drawing run from audition_frame
// alone.
bool audition_animating(void* self) {
  Audition* a = static_cast<Audition*>(self);
  return corva_audition_shown(a->pane);
}

CORVAKIT_EXHIBIT({"AUDITION", "DROP A SOUND OR VIDEO FILE WITH SEVERAL TRACKS; M MUTES, S SOLOS, SPACE PLAYS", 120,
                  audition_make, audition_destroy, audition_open, audition_frame, audition_event, audition_animating});

// --- ARRANGEMENT -----------------------------------------------------------------------------------

struct Arrangement {
  CorvaArrange model;
  std::string file;  // where edits are saved; empty for a folder laid out in memory
};

void* arrangement_make(CorvakitGalleryHost*) {
  Arrangement* a = new Arrangement();
  // The 4 matches the `i % 4` in arrangement_open, which deals a folder's loops out over lanes 0
  // to 3.
  corva_arrange_init(&a->model, 4);
  return a;
}

void arrangement_destroy(void* self, CorvakitGalleryHost*) { delete static_cast<Arrangement*>(self); }

// Writes a neighbouring temporary file and renames it over the real one, so a failure on the way
// leaves the last good save in place. A folder's layout has no file and counts as saved.
bool arrangement_save(Arrangement* a, CorvakitGalleryHost* host) {
  if (a->file.empty()) return true;
  // The first call, without a buffer, just gives the size; the second fills the text. The model
  // must not change between them.
  std::string text(corva_arrange_save(&a->model, nullptr, 0), '\0');
  corva_arrange_save(&a->model, text.data(), text.size());
  const std::string temp = a->file + ".saving";
  FILE* f = fopen(temp.c_str(), "wb");
  // Each step runs only if the one before worked, so a null `f` is never written to. fsync comes
  // before the rename, or a power cut could leave the new name on a file whose contents never
  // reached the disk.
  const bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (f) fclose(f);
  if (!ok || rename(temp.c_str(), a->file.c_str()) != 0) {
    unlink(temp.c_str());
    host->status = "COULD NOT SAVE " + a->file;
    host->status_error = true;
    return false;
  }
  return true;
}

bool arrangement_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Arrangement* a = static_cast<Arrangement*>(self);
  // Model and path are emptied first, so nothing of the previous arrangement mixes with the new
  // one and no later edit is saved to the old file.
  corva_arrange_init(&a->model, 4);
  a->file.clear();
  if (corva_is_folder(path)) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path)) {
      while (dirent* e = readdir(d)) {
        // Skipping names that start with a dot also drops "." and "..".
        if (e->d_name[0] != '.' && corva_audio_can_read(e->d_name)) names.push_back(e->d_name);
      }
      closedir(d);
    }
    // readdir gives names in no useful order. This sort compares bytes, so "loop10" comes before
    // "loop2" and capitals before small letters.
    std::sort(names.begin(), names.end());
    // Loops fill the four lanes across, then step on by 4: file 5 goes to lane 1 at 4, and file
    // 63, the last one taken, to lane 3 at 60.
    for (size_t i = 0; i < names.size() && i < 64; ++i) {
      const std::string full = std::string(path) + "/" + names[i];
      corva_arrange_place(&a->model, static_cast<int32_t>(i % 4), static_cast<int32_t>(i / 4) * 4, 4, 2,
                          names[i].c_str(), full.c_str());
    }
    host->status = std::to_string(a->model.count) + " LOOPS FROM " + path + " (NOT SAVED)";
    host->status_error = false;
    return true;
  }
  std::string text;
  a->file = path;
  // Only text that was read but does not parse is refused, and the path is then cleared so that
  // edits can't overwrite a foreign file. A path that can't be read opens as an empty arrangement,
  // which the first save writes there.
  if (corva_read_file(path, 1 << 24, &text) && !corva_arrange_load(&a->model, text.c_str())) {
    a->file.clear();
    host->status = std::string("NOT AN ARRANGEMENT: ") + path;
    host->status_error = true;
    return false;
  }
  host->status = a->file + "   " + std::to_string(a->model.count) + " BLOCKS; DRAG TO MOVE, DRAG AN END TO REPEAT";
  host->status_error = false;
  return true;
}

void arrangement_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Arrangement* a = static_cast<Arrangement*>(self);
  const bool hover = host->pointer_x >= r[0] && host->pointer_y >= r[1] && host->pointer_x < r[0] + r[2] &&
                     host->pointer_y < r[1] + r[3];
  corva_arrange_draw(host->draw, &a->model, hover, r[0] + 8, r[1] + 8, r[2] - 16, r[3] - 16, host->pointer_x,
                     host->pointer_y);
}

bool arrangement_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  Arrangement* a = static_cast<Arrangement*>(self);
  const CorvaArrangeAction act = corva_arrange_event(&a->model, ev, ev->x, ev->y);
  // Looked up before the switch, because case 6 removes the block; that case therefore prints the
  // id and leaves `b` alone. An id without a block gives null, hence the checks on `b`.
  const CorvaArrangeBlock* b = corva_arrange_find(&a->model, act.id);
  char line[160] = "";
  switch (act.code) {
    case 2: snprintf(line, sizeof line, "SELECTED %s", b ? b->name : ""); break;
    // Bars count from 0 in the model and from 1 on screen, so a value of 4 reads "BAR 5".
    case 3: snprintf(line, sizeof line, "MOVED %s TO BAR %d", b ? b->name : "", static_cast<int>(act.value) + 1); break;
    case 4: snprintf(line, sizeof line, "%s REPEATS %d TIMES", b ? b->name : "", static_cast<int>(act.value)); break;
    case 5: snprintf(line, sizeof line, "PLAY HEAD AT BAR %.2f", act.value + 1); break;
    case 6:
      corva_arrange_remove(&a->model, act.id);
      snprintf(line, sizeof line, "REMOVED BLOCK %d", act.id);
      break;
    default: break;
  }
  if (line[0]) {
    host->status = line;
    host->status_error = false;
  }
  // Moves, repeats and removals are saved at once; selecting (2) and the play head (5) are not. It
  // runs after the status is set, so a failed save replaces the cheerful message.
  if (act.code >= 3 && act.code != 5) arrangement_save(a, host);
  if (ev->type == CORVA_EV_UP && act.code == 1) arrangement_save(a, host);  // the view (scroll, head) too
  return act.code != 0;
}

CORVAKIT_EXHIBIT({"ARRANGEMENT", "DROP AN ARRANGEMENT FILE OR A FOLDER OF LOOPS; DELETE REMOVES THE SELECTED BLOCK", 130,
                  arrangement_make, arrangement_destroy, arrangement_open, arrangement_frame, arrangement_event,
                  nullptr});

}  // namespace

namespace {

// --- CHAIN LANES -----------------------------------------------------------------------------------

struct ChainLanes {
  CorvaChain chain;
  // One entry per link, in the chain's order, with 0 for a length not known. Whatever reorders the
  // links has to reorder this too.
  std::vector<double> durations;
  CorvaChainLane lane;
};

void* chain_make(CorvakitGalleryHost*) {
  ChainLanes* c = new ChainLanes();
  // Gives the chain a valid empty state, since chain_open and chain_destroy both free it even if
  // no file was ever loaded.
  corva_chain_init(&c->chain, "");
  corva_chain_lane_init(&c->lane);
  return c;
}

void chain_destroy(void* self, CorvakitGalleryHost*) {
  ChainLanes* c = static_cast<ChainLanes*>(self);
  corva_chain_free(&c->chain);
  delete c;
}

bool chain_open(void* self, CorvakitGalleryHost* host, const char* path) {
  ChainLanes* c = static_cast<ChainLanes*>(self);
  const char* why = nullptr;
  corva_chain_free(&c->chain);
  if (!corva_chain_load(&c->chain, path, &why)) {
    host->status = std::string(why ? why : "NOT A CHAIN") + ": " + path;
    host->status_error = true;
    return false;
  }
  // Each link's length, read once (a link that can't be read stays unknown).
  c->durations.assign(static_cast<size_t>(c->chain.count), 0);
  // Finding a length means decoding the whole file, so it happens here and not in every frame.
  // Only a decode that returned 0 has audio to free.
  for (int i = 0; i < c->chain.count; ++i) {
    CorvaAudio a;
    if (corva_audio_decode(c->chain.links[i].file, &a, nullptr, nullptr, 0) == 0) {
      c->durations[static_cast<size_t>(i)] = corva_audio_duration(&a);
      corva_audio_free(&a);
    }
  }
  // Starts the editor afresh, so a drag begun on the former chain can't point at a link the new
  // one lacks.
  corva_chain_lane_init(&c->lane);
  host->status = std::string(path) + "   " + std::to_string(c->chain.count) + " LINKS; DRAG EDGES, SLIDES AND ROWS";
  host->status_error = false;
  return true;
}

void chain_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  ChainLanes* c = static_cast<ChainLanes*>(self);
  corva_chain_lane_draw(host->draw, host->glyphs, &c->lane, &c->chain, c->durations.data(), nullptr, r[0], r[1], r[2],
                        r[3], -1, host->dt);
}

bool chain_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  ChainLanes* c = static_cast<ChainLanes*>(self);
  // A row moved by a drag takes its length along.
  const int from = c->lane.drag == 4 ? c->lane.drag_link : -1;
  // The event itself may move the link and change drag_link, which is why the old row was noted
  // before this call.
  const bool used = corva_chain_lane_event(&c->lane, &c->chain, c->durations.data(), ev, ev->x, ev->y);
  // Lengths {3, 5, 8} with row 0 dragged to row 2: taking out 3 leaves {5, 8}, and inserting it at
  // 2 gives {5, 8, 3}. The target counts rows after the removal, so it needs no correction.
  if (from >= 0 && c->lane.drag_link != from && c->lane.drag_link >= 0) {
    const double d = c->durations[static_cast<size_t>(from)];
    c->durations.erase(c->durations.begin() + from);
    c->durations.insert(c->durations.begin() + c->lane.drag_link, d);
  }
  if (corva_chain_lane_changed(&c->lane)) {
    const bool saved = corva_chain_save(&c->chain);
    host->status = saved ? std::string("SAVED ") + c->chain.path : std::string("COULD NOT SAVE ") + c->chain.path;
    host->status_error = !saved;
  }
  double seconds = 0;
  // A seek is just reported in the status line, over a save message from the same event; this
  // exhibit plays nothing.
  if (corva_chain_lane_seek(&c->lane, &seconds)) {
    char line[64];
    snprintf(line, sizeof line, "SEEK TO %.2f S", seconds);
    host->status = line;
    host->status_error = false;
  }
  return used;
}

CORVAKIT_EXHIBIT({"CHAIN LANES", "DROP A .CHAIN FILE; DRAG A BLOCK'S EDGES, ITS SLIDE HANDLE OR A ROW'S NUMBER", 150,
                  chain_make, chain_destroy, chain_open, chain_frame, chain_event, nullptr});

}  // namespace
