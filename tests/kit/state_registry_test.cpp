// Tests of the state registry: registration refusals, parsing values of each kind, display and
// JSON texts, who changed a row and the change callback, the highlight, and the remote functions
// "state.list", "state.get" and "state.set" with their error texts. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_json.h"
#include "corva_state.h"
#include "ctl_test_osc.h"

namespace {

// Binds a small set of rows to plain variables and checks how the registry reads and writes them.
// A row keeps a pointer to its variable, so a value written straight into the variable shows at
// once in the texts and the JSON, but is counted as a change only at the next watch. A write
// through set parses the text, stores the value, records writer and time and calls back. The
// remote calls wrap the same path in JSON, and the last test feeds them from a decoded OSC packet.
// The fixture registers its rows before each test and collects the callbacks in a list.
const char* const kOffOn[] = {"OFF", "ON"};
// A choice is stored as its position in this list, so 3 means "20 MS". "OFF" at 0 is what a zeroed
// variable shows.
const char* const kFade[] = {"OFF", "5 MS", "10 MS", "20 MS", "50 MS", "100 MS"};

// One call of the change callback, kept in order of arrival so that tests can check who wrote
// which row and when.
struct Change {
  int32_t row;
  int32_t writer;
  double t;
};

// A small application: one row of each kind, a read-only and a destructive row.
class StateRegistry : public ::testing::Test {
 protected:
  // Rows are numbered in the order of registration, and the JSON texts list them in that order
  // too, so moving a line here changes the texts the tests expect.
  void SetUp() override {
    s_ = std::make_unique<CorvaState>();
    corva_state_init(s_.get(), &StateRegistry::on_change, this);
    armed_row_ = corva_state_choice(s_.get(), "SESSION", "armed", "ARMED", &armed_, kOffOn, 2);
    // The two flags are read-only and then destructive: this row refuses every set, while the
    // remote row below can be set from a remote call only with a confirmation.
    corva_state_flags(s_.get(), armed_row_, true, false);
    thresh_row_ =
        corva_state_num(s_.get(), "GATE", "threshold_db", "THRESH", &thresh_, "dB", -80, 0, 0.5f);
    // Without a label the key is used, which the description test relies on.
    flag_row_ = corva_state_bool(s_.get(), "GATE", "flag", nullptr, &flag_);
    fade_row_ = corva_state_choice(s_.get(), "PLAYER", "loop_fade", "LOOP FADE", &fade_, kFade, 6);
    text_row_ = corva_state_text(s_.get(), "LIBRARY", "landing", "LANDING", text_, sizeof text_);
    remote_row_ =
        corva_state_choice(s_.get(), "SERVICES", "remote", "REMOTE CONTROL", &remote_, kOffOn, 2);
    corva_state_flags(s_.get(), remote_row_, false, true);
  }

  // The registry takes a plain function and a user pointer, so this is static and gets the fixture
  // back from the pointer given at initialisation.
  static void on_change(int32_t row, int32_t writer, void* user, double t) {
    static_cast<StateRegistry*>(user)->calls_.push_back({row, writer, t});
  }

  // Gives the text a person sees, with unit and choice names; the JSON form of the same value can
  // differ, as for numbers and booleans.
  std::string value_text(int32_t row) {
    char buf[256];
    corva_state_value_text(s_.get(), row, buf, sizeof buf);
    return buf;
  }

  // Runs a registry function and returns its reply.
  std::string call(const char* fn, const std::string& args, int32_t cap = 8192) {
    CorvaCtlCall c{};
    snprintf(c.fn, sizeof c.fn, "%s", fn);
    snprintf(c.args, sizeof c.args, "%s", args.c_str());
    // Filled with 'Z' so that a zero found within the capacity can only be the terminator written
    // by the call.
    std::vector<char> buf((size_t)cap + 1, 'Z');
    // The fixed time 50 goes into each change made this way and is checked in the callbacks. A
    // false return would mean that the name was not taken as a registry function.
    EXPECT_TRUE(corva_state_call(s_.get(), &c, buf.data(), cap, 50.0)) << fn;
    EXPECT_NE(memchr(buf.data(), 0, (size_t)cap), nullptr);
    return buf.data();
  }

  std::unique_ptr<CorvaState> s_;
  // The variables the rows point to. They must live as long as the registry, and tests change them
  // directly to act as the application.
  int32_t armed_ = 0, fade_ = 0, remote_ = 1;
  float thresh_ = -30;
  uint8_t flag_ = 0;
  // With 128 bytes, one of them the terminator, the longest text this row can hold is 127 bytes.
  char text_[128] = "/music";
  int32_t armed_row_, thresh_row_, flag_row_, fade_row_, text_row_, remote_row_;
  std::vector<Change> calls_;
};

// ---------------------------------------------------------------------------------------------
// Registration

TEST_F(StateRegistry, RegistrationRefusals) {
  float f = 0;
  uint8_t b = 0;
  int32_t i = 0;
  char t[4];
  EXPECT_EQ(s_->count, 6);
  EXPECT_EQ(corva_state_num(s_.get(), "", "threshold_db", "", &f, "", 0, 1, 0), -1);  // taken
  // A range needs finite ends with the minimum below the maximum; equal ends are refused like
  // reversed ones.
  EXPECT_EQ(corva_state_num(s_.get(), "", "eq", "", &f, "", 1, 1, 0), -1);            // min == max
  EXPECT_EQ(corva_state_num(s_.get(), "", "rev", "", &f, "", 2, 1, 0), -1);
  EXPECT_EQ(corva_state_num(s_.get(), "", "nanmin", "", &f, "", NAN, 1, 0), -1);
  EXPECT_EQ(corva_state_num(s_.get(), "", "infmin", "", &f, "", -INFINITY, 1, 0), -1);
  EXPECT_EQ(corva_state_num(s_.get(), "", "noptr", "", nullptr, "", 0, 1, 0), -1);
  EXPECT_EQ(corva_state_bool(s_.get(), "", "nob", "", nullptr), -1);
  // A choice needs at least one name, a list of names and a variable; lacking any one of them
  // refuses the row.
  EXPECT_EQ(corva_state_choice(s_.get(), "", "c0", "", &i, kOffOn, 0), -1);
  EXPECT_EQ(corva_state_choice(s_.get(), "", "cw", "", &i, nullptr, 2), -1);
  EXPECT_EQ(corva_state_choice(s_.get(), "", "cp", "", nullptr, kOffOn, 2), -1);
  EXPECT_EQ(corva_state_text(s_.get(), "", "t0", "", t, 0), -1);
  EXPECT_EQ(corva_state_text(s_.get(), "", "tn", "", nullptr, 4), -1);
  // The key is how remote calls find a row, so an empty or null one is refused, whereas a null
  // section, label or unit is accepted below.
  EXPECT_EQ(corva_state_bool(s_.get(), "", "", "", &b), -1);
  EXPECT_EQ(corva_state_bool(s_.get(), "", nullptr, "", &b), -1);
  EXPECT_EQ(corva_state_bool(nullptr, "", "k", "", &b), -1);
  EXPECT_EQ(s_->count, 6);  // refusals changed nothing

  // A step of 0 or less, or none that is a number, means no step.
  const int32_t r = corva_state_num(s_.get(), nullptr, "free", nullptr, &f, nullptr, 0, 1, -2);
  ASSERT_GE(r, 0);
  // The given step of -2 is stored as 0, so later code has one value to test for no step.
  EXPECT_EQ(s_->rows[r].step, 0.0f);
  EXPECT_STREQ(s_->rows[r].label, "free");  // the key when no label is given
  EXPECT_STREQ(s_->rows[r].section, "");
  // A time of -1 marks a row that has not changed since registration.
  EXPECT_EQ(s_->rows[r].changed_at, -1);

  // Keys, labels and sections are cut; a key is compared as cut.
  const std::string long_key(50, 'k');
  const int32_t k = corva_state_bool(s_.get(), std::string(40, 's').c_str(), long_key.c_str(),
                                     std::string(60, 'l').c_str(), &b);
  ASSERT_GE(k, 0);
  // Each length is one less than its buffer, leaving room for the terminator: 39, 47 and 31
  // characters.
  EXPECT_EQ(strlen(s_->rows[k].key), 39u);
  EXPECT_EQ(strlen(s_->rows[k].label), 47u);
  EXPECT_EQ(strlen(s_->rows[k].section), 31u);
  // This key has 45 letters and the earlier one 50, but both are cut to the same 39, so the second
  // counts as taken.
  EXPECT_EQ(corva_state_bool(s_.get(), "", std::string(45, 'k').c_str(), "", &b), -1);
}

TEST(StateRegistryFull, The129thRowIsRefused) {
  auto s = std::make_unique<CorvaState>();
  corva_state_init(s.get(), nullptr, nullptr);
  // One variable more than there are rows, so the refused registration also has a valid pointer
  // and fails for lack of room alone.
  uint8_t b[CORVA_STATE_ROWS + 1] = {};
  for (int i = 0; i < CORVA_STATE_ROWS; i++)
    EXPECT_EQ(corva_state_bool(s.get(), "", ("k" + std::to_string(i)).c_str(), "", &b[i]), i);
  EXPECT_EQ(corva_state_bool(s.get(), "", "one_more", "", &b[CORVA_STATE_ROWS]), -1);
  // Rows count from 0, so the last of the 128 is number 127, and the refusal has not disturbed it.
  EXPECT_EQ(corva_state_find(s.get(), "k127"), 127);
  EXPECT_EQ(corva_state_find(s.get(), "K127"), -1);  // case-sensitive
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(StateRegistry, NumberValuesSnapAndClamp) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  // Steps count from the minimum of -80: -33.3 is 93.4 steps up, rounds to 93 and gives -33.5,
  // while -33.25 is 93.5 steps and goes up to 94, which is -33. Values beyond the range are
  // clamped, not refused. Space around the number is allowed, but any other leftover, such as a
  // unit, refuses the whole text.
  const Case cases[] = {
      {"-33.3", true, -33.5},  {"-33.2", true, -33.0}, {"-33.25", true, -33.0},  // halves go up
      {"5", true, 0},          {"-200", true, -80},    {"  -12  ", true, -12},
      {"\t-1e1\n", true, -10}, {"-12dB", false, 0},    {"nan", false, 0},
      {"inf", false, 0},       {"", false, 0},         {"   ", false, 0},
      {"- 3", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -50, so a refused text that still wrote something would show.
    thresh_ = -50;
    EXPECT_EQ(corva_state_set(s_.get(), thresh_row_, c.text, CORVA_WRITER_PAGE, 1), c.ok) << c.text;
    EXPECT_EQ(thresh_, c.ok ? c.value : -50) << c.text;
  }
}

TEST_F(StateRegistry, ChoiceBoolAndTextValues) {
  struct Case {
    int32_t* var;
    int32_t row;
    int32_t from;
    const char* text;
    bool ok;
    int32_t to;
  };
  // A text can be a name in any letter case, a whole number within the list, or "next" and "prev",
  // which wrap around. An index outside the list is refused and not clamped, unlike a number row.
  // If the variable itself is outside the list, stepping brings it back in: 9 + 1 modulo 6 is 4.
  const Case choices[] = {
      {&remote_, remote_row_, 0, "on", true, 1},   {&remote_, remote_row_, 0, "On", true, 1},
      {&remote_, remote_row_, 1, "next", true, 0}, {&remote_, remote_row_, 0, "prev", true, 1},
      {&remote_, remote_row_, 0, "1", true, 1},    {&remote_, remote_row_, 0, "1.0", true, 1},
      {&remote_, remote_row_, 0, "2", false, 0},   {&remote_, remote_row_, 0, "0.5", false, 0},
      {&remote_, remote_row_, 0, "-1", false, 0},  {&remote_, remote_row_, 0, "maybe", false, 0},
      {&fade_, fade_row_, 0, "20 ms", true, 3},    {&fade_, fade_row_, 0, "prev", true, 5},
      {&fade_, fade_row_, 5, "next", true, 0},     {&fade_, fade_row_, 9, "next", true, 4},
  };
  // Every case sets its own starting value, so the order of the table doesn't matter and a refusal
  // is seen as the value staying put.
  for (const Case& c : choices) {
    *c.var = c.from;
    EXPECT_EQ(corva_state_set(s_.get(), c.row, c.text, CORVA_WRITER_PAGE, 1), c.ok) << c.text;
    EXPECT_EQ(*c.var, c.ok ? c.to : c.from) << c.text;
  }

  struct BoolCase {
    uint8_t from;
    const char* text;
    bool ok;
    uint8_t to;
  };
  // The words work in any letter case, but nothing is trimmed: "on " is refused, while a number
  // row accepts spaces at its ends. A number other than 0 and 1 is no boolean.
  const BoolCase bools[] = {
      {0, "toggle", true, 1}, {1, "TOGGLE", true, 0}, {0, "yes", true, 1}, {0, "True", true, 1},
      {0, "1", true, 1},      {1, "no", true, 0},     {1, "off", true, 0}, {1, "0", true, 0},
      {1, "2", false, 1},     {0, "on ", false, 0},   {0, "", false, 0},
  };
  for (const BoolCase& c : bools) {
    flag_ = c.from;
    EXPECT_EQ(corva_state_set(s_.get(), flag_row_, c.text, CORVA_WRITER_PAGE, 1), c.ok) << c.text;
    EXPECT_EQ(flag_, c.ok ? c.to : c.from) << c.text;
  }

  // A text is cut to its buffer, on a whole character.
  const std::string two_hundred(200, 'x');
  EXPECT_TRUE(corva_state_set(s_.get(), text_row_, two_hundred.c_str(), CORVA_WRITER_PAGE, 1));
  EXPECT_EQ(std::string(text_), std::string(127, 'x'));
  // The last character takes two bytes and just one is free after 126 letters. Cutting by bytes
  // would leave half a character, which is not valid UTF-8, so it is dropped whole.
  const std::string accents = std::string(126, 'a') + "\xC3\xA9";
  EXPECT_TRUE(corva_state_set(s_.get(), text_row_, accents.c_str(), CORVA_WRITER_PAGE, 1));
  EXPECT_EQ(std::string(text_), std::string(126, 'a'));

  // Read-only rows refuse every writer; a null text and a bad row are refused.
  EXPECT_FALSE(corva_state_set(s_.get(), armed_row_, "ON", CORVA_WRITER_APP, 1));
  // The refusal holds even for the application as writer; it changes such a row through its own
  // variable instead.
  EXPECT_EQ(armed_, 0);
  EXPECT_FALSE(corva_state_set(s_.get(), flag_row_, nullptr, CORVA_WRITER_PAGE, 1));
  EXPECT_FALSE(corva_state_set(s_.get(), 99, "1", CORVA_WRITER_PAGE, 1));
  EXPECT_FALSE(corva_state_set(s_.get(), -1, "1", CORVA_WRITER_PAGE, 1));
}

TEST(StateRegistryTexts, DecimalsFollowTheStep) {
  struct Case {
    float min, max, step;
    const char* unit;
    float value;
    const char* display;
    const char* json;
  };
  // The display has as many decimals as the step needs and the JSON one more: a step of 0.5 gives
  // "-30.0" and "-30.00". Without a step a hundredth of the range stands in, so 0 to 100 shows
  // none and 0 to 1 shows two. A null or empty unit adds no space either.
  const Case cases[] = {
      {-80, 0, 0.5f, "dB", -30, "-30.0 dB", "-30.00"},
      {0, 2, 0.01f, "s", 0.25f, "0.25 s", "0.250"},
      {0, 20000, 1, "Hz", 440, "440 Hz", "440.0"},
      {0.3f, 12, 0.1f, nullptr, 0.7f, "0.7", "0.70"},
      {0, 1, 0.001f, "", 0.5f, "0.500", "0.5000"},
      {0, 100, 0, "%", 50, "50 %", "50.0"},  // no step: from a hundredth of the range
      {0, 1, 0, nullptr, 0.5f, "0.50", "0.500"},
  };
  for (const Case& c : cases) {
    auto s = std::make_unique<CorvaState>();
    corva_state_init(s.get(), nullptr, nullptr);
    float v = c.value;
    const int32_t r = corva_state_num(s.get(), "", "n", "", &v, c.unit, c.min, c.max, c.step);
    char buf[64];
    corva_state_value_text(s.get(), r, buf, sizeof buf);
    EXPECT_STREQ(buf, c.display);
    corva_state_json(s.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), std::string("{\"n\":") + c.json + "}");
  }
}

TEST_F(StateRegistry, DisplayTexts) {
  EXPECT_EQ(value_text(armed_row_), "OFF");
  EXPECT_EQ(value_text(thresh_row_), "-30.0 dB");
  EXPECT_EQ(value_text(flag_row_), "OFF");
  flag_ = 1;
  EXPECT_EQ(value_text(flag_row_), "ON");
  EXPECT_EQ(value_text(fade_row_), "OFF");
  // The six choices end at 5, so 6 has no name. The application can store such a value, and the
  // display shows a mark rather than reading past the list.
  fade_ = 6;
  EXPECT_EQ(value_text(fade_row_), "?");
  EXPECT_EQ(value_text(text_row_), "/music");
  EXPECT_EQ(value_text(77), "");
  char small[4];
  // Four bytes hold three characters and the terminator. A display text is cut to fit, unlike the
  // JSON texts, which are given whole or not at all.
  corva_state_value_text(s_.get(), thresh_row_, small, sizeof small);
  EXPECT_STREQ(small, "-30");
}

// A text row may name what its empty text stands for: the page shows that, while the row's value
// (state.get, the JSON, what a change is measured by) stays the empty text itself.
TEST_F(StateRegistry, AnEmptyTextRowShowsWhatItStandsFor) {
  char shown[32] = "AUTO - Discard";
  // The row keeps the pointer and not a copy, as the change of the buffer further down shows. The
  // buffer must therefore stay valid until null is set in its place.
  corva_state_text_shown_empty(s_.get(), text_row_, shown);
  corva_state_text_shown_empty(s_.get(), thresh_row_, shown);  // not a text row: nothing
  EXPECT_EQ(value_text(thresh_row_), "-30.0 dB");
  EXPECT_EQ(value_text(text_row_), "/music");
  // Run first so that the count taken next is settled and the later differences come from this
  // test alone.
  corva_state_watch(s_.get(), 1.0);
  const int32_t changes = s_->changes;
  text_[0] = '\0';
  EXPECT_EQ(value_text(text_row_), "AUTO - Discard");
  EXPECT_NE(std::string::npos, call("state.get", "{\"key\":\"landing\"}").find("\"value\":\"\""));
  // The change counted here is from "/music" to the empty text; the text shown in its place has no
  // part in it.
  corva_state_watch(s_.get(), 2.0);
  EXPECT_EQ(changes + 1, s_->changes);
  strcpy(shown, "AUTO - hw:CARD=USB,DEV=0");  // where it plays changed, the value did not
  EXPECT_EQ(value_text(text_row_), "AUTO - hw:CARD=USB,DEV=0");
  corva_state_watch(s_.get(), 3.0);
  EXPECT_EQ(changes + 1, s_->changes);
  corva_state_text_shown_empty(s_.get(), text_row_, nullptr);
  EXPECT_EQ(value_text(text_row_), "");
}

// ---------------------------------------------------------------------------------------------
// Writers, the callback and the highlight

TEST_F(StateRegistry, WritersAndTheChangeCallback) {
  // Registration already notes the starting values, so the first watch has nothing to report.
  corva_state_watch(s_.get(), 1);  // nothing changed since registration
  EXPECT_EQ(s_->changes, 0);

  // A change on the page and one by an agent are called back with their writer.
  EXPECT_TRUE(corva_state_set(s_.get(), thresh_row_, "-20", CORVA_WRITER_PAGE, 2));
  // The registry doesn't judge who writes: the writer is stored with the row and handed on to the
  // callback.
  EXPECT_TRUE(corva_state_set(s_.get(), flag_row_, "on", CORVA_WRITER_AGENT, 3));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].row, thresh_row_);
  EXPECT_EQ(calls_[0].writer, CORVA_WRITER_PAGE);
  EXPECT_EQ(calls_[0].t, 2);
  EXPECT_EQ(calls_[1].writer, CORVA_WRITER_AGENT);
  EXPECT_EQ(s_->rows[flag_row_].writer, CORVA_WRITER_AGENT);
  EXPECT_EQ(s_->rows[flag_row_].changed_at, 3);
  EXPECT_EQ(s_->changes, 2);

  // The current value again: accepted, but nothing is recorded or called back.
  EXPECT_TRUE(corva_state_set(s_.get(), thresh_row_, "-20.1", CORVA_WRITER_AGENT, 4));
  // The text "-20.1" snaps to -20, which the row already holds. The comparison is made after
  // snapping, so the page stays the writer and the time stays 2.
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(s_->changes, 2);
  EXPECT_EQ(s_->rows[thresh_row_].changed_at, 2);

  // The application changes its own variables: watch records them as writer 0, without a call.
  armed_ = 1;
  // The armed row is read-only for set, yet the application may change its variable, and watch
  // picks that up like any other change.
  thresh_ = -10;
  corva_state_watch(s_.get(), 5);
  EXPECT_EQ(calls_.size(), 2u);
  // Two variables changed, so one watch adds two to the count.
  EXPECT_EQ(s_->changes, 4);
  EXPECT_EQ(s_->rows[armed_row_].writer, CORVA_WRITER_APP);
  EXPECT_EQ(s_->rows[armed_row_].changed_at, 5);
  EXPECT_EQ(s_->rows[thresh_row_].writer, CORVA_WRITER_APP);
  // The watch before has noted the new values, so each change is counted once however often watch
  // runs.
  corva_state_watch(s_.get(), 6);
  EXPECT_EQ(s_->changes, 4);

  // A change below the display's resolution is no change.
  thresh_ = -10.01f;
  // With a step of 0.5 the display has one decimal and still reads -10.0. The JSON has two and
  // would show the difference, but changes are not measured by it.
  corva_state_watch(s_.get(), 7);
  EXPECT_EQ(s_->changes, 4);
}

TEST_F(StateRegistry, LongTextChangedPastItsSeenTextIsStillRecorded) {
  auto s = std::make_unique<CorvaState>();
  // A registry of its own, with this fixture as the user pointer, so its callbacks land in the
  // same list.
  corva_state_init(s.get(), &StateRegistry::on_change, this);
  char folder[1024];
  // The two folders share their first 101 characters and their length, and differ at index 101
  // alone. A comparison of a shortened copy would take them for equal and lose the change.
  snprintf(folder, sizeof folder, "%s/a", std::string(100, 'd').c_str());
  const int32_t r = corva_state_text(s.get(), "", "landing", "", folder, sizeof folder);
  const std::string other = std::string(100, 'd') + "/b";
  EXPECT_TRUE(corva_state_set(s.get(), r, other.c_str(), CORVA_WRITER_AGENT, 1));
  ASSERT_EQ(calls_.size(), 1u);  // the agent's change reaches the application
  EXPECT_EQ(s->changes, 1);
  // Changes that one byte in place, as the application would, so that watch too must notice a
  // difference so far into the text.
  memcpy(folder + 101, "c", 1);
  corva_state_watch(s.get(), 2);
  EXPECT_EQ(s->changes, 2);
}

TEST_F(StateRegistry, HighlightFadesOver1600ms) {
  EXPECT_EQ(corva_state_lit(s_.get(), flag_row_, 0), 0.0f);  // never changed
  corva_state_set(s_.get(), flag_row_, "toggle", CORVA_WRITER_AGENT, 10);
  struct Case {
    double t;
    float lit;
  };
  // The light falls in a straight line from 1 at the change to 0 after 1.6 s: at 10.8 s half the
  // time has gone, giving 0.5. A time before the change gives 0 and not more than 1.
  const Case cases[] = {{9.9, 0}, {10, 1}, {10.8, 0.5f}, {11.59, 0.00625f}, {11.6, 0}, {20, 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(corva_state_lit(s_.get(), flag_row_, c.t), c.lit, 1e-4) << c.t;
  EXPECT_EQ(corva_state_lit(s_.get(), 99, 10), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// JSON

TEST_F(StateRegistry, ValuesAndDescriptionAsJson) {
  snprintf(text_, sizeof text_, "a \"q\"\n\x01");
  char buf[4096];
  const int32_t n = corva_state_json(s_.get(), buf, sizeof buf);
  const std::string want =
      "{\"armed\":\"OFF\",\"threshold_db\":-30.00,\"flag\":false,\"loop_fade\":\"OFF\","
      "\"landing\":\"a \\\"q\\\"\\n\\u0001\",\"remote\":\"ON\"}";
  EXPECT_EQ(std::string(buf), want);
  // The returned length leaves out the terminator, so it can be passed straight to the parser as
  // the text's size.
  EXPECT_EQ(n, (int32_t)want.size());

  const int32_t d = corva_state_describe(s_.get(), buf, sizeof buf);
  ASSERT_GT(d, 0);
  CjValue root{};
  // Parsing proves that the text is valid as a whole; the searches below then check single rows
  // without fixing the entire text.
  ASSERT_TRUE(cj_parse(buf, (uint64_t)d, &root, nullptr, 0)) << buf;
  EXPECT_EQ(cj_count(root), 6);
  const std::string text(buf);
  EXPECT_NE(
      text.find("{\"key\":\"armed\",\"label\":\"ARMED\",\"group\":\"SESSION\",\"kind\":"
                "\"choice\",\"value\":\"OFF\",\"choices\":[\"OFF\",\"ON\"],\"read_only\":true}"),
      std::string::npos);
  // The value has the fixed decimals of the JSON form, but minimum, maximum and step are written
  // as short as they go: -80, 0 and 0.5.
  EXPECT_NE(
      text.find("{\"key\":\"threshold_db\",\"label\":\"THRESH\",\"group\":\"GATE\",\"kind\":"
                "\"number\",\"value\":-30.00,\"min\":-80,\"max\":0,\"step\":0.5,\"unit\":\"dB\"}"),
      std::string::npos);
  // Flags and extras that don't apply are left out rather than written as false or null, so
  // readers must take a missing name as not set.
  EXPECT_NE(text.find("{\"key\":\"flag\",\"label\":\"flag\",\"group\":\"GATE\",\"kind\":\"bool\","
                      "\"value\":false}"),
            std::string::npos);
  EXPECT_NE(text.find("\"kind\":\"text\""), std::string::npos);
  EXPECT_NE(text.find("\"choices\":[\"OFF\",\"ON\"],\"destructive\":true}"), std::string::npos);

  // Too small a buffer gives 0 and an empty text, never a cut one.
  for (int32_t cap : {0, 1, 10, n, d - 1}) {
    char small[4096];
    // Filled with 'Z' so that an empty text must have been written by the call. At capacity 0
    // there is no byte to write, so the buffer is not looked at.
    memset(small, 'Z', sizeof small);
    EXPECT_EQ(corva_state_describe(s_.get(), small, cap), 0) << cap;
    if (cap > 0) {
      EXPECT_STREQ(small, "");
    }
  }
  // Every capacity gives the whole text or nothing; strings keep 8 bytes of room while they are
  // escaped, so the last one may need a few bytes beyond the text's own length.
  for (int32_t cap = 0; cap <= n + 8; cap++) {
    char out[4096];
    memset(out, 'Z', sizeof out);
    const int32_t k = corva_state_json(s_.get(), out, cap);
    if (k == 0) {
      if (cap > 0) {
        EXPECT_STREQ(out, "") << cap;
      }
    } else {
      EXPECT_EQ(k, n);
      EXPECT_EQ(std::string(out), want);
    }
    // A capacity of n has no room for the terminator and must fail. From n + 1 to n + 7 either
    // result passes, because of the room kept for escapes; n + 8 must succeed, as checked after
    // the loop.
    if (cap <= n) {
      EXPECT_EQ(k, 0) << cap;
    }
  }
  char roomy[4096];
  EXPECT_EQ(corva_state_json(s_.get(), roomy, n + 8), n);
}

TEST_F(StateRegistry, NumbersThatAreNotJsonAreQuoted) {
  // Stored straight into the variable, since set refuses the text "nan"; an application's own
  // calculation could leave it there just so.
  thresh_ = std::numeric_limits<float>::quiet_NaN();
  char buf[4096];
  const int32_t n = corva_state_json(s_.get(), buf, sizeof buf);
  CjValue root{};
  EXPECT_TRUE(cj_parse(buf, (uint64_t)n, &root, nullptr, 0)) << buf;
  // JSON has no number for this, and a bare nan would make the whole text unreadable for a parser,
  // so this one value becomes a string.
  EXPECT_NE(std::string(buf).find("\"threshold_db\":\"nan\""), std::string::npos);
  const int32_t d = corva_state_describe(s_.get(), buf, sizeof buf);
  EXPECT_TRUE(cj_parse(buf, (uint64_t)d, &root, nullptr, 0)) << buf;
}

// ---------------------------------------------------------------------------------------------
// Remote functions

TEST_F(StateRegistry, RemoteFunctionsAndTheirErrors) {
  struct Case {
    const char* fn;
    std::string args;
    std::string reply;
  };
  // One character more than a key can hold. It is reported as unknown.
  const std::string long_key(40, 'k');
  // The cases run in order on one registry, so a later one sees what an earlier one set. A refused
  // set must leave its row alone, and each successful one replies with the value as stored, not as
  // sent: -33.3 comes back as -33.50. The confirmation must be truly given; 0 and "off" count as
  // none.
  const Case cases[] = {
      {"state.get", "{\"key\":\"threshold_db\"}",
       "{\"ok\":true,\"key\":\"threshold_db\",\"value\":-30.00}"},
      {"state.get", "{}", "{\"ok\":false,\"error\":\"no key\"}"},
      {"state.get", "{\"key\":\"\"}", "{\"ok\":false,\"error\":\"no key\"}"},
      {"state.get", "{\"key\":\"nope\"}", "{\"ok\":false,\"error\":\"no such key\"}"},
      {"state.get", "{\"key\":\"" + long_key + "\"}", "{\"ok\":false,\"error\":\"no such key\"}"},
      {"state.set", "{\"key\":\"threshold_db\"}", "{\"ok\":false,\"error\":\"no value\"}"},
      {"state.set", "{\"key\":\"threshold_db\",\"value\":null}",
       "{\"ok\":false,\"error\":\"no value\"}"},
      {"state.set", "{\"key\":\"armed\",\"value\":\"ON\"}",
       "{\"ok\":false,\"error\":\"read only\"}"},
      {"state.set", "{\"key\":\"remote\",\"value\":\"OFF\"}",
       "{\"ok\":false,\"error\":\"confirm\"}"},
      {"state.set", "{\"key\":\"remote\",\"value\":\"OFF\",\"confirm\":0}",
       "{\"ok\":false,\"error\":\"confirm\"}"},
      {"state.set", "{\"key\":\"remote\",\"value\":\"OFF\",\"confirm\":\"off\"}",
       "{\"ok\":false,\"error\":\"confirm\"}"},
      {"state.set", "{\"key\":\"threshold_db\",\"value\":\"loud\"}",
       "{\"ok\":false,\"error\":\"not a value for this\"}"},
      {"state.set", "{\"key\":\"threshold_db\",\"value\":-33.3}",
       "{\"ok\":true,\"key\":\"threshold_db\",\"value\":-33.50}"},
      {"state.set", "{\"key\":\"flag\",\"value\":true}",
       "{\"ok\":true,\"key\":\"flag\",\"value\":true}"},
      {"state.set", "{\"key\":\"remote\",\"value\":\"OFF\",\"confirm\":true}",
       "{\"ok\":true,\"key\":\"remote\",\"value\":\"OFF\"}"},
      {"state.set", "{\"key\":\"loop_fade\",\"value\":3}",
       "{\"ok\":true,\"key\":\"loop_fade\",\"value\":\"20 MS\"}"},
      {"state.set", "{\"key\":\"landing\",\"value\":\"x\\\"y\"}",
       "{\"ok\":true,\"key\":\"landing\",\"value\":\"x\\\"y\"}"},
      {"state.set", "not json", "{\"ok\":false,\"error\":\"no key\"}"},
      // A text row takes a JSON string only, never a number or a boolean spelled out.
      {"state.set", "{\"key\":\"landing\",\"value\":true}", "{\"ok\":false,\"error\":\"not a value for this\"}"},
      {"state.set", "{\"key\":\"landing\",\"value\":5}", "{\"ok\":false,\"error\":\"not a value for this\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.reply) << c.fn << " " << c.args;
  // The variable holds the plain quote without its escape, and the two refused sets at the end of
  // the table have not replaced it.
  EXPECT_STREQ("x\"y", text_);
  // Every successful set came from the agent.
  ASSERT_EQ(calls_.size(), 5u);
  // The five successes are the threshold, the flag, the remote row, the fade and the landing text;
  // refusals make no call.
  for (const Change& ch : calls_) {
    EXPECT_EQ(ch.writer, CORVA_WRITER_AGENT);
    EXPECT_EQ(ch.t, 50.0);
  }
  // It started at 1, so only the confirmed set can have turned it off.
  EXPECT_EQ(remote_, 0);

  const std::string list = call("state.list", "{}");
  char described[4096];
  corva_state_describe(s_.get(), described, sizeof described);
  // The list function adds no wrapper of its own: its reply is the description itself, not an
  // object with "ok".
  EXPECT_EQ(list, described);
}

TEST_F(StateRegistry, RemoteRepliesThatDoNotFit) {
  EXPECT_EQ(call("state.list", "{}", 64), "{\"ok\":false,\"error\":\"too long\"}");
  // The full reply takes 47 characters and the error 31, so a capacity of 40 has room for the
  // error alone and one of 10 for neither, which leaves an empty text.
  EXPECT_EQ(call("state.get", "{\"key\":\"threshold_db\"}", 40),
            "{\"ok\":false,\"error\":\"too long\"}");
  EXPECT_EQ(call("state.get", "{\"key\":\"threshold_db\"}", 10), "");  // not even the error fits

  // Other functions are not the registry's: false, and the buffer is left alone.
  CorvaCtlCall c{};
  // The bare prefix is not a function name, and names are matched with their letter case. The
  // false return lets the caller offer the call to another handler with the buffer as it was.
  snprintf(c.fn, sizeof c.fn, "state");
  snprintf(c.args, sizeof c.args, "{}");
  char buf[16] = "untouched";
  EXPECT_FALSE(corva_state_call(s_.get(), &c, buf, sizeof buf, 0));
  EXPECT_STREQ(buf, "untouched");
  snprintf(c.fn, sizeof c.fn, "State.get");
  EXPECT_FALSE(corva_state_call(s_.get(), &c, buf, sizeof buf, 0));
  EXPECT_FALSE(corva_state_call(s_.get(), &c, buf, 0, 0));
  EXPECT_FALSE(corva_state_call(nullptr, &c, buf, sizeof buf, 0));
}

TEST_F(StateRegistry, RequestsDecodedFromOscReachTheRegistry) {
  auto ctl = std::make_unique<CorvaCtl>();
  corva_ctl_init(ctl.get(), "hask", 9120, "1.4.0", nullptr, 0);
  // The key is the last part of the address, and the argument becomes the value. The float -20.2
  // passes through the same snapping as typed text and ends as -20.
  const std::string set =
      osc_test::Osc().str("/pennfold/hask/s/threshold_db").str(",f").f32(-20.2f).b;
  CorvaCtlCall c{};
  ASSERT_EQ(corva_ctl_decode(ctl.get(), set.data(), (int32_t)set.size(), &c), 1);
  char reply[256];
  ASSERT_TRUE(corva_state_call(s_.get(), &c, reply, sizeof reply, 1));
  EXPECT_STREQ(reply, "{\"ok\":true,\"key\":\"threshold_db\",\"value\":-20.00}");
  const std::string toggle = osc_test::Osc().str("/pennfold/hask/s/flag").str(",s").str("toggle").b;
  // The same call record is decoded into again, so the second request must fully replace the
  // first. Its string argument shows that words such as "toggle" work over OSC too.
  ASSERT_EQ(corva_ctl_decode(ctl.get(), toggle.data(), (int32_t)toggle.size(), &c), 1);
  ASSERT_TRUE(corva_state_call(s_.get(), &c, reply, sizeof reply, 1));
  EXPECT_STREQ(reply, "{\"ok\":true,\"key\":\"flag\",\"value\":true}");
}

}  // namespace
