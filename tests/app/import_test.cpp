// Tests of the chop import's gate and its pictures: the regions the gate finds in an envelope as a
// table (hold, pre and post rolls, merging, clipping at both ends, gate-out, gain), the 512-region
// cap, the recompute key and the invariants over random envelopes; the overlay through the
// recording drawer for each stage (runner, failure, decoded envelope with regions, lines and the
// title strip), its per-column peaks on short and very long envelopes; the import's two buttons
// and the tape strip's TINY rule; one decoded overlay drawn for real with pixels read back; the
// step and the envelope built from blocks of any size; real files opened, decoded, failing with
// their words, committed into reference sessions that resolve (64-bit take bounds included), the
// Escape and Return keys; and the worker stopped, joined and read while it runs. The test thread
// and, in the Threaded suite, the import's worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "corva_audio.h"
#include "corva_draw.h"
#include "corva_text.h"
#include "hask_drawer.h"
#include "hask_import.h"
#include "hask_library.h"
#include "hask_sdl.h"
#include "hask_settings.h"
#include "test_support.h"
#include "hask_main.h"
#include "hask_view.h"
#include "hask_view_tape.h"
#include "view_draw_fixture.h"

namespace {

using Regions = std::vector<std::pair<int, int>>;

using hv::kDim;
using hv::kInk;
using hv::kOrange;
using hv::kPale;
using hv::kPlate;
using hv::kRed;
using hv::kSilver;
using hv::kText;
constexpr uint32_t kRegionFill = hv_hex(0x28282b);
constexpr uint32_t kDarkBar = hv_hex(0x3e3f42);

// Fader positions that give whole step counts and round levels: THRESH 0.75 opens at 0.1
// (-20 dB), GATE OUT 0.5 closes at the open level, HOLD 0.2 is 8 steps, PRE 0.1 is 20, POST 0.1
// is 40, GAIN 0.5 is 1x, SCALE 4/7 shows at 0 dB.
struct Faders {
  float thresh = 0.75f, gate_out = 0.5f, hold = 0.0f, pre = 0.1f, post = 0.1f, gain = 0.5f;
};

void set_faders(HaskAppState* app, const Faders& f) {
  app->faders[HASK_FADER_THRESHOLD] = f.thresh;
  app->faders[HASK_FADER_GATE_OUT] = f.gate_out;
  app->faders[HASK_FADER_HOLD] = f.hold;
  app->faders[HASK_FADER_PRE] = f.pre;
  app->faders[HASK_FADER_POST] = f.post;
  app->faders[HASK_FADER_GAIN] = f.gain;
  app->faders[HASK_FADER_SCALE] = 4.0f / 7.0f;
}

struct Burst {
  int from, to;  // steps [from, to)
  float level;
};

std::vector<float> envelope(int n, std::initializer_list<Burst> bursts, float floor = 0.0f) {
  std::vector<float> env((size_t)n, floor);
  for (const Burst& b : bursts)
    for (int i = b.from; i < b.to; i++) env[(size_t)i] = b.level;
  return env;
}

void attach(HaskAppState* app, std::vector<float>& env) {
  app->imp.env = env.data();
  app->imp.env_len = (int32_t)env.size();
}

Regions regions_of(const HaskImport& im) {
  Regions out;
  for (int r = 0; r < im.region_count; r++) out.emplace_back(im.region_start[r], im.region_end[r]);
  return out;
}

double kept_of(const Regions& rs) {
  double s = 0;
  for (const auto& r : rs) s += (r.second - r.first) / 1000.0;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Gate
// ---------------------------------------------------------------------------------------------

struct GateCase {
  const char* what;
  int n;
  std::vector<Burst> bursts;
  Faders f;
  Regions want;
};

Faders with(float Faders::*member, float v, Faders f = {}) {
  f.*member = v;
  return f;
}

const GateCase kGate[] = {
    {"one burst: pre-roll before, post-roll after the last loud step", 1000, {{100, 110, 0.5f}}, {}, {{80, 150}}},
    {"silence keeps nothing", 1000, {}, {}, {}},
    {"a burst just under the line keeps nothing", 1000, {{100, 400, 0.099f}}, {}, {}},
    {"a burst as long as the hold keeps nothing", 1000, {{100, 108, 0.5f}}, with(&Faders::hold, 0.2f), {}},
    {"one step longer than the hold opens, the pre-roll from the run's start", 1000, {{100, 109, 0.5f}},
     with(&Faders::hold, 0.2f), {{80, 149}}},
    {"a broken run starts the hold again", 1000, {{100, 106, 0.5f}, {107, 113, 0.5f}}, with(&Faders::hold, 0.2f),
     {}},
    {"gain lifts a quiet burst over the line", 1000, {{100, 110, 0.06f}}, with(&Faders::gain, 1.0f), {{80, 150}}},
    {"two sounds closer than post + pre merge", 1000, {{100, 110, 0.5f}, {165, 175, 0.5f}}, {}, {{80, 215}}},
    {"a gap of exactly post + pre silent steps still merges", 1000, {{100, 110, 0.5f}, {170, 180, 0.5f}}, {},
     {{80, 220}}},
    {"one more silent step keeps them two, the second from right after the first's end", 1000,
     {{100, 110, 0.5f}, {171, 181, 0.5f}}, {}, {{80, 150}, {151, 221}}},
    {"two sounds farther apart stay two", 1000, {{100, 110, 0.5f}, {180, 190, 0.5f}}, {}, {{80, 150}, {160, 230}}},
    {"a sound within the post time keeps the gate open", 1000, {{100, 110, 0.5f}, {130, 140, 0.5f}}, {},
     {{80, 180}}},
    {"the pre-roll is clipped at 0", 1000, {{5, 15, 0.5f}}, {}, {{0, 55}}},
    {"the post-roll is clipped at the envelope's end", 1000, {{980, 1000, 0.5f}}, {}, {{960, 1000}}},
    {"a gate still open at the end closes there", 1000, {{950, 970, 0.5f}}, {}, {{930, 1000}}},
    {"a low gate-out holds the gate over a quieter tail", 1000, {{100, 110, 0.5f}, {110, 300, 0.01f}},
     with(&Faders::gate_out, 0.0f), {{80, 340}}},
    {"the tail under the open level closes a gate-out at 0 dB", 1000, {{100, 110, 0.5f}, {110, 300, 0.01f}}, {},
     {{80, 150}}},
    {"a high gate-out closes on sound still over the open level", 1000, {{100, 110, 0.5f}},
     with(&Faders::gate_out, 1.0f), {{80, 141}}},
};

TEST(ImportGate, RegionsFromTheEnvelopeAndFaders) {
  auto app = std::make_unique<HaskAppState>();
  for (const GateCase& c : kGate) {
    SCOPED_TRACE(c.what);
    std::vector<float> env((size_t)c.n, 0.0f);
    for (const Burst& b : c.bursts)
      for (int i = b.from; i < b.to; i++) env[(size_t)i] = b.level;
    set_faders(app.get(), c.f);
    attach(app.get(), env);
    imp_gate(app.get());
    EXPECT_EQ(regions_of(app->imp), c.want);
    EXPECT_NEAR(app->imp.kept_s, kept_of(c.want), 1e-9);
    app->imp.env = nullptr;
    imp_gate(app.get());  // forget the key: the next case's envelope may sit at the same address
  }
}

// Sounds 100 steps apart, each 1 step long with no pre-roll and a 10-step post-roll: 600 of them
// would be 600 regions; the first 512 are kept.
TEST(ImportGate, KeepsAtMost512Regions) {
  auto app = std::make_unique<HaskAppState>();
  std::vector<float> env(60000, 0.0f);
  for (int k = 0; k < 600; k++) env[(size_t)k * 100] = 0.5f;
  Faders f;
  f.pre = 0.0f, f.post = 0.05f;  // 10 steps
  set_faders(app.get(), f);
  attach(app.get(), env);
  imp_gate(app.get());
  ASSERT_EQ(app->imp.region_count, kImportRegions);
  EXPECT_EQ(app->imp.region_start[0], 0);
  EXPECT_EQ(app->imp.region_end[0], 11);
  EXPECT_EQ(app->imp.region_start[511], 51100);
  EXPECT_EQ(app->imp.region_end[511], 51111);
  EXPECT_NEAR(app->imp.kept_s, 5.632, 1e-9);
}

// The regions are found again only when a fader or the envelope changes; a fader the gate does
// not read (SCALE, LOOK) changes nothing.
TEST(ImportGate, RecomputesOnlyAfterAChange) {
  auto app = std::make_unique<HaskAppState>();
  std::vector<float> env = envelope(1000, {{100, 110, 0.5f}});
  set_faders(app.get(), {});
  attach(app.get(), env);
  imp_gate(app.get());
  ASSERT_EQ(regions_of(app->imp), (Regions{{80, 150}}));

  app->imp.region_end[0] = 7;  // a marker the next call leaves alone unless it walks again
  app->faders[HASK_FADER_SCALE] = 0.1f;
  app->faders[HASK_FADER_LOOK] = 0.9f;
  imp_gate(app.get());
  EXPECT_EQ(app->imp.region_end[0], 7) << "nothing the gate reads changed";

  const struct {
    const char* what;
    void (*change)(HaskAppState*, std::vector<float>&);
  } changes[] = {
      {"THRESH", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_THRESHOLD] = 0.7f; }},
      {"GATE OUT", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_GATE_OUT] = 0.4f; }},
      {"HOLD", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_HOLD] = 0.01f; }},
      {"PRE", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_PRE] = 0.11f; }},
      {"POST", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_POST] = 0.11f; }},
      {"GAIN", [](HaskAppState* a, std::vector<float>&) { a->faders[HASK_FADER_GAIN] = 0.51f; }},
      {"a new envelope", [](HaskAppState* a, std::vector<float>& e) {
         static std::vector<float> other;
         other = e;
         a->imp.env = other.data();
       }},
      {"a shorter envelope", [](HaskAppState* a, std::vector<float>&) { a->imp.env_len = 900; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    app->imp.region_end[0] = 7;
    c.change(app.get(), env);
    imp_gate(app.get());
    EXPECT_NE(app->imp.region_end[0], 7) << "walked again";
  }

  app->imp.env = nullptr;
  imp_gate(app.get());
  EXPECT_EQ(app->imp.region_count, 0) << "no envelope, no regions";
  EXPECT_EQ(app->imp.kept_s, 0.0);
}

// Over random envelopes and faders the regions lie in order inside the envelope, do not touch,
// hold something, add up to kept_s, and (with no hold, a post-roll of a step or more and a close
// level at or under the open level) cover every step at or over the line.
TEST(ImportGate, InvariantsOverRandomEnvelopes) {
  auto app = std::make_unique<HaskAppState>();
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    const int n = 1 + (int)(u(rng) * 3000);
    std::vector<float> env((size_t)n);
    float level = 0;
    for (float& v : env) {
      if (u(rng) < 0.02f) level = u(rng) * u(rng);  // runs of one level
      v = level;
    }
    Faders f;
    f.thresh = 0.6f + 0.4f * u(rng);
    f.gate_out = 0.5f * u(rng);
    f.hold = 0.0f;
    f.pre = 0.2f * u(rng);
    f.post = 0.02f + 0.2f * u(rng);
    f.gain = u(rng);
    set_faders(app.get(), f);
    attach(app.get(), env);
    imp_gate(app.get());
    const Regions rs = regions_of(app->imp);
    ASSERT_LT((int)rs.size(), kImportRegions);
    for (size_t r = 0; r < rs.size(); r++) {
      EXPECT_GE(rs[r].first, 0);
      EXPECT_LT(rs[r].first, rs[r].second);
      EXPECT_LE(rs[r].second, n);
      if (r > 0) {
        EXPECT_GT(rs[r].first, rs[r - 1].second);
      }
    }
    EXPECT_NEAR(app->imp.kept_s, kept_of(rs), 1e-9);
    const double open = std::pow(10.0, (80.0 * f.thresh - 80.0) / 20.0);
    size_t r = 0;
    for (int i = 0; i < n; i++) {
      if (!((double)env[(size_t)i] * 2.0 * f.gain >= open)) continue;
      while (r < rs.size() && rs[r].second <= i) r++;
      ASSERT_TRUE(r < rs.size() && rs[r].first <= i) << "loud step " << i << " left out";
    }
    app->imp.env = nullptr;
    imp_gate(app.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Overlay helpers
// ---------------------------------------------------------------------------------------------

TEST(ImportOverlay, NameRunnerAndTitleText) {
  const struct {
    const char* path;
    const char* name;
  } names[] = {{"/music/field/dawn.wav", "dawn.wav"}, {"dawn.wav", "dawn.wav"}, {"/dawn", "dawn"},
               {"/music/", ""},                        {"", ""}};
  for (const auto& c : names) EXPECT_STREQ(import_name(c.path), c.name) << c.path;
  EXPECT_STREQ(import_name(nullptr), "");

  // The runner sweeps W/3 - W/12 points 0.8 times a second.
  const struct {
    int32_t w;
    double t;
    int32_t x;
  } runs[] = {{400, 0.0, 0},      {400, 0.625, 50},         {400, 1.875, 50}, {400, 1e6 + 0.625, 50},
              {800, 0.625, 100},  {800, 0.9375, 150},      {12, 0.625, 1},   {400, std::nan(""), 0},
              {0, 0.625, 0}};
  for (const auto& c : runs) EXPECT_EQ(import_runner_x(c.w, c.t), c.x) << c.w << " " << c.t;

  // Region count, kept length and clip length through the library's duration texts.
  static float any[1];
  const struct {
    int regions;
    double kept;
    int32_t steps;
    const char* want;
  } titles[] = {
      {0, 0.0, 800, "0 TAKES   KEPT - OF 0.8S"},
      {2, 0.148, 59949, "2 TAKES   KEPT 0.1S OF 59.9S"},
      {3, 75.4, 600000, "3 TAKES   KEPT 1M15S OF 10M00S"},
      {9, 3599.6, 3000000, "9 TAKES   KEPT 1H00M OF 50M00S"},
      {512, 3725.0, 90000000, "512 TAKES   KEPT 1H02M OF 25H00M"},
  };
  auto im = std::make_unique<HaskImport>();
  for (const auto& c : titles) {
    im->env = any;  // never read: only its length counts
    im->env_len = c.steps;
    im->region_count = c.regions;
    im->kept_s = c.kept;
    char out[96];
    import_title_text(im.get(), out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
}

// ---------------------------------------------------------------------------------------------
// Overlay drawing
// ---------------------------------------------------------------------------------------------

class ImportDraw : public ViewDraw {
 protected:
  static constexpr int kW = 400, kH = 200, kT = 42, kB = kT + kH;

  void SetUp() override {
    ViewDraw::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Place(kW);
    set_faders(app_.get(), {});
    app_->scope.auto_scale = 1.0f;
    HaskImport& im = app_->imp;
    im.shown = 1;
    im.stage = 1;
    std::strcpy(im.path, "/music/field/dawn chorus.wav");
    // 800 steps, two per column: a floor of 0.01 with two sounds, kept as [180, 260) and [580, 650).
    env_ = envelope(800, {{200, 220, 0.5f}, {600, 610, 0.3f}}, 0.01f);
    Decoded(env_);
  }
  void TearDown() override {
    if (app_) {
      Untap();
      app_->imp.env = nullptr;
    }
    ViewDraw::TearDown();
  }
  void Place(int w) {
    HaskViewLayout& v = app_->view;
    v.view_w = v.scope_w = w, v.scope_h = kH, v.scope_top = kT, v.tape_top = kB + 2;
    v.tape_h = 50, v.buttons_top = 412, v.buttons_h = 42;
  }
  void Decoded(std::vector<float>& env) {
    HaskImport& im = app_->imp;
    attach(app_.get(), env);
    im.step = 48, im.rate = 48000, im.frames = (int64_t)env.size() * 48;
  }
  void Tap() {
    recs_.assign(16384, CorvaDrawRecord{});
    pts_.assign(2 * 1024, 0.0f);
    tap_ = CorvaDrawTap{recs_.data(), (int32_t)recs_.size(), 0, 0, pts_.data(), (int32_t)pts_.size() / 2, 0};
    corva__draw_tap(draw_, &tap_);
  }
  void Untap() { corva__draw_tap(draw_, nullptr); }
  // Draws the overlay through the tap into a frame w points wide.
  void TapOverlay(int w = kW, int h = 300) {
    Begin(w, h);
    Tap();
    render_import_overlay(app_.get());
    Untap();
    End();
    ASSERT_EQ(tap_.dropped, 0);
  }
  std::vector<CorvaDrawRecord> Ops(int op) const {
    std::vector<CorvaDrawRecord> out;
    for (int i = 0; i < tap_.count; i++)
      if (recs_[i].op == op) out.push_back(recs_[i]);
    return out;
  }
  static uint32_t Colour(const CorvaDrawRecord& r) {
    auto b = [&](int k) { return (uint32_t)std::lround(std::clamp(r.color[k], 0.0f, 1.0f) * 255.0f); };
    return hv_rgba(b(0), b(1), b(2));
  }
  // Rectangles of one colour, as (x, y, w, h).
  std::vector<HaskRect> Rects(uint32_t colour) const {
    std::vector<HaskRect> out;
    for (const auto& r : Ops(CORVA_OP_RECT))
      if (Colour(r) == colour) out.push_back(HaskRect{(int)r.v[0], (int)r.v[1], (int)r.v[2], (int)r.v[3]});
    return out;
  }
  const CorvaDrawRecord* Text(const char* prefix) const {
    for (int i = 0; i < tap_.count; i++)
      if (recs_[i].op == CORVA_OP_TEXT && std::strncmp(recs_[i].text, prefix, std::strlen(prefix)) == 0)
        return &recs_[i];
    return nullptr;
  }
  // The envelope's bars: one-point-wide rectangles standing on the bottom, by column.
  std::vector<std::pair<int, HaskRect>> Bars() const {
    std::vector<std::pair<int, HaskRect>> out;
    for (const auto& r : Ops(CORVA_OP_RECT)) {
      const HaskRect q{(int)r.v[0], (int)r.v[1], (int)r.v[2], (int)r.v[3]};
      const uint32_t c = Colour(r);
      if (q.w == 1 && q.y + q.h == kB && q.h > 0 && (c == kPale || c == kDarkBar)) out.emplace_back(c, q);
    }
    return out;
  }
  int BarHeight(int x) const {
    for (const auto& b : Bars())
      if (b.second.x == x) return b.second.h;
    return 0;
  }

  std::vector<float> env_;
  std::vector<CorvaDrawRecord> recs_;
  std::vector<float> pts_;
  CorvaDrawTap tap_{};
};

bool same(const HaskRect& a, const HaskRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
bool has_rect(const std::vector<HaskRect>& rs, HaskRect want) {
  for (const HaskRect& r : rs)
    if (same(r, want)) return true;
  return false;
}

TEST_F(ImportDraw, HiddenDrawsNothing) {
  app_->imp.shown = 0;
  TapOverlay();
  EXPECT_EQ(tap_.count, 0);
}

// Reading: the title word and the file's name centred, the track below them with the runner on it.
TEST_F(ImportDraw, ReadingShowsTheRunnerOnItsTrack) {
  app_->imp.stage = 0;
  app_->imp.env = nullptr, app_->imp.env_len = 0;
  TapOverlay();
  EXPECT_TRUE(has_rect(Rects(kPlate), HaskRect{0, kT, kW, kH})) << "the ground";
  const CorvaDrawRecord* title = Text("READING");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(Colour(*title), kText);
  EXPECT_EQ(title->v[0], kW / 2 - 7 * 12 / 2) << "centred (pixel font at scale 2)";
  const CorvaDrawRecord* name = Text("DAWN CHORUS.WAV");
  ASSERT_NE(name, nullptr) << "the name after the last '/'";
  EXPECT_EQ(Colour(*name), kDim);
  EXPECT_GT(name->v[1], title->v[1]);

  const int tx = (kW - kW / 3) / 2, ty = kT + kH / 2 + 16;
  EXPECT_TRUE(has_rect(Rects(kInk), HaskRect{tx, ty, kW / 3, 3})) << "the track";
  const std::vector<HaskRect> runner = Rects(kSilver);
  ASSERT_EQ(runner.size(), 1u);
  EXPECT_EQ(runner[0].y, ty);
  EXPECT_EQ(runner[0].w, kW / 12);
  EXPECT_GE(runner[0].x, tx);
  EXPECT_LE(runner[0].x + runner[0].w, tx + kW / 3) << "the runner stays on the track";
  EXPECT_TRUE(Bars().empty()) << "no envelope while reading";
}

TEST_F(ImportDraw, FailedShowsTheMessageInRedAndTheName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/music/field/dawn chorus.wav", "DAWN CHORUS.WAV"}, {"loose take.aif", "LOOSE TAKE.AIF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    app_->imp.stage = 2;
    std::strcpy(app_->imp.path, c.path);
    std::strcpy(app_->imp.message, "COULDN'T READ IT");
    TapOverlay();
    const CorvaDrawRecord* msg = Text("COULDN'T READ IT");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(Colour(*msg), kRed);
    const CorvaDrawRecord* name = Text(c.name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Colour(*name), kDim);
    EXPECT_GT(name->v[1], msg->v[1]) << "the name under the message";
    EXPECT_TRUE(Bars().empty());
    EXPECT_EQ(app_->imp.region_count, 0) << "the gate is not walked for a failed import";
  }
}

// Decoded: region grounds with their start marks, bars bright inside the regions and dark outside,
// the threshold line with its label, the gate-out dashes pushed clear of it, and the title strip.
TEST_F(ImportDraw, DecodedRegionsBarsLinesAndTitle) {
  TapOverlay();
  ASSERT_EQ(regions_of(app_->imp), (Regions{{180, 260}, {580, 650}})) << "the gate ran first";

  const std::vector<HaskRect> grounds = Rects(kRegionFill);
  ASSERT_EQ(grounds.size(), 2u);
  EXPECT_TRUE(same(grounds[0], HaskRect{90, kT + 28, 40, kH - 28}));  // 400 x 180 / 800 .. 400 x 260 / 800
  EXPECT_TRUE(same(grounds[1], HaskRect{290, kT + 28, 35, kH - 28}));
  const std::vector<HaskRect> pale = Rects(kPale);
  EXPECT_TRUE(has_rect(pale, HaskRect{90, kT + 28, 1, 8}));
  EXPECT_TRUE(has_rect(pale, HaskRect{290, kT + 28, 1, 8}));

  // One bar per column; bright where the column's first step lies in a region.
  const auto bars = Bars();
  ASSERT_EQ(bars.size(), (size_t)kW);
  for (const auto& b : bars) {
    const int x = b.second.x;
    const bool kept = (x >= 90 && x <= 129) || (x >= 290 && x <= 324);
    EXPECT_EQ(b.first, kept ? kPale : kDarkBar) << "column " << x;
  }
  EXPECT_EQ(BarHeight(100), (int)(196 * std::pow(0.5, 0.35))) << "0.5 at unit gain";
  EXPECT_EQ(BarHeight(0), (int)(196 * std::pow(0.01, 0.35)));

  // Threshold at 0.1: y = B - int(196 x 0.1^0.35) = 155; gate-out on it is pushed 3 below.
  const int ty = kB - (int)(196 * std::pow(0.1, 0.35));
  ASSERT_EQ(ty, 155);
  EXPECT_TRUE(has_rect(Rects(kSilver), HaskRect{0, ty, kW, 1}));
  const CorvaDrawRecord* db = Text("-20DB");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->v[0], 8);
  EXPECT_EQ(db->v[1], ty - 18);
  const std::vector<HaskRect> dashes = Rects(kOrange);
  ASSERT_EQ(dashes.size(), (size_t)(kW / 10));
  for (size_t k = 0; k < dashes.size(); k++) EXPECT_TRUE(same(dashes[k], HaskRect{(int)k * 10, ty + 3, 6, 1}));

  EXPECT_TRUE(has_rect(Rects(kInk), HaskRect{0, kT, kW, 26})) << "the title strip";
  const CorvaDrawRecord* name = Text("DAWN CHORUS.WAV");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Colour(*name), kText);
  const char* want = "2 TAKES   KEPT 0.2S OF 0.8S";  // 0.08 s + 0.07 s
  const CorvaDrawRecord* title = Text(want);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->text, want);
  EXPECT_EQ(Colour(*title), kPale);
  EXPECT_EQ(title->v[0], kW - 6 * (int)std::strlen(want) - 10) << "right-aligned";
  EXPECT_EQ(title->v[1], kT + 10);
}

// With the threshold at 0 dB nothing in the file reaches the line: no region ground, every bar
// dark, and the count text begins with 0 in grey.
TEST_F(ImportDraw, DecodedWithNoRegion) {
  app_->faders[HASK_FADER_THRESHOLD] = 1.0f;
  TapOverlay();
  EXPECT_EQ(app_->imp.region_count, 0);
  EXPECT_TRUE(Rects(kRegionFill).empty());
  const auto bars = Bars();
  ASSERT_EQ(bars.size(), (size_t)kW);
  for (const auto& b : bars) EXPECT_EQ(b.first, kDarkBar) << "column " << b.second.x;
  const CorvaDrawRecord* title = Text("0 TAKES   KEPT - OF 0.8S");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(Colour(*title), kDim);
  // The threshold at the very top: its label goes under the line, clear of the title strip.
  const CorvaDrawRecord* db = Text("0DB");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->v[1], kB - 196 + 6);
}

// Where the gate-out line sits against the threshold line (at y 155 with THRESH 0.75): pushed 3
// below when within (-2, +3] of it, and kept at least 2 above the bottom.
TEST_F(ImportDraw, GateOutLinePlacement) {
  const struct {
    const char* what;
    float gate_out, thresh, scale;
    int want_y;
  } cases[] = {
      {"on the threshold: pushed below", 0.5f, 0.75f, 4.0f / 7.0f, 158},
      {"2 under the threshold: pushed below", 0.49f, 0.75f, 4.0f / 7.0f, 158},
      {"far under: where it falls", 0.1f, 0.75f, 4.0f / 7.0f, 202},
      {"above the threshold: where it falls", 0.9f, 0.75f, 4.0f / 7.0f, 53},
      {"pushed past the bottom: 2 above it", 0.0f, 0.0f, 0.0f, kB - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_->faders[HASK_FADER_THRESHOLD] = c.thresh;
    app_->faders[HASK_FADER_GATE_OUT] = c.gate_out;
    app_->faders[HASK_FADER_SCALE] = c.scale;
    TapOverlay();
    const std::vector<HaskRect> dashes = Rects(kOrange);
    ASSERT_FALSE(dashes.empty());
    EXPECT_EQ(dashes[0].y, c.want_y);
  }
}

// The scope's auto scale multiplies the display; 0 or less counts as 1.
TEST_F(ImportDraw, AutoScaleOfZeroOrLessCountsAsOne) {
  const struct {
    float a;
    int height;  // the 0.5 column's bar
  } cases[] = {{1.0f, (int)(196 * std::pow(0.5, 0.35))},
               {0.0f, (int)(196 * std::pow(0.5, 0.35))},
               {-3.0f, (int)(196 * std::pow(0.5, 0.35))},
               {0.5f, (int)(196 * std::pow(0.25, 0.35))},
               {4.0f, 196}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    app_->scope.auto_scale = c.a;
    TapOverlay();
    EXPECT_EQ(BarHeight(100), c.height);
  }
}

// The per-column peaks: two steps a column, a step over several columns, and a refill whenever
// the width or the envelope changes.
TEST_F(ImportDraw, ColumnPeaksFollowWidthAndEnvelope) {
  env_[401] = 0.9f;
  TapOverlay();
  HaskImport& im = app_->imp;
  EXPECT_EQ(im.columns[200], 0.9f);
  EXPECT_EQ(im.columns[199], 0.01f);
  EXPECT_EQ(im.columns[201], 0.01f);
  EXPECT_EQ(im.columns[100], 0.5f);

  // Fewer steps than columns: step 10 of 100 covers columns 40..43.
  std::vector<float> short_env = envelope(100, {{10, 11, 0.7f}});
  Decoded(short_env);
  TapOverlay();
  for (int x = 36; x < 48; x++) EXPECT_EQ(im.columns[x], x >= 40 && x <= 43 ? 0.7f : 0.0f) << x;
  EXPECT_EQ(im.columns[kW - 1], 0.0f);

  // A wider scope maps the same steps afresh.
  Place(800);
  TapOverlay(800);
  for (int x = 76; x < 92; x++) EXPECT_EQ(im.columns[x], x >= 80 && x <= 87 ? 0.7f : 0.0f) << x;

  // A new envelope of the same length is read, not the old one's peaks.
  std::vector<float> other = envelope(100, {{50, 51, 0.2f}});
  Decoded(other);
  TapOverlay(800);
  EXPECT_EQ(im.columns[80], 0.0f);
  EXPECT_EQ(im.columns[400], 0.2f);
}

// 50 minutes of envelope on a 1000-point scope: width x step runs past 32 bits, and the peaks, the
// region's ground and the bars still land where they belong.
TEST_F(ImportDraw, LongEnvelopeColumnsAndRegions) {
  Place(1000);
  std::vector<float> env(3000000, 0.0f);
  for (int i = 2500000; i < 2600000; i++) env[(size_t)i] = 0.5f;
  env[2999999] = 0.05f;  // under the line
  Decoded(env);
  TapOverlay(1000);
  HaskImport& im = app_->imp;
  ASSERT_EQ(regions_of(im), (Regions{{2499980, 2600040}}));
  EXPECT_EQ(im.columns[832], 0.0f);
  EXPECT_EQ(im.columns[833], 0.5f);
  EXPECT_EQ(im.columns[866], 0.5f);
  EXPECT_EQ(im.columns[867], 0.0f);
  EXPECT_EQ(im.columns[999], 0.05f);
  const std::vector<HaskRect> grounds = Rects(kRegionFill);
  ASSERT_EQ(grounds.size(), 1u);
  EXPECT_TRUE(same(grounds[0], HaskRect{833, kT + 28, 33, kH - 28}));
  const auto bars = Bars();
  ASSERT_EQ(bars.size(), 35u);  // 833..866 and the last column
  // A bar is bright when its column's first step is kept: column 833 starts 980 steps before the
  // region does.
  for (const auto& b : bars)
    EXPECT_EQ(b.first, b.second.x == 833 || b.second.x == 999 ? kDarkBar : kPale) << b.second.x;
  const CorvaDrawRecord* title = Text("1 TAKES   KEPT 1M40S OF 50M00S");
  EXPECT_NE(title, nullptr);
}

// The snapshot: the decoded overlay drawn for real.
TEST_F(ImportDraw, SnapshotOfADecodedImport) {
  Begin(kW, 260, hv_hex(0x000000));
  render_import_overlay(app_.get());
  End();
  Png("import_decoded.png");
  EXPECT_EQ(At(200, 45), kInk) << "title strip";
  EXPECT_EQ(At(100, 80), kRegionFill) << "region ground above the bars";
  EXPECT_EQ(At(200, 80), kPlate) << "ground outside the regions";
  EXPECT_EQ(At(100, 230), kPale) << "kept bar";
  EXPECT_EQ(At(200, 235), kDarkBar) << "dropped bar";
  EXPECT_EQ(At(90, 72), kPale) << "region start mark";
  EXPECT_EQ(At(370, 155), kSilver) << "threshold line";
  EXPECT_EQ(At(372, 158), kOrange) << "gate-out dash";
  EXPECT_EQ(At(378, 158), kPlate) << "gap between dashes";
}

// ---------------------------------------------------------------------------------------------
// Buttons and the tape strip
// ---------------------------------------------------------------------------------------------

TEST_F(ImportDraw, ButtonsPerStage) {
  Place(800);
  const struct {
    const char* what;
    int stage, regions;
    const char* label;
    uint32_t fill, text;
  } cases[] = {
      {"reading", 0, 0, "READING", kPlate, kDim},
      {"decoded with takes", 1, 3, "MAKE SESSION - 3 TAKES", kSilver, kInk},
      {"decoded with the cap's takes", 1, 512, "MAKE SESSION - 512 TAKES", kSilver, kInk},
      {"decoded, nothing over the line", 1, 0, "NOTHING OVER THE LINE", kPlate, kDim},
      {"failed", 2, 0, "NOTHING OVER THE LINE", kPlate, kDim},
  };
  const HaskRect left{4, 412, 527, 42}, right{535, 412, 261, 42};  // a = 533
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_->imp.stage = c.stage;
    app_->imp.region_count = c.regions;
    const HaskImportButton make = import_button_look(app_.get(), kImportMake);
    EXPECT_STREQ(make.label, c.label);
    EXPECT_EQ(make.fill, c.fill);
    EXPECT_EQ(make.text, c.text);

    Begin(800, 480);
    Tap();
    render_import_buttons(app_.get());
    Untap();
    End();
    EXPECT_TRUE(has_rect(Rects(c.fill), left));
    EXPECT_TRUE(has_rect(Rects(kPlate), right));
    const CorvaDrawRecord* l = Text(c.label);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->text, c.label);
    EXPECT_EQ(Colour(*l), c.text);
    EXPECT_EQ(l->v[1], 412 + 10 + 3) << "y + (h - 22) / 2, the pixel font 3 lower";
    const CorvaDrawRecord* cancel = Text("CANCEL");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(Colour(*cancel), kText);
    EXPECT_EQ(cancel->v[0], 629) << "centred: 535 + 261 / 2 less half of 6 characters at 12";
  }
  EXPECT_TRUE(same(app_->tape.import_make, left));
  EXPECT_TRUE(same(app_->tape.import_cancel, right));

  const struct {
    float x, y;
    int want;
  } hits[] = {{4, 412, kImportMake}, {530.5f, 453.5f, kImportMake}, {532, 430, -1}, {535, 430, kImportCancel},
              {795, 430, kImportCancel}, {796, 430, -1}, {100, 411, -1}, {100, 454, -1}};
  for (const auto& h : hits) EXPECT_EQ(import_button_hit(app_.get(), h.x, h.y), h.want) << h.x << "," << h.y;
  app_->imp.shown = 0;
  EXPECT_EQ(import_button_hit(app_.get(), 100, 430), -1) << "no import, no buttons";
}

// In the TINY theme the tape strip is the small one, unless an import shows.
TEST_F(ImportDraw, TinyTapeOnlyWithoutAnImport) {
  app_->settings.theme = 1;
  const struct {
    int shown;
    const char* text;
  } cases[] = {{0, "TAPE EMPTY"}, {1, "TAPE EMPTY - EVERY CAPTURE LANDS HERE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    app_->imp.shown = c.shown;
    Begin(kW, 300);
    Tap();
    render_tape(app_.get());
    Untap();
    End();
    const auto texts = Ops(CORVA_OP_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(std::strncmp(texts[0].text, c.text, std::strlen(c.text)), 0) << texts[0].text;
    EXPECT_EQ(std::strlen(texts[0].text) > std::strlen("TAPE EMPTY"), c.shown == 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening, decoding, committing and dropping a file
// ---------------------------------------------------------------------------------------------

// A library in a temporary root, the record as start-up leaves it, and sound files written in a
// folder of the test's own. Every import is freed (its worker joined) before the record goes.
class ImportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    hask_settings_defaults(&app->settings);
    ASSERT_EQ(0, mkdir((root / "lib").c_str(), 0700));
    ASSERT_EQ(0, hask_library_set_dir(&app->library, (root / "lib").c_str()));
    drawer_boot(app.get(), 0);
    set_faders(app.get(), {});
    app->toast[0] = '\0';
  }
  void TearDown() override {
    import_free(app.get());
    EXPECT_EQ(app->imp.env, nullptr);
  }

  // A float WAV at `rate` Hz: silence with 0.5 bursts at each (start, length) in seconds.
  std::string Sound(const std::string& name, double rate, int channels, double seconds,
                    const std::vector<std::pair<double, double>>& bursts) {
    const int64_t frames = (int64_t)std::llround(seconds * rate);
    std::vector<float> pcm((size_t)(frames * channels), 0.0f);
    for (const auto& b : bursts)
      for (int64_t f = (int64_t)(b.first * rate); f < (int64_t)((b.first + b.second) * rate) && f < frames; f++)
        for (int c = 0; c < channels; c++) pcm[(size_t)(f * channels + c)] = (f % 2 ? 0.5f : -0.5f);
    const std::string path = root / name;
    EXPECT_TRUE(corva_audio_write_wav(path.c_str(), pcm.data(), channels, frames, rate));
    return path;
  }
  // Opens the file and waits for the worker to end.
  void OpenAndWait(const std::string& path) {
    import_open(app.get(), path.c_str());
    ASSERT_TRUE(hask_test::wait_until([&] { return import_busy(&app->imp) == 0; }, 20000)) << "the worker ended";
  }
  // The one session folder of the library (absolute), empty unless exactly one.
  std::string OnlySession() {
    std::vector<std::string> found;
    const std::string w = app->library.write_dir;
    for (const std::string& day : hask_test::entries(w, false))
      for (const std::string& f : hask_test::entries(w + "/" + day, false)) found.push_back(w + "/" + day + "/" + f);
    return found.size() == 1 ? found[0] : "";
  }

  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  hask_test::TempDir root;
};

TEST(ImportStep, RateInKilohertzHalvesUpAtLeastOne) {
  const struct {
    double rate;
    int32_t step;
  } cases[] = {{48000, 48}, {44100, 44}, {800, 1}, {1500, 2}, {1499, 1}, {22050, 22}, {96000, 96},
               {192000, 192}, {0, 1}, {-8000, 1}, {std::nan(""), 1}, {1e13, INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(import_step(c.rate), c.step) << c.rate;
}

// Each value is the largest |sample| over its step and every channel, whatever sizes the decoder's
// blocks have and wherever they end inside a step; a final partial step is dropped. With the length
// unknown at the start the envelope grows as blocks come.
TEST(ImportStep, EnvelopeFromBlocksOfAnySize) {
  constexpr int kCh = 3, kStep = 7, kFrames = 7 * 1500 + 5;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> pcm((size_t)kFrames * kCh);
  for (float& v : pcm) v = u(rng) * u(rng) * u(rng);
  std::vector<float> want(kFrames / kStep, 0.0f);
  for (int f = 0; f < kFrames / kStep * kStep; f++)
    for (int c = 0; c < kCh; c++) want[(size_t)(f / kStep)] = std::max(want[(size_t)(f / kStep)], std::fabs(pcm[(size_t)(f * kCh + c)]));

  const struct {
    const char* what;
    int64_t known;  // frames told at the start; -1 unknown
    std::vector<int> blocks;  // sizes fed in turn, repeated to the end
  } cases[] = {{"whole", kFrames, {kFrames}},
               {"one frame at a time", kFrames, {1}},
               {"blocks across steps", kFrames, {5, 9, 13, 7, 1, 64}},
               {"length unknown", -1, {1000, 3, 4096}},
               {"length unknown, one frame at a time", -1, {1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HaskEnvelopeBuild b{};
    ASSERT_TRUE(import_envelope_begin(&b, kCh, c.known, 7000.0));
    ASSERT_EQ(b.step, kStep);
    int64_t at = 0;
    for (size_t k = 0; at < kFrames; k++) {
      const int64_t n = std::min<int64_t>(c.blocks[k % c.blocks.size()], kFrames - at);
      ASSERT_TRUE(import_envelope_feed(&b, pcm.data() + at * kCh, n));
      at += n;
    }
    EXPECT_EQ(b.frames, kFrames);
    ASSERT_EQ(b.len, (int64_t)want.size());
    EXPECT_EQ(std::vector<float>(b.env, b.env + b.len), want);
    EXPECT_EQ(b.failed, 0);
    std::free(b.env);
  }

  // A length past what an import holds is refused before anything is read.
  HaskEnvelopeBuild huge{};
  EXPECT_FALSE(import_envelope_begin(&huge, 2, (int64_t)INT32_MAX * 48 + 48, 48000.0));
  EXPECT_EQ(huge.failed, 1);
  EXPECT_EQ(huge.env, nullptr);
}

// The file's rate, length, step and envelope as the worker leaves them, for rates whose steps
// round differently.
TEST_F(ImportRun, DecodesTheEnvelopeAtTheFilesRate) {
  const struct {
    double rate;
    int channels;
    int32_t step;
  } cases[] = {{48000, 2, 48}, {44100, 1, 44}, {800, 1, 1}, {22050, 2, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = Sound("rate.wav", c.rate, c.channels, 1.0, {{0.25, 0.1}});
    OpenAndWait(path);
    const HaskImport& im = app->imp;
    ASSERT_EQ(import_stage(&im), 1) << im.message;
    EXPECT_EQ(im.shown, 1);
    EXPECT_EQ(im.step, c.step);
    EXPECT_EQ(im.rate, (int32_t)c.rate);
    EXPECT_EQ(im.frames, (int64_t)c.rate);
    EXPECT_EQ(im.env_len, (int32_t)((int64_t)c.rate / c.step));
    ASSERT_NE(im.env, nullptr);
    const int64_t loud_from = (int64_t)(0.25 * c.rate) / c.step + 1, loud_to = (int64_t)(0.35 * c.rate) / c.step - 1;
    EXPECT_EQ(im.env[0], 0.0f);
    EXPECT_EQ(im.env[loud_from], 0.5f);
    EXPECT_EQ(im.env[loud_to], 0.5f);
    EXPECT_EQ(im.env[im.env_len - 1], 0.0f);
    import_free(app.get());
  }
}

// Opening switches the side panel to the main faders, and a new file drops the old import.
TEST_F(ImportRun, OpeningShowsTheGateFadersAndReplacesTheOldImport) {
  const std::string a = Sound("a.wav", 48000, 1, 0.5, {{0.1, 0.1}});
  const std::string b = Sound("b.wav", 8000, 1, 2.0, {});
  app->settings.hud_mode = 1;
  OpenAndWait(a);
  EXPECT_EQ(app->settings.hud_mode, 0);
  ASSERT_EQ(import_stage(&app->imp), 1);
  OpenAndWait(b);
  ASSERT_EQ(import_stage(&app->imp), 1);
  EXPECT_STREQ(import_name(app->imp.path), "b.wav");
  EXPECT_EQ(app->imp.env_len, 2000);
  EXPECT_EQ(app->imp.rate, 8000);
}

// A file dropped on the window opens for chopping, and the event's copy of the path is let go
// (the leak checker sees to that); other events are not a drop's.
TEST_F(ImportRun, AFileDroppedOnTheWindowOpensForChopping) {
  const std::string a = Sound("dropped.wav", 48000, 1, 0.5, {{0.1, 0.1}});
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = strdup(a.c_str());
  ASSERT_TRUE(hask_main_dropped(app.get(), e));
  ASSERT_TRUE(hask_test::wait_until([&] { return import_busy(&app->imp) == 0; }, 20000));
  ASSERT_EQ(import_stage(&app->imp), 1) << app->imp.message;
  EXPECT_STREQ(import_name(app->imp.path), "dropped.wav");
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  EXPECT_FALSE(hask_main_dropped(app.get(), key));
}

// Failures: the message the overlay shows (or the toast when nothing starts), exactly as worded.
TEST_F(ImportRun, FailuresSayWhy) {
  mkdir((root / "folder.wav").c_str(), 0700);
  hask_test::write_file(root / "junk.wav", "this is not a sound file at all, only words in a row");
  hask_test::write_file(root / "junk.mp3", std::string(4096, 'x'));
  std::string header = "RIFF";  // a float WAV with no frames
  hask_test::put32(header, 36);
  header += "WAVEfmt ";
  hask_test::put32(header, 16);
  hask_test::put16(header, 3);
  hask_test::put16(header, 2);
  hask_test::put32(header, 48000);
  hask_test::put32(header, 48000 * 8);
  hask_test::put16(header, 8);
  hask_test::put16(header, 32);
  header += "data";
  hask_test::put32(header, 0);
  const std::string empty = root / "empty.wav";
  hask_test::write_file(empty, header);
  const std::string short_one = Sound("short.wav", 48000, 2, 47.0 / 48000, {});
  hask_test::write_file(root / "notes.txt", "words");
  struct Failure {
    std::string path;
    int shown;            // the overlay shows
    const char* message;  // the overlay's (stage 2), or "" when nothing started
    const char* toast;
  };
  const Failure cases[] = {
      {root / "notes.txt", 0, "", "HASK CAN'T READ THAT KIND OF FILE"},
      {root / "gone.wav", 1, "COULDN'T READ IT", ""},
      {root / "folder.wav", 1, "COULDN'T READ IT", ""},
      {root / "junk.wav", 1, "HASK CAN'T READ THAT KIND OF FILE", ""},
      {root / "junk.mp3", 1, "HASK CAN'T READ THAT KIND OF FILE", ""},
      {empty, 1, "HASK CAN'T READ THAT KIND OF FILE", ""},  // the decoder's word for a WAV of no frames
      {short_one, 1, "TOO SHORT TO CHOP", ""},
  };
  std::vector<Failure> all(std::begin(cases), std::end(cases));
  // A film with pictures and no sound.
  if (hask_test::have_program("ffmpeg")) {
    const std::string film = root / "film.m4a";
    const hask_test::RunResult r = hask_test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                   "color=c=black:s=16x16:d=0.2", "-an", "-f", "mp4", "-y", film});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    all.push_back({film, 1, "HASK CAN'T READ THAT KIND OF FILE", ""});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.path);
    app->toast[0] = '\0';
    OpenAndWait(c.path);
    EXPECT_EQ(app->imp.shown, c.shown);
    EXPECT_STREQ(app->toast, c.toast);
    if (c.shown) {
      EXPECT_EQ(import_stage(&app->imp), 2);
      EXPECT_STREQ(app->imp.message, c.message);
      EXPECT_EQ(app->imp.env, nullptr);
      import_commit(app.get());  // a failed import makes nothing
      EXPECT_EQ(OnlySession(), "");
    }
    import_free(app.get());
    EXPECT_EQ(app->imp.shown, 0);
  }
  import_open(app.get(), "");
  EXPECT_EQ(app->imp.shown, 0) << "an empty path does nothing";
  EXPECT_EQ(app->imp.busy, 0);
}

// Enter: one take per region, its bounds in frames (step x envelope index, the last clipped to the
// file), in a reference session whose source resolves to the file even though it was opened by a
// path relative to another folder; the drawer opens on that session and the import is gone.
TEST_F(ImportRun, CommitMakesAReferenceSessionThatResolves) {
  const std::string made = Sound("two words.wav", 44100, 2, 3.0, {{0.5, 0.2}, {2.0, 0.3}});
  char* real = realpath(made.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string path = real;  // the temporary folder may lie behind a symbolic link
  std::free(real);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  import_open(app.get(), "two words.wav");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(hask_test::wait_until([&] { return import_busy(&app->imp) == 0; }, 20000));
  ASSERT_EQ(import_stage(&app->imp), 1) << app->imp.message;
  EXPECT_STREQ(app->imp.path, path.c_str()) << "stored absolute";
  imp_gate(app.get());
  const Regions want = regions_of(app->imp);
  ASSERT_EQ(want.size(), 2u);
  const int32_t step = app->imp.step;
  const int64_t frames = app->imp.frames;
  ASSERT_EQ(step, 44);

  import_commit(app.get());
  EXPECT_STREQ(app->toast, "SESSION MADE - 2 TAKES");
  EXPECT_EQ(app->drawer_focus, 1) << "the drawer shows the new session with the keyboard";
  EXPECT_EQ(app->imp.shown, 0);
  EXPECT_EQ(app->imp.env, nullptr);
  const std::string folder = OnlySession();
  ASSERT_FALSE(folder.empty());

  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(ref_read(folder.c_str(), ref.get()), 1);
  EXPECT_STREQ(ref->path, path.c_str()) << "resolves to the file";
  EXPECT_STREQ(ref->stored, path.c_str());
  EXPECT_EQ(ref->rate, 44100);
  EXPECT_EQ(ref->frames, frames);
  ASSERT_EQ(ref->count, 2);
  for (int r = 0; r < 2; r++) {
    EXPECT_EQ(ref->starts[r], (int64_t)step * want[(size_t)r].first);
    EXPECT_EQ(ref->ends[r], std::min((int64_t)step * want[(size_t)r].second, frames));
  }

  // The drawer: open, on the new session, no take focus, its list to be reloaded.
  const HaskDrawer& d = app->drawer;
  EXPECT_EQ(d.open, 1);
  ASSERT_TRUE(drawer_session_valid(app.get(), d.selected));
  EXPECT_EQ(app->library.sessions[d.selected].is_ref, 1);
  EXPECT_EQ(folder.substr(folder.size() - std::strlen(app->library.sessions[d.selected].path)),
            app->library.sessions[d.selected].path);
  EXPECT_EQ(d.take_focus, 0);
  EXPECT_EQ(d.listed, -1);
  char resolved[1024];
  EXPECT_EQ(hask_library_ref_source(&app->library, d.selected, resolved, sizeof resolved, nullptr, nullptr), 1);
  EXPECT_STREQ(resolved, path.c_str());
}

// A region running to the file's end ends at the last whole step; the take stops there too.
TEST_F(ImportRun, TakeAtTheEndStopsAtTheFilesLastWholeStep) {
  // 1 s and 30 frames at 48 kHz: 1000 whole steps, the 30 frames dropped from the envelope.
  const std::string path = Sound("tail.wav", 48000, 1, (48000.0 + 30) / 48000, {{0.9, 0.2}});
  OpenAndWait(path);
  ASSERT_EQ(import_stage(&app->imp), 1);
  EXPECT_EQ(app->imp.env_len, 1000);
  import_commit(app.get());
  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(ref_read(OnlySession().c_str(), ref.get()), 1);
  ASSERT_EQ(ref->count, 1);
  EXPECT_EQ(ref->starts[0], 880 * 48);
  EXPECT_EQ(ref->ends[0], 1000 * 48);
  EXPECT_EQ(ref->frames, 48030);
}

// Enter with nothing over the line, or with a library that can't take the session, says so and
// keeps the import; Enter while reading does nothing.
TEST_F(ImportRun, CommitFailuresKeepTheImport) {
  const std::string path = Sound("quiet.wav", 48000, 2, 1.0, {{0.2, 0.2}});  // peaks at 0.5
  OpenAndWait(path);
  ASSERT_EQ(import_stage(&app->imp), 1);

  app->faders[HASK_FADER_THRESHOLD] = 1.0f;  // 0 dB at gain 1
  import_commit(app.get());
  EXPECT_STREQ(app->toast, "NOTHING OVER THE LINE");
  EXPECT_EQ(app->imp.shown, 1);
  EXPECT_NE(app->imp.env, nullptr);

  set_faders(app.get(), {});
  hask_test::write_file(root / "plain", "a file where the library's folder should be");
  const std::string write_dir = app->library.write_dir;
  corva_text_copy(app->library.write_dir, sizeof app->library.write_dir, (root / "plain/hask").c_str());
  app->toast[0] = '\0';
  import_commit(app.get());
  EXPECT_STREQ(app->toast, "COULDN'T MAKE THE SESSION");
  EXPECT_EQ(app->imp.shown, 1);
  EXPECT_EQ(import_stage(&app->imp), 1);
  EXPECT_NE(app->imp.env, nullptr);

  corva_text_copy(app->library.write_dir, sizeof app->library.write_dir, write_dir.c_str());
  app->imp.stage = 0;  // as while reading
  app->toast[0] = '\0';
  import_commit(app.get());
  EXPECT_STREQ(app->toast, "");
  EXPECT_EQ(OnlySession(), "");
  app->imp.stage = 1;
  import_commit(app.get());
  EXPECT_STREQ(app->toast, "SESSION MADE - 1 TAKES");
}

// A twelve-hour envelope at a rate whose step times the envelope's indexes runs past 32 bits: the
// take bounds in the reference session are the 64-bit products.
TEST_F(ImportRun, LongFileTakeBoundsAre64Bit) {
  constexpr int32_t kSteps = 3000000, kStep = 1000;
  HaskImport& im = app->imp;
  im.env = static_cast<float*>(std::calloc(kSteps, sizeof(float)));
  ASSERT_NE(im.env, nullptr);
  for (int i = 2500000; i < 2600000; i++) im.env[i] = 0.5f;
  im.env_len = kSteps;
  im.step = kStep;
  im.rate = 1000000;
  im.frames = (int64_t)kSteps * kStep + 500;
  im.stage = 1;
  im.shown = 1;
  std::strcpy(im.path, (root / "long.wav").c_str());
  import_commit(app.get());
  EXPECT_STREQ(app->toast, "SESSION MADE - 1 TAKES");
  auto ref = std::make_unique<HaskRef>();
  ASSERT_EQ(ref_read(OnlySession().c_str(), ref.get()), 1);
  ASSERT_EQ(ref->count, 1);
  EXPECT_EQ(ref->starts[0], 2499980LL * kStep);
  EXPECT_EQ(ref->ends[0], 2600040LL * kStep);
  EXPECT_EQ(ref->frames, 3000000500LL);
}

// Escape and Return reach the import only while nothing else that takes them shows.
TEST_F(ImportRun, EscapeDropsReturnCommits) {
  const std::string path = Sound("keys.wav", 48000, 1, 1.0, {{0.3, 0.1}});
  auto key = [](int32_t sym) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    return e;
  };
  OpenAndWait(path);
  console_set(app.get(), true);  // the console takes Escape first: it closes, the import stays
  EXPECT_TRUE(main_keys(app.get(), key(SDLK_ESCAPE)));
  EXPECT_FALSE(console_shows(app.get()));
  EXPECT_EQ(app->imp.shown, 1);
  EXPECT_TRUE(main_keys(app.get(), key(SDLK_ESCAPE)));
  EXPECT_EQ(app->imp.shown, 0);
  EXPECT_EQ(app->imp.env, nullptr);

  OpenAndWait(path);
  // The drawer holding the keyboard on its FILES tab, with no kit library to take Return: the
  // import is not committed behind it.
  app->drawer.open = 1;
  app->drawer.tab = 1;
  app->drawer_focus = 1;
  main_keys(app.get(), key(SDLK_RETURN));
  EXPECT_EQ(app->imp.shown, 1);
  EXPECT_TRUE(OnlySession().empty());
  app->drawer.open = 0;  // closed, its focus no longer counts
  EXPECT_TRUE(main_keys(app.get(), key(SDLK_RETURN)));
  EXPECT_STREQ(app->toast, "SESSION MADE - 1 TAKES");
  EXPECT_EQ(app->imp.shown, 0);
  EXPECT_FALSE(OnlySession().empty());
}

// ---------------------------------------------------------------------------------------------
// The worker against the main thread
// ---------------------------------------------------------------------------------------------

class ImportWorkerThreaded : public ImportRun {};

// A cancel word already set stops the decode: the worker reports a failed read and frees what it
// was handed (the leak checker sees the rest).
TEST_F(ImportWorkerThreaded, CancelStopsTheDecode) {
  const std::string path = Sound("long.wav", 48000, 2, 20.0, {{1.0, 1.0}});
  app->imp.cancel.store(1);
  auto* job = new HaskImportJob{app.get(), {}};
  corva_text_copy(job->path, sizeof job->path, path.c_str());
  app->imp.busy = 1;
  std::thread worker([job] { imp_worker(job); });
  worker.join();
  EXPECT_EQ(import_busy(&app->imp), 0);
  EXPECT_EQ(import_stage(&app->imp), 2);
  EXPECT_STREQ(app->imp.message, "COULDN'T READ IT");
  EXPECT_EQ(app->imp.env, nullptr);
}

// Escape while reading: the worker is stopped and joined before the overlay closes, whatever point
// it had reached; the envelope never outlives the import, and a new open works at once.
TEST_F(ImportWorkerThreaded, EscapeWhileReadingJoinsTheWorker) {
  const std::string path = Sound("long.wav", 48000, 2, 20.0, {{1.0, 1.0}});
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    import_open(app.get(), path.c_str());
    EXPECT_EQ(app->imp.shown, 1);
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    import_free(app.get());
    EXPECT_EQ(app->imp.shown, 0);
    EXPECT_EQ(import_busy(&app->imp), 0);
    EXPECT_EQ(app->imp.joinable, 0);
    EXPECT_EQ(app->imp.env, nullptr);
    EXPECT_EQ(app->imp.env_len, 0);
  }
  OpenAndWait(path);
  EXPECT_EQ(import_stage(&app->imp), 1);
  EXPECT_EQ(app->imp.env_len, 20000);
}

// The overlay and the buttons read the stage every frame while the worker writes it.
TEST_F(ImportWorkerThreaded, StageIsReadWhileTheWorkerRuns) {
  const std::string path = Sound("mid.wav", 48000, 2, 5.0, {{1.0, 1.0}});
  import_open(app.get(), path.c_str());
  int32_t seen = -1;
  while (import_busy(&app->imp)) {
    const HaskImportButton b = import_button_look(app.get(), kImportMake);
    seen = import_stage(&app->imp);  // read after the look: the stage only ever goes from 0 to 1
    EXPECT_TRUE(std::strcmp(b.label, "READING") == 0 || seen == 1) << b.label;
  }
  EXPECT_EQ(import_stage(&app->imp), 1);
  imp_gate(app.get());
  EXPECT_EQ(app->imp.region_count, 1);
}

}  // namespace
