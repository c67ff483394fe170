// corva_rig_diff: per-field change flags of a rig document, and the two operations on them —
// diff marks what differs between two copies of a document, merge copies the marked fields of one
// copy into another and keeps the rest, so several applications can edit one rig file and lose
// none of each other's edits. Pure functions on caller-owned records; any thread, one document
// per thread at a time.
#pragma once

#include <cstdint>

#include "corva_rig_model.h"

// Strip flag bits.
constexpr uint8_t kCorvaRigDirtyGain = 0x01;
constexpr uint8_t kCorvaRigDirtyPan = 0x02;
constexpr uint8_t kCorvaRigDirtyMuted = 0x04;
constexpr uint8_t kCorvaRigDirtyLink = 0x08;
constexpr uint8_t kCorvaRigDirtyLabel = 0x10;
constexpr uint8_t kCorvaRigDirtyStripAll = 0x1F;  // the strip exists in only one of the two copies

// Scene flag bits. kCorvaRigDirtySceneValues marks a whole scene's mix (every strip's gain, pan,
// mute and link, the trim and the fresh flag); diff never sets it.
constexpr uint8_t kCorvaRigDirtyMasterGain = 0x01;
constexpr uint8_t kCorvaRigDirtyGlyph = 0x02;
constexpr uint8_t kCorvaRigDirtyName = 0x04;
constexpr uint8_t kCorvaRigDirtyFresh = 0x08;
constexpr uint8_t kCorvaRigDirtySceneValues = 0x80;

// 263 bytes: one byte per strip of every scene, one per scene, the active scene, the device, and
// a flag set whenever any other byte is.
struct CorvaRigDirty {
  uint8_t strip[kCorvaRigScenes][kCorvaRigStrips];  // byte scene x 64 + strip
  uint8_t scene[kCorvaRigScenes];
  uint8_t active_scene;  // activeScene, and an application's scene choice
  uint8_t device;        // api, name, channels, channelNames
  uint8_t anything;
};
static_assert(sizeof(CorvaRigDirty) == 263, "the change flags are 263 bytes");

void corva_rig_dirty_clear(CorvaRigDirty* dirty);
// ORs every byte of src into dst; nothing when either is null.
void corva_rig_dirty_or(CorvaRigDirty* dst, const CorvaRigDirty* src);
// Zeroes out, then marks what differs between before and after (out stays zero when either is null).
void corva_rig_doc_diff(const CorvaRigDoc* before, const CorvaRigDoc* after, CorvaRigDirty* out);
// Copies from src into dst what the mask marks (nothing flagged without a mask), always grows dst's
// strips to src's count and merges the per-application scene choices by time.
void corva_rig_doc_merge(CorvaRigDoc* dst, const CorvaRigDoc* src, const CorvaRigDirty* mask);
