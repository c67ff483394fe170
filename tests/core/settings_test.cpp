// Tests of the settings record and hask.ini: defaults, every read rule and range, refused numbers,
// text and legacy keys, pane fields, the written text and its order, save/load round trips, long
// lines, NUL bytes and pipes in place of the file, the file location, safe rewriting and locale
// independence. Test thread only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core_support.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_settings.h"
#include "log_check.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace {

// Gives the starting record for most tests here. The local is uninitialised until
// hask_settings_defaults fills it, and because same() compares raw bytes, that call has to set the
// whole record, not just the named fields.
HaskSettings defaults() {
  HaskSettings s;
  hask_settings_defaults(&s);
  return s;
}

// Compares raw bytes, so padding and whatever follows a text's terminator count too. Two records
// holding the text "5" differ if one still has old bytes behind it. This is stricter than
// comparing fields, and it is what a byte-comparing autosave would see.
bool same(const HaskSettings& a, const HaskSettings& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Returns the text hask.ini would hold for s, or an empty string when the writer returns 0 because
// the text did not fit. The static buffer is overwritten by the next call, but each caller gets
// its own std::string copy, so two calls in one expression are fine. The shared buffer makes it
// unfit for several threads.
std::string text_of(const HaskSettings& s) {
  static char buf[kSettingsTextBytes];
  int32_t n = hask_settings_text(&s, buf, sizeof buf);
  return std::string(buf, n > 0 ? (size_t)n : 0);
}

// Lists the keys of a settings text in file order, so tests can check presence and order without
// the values. "exit_db = 0.00" gives "exit_db". Blank lines and lines starting with ';' are
// skipped.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != ';') keys.push_back(line.substr(0, line.find(" = ")));
  // A line without " = " would come back whole, since find gives npos and substr then takes
  // everything. That makes a malformed line show up as an odd key instead of vanishing.
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

TEST_F(SettingsFile, NoFileGivesTheDefaults) {
  HaskSettings expected;
  // Zeroed first because the comparison is by bytes: fields not set below must be zero or empty,
  // and any padding must match too.
  memset(&expected, 0, sizeof expected);
  expected.threshold_db = -34;
  expected.pre_roll_s = 0.5f;
  expected.post_roll_s = 1;
  expected.gain = 1;
  expected.hpf_slope = 72;
  expected.lpf_slope = 72;
  expected.peak_q = 2;
  expected.bit_depth = 16;
  expected.buffer_frames = 256;
  expected.wave_px = 1;
  expected.loop_fade = 2;
  expected.peers_tailnet = 1;
  expected.remote = 1;
  expected.updates = 1;
  expected.lib_gain = 1;
  expected.lib_bars = 4;
  // -1 and not 0 is the default here, so a zeroed record is not the same as a default one.
  expected.rig_sel = -1;
  expected.chain_on = 1;
  expected.heat = 0.5f;
  expected.tuner_a4 = 440;
  expected.words = 1;

  HaskSettings s;
  memset(&s, 0x5a, sizeof s);  // whatever was there before
  // The load has to overwrite the whole 0x5a pattern. A field it forgot would keep 0x5a bytes and
  // fail the comparison with the zeroed record.
  hask_settings_load(&s);
  EXPECT_TRUE(same(s, expected)) << "every field not named is zero or empty";
  EXPECT_FALSE(hask_settings_existed());

  // The second load runs in the same process, so this also shows that hask_settings_existed
  // follows the latest load and does not stick at its first answer.
  write("gain = 1.5\n");
  s = load();
  EXPECT_TRUE(hask_settings_existed());
  EXPECT_FLOAT_EQ(s.gain, 1.5f);
}

// ---------------------------------------------------------------------------------------------
// Number keys: read rules, ranges and refusals
// ---------------------------------------------------------------------------------------------

struct NumberCase {
  const char* line;
  // What hask_settings_apply must return. A value pulled into range still counts as taken:
  // "wave_px = 7" is true with 1 stored. False means the line was refused and the field kept.
  bool ok;
  float HaskSettings::*f;    // the float field, or
  int32_t HaskSettings::*i;  // the int field
  // A double holds each int32 exactly, so one member serves both kinds of field. 16777217 (2^24 +
  // 1) would already be rounded in a float.
  double want;               // its value afterwards (the default when refused)
};

NumberCase F(const char* line, bool ok, float HaskSettings::*f, double want) { return {line, ok, f, nullptr, want}; }
NumberCase I(const char* line, bool ok, int32_t HaskSettings::*i, double want) { return {line, ok, nullptr, i, want}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberCase. Failures then show the settings line and not a dump of the struct's bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

// Carries no state of its own. The four instantiations below share the one test body and differ
// only in their tables, so a new number rule needs a new row and no new code.
class SettingsNumbers : public ::testing::TestWithParam<NumberCase> {};

// Applies one line to a default record, checks the return value and the field, then proves that
// the rest of the record stayed as it was. Refused lines take the same path: their want is the
// default value.
TEST_P(SettingsNumbers, StoredByTheReadRule) {
  const NumberCase& c = GetParam();
  HaskSettings s = defaults();
  EXPECT_EQ(hask_settings_apply(&s, c.line), c.ok);
  if (c.f)
    EXPECT_FLOAT_EQ(s.*c.f, (float)c.want);
  else
    EXPECT_EQ(s.*c.i, (int32_t)c.want);
  // Nothing but that field moved.
  HaskSettings only = defaults();
  // Copies the stored value, not want, into the reference record. The check above allows a small
  // float tolerance and treats -0 as equal to 0, while same() would reject either difference, as
  // the "gain = -0" row could show.
  if (c.f)
    only.*c.f = s.*c.f;
  else
    only.*c.i = s.*c.i;
  // Catches a line that lands in its own field but also disturbs a neighbour, for example by
  // writing too many bytes.
  EXPECT_TRUE(same(s, only));
}

using S = HaskSettings;

// Values outside the range are treated differently by key. loop_fade goes to the nearest end (9
// gives 5), while wave_px = 7 falls back to 1 and wall_source = 3 to 0. bit_depth is 24 from 24
// upwards and otherwise 16, so 23.9 gives 16. lib_bars drops to the next lower of 8, 4, 2 and 1: 7
// gives 4, 3 gives 2 and -5 gives 1.
INSTANTIATE_TEST_SUITE_P(
    ReadRules, SettingsNumbers,
    ::testing::Values(
        I("wave_px = 7", true, &S::wave_px, 1), I("wave_px = 3", true, &S::wave_px, 3),
        I("wave_px = 0", true, &S::wave_px, 1), I("wave_px = 4.9", true, &S::wave_px, 4),
        I("loop_fade = 9", true, &S::loop_fade, 5), I("loop_fade = -2", true, &S::loop_fade, 0),
        I("loop_fade = 3", true, &S::loop_fade, 3), I("wall_source = 3", true, &S::wall_source, 0),
        I("wall_source = 2", true, &S::wall_source, 2), I("wall_source = -1", true, &S::wall_source, 0),
        I("wave_look = 2", true, &S::wave_look, 2), I("wave_look = 5", true, &S::wave_look, 0),
        I("hud_mode = 2", true, &S::hud_mode, 2), I("hud_mode = 3", true, &S::hud_mode, 0),
        I("opt_page = 2", true, &S::opt_page, 0), I("opt_page = 1", true, &S::opt_page, 1),
        I("opt_page = 1.7", true, &S::opt_page, 1), I("theme = 1", true, &S::theme, 1),
        I("theme = 5", true, &S::theme, 0), I("lib_tab = 1", true, &S::lib_tab, 1),
        I("lib_tab = -1", true, &S::lib_tab, 0), F("tuner_a4 = 500", true, &S::tuner_a4, 480),
        F("tuner_a4 = 300", true, &S::tuner_a4, 400), F("tuner_a4 = 432", true, &S::tuner_a4, 432),
        F("heat = 2", true, &S::heat, 1), F("heat = -1", true, &S::heat, 0), F("tone = -3", true, &S::tone, -1),
        F("tone = 0.25", true, &S::tone, 0.25), F("  threshold_db=-40", true, &S::threshold_db, -40),
        I("bit_depth = 24.9", true, &S::bit_depth, 24), I("bit_depth = 32", true, &S::bit_depth, 24),
        I("bit_depth = 23.9", true, &S::bit_depth, 16), I("bit_depth = 8", true, &S::bit_depth, 16),
        I("lib_bars = 9", true, &S::lib_bars, 8), I("lib_bars = 8", true, &S::lib_bars, 8),
        I("lib_bars = 7", true, &S::lib_bars, 4), I("lib_bars = 4", true, &S::lib_bars, 4),
        I("lib_bars = 3", true, &S::lib_bars, 2), I("lib_bars = 2", true, &S::lib_bars, 2),
        I("lib_bars = 1", true, &S::lib_bars, 1), I("lib_bars = -5", true, &S::lib_bars, 1),
        // Non-zero means on; the number is truncated first.
        I("wave_tie = 5", true, &S::wave_tie, 1), I("remote = 0", true, &S::remote, 0),
        I("remote = 0.5", true, &S::remote, 0), I("words = -3", true, &S::words, 1),
        I("updates = 0", true, &S::updates, 0), I("peers_tailnet = 0", true, &S::peers_tailnet, 0),
        I("play_next = 2", true, &S::play_next, 1), I("shuffle = 1", true, &S::shuffle, 1),
        I("layer = 9", true, &S::layer, 1), I("chain_open = 1", true, &S::chain_open, 1),
        I("side_hidden = 4", true, &S::side_hidden, 1), I("first_done = 1", true, &S::first_done, 1),
        I("chain_on = 0", true, &S::chain_on, 0), I("chain_gate = 7", true, &S::chain_gate, 1),
        // As read: ints truncated toward zero, floats kept.
        I("hpf_slope = 24", true, &S::hpf_slope, 24), I("lpf_slope = 12.9", true, &S::lpf_slope, 12),
        I("win_x = -12.9", true, &S::win_x, -12), I("rig_sel = 3", true, &S::rig_sel, 3),
        I("sample_rate = 48000", true, &S::sample_rate, 48000), I("scope_fall_off = 1", true, &S::scope_fall_off, 1),
        I("lib_open = 12", true, &S::lib_open, 12), I("br_w = 800", true, &S::br_w, 800),
        F("lib_zoom_s = 2.5", true, &S::lib_zoom_s, 2.5), F("rig_scroll = 3.25", true, &S::rig_scroll, 3.25),
        // Training masks keep every bit, which a float would not.
        I("train_done = 2147483647", true, &S::train_done, 2147483647),
        I("train_done = -2147483648", true, &S::train_done, -2147483648.0),
        I("train_seen = 16777217", true, &S::train_seen, 16777217)));

// These values are held to the nearest end of their range, so the line is still taken: exit_db =
// 30 stores 24 and buffer_frames = 1 stores 16. The switches here are clamped to 0..1, so monitor
// = -1 is off, unlike words = -3 above, which is on. sample_rate is truncated before it is
// matched, so 48000.7 passes as 48000.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SettingsNumbers,
    ::testing::Values(
        F("threshold_db = 10", true, &S::threshold_db, 0), F("threshold_db = -100", true, &S::threshold_db, -80),
        F("exit_db = 30", true, &S::exit_db, 24), F("exit_db = -30", true, &S::exit_db, -24),
        F("exit_db = -6.5", true, &S::exit_db, -6.5), F("hold_norm = 1.5", true, &S::hold_norm, 1),
        F("hold_norm = -0.1", true, &S::hold_norm, 0), F("pre_roll_s = 3", true, &S::pre_roll_s, 2),
        F("pre_roll_s = -1", true, &S::pre_roll_s, 0), F("post_roll_s = 5", true, &S::post_roll_s, 4),
        F("look_back_s = 9", true, &S::look_back_s, 4), F("look_back_s = -1", true, &S::look_back_s, 0),
        F("gain = 3", true, &S::gain, 2), F("gain = -1", true, &S::gain, 0), F("scale_db = 40", true, &S::scale_db, 36),
        F("scale_db = -50", true, &S::scale_db, -48), F("hpf_hz = 30000", true, &S::hpf_hz, 20000),
        F("hpf_hz = -5", true, &S::hpf_hz, 0), F("lpf_hz = 25000", true, &S::lpf_hz, 20000),
        F("peak_hz = 1e9", true, &S::peak_hz, 20000), F("peak_hz = -1", true, &S::peak_hz, 0),
        F("peak_q = 0.1", true, &S::peak_q, 0.3), F("peak_q = 20", true, &S::peak_q, 12),
        F("lib_gain = 1.5", true, &S::lib_gain, 1), F("lib_gain = -0.5", true, &S::lib_gain, 0),
        I("monitor = 5", true, &S::monitor, 1), I("monitor = -1", true, &S::monitor, 0),
        I("normalize_monitor = 2", true, &S::normalize_monitor, 1), I("exclusive = 3", true, &S::exclusive, 1),
        I("link = 2", true, &S::link, 1), I("broadcast = -4", true, &S::broadcast, 0),
        I("buffer_frames = 8192", true, &S::buffer_frames, 4096), I("buffer_frames = 1", true, &S::buffer_frames, 16),
        I("buffer_frames = 512", true, &S::buffer_frames, 512),
        // Only the rates the SAMPLE RATE row offers; anything else is refused and 0 (auto) kept.
        I("sample_rate = 0", true, &S::sample_rate, 0), I("sample_rate = 44100", true, &S::sample_rate, 44100),
        I("sample_rate = 88200", true, &S::sample_rate, 88200), I("sample_rate = 96000", true, &S::sample_rate, 96000),
        I("sample_rate = 48000.7", true, &S::sample_rate, 48000), I("sample_rate = 12345", false, &S::sample_rate, 0),
        I("sample_rate = -48000", false, &S::sample_rate, 0), I("sample_rate = 22050", false, &S::sample_rate, 0),
        I("sample_rate = 192000", false, &S::sample_rate, 0), I("sample_rate = 1e12", false, &S::sample_rate, 0)));

// Numbers follow C syntax: a sign, an exponent, a leading point and hex floats are read, so 0x1p-1
// is 1 times 2^-1, or 0.5. Reading stops at the first character that can't continue the number,
// which is why "1,5x" gives 1. A value too small for a float, 1e-50, is taken as 0 and not
// refused.
INSTANTIATE_TEST_SUITE_P(
    NumberSyntax, SettingsNumbers,
    ::testing::Values(F("gain = +1.5", true, &S::gain, 1.5), F("gain = 15e-1", true, &S::gain, 1.5),
                      F("gain = .5", true, &S::gain, 0.5), F("gain = 0x1p-1", true, &S::gain, 0.5),
                      F("gain = 1.25 and words after", true, &S::gain, 1.25),
                      F("gain\t=\t1.5\r\n", true, &S::gain, 1.5), F("gain = 1e-50", true, &S::gain, 0),
                      F("gain = -0", true, &S::gain, 0), F("gain = 1,5x", true, &S::gain, 1), I("hpf_slope = 1e1", true, &S::hpf_slope, 10)));

// Not a finite number, or too large for the field: the line is refused and the field kept.
INSTANTIATE_TEST_SUITE_P(
    Refused, SettingsNumbers,
    ::testing::Values(F("gain = nan", false, &S::gain, 1), F("gain = NAN", false, &S::gain, 1),
                      F("gain = -nan(0x1)", false, &S::gain, 1), F("gain = inf", false, &S::gain, 1),
                      F("gain = -inf", false, &S::gain, 1), F("gain = Infinity", false, &S::gain, 1),
                      F("gain = 1e39", false, &S::gain, 1), F("gain = 1e400", false, &S::gain, 1),
                      F("threshold_db = -1e39", false, &S::threshold_db, -34),
                      F("tuner_a4 = nan", false, &S::tuner_a4, 440),
                      I("buffer_frames = 1e10", false, &S::buffer_frames, 256),
                      I("buffer_frames = nan", false, &S::buffer_frames, 256),
                      I("train_done = 2147483648", false, &S::train_done, 0),
                      I("train_done = -2147483649", false, &S::train_done, 0),
                      I("remote = 4294967296", false, &S::remote, 1), I("bit_depth = 1e300", false, &S::bit_depth, 16),
                      F("gain = ", false, &S::gain, 1), F("gain = abc", false, &S::gain, 1),
                      F("gain", false, &S::gain, 1),
                      F("gain 1.5", false, &S::gain, 1), F("Gain = 1.5", false, &S::gain, 1),
                      F("; gain = 1.5", false, &S::gain, 1), F("ga-in = 1.5", false, &S::gain, 1)));

// Each line must return false and leave the record byte for byte at its defaults. The list covers
// blank lines, a comment, a missing key, unknown keys, prefixes with a missing or non-numeric
// index, and text keys whose value is empty once spaces and CR LF are gone.
TEST(SettingsApply, UnknownAndMalformedLinesChangeNothing) {
  // One character longer than the 63-character key tested after the loop, so the two together
  // cover both sides of the key length limit.
  const std::string long_key = std::string(64, 'k') + " = 1";
  const char* lines[] = {"", "\n", "   ", "; comment", "= 1", "nosuch = 1", "popt_zz = 1", "popt_ = 1",
                         "pxxx_x = 1", "vis_color = 1", "vst3_on_x = 1", "device", "device =", "device =   \r\n",
                         "peers = ", long_key.c_str()};
  for (const char* line : lines) {
    // A fresh record for each line, so that one bad line can't hide the effect of another.
    HaskSettings s = defaults();
    EXPECT_FALSE(hask_settings_apply(&s, line)) << '"' << line << '"';
    EXPECT_TRUE(same(s, defaults())) << '"' << line << '"';
  }
  const std::string key63 = std::string(63, 'k') + " = 1";  // the longest key is read, then unknown
  HaskSettings s = defaults();
  EXPECT_FALSE(hask_settings_apply(&s, key63.c_str()));
  // A null record or a null line is answered with false, so callers may pass either without a
  // check of their own.
  EXPECT_FALSE(hask_settings_apply(nullptr, "gain = 1"));
  EXPECT_FALSE(hask_settings_apply(&s, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Text keys
// ---------------------------------------------------------------------------------------------

struct TextCase {
  const char* key;
  size_t kept;  // the longest value the field holds
  // Gives a pointer to the first character of the field inside the record passed in, so tests can
  // read the text and also write it directly. The arrays differ in length, so no single
  // pointer-to-member type could name them all. The lambdas capture nothing and therefore convert
  // to this plain function pointer.
  char* (*field)(HaskSettings&);
};

#define TEXT_FIELD(name) [](HaskSettings& s) { return s.name; }
// Used by three tests: the read limits, the places in the written text, and the full-length
// capacity check. A new text key belongs here with its array size less one for the terminator. The
// order of the rows is not the order in the file.
const TextCase kTextCases[] = {
    {"library_dir", 259, TEXT_FIELD(library_dir)}, {"device", 127, TEXT_FIELD(device)},
    {"output", 127, TEXT_FIELD(output)},           {"link_input", 95, TEXT_FIELD(link_input)},
    {"peers", 399, TEXT_FIELD(peers)},             {"words_cmd", 399, TEXT_FIELD(words_cmd)},
    {"chain_st", 15, TEXT_FIELD(chain_st)},        {"bc_in", 399, TEXT_FIELD(bc_in)},
    {"files_state", 1399, TEXT_FIELD(files_state)}, {"seen_version", 15, TEXT_FIELD(seen_version)},
};
#undef TEXT_FIELD

// Runs each text key through the same steps on one record, where the value left by one step is
// what the next refusal must preserve. hask_settings_apply says only taken or not, so
// hask_settings_set is called beside it where the reason for the refusal matters.
TEST(SettingsText, EveryTextKeyStoresWholeValuesAndRefusesEmptyOrTooLongOnes) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.key);
    HaskSettings s = defaults();
    std::string line = std::string(c.key) + " =  a b  \r\n";
    ASSERT_TRUE(hask_settings_apply(&s, line.c_str()));
    EXPECT_STREQ(c.field(s), "a b  ") << "leading space dropped, trailing kept, CR LF excluded";

    // An empty value is an unknown line and keeps what was there.
    EXPECT_FALSE(hask_settings_apply(&s, (std::string(c.key) + " =").c_str()));
    // The line feed is not part of the value, so this is as empty as the line before it.
    EXPECT_FALSE(hask_settings_apply(&s, (std::string(c.key) + " =\n").c_str()));
    EXPECT_STREQ(c.field(s), "a b  ");

    // A value that fits is kept whole; one byte more is refused, not cut into another command or
    // folder, and the value before stays.
    const std::string fits(c.kept, 'v');
    // Fills the field to its last usable byte, 259 for library_dir, and also shows that '=' needs
    // no spaces around it.
    ASSERT_TRUE(hask_settings_apply(&s, (std::string(c.key) + "=" + fits).c_str()));
    EXPECT_EQ(fits, c.field(s));
    // The extra byte is a 'w' after a run of 'v', so a value cut or shifted to fit could not be
    // mistaken for the one already stored.
    EXPECT_FALSE(hask_settings_apply(&s, (std::string(c.key) + "=" + fits + "w").c_str()));
    EXPECT_EQ(HASK_SET_TOO_LONG, hask_settings_set(&s, c.key, (fits + "w").c_str(), nullptr));
    EXPECT_EQ(fits, c.field(s));

    // A line break inside the value would end the line in the file: refused.
    EXPECT_EQ(HASK_SET_LINE_BREAK, hask_settings_set(&s, c.key, "a\nb = 1", nullptr));
    EXPECT_EQ(HASK_SET_LINE_BREAK, hask_settings_set(&s, c.key, "a\rb", nullptr));
    // Only the line ending at the very end is stripped. The CR between a and b belongs to the
    // value, so the line is refused.
    EXPECT_FALSE(hask_settings_apply(&s, (std::string(c.key) + " = a\rb\r\n").c_str()));
    EXPECT_EQ(fits, c.field(s));

    // A shorter value leaves no bytes of the longer one behind (the autosave compares bytes).
    ASSERT_TRUE(hask_settings_apply(&s, (std::string(c.key) + " = 5").c_str()));
    HaskSettings fresh = defaults();
    ASSERT_TRUE(hask_settings_apply(&fresh, (std::string(c.key) + " = 5").c_str()));
    EXPECT_TRUE(same(s, fresh));
  }
}

// The typed setter takes a key only exactly as written, and a number directly when given one.
TEST(SettingsSet, KeysAreExactAndNumbersGoStraightIn) {
  // Leading spaces are skipped when a line is read ("  threshold_db=-40" is taken), but the setter
  // gets a bare key and must match it exactly. A key holding '=' or a line feed must not pass
  // either, since it could smuggle a second setting into the file.
  const char* not_keys[] = {"words_cmd ", " library_dir", "\tvst3_1", "words_cmd=/bin/x #", "Gain", "gain\n",
                            "peers_", "popt_", "vst3_on_", "vst3_1x", "vis_color_ 1", ""};
  for (const char* key : not_keys) {
    HaskSettings s = defaults();
    EXPECT_EQ(HASK_SET_NO_KEY, hask_settings_set(&s, key, "1", nullptr)) << '"' << key << '"';
    EXPECT_TRUE(same(s, defaults())) << '"' << key << '"';
  }
  HaskSettings s = defaults();
  // far fits a float but not an int32, so the same number is clamped for threshold_db and refused
  // for train_done below.
  const double gain = 1.25, far = 1e12, nan = std::nan("");
  // When a number is supplied, a number key uses it and ignores the text, which here could not be
  // parsed at all.
  EXPECT_EQ(HASK_SET_OK, hask_settings_set(&s, "gain", "not read", &gain));
  EXPECT_FLOAT_EQ(1.25f, s.gain);
  EXPECT_EQ(HASK_SET_OK, hask_settings_set(&s, "threshold_db", nullptr, &far));
  EXPECT_FLOAT_EQ(0.0f, s.threshold_db) << "held to its range";
  // The NaN is refused even though the text "1" would be valid: there is no falling back from a
  // bad number to the text.
  EXPECT_EQ(HASK_SET_NOT_A_NUMBER, hask_settings_set(&s, "gain", "1", &nan));
  EXPECT_EQ(HASK_SET_NOT_A_NUMBER, hask_settings_set(&s, "train_done", nullptr, &far));
  const double rate = 12345;
  // The rate has its own result code, so a caller can tell a number outside the offered list from
  // something that is no usable number.
  EXPECT_EQ(HASK_SET_NOT_A_RATE, hask_settings_set(&s, "sample_rate", nullptr, &rate));
  EXPECT_EQ(0, s.sample_rate);
  EXPECT_EQ(HASK_SET_OK, hask_settings_set(&s, "peers", "5", &gain)) << "a text key takes the text";
  EXPECT_STREQ("5", s.peers);
  // Pane fields are ints, so -7.5 is truncated toward zero to -7. popt is pane 0 and wh is field
  // 7.
  EXPECT_EQ(HASK_SET_OK, hask_settings_set(&s, "popt_wh", "-7.5", nullptr));
  EXPECT_EQ(-7, s.pane[0][7]);
  // A null record and a null key give the same answer as an unknown key.
  EXPECT_EQ(HASK_SET_NO_KEY, hask_settings_set(nullptr, "gain", "1", nullptr));
  EXPECT_EQ(HASK_SET_NO_KEY, hask_settings_set(&s, nullptr, "1", nullptr));
  // With neither text nor number, the result depends on the kind of key: a number key reports that
  // it got no number, a text key that it got an empty value.
  EXPECT_EQ(HASK_SET_NOT_A_NUMBER, hask_settings_set(&s, "gain", nullptr, nullptr));
  EXPECT_EQ(HASK_SET_EMPTY, hask_settings_set(&s, "device", nullptr, nullptr));
}

// Guards against matching keys by prefix. peers_tailnet begins with peers, words_cmd with words
// and device_name with device, and each line must reach only its own field or none.
TEST(SettingsText, SimilarKeysDoNotCaptureEachOther) {
  HaskSettings s = defaults();
  EXPECT_TRUE(hask_settings_apply(&s, "peers_tailnet = 0"));
  EXPECT_STREQ(s.peers, "");
  EXPECT_EQ(s.peers_tailnet, 0);
  EXPECT_TRUE(hask_settings_apply(&s, "words = 0"));
  EXPECT_STREQ(s.words_cmd, "");
  EXPECT_EQ(s.words, 0);
  // The value contains an '=' of its own. Only the first one in the line separates key from value.
  EXPECT_TRUE(hask_settings_apply(&s, "words_cmd = transcribe {wav} --lang=de"));
  EXPECT_STREQ(s.words_cmd, "transcribe {wav} --lang=de");
  EXPECT_EQ(s.words, 0);
  EXPECT_FALSE(hask_settings_apply(&s, "device_name = x"));
  EXPECT_STREQ(s.device, "");
}

// ---------------------------------------------------------------------------------------------
// Legacy keys, colours and pane fields
// ---------------------------------------------------------------------------------------------

TEST(SettingsLegacy, SlotsAndColoursTakeOnlyKnownIndexes) {
  // Separates two questions: whether the line is recognised, which holds for each row, and whether
  // it alters the record, which changes states.
  struct Case {
    const char* line;
    bool changes;
  };
  // An index outside the slots (vst3_4, vst3_on_9, vis_color_20, -1) is ignored, and so is a
  // colour value outside its range, such as 12 or -1. The value 10 on index 17 is accepted.
  const Case cases[] = {
      {"vst3_2 = /plugins/reverb.so", true}, {"vst3_0=/a b/c.so\r\n", true}, {"vst3_4 = /x.so", false},
      {"vst3_-1 = /x.so", false},            {"vst3_on_1 = 5", true},        {"vst3_on_9 = 1", false},
      {"vis_color_4 = 12", false},           {"vis_color_20 = 3", false},    {"vis_color_-1 = 3", false},
      {"vis_color_17 = 10", true},           {"vis_color_0 = 3", true},      {"vis_color_3 = -1", false},
  };
  for (const Case& c : cases) {
    HaskSettings s = defaults();
    // True even for an ignored index: the key counts as known, so such a line is not reported as
    // unknown. A too long vst3 path is different and returns false, as checked further down.
    EXPECT_TRUE(hask_settings_apply(&s, c.line)) << c.line;
    EXPECT_EQ(!same(s, defaults()), c.changes) << c.line;
  }
  HaskSettings s = defaults();
  hask_settings_apply(&s, "vst3_2 = /plugins/reverb.so");
  hask_settings_apply(&s, "vst3_0=/a b/c.so\r\n");
  hask_settings_apply(&s, "vst3_on_1 = 5");
  hask_settings_apply(&s, "vis_color_17 = 10");
  EXPECT_STREQ(s.vst3[2], "/plugins/reverb.so");
  EXPECT_STREQ(s.vst3[0], "/a b/c.so");
  // The line said 5. On/off slots store 1 for a non-zero number.
  EXPECT_EQ(s.vst3_on[1], 1);
  EXPECT_EQ(s.vis_color[17], 10);
  ASSERT_TRUE(hask_settings_apply(&s, ("vst3_1 = " + std::string(511, 'p')).c_str()));
  // 511 bytes is the longest path a slot holds. The next line offers 512 of another letter, so a
  // cut value would be seen as 'q' in place of 'p'.
  EXPECT_EQ(strlen(s.vst3[1]), 511u);
  EXPECT_FALSE(hask_settings_apply(&s, ("vst3_1 = " + std::string(512, 'q')).c_str())) << "refused, not cut";
  EXPECT_EQ(std::string(511, 'p'), s.vst3[1]);
}

// Sets the old keys to values other than their defaults, proves that two of them arrived, then
// looks for the keys in the written text. Using their default values would not show whether the
// lines had been read.
TEST(SettingsLegacy, ReadButNeverWritten) {
  HaskSettings s = defaults();
  for (const char* line : {"chain_on = 0", "chain_gate = 1", "heat = 0.8", "tone = -0.5", "tuner_a4 = 450",
                           "vst3_0 = /p.so", "vst3_on_0 = 1"})
    ASSERT_TRUE(hask_settings_apply(&s, line)) << line;
  EXPECT_EQ(s.chain_on, 0);
  EXPECT_FLOAT_EQ(s.tuner_a4, 450);
  for (const std::string& key : keys_of(text_of(s))) {
    EXPECT_NE(key, "chain_on");
    EXPECT_NE(key, "chain_gate");
    EXPECT_NE(key, "heat");
    EXPECT_NE(key, "tone");
    EXPECT_NE(key, "tuner_a4");
    // rfind with position 0 can match only at the start of the key, so this covers the vst3_0 and
    // vst3_on_0 forms in one check.
    EXPECT_NE(key.rfind("vst3", 0), 0u) << key;
  }
}

// Fills the whole pane table first and reads it back in a second pass, so a key that lands in
// another key's slot is caught even when the slot it hit is written again later.
TEST(SettingsPanes, EveryPrefixAndFieldLandsInItsSlot) {
  HaskSettings s = defaults();
  for (int p = 0; p < kPaneCount; ++p)
    for (int f = 0; f < kPaneFieldCount; ++f) {
      // Gives each slot its own value, with negatives included: pane 0 field 0 gets -7, and pane 2
      // field 6 gets 200 + 6 - 7 = 199.
      std::string line = std::string(kPanePrefixes[p]) + kPaneFields[f] + " = " + std::to_string(100 * p + f - 7);
      ASSERT_TRUE(hask_settings_apply(&s, line.c_str())) << line;
    }
  for (int p = 0; p < kPaneCount; ++p)
    for (int f = 0; f < kPaneFieldCount; ++f) EXPECT_EQ(s.pane[p][f], 100 * p + f - 7);
  // Ties the two name tables to their order. If both were reordered together the loops above would
  // still pass, yet the meaning of pane[2][6] would have changed.
  EXPECT_EQ(std::string(kPanePrefixes[2]) + kPaneFields[6], "plib_ww");

  EXPECT_TRUE(hask_settings_apply(&s, "pply_wh = 12.7"));
  EXPECT_EQ(s.pane[3][7], 12);
  EXPECT_FALSE(hask_settings_apply(&s, "popt_x = 1e12"));
  // Still the -7 from the first loop (100 * 0 + 0 - 7): 1e12 does not fit an int32, so the line is
  // refused and not clamped.
  EXPECT_EQ(s.pane[0][0], -7);
  EXPECT_FALSE(hask_settings_apply(&s, "popt_xx = 1"));
  // popt_w is only the beginning of popt_wx and popt_ww. A field name has to match in full.
  EXPECT_FALSE(hask_settings_apply(&s, "popt_w = 1"));
}

// ---------------------------------------------------------------------------------------------
// The written text
// ---------------------------------------------------------------------------------------------

const char kDefaultText[] =
    "; hask trigger + device settings \xE2\x80\x94 written live, on change\n"
    "threshold_db = -34.00\nexit_db = 0.00\nhold_norm = 0.0000\npre_roll_s = 0.500\npost_roll_s = 1.000\n"
    "look_back_s = 0.000\ngain = 1.000\nscale_db = 0.00\nhpf_hz = 0.0\nhpf_slope = 72\nlpf_hz = 0.0\n"
    "lpf_slope = 72\npeak_hz = 0.0\npeak_q = 2.00\nmonitor = 0\nnormalize_monitor = 0\nbit_depth = 16\n"
    "buffer_frames = 256\nexclusive = 0\nwall_source = 0\nscope_fall_off = 0\nwave_look = 0\nwave_px = 1\n"
    "wave_tie = 0\nloop_fade = 2\npeers_tailnet = 1\n"
    "vis_color_0 = 0\nvis_color_1 = 0\nvis_color_2 = 0\nvis_color_3 = 0\nvis_color_4 = 0\nvis_color_5 = 0\n"
    "vis_color_6 = 0\nvis_color_7 = 0\nvis_color_8 = 0\nvis_color_9 = 0\nvis_color_10 = 0\nvis_color_11 = 0\n"
    "vis_color_12 = 0\nvis_color_13 = 0\nvis_color_14 = 0\nvis_color_15 = 0\nvis_color_16 = 0\n"
    "vis_color_17 = 0\n"
    "link = 0\nbroadcast = 0\nremote = 1\nupdates = 1\nopt_page = 0\nsample_rate = 0\n"
    "win_x = 0\nwin_y = 0\nwin_w = 0\nwin_h = 0\nwin_max = 0\nlib_gain = 1.000\nlib_bars = 4\nlayer = 0\n"
    "chain_open = 0\nwords = 1\nplay_next = 0\nshuffle = 0\nlib_zoom_s = 0.000\nlib_tab = 0\nlib_open = 0\n"
    "lib_w = 0\n"
    "popt_x = 0\npopt_y = 0\npopt_open = 0\npopt_det = 0\npopt_wx = 0\npopt_wy = 0\npopt_ww = 0\npopt_wh = 0\n"
    "pgui_x = 0\npgui_y = 0\npgui_open = 0\npgui_det = 0\npgui_wx = 0\npgui_wy = 0\npgui_ww = 0\npgui_wh = 0\n"
    "plib_x = 0\nplib_y = 0\nplib_open = 0\nplib_det = 0\nplib_wx = 0\nplib_wy = 0\nplib_ww = 0\nplib_wh = 0\n"
    "pply_x = 0\npply_y = 0\npply_open = 0\npply_det = 0\npply_wx = 0\npply_wy = 0\npply_ww = 0\npply_wh = 0\n"
    "br_x = 0\nbr_y = 0\nbr_w = 0\nbr_h = 0\nbr_open = 0\nrig_open = 0\nhud_mode = 0\ntheme = 0\n"
    "side_hidden = 0\nfirst_done = 0\nrig_sel = -1\nrig_scroll = 0.000\ntrain_done = 0\ntrain_seen = 0\n";

// Fixes the keys, their order and their number of decimals in one comparison. Empty text settings
// have no line at all, which is why none appears in the golden text. A new written key needs a
// line there as well.
TEST(SettingsWriter, DefaultsGiveTheGoldenText) { EXPECT_EQ(text_of(defaults()), kDefaultText); }

// Starts from the golden key list and inserts the text keys where they belong, so a change in the
// order of the other keys needs an edit in one place only.
TEST(SettingsWriter, TextKeysAreWrittenInTheirPlacesWhenSet) {
  HaskSettings s = defaults();
  // Writes into the fields directly. The size 8 fits each of them, since the shortest holds 15
  // characters and a terminator.
  for (const TextCase& c : kTextCases) snprintf(c.field(s), 8, "%s", "t");
  std::vector<std::string> got = keys_of(text_of(s));
  std::vector<std::string> want = keys_of(kDefaultText);
  // Searches the current list, so earlier insertions are already in it. ASSERT_NE inside a lambda
  // leaves only the lambda: with a missing anchor the list stays as it was and the final
  // comparison fails as well.
  auto insert_after = [&](const char* before, std::vector<std::string> keys) {
    auto at = std::find(want.begin(), want.end(), before);
    ASSERT_NE(at, want.end()) << before;
    want.insert(at + 1, keys.begin(), keys.end());
  };
  insert_after("peers_tailnet", {"peers"});
  insert_after("opt_page", {"bc_in", "link_input"});
  insert_after("chain_open", {"chain_st"});
  insert_after("words", {"words_cmd"});
  insert_after("lib_w", {"files_state"});
  insert_after("train_seen", {"seen_version", "device", "output", "library_dir"});
  EXPECT_EQ(got, want);
}

TEST(SettingsWriter, FloatsUseTheirWrittenPrecision) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      {"threshold_db = -40.126", "threshold_db = -40.13"}, {"hold_norm = 0.12346", "hold_norm = 0.1235"},
      {"pre_roll_s = 0.0004", "pre_roll_s = 0.000"},        {"hpf_hz = 80.46", "hpf_hz = 80.5"},
      {"peak_q = 4.444", "peak_q = 4.44"},                  {"lib_zoom_s = -1.5", "lib_zoom_s = -1.500"},
      {"rig_scroll = 1234.5678", "rig_scroll = 1234.568"},
  };
  for (const Case& c : cases) {
    HaskSettings s = defaults();
    ASSERT_TRUE(hask_settings_apply(&s, c.line));
    // The line feeds on both sides force a match of a whole line, so "80.5" can't match the start
    // of a longer number. Even the first setting has one before it, because the text opens with a
    // comment line.
    EXPECT_NE(text_of(s).find(std::string("\n") + c.written + "\n"), std::string::npos) << c.line;
  }
}

// The return value is the length without the terminator, and the capacity must leave room for that
// terminator. A text of n bytes therefore needs n + 1, and anything less gives 0 and not a
// shortened text.
TEST(SettingsWriter, TextThatReachesTheCapacityIsRefused) {
  const std::string full = text_of(defaults());
  const int32_t n = (int32_t)full.size();
  // Eight bytes larger than the text, so the capacity passed in decides the outcome and not the
  // true size of the buffer.
  std::vector<char> buf(full.size() + 8);
  HaskSettings s = defaults();
  EXPECT_EQ(hask_settings_text(&s, buf.data(), n + 1), n);
  EXPECT_EQ(std::string(buf.data()), full);
  EXPECT_EQ(hask_settings_text(&s, buf.data(), n), 0) << "a text filling the buffer exactly did not fit";
  EXPECT_EQ(hask_settings_text(&s, buf.data(), 10), 0);
  EXPECT_EQ(hask_settings_text(&s, buf.data(), 0), 0);
  EXPECT_EQ(hask_settings_text(&s, nullptr, 100), 0);

  // Every text field at full length and large numbers still fit the file's 16,384 bytes.
  for (const TextCase& c : kTextCases) memset(c.field(s), 'w', c.kept);
  // Set directly because reading the line would hold threshold_db to its range. Written with two
  // decimals this is a sign, 39 digits, a point and two more digits, close to the widest a float
  // can get.
  s.threshold_db = -3.0e38f;
  s.lib_zoom_s = -3.0e38f;
  s.rig_scroll = -3.0e38f;
  for (auto& pane : s.pane)
    for (int32_t& v : pane) v = INT32_MIN;
  std::vector<char> big(kSettingsTextBytes);
  EXPECT_GT(hask_settings_text(&s, big.data(), kSettingsTextBytes), 0);
}

// The setter refuses line breaks, so the texts are put straight into the record here to test the
// writer alone. It ends each text at its first CR or LF, so the rest can't turn into a setting at
// the next load.
TEST(SettingsWriter, ATextNeverSpansLines) {
  HaskSettings s = defaults();
  snprintf(s.library_dir, sizeof s.library_dir, "%s", "/music/odd\nremote = 0");
  snprintf(s.device, sizeof s.device, "%s", "\rdevice = injected");
  const std::string text = text_of(s);
  EXPECT_NE(text.find("\nlibrary_dir = /music/odd\n"), std::string::npos);
  EXPECT_EQ(text.find("injected"), std::string::npos);
  // The defaults have remote = 1, so any "remote = 0" in the text could only come from the
  // library_dir value.
  EXPECT_EQ(text.find("remote = 0"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Save and load
// ---------------------------------------------------------------------------------------------

// Every written field away from its default, with floats exact at their written precision.
HaskSettings everything_set() {
  // The keys that are read but never written stay at their defaults. Changing heat or vst3 here
  // would break the byte comparison after a save and load, since the file does not carry them.
  HaskSettings s = defaults();
  s.threshold_db = -40.25f;
  s.exit_db = 6.5f;
  // 9/16 needs exactly four decimals and is exact in binary, so writing and reading it gives the
  // same bits. A value such as 0.1 would not suit this record as surely.
  s.hold_norm = 0.5625f;
  s.pre_roll_s = 1.125f;
  s.post_roll_s = 3.875f;
  s.look_back_s = 0.25f;
  s.gain = 1.5f;
  s.scale_db = -12.5f;
  s.hpf_hz = 80.5f;
  s.hpf_slope = 24;
  s.lpf_hz = 12000.5f;
  s.lpf_slope = 48;
  s.peak_hz = 1000.5f;
  s.peak_q = 4.25f;
  s.monitor = 1;
  s.normalize_monitor = 1;
  s.bit_depth = 24;
  s.buffer_frames = 1024;
  s.sample_rate = 48000;
  s.exclusive = 1;
  s.wall_source = 2;
  s.scope_fall_off = 1;
  s.wave_look = 1;
  s.wave_px = 3;
  s.wave_tie = 1;
  s.loop_fade = 5;
  s.peers_tailnet = 0;
  snprintf(s.peers, sizeof s.peers, "studio-a, studio-b");
  // Stays within the accepted colours 0 to 10: index 10 gets 10, and index 11 starts again at 0.
  for (int i = 0; i < kVisColors; ++i) s.vis_color[i] = i % 11;
  s.link = 1;
  snprintf(s.link_input, sizeof s.link_input, "channel 3");
  // Holds both '=' and ';' inside a value. The round trip shows that the first '=' alone splits
  // the line and that ';' starts a comment only at the beginning of a line.
  snprintf(s.bc_in, sizeof s.bc_in, "a1b2c3 = 0.8; d4e5f6");
  s.broadcast = 1;
  s.remote = 0;
  s.updates = 0;
  s.opt_page = 1;
  s.win_x = -20;
  s.win_y = 40;
  s.win_w = 1280;
  s.win_h = 800;
  s.win_max = 1;
  s.play_next = 1;
  s.shuffle = 1;
  s.layer = 1;
  s.lib_gain = 0.625f;
  s.lib_bars = 8;
  s.lib_zoom_s = 12.125f;
  s.lib_tab = 1;
  s.lib_open = 3;
  s.lib_w = 420;
  snprintf(s.files_state, sizeof s.files_state, "dir=/home/u/Music;sort=2;sel=take.wav");
  for (int p = 0; p < kPaneCount; ++p)
    for (int f = 0; f < kPaneFieldCount; ++f) s.pane[p][f] = 10 * p + f + 1;
  s.br_x = 1;
  s.br_y = 2;
  s.br_w = 3;
  s.br_h = 4;
  s.br_open = 1;
  s.rig_open = 1;
  s.rig_sel = 2;
  s.chain_open = 1;
  snprintf(s.chain_st, sizeof s.chain_st, "0000zz");
  s.words = 0;
  snprintf(s.words_cmd, sizeof s.words_cmd, "transcribe --model small {wav}");
  s.hud_mode = 1;
  s.theme = 1;
  s.side_hidden = 1;
  s.first_done = 1;
  s.rig_scroll = 2.375f;
  snprintf(s.seen_version, sizeof s.seen_version, "1.4.0");
  // The sign bit together with scattered low bits gives -2128394905, which a float can't hold
  // exactly. The mask comes back right only if it is read without passing through one.
  s.train_done = INT32_MIN | 0x1234567;
  s.train_seen = 0x7fffffff;
  snprintf(s.library_dir, sizeof s.library_dir, "/home/u/Music/hask takes = here");
  snprintf(s.device, sizeof s.device, "USB Audio ; front");
  snprintf(s.output, sizeof s.output, "HDMI 2");
  return s;
}

// Covers the round trip in both directions: the file holds exactly the text the writer gives, and
// loading it restores the record byte for byte. A field left out of either the reader or the
// writer breaks one of the checks.
TEST_F(SettingsFile, SaveThenLoadGivesBackEveryWrittenField) {
  HaskSettings s = everything_set();
  hask_settings_save(&s);
  ASSERT_TRUE(hask_test::exists(path()));
  EXPECT_EQ(read(), text_of(s));
  HaskSettings back = load();
  EXPECT_TRUE(hask_settings_existed());
  // Byte for byte, so the autosave sees no change after a reload.
  EXPECT_TRUE(same(back, s));
  EXPECT_EQ(text_of(back), text_of(s));

  // The legacy keys are dropped by the next save.
  write(std::string(kDefaultText) + "heat = 0.9\nvst3_0 = /p.so\n");
  back = load();
  EXPECT_FLOAT_EQ(back.heat, 0.9f);
  hask_settings_save(&back);
  EXPECT_EQ(read(), kDefaultText);
}

TEST_F(SettingsFile, ReaderTakesWhatPeopleWrite) {
  // Mixes CR LF with LF, tabs, indentation, comments and nonsense. The later empty "device =" must
  // not clear "Line In", the commented gain must not replace 1.5, 99999 frames are held to 4096,
  // and the last line counts without a line feed.
  write(
      "; edited by hand\r\n"
      "\r\n"
      "   threshold_db=-40\r\n"
      "gain\t=  1.5\n"
      "; gain = 0.1\n"
      "nonsense line\n"
      "device = Line In\r\n"
      "device =\n"
      "buffer_frames = 99999\n"
      "wave_px = 2");  // no final line feed
  HaskSettings s = load();
  EXPECT_FLOAT_EQ(s.threshold_db, -40);
  EXPECT_FLOAT_EQ(s.gain, 1.5f);
  EXPECT_STREQ(s.device, "Line In");
  EXPECT_EQ(s.buffer_frames, 4096);
  EXPECT_EQ(s.wave_px, 2);
}

// Lines end at LF alone and are taken whole however long they are: a long value is never cut
// into another command or folder, and no part of a long line is read as a setting of its own.
TEST_F(SettingsFile, LongLinesAreWholeAndTooLongTextsAreRefusedWithALogLine) {
  // Taken before the load and passed to the log checks below, so that messages logged earlier
  // don't satisfy them.
  const int from = hask_log_total();
  std::string text;
  // The 403 letters of the model name alone exceed the 399 bytes words_cmd can hold, so the value
  // must be refused whole.
  text += "words_cmd = /usr/bin/transcribe --model " + std::string(443 - 40, 'm') + " {wav}\n";  // 443 bytes
  // 8 + 300 = 308 bytes, over the 259 that library_dir holds.
  text += "library_dir = /home/u/" + std::string(300, 'l') + "\n";
  // A files_state line longer than any piece an older reader took, ending in what looks like a setting.
  text += "files_state = " + std::string(1399 - 18, 'f') + "threshold_db = -10\n";
  // A comment stays a comment to its line feed. A reader working in fixed pieces could start a new
  // piece near the end and take "gain = 0.5" for a setting.
  text += ";" + std::string(3000, 'c') + "gain = 0.5\n";
  text += "wave_px = 3\n";
  write(text);

  HaskSettings s = load();
  EXPECT_STREQ("", s.words_cmd) << "the default stays, not a cut command";
  EXPECT_STREQ("", s.library_dir);
  // The tail is 18 characters, so the value is 1381 + 18 = 1399 bytes, exactly what files_state
  // holds. It is kept whole, and threshold_db stays at -34 below.
  EXPECT_EQ(std::string(1399 - 18, 'f') + "threshold_db = -10", s.files_state);
  EXPECT_FLOAT_EQ(s.threshold_db, -34);
  EXPECT_FLOAT_EQ(s.gain, 1);
  EXPECT_EQ(s.wave_px, 3);
  EXPECT_TRUE(hask_test::logged("hask.ini line 1: words_cmd refused (too long", from));
  EXPECT_TRUE(hask_test::logged("hask.ini line 2: library_dir refused (too long", from));
}

// Out-of-range and unusable values of the file: refused with a log line, the default kept and
// written back as the default, never as the value read.
TEST_F(SettingsFile, RefusedValuesKeepTheDefaultAndAreLogged) {
  struct Case {
    const char* line;
    const char* logged;  // empty: taken
  };
  // The log gives a different reason for each kind of refusal: a number outside the offered rates,
  // something that is no usable number, or a text with a line break. The last row is the control
  // that is taken and logs no refusal.
  const Case cases[] = {
      {"sample_rate = 12345", "sample_rate refused (not a rate"},
      {"sample_rate = -48000", "sample_rate refused (not a rate"},
      {"sample_rate = lots", "sample_rate refused (not a usable number"},
      {"gain = nan", "gain refused (not a usable number"},
      {"device = a\rb", "device refused (holds a line break"},
      {"sample_rate = 96000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int from = hask_log_total();
    write(std::string(c.line) + "\n");
    HaskSettings s = load();
    if (c.logged[0]) {
      // The whole record is compared, so a refused line may not leave a partly changed field or
      // touch another one.
      EXPECT_TRUE(same(s, defaults()));
      EXPECT_TRUE(hask_test::logged(std::string("hask.ini line 1: ") + c.logged, from));
      hask_settings_save(&s);
      EXPECT_EQ(read(), kDefaultText);
    } else {
      EXPECT_EQ(96000, s.sample_rate);
      // Shows that the refusal message is tied to refusals and does not appear for a good value.
      EXPECT_FALSE(hask_test::logged("refused", from));
    }
  }
}

// A NUL byte ends nothing: the line holding it is dropped with a log line, the next one is read.
// CR LF, a lone CR inside a line and a missing last LF each keep the lines apart.
TEST_F(SettingsFile, LinesSplitOnLineFeedsWhateverTheyHold) {
  const int from = hask_log_total();
  std::string text = "device = Line";
  // Appended as a character because a C string literal added to the text would end at its first
  // NUL.
  text += '\0';
  text += "In\nthreshold_db = -40\r\n";
  text += std::string("words_cmd = x") + '\0' + "\ngain = 1.5\n";
  // The CR stands inside the peers value, and only the LF ends the line. Were CR taken as a line
  // end, wave_px = 3 would be read as a setting, which the check for 1 below rules out.
  text += "peers = a\rwave_px = 3\r\n";
  text += "\r\n\r\nexit_db = 6\r\n";
  text += "lib_bars = 8";  // no last line feed
  write(text);
  HaskSettings s = load();
  // The line is dropped as a whole. Reading it as a C string would have stored "Line".
  EXPECT_STREQ("", s.device);
  EXPECT_FLOAT_EQ(-40, s.threshold_db) << "the line after a NUL is read";
  EXPECT_STREQ("", s.words_cmd);
  EXPECT_FLOAT_EQ(1.5f, s.gain);
  EXPECT_STREQ("", s.peers) << "a CR inside a text is refused, not taken as a line end";
  EXPECT_EQ(1, s.wave_px);
  EXPECT_FLOAT_EQ(6, s.exit_db);
  EXPECT_EQ(8, s.lib_bars);
  EXPECT_TRUE(hask_test::logged("hask.ini line 1 holds a NUL byte", from));
  EXPECT_TRUE(hask_test::logged("hask.ini line 3 holds a NUL byte", from));
}

// hask.ini as a pipe, a link to an endless device or a folder: start-up goes on at once with the
// defaults and a log line, and nothing is written in its place. Each load runs in a child with an
// alarm, so a reader that blocks fails the test instead of hanging it.
TEST_F(SettingsFile, APipeOrDeviceInPlaceOfTheFileGivesTheDefaultsAtOnce) {
  struct Case {
    const char* what;
    // Puts the object at the path of hask.ini and says whether that worked, so a failed set-up is
    // not mistaken for a failed load.
    std::function<bool(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder already exists from the second case on, so the result is ignored. If it could not
    // be made at all, the next check fails.
    mkdir((dir_ / "PennFold").c_str(), 0755);
    ASSERT_TRUE(c.make(path()));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code, where 2 to 5 tell which check failed. It leaves by
    // _exit so that it neither runs the parent's exit handlers nor carries on with the remaining
    // tests.
    if (pid == 0) {
      alarm(5);  // a blocked or endless read ends the child, and the check below fails
      const int from = hask_log_total();
      HaskSettings s;
      hask_settings_load(&s);
      HaskSettings d = defaults();
      if (!same(s, d)) _exit(2);
      if (hask_settings_existed()) _exit(3);
      if (!hask_test::logged("is no regular file - defaults", from)) _exit(4);
      // A value other than the default, so the save has something new to write and can't be
      // skipped as unchanged.
      d.gain = 1.5f;
      hask_settings_save(&d);  // neither blocks nor replaces what stands there
      _exit(hask_test::logged("is no regular file - settings not saved", from) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child stopped by its alarm ends by signal and not by exit, so WIFEXITED is false and the
    // signal number is printed.
    ASSERT_TRUE(WIFEXITED(status)) << "the load did not return: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    struct stat st;
    // lstat looks at the link itself. This way a link that had been replaced by a regular file
    // would be noticed.
    ASSERT_EQ(0, lstat(path().c_str(), &st));
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "what stood there still does";
    // Clears the name for the next case, since mkfifo, symlink and mkdir all fail on one that
    // exists.
    hask_test::remove_tree(path());
    unlink(path().c_str());
  }
}

TEST_F(SettingsFile, LivesInTheMakersFolderUnderAppdata) {
  char folder[MAX_PATH];
  hask_settings_dir(folder, sizeof folder);
  EXPECT_EQ(std::string(folder), dir_ / "PennFold");
  EXPECT_TRUE(hask_test::exists(dir_ / "PennFold")) << "made when the path is worked out";

  HaskSettings s = defaults();
  hask_settings_save(&s);
  EXPECT_EQ(read(), kDefaultText);
  // No temporary file may stay behind in the folder after a successful save.
  EXPECT_TRUE(hask_test::leftover_temps(dir_ / "PennFold").empty());

  char cut[8];
  // A buffer that is too small gets a cut path that is still terminated: 8 bytes hold 7 characters
  // and the terminator.
  hask_settings_dir(cut, sizeof cut);
  EXPECT_EQ(std::string(cut), (dir_ / "PennFold").substr(0, 7));
}

TEST(SettingsLocation, WithoutAppdataTheProgramsFolderIsUsed) {
  char program[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  ASSERT_GT(n, 0u);
  // Cuts the program's path before its last slash, so the expected folder has no slash at its end.
  std::string program_folder(program, strrchr(program, '/') - program);
  // An APPDATA without a value and an empty one must both lead to the program's folder. Treating
  // "" as a real folder would give a path starting at the root.
  for (const char* value : {(const char*)nullptr, ""}) {
    hask_test::ScopedEnv appdata("APPDATA", value);
    char folder[MAX_PATH];
    hask_settings_dir(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), program_folder);
    HaskSettings s;
    hask_settings_load(&s);
    // Holds only while no hask.ini stands beside the test program.
    EXPECT_FALSE(hask_settings_existed());
    EXPECT_TRUE(same(s, defaults()));
  }
}

// The program runs from a copy placed as an installed one (bin/ beside share/hask/) that holds a
// hask.ini: that file is used, and nothing is made under APPDATA.
TEST(SettingsPortable, HaskIniBesideTheProgramWins) {
  hask_test::TempDir root;
  char self[PATH_MAX];
  // readlink adds no terminator. One byte is held back for it here and filled in below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root / "share").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root / "share/hask").c_str(), 0755), 0);
  const std::string program = root / "bin/test_core";
  // A hard link avoids copying the program, but it fails across file systems, so the bytes are
  // then copied and made executable. A symbolic link would not do: /proc/self/exe names the file
  // it leads to, and the program would appear to run from its first folder.
  if (link(self, program.c_str()) != 0) {
    std::string bytes;
    ASSERT_TRUE(hask_test::read_file(self, &bytes));
    ASSERT_TRUE(hask_test::write_file(program, bytes));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  ASSERT_TRUE(hask_test::write_file(root / "share/hask/hask.ini", "gain = 1.5\n"));

  // Starts the copy with only the child test. Its DISABLED_ prefix keeps it out of normal runs, so
  // the second flag is needed to run it here.
  hask_test::RunResult r = hask_test::run(
      {program, "--gtest_filter=SettingsPortable.DISABLED_Child", "--gtest_also_run_disabled_tests"}, {}, 120000);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The exit code alone is not enough, since a filter that matches no test can also end with 0.
  // This confirms that the child test did run.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::string text;
  ASSERT_TRUE(hask_test::read_file(root / "share/hask/hask.ini", &text));
  // The child read 1.5 and saved 0.5, so finding 0.500 in this file proves that both the load and
  // the save used it.
  EXPECT_NE(text.find("\ngain = 0.500\n"), std::string::npos) << "saved where it was read";
}

// Runs only inside the copy made above.
TEST(SettingsPortable, DISABLED_Child) {
  EXPECT_TRUE(hask_settings_portable());
  HaskSettings s;
  hask_settings_load(&s);
  EXPECT_TRUE(hask_settings_existed());
  EXPECT_FLOAT_EQ(s.gain, 1.5f);
  char folder[MAX_PATH];
  hask_settings_dir(folder, sizeof folder);
  const std::string dir = folder;
  // "/share/hask" has 11 characters. The program is in bin/, so the folder is reached from there
  // and is not the program's own.
  EXPECT_EQ(dir.substr(dir.size() - 11), "/share/hask") << dir;
  s.gain = 0.5f;
  hask_settings_save(&s);
  const char* appdata = getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  // Working out the folder normally makes PennFold under APPDATA. With a portable file that must
  // not happen.
  EXPECT_FALSE(hask_test::exists(std::string(appdata) + "/PennFold"));
}

TEST_F(SettingsFile, UnusableFolderWritesNothingAndLoadsDefaults) {
  // APPDATA/PennFold is a plain file: no folder, so nothing can be read or written there.
  ASSERT_TRUE(hask_test::write_file(dir_ / "PennFold", "x"));
  // Uses values other than the defaults, so the default record checked at the end can't simply be
  // what was saved here.
  HaskSettings s = everything_set();
  hask_settings_save(&s);
  std::string content;
  ASSERT_TRUE(hask_test::read_file(dir_ / "PennFold", &content));
  EXPECT_EQ(content, "x");
  s = load();
  EXPECT_FALSE(hask_settings_existed());
  EXPECT_TRUE(same(s, defaults()));
}

TEST_F(SettingsFile, SaveFollowsALinkAndKeepsTheFilesMode) {
  mkdir((dir_ / "PennFold").c_str(), 0755);
  ASSERT_TRUE(hask_test::write_file(dir_ / "dotfiles.ini", "gain = 1.5\n"));
  ASSERT_EQ(chmod((dir_ / "dotfiles.ini").c_str(), 0600), 0);
  // A relative target is resolved from the folder of the link, so ../dotfiles.ini in PennFold is
  // the file in dir_.
  ASSERT_EQ(symlink("../dotfiles.ini", path().c_str()), 0);
  HaskSettings s = load();
  EXPECT_FLOAT_EQ(s.gain, 1.5f);
  s.gain = 0.5f;
  hask_settings_save(&s);

  struct stat st;
  // lstat describes the link and the stat below describes the file it leads to. A save that
  // renamed a new file over the link's own name would fail here, and the dotfile would keep its
  // old text.
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat((dir_ / "dotfiles.ini").c_str(), &st), 0);
  // Mode 0600 must survive the save. A newly created replacement with ordinary permissions could
  // open the settings to other users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string content;
  ASSERT_TRUE(hask_test::read_file(dir_ / "dotfiles.ini", &content));
  EXPECT_EQ(content, text_of(s));
}

TEST(SettingsSave, AFailedWriteKeepsThePreviousFileWhole) {
  // The file size limit and the ignored signal apply to the whole process and would disturb later
  // tests, so this runs in a process of its own. CHILD_CHECK takes the place of the usual
  // assertions there.
  EXPECT_IN_FRESH_PROCESS([] {
    hask_test::TempDir dir;
    hask_test::ScopedEnv appdata("APPDATA", dir.path().c_str());
    HaskSettings s = everything_set();
    hask_settings_save(&s);
    std::string before;
    CHILD_CHECK(hask_test::read_file(dir / "PennFold/hask.ini", &before));
    // The text must be longer than the limit set below, or the second save would succeed and the
    // test would prove nothing. That is why the record with everything set is used.
    CHILD_CHECK(before.size() > 1024);

    // Files may now grow to 1 KiB only, as on a nearly full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    CHILD_CHECK(getrlimit(RLIMIT_FSIZE, &limit) == 0);
    // Only the soft limit is lowered. The hard limit stays as getrlimit returned it.
    limit.rlim_cur = 1024;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    // Changes the text to be written (-20.00 in place of -40.25), so an unchanged file afterwards
    // means that the save failed cleanly.
    s.threshold_db = -20;
    hask_settings_save(&s);

    std::string after;
    CHILD_CHECK(hask_test::read_file(dir / "PennFold/hask.ini", &after));
    CHILD_CHECK(after == before);
    // The unfinished new file has to be removed too, otherwise each failed save would use up more
    // of a nearly full disk.
    CHILD_CHECK(hask_test::leftover_temps(dir / "PennFold").empty());
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Locale
// ---------------------------------------------------------------------------------------------

TEST_F(SettingsFile, NumbersUseTheCLocaleWhateverTheUsersLocale) {
  hask_test::TempDir locale_dir;
  locale_t comma = core_test::comma_locale(locale_dir.path());
  // Building the locale depends on a tool that may be absent. Without a decimal comma locale there
  // is nothing to test, so the test is skipped and not failed.
  if (!comma) GTEST_SKIP() << "localedef can't build a test locale here";
  HaskSettings all = everything_set();
  // Made before the locale is switched, as the reference for the file saved under the comma
  // locale.
  const std::string written_in_c = text_of(all);
  {
    core_test::ThreadLocale scope(comma);
    float probe = 0;
    // Checks that the locale is really in force. In the C locale "1,5" reads as 1, and the checks
    // after this would pass without testing anything.
    ASSERT_EQ(sscanf("1,5", "%f", &probe), 1);
    ASSERT_FLOAT_EQ(probe, 1.5f) << "the test locale does not read a decimal comma";

    EXPECT_EQ(text_of(defaults()), kDefaultText);
    HaskSettings s = defaults();
    EXPECT_TRUE(hask_settings_apply(&s, "gain = 1.5"));
    EXPECT_FLOAT_EQ(s.gain, 1.5f);
    EXPECT_TRUE(hask_settings_apply(&s, "gain = 0,5"));  // the comma ends the number, as in any C program
    EXPECT_FLOAT_EQ(s.gain, 0);

    hask_settings_save(&all);
    EXPECT_EQ(read(), written_in_c);
    // Reading is checked under the comma locale as well: a reader that followed it would stop at
    // the point and lose the decimals, 40.25 becoming 40.
    EXPECT_TRUE(same(load(), all));
  }
  // The inner block has ended by now, so the thread no longer uses this locale. Freeing one still
  // in use is undefined behaviour.
  freelocale(comma);
}

}  // namespace
