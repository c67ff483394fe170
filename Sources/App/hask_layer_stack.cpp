// hask_layer_stack: the library player's engine hook with its snapshot, the layer key of what the
// player plays, the build of a layer set on a "hask-layers" worker and its hand-off, and the
// player-position sample a layered take is linked by. The audio thread runs klib_render only; the
// worker runs lay_worker and touches nothing but its job; everything else is the main thread's.
// A job belongs to whichever side loses the compare-and-swap on its state word; every worker
// thread is joined by the main thread (at the latest at teardown, after it was asked to stop).
#include "hask_layer_stack.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "corva_file_io.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_sdl.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Player hook and snapshot (audio thread)
// [SECTION] Layer key and position sample
// [SECTION] Jobs and nodes
// [SECTION] Worker
// [SECTION] Frame step and teardown

namespace {

constexpr int kDecodeErrorBytes = 96;

bool exists(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Player hook and snapshot (audio thread)
// ---------------------------------------------------------------------------------------------

void klib_render(void* user, float* left, float* right, int frames, double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO | CORVA_THREAD_MAIN);
  HaskAppState* app = static_cast<HaskAppState*>(user);
  CorvaPlayer* player = &app->player;
  const bool was_playing = corva_player_playing(player);
  // The clip's rate and the position are read inside the player's render window: once render has
  // returned, the main thread may unload and free the buffer they describe.
  CorvaPlayerSeen seen;
  corva_player_render_seen(player, left, right, frames, rate, &seen);
  const bool layering = seen.loaded && was_playing;

  HaskPlayerSnap& snap = app->player_snap;
  // Release stores: a reader that sees one of these values also sees the word already odd.
  snap.seq.fetch_add(1, std::memory_order_acq_rel);
  snap.pos.store(seen.pos, std::memory_order_release);
  snap.rate.store(seen.rate, std::memory_order_release);
  snap.tape_frame.store(app->engine.write_position.load(std::memory_order_relaxed), std::memory_order_release);
  snap.layering.store(layering ? 1 : 0, std::memory_order_release);
  snap.seq.fetch_add(1, std::memory_order_release);

  if (layering)
    hask_layer_mix_render(&app->layer_mix, left, right, frames, rate, seen.pos, seen.rate,
                          player->gain.load(std::memory_order_relaxed));
}

bool layer_snapshot(const HaskPlayerSnap* snap, HaskPlayerSeen* out, int tries) {
  for (int t = 0; t < tries; t++) {
    // Acquire loads throughout: the second read of the word cannot move above the fields' reads.
    const uint64_t a = snap->seq.load(std::memory_order_acquire);
    HaskPlayerSeen copy;
    copy.pos = snap->pos.load(std::memory_order_acquire);
    copy.rate = snap->rate.load(std::memory_order_acquire);
    copy.tape_frame = snap->tape_frame.load(std::memory_order_acquire);
    copy.layering = snap->layering.load(std::memory_order_acquire);
    const uint64_t b = snap->seq.load(std::memory_order_acquire);
    if (a == b && (a & 1u) == 0) {
      *out = copy;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Worker
// ---------------------------------------------------------------------------------------------

void lay_worker(HaskLayerJob* job) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_WORKER | CORVA_THREAD_MAIN | CORVA_THREAD_UNNAMED);
  HaskLayerSet* set = hask_layer_set_new();
  if (set) {
    for (int i = 0; i < job->item_count && i < kLayerSources; i++) {
      if (job->cancel.load(std::memory_order_relaxed) != 0) break;
      const char* path = job->item_path[i];
      // Through the drawer's join, which writes a temporary file of its own and renames it, one
      // join per destination: the drawer may be joining the same session right now.
      if (job->item_join[i][0] && !exists(path) &&
          hask_join_session(job->item_join[i], path, &job->cancel, nullptr) != 0)
        continue;
      HaskLayerSource& src = set->sources[set->source_count];
      char err[kDecodeErrorBytes] = "";
      if (corva_audio_decode(path, &src.audio, &job->cancel, err, sizeof err) != kCorvaDecodeOk) {
        corva_audio_free(&src.audio);
        continue;
      }
      src.start = job->item_offset[i];
      src.node = job->item_node[i];
      corva_audio_bins(&src.audio, src.bins, kLayerBins);
      set->source_count++;
    }
    set->node_count = std::min(std::max(job->node_count, 0), kLayerNodes);
    for (int n = 0; n < set->node_count; n++) {
      memcpy(set->nodes[n].folder, job->nodes[n].folder, sizeof set->nodes[n].folder);
      set->nodes[n].parent = job->nodes[n].parent;
      set->nodes[n].bus = job->nodes[n].bus;
    }
    set->base_node = job->root_node;
    hask_layer_set_order(set);
  }
  job->result = set;
  int32_t running = 0;
  if (!job->state.compare_exchange_strong(running, 1, std::memory_order_acq_rel)) {
    // The main thread let go meanwhile: nobody else will look at the job again.
    hask_layer_set_free(job->result);
    delete job;
  }
}

void lay_let_go(HaskLayerStack* stack) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskLayerJob* job = stack->pending;
  if (!job) return;
  stack->pending = nullptr;
  job->cancel.store(1, std::memory_order_relaxed);
  int32_t running = 0;
  if (!job->state.compare_exchange_strong(running, 2, std::memory_order_acq_rel)) {
    // The worker finished first and left the job to us.
    hask_layer_set_free(job->result);
    delete job;
  }
}

namespace {

void* lay_thread(void* arg) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  HaskLayerWorker* w = static_cast<HaskLayerWorker*>(arg);
  lay_worker(w->job);  // the job may be gone after this
  w->ended.store(1, std::memory_order_release);
  return nullptr;
}

}  // namespace

int lay_start(HaskLayerStack* stack, HaskLayerJob* job) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  lay_reap(stack, false);
  for (HaskLayerWorker& w : stack->workers) {
    if (w.running) continue;
    w.job = job;
    w.ended.store(0, std::memory_order_relaxed);
    if (pthread_create(&w.thread, nullptr, lay_thread, &w) != 0) {
      w.job = nullptr;
      return -1;
    }
    pthread_setname_np(w.thread, "hask-layers");
    w.running = 1;
    return 1;
  }
  return 0;
}

bool lay_slot_free(HaskLayerStack* stack) {
  lay_reap(stack, false);
  for (const HaskLayerWorker& w : stack->workers)
    if (!w.running) return true;
  return false;
}

void lay_reap(HaskLayerStack* stack, bool wait) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  for (HaskLayerWorker& w : stack->workers) {
    if (!w.running) continue;
    if (!wait && w.ended.load(std::memory_order_acquire) == 0) continue;
    pthread_join(w.thread, nullptr);
    w.running = 0;
    w.job = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layer key and position sample
// ---------------------------------------------------------------------------------------------

void layer_key(HaskAppState* app, char* out, int out_size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  out[0] = '\0';
  const HaskDrawer& d = app->drawer;
  CorvaLibrary* lib = d.klib;
  if (!lib) return;
  if (corva_library_browse(lib)) {
    corva_text_cut(out, out_size, lib->preview_path);
    return;
  }
  if (!d.klib_path[0]) return;
  if (d.klib_take == -1 && d.held_session[0]) {
    const HaskLibrary& library = app->library;
    for (int s = 0; s < library.count; s++) {
      const HaskSessionEntry& e = library.sessions[s];
      if (strcmp(e.path, d.held_session) != 0) continue;
      if (e.is_ref) break;  // a reference session's whole file is its source: the loaded path
      hask_library_session_path(&library, s, out, out_size);
      return;
    }
  }
  corva_text_cut(out, out_size, d.klib_path);
}

void layer_sample(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!app->settings.layer || app->engine.gate_open_published.load(std::memory_order_relaxed) == 0) return;
  HaskPlayerSeen seen;
  if (!layer_snapshot(&app->player_snap, &seen, kLayerSampleTries)) return;
  if (!seen.layering || !(seen.rate > 0.0) || app->drawer.klib_quiet) return;
  char key[kLayerKeyBytes];
  layer_key(app, key, sizeof key);
  if (!key[0]) return;
  app->layer_pos = seen.pos;
  app->layer_rate = seen.rate;
  app->layer_tape_frame = seen.tape_frame;
  corva_text_cut(app->layer_path, sizeof app->layer_path, key);
  app->layer_pending = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Jobs and nodes
// ---------------------------------------------------------------------------------------------

int lay_node_add(HaskAppState* app, HaskLayerJob* job, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  char node_path[kLayerPathBytes] = "";
  char parent_path[kLayerPathBytes] = "";
  char name[128];
  const HaskLibrary& library = app->library;
  const int s = tree_session_of(app, path, name);
  if (s >= 0) {
    hask_library_session_path(&library, s, node_path, sizeof node_path);
    const int p = app->drawer.tree_parent[s];
    if (p >= 0 && p < library.count) hask_library_session_path(&library, p, parent_path, sizeof parent_path);
  } else {
    corva_text_cut(node_path, sizeof node_path, path);
    const HaskLayers& links = app->layers;
    for (int i = 0; i < links.count; i++) {
      if (strcasecmp(links.links[i].layer, path) != 0) continue;
      const char* base = links.links[i].base;
      const int b = tree_session_of(app, base, name);
      if (b >= 0)
        hask_library_session_path(&library, b, parent_path, sizeof parent_path);
      else
        corva_text_cut(parent_path, sizeof parent_path, base);
      break;
    }
  }
  for (int n = 0; n < job->node_count; n++)
    if (strcasecmp(job->nodes[n].folder, node_path) == 0) return n;
  if (job->node_count >= kLayerNodes) return -1;
  const int n = job->node_count++;
  HaskLayerNode& node = job->nodes[n];
  memset(node.folder, 0, sizeof node.folder);
  corva_text_cut(node.folder, sizeof node.folder, node_path);
  node.parent = -1;
  hask_bus_load(node_path, &node.bus);
  corva_text_cut(job->node_parent_path[n], sizeof job->node_parent_path[n], parent_path);
  return n;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame step and teardown
// ---------------------------------------------------------------------------------------------

namespace {

// The job for the key's stack: its root node, one item per group member that can play, and the
// parents of every node resolved by path. Null when the job could not be allocated.
HaskLayerJob* prepare_job(HaskAppState* app, const char* key, const HaskLayerMember* members, int count) {
  HaskLayerJob* job = new (std::nothrow) HaskLayerJob();
  if (!job) return nullptr;
  lib_tree(app);
  job->root_node = lay_node_add(app, job, key);
  const HaskLibrary& library = app->library;
  for (int m = 0; m < count && job->item_count < kLayerSources; m++) {
    const char* path = members[m].path;
    if (!exists(path)) continue;
    const int i = job->item_count;
    if (corva_is_folder(path)) {
      char name[128];
      const int s = tree_session_of(app, path, name);
      if (s < 0 || name[0] || library.sessions[s].takes <= 0) continue;  // no session, or nothing to join
      join_path_for(app, s, job->item_path[i]);
      if (!job->item_path[i][0]) continue;
      corva_text_cut(job->item_join[i], sizeof job->item_join[i], path);
    } else {
      corva_text_cut(job->item_path[i], sizeof job->item_path[i], path);
    }
    job->item_offset[i] = members[m].offset;
    job->item_node[i] = lay_node_add(app, job, path);
    job->item_count++;
  }
  for (int n = 0; n < job->node_count; n++) {
    job->nodes[n].parent = -1;
    for (int p = 0; p < job->node_count && job->node_parent_path[n][0]; p++)
      if (strcasecmp(job->nodes[p].folder, job->node_parent_path[n]) == 0) {
        job->nodes[n].parent = p;
        break;
      }
  }
  return job;
}

void publish(HaskAppState* app, HaskLayerSet* set) {
  hask_layer_mix_publish(&app->layer_mix, set);
  app->lay.playing = set;
  app->lay.stacked = set ? set->source_count : 0;
}

}  // namespace

void layer_stack_tick(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskLayerStack& st = app->lay;
  lay_reap(&st, false);
  if (st.pending && st.pending->state.load(std::memory_order_acquire) == 1) {
    HaskLayerJob* job = st.pending;
    st.pending = nullptr;
    publish(app, job->result);
    // Said once per build, so a headless run's log shows what plays with the player.
    if (app->lay.stacked > 0)
      hask_logf("layers: %d playing with %s", app->lay.stacked, st.key);
    delete job;  // the set is the mix's now
  }

  const uint32_t now = SDL_GetTicks();
  if (now - st.check_ms >= kLayerCheckMs) {
    st.check_ms = now;
    if (layers_changed(app)) {
      hask_layers_load(&app->layers, app->library.write_dir);
      st.rebuild = 1;
    }
  }
  char key[kLayerKeyBytes];
  layer_key(app, key, sizeof key);
  const bool changed = strcmp(key, st.key) != 0;
  if (!changed && !st.rebuild) return;

  corva_text_cut(st.key, sizeof st.key, key);
  lay_let_go(&st);
  if (changed) publish(app, nullptr);  // the old layers stop at once
  st.rebuild = 0;
  if (!key[0]) return;
  if (!lay_slot_free(&st)) {
    // Every slot still holds a worker that was let go (each stops at its next check): the stack
    // is gathered on a later frame rather than waited for here.
    st.rebuild = 1;
    return;
  }
  HaskLayerMember members[kLayerSources];
  const int count = hask_layers_group(&app->layers, key, members, kLayerSources);
  HaskLayerJob* job = prepare_job(app, key, members, count);
  if (!job) return;
  if (lay_start(&st, job) <= 0) {
    delete job;
    hask_logf("layers: the layer-stack worker did not start");
    return;
  }
  st.pending = job;
}

int layer_stack_parts(HaskAppState* app, HaskStackPart* parts, int capacity, double* seconds) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  const HaskLayerSet* set = app->lay.playing;
  if (!set || !corva_player_loaded(&app->player)) return -1;
  HaskPlayerSeen seen;
  if (!layer_snapshot(&app->player_snap, &seen, kLayerSampleTries) || !(seen.rate > 0.0)) return -1;
  if (seconds) *seconds = seen.pos / seen.rate;
  static_assert(kLayerBins == kDrawerBins, "a layer's outline is drawn as a drawer card");
  int n = 0;
  // First what the player plays itself, over the whole of its clip.
  if (set->base_node >= 0 && set->base_node < set->node_count && n < capacity) {
    const HaskLayerNode& node = set->nodes[set->base_node];
    parts[n] = HaskStackPart{};
    parts[n].path = node.folder;
    parts[n].frames = (int64_t)(corva_player_duration(&app->player) * seen.rate + 0.5);
    parts[n].rate = seen.rate;
    parts[n].bypass = node.bus.bypass;
    parts[n].base = 1;
    n++;
  }
  for (int i = 0; i < set->source_count && i < kLayerSources && n < capacity; i++) {
    const HaskLayerSource& src = set->sources[i];
    const bool has_node = src.node >= 0 && src.node < set->node_count;
    parts[n] = HaskStackPart{};
    parts[n].path = has_node ? set->nodes[src.node].folder : "";
    parts[n].start = src.start;
    parts[n].frames = src.audio.frames;
    parts[n].rate = src.audio.rate;
    parts[n].bypass = has_node ? set->nodes[src.node].bus.bypass : 0;
    parts[n].bins = src.bins;
    n++;
  }
  return n;
}

int layer_set_bus(HaskAppState* app, const char* folder, const HaskBus* bus) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskLayerSet* set = app->lay.playing;
  if (!set || !folder || !folder[0] || !bus) return 0;
  int changed = 0;
  for (int n = 0; n < set->node_count && n < kLayerNodes; n++) {
    if (strcasecmp(set->nodes[n].folder, folder) != 0) continue;
    hask_bus_store(&set->nodes[n].bus, *bus);
    changed++;
  }
  return changed;
}

void layer_stack_shutdown(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  lay_let_go(&app->lay);
  publish(app, nullptr);
  // Every worker's job was let go (its cancel word set), so each ends at its next check.
  lay_reap(&app->lay, true);
}

void layer_player_release(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  corva_player_empty(&app->player);
}
