// corva_rig_model: the rig document — reset, first fill for a new device, deep copy, growing the
// strips to a stream's inputs, repair of every field into its range, the per-application scene
// choices, and the pair and row rules the mixer and the INPUTS panel share. Any thread; a document
// is used by one thread at a time. The document owns its extras texts and nothing else.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_json.h"
#include "corva_rig_model.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Scene glyphs
// [SECTION] Helpers
// [SECTION] Life of a document
// [SECTION] Repair
// [SECTION] Scene choices
// [SECTION] Pairs and rows
// [SECTION] Application scene slots
// [SECTION] Reset

// ---------------------------------------------------------------------------------------------
// [SECTION] Scene glyphs
// ---------------------------------------------------------------------------------------------

const char* const CORVA_RIG_SCENE_GLYPHS[kCorvaRigGlyphs] = {
    "\u2657", "\u2766", "\u2668", "\u262F", "\u26FA", "\u2664", "\u262E",
    "\u238B", "\u2F5E", "\u2604", "\u2684", "\u2660", "\u1B6A",
};
const char* const CORVA_RIG_SCENE_GLYPH_DEFAULT[kCorvaRigScenes] = {
    "\u2657", "\u2766", "\u2668", "\u262F",  // the table's first four
};

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

constexpr int32_t kVersionWritten = 1;
constexpr char kAsioSlug[] = "asio";
constexpr int kTextScratchBytes = 256;  // above every text field's capacity

template <typename T>
T clamp_to(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

void free_text(char*& p) {
  free(p);
  p = nullptr;
}

void free_strip_extras(CorvaRigStrip* strip) { free_text(strip->extras); }

void free_scene_extras(CorvaRigScene* scene) {
  for (CorvaRigStrip& strip : scene->strips) free_strip_extras(&strip);
  free_text(scene->extras);
  free_text(scene->extra_channels);
}


bool is_asio(const CorvaRigDoc* doc) { return strcmp(doc->api, kAsioSlug) == 0; }

// A fresh rig plays the first two inputs as one stereo pair and mutes the rest; ASIO inputs stay
// separate mono channels.
void default_strip(CorvaRigStrip* strip, int index, int inputs, bool asio) {
  free_strip_extras(strip);
  memset(strip, 0, sizeof *strip);
  strip->gain = 1.0f;
  strip->pan = 0.0f;
  strip->muted = index >= 2;
  strip->link = inputs >= 2 && !asio && index == 0;
  corva_rig_uuid_v4(strip->id);
}

// A heap duplicate of an owned text; false only when memory ran out (a null text stays null).
bool dup_text(char** dst, const char* src) {
  *dst = nullptr;
  if (!src) return true;
  *dst = strdup(src);
  return *dst != nullptr;
}

// Terminates a field that has no zero within its capacity and passes it through the bounded UTF-8
// copy; true when either changed it.
bool repair_text(char* field, int capacity) {
  bool changed = false;
  if (!memchr(field, '\0', (size_t)capacity)) {
    field[capacity - 1] = '\0';
    changed = true;
  }
  char scratch[kTextScratchBytes];
  corva_rig_utf8_copy(scratch, capacity, field);
  if (strcmp(scratch, field) != 0) {
    memcpy(field, scratch, strlen(scratch) + 1);
    changed = true;
  }
  return changed;
}

// The repaired id text, or a new UUID when it is empty.
bool repair_id(char* id, int capacity) {
  bool changed = repair_text(id, capacity);
  if (!id[0]) {
    corva_rig_uuid_v4(id);
    changed = true;
  }
  return changed;
}

// Length of text without its trailing variation selectors (U+FE0E, U+FE0F).
size_t without_variation_selectors(const char* text, size_t len) {
  while (len >= 3 && (uint8_t)text[len - 3] == 0xEF && (uint8_t)text[len - 2] == 0xB8 &&
         ((uint8_t)text[len - 1] == 0x8E || (uint8_t)text[len - 1] == 0x8F)) {
    len -= 3;
  }
  return len;
}

bool repair_glyph(CorvaRigScene* scene, int index) {
  const int capacity = (int)sizeof scene->glyph;
  bool changed = repair_text(scene->glyph, capacity);
  char* g = scene->glyph;
  size_t len = strlen(g);
  const size_t bare = without_variation_selectors(g, len);
  if (bare != len) {
    g[bare] = '\0';
    len = bare;
    changed = true;
  }
  if (len > 0) {
    int32_t cp = -1;
    const size_t first = (size_t)cj_utf8_next(g, len, &cp);
    if (first < len) {
      g[first] = '\0';
      changed = true;
    }
    if (cp < 0x20 || cp == 0xFE0E || cp == 0xFE0F) {
      g[0] = '\0';
      changed = true;
    }
  }
  if (!g[0]) {
    corva_rig_utf8_copy(g, capacity, CORVA_RIG_SCENE_GLYPH_DEFAULT[index]);
    changed = true;
  }
  return changed;
}

bool repair_gain(float* gain) {
  const float old = *gain;
  *gain = std::isfinite(old) ? clamp_to(old, 0.0f, kCorvaRigMaxGain) : 1.0f;
  return memcmp(&old, gain, sizeof old) != 0;
}

bool repair_time(double* t) {
  if (std::isfinite(*t)) return false;
  *t = 0.0;
  return true;
}

bool sanitize_app_scenes(CorvaRigDoc* doc) {
  bool changed = false;
  const int32_t count = clamp_to(doc->app_scene_count, 0, kCorvaRigAppScenes);
  changed |= count != doc->app_scene_count;
  doc->app_scene_count = count;
  for (int i = 0; i < count; i++) {
    CorvaRigAppScene* slot = &doc->app_scenes[i];
    changed |= repair_text(slot->app, (int)sizeof slot->app);
    if (slot->scene < 0 || slot->scene >= kCorvaRigScenes) {
      slot->scene = 0;
      changed = true;
    }
    changed |= repair_time(&slot->at);
  }
  // Fold slots of one application into its first, keeping the newer choice.
  for (int j = 0; j < doc->app_scene_count; j++) {
    CorvaRigAppScene* keep = &doc->app_scenes[j];
    for (int k = j + 1; k < doc->app_scene_count;) {
      const CorvaRigAppScene* dup = &doc->app_scenes[k];
      if (strcmp(keep->app, dup->app) != 0) {
        k++;
        continue;
      }
      if (dup->at > keep->at) {
        keep->scene = dup->scene;
        keep->at = dup->at;
      }
      memmove(&doc->app_scenes[k], &doc->app_scenes[k + 1],
              sizeof(CorvaRigAppScene) * (size_t)(doc->app_scene_count - k - 1));
      doc->app_scene_count--;
      memset(&doc->app_scenes[doc->app_scene_count], 0, sizeof(CorvaRigAppScene));
      changed = true;
    }
  }
  return changed;
}

bool sanitize_scene(CorvaRigScene* scene, int index) {
  bool changed = false;
  const int32_t count = clamp_to(scene->strip_count, 0, kCorvaRigStrips);
  changed |= count != scene->strip_count;
  scene->strip_count = count;
  changed |= repair_id(scene->id, (int)sizeof scene->id);
  changed |= repair_text(scene->name, (int)sizeof scene->name);
  changed |= repair_text(scene->author, (int)sizeof scene->author);
  changed |= repair_glyph(scene, index);
  changed |= repair_gain(&scene->masterGain);
  changed |= repair_time(&scene->updatedAt);
  for (int j = 0; j < count; j++) {
    CorvaRigStrip* strip = &scene->strips[j];
    changed |= repair_gain(&strip->gain);
    const float pan = strip->pan;
    strip->pan = std::isfinite(pan) ? clamp_to(pan, -1.0f, 1.0f) : 0.0f;
    changed |= memcmp(&pan, &strip->pan, sizeof pan) != 0;
    if ((j & 1) && strip->link) {
      strip->link = 0;
      changed = true;
    }
    changed |= repair_text(strip->label, (int)sizeof strip->label);
    changed |= repair_id(strip->id, (int)sizeof strip->id);
  }
  return changed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Life of a document
// ---------------------------------------------------------------------------------------------

CorvaRigDoc* corva_rig_doc_new(void) {
  CorvaRigDoc* doc = (CorvaRigDoc*)calloc(1, sizeof(CorvaRigDoc));
  if (doc) corva_rig_doc_reset(doc);
  return doc;
}

void corva_rig_doc_free(CorvaRigDoc* doc) {
  if (!doc) return;
  corva_rig_doc_free_extras(doc);
  free(doc);
}

void corva_rig_doc_free_extras(CorvaRigDoc* doc) {
  if (!doc) return;
  for (CorvaRigScene& scene : doc->scenes) free_scene_extras(&scene);
  free_text(doc->extras);
  free_text(doc->device_extras);
  free_text(doc->extra_scenes);
}

void corva_rig_doc_init(CorvaRigDoc* doc, const char* key, const char* api, const char* device_name, int inputs,
                        const char (*channel_names)[64], double updated_at, const char* author) {
  if (!doc) return;
  corva_rig_doc_reset(doc);
  corva_rig_utf8_copy(doc->key, sizeof doc->key, key);
  corva_rig_utf8_copy(doc->api, sizeof doc->api, api);
  corva_rig_utf8_copy(doc->name, sizeof doc->name, device_name);
  doc->channels = clamp_to(inputs, 1, kCorvaRigStrips);
  if (channel_names) {
    for (int c = 0; c < doc->channels; c++) {
      memcpy(doc->channelNames[c], channel_names[c], sizeof doc->channelNames[c]);
      doc->channelNames[c][sizeof doc->channelNames[c] - 1] = '\0';  // a full cell stays a text
    }
  }
  doc->activeScene = 0;
  const bool asio = is_asio(doc);
  for (int i = 0; i < kCorvaRigScenes; i++) {
    CorvaRigScene* scene = &doc->scenes[i];
    corva_rig_uuid_v4(scene->id);
    scene->fresh = i != 0;
    scene->updatedAt = std::isfinite(updated_at) ? updated_at : 0.0;
    corva_rig_utf8_copy(scene->author, sizeof scene->author, author);
    scene->strip_count = doc->channels;
    for (int j = 0; j < doc->channels; j++) default_strip(&scene->strips[j], j, doc->channels, asio);
  }
}

bool corva_rig_doc_copy(CorvaRigDoc* dst, const CorvaRigDoc* src) {
  if (!dst) return false;
  if (!src || dst == src) return true;
  corva_rig_doc_free_extras(dst);
  memcpy(dst, src, sizeof *dst);
  bool ok = dup_text(&dst->extras, src->extras);
  ok = dup_text(&dst->device_extras, src->device_extras) && ok;
  ok = dup_text(&dst->extra_scenes, src->extra_scenes) && ok;
  for (int i = 0; i < kCorvaRigScenes; i++) {
    CorvaRigScene* d = &dst->scenes[i];
    const CorvaRigScene* s = &src->scenes[i];
    ok = dup_text(&d->extras, s->extras) && ok;
    ok = dup_text(&d->extra_channels, s->extra_channels) && ok;
    for (int j = 0; j < kCorvaRigStrips; j++) ok = dup_text(&d->strips[j].extras, s->strips[j].extras) && ok;
  }
  if (!ok) corva_rig_doc_free_extras(dst);
  return ok;
}

bool corva_rig_doc_ensure_strips(CorvaRigDoc* doc, int inputs) {
  if (!doc) return false;
  const int n = clamp_to(inputs, 0, kCorvaRigStrips);
  const bool asio = is_asio(doc);
  bool grew = false;
  for (CorvaRigScene& scene : doc->scenes) {
    const int have = clamp_to(scene.strip_count, 0, kCorvaRigStrips);
    if (have >= n) continue;
    for (int j = have; j < n; j++) default_strip(&scene.strips[j], j, n, asio);
    scene.strip_count = n;
    grew = true;
  }
  return grew;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Repair
// ---------------------------------------------------------------------------------------------

bool corva_rig_doc_sanitize(CorvaRigDoc* doc) {
  if (!doc) return false;
  bool changed = false;
  if (doc->version <= 0) {
    doc->version = kVersionWritten;
    changed = true;
  }
  const uint8_t read_only = doc->version >= 2;
  changed |= read_only != doc->read_only;
  doc->read_only = read_only;
  if (doc->rev < 0) {
    doc->rev = 0;
    changed = true;
  }
  changed |= repair_text(doc->key, (int)sizeof doc->key);
  changed |= repair_text(doc->api, (int)sizeof doc->api);
  changed |= repair_text(doc->name, (int)sizeof doc->name);
  for (auto& cell : doc->channelNames) changed |= repair_text(cell, (int)sizeof cell);
  if (doc->activeScene < 0 || doc->activeScene >= kCorvaRigScenes) {
    doc->activeScene = 0;
    changed = true;
  }
  changed |= sanitize_app_scenes(doc);
  for (int i = 0; i < kCorvaRigScenes; i++) changed |= sanitize_scene(&doc->scenes[i], i);
  if (doc->channels > kCorvaRigStrips) {
    doc->channels = kCorvaRigStrips;
    changed = true;
  } else if (doc->channels < 1) {
    int largest = 0;
    for (const CorvaRigScene& scene : doc->scenes) largest = scene.strip_count > largest ? scene.strip_count : largest;
    doc->channels = largest < 2 ? 1 : largest;
    changed = true;
  }
  CorvaRigWriter* w = &doc->writer;
  changed |= repair_text(w->app, (int)sizeof w->app);
  changed |= repair_text(w->platform, (int)sizeof w->platform);
  changed |= repair_text(w->version, (int)sizeof w->version);
  changed |= repair_text(w->instance, (int)sizeof w->instance);
  changed |= repair_time(&w->at);
  return changed;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scene choices
// ---------------------------------------------------------------------------------------------

int corva_rig_doc_scene_for(const CorvaRigDoc* doc, const char* app) {
  if (!doc) return 0;
  char name[sizeof doc->app_scenes[0].app];
  corva_rig_utf8_copy(name, sizeof name, app);
  const int slot = corva_rig_app_slot(doc, name);
  const int scene = slot >= 0 ? doc->app_scenes[slot].scene : doc->activeScene;
  return clamp_to(scene, 0, kCorvaRigScenes - 1);
}

void corva_rig_doc_pick_scene(CorvaRigDoc* doc, const char* app, int scene, double time) {
  if (!doc) return;
  scene = clamp_to(scene, 0, kCorvaRigScenes - 1);
  char name[sizeof doc->app_scenes[0].app];
  corva_rig_utf8_copy(name, sizeof name, app);
  if (name[0]) {
    const int found = corva_rig_app_slot(doc, name);
    CorvaRigAppScene* slot = found >= 0 ? &doc->app_scenes[found] : corva_rig_app_take_slot(doc);
    if (found < 0) memcpy(slot->app, name, sizeof name);
    slot->scene = scene;
    slot->at = std::isfinite(time) ? time : 0.0;
  }
  doc->activeScene = scene;
}

void corva_rig_scene_copy_values(CorvaRigScene* dst, const CorvaRigScene* src) {
  if (!dst || !src || dst == src) return;
  const int n = clamp_to(src->strip_count, 0, kCorvaRigStrips);
  for (int i = 0; i < n; i++) {
    CorvaRigStrip* d = &dst->strips[i];
    if (i >= dst->strip_count) {
      free_strip_extras(d);
      memset(d, 0, sizeof *d);
      corva_rig_uuid_v4(d->id);
    }
    d->gain = src->strips[i].gain;
    d->pan = src->strips[i].pan;
    d->muted = src->strips[i].muted;
    d->link = src->strips[i].link;
  }
  if (dst->strip_count < n) dst->strip_count = n;
  dst->masterGain = src->masterGain;
  dst->fresh = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pairs and rows
// ---------------------------------------------------------------------------------------------

bool corva_rig_is_partner(const CorvaRigScene* scene, int index, int inputs) {
  if (!scene) return false;
  return (index & 1) && index > 0 && index < inputs && index < kCorvaRigStrips && scene->strip_count >= index &&
         scene->strips[index - 1].link;
}

int corva_rig_pair_head(const CorvaRigScene* scene, int index, int inputs) {
  return corva_rig_is_partner(scene, index, inputs) ? index - 1 : index;
}

int corva_rig_live_count(const CorvaRigScene* scene, int inputs) {
  if (!scene || inputs <= 0) return 0;
  const int limit = inputs < kCorvaRigStrips ? inputs : kCorvaRigStrips;
  int live = 0;
  for (int j = 0; j < scene->strip_count && j < limit; j++) {
    const CorvaRigStrip* strip = &scene->strips[j];
    if ((j & 1) && scene->strips[j - 1].link) continue;  // sounds with its head
    if (strip->muted || !(strip->gain > 0.0f)) continue;
    live += (!(j & 1) && strip->link && j + 1 < limit) ? 2 : 1;
  }
  return live;
}

int corva_rig_rows(const CorvaRigScene* scene, int inputs, int* out_indices) {
  if (!scene) return 0;
  const int limit = inputs < kCorvaRigStrips ? inputs : kCorvaRigStrips;
  int rows = 0;
  for (int j = 0; j < limit; j++) {
    if ((j & 1) && j <= scene->strip_count && scene->strips[j - 1].link) continue;
    if (out_indices) out_indices[rows] = j;
    rows++;
  }
  return rows;
}

int corva_rig_glyph_index(const char* text) {
  if (!text) return -1;
  const size_t len = without_variation_selectors(text, strlen(text));
  for (int i = 0; i < kCorvaRigGlyphs; i++) {
    const char* g = CORVA_RIG_SCENE_GLYPHS[i];
    if (strlen(g) == len && memcmp(g, text, len) == 0) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Application scene slots
// ---------------------------------------------------------------------------------------------

int corva_rig_app_slot(const CorvaRigDoc* doc, const char* app) {
  if (!doc || !app) return -1;
  const int count = clamp_to(doc->app_scene_count, 0, kCorvaRigAppScenes);
  for (int i = 0; i < count; i++) {
    if (strncmp(doc->app_scenes[i].app, app, sizeof doc->app_scenes[i].app) == 0) return i;
  }
  return -1;
}

int corva_rig_app_oldest(const CorvaRigDoc* doc) {
  if (!doc) return 0;
  const int count = clamp_to(doc->app_scene_count, 0, kCorvaRigAppScenes);
  int oldest = 0;
  for (int i = 1; i < count; i++) {
    if (doc->app_scenes[i].at < doc->app_scenes[oldest].at) oldest = i;
  }
  return oldest;
}

CorvaRigAppScene* corva_rig_app_take_slot(CorvaRigDoc* doc) {
  if (!doc) return nullptr;
  int count = clamp_to(doc->app_scene_count, 0, kCorvaRigAppScenes);
  if (count == kCorvaRigAppScenes) {
    const int oldest = corva_rig_app_oldest(doc);
    memmove(&doc->app_scenes[oldest], &doc->app_scenes[oldest + 1],
            sizeof(CorvaRigAppScene) * (size_t)(count - oldest - 1));
    count--;
  }
  CorvaRigAppScene* slot = &doc->app_scenes[count];
  memset(slot, 0, sizeof *slot);
  doc->app_scene_count = count + 1;
  return slot;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reset
// ---------------------------------------------------------------------------------------------

void corva_rig_scene_reset(CorvaRigScene* scene, int index) {
  if (!scene) return;
  free_scene_extras(scene);
  memset(scene, 0, sizeof *scene);
  scene->masterGain = 1.0f;
  snprintf(scene->name, sizeof scene->name, "scene %d", index + 1);
  corva_rig_utf8_copy(scene->glyph, sizeof scene->glyph,
                      CORVA_RIG_SCENE_GLYPH_DEFAULT[clamp_to(index, 0, kCorvaRigScenes - 1)]);
}

void corva_rig_doc_reset(CorvaRigDoc* doc) {
  if (!doc) return;
  corva_rig_doc_free_extras(doc);
  memset(doc, 0, sizeof *doc);
  doc->version = kVersionWritten;
  for (int i = 0; i < kCorvaRigScenes; i++) corva_rig_scene_reset(&doc->scenes[i], i);
}
