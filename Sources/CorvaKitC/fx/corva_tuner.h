// corva_tuner: the rack's pitch tuner. The audio thread feeds it a decimated, anti-aliased mono
// copy of the rack's input (corva_tuner_feed: one biquad low-pass stepped a group of decimated-away
// samples at a time, one store per kept sample, no lock, allocation or system call); the main thread analyses the newest 2048 kept samples once a
// frame with a normalised square difference function (corva_tuner_tick), draws the one-row
// readout (corva_tuner_draw) and takes wheel and clicks over the A4 text. The ring and the
// free-running write counter are the only things the two threads share. Plain inline record.
#pragma once

#include <cstdint>

struct CorvaDraw;

constexpr int kCorvaTunerRing = 8192;    // decimated samples kept
constexpr int kCorvaTunerWindow = 2048;  // samples one analysis looks at
constexpr int kCorvaTunerGroupMax = 16;  // longest decimation stepped a group at a time

struct CorvaTuner {
  float a4;            // reference pitch in Hz, 400..480 (440 at init)
  int32_t on;          // on flag (1 at init)
  float pitch_hz;      // shown pitch, 0 = none
  int32_t note;        // MIDI note of the nearest note, -1 = none
  float cents;         // deviation from that note
  float level_db;      // input peak level, falls at 300 dB a second
  float clarity;       // peak value of the last analysis, 0..1
  uint8_t in_tune;     // within 3 cents for at least 0.15 s
  char name[4];        // note name, "--" when none
  int32_t octave;      // octave of the note
  double rate;         // input sample rate
  int32_t decim;       // decimation factor
  float aa[5];         // anti-alias low-pass b0, b1, b2, a1, a2
  float aa_s1, aa_s2;  // its state
  // The same filter stepped a whole group of `decim` samples at once (decim at most
  // kCorvaTunerGroupMax; 0 groups otherwise): the kept output and the state after the group are
  // the state before it through these weights plus the group's inputs through these taps.
  int32_t group;                             // decim when the group weights are set, else 0
  float group_out_state[2];                  // kept output from s1, s2
  float group_out_taps[kCorvaTunerGroupMax];                  // kept output from each input of the group
  float group_state[2][2];                   // next s1, s2 from s1, s2
  float group_state_taps[2][kCorvaTunerGroupMax];             // next s1, s2 from each input of the group
  int32_t decim_count; // samples since the last kept one
  float ring[kCorvaTunerRing];
  uint32_t written;    // kept samples written (free-running, wraps)
  uint32_t taken;      // kept samples taken by the analysis (free-running, wraps)
  float window[kCorvaTunerWindow];  // analysis window, newest last
  int32_t filled;      // valid samples in the window
  float history[3];    // the last three accepted pitches, newest first
  int32_t hits;        // accepted pitches so far, up to 3
  double last_pitch_time;
  double tune_since;   // when the note came within 3 cents, 0 = not
  double last_tick;    // time of the previous tick, 0 before the first
  float needle;        // drawn needle position in cents
  float a4_box[4];     // x, y, w, h of the A4 text as last drawn (w 0 until drawn)
};

// Zeroes the record and sets the defaults for `rate` (48000 when 1000 or less): A4 440, on, no
// note, level -120 dB, the decimation factor and its anti-alias filter. Null is ignored.
void corva_tuner_init(CorvaTuner* t, double rate);

// Main thread: switch on or off (switched back on, the analysis forgets what was fed before); set A4 (a non-finite value is refused, false; others are
// limited to 400..480).
void corva_tuner_set_on(CorvaTuner* t, int on);
bool corva_tuner_set_a4(CorvaTuner* t, float hz);

// Audio thread: feeds a block (mono from `left`, or the mean of both planes when `right` is
// given). Nothing when off, for a null record or left plane, n <= 0, or a rate above 0 that is
// not the tuner's own (the owner initialises it again at the new rate).
void corva_tuner_feed(CorvaTuner* t, const float* left, const float* right, int n, double rate);

// Main thread, once a frame: takes the new samples, analyses and updates the shown note.
void corva_tuner_tick(CorvaTuner* t, double now);

// The pitch detector on its own: true with the pitch in Hz and the clarity 0..1 when `samples`
// (64..2048 of them at `rate`) hold a clear pitch of 30..1200 Hz' lag range. Outputs are zeroed
// first and may be null.
bool corva_tuner_analyse(const float* samples, int n, float* out_hz, float* out_clarity, double rate);

// Note arithmetic for `hz` against `a4`: nearest MIDI note, cents from it, name (4 bytes:
// "A", "C#", ..., "--") and octave; note -1, cents 0, "--", octave 0 when either is not
// positive. Every output may be null.
void corva_tuner_note(int* note_out, float* cents_out, char* name_out, int* octave_out, float hz, float a4);

// Pointer over the A4 text as last drawn: the wheel steps A4 by whole hertz within 400..480, a
// double click resets it to 440. True when handled (the point lies in the box).
bool corva_tuner_wheel(CorvaTuner* t, float x, float y, float delta);
bool corva_tuner_press(CorvaTuner* t, int clicks, float x, float y);

// Main thread: draws the tuner row into (x, y, w, h) with the kit's drawer and theme, moving
// the needle by dt seconds (at once with reduce_motion), and records the A4 box.
void corva_tuner_draw(CorvaDraw* draw, CorvaTuner* t, bool reduce_motion, float x, float y, float w, float h,
                      float dt);
