// Tests of the trigger controls' table, row by row: each key is read from hask.ini and held at both
// ends of its range (or kept as read where the row says so), written back at its precision, and
// turned into the engine's value and the main view's fader as the glue expects; the remote
// aliases name their rows. Test thread only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "hask_controls.h"
#include "hask_engine.h"
#include "hask_settings.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace {

std::string line_of(const HaskControl& c, double v) {
  char line[128];
  snprintf(line, sizeof line, "%s = %.9g\n", c.key, v);
  return line;
}

std::string written_line(const HaskControl& c, double v) {
  char line[128];
  if (c.is_int)
    snprintf(line, sizeof line, "%s = %d\n", c.key, (int)v);
  else
    snprintf(line, sizeof line, "%s = %.*f\n", c.key, c.decimals, v);
  return line;
}

// A settings folder of the test's own, with a hask.ini it writes.
class ControlsFile : public SettingsFile {
 protected:
  HaskSettings load(const std::string& text) {
    write(text);
    return SettingsFile::load();
  }
};

// Every row of one file at once: far below, inside and far above its range. A clamped row lands on
// its ends; the others keep what the file says (ints truncated toward zero).
TEST_F(ControlsFile, EveryRowIsReadHeldToItsRangeAndWrittenBack) {
  struct Where {
    const char* name;
    double (*value)(const HaskControl&);
    double (*want)(const HaskControl&);
  };
  const Where kWhere[] = {
      {"below", [](const HaskControl& c) { return c.min - (c.max - c.min) - 1.75; },
       [](const HaskControl& c) { return c.clamped ? c.min : std::trunc(c.min - (c.max - c.min) - 1.75); }},
      {"inside", [](const HaskControl& c) -> double { return c.min + c.step * 3; },
       [](const HaskControl& c) { return (double)(float)(c.min + c.step * 3); }},
      {"above", [](const HaskControl& c) { return c.max + (c.max - c.min) + 1.75; },
       [](const HaskControl& c) { return c.clamped ? c.max : std::trunc(c.max + (c.max - c.min) + 1.75); }},
  };
  for (const Where& w : kWhere) {
    SCOPED_TRACE(w.name);
    std::string file = "; a file with every trigger control\n";
    for (const HaskControl& c : kHaskControls) file += line_of(c, w.value(c));
    const HaskSettings s = load(file);
    char text[kSettingsTextBytes];
    ASSERT_GT(hask_settings_text(&s, text, sizeof text), 0);
    for (const HaskControl& c : kHaskControls) {
      SCOPED_TRACE(c.key);
      const double got = hask_control_get(&c, &s);
      EXPECT_NEAR(got, w.want(c), std::fabs(w.want(c)) * 1e-6);
      // A remote "set" with the number itself stores the same.
      HaskSettings direct;
      hask_settings_defaults(&direct);
      const double given = w.value(c);
      ASSERT_EQ(HASK_SET_OK, hask_settings_set(&direct, c.key, nullptr, &given));
      EXPECT_EQ(got, hask_control_get(&c, &direct));
      EXPECT_NE(std::string(text).find(written_line(c, got)), std::string::npos) << text;
    }
  }
}

TEST(Controls, DefaultsAreTheRowsAndLieInTheirRanges) {
  HaskSettings s;
  hask_settings_defaults(&s);
  for (const HaskControl& c : kHaskControls) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(hask_control_get(&c, &s), (double)c.def);
    EXPECT_GE(c.def, c.min);
    EXPECT_LE(c.def, c.max);
    EXPECT_GT(c.step, 0);
    EXPECT_EQ(hask_control_find(c.key, false), &c);
    // A row the STATE page shows is bound to a float field.
    if (c.label) {
      EXPECT_NE(hask_control_float(&c, &s), nullptr);
    }
  }
}

// The faders run 0..1 over each range and give back the value they were set from.
TEST(Controls, FadersSpanTheRangeAndGiveTheValueBack) {
  for (int id = 0; id < HASK_CTL_COUNT; ++id) {
    const HaskControl& c = kHaskControls[id];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.law != HASK_LAW_NONE, id < kHaskControlFaders);
    if (c.law == HASK_LAW_NONE) continue;
    EXPECT_FLOAT_EQ(hask_control_fader(&c, c.min), 0.0f);
    EXPECT_FLOAT_EQ(hask_control_fader(&c, c.max), 1.0f);
    for (float v : {c.def, c.min + c.step, c.max - c.step})
      EXPECT_NEAR(hask_control_from_fader(&c, hask_control_fader(&c, v)), v, 1e-5 * (c.max - c.min)) << v;
  }
}

// Every value a fader's row can hold (each step of its range, as the STATE page and the settings
// file store it) goes to its float fader and comes back as the very same float.
TEST(Controls, EveryStepComesBackFromItsFaderBitForBit) {
  for (const HaskControl& c : kHaskControls) {
    if (c.law == HASK_LAW_NONE) continue;
    SCOPED_TRACE(c.key);
    const int steps = (int)std::lround(((double)c.max - c.min) / c.step);
    int moved = 0;
    std::string first;
    for (int k = 0; k <= steps; ++k) {
      const float v = (float)((double)c.min + (double)c.step * k);
      const float back = (float)hask_control_from_fader(&c, hask_control_fader(&c, v));
      if (memcmp(&back, &v, sizeof v) != 0 && moved++ == 0) first = std::to_string(v) + " -> " + std::to_string(back);
    }
    EXPECT_EQ(0, moved) << "of " << steps + 1 << " steps; first " << first;
  }
}

// What the engine is handed: the fader laws and unit conversions of the gate and the filter.
TEST(Controls, EngineValuesAtKnownPoints) {
  struct Case {
    HaskControlId id;
    double stored;
    double rate;
    double want;
  };
  const Case kCases[] = {
      {HASK_CTL_THRESHOLD, -40, 48000, 0.01},
      {HASK_CTL_THRESHOLD, -80, 48000, 1e-4},
      {HASK_CTL_THRESHOLD, 0, 48000, 1},
      {HASK_CTL_GATE_OUT, 12, 48000, 12},
      {HASK_CTL_HOLD, 0.5, 48000, 6000},  // the cube of 0.5 s
      {HASK_CTL_HOLD, 1, 44100, 44100},
      {HASK_CTL_PRE, 0.5, 48000, 24000},
      {HASK_CTL_PRE, 2, 96000, 192000},
      {HASK_CTL_POST, 1, 44100, 44100},
      {HASK_CTL_LOOK, 0.0001, 48000, 4},  // 4.8 frames, truncated
      {HASK_CTL_GAIN, 1.5, 48000, 1.5},
      {HASK_CTL_SCALE, -48, 48000, std::pow(10.0, -48.0 / 20.0)},
      {HASK_CTL_SCALE, 0, 48000, 1},
      {HASK_CTL_LOW_CUT, 80, 48000, 80},
      {HASK_CTL_HIGH_CUT, 12000, 48000, 12000},
      {HASK_CTL_FOCUS, 900, 48000, 900},
      {HASK_CTL_FOCUS_Q, 3, 48000, 3},
      // Slopes: whole stages of 6 dB per octave, never fewer than one nor more than the engine has.
      {HASK_CTL_LOW_SLOPE, 24, 48000, 4},
      {HASK_CTL_LOW_SLOPE, 0, 48000, 1},
      {HASK_CTL_LOW_SLOPE, 5, 48000, 1},
      {HASK_CTL_LOW_SLOPE, -12, 48000, 1},
      {HASK_CTL_HIGH_SLOPE, 71, 48000, 11},
      {HASK_CTL_HIGH_SLOPE, 72, 48000, kHaskEngineFilterStages},
      {HASK_CTL_HIGH_SLOPE, 2147483647, 48000, kHaskEngineFilterStages},
  };
  for (const Case& k : kCases) {
    const HaskControl* c = &kHaskControls[k.id];
    SCOPED_TRACE(testing::Message() << c->key << " = " << k.stored << " at " << k.rate << " Hz");
    // Through the fader as apply_controls goes, where the row has one.
    const double v =
        c->law == HASK_LAW_NONE ? k.stored : hask_control_from_fader(c, hask_control_fader(c, (float)k.stored));
    EXPECT_NEAR(hask_control_to_engine(c, v, k.rate), k.want, std::fabs(k.want) * 1e-5);
  }
}

// The remote's other names: hold_s is the hold time in seconds, the focus names the stored values.
TEST(Controls, AliasesNameTheirRows) {
  const HaskControl* hold = hask_control_find("hold_s", true);
  ASSERT_EQ(hold, &kHaskControls[HASK_CTL_HOLD]);
  EXPECT_EQ(hask_control_find("hold_s", false), nullptr) << "no settings key of that name";
  struct Case {
    double seconds, norm;
  };
  for (const Case& k : {Case{0.125, 0.5}, Case{2, 1}, Case{-1, 0}, Case{0, 0}})
    EXPECT_DOUBLE_EQ(hask_control_from_alias(hold, k.seconds), k.norm) << k.seconds;
  EXPECT_EQ(hask_control_find("focus_hz", true), &kHaskControls[HASK_CTL_FOCUS]);
  EXPECT_EQ(hask_control_find("focus_q", true), &kHaskControls[HASK_CTL_FOCUS_Q]);
  EXPECT_DOUBLE_EQ(hask_control_from_alias(&kHaskControls[HASK_CTL_FOCUS], 900), 900);
  for (const char* key : {"", "threshold", "THRESHOLD_DB", "hold", "bit_depth"})
    EXPECT_EQ(hask_control_find(key, true), nullptr) << key;
  EXPECT_EQ(hask_control_find(nullptr, true), nullptr);
}

}  // namespace
