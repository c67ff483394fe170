// hask_controls: the trigger controls' table and the clamps and conversions read from it. The
// settings file, the STATE rows, the remote "set" and the glue that feeds the engine all take a
// control's range, default and conversion from here, so they can't drift apart.
// Any thread; constant data only.
#include "hask_controls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "hask_engine.h"
#include "hask_settings.h"

namespace {

constexpr int32_t kSlopePerStage = 6;  // dB per octave of one one-pole stage

}  // namespace

#define HASK_CTL_F(name) offsetof(HaskSettings, name), false
#define HASK_CTL_I(name) offsetof(HaskSettings, name), true

// The slopes are stored as read (a file from before the EQ strip's 6..72 may hold anything): the
// conversion to stages is what keeps the engine inside the stages it has.
// clang-format off
const HaskControl kHaskControls[HASK_CTL_COUNT] = {
  // key            alias       secs   section       label       unit  field                    clamp  min     max      default step   dec conversion              fader law
  {"threshold_db", nullptr,    false, "GATE",       "THRESH",   "dB", HASK_CTL_F(threshold_db), true, -80.0f, 0.0f,    -34.0f, 0.5f,  2, HASK_CONV_DB_TO_LINEAR, HASK_LAW_LINEAR},
  {"exit_db",      nullptr,    false, "GATE",       "GATE OUT", "dB", HASK_CTL_F(exit_db),      true, -24.0f, 24.0f,   0.0f,   0.5f,  2, HASK_CONV_PLAIN,        HASK_LAW_LINEAR},
  {"hold_norm",    "hold_s",   true,  "GATE",       "HOLD",     "",   HASK_CTL_F(hold_norm),    true, 0.0f,   1.0f,    0.0f,   0.01f, 4, HASK_CONV_CUBE_SECONDS, HASK_LAW_LINEAR},
  {"pre_roll_s",   nullptr,    false, "GATE",       "PRE",      "s",  HASK_CTL_F(pre_roll_s),   true, 0.0f,   2.0f,    0.5f,   0.01f, 3, HASK_CONV_SECONDS,      HASK_LAW_SQUARE},
  {"post_roll_s",  nullptr,    false, "GATE",       "POST",     "s",  HASK_CTL_F(post_roll_s),  true, 0.0f,   4.0f,    1.0f,   0.01f, 3, HASK_CONV_SECONDS,      HASK_LAW_SQUARE},
  {"look_back_s",  nullptr,    false, "GATE",       "LOOK",     "s",  HASK_CTL_F(look_back_s),  true, 0.0f,   4.0f,    0.0f,   0.01f, 3, HASK_CONV_SECONDS,      HASK_LAW_SQUARE},
  {"gain",         nullptr,    false, "GATE",       "GAIN",     "x",  HASK_CTL_F(gain),         true, 0.0f,   2.0f,    1.0f,   0.01f, 3, HASK_CONV_PLAIN,        HASK_LAW_LINEAR},
  {"scale_db",     nullptr,    false, "GATE",       "SCALE",    "dB", HASK_CTL_F(scale_db),     true, -48.0f, 36.0f,   0.0f,   0.5f,  2, HASK_CONV_DB_TO_LINEAR, HASK_LAW_LINEAR},
  {"hpf_hz",       nullptr,    false, "TRIGGER EQ", "LOW CUT",  "Hz", HASK_CTL_F(hpf_hz),       true, 0.0f,   20000.0f, 0.0f,  1.0f,  1, HASK_CONV_PLAIN,        HASK_LAW_NONE},
  {"hpf_slope",    nullptr,    false, "TRIGGER EQ", nullptr,    "dB", HASK_CTL_I(hpf_slope),    false, 6.0f,  72.0f,   72.0f,  6.0f,  0, HASK_CONV_SLOPE_STAGES, HASK_LAW_NONE},
  {"lpf_hz",       nullptr,    false, "TRIGGER EQ", "HIGH CUT", "Hz", HASK_CTL_F(lpf_hz),       true, 0.0f,   20000.0f, 0.0f,  1.0f,  1, HASK_CONV_PLAIN,        HASK_LAW_NONE},
  {"lpf_slope",    nullptr,    false, "TRIGGER EQ", nullptr,    "dB", HASK_CTL_I(lpf_slope),    false, 6.0f,  72.0f,   72.0f,  6.0f,  0, HASK_CONV_SLOPE_STAGES, HASK_LAW_NONE},
  {"peak_hz",      "focus_hz", false, "TRIGGER EQ", "FOCUS",    "Hz", HASK_CTL_F(peak_hz),      true, 0.0f,   20000.0f, 0.0f,  1.0f,  1, HASK_CONV_PLAIN,        HASK_LAW_NONE},
  {"peak_q",       "focus_q",  false, "TRIGGER EQ", "FOCUS Q",  "",   HASK_CTL_F(peak_q),       true, 0.3f,   12.0f,   2.0f,   0.1f,  2, HASK_CONV_PLAIN,        HASK_LAW_NONE},
};
// clang-format on

#undef HASK_CTL_F
#undef HASK_CTL_I

const HaskControl* hask_control_find(const char* key, bool aliases) {
  if (!key) return nullptr;
  for (const HaskControl& c : kHaskControls)
    if (strcmp(key, c.key) == 0 || (aliases && c.alias && strcmp(key, c.alias) == 0)) return &c;
  return nullptr;
}

double hask_control_clamp(const HaskControl* c, double v) {
  if (!c->clamped) return v;
  return v < c->min ? c->min : v > c->max ? c->max : v;
}

double hask_control_get(const HaskControl* c, const HaskSettings* s) {
  const char* field = (const char*)s + c->offset;
  if (c->is_int) {
    int32_t n;
    memcpy(&n, field, sizeof n);
    return n;
  }
  float f;
  memcpy(&f, field, sizeof f);
  return f;
}

void hask_control_put(const HaskControl* c, HaskSettings* s, double v) {
  char* field = (char*)s + c->offset;
  if (c->is_int) {
    const int32_t n = (int32_t)v;
    memcpy(field, &n, sizeof n);
  } else {
    const float f = (float)v;
    memcpy(field, &f, sizeof f);
  }
}

float* hask_control_float(const HaskControl* c, HaskSettings* s) {
  return c->is_int ? nullptr : (float*)((char*)s + c->offset);
}

// In double both ways: a float fader can't name every float setting (-32 dB came back from one as
// -31.9999981), while a double fader's error stays far below half a float step, so a stored value
// taken to its fader and back is the very same float.
double hask_control_fader(const HaskControl* c, double v) {
  switch (c->law) {
    case HASK_LAW_LINEAR: return (v - c->min) / ((double)c->max - c->min);
    case HASK_LAW_SQUARE: return v > 0 ? std::sqrt(v / c->max) : 0.0;
    case HASK_LAW_NONE: break;
  }
  return v;
}

double hask_control_from_fader(const HaskControl* c, double f) {
  switch (c->law) {
    case HASK_LAW_LINEAR: return f * ((double)c->max - c->min) + c->min;
    case HASK_LAW_SQUARE: return f * f * c->max;
    case HASK_LAW_NONE: break;
  }
  return f;
}

double hask_control_from_alias(const HaskControl* c, double v) {
  if (c->alias_seconds && c->convert == HASK_CONV_CUBE_SECONDS)
    return std::clamp(std::cbrt(v), (double)c->min, (double)c->max);
  return v;
}

double hask_control_to_engine(const HaskControl* c, double v, double rate) {
  switch (c->convert) {
    case HASK_CONV_DB_TO_LINEAR: return std::pow(10.0, v / 20.0);
    case HASK_CONV_CUBE_SECONDS: return std::trunc(v * v * v * rate);
    case HASK_CONV_SECONDS: return std::trunc(v * rate);
    case HASK_CONV_SLOPE_STAGES: {
      // A slope below one stage still filters with one; one past the last stage is held there.
      const double slope = std::isfinite(v) ? std::clamp(v, (double)INT32_MIN, (double)INT32_MAX) : 0.0;
      return std::clamp((int32_t)slope / kSlopePerStage, 1, kHaskEngineFilterStages);
    }
    case HASK_CONV_PLAIN: break;
  }
  return v;
}
