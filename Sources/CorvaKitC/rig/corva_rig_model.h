// corva_rig_model: the rig document — one audio device's input rig: the device and its input
// channels, four scenes of input strips (level, pan, mute, stereo link, label), the scene each
// application of the family chose last, and who wrote it last — with the device keys, rig file
// names, identifiers and bounded UTF-8 copies the rig uses. A document is a plain value record with
// fixed-capacity texts; only the members kept verbatim from a file are owned heap texts. Any thread
// may hold a document; one document is used by one thread at a time.
#pragma once

#include <cstdint>

constexpr int kCorvaRigScenes = 4;
constexpr int kCorvaRigStrips = 64;
constexpr int kCorvaRigAppScenes = 16;
constexpr int kCorvaRigGlyphs = 13;
constexpr float kCorvaRigMaxGain = 3.9810717f;  // +12 dB

// The scene glyphs, UTF-8, in table order; the first four are the default glyphs of scenes 1..4.
extern const char* const CORVA_RIG_SCENE_GLYPHS[kCorvaRigGlyphs];
extern const char* const CORVA_RIG_SCENE_GLYPH_DEFAULT[kCorvaRigScenes];

struct CorvaRigStrip {
  float gain;     // linear, 0..kCorvaRigMaxGain
  float pan;      // -1 left .. +1 right; on the head of a linked pair its balance
  uint8_t muted;
  uint8_t link;   // on an even strip: this strip and the next are a stereo pair
  char label[64];  // the user's name for the input; empty: the driver's name
  char id[37];     // UUID
  char* extras;    // unrecognised members of the channel entry, kept verbatim (owned)
};

struct CorvaRigScene {
  char id[37];
  char name[64];
  char glyph[8];
  uint8_t fresh;  // still untouched defaults
  float masterGain;
  double updatedAt;
  char author[48];
  int32_t strip_count;  // 0..64 (-1 inside the decoder: to be replaced with defaults)
  CorvaRigStrip strips[kCorvaRigStrips];
  char* extras;          // unrecognised members of the scene (owned)
  char* extra_channels;  // channel entries that are not usable inputs (owned)
};

struct CorvaRigAppScene {
  char app[48];  // empty in a free slot
  int32_t scene;
  double at;
};

struct CorvaRigWriter {
  char app[48];
  char platform[16];
  char version[24];
  char instance[17];
  double at;
};

struct CorvaRigDoc {
  int32_t version;     // 1 is written
  uint8_t read_only;   // version >= 2: never saved over
  char key[200];
  char api[16];
  char name[128];
  int32_t channels;    // 1..64
  char channelNames[kCorvaRigStrips][64];
  int32_t activeScene;  // 0..3
  int32_t app_scene_count;
  CorvaRigAppScene app_scenes[kCorvaRigAppScenes];
  CorvaRigScene scenes[kCorvaRigScenes];
  int64_t rev;
  CorvaRigWriter writer;
  char* extras;          // unrecognised top-level members (owned)
  char* device_extras;   // unrecognised members of the device object (owned)
  char* extra_scenes;    // scene entries past the fourth (owned)
};

// --- document ------------------------------------------------------------------------------------

CorvaRigDoc* corva_rig_doc_new(void);
// The reset state: extras freed, everything zero, version 1; each scene with trim 1, "scene N" and
// its default glyph (index clamped to 0..3).
void corva_rig_doc_reset(CorvaRigDoc* doc);
void corva_rig_scene_reset(CorvaRigScene* scene, int index);
void corva_rig_doc_free(CorvaRigDoc* doc);
void corva_rig_doc_free_extras(CorvaRigDoc* doc);
void corva_rig_doc_init(CorvaRigDoc* doc, const char* key, const char* api, const char* device_name, int inputs,
                        const char (*channel_names)[64], double updated_at, const char* author);
bool corva_rig_doc_copy(CorvaRigDoc* dst, const CorvaRigDoc* src);
bool corva_rig_doc_ensure_strips(CorvaRigDoc* doc, int inputs);
bool corva_rig_doc_sanitize(CorvaRigDoc* doc);
int corva_rig_doc_scene_for(const CorvaRigDoc* doc, const char* app);
void corva_rig_doc_pick_scene(CorvaRigDoc* doc, const char* app, int scene, double time);
void corva_rig_scene_copy_values(CorvaRigScene* dst, const CorvaRigScene* src);
bool corva_rig_is_partner(const CorvaRigScene* scene, int index, int inputs);
int corva_rig_pair_head(const CorvaRigScene* scene, int index, int inputs);
int corva_rig_live_count(const CorvaRigScene* scene, int inputs);
int corva_rig_rows(const CorvaRigScene* scene, int inputs, int* out_indices);
int corva_rig_glyph_index(const char* text);
// Application scene slots: the slot of an application's name (compared within the slot's
// capacity), or -1; the first of the oldest choices among the used slots (0 when none); a zeroed
// slot at the end, the oldest choice giving way when all 16 are used.
int corva_rig_app_slot(const CorvaRigDoc* doc, const char* app);
int corva_rig_app_oldest(const CorvaRigDoc* doc);
CorvaRigAppScene* corva_rig_app_take_slot(CorvaRigDoc* doc);

// --- keys, names, identifiers --------------------------------------------------------------------

int corva_rig_api_slug(int api_id, char* out, int capacity);
int corva_rig_device_key(const char* slug, const char* device_name, char* out, int capacity);
int corva_rig_utf8_copy(char* out, int capacity, const char* text);
uint32_t corva_rig_key_tag(const char* key);
int corva_rig_key_file_name(const char* key, char* out, int capacity);
void corva_rig_uuid_v4(char* out37);
void corva_rig_seed_random(uint64_t seed);
void corva_rig_instance_id(char* out17);
int corva_rig_ascii(const char* text, char* out, int capacity);
