// corva_fxrack_params: the one table of the effect rack's settings, a row per value the rack file
// keeps as a number or a switch: its file key, the processor it needs, range, default, editor step,
// written precision and law, with the clamps and steps read from it and the rack's get and put by
// row. The file, the JSON, the remote "set", the editor and the nodes' own setters all take a
// setting's range from here, so they cannot drift apart. Any thread may read the table (it is
// constant); get and put run on the main thread.
#pragma once

#include <cstdint>

struct CorvaFxRack;

// The rows, in the order the rack file and the JSON write them. The rows that need a processor
// come first; the slots' lines go between them and the rest.
enum CorvaRackParamId : int32_t {
  CORVA_RACK_VOICE_ON = 0,  // voice_on
  CORVA_RACK_HEAT,          // heat
  CORVA_RACK_TONE,          // tone
  CORVA_RACK_GATE,          // gate
  CORVA_RACK_GATE_DB,       // gate_db
  CORVA_RACK_POLISH_CHAIN,  // polish_chain
  CORVA_RACK_VOCAL_FOCUS,   // vocal_focus
  CORVA_RACK_VOCAL_SEED,    // vocal_seed
  CORVA_RACK_SWEEP,         // sweep
  CORVA_RACK_LIMIT_ON,      // limit_on
  CORVA_RACK_LIMIT_DB,      // limit_db
  CORVA_RACK_A4,            // a4
  CORVA_RACK_EQ_ON,         // eq_on
  CORVA_RACK_EQ_LC,         // eq_lc
  CORVA_RACK_EQ_HC,         // eq_hc
  CORVA_RACK_EQ_LOW,        // eq_low
  CORVA_RACK_EQ_MID,        // eq_mid
  CORVA_RACK_EQ_MID_HZ,     // eq_mid_hz
  CORVA_RACK_EQ_HIGH,       // eq_high
  CORVA_RACK_PARAM_COUNT,
};

// What the rack must have for a row to be known (read) and written.
enum CorvaRackNeeds : int32_t {
  CORVA_RACK_NEEDS_NONE = 0,  // always
  CORVA_RACK_NEEDS_VOICE,     // a voice processor
  CORVA_RACK_NEEDS_VOCAL,     // read with a vocal processor; written with a voice and a vocal
};

// How a row is read, written and stepped.
enum CorvaRackLaw : int32_t {
  CORVA_RACK_LAW_SWITCH = 0,  // 0/1: any nonzero integer reads as 1, written "%d"
  CORVA_RACK_LAW_CHOICE,      // 0/1 written as one of two words
  CORVA_RACK_LAW_LINEAR,      // a plain number, evenly over min..max
  CORVA_RACK_LAW_DB,          // decibels, evenly over min..max
  CORVA_RACK_LAW_LOG_HZ,      // a frequency, stepped by parts of an octave
};

struct CorvaRackParam {
  CorvaRackParamId id;
  const char* key;       // the rack file's key, the JSON member and the remote "set" key
  CorvaRackNeeds needs;
  CorvaRackLaw law;
  float min, max;        // the range every reader, setter and editor holds the value to
  float def;             // the value a fresh rack and its processors hold before any file is read
  float step;            // one wheel notch of the editor in the row's unit; for a log-frequency
                         // row the notches to an octave; 0 where the editor has no notch for it
  int32_t decimals;      // a number is written with "%.*f"
  bool off_at_zero;      // 0 and below mean off and read as 0 (the EQ's cuts)
  bool deferred;         // stored as read: its node brings it into range once the whole file or
                         // set is in, because one bound depends on another (the EQ's cuts)
  const char* words[2];  // a choice's words for 0 and 1
};

// clang-format off
inline constexpr CorvaRackParam kCorvaRackParams[CORVA_RACK_PARAM_COUNT] = {
  // id                      key             needs                   law                     min     max      default  step    dec  off    defer  words
  {CORVA_RACK_VOICE_ON,     "voice_on",     CORVA_RACK_NEEDS_VOICE, CORVA_RACK_LAW_SWITCH, 0.0f,   1.0f,    0.0f,    1.0f,   0, false, false, {}},
  {CORVA_RACK_HEAT,         "heat",         CORVA_RACK_NEEDS_VOICE, CORVA_RACK_LAW_LINEAR, 0.0f,   1.0f,    0.5f,    0.05f,  4, false, false, {}},
  {CORVA_RACK_TONE,         "tone",         CORVA_RACK_NEEDS_VOICE, CORVA_RACK_LAW_LINEAR, -1.0f,  1.0f,    0.0f,    0.1f,   4, false, false, {}},
  {CORVA_RACK_GATE,         "gate",         CORVA_RACK_NEEDS_VOICE, CORVA_RACK_LAW_SWITCH, 0.0f,   1.0f,    0.0f,    1.0f,   0, false, false, {}},
  {CORVA_RACK_GATE_DB,      "gate_db",      CORVA_RACK_NEEDS_VOICE, CORVA_RACK_LAW_DB,     -80.0f, 0.0f,    -34.0f,  1.0f,   1, false, false, {}},
  {CORVA_RACK_POLISH_CHAIN, "polish_chain", CORVA_RACK_NEEDS_VOCAL, CORVA_RACK_LAW_CHOICE, 0.0f,   1.0f,    0.0f,    1.0f,   0, false, false, {"voice", "vocal"}},
  {CORVA_RACK_VOCAL_FOCUS,  "vocal_focus",  CORVA_RACK_NEEDS_VOCAL, CORVA_RACK_LAW_LINEAR, -1.0f,  1.0f,    0.0f,    0.1f,   4, false, false, {}},
  {CORVA_RACK_VOCAL_SEED,   "vocal_seed",   CORVA_RACK_NEEDS_VOCAL, CORVA_RACK_LAW_DB,     -15.0f, 15.0f,   0.0f,    0.0f,   2, false, false, {}},
  {CORVA_RACK_SWEEP,        "sweep",        CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_LINEAR, -1.0f,  1.0f,    0.0f,    0.05f,  4, false, false, {}},
  {CORVA_RACK_LIMIT_ON,     "limit_on",     CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_SWITCH, 0.0f,   1.0f,    0.0f,    1.0f,   0, false, false, {}},
  {CORVA_RACK_LIMIT_DB,     "limit_db",     CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_DB,     -24.0f, -0.1f,   -1.0f,   0.5f,   2, false, false, {}},
  {CORVA_RACK_A4,           "a4",           CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_LINEAR, 400.0f, 480.0f,  440.0f,  1.0f,   1, false, false, {}},
  {CORVA_RACK_EQ_ON,        "eq_on",        CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_SWITCH, 0.0f,   1.0f,    1.0f,    1.0f,   0, false, false, {}},
  {CORVA_RACK_EQ_LC,        "eq_lc",        CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_LOG_HZ, 20.0f,  2000.0f, 0.0f,    3.0f,   1, true,  true,  {}},
  {CORVA_RACK_EQ_HC,        "eq_hc",        CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_LOG_HZ, 1000.0f, 20000.0f, 0.0f,  3.0f,   1, true,  true,  {}},
  {CORVA_RACK_EQ_LOW,       "eq_low",       CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_DB,     -12.0f, 12.0f,   0.0f,    0.5f,   2, false, true,  {}},
  {CORVA_RACK_EQ_MID,       "eq_mid",       CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_DB,     -12.0f, 12.0f,   0.0f,    0.5f,   2, false, true,  {}},
  {CORVA_RACK_EQ_MID_HZ,    "eq_mid_hz",    CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_LOG_HZ, 200.0f, 5000.0f, 1000.0f, 0.0f,   1, false, true,  {}},
  {CORVA_RACK_EQ_HIGH,      "eq_high",      CORVA_RACK_NEEDS_NONE,  CORVA_RACK_LAW_DB,     -12.0f, 12.0f,   0.0f,    0.5f,   2, false, true,  {}},
};
// clang-format on

constexpr const CorvaRackParam& corva_rack_param(CorvaRackParamId id) { return kCorvaRackParams[id]; }

// A value held to the row's range: NaN gives the default, and for a row that can be off, 0 and
// below give 0 (off). The one clamp of the rack's settings.
constexpr float corva_rack_clamp(const CorvaRackParam& p, float v) {
  if (v != v) return p.def;
  if (p.off_at_zero && !(v > 0.0f)) return 0.0f;
  return v < p.min ? p.min : (p.max < v ? p.max : v);
}

// The row of a key; null for any other key (the slots' keys and "order" included).
const CorvaRackParam* corva_rack_param_find(const char* key);

// --- the editor's scale: linear and dB rows ------------------------------------------------------

// Where a value lies on the row's range, 0..1 (held there).
float corva_rack_unit(const CorvaRackParam& p, float v);
// The value at a place 0..1 on the row's range (held there).
float corva_rack_from_unit(const CorvaRackParam& p, float f);
// The value taken to the nearest whole step and held to the range.
float corva_rack_snap(const CorvaRackParam& p, float v);
// The value moved by `notches` wheel notches (a log-frequency row by parts of an octave) and held
// to the range. An off value stays off: turning a cut on is the editor's choice.
float corva_rack_step(const CorvaRackParam& p, float v, int notches);

// --- a rack's values by row (main thread) --------------------------------------------------------

// True when the rack has what the row needs to be read and set.
bool corva_rack_param_known(const CorvaFxRack* rack, const CorvaRackParam& p);
// True when the rack file and the JSON write the row.
bool corva_rack_param_written(const CorvaFxRack* rack, const CorvaRackParam& p);
// The value the rack holds for the row (a switch or a choice as 0 or 1), as the file writes it;
// 0 when the rack lacks the row's processor.
float corva_rack_param_get(const CorvaFxRack* rack, const CorvaRackParam& p);
// Stores `v` in the row's node field, held to the row's range first (a deferred row as given: its
// node's clamp follows). Nothing is pushed into the processors' switches or saved: that is
// voice_push and corva_fxrack_save. False, and nothing changed, for a value that is not finite or
// a rack without the row's processor.
bool corva_rack_param_put(CorvaFxRack* rack, const CorvaRackParam& p, float v);
