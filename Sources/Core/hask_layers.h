// hask_layers: layer links (a take recorded over another file is a layer on that base) kept in
// layers.ref in the library's write folder, followed through moves and gathered into groups with
// their time offsets; and each session folder's bus.json (its mix settings inside a stack). Main
// thread, except hask_bus_load, which the layer-stack worker also calls. HaskLayers owns its links.
#pragma once

#include <cstdint>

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
