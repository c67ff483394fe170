// corva_rig_diff: marks which fields differ between two copies of a rig document and merges the
// marked fields of one copy into another. The store merges an application's own edits into the
// file found on disk; the runtime merges an outside copy into its own under the complement of its
// pending edits. Any thread; the records belong to the caller. Merge duplicates the extras texts it
// copies, so the two documents never share one.
#include "corva_rig_diff.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

int clamp_count(int32_t n, int hi) { return n < 0 ? 0 : (n > hi ? hi : n); }

// Two NaN values are the same value here: a document repaired from the same damaged file must not
// look edited.
bool float_differs(float a, float b) { return a != b && !(std::isnan(a) && std::isnan(b)); }

// Fixed-capacity texts compare as texts: bytes after the terminating zero are left-overs of an
// older, longer text and mean nothing.
template <size_t N>
bool text_differs(const char (&a)[N], const char (&b)[N]) {
  return strncmp(a, b, N) != 0;
}

void mark(uint8_t* byte, uint8_t bits, CorvaRigDirty* out) {
  if (!bits) return;
  *byte |= bits;
  out->anything = 1;
}

uint8_t strip_diff(const CorvaRigStrip& a, const CorvaRigStrip& b) {
  uint8_t bits = 0;
  if (float_differs(a.gain, b.gain)) bits |= kCorvaRigDirtyGain;
  if (float_differs(a.pan, b.pan)) bits |= kCorvaRigDirtyPan;
  if (a.muted != b.muted) bits |= kCorvaRigDirtyMuted;
  if (a.link != b.link) bits |= kCorvaRigDirtyLink;
  if (text_differs(a.label, b.label)) bits |= kCorvaRigDirtyLabel;
  return bits;
}

uint8_t scene_diff(const CorvaRigScene& a, const CorvaRigScene& b) {
  uint8_t bits = 0;
  if (float_differs(a.masterGain, b.masterGain)) bits |= kCorvaRigDirtyMasterGain;
  if (text_differs(a.glyph, b.glyph)) bits |= kCorvaRigDirtyGlyph;
  if (text_differs(a.name, b.name)) bits |= kCorvaRigDirtyName;
  if (a.fresh != b.fresh) bits |= kCorvaRigDirtyFresh;
  return bits;
}

bool device_differs(const CorvaRigDoc& a, const CorvaRigDoc& b) {
  if (a.channels != b.channels || text_differs(a.api, b.api) || text_differs(a.name, b.name)) return true;
  for (int c = 0; c < kCorvaRigStrips; c++) {
    if (text_differs(a.channelNames[c], b.channelNames[c])) return true;
  }
  return false;
}

// A strip copied whole, with its own duplicate of the kept members. When memory runs out the
// strip keeps its values without the kept members rather than sharing src's text.
void copy_strip_whole(CorvaRigStrip* dst, const CorvaRigStrip* src) {
  free(dst->extras);
  *dst = *src;
  dst->extras = src->extras ? strdup(src->extras) : nullptr;
}

// Copies the strips dst lacks and merges the flagged values of one scene; a scene that took any
// flagged change also takes src's time and author of the change.
void merge_scene(CorvaRigScene* dst, const CorvaRigScene* src, uint8_t scene_bits, const uint8_t* strip_bits) {
  const int n = clamp_count(src->strip_count, kCorvaRigStrips);
  const int have = clamp_count(dst->strip_count, kCorvaRigStrips);
  if (have < n) {
    for (int j = have; j < n; j++) copy_strip_whole(&dst->strips[j], &src->strips[j]);
    dst->strip_count = n;
  }

  const bool whole_scene = (scene_bits & kCorvaRigDirtySceneValues) != 0;
  constexpr uint8_t kMixBits = kCorvaRigDirtyGain | kCorvaRigDirtyPan | kCorvaRigDirtyMuted | kCorvaRigDirtyLink;
  bool touched = scene_bits != 0;
  for (int j = 0; j < n; j++) {
    const uint8_t s = strip_bits ? strip_bits[j] : 0;
    const uint8_t e = whole_scene ? (uint8_t)(s | kMixBits) : s;
    if (!e) continue;
    CorvaRigStrip* d = &dst->strips[j];
    const CorvaRigStrip* from = &src->strips[j];
    if (e & kCorvaRigDirtyGain) d->gain = from->gain;
    if (e & kCorvaRigDirtyPan) d->pan = from->pan;
    if (e & kCorvaRigDirtyMuted) d->muted = from->muted;
    if (e & kCorvaRigDirtyLink) d->link = from->link;
    if (s & kCorvaRigDirtyLabel) memcpy(d->label, from->label, sizeof d->label);
    touched = true;
  }

  if (scene_bits & (kCorvaRigDirtyMasterGain | kCorvaRigDirtySceneValues)) dst->masterGain = src->masterGain;
  if (scene_bits & kCorvaRigDirtyGlyph) memcpy(dst->glyph, src->glyph, sizeof dst->glyph);
  if (scene_bits & kCorvaRigDirtyName) memcpy(dst->name, src->name, sizeof dst->name);
  if (scene_bits & (kCorvaRigDirtyFresh | kCorvaRigDirtySceneValues)) dst->fresh = src->fresh;
  if (touched) {
    dst->updatedAt = src->updatedAt;
    memcpy(dst->author, src->author, sizeof dst->author);
  }
}

void merge_device(CorvaRigDoc* dst, const CorvaRigDoc* src) {
  if (src->api[0]) memcpy(dst->api, src->api, sizeof dst->api);
  if (src->name[0]) memcpy(dst->name, src->name, sizeof dst->name);
  for (int c = 0; c < kCorvaRigStrips; c++) {
    if (src->channelNames[c][0]) memcpy(dst->channelNames[c], src->channelNames[c], sizeof dst->channelNames[c]);
  }
  if (src->channels > dst->channels) dst->channels = src->channels;
}

// Each application's choice that is newer in src wins; one dst has no room for gives way to it
// only when it is newer than dst's oldest choice, which then leaves as when a choice is picked.
void merge_app_scenes(CorvaRigDoc* dst, const CorvaRigDoc* src) {
  const int n = clamp_count(src->app_scene_count, kCorvaRigAppScenes);
  for (int i = 0; i < n; i++) {
    const CorvaRigAppScene& s = src->app_scenes[i];
    if (!s.app[0]) continue;  // an empty name is a free slot
    const int found = corva_rig_app_slot(dst, s.app);
    if (found >= 0) {
      CorvaRigAppScene& d = dst->app_scenes[found];
      if (s.at > d.at) {
        d.scene = s.scene;
        d.at = s.at;
      }
      continue;
    }
    const int count = clamp_count(dst->app_scene_count, kCorvaRigAppScenes);
    if (count == kCorvaRigAppScenes && !(dst->app_scenes[corva_rig_app_oldest(dst)].at < s.at)) continue;
    *corva_rig_app_take_slot(dst) = s;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Change flags
// ---------------------------------------------------------------------------------------------

void corva_rig_dirty_clear(CorvaRigDirty* dirty) {
  if (dirty) memset(dirty, 0, sizeof *dirty);
}

void corva_rig_dirty_or(CorvaRigDirty* dst, const CorvaRigDirty* src) {
  if (!dst || !src) return;
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  for (size_t i = 0; i < sizeof *dst; i++) d[i] |= s[i];
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Diff and merge
// ---------------------------------------------------------------------------------------------

void corva_rig_doc_diff(const CorvaRigDoc* a, const CorvaRigDoc* b, CorvaRigDirty* out) {
  if (!out) return;
  corva_rig_dirty_clear(out);
  if (!a || !b) return;
  for (int i = 0; i < kCorvaRigScenes; i++) {
    const CorvaRigScene& sa = a->scenes[i];
    const CorvaRigScene& sb = b->scenes[i];
    const int na = clamp_count(sa.strip_count, kCorvaRigStrips);
    const int nb = clamp_count(sb.strip_count, kCorvaRigStrips);
    const int both = na < nb ? na : nb;
    const int either = na > nb ? na : nb;
    for (int k = 0; k < either; k++) {
      const uint8_t bits = k < both ? strip_diff(sa.strips[k], sb.strips[k]) : kCorvaRigDirtyStripAll;
      mark(&out->strip[i][k], bits, out);
    }
    mark(&out->scene[i], scene_diff(sa, sb), out);
  }
  if (a->activeScene != b->activeScene) mark(&out->active_scene, 1, out);
  if (device_differs(*a, *b)) mark(&out->device, 1, out);
}

void corva_rig_doc_merge(CorvaRigDoc* dst, const CorvaRigDoc* src, const CorvaRigDirty* mask) {
  if (!dst || !src || dst == src) return;
  for (int i = 0; i < kCorvaRigScenes; i++) {
    merge_scene(&dst->scenes[i], &src->scenes[i], mask ? mask->scene[i] : 0, mask ? mask->strip[i] : nullptr);
  }
  if (mask) {
    if (mask->active_scene) dst->activeScene = src->activeScene;
    if (mask->device) merge_device(dst, src);
  }
  merge_app_scenes(dst, src);
}
