// corva_rig: the input rig's runtime, the one object an application holds to use the rig. It owns
// the rig store on the rigs folder, the audio thread's mixer and the document of the device bound at
// the moment; it is bound whenever the capture engine opens a stream and polled once per frame on
// the main thread, which drains the store's answers, paces saves, turns the mixer's peaks into
// meters, watches for a muted input being spoken into and publishes the mixer's targets. The edits
// (gains, pans, mutes, links, trim, scenes, glyphs) change the bound document in place. Everything
// here runs on the main thread; only the mixer it hands out runs on the audio thread.
#pragma once

#include <cstdint>

struct CorvaRigDoc;
struct CorvaRigMixer;

constexpr int kCorvaRigKeyBytes = 200;
constexpr int kCorvaRigApiBytes = 16;
constexpr int kCorvaRigNameBytes = 128;
constexpr int kCorvaRigMaxChannels = 64;  // input channels a stream may deliver
constexpr int kCorvaRigChannelNameBytes = 64;

// The input rig's binding to the device in use, filled by the capture engine on every stream
// opening. The rig reads it on the main thread once the engine reports a new binding.
struct CorvaRigDevice {
  char key[kCorvaRigKeyBytes];    // "<host API slug>:<device key>", empty when it does not fit
  char api[kCorvaRigApiBytes];    // host API slug: "alsa", "file"
  char name[kCorvaRigNameBytes];  // the device's own name
  int32_t inputs;                 // the stream's input channels, 1..64
  int32_t channels;               // the device's inputs (at least `inputs`), at most 64
  double rate;
  char channel_names[kCorvaRigMaxChannels][kCorvaRigChannelNameBytes];  // empty: none known
};

struct CorvaRigOptions {
  const char* app;      // null or empty: "app"
  const char* version;  // null: ""
  const char* folder;   // null or empty: the family's shared rigs folder
  void (*log)(void* user, const char* line);
  void* log_user;
  double (*clock)(void* user);  // the store's clock; null: its own monotonic clock
  void* clock_user;
};

constexpr int kCorvaRigEventDepth = 32;

enum : int32_t {
  kCorvaRigEvUsable = 1,       // a: created or replaced, b: early
  kCorvaRigEvScene = 2,        // a: scene, b: picked here, c: the mix changes
  kCorvaRigEvChanged = 3,      // text: the other application
  kCorvaRigEvSaveFailed = 4,   // text: the store's message
  kCorvaRigEvSaveAgain = 5,
  kCorvaRigEvSetAside = 6,     // text: where the damaged file went
  kCorvaRigEvReadOnly = 7,
  kCorvaRigEvMoreInputs = 8,   // a: the new input count
};

struct CorvaRigEvent {
  int32_t kind;
  int32_t a, b, c;
  char text[520];
};

struct CorvaRigMeters {
  int32_t count;
  float pos[kCorvaRigMaxChannels];
  float post_pos[kCorvaRigMaxChannels];
  float hold_pos[kCorvaRigMaxChannels];
  uint8_t clip[kCorvaRigMaxChannels];
  uint8_t bad[kCorvaRigMaxChannels];
  float bus_pos[2];
  float bus_hold_pos[2];
  uint8_t bus_clip;
  float peak;
  uint8_t waiting;
};

enum : int32_t { kCorvaRigUnbound = 0, kCorvaRigLoading = 1, kCorvaRigEditable = 2, kCorvaRigReadOnly = 3 };

struct CorvaRigStatus {
  int32_t state;
  uint8_t present;
  char key[kCorvaRigKeyBytes];
  char name[kCorvaRigNameBytes];
  char api[kCorvaRigApiBytes];
  int32_t inputs;
  int32_t channels;
  double rate;
  int32_t scene;
  int32_t live;
  uint8_t all_muted;
  int32_t hot;
  uint8_t busy;
  uint8_t no_rig;
  uint8_t fresh;
  uint8_t mismatch;
  uint8_t save_failed;
  char save_error[160];
  int64_t rev;
  char changed_by[48];
  double changed_at;
  uint8_t waiting;
};

struct CorvaRig;

CorvaRig* corva_rig_create(const CorvaRigOptions* options);
void corva_rig_destroy(CorvaRig* rig);
bool corva_rig_flush(CorvaRig* rig, int wait_ms);
CorvaRigMixer* corva_rig_mixer(CorvaRig* rig);
void corva_rig_bind(CorvaRig* rig, const CorvaRigDevice* device);
void corva_rig_unbind(CorvaRig* rig);
void corva_rig_set_present(CorvaRig* rig, bool present);
// `now`: the host's monotonic seconds; `wall`: seconds since 2001-01-01 UTC (0 or less: the clock).
void corva_rig_poll(CorvaRig* rig, double now, double wall);
CorvaRigDoc* corva_rig_doc(CorvaRig* rig);
void corva_rig_status(CorvaRig* rig, CorvaRigStatus* out);
const char* corva_rig_channel_name(CorvaRig* rig, int input);
void corva_rig_meters(CorvaRig* rig, CorvaRigMeters* out);
void corva_rig_clear_clip(CorvaRig* rig, int input);
bool corva_rig_pop_event(CorvaRig* rig, CorvaRigEvent* out);
int corva_rig_ansi_to_utf8(const char* source, char* out, int capacity);

// --- edits of the played scene (state editable only) ----------------------------------------------

void corva_rig_set_gain(CorvaRig* rig, int input, float gain);
void corva_rig_nudge_db(CorvaRig* rig, int input, float db);
void corva_rig_set_pan(CorvaRig* rig, int input, float pan);
void corva_rig_set_muted(CorvaRig* rig, int input, uint8_t muted);
void corva_rig_set_link(CorvaRig* rig, int input, uint8_t linked);
void corva_rig_set_trim(CorvaRig* rig, float trim);
void corva_rig_trim_nudge_db(CorvaRig* rig, float db);
void corva_rig_select_scene(CorvaRig* rig, int scene);
void corva_rig_copy_scene(CorvaRig* rig, int from, int to);
void corva_rig_set_scene_glyph(CorvaRig* rig, int scene, const char* text);
