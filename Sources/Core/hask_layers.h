// hask_layers: layer links (a take recorded over another file is a layer on that base) kept in
// layers.ref in the library's write folder, followed through moves and gathered into groups with
// their time offsets; each session folder's bus.json (its mix settings inside a stack); and the
// layer mix, which plays a built stack of layers through per-session buses in place of the library
// player's block. Main thread, except hask_bus_load (also the layer-stack worker) and
// hask_layer_mix_render (the audio thread). HaskLayers owns its links; a HaskLayerSet its audio.
#pragma once

#include <atomic>
#include <cstdint>

#include "corva_audio.h"
#include "corva_voice.h"

constexpr int kLayerLinksMax = 4096;
constexpr int kLayerPathBytes = 1024;
constexpr int kLayerGroupMax = 9;  // the file itself and 8 others

struct HaskLayerLink {
  char layer[kLayerPathBytes];
  char base[kLayerPathBytes];
  int64_t offset;  // frames of the base file at which the layer starts
  double rate;     // the base file's sample rate
};

struct HaskLayers {
  HaskLayerLink* links;  // kLayerLinksMax entries, allocated at the first link
  int32_t count;
  char folder[kLayerPathBytes];  // the library's write folder
};

struct HaskLayerMember {
  char path[kLayerPathBytes];
  double offset;  // seconds relative to the file the group was built around
};

struct HaskBus {
  float gain_db;  // -24..12
  float pan;      // -1..1
  float low_db;   // -12..12
  float high_db;  // -12..12
  float heat;     // 0..1
  float tone;     // -1..1
  int32_t bypass;
};

// A node's bus values cross from the main thread (a fader moved while the stack plays) to the
// audio thread field by field: each field is stored and loaded whole, never torn.
void hask_bus_store(HaskBus* to, const HaskBus& from);
HaskBus hask_bus_read(const HaskBus& from);

// Drops the links, stores the folder and reads "<folder>/layers.ref".
void hask_layers_load(HaskLayers* layers, const char* folder);
// Appends a link line (and the link). -1 without a folder, for an empty path, a rate of 0 or
// less, a path holding "|" or a line break (the file could not hold it), a file that can't be
// opened, or when 4,096 links are held (the line is written all the same).
int hask_layers_add(HaskLayers* layers, const char* layer_path, const char* base_path, int64_t offset, double rate);
// Moves every link path equal to old_path or inside it; returns the number of paths changed.
int hask_layers_moved(HaskLayers* layers, const char* old_path, const char* new_path);
// The files layered around file_path (at most 8 and capacity) with their offsets in seconds.
int hask_layers_group(const HaskLayers* layers, const char* file_path, HaskLayerMember* out, int capacity);
void hask_layers_free(HaskLayers* layers);

int hask_bus_load(const char* folder, HaskBus* bus);
int hask_bus_save(const char* folder, const HaskBus* bus);
void hask_bus_default(HaskBus* bus);
bool hask_bus_is_unity(const HaskBus* bus);

// ---------------------------------------------------------------------------------------------
// Layer mix (hask_layer_mix.cpp)
// ---------------------------------------------------------------------------------------------

constexpr int kLayerSources = 8;      // decoded layers a set plays
constexpr int kLayerNodes = 9;        // buses a set holds
constexpr int kLayerSubBlock = 1024;  // frames one pass over the buses covers
constexpr int kLayerBins = 80;        // peak bins of a layer's outline

struct HaskLayerSource {
  CorvaAudio audio;  // the decoded file (owned by the set)
  double start;      // seconds on the player's time line
  int32_t node;      // the bus it plays through; out of range = not played
  float bins[kLayerBins];
};

struct HaskLayerNode {
  char folder[kLayerPathBytes];  // the session folder or file; empty when the slot holds no node
  int32_t parent;                // the node it sums into; -1 or out of range = the output
  HaskBus bus;
  CorvaVoice voice;
  float low[5], high[5];              // shelf coefficients b0 b1 b2 a1 a2, normalised by a0
  float low_state[4], high_state[4];  // left s1 s2, right s1 s2
  double rate;                        // the stream rate the node was prepared for; 0 = not yet
  float low_gain, high_gain;          // gains the coefficients were made for; kLayerNoGain = none
};

struct HaskLayerSet {
  int32_t source_count;
  HaskLayerSource sources[kLayerSources];
  int32_t node_count;
  HaskLayerNode nodes[kLayerNodes];
  int32_t base_node;  // the node that receives the player's own sound; -1 = none
  int32_t order[kLayerNodes];  // node indexes, deepest first (hask_layer_set_order)
  float bus[kLayerNodes][2][kLayerSubBlock];  // one sub-block per node: left, then right
};

// The hand-off between the main thread and the audio thread. The slots change only by exchange
// and compare-and-swap. `current` holds the set the audio thread plays (the empty set when none;
// null only while a render holds it); `retired` a set a render put back after a newer one was
// published, waiting for the main thread to free it. A render still running when a publish emptied
// the retired slots can land after it, and so can the next render, before the following publish
// empties them again: two slots always have room, so no set is ever dropped.
struct HaskLayerMix {
  std::atomic<HaskLayerSet*> current;
  std::atomic<HaskLayerSet*> retired;
  std::atomic<HaskLayerSet*> retired_late;
};

constexpr float kLayerNoGain = 1e9f;

// A zeroed set on the heap (base node -1), or null when memory is short. Any thread but audio.
HaskLayerSet* hask_layer_set_new(void);
// Frees each source's audio and the set; null and the empty set are ignored.
void hask_layer_set_free(HaskLayerSet* set);
// Depth of every node's parent chain; a chain that loops or runs deeper than the node count makes
// the node a top node (parent -1). The order lists the deepest nodes first, each depth in node
// order, so children always mix before their parents.
void hask_layer_set_order(HaskLayerSet* set);

// current = the empty set, retired = null.
void hask_layer_mix_init(HaskLayerMix* mix);
// Main thread: frees the retired set, then puts `set` (the empty set for null) in place of the
// current one and frees that. A set the audio thread holds is in neither slot, so it is never freed
// here; when that render ends it finds its slot taken and retires the set instead.
void hask_layer_mix_publish(HaskLayerMix* mix, HaskLayerSet* set);
// Audio thread: replaces the player's block by the player's own sound and the layers mixed through
// their buses. position = the player's position in clip frames after this block. No lock, no
// allocation, no call out; the block stays as it is when another render holds the set, for bad
// sizes or rates, and when the set has no nodes.
void hask_layer_mix_render(HaskLayerMix* mix, float* left, float* right, int frames, double stream_rate,
                           double position, double clip_rate, float player_gain);
