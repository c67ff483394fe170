// corva_fxrack: the effect rack's chain. The audio thread runs corva_fxrack_process, which walks
// the packed order word and calls each node in place; it reads only atomics the main thread
// publishes (order, slot handles and switches, the hidden flag) and never locks, allocates, logs
// or calls the system. Everything else (plug-in loading and disposal, settings, the tick) is the
// main thread's. The rack owns its slots' plug-ins and the list of those waiting to be disposed.
//
// [SECTION] host table    [SECTION] helpers    [SECTION] set-up    [SECTION] slots
// [SECTION] settings      [SECTION] tick       [SECTION] audio     [SECTION] shutdown
#include "corva_fxrack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <unistd.h>

#include "corva_fx_util.h"
#include "corva_fxrack_params.h"
#include "corva_invariant.h"
#include "corva_text.h"
#include "corva_vocal.h"
#include "corva_voice.h"

// [SECTION] host table ---------------------------------------------------------------------------
#include "corva_vst.h"

namespace {

constexpr int kDefaultOrder[kCorvaFxNodes] = {0, 1, 8, 2, 3, 4, 5, 6, 7};
constexpr const CorvaRackParam& kGateDb = corva_rack_param(CORVA_RACK_GATE_DB);  // gate_db and the floor
constexpr double kDisposeAfter = 0.25;     // seconds a plug-in stays out of the audio path first
constexpr double kHousekeeping = 5.0;      // seconds between periodic saves
constexpr float kSeedMoved = 0.25f;        // dB the vocal seed must move to be saved
constexpr int kDefaultBlock = 4096;
constexpr double kDefaultRate = 48000.0;
constexpr int kErrorBytes = 128;
constexpr int kBoundaryWaitMs = 500;  // at most this long for a block to end

// [SECTION] helpers ------------------------------------------------------------------------------

void bounded_copy(char* out, size_t cap, const char* text) {
  if (!out || cap == 0) return;
  size_t n = text ? strnlen(text, cap - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

void post_message(CorvaFxRack* rack, const char* text) {
  corva_text_cut(rack->message, sizeof rack->message, text);
  rack->message_pending = 1;
}

uint64_t pack_order(const int32_t* order) {
  uint64_t word = 0;
  for (int k = 0; k < kCorvaFxNodes; ++k) word |= (uint64_t)(order[k] & 0xF) << (4 * k);
  return word;
}

// Whether a packed order word names each node once and holds nothing past the last one: a node
// named twice would run twice on one block and another not at all.
[[maybe_unused]] bool order_names_each_node_once(uint64_t packed) {
  if (packed >> (4 * kCorvaFxNodes)) return false;
  uint32_t seen = 0;
  for (int k = 0; k < kCorvaFxNodes; ++k) seen |= 1u << ((packed >> (4 * k)) & 0xF);
  return seen == (1u << kCorvaFxNodes) - 1;
}

bool valid_slot(int slot) { return slot >= 0 && slot < kCorvaFxSlots; }

// "<dir>/<stem>-vst3-<slot>.state"; false when there is no folder or the name does not fit.
bool state_path(const CorvaFxRack* rack, int slot, char* out, size_t cap) {
  if (!rack->dir[0]) return false;
  return corva_text_printf(out, cap, "%s/%s-vst3-%d.state", rack->dir, rack->stem, slot);
}

// Waits (bounded) until no block that was running when called is still running, so a plug-in or
// the tuner taken out of the audio path a moment ago is no longer in use.
void wait_block_boundary(CorvaFxRack* rack) { corva_block_boundary_wait(&rack->audio_blocks, kBoundaryWaitMs); }

void dispose(CorvaFxRack* rack, void* handle) {
  if (handle && rack->host && rack->host->dispose) rack->host->dispose(rack->host->user, handle);
}

}  // namespace

// [SECTION] set-up -------------------------------------------------------------------------------

void corva_fxrack_init(CorvaFxRack* rack, CorvaVoice* voice, int block, double rate) {
  if (!rack) return;
  new (rack) CorvaFxRack{};  // trivially destructible; this clears every field
  rack->voice = voice;
  rack->rate = rate;
  rack->block = block;
  rack->picking = -1;
  rack->dragged = -1;
  rack->eq_hot = -1;
  rack->pick_row_h = 16.0f;
  rack->on_screen = 1;
  rack->host = corva_fxhost_vst2();
  memcpy(rack->order, kDefaultOrder, sizeof rack->order);
  rack->packed_order.store(pack_order(rack->order), std::memory_order_release);
  corva_tuner_init(&rack->tuner, rate);
  corva_sweep_init(&rack->sweep, rate);
  corva_limit_init(&rack->limiter, rate);
  corva_eq_init(&rack->eq, rate);
  rack->audio_rate.store(rack->tuner.rate, std::memory_order_relaxed);
  if (voice) {
    rack->voice_on = voice->on.load(std::memory_order_relaxed) != 0;
    rack->gate_db = rack->gate_floor = voice->gate_db.load(std::memory_order_relaxed);
  } else {
    rack->voice_on = 0;
    rack->gate_db = rack->gate_floor = kGateDb.def;
  }
  rack->polish_chain = 0;
}

void corva_fxrack_set_vocal(CorvaFxRack* rack, CorvaVocal* vocal) {
  if (!rack) return;
  rack->vocal = vocal;
  if (vocal) {
    rack->vocal_seed = corva_vocal_seed_db(vocal);
    rack->vocal_dirty.store(1, std::memory_order_release);
  } else {
    rack->polish_chain = 0;
  }
  voice_push(rack);
}

void voice_push(CorvaFxRack* rack) {
  if (!rack) return;
  if (CorvaVocal* vocal = rack->vocal)
    corva_vocal_set(vocal, rack->voice_on && rack->polish_chain == 1, vocal->focus.load(std::memory_order_relaxed));
  if (CorvaVoice* voice = rack->voice) {
    corva_voice_set(voice, rack->voice_on && rack->polish_chain == 0, voice->heat.load(std::memory_order_relaxed));
    corva_voice_set_tone(voice, voice->tone.load(std::memory_order_relaxed));
    corva_voice_set_gate(voice, voice->gate_on.load(std::memory_order_relaxed), rack->gate_db);
  }
}

void corva_fxrack_set_host(CorvaFxRack* rack, const CorvaFxHost* host) {
  if (rack) rack->host = host;
}

void corva_fxrack_set_key(CorvaFxRack* rack, const char* key) {
  if (rack) bounded_copy(rack->key, sizeof rack->key, key);
}

void corva_fxrack_set_title(CorvaFxRack* rack, const char* title) {
  if (!rack) return;
  bounded_copy(rack->title, sizeof rack->title, title);
  for (char* c = rack->title; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
}

void corva_fxrack_set_gate_floor(CorvaFxRack* rack, float db) {
  if (!rack || std::isnan(db)) return;
  rack->gate_floor = corva_rack_clamp(kGateDb, db);
}

void corva_fxrack_set_gate_db(CorvaFxRack* rack, float db) {
  if (!rack || std::isnan(db)) return;
  rack->gate_db = corva_rack_clamp(kGateDb, db);
  if (CorvaVoice* voice = rack->voice)
    corva_voice_set_gate(voice, voice->gate_on.load(std::memory_order_relaxed), rack->gate_db);
  corva_fxrack_save(rack);
}

bool corva_fxrack_set_order(CorvaFxRack* rack, const int* order, int n) {
  if (!rack || !order || n != kCorvaFxNodes) return false;
  bool seen[kCorvaFxNodes] = {};
  for (int k = 0; k < n; ++k) {
    if (order[k] < 0 || order[k] >= kCorvaFxNodes || seen[order[k]]) return false;
    seen[order[k]] = true;
  }
  for (int k = 0; k < n; ++k) rack->order[k] = order[k];
  rack->packed_order.store(pack_order(rack->order), std::memory_order_release);
  return true;
}

int corva_fxrack_loaded(const CorvaFxRack* rack) {
  if (!rack) return 0;
  int n = 0;
  for (const CorvaFxSlot& s : rack->slots) n += s.handle.load(std::memory_order_acquire) != nullptr;
  return n;
}

bool corva_fxrack_message(CorvaFxRack* rack, char* buf, int size) {
  if (!rack || !rack->message_pending) return false;
  if (buf && size > 0) bounded_copy(buf, (size_t)size, rack->message);
  rack->message_pending = 0;
  return true;
}

// [SECTION] slots --------------------------------------------------------------------------------

void state_save(CorvaFxRack* rack, int slot, void* handle) {
  if (!rack || !handle || !valid_slot(slot) || !rack->host || !rack->host->state_save) return;
  char path[1024];
  if (state_path(rack, slot, path, sizeof path)) rack->host->state_save(rack->host->user, handle, path);
}

void slot_unload(CorvaFxRack* rack, int slot, bool forget) {
  if (!rack || !valid_slot(slot)) return;
  CorvaFxSlot& s = rack->slots[slot];
  void* old = s.handle.exchange(nullptr, std::memory_order_acq_rel);
  if (old) {
    if (rack->host && rack->host->editor_close) rack->host->editor_close(rack->host->user, old);
    if (!forget) state_save(rack, slot, old);
    if (rack->pending_count >= kCorvaFxPending) {
      // The oldest waiting plug-in leaves early; make sure no block still runs it.
      wait_block_boundary(rack);
      dispose(rack, rack->pending[0].handle);
      memmove(&rack->pending[0], &rack->pending[1], sizeof(CorvaFxPending) * (kCorvaFxPending - 1));
      rack->pending_count = kCorvaFxPending - 1;
    }
    rack->pending[rack->pending_count++] = CorvaFxPending{old, rack->now};
  }
  if (forget) {
    char path[1024];
    if (state_path(rack, slot, path, sizeof path)) unlink(path);
    s.path[0] = 0;
    s.status[0] = 0;
  }
}

void slot_load(CorvaFxRack* rack, int slot, const char* path, bool quiet) {
  if (!rack || !valid_slot(slot)) return;
  CorvaFxSlot& s = rack->slots[slot];
  // The slot's state file belongs to the plug-in the slot named; a different plug-in starts from
  // its own defaults instead of being handed another plug-in's state.
  const bool same_plugin = path && strncmp(s.path, path, sizeof s.path - 1) == 0;
  slot_unload(rack, slot, false);
  bounded_copy(s.path, sizeof s.path, path);
  s.status[0] = 0;
  const CorvaFxHost* host = rack->host;
  const char* host_name = host && host->name ? host->name : "FX";
  char error[kErrorBytes] = {};
  void* handle = nullptr;
  if (!host) {
    bounded_copy(error, sizeof error, "NO PLUGIN HOST");
  } else if (host->load) {
    const int block = rack->block <= 0 ? kDefaultBlock : rack->block;
    const double rate = rack->rate <= 1000.0 || !std::isfinite(rack->rate) ? kDefaultRate : rack->rate;
    handle = host->load(host->user, s.path, block, error, kErrorBytes, rate);
    error[kErrorBytes - 1] = 0;
  }
  if (handle) {
    char state[1024];
    if (same_plugin && host->state_restore && state_path(rack, slot, state, sizeof state))
      host->state_restore(host->user, handle, state);
    s.handle.store(handle, std::memory_order_release);  // from here the audio thread may run it
    if (!quiet) post_message(rack, host->plug_name ? host->plug_name(host->user, handle) : "");
    return;
  }
  bounded_copy(s.status, sizeof s.status, error[0] ? error : "WOULD NOT LOAD");
  if (!quiet) {
    char text[kCorvaFxMessageBytes];
    corva_text_printf(text, sizeof text, "%s: %s", host_name, s.status);
    post_message(rack, text);
  }
}

// [SECTION] settings -----------------------------------------------------------------------------

namespace {

// A key "vst3_<digits>": the slot number (any value, -1 when too long to mean a slot), or -2 when
// the key is not of that form.
int path_key_slot(const char* key) {
  if (strncmp(key, "vst3_", 5) != 0) return -2;
  const char* d = key + 5;
  if (*d < '0' || *d > '9') return -2;
  int n = 0;
  for (; *d >= '0' && *d <= '9'; ++d) n = n < 1000 ? n * 10 + (*d - '0') : 1000;
  return *d ? -2 : (n < 1000 ? n : -1);
}

}  // namespace

bool corva_fxrack_set(CorvaFxRack* rack, const char* key, const char* value) {
  if (!rack || !key || !value) return false;
  const int slot = path_key_slot(key);
  if (slot != -2) {
    if (!valid_slot(slot)) return false;
    if (value[0])
      slot_load(rack, slot, value, false);
    else
      slot_unload(rack, slot, true);
  } else {
    if (!kv_apply(rack, key, value)) return false;
    corva_eq_clamp(&rack->eq);
    voice_push(rack);
  }
  corva_fxrack_save(rack);
  return true;
}

bool corva_fxrack_set_remote(CorvaFxRack* rack, const char* key, const char* value) {
  if (!rack || !key || !value || path_key_slot(key) != -2) return false;
  return corva_fxrack_set(rack, key, value);
}

// [SECTION] tick ---------------------------------------------------------------------------------

void corva_fxrack_tick(CorvaFxRack* rack, double now) {
  if (!rack) return;
  rack->now = now;
  const double audio_rate = rack->audio_rate.load(std::memory_order_relaxed);
  if (audio_rate > 1000.0 && audio_rate != rack->tuner.rate) {
    // Keep the audio thread off the tuner while it is made again at the new rate.
    rack->tuner_hold.store(1, std::memory_order_seq_cst);
    wait_block_boundary(rack);
    const float a4 = rack->tuner.a4;
    corva_tuner_init(&rack->tuner, audio_rate);
    corva_tuner_set_a4(&rack->tuner, a4);
    rack->tuner_hold.store(0, std::memory_order_seq_cst);
  }
  // The tuner and the gate's input meter are read only by the editor: they run while it shows
  // this rack, and the audio thread skips them otherwise.
  const bool drawn = !rack->hidden.load(std::memory_order_relaxed) && rack->on_screen;
  corva_tuner_set_on(&rack->tuner, drawn ? 1 : 0);
  if (drawn) corva_tuner_tick(&rack->tuner, now);
  if (CorvaVoice* voice = rack->voice) corva_voice_set_meter(voice, drawn ? 1 : 0);

  for (int i = 0; i < rack->pending_count;) {
    if (now - rack->pending[i].time > kDisposeAfter) {
      dispose(rack, rack->pending[i].handle);
      rack->pending[i] = rack->pending[--rack->pending_count];
      rack->pending[rack->pending_count] = CorvaFxPending{};
    } else {
      ++i;
    }
  }

  if (now - rack->last_save > kHousekeeping) {
    rack->last_save = now;
    if (rack->vocal) {
      const float seed = corva_vocal_seed_db(rack->vocal);
      if (std::fabs(seed - rack->vocal_seed) > kSeedMoved) {
        rack->vocal_seed = seed;
        corva_fxrack_save(rack);
      }
    }
    const CorvaFxHost* host = rack->host;
    if (host && host->editor_is_open) {
      for (int i = 0; i < kCorvaFxSlots; ++i) {
        void* h = rack->slots[i].handle.load(std::memory_order_acquire);
        if (h && host->editor_is_open(host->user, h)) state_save(rack, i, h);
      }
    }
  }
}

// [SECTION] audio --------------------------------------------------------------------------------

void corva_fxrack_process(CorvaFxRack* rack, float* left, float* right, int frames, double rate) {
  if (!rack || !left || !right || frames <= 0) return;
  CorvaDenormalGuard flush;
  corva_block_enter(&rack->audio_blocks);
  rack->audio_rate.store(rate, std::memory_order_relaxed);
  if (!rack->hidden.load(std::memory_order_relaxed) && !rack->tuner_hold.load(std::memory_order_seq_cst) &&
      rack->tuner.rate == rate)
    corva_tuner_feed(&rack->tuner, left, right, frames, rate);

  // The VST2 host disposes a plug-in only once no bracketed block may still run it.
  corva_vst2_block_enter();
  const uint64_t packed = rack->packed_order.load(std::memory_order_acquire);
  CORVA_ASSERT_INVARIANT(order_names_each_node_once(packed), "the rack's order word names each of its nodes once");
  const CorvaFxHost* host = rack->host;
  for (int k = 0; k < kCorvaFxNodes; ++k) {
    const int node = (int)((packed >> (4 * k)) & 0xF);
    switch (node) {
      case kCorvaFxGate:
        if (rack->voice) corva_voice_gate(rack->voice, left, right, frames, rate);
        break;
      case kCorvaFxPolish:
        if (rack->voice) {
          corva_voice_polish(rack->voice, left, right, frames, rate);
          if (CorvaVocal* vocal = rack->vocal) {
            if (rack->vocal_dirty.load(std::memory_order_acquire) || vocal->rate != rate) {
              rack->vocal_dirty.store(0, std::memory_order_relaxed);
              corva_vocal_prepare(vocal, rate);
            }
            corva_vocal_process(vocal, left, right, frames, rate);
          }
        }
        break;
      case kCorvaFxSweep: corva_sweep_process(&rack->sweep, left, right, frames, rate); break;
      case kCorvaFxLimit: corva_limit_process(&rack->limiter, left, right, frames, rate); break;
      case kCorvaFxEq: corva_eq_process(&rack->eq, left, right, frames, rate); break;
      default:
        if (node >= kCorvaFxSlot0 && node < kCorvaFxSlot0 + kCorvaFxSlots) {
          CorvaFxSlot& s = rack->slots[node - kCorvaFxSlot0];
          void* h = s.handle.load(std::memory_order_acquire);
          if (h && s.on.load(std::memory_order_relaxed) && host && host->process) host->process(h, left, right, frames);
        }
        break;  // a value above 8 cannot be published; it is skipped
    }
  }
  corva_vst2_block_leave();
  corva_block_leave(&rack->audio_blocks);
}

// [SECTION] shutdown -----------------------------------------------------------------------------

void corva_fxrack_shutdown(CorvaFxRack* rack) {
  if (!rack) return;
  for (int i = 0; i < kCorvaFxSlots; ++i) {
    void* h = rack->slots[i].handle.exchange(nullptr, std::memory_order_acq_rel);
    if (!h) continue;
    if (rack->host && rack->host->editor_close) rack->host->editor_close(rack->host->user, h);
    state_save(rack, i, h);
    dispose(rack, h);
  }
  for (int i = 0; i < rack->pending_count; ++i) dispose(rack, rack->pending[i].handle);
  if (rack->vocal) corva_fxrack_save(rack);
  rack->pending_count = 0;
  memset(rack->pending, 0, sizeof rack->pending);
  free(rack->pick_list);
  rack->pick_list = nullptr;
  rack->pick_count = 0;
  rack->picking = -1;
}
