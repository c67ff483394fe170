// The rack's parameter table: every row at its range's ends, its default and beyond them, set as
// the remote "set" sets it, written to the rack file and the JSON and read back from each, lands on
// the table's clamp; a value out of range in a stored file still loads, held to the range; and the
// editor's steps and the clamp's edges (NaN, an off cut) that the editor relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corva_fxrack.h"
#include "corva_fxrack_params.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "test_support.h"

namespace {

// A rack with a voice and a vocal, no plug-in host, its file in a folder of its own.
struct Rack {
  std::unique_ptr<CorvaFxRack> rack = std::make_unique<CorvaFxRack>();
  std::unique_ptr<CorvaVoice> voice = std::make_unique<CorvaVoice>();
  std::unique_ptr<CorvaVocal> vocal = std::make_unique<CorvaVocal>();
  explicit Rack(const std::string& dir) {
    corva_voice_init(voice.get(), 48000);
    corva_vocal_init(vocal.get(), 48000);
    corva_fxrack_init(rack.get(), voice.get(), 256, 48000);
    corva_fxrack_set_host(rack.get(), nullptr);
    corva_fxrack_set_vocal(rack.get(), vocal.get());
    corva_fxrack_restore(rack.get(), dir.c_str(), "hask");
  }
  // Shutdown saves a rack with a vocal; here only the set under test writes the file.
  ~Rack() {
    rack->dir[0] = 0;
    corva_fxrack_shutdown(rack.get());
  }
  float get(const CorvaRackParam& p) const { return corva_rack_param_get(rack.get(), p); }
};

// The text a value is handed over as, and what the row makes of it.
struct Value {
  std::string text;
  float want;
};

std::string number(float v) {
  char buf[48];
  snprintf(buf, sizeof buf, "%.9g", (double)v);
  return buf;
}

// The values a row is tried with: its ends, its default and beyond both ends (and, for a row that
// can be off, off and a value between off and the range).
std::vector<Value> values_of(const CorvaRackParam& p) {
  if (p.law == CORVA_RACK_LAW_CHOICE)
    return {{p.words[0], 0}, {p.words[1], 1}, {"1", 1}, {"2", 0}, {"neither", 0}};
  if (p.law == CORVA_RACK_LAW_SWITCH) return {{"0", 0}, {"1", 1}, {"7", 1}, {"-3", 1}, {"0.5", 0}};
  const float span = p.max - p.min;
  std::vector<float> in = {p.min, p.max, p.def, p.min - span, p.max + span};
  if (p.off_at_zero) in.push_back(p.min / 2);
  std::vector<Value> out;
  for (float v : in) out.push_back({number(v), corva_rack_clamp(p, v)});
  return out;
}

// The value as the file and the JSON write it, and what reading that text back gives.
std::string written(const CorvaRackParam& p, float v) {
  if (p.law == CORVA_RACK_LAW_CHOICE) return p.words[v != 0 ? 1 : 0];
  char buf[48];
  if (p.law == CORVA_RACK_LAW_SWITCH)
    snprintf(buf, sizeof buf, "%d", v != 0 ? 1 : 0);
  else
    snprintf(buf, sizeof buf, "%.*f", (int)p.decimals, (double)v);
  return buf;
}
float read_back(const CorvaRackParam& p, const std::string& text) {
  if (p.law == CORVA_RACK_LAW_CHOICE) return text == p.words[1] ? 1.0f : 0.0f;
  return corva_rack_clamp(p, (float)strtod(text.c_str(), nullptr));  // as the rack file reads a number
}

// The value of `key` in the file's line "key=value".
std::string file_value(const std::string& file, const char* key) {
  const std::string head = std::string("\n") + key + "=";
  const size_t at = file.find(head);
  if (at == std::string::npos) return "(no line)";
  const size_t from = at + head.size();
  return file.substr(from, file.find('\n', from) - from);
}

TEST(FxRackParams, EveryRowRoundTripsThroughTheFileAndTheJsonOnItsClamp) {
  for (const CorvaRackParam& p : kCorvaRackParams) {
    EXPECT_EQ(corva_fxrack_number_key(p.key), p.law != CORVA_RACK_LAW_CHOICE) << p.key;
    for (const Value& value : values_of(p)) {
      SCOPED_TRACE(std::string(p.key) + "=" + value.text);
      hask_test::TempDir tmp;
      const std::string file = tmp / "hask-rack.ini";

      // The remote "set": held to the row, then saved.
      Rack set(tmp.path());
      ASSERT_TRUE(corva_fxrack_set_remote(set.rack.get(), p.key, value.text.c_str()));
      EXPECT_EQ(set.get(p), value.want);
      const std::string text = written(p, value.want);
      const float back = read_back(p, text);

      // The rack file holds it with the row's precision, and a fresh rack reads it back.
      EXPECT_EQ(file_value(hask_test::read(file), p.key), text);
      {
        Rack restored(tmp.path());
        EXPECT_EQ(restored.get(p), back);
      }

      // The JSON member likewise, and a remote client handing it back sets the same value.
      char json[4096];
      ASSERT_GT(corva_fxrack_json(set.rack.get(), json, sizeof json), 0);
      std::string member = hask_test::json_member(json, p.key);
      if (p.law == CORVA_RACK_LAW_CHOICE) member = member.substr(1, member.size() - 2);
      EXPECT_EQ(member, text);
      {
        Rack remote("");
        ASSERT_TRUE(corva_fxrack_set_remote(remote.rack.get(), p.key, member.c_str()));
        EXPECT_EQ(remote.get(p), back);
      }

      // A file written by hand or by an older build with the value as it came still loads.
      ASSERT_TRUE(hask_test::write_file(file, std::string(p.key) + "=" + value.text + "\n"));
      Rack stored(tmp.path());
      EXPECT_EQ(stored.get(p), value.want);
    }
  }
}

TEST(FxRackParams, FreshRackHoldsTheDefaults) {
  hask_test::TempDir tmp;
  Rack fresh(tmp.path());
  for (const CorvaRackParam& p : kCorvaRackParams) EXPECT_EQ(fresh.get(p), p.def) << p.key;
}

TEST(FxRackParams, ClampAndStepEdges) {
  const CorvaRackParam& lc = corva_rack_param(CORVA_RACK_EQ_LC);
  const CorvaRackParam& mid_hz = corva_rack_param(CORVA_RACK_EQ_MID_HZ);
  const CorvaRackParam& gate = corva_rack_param(CORVA_RACK_GATE_DB);
  const CorvaRackParam& heat = corva_rack_param(CORVA_RACK_HEAT);
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    float got, want;
  } cases[] = {
      {"NaN gives the default", corva_rack_clamp(mid_hz, nan), 1000.0f},
      {"a cut at 0 is off", corva_rack_clamp(lc, 0.0f), 0.0f},
      {"a cut below 0 is off", corva_rack_clamp(lc, -5.0f), 0.0f},
      {"a cut under its range comes up to it", corva_rack_clamp(lc, 5.0f), 20.0f},
      {"an off cut stays off when stepped", corva_rack_step(lc, 0.0f, 4), 0.0f},
      {"three notches are an octave", corva_rack_step(lc, 100.0f, 3), 200.0f},
      {"a notch stops at the range's end", corva_rack_step(lc, 1900.0f, 3), 2000.0f},
      {"a linear notch", corva_rack_step(heat, 0.5f, -2), 0.4f},
      {"the gate snaps to whole dB", corva_rack_snap(gate, -33.4f), -33.0f},
      {"a place past the end is the end", corva_rack_from_unit(gate, 2.0f), 0.0f},
      {"a value below the range is at 0", corva_rack_unit(gate, -200.0f), 0.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(corva_rack_param_find("order"), nullptr);
  EXPECT_EQ(corva_rack_param_find("vst3_on_0"), nullptr);
  EXPECT_EQ(corva_rack_param_find(nullptr), nullptr);
  EXPECT_EQ(corva_rack_param_find("gate_db"), &gate);
}

}  // namespace
