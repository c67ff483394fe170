// corva_wave: waveform looks — a row of peak levels (one per horizontal bin) drawn into a rectangle
// of the kit drawer as spikes (PEAKS), leaf blades (CRYSTAL) or thin lines (LINES), with optional
// per-bin colours and light near a playhead. Main thread only (the drawer's thread); keeps no state
// of its own. CRYSTAL is drawn by corva_leaves.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaTrail;  // the kit library's playhead trail (its bar count and per-bar glow light the bins)

enum CorvaWaveLookKind : int32_t {
  CORVA_WAVE_PEAKS = 0,
  CORVA_WAVE_CRYSTAL = 1,
  CORVA_WAVE_LINES = 2,
};

// The parameters of one look. Caller owned: filled by corva_wave_style, then adjusted.
struct CorvaWaveLook {
  int32_t look;             // 1 CRYSTAL, 2 LINES, anything else PEAKS
  float width_per_pitch;    // PEAKS: spike half width per bin pitch
  float min_half_width;     // PEAKS: smallest spike half width (points)
  float width_per_reach;    // PEAKS: spike half width per point of reach
  float lower_scale;        // height factor below the midline
  float jitter;             // PEAKS: sideways wobble of the tips, fraction of the half width
  float gain;               // overall opacity
  float floor;              // opacity at level 0 (before the gain)
  float slope;              // opacity added at level 1 (before the gain)
  float detail;             // CRYSTAL
  float motion;             // CRYSTAL
  float thickness;          // LINES: line width; 0 or less means 1, at most 8
  uint8_t filled;           // PEAKS and LINES: neighbouring bins joined into one band
  uint8_t one_sided;        // PEAKS: every spike up; LINES: no lower half
  int32_t index_offset;     // global index of the first bin (negative counts as 0)
};

// Zeroes the record and writes the defaults of `look` (PEAKS for an unknown value). Null: nothing.
void corva_wave_style(int look, CorvaWaveLook* out);
// "CRYSTAL" for 1, "LINES" for 2, "PEAKS" for anything else.
const char* corva_wave_look_name(int look);

// Draws `count` peak levels (0..1; NaN, infinite and negative count as 0, above 1 as 1) across the
// rectangle (x, y, w, h) about its horizontal midline, reaching at most `reach` (cut to h/2) points.
// `colours` is null or 4 x count floats (r, g, b, a per bin); `colour` (4 floats) is used without
// them. A null look is the PEAKS defaults. A negative playhead_x means no playhead. `time` and
// `still` matter to CRYSTAL only.
void corva_wave_draw_ex(CorvaDraw* draw, const float* peaks, const float* colours, int count,
                        const CorvaWaveLook* look, const CorvaTrail* trail, float x, float y, float w, float h,
                        const float* colour, float reach, float playhead_x, double time, bool still);
// corva_wave_draw_ex without per-bin colours.
void corva_wave_draw(CorvaDraw* draw, const float* peaks, int count, const CorvaWaveLook* look,
                     const CorvaTrail* trail, bool still, float x, float y, float w, float h, const float* colour,
                     float reach, float playhead_x, double time);

// A trail with no bars: lights nothing, but switches the leaves' sway behind the playhead on (the
// scope passes it with the CRYSTAL look). Never null.
const CorvaTrail* corva_wave_empty_trail();

// The light (0..0.9) added at horizontal position px of a waveform at x, w wide: 0.6 x the glow of
// the trail bar under px (bars: how many, at most 240 used; pairs: offset, glow per bar; 0 bars
// or null pairs for none), at least the playhead's, which falls off linearly over 80 points
// either side of it (a negative playhead_x: no playhead).
float corva__wave_light(float px, float x, float w, int bars, const float* pairs, float playhead_x);
