// corva_rig: the input rig's runtime (placeholder until the runtime lands: unbound, no edits).
#include "corva_rig.h"

#include <cstring>

// Answers every rig call with a fixed result and keeps no state, so the calls need no order.
// Creation and the lookups give null, the setters ignore their arguments, and the calls with an
// out pointer fill it with an empty result when it is not null.
CorvaRig* corva_rig_create(const CorvaRigOptions*) { return nullptr; }
void corva_rig_destroy(CorvaRig*) {}
bool corva_rig_flush(CorvaRig*, int) { return true; }
CorvaRigMixer* corva_rig_mixer(CorvaRig*) { return nullptr; }
void corva_rig_bind(CorvaRig*, const CorvaRigDevice*) {}
void corva_rig_unbind(CorvaRig*) {}
void corva_rig_set_present(CorvaRig*, bool) {}
void corva_rig_poll(CorvaRig*, double, double) {}
CorvaRigDoc* corva_rig_doc(CorvaRig*) { return nullptr; }
void corva_rig_status(CorvaRig*, CorvaRigStatus* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  // Has to follow the memset, which would put hot back to 0.
  out->hot = -1;
}
const char* corva_rig_channel_name(CorvaRig*, int) { return ""; }
void corva_rig_meters(CorvaRig*, CorvaRigMeters* out) {
  if (out) memset(out, 0, sizeof *out);
}
void corva_rig_clear_clip(CorvaRig*, int) {}
bool corva_rig_pop_event(CorvaRig*, CorvaRigEvent* out) {
  if (out) memset(out, 0, sizeof *out);
  // A caller that pops until false stops at its first call, with a zeroed record.
  return false;
}
int corva_rig_ansi_to_utf8(const char*, char* out, int capacity) {
  // The capacity test keeps the terminator inside the buffer.
  if (out && capacity > 0) out[0] = '\0';
  return 0;
}
void corva_rig_set_gain(CorvaRig*, int, float) {}
void corva_rig_nudge_db(CorvaRig*, int, float) {}
void corva_rig_set_pan(CorvaRig*, int, float) {}
void corva_rig_set_muted(CorvaRig*, int, uint8_t) {}
void corva_rig_set_link(CorvaRig*, int, uint8_t) {}
void corva_rig_set_trim(CorvaRig*, float) {}
void corva_rig_trim_nudge_db(CorvaRig*, float) {}
void corva_rig_select_scene(CorvaRig*, int) {}
void corva_rig_copy_scene(CorvaRig*, int, int) {}
void corva_rig_set_scene_glyph(CorvaRig*, int, const char*) {}
