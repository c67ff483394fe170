// hask_controls: the one table of the trigger controls (gate and trigger filter): each control's
// settings key, STATE row, range, default, step, written precision, main-view fader law and the
// conversion to the value the engine is given, with small functions that clamp and convert by row.
// Any thread may read the table (it is constant); the functions touch nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

struct HaskSettings;

// The rows, in the order the settings file writes them. The first eight are also the main view's
// eight faders, in the faders' own order.
enum HaskControlId : int32_t {
  HASK_CTL_THRESHOLD = 0,  // threshold_db
  HASK_CTL_GATE_OUT,       // exit_db
  HASK_CTL_HOLD,           // hold_norm
  HASK_CTL_PRE,            // pre_roll_s
  HASK_CTL_POST,           // post_roll_s
  HASK_CTL_LOOK,           // look_back_s
  HASK_CTL_GAIN,           // gain
  HASK_CTL_SCALE,          // scale_db
  HASK_CTL_LOW_CUT,        // hpf_hz
  HASK_CTL_LOW_SLOPE,      // hpf_slope
  HASK_CTL_HIGH_CUT,       // lpf_hz
  HASK_CTL_HIGH_SLOPE,     // lpf_slope
  HASK_CTL_FOCUS,          // peak_hz
  HASK_CTL_FOCUS_Q,        // peak_q
  HASK_CTL_COUNT,
};
constexpr int32_t kHaskControlFaders = 8;  // rows 0..7 each drive one fader of the main view

// What the engine is given for a stored value.
enum HaskControlConvert : int32_t {
  HASK_CONV_PLAIN = 0,      // as stored (Hz, Q, dB relative to the threshold, a gain factor)
  HASK_CONV_DB_TO_LINEAR,   // dB to a linear amplitude factor
  HASK_CONV_CUBE_SECONDS,   // 0..1 whose cube is seconds, to frames
  HASK_CONV_SECONDS,        // seconds to frames
  HASK_CONV_SLOPE_STAGES,   // dB per octave to one-pole stages, 1..kHaskEngineFilterStages
};

// How a row's fader (0..1) follows its stored value.
enum HaskControlLaw : int32_t {
  HASK_LAW_NONE = 0,  // no fader: the engine takes the stored value
  HASK_LAW_LINEAR,    // evenly over min..max
  HASK_LAW_SQUARE,    // the square of the fader times max: fine steps near zero
};

struct HaskControl {
  const char* key;      // hask.ini key, STATE row key and remote "set" key
  const char* alias;    // another name remote "set" takes for it, or null
  bool alias_seconds;   // the alias gives the engine's seconds, not the stored value
  const char* section;  // STATE page section
  const char* label;    // STATE page label; null when the row has no STATE row
  const char* unit;     // the unit the STATE page shows
  size_t offset;        // the field in HaskSettings
  bool is_int;          // the field is an int32_t (else a float)
  bool clamped;         // the file and remote "set" hold it to min..max (else stored as read)
  float min, max;       // the range the controls offer
  float def;            // the default before any file is read
  float step;           // one step of the STATE page
  int32_t decimals;     // written with "%.*f" (ints with "%d")
  HaskControlConvert convert;
  HaskControlLaw law;
};

extern const HaskControl kHaskControls[HASK_CTL_COUNT];

// The row of a key (the alias too when aliases is set); null for any other key.
const HaskControl* hask_control_find(const char* key, bool aliases);
// The value held to the row's range when the row is clamped; else as given.
double hask_control_clamp(const HaskControl* c, double v);
// The stored value of the row in the record.
double hask_control_get(const HaskControl* c, const HaskSettings* s);
// Stores a value in the row's field as it is (an int row takes it truncated toward zero).
void hask_control_put(const HaskControl* c, HaskSettings* s, double v);
// The float field of the row in the record; null for an int row.
float* hask_control_float(const HaskControl* c, HaskSettings* s);
// The fader position (0..1 for a value in range) of a stored value; the value itself without a law.
// A stored value taken to its fader and back (hask_control_from_fader) is the same float.
double hask_control_fader(const HaskControl* c, double v);
// The stored value of a fader position.
double hask_control_from_fader(const HaskControl* c, double f);
// The stored value an alias names: the hold time in seconds as the hold fader's 0..1; else as given.
double hask_control_from_alias(const HaskControl* c, double v);
// The value the engine takes for a stored value at a sample rate: a linear factor, frames, stages
// or the value itself (frames are truncated toward zero).
double hask_control_to_engine(const HaskControl* c, double v, double rate);
