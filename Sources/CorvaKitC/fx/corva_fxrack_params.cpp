// corva_fxrack_params: the rack settings' table, the editor's scale and steps read from it, and
// the rack's values by row: where each row lives in the rack and its processors, and the one put
// that holds a value to its row before it reaches a node field. The table is constant data for any
// thread; get and put run on the main thread and reach the audio thread only through the nodes'
// own relaxed fields. Owns nothing.
#include "corva_fxrack_params.h"

#include <cmath>
#include <cstring>

#include "corva_fx_util.h"
#include "corva_fxrack.h"
#include "corva_vocal.h"
#include "corva_voice.h"

namespace {

constexpr bool rows_in_place() {
  for (int i = 0; i < CORVA_RACK_PARAM_COUNT; ++i)
    if (kCorvaRackParams[i].id != i) return false;
  return true;
}
static_assert(rows_in_place(), "each row sits at its own id");

// The file writes the rows that need a processor, then the slots, then the others.
constexpr bool processor_rows_first() {
  bool others = false;
  for (const CorvaRackParam& p : kCorvaRackParams) {
    if (p.needs == CORVA_RACK_NEEDS_NONE)
      others = true;
    else if (others)
      return false;
  }
  return true;
}
static_assert(processor_rows_first(), "rows that need a processor come before the others");

constexpr bool ranges_hold_defaults() {
  for (const CorvaRackParam& p : kCorvaRackParams) {
    const bool off_by_default = p.off_at_zero && p.def == 0.0f;
    if (!(p.min < p.max) || (!off_by_default && (p.def < p.min || p.def > p.max))) return false;
  }
  return true;
}
static_assert(ranges_hold_defaults(), "every default lies in its range (or is off)");

// The voice processor takes thresholds down to its rest level; the rack offers a part of that.
static_assert(kCorvaRackParams[CORVA_RACK_GATE_DB].min >= kCorvaVoiceGateLowDb &&
                  kCorvaRackParams[CORVA_RACK_GATE_DB].max <= kCorvaVoiceGateHighDb,
              "the rack's gate range lies inside the voice's");

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

const CorvaRackParam* corva_rack_param_find(const char* key) {
  if (!key) return nullptr;
  for (const CorvaRackParam& p : kCorvaRackParams)
    if (strcmp(key, p.key) == 0) return &p;
  return nullptr;
}

// --- the editor's scale ---------------------------------------------------------------------------

float corva_rack_unit(const CorvaRackParam& p, float v) { return clamp01((v - p.min) / (p.max - p.min)); }

float corva_rack_from_unit(const CorvaRackParam& p, float f) { return p.min + clamp01(f) * (p.max - p.min); }

float corva_rack_snap(const CorvaRackParam& p, float v) {
  if (p.step > 0.0f) v = std::floor(v / p.step + 0.5f) * p.step;
  return corva_rack_clamp(p, v);
}

float corva_rack_step(const CorvaRackParam& p, float v, int notches) {
  if (p.off_at_zero && !(v > 0.0f)) return 0.0f;
  if (p.step > 0.0f) {
    if (p.law == CORVA_RACK_LAW_LOG_HZ)
      v *= std::pow(2.0f, notches / p.step);
    else
      v += p.step * notches;
  }
  return corva_rack_clamp(p, v);
}

// --- a rack's values by row -----------------------------------------------------------------------

bool corva_rack_param_known(const CorvaFxRack* rack, const CorvaRackParam& p) {
  if (!rack) return false;
  switch (p.needs) {
    case CORVA_RACK_NEEDS_VOICE: return rack->voice != nullptr;
    case CORVA_RACK_NEEDS_VOCAL: return rack->vocal != nullptr;
    case CORVA_RACK_NEEDS_NONE: break;
  }
  return true;
}

bool corva_rack_param_written(const CorvaFxRack* rack, const CorvaRackParam& p) {
  if (!rack) return false;
  switch (p.needs) {
    case CORVA_RACK_NEEDS_VOICE: return rack->voice != nullptr;
    case CORVA_RACK_NEEDS_VOCAL: return rack->voice != nullptr && rack->vocal != nullptr;
    case CORVA_RACK_NEEDS_NONE: break;
  }
  return true;
}

float corva_rack_param_get(const CorvaFxRack* rack, const CorvaRackParam& p) {
  if (!corva_rack_param_known(rack, p)) return 0.0f;
  const CorvaVoice* voice = rack->voice;
  const CorvaVocal* vocal = rack->vocal;
  const CorvaEq& eq = rack->eq;
  switch (p.id) {
    case CORVA_RACK_VOICE_ON: return (float)rack->voice_on;
    case CORVA_RACK_HEAT: return voice->heat.load();
    case CORVA_RACK_TONE: return voice->tone.load();
    case CORVA_RACK_GATE: return voice->gate_on.load() != 0 ? 1.0f : 0.0f;
    case CORVA_RACK_GATE_DB: return rack->gate_db;
    case CORVA_RACK_POLISH_CHAIN: return rack->polish_chain == 1 ? 1.0f : 0.0f;
    case CORVA_RACK_VOCAL_FOCUS: return vocal->focus.load();
    case CORVA_RACK_VOCAL_SEED: return corva_vocal_seed_db(vocal);
    case CORVA_RACK_SWEEP: return corva_fx_load(rack->sweep.pos);
    case CORVA_RACK_LIMIT_ON: return corva_fx_load(rack->limiter.on) != 0 ? 1.0f : 0.0f;
    case CORVA_RACK_LIMIT_DB: return corva_fx_load(rack->limiter.ceiling_db);
    case CORVA_RACK_A4: return rack->tuner.a4;
    case CORVA_RACK_EQ_ON: return corva_fx_load(eq.on) != 0 ? 1.0f : 0.0f;
    case CORVA_RACK_EQ_LC: return corva_fx_load(eq.low_cut_hz);
    case CORVA_RACK_EQ_HC: return corva_fx_load(eq.high_cut_hz);
    case CORVA_RACK_EQ_LOW: return corva_fx_load(eq.low_db);
    case CORVA_RACK_EQ_MID: return corva_fx_load(eq.mid_db);
    case CORVA_RACK_EQ_MID_HZ: return corva_fx_load(eq.mid_hz);
    case CORVA_RACK_EQ_HIGH: return corva_fx_load(eq.high_db);
    case CORVA_RACK_PARAM_COUNT: break;
  }
  return 0.0f;
}

bool corva_rack_param_put(CorvaFxRack* rack, const CorvaRackParam& p, float v) {
  if (!corva_rack_param_known(rack, p) || !std::isfinite(v)) return false;
  CorvaVoice* voice = rack->voice;
  CorvaVocal* vocal = rack->vocal;
  CorvaEq& eq = rack->eq;
  if (!p.deferred) v = corva_rack_clamp(p, v);
  const int on = v != 0.0f ? 1 : 0;
  switch (p.id) {
    case CORVA_RACK_VOICE_ON: rack->voice_on = on; break;
    case CORVA_RACK_HEAT: corva_voice_set(voice, voice->on.load(std::memory_order_relaxed), v); break;
    case CORVA_RACK_TONE: corva_voice_set_tone(voice, v); break;
    case CORVA_RACK_GATE: corva_voice_set_gate(voice, on, rack->gate_db); break;
    case CORVA_RACK_GATE_DB: rack->gate_db = v; break;
    case CORVA_RACK_POLISH_CHAIN: rack->polish_chain = on; break;
    case CORVA_RACK_VOCAL_FOCUS: corva_vocal_set(vocal, vocal->on.load(std::memory_order_relaxed), v); break;
    case CORVA_RACK_VOCAL_SEED:
      corva_vocal_set_seed(vocal, v);
      rack->vocal_seed = v;
      rack->vocal_dirty.store(1, std::memory_order_release);
      break;
    case CORVA_RACK_SWEEP: corva_sweep_set_pos(&rack->sweep, v); break;
    case CORVA_RACK_LIMIT_ON: corva_limit_set_on(&rack->limiter, on); break;
    case CORVA_RACK_LIMIT_DB: corva_limit_set_ceiling_db(&rack->limiter, v); break;
    case CORVA_RACK_A4: corva_tuner_set_a4(&rack->tuner, v); break;
    case CORVA_RACK_EQ_ON: corva_eq_set_on(&eq, on); break;
    // The EQ's fields are stored as given; corva_eq_clamp holds them to their rows afterwards.
    case CORVA_RACK_EQ_LC: corva_fx_store(eq.low_cut_hz, v); break;
    case CORVA_RACK_EQ_HC: corva_fx_store(eq.high_cut_hz, v); break;
    case CORVA_RACK_EQ_LOW: corva_fx_store(eq.low_db, v); break;
    case CORVA_RACK_EQ_MID: corva_fx_store(eq.mid_db, v); break;
    case CORVA_RACK_EQ_MID_HZ: corva_fx_store(eq.mid_hz, v); break;
    case CORVA_RACK_EQ_HIGH: corva_fx_store(eq.high_db, v); break;
    case CORVA_RACK_PARAM_COUNT: return false;
  }
  return true;
}
