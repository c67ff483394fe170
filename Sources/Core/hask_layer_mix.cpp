// hask_layer_mix: plays a stack of layers with the library player. The layer-stack worker builds a
// HaskLayerSet off the audio thread; the main thread publishes it through the two slots of
// HaskLayerMix; the audio thread, inside the player's hook, resamples each layer to the stream rate
// at its offset, routes it and the player's own sound into per-session buses, runs each bus through
// gain and pan, a 200 Hz low shelf, a 3 kHz high shelf and the voice polish, and sums the buses
// child before parent in place of the player's block. The set owns its decoded audio and every
// filter state, so a render never allocates; the main thread frees replaced and retired sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "corva_biquad.h"
#include "corva_thread.h"
#include "corva_fx_util.h"
#include "hask_layers.h"

namespace {

constexpr double kLowShelfHz = 200.0;
constexpr double kHighShelfHz = 3000.0;
constexpr float kHeatOn = 0.001f;  // heat above this switches the polish on

// The set of no layers: current holds it whenever nothing else is published. Never freed.
HaskLayerSet g_none;

bool is_none(const HaskLayerSet* set) { return set == &g_none; }

bool node_in(const HaskLayerSet* set, int index) { return index >= 0 && index < set->node_count; }

bool node_plays(const HaskLayerSet* set, int index) {
  return node_in(set, index) && corva_fx_load(set->nodes[index].bus.bypass) == 0;
}

// Brings a node to the stream rate: fresh voice, quiet shelves, no coefficients yet.
void prepare(HaskLayerNode* n, double rate) {
  corva_voice_init(&n->voice, rate);
  std::memset(n->low_state, 0, sizeof n->low_state);
  std::memset(n->high_state, 0, sizeof n->high_state);
  n->rate = rate;
  n->low_gain = kLayerNoGain;
  n->high_gain = kLayerNoGain;
}

// One shelf of a node (slope 1, designed in double): designed when its gain moved, run while it is
// not flat, its state cleared once flat so a later boost starts from rest. A shelf never set since
// the node was prepared stays untouched.
void run_shelf(float* coef, float* state, float* remembered, bool high, double freq, float db, double rate,
               float* l, float* r, int n) {
  if (db == 0.0f && *remembered == kLayerNoGain) return;
  if (db != *remembered) {
    if (high)
      corva_biquad_high_shelf<double>(coef, rate, freq, db, kCorvaShelfSlope1);
    else
      corva_biquad_low_shelf<double>(coef, rate, freq, db, kCorvaShelfSlope1);
    *remembered = db;
  }
  if (db != 0.0f)
    corva_biquad_run(coef, state, l, r, n);
  else
    std::memset(state, 0, sizeof(float) * 4);
}

void process_node(HaskLayerNode* node, float* l, float* r, int n, double rate) {
  if (rate != node->rate) prepare(node, rate);
  const HaskBus b = hask_bus_read(node->bus);
  if (b.gain_db != 0.0f || b.pan != 0.0f) {
    const double g = std::pow(10.0, b.gain_db / 20.0);
    const double theta = (b.pan + 1.0) * M_PI / 4.0;
    const float gl = static_cast<float>(std::cos(theta) * g * M_SQRT2);
    const float gr = static_cast<float>(std::sin(theta) * g * M_SQRT2);
    for (int k = 0; k < n; k++) {
      l[k] *= gl;
      r[k] *= gr;
    }
  }
  run_shelf(node->low, node->low_state, &node->low_gain, false, kLowShelfHz, b.low_db, rate, l, r, n);
  run_shelf(node->high, node->high_state, &node->high_gain, true, kHighShelfHz, b.high_db, rate, l, r, n);
  corva_voice_set(&node->voice, b.heat > kHeatOn ? 1 : 0, b.heat);
  corva_voice_set_tone(&node->voice, b.tone);
  corva_voice_process(&node->voice, l, r, n, rate);
}

// Adds one source into its bus for a sub-block of n frames starting at t0 seconds.
void add_source(const HaskLayerSource* src, float* bl, float* br, int n, double t0, double stream_rate) {
  const CorvaAudio& a = src->audio;
  const int ch = a.channels;
  const double step = a.rate / stream_rate;
  const double u0 = (t0 - src->start) * a.rate;
  const int64_t last = a.frames - 1;
  for (int k = 0; k < n; k++) {
    // From the sub-block's start each time, so long blocks gather no rounding drift.
    const double u = u0 + step * k;
    if (u < 0.0) continue;
    const double f = std::floor(u);
    if (f >= static_cast<double>(last)) break;
    const int64_t i = static_cast<int64_t>(f);
    const float t = static_cast<float>(u - f);
    const float* s0 = a.samples + i * ch;
    const float* s1 = s0 + ch;
    const float l = s0[0] + (s1[0] - s0[0]) * t;
    const float r = ch > 1 ? s0[1] + (s1[1] - s0[1]) * t : l;
    bl[k] += l;
    br[k] += r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Sets
// ---------------------------------------------------------------------------------------------

HaskLayerSet* hask_layer_set_new(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN | CORVA_THREAD_WORKER | CORVA_THREAD_UNNAMED);
  HaskLayerSet* set = new (std::nothrow) HaskLayerSet();
  if (set) set->base_node = -1;
  return set;
}

void hask_layer_set_free(HaskLayerSet* set) {
  if (!set || is_none(set)) return;
  for (HaskLayerSource& s : set->sources) corva_audio_free(&s.audio);
  delete set;
}

void hask_layer_set_order(HaskLayerSet* set) {
  if (!set || is_none(set)) return;
  const int count = std::min(std::max(set->node_count, 0), kLayerNodes);
  set->node_count = count;
  int depth[kLayerNodes] = {};
  for (int i = 0; i < count; i++) {
    int d = 0;
    int at = i;
    while (node_in(set, set->nodes[at].parent) && d < kLayerNodes) {
      at = set->nodes[at].parent;
      d++;
    }
    if (d >= kLayerNodes) {
      set->nodes[i].parent = -1;
      d = 0;
    }
    depth[i] = d;
  }
  int next = 0;
  for (int d = kLayerNodes; d >= 0; d--)
    for (int i = 0; i < count; i++)
      if (depth[i] == d) set->order[next++] = i;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hand-off
// ---------------------------------------------------------------------------------------------

void hask_layer_mix_init(HaskLayerMix* mix) {
  mix->current.store(&g_none, std::memory_order_seq_cst);
  mix->retired.store(nullptr, std::memory_order_seq_cst);
  mix->retired_late.store(nullptr, std::memory_order_seq_cst);
}

void hask_layer_mix_publish(HaskLayerMix* mix, HaskLayerSet* set) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  hask_layer_set_free(mix->retired.exchange(nullptr, std::memory_order_acq_rel));
  hask_layer_set_free(mix->retired_late.exchange(nullptr, std::memory_order_acq_rel));
  hask_layer_set_free(mix->current.exchange(set ? set : &g_none, std::memory_order_acq_rel));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Render (audio thread)
// ---------------------------------------------------------------------------------------------

void hask_layer_mix_render(HaskLayerMix* mix, float* left, float* right, int frames, double stream_rate,
                           double position, double clip_rate, float player_gain) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO | CORVA_THREAD_MAIN);
  HaskLayerSet* set = mix->current.exchange(nullptr, std::memory_order_acq_rel);
  if (!set) return;  // another render holds it
  if (frames > 0 && stream_rate > 0.0 && clip_rate > 0.0 && set->node_count > 0 && left && right) {
    const int count = std::min(set->node_count, kLayerNodes);
    const bool own = player_gain > 0.0f && node_plays(set, set->base_node);
    const float unity = own ? 1.0f / player_gain : 0.0f;
    for (int done = 0; done < frames;) {
      const int n = std::min(frames - done, kLayerSubBlock);
      const double t0 = position / clip_rate - static_cast<double>(frames - done) / stream_rate;
      float* l = left + done;
      float* r = right + done;
      for (int i = 0; i < count; i++) {
        std::memset(set->bus[i][0], 0, sizeof(float) * n);
        std::memset(set->bus[i][1], 0, sizeof(float) * n);
      }
      if (own) {
        float* bl = set->bus[set->base_node][0];
        float* br = set->bus[set->base_node][1];
        for (int k = 0; k < n; k++) {
          bl[k] = l[k] * unity;
          br[k] = r[k] * unity;
        }
      }
      for (int s = 0; s < std::min(set->source_count, kLayerSources); s++) {
        const HaskLayerSource* src = &set->sources[s];
        if (!src->audio.samples || src->audio.frames <= 1 || src->audio.channels < 1 || !(src->audio.rate > 0.0))
          continue;
        if (!node_plays(set, src->node)) continue;
        add_source(src, set->bus[src->node][0], set->bus[src->node][1], n, t0, stream_rate);
      }
      std::memset(l, 0, sizeof(float) * n);
      std::memset(r, 0, sizeof(float) * n);
      for (int o = 0; o < count; o++) {
        const int i = set->order[o];
        if (!node_in(set, i)) continue;
        HaskLayerNode* node = &set->nodes[i];
        float* bl = set->bus[i][0];
        float* br = set->bus[i][1];
        if (node->folder[0] && corva_fx_load(node->bus.bypass) == 0) process_node(node, bl, br, n, stream_rate);
        float* ol = l;
        float* orr = r;
        if (node_in(set, node->parent)) {
          ol = set->bus[node->parent][0];
          orr = set->bus[node->parent][1];
        }
        for (int k = 0; k < n; k++) {
          ol[k] += bl[k];
          orr[k] += br[k];
        }
      }
      done += n;
    }
    for (int k = 0; k < frames; k++) {
      left[k] *= player_gain;
      right[k] *= player_gain;
    }
  }
  // A set published meanwhile took the slot: this one waits in a retired slot for the main thread.
  // Only compare-and-swap from empty, so a set retired earlier and not yet freed is never lost.
  HaskLayerSet* empty = nullptr;
  if (mix->current.compare_exchange_strong(empty, set, std::memory_order_acq_rel, std::memory_order_relaxed))
    return;
  empty = nullptr;
  if (mix->retired.compare_exchange_strong(empty, set, std::memory_order_acq_rel, std::memory_order_relaxed))
    return;
  empty = nullptr;
  mix->retired_late.compare_exchange_strong(empty, set, std::memory_order_acq_rel, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bus values
// ---------------------------------------------------------------------------------------------

void hask_bus_store(HaskBus* to, const HaskBus& from) {
  corva_fx_store(to->gain_db, from.gain_db);
  corva_fx_store(to->pan, from.pan);
  corva_fx_store(to->low_db, from.low_db);
  corva_fx_store(to->high_db, from.high_db);
  corva_fx_store(to->heat, from.heat);
  corva_fx_store(to->tone, from.tone);
  corva_fx_store(to->bypass, from.bypass);
}

HaskBus hask_bus_read(const HaskBus& from) {
  HaskBus b;
  b.gain_db = corva_fx_load(from.gain_db);
  b.pan = corva_fx_load(from.pan);
  b.low_db = corva_fx_load(from.low_db);
  b.high_db = corva_fx_load(from.high_db);
  b.heat = corva_fx_load(from.heat);
  b.tone = corva_fx_load(from.tone);
  b.bypass = corva_fx_load(from.bypass);
  return b;
}
