// corva_square: turns a take into a square MP4 of the player strip playing it. The strip is drawn
// offscreen frame by frame at the video's frame rate while a private player advances through the
// audio; each frame is read back and piped as raw BGRA into an ffmpeg child, which takes the audio
// from a scratch WAV in the user's private scratch folder. Stepped from the main thread with a time
// budget so the interface stays live. Needs the GL context of the window's drawer current; call
// the step between the window's frames, not inside one. Owns its drawer, framebuffer, glyphs,
// library, player, child and scratch files.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaLibrarySection;
struct CorvaLibraryStyle;
struct CorvaSquare;

struct CorvaSquareOptions {
  int32_t size;      // pixels, lowered to even; 1080
  int32_t fps;       // 30
  float scale;       // the strip is laid out in size / scale points; 3
  float zoom;        // the strip's zoom setting; 4
  bool no_bars;      // leave bars mode off
  int32_t wave_look; // 0
  const CorvaLibrarySection* sections;  // used during begin only
  int32_t section_count;
  const char* title;  // used during begin only
  double start, end;  // seconds: only this part when end > 0 and end > start
};

// Whether an ffmpeg was found.
bool corva_square_can(void);
// A new export of the take into `out_path`, or null (no drawer, empty paths, no ffmpeg, or any
// set-up that failed).
CorvaSquare* corva_square_begin(CorvaDraw* window_draw, const char* take_path, const char* out_path,
                                const CorvaLibraryStyle* style, const CorvaSquareOptions* options);
// Runs for about `budget_ms`; true while the export still runs, false once saved or failed.
bool corva_square_step(CorvaSquare* sq, double budget_ms);
// The words for the current state; progress 0..1 while frames are drawn, else -1.
const char* corva_square_what(const CorvaSquare* sq, float* progress);
// True when saved (buffer emptied); otherwise false with the message or "SQUARE FAILED".
bool corva_square_done(const CorvaSquare* sq, char* buffer, int size);
// The output path ("" for null).
const char* corva_square_out(const CorvaSquare* sq);
// Stops and frees everything; an export that did not save leaves no output and no scratch files.
void corva_square_end(CorvaSquare* sq);

// For tests: the state (0 reading, 1 tempo, 2 frames, 3 waiting, 4 saved, 5 failed), the video
// frames to render and the size in pixels.
int corva__square_state(const CorvaSquare* sq);
int64_t corva__square_frames(const CorvaSquare* sq);
int corva__square_size(const CorvaSquare* sq);
