// corva_rig_edit: the edits of the bound device's rig — a strip's gain, pan, mute and link, the
// played scene's trim, the choice of scene, copying a scene and a scene's glyph. Each edit changes
// the current document in place, marks what changed so the save and the merge of other
// applications' edits know it, stamps the scene and publishes the new mix at once; the runtime's
// poll saves later. Main thread only; only an editable document is ever changed.
#include <cmath>
#include <cstring>

#include "corva_json.h"
#include "corva_rig.h"
#include "corva_rig_internal.h"

namespace {

constexpr uint8_t kSceneCopied = kCorvaRigDirtySceneValues | kCorvaRigDirtyFresh;  // 0x88

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The document when the rig is bound and editable, else null.
CorvaRigDoc* editable(CorvaRig* rig) {
  if (!rig || !rig->bound || rig->state != kCorvaRigEditable) return nullptr;
  CorvaRigDoc* doc = rig->current.doc;
  return doc && !doc->read_only ? doc : nullptr;
}

int played(const CorvaRig* rig) { return clamp_int(rig->scene, 0, kCorvaRigScenes - 1); }

// The strip that carries an input: the head of its linked pair. -1 when there is none.
int strip_for(const CorvaRig* rig, const CorvaRigDoc* doc, int input) {
  const CorvaRigScene* scene = &doc->scenes[played(rig)];
  if (input < 0 || input >= kCorvaRigStrips || input >= scene->strip_count) return -1;
  return corva_rig_pair_head(scene, input, corva_rig_inputs(rig));
}

void note_edit(CorvaRig* rig) {
  CorvaRigSlot* slot = &rig->current;
  if (!slot->dirty.anything) slot->first_edit = rig->now;
  slot->last_edit = rig->now;
  slot->dirty.anything = 1;
}

void stamp_scene(CorvaRig* rig, CorvaRigScene* scene) {
  scene->updatedAt = corva_rig_apple_of(rig);
  corva_rig_utf8_copy(scene->author, sizeof scene->author, rig->app);
}

void mark_scene(CorvaRig* rig, int s, uint8_t bits, bool clear_fresh) {
  CorvaRigScene* scene = &rig->current.doc->scenes[s];
  rig->current.dirty.scene[s] |= bits;
  if (clear_fresh && scene->fresh) {
    scene->fresh = 0;
    rig->current.dirty.scene[s] |= kCorvaRigDirtyFresh;
  }
  stamp_scene(rig, scene);
  note_edit(rig);
}

void mark_strip(CorvaRig* rig, int s, int strip, uint8_t bit) {
  rig->current.dirty.strip[s][strip] |= bit;
  mark_scene(rig, s, 0, true);
}

enum class Field { kGain, kPan, kMuted };

// One strip value of the played scene; gains and pans are limited, a NaN is refused.
void set_strip_value(CorvaRig* rig, int input, Field field, float value) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc) return;
  if (field != Field::kMuted && std::isnan(value)) return;
  const int j = strip_for(rig, doc, input);
  if (j < 0) return;
  const int s = played(rig);
  CorvaRigStrip* strip = &doc->scenes[s].strips[j];
  uint8_t bit = 0;
  switch (field) {
    case Field::kGain: {
      const float gain = std::fmin(std::fmax(value, 0.0f), kCorvaRigMaxGain);
      if (strip->gain == gain) return;
      strip->gain = gain;
      bit = kCorvaRigDirtyGain;
      break;
    }
    case Field::kPan: {
      const float pan = std::fmin(std::fmax(value, -1.0f), 1.0f);
      if (strip->pan == pan) return;
      strip->pan = pan;
      bit = kCorvaRigDirtyPan;
      break;
    }
    case Field::kMuted: {
      const uint8_t muted = (uint8_t)value;
      if (strip->muted == muted) return;
      strip->muted = muted;
      bit = kCorvaRigDirtyMuted;
      break;
    }
  }
  mark_strip(rig, s, j, bit);
  corva_rig_publish(rig, 0.0f);
}

}  // namespace

void corva_rig_set_gain(CorvaRig* rig, int input, float gain) { set_strip_value(rig, input, Field::kGain, gain); }

void corva_rig_nudge_db(CorvaRig* rig, int input, float db) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc) return;
  const int j = strip_for(rig, doc, input);
  if (j < 0) return;
  corva_rig_set_gain(rig, input, corva_rig_gain_nudge_db(doc->scenes[played(rig)].strips[j].gain, db));
}

void corva_rig_set_pan(CorvaRig* rig, int input, float pan) { set_strip_value(rig, input, Field::kPan, pan); }

void corva_rig_set_muted(CorvaRig* rig, int input, uint8_t muted) {
  set_strip_value(rig, input, Field::kMuted, (float)muted);
}

void corva_rig_set_link(CorvaRig* rig, int input, uint8_t linked) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc) return;
  const int s = played(rig);
  CorvaRigScene* scene = &doc->scenes[s];
  if (input < 0 || (input & 1) || input + 1 >= corva_rig_inputs(rig) || input + 1 >= scene->strip_count) return;
  CorvaRigStrip* strip = &scene->strips[input];
  if (strip->link == linked) return;
  strip->link = linked;
  mark_strip(rig, s, input, kCorvaRigDirtyLink);
  corva_rig_publish(rig, 0.0f);
}

void corva_rig_set_trim(CorvaRig* rig, float trim) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc || std::isnan(trim)) return;
  const int s = played(rig);
  const float value = std::fmin(std::fmax(trim, 0.0f), kCorvaRigMaxGain);
  if (doc->scenes[s].masterGain == value) return;
  doc->scenes[s].masterGain = value;
  mark_scene(rig, s, kCorvaRigDirtyMasterGain, true);
  corva_rig_publish(rig, 0.0f);
}

void corva_rig_trim_nudge_db(CorvaRig* rig, float db) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc) return;
  corva_rig_set_trim(rig, corva_rig_gain_nudge_db(doc->scenes[played(rig)].masterGain, db));
}

void corva_rig_select_scene(CorvaRig* rig, int scene) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc || scene < 0 || scene >= kCorvaRigScenes || scene == rig->scene) return;
  CorvaRigTargets before;
  corva_rig_played_targets(rig, &before);
  CorvaRigScene* chosen = &doc->scenes[scene];
  if (chosen->fresh) {  // never edited: it starts as a copy of what plays now
    corva_rig_scene_copy_values(chosen, &doc->scenes[played(rig)]);
    rig->current.dirty.scene[scene] |= kSceneCopied;
    stamp_scene(rig, chosen);
  }
  // Pick times of one application always increase, so every copy agrees on the latest pick.
  double at = corva_rig_apple_of(rig);
  if (const CorvaRigAppScene* own = corva_rig_own_entry(rig, doc)) {
    if (own->at + 0.001 > at) at = own->at + 0.001;
  }
  if (rig->scene_at + 0.001 > at) at = rig->scene_at + 0.001;
  corva_rig_doc_pick_scene(doc, rig->app, scene, at);
  rig->scene_at = at;
  rig->scene = scene;
  rig->current.dirty.active_scene = 1;
  rig->current.urgent = 1;
  note_edit(rig);
  corva_rig_publish(rig, 0.0f);
  CorvaRigTargets after;
  corva_rig_played_targets(rig, &after);
  corva_rig_push_ev(rig, kCorvaRigEvScene, scene, 1, corva_rig_targets_equal(&before, &after) ? 0 : 1, nullptr);
}

void corva_rig_copy_scene(CorvaRig* rig, int from, int to) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc || from == to || from < 0 || to < 0 || from >= kCorvaRigScenes || to >= kCorvaRigScenes) return;
  CorvaRigScene* dst = &doc->scenes[to];
  corva_rig_scene_copy_values(dst, &doc->scenes[from]);
  rig->current.dirty.scene[to] |= kSceneCopied;
  stamp_scene(rig, dst);
  rig->current.urgent = 1;
  note_edit(rig);
  if (to == played(rig)) {
    corva_rig_publish(rig, 0.0f);
  } else {
    corva_rig_select_scene(rig, to);
  }
}

void corva_rig_set_scene_glyph(CorvaRig* rig, int scene, const char* text) {
  CorvaRigDoc* doc = editable(rig);
  if (!doc || scene < 0 || scene >= kCorvaRigScenes || !text) return;
  char glyph[sizeof doc->scenes[0].glyph];
  const int len = corva_rig_utf8_copy(glyph, sizeof glyph, text);
  if (len <= 0 || !glyph[0]) return;
  int32_t cp = -1;
  const int32_t used = cj_utf8_next(glyph, (uint64_t)strlen(glyph), &cp);
  if (cp < 0x20 || cp == 0xFE0E || cp == 0xFE0F || cp == 0xFFFD) return;
  glyph[used] = '\0';
  CorvaRigScene* target = &doc->scenes[scene];
  if (strcmp(target->glyph, glyph) == 0) return;
  memcpy(target->glyph, glyph, (size_t)used + 1);
  mark_scene(rig, scene, kCorvaRigDirtyGlyph, false);
  rig->current.urgent = 1;
}
