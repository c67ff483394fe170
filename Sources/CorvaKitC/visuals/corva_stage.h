// corva_stage: the kit's reactive stage — a corridor seen in perspective with a floor of moving
// blocks, two walls that ripple with the sound, a sky overhead and two spotlight beams on the
// beat. This header holds the model (two band histories, the beat clock, the slow band weights
// and the column edges drawn from them, the grid readout, the shuffle, the style) and the three
// drawing operations. Main thread only; the drawing's working arrays are shared by every stage
// of the process (not re-entrant). All state is inline: pushing and reading allocate nothing.
#pragma once

#include <cstdint>

#include "corva_draw.h"

constexpr int kCorvaStageBands = 200;     // fixed log bands, 20 Hz .. 20 kHz
constexpr int kCorvaStageRows = 96;       // rows a history holds
constexpr int kCorvaStageColumns = 20;    // columns per band group
constexpr int kCorvaStageSkyRows = 9;

// One band history: a ring of rows, its push timing, the slow band weights, the three groups'
// column edges and the map from the last source layout to the bands.
struct CorvaStageHistory {
  float rows[kCorvaStageRows][kCorvaStageBands];  // values 0..1
  uint64_t count;      // rows pushed since the last clear; the newest at (count - 1) mod 96
  int32_t filled;      // rows held, at most 96
  double last_push;    // seconds: time of the last push
  double period;       // seconds: smoothed time between pushes, 0.033 after init and clear
  float weights[kCorvaStageBands];
  double last_weigh;   // seconds: time of the last weighing
  int32_t edges[3][kCorvaStageColumns + 1];  // low, middle, high groups
  int32_t map_count;   // source layout the band map was built for; -1 after init
  float map_lo_hz, map_hi_hz;
  int16_t map_from[kCorvaStageBands];
  int16_t map_to[kCorvaStageBands];
};

struct CorvaStage {
  CorvaStageHistory hist[2];  // 0 walls, 1 floor lanes and sky
  double clock_pos;   // seconds: the musical position
  double clock_zero;  // seconds: the time of beat zero
  float clock_bpm;    // 0 when not set
  float time;         // the stage's own running time, advanced by the drawing
  double last_draw, last_idle;
  float beam_width[2], beam_height[2], beam_depth[2], beam_power[2], beam_drop[2], beam_far[2];
  float sky_rows[kCorvaStageSkyRows][kCorvaStageColumns];  // row 0 newest
  float sky_acc[kCorvaStageColumns];
  int32_t sky_acc_n;
  uint64_t sky_pushed;
  uint64_t sky_seen;
  uint64_t sky_slot;
  CorvaTarget sky;  // the sky's offscreen target; released by corva_stage_free
};

// Colours are r, g, b, a floats 0..1.
struct CorvaStageStyle {
  float surface[4];
  float wall[4];
  float corridor_top[4];
  float corridor_bottom[4];
  float sky_first[4];
  float sky_second[4];
  float floor[4];
  float spotlight[4];
  float beam;           // beam strength, 0.12
  float beam_chance;    // share of beats on which a beam shows, 0.3
  float sky_alpha;      // opacity of the sky mesh, 150 / 255
  float block_density;  // share of floor slots that hold a block, 0.24
  float split_lo_hz;    // low / middle group boundary, 200
  float split_hi_hz;    // middle / high group boundary, 3000
};

// --- model ---------------------------------------------------------------------------------------

void corva_stage_style_default(CorvaStageStyle* style);  // null ignored
void corva_stage_init(CorvaStage* stage);
void corva_stage_free(CorvaStage* stage);  // null ignored
// Empties history 0 or 1 (history 1 also resets the sky); other indexes do nothing.
void corva_stage_clear(CorvaStage* stage, int history);
// One row from `count` source values spanning lo_hz .. hi_hz (20 Hz .. 20 kHz when not sane), at
// `time` seconds.
void corva_stage_push(CorvaStage* stage, int history, const float* values, int count, float lo_hz, float hi_hz,
                      double time);
// The row pushed `age` pushes ago (0 newest) while held; null otherwise.
const float* corva_stage_row(const CorvaStage* stage, int history, int age);
void corva_stage_set_clock(CorvaStage* stage, double position, float bpm, double zero);
// The beat index; phase (seconds into the beat) and period (seconds) out, either may be null.
int64_t corva_stage_beat(const CorvaStage* stage, double* phase, double* period);
bool corva_stage_ready(const CorvaStage* stage);  // history 1 holds more than 3 rows
void corva_stage_deal(uint32_t seed, int32_t* values, int n);

// --- model pieces the drawing shares (and tests) ---------------------------------------------------

float corva_stage_hash(uint32_t seed);           // 0..1
int corva_stage_band_of_hz(float hz);            // nearest band boundary, 0..200
// Moves the weights toward the newest row and recomputes the three groups' edges.
void corva_stage_weigh(CorvaStageHistory* history, double time, const CorvaStageStyle* style);
// Column edges of bands [first, end) into 20 columns by the weights.
void corva_stage_edges(const float* weights, int first, int end, int32_t* edges21);
// The largest band value per column of the two rows of pair `pair`; true when either row is held.
bool corva_stage_grid(const CorvaStageHistory* history, uint64_t pair, const int32_t* edges21, float* out20);

// --- drawing -------------------------------------------------------------------------------------
// rect is x, y, w, h in the drawer's points; time in seconds; a null style means the default.

void corva_stage_draw(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                      const float* rect, double time);
void corva_stage_draw_walls(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                            const float* rect, double time);
void corva_stage_draw_idle(CorvaDraw* draw, CorvaStage* stage, const CorvaStageStyle* style, bool still,
                           const float* rect, double time);
